// The draw manager: item defaults, the size fits, the frame bracket and
// views, the used-area tracking, and filled, bordered and textured quads
// drawn off-screen.
#include "render/DrawManager3D3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include "imaging/SysImage.h"
#include "platform/d3d11/d3d11.h"
#include "render/RenderTestUtils.h"
#include "render/ScreenTestUtils.h"

namespace in_DrawManager3D3Test {

using namespace render_test;

namespace {

// An item that only draws: counts its calls and runs a body.
class TFakeItem : public TDrawItem {
 public:
  // May stay empty: Draw tests it first, because calling an empty std::function throws
  // std::bad_function_call.
  std::function<void(T3DDrawer*)> Body;
  int Draws = 0, Releases = 0;
  bool Draw(T3DDrawer* drawer) override {
    // Counted before Body runs, so a body that throws still counts as one draw.
    ++Draws;
    if (Body) Body(drawer);
    return true;
  }
  void ReleaseResources() override { ++Releases; }
};

// Ties the view to the target's size: viewport, logical rectangle and logical size are all w x h,
// so one logical unit is one pixel. Coordinates passed to the draw calls can therefore be compared
// directly with pixel positions in the bitmap read back.
struct TDrawerFixture : TScreenFixture {
  TRef<T3DDrawer> drawer;
  TDrawerFixture(int32_t w, int32_t h) : TScreenFixture(w, h) {
    TViewParams v;
    v.Viewport = {0, 0, w, h};
    v.LogicalRect = {0, 0, static_cast<float>(w), static_cast<float>(h)};
    v.LogicalSize = {static_cast<float>(w), static_cast<float>(h)};
    // The view goes onto the screen before the drawer is built. FramesFollowTheViewportSize reads
    // the pool sizes and the camera before any frame has run, so they must already come from this
    // view.
    screen->SetView(v);
    drawer = MakeRef<T3DDrawer>(screen.Get());
    drawer->InitShaders();
    // The drawer keeps its own copy of the view besides the screen's. Both start equal here, which
    // lets DrawRootPutsTheViewBackAfterARaise compare either one with the same saved state.
    drawer->CurrentView = v;
  }
  // The drawer was built on a raw pointer to the screen, so it is let go here, before the base
  // class takes the screen down.
  ~TDrawerFixture() { drawer.Reset(); }
  // Draws body inside one off-screen frame cleared to opaque black.
  TRef<TSysBitmap> Frame(const std::function<void(T3DDrawer*)>& body) {
    auto item = MakeRef<TFakeItem>();
    // Capturing by reference is enough, as DrawInScene runs the item before Frame returns. The
    // clear sits inside the item so that it happens within the scene and ahead of the body.
    item->Body = [&](T3DDrawer* d) {
      screen->ClearTarget(0xFF000000u, false);
      body(d);
    };
    // The mode stays on after Frame returns. SaveRenderTargetOnlyOffScreen depends on that for its
    // second half, and a test that needs the mode off must switch it off itself.
    drawer->OffscreenMode = true;
    drawer->DrawInScene(item.Get());
    return Read();
  }
};

TEST(DrawItems, DefaultsDrawDirectly) {
  auto item = MakeRef<TFakeItem>();
  EXPECT_FALSE(item->IsInvalid());
  // TimeInvalid alone is enough to make IsInvalid answer true.
  item->TimeInvalid = true;
  EXPECT_TRUE(item->IsInvalid());
  // No blur, full opacity and no nesting are the same values as the "plain" row of
  // WhichItemsGoThroughAPass, which draws without a pass or a target of its own.
  EXPECT_EQ(item->GetBlur(), 0.0f);
  EXPECT_EQ(item->GetOpacity(), 100.0f);
  EXPECT_FALSE(item->HasNestedOpacity());
  EXPECT_FALSE(item->HasNestedColorisation());
  EXPECT_FALSE(item->GetBlurFlag());
  EXPECT_EQ(item->GetBlurMode(), 1);
  EXPECT_EQ(item->GetBlurParam(), 0.5);
  EXPECT_EQ(item->GetBlurDirection(), 0.0);
  TColorGradingParams g;
  // Values other than the expected ones go in first, so the test proves that the default query
  // overwrites the caller's parameters and does not merely leave them alone.
  g.Factor = 3;
  g.Mode = 2;
  item->GetColorGrading(g, nullptr);
  EXPECT_EQ(g.Factor, 0.0f);
  EXPECT_EQ(g.Mode, 0);
  EXPECT_EQ(g.Lookup1, nullptr);
}

TEST(DrawItems, SizeFits) {
  // The two fits differ when the box is larger: "within" leaves the size as it is, "contain"
  // scales it up until one side touches. For 400 x 300 in 800 x 800 the width decides, giving 800
  // x (300 x 800 / 400) = 800 x 600. For 300 x 400 in 800 x 600 the height decides, giving (300 x
  // 600 / 400) = 450 x 600.
  const struct {
    TSize size, box, within, contain;
  } cases[] = {
      {{400, 300}, {800, 800}, {400, 300}, {800, 600}},
      {{1600, 1200}, {800, 800}, {800, 600}, {800, 600}},
      {{300, 400}, {800, 600}, {300, 400}, {450, 600}},
      // Equal ratios take the height-first branch.
      {{200, 100}, {400, 200}, {200, 100}, {400, 200}},
      // Halves round to even: 5 x 3 / 2 = 7.5 -> 8, 7 x 5 / 2 = 17.5 -> 18.
      {{2, 3}, {5, 100}, {2, 3}, {5, 8}},
      {{2, 7}, {100, 5}, {1, 5}, {1, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size.Width << "x" << c.size.Height << " in " << c.box.Width << "x"
                                      << c.box.Height);
    // The last row shrinks under both fits: its height 7 must come down to 5, so the width becomes
    // 2 x 5 / 7 = 1.43, which rounds to 1.
    const TSize w = FitSizeWithin(c.size, c.box), k = FitSizeContain(c.size, c.box);
    EXPECT_EQ(w.Width, c.within.Width);
    EXPECT_EQ(w.Height, c.within.Height);
    EXPECT_EQ(k.Width, c.contain.Width);
    EXPECT_EQ(k.Height, c.contain.Height);
  }
  // Degenerate sizes give defined values, no trap.
  (void)FitSizeWithin({0, 0}, {0, 0});
  (void)FitSizeContain({0, 10}, {10, 0});
}

TEST(DrawItems, OpacityBecomesAClampedAlpha) {
  // Percent x 2.55, rounded for the tiles of a multi-texture and truncated
  // for nested passes, attached textures and video frames; the rows where
  // the two differ tell one from the other.
  const struct {
    double opacity;
    int rounded, truncated;
  } cases[] = {{100, 255, 255},
               {60.2, 154, 153},  // 153.51
               {99.9, 255, 254},  // 254.745
               {0.3, 1, 0},       // 0.765
               {33.5, 85, 85},    // 85.425
               {20, 51, 51},
               {0, 0, 0},
               {-5, 0, 0},
               {250, 255, 255},
               {std::nan(""), 0, 0},
               {std::numeric_limits<double>::infinity(), 255, 255}};
  // Out-of-range input is clamped, not wrapped: 250 x 2.55 = 637.5 becomes 255 and -5 becomes 0.
  // NaN has to give 0, which a plain pair of comparisons would not guarantee, since every ordered
  // comparison with NaN is false.
  for (const auto& c : cases) {
    EXPECT_EQ(OpacityToAlpha(c.opacity), c.rounded) << c.opacity;
    EXPECT_EQ(OpacityToAlphaTrunc(c.opacity), c.truncated) << c.opacity;
  }
}

TEST(DrawManagerGpu, SceneBracketAndNesting) {
  TDrawerFixture f(16, 16);
  T3DDrawer* d = f.drawer.Get();
  auto inner = MakeRef<TFakeItem>();
  auto outer = MakeRef<TFakeItem>();
  int depthInside = 0;
  // Starts a second DrawInScene while the first is still running, which is what makes the inner
  // item nested.
  outer->Body = [&](T3DDrawer* dr) {
    EXPECT_TRUE(dr->DrawInScene(inner.Get()));
    // This is the screen's counter, separate from the drawer's SceneDepth that is checked further
    // down. It is read while the outer scene is still open, hence 1 and not 0.
    depthInside = f.screen->SceneDepth;
  };
  d->OffscreenMode = true;
  EXPECT_TRUE(d->DrawInScene(outer.Get()));
  EXPECT_EQ(outer->Draws, 1);
  EXPECT_EQ(inner->Draws, 1);
  EXPECT_EQ(outer->Releases, 1);
  EXPECT_EQ(inner->Releases, 0);  // nested scenes release nothing
  EXPECT_EQ(depthInside, 1);      // and begin no scene of their own
  EXPECT_EQ(d->SceneDepth, 0);

  // A raising item still leaves the depth and releases its resources.
  auto bad = MakeRef<TFakeItem>();
  bad->Body = [](T3DDrawer*) { throw std::runtime_error("draw failed"); };
  // The exception must reach the caller. The two checks after it show that the cleanup happened on
  // the way out, as a depth left at 1 would make the next frame look nested and release nothing.
  EXPECT_THROW(d->DrawInScene(bad.Get()), std::runtime_error);
  EXPECT_EQ(d->SceneDepth, 0);
  EXPECT_EQ(bad->Releases, 1);
}

TEST(DrawManagerGpu, DrawRootPutsTheViewBackAfterARaise) {
  TDrawerFixture f(16, 16);
  T3DDrawer* d = f.drawer.Get();
  const TViewParams before = f.screen->GetViewState();
  TViewParams v = before;
  // The logical area is twice the 16 x 16 viewport, so the view given to DrawRoot can be told from
  // the one it has to restore.
  v.LogicalRect = {0, 0, 32, 32};
  v.LogicalSize = {32, 32};
  auto item = MakeRef<TFakeItem>();
  TViewParams seen;
  item->Body = [&](T3DDrawer* dr) {
    seen = dr->CurrentView;
    // The camera stands back by the logical height, here 32, and not by the viewport's 16 pixels.
    EXPECT_EQ(dr->Camera.Z, -32.0f);
    throw std::runtime_error("draw failed");
  };
  // Inside a frame, as containers call it.
  auto frame = MakeRef<TFakeItem>();
  // The view is passed separately from the item; DrawRoot installs it for the length of this call.
  frame->Body = [&](T3DDrawer* dr) { dr->DrawRoot(item.Get(), v); };
  d->OffscreenMode = true;
  // The throw passes through DrawRoot first and then through DrawInScene, so both have to undo
  // their state during unwinding.
  EXPECT_THROW(d->DrawInScene(frame.Get()), std::runtime_error);
  EXPECT_EQ(seen.LogicalSize.X, 32.0f);
  // Two copies need restoring: the drawer's CurrentView, checked here, and the screen's view
  // state, checked next.
  EXPECT_EQ(d->CurrentView.LogicalSize.X, before.LogicalSize.X);
  EXPECT_EQ(f.screen->GetViewState().LogicalRect.Right, before.LogicalRect.Right);
}

TEST(DrawManagerGpu, FramesFollowTheViewportSize) {
  TDrawerFixture f(40, 20);
  T3DDrawer* d = f.drawer.Get();
  // Pool sizes are the viewport's sides rounded up to a power of two: 40 becomes 64 and 20 becomes
  // 32.
  EXPECT_EQ(d->TargetPool->Size.X, 64);
  EXPECT_EQ(d->TargetPool->Size.Y, 32);
  EXPECT_EQ(d->Camera.Z, -20.0f);
  TViewParams v = f.screen->GetViewState();
  // Just the viewport changes. The logical rectangle stays 40 x 20, so the values expected below
  // can come from the viewport alone.
  v.Viewport = {0, 0, 100, 70};
  f.screen->SetView(v);
  auto item = MakeRef<TFakeItem>();
  d->OffscreenMode = true;
  d->DrawInScene(item.Get());
  // After one frame 100 and 70 both round up to 128, in the target pool and the layer pool alike.
  EXPECT_EQ(d->TargetPool->Size.X, 128);
  EXPECT_EQ(d->LayerPool->Size.Y, 128);
  EXPECT_EQ(d->ViewportRect.Right, 100);
  // Half of the 100-pixel viewport; half of the unchanged logical width would be 20.
  EXPECT_EQ(d->Camera.X, 50.0f);
}

TEST(DrawManagerGpu, ShaderStackPopsToTheOneBelow) {
  TDrawerFixture f(8, 8);
  T3DDrawer* d = f.drawer.Get();
  // Counting from 0 relies on the enumerators being contiguous up to kDrawerShaderCount. A shader
  // that failed to load shows up by its index.
  for (int i = 0; i < kDrawerShaderCount; ++i)
    EXPECT_NE(d->Shader(static_cast<TDrawerShader>(i)), nullptr) << i;
  d->PushShader(d->Shader(TDrawerShader::Premul4));
  d->PushShader(d->Shader(TDrawerShader::Unsharp));
  d->PopShader();
  // A hard assertion, because calling back() on an empty stack is undefined.
  ASSERT_EQ(d->ShaderStack.size(), 1u);
  EXPECT_EQ(d->ShaderStack.back(), d->Shader(TDrawerShader::Premul4));
  d->PopShader();
  d->PopShader();  // an empty stack stays empty
  EXPECT_TRUE(d->ShaderStack.empty());
}

TEST(DrawManagerGpu, SaveRenderTargetOnlyOffScreen) {
  TDrawerFixture f(8, 8);
  T3DDrawer* d = f.drawer.Get();
  d->OffscreenMode = false;
  EXPECT_EQ(d->SaveRenderTarget(), nullptr);
  // Frame switches OffscreenMode back on and leaves it on, so the call after it finds a target to
  // save.
  f.Frame([](T3DDrawer* dr) { dr->Clear(0xFF00FF00u, {0, 0, 8, 8}); });
  TRef<TImage> img = d->SaveRenderTarget();
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Width(), 8);
  EXPECT_EQ(Pixel(static_cast<TSysBitmap*>(GetImageBitmap(img.Get())), 3, 3), 0xFF00FF00u);
}

TEST(DrawManagerGpu, MarginsAroundTheDrawnRectangle) {
  TDrawerFixture f(20, 20);
  T3DDrawer* d = f.drawer.Get();
  auto p = f.Frame([](T3DDrawer* dr) {
    // The drawer's own view is narrowed inside the frame, after the scene has begun. FillMargins
    // then paints what lies outside this rectangle, with its three arguments as red, green and
    // blue.
    dr->CurrentView.LogicalRect = {5, 4, 15, 16};
    dr->FillMargins(0, 0, 255);
  });
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      // Right and bottom are exclusive: columns 5 to 14 and rows 4 to 15 keep the black of the
      // clear, and column 15 and row 16 are already margin.
      const bool inside = x >= 5 && x < 15 && y >= 4 && y < 16;
      EXPECT_EQ(Pixel(p.Get(), x, y), inside ? 0xFF000000u : 0xFF0000FFu) << x << ", " << y;
    }
  (void)d;
}

TEST(DrawManager, TrackQuadBoundsWhatIsDrawn) {
  // No screen is needed: tracking is pure arithmetic on the viewport, the view and the camera,
  // which are set by hand below.
  auto d = MakeRef<T3DDrawer>(nullptr);
  d->ViewportRect = {0, 0, 100, 80};
  d->CurrentView.LogicalRect = {0, 0, 100, 80};
  d->CurrentView.LogicalSize = {100, 80};
  // Centred over the view and as far back as the view is high. From there a point at z = 0
  // projects onto its own coordinates, so the expected rectangles can be read straight off the
  // corners.
  d->Camera = {50, 40, -80};
  // Resetting puts the left side at the largest 32-bit integer, so that the first tracked quad
  // replaces it through a plain minimum. That value is also how the tests recognise an area
  // nothing was added to.
  d->ResetUsedRect();
  d->TrackQuad({10.5f, 20, 0}, {30, 20, 0}, {30, 35.2f, 0}, {10.5f, 35.2f, 0});
  EXPECT_EQ(d->UsedRect.Left, 2147483647);  // only while an effect pass runs
  d->InEffectPass = true;
  d->TrackQuad({10.5f, 20, 0}, {30, 20, 0}, {30, 35.2f, 0}, {10.5f, 35.2f, 0});
  // Sides are rounded outwards to whole pixels: left 10.5 goes down to 10 and bottom 35.2 goes up
  // to 36, so partly covered pixels are included.
  EXPECT_EQ(d->UsedRect.Left, 10);
  EXPECT_EQ(d->UsedRect.Top, 20);
  EXPECT_EQ(d->UsedRect.Right, 30);
  EXPECT_EQ(d->UsedRect.Bottom, 36);
  // Clipped to the viewport, and a second quad only widens.
  d->TrackQuad({-20, 50, 0}, {150, 50, 0}, {150, 60, 0}, {-20, 60, 0});
  // -20 is cut to 0 and 150 to 100, while the top stays 20 from the first quad because 50 is
  // further down.
  EXPECT_EQ(d->UsedRect.Left, 0);
  EXPECT_EQ(d->UsedRect.Top, 20);
  EXPECT_EQ(d->UsedRect.Right, 100);
  EXPECT_EQ(d->UsedRect.Bottom, 60);
  // A corner behind the eye takes the viewport corner on its side.
  d->ResetUsedRect();
  // The first corner lies at z = -90, behind the eye at z = -80, where a perspective division
  // would flip it to the other side. It is right of and below the centre (50, 40), so it counts as
  // the viewport's corner (100, 80).
  d->TrackQuad({60, 50, -90}, {70, 50, 0}, {70, 60, 0}, {60, 60, 0});
  EXPECT_EQ(d->UsedRect.Right, 100);
  EXPECT_EQ(d->UsedRect.Bottom, 80);
}

// Pixels are 0xAARRGGBB, so shift 16 gives red, 8 green and 0 blue.
uint32_t Channel(uint32_t px, int shift) { return (px >> shift) & 0xFF; }

TEST(DrawManagerGpu, FillKindsPutTheColoursAtTheirCorners) {
  TDrawerFixture f(32, 32);
  const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu;
  const struct {
    // Color1 is red and Color2 blue. Kinds 0 to 3 run diagonally, with red starting at the top
    // left, top right, bottom right and bottom left in turn. Kinds 4 to 7 run straight, starting
    // from the bottom, top, left and right. Kind 8 is a single colour.
    uint8_t kind;
    int tlRed, trRed, brRed, blRed;  // 2 = red, 0 = blue, 1 = between
  } cases[] = {{0, 2, 1, 0, 1}, {1, 1, 2, 1, 0}, {2, 0, 1, 2, 1}, {3, 1, 0, 1, 2}, {4, 0, 0, 2, 2},
               {5, 2, 2, 0, 0}, {6, 2, 0, 0, 2}, {7, 0, 2, 2, 0}, {8, 2, 2, 2, 2}};
  for (const auto& c : cases) {
    for (bool edges : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind) << (edges ? " antialiased" : ""));
      auto p = f.Frame([&](T3DDrawer* d) {
        TFilledQuadParams q;
        q.FillKind = c.kind;
        q.Color1 = red;
        q.Color2 = blue;
        q.Width = 32;
        q.Height = 32;
        q.EdgeLeft = q.EdgeTop = q.EdgeRight = q.EdgeBottom = edges;
        // The quad covers the whole 32 x 32 target, with its width along the x axis and its height
        // along the y axis.
        d->DrawFilledQuad({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, q);
      });
      // One pixel in from each corner, in the order of the want array: top left, top right, bottom
      // right, bottom left.
      const int at[4][2] = {{1, 1}, {30, 1}, {30, 30}, {1, 30}};
      const int want[4] = {c.tlRed, c.trRed, c.brRed, c.blRed};
      for (int i = 0; i < 4; ++i) {
        const uint32_t px = Pixel(p.Get(), at[i][0], at[i][1]);
        const int r = static_cast<int>(Channel(px, 16)), b = static_cast<int>(Channel(px, 0));
        if (want[i] == 2) {
          // Antialiased sides fade towards the black background and the samples lie next to them,
          // so a weaker channel is accepted there than with hard sides.
          EXPECT_GT(r, edges ? 140 : 200) << i;
        } else if (want[i] == 0) {
          EXPECT_GT(b, edges ? 140 : 200) << i;
        } else {
          // Halfway along the gradient red and blue are about equal. Comparing them with each
          // other, not with a fixed value, also holds where the antialiased side has dimmed both.
          EXPECT_NEAR(r, b, 40) << i;
        }
      }
    }
  }
}

