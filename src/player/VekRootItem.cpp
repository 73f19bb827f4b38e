/*
 * Turns the prepared slides into a short list of items and draws it. Prepare runs first in a
 * frame: it keeps the previous list, clears the change flags and refills Items through SetItem and
 * SetEffect, which raise Invalid where something differs. IsInvalid then tells whether drawing is
 * needed. Draw relies on positions in Items: with an effect the first two entries are blended, and
 * the last entry is the overlay.
 */
#include "player/VekRootItem.h"

#include <algorithm>

#include "show/ovVekSlide.h"

namespace {

// The show time of a prepared slide's time source.
double RootSlideTime(const TDrawContainer* c) { return c->Timing ? c->Timing->GetTime() : 0; }

double RootVisibleEnd(const TSlideInfo& info) { return info.EndTime + info.OutDuration; }

TFloatPoint RootNaturalSize(TDrawItem* item) {
  auto* slide = dynamic_cast<TVekSlide*>(item);
  return slide ? slide->GetNaturalSize() : TFloatPoint{0, 0};
}

}  // namespace

void TRootItem::Dispose() {
  Items.clear();
  PrevItems.clear();
  Effect = nullptr;
  TDrawItem::Dispose();
}

// Compares by pointer with the same position in the previous frame, so a replaced slide or overlay
// forces a redraw while a change inside an item is left to its own IsInvalid.
void TRootItem::SetItem(size_t index, TDrawItem* item) {
  if (index >= PrevItems.size() || PrevItems[index] != item) Invalid = true;
  if (Items.size() <= index) Items.resize(index + 1);
  Items[index] = item;
}

// Removing an effect does not raise Invalid here. The list shrinks from slide, slide, overlay to
// slide, overlay, and SetItem notices the different entry 1.
void TRootItem::SetEffect(TVekFilter* effect) {
  const double time = effect ? effect->CurrentTime : 0;
  if (effect && time != EffectTime) Invalid = true;
  EffectTime = time;
  Effect = effect;
}

bool TRootItem::Prepare(const TSlidesCache* slides, TDrawItem* overlay) {
  TDrawContainer* items[TSlidesCache::kCapacity] = {};
  const int32_t count = slides ? std::min(slides->Count(), TSlidesCache::kCapacity) : 0;
  for (int32_t i = 0; i < count; ++i) items[i] = slides->Item(i);
  return Prepare(items, count, overlay);
}

bool TRootItem::Prepare(TDrawContainer* const* slides, int32_t count, TDrawItem* overlay) {
  // Has to be saved before the clear. When no slide is visible Items stays empty, so the next
  // slide that appears finds nothing to compare with and counts as a change.
  PrevItems = Items;
  Items.clear();
  Effect = nullptr;
  Invalid = false;
  TimeInvalid = false;
  InTransition = false;
  if (count <= 0 || slides == nullptr) {
    SetEffect(nullptr);
    return false;
  }
  int32_t last = -1;
  // Searches backwards for the latest slide that has started: with starts at 0, 5000 and 10000,
  // time 7000 picks index 1.
  for (int32_t i = count - 1; i >= 0; --i)
    if (slides[i] && RootSlideTime(slides[i]) + TimeOffset >= slides[i]->Info.StartTime) {
      last = i;
      break;
    }
  if (last < 0) return false;

  int32_t first = last;
  TVekFilter* transition = slides[last]->Filter.Get();
  // The previous slide joins in when the incoming one has a filter and the previous one is still
  // visible. With an EndTime of 5000 and an OutDuration of 1000 that lasts up to and including
  // 6000.
  if (last > 0 && transition && slides[last - 1]) {
    const TDrawContainer* prev = slides[last - 1];
    const double t = RootSlideTime(prev) + TimeOffset;
    if (t >= prev->Info.StartTime && t <= RootVisibleEnd(prev->Info)) first = last - 1;
  }

  for (int32_t i = first; i <= last; ++i) {
    double t = RootSlideTime(slides[i]) + TimeOffset;
    // Past its end the newest slide is held at its final moment. The outgoing slide needs no
    // limit, as it was just found to be within its range.
    if (i == last) t = std::min(t, RootVisibleEnd(slides[i]->Info));
    slides[i]->SetTime(t);
    LastTime = t;
  }

  // first < last implies that transition is not null, so it can be used without another test.
  if (first < last && transition->Effect) {
    SetItem(0, slides[first]->Slide.Get());
    SetItem(1, slides[last]->Slide.Get());
    SetItem(2, overlay);
    SetEffect(transition);
    InTransition = true;
  } else if (first < last) {
    // A cut: the outgoing slide stays while both overlap.
    SetItem(0, slides[first]->Slide.Get());
    SetItem(1, overlay);
    SetEffect(nullptr);
  } else {
    SetItem(0, slides[last]->Slide.Get());
    SetItem(1, overlay);
    SetEffect(nullptr);
  }
  return true;
}

