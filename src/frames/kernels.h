// Internal to the frames subsystem: its one table of kernels, the key-frame
// unprediction and the encoder's row kernels. It starts with the scalar
// references and each instruction set the processor runs overwrites what it
// has a form of.
#pragma once

#include "common/common.h"
#include "frames/encode_kernels.h"
#include "frames/prediction_kernels.h"

namespace zrv::frames::detail {

using Crc32cFunction = uint32_t (*)(uint32_t crc, const uint8_t* p, size_t n);
uint32_t Crc32cReference(uint32_t crc, const uint8_t* p, size_t n);

struct Kernels {
  UnpredictFunction upredict1;
  UnpredictFunction upredict2;
  // The frame record's CRC-32C over n bytes, on the register value (neither
  // started from all ones nor inverted).
  Crc32cFunction crc32c;
};

#if ZRV_X86
// Each instruction set's forms live in files of their own (unprediction, the
// record's check); the encoder's rows have a table of their own
// (encode_kernels.h).
void InstallSse2Kernels(Kernels& k);
void InstallAvx2Kernels(Kernels& k);
void InstallSse2UnpredictKernels(Kernels& k);
void InstallAvx2UnpredictKernels(Kernels& k);
void InstallAvx2RecordKernels(Kernels& k);
#endif

// The table for the instruction sets up to `upTo` that the processor runs.
Kernels KernelsFor(Isa upTo);
// The table for every instruction set the processor runs, made once.
const Kernels& ActiveKernels();

}  // namespace zrv::frames::detail
