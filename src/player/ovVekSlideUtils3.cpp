/*
 * Turns show positions into prepared slides sized for the current view, and keeps a small window
 * of them around the show time. The cache's Update asks the producer which slides the time needs,
 * drops what left the window and has at most one slide produced per call, so its caller repeats it
 * until nothing changes. The producer builds each slide from the source's sections and a copy of
 * the frame geometry, which sits behind a lock because the view size is set and the frame read
 * from different places. A current timing must be set before the first production. The natural
 * size stored with each slide later tells whether it was made for another view size.
 */
#include "player/ovVekSlideUtils3.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "foundation/ovException.h"
#include "foundation/ovLog.h"
#include "foundation/udLog.h"
#include "foundation/ovNumeric.h"
#include "foundation/udTypes.h"
#include "render/DrawManager3D3.h"
#include "player/ovVekSource2.h"
#include "show/ovVekObjects4.h"

namespace {

// The frame sides become even unless they reach the view's.
int32_t EvenFrameSide(int32_t side, int32_t viewSide) { return (side % 2 != 0 && side < viewSide) ? side + 1 : side; }

TRect ClipToView(const TRect& r, int32_t width, int32_t height) {
  return {std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, width), std::min(r.Bottom, height)};
}

// Also true for a rectangle that clipping turned inside out because the frame lies wholly outside
// the view.
bool IsEmptyFrameRect(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// The frame of size frame centred on (cx, cy).
TRect CentredFrame(float cx, float cy, TSize frame) {
  // Only the left and top edges are rounded. The others are derived from them, so the rectangle
  // keeps the exact frame size whichever way the centre rounds.
  const int32_t left = RoundHalfEven32(cx - static_cast<float>(frame.Width) * 0.5f);
  const int32_t top = RoundHalfEven32(cy - static_cast<float>(frame.Height) * 0.5f);
  return {left, top, left + frame.Width, top + frame.Height};
}

}  // namespace

// ---- TFrameGeometry

void TFrameGeometry::SetDesignSize(int32_t width, int32_t height) {
  // One bad side replaces both, so a stored width is never paired with a default height.
  DesignSize = (width < 1 || height < 1) ? kDefaultDesignSize : TSize{width, height};
}

TSize TFrameGeometry::ScaledFrameSize(TSize view, TFloatPoint scalePercent, double aspect, bool fill) {
  // Without a view there is no frame (fill mode would divide by its zero side).
  if (view.Width < 1 || view.Height < 1) return {0, 0};
  // The fit is done at 100 % and the percentages are applied again at the end. A 1600 x 900 view
  // at 50 % is 3200 x 1800 here; aspect 4:3 makes the box 2400 x 1800, and with f at 1 the frame
  // comes out as 1200 x 900.
  const TFloatPoint unscaled{static_cast<float>(view.Width) / scalePercent.X * 100.0f,
                             static_cast<float>(view.Height) / scalePercent.Y * 100.0f};
  TFloatPoint box{static_cast<float>(static_cast<double>(unscaled.Y) * aspect), unscaled.Y};
  const float f = fill ? 1.0f / FitScale(box, unscaled) : FitScale(unscaled, box);
  // A factor this near 1 is float noise; applying it could tip a side across a rounding boundary.
  if (std::fabs(f - 1.0f) > 0.00001f) box = {box.X * f, box.Y * f};
  const int32_t w = RoundHalfEven32(box.X * scalePercent.X / 100.0f);
  const int32_t h = RoundHalfEven32(box.Y * scalePercent.Y / 100.0f);
  // An odd side grows by one pixel only while it is smaller than the view: 767 in a view of 768
  // becomes 768, while 767 in a view of 767 stays, as it would otherwise stick out.
  return {EvenFrameSide(w, view.Width), EvenFrameSide(h, view.Height)};
}

