// The look of list items: padding around each caption, the fonts and
// background colours of focused, selected and disabled items, and the
// background and outline an item paints. All lists of a form share the
// theme kept in the "list" style item of its control styles.
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "forms/ovControlStyles.h"
#include "forms/ovDrawFrames.h"
#include "forms/ovDrawSurface.h"
#include "foundation/ovFontParams.h"

// Item state bits.
enum : uint8_t { isFocused = 1, isSelected = 2 };

// What an item of a state paints besides its text.
struct TListItemLook {
  bool PaintBackground = false;
  uint32_t Background = 0;  // opaque ARGB
  uint32_t Outline = 0;     // opaque ARGB
};

class TListTheme : public TRefObject {
 public:
  explicit TListTheme(TControlStyles* styles);

  // The item's font (text colour and background colour) and look.
  virtual TListItemLook ItemFont(bool active, bool enabled, uint8_t state, TFontParams& font);
  // Background and outline of an item in rect; neighbours that are
  // highlighted share the line between them.
  virtual void DrawItem(bool active, bool enabled, uint8_t state, uint8_t stateAbove, uint8_t stateBelow,
                        TDrawSurface& canvas, const TRect& rect);
  // Height of a one-line item in frame's default text font; 0 without a
  // frame.
  int32_t GetItemHeight(TDrawFrame* frame);

  // Held: the style item keeps the theme, and one store serves the styles
  // of every DPI, so the theme is found by the styles it was made for.
  TRef<TControlStyles> Styles;
  int32_t PaddingLeft = 6, PaddingTop = 3, PaddingRight = 6, PaddingBottom = 3;
};

// Makes the theme of a styles object; replaceable at start-up.
using TListThemeFactory = std::function<TRef<TListTheme>(TControlStyles* styles)>;
extern TListThemeFactory ListThemeFactoryHook;

// The theme made for styles, made through the hook on first use and kept in
// the "list" style item; nil without styles.
TListTheme* GetListTheme(TControlStyles* styles);
