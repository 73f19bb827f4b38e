// Video frames in plane textures: plane sizes and layouts, the margin that
// repeats the frame's edge, lost content, bad sizes and plane numbers, and
// a frame written by a worker thread while the GUI thread draws.
#include "render/YUVImage.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/ovException.h"
#include "imaging/SysPixelFormat.h"
#include "platform/d3d11/d3d11.h"
#include "render/DX11Wrapper.h"
#include "render/Dev3DPixelShaders.h"
#include "render/ScreenTestUtils.h"

namespace in_YUVImageTest {

using namespace render_test;

namespace {

// The Direct3D engine without planar textures.
class TNoPlanarEngine : public TDX11Engine {
 public:
  bool SupportsPlanarTextures(int32_t) override { return false; }
};

TPoint LockedSize(T3DYUV* image, int32_t plane) {
  TRef<TBitmap> b = image->LockPlane(plane);
  if (!b) return {0, 0};
  const TPoint size{b->Width(), b->Height()};
  EXPECT_TRUE(image->UnlockPlane(plane, b));
  return size;
}

TEST(Dev3DYUVGpu, PlanesLockThePaddedSize) {
  TScreenFixture f;
  struct TCase {
    int32_t w, h;
    TPoint luma, chroma;
  };
  const TCase cases[] = {
      {20, 10, {28, 18}, {14, 9}},          // the texture's least side (32) leaves room
      {60, 40, {64, 48}, {32, 24}},          // the next power of two caps the margin
      {128, 128, {128, 128}, {64, 64}},     // no margin at all
      {1920, 1080, {1928, 1088}, {964, 544}},
      {1024, 768, {1024, 776}, {512, 388}},
      {1025, 600, {1033, 608}, {512, 304}},  // half the padding would not fit the chroma texture
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.w);
    auto image = MakeRef<T3DYUV>(f.screen.Get(), c.w, c.h, false);
    ASSERT_TRUE(image->PlaneY && image->PlaneU && image->PlaneV);
    EXPECT_FALSE(image->RGBAPlane || image->PackedPlane);
    EXPECT_FALSE(image->PackedLayout);
    const TPoint y = LockedSize(image.Get(), 0), u = LockedSize(image.Get(), 1), v = LockedSize(image.Get(), 2);
    EXPECT_EQ(y.X, c.luma.X);
    EXPECT_EQ(y.Y, c.luma.Y);
    EXPECT_EQ(u.X, c.chroma.X);
    EXPECT_EQ(u.Y, c.chroma.Y);
    EXPECT_EQ(v.X, c.chroma.X);
    EXPECT_EQ(image->PlaneLocks, 0);
    EXPECT_EQ(image->PlaneU->Width, c.w / 2);
  }
}

TEST(Dev3DYUVGpu, LayoutsFollowTheEngineAndTheAsk) {
  TScreenFixture f;
  // Planar support, RGBA asked for: only the RGBA plane.
  auto rgba = MakeRef<T3DYUV>(f.screen.Get(), 64, 48, true);
  EXPECT_TRUE(rgba->RGBAPlane);
  EXPECT_FALSE(rgba->PlaneY || rgba->PlaneU || rgba->PlaneV || rgba->PackedPlane);
  EXPECT_TRUE(rgba->RGBALayout);
  EXPECT_FALSE(rgba->PackedLayout);
  EXPECT_EQ(rgba->RGBAPlane->Format, tfColor);
  EXPECT_EQ(LockedSize(rgba.Get(), 4).X, 64);
  EXPECT_EQ(rgba->LockPlane(0), nullptr);
  // Neither planar support nor RGBA: the packed plane.
  auto engine = MakeRef<TNoPlanarEngine>();
  auto packed = MakeRef<T3DYUV>(f.screen.Get(), 64, 48, false, engine.Get());
  EXPECT_TRUE(packed->PackedPlane);
  EXPECT_FALSE(packed->PlaneY || packed->RGBAPlane);
  EXPECT_TRUE(packed->PackedLayout);
  EXPECT_EQ(packed->PackedPlane->Format, tfRGB565);
  TRef<TBitmap> b = packed->LockPlane(3);
  ASSERT_TRUE(b);
  EXPECT_EQ(static_cast<TSysBitmap*>(b.Get())->PixelFormat()->BytesPerPixel, 2);
  EXPECT_TRUE(packed->UnlockPlane(3, b));
  auto planar = MakeRef<T3DYUV>(f.screen.Get(), 64, 48, false);
  EXPECT_EQ(planar->PlaneY->Format, tfAlpha8);
}

TEST(Dev3DYUV, TheMarginRepeatsTheLastColumnAndRow) {
  auto b = CreateSysDirectBitmap(7, 5, PixelFormatByName(u"A8"));
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) b->ScanLine(y)[x] = static_cast<uint8_t>(10 * y + x);
  T3DYUV::FillMargin(b.Get(), 4, 3);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      const int32_t sx = std::min(x, 3), sy = std::min(y, 2);
      EXPECT_EQ(b->ScanLine(y)[x], 10 * sy + sx) << x << "," << y;
    }
  // Pictures without a pixel leave the bitmap alone.
  T3DYUV::FillMargin(b.Get(), 0, 3);
  T3DYUV::FillMargin(b.Get(), 4, 0);
  EXPECT_EQ(b->ScanLine(4)[6], 23);
}