// Recomputes everything that depends on the view. The percentages, aspect and fill mode have to be
// set before the frame size, which is worked out from them.
void TFrameGeometry::SetViewSize(TSize size, float scaleX, float scaleY, bool fill) {
  ScalePercent = {scaleX, scaleY};
  const double byView = size.Height > 0 ? static_cast<double>(size.Width) / size.Height : kDefaultAspect;
  // From kDesignAspectVersion on the design size decides the shape. Older projects use their
  // stored screen ratio, and without one the shape of the view itself, so that the frame can take
  // up the whole view.
  if (MinorVersion >= kDesignAspectVersion)
    Aspect = size.Height > 0 ? static_cast<double>(DesignSize.Width) / DesignSize.Height : kDefaultAspect;
  else
    Aspect = HasScreenRatio ? ScreenRatio : byView;
  FillMode = fill;
  ViewSize = size;
  ViewCenter = {static_cast<float>(size.Width) * 0.5f, static_cast<float>(size.Height) * 0.5f};
  if (size.Width < 1 || size.Height < 1)
    FrameSize = {0, 0};
  else if (FullFixedSize)
    FrameSize = FitSizeWithin(DesignSize, size);
  else
    FrameSize = ScaledFrameSize(size, ScalePercent, Aspect, FillMode);
}

TRect TFrameGeometry::GetViewFrameRect() const {
  const TRect r = ClipToView(CentredFrame(ViewCenter.X, ViewCenter.Y, FrameSize), ViewSize.Width, ViewSize.Height);
  return IsEmptyFrameRect(r) ? TRect{0, 0, 0, 0} : r;
}

// Answers for a view of the given size, not the stored one, and takes the design aspect whatever
// the project's version. The percentages and the fill mode are those of the last SetViewSize.
TRect TFrameGeometry::GetFrameRect(int32_t width, int32_t height) const {
  const double aspect = height > 0 ? static_cast<double>(DesignSize.Width) / DesignSize.Height : kDefaultAspect;
  const TSize frame = ScaledFrameSize({width, height}, ScalePercent, aspect, FillMode);
  const TRect whole = CentredFrame(static_cast<float>(width) * 0.5f, static_cast<float>(height) * 0.5f, frame);
  const TRect clipped = ClipToView(whole, width, height);
  if (IsEmptyFrameRect(clipped)) return {0, 0, 0, 0};
  // In fill mode the overhang is kept: a frame 1422 wide in a view 1000 wide runs from -211 to
  // 1211, where the clipped form would give 0 to 1000.
  return FillMode ? whole : clipped;
}

// Takes the percentages out of the frame size: a frame 800 wide at 50 % has a natural width of
// 1600. Below 32 the answer is false, but size still holds a usable substitute in the frame's
// proportions, so 16 x 9 at 100 % becomes 32 x 18. The cache takes false as a sign not to refresh.
bool TFrameGeometry::GetSlideNaturalSize(TFloatPoint& size) const {
  size = {static_cast<float>(FrameSize.Width) / ScalePercent.X * 100.0f,
          static_cast<float>(FrameSize.Height) / ScalePercent.Y * 100.0f};
  if (size.X >= 32) return true;
  if (FrameSize.Width > 0 && FrameSize.Height > 0)
    size = {32, static_cast<float>(FrameSize.Height) * 32.0f / static_cast<float>(FrameSize.Width)};
  else
    size = {32, 18};
  return false;
}

// ---- TDrawContainer

void TDrawContainer::SetTime(double t) {
  // The slide runs on the time within one pass of the show: with a RepeatOffset of 60000, t =
  // 61000 reaches it as 1000. The filter counts from the slide's own start instead.
  if (Slide) Slide->SetTimeAndUpdate(t - RepeatOffset, true);
  if (Filter) Filter->CurrentTime = t - Info.StartTime;
}

void TDrawContainer::Dispose() {
  Slide = nullptr;
  Filter = nullptr;
  Timing = nullptr;
  Maker = nullptr;  // after the slide that refers to it
  TRefObject::Dispose();
}

// ---- TSlideProducer

// The geometry and its lock. The host's frame-size callback holds it too,
// so a host that outlives its producer (a sibling still uses it) never
// reaches a freed producer.
struct TSlideProducer::TShared : TRefObject {
  mutable std::mutex Lock;
  TFrameGeometry Geometry;
};

namespace {

// Every effect slide gets a repeat index of its own.
std::atomic<int32_t> gEffectSlideRepeatIndex{0};

constexpr double kPreShowSlideStart = -1073741823;

int32_t ReadMainInteger(TIniList* main, StringView key, int32_t def) {
  return TIniItem::AsInteger(TIniList::FindItem(main, key), def);
}

}  // namespace

