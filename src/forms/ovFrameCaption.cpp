/*
 * Lays out, paints and hit-tests three controls: a line of text with child controls beside it, a
 * panel with a background and text, and a placed image. Text and font changes rebuild text
 * layouts, after which positions are computed and kept for painting. In the caption, Layout
 * decides between no text, whole text and shortened text, and Paint, GetClientRect and
 * ContainsPoint all follow that choice. The image keeps its basis and offset apart from the
 * placement derived from them, so UpdateOrigin has to follow a change to either.
 */
#include "forms/ovFrameCaption.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovColors.h"
#include "foundation/ovNumeric.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"

// Gives nil for any other kind of surface, on which the Paint methods below draw nothing.
TDrawSurface* AsDrawSurface(TFrameSurface& surface) { return dynamic_cast<TDrawSurface*>(&surface); }

namespace {

enum TBidiClass { bcNone, bcL, bcR, bcAL };

// A coarse split by code ranges: Latin and Cyrillic count as left-to-right, Hebrew and Arabic as
// right-to-left. Digits, spaces and punctuation get bcNone and so never decide a direction.
TBidiClass ClassOf(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= 0x00C0 && c <= 0x00F6) ||
      (c >= 0x00F9 && c <= 0x02A8) || (c >= 0x0401 && c <= 0x044F) || (c >= 0x0451 && c <= 0x045C))
    return bcL;
  if (c >= 0x0591 && c <= 0x05F4) return bcR;
  if ((c >= 0x0621 && c <= 0x064A) || (c >= 0x066E && c <= 0x06D3)) return bcAL;
  return bcNone;
}

// The start of a width w aligned within [a, b].
int32_t AlignIn(uint8_t alignment, bool rtl, int32_t a, int32_t b, int32_t w) {
  // 0 follows the reading direction, 1 centres, 3 aligns right and the rest align left. For a 0, b
  // 100 and w 30 the starts are 35, 70 and 0. A w wider than the space can give a start before a.
  if (alignment == 0) alignment = rtl ? 3 : 2;
  switch (alignment) {
    case 1:
      return DivTrunc(b - a - w, 2) + a;
    case 3:
      return b - w;
    default:
      return a;
  }
}

// Each channel of from moved k/256 of the way to to.
TFColor MoveTowards(TFColor from, TFColor to, int32_t k) {
  // Signed arithmetic lets a channel fall as well as rise: from 200 to 100 with k 128 gives 150.
  // With k 255, the largest alpha, it gives 101, just short of the target.
  auto ch = [k](uint8_t f, uint8_t t) { return uint8_t(f + (int32_t(t) - int32_t(f)) * k / 256); };
  return TFColor{ch(from.B, to.B), ch(from.G, to.G), ch(from.R, to.R)};
}

}  // namespace

// The first character with a direction decides, so digits followed by a Hebrew letter are
// right-to-left. Text without such a character, empty text included, is left-to-right.
bool IsRightToLeftText(StringView text) {
  for (char16_t c : text) {
    const TBidiClass k = ClassOf(c);
    if (k == bcL) return false;
    if (k == bcR || k == bcAL) return true;
  }
  return false;
}

// ---- Caption

TFrameCaption::TFrameCaption(TDrawFrame* frame) : TFrameControl(frame) { TakeParentFont(); }

void TFrameCaption::Dispose() {
  // Set first, because Layout, ChildRemoved and HandleEvent test it and must not lay out a caption
  // whose text objects are gone.
  Destroying = true;
  TextLayout = nullptr;
  PartLayout = nullptr;
  EllipsisLayout = nullptr;
  TFrameControl::Dispose();
}

void TFrameCaption::TakeParentFont() {
  if (!Parent) return;
  TFontParams parentFont;
  Parent->GetFont(parentFont);
  AssignFontParams(Font, parentFont, InheritMask);
}

