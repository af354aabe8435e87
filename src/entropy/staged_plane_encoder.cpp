// A plane encoder in two stages: the model stage's side of the ring and the
// coding stage.

#include <algorithm>
#include <cstring>
#include <thread>

#include "entropy/staged.h"

namespace zrv::entropy {

// One plane's range coding is shared by two threads: the model stage puts decisions into a ring
// and Sync publishes how many, while Code turns them into bytes and publishes its own count, which
// frees their room. Both counts run from the plane's start without wrapping; only ring indices
// wrap. Start resets everything, so neither stage may be running then.
DecisionWriter StagedPlaneEncoder::State::StartWriter() {
  return Sync({ring.get(), ring.get()});
}

DecisionWriter StagedPlaneEncoder::State::Wrap(DecisionWriter w) {
  uint16_t* const end = ring.get() + size;
  if (w.at >= end) {
    // At most kSampleDecisions entries, since a sample starts below `stop`, which is never past
    // the ring's end. With size 16384 and 16390 entries written, 6 move to the start and lap grows
    // by 16384, so PositionOf gives the same value as before.
    const size_t over = size_t(w.at - end);
    std::memcpy(ring.get(), end, over * sizeof(uint16_t));
    w.at = ring.get() + over;
    lap += size;
  }
  return w;
}

DecisionWriter StagedPlaneEncoder::State::Sync(DecisionWriter w) {
  w = Wrap(w);
  const uint64_t position = PositionOf(w.at);
  written.store(position, std::memory_order_release);
  handoffs.Publish(++handoffCount);
  // Room for a handoff's worth of decisions and the sample that ends it.
  for (;;) {
    // Read before codedShared: a count published after the check then makes the wait below return
    // at once.
    const int seen = codings.Get();
    const uint64_t free = codedShared.load(std::memory_order_acquire) + size - position;
    if (free >= handoff + kSampleDecisions) break;
    if (!started.load(std::memory_order_acquire) && TryTakeCoder()) {
      // No coding stage at work yet: code what waits, a handoff at a time,
      // until it starts.
      while (coded < position && !started.load(std::memory_order_acquire))
        CodeUpTo(std::min<uint64_t>(position, coded + handoff));
      // Release, so that the next taker's acquire sees rc and coded as left here.
      coderBusy.store(false, std::memory_order_release);
      continue;
    }
    codings.WaitFor(seen + 1);
  }
  // A sample starting just below this limit still fits its 16 decisions without overwriting
  // uncoded ones.
  const uint64_t limit = codedShared.load(std::memory_order_relaxed) + size - kSampleDecisions;
  const uint64_t stop = std::min({limit, position + handoff, lap + size});
  w.stop = ring.get() + (stop - lap);
  return w;
}

void StagedPlaneEncoder::State::EndWriter(DecisionWriter w) {
  w = Wrap(w);
  // Stored before `modelled`, so whoever sees that flag also sees the final count.
  written.store(PositionOf(w.at), std::memory_order_release);
  modelled.store(true, std::memory_order_release);
  handoffs.Publish(++handoffCount);
}

void StagedPlaneEncoder::State::CodeUpTo(uint64_t to) {
  RangeEncoder coder = rc;
  const uint16_t* const base = ring.get();
  const size_t mask = size - 1;
  while (coded < to) {
    const size_t at = size_t(coded & mask);
    // Stops at the ring's end: size 16384, coded 16380 and to 16390 give spans of 4 and 6.
    const size_t span = size_t(std::min<uint64_t>(to - coded, size - at));
    for (const uint16_t *e = base + at, *end = e + span; e < end; ++e) {
      // The outcome's share, worked out beside the coder's chain.
      const uint32_t p = *e & 0xFFu, outcome = *e >> 8;
      // Picks p for outcome 0 and 256 - p for outcome 1 without a branch: 200 becomes 56.
      coder.encodeShare(p ^ ((p ^ (256 - p)) & (0u - outcome)), outcome);
    }
    coded += span;
  }
  rc = coder;
  // From here the model stage may overwrite these entries.
  codedShared.store(coded, std::memory_order_release);
  codings.Publish(++codingCount);
}

void StagedPlaneEncoder::State::Code() {
  // Set before taking the coder, as this flag ends the model stage's own coding loop.
  started.store(true, std::memory_order_release);
  // The model stage gives the coder up within a handoff.
  while (!TryTakeCoder()) std::this_thread::yield();
  for (;;) {
    const int seen = handoffs.Get();
    const uint64_t available = written.load(std::memory_order_acquire);
    if (available > coded) {
      CodeUpTo(std::min<uint64_t>(available, coded + handoff));
      continue;
    }
    if (modelled.load(std::memory_order_acquire)) {
      // The last decisions may have arrived after `available` was read; without this second look
      // they would be lost.
      if (written.load(std::memory_order_acquire) > coded) continue;
      break;
    }
    handoffs.WaitFor(seen + 1);
  }
  length = rc.flush();
}

void StagedPlaneEncoder::Start(ModelSets& m, int index, const uint8_t* plane, uint8_t* out, int n,
                               int w, size_t capacity, const RowGate* gate) {
  State& s = *state_;
  s.sets = &m;
  s.index = index;
  s.plane = plane;
  s.out = out;
  s.n = n;
  s.w = w;
  s.capacity = capacity;
  s.gate = gate;
  // Only a plane the binary models code sample by sample is split.
  s.split = m.modelNumber != 1 && index >= 0 && index < 5 && m.models2[index].initialised && n > 0;
  s.lap = 0;
  s.handoffCount = 0;
  s.written.store(0, std::memory_order_relaxed);
  s.modelled.store(false, std::memory_order_relaxed);
  s.handoffs.Reset();
  s.coderBusy.store(false, std::memory_order_relaxed);
  s.started.store(false, std::memory_order_relaxed);
  s.rc.start(out, capacity);
  s.coded = 0;
  s.codingCount = 0;
  s.codedShared.store(0, std::memory_order_relaxed);
  s.codings.Reset();
  s.length = 0;
}

void StagedPlaneEncoder::Model() noexcept {
  State& s = *state_;
  // An unsplit plane is coded whole here, and Code returns at once.
  if (!s.split) {
    s.length = EncodePlaneWith(*s.sets, s.index, s.plane, s.out, s.n, s.w, s.capacity, s.gate);
    return;
  }
  ModelPlane(s.sets->models2[s.index], s.plane, s.n, s.w, s.gate, s);
}

void StagedPlaneEncoder::Code() {
  if (state_->split) state_->Code();
}

// Read it only after both stages have finished: the field is not atomic.
size_t StagedPlaneEncoder::Length() const {
  return state_->length;
}

}  // namespace zrv::entropy