// The RGBA plane of animated GIFs and the packed plane: whole pixels of the
// last column and row, whatever the lock's memory held before.
TEST(Dev3DYUV, TheMarginRepeatsWholePixelsOfWiderPlanes) {
  for (TPixelFormat* format : {pfA8R8G8B8, pfB5G6R5}) {
    auto b = CreateSysDirectBitmap(7, 5, format);
    const int32_t bpp = b->PixelFormat()->BytesPerPixel;
    ASSERT_GT(bpp, 1);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7 * bpp; ++x) b->ScanLine(y)[x] = static_cast<uint8_t>(x < 4 * bpp && y < 3 ? 20 * y + x : 0xEE);
    SCOPED_TRACE(bpp);
    T3DYUV::FillMargin(b.Get(), 4, 3);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x)
        for (int32_t k = 0; k < bpp; ++k) {
          const int32_t sx = std::min(x, 3), sy = std::min(y, 2);
          EXPECT_EQ(b->ScanLine(y)[x * bpp + k], 20 * sy + sx * bpp + k) << x << "," << y << " byte " << k;
        }
  }
}

TEST(Dev3DYUVGpu, ReleasedDeviceObjectsMarkTheContentLost) {
  TScreenFixture f;
  auto image = MakeRef<T3DYUV>(f.screen.Get(), 32, 32, false);
  EXPECT_FALSE(image->ContentLost);
  image->PlaneU->ReleaseDeviceObjects();
  EXPECT_TRUE(image->ContentLost);
  image->ContentLost = false;
  // The next lock makes the engine texture again.
  EXPECT_EQ(LockedSize(image.Get(), 1).X, 16);
  EXPECT_TRUE(image->PlaneU->EngineTexture);
  // A plane dropped while locked: its rows still go somewhere harmless.
  TRef<TBitmap> b = image->LockPlane(0);
  ASSERT_TRUE(b);
  f.screen->ReleaseDeviceObjects();
  EXPECT_TRUE(image->ContentLost);
  image->UnlockPlane(0, b);
  EXPECT_FALSE(b);
  EXPECT_EQ(image->PlaneLocks, 0);
}

TEST(Dev3DYUVGpu, BadSizesAndPlaneNumbers) {
  TScreenFixture f;
  const std::pair<int32_t, int32_t> sizes[] = {{0, 0}, {0, 10}, {-4, 10}, {40000, 10}, {20000, 20000}};
  for (auto [w, h] : sizes) {
    auto image = MakeRef<T3DYUV>(f.screen.Get(), w, h, false);
    for (int32_t p = 0; p <= 4; ++p) EXPECT_EQ(image->LockPlane(p), nullptr) << w << "x" << h;
    image->CommitPlanes();
  }
  auto image = MakeRef<T3DYUV>(f.screen.Get(), 1, 1, false);  // chroma planes of no pixel
  for (int32_t p = 0; p <= 2; ++p) {
    TRef<TBitmap> b = image->LockPlane(p);
    if (b) image->UnlockPlane(p, b);
  }
  EXPECT_THROW(image->LockPlane(5), EAssertionFailed);
  EXPECT_THROW(image->LockPlane(-1), EAssertionFailed);
  TRef<TBitmap> none;
  EXPECT_THROW(image->UnlockPlane(0, none), EAssertionFailed);
  // Without planes (released first) nothing locks.
  image->ReleaseTextures();
  EXPECT_EQ(image->LockPlane(0), nullptr);
}

