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

int ParseThreshold(const std::string& text) {
  int32_t v = 0;
  if (const char* why = settings::ParseDenThld(text, &v)) throw UsageError(why);
  return v;
}

double ParseIntensity(const std::string& text) {
  double v = 0;
  if (const char* why = settings::ParseDenParam(text, &v))
    throw UsageError(why == settings::kIntensityRangeRefusal ? std::string(why) + ", not " + text
                                                             : std::string(why));
  return v;
}

int ParseQuality(const std::string& t) {
  if (t == "lossless" || t == "11") return 11;
  if (t == "colorspace" || t == "12") return 12;
  if (t == "denoise" || t == "13") return 13;
  if (t == "strong" || t == "14") return 14;
  throw UsageError("unknown quality \"" + t + "\": lossless, colorspace, denoise or strong");
}

int ParseMode(const std::string& t, bool allowManual) {
  if (t == "max-slow" || t == "0") return 0;
  if (t == "max" || t == "1") return 1;
  if (t == "balanced" || t == "2") return 2;
  if (t == "speed" || t == "3") return 3;
  if (allowManual && (t == "manual" || t == "4")) return 4;
  if (t == "smallest" || t == "5") return 5;
  throw UsageError("unknown mode \"" + t + "\": max-slow, max, balanced, speed, " +
                   (allowManual ? "manual or smallest" : "or smallest"));
}

int ParseModel(const std::string& t) {
  if (t == "1" || t == "0.5.8") return 1;
  if (t == "2" || t == "0.6.0") return 2;
  throw UsageError("unknown model \"" + t +
                   "\": 1 (0.5.8, better compression) or 2 (0.6.0, better speed)");
}

size_t ParseSize(const std::string& t, const char* what) {
  std::string digits = t;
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
  const size_t v = ok ? size_t(std::stoul(digits)) << shift : 0;
  if (v < (size_t(1) << 20))
    throw UsageError(std::string(what) +
                     " takes a size of at least 1M (a number of MiB, or with K, M or G), not \"" +
                     t + "\"");
  return v;
}

int ParseCount(const std::string& t, const char* what, int min) {
  const bool digits = !t.empty() && t.size() <= 9 && std::all_of(t.begin(), t.end(), [](char ch) {
    return ch >= '0' && ch <= '9';
  });
  const int v = digits ? std::stoi(t) : -1;
  if (v < min)
    throw UsageError(std::string(what) + " must be a whole number of at least " +
                     std::to_string(min) + ", not \"" + t + "\"");
  return v;
}

}  // namespace zrv::tool
