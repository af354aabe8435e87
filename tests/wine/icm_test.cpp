// The driver through Wine's compression manager: installation, the codec
// information, the settings key on first use, the saved state, and
// compression and decompression sessions of every family, bit-exact.
#include <cstring>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "wine_test.h"

namespace {

using namespace zrv::wine;
using zrv::settings::CodecSettings;

// The result of ICSetState is dropped here; InfoAndState proves the effect by reading the state
// back.
void SetSettings(HIC hic, const CodecSettings& s) {
  CodecSettings copy = s;
  ICSetState(hic, &copy, sizeof copy);
}

// Deletes the key first, so the outcome doesn't depend on what an earlier run saved. The instance
// is opened after that, which leaves it nothing to load but its built-in values.
void FirstUse(Cases& t) {
  t.Begin("first use creates the settings key with the built-in defaults");
  DeleteSettingsKey();
  t.Check(!SettingsKeyExists(), "a fresh prefix has no settings key");
  HIC hic = ICOpen(ICTYPE_VIDEO, kZrvd, ICMODE_QUERY);
  if (!t.Check(hic != nullptr, "ICOpen")) return;
  CodecSettings state;
  t.Check(ICGetState(hic, &state, sizeof state) == ICERR_OK, "ICGetState");
  ICClose(hic);
  t.Check(SettingsKeyExists(), "the key exists after the first load");
  // The values as the registry holds them, all DWORDs. DenParam is scaled by 10000: 40000 here and
  // the state.DenParam of 4.0 checked below are the same setting.
  const struct {
    const char* name;
    DWORD value;
  } defaults[] = {
      {"Method", 12},   {"AlwaysRGB", 0},    {"EnableRGBA", 0},        {"Interlaced", 0},
      {"DenThld", 30},  {"DenParam", 40000}, {"FullSearch", 0},        {"SMSAD", 0},
      {"PPFrame", 1},   {"Pframes", 1},      {"KeyFramesInterval", 0}, {"ModelNumber", 2},
      {"CompPreset", 2}};
  for (const auto& d : defaults) {
    DWORD v = 0xdeadbeef;
    t.Check(ReadSetting(d.name, &v) && v == d.value,
            std::string(d.name) + " = " + std::to_string(v) + ", want " + std::to_string(d.value));
  }
  DWORD console;
  t.Check(!ReadSetting("Console", &console), "Console is never written");
  t.Check(state.Method == 12 && state.SMSAD == 0 && state.DenParam == 4.0, "state is the defaults");
}

void InfoAndState(Cases& t) {
  t.Begin("ICGetInfo names the codec");
  HIC hic = ICOpen(ICTYPE_VIDEO, kZrvd, ICMODE_QUERY);
  if (!t.Check(hic != nullptr, "ICOpen")) return;
  ICINFO info{};
  info.dwSize = sizeof info;
  // ICGetInfo returns the number of bytes it filled in, so zero means failure.
  t.Check(ICGetInfo(hic, &info, sizeof info) > 0, "ICGetInfo");
  t.Check(info.fccType == ICTYPE_VIDEO, "fccType vidc");
  t.Check(info.fccHandler == kZrvd, "fccHandler ZRVD");
  t.Check(info.dwVersion == 0x600 && info.dwVersionICM == 0x104, "versions");
  // The names are wide character arrays; the std::wstring makes == compare the text and not two
  // pointers.
  t.Check(std::wstring(info.szName) == L"ZRV lvc", "szName");
  t.Check(std::wstring(info.szDescription) == L"ZRV Lossless Video Codec v0.6.0", "szDescription");

  t.Begin("the driver answers the queries of the compression manager");
  // Asking whether the dialogs exist must not show them: this thread would block.
  t.Check(ICQueryConfigure(hic) != FALSE, "ICQueryConfigure");
  t.Check(ICQueryAbout(hic) != FALSE, "ICQueryAbout");
  DWORD quality = 0;
  t.Check(ICGetDefaultQuality(hic) == 7500, "default quality 7500");
  // The same value by the second route: the message returns a status and writes the quality
  // through the pointer, so quality is read only after the call has succeeded.
  t.Check(ICSendMessage(hic, ICM_GETDEFAULTQUALITY, DWORD_PTR(&quality), 0) == ICERR_OK &&
              quality == 7500,
          "ICM_GETDEFAULTQUALITY");
  t.Check(ICSendMessage(hic, 0x4020, 0, 0) == ICERR_UNSUPPORTED, "unknown ICM message");
  t.Check(ICSendMessage(hic, ICM_DECOMPRESS_GET_PALETTE, 0, 0) == ICERR_BADFORMAT, "no palette");

  t.Begin("ICM_SETSTATE and ICM_GETSTATE round-trip through the registry");
  // Each field set here differs from the default that FirstUse expects (DenThld 77 against 30,
  // PPFrame 0 against 1), so a driver that ignored ICM_SETSTATE would fail the comparison.
  CodecSettings s;
  s.Method = 13;
  s.AlwaysRGB = 1;
  s.Interlaced = 1;
  s.DenThld = 77;
  s.DenParam = 2.5;
  s.FullSearch = 1;
  s.SMSAD = 1;
  s.PPFrame = 0;
  s.KeyFramesInterval = 9;
  s.ModelNumber = 1;
  s.CompPreset = 4;
  SetSettings(hic, s);
  t.Check(ICGetStateSize(hic) == sizeof(CodecSettings), "state size 88");
  CodecSettings back;
  // Values that were never saved, so a call that reports success without filling the structure is
  // caught.
  back.Method = back.DenThld = back.ModelNumber = -1;
  t.Check(ICGetState(hic, &back, sizeof back) == ICERR_OK, "ICGetState");
  t.Check(back.Method == 13 && back.AlwaysRGB == 1 && back.Interlaced == 1 && back.DenThld == 77 &&
              back.DenParam == 2.5 && back.FullSearch == 1 && back.SMSAD == 1 &&
              back.PPFrame == 0 && back.KeyFramesInterval == 9 && back.ModelNumber == 1 &&
              back.CompPreset == 4 && back.denoiseEnabled == 1,
          "the state comes back");
  DWORD v;
  t.Check(ReadSetting("DenParam", &v) && v == 25000, "DenParam stored as 25000");
  t.Check(ReadSetting("KeyFramesInterval", &v) && v == 9, "KeyFramesInterval stored");
  // Opened while the first instance is still alive: DenThld 77 can reach it only if the state was
  // saved outside that instance.
  HIC other = ICOpen(ICTYPE_VIDEO, kZrvd, ICMODE_QUERY);
  CodecSettings seen{};
  t.Check(other && ICGetState(other, &seen, sizeof seen) == ICERR_OK && seen.DenThld == 77,
          "a second instance loads the saved state");
  if (other) ICClose(other);
  // The saved state outlives the instance, so a default-constructed one is written back before
  // leaving.
  SetSettings(hic, CodecSettings{});
  ICClose(hic);
}

// One row of the table in main. `method` is the method the driver is expected to propose, not one
// it is asked for; CompressAndDecompress always sets 11 and lets the input layout and `interlaced`
// decide.
struct RoundTrip {
  int method;
  Raw raw;
  int interlaced;
  int modelNumber;
  int w = 96, h = 64;
};

std::string NameOf(const RoundTrip& c) {
  return "method " + std::to_string(c.method) + ", model " + std::to_string(c.modelNumber) + ", " +
         std::to_string(c.w) + "x" + std::to_string(c.h);
}

void CompressAndDecompress(Cases& t, const RoundTrip& c) {
  t.Begin("round trip through ICCompress and ICDecompress, " + NameOf(c));
  const int w = c.w, h = c.h, frames = 8;
  CodecSettings s;
  s.Method = 11;  // keeps the input's family
  s.Interlaced = c.interlaced;
  s.ModelNumber = c.modelNumber;
  s.CompPreset = 4;
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < frames; ++i) pictures.push_back(Picture(c.raw, w, h, i));
  CompressedHeader out;
  std::vector<Chunk> stream;
  // CompressAll has already recorded the failed check, and a partial stream is not worth decoding.
  if (!CompressAll(t, s, c.raw, w, h, pictures, &out, &stream)) return;
  t.Check(out.bih.biCompression == kZrvd && out.extension[0] == c.method,
          "proposes method " + std::to_string(out.extension[0]));
  int deltas = 0;
  for (const Chunk& chunk : stream) deltas += chunk.key ? 0 : 1;
  t.Check(!stream.empty() && stream[0].key, "the first frame is a key frame");
  // Without this check a driver that coded only key frames would pass every bit-exact comparison,
  // and prediction from earlier frames would go untested.
  t.Check(deltas > 0, "delta frames were coded");

