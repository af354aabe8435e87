// The structure-aware mutations of the harnesses that read fuzz_decompress's
// input layout (fuzz_input.h): an input decoded back to its pictures and
// settings (stream_recipe.h), changed and coded again; one chunk damaged;
// the side sections of a delta frame changed and coded again in front of its
// plane streams.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "entropy/entropy.h"
#include "instance/instance_internal.h"
#include "stream_recipe.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace zrv::fuzz {

inline uint16_t Le16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}

using Rng = std::mt19937;

inline int Between(Rng& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

inline std::vector<uint8_t>& PlaneOf(Picture& p, int k) {
  return k == 0 ? p.y : k == 1 ? p.u : p.v;
}
inline const std::vector<uint8_t>& PlaneOf(const Picture& p, int k) {
  return k == 0 ? p.y : k == 1 ? p.u : p.v;
}

// A rectangle inside w x h.
struct Rect {
  int x, y, w, h;
};

inline Rect SomeRect(Rng& rng, int w, int h) {
  Rect r;
  r.w = Between(rng, 1, std::min(w, 24));
  r.h = Between(rng, 1, std::min(h, 24));
  r.x = Between(rng, 0, w - r.w);
  r.y = Between(rng, 0, h - r.h);
  return r;
}

// `from` moved by (dx, dy) whole samples plus half a sample right and/or
// down (the mean of the neighbours), edges repeated.
inline Picture Moved(const Picture& from, int w, int h, int dx, int dy, bool halfX, bool halfY) {
  Picture out = BlankPicture(w, h);
  auto sample = [&](const std::vector<uint8_t>& p, int x, int y) {
    return int(p[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]);
  };
  for (int k = 0; k < 3; ++k) {
    const std::vector<uint8_t>& src = PlaneOf(from, k);
    std::vector<uint8_t>& dst = PlaneOf(out, k);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int sx = x - dx, sy = y - dy;
        const int a = sample(src, sx, sy), b = sample(src, sx + halfX, sy),
                  c = sample(src, sx, sy + halfY), d = sample(src, sx + halfX, sy + halfY);
        dst[size_t(y) * w + x] = uint8_t((a + b + c + d + 2) / 4);
      }
  }
  return out;
}

inline void MutatePictures(Recipe& r, Rng& rng) {
  const int w = r.width, h = r.height;
  std::vector<Picture>& f = r.frames;
  const int n = int(f.size());
  const int target = Between(rng, 0, n - 1);
  Picture& p = f[size_t(target)];
  switch (Between(rng, 0, 9)) {
    case 0: {  // libFuzzer's mutations on one plane's bytes
      std::vector<uint8_t>& plane = PlaneOf(p, Between(rng, 0, 2));
      LLVMFuzzerMutate(plane.data(), plane.size(), plane.size());
      break;
    }
    case 1:
    case 2: {  // the whole picture moves, from the picture before or the one before that
      const int src = std::max(0, target - Between(rng, 1, 2));
      const int range = Between(rng, 0, 1) ? 3 : 20;
      p = Moved(f[size_t(src)], w, h, Between(rng, -range, range), Between(rng, -range, range),
                Between(rng, 0, 1), Between(rng, 0, 1));
      break;
    }
    case 3: {  // one block moves: macroblocks of mixed motion
      const int src = std::max(0, target - Between(rng, 1, 2));
      const Picture moved = Moved(f[size_t(src)], w, h, Between(rng, -12, 12),
                                  Between(rng, -12, 12), Between(rng, 0, 1), Between(rng, 0, 1));
      const Rect q = SomeRect(rng, w, h);
      for (int k = 0; k < 3; ++k)
        for (int y = q.y; y < q.y + q.h; ++y)
          for (int x = q.x; x < q.x + q.w; ++x)
            PlaneOf(p, k)[size_t(y) * w + x] = PlaneOf(moved, k)[size_t(y) * w + x];
      break;
    }
    case 4: {  // noise, wide or narrow
      const Rect q = Between(rng, 0, 3) ? SomeRect(rng, w, h) : Rect{0, 0, w, h};
      const int spread = Between(rng, 0, 1) ? 255 : Between(rng, 1, 16);
      const int planes = Between(rng, 0, 3);
      for (int k = 0; k < 3; ++k) {
        if (planes < 3 && k != planes) continue;
        std::vector<uint8_t>& plane = PlaneOf(p, k);
        for (int y = q.y; y < q.y + q.h; ++y)
          for (int x = q.x; x < q.x + q.w; ++x) {
            uint8_t& s = plane[size_t(y) * w + x];
            s = spread == 255 ? uint8_t(rng()) : uint8_t(s + Between(rng, -spread, spread));
          }
      }
      break;
    }
    case 5: {  // a flat area
      const Rect q = SomeRect(rng, w, h);
      const uint8_t value = uint8_t(rng());
      std::vector<uint8_t>& plane = PlaneOf(p, Between(rng, 0, 2));
      for (int y = q.y; y < q.y + q.h; ++y)
        std::fill_n(plane.begin() + ptrdiff_t(size_t(y) * w + q.x), q.w, value);
      break;
    }
    case 6: {  // a pattern: gradients and stripes of every slope
      const int a = Between(rng, -64, 64), b = Between(rng, -64, 64), c = Between(rng, 0, 255);
      const int stripe = Between(rng, 0, 1) ? Between(rng, 1, 8) : 0;
      std::vector<uint8_t>& plane = PlaneOf(p, Between(rng, 0, 2));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          plane[size_t(y) * w + x] =
              uint8_t(stripe ? ((x / stripe + y / stripe) & 1) * c : c + a * x / 4 + b * y / 4);
      break;
    }
    case 7: {  // frames repeated, dropped, or the one before last again
      const int op = Between(rng, 0, 2);
      if (op == 0 && n < kMaxFrames)
        f.insert(f.begin() + target, f[size_t(target)]);
      else if (op == 1 && n > 1)
        f.erase(f.begin() + target);
      else if (n < kMaxFrames)
        f.push_back(f[size_t(std::max(0, n - 2))]);
      break;
    }
    default: {  // another size
      // Large pictures are slow: few of them.
      const bool large = Between(rng, 0, 7) == 0;
      int nw = Between(rng, 2, large ? kMaxSide : 64);
      int nh = Between(rng, 2, large ? kMaxSide : 64);
      if (!FitSize(MethodOf(r.methodIndex), &nw, &nh)) break;
      for (Picture& q : f) q = Scaled(q, w, h, nw, nh);
      r.width = nw;
      r.height = nh;
      break;
    }
  }
}

