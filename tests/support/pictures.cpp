/*
 * Produces raw test pictures, either computed from position, frame index and seed or cut from a
 * clip file, and converts and compares them. The computed ones start as three full-size planes
 * from Synthetic444, which are then subsampled to YV12 or interleaved as RGB. No random state is
 * kept, so equal arguments give equal pictures and frames can be made in any order. Buffer sizes
 * and row strides come from RawBytes and RawStride, which keeps them in step with the headers sent
 * to the driver.
 */
#include "support/pictures.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zrv::test {
namespace {

// Each step can be undone (a shift-xor or a product with an odd constant), so different inputs
// give different outputs.
uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

uint8_t Clamp(int v) {
  return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Reflects v into 0..n-1 with the edge sample repeated. For n = 4 the period is 8 and 0..7 map to
// 0 1 2 3 3 2 1 0; -1 becomes 7 and then 0. n must be positive.
int Mirror(int v, int n) {
  const int period = 2 * n;
  v %= period;
  if (v < 0) v += period;
  return v < n ? v : period - 1 - v;
}

// Content value at continuous position (x, y) of frame `index`: a moving
// disc with a sharp edge, stripes, a gradient and fine noise.
uint8_t Pattern(int x, int y, int index, uint32_t seed, int channel) {
  // The disc moves 3 samples right and 2 down per frame; its radius is 20, as 400 is the squared
  // distance.
  const int cx = 40 + 3 * index, cy = 30 + 2 * index;
  const int dx = x - cx, dy = y - cy;
  int v = (x * 3 + y * 2 + channel * 40) & 255;
  if (dx * dx + dy * dy < 400) v = 220 - channel * 60;
  // Every fifth band of 7 columns is brightened, and the bands shift left by one column per frame.
  // The mask wraps the sum: 220 + 90 = 310 becomes 54, a hard edge inside the disc.
  if (((x + index) / 7) % 5 == 0) v = (v + 90) & 255;
  // The remainder 0..8 becomes an int before 4 is taken off, giving -4..4; in unsigned arithmetic
  // small values would wrap. The sum can leave 0..255, hence the clamp.
  v += int(Hash(uint32_t(x) * 7919u + uint32_t(y) * 104729u + seed + channel * 13 + index) % 9) - 4;
  return Clamp(v);
}

}  // namespace

const char* RawName(Raw r) {
  switch (r) {
    case Raw::Yuy2:
      return "YUY2";
    case Raw::Uyvy:
      return "UYVY";
    case Raw::Rgb24:
      return "RGB24";
    case Raw::Rgb32:
      return "RGB32";
    case Raw::Yv12:
      return "YV12";
  }
  return "?";
}

std::vector<uint8_t> StreetYv12(int w, int h, int index) {
  constexpr int kW = 176, kH = 144, kFrames = 6;
  // Read once, on the first call. If the read throws, the static stays uninitialized and the next
  // call tries again.
  static std::vector<uint8_t> clip = [] {
    const std::string path = std::string(ZRV_TEST_DATA_DIR) + "/street-176x144.yv12";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("missing fixture " + path);
    std::vector<uint8_t> data(size_t(kW) * kH * 3 / 2 * kFrames);
    if (std::fread(data.data(), 1, data.size(), f) != data.size())
      throw std::runtime_error("short fixture");
    std::fclose(f);
    return data;
  }();
  // A frame is 176 * 144 * 3 / 2 = 38016 bytes; index 7 selects frame 1. The index must not be
  // negative.
  const uint8_t* src = clip.data() + size_t(kW) * kH * 3 / 2 * (index % kFrames);
  std::vector<uint8_t> out(RawBytes(Raw::Yv12, w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[size_t(y) * w + x] = src[size_t(Mirror(y, kH)) * kW + Mirror(x, kW)];
  const int cw = w / 2, ch = h / 2;
  for (int p = 0; p < 2; ++p) {
    // Chroma is mirrored at its own size and still lines up with luma: luma column 176 reads 175,
    // chroma column 88 reads 87, and 175 / 2 = 87.
    const uint8_t* sp = src + size_t(kW) * kH + size_t(p) * (kW / 2) * (kH / 2);
    uint8_t* dp = out.data() + size_t(w) * h + size_t(p) * cw * ch;
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x)
        dp[size_t(y) * cw + x] = sp[size_t(Mirror(y, kH / 2)) * (kW / 2) + Mirror(x, kW / 2)];
  }
  return out;
}

void Synthetic444(int w, int h, int index, uint32_t seed, std::vector<uint8_t>& y,
                  std::vector<uint8_t>& u, std::vector<uint8_t>& v) {
  y.resize(size_t(w) * h);
  u.resize(size_t(w) * h);
  v.resize(size_t(w) * h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const size_t k = size_t(j) * w + i;
      y[k] = Pattern(i, j, index, seed, 0);
      u[k] = Pattern(i, j, index, seed, 1);
      v[k] = Pattern(i, j, index, seed, 2);
    }
}

std::vector<uint8_t> SyntheticYv12(int w, int h, int index, uint32_t seed) {
  std::vector<uint8_t> y, u, v;
  Synthetic444(w, h, index, seed, y, u, v);
  std::vector<uint8_t> out(RawBytes(Raw::Yv12, w, h));
  std::copy(y.begin(), y.end(), out.begin());
  const int cw = w / 2, ch = h / 2;
  for (int j = 0; j < ch; ++j)
    for (int i = 0; i < cw; ++i) {
      // Takes the top left sample of each 2x2 block without averaging. The V plane comes before U,
      // as YV12 requires.
      out[size_t(w) * h + size_t(j) * cw + i] = v[size_t(2 * j) * w + 2 * i];
      out[size_t(w) * h + size_t(cw) * ch + size_t(j) * cw + i] = u[size_t(2 * j) * w + 2 * i];
    }
  return out;
}

std::vector<uint8_t> FromYv12(Raw r, const std::vector<uint8_t>& yv12, int w, int h) {
  if (r == Raw::Yv12) return yv12;
  const int cw = w / 2, ch = h / 2;
  const uint8_t* Y = yv12.data();
  const uint8_t* V = Y + size_t(w) * h;
  const uint8_t* U = V + size_t(cw) * ch;
  std::vector<uint8_t> out(RawBytes(r, w, h));
  const size_t stride = RawStride(r, w);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int l = Y[size_t(y) * w + x];
      const int cu = U[size_t(y / 2) * cw + x / 2], cv = V[size_t(y / 2) * cw + x / 2];
      if (r == Raw::Yuy2 || r == Raw::Uyvy) {
        uint8_t* p = out.data() + size_t(y) * stride + 2 * x;
        const bool uyvy = r == Raw::Uyvy;
        p[uyvy ? 1 : 0] = uint8_t(l);
        // Two neighbouring pixels share one chroma pair: the even one carries U, the odd one V.
        // Each chroma row serves two picture rows.
        p[uyvy ? 0 : 1] = uint8_t(x % 2 == 0 ? cu : cv);
      } else {
        // Bottom-up rows; a plain mixing of the planes keeps the texture.
        const size_t bpp = r == Raw::Rgb24 ? 3 : 4;
        uint8_t* p = out.data() + size_t(h - 1 - y) * stride + bpp * x;
        // With l = 200, cu = 160 and cv = 128 the three bytes are 264 clamped to 255, 184 and 200.
        p[0] = Clamp(l + 2 * (cu - 128));
        p[1] = Clamp(l - (cu - 128) / 2 - (cv - 128));
        p[2] = Clamp(l + 2 * (cv - 128));
        if (bpp == 4) p[3] = uint8_t(Hash(uint32_t(x * 31 + y)) & 0xFF);
      }
    }
  }
  return out;
}

