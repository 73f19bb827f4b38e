/*
 * Composes a playback control bar (play/pause, a row of buttons, track with thumb, time, sound,
 * volume and a separate exit button) into bitmaps and turns mouse input into host callbacks. Load
 * reads layout and images, FitToHeight or SetScale then settles the scale, and SetButtons sizes
 * states_ and draws for the first time; while states_ is empty, Update, SetVolume, MouseEvent and
 * Redraw do nothing. Drawing and hit tests both take their coordinates from Geometry, so they
 * agree. Input changes the state, collects rf flags and passes them to Redraw, which repaints only
 * those parts. At the end the bar's factory is chained in front of the grid bar's.
 */
#include "widgets/VideoNavBar.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/ovBitmapLimits.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/ovNumeric.h"
#include "foundation/udTypes.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/ovImage.h"
#include "imaging/ovPixelFormat.h"
#include "imaging/ovPropUtils.h"
#include "show/ButtonGenerator2.h"
#include "widgets/NavBar2.h"

namespace in_VideoNavBar {

// Lower limit for the halving in Fit. From scale 1 that allows six halvings: 1/64 itself is still
// accepted, while the step to 1/128 hides the bar.
constexpr float kMinScale = 1.0f / 64.0f;

// Saturates instead of wrapping. DrawPatch and the drawing code also compare a value with its own
// Clamp32 to test whether it fits in 32 bits.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// round(value x scale), the product in single precision, ties to even.
int64_t Scaled(int32_t value, float scale) {
  // For example 25 at scale 0.5 is 12.5 and gives 12, while 27 gives 13.5 and so 14. The result
  // stays 64-bit because a large size times a large scale can pass the 32-bit range.
  const float p = static_cast<float>(value) * scale;
  return RoundHalfEven64(static_cast<double>(p));
}

// Time glyphs: the digits, then ":", then " / ".
constexpr int kColon = 10;
// The separator with its two blanks is a single glyph, so it takes one entry in a sequence
// although it stands for three characters.
constexpr int kSlash = 11;
// A digit's index equals its value, which lets AppendField push digits directly. The order must
// match kColon and kSlash, and MakeGlyphs fills glyphs_ in this same order.
const char16_t* const kGlyphTexts[12] = {u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u":", u" / "};

// A 32-bit system bitmap comes back as the same object, not as a copy, so the caller shares it.
// Any other bitmap is copied into a new 32-bit one; nil means the source was nil or empty, or no
// copy could be created.
TRef<TSysBitmap> AsSys32(TBitmap* bitmap) {
  if (bitmap == nullptr || bitmap->Width() < 1 || bitmap->Height() < 1) return nullptr;
  if (InheritsFrom(bitmap->GetClass(), BitmapClassOf<TSysBitmap>()) && bitmap->PixelFormat() == pfA8R8G8B8)
    return TRef<TSysBitmap>(static_cast<TSysBitmap*>(bitmap));
  TRef<TSysBitmap> copy = CreateSysBitmap(bitmap->Width(), bitmap->Height(), pfA8R8G8B8);
  if (copy) copy->CopyFrom(bitmap);
  return copy;
}

// The glyph sequence of a time in whole seconds: two digits per field.
void AppendField(std::vector<int>& seq, int64_t value) {
  // 7 gives 0, 7 and 42 gives 4, 2. Of a value above 99 only the last two digits remain.
  seq.push_back(static_cast<int>(value / 10 % 10));
  seq.push_back(static_cast<int>(value % 10));
}

// 3725 seconds become 01:02:05 with hours and 02:05 without, since minutes wrap at 60 in both
// forms. Negative times show as zero, and hours wrap at 100 to stay within two digits.
void AppendTime(std::vector<int>& seq, int64_t seconds, bool hours) {
  if (seconds < 0) seconds = 0;
  if (hours) {
    AppendField(seq, seconds / 3600 % 100);
    seq.push_back(kColon);
  }
  AppendField(seq, seconds / 60 % 60);
  seq.push_back(kColon);
  AppendField(seq, seconds % 60);
}

// Whole seconds of a time in ms (trunc; NaN and infinities give 0).
int64_t WholeSeconds(double ms) {
  const double s = ms * 0.001;
  if (!std::isfinite(s)) return 0;
  return TruncToInt64(s);
}

}  // namespace in_VideoNavBar

using namespace in_VideoNavBar;

TVideoNavBar::TVideoNavBar() {
  producer_ = MakeRef<TTextProducer>();
  Names = MakeRef<TStringList>();
}

// Reset comes first, while Names still exists to be emptied; the base class is disposed last.
void TVideoNavBar::Dispose() {
  Reset();
  producer_ = nullptr;
  Names = nullptr;
  TCustomNavBar::Dispose();
}

// Drops the description, the prepared images, the caches and both pictures, so a second Load
// starts from none of them. Emptying trackCache_ and glyphs_ also matters for DrawTrack and
// DrawTime: their shortcut for an unchanged position applies only while those exist, so the next
// drawing is a full one.
void TVideoNavBar::Reset() {
  description_ = nullptr;
  folder_.clear();
  ClearDirectTarget(trackLine_);
  ClearDirectTarget(background_);
  ClearDirectTarget(thumb_);
  for (auto& strip : buttons_)
    for (T9Patch& p : strip) ClearDirectTarget(p);
  if (Names) Names->Clear();
  backgroundCache_ = nullptr;
  trackCache_ = nullptr;
  glyphs_.clear();
  Picture = nullptr;
  ExitPicture = nullptr;
  picture_ = nullptr;
  exitPicture_ = nullptr;
}

