// The JSON tree: what the builder makes of parsed text (kinds, repeated
// keys, number texts), dotted-path lookup, the list operations and their
// ownership, nil-safety, the builder's checks, and malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Timing.h"
#include "foundation/ovException.h"
#include "foundation/ovJSON.h"

namespace in_ovJSONTest {

namespace {

constexpr std::string_view kDescriptor =
    R"({mod:3,in:{ord:1,effstl:"Linear_Dissolve",dur:30,glstl:"Fade",gl:{g1:{dir:0,time:100}}},out:{effstl:".eq",dur:30}})";

// Parses from a heap block of exactly the text's size, so that a read past
// the end shows under AddressSanitizer.
TRef<TJSONItem> Parse(std::string_view text) {
  std::unique_ptr<char[]> block(new char[text.size() + (text.empty() ? 1 : 0)]);
  if (!text.empty()) std::memcpy(block.get(), text.data(), text.size());
  return ParseJSON(std::string_view(block.get(), text.size()));
}

std::string BytesOf(const TJSONItem* item) { return std::string(TJSONItem::GetBytes(item).View()); }

// Checks that Parent and Index of every item agree with its list.
void ExpectConsistent(const TJSONList* list) {
  for (int32_t i = 0; i < TJSONList::GetCount(list); ++i) {
    const TJSONItem* item = TJSONList::GetItem(list, i);
    EXPECT_EQ(item->Parent, list);
    EXPECT_EQ(item->Index, i);
  }
}

// --- Parsing into a tree ---

TEST(JSONTest, RepeatedKeyKeepsFirstPositionAndLastValue) {
  TRef<TJSONItem> root = Parse("{a:1,b:2,a:3}");
  ASSERT_TRUE(root);
  TJSONList* list = TJSONItem::GetChildren(root.Get());
  ASSERT_EQ(TJSONList::GetCount(list), 2);
  EXPECT_EQ(TJSONList::GetName(list, 0), u"a");
  EXPECT_EQ(TJSONItem::AsInteger(TJSONList::GetItem(list, 0), -1), 3);
  EXPECT_EQ(TJSONList::GetName(list, 1), u"b");
  EXPECT_EQ(TJSONItem::GetName(TJSONList::GetItem(list, 1)), u"b");
  ExpectConsistent(list);
}

TEST(JSONTest, KindsAndIsObject) {
  const struct {
    std::string_view Text;
    uint8_t Kind;
    bool IsObject;
  } cases[] = {
      {"{}", jkArray, true},  // an empty object and an empty array are alike
      {"[]", jkArray, true},
      {"[1]", jkArray, false},
      {"{a:1}", jkObject, true},
      {R"({"":1})", jkArray, false},  // the only key is empty: no named child
      {"null", jkNull, false},
      {"true", jkBoolean, false},
      {R"("s")", jkString, false},
      {"5", jkInteger, false},
      {"5.5", jkFloat, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text));
    TRef<TJSONItem> root = Parse(c.Text);
    ASSERT_TRUE(root);
    EXPECT_EQ(TJSONItem::GetKind(root.Get()), c.Kind);
    EXPECT_EQ(TJSONItem::IsObject(root.Get()), c.IsObject);
  }
}

TEST(JSONTest, ValuesAsTheBuilderKeepsThem) {
  const struct {
    std::string_view Text;
    uint8_t Kind;
    std::string_view Bytes;
    int32_t AsInteger;  // with default -7
    double AsFloat;     // with default -7
  } cases[] = {
      {"1", jkInteger, "1", 1, 1},
      {"+7", jkInteger, "7", 7, 7},
      {"007", jkInteger, "7", 7, 7},
      {"2147483647", jkInteger, "2147483647", 2147483647, 2147483647.0},
      {"-2147483648", jkInteger, "-2147483648", -2147483647 - 1, -2147483648.0},
      // Integers are kept in 32 bits; outside that range they become 0.
      {"2147483648", jkInteger, "0", 0, 0},
      {"4294967296", jkInteger, "0", 0, 0},
      // Floats keep 8 digits after the point.
      {"1.23456789", jkFloat, "1.23456789", -7, 1.23456789},
      {"1.234567891", jkFloat, "1.23456789", -7, 1.23456789},
      {"0.000000001", jkFloat, "0", 0, 0},
      {"-.5e3", jkFloat, "-500", -500, -500},
      {"2.50", jkFloat, "2.5", -7, 2.5},
      {"1E400", jkFloat, "INF", -7, -7},
      {"true", jkBoolean, "1", 1, 1},
      {"FALSE", jkBoolean, "0", 0, 0},
      {"null", jkNull, "", -7, -7},
      {R"("12")", jkString, "12", 12, 12},
      {R"("x")", jkString, "x", -7, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text));
    TRef<TJSONItem> root = Parse(c.Text);
    ASSERT_TRUE(root);
    EXPECT_EQ(TJSONItem::GetKind(root.Get()), c.Kind);
    EXPECT_EQ(BytesOf(root.Get()), c.Bytes);
    EXPECT_EQ(TJSONItem::AsInteger(root.Get(), -7), c.AsInteger);
    EXPECT_DOUBLE_EQ(TJSONItem::AsFloat(root.Get(), -7), c.AsFloat);
  }
}

