// The navigation bar as its host sees it: a reference-counted object that
// composes its own 32-bit picture, tells the host which rectangle changed
// and reacts to mouse events given in picture coordinates. The host (the
// overlay's navigation panel) makes bars through NavBarFactory, which the
// widgets library fills at start-up, so that the engine never depends on
// the bars' code.
//
// Calling order the bars rely on: NavBarFactory; the callbacks; ShowCells
// and HueShift; Load (description, folder); SetMaxWidth; FitToHeight or
// SetScale; SetButtons; Update (0); SetVolume. Then Update as the show time
// advances, SetVolume on changes, MouseEvent for pointer activity. All on
// the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovIni.h"
#include "foundation/ovString.h"
#include "foundation/ovStrings.h"
#include "imaging/SysBitmap.h"

class TCustomNavBar : public TRefObject {
 public:
  // Mouse actions of MouseEvent.
  static constexpr uint8_t kMouseMove = 0;
  static constexpr uint8_t kMouseDown = 1;
  static constexpr uint8_t kMouseUp = 2;
  // The shift-state bit of a held left button.
  static constexpr uint8_t kShiftLeft = 16;
  // OnClick's indexes besides the entries of Buttons.
  static constexpr int32_t kClickPlayPause = -1;
  static constexpr int32_t kClickExit = -2;

  // Names of the buttons the bar offers; made and released by the bar.
  TRef<TStringList> Names;
  // Indexes into Names, one per button the host wants, in its order.
  std::vector<int32_t> Buttons;
  // The composed picture, and the video bar's separate exit picture.
  TRef<TSysBitmap> Picture;
  TRef<TSysBitmap> ExitPicture;
  // The scale the description recommends; kept for the host.
  float DesignScale = 0.0f;

  // Picture (ExitPicture) changed inside the rectangle (right and bottom
  // exclusive).
  std::function<void(TCustomNavBar* bar, const TRect& rect)> OnChanged;
  std::function<void(TCustomNavBar* bar, const TRect& rect)> OnExitChanged;
  // A button was clicked: an index into Buttons, kClickPlayPause or
  // kClickExit.
  std::function<void(TCustomNavBar* bar, int32_t index)> OnClick;
  std::function<bool(TCustomNavBar* bar)> IsPlaying;
  // Loads a texture file named by the description; nil when it cannot. The
  // bar owns the returned reference.
  std::function<TRef<TBitmap>(TCustomNavBar* bar, const String& fileName)> LoadBitmap;
  // The show's duration in ms.
  std::function<double(TCustomNavBar* bar)> GetDuration;
  std::function<void(TCustomNavBar* bar, double time)> OnSeek;
  std::function<void(TCustomNavBar* bar, double volume)> OnVolume;
  std::function<void(TCustomNavBar* bar)> OnTogglePause;
  // The pointer is in the video bar's separate exit area.
  std::function<bool()> InExitArea;
  // Draw the button bar's background cells; hue shift in degrees.
  bool ShowCells = false;
  int32_t HueShift = 0;

  // Takes over the description; folder ends with its path delimiter.
  // Malformed values raise EAssertionFailed: the bar is then unusable.
  virtual void Load(TRef<TIniFile> description, const String& folder);
  // Buttons := the first count indexes (count is cut to the array).
  virtual void SetButtons(const std::vector<int32_t>& indexes, int32_t count);
  // action: kMouseMove, kMouseDown, kMouseUp; button 1 is the left one;
  // x and y are picture pixels.
  virtual void MouseEvent(int32_t button, uint8_t shift, int32_t x, int32_t y, uint8_t action);
  // The show position in ms.
  virtual void Update(double time);
  virtual void SetVolume(double volume);
  virtual void SetMaxWidth(int32_t width);
  virtual void FitToHeight(int32_t height);
  virtual void SetScale(double scale);

 protected:
  TCustomNavBar() = default;
};

// The abstract-method error: raised by an operation a bar kind does not
// provide.
OV_DECLARE_EXCEPTION(EAbstractError, TCommonException)

// Makes a new bar of a kind ("video", or empty for the button bar); nil
// when no bar library is installed.
using TNavBarFactory = std::function<TRef<TCustomNavBar>(const String& kind)>;
TNavBarFactory& NavBarFactory();
