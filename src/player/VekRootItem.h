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

#include "player/ovVekSlideLoader2.h"
#include "player/ovVekSlideUtils3.h"
#include "render/DrawManager3D3.h"
#include "render/ovVekTypes2.h"

class TRootItem : public TDrawItem {
 public:
  explicit TRootItem(bool fillMargins) : FillMargins(fillMargins) {}
  void Dispose() override;

  // Picks and times the slides visible now (prepared slides ascending by
  // index, as the loader hands them) and lays out this frame's items; true
  // when a slide is visible. overlay may be nil.
  bool Prepare(TDrawContainer* const* slides, int32_t count, TDrawItem* overlay);
  bool Prepare(const TSlidesCache* slides, TDrawItem* overlay);
  bool IsInvalid() override;
  void ReleaseResources() override;
  bool Draw(T3DDrawer* drawer) override;
  // The four bars around the view's frame rectangle in MarginColor (when
  // FillMargins).
  void DrawMargins(T3DDrawer* drawer);
  // View with the item's size and offset: a slide centred in the view
  // rectangle at its natural size; any other item in View as it is.
  TViewParams GetItemView(TDrawItem* item) const;

  // This frame's items in drawing order (slides, then the overlay; nil for
  // a slide without a tree or no overlay); not owned.
  std::vector<TDrawItem*> Items;
  std::vector<TDrawItem*> PrevItems;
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
  void SetItem(size_t index, TDrawItem* item);
  void SetEffect(TVekFilter* effect);
};
