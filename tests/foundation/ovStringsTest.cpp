// The string list: lazy items, attached objects, the sorted and
// case-insensitive modes, and the strings interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovStrings.h"

namespace in_ovStringsTest {

namespace {

std::vector<String> Texts(TStringList& list) {
  std::vector<String> out;
  for (int32_t i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i));
  return out;
}

TRef<TStringList> ListOf(std::initializer_list<const char16_t*> texts) {
  auto list = MakeRef<TStringList>();
  for (const char16_t* t : texts) list->Add(t);
  return list;
}

struct Counted : TRefObject {
  explicit Counted(int* disposed) : disposed_(disposed) {}
  void Dispose() override {
    ++*disposed_;
    TRefObject::Dispose();
  }
  int* disposed_;
};

}  // namespace

TEST(StringList, SlotsGetTheirItemsLazily) {
  auto list = MakeRef<TStringList>();
  list->SetCount(3);
  EXPECT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->Items()->Get(1), nullptr);
  EXPECT_EQ(list->Get(1), u"");
  EXPECT_NE(list->Items()->Get(1), nullptr);
  EXPECT_EQ(list->Items()->Get(0), nullptr);
  // The empty slot 0 matches the empty string.
  EXPECT_EQ(list->IndexOf(u""), 0);
  EXPECT_EQ(list->IndexOf(u"x"), -1);

  // Out of range: empty text, nil item and object, Put ignored.
  EXPECT_EQ(list->Get(3), u"");
  EXPECT_EQ(list->Get(-1), u"");
  EXPECT_EQ(list->GetItem(3), nullptr);
  EXPECT_EQ(list->GetObject(-1), nullptr);
  list->Put(3, u"x");
  EXPECT_EQ(list->GetCount(), 3);

  list->Put(2, u"c");
  EXPECT_EQ(Texts(*list), (std::vector<String>{u"", u"", u"c"}));
  list->SetCount(1);  // frees the items beyond
  EXPECT_EQ(Texts(*list), (std::vector<String>{u""}));
  list->SetCount(-1);  // ignored, like the inner list's own
  EXPECT_EQ(list->GetCount(), 1);
}

TEST(StringList, SortedAddInsertsAtTheSearchPosition) {
  auto list = ListOf({u"b", u"d"});
  list->SetSorted(true);
  EXPECT_EQ(list->Add(u"c"), 1);
  EXPECT_EQ(list->Add(u"d"), 2);  // next to the existing "d"
  EXPECT_EQ(list->Add(u"a"), 0);
  EXPECT_EQ(list->Add(u"e"), 5);
  EXPECT_EQ(Texts(*list), (std::vector<String>{u"a", u"b", u"c", u"d", u"d", u"e"}));
  EXPECT_EQ(list->IndexOf(u"c"), 2);
  EXPECT_EQ(list->IndexOf(u"cc"), -1);
  int32_t index = -1;
  EXPECT_FALSE(list->FindText(u"cc", index));
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(list->FindTextRange(u"e", -10, 99, index));
  EXPECT_EQ(index, 5);
  EXPECT_FALSE(list->FindTextRange(u"e", 0, 2, index));
  EXPECT_EQ(index, 3);
}

TEST(StringList, EmptyKeysAndEmptySlotsSortFirst) {
  auto list = MakeRef<TStringList>();
  list->Add(u"m");
  list->Add(u"");
  list->SetCount(4);  // two empty slots at the end
  list->Add(u"a");
  list->SetSorted(true);
  // Empty slots first, then the item with the empty text, then the rest.
  EXPECT_EQ(list->Items()->Get(0), nullptr);
  EXPECT_EQ(list->Items()->Get(1), nullptr);
  EXPECT_EQ(Texts(*list), (std::vector<String>{u"", u"", u"", u"a", u"m"}));
  // An empty key equals an empty slot and is below an item with empty text.
  int32_t index = -1;
  EXPECT_EQ(list->Add(u""), 0);
  auto only = MakeRef<TStringList>();
  only->Add(u"");
  EXPECT_FALSE(only->FindText(u"", index));
  EXPECT_EQ(index, 0);
  only->SetSorted(true);
  EXPECT_EQ(only->IndexOf(u""), -1);  // the binary search never finds it
}

