#include "settings/settings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
  // There is no system text for kStoreDamagedValue, so a damaged value shows the fixed text.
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

namespace {

std::string Lower(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char* const kQualityWords[] = {"lossless", "colorspace", "denoise", "strong"};
const char* const kModeWords[] = {"max-slow", "max", "balanced", "speed", "manual", "smallest"};

}  // namespace

// The table holds together, checked as it builds: every store name and tool
// name once, one place per page, a tool name only on a value the library
// has (a real number in its real field), a page, an encode option or a
// preset only with a tool name. (That every choice and real number has a
// parser is the settings test's: a function's address is no constant under
// the sanitizers.)
constexpr bool RowsHoldTogether() {
  for (size_t i = 0; i < std::size(kStoreValues); ++i) {
    const StoreValue& v = kStoreValues[i];
    const bool named = v.option[0] != '\0';
    if (named && (v.kind == Kind::kReal ? !v.apiReal : !v.api)) return false;
    if (!named && (v.page != Page::kNone || v.encode || v.preset)) return false;
    if (v.min > v.max) return false;
    for (size_t j = 0; j < i; ++j) {
      const StoreValue& u = kStoreValues[j];
      if (std::string_view(v.name) == u.name) return false;
      if (named && std::string_view(v.option) == u.option) return false;
      if (v.page != Page::kNone && v.page == u.page && v.place == u.place) return false;
    }
  }
  return true;
}
static_assert(RowsHoldTogether(), "a row of kStoreValues does not fit the others");

const char* QualityName(int quality) {
  switch (quality) {
    case 11:
      return "Absolutely lossless";
    case 12:
      return "Allow colorspace conversion";
    case 13:
      return "Allow denoising (visually lossless)";
    case 14:
      return "Allow stronger denoising";
  }
  return "unknown";
}

const char* ModeName(int mode) {
  switch (mode) {
    case 0:
      return "Max compression, slow decompr.";
    case 1:
      return "Max compression, faster decompr.";
    case 2:
      return "Balanced";
    case 3:
      return "Maximize speed";
    case 4:
      return "Manual tuning (Advanced button)";
    case 5:
      return "Smallest files";
  }
  return "unknown";
}

std::string ParseQualityText(std::string_view text, bool config, double* value) {
  const std::string t = config ? Lower(text) : std::string(text);
  for (int q = 11; q <= 14; ++q) {
    if (t == kQualityWords[q - 11] || t == std::to_string(q)) {
      *value = q;
      return "";
    }
  }
  return "unknown quality \"" + t + "\": lossless, colorspace, denoise or strong";
}

// Manual tuning is the Configure dialog's choice; zrv encode's settings are
// its options themselves.
std::string ParseModeText(std::string_view text, bool config, double* value) {
  const std::string t = config ? Lower(text) : std::string(text);
  for (int m = 0; m <= 5; ++m) {
    if (m == 4 && !config) continue;
    if (t == kModeWords[m] || t == std::to_string(m)) {
      *value = m;
      return "";
    }
  }
  return "unknown mode \"" + t + "\": max-slow, max, balanced, speed, " +
         (config ? "manual or smallest" : "or smallest");
}

std::string ParseModelText(std::string_view text, bool, double* value) {
  if (text == "1" || text == "0.5.8") {
    *value = 1;
  } else if (text == "2" || text == "0.6.0") {
    *value = 2;
  } else {
    return "unknown model \"" + std::string(text) +
           "\": 1 (0.5.8, better compression) or 2 (0.6.0, better speed)";
  }
  return "";
}

std::string ParseThresholdText(std::string_view text, bool, double* value) {
  int32_t v = 0;
  if (const char* why = ParseDenThld(text, &v)) return why;
  *value = v;
  return "";
}

std::string ParseIntensityText(std::string_view text, bool, double* value) {
  if (const char* why = ParseDenParam(text, value))
    return why == kIntensityRangeRefusal ? std::string(why) + ", not " + std::string(text)
                                         : std::string(why);
  return "";
}

std::string DescribeQuality(double value, std::string* label) {
  const int q = static_cast<int>(value);
  *label = QualityName(q);
  return q >= 11 && q <= 14 ? kQualityWords[q - 11] : std::to_string(q);
}

std::string DescribeMode(double value, std::string* label) {
  const int m = static_cast<int>(value);
  *label = ModeName(m);
  return m >= 0 && m <= 5 ? kModeWords[m] : std::to_string(m);
}

std::string DescribeModel(double value, std::string* label) {
  const int m = static_cast<int>(value);
  *label = std::string("Compression method: ") +
           (m == 1 ? "0.5.8 (better compression)" : "0.6.0 (better speed)");
  return std::to_string(m);
}

std::string DescribeThreads(double value, std::string*) {
  const int n = static_cast<int>(value);
  return n > 0 ? std::to_string(n) : "auto";
}

// Stores ten-thousandths, cut towards zero: 4.0 becomes 40000 and 0.00019 becomes 1. Only the low
// 32 bits are kept, so 500000.0 scales to 5000000000 and is stored as 705032704.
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

// The two presets write different fields. Method 14 with CompPreset 2 turns denoising on with
// DenParam 20.0 and DenThld 50, then takes row 2 of kModes: ModelNumber 2, FullSearch 0, SMSAD 1,
// PPFrame 1. With CompPreset 4 only denoiseEnabled can change, so hand-tuned values stay.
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

// Method, CompPreset and denoiseEnabled are not compared. DenParam must match exactly, so 4.0 and
// 4.00001 differ here although both are stored as 40000.
bool SettingsEqual(const CodecSettings& a, const CodecSettings& b) {
  return a.ModelNumber == b.ModelNumber && a.FullSearch == b.FullSearch && a.SMSAD == b.SMSAD &&
         a.PPFrame == b.PPFrame && a.DenThld == b.DenThld && a.DenParam == b.DenParam;
}

}  // namespace zrv::settings
