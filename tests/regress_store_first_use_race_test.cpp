// Found by stress_threads_test under AddressSanitizer: instances that load the
// settings at the same moment on first use (no key yet) race with the save
// that creates the key. The save creates the key file empty and then writes
// the values one by one, so a loader that comes in between finds the key but
// not its values: it shows "trying to read from registry: No such file or
// directory" and takes the load defaults, whose SMSAD (1) differs from the
// built-in one (0) the creating instance stored, and so codes other delta
// frames. The first save must appear all at once.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "settings/settings.h"
#include "support/host.h"

namespace zrv::test {
namespace {

namespace pf = zrv::platform;

std::mutex g_mutex;
std::vector<std::string> g_boxes;

pf::Answer Capture(const std::string& text, const std::string& caption, pf::Buttons, pf::Icon,
                   void*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_boxes.push_back(caption + ": " + text);
  return pf::Answer::Ok;
}

TEST(RegressStoreFirstUse, ConcurrentLoadsSeeTheWholeStore) {
  pf::SetMessageBoxHook(&Capture, nullptr);
  const int threads = 8;
  int attempt = 0;
  std::vector<settings::CodecSettings> loaded(threads);
  for (; attempt < 200 && g_boxes.empty(); ++attempt) {
    IsolatedConfig config;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&loaded, t] {
        loaded[size_t(t)] = settings::DefaultSettings();
        settings::LoadSettings(loaded[size_t(t)]);
      });
    for (std::thread& t : pool) t.join();
    for (const settings::CodecSettings& s : loaded)
      if (s.SMSAD != 0) g_boxes.push_back("a loader took SMSAD " + std::to_string(s.SMSAD));
  }
  pf::SetMessageBoxHook(nullptr, nullptr);
  EXPECT_TRUE(g_boxes.empty()) << "attempt " << attempt << ": " << g_boxes.front();
}

}  // namespace
}  // namespace zrv::test