  const auto decoded = DecompressAll(t, out, stream, c.raw, w, h);
  t.Check(decoded.size() == pictures.size(), "every frame decoded");
  // Runs over what was decoded, which may be fewer frames than were compressed; the check above
  // reports the shortfall.
  for (size_t i = 0; i < decoded.size(); ++i) {
    t.Check(SamePicture(c.raw, decoded[i], pictures[i], w, h),
            "frame " + std::to_string(i) + " is bit-exact");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Cases t;
  t.Begin("the driver installs as vidc.ZRVD");
  // The argument count is tested first, so argv[1] is read only when it was given. Nothing later
  // can work without the registered driver, so a failure ends the run with a nonzero exit code.
  if (!t.Check(argc == 2 && InstallDriver(argv[1]), "ICInstall of the DLL")) return t.Summary();
  FirstUse(t);
  InfoAndState(t);
  // YUY2 is expected as method 5, or 8 when interlaced; RGB24 as 6 or 9; YV12 as 12 or 13. Rows
  // without a size use 96x64, which is whole 16x16 blocks. At 97x65 an RGB row has 291 bytes of
  // samples and is padded to 292.
  const RoundTrip cases[] = {
      {5, Raw::Yuy2, 0, 2},
      {5, Raw::Yuy2, 0, 1},
      {6, Raw::Rgb24, 0, 2},
      {6, Raw::Rgb24, 0, 1},
      {12, Raw::Yv12, 0, 2},
      {12, Raw::Yv12, 0, 1},
      {8, Raw::Yuy2, 1, 2},
      {9, Raw::Rgb24, 1, 1},
      {13, Raw::Yv12, 1, 2},
      // Sizes that are not whole macroblocks, RGB rows with padding.
      {6, Raw::Rgb24, 0, 2, 97, 65},
      {5, Raw::Yuy2, 0, 1, 98, 70},
      {12, Raw::Yv12, 0, 2, 130, 58},
  };
  for (const RoundTrip& c : cases) CompressAndDecompress(t, c);
  return t.Summary();
}
