// The C API's settings: defaults, presets, and the store.
#include <cstring>

#include "api/api_internal.h"
#include "settings/settings.h"

namespace zrv::api {

using zrv::settings::CodecSettings;

// ---- Settings --------------------------------------------------------------

// Reads a caller's settings of any version: the fields its size covers, the
// defaults for the rest. A newer caller's fields must be zero (off).
zrv_error ReadSettings(const zrv_settings* in, zrv_settings* out) {
  // Defaults go in first, so whatever the copy below does not reach keeps them. This also means
  // that the input and output must be different objects.
  zrv_settings_default(out);
  if (!in) return ZRV_OK;
  // The smallest struct accepted reaches through the quality field; a size left at zero is refused
  // here.
  if (in->size < offsetof(zrv_settings, quality) + sizeof(int)) return ZRV_ERROR_INVALID_ARGUMENT;
  const size_t n = in->size < sizeof(zrv_settings) ? in->size : sizeof(zrv_settings);
  std::memcpy(out, in, n);
  // The copy brought in the caller's size, but the result is now a full struct of this library.
  out->size = sizeof(zrv_settings);
  const uint8_t* extra = reinterpret_cast<const uint8_t*>(in) + sizeof(zrv_settings);
  // Runs only for a caller whose struct is larger. If this library's were 80 bytes and the
  // caller's 88, bytes 80 to 87 would have to be zero, because a set field there asks for
  // something this library cannot honour.
  for (size_t i = sizeof(zrv_settings); i < in->size; ++i)
    if (extra[i - sizeof(zrv_settings)] != 0) return ZRV_ERROR_UNSUPPORTED_SETTING;
  return ZRV_OK;
}

// Gives a caller's settings back: only the fields its size covers, and its
// own size.
void WriteSettings(zrv_settings all, zrv_settings* out) {
  // The copy below starts with the size field, so the caller's own size is put in first. Bytes of
  // a larger struct beyond this library's are left alone.
  all.size = out->size;
  std::memcpy(out, &all, out->size < sizeof all ? out->size : sizeof all);
}

using zrv::settings::kStoreValues;
using zrv::settings::StoreValue;

namespace {

int ApiValue(const StoreValue& v, int32_t value) {
  // On/off values become 0 or 1, so 5 reads as 1; other kinds pass unchanged. It serves both
  // directions of the conversion.
  return v.kind == zrv::settings::Kind::kOnOff ? value != 0 : int(value);
}

}  // namespace

CodecSettings ToRecord(const zrv_settings& s) {
  // Record fields that no table row links to the API keep these defaults.
  CodecSettings r = zrv::settings::DefaultSettings();
  for (const StoreValue& v : kStoreValues) {
    // A row needs both members to be converted here. Rows with an API member but no record field
    // are kept beside the record, and the load, save and default functions handle them themselves.
    if (v.field && v.api) r.*v.field = ApiValue(v, s.*v.api);
    if (v.scaled && v.apiReal) r.*v.scaled = s.*v.apiReal;
  }
  // Mode "Smallest files" is stored as Mode Max beside the Smallest value.
  if (s.mode == kSmallestMode) r.CompPreset = zrv::settings::kSmallestRecordPreset;
  // Derived from the quality rather than read from the table: 12 gives 0, 13 gives 1.
  r.denoiseEnabled = s.quality > 12;
  return r;
}

// The record alone cannot express kSmallestMode, so callers that need it set the mode again after
// this call.
void FromRecord(const CodecSettings& r, zrv_settings* s) {
  for (const StoreValue& v : kStoreValues) {
    if (v.field && v.api) s->*v.api = ApiValue(v, r.*v.field);
    if (v.scaled && v.apiReal) s->*v.apiReal = r.*v.scaled;
  }
}

}  // namespace zrv::api

using namespace zrv::api;

