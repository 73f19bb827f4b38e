// TIDList (names with a lazily built hash index) and TObjMap (names to
// reference-counted objects).
#include <gtest/gtest.h>

#include "common/CollidingNames.h"
#include "common/Timing.h"

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "foundation/ovMaps.h"

namespace in_ovMapsTest {

namespace {

TByteString B(std::string_view s) { return TByteString(s); }

// Counts its disposals, so that tests see when a map lets go of it.
class TCounted : public TRefObject {
 public:
  // The counter is borrowed, so it must outlive each object that points to it. The tests declare
  // it ahead of the map and the references for that reason.
  explicit TCounted(int* disposed) : disposed_(disposed) {}
  void Dispose() override {
    // Counts before handing on to the base class, so that no member is touched after that call.
    ++*disposed_;
    TRefObject::Dispose();
  }

 private:
  int* disposed_;
};

}  // namespace

TEST(IDList, FindsNamesExactlyOrIgnoringCase) {
  TIDList list;
  EXPECT_EQ(list.IndexOf(B("a"), false, false), -1);
  EXPECT_EQ(list.Add(B("Alpha")), 0);
  EXPECT_EQ(list.Add(B("beta")), 1);
  // The literal is split before the e because a hex escape takes in every hex digit that follows:
  // \x9Fe would be read as one escape.
  EXPECT_EQ(list.Add(B("Gr\xC3\xB6\xC3\x9F" "e")), 2);
  EXPECT_EQ(list.IndexOf(B("Alpha"), false, false), 0);
  EXPECT_EQ(list.IndexOf(B("alpha"), false, false), -1);
  EXPECT_EQ(list.IndexOf(B("ALPHA"), true, false), 0);
  // C3 96 is the capital of C3 B6 in UTF-8, so this match needs case folding of whole characters,
  // not only of the letters A to Z. C3 9F stands the same in both spellings.
  EXPECT_EQ(list.IndexOf(B("GR\xC3\x96\xC3\x9F" "E"), true, false), 2);
  EXPECT_EQ(list.IndexOf(B("gamma"), true, false), -1);
  EXPECT_EQ(list.Count(), 3);
  // The third argument asks for a missing name to be appended. The result is then the new index,
  // which equals the count before the call.
  EXPECT_EQ(list.IndexOf(B("gamma"), true, true), 3);  // added
  EXPECT_EQ(list.IndexOf(B("GAMMA"), true, false), 3);
  EXPECT_EQ(list.Count(), 4);
}

TEST(IDList, EmptyStringsAreNeverFound) {
  TIDList list;
  // Even with adding allowed, a lookup of the empty string gives -1 and leaves the list as it was.
  EXPECT_EQ(list.IndexOf(TByteString(), true, true), -1);
  EXPECT_EQ(list.Count(), 0);
  // Add, unlike IndexOf, does store an empty string. It takes index 0 and counts, which is why x
  // is found at 1, yet looking it up still gives -1.
  list.Add(TByteString());
  list.Add(B("x"));
  EXPECT_EQ(list.IndexOf(TByteString(), false, false), -1);
  EXPECT_EQ(list.IndexOf(TByteString(), true, true), -1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOf(B("x"), false, false), 1);
}

TEST(IDList, GrowthAndEditing) {
  TIDList list;
  EXPECT_EQ(list.Capacity(), 0);
  list.Add(B("s0"));
  EXPECT_EQ(list.Capacity(), 8);
  // Adds s1 to s8, which makes nine strings with s0. The ninth does not fit into a capacity of 8,
  // so the list grows to 16.
  for (int i = 1; i < 9; ++i) list.Add(ByteStringFromText(u"s" + FromASCII(std::to_string(i))));
  EXPECT_EQ(list.Capacity(), 16);
  // Gets the index built before the edits below, so that those have recorded positions to correct.
  EXPECT_EQ(list.IndexOf(B("s8"), false, false), 8);

  // Insert takes positions from 0 to Count() inclusive. With nine strings, -1 and 10 are refused
  // while 9 would append.
  EXPECT_FALSE(list.Insert(-1, B("no")));
  EXPECT_FALSE(list.Insert(10, B("no")));
  EXPECT_TRUE(list.Insert(0, B("first")));  // below the indexed strings
  EXPECT_EQ(list.IndexOf(B("s8"), false, false), 9);
  EXPECT_EQ(list.IndexOf(B("first"), false, false), 0);
  EXPECT_TRUE(list.Insert(list.Count(), B("last")));
  EXPECT_EQ(list.IndexOf(B("last"), false, false), 10);
  // Everything moves down by one: s0 goes from 1 back to 0 and last from 10 to 9.
  EXPECT_TRUE(list.Delete(0));
  // Count() itself is a valid position for Insert but not for Delete, since no string stands
  // there.
  EXPECT_FALSE(list.Delete(list.Count()));
  EXPECT_EQ(list.IndexOf(B("first"), false, false), -1);
  EXPECT_EQ(list.IndexOf(B("s0"), false, false), 0);
  EXPECT_EQ(list.IndexOf(B("last"), false, false), 9);
  EXPECT_EQ(std::string(list.Item(9).View()), "last");

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
  EXPECT_EQ(list.IndexOf(B("s1"), false, false), -1);
}

// Random adds, inserts, deletes and lookups against a plain vector: the
// lazily maintained index always agrees with a linear search.
TEST(IDList, IndexAgreesWithALinearSearch) {
  // The fixed seed repeats the same steps on each run, so a failure can be reproduced.
  std::mt19937 rng(1234);
  TIDList list;
  std::vector<std::string> model;
  // Forty numbers with two endings give 80 spellings, or 40 names when case is ignored. Over 3000
  // steps that makes duplicates and near duplicates, such as n5x and n5X, common.
  auto name = [&] { return "n" + std::to_string(rng() % 40) + ((rng() % 3) == 0 ? "X" : "x"); };
  // Gives the first match in the model, or -1. Because equal names share one first position, the
  // result also serves to tell whether two names are equal.
  auto linear = [&](const std::string& s, bool ignoreCase) {
    for (size_t i = 0; i < model.size(); ++i) {
      std::string a = model[i], b = s;
      if (ignoreCase)
        for (std::string* t : {&a, &b})
          for (char& c : *t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (a == b) return static_cast<int32_t>(i);
    }
    return int32_t{-1};
  };
  for (int step = 0; step < 3000; ++step) {
    const std::string s = name();
    const bool ignoreCase = rng() % 2 == 0;
    switch (rng() % 5) {
      case 0:
        list.Add(B(s));
        model.push_back(s);
        break;
      case 1: {
        // The extra one makes the end a possible position and keeps the divisor above zero while
        // the model is empty.
        const int32_t at = static_cast<int32_t>(rng() % (model.size() + 1));
        ASSERT_TRUE(list.Insert(at, B(s)));
        model.insert(model.begin() + at, s);
        break;
      }
      case 2:
        if (!model.empty()) {
          const int32_t at = static_cast<int32_t>(rng() % model.size());
          ASSERT_TRUE(list.Delete(at));
          model.erase(model.begin() + at);
        }
        break;
      case 3: {
        // Must be worked out before the model changes, as a missing name is appended to both sides
        // below.
        const int32_t expected = linear(s, ignoreCase);
        const int32_t found = list.IndexOf(B(s), ignoreCase, true);
        if (expected < 0) {
          model.push_back(s);
          ASSERT_EQ(found, static_cast<int32_t>(model.size()) - 1);
        } else {
          // With duplicates any equal one may be found.
          ASSERT_GE(found, 0) << s;
          // Compares names, not positions. With n5x at 2 and 7 the list may answer 7; the text
          // there is n5x, whose first position is 2, the same as expected.
          ASSERT_EQ(linear(std::string(list.Item(found).View()), ignoreCase), expected) << s;
        }
        break;
      }
      default: {
        // A lookup that may not add has to leave the list alone; the count check after the switch
        // would notice an extra entry.
        const int32_t found = list.IndexOf(B(s), ignoreCase, false);
        if (linear(s, ignoreCase) < 0)
          ASSERT_EQ(found, -1) << s;
        else
          ASSERT_EQ(linear(std::string(list.Item(found).View()), ignoreCase), linear(s, ignoreCase));
      }
    }
    ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size()));
  }
}

