// The codec's persisted settings: the 88-byte record that is also the state
// blob exchanged with the host, its store under the current user's key
// Software\ZRV_lvc060, and the Quality and Mode presets.
#pragma once

#include <cstdint>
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

// Every value the store owns, one row each, in the order a save writes them:
// its line (Name=value, a 32-bit number), the record's field it fills (none
// for the values kept beside the record), the value a missing or unreadable
// line loads as, the tool's name for it (`zrv config set NAME=`, which takes
// the store's names too) and the library's field (zrv_settings; on-off
// fields hold 0 or 1). LoadSettings and SaveSettings go through the
// record's rows; a value beside the record is read and written on its own
// (LoadBeside, SaveBeside). Lines the store holds that no row names are kept.
// The checks of typed values are ParseDenThld and ParseDenParam below.
struct StoreValue {
  const char* name;
  int32_t CodecSettings::*field;  // null: beside the record
  double CodecSettings::*scaled;  // or a real number stored x 10000 (DenParam)
  int32_t onLoad;
  const char* option;
  int zrv_settings::*api;         // null: none (or mapped by hand: Smallest)
  double zrv_settings::*apiReal;  // the library's real-number field
  bool onOff;
  bool saved;  // false: read, never written
  bool warns;  // a read or write that fails is reported (the key's first value)
};
namespace rows {
using S = CodecSettings;
using Z = zrv_settings;
inline constexpr StoreValue kStoreValues[] = {
    // name, field, scaled, on load, tool option, library field, real field, on-off, saved, warns
    {"Method", &S::Method, nullptr, 12, "quality", &Z::quality, nullptr, false, true, true},
    {"AlwaysRGB", &S::AlwaysRGB, nullptr, 0, "always-rgb", &Z::always_rgb, nullptr, true, true,
     false},
    {"EnableRGBA", &S::EnableRGBA, nullptr, 0, "", nullptr, nullptr, false, true, false},
    {"Console", &S::Console, nullptr, 0, "", nullptr, nullptr, false, false, false},
    {"Interlaced", &S::Interlaced, nullptr, 0, "interlaced", &Z::interlaced, nullptr, true, true,
     false},
    {"DenThld", &S::DenThld, nullptr, 30, "den-threshold", &Z::denoise_threshold, nullptr, false,
     true, false},
    {"DenParam", nullptr, &S::DenParam, 40000, "den-intensity", nullptr, &Z::denoise_intensity,
     false, true, false},
    {"FullSearch", &S::FullSearch, nullptr, 0, "full-search", &Z::full_search, nullptr, true, true,
     false},
    {"SMSAD", &S::SMSAD, nullptr, 1, "smsad", &Z::smsad, nullptr, true, true, false},
    {"PPFrame", &S::PPFrame, nullptr, 1, "ppframe", &Z::ppframe, nullptr, true, true, false},
    {"Pframes", &S::Pframes, nullptr, 1, "delta", &Z::delta_frames, nullptr, true, true, false},
    {"KeyFramesInterval", &S::KeyFramesInterval, nullptr, 0, "keyint", &Z::key_frame_interval,
     nullptr, false, true, false},
    {"ModelNumber", &S::ModelNumber, nullptr, 2, "model", &Z::model_number, nullptr, false, true,
     false},
    {"CompPreset", &S::CompPreset, nullptr, 2, "mode", &Z::mode, nullptr, false, true, false},
    // Beside the record (the 88-byte record keeps its layout).
    {"Threads", nullptr, nullptr, 0, "threads", &Z::threads, nullptr, false, true, false},
    {"FrameRecord", nullptr, nullptr, 0, "", &Z::frame_record, nullptr, true, true, false},
    // Mode "Smallest files": the library's mode 5 (see kSmallestRecordPreset).
    {"Smallest", nullptr, nullptr, 0, "", nullptr, nullptr, true, true, false},
};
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
