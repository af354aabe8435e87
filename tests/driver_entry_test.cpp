// The driver entry and format negotiation as a host sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "instance/instance.h"
#include "settings/settings.h"
#include "support/host.h"

namespace zrv::test {
namespace {

// Drives the codec as a host would, by sending messages to the driver procedure and checking
// return codes, headers and buffers. Some tests call the procedure from LoadDriver directly, for
// null, refused or closed instances; the others send through a Driver object. Formats come from
// RawHeader and ZrvdHeader, are negotiated by query and get-format messages, and then frames pass
// between the begin and end messages of a session. ICM_SETSTATE also writes to a store that later
// instances read, so tests that use settings create an IsolatedConfig before the first Driver.
TEST(DriverEntry, PlainDriverMessages) {
  const DriverProcFn proc = LoadDriver();
  for (uint32_t m :
       {DRV_LOAD, DRV_ENABLE, DRV_DISABLE, DRV_FREE, DRV_QUERYCONFIGURE, DRV_INSTALL, DRV_REMOVE})
    EXPECT_EQ(proc(0, nullptr, m, 0, 0), 1) << m;
  EXPECT_EQ(proc(0, nullptr, DRV_CLOSE, 0, 0), 1);  // no instance: nothing to do
  // Two unhandled numbers get different answers: 0 here, ICERR_UNSUPPORTED for 0x4020 below. A
  // change to the fallback must keep both.
  EXPECT_EQ(proc(0, nullptr, 0x0800, 0, 0), 0);     // default handler
  EXPECT_EQ(proc(0, nullptr, 0x4020, 0, 0), ICERR_UNSUPPORTED);
}

TEST(DriverEntry, OpenChecksTheType) {
  const DriverProcFn proc = LoadDriver();
  ICOPEN open{};
  open.fccType = FourCC('a', 'u', 'd', 'c');
  // 77 is a marker. The refusal shows only in the returned 0, and the record's error field keeps
  // what the host put there.
  open.dwError = 77;
  EXPECT_EQ(proc(0, nullptr, DRV_OPEN, 0, intptr_t(&open)), 0);
  EXPECT_EQ(open.dwError, 77);
  // An open without a record (configuration only) still gives an instance.
  const intptr_t id = proc(0, nullptr, DRV_OPEN, 0, 0);
  EXPECT_NE(id, 0);
  EXPECT_EQ(proc(uintptr_t(id), nullptr, DRV_CLOSE, 0, 0), 1);
}

TEST(DriverEntry, QueriesAnswerWithoutShowingAnything) {
  IsolatedConfig config;
  Driver d;
  // In Video for Windows, -1 as the first argument asks whether the dialog exists instead of
  // opening it, so this runs without a user.
  EXPECT_EQ(d.Send(ICM_CONFIGURE, -1), ICERR_OK);
  EXPECT_EQ(d.Send(ICM_ABOUT, -1), ICERR_OK);
  EXPECT_EQ(d.Send(ICM_DECOMPRESS_GET_PALETTE), ICERR_BADFORMAT);
  // Starts at 0 so that 7500 below can only have been stored by the driver.
  DWORD q = 0;
  EXPECT_EQ(d.Send(ICM_GETDEFAULTQUALITY, intptr_t(&q)), ICERR_OK);
  EXPECT_EQ(q, 7500u);
  EXPECT_EQ(d.Send(ICM_GETDEFAULTQUALITY, 0), ICERR_UNSUPPORTED);
}

TEST(DriverEntry, GetInfo) {
  Driver d;
  // Without a buffer the answer is the size needed: six 4-byte fields, then 16, 128 and 128
  // two-byte characters, 24 + 32 + 256 + 256 = 568.
  EXPECT_EQ(d.Send(ICM_GETINFO, 0, 0), 568);
  ICINFO info;
  // The fill makes unwritten fields visible. It also proves that the names are terminated, because
  // an unterminated one would run on into 0x5555 characters and fail the comparison.
  std::memset(&info, 0x55, sizeof info);
  // One byte short of the record is refused with 0; there is no partial answer.
  EXPECT_EQ(d.Send(ICM_GETINFO, intptr_t(&info), 567), 0);
  EXPECT_EQ(d.Send(ICM_GETINFO, intptr_t(&info), sizeof info), 568);
  EXPECT_EQ(info.dwSize, 568u);
  EXPECT_EQ(info.fccType, kFourccVidc);
  EXPECT_EQ(info.fccHandler, kFourccZrvd);
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(info.dwVersion, 0x600u);
  EXPECT_EQ(info.dwVersionICM, 0x104u);
  EXPECT_EQ(std::u16string(info.szName), u"ZRV lvc");
  EXPECT_EQ(std::u16string(info.szDescription), u"ZRV Lossless Video Codec v0.6.0");
  EXPECT_EQ(info.szDriver[0], 0x5555);  // left untouched
}

TEST(FormatCode, ClassifiesHeaders) {
  // Varies only the compression code and the depth. The method byte stays 200 and matters only
  // when the code is ZRVD.
  auto code = [](uint32_t compression, int bits) {
    CompressedHeader h = ZrvdHeader(200, 16, 16);
    h.bih.biCompression = compression;
    h.bih.biBitCount = WORD(bits);
    return FormatCodeOf(&h.bih);
  };
  EXPECT_EQ(FormatCodeOf(nullptr), FormatUnknown);
  EXPECT_EQ(code(kFourccDib, 24), FormatRgb24);
  EXPECT_EQ(code(BI_RGB, 32), FormatRgb32);
  EXPECT_EQ(code(BI_RGB, 16), FormatUnknown);
  // The depth of 7 is ignored here because the four-character code decides. For BI_RGB above it is
  // the depth that decides.
  EXPECT_EQ(code(kFourccVyuy, 7), FormatYuy2);
  EXPECT_EQ(code(kFourccYuy2, 16), FormatYuy2);
  EXPECT_EQ(code(kFourccUyvy, 16), FormatUyvy);
  EXPECT_EQ(code(kFourccYv12, 12), FormatYv12);
  // The method byte is returned as it stands, even 200, which the query tests refuse. Callers must
  // still check that the method exists.
  EXPECT_EQ(code(kFourccZrvd, 24), 200);
  EXPECT_EQ(code(FourCC('M', 'J', 'P', 'G'), 24), FormatUnknown);
  CompressedHeader shortHeader = ZrvdHeader(12, 16, 16);
  // The method byte lies behind the 40-byte base header. It is present in memory here, but biSize
  // says it is not part of the header, and biSize counts.
  shortHeader.bih.biSize = 40;  // no room for the method byte
  EXPECT_EQ(FormatCodeOf(&shortHeader.bih), FormatUnknown);
}

TEST(Negotiation, CompressQueryPairs) {
  IsolatedConfig config;
  Driver d;
  auto query = [&](Raw r, int method, int w = 64, int h = 48) {
    BITMAPINFOHEADER in = RawHeader(r, w, h);
    CompressedHeader out = ZrvdHeader(method, w, h);
    return d.Send(ICM_COMPRESS_QUERY, intptr_t(&in), intptr_t(&out));
  };
  for (Raw r : {Raw::Yuy2, Raw::Uyvy, Raw::Rgb24, Raw::Rgb32, Raw::Yv12}) {
    // A null output asks only whether the input format is acceptable, whatever the method.
    BITMAPINFOHEADER in = RawHeader(r, 64, 48);
    EXPECT_EQ(d.Send(ICM_COMPRESS_QUERY, intptr_t(&in), 0), ICERR_OK) << RawName(r);
  }
  EXPECT_EQ(query(Raw::Rgb24, 7), ICERR_OK);  // accepted, although nothing compresses it
  EXPECT_EQ(query(Raw::Rgb24, 6), ICERR_OK);
  // Method and input must belong together: 6 takes RGB but not YUY2, and YV12 is refused by 5 but
  // taken by 13.
  EXPECT_EQ(query(Raw::Yuy2, 6), ICERR_BADFORMAT);
  EXPECT_EQ(query(Raw::Yv12, 5), ICERR_BADFORMAT);
  EXPECT_EQ(query(Raw::Yv12, 13), ICERR_OK);
  EXPECT_EQ(query(Raw::Rgb24, 200), ICERR_BADFORMAT);
  // Sizes a family cannot hold are refused rather than cut.
  EXPECT_EQ(query(Raw::Rgb24, 9, 64, 47), ICERR_BADFORMAT);  // interlaced, odd height
  // Odd sizes are no obstacle for method 6; the next line fails because of its width of 1.
  EXPECT_EQ(query(Raw::Rgb24, 6, 63, 47), ICERR_OK);
  EXPECT_EQ(query(Raw::Rgb24, 6, 1, 47), ICERR_BADFORMAT);    // planes one sample wide
  EXPECT_EQ(query(Raw::Rgb24, 12, 63, 48), ICERR_BADFORMAT);  // odd width in 4:2:0
  // 46 rows split into two fields of 23, and 4:2:0 needs an even number of rows in each.
  EXPECT_EQ(query(Raw::Yv12, 13, 64, 46), ICERR_BADFORMAT);   // fields of odd height
  EXPECT_EQ(query(Raw::Yuy2, 5, 2, 8), ICERR_BADFORMAT);      // chroma one sample wide
  // The same 2 by 8 picture that method 5 refuses passes here, so the minimum width depends on the
  // method and not on the input format.
  EXPECT_EQ(query(Raw::Yuy2, 8, 2, 8), ICERR_OK);
  // YUY2 stores pixels in pairs that share their chroma, so a width of 63 leaves half a pair.
  BITMAPINFOHEADER odd = RawHeader(Raw::Yuy2, 63, 48);
  EXPECT_EQ(d.Send(ICM_COMPRESS_QUERY, intptr_t(&odd), 0), ICERR_BADFORMAT);
  // A negative height marks a top-down bitmap, which is refused as input.
  BITMAPINFOHEADER topDown = RawHeader(Raw::Rgb24, 64, -48);
  EXPECT_EQ(d.Send(ICM_COMPRESS_QUERY, intptr_t(&topDown), 0), ICERR_BADFORMAT);
}

TEST(Negotiation, CompressGetFormatFollowsTheSettings) {
  IsolatedConfig config;
  Driver d;
  // Returns the proposed method, the first byte behind the 40-byte header. The resolution of 1234
  // must come through, which shows that fields other than the size are carried over from the
  // input.
  auto propose = [&](Raw r, int w, int h) {
    BITMAPINFOHEADER in = RawHeader(r, w, h);
    in.biXPelsPerMeter = 1234;
    CompressedHeader out;
    // Each field checked below must have been written by the driver, as none of the expected
    // values matches the 0xEE fill.
    std::memset(&out, 0xEE, sizeof out);
    EXPECT_EQ(d.Send(ICM_COMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&out)), ICERR_OK);
    EXPECT_EQ(out.bih.biSize, 44u);
    EXPECT_EQ(out.bih.biCompression, kFourccZrvd);
    EXPECT_EQ(out.bih.biBitCount, 24);
    EXPECT_EQ(out.bih.biWidth, w);
    EXPECT_EQ(out.bih.biHeight, h);
    EXPECT_EQ(out.bih.biXPelsPerMeter, 1234);
    EXPECT_EQ(out.bih.biSizeImage, in.biSizeImage);
    return int(out.extension[0]);
  };
  BITMAPINFOHEADER in = RawHeader(Raw::Yuy2, 64, 48);
  // With no output the reply is the header size, 40 bytes plus a 4-byte extension, so a host can
  // allocate before asking again.
  EXPECT_EQ(d.Send(ICM_COMPRESS_GET_FORMAT, intptr_t(&in), 0), 44);
  BITMAPINFOHEADER bad = RawHeader(Raw::Yuy2, 64, 48);
  bad.biCompression = FourCC('X', 'X', 'X', 'X');
  EXPECT_EQ(d.Send(ICM_COMPRESS_GET_FORMAT, intptr_t(&bad), 0), ICERR_BADFORMAT);

