// Frame codecs: the bytes of one compressed frame, the choice between key
// and delta frames, and the key- and delta-frame coders of the three
// families (RGB, YUY2, YV12).
//
// A key frame is one model-number byte and three back-to-back plane
// streams; a delta frame is the split-flag section, the motion-field
// section and three residual streams. No lengths are stored: each stream is
// exactly as long as its decoder consumes. A frame may end with a frame
// record (see below), which decoders that do not look for one never read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/common.h"
#include "entropy/entropy.h"
#include "motion/motion.h"
#include "threads/threads.h"

namespace zrv::frames {

// The padded planes are the motion search's.
using motion::kBorder;
constexpr int kHistoryLength = 24;
constexpr double KeyFrameTrialFactor = 1.1;

enum class Family { Rgb, Yuy2, Yv12 };

// Result of the full-search pass per macroblock.
struct MacroblockResult {
  int32_t mvX, mvY, mode;
};

// How a decoded frame came out.
enum class DecodeStatus {
  Ok,
  Damaged,       // the frame's bytes do not form a valid frame
  NoReference,   // a delta frame without a decoded key frame before it
  NewerVersion,  // a key frame naming a model number above 2
};

// ---- The frame record ------------------------------------------------------------
//
// An optional record after the last stream of a frame: the length of each
// stream, the frame's kind and number, a CRC-32C of the frame's bytes before
// the record and a CRC-32C of the record itself. Its last 8 bytes are its
// length (uint32, little-endian, those 8 bytes included) and "ZRVR", so that
// it is found from the end of the chunk. Every field is little-endian:
//
//   0        1   version (1)
//   1        1   kind: 0 key frame, 1 delta frame
//   2        1   n, the number of lengths: 3 (key) or 5 (delta)
//   3        1   0
//   4        4   the frame's number in the stream (0 for the first)
//   8        4n  the streams' lengths in bytes, in stream order (key: planes
//                1, 2, 3, after the model byte; delta: split flags, motion
//                field, the three residual streams)
//   8+4n     4   CRC-32C of the chunk's bytes before the record
//   12+4n    4   CRC-32C of the record's bytes 0 .. 12+4n
//   16+4n    4   the record's length L = 24 + 4n
//   20+4n    4   'Z' 'R' 'V' 'R'
//
// The lengths add up to the bytes before the record (with the key frame's
// model byte). The CRC-32C is the Castagnoli polynomial (reflected
// 0x82F63B78), starting from all ones and inverted at the end.
enum class FrameKind : uint8_t { Key = 0, Delta = 1 };
constexpr uint8_t kRecordVersion = 1;
constexpr size_t kKeyRecordBytes = 36;
constexpr size_t kDeltaRecordBytes = 44;
constexpr size_t kMaxRecordBytes = kDeltaRecordBytes;

struct FrameRecord {
  FrameKind kind = FrameKind::Key;
  uint32_t number = 0;
  int count = 0;  // lengths used: 3 or 5
  uint32_t lengths[5] = {};
  uint32_t frameCrc = 0;
  size_t recordBytes = 0;  // L
  size_t frameBytes = 0;   // the chunk's bytes before the record
};

// How a chunk's record came out: none (no record, or one that fails its own
// check or whose lengths do not add up), intact, or intact over a frame
// whose bytes fail its CRC.
enum class RecordCheck { None, Valid, FrameDamaged };

// CRC-32C of n bytes, continuing from `crc` (the result of the bytes before;
// 0 to start).
uint32_t Crc32c(const uint8_t* data, size_t n, uint32_t crc = 0);
// Looks for a record at the end of the chunk and checks it; `frame` false
// leaves the frame's CRC unchecked (Valid then says only that the record is
// intact). Fills `record` unless None.
RecordCheck ReadFrameRecord(const uint8_t* chunk, size_t size, FrameRecord* record,
                            bool frame = true);
// Writes the record of the `frameBytes` bytes at `chunk` behind them (room
// for recordBytes(kind) more) and returns its length.
size_t WriteFrameRecord(uint8_t* chunk, size_t frameBytes, FrameKind kind, uint32_t number,
                        const uint32_t* lengths);
inline size_t RecordBytesOf(FrameKind kind) {
  return kind == FrameKind::Key ? kKeyRecordBytes : kDeltaRecordBytes;
}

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

// Plane kinds: 0 the first plane (R-G / U / V), 1 the second (G), 2 the third
// (B-G / V / U), 3 the luma (the plane the motion search works on: coded in
// the YUV families, derived from R, G and B in the RGB family, where kind 1
// is coded instead). The kinds a family works on have buffers at their
// planes' sizes; kind 1 has none in the YUV families.
constexpr int kPlaneKinds = 4;
constexpr int kLumaKind = 3;

// The planes of one picture by kind, each at its kind's size, rows back to
// back.
struct PicturePlanes {
  uint8_t* plane[kPlaneKinds] = {};
};

// An earlier picture that delta frames predict from: its planes, and for
// each kind the four phase planes of the plane (0 the plane itself, 1 half a
// sample to the right, 2 half down, 3 both), each with a kBorder-sample
// border (row pitch w + 2 * kBorder).
struct ReferencePicture {
  uint8_t* plane[kPlaneKinds] = {};
  uint8_t* padded[kPlaneKinds][4] = {};
};

// What the frame coders of a session are told: the session makes it from the
// stored settings record when it begins. A decoder reads none of it (each key
// frame names its model kind); the defaults are the record's.
struct CoderSettings {
  bool deltaFrames = true;       // delta frames between key frames (off: key frames only)
  int32_t keyFrameInterval = 0;  // a key frame at the latest every this many (0: none forced)
  bool fullSearch = false;       // exhaustive search, and a trial key frame after each delta
  bool smsad = false;            // the searches add the residual's roughness to the SAD
  bool secondReference = true;   // delta frames may predict from the picture before the last
  int32_t modelNumber = 2;       // the key frames' model number (1, or else 2)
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
  // (planeKind 'G' for RGB, 'Y' otherwise) and keeps the session's settings. Releases an earlier
  // allocation first. Leaves the coder ready for a key frame. All or nothing: when a buffer cannot
  // be had, everything is freed again (the model sets too) and the exception reaches the caller.
  // `decodeOnly`: buffers for decoding only. The decoder predicts from the
  // references' planes, so it needs none of their phase and padded planes,
  // nor the encoder's scratch and spare output.
  void AllocateWorkingBuffers(int32_t W, int32_t H, Family family, const CoderSettings& s,
                              bool decodeOnly = false);
  // Frees every working buffer and the model sets, whatever state an earlier
  // allocation left; safe to call any number of times.
  void ReleaseWorkingBuffers();

