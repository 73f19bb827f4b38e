// The draw manager's video frames and masked items, drawn off-screen: a
// colour-bar frame against ffmpeg's own conversion, deinterlacing, chroma
// keys, the RGBA and 16-bit fallbacks, stencils and normal maps against
// CPU models, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/ovException.h"
#include "platform/d3d11/d3d11.h"
#include "imaging/ImagingTools.h"
#include "imaging/SysImage.h"
#include "render/DX11Wrapper.h"
#include "render/DrawManager3D3.h"
#include "render/RenderTestUtils.h"
#include "render/ScreenTestUtils.h"

namespace in_DrawManagerVideoTest {

using namespace render_test;
namespace ti = testing_imaging;

namespace {

class TFakeItem : public TDrawItem {
 public:
  std::function<void(T3DDrawer*)> Body;
  bool BlurFlag = false;
  int Draws = 0;
  bool GetBlurFlag() override { return BlurFlag; }
  bool Draw(T3DDrawer* drawer) override {
    ++Draws;
    if (Body) Body(drawer);
    return true;
  }
};

// The Direct3D engine without planar textures, or without pixel shaders.
class TLimitedEngine : public TDX11Engine {
 public:
  bool Planar = true;
  int32_t Level = 1;
  bool SupportsPlanarTextures(int32_t monitor) override {
    return Planar && TDX11Engine::SupportsPlanarTextures(monitor);
  }
  int32_t GetShaderLevel(int32_t monitor) override { return Level ? TDX11Engine::GetShaderLevel(monitor) : 0; }
};

struct TVideoFixture : TScreenFixture {
  TRef<T3DDrawer> drawer;
  TRef<TBT601Volume> volume;
  TVideoFixture(int32_t w, int32_t h) : TScreenFixture(w, h) {
    TViewParams v;
    v.Viewport = {0, 0, w, h};
    v.LogicalRect = {0, 0, static_cast<float>(w), static_cast<float>(h)};
    v.LogicalSize = {static_cast<float>(w), static_cast<float>(h)};
    screen->SetView(v);
    drawer = MakeRef<T3DDrawer>(screen.Get());
    drawer->InitShaders();
    drawer->CurrentView = v;
    volume = MakeRef<TBT601Volume>(screen.Get());
    volume->GetTexture();
  }
  ~TVideoFixture() {
    volume.Reset();
    drawer.Reset();
  }
  TRef<TSysBitmap> Frame(const std::function<void(T3DDrawer*)>& body, uint32_t background = 0xFF000000u) {
    auto item = MakeRef<TFakeItem>();
    item->Body = [&](T3DDrawer* d) {
      screen->ClearTarget(background, false);
      body(d);
    };
    drawer->OffscreenMode = true;
    drawer->DrawInScene(item.Get());
    return Read();
  }
  TVideoFrameParams Params(int32_t w, int32_t h) const {
    TVideoFrameParams p;
    p.Crop = {0, 0, static_cast<float>(w), static_cast<float>(h)};
    p.Grading.Lookup1 = volume.Get();
    p.Grading.Lookup2 = volume.Get();
    return p;
  }
};

int Ch(uint32_t px, int shift) { return static_cast<int>((px >> shift) & 0xFF); }

// Writes the planes of a w x h frame (rows top first) into the image, the
// way the video extractor does: lock, write, unlock, commit.
void WritePlanes(T3DYUV* image, int32_t w, int32_t h, const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  const uint8_t* src[3] = {y, u, v};
  for (int32_t p = 0; p < 3; ++p) {
    const int32_t pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
    TRef<TBitmap> b = image->LockPlane(p);
    ASSERT_TRUE(b);
    auto* sb = static_cast<TSysBitmap*>(b.Get());
    for (int32_t row = 0; row < ph; ++row) std::memcpy(sb->ScanLine(row), src[p] + row * pw, static_cast<size_t>(pw));
    ASSERT_TRUE(image->UnlockPlane(p, b));
  }
  image->CommitPlanes();
}

// A frame of one luma per field and neutral chroma: even lines luma0, odd
// lines luma1.
void WriteFields(T3DYUV* image, int32_t w, int32_t h, uint8_t luma0, uint8_t luma1) {
  std::vector<uint8_t> y(static_cast<size_t>(w * h)), c(static_cast<size_t>(w * h / 4), 128);
  for (int32_t row = 0; row < h; ++row)
    std::memset(y.data() + row * w, row % 2 ? luma1 : luma0, static_cast<size_t>(w));
  WritePlanes(image, w, h, y.data(), c.data(), c.data());
}

// The grey of a limited-range luma.
int Grey(int luma) { return static_cast<int>(std::lround(std::clamp((luma - 16) * 255.0 / 219, 0.0, 255.0))); }

TEST(DrawVideoGpuOracleThreads, ColourBarsMatchFfmpegsConversion) {
  if (!ti::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t W = 320, H = 240;
  ti::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string yuv = dir.File("bars.yuv"), rgb = dir.File("bars.rgb");
  const std::string size = std::to_string(W) + "x" + std::to_string(H);
  ASSERT_TRUE(ti::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=size=" + size,
                              "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", yuv}));
  ASSERT_TRUE(ti::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                              size, "-i", yuv, "-pix_fmt", "rgb24", "-f", "rawvideo", rgb}));
  const ti::Bytes planes = ti::ReadFileBytes(yuv), ref = ti::ReadFileBytes(rgb);
  ASSERT_EQ(planes.size(), static_cast<size_t>(W * H * 3 / 2));
  ASSERT_EQ(ref.size(), static_cast<size_t>(W * H * 3));

  TVideoFixture f(W, H);
  TRef<T3DYUV> image = f.drawer->CreateVideoImage(W, H, false);
  ASSERT_TRUE(image->PlaneY);
  std::thread producer([&] {
    WritePlanes(image.Get(), W, H, planes.data(), planes.data() + W * H, planes.data() + W * H + W * H / 4);
  });
  producer.join();
  TVideoFrameParams params = f.Params(W, H);
  auto p = f.Frame([&](T3DDrawer* d) { d->DrawVideoFrame(image.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });

  // Bar edges differ by how chroma is upsampled; everything two pixels
  // away from a change of the reference is compared. A channel within one
  // table step (17) of 0 or 255 lies where the 32-step volume holds clamped
  // cells: interpolating between them overshoots by up to a quarter of a
  // step's change (4.2 in a double model of this frame; llvmpipe's 8-bit
  // filter weights and ffmpeg's own rounding add about one each), so those
  // get 6.
  auto refAt = [&](int x, int y, int c) { return static_cast<int>(ref[static_cast<size_t>((y * W + x) * 3 + c)]); };
  int compared = 0, worst = 0, worstClamped = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      bool edge = false;
      for (int dy = -2; dy <= 2 && !edge; ++dy)
        for (int dx = -2; dx <= 2 && !edge; ++dx) {
          const int nx = std::clamp(x + dx, 0, W - 1), ny = std::clamp(y + dy, 0, H - 1);
          for (int c = 0; c < 3; ++c) edge = edge || std::abs(refAt(nx, ny, c) - refAt(x, y, c)) > 3;
        }
      if (edge) continue;
      ++compared;
      const uint32_t px = Pixel(p.Get(), x, y);
      const int got[3] = {Ch(px, 16), Ch(px, 8), Ch(px, 0)};
      for (int c = 0; c < 3; ++c) {
        const int want = refAt(x, y, c), off = std::abs(got[c] - want);
        const bool clamped = want < 17 || want > 238;
        (clamped ? worstClamped : worst) = std::max(clamped ? worstClamped : worst, off);
        EXPECT_LE(off, clamped ? 6 : 3) << x << "," << y << " channel " << c;
        if (::testing::Test::HasFailure()) return;
      }
    }
  EXPECT_GT(compared, W * H * 3 / 4);
  RecordProperty("worst", worst);
  RecordProperty("worst_near_clamp", worstClamped);
}

