// Reference counting, the Dispose chain and its checks, and the leak report.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovException.h"

namespace in_SysObjTest {

namespace {

// Counts its Dispose calls in an int of the test, which can still be read when the object is gone
// and must outlive it.
struct Tracked : TRefObject {
  explicit Tracked(int* disposed) : disposed_(disposed) {}
  void Dispose() override {
    ++*disposed_;
    TRefObject::Dispose();
  }
  int* disposed_;
};

// Leaves out the inherited call on purpose, so that the last Release has something to report.
struct ForgetsInherited : TRefObject {
  explicit ForgetsInherited(bool* ran) : ran_(ran) {}
  void Dispose() override { *ran_ = true; }
  bool* ran_;
};

// Calls the inherited Dispose before throwing, so that the exception is the only thing left to
// report.
struct RaisesInDispose : TRefObject {
  void Dispose() override {
    TRefObject::Dispose();
    throw std::runtime_error("boom");
  }
};

// The base part is already built when this throws, so its registration has to be undone by the
// base destructor.
struct RaisesInConstructor : TRefObject {
  RaisesInConstructor() { throw std::runtime_error("no"); }
};

}  // namespace

TEST(RefObject, FreeIsAReleaseAndTheLastReleaseDisposes) {
  int disposed = 0;
  auto* obj = new Tracked(&disposed);
  // A new object starts with one reference, which belongs to whoever created it.
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(obj->AddRef(), 2);
  TRefObject::Free(obj);  // still held once
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(disposed, 0);
  EXPECT_EQ(obj->Release(), 0);
  EXPECT_EQ(disposed, 1);
  // The static forms accept null: AddRef answers 0 and Free does nothing.
  EXPECT_EQ(TRefObject::AddRef(nullptr), 0);
  TRefObject::Free(nullptr);
}

TEST(RefObject, HoldersCountReferences) {
  int disposed = 0;
  // Counts are compared with this starting value, since other objects may be alive already.
  const int64_t before = LiveObjectCount();
  {
    TRef<Tracked> a = MakeRef<Tracked>(&disposed);
    EXPECT_EQ(LiveObjectCount(), before + 1);
    TRef<Tracked> b = a;
    EXPECT_EQ(a->RefCount(), 2);
    // Moving into a holder of the base class hands the reference over: b is empty and the count
    // stays at 2.
    TRef<TRefObject> base = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->RefCount(), 2);
    base.Reset();
    EXPECT_EQ(a->RefCount(), 1);
  }
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(RefObject, ForgottenInheritedDisposeIsReportedAfterItsCleanUp) {
  bool ran = false;
  auto* obj = new ForgetsInherited(&ran);
  try {
    obj->Release();
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // The override's own body has run before the check raises.
    EXPECT_TRUE(ran);
    // The text holds the full class name, so renaming the class or its namespace means changing it
    // here too.
    EXPECT_EQ(e.Message(),
              u"Error: inherited in_SysObjTest::(anonymous namespace)::ForgetsInherited.Dispose not called!");
    EXPECT_EQ(e.Module(), "SysObj");
  }
}

TEST(RefObject, ExceptionEscapingDisposeIsReported) {
  const int64_t before = LiveObjectCount();
  auto* obj = new RaisesInDispose;
  try {
    obj->Release();
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(),
              u"Unhandled Exception at \"in_SysObjTest::(anonymous namespace)::RaisesInDispose\" Disposing");
  }
  EXPECT_EQ(LiveObjectCount(), before);  // freed all the same
}

TEST(RefObject, ReleaseDuringDisposeIsADuplicateRelease) {
  // The count is already 0 while Dispose runs, so the inner Release has no reference to give back.
  // The failure must reach the caller of the outer Release as EAssertionFailed.
  struct SelfReleasing : TRefObject {
    void Dispose() override {
      TRefObject::Dispose();
      Release();
    }
  };
  auto* obj = new SelfReleasing;
  EXPECT_THROW(obj->Release(), EAssertionFailed);
}

// A cache that finds an object whose last reference is gone (its Dispose
// still running) must not bring it back; a live object gains a reference.
TEST(RefObject, TryAddRefRefusesAnObjectBeingDisposed) {
  struct Probe : TRefObject {
    bool* refusedInDispose;
    explicit Probe(bool* r) : refusedInDispose(r) {}
    void Dispose() override {
      *refusedInDispose = !TryAddRef() && RefCount() == 0;
      TRefObject::Dispose();
    }
  };
  bool refused = false;
  auto* obj = new Probe(&refused);
  EXPECT_TRUE(obj->TryAddRef());
  EXPECT_EQ(obj->RefCount(), 2);
  EXPECT_EQ(obj->Release(), 1);
  EXPECT_EQ(obj->Release(), 0);
  EXPECT_TRUE(refused);
}

