// The driver through Wine's AVI file library: streams written with
// AVIMakeCompressedStream and the codec's FourCC read back bit-exactly with
// AVIStreamGetFrame, and streams of key and delta frames keep the codec's
// chunks and key flags.
//
// Wine's compressed stream takes RGB input only and, as the codec does not
// announce temporal compression in its ICINFO flags, marks every chunk a key
// frame; Wine's AVIStreamGetFrame never passes ICDECOMPRESS_NOTKEYFRAME. The
// frames carry no type of their own, so through those two calls only streams
// without delta frames decode. Streams with delta frames are written chunk by
// chunk with the codec's key flags, read with AVIStreamRead and decoded
// through ICDecompress with the index's flags.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "wine_test.h"

namespace {

using namespace zrv::wine;
using zrv::settings::CodecSettings;

constexpr int kWidth = 96, kHeight = 64, kFrames = 10;

PAVIFILE CreateAvi(Cases& t, const std::string& path) {
  DeleteFileA(path.c_str());
  PAVIFILE file = nullptr;
  if (!t.Check(AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr) == 0,
               "AVIFileOpen for writing")) {
    return nullptr;
  }
  return file;
}

AVISTREAMINFOA VideoInfo(DWORD handler, DWORD bufferSize) {
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = handler;
  info.dwScale = 1;
  info.dwRate = 25;
  info.dwSuggestedBufferSize = bufferSize;
  SetRect(&info.rcFrame, 0, 0, kWidth, kHeight);
  return info;
}

CodecSettings Lossless(int modelNumber, int pframes) {
  CodecSettings s;
  s.Method = 11;
  s.ModelNumber = modelNumber;
  s.Pframes = pframes;
  s.CompPreset = 4;
  return s;
}

// RGB24 pictures through AVIMakeCompressedStream.
bool WriteAvi(Cases& t, const std::string& path, const CodecSettings& settings) {
  PAVIFILE file = CreateAvi(t, path);
  if (!file) return false;
  BITMAPINFOHEADER in = RawHeader(Raw::Rgb24, kWidth, kHeight);
  AVISTREAMINFOA info = VideoInfo(0, in.biSizeImage);
  PAVISTREAM raw_stream = nullptr;
  bool ok = t.Check(AVIFileCreateStreamA(file, &raw_stream, &info) == 0, "AVIFileCreateStream");
  CodecSettings s = settings;
  AVICOMPRESSOPTIONS options{};
  options.fccType = streamtypeVIDEO;
  options.fccHandler = kZrvd;
  options.dwQuality = 10000;
  options.lpParms = &s;
  options.cbParms = sizeof s;
  PAVISTREAM compressed = nullptr;
  ok = ok && t.Check(AVIMakeCompressedStream(&compressed, raw_stream, &options, nullptr) == 0,
                     "AVIMakeCompressedStream with ZRVD");
  ok = ok && t.Check(AVIStreamSetFormat(compressed, 0, &in, sizeof in) == 0, "AVIStreamSetFormat");
  for (int i = 0; ok && i < kFrames; ++i) {
    std::vector<uint8_t> picture = Picture(Raw::Rgb24, kWidth, kHeight, i);
    ok = t.Check(AVIStreamWrite(compressed, i, 1, picture.data(), LONG(picture.size()), 0, nullptr,
                                nullptr) == 0,
                 "AVIStreamWrite frame " + std::to_string(i));
  }
  if (compressed) AVIStreamRelease(compressed);
  if (raw_stream) AVIStreamRelease(raw_stream);
  AVIFileRelease(file);
  return ok;
}

