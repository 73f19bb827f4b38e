// The 3D screen and its GPU objects on the off-screen device, a window
// device on SDL's offscreen video driver, and textures made on a worker.
#include "render/Dev3DApp2.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "foundation/ovException.h"
#include "platform/d3d11/d3d11.h"
#include "render/RenderTestUtils.h"
#include "render/ScreenTestUtils.h"

namespace in_Dev3DApp2Test {

using namespace render_test;

namespace {

TEST(Dev3DScreen, FrameIntervalFollowsTheRefreshRate) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 15}, {60, 15}, {61, 15}, {75, 12},
                                               {120, 7}, {144, 5}, {240, 3}, {2000, 1}};
  for (auto [rate, ms] : cases) EXPECT_EQ(T3DScreen::FrameIntervalOf(rate), ms) << rate;
}

// A screen paced at 15 ms on a test clock that starts at 100 and moves on
// by each sleep, which it records.
struct TPacedScreen {
  TRef<T3DScreen> s = MakeRef<T3DScreen>();
  uint32_t now = 100;
  std::vector<uint32_t> sleeps;

  TPacedScreen() {
    s->Clock = [this] { return now; };
    s->Sleep = [this](uint32_t ms) {
      sleeps.push_back(ms);
      now += ms;
    };
    s->MinFrameInterval = 15;
  }
  TPacedScreen(const TPacedScreen&) = delete;
  TPacedScreen& operator=(const TPacedScreen&) = delete;
};

TEST(Dev3DScreen, PresentIsPacedByTheInjectedClock) {
  TPacedScreen p;
  T3DScreen* s = p.s.Get();
  uint32_t& now = p.now;
  const std::vector<uint32_t>& sleeps = p.sleeps;
  EXPECT_FALSE(s->PresentPaced({{0, 0, 1, 1}}, 1));  // no renderer: false, time recorded
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(s->LastPresent, 100u);
  now = 105;
  s->PresentPaced({{0, 0, 1, 1}}, 1);
  ASSERT_EQ(sleeps.size(), 1u);
  EXPECT_EQ(sleeps[0], 9u);  // 15 - 5 - 1
  EXPECT_EQ(s->LastPresent, 114u);
  now = 114 + 20;  // enough time passed: no sleep
  s->PresentPaced({{0, 0, 1, 1}}, 1);
  EXPECT_EQ(sleeps.size(), 1u);
  s->MinFrameInterval = T3DScreen::FrameIntervalOf(120);
  now += 3;
  s->PresentPaced({{0, 0, 1, 1}}, 1);
  ASSERT_EQ(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[1], 3u);  // 7 - 3 - 1
}

// A renderer whose present takes a set time on the screen's clock and says
// whether it waited for a retrace; nothing else is called.
class TTimedRenderer : public T3DRenderer {
 public:
  TTimedRenderer(uint32_t& now, uint32_t takes, bool waits)
      : T3DRenderer(nullptr), now_(now), takes_(takes), waits_(waits) {}
  bool Present(const TRect*, const TRect*, int64_t, int64_t) override {
    now_ += takes_;
    return true;
  }
  bool PresentWaitedForRetrace() override { return waits_; }
  void Resize() override {}
  bool BeginScene() override { return true; }
  bool EndScene() override { return true; }
  bool Clear(const std::vector<TRect>&, int32_t, uint32_t, float, uint8_t) override { return false; }
  bool QueryFlag() override { return false; }
  bool SetRenderTarget(T3DSurface*, bool) override { return false; }
  bool SetRenderTargets(TListView<T3DSurface*>, int32_t) override { return false; }
  T3DSurface* GetRenderTarget() override { return nullptr; }
  bool GetBackBuffer(T3DSurface*&) override { return false; }
  bool SetViewport(const TRect&, float, float) override { return false; }
  bool DrawVertexList(const std::vector<T3DTexture*>&, int32_t, T3DVertexList*, TDrawOperator*) override {
    return false;
  }
  bool SetTexture(int32_t, T3DTexture*) override { return false; }
  TRef<T3DTexture> CreateTexture(uint8_t, TPoint, TPoint, bool) override { return nullptr; }
  TRef<T3DTexture> CreateVolumeTexture(int32_t, int32_t, int32_t) override { return nullptr; }
  TRef<T3DVertexList> CreateVertexList(int32_t, bool, int32_t) override { return nullptr; }
  bool CopyRects(T3DSurface*, T3DSurface*, const std::vector<TRect>&, const std::vector<TRect>&, int32_t) override {
    return false;
  }
  bool SetTransform(uint8_t, const float*) override { return false; }
  bool SetCullNone(bool) override { return false; }
  TFloatPoint GetPixelOffset() override { return {0, 0}; }
  TRef<TDrawOperator> CreateShader(const TByteString&, uint8_t, int32_t) override { return nullptr; }
  bool SetShader(TDrawOperator*) override { return false; }
  bool SetShaderConstant(int32_t, TListView<float>) override { return false; }

