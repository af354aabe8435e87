// Motion estimation: the per-macroblock motion records, the block costs, the
// predictive and exhaustive searches, and the motion side information of a
// delta frame (split flags and motion field).
//
// Every plane handed in is a padded plane: a width x height plane copied with
// a 48-sample replicated border, stride width + 96, sample (x, y) at
// (48 + y) * stride + 48 + x.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/common.h"
#include "threads/threads.h"

namespace zrv::motion {

// The replicated border of a padded plane.
constexpr int kBorder = 48;
constexpr int32_t kCostMax = INT32_MAX;
constexpr int32_t kMacroblockSize = 16;
constexpr int32_t kBlockSize = 8;
// Largest search range the 48-sample border supports for a whole 16x16 block
// plus the half-sample step.
constexpr int32_t kMaxSearchRange = 32;
// Candidate vectors of one macroblock (split trial: four neighbours, the
// macroblock's own vector, two records of the previous search).
constexpr int kMaxCandidates = 7;
// Macroblocks still worse than this after the diamond get the full window
// (SMSAD cost only; a SAD never exceeds 65280).
constexpr int32_t kFallbackThreshold = 100000;
constexpr int32_t kSplitThreshold = 1500;

struct BlockMotion {
  int32_t mvX = 0;
  int32_t mvY = 0;
  int32_t mode = 1;
  int32_t cost = kCostMax;
};

// One 16x16 macroblock. mode is 4 * reference + phase (0 whole sample,
// 1 half right, 2 half down, 3 both).
struct MacroblockMotion {
  int32_t mvX = 0;
  int32_t mvY = 0;
  int32_t mode = 1;
  int32_t cost = kCostMax;
  uint8_t split = 0;
  BlockMotion blocks[4];  // top-left, top-right, bottom-left, bottom-right
};

void ResetMacroblockMotion(MacroblockMotion& m);

struct MotionVector {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const MotionVector&, const MotionVector&) = default;
};

// The vector a neighbouring macroblock offers as a candidate: that of the
// bottom-right block when split.
inline MotionVector RepresentativeVector(const MacroblockMotion& m) {
  return m.split ? MotionVector{m.blocks[3].mvX, m.blocks[3].mvY} : MotionVector{m.mvX, m.mvY};
}

// The split of a macroblock survives when its four block costs add up to no
// more than 0.8 x its own cost.
inline bool SplitSurvives(int32_t macroblockCost, int32_t blockCostSum) {
  return !(0.8 * static_cast<double>(macroblockCost) < static_cast<double>(blockCostSum));
}

enum class CostKind { Sad, Smsad };

// ---- Block costs (kernel tables with reference and SIMD forms) ---------------

