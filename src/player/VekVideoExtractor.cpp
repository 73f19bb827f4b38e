#include "player/VekVideoExtractor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <malloc.h>
#include <utility>

#include "foundation/ovClock.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/udThreads2.h"
#include "render/YUVImage.h"

namespace in_VekVideoExtractor {

// Holds the monitor's lock for a scope.
class TLocked {
 public:
  explicit TLocked(ovMonitors::TMonitor& monitor) : monitor_(monitor) { monitor_.Lock(); }
  ~TLocked() { monitor_.Unlock(); }
  TLocked(const TLocked&) = delete;
  TLocked& operator=(const TLocked&) = delete;

 private:
  ovMonitors::TMonitor& monitor_;
};

// The distance of two frame numbers; numbers far apart (an invalid item)
// do not overflow.
int64_t Distance(int32_t a, int32_t b) { return std::llabs(int64_t(a) - int64_t(b)); }

// The parameters the extractor works with: a rate that is a positive
// number, and a frame count that is either known or kUnboundedFrameCount.
TVideoParams UsableParams(TVideoParams p) {
  if (!(p.FrameRate > 0.0) || !std::isfinite(p.FrameRate)) p.FrameRate = TVekVideoExtractor::kDefaultFrameRate;
  if (p.FrameCount <= 0) {
    const int64_t counted = p.Duration > 0 ? RoundHalfEven64(double(p.Duration) * p.FrameRate * 0.001) : 0;
    p.FrameCount = counted > 0 && counted < kUnboundedFrameCount ? int32_t(counted) : kUnboundedFrameCount;
  }
  return p;
}

}  // namespace in_VekVideoExtractor

using in_VekVideoExtractor::Distance;
using in_VekVideoExtractor::TLocked;

TVekVideoExtractor::TVekVideoExtractor(TRef<TFrameSource> source, bool ownsSource)
    : Source(std::move(source)), OwnsSource(ownsSource) {
  OV_ASSERT(Source, u"The video extractor needs a frame source");
  Params = in_VekVideoExtractor::UsableParams(Source->Params);
  WantedFrame = kVideoItemEmpty;
  // The worker starts one priority step below its creator and comes back
  // after its first frame (Execute).
  Start([this] { Execute(); }, false);
}

void TVekVideoExtractor::Dispose() {
  // The extractor keeps a reference to its source in either case; it is
  // given up here.
  Source.Reset();
  {
    TLocked locked(*this);
    Items.clear();
    Count = 0;
  }
  TVideoExtractorFace::Dispose();
}

void TVekVideoExtractor::ClearFrames() {
  TLocked locked(*this);
  Terminate();
  Items.clear();
  Count = 0;
}

void TVekVideoExtractor::PutFrame(TYUVImage* frame) {
  TVideoItem item;
  item.Frame = TRef<TYUVImage>(frame);
  StoreFrame(item);
}

void TVekVideoExtractor::StoreFrame(TVideoItem& item) {
  if (!item.Frame) return;
  {
    TLocked locked(*this);
    AddItem(item);
  }
  item.Frame.Reset();
  item.ShownFrame = kVideoItemEmpty;
  item.FrameNumber = kVideoItemEmpty;
}

int32_t TVekVideoExtractor::FrameAtTime(double time) {
  const double x = time * Params.FrameRate * 0.001;
  // Params.FrameCount is at least 1 here; an unbounded video keeps the
  // following frame's number representable.
  const int32_t last = Params.FrameCount == kUnboundedFrameCount ? kUnboundedFrameCount - 1 : Params.FrameCount - 1;
  if (!(x > 0.0)) return 0;  // NaN too
  if (x >= double(last)) return last;
  return RoundHalfEven32(x);
}

void TVekVideoExtractor::FrameTimeRange(int32_t index, double& start, double& finish) {
  start = double(ToSingle((double(index) - 0.5) * 1000.0)) / Params.FrameRate;
  finish = double(ToSingle((double(index) + 0.5) * 1000.0)) / Params.FrameRate;
}