TEST(ObjMap, PutReturnsThePreviousObjectWithoutFreeingIt) {
  int disposed = 0;
  TObjMap map;
  EXPECT_EQ(map.Count(), 0);
  EXPECT_EQ(map.FindText(u"a", true), nullptr);
  TRef<TRefObject> first = MakeRef<TCounted>(&disposed);
  TRef<TRefObject> second = MakeRef<TCounted>(&disposed);
  // Passes a copy of the reference, so the test keeps its own. With no earlier object under the
  // key, the result is null.
  EXPECT_EQ(map.Put(B("Key"), first, false), nullptr);
  EXPECT_EQ(first->RefCount(), 2);  // the map holds one
  // Ignoring case, KEY meets the pair stored as Key, so the object is exchanged and no pair is
  // added.
  TRef<TRefObject> previous = map.Put(B("KEY"), second, true);
  EXPECT_EQ(previous.Get(), first.Get());
  EXPECT_EQ(disposed, 0);
  EXPECT_EQ(first->RefCount(), 2);  // the map's reference went to the caller
  EXPECT_EQ(map.Count(), 1);
  EXPECT_EQ(map.FindText(u"key", true), second.Get());
  // The pair keeps its first spelling: after Put with KEY, an exact lookup still answers to Key.
  EXPECT_EQ(map.FindText(u"key", false), nullptr);
  EXPECT_EQ(map.FindText(u"Key", false), second.Get());
  EXPECT_EQ(map.Find(B("kEy"), true), second.Get());
  // An exact Put of another spelling adds a pair.
  EXPECT_EQ(map.Put(B("key"), MakeRef<TCounted>(&disposed), false), nullptr);
  EXPECT_EQ(map.Count(), 2);

  // The replaced object now has two references, previous and first, and goes with the second of
  // them.
  previous.Reset();
  first.Reset();
  EXPECT_EQ(disposed, 1);
  // The map still holds this object, so it lives on until Clear, which also lets go of the one
  // stored under key: 1 + 2 = 3.
  second.Reset();
  map.Clear();  // releases what the map holds
  EXPECT_EQ(disposed, 3);
  EXPECT_EQ(map.Count(), 0);
  EXPECT_EQ(map.ArrayLength(), 0);
}