TSlideProducer::TSlideProducer(TRef<TVekSource> source, TRef<TVekSlideHost> host)
    : source_(std::move(source)), shared_(MakeRef<TShared>()) {
  OV_ASSERT(source_, u"ovVekSlideUtils3: no show source");
  TIniFile* doc = source_->Document();
  TIniList* main = TIniList::FindSection(doc, u"Main");
  TFrameGeometry& g = shared_->Geometry;
  g.SetDesignSize(source_->DesignWidth(), source_->DesignHeight());
  g.FullFixedSize = TIniItem::AsBoolean(TIniList::FindItem(main, u"opt_scr_fullfixedsize"), false);
  // A project without the key counts as kDesignAspectVersion and so takes its aspect from the
  // design size.
  g.MinorVersion = ReadMainInteger(main, u"MinorVersion", kDesignAspectVersion);
  // NaN as the default tells a missing ratio from every number the project could store.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double ratio = TIniItem::AsFloat(TIniList::FindItem(main, u"opt_scr_ratio"), nan);
  g.HasScreenRatio = !std::isnan(ratio);
  g.ScreenRatio = g.HasScreenRatio ? ratio : 0;
  if (host) {
    host_ = std::move(host);
  } else {
    TRef<TShared> shared = shared_;
    // The host's section lookup holds its own reference to the document, so it still works after
    // Dispose has let go of the source.
    TRef<TIniFile> document(doc);
    host_ = MakeRef<TVekSlideHost>(
        [shared] {
          std::lock_guard<std::mutex> lock(shared->Lock);
          const TRect r = shared->Geometry.GetViewFrameRect();
          return TSize{r.Right - r.Left, r.Bottom - r.Top};
        },
        [document](StringView name) { return TIniList::FindSection(document.Get(), name); },
        TIniList::ReadItemString(main, u"PathToButtons", u""), TRef<TVekFileAccessor>(source_->FileAccessor()));
    ownsHost_ = true;
    host_->SlideCount = source_->SlideCount();
    host_->DesignSize = g.DesignSize;
    host_->DecodeSwitches = {true, true};
  }
}

TSlideProducer::~TSlideProducer() = default;

void TSlideProducer::Dispose() {
  host_ = nullptr;
  source_ = nullptr;
  {
    std::lock_guard<std::mutex> lock(timingLock_);
    currentTiming_ = nullptr;
  }
  TVekSlideProducer::Dispose();
}

void TSlideProducer::SetCurrentTiming(TRef<ITiming> timing) {
  std::lock_guard<std::mutex> lock(timingLock_);
  currentTiming_ = std::move(timing);
}

// The copy is counted while the lock is held, so the caller's timing stays alive even if
// SetCurrentTiming replaces it right afterwards.
TRef<ITiming> TSlideProducer::GetCurrentTiming() const {
  std::lock_guard<std::mutex> lock(timingLock_);
  return currentTiming_;
}

void TSlideProducer::SetViewSize(TSize size, float scaleX, float scaleY, bool fill) {
  std::lock_guard<std::mutex> lock(shared_->Lock);
  shared_->Geometry.SetViewSize(size, scaleX, scaleY, fill);
}

// Changes the design size alone. The stored frame size and aspect keep their old values until the
// next SetViewSize works them out again.
void TSlideProducer::SetDesignSize(int32_t width, int32_t height) {
  TSize design;
  {
    std::lock_guard<std::mutex> lock(shared_->Lock);
    shared_->Geometry.SetDesignSize(width, height);
    // Read back rather than taken from the arguments, because sides below 1 were replaced by the
    // default.
    design = shared_->Geometry.DesignSize;
  }
  // A host made by another producer (this one is a custom transition's
  // sibling) keeps the show's design size.
  if (ownsHost_) host_->DesignSize = design;
}

TFloatPoint TSlideProducer::GetScalePercent() {
  std::lock_guard<std::mutex> lock(shared_->Lock);
  return shared_->Geometry.ScalePercent;
}

bool TSlideProducer::IsFillMode() {
  std::lock_guard<std::mutex> lock(shared_->Lock);
  return shared_->Geometry.FillMode;
}

TRect TSlideProducer::GetFrameRect(int32_t viewWidth, int32_t viewHeight) const {
  std::lock_guard<std::mutex> lock(shared_->Lock);
  return shared_->Geometry.GetFrameRect(viewWidth, viewHeight);
}

