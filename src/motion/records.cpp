// The estimator's geometry and record arrays, which the decoder keeps too
// (it reads the motion field into them); the searches are in estimator.cpp.
#include <algorithm>

#include "motion/motion.h"

namespace zrv::motion {

void ResetMacroblockMotion(MacroblockMotion& m) {
  m = MacroblockMotion{};
}

MotionEstimator::~MotionEstimator() = default;

void MotionEstimator::Setup(int32_t w, int32_t h, bool searches) {
  width = std::max(w, 0);
  height = std::max(h, 0);
  stride = width + 2 * kBorder;
  paddedHeight = height + 2 * kBorder;
  macroblockColumns = (width + 15) / 16;
  macroblockRows = (height + 15) / 16;
  macroblockCount = macroblockColumns * macroblockRows;
  originOffset = kBorder * stride + kBorder;
  // Value-initialised records are in the reset state.
  if (searches)
    prevMotion = std::make_unique<MacroblockMotion[]>(static_cast<size_t>(macroblockCount));
  else
    prevMotion.reset();
  curMotion = std::make_unique<MacroblockMotion[]>(static_cast<size_t>(macroblockCount));
  rowProgress_ = std::make_unique<threads::Progress[]>(static_cast<size_t>(macroblockRows));
  kernels_ = &ActiveKernels();
}

void MotionEstimator::Release() {
  prevMotion.reset();
  curMotion.reset();
  rowProgress_.reset();
}

}  // namespace zrv::motion