  settings::CodecSettings s = settings::DefaultSettings();
  s.Method = 12;
  ASSERT_EQ(d.Send(ICM_SETSTATE, intptr_t(&s), sizeof s), 88);
  EXPECT_EQ(propose(Raw::Yuy2, 64, 48), 12);
  EXPECT_EQ(propose(Raw::Rgb24, 64, 48), 12);
  EXPECT_EQ(propose(Raw::Rgb24, 63, 48), 6);  // 4:2:0 cannot hold an odd width
  // With setting 11 the input picks the method: 5 for YUY2, 6 for RGB and 12 for YV12. Setting 12
  // above was used for YUY2 and RGB alike.
  s.Method = 11;
  ASSERT_EQ(d.Send(ICM_SETSTATE, intptr_t(&s), sizeof s), 88);
  EXPECT_EQ(propose(Raw::Yuy2, 64, 48), 5);
  EXPECT_EQ(propose(Raw::Rgb32, 64, 48), 6);
  EXPECT_EQ(propose(Raw::Yv12, 64, 48), 12);
  // Interlacing replaces 5, 6 and 12 by 8, 9 and 13, but only where the height allows it. YV12 at
  // 46 rows would give fields of 23, so it falls back to 12.
  s.Interlaced = 1;
  ASSERT_EQ(d.Send(ICM_SETSTATE, intptr_t(&s), sizeof s), 88);
  EXPECT_EQ(propose(Raw::Uyvy, 64, 48), 8);
  EXPECT_EQ(propose(Raw::Rgb24, 64, 48), 9);
  EXPECT_EQ(propose(Raw::Rgb24, 64, 47), 6);  // odd height: not interlaced
  EXPECT_EQ(propose(Raw::Yv12, 64, 48), 13);
  EXPECT_EQ(propose(Raw::Yv12, 64, 46), 12);
}

TEST(Negotiation, CompressGetSize) {
  Driver d;
  // 640 * 480 is 307200 pixels, times five 1536000. The 44 bytes on top are the length of a record
  // with five stream lengths; one with three takes 36.
  BITMAPINFOHEADER in = RawHeader(Raw::Rgb24, 640, 480);
  // Five bytes a pixel, and room for a frame record.
  EXPECT_EQ(d.Send(ICM_COMPRESS_GET_SIZE, intptr_t(&in)), 1536000 + 44);
}

TEST(Negotiation, DecompressQueryAndGetFormat) {
  IsolatedConfig config;
  Driver d;
  // The stream stays at 64 by 48 and only the output varies, so w and h test a mismatch between
  // the two.
  auto query = [&](int method, Raw out, int w = 64, int h = 48) {
    CompressedHeader in = ZrvdHeader(method, 64, 48);
    BITMAPINFOHEADER ob = RawHeader(out, w, h);
    return d.Send(ICM_DECOMPRESS_QUERY, intptr_t(&in), intptr_t(&ob));
  };
  EXPECT_EQ(query(5, Raw::Yuy2), ICERR_OK);
  EXPECT_EQ(query(5, Raw::Rgb24), ICERR_OK);
  // YUV streams can be turned into RGB, but an RGB stream is not offered as YUY2.
  EXPECT_EQ(query(6, Raw::Yuy2), ICERR_BADFORMAT);
  EXPECT_EQ(query(7, Raw::Rgb32), ICERR_OK);
  EXPECT_EQ(query(7, Raw::Rgb24), ICERR_BADFORMAT);
  EXPECT_EQ(query(12, Raw::Yv12), ICERR_OK);
  EXPECT_EQ(query(13, Raw::Rgb24), ICERR_OK);
  EXPECT_EQ(query(12, Raw::Yv12, 64, -48), ICERR_BADFORMAT);  // height differs in sign only
  EXPECT_EQ(query(12, Raw::Yv12, 66, 48), ICERR_BADFORMAT);
  EXPECT_EQ(query(200, Raw::Rgb24), ICERR_BADFORMAT);

  auto format = [&](int method) {
    // At a width of 66 the 24-bit rows need padding; at 64 they would be 192 bytes and the padding
    // rule would go untested.
    CompressedHeader in = ZrvdHeader(method, 66, 48);
    BITMAPINFOHEADER ob;
    std::memset(&ob, 0xEE, sizeof ob);
    EXPECT_EQ(d.Send(ICM_DECOMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&ob)), ICERR_OK);
    EXPECT_EQ(ob.biSize, 40u);
    EXPECT_EQ(ob.biPlanes, 1);
    EXPECT_EQ(ob.biWidth, 66);
    return ob;
  };
  CompressedHeader in = ZrvdHeader(200, 64, 48);
  // The size is given even for method 200. Only the request with a buffer looks at the method and
  // refuses it.
  EXPECT_EQ(d.Send(ICM_DECOMPRESS_GET_FORMAT, intptr_t(&in), 0), 40);
  BITMAPINFOHEADER ob{};
  EXPECT_EQ(d.Send(ICM_DECOMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&ob)), ICERR_BADFORMAT);
  EXPECT_EQ(format(5).biCompression, kFourccYuy2);
  EXPECT_EQ(format(5).biSizeImage, 2u * 66 * 48);
  EXPECT_EQ(format(7).biBitCount, 32);
  EXPECT_EQ(format(6).biBitCount, 24);
  EXPECT_EQ(format(6).biSizeImage, 200u * 48);  // rows of 198 bytes padded to 200
  EXPECT_EQ(format(12).biCompression, kFourccYv12);
  EXPECT_EQ(format(12).biSizeImage, 66u * 48 * 3 / 2);
  settings::CodecSettings s = settings::DefaultSettings();
  // Moves method 5 from YUY2 to 24-bit RGB. Method 7 keeps its 32 bits, since 24-bit output is
  // refused for it.
  s.AlwaysRGB = 1;
  ASSERT_EQ(d.Send(ICM_SETSTATE, intptr_t(&s), sizeof s), 88);
  EXPECT_EQ(format(5).biCompression, BI_RGB);
  EXPECT_EQ(format(5).biBitCount, 24);
  EXPECT_EQ(format(7).biBitCount, 32);
}

