// Small pieces every subsystem shares: fault reports, CPU features and the
// switch that forces the reference kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zrv {

// Where the newer-version question and the dialogs send the user.
inline constexpr const char* kHomePage = "https://zrv-codec.example.org/";
inline constexpr const char* kMailAddress = "mailto:zrv-codec@example.org";

// Fault reports ("ZRVlvc exception" boxes and the like). The codec core knows
// nothing of the platform; the instance layer installs the message-box
// service here. Without a reporter, reports are dropped.
using FaultReporter = void (*)(const char* text, const char* caption);
void SetFaultReporter(FaultReporter reporter);
void ReportFault(const char* text, const char* caption = "ZRVlvc exception");

struct CpuFeatures {
  bool sse2 = false;
  bool ssse3 = false;
  bool sse41 = false;
  bool avx2 = false;
};
// What the processor offers, less everything when the environment variable
// ZRV_NO_SIMD is set to a non-empty value other than "0": then every kernel
// table keeps its reference entries.
const CpuFeatures& Cpu();

// An owned byte buffer; the frame path never allocates.
using Bytes = std::unique_ptr<uint8_t[]>;
inline Bytes AllocateBytes(size_t n) {
  return Bytes(new uint8_t[n ? n : 1]());
}

}  // namespace zrv
