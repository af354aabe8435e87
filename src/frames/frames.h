// Frame codecs: the bytes of one compressed frame, the choice between key
// and delta frames, and the key- and delta-frame coders of the three
// families (RGB, YUY2, YV12).
//
// A key frame is one model-number byte and three back-to-back plane
// streams; a delta frame is the split-flag section, the motion-field
// section and three residual streams. No lengths are stored: each stream is
// exactly as long as its decoder consumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/common.h"
#include "entropy/entropy.h"
#include "motion/motion.h"

namespace zrv::frames {

constexpr int kBorder = 48;
constexpr int kHistoryLength = 24;
constexpr double KeyFrameTrialFactor = 1.1;

enum class Family { Rgb, Yuy2, Yv12 };

// Result of the full-search pass per macroblock.
struct MacroblockResult {
  int32_t mvX, mvY, mode;
};

// Settings copied into the frame coder when its buffers are allocated.
struct CoderSettings {
  int32_t FullSearch = 0;
  int32_t SMSAD = 0;
  int32_t PPFrame = 1;
  int32_t Pframes = 1;
  int32_t KeyFramesInterval = 0;
  int32_t ModelNumber = 2;
};

// How a decoded frame came out.
enum class DecodeStatus {
  Ok,
  Damaged,       // the frame's bytes do not form a valid frame
  NoReference,   // a delta frame without a decoded key frame before it
  NewerVersion,  // a key frame naming a model number above 2
};

// Picture rows for the RGB family: coded row r is made of `rowsPerCodedRow`
// consecutive bitmap rows (2 for the interlaced methods), each `stride`
// bytes apart, B G R in the first three of `bytesPerPixel` (3 or 4) bytes.
// Decoding a 4-byte picture writes 0 into the fourth byte.
struct RgbPicture {
  uint8_t* data;
  ptrdiff_t stride;
  int rowsPerCodedRow;
  int bytesPerPixel;
};

// Everything the frame coders of one session work on: the planes of the
// current picture and of the two references with their phase and padded
// planes, the motion estimators, the model sets, the section coder and the
// key/delta decision state. Buffers are allocated once per session; the
// frame path only swaps pointers.
class FrameCoder {
 public:
  FrameCoder();
  ~FrameCoder();
  FrameCoder(const FrameCoder&) = delete;
  FrameCoder& operator=(const FrameCoder&) = delete;

  // Allocates every working buffer for a W x H coded frame of `family`
  // (planeKind 'G' for RGB, 'Y' otherwise) and takes the settings. Releases
  // an earlier allocation first. Leaves the coder ready for a key frame.
  // All or nothing: when a buffer cannot be had, everything is freed again
  // (the model sets too) and the exception reaches the caller.
  void AllocateWorkingBuffers(int32_t W, int32_t H, Family family, const CoderSettings& s);
  // Frees every working buffer and the model sets, whatever state an earlier
  // allocation left; safe to call any number of times.
  void ReleaseWorkingBuffers();

  // Compress wrappers: code one picture into `out` (`capacity` bytes), return
  // its size and set isDelta. A size above `capacity` means the frame did not
  // fit: nothing was written past the buffer, and the next frame is a key
  // frame.
  int32_t CompressFrameRGB(const RgbPicture& in, uint8_t* out, size_t capacity, int* isDelta);
  int32_t CompressFrameYUY2(const uint8_t* in, uint8_t* out, size_t capacity, int* isDelta);
  int32_t CompressFrameYV12(const uint8_t* in, uint8_t* out, size_t capacity, int* isDelta);

  // Decompress wrappers: `size` is the chunk's byte count; the decoders
  // never read beyond it nor write beyond the picture.
  DecodeStatus DecompressFrameRGB(const uint8_t* frame, size_t size, const RgbPicture& out,
                                  int notKeyFrame);
  DecodeStatus DecompressFrameYUY2(const uint8_t* frame, size_t size, uint8_t* out,
                                   int notKeyFrame);
  DecodeStatus DecompressFrameYV12(const uint8_t* frame, size_t size, uint8_t* out,
                                   int notKeyFrame);

  // Key-frame coders (also used by the trial key frame).
  int32_t CompressIFrameRGB(const RgbPicture& in, uint8_t* out, size_t capacity = SIZE_MAX);
  int32_t CompressIFrameYUY2(const uint8_t* in, uint8_t* out, size_t capacity = SIZE_MAX);
  int32_t CompressIFrameYV12(const uint8_t* in, uint8_t* out, size_t capacity = SIZE_MAX);