TRect TSlideProducer::GetViewFrameRect() const {
  std::lock_guard<std::mutex> lock(shared_->Lock);
  return shared_->Geometry.GetViewFrameRect();
}

bool TSlideProducer::GetSlideNaturalSize(TFloatPoint& size) const {
  std::lock_guard<std::mutex> lock(shared_->Lock);
  return shared_->Geometry.GetSlideNaturalSize(size);
}

// Gives out a whole copy, so that a slide under construction sees one consistent view even if
// SetViewSize runs meanwhile.
TFrameGeometry TSlideProducer::Geometry() const {
  std::lock_guard<std::mutex> lock(shared_->Lock);
  return shared_->Geometry;
}

// Sets the percentages that bring the natural size to the frame size: natural 1920 in a frame of
// 960 gives 50. They differ from the view's own percentages when the natural size was raised to
// its minimum: a frame 16 wide at 100 % has natural width 32, so the slide gets 50.
void TSlideProducer::SetScaleParams(TVekSlide& slide, const TFrameGeometry& g) const {
  const TFloatPoint n = slide.NaturalSize;
  // A zero natural side (an empty frame) leaves the slide at 100 %.
  slide.Props->SetCurrentValue(kFieldScaleX, n.X > 0 ? static_cast<float>(g.FrameSize.Width) * 100 / n.X : 100);
  slide.Props->SetCurrentValue(kFieldScaleY, n.Y > 0 ? static_cast<float>(g.FrameSize.Height) * 100 / n.Y : 100);
}

// Makes the slide for position n, where a negative n stands for the picture before the show. The
// result is nil when the source has no section for the slide; ProduceSlide turns that into a
// container without a slide.
TRef<TVekSlide> TSlideProducer::MakeSlide(int32_t n, int32_t repeatIndex) {
  const TFrameGeometry g = Geometry();
  TFloatPoint natural;
  // The result can be ignored, since natural is filled in either way.
  g.GetSlideNaturalSize(natural);
  TIniFile* doc = source_->Document();
  TIniList* main = TIniList::FindSection(doc, u"Main");
  if (n < 0) {
    // Behind the first slide's incoming transition: slide 0's background.
    auto slide = MakeRef<TVekSlide>(host_.Get(), 0, this);
    slide->SetNaturalSize(natural.X, natural.Y);
    SetScaleParams(*slide, g);
    const bool any = source_->SlideCount() > 0;
    slide->Timing = {kPreShowSlideStart, 0, 0, any ? source_->Slide(0).InDuration : 0};
    if (TIniList* first = any ? source_->GetSlideSection(0) : nullptr) slide->LoadBackground(main, first);
    return slide;
  }
  const int32_t count = source_->SlideCount();
  OV_ASSERT(count > 0, u"No Slides in Presentation");
  // Brings a position past the end back into the show: 12 in a show of 10 slides is slide 2.
  if (n >= count) n %= count;
  TIniList* section = source_->GetSlideSection(n);
  if (!section) return nullptr;
  auto slide = MakeRef<TVekSlide>(host_.Get(), repeatIndex, this);
  slide->SetNaturalSize(natural.X, natural.Y);
  const TSlideInfo& info = source_->Slide(n);
  slide->LoadSlide(main, section, TIniList::FindSection(doc, u"Times"), false, n, info.InDuration, info.OutDuration,
                   false);
  SetScaleParams(*slide, g);
  auto filter = MakeRef<TVekFilter>();
  double duration = 0, softness = 0;
  // Fills duration and softness as well, so it has to run before the two lines that read them.
  filter->Effect = source_->GetSlideEffect(n, duration, softness);
  filter->Time = duration;
  filter->SmoothLine = static_cast<float>(softness);
  slide->Transition = filter;
  return slide;
}