// An image given up takes its planes along, whether it was filled on a
// worker and drawn or never filled: a finished video keeps no texture.
TEST(DrawVideoGpu, ReleasedImagesTakeTheirPlanesAlong) {
  const int32_t W = 64, H = 48;
  TVideoFixture f(W, H);
  const int32_t images = TYUVImage::LiveCount(), planes = TVideoTexture::LiveCount();
  const struct {
    bool rgba, fill;
    int32_t planes;
  } cases[] = {{false, true, 3}, {false, false, 3}, {true, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rgba << c.fill);
    TRef<T3DYUV> image = f.drawer->CreateVideoImage(W, H, c.rgba);
    EXPECT_EQ(TYUVImage::LiveCount(), images + 1);
    EXPECT_EQ(TVideoTexture::LiveCount(), planes + c.planes);
    if (c.fill) {
      std::thread producer([&] { WriteFields(image.Get(), W, H, 200, 60); });
      producer.join();
      TVideoFrameParams params = f.Params(W, H);
      f.Frame([&](T3DDrawer* d) { d->DrawVideoFrame(image.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });
    }
    image.Reset();
    EXPECT_EQ(TYUVImage::LiveCount(), images);
    EXPECT_EQ(TVideoTexture::LiveCount(), planes);
  }
}

TEST(DrawVideoGpu, DeinterlacingReadsOneFieldOnly) {
  const int32_t W = 64, H = 48;
  TVideoFixture f(W, H);
  TRef<T3DYUV> image = f.drawer->CreateVideoImage(W, H, false);
  WriteFields(image.Get(), W, H, 200, 60);
  const struct {
    uint8_t mode;
    int grey;  // every pixel; -1: the lines alternate
  } cases[] = {{1, Grey(200)}, {2, Grey(60)}, {0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.mode));
    TVideoFrameParams params = f.Params(W, H);
    params.Deinterlace = c.mode;
    auto p = f.Frame([&](T3DDrawer* d) { d->DrawVideoFrame(image.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });
    if (c.grey < 0) {
      EXPECT_NEAR(Ch(Pixel(p.Get(), 10, 10), 16), Grey(200), 3);
      EXPECT_NEAR(Ch(Pixel(p.Get(), 10, 11), 16), Grey(60), 3);
      continue;
    }
    // The first and last two rows also meet the clamped border of the
    // plane (the row above the frame, the margin that repeats its last row).
    int worst = 0;
    for (int y = 2; y < H - 2; ++y)
      for (int x = 0; x < W; ++x) worst = std::max(worst, std::abs(Ch(Pixel(p.Get(), x, y), 8) - c.grey));
    EXPECT_LE(worst, 3);
  }
}

TEST(DrawVideoGpu, SmallFramesKeepTheirColourToTheLastPixel) {
  // Sides below the textures' least 32: the chroma read at the last column
  // and row reaches past the frame into its margin.
  const struct {
    int32_t w, h;
  } sizes[] = {{16, 12}, {10, 6}, {64, 34}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    TVideoFixture f(c.w, c.h);
    TRef<T3DYUV> image = f.drawer->CreateVideoImage(c.w, c.h, false);
    // Luma 120, U 90, V 170: a muted red.
    std::vector<uint8_t> y(static_cast<size_t>(c.w * c.h), 120), u(static_cast<size_t>(c.w * c.h / 4), 90),
        v(static_cast<size_t>(c.w * c.h / 4), 170);
    WritePlanes(image.Get(), c.w, c.h, y.data(), u.data(), v.data());
    auto p = f.Frame([&](T3DDrawer* d) {
      d->DrawVideoFrame(image.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, f.Params(c.w, c.h));
    });
    const uint32_t inside = Pixel(p.Get(), c.w / 2, c.h / 2);
    EXPECT_GT(Ch(inside, 16), Ch(inside, 8) + 40);
    for (auto [x, yy] : {std::pair{c.w - 1, c.h / 2}, std::pair{c.w / 2, c.h - 1}, std::pair{c.w - 1, c.h - 1}})
      for (int sh : {0, 8, 16}) EXPECT_NEAR(Ch(Pixel(p.Get(), x, yy), sh), Ch(inside, sh), 2) << x << "," << yy;
  }
}

TEST(DrawVideoGpu, ChromaKeyOpacityAndPerspective) {
  const int32_t W = 64, H = 32;
  TVideoFixture f(W, H);
  TRef<T3DYUV> image = f.drawer->CreateVideoImage(W, H, false);
  // Left half keyed green chroma (U 54, V 34), right half neutral grey.
  std::vector<uint8_t> y(W * H, 150), u(W * H / 4), v(W * H / 4);
  for (int32_t row = 0; row < H / 2; ++row)
    for (int32_t col = 0; col < W / 2; ++col) {
      u[static_cast<size_t>(row * W / 2 + col)] = col < W / 4 ? 54 : 128;
      v[static_cast<size_t>(row * W / 2 + col)] = col < W / 4 ? 34 : 128;
    }
  WritePlanes(image.Get(), W, H, y.data(), u.data(), v.data());
  const uint32_t red = 0xFFFF0000u;
  const struct {
    const char* name;
    float threshold, opacity;
    bool keyed;     // the green half shows the background
    int greyAlpha;  // alpha of the grey half, in 0..255
  } cases[] = {
      {"key", 0.2f, 100, true, 255},
      {"threshold 0 keeps the vertex alpha", 0, 100, false, 255},
      {"half opacity truncates", 0, 50, false, 127},
      {"opacity above 100 is clamped", 0, 250, false, 255},
      {"negative opacity draws nothing", 0, -5, false, 0},
      {"NaN opacity draws nothing", 0, std::nanf(""), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TVideoFrameParams params = f.Params(W, H);
    params.ChromaKey = 1;
    params.KeyU = 54 / 255.0f;
    params.KeyV = 34 / 255.0f;
    params.KeyThreshold = c.threshold;
    params.Opacity = c.opacity;
    auto p = f.Frame([&](T3DDrawer* d) { d->DrawVideoFrame(image.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); },
                     red);
    const uint32_t green = Pixel(p.Get(), 8, 16), grey = Pixel(p.Get(), 56, 16);
    if (c.keyed) {
      EXPECT_EQ(green, red);
    } else if (c.greyAlpha == 255) {
      EXPECT_LT(Ch(green, 16), 40);
      EXPECT_GT(Ch(green, 8), 100);
    }
    // Over red: the grey's red channel rises with transparency.
    const int g = Grey(150);
    const int want = (g * c.greyAlpha + 255 * (255 - c.greyAlpha) + 127) / 255;
    EXPECT_NEAR(Ch(grey, 16), want, 3);
    EXPECT_NEAR(Ch(grey, 8), g * c.greyAlpha / 255, 3);
  }
  // Through the camera in the screen plane: the same picture inside.
  TVideoFrameParams params = f.Params(W, H);
  auto flat = f.Frame([&](T3DDrawer* d) { d->DrawVideoFrame(image.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });
  params.Perspective = 1;
  auto persp = f.Frame([&](T3DDrawer* d) { d->DrawVideoFrame(image.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });
  for (auto [x, y] : {std::pair{8, 16}, std::pair{56, 16}, std::pair{30, 5}})
    for (int sh : {0, 8, 16}) EXPECT_NEAR(Ch(Pixel(persp.Get(), x, y), sh), Ch(Pixel(flat.Get(), x, y), sh), 2) << x;
}

// A volume of one colour in every cell.
class TFlatVolume : public TCustomColoringTexture {
 public:
  TFlatVolume(T3DScreen* screen, uint32_t color) : TCustomColoringTexture(screen), Color(color) {
    EngineTexture = screen->Renderer->CreateVolumeTexture(32, 32, 32);
    FillVolume();
  }
  void FillVolume() override {
    auto* volume = EngineTexture ? dynamic_cast<TVolumeSurface*>(EngineTexture->GetSurface(0)) : nullptr;
    ASSERT_TRUE(volume);
    TRef<TBitmap> locked = volume->LockBox(0, 0, 0, 0, 32, 32, 32);
    auto* box = dynamic_cast<TSysBitmap*>(locked.Get());
    ASSERT_TRUE(box);
    for (int32_t row = 0; row < 32 * 32; ++row)
      for (int32_t x = 0; x < 32; ++x) std::memcpy(box->ScanLine(row) + 4 * x, &Color, 4);
    volume->UnlockBox(0, locked);
  }
  uint32_t Color;
};

// A blend that takes one lookup whole (the same volume twice, or a factor
// of 0 or 1) reads that volume alone, in each of the four video shaders,
// and draws the very pixels of the two-volume blend of the same table;
// other blends still mix the two.
TEST(DrawVideoGpu, OneLookupTakenWholeDrawsWhatTheBlendDraws) {
  const int32_t W = 32, H = 32;
  TVideoFixture f(W, H);
  TRef<T3DYUV> image = f.drawer->CreateVideoImage(W, H, false);
  // Luma rising along x, chroma along y and x: every pixel its own colour.
  std::vector<uint8_t> y(W * H), u(W * H / 4), v(W * H / 4);
  for (int32_t row = 0; row < H; ++row)
    for (int32_t col = 0; col < W; ++col) y[static_cast<size_t>(row * W + col)] = static_cast<uint8_t>(20 + col * 6);
  for (int32_t row = 0; row < H / 2; ++row)
    for (int32_t col = 0; col < W / 2; ++col) {
      u[static_cast<size_t>(row * W / 2 + col)] = static_cast<uint8_t>(60 + row * 8);
      v[static_cast<size_t>(row * W / 2 + col)] = static_cast<uint8_t>(200 - col * 8);
    }
  WritePlanes(image.Get(), W, H, y.data(), u.data(), v.data());
  // The same table in a second volume, and a flat orange one.
  auto copy = MakeRef<TBT601Volume>(f.screen.Get());
  copy->GetTexture();
  const uint32_t orange = 0xFFFF8020u;
  auto flat = MakeRef<TFlatVolume>(f.screen.Get(), orange);

  struct TShape {
    const char* name;
    uint8_t deinterlace, key;
  };
  const TShape shapes[] = {{"plain", 0, 0}, {"deinterlaced", 1, 0}, {"keyed", 0, 1}, {"keyed, deinterlaced", 2, 1}};
  for (const TShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    auto draw = [&](TCustomColoringTexture* l1, TCustomColoringTexture* l2, float factor, std::string* shader) {
      TVideoFrameParams params = f.Params(W, H);
      params.Deinterlace = shape.deinterlace;
      params.ChromaKey = shape.key;
      params.KeyU = 54 / 255.0f;
      params.KeyV = 34 / 255.0f;
      params.KeyThreshold = 0.1f;
      params.Grading.Lookup1 = l1;
      params.Grading.Lookup2 = l2;
      params.Grading.Factor = factor;
      std::vector<d3d11::TDrawRecord> records;
      d3d11::RecordDraws(&records);
      auto p = f.Frame([&](T3DDrawer* d) { d->DrawVideoFrame(image.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });
      d3d11::RecordDraws(nullptr);
      auto last = std::find_if(records.rbegin(), records.rend(),
                               [](const d3d11::TDrawRecord& r) { return r.Op == d3d11::TDrawOp::Draw; });
      *shader = last == records.rend() ? "" : last->PixelShader;
      return p;
    };
    std::string one, two, shader;
    auto whole = draw(f.volume.Get(), f.volume.Get(), 0.4f, &one);
    auto blended = draw(f.volume.Get(), copy.Get(), 0.5f, &two);
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(one.back(), '1') << one;
    EXPECT_EQ(two, one.substr(0, one.size() - 1));
    for (int32_t py = 0; py < H; ++py)
      for (int32_t px = 0; px < W; ++px)
        ASSERT_EQ(Pixel(whole.Get(), px, py), Pixel(blended.Get(), px, py)) << px << "," << py;
    // Factor 0 takes the first lookup whole, 1 the second; a half mixes.
    const struct {
      float factor;
      bool oneLookup;
    } factors[] = {{0, true}, {1, true}, {0.5f, false}};
    for (const auto& c : factors) {
      SCOPED_TRACE(c.factor);
      auto p = draw(f.volume.Get(), flat.Get(), c.factor, &shader);
      EXPECT_EQ(shader == one, c.oneLookup) << shader;
      for (auto [px, py] : {std::pair{3, 3}, std::pair{20, 9}, std::pair{28, 27}}) {
        const uint32_t got = Pixel(p.Get(), px, py), table = Pixel(whole.Get(), px, py);
        for (int sh : {0, 8, 16}) {
          const double want = Ch(table, sh) * (1 - c.factor) + Ch(orange, sh) * c.factor;
          EXPECT_NEAR(Ch(got, sh), want, c.oneLookup ? 0 : 1) << px << "," << py << " shift " << sh;
        }
      }
    }
  }
}

TEST(DrawVideoGpu, WithoutPlanesTheRGBAOrThe16BitPlaneIsDrawn) {
  const int32_t W = 32, H = 32;
  TVideoFixture f(W, H);
  auto limited = MakeRef<TLimitedEngine>();
  // A red frame in the RGBA plane; a green one in the 16-bit plane.
  auto rgba = MakeRef<T3DYUV>(f.screen.Get(), W, H, true);
  auto packed = MakeRef<T3DYUV>(f.screen.Get(), W, H, false, [&] {
    limited->Planar = false;
    return limited.Get();
  }());
  ASSERT_TRUE(rgba->RGBAPlane && packed->PackedPlane);
  {
    TRef<TBitmap> b = rgba->LockPlane(4);
    ASSERT_TRUE(b);
    auto* sb = static_cast<TSysBitmap*>(b.Get());
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const uint32_t c = 0xFFFF0000u;
        std::memcpy(sb->ScanLine(y) + 4 * x, &c, 4);
      }
    ASSERT_TRUE(rgba->UnlockPlane(4, b));
    b = packed->LockPlane(3);
    ASSERT_TRUE(b);
    sb = static_cast<TSysBitmap*>(b.Get());
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const uint16_t c = 0x07E0;  // full green
        std::memcpy(sb->ScanLine(y) + 2 * x, &c, 2);
      }
    ASSERT_TRUE(packed->UnlockPlane(3, b));
  }
  const struct {
    const char* name;
    bool planar;
    int32_t level;
    T3DYUV* image;
    uint8_t perspective;
    uint32_t expected;
  } cases[] = {
      {"RGBA", true, 1, rgba.Get(), 0, 0xFFFF0000u},
      {"RGBA through the camera", true, 1, rgba.Get(), 1, 0xFFFF0000u},
      {"RGBA without pixel shaders", true, 0, rgba.Get(), 0, 0xFFFF0000u},
      {"16-bit, flat even with perspective", false, 1, packed.Get(), 1, 0xFF00FF00u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    limited->Planar = c.planar;
    limited->Level = c.level;
    f.drawer->Engine = limited.Get();
    TVideoFrameParams params = f.Params(W, H);
    params.Crop = {0, 0, 16, 32};
    params.Perspective = c.perspective;
    auto p = f.Frame([&](T3DDrawer* d) { d->DrawVideoFrame(c.image, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params); });
    EXPECT_EQ(Pixel(p.Get(), 8, 16), c.expected);
    EXPECT_EQ(Pixel(p.Get(), 24, 16), 0xFF000000u);  // outside the crop
  }
  f.drawer->Engine = nullptr;
}

// A video image of another kind.
class TOtherYUV : public TYUVImage {
 public:
  TOtherYUV() : TYUVImage(8, 8) {}
  TRef<TBitmap> LockPlane(int32_t) override { return nullptr; }
  bool UnlockPlane(int32_t, TRef<TBitmap>&) override { return false; }
  void CommitPlanes() override {}
};

TEST(DrawVideoGpu, BadFramesAndParameters) {
  const int32_t W = 32, H = 32;
  TVideoFixture f(W, H);
  TRef<T3DYUV> image = f.drawer->CreateVideoImage(W, H, false);
  WriteFields(image.Get(), W, H, 100, 100);
  T3DDrawer* d = f.drawer.Get();
  const T3DPoint o{0, 0, 0}, ax{1, 0, 0}, ay{0, 1, 0};
  auto other = MakeRef<TOtherYUV>();
  EXPECT_THROW(d->DrawVideoFrame(other.Get(), o, {0, 0}, ax, ay, f.Params(W, H)), EAssertionFailed);
  EXPECT_THROW(d->DrawVideoFrame(nullptr, o, {0, 0}, ax, ay, f.Params(W, H)), EAssertionFailed);
  const TFloatRect badCrops[] = {{0, 0, 0, 10}, {5, 5, 5, 5}, {10, 0, 0, 10}, {std::nanf(""), 0, 10, 10}};
  for (const TFloatRect& crop : badCrops) {
    TVideoFrameParams params = f.Params(W, H);
    params.Crop = crop;
    EXPECT_THROW(d->DrawVideoFrame(image.Get(), o, {0, 0}, ax, ay, params), EAssertionFailed);
  }
  TVideoFrameParams params = f.Params(W, H);
  params.Deinterlace = 3;
  EXPECT_THROW(d->DrawVideoFrame(image.Get(), o, {0, 0}, ax, ay, params), EAssertionFailed);
  params = f.Params(W, H);
  params.Grading.Lookup2 = nullptr;
  EXPECT_THROW(d->DrawVideoFrame(image.Get(), o, {0, 0}, ax, ay, params), EAssertionFailed);
  EXPECT_TRUE(d->ShaderStack.empty());
  // A crop beyond the frame, a huge one and images without planes draw
  // within their textures or nothing.
  for (const TFloatRect& crop : {TFloatRect{-100, -100, 500, 500}, TFloatRect{0, 0, 1e30f, 1e30f}}) {
    params = f.Params(W, H);
    params.Crop = crop;
    f.Frame([&](T3DDrawer* dr) { dr->DrawVideoFrame(image.Get(), o, {0, 0}, ax, ay, params); });
  }
  for (auto [w, h] : {std::pair{0, 0}, std::pair{40000, 10}, std::pair{20000, 20000}}) {
    TRef<T3DYUV> none = d->CreateVideoImage(w, h, false);
    EXPECT_EQ(none->PlaneY, nullptr);
    auto p = f.Frame([&](T3DDrawer* dr) { dr->DrawVideoFrame(none.Get(), o, {0, 0}, ax, ay, f.Params(W, H)); });
    EXPECT_EQ(Pixel(p.Get(), 4, 4), 0xFF000000u);
  }
  EXPECT_TRUE(d->ShaderStack.empty());
}

// ---- Masks

// The picture of a solid quad item: colour over the rectangle.
std::function<void(T3DDrawer*)> Solid(float l, float t, float r, float b, uint32_t color) {
  return [=](T3DDrawer* d) { d->DrawSolidQuad({l, t, 0}, {r, t}, {l, b}, color); };
}

TEST(DrawMaskGpu, StencilsFollowTheirModel) {
  const int32_t W = 48, H = 32;
  TVideoFixture f(W, H);
  const uint32_t bg = 0xFF204060u;
  auto content = MakeRef<TFakeItem>();
  content->Body = Solid(0, 0, 40, 32, 0xFFC08040u);  // x 40.. stays empty
  auto mask = MakeRef<TFakeItem>();
  // White, mid grey, pure red and nothing, in columns of 10 (8 nothing).
  mask->Body = [](T3DDrawer* d) {
    d->DrawSolidQuad({0, 0, 0}, {10, 0}, {0, 32}, 0xFFFFFFFFu);
    d->DrawSolidQuad({10, 0, 0}, {20, 0}, {10, 32}, 0xFF808080u);
    d->DrawSolidQuad({20, 0, 0}, {30, 0}, {20, 32}, 0xFFFF0000u);
  };
  const struct {
    double opacity;
    int alpha;
  } cases[] = {{100, 255}, {50, 127}, {250, 255}, {-5, 0}, {std::nan(""), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opacity);
    auto p = f.Frame([&](T3DDrawer* d) { d->DrawMasked(mask.Get(), content.Get(), nullptr, c.opacity, 0, {0, 0}); }, bg);
    // The model: stencil s, content t; grey g of s; colour tint x t, alpha
    // max(s) x t.a x opacity, over the background.
    auto model = [&](const double s[3], double ta, int ch) {
      const double g = (1 - std::fabs(s[0] - s[1])) * (1 - std::fabs(s[1] - s[2])) * (1 - std::fabs(s[2] - s[0]));
      const double t[3] = {0xC0 / 255.0, 0x80 / 255.0, 0x40 / 255.0};
      const double b[3] = {0x20 / 255.0, 0x40 / 255.0, 0x60 / 255.0};
      const double a = std::max({s[0], s[1], s[2]}) * ta * c.alpha / 255.0;
      const double tint = s[ch] + (1 - s[ch]) * g;
      return 255 * (tint * t[ch] * a + b[ch] * (1 - a));
    };
    const struct {
      int x;
      double s[3], ta;
    } spots[] = {{5, {1, 1, 1}, 1}, {15, {128 / 255.0, 128 / 255.0, 128 / 255.0}, 1}, {25, {1, 0, 0}, 1},
                 {35, {0, 0, 0}, 1}, {44, {0, 0, 0}, 0}};
    for (const auto& s : spots)
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(Ch(Pixel(p.Get(), s.x, 16), 16 - 8 * ch), model(s.s, s.ta, ch), 1.5) << s.x << " channel " << ch;
  }
  // A mask that draws nothing hides everything.
  auto empty = MakeRef<TFakeItem>();
  auto p = f.Frame([&](T3DDrawer* d) { d->DrawMasked(empty.Get(), content.Get(), nullptr, 100, 0, {0, 0}); }, bg);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(Pixel(p.Get(), x, y), bg) << x << "," << y;
  EXPECT_TRUE(f.drawer->TargetPool->InUse.empty());
}

// Frame after frame, a stencil shades only where both its mask and its
// content drew, and clears of its targets shrink to what the last frame
// drew there; the picture is always what a fresh drawer makes, also after
// the targets served someone else in between or come back in swapped roles.
TEST(DrawMaskGpu, RepeatedStencilsShadeWhereBothDrewAndLeaveNothingBehind) {
  const int32_t W = 64, H = 48;
  const uint32_t bg = 0xFF204060u;
  TVideoFixture f(W, H);
  enum { kNone, kPainted, kSwapped };
  const struct {
    TFloatRect mask, content;
    int between;
  } frames[] = {
      {{4, 4, 40, 30}, {10, 8, 60, 44}, kNone},   {{4, 4, 40, 30}, {10, 8, 60, 44}, kNone},
      {{30, 20, 62, 46}, {0, 0, 36, 26}, kNone},  {{2, 2, 20, 20}, {4, 4, 30, 30}, kPainted},
      {{2, 2, 20, 20}, {4, 4, 30, 30}, kSwapped}, {{20, 10, 50, 40}, {20, 10, 50, 40}, kNone},
      {{0, 0, 10, 10}, {40, 30, 60, 44}, kNone},  {{5, 5, 60, 40}, {0, 0, 64, 48}, kNone},
  };
  TRect lastMask = VoidRect, lastContent = VoidRect;
  for (size_t i = 0; i < std::size(frames); ++i) {
    const auto& c = frames[i];
    SCOPED_TRACE(i);
    auto mask = MakeRef<TFakeItem>();
    mask->Body = Solid(c.mask.Left, c.mask.Top, c.mask.Right, c.mask.Bottom, 0xFFC0C0C0u);
    auto content = MakeRef<TFakeItem>();
    content->Body = Solid(c.content.Left, c.content.Top, c.content.Right, c.content.Bottom, 0xFFC08040u);
    if (c.between != kNone) {
      // Another pass takes both targets, paints them and hands them back
      // (in the other order for the swap).
      f.Frame([&](T3DDrawer* d) {
        TRef<TRenderTargetTexture> a = d->TargetPool->Acquire(f.screen.Get());
        TRef<TRenderTargetTexture> b = d->TargetPool->Acquire(f.screen.Get());
        for (TRenderTargetTexture* t : {a.Get(), b.Get()}) {
          f.screen->PushRenderTarget(t->GetTexture(), 0, 0, true);
          if (c.between == kPainted) f.screen->ClearTarget(0xFFFF00FFu, false);
          f.screen->PushRenderTarget(nullptr, 0, 0, true);
        }
        d->TargetPool->Release(c.between == kSwapped ? a.Get() : b.Get());
        d->TargetPool->Release(c.between == kSwapped ? b.Get() : a.Get());
      });
    }
    std::vector<d3d11::TDrawRecord> records;
    d3d11::RecordDraws(&records);
    auto p = f.Frame([&](T3DDrawer* d) { d->DrawMasked(mask.Get(), content.Get(), nullptr, 100, 0, {0, 0}); }, bg);
    d3d11::RecordDraws(nullptr);
    TVideoFixture fresh(W, H);
    auto want =
        fresh.Frame([&](T3DDrawer* d) { d->DrawMasked(mask.Get(), content.Get(), nullptr, 100, 0, {0, 0}); }, bg);
    int differ = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) differ += Pixel(p.Get(), x, y) != Pixel(want.Get(), x, y);
    EXPECT_EQ(differ, 0);
    // The fill work: the composite covers the overlap (at most two pixels'
    // margin around each drawn rectangle), nothing without one; a target
    // that held the same pass has only the last frame's drawing cleared.
    auto grown = [](const TFloatRect& r) {
      return TRect{static_cast<int32_t>(r.Left) - 2, static_cast<int32_t>(r.Top) - 2,
                   static_cast<int32_t>(std::ceil(r.Right)) + 2, static_cast<int32_t>(std::ceil(r.Bottom)) + 2};
    };
    auto area = [](TRect r) {
      return IntersectRect(r, {0, 0, 64, 48}) ? int64_t{r.Right - r.Left} * (r.Bottom - r.Top) : 0;
    };
    TRect both = grown(c.mask);
    IntersectRect(both, grown(c.content));
    uint64_t composite = 0, cleared = 0;
    int composites = 0;
    for (const d3d11::TDrawRecord& r : records) {
      if (r.Op == d3d11::TDrawOp::Draw && r.PixelShader == "DXBC:ps.premul3") {
        composite += r.Pixels;
        ++composites;
      }
      if (r.Op == d3d11::TDrawOp::Clear && r.TargetHeight != static_cast<uint32_t>(H)) cleared += r.Pixels;
    }
    TFloatRect overlap;
    const bool overlaps = IntersectRectF(overlap, c.mask, c.content);
    EXPECT_EQ(composites, overlaps ? 1 : 0);
    EXPECT_GE(static_cast<int64_t>(composite),
              overlaps ? static_cast<int64_t>((overlap.Right - overlap.Left) * (overlap.Bottom - overlap.Top)) : 0);
    EXPECT_LE(static_cast<int64_t>(composite), overlaps ? area(both) : 0);
    const bool known = i > 0 && c.between == kNone;
    if (known) EXPECT_LE(static_cast<int64_t>(cleared), area(lastMask) + area(lastContent));
    else EXPECT_EQ(static_cast<int64_t>(cleared), 2 * int64_t{W} * H);
    lastMask = grown(c.mask);
    lastContent = grown(c.content);
  }
  EXPECT_TRUE(f.drawer->TargetPool->InUse.empty());
}

TEST(DrawMaskGpu, NormalMapsShiftTheContent) {
  const int32_t W = 64, H = 32;
  TVideoFixture f(W, H);
  // Content: white left of x = 32, blue right of it.
  auto content = MakeRef<TFakeItem>();
  content->Body = [](T3DDrawer* d) {
    d->DrawSolidQuad({0, 0, 0}, {32, 0}, {0, 32}, 0xFFFFFFFFu);
    d->DrawSolidQuad({32, 0, 0}, {64, 0}, {32, 32}, 0xFF0000FFu);
  };
  auto direct = f.Frame([&](T3DDrawer* d) { content->Draw(d); });
  const struct {
    const char* name;
    uint32_t normal;  // 0: the mask draws nothing
    float dx;
    int edge;  // the first blue column
  } cases[] = {
      {"neutral", 0, 8, 32},
      {"red 255 reads 4 pixels to the right", 0xFFFF80FFu, 8, 28},
      {"red 0 reads 4 pixels to the left", 0xFF0080FFu, 8, 36},
      {"negative displacement turns the shift", 0xFFFF80FFu, -8, 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mask = MakeRef<TFakeItem>();
    if (c.normal) mask->Body = Solid(0, 0, 64, 32, c.normal);
    auto p = f.Frame([&](T3DDrawer* d) { d->DrawMasked(mask.Get(), content.Get(), nullptr, 100, 1, {c.dx, c.dx}); });
    for (int x = 0; x < W; ++x) {
      if (std::abs(x - c.edge) <= 1) continue;  // the pixels at the edge may be mixed
      const uint32_t want = x < c.edge ? 0xFFFFFFFFu : 0xFF0000FFu;
      for (int sh : {0, 8, 16}) EXPECT_NEAR(Ch(Pixel(p.Get(), x, 16), sh), Ch(want, sh), 2) << x;
    }
    if (!c.normal) {
      // The neutral normal (128 / 255 - 0.5) still shifts by 1 / 510 of
      // the displacement: a sixtieth of a pixel here, seen only at the
      // content's edge.
      int worst = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          for (int sh : {0, 8, 16})
            if (std::abs(x - 32) > 1)
              worst = std::max(worst, std::abs(Ch(Pixel(p.Get(), x, y), sh) - Ch(Pixel(direct.Get(), x, y), sh)));
      EXPECT_LE(worst, 1);
    }
  }
  EXPECT_TRUE(f.drawer->TargetPool->InUse.empty());
}

TEST(DrawMaskGpu, WholeAreaContentKeepsItsMarginsUnshifted) {
  // The view's logical area is pixels 16..48 of a 64 pixel screen (logical
  // x at pixel x); the content reaches beyond it: blue up to 16, white to
  // 48, nothing after. The displaced content is read from its copy whose
  // area edges are stretched 4 pixels outwards (blue to 12, white to 52).
  const int32_t W = 64, H = 32;
  TVideoFixture f(W, H);
  TViewParams view = f.screen->GetViewState();
  view.LogicalRect = {16, 0, 48, 32};
  view.LogicalSize = {32, 32};
  auto content = MakeRef<TFakeItem>();
  content->Body = [](T3DDrawer* d) {
    d->DrawSolidQuad({-16, 0, 0}, {16, 0}, {-16, 32}, 0xFF0000FFu);
    d->DrawSolidQuad({16, 0, 0}, {48, 0}, {16, 32}, 0xFFFFFFFFu);
  };
  // Red 255 everywhere: every read moves 4 pixels to the right.
  auto mask = MakeRef<TFakeItem>();
  mask->Body = Solid(-16, 0, 80, 32, 0xFFFF80FFu);
  enum { kBlue, kWhite, kBlack };
  const struct {
    bool wholeArea;
    // The margins keep the content unshifted: blue up to 16, nothing
    // beyond 48; without, the whole screen is shifted.
    std::vector<std::pair<int, int>> spots;
  } cases[] = {
      {true, {{2, kBlue}, {13, kBlue}, {20, kWhite}, {44, kWhite}, {52, kBlack}, {60, kBlack}}},
      {false, {{2, kBlue}, {5, kBlue}, {10, kWhite}, {13, kWhite}, {44, kWhite}, {52, kBlack}}},
  };
  const uint32_t colours[] = {0xFF0000FFu, 0xFFFFFFFFu, 0xFF000000u};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wholeArea);
    content->BlurFlag = c.wholeArea;
    auto p = f.Frame([&](T3DDrawer* d) {
      const TViewParams saved = f.screen->GetViewState();
      f.screen->SetView(view);
      d->CurrentView = view;
      d->DrawMasked(mask.Get(), content.Get(), nullptr, 100, 1, {8, 8});
      EXPECT_EQ(f.screen->GetViewState().LogicalRect.Left, 16.0f);
      f.screen->SetView(saved);
      d->CurrentView = saved;
    });
    for (auto [x, colour] : c.spots)
      for (int sh : {0, 8, 16})
        EXPECT_NEAR(Ch(Pixel(p.Get(), x, 16), sh), Ch(colours[colour], sh), 2) << x;
  }
}

// A picture with a distinct opaque colour at every pixel of its first 50 x
// 36, changing by 5 or 7 a step (bilinear drawing at one to one may mix in
// a little of a neighbour).
TRef<TImage> Picture(int32_t w, int32_t h) {
  auto b = CreateSysBitmapOfSize({w, h}, DefaultPixelFormat);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = 0xFF000000u | static_cast<uint32_t>(x * 5 % 256) << 16 |
                         static_cast<uint32_t>(y * 7 % 256) << 8 | static_cast<uint32_t>((x + y) * 3 % 256);
      std::memcpy(b->ScanLine(y) + x * 4, &v, 4);
    }
  return ImageFromBitmap(b.Get(), false, u"fill");
}

TEST(DrawMaskGpu, FillsTileUnderTheContent) {
  const int32_t W = 40, H = 24;
  TVideoFixture f(W, H);
  auto white = MakeRef<TFakeItem>();
  white->Body = Solid(0, 0, static_cast<float>(W), static_cast<float>(H), 0xFFFFFFFFu);
  auto nothing = MakeRef<TFakeItem>();
  const struct {
    int32_t w, h;
  } fills[] = {{16, 10}, {100, 60}};  // tiled; larger than the target: once at (0, 0)
  for (const auto& c : fills) {
    SCOPED_TRACE(c.w);
    TRef<TImage> fill = Picture(c.w, c.h);
    TSysBitmap* src = static_cast<TSysBitmap*>(GetImageBitmap(fill.Get()));
    auto p = f.Frame([&](T3DDrawer* d) { d->DrawMasked(white.Get(), nothing.Get(), fill.Get(), 100, 0, {0, 0}); });
    // Every pixel at least two away from a copy's edges is the picture's
    // own; a copy one pixel off would miss by 5 or more.
    int off = 0, compared = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int u = x % c.w, v = y % c.h;
        if (u < 2 || v < 2 || u > c.w - 3 || v > c.h - 3) continue;
        ++compared;
        const uint32_t want = Pixel(src, u, v), have = Pixel(p.Get(), x, y);
        for (int sh : {0, 8, 16}) off += std::abs(Ch(want, sh) - Ch(have, sh)) > 2;
      }
    EXPECT_EQ(off, 0);
    EXPECT_GT(compared, W * H / 3);
  }
}

