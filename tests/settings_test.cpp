/*
 * Checks how the codec settings record is loaded from and saved to its text store, how presets
 * fill it in and how two records compare. The store tests run on a fixture that points
 * XDG_CONFIG_HOME at a temporary folder and hooks the message boxes. They write a store file by
 * hand or let the code create it, call the settings functions, then compare the record, the file
 * text and the recorded boxes. Environment, hook and file size limit belong to the whole process,
 * so these tests must run one after another and put back what they change. The conversion, preset,
 * table and equality tests need no store and use plain TEST.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pf = zrv::platform;
namespace fs = std::filesystem;
using zrv::settings::CodecSettings;

namespace {

// One message box as the user would see it. The defaulted comparison lets a test compare a whole
// vector of boxes, so number, order and wording are checked together.
struct Box {
  std::string caption, text;
  bool operator==(const Box&) const = default;
};
// GoogleTest picks this up to print boxes in a failed comparison; without it the message would
// show raw bytes.
std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << '{' << b.caption << " | " << b.text << '}';
}

// What the hook collects during one test. The flag starts true and can only drop to false, so one
// box with other buttons or another icon spoils it for the rest of the test.
struct BoxLog {
  std::vector<Box> boxes;
  bool allWarningOk = true;
};

// Stands in for the real message box: it gets the fixture's log through the context pointer and
// answers Ok at once, so no test waits for a user.
pf::Answer RecordBox(const std::string& text, const std::string& caption, pf::Buttons buttons,
                     pf::Icon icon, void* context) {
  auto* log = static_cast<BoxLog*>(context);
  log->boxes.push_back({caption, text});
  log->allWarningOk &= buttons == pf::Buttons::Ok && icon == pf::Icon::Warning;
  return pf::Answer::Ok;
}

// Caption expected when the parent of the key cannot be opened. Reading and writing share it, so
// only the position in the log tells the two apart.
const char* const kSoftwareCaption =
    "ZRV Lossless Video Codec trying to open HKEY_CURRENT_USER/Software";

// A fresh, private config home per test; boxes are recorded, not printed.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zrv-settings-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Copied into a string because the setenv below may invalidate the pointer getenv returned. An
    // unset variable leaves the optional empty, which TearDown tells apart from one set to an
    // empty string.
    if (const char* old = getenv("XDG_CONFIG_HOME")) oldXdg_ = old;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    pf::SetMessageBoxHook(RecordBox, &log_);
  }
  void TearDown() override {
    // The hook holds a pointer to log_, a member of this fixture, so it must be gone before the
    // fixture is destroyed.
    pf::SetMessageBoxHook(nullptr, nullptr);
    if (oldXdg_) {
      setenv("XDG_CONFIG_HOME", oldXdg_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(root_);
  }

  fs::path StoreFile() const { return root_ / "zrv" / "ZRV_lvc060"; }
  // Returns the store byte for byte, so tests can pin line order and line ends. A missing file
  // gives an empty string, the same as an empty one.
  std::string ReadStore() const {
    std::ifstream in(StoreFile(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Replaces the whole file and creates its folder first, since an output stream does not create
  // folders. Lines from an earlier call do not survive.
  void WriteStore(const std::string& text) const {
    fs::create_directories(root_ / "zrv");
    std::ofstream(StoreFile(), std::ios::binary) << text;
  }

  fs::path root_;
  std::optional<std::string> oldXdg_;
  BoxLog log_;
};

// Every field set to a value no default or preset uses.
CodecSettings Scrambled() {
  CodecSettings s;
  for (int32_t* f :
       {&s.Method, &s.Console, &s.AlwaysRGB, &s.EnableRGBA, &s.registryStatus, &s.Interlaced,
        &s.createDisposition, &s.denoiseEnabled, &s.DenThld, &s.FullSearch, &s.SMSAD, &s.PPFrame,
        &s.Pframes, &s.KeyFramesInterval, &s.ModelNumber, &s.CompPreset}) {
    *f = 77;
  }
  // Handles that are not zero, so the tests can see that a load clears them.
  s.subkeyHandle = s.parentKeyHandle = 0x1234;
  s.DenParam = 7.7;
  return s;
}

// The file text of a default record. DenParam is stored in ten-thousandths, so 4.0 appears as
// 40000.
const char* const kBuiltInStore =
    "Method=12\nAlwaysRGB=0\nEnableRGBA=0\nInterlaced=0\nDenThld=30\nDenParam=40000\n"
    "FullSearch=0\nSMSAD=0\nPPFrame=1\nPframes=1\nKeyFramesInterval=0\nModelNumber=2\n"
    "CompPreset=2\n";

TEST_F(SettingsTest, FirstUseCreatesTheKeyFromTheRecordSilently) {
  CodecSettings s;
  s.subkeyHandle = s.parentKeyHandle = 0x1234;
  zrv::settings::LoadSettings(s);
  EXPECT_TRUE(log_.boxes.empty());
  // Built-in defaults in table order, "SMSAD" 0, and no "Console".
  EXPECT_EQ(ReadStore(), kBuiltInStore);
  // The status keeps the result of the first attempt to open the key, which found none, even
  // though the key was then created. Disposition 1 stands for a newly created key; saving over an
  // existing one gives 2.
  EXPECT_EQ(s.registryStatus, ENOENT);
  EXPECT_EQ(s.createDisposition, 1);
  EXPECT_EQ(s.subkeyHandle, 0u);
  EXPECT_EQ(s.parentKeyHandle, 0u);
  EXPECT_EQ(s.SMSAD, 0);
  EXPECT_EQ(s.Method, 12);

  // Starting from scrambled values proves that the second load really reads each value and does
  // not just leave a default in place.
  CodecSettings again = Scrambled();
  zrv::settings::LoadSettings(again);
  EXPECT_TRUE(log_.boxes.empty());
  EXPECT_EQ(again.registryStatus, 0);
  EXPECT_EQ(again.subkeyHandle, 0u);
  // The created store must load back to a default record. The comparison below is bytewise, so
  // DenParam has to come back from 40000 as exactly 4.0.
  CodecSettings expected;
  expected.registryStatus = 0;
  expected.createDisposition = 77;  // loading does not touch it
  EXPECT_EQ(std::memcmp(&again, &expected, sizeof again), 0);
}

TEST_F(SettingsTest, FirstUseStoresWhateverTheRecordHeld) {
  CodecSettings s;
  s.Method = 14;
  s.DenParam = 2.00009;
  s.Console = 5;
  s.SMSAD = 1;
  // Values are stored as unsigned 32-bit numbers: -1 is written as 4294967295 and turns back into
  // -1 on loading.
  s.KeyFramesInterval = -1;
  zrv::settings::LoadSettings(s);
  EXPECT_EQ(ReadStore(),
            "Method=14\nAlwaysRGB=0\nEnableRGBA=0\nInterlaced=0\nDenThld=30\nDenParam=20000\n"
            "FullSearch=0\nSMSAD=1\nPPFrame=1\nPframes=1\nKeyFramesInterval=4294967295\n"
            "ModelNumber=2\nCompPreset=2\n");
  EXPECT_EQ(s.DenParam, 2.00009);  // the session keeps its own value
  CodecSettings back;
  zrv::settings::LoadSettings(back);
  // 2.00009 times 10000 is 20000.9, cut to 20000 in the file, so a later load sees about 2.0 and
  // not the session's value.
  EXPECT_EQ(back.DenParam, 20000 * 0.0001);
  EXPECT_EQ(back.KeyFramesInterval, -1);
  EXPECT_EQ(back.Console, 0);
  EXPECT_TRUE(log_.boxes.empty());
}

TEST_F(SettingsTest, MissingValuesTakeTheLoadDefaults) {
  WriteStore("Method=11\n");
  // None of the load defaults is 77, so a field the load forgot to fill would show up below.
  CodecSettings s = Scrambled();
  zrv::settings::LoadSettings(s);
  EXPECT_TRUE(log_.boxes.empty());
  EXPECT_EQ(s.Method, 11);
  EXPECT_EQ(s.denoiseEnabled, 0);
  EXPECT_EQ(s.AlwaysRGB, 0);
  EXPECT_EQ(s.EnableRGBA, 0);
  EXPECT_EQ(s.Console, 0);
  EXPECT_EQ(s.Interlaced, 0);
  EXPECT_EQ(s.DenThld, 30);
  EXPECT_EQ(s.DenParam, 4.0);
  EXPECT_EQ(s.FullSearch, 0);
  EXPECT_EQ(s.SMSAD, 1);  // unlike the built-in 0
  EXPECT_EQ(s.PPFrame, 1);
  EXPECT_EQ(s.Pframes, 1);
  EXPECT_EQ(s.KeyFramesInterval, 0);
  EXPECT_EQ(s.ModelNumber, 2);
  EXPECT_EQ(s.CompPreset, 2);
  EXPECT_EQ(s.registryStatus, 0);
  EXPECT_EQ(s.subkeyHandle, 0u);
  EXPECT_EQ(s.parentKeyHandle, 0u);
  EXPECT_EQ(ReadStore(), "Method=11\n");  // loading an existing key writes nothing
}

TEST_F(SettingsTest, DamagedValuesTakeTheLoadDefaults) {
  // Four ways to be unreadable: not a number, a minus sign, 2^32 (one more than 32 bits hold) and
  // nothing after the equals sign. Each falls back on its own, and none raises a box, because
  // Method is readable.
  WriteStore("Method=13\nSMSAD=x\nDenParam=-5\nDenThld=4294967296\nPPFrame=\n");
  CodecSettings s = Scrambled();
  zrv::settings::LoadSettings(s);
  EXPECT_TRUE(log_.boxes.empty());
  EXPECT_EQ(s.SMSAD, 1);
  EXPECT_EQ(s.DenParam, 4.0);
  EXPECT_EQ(s.DenThld, 30);
  EXPECT_EQ(s.PPFrame, 1);
}

// Method is the one value whose loss is reported. A missing line gives the system's text for
// ENOENT; a line that is there but does not parse gives the generic message. Neither case repairs
// the file.
TEST_F(SettingsTest, UnreadableMethodWarnsAndUses12) {
  struct Case {
    const char* store;
    Box box;
  } cases[] = {
      {"DenThld=5\n",
       {"ZRV Lossless Video Codec trying to read from registry", std::strerror(ENOENT)}},
      {"Method=fourteen\nDenThld=5\n", {"ZRV Lossless Video Codec", "Can't read from registry."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    log_.boxes.clear();
    WriteStore(c.store);
    CodecSettings s = Scrambled();
    zrv::settings::LoadSettings(s);
    EXPECT_EQ(log_.boxes, std::vector<Box>{c.box});
    EXPECT_TRUE(log_.allWarningOk);
    EXPECT_EQ(s.Method, 12);
    EXPECT_EQ(s.denoiseEnabled, 0);
    EXPECT_EQ(s.DenThld, 5);  // the other values still load
    EXPECT_EQ(ReadStore(), c.store);
  }
}

TEST_F(SettingsTest, MethodAloneDecidesDenoising) {
  struct Case {
    // Only 13 to 15 switch denoising on. Method 0 is loaded as it stands, without a warning or a
    // correction to 12, because it is a readable number.
    uint32_t method;
    int32_t denoise;
  } cases[] = {{11, 0}, {12, 0}, {13, 1}, {14, 1}, {15, 1}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    WriteStore("Method=" + std::to_string(c.method) + "\nDenThld=7\nDenParam=5000\n");
    CodecSettings s = Scrambled();
    zrv::settings::LoadSettings(s);
    EXPECT_EQ(s.Method, static_cast<int32_t>(c.method));
    EXPECT_EQ(s.denoiseEnabled, c.denoise);
    EXPECT_EQ(s.DenThld, 7);
    EXPECT_EQ(s.DenParam, 0.5);
  }
}

// Pins the conversion in both directions, including input the 32-bit value cannot hold: finite
// results wrap modulo 2^32, while NaN, infinity and magnitudes as large as 1e300 give 0.
TEST(DenParamTest, ConvertsThroughTenThousandths) {
  struct ToDword {
    double denParam;
    uint32_t dword;
  } to[] = {
      {4.0, 40000},
      {20.0, 200000},
      {2.00009, 20000},  // truncated, not rounded
      {0.001, 10},
      {0.00009, 0},
      {-1.0, 0xFFFFD8F0u},  // low 32 bits of -10000
      {429496.7296, 0},     // 2^32 wraps
      {429496.7295, 4294967295u},
      {1e300, 0},
      {-1e300, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0},
  };
  for (const ToDword& c : to) {
    SCOPED_TRACE(c.denParam);
    EXPECT_EQ(zrv::settings::DenParamToDword(c.denParam), c.dword);
  }
  EXPECT_DOUBLE_EQ(zrv::settings::DenParamFromDword(12345), 1.2345);
  // Compared exactly, unlike the line above: the result must be the product with 0.0001, which may
  // differ from the literal 1.2345 in the last bit.
  EXPECT_EQ(zrv::settings::DenParamFromDword(12345), 12345 * 0.0001);
  EXPECT_EQ(zrv::settings::DenParamFromDword(0), 0.0);
  // Taken unsigned: the top value is large, not negative.
  EXPECT_DOUBLE_EQ(zrv::settings::DenParamFromDword(4294967295u), 429496.7295);
}

TEST_F(SettingsTest, DenParamLoadsFromItsDword) {
  WriteStore("Method=12\nDenParam=12345\n");
  CodecSettings s;
  zrv::settings::LoadSettings(s);
  EXPECT_EQ(s.DenParam, 12345 * 0.0001);
  EXPECT_DOUBLE_EQ(s.DenParam, 1.2345);
}

// A save replaces a known line where it stands, leaves comments and unknown names alone and
// appends the values that were missing in table order. Here Method changes on the second line and
// AlwaysRGB follows after Other.
TEST_F(SettingsTest, SaveKeepsConsoleAndForeignLines) {
  WriteStore("Console=1\nMethod=11\n# note\nOther=9\n");
  CodecSettings s;
  s.Console = 0;  // never written, whatever the record says
  s.Method = 13;
  s.DenParam = 2.00009;
  zrv::settings::SaveSettings(s);
  EXPECT_TRUE(log_.boxes.empty());
  EXPECT_EQ(s.createDisposition, 2);
  EXPECT_EQ(ReadStore(),
            "Console=1\nMethod=13\n# note\nOther=9\nAlwaysRGB=0\nEnableRGBA=0\nInterlaced=0\n"
            "DenThld=30\nDenParam=20000\nFullSearch=0\nSMSAD=0\nPPFrame=1\nPframes=1\n"
            "KeyFramesInterval=0\nModelNumber=2\nCompPreset=2\n");
  CodecSettings back;
  zrv::settings::LoadSettings(back);
  // Loading does read Console, although saving never writes it, so a line added by hand stays in
  // force.
  EXPECT_EQ(back.Console, 1);
  EXPECT_EQ(back.Method, 13);
  EXPECT_EQ(back.DenParam, 2.0);
}

// The thread count lives beside the record's values: absent reads as 0
// (automatic), it survives saves of the record, and saving it keeps the
// record's lines and foreign ones.
TEST_F(SettingsTest, ThreadsValueBesideTheRecord) {
  EXPECT_EQ(zrv::settings::LoadThreads(), 0);  // no store yet
  WriteStore("Method=11\nOther=9\n");
  EXPECT_EQ(zrv::settings::LoadThreads(), 0);
  zrv::settings::SaveThreads(3);
  EXPECT_EQ(ReadStore(), "Method=11\nOther=9\nThreads=3\n");
  EXPECT_EQ(zrv::settings::LoadThreads(), 3);
  CodecSettings s;
  zrv::settings::SaveSettings(s);
  zrv::settings::LoadSettings(s);
  EXPECT_EQ(zrv::settings::LoadThreads(), 3);
  // This drops the Threads=3 line as well, so the 0 comes from the unreadable text and not from an
  // old value.
  WriteStore("Threads=banana\n");
  EXPECT_EQ(zrv::settings::LoadThreads(), 0);
  EXPECT_TRUE(log_.boxes.empty());
}

// Mode "Smallest files" is the record of Mode Max with the Smallest value
// beside it: absent reads as off, saving it keeps every other line, and the
// record's saves keep it.
TEST_F(SettingsTest, SmallestValueBesideTheRecord) {
  EXPECT_FALSE(zrv::settings::LoadSmallest());
  WriteStore("CompPreset=1\nOther=9\n");
  zrv::settings::SaveSmallest(true);
  EXPECT_EQ(ReadStore(), "CompPreset=1\nOther=9\nSmallest=1\n");
  EXPECT_TRUE(zrv::settings::LoadSmallest());
  // The record is loaded before it is saved, so the save writes back the CompPreset of 1 from the
  // file and not the default 2.
  CodecSettings s;
  zrv::settings::LoadSettings(s);
  EXPECT_EQ(s.CompPreset, zrv::settings::kSmallestRecordPreset);
  zrv::settings::SaveSettings(s);
  EXPECT_TRUE(zrv::settings::LoadSmallest());
  zrv::settings::SaveSmallest(false);
  EXPECT_FALSE(zrv::settings::LoadSmallest());
}

// XDG_CONFIG_HOME naming a regular file makes the store unusable both ways.
TEST_F(SettingsTest, UnusableStoreWarnsAndKeepsSessionValues) {
  const fs::path plain = root_ / "plain";
  std::ofstream(plain) << "not a folder";
  // TearDown still restores the caller's value, because SetUp took it before this second change.
  setenv("XDG_CONFIG_HOME", plain.c_str(), 1);
  const std::string why = std::strerror(ENOTDIR);
  const Box readSoftware{kSoftwareCaption, why};
  const Box writeSoftware{kSoftwareCaption, why};
  const Box noKey{"ZRV Lossless Video Codec", "Can't open registry key for writing."};

  CodecSettings s = Scrambled();
  zrv::settings::LoadSettings(s);
  // The failed read leads on to an attempt to create the key, as on first use, so a load shows the
  // read box and then the two boxes of a failed save.
  EXPECT_EQ(log_.boxes, (std::vector<Box>{readSoftware, writeSoftware, noKey}));
  EXPECT_TRUE(log_.allWarningOk);
  // No load defaults are applied here: the scrambled fields stay, createDisposition included, and
  // just the status and the handles change.
  CodecSettings expected = Scrambled();
  expected.registryStatus = ENOTDIR;
  expected.subkeyHandle = expected.parentKeyHandle = 0;
  EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);

  log_.boxes.clear();
  zrv::settings::SaveSettings(s);
  EXPECT_EQ(log_.boxes, (std::vector<Box>{writeSoftware, noKey}));
  EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
}

// A key file that cannot be opened for writing gets only the generic box.
TEST_F(SettingsTest, UnopenableKeyWarnsWithoutSystemText) {
  // Opening a folder for writing fails for root too, which removing write permission would not
  // ensure.
  fs::create_directories(StoreFile());  // a folder where the key file belongs
  CodecSettings s;
  zrv::settings::SaveSettings(s);
  EXPECT_EQ(
      log_.boxes,
      (std::vector<Box>{{"ZRV Lossless Video Codec", "Can't open registry key for writing."}}));
}

// A full disk, simulated with the file size limit: only the "Method" write is
// checked, so exactly one box appears and the store keeps its old contents.
TEST_F(SettingsTest, FailedMethodWriteWarnsOnce) {
  WriteStore("Method=11\n");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Four bytes are fewer than the ten of "Method=11" and its line end, so writing the store has to
  // fail. Lowering only the soft limit lets the test raise it again without privileges.
  small.rlim_cur = 4;
  // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG, whose text the
  // box must show.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  CodecSettings s;
  zrv::settings::SaveSettings(s);
  // Limit first, then signal: the other way round, a write in between could kill the test. Both
  // come before the checks so that a failure report can be written in full.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(log_.boxes, (std::vector<Box>{{"ZRV Lossless Video Codec trying to write to registry",
                                           std::strerror(EFBIG)}}));
  EXPECT_TRUE(log_.allWarningOk);
  EXPECT_EQ(ReadStore(), "Method=11\n");
}

// ---- Presets -----------------------------------------------------------------

TEST(PresetTest, QualityThenModeTables) {
  // Each row gives the two inputs and the expected results. Method sets the denoising values
  // unless CompPreset is 4, then CompPreset sets the motion values. Method 14 with CompPreset 3
  // thus takes 20.0 and 50 from the first step and 2, 0, 0, 1 from the second. A CompPreset
  // outside the table, such as 5 or -1, changes no motion value.
  struct Case {
    int32_t method, compPreset;
    int32_t denoise;
    double denParam;
    int32_t denThld, modelNumber, fullSearch, smsad, ppFrame;
  } cases[] = {
      // Quality part; the user's denoising values are 7.5 and 9, the
      // detailed motion settings start at 5 so "unchanged" shows.
      {11, 4, 0, 7.5, 9, 5, 5, 5, 5},
      {12, 4, 0, 7.5, 9, 5, 5, 5, 5},
      {13, 4, 1, 7.5, 9, 5, 5, 5, 5},  // manual tuning keeps the user's values
      {14, 4, 1, 7.5, 9, 5, 5, 5, 5},
      {13, 2, 1, 4.0, 30, 2, 0, 1, 1},
      {14, 2, 1, 20.0, 50, 2, 0, 1, 1},
      {11, 2, 0, 7.5, 9, 2, 0, 1, 1},
      {10, 4, 3, 7.5, 9, 5, 5, 5, 5},  // unknown Method leaves denoiseEnabled
      {15, 2, 3, 7.5, 9, 2, 0, 1, 1},
      // Mode part.
      {12, 0, 0, 7.5, 9, 1, 1, 1, 1},
      {12, 1, 0, 7.5, 9, 2, 1, 1, 1},
      {12, 3, 0, 7.5, 9, 2, 0, 0, 1},
      {13, 0, 1, 4.0, 30, 1, 1, 1, 1},
      {14, 3, 1, 20.0, 50, 2, 0, 0, 1},
      {12, 5, 0, 7.5, 9, 5, 5, 5, 5},
      {12, -1, 0, 7.5, 9, 5, 5, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "Method " << c.method << " CompPreset " << c.compPreset);
    CodecSettings s;
    s.Method = c.method;
    s.CompPreset = c.compPreset;
    // Neither 0 nor 1, so a row that expects 3 proves the field was not written.
    s.denoiseEnabled = 3;
    s.DenParam = 7.5;
    s.DenThld = 9;
    s.ModelNumber = s.FullSearch = s.SMSAD = s.PPFrame = 5;
    s.Pframes = s.KeyFramesInterval = s.AlwaysRGB = s.Interlaced = 6;
    zrv::settings::ApplyPreset(s);
    EXPECT_EQ(s.denoiseEnabled, c.denoise);
    EXPECT_EQ(s.DenParam, c.denParam);
    EXPECT_EQ(s.DenThld, c.denThld);
    EXPECT_EQ(s.ModelNumber, c.modelNumber);
    EXPECT_EQ(s.FullSearch, c.fullSearch);
    EXPECT_EQ(s.SMSAD, c.smsad);
    EXPECT_EQ(s.PPFrame, c.ppFrame);
    EXPECT_EQ(s.Method, c.method);
    EXPECT_EQ(s.CompPreset, c.compPreset);
    // Never set by a preset.
    EXPECT_EQ(s.Pframes, 6);
    EXPECT_EQ(s.KeyFramesInterval, 6);
    EXPECT_EQ(s.AlwaysRGB, 6);
    EXPECT_EQ(s.Interlaced, 6);
  }
}

// The tool reads a choice or a real number only through the row's parser
// (the build checks the rest of the table).
TEST(StoreTable, EveryChoiceAndRealNumberOfTheToolHasItsParser) {
  for (const zrv::settings::StoreValue& v : zrv::settings::kStoreValues) {
    const bool parsed =
        v.kind == zrv::settings::Kind::kChoice || v.kind == zrv::settings::Kind::kReal;
    // Rows with an empty option name are passed over, as are kinds that need no parser.
    if (v.option[0] && parsed) {
      EXPECT_NE(v.parse, nullptr) << v.name;
    }
  }
}

// Changes one field at a time from the default record, each to a value that differs from its
// default, and compares in both orders, so a check that looks at only one side would fail.
TEST(PresetTest, EqualityComparesTheDetailedSettingsOnly) {
  const CodecSettings base;
  EXPECT_TRUE(zrv::settings::SettingsEqual(base, base));
  struct Change {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers and fit in the
    // table.
    void (*apply)(CodecSettings&);
    bool equal;
  } changes[] = {
      {"ModelNumber", [](CodecSettings& s) { s.ModelNumber = 1; }, false},
      {"FullSearch", [](CodecSettings& s) { s.FullSearch = 1; }, false},
      {"SMSAD", [](CodecSettings& s) { s.SMSAD = 1; }, false},
      {"PPFrame", [](CodecSettings& s) { s.PPFrame = 0; }, false},
      {"DenThld", [](CodecSettings& s) { s.DenThld = 31; }, false},
      {"DenParam", [](CodecSettings& s) { s.DenParam = 4.0001; }, false},
      {"DenParam NaN", [](CodecSettings& s) { s.DenParam = std::nan(""); }, false},
      {"Method", [](CodecSettings& s) { s.Method = 14; }, true},
      {"Pframes", [](CodecSettings& s) { s.Pframes = 0; }, true},
      {"KeyFramesInterval", [](CodecSettings& s) { s.KeyFramesInterval = 5; }, true},
      {"CompPreset", [](CodecSettings& s) { s.CompPreset = 4; }, true},
      {"AlwaysRGB", [](CodecSettings& s) { s.AlwaysRGB = 1; }, true},
      {"Interlaced", [](CodecSettings& s) { s.Interlaced = 1; }, true},
      {"denoiseEnabled", [](CodecSettings& s) { s.denoiseEnabled = 1; }, true},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    CodecSettings changed = base;
    c.apply(changed);
    EXPECT_EQ(zrv::settings::SettingsEqual(base, changed), c.equal);
    EXPECT_EQ(zrv::settings::SettingsEqual(changed, base), c.equal);
  }
  CodecSettings plusZero = base, minusZero = base;
  // The two zeros differ in their sign bit, so a bytewise comparison of the records would call
  // them unequal.
  plusZero.DenParam = 0.0;
  minusZero.DenParam = -0.0;
  EXPECT_TRUE(zrv::settings::SettingsEqual(plusZero, minusZero));  // numeric comparison
}

}  // namespace
