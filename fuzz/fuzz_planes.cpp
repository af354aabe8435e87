// Drives the entropy coders and the side-section readers directly, on any
// plane shape the interfaces accept (one sample wide, shorter than a row,
// empty), on sets that are built or not and on any set index, where the
// frame coders only ever ask for planes at least 2 wide and sets 0 to 4.
//
// Input: byte 0 flags (bit 0 frequency models, bits 1-2 the set's plane
// letter G, R, U or another, bit 3 a set that is not built, bit 4 a motion
// estimator without records, bit 5 the encoder given too little room, bit 6
// model sets built while memory runs out), byte 1 the set index (b % 9 - 2,
// so -2 to 6), bytes 2-3 the plane width (1 + le16 % 512), bytes 4-5 the
// sample count (le16 % 4098 - 1, so -1 to 4096), byte 6 a value to xor into
// the coded plane and bytes 7-8 where (or the encoder's room), then the
// payload.
//
// Each input:
// - decodes the payload as a plane stream, through the set and through the
//   model sets' call, and as the two side sections of a delta frame read into
//   motion records: the consumed counts stay within the stated bounds,
//   running past the input always marks the stream damaged, and the records
//   hold the section bytes;
// - codes the payload (repeated to n bytes) as a plane and as a section and
//   decodes them: the same samples and bytes, the encoder's length consumed,
//   nothing damaged; with the damage byte, decodes the damaged stream too;
// - with bit 6, switches a model sets' kind while the allocations after the
//   first (where % 64) fail: the sets are ready only when nothing failed,
//   and building again afterwards makes them ready.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/common.h"
#include "entropy/entropy.h"
#include "fuzz_alloc.h"
#include "motion/motion.h"

