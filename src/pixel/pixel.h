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
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zrv::pixel {

// ---- Clamp table --------------------------------------------------------------

// Bytes indexed -320..575: 0 below 0, the index itself in 0..255, 255 above.
// The returned pointer addresses entry 0.
const uint8_t* ClampTable();
void BuildClampTable();

// ---- Input conversions ----------------------------------------------------------

// Drops the fourth byte of every pixel.
void StripAlphaRgb32(const uint8_t* src, uint8_t* dst, size_t pixels);
// Swaps the two bytes of every byte pair: U Y0 V Y1 becomes Y0 U Y1 V.
void SwapUyvyToYuy2(uint8_t* data, size_t bytes);
// RGB24 (bottom-up, rows srcStride bytes apart) to top-down YUY2 (w even).
void ConvertRgb24ToYuy2(const uint8_t* src, ptrdiff_t srcStride, int w, int h, uint8_t* dst);
// YUY2 (rows 2w bytes apart, w and h even) to YV12.
void ConvertYuy2ToYv12(const uint8_t* src, int w, int h, uint8_t* dst);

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

struct Denoiser {
  bool enabled = false;
  uint32_t threshold = 0;
  double intensity = 0.0;
  bool bothStages = false;
  int32_t width = 0, height = 0, halfWidth = 0, halfHeight = 0;
  int32_t lumaSize = 0, chromaOffsetV = 0, chromaOffsetU = 0;
  const uint8_t* input = nullptr;
  uint8_t* output = nullptr;
  // Kept from session to session and only resized (new bytes are zero).
  std::vector<uint8_t> previous;
  std::vector<uint8_t> intermediate;
  std::vector<uint8_t> inputPicture;
  std::vector<uint16_t> blockDifference;
  std::vector<uint16_t> blockMean;
};

// Session set-up for a w x h picture with the settings' threshold and
// intensity; sets `enabled`.
void SetupDenoiser(Denoiser& d, int w, int h, uint32_t threshold, double intensity);
// Denoises one YV12 picture into another, then copies the output into
// `previous`. With neither stage active the output is a copy of the input.
void DenoiseFrame(Denoiser& d, const uint8_t* input, uint8_t* output);

// ---- Kernel tables ----------------------------------------------------------------

// One table per subsystem, filled with the scalar references and then
// overwritten, in ascending instruction-set order, by the SIMD forms the
// processor supports (none when ZRV_NO_SIMD is set).
struct Kernels {
  // One row of `pairs` YUY2 pixel pairs (UYVY when `uyvy`) to RGB24 or RGB32.
  void (*yuy2RowToRgb24)(const uint8_t* src, uint8_t* dst, int pairs, bool uyvy);
  void (*yuy2RowToRgb32)(const uint8_t* src, uint8_t* dst, int pairs, bool uyvy);
  // One YUY2 output row from a luma row and two chroma rows already blended.
  void (*interleaveYuy2Row)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                            int pairs);
  // Vertical chroma blend (a + 3 b + 2) >> 2 over n samples.
  void (*blendChromaRow)(const uint8_t* a, const uint8_t* b, uint8_t* dst, int n);
};
const Kernels& ActiveKernels();
const Kernels& ReferenceKernels();

}  // namespace zrv::pixel
