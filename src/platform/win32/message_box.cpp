// Message boxes through MessageBoxA, with no owner window.
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace zrv::platform {
namespace {

SRWLOCK g_hookLock = SRWLOCK_INIT;
MessageBoxHook g_hook = nullptr;
void* g_hookContext = nullptr;

UINT StyleOf(Buttons buttons, Icon icon) {
  UINT style = buttons == Buttons::OkCancel ? MB_OKCANCEL : MB_OK;
  if (icon == Icon::Warning) style |= MB_ICONWARNING;
  if (icon == Icon::Information) style |= MB_ICONINFORMATION;
  return style;
}

}  // namespace

Answer ShowMessageBox(const std::string& text, const std::string& caption, Buttons buttons,
                      Icon icon) {
  // The pair is copied under the lock and the hook is called after its release, so a hook may
  // itself call SetMessageBoxHook without a deadlock. A call already past this point still uses
  // the old pair, so the old context must outlive it.
  AcquireSRWLockShared(&g_hookLock);
  MessageBoxHook hook = g_hook;
  void* context = g_hookContext;
  ReleaseSRWLockShared(&g_hookLock);
  if (hook) return hook(text, caption, buttons, icon, context);

  const int result = MessageBoxA(nullptr, text.c_str(), caption.c_str(), StyleOf(buttons, icon));
  // MessageBoxA returns 0 when it fails, which counts as Cancel like every result but IDOK.
  return result == IDOK ? Answer::Ok : Answer::Cancel;
}

void SetMessageBoxHook(MessageBoxHook hook, void* context) {
  AcquireSRWLockExclusive(&g_hookLock);
  g_hook = hook;
  g_hookContext = hook ? context : nullptr;
  ReleaseSRWLockExclusive(&g_hookLock);
}

}  // namespace zrv::platform
