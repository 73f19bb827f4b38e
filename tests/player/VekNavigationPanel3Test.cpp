// The navigation panel: the placement rule (by hand and against a python
// model), the description file and the bar kind, the host callbacks that
// reach the engine, the mouse mapped into the bar's picture and the clicks
// turned into actions, with the real bars and with a recording one, and
// descriptions that must leave no bar.
#include "player/VekNavigationPanel3.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/udScreen.h"
#include "common/Timing.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovStream.h"
#include "imaging/ImagingTools.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "widgets/NavBar2.h"
#include "widgets/VideoNavBar.h"

namespace in_VekNavigationPanel3Test {

using Bytes = std::vector<uint8_t>;

// ---- Show files in memory

class TMemSource : public TFileSource {
 public:
  // Keys are complete names with their separators as written, so "bars\\nav\\bar.ini" and
  // "bars/nav/bar.ini" would be two different files here.
  std::map<String, std::string> Files;
  // Filled before the lookup, so names that are not in Files are recorded too. The last test
  // depends on this to show that a name was refused before it got as far as the source.
  std::vector<String> Asked;
  // An unknown name gives nullptr, while a known file without content gives a valid stream of
  // length zero. The tests need that difference: an empty bar.ini still makes a bar with the
  // recording factory, a missing one makes none.
  TRef<TStream> OpenStream(const String& name) override {
    Asked.push_back(name);
    auto it = Files.find(name);
    if (it == Files.end()) return nullptr;
    auto s = MakeRef<TMemoryStream>();
    if (!it->second.empty()) s->Write(it->second.data(), static_cast<int32_t>(it->second.size()));
    // Writing leaves the position at the end of the data, so without this step the reader would
    // find nothing to read.
    s->SetPosition(0);
    return s;
  }
};

// Writes the low byte first by shifting, so the result is little-endian on any host. 0x1234
// becomes the bytes 34 12.
void Put16(std::string& b, uint32_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// The low half goes first, which keeps the four bytes little-endian: 0x11223344 becomes 44 33 22
// 11.
void Put32(std::string& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A 32-bit BMP file, w x h, whose pixel (x, y) is color(x) ($AARRGGBB).
template <class F>
std::string Bmp(int32_t w, int32_t h, F color) {
  // The headers take 54 bytes, 14 for the file header and 40 for the info header, and the pixels
  // follow at once. At 32 bits a pixel the rows need no padding, so a 10 x 10 picture makes a file
  // of 54 + 400 = 454 bytes.
  std::string b = "BM";
  Put32(b, 54 + static_cast<uint32_t>(w * h * 4));
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(w));
  // A positive height means that the rows are stored bottom-up, which is why the pixel loop below
  // runs y from h - 1 down to 0.
  Put32(b, static_cast<uint32_t>(h));
  Put16(b, 1);
  Put16(b, 32);
  // Six zero fields of four bytes fill the info header up to its 40 bytes: compression (none),
  // image size, the two resolutions and the two colour counts. Dropping one would shift the pixels
  // away from the offset 54 given above.
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  for (int32_t y = h - 1; y >= 0; --y)
    for (int32_t x = 0; x < w; ++x) Put32(b, color(x));
  return b;
}

// Reads one pixel as $AARRGGBB whatever the byte order in memory. A bitmap of another class, or
// none at all, gives 0xDEADBEEF, which matches no colour the tests expect, so the check fails
// instead of crashing. The coordinates are not checked and must lie inside the bitmap.
uint32_t Pixel(const TBitmap* bitmap, int32_t x, int32_t y) {
  const auto* sys = dynamic_cast<const TSysBitmap*>(bitmap);
  if (!sys) return 0xDEADBEEF;
  const TFColorA c = sys->Rows32(y)[x];
  return (uint32_t{c.A} << 24) | (uint32_t{c.R} << 16) | (uint32_t{c.G} << 8) | c.B;
}

// What the engine and the overlay are told.
struct TEngineRecord {
  // Answers the panel's IsPlaying and is flipped by TogglePause, so a bar that pauses for a drag
  // and resumes afterwards sees its own pause take effect.
  bool Playing = true;
  std::vector<double> Seeks, Volumes;
  int TogglePauses = 0;
  struct TPictureCall {
    // A counted reference keeps each reported image alive after the panel has moved on to a newer
    // one. Tests can therefore read the pixels later, and two images that are both held can never
    // share an address.
    TRef<TImage> Image;
    TRect Rect;
    // The index as the panel passed it in, before the callback changed it: -1 for a first report,
    // the number given earlier for a later one.
    int32_t IndexIn;
  };
  std::vector<TPictureCall> Pictures, ExitPictures;
  // Both kinds of picture draw from this one counter. Whichever is reported first gets 5 and the
  // next new one 6. Starting above 0 keeps a number given here apart from a zero default and from
  // the -1 that means no entry yet.
  int32_t NextIndex = 5;

  // The callbacks hold a pointer to this record, so it must stay at the same address for as long
  // as the panel may call them.
  void Wire(TNavPanel& panel) {
    panel.IsPlaying = [this] { return Playing; };
    panel.Seek = [this](double ms) { Seeks.push_back(ms); };
    panel.SetVolume = [this](double v) { Volumes.push_back(v); };
    panel.TogglePause = [this] {
      ++TogglePauses;
      Playing = !Playing;
    };
    panel.OnPicture = [this](TImage* image, const TTextureQuadParams&, const TRect& r, int32_t& index) {
      // The index has to be stored before the next line assigns a new one, otherwise IndexIn could
      // never show the -1 of a first report.
      Pictures.push_back({TRef<TImage>(image), r, index});
      // The index is passed by reference, so the number lands in the panel, which hands it back
      // with its next picture. Only -1 is replaced; an entry that already has a number keeps it.
      if (index == -1) index = NextIndex++;
    };
    panel.OnExitPicture = [this](TImage* image, const TTextureQuadParams&, const TRect& r, int32_t& index) {
      ExitPictures.push_back({TRef<TImage>(image), r, index});
      if (index == -1) index = NextIndex++;
    };
  }
};

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}
std::string Str(const TRect& r) {
  std::ostringstream s;
  s << "(" << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom << ")";
  return s.str();
}

// A panel over a show in memory.
struct PanelFixture {
  TRef<TMemSource> Source = MakeRef<TMemSource>();
  // Built from Source, so Source must stay declared above it: members are initialised in the order
  // of their declaration.
  TRef<TVekFileAccessor> Accessor = MakeRef<TVekFileAccessor>(Source);
  TRef<TNavPanel> Panel;
  TEngineRecord Engine;

  explicit PanelFixture(std::vector<String> buttons = {u"exit", u"zoom", u"home", u"pause"}, bool showCells = true) {
    // Tests with a recording bar create FakeBars first and this fixture after it, so this call
    // runs while their factory is in place. They rely on a repeated install leaving that factory
    // alone.
    InstallNavBars();
    Panel = MakeRef<TNavPanel>(std::move(buttons), showCells, 0);
    Panel->FileAccessor = Accessor;
    Engine.Wire(*Panel);
  }
  // Turns a position and an offset into the two points SetPlacement takes. The view scale is a
  // percentage of the container's height, so 10 in a container 720 high asks for a bar of 72
  // pixels. Tests call this before Load, because Load passes the container's width and this height
  // on to the bar.
  void Place(int32_t position, float offset, float viewScale, const TRect& container) {
    TFloatPoint align, anchor;
    AlignmentFor(position, offset, align, anchor);
    Panel->SetPlacement(viewScale, align, anchor, container);
  }
  // Each mouse helper starts with a fresh action, so the result holds just what this one event
  // set. Button 1 is the left button.
  TVekActionInfo Down(int32_t x, int32_t y, int32_t button = 1) {
    TVekActionInfo a;
    Panel->MouseDown(button, 0, x, y, a);
    return a;
  }
  TVekActionInfo Move(int32_t x, int32_t y, uint8_t shift = 0) {
    TVekActionInfo a;
    Panel->MouseMove(shift, x, y, a);
    return a;
  }
  TVekActionInfo Up(int32_t x, int32_t y, int32_t button = 1) {
    TVekActionInfo a;
    Panel->MouseUp(button, 0, x, y, a);
    return a;
  }
  TVekActionInfo Click(int32_t x, int32_t y) {
    Down(x, y);
    return Up(x, y);
  }
};

// ---- The button bar of the tests

constexpr uint32_t kBgNormal = 0xFFC00000, kBgHover = 0xFF00C000, kBgPressed = 0xFF0000C0;

// One cell holding the buttons; each button 20 x 20 with a 10 x 10 image.
// The bar offers home, pause, exit and print (in that order).
std::string ButtonBarText(const std::string& extra = "") {
  std::string s = R"([Common]
ColsCount=1
RowsCount=1
[CellWithObjects]
Cell=1,1
[Cell(1:1)]
Bounds=0,0,4,4
flnm_Texture=cell.bmp
[Objects]
Count=3
)";
  // The four names are offered, but Objects/Count above is 3, the number of buttons the fixtures
  // end up with: of exit, zoom, home and pause the bar knows three.
  for (const char* name : {"home", "pause", "exit", "print"}) {
    // The three background bounds cut bg.bmp, 60 x 20, into slices of 20 pixels: normal from x 0,
    // hover from 20, pressed from 40. Each slice has its own colour, so a single pixel tells a
    // button's state.
    s += std::string("[Action-") + name + "]\nActionType=" + name +
         "\nBtnTextureNormalBounds=0,0,10,10\nflnm_BtnTextureNormal=btn.bmp\n"
         "BgTextureNormalBounds=0,0,20,20\nBgTextureHoverBounds=20,0,20,20\nBgTexturePressedBounds=40,0,20,20\n"
         "flnm_BgTextureNormal=bg.bmp\n";
  }
  // The extra text comes last and may repeat a section that is already there. The bad descriptions
  // count on the later value replacing the earlier one, for example a second [CellWithObjects]
  // with Cell=2.
  return s + extra;
}

