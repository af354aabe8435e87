// Entropy coding: the two model kinds (binary context models, model number 2;
// frequency models, model number 1) with their plane coders, the five model
// sets of an instance, and the byte coder of the delta-frame side sections.
//
// Every coded stream starts with a 0 byte, carries no length and is exactly as
// long as its decoder consumes. Decoders are bounded: they never read past the
// `avail` bytes they are given. Running out of input, meeting a symbol no
// model can have produced, or ending in a coder state no encoder leaves sets
// `damaged` (never cleared here); decoding goes on with defined values, except
// that a decoder stops once it has read more than kOverrunLimit
// (range_coder.h) bytes past its input, leaving the rest of its output as it
// was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zrv::entropy {

// ---- Binary context models (model number 2) ---------------------------------

struct QuantiserSpec {
  uint8_t bias;
  uint8_t count;  // 0..5
  uint8_t thresholds[5];
};

// What one neighbour contributes to the contexts of a sample, for each byte
// the neighbour can hold: its classes already multiplied into place and
// packed into fields, so that the sum over a sample's neighbours yields every
// context at once. No field sum reaches the next field.
struct NeighbourTerms {
  // Zero context in bits 0-11, sign context in bits 12-28.
  uint32_t zeroSign[256];
  // Per sign half: one context in bits 0-12, two context in bits 13-24,
  // length base in bits 25-35, mantissa base in bits 36-49.
  uint64_t bySign[2][256];
};

class RangeCoderV {
 public:
  static constexpr size_t kZeroStates = 4096;
  static constexpr size_t kSignStates = 131072;
  static constexpr size_t kOneStates = 8192;
  static constexpr size_t kTwoStates = 4096;
  static constexpr size_t kLengthStates = 1536;
  static constexpr size_t kMantissaStates = 12288;

  RangeCoderV() = default;
  RangeCoderV(const RangeCoderV&) = delete;
  RangeCoderV& operator=(const RangeCoderV&) = delete;

  // Builds the set for plane-kind letter 'G', 'R' or 'U' (any other letter
  // means 'G'); nothing when already initialised. Ends with renew().
  // A build that cannot have its memory reports "RangeCoderV::init"
  // (ZRVlvc exception) and leaves the set unbuilt.
  void init(char letter);
  // Every probability state back to its start value; on a set that is not
  // built, reports "RangeCoderV::renew called no init" and changes nothing.
  void renew();
  void free();

  enum Position { kW, kWW, kNE, kN, kNW, kNN, kPositions };

  // One block holds the neighbour terms and then every state array, so that
  // the plane coders reach all of them from one base address at fixed
  // offsets.
  static constexpr size_t kTermsOffset = 0;
  static constexpr size_t kZeroOffset = kPositions * sizeof(NeighbourTerms);
  static constexpr size_t kSignOffset = kZeroOffset + kZeroStates;
  static constexpr size_t kOneOffset = kSignOffset + kSignStates;
  static constexpr size_t kTwoOffset = kOneOffset + kOneStates;
  static constexpr size_t kLengthOffset = kTwoOffset + kTwoStates;
  static constexpr size_t kMantissaOffset = kLengthOffset + kLengthStates;
  // A copy of the adaptation table nextState (two rows of 256).
  static constexpr size_t kNextOffset = kMantissaOffset + kMantissaStates;
  static constexpr size_t kBlockBytes = kNextOffset + 2 * 256;

  int32_t initialised = 0;
  std::unique_ptr<uint8_t[]> block;       // kBlockBytes; null while the set is not built
  const QuantiserSpec* params = nullptr;  // 16 specs
  // classTable[s][k][v + 128] for a neighbour value v in -128..127.
  uint8_t classTable[2][16][256] = {};

  // The parts of the block (null while the set is not built): the state
  // arrays, and the terms of the neighbours W, WW, NE, N, NW and NN, in this
  // order, as the plane coders read them, built from classTable by init.
  uint8_t* zeroProb() const { return at(kZeroOffset); }          // 4096
  uint8_t* signProb() const { return at(kSignOffset); }          // 131072
  uint8_t* oneProb() const { return at(kOneOffset); }            // 8192
  uint8_t* twoProb() const { return at(kTwoOffset); }            // 4096
  uint8_t* lengthProb() const { return at(kLengthOffset); }      // 1536
  uint8_t* mantissaProb() const { return at(kMantissaOffset); }  // 12288
  NeighbourTerms* terms() const { return reinterpret_cast<NeighbourTerms*>(at(kTermsOffset)); }

