// Comma lists (packed and array forms), byte-string lists, the key-value
// parser and line stepping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ovByteStringLists.h"
#include "foundation/ovException.h"

namespace in_ovByteStringListsTest {

namespace {

// Checks how byte strings are cut into fields, key-value pairs and lines. Split results are
// compared with a plain reference split, whether the list keeps its separators packed or in an
// array. The list of byte strings is tested for growth and for slots that come back empty, and it
// also receives the values that the key-value parser stores by slot number. Line stepping is
// driven as a caller would do it: one call measures the first line, and further calls move on
// until no line is left.
TByteString B(std::string_view s) { return TByteString(s); }
std::string Str(const TByteString& s) { return std::string(s.View()); }

// What the fields should be: nothing for empty data, else every run
// between separators.
std::vector<std::string> ReferenceSplit(const std::string& s, char sep) {
  // Data that ends in a separator yields a last empty field: for "x," from becomes 2, the size,
  // where find fails and substr still gives "".
  std::vector<std::string> fields;
  if (s.empty()) return fields;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    fields.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return fields;
    from = at + 1;
  }
}

void ExpectFields(const TCommaList& list, const std::vector<std::string>& expected,
                  const std::string& what) {
  // A wrong count ends this helper at once, which also keeps the indexing of expected below within
  // its bounds.
  ASSERT_EQ(list.Count(), static_cast<int32_t>(expected.size())) << what;
  for (int32_t i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(Str(list.GetItem(i)), expected[static_cast<size_t>(i)]) << what << " field " << i;
    // Left unset on purpose of the check: ItemRange has to write the length even when it returns
    // false for an empty field, since it is read afterwards.
    int32_t start, length;
    EXPECT_EQ(list.ItemRange(i, start, length), !expected[static_cast<size_t>(i)].empty());
    EXPECT_EQ(length, static_cast<int32_t>(expected[static_cast<size_t>(i)].size()));
  }
}

}  // namespace

TEST(CommaList, SplitEdgeCases) {
  TCommaList list;
  list.Split(B("0,200"), ',');
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetIntDef(0, -1), 0);
  EXPECT_EQ(list.GetIntDef(1, -1), 200);
  EXPECT_EQ(list.GetIntDef(2, -1), -1);
  EXPECT_TRUE(list.IsPacked());

  // The same list is split again, so nothing of the two fields above may remain.
  list.Split(TByteString(), ',');
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.GetIntDef(0, -1), -1);
  EXPECT_EQ(list.GetText(0), u"");

  list.Split(B(",,"), ',');
  EXPECT_EQ(list.Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list.GetIntDef(i, -7), -7);
    EXPECT_TRUE(list.GetItem(i).IsEmpty());
  }

  list.Split(B("abc"), ',');
  EXPECT_EQ(list.Count(), 1);
  EXPECT_FALSE(list.IsPacked());  // no separator at all
  EXPECT_EQ(list.GetText(0), u"abc");
  EXPECT_TRUE(list.GetItem(0).SharesArrayWith(list.Data()));  // the whole data is shared

  // Preset to 5 so that the zero checked below must come from ItemRange.
  int32_t start = 5, length = 5;
  EXPECT_FALSE(list.ItemRange(-1, start, length));
  EXPECT_EQ(length, 0);
  EXPECT_FALSE(list.ItemRange(1, start, length));
}

TEST(CommaList, FieldsMatchAReferenceSplitInBothForms) {
  const std::string pad60(60, 'x');
  // The packed form takes up to five separators, none beyond position 62. With the 60-byte filler,
  // "1," puts the second separator at 2 + 60 = 62, which still fits, while "1,2," puts the third
  // at 4 + 60 = 64, which does not.
  struct Case {
    std::string data;
    bool packed;
  } cases[] = {
      {"1,2,3,4,5,6", true},                       // five separators
      {"1,2,3,4,5,6,7", false},                    // six separators
      {std::string(62, 'a') + ",b", true},         // a separator at position 62
      {std::string(63, 'a') + ",b", false},        // at position 63
      {std::string(70, '7') + ",9", false},        // at position 70
      {"1," + pad60 + ",3", true},
      {"1,2," + pad60 + ",4", false},              // the third separator is beyond 62
      {",,,,,,,,,,,,,,,,,,,,", false},             // twenty separators: the array grows
      {"a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s", false},
      {"x,", true},
      {",x", true},
  };
  for (const auto& c : cases) {
    TCommaList list;
    list.Split(B(c.data), ',');
    EXPECT_EQ(list.IsPacked(), c.packed) << c.data;
    ExpectFields(list, ReferenceSplit(c.data, ','), c.data);
  }

  // Reusing a list: an array-form split followed by a packed one.
  TCommaList list;
  list.Split(B("1,2,3,4,5,6,7,8,9,10"), ',');
  EXPECT_EQ(list.GetIntDef(9, -1), 10);
  // Going back to the packed form must hide the ten fields of the array form, and the separator
  // may differ from one split to the next.
  list.Split(B("5;6"), ';');
  EXPECT_TRUE(list.IsPacked());
  ExpectFields(list, {"5", "6"}, "reuse");
}

