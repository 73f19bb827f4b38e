// The navigation panel: hosts one navigation bar (the button bar or the
// video control bar, made through NavBarFactory) inside the overlay. It
// reads the bar's description file from the show, chooses the bar kind,
// wires the bar's host callbacks to the engine's pause, seek and volume
// operations and to the overlay's picture list, places the bar's picture in
// its container (the window or the design area) by a nine-position rule,
// maps mouse events from view pixels into the bar's picture and turns the
// bar's button clicks into engine action codes. GUI thread only.
//
// A description that cannot be read or that the bar refuses (missing file,
// malformed values, a name with a ".." step) leaves the panel without a
// bar: mouse events and SetTime then do nothing and HitTest is false.
// Geometry is computed in 64 bits and saturated to the 32-bit range, so
// any container and any pointer position are safe.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovString.h"
#include "imaging/ovImage.h"
#include "render/DrawManager3D3.h"
#include "show/CustomNavBar.h"
#include "show/ovVekActions.h"
#include "show/ovVekFileAccessor2.h"

// Positions of the placement table ("opt_cp" names in this order).
enum : int32_t {
  npLeftTop = 0,
  npTop = 1,
  npRightTop = 2,
  npRight = 3,
  npRightBottom = 4,
  npBottom = 5,
  npLeftBottom = 6,
  npLeft = 7,
  npCenter = 8,
};

// The action code of a mouse event over the bar that gave no action: the
// host's dispatch ignores it, but it keeps the event from the slides.
constexpr int32_t kNavActionOverBar = 20;

// The position of a placement name ("Left-Top", "Top", "Right-Top",
// "Right", "Right-Bottom", "Bottom", "Left-Bottom", "Left", "Center"),
// compared without case; any other text is npCenter.
int32_t NavPositionByName(StringView name);

// Align and anchor vectors (-100 left/top edge, 0 centre, 100 right/bottom
// edge) of a position with an offset in percent; positions outside 0..7
// centre.
void AlignmentFor(int32_t position, float offset, TFloatPoint& align, TFloatPoint& anchor);

// The rectangle of a w x h item whose anchor point lands on the aligned
// point of the container: left := container.left + nearest(container width
// x (align.x / 100 + 1) x 0.5) - nearest((anchor.x + 100) x w / 200),
// right := left + w; likewise vertically (nearest: ties to even). Computed
// in 64 bits; each edge saturates to the 32-bit range.
TRect PlaceRect(TFloatPoint align, TFloatPoint anchor, const TRect& container, int64_t w, int64_t h);

// The engine action code of a bar button name (lower-cased first): "exit"
// 1, "backward" 2, "forward" 3, "help" 4, "pause" 5, "print" 6, "home" 7
// (the first slide); 0 for any other name.
int32_t NavButtonActionCode(StringView name);

class TNavPanel : public TRefObject {
 public:
  // The overlay's picture callbacks: the image to show at rect (view
  // pixels) with the drawing parameters; index is the entry in the
  // overlay's image list, -1 for a new one, which the callback fills in.
  using TPictureEvent =
      std::function<void(TImage* image, const TTextureQuadParams& params, const TRect& rect, int32_t& index)>;

  // buttonNames: the show's chosen buttons, in order; showBackground draws
  // the button bar's cells; hue shifts the button bar's picture (degrees).
  TNavPanel(std::vector<String> buttonNames, bool showBackground, int32_t hue);

  // A button press on the bar is in progress.
  bool Captured = false;
  // Images made from the bar's picture and exit picture, or nil.
  TRef<TImage> Picture, ExitPicture;
  // Entries of the pictures in the overlay's image list; -1 until the
  // overlay fills them in.
  int32_t PictureIndex = -1, ExitPictureIndex = -1;
  // Nil when no description could be read.
  TRef<TCustomNavBar> Bar;
  // View rectangles of the two pictures.
  TRect PictureRect{0, 0, 0, 0}, ExitRect{0, 0, 0, 0};
  // Bar height in percent of the container height.
  float ViewScale = 0;
  TFloatPoint Align{0, 0}, Anchor{0, 0};
  TRect Container{0, 0, 0, 0};
  bool Placed = false;
  // The pointer was over one of the pictures at the last event.
  bool MouseOver = false;
  // The last exit-area answer.
  bool InExit = false;
  // The pending action, emptied at each mouse event.
  TVekActionInfo Action;
  double Duration = 0;
  bool VideoStyle = false;
  std::vector<String> ButtonNames;
  bool ShowBackground = false;
  int32_t Hue = 0;

  // The engine's operations.
  std::function<bool()> IsPlaying;
  std::function<void(double ms)> Seek;
  std::function<void(double volume)> SetVolume;
  std::function<void()> TogglePause;
  // Required before Load.
  TRef<TVekFileAccessor> FileAccessor;
  TPictureEvent OnPicture, OnExitPicture;

  // Stores the placement and sets Placed.
  void SetPlacement(float viewScale, TFloatPoint align, TFloatPoint anchor, const TRect& container);
  // Replaces the bar with one read from the show's description file. No
  // FileAccessor is an assertion failure; anything wrong with the file
  // leaves no bar.
  void Load(const String& fileName, double duration, double volume, bool useVideoScale, bool exitAllowed);
  // The bar's Update at show time t (ms).
  void SetTime(double t);
  // Inside PictureRect (right and bottom excluded) or, for the video
  // style, inside ExitRect.
  bool HitTest(int32_t x, int32_t y) const;
  // Mouse events in view pixels; action receives the engine action (code
  // kNavActionOverBar over the bar when the bar gave none, else empty).
  void MouseDown(int32_t button, uint8_t shift, int32_t x, int32_t y, TVekActionInfo& action);
  void MouseMove(uint8_t shift, int32_t x, int32_t y, TVekActionInfo& action);
  void MouseUp(int32_t button, uint8_t shift, int32_t x, int32_t y, TVekActionInfo& action);

  void Dispose() override;

 private:
  void OnBarChanged(TCustomNavBar* bar, const TRect& rect);
  void OnBarExitChanged(TCustomNavBar* bar, const TRect& rect);
  TRef<TBitmap> LoadBarBitmap(const String& fileName);
  void OnBarClick(TCustomNavBar* bar, int32_t index);
  bool InExitAt(int32_t y);
  void Forward(int32_t button, uint8_t shift, int32_t x, int32_t y, uint8_t kind, bool forward,
               TVekActionInfo& action);
  void ReleaseBar();
};
