// The dialogs' logic without windows: the three settings copies, the
// reactions to each control, the validation of Advanced and the chart.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/host.h"
#include "ui/dialog_logic.h"

namespace ui = zrv::ui;
namespace pf = zrv::platform;
using zrv::settings::CodecSettings;
using zrv::test::IsolatedConfig;

namespace {

// Message boxes are collected instead of printed.
struct Boxes {
  std::vector<std::string> texts;
  // Static because the hook takes a plain function pointer; the object travels through the hook's
  // last argument and comes back here as self. Answering Ok lets the calling code go on without a
  // user.
  static pf::Answer Record(const std::string& text, const std::string&, pf::Buttons, pf::Icon,
                           void* self) {
    static_cast<Boxes*>(self)->texts.push_back(text);
    return pf::Answer::Ok;
  }
  // The hook keeps the address of this object, so a Boxes must stay where it was built. The
  // destructor clears the hook instead of restoring an earlier one, so two of them must not
  // overlap.
  Boxes() { pf::SetMessageBoxHook(&Record, this); }
  ~Boxes() { pf::SetMessageBoxHook(nullptr, nullptr); }
};

// Loads into a fresh record, so what a test compares comes from the store and not from the
// dialog's own copies.
CodecSettings Stored() {
  CodecSettings s;
  zrv::settings::LoadSettings(s);
  return s;
}

// ---- Configure ------------------------------------------------------------

TEST(ConfigureLogic, FirstOpenShowsTheBuiltInDefaultsAndShowsNoBox) {
  IsolatedConfig config;
  Boxes boxes;
  ui::DialogCopies c;
  const ui::ConfigureView v = ui::OpenConfigure(c);
  // Quality items count up from method 11, so item 1 stands for method 12. The mode item is the
  // CompPreset value itself.
  EXPECT_EQ(v.qualityItem, 1);
  EXPECT_EQ(v.modeItem, 2);
  EXPECT_FALSE(v.alwaysRgb);
  EXPECT_FALSE(v.interlaced);
  EXPECT_EQ(c.working.SMSAD, 0);  // made from the built-in record
  EXPECT_TRUE(boxes.texts.empty());
}

TEST(ConfigureLogic, StoredChoicesShowInTheControls) {
  IsolatedConfig config;
  CodecSettings s;
  s.Method = 14;
  s.CompPreset = 4;
  s.AlwaysRGB = 1;
  s.Interlaced = 1;
  zrv::settings::SaveSettings(s);
  ui::DialogCopies c;
  const ui::ConfigureView v = ui::OpenConfigure(c);
  // Method 14 minus 11 gives item 3.
  EXPECT_EQ(v.qualityItem, 3);
  EXPECT_EQ(v.modeItem, 4);
  EXPECT_TRUE(v.alwaysRgb);
  EXPECT_TRUE(v.interlaced);
}

// "Smallest files" is stored as Mode Max beside the store's Smallest value,
// shows again on the next open, and leaves when another Mode or manual
// tuning is chosen.
TEST(ConfigureLogic, SmallestFilesIsModeMaxWithTheSmallestValue) {
  IsolatedConfig config;
  ui::DialogCopies c;
  ui::OpenConfigure(c);
  ui::ChooseMode(c, ui::kSmallestFiles);
  // CompPreset is 1 for plain Max as well, so this field cannot tell the two choices apart. The
  // separate Smallest value checked after the save does that.
  EXPECT_EQ(c.working.CompPreset, 1);
  EXPECT_EQ(c.working.FullSearch, 1);
  ui::ConfirmConfigure(c, false, false);
  EXPECT_TRUE(zrv::settings::LoadSmallest());
  // A second set of copies starts without the choice made above, so the item it shows must have
  // come from the store.
  ui::DialogCopies again;
  EXPECT_EQ(ui::OpenConfigure(again).modeItem, ui::kSmallestFiles);
  ui::StartAdvanced(again);
  again.advanced.SMSAD = 0;
  EXPECT_EQ(ui::FinishAdvanced(again), ui::kManualTuning);
  ui::ConfirmConfigure(again, false, false);
  EXPECT_FALSE(zrv::settings::LoadSmallest());
  // Both choices leave CompPreset at 1. Going from one straight to the other shows that choosing
  // plain Max drops the Smallest value even though the preset number stays the same.
  ui::ChooseMode(again, ui::kSmallestFiles);
  ui::ChooseMode(again, 1);
  ui::ConfirmConfigure(again, false, false);
  EXPECT_EQ(ui::OpenConfigure(again).modeItem, 1);
}

TEST(ConfigureLogic, AStoredMethodOutsideTheListSelectsNoItemAndIsKept) {
  IsolatedConfig config;
  Boxes boxes;
  CodecSettings s;
  // Method 15 would be item 4, one past the last quality item, 3. Preset 9 has no mode item
  // either, so both lists report -1, no selection.
  s.Method = 15;
  s.CompPreset = 9;
  zrv::settings::SaveSettings(s);
  ui::DialogCopies c;
  const ui::ConfigureView v = ui::OpenConfigure(c);
  EXPECT_EQ(v.qualityItem, -1);
  EXPECT_EQ(v.modeItem, -1);
  // Confirming with nothing selected must not turn the -1 into a method: 11 + -1 would store 10 in
  // place of the user's 15.
  ui::ConfirmConfigure(c, false, false);
  EXPECT_EQ(Stored().Method, 15);
}

TEST(ConfigureLogic, QualityPresetsFollowTheMode) {
  // Items 2 and 3 turn denoising on and, outside manual tuning (mode 4), also load their own
  // values: 4.0 and 30, or 20.0 and 50. Items 0 and 1 turn it off and leave 7.5 and 44 in place,
  // whatever the mode.
  struct Case {
    int mode, quality;
    double denParam;
    int denThld, denoise;
  };
  // The user's own denoising values (7.5, 44) survive only manual tuning.
  const Case cases[] = {{2, 3, 20.0, 50, 1}, {2, 2, 4.0, 30, 1}, {4, 3, 7.5, 44, 1},
                        {4, 2, 7.5, 44, 1},  {2, 0, 7.5, 44, 0}, {0, 1, 7.5, 44, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE("mode " + std::to_string(k.mode) + ", quality " + std::to_string(k.quality));
    ui::DialogCopies c;
    c.working.DenParam = 7.5;
    c.working.DenThld = 44;
    // The mode goes first because the quality choice depends on it: with mode 4 already set, item
    // 3 must keep 7.5 and 44 instead of loading 20.0 and 50.
    ui::ChooseMode(c, k.mode);
    ui::ChooseQuality(c, k.quality);
    EXPECT_EQ(c.working.Method, 11 + k.quality);
    EXPECT_EQ(c.working.DenParam, k.denParam);
    EXPECT_EQ(c.working.DenThld, k.denThld);
    EXPECT_EQ(c.working.denoiseEnabled, k.denoise);
  }
}

TEST(ConfigureLogic, ModesSetTheDetailedSettings) {
  struct Case {
    int mode, modelNumber, fullSearch, smsad, ppFrame;
  };
  const Case cases[] = {
      {0, 1, 1, 1, 1}, {1, 2, 1, 1, 1}, {2, 2, 0, 1, 1}, {3, 2, 0, 0, 1}, {4, 1, 0, 1, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE("mode " + std::to_string(k.mode));
    ui::DialogCopies c;
    // The starting values are exactly the ones the mode 4 row expects back, which shows that
    // manual tuning changes none of them. The other modes must overwrite at least PPFrame, from 0
    // to 1.
    c.working.ModelNumber = 1;
    c.working.FullSearch = 0;
    c.working.SMSAD = 1;
    c.working.PPFrame = 0;
    ui::ChooseMode(c, k.mode);
    EXPECT_EQ(c.working.CompPreset, k.mode);
    EXPECT_EQ(c.working.ModelNumber, k.modelNumber);
    EXPECT_EQ(c.working.FullSearch, k.fullSearch);
    EXPECT_EQ(c.working.SMSAD, k.smsad);
    EXPECT_EQ(c.working.PPFrame, k.ppFrame);
  }
}

TEST(ConfigureLogic, AdvancedSwitchesToManualTuningOnlyForDetailedChanges) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*change)(CodecSettings&);
    int modeAfter;
  };
  const Case cases[] = {
      {"nothing", [](CodecSettings&) {}, 2},
      {"delta frames", [](CodecSettings& s) { s.Pframes = 0; }, 2},
      {"key-frame interval", [](CodecSettings& s) { s.KeyFramesInterval = 25; }, 2},
      {"PP-Frame", [](CodecSettings& s) { s.PPFrame = 0; }, 4},
      {"FullSearch", [](CodecSettings& s) { s.FullSearch = 1; }, 4},
      {"SMSAD", [](CodecSettings& s) { s.SMSAD = 0; }, 4},
      {"model", [](CodecSettings& s) { s.ModelNumber = 1; }, 4},
      {"threshold", [](CodecSettings& s) { s.DenThld = 31; }, 4},
      {"intensity", [](CodecSettings& s) { s.DenParam = 4.5; }, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ui::DialogCopies c;
    // Mode 2 gives the baseline the edits are measured against: FullSearch 0, SMSAD 1, PPFrame 1
    // and ModelNumber 2, beside the default threshold 30 and intensity 4.0. Each row that expects
    // mode 4 moves one of these off its baseline. An edit equal to the baseline would count as no
    // change.
    ui::ChooseMode(c, 2);
    ui::StartAdvanced(c);
    k.change(c.advanced);
    EXPECT_EQ(ui::FinishAdvanced(c), k.modeAfter);
    EXPECT_EQ(c.working.CompPreset, k.modeAfter);
    // Finishing takes over the whole advanced copy, with the preset replaced by the resulting
    // mode. Delta frames and the key-frame interval are compared on their own below, so the check
    // of them does not rest on which fields SettingsEqual looks at.
    CodecSettings expected = c.advanced;
    expected.CompPreset = k.modeAfter;
    EXPECT_TRUE(zrv::settings::SettingsEqual(c.working, expected));
    EXPECT_EQ(c.working.Pframes, c.advanced.Pframes);
    EXPECT_EQ(c.working.KeyFramesInterval, c.advanced.KeyFramesInterval);
  }
}

TEST(ConfigureLogic, OkSavesTheWorkingCopyWithTheFormatBoxes) {
  IsolatedConfig config;
  ui::DialogCopies c;
  ui::OpenConfigure(c);
  ui::ChooseQuality(c, 3);
  ui::ChooseMode(c, 2);
  ui::StartAdvanced(c);
  // Mode 2 had PPFrame at 1, so this edit turns the preset into 4. The denoising values 20.0 and
  // 50 loaded by quality item 3 must outlive that switch.
  c.advanced.PPFrame = 0;
  ui::FinishAdvanced(c);
  // Set on purpose to show that confirming clears it: the stored value is expected to be 0.
  c.working.EnableRGBA = 1;
  // The two flags are the AlwaysRGB and Interlaced boxes, in that order. They reach the record
  // here, at the save, and not through the earlier calls.
  ui::ConfirmConfigure(c, true, false);
  const CodecSettings s = Stored();
  EXPECT_EQ(s.Method, 14);
  EXPECT_EQ(s.CompPreset, 4);
  EXPECT_EQ(s.PPFrame, 0);
  EXPECT_EQ(s.SMSAD, 1);
  EXPECT_EQ(s.DenParam, 20.0);
  EXPECT_EQ(s.DenThld, 50);
  EXPECT_EQ(s.AlwaysRGB, 1);
  EXPECT_EQ(s.Interlaced, 0);
  EXPECT_EQ(s.EnableRGBA, 0);
}

TEST(ConfigureLogic, WithoutOkNothingIsSaved) {
  IsolatedConfig config;
  ui::DialogCopies c;
  ui::OpenConfigure(c);
  // Read after opening, so anything the opening itself might write is not taken for a change made
  // by the later steps.
  const CodecSettings before = Stored();
  // Item 0 is method 11 while the default is 12, so a save that happened too early would show in
  // Method.
  ui::ChooseQuality(c, 0);
  ui::StartAdvanced(c);
  c.advanced.FullSearch = 1;
  ui::FinishAdvanced(c);
  const CodecSettings after = Stored();
  EXPECT_EQ(after.Method, before.Method);
  EXPECT_TRUE(zrv::settings::SettingsEqual(after, before));
  EXPECT_EQ(after.CompPreset, before.CompPreset);
}

// ---- Advanced --------------------------------------------------------------

TEST(AdvancedLogic, OpeningFillsTheControls) {
  CodecSettings s;
  s.DenThld = 50;
  s.DenParam = 20.0;
  s.FullSearch = 1;
  s.SMSAD = 0;
  s.PPFrame = 1;
  s.Pframes = 0;
  s.KeyFramesInterval = 12;
  s.ModelNumber = 1;
  const ui::AdvancedControls k = ui::OpenAdvanced(s);
  EXPECT_EQ(k.threshold, "50");
  // Intensity is shown with three decimals, so 20.0 becomes 20.000.
  EXPECT_EQ(k.intensity, "20.000");
  EXPECT_EQ(k.keyInterval, "12");
  // There is no stored flag for this box: an interval other than 0 checks it and enables the
  // interval field. The default record below, with interval 0, shows the opposite.
  EXPECT_TRUE(k.forceKeyFrames);
  EXPECT_TRUE(k.keyIntervalEnabled);
  EXPECT_TRUE(k.fullSearch);
  EXPECT_FALSE(k.smsad);
  EXPECT_TRUE(k.ppFrame);
  EXPECT_FALSE(k.pframes);
  EXPECT_EQ(k.modelItem, 0);
  // The motion item packs two settings, FullSearch as bit 0 and SMSAD as bit 1. Here 1 + 2 * 0
  // gives 1.
  EXPECT_EQ(k.motionItem, 1);

  const ui::AdvancedControls d = ui::OpenAdvanced(CodecSettings{});
  EXPECT_EQ(d.intensity, "4.000");
  EXPECT_EQ(d.keyInterval, "0");
  EXPECT_FALSE(d.forceKeyFrames);
  EXPECT_FALSE(d.keyIntervalEnabled);
  EXPECT_EQ(d.modelItem, 1);
  EXPECT_EQ(d.motionItem, 0);
}

TEST(AdvancedLogic, MotionBoxesAndListFollowEachOther) {
  for (int item = 0; item < 4; ++item) {
    SCOPED_TRACE(item);
    CodecSettings s;
    // Starts at 0 so that the check below can see that choosing from the motion list also turns
    // PP-Frame on.
    s.PPFrame = 0;
    ui::AdvancedControls k = ui::OpenAdvanced(s);
    k.motionItem = item;
    ui::ChooseMotion(k, s);
    EXPECT_EQ(k.fullSearch, (item & 1) != 0);
    EXPECT_EQ(k.smsad, (item & 2) != 0);
    EXPECT_TRUE(k.ppFrame);
    // Item 2, for example, gives 2 & 1 = 0 for FullSearch and 2 >> 1 = 1 for SMSAD.
    EXPECT_EQ(s.FullSearch, item & 1);
    EXPECT_EQ(s.SMSAD, item >> 1);
    EXPECT_EQ(s.PPFrame, 1);
  }
  CodecSettings s;
  ui::AdvancedControls k = ui::OpenAdvanced(s);
  // The handlers expect the box to hold its new state already; they copy it to the settings and
  // rebuild the list item from both boxes. The item goes 1, then 3, then back to 2 as FullSearch
  // is cleared.
  k.fullSearch = true;
  ui::ClickFullSearch(k, s);
  EXPECT_EQ(s.FullSearch, 1);
  EXPECT_EQ(k.motionItem, 1);
  k.smsad = true;
  ui::ClickSmsad(k, s);
  EXPECT_EQ(s.SMSAD, 1);
  EXPECT_EQ(k.motionItem, 3);
  k.fullSearch = false;
  ui::ClickFullSearch(k, s);
  EXPECT_EQ(k.motionItem, 2);
  // PP-Frame has no bit in the motion item, so clearing it leaves the list at 2.
  k.ppFrame = false;
  ui::ClickPPFrame(k, s);
  EXPECT_EQ(s.PPFrame, 0);
  EXPECT_EQ(k.motionItem, 2);
}

TEST(AdvancedLogic, ModelListAndKeyFrameBox) {
  CodecSettings s;
  ui::AdvancedControls k = ui::OpenAdvanced(s);
  k.modelItem = 0;
  ui::ChooseModel(k, s);
  EXPECT_EQ(s.ModelNumber, 1);
  k.modelItem = 1;
  ui::ChooseModel(k, s);
  EXPECT_EQ(s.ModelNumber, 2);
  k.forceKeyFrames = true;
  // This handler gets the controls alone: it enables or disables the interval field, and the
  // settings take the interval on OK.
  ui::ClickForceKeyFrames(k);
  EXPECT_TRUE(k.keyIntervalEnabled);
  k.forceKeyFrames = false;
  ui::ClickForceKeyFrames(k);
  EXPECT_FALSE(k.keyIntervalEnabled);
}

TEST(AdvancedLogic, OkValidatesThresholdThenIntensity) {
  const char* kThreshold = "Treshold should be an integer value between 1 and 9999.";
  const char* kIntensity = "Intensity must be a positive real number";
  const char* kRange = "Intensity must be a positive real number from 0.0001 to 429496.7295";
  // The two numbers are read for accepted rows; refused rows carry them as filler. Text that is
  // malformed or not positive gets kIntensity, while a well-formed positive number outside the
  // storable range gets kRange. That is why 1e999 and the forty-digit number are refused with
  // different messages.
  struct Case {
    const char* threshold;
    const char* intensity;
    const char* refusal;  // null: accepted
    int denThld;
    double denParam;
  };
  const Case cases[] = {
      {"", "4.000", kThreshold, 0, 0},
      {"  ", "4.000", kThreshold, 0, 0},
      {"12a", "4.000", kThreshold, 0, 0},
      {"", "0", kThreshold, 0, 0},  // the threshold is checked first
      {"9999", "4.000", nullptr, 9999, 4.0},
      {"1", "0.001", nullptr, 1, 0.001},
      {"0", "4.000", kThreshold, 0, 0},  // below the range the message names
      {"000", "4.000", kThreshold, 0, 0},
      {"10000", "4.000", kThreshold, 0, 0},  // only typed by a program, past the box's limit
      {" 30", "2.5", kThreshold, 0, 0},      // the checks the tool makes: digits only
      {"+30", "2.5", kThreshold, 0, 0},
      {"30", " 2.5", kIntensity, 30, 0},
      {"30", "+2.5", kIntensity, 30, 0},
      {"30", "2.5 extra", kIntensity, 30, 0},
      {"30", "1e1", kIntensity, 30, 0},
      {"30", "0x10", kIntensity, 30, 0},
      {"30", "2.", nullptr, 30, 2.0},
      {"30", ".5", nullptr, 30, 0.5},
      // The store keeps intensity x 10000 in 32 bits: a larger one would be
      // stored wrapped, a smaller one as 0.
      {"30", "429496.7295", nullptr, 30, 429496.7295},
      {"30", "429496.7296", kRange, 30, 0},
      {"30", "500000", kRange, 30, 0},
      {"30", "0.0001", nullptr, 30, 0.0001},
      {"30", "0.00009", kRange, 30, 0},
      {"30", "0", kIntensity, 30, 0},
      {"30", "-1", kIntensity, 30, 0},
      {"30", "none", kIntensity, 30, 0},
      {"30", "", kIntensity, 30, 0},
      {"30", "inf", kIntensity, 30, 0},
      {"30", "nan", kIntensity, 30, 0},
      {"30", "1e999", kIntensity, 30, 0},
      {"30", "1000000000000000000000000000000000000000", kRange, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.threshold + "' '" + c.intensity + "'");
    CodecSettings s;
    // No row uses 9.0, so finding it after a refusal proves that the intensity was left alone.
    s.DenParam = 9.0;
    ui::AdvancedControls k = ui::OpenAdvanced(s);
    k.threshold = c.threshold;
    k.intensity = c.intensity;
    const ui::Refusal r = ui::ConfirmAdvanced(k, s);
    if (c.refusal) {
      ASSERT_NE(r.text, nullptr);
      EXPECT_STREQ(r.text, c.refusal);
      EXPECT_STREQ(r.caption, "Try again");
      // This compares addresses, not characters. It works because the rows hold the kThreshold
      // pointer itself. A refused threshold must leave the default of 30 in place.
      if (c.refusal == kThreshold) {
        EXPECT_EQ(s.DenThld, 30);
      }
      EXPECT_EQ(s.DenParam, 9.0);
    } else {
      EXPECT_EQ(r.text, nullptr);
      EXPECT_EQ(s.DenThld, c.denThld);
      EXPECT_EQ(s.DenParam, c.denParam);
      // Goes through the 32-bit stored form and back, with one stored step as tolerance. The upper
      // limit times 10000 is 4294967295, the largest 32-bit value; one step more would wrap to 0.
      EXPECT_NEAR(zrv::settings::DenParamFromDword(zrv::settings::DenParamToDword(s.DenParam)),
                  c.denParam, 1e-4);
    }
  }
}

TEST(AdvancedLogic, OkTakesTheBoxesListsAndInterval) {
  struct Case {
    bool force;
    const char* interval;
    int expected;
  };
  // An interval counts while the force box is checked. Empty or non-numeric text is not refused
  // like a bad threshold but becomes 0, which means no forced key frames.
  const Case cases[] = {{true, "25", 25}, {false, "25", 0}, {true, "", 0}, {true, "x", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    CodecSettings s;
    ui::AdvancedControls k = ui::OpenAdvanced(s);
    // The controls are changed without calling their click handlers, so confirming has to read
    // each one itself.
    k.fullSearch = true;
    k.smsad = true;
    k.ppFrame = false;
    k.pframes = false;
    k.modelItem = 0;
    k.forceKeyFrames = c.force;
    k.keyInterval = c.interval;
    ASSERT_EQ(ui::ConfirmAdvanced(k, s).text, nullptr);
    EXPECT_EQ(s.FullSearch, 1);
    EXPECT_EQ(s.SMSAD, 1);
    EXPECT_EQ(s.PPFrame, 0);
    EXPECT_EQ(s.Pframes, 0);
    EXPECT_EQ(s.ModelNumber, 1);
    EXPECT_EQ(s.KeyFramesInterval, c.expected);
  }
}

TEST(AdvancedLogic, ParseCount) {
  struct Case {
    const char* text;
    // The result for text that is not a count is -1. Blanks around the digits are accepted here,
    // unlike in the threshold field, but signs are not. The largest count is 2147483647, the top
    // of a 32-bit int.
    int64_t value;
  };
  const Case cases[] = {{"0", 0},
                        {"0042", 42},
                        {" 7\t", 7},
                        {"", -1},
                        {"-1", -1},
                        {"+1", -1},
                        {"1 2", -1},
                        {"1.0", -1},
                        {"2147483647", 2147483647},
                        {"2147483648", -1},
                        {"99999999999999999999", -1}};
  for (const Case& c : cases) EXPECT_EQ(ui::ParseCount(c.text), c.value) << c.text;
}

// ---- The chart --------------------------------------------------------------

TEST(Chart, ValuesFollowTheSettings) {
  // Quality is 100 for method 11 and falls by 20 per method to 40 for 14; methods 10 and 15 give
  // 0. In these rows decompression speed fits 20, plus 40 for a method above 11, plus 40 for model
  // 2: method 12 with model 1 gives 60.
  struct Case {
    int method, modelNumber, fullSearch, smsad, ppFrame;
    ui::ChartValues want;
  };
  const Case cases[] = {
      {11, 2, 0, 0, 1, {100, 13, 78, 60}}, {12, 2, 0, 1, 1, {80, 46, 86, 100}},
      {13, 1, 1, 1, 1, {60, 89, 8, 60}},   {14, 2, 1, 0, 0, {40, 78, 49, 100}},
      {11, 1, 1, 0, 1, {100, 36, 29, 20}}, {12, 1, 0, 0, 0, {80, 55, 82, 60}},
      {10, 2, 0, 1, 1, {0, 6, 70, 60}},    {15, 2, 1, 1, 0, {0, 11, 24, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + " model " + std::to_string(c.modelNumber) +
                 " fs " + std::to_string(c.fullSearch) + " smsad " + std::to_string(c.smsad) +
                 " pp " + std::to_string(c.ppFrame));
    CodecSettings s;
    s.Method = c.method;
    s.ModelNumber = c.modelNumber;
    s.FullSearch = c.fullSearch;
    s.SMSAD = c.smsad;
    s.PPFrame = c.ppFrame;
    const ui::ChartValues v = ui::ChartValuesOf(s);
    EXPECT_EQ(v.quality, c.want.quality);
    EXPECT_EQ(v.compression, c.want.compression);
    EXPECT_EQ(v.compressionSpeed, c.want.compressionSpeed);
    EXPECT_EQ(v.decompressionSpeed, c.want.decompressionSpeed);
  }
}

// Paints the fills into a picture of the chart (labels left blank).
std::vector<ui::Rgb> Render(const CodecSettings& s) {
  const int w = ui::kLabelsWidth + ui::kBarAreaWidth, h = ui::kChartHeight;
  // The odd colour marks pixels that no fill touched, so the label area can be told from painted
  // ones.
  std::vector<ui::Rgb> pixels(size_t(w) * h, ui::Rgb{1, 2, 3});
  // Fills are painted in list order and a later one covers an earlier one, so their order is part
  // of the result.
  for (const ui::ChartFill& f : ui::ChartFills(s, 0, 0)) {
    // Expectations are used because the ASSERT macros need a function that returns void.
    EXPECT_LE(0, f.left);
    EXPECT_LE(f.right, w);
    EXPECT_LE(0, f.top);
    EXPECT_LE(f.bottom, h);
    for (int y = f.top; y < f.bottom; ++y) {
      // Right and bottom are exclusive, so a fill whose right edge equals the width still ends on
      // the last column.
      for (int x = f.left; x < f.right; ++x) pixels[size_t(y) * w + x] = f.colour;
    }
  }
  return pixels;
}

TEST(Chart, EveryPixelIsBarGridOrArea) {
  CodecSettings s;
  const ui::ChartValues v = ui::ChartValuesOf(s);
  // The bars from top to bottom; the row number computed below indexes this array, so the chart
  // must not be taller than four rows.
  const int values[] = {v.quality, v.compression, v.compressionSpeed, v.decompressionSpeed};
  const std::vector<ui::Rgb> p = Render(s);
  const int w = ui::kLabelsWidth + ui::kBarAreaWidth;
  auto at = [&](int x, int y) { return p[size_t(y) * w + x]; };
  const ui::Rgb blank{1, 2, 3};
  const int area = ui::kLabelsWidth;
  for (int y = 0; y < ui::kChartHeight; ++y) {
    // Row lines start at the second row and run across the label area too. The top edge has none.
    const bool rowLine = y > 0 && y % ui::kRowHeight == 0;
    const int row = y / ui::kRowHeight, inRow = y % ui::kRowHeight;
    const bool barRow = inRow >= ui::kBarInset && inRow < ui::kBarInset + ui::kBarHeight;
    // Values are percentages of the bar area, rounded down to whole pixels.
    const int barEnd = area + values[row] * ui::kBarAreaWidth / 100;
    for (int x = 0; x < w; ++x) {
      ui::Rgb want;
      if (x < area) {
        want = rowLine ? ui::kGridColour : blank;
      } else if (barRow && x < barEnd) {
        // Tested before the grid, as a bar covers the vertical lines it crosses.
        want = ui::kBarColour;
      } else if (rowLine || (x > area && (x - area) % ui::kGridStep == 0)) {
        want = ui::kGridColour;
      } else {
        want = ui::kBarAreaColour;
      }
      // Stops at the first wrong pixel, since one misplaced fill would otherwise report a failure
      // for each pixel it covers.
      ASSERT_EQ(at(x, y), want) << "at " << x << "," << y;
    }
  }
}

TEST(Chart, FillsFollowTheDialogsOrigin) {
  CodecSettings s;
  const auto at0 = ui::ChartFills(s, 0, 0);
  const auto moved = ui::ChartFills(s, ui::kConfigureChartLeft, ui::kChartTop);
  // Must hold before the loop, which indexes both lists by the length of the first.
  ASSERT_EQ(at0.size(), moved.size());
  for (size_t i = 0; i < at0.size(); ++i) {
    EXPECT_EQ(moved[i].left, at0[i].left + ui::kConfigureChartLeft);
    EXPECT_EQ(moved[i].right, at0[i].right + ui::kConfigureChartLeft);
    EXPECT_EQ(moved[i].top, at0[i].top + ui::kChartTop);
    EXPECT_EQ(moved[i].bottom, at0[i].bottom + ui::kChartTop);
  }
}

}  // namespace
