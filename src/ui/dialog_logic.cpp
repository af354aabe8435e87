/*
 * Holds the state behind a Configure dialog, an Advanced dialog and a bar chart, apart from any
 * window calls. OpenConfigure loads the stored settings into a working copy, which the Choose
 * functions edit. StartAdvanced makes a further copy, FinishAdvanced takes it back, and only
 * ConfirmConfigure saves. The Advanced functions translate between control states and whichever
 * settings they are passed, and the chart derives its bars from settings alone.
 */
#include "ui/dialog_logic.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zrv::ui {

using settings::CodecSettings;

DialogCopies& ProcessCopies() {
  static DialogCopies copies;
  return copies;
}

// ---- Configure ------------------------------------------------------------

int ModeItemOf(const CodecSettings& s, bool smallest) {
  // The smallest-files mode shares its CompPreset number with a plain preset; only the flag tells
  // them apart.
  if (smallest && s.CompPreset == settings::kSmallestRecordPreset) return kSmallestFiles;
  return s.CompPreset >= 0 && s.CompPreset <= kManualTuning ? s.CompPreset : -1;
}

// Reloading overwrites the working copy, so edits left unconfirmed by an earlier opening are
// dropped.
ConfigureView OpenConfigure(DialogCopies& c) {
  settings::LoadSettings(c.stored);
  c.working = c.stored;
  // The saved flag counts only beside its own preset number; with any other preset it is ignored.
  c.storedSmallest = c.workingSmallest =
      c.stored.CompPreset == settings::kSmallestRecordPreset && settings::LoadSmallest();
  ConfigureView v;
  // Methods 11 to 14 are items 0 to 3, so 13 selects item 2; -1 stands for no matching item.
  v.qualityItem = c.working.Method >= 11 && c.working.Method <= 14 ? c.working.Method - 11 : -1;
  v.modeItem = ModeItemOf(c.working, c.workingSmallest);
  v.alwaysRgb = c.working.AlwaysRGB != 0;
  v.interlaced = c.working.Interlaced != 0;
  return v;
}

void ChooseQuality(DialogCopies& c, int item) {
  if (item < 0 || item > 3) return;
  c.working.Method = 11 + item;
  settings::ApplyPreset(c.working);
}

void ChooseMode(DialogCopies& c, int item) {
  if (item < 0 || item > kSmallestFiles) return;
  c.workingSmallest = item == kSmallestFiles;
  c.working.CompPreset = c.workingSmallest ? settings::kSmallestRecordPreset : item;
  settings::ApplyPreset(c.working);
}

void StartAdvanced(DialogCopies& c) {
  c.advanced = c.working;
}

int FinishAdvanced(DialogCopies& c) {
  // Compare before the copy below, which would make the two equal and hide every edit.
  const bool changed = !settings::SettingsEqual(c.advanced, c.working);
  c.working = c.advanced;
  if (changed) {
    // Any edit turns the mode into manual tuning; without one, the preset and the smallest flag
    // stay.
    c.working.CompPreset = kManualTuning;
    c.workingSmallest = false;
  }
  return ModeItemOf(c.working, c.workingSmallest);
}

void ConfirmConfigure(DialogCopies& c, bool alwaysRgb, bool interlaced) {
  // The two check boxes arrive as arguments and go into the stored copy only; working keeps its
  // own values.
  c.stored = c.working;
  c.stored.AlwaysRGB = alwaysRgb ? 1 : 0;
  c.stored.Interlaced = interlaced ? 1 : 0;
  c.stored.EnableRGBA = 0;
  settings::SaveSettings(c.stored);
  // Written only on a change; the update below keeps a second confirm from writing it again.
  if (c.workingSmallest != c.storedSmallest) settings::SaveSmallest(c.workingSmallest);
  c.storedSmallest = c.workingSmallest;
}

// ---- Advanced --------------------------------------------------------------