bool TRootItem::IsInvalid() {
  if (Invalid || TimeInvalid) return true;
  for (TDrawItem* i : Items)
    if (i && i->IsInvalid()) return true;
  return false;
}

void TRootItem::ReleaseResources() {
  for (TDrawItem* i : Items)
    if (i) i->ReleaseResources();
  if (Effect)
    if (auto* filter = dynamic_cast<TDrawFilter*>(Effect->Filter.Get())) filter->ReleaseResources();
}

TViewParams TRootItem::GetItemView(TDrawItem* item) const {
  TViewParams v = View;
  if (dynamic_cast<TVekSlide*>(item)) {
    const TFloatPoint size = RootNaturalSize(item);
    const float vw = static_cast<float>(View.Viewport.Right - View.Viewport.Left);
    const float vh = static_cast<float>(View.Viewport.Bottom - View.Viewport.Top);
    // A 1440 x 1080 slide in a 1920 x 1080 viewport is moved right by (1920 - 1440) / 2 = 240 and
    // down by 0.
    v.LogicalSize = size;
    v.Translation = {(vw - size.X) * 0.5f + static_cast<float>(View.Viewport.Left),
                     (vh - size.Y) * 0.5f + static_cast<float>(View.Viewport.Top)};
  }
  return v;
}

void TRootItem::DrawMargins(T3DDrawer* drawer) {
  if (FillMargins) drawer->FillMargins(MarginColor[0], MarginColor[1], MarginColor[2]);
}

bool TRootItem::Draw(T3DDrawer* drawer) {
  if (Items.empty()) return true;
  // Without a pooled target the slides are drawn unsharpened.
  const bool sharpen = Sharpen > 0 && drawer->ShaderLevel() == 2 && drawer->BeginSharpen();
  auto viewOf = [&](TDrawItem* item) {
    const TViewParams v = GetItemView(item);
    return sharpen ? T3DDrawer::MakeView(v) : v;
  };
  size_t i = 0;
  if (Effect && Items.size() >= 2) {
    // A slide without a tree has nothing to blend: the other one is drawn.
    if (Items[0] && Items[1])
      drawer->DrawTransition(Items[0], Items[1], Effect, EffectTime, viewOf(Items[0]), RootNaturalSize(Items[1]));
    else if (TDrawItem* only = Items[0] ? Items[0] : Items[1])
      drawer->DrawRoot(only, viewOf(only));
    // The blended pair is done, so the loop continues with whatever lies between it and the
    // overlay.
    i = 2;
  }
  // Stops before the last entry, which is the overlay. It is drawn after EndSharpen and so is not
  // sharpened with the slides.
  for (; i + 1 < Items.size(); ++i)
    if (Items[i]) drawer->DrawRoot(Items[i], viewOf(Items[i]));
  if (sharpen) drawer->EndSharpen(Sharpen);
  // The margins are filled here when there is no overlay; TThirdSlide::Draw fills them itself
  // through DrawMargins.
  if (TDrawItem* overlay = Items.back())
    drawer->DrawRoot(overlay, GetItemView(overlay));
  else
    DrawMargins(drawer);
  return true;
}
