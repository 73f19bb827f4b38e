#include "player/ovVekSlideLoader2.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "foundation/ovException.h"
#include "foundation/udLog.h"
#include "foundation/udTypes.h"
#include "player/ovVekSource2.h"

namespace {

// A scoped hold of a monitor's lock.
class TLoaderLock {
 public:
  explicit TLoaderLock(ovMonitors::TMonitor& m) : m_(m) { m_.Lock(); }
  ~TLoaderLock() { m_.Unlock(); }
  TLoaderLock(const TLoaderLock&) = delete;
  TLoaderLock& operator=(const TLoaderLock&) = delete;

 private:
  ovMonitors::TMonitor& m_;
};

// The smallest view side the producer is given.
constexpr int32_t kMinViewSide = 10;

// Releases a chain of sets one by one, so that a long chain never nests
// releases as deep as it is long.
void ReleaseChain(TRef<TSlidesCache> chain) noexcept {
  while (chain) {
    TRef<TSlidesCache> next = chain->DetachNext();
    chain = std::move(next);
  }
}

}  // namespace

// ---- TSlidesCache

void TSlidesCache::Dispose() {
  ReleaseChain(std::move(next_));
  ReleaseAll();
  TRefObject::Dispose();
}

TRef<TSlidesCache> TSlidesCache::DetachNext() noexcept { return std::move(next_); }

void TSlidesCache::Assign(TDrawContainer* const* items, int32_t high, int32_t n, bool addRef) {
  n = std::min(n, high + 1);
  if (n < 0) n = 0;
  OV_ASSERT(count_ + n <= kCapacity, u"TSlidesCache.Assign: too many items");
  Clear();
  for (int32_t i = 0; i < n; ++i) {
    TDrawContainer* item = items[i];
    if (!item) continue;
    items_[count_++] = addRef ? TRef<TDrawContainer>(item) : TRef<TDrawContainer>::Adopt(item);
  }
}

void TSlidesCache::AssignFrom(const TSlidesCache* other, bool addRef) {
  Clear();
  if (!other) return;
  TDrawContainer* items[kCapacity] = {other->Item(0), other->Item(1), other->Item(2)};
  Assign(items, kCapacity - 1, other->count_, addRef);
}

void TSlidesCache::TakeFrom(TSlidesCache& other) {
  if (&other == this) return;
  ReleaseAll();
  for (int32_t i = 0; i < other.count_; ++i) items_[i] = std::move(other.items_[i]);
  count_ = std::exchange(other.count_, 0);
}

void TSlidesCache::Clear() noexcept {
  for (auto& item : items_) item.Detach();
  count_ = 0;
}

void TSlidesCache::ReleaseAll() noexcept {
  for (int32_t i = kCapacity - 1; i >= 0; --i) items_[i].Reset();
  count_ = 0;
}

TDrawContainer* TSlidesCache::Item(int32_t index) const noexcept {
  return index >= 0 && index < count_ ? items_[index].Get() : nullptr;
}

bool TSlidesCache::CoversTime(const TSlidesCache* list, double t) noexcept {
  if (!list) return false;
  int32_t visible = 0;
  for (int32_t i = 0; i < list->count_; ++i) {
    const TDrawContainer* item = list->items_[i].Get();
    if (!item) continue;
    const TSlideInfo& info = item->Info;
    if (info.StartTime + info.InDuration <= t && t <= info.EndTime) return true;
    if (info.StartTime <= t && t <= info.EndTime + info.OutDuration) ++visible;
  }
  return visible >= 2;
}

// ---- TVekSlideLoader

