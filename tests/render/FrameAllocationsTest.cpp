// Frames in steady state allocate nothing: a slide of one full-screen
// picture (twelve texture tiles at 1920 x 1080), mask and geometric
// transitions between two such slides, the flip, and the richer slide of
// the draw manager's benchmark (a large tiled picture, filled quads, a
// blur, nested opacity, a stencil mask and a graded video frame), each
// drawn off-screen through the draw manager for a few frames first, then
// counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/SysImage.h"
#include "platform/d3d11/d3d11.h"
#include "render/DrawManager3D3.h"
#include "render/RenderTestUtils.h"
#include "render/ScreenTestUtils.h"
#include "common/AllocationCount.h"
#include "render/FrameScenes.h"

namespace in_FrameAllocationsTest {

namespace {

using namespace render_test;
using namespace frame_scenes;

struct TCase {
  const char* Name;
  int32_t Kind;  // 0: the slide alone
  std::vector<int> Flags;
  std::vector<int32_t> Ints;
  std::vector<float> Floats;
  float Softness;  // pixels
  // What is drawn instead of the slide of one picture, alone.
  enum class TScene { Picture, Rich, Blurs } Scene = TScene::Picture;
};

TRef<TVekEffect> Effect(const TCase& c) {
  auto e = MakeRef<TVekEffect>(c.Kind);
  for (int f : c.Flags) {
    if (e->Flags.size() <= size_t(f)) e->Flags.resize(size_t(f) + 1, false);
    e->Flags[size_t(f)] = true;
  }
  e->IntParams = c.Ints;
  e->FloatParams = c.Floats;
  return e;
}

TEST(FrameAllocationsGpu, SteadyFramesOfSlidesTransitionsAndTheFlipAllocateNothing) {
  constexpr int32_t W = 1920, H = 1080;
  TScreenFixture f(W, H);
  if (!f.screen->DeviceReady()) GTEST_SKIP() << "no off-screen GPU device";
  f.screen->MinFrameInterval = 0;
  TViewParams view;
  view.Viewport = {0, 0, W, H};
  view.LogicalRect = {0, 0, float(W), float(H)};
  view.LogicalSize = {float(W), float(H)};
  f.screen->SetView(view);
  auto drawer = MakeRef<T3DDrawer>(f.screen.Get());
  drawer->InitShaders();
  drawer->CurrentView = view;
  drawer->OffscreenMode = true;
  auto out = MakeRef<TPictureSlide>(Pattern(W, H, 1)), in = MakeRef<TPictureSlide>(Pattern(W, H, 2));

  const TCase cases[] = {
      {"slide", 0, {}, {}, {}, 0},
      {"cross-fade", 1, {}, {}, {}, 0},
      {"soft circle", 3, {2}, {50, 50}, {}, 40},
      {"diagonal roll", 9, {4, 11}, {0}, {100.f / W, 0.125f}, 0},
      {"flip", 10, {0}, {}, {0.5f}, 0},
      {"rich slide", 0, {}, {}, {}, 0, TCase::TScene::Rich},
      {"blurs of every mode, a normal map", 0, {}, {}, {}, 0, TCase::TScene::Blurs},
  };
  auto rich = MakeRef<TRichSlide>(drawer.Get(), W, H);
  // The picture, and over it a white square blurred in each mode: Gaussian
  // (edges cut and extended), hexagonal lens, motion, hexagonal and
  // two-level hexagonal.
  std::vector<TRef<TBodyItem>> squares;
  for (int32_t mode = 0; mode <= 5; ++mode) {
    auto s = MakeRef<TBodyItem>();
    s->Blur = 60000;  // 60 pixels: the lens and motion blurs chain their passes
    s->BlurMode = mode;
    const float x = 100.0f + 300.0f * static_cast<float>(mode);
    s->Body = [x](T3DDrawer* d) { d->DrawSolidQuad({x, 300, 0}, {x + 200, 300}, {x, 500}, 0xFFFFFFFFu); };
    squares.push_back(s);
  }
  // Then a square shifted through a normal map.
  auto normals = MakeRef<TBodyItem>(), shifted = MakeRef<TBodyItem>();
  normals->Body = [](T3DDrawer* d) { d->DrawSolidQuad({700, 700, 0}, {1000, 700}, {700, 1000}, 0xFFC0A080u); };
  shifted->Body = [](T3DDrawer* d) { d->DrawSolidQuad({750, 750, 0}, {950, 750}, {750, 950}, 0xFF2080FFu); };
  auto blurs = MakeRef<TBodyItem>();
  blurs->Body = [&](T3DDrawer* d) {
    d->DrawItem(out.Get());
    for (const TRef<TBodyItem>& s : squares) d->DrawItem(s.Get());
    d->DrawMasked(normals.Get(), shifted.Get(), nullptr, 100, 1, {20, 20});
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TVekFilter> transition;
    if (c.Kind) {
      transition = MakeRef<TVekFilter>();
      transition->Effect = Effect(c);
      transition->Time = 1000;
      transition->SmoothLine = c.Softness / W;
    }
    auto frame = MakeRef<TFrameItem>();
    frame->Out = c.Scene == TCase::TScene::Rich    ? static_cast<TDrawItem*>(rich.Get())
                 : c.Scene == TCase::TScene::Blurs ? static_cast<TDrawItem*>(blurs.Get())
                                                   : out.Get();
    frame->In = in.Get();
    frame->Transition = transition.Get();
    frame->View = view;
    // Warm-up frames over the middle of the transition (both halves: the
    // flip shows the other slide after half-way), then other times there;
    // a slide alone is the same at every time, two frames of each do.
    const int warmUp = c.Kind ? 8 : 2, counted = c.Kind ? 6 : 2;
    for (int i = 0; i < warmUp; ++i) {
      frame->Time = 400 + (i * 37) % 200;
      drawer->DrawInScene(frame.Get());
    }
    d3d11::WaitIdle();
    const long allocations = alloc_count::AllocationsDuring([&] {
      for (int i = 0; i < counted; ++i) {
        frame->Time = 410 + (i * 53) % 180;
        drawer->DrawInScene(frame.Get());
      }
      d3d11::WaitIdle();
    });
    EXPECT_EQ(allocations, 0);
    // The frames were drawn: the centre shows a slide, not the cleared black.
    TRef<TSysBitmap> shot = f.Read();
    ASSERT_TRUE(shot);
    EXPECT_NE(Pixel(shot.Get(), W / 2 + 3, H / 2 + 5) & 0x00FFFFFFu, 0u);
    if (transition) transition->Filter.Reset();
  }
  // The count sees allocations: the zeros above are real.
  static std::vector<int>* volatile sink = nullptr;
  EXPECT_EQ(alloc_count::AllocationsDuring([] {
              sink = new std::vector<int>(10);
              delete sink;
            }),
            2);
  rich.Reset();
  drawer.Reset();
}

}  // namespace

}  // namespace in_FrameAllocationsTest
