/*
 * Keeps two pieces of process-wide state: the installed fault reporter, held in an atomic, and the
 * table of instruction sets this processor runs. ReportFault hands its text to the reporter and
 * swallows whatever it throws. CpuRuns and BestIsa read the table, which is filled on first use
 * and constant afterwards.
 */
#include "common/common.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace zrv {
namespace {
std::atomic<FaultReporter> g_reporter{nullptr};

// Indexed by Isa.
struct CpuSupport {
  // The initialiser names only the first element and the rest become false, so the reference entry
  // holds even when detection is skipped.
  bool runs[std::size(kIsas)] = {true};
};

CpuSupport DetectCpu() {
  CpuSupport c;
  const char* off = std::getenv("ZRV_NO_SIMD");
  if (off && *off && std::strcmp(off, "0") != 0) return c;
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
  __builtin_cpu_init();
  c.runs[size_t(Isa::Sse2)] = __builtin_cpu_supports("sse2");
  c.runs[size_t(Isa::Avx2)] = __builtin_cpu_supports("avx2");
#endif
  return c;
}

const CpuSupport& Support() {
  static const CpuSupport support = DetectCpu();
  return support;
}
}  // namespace

void SetFaultReporter(FaultReporter reporter) {
  g_reporter.store(reporter);
}

void ReportFault(const char* text, const char* caption) noexcept {
  // Loaded once, so a concurrent SetFaultReporter(nullptr) cannot fall between the test and the
  // call.
  FaultReporter r = g_reporter.load();
  if (!r) return;
  try {
    r(text, caption);
  } catch (...) {
    // The fault was handled where it was met; only its box is lost.
  }
}

const char* IsaName(Isa isa) {
  constexpr const char* kNames[] = {"reference", "sse2", "avx2"};
  static_assert(std::size(kNames) == std::size(kIsas));
  return size_t(isa) < std::size(kNames) ? kNames[size_t(isa)] : "?";
}

bool CpuRuns(Isa isa) {
  return size_t(isa) < std::size(kIsas) && Support().runs[size_t(isa)];
}

Isa BestIsa() {
  Isa best = Isa::Reference;
  for (Isa isa : kIsas) {
    if (CpuRuns(isa)) best = isa;
  }
  return best;
}

}  // namespace zrv
