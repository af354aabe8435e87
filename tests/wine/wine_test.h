// Shared pieces of the test programs that drive zrvd.dll through Wine's
// compression manager, AVI file library and window manager: a small case
// counter, test pictures, registry reads and window captures.
#pragma once

// clang-format off
#include <windows.h>
#include <vfw.h>
// clang-format on

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/headers.h"

namespace zrv::wine {

// Each case passes when none of its checks failed. main() ends with
// Summary(), which prints "RESULT passed=N failed=M" for the script.
class Cases {
 public:
  void Begin(const std::string& name);
  // Records a failed check of the current case; returns `ok`.
  bool Check(bool ok, const std::string& what);
  int Summary();  // the process exit code

 private:
  void End();
  std::string name_;
  bool open_ = false;
  bool failed_ = false;
  int passed_ = 0;
  int failures_ = 0;
};

constexpr DWORD kZrvd = mmioFOURCC('Z', 'R', 'V', 'D');
constexpr DWORD kYuy2 = mmioFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kYv12 = mmioFOURCC('Y', 'V', '1', '2');

// The raw layouts, their headers and the codec's 44-byte format header are
// the other tests'.
using test::Raw;
using test::RawBytes;
using test::RawHeader;
using zrv::CompressedHeader;
// A picture of layout YUY2, RGB24 or YV12 with gradients, noise and a block
// that moves a few samples per frame, so delta frames pay off.
std::vector<uint8_t> Picture(Raw r, int w, int h, int index);

struct Chunk {
  std::vector<uint8_t> bytes;
  bool key = false;
};

// Compresses the pictures in one session of a new instance with settings
// `s` (through ICM_SETSTATE): ICCompressQuery, ICCompressGetFormat,
// ICCompressBegin, one ICCompress per picture. Every refusal fails a check.
bool CompressAll(Cases& t, const settings::CodecSettings& s, Raw raw, int w, int h,
                 const std::vector<std::vector<uint8_t>>& pictures, CompressedHeader* format,
                 std::vector<Chunk>* chunks);

// Decompresses the chunks in one session of a new instance into raw layout
// `raw`, each with ICDECOMPRESS_NOTKEYFRAME unless it is a key frame.
std::vector<std::vector<uint8_t>> DecompressAll(Cases& t, const CompressedHeader& format,
                                                const std::vector<Chunk>& chunks, Raw raw, int w,
                                                int h);

// Pictures compare on their samples; RGB24 row padding is no picture data.
bool SamePicture(Raw r, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h);

// Registers the driver for "vidc.ZRVD" through the compression manager.
bool InstallDriver(const std::string& dllPath);

// The settings key HKEY_CURRENT_USER\Software\ZRV_lvc060.
bool SettingsKeyExists();
// A DWORD of the key; false when missing.
bool ReadSetting(const char* name, DWORD* value);
void DeleteSettingsKey();

// Writes the window's current picture on the screen to a 24-bit BMP file.
bool CaptureWindow(HWND window, const std::string& path);
// The colour of a pixel of the window's client area, as the screen shows it.
COLORREF ClientPixel(HWND window, int x, int y);

// Waits (bounded) for a top-level window with this caption.
HWND WaitForWindow(const char* caption, HWND notThis = nullptr);
// Waits (bounded) until the window is gone.
bool WaitForClose(HWND window);

}  // namespace zrv::wine