inline void MutateSettings(Recipe& r, Rng& rng) {
  api::Settings& s = r.settings;
  switch (Between(rng, 0, 9)) {
    case 0:
      r.methodIndex = Between(rng, 0, 7);
      break;
    case 1:
      s.modelNumber = 3 - s.modelNumber;
      break;
    case 2:
      s.fullSearch = !s.fullSearch;
      break;
    case 3:
      s.smsad = !s.smsad;
      break;
    case 4:
      s.ppframe = !s.ppframe;
      break;
    case 5:
      s.deltaFrames = !s.deltaFrames;
      break;
    case 6:
      s.keyFramesInterval = Between(rng, 0, 5);
      break;
    case 7:
      r.outputChoice = Between(rng, 0, 3);
      break;
    case 8:
      r.explicitBegin = !r.explicitBegin;
      break;
    default:  // a session that runs out of memory, or none
      r.starvation = r.starvation ? 0 : 1 | Between(rng, 0, 15) << 1;
      break;
  }
}

// A recipe from bytes that are no stream: the bytes as pictures.
inline Recipe RecipeOfBytes(const uint8_t* data, size_t size, Rng& rng) {
  Recipe r;
  r.methodIndex = size ? data[0] % 8 : 0;
  r.width = Between(rng, 4, 48);
  r.height = Between(rng, 4, 48);
  FitSize(MethodOf(r.methodIndex), &r.width, &r.height);
  const int frames = Between(rng, 1, 5);
  for (int i = 0; i < frames; ++i) {
    Picture p = BlankPicture(r.width, r.height);
    for (int k = 0; k < 3; ++k) {
      std::vector<uint8_t>& plane = PlaneOf(p, k);
      for (size_t j = 0; j < plane.size(); ++j)
        plane[j] = size ? data[(j * 3 + size_t(k) + size_t(i) * 5) % size] : 0;
    }
    r.frames.push_back(std::move(p));
  }
  return r;
}