 private:
  uint8_t* at(size_t offset) const { return block ? block.get() + offset : nullptr; }
};

// The process-wide adaptation tables (constant once built).
extern uint8_t nextAfterFirst[256];
extern uint8_t nextAfterSecond[256];
extern uint8_t magnitudeBits[129];
// nextState[0] is nextAfterFirst, nextState[1] nextAfterSecond.
extern uint8_t nextState[2][256];
// Fills the tables above (once per process; later calls do nothing).
void BuildTransitionTables();

extern const QuantiserSpec ParamSetG[16];
extern const QuantiserSpec ParamSetR[16];
extern const QuantiserSpec ParamSetU[16];

// The plane coders (of both kinds) code samples 0..n-1 of a plane w samples
// wide; n <= 0 gives the five-byte empty stream. In planes narrower than 2
// the neighbour that is not behind the sample counts as 0 (the frame coders
// refuse such sizes). A set that is not initialised codes no samples: the
// encoder writes the empty stream, the decoder marks the stream damaged.
//
// A plane that is still being written while it is coded: before coding row
// r the encoders call wait(context, rows) with rows > r and go on once rows
// [0, rows) are final. Null: the plane is complete.
struct RowGate {
  void (*wait)(void* context, int rows);
  void* context;
};
// Rows the encoders ask for at a time.
constexpr int kGateRows = 8;

// Runs code(from, to) over samples [0, count) of a plane `width` wide, a band
// of kGateRows rows at a time once the gate has released it (all at once
// without a gate).
template <class Code>
void CodeBehindGate(const RowGate* gate, int64_t count, int64_t width, Code&& code) {
  if (!gate) {
    code(int64_t{0}, count);
    return;
  }
  for (int64_t row = 0; row * width < count; row += kGateRows) {
    gate->wait(gate->context, static_cast<int>(row + kGateRows));
    const int64_t end = (row + kGateRows) * width;
    code(row * width, end < count ? end : count);
  }
}

// Returns the number of bytes written (5 + renormalisation shifts).
// Encoders write at most `capacity` bytes and return the full stream length,
// which exceeds `capacity` when the stream did not fit.
size_t EncodePlane(RangeCoderV& set, const uint8_t* plane, uint8_t* out, int n, int w,
                   size_t capacity = SIZE_MAX, const RowGate* gate = nullptr);
// Returns the number of bytes the stream occupies (equal to the encoder's
// result for an intact stream; may exceed `avail` when the input ran out).
size_t DecodePlane(RangeCoderV& set, const uint8_t* in, size_t avail, uint8_t* plane, int n, int w,
                   bool& damaged);

// The estimated size, in sixteenths of a bit, of coding the w x h residual
// samples at `block` (rows `stride` apart) with the binary models of `set`
// in their present states, left unchanged: each decision priced by its
// state's share for its outcome. The neighbours are read from the same
// array, so the caller gives 2 rows above the block, 2 columns left of it
// and 1 right of it (the samples the neighbours would hold there). 0 for a
// set that is not built. With a `limit`, pricing may stop at the end of any
// row once the price has reached it, and returns a price of at least
// `limit`: whoever only asks whether the block costs less loses nothing.
uint32_t EstimateBlockBits(const RangeCoderV& set, const uint8_t* block, ptrdiff_t stride, int w,
                           int h, uint32_t limit = UINT32_MAX);

// Bounds on stream lengths for n samples or bytes, whatever the content: a
// binary decision shifts out at most 2 bytes and a sample takes at most 16
// decisions; a frequency step shifts out at most 3 bytes, a sample takes at
// most 5 steps and a section byte 1.
constexpr size_t MaxPlaneBytes(size_t n) {
  return 5 + 32 * n;
}
constexpr size_t MaxPlaneFreqBytes(size_t n) {
  return 5 + 15 * n;
}
constexpr size_t MaxSectionBytes(size_t n) {
  return 5 + 3 * n;
}

// ---- Frequency models (model number 1) --------------------------------------

struct CountPair {
  uint32_t first;
  uint32_t total;
};