  // Compress wrappers: code one picture into `out` (`capacity` bytes), return
  // its size and set isDelta. A size above `capacity` means the frame did not
  // fit: nothing was written past the buffer, and the next frame is a key
  // frame. With `writeRecords` the last kMaxRecordBytes of `capacity` are
  // kept for the record: the streams, and every decision, are those of
  // coding without records into capacity - kMaxRecordBytes.
  int32_t CompressFrameRGB(const RgbPicture& in, uint8_t* out, size_t capacity, int* isDelta);
  int32_t CompressFrameYUY2(const uint8_t* in, uint8_t* out, size_t capacity, int* isDelta);
  int32_t CompressFrameYV12(const uint8_t* in, uint8_t* out, size_t capacity, int* isDelta);

  // Decompress wrappers: `size` is the chunk's byte count; the decoders
  // never read beyond it nor write beyond the picture. With `readRecords`,
  // an intact record of the kind `notKeyFrame` names lets the frame's
  // streams decode side by side; a record over a frame that fails its CRC
  // is ignored and the frame reported damaged.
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
  // The session's workers (null or empty: everything on the caller's
  // thread). Set before AllocateWorkingBuffers.
  threads::Pool* pool = nullptr;
  // The session's settings, as AllocateWorkingBuffers took them.
  CoderSettings settings;
  int32_t frameWidth = 0, frameHeight = 0;
  Family family = Family::Rgb;

  // ---- Shared: the planes, the references and the side information ----
  PicturePlanes current;          // the picture a delta frame codes or rebuilds
  ReferencePicture reference[2];  // the last picture and the one before it
  // Residual planes in coding order of the key frame's streams: the main
  // plane (G or luma) at 1, the first plane at 0, the third at 2.
  uint8_t* residual[3] = {};
  uint8_t* vectorBytes = nullptr;
  uint8_t* splitBitmap = nullptr;
  int32_t buffersAllocated = 0;