 private:
  uint32_t& now_;
  uint32_t takes_;
  bool waits_;
};

// A present that waited for the retrace ends on it and the next one is
// paced from its end; one that read the frame back (10 ms of finishing the
// drawing) is paced from its start, so frames come every 15 ms rather than
// every 15 + 10.
TEST(Dev3DScreen, PacingCountsFromTheStartOfAPresentThatWaitedForNoRetrace) {
  struct TCase {
    bool waits;
    uint32_t last;   // LastPresent after a present begun at 100
    uint32_t sleep;  // before a present asked for at 112
  };
  const TCase cases[] = {{true, 110, 12}, {false, 100, 2}};
  for (const TCase& c : cases) {
    TPacedScreen p;
    T3DScreen* s = p.s.Get();
    uint32_t& now = p.now;
    const std::vector<uint32_t>& sleeps = p.sleeps;
    s->LastPresent = 50;
    s->Renderer = MakeRef<TTimedRenderer>(now, 10, c.waits);
    EXPECT_TRUE(s->PresentPaced({{0, 0, 1, 1}}, 1));
    EXPECT_TRUE(sleeps.empty()) << c.waits;
    EXPECT_EQ(s->LastPresent, c.last) << c.waits;
    now = 112;
    s->PresentPaced({{0, 0, 1, 1}}, 1);
    ASSERT_EQ(sleeps.size(), 1u) << c.waits;
    EXPECT_EQ(sleeps[0], c.sleep) << c.waits;  // 15 - (112 - last) - 1
    s->Renderer = nullptr;
  }
}

TEST(Dev3DScreenGpu, DrawsColouredAndTexturedBatchesInPixels) {
  TScreenFixture f(8, 8);
  T3DScreen* s = f.screen.Get();
  ASSERT_TRUE(s->DeviceReady());
  s->BeginScene();
  s->ClearTarget(0xFF000000u, false);
  // Without textures: plain vertex colours.
  s->QuadBuffer->SetTextures({}, 0);
  f.Quad(s->QuadBuffer, 2, 2, 6, 6, 0xFFFF0000u, 0);
  s->QuadBuffer->Flush();
  auto p = f.Read();
  EXPECT_EQ(Pixel(p.Get(), 2, 2), 0xFFFF0000u);
  EXPECT_EQ(Pixel(p.Get(), 5, 5), 0xFFFF0000u);
  EXPECT_EQ(Pixel(p.Get(), 1, 1), 0xFF000000u);
  EXPECT_EQ(Pixel(p.Get(), 6, 6), 0xFF000000u);
  // One straight texture, not coloured: the colour passes, only alpha is
  // multiplied by the vertex alpha (straight blending over black).
  auto tex = MakeRef<TSolidTexture>(s, 0xFF00FF00u);
  tex->SetSize(4, 4);
  s->QuadBuffer->SetTextures({tex.Get()}, 1);
  f.Quad(s->QuadBuffer, 0, 0, 4, 4, 0x800000FFu, 1, 4, 4);
  s->QuadBuffer->Flush();
  p = f.Read();
  EXPECT_EQ(Pixel(p.Get(), 1, 1), 0xFF008000u);
  // A premultiplied texture: the colour is applied to the un-premultiplied
  // texel and the result premultiplied again.
  s->ClearTarget(0x00000000u, false);
  auto prem = MakeRef<TSolidTexture>(s, 0x80800000u);  // red at half alpha, premultiplied
  prem->SetPremultiplied(true);
  prem->SetSize(4, 4);
  s->QuadBuffer->SetTextures({prem.Get()}, 1);
  s->QuadBuffer->Coloured = true;
  f.Quad(s->QuadBuffer, 0, 0, 8, 8, 0xFFFFFFFFu, 1, 4, 4);
  s->QuadBuffer->Flush();
  s->QuadBuffer->Coloured = false;
  p = f.Read();
  EXPECT_EQ(Pixel(p.Get(), 3, 3), 0x80800000u);
  EXPECT_EQ(prem->LastFormat, PixelFormatByName(u"A8r8g8b8"));
  EXPECT_TRUE(s->EndScene(false));
  EXPECT_EQ(s->FrameCount, 1u);
}