TEST(JSONTest, StringsReadBackAsText) {
  EXPECT_EQ(TJSONItem::AsString(Parse(R"("caf\u00e9 \uD834\uDD1E")").Get()), u"caf\u00e9 \U0001D11E");
  EXPECT_EQ(TJSONItem::AsString(Parse("\"\xC3\xBC\"").Get()), u"\u00fc");
  // Bytes that are not UTF-8 read as empty text but stay available as bytes.
  TRef<TJSONItem> bad = Parse("\"a\xFF\"");
  EXPECT_EQ(TJSONItem::AsString(bad.Get()), u"");
  EXPECT_EQ(BytesOf(bad.Get()), "a\xFF");
  TRef<TJSONItem> cut = Parse("\"a\xE2\x82\"");
  EXPECT_EQ(TJSONItem::AsString(cut.Get()), u"");
}

// --- Dotted paths ---

TEST(JSONTest, FindPath) {
  TRef<TJSONItem> root = Parse(kDescriptor);
  ASSERT_TRUE(root);
  const struct {
    StringView Path;
    bool Found;
    int32_t Value;  // AsInteger with default -1
  } cases[] = {
      {u"in.gl.g1.dir", true, 0},
      {u"in..gl.g1.dir", true, 0},  // empty components are skipped
      {u".in.gl.g1.time.", true, 100},
      {u"mod", true, 3},
      {u"out.dur", true, 30},
      {u"in.gl.g2.dir", false, -1},
      {u"mod.x", false, -1},  // a value has no children
      {u"In.gl.g1.dir", false, -1},  // names are case-sensitive
      {u"in.gl.g1.dir.x", false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUTF8(String(c.Path)));
    TJSONItem* item = TJSONItem::FindPath(root.Get(), c.Path);
    EXPECT_EQ(item != nullptr, c.Found);
    EXPECT_EQ(TJSONItem::AsInteger(item, -1), c.Value);
  }
  EXPECT_EQ(TJSONItem::AsString(TJSONItem::FindPath(root.Get(), u"in.effstl")), u"Linear_Dissolve");
  EXPECT_EQ(TJSONItem::FindPath(root.Get(), u""), root.Get());

  TRef<TJSONItem> named = Parse(R"({Name:1})");
  EXPECT_NE(TJSONList::FindByName(TJSONItem::GetChildren(named.Get()), u"Name"), nullptr);
  EXPECT_EQ(TJSONList::FindByName(TJSONItem::GetChildren(named.Get()), u"name"), nullptr);
  EXPECT_EQ(TJSONList::IndexOfName(TJSONItem::GetChildren(named.Get()), u""), -1);
}