void TVekVideoExtractor::Seek(double time, bool wait) {
  TLocked locked(*this);
  for (int32_t i = 0; i < Count; ++i)
    if (Items[size_t(i)].Frame->ContentLost.load()) Items[size_t(i)].FrameNumber = kVideoItemInvalid;
  const int32_t f = FrameAtTime(time);
  if (IndexOfFrame(f) < 0) WantedFrame = f;
  if (!wait) return;
  // Until the worker has tried the frame, stops, or the time runs out. A
  // worker that waits for an image to fill tries nothing until the caller
  // gives one back, so the seek does not wait for it: two waits on the one
  // monitor would end each other's (taking the lock back wakes the other)
  // and spin until the time ran out.
  const int64_t deadline = ClockNowMs() + kSeekWaitMs;
  while (!StopRequested && WantedFrame == f && !(WorkerIdle && Count == 0)) {
    const int64_t left = deadline - ClockNowMs();
    if (left <= 0) break;
    Wait(uint32_t(left));
  }
}

bool TVekVideoExtractor::TakeNearestFrame(TVideoItem& item, double time, double rate) {
  const int32_t f = FrameAtTime(time);
  TLocked locked(*this);
  int32_t best = -1;
  int64_t bestDistance = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t n = Items[size_t(i)].FrameNumber;
    const int64_t d = Distance(f, n);
    // Equal distances go to the earlier frame; exact matches to the last.
    if (best < 0 || d < bestDistance || (d == bestDistance && n <= f)) {
      best = i;
      bestDistance = d;
    }
  }
  if (best < 0) {
    item.Frame.Reset();
    return false;
  }
  item = RemoveItem(best);
  item.ShownFrame = f;
  FramesTaken = true;
  int32_t next = f + 1;
  if (rate > 0.0) {
    next = FrameAtTime(time + 1000.0 / rate);
    if (next == f) next = f + 1;
  }
  if (item.FrameNumber != next && IndexOfFrame(next) < 0) WantedFrame = next;
  return bestDistance == 0;
}

int32_t TVekVideoExtractor::FrameOfItem(int32_t index) {
  TLocked locked(*this);
  if (index < 0 || index >= Count) return kVideoItemEmpty;
  return Items[size_t(index)].FrameNumber;
}

int32_t TVekVideoExtractor::FrameCount() {
  TLocked locked(*this);
  return Count;
}

int32_t TVekVideoExtractor::Capacity() {
  TLocked locked(*this);
  return int32_t(Items.size());
}

int32_t TVekVideoExtractor::GetWantedFrame() {
  TLocked locked(*this);
  return WantedFrame;
}

void TVekVideoExtractor::AddItem(TVideoItem item) {
  if (size_t(Count) == Items.size()) Items.resize(Items.empty() ? 4 : Items.size() * 2);
  OV_ASSERT(size_t(Count) < Items.size(), u"The frame store did not grow");
  Items[size_t(Count++)] = std::move(item);
}

TVideoItem TVekVideoExtractor::RemoveItem(int32_t index) {
  TVideoItem item = std::move(Items[size_t(index)]);
  for (int32_t i = index; i + 1 < Count; ++i) Items[size_t(i)] = std::move(Items[size_t(i) + 1]);
  Items[size_t(--Count)] = TVideoItem();
  return item;
}

bool TVekVideoExtractor::StoreFilled() const {
  if (Count == 0) return false;
  for (int32_t i = 0; i < Count; ++i)
    if (Items[size_t(i)].FrameNumber < 0) return false;
  return true;
}

int32_t TVekVideoExtractor::IndexOfFrame(int32_t frame) const {
  for (int32_t i = 0; i < Count; ++i)
    if (Items[size_t(i)].FrameNumber == frame) return i;
  return -1;
}

