// Helpers shared by the negotiation and the session code of this folder: the
// session layer's geometry and checks, under the names this folder and the
// fuzz harnesses use.
#pragma once

#include "instance/instance.h"

namespace zrv::detail {

using session::CodedGeometry;
using session::CompressPairAccepted;
using session::DecompressPairAccepted;
using session::Geometry;
using session::RawPictureBytes;
using session::RawSizeFits;
using session::SizeFits;
using session::StreamBound;

}  // namespace zrv::detail