TVekSlideLoader::TVekSlideLoader(TVekSource* source, bool ownsSource, TViewRectFunc viewRect,
                                 TSlideCache::TProducedFunc onSlideProduced, TSlidesReadyFunc onSlidesReady,
                                 double startMs, int32_t window)
    : viewRect_(std::move(viewRect)), onSlidesReady_(std::move(onSlidesReady)), wake_(MakeRef<TEvent>()) {
  OV_ASSERT(source != nullptr, u"TVekSlideLoader: no source");
  OV_ASSERT(static_cast<bool>(onSlidesReady_), u"TVekSlideLoader: no OnSlidesReady");
  OV_ASSERT(static_cast<bool>(viewRect_), u"TVekSlideLoader: no draw controller");
  source_ = source;
  if (ownsSource) ownedSource_ = TRef<TVekSource>(source);
  loadSlides_ = source_->HasSlidesToLoad();

  // The time keeps the event alive: produced slides hold the time and may
  // outlive the loader.
  gate_ = MakeRef<TWakeGate>();
  gate_->Event = wake_;
  // The time owns this callback, so it is alive while the callback runs.
  timing_ = MakeRef<TTiming>([gate = gate_] { gate->TimeChanged(gate->Timing.load()->GetTime()); });
  gate_->Timing = timing_.Get();
  timing_->SetSharedTime(startMs);
  auto producer = MakeRef<TSlideProducer>(TRef<TVekSource>(source_));
  producer->SetCurrentTiming(TRef<ITiming>(timing_.Get()));
  producer_ = producer.Get();
  slideCache_ = MakeRef<TSlideCache>(std::move(producer), std::clamp<int32_t>(window, 1, TSlidesCache::kCapacity));
  slideCache_->OnProduced = std::move(onSlideProduced);
  slideCache_->OnChanged = [this](TSlideCache&, const TSlideCache::TItems& items, int32_t count) {
    SlidesChanged(items, count);
  };
  window_ = slideCache_->Depth();
  UpdateViewSize();
  OV_ASSERT(Start(), u"TVekSlideLoader: the worker did not start");
}

TVekSlideLoader::~TVekSlideLoader() = default;

void TVekSlideLoader::Dispose() {
  TRef<TSlidesCache> pending;
  {
    TLoaderLock guard(*this);
    pending = std::move(pendingSets_);
  }
  ReleaseChain(std::move(pending));
  slideCache_.Reset();
  producer_ = nullptr;
  ownedSource_.Reset();
  source_ = nullptr;
  timing_.Reset();
  TAppPostMonitor::Dispose();
}

void TVekSlideLoader::Terminate() {
  TAppPostMonitor::Terminate();
  Wake();
}

bool TVekSlideLoader::HoldsSlideBack() const { return slideCache_ && slideCache_->WaitsForRelease(); }

void TVekSlideLoader::Wake() {
  if (wake_) wake_->SetEvent();
}

void TVekSlideLoader::SetFillMode(bool fill) {
  if (fillMode_.exchange(fill) != fill) Wake();
}

void TVekSlideLoader::ViewChanged() { Wake(); }

bool TVekSlideLoader::StopAsked() {
  TLoaderLock guard(*this);
  return StopRequested;
}

bool TVekSlideLoader::UpdateViewSize() {
  const TRect view = viewRect_();
  const TSize size{std::max(view.Right - view.Left, kMinViewSide), std::max(view.Bottom - view.Top, kMinViewSide)};
  const bool fill = fillMode_.load();
  const TFrameGeometry current = producer_->Geometry();
  if (size.Width == current.ViewSize.Width && size.Height == current.ViewSize.Height && fill == current.FillMode)
    return false;
  producer_->SetViewSize(size, 100, 100, fill);
  return true;
}

uint32_t TVekSlideLoader::RefreshWait() {
  int64_t due = slideCache_->RefreshDue();
  if (const int64_t leave = slideCache_->LeaveDue(); leave >= 0) due = due < 0 ? leave : std::min(due, leave);
  if (due < 0) {
    refreshMissed_ = false;
    return kInfiniteWait;
  }
  const int64_t now = slideCache_->Tick ? slideCache_->Tick() : TickCount64();
  const int64_t wait = due - now;
  if (wait > 0) {
    refreshMissed_ = false;
    return static_cast<uint32_t>(std::min<int64_t>(wait, kInfiniteWait - 1));
  }
  // Due already, yet the pass made no change: one more pass. Should that one
  // make no change either, the worker sleeps until the next outside change
  // rather than spin.
  return std::exchange(refreshMissed_, true) ? kInfiniteWait : 0;
}

void TVekSlideLoader::TWakeGate::TimeChanged(double t) {
  {
    // The time was stored before this look: a pass that starts after it
    // (each clears the span first) reads that time or a later one.
    std::lock_guard guard(Lock);
    if (t >= QuietFrom && t <= QuietTo) return;
  }
  Event->SetEvent();
}