TEST(RefObject, ConstructorThatRaisesLeavesNothingRegistered) {
  const int64_t before = LiveObjectCount();
  EXPECT_THROW(MakeRef<RaisesInConstructor>(), std::runtime_error);
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(RefObject, LeakReportTalliesByClass) {
  // The padding gives the two classes different sizes, so a byte total counted for the wrong class
  // would show.
  struct LeakA : TRefObject { char pad[40]; };
  struct LeakB : TRefObject {};
  std::vector<TRef<TRefObject>> keep;
  keep.push_back(MakeRef<LeakA>());
  keep.push_back(MakeRef<LeakB>());
  keep.push_back(MakeRef<LeakA>());
  const std::string report = BuildLeakReport();
  const std::string a = "LeakReportTalliesByClass_Test::TestBody()::LeakA: 2 (" +
                        std::to_string(2 * sizeof(LeakA)) + " bytes)\r\n";
  const std::string b = "LeakReportTalliesByClass_Test::TestBody()::LeakB: 1 (" +
                        std::to_string(sizeof(LeakB)) + " bytes)\r\n";
  const auto posA = report.find(a);
  const auto posB = report.find(b);
  ASSERT_NE(posA, std::string::npos) << report;
  ASSERT_NE(posB, std::string::npos) << report;
  // The order follows the first object of each class: the second LeakA is the newest object, yet
  // LeakB still comes first.
  EXPECT_LT(posB, posA);  // newest class first
}

// Each N is a class of its own, which gives the report as many classes as needed.
template <int N>
struct Leak : TRefObject {};

template <int... Ns>
void MakeLeaks(std::vector<TRef<TRefObject>>& keep, std::integer_sequence<int, Ns...>) {
  (keep.push_back(MakeRef<Leak<Ns>>()), ...);
}

TEST(RefObject, LeakReportStopsAt128Classes) {
  std::vector<TRef<TRefObject>> keep;
  // 130 classes are two more than the report lists.
  MakeLeaks(keep, std::make_integer_sequence<int, 130>());
  const std::string report = BuildLeakReport();
  EXPECT_EQ(report.substr(report.size() - 3), "...");
  size_t lines = 0;
  // The closing dots have no line break, so the breaks count exactly the classes listed.
  for (char c : report) lines += c == '\n';
  EXPECT_EQ(lines, 128u);
}

// Four threads each take and drop 100000 references on one object. If updates could get lost, the
// count would end away from 1 or reach 0 early and dispose the object. The checks wait for join,
// when no copies are left.
TEST(RefObjectThreads, CountsStayExactAcrossThreads) {
  int disposed = 0;
  auto obj = MakeRef<Tracked>(&disposed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100000; ++i) {
        TRef<Tracked> copy = obj;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(disposed, 0);
}

namespace {

// Keeps its memory after the last release until FreeNow, as a handler that
// may be released while a dispatch still reads it.
struct Deferred : TRefObject {
  explicit Deferred(std::vector<Deferred*>* parked) : parked_(parked) {}
  void Dispose() override {
    disposed = true;
    TRefObject::Dispose();
  }
  // Replaces only the step that gives the memory back; Dispose has already run by then. The object
  // counts as alive until FreeNow runs the base version.
  void FreeInstance() override { parked_->push_back(this); }
  void FreeNow() { TRefObject::FreeInstance(); }
  bool disposed = false;
  std::vector<Deferred*>* parked_;
};

}  // namespace

TEST(RefObject, FreeInstanceOverrideKeepsMemoryAfterDispose) {
  std::vector<Deferred*> parked;
  const int64_t before = LiveObjectCount();
  auto* obj = new Deferred(&parked);
  obj->AddRef();
  EXPECT_EQ(obj->Release(), 1);
  EXPECT_TRUE(parked.empty());
  EXPECT_EQ(obj->Release(), 0);
  ASSERT_EQ(parked.size(), 1u);
  // Disposed but still readable and still counted as alive.
  EXPECT_TRUE(parked[0]->disposed);
  EXPECT_EQ(LiveObjectCount(), before + 1);
  // A reference taken and dropped on the disposed instance frees nothing twice.
  parked[0]->AddRef();
  // Reaching 0 a second time must not run FreeInstance again, or the object would be parked twice
  // and freed twice by its keeper.
  EXPECT_EQ(parked[0]->Release(), 0);
  EXPECT_EQ(parked.size(), 1u);
  // The last use of the instance; the pointer left in parked is dead afterwards.
  parked[0]->FreeNow();
  EXPECT_EQ(LiveObjectCount(), before);
}

}  // namespace in_SysObjTest
