// The failing operator new of fuzz_alloc.h.
#include "fuzz_alloc.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations left before they fail; negative: none fails.
thread_local long t_left = -1;
thread_local long t_refused = 0;

// With t_left at 2, two calls succeed and take it to 0; it then stays there and each further call
// is counted and refused.
void* Allocate(std::size_t n) noexcept {
  if (t_left >= 0) {
    if (t_left == 0) {
      ++t_refused;
      return nullptr;
    }
    --t_left;
  }
  // malloc(0) may return null, which callers would take for a refusal.
  return std::malloc(n ? n : 1);
}

void* AllocateOrThrow(std::size_t n) {
  void* p = Allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace zrv::fuzz {

void FailAllocationsAfter(long count) {
  // A negative count becomes 0, as a negative t_left would lift the limit.
  t_left = count < 0 ? 0 : count;
  t_refused = 0;
}

long StopFailingAllocations() {
  // If no limit was set this is -1, which FailAllocationsAfter would turn into 0.
  const long left = t_left;
  t_left = -1;
  return left;
}

long RefusedAllocations() {
  return t_refused;
}

}  // namespace zrv::fuzz

void* operator new(std::size_t n) {
  return AllocateOrThrow(n);
}
void* operator new[](std::size_t n) {
  return AllocateOrThrow(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n);
}
// Memory comes from malloc in every replaced form, so each delete must pair with free.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