TRef<TBitmap> TVideoNavBar::LoadTexture(const String& name) {
  // Names stay inside the description's folder.
  if (!ButtonNameAllowed(name)) return nullptr;
  return LoadBitmap(this, folder_ + name);
}

// Expects LoadBitmap to be assigned already and a folder that ends in a delimiter, because
// LoadTexture simply joins folder and name. Sizes are kept in design pixels with scale_ at 1;
// Geometry applies the scale later, so the images need not be loaded again when it changes.
void TVideoNavBar::Load(TRef<TIniFile> description, const String& folder) {
  Reset();
  OV_ASSERT(static_cast<bool>(description), u"Description not Assigned");
  description_ = description;
  OV_ASSERT(!folder.empty() && (folder.back() == u'/' || folder.back() == u'\\'), u"Path delimiter nof found!");
  folder_ = folder;
  TIniFile* doc = description_.Get();

  DesignScale = ToSingle(TIniList::ReadFloat(doc, u"Common", u"DefaultScale", 10.0));
  bgLeft_ = TIniList::ReadInteger(doc, u"Common", u"BgLeft", 0);
  bgRight_ = TIniList::ReadInteger(doc, u"Common", u"BgRight", 0);
  trackLineLeft_ = TIniList::ReadInteger(doc, u"Common", u"TrackLineLeft", 0);
  trackLineRight_ = TIniList::ReadInteger(doc, u"Common", u"TrackLineRight", 0);
  TIniList* px = TIniList::GetOrAddSection(doc, u"Pixel positions");
  const TPoint barSize = StrToPointDef(TIniList::FindItem(px, u"BarSize"), TPoint{0, 0});
  width_ = barSize.X;
  designHeight_ = barSize.Y;
  trackHeight_ = TIniItem::AsInteger(TIniList::FindItem(px, u"TrackHeight"), 0);
  buttonSize_ = StrToPointDef(TIniList::FindItem(px, u"BtnSize"), TPoint{0, 0});
  digitSize_ = StrToPointDef(TIniList::FindItem(px, u"DigitSize"), TPoint{0, 0});
  volumeLength_ = TIniItem::AsInteger(TIniList::FindItem(px, u"VolumeControlLength"), 0);
  leftSpace_ = TIniItem::AsInteger(TIniList::FindItem(px, u"LeftSpace"), 0);
  buttonsTrackSpace_ = TIniItem::AsInteger(TIniList::FindItem(px, u"ButtonsTrackSpace"), 0);
  trackDigitsSpace_ = TIniItem::AsInteger(TIniList::FindItem(px, u"TrackDigitsSpace"), 0);
  digitsSoundSpace_ = TIniItem::AsInteger(TIniList::FindItem(px, u"DigitsSoundBtnSpace"), 0);
  soundVolumeSpace_ = TIniItem::AsInteger(TIniList::FindItem(px, u"SoundBtnTrackSpace"), 0);
  rightSpace_ = TIniItem::AsInteger(TIniList::FindItem(px, u"RightSpace"), 0);
  scale_ = 1.0f;

  OV_ASSERT(static_cast<bool>(LoadBitmap), u"LoadBitmap not Assigned");
  {
    TRef<TBitmap> back = LoadTexture(TIniList::ReadString(doc, u"Common", u"flnm_back", u""));
    PrepareDirectTarget(background_, back.Get(), bgLeft_, 0, bgRight_, 0);
  }
  {
    TRef<TBitmap> line = LoadTexture(TIniList::ReadString(doc, u"Trackbar", u"flnm_Line", u""));
    PrepareDirectTarget(trackLine_, line.Get(), trackLineLeft_, 0, trackLineRight_, 0);
  }
  {
    TRef<TBitmap> thumb = LoadTexture(TIniList::ReadString(doc, u"Trackbar", u"flnm_Polzun", u""));
    PrepareDirectTarget(thumb_, thumb.Get(), 0, 0, 0, 0);
    // The thumb has no size entry in the description; its image gives it. Without an image the
    // size is zero, and the travel of the thumb becomes the whole track.
    thumbSize_ = thumb ? TPoint{thumb->Width(), thumb->Height()} : TPoint{0, 0};
  }
  static constexpr const char16_t* kStrips[3] = {u"flnm_Normal", u"flnm_Hover", u"flnm_Click"};
  // 64-bit, so that the products for the seven cut-outs below cannot overflow whatever BtnSize
  // says.
  const int64_t bw = buttonSize_.X, bh = buttonSize_.Y;
  for (int s = 0; s < 3; ++s) {
    TRef<TBitmap> strip = LoadTexture(TIniList::ReadString(doc, u"Buttons", kStrips[s], u""));
    // Each strip holds seven images side by side: 0 shown while paused, 1 while playing, 2 sound
    // on, 3 muted, 4 and 5 for button values 0 and 1, 6 exit. With a width of 40, image 3 spans
    // 120 to 160. In a strip 250 wide, image 6 at 240 to 280 is still prepared, since it begins
    // inside.
    for (int i = 0; i < 7; ++i) {
      const int64_t left = i * bw, right = (i + 1) * bw;
      // An empty or oversized cut-out, or one wholly past the strip, is a
      // missing image.
      if (!strip || bw < 1 || bh < 1 || !BitmapSizeAllowed(bw, bh) || left >= strip->Width()) continue;
      PrepareDirectTargetRect(buttons_[static_cast<size_t>(s)][static_cast<size_t>(i)], strip.Get(),
                              TRect{static_cast<int32_t>(left), 0, Clamp32(right), static_cast<int32_t>(bh)}, 0, 0,
                              0, 0);
    }
  }
  // The order matters: positions 0 and 1 correspond to strip images 4 and 5, because Redraw adds 4
  // to a button's value to find its image.
  Names->Add(u"backward");
  Names->Add(u"forward");
}

