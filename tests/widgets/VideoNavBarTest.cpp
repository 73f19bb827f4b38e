// The video control bar: its geometry against a model written from the
// bar's description (video_navbar_model.py), the time text, the buttons,
// the thumbs and their drags, hiding, and malformed descriptions.
#include "widgets/VideoNavBar.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <limits>
#include <fstream>
#include <sstream>

#include "foundation/ovException.h"
#include "imaging/ImagingTools.h"
#include "widgets/NavBarFixtures.h"

namespace videonavbar_test {

using namespace navbar_test;

// Ends in a path delimiter because Load refuses a folder without one, as MalformedDescriptions
// checks. The fixture's image keys are this string plus a bare file name.
const String kFolder = u"/shows/video/";

// Layer colours are opaque and all different, so a single pixel read back tells which layer was
// drawn there last.
constexpr uint32_t kBack = 0xFF101010;
constexpr uint32_t kLine = 0xFF404040;
constexpr uint32_t kThumb = 0xFFE0E000;
// Strip image i of state s: a colour that names both.
uint32_t StripColor(int s, int i) { return 0xFF000000u | (uint32_t(0x40 + 0x40 * s) << 16) | uint32_t(0x10 * (i + 1)); }

// One bar case: what the description says, followed by what the host passes in. The defaults fit a
// bar of design height 40 to height 40, so several tests can use LeftSpace and ThumbW as picture
// pixels without scaling them. Changing either height breaks those tests.
struct Params {
  int32_t Width = 800, DesignHeight = 40, TrackHeight = 6, BtnW = 30, BtnH = 30, DigitW = 10, DigitH = 16,
          VolumeLength = 80, ThumbW = 12, ThumbH = 12, LeftSpace = 5, ButtonsTrack = 8, TrackDigits = 6,
          DigitsSound = 6, SoundVolume = 8, RightSpace = 5, Count = 2;
  // Times are in milliseconds, so 60000 reads 01:00. Volume runs from 0 to 1.
  double Duration = 60000, Position = 10000, Volume = 0.5;
  // A negative value makes Start call SetScale instead of FitToHeight; 0 still counts as a height
  // to fit.
  int32_t FitHeight = 40;
  double SetScale = 1.0;
};

// Builds the description from the Params. The image names must match the keys registered by
// VideoFixture. ThumbW and ThumbH are not written here: the thumb's size comes only from its
// image.
std::string DescriptionText(const Params& p) {
  std::ostringstream s;
  s << "[Common]\nDefaultScale=12.5\nflnm_back=back.png\nBgLeft=2\nBgRight=2\nTrackLineLeft=1\nTrackLineRight=1\n"
    << "[Pixel positions]\nBarSize=" << p.Width << "," << p.DesignHeight << "\nTrackHeight=" << p.TrackHeight
    << "\nBtnSize=" << p.BtnW << "," << p.BtnH << "\nDigitSize=" << p.DigitW << "," << p.DigitH
    << "\nVolumeControlLength=" << p.VolumeLength << "\nLeftSpace=" << p.LeftSpace
    << "\nButtonsTrackSpace=" << p.ButtonsTrack << "\nTrackDigitsSpace=" << p.TrackDigits
    << "\nDigitsSoundBtnSpace=" << p.DigitsSound << "\nSoundBtnTrackSpace=" << p.SoundVolume
    << "\nRightSpace=" << p.RightSpace << "\n"
    << "[Trackbar]\nflnm_Line=line.png\nflnm_Polzun=thumb.png\n"
    << "[Buttons]\nflnm_Normal=normal.png\nflnm_Hover=hover.png\nflnm_Click=click.png\n";
  return s.str();
}

// A bar wired to in-memory images and recorded events. The constructor only prepares images and
// callbacks; nothing is loaded until Start, so tests of failing or odd descriptions can skip Start
// and call Load themselves.
struct VideoFixture {
  TRef<TVideoNavBar> Bar = MakeRef<TVideoNavBar>();
  TTextures Tex;
  TBarEvents Events;
  // Read through a callback at the time of each query, so a test may flip it after Start.
  bool ExitArea = false;

