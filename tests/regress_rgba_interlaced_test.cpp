// Found by fuzz/fuzz_decompress: a method 10 (interlaced RGBA) key frame
// decoded into a 32-bit picture of the stream's size writes twice the
// picture's rows, past the end of the host's buffer. Method 10 frames are
// coded at the picture's own geometry, but the RGB merge treats each coded row
// as two picture rows.
#include <gtest/gtest.h>

#include "support/host.h"

namespace zrv::test {
namespace {

class RgbaInterlaced : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  IsolatedConfig config;
};

TEST_P(RgbaInterlaced, DecodeStaysInsideThePicture) {
  const auto [w, h] = GetParam();
  Driver d;
  // No compressor writes method 10; its frames are those of the RGB family,
  // so an interlaced RGB key frame stands in for one.
  const auto chunks = CompressAll(d, Raw::Rgb24, 9, w, h, {SyntheticRgb(Raw::Rgb24, w, h, 0, 7)});
  ASSERT_EQ(chunks.size(), 1u);

  CompressedHeader in = ZrvdHeader(10, w, h);
  BITMAPINFOHEADER out = RawHeader(Raw::Rgb32, w, h);
  ASSERT_EQ(d.Send(ICM_DECOMPRESS_QUERY, intptr_t(&in), intptr_t(&out)), ICERR_OK);
  const size_t pictureBytes = RawBytes(Raw::Rgb32, w, h);
  // Room behind the picture takes the overrun, so the failure stays a failure.
  std::vector<uint8_t> buffer(3 * pictureBytes, 0x5a);
  std::vector<uint8_t> chunk = chunks[0].bytes;
  in.bih.biSizeImage = DWORD(chunk.size());
  ICDECOMPRESS icd{};
  icd.lpbiInput = &in.bih;
  icd.lpInput = chunk.data();
  icd.lpbiOutput = &out;
  icd.lpOutput = buffer.data();
  const intptr_t r = d.Send(ICM_DECOMPRESS, intptr_t(&icd), sizeof icd);
  EXPECT_TRUE(r == ICERR_OK || r == ICERR_BADFORMAT) << r;
  size_t written = 0;
  for (size_t i = pictureBytes; i < buffer.size(); ++i) written += buffer[i] != 0x5a;
  EXPECT_EQ(written, 0u) << "bytes written past the " << pictureBytes << "-byte picture";
}

INSTANTIATE_TEST_SUITE_P(Sizes, RgbaInterlaced,
                         ::testing::Values(std::make_tuple(18, 14), std::make_tuple(64, 48)));

}  // namespace
}  // namespace zrv::test