TEST(DrawMaskGpu, NothingWithoutPixelShadersAndTargetsReturnAfterARaise) {
  TVideoFixture f(16, 16);
  auto limited = MakeRef<TLimitedEngine>();
  limited->Level = 0;
  f.drawer->Engine = limited.Get();
  auto content = MakeRef<TFakeItem>();
  content->Body = Solid(0, 0, 16, 16, 0xFFFFFFFFu);
  auto mask = MakeRef<TFakeItem>();
  mask->Body = Solid(0, 0, 16, 16, 0xFFFFFFFFu);
  auto p = f.Frame([&](T3DDrawer* d) { d->DrawMasked(mask.Get(), content.Get(), nullptr, 100, 0, {0, 0}); });
  EXPECT_EQ(Pixel(p.Get(), 8, 8), 0xFF000000u);
  EXPECT_EQ(content->Draws + mask->Draws, 0);
  f.drawer->Engine = nullptr;

  // A raising mask: both targets go back, the view and the shader stack are
  // as before.
  mask->Body = [](T3DDrawer*) { throw std::runtime_error("mask failed"); };
  const TViewParams before = f.screen->GetViewState();
  const size_t targets = f.screen->TargetStack.size();
  for (int32_t mode : {0, 1}) {
    auto item = MakeRef<TFakeItem>();
    item->Body = [&](T3DDrawer* d) { d->DrawMasked(mask.Get(), content.Get(), nullptr, 100, mode, {4, 4}); };
    f.drawer->OffscreenMode = true;
    EXPECT_THROW(f.drawer->DrawInScene(item.Get()), std::runtime_error);
    EXPECT_TRUE(f.drawer->TargetPool->InUse.empty());
    EXPECT_TRUE(f.drawer->ShaderStack.empty());
    EXPECT_EQ(f.screen->TargetStack.size(), targets);
    EXPECT_EQ(f.screen->GetViewState().Viewport.Right, before.Viewport.Right);
  }
}

