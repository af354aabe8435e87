// Pre- and post-processing: conversions of raw input into the layouts the
// frame families code, the denoising pre-filter of the YV12 family, and the
// conversions of decoded YUV pictures into bottom-up RGB bitmaps.
//
// Layouts (w x h pixels):
//   RGB24  bottom-up, B G R per pixel, rows `stride` bytes apart (>= 3w)
//   RGB32  bottom-up, B G R X per pixel, rows 4w bytes apart
//   YUY2   top-down, Y0 U Y1 V per pixel pair, rows 2w bytes apart
//   UYVY   top-down, U Y0 V Y1 per pixel pair
//   YV12   top-down planar: Y (w x h), then V (w/2 x h/2), then U (w/2 x h/2)
//
// Sizes are taken as given; zero or negative sizes convert nothing. The
// layouts pair pixels and rows: where w (or, for the 4:2:0 conversions, h) is
// odd, the last column (row) has no partner and is left unwritten. Source and
// destination never overlap unless a function says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/common.h"
#include "threads/threads.h"

namespace zrv::pixel {

// ---- Clamp table --------------------------------------------------------------

// Bytes indexed -320..575: 0 below 0, the index itself in 0..255, 255 above.
// The returned pointer addresses entry 0; the table is a process-wide constant.
constexpr int kClampLow = -320;
constexpr int kClampHigh = 575;
const uint8_t* ClampTable();

// ---- Input conversions ----------------------------------------------------------

// With a pool, the input conversions and the denoiser run in bands of rows
// on its threads; the result is the same.

// Drops the fourth byte of every pixel. dst may equal src (in place).
void StripAlphaRgb32(const uint8_t* src, uint8_t* dst, size_t pixels,
                     threads::Pool* pool = nullptr);
// Swaps the two bytes of every byte pair: U Y0 V Y1 becomes Y0 U Y1 V.
void SwapUyvyToYuy2(uint8_t* data, size_t bytes, threads::Pool* pool = nullptr);
// RGB24 (bottom-up, rows srcStride bytes apart) to top-down YUY2 (w even).
void ConvertRgb24ToYuy2(const uint8_t* src, ptrdiff_t srcStride, int w, int h, uint8_t* dst,
                        threads::Pool* pool = nullptr);
// YUY2 (rows 2w bytes apart, w and h even) to YV12.
void ConvertYuy2ToYv12(const uint8_t* src, int w, int h, uint8_t* dst,
                       threads::Pool* pool = nullptr);

// ---- Output conversions ---------------------------------------------------------

// YUY2 (or UYVY) w x h, top-down, rows 2w bytes apart, to a bottom-up RGB
// bitmap of `bitCount` 24 or 32 bits with rows dstStride bytes apart. w even.
void ConvertYuy2ToRgb(const uint8_t* src, int w, int h, uint8_t* dst, ptrdiff_t dstStride,
                      int bitCount);
void ConvertUyvyToRgb(const uint8_t* src, int w, int h, uint8_t* dst, ptrdiff_t dstStride,
                      int bitCount);
// Planar 4:2:0 to YUY2 with vertical chroma interpolation (w, h even).
void UpsampleYv12ToYuy2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                        ptrdiff_t lumaStride, ptrdiff_t chromaStride, uint8_t* yuy2,
                        ptrdiff_t yuy2Stride, int h);
// A YV12 picture to bottom-up RGB24 through `scratch` (2 w h bytes). The
// picture may lie in the destination itself: it is read whole first.
void ConvertYv12ToRgb24(const uint8_t* yv12, uint8_t* dst, ptrdiff_t dstStride, uint8_t* scratch,
                        int w, int h);

// ---- Denoiser -------------------------------------------------------------------

