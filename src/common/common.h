// Small pieces every subsystem shares: fault reports, CPU features, the
// switch that forces the reference kernels and the settings record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace zrv {

// Where the newer-version question and the dialogs send the user.
inline constexpr const char* kHomePage = "https://zrv-codec.example.org/";
inline constexpr const char* kMailAddress = "mailto:zrv-codec@example.org";

// Fault reports ("ZRVlvc exception" boxes and the like). The codec core knows
// nothing of the platform; the instance layer installs the message-box
// service here. Without a reporter, reports are dropped; so is a report the
// reporter cannot make (a box needs memory, and reports come from the catch
// blocks of faults such as running out of it): reporting never throws.
using FaultReporter = void (*)(const char* text, const char* caption);
void SetFaultReporter(FaultReporter reporter);
void ReportFault(const char* text, const char* caption = "ZRVlvc exception") noexcept;

// A FourCC as hosts compare it: the four characters in little-endian order.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
// The codec's stream and the raw formats it names by FourCC.
constexpr uint32_t kFourccZrvd = FourCC('Z', 'R', 'V', 'D');
constexpr uint32_t kFourccYuy2 = FourCC('Y', 'U', 'Y', '2');
constexpr uint32_t kFourccUyvy = FourCC('U', 'Y', 'V', 'Y');
constexpr uint32_t kFourccYv12 = FourCC('Y', 'V', '1', '2');

// ---- Kernel tables --------------------------------------------------------------

// The instruction sets some kernel has a form for, in ascending order.
enum class Isa : uint8_t { Reference, Sse2, Avx2 };
inline constexpr Isa kIsas[] = {Isa::Reference, Isa::Sse2, Isa::Avx2};
const char* IsaName(Isa isa);

// Whether this processor runs the forms of `isa`: always the reference, none
// of the others when the environment variable ZRV_NO_SIMD is set to a
// non-empty value other than "0". Detected once per process.
bool CpuRuns(Isa isa);
// The highest instruction set this processor runs.
Isa BestIsa();

// How every subsystem fills its kernel table: the reference forms, then the
// forms of each instruction set up to `upTo` that the processor runs, in
// ascending order, each written over what came before. A subsystem with a
// table declares, beside it, InstallSse2Kernels(Table&) and
// InstallAvx2Kernels(Table&) (each writes the entries it has a form for) in
// files compiled with that instruction set's flags.
template <class Table>
Table FillKernelTable(const Table& reference, [[maybe_unused]] Isa upTo) {
  Table table = reference;
#if ZRV_X86
  if (upTo >= Isa::Sse2 && CpuRuns(Isa::Sse2)) InstallSse2Kernels(table);
  if (upTo >= Isa::Avx2 && CpuRuns(Isa::Avx2)) InstallAvx2Kernels(table);
#endif
  return table;
}

// ---- The settings record ----------------------------------------------------------

// The codec's settings: what the store keeps, what hosts save and restore as
// the codec's state (the byte layout is fixed), and the one record a session
// reads, taken at its begin. The settings subsystem loads, saves and presets
// it; the core only reads it.
struct CodecSettings {
  int32_t Method = 12;  // 11 lossless, 12 colour-space conversion, 13/14 denoising
  int32_t Console = 0;
  int32_t AlwaysRGB = 0;
  int32_t EnableRGBA = 0;
  int32_t registryStatus = 21;
  int32_t Interlaced = 0;
  uint32_t subkeyHandle = 0;     // meaningful only while loading or saving
  uint32_t parentKeyHandle = 0;  // likewise
  int32_t createDisposition = 0;
  int32_t denoiseEnabled = 0;  // derived: Method is 13 or 14
  int32_t DenThld = 30;
  int32_t padding0 = 0;
  double DenParam = 4.0;
  int32_t FullSearch = 0;
  int32_t SMSAD = 0;
  int32_t PPFrame = 1;
  int32_t Pframes = 1;
  int32_t KeyFramesInterval = 0;
  int32_t ModelNumber = 2;
  int32_t CompPreset = 2;
  int32_t padding1 = 0;
};
static_assert(sizeof(CodecSettings) == 88);
static_assert(offsetof(CodecSettings, DenParam) == 48);
static_assert(offsetof(CodecSettings, FullSearch) == 56);
static_assert(offsetof(CodecSettings, CompPreset) == 80);

// An owned byte buffer; the frame path never allocates.
struct FreeBytes {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<uint8_t[], FreeBytes>;
// Zeroed. The pages of a large buffer come zeroed from the system and are
// not touched here, so that a session's buffers for a picture size that its
// frames never fill cost address space, not memory. Throws std::bad_alloc.
inline Bytes AllocateBytes(size_t n) {
  void* p = std::calloc(n ? n : 1, 1);
  if (!p) throw std::bad_alloc();
  return Bytes(static_cast<uint8_t*>(p));
}
// Not cleared: for buffers whose bytes are written before they are read.
inline Bytes AllocateUntouched(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return Bytes(static_cast<uint8_t*>(p));
}

}  // namespace zrv