  explicit VideoFixture(const Params& p) {
    Tex.Files[kFolder + u"back.png"] = Solid(20, 10, kBack);
    Tex.Files[kFolder + u"line.png"] = Solid(8, 4, kLine);
    // An empty thumb size registers no image at all, which is how a case gets a bar without a
    // thumb.
    if (p.ThumbW > 0 && p.ThumbH > 0) Tex.Files[kFolder + u"thumb.png"] = Solid(p.ThumbW, p.ThumbH, kThumb);
    // The order has to agree with the values of bs_Normal, bs_Hover and bs_Click, because tests
    // pass those to StripColor to find the expected colour.
    const char16_t* strips[3] = {u"normal.png", u"hover.png", u"click.png"};
    for (int s = 0; s < 3; ++s) {
      if (p.BtnW < 1 || p.BtnH < 1 || p.BtnW > 1000 || p.BtnH > 1000) break;
      // Seven images side by side, 210 x 30 by default, so image 3 covers x from 90 to 120. The
      // tests expect 0 while paused, 1 while playing, 2 for sound on, 3 for muted, 4 and 5 for the
      // host's buttons 0 and 1, and 6 for exit.
      TRef<TSysBitmap> strip = Solid(7 * p.BtnW, p.BtnH, 0);
      for (int i = 0; i < 7; ++i)
        FillSysBitmapRect(*strip, TRect{i * p.BtnW, 0, (i + 1) * p.BtnW, p.BtnH}, StripColor(s, i));
      Tex.Files[kFolder + strips[s]] = strip;
    }
    // Load asserts that LoadBitmap is set, so the callbacks must be in place before any test loads
    // a description.
    Tex.Wire(*Bar);
    Events.Wire(*Bar);
    Events.Duration = p.Duration;
  }
  // The host's calling order.
  void Start(const Params& p, bool withExit = false) {
    // Set before Load, so the exit callbacks are already there for the first layout and drawing.
    // Most tests leave them out.
    if (withExit) {
      Bar->InExitArea = [this] { return ExitArea; };
      Bar->OnExitChanged = [this](TCustomNavBar*, const TRect& r) { Events.ExitChanged.push_back(r); };
    }
    Bar->Load(Description(DescriptionText(p)), kFolder);
    // The width limit comes before the scale is chosen: whether the bar hides depends on both, and
    // HiddenBarsAnswerNothing repeats this pair to show the bar again.
    Bar->SetMaxWidth(p.Width);
    if (p.FitHeight >= 0)
      Bar->FitToHeight(p.FitHeight);
    else
      Bar->SetScale(p.SetScale);
    // The buttons alternate between 0 and 1, so a Count of 2 gives {0, 1} and a Count of 0 gives
    // an empty list.
    std::vector<int32_t> buttons;
    for (int32_t i = 0; i < p.Count; ++i) buttons.push_back(i % 2);
    Bar->SetButtons(buttons, p.Count);
    Bar->Update(p.Position);
    Bar->SetVolume(p.Volume);
  }
  // Takes 64-bit coordinates because the geometry is 64-bit, and narrows them for the bar. Tests
  // send button 1 with shift 16 for a press, button 1 with shift 0 for a release, and button 0 for
  // a move, with shift 16 while dragging.
  void Mouse(int32_t button, uint8_t shift, int64_t x, int64_t y, uint8_t action) {
    Bar->MouseEvent(button, shift, static_cast<int32_t>(x), static_cast<int32_t>(y), action);
  }
};

// ---- Geometry against the model

TEST(VideoNavBarOracle, GeometryMatchesTheModel) {
  ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "python3 is installed by scripts/setup";
  // The order of this list links the two sides: the answer to case n is line n of the model's
  // output.
  std::vector<std::pair<const char*, Params>> cases;
  // Each case starts from the default Params, so its lambda shows the only differences from the
  // base case.
  auto add = [&](const char* name, auto change) {
    Params p;
    change(p);
    cases.emplace_back(name, p);
  };
  add("base", [](Params&) {});
  add("half height", [](Params& p) { p.FitHeight = 20; });
  // 33 is no simple fraction of the design height 40, so scaled sizes do not come out whole and
  // the bar and the model have to round alike.
  add("odd height", [](Params& p) { p.FitHeight = 33; });
  add("tall", [](Params& p) { p.FitHeight = 57; });
  // One millisecond below the switch to hours. The time area takes 12 digit widths here and 18 in
  // the next case, which moves the end of the track.
  add("just under an hour", [](Params& p) { p.Duration = 3599999; p.Position = 3599000; });
  add("an hour", [](Params& p) { p.Duration = 3600000; p.Position = 1800000; });
  // 3723000 ms is 3600 + 120 + 3 seconds, so hours, minutes and seconds are all different and none
  // is zero.
  add("two hours", [](Params& p) { p.Duration = 7200000; p.Position = 3723000; });
  add("past the end wraps", [](Params& p) { p.Position = 70000; });
  // 1e12 does not fit in 32 bits, so wrapping the position has to happen before any narrowing.
  add("far past the end", [](Params& p) { p.Position = 1e12; });
  add("before the start", [](Params& p) { p.Position = -1; });
  // The duration divides the position when the thumb is placed, so 0 needs an answer of its own.
  add("no duration", [](Params& p) { p.Duration = 0; });
  add("volume above 1", [](Params& p) { p.Volume = 1.5; });
  add("volume quarter", [](Params& p) { p.Volume = 0.25; });
  add("volume full", [](Params& p) { p.Volume = 1; });
  add("no buttons", [](Params& p) { p.Count = 0; });
  add("narrow halves", [](Params& p) { p.Width = 400; });
  add("narrower hides", [](Params& p) { p.Width = 200; });
  add("scale from dpi", [](Params& p) { p.FitHeight = -1; p.SetScale = 1.5; });
  // The outer gaps take 300 + 400 of the 800 pixels and leave 100 for everything else. Looking for
  // room by shrinking the scale has to end even when it cannot succeed.
  add("gaps leave too little: no endless halving",
      [](Params& p) { p.FitHeight = -1; p.SetScale = 0.05; p.LeftSpace = 300; p.RightSpace = 400; });
  add("design height 0", [](Params& p) { p.DesignHeight = 0; });
  add("fit to height 0", [](Params& p) { p.FitHeight = 0; });
  add("negative height", [](Params& p) { p.FitHeight = -1; p.SetScale = -2; });
  add("wider than the bitmap limits", [](Params& p) { p.Width = 40000; });
  add("wide", [](Params& p) { p.Width = 20000; p.FitHeight = 80; });
  add("no thumb image", [](Params& p) { p.ThumbW = 0; p.ThumbH = 0; });
  // Odd thumb sizes at an odd height test how half a thumb is rounded when it is centred.
  add("big thumb", [](Params& p) { p.ThumbW = 31; p.ThumbH = 25; p.FitHeight = 29; });

  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  {
    // The inner block closes the stream, which flushes the file before the model opens it.
    std::ofstream in(dir.File("cases.txt"));
    for (const auto& [name, p] : cases) {
      // The order of the 22 fields is a contract with the model script. %.17g lets a double
      // survive the trip through text unchanged. At most 12 characters for each of the 18 integers
      // and 25 for each of the 4 doubles make 316, well within the buffer.
      char line[512];
      std::snprintf(line, sizeof line, "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %.17g %.17g %.17g %d %.17g\n",
                    p.Width, p.DesignHeight, p.TrackHeight, p.BtnW, p.BtnH, p.DigitW, p.DigitH, p.VolumeLength, p.ThumbW,
                    p.ThumbH, p.LeftSpace, p.ButtonsTrack, p.TrackDigits, p.DigitsSound, p.SoundVolume, p.RightSpace,
                    p.Count, p.Duration, p.Position, p.Volume, p.FitHeight, p.SetScale);
      in << line;
    }
  }
  // The model runs once for all cases, so a failure here stops the test before any bar is
  // compared.
  ASSERT_TRUE(testing_imaging::RunProgram({"/usr/bin/python3", OV_SOURCE_DIR "/tests/widgets/video_navbar_model.py",
                                           dir.File("cases.txt"), dir.File("out.txt")}));
  std::ifstream out(dir.File("out.txt"));
  for (const auto& [name, p] : cases) {
    SCOPED_TRACE(name);
    std::string line;
    // One line is taken per case even if the bar is hidden, so skipping the rest of a hidden case
    // does not shift the later ones.
    ASSERT_TRUE(std::getline(out, line));
    std::istringstream fields(line);
    int hidden = 0;
    double scale = 0;
    fields >> hidden >> scale;
    VideoFixture f(p);
    f.Start(p);
    ASSERT_EQ(f.Bar->Hidden(), hidden != 0);
    if (hidden) {
      EXPECT_FALSE(f.Bar->Picture);
      EXPECT_TRUE(f.Events.Changed.empty());
      continue;
    }
    // The model works in double, so its scale is narrowed to float before the comparison, which
    // allows a few units in the last place.
    EXPECT_FLOAT_EQ(f.Bar->Scale(), static_cast<float>(scale));
    const TVideoNavBarGeometry g = f.Bar->Geometry();
    // The values stand in the order in which the model writes them, and names below runs parallel.
    // A new value has to be added at the same position in all three.
    const int64_t got[] = {g.Height,    g.TrackBand, g.VolumeLength, g.ButtonWidth, g.ButtonHeight,
                           g.DigitWidth, g.DigitHeight, g.ThumbWidth,  g.ThumbHeight, g.TrackStart,
                           g.TrackEnd,  g.DigitsEnd, g.VolumeStart, g.VolumeEnd,   f.Bar->TrackThumbX(),
                           f.Bar->VolumeThumbX()};
    const char* names[] = {"H", "band", "volume length", "bw", "bh", "dw", "dh", "tw", "th", "track start",
                           "track end", "digits end", "volume start", "volume end", "track thumb", "volume thumb"};
    for (size_t i = 0; i < std::size(got); ++i) {
      int64_t want = 0;
      fields >> want;
      EXPECT_EQ(got[i], want) << names[i];
    }
    // The picture is the width by H, and the thumb sits where computed.
    ASSERT_TRUE(f.Bar->Picture);
    EXPECT_EQ(f.Bar->Picture->Width(), p.Width);
    EXPECT_EQ(f.Bar->Picture->Height(), g.Height);
    // TrackThumbX is the thumb's centre, so half the height down at that x must show the thumb's
    // colour. Without a thumb, or with its centre right of the picture, there is no pixel to read.
    if (g.ThumbWidth > 0 && g.ThumbHeight > 0 && f.Bar->TrackThumbX() < p.Width) {
      EXPECT_EQ(Pixel(*f.Bar->Picture, static_cast<int32_t>(f.Bar->TrackThumbX()), static_cast<int32_t>(g.Height / 2)),
                kThumb);
    }
  }
}

// ---- Time text

TEST(VideoNavBarTime, TimeTextAndDigitsReserved) {
  // Digits counts reserved digit widths, not characters: the 13 characters of 59:59 / 59:59 get
  // 12, the 19 of the long form get 18. A position equal to the duration already wraps to 00:00,
  // and 400 hours must read 00:00:00 rather than grow a third hour digit.
  struct Case {
    double Duration, Position;
    const char16_t* Text;
    int Digits;
  } cases[] = {
      {3599999, 3599000, u"59:59 / 59:59", 12},
      {3599999, 3599999, u"00:00 / 59:59", 12},
      {3600000, 0, u"00:00:00 / 01:00:00", 18},
      {7200000, 3723000, u"01:02:03 / 02:00:00", 18},
      {60000, 70000, u"00:10 / 01:00", 12},
      {60000, -1, u"00:00 / 01:00", 12},
      {0, 5000, u"00:00 / 00:00", 12},
      {400 * 3600000.0, 0, u"00:00:00 / 00:00:00", 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.Text));
    Params p;
    p.Duration = c.Duration;
    p.Position = c.Position;
    VideoFixture f(p);
    f.Start(p);
    EXPECT_EQ(f.Bar->TimeText(), c.Text);
    const TVideoNavBarGeometry g = f.Bar->Geometry();
    EXPECT_EQ(g.DigitsEnd - g.TrackEnd, c.Digits * g.DigitWidth);
  }
}

