#include "foundation/ovCaseFolding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "foundation/ovException.h"

namespace in_ovCaseFoldingTest {

namespace {

// Splits a UCD data line "a ; b ; c # comment" into trimmed fields.
std::vector<std::string> UcdFields(std::string line) {
  line = line.substr(0, line.find('#'));
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ';')) {
    const auto b = field.find_first_not_of(" \t");
    const auto e = field.find_last_not_of(" \t");
    fields.push_back(b == std::string::npos ? "" : field.substr(b, e - b + 1));
  }
  return fields;
}

// The simple folding of the code points assigned by Unicode 6.3, read from
// the installed Unicode Character Database.
TEST(CaseFoldingOracle, EveryCodePointMatchesCaseFoldingTxt) {
  std::ifstream ages("/usr/share/unicode/DerivedAge.txt");
  std::ifstream folding("/usr/share/unicode/CaseFolding.txt");
  if (!ages || !folding) GTEST_SKIP() << "unicode-data is not installed";

  std::vector<bool> assigned63(0x110000, false);
  std::string line;
  while (std::getline(ages, line)) {
    auto f = UcdFields(line);
    if (f.size() < 2 || f[0].empty()) continue;
    const auto dots = f[0].find("..");
    const uint32_t first = std::stoul(f[0].substr(0, dots), nullptr, 16);
    const uint32_t last = dots == std::string::npos ? first : std::stoul(f[0].substr(dots + 2), nullptr, 16);
    const int major = std::stoi(f[1]);
    const int minor = std::stoi(f[1].substr(f[1].find('.') + 1));
    if (major < 6 || (major == 6 && minor <= 3))
      for (uint32_t c = first; c <= last; ++c) assigned63[c] = true;
  }

  std::unordered_map<uint32_t, uint32_t> expected;
  int c_count = 0, s_count = 0;
  while (std::getline(folding, line)) {
    auto f = UcdFields(line);
    if (f.size() < 3 || f[0].empty() || (f[1] != "C" && f[1] != "S")) continue;
    const uint32_t c = std::stoul(f[0], nullptr, 16);
    if (!assigned63[c]) continue;
    expected[c] = std::stoul(f[2], nullptr, 16);
    (f[1] == "C" ? c_count : s_count)++;
  }
  EXPECT_EQ(c_count, 1027);
  EXPECT_EQ(s_count, 28);

  int mismatches = 0;
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    const auto it = expected.find(c);
    const uint32_t want = it == expected.end() ? c : it->second;
    if (Fold(c) != want && ++mismatches <= 10) ADD_FAILURE() << std::hex << "U+" << c << " folds to " << Fold(c) << ", want " << want;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(Fold(0x110000), 0x110000u);  // beyond Unicode: itself
}

TEST(CaseFolding, FoldSamples) {
  struct Case { uint32_t c, folded; } cases[] = {
      {'A', 'a'}, {'a', 'a'}, {0xDF, 0xDF},        // ß: only a full folding, so itself
      {0x1E9E, 0xDF},                              // ẞ: status S
      {0x130, 0x130},                              // İ: only F and T foldings
      {0x3A3, 0x3C3}, {0x3C2, 0x3C3},              // final sigma
      {0x10400, 0x10428}, {0x10428, 0x10428},      // Deseret
      {0x13A0, 0x13A0},                            // Cherokee: its folding came after 6.3
      {0xAB70, 0xAB70}, {0x1C90, 0x1C90},          // later additions fold to themselves
      {0xD801, 0xD801}};
  for (const auto& c : cases) EXPECT_EQ(Fold(c.c), c.folded) << std::hex << c.c;
}

TEST(CaseFolding, SameTextFolded) {
  struct Case { String a, b; bool same; } cases[] = {
      {u"STRASSE", u"strasse", true},
      {u"Stra\u00DFe", u"STRASSE", false},  // no full folding
      {u"\u1E9E", u"\u00DF", true},
      {u"\U00010400", u"\U00010428", true},
      {u"abc", u"abcd", false},
      {u"", u"", true},
      {u"\u039C\u0391\u03AA\u039F\u03A3", u"\u03BC\u03B1\u03CA\u03BF\u03C2", true},  // Greek with final sigma
      {u"\xD801", u"\xD801", true},  // a lone surrogate equals itself
      {u"\xD801x", u"\xD801X", true},
  };
  for (const auto& c : cases) EXPECT_EQ(SameTextFolded(c.a, c.b), c.same) << ToUTF8(c.a) << " / " << ToUTF8(c.b);
}