TEST(CommaList, SplitFromAndSplitText) {
  TCommaList list;
  // The start is the position of the first separator, here the '=' after "key"; the bytes before
  // it become field 0.
  list.SplitFrom(B("key=1=2"), 3, '=');
  ExpectFields(list, {"key", "1", "2"}, "from 3");
  list.SplitFrom(B("a,b"), -4, ',');
  ExpectFields(list, {"a", "b"}, "negative start");
  list.SplitFrom(B("a,b"), 3, ',');
  ExpectFields(list, {"a,b"}, "start at the end");
  // The byte at the start is taken as a separator without being compared: 'a' is dropped, leaving
  // an empty field before it and "bc" after it.
  list.SplitFrom(B("abc"), 0, ',');
  ExpectFields(list, {"", "bc"}, "start at 0");

  list.SplitText(u"\u00E9t\u00E9:1:x", ':');
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetText(0), u"\u00E9t\u00E9");
  EXPECT_EQ(list.GetIntDef(1, 0), 1);
  EXPECT_EQ(list.GetIntDef(2, 9), 9);
}

TEST(CommaList, FieldsAreParsedUntrimmed) {
  TCommaList list;
  list.Split(B(" 1, 2 ,2.5,1e3,x,-0.5 ,"), ',');
  // The data has seven fields, 0 to 6, the last one empty; index 7 lies outside and also gives the
  // default. A leading blank is accepted, as in field 0, and "1e3" is a number for the float
  // getter but not for the integer one.
  struct Case {
    int32_t index;
    int32_t asInt;
    double asFloat;
  } cases[] = {{0, 1, 1.0}, {1, -1, -1.0},  // trailing blank refused
               {2, -1, 2.5}, {3, -1, 1000.0}, {4, -1, -1.0}, {5, -1, -1.0}, {6, -1, -1.0},
               {7, -1, -1.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(list.GetIntDef(c.index, -1), c.asInt) << c.index;
    EXPECT_EQ(list.GetFloatDef(c.index, -1.0), c.asFloat) << c.index;
  }
}

// Malformed UTF-8 in fields: the number getters give their default, and the
// split never reads past the data (an exact-size array, checked by ASan).
TEST(CommaList, MalformedFields) {
  const std::string rows[] = {"\xC3", "1,\xE2\x82", "\xFF,\xFE,2", ",\xF0\x9F\x98", "9\xC3"};
  for (const std::string& row : rows) {
    TCommaList list;
    list.Split(B(row), ',');
    // The split works on bytes alone, so broken sequences must come through unchanged.
    ExpectFields(list, ReferenceSplit(row, ','), "malformed");
    for (int32_t i = 0; i < list.Count(); ++i) {
      const std::string field = ReferenceSplit(row, ',')[static_cast<size_t>(i)];
      // "9\xC3" is no number although it starts with a digit: a field has to be valid as a whole.
      const bool number = field == "1" || field == "2";
      if (!number) {
        EXPECT_EQ(list.GetIntDef(i, -3), -3);
        EXPECT_EQ(list.GetFloatDef(i, -3.0), -3.0);
      }
    }
  }
  TCommaList list;
  list.Split(B("ok,\xE2\x82"), ',');
  EXPECT_EQ(list.GetText(0), u"ok");
  EXPECT_THROW(list.GetText(1), EAssertionFailed);  // the decoder refuses cut-off UTF-8
}

TEST(ByteStringList, GrowsAndSlots) {
  TByteStringList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
  EXPECT_EQ(list.AddSlot(), 0);
  EXPECT_TRUE(list.Item(0).IsEmpty());
  // The first slot allocates room for 16 items; the seventeenth item below doubles it to 32.
  EXPECT_EQ(list.Capacity(), 16);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(list.Add(ByteStringFromInt(i)), i);
  EXPECT_EQ(list.Capacity(), 16);
  EXPECT_EQ(list.Add(B("x")), 16);
  EXPECT_EQ(list.Capacity(), 32);
  EXPECT_EQ(Str(list.Item(15)), "15");
  // Slots 2 and 3 held "2" and "3"; growing back to 4 must not bring these values to light again.
  list.SetCount(2);
  EXPECT_EQ(list.Count(), 2);
  list.SetCount(4);
  EXPECT_TRUE(list.Item(3).IsEmpty());  // slots given up come back empty
  // Index 4 equals the count, so it is refused although the capacity is 32.
  EXPECT_THROW(list.Item(4), EAssertionFailed);
  EXPECT_THROW(list.SetItem(-1, B("y")), EAssertionFailed);
}

class PListParserTest : public testing::Test {
 protected:
  // Gives the four keys the slots 0 to 3 in rising order, which AddKey insists on.
  void SetUp() override {
    int32_t slot = 0;
    for (const char16_t* key : {u"name", u"id", u"type", u"range"}) parser.AddKey(key, slot++);
  }
  // Returns the whole list, so that comparing it checks the number of slots as well as their
  // contents.
  std::vector<std::string> Slots() const {
    std::vector<std::string> r;
    for (int32_t i = 0; i < values.Count(); ++i) r.push_back(Str(values.Item(i)));
    return r;
  }
  TPListParser parser;
  TByteStringList values;
};

TEST_F(PListParserTest, Rows) {
  // The result is the number of pairs, or minus (position + 1) of the key where parsing stopped;
  // the added 1 keeps an error at position 0 apart from the 0 for empty text. In "name:a; id" the
  // blank is skipped and "id" starts at 8, hence -9. Values stored before the error stay in their
  // slots. Keys match in either letter case, and blanks around keys and values are dropped.
  struct Case {
    std::string text;
    int32_t result;
    std::vector<std::string> slots;
  } cases[] = {
      {"name:a;id:5", 2, {"a", "5", "", ""}},
      {"id:5;name:a", -6, {"", "5", "", ""}},         // out of order: minus (position + 1)
      {"  NAME : a b ;  Range:0,200  ", 2, {"a b", "", "", "0,200"}},
      {"name:a;name:b", 2, {"b", "", "", ""}},         // a key may repeat directly
      {"name:;id:7", 2, {"", "7", "", ""}},            // an empty value leaves its slot empty
      {"name:a;color:red", -8, {"a", "", "", ""}},     // unknown key
      {"name", -1, {"", "", "", ""}},                  // no separator
      {"name:a; id", -9, {"a", "", "", ""}},
      {"", 0, {"", "", "", ""}},
      {"type:x;", 1, {"", "", "x", ""}},
      {"type:x; ", 1, {"", "", "x", ""}},              // blanks after the last pair
      {"id:1:2", 1, {"", "1:2", "", ""}},
      {"\xC3:1", -1, {"", "", "", ""}},                // malformed key bytes
  };
  for (const auto& c : cases) {
    // After the first row the list already has four slots, so this adds a fifth, which Parse must
    // also remove.
    values.Add(B("stale"));  // every slot is emptied first
    EXPECT_EQ(parser.Parse(values, B(c.text), ':', ';'), c.result) << c.text;
    EXPECT_EQ(Slots(), c.slots) << c.text;
  }
}

TEST_F(PListParserTest, KeySlotsMustRise) {
  // Slot 3 already belongs to "range", so an equal slot number is refused too.
  EXPECT_THROW(parser.AddKey(u"late", 3), EAssertionFailed);
  TPListParser gaps;
  gaps.AddKey(u"a", 1);
  gaps.AddKey(u"b", 4);
  // The list gets highest slot + 1 = 5 entries; the slots without a key stay empty.
  EXPECT_EQ(gaps.Parse(values, B("a:1;b:2"), ':', ';'), 2);
  EXPECT_EQ(Slots(), (std::vector<std::string>{"", "1", "", "", "2"}));
}

TEST(ByteStringLines, Stepping) {
  // Two different line-end bytes in a row count as one line end, two equal ones as two: "a\r\rb"
  // has an empty line in the middle.
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb", {"a", "b"}},
      {"a\n", {"a", ""}},        // a line end at the very end: one last empty line
      {"", {}},
      {"a", {"a"}},
      {"a\n\rb", {"a", "b"}},    // LF CR is one line end
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {"", ""}},
      {"one\rtwo\r\n", {"one", "two", ""}},
  };
  for (const auto& c : cases) {
    const TByteString s = B(c.data);
    std::vector<std::string> lines;
    int32_t start = 0, length = 0;
    // Empty data has no first line, so the loop is not entered and the expected list is empty.
    if (ByteStringLineLength(s, start, length)) {
      // The first line is already measured, so it is stored before stepping; the limit of 10 ends
      // the loop should stepping fail to advance.
      do lines.push_back(std::string(s.View().substr(size_t(start), size_t(length))));
      while (ByteStringNextLine(s, start, length) && lines.size() < 10);
    }
    EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.data);
    EXPECT_EQ(start, s.Length()) << testing::PrintToString(c.data);
    EXPECT_EQ(length, 0);
  }
  int32_t length = 9;
  // A start at the end of the data has no line here, whereas ByteStringNextLine does report the
  // empty line that follows a final line end.
  EXPECT_FALSE(ByteStringLineLength(B("ab"), 2, length));
  EXPECT_FALSE(ByteStringLineLength(B("ab"), -1, length));
  int32_t start = 1;
  length = 50;  // a length beyond the data stops at its end
  EXPECT_FALSE(ByteStringNextLine(B("ab"), start, length));
  EXPECT_EQ(start, 2);
}

}  // namespace in_ovByteStringListsTest