// The background is one solid colour, so each pixel in the time area that differs from it must be
// ink, including the soft edges of the glyphs.
TEST(VideoNavBarTime, GlyphsAreDrawnInTheTimeArea) {
  Params p;
  VideoFixture f(p);
  f.Start(p);
  const TVideoNavBarGeometry g = f.Bar->Geometry();
  int64_t inked = 0;
  for (int64_t x = g.TrackEnd; x < g.DigitsEnd; ++x)
    for (int64_t y = 0; y < g.Height; ++y)
      inked += Pixel(*f.Bar->Picture, static_cast<int32_t>(x), static_cast<int32_t>(y)) != kBack;
  ASSERT_GT(inked, 50) << "the time is drawn (outline fonts are installed by scripts/setup)";
  // White glyphs only inside the digits' band.
  for (int64_t x = g.TrackEnd; x < g.DigitsEnd; ++x) {
    // The digits are 16 high in a bar of 40, so the first and last rows must stay plain
    // background.
    EXPECT_EQ(Pixel(*f.Bar->Picture, static_cast<int32_t>(x), 0), kBack);
    EXPECT_EQ(Pixel(*f.Bar->Picture, static_cast<int32_t>(x), static_cast<int32_t>(g.Height - 1)), kBack);
  }
}

// ---- Buttons

