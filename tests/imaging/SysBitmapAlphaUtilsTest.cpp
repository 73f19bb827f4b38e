// Premultiplied to straight colour: the reciprocal table, the three alpha
// cases, the clamp for input that was never premultiplied, and the format
// check.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/ovException.h"
#include "imaging/SysBitmapAlphaUtils.h"
#include "imaging/SysPixelFormat.h"

namespace in_SysBitmapAlphaUtilsTest {

TEST(SysBitmapAlphaUtils, Reciprocals) {
  const auto& t = AlphaReciprocals();
  EXPECT_EQ(t[0], 256u);
  EXPECT_EQ(t[1], 65280u);
  EXPECT_EQ(t[128], 510u);
  EXPECT_EQ(t[255], 256u);
}

TEST(SysBitmapAlphaUtils, Unpremultiply) {
  struct Case {
    uint32_t in, out;
  };
  const Case cases[] = {
      {0x80404040, 0x807F7F7F},  // 64 x 510 shr 8 = 127
      {0x00FF00FF, 0x12345678},  // alpha 0: the transparent value, whatever the colour
      {0xFF102030, 0xFF102030},  // opaque: untouched
      {0x01010000, 0x01FF0000},  // 1 x 65280 shr 8 = 255
      {0x10FF8008, 0x10FFFF7F},  // colour above alpha: clamped, never wrapped
  };
  auto bitmap = CreateSysDirectBitmap(static_cast<int32_t>(std::size(cases)), 2, pfA8R8G8B8);
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::memcpy(bitmap->ScanLine(0) + 4 * i, &cases[i].in, 4);
    std::memcpy(bitmap->ScanLine(1) + 4 * i, &cases[i].in, 4);
  }
  UnpremultiplyBitmapAlpha(bitmap.Get(), 0x12345678);
  for (int32_t y = 0; y < 2; ++y)
    for (size_t i = 0; i < std::size(cases); ++i) {
      uint32_t v;
      std::memcpy(&v, bitmap->ScanLine(y) + 4 * i, 4);
      EXPECT_EQ(v, cases[i].out) << std::hex << cases[i].in;
    }
  EXPECT_EQ(bitmap->PixelFormat(), pfA8R8G8B8);
}

TEST(SysBitmapAlphaUtils, OtherFormatIsAssertion) {
  auto bitmap = CreateSysDirectBitmap(2, 2, pfA8r8g8b8);
  try {
    UnpremultiplyBitmapAlpha(bitmap.Get(), 0);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Module(), "SysBitmapAlphaUtils");
  }
}

}  // namespace in_SysBitmapAlphaUtilsTest
