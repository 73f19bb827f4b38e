/*
 * Checks case-insensitive name lookup in two places: a table of name and integer pairs, and a list
 * of "key:value" byte strings. Table tests fill a TParamInfoList through MakeTable, then query it
 * by whole name or by a range within a longer text. Entry count picks the search path, which
 * decides which of two equal names wins.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ovException.h"
#include "widgets/ovParamList.h"

namespace in_ovParamListNamedValueTest {

namespace {

// Capacity must be at least the number of entries, since each one is written by index; slots past
// Count stay default-constructed.
TParamInfoList MakeTable(const std::vector<std::pair<std::string, int32_t>>& entries, size_t capacity) {
  TParamInfoList t;
  t.Items.resize(capacity);
  for (const auto& [name, value] : entries) t.Items[size_t(t.Count++)] = {TByteString(name), value};
  return t;
}

TEST(ParamInfoList, FiveEntriesSearchLinearlyAndBuildNoIndex) {
  auto t = MakeTable({{"alpha", 1}, {"Beta", 2}, {"gamma", 3}, {"delta", 4}, {"BETA", 5}}, 8);
  EXPECT_EQ(t.GetValue(u"beta"), 2);  // the first of the two equal names
  EXPECT_EQ(t.GetValue(u"GAMMA"), 3);
  EXPECT_EQ(t.GetValue(u"epsilon"), -1);
  // The range starts at offset 2 and spans 5 characters, so only "delta" is compared.
  EXPECT_EQ(t.IndexOf(u"xxdeltaxx", 2, 5), 3);
  EXPECT_TRUE(t.HashIndex.empty());
}

TEST(ParamInfoList, SixEntriesBuildTheIndexAndFindTheLaterEqualName) {
  auto t = MakeTable({{"alpha", 1}, {"Beta", 2}, {"gamma", 3}, {"delta", 4}, {"BETA", 5}, {"\xC3\x84rger", 6}}, 8);
  EXPECT_EQ(t.GetValue(u"beta"), 5);  // later items head their chain
  EXPECT_EQ(t.HashIndex.size(), 8u);
  EXPECT_EQ(t.GetValue(u"\u00E4RGER"), 6);  // non-ASCII letters fold too
  EXPECT_EQ(t.GetValue(u"ALPHA"), 1);
  EXPECT_EQ(t.GetValue(u"nothing"), -1);
  EXPECT_EQ(t.IndexOf(u"[delta]", 1, 5), 3);
  // Every entry is reachable through the index.
  for (int32_t i = 0; i < t.Count; ++i) {
    // Only a hit is required, not index i: "Beta" at 1 resolves to the equal "BETA" at 4.
    const String name = ByteStringToText(t.Items[size_t(i)].Name);
    EXPECT_GE(t.IndexOf(name, 0, kWholeRange), 0) << i;
  }
}

TEST(ParamInfoList, EmptyTablesAndBadCapacity) {
  TParamInfoList empty;
  EXPECT_EQ(empty.GetCount(), 0);
  EXPECT_EQ(empty.GetValue(u"a"), -1);
  empty.Count = 3;  // a count without items still reads as empty
  EXPECT_EQ(empty.GetCount(), 0);
  EXPECT_EQ(empty.GetValue(u"a"), -1);

  // Six entries need the index, and capacity 7 is refused at the first lookup, where 8 worked
  // above.
  auto bad = MakeTable({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}}, 7);
  EXPECT_THROW(bad.GetValue(u"a"), EAssertionFailed);
  auto small = MakeTable({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}}, 5);
  EXPECT_EQ(small.GetValue(u"e"), 5);  // below six no index, so any capacity does
}

TEST(FindNamedValue, FieldsTable) {
  struct Case {
    std::vector<std::string> fields;
    std::string key, want;
  };
  // A value ends at the next colon, spaces count on both sides, and a missing key reads the same
  // as an empty value.
  const Case cases[] = {
      {{"ID:7"}, "id", "7"},
      {{"id:7:8"}, "id", "7"},
      {{"id"}, "id", ""},
      {{" id:7"}, "id", ""},
      {{"name:x", "id:42", "id:43"}, "id", "42"},
      {{"id :7"}, "id", ""},
      {{"id: 7 "}, "id", " 7 "},
      {{"\xC3\x84:1"}, "\xC3\xA4", "1"},
      {{}, "id", ""},
      {{"id:"}, "id", ""},
  };
  for (const Case& c : cases) {
    TByteStringList list;
    for (const auto& f : c.fields) list.Add(TByteString(f));
    EXPECT_EQ(std::string(FindNamedValue(list, TByteString(c.key)).View()), c.want)
        << (c.fields.empty() ? "(none)" : c.fields[0]);
  }
}

}  // namespace

}  // namespace in_ovParamListNamedValueTest