// An item with a blur query.
class TBlurItem : public TFakeItem {
 public:
  float Blur = 0, Opacity = 100;
  bool Nested = false;
  float GetBlur() override { return Blur; }
  float GetOpacity() override { return Opacity; }
  bool HasNestedOpacity() override { return Nested; }
};

TEST(DrawMaskGpu, FramesWithEveryPassMakeNoGLObjectAfterTheFirst) {
  const int32_t W = 96, H = 64;
  TVideoFixture f(W, H);
  TRef<T3DYUV> image = f.drawer->CreateVideoImage(32, 32, false);
  WriteFields(image.Get(), 32, 32, 100, 100);
  auto square = Solid(10, 10, 40, 40, 0xFFFFFFFFu);
  auto blurred = MakeRef<TBlurItem>();
  blurred->Blur = 3000;
  blurred->Body = square;
  auto sharpened = MakeRef<TBlurItem>();
  sharpened->Blur = -50;
  sharpened->Body = square;
  auto nested = MakeRef<TBlurItem>();
  nested->Nested = true;
  nested->Opacity = 50;
  nested->Body = square;
  auto mask = MakeRef<TFakeItem>();
  mask->Body = Solid(0, 0, 48, 64, 0xFFFFFFFFu);
  auto body = [&](T3DDrawer* d) {
    d->DrawItem(blurred.Get());
    d->DrawItem(sharpened.Get());
    d->DrawItem(nested.Get());
    d->DrawMasked(mask.Get(), blurred.Get(), nullptr, 100, 0, {0, 0});
    d->DrawMasked(mask.Get(), nested.Get(), nullptr, 100, 1, {6, 6});
    TVideoFrameParams v = f.Params(32, 32);
    v.Perspective = 1;
    d->DrawVideoFrame(image.Get(), {50, 10, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, v);
  };
  f.Frame(body);
  const d3d11::TObjectCounts after = d3d11::ObjectsMade();
  f.Frame(body);
  f.Frame(body);
  EXPECT_TRUE(d3d11::ObjectsMade() == after);
  const d3d11::TObjectCounts now = d3d11::ObjectsMade();
  EXPECT_EQ(now.Textures, after.Textures);
  EXPECT_EQ(now.OtherGL, after.OtherGL);
  EXPECT_EQ(now.States, after.States);
}

}  // namespace

}  // namespace in_DrawManagerVideoTest
