// The styled scroll bar: geometry, repeats on a fake clock, paging up to the
// mouse, thumb dragging pinned at the ends, wheel pass-through and paint.
#include "forms/ovStyledScrollBar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "forms/ControlFakes.h"

namespace in_ovStyledScrollBarTest {

namespace {

using namespace control_test;

struct BarFixture : TControlFixture {
  TStyledScrollBar* bar;
  uint32_t now = 1000;
  explicit BarFixture(uint8_t kind = 0, double dpi = 96, int32_t length = 200) : TControlFixture(1, dpi, 300, 300) {
    bar = new TStyledScrollBar(root->CreateChildFrame(), kind);
    bar->Clock = [this] { return now; };
    if (bar->IsVertical()) bar->SetBounds({20, 0, 20 + bar->Thickness(), length});
    else bar->SetBounds({0, 20, length, 20 + bar->Thickness()});
  }
  // Steps taken so far by the small change (position / 0.01).
  int32_t Steps() const { return int32_t(std::lround(bar->Position / 0.01f)); }
  void Tick(uint32_t ms) {
    now += ms;
    dev->ProcessUpdates();
  }
};

TEST(StyledScrollBar, Geometry) {
  struct Case {
    uint8_t kind;
    double dpi;
    int32_t length;
    float page, pos;
    int32_t thickness, thumbAt, thumbLen;
    bool shown;
  } cases[] = {
      {0, 96, 200, 0.25f, 0.5f, 16, 79, 42, true},   // 16 + round(126 x 0.5)
      {0, 96, 200, 0.0f, 0.0f, 16, 16, 16, true},    // page 0: length S
      {0, 96, 200, 0.0f, 1.0f, 16, 168, 16, true},
      {1, 96, 100, 0.5f, 1.0f, 16, 50, 34, true},    // horizontal
      {0, 144, 200, 0.25f, 0.5f, 24, 24 + 57, 38, true},
      {0, 96, 47, 0.0f, 0.5f, 16, 0, 16, false},     // 47 < 2 x 16 + 16: hidden
      {0, 96, 48, 0.0f, 0.5f, 16, 16, 16, true},     // track 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.kind) << " " << c.dpi << " " << c.length << " " << c.page << " "
                                    << c.pos);
    BarFixture f(c.kind, c.dpi, c.length);
    f.bar->SetPosition(c.pos, c.page, false);
    EXPECT_EQ(f.bar->Thickness(), c.thickness);
    // The thickness is forced whatever size is asked.
    f.bar->SetSize(5, 5);
    if (f.bar->IsVertical()) f.bar->SetSize(99, c.length);
    else f.bar->SetSize(c.length, 99);
    EXPECT_EQ(f.bar->IsVertical() ? f.bar->Width : f.bar->Height, c.thickness);
    EXPECT_EQ(f.bar->Thumb->IsShown(), c.shown);
    if (!c.shown) continue;
    const TRect t = f.bar->Thumb->GetBounds();
    EXPECT_EQ(f.bar->IsVertical() ? t.Top : t.Left, c.thumbAt);
    EXPECT_EQ(f.bar->IsVertical() ? t.Bottom - t.Top : t.Right - t.Left, c.thumbLen);
    EXPECT_EQ(f.bar->IsVertical() ? t.Right - t.Left : t.Bottom - t.Top, c.thickness);
  }
}

TEST(StyledScrollBar, HeldArrowRepeatsOnTheClock) {
  BarFixture f;
  // Last arrow: bar (20, 184) .. (36, 200).
  f.Mouse(mkPress, 28, 192, mbLeft, ssLeft);
  EXPECT_EQ(f.Steps(), 1);  // at once
  EXPECT_EQ(f.bar->ActivePart, spLastArrow);
  f.Tick(449);
  EXPECT_EQ(f.Steps(), 1);
  f.Tick(2);  // 451 ms after the press
  EXPECT_EQ(f.Steps(), 2);
  f.Tick(50);
  EXPECT_EQ(f.Steps(), 2);
  f.Tick(1);
  EXPECT_EQ(f.Steps(), 3);
  f.Tick(51);
  EXPECT_EQ(f.Steps(), 4);
  // Off the arrow: stops; updates stop being asked for.
  f.Mouse(mkMove, 28, 100, 0, ssLeft);
  EXPECT_EQ(f.bar->ActivePart, spNone);
  f.Tick(200);
  EXPECT_EQ(f.Steps(), 4);
  EXPECT_FALSE(f.dev->IsQueued(f.bar));
  // Back on with the button held: a step at once, repeats again.
  f.Mouse(mkMove, 28, 190, 0, ssLeft);
  EXPECT_EQ(f.Steps(), 5);
  f.Tick(51);
  EXPECT_EQ(f.Steps(), 6);
  f.Mouse(mkRelease, 28, 190, mbLeft, 0);
  f.Tick(100);
  EXPECT_EQ(f.Steps(), 6);
  EXPECT_EQ(f.bar->RepeatRequests, 0);
}

TEST(StyledScrollBar, PagingStopsWhenTheThumbReachesTheMouse) {
  BarFixture f;
  f.bar->SetPosition(0, 0.1f, false);  // thumb 17 long at y 16
  auto changes = MakeRef<TEventCounter>(f.bar, ceChanged);
  f.Mouse(mkPress, 28, 120, mbLeft, ssLeft);
  for (int i = 0; i < 40; ++i) f.Tick(60);
  EXPECT_EQ(f.bar->ActivePart, spNone);
  const TRect t = f.bar->Thumb->GetBounds();
  // 16 + round(151 x 0.6) = 107: the first thumb (17 long) that covers y 120.
  EXPECT_EQ(t.Top, 107);
  EXPECT_NEAR(f.bar->Position, 0.6f, 1e-6);
  EXPECT_EQ(changes->count, int(std::lround(f.bar->Position / 0.1f)));
  f.Mouse(mkRelease, 28, 120, mbLeft, 0);
}

TEST(StyledScrollBar, DraggedThumbPinsAtTheEnds) {
  struct Case {
    int32_t length;
    int32_t toY;
    float position;
    int32_t thumbY;
  } cases[] = {
      {200, 5000, 1.0f, 200 - 16 - 42},
      {200, -5000, 0.0f, 16},
      {200, 100, float(100 - 10 - 16) / 126, 90},
      {90, 5000, 0.0f, 16},  // 90 = 2 x 16 + 58 (page 1): track 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " to " << c.toY);
    BarFixture f(0, 96, c.length);
    f.bar->SetPosition(0, c.length == 200 ? 0.25f : 1.0f, false);
    const TRect t = f.bar->Thumb->GetBounds();
    ASSERT_TRUE(f.bar->Thumb->IsShown());
    f.Mouse(mkPress, 28, t.Top + 10, mbLeft, ssLeft);
    f.Mouse(mkMove, 400, c.toY, 0, ssLeft);
    EXPECT_NEAR(f.bar->Position, c.position, 1e-6);
    EXPECT_EQ(f.bar->Thumb->GetPosition().Y, c.thumbY);
    EXPECT_EQ(f.bar->Thumb->GetPosition().X, 0);
    f.Mouse(mkRelease, 400, c.toY, mbLeft, 0);
  }
}

TEST(StyledScrollBar, WheelPassesToTheControlBehind) {
  BarFixture f;
  EXPECT_FALSE(f.bar->AcceptsWheel);
  EXPECT_FALSE(f.bar->Thumb->AcceptsWheel);
  auto m = MakeRef<TMouseEx>();
  m->Kind = mkWheel;
  m->X = 5, m->Y = 100;
  EXPECT_EQ(f.bar->HitTest(*m), 0);
  m->Kind = mkMove;
  EXPECT_EQ(f.bar->HitTest(*m), spPageAfter);
  m->Y = 3;
  EXPECT_EQ(f.bar->HitTest(*m), spFirstArrow);
  m->Y = 20;  // on the thumb (page 0 at the top)
  EXPECT_EQ(f.bar->HitTest(*m), 0);
}

TEST(StyledScrollBar, PaintsPagesArrowsAndThumb) {
  for (double dpi : {96.0, 144.0}) {
    SCOPED_TRACE(dpi);
    BarFixture f(0, dpi);
    f.bar->SetPosition(0, 0.25f, false);
    auto drawer = f.Paint();
    const int32_t s = f.bar->Thickness();
    const uint32_t page = f.root->GetStyles()->DefFone;
    const drawer_test::Px pagePx{uint8_t(page), uint8_t(page >> 8), uint8_t(page >> 16)};
    EXPECT_EQ(drawer_test::At(drawer->Buffer(), 20 + s / 2, 180), pagePx);
    // The arrow's ink (anything not the arrow face) lies within the arrow
    // square and is centred across the bar within a pixel.
    const TRect arrow{20, 0, 20 + s, s};
    const drawer_test::Px face = drawer_test::At(drawer->Buffer(), arrow.Left, arrow.Top + s - 1);
    int32_t minX = 1000, maxX = -1, count = 0;
    for (int32_t y = arrow.Top; y < arrow.Bottom; ++y)
      for (int32_t x = arrow.Left; x < arrow.Right; ++x)
        if (!(drawer_test::At(drawer->Buffer(), x, y) == face)) {
          minX = std::min(minX, x), maxX = std::max(maxX, x), ++count;
        }
    ASSERT_GT(count, 0);
    EXPECT_NEAR((minX + maxX + 1) / 2.0, arrow.Left + s / 2.0, 1.0);
  }
}

}  // namespace

}  // namespace in_ovStyledScrollBarTest
