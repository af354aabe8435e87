// `zrv config`: the Configure and Advanced dialogs in terminal form. The
// Quality and Mode choices apply their presets as the Configure dialog's
// lists do; the detailed values go through an Advanced page with its checks,
// and changing what the Mode presets set switches the Mode to manual tuning.
#include <sys/stat.h>

#include <algorithm>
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

// Indexed by 2 * smsad + fullSearch, the same numbers ParseMotion returns; kMotionItems runs
// parallel to it, so the two must keep one order.
const char* const kMotionWords[] = {"fast", "max", "fast-dvd", "max-dvd"};
const char* const kMotionItems[] = {"Fast Compression", "Maximum Compression",
                                    "Fast Compression After DVD", "Maximum Compression After DVD"};

std::string Lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative values other than EOF, which a plain
  // char holding a non-ASCII byte can be.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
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
  // Scales 0 to 100 onto at most 29 marks, the width of the column printed below, with integer
  // division at each step. 100 gives 87 / 3 = 29 marks and 43 gives 37 / 3 = 12. A negative value
  // must not get here, since the cast to size_t would ask for a huge string.
  std::string bar(size_t(value * 87 / 100 / 3), '#');
  std::printf("  %-20s %-29s %3d\n", label, bar.c_str(), value);
}

// The estimates the dialogs chart for the settings being edited.
void Chart(const api::Settings& s) {
  // The figures are fixed sums over the settings, with nothing measured. For quality 12, model 2
  // and ppframe on, with full search and smsad off, they are quality 80, compression 40 + 3 = 43,
  // compression speed 70 + 16 + 8 = 94 and decompression speed 20 + 40 + 40 = 100. The terms are
  // chosen so that no sum passes 100, which Bar relies on to keep its column; check the largest
  // sums when changing one.
  const int q = s.quality;
  const int quality = q == 11 ? 100 : q == 12 ? 80 : q == 13 ? 60 : q == 14 ? 40 : 0;
  int compression = q == 11 ? 10 : q == 12 ? 40 : q == 13 ? 60 : q == 14 ? 70 : 0;
  compression += (s.modelNumber == 1 ? 15 : 0) + (s.fullSearch ? 8 : 0) + (s.ppframe ? 3 : 0) +
                 (s.smsad ? 3 : 0);
  int speed;
  // Full search has its own, much lower scale: its best case is 29 + 12 + 4 + 4 = 49, against 98
  // without it.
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

// The rows zrv config shows and sets, page by page in their places.
std::vector<const settings::StoreValue*> ConfigRows() {
  std::vector<const settings::StoreValue*> rows;
  for (const settings::StoreValue& v : settings::kStoreValues)
    if (v.option[0] && v.page != settings::Page::kNone) rows.push_back(&v);
  std::stable_sort(rows.begin(), rows.end(), [](auto* a, auto* b) {
    return a->page != b->page ? a->page < b->page : a->place < b->place;
  });
  return rows;
}

// The Advanced page's motion estimation list stands before the switches it
// sets.
bool MotionBefore(const settings::StoreValue& row) {
  return std::strcmp(row.option, "full-search") == 0;
}

}  // namespace

std::string ConfigNames() {
  std::string names;
  for (const settings::StoreValue* row : ConfigRows()) {
    if (MotionBefore(*row)) names += "motion, ";
    names += row->option;
    names += ", ";
  }
  return names.substr(0, names.size() - 2);
}

namespace {

void Show(const api::Settings& s) {
  const int motion = 2 * s.smsad + s.fullSearch;
  std::printf("settings in %s\n", StorePath().c_str());
  bool advanced = false;
  for (const settings::StoreValue* row : ConfigRows()) {
    if (row->page == settings::Page::kAdvanced && !advanced) {
      std::printf("advanced:\n");
      advanced = true;
    }
    const std::string indent = advanced ? "  " : "";
    if (MotionBefore(*row))
      Row((indent + "motion").c_str(), kMotionWords[motion], kMotionItems[motion]);
    const double value = GetSetting(s, *row);
    std::string label = row->label, text;
    char real[32];
    if (row->describe) {
      text = row->describe(value, &label);
    } else if (row->kind == settings::Kind::kOnOff) {
      text = OnOff(value != 0);
    } else if (row->kind == settings::Kind::kReal) {
      std::snprintf(real, sizeof real, "%.3f", value);
      text = real;
    } else {
      text = std::to_string(static_cast<int>(value));
    }
    Row((indent + row->option).c_str(), text, label);
  }
  Chart(s);
  std::printf(
      "zrv encode follows the mode, interlaced and the advanced settings; its quality is "
      "lossless unless --quality says otherwise; quality, always-rgb, threads and frame-record "
      "are the driver's (zrv takes --threads, and writes frame records unless "
      "--no-frame-record)\n");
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

// Every value the library holds; the intensity is stored in steps of 1/10000.
bool SameSettings(const api::Settings& a, const api::Settings& b) {
  for (const settings::StoreValue& v : settings::kStoreValues) {
    if (v.apiReal ? std::llround(GetSetting(a, v) * 10000) != std::llround(GetSetting(b, v) * 10000)
                  : GetSetting(a, v) != GetSetting(b, v))
      return false;
  }
  return true;
}

}  // namespace

// Builds the path for Show's heading only; loading and saving go through the api calls.
std::string StorePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative or empty XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and HOME
  // is used instead.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    // The null check is needed because building a std::string from a null pointer is undefined;
    // without HOME the base becomes "/.config".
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
  std::vector<std::pair<const settings::StoreValue*, std::string>> advancedItems;
  for (const auto& [name, value] : assignments) {
    const settings::StoreValue* row = SettingNamed(name);
    if (row && row->page == settings::Page::kNone) row = nullptr;
    if (name == "motion" || (row && row->page == settings::Page::kAdvanced)) {
      advancedItems.emplace_back(row, value);
    } else if (row) {
      PutSetting(working, *row, ParseSetting(*row, value, true));
      if (row->preset) api::ApplyPresets(working);
    } else {
      throw UsageError("unknown setting \"" + name + "\": " + ConfigNames());
    }
  }
  // The Advanced page, on a copy; its OK checks the two number boxes.
  if (!advancedItems.empty()) {
    api::Settings advanced = working;
    for (const auto& [row, value] : advancedItems) {
      if (row) {
        PutSetting(advanced, *row, ParseSetting(*row, value, true));
      } else {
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