void TVideoNavBar::SetMaxWidth(int32_t width) { width_ = width; }

// Height 90 for a design height of 60 gives scale 1.5. Fit may then halve it, so the finished bar
// can be lower than the height asked for. A design height of zero or less would break the division
// and hides the bar instead.
void TVideoNavBar::FitToHeight(int32_t height) {
  if (designHeight_ <= 0) {
    hidden_ = true;
    return;
  }
  scale_ = static_cast<float>(height) / static_cast<float>(designHeight_);
  Fit();
}

void TVideoNavBar::SetScale(double scale) {
  scale_ = ToSingle(scale);
  Fit();
}

// Decides hidden_ anew on each call, so a bar hidden earlier can come back with a better scale or
// width. A bar with no room for its track at the requested scale is hidden at once; one with a
// short track is shrunk until more than 100 pixels remain beside the thumb, or hidden when the
// scale would fall below kMinScale.
void TVideoNavBar::Fit() {
  if (designHeight_ <= 0 || !std::isfinite(scale_) || scale_ <= 0.0f) {
    hidden_ = true;
    return;
  }
  TVideoNavBarGeometry g = Geometry();
  hidden_ = g.TrackEnd <= g.TrackStart + g.ThumbWidth;
  if (!hidden_) {
    // Shrinking lengthens the track because the width and the spaces stay fixed while buttons,
    // digits and volume narrow. With the track starting at 138 and a thumb of 20, an end of 250 is
    // too near (258 >= 250) and the scale is halved; an end of 520 passes.
    while (g.TrackStart + g.ThumbWidth + 100 >= g.TrackEnd) {
      if (scale_ / 2.0f < kMinScale) {
        hidden_ = true;
        break;
      }
      scale_ /= 2.0f;
      g = Geometry();
    }
  }
  // A picture the bitmap limits refuse is no bar.
  if (!hidden_ && !BitmapSizeAllowed(width_, g.Height)) hidden_ = true;
}

// Lays the bar out from both ends: play and the buttons from the left; volume, sound and time from
// the right; the track gets what is left between them. Sizes are scaled, but the spaces and width_
// are used as they are. It depends on Buttons and showHours_, so both must be set before a result
// is used for drawing.
TVideoNavBarGeometry TVideoNavBar::Geometry() const {
  TVideoNavBarGeometry g;
  const float s = scale_;
  g.Height = Scaled(designHeight_, s);
  g.TrackBand = Scaled(trackHeight_, s);
  g.VolumeLength = Scaled(volumeLength_, s);
  g.ButtonWidth = Scaled(buttonSize_.X, s);
  g.ButtonHeight = Scaled(buttonSize_.Y, s);
  g.DigitWidth = Scaled(digitSize_.X, s);
  g.DigitHeight = Scaled(digitSize_.Y, s);
  g.ThumbWidth = Scaled(thumbSize_.X, s);
  g.ThumbHeight = Scaled(thumbSize_.Y, s);
  const int64_t count = static_cast<int64_t>(Buttons.size());
  // The extra one is the play button. With spaces of 10 and 8, two buttons and a width of 40, the
  // track starts at 18 + 3 * 40 = 138.
  g.TrackStart = int64_t{leftSpace_} + buttonsTrackSpace_ + (count + 1) * g.ButtonWidth;
  g.VolumeEnd = int64_t{width_} - rightSpace_;
  g.VolumeStart = g.VolumeEnd - g.VolumeLength;
  g.DigitsEnd = int64_t{width_} - rightSpace_ - g.VolumeLength - soundVolumeSpace_ - g.ButtonWidth - digitsSoundSpace_;
  // The time has 11 glyphs without hours and 17 with them, so each form reserves one digit width
  // more than its glyph count. With DigitsEnd at 640 and digits 10 wide, the track ends at 520 or
  // 460.
  g.TrackEnd = g.DigitsEnd - (showHours_ ? 18 : 12) * g.DigitWidth;
  g.SoundX = g.DigitsEnd + digitsSoundSpace_;
  g.BandTop = (g.Height - g.TrackBand) / 2;
  g.BandBottom = (g.Height + g.TrackBand) / 2;
  g.ButtonTop = (g.Height - g.ButtonHeight) / 2;
  g.ButtonBottom = (g.Height + g.ButtonHeight) / 2;
  return g;
}