void AddButtonBar(TMemSource& source, const String& folder = u"bars\\nav\\",
                  const std::string& text = ButtonBarText()) {
  // The folder is joined to the file names as it is, so it must end in a separator. An existing
  // bar.ini of the same folder is replaced, so when both kinds of bar are stored in one folder,
  // the last one added decides.
  source.Files[folder + u"bar.ini"] = text;
  source.Files[folder + u"cell.bmp"] = Bmp(4, 4, [](int32_t) { return 0xFF303030u; });
  source.Files[folder + u"btn.bmp"] = Bmp(10, 10, [](int32_t) { return 0xFFFFFFFFu; });
  source.Files[folder + u"bg.bmp"] =
      Bmp(60, 20, [](int32_t x) { return x < 20 ? kBgNormal : x < 40 ? kBgHover : kBgPressed; });
}

// The video bar of the tests: 400 x 40 design, buttons 30 x 30.
std::string VideoBarText(const std::string& barSize = "400,40") {
  // The size is taken as text so that tests can pass values such as "1e9,1e9". The other lengths
  // fix where the controls lie: a left space of 5 and buttons 30 wide put the first button at bar
  // x 5 to 35 and the second at 35 to 65.
  return "[Common]\nVideoStyle=1\nflnm_back=back.bmp\n[Pixel positions]\nBarSize=" + barSize +
         "\nTrackHeight=6\nBtnSize=30,30\nDigitSize=8,14\nVolumeControlLength=60\nLeftSpace=5\n"
         "ButtonsTrackSpace=8\nTrackDigitsSpace=6\nDigitsSoundBtnSpace=6\nSoundBtnTrackSpace=8\nRightSpace=5\n"
         "[Trackbar]\nflnm_Line=line.bmp\nflnm_Polzun=thumb.bmp\n"
         "[Buttons]\nflnm_Normal=strip.bmp\nflnm_Hover=strip.bmp\nflnm_Click=strip.bmp\n";
}

void AddVideoBar(TMemSource& source, const String& folder = u"bars\\video\\",
                 const std::string& text = VideoBarText()) {
  source.Files[folder + u"bar.ini"] = text;
  source.Files[folder + u"back.bmp"] = Bmp(20, 10, [](int32_t) { return 0xFF101010u; });
  source.Files[folder + u"line.bmp"] = Bmp(8, 4, [](int32_t) { return 0xFF404040u; });
  source.Files[folder + u"thumb.bmp"] = Bmp(10, 10, [](int32_t) { return 0xFFE0E000u; });
  // Strip image i is blue 0x20 (i + 1).
  source.Files[folder + u"strip.bmp"] =
      Bmp(210, 30, [](int32_t x) { return 0xFF000000u | uint32_t(0x20 * (x / 30 + 1)); });
}

// ---- A bar that records what its host does

struct TFakeLog {
  // Holds the set-up calls in their order, with the argument where it matters. Mouse events go
  // into their own list, so a test on the order of calls is not disturbed by them.
  std::vector<std::string> Calls;
  // Written by the factory of FakeBars and not by the bar, one entry for each bar asked for. Its
  // size therefore tells how many bars a load made.
  std::vector<String> Kinds;
  String Folder;
  std::vector<int32_t> Buttons;
  std::vector<double> Times;
  struct TMouse {
    int32_t Button;
    uint8_t Shift;
    int32_t X, Y;
    uint8_t Action;
  };
  std::vector<TMouse> Mouse;
  // The index OnClick reports on a release; none when below -2.
  int32_t ClickOnRelease = -100;
};

// A bar without drawing or layout of its own. It notes what the panel calls, and the test plays
// the bar's part through Show, ShowExit and ClickOnRelease. Reports go out through the same
// callbacks the panel assigned during Load, so the panel's side is the real one.
class TFakeBar : public TCustomNavBar {
 public:
  // The log is borrowed and must outlive the bar. The capital P in "Pause" is deliberate test
  // data: it shows that looking up a button in this list is exact, while turning its name into an
  // action ignores case.
  explicit TFakeBar(TFakeLog* log) : log_(log) {
    Names = MakeRef<TStringList>();
    for (const char16_t* n : {u"home", u"zoom", u"Pause", u"exit", u"backward"}) Names->Add(n);
  }
  void Load(TRef<TIniFile>, const String& folder) override {
    log_->Calls.push_back("Load");
    log_->Folder = folder;
  }
  void SetButtons(const std::vector<int32_t>& indexes, int32_t count) override {
    // The base must run first, because it fills Buttons, which is copied into the log two lines
    // below. In the other order the log would show the previous list.
    TCustomNavBar::SetButtons(indexes, count);
    log_->Calls.push_back("SetButtons");
    log_->Buttons = Buttons;
  }
  void MouseEvent(int32_t button, uint8_t shift, int32_t x, int32_t y, uint8_t action) override {
    log_->Mouse.push_back({button, shift, x, y, action});
    // The click is reported while the release is still being handled, so the panel can put it into
    // the action of that same event. With ClickOnRelease below -2 the callback is not called at
    // all.
    if (action == kMouseUp && log_->ClickOnRelease >= -2 && OnClick) OnClick(this, log_->ClickOnRelease);
  }
  void Update(double t) override {
    log_->Calls.push_back("Update");
    log_->Times.push_back(t);
  }
  void SetVolume(double v) override { log_->Calls.push_back("SetVolume " + FormatFixed(v, 2)); }
  void SetMaxWidth(int32_t w) override { log_->Calls.push_back("SetMaxWidth " + std::to_string(w)); }
  void FitToHeight(int32_t h) override { log_->Calls.push_back("FitToHeight " + std::to_string(h)); }
  void SetScale(double s) override { log_->Calls.push_back("SetScale " + FormatFixed(s, 4)); }

  // Gives the bar a picture (and an exit picture) and reports them.
  void Show(int32_t w, int32_t h) {
    // Makes a new bitmap on each call, even for the same size, so a test can tell a fresh picture
    // from the one before it.
    Picture = CreateSysBitmap(w, h, pfA8R8G8B8);
    if (OnChanged) OnChanged(this, TRect{0, 0, w, h});
  }
  void ShowExit(int32_t w, int32_t h) {
    ExitPicture = CreateSysBitmap(w, h, pfA8R8G8B8);
    // The callback is empty unless the panel loaded a video bar with the exit allowed. In the
    // other cases the exit picture is made but nobody hears of it.
    if (OnExitChanged) OnExitChanged(this, TRect{0, 0, w, h});
  }

 private:
  TFakeLog* log_;
};

// Puts a factory of recording bars in front while it lives.
struct FakeBars {
  TFakeLog Log;
  // The bar of the latest load. A later load overwrites it, so a test that works with two bars
  // must copy the first one before loading the second.
  TRef<TFakeBar> Last;
  TNavBarFactory Saved;
  FakeBars() {
    InstallNavBars();
    // The current factory is saved, and the destructor puts it back. Two of these may be alive at
    // once: the inner one saves the outer one's factory and restores it, which works because
    // locals are destroyed in reverse order.
    Saved = NavBarFactory();
    // The factory captures this object, so the object must stay where it is while the factory is
    // installed. The kind is only logged; a recording bar is made for either kind.
    NavBarFactory() = [this](const String& kind) -> TRef<TCustomNavBar> {
      Log.Kinds.push_back(kind);
      Last = MakeRef<TFakeBar>(&Log);
      return Last;
    };
  }
  ~FakeBars() { NavBarFactory() = Saved; }
};

