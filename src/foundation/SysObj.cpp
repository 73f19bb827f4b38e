#include "foundation/SysObj.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <mutex>
#include <new>
#include <typeinfo>
#include <vector>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "foundation/ovException.h"

std::atomic<bool> LeakReportDisabled{false};

namespace {

constexpr uint8_t kCreated = 1;
constexpr uint8_t kConstructed = 2;
constexpr uint8_t kDisposed = 4;
constexpr uint8_t kLinked = 8;
constexpr uint8_t kDestroying = 16;

// Size of the instance being constructed on this thread, handed from
// operator new to the constructor.
thread_local std::size_t pendingInstanceSize = 0;

// --- Slab memory (NewFromSlab) ---
// Each instance is preceded by a header naming its slab (nil for an
// instance too large for one, which has a malloc block of its own) and its
// size. A slab's count holds one reference per live instance and one for
// the thread that is still filling it.
struct TSlab {
  std::atomic<int64_t> live{1};
  size_t used = 0;
};
struct TSlabHeader {
  TSlab* slab;
  size_t size;
};
constexpr size_t kSlabSize = 65536 - 64;  // leaves room for malloc's own header
constexpr size_t kSlabStart = (sizeof(TSlab) + 15) & ~size_t{15};
constexpr size_t kSlabHeader = (sizeof(TSlabHeader) + 15) & ~size_t{15};
constexpr size_t kSlabLargest = 2048;

void ReleaseSlab(TSlab* slab) noexcept {
  if (!slab || slab->live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  ASAN_UNPOISON_MEMORY_REGION(slab, kSlabSize);
  slab->~TSlab();
  std::free(slab);
}

struct TSlabCursor {
  TSlab* slab = nullptr;
  ~TSlabCursor() { ReleaseSlab(std::exchange(slab, nullptr)); }
};
thread_local TSlabCursor slabCursor;

}  // namespace

void* TRefObject::NewFromSlab(std::size_t size) {
  const size_t n = kSlabHeader + ((size + 15) & ~size_t{15});
  void* block;
  TSlab* owner = nullptr;
  if (n > kSlabLargest) {
    block = std::malloc(n);
    if (!block) throw std::bad_alloc();
  } else {
    TSlabCursor& cursor = slabCursor;
    if (!cursor.slab || cursor.slab->used + n > kSlabSize) {
      void* memory = std::malloc(kSlabSize);
      if (!memory) throw std::bad_alloc();
      auto* fresh = new (memory) TSlab;
      fresh->used = kSlabStart;
      ASAN_POISON_MEMORY_REGION(static_cast<char*>(memory) + kSlabStart, kSlabSize - kSlabStart);
      ReleaseSlab(std::exchange(cursor.slab, fresh));
    }
    owner = cursor.slab;
    block = reinterpret_cast<char*>(owner) + owner->used;
    owner->used += n;
    owner->live.fetch_add(1, std::memory_order_relaxed);
    ASAN_UNPOISON_MEMORY_REGION(block, n);
  }
  *static_cast<TSlabHeader*>(block) = TSlabHeader{owner, n};
  pendingInstanceSize = size;
  return static_cast<char*>(block) + kSlabHeader;
}

void TRefObject::DeleteFromSlab(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kSlabHeader;
  const TSlabHeader header = *reinterpret_cast<TSlabHeader*>(block);
  if (!header.slab) {
    std::free(block);
    return;
  }
  // Freed instances stay unusable until the whole slab goes.
  ASAN_POISON_MEMORY_REGION(block, header.size);
  ReleaseSlab(header.slab);
}

// The live-object registry: oldest first, one lock held per link or unlink.
struct TRefRegistry {
  std::mutex lock;
  TRefObject* first = nullptr;
  TRefObject* last = nullptr;
  int64_t count = 0;

  static TRefRegistry& Get() {
    // Never destroyed: objects may be freed during static destruction.
    static TRefRegistry* registry = new TRefRegistry;
    return *registry;
  }

  void Link(TRefObject* obj) {
    std::lock_guard<std::mutex> guard(lock);
    if (!last && first) OV_FAIL(u"Unknown ViderOvudu Engine Error");
    obj->prev_ = last;
    if (last) last->next_ = obj; else first = obj;
    last = obj;
    obj->flags_ |= kLinked;
    ++count;
  }