// Brings a position past the end back into the duration, as for a show that repeats: 25000 of
// 10000 gives k = 2 and 5000. A position equal to the duration gives 0, a negative one is returned
// unchanged, and a duration near zero gives 0 to avoid the division.
double TVideoNavBar::PositionWrapped() const {
  if (std::fabs(duration_) < 1e-6) return 0.0;
  const double k = std::trunc(position_ / duration_);
  return k > 0 ? position_ - k * duration_ : position_;
}

// Gives the centre of the thumb, not its left edge. With a track from 100 to 520, a thumb of 20
// and 15000 of 60000 ms, the travel is 400 and the result 10 + 100 + 100 = 210. PositionFromX is
// the inverse.
int64_t TVideoNavBar::TrackThumbX() const {
  const TVideoNavBarGeometry g = Geometry();
  const int64_t half = g.ThumbWidth / 2;
  if (std::fabs(duration_) < 1e-6 || position_ < 0) return g.TrackStart + half;
  const double pm = PositionWrapped();
  return half + TruncToInt64(pm * static_cast<double>(g.TrackEnd - g.ThumbWidth - g.TrackStart) / duration_ +
                             static_cast<double>(g.TrackStart));
}

// Works like TrackThumbX but rounds instead of truncating. A volume outside 0 to 1 puts the thumb
// at the start.
int64_t TVideoNavBar::VolumeThumbX() const {
  const TVideoNavBarGeometry g = Geometry();
  const int64_t half = g.ThumbWidth / 2;
  if (volume_ < 0 || volume_ > 1) return g.VolumeStart + half;
  return half + RoundHalfEven64(static_cast<double>(g.VolumeEnd - g.ThumbWidth - g.VolumeStart) * volume_ +
                                static_cast<double>(g.VolumeStart));
}

String TVideoNavBar::TimeText() const {
  std::vector<int> seq;
  AppendTime(seq, WholeSeconds(PositionWrapped()), showHours_);
  seq.push_back(kSlash);
  AppendTime(seq, WholeSeconds(duration_), showHours_);
  String text;
  for (int g : seq) text += kGlyphTexts[g];
  return text;
}

void TVideoNavBar::SetButtons(const std::vector<int32_t>& indexes, int32_t count) {
  if (hidden_) return;
  // The base call precedes Redraw because Geometry counts Buttons to place the track.
  TCustomNavBar::SetButtons(indexes, count);
  // Three fixed entries come first (0 play/pause, 1 sound, 2 exit), then one per button, so button
  // i has entry i + 3. Filling this vector is also what enables input and drawing.
  states_.assign(indexes.size() + 3, bs_Normal);
  if (GetDuration) duration_ = GetDuration(this);
  // Durations are in milliseconds, so hours appear from exactly one hour on. This must be settled
  // before Redraw, since it moves TrackEnd.
  showHours_ = duration_ >= 3600000.0;
  Redraw(InExitArea ? 63 : 31);
}

// Called with the show's time in milliseconds. During a position drag the new time is not stored,
// so the thumb stays with the pointer instead of jumping back to the playing position.
void TVideoNavBar::Update(double time) {
  if (hidden_ || states_.empty()) return;
  const bool oldPaused = paused_;
  if (IsPlaying) paused_ = !IsPlaying(this);
  const bool differs = !(time == position_);
  if ((differs || paused_ != oldPaused) && !draggingPosition_) {
    const int64_t oldX = TrackThumbX();
    const int64_t oldSeconds = WholeSeconds(position_);
    position_ = time;
    uint8_t flags = 0;
    // Redraws the track only if the thumb moves by a pixel or the second changes. Otherwise flags
    // can stay 0 and Redraw returns at once, which keeps frequent updates cheap.
    if (TrackThumbX() != oldX || WholeSeconds(position_) != oldSeconds) flags = rfTrack;
    if (paused_ != oldPaused) flags |= rfPlayPause;
    Redraw(flags);
  }
}

void TVideoNavBar::SetVolume(double volume) {
  if (hidden_ || states_.empty() || volume == volume_ || draggingVolume_) return;
  const int64_t oldX = VolumeThumbX();
  // The sound image depends only on whether the volume is zero, so going from 0.3 to 0.6 leaves it
  // alone while 0.3 to 0 redraws it.
  uint8_t flags = (volume == 0) != (volume_ == 0) ? rfSound : 0;
  volume_ = volume;
  if (VolumeThumbX() != oldX) flags |= rfVolume;
  Redraw(flags);
}

bool TVideoNavBar::InBand(int32_t y) const {
  const TVideoNavBarGeometry g = Geometry();
  return g.BandTop <= y && y <= g.BandBottom;
}

bool TVideoNavBar::InButtonBand(int32_t y) const {
  const TVideoNavBarGeometry g = Geometry();
  return g.ButtonTop <= y && y <= g.ButtonBottom;
}

// Tests in the exit picture's own coordinates, where the button is centred. Before that picture
// exists, the bar's height stands in for both sides, the size Redraw will give it. With a height
// of 60 and a button of 40 by 30, the button begins at (10, 15).
bool TVideoNavBar::ExitHit(int32_t x, int32_t y) const {
  const TVideoNavBarGeometry g = Geometry();
  const int64_t w = ExitPicture ? ExitPicture->Width() : g.Height;
  const int64_t h = ExitPicture ? ExitPicture->Height() : g.Height;
  const int64_t dx = x - (w - g.ButtonWidth) / 2, dy = y - (h - g.ButtonHeight) / 2;
  return 0 <= dx && dx <= g.ButtonWidth && 0 <= dy && dy <= g.ButtonHeight;
}

