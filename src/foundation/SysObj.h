// The reference-counted root of nearly every class: a count that starts at 1,
// the virtual Dispose chain that runs when it reaches 0, checks that catch a
// forgotten inherited Dispose or a double release, and the registry of live
// objects from which a leak report is written at exit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

class TRefObject {
 public:
  TRefObject();
  TRefObject(const TRefObject&) = delete;
  TRefObject& operator=(const TRefObject&) = delete;

  // Nil-safe; returns the new count (0 for nil).
  static int32_t AddRef(TRefObject* obj) noexcept {
    return obj ? obj->refCount_.fetch_add(1, std::memory_order_relaxed) + 1 : 0;
  }
  int32_t AddRef() noexcept { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Adds a reference only while the count is above 0: an object whose last
  // reference is gone (its Dispose may be waiting for a lock the caller
  // holds) is never brought back. For caches that hand out objects they do
  // not own.
  bool TryAddRef() noexcept {
    int32_t count = refCount_.load(std::memory_order_relaxed);
    while (count > 0) {
      if (refCount_.compare_exchange_weak(count, count + 1, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    }
    return false;
  }

  // Drops one reference; at 0 runs the Dispose chain and frees the object.
  // Returns the decremented count: 0 means the object is gone.
  int32_t Release();

  // Freeing is itself a release: an object with other holders stays alive.
  static void Free(TRefObject* obj) {
    if (obj) obj->Release();
  }

  int32_t RefCount() const noexcept { return refCount_.load(std::memory_order_relaxed); }

  // Releases the object's resources; overrides call the inherited one last.
  virtual void Dispose();

  // Demangled name of the most derived class.
  std::string ClassName() const;

 protected:
  virtual ~TRefObject();
  // Releases the memory once the Dispose chain has run. A class whose
  // instances must outlive a dispatch in progress overrides it to free later
  // (calling this one then).
  virtual void FreeInstance();

 public:
  // Objects are allocated through here so that the registry knows each
  // instance's full size.
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;

 protected:
  // For classes with a great many small instances made together (the nodes
  // of a document): their operator new and delete call these, which take
  // the memory from blocks of 64 KiB that the allocating thread fills one
  // after the other; a block is freed with the last instance in it, on any
  // thread. Few calls to malloc, and instances made together lie together.
  static void* NewFromSlab(std::size_t size);
  static void DeleteFromSlab(void* p) noexcept;

 private:
  friend struct TRefRegistry;
  void Destroy();

  std::atomic<int32_t> refCount_{1};
  uint8_t flags_ = 0;
  std::size_t instanceSize_ = 0;
  TRefObject* prev_ = nullptr;
  TRefObject* next_ = nullptr;
};

// When set, no leak report is written at exit. The player sets it at start.
extern std::atomic<bool> LeakReportDisabled;

// The leak report text of the objects alive now: one line per class, newest
// class first, "Name: count (bytes bytes)\r\n", at most 128 classes, then
// "..." when more were alive. Empty when nothing is alive.
std::string BuildLeakReport();

// Writes "memleaks.txt" in the current folder when objects are alive and the
// report is not disabled. Runs at process exit.
void WriteLeakReport();

// Number of live objects (for tests).
int64_t LiveObjectCount();

// Owning holder: adds a reference when copied, releases it when dropped.
template <typename T>
class TRef {
 public:
  TRef() noexcept = default;
  TRef(std::nullptr_t) noexcept {}
  // Takes a new reference to p.
  explicit TRef(T* p) noexcept : p_(p) { TRefObject::AddRef(p_); }
  TRef(const TRef& o) noexcept : p_(o.p_) { TRefObject::AddRef(p_); }
  TRef(TRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <typename U>
  TRef(const TRef<U>& o) noexcept : p_(o.Get()) { TRefObject::AddRef(p_); }
  template <typename U>
  TRef(TRef<U>&& o) noexcept : p_(o.Detach()) {}
  ~TRef() { Reset(); }

  TRef& operator=(TRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Takes over the reference the caller holds (the count is not changed).
  static TRef Adopt(T* p) noexcept {
    TRef r;
    r.p_ = p;
    return r;
  }

  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Hands the reference to the caller.
  T* Detach() noexcept { return std::exchange(p_, nullptr); }

  void Reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) ReleaseQuietly(p);
  }

  friend bool operator==(const TRef& a, const TRef& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const TRef& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  static void ReleaseQuietly(TRefObject* p) noexcept;
  T* p_ = nullptr;
};

// A failed check while a holder drops its reference cannot travel out of a
// destructor: it is reported on standard error instead.
void ReportReleaseFailure(const std::exception& e) noexcept;

template <typename T>
void TRef<T>::ReleaseQuietly(TRefObject* p) noexcept {
  try {
    p->Release();
  } catch (const std::exception& e) {
    ReportReleaseFailure(e);
  }
}

// Makes an object; the holder adopts the initial count of 1.
template <typename T, typename... Args>
TRef<T> MakeRef(Args&&... args) {
  return TRef<T>::Adopt(new T(std::forward<Args>(args)...));
}