TEST(ObjMap, GrowsFrom33To65AndKeepsEveryPair) {
  int disposed = 0;
  {
    TObjMap map;
    std::vector<TRefObject*> objects;
    auto key = [](int i) { return ByteStringFromText(u"K\u00E9y" + FromASCII(std::to_string(i))); };
    for (int i = 0; i < 32; ++i) {
      // The plain pointers serve only for comparison. Adopt hands the creation reference to the
      // map, which is then the sole owner.
      objects.push_back(new TCounted(&disposed));
      map.AddNew(key(i), TRef<TRefObject>::Adopt(objects.back()));
    }
    EXPECT_EQ(map.ArrayLength(), 33);
    objects.push_back(new TCounted(&disposed));
    map.AddNew(key(32), TRef<TRefObject>::Adopt(objects.back()));  // the 33rd pair
    EXPECT_EQ(map.ArrayLength(), 65);
    for (int i = 33; i < 70; ++i) {
      objects.push_back(new TCounted(&disposed));
      map.AddNew(key(i), TRef<TRefObject>::Adopt(objects.back()));
    }
    // Seventy pairs do not fit into 65 places, so the array has grown a second time.
    EXPECT_EQ(map.ArrayLength(), 129);
    EXPECT_EQ(map.Count(), 70);
    // After both growths each pair must be found by either kind of lookup and still stand at the
    // position in which it was entered.
    for (int i = 0; i < 70; ++i) {
      const String text = u"k\u00C9Y" + FromASCII(std::to_string(i));
      EXPECT_EQ(map.FindText(text, true), objects[static_cast<size_t>(i)]) << i;
      EXPECT_EQ(map.Find(key(i), false), objects[static_cast<size_t>(i)]) << i;
      EXPECT_EQ(map.ObjectAt(i), objects[static_cast<size_t>(i)]);
      EXPECT_EQ(map.KeyAt(i), key(i));
    }
    EXPECT_EQ(disposed, 0);
  }
  EXPECT_EQ(disposed, 70);  // the map let go of every object when it went
}