TEST(Dev3DScreenGpu, TextureSizesAndStates) {
  TScreenFixture f;
  T3DScreen* s = f.screen.Get();
  auto t = MakeRef<TSolidTexture>(s, 0xFFFFFFFFu);
  t->SetSize(1, 1);
  EXPECT_EQ(t->TexWidth, 32);
  TVertexParams v;
  t->MapTexCoord(v, 1.0, 1.0, 2);
  EXPECT_FLOAT_EQ(v.Tex[2].X, 1.0f / 32);
  t->SetSize(33, 1);
  EXPECT_EQ(t->TexWidth, 64);
  EXPECT_EQ(t->TexHeight, 32);
  ASSERT_NE(t->GetTexture(), nullptr);
  T3DTexture* e = t->EngineTexture.Get();
  t->SetSize(33, 1);
  EXPECT_EQ(t->EngineTexture.Get(), e);  // same size: kept
  t->SetSize(34, 1);
  EXPECT_FALSE(t->EngineTexture);
  t->SetSize(0, 100);
  EXPECT_EQ(t->GetTexture(), nullptr);
  // Mipmaps: the first switch of a filled texture rebuilds it, later ones not.
  t->SetSize(64, 64);
  ASSERT_NE(t->GetTexture(), nullptr);
  EXPECT_EQ(t->EngineTexture->GetLevelCount(), 1);
  t->SetMipmaps(true);
  EXPECT_FALSE(t->EngineTexture);
  ASSERT_NE(t->GetTexture(), nullptr);
  EXPECT_EQ(t->EngineTexture->GetLevelCount(), 7);
  t->SetMipmaps(false);
  t->SetMipmaps(true);
  EXPECT_TRUE(t->EngineTexture);
  // Target formats are drawn into, never filled.
  auto rt = MakeRef<TSolidTexture>(s, 0);
  rt->SetFormat(tfTargetPremul);
  rt->SetSize(16, 16);
  ASSERT_NE(rt->GetTexture(), nullptr);
  EXPECT_EQ(rt->Fills, 0);
}

TEST(Dev3DScreenGpu, MipLevelsAreDownsampledFromLevelZero) {
  TScreenFixture f(1, 1);
  T3DScreen* s = f.screen.Get();
  // A 32 x 32 texture of 2 x 2 blocks: white and black columns average to grey.
  class TStripes : public TCustomTexture {
   public:
    using TCustomTexture::TCustomTexture;
    void FillTexture(TSysBitmap* b) override {
      for (int32_t y = 0; y < b->Height(); ++y)
        for (int32_t x = 0; x < b->Width(); ++x) {
          const uint32_t c = (x & 1) ? 0xFF000000u : 0xFFFFFFFFu;
          std::memcpy(b->ScanLine(y) + x * 4, &c, 4);
        }
    }
  };
  auto t = MakeRef<TStripes>(s);
  t->SetSize(32, 32);
  t->SetMipmaps(true);
  t->LodBias = 3;  // sample level 3 of 5
  s->BeginScene();
  s->ClearTarget(0, false);
  s->QuadBuffer->SetTextures({t.Get()}, 1);
  f.Quad(s->QuadBuffer, 0, 0, 1, 1, 0xFFFFFFFFu, 1, 32, 32);
  s->QuadBuffer->Flush();
  s->EndScene(false);
  const uint32_t px = Pixel(f.Read().Get(), 0, 0);
  EXPECT_NEAR(static_cast<int>(px & 0xFF), 127, 2);
  EXPECT_EQ(px >> 24, 0xFFu);
}