  // ---- The encoder's own state ----
  struct EncoderState {
    uint8_t* paddedCurrentLuma = nullptr;
    // Reference 0's padded luma (phase 0) is the padded current luma of the
    // delta frame that made it reference 0, handed over at the rotation, and
    // is not built again.
    bool referenceLumaPadded = false;
    // With workers only: the trial key frame's residuals while it codes
    // beside the delta frame, and room for the streams that code beside the
    // first of a frame (three of a delta frame, one of a key frame).
    uint8_t* trialResidual[3] = {};
    uint8_t* streamScratch[4] = {};
    size_t scratchCapacity = 0;
    // With three threads or more: the main plane's encoder split into its
    // model and coding stages (null when not allocated). A trial key frame
    // that codes beside a delta frame does without: its coding stage would
    // hold a worker, mostly waiting, that the exhaustive search needs.
    entropy::StagedPlaneEncoder stagedMain;
    // A trial key frame coded beside the delta frame into spareOutput: its
    // size, or -1.
    int32_t trialKeySize = -1;
    bool trialBeside = false;
    // Whether the last delta frame went on to a trial key frame: the next
    // one then starts its trial beside it too (with full search every one
    // does).
    bool lastDeltaTried = false;
    uint8_t* spareOutput = nullptr;
    size_t spareCapacity = 0;
    std::unique_ptr<MacroblockResult[]> blockRecords;
    // Reference 0's search records merged with reference 1's, per
    // macroblock.
    std::unique_ptr<motion::MacroblockMotion[]> mergedMotion;

    // Mode "Smallest files" (set before AllocateWorkingBuffers): every delta
    // frame's split, references, phases and vectors are chosen by the
    // estimated coded bits of their residuals and side information, and
    // every delta frame is followed by a trial key frame. The searches are
    // the predictive ones, whatever FullSearch says.
    bool smallest = false;
    // Its cost model (learnt from the last delta frame) and that frame's
    // motion field.
    motion::BitCostModel bitCosts;
    std::unique_ptr<motion::MacroblockMotion[]> lastField;
    // The frequency models' prices of the residual planes' sets, made
    // before each delta frame's choices.
    entropy::FrequencyPrices frequencyPrices[3];

    // The key/delta decision.
    int32_t forceKeyFrame = 1;
    int32_t deltaCount = 0;
    int32_t lastFrameSize = 0;
    int32_t frameSizeHistory[kHistoryLength] = {};
    // Append a frame record to every frame, numbered from frameNumber on
    // (every picture coded takes a number, kept or lost).
    bool writeRecords = false;
    uint32_t frameNumber = 0;
    // The stream lengths of the last key frame and delta frame coded.
    uint32_t keyLengths[3] = {};
    uint32_t deltaLengths[5] = {};
  };
  EncoderState encoder;
  entropy::StagedPlaneEncoder* Staged() {
    return encoder.stagedMain.Allocated() ? &encoder.stagedMain : nullptr;
  }

  // ---- The decoder's own state ----
  struct DecoderState {
    // A key frame was decoded intact since the last damage, so delta frames
    // have a reference to predict from.
    bool referenceValid = false;
    // The bytes the last frame's streams took (more than its chunk when they
    // ran past the end), its record included when it had one.
    size_t decodedBytes = 0;
    // A frame found damaged still leaves in the picture what could be
    // rebuilt. Off (for callers that drop such pictures): decoding stops
    // building the picture and the planes once it knows the frame is
    // damaged, and leaves them as they are; frames that decode come out the
    // same either way.
    bool rebuildDamaged = true;
    // Look for records (off: decode as a decoder that knows none), and how
    // the last frame's record came out.
    bool readRecords = true;
    RecordCheck lastRecord = RecordCheck::None;
    // Without a record: each stream's bytes in the last frame as its decoder
    // took them (what a record of the frame would give).
    uint32_t decodedLengths[5] = {};
  };
  DecoderState decoder;

  entropy::ModelSets models;
  entropy::SectionCoder sectionCoder;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  void AllocateAll(int32_t W, int32_t H, Family family, const CoderSettings& s, bool decodeOnly);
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
// The same for the three phase planes only (padded[0] is left alone).
void BuildPaddedHalfPlanes(const uint8_t* plane, int width, int height, bool isSigned,
                           uint8_t* const padded[4]);
// A bw x bh block of padded[phase] at plane position (x, y) (which may lie
// outside the plane, in the border), computed from the plane itself: the
// bytes BuildPaddedPhasePlanes would put there, without building the padded
// planes. Rows go `dstStride` bytes apart.
void PhaseBlock(const uint8_t* plane, int width, int height, bool isSigned, int phase, int x, int y,
                int bw, int bh, uint8_t* dst, ptrdiff_t dstStride);

}  // namespace zrv::frames
