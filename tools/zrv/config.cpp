// `zrv config`: the Configure and Advanced dialogs in terminal form. The
// Quality and Mode choices apply their presets as the Configure dialog's
// lists do; the detailed values go through an Advanced page with its checks,
// and changing what the Mode presets set switches the Mode to manual tuning.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "settings/settings.h"
#include "tool.h"

namespace zrv::tool {
namespace {

const char* const kQualityWords[] = {"lossless", "colorspace", "denoise", "strong"};
const char* const kModeWords[] = {"max-slow", "max", "balanced", "speed", "manual", "smallest"};
const char* const kMotionWords[] = {"fast", "max", "fast-dvd", "max-dvd"};
const char* const kMotionItems[] = {"Fast Compression", "Maximum Compression",
                                    "Fast Compression After DVD", "Maximum Compression After DVD"};

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ParseSwitch(const std::string& name, const std::string& t) {
  const std::string v = Lower(t);
  if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "off" || v == "no" || v == "false") return false;
  throw UsageError(name + " takes on or off, not \"" + t + "\"");
}

int ParseMotion(const std::string& t) {
  const std::string v = Lower(t);
  if (v == "fast" || v == "0") return 0;
  if (v == "max" || v == "1") return 1;
  if (v == "fast-dvd" || v == "2") return 2;
  if (v == "max-dvd" || v == "3") return 3;
  throw UsageError("unknown motion estimation \"" + t + "\": fast, max, fast-dvd or max-dvd");
}

const char* OnOff(bool b) {
  return b ? "on" : "off";
}

void Bar(const char* label, int value) {
  std::string bar(size_t(value * 87 / 100 / 3), '#');
  std::printf("  %-20s %-29s %3d\n", label, bar.c_str(), value);
}

// The estimates the dialogs chart for the settings being edited.
void Chart(const api::Settings& s) {
  const int q = s.quality;
  const int quality = q == 11 ? 100 : q == 12 ? 80 : q == 13 ? 60 : q == 14 ? 40 : 0;
  int compression = q == 11 ? 10 : q == 12 ? 40 : q == 13 ? 60 : q == 14 ? 70 : 0;
  compression += (s.modelNumber == 1 ? 15 : 0) + (s.fullSearch ? 8 : 0) + (s.ppframe ? 3 : 0) +
                 (s.smsad ? 3 : 0);
  int speed;
  if (s.fullSearch) {
    speed =
        (s.smsad ? 4 : 29) + (s.ppframe ? 0 : 12) + (s.modelNumber > 1 ? 4 : 0) + (q > 11 ? 4 : 0);
  } else {
    speed =
        (s.modelNumber > 1 ? 70 : 54) + (q > 11 ? 16 : 0) + (s.smsad ? 0 : 8) + (s.ppframe ? 0 : 4);
  }
  const int decompression = 20 + (q > 11 ? 40 : 0) + (s.modelNumber > 1 ? 40 : 0);
  std::printf("estimate (0 to 100):\n");
  Bar("quality", quality);
  Bar("compression", compression);
  Bar("compression speed", speed);
  Bar("decompression speed", decompression);
}

void Row(const char* name, const std::string& value, const std::string& text) {
  std::printf("%-16s %-12s %s\n", name, value.c_str(), text.c_str());
}

void Show(const api::Settings& s) {
  const int q = s.quality, m = s.mode;
  const int motion = 2 * s.smsad + s.fullSearch;
  char intensity[32];
  std::snprintf(intensity, sizeof intensity, "%.3f", s.denoiseIntensity);
  std::printf("settings in %s\n", StorePath().c_str());
  Row("quality", q >= 11 && q <= 14 ? kQualityWords[q - 11] : std::to_string(q), QualityName(q));
  Row("mode", m >= 0 && m <= 5 ? kModeWords[m] : std::to_string(m), ModeName(m));
  Row("always-rgb", OnOff(s.alwaysRgb), "Always suggest RGB for output");
  Row("interlaced", OnOff(s.interlaced), "Compressing interlaced movie");
  Row("threads", s.threads > 0 ? std::to_string(s.threads) : "auto",
      "Threads per encoder or decoder (0: as many as the processor has, at most 8)");
  std::printf("advanced:\n");
  Row("  model", std::to_string(s.modelNumber),
      std::string("Compression method: ") +
          (s.modelNumber == 1 ? "0.5.8 (better compression)" : "0.6.0 (better speed)"));
  Row("  den-threshold", std::to_string(s.denoiseThreshold), "Temporal denoising treshold");
  Row("  den-intensity", intensity, "Spatial denoising intensity");
  Row("  delta", OnOff(s.deltaFrames), "Enable Delta-Frames (recommended)");
  Row("  keyint", std::to_string(s.keyFramesInterval), "Force Key-Frames every N frames (0: off)");
  Row("  motion", kMotionWords[motion], kMotionItems[motion]);
  Row("  full-search", OnOff(s.fullSearch), "FullSearch");
  Row("  smsad", OnOff(s.smsad), "After DVD or DivX");
  Row("  ppframe", OnOff(s.ppframe), "PP-Frame");
  Chart(s);
  std::printf(
      "zrv encode follows the mode, interlaced and the advanced settings; its quality is "
      "lossless unless --quality says otherwise; quality, always-rgb and threads are the "
      "driver's (zrv takes --threads)\n");
}

// The store's names are accepted beside the tool's own.
std::string CanonicalName(const std::string& name) {
  const std::string n = Lower(name);
  for (const settings::StoreValue& v : settings::kStoreValues)
    if (v.option[0] && n == Lower(v.name)) return v.option;
  return n;
}

// Why the settings file cannot hold the settings, or "" when it looks as it
// should: a regular file within the store's 1 MiB.
std::string StoreFault(const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_size > (1 << 20)) return "it is larger than 1 MiB";
  return "";
}

