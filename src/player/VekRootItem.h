// The one item the playback engine hands to the draw manager per frame.
// From the engine's prepared slides it picks the slide, or the two slides
// of a running transition, visible at the show time, gives each its time
// and draws them (a transition through the draw manager), then the overlay
// on top; it fills the margins around the slide frame, sharpens the slides
// as the show asks, and tells the engine whether anything changed since
// the last frame so that unchanged frames are not drawn again.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "render/DrawManager3D3.h"
#include "render/ovVekTypes2.h"

// A prepared slide as the root item reads it. The slide loader's produced
// slides answer it; the caller keeps them alive from Prepare to Draw.
class IRootSlide {
 public:
  // The slide's place on the show's time line (absolute show time, ms).
  virtual TSlideTiming GetInfo() = 0;
  // The current show time of the slide's time source (ms).
  virtual double GetCurrentTime() = 0;
  // Gives the slide and its incoming transition the show time t (ms).
  virtual void SetTime(double t) = 0;
  // The slide's object tree; nil when the slide has nothing to draw.
  virtual TDrawItem* GetSlideItem() = 0;
  // The object tree's natural size when it was produced.
  virtual TFloatPoint GetNaturalSize() = 0;
  // The incoming transition (nil effect for a cut); nil when none.
  virtual TVekFilter* GetFilter() = 0;

 protected:
  ~IRootSlide() = default;
};

class TRootItem : public TDrawItem {
 public:
  // One item of a frame: a slide's object tree with its natural size, or
  // the overlay (no size).
  struct TItem {
    TDrawItem* Item = nullptr;  // not owned
    TFloatPoint Size{0, 0};
    bool IsSlide = false;
  };

  explicit TRootItem(bool fillMargins) : FillMargins(fillMargins) {}
  void Dispose() override;

  // Picks and times the slides visible now (slides ascending by index, as
  // the loader keeps them) and lays out this frame's items; true when a
  // slide is visible. overlay may be nil.
  bool Prepare(IRootSlide* const* slides, int32_t count, TDrawItem* overlay);
  bool IsInvalid() override;
  void ReleaseResources() override;
  bool Draw(T3DDrawer* drawer) override;
  // The four bars around the view's frame rectangle in MarginColor (when
  // FillMargins).
  void DrawMargins(T3DDrawer* drawer);
  // View with the item's size and offset: a slide centred in the view
  // rectangle; the overlay in View as it is.
  TViewParams GetItemView(const TItem& item) const;

  std::vector<TItem> Items;
  std::vector<TItem> PrevItems;
  bool FillMargins = false;
  TVekFilter* Effect = nullptr;  // not owned: held by the incoming slide
  double EffectTime = 0;
  double LastTime = 0;
  bool InTransition = false;
  // Set by the engine before Prepare: the view rectangle (Viewport) and the
  // slide frame (LogicalRect); item size and offset (0, 0).
  TViewParams View;
  // From the show's "opt_scr_hidercolor" before each draw: R, G, B.
  std::array<uint8_t, 3> MarginColor{0, 0, 0};
  // From "opt_scr_unsharpamount"; 0 draws the slides unsharpened.
  float Sharpen = 0;
  // Added to every slide's time (ms); the engine sets it while the prepared
  // slides do not cover the current time.
  double TimeOffset = 0;

 private:
  void SetItem(size_t index, const TItem& item);
  void SetEffect(TVekFilter* effect, double time);
};