  // The largest frame the coders may write for this geometry.
  size_t MaxFrameBytes() const;

  // ---- State (public for the session layer and for tests) ----
  motion::MotionEstimator motion[2];
  int32_t FullSearch = 0, SMSAD = 0, PPFrame = 0;
  int32_t Pframes = 1, KeyFramesInterval = 0;
  int32_t frameWidth = 0, frameHeight = 0;
  Family family = Family::Rgb;

  // Plane pointers into `owned` storage. Plane kinds k: 0 first plane
  // (R-G / U / V), 1 second (G), 2 third (B-G / V / U), 3 luma.
  uint8_t* curPlane[3] = {};
  uint8_t* refPlane[3] = {};
  uint8_t* residual[3] = {};
  uint8_t* curLuma = nullptr;
  uint8_t* refLuma = nullptr;
  // Unpadded phase planes, index 8*k + 4*ref + phase (k as above; luma k=3):
  // only phase 0 is kept (the phase planes live in the padded planes).
  // Entries with ref 0 alias refPlane[k] / refLuma.
  uint8_t* halfPlanes[32] = {};
  // Padded planes, index 8*k + 4*ref + phase with k = 0 luma, 1..3 planes 0..2.
  uint8_t* paddedRef[32] = {};
  uint8_t* paddedCurLuma = nullptr;
  uint8_t* blockTemp[9] = {};
  uint8_t* vectorBytes = nullptr;
  uint8_t* spareOutput = nullptr;
  size_t spareCapacity = 0;
  uint8_t* splitBitmap = nullptr;
  std::unique_ptr<MacroblockResult[]> blockRecords;

  int32_t forceKeyFrame = 1;
  int32_t buffersAllocated = 0;
  int32_t deltaCount = 0;
  int32_t lastFrameSize = 0;
  int32_t frameSizeHistory[kHistoryLength] = {};
  // Decoder: a key frame was decoded intact since the last damage, so delta
  // frames have a reference to predict from.
  bool referenceValid = false;

  entropy::ModelSets models;
  entropy::SectionCoder sectionCoder;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  void AllocateAll(int32_t W, int32_t H, Family family, const CoderSettings& s);
};

// ---- The key/delta decision ------------------------------------------------------

// A frame coder handed to the decision: codes the picture into `out` and
// returns the size.
struct CoderCall {
  void* context;
  int32_t (*code)(void* context, uint8_t* out, size_t capacity);
};

// Codes one picture as a key frame (when one is due) or as a delta frame,
// followed by a trial key frame into spareOutput when FullSearch is on or the
// delta frame is larger than 1.1 x the largest of the last 25 frame sizes;
// the smaller one (the delta frame on a tie) is kept. Returns the size.
// A delta frame that does not fit `capacity` is always followed by a trial.
int32_t CompressWithDecision(FrameCoder& c, uint8_t* out, size_t capacity, int* isDelta,
                             CoderCall key, CoderCall delta);
bool KeyFrameDue(const FrameCoder& c);
bool TrialKeyFrameDue(const FrameCoder& c, int32_t deltaSize);

// ---- Spatial prediction (key frames) -------------------------------------------
// Predict1 copies row 0 and column 0; Predict2 predicts them from the left and
// upper neighbours. Elsewhere both use the median of L, T and L + T - TL
// (mod 256).
void Predict1(const uint8_t* plane, uint8_t* residual, int width, int height);
void Predict2(const uint8_t* plane, uint8_t* residual, int width, int height);
void Upredict1(const uint8_t* residual, uint8_t* plane, int width, int height);
void Upredict2(const uint8_t* residual, uint8_t* plane, int width, int height);

// ---- Phase and padded planes (delta frames) --------------------------------------
void BuildPhasePlanes(const uint8_t* plane, int width, int height, bool isSigned, uint8_t* xHalf,
                      uint8_t* yHalf, uint8_t* diagonal);
void BuildPaddedPlane(const uint8_t* plane, int width, int height, uint8_t* padded);
// The plane and its three phase planes, each padded: padded[phase] gets what
// BuildPaddedPlane would make of phase plane `phase` (0 the plane itself).
void BuildPaddedPhasePlanes(const uint8_t* plane, int width, int height, bool isSigned,
                            uint8_t* const padded[4]);

}  // namespace zrv::frames
