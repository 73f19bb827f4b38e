// Frames in steady state allocate nothing: a slide of one full-screen
// picture (twelve texture tiles at 1920 x 1080), mask and geometric
// transitions between two such slides, and the flip, each drawn off-screen
// through the draw manager for a few frames first, then counted.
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
    frame->Out = out.Get();
    frame->In = in.Get();
    frame->Transition = transition.Get();
    frame->View = view;
    // Warm-up frames over the middle of the transition (both halves: the
    // flip shows the other slide after half-way), then other times there.
    for (int i = 0; i < 8; ++i) {
      frame->Time = 400 + (i * 37) % 200;
      drawer->DrawInScene(frame.Get());
    }
    d3d11::WaitIdle();
    const long allocations = alloc_count::AllocationsDuring([&] {
      for (int i = 0; i < 6; ++i) {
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
  drawer.Reset();
}

}  // namespace

}  // namespace in_FrameAllocationsTest