TEST(Settings, StateRoundTripsThroughTheStore) {
  IsolatedConfig config;
  {
    // This instance must be closed before the next one opens, so that the values read back come
    // from the store and not from its memory.
    Driver d;
    EXPECT_EQ(d.Send(ICM_GETSTATE, 0), 88);
    settings::CodecSettings s = settings::DefaultSettings();
    s.Method = 14;
    s.ModelNumber = 1;
    s.KeyFramesInterval = 25;
    s.DenParam = 2.5;
    s.DenThld = 77;
    ASSERT_EQ(d.Send(ICM_SETSTATE, intptr_t(&s), sizeof s), 88);
  }
  Driver d;  // a new instance reads the store
  settings::CodecSettings got;
  // With a buffer the reply is ICERR_OK; only the null query above returns the size of 88.
  ASSERT_EQ(d.Send(ICM_GETSTATE, intptr_t(&got), sizeof got), ICERR_OK);
  EXPECT_EQ(got.Method, 14);
  EXPECT_EQ(got.denoiseEnabled, 1);
  EXPECT_EQ(got.ModelNumber, 1);
  EXPECT_EQ(got.KeyFramesInterval, 25);
  EXPECT_EQ(got.DenParam, 2.5);
  EXPECT_EQ(got.DenThld, 77);
  std::ifstream file(config.path() + "/zrv/ZRV_lvc060");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("KeyFramesInterval=25"), std::string::npos) << text.str();
  // DenParam is kept as an integer scaled by 10000, so 2.5 becomes 25000.
  EXPECT_NE(text.str().find("DenParam=25000"), std::string::npos) << text.str();
  // A short buffer is refused rather than overrun.
  EXPECT_EQ(d.Send(ICM_GETSTATE, intptr_t(&got), 40), ICERR_BADFORMAT);
}