// ---- Placement

TEST(NavPanelPlacement, TableOfPositions) {
  // With offset 10 an edge position aligns at 100 - 10 = 90 percent of half the container, while
  // the anchor stays on the item's own edge at 100. A centred axis ignores the offset. Numbers
  // outside the table, here 9 and -1, count as the centre.
  struct Case {
    int32_t Position;
    TFloatPoint Align, Anchor;
  } cases[] = {
      {npLeftTop, {-90, -90}, {-100, -100}}, {npTop, {0, -90}, {0, -100}},
      {npRightTop, {90, -90}, {100, -100}},  {npRight, {90, 0}, {100, 0}},
      {npRightBottom, {90, 90}, {100, 100}}, {npBottom, {0, 90}, {0, 100}},
      {npLeftBottom, {-90, 90}, {-100, 100}}, {npLeft, {-90, 0}, {-100, 0}},
      {npCenter, {0, 0}, {0, 0}},            {9, {0, 0}, {0, 0}},
      {-1, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    // Starting from 1 makes sure that the zeros of the centre are really written and not just left
    // over from a zeroed variable.
    TFloatPoint align{1, 1}, anchor{1, 1};
    AlignmentFor(c.Position, 10, align, anchor);
    EXPECT_EQ(align.X, c.Align.X) << c.Position;
    EXPECT_EQ(align.Y, c.Align.Y) << c.Position;
    EXPECT_EQ(anchor.X, c.Anchor.X) << c.Position;
    EXPECT_EQ(anchor.Y, c.Anchor.Y) << c.Position;
  }
}

// The whole name has to match apart from case. Nothing is trimmed and the hyphen is required, so "
// Top" and "LeftTop" fall back to the centre, as does an empty name.
TEST(NavPanelPlacement, NamesAreComparedWithoutCase) {
  struct Case {
    const char16_t* Name;
    int32_t Position;
  } cases[] = {
      {u"Left-Top", npLeftTop},   {u"TOP", npTop},         {u"right-top", npRightTop},
      {u"Right", npRight},        {u"Right-Bottom", npRightBottom}, {u"bottom", npBottom},
      {u"Left-Bottom", npLeftBottom}, {u"LEFT", npLeft},   {u"Center", npCenter},
      {u"", npCenter},            {u"LeftTop", npCenter},  {u" Top", npCenter},
  };
  for (const Case& c : cases) EXPECT_EQ(NavPositionByName(c.Name), c.Position) << ToUTF8(c.Name);
}

// The nine positions of a 100 x 20 item with offset 10 in a 1000 x 600
// container at (100, 50), by hand: an offset moves the item inwards by
// 10 % of half the container (50 and 30 pixels).
TEST(NavPanelPlacement, NinePositionsByHand) {
  // An origin other than zero shows that the container's corner is added. For the right position
  // the centre is x 600 and 90 percent of half the width adds 450, so the item's right edge lies
  // at 1050 and its left edge at 950.
  const TRect container{100, 50, 1100, 650};
  struct Case {
    int32_t Position;
    TRect Rect;
  } cases[] = {
      {npLeftTop, {150, 80, 250, 100}},      {npTop, {550, 80, 650, 100}},
      {npRightTop, {950, 80, 1050, 100}},    {npRight, {950, 340, 1050, 360}},
      {npRightBottom, {950, 600, 1050, 620}}, {npBottom, {550, 600, 650, 620}},
      {npLeftBottom, {150, 600, 250, 620}},  {npLeft, {150, 340, 250, 360}},
      {npCenter, {550, 340, 650, 360}},
  };
  for (const Case& c : cases) {
    TFloatPoint align, anchor;
    AlignmentFor(c.Position, 10, align, anchor);
    const TRect r = PlaceRect(align, anchor, container, 100, 20);
    EXPECT_TRUE(SameRect(r, c.Rect)) << c.Position << ": " << Str(r);
  }
}

TEST(NavPanelPlacement, HalvesRoundToEven) {
  // Container width 101: the centre is nearest(50.5) = 50; an item of width
  // 5 is anchored at nearest(2.5) = 2; 7 at nearest(3.5) = 4.
  EXPECT_TRUE(SameRect(PlaceRect({0, 0}, {0, 0}, TRect{0, 0, 101, 101}, 5, 7), TRect{48, 46, 53, 53}));
}

// Spans here do not fit in 32 bits, so the arithmetic has to be wider and each edge is clamped at
// the end. An item anchored with its left edge at INT32_MAX therefore collapses to an empty
// rectangle instead of wrapping round to negative values.
TEST(NavPanelPlacement, ExtremeCoordinatesSaturate) {
  // The last case has its left and right edges swapped. Half of its width is -2147483647.5, which
  // rounds to the even -2147483648, and added to INT32_MAX that gives -1. Vertically the half
  // rounds to +2147483648, and added to INT32_MIN that gives 0.
  constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
  struct Case {
    TRect Container;
    int32_t Position;
    int64_t W, H;
    TRect Rect;
  } cases[] = {
      {{lo, lo, hi, hi}, npLeftTop, 10, 10, {lo, lo, lo + 10, lo + 10}},
      {{lo, lo, hi, hi}, npRightBottom, 10, 10, {hi - 10, hi - 10, hi, hi}},
      {{hi, hi, hi, hi}, npRightBottom, 10, 10, {hi - 10, hi - 10, hi, hi}},
      {{hi, hi, hi, hi}, npLeftTop, 10, 10, {hi, hi, hi, hi}},
      {{lo, lo, lo, lo}, npRightBottom, 10, 10, {lo, lo, lo, lo}},
      {{0, 0, 100, 100}, npCenter, int64_t{1} << 40, int64_t{1} << 40, {lo, lo, hi, hi}},
      {{hi, lo, lo, hi}, npCenter, 0, 0, {-1, 0, -1, 0}},
  };
  for (const Case& c : cases) {
    TFloatPoint align, anchor;
    AlignmentFor(c.Position, 0, align, anchor);
    const TRect r = PlaceRect(align, anchor, c.Container, c.W, c.H);
    EXPECT_TRUE(SameRect(r, c.Rect)) << Str(c.Container) << " " << c.Position << ": " << Str(r);
  }
}

// The panel's picture rectangles for many views, both containers, every
// position and several offsets, scales and pictures, against the model.
TEST(NavPanelPlacementOracle, PictureRectsMatchTheModel) {
  // Recording bars let the test choose picture sizes freely. Each case is written to a text file
  // while the panel's rectangle goes into a list in the same order, so line n of the model's
  // answer belongs to entry n.
  FakeBars fakes;
  struct Kind {
    TRef<TNavPanel> Panel;
    TRef<TFakeBar> Bar;
  } kinds[2];
  TRef<TMemSource> source = MakeRef<TMemSource>();
  source->Files[u"b.ini"] = "[Common]\nVideoStyle=0\n";
  source->Files[u"v.ini"] = "[Common]\nVideoStyle=1\n";
  TRef<TVekFileAccessor> accessor = MakeRef<TVekFileAccessor>(source);
  std::vector<TRect> got;
  for (int video = 0; video < 2; ++video) {
    kinds[video].Panel = MakeRef<TNavPanel>(std::vector<String>{}, false, 0);
    kinds[video].Panel->FileAccessor = accessor;
    kinds[video].Panel->OnPicture = [&got](TImage*, const TTextureQuadParams&, const TRect& r, int32_t&) {
      got.push_back(r);
    };
    kinds[video].Panel->Load(video ? u"v.ini" : u"b.ini", 0, 1, true, false);
    // Taken right after the load, because the next round makes another bar and overwrites Last.
    kinds[video].Bar = fakes.Last;
    ASSERT_TRUE(kinds[video].Panel->Bar);
  }
  const std::pair<int32_t, int32_t> views[] = {{640, 480},   {800, 600},   {1001, 777},
                                               {1366, 768},  {1920, 1080}, {333, 97}};
  // These offsets and the scales below have exact binary values, so the model reads from the text
  // exactly the numbers the panel was given. A value such as 0.1 could differ between the two and
  // shift a rounding.
  const float offsets[] = {0, 10, 12.5f, 50, -20};
  const float scales[] = {10, 7.5f, 33};
  const std::pair<int32_t, int32_t> pictures[] = {{60, 20}, {333, 41}, {1, 1}};
  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::ofstream in(dir.File("cases.txt"));
  for (const auto& [vw, vh] : views)
    for (int design = 0; design < 2; ++design)
      for (int32_t position = 0; position <= 9; ++position)
        for (float offset : offsets)
          for (float scale : scales)
            for (const auto& [pw, ph] : pictures)
              for (int video = 0; video < 2; ++video) {
                // One round uses the view itself as the container, the other a fixed 1920 x 1080
                // area that does not depend on the view.
                const TRect container = design ? TRect{0, 0, 1920, 1080} : TRect{0, 0, vw, vh};
                TFloatPoint align, anchor;
                AlignmentFor(position, offset, align, anchor);
                // The placement must be set before Show, since the rectangle is worked out when
                // the bar reports its picture. The comparison needs exactly one report for each
                // Show; an extra or a lost one would shift the entries that follow.
                kinds[video].Panel->SetPlacement(scale, align, anchor, container);
                kinds[video].Bar->Show(pw, ph);
                in << position << " " << offset << " " << scale << " " << container.Left << " " << container.Top
                   << " " << container.Right << " " << container.Bottom << " " << pw << " " << ph << " " << video
                   << "\n";
              }
  // Closing flushes the buffered lines to disk. Without it the model could read a file that is cut
  // short.
  in.close();
  ASSERT_TRUE(testing_imaging::RunProgram({"/usr/bin/python3", OV_NAVPANEL_PLACEMENT_MODEL, dir.File("cases.txt")},
                                          dir.File("model.txt")));
  std::ifstream want(dir.File("model.txt"));
  std::ifstream cases(dir.File("cases.txt"));
  size_t n = 0;
  std::string caseLine;
  // The loop ends at the first value that cannot be read, so a model that fails or stops early
  // would pass unnoticed here. The comparison of the counts after the loop catches that.
  for (TRect r; want >> r.Left >> r.Top >> r.Right >> r.Bottom; ++n) {
    std::getline(cases, caseLine);
    // Must stop the test before got[n] is read, in case the model prints more lines than there
    // were cases.
    ASSERT_LT(n, got.size());
    ASSERT_TRUE(SameRect(got[n], r)) << caseLine << ": got " << Str(got[n]) << ", model " << Str(r);
  }
  EXPECT_EQ(n, got.size());
}

TEST(NavPanelPlacement, ActionCodesOfButtonNames) {
  // Names match without regard to case but are not trimmed, so " exit" has no action. "zoom" is a
  // name a show may use, yet it has no code of its own either.
  struct Case {
    const char16_t* Name;
    int32_t Code;
  } cases[] = {
      {u"exit", vak_Exit},        {u"backward", vak_PrevSlide}, {u"forward", vak_NextSlide},
      {u"help", vak_Help},        {u"pause", vak_Pause},        {u"Pause", vak_Pause},
      {u"PRINT", vak_Print},      {u"home", vak_GotoSlide},     {u"zoom", vak_None},
      {u"", vak_None},            {u" exit", vak_None},
  };
  for (const Case& c : cases) EXPECT_EQ(NavButtonActionCode(c.Name), c.Code) << ToUTF8(c.Name);
}

// ---- Loading and the host callbacks (recording bar)

TEST(NavPanelLoad, KindAndFolderComeFromTheDescriptionFile) {
  // Section and key names ignore case, and VideoStyle counts only under [Common]. The folder ends
  // after the last backslash if the name has one, and only otherwise after the last slash:
  // "a/b\\c/bar.ini" gives "a/b\\", although a slash follows later.
  struct Case {
    const char16_t* File;
    const char* Text;
    const char16_t* Kind;
    const char16_t* Folder;
  } cases[] = {
      {u"bars\\nav\\bar.ini", "[Common]\nVideoStyle=1\n", u"video", u"bars\\nav\\"},
      {u"bars\\nav\\bar.ini", "[Common]\nVideoStyle=0\n", u"", u"bars\\nav\\"},
      {u"bar.ini", "[common]\nvideostyle=1\n", u"video", u""},
      {u"/shows/a/bar.ini", "", u"", u"/shows/a/"},
      {u"a/b\\c/bar.ini", "[Other]\nVideoStyle=1\n", u"", u"a/b\\"},
  };
  for (const Case& c : cases) {
    FakeBars fakes;
    PanelFixture f;
    f.Source->Files[c.File] = c.Text;
    f.Panel->Load(c.File, 1000, 0.5, false, false);
    ASSERT_EQ(fakes.Log.Kinds.size(), 1u) << ToUTF8(c.File);
    EXPECT_EQ(fakes.Log.Kinds[0], String(c.Kind)) << ToUTF8(c.File);
    EXPECT_EQ(fakes.Log.Folder, String(c.Folder)) << ToUTF8(c.File);
    EXPECT_EQ(f.Panel->VideoStyle, fakes.Log.Kinds[0] == u"video");
  }
}

TEST(NavPanelLoad, HostCallingOrderAndTheShowsButtons) {
  FakeBars fakes;
  // The bar's names are home 0, zoom 1, Pause 2, exit 3 and backward 4. "Pause" finds 2, "print"
  // is missing, "HOME" differs from "home" in case, and "backward" finds 4. The second "Pause" is
  // kept, which gives 2, 4, 2.
  PanelFixture f({u"Pause", u"print", u"HOME", u"backward", u"Pause"});
  f.Source->Files[u"bar.ini"] = "";
  // Has to come before Load: the width 1280 goes into SetMaxWidth, and 10 percent of 720 gives the
  // 72 of FitToHeight.
  f.Place(npBottom, 0, 10, TRect{0, 0, 1280, 720});
  f.Panel->Load(u"bar.ini", 5000, 0.25, true, false);
  // Names the bar does not offer are skipped; the bar's list decides how
  // names compare (exactly here).
  const std::vector<std::string> order = {"Load", "SetMaxWidth 1280", "FitToHeight 72", "SetButtons", "Update",
                                          "SetVolume 0.25"};
  EXPECT_EQ(fakes.Log.Calls, order);
  EXPECT_EQ(fakes.Log.Buttons, (std::vector<int32_t>{2, 4, 2}));
  EXPECT_EQ(fakes.Log.Times, std::vector<double>{0.0});

  // Without the video scale the bar takes the screen's scale.
  FakeBars again;
  // The same panel is loaded a second time, now through the inner factory, so the new bar writes
  // into the second log. SetScale takes the place that FitToHeight had, after Load and
  // SetMaxWidth. At 96 pixels per inch the scale is 1.
  f.Panel->Load(u"bar.ini", 5000, 0.25, false, false);
  const double scale = Screen()->PixelsPerInch().Y / 96.0;
  ASSERT_GE(again.Log.Calls.size(), 3u);
  EXPECT_EQ(again.Log.Calls[2], "SetScale " + FormatFixed(scale, 4));
}

TEST(NavPanelLoad, BarCallbacksReachTheEngine) {
  for (bool exitAllowed : {false, true}) {
    for (bool video : {false, true}) {
      FakeBars fakes;
      PanelFixture f;
      f.Source->Files[u"bar.ini"] = video ? "[Common]\nVideoStyle=1\n" : "";
      f.Panel->Load(u"bar.ini", 4321, 1, true, exitAllowed);
      TFakeBar& bar = *fakes.Last;
      ASSERT_TRUE(bar.IsPlaying && bar.OnSeek && bar.OnVolume && bar.OnTogglePause && bar.GetDuration);
      // Changed after Load, so the next check shows that the bar's question is passed on to the
      // engine each time and not answered from a value stored while loading.
      f.Engine.Playing = false;
      EXPECT_FALSE(bar.IsPlaying(&bar));
      bar.OnSeek(&bar, 1234.5);
      bar.OnVolume(&bar, 0.75);
      bar.OnTogglePause(&bar);
      EXPECT_EQ(f.Engine.Seeks, std::vector<double>{1234.5});
      EXPECT_EQ(f.Engine.Volumes, std::vector<double>{0.75});
      EXPECT_EQ(f.Engine.TogglePauses, 1);
      EXPECT_EQ(bar.GetDuration(&bar), 4321);
      // The exit area exists only for an allowed exit of a video bar.
      EXPECT_EQ(static_cast<bool>(bar.InExitArea), exitAllowed && video);
      EXPECT_EQ(static_cast<bool>(bar.OnExitChanged), exitAllowed && video);
      EXPECT_EQ(bar.ShowCells, true);
      // The show time reaches the bar.
      f.Panel->SetTime(777);
      EXPECT_EQ(fakes.Log.Times.back(), 777);
    }
  }
}

TEST(NavPanelLoad, MissingEngineCallbacksLeaveTheBarsUnassigned) {
  FakeBars fakes;
  TRef<TMemSource> source = MakeRef<TMemSource>();
  source->Files[u"bar.ini"] = "";
  // This panel is never wired to an engine. The bar's callbacks must then stay empty themselves: a
  // bar tests them before calling, and a wrapper round an empty function would look assigned and
  // throw when called.
  auto panel = MakeRef<TNavPanel>(std::vector<String>{}, false, 30);
  panel->FileAccessor = MakeRef<TVekFileAccessor>(source);
  panel->Load(u"bar.ini", 0, 0, true, true);
  TFakeBar& bar = *fakes.Last;
  EXPECT_FALSE(bar.IsPlaying || bar.OnSeek || bar.OnVolume || bar.OnTogglePause);
  EXPECT_EQ(bar.HueShift, 30);
  EXPECT_FALSE(bar.ShowCells);
}

TEST(NavPanelLoad, NoFileAccessorIsAnAssertion) {
  auto panel = MakeRef<TNavPanel>(std::vector<String>{}, false, 0);
  // The accessor is a precondition of Load. Leaving it out is an error in the host and is reported
  // by an exception, unlike a bad description, which quietly leaves no bar.
  EXPECT_THROW(panel->Load(u"bar.ini", 0, 0, false, false), EAssertionFailed);
  EXPECT_FALSE(panel->Bar);
}

TEST(NavPanelLoad, PictureGoesToTheOverlayAndKeepsItsEntry) {
  FakeBars fakes;
  PanelFixture f;
  f.Source->Files[u"bar.ini"] = "";
  f.Place(npRightBottom, 10, 10, TRect{0, 0, 1000, 600});
  f.Panel->Load(u"bar.ini", 0, 1, true, false);
  fakes.Last->Show(50, 10);
  ASSERT_EQ(f.Engine.Pictures.size(), 1u);
  // Height 60, width 300; the bottom-right corner 50 and 30 pixels inside.
  EXPECT_TRUE(SameRect(f.Engine.Pictures[0].Rect, TRect{650, 510, 950, 570})) << Str(f.Engine.Pictures[0].Rect);
  // The first report carries -1 and the record answers with 5. The panel must store that number
  // and send it with the second picture, so that the overlay updates the entry it has instead of
  // adding another.
  EXPECT_EQ(f.Engine.Pictures[0].IndexIn, -1);
  EXPECT_EQ(f.Panel->PictureIndex, 5);
  // The image is the bar's picture.
  ASSERT_TRUE(f.Engine.Pictures[0].Image);
  EXPECT_EQ(f.Engine.Pictures[0].Image->Width(), 50);
  EXPECT_EQ(GetImageBitmap(f.Engine.Pictures[0].Image.Get()), fakes.Last->Picture.Get());
  fakes.Last->Show(50, 10);
  ASSERT_EQ(f.Engine.Pictures.size(), 2u);
  EXPECT_EQ(f.Engine.Pictures[1].IndexIn, 5);
  // Each report wraps the bar's picture in a new image. The record still holds the first one, so
  // its address cannot have been used again.
  EXPECT_NE(f.Engine.Pictures[1].Image.Get(), f.Engine.Pictures[0].Image.Get());
  // The left and top edges belong to the picture, the right and bottom edges do not. Neighbouring
  // areas therefore never both claim a pixel.
  EXPECT_TRUE(f.Panel->HitTest(650, 510));
  EXPECT_FALSE(f.Panel->HitTest(950, 510));
  EXPECT_FALSE(f.Panel->HitTest(650, 570));
}

TEST(NavPanelLoad, NothingIsShownBeforePlacement) {
  FakeBars fakes;
  PanelFixture f;
  // A video bar with the exit allowed is used so that both callbacks are assigned. Without
  // SetPlacement there is no area to place into, and neither picture may be reported.
  f.Source->Files[u"bar.ini"] = "[Common]\nVideoStyle=1\n";
  f.Panel->Load(u"bar.ini", 0, 1, true, true);
  fakes.Last->Show(50, 10);
  fakes.Last->ShowExit(20, 20);
  EXPECT_TRUE(f.Engine.Pictures.empty());
  EXPECT_TRUE(f.Engine.ExitPictures.empty());
  EXPECT_FALSE(f.Panel->HitTest(0, 0));
}

TEST(NavPanelLoad, TexturesComeFromTheShow) {
  FakeBars fakes;
  PanelFixture f;
  f.Source->Files[u"bar.ini"] = "";
  f.Source->Files[u"t\\red.bmp"] = Bmp(3, 2, [](int32_t x) { return x == 2 ? 0xFF00FF00u : 0xFFFF0000u; });
  // The file really exists under the escaping name, so the refusal below comes from the name and
  // not from a file that cannot be found.
  f.Source->Files[u"..\\red.bmp"] = f.Source->Files[u"t\\red.bmp"];
  // Begins with the signature of a bitmap, so it may well be taken for one, and the failure then
  // has to come out of decoding as an empty result.
  f.Source->Files[u"bad.bmp"] = "BM not a picture";
  f.Panel->Load(u"bar.ini", 0, 1, true, false);
  TFakeBar& bar = *fakes.Last;
  TRef<TBitmap> red = bar.LoadBitmap(&bar, u"t\\red.bmp");
  ASSERT_TRUE(red);
  EXPECT_EQ(red->Width(), 3);
  EXPECT_EQ(red->Height(), 2);
  EXPECT_EQ(Pixel(red.Get(), 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(red.Get(), 2, 1), 0xFF00FF00u);
  // A copy: the bar may change it without touching the show's picture.
  TRef<TBitmap> again = bar.LoadBitmap(&bar, u"t\\red.bmp");
  EXPECT_NE(red.Get(), again.Get());
  // Missing, undecodable, empty and escaping names give no bitmap.
  for (const char16_t* name : {u"t\\missing.bmp", u"bad.bmp", u"", u"..\\red.bmp", u"t\\..\\..\\red.bmp"})
    EXPECT_FALSE(bar.LoadBitmap(&bar, name)) << ToUTF8(name);
}

// ---- Clicks into actions (recording bar)

TEST(NavPanelMouse, ClickedIndexesBecomeActions) {
  // Indexes from 0 up select a name. The negative ones stand for the bar's own controls: -1 is
  // pause and -2 is exit. Index 5 lies past the list and must not be looked up. With -3 the
  // recording bar reports no click, so the release counts only as being over the bar.
  struct Case {
    int32_t Index;
    int32_t Kind;
  } cases[] = {
      {0, vak_GotoSlide},  // home: the first slide
      {1, kNavActionOverBar},  // "zoom": no action of its own
      {2, vak_Pause},  // "Pause": names are lower-cased first
      {3, vak_Exit},     {4, vak_PrevSlide},
      {-1, vak_Pause},   {-2, vak_Exit},      {5, kNavActionOverBar},
      {-3, kNavActionOverBar},
  };
  for (const Case& c : cases) {
    FakeBars fakes;
    PanelFixture f;
    f.Source->Files[u"bar.ini"] = "";
    f.Place(npCenter, 0, 10, TRect{0, 0, 1000, 1000});
    f.Panel->Load(u"bar.ini", 0, 1, true, false);
    // Button i is set to name i, so an index in the cases can be read directly against home, zoom,
    // Pause, exit and backward.
    fakes.Last->Buttons = {0, 1, 2, 3, 4};
    fakes.Last->Show(10, 10);  // at (450, 450) - (550, 550)
    fakes.Log.ClickOnRelease = c.Index;
    // A press alone gives no action yet, but it is marked as over the bar, so the caller can tell
    // that the bar was under the pointer.
    EXPECT_EQ(f.Down(500, 500).Kind, kNavActionOverBar);
    const TVekActionInfo a = f.Up(500, 500);
    EXPECT_EQ(a.Kind, c.Kind) << c.Index;
    EXPECT_EQ(a.SlideNumber, 0);
    EXPECT_TRUE(a.Text.empty());
    // The next event starts empty.
    EXPECT_EQ(f.Move(500, 500).Kind, kNavActionOverBar);
  }
}

TEST(NavPanelMouse, ViewPixelsAreMappedIntoThePicture) {
  FakeBars fakes;
  PanelFixture f;
  f.Source->Files[u"bar.ini"] = "";
  f.Place(npLeftTop, 0, 10, TRect{100, 200, 1100, 1200});
  f.Panel->Load(u"bar.ini", 0, 1, true, false);
  fakes.Last->Show(200, 40);  // shown at (100, 200) - (600, 300): 2.5 view pixels a picture pixel
  ASSERT_TRUE(SameRect(f.Panel->PictureRect, TRect{100, 200, 600, 300}));
  // The position inside the rectangle is divided by 2.5 and rounded to the nearest. At (102, 203)
  // that is 0.8 and 1.2, both giving 1. At (599, 299) it is 199.6 and 39.6, giving 200 and 40: a
  // bar must accept coordinates one past its last pixel.
  struct Case {
    int32_t X, Y;
    int32_t BarX, BarY;
  } cases[] = {
      {100, 200, 0, 0}, {101, 201, 0, 0}, {102, 203, 1, 1}, {599, 299, 200, 40}, {350, 250, 100, 20},
      {105, 205, 2, 2},  // nearest(2.0)
      {106, 206, 2, 2},  // nearest(2.4)
  };
  for (const Case& c : cases) {
    fakes.Log.Mouse.clear();
    f.Move(c.X, c.Y);
    ASSERT_EQ(fakes.Log.Mouse.size(), 1u);
    EXPECT_EQ(fakes.Log.Mouse[0].X, c.BarX) << c.X;
    EXPECT_EQ(fakes.Log.Mouse[0].Y, c.BarY) << c.Y;
    EXPECT_EQ(fakes.Log.Mouse[0].Action, TCustomNavBar::kMouseMove);
    EXPECT_EQ(fakes.Log.Mouse[0].Button, 1);
  }
  // The first move outside still reaches the bar (it was over it), the
  // next does not.
  fakes.Log.Mouse.clear();
  // This one move lets the bar drop its hover state. It carries a position outside the picture, x
  // being (700 - 100) / 2.5 = 240 where the picture is 200 wide.
  EXPECT_EQ(f.Move(700, 700).Kind, vak_None);
  EXPECT_EQ(f.Move(701, 700).Kind, vak_None);
  ASSERT_EQ(fakes.Log.Mouse.size(), 1u);
  EXPECT_EQ(fakes.Log.Mouse[0].X, 240);
}

TEST(NavPanelMouse, ExtremePointerPositionsSaturate) {
  FakeBars fakes;
  PanelFixture f;
  f.Source->Files[u"bar.ini"] = "";
  f.Place(npCenter, 0, 10, TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
  f.Panel->Load(u"bar.ini", 0, 1, true, false);
  fakes.Last->Show(4, 1);
  const TRect r = f.Panel->PictureRect;
  EXPECT_GT(int64_t{r.Right} - r.Left, 0) << Str(r);
  // Each edge is halved before adding, since the sum of two large edges, or their difference,
  // could overflow a 32-bit integer.
  f.Down((r.Left / 2) + (r.Right / 2), (r.Top / 2) + (r.Bottom / 2));
  ASSERT_TRUE(f.Panel->Captured);
  // The press above captured the mouse, so moves at the far ends of the range still reach the bar,
  // and the mapping has to cope with them without overflowing.
  for (int32_t v : {INT32_MIN, INT32_MAX, 0, -1}) {
    fakes.Log.Mouse.clear();
    f.Move(v, v, TCustomNavBar::kShiftLeft);
    ASSERT_EQ(fakes.Log.Mouse.size(), 1u) << v;
  }
  f.Up(INT32_MIN, INT32_MAX);
  EXPECT_FALSE(f.Panel->Captured);

  // A tiny picture over a huge rectangle and the reverse.
  FakeBars more;
  PanelFixture g;
  g.Source->Files[u"bar.ini"] = "";
  g.Place(npLeftTop, 0, 100, TRect{INT32_MIN, 0, INT32_MAX, INT32_MAX});
  g.Panel->Load(u"bar.ini", 0, 1, true, false);
  // The wide picture, one pixel high, is scaled to the full height of the container, so its width
  // goes far beyond 32 bits and the rectangle is clamped.
  more.Last->Show(INT16_MAX, 1);
  EXPECT_EQ(g.Panel->PictureRect.Left, INT32_MIN);
  g.Move(INT32_MAX - 1, 5);
  g.Move(INT32_MIN, 5);
  g.Move(0, 5);
  // A distance from the left edge INT32_MIN taken in 32 bits would wrap. For x = 0 it would become
  // INT32_MIN again and reach the bar as a negative coordinate.
  for (const auto& m : more.Log.Mouse) EXPECT_GE(m.X, 0);
}

TEST(NavPanelMouse, ExitAreaTakesTheTopHalf) {
  FakeBars fakes;
  PanelFixture f;
  f.Source->Files[u"bar.ini"] = "[Common]\nVideoStyle=1\n";
  f.Place(npBottom, 0, 10, TRect{0, 0, 800, 600});
  f.Panel->Load(u"bar.ini", 0, 1, true, true);
  // A video bar's picture is placed at its own size. The view scale of 10 would ask for a height
  // of 60, yet the rectangle stays 40 high.
  fakes.Last->Show(400, 40);  // bottom centre at its own size: (200, 560) - (600, 600)
  fakes.Last->ShowExit(40, 40);
  ASSERT_EQ(f.Engine.ExitPictures.size(), 1u);
  EXPECT_TRUE(SameRect(f.Panel->ExitRect, TRect{760, 0, 800, 40})) << Str(f.Panel->ExitRect);
  EXPECT_TRUE(SameRect(f.Panel->PictureRect, TRect{200, 560, 600, 600})) << Str(f.Panel->PictureRect);
  EXPECT_EQ(f.Panel->ExitPictureIndex, 6);  // the overlay numbers its entries

  fakes.Log.ClickOnRelease = -2;
  // The point lies in the upper half of the container, so it is measured against ExitRect: 770 -
  // 760 = 10. The bar receives exit picture coordinates and must ask InExitArea to know which
  // picture they refer to.
  f.Down(770, 10);
  EXPECT_TRUE(f.Panel->InExit);
  EXPECT_TRUE(fakes.Last->InExitArea());
  ASSERT_EQ(fakes.Log.Mouse.size(), 1u);
  EXPECT_EQ(fakes.Log.Mouse[0].X, 10);  // exit picture coordinates
  EXPECT_EQ(fakes.Log.Mouse[0].Y, 10);
  EXPECT_EQ(f.Up(770, 10).Kind, vak_Exit);

  // Below the middle the picture takes the events.
  fakes.Log.Mouse.clear();
  // At y 580 the pointer is below the middle at 300, so the panel changes back to the main
  // picture: 300 - 200 = 100 and 580 - 560 = 20.
  f.Move(300, 580);
  EXPECT_FALSE(f.Panel->InExit);
  ASSERT_EQ(fakes.Log.Mouse.size(), 1u);
  EXPECT_EQ(fakes.Log.Mouse[0].X, 100);
  EXPECT_EQ(fakes.Log.Mouse[0].Y, 20);
}

// ---- The button bar through the panel

struct ButtonBarFixture : PanelFixture {
  // Borrowed from Panel->Bar and set once. A reload replaces that bar, so this pointer must not be
  // used after one. It is null when loading failed or made another kind of bar, so tests check it
  // first.
  TNavBar* Bar = nullptr;
  ButtonBarFixture() {
    AddButtonBar(*Source);
    // 800 x 600 window, height 60: the 60 x 20 bar shows at 180 x 60 from
    // (310, 540); button i from view x 310 + 60 i.
    Place(npBottom, 0, 10, TRect{0, 0, 800, 600});
    Panel->Load(u"bars\\nav\\bar.ini", 0, 1, true, false);
    Bar = dynamic_cast<TNavBar*>(Panel->Bar.Get());
  }
  // The index counts the buttons as shown, in the show's order, and not the names the bar offers.
  // It needs a loaded bar and is not checked here.
  uint8_t State(int32_t i) const { return Bar->Object(i).State; }
};

TEST(NavPanelButtonBar, ShowsTheBarWhereThePlacementSays) {
  ButtonBarFixture f;
  ASSERT_TRUE(f.Bar);
  EXPECT_FALSE(f.Panel->VideoStyle);
  ASSERT_EQ(f.Bar->ObjectCount(), 3);
  ASSERT_FALSE(f.Engine.Pictures.empty());
  EXPECT_TRUE(SameRect(f.Panel->PictureRect, TRect{310, 540, 490, 600})) << Str(f.Panel->PictureRect);
  // The overlay's image shows what the bar drew: the normal backgrounds.
  TBitmap* shown = GetImageBitmap(f.Engine.Pictures.back().Image.Get());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->Width(), 60);
  // Both points miss the white button image in the middle of their button, so they show the
  // background colour and with it the state.
  EXPECT_EQ(Pixel(shown, 1, 1), kBgNormal);
  EXPECT_EQ(Pixel(shown, 45, 18), kBgNormal);
}

TEST(NavPanelButtonBar, HoverPressAndClickReachTheRightButton) {
  // The show's buttons: exit, home, pause ("zoom" is skipped).
  struct Case {
    int32_t X;
    int32_t Button;
    int32_t Kind;
  } cases[] = {
      {315, 0, vak_Exit},  {368, 0, vak_Exit},  {371, 1, vak_GotoSlide},
      {428, 1, vak_GotoSlide}, {431, 2, vak_Pause}, {485, 2, vak_Pause},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so that no hover or pressed state is carried over from the one
    // before.
    ButtonBarFixture f;
    ASSERT_TRUE(f.Bar);
    // One picture pixel covers three view pixels, and the position is rounded. View x 368 is 58 /
    // 3 = 19.33, so 19, still button 0; 371 is 61 / 3 = 20.33, so 20, the first pixel of button 1.
    // The same holds at 428 and 431 for the next border.
    EXPECT_EQ(f.Move(c.X, 570).Kind, kNavActionOverBar);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(f.State(i), i == c.Button ? nsHover : nsNormal) << c.X << " " << i;
    // The overlay got the hover picture.
    TBitmap* shown = GetImageBitmap(f.Engine.Pictures.back().Image.Get());
    EXPECT_EQ(Pixel(shown, c.Button * 20 + 1, 1), kBgHover);
    EXPECT_EQ(f.Down(c.X, 570).Kind, kNavActionOverBar);
    EXPECT_EQ(f.State(c.Button), nsPressed);
    EXPECT_TRUE(f.Panel->Captured);
    const TVekActionInfo a = f.Up(c.X, 570);
    EXPECT_EQ(a.Kind, c.Kind) << c.X;
    EXPECT_FALSE(f.Panel->Captured);
    EXPECT_EQ(f.State(c.Button), nsHover);
  }
}

TEST(NavPanelButtonBar, OutsideTheBarNothingHappens) {
  ButtonBarFixture f;
  ASSERT_TRUE(f.Bar);
  const size_t pictures = f.Engine.Pictures.size();
  // The first four points lie just past each side of the rectangle. 490 and 600 are its right and
  // bottom edges, which are already outside.
  for (auto [x, y] : {std::pair{309, 570}, {490, 570}, {400, 539}, {400, 600}, {0, 0}, {INT32_MIN, INT32_MAX}}) {
    EXPECT_EQ(f.Move(x, y).Kind, vak_None) << x << "," << y;
    EXPECT_EQ(f.Down(x, y).Kind, vak_None);
    EXPECT_FALSE(f.Panel->Captured);
    EXPECT_EQ(f.Up(x, y).Kind, vak_None);
    EXPECT_FALSE(f.Panel->MouseOver);
  }
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(f.State(i), nsNormal);
  // Events outside must not make the bar draw again, so no further picture may have reached the
  // overlay.
  EXPECT_EQ(f.Engine.Pictures.size(), pictures);
}

TEST(NavPanelButtonBar, CapturedPressEndsWithTheReleaseOutside) {
  ButtonBarFixture f;
  ASSERT_TRUE(f.Bar);
  f.Down(340, 570);
  EXPECT_EQ(f.State(0), nsPressed);
  // Dragged off the bar and released there: the bar sees both, no click.
  EXPECT_EQ(f.Move(100, 100, TCustomNavBar::kShiftLeft).Kind, vak_None);
  // The button is no longer shown as pressed while the pointer is away from it, although the panel
  // still holds the capture. Dropping the capture here would keep the release from the bar.
  EXPECT_EQ(f.State(0), nsNormal);
  EXPECT_TRUE(f.Panel->Captured);
  EXPECT_EQ(f.Up(100, 100).Kind, vak_None);
  EXPECT_FALSE(f.Panel->Captured);
  EXPECT_EQ(f.State(0), nsNormal);
  // The bar saw the release: back over the button it hovers, not pressed.
  f.Move(340, 570);
  EXPECT_EQ(f.State(0), nsHover);
  // Press on a button, drag to another, release there: no click.
  f.Down(340, 570);
  f.Move(400, 570, TCustomNavBar::kShiftLeft);
  // View x 400 is bar x 30, in button 1, while the press was on button 0. A click needs both on
  // the same button, so the release is only marked as over the bar.
  EXPECT_EQ(f.Up(400, 570).Kind, kNavActionOverBar);
}

TEST(NavPanelButtonBar, RightButtonIsNotForwardedButCountsAsOverTheBar) {
  ButtonBarFixture f;
  ASSERT_TRUE(f.Bar);
  // Button 3 is the right button. The bar never learns of the press, but the caller is still told
  // that the pointer was over it. The state is only checked for not being pressed, because
  // hovering would be just as valid.
  EXPECT_EQ(f.Down(340, 570, 3).Kind, kNavActionOverBar);
  EXPECT_FALSE(f.Panel->Captured);
  EXPECT_NE(f.State(0), nsPressed);
  EXPECT_EQ(f.Up(340, 570, 3).Kind, kNavActionOverBar);
}

TEST(NavPanelButtonBar, ReloadReplacesTheBarAndKeepsTheEntry) {
  ButtonBarFixture f;
  ASSERT_TRUE(f.Bar);
  const int32_t index = f.Panel->PictureIndex;
  ASSERT_GE(index, 0);
  // Held here, the old bar keeps its address while the new one is made.
  TRef<TCustomNavBar> old = f.Panel->Bar;
  // The window grows: the overlay places the panel again and reloads.
  f.Place(npBottom, 0, 10, TRect{0, 0, 1600, 1200});
  f.Panel->Load(u"bars\\nav\\bar.ini", 0, 1, true, false);
  ASSERT_TRUE(f.Panel->Bar);
  EXPECT_NE(f.Panel->Bar.Get(), old.Get());
  old = nullptr;
  // The entry number belongs to the panel and not to the bar, so it survives the change of bars
  // and the new bar's picture goes into the old entry.
  EXPECT_EQ(f.Engine.Pictures.back().IndexIn, index);
  // The height is 10 percent of 1200 = 120, six times the bar's 20, so the width is 60 x 6 = 360,
  // centred at x 800.
  EXPECT_TRUE(SameRect(f.Panel->PictureRect, TRect{620, 1080, 980, 1200})) << Str(f.Panel->PictureRect);
  // A reload that fails leaves nothing that takes the mouse.
  f.Source->Files.erase(u"bars\\nav\\bar.ini");
  f.Panel->Load(u"bars\\nav\\bar.ini", 0, 1, true, false);
  EXPECT_FALSE(f.Panel->Bar);
  EXPECT_FALSE(f.Panel->HitTest(700, 1100));
  // The point lies inside the rectangle of the bar that was just replaced, so this fails if the
  // old rectangle outlives the failed reload.
  EXPECT_EQ(f.Move(700, 1100).Kind, vak_None);
}

// ---- The video bar through the panel

struct VideoBarFixture : PanelFixture {
  TVideoNavBar* Bar = nullptr;
  explicit VideoBarFixture(bool exitAllowed, double volume = 0.5) : PanelFixture({u"backward", u"forward"}) {
    AddVideoBar(*Source);
    // Ten percent of 400 is 40, the design height, so the bar is not scaled and design lengths can
    // be used as view distances. Its width grows from 400 to the container's 800, which lengthens
    // the track.
    Place(npBottom, 0, 10, TRect{0, 0, 800, 400});
    // Fitted to 40 pixels: the design size.
    Panel->Load(u"bars\\video\\bar.ini", 60000, volume, true, exitAllowed);
    Bar = dynamic_cast<TVideoNavBar*>(Panel->Bar.Get());
  }
  // View x of a bar x (the picture keeps its size).
  int32_t X(int64_t barX) const { return Panel->PictureRect.Left + static_cast<int32_t>(barX); }
  int32_t Y() const { return Panel->PictureRect.Top + 20; }
};

TEST(NavPanelVideoBar, ControlsReachTheEngine) {
  VideoBarFixture f(false);
  ASSERT_TRUE(f.Bar);
  ASSERT_FALSE(f.Bar->Hidden());
  EXPECT_TRUE(f.Panel->VideoStyle);
  EXPECT_TRUE(SameRect(f.Panel->PictureRect, TRect{0, 360, 800, 400})) << Str(f.Panel->PictureRect);
  const TVideoNavBarGeometry g = f.Bar->Geometry();

  // The video bar clicks on the press: play/pause gives the pause action.
  EXPECT_EQ(f.Down(f.X(5 + 15), f.Y()).Kind, vak_Pause);
  EXPECT_EQ(f.Up(f.X(5 + 15), f.Y()).Kind, kNavActionOverBar);
  // The show's backward button.
  EXPECT_EQ(f.Down(f.X(5 + 30 + 15), f.Y()).Kind, vak_PrevSlide);
  f.Up(f.X(5 + 30 + 15), f.Y());

  // A drag on the track pauses the show, seeks, and plays again.
  f.Engine.Playing = true;
  f.Panel->SetTime(5000);
  const int64_t mid = (g.TrackStart + g.TrackEnd) / 2;
  f.Down(f.X(mid), f.Y());
  // A count of one shows two things: pressing the track paused the show, and the earlier click on
  // play/pause was only returned as an action without calling the engine itself.
  EXPECT_EQ(f.Engine.TogglePauses, 1);
  EXPECT_FALSE(f.Engine.Playing);
  f.Move(f.X(mid + 20), f.Y(), TCustomNavBar::kShiftLeft);
  f.Up(f.X(mid + 20), f.Y());
  EXPECT_EQ(f.Engine.TogglePauses, 2);
  EXPECT_TRUE(f.Engine.Playing);
  ASSERT_FALSE(f.Engine.Seeks.empty());
  // The release is 20 pixels to the right of the track's middle, so the position must lie past
  // half of the 60000 but short of the end. The exact value depends on the width of the track and
  // is left open.
  EXPECT_GT(f.Engine.Seeks.back(), 30000);
  EXPECT_LT(f.Engine.Seeks.back(), 60000);

  // The sound button mutes.
  f.Down(f.X(g.SoundX + 15), f.Y());
  f.Up(f.X(g.SoundX + 15), f.Y());
  ASSERT_FALSE(f.Engine.Volumes.empty());
  EXPECT_EQ(f.Engine.Volumes.back(), 0.0);

  // The show time moves the bar's clock.
  f.Panel->SetTime(10000);
  EXPECT_EQ(f.Bar->Position(), 10000);
  // Setting the time must not undo the mute from before.
  EXPECT_EQ(f.Bar->Volume(), 0.0);
  EXPECT_EQ(ToUTF8(f.Bar->TimeText()), "00:10 / 01:00");
}

TEST(NavPanelVideoBar, ExitControlOnlyWhenAllowed) {
  for (bool allowed : {false, true}) {
    VideoBarFixture f(allowed);
    ASSERT_TRUE(f.Bar);
    EXPECT_EQ(f.Engine.ExitPictures.size(), allowed ? 1u : 0u);
    // The exit picture is 40 x 40 at the top-right corner.
    const TVekActionInfo down = f.Down(780, 20);
    const TVekActionInfo up = f.Up(780, 20);
    if (allowed) {
      EXPECT_TRUE(SameRect(f.Panel->ExitRect, TRect{760, 0, 800, 40})) << Str(f.Panel->ExitRect);
      // The real video bar acts on the press, so the exit comes with Down and the release reports
      // nothing more than being over the bar. When the exit is not allowed, the same corner
      // belongs to the view and both events give no action.
      EXPECT_EQ(down.Kind, vak_Exit);
      EXPECT_EQ(up.Kind, kNavActionOverBar);
    } else {
      EXPECT_EQ(down.Kind, vak_None);
      EXPECT_EQ(up.Kind, vak_None);
    }
  }
}

// ---- Descriptions that leave no bar

TEST(NavPanelBadDescription, NoBarAndNoCrash) {
  const std::string video = VideoBarText();
  struct Case {
    const char* Name;
    const char16_t* File;  // the name the show gives
    std::string Text;
    bool Store;            // Text is the file's content
    bool BarKept;          // a bar that shows nothing is kept
  } cases[] = {
      {"missing file", u"bars\\nav\\none.ini", "", false, false},
      {"empty name", u"", "", false, false},
      {"empty file", u"bars\\nav\\bar.ini", "", true, false},  // no "Cell"
      {"Cell 2", u"bars\\nav\\bar.ini", ButtonBarText("[CellWithObjects]\nCell=2\n"), true, false},
      {"3-value cell bounds", u"bars\\nav\\bar.ini", ButtonBarText("[Cell(1:1)]\nBounds=0,0,4\n"), true, false},
      {"3-value button bounds", u"bars\\nav\\bar.ini",
       ButtonBarText("[Action-exit]\nBtnTextureNormalBounds=1,2,3\n"), true, false},
      {"10^6 cells", u"bars\\nav\\bar.ini", ButtonBarText("[Common]\nColsCount=1000\nRowsCount=1000\n"), true, false},
      {"huge cell count", u"bars\\nav\\bar.ini",
       ButtonBarText("[Common]\nColsCount=2147483647\nRowsCount=2147483647\n"), true, false},
      {"BarSize 1e9,1e9", u"bars\\nav\\bar.ini", VideoBarText("1e9,1e9"), true, true},
      {"BarSize 0,0", u"bars\\nav\\bar.ini", VideoBarText("0,0"), true, true},
      {"parent step", u"bars\\..\\..\\bar.ini", ButtonBarText(), true, false},
      {"parent step /", u"../bar.ini", ButtonBarText(), true, false},
      {"video bar without folder", u"bar.ini", video, true, false},
  };
  for (const Case& c : cases) {
    for (bool videoScale : {false, true}) {
      PanelFixture f;
      // Both sets of textures are put into the folder, so a refusal is due to the description and
      // not to missing pictures. The bar.ini left by these calls is valid; the case then replaces
      // it or names another file.
      AddButtonBar(*f.Source);
      AddVideoBar(*f.Source, u"bars\\nav\\");
      if (c.Store) f.Source->Files[c.File] = c.Text;
      f.Place(npBottom, 0, 10, TRect{0, 0, 800, 600});
      // Refused early: no grid or picture of the sizes asked is made.
      const double start = testing_timing::ThreadCpuSeconds();
      f.Panel->Load(c.File, 60000, 0.5, videoScale, true);
      EXPECT_LT(testing_timing::ThreadCpuSeconds() - start, 2.0) << c.Name;
      EXPECT_EQ(static_cast<bool>(f.Panel->Bar), c.BarKept) << c.Name;
      // No picture anywhere and no part of the view taken by the bar.
      EXPECT_TRUE(f.Engine.Pictures.empty()) << c.Name;
      EXPECT_TRUE(f.Engine.ExitPictures.empty()) << c.Name;
      // Samples the window every 20 pixels, edges included. The exit area is covered too, as the
      // load allowed the exit.
      for (int32_t y = 0; y <= 600; y += 20)
        for (int32_t x = 0; x <= 800; x += 20) ASSERT_FALSE(f.Panel->HitTest(x, y)) << c.Name << " " << x << "," << y;
      // From here on the calls go to a panel without a bar, or with one that shows nothing, and
      // they must simply do nothing.
      f.Panel->SetTime(1000);
      for (auto [x, y] : {std::pair{400, 590}, {780, 10}, {INT32_MIN, INT32_MIN}}) {
        EXPECT_EQ(f.Down(x, y).Kind, vak_None) << c.Name;
        EXPECT_EQ(f.Move(x, y).Kind, vak_None) << c.Name;
        EXPECT_EQ(f.Up(x, y).Kind, vak_None) << c.Name;
      }
    }
  }
}

// A design height of 10^9 pixels: shown only as far as the bar can scale
// it down into the container, never past it.
TEST(NavPanelBadDescription, HugeVideoBarStaysInsideTheBitmapLimits) {
  for (bool videoScale : {false, true}) {
    PanelFixture f;
    AddVideoBar(*f.Source, u"bars\\nav\\", VideoBarText("1000000000,1000000000"));
    f.Place(npBottom, 0, 10, TRect{0, 0, 800, 600});
    f.Panel->Load(u"bars\\nav\\bar.ini", 60000, 0.5, videoScale, true);
    // The test accepts that no picture is shown at all. If there is one, it must fit the 800 x 600
    // container, and the sizes are taken in 64 bits so that an oversized rectangle cannot wrap
    // into a small one.
    for (const auto& p : f.Engine.Pictures) {
      EXPECT_LE(int64_t{p.Rect.Right} - p.Rect.Left, 800) << videoScale;
      EXPECT_LE(int64_t{p.Rect.Bottom} - p.Rect.Top, 600) << videoScale;
    }
    f.Panel->SetTime(1000);
    f.Down(400, 590);
    f.Up(400, 590);
  }
}

TEST(NavPanelBadDescription, EscapingNamesAreNotOpened) {
  PanelFixture f;
  // The file is present and valid under this name, so a bar would be made if the name were let
  // through.
  f.Source->Files[u"..\\bar.ini"] = ButtonBarText();
  f.Panel->Load(u"..\\bar.ini", 0, 1, true, false);
  EXPECT_FALSE(f.Panel->Bar);
  // It is not enough that no bar appears: the name must be turned down before the source is asked,
  // as a source reading from a disk could otherwise open a file outside the show.
  for (const String& asked : f.Source->Asked) EXPECT_EQ(asked.find(u".."), String::npos) << ToUTF8(asked);
}

}  // namespace in_VekNavigationPanel3Test
