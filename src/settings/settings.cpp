#include "settings/settings.h"

#include <charconv>
#include <cmath>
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

void WriteInt(pf::StoreKey* key, const char* name, int32_t value) {
  pf::SetDword(key, name, static_cast<uint32_t>(value));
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

  uint32_t method;
  long methodRc = pf::QueryDword(key, "Method", &method);
  if (methodRc == 0) {
    s.Method = static_cast<int32_t>(method);
  } else {
    Warn(methodRc, "ZRV Lossless Video Codec trying to read from registry", kCodec,
         "Can't read from registry.");
    s.Method = 12;
  }
  s.denoiseEnabled = s.Method > 12 ? 1 : 0;

  s.AlwaysRGB = ReadInt(key, "AlwaysRGB", 0);
  s.EnableRGBA = ReadInt(key, "EnableRGBA", 0);
  s.Console = ReadInt(key, "Console", 0);
  s.Interlaced = ReadInt(key, "Interlaced", 0);
  s.DenThld = ReadInt(key, "DenThld", 30);
  uint32_t denParam;
  s.DenParam = pf::QueryDword(key, "DenParam", &denParam) == 0 ? DenParamFromDword(denParam) : 4.0;
  s.FullSearch = ReadInt(key, "FullSearch", 0);
  s.SMSAD = ReadInt(key, "SMSAD", 1);
  s.PPFrame = ReadInt(key, "PPFrame", 1);
  s.Pframes = ReadInt(key, "Pframes", 1);
  s.KeyFramesInterval = ReadInt(key, "KeyFramesInterval", 0);
  s.ModelNumber = ReadInt(key, "ModelNumber", 2);
  s.CompPreset = ReadInt(key, "CompPreset", 2);

  pf::CloseKey(key);
  pf::CloseKey(software);
  ForgetHandles(s);
}

void SaveSettings(CodecSettings& s) {
  uint32_t denParam = DenParamToDword(s.DenParam);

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

  long methodRc = pf::SetDword(key, "Method", static_cast<uint32_t>(s.Method));
  if (methodRc != 0) {
    Warn(methodRc, "ZRV Lossless Video Codec trying to write to registry", kCodec,
         "Can't write to registry.");
  }
  WriteInt(key, "AlwaysRGB", s.AlwaysRGB);
  WriteInt(key, "EnableRGBA", s.EnableRGBA);
  WriteInt(key, "Interlaced", s.Interlaced);
  WriteInt(key, "DenThld", s.DenThld);
  pf::SetDword(key, "DenParam", denParam);
  WriteInt(key, "FullSearch", s.FullSearch);
  WriteInt(key, "SMSAD", s.SMSAD);
  WriteInt(key, "PPFrame", s.PPFrame);
  WriteInt(key, "Pframes", s.Pframes);
  WriteInt(key, "KeyFramesInterval", s.KeyFramesInterval);
  WriteInt(key, "ModelNumber", s.ModelNumber);
  WriteInt(key, "CompPreset", s.CompPreset);

  pf::CloseKey(key);
  pf::CloseKey(software);
  ForgetHandles(s);
}

int32_t LoadThreads() {
  pf::StoreKey* software = nullptr;
  pf::StoreKey* key = nullptr;
  int32_t threads = 0;
  if (pf::OpenKey(nullptr, "Software", false, &software, nullptr) == 0 &&
      pf::OpenKey(software, kSubkey, false, &key, nullptr) == 0)
    threads = ReadInt(key, "Threads", 0);
  pf::CloseKey(key);
  pf::CloseKey(software);
  return threads;
}

void SaveThreads(int32_t threads) {
  pf::StoreKey* software = nullptr;
  pf::StoreKey* key = nullptr;
  long rc = pf::OpenKey(nullptr, "Software", true, &software, nullptr);
  if (rc == 0) rc = pf::OpenKey(software, kSubkey, true, &key, nullptr);
  if (rc == 0) rc = pf::SetDword(key, "Threads", static_cast<uint32_t>(threads));
  if (rc != 0)
    Warn(rc, "ZRV Lossless Video Codec trying to write to registry", kCodec,
         "Can't write to registry.");
  pf::CloseKey(key);
  pf::CloseKey(software);
}

bool LoadFrameRecord() {
  pf::StoreKey* software = nullptr;
  pf::StoreKey* key = nullptr;
  int32_t on = 0;
  if (pf::OpenKey(nullptr, "Software", false, &software, nullptr) == 0 &&
      pf::OpenKey(software, kSubkey, false, &key, nullptr) == 0)
    on = ReadInt(key, "FrameRecord", 0);
  pf::CloseKey(key);
  pf::CloseKey(software);
  return on != 0;
}

void SaveFrameRecord(bool on) {
  pf::StoreKey* software = nullptr;
  pf::StoreKey* key = nullptr;
  long rc = pf::OpenKey(nullptr, "Software", true, &software, nullptr);
  if (rc == 0) rc = pf::OpenKey(software, kSubkey, true, &key, nullptr);
  if (rc == 0) rc = pf::SetDword(key, "FrameRecord", on ? 1 : 0);
  if (rc != 0)
    Warn(rc, "ZRV Lossless Video Codec trying to write to registry", kCodec,
         "Can't write to registry.");
  pf::CloseKey(key);
  pf::CloseKey(software);
}

bool LoadSmallest() {
  pf::StoreKey* software = nullptr;
  pf::StoreKey* key = nullptr;
  int32_t on = 0;
  if (pf::OpenKey(nullptr, "Software", false, &software, nullptr) == 0 &&
      pf::OpenKey(software, kSubkey, false, &key, nullptr) == 0)
    on = ReadInt(key, "Smallest", 0);
  pf::CloseKey(key);
  pf::CloseKey(software);
  return on != 0;
}

void SaveSmallest(bool on) {
  pf::StoreKey* software = nullptr;
  pf::StoreKey* key = nullptr;
  long rc = pf::OpenKey(nullptr, "Software", true, &software, nullptr);
  if (rc == 0) rc = pf::OpenKey(software, kSubkey, true, &key, nullptr);
  if (rc == 0) rc = pf::SetDword(key, "Smallest", on ? 1 : 0);
  if (rc != 0)
    Warn(rc, "ZRV Lossless Video Codec trying to write to registry", kCodec,
         "Can't write to registry.");
  pf::CloseKey(key);
  pf::CloseKey(software);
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
