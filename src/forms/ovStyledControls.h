// What the styled controls share: a per-kind style object cached in its
// style item at one scale, a small self-drawn thumb whose face is a style box
// with hot and pressed states and optional dragging (the scroll-bar thumb,
// the round box of a radio button), themes attached to style items, and two
// bitmap routines for themed widgets. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>

#include "forms/ovControlStyles.h"
#include "forms/ovFrameControls.h"
#include "forms/ovStylesStore.h"
#include "imaging/ovBitmap.h"

// What a control kind reads from its sheet section at one scale.
class TCustomStyle : public TRefObject {
 public:
  TCustomStyle(TStyleItem* item, float scale) : Item(item), Store(item ? item->Store : nullptr), Scale(scale) {}
  // Reads the kind's keys; empty here.
  virtual void Load() {}

  TStyleState* GetState(StringView stateName);
  TRef<TStageView> GetView(StringView stateName, int32_t width, int32_t height);
  bool UpdateView(TRef<TStageView>& view, StringView stateName, int32_t width, int32_t height);

  TStyleItem* Item;     // not owned: the item owns its styles
  TStylesStore* Store;  // the item's store
  float Scale;
};

// The style of class T among the item's objects at that scale, or nil.
template <class T>
T* FindCustomStyle(TStyleItem* item, float scale) {
  static_assert(std::is_base_of_v<TCustomStyle, T>, "Invalid CustomStyle Class");
  std::vector<TRef<TRefObject>>* objects = TStyleItem::GetStyles(item);
  if (!objects) return nullptr;
  for (const TRef<TRefObject>& o : *objects)
    if (auto* s = dynamic_cast<T*>(o.Get()); s && s->Scale == scale) return s;
  return nullptr;
}

// A new style of class T, attached to the item when registered, then loaded.
template <class T>
TRef<T> CreateCustomStyle(TStyleItem* item, float scale, bool registered) {
  static_assert(std::is_base_of_v<TCustomStyle, T>, "Invalid CustomStyle Class");
  auto style = MakeRef<T>(item, scale);
  if (registered)
    if (std::vector<TRef<TRefObject>>* objects = TStyleItem::GetStyles(item)) objects->push_back(style);
  style->Load();
  return style;
}

// The style a control of that kind uses: at the control styles' horizontal
// scale, found in the kind's item or made and registered. Nil without
// styles.
template <class T>
TRef<T> GetKindStyle(TControlStyles* styles, StringView kindName) {
  if (!styles) return nullptr;
  const float scale = float(styles->ScaleX);
  TStyleItem* item = styles->GetStyleItem(kindName);
  if (!item) return nullptr;
  if (T* found = FindCustomStyle<T>(item, scale)) return TRef<T>(found);
  return CreateCustomStyle<T>(item, scale, true);
}

// Thumb flags.
enum : int32_t { tfHot = 1, tfPressed = 2 };

class TStyledThumb : public TFrameControl {
 public:
  using TDragEvent = std::function<void(int32_t& x, int32_t& y)>;

  TStyledThumb(TDrawFrame* frame, TCustomStyle* style);
  void Dispose() override;

  void GetClientRect(TRect& rect) override;
  void Paint(TFrameSurface& surface) override;
  void MouseEvent(TMouseEx& mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void Resized() override;
  bool ContainsPoint(int32_t x, int32_t y) override;

  // Takes a reference to the picture (nil clears); repaints.
  void SetGlyph(TImage* glyph);
  // Chooses the state from the enabled state and Flags.
  void RefreshLook();
  // The state name of the look.
  const char16_t* LookName() const;

  TRef<TCustomStyle> Style;
  TStyleState* State = nullptr;  // owned by the store
  TRef<TStageView> View;
  TRef<TStageView> HitView;
  bool ViewDirty = true;
  TPoint DragAnchor{0, 0};
  TRef<TImage> Glyph;
  int32_t Cursor = 0;
  int32_t Flags = 0;
  TDragEvent OnDrag;
  int32_t ClickMode = 0;  // 0 never, 1 on release over the thumb, 2 on press

 private:
  void FetchView();
};

// A theme attached to a style item (one per class and item).
class TFrameControlTheme : public TRefObject {
 public:
  virtual void Init(TControlStyles* styles, TStyleItem* item) {
    Styles = styles;
    Item = item;
  }

  TControlStyles* Styles = nullptr;  // not owned
  TStyleItem* Item = nullptr;        // not owned
};

// The theme of class T attached to the kind's item, made and initialised on
// the first request; nil without styles.
template <class T>
T* GetControlTheme(TControlStyles* styles, StringView kindName) {
  static_assert(std::is_base_of_v<TFrameControlTheme, T>, "not a control theme");
  if (!styles) return nullptr;
  TStyleItem* item = styles->GetStyleItem(kindName);
  std::vector<TRef<TRefObject>>* objects = TStyleItem::GetStyles(item);
  if (!objects) return nullptr;
  for (const TRef<TRefObject>& o : *objects)
    if (auto* t = dynamic_cast<T*>(o.Get())) return t;
  auto theme = MakeRef<T>();
  objects->push_back(theme);
  theme->Init(styles, item);
  return theme.Get();
}

// A filled triangle size rows tall and size div 2 pixels wide with its left
// (points right) or right edge at x, clipped to the bitmap.
void DrawArrowGlyph(TDirectBitmap& bitmap, int32_t x, int32_t y, int32_t size, uint32_t color, bool pointsRight);
// Two-pixel bevel around the whole bitmap and the fill inside it.
void DrawBevelFrame(TDirectBitmap& bitmap, uint32_t outerLight, uint32_t innerLight, uint32_t outerDark,
                    uint32_t innerDark, uint32_t fill);
