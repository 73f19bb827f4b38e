// The slide loader: a worker that keeps the slides around the current show
// time produced ahead of the playback engine, and hands every new set of
// produced slides to the engine on the main thread. The worker sleeps until
// there is something to do: the show time moved out of the span its window
// of slides serves, the view changed, a stop was asked, slides made for
// an older view size are due to be made again, or a pass that raised is
// due to be tried again (after 10 ms, then twice as long each time it
// raises again, at most kLongestRetryMs).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "app/ovAppPostman.h"
#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/udThreads2.h"
#include "player/ovVekSlideUtils3.h"
#include "player/ovVekTimings2.h"

class TVekSource;
class TVekSlideLoader;

// The first and the longest wait before a pass that raised is tried again.
constexpr uint32_t kFirstRetryMs = 10;
constexpr uint32_t kLongestRetryMs = 2000;

// A set of at most three prepared slides, ascending by slide index: what the
// loader hands to the engine, and the engine's set of slides in use. Each
// item is one reference; Clear lets go of them without releasing (they were
// handed on), ReleaseAll and Dispose release them.
class TSlidesCache : public TRefObject {
 public:
  static constexpr int32_t kCapacity = 3;

  explicit TSlidesCache(TVekSlideLoader* loader = nullptr) : loader_(loader) {}
  // Releases the sets chained behind this one, then the items.
  void Dispose() override;

  // Copies the non-nil items of items[0 .. min(n, high + 1) - 1] in order,
  // with a new reference each when addRef, else taking over the caller's
  // references. The list is emptied first without releasing. More than three
  // items together with the current Count is an assertion failure.
  void Assign(TDrawContainer* const* items, int32_t high, int32_t n, bool addRef);
  // Empties the list without releasing, then takes other's items (nil:
  // stays empty).
  void AssignFrom(const TSlidesCache* other, bool addRef);
  // Moves other's items into this list (releasing this list's own first);
  // other is left empty. The reference-safe form of AssignFrom(other,
  // false) followed by other->Clear().
  void TakeFrom(TSlidesCache& other);
  // Empties the list without releasing: the references were handed on.
  void Clear() noexcept;
  // Releases the items from the last to the first and empties the list.
  void ReleaseAll() noexcept;

  int32_t Count() const noexcept { return count_; }
  // Nil outside 0 .. Count - 1.
  TDrawContainer* Item(int32_t index) const noexcept;
  // True when some item shows t with no transition running (its incoming
  // transition is over and it has not ended), or when at least two items
  // are visible at t (a transition between prepared slides). False for nil.
  static bool CoversTime(const TSlidesCache* list, double t) noexcept;
  bool CoversTime(double t) const noexcept { return CoversTime(this, t); }

  // The loader that produced the set; not owned. Nil for the engine's own.
  TVekSlideLoader* Loader() const noexcept { return loader_; }
  // The next older set in the loader's pending chain.
  TSlidesCache* Next() const noexcept { return next_.Get(); }
  // Unlinks the rest of the chain and hands it to the caller.
  TRef<TSlidesCache> DetachNext() noexcept;

 private:
  friend class TVekSlideLoader;
  TVekSlideLoader* loader_;
  TRef<TSlidesCache> next_;
  int32_t count_ = 0;
  TRef<TDrawContainer> items_[kCapacity];
};

class TVekSlideLoader final : public TAppPostMonitor {
 public:
  // The view rectangle of the engine's draw controller (read on the worker).
  using TViewRectFunc = std::function<TRect()>;
  // Runs on the main thread with each new set, oldest first; it may take the
  // set's references over (TakeFrom, or AssignFrom without adding and then
  // Clear); what it leaves is released with the set.
  using TSlidesReadyFunc = std::function<void(TSlidesCache* set)>;

  // The kind of the one message the worker posts to its box.
  static constexpr int32_t kSlidesPosted = 1;

  // source, viewRect and onSlidesReady are required (assertions). Makes the
  // shared time at startMs, the producer for the source, the slide cache
  // over it (window clamped to 1 .. 3) with onSlideProduced as its
  // per-slide callback (run on the worker), sets the view size and starts
  // the worker. With ownsSource the loader holds a reference to the source.
  // A show with nothing to load (no slides, no length) gets a worker that
  // produces nothing.
  TVekSlideLoader(TVekSource* source, bool ownsSource, TViewRectFunc viewRect,
                  TSlideCache::TProducedFunc onSlideProduced, TSlidesReadyFunc onSlidesReady, double startMs,
                  int32_t window);