TEST(JSONTest, SetItemMakesTheContainersOfThePath) {
  TRef<TJSONObject> root = TJSONObject::Create();
  TJSONItem::SetItem(root.Get(), u"a.b.c", TJSONValue::CreateInt(5));
  EXPECT_EQ(TJSONItem::AsInteger(TJSONItem::FindPath(root.Get(), u"a.b.c"), -1), 5);
  EXPECT_EQ(TJSONItem::GetKind(TJSONItem::FindPath(root.Get(), u"a")), jkObject);
  EXPECT_EQ(TJSONItem::GetKind(TJSONItem::FindPath(root.Get(), u"a.b")), jkObject);

  // The same path again replaces the item in place.
  TJSONItem::SetItem(root.Get(), u"a.b.c", TJSONValue::CreateString(TByteString("x")));
  TJSONList* b = TJSONItem::GetChildren(TJSONItem::FindPath(root.Get(), u"a.b"));
  EXPECT_EQ(TJSONList::GetCount(b), 1);
  EXPECT_EQ(TJSONItem::AsString(TJSONList::GetItem(b, 0)), u"x");

  // A value on the way is replaced by a container.
  TJSONItem::SetItem(root.Get(), u"a.b.c.d", TJSONValue::CreateBool(true));
  EXPECT_EQ(TJSONItem::AsInteger(TJSONItem::FindPath(root.Get(), u"a.b.c.d"), -1), 1);

  // A path without a point adds to the item itself.
  TJSONItem::SetItem(root.Get(), u"top", TJSONItem::CreateNull());
  EXPECT_EQ(TJSONList::IndexOfName(root->Children(), u"top"), 1);
}

TEST(JSONTest, SetItemReleasesWhatItCannotPlace) {
  const int64_t before = LiveObjectCount();
  {
    TRef<TJSONObject> root = TJSONObject::Create();
    TRef<TJSONValue> value = TJSONValue::CreateInt(1);
    TJSONItem::SetItem(value.Get(), u"a", TJSONValue::CreateInt(2));  // not a container
    TJSONItem::SetItem(root.Get(), u"a.", TJSONValue::CreateInt(3));  // empty last name
    TJSONItem::SetItem(nullptr, u"a", TJSONValue::CreateInt(4));
    EXPECT_EQ(TJSONItem::ForceObjectPath(value.Get(), u"a"), nullptr);
    // The containers before the empty last name were still made.
    EXPECT_EQ(TJSONList::GetCount(root->Children()), 1);
    EXPECT_EQ(TJSONList::GetCount(TJSONItem::GetChildren(TJSONItem::FindPath(root.Get(), u"a"))), 0);
  }
  EXPECT_EQ(LiveObjectCount(), before);
}

// --- List operations ---

TEST(JSONTest, AddByNameReplacesInPlaceAndReleasesTheOldItem) {
  TRef<TJSONObject> root = TJSONObject::Create();
  TJSONList* list = root->Children();
  EXPECT_EQ(TJSONList::AddItem(list, TJSONValue::CreateInt(0)), 0);  // unnamed
  EXPECT_EQ(TJSONList::Add(list, u"a", TJSONValue::CreateInt(1)), 1);
  EXPECT_EQ(TJSONList::Add(list, u"b", TJSONValue::CreateInt(2)), 2);
  TRef<TJSONItem> oldA(TJSONList::FindByName(list, u"a"));
  EXPECT_EQ(oldA->RefCount(), 2);

  EXPECT_EQ(TJSONList::Add(list, u"a", TJSONValue::CreateInt(3)), 1);
  EXPECT_EQ(oldA->RefCount(), 1);  // the list let go of it
  EXPECT_EQ(oldA->Parent, nullptr);
  EXPECT_EQ(TJSONList::GetCount(list), 3);
  EXPECT_EQ(TJSONItem::AsInteger(TJSONList::FindByName(list, u"a"), -1), 3);
  EXPECT_EQ(TJSONList::GetName(list, 0), u"");
  EXPECT_EQ(TJSONList::Add(list, u"", TJSONValue::CreateInt(4)), 3);  // an empty name appends
  EXPECT_EQ(TJSONList::Add(list, u"A", TJSONValue::CreateInt(5)), 4);  // names compare with their case
  EXPECT_EQ(TJSONItem::AsInteger(TJSONList::FindByName(list, u"a"), -1), 3);
  EXPECT_EQ(TJSONList::IndexOfName(list, u"A"), 4);
  EXPECT_EQ(TJSONList::IndexOfName(list, u"B"), -1);
  ExpectConsistent(list);
}

