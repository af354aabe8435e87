// The records and constants of the Video for Windows compressor interface.
//
// On Windows they come from the SDK headers. Elsewhere this header declares an
// equivalent set of its own, with the SDK's field order, meaning and sizes
// (DWORD = uint32_t, LONG = int32_t, WORD = uint16_t, WCHAR = char16_t,
// LRESULT/LPARAM = intptr_t, native pointers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/common.h"

#if defined(_WIN32)
// vfw.h needs the base types of windows.h first.
// clang-format off
#include <windows.h>
#include <vfw.h>
// clang-format on
#else

using DWORD = uint32_t;
using LONG = int32_t;
using WORD = uint16_t;
using WCHAR = char16_t;
using LRESULT = intptr_t;
using LPARAM = intptr_t;

#pragma pack(push, 2)
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct ICOPEN {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwVersion;
  DWORD dwFlags;
  LRESULT dwError;
  void* pV1Reserved;
  void* pV2Reserved;
  DWORD dnDevNode;
};

struct ICCOMPRESS {
  DWORD dwFlags;
  BITMAPINFOHEADER* lpbiOutput;
  void* lpOutput;
  BITMAPINFOHEADER* lpbiInput;
  void* lpInput;
  DWORD* lpckid;
  DWORD* lpdwFlags;
  LONG lFrameNum;
  DWORD dwFrameSize;
  DWORD dwQuality;
  BITMAPINFOHEADER* lpbiPrev;
  void* lpPrev;
};

struct ICDECOMPRESS {
  DWORD dwFlags;
  BITMAPINFOHEADER* lpbiInput;
  void* lpInput;
  BITMAPINFOHEADER* lpbiOutput;
  void* lpOutput;
  DWORD ckid;
};

struct ICINFO {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwVersion;
  DWORD dwVersionICM;
  WCHAR szName[16];
  WCHAR szDescription[128];
  WCHAR szDriver[128];
};
static_assert(sizeof(ICINFO) == 568);

constexpr DWORD BI_RGB = 0;

constexpr uint32_t DRV_LOAD = 1;
constexpr uint32_t DRV_ENABLE = 2;
constexpr uint32_t DRV_OPEN = 3;
constexpr uint32_t DRV_CLOSE = 4;
constexpr uint32_t DRV_DISABLE = 5;
constexpr uint32_t DRV_FREE = 6;
constexpr uint32_t DRV_CONFIGURE = 7;
constexpr uint32_t DRV_QUERYCONFIGURE = 8;
constexpr uint32_t DRV_INSTALL = 9;
constexpr uint32_t DRV_REMOVE = 10;
constexpr uint32_t DRV_USER = 0x4000;

constexpr uint32_t ICM_COMPRESS_GET_FORMAT = 0x4004;
constexpr uint32_t ICM_COMPRESS_GET_SIZE = 0x4005;
constexpr uint32_t ICM_COMPRESS_QUERY = 0x4006;
constexpr uint32_t ICM_COMPRESS_BEGIN = 0x4007;
constexpr uint32_t ICM_COMPRESS = 0x4008;
constexpr uint32_t ICM_COMPRESS_END = 0x4009;
constexpr uint32_t ICM_DECOMPRESS_GET_FORMAT = 0x400a;
constexpr uint32_t ICM_DECOMPRESS_QUERY = 0x400b;
constexpr uint32_t ICM_DECOMPRESS_BEGIN = 0x400c;
constexpr uint32_t ICM_DECOMPRESS = 0x400d;
constexpr uint32_t ICM_DECOMPRESS_END = 0x400e;
constexpr uint32_t ICM_DECOMPRESS_GET_PALETTE = 0x401e;
constexpr uint32_t ICM_GETSTATE = 0x5000;
constexpr uint32_t ICM_SETSTATE = 0x5001;
constexpr uint32_t ICM_GETINFO = 0x5002;
constexpr uint32_t ICM_CONFIGURE = 0x500a;
constexpr uint32_t ICM_ABOUT = 0x500b;
constexpr uint32_t ICM_GETDEFAULTQUALITY = 0x501e;

constexpr LRESULT ICERR_OK = 0;
constexpr LRESULT ICERR_UNSUPPORTED = -1;
constexpr LRESULT ICERR_BADFORMAT = -2;
constexpr LRESULT ICERR_MEMORY = -3;
constexpr LRESULT ICERR_BADSIZE = -7;
constexpr LRESULT ICERR_BADHANDLE = -8;

constexpr DWORD ICDECOMPRESS_NOTKEYFRAME = 0x08000000;
constexpr DWORD AVIIF_KEYFRAME = 0x10;

// The rest of the driver messages go to the system's default handler; on
// POSIX there is none, and it answers 0 as an unhandled message would.
LRESULT DefDriverProc(uintptr_t driverId, void* driverHandle, uint32_t message, LPARAM lParam1,
                      LPARAM lParam2);

#endif  // !_WIN32

namespace zrv {

// FourCC() and the codec's own FourCCs come from common.h; these are the
// host's: the driver type and the aliases hosts use for raw formats.
constexpr uint32_t kFourccVidc = FourCC('v', 'i', 'd', 'c');
constexpr uint32_t kFourccVyuy = FourCC('V', 'Y', 'U', 'Y');
constexpr uint32_t kFourccDib = FourCC('D', 'I', 'B', ' ');

// Size of the compressed-format header: a BITMAPINFOHEADER and a 4-byte
// extension whose first byte names the method.
constexpr uint32_t kCompressedHeaderSize = 44;

// That header as one record.
struct CompressedHeader {
  BITMAPINFOHEADER bih;
  uint8_t extension[4];
};
static_assert(sizeof(CompressedHeader) == kCompressedHeaderSize);

// The header of a stream coded with `method`, for a w x h picture.
inline CompressedHeader ZrvdHeader(int method, int w, int h) {
  CompressedHeader c{};
  c.bih.biSize = kCompressedHeaderSize;
  c.bih.biWidth = w;
  c.bih.biHeight = h;
  c.bih.biPlanes = 1;
  c.bih.biBitCount = 24;
  c.bih.biCompression = kFourccZrvd;
  c.extension[0] = uint8_t(method);
  return c;
}

}  // namespace zrv