TEST(Dev3DYUVGpu, OnReleaseIsCalledOnceAtDisposal) {
  TScreenFixture f;
  int calls = 0;
  auto image = MakeRef<T3DYUV>(f.screen.Get(), 16, 16, false);
  T3DYUV* raw = image.Get();
  image->OnRelease = [&](T3DYUV* i) {
    ++calls;
    EXPECT_EQ(i, raw);
  };
  image.Reset();
  EXPECT_EQ(calls, 1);
  // ReleaseTextures first (the draw manager going first) clears it.
  auto second = MakeRef<T3DYUV>(f.screen.Get(), 16, 16, false);
  second->OnRelease = [&](T3DYUV*) { ++calls; };
  second->ReleaseTextures();
  second.Reset();
  EXPECT_EQ(calls, 1);
}

// Draws a plane's alpha into a target and reads it back.
std::vector<uint8_t> DrawPlane(TScreenFixture& f, TVideoTexture* plane, int32_t w, int32_t h) {
  T3DRenderer* r = f.screen->Renderer.Get();
  TRef<T3DTexture> target = r->CreateTexture(tfTarget, {w, h}, {w, h}, false);
  r->SetRenderTarget(target->GetSurface(0), true);
  r->SetViewport({0, 0, w, h}, 0, 1);
  r->SetTransform(0, kIdentity);
  r->SetTransform(1, kIdentity);
  r->SetTransform(2, kIdentity);
  TRef<TDrawOperator> mix = r->CreateShader(PixelShaderCode(TPixelShader::Mix2), bmCopy, 1);
  r->SetShader(mix.Get());
  r->SetShaderConstant(0, {0, 0, 0, 0});
  TRef<T3DVertexList> list = r->CreateVertexList(6, false, 0);
  // The picture's own w x h texels of the plane's texture.
  const float u1 = static_cast<float>(w) / plane->TexWidth, v1 = static_cast<float>(h) / plane->TexHeight;
  std::vector<TVertexParams> quad = ClipQuad(-1, 1, 1, -1, 0xFFFFFFFFu, 0, 0, u1, v1);
  list->SetIndices(0, 2, 3);
  list->SetVertices(0, quad, 0, 6);
  T3DTexture* e = plane->GetTexture();
  e->SetFiltering(0);
  r->DrawVertexList({e}, 1, list.Get(), mix.Get());
  r->SetShader(nullptr);
  auto b = ReadSurface(target->GetSurface(0), w, h);
  r->SetRenderTarget(nullptr, true);
  std::vector<uint8_t> alpha;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) alpha.push_back(static_cast<uint8_t>(Pixel(b.Get(), x, y) >> 24));
  return alpha;
}

TEST(Dev3DYUVGpuThreads, AFrameWrittenByAWorkerIsDrawnAndReleaseWaitsForItsLocks) {
  TScreenFixture f;
  const int32_t W = 20, H = 10;
  auto image = MakeRef<T3DYUV>(f.screen.Get(), W, H, false);
  auto luma = [](int32_t x, int32_t y) { return static_cast<uint8_t>(x * 12 + y * 5); };
  std::thread producer([&] {
    TRef<TBitmap> b = image->LockPlane(0);
    ASSERT_TRUE(b);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) static_cast<TSysBitmap*>(b.Get())->ScanLine(y)[x] = luma(x, y);
    EXPECT_TRUE(image->UnlockPlane(0, b));
    image->CommitPlanes();
  });
  producer.join();
  f.screen->BeginScene();
  // The frame and its margin (one column and row past the frame).
  const std::vector<uint8_t> got = DrawPlane(f, image->PlaneY, W + 1, H + 1);
  f.screen->EndScene(false);
  for (int32_t y = 0; y <= H; ++y)
    for (int32_t x = 0; x <= W; ++x)
      EXPECT_EQ(got[static_cast<size_t>(y * (W + 1) + x)], luma(std::min(x, W - 1), std::min(y, H - 1))) << x << "," << y;
  // A plane locked by the worker: ReleaseTextures on another thread returns
  // only after the unlock, and then the planes are gone.
  std::atomic<bool> locked{false}, released{false};
  TRef<TBitmap> held;
  std::thread worker([&] {
    held = image->LockPlane(1);
    locked = true;
  });
  worker.join();
  ASSERT_TRUE(locked && held);
  std::thread releaser([&] {
    image->ReleaseTextures();
    released = true;
  });
  EXPECT_TRUE(image->UnlockPlane(1, held));
  releaser.join();
  EXPECT_TRUE(released);
  EXPECT_EQ(image->PlaneY, nullptr);
  EXPECT_EQ(image->PlaneLocks, 0);
  d3d11::ProcessPendingWork();
}

}  // namespace

}  // namespace in_YUVImageTest
