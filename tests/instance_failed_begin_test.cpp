// A session begin that runs out of memory frees everything it took: under an
// address-space limit that lets the begin get part of its buffers, it returns
// ICERR_MEMORY and the heap is back where it was, and a later begin within
// the limit works. Each case runs in a child process, since the limit is the
// process's own.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <ostream>
#include <string>

#include "instance/instance.h"
#include "platform/platform.h"
#include "support/host.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZRV_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRV_UNDER_ASAN 1
#endif
#endif
#ifndef ZRV_UNDER_ASAN
#define ZRV_UNDER_ASAN 0
#endif

namespace zrv::test {
namespace {

struct BeginCase {
  const char* name;
  bool compress;
  Raw raw;     // compression: the input; decompression: the output
  int method;  // the stream's method
  int quality;
  int width = 640, height = 480;
  int model = 2;
};

// Every set of session buffers: the coder alone (RGB), the coder with the
// conversion buffers of either direction, and the RGB32 scratch and the
// denoiser's pictures of a denoised YV12 session. In the small pictures the
// model sets of either kind are most of what a begin takes.
const BeginCase kCases[] = {
    {"compress_rgb", true, Raw::Rgb24, 6, 11},
    {"compress_rgb24_to_yuy2", true, Raw::Rgb24, 5, 12},
    {"compress_rgb32_to_yv12_denoised", true, Raw::Rgb32, 12, 13},
    {"compress_small_frequency_models", true, Raw::Yv12, 12, 12, 96, 64, 1},
    {"compress_small_binary_models", true, Raw::Yv12, 12, 12, 96, 64, 2},
    {"decompress_yuy2_to_rgb24", false, Raw::Rgb24, 8, 12},
    {"decompress_yv12", false, Raw::Yv12, 13, 12},
    {"decompress_yv12_to_rgb24", false, Raw::Rgb24, 12, 12},
    {"decompress_small", false, Raw::Yv12, 12, 12, 96, 64},
};

void PrintTo(const BeginCase& c, std::ostream* os) {
  *os << c.name;
}

size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

size_t AddressSpace() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * size_t(sysconf(_SC_PAGESIZE));
}

// A limit counts the stack too, and an exception's first unwinding resolves
// symbols on a deep stack: both happen once before any limit is set, so that
// only the codec's allocations meet it.
[[gnu::noinline]] void GrowStack() {
  volatile char pages[512 * 1024];
  for (size_t i = 0; i < sizeof pages; i += 4096) pages[i] = 0;
}

void WarmUp() {
  // A fixed mmap threshold: glibc raises its own after a large block is
  // freed, and the begin would then be served from heap the warm-up session
  // left mapped, which no budget limits.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  GrowStack();
  try {
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
}

// The boxes that name the failed begin, which the instance shows.
int g_beginBoxes = 0;
const char* g_beginText = "";

// Child side: returns an empty string when every check held, else what
// failed.
std::string RunBegins(const BeginCase& c) {
  const int w = c.width, h = c.height;
  g_beginText = c.compress ? "CompressBegin" : "CodecInst::DecompressBegin";
  // The failures' message boxes are expected; keep them off the log.
  platform::SetMessageBoxHook(
      [](const std::string& text, const std::string& caption, platform::Buttons, platform::Icon,
         void*) {
        if (text == g_beginText && caption == "ZRVlvc exception") ++g_beginBoxes;
        return platform::Answer::Ok;
      },
      nullptr);
  CodecInst inst;
  settings::CodecSettings s;
  s.Method = c.quality;
  s.ModelNumber = c.model;
  s.Interlaced = c.method == 8 || c.method == 9 || c.method == 13;
  // One thread: the stacks a pool keeps mapped would blur the budget.
  inst.FixSettings(&s, 1);
  auto begin = [&](int width, int height) {
    const BITMAPINFOHEADER r = RawHeader(c.raw, width, height);
    const CompressedHeader z = ZrvdHeader(c.method, width, height);
    return c.compress ? inst.CompressBegin(&r, &z.bih) : inst.DecompressBegin(&z.bih, &r);
  };
  auto end = [&] { c.compress ? inst.CompressEnd() : inst.DecompressEnd(); };

  WarmUp();
  // One whole session first, so that what stays for the process (tables
  // built once) is in the baseline.
  if (begin(w, h) != ICERR_OK) return "the unlimited begin failed";
  end();
  const size_t base = HeapInUse();
  constexpr size_t kSlack = 64 * 1024;

  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  int failures = 0;
  bool succeeded = false;
  // Budgets from 64 KiB up, so that the begin runs out at many points of its
  // allocations, until it gets them all.
  for (size_t budget = size_t(64) << 10; budget < (size_t(1) << 31) && !succeeded;
       budget += budget / 4) {
    rlimit limited = saved;
    limited.rlim_cur = AddressSpace() + budget;
    if (setrlimit(RLIMIT_AS, &limited) != 0) return "setrlimit failed";
    const int boxes = g_beginBoxes;
    const LRESULT r = begin(w, h);
    setrlimit(RLIMIT_AS, &saved);
    if (r == ICERR_OK) {
      succeeded = true;
      if (g_beginBoxes != boxes) return "a begin that worked showed a box naming it";
      end();
    } else {
      if (r != ICERR_MEMORY) return "a begin failed with another result than ICERR_MEMORY";
      if (g_beginBoxes != boxes + 1) return "a failed begin did not show one box naming it";
      ++failures;
      const size_t held = HeapInUse();
      if (held > base + kSlack) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "a begin that failed within %zu KiB still holds %zu KiB more than before",
                      budget >> 10, (held - base) >> 10);
        return text;
      }
      // The failed session is closed: ending it again changes nothing.
      end();
    }
  }
  if (failures == 0) return "no budget made the begin fail";
  if (!succeeded) return "no budget let the begin succeed";
  if (HeapInUse() > base + kSlack) return "the heap did not return to its base after the sweep";
  // A smaller session after the failures works and leaves nothing behind.
  if (begin(64, 48) != ICERR_OK) return "a small begin after the failures failed";
  end();
  if (HeapInUse() > base + kSlack) return "the small session left memory behind";
  return {};
}

class FailedBegin : public ::testing::TestWithParam<BeginCase> {};

TEST_P(FailedBegin, FreesEverythingItTook) {
  if (ZRV_UNDER_ASAN)
    GTEST_SKIP() << "an address-space limit does not mix with AddressSanitizer's shadow memory";
  IsolatedConfig config;
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipeFd[0]);
    const std::string result = RunBegins(GetParam());
    if (!result.empty() && write(pipeFd[1], result.data(), result.size()) < 0) _exit(3);
    _exit(result.empty() ? 0 : 1);
  }
  close(pipeFd[1]);
  std::string message;
  char buffer[256];
  for (ssize_t n; (n = read(pipeFd[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  close(pipeFd[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << message;
}

INSTANTIATE_TEST_SUITE_P(Sessions, FailedBegin, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zrv::test
