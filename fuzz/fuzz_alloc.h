// Allocations that fail on purpose: the harnesses linked with fuzz_alloc.cpp
// replace operator new (plain and nothrow, single and array; the aligned
// forms stay the runtime's) with one that can be told to fail, so that what a
// host meets when memory runs out can be fuzzed. The replacement takes its
// memory from malloc, which AddressSanitizer still guards (it no longer tells
// new from malloc, though).
#pragma once

namespace zrv::fuzz {

// On this thread, the allocations after the next `count` throw bad_alloc
// (or return null), until StopFailingAllocations, which returns how many
// were still allowed (to go on later where it stopped).
void FailAllocationsAfter(long count);
long StopFailingAllocations();
// Allocations refused on this thread since the last FailAllocationsAfter.
long RefusedAllocations();

}  // namespace zrv::fuzz