TEST(CompressSession, OutsideASessionNothingIsTouched) {
  IsolatedConfig config;
  Driver d;
  const int w = 16, h = 16;
  BITMAPINFOHEADER in = RawHeader(Raw::Yv12, w, h);
  CompressedHeader out = ZrvdHeader(12, w, h);
  // The buffer's 0xAB is a marker: a first byte that still holds it shows that the refused call
  // wrote no frame.
  std::vector<uint8_t> picture(RawBytes(Raw::Yv12, w, h), 9), buffer(5 * w * h, 0xAB);
  DWORD ckid = 0, flags = 0;
  ICCOMPRESS icc = CompressRequest(&in, picture.data(), &out.bih, buffer.data(), &ckid, &flags);
  EXPECT_EQ(d.Send(ICM_COMPRESS, intptr_t(&icc)), ICERR_BADFORMAT);
  EXPECT_EQ(ckid, kFourccZrvd);  // stored before the refusal
  EXPECT_EQ(buffer[0], 0xAB);
  ASSERT_EQ(d.Send(ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&out)), ICERR_OK);
  // The very same request now succeeds, so the refusal above was due to the missing session alone.
  EXPECT_EQ(d.Send(ICM_COMPRESS, intptr_t(&icc)), ICERR_OK);
  EXPECT_EQ(d.Send(ICM_COMPRESS_END), ICERR_OK);
  // The successful call overwrote the marker, so it is set again before the next refusal.
  buffer.assign(buffer.size(), 0xAB);
  EXPECT_EQ(d.Send(ICM_COMPRESS, intptr_t(&icc)), ICERR_BADFORMAT);
  EXPECT_EQ(buffer[0], 0xAB);
  // Methods without a compressor produce nothing.
  CompressedHeader rgba = ZrvdHeader(7, w, h);
  BITMAPINFOHEADER rgb = RawHeader(Raw::Rgb24, w, h);
  // The begin accepts method 7, as the query does; the refusal comes only with the frame.
  ASSERT_EQ(d.Send(ICM_COMPRESS_BEGIN, intptr_t(&rgb), intptr_t(&rgba)), ICERR_OK);
  icc.lpbiInput = &rgb;
  icc.lpbiOutput = &rgba.bih;
  EXPECT_EQ(d.Send(ICM_COMPRESS, intptr_t(&icc)), ICERR_BADFORMAT);
}