// The codec's chunks as they are, each with the key flag the codec reported.
bool WriteChunks(Cases& t, const std::string& path, const CompressedHeader& format,
                 const std::vector<Chunk>& chunks) {
  PAVIFILE file = CreateAvi(t, path);
  if (!file) return false;
  AVISTREAMINFOA info = VideoInfo(kZrvd, DWORD(RawBytes(Raw::Rgb24, kWidth, kHeight)));
  PAVISTREAM stream = nullptr;
  bool ok = t.Check(AVIFileCreateStreamA(file, &stream, &info) == 0, "AVIFileCreateStream");
  CompressedHeader f = format;
  ok = ok && t.Check(AVIStreamSetFormat(stream, 0, &f, sizeof f) == 0, "AVIStreamSetFormat");
  for (size_t i = 0; ok && i < chunks.size(); ++i) {
    std::vector<uint8_t> bytes = chunks[i].bytes;
    ok = t.Check(AVIStreamWrite(stream, LONG(i), 1, bytes.data(), LONG(bytes.size()),
                                chunks[i].key ? AVIIF_KEYFRAME : 0, nullptr, nullptr) == 0,
                 "AVIStreamWrite chunk " + std::to_string(i));
  }
  if (stream) AVIStreamRelease(stream);
  AVIFileRelease(file);
  return ok;
}

// Reads every frame of the file's video stream as RGB24 (or the wanted raw
// layout); empty on failure.
std::vector<std::vector<uint8_t>> ReadAvi(Cases& t, const std::string& path, Raw raw,
                                          int* keyFrames) {
  std::vector<std::vector<uint8_t>> frames;
  PAVIFILE file = nullptr;
  if (!t.Check(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) == 0, "AVIFileOpen")) {
    return frames;
  }
  PAVISTREAM stream = nullptr;
  if (t.Check(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == 0, "AVIFileGetStream")) {
    LONG formatSize = 0;
    AVIStreamReadFormat(stream, 0, nullptr, &formatSize);
    std::vector<uint8_t> format(size_t(formatSize > 0 ? formatSize : 0) + 4);
    AVIStreamReadFormat(stream, 0, format.data(), &formatSize);
    t.Check(formatSize == sizeof(CompressedHeader) &&
                reinterpret_cast<BITMAPINFOHEADER*>(format.data())->biCompression == kZrvd,
            "the stream's format is the codec's");
    const LONG start = AVIStreamStart(stream), length = AVIStreamLength(stream);
    if (keyFrames) {
      *keyFrames = 0;
      for (LONG i = start; i < start + length; ++i) *keyFrames += AVIStreamIsKeyFrame(stream, i);
    }
    BITMAPINFOHEADER want = RawHeader(raw, kWidth, kHeight);
    PGETFRAME get = AVIStreamGetFrameOpen(stream, &want);
    if (t.Check(get != nullptr, "AVIStreamGetFrameOpen")) {
      for (LONG i = start; i < start + length; ++i) {
        auto* bih = static_cast<BITMAPINFOHEADER*>(AVIStreamGetFrame(get, i));
        if (!t.Check(bih != nullptr, "AVIStreamGetFrame " + std::to_string(i))) break;
        const uint8_t* bits =
            reinterpret_cast<const uint8_t*>(bih) + bih->biSize + bih->biClrUsed * sizeof(RGBQUAD);
        frames.emplace_back(bits, bits + RawBytes(raw, kWidth, kHeight));
      }
      AVIStreamGetFrameClose(get);
    }
    AVIStreamRelease(stream);
  }
  AVIFileRelease(file);
  return frames;
}

bool ReadChunks(Cases& t, const std::string& path, std::vector<Chunk>* chunks) {
  PAVIFILE file = nullptr;
  if (!t.Check(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) == 0, "AVIFileOpen")) {
    return false;
  }
  PAVISTREAM stream = nullptr;
  bool ok = t.Check(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == 0, "AVIFileGetStream");
  const LONG start = ok ? AVIStreamStart(stream) : 0, length = ok ? AVIStreamLength(stream) : 0;
  for (LONG i = start; ok && i < start + length; ++i) {
    LONG bytes = 0;
    ok = t.Check(AVIStreamRead(stream, i, 1, nullptr, 0, &bytes, nullptr) == 0 && bytes > 0,
                 "size of chunk " + std::to_string(i));
    Chunk chunk;
    chunk.bytes.resize(size_t(bytes > 0 ? bytes : 0));
    ok =
        ok && t.Check(AVIStreamRead(stream, i, 1, chunk.bytes.data(), bytes, nullptr, nullptr) == 0,
                      "AVIStreamRead chunk " + std::to_string(i));
    chunk.key = AVIStreamIsKeyFrame(stream, i) != FALSE;
    chunks->push_back(std::move(chunk));
  }
  if (stream) AVIStreamRelease(stream);
  AVIFileRelease(file);
  return ok;
}