// Names that share one value of the unkeyed case-folding hash (anyone can
// make them) cost what ordinary names of the same length cost: 65,535 of
// them entered into a name list and a map and every one found again, in
// other letter case too. Processor time, with a bound generous enough for
// the sanitizer build (they once took minutes).
TEST(MapsHashFlood, NamesThatShareOneHashCostWhatOrdinaryNamesCost) {
  constexpr size_t kNames = 65535;
  // Index 0 holds the ordinary names and index 1 the colliding ones, here and in seconds below.
  std::vector<TByteString> names[2], upper[2];
  const std::vector<std::string> texts[2] = {testing_collisions::OrdinaryDocumentNames(kNames),
                                             testing_collisions::CollidingDocumentNames(kNames)};
  for (int kind = 0; kind < 2; ++kind) {
    for (const std::string& t : texts[kind]) {
      names[kind].push_back(B(t));
      std::string u = t;
      for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      upper[kind].push_back(B(u));
    }
  }
  // Confirms the premise: unless the names really share one hash, the times below would prove
  // nothing.
  for (const TByteString& n : names[1]) ASSERT_EQ(ByteStringHash(n), ByteStringHash(names[1][0]));
  struct Container {
    const char* what;
    // Enters every name, finds every one; returns the names found.
    size_t (*run)(const std::vector<TByteString>& names, const std::vector<TByteString>& upper);
  };
  const Container containers[] = {
      {"name list",
       [](const std::vector<TByteString>& names, const std::vector<TByteString>& upper) {
         TIDList list;
         // Enters by lookup, not by Add, so that each new name also pays for a search among those
         // already there.
         for (const TByteString& n : names) list.IndexOf(n, false, true);
         size_t found = 0;
         for (size_t i = 0; i < names.size(); ++i) {
           // Counts a name once for the exact and once for the upper case lookup, and only at its
           // own position. Halving rounds down, so a single miss shows: 131,069 / 2 gives 65,534.
           found += list.IndexOf(names[i], false, false) == static_cast<int32_t>(i) ? 1 : 0;
           found += list.IndexOf(upper[i], true, false) == static_cast<int32_t>(i) ? 1 : 0;
         }
         return found / 2;
       }},
      {"map",
       [](const std::vector<TByteString>& names, const std::vector<TByteString>& upper) {
         TObjMap map;
         std::vector<TRefObject*> objects;
         for (const TByteString& n : names) {
           auto obj = MakeRef<TRefObject>();
           // The pointer has to be taken before the move, which leaves obj empty.
           objects.push_back(obj.Get());
           map.Put(n, std::move(obj), false);
         }
         size_t found = 0;
         for (size_t i = 0; i < names.size(); ++i) {
           found += map.Find(names[i], false) == objects[i] ? 1 : 0;
           found += map.FindText(FromUTF8(upper[i].View()), true) == objects[i] ? 1 : 0;
         }
         return found / 2;
       }},
  };
  for (const Container& c : containers) {
    SCOPED_TRACE(c.what);
    double seconds[2];
    for (int kind = 0; kind < 2; ++kind) {
      const double start = testing_timing::ThreadCpuSeconds();
      EXPECT_EQ(c.run(names[kind], upper[kind]), kNames);
      seconds[kind] = testing_timing::ThreadCpuSeconds() - start;
    }
    // The factor compares the two kinds on the same machine, and the added second absorbs noise in
    // short times. With 0.2 s for ordinary names, colliding ones may take up to 1.6 s.
    EXPECT_LT(seconds[1], 3 * seconds[0] + 1.0) << "plain " << seconds[0] << " s, colliding " << seconds[1] << " s";
  }
}

}  // namespace in_ovMapsTest
