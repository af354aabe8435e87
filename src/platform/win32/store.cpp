// The settings store as the registry of the current user.
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace zrv::platform {

class StoreKey {
 public:
  HKEY handle = nullptr;
};

// A null parent opens the user's Software key and ignores name; otherwise name is a key below
// parent. With create the key gets write access only, so QueryDword on it is refused, just as
// SetDword is refused on a key opened without create.
long OpenKey(StoreKey* parent, const char* name, bool create, StoreKey** key,
             uint32_t* disposition) {
  if (!key) return ERROR_INVALID_PARAMETER;
  *key = nullptr;
  HKEY base = parent ? parent->handle : HKEY_CURRENT_USER;
  const char* path = parent ? name : "Software";
  HKEY handle = nullptr;
  LONG rc;
  DWORD how = 0;
  if (create) {
    char noClass[] = "";
    rc = RegCreateKeyExA(base, path, 0, noClass, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                         &handle, &how);
  } else {
    rc = RegOpenKeyExA(base, path, 0, KEY_READ, &handle);
    // RegOpenKeyExA reports no disposition, so the one for an existing key is filled in.
    how = REG_OPENED_EXISTING_KEY;
  }
  if (rc != ERROR_SUCCESS) return rc;
  *key = new StoreKey{handle};
  if (disposition) *disposition = how;
  return 0;
}

long QueryDword(StoreKey* key, const char* name, uint32_t* value) {
  if (!key || !value) return ERROR_INVALID_PARAMETER;
  DWORD type = 0;
  DWORD bytes = 0;
  DWORD size = sizeof bytes;
  LONG rc =
      RegQueryValueExA(key->handle, name, nullptr, &type, reinterpret_cast<BYTE*>(&bytes), &size);
  // A value longer than four bytes ends here with ERROR_MORE_DATA; the check below meets only
  // shorter values and four-byte values of another type.
  if (rc != ERROR_SUCCESS) return rc;
  // Four bytes of a string or of binary data are not a setting.
  if (size != sizeof bytes || type != REG_DWORD) return kStoreDamagedValue;
  *value = bytes;
  return 0;
}

long SetDword(StoreKey* key, const char* name, uint32_t value) {
  if (!key) return ERROR_INVALID_PARAMETER;
  const DWORD v = value;
  return RegSetValueExA(key->handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                        sizeof v);
}

void CloseKey(StoreKey* key) {
  if (!key) return;
  RegCloseKey(key->handle);
  delete key;
}

bool SystemErrorText(long code, std::string* text) {
  if (code == 0 || code == kStoreDamagedValue) return false;
  char* message = nullptr;
  // The call allocates the buffer itself, so it must go back through LocalFree once copied.
  // Inserts are ignored because no arguments are passed for placeholders such as %1.
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&message), 0, nullptr);
  if (n == 0 || !message) return false;
  std::string result(message, n);
  LocalFree(message);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  if (result.empty()) return false;
  if (text) *text = std::move(result);
  return true;
}

}  // namespace zrv::platform