namespace {

int MotionItemOf(const CodecSettings& s) {
  // Bit 0 is FullSearch and bit 1 SMSAD, so SMSAD alone gives item 2. ChooseMotion decodes the
  // same bits.
  return 2 * (s.SMSAD ? 1 : 0) + (s.FullSearch ? 1 : 0);
}

void ReselectMotion(AdvancedControls& k, const CodecSettings& s) {
  k.motionItem = MotionItemOf(s);
}

}  // namespace

AdvancedControls OpenAdvanced(const CodecSettings& s) {
  AdvancedControls k;
  // A negative value shows in unsigned form: -1 becomes 4294967295 before the cut to
  // kThresholdDigits.
  k.threshold = std::to_string(static_cast<uint32_t>(s.DenThld));
  if (k.threshold.size() > kThresholdDigits) k.threshold.resize(kThresholdDigits);
  char intensity[64];
  // snprintf cuts the text to the buffer; a huge double can need over 300 digits.
  std::snprintf(intensity, sizeof intensity, "%.3lf", s.DenParam);
  k.intensity = intensity;
  k.keyInterval = std::to_string(static_cast<uint32_t>(s.KeyFramesInterval));
  k.fullSearch = s.FullSearch != 0;
  k.smsad = s.SMSAD != 0;
  k.ppFrame = s.PPFrame != 0;
  k.pframes = s.Pframes != 0;
  k.forceKeyFrames = s.KeyFramesInterval != 0;
  k.keyIntervalEnabled = k.forceKeyFrames;
  k.modelItem = s.ModelNumber == 1 || s.ModelNumber == 2 ? s.ModelNumber - 1 : -1;
  k.motionItem = MotionItemOf(s);
  return k;
}

void ClickFullSearch(AdvancedControls& k, CodecSettings& s) {
  s.FullSearch = k.fullSearch ? 1 : 0;
  ReselectMotion(k, s);
}

void ClickSmsad(AdvancedControls& k, CodecSettings& s) {
  s.SMSAD = k.smsad ? 1 : 0;
  ReselectMotion(k, s);
}

void ChooseMotion(AdvancedControls& k, CodecSettings& s) {
  if (k.motionItem >= 0 && k.motionItem <= 3) {
    k.fullSearch = (k.motionItem & 1) != 0;
    k.smsad = (k.motionItem & 2) != 0;
    // Picking a motion item also switches PPFrame on; ClickPPFrame can clear it afterwards.
    k.ppFrame = true;
  }
  s.FullSearch = k.fullSearch ? 1 : 0;
  s.SMSAD = k.smsad ? 1 : 0;
  s.PPFrame = k.ppFrame ? 1 : 0;
}

void ClickPPFrame(AdvancedControls& k, CodecSettings& s) {
  s.PPFrame = k.ppFrame ? 1 : 0;
}

void ChooseModel(AdvancedControls& k, CodecSettings& s) {
  if (k.modelItem == 0) s.ModelNumber = 1;
  if (k.modelItem == 1) s.ModelNumber = 2;
}

void ClickForceKeyFrames(AdvancedControls& k) {
  k.keyIntervalEnabled = k.forceKeyFrames;
}

int64_t ParseCount(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  if (b == e) return -1;
  int64_t v = 0;
  for (size_t i = b; i < e; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
    // Checked after each digit, so v cannot overflow 64 bits however long the text: 2147483647
    // passes, 2147483648 gives -1.
    if (v > INT32_MAX) return -1;
  }
  return v;
}