std::vector<uint8_t> SyntheticRgb(Raw r, int w, int h, int index, uint32_t seed) {
  std::vector<uint8_t> y, u, v;
  Synthetic444(w, h, index, seed, y, u, v);
  std::vector<uint8_t> out(RawBytes(r, w, h));
  const size_t stride = RawStride(r, w), bpp = r == Raw::Rgb24 ? 3 : 4;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const size_t k = size_t(j) * w + i;
      // Row j is stored at j without a flip, so j = 0 is the bottom row of the bitmap. RGB24
      // padding keeps its initial zeros.
      uint8_t* p = out.data() + size_t(j) * stride + bpp * i;
      p[0] = y[k];
      p[1] = u[k];
      p[2] = v[k];
      if (bpp == 4) p[3] = uint8_t(k * 7);
    }
  return out;
}

// The RGB branches index both buffers without comparing sizes, so each must hold a full w x h
// picture; the other layouts compare whole vectors, length included.
bool SamePicture(Raw r, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w,
                 int h) {
  if (r == Raw::Rgb24) {
    // Row padding is not picture data.
    const size_t stride = RawStride(r, w);
    for (int y = 0; y < h; ++y)
      for (size_t i = 0; i < size_t(w) * 3; ++i)
        if (a[y * stride + i] != b[y * stride + i]) return false;
    return true;
  }
  if (r != Raw::Rgb32) return a == b;
  // RGB32 rows have no padding, so one running pixel index covers the picture.
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (int c = 0; c < 3; ++c)
      if (a[4 * i + c] != b[4 * i + c]) return false;
  return true;
}

}  // namespace zrv::test