// Sets every entry to normal and returns the flags of the parts to redraw. With onlyClicked, a
// hovered entry is reset as well but raises no flag.
uint8_t TVideoNavBar::ClearStates(bool onlyClicked) {
  uint8_t flags = 0;
  for (size_t i = 0; i < states_.size(); ++i) {
    if (states_[i] == bs_Normal || (onlyClicked && states_[i] != bs_Click)) continue;
    flags |= i == 0 ? rfPlayPause : i == 1 ? rfSound : i == 2 ? rfExit : rfButtons;
  }
  std::fill(states_.begin(), states_.end(), bs_Normal);
  return flags;
}

void TVideoNavBar::PositionFromX(int32_t x) {
  const TVideoNavBarGeometry g = Geometry();
  const int64_t half = g.ThumbWidth / 2;
  // A press on the thumb keeps its distance from the centre, so the thumb does not jump: centre
  // 210 pressed at 215 gives a grab of 5, and moving to 255 puts the centre at 250. A larger
  // distance means the press was beside the thumb, and the centre then goes straight to the
  // pointer.
  int64_t xp = (-half <= positionGrab_ && positionGrab_ <= half) ? int64_t{x} - positionGrab_ : x;
  xp = std::min(xp, g.TrackEnd - half);
  xp = std::max(xp, g.TrackStart + half);
  const int64_t span = g.TrackEnd - g.TrackStart - g.ThumbWidth;
  // Inverse of TrackThumbX: with a track from 100 to 520, a thumb of 20 and 60000 ms, a centre at
  // 210 gives 100 / 400 * 60000 = 15000. A track with no travel gives 0 rather than dividing by
  // zero.
  position_ = span > 0 ? static_cast<double>(xp - g.TrackStart - half) / static_cast<double>(span) * duration_ : 0.0;
}

void TVideoNavBar::VolumeFromX(int32_t x) {
  const TVideoNavBarGeometry g = Geometry();
  const int64_t half = g.ThumbWidth / 2;
  int64_t xp = (-half <= volumeGrab_ && volumeGrab_ <= half) ? int64_t{x} - volumeGrab_ : x;
  xp = std::min(xp, g.VolumeEnd - half);
  xp = std::max(xp, g.VolumeStart + half);
  const int64_t span = g.VolumeEnd - g.VolumeStart - g.ThumbWidth;
  const float v = span > 0 ? ToSingle(static_cast<double>(xp - g.VolumeStart - half) / static_cast<double>(span)) : 0.0f;
  volume_ = std::clamp(v, 0.0f, 1.0f);
}