void TFrameCaption::SetText(StringView text) {
  String filtered;
  if (TextFilter) TextFilter(filtered, text);
  else filtered = String(text);
  // Compared after filtering, so input that filters to the present text causes no rebuild.
  if (filtered == Text) return;
  Text = std::move(filtered);
  // Must precede Rebuild, whose call to Layout places text and children by this flag.
  RightToLeft = IsRightToLeftText(Text);
  Rebuild(false, true);
}

void TFrameCaption::SetFont(const TFontParams& font, uint8_t inheritMask) {
  const TFontParams old = Font;
  // The mask has to be in place before TakeParentFont, which uses it to merge the parent's font
  // into the new one. The comparison below then sees the merged result.
  InheritMask = inheritMask;
  Font = font;
  TakeParentFont();
  if (!SameFontParams(old, Font) || !SameColorPair(old, Font)) Rebuild(true, true);
  NotifyFontChanged();
}

void TFrameCaption::SetAlignment(uint8_t alignment) {
  if (alignment == Alignment) return;
  Alignment = alignment;
  Layout();
  Invalidate();
}

void TFrameCaption::Rebuild(bool fontChanged, bool report) {
  Invalidate();
  TextLayout = nullptr;
  PartLayout = nullptr;
  // No count of characters equals -1, so the next shortened layout cuts a new part even if it has
  // the same length as before.
  partCount_ = -1;
  // The ellipsis depends on the font alone and survives a change of text.
  if (fontChanged) EllipsisLayout = nullptr;
  if (Frame && Frame->Device && !Text.empty())
    TextLayout = Frame->CreateTextLayout(Text, 0, StringLength(Text), Font, 0);
  Layout();
  NotifyFontChanged();
  if (report) Changed(nullptr);
}

// Without a text layout the font's metrics are used, so an empty caption still has a line height.
int32_t TFrameCaption::TextHeight() {
  TFontMetrics m;
  if (TextLayout) TextLayout->GetFontMetrics(m);
  else if (Frame) Frame->GetFontMetrics(m, Font);
  return m.Height;
}

