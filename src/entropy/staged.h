// The ring between the two stages of a StagedPlaneEncoder and the model
// stage's side of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "entropy/entropy.h"
#include "entropy/range_coder.h"
#include "threads/threads.h"

namespace zrv::entropy {

// Where the model stage writes its decisions: one entry each, the state's
// value with the outcome in bit 8. Before a sample with at < stop there is
// room for the 16 decisions a sample takes at most; otherwise the loop hands
// the writer to Sync first.
struct DecisionWriter {
  uint16_t* at;
  uint16_t* stop;

  ZRV_ENTROPY_INLINE void encodeBit(uint32_t p, uint32_t outcome) {
    *at++ = static_cast<uint16_t>(p | outcome << 8);
  }
  ZRV_ENTROPY_INLINE void encodeBitValue(uint32_t p, uint32_t outcome) { encodeBit(p, outcome); }
};

struct StagedPlaneEncoder::State {
  // Decisions one sample takes at most, and the most the model stage writes
  // between two handoffs (a quarter of a small ring): the fewer handoffs,
  // the fewer wakeups of a coding stage that has caught up.
  static constexpr size_t kSampleDecisions = 16;
  static constexpr size_t kMaxHandoff = 32768;

  explicit State(int bits);

  DecisionWriter StartWriter();
  // Hands what was written over and returns a writer with room again:
  // waits for the coding stage, or codes itself while that has not started.
  DecisionWriter Sync(DecisionWriter w);
  // After the last sample.
  void EndWriter(DecisionWriter w);
  // The coding stage.
  void Code();

  uint64_t PositionOf(const uint16_t* at) const { return lap + uint64_t(at - ring.get()); }
  // Moves the decisions written past the end of the ring to its start.
  DecisionWriter Wrap(DecisionWriter w);
  // Codes the decisions [coded, to), held by whoever has the coder, and
  // publishes the new count.
  void CodeUpTo(uint64_t to);
  bool TryTakeCoder() { return !coderBusy.exchange(true, std::memory_order_acquire); }

  // size entries and kSampleDecisions beyond, for the sample that passes the
  // end.
  const size_t size;
  std::unique_ptr<uint16_t[]> ring;
  const size_t handoff;

  // The plane.
  ModelSets* sets = nullptr;
  int index = 0;
  const uint8_t* plane = nullptr;
  uint8_t* out = nullptr;
  int n = 0, w = 0;
  size_t capacity = 0;
  const RowGate* gate = nullptr;
  bool split = false;

  // The model stage's own: where ring[0] lies in the plane's decisions.
  uint64_t lap = 0;
  int handoffCount = 0;
  // Decisions handed over; `modelled` once the last one was.
  std::atomic<uint64_t> written{0};
  std::atomic<bool> modelled{false};
  threads::Progress handoffs;

  // Whoever codes holds `coderBusy`; the model stage takes it only while the
  // coding stage has not `started`, and gives it up at once when it has.
  std::atomic<bool> coderBusy{false};
  std::atomic<bool> started{false};
  // Guarded by the coder.
  RangeEncoder rc;
  uint64_t coded = 0;
  int codingCount = 0;
  // `coded` for the model stage, published with `codings`.
  std::atomic<uint64_t> codedShared{0};
  threads::Progress codings;

  size_t length = 0;
};

// The model stage of a binary-model plane: EncodePlane's walk over the
// samples, writing each decision to the stage's ring.
void ModelPlane(RangeCoderV& set, const uint8_t* plane, int n, int w, const RowGate* gate,
                StagedPlaneEncoder::State& stage);

}  // namespace zrv::entropy