TEST(JSONTest, AddMovesAnItemOutOfItsList) {
  TRef<TJSONItem> root = Parse("{a:{x:1},b:{}}");
  TJSONList* top = TJSONItem::GetChildren(root.Get());
  TJSONItem* x = TJSONItem::FindPath(root.Get(), u"a.x");
  TJSONList* b = TJSONItem::GetChildren(TJSONItem::FindPath(root.Get(), u"b"));
  EXPECT_EQ(TJSONList::Add(b, u"y", TRef<TJSONItem>(x)), 0);
  EXPECT_EQ(x->RefCount(), 1);
  EXPECT_EQ(TJSONItem::FindPath(root.Get(), u"a.x"), nullptr);
  EXPECT_EQ(TJSONItem::FindPath(root.Get(), u"b.y"), x);
  // The emptied container lost its only name: it is an empty container now.
  EXPECT_EQ(TJSONItem::GetKind(TJSONItem::FindPath(root.Get(), u"a")), jkArray);
  EXPECT_EQ(TJSONItem::GetKind(TJSONItem::FindPath(root.Get(), u"b")), jkObject);
  ExpectConsistent(top);
}

TEST(JSONTest, InsertAndExtractKeepNamesAligned) {
  TRef<TJSONItem> root = Parse("{a:1,b:2,c:3}");
  TJSONList* list = TJSONItem::GetChildren(root.Get());

  EXPECT_TRUE(TJSONList::InsertItem(list, 1, TJSONValue::CreateInt(9)));
  ASSERT_EQ(TJSONList::GetCount(list), 4);
  EXPECT_EQ(TJSONList::GetName(list, 1), u"");
  EXPECT_EQ(TJSONItem::AsInteger(TJSONList::GetItem(list, 1), -1), 9);
  EXPECT_EQ(TJSONList::IndexOfName(list, u"b"), 2);
  EXPECT_EQ(TJSONItem::GetName(TJSONList::FindByName(list, u"c")), u"c");
  ExpectConsistent(list);

  EXPECT_TRUE(TJSONList::InsertItem(list, 4, TJSONValue::CreateInt(10)));  // at the end
  EXPECT_FALSE(TJSONList::InsertItem(list, 6, TJSONValue::CreateInt(11)));
  EXPECT_FALSE(TJSONList::InsertItem(list, -1, TJSONValue::CreateInt(11)));
  EXPECT_EQ(TJSONList::GetCount(list), 5);

  TRef<TJSONItem> b = TJSONList::ExtractAt(list, 2);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->RefCount(), 1);
  EXPECT_EQ(b->Parent, nullptr);
  EXPECT_EQ(TJSONItem::GetName(b.Get()), u"");
  EXPECT_EQ(TJSONList::IndexOfName(list, u"b"), -1);
  EXPECT_EQ(TJSONList::IndexOfName(list, u"c"), 2);
  EXPECT_FALSE(TJSONList::ExtractAt(list, 4));
  ExpectConsistent(list);

  // With every name gone the container is no longer an object.
  TJSONList::ExtractAt(list, 2);
  TJSONList::ExtractAt(list, 0);
  EXPECT_EQ(TJSONItem::GetKind(root.Get()), jkArray);
  EXPECT_FALSE(TJSONItem::IsObject(root.Get()));
  ExpectConsistent(list);
}

