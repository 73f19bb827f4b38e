#include "text/winDWTextUtils.h"

#include <gtest/gtest.h>

#include "platform/FontTestTools.h"

namespace in_winDWTextUtilsTest {

namespace {

TEST(FontCoverage, PageSetTable) {
  auto set = MakeRef<TFontUnicodeChars>();
  AddRange(*set, 0x41, 0x5A);
  EXPECT_TRUE(Contains(*set, 0x41));
  EXPECT_TRUE(Contains(*set, 0x5A));
  EXPECT_FALSE(Contains(*set, 0x5B));
  EXPECT_FALSE(Contains(*set, 0x40));
  EXPECT_EQ(set->PageCapacity, 4);

  // A whole page on an empty slot is the shared full page; a page that
  // already has bits is filled bit by bit.
  AddRange(*set, 0x0000, 0x04FF);
  EXPECT_NE(set->Pages[0].Get(), FullBitSet());
  EXPECT_TRUE(Contains(*set, 0x00));
  EXPECT_TRUE(Contains(*set, 0xFF));
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(set->Pages[p].Get(), FullBitSet()) << p;
  EXPECT_EQ(set->PageCapacity, 8);

  AddRange(*set, 0x1F0 + 0x400, 0x210 + 0x400);  // crosses from page 5 to page 6
  EXPECT_FALSE(Contains(*set, 0x5EF));
  EXPECT_TRUE(Contains(*set, 0x5F0));
  EXPECT_TRUE(Contains(*set, 0x5FF));
  EXPECT_TRUE(Contains(*set, 0x600));
  EXPECT_TRUE(Contains(*set, 0x610));
  EXPECT_FALSE(Contains(*set, 0x611));
  EXPECT_NE(set->Pages[5].Get(), FullBitSet());

  // Far beyond the highest page: false, and the set does not grow.
  const int32_t cap = set->PageCapacity;
  EXPECT_FALSE(Contains(*set, 0x10FFFF));
  EXPECT_EQ(set->PageCapacity, cap);

  // Beyond the Basic Multilingual Plane like any other.
  AddRange(*set, 0x1F600, 0x1F64F);
  EXPECT_TRUE(Contains(*set, 0x1F600));
  EXPECT_TRUE(Contains(*set, 0x1F64F));
  EXPECT_FALSE(Contains(*set, 0x1F650));
  EXPECT_GT(set->PageCapacity, 0x1F6);
  // Adding inside a full page changes nothing.
  AddPageRange(*set, 2, 3, 7);
  EXPECT_EQ(set->Pages[2].Get(), FullBitSet());
}

TEST(FontCoverage, FontCoverageMatchesTheCatalogue) {
  ASSERT_TRUE(DirectWriteUsable());
  auto set = MakeRef<TFontUnicodeChars>();
  TFontParams f = MakeFontParams(u"DejaVu Sans", 10, 0, TFColor{}, TFColor{}, 1);
  ASSERT_TRUE(ReadDWriteCoverage(f, *set));
  // fc-list answers which code points the family has.
  struct TCase {
    uint32_t cp;
    const char* hex;
  } cases[] = {{0x41, "41"}, {0x5D0, "5d0"}, {0x627, "627"}, {0x915, "915"}, {0x1F600, "1f600"}, {0x2639, "2639"}};
  for (auto& c : cases) {
    std::string out = fonttest::RunOutput({"/usr/bin/fc-list", std::string("DejaVu Sans:style=Book:charset=") + c.hex, "family"});
    EXPECT_EQ(Contains(*set, c.cp), !out.empty()) << c.hex;
  }
}

TEST(FontCoverage, FamilyNames) {
  auto list = MakeRef<TStringList>();
  ASSERT_TRUE(GetDWriteFamilyNames(*list));
  bool dejavu = false;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    EXPECT_LT(list->Get(i).size(), 32u);
    if (list->Get(i) == u"DejaVu Sans") dejavu = true;
    if (i > 0) {
      EXPECT_LT(list->Get(i - 1), list->Get(i));
    }
  }
  EXPECT_TRUE(dejavu);
}

}  // namespace

}  // namespace in_winDWTextUtilsTest