void TVekSlideLoader::SetQuietSpan(double from, double to) noexcept {
  std::lock_guard guard(gate_->Lock);
  gate_->QuietFrom = from;
  gate_->QuietTo = to;
}

void TVekSlideLoader::Execute() {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  for (;;) {
    // Every change of the time wakes the worker while it looks; reset
    // before looking: a change made from here on sets it again.
    SetQuietSpan(1, 0);
    wake_->ResetEvent();
    if (StopAsked()) break;
    bool changed = false;
    bool raised = false;
    try {
      UpdateViewSize();
      if (!loadSlides_) {
        SetQuietSpan(-kInfinity, kInfinity);
        SleepUntilWoken(kInfiniteWait);
        continue;
      }
      const double t = timing_->GetTime();
      changed = slideCache_->Update(t);
      // A time at which the window stays as it is needs no pass: the worker
      // sleeps until the time leaves the span around t.
      double from = 0, to = 0;
      if (!changed && slideCache_->QuietSpan(from, to) && from <= t && t <= to) SetQuietSpan(from, to);
    } catch (const std::exception& e) {
      // The worker goes on and tries again: the engine may be waiting for
      // the very slide that failed, with the time standing still. A pass
      // that keeps raising is tried ever less often; any change wakes the
      // worker before that.
      DebugOutput(u"TVekSlideLoader: " + FromUTF8(e.what()));
      raised = true;
    }
    passes_.fetch_add(1);
    if (raised) {
      retryMs_ = retryMs_ == 0 ? kFirstRetryMs : std::min(retryMs_ * 2, kLongestRetryMs);
      SleepUntilWoken(retryMs_);
      continue;
    }
    retryMs_ = 0;
    if (changed) {
      refreshMissed_ = false;
      continue;
    }
    const uint32_t wait = RefreshWait();
    if (wait > 0) SleepUntilWoken(wait);
  }
}

void TVekSlideLoader::SleepUntilWoken(uint32_t ms) {
  sleeping_ = true;
  wake_->WaitFor(ms);
  sleeping_ = false;
}

void TVekSlideLoader::SlidesChanged(const TSlideCache::TItems& items, int32_t count) {
  if (!onSlidesReady_) return;
  auto set = MakeRef<TSlidesCache>(this);
  TDrawContainer* raw[TSlidesCache::kCapacity] = {};
  for (int32_t i = 0; i < TSlidesCache::kCapacity && i < static_cast<int32_t>(items.size()); ++i)
    raw[i] = items[static_cast<size_t>(i)].Get();
  set->Assign(raw, TSlidesCache::kCapacity - 1, count, true);
  bool post = false;
  {
    TLoaderLock guard(*this);
    post = !pendingSets_;
    set->next_ = std::move(pendingSets_);
    pendingSets_ = std::move(set);
  }
  if (!post || PostBox()->Post(kSlidesPosted, nullptr)) return;
  // The box is closed or the application takes no more events: nothing in
  // the chain can be delivered, so it goes now rather than piling up.
  TRef<TSlidesCache> dropped;
  {
    TLoaderLock guard(*this);
    dropped = std::move(pendingSets_);
  }
  ReleaseChain(std::move(dropped));
}

void TVekSlideLoader::HandleMessage(int32_t kind, TRef<TRefObject>&) { PostCallback(kind); }

void TVekSlideLoader::PostCallback(int32_t id) {
  if (id != kSlidesPosted) OV_FAIL(u"TVekSlideLoader.PostCallback: Unknown EventID");
  TRef<TSlidesCache> chain;
  {
    TLoaderLock guard(*this);
    chain = std::move(pendingSets_);
  }
  // Newest first in the chain: deliver the other way round.
  std::vector<TRef<TSlidesCache>> sets;
  while (chain) {
    TRef<TSlidesCache> next = chain->DetachNext();
    sets.push_back(std::move(chain));
    chain = std::move(next);
  }
  for (auto it = sets.rbegin(); it != sets.rend(); ++it) {
    onSlidesReady_(it->Get());
    it->Reset();
  }
  // The engine has let go of what it replaced: a slide ahead held back for
  // a slide that left the window may be made now.
  if (!sets.empty() && slideCache_->WaitsForRelease()) Wake();
}