TRef<TVekSlide> TSlideProducer::MakeCustomEffectSlide(TIniList* node) {
  if (!node) return nullptr;
  const TFrameGeometry g = Geometry();
  TIniFile* doc = source_->Document();
  // The counter is shared by all producers, so effect slides of siblings do not get the same index
  // either.
  auto slide = MakeRef<TVekSlide>(host_.Get(), gEffectSlideRepeatIndex.fetch_add(1, std::memory_order_relaxed), this);
  // Computed directly, without the minimum width that GetSlideNaturalSize applies.
  slide->SetNaturalSize(static_cast<float>(g.FrameSize.Width) / g.ScalePercent.X * 100.0f,
                        static_cast<float>(g.FrameSize.Height) / g.ScalePercent.Y * 100.0f);
  slide->Timing.Start = 0;
  slide->Timing.Stop = TIniItem::AsInteger(TIniList::FindItem(node, u"CustomEffTime"), 2000);
  slide->LoadSlide(TIniList::FindSection(doc, u"Main"), node, TIniList::FindSection(doc, u"Times"), false, -1, 0, 0,
                   true);
  SetScaleParams(*slide, g);
  return slide;
}

// The sibling shares the source and the host but has a geometry of its own, which needs its own
// SetViewSize. The host's frame-size callback goes on reading the geometry of the producer that
// made the host. The timing is copied once; a later SetCurrentTiming here does not reach the
// sibling.
TRef<TVekSlideProducer> TSlideProducer::MakeSiblingProducer() {
  auto sibling = MakeRef<TSlideProducer>(source_, host_);
  sibling->SetCurrentTiming(GetCurrentTiming());
  return sibling;
}

TRef<TVekDialog> TSlideProducer::MakeDialog(const String& name) {
  const TFrameGeometry g = Geometry();
  return ::MakeDialog(source_->Document(), host_.Get(), this, name, g.FrameSize, g.ScalePercent);
}

// Returns a container even when the slide could not be made; its Slide is then nil. Since the
// container still takes the slide's place in the window, the cache does not ask for the same
// broken slide on every pass.
TRef<TDrawContainer> TSlideProducer::ProduceSlide(int32_t n) {
  TRef<ITiming> timing = GetCurrentTiming();
  OV_ASSERT(timing, u"TSlideProducer.CurrentTiming not Assigned");
  auto c = MakeRef<TDrawContainer>();
  c->Maker = TRef<TRefObject>(this);
  c->SlideIndex = n;
  c->Timing = timing;
  // Position 23 in a show of 10 slides with a repeat of 2 gives slide 3 and an offset of two show
  // lengths. The lower bound of 0 keeps a position before the show from getting a negative offset.
  const int32_t repeat = std::max(source_->GetSlideTiming(n, c->Info), 0);
  GetCurrentLog()->Write(u"....................................... " + FromASCII(std::to_string(n)));
  const int32_t count = source_->SlideCount();
  c->RepeatOffset = repeat * source_->ShowLength();
  OV_ASSERT(n < 0 || count > 0, u"No Slides in Presentation");
  // A slide that raises is logged and left out, so one broken section does not stop the slides
  // after it.
  try {
    c->Slide = MakeSlide(n < 0 ? n : n - repeat * count, repeat);
  } catch (const std::exception& e) {
    GetCurrentLog()->Write(u"Slide " + FromASCII(std::to_string(n)) + u" not produced: " + FromUTF8(e.what()));
    c->Slide = nullptr;
  }
  if (c->Slide) {
    c->NaturalSize = c->Slide->NaturalSize;
    // The same filter object as the slide's transition, so the time that SetTime writes to it is
    // seen by the slide too.
    c->Filter = c->Slide->Transition;
  } else {
    // The size it was made for, so that a size change re-produces it once
    // and not at every refresh.
    GetSlideNaturalSize(c->NaturalSize);
  }
  return c;
}

// Moves slideCursor_, which WindowSpan reads afterwards, so a span belongs to the latest window
// search. No lock guards the cursor: both calls belong on one thread.
void TSlideProducer::FindSlideWindow(double t, int32_t& first, int32_t& last) {
  source_->FindSlideWindow(t, slideCursor_, first, last);
}

bool TSlideProducer::WindowSpan(double& from, double& to) const {
  return source_->SlideWindowSpan(slideCursor_, from, to);
}

// ---- TSlideCache

TSlideCache::TSlideCache(TRef<TSlideProducer> producer, int32_t depth)
    : Tick([] { return TickCount64(); }), producer_(std::move(producer)) {
  OV_ASSERT(producer_, u"ovVekSlideUtils3: no slide producer");
  OV_ASSERT(depth >= 1 && depth <= kMaxItems, u"ovVekSlideUtils3: window depth out of range");
  depth_ = std::clamp(depth, 1, kMaxItems);
}

