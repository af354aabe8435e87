// What a fuzz_decompress input is made from: the pictures and the settings a
// session was coded with. The seed generator codes real and synthetic
// pictures this way, and the harness's structure-aware mutator decodes an
// input back to its pictures, changes pictures or settings and codes them
// again, so that most of its inputs are valid streams that reach deep into
// the decoders.
//
// A picture is kept as three full-size planes (Y, U, V, or G, B, R for the
// RGB family) and laid out in the family format of the method it is coded
// with; the mapping between families is a plain byte mapping, not a colour
// conversion (any content will do).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "zrv/zrv.h"

namespace zrv::fuzz {

struct Picture {
  std::vector<uint8_t> y, u, v;  // w * h each
};

struct Recipe {
  int methodIndex = 6;  // into kMethods
  int outputChoice = 0;
  bool explicitBegin = false;
  int starvation = 0;  // byte 1 bits 3-7 (fuzz_input.h)
  int width = 32, height = 32;
  api::Settings settings;
  std::vector<Picture> frames;
};

inline api::Method MethodOf(int methodIndex) {
  return api::Method(kMethods[methodIndex & 7]);
}

// The method the encoder codes for each method: the RGBA ones are not
// written by the encoder, but their frames are those of the RGB methods,
// which their decoder reads (into 32-bit pictures).
inline api::Method CodedMethod(api::Method m) {
  if (m == api::Method::Rgba) return api::Method::Rgb;
  if (m == api::Method::RgbaInterlaced) return api::Method::RgbInterlaced;
  return m;
}

// The raw format each method is coded from: its own family, so that every
// byte value reaches the coder.
inline api::PixelFormat InputFormat(api::Method m) {
  return api::FamilyFormat(CodedMethod(m));
}

inline Picture BlankPicture(int w, int h, uint8_t fill = 128) {
  const size_t n = size_t(w) * size_t(h);
  return {std::vector<uint8_t>(n, fill), std::vector<uint8_t>(n, 128),
          std::vector<uint8_t>(n, 128)};
}

// The picture in a raw layout (RGB bottom-up, RGB24 rows padded to 4 bytes,
// YV12 as Y, V, U).
inline std::vector<uint8_t> LayOut(const Picture& p, api::PixelFormat f, int w, int h) {
  std::vector<uint8_t> out(api::PictureBytes(f, w, h), 0);
  auto at = [&](const std::vector<uint8_t>& plane, int x, int y) {
    return plane[size_t(y) * w + x];
  };
  switch (f) {
    case api::PixelFormat::Yuy2:
    case api::PixelFormat::Uyvy:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x + 1 < w; x += 2) {
          uint8_t* q = &out[(size_t(y) * w + x) * 2];
          q[0] = at(p.y, x, y);
          q[1] = at(p.u, x, y);
          q[2] = at(p.y, x + 1, y);
          q[3] = at(p.v, x, y);
        }
      break;
    case api::PixelFormat::Rgb24:
    case api::PixelFormat::Rgb32: {
      const int bpp = f == api::PixelFormat::Rgb32 ? 4 : 3;
      const size_t stride = bpp == 4 ? size_t(w) * 4 : size_t(w * 3 + 3) / 4 * 4;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t* q = &out[size_t(h - 1 - y) * stride + size_t(x) * bpp];
          q[0] = at(p.u, x, y);
          q[1] = at(p.y, x, y);
          q[2] = at(p.v, x, y);
        }
      break;
    }
    case api::PixelFormat::Yv12: {
      const int cw = w / 2, ch = h / 2;
      const size_t ys = size_t(w) * h, cs = size_t(cw) * ch;
      std::copy(p.y.begin(), p.y.end(), out.begin());
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          out[ys + size_t(y) * cw + x] = at(p.v, 2 * x, 2 * y);
          out[ys + cs + size_t(y) * cw + x] = at(p.u, 2 * x, 2 * y);
        }
      break;
    }
  }
  return out;
}

// The inverse of LayOut (subsampled chroma repeated).
inline Picture Gather(const uint8_t* in, api::PixelFormat f, int w, int h) {
  Picture p = BlankPicture(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      switch (f) {
        case api::PixelFormat::Yuy2:
        case api::PixelFormat::Uyvy: {
          const uint8_t* q = in + (size_t(y) * w + (x & ~1)) * 2;
          p.y[i] = in[i * 2];
          p.u[i] = q[1];
          p.v[i] = q[3];
          break;
        }
        case api::PixelFormat::Rgb24:
        case api::PixelFormat::Rgb32: {
          const int bpp = f == api::PixelFormat::Rgb32 ? 4 : 3;
          const size_t stride = bpp == 4 ? size_t(w) * 4 : size_t(w * 3 + 3) / 4 * 4;
          const uint8_t* q = in + size_t(h - 1 - y) * stride + size_t(x) * bpp;
          p.u[i] = q[0];
          p.y[i] = q[1];
          p.v[i] = q[2];
          break;
        }
        case api::PixelFormat::Yv12: {
          const int cw = w / 2, ch = h / 2;
          if (cw == 0 || ch == 0) {
            p.y[i] = in[i];
            break;
          }
          const size_t ys = size_t(w) * h, cs = size_t(cw) * ch;
          const size_t c = size_t(std::min(y / 2, ch - 1)) * cw + std::min(x / 2, cw - 1);
          p.y[i] = in[i];
          p.v[i] = in[ys + c];
          p.u[i] = in[ys + cs + c];
          break;
        }
      }
    }
  return p;
}

