#include "settings/settings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace zrv::settings {
namespace {

namespace pf = zrv::platform;

constexpr const char* kSubkey = "ZRV_lvc060";
constexpr const char* kCodec = "ZRV Lossless Video Codec";
constexpr const char* kOpenSoftwareCaption =
    "ZRV Lossless Video Codec trying to open HKEY_CURRENT_USER/Software";

// The system's text under `systemCaption` when it has one for `code`, else
// the fixed text under `fixedCaption`.
void Warn(long code, const char* systemCaption, const char* fixedCaption, const char* fixedText) {
  std::string text;
  if (pf::SystemErrorText(code, &text)) {
    pf::ShowMessageBox(text, systemCaption, pf::Buttons::Ok, pf::Icon::Warning);
  } else {
    pf::ShowMessageBox(fixedText, fixedCaption, pf::Buttons::Ok, pf::Icon::Warning);
  }
}

// Missing or unreadable values take `fallback`.
int32_t ReadInt(pf::StoreKey* key, const char* name, int32_t fallback) {
  uint32_t v;
  return pf::QueryDword(key, name, &v) == 0 ? static_cast<int32_t>(v) : fallback;
}

// The handles mean nothing once the keys are closed; hosts see them zeroed.
void ForgetHandles(CodecSettings& s) {
  s.subkeyHandle = 0;
  s.parentKeyHandle = 0;
}

}  // namespace

const char* ParseDenThld(std::string_view text, int32_t* value) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != text.npos)
    return kThresholdRefusal;
  int32_t v = 0;
  for (char c : text) v = v * 10 + (c - '0');
  if (v < 1) return kThresholdRefusal;
  *value = v;
  return nullptr;
}

const char* ParseDenParam(std::string_view text, double* value) {
  // strtod alone would also take signs, spaces, hexadecimal, exponents,
  // "inf" and "nan", and its point follows the locale.
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == text.npos ? std::string_view() : text.substr(dot + 1);
  if (text.empty() || text == "." || whole.find_first_not_of("0123456789") != whole.npos ||
      fraction.find_first_not_of("0123456789") != fraction.npos)
    return kIntensityRefusal;
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) return kIntensityRangeRefusal;
  if (r.ec != std::errc() || !(v > 0)) return kIntensityRefusal;
  if (v * 10000 < 1 || v * 10000 >= 4294967296.0) return kIntensityRangeRefusal;
  *value = v;
  return nullptr;
}

uint32_t DenParamToDword(double denParam) {
  double scaled = denParam * 10000;
  // Out of range (and NaN) gives the processor's "integer indefinite", whose
  // low half is 0, rather than undefined behaviour.
  if (!(std::fabs(scaled) < 9.2e18)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(scaled)));
}

double DenParamFromDword(uint32_t value) {
  return static_cast<double>(value) * 0.0001;
}

void LoadSettings(CodecSettings& s) {
  pf::StoreKey* software = nullptr;
  pf::StoreKey* key = nullptr;
  long rc = pf::OpenKey(nullptr, "Software", false, &software, nullptr);
  if (rc != 0) {
    Warn(rc, kOpenSoftwareCaption, kOpenSoftwareCaption, "Can't open HKEY_CURRENT_USER/Software.");
  } else {
    rc = pf::OpenKey(software, kSubkey, false, &key, nullptr);
  }
  s.registryStatus = static_cast<int32_t>(rc);
  if (rc != 0) {
    pf::CloseKey(key);
    pf::CloseKey(software);
    ForgetHandles(s);
    SaveSettings(s);  // first use: the key is made from what the record holds
    return;
  }

  for (const StoreValue& v : kStoreValues) {
    if (!v.field && !v.scaled) continue;
    uint32_t stored;
    const long readRc = pf::QueryDword(key, v.name, &stored);
    if (readRc != 0) {
      if (v.warns)
        Warn(readRc, "ZRV Lossless Video Codec trying to read from registry", kCodec,
             "Can't read from registry.");
      stored = static_cast<uint32_t>(v.onLoad);
    }
    if (v.field) s.*v.field = static_cast<int32_t>(stored);
    if (v.scaled) s.*v.scaled = DenParamFromDword(stored);
  }
  s.denoiseEnabled = s.Method > 12 ? 1 : 0;

  pf::CloseKey(key);
  pf::CloseKey(software);
  ForgetHandles(s);
}

