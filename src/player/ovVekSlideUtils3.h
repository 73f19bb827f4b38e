// Slide production: slide numbers of an opened show turned into ready
// object trees, the slide frame inside the view, and the look-ahead cache of
// the few slides produced around the current show time.
//
// TSlideProducer builds one slide at a time (a show slide with its
// transition, the pre-show background slide, a custom dialog or the slide of
// a custom transition); TDrawContainer is one produced slide with its place
// on the show time line; TSlideCache keeps at most three of them around the
// time it is updated with, producing one missing slide per update.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovIni.h"
#include "imaging/ovBitmap.h"
#include "player/ovVekDialogs.h"
#include "player/ovVekTimings2.h"
#include "render/ovVekTypes2.h"
#include "show/ovShowFace.h"
#include "show/ovVekSlide.h"
#include "show/ovVekSlideHost.h"
#include "show/ovVekSlideProducer.h"

class TVekSource;

// The design size a show gets when its own has a side below 1.
inline constexpr TSize kDefaultDesignSize{1920, 1080};
// The aspect taken when there is no view height to divide by.
inline constexpr double kDefaultAspect = 1.333333333;
// Shows older than this document version take the frame's aspect from
// "opt_scr_ratio".
inline constexpr int32_t kDesignAspectVersion = 13;

// The slide frame inside a view: the values it is computed from and the
// results. A plain value; TSlideProducer keeps one under its lock.
struct TFrameGeometry {
  TSize ViewSize{0, 0};
  TFloatPoint ScalePercent{100, 100};
  double Aspect = kDefaultAspect;
  bool FillMode = false;
  TFloatPoint ViewCenter{0, 0};
  TSize FrameSize{0, 0};
  TSize DesignSize = kDefaultDesignSize;
  bool FullFixedSize = false;
  // "MinorVersion" of "Main" and, for older documents, "opt_scr_ratio"
  // (HasScreenRatio false when the key is missing or not a number).
  int32_t MinorVersion = kDesignAspectVersion;
  bool HasScreenRatio = false;
  double ScreenRatio = 0;

  // The design size, a side below 1 giving kDefaultDesignSize.
  void SetDesignSize(int32_t width, int32_t height);
  // Stores the view and its scale, computes Aspect, ViewCenter and
  // FrameSize. A view with a side below 1 has the empty frame.
  void SetViewSize(TSize size, float scaleX, float scaleY, bool fill);
  // The frame centred in the current view, clipped to it; the zero
  // rectangle when nothing of it is inside.
  TRect GetViewFrameRect() const;
  // The frame inside a view of width x height at the design aspect: clipped
  // to the view in fit mode, whole (it may reach past the view) in fill
  // mode; the zero rectangle when nothing of it is inside.
  TRect GetFrameRect(int32_t width, int32_t height) const;
  // The frame in unscaled pixels; false (with a 32-pixel-wide stand-in of
  // the frame's proportions) when that is narrower than 32.
  bool GetSlideNaturalSize(TFloatPoint& size) const;

  // The frame size for a view at an aspect (no FullFixedSize).
  static TSize ScaledFrameSize(TSize view, TFloatPoint scalePercent, double aspect, bool fill);
};

// One produced slide as the rest of the player sees it. Immutable after
// production except for the time it passes to its slide and transition.
class TDrawContainer : public TRefObject {
 public:
  TFloatPoint NaturalSize{0, 0};  // the slide's natural size when produced
  TRef<ITiming> Timing;           // the producer's show time
  TRef<TVekSlide> Slide;          // nil when the slide has no section
  TSlideInfo Info;                // absolute show times, repetition included (no name)
  double RepeatOffset = 0;        // whole show lengths before this repetition
  TRef<TVekFilter> Filter;        // the slide's incoming transition, nil when none
  int32_t SlideIndex = 0;         // as asked (not reduced; -1 the pre-show slide)
  // The slide refers to its producer and host without owning them; the
  // container keeps them while anyone holds it (the GUI side may hold a set
  // of slides past the loader that made them).
  TRef<TRefObject> Maker;

  // The slide at show time t (minus the repetition) and the transition at
  // t since the slide's start.
  void SetTime(double t);
  void Dispose() override;
};

class TSlideProducer : public TVekSlideProducer {
 public:
  // Source is required. Without a host the producer makes one over the
  // source's file accessor and owns it; only an owned host follows
  // SetDesignSize.
  explicit TSlideProducer(TRef<TVekSource> source, TRef<TVekSlideHost> host = nullptr);
  ~TSlideProducer() override;

  TVekSource* GetSource() const { return source_.Get(); }
  TVekSlideHost* GetHost() const { return host_.Get(); }
  bool OwnsHost() const { return ownsHost_; }

  // The shared show time; set before the first ProduceSlide.
  void SetCurrentTiming(TRef<ITiming> timing);
  TRef<ITiming> GetCurrentTiming() const;

  // ---- Geometry (any thread; guarded by the producer's lock)
  void SetViewSize(TSize size, float scaleX, float scaleY, bool fill) override;
  void SetDesignSize(int32_t width, int32_t height) override;
  TFloatPoint GetScalePercent() override;
  bool IsFillMode() override;
  TRect GetFrameRect(int32_t viewWidth, int32_t viewHeight) const;
  TRect GetViewFrameRect() const;
  bool GetSlideNaturalSize(TFloatPoint& size) const;
  // A copy of the whole geometry, taken under the lock.
  TFrameGeometry Geometry() const;

