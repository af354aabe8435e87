/*
 * Drives the codec from outside, through the one DriverProc entry point found in the loaded
 * library. A Driver holds the id that DRV_OPEN returned, and its Send passes that id with each
 * message until DRV_CLOSE. Compression runs query, size, begin, the frames in order, then end, and
 * the resulting chunks can be fed to the decompression helpers. Failed expectations are recorded
 * on the running test and execution continues, so the helpers still return what they gathered.
 */
#include "support/host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "settings/settings.h"

namespace zrv::test {

// The static's initializer runs on the first call only, and its result is kept for the process,
// null included. The library is not closed again here, so the pointer stays usable.
DriverProcFn LoadDriver() {
  static DriverProcFn fn = [] {
    void* lib = dlopen(ZRV_DRIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      ADD_FAILURE() << "cannot load " << ZRV_DRIVER_LIBRARY << ": " << dlerror();
      return DriverProcFn(nullptr);
    }
    return reinterpret_cast<DriverProcFn>(dlsym(lib, "DriverProc"));
  }();
  return fn;
}

Driver::Driver() {
  ICOPEN open{};
  open.dwSize = sizeof open;
  open.fccType = kFourccVidc;
  open.fccHandler = kFourccZrvd;
  // A value other than ICERR_OK, so the check below passes only if the driver really writes this
  // field.
  open.dwError = -12345;
  id_ = uintptr_t(LoadDriver()(0, nullptr, DRV_OPEN, 0, reinterpret_cast<intptr_t>(&open)));
  EXPECT_NE(id_, 0u);
  EXPECT_EQ(open.dwError, ICERR_OK);
}

Driver::~Driver() {
  LoadDriver()(id_, nullptr, DRV_CLOSE, 0, 0);
}

intptr_t Driver::Send(uint32_t message, intptr_t a, intptr_t b) const {
  return LoadDriver()(id_, nullptr, message, a, b);
}

std::vector<Chunk> CompressAll(const Driver& d, Raw r, int method, int w, int h,
                               const std::vector<std::vector<uint8_t>>& pictures,
                               const std::function<void(size_t)>& beforeFrame) {
  BITMAPINFOHEADER in = RawHeader(r, w, h);
  CompressedHeader out = ZrvdHeader(method, w, h);
  std::vector<Chunk> chunks;
  EXPECT_EQ(d.Send(ICM_COMPRESS_QUERY, intptr_t(&in), intptr_t(&out)), ICERR_OK);
  // The bound is five bytes per pixel with a floor of 4096, plus 44: 176x144 gives 126720 + 44 =
  // 126764, while 16x16 needs only 1280 and so gives 4096 + 44 = 4140.
  const intptr_t maxSize = d.Send(ICM_COMPRESS_GET_SIZE, intptr_t(&in), intptr_t(&out));
  // The streams' bound and room for a frame record.
  EXPECT_EQ(maxSize, std::max<intptr_t>(intptr_t(5) * w * h, 4096) + 44);
  if (d.Send(ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&out)) != ICERR_OK) {
    ADD_FAILURE() << "ICM_COMPRESS_BEGIN refused";
    return chunks;
  }
  std::vector<uint8_t> buffer(size_t(maxSize) + 64, 0xAB);
  for (size_t f = 0; f < pictures.size(); ++f) {
    if (beforeFrame) beforeFrame(f);
    std::vector<uint8_t> input = pictures[f];
    // All bits set is neither AVIIF_KEYFRAME nor 0, so the flags check after the call also catches
    // a driver that leaves them unwritten.
    DWORD ckid = 0, flags = 0xFFFFFFFF;
    ICCOMPRESS icc =
        CompressRequest(&in, input.data(), &out.bih, buffer.data(), &ckid, &flags, LONG(f));
    EXPECT_EQ(d.Send(ICM_COMPRESS, intptr_t(&icc), sizeof icc), ICERR_OK) << "frame " << f;
    Chunk c;
    c.ckid = ckid;
    c.key = (flags & AVIIF_KEYFRAME) != 0;
    EXPECT_TRUE(flags == AVIIF_KEYFRAME || flags == 0) << flags;
    EXPECT_LE(intptr_t(out.bih.biSizeImage), maxSize);
    // The length comes from the output header as it stands after the call. The copy is needed
    // because the next frame is compressed into the same buffer.
    c.bytes.assign(buffer.begin(), buffer.begin() + out.bih.biSizeImage);
    chunks.push_back(std::move(c));
  }
  EXPECT_EQ(d.Send(ICM_COMPRESS_END), ICERR_OK);
  return chunks;
}