bool SameSettings(const api::Settings& a, const api::Settings& b) {
  // The intensity is stored in steps of 1/10000.
  return a.quality == b.quality && a.mode == b.mode && a.modelNumber == b.modelNumber &&
         a.fullSearch == b.fullSearch && a.smsad == b.smsad && a.ppframe == b.ppframe &&
         a.deltaFrames == b.deltaFrames && a.keyFramesInterval == b.keyFramesInterval &&
         a.interlaced == b.interlaced && a.alwaysRgb == b.alwaysRgb &&
         a.denoiseThreshold == b.denoiseThreshold &&
         std::llround(a.denoiseIntensity * 10000) == std::llround(b.denoiseIntensity * 10000) &&
         a.threads == b.threads;
}

}  // namespace

std::string StorePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return base + "/zrv/ZRV_lvc060";
}

int Config(const std::vector<std::string>& args) {
  api::Settings working = api::LoadStoredSettings();
  if (args.empty() || (args.size() == 1 && args[0] == "show")) {
    Show(working);
    return 0;
  }
  std::vector<std::pair<std::string, std::string>> assignments;
  const std::string& verb = args[0];
  if (verb == "quality" || verb == "mode") {
    if (args.size() != 2) throw UsageError("usage: zrv config " + verb + " VALUE");
    assignments.emplace_back(verb, args[1]);
  } else if (verb == "set") {
    if (args.size() < 2) throw UsageError("usage: zrv config set NAME=VALUE ...");
    for (size_t i = 1; i < args.size(); ++i) {
      const size_t eq = args[i].find('=');
      if (eq == std::string::npos || eq == 0)
        throw UsageError("\"" + args[i] + "\" is not NAME=VALUE");
      assignments.emplace_back(CanonicalName(args[i].substr(0, eq)), args[i].substr(eq + 1));
    }
  } else {
    throw UsageError("unknown config command \"" + verb + "\": show, set, quality or mode");
  }

  // The Configure page: its lists apply the presets at once.
  std::vector<std::pair<std::string, std::string>> advancedItems;
  for (const auto& [name, value] : assignments) {
    if (name == "quality") {
      working.quality = ParseQuality(Lower(value));
      api::ApplyPresets(working);
    } else if (name == "mode") {
      working.mode = ParseMode(Lower(value), true);
      api::ApplyPresets(working);
    } else if (name == "always-rgb") {
      working.alwaysRgb = ParseSwitch(name, value);
    } else if (name == "interlaced") {
      working.interlaced = ParseSwitch(name, value);
    } else if (name == "threads") {
      working.threads = ParseCount(value, "threads", 0);
    } else if (name == "model" || name == "full-search" || name == "smsad" || name == "ppframe" ||
               name == "delta" || name == "keyint" || name == "den-threshold" ||
               name == "den-intensity" || name == "motion") {
      advancedItems.emplace_back(name, value);
    } else {
      throw UsageError("unknown setting \"" + name +
                       "\": quality, mode, always-rgb, interlaced, threads, model, den-threshold, "
                       "den-intensity, delta, keyint, motion, full-search, smsad, ppframe");
    }
  }
  // The Advanced page, on a copy; its OK checks the two number boxes.
  if (!advancedItems.empty()) {
    api::Settings advanced = working;
    for (const auto& [name, value] : advancedItems) {
      if (name == "model") {
        advanced.modelNumber = ParseModel(value);
      } else if (name == "full-search") {
        advanced.fullSearch = ParseSwitch(name, value);
      } else if (name == "smsad") {
        advanced.smsad = ParseSwitch(name, value);
      } else if (name == "ppframe") {
        advanced.ppframe = ParseSwitch(name, value);
      } else if (name == "delta") {
        advanced.deltaFrames = ParseSwitch(name, value);
      } else if (name == "keyint") {
        advanced.keyFramesInterval = ParseCount(value, "keyint", 0);
      } else if (name == "den-threshold") {
        advanced.denoiseThreshold = ParseThreshold(value);
      } else if (name == "den-intensity") {
        advanced.denoiseIntensity = ParseIntensity(value);
      } else if (name == "motion") {
        const int item = ParseMotion(value);
        advanced.fullSearch = (item & 1) != 0;
        advanced.smsad = (item & 2) != 0;
        advanced.ppframe = true;
      }
    }
    if (!api::SameTuning(advanced, working)) advanced.mode = 4;
    working = advanced;
  }
  api::SaveConfiguredSettings(working);
  const api::Settings stored = api::LoadStoredSettings();
  // The store says nothing of a save that did not happen: what it reads
  // back, and what the file is, tell.
  const std::string fault = StoreFault(StorePath());
  if (!fault.empty() || !SameSettings(stored, working))
    throw Failure("the settings were not saved: " + StorePath() +
                  (fault.empty() ? " does not read back as written" : ": " + fault));
  Show(stored);
  return 0;
}

}  // namespace zrv::tool