struct FreqParams {
  int32_t sizeA, sizeB, sizeC;
  uint8_t thresholds[16][7];
};

extern const FreqParams FreqParamG;
extern const FreqParams FreqParamR;
extern const FreqParams FreqParamU;

class FrequencyModelSet {
 public:
  static constexpr int kVectorRoom = 20;
  static constexpr int kTailRoom = 128;

  FrequencyModelSet() = default;
  FrequencyModelSet(const FrequencyModelSet&) = delete;
  FrequencyModelSet& operator=(const FrequencyModelSet&) = delete;

  // As for RangeCoderV; faults raised by init reach the caller (InitRC
  // reports them). renew on a set that is not built does nothing.
  void init(char letter);
  void renew();
  void free();

  int32_t initialised = 0;
  std::unique_ptr<CountPair[]> signPairs;    // 2048
  std::unique_ptr<CountPair[]> level2Pairs;  // 1024
  std::unique_ptr<CountPair[]> level1Pairs;  // 4096
  std::unique_ptr<CountPair[]> level3Pairs;  // 1024
  int32_t sizeA = 0, sizeB = 0, sizeC = 0;
  const FreqParams* params = nullptr;
  // Count vectors: `counts` has room for kVectorRoom entries per vector, and
  // `totals` one total per vector.
  std::unique_ptr<uint32_t[]> level1Counts, level2Counts, level3Counts;  // 4096, 4096, 4 vectors
  std::unique_ptr<uint32_t[]> level1Totals, level2Totals, level3Totals;
  std::unique_ptr<uint32_t[]> tailCounts;  // kTailRoom
  uint32_t tailTotal = 0;
  int32_t tailSize = 0;
  uint32_t classTables[16][256] = {};
};

// Starting count i of the tail vector: 1237 exp(-i e(i)), truncated.
uint32_t TailStartCount(int i);

size_t EncodePlaneFreq(FrequencyModelSet& set, const uint8_t* plane, uint8_t* out, int n, int w,
                       size_t capacity = SIZE_MAX, const RowGate* gate = nullptr);
size_t DecodePlaneFreq(FrequencyModelSet& set, const uint8_t* in, size_t avail, uint8_t* plane,
                       int n, int w, bool& damaged);

// The prices of every step of a set of frequency models as its counts
// stand, in 256ths of a bit, for EstimateBlockBitsFreq: made again from the
// set whenever its counts have moved (once a frame), then read by any
// number of threads.
class FrequencyPrices {
 public:
  // Room for the tables, taken at session begin (entries no set's sizes
  // reach stay 0); throws std::bad_alloc.
  void Allocate() {
    if (Allocated()) return;
    symbols_ = std::make_unique<uint16_t[]>(kSymbols);
    pairs_ = std::make_unique<uint16_t[]>(2 * kPairs);
  }
  bool Allocated() const { return pairs_ != nullptr; }
  // From the counts of `set` (nothing for a set that is not built, or
  // before Allocate).
  void Prepare(const FrequencyModelSet& set);

  // The pairs' prices of their first outcome and then their second, in
  // the order sign, escape 1, 2, 3; the symbols' prices vector by vector
  // (kVectorRoom a vector), levels 1, 2, 3, then the tail.
  static constexpr size_t kSignPairs = 2048, kLevel1Pairs = 4096, kLevel2Pairs = 1024,
                          kLevel3Pairs = 1024;
  static constexpr size_t kLevel1Vectors = 4096, kLevel2Vectors = 4096, kLevel3Vectors = 4;
  static constexpr size_t kPairs = kSignPairs + kLevel1Pairs + kLevel2Pairs + kLevel3Pairs;
  static constexpr size_t kSymbols =
      (kLevel1Vectors + kLevel2Vectors + kLevel3Vectors) * FrequencyModelSet::kVectorRoom +
      FrequencyModelSet::kTailRoom;
  const uint16_t* pairs() const { return pairs_.get(); }
  const uint16_t* symbols() const { return symbols_.get(); }

 private:
  std::unique_ptr<uint16_t[]> pairs_;    // 2 x kPairs
  std::unique_ptr<uint16_t[]> symbols_;  // kSymbols
};