TEST(StringList, OrdinalAndCaseFoldedOrder) {
  auto list = ListOf({u"b", u"a", u"B", u"ab", u"A"});
  list->SetSorted(true);
  // Code units: upper case before lower case, a prefix before its extension.
  EXPECT_EQ(Texts(*list), (std::vector<String>{u"A", u"B", u"a", u"ab", u"b"}));
  list->SetIgnoreCase(true);
  const std::vector<String> folded = Texts(*list);
  ASSERT_EQ(folded.size(), 5u);
  EXPECT_TRUE(SameTextFolded(folded[0], u"a") && SameTextFolded(folded[1], u"a"));
  EXPECT_EQ(folded[2], u"ab");
  EXPECT_TRUE(SameTextFolded(folded[3], u"b") && SameTextFolded(folded[4], u"b"));

  auto words = MakeRef<TStringList>();
  words->SetIgnoreCase(true);
  words->Add(u"\u00C4BC");
  EXPECT_EQ(words->IndexOf(u"\u00E4bc"), 0);
  EXPECT_EQ(words->IndexOf(u"ABC"), -1);
  words->SetIgnoreCase(false);
  EXPECT_EQ(words->IndexOf(u"\u00E4bc"), -1);
  EXPECT_EQ(words->IndexOf(u"\u00C4BC"), 0);
}

TEST(StringList, TogglingModesResortsOnlyASortedList) {
  auto list = ListOf({u"b", u"C", u"a"});
  list->SetIgnoreCase(true);  // not sorted: the order stays
  EXPECT_EQ(Texts(*list), (std::vector<String>{u"b", u"C", u"a"}));
  list->SetSorted(true);  // sorts at once
  EXPECT_EQ(Texts(*list), (std::vector<String>{u"a", u"b", u"C"}));
  list->SetIgnoreCase(false);  // sorted: re-sorts
  EXPECT_EQ(Texts(*list), (std::vector<String>{u"C", u"a", u"b"}));
  list->SetSorted(false);
  list->Put(0, u"z");  // unsorted: stays where it is
  EXPECT_EQ(Texts(*list), (std::vector<String>{u"z", u"a", u"b"}));
  list->SetSorted(true);
  list->Put(0, u"y");  // sorted: the whole list is sorted again
  EXPECT_EQ(Texts(*list), (std::vector<String>{u"b", u"y", u"z"}));
  EXPECT_TRUE(list->Insert(0, u"c"));
  EXPECT_EQ(Texts(*list), (std::vector<String>{u"b", u"c", u"y", u"z"}));
  EXPECT_FALSE(list->Insert(5, u"x"));
  EXPECT_FALSE(list->Insert(-1, u"x"));
}

TEST(StringList, AttachedObjectsBelongToTheCaller) {
  int disposed = 0;
  auto* a = new Counted(&disposed);
  auto* b = new Counted(&disposed);
  auto list = MakeRef<TStringList>();
  list->AddObject(u"a", static_cast<TRefObject*>(a));
  list->AddObject(u"b", static_cast<TRefObject*>(b));
  list->Add(u"c");
  EXPECT_EQ(list->GetObject(1), static_cast<TRefObject*>(b));

  EXPECT_EQ(list->DeleteItem(1), static_cast<TRefObject*>(b));
  EXPECT_EQ(disposed, 0);
  EXPECT_EQ(list->DeleteItem(5), nullptr);
  list->SetCount(3);
  EXPECT_EQ(list->DeleteItem(2), nullptr);  // an empty slot goes without an object
  EXPECT_EQ(Texts(*list), (std::vector<String>{u"a", u"c"}));

  list->Clear();
  EXPECT_EQ(disposed, 0);
  list->AddObject(u"a", static_cast<TRefObject*>(a));
  list->AddObject(u"b", static_cast<TRefObject*>(b));
  list->SetCount(3);
  list->ClearFreeObjects(true);
  EXPECT_EQ(disposed, 2);
  EXPECT_EQ(list->GetCount(), 0);

  auto* c = new Counted(&disposed);
  list->AddObject(u"c", static_cast<TRefObject*>(c));
  list->ClearFreeObjects(false);
  EXPECT_EQ(disposed, 2);
  c->Release();
}

