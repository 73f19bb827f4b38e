/*
 * Loads a navigation bar from a show's description file and joins it to its host through
 * callbacks. SetPlacement has to come before Load, because Load sizes the bar from Container and
 * the change handlers do nothing until Placed is set. When the bar reports a new picture, the
 * handlers turn it into an image, compute its view rectangle and pass both to the host. Those
 * rectangles then decide which mouse events reach the bar and how they are scaled. A click comes
 * back through OnBarClick into Action, which the mouse methods empty first and copy out last.
 */
#include "player/VekNavigationPanel3.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "app/udScreen.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/ovNumeric.h"
#include "foundation/udStringUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "show/ovVirtFileResSys.h"

namespace in_VekNavigationPanel3 {

// Rounded values stay within +-2^61 so that a few of them add up in 64 bits.
constexpr double kNearestLimit = 2305843009213693952.0;  // 2^61

// v to the nearest integer, ties to even; NaN counts as 0, and values past
// +-2^61 (infinities included) are held there.
int64_t Nearest(double v) {
  // std::clamp hands a NaN back unchanged, since its comparisons are false, so NaN has to be
  // caught before the conversion.
  if (std::isnan(v)) return 0;
  return RoundHalfEven64(std::clamp(v, -kNearestLimit, kNearestLimit));
}

int32_t Saturate32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Widening before the subtraction matters: edges at the two ends of the 32-bit range are 2^32 - 1
// apart, which 32 bits cannot hold. An inverted rectangle gives a negative result.
int64_t Width(const TRect& r) { return int64_t{r.Right} - r.Left; }
int64_t Height(const TRect& r) { return int64_t{r.Bottom} - r.Top; }

// Right and bottom are excluded, so an empty rectangle contains no point. The zero rectangles set
// by ReleaseBar rely on this to stop taking the mouse.
bool Inside(const TRect& r, int32_t x, int32_t y) {
  return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

// One axis of PlaceRect: the near edge.
int64_t PlaceAxis(float align, float anchor, int32_t start, int64_t extent, int64_t size) {
  // With extent 1920, align 90, anchor 100 and size 200 the aligned point is 1920 * 1.9 * 0.5 =
  // 1824 and the anchor lies 200 into the item, so the near edge is start + 1624. The two terms
  // are rounded separately, and each stays within 2^61, so the sum fits.
  const double aligned = static_cast<double>(extent) * (static_cast<double>(align) / 100.0 + 1.0) * 0.5;
  const double anchored = (static_cast<double>(anchor) + 100.0) * static_cast<double>(size) / 200.0;
  return int64_t{start} + Nearest(aligned) - Nearest(anchored);
}

// The folder of a description file: the text up to and including the last
// separator ("/" when the name starts with "/", else "\").
String FolderOf(const String& fileName) {
  // The test for empty also protects fileName[0] below. "/nav/bar.ini" gives "/nav/", while
  // "nav/bar.ini" gives an empty folder because a backslash is searched for.
  if (fileName.empty()) return String();
  const char16_t separator = fileName[0] == u'/' ? u'/' : u'\\';
  const size_t at = fileName.rfind(separator);
  return at == String::npos ? String() : fileName.substr(0, at + 1);
}

// A view coordinate mapped into a picture of pictureSize pixels shown over
// [start, start + extent).
int32_t MapInto(int32_t v, int32_t start, int64_t extent, int32_t pictureSize) {
  // The extent must not be zero; Forward checks that before calling. With start 100, extent 200
  // and a 400 pixel picture, v = 150 maps to 400 * 50 / 200 = 100. Points outside the range are
  // not clamped to the picture, so a drag can yield negative or larger coordinates.
  const double mapped =
      static_cast<double>(pictureSize) * static_cast<double>(int64_t{v} - start) / static_cast<double>(extent);
  return Saturate32(Nearest(mapped));
}

}  // namespace in_VekNavigationPanel3

// ---- Placement

int32_t NavPositionByName(StringView name) {
  // The order must match the np constants, because the array index is returned as the position.
  // "center" needs no entry, as it falls through to npCenter.
  static const char16_t* const kNames[] = {u"left-top",     u"top",    u"right-top",   u"right",
                                           u"right-bottom", u"bottom", u"left-bottom", u"left"};
  const String lower = LowerCaseW(name);
  for (int32_t i = 0; i < 8; ++i)
    if (lower == kNames[i]) return i;
  return npCenter;
}

// The offset moves the item inwards from its edge, measured against half the container:
// right-bottom with offset 5 aligns to 95, which is 97.5% of the extent, or 48 pixels from the
// edge of a 1920 wide container. On a centred axis the offset has no effect.
void AlignmentFor(int32_t position, float offset, TFloatPoint& align, TFloatPoint& anchor) {
  const float x = offset;
  switch (position) {
    case npLeftTop: align = {x - 100, x - 100}; anchor = {-100, -100}; break;
    case npTop: align = {0, x - 100}; anchor = {0, -100}; break;
    case npRightTop: align = {100 - x, x - 100}; anchor = {100, -100}; break;
    case npRight: align = {100 - x, 0}; anchor = {100, 0}; break;
    case npRightBottom: align = {100 - x, 100 - x}; anchor = {100, 100}; break;
    case npBottom: align = {0, 100 - x}; anchor = {0, 100}; break;
    case npLeftBottom: align = {x - 100, 100 - x}; anchor = {-100, 100}; break;
    case npLeft: align = {x - 100, 0}; anchor = {-100, 0}; break;
    default: align = {0, 0}; anchor = {0, 0}; break;
  }
}

TRect PlaceRect(TFloatPoint align, TFloatPoint anchor, const TRect& container, int64_t w, int64_t h) {
  using namespace in_VekNavigationPanel3;
  // With the size held to 2^61, left + w stays below about 3 * 2^61 and cannot overflow 64 bits.
  w = std::clamp<int64_t>(w, -(int64_t{1} << 61), int64_t{1} << 61);
  h = std::clamp<int64_t>(h, -(int64_t{1} << 61), int64_t{1} << 61);
  const int64_t left = PlaceAxis(align.X, anchor.X, container.Left, Width(container), w);
  const int64_t top = PlaceAxis(align.Y, anchor.Y, container.Top, Height(container), h);
  // The far edges are derived from the rounded near edges, so the rectangle keeps the exact size w
  // x h unless an edge saturates. Rounding both edges on their own could change the size by a
  // pixel.
  return TRect{Saturate32(left), Saturate32(top), Saturate32(left + w), Saturate32(top + h)};
}

int32_t NavButtonActionCode(StringView name) {
  static const std::pair<const char16_t*, int32_t> kCodes[] = {
      {u"exit", vak_Exit},   {u"backward", vak_PrevSlide}, {u"forward", vak_NextSlide}, {u"help", vak_Help},
      {u"pause", vak_Pause}, {u"print", vak_Print},        {u"home", vak_GotoSlide},
  };
  const String lower = LowerCaseW(name);
  for (const auto& [text, code] : kCodes)
    if (lower == text) return code;
  return vak_None;
}

// ---- The panel

TNavPanel::TNavPanel(std::vector<String> buttonNames, bool showBackground, int32_t hue)
    : ButtonNames(std::move(buttonNames)), ShowBackground(showBackground), Hue(hue) {}

// A new placement does not move a picture already shown. The rectangles are computed again when
// the bar next reports a change, which is why callers follow this with Load.
void TNavPanel::SetPlacement(float viewScale, TFloatPoint align, TFloatPoint anchor, const TRect& container) {
  ViewScale = viewScale;
  Align = align;
  Anchor = anchor;
  Container = container;
  Placed = true;
}

// Can be called without a bar. PictureIndex and ExitPictureIndex are kept on purpose of reuse: the
// next bar's pictures then go into the same entries of the host's list instead of adding new ones.
void TNavPanel::ReleaseBar() {
  if (Bar) {
    // The bar's callbacks point at this panel; nothing may call them later.
    TCustomNavBar& bar = *Bar;
    bar.OnChanged = nullptr;
    bar.OnExitChanged = nullptr;
    bar.OnClick = nullptr;
    bar.IsPlaying = nullptr;
    bar.LoadBitmap = nullptr;
    bar.GetDuration = nullptr;
    bar.OnSeek = nullptr;
    bar.OnVolume = nullptr;
    bar.OnTogglePause = nullptr;
    bar.InExitArea = nullptr;
    // This may drop the last reference, so the local reference bar must not be used after it.
    Bar = nullptr;
  }
  // A replaced bar leaves no area behind that would still take the mouse.
  Picture = nullptr;
  ExitPicture = nullptr;
  PictureRect = TRect{0, 0, 0, 0};
  ExitRect = TRect{0, 0, 0, 0};
  // A press begun on the old bar must not carry over to the next one.
  Captured = false;
  MouseOver = false;
  InExit = false;
}

// The old bar goes first, so each early return leaves the panel without a bar rather than with a
// stale one. The callbacks are attached before the bar loads its description, because it can ask
// for bitmaps and report pictures while loading.
void TNavPanel::Load(const String& fileName, double duration, double volume, bool useVideoScale,
                     bool exitAllowed) {
  using namespace in_VekNavigationPanel3;
  ReleaseBar();
  Duration = duration;
  OV_ASSERT(FileAccessor, u"FileAccessor is nil");

  // Names from the show stay inside it.
  if (fileName.empty() || HasParentStep(fileName)) return;
  TRef<TStream> stream = TVekFileAccessor::OpenFile(FileAccessor.Get(), fileName);
  if (!stream) return;
  auto description = MakeRef<TIniFile>();
  if (!description->LoadFromStream(stream.Get())) return;
  stream = nullptr;

  VideoStyle = TIniList::ReadBool(description.Get(), u"Common", u"VideoStyle", false);
  const TNavBarFactory& factory = NavBarFactory();
  if (!factory) return;
  TRef<TCustomNavBar> bar = factory(VideoStyle ? String(u"video") : String());
  if (!bar) return;
  // Set before the calls that may throw, so that ReleaseBar in the handler finds the bar and
  // detaches its callbacks. The local reference keeps the object alive meanwhile.
  Bar = bar;

  // When this is false InExitArea stays unset, which in turn makes InExitAt answer false for the
  // whole life of this bar.
  const bool exitArea = exitAllowed && VideoStyle;
  bar->OnChanged = [this](TCustomNavBar* b, const TRect& r) { OnBarChanged(b, r); };
  if (exitArea) bar->OnExitChanged = [this](TCustomNavBar* b, const TRect& r) { OnBarExitChanged(b, r); };
  bar->LoadBitmap = [this](TCustomNavBar*, const String& name) { return LoadBarBitmap(name); };
  bar->OnClick = [this](TCustomNavBar* b, int32_t index) { OnBarClick(b, index); };
  // The host's functions are tested once, here. One assigned after Load is not wired until the
  // next Load.
  if (IsPlaying) bar->IsPlaying = [this](TCustomNavBar*) { return IsPlaying(); };
  if (Seek) bar->OnSeek = [this](TCustomNavBar*, double ms) { Seek(ms); };
  if (SetVolume) bar->OnVolume = [this](TCustomNavBar*, double v) { SetVolume(v); };
  if (TogglePause) bar->OnTogglePause = [this](TCustomNavBar*) { TogglePause(); };
  bar->GetDuration = [this](TCustomNavBar*) { return Duration; };
  if (exitArea) bar->InExitArea = [this] { return InExit; };
  bar->ShowCells = ShowBackground;
  bar->HueShift = Hue;

  try {
    bar->Load(description, FolderOf(fileName));
    bar->SetMaxWidth(Saturate32(Width(Container)));
    // With video scale the bar's height is a share of the container: ViewScale 10 of 1080 gives
    // 108 pixels. Otherwise the bar follows the screen's density, so 144 pixels per inch gives a
    // scale of 1.5.
    if (useVideoScale) {
      bar->FitToHeight(Saturate32(Nearest(static_cast<double>(Height(Container)) * ViewScale * 0.01)));
    } else {
      bar->SetScale(static_cast<double>(Screen()->PixelsPerInch().Y) / 96.0);
    }
    // Names the bar does not offer are dropped, empty ones included if it has none such, and the
    // rest keep the show's order. OnBarClick later goes the opposite way, from button to name.
    std::vector<int32_t> indexes;
    if (bar->Names) {
      for (const String& name : ButtonNames) {
        const int32_t i = bar->Names->IndexOf(name);
        if (i >= 0) indexes.push_back(i);
      }
    }
    bar->SetButtons(indexes, static_cast<int32_t>(indexes.size()));
    bar->Update(0.0);
    bar->SetVolume(volume);
  } catch (const Exception&) {
    // A malformed description: the bar is unusable.
    ReleaseBar();
  }
}

void TNavPanel::SetTime(double t) {
  if (Bar) Bar->Update(t);
}

bool TNavPanel::HitTest(int32_t x, int32_t y) const {
  using namespace in_VekNavigationPanel3;
  if (!Bar) return false;
  return Inside(PictureRect, x, y) || (VideoStyle && Inside(ExitRect, x, y));
}

// The changed area is ignored: the whole picture is converted into a new image each time.
void TNavPanel::OnBarChanged(TCustomNavBar* bar, const TRect&) {
  using namespace in_VekNavigationPanel3;
  if (!Placed || !OnPicture || !bar || !bar->Picture) return;
  TSysBitmap* picture = bar->Picture.Get();
  const int32_t pw = picture->Width(), ph = picture->Height();
  if (pw <= 0 || ph <= 0) return;
  // The video bar ignores Align, Anchor and ViewScale here and sits at the bottom centre in its
  // own pixel size. A 1920 x 80 picture in a 1920 x 1080 container covers y from 1000 to 1080.
  if (VideoStyle) {
    PictureRect = PlaceRect(TFloatPoint{0, 100}, TFloatPoint{0, 100}, Container, pw, ph);
  } else {
    // The height comes from the container and the width follows the picture's proportions: at 10%
    // of 1080 the height is 108, and a 600 x 60 picture becomes 1080 wide.
    const int64_t h = Nearest(static_cast<double>(Height(Container)) * ViewScale / 100.0);
    const int64_t w = Nearest(static_cast<double>(h) * pw / ph);
    PictureRect = PlaceRect(Align, Anchor, Container, w, h);
  }
  Picture = ImageFromBitmapHook()(picture, false, String());
  // PictureIndex is passed by reference, so the host can store the entry it made and gets the same
  // number back next time.
  OnPicture(Picture.Get(), TTextureQuadParams{}, PictureRect, PictureIndex);
}

// Places the exit picture in the top right corner at its own size: 64 x 64 in a 1920 wide
// container spans x from 1856 to 1920. An empty picture is not rejected here; Forward checks the
// rectangle before dividing by it.
void TNavPanel::OnBarExitChanged(TCustomNavBar* bar, const TRect&) {
  if (!Placed || !OnExitPicture || !bar || !bar->ExitPicture) return;
  TSysBitmap* picture = bar->ExitPicture.Get();
  ExitRect = PlaceRect(TFloatPoint{100, -100}, TFloatPoint{100, -100}, Container, picture->Width(),
                       picture->Height());
  ExitPicture = ImageFromBitmapHook()(picture, false, String());
  OnExitPicture(ExitPicture.Get(), TTextureQuadParams{}, ExitRect, ExitPictureIndex);
}

// The bar gets its own 32-bit copy of the bitmap rather than the image the accessor returned. A
// null result means there is no usable picture.
TRef<TBitmap> TNavPanel::LoadBarBitmap(const String& fileName) {
  OV_ASSERT(FileAccessor, u"FileAccessor is nil");
  if (fileName.empty() || HasParentStep(fileName)) return nullptr;
  TRef<TImage> image = TVekFileAccessor::GetImage(FileAccessor.Get(), fileName);
  // The accessor's stand-in for a missing or broken file is no texture.
  if (!image || !image->Store() || image->Store()->FindByClass<TPlaceholderPicture>()) return nullptr;
  TBitmap* source = GetImageBitmap(image.Get());
  if (!source || source->Width() <= 0 || source->Height() <= 0) return nullptr;
  TRef<TSysBitmap> copy = CreateSysBitmap(source->Width(), source->Height(), pfA8R8G8B8);
  if (!copy) return nullptr;
  copy->CopyFrom(source);
  return TRef<TBitmap>(copy.Get());
}

// Apart from the two special values, index is a position in the bar's Buttons, whose entries are
// in turn indexes into Names. With Buttons {4, 0}, a click on 1 looks up name 0. An action set
// here reaches a caller if the click is reported during Forward's MouseEvent call, since the mouse
// methods empty Action beforehand.
void TNavPanel::OnBarClick(TCustomNavBar* bar, int32_t index) {
  int32_t code = vak_None;
  if (index == TCustomNavBar::kClickPlayPause) {
    code = vak_Pause;
  } else if (index == TCustomNavBar::kClickExit) {
    code = vak_Exit;
  } else if (bar && bar->Names && index >= 0 && static_cast<size_t>(index) < bar->Buttons.size()) {
    code = NavButtonActionCode(bar->Names->Get(bar->Buttons[static_cast<size_t>(index)]));
  }
  if (code == vak_None) return;
  Action = TVekActionInfo{};
  Action.Kind = code;  // "home" (a slide jump) goes to slide 0, the first
}

// The exit area is the upper half of the container, whatever the x: from 0 to 1080 the middle is
// 540, so y = 539 is inside and 540 is not. The sum is taken in doubles because two 32-bit edges
// could overflow. The stored answer is also what the bar's InExitArea callback returns.
bool TNavPanel::InExitAt(int32_t y) {
  InExit = Bar && Bar->InExitArea &&
           (static_cast<double>(Container.Top) + static_cast<double>(Container.Bottom)) / 2.0 > y;
  return InExit;
}

void TNavPanel::Forward(int32_t button, uint8_t shift, int32_t x, int32_t y, uint8_t kind, bool forward,
                        TVekActionInfo& action) {
  using namespace in_VekNavigationPanel3;
  if (forward && Bar) {
    TCustomNavBar& bar = *Bar;
    // The exit picture's coordinates are used throughout the upper half, even when the pointer is
    // not over that picture. The size checks keep MapInto from dividing by zero.
    if (InExit && Width(ExitRect) > 0 && Height(ExitRect) > 0 && bar.ExitPicture) {
      bar.MouseEvent(button, shift, MapInto(x, ExitRect.Left, Width(ExitRect), bar.ExitPicture->Width()),
                     MapInto(y, ExitRect.Top, Height(ExitRect), bar.ExitPicture->Height()), kind);
    } else if (Width(PictureRect) > 0 && Height(PictureRect) > 0 && bar.Picture) {
      bar.MouseEvent(button, shift, MapInto(x, PictureRect.Left, Width(PictureRect), bar.Picture->Width()),
                     MapInto(y, PictureRect.Top, Height(PictureRect), bar.Picture->Height()), kind);
    }
  }
  // Updated after the bar has had the event. The callers decided on forwarding with the previous
  // value, so the first event after the pointer leaves still reaches the bar and lets it notice.
  MouseOver = HitTest(x, y);
  if (MouseOver && Action.Kind == vak_None) Action.Kind = kNavActionOverBar;
  action = Action;
}

// InExitAt has to run before Forward, which chooses the picture by InExit. Capture starts with
// button 1 alone, and from then on moves are forwarded even outside the bar.
void TNavPanel::MouseDown(int32_t button, uint8_t shift, int32_t x, int32_t y, TVekActionInfo& action) {
  Action = TVekActionInfo{};
  InExitAt(y);
  const bool forward = (HitTest(x, y) || MouseOver) && button == 1;
  if (forward) Captured = true;
  Forward(button, shift, x, y, TCustomNavBar::kMouseDown, forward, action);
}

void TNavPanel::MouseMove(uint8_t shift, int32_t x, int32_t y, TVekActionInfo& action) {
  Action = TVekActionInfo{};
  InExitAt(y);
  const bool forward = HitTest(x, y) || MouseOver || Captured;
  Forward(1, shift, x, y, TCustomNavBar::kMouseMove, forward, action);
}

// Captured is cleared after forwarding, so that a release outside the bar still ends the press
// there.
void TNavPanel::MouseUp(int32_t button, uint8_t shift, int32_t x, int32_t y, TVekActionInfo& action) {
  Action = TVekActionInfo{};
  InExitAt(y);
  const bool forward = HitTest(x, y) || MouseOver || Captured;
  Forward(button, shift, x, y, TCustomNavBar::kMouseUp, forward, action);
  Captured = false;
}

// The bar is released first because its callbacks call the functions emptied below.
void TNavPanel::Dispose() {
  ReleaseBar();
  ButtonNames.clear();
  IsPlaying = nullptr;
  Seek = nullptr;
  SetVolume = nullptr;
  TogglePause = nullptr;
  OnPicture = nullptr;
  OnExitPicture = nullptr;
  FileAccessor = nullptr;
  TRefObject::Dispose();
}
