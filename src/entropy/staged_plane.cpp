// A plane encoder in two stages: the life of its ring. The frame coder's
// working buffers hold one whether they encode or decode (a decoder never
// allocates its ring), so this part is shared; the stages themselves are in
// staged_plane_encoder.cpp.

#include <algorithm>

#include "entropy/staged.h"

namespace zrv::entropy {

// Splits the encoding of a plane between a model stage, which writes decisions into a ring, and a
// coding stage, which turns them into the range-coded stream. Positions are running 64-bit counts;
// a power-of-two ring size lets CodeUpTo mask them into indices. Allocate comes first, then Start
// for each plane, then Model and Code, which may overlap; Length is final once both have returned.
StagedPlaneEncoder::State::State(int bits)
    : size(size_t{1} << std::clamp(bits, 14, 28)),
      ring(std::make_unique<uint16_t[]>(size + kSampleDecisions)),
      handoff(std::min(kMaxHandoff, size / 4)) {}

StagedPlaneEncoder::StagedPlaneEncoder() = default;
StagedPlaneEncoder::~StagedPlaneEncoder() = default;

void StagedPlaneEncoder::Allocate(int bits) {
  state_ = std::make_unique<State>(bits);
}

void StagedPlaneEncoder::Release() {
  state_.reset();
}

}  // namespace zrv::entropy