void CheckFrames(Cases& t, const std::vector<std::vector<uint8_t>>& frames, Raw raw) {
  t.Check(frames.size() == kFrames, "all frames read");
  for (size_t i = 0; i < frames.size(); ++i) {
    t.Check(SamePicture(raw, frames[i], Picture(raw, kWidth, kHeight, int(i)), kWidth, kHeight),
            "frame " + std::to_string(i) + " is bit-exact");
  }
}

void CompressedStream(Cases& t, int modelNumber, const std::string& folder) {
  t.Begin("AVIMakeCompressedStream of RGB24 reads back bit-exactly, model " +
          std::to_string(modelNumber));
  const std::string path = folder + "\\compressed.avi";
  if (!WriteAvi(t, path, Lossless(modelNumber, 0))) return;
  int keys = 0;
  CheckFrames(t, ReadAvi(t, path, Raw::Rgb24, &keys), Raw::Rgb24);
  t.Check(keys == kFrames, "every chunk is a key frame");
}

struct ChunkCase {
  Raw raw;
  const char* name;
  int method;
  int modelNumber;
};

void ChunkStream(Cases& t, const ChunkCase& c, const std::string& folder) {
  t.Begin(std::string("key and delta frames through an AVI decode bit-exactly, ") + c.name +
          ", method " + std::to_string(c.method) + ", model " + std::to_string(c.modelNumber));
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < kFrames; ++i) pictures.push_back(Picture(c.raw, kWidth, kHeight, i));
  CompressedHeader format;
  std::vector<Chunk> chunks;
  if (!CompressAll(t, Lossless(c.modelNumber, 1), c.raw, kWidth, kHeight, pictures, &format,
                   &chunks)) {
    return;
  }
  t.Check(format.extension[0] == c.method, "method " + std::to_string(format.extension[0]));
  int codedKeys = 0;
  for (const Chunk& chunk : chunks) codedKeys += chunk.key ? 1 : 0;
  t.Check(codedKeys >= 1 && codedKeys < kFrames, "delta frames were coded");
  const std::string path = folder + "\\chunks.avi";
  if (!WriteChunks(t, path, format, chunks)) return;
  std::vector<Chunk> back;
  if (!ReadChunks(t, path, &back)) return;
  t.Check(back.size() == chunks.size(), "every chunk read");
  for (size_t i = 0; i < back.size() && i < chunks.size(); ++i) {
    t.Check(back[i].bytes == chunks[i].bytes && back[i].key == chunks[i].key,
            "chunk " + std::to_string(i) + " and its key flag kept");
  }
  CheckFrames(t, DecompressAll(t, format, back, c.raw, kWidth, kHeight), c.raw);
}

bool WriteRawFrames(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (const auto& frame : frames) ok = ok && std::fwrite(frame.data(), frame.size(), 1, f) == 1;
  return std::fclose(f) == 0 && ok;
}

