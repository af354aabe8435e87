// The seam to the operating system: message boxes, the per-user settings
// store, and opening addresses with the desktop's default handler. Everything
// above this folder is portable; a POSIX and a Win32 backend implement it.
#pragma once

#include <cstdint>
#include <string>

namespace zrv::platform {

// ---- Message boxes ---------------------------------------------------------

enum class Buttons { Ok, OkCancel };
enum class Icon { None, Warning, Information };
enum class Answer { Ok, Cancel };

// Shows a modal box with no owner window. On POSIX it writes one line
// "CAPTION: TEXT" to standard error (line breaks become spaces) and an
// OK/Cancel question answers Cancel, so nothing is opened unattended.
Answer ShowMessageBox(const std::string& text, const std::string& caption,
                      Buttons buttons = Buttons::Ok, Icon icon = Icon::None);

// A process-wide hook that receives every box instead of the default service
// (for hosts and tests). Null restores the default. Safe to call while other
// threads show boxes.
using MessageBoxHook = Answer (*)(const std::string& text, const std::string& caption,
                                  Buttons buttons, Icon icon, void* context);
void SetMessageBoxHook(MessageBoxHook hook, void* context);

// ---- Settings store --------------------------------------------------------
//
// A small registry: keys under the current user's "Software" key, each holding
// named 32-bit values. On POSIX the Software key is the folder
// ${XDG_CONFIG_HOME:-$HOME/.config}/zrv/ and each key below it one text file of
// "Name=value" lines (value in decimal), rewritten atomically on every change.
// Results are 0 on success, otherwise a system error code (errno values on
// POSIX) or kStoreDamagedValue.

class StoreKey;  // opaque, owned by the caller until CloseKey

// QueryDword's result for a value that is present but is not a 32-bit number.
// No system has a text for it (on Win32 it carries the application bit).
inline constexpr long kStoreDamagedValue = 0x20000001;

// Opens `name` below `parent` (null: the current user's Software key itself;
// then `name` is ignored). With `create` the key is created when missing and
// opened for writing; `disposition` (may be null) receives 1 when it was
// created, 2 when it existed. Opening Software for reading succeeds while its
// folder is merely missing; the keys below it then read as missing.
long OpenKey(StoreKey* parent, const char* name, bool create, StoreKey** key,
             uint32_t* disposition);
// Reads a value stored as exactly four bytes; any other size, a missing
// value or a damaged entry is an error.
long QueryDword(StoreKey* key, const char* name, uint32_t* value);
// Needs a key opened with `create`. Every other value of the key is kept.
long SetDword(StoreKey* key, const char* name, uint32_t value);
void CloseKey(StoreKey* key);  // null is ignored

// The system's text for a store error code; false when it has none.
bool SystemErrorText(long code, std::string* text);

// ---- Shell ------------------------------------------------------------------

// Opens a web or mail address with the desktop's default handler, shown
// normally. On POSIX `xdg-open` is started without a shell, and only when a
// display is present; otherwise (or when it cannot be started) the address is
// printed on standard error.
void OpenAddress(const std::string& address);

}  // namespace zrv::platform
