// The pieces of delta frames that the encoder and the decoder share: the
// planes by kind, the rotation of the references and the blocks of the
// motion field.
#pragma once

#include <algorithm>

#include "frames/frames_internal.h"

namespace zrv::frames::detail {
using motion::MacroblockMotion;

inline constexpr int kLuma = kLumaKind;

inline uint8_t* Cur(FrameCoder& c, int kind) {
  return c.current.plane[kind];
}
inline uint8_t* Ref(FrameCoder& c, int kind) {
  return c.reference[0].plane[kind];
}
inline uint8_t* Padded(FrameCoder& c, int kind, int ref, int phase) {
  return c.reference[ref].padded[kind][phase];
}

// Reference 1 takes over reference 0 with its phase and padded planes; the
// current picture becomes reference 0 and reference 1's old buffers are the
// next current ones. Only pointers move: the phase and padded planes of the
// two references trade places (reference 0's are built anew next frame).
inline void RotateReferences(FrameCoder& c, int kind) {
  ReferencePicture& r0 = c.reference[0];
  ReferencePicture& r1 = c.reference[1];
  std::swap(r0.padded[kind], r1.padded[kind]);
  uint8_t* oldReference1 = r1.plane[kind];
  r1.plane[kind] = r0.plane[kind];
  r0.plane[kind] = c.current.plane[kind];
  c.current.plane[kind] = oldReference1;
}

// Where a block of a plane reads its prediction: the block of bw x bh luma
// samples at (x, y) maps to the plane's block at (x >> sx, y >> sy) of size
// (bw >> sx) x (bh >> sy), displaced by the vector halved toward zero along
// subsampled axes, and clipped to the plane.
struct BlockSpan {
  int px, py;  // top-left in the plane
  int bw, bh;  // clipped size
  int dx, dy;  // displacement in plane samples
};

inline BlockSpan SpanOf(const CodedPlane& p, int x, int y, int size, int mvX, int mvY) {
  BlockSpan s;
  s.px = x >> p.sx;
  s.py = y >> p.sy;
  s.bw = std::min(size >> p.sx, p.w - s.px);
  s.bh = std::min(size >> p.sy, p.h - s.py);
  s.dx = p.sx ? mvX / 2 : mvX;
  s.dy = p.sy ? mvY / 2 : mvY;
  return s;
}

// The block stays inside the padded plane (a damaged stream may say
// otherwise).
inline bool SpanInside(const CodedPlane& p, const BlockSpan& s) {
  const int x = s.px + s.dx + kBorder, y = s.py + s.dy + kBorder;
  return x >= 0 && y >= 0 && x + s.bw <= p.w + 2 * kBorder && y + s.bh <= p.h + 2 * kBorder;
}

// The entry of the 8x8 block at (x, y): its own record when the macroblock
// is split, else the macroblock's.
struct Entry {
  int32_t* mvX;
  int32_t* mvY;
  int32_t* mode;
  int32_t* cost;
};

inline Entry EntryOf(MacroblockMotion& m, int b) {
  if (m.split) return {&m.blocks[b].mvX, &m.blocks[b].mvY, &m.blocks[b].mode, &m.blocks[b].cost};
  return {&m.mvX, &m.mvY, &m.mode, &m.cost};
}

inline int BlockIndex(int x, int y) {
  return 2 * ((y & 15) >= 8) + ((x & 15) >= 8);
}

}  // namespace zrv::frames::detail
