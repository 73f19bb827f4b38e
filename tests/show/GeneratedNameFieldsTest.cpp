/*
 * Checks how a generated name is cut at its colons, how a field is read as a number, and how a
 * single value is printed as decimal text. Fixed tables and examples cover the edge cases. The
 * last test writes random values to a file, lets a Python script format them, and compares the
 * texts one by one, so both sides must keep the same order.
 */
#include "show/GeneratedNameFields.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "imaging/ImagingTools.h"

namespace in_GeneratedNameFieldsTest {

using testing_imaging::RunProgram;
using testing_imaging::TempDir;

namespace {

const std::string kPython = "/usr/bin/python3";

// Start 2 is the character after "P:". A name that ends there still gives one empty field, while
// the shorter "P" gives none. The rest argument is the zero-based number of the field that takes
// everything left, so 2 keeps the colon inside C:\a.png, and -1 splits at every colon.
TEST(GeneratedNameFields, SplitsAtColonsWithOptionalRest) {
  struct Case {
    StringView name;
    size_t start;
    bool skipBlanks;
    int32_t rest;
    std::vector<String> want;
  } cases[] = {
      {u"P:1:2:3", 2, false, -1, {u"1", u"2", u"3"}},
      {u"P: 1:  2:", 2, true, -1, {u"1", u"2", u""}},
      {u"P: 1:  2:", 2, false, -1, {u" 1", u"  2", u""}},
      {u"P:1:2:C:\\a.png", 2, false, 2, {u"1", u"2", u"C:\\a.png"}},
      {u"P:", 2, false, -1, {u""}},
      {u"P", 2, false, -1, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitNameFields(c.name, c.start, c.skipBlanks, c.rest), c.want);
}

// Whole numbers and singles are judged apart: 2147483648 is one beyond the signed 32-bit range,
// yet it is 2 to the 31st and so exact as a single.
TEST(GeneratedNameFields, ReadersRefuseWhatIsNotAPlainNumberInRange) {
  const String longDigits(256, u'1');
  struct Case {
    String field;
    bool intOk;
    int32_t intValue;
    bool floatOk;
    float floatValue;
  } cases[] = {
      {u"12", true, 12, true, 12},
      {u"-7", true, -7, true, -7},
      {u"1.5", false, 0, true, 1.5f},
      {u"2e3", false, 0, true, 2000},
      {u"abc", false, 0, false, 0},
      {u"", false, 0, false, 0},
      {u"NaN", false, 0, false, 0},
      {u"inf", false, 0, false, 0},
      {u"-INF", false, 0, false, 0},
      {u"1e39", false, 0, false, 0},  // beyond single precision
      {u"1000000000", true, 1000000000, true, 1e9f},
      {u"2147483648", false, 0, true, 2147483648.0f},
      {u"-2147483648", true, INT32_MIN, true, -2147483648.0f},
      {u"12 ", false, 0, false, 0},
      {longDigits, false, 0, false, 0},
  };
  for (const Case& c : cases) {
    // Both start at 0 and a refused field expects 0, so a reader must not leave part of a number
    // behind.
    int32_t i = 0;
    float f = 0;
    EXPECT_EQ(ReadNameInt32(c.field, i), c.intOk) << ToUTF8(c.field);
    EXPECT_EQ(i, c.intValue) << ToUTF8(c.field);
    EXPECT_EQ(ReadNameSingle(c.field, f), c.floatOk) << ToUTF8(c.field);
    EXPECT_EQ(f, c.floatValue) << ToUTF8(c.field);
  }
  // Starting at 7 shows that the accepted call really writes. 4294967295 is the last value that
  // fits 32 bits; one more is refused.
  uint32_t u = 7;
  EXPECT_FALSE(ReadNameUInt32(u"-1", u));
  EXPECT_TRUE(ReadNameUInt32(u"4294967295", u));
  EXPECT_EQ(u, UINT32_MAX);
  EXPECT_FALSE(ReadNameUInt32(u"4294967296", u));
}

TEST(GeneratedNameFields, TrimmedFixedExamples) {
  EXPECT_EQ(FormatTrimmedFixed(16, 2), "16");
  EXPECT_EQ(FormatTrimmedFixed(1.5, 2), "1.5");
  EXPECT_EQ(FormatTrimmedFixed(0.333, 2), "0.33");
  EXPECT_EQ(FormatTrimmedFixed(-2, 2), "-2");
  EXPECT_EQ(FormatTrimmedFixed(0.125, 2), "0.12");  // an exact tie goes to even
  EXPECT_EQ(FormatTrimmedFixed(0.375, 2), "0.38");
  EXPECT_EQ(FormatTrimmedFixed(50, 16), "50");
  EXPECT_EQ(FormatTrimmedFixed(static_cast<float>(0.1), 16), "0.1000000014901161");
}

// Random single values of every magnitude print exactly as Python prints
// the same values.
TEST(GeneratedNameFields, RandomSinglesPrintAsPythonFormatsThem) {
  if (access(kPython.c_str(), X_OK) != 0) GTEST_SKIP() << "no Debian python3";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::mt19937 rng(23);
  std::vector<float> values;
  std::uniform_real_distribution<float> wide(-5000.0f, 5000.0f);
  std::uniform_real_distribution<float> small(-1.0f, 1.0f);
  std::uniform_int_distribution<int> eighths(-4000, 4000);
  while (values.size() < 10000) {
    switch (values.size() % 4) {
      case 0: values.push_back(wide(rng)); break;
      case 1: values.push_back(small(rng)); break;
      case 2: values.push_back(eighths(rng) / 8.0f); break;  // exact ties at two decimals
      default: {
        // Any finite bit pattern up to about 1e12.
        float f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
        // A refused pattern adds nothing, so the size, and with it the case, stays the same and
        // the loop draws again.
        if (std::isfinite(f) && std::fabs(f) < 1e12f) values.push_back(f);
      }
    }
  }
  {
    // The stream closes at the end of this block, so the file is complete before Python reads it.
    std::ofstream in(dir.File("in.txt"));
    char buf[16];
    for (float v : values) {
      // The bits travel as hex, so no decimal rounding happens on the way to Python.
      std::snprintf(buf, sizeof buf, "%08x\n", std::bit_cast<uint32_t>(v));
      in << buf;
    }
  }
  ASSERT_TRUE(RunProgram({kPython, OV_SOURCE_DIR "/tests/show/name_number_oracle.py", dir.File("in.txt"),
                          dir.File("out.txt")}));
  std::ifstream out(dir.File("out.txt"));
  int mismatches = 0;
  for (float v : values) {
    std::string two, sixteen;
    ASSERT_TRUE(out >> two >> sixteen);
    if (FormatTrimmedFixed(v, 2) != two || FormatTrimmedFixed(v, 16) != sixteen) {
      if (++mismatches <= 5)
        ADD_FAILURE() << v << ": " << FormatTrimmedFixed(v, 2) << " / " << FormatTrimmedFixed(v, 16) << " vs " << two
                      << " / " << sixteen;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace

}  // namespace in_GeneratedNameFieldsTest