TEST(VideoNavBarButtons, SoundButtonMutesAndRestores) {
  Params p;
  p.Volume = 0.4;
  VideoFixture f(p);
  f.Start(p);
  const TVideoNavBarGeometry g = f.Bar->Geometry();
  // Strip images are solid colours, so a pixel just inside the button is enough to tell its image
  // and state.
  const int64_t x = g.SoundX + 2, y = g.ButtonTop + 2;
  f.Mouse(1, 16, x, y, TCustomNavBar::kMouseDown);
  // Checked before the release: the press itself mutes.
  EXPECT_EQ(f.Bar->Volume(), 0.0);
  EXPECT_EQ(Pixel(*f.Bar->Picture, static_cast<int32_t>(x), static_cast<int32_t>(y)), StripColor(bs_Click, 3));
  f.Mouse(1, 0, x, y, TCustomNavBar::kMouseUp);
  // The release returns the button to its normal state, not to hover, though the pointer has not
  // moved off it.
  EXPECT_EQ(Pixel(*f.Bar->Picture, static_cast<int32_t>(x), static_cast<int32_t>(y)), StripColor(bs_Normal, 3));
  f.Mouse(1, 16, x, y, TCustomNavBar::kMouseDown);
  f.Mouse(1, 0, x, y, TCustomNavBar::kMouseUp);
  EXPECT_DOUBLE_EQ(f.Bar->Volume(), 0.4);
  // One report for each press and none for the releases. The volume set by Start is not reported
  // back either.
  EXPECT_EQ(f.Events.Volumes, (std::vector<double>{0.0, 0.4}));
  EXPECT_EQ(Pixel(*f.Bar->Picture, static_cast<int32_t>(x), static_cast<int32_t>(y)), StripColor(bs_Normal, 2));

  // Muted first, with nothing saved: stays 0.
  Params q;
  // Only the volume differs from the first bar, so x and y still hit the sound button.
  q.Volume = 0;
  VideoFixture m(q);
  m.Start(q);
  m.Mouse(1, 16, x, y, TCustomNavBar::kMouseDown);
  EXPECT_EQ(m.Bar->Volume(), 0.0);
  EXPECT_EQ(m.Events.Volumes, std::vector<double>{0.0});
}

