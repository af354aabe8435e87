// What the Configure, Advanced and About dialogs do, apart from the windows:
// the process-wide settings copies, the reactions to each control, the
// validation of Advanced and the bar chart. The windowed dialogs only move
// values between their controls and these functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/common.h"
#include "settings/settings.h"

namespace zrv::ui {

inline constexpr const char* kQualityItems[] = {
    "Absolutely lossless", "Allow colorspace conversion", "Allow denoising (visually lossless)",
    "Allow stronger denoising"};
inline constexpr const char* kModeItems[] = {"Max compression, slow decompr.",
                                             "Max compression, faster decompr.",
                                             "Balanced",
                                             "Maximize speed",
                                             "Manual tuning (Advanced button)",
                                             "Smallest files"};
inline constexpr const char* kModelItems[] = {"0.5.8 (better compression)", "0.6.0 (better speed)"};
inline constexpr const char* kMotionItems[] = {"Fast Compression", "Maximum Compression",
                                               "Fast Compression After DVD",
                                               "Maximum Compression After DVD"};
inline constexpr int kManualTuning = 4;  // the Mode item the Advanced page switches to
// "Smallest files": the record of Mode Max with the store's Smallest value.
inline constexpr int kSmallestFiles = 5;

// The three copies: stored (loaded when Configure opens, saved on its OK),
// working (edited by Configure) and advanced (edited by Advanced).
struct DialogCopies {
  settings::CodecSettings stored;
  settings::CodecSettings working;
  settings::CodecSettings advanced;
  // Mode "Smallest files" in the stored and the working copy.
  bool storedSmallest = false;
  bool workingSmallest = false;
};
// The copies of the process, at the built-in defaults until Configure opens.
DialogCopies& ProcessCopies();

// ---- Configure ------------------------------------------------------------

struct ConfigureView {
  int qualityItem = -1;  // -1: no item (a stored Method outside 11 to 14)
  int modeItem = -1;
  bool alwaysRgb = false;
  bool interlaced = false;
};

// Loads the stored copy from the store and starts the working copy from it.
ConfigureView OpenConfigure(DialogCopies& c);
void ChooseQuality(DialogCopies& c, int item);
void ChooseMode(DialogCopies& c, int item);
// Before Advanced runs: the advanced copy starts from the working copy.
void StartAdvanced(DialogCopies& c);
// After Advanced ended with OK; returns the Mode item to show, which is
// manual tuning when the detailed settings changed.
int FinishAdvanced(DialogCopies& c);
// OK: saves the working copy with the two format switches.
void ConfirmConfigure(DialogCopies& c, bool alwaysRgb, bool interlaced);
// The Mode item of a CompPreset (-1 outside 0 to 4), or Smallest files.
int ModeItemOf(const settings::CodecSettings& s, bool smallest = false);

// ---- Advanced --------------------------------------------------------------

// The state of the Advanced page's controls.
struct AdvancedControls {
  std::string threshold;    // 1029, at most kThresholdDigits characters
  std::string intensity;    // 1030
  std::string keyInterval;  // 1043
  bool keyIntervalEnabled = false;
  bool fullSearch = false;      // 1036
  bool smsad = false;           // 1037 "After DVD or DivX"
  bool ppFrame = false;         // 1038
  bool pframes = false;         // 1041
  bool forceKeyFrames = false;  // 1042
  int modelItem = -1;           // 1040
  int motionItem = -1;          // 1039
};
inline constexpr int kThresholdDigits = 4;

AdvancedControls OpenAdvanced(const settings::CodecSettings& s);
// Each takes the controls after the user's change (the box already toggled,
// the item already chosen) and updates the copy and the dependent controls.
void ClickFullSearch(AdvancedControls& k, settings::CodecSettings& s);
void ClickSmsad(AdvancedControls& k, settings::CodecSettings& s);
void ChooseMotion(AdvancedControls& k, settings::CodecSettings& s);
void ClickPPFrame(AdvancedControls& k, settings::CodecSettings& s);
void ChooseModel(AdvancedControls& k, settings::CodecSettings& s);
void ClickForceKeyFrames(AdvancedControls& k);

// A refused OK names its box; the page stays open with the user's text.
struct Refusal {
  const char* text = nullptr;  // null: accepted
  const char* caption = "Try again";
};
Refusal ConfirmAdvanced(const AdvancedControls& k, settings::CodecSettings& s);

// A whole unsigned decimal number (spaces around it allowed) up to INT32_MAX;
// -1 when the text holds none.
int64_t ParseCount(const std::string& text);

// ---- The bar chart ----------------------------------------------------------

struct ChartValues {
  int quality = 0;
  int compression = 0;
  int compressionSpeed = 0;
  int decompressionSpeed = 0;
};
ChartValues ChartValuesOf(const settings::CodecSettings& s);

inline constexpr int kChartTop = 8;
inline constexpr int kConfigureChartLeft = 218;
inline constexpr int kAdvancedChartLeft = 28;
inline constexpr int kLabelsWidth = 85;  // bitmap 110
inline constexpr int kChartHeight = 144;
inline constexpr int kBarAreaWidth = 87;
inline constexpr int kRowHeight = 36;
inline constexpr int kGridStep = 17;
inline constexpr int kBarHeight = 18;
inline constexpr int kBarInset = 9;

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kBarAreaColour{100, 160, 220};
inline constexpr Rgb kGridColour{192, 192, 192};
inline constexpr Rgb kBarColour{0, 128, 0};

// A filled rectangle; right and bottom are exclusive.
struct ChartFill {
  int left, top, right, bottom;
  Rgb colour;
};
// What is painted right of the labels bitmap (placed at left, top), in
// painting order: the bar area, the grid, the four bars.
std::vector<ChartFill> ChartFills(const settings::CodecSettings& s, int left, int top);

}  // namespace zrv::ui