// One chunk of an input gets libFuzzer's mutations, a wrong key flag or a
// shorter length; the others stay as they are.
inline size_t DamageOneChunk(uint8_t* data, size_t size, size_t maxSize, Rng& rng) {
  const std::vector<FrameSpan> frames = FramesOf(data, size);
  if (frames.empty()) return LLVMFuzzerMutate(data, size, maxSize);
  const size_t target = size_t(Between(rng, 0, int(frames.size()) - 1));
  std::vector<uint8_t> out(data, data + kHeaderBytes);
  for (size_t i = 0; i < frames.size(); ++i) {
    const FrameSpan& f = frames[i];
    std::vector<uint8_t> chunk(data + f.offset, data + f.offset + f.size);
    bool key = f.key;
    if (i == target) {
      switch (Between(rng, 0, 3)) {
        case 0:
          if (key && !chunk.empty() && Between(rng, 0, 1))
            chunk[0] = uint8_t(Between(rng, 0, 4));  // another model kind, or none
          else
            key = !key;
          break;
        case 1:
          chunk.resize(size_t(Between(rng, 0, int(chunk.size()))));
          break;
        default: {
          const size_t room = std::min<size_t>(0xffff, chunk.size() + 64);
          if (chunk.empty()) chunk.push_back(uint8_t(rng()));
          const size_t n = chunk.size();
          chunk.resize(room);
          chunk.resize(LLVMFuzzerMutate(chunk.data(), n, room));
          break;
        }
      }
    }
    AppendFrame(out, key, chunk.data(), chunk.size());
  }
  if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::copy(out.begin(), out.end(), data);
  return out.size();
}

inline int MacroblockCount(int methodIndex, int w, int h) {
  const detail::Geometry g = detail::CodedGeometry(zrv::fuzz::kMethods[methodIndex & 7], w, h);
  return ((g.width + 15) / 16) * ((g.height + 15) / 16);
}

// One motion record of the field: a mode and a vector.
struct Record {
  int8_t mode, x, y;
};

// The side sections of a delta frame decoded, changed and coded again; the
// plane streams behind them stay as they are. False when the chunk holds no
// whole sections.
inline bool MutateSideInfo(std::vector<uint8_t>& chunk, int macroblocks, Rng& rng) {
  entropy::SectionCoder sc;
  sc.setup();
  bool damaged = false;
  std::vector<uint8_t> bits(size_t(macroblocks + 7) / 8);
  const size_t used1 =
      sc.DecodeSection(chunk.data(), chunk.size(), bits.data(), bits.size(), damaged);
  if (used1 > chunk.size()) return false;
  std::vector<bool> split(static_cast<size_t>(macroblocks));
  size_t vectors = 0;
  for (int i = 0; i < macroblocks; ++i) {
    split[size_t(i)] = (bits[size_t(i) >> 3] >> (i & 7)) & 1;
    vectors += split[size_t(i)] ? 4 : 1;
  }
  std::vector<uint8_t> field(3 * vectors);
  sc.reset();
  const size_t used2 = sc.DecodeSection(chunk.data() + used1, chunk.size() - used1, field.data(),
                                        field.size(), damaged);
  if (used1 + used2 > chunk.size()) return false;
  // The records of each macroblock: modes come first in the field, then the
  // vectors.
  std::vector<std::vector<Record>> mb(static_cast<size_t>(macroblocks));
  for (size_t i = 0, v = 0; i < mb.size(); ++i)
    for (int b = 0; b < (split[i] ? 4 : 1); ++b, ++v)
      mb[i].push_back(
          {int8_t(field[v]), int8_t(field[vectors + 2 * v]), int8_t(field[vectors + 2 * v + 1])});

  const int op = Between(rng, 0, 6);
  const int share = Between(rng, 1, 8);  // of 8 macroblocks changed
  for (std::vector<Record>& m : mb) {
    if (Between(rng, 0, 7) >= share) continue;
    switch (op) {
      case 0:  // split or merged
        m.resize(m.size() == 1 ? 4 : 1, m[0]);
        break;
      case 1:  // every macroblock split, all records zero (long sections)
        m.assign(4, Record{0, 0, 0});
        break;
      case 2:  // a mode out of range
        m[size_t(Between(rng, 0, int(m.size()) - 1))].mode =
            int8_t(Between(rng, 0, 1) ? Between(rng, 8, 127) : Between(rng, -128, -1));
        break;
      case 3:  // a vector far out
        m[size_t(Between(rng, 0, int(m.size()) - 1))].x = int8_t(Between(rng, -128, 127));
        m[size_t(Between(rng, 0, int(m.size()) - 1))].y = int8_t(Between(rng, -128, 127));
        break;
      case 4:  // another reference or phase
        for (Record& r : m) r.mode = int8_t(Between(rng, 0, 7));
        break;
      case 5:  // vectors near the edges of the padded planes
        for (Record& r : m) {
          r.x = int8_t(Between(rng, -56, 56));
          r.y = int8_t(Between(rng, -56, 56));
        }
        break;
      default:  // a valid record anywhere
        for (Record& r : m)
          r = {int8_t(Between(rng, 0, 7)), int8_t(Between(rng, -20, 20)),
               int8_t(Between(rng, -20, 20))};
        break;
    }
  }
  std::fill(bits.begin(), bits.end(), 0);
  std::vector<uint8_t> modes, moves;
  for (size_t i = 0; i < mb.size(); ++i) {
    if (mb[i].size() == 4) bits[i >> 3] |= uint8_t(1u << (i & 7));
    for (const Record& r : mb[i]) {
      modes.push_back(uint8_t(r.mode));
      moves.push_back(uint8_t(r.x));
      moves.push_back(uint8_t(r.y));
    }
  }
  modes.insert(modes.end(), moves.begin(), moves.end());
  std::vector<uint8_t> out(2 * (bits.size() + modes.size()) + 64);
  sc.reset();
  size_t n = sc.EncodeSection(bits.data(), out.data(), bits.size(), out.size());
  sc.reset();
  n += sc.EncodeSection(modes.data(), out.data() + n, modes.size(), out.size() - n);
  if (n > out.size()) return false;
  out.resize(n);
  out.insert(out.end(), chunk.begin() + ptrdiff_t(used1 + used2), chunk.end());
  chunk = std::move(out);
  return true;
}