int32_t Sad16x16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
int32_t Sad8x8(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
int32_t ResidualRoughness16x16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
int32_t ResidualRoughness8x8(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);

// SAD, or SAD + 2 x roughness for CostKind::Smsad.
int32_t Cost16x16(CostKind kind, const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
int32_t Cost8x8(CostKind kind, const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
// The same for blocks of different row pitches (a contiguous block against a
// padded plane).
int32_t Cost16x16(CostKind kind, const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref,
                  ptrdiff_t refStride);
int32_t Cost8x8(CostKind kind, const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref,
                ptrdiff_t refStride);

// The scalar references, always available (for the kernel checker).
namespace reference {
int32_t Sad16x16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
int32_t Sad8x8(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
int32_t ResidualRoughness16x16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
int32_t ResidualRoughness8x8(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
}  // namespace reference

// The cost kernel table; every entry takes the two blocks with their
// own row pitches. smsad* give SAD + 2 x roughness in one pass.
using BlockCostFunction = int32_t (*)(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref,
                                      ptrdiff_t refStride);
struct CostKernels {
  BlockCostFunction sad16;
  BlockCostFunction sad8;
  BlockCostFunction roughness16;
  BlockCostFunction roughness8;
  BlockCostFunction smsad16;
  BlockCostFunction smsad8;
};

// ---- Estimated coded bits ------------------------------------------------------

// What a motion-field entry costs the side sections, in sixteenths of a bit:
// its mode byte and its two vector components, each priced by how often the
// last delta frame's field held it (order-0, scaled to the bytes its section
// took); about four bits a byte before any field. The components are priced
// by their offset from the frame's dominant vector (`origin`), learnt as
// offsets from that of the field's frame: a pan that changes speed moves
// the whole field, and the bytes the section will see with it.
struct BitCostModel {
  uint16_t modeBits[256];
  uint16_t offsetBits[256];
  MotionVector origin;
  BitCostModel();
  // From a motion field (`entries` mode bytes, then two vector bytes each)
  // whose frame's dominant vector was `fieldOrigin`, and the bytes its
  // section took.
  void LearnField(const uint8_t* field, int32_t entries, uint64_t sectionBytes,
                  MotionVector fieldOrigin);
  int32_t EntryBits(int32_t mvX, int32_t mvY, int32_t mode) const {
    return modeBits[uint8_t(mode)] + offsetBits[uint8_t(mvX - origin.x)] +
           offsetBits[uint8_t(mvY - origin.y)];
  }
};

// The table for the instruction sets up to `upTo` that the processor runs.
CostKernels KernelsFor(Isa upTo);
// The table for every instruction set the processor runs, made once.
const CostKernels& ActiveKernels();

// ---- Search state per reference ----------------------------------------------

class MotionEstimator {
 public:
  MotionEstimator() = default;
  MotionEstimator(const MotionEstimator&) = delete;
  MotionEstimator& operator=(const MotionEstimator&) = delete;
  virtual ~MotionEstimator();

  // Sets the geometry for a width x height motion plane and creates both
  // record arrays with every record reset; without `searches` (a decoder's,
  // which reads and writes curMotion only) prevMotion stays empty.
  void Setup(int32_t width, int32_t height, bool searches = true);
  void Release();

  // Predictive searches over all macroblocks; afterwards curMotion holds this
  // frame's records and prevMotion a copy of them. `current` is the padded
  // motion plane of the frame being coded, ref0..ref3 the four padded phase
  // planes of the reference.
  //
  // With a pool the macroblock rows run as a wavefront: row r searches
  // macroblock c once row r - 1 has finished c + 1, which is all a search
  // reads of the current pass, so the records are the sequential ones.
  void EstimateMotionSmooth(const uint8_t* current, const uint8_t* ref0, const uint8_t* ref1,
                            const uint8_t* ref2, const uint8_t* ref3,
                            threads::Pool* pool = nullptr);
  void EstimateMotionSad(const uint8_t* current, const uint8_t* ref0, const uint8_t* ref1,
                         const uint8_t* ref2, const uint8_t* ref3, threads::Pool* pool = nullptr);

  // Before a search that other threads follow: no row of the pass is done.
  void StartPass();
  // Returns once rows [0, rows) of the current pass are searched (their
  // records final); for a search that runs on other threads.
  void WaitForRows(int32_t rows) const;

  std::unique_ptr<MacroblockMotion[]> prevMotion;
  std::unique_ptr<MacroblockMotion[]> curMotion;
  int32_t width = 0, height = 0;
  int32_t stride = 0, paddedHeight = 0;
  int32_t macroblockCount = 0, macroblockColumns = 0, macroblockRows = 0;
  int32_t searchRange = 32;
  int32_t originOffset = 0;
  const uint8_t* current = nullptr;
  const uint8_t* reference = nullptr;
  const uint8_t* refHalf[3] = {};
  // The 8x8 block RefineHalfSample8(w, kind) refines (the searches keep
  // their blocks to themselves).
  const uint8_t* blockCurrent = nullptr;
  const uint8_t* blockReference = nullptr;
  int32_t blockRowOffset = 0, blockColumnOffset = 0;

  // Working state of one search step (exposed for tests of the refinement).
  struct Working {
    int32_t mvX, mvY, mode, cost;
  };
  // Half-sample refinement of macroblock (column, row), or of the 8x8 block
  // the estimator's block fields address. The planes are those of the last
  // search call (or set by hand in tests).
  void RefineHalfSample16(Working& w, int32_t column, int32_t row, CostKind kind) const;
  void RefineHalfSample8(Working& w, CostKind kind) const;
  // An 8x8 block of a search: its offset in the padded planes and its
  // samples in the current plane.
  struct BlockAt {
    ptrdiff_t offset;
    const uint8_t* current;
  };
  void RefineHalfSample8(Working& w, const BlockAt& block, CostKind kind) const;

  // Candidate vectors of macroblock (column, row), in evaluation order, from
  // the records this search has already written (curMotion above and left)
  // and from the previous search (prevMotion two rows below). With `own` the
  // list of the split trial, which includes the macroblock's own vector.
  // Components are clamped to the search range. Returns the count.
  int32_t CollectCandidates(int32_t column, int32_t row, const MotionVector* own,
                            MotionVector out[kMaxCandidates]) const;

  // The range the searches actually use: searchRange kept within what the
  // border allows.
  int32_t EffectiveRange() const;

  // Mode "Smallest files": a vector every macroblock's search also tries,
  // after the zero vector, before its diamond (null: the searches of the
  // other Modes).
  const MotionVector* hint = nullptr;

 private:
  template <CostKind kind, bool fallback>
  void Estimate(const uint8_t* current, const uint8_t* ref0, const uint8_t* ref1,
                const uint8_t* ref2, const uint8_t* ref3, threads::Pool* pool);
  template <CostKind kind, bool fallback>
  void SearchMacroblock(int32_t column, int32_t row);
  template <CostKind kind>
  void SearchSplit(MacroblockMotion& m, int32_t column, int32_t row, int32_t range) const;

  // Macroblocks finished per row in the current pass (the wavefront).
  std::unique_ptr<threads::Progress[]> rowProgress_;

  const CostKernels* kernels_ = &ActiveKernels();
};

// ---- Exhaustive search of one macroblock -------------------------------------

struct SearchResult {
  int32_t mvX, mvY, mode, cost;
};

// `ref` are the four padded phase planes; `currentBlock` a contiguous 16x16
// array; (x0, y0) the block's top-left in padded coordinates. The window is
// vx in [max(-range, firstX - x0), min(range, stride - x0 - 15)) and likewise
// vertically, with firstX = firstY = 0 as the plain rule; a caller passes 1
// to keep the half-sample step inside the plane (with 0, half-sample
// positions that would start before the plane are left out). (x0, y0) must
// leave the 16x16 block at (0, 0) inside the plane; otherwise the result is
// (0, 0, mode 0, kCostMax) and nothing is read.
SearchResult SearchMacroblockExhaustive(const uint8_t* const ref[4], const uint8_t* currentBlock,
                                        int32_t x0, int32_t y0, int32_t range, int32_t stride,
                                        int32_t paddedHeight, CostKind kind, int32_t firstX = 0,
                                        int32_t firstY = 0);

// ---- Decisions by estimated coded bits (Mode "Smallest files") ------------------

// The planes a decision reads: the padded current luma and the four padded
// phase planes of each reference (ref[1] unused without `second`).
struct BitDecisionPlanes {
  const uint8_t* current;
  const uint8_t* ref[2][4];
  ptrdiff_t stride;
  int32_t originOffset;
  bool second;
};

// A finer price of a candidate, in sixteenths of a bit, for the few the
// bit-cost kernels rank best: the n x n block at padded offset `offset`
// predicted from reference `ref` displaced by (hx, hy) half samples. The
// price may stop short once it reaches `limit`, and is then at least
// `limit`: a candidate that costs that much has lost already. For n = 16 the
// price of each 8 x 8 quarter (in block order) is added to quarters[0..3]:
// they are the quarters' own prices when the whole stayed below `limit`.
struct ExactCost {
  void* context;
  int32_t (*cost)(void* context, int32_t n, ptrdiff_t offset, int32_t ref, int32_t hx, int32_t hy,
                  int32_t limit, int32_t* quarters);
};

// Chooses macroblock (column, row)'s prediction by estimated coded bits: the
// whole macroblock or its four blocks, and for each the reference, the
// phase and the vector. The candidates are those the searches found (both
// references' records of the macroblock, its blocks and its neighbours),
// the last frame's field there, the zero vector and `global` (the frame's
// dominant vectors against references 0 and 1, when known), each tried against both references and
// refined by whole- and half-sample steps; the search's cost ranks them and
// `exact` (or, without it, the search's cost) decides among the best, with
// the bits of their motion-field entries. Reads the searches' final records
// (and whatever `exact` reads). Vectors stay within
// +-kMaxSearchRange.
MacroblockMotion ChooseByBits(const BitDecisionPlanes& planes, const BitCostModel& model,
                              const MotionEstimator& search0, const MotionEstimator* search1,
                              const MacroblockMotion* lastField, int32_t column, int32_t row,
                              const ExactCost* exact = nullptr,
                              const MotionVector* global = nullptr);

// ---- Side information ---------------------------------------------------------

// Split flags of curMotion: ceil(macroblockCount / 8) bytes, LSB first.
int32_t WriteSplitFlags(const MotionEstimator& e, uint8_t* out);
// Returns the motion-field length that follows: 3 x (4 per split macroblock,
// 1 per whole one).
int32_t ReadSplitFlags(MotionEstimator& e, const uint8_t* in);
// Mode bytes of all macroblocks, then their vector bytes; returns the length.
int32_t WriteMotionField(const MotionEstimator& e, uint8_t* out);
void ReadMotionField(MotionEstimator& e, const uint8_t* in);

}  // namespace zrv::motion