extern "C" {

void zrv_settings_default(zrv_settings* s) {
  if (!s) return;
  *s = zrv_settings{};
  s->size = sizeof(zrv_settings);
  FromRecord(zrv::settings::DefaultSettings(), s);
  // The values beside the record as a fresh store loads them.
  for (const StoreValue& v : kStoreValues)
    if (!v.field && v.api) s->*v.api = ApiValue(v, v.onLoad);
}

zrv_error zrv_settings_apply_presets(zrv_settings* s) {
  zrv_settings all;
  if (!s) return ZRV_ERROR_INVALID_ARGUMENT;
  if (const zrv_error e = ReadSettings(s, &all)) return e;
  CodecSettings r = ToRecord(all);
  zrv::settings::ApplyPreset(r);
  // Noted before FromRecord writes the record's values over the struct.
  const bool smallest = all.mode == kSmallestMode;
  FromRecord(r, &all);
  if (smallest) all.mode = kSmallestMode;
  WriteSettings(all, s);
  return ZRV_OK;
}

int zrv_settings_same_tuning(const zrv_settings* a, const zrv_settings* b) {
  zrv_settings ra, rb;
  // Null counts as the defaults, while settings that cannot be read compare as different. Only
  // what reaches the record is compared.
  if (ReadSettings(a, &ra) != ZRV_OK || ReadSettings(b, &rb) != ZRV_OK) return 0;
  return zrv::settings::SettingsEqual(ToRecord(ra), ToRecord(rb)) ? 1 : 0;
}

zrv_error zrv_settings_load_stored(zrv_settings* s) {
  zrv_settings all;
  if (!s) return ZRV_ERROR_INVALID_ARGUMENT;
  // Reading the caller's struct first checks its size and keeps its values for fields the store
  // does not supply.
  if (const zrv_error e = ReadSettings(s, &all)) return e;
  try {
    CodecSettings r = zrv::settings::DefaultSettings();
    zrv::settings::LoadSettings(r);
    FromRecord(r, &all);
    // The preset alone would mean Mode Max; the separate Smallest value must be set as well.
    if (r.CompPreset == zrv::settings::kSmallestRecordPreset && zrv::settings::LoadSmallest())
      all.mode = kSmallestMode;
    for (const StoreValue& v : kStoreValues)
      if (!v.field && v.api) all.*v.api = ApiValue(v, zrv::settings::LoadBeside(v.name));
  } catch (...) {
    return ZRV_ERROR_OUT_OF_MEMORY;
  }
  WriteSettings(all, s);
  return ZRV_OK;
}

zrv_error zrv_settings_save_stored(const zrv_settings* s, int asConfigured) {
  zrv_settings all;
  if (!s) return ZRV_ERROR_INVALID_ARGUMENT;
  if (const zrv_error e = ReadSettings(s, &all)) return e;
  try {
    CodecSettings stored = zrv::settings::DefaultSettings();
    zrv::settings::LoadSettings(stored);
    CodecSettings r = ToRecord(all);
    // Console is carried over from the store, as is EnableRGBA unless asConfigured clears it, so
    // saving through the API does not replace them with the defaults.
    r.Console = stored.Console;
    r.EnableRGBA = asConfigured ? 0 : stored.EnableRGBA;
    zrv::settings::SaveSettings(r);
    for (const StoreValue& v : kStoreValues) {
      if (v.field || !v.api) continue;
      const int value = ApiValue(v, all.*v.api);
      // Written only when the value differs from what a load gives now. Both sides are normalised,
      // so a stored 5 and a new 1 count as equal for an on/off value.
      if (value != ApiValue(v, zrv::settings::LoadBeside(v.name)))
        zrv::settings::SaveBeside(v.name, value);
    }
    if ((all.mode == kSmallestMode) != zrv::settings::LoadSmallest())
      zrv::settings::SaveSmallest(all.mode == kSmallestMode);
  } catch (...) {
    return ZRV_ERROR_OUT_OF_MEMORY;
  }
  return ZRV_OK;
}

}  // extern "C"
