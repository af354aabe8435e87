// CompressGetSize multiplies the header's width and height without looking at
// the size limits: for a header beyond them the product overflows (undefined
// behaviour, which UndefinedBehaviorSanitizer reports) and the host is told a
// wrapped size. Such a header is refused by every other message, so it should
// be refused here too.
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
    const LRESULT r = inst.CompressGetSize(&in);
    EXPECT_TRUE(r == ICERR_BADFORMAT || r == INTPTR_MAX) << s.w << "x" << s.h << " gives " << r;
  }
}

}  // namespace
}  // namespace zrv::test