// With Width 200, visible children of 20 and 30, ChildSpacing 5 and text 100 wide, total is 55 and
// 145 remain for the text. Under placement 0 and automatic alignment, left-to-right text starts at
// 55 after the children; right-to-left text starts at 45 with the children from 150 to 200.
void TFrameCaption::Layout() {
  if (Destroying) return;
  std::vector<TFrameControl*> kids;
  int32_t total = 0, ascent = 0, descent = 0;
  for (TFrameControl* c : Children) {
    if (!c->IsShown()) continue;
    kids.push_back(c);
    total += c->Width;
    if (c->Baseline >= 0) {
      ascent = std::max(ascent, c->Baseline);
      descent = std::max(descent, c->Height - c->Baseline);
    }
  }
  // The spacing is counted once, between the text and the children as a group; the children
  // themselves touch.
  if (!kids.empty()) total += ChildSpacing;

  TFontMetrics m;
  if (TextLayout) TextLayout->GetFontMetrics(m);
  else if (Frame) Frame->GetFontMetrics(m, Font);
  TextY = DivTrunc(Height - m.Height, 2);
  // Published before the children are placed, since those with a baseline of their own are set on
  // this one.
  Baseline = TextY + m.Ascent;

  const int32_t avail = Width - total;
  const int32_t textWidth = TextLayout ? TextLayout->GetWidth() : 0;
  // LayoutMode 0 draws no text, 1 draws all of it and 2 draws a beginning and an ellipsis.
  if (!TextLayout || avail <= 0) {
    LayoutMode = 0;
    drawnWidth_ = 0;
  } else if (textWidth > avail && UseEllipsis) {
    LayoutMode = 2;
    if (!EllipsisLayout && Frame) EllipsisLayout = Frame->CreateTextLayout(u"\u2026", 0, 1, Font, 0);
    const int32_t ellipsisWidth = EllipsisLayout ? EllipsisLayout->GetWidth() : 0;
    if (ellipsisWidth < avail) {
      // The longest beginning that fits, ending between clusters.
      const int32_t room = avail - ellipsisWidth;
      int32_t count = 0;
      // With 100 available and an ellipsis of 12, room is 88. If 8 characters take 80 and 9 take
      // 91, count ends at 8, or lower if 8 would split a cluster.
      for (int32_t k = 1; k <= TextLayout->Length; ++k) {
        if (TextLayout->GetRangeWidth(0, k) > room) break;
        if (k < TextLayout->Length && TextLayout->IsSameCluster(k)) continue;
        count = k;
      }
      // Resizing runs this often, so the part is cut again only when its length changes. A count
      // of 0 leaves the ellipsis alone.
      if (count != partCount_) {
        PartLayout = count > 0 ? TextLayout->CreateSubElement(0, count) : nullptr;
        partCount_ = count;
      }
      drawnWidth_ = ellipsisWidth + (PartLayout ? PartLayout->GetWidth() : 0);
    } else {
      PartLayout = nullptr;
      // Forgetting the count makes a later, wider layout create the part again.
      partCount_ = -1;
      drawnWidth_ = ellipsisWidth;
    }
  } else {
    // Text that is too wide also comes here when UseEllipsis is off; it keeps its full width and
    // Paint's clip cuts it.
    LayoutMode = 1;
    drawnWidth_ = textWidth;
  }

  const int32_t w = drawnWidth_;
  const int32_t childWidth = kids.empty() ? 0 : total - ChildSpacing;
  int32_t childX = 0;
  // 1 pins the children to the left edge and 2 to the right, with the text aligned in what
  // remains. Otherwise text and children form one block: 0 puts the children before the text in
  // reading order, other values after it.
  switch (ChildPlacement) {
    case 1:
      childX = 0;
      TextX = AlignIn(Alignment, RightToLeft, total, Width, w);
      break;
    case 2:
      TextX = AlignIn(Alignment, RightToLeft, 0, Width - total, w);
      childX = Width - childWidth;
      break;
    default: {
      const int32_t block = AlignIn(Alignment, RightToLeft, 0, Width, w + total);
      const bool textFirst = ChildPlacement == 0 ? RightToLeft : !RightToLeft;
      if (textFirst) {
        TextX = block;
        childX = block + w + ChildSpacing;
      } else {
        childX = block;
        TextX = block + total;
      }
    }
  }
  for (TFrameControl* c : kids) {
    // Children with a baseline line up with the text; the others are centred in the height.
    const int32_t y = c->Baseline >= 0 ? Baseline - c->Baseline : DivTrunc(Height - c->Height, 2);
    c->SetPosition(childX, y);
    childX += c->Width;
  }
}

void TFrameCaption::GetClientRect(TRect& rect) {
  // In mode 0 rect is left as the caller passed it.
  if (LayoutMode == 1) rect = {TextX, TextY, TextX + drawnWidth_, TextY + TextHeight()};
  else if (LayoutMode == 2) rect = {0, 0, Width, Height};
}

void TFrameCaption::Paint(TFrameSurface& surface) {
  TDrawSurface* s = AsDrawSurface(surface);
  if (!s) return;
  const TRect clip{0, 0, Width, Height};
  if (LayoutMode == 1) {
    s->DrawText(TextLayout.Get(), {TextX, TextY}, clip);
  } else if (LayoutMode == 2) {
    const int32_t partWidth = PartLayout ? PartLayout->GetWidth() : 0;
    const int32_t ellipsisWidth = EllipsisLayout ? EllipsisLayout->GetWidth() : 0;
    // Right-to-left text ends on the left, so the ellipsis stands there and the part is moved
    // right by its width.
    if (RightToLeft) {
      if (EllipsisLayout) s->DrawText(EllipsisLayout.Get(), {TextX, TextY}, clip);
      if (PartLayout) s->DrawText(PartLayout.Get(), {TextX + ellipsisWidth, TextY}, clip);
    } else {
      if (PartLayout) s->DrawText(PartLayout.Get(), {TextX, TextY}, clip);
      if (EllipsisLayout) s->DrawText(EllipsisLayout.Get(), {TextX + partWidth, TextY}, clip);
    }
  }
}

