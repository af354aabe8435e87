// The frame coder's working buffers and the planes' layout of the three
// families, which the encoder and the decoder share.
#include <algorithm>
#include <cstring>
#include <new>

#include "frames/frames_internal.h"
#include "frames/kernels.h"

namespace zrv::frames {

FrameCoder::FrameCoder() : impl_(std::make_unique<Impl>()) {
  sectionCoder.setup();
}

FrameCoder::~FrameCoder() {
  ReleaseWorkingBuffers();
  entropy::FreeModels(models);
}

void FrameCoder::AllocateWorkingBuffers(int32_t W, int32_t H, Family fam, const CoderSettings& s,
                                        bool decodeOnly) {
  // All or nothing: whatever an earlier session or a failed allocation left
  // is freed before the first new buffer and again when one cannot be had.
  ReleaseWorkingBuffers();
  try {
    AllocateAll(W, H, fam, s, decodeOnly);
  } catch (...) {
    ReleaseWorkingBuffers();
    throw;
  }
}

void FrameCoder::AllocateAll(int32_t W, int32_t H, Family fam, const CoderSettings& s,
                             bool decodeOnly) {
  Impl& b = *impl_;
  frameWidth = W;
  frameHeight = H;
  family = fam;
  const size_t planeSize = size_t(W) * size_t(H);
  const size_t paddedSize = (size_t(W) + 2 * kBorder) * (size_t(H) + 2 * kBorder);

  const bool encoding = !decodeOnly;
  // Every kind the family codes (and, for the encoder, the RGB family's
  // motion-search luma, which no decoder reads) has its buffers at its
  // plane's size; the G kind of the YUV families has none.
  const detail::Layout layout = detail::LayoutOf(*this);
  detail::CodedPlane kinds[kPlaneKinds] = {};
  bool used[kPlaneKinds] = {};
  for (const detail::CodedPlane& p : layout.planes) {
    kinds[p.kind] = p;
    used[p.kind] = true;
  }
  if (layout.separateLuma && encoding) {
    kinds[kLumaKind] = {kLumaKind, 1, W, H, 0, 0, false};
    used[kLumaKind] = true;
  }
  for (int k = 0; k < kPlaneKinds; ++k) {
    if (!used[k]) continue;
    const size_t size = size_t(kinds[k].w) * size_t(kinds[k].h);
    const size_t padded = (size_t(kinds[k].w) + 2 * kBorder) * (size_t(kinds[k].h) + 2 * kBorder);
    current.plane[k] = b.Own(size);
    for (ReferencePicture& r : reference) {
      r.plane[k] = b.Own(size);
      // The phase planes are built straight into the padded planes.
      if (encoding)
        for (uint8_t*& p : r.padded[k]) p = b.Own(padded);
    }
  }
  size_t residualSize[3] = {};
  for (const detail::CodedPlane& p : layout.planes)
    residualSize[p.residual] = size_t(p.w) * size_t(p.h);
  for (int i = 0; i < 3; ++i) residual[i] = b.Own(residualSize[i]);
  if (encoding) encoder.paddedCurrentLuma = b.Own(paddedSize);
  encoder.referenceLumaPadded = false;
  if (encoding && threads::ConcurrencyOf(pool) > 1) {
    // As much as a host's buffer holds (five bytes a pixel): a frame that
    // leaves its streams more room codes them one after the other.
    encoder.scratchCapacity = std::max<size_t>(planeSize * 5, 4096);
    // Each trial key frame predicts its whole residuals before coding them.
    for (int i = 0; i < 3; ++i) encoder.trialResidual[i] = b.OwnUntouched(residualSize[i]);
    for (uint8_t*& p : encoder.streamScratch) p = b.OwnUntouched(encoder.scratchCapacity);
  }
  if (encoding && threads::ConcurrencyOf(pool) >= 3) {
    // Two decisions a sample fill the ring a plane's worth at a time, up to
    // a million decisions.
    int bits = 14;
    while (bits < 20 && (size_t{1} << bits) < 2 * planeSize) ++bits;
    encoder.stagedMain.Allocate(bits);
  }
  // The search's records are the encoder's: a decoder reads reference 0's
  // motion records only.
  if (encoding)
    encoder.blockRecords =
        std::make_unique<MacroblockResult[]>(size_t((W + 7) / 8) * size_t((H + 7) / 8));
  motion[0].Setup(W, H, encoding);
  if (encoding) {
    motion[1].Setup(W, H);
    encoder.mergedMotion =
        std::make_unique<motion::MacroblockMotion[]>(size_t(motion[0].macroblockCount));
    if (encoder.smallest) {
      encoder.lastField =
          std::make_unique<motion::MacroblockMotion[]>(size_t(motion[0].macroblockCount));
      for (entropy::FrequencyPrices& p : encoder.frequencyPrices) p.Allocate();
    }
  }
  // Both are written before they are read (a section decoder writes every
  // byte it is asked for, unless it stops past its input, and then the frame
  // is damaged and the field is not read), so the pages of their large
  // reserves stay untouched; a decoder has no use for the spare output, and
  // its motion field holds at most four vectors of three bytes a macroblock.
  vectorBytes = b.OwnUntouched(encoding ? planeSize * 6 : size_t(motion[0].macroblockCount) * 12);
  if (encoding) {
    encoder.spareCapacity = std::max(planeSize * 6, MaxFrameBytes());
    encoder.spareOutput = b.OwnUntouched(encoder.spareCapacity);
  }
  splitBitmap = b.Own(size_t(motion[0].macroblockCount + 7) / 8);

  settings = s;
  if (encoder.smallest && encoding) settings.fullSearch = false;
  encoder.bitCosts = motion::BitCostModel{};
  // A model number other than 1 or 2 would write key frames that every
  // decoder refuses as coming from a newer version.
  models.modelNumber = s.modelNumber == 1 ? 1 : 2;
  models.planeKind = fam == Family::Rgb ? 'G' : 'Y';
  // The sets of that kind are built here, so that coding allocates nothing
  // (a decoder builds the other kind at the first key frame that names it).
  entropy::InitRC(models);
  if (!models.modelsReady) throw std::bad_alloc();
  sectionCoder.setup();

  buffersAllocated = 1;
  encoder.forceKeyFrame = 1;
  encoder.deltaCount = 0;
  decoder.referenceValid = false;
}

void FrameCoder::ReleaseWorkingBuffers() {
  buffersAllocated = 0;
  entropy::FreeModels(models);
  impl_->owned.clear();
  current = {};
  reference[0] = reference[1] = {};
  for (uint8_t*& r : residual) r = nullptr;
  for (uint8_t*& r : encoder.trialResidual) r = nullptr;
  for (uint8_t*& p : encoder.streamScratch) p = nullptr;
  encoder.scratchCapacity = 0;
  encoder.stagedMain.Release();
  encoder.trialKeySize = -1;
  encoder.trialBeside = false;
  encoder.lastDeltaTried = false;
  encoder.paddedCurrentLuma = vectorBytes = encoder.spareOutput = splitBitmap = nullptr;
  encoder.referenceLumaPadded = false;
  encoder.spareCapacity = 0;
  encoder.blockRecords.reset();
  motion[0].Release();
  motion[1].Release();
  encoder.mergedMotion.reset();
  encoder.lastField.reset();
  decoder.referenceValid = false;
}

size_t FrameCoder::MaxFrameBytes() const {
  // Every sample costs at most a few bytes even in the worst adaptive state;
  // the side sections are small against the planes.
  const size_t samples = size_t(frameWidth) * size_t(frameHeight) * 3;
  return samples * 6 + 4096;
}

namespace detail {

Layout LayoutOf(const FrameCoder& c) {
  const int W = c.frameWidth, H = c.frameHeight;
  switch (c.family) {
    case Family::Rgb:
      return {{{1, 1, W, H, 0, 0, false}, {0, 0, W, H, 0, 0, true}, {2, 2, W, H, 0, 0, true}},
              true};
    case Family::Yuy2:
      return {{{kLumaKind, 1, W, H, 0, 0, false},
               {0, 0, W / 2, H, 1, 0, false},
               {2, 2, W / 2, H, 1, 0, false}},
              false};
    case Family::Yv12:
      break;
  }
  return {{{kLumaKind, 1, W, H, 0, 0, false},
           {0, 0, W / 2, H / 2, 1, 1, false},
           {2, 2, W / 2, H / 2, 1, 1, false}},
          false};
}

}  // namespace detail

}  // namespace zrv::frames