void TSlideCache::Dispose() {
  Clear();
  leaving_.clear();
  waiting_ = false;
  producer_ = nullptr;
  TRefObject::Dispose();
}

// Ticks are kept in 32 bits and compared by unsigned difference: from 0xFFFFFFF0 to 0x00000010 is
// 32, although the later number is smaller.
uint32_t TSlideCache::Now() const { return static_cast<uint32_t>(Tick()); }

void TSlideCache::Changed() {
  if (OnChanged) OnChanged(*this, items_, count_);
}

// Does not call OnChanged; whoever empties the cache this way has to tell its listeners.
void TSlideCache::Clear() {
  for (int32_t i = 0; i < count_; ++i) items_[static_cast<size_t>(i)] = nullptr;
  count_ = 0;
}

void TSlideCache::Insert(int32_t index, TRef<TDrawContainer> container) {
  OV_ASSERT(count_ < kMaxItems, u"ovVekSlideUtils3: the slide cache is full");
  OV_ASSERT(index >= 0 && index <= count_, u"ovVekSlideUtils3: slide cache index out of range");
  // Runs from the end so that no item is overwritten before it has moved.
  for (int32_t i = count_; i > index; --i) items_[static_cast<size_t>(i)] = std::move(items_[static_cast<size_t>(i - 1)]);
  items_[static_cast<size_t>(index)] = std::move(container);
  ++count_;
}

void TSlideCache::Delete(int32_t index) {
  OV_ASSERT(index >= 0 && index < count_, u"ovVekSlideUtils3: slide cache index out of range");
  for (int32_t i = index; i + 1 < count_; ++i) items_[static_cast<size_t>(i)] = std::move(items_[static_cast<size_t>(i + 1)]);
  --count_;
  // Empties the slot past the new end. When the last item is deleted the loop moves nothing, and
  // this line is what releases it.
  items_[static_cast<size_t>(count_)] = nullptr;
}

// Exact comparison is enough, because an unchanged geometry yields the same floats each time.
int32_t TSlideCache::FirstStale(const TFloatPoint& size) const {
  for (int32_t i = 0; i < count_; ++i) {
    const TFloatPoint n = items_[static_cast<size_t>(i)]->NaturalSize;
    if (n.X != size.X || n.Y != size.Y) return i;
  }
  return -1;
}

// Gives the tick at which Update would make a stale slide again, or -1 when there is none or the
// view is too small. With a wait of 100 and 30 ticks gone by, the answer is now + 70.
int64_t TSlideCache::RefreshDue() const {
  TFloatPoint size;
  if (!producer_->GetSlideNaturalSize(size) || FirstStale(size) < 0) return -1;
  const int64_t now = Tick();
  const uint32_t wait = refreshing_ ? kRefreshStep : kRefreshInterval;
  const uint32_t since = static_cast<uint32_t>(now) - lastRefreshTick_;
  return since >= wait ? now : now + (wait - since);
}

bool TSlideCache::StillLeaving() {
  // Only this cache can hand a slide that left out again: a count of one
  // stays one.
  std::erase_if(leaving_, [](const TRef<TDrawContainer>& c) { return c->RefCount() <= 1; });
  return !leaving_.empty();
}

// Answers -1 unless Update is holding a slide back. Otherwise it gives the tick at which the wait
// runs out, even if the slides that left are still held elsewhere.
int64_t TSlideCache::LeaveDue() const {
  if (!waiting_.load(std::memory_order_relaxed)) return -1;
  const int64_t now = Tick();
  const uint32_t since = static_cast<uint32_t>(now) - leftTick_;
  return since >= kLeaveWait ? now : now + (kLeaveWait - since);
}

bool TSlideCache::QuietSpan(double& from, double& to) const {
  // A slide held back changes the window without the time moving.
  if (waiting_.load(std::memory_order_relaxed)) return false;
  // Update drops and makes slides only when the window's first slide moves.
  return producer_->WindowSpan(from, to);
}