namespace {

using namespace zrv;
using namespace zrv::entropy;

int g_faults = 0;

void CountFault(const char*, const char*) {
  ++g_faults;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

uint16_t Le16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}

// A copy in a heap block of exactly its size, so that AddressSanitizer sees
// any read past it.
struct Exact {
  explicit Exact(const uint8_t* p, size_t n) : bytes(new uint8_t[n ? n : 1]), size(n) {
    if (n) std::memcpy(bytes.get(), p, n);
  }
  explicit Exact(size_t n) : bytes(new uint8_t[n ? n : 1]()), size(n) {}
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
};

constexpr char kLetters[4] = {'G', 'R', 'U', 'Y'};

// Sets of both kinds for every letter, built once (building takes longer
// than coding a small plane); each use renews its set first.
struct Sets {
  RangeCoderV binary[4];
  FrequencyModelSet frequency[4];
  ModelSets modelSets[2];  // plane kind 'G' and 'Y', both model kinds built
  Sets() {
    for (int i = 0; i < 4; ++i) {
      binary[i].init(kLetters[i]);
      frequency[i].init(kLetters[i]);
    }
    for (int k = 0; k < 2; ++k) {
      modelSets[k].planeKind = k ? 'Y' : 'G';
      for (uint8_t model : {1, 2}) {
        modelSets[k].modelNumber = model;
        InitRC(modelSets[k]);
        Check(modelSets[k].modelsReady == 1);
      }
    }
  }
};

Sets& BuiltSets() {
  static Sets sets;
  return sets;
}

struct Input {
  bool frequency, unbuilt, noRecords, shortRoom;
  int letter, index, w, n;
  uint8_t damage;
  uint16_t where;
  const uint8_t* payload;
  size_t size;
};

size_t Decode(const Input& in, RangeCoderV& b, FrequencyModelSet& f, const uint8_t* stream,
              size_t avail, uint8_t* plane, bool& damaged) {
  return in.frequency ? DecodePlaneFreq(f, stream, avail, plane, in.n, in.w, damaged)
                      : DecodePlane(b, stream, avail, plane, in.n, in.w, damaged);
}

size_t MaxBytes(const Input& in) {
  const size_t n = size_t(std::max(in.n, 0));
  return in.frequency ? MaxPlaneFreqBytes(n) : MaxPlaneBytes(n);
}

// What every decode must give, whatever the stream.
void CheckDecoded(const Input& in, size_t consumed, size_t avail, bool damaged) {
  Check(consumed <= MaxBytes(in));
  if (consumed > avail) Check(damaged);
}

void DecodePayload(const Input& in, RangeCoderV& b, FrequencyModelSet& f) {
  const Exact stream(in.payload, in.size);
  Exact plane{size_t(std::max(in.n, 0))};
  bool damaged = false;
  const size_t used = Decode(in, b, f, stream.bytes.get(), stream.size, plane.bytes.get(), damaged);
  CheckDecoded(in, used, stream.size, damaged);
  if (in.unbuilt) Check(damaged);
}

void DecodeThroughModelSets(const Input& in) {
  static ModelSets unbuilt;
  ModelSets& m = in.unbuilt ? unbuilt : BuiltSets().modelSets[in.letter & 1];
  m.modelNumber = in.frequency ? 1 : 2;
  const int faults = g_faults;
  RenewSet(m, in.index);
  // Renewing an unbuilt binary set is reported; nothing else is.
  const bool valid = in.index >= 0 && in.index < 5;
  if (!(in.unbuilt && valid && !in.frequency)) Check(g_faults == faults);
  const Exact stream(in.payload, in.size);
  Exact plane{size_t(std::max(in.n, 0))};
  bool damaged = false;
  const size_t used = DecodePlaneWith(m, in.index, stream.bytes.get(), stream.size,
                                      plane.bytes.get(), in.n, in.w, damaged);
  if (!valid) {
    Check(used == 0 && damaged);
    return;
  }
  CheckDecoded(in, used, stream.size, damaged);
  if (in.unbuilt) Check(damaged);
}

void RoundTrip(const Input& in, RangeCoderV& b, FrequencyModelSet& f) {
  const size_t n = size_t(std::max(in.n, 0));
  std::vector<uint8_t> samples(n);
  for (size_t i = 0; i < n; ++i) samples[i] = in.size ? in.payload[i % in.size] : uint8_t(i);
  // The encoder's room: enough, or (bit 5) a fuzzed amount that may be short.
  const size_t room = in.shortRoom ? std::min<size_t>(in.where, MaxBytes(in)) : MaxBytes(in);
  Exact coded(room);
  if (!in.unbuilt) {
    b.renew();
    f.renew();
  }
  const size_t length =
      in.frequency ? EncodePlaneFreq(f, samples.data(), coded.bytes.get(), in.n, in.w, room)
                   : EncodePlane(b, samples.data(), coded.bytes.get(), in.n, in.w, room);
  Check(length >= 5 && length <= MaxBytes(in));
  // An unbuilt set, or no samples: the empty stream.
  if (in.unbuilt || in.n <= 0) Check(length == 5);
  const size_t kept = std::min(length, room);
  const Exact stream(coded.bytes.get(), kept);
  Exact plane(n);
  if (!in.unbuilt) {
    b.renew();
    f.renew();
  }
  bool damaged = false;
  size_t used = Decode(in, b, f, stream.bytes.get(), kept, plane.bytes.get(), damaged);
  CheckDecoded(in, used, kept, damaged);
  if (in.unbuilt) {
    Check(damaged);
    return;
  }
  if (length <= room) {
    Check(!damaged && used == length);
    Check(n == 0 || std::memcmp(plane.bytes.get(), samples.data(), n) == 0);
  }
  if (in.damage == 0 || kept == 0) return;
  // The same stream with one byte changed, deep inside a valid stream.
  Exact hurt(stream.bytes.get(), kept);
  hurt.bytes[in.where % kept] ^= in.damage;
  b.renew();
  f.renew();
  damaged = false;
  used = Decode(in, b, f, hurt.bytes.get(), kept, plane.bytes.get(), damaged);
  CheckDecoded(in, used, kept, damaged);
}

void Sections(const Input& in) {
  // The payload coded as one section and decoded again.
  SectionCoder sc;
  sc.setup();
  const size_t length = in.size;
  Exact coded(MaxSectionBytes(length));
  const size_t written = sc.EncodeSection(in.payload, coded.bytes.get(), length, coded.size);
  Check(written <= coded.size);
  const Exact stream(coded.bytes.get(), written);
  Exact back(length);
  sc.reset();
  bool damaged = false;
  const size_t used =
      sc.DecodeSection(stream.bytes.get(), stream.size, back.bytes.get(), length, damaged);
  Check(!damaged && used == written);
  Check(length == 0 || std::memcmp(back.bytes.get(), in.payload, length) == 0);
}

// The payload as the two side sections of a delta frame: the split flags of
// the macroblocks of a w x (n / w) plane, then the motion field they size.
void SideSections(const Input& in) {
  motion::MotionEstimator e;
  const int h = std::max(in.n, 0) / in.w;
  if (!in.noRecords) e.Setup(in.w, h);
  const int count = in.noRecords ? 0 : e.macroblockCount;
  SectionCoder sc;
  sc.setup();
  const Exact stream(in.payload, in.size);
  size_t pos = 0;
  bool damaged = false;
  Exact bitmap(size_t(count + 7) / 8);
  sc.reset();
  pos +=
      sc.DecodeSection(stream.bytes.get(), stream.size, bitmap.bytes.get(), bitmap.size, damaged);
  Check(pos <= MaxSectionBytes(bitmap.size));
  if (pos > stream.size) Check(damaged);
  const int32_t fieldLength = motion::ReadSplitFlags(e, bitmap.bytes.get());
  int32_t vectors = 0;
  for (int i = 0; i < count; ++i) {
    const bool split = (bitmap.bytes[size_t(i) >> 3] >> (i & 7)) & 1;
    Check(e.curMotion[size_t(i)].split == split);
    vectors += split ? 4 : 1;
  }
  Check(fieldLength == 3 * vectors);
  Exact field{size_t(fieldLength)};
  const size_t at = std::min(pos, stream.size);
  sc.reset();
  const size_t used = sc.DecodeSection(stream.bytes.get() + at, stream.size - at, field.bytes.get(),
                                       field.size, damaged);
  Check(used <= MaxSectionBytes(field.size));
  if (pos + used > stream.size) Check(damaged);
  motion::ReadMotionField(e, field.bytes.get());
  // Modes first, one per record, then the vectors.
  const uint8_t* mode = field.bytes.get();
  const uint8_t* move = mode + vectors;
  for (int i = 0; i < count; ++i) {
    const motion::MacroblockMotion& m = e.curMotion[size_t(i)];
    auto same = [&](int32_t mvX, int32_t mvY, int32_t md) {
      Check(md == int8_t(*mode++));
      Check(mvX == int8_t(move[0]) && mvY == int8_t(move[1]));
      move += 2;
    };
    if (m.split) {
      for (const motion::BlockMotion& b : m.blocks) same(b.mvX, b.mvY, b.mode);
    } else {
      same(m.mvX, m.mvY, m.mode);
    }
  }
  // Released, the estimator has no records to read into.
  e.Release();
  Check(motion::ReadSplitFlags(e, bitmap.bytes.get()) == 0);
  motion::ReadMotionField(e, field.bytes.get());
}

// A session's sets (the kind its begin built) switched to the other kind, as
// a key frame that names it does, while memory runs out.
void SwitchKindsStarved(const Input& in) {
  auto m = std::make_unique<ModelSets>();
  m->planeKind = in.letter & 1 ? 'Y' : 'G';
  m->modelNumber = in.frequency ? 2 : 1;
  InitRC(*m);
  Check(m->modelsReady == 1);
  m->modelNumber = in.frequency ? 1 : 2;
  zrv::fuzz::FailAllocationsAfter(in.where % 64);
  InitRC(*m);
  zrv::fuzz::StopFailingAllocations();
  const bool refused = zrv::fuzz::RefusedAllocations() > 0;
  Check(m->modelsReady == (refused ? 0 : 1));
  InitRC(*m);
  Check(m->modelsReady == 1);
  for (int k = 0; k < 5; ++k)
    Check((in.frequency ? m->models1[k].initialised : m->models2[k].initialised) == 1);
  FreeModels(*m);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetFaultReporter(&CountFault);
  BuiltSets();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 9;
  if (size < kHeader) return 0;
  Input in;
  in.frequency = data[0] & 1;
  in.letter = (data[0] >> 1) & 3;
  in.unbuilt = (data[0] >> 3) & 1;
  in.noRecords = (data[0] >> 4) & 1;
  in.shortRoom = (data[0] >> 5) & 1;
  const bool starved = (data[0] >> 6) & 1;
  in.index = data[1] % 9 - 2;
  in.w = 1 + Le16(data + 2) % 512;
  in.n = Le16(data + 4) % 4098 - 1;
  in.damage = data[6];
  in.where = Le16(data + 7);
  in.payload = data + kHeader;
  in.size = size - kHeader;

  RangeCoderV unbuiltBinary;
  FrequencyModelSet unbuiltFrequency;
  RangeCoderV& b = in.unbuilt ? unbuiltBinary : BuiltSets().binary[in.letter];
  FrequencyModelSet& f = in.unbuilt ? unbuiltFrequency : BuiltSets().frequency[in.letter];
  const int faults = g_faults;
  if (!in.unbuilt) {
    b.renew();
    f.renew();
  }
  DecodePayload(in, b, f);
  RoundTrip(in, b, f);
  Sections(in);
  SideSections(in);
  // The coders report nothing on built sets.
  if (!in.unbuilt) Check(g_faults == faults);
  DecodeThroughModelSets(in);
  if (starved) SwitchKindsStarved(in);
  return 0;
}