  // Undelivered sets, the cache (and with it the producer), the source when
  // owned and the shared time; then the post monitor's clean-up. The worker
  // holds a reference of its own, so this runs after it has ended.
  void Dispose() override;
  // Closes the box (no set is posted or delivered afterwards), asks the
  // worker to stop and wakes it.
  void Terminate() override;

  // The shared show time: the engine moves it with SetSharedTime, which
  // wakes the worker when the time changed and left the span over which
  // the window of slides stays as it is (a playing show moves the time
  // every frame; the worker wakes only when a slide is due to come or go).
  TTiming* Timing() const noexcept { return timing_.Get(); }
  TSlideProducer* Producer() const noexcept { return producer_; }
  TSlideCache* SlideCache() const noexcept { return slideCache_.Get(); }
  TVekSource* Source() const noexcept { return source_; }
  int32_t Window() const noexcept { return window_; }

  // The producer's fill mode (the "cover" switch); the worker applies it
  // with the view size.
  bool FillMode() const noexcept { return fillMode_.load(); }
  void SetFillMode(bool fill);
  // Wakes the worker to read the view rectangle again: called by the owner
  // of the view when it changed.
  void ViewChanged();

  // Main thread, from the box: kSlidesPosted takes the pending sets out and
  // hands them to OnSlidesReady oldest first, releasing each afterwards; any
  // other id is an assertion failure.
  void PostCallback(int32_t id);

  // Worker passes that ran the cache (each at most one production); for
  // tests and diagnostics.
  int64_t PassCount() const noexcept { return passes_.load(); }
  // True while the worker sleeps between passes; for tests and diagnostics.
  bool Sleeping() const noexcept { return sleeping_.load(); }
  // True while the worker holds a slide ahead back until slides that left
  // the window are let go (TSlideCache::kLeaveWait at most); for tests and
  // diagnostics.
  bool HoldsSlideBack() const;

 protected:
  // Out of line: the source is only declared here.
  ~TVekSlideLoader() override;
  // The box callback: PostCallback.
  void HandleMessage(int32_t kind, TRef<TRefObject>& data) override;
  void Execute() override;

 private:
  // Hands the view rectangle (each side at least 10) and the fill mode to
  // the producer when they differ from its own; true when they did.
  bool UpdateViewSize();
  // The cache's change callback (worker): chains a new set and posts once
  // per burst.
  void SlidesChanged(const TSlideCache::TItems& items, int32_t count);
  bool StopAsked();
  // Milliseconds until slides made for an older view size are due to be
  // made again, or a slide ahead held back for slides that left the window
  // is due to be made; kInfiniteWait when none is.
  uint32_t RefreshWait();
  void Wake();
  // Waits for a wake or ms milliseconds.
  void SleepUntilWoken(uint32_t ms);

  TVekSource* source_ = nullptr;
  TRef<TVekSource> ownedSource_;  // with ownsSource
  TViewRectFunc viewRect_;
  TSlidesReadyFunc onSlidesReady_;
  TRef<TTiming> timing_;
  TSlideProducer* producer_ = nullptr;  // owned by the cache
  TRef<TSlideCache> slideCache_;
  int32_t window_ = 3;
  std::atomic<bool> fillMode_{false};
  // Set by every cause of a wake; the worker resets it before it looks.
  TRef<TEvent> wake_;
  // What the time's change callback reads: the wake event and the show
  // times the worker need not wake for (from <= t <= to; none while a pass
  // runs). Shared with the time, which produced slides hold and which may
  // outlive the loader.
  struct TWakeGate : TRefObject {
    TRef<TEvent> Event;
    std::atomic<const TTiming*> Timing{nullptr};
    std::mutex Lock;
    double QuietFrom = 1;  // guarded by Lock; from > to: no span
    double QuietTo = 0;
    // The time's change callback: wakes the worker unless t is in the span.
    void TimeChanged(double t);
  };
  TRef<TWakeGate> gate_;
  void SetQuietSpan(double from, double to) noexcept;
  std::atomic<int64_t> passes_{0};
  std::atomic<bool> sleeping_{false};
  // Worker only: the last pass found a refresh due that made no change.
  bool refreshMissed_ = false;
  // Worker only: the wait before the pass after one that raised; 0 after a
  // pass that did not.
  uint32_t retryMs_ = 0;
  // Worker only: false for a show with nothing to load.
  bool loadSlides_ = true;
  // Guarded by the monitor lock.
  TRef<TSlidesCache> pendingSets_;
};
