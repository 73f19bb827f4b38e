/*
 * Chooses the colours of list items, paints their highlight and finds the theme belonging to a
 * styles object. DrawItem takes its colours from ItemFont, so an override of ItemFont also changes
 * what is painted.
 */
#include "widgets/ovFrameListTheme.h"

#include "foundation/ovColors.h"

TListThemeFactory ListThemeFactoryHook = [](TControlStyles* styles) { return MakeRef<TListTheme>(styles); };

TListTheme::TListTheme(TControlStyles* styles) : Styles(TRef<TControlStyles>(styles)) {}

TListItemLook TListTheme::ItemFont(bool active, bool enabled, uint8_t state, TFontParams& font) {
  TListItemLook look;
  if (!Styles) return look;
  TControlStyles& s = *Styles;
  // Tested first, so a disabled item looks the same whether or not it is focused or selected.
  if (!enabled) {
    font = s.TextFont;
    font.Color = RGBRecOfARGB(s.Light3D);
    look.PaintBackground = true;
    look.Background = ColorFromRGBRec(font.Color2, 255);
    look.Outline = look.Background;
    return look;
  }
  if ((state & (isFocused | isSelected)) == 0) {
    font = s.TextFont;
    return look;
  }
  if (active) {
    font = s.SelFont;
  } else {
    font = s.TextFont;
    font.Color2 = AverageRGBRec(font.Color2, RGBRecOfARGB(s.Shadow3D));
  }
  // Blending in the text background sets a merely selected item apart from the focused one.
  if ((state & isSelected) && !(state & isFocused))
    font.Color2 = AverageRGBRec(font.Color2, RGBRecOfARGB(s.TextFone));
  look.PaintBackground = true;
  look.Background = ColorFromRGBRec(font.Color2, 255);
  look.Outline = ColorFromRGBRec(LerpRGBRec(font.Color2, font.Color, 64), 255);
  return look;
}

void TListTheme::DrawItem(bool active, bool enabled, uint8_t state, uint8_t stateAbove, uint8_t /*stateBelow*/,
                          TDrawSurface& canvas, const TRect& rect) {
  TFontParams font;
  const TListItemLook look = ItemFont(active, enabled, state, font);
  if (!look.PaintBackground) return;
  canvas.FillRect(rect, look.Background);
  // Equal colours mean no border, as for disabled items.
  if (look.Outline == look.Background) return;
  const int32_t l = rect.Left, t = rect.Top, r = rect.Right, b = rect.Bottom;
  canvas.FillRect({l, b - 1, r, b}, look.Outline);
  int32_t y0 = t;
  // The item above has already drawn its bottom line, which serves as this one's top. For
  // highlighted items at 0 to 20 and 20 to 40, the shared line is row 19.
  if ((stateAbove & (isFocused | isSelected)) == 0) {
    canvas.FillRect({l, t, r, t + 1}, look.Outline);
    y0 = t + 1;
  }
  canvas.FillRect({l, y0, l + 1, b - 1}, look.Outline);
  canvas.FillRect({r - 1, y0, r, b - 1}, look.Outline);
}

int32_t TListTheme::GetItemHeight(TDrawFrame* frame) {
  if (!frame || !Styles) return 0;
  TFontMetrics m{};
  frame->GetFontMetrics(m, Styles->TextFont);
  return PaddingTop + PaddingBottom + m.Height;
}

TListTheme* GetListTheme(TControlStyles* styles) {
  if (!styles) return nullptr;
  std::vector<TRef<TRefObject>>* objects = TStyleItem::GetStyles(styles->GetStyleItem(u"list"));
  if (!objects) return nullptr;
  // Matched by identity, so a theme from the hook must hold the styles it was given; otherwise
  // each call would add another.
  for (const TRef<TRefObject>& o : *objects)
    if (auto* t = dynamic_cast<TListTheme*>(o.Get()); t && t->Styles.Get() == styles) return t;
  TRef<TListTheme> theme = ListThemeFactoryHook ? ListThemeFactoryHook(styles) : MakeRef<TListTheme>(styles);
  if (!theme) return nullptr;
  objects->push_back(theme);
  // The raw pointer stays valid through the reference just stored in the style item.
  return theme.Get();
}