void TVekVideoExtractor::Execute() {
  const TRef<TFrameSource> source = Source;
  // One priority step below the creator until the first frame is in hand.
  TThread* worker = nullptr;
  {
    TLocked locked(*this);
    worker = ActiveThread;
  }
  const int32_t startPriority = worker->GetPriority();
  worker->SetPriority(startPriority - 1);
  bool priorityRestored = false;
  // The source holds a decoder the worker has used since it last had it
  // given up.
  bool decoderUsed = false;
  for (;;) {
    int32_t wanted = kVideoItemEmpty;
    bool idle = false;
    {
      TLocked locked(*this);
      const int64_t idleSince = ClockNowMs();
      while (!StopRequested && (WantedFrame < 0 || Count == 0)) {
        WorkerIdle = true;
        if (!decoderUsed) {
          Wait();
          continue;
        }
        const int64_t limit = FramesTaken ? int64_t{kIdleReleaseMs} : StoreFilled() ? 0 : int64_t{kAheadReleaseMs};
        const int64_t left = idleSince + limit - ClockNowMs();
        if (left <= 0) {
          idle = true;
          break;
        }
        Wait(uint32_t(left));
      }
      WorkerIdle = false;
      if (StopRequested) return;
      if (!idle) wanted = WantedFrame;
    }
    if (idle) {
      source->ReleaseDecoder();
      decoderUsed = false;
      decoderReleases_.fetch_add(1);
      continue;
    }
    decoderUsed = true;
    SysSleep(0);
    const bool reached = source->GotoFrame(wanted);
    TVideoItem item;
    {
      TLocked locked(*this);
      if (StopRequested) return;
      if (IndexOfFrame(wanted) >= 0) {
        // Already stored: nothing to decode.
        if (WantedFrame == wanted) WantedFrame = kVideoItemEmpty;
        continue;
      }
      // The consumer took every image meanwhile: wait for one to come back.
      if (Count == 0) continue;
      // Refill the item farthest from the frame; of equal distances the
      // later frame goes.
      int32_t refill = -1;
      int64_t farthest = -1;
      for (int32_t i = 0; i < Count; ++i) {
        const int32_t n = Items[size_t(i)].FrameNumber;
        const int64_t d = Distance(wanted, n);
        if (d > farthest || (d == farthest && n > wanted)) {
          refill = i;
          farthest = d;
        }
      }
      OV_ASSERT(refill >= 0, u"No frame to refill");
      item = RemoveItem(refill);
    }
    // Out of the store while it is filled: the consumer never sees a half
    // filled image. A frame the source could not reach leaves the image and
    // its number as they were; an image that could not be filled is
    // labelled invalid. Either way the next request for the frame decodes
    // it again, and no image carries a number it does not show.
    if (reached) {
      const bool lost = item.Frame->ContentLost.exchange(false);
      if (source->GetYUVFrame(item.Frame.Get())) {
        item.FrameNumber = wanted;
      } else {
        item.FrameNumber = kVideoItemInvalid;
        if (lost) item.Frame->ContentLost.store(true);
      }
    }
    if (!priorityRestored) {
      worker->SetPriority(startPriority);
      priorityRestored = true;
    }
    {
      TLocked locked(*this);
      // After ClearFrames the image is given up rather than stored again.
      if (StopRequested) return;
      AddItem(std::move(item));
      if (WantedFrame == wanted) WantedFrame = kVideoItemEmpty;
    }
    if (const TVideoFrameStoredHook& hook = VideoFrameStoredHook()) hook();
  }
}

TVideoFrameStoredHook& VideoFrameStoredHook() {
  static TVideoFrameStoredHook hook;
  return hook;
}

void InstallVideoExtractor() {
  VideoExtractorFactory() = [](TRef<TFrameSource> source, bool ownsSource) -> TRef<TVideoExtractorFace> {
    if (!source) return nullptr;
    return MakeRef<TVekVideoExtractor>(std::move(source), ownsSource);
  };
}

namespace in_VekVideoExtractor {

[[maybe_unused]] const bool kInstalled = [] {
  InstallVideoExtractor();
  return true;
}();

// Every video slide brings an extractor worker and a decoder with threads of
// its own, and they end with the slide. glibc gives new threads heap arenas
// of their own (up to eight per core), and with the trim threshold the
// renderer sets an arena keeps the most it ever held: arena after arena grows
// to a whole decoder's pictures, and a repeating show of videos climbs pass
// after pass. With two arenas what one slide freed serves the next. glibc
// fixes the limit when threads first need more arenas, so it is set before
// the program starts any.
constexpr int kHeapArenas = 2;
[[maybe_unused]] const bool kArenasLimited = [] {
  mallopt(M_ARENA_MAX, kHeapArenas);
  return true;
}();

}  // namespace in_VekVideoExtractor
