// The C API's shared pieces: the log, pictures and formats, and the settings'
// conversions, for the files of the encoder's, the decoder's and the settings'
// functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/common.h"
#include "zrv/zrv.h"

namespace zrv::api {

// The C API's mode value of Mode "Smallest files".
constexpr int kSmallestMode = 5;

// The sessions' faults go to the log callback from the first session on.
void RouteFaultsToLog();

bool KnownFormat(int f);
// The core's raw format code of a library format.
int32_t FormatCode(zrv_format f);
// Whether `p` is a picture of that format and size with usable planes.
bool PictureMatches(const zrv_picture* p, zrv_format f, int w, int h);
// The packed buffer `p` already is, or null.
uint8_t* PackedBase(const zrv_picture& p);
// Copies between a picture and the packed layout of its format; `swapPairs`
// exchanges the two bytes of every pair on the way (UYVY to YUY2).
void CopyToPacked(const zrv_picture& p, uint8_t* packed, bool swapPairs);
void CopyFromPacked(const uint8_t* packed, const zrv_picture& p);

// A caller's settings of any version read into the library's (defaults for
// the fields its size does not cover), and given back.
zrv_error ReadSettings(const zrv_settings* in, zrv_settings* out);
void WriteSettings(zrv_settings all, zrv_settings* out);
// The library's settings as the core's record and back.
CodecSettings ToRecord(const zrv_settings& s);
void FromRecord(const CodecSettings& r, zrv_settings* s);

}  // namespace zrv::api
