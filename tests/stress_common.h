// Helpers of the stress, soak and limit tests. They run reduced (seconds) by
// default and at full size with ZRV_STRESS=full (scripts/stress.sh).
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRV_STRESS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZRV_STRESS_ASAN 1
#endif
#if defined(ZRV_STRESS_ASAN)
// From the sanitizer runtime; not every compiler ships its header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zrv::stress {

inline bool Full() {
  const char* e = std::getenv("ZRV_STRESS");
  return e && std::strcmp(e, "full") == 0;
}

// `reduced` in CI, `full` under ZRV_STRESS=full.
template <typename T>
T Scale(T reduced, T full) {
  return Full() ? full : reduced;
}

inline constexpr bool kSanitized =
#if defined(ZRV_STRESS_ASAN)
    true;
#else
    false;
#endif

// Bytes the allocator holds for the program right now.
inline size_t HeapInUse() {
#if defined(ZRV_STRESS_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// Resident set size in bytes (0 when /proc is missing).
inline size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return size_t(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
  return 0;
}

// Bytes of memory the machine could still hand out.
inline size_t AvailableBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line))
    if (line.rfind("MemAvailable:", 0) == 0)
      return size_t(std::strtoull(line.c_str() + 13, nullptr, 10)) * 1024;
  return 0;
}

}  // namespace zrv::stress

// A figure for the report, on a line of its own that scripts/stress.sh
// collects: "[figure] text".
#define ZRV_FIGURE(...)                   \
  do {                                    \
    std::printf("[figure] " __VA_ARGS__); \
    std::printf("\n");                    \
    std::fflush(stdout);                  \
  } while (0)
