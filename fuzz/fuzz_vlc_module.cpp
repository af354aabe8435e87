// Drives the VLC module's own entry points as VLC calls them: the module
// descriptor, Open with a decoder_t and an es_format_t, pf_decode with
// blocks of exactly their size (in heap buffers, so AddressSanitizer sees a
// read past one), pf_flush and draining, Close. The input reads like
// fuzz_decompress's (its seeds serve here too):
//   byte 0     method index (kMethods[b % 8]); b >= 248: method byte b - 248 + 11
//              (a method the module must refuse, or 11 to 18)
//   byte 1     bits 0-1 the bytes past the 40-byte header (4, 1, 0, 7)
//   bytes 2-5  width and height, each 1 + (little-endian 16 bits % kMaxSide)
//   then blocks, each: flags byte (bit 0 not a key frame, bit 1 flush
//   before, bit 2 marked corrupted, bit 3 preroll, bit 4 with a pts, bit 5
//   drain after), 16-bit little-endian length, that many bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fake_decoder_host.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zrv::fuzz;
  if (size < kHeaderBytes) return 0;
  const int method = data[0] >= 248 ? data[0] - 248 + 11 : kMethods[data[0] % 8];
  static constexpr size_t kExtra[4] = {4, 1, 0, 7};
  std::vector<uint8_t> extra(kExtra[data[1] & 3], 0);
  if (!extra.empty()) extra[0] = uint8_t(method);
  const unsigned w = 1 + (unsigned(data[2] | data[3] << 8) % kMaxSide);
  const unsigned h = 1 + (unsigned(data[4] | data[5] << 8) % kMaxSide);

  zrv::vlctest::FakeDecoderHost host(false);
  if (!host.Open(VLC_FOURCC('Z', 'R', 'V', 'D'), w, h, extra)) return 0;
  size_t at = kHeaderBytes;
  vlc_tick_t dts = VLC_TS_0;
  for (int n = 0; at + 3 <= size && n < 4 * kMaxFrames; ++n) {
    const uint8_t flags = data[at];
    size_t len = size_t(data[at + 1] | data[at + 2] << 8);
    at += 3;
    if (len > size - at) len = size - at;
    if (flags & 2) host.Flush();
    uint32_t blockFlags = flags & 1 ? BLOCK_FLAG_TYPE_PB : BLOCK_FLAG_TYPE_I;
    if (flags & 4) blockFlags |= BLOCK_FLAG_CORRUPTED;
    if (flags & 8) blockFlags |= BLOCK_FLAG_PREROLL;
    host.Decode(data + at, len, blockFlags, dts, flags & 16 ? dts + 1000 : VLC_TS_INVALID);
    if (flags & 32) host.Drain();
    at += len;
    dts += 40000;
  }
  if (host.decodeErrors != 0) __builtin_trap();
  host.Close();
  return 0;
}