void TVideoNavBar::MouseEvent(int32_t button, uint8_t shift, int32_t x, int32_t y, uint8_t action) {
  (void)shift;
  if (hidden_ || states_.empty()) return;
  const bool press = action == kMouseDown && button == 1;
  const bool move = action == kMouseMove;
  const bool release = action == kMouseUp && button == 1;
  if (!press && !move && !release) return;
  // A callback may release the host's last reference to the bar; this one keeps it alive until the
  // method returns.
  TRef<TVideoNavBar> keep(this);
  const TVideoNavBarGeometry g = Geometry();
  const bool inExit = InExit();
  const int64_t bw = g.ButtonWidth;
  const int64_t ls = leftSpace_;
  auto inTrack = [&] { return g.TrackStart <= x && x <= g.TrackEnd; };
  auto inVolume = [&] { return g.VolumeStart <= x && x <= g.VolumeEnd; };
  // The right ends here are exclusive, so neighbouring buttons share no pixel. Track and volume
  // above include both ends, which lets a drag reach the last position.
  auto onPlay = [&] { return ls <= x && x < ls + bw; };
  auto onSound = [&] { return g.SoundX <= x && x < g.SoundX + bw; };
  auto onButtons = [&] { return ls + bw <= x && x < g.TrackStart - buttonsTrackSpace_; };
  uint8_t flags = 0;

  auto setVolumeFromX = [&] {
    const bool wasZero = volume_ == 0;
    VolumeFromX(x);
    if (OnVolume) OnVolume(this, volume_);
    if ((volume_ == 0) != wasZero) flags |= rfSound;
    flags |= rfVolume;
  };
  auto setPositionFromX = [&] {
    PositionFromX(x);
    if (OnSeek) OnSeek(this, position_);
    flags |= rfTrack;
  };

  if (press) {
    flags = ClearStates(false);
    if (inExit) {
      if (ExitHit(x, y)) {
        states_[2] = bs_Click;
        if (OnClick) OnClick(this, kClickExit);
        flags |= rfExit;
      }
    } else {
      if (InBand(y)) {
        if (inTrack()) {
          // A press on the track only starts the drag; the seek follows on a move or the release.
          // Playback is halted meanwhile, and pausedBeforeDrag_ records whether the release has to
          // start it again.
          draggingPosition_ = true;
          pausedBeforeDrag_ = paused_;
          const bool wasPaused = paused_;
          paused_ = true;
          // Measured before anything moves the thumb, since PositionFromX needs the distance from
          // where it was pressed.
          positionGrab_ = Clamp32(int64_t{x} - TrackThumbX());
          if (!wasPaused && OnTogglePause) OnTogglePause(this);
        }
        if (inVolume()) {
          volumeGrab_ = Clamp32(int64_t{x} - VolumeThumbX());
          draggingVolume_ = true;
          return;
        }
      }
      if (InButtonBand(y)) {
        if (onPlay()) {
          states_[0] = bs_Click;
          paused_ = !paused_;
          if (OnClick) OnClick(this, kClickPlayPause);
          flags |= rfPlayPause;
        } else if (onSound()) {
          states_[1] = bs_Click;
          // The button acts as a mute switch: 0.7 is saved and becomes 0, and the next press
          // brings 0.7 back.
          if (volume_ == 0) {
            volume_ = savedVolume_;
          } else {
            savedVolume_ = volume_;
            volume_ = 0;
          }
          if (OnVolume) OnVolume(this, volume_);
          flags |= rfSound | rfVolume;
        } else if (onButtons() && bw > 0) {
          // Slot 0 is the play button, so the first button is k = 1 with entry 3. With a left
          // space of 10 and a width of 40, x = 95 gives k = 2, entry 4, and OnClick receives 1,
          // the position in the row.
          const int64_t k = (int64_t{x} - ls) / bw;
          const size_t entry = static_cast<size_t>(k + 2);
          if (k >= 1 && entry < states_.size()) {
            states_[entry] = bs_Click;
            if (OnClick) OnClick(this, static_cast<int32_t>(k - 1));
            flags |= rfButtons;
          }
        }
      }
    }
    Redraw(flags);
    return;
  }

  if (move) {
    // While a button is held down, moves are ignored, so it keeps its pressed look until the
    // release. Drags pass this point because starting one marks no entry as clicked.
    if (std::find(states_.begin(), states_.end(), bs_Click) != states_.end()) return;
    flags = ClearStates(false);
    // Only x is tested, so a drag goes on when the pointer leaves the band upwards or downwards.
    // Beyond the ends of the track the position stays as it was last set.
    if (draggingPosition_ && inTrack()) setPositionFromX();
    if (draggingVolume_ && inVolume()) setVolumeFromX();
    if (inExit) {
      if (ExitHit(x, y)) {
        states_[2] = bs_Hover;
        flags |= rfExit;
      }
    } else if (InButtonBand(y) && !draggingPosition_ && !draggingVolume_) {
      if (onPlay()) {
        states_[0] = bs_Hover;
        flags |= rfPlayPause;
      } else if (onSound()) {
        states_[1] = bs_Hover;
        flags |= rfSound;
      } else if (onButtons() && bw > 0) {
        const int64_t k = (int64_t{x} - ls) / bw;
        const size_t entry = static_cast<size_t>(k + 2);
        if (k >= 1 && entry < states_.size()) {
          states_[entry] = bs_Hover;
          flags |= rfButtons;
        }
      }
    }
    Redraw(flags);
    return;
  }

  // Release.
  flags = ClearStates(true);
  if (draggingPosition_) {
    // Undoes the halt made by the press: playback is toggled back on only if the press had toggled
    // it off.
    paused_ = pausedBeforeDrag_;
    if (!pausedBeforeDrag_ && OnTogglePause) OnTogglePause(this);
  }
  const bool trackBand = InBand(y) && !inExit;
  // This also serves a plain click on the track, which has no move between press and release and
  // so has not changed the position yet.
  if ((trackBand || draggingPosition_) && inTrack()) setPositionFromX();
  if ((trackBand || draggingVolume_) && inVolume()) setVolumeFromX();
  Redraw(flags);
  // Cleared last, so that an Update or SetVolume called from a handler during the release cannot
  // overwrite the value just chosen with the pointer.
  draggingPosition_ = false;
  draggingVolume_ = false;
}

// Draws nothing for a missing image, an empty size or a rectangle whose edges do not fit in 32
// bits, so callers can pass raw Geometry values.
void TVideoNavBar::DrawPatch(TDirectBitmap& target, const T9Patch& patch, int64_t x, int64_t y, int64_t w,
                             int64_t h) {
  if (!patch.Bitmap || w < 1 || h < 1) return;
  if (x != Clamp32(x) || y != Clamp32(y) || x + w != Clamp32(x + w) || y + h != Clamp32(y + h)) return;
  Draw9Patch(target, TRect{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + w),
                           static_cast<int32_t>(y + h)},
             patch);
}

// Puts back the bare background between two columns over the full height of the bar; each part
// calls it before drawing itself, or its former image would remain underneath. The range is cut to
// the picture. The scaled background is rendered once and kept, so later calls only copy from it.
void TVideoNavBar::RestoreBackground(int64_t x1, int64_t x2) {
  if (!picture_) return;
  TDirectBitmap& pic = *picture_->Bitmap();
  x1 = std::max<int64_t>(x1, 0);
  x2 = std::min<int64_t>(x2, pic.Width());
  if (x1 >= x2) return;
  if (!backgroundCache_) {
    backgroundCache_ = CreateSysDirectBitmap(pic.Width(), pic.Height(), pfA8R8G8B8);
    DrawPatch(*backgroundCache_->Bitmap(), background_, 0, 0, pic.Width(), pic.Height());
  }
  pic.CopyRect(TRect{static_cast<int32_t>(x1), 0, static_cast<int32_t>(x2), pic.Height()},
               backgroundCache_->Bitmap(), TPoint{static_cast<int32_t>(x1), 0});
}

