// Shared pieces of the styled controls: styles cached per item and scale,
// the thumb's looks and dragging, themes, and the two bitmap routines.
#include "forms/ovStyledControls.h"

#include <gtest/gtest.h>

#include <string>

#include "forms/ControlFakes.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"

namespace in_ovStyledControlsTest {

namespace {

using namespace control_test;

// Counts the calls of Load and does nothing else in them, so a test can tell a style taken from
// the cache from one that was loaded again.
class TTestStyle : public TCustomStyle {
 public:
  using TCustomStyle::TCustomStyle;
  void Load() override { ++Loads; }
  int Loads = 0;
};

// The base Init has to run as well, since it receives the styles and the item; the counter then
// shows whether a second lookup initialised the theme again.
class TTestTheme : public TFrameControlTheme {
 public:
  void Init(TControlStyles* styles, TStyleItem* item) override {
    TFrameControlTheme::Init(styles, item);
    ++Inits;
  }
  int Inits = 0;
};

// Two style sets over one store differ only in dpi, and the scale is dpi / 96: 96 gives 1.0 and
// 144 gives 1.5. Both styles share one Item, so the scale alone keeps them apart in the cache.
TEST(CustomStyle, OneStylePerItemAndScale) {
  TStylesStore* store = GetStylesStore(1);
  ASSERT_TRUE(store);
  auto at96 = MakeRef<TControlStyles>(store, TDeviceDpi{96, 96});
  auto at144 = MakeRef<TControlStyles>(store, TDeviceDpi{144, 144});
  TRef<TTestStyle> a = GetKindStyle<TTestStyle>(at96.Get(), u"checkbox");
  TRef<TTestStyle> b = GetKindStyle<TTestStyle>(at144.Get(), u"checkbox");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_EQ(a->Item, b->Item);
  EXPECT_EQ(a->Scale, 1.0f);
  EXPECT_EQ(b->Scale, 1.5f);
  EXPECT_EQ(a->Loads, 1);
  EXPECT_EQ(GetKindStyle<TTestStyle>(at96.Get(), u"checkbox").Get(), a.Get());
  EXPECT_EQ(FindCustomStyle<TTestStyle>(a->Item, 1.5f), b.Get());
  EXPECT_EQ(FindCustomStyle<TTestStyle>(a->Item, 2.0f), nullptr);
  // An unregistered style is not found.
  TRef<TTestStyle> loose = CreateCustomStyle<TTestStyle>(a->Item, 2.0f, false);
  EXPECT_EQ(FindCustomStyle<TTestStyle>(a->Item, 2.0f), nullptr);
  // Themes: one per class and item, initialised once.
  TTestTheme* t = GetControlTheme<TTestTheme>(at96.Get(), u"scroll");
  ASSERT_TRUE(t);
  // Unlike a style, a theme is not kept per scale: asking through the 144 dpi set returns the
  // theme made through the 96 dpi set, and it keeps the Styles it was first given.
  EXPECT_EQ(GetControlTheme<TTestTheme>(at144.Get(), u"scroll"), t);
  EXPECT_EQ(t->Inits, 1);
  EXPECT_EQ(t->Styles, at96.Get());
}

// A thumb 16 wide and 40 high at (10, 10) of the root, with a counter on its click event. Mouse
// points in the tests are in root coordinates, so (18, 30) is its middle.
struct ThumbFixture : TControlFixture {
  TStyledThumb* thumb;
  TRef<TEventCounter> clicks;
  ThumbFixture() {
    TRef<TTestStyle> style = GetKindStyle<TTestStyle>(root->GetStyles(), u"scroll");
    thumb = new TStyledThumb(root->CreateChildFrame(), style.Get());
    thumb->SetBounds({10, 10, 26, 50});
    clicks = MakeRef<TEventCounter>(thumb, ceClick);
  }
  // Every reading of the look also checks that State is the style's state of that name, so a look
  // that changes without its State being updated fails here.
  std::string Look() {
    EXPECT_EQ(thumb->State, thumb->Style->GetState(thumb->LookName()));
    return ToUTF8(thumb->LookName());
  }
};

TEST(StyledThumb, PressDragOutAndBack) {
  // ClickMode 0 never clicks, 1 clicks on a release inside the thumb, and 2 clicks at the press,
  // so a release outside neither adds a click nor takes one back.
  struct Case {
    int32_t clickMode;
    bool releaseInside;
    int clicksAtPress, clicksAtEnd;
  } cases[] = {{0, true, 0, 0}, {1, false, 0, 0}, {1, true, 0, 1}, {2, false, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clickMode << c.releaseInside);
    ThumbFixture f;
    f.thumb->ClickMode = c.clickMode;
    EXPECT_EQ(f.Look(), "def");
    f.Mouse(mkMove, 18, 30);
    EXPECT_EQ(f.Look(), "hot");
    f.Mouse(mkPress, 18, 30, mbLeft, ssLeft);
    EXPECT_EQ(f.Look(), "down");
    EXPECT_EQ(f.clicks->count, c.clicksAtPress);
    // With the button held the thumb goes on following the mouse outside its bounds: "press" is
    // the look for held but outside, "down" for held and inside.
    f.Mouse(mkMove, 120, 150, 0, ssLeft);
    EXPECT_EQ(f.Look(), "press");
    f.Mouse(mkMove, 18, 30, 0, ssLeft);
    EXPECT_EQ(f.Look(), "down");
    const int32_t x = c.releaseInside ? 18 : 120;
    // The pointer is at (18, 30) again by now, so it has to leave once more before a release
    // outside.
    if (!c.releaseInside) f.Mouse(mkMove, x, 150, 0, ssLeft);
    f.Mouse(mkRelease, x, c.releaseInside ? 30 : 150, mbLeft, 0);
    EXPECT_EQ(f.clicks->count, c.clicksAtEnd);
    EXPECT_EQ(f.thumb->Flags & tfPressed, 0);
  }
}

TEST(StyledThumb, DragIsCorrectedByOnDragAndCornersAreNotHit) {
  ThumbFixture f;
  // OnDrag gets the proposed position by reference and may change it before the thumb moves. Here
  // x is fixed at 10 and y is kept within 0 to 160.
  f.thumb->OnDrag = [](int32_t& x, int32_t& y) {
    x = 10;
    y = std::clamp(y, 0, 160);
  };
  // The grab point is (5, 10) from the thumb's corner, and that offset is kept: the pointer at y
  // 40 puts the top at 30. After the clamped steps, y 25 gives 15, so the position follows from
  // the pointer and not from summed moves.
  f.Mouse(mkPress, 15, 20, mbLeft, ssLeft);
  struct Step {
    int32_t x, y, wantY;
  } steps[] = {{15, 40, 30}, {400, 5000, 160}, {15, -5000, 0}, {15, 25, 15}};
  for (const Step& s : steps) {
    f.Mouse(mkMove, s.x, s.y, 0, ssLeft);
    EXPECT_EQ(f.thumb->GetPosition().X, 10);
    EXPECT_EQ(f.thumb->GetPosition().Y, s.wantY);
  }
  f.Mouse(mkRelease, 15, 25, mbLeft, 0);
  // Disabled: no drag, "disabled" look, cursor 0.
  f.thumb->Cursor = 7;
  EXPECT_EQ(f.Mouse(mkMove, 15, 25), 7);
  f.thumb->SetEnabled(false);
  EXPECT_EQ(f.Look(), "disabled");
  EXPECT_EQ(f.Mouse(mkMove, 16, 25), 0);
  // The round corners (radius 2) of the hit box are transparent.
  EXPECT_TRUE(f.thumb->ContainsPoint(8, 20));
  // Points are in the thumb's own coordinates, wherever it has been dragged. (0, 0) lies in a cut
  // corner, while x 16 is just past the right edge of a thumb 16 wide.
  EXPECT_FALSE(f.thumb->ContainsPoint(0, 0));
  EXPECT_FALSE(f.thumb->ContainsPoint(16, 5));
}

TEST(StyledThumb, PaintsTheStateFaceAndTheGlyph) {
  ThumbFixture f;
  auto drawer = f.Paint();
  const uint32_t fone = f.thumb->Style->GetState(u"def")->Fone;
  // Px lists the bytes of a colour from the lowest up, that is blue, green, red, so {255, 0, 0}
  // below is blue.
  const drawer_test::Px want{uint8_t(fone), uint8_t(fone >> 8), uint8_t(fone >> 16)};
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), 18, 30), want);
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), 9, 30), (drawer_test::Px{255, 255, 255}));
  auto glyph = drawer_test::MakePicture(4, 4, false, [](int32_t, int32_t) -> uint32_t { return 0xFF0000FF; });
  f.thumb->SetGlyph(glyph.Get());
  drawer = f.Paint();
  // The glyph lies at the thumb's top left. A centred or stretched one would cover (18, 30), which
  // must keep the face colour.
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), 11, 11), (drawer_test::Px{255, 0, 0}));
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), 18, 30), want);
}

