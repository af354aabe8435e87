// Small pieces every subsystem shares: fault reports, CPU features and the
// switch that forces the reference kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// Writes one instruction set's forms over the entries of a kernel table.
template <class Table>
struct KernelInstaller {
  Isa isa;
  void (*install)(Table& table);
};

// How every subsystem fills its kernel table: the reference forms, then, in
// the ascending order `installers` lists them, the forms of each instruction
// set up to `upTo` that the processor runs, each over what came before.
template <class Table>
Table FillKernelTable(const Table& reference,
                      std::initializer_list<KernelInstaller<Table>> installers, Isa upTo) {
  Table table = reference;
  for (const KernelInstaller<Table>& i : installers) {
    if (i.isa <= upTo && CpuRuns(i.isa)) i.install(table);
  }
  return table;
}

// An owned byte buffer; the frame path never allocates.
using Bytes = std::unique_ptr<uint8_t[]>;
inline Bytes AllocateBytes(size_t n) {
  return Bytes(new uint8_t[n ? n : 1]());
}

}  // namespace zrv