TEST(Dev3DScreenGpu, DownsampleAveragesOrScales) {
  auto pf = PixelFormatByName(u"A8R8G8B8");
  auto src = CreateSysDirectBitmap(2, 2, pf);
  const uint32_t px[4] = {0x04080C10u, 0x00000000u, 0x00000000u, 0x0004080Fu};
  for (int i = 0; i < 4; ++i) std::memcpy(src->ScanLine(i / 2) + (i % 2) * 4, &px[i], 4);
  auto dst = CreateSysDirectBitmap(1, 1, pf);
  DownsampleMipLevel(dst.Get(), src.Get());
  // Each channel (sum) >> 2, truncated.
  EXPECT_EQ(Pixel(dst.Get(), 0, 0), 0x01030507u);
  // 3 x 3 onto 1 x 1 is not an exact halving: scaled (the centre pixel).
  auto odd = CreateSysDirectBitmap(3, 3, pf);
  FillSysBitmapRect(*odd, {0, 0, 3, 3}, 0xFF000000u);
  FillSysBitmapRect(*odd, {1, 1, 2, 2}, 0xFFFFFFFFu);
  DownsampleMipLevel(dst.Get(), odd.Get());
  EXPECT_EQ(Pixel(dst.Get(), 0, 0), 0xFFFFFFFFu);
  auto a8 = CreateSysDirectBitmap(1, 1, PixelFormatByName(u"A8"));
  EXPECT_THROW(DownsampleMipLevel(a8.Get(), src.Get()), EAssertionFailed);
}

// Exact halvings go four pixels at a time where they can: every width
// (below, at and past a run of four, with a tail) gives each channel's
// truncated mean of its 2 x 2 pixels.
TEST(Dev3DScreenGpu, DownsampleOfEveryWidthIsTheTruncatedMean) {
  auto pf = PixelFormatByName(u"A8R8G8B8");
  uint32_t seed = 12345;
  for (const int32_t w : {1, 3, 4, 5, 8, 11, 16}) {
    SCOPED_TRACE(w);
    const int32_t h = 3;
    auto src = CreateSysDirectBitmap(2 * w, 2 * h, pf);
    for (int32_t y = 0; y < 2 * h; ++y)
      for (int32_t i = 0; i < 8 * w; ++i) {
        seed = seed * 1103515245u + 12345u;
        src->ScanLine(y)[i] = static_cast<uint8_t>(seed >> 16);
      }
    auto dst = CreateSysDirectBitmap(w, h, pf);
    DownsampleMipLevel(dst.Get(), src.Get());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t i = 0; i < 4 * w; ++i) {
        const int32_t x = i / 4, c = i % 4;
        const uint8_t* r0 = src->ScanLine(2 * y);
        const uint8_t* r1 = src->ScanLine(2 * y + 1);
        const int want = (r0[8 * x + c] + r0[8 * x + 4 + c] + r1[8 * x + c] + r1[8 * x + 4 + c]) >> 2;
        ASSERT_EQ(dst->ScanLine(y)[i], want) << "pixel " << x << "," << y << " channel " << c;
      }
  }
}

