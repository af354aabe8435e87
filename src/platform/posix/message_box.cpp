#include <cstdio>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace zrv::platform {
namespace {

std::mutex g_hookMutex;
MessageBoxHook g_hook = nullptr;
void* g_hookContext = nullptr;

// Keeps a box on one line of the log, whatever its text holds.
void AppendOneLine(std::string& out, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += (s[i] == '\r' || s[i] == '\n') ? ' ' : s[i];
  }
}

}  // namespace

Answer ShowMessageBox(const std::string& text, const std::string& caption, Buttons buttons,
                      Icon icon) {
  MessageBoxHook hook;
  void* context;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_hook;
    context = g_hookContext;
  }
  if (hook) return hook(text, caption, buttons, icon, context);

  std::string line;
  AppendOneLine(line, caption);
  line += ": ";
  AppendOneLine(line, text);
  line += '\n';
  // One write, so boxes from several threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return buttons == Buttons::OkCancel ? Answer::Cancel : Answer::Ok;
}

void SetMessageBoxHook(MessageBoxHook hook, void* context) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_hook = hook;
  g_hookContext = hook ? context : nullptr;
}

}  // namespace zrv::platform