Refusal ConfirmAdvanced(const AdvancedControls& k, CodecSettings& s) {
  // The checks `zrv config` makes too; the threshold first.
  if (const char* why = settings::ParseDenThld(k.threshold, &s.DenThld)) return {why};
  // A refusal returns at once, so the boxes, model and interval are copied only after both numbers
  // pass.
  if (const char* why = settings::ParseDenParam(k.intensity, &s.DenParam)) return {why};
  s.FullSearch = k.fullSearch ? 1 : 0;
  s.SMSAD = k.smsad ? 1 : 0;
  s.PPFrame = k.ppFrame ? 1 : 0;
  s.Pframes = k.pframes ? 1 : 0;
  // With no model selected, ModelNumber keeps its value, even one outside 1 and 2.
  if (k.modelItem == 0) s.ModelNumber = 1;
  if (k.modelItem == 1) s.ModelNumber = 2;
  const int64_t interval = k.forceKeyFrames ? ParseCount(k.keyInterval) : 0;
  // Zero means no forced key frames, as OpenAdvanced reads it; a cleared box and text that
  // ParseCount rejects both end here.
  s.KeyFramesInterval = interval > 0 ? static_cast<int32_t>(interval) : 0;
  return {};
}

// ---- The bar chart ----------------------------------------------------------

ChartValues ChartValuesOf(const CodecSettings& s) {
  ChartValues v;
  switch (s.Method) {
    case 11:
      v.quality = 100, v.compression = 10;
      break;
    case 12:
      v.quality = 80, v.compression = 40;
      break;
    case 13:
      v.quality = 60, v.compression = 60;
      break;
    case 14:
      v.quality = 40, v.compression = 70;
      break;
    default:
      break;
  }
  // For methods 11 to 14 the sum stays below 100: at most 70 + 15 + 8 + 3 + 3 = 99.
  if (s.ModelNumber == 1) v.compression += 15;
  if (s.FullSearch) v.compression += 8;
  if (s.PPFrame) v.compression += 3;
  if (s.SMSAD) v.compression += 3;

  // Full search gives 4 to 49 and the other branch 54 to 98, so full search always charts as
  // slower.
  if (s.FullSearch) {
    v.compressionSpeed = s.SMSAD ? 4 : 29;
    if (!s.PPFrame) v.compressionSpeed += 12;
    if (s.ModelNumber > 1) v.compressionSpeed += 4;
    if (s.Method > 11) v.compressionSpeed += 4;
  } else {
    v.compressionSpeed = s.ModelNumber > 1 ? 70 : 54;
    if (s.Method > 11) v.compressionSpeed += 16;
    if (!s.SMSAD) v.compressionSpeed += 8;
    if (!s.PPFrame) v.compressionSpeed += 4;
  }

  v.decompressionSpeed = 20;
  if (s.Method > 11) v.decompressionSpeed += 40;
  if (s.ModelNumber > 1) v.decompressionSpeed += 40;
  return v;
}

std::vector<ChartFill> ChartFills(const CodecSettings& s, int left, int top) {
  const int areaLeft = left + kLabelsWidth;
  const int right = areaLeft + kBarAreaWidth;
  const int bottom = top + kChartHeight;
  std::vector<ChartFill> fills;
  // Order matters when the fills are painted in sequence: background, grid, then bars on top.
  fills.push_back({areaLeft, top, right, bottom, kBarAreaColour});
  for (int y = top + kRowHeight; y < bottom; y += kRowHeight) {
    fills.push_back({left, y, right, y + 1, kGridColour});
  }
  for (int x = areaLeft + kGridStep; x < right; x += kGridStep) {
    fills.push_back({x, top, x + 1, bottom, kGridColour});
  }
  const ChartValues v = ChartValuesOf(s);
  const int values[] = {v.quality, v.compression, v.compressionSpeed, v.decompressionSpeed};
  for (int row = 0; row < 4; ++row) {
    const int y = top + row * kRowHeight + kBarInset;
    // Values are percentages of the bar area; multiplying before the integer division keeps those
    // below 100 from becoming zero.
    fills.push_back(
        {areaLeft, y, areaLeft + values[row] * kBarAreaWidth / 100, y + kBarHeight, kBarColour});
  }
  return fills;
}

}  // namespace zrv::ui