TEST(DrawManagerGpu, FilledQuadOpacityAndBadKinds) {
  TDrawerFixture f(16, 16);
  T3DDrawer* d = f.drawer.Get();
  TFilledQuadParams q;
  q.Color1 = 0xFFFFFFFFu;
  q.Width = 16;
  q.Height = 16;
  // The three opacities that must draw nothing. NaN needs its own case because it fails both "less
  // than" and "greater than" tests.
  for (float opacity : {0.0f, -5.0f, std::nanf("")}) {
    q.Opacity = opacity;
    // Tracking is idle outside an effect pass, so without this flag the check on the used area
    // would pass even if the quad had been tracked.
    d->InEffectPass = true;
    d->ResetUsedRect();
    auto p = f.Frame([&](T3DDrawer* dr) { dr->DrawFilledQuad({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, q); });
    d->InEffectPass = false;
    EXPECT_EQ(Pixel(p.Get(), 8, 8), 0xFF000000u) << opacity;
    EXPECT_EQ(d->UsedRect.Left, 2147483647) << opacity;  // the used area did not grow
  }
  q.Opacity = 50;
  auto p = f.Frame([&](T3DDrawer* dr) { dr->DrawFilledQuad({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, q); });
  // 50 percent is 50 x 2.55 = 127.5 of 255, shown over black.
  EXPECT_NEAR(static_cast<int>(Channel(Pixel(p.Get(), 8, 8), 16)), 127, 2);
  q.Opacity = 100;
  q.FillKind = 9;
  // Kind 9 is one past the last valid kind. The call is made outside any frame, so the exception
  // comes straight from the quad's own check.
  EXPECT_THROW(d->DrawFilledQuad({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, q), EAssertionFailed);
}

// A fill asked to replace is drawn without blending exactly where its
// colours end up opaque, and the picture is the blended one to the bit.
TEST(DrawManagerGpu, OpaqueFillsReplaceWithoutBlending) {
  const int32_t W = 24, H = 16;
  TDrawerFixture f(W, H);
  const struct {
    uint32_t c1, c2;
    float opacity;
    uint8_t kind;
    // Whether blending must still be on although Replace was asked for. It has to stay on when the
    // opacity is below 100 or when a colour in use is translucent; in the last row one translucent
    // end of the gradient is enough.
    bool blended;
  } cases[] = {
      {0xFF336699u, 0xFF336699u, 100, 8, false}, {0xFF112233u, 0xFFF0E0D0u, 100, 6, false},
      {0xFF112233u, 0xFFF0E0D0u, 100, 1, false}, {0xFF336699u, 0xFF336699u, 50, 8, true},
      {0x80336699u, 0x80336699u, 100, 8, true},  {0xFF112233u, 0x40F0E0D0u, 100, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    SCOPED_TRACE(c.opacity);
    TFilledQuadParams q;
    q.Color1 = c.c1;
    q.Color2 = c.c2;
    q.Opacity = c.opacity;
    q.FillKind = c.kind;
    q.Width = 20;
    q.Height = 12;
    // Draws the same frame with and without Replace. The lambda writes into the shared q, so
    // nothing but that flag differs between the two pictures.
    auto draw = [&](bool replace) {
      q.Replace = replace;
      return f.Frame([&](T3DDrawer* d) {
        // Covers columns 0 to 11, while the fill covers columns 2 to 21 and rows 2 to 13. The
        // comparison therefore meets fill over orange, fill over black, and pixels outside the
        // fill.
        d->DrawSolidQuad({0, 0, 0}, {12, 0}, {0, 16}, 0x80FF8000u);  // something to blend over
        d->DrawFilledQuad({2, 2, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, q);
      });
    };
    auto blended = draw(false);
    std::vector<d3d11::TDrawRecord> records;
    // Recording starts after the blended frame, so records holds the replacing frame alone. It
    // must be stopped again before records goes out of scope at the end of this pass of the loop.
    d3d11::RecordDraws(&records);
    auto replaced = draw(true);
    d3d11::RecordDraws(nullptr);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) ASSERT_EQ(Pixel(replaced.Get(), x, y), Pixel(blended.Get(), x, y)) << x << "," << y;
    // The fill is the frame's last draw.
    auto fill = std::find_if(records.rbegin(), records.rend(),
                             [](const d3d11::TDrawRecord& r) { return r.Op == d3d11::TDrawOp::Draw; });
    // Asserted before use, because dereferencing rend() is undefined.
    ASSERT_NE(fill, records.rend());
    EXPECT_EQ(fill->Blend.BlendEnable != 0, c.blended);
  }
  // Each fill has to pop the shaders it pushed, on the blended and the unblended path alike.
  EXPECT_TRUE(f.drawer->ShaderStack.empty());
}

TEST(DrawManagerGpu, BordersFrameTheBoxWithoutOverlap) {
  TDrawerFixture f(40, 40);
  const uint32_t halfWhite = 0x80FFFFFFu;
  // Outer 30 x 20 at (5, 6) with 3 x 2 bars; bars laid over each other would
  // show brighter than one bar.
  auto p = f.Frame([&](T3DDrawer* d) {
    // The arguments after the frame and offset are the bar thickness (3 wide, 2 high), the outer
    // size, the colour, the opacity in percent and a flag.
    d->DrawBorder({{5, 6, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0}, {3, 2}, {30, 20}, halfWhite, 100, false);
  });
  // Sampled in the top left corner, where a vertical and a horizontal bar meet. Painted twice,
  // half white over black would give about 192 here instead of 128.
  const uint32_t bar = Pixel(p.Get(), 6, 7);
  EXPECT_NEAR(static_cast<int>(Channel(bar, 16)), 128, 2);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool outer = x >= 5 && x < 35 && y >= 6 && y < 26;
      // The hole is the outer box less the bars: 5 + 3 = 8 to 35 - 3 = 32 across, and 6 + 2 = 8 to
      // 26 - 2 = 24 down.
      const bool inner = x >= 8 && x < 32 && y >= 8 && y < 24;
      EXPECT_EQ(Pixel(p.Get(), x, y), outer && !inner ? bar : 0xFF000000u) << x << ", " << y;
    }
  // No width or no height: nothing at all.
  for (TFloatPoint size : {TFloatPoint{0, 2}, TFloatPoint{3, 0}, TFloatPoint{-1, 2}}) {
    p = f.Frame([&](T3DDrawer* d) {
      // Opaque white, so that even a sliver of a bar would stand out against the black clear.
      d->DrawBorder({{5, 6, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0}, size, {30, 20}, 0xFFFFFFFFu, 100, true);
    });
    EXPECT_EQ(Pixel(p.Get(), 6, 7), 0xFF000000u);
  }
}

TEST(DrawManagerGpu, SolidQuadIsAParallelogram) {
  TDrawerFixture f(32, 32);
  // Three corners define the shape: the origin, the end of the first side and the end of the
  // second. The fourth follows as (28, 4) + (4, 20) - (4, 4) = (28, 20), which makes (27, 19) the
  // last pixel inside.
  auto p = f.Frame([](T3DDrawer* d) { d->DrawSolidQuad({4, 4, 0}, {28, 4}, {4, 20}, 0xFF00FF00u); });
  EXPECT_EQ(Pixel(p.Get(), 5, 5), 0xFF00FF00u);
  EXPECT_EQ(Pixel(p.Get(), 27, 19), 0xFF00FF00u);
  EXPECT_EQ(Pixel(p.Get(), 27, 21), 0xFF000000u);
  EXPECT_EQ(Pixel(p.Get(), 2, 5), 0xFF000000u);
}

// A picture with a distinct opaque colour at every pixel.
TRef<TImage> Picture(int32_t w, int32_t h) {
  auto b = CreateSysBitmapOfSize({w, h}, DefaultPixelFormat);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // 7 and 11 are odd, so x * 7 and y * 11 modulo 256 do not repeat within 256 steps. Red thus
      // identifies the column and green the row for pictures up to 256 x 256; a larger one would
      // contain repeats.
      const uint32_t v = 0xFF000000u | static_cast<uint32_t>(x * 7 % 256) << 16 |
                         static_cast<uint32_t>(y * 11 % 256) << 8 | static_cast<uint32_t>((x + y) * 5 % 256);
      std::memcpy(b->ScanLine(y) + x * 4, &v, 4);
    }
  return ImageFromBitmap(b.Get(), false, u"picture");
}

TEST(DrawManagerGpu, TextureQuadsOneToOneAndAtAMipLevel) {
  const int W = 48, H = 40;
  TDrawerFixture f(W, H);
  TRef<TImage> img = Picture(W, H);
  TSysBitmap* src = static_cast<TSysBitmap*>(GetImageBitmap(img.Get()));
  TTextureQuadParams params;
  // Picture and screen have the same size, so with nearest sampling each screen pixel reads
  // exactly one picture pixel and the result can be compared bit for bit.
  params.Filtering = TFilteringMode::fm_Nearest;
  auto p = f.Frame([&](T3DDrawer* d) { d->DrawTextureQuad(img.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });
  // Mismatches are counted and checked once, which keeps a wrong picture from printing one failure
  // per pixel.
  int off = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) off += Pixel(p.Get(), x, y) != Pixel(src, x, y);
  EXPECT_EQ(off, 0);

  // A crop drawn at its own place: only that part.
  params.Crop = {8, 8, 24, 20};
  p = f.Frame([&](T3DDrawer* d) { d->DrawTextureQuad(img.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });
  EXPECT_EQ(Pixel(p.Get(), 10, 10), Pixel(src, 10, 10));
  EXPECT_EQ(Pixel(p.Get(), 4, 4), 0xFF000000u);
  EXPECT_EQ(Pixel(p.Get(), 30, 30), 0xFF000000u);

  // Level 1 covers the same area on screen (bilinear: nearly the colours).
  params.Crop = {};
  params.MipLevel = 1;
  params.Filtering = TFilteringMode::fm_Bilinear;
  p = f.Frame([&](T3DDrawer* d) { d->DrawTextureQuad(img.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });
  // Level 1 is 24 x 20 pixels. Drawn at its own size it would leave (46, 38) black, so a coloured
  // pixel there proves that it was stretched over the full area.
  EXPECT_NE(Pixel(p.Get(), W - 2, H - 2), 0xFF000000u);
  EXPECT_NE(Pixel(p.Get(), 1, 1), 0xFF000000u);

  // Bad levels and opacities draw within the picture or nothing; no trap.
  for (int level : {-1, 40}) {
    params.MipLevel = level;
    for (float opacity : {std::nanf(""), -5.0f, 250.0f}) {
      params.Opacity = opacity;
      f.Frame([&](T3DDrawer* d) { d->DrawTextureQuad(img.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });
    }
  }
  // Level and opacity go back to valid values so that the NaN in the crop is the one bad input
  // left.
  params.MipLevel = 0;
  params.Opacity = 100;
  params.Crop = {std::nanf(""), 0, 10, 10};
  f.Frame([&](T3DDrawer* d) { d->DrawTextureQuad(img.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });
}

TEST(DrawManagerGpu, PrefetchLoadsTheTilesDrawingUses) {
  TDrawerFixture f(16, 16);
  TRef<TImage> img = Picture(40, 24);
  TTextureQuadParams params;
  params.MipLevel = 1;
  f.drawer->PrefetchTexture(img.Get(), params);
  // The key has to name the same mip level as the prefetch, or the lookup would ask for a
  // different set of tiles.
  TTexKey key;
  key.MipLevel = 1;
  TMultiTexture6* mt = f.drawer->TextureSource->GetMultiTexture(img.Get(), key);
  ASSERT_NE(mt, nullptr);
  EXPECT_FALSE(mt->Tiles.empty());
  EXPECT_TRUE(mt->Mipmaps);
  // Level 1 halves the picture's width of 40.
  EXPECT_EQ(mt->SourceRect.Right - mt->SourceRect.Left, 20);
}

// A picture whose store can make it again keeps no pixels once its tiles
// hold them (loaded ahead, as a slide's background is): it draws as before,
// and after the tiles' textures are lost with the device it is made again,
// once, and draws the same pixels.
TEST(DrawManagerGpu, APictureThatCanBeMadeAgainKeepsNoPixelsOnceItsTilesAreFilled) {
  const int W = 48, H = 40;
  TDrawerFixture f(W, H);
  TRef<TImage> model = Picture(W, H);
  auto* pixels = static_cast<TSysBitmap*>(GetImageBitmap(model.Get()));
  // Captures the plain pointer. The model image stays alive to the end of the test, so the pixels
  // are still there when the store calls this again later.
  auto copy = [pixels] {
    TRef<TSysBitmap> b = CreateSysBitmapOfSize(pixels->Size(), pixels->PixelFormat());
    b->CopyFrom(pixels);
    return b;
  };
  TRef<TSysBitmap> first = copy();
  // The store gets a first bitmap to start from and the function that makes another one. Remakes
  // counts the calls of the latter, and the first bitmap is not among them.
  auto store = MakeRef<TRemakeBitmapStore>(u"remade", first.Get(), copy);
  TRef<TImage> img = MakeRef<TImage>(store.Get());
  TTextureQuadParams params;
  params.Filtering = TFilteringMode::fm_Nearest;
  f.drawer->PrefetchTexture(img.Get(), params);
  // The default key matches the untouched mip level in params, so this finds the tiles that the
  // prefetch has just filled.
  TMultiTexture6* mt = f.drawer->TextureSource->GetMultiTexture(img.Get(), TTexKey{});
  ASSERT_NE(mt, nullptr);
  ASSERT_FALSE(mt->Tiles.empty());
  EXPECT_FALSE(mt->Source);
  // The one reference left is the local variable first. Any higher count would mean that something
  // still keeps the pixels in memory.
  EXPECT_EQ(first->RefCount(), 1);  // neither the store nor the view holds it
  // Compares with the model's pixels, not with first, so the check does not rely on the bitmap
  // that is meant to be given up.
  auto differing = [&](TSysBitmap* p) {
    int off = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) off += Pixel(p, x, y) != Pixel(pixels, x, y);
    return off;
  };
  auto draw = [&] {
    return f.Frame([&](T3DDrawer* d) { d->DrawTextureQuad(img.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });
  };
  EXPECT_EQ(differing(draw().Get()), 0);
  EXPECT_EQ(store->Remakes(), 0);
  // Takes the textures away from the tiles, as losing the device would, without touching the
  // device itself. The tiles must then be refilled from a source the view no longer has.
  for (TTextureTile* t : mt->Tiles) t->ReleaseDeviceObjects();
  EXPECT_EQ(differing(draw().Get()), 0);
  // A single remake serves the whole redraw; making the picture again per tile would raise the
  // count if there is more than one.
  EXPECT_EQ(store->Remakes(), 1);
  // Filled again, the view gives the source up at the next drawing, and
  // drawing on makes nothing more.
  EXPECT_EQ(differing(draw().Get()), 0);
  EXPECT_FALSE(mt->Source);
  EXPECT_EQ(differing(draw().Get()), 0);
  EXPECT_EQ(store->Remakes(), 1);
}

// A 256-entry curve table (256 x 16, every row alike) from a function of the
// entry that answers 0xRRGGBB.
class TCurveTable : public TCustomColoringTexture {
 public:
  TCurveTable(T3DScreen* screen, std::function<uint32_t(int)> entry) : TCustomColoringTexture(screen), Entry(entry) {
    // The size is fixed at 256 x 16, the area that FillVolume locks and writes.
    EngineTexture = screen->Renderer->CreateTexture(tfColor, {256, 16}, {256, 16}, false);
    // Entry is already initialised when the constructor's body runs. The virtual call resolves to
    // this class's own override, since construction has got no further than this class. When no
    // texture could be made, EngineTexture stays null and the tests must check it.
    if (EngineTexture) FillVolume();
  }
  std::function<uint32_t(int)> Entry;
  int Channel(int i, int shift) const { return static_cast<int>(Entry(i) >> shift & 0xFF); }
  void FillVolume() override {
    T3DSurface* surface = EngineTexture->GetSurface(0);
    // The pixels can be written just between Lock and Unlock, so the same bitmap is handed back
    // below.
    TRef<TBitmap> locked = surface->Lock(TRect{0, 0, 256, 16}, false);
    auto* b = static_cast<TSysBitmap*>(locked.Get());
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t i = 0; i < 256; ++i) {
        // Alpha is forced opaque because Entry supplies three colour channels. y takes no part, so
        // a lookup gives the same answer whichever row it reads.
        const uint32_t v = 0xFF000000u | Entry(i);
        std::memcpy(b->ScanLine(y) + i * 4, &v, 4);
      }
    surface->Unlock(locked);
  }
};

// The blend between two lookups takes one whole at factor 0 and 1 and when
// both are the same table, and then samples only that one; in between it
// mixes both. The picture is drawn 1:1 so that every entry is read at its
// own level.
TEST(DrawManagerGpu, GradedPicturesBlendTheirTwoLookups) {
  const int W = 48, H = 40;
  TDrawerFixture f(W, H);
  ASSERT_TRUE(f.screen->DeviceReady());
  TRef<TImage> img = Picture(W, H);
  TSysBitmap* src = static_cast<TSysBitmap*>(GetImageBitmap(img.Get()));
  // Inverts: entry i answers 255 - i in all three channels.
  auto a = MakeRef<TCurveTable>(f.screen.Get(), [](int i) { return static_cast<uint32_t>(255 - i) * 0x010101u; });
  // Each channel has a different curve, so swapped channels would be noticed: red is halved, green
  // falls from 255 to 170, and blue jumps by 7 per entry and wraps, which would reveal reading a
  // neighbouring entry.
  auto b = MakeRef<TCurveTable>(f.screen.Get(), [](int i) {
    return static_cast<uint32_t>(i / 2) << 16 | static_cast<uint32_t>(255 - i / 3) << 8 | static_cast<uint32_t>(i * 7 % 256);
  });
  ASSERT_TRUE(a->EngineTexture && b->EngineTexture);
  struct TCase {
    TCurveTable *lookup1, *lookup2;
    float factor;
    bool one;  // drawn through a one-lookup shader
  };
  // The first four rows need a single lookup: equal tables, or a factor of 0 or 1, with both
  // orders of the tables at factor 1. The last two rows are real mixtures.
  const TCase cases[] = {
      {a.Get(), a.Get(), 0.4f, true}, {a.Get(), b.Get(), 0.0f, true},  {a.Get(), b.Get(), 1.0f, true},
      {b.Get(), a.Get(), 1.0f, true}, {a.Get(), b.Get(), 0.25f, false}, {b.Get(), a.Get(), 0.7f, false},
  };
  for (const TCase& c : cases)
    for (bool premultiplied : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "factor " << c.factor << (c.lookup1 == a.Get() ? " a" : " b")
                                        << (c.lookup2 == a.Get() ? " a" : " b") << " premultiplied " << premultiplied);
      TTextureQuadParams params;
      params.Filtering = TFilteringMode::fm_Nearest;
      params.Premultiplied = premultiplied;
      // Factor, first lookup, second lookup and mode. Mode 2 selects the Linear shaders named
      // below, and mode 1, tried at the end, the volume ones.
      params.Grading = {c.factor, c.lookup1, c.lookup2, 2};
      const TDrawerShader one = premultiplied ? TDrawerShader::ColorGradeLinearPrem1 : TDrawerShader::ColorGradeLinear1;
      const TDrawerShader two = premultiplied ? TDrawerShader::ColorGradeLinearPrem : TDrawerShader::ColorGradeLinear;
      EXPECT_EQ(f.drawer->GradingShader(params.Grading, premultiplied), f.drawer->Shader(c.one ? one : two));
      auto p =
          f.Frame([&](T3DDrawer* d) { d->DrawTextureQuad(img.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });
      int worst = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          for (int sh : {16, 8, 0}) {
            const int v = static_cast<int>(Pixel(src, x, y) >> sh & 0xFF);
            // For a red of 100 with a, b and factor 0.25, a gives 155 and b gives 50, so 155 x
            // 0.75 + 50 x 0.25 = 128.75 is wanted.
            const double want = c.lookup1->Channel(v, sh) * (1.0 - c.factor) + c.lookup2->Channel(v, sh) * c.factor;
            // The difference is rounded up before the comparison, so a limit of 1 really means at
            // most one step: for 128.75 both 128 and 129 pass, and 127 fails.
            worst = std::max(worst, static_cast<int>(std::ceil(std::fabs((Pixel(p.Get(), x, y) >> sh & 0xFF) - want))));
          }
      EXPECT_LE(worst, 1);
    }
  // Volumes choose the same way; no grading has no shader.
  TColorGradingParams g{1.0f, a.Get(), b.Get(), 1};
  // At factor 1 one lookup decides the result, so the variant ending in 1 is chosen, just as for
  // the linear tables.
  EXPECT_EQ(f.drawer->GradingShader(g, true), f.drawer->Shader(TDrawerShader::ColorGradePrem1));
  g.Factor = 0.5f;
  EXPECT_EQ(f.drawer->GradingShader(g, false), f.drawer->Shader(TDrawerShader::ColorGrading));
  g.Mode = 0;
  EXPECT_EQ(f.drawer->GradingShader(g, false), nullptr);
}

// A render target attached to a picture: drawn directly, premultiplied.
class TAttachedTexture : public TSolidTexture {
 public:
  using TSolidTexture::TSolidTexture;
};

TEST(DrawManagerGpu, AttachedTextureDrawsPremultiplied) {
  TDrawerFixture f(16, 16);
  TRef<TImage> img = Picture(16, 16);
  // Premultiplied half-transparent white: over black it shows as 128 grey;
  // read as straight colour it would be 64.
  auto tex = MakeRef<TAttachedTexture>(f.screen.Get(), 0x80808080u);
  // The texture itself says that its colour is premultiplied; params is left at its defaults and
  // says nothing about it.
  tex->SetPremultiplied(true);
  tex->SetSize(16, 16);
  // The picture's list takes a counted reference of its own, next to the one held by tex.
  img->GetAttachments().push_back(TRef<TRefObject>(tex.Get()));
  TTextureQuadParams params;
  auto p = f.Frame([&](T3DDrawer* d) { d->DrawTextureQuad(img.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });
  // The picture underneath has a red of 8 x 7 = 56 at this point, so 128 also proves that the
  // attached texture was drawn in its place.
  EXPECT_NEAR(static_cast<int>(Channel(Pixel(p.Get(), 8, 8), 16)), 128, 3);
  EXPECT_GE(tex->Fills, 1);
}

// An item with settable queries that records how it was drawn.
class TQueryItem : public TFakeItem {
 public:
  float Blur = 0, Opacity = 100;
  bool Nested = false;
  // Recorded while Draw runs, because DrawItem has put the state back by the time it returns and
  // nothing would be left to see afterwards.
  bool SawEffectPass = false, SawSharpenTarget = false;
  size_t Targets = 0;
  float GetBlur() override { return Blur; }
  float GetOpacity() override { return Opacity; }
  bool HasNestedOpacity() override { return Nested; }
  bool Draw(T3DDrawer* d) override {
    SawEffectPass = d->InEffectPass;
    SawSharpenTarget = d->SharpenTarget != nullptr;
    // The depth of the target stack, which callers compare with the depth before DrawItem to see
    // whether a target was pushed for this item.
    Targets = d->Screen->TargetStack.size();
    return TFakeItem::Draw(d);
  }
};

TEST(DrawManagerGpu, WhichItemsGoThroughAPass) {
  TDrawerFixture f(32, 32);
  const struct {
    const char* name;
    float blur, opacity;
    // Three separate expectations: pass is the effect pass flag, sharpen the presence of a sharpen
    // target, and offscreen any extra target on the stack. The row with nested opacity 50 shows
    // that a target can be pushed without an effect pass.
    bool nested, pass, sharpen, offscreen;
  } cases[] = {
      {"plain", 0, 100, false, false, false, false},
      {"blur at the threshold", 0.00001f, 100, false, true, false, true},
      {"blur below the threshold", 0.000009f, 100, false, false, false, false},
      {"tiny sharpen", -1e-20f, 100, false, true, true, true},
      {"nested opacity 100", 0, 100, true, false, false, false},
      {"nested opacity 0", 0, 0, true, false, false, false},
      {"nested opacity 50", 0, 50, true, false, false, true},
      {"nested opacity NaN", 0, std::nanf(""), true, false, false, false},
  };
  // Blur starts at exactly 0.00001, whereas any negative value tried, even -1e-20, sharpens.
  // Nested opacity needs a target strictly between 0 and 100; at either end, and for NaN, the item
  // is drawn directly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = MakeRef<TQueryItem>();
    item->Blur = c.blur;
    item->Opacity = c.opacity;
    item->Nested = c.nested;
    size_t base = 0;
    f.Frame([&](T3DDrawer* d) {
      // Measured inside the frame, since the frame may have put targets of its own on the stack.
      base = d->Screen->TargetStack.size();
      EXPECT_TRUE(d->DrawItem(item.Get()));
      EXPECT_FALSE(d->InEffectPass);
      EXPECT_EQ(d->SharpenTarget, nullptr);
      EXPECT_EQ(d->Screen->TargetStack.size(), base);
    });
    // Holds for every row, including opacity 0: the item's Draw is still called, and exactly once.
    EXPECT_EQ(item->Draws, 1);
    EXPECT_EQ(item->SawEffectPass, c.pass);
    EXPECT_EQ(item->SawSharpenTarget, c.sharpen);
    EXPECT_EQ(item->Targets > base, c.offscreen);
  }
}

TEST(DrawManagerGpu, PassesInsidePassesDrawPlainly) {
  TDrawerFixture f(32, 32);
  // A positive value blurs and a negative one sharpens, so both kinds of pass are tried inside
  // themselves.
  for (float blur : {5.0f, -50.0f}) {
    SCOPED_TRACE(blur);
    auto inner = MakeRef<TQueryItem>();
    inner->Blur = blur;
    auto outer = MakeRef<TQueryItem>();
    outer->Blur = blur;
    size_t outerTargets = 0;
    outer->Body = [&](T3DDrawer* d) {
      // Read after the outer item's own target was pushed, so an equal count in the inner item
      // means that nothing was added for it.
      outerTargets = d->Screen->TargetStack.size();
      d->DrawItem(inner.Get());
    };
    f.Frame([&](T3DDrawer* d) { d->DrawItem(outer.Get()); });
    EXPECT_EQ(inner->Draws, 1);
    EXPECT_EQ(inner->Targets, outerTargets);  // no target of its own
  }
}

TEST(DrawManagerGpu, NestedOpacityCompositesOnce) {
  TDrawerFixture f(40, 20);
  auto group = MakeRef<TQueryItem>();
  group->Nested = true;
  group->Opacity = 50;
  // Two overlapping white squares: 4..24 and 16..36 across.
  group->Body = [](T3DDrawer* d) {
    // The squares overlap from 16 to 24. Both are opaque, so inside the group's target the overlap
    // looks like the rest, and the 50 percent is applied once to the finished group.
    d->DrawSolidQuad({4, 4, 0}, {24, 4}, {4, 16}, 0xFFFFFFFFu);
    d->DrawSolidQuad({16, 4, 0}, {36, 4}, {16, 16}, 0xFFFFFFFFu);
  };
  std::vector<d3d11::TDrawRecord> records;
  d3d11::RecordDraws(&records);
  auto p = f.Frame([&](T3DDrawer* d) { d->DrawItem(group.Get()); });
  d3d11::RecordDraws(nullptr);
  // Column 8 lies in the first square alone and column 20 in both. Fading each square separately
  // would make column 20 about 192 instead of 128.
  const int single = static_cast<int>(Channel(Pixel(p.Get(), 8, 10), 16));
  const int overlap = static_cast<int>(Channel(Pixel(p.Get(), 20, 10), 16));
  EXPECT_NEAR(single, 128, 3);
  EXPECT_EQ(overlap, single);
  EXPECT_EQ(Pixel(p.Get(), 38, 10), 0xFF000000u);
  // Only what the group drew comes back (4..36 x 4..16, within two pixels
  // on each side), not the whole screen.
  auto back = std::find_if(records.rbegin(), records.rend(),
                           [](const d3d11::TDrawRecord& r) { return r.Op == d3d11::TDrawOp::Draw; });
  ASSERT_NE(back, records.rend());
  // The group is 32 x 12 = 384 pixels. With two pixels of slack per side that is 36 x 16 = 576,
  // still well below the screen's 40 x 20 = 800.
  EXPECT_GE(back->Pixels, 32u * 12u);
  EXPECT_LE(back->Pixels, 36u * 16u);
  // Without nesting the overlap shows through.
  group->Nested = false;
  group->Body = [](T3DDrawer* d) {
    d->DrawSolidQuad({4, 4, 0}, {24, 4}, {4, 16}, 0x80FFFFFFu);
    d->DrawSolidQuad({16, 4, 0}, {36, 4}, {16, 16}, 0x80FFFFFFu);
  };
  p = f.Frame([&](T3DDrawer* d) { d->DrawItem(group.Get()); });
  // Now each square is blended on its own, so the overlap receives half white twice and must be
  // brighter.
  EXPECT_GT(Channel(Pixel(p.Get(), 20, 10), 16), Channel(Pixel(p.Get(), 8, 10), 16));
  // The composite's alpha is the opacity x 2.55 truncated: white over black
  // shows it.
  const struct {
    float opacity;
    int shown;
  } cases[] = {{60.2f, 153}, {99.9f, 254}, {50, 127}};
  group->Nested = true;
  group->Body = [](T3DDrawer* d) { d->DrawSolidQuad({4, 4, 0}, {24, 4}, {4, 16}, 0xFFFFFFFFu); };
  for (const auto& c : cases) {
    group->Opacity = c.opacity;
    p = f.Frame([&](T3DDrawer* d) { d->DrawItem(group.Get()); });
    // Compared exactly, because the rounding is the point: 60.2 x 2.55 = 153.51 has to show 153,
    // where rounding to nearest would show 154.
    EXPECT_EQ(static_cast<int>(Channel(Pixel(p.Get(), 8, 10), 16)), c.shown) << c.opacity;
  }
}

TEST(DrawManagerGpu, BlurredItemsSoftenTheirEdges) {
  TDrawerFixture f(64, 64);
  auto item = MakeRef<TQueryItem>();
  item->Body = [](T3DDrawer* d) { d->DrawSolidQuad({16, 16, 0}, {48, 16}, {16, 48}, 0xFFFFFFFFu); };
  auto sharp = f.Frame([&](T3DDrawer* d) { d->DrawItem(item.Get()); });
  // Item blur counts in thousandths of a pixel here, unlike EndBlurLayer, which takes pixels.
  item->Blur = 4000;  // four pixels
  auto soft = f.Frame([&](T3DDrawer* d) { d->DrawItem(item.Get()); });
  // Column 14 is two pixels outside the square: black without blur, and within reach of a blur of
  // four.
  EXPECT_EQ(Channel(Pixel(sharp.Get(), 14, 32), 16), 0u);
  EXPECT_GT(Channel(Pixel(soft.Get(), 14, 32), 16), 10u);
  EXPECT_LT(Channel(Pixel(soft.Get(), 16, 32), 16), 250u);
  // The centre is 16 pixels from every side, out of the blur's reach, so it must stay nearly
  // white. Likewise (2, 2) lies 14 pixels outside and must stay black.
  EXPECT_GT(Channel(Pixel(soft.Get(), 32, 32), 16), 245u);
  EXPECT_EQ(Pixel(soft.Get(), 2, 2), 0xFF000000u);
}

TEST(DrawManagerGpu, FrameLayersAndMotionBlur) {
  TDrawerFixture f(32, 32);
  // Dark enough that adding two sub-frames, 0x40 + 0x40 = 0x80, does not reach the limit of 0xFF
  // and hide a wrong sum.
  const uint32_t grey = 0xFF404040u;
  auto square = [&](T3DDrawer* d) { d->DrawSolidQuad({8, 8, 0}, {24, 8}, {8, 24}, grey); };
  const struct {
    const char* name;
    int accumulations;
    int expected;  // red of the square after the layer is shown
  } cases[] = {{"layer alone", 0, 0x40}, {"one sub-frame", 1, 0x40}, {"two sub-frames summed", 2, 0x80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = f.Frame([&](T3DDrawer* d) {
      // Magenta underneath makes it visible if the layer lets anything through when it is shown.
      d->Clear(0xFFFF00FFu, {0, 0, 32, 32});
      d->BeginLayer();
      square(d);
      // With weights of 1 each call adds the layer in full. With no call at all EndLayer shows the
      // layer itself, so the first two rows look the same.
      for (int i = 0; i < c.accumulations; ++i) d->AccumulateMotionBlur(1, 1);
      d->EndLayer();
      // Both targets must be gone after EndLayer, including in the rows that did accumulate.
      EXPECT_EQ(d->LayerTarget, nullptr);
      EXPECT_EQ(d->AccumulatedFrame, nullptr);
    });
    EXPECT_NEAR(static_cast<int>(Channel(Pixel(p.Get(), 16, 16), 16)), c.expected, 2);
    // The layer starts opaque black and covers what was there.
    EXPECT_EQ(Pixel(p.Get(), 2, 2), 0xFF000000u);
  }
}

TEST(DrawManagerGpu, SlideLayerComesBackWithOneAlpha) {
  TDrawerFixture f(32, 32);
  auto p = f.Frame([&](T3DDrawer* d) {
    // Saved before the layer begins, because DrawSlideLayer wants the view to place the finished
    // layer in.
    const TViewParams view = d->Screen->GetViewState();
    TRef<TRenderTargetTexture> t = d->BeginSlideLayer();
    // The assertion returns from this lambda alone; the checks after the frame still run.
    ASSERT_TRUE(t);
    d->DrawSolidQuad({4, 4, 0}, {20, 4}, {4, 20}, 0xFFFFFFFFu);
    d->DrawSolidQuad({12, 4, 0}, {28, 4}, {12, 20}, 0xFFFFFFFFu);
    d->EndSlideLayer();
    // The alpha runs from 0 to 255, not in percent, so 128 is about half. It is applied to the
    // finished layer, which is why the overlap from 12 to 20 looks like the rest.
    d->DrawSlideLayer(t.Get(), 128, view);
    // The alpha given for this one drawing must not stick to the texture, which is back to fully
    // opaque.
    EXPECT_EQ(t->Opacity, 255);
  });
  EXPECT_NEAR(static_cast<int>(Channel(Pixel(p.Get(), 6, 10), 16)), 128, 2);
  EXPECT_EQ(Pixel(p.Get(), 16, 10), Pixel(p.Get(), 6, 10));
  EXPECT_EQ(Pixel(p.Get(), 30, 30), 0xFF000000u);
}

TEST(DrawManagerGpu, BlurLayerBlursWhatWasDrawnInIt) {
  TDrawerFixture f(64, 64);
  auto p = f.Frame([&](T3DDrawer* d) {
    d->BeginBlurLayer();
    // The layer opens an effect pass without any item, which also switches on the tracking of the
    // used area that the next check reads.
    EXPECT_TRUE(d->InEffectPass);
    d->DrawSolidQuad({16, 16, 0}, {48, 16}, {16, 48}, 0xFFFFFFFFu);
    EXPECT_EQ(d->UsedRect.Left, 16);
    d->EndBlurLayer(4, false);
    EXPECT_FALSE(d->InEffectPass);
    EXPECT_EQ(d->BlurLayerTarget, nullptr);
  });
  EXPECT_GT(Channel(Pixel(p.Get(), 14, 32), 16), 10u);
  EXPECT_GT(Channel(Pixel(p.Get(), 32, 32), 16), 245u);
}

// A text whose glyphs are blurred as layers inside an item that is itself
// blurred: the item's pass goes on after each layer, so what it drew before
// and after the glyph, and the glyph with its halo, all come out softened.
TEST(DrawManagerGpu, BlurLayerInsideABlurredItemKeepsThePassAroundIt) {
  TDrawerFixture f(96, 56);
  // Quads at 8..24 and 72..88 across, 8..24 down; the glyph at 40..56
  // across, 28..44 down, below the quads' band.
  struct TSquare {
    const char* what;
    int32_t left, top;
  };
  const TSquare squares[] = {{"left quad", 8, 8}, {"glyph", 40, 28}, {"right quad", 72, 8}};
  auto square = [](T3DDrawer* d, const TSquare& s) {
    const float l = static_cast<float>(s.left), t = static_cast<float>(s.top);
    d->DrawSolidQuad({l, t, 0}, {l + 16, t}, {l, t + 16}, 0xFFFFFFFFu);
  };
  auto item = MakeRef<TQueryItem>();
  item->Blur = 3000;  // three pixels
  // Starts at zero so that the check on the right side fails if the body never runs.
  TRect usedAfter{0, 0, 0, 0};
  bool passAfter = false;
  item->Body = [&](T3DDrawer* d) {
    square(d, squares[0]);
    // The layer opens while the item's own pass is running, so ending it has to return to that
    // pass instead of closing it.
    d->BeginBlurLayer();
    square(d, squares[1]);
    d->EndBlurLayer(2, false);
    passAfter = d->InEffectPass;
    square(d, squares[2]);
    // Copied here because the used area is wanted as it stands at the end of the item's drawing,
    // before the item's own blur is finished.
    usedAfter = d->UsedRect;
  };
  auto p = f.Frame([&](T3DDrawer* d) {
    d->DrawItem(item.Get());
    EXPECT_FALSE(d->InEffectPass);
  });
  EXPECT_TRUE(passAfter);
  // The pass's area holds the quads and the glyph with its halo.
  EXPECT_LE(usedAfter.Left, 8);
  EXPECT_GE(usedAfter.Right, 88);
  EXPECT_LE(usedAfter.Top, 8);
  // The glyph ends at 28 + 16 = 44, and its blur of two pixels extends that to 46.
  EXPECT_GE(usedAfter.Bottom, 46);
  for (const TSquare& s : squares) {
    SCOPED_TRACE(s.what);
    const int32_t cx = s.left + 8, cy = s.top + 8;
    EXPECT_GT(Channel(Pixel(p.Get(), cx, cy), 16), 200u);  // shown
    // Softened: its edge darker, a halo two pixels beyond it.
    EXPECT_LT(Channel(Pixel(p.Get(), s.left, cy), 16), 250u);
    // Two pixels outside the left side, black if the blur around the quad had been lost.
    EXPECT_GT(Channel(Pixel(p.Get(), s.left - 2, cy), 16), 10u);
    // Row top + 15 is the last one inside the quad; top + 17, checked next, is the second one
    // outside.
    EXPECT_LT(Channel(Pixel(p.Get(), cx, s.top + 15), 16), 250u);
    EXPECT_GT(Channel(Pixel(p.Get(), cx, s.top + 17), 16), 10u);
  }
}

TEST(DrawManagerGpu, SharpenOfStrengthZeroKeepsThePicture) {
  TDrawerFixture f(32, 32);
  TRef<TImage> img = Picture(32, 32);
  TTextureQuadParams params;
  params.Filtering = TFilteringMode::fm_Nearest;
  auto p = f.Frame([&](T3DDrawer* d) {
    // Asserted because EndSharpen needs the target that a successful begin leaves behind.
    ASSERT_TRUE(d->BeginSharpen());
    d->DrawTextureQuad(img.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
    // Strength 0 still sends the picture through the sharpening target and back, so the test
    // catches shifted pixels and lost colours on that path.
    d->EndSharpen(0);
  });
  TSysBitmap* src = static_cast<TSysBitmap*>(GetImageBitmap(img.Get()));
  int worst = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      for (int sh = 0; sh < 24; sh += 8)
        worst = std::max(worst, std::abs(static_cast<int>(Channel(Pixel(p.Get(), x, y), sh)) -
                                         static_cast<int>(Channel(Pixel(src, x, y), sh))));
  // One step of rounding per channel is allowed for the way through the extra target.
  EXPECT_LE(worst, 1);
}

}  // namespace

}  // namespace in_DrawManager3D3Test
