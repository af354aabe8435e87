// Found by the stress runs: the Release build (GCC 12.2, -O2 and -O3) codes
// other delta frames than a sanitizer, -O1 or clang build of the same tree,
// and its decoder turns their streams into wrong pictures without reporting
// damage. GCC's loop distribution turns the first loop of RotateReferences
// (src/frames/delta_blocks.h) into four memcpy calls and copies the padded
// planes of reference 0 over those of reference 1 before it has saved them:
// afterwards reference 1's padded planes are reference 0's, and one set of
// padded buffers is lost to the rotation. The rotation now swaps pointers;
// this checks that every plane keeps a buffer of its own.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "instance/instance.h"
#include "support/host.h"

namespace zrv::test {
namespace {

TEST(RegressReferenceRotation, EveryPlaneKeepsItsOwnBuffer) {
  const int w = 48, h = 32;
  CodecInst inst;
  settings::CodecSettings s = settings::DefaultSettings();
  inst.FixSettings(&s);
  BITMAPINFOHEADER in = RawHeader(Raw::Yv12, w, h);
  CompressedHeader out = ZrvdHeader(12, w, h);
  ASSERT_EQ(inst.CompressBegin(&in, &out.bih), ICERR_OK);
  std::vector<uint8_t> chunk(size_t(5) * w * h + 4096);
  const frames::FrameCoder& c = inst.compression.coder();
  for (int f = 0; f < 3; ++f) {
    std::vector<uint8_t> picture = SyntheticYv12(w, h, f, 1);
    DWORD ckid = 0, flags = 0;
    ICCOMPRESS icc = CompressRequest(&in, picture.data(), &out.bih, chunk.data(), &ckid, &flags);
    ASSERT_EQ(inst.Compress(&icc), ICERR_OK);
    if (f == 0) continue;
    ASSERT_EQ(flags, 0u) << "frame " << f << " should be a delta frame";
    // The luma and the two chroma planes of YV12.
    for (int k : {frames::kLumaKind, 0, 2}) {
      std::set<const uint8_t*> own;
      for (const frames::ReferencePicture& r : c.reference)
        own.insert(std::begin(r.padded[k]), std::end(r.padded[k]));
      EXPECT_EQ(own.size(), 8u) << "padded planes of kind " << k << " after frame " << f;
    }
  }
  inst.CompressEnd();
}

}  // namespace
}  // namespace zrv::test
