// The pointer list: quiet reads out of range, exact capacity steps, the
// limit, and the owning clean-ups.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovException.h"
#include "foundation/ovLists.h"

namespace in_ovListsTest {

namespace {

// Turns a small number into a fake item. Nothing stands at such an address, so these items may
// only go into lists whose items are not released: FreeAll would treat P(1) as an object.
void* P(intptr_t v) { return reinterpret_cast<void*>(v); }

// Reads through Get, so a nil slot inside the count shows up as 0 and slots past the count are
// left out.
std::vector<intptr_t> Contents(const TList& list) {
  std::vector<intptr_t> out;
  for (int32_t i = 0; i < list.GetCount(); ++i) out.push_back(reinterpret_cast<intptr_t>(list.Get(i)));
  return out;
}

// Every slot from the count to the capacity must be nil.
bool TailIsNil(const TList& list) {
  // The raw array is read here because Get answers nil for any index past the count and would hide
  // a stale pointer left in the tail.
  for (int32_t i = list.GetCount(); i < list.GetCapacity(); ++i) {
    if (list.Data()[i] != nullptr) return false;
  }
  return true;
}

// The tally lives outside the object so that it can still be read once the object is gone. It goes
// up before the base Dispose, after which the members are not touched.
struct Counted : TRefObject {
  explicit Counted(int* disposed) : disposed_(disposed) {}
  void Dispose() override {
    ++*disposed_;
    TRefObject::Dispose();
  }
  int* disposed_;
};

struct Base : TRefObject {};
struct Derived : Base {};
struct Other : TRefObject {};

// Passes when fn raises EAssertionFailed from module ovLists with an empty message. An exception
// of another type is not caught here and fails the calling test.
template <typename Fn>
void ExpectListAssertion(Fn&& fn) {
  try {
    fn();
    ADD_FAILURE() << "no assertion failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Module(), "ovLists");
    EXPECT_TRUE(e.Message().empty());
  }
}

}  // namespace

TEST(List, ReadsOutOfRangeYieldNil) {
  auto list = MakeRef<TList>();
  EXPECT_EQ(list->Get(-1), nullptr);
  EXPECT_EQ(list->Get(0), nullptr);
  EXPECT_EQ(list->First(), nullptr);
  EXPECT_EQ(list->Last(), nullptr);
  EXPECT_EQ(list->Extract(0), nullptr);
  // Deleting from an empty list is as quiet as reading from it: no exception, no change.
  list->Delete(0);
  list->Delete(-1);
  list->Add(P(1));
  list->Add(P(2));
  EXPECT_EQ(list->First(), P(1));
  EXPECT_EQ(list->Last(), P(2));
  EXPECT_EQ(list->Get(2), nullptr);
  EXPECT_EQ(list->Get(INT32_MIN), nullptr);
}

TEST(List, CapacityStepsFromEmpty) {
  // The table pins the steps: by 4 up to 12, by 16 up to 76, then doubling. The 13th add finds 12
  // slots full and goes to 28; the 77th finds 76 full and goes to 152.
  struct Case {
    int adds;
    int32_t capacity;
  } cases[] = {{0, 0},   {1, 4},   {4, 4},    {5, 8},    {8, 8},    {9, 12},   {12, 12},
               {13, 28}, {28, 28}, {29, 44},  {45, 60},  {61, 76},  {76, 76},  {77, 152},
               {152, 152}, {153, 304}, {305, 608}};
  for (const Case& c : cases) {
    auto list = MakeRef<TList>();
    for (int i = 0; i < c.adds; ++i) EXPECT_EQ(list->Add(P(i + 1)), i);
    EXPECT_EQ(list->GetCapacity(), c.capacity) << c.adds << " adds";
    EXPECT_EQ(list->GetCount(), c.adds);
  }
}

TEST(List, GrowStepsOnceToTheFinalCapacity) {
  auto list = MakeRef<TList>();
  // Grow raises the count itself, by thirteen, and lands on the capacity that thirteen single adds
  // reach.
  EXPECT_TRUE(list->Grow(13));
  EXPECT_EQ(list->GetCapacity(), 28);
  EXPECT_EQ(list->GetCount(), 13);
  EXPECT_FALSE(list->Grow(0));
  EXPECT_FALSE(list->Grow(-1));
  // The limit is checked before anything is allocated.
  EXPECT_FALSE(list->Grow(TList::MaxCount));
  // Added to the 13 items held, this argument no longer fits in 32 bits; the answer must still be
  // false, with count and capacity as they were.
  EXPECT_FALSE(list->Grow(INT32_MAX));
  EXPECT_EQ(list->GetCount(), 13);
  EXPECT_EQ(list->GetCapacity(), 28);
}

TEST(List, SetCountSetsAnExactCapacityAndClearsGivenUpSlots) {
  auto list = MakeRef<TList>();
  list->SetCount(5);
  EXPECT_EQ(list->GetCapacity(), 5);
  EXPECT_EQ(Contents(*list), (std::vector<intptr_t>{0, 0, 0, 0, 0}));
  for (int i = 0; i < 5; ++i) list->Put(i, P(i + 1));
  // Shrinking keeps the array of 5 but sets slots 2 to 4 to nil. Without that, growing back to 4
  // would bring the old items 3 and 4 to light again.
  list->SetCount(2);
  EXPECT_EQ(list->GetCapacity(), 5);
  EXPECT_TRUE(TailIsNil(*list));
  list->SetCount(4);
  EXPECT_EQ(Contents(*list), (std::vector<intptr_t>{1, 2, 0, 0}));
  // Ignored: the same count, a negative one, one beyond the limit.
  list->SetCount(4);
  list->SetCount(-1);
  list->SetCount(TList::MaxCount + 1);
  EXPECT_EQ(list->GetCount(), 4);
  // The next growth steps on from the exact capacity.
  list->SetCount(0);
  // SetCount(0) left the capacity at 5, so the sixth add finds the array full and steps by 4 to 9,
  // not to a multiple of 4.
  for (int i = 0; i < 6; ++i) list->Add(P(1));
  EXPECT_EQ(list->GetCapacity(), 9);
}

TEST(List, InsertDeleteExtractRemove) {
  auto list = MakeRef<TList>();
  for (intptr_t v : {10, 20, 30}) list->Add(P(v));
  EXPECT_TRUE(list->Insert(0, P(5)));
  // The list holds 5, 10, 20, 30 here, so index 4 equals the count: inserting there is allowed and
  // appends.
  EXPECT_TRUE(list->Insert(4, P(40)));
  EXPECT_TRUE(list->Insert(2, P(15)));
  // With six items the highest valid insert position is 6; 7 would leave a gap and is refused
  // without a change.
  EXPECT_FALSE(list->Insert(7, P(99)));
  EXPECT_FALSE(list->Insert(-1, P(99)));
  EXPECT_EQ(Contents(*list), (std::vector<intptr_t>{5, 10, 15, 20, 30, 40}));

  EXPECT_EQ(list->IndexOf(P(20)), 3);
  EXPECT_EQ(list->IndexOf(P(21)), -1);
  EXPECT_EQ(list->Remove(P(21)), -1);
  EXPECT_EQ(list->GetCount(), 6);
  // Remove answers the index the item had, or -1 when it is not in the list.
  EXPECT_EQ(list->Remove(P(15)), 2);
  EXPECT_EQ(list->Extract(0), P(5));
  EXPECT_EQ(Contents(*list), (std::vector<intptr_t>{10, 20, 30, 40}));

  list->Delete(3);  // the last index: its slot is cleared
  EXPECT_EQ(Contents(*list), (std::vector<intptr_t>{10, 20, 30}));
  EXPECT_TRUE(TailIsNil(*list));
  list->Exchange(0, 2);
  EXPECT_EQ(Contents(*list), (std::vector<intptr_t>{30, 20, 10}));

  // IndexOf finds the first of equal pointers.
  list->Add(P(20));
  EXPECT_EQ(list->IndexOf(P(20)), 1);
  EXPECT_EQ(list->Remove(P(20)), 1);
  EXPECT_EQ(Contents(*list), (std::vector<intptr_t>{30, 10, 20}));
}

// Writing is strict where reading is quiet: a bad index raises instead of being ignored, and the
// single item survives the five failed calls.
TEST(List, PutOutOfRangeAndNegativePutGrowAreAssertionFailures) {
  auto list = MakeRef<TList>();
  list->Add(P(1));
  ExpectListAssertion([&] { list->Put(1, P(2)); });
  ExpectListAssertion([&] { list->Put(-1, P(2)); });
  ExpectListAssertion([&] { list->PutGrow(-1, P(2)); });
  ExpectListAssertion([&] { list->Exchange(0, 1); });  // and slot 0 keeps its item
  // Beyond the limit the list cannot grow: nothing is stored.
  ExpectListAssertion([&] { list->PutGrow(TList::MaxCount, P(2)); });
  EXPECT_EQ(Contents(*list), (std::vector<intptr_t>{1}));

  // PutGrow past the end extends the count from 1 to 5 and fills the gap with nil; inside the
  // count, as with index 2 below, it only overwrites.
  list->PutGrow(4, P(5));
  EXPECT_EQ(Contents(*list), (std::vector<intptr_t>{1, 0, 0, 0, 5}));
  list->PutGrow(2, P(3));
  EXPECT_EQ(Contents(*list), (std::vector<intptr_t>{1, 0, 3, 0, 5}));
}

TEST(List, ClearDoesNotTouchItemsAndDropsTheArray) {
  int disposed = 0;
  auto* obj = new Counted(&disposed);
  auto list = MakeRef<TList>();
  // The list keeps untyped pointers that its clean-up reads back as TRefObject, so exactly that
  // base pointer has to go in.
  list->Add(static_cast<TRefObject*>(obj));
  list->Clear();
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(list->GetCapacity(), 0);
  EXPECT_EQ(disposed, 0);
  list->Add(static_cast<TRefObject*>(obj));
  list.Reset();  // disposing a list does not release its items either
  EXPECT_EQ(disposed, 0);
  // A new object starts with a count of one and the list added none, so this single Release brings
  // it to 0 and disposes it.
  EXPECT_EQ(obj->Release(), 0);
  EXPECT_EQ(disposed, 1);
}

TEST(List, FreeAllReleasesEachItemOnce) {
  int disposed = 0;
  auto* shared = new Counted(&disposed);
  shared->AddRef();  // count 2: survives the clean-up
  auto list = MakeRef<TList>();
  list->Add(static_cast<TRefObject*>(shared));
  list->Add(nullptr);
  list->Add(static_cast<TRefObject*>(new Counted(&disposed)));
  // The nil slot is skipped, the unshared item is disposed, and the shared one only drops from 2
  // to 1.
  list->FreeAll();
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(shared->RefCount(), 1);
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(list->GetCapacity(), 0);
  shared->Release();
  EXPECT_EQ(disposed, 2);
}

namespace {

// On its disposal it takes itself out of the list it lived in.
struct RemovesItself : TRefObject {
  // The list is held by a plain pointer without a reference, so it must outlive the item.
  RemovesItself(TList* list, int* disposed) : list_(list), disposed_(disposed) {}
  void Dispose() override {
    // Remove works on the list that FreeAll is walking at this moment. If later items moved down,
    // a walk by a fixed index would miss the next one.
    list_->Remove(static_cast<TRefObject*>(this));
    ++*disposed_;
    TRefObject::Dispose();
  }
  TList* list_;
  int* disposed_;
};

// The base clean-up runs before the throw, so the object is finished with when the failure reaches
// the list.
struct RaisesOnDispose : TRefObject {
  void Dispose() override {
    TRefObject::Dispose();
    throw std::runtime_error("clean-up failed");
  }
};

}  // namespace

TEST(List, FreeAllSurvivesACleanUpThatChangesTheListOrRaises) {
  int disposed = 0;
  auto list = MakeRef<TList>();
  for (int i = 0; i < 3; ++i) list->Add(static_cast<TRefObject*>(new RemovesItself(list.Get(), &disposed)));
  list->FreeAll();
  EXPECT_EQ(disposed, 3);  // none skipped by a shifting tail
  EXPECT_EQ(list->GetCount(), 0);

  auto* survivor = new Counted(&disposed);
  list->Add(static_cast<TRefObject*>(new RaisesOnDispose));
  list->Add(static_cast<TRefObject*>(survivor));
  // The item raises a runtime_error, but the caller sees EAssertionFailed: the list turns a failed
  // clean-up into its own assertion.
  EXPECT_THROW(list->FreeAll(), EAssertionFailed);
  // The raising item is gone from its slot; the rest can still be released.
  EXPECT_EQ(Contents(*list), (std::vector<intptr_t>{0, reinterpret_cast<intptr_t>(static_cast<TRefObject*>(survivor))}));
  // The second run passes over the nil slot and releases the survivor, which takes the tally from
  // 3 to 4.
  list->FreeAll();
  EXPECT_EQ(disposed, 4);
}

namespace {

// On its disposal it adds a new item to the list it lived in.
struct AddsOnDispose : TRefObject {
  // Dispose adds to the list before calling the base, because both members are still needed for
  // the call.
  AddsOnDispose(TList* list, void* added) : list_(list), added_(added) {}
  void Dispose() override {
    list_->Add(added_);
    TRefObject::Dispose();
  }
  TList* list_;
  void* added_;
};

}  // namespace

TEST(List, ClearItemsKeepsWhatTheCleanUpAdds) {
  auto list = MakeRef<TList>();
  int disposed = 0;
  list->Add(static_cast<TRefObject*>(new AddsOnDispose(list.Get(), P(77))));
  list->Add(static_cast<TRefObject*>(new Counted(&disposed)));
  // Only the two items held at the start are released. 77 arrives during the clean-up and must
  // stay untouched; being a fake pointer, it could not be released anyway.
  list->ClearItems();
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(Contents(*list), (std::vector<intptr_t>{77}));
}

TEST(List, FindItemMatchesDescendants) {
  auto list = MakeRef<TList>();
  auto other = MakeRef<Other>();
  auto derived = MakeRef<Derived>();
  list->Add(nullptr);
  list->Add(static_cast<TRefObject*>(other.Get()));
  list->Add(static_cast<TRefObject*>(derived.Get()));
  // Starts at a value that no search can yield, so the checks below prove that FindItem wrote it.
  int32_t index = -5;
  // Slot 0 is nil and slot 1 is no Base, so the first match is the Derived object at 2. After a
  // miss the index equals the count.
  EXPECT_TRUE(list->FindItem<Base>(index));
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(list->FindItem<Other>(index));
  EXPECT_EQ(index, 1);
  list->Delete(2);
  EXPECT_FALSE(list->FindItem<Base>(index));
  EXPECT_EQ(index, list->GetCount());
}

TEST(List, SortOrdersTheItems) {
  auto list = MakeRef<TList>();
  for (intptr_t v : {5, 3, 9, 1, 7, 3}) list->Add(P(v));
  // The two comparisons give -1, 0 or 1. A difference of the pointers cut to 32 bits could lose
  // its sign and spoil the order.
  list->Sort([](const void* a, const void* b) {
    const auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return static_cast<int32_t>((x > y) - (x < y));
  });
  EXPECT_EQ(Contents(*list), (std::vector<intptr_t>{1, 3, 3, 5, 7, 9}));
  auto empty = MakeRef<TList>();
  empty->Sort([](const void*, const void*) { return 0; });
  EXPECT_EQ(empty->GetCount(), 0);
}

namespace {

// Looks at its owner's variable while the owner's list is being emptied.
struct WatchesOwner : TRefObject {
  // Takes the address of the owner's variable, not the list, since the test asks what that
  // variable holds during the clean-up.
  WatchesOwner(TRef<TList>* var, bool* sawNil, bool raise) : var_(var), sawNil_(sawNil), raise_(raise) {}
  void Dispose() override {
    *sawNil_ = !*var_;
    TRefObject::Dispose();
    if (raise_) throw std::runtime_error("clean-up failed");
  }
  TRef<TList>* var_;
  bool* sawNil_;
  bool raise_;
};

}  // namespace

// ReleaseListItems takes the list out of the variable, releases the items and puts the list back,
// so an item's clean-up cannot reach the half-emptied list through its owner.
TEST(List, ReleaseListItemsHidesTheListDuringTheCleanUp) {
  for (bool raise : {false, true}) {
    TRef<TList> owned = MakeRef<TList>();
    TList* const list = owned.Get();
    bool sawNil = false;
    owned->Add(static_cast<TRefObject*>(new WatchesOwner(&owned, &sawNil, raise)));
    if (raise) {
      EXPECT_THROW(ReleaseListItems(owned), EAssertionFailed);
    } else {
      EXPECT_EQ(ReleaseListItems(owned), list);
    }
    EXPECT_TRUE(sawNil);
    EXPECT_EQ(owned.Get(), list);  // back in the variable, also after a failure
  }
  // A plain pointer variable is accepted too, and nil simply comes back as nil.
  TList* raw = nullptr;
  EXPECT_EQ(ReleaseListItems(raw), nullptr);
}

}  // namespace in_ovListsTest