inline size_t MutateOneSideInfo(uint8_t* data, size_t size, size_t maxSize, Rng& rng) {
  const std::vector<FrameSpan> frames = FramesOf(data, size);
  std::vector<size_t> deltas;
  for (size_t i = 0; i < frames.size(); ++i)
    if (!frames[i].key) deltas.push_back(i);
  if (deltas.empty() || size < kHeaderBytes) return LLVMFuzzerMutate(data, size, maxSize);
  const size_t target = deltas[size_t(Between(rng, 0, int(deltas.size()) - 1))];
  const int w = 1 + Le16(data + 2) % kMaxSide, h = 1 + Le16(data + 4) % kMaxSide;
  std::vector<uint8_t> out(data, data + kHeaderBytes);
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<uint8_t> chunk(data + frames[i].offset, data + frames[i].offset + frames[i].size);
    if (i == target && !MutateSideInfo(chunk, MacroblockCount(data[0], w, h), rng))
      return LLVMFuzzerMutate(data, size, maxSize);
    if (chunk.size() > 0xffff) return LLVMFuzzerMutate(data, size, maxSize);
    AppendFrame(out, frames[i].key, chunk.data(), chunk.size());
  }
  if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::copy(out.begin(), out.end(), data);
  return out.size();
}

// One mutation of an input, from `seed`: libFuzzer's, a damaged chunk, other
// side sections, or the session coded again from changed pictures or
// settings (with frame records when `records`), of which one chunk may then
// be damaged.
inline size_t MutateSession(uint8_t* data, size_t size, size_t maxSize, unsigned seed,
                            bool records = false) {
  Rng rng(seed);
  const int pick = Between(rng, 0, 7);
  if (pick < 2) return LLVMFuzzerMutate(data, size, maxSize);
  if (pick == 2) return DamageOneChunk(data, size, maxSize, rng);
  if (pick == 3) return MutateOneSideInfo(data, size, maxSize, rng);
  Recipe r;
  if (!RecoverRecipe(data, size, &r)) r = RecipeOfBytes(data, size, rng);
  r.settings.quality = 11;
  r.settings.mode = 4;
  const int steps = Between(rng, 1, 3);
  for (int i = 0; i < steps; ++i) {
    if (Between(rng, 0, 2))
      MutatePictures(r, rng);
    else
      MutateSettings(r, rng);
  }
  // Another method may need another size.
  const int w = r.width, h = r.height;
  if (!FitSize(MethodOf(r.methodIndex), &r.width, &r.height))
    return LLVMFuzzerMutate(data, size, maxSize);
  if (r.width != w || r.height != h)
    for (Picture& q : r.frames) q = Scaled(q, w, h, r.width, r.height);
  // The exhaustive search is slow on large pictures.
  if (r.width * r.height > 48 * 48) r.settings.fullSearch = false;
  r.settings.frameRecord = records;
  std::vector<uint8_t> out;
  if (!CodeRecipe(r, out, maxSize) || out.empty()) return LLVMFuzzerMutate(data, size, maxSize);
  std::copy(out.begin(), out.end(), data);
  size_t n = out.size();
  if (Between(rng, 0, 3) == 0) n = DamageOneChunk(data, n, maxSize, rng);
  return n;
}

}  // namespace zrv::fuzz