// Wine's reader takes a chunk's key flag from its chunk id ("db" or "dc")
// rather than from the index; a file written elsewhere keeps its flags in idx1.
std::vector<bool> IndexKeyFlags(const std::string& path) {
  std::vector<bool> keys;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return keys;
  std::vector<uint8_t> d;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    d.insert(d.end(), buffer, buffer + n);
  std::fclose(f);
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, &d[at], 4);
    return v;
  };
  size_t at = 12;  // after RIFF size AVI
  while (at + 8 <= d.size()) {
    const uint32_t id = u32(at), size = u32(at + 4);
    if (id == mmioFOURCC('i', 'd', 'x', '1')) {
      for (size_t e = at + 8; e + 16 <= at + 8 + size && e + 16 <= d.size(); e += 16) {
        const uint32_t ckid = u32(e);
        // Stream 0's video chunks: "00db" or "00dc".
        if ((ckid & 0xffff) == mmioFOURCC('0', '0', 0, 0) && (ckid >> 16 & 0xff) == 'd') {
          keys.push_back((u32(e + 4) & AVIIF_KEYFRAME) != 0);
        }
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return keys;
}

void DecodeFile(Cases& t, const std::string& path, const std::string& out,
                const std::string& layout) {
  const Raw raw = layout == "yuy2" ? Raw::Yuy2 : layout == "yv12" ? Raw::Yv12 : Raw::Rgb24;
  PAVIFILE file = nullptr;
  if (!t.Check(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) == 0, "AVIFileOpen")) return;
  PAVISTREAM stream = nullptr;
  CompressedHeader format{};
  LONG size = sizeof format;
  const bool ok =
      t.Check(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == 0, "AVIFileGetStream") &&
      t.Check(AVIStreamReadFormat(stream, 0, &format, &size) == 0 && size == sizeof format &&
                  format.bih.biCompression == kZrvd,
              "the codec's format");
  if (stream) AVIStreamRelease(stream);
  AVIFileRelease(file);
  std::vector<Chunk> chunks;
  if (!ok || !ReadChunks(t, path, &chunks)) return;
  const std::vector<bool> keys = IndexKeyFlags(path);
  if (!t.Check(keys.size() == chunks.size(), "an idx1 entry per chunk")) return;
  for (size_t i = 0; i < chunks.size(); ++i) chunks[i].key = keys[i];
  const auto frames =
      DecompressAll(t, format, chunks, raw, format.bih.biWidth, std::abs(format.bih.biHeight));
  t.Check(frames.size() == chunks.size() && WriteRawFrames(out, frames), "frames written");
}

}  // namespace

// avi_test DLL FOLDER                   the round trips, files in FOLDER
// avi_test DLL --write FILE.avi         writes the RGB24 test clip, key frames only
// avi_test DLL --write-chunks FILE.avi  writes the RGB24 test clip with delta frames
// avi_test DLL --read FILE.avi OUT      decodes a clip with AVIStreamGetFrame into
//                                       raw RGB24 frames (bottom-up rows)
// avi_test DLL --decode FILE.avi OUT L  decodes a clip of key and delta frames
//                                       chunk by chunk into raw layout L
//                                       (rgb24, yuy2 or yv12), with the key
//                                       flags of the file's idx1 index
int main(int argc, char** argv) {
  Cases t;
  t.Begin("the driver installs as vidc.ZRVD");
  if (!t.Check(argc >= 3 && InstallDriver(argv[1]), "ICInstall of the DLL")) return t.Summary();
  AVIFileInit();
  const std::string mode = argv[2];
  if (mode == "--write" && argc == 4) {
    t.Begin("writes " + std::string(argv[3]));
    WriteAvi(t, argv[3], Lossless(2, 0));
  } else if (mode == "--write-chunks" && argc == 4) {
    t.Begin("writes " + std::string(argv[3]) + " with delta frames");
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < kFrames; ++i) pictures.push_back(Picture(Raw::Rgb24, kWidth, kHeight, i));
    CompressedHeader format;
    std::vector<Chunk> chunks;
    if (CompressAll(t, Lossless(2, 1), Raw::Rgb24, kWidth, kHeight, pictures, &format, &chunks)) {
      WriteChunks(t, argv[3], format, chunks);
    }
  } else if (mode == "--read" && argc == 5) {
    t.Begin("decodes " + std::string(argv[3]));
    const auto frames = ReadAvi(t, argv[3], Raw::Rgb24, nullptr);
    t.Check(!frames.empty() && WriteRawFrames(argv[4], frames), "frames written");
  } else if (mode == "--decode" && argc == 6) {
    t.Begin("decodes " + std::string(argv[3]) + " chunk by chunk");
    DecodeFile(t, argv[3], argv[4], argv[5]);
  } else {
    for (int model : {2, 1}) CompressedStream(t, model, argv[2]);
    const ChunkCase cases[] = {{Raw::Rgb24, "RGB24", 6, 2},
                               {Raw::Rgb24, "RGB24", 6, 1},
                               {Raw::Yuy2, "YUY2", 5, 2},
                               {Raw::Yv12, "YV12", 12, 1}};
    for (const ChunkCase& c : cases) ChunkStream(t, c, argv[2]);
  }
  AVIFileExit();
  return t.Summary();
}