TEST(DecompressSession, RefusedBeginLeavesNoSession) {
  IsolatedConfig config;
  Driver d;
  const int w = 16, h = 16;
  const auto chunks = CompressAll(d, Raw::Yv12, 12, w, h, {SyntheticYv12(w, h, 0, 1)});
  CompressedHeader in = ZrvdHeader(12, w, h);
  BITMAPINFOHEADER ob = RawHeader(Raw::Yv12, w, h);
  ASSERT_EQ(d.Send(ICM_DECOMPRESS_BEGIN, intptr_t(&in), intptr_t(&ob)), ICERR_OK);
  // A method 12 stream cannot be given out as YUY2, so this begin fails while a valid session is
  // open.
  BITMAPINFOHEADER wrong = RawHeader(Raw::Yuy2, w, h);
  EXPECT_EQ(d.Send(ICM_DECOMPRESS_BEGIN, intptr_t(&in), intptr_t(&wrong)), ICERR_BADFORMAT);
  // The earlier session is gone: a frame opens a new one from its headers.
  std::vector<uint8_t> data = chunks[0].bytes, picture(RawBytes(Raw::Yv12, w, h));
  // For a compressed frame biSizeImage carries the length of the data, which the driver cannot
  // learn otherwise.
  in.bih.biSizeImage = DWORD(data.size());
  ICDECOMPRESS icd{};
  icd.lpbiInput = &in.bih;
  icd.lpInput = data.data();
  icd.lpbiOutput = &ob;
  icd.lpOutput = picture.data();
  EXPECT_EQ(d.Send(ICM_DECOMPRESS, intptr_t(&icd)), ICERR_OK);
  // The codec is lossless, so the whole picture must match. That also shows the refused YUY2
  // header was not kept for the new session.
  EXPECT_EQ(picture, SyntheticYv12(w, h, 0, 1));
}

