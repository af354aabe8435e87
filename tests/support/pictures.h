// Test pictures: generated content with edges, gradients, noise and motion,
// and real frames of the street clip, in every raw layout the codec takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/headers.h"

namespace zrv::test {

const char* RawName(Raw r);

// A YV12 picture of real content: the street fixture tiled (mirrored) to any
// even size, frame `index` of its six.
std::vector<uint8_t> StreetYv12(int w, int h, int index);
// A YV12 picture with gradients, sharp edges, noise and content that moves
// by a few samples per frame.
std::vector<uint8_t> SyntheticYv12(int w, int h, int index, uint32_t seed);
// Any size (odd too) 4:4:4 picture as planes, for RGB content of odd sizes.
void Synthetic444(int w, int h, int index, uint32_t seed, std::vector<uint8_t>& y,
                  std::vector<uint8_t>& u, std::vector<uint8_t>& v);

// Converts a YV12 picture of even size into another raw layout, keeping the
// content (not a colour-exact conversion; RGB32's fourth byte is noise).
std::vector<uint8_t> FromYv12(Raw r, const std::vector<uint8_t>& yv12, int w, int h);
// An RGB picture of any size (rows bottom-up, padded for RGB24).
std::vector<uint8_t> SyntheticRgb(Raw r, int w, int h, int index, uint32_t seed);

// RGB32 pictures compare on their first three bytes only.
bool SamePicture(Raw r, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h);

}  // namespace zrv::test
