/*
 * Draws and runs the layer above the slides: a logo, the navigation bar and a stack of dialogs.
 * The constructor reads the options of "Main", and the panel's callbacks put the bar's pictures
 * into Images beside the logo, told apart by stored indexes. Update advances the fades by the
 * system tick count, Draw paints dialogs first and images over them and then clears the change
 * flags, and HandleMouse asks the dialogs from the top down before the panel. Dialogs and
 * DialogDrawn run in parallel and must change together. One dialog fade runs at a time, described
 * by FadeIndex, Closing and FadeStart.
 */
#include "player/VekThirdSlide3.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/udTypes.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysImage.h"
#include "imaging/ovColorProfile.h"
#include "player/VekRootItem.h"
#include "show/ColorGradeGenerator.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekObjects4.h"

namespace in_VekThirdSlide3 {

// The placement position of a logo position: 0 left, 1 top, 2 right, 3
// bottom, 4 centre, 5 left-top, 6 right-top, 7 right-bottom, 8
// left-bottom; anything else centre.
int32_t LogoPlacement(int32_t position) {
  static constexpr int32_t kPlacement[] = {npLeft,        npTop,      npRight,        npBottom,    npCenter,
                                           npLeftTop,     npRightTop, npRightBottom,  npLeftBottom};
  return position >= 0 && position < 9 ? kPlacement[position] : npCenter;
}

// Progress in percent of a fade over [begin, end] at now; 100 outside it.
float FadeProgress(int64_t now, int64_t begin, int64_t end) {
  // The test for an empty span also prevents a division by zero. A moment before begin gives 0
  // through the clamp, and 250 ms into a span of 1000 ms gives 25.
  if (now >= end || end <= begin) return 100;
  const double p = 100.0 * static_cast<double>(now - begin) / static_cast<double>(end - begin);
  return static_cast<float>(std::clamp(p, 0.0, 100.0));
}

// The number N of a key named prefix + N (decimal digits), 0 for any other
// name or a number past 2^31 - 1.
int32_t KeyNumber(const String& name, StringView prefix) {
  // A name equal to the bare prefix has no number and gives 0, which ButtonNames treats as no
  // match.
  if (name.size() <= prefix.size() || StringView(name).substr(0, prefix.size()) != prefix) return 0;
  int64_t n = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + (c - u'0');
    // Checked after each digit, so a very long run of digits ends here before n can overflow 64
    // bits.
    if (n > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(n);
}

// The button names "opt_newnavbutton1" .. N of "Main" in order of their
// numbers; a missing number gives an empty name (which no bar offers). The
// count may be anything: only the keys the section holds are looked at.
std::vector<String> ButtonNames(TIniList* main) {
  // Keys 2, 1, 2 with a count of 2 are sorted to 1, 2, 2, and the stable sort leaves the second
  // key 2 last, so its value is taken. Numbers above the count are ignored.
  const int32_t count = TIniItem::AsInteger(TIniList::FindItem(main, u"opt_newnavbuttons_count"), 0);
  std::vector<std::pair<int32_t, String>> found;
  if (main && count > 0)
    for (TIniItem* item : main->Items) {
      const int32_t n = KeyNumber(TIniItem::GetName(item), u"opt_newnavbutton");
      if (n >= 1 && n <= count) found.emplace_back(n, TIniItem::GetString(item));
    }
  // The last of equal keys counts, as a look-up by name finds it.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<String> names;
  for (size_t i = 0; i < found.size(); ++i) {
    if (i + 1 < found.size() && found[i + 1].first == found[i].first) continue;
    // Gaps before this number stay empty names, at most as many as there
    // are keys (a bar never offers an empty name, so more would change
    // nothing).
    const int32_t previous = i == 0 ? 0 : found[i - 1].first;
    if (found[i].first - previous > 1) names.emplace_back();
    names.push_back(found[i].second);
  }
  return names;
}

// The video bar's exit control is allowed when "opt_nav_videoexit" is set
// and the show runs full screen or borderless.
bool VideoExitAllowed(TIniList* main, bool fullScreen) {
  return TIniList::ReadItemBool(main, u"opt_nav_videoexit", true) &&
         (fullScreen || TIniList::ReadItemBool(main, u"opt_withoutborder", true));
}

// The bar's size and position options in the form SetPlacement takes. They are read again at each
// layout change that has a panel.
struct TNavPlacement {
  float ViewScale = 10;
  bool UseVideoScale = false;
  TFloatPoint Align{0, 0}, Anchor{0, 0};
};

TNavPlacement ReadNavPlacement(TIniList* main) {
  TNavPlacement p;
  p.ViewScale = static_cast<float>(TIniItem::AsFloat(TIniList::FindItem(main, u"opt_nav_viewscale"), 10));
  p.UseVideoScale = TIniList::ReadItemBool(main, u"opt_nav_usevideoscale", false);
  const float offset = static_cast<float>(TIniItem::AsFloat(TIniList::FindItem(main, u"opt_nav_offset"), 0));
  AlignmentFor(NavPositionByName(TIniList::ReadItemString(main, u"opt_cp", u"Center")), offset, p.Align, p.Anchor);
  return p;
}

// A view of one logical unit per pixel over the viewport of view.
TViewParams PixelView(const TViewParams& view) {
  TViewParams v = view;
  const float w = static_cast<float>(view.Viewport.Right - view.Viewport.Left);
  const float h = static_cast<float>(view.Viewport.Bottom - view.Viewport.Top);
  // The logical size equals the viewport's pixel size, so positions and scales given to the drawer
  // are view pixels counted from the viewport's corner.
  v.LogicalRect = {0, 0, w, h};
  v.LogicalSize = {w, h};
  v.Translation = {static_cast<float>(view.Viewport.Left), static_cast<float>(view.Viewport.Top)};
  v.ShiftX = v.ShiftY = 0;
  return v;
}

// The drawer and its screen each hold a view. Both are set together so that they agree, and Draw
// reads the view it later restores from the screen.
void SetView(T3DDrawer* drawer, const TViewParams& view) {
  drawer->CurrentView = view;
  drawer->Screen->SetView(view);
}

}  // namespace in_VekThirdSlide3

using namespace in_VekThirdSlide3;

TPoint MapViewToDesign(double x, double y, TSize view, TFloatPoint design, bool cover) {
  // The design is fitted in whole pixels.
  const TSize whole{RoundHalfEven32(design.X), RoundHalfEven32(design.Y)};
  const TSize fitted = cover ? FitSizeCover(whole, view) : FitSizeContain(whole, view);
  // An empty view or design cannot be mapped and would divide by zero below, so the indefinite
  // value is returned for both coordinates.
  if (fitted.Width <= 0 || fitted.Height <= 0) return {kIntIndefinite32, kIntIndefinite32};
  // In a 1000 x 1000 view a 2000 x 1000 design is contained as 1000 x 500, with 250 free above.
  // The point (500, 500) maps to (1000, 500), and a point in the free strip falls outside the
  // design: y = 0 gives -500.
  const double lx = (x - (static_cast<double>(view.Width) - fitted.Width) * 0.5) / fitted.Width * design.X;
  const double ly = (y - (static_cast<double>(view.Height) - fitted.Height) * 0.5) / fitted.Height * design.Y;
  return {RoundHalfEven32(lx), RoundHalfEven32(ly)};
}

// The order matters: AddLogo needs FileAccessor and DesignRect, and the panel's placement and
// callbacks must be in place before its Load, which can deliver pictures at once. The accessor,
// the document and its "Main" section are required.
TThirdSlide::TThirdSlide(TVekFileAccessor* fileAccessor, TIniFile* document, double duration, double volume,
                         TSize viewSize, TIsPlayingFunc isPlaying, TSeekFunc seek, TSetVolumeFunc setVolume,
                         TTogglePauseFunc togglePause, bool noNavigation, bool logoOnly, TRootItem* rootItem,
                         TColorProfile* colorTarget)
    : RootItem(rootItem), colorTarget_(colorTarget) {
  OV_ASSERT(fileAccessor, u"Assertion failed");
  OV_ASSERT(document, u"Assertion failed");
  TIniList* main = TIniList::FindSection(document, u"Main");
  OV_ASSERT(main, u"Assertion failed");
  FileAccessor = TRef<TVekFileAccessor>(fileAccessor);
  Document = TRef<TIniFile>(document);
  MouseDetector = MakeRef<TMouseMoveDetector>();
  ViewSize = viewSize;
  Duration = duration;
  Volume = volume;
  IsPlaying = std::move(isPlaying);
  Seek = std::move(seek);
  SetVolume = std::move(setVolume);
  TogglePause = std::move(togglePause);

  DesignRect = {0, 0, TIniItem::AsInteger(TIniList::FindItem(main, u"opt_scr_width"), 1920),
                TIniItem::AsInteger(TIniList::FindItem(main, u"opt_scr_height"), 1080)};

  const String logo = TIniList::ReadItemString(main, u"opt_logo_fn", u"");
  if (!logo.empty() && TIniList::ReadItemBool(main, u"opt_logo", false)) {
    const int32_t position = TIniItem::AsInteger(TIniList::FindItem(main, u"opt_logo_pos"), 0);
    TTextureQuadParams params;
    params.Opacity = static_cast<float>(TIniItem::AsFloat(TIniList::FindItem(main, u"opt_logo_opacity"), 100));
    const float offset = static_cast<float>(TIniItem::AsFloat(TIniList::FindItem(main, u"opt_logo_offset"), 0));
    const float size = static_cast<float>(TIniItem::AsFloat(TIniList::FindItem(main, u"opt_logo_size"), 10));
    LogoIndex = AddLogo(logo, params, LogoPlacement(position), offset, size);
  }

  // From here on a null NavPanel stands for no navigation, and the other methods test for it.
  if (logoOnly || noNavigation) return;
  if (TIniItem::AsInteger(TIniList::FindItem(main, u"opt_hidecursor"), 2) == 1 ||
      !TIniList::ReadItemBool(main, u"opt_fcp", false))
    return;
  NavPanel = MakeRef<TNavPanel>(ButtonNames(main), TIniList::ReadItemBool(main, u"opt_nav_showbg", false),
                                TIniItem::AsInteger(TIniList::FindItem(main, u"opt_nav_hue"), 0));
  HideNavBar = TIniList::ReadItemBool(main, u"opt_hidenavbar", false);
  // A bar that hides itself starts hidden with opacity 0, and Update fades it in once the pointer
  // is no longer idle.
  NavHidden = HideNavBar;
  // The option is in seconds and the detector's limit in milliseconds: the default 3 becomes 3000.
  // A negative interval is raised to 0.
  const double idle = TIniItem::AsFloat(TIniList::FindItem(main, u"opt_nav_hideinterval"), 3) * 1000;
  MouseDetector->IdleLimit = std::max(0, RoundHalfEven32(idle));
  // A negative fade is no fade.
  NavFadeOut = std::max(0, TIniItem::AsInteger(TIniList::FindItem(main, u"opt_nav_hidefadeout"), 1000));
  NavFadeIn = std::max(0, TIniItem::AsInteger(TIniList::FindItem(main, u"opt_nav_fadein"), 500));
  NavInWindow = TIniList::ReadItemBool(main, u"opt_nav_wndbottom", true);
  NavOpacity = HideNavBar ? 0 : 100;

  const TNavPlacement p = ReadNavPlacement(main);
  // The container is in view pixels or in design units depending on NavInWindow. SetNavPicture
  // marks the pictures accordingly, and DrawImage scales those in design units onto the slide
  // frame.
  NavPanel->SetPlacement(p.ViewScale, p.Align, p.Anchor,
                         NavInWindow ? TRect{0, 0, ViewSize.Width, ViewSize.Height} : DesignRect);
  // These wrappers look at the stored function when called, so an empty one is harmless. The panel
  // sees a function that is set either way and connects it to the bar.
  NavPanel->IsPlaying = [this] { return IsPlaying ? IsPlaying() : false; };
  NavPanel->Seek = [this](double ms) {
    if (Seek) Seek(ms);
  };
  NavPanel->SetVolume = [this](double v) {
    if (SetVolume) SetVolume(static_cast<float>(v));
  };
  NavPanel->TogglePause = [this] {
    if (TogglePause) TogglePause();
  };
  NavPanel->FileAccessor = FileAccessor;
  // Must be assigned before Load, because the panel drops a bar picture while OnPicture is empty.
  NavPanel->OnPicture = [this](TImage* image, const TTextureQuadParams& params, const TRect& rect, int32_t& index) {
    NavRect = rect;
    SetNavPicture(image, params, rect, index);
    NavImageIndex = index;
  };
  NavPanel->OnExitPicture = [this](TImage* image, const TTextureQuadParams& params, const TRect& rect,
                                   int32_t& index) {
    SetNavPicture(image, params, rect, index);
    NavExitImageIndex = index;
  };
  NavPanel->Load(TIniList::ReadItemString(main, u"opt_nav_inifile", u""), Duration, Volume, p.UseVideoScale,
                 VideoExitAllowed(main, TIniList::ReadItemBool(main, u"opt_scr_full", true)));
}

TThirdSlide::~TThirdSlide() = default;

void TThirdSlide::Dispose() {
  Dialogs.clear();
  DialogDrawn.clear();
  if (NavPanel) {
    // The panel's callbacks refer to this overlay.
    NavPanel->OnPicture = nullptr;
    NavPanel->OnExitPicture = nullptr;
    NavPanel.Reset();
  }
  LogoLUT.Reset();
  LogoGrade.Reset();
  Images.clear();
  MouseDetector.Reset();
  FileAccessor.Reset();
  Document.Reset();
  TDrawItem::Dispose();
}

// Adds the logo to Images and returns its index, or kNoIndex when there is nothing to show. The
// size is a percentage of the design height and the anchor is one of the np positions.
int32_t TThirdSlide::AddLogo(const String& fileName, const TTextureQuadParams& params, int32_t anchor, float offset,
                             float size) {
  // A logo of no size is no logo (halving towards it would never end).
  if (!(size > 0)) return kNoIndex;
  TRef<TImage> image = TVekFileAccessor::GetImage(FileAccessor.Get(), fileName);
  if (!image || image->Width() <= 0 || image->Height() <= 0) return kNoIndex;
  if (!ColorManagementDisabled())
    if (TColorProfile* own = image->Params().ColorProfile.Get())
      if (TRef<TColorTransform> t = CreateColorTransform(own, colorTarget_)) {
        // An identity table is sent through the colour transform once. DrawImage then corrects the
        // logo by looking colours up in the result, and the logo's own pixels stay as they are.
        LogoLUT = CreateSysBitmap(LUTWidth, LUTRows, pfR8G8B8);
        FillIdentityLUT(*LogoLUT);
        t->Transform(LogoLUT.Get());
      }

  const double designHeight = DesignRect.Bottom - DesignRect.Top;
  // A size of 10 in a 1080 high design gives a target height of 108.
  const double target = designHeight * size / 100;
  const double aspect = static_cast<double>(image->Width()) / image->Height();
  int32_t w = image->Width(), h = image->Height();
  // Halving stops where it no longer changes the size (1 x 1).
  while (w >= 2 * target * aspect && h >= 2 * target && (w > 1 || h > 1)) {
    // Rounding up keeps each side at 1 or more. For a 1000 x 1000 logo and a target of 108 the
    // sizes go 500, 250, 125 and stop, since 125 is below 216. What remains for drawing is a
    // reduction of less than two to one.
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  if (w != image->Width() || h != image->Height()) {
    TBitmap* source = image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>());
    auto scaled = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
    // If no bitmap can be had or the scaling fails, the full-size image is kept. The code below
    // therefore reads the size from image, not from w and h.
    if (source && BilinearScaleBitmap(scaled.Get(), source)) image = ImageFromBitmap(scaled.Get(), false);
  }

  const int32_t rh = RoundHalfEven32(target);
  // The width is taken from the rounded height to keep the proportions: 300 x 200 at a height of
  // 108 becomes 162 wide.
  const int32_t rw = RoundHalfEven32(static_cast<double>(image->Width()) * rh / image->Height());
  if (rh <= 0 || rw <= 0) return kNoIndex;
  TFloatPoint align, anchorPoint;
  AlignmentFor(anchor, offset, align, anchorPoint);
  const TRect r = PlaceRect(align, anchorPoint, DesignRect, rw, rh);

  TOverlayImage entry;
  entry.Image = image;
  entry.Params = params;
  entry.Position = {r.Left, r.Top};
  // The scale is relative to the image's present pixels: a 125 pixel image shown 108 high gets
  // 0.864.
  entry.ScaleX = static_cast<float>(rw) / image->Width();
  entry.ScaleY = static_cast<float>(rh) / image->Height();
  entry.InDesign = true;
  Images.push_back(std::move(entry));
  return static_cast<int32_t>(Images.size()) - 1;
}

// A valid index has its entry refilled in place; any other value appends a new entry and writes
// its number back. Refilling leaves Params alone, so a fade in progress keeps its opacity when the
// bar redraws itself.
void TThirdSlide::SetNavPicture(TImage* image, const TTextureQuadParams& params, const TRect& rect,
                                int32_t& index) {
  const int32_t w = rect.Right - rect.Left, h = rect.Bottom - rect.Top;
  auto fill = [&](TOverlayImage& e) {
    e.Image = TRef<TImage>(image);
    e.Position = {rect.Left, rect.Top};
    // A missing or empty image gets scale 0 instead of a division by zero.
    e.ScaleX = image && image->Width() > 0 ? static_cast<float>(w) / image->Width() : 0;
    e.ScaleY = image && image->Height() > 0 ? static_cast<float>(h) / image->Height() : 0;
    e.InDesign = !NavInWindow;
  };
  if (index < 0 || index >= static_cast<int32_t>(Images.size())) {
    TOverlayImage e;
    e.Params = params;
    // A picture that first appears during a fade, or while the bar is hidden, starts at the bar's
    // current level.
    if (HideNavBar) e.Params.Opacity = NavOpacity;
    fill(e);
    Images.push_back(std::move(e));
    index = static_cast<int32_t>(Images.size()) - 1;
  } else {
    fill(Images[static_cast<size_t>(index)]);
  }
  Invalid = true;
}

// Loads the bar again for the new view size, since its bitmap depends on the container's size.
void TThirdSlide::UpdateLayout(TSize viewSize, bool cover, bool fullScreen) {
  // The size and the cover flag also serve the dialogs' mouse mapping and
  // the margins, so they follow the view with or without a panel.
  if (!fullScreen && FirstViewSize.Width == 0 && FirstViewSize.Height == 0) FirstViewSize = viewSize;
  ViewSize = viewSize;
  CoverMode = cover;
  if (!NavPanel) return;
  // The new bar may deliver no exit picture, or none at all, so the old images must go first. The
  // entries themselves stay to keep the stored indexes valid, and Draw skips those without an
  // image.
  for (int32_t i : {NavImageIndex, NavExitImageIndex})
    if (i >= 0 && i < static_cast<int32_t>(Images.size())) Images[static_cast<size_t>(i)].Image.Reset();
  TIniList* main = TIniList::FindSection(Document.Get(), u"Main");
  const TNavPlacement p = ReadNavPlacement(main);
  // A bar placed in the design area keeps its container, because DesignRect does not change with
  // the view.
  if (NavInWindow) NavPanel->SetPlacement(p.ViewScale, p.Align, p.Anchor, {0, 0, viewSize.Width, viewSize.Height});
  NavPanel->Load(TIniList::ReadItemString(main, u"opt_nav_inifile", u""), Duration, Volume, p.UseVideoScale,
                 VideoExitAllowed(main, fullScreen));
  Invalid = true;
}

// Moves the dialog fade on first, then the bar's. It changes opacities and sets TimeInvalid where
// a value really moved, so a finished fade asks for no more frames.
void TThirdSlide::Update(double t) {
  const int64_t now = TickCount64();
  // The fade waits until Draw has shown the dialog once, so the time taken by a slow first frame
  // is not taken from it.
  if (FadeIndex >= 0 && FadeIndex < static_cast<int32_t>(Dialogs.size()) && DialogDrawn[static_cast<size_t>(FadeIndex)]) {
    TVekDialog* d = Dialogs[static_cast<size_t>(FadeIndex)].Get();
    // Opacity is in percent. A closing dialog is removed in the Update after the one that brought
    // it below 1, not at the moment the fade ends.
    if (Closing && d->Opacity < 1.0f) {
      RemoveDialog(FadeIndex);
    } else {
      // ShowDialog and CloseDialog merely request a fade; its clock starts here.
      if (FadeStart) {
        FadeBegin = now;
        FadeEnd = now + kDialogFadeMs;
        FadeStart = false;
      }
      const float p = FadeProgress(now, FadeBegin, FadeEnd);
      FadeValue = Closing ? 100 - p : p;
      if (std::fabs(FadeValue - d->Opacity) > 0.001f) {
        d->Opacity = FadeValue;
        TimeInvalid = true;
      }
    }
  }

  if (!NavPanel) return;
  NavPanel->SetTime(t);
  if (!HideNavBar) return;
  const float p = FadeProgress(now, NavFadeBegin, NavFadeEnd);
  // Hovering the bar keeps it from going idle.
  if (NavPanel->MouseOver) MouseDetector->SetActive(false);
  const bool idle = MouseDetector->IsIdle();
  // NavHidden is the state the bar is moving to or resting in. While it matches the pointer's
  // idleness the current fade goes on; otherwise a fade the other way is set up.
  if (idle == NavHidden) {
    NavOpacity = NavHidden ? 100 - p : p;
    for (size_t i = 0; i < Images.size(); ++i)
      if (IsNavIndex(i) && std::fabs(Images[i].Params.Opacity - NavOpacity) > 0.001f) {
        Images[i].Params.Opacity = NavOpacity;
        TimeInvalid = true;
      }
  } else {
    // A reversal mid-fade continues from the level reached.
    NavHidden = !NavHidden;
    const int32_t d = NavHidden ? NavFadeOut : NavFadeIn;
    // The new fade is entered part of the way through. If a fade in has reached 40%, a fade out of
    // 1000 ms ends 400 ms from now and counts as begun 600 ms ago, so its progress is 60 and the
    // opacity 100 - 60 = 40, with no jump. After a complete fade p is 100 and the new one begins
    // now.
    NavFadeEnd = now + RoundHalfEven64(d * static_cast<double>(p) / 100);
    NavFadeBegin = NavFadeEnd - d;
  }
}

void TThirdSlide::HandleMouse(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t mouseAction,
                              TVekActionInfo& action, TVekObject*& hit, bool& handled) {
  action = EmptyActionInfo();
  hit = nullptr;
  // From the top dialog down to the first one that reports an object. Dialogs above it have been
  // given the event as well.
  for (size_t i = Dialogs.size(); i-- > 0;) {
    TVekDialog* d = Dialogs[i].Get();
    // Drawn as the slides are: covering the view under "cover".
    const TPoint p = MapViewToDesign(x, y, ViewSize, d->GetNaturalSize(), CoverMode);
    TVekActionInfo a;
    TVekObject* o = d->HandleMouse(shift, p.X, p.Y, button, mouseAction, a, true);
    // Tested before the loop may end, so that a change in appearance is drawn whether or not the
    // dialog claimed the event.
    if (d->IsInvalid()) TimeInvalid = true;
    if (o) {
      hit = o;
      action = a;
      break;
    }
  }
  // Reported for every mouse action and before the panel is asked, so presses and releases reach
  // the idle detector too.
  MouseDetector->Moved(x, y);
  bool panelAction = false;
  if (NavPanel) {
    TVekActionInfo a;
    switch (mouseAction) {
      case 0:
        NavPanel->MouseMove(shift, x, y, a);
        break;
      case 1:
        NavPanel->MouseDown(button, shift, x, y, a);
        break;
      case 2:
        NavPanel->MouseUp(button, shift, x, y, a);
        break;
      case 3:
        break;
      default:
        OV_ASSERT(false, u"Assertion failed");
    }
    // The panel overrides a dialog's hit, which fits the drawing order, as the bar is painted
    // above the dialogs. The code for being over the bar without an action counts here as well.
    if (a.Kind != vak_None) {
      action = a;
      hit = nullptr;
      panelAction = true;
    }
  }
  handled = hit || (NavPanel && NavPanel->MouseOver) || panelAction;
}

// Adds a dialog on top of the stack and requests its fade in. If one of the same name is already
// shown, the new object is dropped and the shown one begins to close.
void TThirdSlide::ShowDialog(TRef<TVekDialog> dialog) {
  if (!dialog || Closing) return;  // dropped during a fade-out
  const int32_t shown = FindDialog(dialog->DialogName);
  if (shown >= 0) {
    CloseDialog(shown);  // showing it again toggles it
    return;
  }
  // Only one fade runs: a dialog still fading in is shown fully at once.
  if (FadeIndex >= 0 && FadeIndex < static_cast<int32_t>(Dialogs.size()) &&
      Dialogs[static_cast<size_t>(FadeIndex)]->Opacity != 100) {
    Dialogs[static_cast<size_t>(FadeIndex)]->Opacity = 100;
    TimeInvalid = true;
  }
  Dialogs.push_back(std::move(dialog));
  // Added together with the dialog to keep the two lists equally long; false holds the fade back
  // until the first draw.
  DialogDrawn.push_back(false);
  Invalid = true;
  FadeStart = true;
  FadeIndex = static_cast<int32_t>(Dialogs.size()) - 1;
}

// Starts a fade out and leaves the removal to Update. An index outside the list means the top
// dialog, and a call during a running fade out does nothing.
void TThirdSlide::CloseDialog(int32_t index) {
  if (Closing || Dialogs.empty()) return;
  Closing = true;
  FadeStart = true;
  FadeIndex = index >= 0 && index < static_cast<int32_t>(Dialogs.size()) ? index : static_cast<int32_t>(Dialogs.size()) - 1;
}

// Removes a dialog at once, without a fade; -1 stands for the top one. Any other index outside the
// list is an assertion failure.
void TThirdSlide::RemoveDialog(int32_t index) {
  if (index == -1) index = static_cast<int32_t>(Dialogs.size()) - 1;
  OV_ASSERT(index >= 0 && index < static_cast<int32_t>(Dialogs.size()), u"Assertion failed");
  Dialogs.erase(Dialogs.begin() + index);
  DialogDrawn.erase(DialogDrawn.begin() + index);
  // Keeps FadeIndex on its dialog when one below it goes: with FadeIndex 2, removing 0 makes it 1.
  // An index left past the end is caught by the range tests of its users.
  if (FadeIndex > index) --FadeIndex;
  Invalid = true;
  // Lets ShowDialog and CloseDialog act again, which they refuse to do while Closing is set.
  Closing = false;
}

TVekDialog* TThirdSlide::TopDialog() const { return Dialogs.empty() ? nullptr : Dialogs.back().Get(); }

int32_t TThirdSlide::FindDialog(const String& name) const {
  for (size_t i = 0; i < Dialogs.size(); ++i)
    if (Dialogs[i]->DialogName == name) return static_cast<int32_t>(i);
  return -1;
}

// Closes the dialogs that pause the show: the topmost fades out and the others vanish at once.
// With pausing dialogs at 0 and 2, removing 0 moves the top one to 1, which is why top is lowered.
// CloseDialog comes last because RemoveDialog clears Closing.
void TThirdSlide::EndInteraction() {
  int32_t top = -1;
  for (int32_t i = static_cast<int32_t>(Dialogs.size()) - 1; i >= 0; --i)
    if (Dialogs[static_cast<size_t>(i)]->DialogPause) {
      if (top < 0) {
        top = i;
      } else {
        RemoveDialog(i);
        --top;
      }
    }
  if (top >= 0) CloseDialog(top);
}

// A dialog that is fading out still counts, since it stays in the list until Update removes it.
bool TThirdSlide::DialogPausesShow() const {
  return std::any_of(Dialogs.begin(), Dialogs.end(), [](const TRef<TVekDialog>& d) { return d->DialogPause; });
}

// FadeStart covers the time between the request and the first Update that acts on it, when FadeEnd
// still belongs to an earlier fade.
bool TThirdSlide::DialogFading() const {
  if (FadeIndex < 0 || FadeIndex >= static_cast<int32_t>(Dialogs.size())) return false;
  // A fade in lasts until the dialog has taken its end value: a frame that
  // ends past FadeEnd leaves the value of the time it began.
  return FadeStart || Closing || Dialogs[static_cast<size_t>(FadeIndex)]->Opacity != 100 ||
         TickCount64() < FadeEnd;
}

// Returns 2 while the pointer is over the bar, 1 while it has moved recently, and 0 when it is
// idle or there is no panel.
int32_t TThirdSlide::NavState() {
  if (!NavPanel) return 0;
  if (NavPanel->MouseOver) return 2;
  return MouseDetector->IsIdle() ? 0 : 1;
}

// Returns 0 when another frame is due now, kNoChange when time alone will change nothing, and
// otherwise the milliseconds until the bar starts to fade out.
int64_t TThirdSlide::MsToNextChange() const {
  if (DialogFading()) return 0;
  if (!NavPanel || !HideNavBar) return kNoChange;
  if (TickCount64() < NavFadeEnd) return 0;
  // A fade's end not yet taken by the bar's pictures.
  const float level = NavHidden ? 0 : 100;
  for (size_t i = 0; i < Images.size(); ++i)
    if (IsNavIndex(i) && std::fabs(Images[i].Params.Opacity - level) > 0.001f) return 0;
  // A hidden bar comes back on a move; a hovered one stays while hovered.
  if (NavHidden || NavPanel->MouseOver) return kNoChange;
  // Shown: it fades out once the pointer has rested for the idle limit.
  return MouseDetector->MsUntilIdle();
}

bool TThirdSlide::IsNavIndex(size_t i) const {
  return static_cast<int32_t>(i) == NavImageIndex || static_cast<int32_t>(i) == NavExitImageIndex;
}

void TThirdSlide::DrawImage(T3DDrawer* drawer, size_t i, const TFloatRect& frame) {
  TOverlayImage& e = Images[i];
  double x = e.Position.X, y = e.Position.Y, ax = e.ScaleX, ay = e.ScaleY;
  if (e.InDesign) {
    // Design units onto the slide frame.
    const double dw = DesignRect.Right - DesignRect.Left, dh = DesignRect.Bottom - DesignRect.Top;
    if (!(dw > 0) || !(dh > 0)) return;
    // A 1920 x 1080 design on a 960 x 540 frame gives 0.5 on both axes, so x = 1624 lands 812 to
    // the right of the frame's left edge and the image's scales are halved.
    const double sx = (frame.Right - frame.Left) / dw, sy = (frame.Bottom - frame.Top) / dh;
    x = frame.Left + (x - DesignRect.Left) * sx;
    y = frame.Top + (y - DesignRect.Top) * sy;
    ax *= sx;
    ay *= sy;
  }
  // A copy, so that the lookup texture set below for this draw does not stay in the entry.
  TTextureQuadParams params = e.Params;
  if (static_cast<int32_t>(i) == LogoIndex && LogoLUT && drawer->Screen) {
    // Created at the first draw of a logo that has a table, because the texture update needs the
    // drawer's screen.
    if (!LogoGrade) LogoGrade = MakeRef<TColorGradeWrapper>(nullptr);
    LogoGrade->UpdateTexture(drawer->Screen, 3, LogoLUT.Get());
    params.Grading.Mode = 1;
    params.Grading.Lookup1 = params.Grading.Lookup2 = LogoGrade->Texture.Get();
  }
  drawer->DrawTextureQuad(e.Image.Get(), {static_cast<float>(x), static_cast<float>(y), e.Depth}, {0, 0},
                          {static_cast<float>(ax), 0, 0}, {0, static_cast<float>(ay), 0}, params);
}

// Fills the margins around a frame with the proportions of FirstViewSize, or around the view's own
// frame when those cannot be used. It leaves the drawer in the view it set, so the caller has to
// set its own again.
void TThirdSlide::FillMarginsForBar(T3DDrawer* drawer, const TViewParams& view) {
  if (!RootItem) return;
  const double vw = view.Viewport.Right - view.Viewport.Left, vh = view.Viewport.Bottom - view.Viewport.Top;
  const double dw = DesignRect.Right - DesignRect.Left, dh = DesignRect.Bottom - DesignRect.Top;
  const double aspect = FirstViewSize.Height != 0 ? static_cast<double>(FirstViewSize.Width) / FirstViewSize.Height : 0;
  TViewParams v = view;
  if (aspect > 0 && vh > 0 && dh > 0) {
    double fw = vw, fh = vh;
    // The design's proportions decide which side fits. A 4:3 design contained in 1920 x 1080 is
    // narrower than the view, so the height is kept; with a 4:3 first view the width is 1080 * 4 /
    // 3 = 1440, leaving 240 on either side. Under cover the same design would keep the width
    // instead.
    if (CoverMode == (dw / dh < vw / vh)) {
      fh = vw / aspect;
    } else {
      fw = vh * aspect;
    }
    const float left = static_cast<float>((vw - fw) / 2), top = static_cast<float>((vh - fh) / 2);
    v.LogicalRect = {left, top, left + static_cast<float>(fw), top + static_cast<float>(fh)};
  }
  SetView(drawer, v);
  RootItem->DrawMargins(drawer);
}

// Dialogs are drawn in the root item's views and the images in a view of plain pixels. The view
// found on entry is put back at the end.
bool TThirdSlide::Draw(T3DDrawer* drawer) {
  const TViewParams saved = drawer->Screen->GetViewState();
  if (FirstViewSize.Width == 0 && FirstViewSize.Height == 0)
    FirstViewSize = {DesignRect.Right - DesignRect.Left, DesignRect.Bottom - DesignRect.Top};
  for (size_t i = 0; i < Dialogs.size(); ++i) {
    TVekDialog* d = Dialogs[i].Get();
    if (RootItem) drawer->DrawRoot(d, RootItem->GetItemView(d));
    // Releases the fade that Update holds back until the dialog has been drawn.
    DialogDrawn[i] = true;
  }
  SetView(drawer, saved);
  const TViewParams pixels = PixelView(saved);
  SetView(drawer, pixels);
  bool marginsFilled = false;
  for (size_t i = 0; i < Images.size(); ++i) {
    if (!Images[i].Image) continue;
    const bool nav = IsNavIndex(i);
    // Snapshots leave the bar out but keep the logo and the dialogs.
    if (nav && SnapshotMode) continue;
    if (nav && !marginsFilled) {
      // The bar may cover the margins.
      FillMarginsForBar(drawer, saved);
      SetView(drawer, pixels);
      // Once per frame is enough. Filling again before the exit picture would paint over parts of
      // the bar lying in the margins.
      marginsFilled = true;
    }
    // The frame comes from the saved view, because the pixel view's own LogicalRect spans the
    // whole viewport.
    DrawImage(drawer, i, saved.LogicalRect);
  }
  SetView(drawer, saved);
  // A panel without a bar draws no bar picture: the margins are filled
  // here as well then.
  if ((!NavPanel || SnapshotMode || !marginsFilled) && RootItem) RootItem->DrawMargins(drawer);
  // Cleared once everything is drawn, so a change made after this point asks for a new frame.
  Invalid = false;
  TimeInvalid = false;
  return true;
}