void TFrameCaption::MouseEvent(TMouseEx& mouse) {
  if (mouse.Kind == mkPress && mouse.Button == mbLeft && !mouse.Captured) Click();
  TFrameControl::MouseEvent(mouse);
}

void TFrameCaption::Resized() {
  Layout();
  if (Frame) Frame->SetClip({0, 0, Width, Height}, true);
  TFrameControl::Resized();
}

void TFrameCaption::ChildInserted(TFrameControl* child) {
  // A child's width takes room from the text, so HandleEvent lays the caption out again when the
  // child is resized.
  child->GetEvents()->AddHandler(ceResized, this);
  Layout();
  Changed(nullptr);
  TFrameControl::ChildInserted(child);
}

void TFrameCaption::ChildRemoved(TFrameControl* child) {
  if (child->Events) child->Events->RemoveHandler(ceResized, this);
  if (!Destroying) {
    Layout();
    Changed(nullptr);
  }
  TFrameControl::ChildRemoved(child);
}

void TFrameCaption::HandleEvent(TRefObject*, int32_t tag, TRefObject*) {
  if (!Destroying && tag == ceResized) Layout();
}

void TFrameCaption::RefreshFont() {
  TakeParentFont();
  // Passing false for report keeps Changed from being raised; ParentFontChanged does the same.
  Rebuild(true, false);
}

void TFrameCaption::GetFont(TFontParams& font) { font = Font; }

void TFrameCaption::ParentFontChanged(bool& cont) {
  TakeParentFont();
  Rebuild(true, false);
  cont = false;  // the rebuild told the children already
}

bool TFrameCaption::ContainsPoint(int32_t x, int32_t y) {
  // Just the drawn text is hit, not the whole control: text from 55 to 155 leaves x 160 outside
  // even in a caption 200 wide.
  if (MouseTransparent || LayoutMode == 0) return false;
  return x >= TextX && x < TextX + drawnWidth_ && y >= TextY && y < TextY + TextHeight();
}

int32_t TFrameCaption::GetPreferredWidth() {
  int32_t w = TextLayout ? TextLayout->GetWidth() : 0;
  for (TFrameControl* c : Children)
    if (c->IsShown()) w += c->Width;
  return w;
}

int32_t TFrameCaption::GetPreferredHeight(int32_t) {
  if (!Frame) return 0;
  int32_t h = TextHeight(), ascent = 0, descent = 0;
  for (TFrameControl* c : Children) {
    if (!c->IsShown()) continue;
    if (c->Baseline >= 0) {
      ascent = std::max(ascent, c->Baseline);
      descent = std::max(descent, c->Height - c->Baseline);
    } else {
      h = std::max(h, c->Height);
    }
  }
  // Children on one baseline can need more height than any of them has. Height 16 with baseline 12
  // and height 14 with baseline 6 need 12 above and 8 below, so 20.
  return std::max(h, ascent + descent);
}

TFrameCaption* CreateFrameCaption(TFrameControl* parent, StringView text) {
  auto* c = new TFrameCaption(parent->CreateChildFrame());
  c->SetText(text);
  return c;
}

// ---- Panel

TFramePanel::TFramePanel(TDrawFrame* frame) : TFrameControl(frame) {}

void TFramePanel::Dispose() {
  Background = nullptr;
  TextLayout = nullptr;
  TFrameControl::Dispose();
}