void TVideoNavBar::DrawTrack() {
  const TVideoNavBarGeometry g = Geometry();
  const int64_t thumbX = TrackThumbX();
  // Nothing to draw while the thumb is on the same pixel. The test for trackCache_ forces the
  // first drawing, when lastThumbX_ says nothing about the picture.
  if (thumbX == lastThumbX_ && trackCache_) return;
  RestoreBackground(g.TrackStart, g.TrackEnd);
  const int64_t length = g.TrackEnd - g.TrackStart;
  if (!trackCache_ && length >= 1 && g.TrackBand >= 1 && BitmapSizeAllowed(length, g.TrackBand)) {
    trackCache_ = CreateSysDirectBitmap(static_cast<int32_t>(length), static_cast<int32_t>(g.TrackBand), pfA8R8G8B8);
    DrawPatch(*trackCache_->Bitmap(), trackLine_, 0, 0, length, g.TrackBand);
  }
  if (trackCache_ && g.TrackStart == Clamp32(g.TrackStart))
    BlendBitmapRows(*picture_, static_cast<int32_t>(g.TrackStart), static_cast<int32_t>(g.BandTop),
                    trackCache_->Width(), trackCache_->Height(), *trackCache_, 0, 0);
  DrawPatch(*picture_->Bitmap(), thumb_, thumbX - g.ThumbWidth / 2, (g.Height - g.ThumbHeight) / 2, g.ThumbWidth,
            g.ThumbHeight);
  lastThumbX_ = thumbX;
}

// Renders the twelve glyphs in white at the scaled digit height. They are gathered in a local list
// and stored only when complete, so glyphs_ is either empty or usable with every index; after a
// failure the next DrawTime tries again.
void TVideoNavBar::MakeGlyphs() {
  const TVideoNavBarGeometry g = Geometry();
  if (g.DigitHeight < 1) return;
  std::vector<TRef<TSysBitmap>> glyphs;
  for (const char16_t* text : kGlyphTexts) {
    TRef<TSimpleVectorText> vt = CreateSimpleVectorText(DefaultFontParams(), {String(text)});
    if (!vt) return;  // no fonts: no time
    const TFloatPoint extent = VectorTextExtent(vt.Get(), 1.0, 0.0f);
    OV_ASSERT(extent.Y > 0, u"Glyph height is 0");
    producer_->SetVectorText(vt, true);
    // Brings the text's own height to the digit height: an extent of 1.2 and a height of 24 give a
    // scale of 20.
    const float scale = static_cast<float>(g.DigitHeight) / extent.Y;
    TRef<TImage> image = producer_->Render(0xFFFFFFFF, 0x00FFFFFF, scale);
    TRef<TSysBitmap> bitmap = image ? AsSys32(GetImageBitmap(image.Get())) : nullptr;
    if (!bitmap) return;
    glyphs.push_back(bitmap);
  }
  glyphs_ = std::move(glyphs);
}

void TVideoNavBar::DrawTime() {
  const TVideoNavBarGeometry g = Geometry();
  const int64_t elapsed = WholeSeconds(PositionWrapped());
  if (elapsed == lastSeconds_ && !glyphs_.empty()) return;
  // Starts where the track's strip ends and stops at the sound button, so the time can be replaced
  // without touching either.
  RestoreBackground(g.TrackEnd, g.DigitsEnd + digitsSoundSpace_);
  if (glyphs_.empty()) MakeGlyphs();
  if (glyphs_.empty()) return;
  std::vector<int> seq;
  AppendTime(seq, elapsed, showHours_);
  seq.push_back(kSlash);
  AppendTime(seq, WholeSeconds(duration_), showHours_);
  int64_t textWidth = 0;
  for (int i : seq) textWidth += glyphs_[static_cast<size_t>(i)]->Width();
  const int64_t x0 = g.TrackEnd + trackDigitsSpace_;
  // Centres the text between the track and DigitsEnd, using the real glyph widths because the
  // glyphs need not be equally wide. From x0 = 528 to 640 with a text of 100, it starts at 534.
  int64_t x = (g.DigitsEnd - textWidth - x0) / 2 + x0;
  const int64_t y = (g.Height - g.DigitHeight) / 2;
  for (int i : seq) {
    TSysBitmap& glyph = *glyphs_[static_cast<size_t>(i)];
    if (x == Clamp32(x) && y == Clamp32(y))
      BlendBitmapRows(*picture_, static_cast<int32_t>(x), static_cast<int32_t>(y), glyph.Width(), glyph.Height(),
                      glyph, 0, 0);
    x += glyph.Width();
  }
  lastSeconds_ = elapsed;
}

