#include "player/VekRootItem.h"

#include <algorithm>

void TRootItem::Dispose() {
  Items.clear();
  PrevItems.clear();
  Effect = nullptr;
  TDrawItem::Dispose();
}

void TRootItem::SetItem(size_t index, const TItem& item) {
  if (index >= PrevItems.size() || PrevItems[index].Item != item.Item) Invalid = true;
  if (Items.size() <= index) Items.resize(index + 1);
  Items[index] = item;
}

void TRootItem::SetEffect(TVekFilter* effect, double time) {
  if (effect && time != EffectTime) Invalid = true;
  EffectTime = effect ? time : 0;
  Effect = effect;
}

bool TRootItem::Prepare(IRootSlide* const* slides, int32_t count, TDrawItem* overlay) {
  PrevItems = Items;
  Items.clear();
  Effect = nullptr;
  Invalid = false;
  TimeInvalid = false;
  InTransition = false;
  if (count <= 0 || slides == nullptr) {
    SetEffect(nullptr, 0);
    return false;
  }
  int32_t last = -1;
  for (int32_t i = count - 1; i >= 0; --i)
    if (slides[i] && slides[i]->GetCurrentTime() + TimeOffset >= slides[i]->GetInfo().Start) {
      last = i;
      break;
    }
  if (last < 0) return false;

  int32_t first = last;
  TVekFilter* transition = slides[last]->GetFilter();
  if (last > 0 && transition && slides[last - 1]) {
    IRootSlide* prev = slides[last - 1];
    const TSlideTiming info = prev->GetInfo();
    const double t = prev->GetCurrentTime() + TimeOffset;
    if (t >= info.Start && t <= info.VisibleEnd()) first = last - 1;
  }

  for (int32_t i = first; i <= last; ++i) {
    double t = slides[i]->GetCurrentTime() + TimeOffset;
    if (i == last) t = std::min(t, slides[i]->GetInfo().VisibleEnd());
    slides[i]->SetTime(t);
    LastTime = t;
  }

  auto slideItem = [](IRootSlide* s) { return TItem{s->GetSlideItem(), s->GetNaturalSize(), true}; };
  const TItem over{overlay, {0, 0}, false};
  if (first < last && transition->Effect) {
    SetItem(0, slideItem(slides[first]));
    SetItem(1, slideItem(slides[last]));
    SetItem(2, over);
    // The transition's time runs from the incoming slide's start.
    SetEffect(transition, LastTime - slides[last]->GetInfo().Start);
    InTransition = true;
  } else if (first < last) {
    // A cut: the outgoing slide stays while both overlap.
    SetItem(0, slideItem(slides[first]));
    SetItem(1, over);
    SetEffect(nullptr, 0);
  } else {
    SetItem(0, slideItem(slides[last]));
    SetItem(1, over);
    SetEffect(nullptr, 0);
  }
  return true;
}

bool TRootItem::IsInvalid() {
  if (Invalid || TimeInvalid) return true;
  for (const TItem& i : Items)
    if (i.Item && i.Item->IsInvalid()) return true;
  return false;
}

void TRootItem::ReleaseResources() {
  for (const TItem& i : Items)
    if (i.Item) i.Item->ReleaseResources();
  if (Effect)
    if (auto* filter = dynamic_cast<TDrawFilter*>(Effect->Filter.Get())) filter->ReleaseResources();
}

TViewParams TRootItem::GetItemView(const TItem& item) const {
  TViewParams v = View;
  if (item.IsSlide) {
    const float vw = static_cast<float>(View.Viewport.Right - View.Viewport.Left);
    const float vh = static_cast<float>(View.Viewport.Bottom - View.Viewport.Top);
    v.LogicalSize = item.Size;
    v.Translation = {(vw - item.Size.X) * 0.5f + static_cast<float>(View.Viewport.Left),
                     (vh - item.Size.Y) * 0.5f + static_cast<float>(View.Viewport.Top)};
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
  auto viewOf = [&](const TItem& item) {
    const TViewParams v = GetItemView(item);
    return sharpen ? T3DDrawer::MakeView(v) : v;
  };
  size_t i = 0;
  if (Effect && Items.size() >= 2) {
    // A slide without a tree has nothing to blend: the other one is drawn.
    if (Items[0].Item && Items[1].Item)
      drawer->DrawTransition(Items[0].Item, Items[1].Item, Effect, EffectTime, viewOf(Items[0]), Items[1].Size);
    else if (const TItem& only = Items[0].Item ? Items[0] : Items[1]; only.Item)
      drawer->DrawRoot(only.Item, viewOf(only));
    i = 2;
  }
  for (; i + 1 < Items.size(); ++i)
    if (Items[i].Item) drawer->DrawRoot(Items[i].Item, viewOf(Items[i]));
  if (sharpen) drawer->EndSharpen(Sharpen);
  const TItem& overlay = Items.back();
  if (overlay.Item)
    drawer->DrawRoot(overlay.Item, GetItemView(overlay));
  else
    DrawMargins(drawer);
  return true;
}