void TFramePanel::Paint(TFrameSurface& surface) {
  TDrawSurface* s = AsDrawSurface(surface);
  if (!s) return;
  const TRect r{0, 0, Width, Height};
  // A background replaces the colour, and a colour with alpha 0 is not filled.
  if (Background) Background->Draw(*s, r);
  else if (Color >> 24) s->FillRect(r, Color);
  if (TextLayout) s->DrawText(TextLayout.Get(), {TextX, TextY}, r);
}

void TFramePanel::MouseEvent(TMouseEx& mouse) {
  // MouseMode 0 makes ContainsPoint fail, 2 clicks on a left press, and other values take the
  // mouse without clicking.
  if (MouseMode == 2 && mouse.Kind == mkPress && mouse.Button == mbLeft && !mouse.Captured) Click();
  TFrameControl::MouseEvent(mouse);
}

void TFramePanel::EnabledChanged() {
  NotifyFontChanged();
  // The disabled colour from GetFont goes into the text layout when it is created, so the layout
  // has to be made again.
  RebuildText();
  TFrameControl::EnabledChanged();
}

void TFramePanel::Resized() {
  if (ClipChildren && Frame) Frame->SetClipRect({0, 0, Width, Height});
  PlaceText();
  TFrameControl::Resized();
}

void TFramePanel::GetFont(TFontParams& font) {
  // An own font is returned untouched, without the disabled colour or the panel's colour behind
  // it.
  if (OwnFont) {
    font = Font;
    return;
  }
  TFrameControl::GetFont(font);
  if (!IsEnabled())
    if (TControlStyles* styles = GetStyles()) font.Color = RGBRecOfARGB(styles->Shadow3D);
  if ((Color >> 24) && font.ColorFlag) font.Color2 = RGBRecOfARGB(Color);
}

bool TFramePanel::ContainsPoint(int32_t x, int32_t y) {
  return MouseMode != 0 && TFrameControl::ContainsPoint(x, y);
}

int32_t TFramePanel::GetPreferredWidth() { return TextLayout ? TextLayout->GetWidth() : Width; }

int32_t TFramePanel::GetPreferredHeight(int32_t) {
  if (!TextLayout) return Height;
  TFontMetrics m;
  TextLayout->GetFontMetrics(m);
  return m.Height;
}

void TFramePanel::SetColor(uint32_t color) {
  // While a background is set the new colour is dropped, not kept for later.
  if (color == Color || Background) return;
  const bool wasVisible = (Color >> 24) != 0;
  Color = color;
  if (wasVisible) Invalidate();
  // From one colour with alpha 0 to another nothing visible changes, so neither this branch nor
  // the one above repaints.
  if (!wasVisible && (Color >> 24)) {
    if (!OwnFont) NotifyFontChanged();
    Invalidate();
  }
}

void TFramePanel::SetBackground(TFrameDrawable* background, bool takeOver) {
  Background = takeOver ? TRef<TFrameDrawable>::Adopt(background) : TRef<TFrameDrawable>(background);
  Invalidate();
}

void TFramePanel::SetClipChildren(bool clip) {
  ClipChildren = clip;
  if (Frame) Frame->SetClip({0, 0, Width, Height}, clip);
}

void TFramePanel::SetText(StringView text) {
  if (Text == text) return;
  Text = String(text);
  RebuildText();
}

void TFramePanel::SetTextAlign(uint8_t align) {
  if (align == TextAlign) return;
  TextAlign = align;
  PlaceText();
  Invalidate();
}

void TFramePanel::RebuildText() {
  Invalidate();
  TextLayout = nullptr;
  if (Text.empty() || !Frame) return;
  TFontParams font;
  GetFont(font);
  // This matters for an own font: alpha 128 takes Color2 halfway to the panel's colour. Otherwise
  // GetFont has already put a visible panel's colour there, and alpha 0 moves nothing.
  if (font.ColorFlag) font.Color2 = MoveTowards(font.Color2, RGBRecOfARGB(Color), int32_t(Color >> 24));
  TextLayout = Frame->CreateTextLayout(Text, 0, StringLength(Text), font, 0);
  PlaceText();
}