  void Unlink(TRefObject* obj) {
    std::lock_guard<std::mutex> guard(lock);
    // Made only when a check fails: naming the class demangles it.
    auto dup = [obj] { return u"Possible duplicate " + FromUTF8(obj->ClassName()) + u".Free "; };
    if (obj == first) {
      first = obj->next_;
    } else {
      OV_ASSERT(obj->prev_ != nullptr, dup());
      obj->prev_->next_ = obj->next_;
    }
    if (obj == last) {
      last = obj->prev_;
    } else {
      OV_ASSERT(obj->next_ != nullptr, dup());
      obj->next_->prev_ = obj->prev_;
    }
    obj->prev_ = obj->next_ = nullptr;
    obj->flags_ &= ~kLinked;
    --count;
    OV_ASSERT((first == nullptr) == (last == nullptr), String());
  }

  // Class name and instance size of every live object, oldest first.
  std::vector<std::pair<std::string, std::size_t>> Snapshot() {
    std::vector<std::pair<std::string, std::size_t>> out;
    std::lock_guard<std::mutex> guard(lock);
    for (TRefObject* o = first; o; o = o->next_) out.emplace_back(o->ClassName(), o->instanceSize_);
    return out;
  }
};

void* TRefObject::operator new(std::size_t size) {
  void* p = ::operator new(size);
  pendingInstanceSize = size;
  return p;
}

void TRefObject::operator delete(void* p) noexcept { ::operator delete(p); }

TRefObject::TRefObject() {
  instanceSize_ = std::exchange(pendingInstanceSize, 0);
  flags_ |= kCreated;
  TRefRegistry::Get().Link(this);
  // A C++ constructor chain always reaches this base, so the count is 1 here.
  flags_ |= kConstructed;
}

TRefObject::~TRefObject() {
  // Also reached when a constructor raised: the object leaves the registry.
  if (flags_ & kLinked) {
    try {
      TRefRegistry::Get().Unlink(this);
    } catch (...) {
    }
  }
}

void TRefObject::Dispose() { flags_ |= kDisposed; }

std::string TRefObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

int32_t TRefObject::Release() {
  const int32_t count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count > 0) return count;
  if (count < 0) {
    // Only reachable while the object still exists: a release during its own
    // Dispose, or one release too many from a holder that raced with it.
    if (flags_ & kConstructed) OV_FAIL(u"Dupliacte free or _release at " + FromUTF8(ClassName()));
    return count;
  }
  // A reference taken and dropped again inside Dispose must not free twice.
  if (flags_ & kDestroying) return 0;
  Destroy();
  return 0;
}

void TRefObject::Destroy() {
  flags_ |= kDestroying;
  String failure;
  try {
    Dispose();
  } catch (const std::exception&) {
    failure = u"Unhandled Exception at \"" + FromUTF8(ClassName()) + u"\" Disposing";
  }
  if (failure.empty() && !(flags_ & kDisposed)) {
    failure = u"Error: inherited " + FromUTF8(ClassName()) + u".Dispose not called!";
  }
  FreeInstance();
  if (!failure.empty()) OV_FAIL(failure);
}

void TRefObject::FreeInstance() { delete this; }

void ReportReleaseFailure(const std::exception& e) noexcept {
  std::fprintf(stderr, "release failed: %s\n", e.what());
}

int64_t LiveObjectCount() {
  auto& reg = TRefRegistry::Get();
  std::lock_guard<std::mutex> guard(reg.lock);
  return reg.count;
}

std::string BuildLeakReport() {
  struct Entry {
    std::string name;
    int64_t count;
    std::size_t size;
  };
  constexpr std::size_t kMaxClasses = 128;
  std::vector<Entry> entries;
  bool overflow = false;
  for (const auto& [name, size] : TRefRegistry::Get().Snapshot()) {
    bool found = false;
    for (auto& e : entries) {
      if (e.name == name) {
        ++e.count;
        found = true;
        break;
      }
    }
    if (found) continue;
    if (entries.size() < kMaxClasses) {
      entries.push_back({name, 1, size});
    } else {
      overflow = true;
    }
  }
  std::string text;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    text += it->name + ": " + std::to_string(it->count) + " (" +
            std::to_string(it->count * static_cast<int64_t>(it->size)) + " bytes)\r\n";
  }
  if (overflow) text += "...";
  return text;
}

void WriteLeakReport() {
  if (LeakReportDisabled.load()) return;
  const std::string text = BuildLeakReport();
  if (text.empty()) return;
  // The report is only written; nothing is started to show it.
  if (FILE* f = std::fopen("memleaks.txt", "wb")) {
    std::fputs("Memory Leaks\r\n\r\n", f);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

namespace {
struct LeakReportAtExit {
  ~LeakReportAtExit() { WriteLeakReport(); }
} leakReportAtExit;
}  // namespace
