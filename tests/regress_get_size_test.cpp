// CompressGetSize once multiplied the header's width and height without
// looking at the size limits: for a header beyond them the product overflowed
// (undefined behaviour, which UndefinedBehaviorSanitizer reports) and the host
// was told a wrapped size. Such a header is refused by every other message,
// and here too.
#include <gtest/gtest.h>

#include <cstdint>

#include "instance/instance.h"
#include "support/host.h"

namespace zrv::test {
namespace {

TEST(RegressGetSize, HeadersBeyondTheLimitsDoNotOverflow) {
  CodecInst inst;
  struct Size {
    int32_t w, h;
  };
  // 5 * w * h exceeds 64 bits for these; on 32-bit hosts far smaller ones do.
  for (const Size s : {Size{INT32_MAX, 1 << 30}, Size{INT32_MAX, INT32_MAX}}) {
    BITMAPINFOHEADER in = RawHeader(Raw::Rgb24, s.w, s.h);
    EXPECT_EQ(inst.CompressGetSize(&in), ICERR_BADFORMAT) << s.w << "x" << s.h;
  }
}

}  // namespace
}  // namespace zrv::test
