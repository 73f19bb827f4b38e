// The layer drawn above the slides: the show's logo, the show's own dialogs
// (shown over the show with a fade) and the navigation panel, whose bar
// fades out while the mouse rests. The engine makes one per opened show,
// moves it to the show time every step and gives it the mouse before the
// slides; the root item draws it last. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovIni.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovImage.h"
#include "player/MouseMoveDetection.h"
#include "player/VekNavigationPanel3.h"
#include "player/ovVekDialogs.h"
#include "render/DrawManager3D3.h"
#include "show/ovVekActions.h"

class TColorGradeWrapper;
class TColorProfile;
class TRootItem;
class TVekFileAccessor;
class TVekObject;

// Where a point of the view (pixels) lies on a picture of design size
// drawn centred in the view, fitted in whole pixels with its aspect kept:
// inside the view (FitSizeContain), or covering it (FitSizeCover, the
// "cover" switch: the picture is cropped). The design coordinates, each
// taken to the nearest integer (the integer indefinite when out of range
// or when the design has no size).
TPoint MapViewToDesign(double x, double y, TSize view, TFloatPoint design, bool cover);

// One picture of the overlay.
struct TOverlayImage {
  TRef<TImage> Image;
  TTextureQuadParams Params;
  // Top-left corner of the picture's rectangle, in design units for a
  // picture placed in the design area, else in view pixels.
  TPoint Position{0, 0};
  float Depth = 0;
  // The rectangle's size divided by the picture's size.
  float ScaleX = 1, ScaleY = 1;
  // Placed in the design area (the logo; the bar unless it is placed in
  // the window).
  bool InDesign = false;
};

class TThirdSlide : public TDrawItem {
 public:
  using TIsPlayingFunc = std::function<bool()>;
  using TSeekFunc = std::function<void(double ms)>;
  using TSetVolumeFunc = std::function<void(float volume)>;
  using TTogglePauseFunc = std::function<void()>;

  static constexpr int32_t kNoIndex = 999;
  // Fades of the dialogs, ms.
  static constexpr int32_t kDialogFadeMs = 200;

  // fileAccessor, document and its section "Main" are required
  // (assertions). colorTarget: the profile pictures are shown in (nil: the
  // default one).
  TThirdSlide(TVekFileAccessor* fileAccessor, TIniFile* document, double duration, double volume, TSize viewSize,
              TIsPlayingFunc isPlaying, TSeekFunc seek, TSetVolumeFunc setVolume, TTogglePauseFunc togglePause,
              bool noNavigation, bool logoOnly, TRootItem* rootItem, TColorProfile* colorTarget);
  ~TThirdSlide() override;
  void Dispose() override;

  // The viewer laid out: the panel is placed and loaded again.
  void UpdateLayout(TSize viewSize, bool cover, bool fullScreen);
  // Advances the dialog fade and the bar's fade; the panel follows t.
  void Update(double t);
  // The dialogs (top first), then the panel. action: 0 move, 1 down, 2 up,
  // 3 none (reaches the dialogs only); any other is an assertion failure.
  void HandleMouse(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t mouseAction,
                   TVekActionInfo& action, TVekObject*& hit, bool& handled);

  // nil is ignored; the dialog's reference passes to the overlay.
  void ShowDialog(TRef<TVekDialog> dialog);
  // index -1 or out of range: the top one. Nothing without a dialog.
  void CloseDialog(int32_t index);
  // index -1: the top one; the dialog must exist (assertion).
  void RemoveDialog(int32_t index);
  TVekDialog* TopDialog() const;
  int32_t FindDialog(const String& name) const;
  // Before moving elsewhere: the dialogs that pause the show go, the top
  // one of them with its fade.
  void EndInteraction();
  bool DialogPausesShow() const;
  bool HasDialog() const { return !Dialogs.empty(); }
  // A dialog fade waits for its first frame or runs.
  bool DialogFading() const;
  // 0 without a panel or with the mouse idle; 2 over the panel; else 1.
  int32_t NavState();
  // Milliseconds of the process clock until Update changes the picture by
  // itself: 0 while a fade runs or is due; kNoChange when only input, a
  // layout or a dialog can change it (a bar that never hides, a hidden or
  // hovered bar, no bar).
  static constexpr int64_t kNoChange = INT64_MAX;
  int64_t MsToNextChange() const;
  float GetNavOpacity() const { return NavOpacity; }

  bool Draw(T3DDrawer* drawer) override;

  // ---- State
  TRef<TVekFileAccessor> FileAccessor;
  TRef<TIniFile> Document;
  TRootItem* RootItem = nullptr;  // not owned: the engine's
  TRect DesignRect{0, 0, 1920, 1080};
  TSize ViewSize{0, 0};
  TSize FirstViewSize{0, 0};
  double Duration = 0;
  double Volume = 0;
  TIsPlayingFunc IsPlaying;
  TSeekFunc Seek;
  TSetVolumeFunc SetVolume;
  TTogglePauseFunc TogglePause;
  std::vector<TOverlayImage> Images;
  int32_t LogoIndex = kNoIndex, NavImageIndex = kNoIndex, NavExitImageIndex = kNoIndex;
  TRef<TSysBitmap> LogoLUT;
  TRef<TColorGradeWrapper> LogoGrade;
  // Shown dialogs, bottom first; drawn at least once.
  std::vector<TRef<TVekDialog>> Dialogs;
  std::vector<bool> DialogDrawn;
  bool Closing = false;
  bool FadeStart = false;
  int32_t FadeIndex = 0;
  int64_t FadeBegin = 0, FadeEnd = 0;
  float FadeValue = 0;
  // The navigation panel (nil without one) and its picture's rectangle.
  TRef<TNavPanel> NavPanel;
  TRect NavRect{0, 0, 0, 0};
  TRef<TMouseMoveDetector> MouseDetector;
  bool HideNavBar = false;
  bool NavHidden = false;
  // 0 without a panel.
  float NavOpacity = 0;
  int32_t NavFadeOut = 1000, NavFadeIn = 500;
  int64_t NavFadeBegin = 0, NavFadeEnd = 0;
  bool NavInWindow = true;
  bool CoverMode = false;
  // While set the navigation pictures are not drawn and the margins are
  // filled last.
  bool SnapshotMode = false;

 private:
  TColorProfile* colorTarget_ = nullptr;  // not owned
  int32_t AddLogo(const String& fileName, const TTextureQuadParams& params, int32_t anchor, float offset,
                  float size);
  bool IsNavIndex(size_t i) const;
  void SetNavPicture(TImage* image, const TTextureQuadParams& params, const TRect& rect, int32_t& index);
  // Entry i in the current view of one unit per pixel; frame: the slide
  // frame the design area maps onto.
  void DrawImage(T3DDrawer* drawer, size_t i, const TFloatRect& frame);
  void FillMarginsForBar(T3DDrawer* drawer, const TViewParams& view);
};
