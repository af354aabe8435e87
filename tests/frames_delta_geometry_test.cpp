// Delta frames built by hand: a motion field chosen by the test and zero
// residuals, decoded, show exactly where each plane's prediction comes from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "frames/frames.h"
#include "support/pictures.h"

namespace zrv::frames {
namespace {

using test::Raw;

// One motion choice for a whole frame. Mode 0 takes whole samples, 1 the mean with the right
// neighbour, 2 the mean with the one below, 3 the mean of all four. Vectors are in luma samples
// and may be negative.
struct Field {
  int mode, mvX, mvY;
};

class DeltaGeometry : public ::testing::Test {
 protected:
  // Key frame of `picture` through an encoder and a decoder that stay in step.
  void Start(Family f, int w, int h, const std::vector<uint8_t>& picture) {
    family = f;
    W = w;
    H = h;
    // Allocating anew opens a new session in both coders, so the next frame has to be a key frame
    // and no state leaks between the fields a test loops over.
    enc.AllocateWorkingBuffers(w, h, f, {});
    dec.AllocateWorkingBuffers(w, h, f, {});
    std::vector<uint8_t> chunk(enc.MaxFrameBytes());
    // Starts as 1 so that the check for 0 below proves the coder wrote it.
    int isDelta = 1;
    const int32_t n =
        f == Family::Yuy2
            ? enc.CompressFrameYUY2(picture.data(), chunk.data(), chunk.size(), &isDelta)
            : enc.CompressFrameYV12(picture.data(), chunk.data(), chunk.size(), &isDelta);
    ASSERT_EQ(isDelta, 0);
    std::vector<uint8_t> out(picture.size());
    ASSERT_EQ(Decode(chunk.data(), size_t(n), out, false), DecodeStatus::Ok);
    // The key frame is lossless, so the tests can use the source picture itself as the reference
    // when they work out expected samples.
    ASSERT_EQ(out, picture);
  }
  DecodeStatus Decode(const uint8_t* chunk, size_t n, std::vector<uint8_t>& out, bool delta) {
    return family == Family::Yuy2 ? dec.DecompressFrameYUY2(chunk, n, out.data(), delta)
                                  : dec.DecompressFrameYV12(chunk, n, out.data(), delta);
  }
  // A delta frame whose macroblocks are all whole with the given field.
  std::vector<uint8_t> DeltaFrame(Field f) {
    const int N = enc.motion[0].macroblockCount;
    // One split bit per macroblock, rounded up to whole bytes; zero keeps it whole. The field
    // holds N modes first, then N pairs of x and y: with N = 6, macroblock 2 has its mode at 2 and
    // its vector at 10 and 11.
    std::vector<uint8_t> split(size_t(N + 7) / 8, 0), field(3 * size_t(N));
    for (int i = 0; i < N; ++i) {
      field[i] = uint8_t(f.mode);
      // Negative values are stored modulo 256, so -3 becomes 253.
      field[N + 2 * i] = uint8_t(f.mvX);
      field[N + 2 * i + 1] = uint8_t(f.mvY);
    }
    std::vector<uint8_t> out(enc.MaxFrameBytes()), zeros(size_t(W) * H, 0);
    size_t pos = 0;
    // The coder is reset before each section, so the second section does not depend on what the
    // first left behind.
    enc.sectionCoder.reset();
    pos += enc.sectionCoder.EncodeSection(split.data(), out.data() + pos, split.size());
    enc.sectionCoder.reset();
    pos += enc.sectionCoder.EncodeSection(field.data(), out.data() + pos, field.size());
    const int cw = W / 2, ch = family == Family::Yuy2 ? H : H / 2;
    // The planes use the models as the key frame left them, so Start must run before this. The
    // luma-sized zero buffer also serves the smaller chroma planes.
    pos += entropy::EncodePlaneWith(enc.models, 2, zeros.data(), out.data() + pos, W * H, W);
    pos += entropy::EncodePlaneWith(enc.models, 3, zeros.data(), out.data() + pos, cw * ch, cw);
    pos += entropy::EncodePlaneWith(enc.models, 4, zeros.data(), out.data() + pos, cw * ch, cw);
    out.resize(pos);
    return out;
  }
  Family family = Family::Yuy2;
  int W = 0, H = 0;
  FrameCoder enc, dec;
};

int Clamp(int v, int n) {
  return std::clamp(v, 0, n - 1);
}

TEST_F(DeltaGeometry, Yuy2ChromaVectorsHalveTowardZero) {
  const int w = 64, h = 32;
  const auto pic = test::FromYv12(Raw::Yuy2, test::SyntheticYv12(w, h, 0, 3), w, h);
  // Odd negative vectors tell the roundings apart: -3 gives -1 toward zero, but a shift would give
  // -2. -48 reaches the outer edge of the 48-sample border.
  for (int mvX : {-3, 3, -1, 5, -48, 47}) {
    Start(Family::Yuy2, w, h, pic);
    const auto delta = DeltaFrame({0, mvX, 2});
    std::vector<uint8_t> out(pic.size());
    ASSERT_EQ(Decode(delta.data(), delta.size(), out, true), DecodeStatus::Ok) << mvX;
    const int cx = mvX / 2;  // toward zero: -3 gives -1
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // YUY2 halves chroma only across, so luma and chroma share this row and the vertical
        // vector is not halved.
        const int sy = Clamp(y + 2, h);
        ASSERT_EQ(out[size_t(y) * 2 * w + 2 * x], pic[size_t(sy) * 2 * w + 2 * Clamp(x + mvX, w)])
            << mvX << " " << x << "," << y;
        if (x % 2 == 0) {
          const int j = x / 2, sj = Clamp(j + cx, w / 2);
          ASSERT_EQ(out[size_t(y) * 2 * w + 4 * j + 1], pic[size_t(sy) * 2 * w + 4 * sj + 1]);
          ASSERT_EQ(out[size_t(y) * 2 * w + 4 * j + 3], pic[size_t(sy) * 2 * w + 4 * sj + 3]);
        }
      }
  }
}

TEST_F(DeltaGeometry, Yv12ChromaRowsHalveTowardZeroAndHalfSamplesAverage) {
  const int w = 48, h = 32;
  const auto pic = test::SyntheticYv12(w, h, 0, 9);
  const int cw = w / 2, chh = h / 2;
  const uint8_t* V = pic.data() + w * h;
  // A row vector of -1 must halve to 0, while -2 gives -1; rounding down would make both -1.
  for (Field f : {Field{0, 0, -1}, Field{0, 0, -2}, Field{0, -3, 1}, Field{1, 0, 0}, Field{2, 2, 0},
                  Field{3, -1, -1}}) {
    Start(Family::Yv12, w, h, pic);
    const auto delta = DeltaFrame(f);
    std::vector<uint8_t> out(pic.size());
    ASSERT_EQ(Decode(delta.data(), delta.size(), out, true), DecodeStatus::Ok);
    const uint8_t* oV = out.data() + w * h;
    const int dx = f.mvX / 2, dy = f.mvY / 2;
    for (int y = 0; y < chh; ++y)
      for (int x = 0; x < cw; ++x) {
        auto at = [&](int i, int j) { return int(V[size_t(j) * cw + i]); };
        // The phase planes are built on the plane itself (a mean falls back
        // to the sample at the last column or row) and then padded by
        // repeating their edges.
        const int i = Clamp(x + dx, cw), j = Clamp(y + dy, chh);
        // Neighbours are taken after clamping: column -1 becomes 0 and still averages with 1,
        // while column 24 of 24 becomes 23 and has no right neighbour.
        const int i1 = std::min(i + 1, cw - 1), j1 = std::min(j + 1, chh - 1);
        int want = at(i, j);
        if (f.mode == 1) want = (at(i, j) + at(i1, j)) >> 1;
        if (f.mode == 2) want = (at(i, j) + at(i, j1)) >> 1;
        if (f.mode == 3) {
          if (i1 != i && j1 != j)
            want = (at(i, j) + at(i1, j) + at(i, j1) + at(i1, j1)) >> 2;
          else if (i1 != i)
            want = (at(i, j) + at(i1, j)) >> 1;
          else if (j1 != j)
            want = (at(i, j) + at(i, j1)) >> 1;
        }
        ASSERT_EQ(oV[size_t(y) * cw + x], want)
            << "mode " << f.mode << " mv " << f.mvX << "," << f.mvY << " at " << x << "," << y;
      }
  }
}

TEST_F(DeltaGeometry, FieldsOutsideThePaddedPlaneAreDamage) {
  const int w = 32, h = 32;
  const auto pic = test::SyntheticYv12(w, h, 0, 1);
  // Every macroblock gets the field, so -49 takes the leftmost one a sample beyond the 48-sample
  // border, and 49 does the same at the bottom.
  for (Field f :
       {Field{8, 0, 0}, Field{0, -49, 0}, Field{0, 0, 49}, Field{0, 57, 0}, Field{-1, 0, 0}}) {
    Start(Family::Yv12, w, h, pic);
    const auto delta = DeltaFrame(f);
    std::vector<uint8_t> out(pic.size(), 0);
    EXPECT_EQ(Decode(delta.data(), delta.size(), out, true), DecodeStatus::Damaged)
        << f.mode << " " << f.mvX << " " << f.mvY;
    EXPECT_EQ(out, pic);  // the previous picture is shown
    // Damage also drops the reference, so the same chunk is now refused before its content
    // matters; each round therefore needs a new Start.
    EXPECT_EQ(Decode(delta.data(), delta.size(), out, true), DecodeStatus::NoReference);
  }
}

}  // namespace
}  // namespace zrv::frames
