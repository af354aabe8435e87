// The tool's commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zrv/zrv.h"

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
// The file of the settings store.
std::string StorePath();

// Validation of the detailed settings, with the Advanced dialog's messages.
int ParseThreshold(const std::string& text);
double ParseIntensity(const std::string& text);
int ParseQuality(const std::string& text);
int ParseMode(const std::string& text, bool allowManual);
int ParseModel(const std::string& text);
int ParseCount(const std::string& text, const char* what, int min);
// A size in bytes: a number of MiB, or with a suffix K, M or G.
size_t ParseSize(const std::string& text, const char* what);

}  // namespace zrv::tool
