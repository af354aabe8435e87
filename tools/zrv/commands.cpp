/*
 * Turns the text of options into checked values and moves them in and out of the codec settings.
 * SettingNamed finds a row of the settings table, ParseSetting reads text by that row's rules, and
 * PutSetting and GetSetting use the row's member pointers to reach the field. Bad input from the
 * user throws UsageError with a message that quotes or explains it, while a gap in the table
 * itself throws Failure.
 */
#include "commands.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media.h"
#include "output.h"
#include "pipeline.h"
#include "settings/settings.h"
#include "tool.h"

namespace zrv::tool {

// ---- option values ------------------------------------------------------------------

size_t ParseSize(const std::string& t, const char* what) {
  std::string digits = t;
  // Without a suffix the number counts MiB: "64" gives 64 << 20 = 67108864 bytes.
  int shift = 20;
  if (!digits.empty()) {
    const char unit = char(std::toupper(static_cast<unsigned char>(digits.back())));
    const int s = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : -1;
    if (s >= 0) {
      shift = s;
      digits.pop_back();
    }
  }
  const bool ok =
      !digits.empty() && digits.size() <= 9 &&
      std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  // Nine digits stay below 2^30, so even with G the result is below 2^60 and fits a 64-bit size_t.
  // Malformed text becomes 0 and shares the refusal below with sizes that are too small, such as
  // "512K" (524288).
  const size_t v = ok ? size_t(std::stoul(digits)) << shift : 0;
  if (v < (size_t(1) << 20))
    throw UsageError(std::string(what) +
                     " takes a size of at least 1M (a number of MiB, or with K, M or G), not \"" +
                     t + "\"");
  return v;
}

int ParseCount(const std::string& t, const char* what, int min, int max) {
  const bool digits = !t.empty() && t.size() <= 9 && std::all_of(t.begin(), t.end(), [](char ch) {
    return ch >= '0' && ch <= '9';
  });
  // The digit limit keeps stoi within int. Malformed text becomes -1 and is refused by the `min`
  // test, so `min` must be 0 or more.
  const int v = digits ? std::stoi(t) : -1;
  if (v < min)
    throw UsageError(std::string(what) + " must be a whole number of at least " +
                     std::to_string(min) + ", not \"" + t + "\"");
  if (v > max)
    throw UsageError(std::string(what) + " must be a whole number from " + std::to_string(min) +
                     " to " + std::to_string(max) + ", not \"" + t + "\"");
  return v;
}

// ---- the settings, by the store's table ----------------------------------------------

const settings::StoreValue* SettingNamed(std::string_view option) {
  for (const settings::StoreValue& v : settings::kStoreValues)
    if (v.option[0] && option == v.option) return &v;
  return nullptr;
}

double ParseSetting(const settings::StoreValue& row, const std::string& text, bool config) {
  const std::string spelling = config ? row.option : std::string("--") + row.option;
  // A row's own parser takes precedence over its kind. It returns an empty string on success,
  // otherwise the refusal to show.
  if (row.parse) {
    double v = 0;
    const std::string why = row.parse(text, config, &v);
    if (!why.empty()) throw UsageError(why);
    return v;
  }
  switch (row.kind) {
    case settings::Kind::kOnOff: {
      std::string v = text;
      for (char& c : v) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (v == "1" || v == "on" || v == "yes" || v == "true") return 1;
      if (v == "0" || v == "off" || v == "no" || v == "false") return 0;
      throw UsageError(spelling + " takes on or off, not \"" + text + "\"");
    }
    case settings::Kind::kCount:
      return ParseCount(text, spelling.c_str(), row.min, row.max);
    case settings::Kind::kChoice:
    case settings::Kind::kReal:
      break;
  }
  // A choice or a real number without a parser is a fault of the table.
  throw Failure(spelling + " has no parser");
}

double GetSetting(const api::Settings& s, const settings::StoreValue& row) {
  const zrv_settings c = api::ToC(s);
  // The real field wins when a row has both, and a row with neither reads as 0.
  if (row.apiReal) return c.*row.apiReal;
  return row.api ? c.*row.api : 0;
}

void PutSetting(api::Settings& s, const settings::StoreValue& row, double value) {
  zrv_settings c = api::ToC(s);
  if (row.apiReal) c.*row.apiReal = value;
  // The int field drops any fraction, so 2.7 is stored as 2. A row with both fields gets both
  // written, which keeps them in step.
  if (row.api) c.*row.api = static_cast<int>(value);
  s = api::FromC(c);
}

}  // namespace zrv::tool