  // ---- Production (the loader's worker)
  // Slide n of repetition repeatIndex (n < 0: the pre-show slide); nil when
  // the slide has no section.
  virtual TRef<TVekSlide> MakeSlide(int32_t n, int32_t repeatIndex);
  TRef<TVekSlide> MakeCustomEffectSlide(TIniList* node) override;
  TRef<TVekSlideProducer> MakeSiblingProducer() override;
  // The dialog of that name, nil when the show has none.
  TRef<TVekDialog> MakeDialog(const String& name);
  // A new container for slide index n. A slide whose making raises gives a
  // container without slide or transition (the error is logged).
  TRef<TDrawContainer> ProduceSlide(int32_t n);
  // The slides visible at show time t: first and last (last = first + 1
  // while a transition runs), walking on from where the last search ended.
  void FindSlideWindow(double t, int32_t& first, int32_t& last);
  // The show times from <= t <= to over which FindSlideWindow ends where
  // the last search ended; false when the show has nothing to load.
  bool WindowSpan(double& from, double& to) const;

  void Dispose() override;

 private:
  struct TShared;  // geometry and its lock, shared with the host's callbacks
  TRef<TVekSource> source_;
  TRef<TVekSlideHost> host_;
  bool ownsHost_ = false;
  TRef<TShared> shared_;
  int32_t slideCursor_ = 0;
  mutable std::mutex timingLock_;
  TRef<ITiming> currentTiming_;

  void SetScaleParams(TVekSlide& slide, const TFrameGeometry& g) const;
};

class TSlideCache : public TRefObject {
 public:
  static constexpr int32_t kMaxItems = 3;
  using TItems = std::array<TRef<TDrawContainer>, kMaxItems>;
  using TProducedFunc = std::function<void(TSlideCache& cache, TDrawContainer* container)>;
  using TChangedFunc = std::function<void(TSlideCache& cache, const TItems& items, int32_t count)>;
  using TTickFunc = std::function<int64_t()>;

  // Re-production after a size change waits this long after the last one.
  static constexpr uint32_t kRefreshInterval = 100;
  // and this long between the slides of one re-production.
  static constexpr uint32_t kRefreshStep = 50;
  // A slide that left the window while something else still holds it (the
  // engine's set of slides in use, a set on its way there) keeps its
  // textures until that lets it go. A slide ahead, not visible yet, is made
  // once every slide that left is let go, or this long after the first of
  // them left: the slides that left and the one made after them are not
  // held at once, so the memory of a show of big pictures stays that of
  // the window.
  static constexpr uint32_t kLeaveWait = 250;

  TProducedFunc OnProduced;  // optional
  TChangedFunc OnChanged;    // optional
  // The millisecond tick; TickCount64 unless a test sets another.
  TTickFunc Tick;

  // Producer is required; depth in 1 .. 3.
  TSlideCache(TRef<TSlideProducer> producer, int32_t depth);

  TSlideProducer* Producer() const { return producer_.Get(); }
  int32_t Depth() const { return depth_; }
  int32_t Count() const { return count_; }
  const TItems& Items() const { return items_; }
  uint32_t LastRefreshTick() const { return lastRefreshTick_; }

  // Drops what left the window around t (keeping one item at least) and
  // produces one missing slide, or re-produces one slide made at another
  // natural size when its time has come. True when Items changed.
  bool Update(double t);
  // The tick at which Update would re-produce a slide made at another size,
  // -1 when none waits. (A loader that sleeps between updates wakes then.)
  int64_t RefreshDue() const;
  // The tick at which Update makes a slide ahead that waits for slides that
  // left the window to be let go, -1 when none waits. (A loader wakes then,
  // or sooner once the engine lets go of a set: WaitsForRelease.)
  int64_t LeaveDue() const;
  // True while a slide ahead waits for slides that left the window; may be
  // read on any thread.
  bool WaitsForRelease() const { return waiting_.load(std::memory_order_relaxed); }
  // After an Update that changed nothing: the show times from <= t <= to
  // at which Update changes nothing either while the view stays and no
  // refresh falls due (the window's first slide stays). False when there
  // is no such span. (A loader need not wake for a time inside it.)
  bool QuietSpan(double& from, double& to) const;
  void Clear();
  void Insert(int32_t index, TRef<TDrawContainer> container);
  void Delete(int32_t index);

  void Dispose() override;

 private:
  TRef<TSlideProducer> producer_;
  int32_t depth_ = 1;
  int32_t count_ = 0;
  TItems items_;
  uint32_t lastRefreshTick_ = 0;
  bool refreshing_ = false;  // between the slides of one re-production
  // Slides that left the window while held elsewhere, and when the first
  // of them left.
  std::vector<TRef<TDrawContainer>> leaving_;
  uint32_t leftTick_ = 0;
  std::atomic<bool> waiting_{false};

  uint32_t Now() const;
  void Changed();
  // Releases the slides that left the window that nothing else holds now;
  // true when some are still held.
  bool StillLeaving();
  // The first item made at another natural size than size, -1 when none.
  int32_t FirstStale(const TFloatPoint& size) const;
};
