/*
 * Paints a surface over a memory drawer and reads back pixels, the presented rectangle and the
 * clip. Each test puts its drawing in OnPaint and then calls Paint, which joins the given
 * rectangle with earlier dirty areas, runs the callback, presents the result and leaves the clip
 * empty again. Inside the callback, drawing coordinates are local and Origin moves them to device
 * pixels. Text tests also install a font service through a scope object, which has to stay alive
 * while layouts are created and drawn.
 */
#include "forms/ovDevDrawSurface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/ovException.h"
#include "forms/DrawerTestTools.h"
#include "app/winFormColor.h"
#include "forms/FontFakes.h"
#include "imaging/SysBitmap.h"
#include "text/winFontUtils.h"

namespace in_ovDevDrawSurfaceTest {

namespace {

using namespace drawer_test;

// A memory drawer that records what it is asked to present.
class TPresentDrawer : public TMemDrawer {
 public:
  // Rectangles in call order. Tests check that the size is 1 before reading index 0, so a second
  // or missing present in one cycle shows up as a failure.
  std::vector<TRect> Presented;
  bool Present(TRefreshParams* params) override {
    Presented.push_back(params->Rect);
    return true;
  }
};

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// The surface gets a plain pointer to the drawer. Members are destroyed in reverse order, so the
// surface goes first and the drawer outlives it.
struct Fixture {
  TRef<TPresentDrawer> drawer = MakeRef<TPresentDrawer>();
  TRef<TDevDrawSurface> surface;
  Fixture() {
    drawer->SetTarget(3, {0, 0, 32, 16});
    // White everywhere, so that a pixel still holding 255, 255, 255 proves nothing was drawn
    // there.
    drawer->FillRect({0, 0, 32, 16}, 0xFFFFFFFF);
    surface = MakeRef<TDevDrawSurface>(drawer.Get());
  }
  // Px lists blue, green, red, while the colour numbers carry red above green above blue: a fill
  // with 0xFF0000FF reads back as {255, 0, 0}.
  Px At(int x, int y) { return drawer_test::At(drawer->Buffer(), x, y); }
};

TEST(DevDrawSurface, EmptyPaintCallsBackAndPresentsNothing) {
  Fixture f;
  int calls = 0;
  f.surface->OnPaint = [&](TDevDrawSurface* s) {
    ++calls;
    // The clip is empty during this callback, so even the whole drawer does not meet it and the
    // black fill below leaves the pixels white.
    EXPECT_FALSE(s->IntersectsClip({0, 0, 32, 16}));
    s->FillRect({0, 0, 32, 16}, 0xFF000000);
  };
  f.surface->Paint({0, 0, 0, 0});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(f.At(5, 5), (Px{255, 255, 255}));
  // The cycle still presents exactly once, with an empty rectangle.
  ASSERT_EQ(f.drawer->Presented.size(), 1u);
  EXPECT_TRUE(IsEmptyRect(f.drawer->Presented[0]));
}

TEST(DevDrawSurface, PaintDrawsOnlyTheDirtyAreaAtTheOrigin) {
  Fixture f;
  // Cut to the drawer this is {0, 0, 4, 4}. Paint joins it with {10, 10, 12, 12}, giving the box
  // {0, 0, 12, 12}, which also covers pixels in neither part.
  f.surface->AddDirtyRect({-10, -10, 4, 4});  // cut to the drawer
  f.surface->OnPaint = [](TDevDrawSurface* s) {
    s->Origin = {2, 1};
    // Moved by the origin this is device {2, 1, 3, 2}, well inside the dirty box.
    EXPECT_TRUE(s->IntersectsClip({0, 0, 1, 1}));
    EXPECT_FALSE(s->IntersectsClip({10, 11, 14, 14}));  // device (12, 12): past the dirty area
    s->FillRect({0, 0, 100, 100}, 0xFF0000FF);  // local: starts at device (2, 1)
  };
  f.surface->Paint({10, 10, 12, 12});
  EXPECT_EQ(f.At(1, 1), (Px{255, 255, 255}));  // left of the origin
  EXPECT_EQ(f.At(2, 1), (Px{255, 0, 0}));
  EXPECT_EQ(f.At(3, 3), (Px{255, 0, 0}));
  EXPECT_EQ(f.At(11, 11), (Px{255, 0, 0}));  // the dirty area is the union's box
  EXPECT_EQ(f.At(12, 11), (Px{255, 255, 255}));
  ASSERT_EQ(f.drawer->Presented.size(), 1u);
  // The presented rectangle is in device pixels; the origin the callback left at (2, 1) does not
  // move it.
  EXPECT_TRUE(SameRect(f.drawer->Presented[0], {0, 0, 12, 12}));
  // Between cycles the clip is empty: drawing does nothing.
  f.surface->FillRect({0, 0, 32, 16}, 0xFF000000);
  EXPECT_EQ(f.At(20, 10), (Px{255, 255, 255}));
}

// The exception must reach the caller, but only after the dirty area and the clip have been
// emptied. A leftover dirty area would be joined to the next paint, and a leftover clip would let
// drawing through between cycles.
TEST(DevDrawSurface, ExceptionInPaintStillClearsTheCycle) {
  Fixture f;
  f.surface->OnPaint = [](TDevDrawSurface*) { throw std::runtime_error("paint"); };
  EXPECT_THROW(f.surface->Paint({0, 0, 8, 8}), std::runtime_error);
  EXPECT_TRUE(IsEmptyRect(f.drawer->DirtyRect()));
  EXPECT_TRUE(IsEmptyRect(f.surface->Clip));
}

TEST(DevDrawSurface, PicturesAreClippedToTheRectangleOnlyWhenTheyLeaveIt) {
  auto pic = MakePicture(8, 8, false, [](int32_t, int32_t) { return 0xFFFF0000u; });
  // The picture is 8 x 8, red and drawn at (0, 0), so it fills columns 0 to 7. A rectangle 16 wide
  // holds it whole and column 7 is red; one 4 wide keeps column 3 and leaves column 4 white.
  struct Case {
    const char* name;
    TRect rect;
    int x;
    Px expected;
  } cases[] = {
      {"inside the rectangle: whole picture", {0, 0, 16, 16}, 7, {0, 0, 255}},
      {"leaving it: cut", {0, 0, 4, 16}, 4, {255, 255, 255}},
      {"leaving it: kept part", {0, 0, 4, 16}, 3, {0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.surface->OnPaint = [&](TDevDrawSurface* s) { s->DrawBitmap(pic.Get(), c.rect, 0, 0); };
    f.surface->Paint({0, 0, 32, 16});
    EXPECT_EQ(f.At(c.x, 2), c.expected);
    EXPECT_EQ(f.surface->Placement.Origin.X, 0.0f);  // translation undone
  }
}

// The width of this rectangle, INT32_MAX - INT32_MIN, does not fit in int32, and stepping from its
// left edge would take billions of tiles per row. The range has to be cut to the paint area first,
// which leaves four tiles for {4, 4, 6, 6}.
TEST(DevDrawSurface, TilesOnlyWhereTheyCanShow) {
  Fixture f;
  auto dot = MakePicture(1, 1, false, [](int32_t, int32_t) { return 0xFF00FF00u; });
  f.surface->OnPaint = [&](TDevDrawSurface* s) {
    // A 1 x 1 tile over the whole int plane walks only the paint area.
    s->TileBitmap({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, dot.Get(), {0, 0});
  };
  f.surface->Paint({4, 4, 6, 6});
  EXPECT_EQ(f.At(5, 5), (Px{0, 255, 0}));
  // Right and bottom edges are exclusive, so (6, 6) is the first pixel outside.
  EXPECT_EQ(f.At(6, 6), (Px{255, 255, 255}));
}

// A null layout is ignored both outside and inside a cycle, unlike a layout of a foreign class,
// which raises an assertion.
TEST(DevDrawSurface, TextLayoutsOfAnotherKindAreRefused) {
  Fixture f;
  f.surface->DrawText(nullptr, {0, 0}, {0, 0, 8, 8});  // outside a cycle: nothing
  f.surface->OnPaint = [](TDevDrawSurface* s) { s->DrawText(nullptr, {0, 0}, {0, 0, 8, 8}); };
  EXPECT_NO_THROW(f.surface->Paint({0, 0, 8, 8}));
}

// The frame tree sees the surface's origin and clip, and skips what lies
// outside the area being painted.
TEST(DevDrawSurface, FrameTreeMovesOriginAndClipAndSkipsUnpaintedAreas) {
  Fixture f;
  struct Case {
    const char* name;
    // The origin moves the rectangle but not the clip. With origin -18, {20, 2, 24, 4} becomes {2,
    // 2, 6, 4} and meets the painted {0, 0, 10, 10}. In the last case the rectangle spans -1 to
    // 2^31 on both axes and still covers the area; a sum wrapped to 32 bits would turn its right
    // edge negative and lose the hit.
    TPoint origin;
    TRect clip, rect;
    bool meets;
  } cases[] = {
      {"inside the dirty area", {0, 0}, {0, 0, 32, 16}, {2, 2, 4, 4}, true},
      {"outside the dirty area", {0, 0}, {0, 0, 32, 16}, {20, 2, 24, 4}, false},
      {"moved into it by the origin", {-18, 0}, {0, 0, 32, 16}, {20, 2, 24, 4}, true},
      {"cut away by the clip", {0, 0}, {8, 0, 32, 16}, {2, 2, 4, 4}, false},
      {"origin near the int32 end", {INT32_MAX, INT32_MAX}, {0, 0, 32, 16}, {INT32_MIN, INT32_MIN, 1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> seen;
    f.surface->OnPaint = [&](TDevDrawSurface* s) {
      // The same object seen through its base class, as the frame tree uses it. The question is
      // asked both ways below and the two answers must agree.
      TFrameSurface& frames = *s;
      frames.SetOrigin(c.origin);
      frames.SetClip(c.clip);
      EXPECT_EQ(frames.GetOrigin().X, c.origin.X);
      EXPECT_EQ(frames.GetClip().Left, c.clip.Left);
      seen.push_back(std::as_const(frames).IntersectsClip(c.rect));
      seen.push_back(s->IntersectsClip(c.rect));
    };
    f.surface->Paint({0, 0, 10, 10});
    EXPECT_EQ(seen, (std::vector<bool>{c.meets, c.meets}));
  }
}

TEST(DevDrawSurface, ForeignTextLayoutIsAnAssertion) {
  Fixture f;
  // Only the class of this layout matters: the stubs return nothing useful, and the drawing call
  // has to refuse it by type.
  struct TOtherLayout : TTextElement {
    TOtherLayout() : TTextElement(TFontParams{}, 0) {}
    void GetFontMetrics(TFontMetrics&) override {}
    TCaretPos GetCharPos(int32_t) override { return {}; }
    bool IsSameCluster(int32_t) override { return false; }
    int32_t GetUnderlineSize() override { return 0; }
    int32_t GetUnderlinePosition() override { return 0; }
    int32_t GetRangeWidth(int32_t, int32_t) override { return 0; }
    void GetExtent(TTextExtent&) override {}
    TRef<TTextElement> CreateSubElement(int32_t, int32_t) override { return nullptr; }
  };
  auto other = MakeRef<TOtherLayout>();
  f.surface->OnPaint = [&](TDevDrawSurface* s) { s->DrawText(other.Get(), {0, 0}, {0, 0, 8, 8}); };
  try {
    f.surface->Paint({0, 0, 8, 8});
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // The fixed part of the message is 24 characters long; what follows it is not compared.
    EXPECT_EQ(e.Message().substr(0, 24), String(u"Wrong TextElement type: "));
  }
}

TEST(DevDrawSurface, FontServicesAndLayoutsNeedInstalledServices) {
  {
    // The inner block ends this scope before the fake service is installed, so the two never
    // overlap.
    font_test::TFontServiceScope none{nullptr};
    Fixture f;
    EXPECT_FALSE(f.surface->CreateTextLayout(u"abc", 0, 3, f.surface->Font, 0));
    // Non-zero on entry, so the zero height shows that the metrics are overwritten even when no
    // service can supply them.
    TFontMetrics m{1, 2, 3};
    f.surface->GetFontMetrics(m, f.surface->Font);
    EXPECT_EQ(m.Height, 0);
    EXPECT_EQ(f.surface->Font.ColorFlag, 1);
  }
  auto fonts = MakeRef<font_test::TFakeFontUtils>();
  font_test::TFontServiceScope scope{fonts};
  Fixture f;
  EXPECT_EQ(f.surface->Font.ColorFlag, 1);  // drawn transparently
  TFontMetrics m;
  f.surface->GetFontMetrics(m, f.surface->Font);
  EXPECT_EQ(m.Height, font_test::TFakeFontUtils::kHeight);
  // The numbers are a start and a length: 1 and 3 pick "abc" out of "xabcx". Read as an end
  // position, 3 would give "ab".
  auto layout = f.surface->CreateTextLayout(u"xabcx", 1, 3, f.surface->Font, 0);
  auto* e = dynamic_cast<TImageTextElement*>(layout.Get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetText(), String(u"abc"));
}

TEST(DevDrawSurface, DefaultTextColourContrastsWithTheFormBackground) {
  font_test::TFontServiceScope none{nullptr};  // default text: black on white
  TFColor saved;
  // The form background is global state. It is saved here and put back at the end, or set to white
  // if there was none.
  const bool wasSet = GetFormBackColor(saved);
  // The two middle greys pin the limit: {127, 127, 128} still counts as dark and gets white text,
  // while {128, 128, 128} counts as light and gets black.
  struct Case {
    TFColor back;
    uint8_t textRed;
  } cases[] = {{RGBRec(255, 255, 255), 0}, {RGBRec(0, 0, 0), 255}, {RGBRec(127, 127, 128), 255},
               {RGBRec(128, 128, 128), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.back.B));
    SetFormBackColor(c.back);
    // Made after the background is set, so the surface's default font can be derived from the new
    // colour.
    Fixture f;
    EXPECT_EQ(f.surface->Font.Color.R, c.textRed);
    EXPECT_EQ(f.surface->Font.Color2.R, 255 - c.textRed);
  }
  SetFormBackColor(wasSet ? saved : RGBRec(255, 255, 255));
}

// The fake renders "ab" (widths 4 + 5) as a 9 x 5 blue picture whose
// columns 3 and 8 are white, placed at the point moved by (-1, -3).
TEST(DevDrawSurface, TextIsItsPictureAtThePointCutToTheClipWhenItLeavesIt) {
  auto fonts = MakeRef<font_test::TFakeFontUtils>();
  font_test::TFontServiceScope scope{fonts};
  const Px blue{255, 0, 0}, white{255, 255, 255}, bg{0, 255, 0};
  struct Case {
    const char* name;
    // Point (5, 8) puts the picture at (4, 5), over columns 4 to 12 and rows 5 to 9. The
    // separator, picture column 3, lands on 7. With origin (10, 2) the corner moves to (14, 7).
    TPoint origin, point;
    // Local, so the origin moves it too: {0, 0, 8, 16} with origin 10 covers device columns 10 to
    // 17. In the last case the picture would reach pixel (0, 0), but the clip's bottom becomes
    // INT32_MAX + INT32_MIN = -1 and cuts it off. These sums need more than 32 bits.
    TRect clip;
    int x, y;
    Px expected;
  } cases[] = {
      {"first column at point - 1", {0, 0}, {5, 8}, {0, 0, 32, 16}, 4, 5, blue},
      {"left of it untouched", {0, 0}, {5, 8}, {0, 0, 32, 16}, 3, 5, bg},
      {"last row at point + 1", {0, 0}, {5, 8}, {0, 0, 32, 16}, 4, 9, blue},
      {"below untouched", {0, 0}, {5, 8}, {0, 0, 32, 16}, 4, 10, bg},
      {"separator column", {0, 0}, {5, 8}, {0, 0, 32, 16}, 7, 5, white},
      {"origin moves it", {10, 2}, {5, 8}, {0, 0, 32, 16}, 14, 7, blue},
      {"clip cuts a picture leaving it", {0, 0}, {5, 8}, {0, 0, 8, 16}, 8, 5, bg},
      {"kept part inside the clip", {0, 0}, {5, 8}, {0, 0, 8, 16}, 6, 5, blue},
      {"clip in local coordinates", {10, 0}, {5, 8}, {0, 0, 8, 16}, 16, 5, blue},
      {"clip of the origin cut", {10, 0}, {5, 8}, {0, 0, 8, 16}, 18, 5, bg},
      {"empty clip, picture leaving it", {0, 0}, {5, 8}, {0, 0, 0, 0}, 4, 5, bg},
      {"near the top of int32", {0, 0}, {INT32_MAX - 2, INT32_MAX - 1}, {0, 0, 32, 16}, 31, 15, bg},
      {"near the bottom of int32", {0, 0}, {INT32_MIN, INT32_MIN + 1}, {INT32_MIN, INT32_MIN, 32, 16}, 0, 0, bg},
      {"origin and point near opposite ends", {INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 0, bg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Green instead of the fixture's white, because the picture has white columns of its own.
    f.drawer->FillRect({0, 0, 32, 16}, 0xFF00FF00);
    TFontParams font = MakeFontParams(u"Sans", 9, 0, RGBRec(0, 0, 255), RGBRec(255, 255, 255), 0);
    auto layout = f.surface->CreateTextLayout(u"ab", 0, 2, font, 0);
    f.surface->OnPaint = [&](TDevDrawSurface* s) {
      s->Origin = c.origin;
      s->DrawText(layout.Get(), c.point, c.clip);
    };
    f.surface->Paint({0, 0, 32, 16});
    EXPECT_EQ(f.At(c.x, c.y), c.expected);
    EXPECT_EQ(f.surface->Placement.Origin.X, 0.0f);  // the surface's placement is left alone
  }
}

TEST(DevDrawSurface, TextOnAZeroSizeClientDrawsNothing) {
  auto fonts = MakeRef<font_test::TFakeFontUtils>();
  font_test::TFontServiceScope scope{fonts};
  auto drawer = MakeRef<TMemDrawer>();
  // Whatever Paint is given is cut to this empty target, so the clip in the callback is empty.
  drawer->SetTarget(3, {0, 0, 0, 0});
  auto surface = MakeRef<TDevDrawSurface>(drawer.Get());
  auto layout = surface->CreateTextLayout(u"ab", 0, 2, surface->Font, 0);
  surface->OnPaint = [&](TDevDrawSurface* s) { s->DrawText(layout.Get(), {0, 0}, {0, 0, 8, 8}); };
  EXPECT_NO_THROW(surface->Paint({0, 0, 8, 8}));
  // This also shows that creating a layout does not render it; the picture is made only when
  // drawing needs it.
  EXPECT_TRUE(fonts->Rendered.empty());  // nothing can show, so nothing is rendered
}

// Text drawn through the surface equals the platform font service's own
// picture of it, pixel for pixel, at the point moved by its offset.
TEST(DevDrawSurface, TextMatchesTheFontServicesRendering) {
  font_test::TFontServiceScope scope{MakeRef<TWinFontUtils>()};
  const TFontParams font = MakeFontParams(u"Arial", 12, 0, RGBRec(200, 20, 20), RGBRec(240, 240, 160), 0);
  TPoint offset{};
  // Rendered directly through the installed service. The call also fills in the offset from the
  // text point to the picture's corner.
  TRef<TImage> reference = FontUtils->RenderText(font, u"Wavy", 0, 4, offset);
  ASSERT_TRUE(reference);
  auto* ref = dynamic_cast<TSysBitmap*>(GetImageBitmap(reference.Get()));
  ASSERT_NE(ref, nullptr);
  const int32_t w = reference->Width(), h = reference->Height();
  // Room for the picture at (2, 2) plus a margin, so that the pixel at (2 + w, 2 + h) checked
  // below still lies inside the target.
  const int32_t size = 4 + std::max(w, h) * 2;
  auto drawer = MakeRef<TMemDrawer>();
  drawer->SetTarget(3, {0, 0, size, size});
  drawer->FillRect({0, 0, size, size}, 0xFF000000);
  auto surface = MakeRef<TDevDrawSurface>(drawer.Get());
  auto layout = surface->CreateTextLayout(u"xWavyx", 1, 4, font, 0);
  // Cancels the offset, so the picture's corner lands on (2, 2). With an offset of (-1, -3) the
  // text point would be (3, 5).
  const TPoint at{2 - offset.X, 2 - offset.Y};
  surface->OnPaint = [&](TDevDrawSurface* s) { s->DrawText(layout.Get(), at, {0, 0, size, size}); };
  surface->Paint({0, 0, size, size});
  // Mismatches are counted and checked once, so a wrong picture gives one failure instead of one
  // per pixel.
  int32_t differing = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const TFColor r = ref->Rows24(y)[x];
      differing += At(drawer->Buffer(), 2 + x, 2 + y) == Px{r.B, r.G, r.R} ? 0 : 1;
    }
  EXPECT_EQ(differing, 0);
  // The pixels diagonally next to the two corners stay black, so the picture is neither shifted
  // nor larger than the reference.
  EXPECT_EQ(At(drawer->Buffer(), 1, 1), (Px{0, 0, 0}));
  EXPECT_EQ(At(drawer->Buffer(), 2 + w, 2 + h), (Px{0, 0, 0}));
}

}  // namespace

}  // namespace in_ovDevDrawSurfaceTest
