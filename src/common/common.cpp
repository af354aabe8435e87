#include "common/common.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace zrv {
namespace {
std::atomic<FaultReporter> g_reporter{nullptr};

CpuFeatures DetectCpu() {
  CpuFeatures f;
  const char* off = std::getenv("ZRV_NO_SIMD");
  if (off && *off && std::strcmp(off, "0") != 0) return f;
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
  __builtin_cpu_init();
  f.sse2 = __builtin_cpu_supports("sse2");
  f.ssse3 = __builtin_cpu_supports("ssse3");
  f.sse41 = __builtin_cpu_supports("sse4.1");
  f.avx2 = __builtin_cpu_supports("avx2");
#endif
  return f;
}
}  // namespace

void SetFaultReporter(FaultReporter reporter) {
  g_reporter.store(reporter);
}

void ReportFault(const char* text, const char* caption) {
  if (FaultReporter r = g_reporter.load()) r(text, caption);
}

const CpuFeatures& Cpu() {
  static const CpuFeatures features = DetectCpu();
  return features;
}

}  // namespace zrv
