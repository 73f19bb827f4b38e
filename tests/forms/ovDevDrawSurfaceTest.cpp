#include "forms/ovDevDrawSurface.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "foundation/ovException.h"
#include "forms/DrawerTestTools.h"

namespace {

using namespace drawer_test;

// A memory drawer that records what it is asked to present.
class TPresentDrawer : public TMemDrawer {
 public:
  std::vector<TRect> Presented;
  bool Present(TRefreshParams* params) override {
    Presented.push_back(params->Rect);
    return true;
  }
};

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

struct Fixture {
  TRef<TPresentDrawer> drawer = MakeRef<TPresentDrawer>();
  TRef<TDevDrawSurface> surface;
  Fixture() {
    drawer->SetTarget(3, {0, 0, 32, 16});
    drawer->FillRect({0, 0, 32, 16}, 0xFFFFFFFF);
    surface = MakeRef<TDevDrawSurface>(drawer.Get());
  }
  Px At(int x, int y) { return drawer_test::At(drawer->Buffer(), x, y); }
};

TEST(DevDrawSurface, EmptyPaintCallsBackAndPresentsNothing) {
  Fixture f;
  int calls = 0;
  f.surface->OnPaint = [&](TDevDrawSurface* s) {
    ++calls;
    EXPECT_FALSE(s->IntersectsClip({0, 0, 32, 16}));
    s->FillRect({0, 0, 32, 16}, 0xFF000000);
  };
  f.surface->Paint({0, 0, 0, 0});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(f.At(5, 5), (Px{255, 255, 255}));
  ASSERT_EQ(f.drawer->Presented.size(), 1u);
  EXPECT_TRUE(IsEmptyRect(f.drawer->Presented[0]));
}

TEST(DevDrawSurface, PaintDrawsOnlyTheDirtyAreaAtTheOrigin) {
  Fixture f;
  f.surface->AddDirtyRect({-10, -10, 4, 4});  // cut to the drawer
  f.surface->OnPaint = [](TDevDrawSurface* s) {
    s->Origin = {2, 1};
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
  EXPECT_TRUE(SameRect(f.drawer->Presented[0], {0, 0, 12, 12}));
  // Between cycles the clip is empty: drawing does nothing.
  f.surface->FillRect({0, 0, 32, 16}, 0xFF000000);
  EXPECT_EQ(f.At(20, 10), (Px{255, 255, 255}));
}

TEST(DevDrawSurface, ExceptionInPaintStillClearsTheCycle) {
  Fixture f;
  f.surface->OnPaint = [](TDevDrawSurface*) { throw std::runtime_error("paint"); };
  EXPECT_THROW(f.surface->Paint({0, 0, 8, 8}), std::runtime_error);
  EXPECT_TRUE(IsEmptyRect(f.drawer->DirtyRect()));
  EXPECT_TRUE(IsEmptyRect(f.surface->Clip));
}

TEST(DevDrawSurface, PicturesAreClippedToTheRectangleOnlyWhenTheyLeaveIt) {
  auto pic = MakePicture(8, 8, false, [](int32_t, int32_t) { return 0xFFFF0000u; });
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

TEST(DevDrawSurface, TilesOnlyWhereTheyCanShow) {
  Fixture f;
  auto dot = MakePicture(1, 1, false, [](int32_t, int32_t) { return 0xFF00FF00u; });
  f.surface->OnPaint = [&](TDevDrawSurface* s) {
    // A 1 x 1 tile over the whole int plane walks only the paint area.
    s->TileBitmap({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, dot.Get(), {0, 0});
  };
  f.surface->Paint({4, 4, 6, 6});
  EXPECT_EQ(f.At(5, 5), (Px{0, 255, 0}));
  EXPECT_EQ(f.At(6, 6), (Px{255, 255, 255}));
}

TEST(DevDrawSurface, TextLayoutsOfAnotherKindAreRefused) {
  Fixture f;
  f.surface->DrawText(nullptr, {0, 0}, {0, 0, 8, 8});  // outside a cycle: nothing
  f.surface->OnPaint = [](TDevDrawSurface* s) { s->DrawText(nullptr, {0, 0}, {0, 0, 8, 8}); };
  EXPECT_NO_THROW(f.surface->Paint({0, 0, 8, 8}));
}

}  // namespace