// The nearest-sample scaling of a picture to w x h.
inline Picture Scaled(const Picture& p, int pw, int ph, int w, int h) {
  Picture out = BlankPicture(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t s = size_t(y * ph / h) * pw + size_t(x * pw / w), d = size_t(y) * w + x;
      out.y[d] = p.y[s];
      out.u[d] = p.u[s];
      out.v[d] = p.v[s];
    }
  return out;
}

// Rounds a size to one the method codes (even sides where it subsamples or
// interlaces; at least 4 samples a coded row); false when none is near.
inline bool FitSize(api::Method m, int* w, int* h) {
  const bool interlaced = m == api::Method::Yuy2Interlaced || m == api::Method::RgbInterlaced ||
                          m == api::Method::RgbaInterlaced || m == api::Method::Yv12Interlaced;
  const api::PixelFormat f = api::FamilyFormat(m);
  int ww = std::clamp(*w, 1, kMaxSide), hh = std::clamp(*h, 1, kMaxSide);
  const int hStep = f == api::PixelFormat::Yv12 ? (interlaced ? 4 : 2) : (interlaced ? 2 : 1);
  const int wStep = f == api::PixelFormat::Yuy2 || f == api::PixelFormat::Yv12 ? 2 : 1;
  ww = std::max(ww / wStep * wStep, 4);
  hh = std::max(hh / hStep * hStep, hStep);
  if (interlaced) ww = std::max(ww, 4);
  *w = ww;
  *h = hh;
  return ww <= kMaxSide && hh <= kMaxSide;
}

// Codes a recipe into the harness's input layout. Returns false when the
// codec refuses the session or the input would pass maxBytes (then `out`
// holds what fitted, at least one frame when any fits).
inline bool CodeRecipe(const Recipe& r, std::vector<uint8_t>& out, size_t maxBytes,
                       std::vector<bool>* keys = nullptr) {
  out.clear();
  const api::Method method = CodedMethod(MethodOf(r.methodIndex));
  const api::PixelFormat format = InputFormat(method);
  std::string error;
  std::unique_ptr<api::Encoder> enc =
      api::Encoder::Create(format, r.width, r.height, r.settings, &error, &method);
  if (!enc) return false;
  AppendHeader(out, r.methodIndex & 7, (r.outputChoice & 3) | (r.starvation & 31) << 3,
               r.explicitBegin, r.width, r.height);
  std::vector<uint8_t> chunk(enc->maxChunkBytes());
  for (const Picture& p : r.frames) {
    std::vector<uint8_t> raw = LayOut(p, format, r.width, r.height);
    bool key = false;
    const size_t n = enc->Encode(raw.data(), chunk.data(), &key);
    if (n == 0 || n > 0xffff || out.size() + 3 + n > maxBytes) return out.size() > kHeaderBytes;
    AppendFrame(out, key, chunk.data(), n);
    if (keys) keys->push_back(key);
  }
  return true;
}

// One frame of an input: where its chunk lies.
struct FrameSpan {
  bool key;
  size_t offset, size;
};

// The frames of an input as the harness reads them.
inline std::vector<FrameSpan> FramesOf(const uint8_t* data, size_t size) {
  std::vector<FrameSpan> frames;
  size_t pos = kHeaderBytes;
  while (pos + 3 <= size && frames.size() < size_t(kMaxFrames)) {
    const size_t len =
        std::min<size_t>(size_t(data[pos + 1] | (data[pos + 2] << 8)), size - pos - 3);
    frames.push_back({(data[pos] & 1) == 0, pos + 3, len});
    pos += 3 + len;
  }
  return frames;
}

// The recipe an input was coded from, as far as its frames decode: a frame
// that does not shows the picture before it.
inline bool RecoverRecipe(const uint8_t* data, size_t size, Recipe* r) {
  if (size < kHeaderBytes) return false;
  r->methodIndex = data[0] % 8;
  r->outputChoice = data[1] & 3;
  r->explicitBegin = (data[1] & 4) != 0;
  r->starvation = data[1] >> 3;
  r->width = 1 + (data[2] | (data[3] << 8)) % kMaxSide;
  r->height = 1 + (data[4] | (data[5] << 8)) % kMaxSide;
  const api::Method method = MethodOf(r->methodIndex);
  const api::PixelFormat format = api::FamilyFormat(method);
  std::string error;
  std::unique_ptr<api::Decoder> dec =
      api::Decoder::Create(method, r->width, r->height, format, &error);
  if (!dec) return false;
  std::vector<uint8_t> picture(api::PictureBytes(format, r->width, r->height), 0);
  r->frames.clear();
  bool anyKey = false;
  for (const FrameSpan& f : FramesOf(data, size)) {
    // A key frame's first byte names the model kind.
    if (f.key && f.size > 0 && !anyKey) {
      r->settings.modelNumber = data[f.offset] == 1 ? 1 : 2;
      anyKey = true;
    }
    dec->Decode(data + f.offset, f.size, f.key, picture.data());
    r->frames.push_back(Gather(picture.data(), format, r->width, r->height));
  }
  return !r->frames.empty();
}

}  // namespace zrv::fuzz