// Repaints the flagged parts from the current state and then reports the change. Each part
// restores its own columns first, so parts can be drawn independently. The pictures are created on
// first use and reused afterwards.
void TVideoNavBar::Redraw(uint8_t flags) {
  if (flags == 0 || hidden_ || states_.empty()) return;
  TRef<TVideoNavBar> keep(this);
  const TVideoNavBarGeometry g = Geometry();
  if (!picture_) {
    if (width_ < 1 || g.Height < 1 || !BitmapSizeAllowed(width_, g.Height)) return;
    picture_ = CreateSysDirectBitmap(width_, static_cast<int32_t>(g.Height), pfA8R8G8B8);
    // Picture refers to the same bitmap as picture_, so later drawing appears in it without
    // another assignment.
    Picture = TRef<TSysBitmap>(picture_.Get());
    RestoreBackground(0, width_);
  }
  TDirectBitmap& pic = *picture_->Bitmap();
  const int64_t bw = g.ButtonWidth, bh = g.ButtonHeight, ls = leftSpace_;
  auto button = [&](size_t entry, size_t image) -> const T9Patch& {
    return buttons_[static_cast<size_t>(states_[entry])][image];
  };
  if (flags & rfPlayPause) {
    RestoreBackground(ls, ls + bw);
    // A drag pauses playback only for its own duration, so the image follows the state from before
    // it and does not flicker.
    const bool showPause = draggingPosition_ ? !pausedBeforeDrag_ : !paused_;
    DrawPatch(pic, button(0, showPause ? 1 : 0), ls, g.ButtonTop, bw, bh);
  }
  if (flags & rfButtons) {
    const int64_t count = static_cast<int64_t>(Buttons.size());
    RestoreBackground(ls + bw, ls + bw * (count + 1));
    for (size_t i = 0; i < Buttons.size(); ++i) {
      // Values 0 and 1 use images 4 and 5. A value that leads outside the seven images leaves its
      // slot showing bare background.
      const int64_t image = int64_t{Buttons[i]} + 4;
      if (image < 0 || image > 6 || i + 3 >= states_.size()) continue;
      DrawPatch(pic, button(i + 3, static_cast<size_t>(image)), ls + (static_cast<int64_t>(i) + 1) * bw, g.ButtonTop,
                bw, bh);
    }
  }
  if (flags & rfTrack) {
    DrawTrack();
    DrawTime();
  }
  if (flags & rfSound) {
    RestoreBackground(g.SoundX, g.SoundX + bw);
    DrawPatch(pic, button(1, volume_ != 0 ? 2 : 3), g.SoundX, g.ButtonTop, bw, bh);
  }
  if (flags & rfVolume) {
    RestoreBackground(g.VolumeStart, g.VolumeEnd);
    DrawPatch(pic, trackLine_, g.VolumeStart, g.BandTop, g.VolumeEnd - g.VolumeStart, g.TrackBand);
    DrawPatch(pic, thumb_, VolumeThumbX() - g.ThumbWidth / 2, (g.Height - g.ThumbHeight) / 2, g.ThumbWidth,
              g.ThumbHeight);
  }
  if (flags & rfExit) {
    if (!exitPicture_) {
      // A square as high as the bar, with the button centred; ExitHit computes the same offsets.
      exitPicture_ = CreateSysDirectBitmap(static_cast<int32_t>(g.Height), static_cast<int32_t>(g.Height), pfA8R8G8B8);
      ExitPicture = TRef<TSysBitmap>(exitPicture_.Get());
    }
    TDirectBitmap& exit = *exitPicture_->Bitmap();
    // Cleared to transparent because the picture is reused, and the previous state's image would
    // otherwise still be there.
    FillBitmapRect(exit, TRect{0, 0, exit.Width(), exit.Height()}, 0);
    DrawPatch(exit, button(2, 6), (g.Height - bw) / 2, (g.Height - bh) / 2, bw, bh);
  }
  // The whole bar is reported whichever parts were drawn. Handlers run only after all drawing is
  // done, so they see a finished picture.
  if (OnChanged) OnChanged(this, TRect{0, 0, pic.Width(), pic.Height()});
  if ((flags & rfExit) && OnExitChanged && exitPicture_)
    OnExitChanged(this, TRect{0, 0, exitPicture_->Width(), exitPicture_->Height()});
}

// ---- Factory

namespace in_VideoNavBar {
// The static sits inside a function so that it is constructed on first use. The bars are installed
// during static initialisation, when a namespace-level variable might not be constructed yet.
TNavBarFactory& PreviousFactory() {
  static TNavBarFactory previous;
  return previous;
}
}  // namespace in_VideoNavBar

// Handles only the kind "video" and passes every other kind to the factory that was registered
// before, or returns nil if there was none.
TRef<TCustomNavBar> CreateVideoNavBar(const String& kind) {
  if (kind == u"video") return MakeRef<TVideoNavBar>();
  const TNavBarFactory& previous = PreviousFactory();
  return previous ? previous(kind) : nullptr;
}

void InstallNavBars() {
  static bool installed = false;
  // A second run would save CreateVideoNavBar as its own predecessor, and any kind other than
  // "video" would then recurse without end.
  if (installed) return;
  installed = true;
  // Must come before the factory is saved below, so that the grid bar's factory becomes the one
  // CreateVideoNavBar falls back on.
  InstallNavBar();
  PreviousFactory() = NavBarFactory();
  NavBarFactory() = CreateVideoNavBar;
}

namespace in_VideoNavBar {
// The module's initialisation installs both bars for the engine.
const bool kBarsInstalled = (InstallNavBars(), true);
}  // namespace in_VideoNavBar
