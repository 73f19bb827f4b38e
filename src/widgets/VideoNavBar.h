// The video control bar: from left to right a play/pause button, the
// show's buttons (backward, forward), a position track with a draggable
// thumb, the elapsed and total time, a sound button and a volume line with
// its own thumb; optionally a separate exit button in ExitPicture. It
// scales its parts to the height the host gives, halves the scale until
// the track keeps more than 100 pixels, and hides itself when even the
// track cannot fit.
//
// The description (object text):
//   [Common] DefaultScale, flnm_back, BgLeft, BgRight, TrackLineLeft, TrackLineRight
//   [Pixel positions] BarSize=w,h TrackHeight BtnSize=w,h DigitSize=w,h
//     VolumeControlLength LeftSpace ButtonsTrackSpace TrackDigitsSpace
//     DigitsSoundBtnSpace SoundBtnTrackSpace RightSpace
//   [Trackbar] flnm_Line flnm_Polzun
//   [Buttons] flnm_Normal flnm_Hover flnm_Click: strips of seven images
//     (play, pause, sound on, sound off, backward, forward, exit)
//
// The bar is also hidden when its design height is 0 or less, when halving
// would take the scale below 1/64, and when its picture would pass the
// bitmap limits. A missing texture draws nothing; a missing thumb is 0 x 0.
// Texture names stay inside the description's folder.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovNinePatchUtils.h"
#include "show/CustomNavBar.h"
#include "text/ovTextProducer2.h"

// Button states of the video bar.
enum TBtnState : uint8_t { bs_Normal = 0, bs_Hover = 1, bs_Click = 2 };

// The layout at the current scale, in picture pixels (64-bit: the inputs
// are the description's and the host's).
struct TVideoNavBarGeometry {
  int64_t Height = 0, TrackBand = 0, VolumeLength = 0;
  int64_t ButtonWidth = 0, ButtonHeight = 0, DigitWidth = 0, DigitHeight = 0;
  int64_t ThumbWidth = 0, ThumbHeight = 0;
  int64_t TrackStart = 0, TrackEnd = 0, DigitsEnd = 0, VolumeStart = 0, VolumeEnd = 0, SoundX = 0;
  int64_t BandTop = 0, BandBottom = 0, ButtonTop = 0, ButtonBottom = 0;
};

class TVideoNavBar : public TCustomNavBar {
 public:
  // Redraw flags.
  enum : uint8_t {
    rfPlayPause = 1,
    rfButtons = 2,
    rfTrack = 4,
    rfSound = 8,
    rfVolume = 16,
    rfExit = 32,
  };

  TVideoNavBar();

  void Load(TRef<TIniFile> description, const String& folder) override;
  void SetButtons(const std::vector<int32_t>& indexes, int32_t count) override;
  void MouseEvent(int32_t button, uint8_t shift, int32_t x, int32_t y, uint8_t action) override;
  void Update(double time) override;
  void SetVolume(double volume) override;
  void SetMaxWidth(int32_t width) override;
  void FitToHeight(int32_t height) override;
  void SetScale(double scale) override;
  void Dispose() override;

  // Views for the host and tests.
  bool Hidden() const { return hidden_; }
  float Scale() const { return scale_; }
  double Position() const { return position_; }
  double Volume() const { return volume_; }
  bool Paused() const { return paused_; }
  TVideoNavBarGeometry Geometry() const;
  int64_t TrackThumbX() const;
  int64_t VolumeThumbX() const;
  // State of entry i (0 play/pause, 1 sound, 2 exit, 3 + i button i).
  TBtnState State(int32_t i) const { return states_[static_cast<size_t>(i)]; }
  // The text the time shows now ("00:10 / 01:00").
  String TimeText() const;

 private:
  void Reset();
  void Fit();
  void Redraw(uint8_t flags);
  void RestoreBackground(int64_t x1, int64_t x2);
  void DrawTrack();
  void DrawTime();
  void MakeGlyphs();
  void DrawPatch(TDirectBitmap& target, const T9Patch& patch, int64_t x, int64_t y, int64_t w, int64_t h);
  double PositionWrapped() const;
  void PositionFromX(int32_t x);
  void VolumeFromX(int32_t x);
  bool InBand(int32_t y) const;
  bool InButtonBand(int32_t y) const;
  bool InExit() const { return InExitArea && InExitArea(); }
  bool ExitHit(int32_t x, int32_t y) const;
  uint8_t ClearStates(bool onlyClicked);
  TRef<TBitmap> LoadTexture(const String& name);

  TRef<TIniFile> description_;
  String folder_;
  int32_t width_ = 0, designHeight_ = 0;
  float scale_ = 1.0f;
  TPoint buttonSize_{0, 0}, digitSize_{0, 0};
  int32_t trackHeight_ = 0, volumeLength_ = 0;
  TPoint thumbSize_{0, 0};
  int32_t leftSpace_ = 0, buttonsTrackSpace_ = 0, trackDigitsSpace_ = 0, digitsSoundSpace_ = 0,
          soundVolumeSpace_ = 0, rightSpace_ = 0;
  int32_t trackLineLeft_ = 0, trackLineRight_ = 0, bgLeft_ = 0, bgRight_ = 0;
  double position_ = -1.0;
  double duration_ = 0.0;
  double volume_ = -1.0;
  double savedVolume_ = 0.0;
  bool draggingPosition_ = false, draggingVolume_ = false;
  int32_t positionGrab_ = 0, volumeGrab_ = 0;
  std::vector<TBtnState> states_;
  bool paused_ = false, pausedBeforeDrag_ = false, showHours_ = false;
  int64_t lastThumbX_ = 0;
  int64_t lastSeconds_ = 0;
  TRef<TTextProducer> producer_;
  T9Patch trackLine_, background_, thumb_;
  std::array<std::array<T9Patch, 7>, 3> buttons_;
  TRef<TSysDirectWrapper> picture_, exitPicture_, backgroundCache_, trackCache_;
  std::vector<TRef<TSysBitmap>> glyphs_;
  bool hidden_ = false;
};

// The factory for the kind "video"; other kinds go to the factory it found.
TRef<TCustomNavBar> CreateVideoNavBar(const String& kind);
// Installs both bars: the button bar first, then the video bar in front of
// it (once; later calls do nothing). The module's initialisation calls it
// when the module is linked in; programs call it to make sure.
void InstallNavBars();