// RGB streams of methods 7 and 10 decode into 32-bit pixels with a zero
// fourth byte.
TEST(DecompressSession, RgbaMethodsFillThirtyTwoBitPixels) {
  IsolatedConfig config;
  Driver d;
  const int w = 10, h = 6;
  const auto rgb = SyntheticRgb(Raw::Rgb24, w, h, 0, 4);
  // Coded as method 6 and decoded as 7 below, because nothing compresses to method 7.
  auto chunks = CompressAll(d, Raw::Rgb24, 6, w, h, {rgb});
  const auto got = DecompressAll(d, 7, w, h, Raw::Rgb32, chunks, true);
  // Source rows are padded, 10 pixels taking 30 bytes in a stride of 32, while 32-bit rows are 40
  // bytes and need no padding. Hence the two different index formulas.
  const size_t stride = RawStride(Raw::Rgb24, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(got[0][(y * w + x) * 4 + c], rgb[y * stride + 3 * x + c]);
      EXPECT_EQ(got[0][(y * w + x) * 4 + 3], 0);
    }
}

// A host that gets the protocol wrong is refused, and nothing is written
// outside its buffers nor read from a closed instance.
TEST(DriverEntry, CarelessHostsAreRefused) {
  IsolatedConfig config;
  const int w = 32, h = 16;
  const auto yv12 = SyntheticYv12(w, h, 0, 3);
  std::vector<Chunk> chunks;
  {
    // The chunks outlive this instance, and each case below opens its own.
    Driver d;
    chunks = CompressAll(d, Raw::Yv12, 12, w, h, {yv12});
  }
  const size_t pictureBytes = RawBytes(Raw::Yv12, w, h);
  // ICM_DECOMPRESS of the key frame into `room` bytes followed by guard
  // bytes that must stay untouched.
  auto decode = [&](uintptr_t id, const BITMAPINFOHEADER& out, size_t room) {
    CompressedHeader in = ZrvdHeader(12, w, h);
    std::vector<uint8_t> data = chunks[0].bytes, picture(room + 256, 0xAB);
    in.bih.biSizeImage = DWORD(data.size());
    BITMAPINFOHEADER ob = out;
    ICDECOMPRESS icd{};
    icd.lpbiInput = &in.bih;
    icd.lpInput = data.data();
    icd.lpbiOutput = &ob;
    icd.lpOutput = picture.data();
    // Calls the procedure directly because the id may belong to a closed instance, which a Driver
    // object could not stand for.
    const intptr_t r = LoadDriver()(id, nullptr, ICM_DECOMPRESS, intptr_t(&icd), sizeof icd);
    for (size_t i = room; i < picture.size(); ++i)
      if (picture[i] != 0xAB) {
        ADD_FAILURE() << "written past the output buffer at " << i;
        break;
      }
    // Drops the guard bytes so that callers can compare the result with a whole picture.
    picture.resize(room);
    return std::make_pair(r, picture);
  };
  auto rgbHeader = [&](int bits) {
    BITMAPINFOHEADER b = RawHeader(Raw::Rgb24, w, h);
    b.biBitCount = WORD(bits);
    // The size must follow the new depth: 32 pixels at 16 bits are 64 bytes a row, 1024 in all,
    // and 512 at 8 bits.
    b.biSizeImage = DWORD(BitmapStride(w, bits) * h);
    return b;
  };
  // A begin with no output leaves the output format unchecked, so the frame message itself has to
  // refuse a bad one.
  auto beginWithoutOutput = [&](const Driver& d) {
    CompressedHeader in = ZrvdHeader(12, w, h);
    EXPECT_EQ(d.Send(ICM_DECOMPRESS_BEGIN, intptr_t(&in), 0), ICERR_OK);
  };
  auto closed = [] {
    const intptr_t id = LoadDriver()(0, nullptr, DRV_OPEN, 0, 0);
    EXPECT_EQ(LoadDriver()(uintptr_t(id), nullptr, DRV_CLOSE, 0, 0), 1);
    return uintptr_t(id);
  };
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"begun without an output, a 16-bit RGB output",
       [&] {
         Driver d;
         beginWithoutOutput(d);
         EXPECT_NE(decode(d.id(), rgbHeader(16), size_t(BitmapStride(w, 16)) * h).first, ICERR_OK);
       }},
      {"begun without an output, an 8-bit output",
       [&] {
         Driver d;
         beginWithoutOutput(d);
         EXPECT_NE(decode(d.id(), rgbHeader(8), size_t(BitmapStride(w, 8)) * h).first, ICERR_OK);
       }},
      {"an output size smaller than the picture, after a begin",
       [&] {
         Driver d;
         CompressedHeader in = ZrvdHeader(12, w, h);
         BITMAPINFOHEADER ob = RawHeader(Raw::Yv12, w, h);
         // ASSERT leaves only this lambda, so the remaining cases still run.
         ASSERT_EQ(d.Send(ICM_DECOMPRESS_BEGIN, intptr_t(&in), intptr_t(&ob)), ICERR_OK);
         // The picture takes 32 * 16 * 3 / 2 = 768 bytes. The header admits to 767, and the guard
         // bytes start right there.
         ob.biSizeImage = DWORD(pictureBytes - 1);
         EXPECT_EQ(decode(d.id(), ob, pictureBytes - 1).first, ICERR_BADSIZE);
       }},
      {"an output size smaller than the picture, without a begin",
       [&] {
         Driver d;
         BITMAPINFOHEADER ob = RawHeader(Raw::Yv12, w, h);
         ob.biSizeImage = DWORD(pictureBytes / 2);
         EXPECT_EQ(decode(d.id(), ob, pictureBytes / 2).first, ICERR_BADSIZE);
         // The same session then decodes into a buffer that holds the picture.
         EXPECT_EQ(decode(d.id(), RawHeader(Raw::Yv12, w, h), pictureBytes),
                   std::make_pair(intptr_t(ICERR_OK), yv12));
       }},
      {"a message to a closed instance",
       [&] {
         const uintptr_t id = closed();
         // A live instance would answer this null query with 568.
         EXPECT_EQ(LoadDriver()(id, nullptr, ICM_GETINFO, 0, 0), ICERR_BADHANDLE);
         EXPECT_EQ(decode(id, RawHeader(Raw::Yv12, w, h), pictureBytes).first, ICERR_BADHANDLE);
       }},
      {"a second DRV_CLOSE",
       [&] { EXPECT_EQ(LoadDriver()(closed(), nullptr, DRV_CLOSE, 0, 0), 0); }},
      {"two threads on one instance",
       [&] {
         Driver d;
         // Both threads share the instance and only read the chunk; decode gives each its own
         // buffers. One thread's end may fall between the other's begin and frame, but the frame
         // then opens a session from its headers, and as both use the same formats the result is
         // still right.
         auto sessions = [&] {
           CompressedHeader in = ZrvdHeader(12, w, h);
           BITMAPINFOHEADER ob = RawHeader(Raw::Yv12, w, h);
           for (int i = 0; i < 40; ++i) {
             EXPECT_EQ(d.Send(ICM_DECOMPRESS_BEGIN, intptr_t(&in), intptr_t(&ob)), ICERR_OK);
             EXPECT_EQ(decode(d.id(), ob, pictureBytes), std::make_pair(intptr_t(ICERR_OK), yv12));
             EXPECT_EQ(d.Send(ICM_DECOMPRESS_END), ICERR_OK);
           }
         };
         std::thread other(sessions);
         sessions();
         // The thread uses d and the lambda by reference, so it must finish before they go out of
         // scope.
         other.join();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

}  // namespace
}  // namespace zrv::test