std::vector<std::vector<uint8_t>> DecompressAll(const Driver& d, int method, int w, int h, Raw out,
                                                const std::vector<Chunk>& chunks, bool begin,
                                                std::vector<intptr_t>* results) {
  CompressedHeader in = ZrvdHeader(method, w, h);
  BITMAPINFOHEADER ob = RawHeader(out, w, h);
  std::vector<std::vector<uint8_t>> pictures;
  EXPECT_EQ(d.Send(ICM_DECOMPRESS_QUERY, intptr_t(&in), intptr_t(&ob)), ICERR_OK);
  if (begin) {
    EXPECT_EQ(d.Send(ICM_DECOMPRESS_BEGIN, intptr_t(&in), intptr_t(&ob)), ICERR_OK);
  }
  for (const Chunk& c : chunks) {
    // A fresh zeroed buffer for each chunk: samples a delta frame leaves unchanged cannot come
    // from the previous output buffer.
    std::vector<uint8_t> picture(RawBytes(out, w, h), 0);
    // The chunk in a buffer of its own size, so that reading past it shows.
    std::vector<uint8_t> data(c.bytes);
    in.bih.biSizeImage = DWORD(data.size());
    ICDECOMPRESS icd{};
    icd.dwFlags = c.key ? 0 : ICDECOMPRESS_NOTKEYFRAME;
    icd.lpbiInput = &in.bih;
    icd.lpInput = data.data();
    icd.lpbiOutput = &ob;
    icd.lpOutput = picture.data();
    const intptr_t r = d.Send(ICM_DECOMPRESS, intptr_t(&icd), sizeof icd);
    if (results) {
      results->push_back(r);
    } else {
      EXPECT_EQ(r, ICERR_OK);
    }
    EXPECT_EQ(ob.biSizeImage, DWORD(RawBytes(out, w, h)));
    pictures.push_back(std::move(picture));
  }
  EXPECT_EQ(d.Send(ICM_DECOMPRESS_END), ICERR_OK);
  return pictures;
}

intptr_t DecodeChunk(const Driver& d, int method, int w, int h, Raw out,
                     const std::vector<uint8_t>& bytes, bool key, std::vector<uint8_t>* picture) {
  CompressedHeader in = ZrvdHeader(method, w, h);
  BITMAPINFOHEADER ob = RawHeader(out, w, h);
  std::vector<uint8_t> data(bytes), pic(RawBytes(out, w, h));
  in.bih.biSizeImage = DWORD(data.size());
  ICDECOMPRESS icd{};
  icd.dwFlags = key ? 0 : ICDECOMPRESS_NOTKEYFRAME;
  icd.lpbiInput = &in.bih;
  // An empty vector's data() may or may not be null, so an empty chunk is passed as null
  // explicitly.
  icd.lpInput = data.empty() ? nullptr : data.data();
  icd.lpbiOutput = &ob;
  icd.lpOutput = pic.data();
  const intptr_t r = d.Send(ICM_DECOMPRESS, intptr_t(&icd));
  // The buffer is handed over whatever the result was; after an error it holds zeros wherever the
  // driver wrote nothing.
  if (picture) *picture = std::move(pic);
  return r;
}

void SetState(const Driver& d, int modelNumber, int pframes, int keyInterval, int compPreset) {
  // Starting from the defaults gives each field not set below a defined value. The driver answers
  // with the number of bytes, which must be the whole structure.
  settings::CodecSettings s = settings::DefaultSettings();
  s.ModelNumber = modelNumber;
  s.Pframes = pframes;
  s.KeyFramesInterval = keyInterval;
  s.CompPreset = compPreset;
  EXPECT_EQ(d.Send(ICM_SETSTATE, intptr_t(&s), sizeof s), intptr_t(sizeof s));
}

IsolatedConfig::IsolatedConfig() {
  // mkdtemp replaces the six X characters in place, so it needs this writable string, which then
  // holds the real folder name.
  std::string tmpl = (std::filesystem::temp_directory_path() / "zrv-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
  setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
}

IsolatedConfig::~IsolatedConfig() {
  std::error_code ec;
  // With the error_code overload a file that cannot be removed does not throw out of the
  // destructor.
  std::filesystem::remove_all(path_, ec);
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace zrv::test