// The pixels of a 1-byte-per-colour picture as characters: '#' colour, '.' other.
std::vector<std::string> Rows(TDirectBitmap& b) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < b.Height(); ++y) {
    std::string row;
    // Byte 2 of each 3-byte pixel is red, which is full in the arrow's colour and 0 in the black
    // that Blank fills in.
    for (int32_t x = 0; x < b.Width(); ++x) row += b.Pixels8(y)[x * 3 + 2] == 0xFF ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TRef<TDirectBitmap> Blank(int32_t w, int32_t h) {
  auto b = MakeRef<TDirectBitmap>(w, h, pfR8G8B8);
  FillBitmapRect(*b, {0, 0, w, h}, 0xFF000000);
  return b;
}

// An arrow has size / 2 columns, and each is two pixels shorter than the one before it towards the
// tip. Size 5 gives columns of 5 and 3, size 6 gives 6, 4 and 2. At x -2 only the last column of
// size 6 is left, and y -1 moves its rows 2 and 3 to 1 and 2.
TEST(BitmapRoutines, ArrowGlyphRows) {
  struct Case {
    int32_t x, y, size;
    bool right;
    std::vector<std::string> rows;
  } cases[] = {
      {1, 0, 5, true, {".#....", ".##...", ".##...", ".##...", ".#...."}},
      {1, 0, 5, false, {"..#...", ".##...", ".##...", ".##...", "..#...."}},
      {0, 0, 6, true, {"#.....", "##....", "###...", "###...", "##....", "#....."}},
      {-2, -1, 6, true, {"......", "#.....", "#.....", "......", "......", "......"}},
      {4, 3, 100000, true, {"......", "......", "......", "....#.", "....##", "....##"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.size << c.right);
    TRef<TDirectBitmap> b = Blank(6, c.rows.size() > 5 ? 6 : 5);
    DrawArrowGlyph(*b, c.x, c.y, c.size, 0xFFFF0000, c.right);
    std::vector<std::string> want = c.rows;
    for (std::string& r : want) r.resize(6, '.');
    EXPECT_EQ(Rows(*b), want);
  }
  // Far outside: nothing drawn, nothing overflows.
  TRef<TDirectBitmap> b = Blank(6, 5);
  // Adding the size to this start does not fit in 32 bits, so the clipping must not depend on such
  // a sum.
  DrawArrowGlyph(*b, INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, 0xFFFF0000, false);
  DrawArrowGlyph(*b, INT32_MIN, INT32_MIN, INT32_MAX, 0xFFFF0000, true);
  for (const std::string& r : Rows(*b)) EXPECT_EQ(r, "......");
}

TEST(BitmapRoutines, BevelFrame) {
  auto b = MakeRef<TDirectBitmap>(6, 5, pfR8G8B8);
  // Each colour in its own blue level: 1 outer light, 2 inner light,
  // 3 outer dark, 4 inner dark, 5 fill.
  DrawBevelFrame(*b, 0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005);
  // The dark colours own the corners they share with the light ones, top right and bottom left, in
  // both rings. In 6 x 5 pixels this leaves a fill of two pixels.
  const char* want[] = {"111113", "122243", "125543", "144443", "333333"};
  for (int32_t y = 0; y < 5; ++y) {
    std::string row;
    for (int32_t x = 0; x < 6; ++x) row += char('0' + b->Pixels8(y)[x * 3]);
    EXPECT_EQ(row, want[y]) << "row " << y;
  }
  // Bitmaps too small for the bevel are filled as far as they go.
  auto tiny = MakeRef<TDirectBitmap>(1, 1, pfR8G8B8);
  DrawBevelFrame(*tiny, 0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005);
  // On a single pixel all edges coincide and the outer dark colour stays on top.
  EXPECT_EQ(tiny->Pixels8(0)[0], 3);
}

TEST(StageView, DrawPlacesTheImageAndCutsItToTheRectangle) {
  auto gen = MakeRef<TBoxGenerator>(1.0f);
  gen->FillColor = 0xFF0000FF;
  TRef<TStageView> view = GetView(gen.Get(), 4, 3);
  auto drawer = drawer_test::MakeDrawer(10, 6);
  auto surface = MakeRef<TDevDrawSurface>(drawer.Get());
  // The 4 x 3 view at (2, 1) covers x 2 to 5 and y 1 to 3. The rectangle ends before x 5, so the
  // last column is lost.
  surface->OnPaint = [&](TDevDrawSurface* s) { view->Draw(*s, 2, 1, {0, 0, 5, 6}); };
  surface->Paint({0, 0, 10, 6});
  using drawer_test::Px;
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), 2, 1), (Px{255, 0, 0}));
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), 4, 3), (Px{255, 0, 0}));
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), 5, 2), (Px{255, 255, 255}));  // cut by the rectangle
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), 1, 1), (Px{255, 255, 255}));
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), 3, 4), (Px{255, 255, 255}));
  // A box that draws nothing has no image and draws nothing.
  gen->FillColor = 0;
  TRef<TStageView> empty = GetView(gen.Get(), 5, 5);
  surface->OnPaint = [&](TDevDrawSurface* s) { empty->Draw(*s, 0, 0, {0, 0, 10, 6}); };
  surface->Paint({0, 0, 10, 6});
  // The blue comes from the first paint into the same buffer; it would be gone if the empty view
  // had painted over it.
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), 2, 1), (Px{255, 0, 0}));
}

}  // namespace

}  // namespace in_ovStyledControlsTest