// As EstimateBlockBits, with the frequency models of `set` priced by
// `prices` (prepared from the set's counts as they are): each step priced
// by its count's share of its total (0 without prices). The neighbours
// read are the row above and the columns left and right.
uint32_t EstimateBlockBitsFreq(const FrequencyModelSet& set, const FrequencyPrices& prices,
                               const uint8_t* block, ptrdiff_t stride, int w, int h,
                               uint32_t limit = UINT32_MAX);

// ---- The five model sets of an instance --------------------------------------

struct ModelSets {
  FrequencyModelSet models1[5];  // modelNumber 1
  RangeCoderV models2[5];        // any other modelNumber
  int32_t modelsReady = 0;       // the sets of the kind in use are built
  uint8_t modelNumber = 2;
  uint8_t planeKind = 'G';  // 'G' for the RGB family, 'Y' for the YUV families
};

// Builds the five sets of the kind `modelNumber` names (set 0 and 2 with 'G',
// sets 1, 3 and 4 with 'R' for the RGB family and 'U' otherwise). A kind that
// is already built is left alone, so a stream may switch kinds at a key frame:
// calling it at every key frame is cheap. `modelsReady` is 1 when all five
// sets of the kind are built.
void InitRC(ModelSets& m);
// Frees every set of both kinds that was built and clears `modelsReady`.
void FreeModels(ModelSets& m);
// Renews set `index` (0..4; others are ignored) of the kind in use.
void RenewSet(ModelSets& m, int index);
// Renews sets 2, 3 and 4 of the kind in use.
void RenewDeltaModels(ModelSets& m);
// The plane coders of the kind in use, on set `index`. An index outside 0..4
// codes nothing: 0 bytes, and the decoder marks the stream damaged.
size_t EncodePlaneWith(ModelSets& m, int index, const uint8_t* plane, uint8_t* out, int n, int w,
                       size_t capacity = SIZE_MAX, const RowGate* gate = nullptr);
size_t DecodePlaneWith(ModelSets& m, int index, const uint8_t* in, size_t avail, uint8_t* plane,
                       int n, int w, bool& damaged);

// ---- A plane encoder in two stages -------------------------------------------

// The encoder knows every sample before it codes it, so the walk of the
// binary models (contexts, state lookups, successor states) need not wait for
// the range coder: the model stage writes each decision (its probability and
// outcome) into a ring, and the coding stage, on another thread, feeds them
// to a range coder. The stream is byte for byte
// EncodePlaneWith's, capacity included. The coding stage only ever waits for
// the model stage; the model stage never waits for a coding stage that has
// not started: with the ring full and no coder at work it codes decisions
// itself. Frequency-model planes are not split: the model stage codes them
// whole.
class StagedPlaneEncoder {
 public:
  StagedPlaneEncoder();
  ~StagedPlaneEncoder();
  StagedPlaneEncoder(const StagedPlaneEncoder&) = delete;
  StagedPlaneEncoder& operator=(const StagedPlaneEncoder&) = delete;

  // The ring of 2^bits decisions (bits 14..28), taken at session begin;
  // throws std::bad_alloc.
  void Allocate(int bits = 20);
  void Release();
  bool Allocated() const { return state_ != nullptr; }

  // One plane, as EncodePlaneWith(m, index, ...) codes it. Model() and Code()
  // then run once each, on two threads or on one in this order, and Length()
  // is read once both have returned. Needs Allocated().
  void Start(ModelSets& m, int index, const uint8_t* plane, uint8_t* out, int n, int w,
             size_t capacity = SIZE_MAX, const RowGate* gate = nullptr);
  // The model stage allocates nothing and meets no fault of its input; a
  // throw from it (a fault of the code) ends the process, as it would in a
  // job, rather than leave a coding stage waiting.
  void Model() noexcept;
  void Code();
  size_t Length() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// ---- Section byte coder ------------------------------------------------------

// Order-0 byte model in two contexts (after a zero byte or at the start,
// after a non-zero byte); reset before every section on both sides.
class SectionCoder {
 public:
  void setup();
  void reset();
  size_t EncodeSection(const uint8_t* bytes, uint8_t* out, size_t length,
                       size_t capacity = SIZE_MAX);
  size_t DecodeSection(const uint8_t* in, size_t avail, uint8_t* bytes, size_t length,
                       bool& damaged);

  uint32_t count0[256] = {};
  uint32_t total0 = 256;
  uint32_t count1[256] = {};
  uint32_t total1 = 256;
};

}  // namespace zrv::entropy