void SaveSettings(CodecSettings& s) {
  pf::StoreKey* software = nullptr;
  pf::StoreKey* key = nullptr;
  uint32_t disposition = 0;
  long rc = pf::OpenKey(nullptr, "Software", true, &software, &disposition);
  if (rc != 0) {
    Warn(rc, kOpenSoftwareCaption, kOpenSoftwareCaption, "Can't open HKEY_CURRENT_USER/Software");
  } else {
    rc = pf::OpenKey(software, kSubkey, true, &key, &disposition);
  }
  if (rc == 0) s.createDisposition = static_cast<int32_t>(disposition);
  if (rc != 0) {
    pf::ShowMessageBox("Can't open registry key for writing.", kCodec, pf::Buttons::Ok,
                       pf::Icon::Warning);
    pf::CloseKey(key);
    pf::CloseKey(software);
    ForgetHandles(s);
    return;
  }

  for (const StoreValue& v : kStoreValues) {
    if (!v.saved || (!v.field && !v.scaled)) continue;
    const uint32_t value =
        v.field ? static_cast<uint32_t>(s.*v.field) : DenParamToDword(s.*v.scaled);
    const long rc = pf::SetDword(key, v.name, value);
    if (rc != 0 && v.warns)
      Warn(rc, "ZRV Lossless Video Codec trying to write to registry", kCodec,
           "Can't write to registry.");
  }

  pf::CloseKey(key);
  pf::CloseKey(software);
  ForgetHandles(s);
}

const StoreValue& Row(const char* name) {
  for (const StoreValue& v : kStoreValues)
    if (std::strcmp(v.name, name) == 0) return v;
  std::abort();  // a name no row has is a fault of the caller's code
}

int32_t LoadBeside(const char* name) {
  const StoreValue& v = Row(name);
  pf::StoreKey* software = nullptr;
  pf::StoreKey* key = nullptr;
  int32_t value = v.onLoad;
  if (pf::OpenKey(nullptr, "Software", false, &software, nullptr) == 0 &&
      pf::OpenKey(software, kSubkey, false, &key, nullptr) == 0)
    value = ReadInt(key, v.name, v.onLoad);
  pf::CloseKey(key);
  pf::CloseKey(software);
  return value;
}

void SaveBeside(const char* name, int32_t value) {
  const StoreValue& v = Row(name);
  pf::StoreKey* software = nullptr;
  pf::StoreKey* key = nullptr;
  long rc = pf::OpenKey(nullptr, "Software", true, &software, nullptr);
  if (rc == 0) rc = pf::OpenKey(software, kSubkey, true, &key, nullptr);
  if (rc == 0) rc = pf::SetDword(key, v.name, static_cast<uint32_t>(value));
  if (rc != 0)
    Warn(rc, "ZRV Lossless Video Codec trying to write to registry", kCodec,
         "Can't write to registry.");
  pf::CloseKey(key);
  pf::CloseKey(software);
}

int32_t LoadThreads() {
  return LoadBeside("Threads");
}
void SaveThreads(int32_t threads) {
  SaveBeside("Threads", threads);
}
bool LoadFrameRecord() {
  return LoadBeside("FrameRecord") != 0;
}
void SaveFrameRecord(bool on) {
  SaveBeside("FrameRecord", on ? 1 : 0);
}
bool LoadSmallest() {
  return LoadBeside("Smallest") != 0;
}
void SaveSmallest(bool on) {
  SaveBeside("Smallest", on ? 1 : 0);
}

void ApplyPreset(CodecSettings& s) {
  switch (s.Method) {
    case 11:
    case 12:
      s.denoiseEnabled = 0;
      break;
    case 13:
      s.denoiseEnabled = 1;
      if (s.CompPreset != 4) {
        s.DenParam = 4.0;
        s.DenThld = 30;
      }
      break;
    case 14:
      s.denoiseEnabled = 1;
      if (s.CompPreset != 4) {
        s.DenParam = 20.0;
        s.DenThld = 50;
      }
      break;
    default:
      break;
  }

  struct Mode {
    int32_t modelNumber, fullSearch, smsad, ppFrame;
  };
  static constexpr Mode kModes[] = {{1, 1, 1, 1}, {2, 1, 1, 1}, {2, 0, 1, 1}, {2, 0, 0, 1}};
  if (s.CompPreset >= 0 && s.CompPreset < 4) {  // 4 is manual tuning
    const Mode& m = kModes[s.CompPreset];
    s.ModelNumber = m.modelNumber;
    s.FullSearch = m.fullSearch;
    s.SMSAD = m.smsad;
    s.PPFrame = m.ppFrame;
  }
}

bool SettingsEqual(const CodecSettings& a, const CodecSettings& b) {
  return a.ModelNumber == b.ModelNumber && a.FullSearch == b.FullSearch && a.SMSAD == b.SMSAD &&
         a.PPFrame == b.PPFrame && a.DenThld == b.DenThld && a.DenParam == b.DenParam;
}

}  // namespace zrv::settings