TEST(CaseFolding, CompareTextFoldedWholeStrings) {
  EXPECT_LT(CompareTextFolded(u"abc", u"ABD"), 0);
  EXPECT_EQ(CompareTextFolded(u"abc", u"ABCD"), -1);
  EXPECT_EQ(CompareTextFolded(u"ABCD", u"abc"), 1);
  EXPECT_EQ(CompareTextFolded(u"b", u"A"), 1);  // 'b' - 'a'
  EXPECT_EQ(CompareTextFolded(u"\U00010400", u"\U00010428"), 0);
  // The difference of the folded code points, not of code units.
  EXPECT_EQ(CompareTextFolded(u"\U00010401", u"\U00010428"), 1);
  // Over the common length (one unit) the pair is incomplete: its high half is compared.
  EXPECT_EQ(CompareTextFolded(u"\U00010428", u"a"), 0xD801 - 'a');
  EXPECT_EQ(CompareTextFolded(u"\U00010428", u"ab"), 0x10428 - 'a');
}

TEST(CaseFolding, CompareTextFoldedRanges) {
  struct Case { String a, b; int32_t startA, startB, countA, countB, result; } cases[] = {
      {u"xxABC", u"abc", 2, 0, 3, 3, 0},
      {u"xxABC", u"abc", 2, 0, 100, 100, 0},      // counts cut to the texts
      {u"ABC", u"abc", -5, -1, 3, 3, 0},          // starts below 0 count as 0
      {u"ABC", u"abc", 0, 0, 2, 3, -1},
      {u"ABC", u"abc", 5, 0, 3, 3, -3},           // start beyond the end: nothing of a
      {u"ABC", u"abc", 0, 0, -1, 0, 0},
      // The pair's high halves match; the pair is compared whole after stepping back.
      {u"x\U00010400", u"x\U00010428", 0, 0, 3, 3, 0},
      // A pair cut by the range end is compared as its single high surrogate.
      {u"\U00010400", u"\U00010428", 0, 0, 1, 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareTextFolded(c.a, c.b, c.startA, c.startB, c.countA, c.countB), c.result)
        << ToUTF8(c.a) << " " << c.startA << "," << c.countA << " / " << ToUTF8(c.b);
  // Low halves differ only in a range that holds the whole pair.
  EXPECT_NE(CompareTextFolded(u"\U00010400", u"\U00010401", 0, 0, 2, 2), 0);
}

TEST(CaseFolding, CaseFoldCopy) {
  EXPECT_EQ(CaseFoldCopy(u"Hello \u1E9E \U00010400"), u"hello \u00DF \U00010428");
  EXPECT_EQ(CaseFoldCopy(u"ABCDE", 1, 3), u"bcd");
  EXPECT_EQ(CaseFoldCopy(u"ABCDE", -3, 2), u"ab");
  EXPECT_EQ(CaseFoldCopy(u"ABCDE", 3, 100), u"de");
  EXPECT_EQ(CaseFoldCopy(u"ABCDE", 9, 1), u"");
  EXPECT_EQ(CaseFoldCopy(u"\U00010400", 0, 1), u"\xD801");  // a pair cut by the range stays a unit
  // Longer than any internal chunk, with a pair at every position parity.
  String longText, folded;
  for (int i = 0; i < 1500; ++i) {
    longText += (i % 3 == 0) ? u"\U00010400" : u"Q";
    folded += (i % 3 == 0) ? u"\U00010428" : u"q";
  }
  EXPECT_EQ(CaseFoldCopy(longText), folded);
}

TEST(CaseFolding, SimpleCaseMappings) {
  EXPECT_EQ(SimpleUpperCase(u'a'), u'A');
  EXPECT_EQ(SimpleUpperCase(u'\u00E9'), u'\u00C9');
  EXPECT_EQ(SimpleUpperCase(u'\u00DF'), u'\u00DF');
  EXPECT_EQ(SimpleUpperCase(u'\u0131'), u'I');
  EXPECT_EQ(SimpleUpperCase(u'\u01C5'), u'\u01C4');
  EXPECT_EQ(SimpleLowerCase(u'\u01C5'), u'\u01C6');
  EXPECT_EQ(SimpleLowerCase(u'\u0130'), u'i');
  EXPECT_EQ(SimpleLowerCase(u'\u0410'), u'\u0430');
  EXPECT_EQ(SimpleLowerCase(u'\xD801'), u'\xD801');
  // Mappings to characters of later versions are not part of the tables.
  EXPECT_EQ(SimpleLowerCase(u'\u13A0'), u'\u13A0');
  EXPECT_EQ(SimpleUpperCase(u'\u10D0'), u'\u10D0');
  EXPECT_EQ(SimpleUpperCase(u'\u0261'), u'\u0261');
  EXPECT_EQ(SimpleLowerCase(u'\u10A0'), u'\u2D00');
}

}  // namespace

}  // namespace in_ovCaseFoldingTest