// Goes through the buttons from left to right and then the exit button. The final check of Clicks
// depends on this order of clicks.
TEST(VideoNavBarButtons, PlayPauseShowButtonsAndExit) {
  Params p;
  VideoFixture f(p);
  f.Start(p, true);
  const TVideoNavBarGeometry g = f.Bar->Geometry();
  const int32_t y = static_cast<int32_t>(g.ButtonTop + 1);
  const int32_t ls = p.LeftSpace;
  // Playing: the pause image; hover shows its hover state.
  EXPECT_EQ(Pixel(*f.Bar->Picture, ls + 1, y), StripColor(bs_Normal, 1));
  f.Mouse(0, 0, ls + 1, y, TCustomNavBar::kMouseMove);
  EXPECT_EQ(Pixel(*f.Bar->Picture, ls + 1, y), StripColor(bs_Hover, 1));
  f.Mouse(1, 16, ls + 1, y, TCustomNavBar::kMouseDown);
  f.Mouse(1, 0, ls + 1, y, TCustomNavBar::kMouseUp);
  // Play and pause takes a full click, press and release, after which the image changes from 1 to
  // 0.
  EXPECT_TRUE(f.Bar->Paused());
  EXPECT_EQ(Pixel(*f.Bar->Picture, ls + 1, y), StripColor(bs_Normal, 0));
  // The host's buttons map to backward (4) and forward (5).
  const int64_t bw = g.ButtonWidth;
  EXPECT_EQ(Pixel(*f.Bar->Picture, static_cast<int32_t>(ls + bw + 1), y), StripColor(bs_Normal, 4));
  EXPECT_EQ(Pixel(*f.Bar->Picture, static_cast<int32_t>(ls + 2 * bw + 1), y), StripColor(bs_Normal, 5));
  // With a left space of 5 and buttons 30 wide this is x = 66, inside the third button, which
  // carries the host's value 1.
  f.Mouse(1, 16, ls + 2 * bw + 1, y, TCustomNavBar::kMouseDown);
  f.Mouse(1, 0, ls + 2 * bw + 1, y, TCustomNavBar::kMouseUp);
  // Exit: only in the exit area, in ExitPicture's coordinates.
  ASSERT_TRUE(f.Bar->ExitPicture);
  EXPECT_EQ(f.Bar->ExitPicture->Width(), g.Height);
  EXPECT_FALSE(f.Events.ExitChanged.empty());
  const int32_t c = static_cast<int32_t>(g.Height / 2);
  EXPECT_EQ(Pixel(*f.Bar->ExitPicture, c, c), StripColor(bs_Normal, 6));
  EXPECT_EQ(Pixel(*f.Bar->ExitPicture, 0, 0), 0u);
  // From here on the callback answers true, so the same kind of coordinates now refer to
  // ExitPicture instead of the bar.
  f.ExitArea = true;
  f.Mouse(1, 16, c, c, TCustomNavBar::kMouseDown);
  EXPECT_EQ(Pixel(*f.Bar->ExitPicture, c, c), StripColor(bs_Click, 6));
  f.Mouse(1, 0, c, c, TCustomNavBar::kMouseUp);
  // Play and pause reports -1 and exit reports -2, while a host button reports its own value from
  // the list.
  EXPECT_EQ(f.Events.Clicks, (std::vector<int32_t>{-1, 1, -2}));
}