TEST(JSONTest, GetOrAddObjectReplacesAValueByAContainer) {
  TRef<TJSONItem> root = Parse("{a:1,b:{c:2}}");
  TJSONList* list = TJSONItem::GetChildren(root.Get());
  TJSONItem* b = TJSONList::FindByName(list, u"b");
  EXPECT_EQ(TJSONList::GetOrAddObject(list, u"b"), b);
  TJSONObject* a = TJSONList::GetOrAddObject(list, u"a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(TJSONList::FindByName(list, u"a"), a);
  EXPECT_EQ(TJSONList::GetCount(a->Children()), 0);
  EXPECT_EQ(TJSONList::GetCount(list), 2);
  TJSONObject* n = TJSONList::GetOrAddObject(list, u"new");
  EXPECT_EQ(TJSONList::IndexOfName(list, u"new"), 2);
  EXPECT_EQ(n->Parent, list);
  ExpectConsistent(list);
}

TEST(JSONTest, ClearAndReleaseFreeTheWholeTree) {
  const int64_t before = LiveObjectCount();
  {
    TRef<TJSONItem> root = Parse(kDescriptor);
    ASSERT_TRUE(root);
    TRef<TJSONItem> kept(TJSONItem::FindPath(root.Get(), u"in.gl"));
    TJSONList::Clear(TJSONItem::GetChildren(root.Get()));
    EXPECT_EQ(TJSONList::GetCount(TJSONItem::GetChildren(root.Get())), 0);
    EXPECT_EQ(TJSONItem::FindPath(root.Get(), u"in"), nullptr);
    EXPECT_EQ(kept->Parent, nullptr);
    EXPECT_EQ(kept->RefCount(), 1);
    EXPECT_EQ(TJSONItem::AsInteger(TJSONItem::FindPath(kept.Get(), u"g1.time"), -1), 100);
  }
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(JSONTest, DisposingAnItemTakesItOutOfItsList) {
  TRef<TJSONItem> root = Parse("{a:1,b:2}");
  TJSONList* list = TJSONItem::GetChildren(root.Get());
  TJSONList::FindByName(list, u"a")->Release();  // drops the list's own reference
  ASSERT_EQ(TJSONList::GetCount(list), 1);
  EXPECT_EQ(TJSONList::GetName(list, 0), u"b");
  ExpectConsistent(list);
}

// --- Nil-safety and misuse ---

TEST(JSONTest, NilItemsAndListsYieldDefaults) {
  EXPECT_EQ(TJSONItem::GetChildren(nullptr), nullptr);
  EXPECT_EQ(TJSONItem::GetKind(nullptr), jkNull);
  EXPECT_EQ(TJSONItem::GetName(nullptr), u"");
  EXPECT_TRUE(TJSONItem::GetBytes(nullptr).IsEmpty());
  EXPECT_EQ(TJSONItem::AsString(nullptr), u"");
  EXPECT_EQ(TJSONItem::AsInteger(nullptr, 42), 42);
  EXPECT_EQ(TJSONItem::AsFloat(nullptr, 2.5), 2.5);
  EXPECT_FALSE(TJSONItem::IsObject(nullptr));
  EXPECT_EQ(TJSONItem::FindPath(nullptr, u"a"), nullptr);
  EXPECT_EQ(TJSONItem::ForceObjectPath(nullptr, u"a"), nullptr);
  EXPECT_EQ(TJSONList::GetCount(nullptr), 0);
  EXPECT_EQ(TJSONList::GetItem(nullptr, 0), nullptr);
  EXPECT_EQ(TJSONList::GetName(nullptr, 0), u"");
  EXPECT_EQ(TJSONList::IndexOfName(nullptr, u"a"), -1);
  EXPECT_EQ(TJSONList::FindByName(nullptr, u"a"), nullptr);
  EXPECT_EQ(TJSONList::Add(nullptr, u"a", TJSONValue::CreateInt(1)), -1);
  EXPECT_EQ(TJSONList::AddItem(nullptr, TJSONValue::CreateInt(1)), -1);
  EXPECT_FALSE(TJSONList::InsertItem(nullptr, 0, TJSONValue::CreateInt(1)));
  EXPECT_FALSE(TJSONList::ExtractAt(nullptr, 0));
  EXPECT_EQ(TJSONList::GetOrAddObject(nullptr, u"a"), nullptr);
  TJSONList::Clear(nullptr);

  TRef<TJSONItem> root = Parse("[1]");
  TJSONList* list = TJSONItem::GetChildren(root.Get());
  EXPECT_EQ(TJSONList::GetItem(list, 1), nullptr);
  EXPECT_EQ(TJSONList::GetItem(list, -1), nullptr);
  EXPECT_EQ(TJSONList::GetName(list, 5), u"");
}

void ExpectAssertion(const std::function<void()>& fn, std::u16string_view message) {
  try {
    fn();
    ADD_FAILURE() << "no assertion failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), String(message));
    EXPECT_EQ(e.Module(), "ovJSON");
  }
}

TEST(JSONTest, MisuseIsAnAssertionFailure) {
  TRef<TJSONObject> root = TJSONObject::Create();
  TJSONList* list = root->Children();
  ExpectAssertion([&] { TJSONList::Add(list, u"a", nullptr); }, u"TJSONList.Add{ID}: Item not Assigned");
  ExpectAssertion([&] { TJSONList::AddItem(list, nullptr); }, u"TJSONList.AddItem: Item not Assigned");
  ExpectAssertion([&] { TJSONList::InsertItem(list, 0, nullptr); },
                  u"TJSONList.InsertItem: Item not Assigned");

  auto builder = MakeRef<TJSONBuilder>();
  EXPECT_THROW(builder->EndContainer(), EAssertionFailed);
  EXPECT_THROW(builder->AddValue(TByteString(), TByteString("1"), 9), EAssertionFailed);
  builder->BeginContainer(TByteString(), false);
  builder->EndContainer();
  EXPECT_THROW(builder->BeginContainer(TByteString(), false), EAssertionFailed);  // a second top level
  EXPECT_EQ(builder->Depth, 0);
}

TEST(JSONTest, BuilderFollowsTheCallbacks) {
  auto builder = MakeRef<TJSONBuilder>();
  builder->BeginContainer(TByteString(), true);
  builder->AddValue(TByteString("n"), TByteString("12"), jkInteger);
  builder->BeginContainer(TByteString("o"), true);
  EXPECT_EQ(builder->Depth, 2);
  builder->AddValue(TByteString("f"), TByteString("0.125"), jkFloat);
  builder->EndContainer();
  builder->AddValue(TByteString("s"), TByteString("t"), jkString);
  builder->EndContainer();
  EXPECT_EQ(builder->Depth, 0);
  EXPECT_EQ(builder->Current, nullptr);
  TJSONItem* root = builder->Root.Get();
  EXPECT_EQ(TJSONItem::AsInteger(TJSONItem::FindPath(root, u"n"), -1), 12);
  EXPECT_EQ(TJSONItem::AsFloat(TJSONItem::FindPath(root, u"o.f"), -1), 0.125);
  EXPECT_EQ(TJSONItem::AsString(TJSONItem::FindPath(root, u"s")), u"t");
}

// --- Malformed input ---

TEST(JSONTest, MalformedTextGivesNilAndLeaksNothing) {
  const int64_t before = LiveObjectCount();
  // Every proper prefix of an object text is malformed.
  for (size_t n = 0; n < kDescriptor.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(Parse(kDescriptor.substr(0, n)));
  }
  const std::string_view bad[] = {
      "", "   ", "{a:1,b:[1,2,{c:\"x}]}", "[\"\\", "[1,2,3", "{a:tru}", "\xFF\xFE", "[\"\xE2\x82", "{\"a\\u12",
  };
  for (std::string_view text : bad) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(Parse(text));
  }
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(JSONTest, TruncatedUTF8AndEscapesStayInsideTheText) {
  // Cut-off sequences and escapes at the very end of the bytes.
  const struct {
    std::string_view Text;
    std::string_view Bytes;
  } cases[] = {
      {"\"\xE2\x82\"", "\xE2\x82"},
      {"\"\\u00\"", "00"},
      {"\"\\u\"", ""},
      {"\"\\\\\"", "\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text));
    TRef<TJSONItem> root = Parse(c.Text);
    ASSERT_TRUE(root);
    EXPECT_EQ(BytesOf(root.Get()), c.Bytes);
  }
}

// An object whose members' names differ only in letter case (a text
// transformation may hold any names) parses and answers its lookups as fast
// as one of different names: names compare exactly, and case variants must
// not crowd one chain of a case-insensitive index. 65,536 members of each,
// a repeat of the first member's name at the end (which keeps the first
// position and takes the last value), every member looked up by its name,
// and a name that is absent. Processor time, with a bound generous enough
// for the sanitizer build (the case variants once took seconds).
TEST(JSONHashFlood, CaseVariantsOfOneNameCostWhatDifferentNamesCost) {
  constexpr int32_t kMembers = 65536;
  constexpr std::string_view kBase = "abcdefghijklmnop";  // one letter for each bit of the member's number
  std::vector<std::string> names[2];
  for (int32_t i = 0; i < kMembers; ++i) {
    std::string variant(kBase), different(kBase);
    for (size_t k = 0; k < kBase.size(); ++k) {
      if (((i >> k) & 1) == 0) continue;
      variant[k] = static_cast<char>(kBase[k] - 'a' + 'A');
      different[k] = static_cast<char>(kBase[k] + 10);
    }
    names[0].push_back(different);
    names[1].push_back(variant);
  }
  double seconds[2] = {0, 0};
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "different names" : "case variants");
    std::string text = "{";
    for (int32_t i = 0; i < kMembers; ++i) text += "\"" + names[kind][static_cast<size_t>(i)] + "\":" + std::to_string(i) + ",";
    text += "\"" + names[kind][0] + "\":-1}";
    const double start = testing_timing::ThreadCpuSeconds();
    TRef<TJSONItem> root = Parse(text);
    ASSERT_TRUE(root);
    const TJSONList* list = TJSONItem::GetChildren(root.Get());
    int32_t right = 0;
    for (int32_t i = 0; i < kMembers; ++i) {
      const TByteString name(names[kind][static_cast<size_t>(i)]);
      const TJSONItem* item = TJSONList::FindByName(list, name);
      right += TJSONList::IndexOfName(list, name) == i && item == TJSONList::GetItem(list, i) &&
                       TJSONItem::AsInteger(item, -2) == (i == 0 ? -1 : i)
                   ? 1
                   : 0;
    }
    EXPECT_EQ(TJSONList::IndexOfName(list, TByteString("ABCDEFGHIJKLMNOPQ")), -1);
    seconds[kind] = testing_timing::ThreadCpuSeconds() - start;
    EXPECT_EQ(TJSONList::GetCount(list), kMembers);
    EXPECT_EQ(right, kMembers);
  }
  EXPECT_LT(seconds[1], 2 * seconds[0] + 0.5) << "different " << seconds[0] << " s, case variants " << seconds[1] << " s";
}

}  // namespace

}  // namespace in_ovJSONTest