void TFramePanel::PlaceText() {
  if (!TextLayout) return;
  TFontMetrics m;
  TextLayout->GetFontMetrics(m);
  TextY = DivTrunc(Height - m.Height, 2);
  Baseline = TextY + m.Ascent;
  const int32_t w = TextLayout->GetWidth();
  // The numbering differs from the caption's: 1 is left, 2 right and the rest centre. Text of 140
  // in a width of 100 starts at 0 and not at -20, so its beginning stays visible.
  switch (TextAlign) {
    case 1:
      TextX = 0;
      break;
    case 2:
      TextX = std::max(0, Width - w);
      break;
    default:
      TextX = std::max(0, DivTrunc(Width - w, 2));
  }
}

TFramePanel* CreateFramePanel(TFrameControl* parent, StringView text) {
  auto* p = new TFramePanel(parent->CreateChildFrame());
  p->SetText(text);
  return p;
}

// ---- Image

TFrameImage::TFrameImage(TDrawFrame* frame) : TFrameControl(frame) {}

void TFrameImage::Dispose() {
  Placement.Cache = nullptr;
  DisabledImage = nullptr;
  Image = nullptr;
  TFrameControl::Dispose();
}

void TFrameImage::SetBackColor(uint32_t color) {
  if (color == BackColor) return;
  BackColor = color;
  Invalidate();
}

void TFrameImage::SetImage(TImage* image, bool owned, int32_t sizeMode) {
  Image = owned ? TRef<TImage>::Adopt(image) : TRef<TImage>(image);
  OwnsImage = owned;
  // Both were made from the previous picture and would show it again if kept.
  DisabledImage = nullptr;
  Placement.Cache = nullptr;
  if (Image && !IsEnabled()) GetDisabledImage();
  // 0 resets the placement and takes the picture's size, or 0 by 0 without one. 1 resets the
  // placement and keeps the size; higher values keep both.
  if (sizeMode <= 1) {
    Placement.ResetAxes();
    Basis = TBasis2D{{0, 0}, {1, 0}, {0, 1}, 1};
    Offset = {0, 0};
    BasisValid = false;
    UpdateOrigin();
  }
  if (sizeMode == 0) SetSize(Image ? Image->Width() : 0, Image ? Image->Height() : 0);
  Invalidate();
}

void TFrameImage::SetDrawParams(TFloatPoint origin, TFloatPoint offset, TFloatPoint axisX, TFloatPoint axisY) {
  Offset = offset;
  Placement.SetAxes(axisX, axisY);
  // Kind 0 is a plain shift and needs just the origin. For the other kinds Paint and ContainsPoint
  // rely on BasisValid before using the basis.
  if (Placement.Kind != 0) {
    BasisValid = InitBasis2D(Basis, origin, axisX, axisY);
  } else {
    Basis.Origin = origin;
    BasisValid = false;
  }
  UpdateOrigin();
  Invalidate();
}

void TFrameImage::UpdateOrigin() {
  if (Placement.Kind == 0) {
    // The picture's point at Offset lands on the origin: origin 50 and offset 10 draw the picture
    // from 40.
    Placement.Origin = {Basis.Origin.X - Offset.X, Basis.Origin.Y - Offset.Y};
    Transformed = Placement.Origin.X != 0 || Placement.Origin.Y != 0;
  } else if (!BasisValid) {
    Placement.Origin = {0, 0};
  } else {
    Placement.Origin = Basis2DPoint(Basis, {-Offset.X, -Offset.Y});
    Transformed = true;
  }
}