// ---- Track

TEST(VideoNavBarTrack, ClicksAndReleasesOnTheTrackSeek) {
  Params p;
  // Uses the unscaled thumb width, which holds only while the default bar is drawn at its design
  // size.
  const int32_t half = p.ThumbW / 2;
  struct Case {
    const char* Name;
    bool PressOnTrack;
  } cases[] = {{"click on the track", true}, {"release on the track after a press elsewhere", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    VideoFixture f(p);
    f.Start(p);
    const TVideoNavBarGeometry g = f.Bar->Geometry();
    const int64_t x = g.TrackStart + 3 * (g.TrackEnd - g.TrackStart) / 4;
    const int64_t y = (g.BandTop + g.BandBottom) / 2;
    if (c.PressOnTrack)
      f.Mouse(1, 16, x, y, TCustomNavBar::kMouseDown);
    else
      f.Mouse(1, 16, x, 0, TCustomNavBar::kMouseDown);  // above the bands
    f.Mouse(1, 0, x, y, TCustomNavBar::kMouseUp);
    // The thumb's left edge can travel the track's length less one thumb width, and a click puts
    // the centre at x. For example, on a track of 400 with a thumb of 12, a click 300 in gives
    // (300 - 6) / (400 - 12) * 60000, about 45464 ms.
    const double want = static_cast<double>(x - g.TrackStart - half) /
                        static_cast<double>(g.TrackEnd - g.TrackStart - g.ThumbWidth) * p.Duration;
    // Has to stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(f.Events.Seeks.empty());
    EXPECT_DOUBLE_EQ(f.Events.Seeks.back(), want);
    EXPECT_NEAR(static_cast<double>(f.Bar->TrackThumbX()), static_cast<double>(x), 1.0);
    // A click while playing pauses for the drag and resumes after it.
    EXPECT_EQ(f.Events.TogglePauses, c.PressOnTrack ? 2 : 0);
    EXPECT_TRUE(f.Events.Playing);
  }
}

// Covers one drag from press to release. The thumb's position is read before the press, because
// the later expectations are relative to it.
TEST(VideoNavBarTrack, DraggingTheThumbKeepsItsGrabAndFreezesUpdates) {
  Params p;
  VideoFixture f(p);
  f.Start(p);
  const TVideoNavBarGeometry g = f.Bar->Geometry();
  const int64_t y = (g.BandTop + g.BandBottom) / 2;
  const int64_t thumb = f.Bar->TrackThumbX();
  f.Mouse(1, 16, thumb + 2, y, TCustomNavBar::kMouseDown);  // on the thumb, 2 right of its centre
  EXPECT_EQ(f.Events.TogglePauses, 1);
  EXPECT_FALSE(f.Events.Playing);
  // The pointer moves 50 from where it grabbed the thumb. The 2 pixels between pointer and centre
  // are kept, so the centre must land at thumb + 50, not thumb + 52.
  f.Mouse(0, 16, thumb + 52, y, TCustomNavBar::kMouseMove);
  const int64_t dragged = f.Bar->TrackThumbX();
  EXPECT_NEAR(static_cast<double>(dragged), static_cast<double>(thumb + 50), 1.0);
  f.Bar->Update(0);  // the show's time does not move a dragged thumb
  EXPECT_EQ(f.Bar->TrackThumbX(), dragged);
  // Past the end the thumb stops at the track's end.
  f.Mouse(0, 16, g.TrackEnd + 500, y, TCustomNavBar::kMouseMove);
  // The release is 100 pixels below the band and past the track, yet it must still end the drag
  // and resume playing.
  f.Mouse(1, 0, g.TrackEnd + 500, y + 100, TCustomNavBar::kMouseUp);
  EXPECT_EQ(f.Events.TogglePauses, 2);
  EXPECT_TRUE(f.Events.Playing);
  EXPECT_EQ(f.Events.Seeks.size(), 1u);  // the move past the track end does not seek
}

// Both ends of the volume line must give exact values. By the track's formula the last pixel of a
// line of 80 gives (79 - 6) / (80 - 12), which is above 1 and expected as 1.0, while the first
// pixel gives a negative value expected as 0.0.
TEST(VideoNavBarTrack, VolumeLineDragSetsTheVolume) {
  Params p;
  VideoFixture f(p);
  f.Start(p);
  const TVideoNavBarGeometry g = f.Bar->Geometry();
  const int64_t y = (g.BandTop + g.BandBottom) / 2;
  f.Mouse(1, 16, g.VolumeStart, y, TCustomNavBar::kMouseDown);
  f.Mouse(0, 16, g.VolumeEnd - 1, y, TCustomNavBar::kMouseMove);
  f.Mouse(1, 0, g.VolumeEnd, y, TCustomNavBar::kMouseUp);
  ASSERT_FALSE(f.Events.Volumes.empty());
  EXPECT_DOUBLE_EQ(f.Events.Volumes.back(), 1.0);
  f.Mouse(1, 16, g.VolumeStart, y, TCustomNavBar::kMouseDown);
  f.Mouse(1, 0, g.VolumeStart, y, TCustomNavBar::kMouseUp);
  EXPECT_DOUBLE_EQ(f.Events.Volumes.back(), 0.0);
}

// ---- Hiding and bad input

TEST(VideoNavBarLimits, HiddenBarsAnswerNothing) {
  Params p;
  // The same width as the "narrower hides" case of the model test.
  p.Width = 200;
  VideoFixture f(p);
  f.Start(p);
  ASSERT_TRUE(f.Bar->Hidden());
  f.Mouse(1, 16, 10, 10, TCustomNavBar::kMouseDown);
  f.Mouse(1, 0, 10, 10, TCustomNavBar::kMouseUp);
  f.Bar->Update(5000);
  f.Bar->SetVolume(0.1);
  EXPECT_FALSE(f.Bar->Picture);
  // Nothing has been reported since the fixture was made, so the calls inside Start were silent
  // too.
  EXPECT_TRUE(f.Events.Changed.empty());
  EXPECT_TRUE(f.Events.Clicks.empty());
  // A later fit that finds room shows it.
  f.Bar->SetMaxWidth(800);
  f.Bar->FitToHeight(40);
  EXPECT_FALSE(f.Bar->Hidden());
}

// A bad folder must throw from Load. A bad description must load quietly, go through the host's
// usual calls and leave the bar hidden without a picture.
TEST(VideoNavBarLimits, MalformedDescriptions) {
  struct Case {
    const char* Name;
    std::string Text;
    String Folder;
    const char* Error;  // nullptr: loads, then hidden
  } cases[] = {
      {"folder without a delimiter", DescriptionText(Params{}), u"/shows/video", "Path delimiter nof found!"},
      {"empty folder", DescriptionText(Params{}), u"", "Path delimiter nof found!"},
      {"empty description", "", kFolder, nullptr},
      {"huge bar size", "[Pixel positions]\nBarSize=1e9,1e9\n", kFolder, nullptr},
      {"three-value size", "[Pixel positions]\nBarSize=1,2,3\nBtnSize=1,2,3\n", kFolder, nullptr},
      {"negative height", "[Pixel positions]\nBarSize=800,-40\n", kFolder, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Params p;
    VideoFixture f(p);
    if (c.Error) {
      // Caught by hand because the message is compared letter for letter as well as the type.
      try {
        f.Bar->Load(Description(c.Text), c.Folder);
        ADD_FAILURE() << "no error";
      } catch (const EAssertionFailed& e) {
        EXPECT_EQ(ToUTF8(e.Message()), c.Error);
      }
      continue;
    }
    f.Bar->Load(Description(c.Text), c.Folder);
    f.Bar->SetMaxWidth(800);
    f.Bar->FitToHeight(40);
    f.Bar->SetButtons({0, 1}, 2);
    f.Bar->Update(0);
    EXPECT_TRUE(f.Bar->Hidden());
    EXPECT_FALSE(f.Bar->Picture);
  }
}

// Image names that lead out of the folder must be dropped, not cut down to their last part. The
// fixture still has thumb.png and back.png in the folder, so a shortened name would load and the
// checks for an empty thumb and a transparent background would fail.
TEST(VideoNavBarLimits, LoadNeedsLoadBitmapAndKeepsNamesInsideTheFolder) {
  Params p;
  VideoFixture f(p);
  f.Bar->LoadBitmap = nullptr;
  EXPECT_THROW(f.Bar->Load(Description(DescriptionText(p)), kFolder), EAssertionFailed);

  std::string text = DescriptionText(p);
  // The counts 9 and 8 are the lengths of the names being replaced.
  text.replace(text.find("thumb.png"), 9, "../thumb.png");
  text.replace(text.find("back.png"), 8, "/etc/back.png");
  // A fresh fixture, since the first one has lost its LoadBitmap.
  VideoFixture g(p);
  // The image exists under the outside name, so an empty thumb later means that it was not used,
  // not that it was missing.
  g.Tex.Files[kFolder + u"../thumb.png"] = Solid(12, 12, kThumb);
  g.Bar->Load(Description(text), kFolder);
  for (const String& asked : g.Tex.Asked) EXPECT_EQ(asked.find(u".."), String::npos) << ToUTF8(asked);
  // Missing thumb: 0 x 0, the bar still lays out and draws.
  g.Bar->SetMaxWidth(p.Width);
  g.Bar->FitToHeight(p.FitHeight);
  g.Bar->SetButtons({0, 1}, 2);
  g.Bar->Update(10000);
  EXPECT_EQ(g.Bar->Geometry().ThumbWidth, 0);
  ASSERT_TRUE(g.Bar->Picture);
  // No background texture: transparent where nothing else is drawn.
  EXPECT_EQ(Pixel(*g.Bar->Picture, 1, 1) >> 24, 0u);
}

// Mostly a test of getting to the end: no overflow, endless loop or exception on values at the
// edges of their types. The only result checked is that the bar still has a picture.
TEST(VideoNavBarLimits, ExtremeMouseCoordinatesAndTimes) {
  Params p;
  VideoFixture f(p);
  f.Start(p, true);
  // The ends of the 32-bit range make any subtraction of a bar position overflow unless it is done
  // in a wider type. Action 7 in the loop is none of the three mouse actions.
  const int32_t extremes[] = {INT32_MIN, -1, 0, INT32_MAX};
  for (int32_t x : extremes)
    for (int32_t y : extremes)
      for (uint8_t a : {TCustomNavBar::kMouseDown, TCustomNavBar::kMouseMove, TCustomNavBar::kMouseUp, uint8_t{7}})
        f.Bar->MouseEvent(1, 16, x, y, a);
  // Comparisons with NaN are false, so a range check can let it through, and infinity has no
  // remainder when wrapped by the duration.
  for (double t : {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    f.Bar->Update(t);
  f.Bar->SetVolume(std::numeric_limits<double>::quiet_NaN());
  f.Bar->SetVolume(1e300);
  EXPECT_TRUE(f.Bar->Picture);
}

}  // namespace videonavbar_test