// The picture buffers hold one YV12 picture of width x height: lumaSize luma
// bytes, then the V and the U plane of halfWidth x halfHeight each.
struct Denoiser {
  bool enabled = false;
  uint32_t threshold = 0;
  double intensity = 0.0;
  bool bothStages = false;
  int32_t width = 0, height = 0, halfWidth = 0, halfHeight = 0;
  int32_t lumaSize = 0, chromaOffsetV = 0, chromaOffsetU = 0;
  const uint8_t* input = nullptr;
  uint8_t* output = nullptr;
  // Kept from session to session and only resized; a picture that grows
  // starts all zero.
  std::vector<uint8_t> previous;
  std::vector<uint8_t> intermediate;
  std::vector<uint8_t> inputPicture;
  // One entry per 2x2 luma block, halfWidth per block row.
  std::vector<uint16_t> blockDifference;
  std::vector<uint16_t> blockMean;
  // Input window sums for the local variance: one block row for each band
  // of rows that runs at once.
  std::vector<uint16_t> windowSums;
  std::vector<uint32_t> windowSquares;
  // The spatial weights depend only on the integer local variance (at most
  // 65025): each is computed the first time it occurs for `weightIntensity`
  // (all of them before a frame whose bands run side by side).
  std::vector<double> weights;  // k, k a, k b per variance
  std::vector<uint8_t> weightKnown;
  double weightIntensity = 0.0;
};

// Bytes of one picture of the denoiser's geometry.
size_t DenoiserPictureBytes(const Denoiser& d);

// Session set-up for a w x h picture with the settings' threshold and
// intensity; sets `enabled` (left clear for sizes no picture can have).
void SetupDenoiser(Denoiser& d, int w, int h, uint32_t threshold, double intensity);
// Denoises one YV12 picture into another (they must not overlap), then copies
// the output into `previous`. With neither stage active, or a picture too
// small to have interior blocks, the output is a copy of the input.
void DenoiseFrame(Denoiser& d, const uint8_t* input, uint8_t* output,
                  threads::Pool* pool = nullptr);

// ---- Kernel tables ----------------------------------------------------------------

// Row kernels behind the conversions and the denoiser. A table is filled with
// the scalar references and then overwritten, in ascending instruction-set
// order, by the SIMD forms the processor supports (none when ZRV_NO_SIMD is
// set). Every form gives exactly the results of its reference.
struct Kernels {
  // One row of `pairs` pixel pairs, YUY2 or UYVY, to 6 or 8 bytes per pair.
  void (*yuy2RowToRgb24)(const uint8_t* src, uint8_t* dst, int pairs);
  void (*yuy2RowToRgb32)(const uint8_t* src, uint8_t* dst, int pairs);
  void (*uyvyRowToRgb24)(const uint8_t* src, uint8_t* dst, int pairs);
  void (*uyvyRowToRgb32)(const uint8_t* src, uint8_t* dst, int pairs);
  // One YUY2 row from a luma row and, per chroma plane, the chroma row nearest
  // to it and the one beyond: (far + 3 near + 2) >> 2, which is `near` itself
  // when far == near.
  void (*yv12RowToYuy2)(const uint8_t* y, const uint8_t* uNear, const uint8_t* uFar,
                        const uint8_t* vNear, const uint8_t* vFar, uint8_t* dst, int pairs);

  // One RGB24 row (pixels in memory order) to `pairs` YUY2 pairs.
  void (*rgb24RowToYuy2)(const uint8_t* src, uint8_t* dst, int pairs);
  // Two YUY2 rows to their two luma rows and one row of each chroma plane.
  void (*yuy2RowsToYv12)(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1,
                         uint8_t* v, uint8_t* u, int pairs);
  // In place when dst == src.
  void (*stripAlpha)(const uint8_t* src, uint8_t* dst, size_t pixels);
  void (*swapBytePairs)(uint8_t* data, size_t pairs);

  // Sums over `windows` 4x4 windows whose left columns are 0, 2, 4, ...
  // (reads columns 0 .. 2 windows + 1 of rows 0..3).
  void (*windowSum)(const uint8_t* s, ptrdiff_t stride, uint16_t* out, int windows);
  void (*windowAbsDiff)(const uint8_t* a, const uint8_t* b, ptrdiff_t stride, uint16_t* out,
                        int windows);
  void (*windowSumSquares)(const uint8_t* s, ptrdiff_t stride, uint32_t* out, int windows);
};
// The table for the instruction sets up to `upTo` that the processor runs.
Kernels KernelsFor(Isa upTo);
// The table for every instruction set the processor runs, made once.
const Kernels& ActiveKernels();

}  // namespace zrv::pixel
