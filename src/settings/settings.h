// The codec's persisted settings: the 88-byte record that is also the state
// blob exchanged with the host, its store under the current user's key
// Software\ZRV_lvc060, and the Quality and Mode presets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/common.h"
#include "zrv/zrv.h"

namespace zrv::settings {

// The record itself is defined beside the pieces every subsystem shares, so
// that the codec core reads it without the store.
using zrv::CodecSettings;

// The built-in defaults (a value-initialised record holds them).
inline CodecSettings DefaultSettings() {
  return CodecSettings{};
}

// How a value reads and shows: the store's line holds a 32-bit number either
// way; the library's on-off fields hold 0 or 1.
enum class Kind : uint8_t {
  kCount,   // a whole number from `min` to `max`
  kOnOff,   // on or off: the tool's --name and --no-name, NAME=on|off
  kChoice,  // one of a few words or numbers (the row's parser)
  kReal,    // a real number (the row's parser)
};
// Where `zrv config` shows and sets a value: the Configure page's values take
// effect one by one (a preset applies at once), the Advanced page's together
// afterwards, and an Advanced change to what the Mode presets set switches
// the Mode to manual tuning. kNone: zrv config does not name it.
enum class Page : uint8_t { kNone, kConfigure, kAdvanced };

// A row's reading of a value as typed: the refusal's whole text, or "" with
// `value` set. `config`: for `zrv config` (words in any case, and the choices
// only the Configure dialog offers), else for an option of `zrv encode`.
using ParseText = std::string (*)(std::string_view text, bool config, double* value);
// A row's words for a value in `zrv config show`; may replace the row's label
// with one that depends on the value.
using DescribeValue = std::string (*)(double value, std::string* label);

// Every value the store owns, one row each, in the order a save writes them.
// The store: its line (Name=value), the record's field it fills (none for the
// values kept beside the record, which the 88-byte record has no room for),
// the value a missing or unreadable line loads as. The library: its field of
// zrv_settings. The tool: the value's kind, its name (`zrv config set
// NAME=`, which takes the store's names too, `zrv encode --NAME`, for on-off
// values also `--no-NAME`; "" for none), the page and place (ascending) of
// `zrv config show` and of the lists of names, whether `zrv encode` takes it,
// whether it is a preset (encode applies presets before the other options),
// the range of a count, the row's own parser and words where the kind's are
// not enough, and the label `zrv config show` prints.
//
// LoadSettings and SaveSettings go through the record's rows; a value beside
// the record is read and written on its own (LoadBeside, SaveBeside). Lines
// the store holds that no row names are kept. A new setting is a row here, its
// field in zrv_settings (and zrv::api::Settings), and what it does.
struct StoreValue {
  // The store.
  const char* name;
  int32_t CodecSettings::*field = nullptr;  // null: beside the record
  double CodecSettings::*scaled = nullptr;  // or a real number stored x 10000 (DenParam)
  int32_t onLoad = 0;
  bool saved = true;   // false: read, never written
  bool warns = false;  // a read or write that fails is reported (the key's first value)
  // The library.
  int zrv_settings::*api = nullptr;         // null: none (or mapped by hand: Smallest)
  double zrv_settings::*apiReal = nullptr;  // the library's real-number field
  // The tool.
  Kind kind = Kind::kCount;
  const char* option = "";
  Page page = Page::kNone;
  int place = 0;
  bool encode = false;
  bool preset = false;
  int32_t min = 0, max = INT32_MAX;  // a count's range
  ParseText parse = nullptr;
  DescribeValue describe = nullptr;
  const char* label = "";
};

// The names of the Quality (11..14) and Mode (0..5) choices, as the dialogs
// list them; "unknown" for others.
const char* QualityName(int quality);
const char* ModeName(int mode);

// The rows' own parsers and words.
std::string ParseQualityText(std::string_view text, bool config, double* value);
std::string ParseModeText(std::string_view text, bool config, double* value);
std::string ParseModelText(std::string_view text, bool config, double* value);
std::string ParseThresholdText(std::string_view text, bool config, double* value);
std::string ParseIntensityText(std::string_view text, bool config, double* value);
std::string DescribeQuality(double value, std::string* label);
std::string DescribeMode(double value, std::string* label);
std::string DescribeModel(double value, std::string* label);
std::string DescribeThreads(double value, std::string* label);

namespace rows {
using S = CodecSettings;
using Z = zrv_settings;
using enum Kind;
using enum Page;
// clang-format off
inline constexpr StoreValue kStoreValues[] = {
    {.name = "Method", .field = &S::Method, .onLoad = 12, .warns = true, .api = &Z::quality,
     .kind = kChoice, .option = "quality", .page = kConfigure, .place = 10, .encode = true,
     .preset = true, .parse = ParseQualityText, .describe = DescribeQuality},
    {.name = "AlwaysRGB", .field = &S::AlwaysRGB, .api = &Z::always_rgb,
     .kind = kOnOff, .option = "always-rgb", .page = kConfigure, .place = 30,
     .label = "Always suggest RGB for output"},
    {.name = "EnableRGBA", .field = &S::EnableRGBA},
    {.name = "Console", .field = &S::Console, .saved = false},
    {.name = "Interlaced", .field = &S::Interlaced, .api = &Z::interlaced,
     .kind = kOnOff, .option = "interlaced", .page = kConfigure, .place = 40, .encode = true,
     .label = "Compressing interlaced movie"},
    {.name = "DenThld", .field = &S::DenThld, .onLoad = 30, .api = &Z::denoise_threshold,
     .option = "den-threshold", .page = kAdvanced, .place = 120, .encode = true,
     .min = 1, .max = 9999, .parse = ParseThresholdText,
     .label = "Temporal denoising treshold"},
    {.name = "DenParam", .scaled = &S::DenParam, .onLoad = 40000, .apiReal = &Z::denoise_intensity,
     .kind = kReal, .option = "den-intensity", .page = kAdvanced, .place = 130, .encode = true,
     .parse = ParseIntensityText,
     .label = "Spatial denoising intensity"},
    {.name = "FullSearch", .field = &S::FullSearch, .api = &Z::full_search,
     .kind = kOnOff, .option = "full-search", .page = kAdvanced, .place = 160, .encode = true,
     .label = "FullSearch"},
    {.name = "SMSAD", .field = &S::SMSAD, .onLoad = 1, .api = &Z::smsad,
     .kind = kOnOff, .option = "smsad", .page = kAdvanced, .place = 170, .encode = true,
     .label = "After DVD or DivX"},
    {.name = "PPFrame", .field = &S::PPFrame, .onLoad = 1, .api = &Z::ppframe,
     .kind = kOnOff, .option = "ppframe", .page = kAdvanced, .place = 180, .encode = true,
     .label = "PP-Frame"},
    {.name = "Pframes", .field = &S::Pframes, .onLoad = 1, .api = &Z::delta_frames,
     .kind = kOnOff, .option = "delta", .page = kAdvanced, .place = 140, .encode = true,
     .label = "Enable Delta-Frames (recommended)"},
    {.name = "KeyFramesInterval", .field = &S::KeyFramesInterval, .api = &Z::key_frame_interval,
     .option = "keyint", .page = kAdvanced, .place = 150, .encode = true,
     .label = "Force Key-Frames every N frames (0: off)"},
    {.name = "ModelNumber", .field = &S::ModelNumber, .onLoad = 2, .api = &Z::model_number,
     .kind = kChoice, .option = "model", .page = kAdvanced, .place = 110, .encode = true,
     .parse = ParseModelText, .describe = DescribeModel},
    {.name = "CompPreset", .field = &S::CompPreset, .onLoad = 2, .api = &Z::mode,
     .kind = kChoice, .option = "mode", .page = kConfigure, .place = 20, .encode = true,
     .preset = true, .parse = ParseModeText, .describe = DescribeMode},
    // Beside the record (the 88-byte record keeps its layout).
    {.name = "Threads", .api = &Z::threads,
     .option = "threads", .page = kConfigure, .place = 50, .describe = DescribeThreads,
     .label = "Threads per encoder or decoder (0: as many as the processor has, at most 8)"},
    {.name = "FrameRecord", .api = &Z::frame_record,
     .kind = kOnOff, .option = "frame-record", .page = kConfigure, .place = 60, .encode = true,
     .label = "End every frame with a frame record"},
    // Mode "Smallest files": the library's mode 5 (see kSmallestRecordPreset).
    {.name = "Smallest", .kind = kOnOff},
};
// clang-format on
}  // namespace rows
using rows::kStoreValues;

// A value beside the record, by its row's name: the stored value, or the
// row's on-load value when the key or the line is missing or unreadable.
// Reading never warns (LoadSettings reports a store it cannot open); saving
// keeps every other line and warns when it fails.
int32_t LoadBeside(const char* name);
void SaveBeside(const char* name, int32_t value);

// Fills the record from the store; never fails towards its caller (problems
// are shown as warning boxes and the record keeps its values). A missing key
// is created from the record's current contents. `registryStatus` receives
// the result of the last open (0: the key was read); `denoiseEnabled` is set
// when `Method` is above 12. Both handle fields are left zero.
void LoadSettings(CodecSettings& s);
// Writes the record to the store ("Console" is never written) and records the
// key's disposition (1 created, 2 existed) in `createDisposition`.
void SaveSettings(CodecSettings& s);
// The "Threads" value of the store, kept beside the record's values: how many
// threads a session uses (0, or a missing or unreadable value: as many as
// the hardware has, at most 8). Reading never warns: LoadSettings already
// reports a store it cannot open. Saving keeps every other value.
int32_t LoadThreads();
void SaveThreads(int32_t threads);
// The "FrameRecord" value of the store, beside the record's values: whether
// a compression session ends every frame with a frame record (0, or a
// missing or unreadable value: no records, the streams of old). Reading
// never warns; saving keeps every other value.
bool LoadFrameRecord();
void SaveFrameRecord(bool on);
// The "Smallest" value of the store, beside the record's values: Mode
// "Smallest files", which the record stores as Mode "Max compression,
// faster decompr." (CompPreset 1) with this value 1. It counts only beside
// CompPreset 1, so that a writer that knows nothing of it and stores another
// Mode leaves it without effect. Reading never warns; saving keeps every
// other value.
bool LoadSmallest();
void SaveSmallest(bool on);
// The Mode preset whose record Mode "Smallest files" stores.
constexpr int32_t kSmallestRecordPreset = 1;
// Applies the Quality preset (by Method), then the Mode preset (by CompPreset).
void ApplyPreset(CodecSettings& s);
// True when ModelNumber, FullSearch, SMSAD, PPFrame, DenThld and DenParam agree.
bool SettingsEqual(const CodecSettings& a, const CodecSettings& b);

// The denoising threshold and intensity as a user types them (the Advanced
// page's boxes, the tool's options): the threshold a whole decimal number
// from 1 to 9999; the intensity decimal digits with an optional fraction
// whose stored form (x 10000 in 32 bits) neither rounds to 0 nor wraps:
// 0.0001 to 429496.7295. No signs, spaces, exponents or other text. Null
// with the value set, or the refusal's text with the value untouched.
inline constexpr const char* kThresholdRefusal =
    "Treshold should be an integer value between 1 and 9999.";
inline constexpr const char* kIntensityRefusal = "Intensity must be a positive real number";
inline constexpr const char* kIntensityRangeRefusal =
    "Intensity must be a positive real number from 0.0001 to 429496.7295";
const char* ParseDenThld(std::string_view text, int32_t* value);
const char* ParseDenParam(std::string_view text, double* value);

// The store's DWORD form of DenParam and back.
uint32_t DenParamToDword(double denParam);
double DenParamFromDword(uint32_t value);

}  // namespace zrv::settings