// Built on first use and kept until SetImage. If no readable bitmap is found, nothing is stored
// and Paint shows no picture while the control is disabled.
TImage* TFrameImage::GetDisabledImage() {
  if (DisabledImage || !Image) return DisabledImage.Get();
  auto* src = dynamic_cast<TDirectBitmap*>(
      Image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()));
  if (!src) return nullptr;
  const int32_t w = Image->Width(), h = Image->Height();
  TRef<TSysDirectWrapper> copy = CreateSysDirectBitmap(w, h, pfA8R8G8B8);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* from = src->Pixels8(y);
    uint8_t* to = copy->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      to[x * 4] = from[x * 4];
      to[x * 4 + 1] = from[x * 4 + 1];
      to[x * 4 + 2] = from[x * 4 + 2];
      // Halving alpha fades the picture with its colours unchanged: 255 becomes 127.
      to[x * 4 + 3] = uint8_t(from[x * 4 + 3] >> 1);
    }
  }
  DisabledImage = ImageFromBitmap(copy.Get(), false);
  return DisabledImage.Get();
}

void TFrameImage::Paint(TFrameSurface& surface) {
  TDrawSurface* s = AsDrawSurface(surface);
  if (!s) return;
  const TRect r{0, 0, Width, Height};
  if (BackColor >> 24) s->FillRect(r, BackColor);
  // The negated test also turns away a NaN opacity.
  if (!Image || (Placement.Kind != 0 && !BasisValid) || !(Placement.Opacity > 0)) return;
  TImage* picture = IsEnabled() || DisabledMode == 1 ? Image.Get() : GetDisabledImage();
  if (!picture) return;
  // The simple call takes neither shift nor opacity, so it serves just an unshifted picture at
  // full opacity.
  if (Placement.Kind == 0 && !Transformed && Placement.Opacity >= 1) s->DrawBitmap(picture, r, 0, 0);
  else s->DrawBitmapEx(picture, r, Placement);
}

void TFrameImage::EnabledChanged() {
  Invalidate();
  TFrameControl::EnabledChanged();
}

bool TFrameImage::ContainsPoint(int32_t x, int32_t y) {
  if (HitThreshold <= 0) return TFrameControl::ContainsPoint(x, y);
  // Alpha ends at 255, so a threshold of 256 or more turns off hits altogether, while 0 or less
  // accepts the whole rectangle.
  if (HitThreshold >= 256 || !TFrameControl::ContainsPoint(x, y)) return false;
  if (int32_t(BackColor >> 24) >= HitThreshold) return true;
  if (!Image) return false;
  int32_t px, py;
  if (Placement.Kind == 0) {
    // Undoes the shift of UpdateOrigin: with origin 50 and offset 10, x 50 reads picture column
    // 10.
    px = RoundHalfEven32(double(x) - Basis.Origin.X + Offset.X);
    py = RoundHalfEven32(double(y) - Basis.Origin.Y + Offset.Y);
  } else {
    if (!BasisValid) return false;
    const TFloatPoint uv = PointToBasis2D(Basis, {float(x), float(y)});
    px = RoundHalfEven32(double(uv.X) + Offset.X);
    py = RoundHalfEven32(double(uv.Y) + Offset.Y);
  }
  int32_t alpha = 0;
  if (px >= 0 && py >= 0 && px < Image->Width() && py < Image->Height()) {
    // A picture without an alpha channel counts as opaque. Points outside it, or a bitmap that
    // cannot be read, leave alpha at 0.
    if (!Image->PixelFormat() || !Image->PixelFormat()->HasAlpha) {
      alpha = 255;
    } else if (auto* b = dynamic_cast<TDirectBitmap*>(
                   Image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()))) {
      alpha = b->Pixels8(py)[px * 4 + 3];
    }
  }
  // Opacity counts as well: alpha 200 at opacity 0.5 gives 100, which hits at a threshold of 100
  // but not at 101.
  return RoundHalfEven32(alpha * double(Placement.Opacity)) >= HitThreshold;
}

TFrameImage* CreateFrameImage(TFrameControl* parent) { return new TFrameImage(parent->CreateChildFrame()); }