// One step towards the window for time t: drop what left it, then make the first missing slide,
// or, when none is missing, make one stale slide again. True means that the items changed and
// another call may find more to do; false means that there is nothing to do now, though a
// held-back or stale slide may still be waiting for its time.
bool TSlideCache::Update(double t) {
  int32_t first = 0, last = 0;
  producer_->FindSlideWindow(t, first, last);
  const int32_t lastVisible = last;
  // The window is widened to the full depth: first 4 with depth 3 covers 4 to 6. If the time
  // itself needs only 4 and 5, lastVisible stays 5 and slide 6 counts as made ahead.
  last = first + depth_ - 1;

  // Drop what left the window; one item always stays, so that something
  // can be drawn until its successor exists.
  bool changed = false;
  // The index stays put after a deletion, as the next item has moved into its place. With items 1
  // and 2 and a window of 5 to 7, slide 1 goes now, and slide 2 goes in the next call, once 5 has
  // been made.
  for (int32_t i = 0; i < count_ && count_ > 1;) {
    const int32_t index = items_[static_cast<size_t>(i)]->SlideIndex;
    if (index >= first && index <= last) {
      ++i;
      continue;
    }
    TRef<TDrawContainer> gone = items_[static_cast<size_t>(i)];
    Delete(i);
    Changed();
    // The sets made by Changed hold it until they are delivered; the count
    // says whether anything beside this reference does.
    if (gone->RefCount() > 1) {
      // The clock starts with the first slide of a group to leave. Later ones do not restart it,
      // so a steady stream of departures cannot stretch the wait.
      if (leaving_.empty()) leftTick_ = Now();
      leaving_.push_back(std::move(gone));
    }
    gone = nullptr;
    changed = true;
  }

  // The first window slide not present yet.
  int32_t missing = first;
  // Relies on the items being ascending: with 4 and 6 present in a window of 4 to 6 the result is
  // 5, and with all three it is 7, past the end. An older item left over from before the window
  // matches nothing and is passed by.
  for (int32_t i = 0; i < count_ && missing <= last; ++i)
    if (items_[static_cast<size_t>(i)]->SlideIndex == missing) ++missing;
  if (missing <= last) {
    // Only a slide made ahead can wait for memory in use elsewhere to be let go; one that is
    // visible at t is made at once.
    if (missing > lastVisible && !leaving_.empty()) {
      // Set before the look: a set let go after it wakes the loader.
      waiting_ = true;
      if (StillLeaving() && Now() - leftTick_ < kLeaveWait) return changed;
    }
    waiting_ = false;
    leaving_.clear();
    // Made before the items are touched, so if production or the callback raises, the cache keeps
    // its old content and the next call tries the same slide again.
    TRef<TDrawContainer> made = producer_->ProduceSlide(missing);
    if (OnProduced) OnProduced(*this, made.Get());
    // Finds the place by index, since a leftover may lie on either side: after a jump back from
    // slide 9 to 2, the new slide goes in front.
    int32_t at = 0;
    while (at < count_ && items_[static_cast<size_t>(at)]->SlideIndex < missing) ++at;
    Insert(at, std::move(made));
    Changed();
    // After a new slide the next refresh waits for the long interval again, so that filling the
    // window comes before remaking slides.
    refreshing_ = false;
    return true;
  }

  // Nothing is made: what left is let go of here or where it is held.
  waiting_ = false;
  leaving_.clear();
  // Every window slide is there: re-produce one made at another natural
  // size once its time has come (the difference of the ticks is taken
  // modulo 2^32, so their wrap-around costs nothing).
  TFloatPoint size;
  const int32_t stale = producer_->GetSlideNaturalSize(size) ? FirstStale(size) : -1;
  if (stale < 0) {
    refreshing_ = false;
    return changed;
  }
  // Taken before production and stored after it, so the next wait is counted from the start of
  // this refresh.
  const uint32_t now = Now();
  if (now - lastRefreshTick_ < (refreshing_ ? kRefreshStep : kRefreshInterval)) return changed;
  TRef<TDrawContainer> made = producer_->ProduceSlide(items_[static_cast<size_t>(stale)]->SlideIndex);
  if (OnProduced) OnProduced(*this, made.Get());
  // The old slide is kept until the listeners have been given its replacement, and is released
  // only then.
  TRef<TDrawContainer> old = std::move(items_[static_cast<size_t>(stale)]);
  items_[static_cast<size_t>(stale)] = std::move(made);
  Changed();
  old = nullptr;
  lastRefreshTick_ = now;
  // Further stale slides follow after the short step, one per call, until none is left and the
  // flag is reset above.
  refreshing_ = true;
  return true;
}
