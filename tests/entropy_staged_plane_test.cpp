// The plane encoder split into a model stage and a coding stage writes the
// stream of the direct encoder, leaves the models in the same states, and
// keeps its capacity contract, whichever thread runs which stage and when.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "entropy/entropy.h"
#include "entropy_planes.h"
#include "threads/threads.h"

namespace zrv::entropy {
namespace {

using plane_tests::Bytes;
using plane_tests::MakePlane;
using plane_tests::States;

// The smallest ring: larger planes wrap it many times and fill it.
constexpr int kRingBits = 14;

struct Shape {
  int n, w;
};
// One sample wide, one row, tiny, odd widths, lengths short of a row, and
// planes many times the ring.
constexpr Shape kShapes[] = {{0, 4},     {1, 1},       {1, 2},        {50, 1},
                             {7, 2},     {333, 333},   {999, 37},     {3000, 64},
                             {40000, 1}, {60000, 201}, {120000, 300}, {65536, 256}};

// How the two stages run.
enum class Stages {
  kOneThread,    // model, then code, on the caller
  kPool,         // both on a pool, side by side
  kLateCoder,    // the coding stage starts when the model stage is half way
  kModelsFirst,  // the coding stage starts after the model stage is done
};

// Releases rows in bands and, for kLateCoder, starts the coding stage at the
// half-way row.
struct Gate {
  StagedPlaneEncoder* staged;
  int startAt;
  std::thread coder;
  static void Wait(void* context, int rows) {
    Gate& g = *static_cast<Gate*>(context);
    if (rows >= g.startAt && !g.coder.joinable()) g.coder = std::thread([&g] { g.staged->Code(); });
  }
};

size_t Staged(ModelSets& m, StagedPlaneEncoder& staged, const Bytes& plane, const Shape& s,
              uint8_t* out, size_t capacity, Stages run, threads::Pool& pool) {
  const uint8_t* p = plane.data();
  switch (run) {
    case Stages::kOneThread: {
      staged.Start(m, 0, p, out, s.n, s.w, capacity);
      staged.Model();
      staged.Code();
      break;
    }
    case Stages::kPool: {
      staged.Start(m, 0, p, out, s.n, s.w, capacity);
      threads::Group g(&pool);
      auto model = [&] { staged.Model(); };
      auto code = [&] { staged.Code(); };
      g.Run(model);
      g.Run(code);
      g.Wait();
      break;
    }
    case Stages::kLateCoder: {
      const int rows = s.w > 0 ? (s.n + s.w - 1) / s.w : 0;
      Gate gate{&staged, rows / 2, {}};
      const RowGate rowGate{&Gate::Wait, &gate};
      staged.Start(m, 0, p, out, s.n, s.w, capacity, &rowGate);
      staged.Model();
      // A plane without rows never asked the gate.
      if (gate.coder.joinable()) {
        gate.coder.join();
      } else {
        staged.Code();
      }
      break;
    }
    case Stages::kModelsFirst: {
      staged.Start(m, 0, p, out, s.n, s.w, capacity);
      std::thread model([&] { staged.Model(); });
      model.join();
      std::thread code([&] { staged.Code(); });
      code.join();
      break;
    }
  }
  return staged.Length();
}

TEST(StagedPlaneEncoder, WritesTheDirectStreamAndStates) {
  const uint32_t seed = plane_tests::TestSeed();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  threads::Pool pool;
  pool.Start(2);
  StagedPlaneEncoder staged;
  staged.Allocate(kRingBits);
  for (int kind : {2, 1}) {
    ModelSets direct, split;
    direct.modelNumber = split.modelNumber = uint8_t(kind);
    InitRC(direct);
    InitRC(split);
    for (const Shape& s : kShapes) {
      for (int style : {0, 2}) {
        const Bytes plane = MakePlane(rng, size_t(s.n), style);
        for (Stages run :
             {Stages::kOneThread, Stages::kPool, Stages::kLateCoder, Stages::kModelsFirst}) {
          // The sets carry their states from plane to plane, as in a stream.
          Bytes expected(MaxPlaneBytes(size_t(s.n)));
          const size_t length = EncodePlaneWith(direct, 0, plane.data(), expected.data(), s.n, s.w);
          expected.resize(length);
          Bytes out(length);
          const std::string what = "kind " + std::to_string(kind) + " n " + std::to_string(s.n) +
                                   " w " + std::to_string(s.w) + " style " + std::to_string(style) +
                                   " run " + std::to_string(int(run));
          ASSERT_EQ(Staged(split, staged, plane, s, out.data(), length, run, pool), length) << what;
          ASSERT_EQ(out, expected) << what;
          if (kind == 2) {
            ASSERT_TRUE(States(split.models2[0]) == States(direct.models2[0])) << what;
          }
        }
      }
    }
  }
}

// Bytes beyond the capacity are counted, not written; a damaged index or an
// unbuilt set gives what the direct encoder gives.
TEST(StagedPlaneEncoder, KeepsTheCapacityAndRefusals) {
  std::mt19937 rng(11);
  threads::Pool pool;
  pool.Start(1);
  StagedPlaneEncoder staged;
  staged.Allocate(kRingBits);
  const Shape s{60000, 201};
  const Bytes plane = MakePlane(rng, size_t(s.n), 1);
  ModelSets m;
  InitRC(m);
  Bytes full(MaxPlaneBytes(size_t(s.n)));
  RenewSet(m, 0);
  const size_t n = EncodePlaneWith(m, 0, plane.data(), full.data(), s.n, s.w);
  for (size_t room : {size_t(0), size_t(3), n / 2, n - 1, n}) {
    for (Stages run : {Stages::kOneThread, Stages::kPool, Stages::kLateCoder}) {
      Bytes out(n + 16, 0xEE);
      RenewSet(m, 0);
      ASSERT_EQ(Staged(m, staged, plane, s, out.data(), room, run, pool), n) << room;
      for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i < room ? full[i] : 0xEE) << "room " << room << " run " << int(run);
    }
  }
  Bytes out(16, 0xEE);
  for (int index : {-1, 5}) {
    staged.Start(m, index, plane.data(), out.data(), s.n, s.w);
    staged.Model();
    staged.Code();
    EXPECT_EQ(staged.Length(), 0u);
  }
  ModelSets unbuilt;
  staged.Start(unbuilt, 0, plane.data(), out.data(), s.n, s.w);
  staged.Model();
  staged.Code();
  EXPECT_EQ(staged.Length(), 5u);
  FreeModels(m);
}

// A model stage whose plane's gate throws (in the codec only a fault of the
// code could throw there).
void ModelBehindAThrowingGate() {
  auto m = std::make_unique<ModelSets>();
  InitRC(*m);
  StagedPlaneEncoder staged;
  staged.Allocate(kRingBits);
  const Shape s{64 * 64, 64};
  std::mt19937 rng(7);
  const Bytes plane = MakePlane(rng, size_t(s.n), 1);
  Bytes out(MaxPlaneBytes(size_t(s.n)));
  const RowGate gate{[](void*, int) { throw std::runtime_error("the gate failed"); }, nullptr};
  staged.Start(*m, 0, plane.data(), out.data(), s.n, s.w, out.size(), &gate);
  staged.Model();
}

// The model stage does not catch: a throw in it ends the process rather
// than leave a coding stage waiting for decisions that never come.
TEST(StagedPlaneDeathTest, AThrowInTheModelStageEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ModelBehindAThrowingGate(), "the gate failed");
}

}  // namespace
}  // namespace zrv::entropy