TEST(Dev3DScreenGpu, BatchesFlushAtTheirLimit) {
  TScreenFixture f(4, 4);
  T3DScreen* s = f.screen.Get();
  s->BeginScene();
  auto t = MakeRef<TSolidTexture>(s, 0xFFFFFFFFu);
  t->SetSize(4, 4);
  auto vb = MakeRef<TVertexBuffer>(s);
  vb->SetTextures({t.Get()}, 1);
  EXPECT_EQ(vb->Capacity, 1024);
  const std::vector<TFloatPoint> tc(1, {0, 0});
  for (int i = 0; i < 1024; ++i) vb->DrawQuadEx({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, tc, tc, tc, 0, 0, 0, 1);
  EXPECT_EQ(vb->Count, 1024);
  vb->DrawQuadEx({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, tc, tc, tc, 0, 0, 0, 1);  // the 1025th
  EXPECT_EQ(vb->Count, 1);
  EXPECT_EQ(vb->TextureCount, 1);
  // Two textures cannot be split.
  auto t2 = MakeRef<TSolidTexture>(s, 0xFFFFFFFFu);
  t2->SetSize(4, 4);
  vb->Reserve(1, 2);
  vb->SetTextures({t.Get(), t2.Get()}, 2);
  const std::vector<TFloatPoint> tc2(2, {0, 0});
  vb->DrawQuadEx({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, tc2, tc2, tc2, 0, 0, 0, 2);
  EXPECT_THROW(vb->DrawQuadEx({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, tc2, tc2, tc2, 0, 0, 0, 2), EAssertionFailed);
  vb->Flush();
  s->EndScene(false);
}

TEST(Dev3DScreenGpu, ObjectsKeepTheirIndexInAnyDisposalOrder) {
  TScreenFixture f;
  T3DScreen* s = f.screen.Get();
  std::vector<TRef<TSolidTexture>> objs;
  for (int i = 0; i < 6; ++i) objs.push_back(MakeRef<TSolidTexture>(s, 0));
  for (int idx : {3, 0, 4}) objs[static_cast<size_t>(idx)].Reset();
  for (size_t i = 0; i < s->Objects.size(); ++i) EXPECT_EQ(s->Objects[i]->Index, static_cast<int32_t>(i));
  // The screen goes first: the objects stay safe to free.
  auto survivor = objs[1];
  objs.clear();
  f.screen.Reset();
  EXPECT_EQ(survivor->Screen, nullptr);
  survivor.Reset();
  EXPECT_THROW(TSolidTexture(nullptr, 0), EAssertionFailed);
}

TEST(Dev3DScreenGpu, ANewDeviceRebuildsObjectsAndTellsListeners) {
  TLogScope log;
  TScreenFixture f(4, 4);
  T3DScreen* s = f.screen.Get();
  int lost = 0;
  auto listener = MakeRef<TScreenEvent>(s);
  listener->Callback = [&](void*, T3DScreen* scr, int32_t code, int64_t arg) {
    EXPECT_EQ(scr, s);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(arg, 0);
    ++lost;
  };
  s->BeginScene();
  auto t = MakeRef<TSolidTexture>(s, 0xFF0000FFu);
  t->SetSize(4, 4);
  ASSERT_NE(t->GetTexture(), nullptr);
  TShader* shader = s->CombineShader(6);
  // Held, so that its address cannot be handed to the rebuilt shader.
  TRef<TDrawOperator> oldShader = shader->EngineShader;
  s->EndScene(false);
  // The same device and rectangle again: nothing.
  s->SetDevice(f.device.Get());
  EXPECT_EQ(lost, 0);
  // Another device: objects dropped, listeners told, shaders made again at
  // the next ready frame, textures when used.
  TRef<TRendererDevice> other = f.engine->CreateOffscreenDevice(4, 4);
  s->SetDevice(other.Get());
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(t->EngineTexture);
  EXPECT_FALSE(shader->EngineShader);
  s->BeginScene();
  EXPECT_TRUE(shader->EngineShader);
  EXPECT_NE(shader->EngineShader.Get(), oldShader.Get());
  oldShader.Reset();
  TRef<TDrawOperator> rebuilt = shader->EngineShader;
  s->ClearTarget(0, false);
  s->QuadBuffer->SetTextures({t.Get()}, 1);
  f.Quad(s->QuadBuffer, 0, 0, 4, 4, 0xFFFFFFFFu, 1, 4, 4);
  s->QuadBuffer->Flush();
  s->EndScene(false);
  f.device = other;
  EXPECT_EQ(Pixel(f.Read().Get(), 2, 2), 0xFF0000FFu);
  s->BeginScene();  // later frames leave the shaders alone
  s->EndScene(false);
  EXPECT_EQ(shader->EngineShader.Get(), rebuilt.Get());
  rebuilt.Reset();
  // The window handle changes: the renderer is only resized.
  T3DRenderer* r = s->Renderer.Get();
  log.log->Clear();
  other->WindowHandle += 1;
  s->BeginScene();
  s->EndScene(false);
  EXPECT_EQ(s->Renderer.Get(), r);
  EXPECT_TRUE(log.log->Has("Reinit with Size= 4, 4"));
  // The device goes: the screen forgets it.
  f.device.Reset();
  other.Reset();
  EXPECT_EQ(s->Device, nullptr);
  EXPECT_EQ(s->Messenger, nullptr);
  listener.Reset();
}

TEST(Dev3DScreenGpu, NestedScenesAndTheTargetStack) {
  TScreenFixture f(8, 8);
  T3DScreen* s = f.screen.Get();
  s->BeginScene();
  s->BeginScene();
  EXPECT_TRUE(s->EndScene(false));  // inner: still inside a scene
  EXPECT_EQ(s->FrameCount, 0u);
  ASSERT_EQ(s->TargetStack.size(), 1u);
  // A texture target, then back.
  auto rt = MakeRef<TSolidTexture>(s, 0);
  rt->SetFormat(tfTarget);
  rt->SetSize(32, 32);
  s->PushRenderTarget(rt->GetTexture(), 5, 6, false);
  EXPECT_EQ(s->TargetStack.size(), 2u);
  EXPECT_EQ(s->TargetOrigin.X, 5);
  EXPECT_EQ(s->View.Viewport.Right, 32);
  s->ClearTarget(0xFFFFFFFFu, false);
  s->PushRenderTarget(nullptr, 0, 0, false);
  EXPECT_EQ(s->TargetStack.size(), 1u);
  EXPECT_EQ(s->View.Viewport.Right, 8);
  s->PushRenderTarget(nullptr, 0, 0, false);  // only the bottom: kept and rebound
  EXPECT_EQ(s->TargetStack.size(), 1u);
  const TViewParams before = s->GetViewState();
  TViewParams empty = before;
  empty.Viewport = {4, 4, 4, 8};
  s->SetView(empty);
  EXPECT_EQ(s->GetViewState().Viewport.Left, before.Viewport.Left);
  EXPECT_TRUE(s->EndScene(false));  // the renderer's answer
  EXPECT_EQ(s->FrameCount, 1u);
  EXPECT_THROW(s->EndScene(false), EAssertionFailed);
  EXPECT_THROW(s->SetDevice(nullptr), EAssertionFailed);
}

// A watch's rectangle holds every pixel a draw changed and at most two
// pixels more on a side, through views that move, zoom and see perspective;
// a vertex behind the camera gives the viewport; draws into another target
// do not count, clears of the watched one do.
TEST(Dev3DScreenGpu, WatchesBoundWhatIsDrawn) {
  const int32_t W = 64, H = 48;
  TScreenFixture f(W, H);
  T3DScreen* s = f.screen.Get();
  TViewParams plain;
  plain.Viewport = {0, 0, W, H};
  plain.LogicalRect = {0, 0, W, H};
  plain.LogicalSize = {W, H};
  TViewParams moved = plain;
  moved.Translation = {-7.5f, 4.25f};
  TViewParams zoomed = plain;  // two pixels per unit, from (3, 2)
  zoomed.LogicalRect = {3, 2, 3 + 2 * W, 2 + 2 * H};
  TViewParams inner = plain;  // a viewport inside the target
  inner.Viewport = {10, 8, 40, 30};
  inner.LogicalRect = {0, 0, 30, 22};
  inner.LogicalSize = {30, 22};
  const struct {
    const char* name;
    const TViewParams* view;
    T3DPoint p[4];  // top left, top right, bottom left, bottom right
    bool viewport;  // the rectangle is the whole viewport
  } cases[] = {
      {"axis-aligned", &plain, {{10.3f, 5.7f, 0}, {40.2f, 5.7f, 0}, {10.3f, 30.1f, 0}, {40.2f, 30.1f, 0}}, false},
      {"turned", &plain, {{32, 2, 0}, {52, 22, 0}, {12, 22, 0}, {32, 42, 0}}, false},
      {"moved", &moved, {{20, 10, 0}, {30, 10, 0}, {20, 20, 0}, {30, 20, 0}}, false},
      {"zoomed", &zoomed, {{5, 5, 0}, {15, 5, 0}, {5, 12, 0}, {15, 12, 0}}, false},
      {"tilted", &plain, {{10, 10, -20}, {50, 10, 30}, {10, 40, -20}, {50, 40, 30}}, false},
      {"partly outside", &plain, {{-30, -10, 0}, {20, -10, 0}, {-30, 20, 0}, {20, 20, 0}}, false},
      {"inner viewport", &inner, {{-5, 5, 0}, {20, 5, 0}, {-5, 15, 0}, {20, 15, 0}}, false},
      {"behind the camera", &plain, {{10, 10, -100}, {20, 10, -100}, {10, 20, 0}, {20, 20, 0}}, true},
  };
  s->BeginScene();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s->SetView(plain);
    s->ClearTarget(0, false);
    s->SetView(*c.view);
    T3DScreen::TDrawWatch watch;
    s->BeginWatch(watch);
    s->DrawGradientQuad(c.p[0], c.p[1], c.p[2], c.p[3], 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    s->EndWatch(watch);
    auto p = f.Read();
    TRect tight = VoidRect;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        if (Pixel(p.Get(), x, y) != 0) RectUnion(tight, {x, y, x + 1, y + 1});
    const TRect& r = watch.Rect;
    if (c.viewport) {
      EXPECT_TRUE(SameOrBothEmptyRect(r, c.view->Viewport));
      continue;
    }
    ASSERT_FALSE(IsEmptyRect(tight));
    EXPECT_LE(r.Left, tight.Left);
    EXPECT_LE(r.Top, tight.Top);
    EXPECT_GE(r.Right, tight.Right);
    EXPECT_GE(r.Bottom, tight.Bottom);
    EXPECT_GE(r.Left, tight.Left - 2);
    EXPECT_GE(r.Top, tight.Top - 2);
    EXPECT_LE(r.Right, tight.Right + 2);
    EXPECT_LE(r.Bottom, tight.Bottom + 2);
  }
  // Another target: its draws do not count, the quad that brings it back
  // does, and so does a clear of the watched target.
  s->SetView(plain);
  T3DScreen::TDrawWatch watch;
  s->BeginWatch(watch);
  auto rt = MakeRef<TSolidTexture>(s, 0);
  rt->SetFormat(tfTarget);
  rt->SetSize(64, 64);
  s->PushRenderTarget(rt->GetTexture(), 0, 0, false);
  s->ClearTarget(0xFF0000FFu, false);
  s->DrawGradientQuad({0, 0, 0}, {60, 0, 0}, {0, 40, 0}, {60, 40, 0}, ~0u, ~0u, ~0u, ~0u);
  s->PushRenderTarget(nullptr, 0, 0, false);
  EXPECT_TRUE(IsEmptyRect(watch.Rect));
  s->SetView(plain);
  s->DrawTexturedQuad(rt.Get(), {4, 6, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 8, 8});
  // The quad covers (4, 6) to (12, 14): bounded within two pixels.
  const TRect quad = watch.Rect;
  EXPECT_TRUE(quad.Left <= 4 && quad.Top <= 6 && quad.Right >= 12 && quad.Bottom >= 14);
  EXPECT_TRUE(quad.Left >= 2 && quad.Top >= 4 && quad.Right <= 14 && quad.Bottom <= 16);
  s->Clear(0xFF00FF00u, {50, 40, 70, 44});  // cut to the target
  EXPECT_TRUE(SameOrBothEmptyRect(watch.Rect, {quad.Left, quad.Top, 64, 44}));
  s->EndWatch(watch);
  s->ClearTarget(0, false);
  EXPECT_TRUE(SameOrBothEmptyRect(watch.Rect, {quad.Left, quad.Top, 64, 44}));  // ended: no longer grows
  EXPECT_TRUE(s->EndScene(false));
}

TEST(Dev3DScreen, Projections) {
  const T3DPoint cam{0, 0, -10};
  TFloatPoint p = ProjectPoint({5, 5, 0}, cam, CameraK);
  EXPECT_NEAR(p.X, 5, 1e-5);
  // At the camera's depth: the factor 1000000 instead of a division by zero.
  const T3DPoint at{1, 0, static_cast<float>(-10 / CameraK)};
  p = ProjectPoint(at, cam, CameraK);
  EXPECT_TRUE(std::isfinite(p.X));
  T3DPoint out;
  const TPlane3D plane{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  UnprojectToPlane(out, {3, 4}, plane, cam, CameraK);
  EXPECT_NEAR(out.X, 3, 1e-4);
  EXPECT_NEAR(out.Y, 4, 1e-4);
  EXPECT_NEAR(out.Z, 0, 1e-4);
  EXPECT_THROW(UnprojectToPlane(out, {0, 0}, plane, {0, 0, 0}, CameraK), EAssertionFailed);
}

// ---- Window device on SDL's offscreen driver

win32::LRESULT PlainProc(win32::HWND h, win32::UINT m, win32::WPARAM w, win32::LPARAM l) {
  return win32::DefWindowProcW(h, m, w, l);
}

TEST(Dev3DScreenWindowGpu, PresentsResizesAndMoves) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  {
    TLogScope log;
    win32::WNDCLASSW wc;
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = u"GpuTestWindow";
    win32::RegisterClassW(wc);
    const win32::HWND hwnd = win32::CreateWindowExW(0, u"GpuTestWindow", u"gpu", win32::WS_POPUP | win32::WS_VISIBLE,
                                                    0, 0, 32, 24, 0, 0, 0, nullptr);
    ASSERT_NE(hwnd, 0);
    SDL_Window* sw = win32::GetSDLWindow(hwnd);
    ASSERT_NE(sw, nullptr);
    auto dev = MakeRef<TDrawDevice>(hwnd);
    dev->SetBounds({0, 0, 32, 24}, {0, 0}, false);
    auto s = MakeRef<T3DScreen>();
    uint32_t now = 1000;
    s->Clock = [&] { return now; };
    s->Sleep = [&](uint32_t ms) { now += ms; };
    s->SetDevice(dev.Get());
    ASSERT_TRUE(s->DeviceReady());
    // As the forms' drawer does: the view follows the device every frame
    // (a resize clears the renderer's viewport).
    auto frame = [&](uint32_t color) {
      s->BeginScene();
      TViewParams v = s->GetViewState();
      const float W = static_cast<float>(dev->Bounds.Right), H = static_cast<float>(dev->Bounds.Bottom);
      v.Viewport = dev->Bounds;
      v.LogicalRect = {0, 0, W, H};
      v.LogicalSize = {W, H};
      s->SetView(v);
      s->ClearTarget(0xFF000000u, false);
      s->QuadBuffer->SetTextures({}, 0);
      const std::vector<TFloatPoint> tc;
      s->QuadBuffer->DrawQuadEx({0, 0, 0}, {8, 8, 0}, {0, 8, 0}, tc, tc, tc, color, color, color, 0);
      s->QuadBuffer->DrawQuadEx({0, 0, 0}, {8, 0, 0}, {8, 8, 0}, tc, tc, tc, color, color, color, 0);
      s->QuadBuffer->Flush();
      return s->EndScene(true);
    };
    auto windowPixel = [&](int x, int y) {
      SDL_Surface* surf = SDL_GetWindowSurface(sw);
      uint32_t v = 0;
      SDL_LockSurface(surf);
      const uint8_t* row = static_cast<const uint8_t*>(surf->pixels) + y * surf->pitch;
      uint8_t r, g, b;
      std::memcpy(&v, row + x * surf->format->BytesPerPixel, surf->format->BytesPerPixel);
      SDL_GetRGB(v, surf->format, &r, &g, &b);
      SDL_UnlockSurface(surf);
      return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
    };
    ASSERT_TRUE(frame(0xFFFF0000u));
    EXPECT_EQ(windowPixel(2, 2), 0xFF0000u);  // top-left quad, rows top first
    EXPECT_EQ(windowPixel(20, 20), 0x000000u);
    // Resize: logged, drawing goes on at the new size.
    SDL_SetWindowSize(sw, 40, 30);
    dev->SetBounds({0, 0, 40, 30}, {0, 0}, false);
    EXPECT_TRUE(log.log->Has("Reinit with Size= 40, 30"));
    T3DRenderer* r = s->Renderer.Get();
    ASSERT_TRUE(frame(0xFF00FF00u));
    EXPECT_EQ(windowPixel(2, 2), 0x00FF00u);
    EXPECT_EQ(windowPixel(39, 29), 0x000000u);
    // A move changes the origin only: the renderer is not made again.
    dev->SetBounds({0, 0, 40, 30}, {100, 50}, false);
    ASSERT_TRUE(frame(0xFF0000FFu));
    EXPECT_EQ(s->Renderer.Get(), r);
    EXPECT_EQ(windowPixel(2, 2), 0x0000FFu);
    s.Reset();
    dev.Reset();
    win32::DestroyWindow(hwnd);
  }
  SDL_Quit();
}

// ---- Textures made on a worker

TEST(Dev3DScreenGpuThreads, WorkerTexturesAppearInTheNextFrame) {
  TScreenFixture f(4, 4);
  T3DScreen* s = f.screen.Get();
  s->BeginScene();
  s->EndScene(false);
  TRef<TSolidTexture> tex;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // Made, filled and uploaded away from the GUI thread (under the lock
    // every Direct3D call takes).
    auto t = MakeRef<TSolidTexture>(s, 0xFF00FF00u);
    t->SetSize(4, 4);
    T3DTexture* e = t->GetTexture();
    EXPECT_NE(e, nullptr);
    EXPECT_TRUE(t->Uploaded);
    tex = t;
    done = true;
  });
  worker.join();
  ASSERT_TRUE(done);
  EXPECT_GT(d3d11::PendingWorkCount(), 0u);
  s->BeginScene();
  s->ClearTarget(0, false);
  s->QuadBuffer->SetTextures({tex.Get()}, 1);
  f.Quad(s->QuadBuffer, 0, 0, 4, 4, 0xFFFFFFFFu, 1, 4, 4);
  s->QuadBuffer->Flush();
  s->EndScene(false);
  EXPECT_EQ(Pixel(f.Read().Get(), 1, 1), 0xFF00FF00u);
  EXPECT_EQ(d3d11::PendingWorkCount(), 0u);
  // Released on a worker: the GL names go back through the queue.
  std::thread releaser([&] { tex.Reset(); });
  releaser.join();
  s->BeginScene();
  s->EndScene(false);
}

}  // namespace

}  // namespace in_Dev3DApp2Test
