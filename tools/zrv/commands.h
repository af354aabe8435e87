// The tool's commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zrv/zrv.h"

namespace zrv::settings {
struct StoreValue;
}

namespace zrv::tool {

// The memory a run's sessions and pictures in flight keep within unless
// told otherwise.
inline constexpr size_t kDefaultMemory = size_t(1) << 30;

struct EncodeOptions {
  std::string input, output;
  api::Settings settings;
  int threads = 0;  // 0: one per processor core
  size_t memory = kDefaultMemory;
  int segment = 0;  // frames per segment; 0: one segment
  bool verify = false;
  bool quiet = false;
  bool overwrite = false;    // an existing output may be replaced
  bool keepGoing = false;    // a source cut short is coded as far as it goes
  bool formatGiven = false;  // -f avi: the output may have any name
  int64_t start = 0;         // the first frame of the source coded
  int64_t frames = -1;       // frames coded; -1: to the end
};

struct DecodeOptions {
  std::string input, output;  // output may be empty with md5
  std::string format;         // y4m, yuv, rgb or avi; empty: from the output's name
  int threads = 0;            // 0: one per processor core
  size_t memory = kDefaultMemory;
  bool md5 = false;
  bool rgb = false;
  bool quiet = false;
  bool overwrite = false;
  bool keepGoing = false;  // replace frames that do not decode instead of stopping
  bool quick = false;      // verify: the frame records only, no decoding
  int64_t start = 0;       // the first frame written
  int64_t frames = -1;     // frames written; -1: to the end
};

struct RepairOptions {
  std::string input, output;
  bool quiet = false;
  bool overwrite = false;
};

int Encode(const EncodeOptions& o);
int Decode(const DecodeOptions& o);
int Verify(const DecodeOptions& o);
int Repair(const RepairOptions& o);
int Info(const std::string& input);
int Config(const std::vector<std::string>& args);
// The names zrv config set takes, in the order zrv config show lists them.
std::string ConfigNames();
// The file of the settings store.
std::string StorePath();

// A whole decimal number from `min` to `max` (at most nine digits); `what`
// names the option in the refusal.
int ParseCount(const std::string& text, const char* what, int min, int max = INT32_MAX);

// The settings, by the store's table (settings/settings.h): the row the tool
// names `option` (zrv config set's NAME, encode's --NAME without its dashes),
// or null; a value as typed, read by the row's parser or its kind, with the
// row's refusal (UsageError); `config`: for zrv config set, else for zrv
// encode's --NAME; and a row's value in api::Settings.
const settings::StoreValue* SettingNamed(std::string_view option);
double ParseSetting(const settings::StoreValue& row, const std::string& text, bool config);
double GetSetting(const api::Settings& s, const settings::StoreValue& row);
void PutSetting(api::Settings& s, const settings::StoreValue& row, double value);
// A size in bytes: a number of MiB, or with a suffix K, M or G.
size_t ParseSize(const std::string& text, const char* what);

}  // namespace zrv::tool