TEST(StringList, AssignAndAddStrings) {
  int dummy = 0;
  auto source = MakeRef<TStringList>();
  source->SetCount(2);  // slot 0 stays without an item: read as ""
  source->Put(1, u"y");
  source->GetItem(1)->SetObject(&dummy);

  auto target = ListOf({u"q", u"r", u"s"});
  target->Assign(*source);
  EXPECT_EQ(Texts(*target), (std::vector<String>{u"", u"y"}));
  EXPECT_EQ(target->GetObject(1), &dummy);

  target->AddStrings(*target);  // from itself: the original items once
  EXPECT_EQ(Texts(*target), (std::vector<String>{u"", u"y", u"", u"y"}));
  EXPECT_EQ(target->GetObject(3), &dummy);

  auto sorted = ListOf({u"m"});
  sorted->SetSorted(true);
  auto other = ListOf({u"b", u"a"});
  IStringsIntf& intf = *other;
  sorted->AddStringsIntf(intf);
  EXPECT_EQ(Texts(*sorted), (std::vector<String>{u"a", u"b", u"m"}));
  sorted->AssignIntf(*source);
  EXPECT_EQ(Texts(*sorted), (std::vector<String>{u"", u"y"}));
  sorted->AddStrings(*ListOf({u"c"}));
  EXPECT_EQ(Texts(*sorted), (std::vector<String>{u"", u"c", u"y"}));
}

TEST(StringList, StringsInterfaceForwards) {
  auto list = MakeRef<TStringList>();
  IStringsIntf& intf = *list;
  EXPECT_EQ(intf.Add(u"a"), 0);
  EXPECT_TRUE(intf.Insert(0, u"b"));
  intf.Put(1, u"c");
  EXPECT_EQ(intf.Get(0), u"b");
  EXPECT_EQ(intf.GetCount(), 2);
  intf.Delete(0);
  EXPECT_EQ(Texts(*list), (std::vector<String>{u"c"}));
  intf.SetCount(3);
  EXPECT_EQ(list->GetCount(), 3);
  intf.Clear();
  EXPECT_EQ(list->GetCount(), 0);

  TStringsIntf holder{list};
  holder.Add(u"meta");
  EXPECT_EQ(list->Get(0), u"meta");
  holder.Clear();
  EXPECT_EQ(list->GetCount(), 0);
}

TEST(StringList, SortedAddMatchesStdSort) {
  // Random texts of a few letters in both cases and some accented ones:
  // ordinal order against std::sort, folded order against the order of the
  // folded copies (all these letters fold inside the Basic Multilingual Plane).
  const char16_t alphabet[] = u"aAbBzZ\u00E4\u00C4\u00DF\u1E9E\u0101\u0100";
  std::mt19937 rng(42);
  for (bool ignoreCase : {false, true}) {
    auto list = MakeRef<TStringList>();
    list->SetIgnoreCase(ignoreCase);
    list->SetSorted(true);
    std::vector<String> texts;
    for (int i = 0; i < 600; ++i) {
      String s;
      for (size_t n = rng() % 5; n > 0; --n) s += alphabet[rng() % (std::size(alphabet) - 1)];
      texts.push_back(s);
      list->Add(s);
    }
    std::vector<String> got = Texts(*list);
    if (ignoreCase) {
      for (String& s : got) s = CaseFoldCopy(s);
      for (String& s : texts) s = CaseFoldCopy(s);
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(got, texts) << "ignoreCase " << ignoreCase;
  }
}

TEST(StringList, ItemsAreFreedWithTheList) {
  const int64_t before = LiveObjectCount();
  {
    auto list = ListOf({u"a", u"b", u"c"});
    list->SetCount(5);
    list->Get(4);
    EXPECT_GT(LiveObjectCount(), before);
  }
  EXPECT_EQ(LiveObjectCount(), before);
}

}  // namespace in_ovStringsTest
