// Model sets built while memory runs out, as when a key frame names the
// model kind a session has not built yet: the sets are ready only when every
// one was built, a later build finishes the job, and a fault reporter that
// cannot make its report either does not unwind through the coders.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "common/common.h"
#include "entropy/entropy.h"

namespace {

// Allocations this thread may still make before they fail; negative: all
// succeed.
thread_local long t_left = -1;
thread_local long t_refused = 0;

void* Allocate(std::size_t n) noexcept {
  if (t_left == 0) {
    ++t_refused;
    return nullptr;
  }
  if (t_left > 0) --t_left;
  return std::malloc(n ? n : 1);
}

void* AllocateOrThrow(std::size_t n) {
  void* p = Allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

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

namespace zrv::entropy {
namespace {

int g_reports = 0;

void CountReport(const char*, const char*) {
  ++g_reports;
}

// A box needs memory too.
void ReportNeedingMemory(const char*, const char*) {
  ++g_reports;
  throw std::bad_alloc();
}

TEST(ModelSetsOutOfMemory, SwitchedKindIsReadyOnlyOnceBuilt) {
  for (FaultReporter reporter : {&CountReport, &ReportNeedingMemory}) {
    SetFaultReporter(reporter);
    for (const uint8_t from : {2, 1}) {
      const uint8_t to = 3 - from;
      // Fail the first allocation of the switch, then the second, ... until
      // the switch needs no more than it gets.
      for (long allowed = 0;; ++allowed) {
        SCOPED_TRACE(testing::Message() << "kind " << int{to} << ", allocation " << allowed);
        auto m = std::make_unique<ModelSets>();
        m->modelNumber = from;
        InitRC(*m);
        ASSERT_EQ(m->modelsReady, 1);
        m->modelNumber = to;
        g_reports = 0;
        t_refused = 0;
        t_left = allowed;
        EXPECT_NO_THROW(InitRC(*m));
        t_left = -1;
        if (t_refused == 0) {
          EXPECT_EQ(m->modelsReady, 1);
          EXPECT_EQ(g_reports, 0);
          break;
        }
        EXPECT_EQ(m->modelsReady, 0);
        EXPECT_GE(g_reports, 1);
        InitRC(*m);
        EXPECT_EQ(m->modelsReady, 1);
        for (int k = 0; k < 5; ++k)
          EXPECT_EQ(to == 1 ? m->models1[k].initialised : m->models2[k].initialised, 1) << k;
        FreeModels(*m);
        ASSERT_LT(allowed, 200);
      }
    }
  }
  SetFaultReporter(nullptr);
}

}  // namespace
}  // namespace zrv::entropy
