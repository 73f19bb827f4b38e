// The GPU filters on llvmpipe: the Gaussian blur against a CPU model of the
// same passes through 8-bit targets, its reach, bounded work for bad radii,
// the direction blurs (single passes and chains, two targets at once) and
// the edge extension; every pool target goes back, and frames after the
// first make no GPU object.
#include "render/Dev3DFilters2.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/d3d11/d3d11.h"
#include "imaging/ImagingTools.h"
#include "render/ScreenTestUtils.h"

namespace in_Dev3DFilters2Test {

using namespace render_test;
using namespace Dev3DFilters2;
// Not the drawing filter of the same name.
using Dev3DFilters2::TCommonFilter;

namespace {

constexpr int32_t SW = 64, SH = 48;  // the screen

// A picture given pixel by pixel (0xAARRGGBB, premultiplied).
class TPatternTexture : public TCustomTexture {
 public:
  TPatternTexture(T3DScreen* s, int32_t w, int32_t h, std::vector<uint32_t> px) : TCustomTexture(s), Px(std::move(px)) {
    SetSize(w, h);
    SetPremultiplied(true);
    Nearest = true;
  }
  std::vector<uint32_t> Px;
  void FillTexture(TSysBitmap* b) override {
    for (int32_t y = 0; y < Height; ++y) std::memcpy(b->ScanLine(y), &Px[static_cast<size_t>(y * Width)], static_cast<size_t>(Width) * 4);
  }
};

// An 8-bit picture as the model sees it: channels 0..255 in double.
struct TImg {
  int w = 0, h = 0;
  std::vector<std::array<double, 4>> px;
  TImg(int width, int height) : w(width), h(height), px(static_cast<size_t>(width * height)) {}
  std::array<double, 4>& At(int x, int y) { return px[static_cast<size_t>(y * w + x)]; }
  std::array<double, 4> Get(int x, int y) const {
    return px[static_cast<size_t>(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))];
  }
  // Linear filtering at texel-space coordinates (centres at i + 0.5),
  // edges clamped.
  std::array<double, 4> Sample(double fx, double fy) const {
    fx -= 0.5;
    fy -= 0.5;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    std::array<double, 4> r{};
    for (int c = 0; c < 4; ++c)
      r[c] = (Get(x0, y0)[c] * (1 - ax) + Get(x0 + 1, y0)[c] * ax) * (1 - ay) +
             (Get(x0, y0 + 1)[c] * (1 - ax) + Get(x0 + 1, y0 + 1)[c] * ax) * ay;
    return r;
  }
  void Quantize() {
    for (auto& p : px)
      for (double& c : p) c = std::round(std::clamp(c, 0.0, 255.0));
  }
};

TImg FromBitmap(TSysBitmap* b, int w, int h) {
  TImg img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = Pixel(b, x, y);
      img.At(x, y) = {double(p >> 16 & 0xFF), double(p >> 8 & 0xFF), double(p & 0xFF), double(p >> 24)};
    }
  return img;
}

// Draws the source rectangle (l, t, r, b) of src scaled by (sx, sy) with its
// top-left at (ox, oy): pixels whose centres lie inside take the filtered
// source.
void DrawScaled(TImg& dst, const TImg& src, double l, double t, double r, double b, double ox, double oy, double sx,
                double sy) {
  for (int y = 0; y < dst.h; ++y)
    for (int x = 0; x < dst.w; ++x) {
      const double u = l + (x + 0.5 - ox) / sx, v = t + (y + 0.5 - oy) / sy;
      if (u >= l && u < r && v >= t && v < b) dst.At(x, y) = src.Sample(u, v);
    }
}

// The model of the blur, pass by pass through 8-bit targets: the half-size
// copy, the pass pairs, the last pass at twice the size. With extend, the
// whole picture at half size is continued at the edges of the (halved) area
// into a screen-size target first (g = the halved radius, an integer here,
// and the area's sides on even pixels), the used rectangle's top-left at
// (g, g).
TImg ModelBlur(const TImg& pic, const TRect& U, double radius, int halfW, int halfH, bool extend = false,
               int fullW = 0, int fullH = 0, TFloatRect area = {0, 0, SW, SH}) {
  const double uw = U.Right - U.Left, uh = U.Bottom - U.Top;
  TImg H(extend ? fullW : halfW, extend ? fullH : halfH);
  double qx = std::trunc((halfW - uw / 2) / 2), qy = std::trunc((halfH - uh / 2) / 2);
  if (!extend) {
    DrawScaled(H, pic, U.Left, U.Top, U.Right, U.Bottom, qx, qy, 0.5, 0.5);
  } else {
    TImg Q0(fullW, fullH);
    DrawScaled(Q0, pic, 0, 0, pic.w, pic.h, 0, 0, 0.5, 0.5);
    Q0.Quantize();
    const double g = radius / 2;
    qx = qy = g;
    const double dl = U.Left / 2.0, dt = U.Top / 2.0, dr = U.Right / 2.0, db = U.Bottom / 2.0;
    const double al = area.Left / 2, at = area.Top / 2, ar = area.Right / 2, ab = area.Bottom / 2;
    DrawScaled(H, Q0, dl, dt, dr, db, g, g, 1, 1);
    const double pl = al - dl + g, pt = at - dt + g, pr = ar - dl + g, pb = ab - dt + g;
    const bool left = al > dl - g, top = at > dt - g, right = ar < dr + g, bottom = ab < db + g;
    if (left) DrawScaled(H, Q0, al, at, al + 2, ab, pl - g, pt, g / 2, 1);
    if (right) DrawScaled(H, Q0, ar - 2, at, ar, ab, pr, pt, g / 2, 1);
    if (top) DrawScaled(H, Q0, al, at, ar, at + 2, pl, pt - g, 1, g / 2);
    if (bottom) DrawScaled(H, Q0, al, ab - 2, ar, ab, pl, pb, 1, g / 2);
    if (left && top) DrawScaled(H, Q0, al, at, al + 2, at + 2, pl - g, pt - g, g / 2, g / 2);
    if (right && top) DrawScaled(H, Q0, ar - 2, at, ar, at + 2, pr, pt - g, g / 2, g / 2);
    if (left && bottom) DrawScaled(H, Q0, al, ab - 2, al + 2, ab, pl - g, pb, g / 2, g / 2);
    if (right && bottom) DrawScaled(H, Q0, ar - 2, ab - 2, ar, ab, pr, pb, g / 2, g / 2);
    halfW = fullW;
    halfH = fullH;
  }
  H.Quantize();
  TImg out(SW, SH);
  const double R = radius / 2;
  if (R >= 0.00001 && R < 1) {
    const double f = (R - 0.00001) / 0.99999;
    for (int y = U.Top; y < U.Bottom; ++y)
      for (int x = U.Left; x < U.Right; ++x) {
        const auto a = pic.Get(x, y), b = H.Sample(qx + (x + 0.5 - U.Left) / 2, qy + (y + 0.5 - U.Top) / 2);
        for (int c = 0; c < 4; ++c) out.At(x, y)[c] = a[c] + (b[c] - a[c]) * f;
      }
    out.Quantize();
    return out;
  }
  int32_t n = 0;
  double b = 0;
  TBlurFilter::PassPlan(R, n, b);
  auto pass = [&](const TImg& S, bool vertical, double step, double c) {
    const TFilterRegister w = TBlurFilter::Weights(c);
    TImg D(S.w, S.h);
    for (int y = 0; y < S.h; ++y)
      for (int x = 0; x < S.w; ++x)
        for (int i = -3; i <= 3; ++i) {
          const double sx = vertical ? x + 0.5 : std::clamp(x + 0.5 + i * step, 0.0, double(S.w));
          const double sy = vertical ? std::clamp(y + 0.5 + i * step, 0.0, double(S.h)) : y + 0.5;
          const auto s = S.Sample(sx, sy);
          for (int ch = 0; ch < 4; ++ch) D.At(x, y)[ch] += w[size_t(3 - std::abs(i))] * s[ch];
        }
    D.Quantize();
    return D;
  };
  for (int k = 0; k < n; ++k) H = pass(pass(H, false, std::ldexp(1.0, k), 1), true, std::ldexp(1.0, k), 1);
  const double step = std::ldexp(1.0, n);
  const TImg W = pass(H, false, step, b);
  const TFilterRegister w = TBlurFilter::Weights(b);
  const double sl = std::max(0.0, qx - 7 * step), st = std::max(0.0, qy - 7 * step),
               sr = std::min<double>(halfW, qx + uw / 2 + 7 * step), sb = std::min<double>(halfH, qy + uh / 2 + 7 * step);
  for (int y = 0; y < SH; ++y)
    for (int x = 0; x < SW; ++x) {
      const double u = qx + (x + 0.5 - U.Left) / 2, v = qy + (y + 0.5 - U.Top) / 2;
      if (u < sl || u >= sr || v < st || v >= sb) continue;
      for (int i = -3; i <= 3; ++i) {
        const auto s = W.Sample(u, std::clamp(v + i * step, 0.0, double(halfH)));
        for (int ch = 0; ch < 4; ++ch) out.At(x, y)[ch] += w[size_t(3 - std::abs(i))] * s[ch];
      }
    }
  out.Quantize();
  return out;
}

struct TFilterFixture {
  TScreenFixture f{SW, SH};
  T3DScreen* s = f.screen.Get();
  TRef<TRenderTargetManager> pictures = MakeRef<TRenderTargetManager>(true, false, true);
  TRef<TRenderTargetTexture> picture, result;
  TImg pictureModel{1, 1};
  TRect used{20, 16, 44, 32};

  TFilterFixture() {
    s->BeginScene();
    pictures->SetSize(SW, SH);
    picture = pictures->Acquire(s);
    result = pictures->Acquire(s);
    // Premultiplied noise over the used rectangle, transparent around it.
    uint32_t seed = 3;
    std::vector<uint32_t> px;
    const int32_t uw = used.Right - used.Left, uh = used.Bottom - used.Top;
    for (int32_t i = 0; i < uw * uh; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t a = seed >> 24;
      uint32_t v = a << 24;
      for (int c = 0; c < 3; ++c) v |= ((seed >> (8 * c) & 0xFF) * a / 255) << (8 * c);
      px.push_back(v);
    }
    auto tex = MakeRef<TPatternTexture>(s, uw, uh, px);
    s->PushRenderTarget(picture->GetTexture(), 0, 0, true);
    s->ClearTarget(0, false);
    s->SetView(TargetView(picture->TexWidth, picture->TexHeight));
    s->DrawTexturedQuad(tex.Get(), {float(used.Left), float(used.Top), 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                        {0, 0, float(uw), float(uh)});
    s->PushRenderTarget(nullptr, 0, 0, true);
    pictureModel = Read(picture.Get(), picture->TexWidth, picture->TexHeight);
  }
  ~TFilterFixture() { s->EndScene(false); }

  TImg Read(TRenderTargetTexture* t, int w, int h) {
    auto b = ReadSurface(t->GetTexture()->GetSurface(0), t->TexWidth, t->TexHeight);
    return FromBitmap(b.Get(), w, h);
  }
  TViewParams ScreenView() { return TargetView(SW, SH); }
  // Applies a filter into the cleared result target and reads it.
  TImg Run(TCommonFilter& filter) {
    s->PushRenderTarget(result->GetTexture(), 0, 0, true);
    s->ClearTarget(0, false);
    s->SetView(ScreenView());
    filter.Apply(picture.Get(), ScreenView());
    s->PushRenderTarget(nullptr, 0, 0, true);
    return Read(result.Get(), SW, SH);
  }
};

// Every channel of got within 3 of want, and the mean difference at most
// meanLimit.
void ExpectNear(const TImg& got, const TImg& want, double meanLimit) {
  ASSERT_EQ(got.px.size(), want.px.size());
  double worst = 0, sum = 0;
  for (size_t i = 0; i < got.px.size(); ++i)
    for (int c = 0; c < 4; ++c) {
      const double d = std::fabs(got.px[i][c] - want.px[i][c]);
      worst = std::max(worst, d);
      sum += d;
    }
  EXPECT_LE(worst, 3);
  EXPECT_LE(sum / (got.px.size() * 4), meanLimit);
}

double AlphaSum(const TImg& img) {
  double sum = 0;
  for (const auto& p : img.px) sum += p[3];
  return sum;
}

TEST(Dev3DFilters2, PassPlanFollowsTheRadius) {
  struct TCase {
    double radius;  // already halved
    int32_t doublings;
    double mix;
  };
  const TCase cases[] = {{7, 0, 1}, {14, 1, 1}, {10.5, 1, std::log2(1.5)}, {1.5, 0, 0.5 / 6}, {0.5, 0, 0},
                         {0.000005, 0, 0}, {150, 5, std::log2(150.0 / 7) - 4},
                         {std::numeric_limits<double>::quiet_NaN(), 0, 0}, {-3, 0, 0},
                         {std::numeric_limits<double>::infinity(), 28, std::log2(1e9 / 7) - 27}};
  for (const TCase& c : cases) {
    int32_t n = -1;
    double b = -1;
    TBlurFilter::PassPlan(c.radius, n, b);
    EXPECT_EQ(n, c.doublings) << c.radius;
    EXPECT_NEAR(b, c.mix, 1e-12) << c.radius;
  }
  // With c = 1 the seven weights sum to 1; with c = 0 the pass copies.
  for (double c : {0.0, 1.0, 0.37}) {
    const TFilterRegister w = TBlurFilter::Weights(c);
    EXPECT_NEAR(w[3] + 2 * (w[0] + w[1] + w[2]), 1.0, 1e-5) << c;
  }
}

TEST(Dev3DFilters2, ChainsStepUpToTheRadius) {
  // 20.5 taps: one step of 20 taps, then one of 1.025 spaced 20.
  auto steps = TDirectionBlurFilter::Chain(20.5);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_DOUBLE_EQ(steps[0].Spacing, 1);
  EXPECT_DOUBLE_EQ(steps[0].N, 20);
  EXPECT_DOUBLE_EQ(steps[0].M, 20);
  EXPECT_DOUBLE_EQ(steps[1].Spacing, 20);
  EXPECT_NEAR(steps[1].N, 1.025, 1e-12);
  EXPECT_NEAR(steps[1].M, 1 + std::sqrt(0.025), 1e-12);
  // The spacing grows by the tap count of each step up to the radius.
  for (double a : {21.0, 43.0, 400.0, 16385.0}) {
    double reach = 1;
    for (const auto& s : TDirectionBlurFilter::Chain(a)) {
      EXPECT_DOUBLE_EQ(s.Spacing, reach);
      EXPECT_LE(s.N, MaxTaps);
      reach *= s.N;
    }
    EXPECT_NEAR(reach, a, 0.001 * a) << a;
  }
  EXPECT_TRUE(TDirectionBlurFilter::Chain(1).empty());
}

TEST(Dev3DFilters2Gpu, BlurEqualsAModelOfItsPasses) {
  TFilterFixture x;
  auto blur = MakeRef<TBlurFilter>(x.s);
  blur->Refresh();
  ASSERT_TRUE(blur->HalfPool);
  const TFloatRect area{0, 0, SW, SH};
  // Below 0.00002 a scaled copy, 1 a softening, then the pass plans around
  // the doubling boundaries, and far beyond the screen.
  for (double radius : {0.00001, 1.0, 3.0, 14.0, 28.0, 60.0, 300.0}) {
    SCOPED_TRACE(radius);
    blur->SetParams(radius, x.used, area, false, false);
    const TImg got = x.Run(*blur);
    const TImg want = ModelBlur(x.pictureModel, x.used, radius, std::max(32, blur->HalfPool->Size.X),
                                std::max(32, blur->HalfPool->Size.Y));
    ExpectNear(got, want, 0.5);
    EXPECT_GT(AlphaSum(got), 0);
    EXPECT_TRUE(blur->HalfPool->InUse.empty());
  }
}

TEST(Dev3DFilters2Gpu, BlurWithExtendedEdgesEqualsAModelOfItsPasses) {
  TFilterFixture x;
  auto blur = MakeRef<TBlurFilter>(x.s);
  blur->Refresh();
  const TFloatRect screen{0, 0, SW, SH},
      tight{float(x.used.Left), float(x.used.Top), float(x.used.Right), float(x.used.Bottom)},
      wider{16, 12, 48, 36};
  struct TCase {
    double radius;
    TFloatRect area;
    double meanLimit;
  };
  // The whole screen: g = 10 continues no side, 18 and 26 all four (with
  // the screen's empty edge). The used rectangle or a little more as the
  // area: its own edge pixels are continued. Strips that stretch two pixels
  // over 10 or 18 come out about half a level brighter on llvmpipe than
  // exact linear filtering (its 8-bit filter arithmetic), hence their mean.
  const TCase cases[] = {{20, screen, 0.5}, {36, screen, 0.5}, {52, screen, 0.5}, {8, tight, 0.5},
                         {20, tight, 0.75}, {36, tight, 0.75}, {12, wider, 0.5}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << " area " << c.area.Left);
    const double meanLimit = c.meanLimit;
    blur->SetParams(c.radius, x.used, c.area, true, false);
    const TImg got = x.Run(*blur);
    const TImg want = ModelBlur(x.pictureModel, x.used, c.radius, 32, 32, true, std::max(32, blur->FullPool->Size.X),
                                std::max(32, blur->FullPool->Size.Y), c.area);
    EXPECT_GT(AlphaSum(want), 0.5 * AlphaSum(x.pictureModel));
    ExpectNear(got, want, meanLimit);
    EXPECT_TRUE(blur->FullPool->InUse.empty());
  }
}

TEST(Dev3DFilters2Gpu, BlurSpreadsNoFurtherThanItsReachAndLeavesThePicture) {
  TFilterFixture x;
  auto blur = MakeRef<TBlurFilter>(x.s);
  blur->Refresh();
  const TImg before = x.pictureModel;
  // Radius 10 (5 at half size): no doubling, step 1, so 14 full pixels.
  blur->SetParams(10, x.used, {0, 0, SW, SH}, false, false);
  const TImg got = x.Run(*blur);
  for (int y = 0; y < SH; ++y)
    for (int xx = 0; xx < SW; ++xx) {
      const bool reach = xx >= x.used.Left - 14 && xx < x.used.Right + 14 && y >= x.used.Top - 14 && y < x.used.Bottom + 14;
      if (!reach) {
        EXPECT_EQ(got.Get(xx, y)[3], 0) << xx << "," << y;
      }
    }
  const TImg after = x.Read(x.picture.Get(), x.picture->TexWidth, x.picture->TexHeight);
  EXPECT_EQ(after.px, before.px);
  // The whole area: nothing outside it.
  blur->SetParams(10, x.used, {24, 20, 40, 28}, false, true);
  const TImg clipped = x.Run(*blur);
  for (int y = 0; y < SH; ++y)
    for (int xx = 0; xx < SW; ++xx)
      if (xx < 24 || xx >= 40 || y < 20 || y >= 28) {
        EXPECT_EQ(clipped.Get(xx, y)[3], 0) << xx << "," << y;
      }
}

TEST(Dev3DFilters2Gpu, BadRadiiAndRectanglesStayBounded) {
  TFilterFixture x;
  auto blur = MakeRef<TBlurFilter>(x.s);
  auto dir = MakeRef<TDirectionBlurFilter>(x.s);
  blur->Refresh();
  dir->Refresh();
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e30,
                        -5};
  for (double r : bad) {
    for (bool extend : {false, true}) {
      blur->SetParams(r, x.used, {0, 0, SW, SH}, extend, false);
      x.Run(*blur);
      EXPECT_LE(blur->Radius, 4.0 * SW);
      for (uint8_t kind : {0, 2, 3, 4}) {
        dir->SetParams(r, x.used, {0, 0, SW, SH}, kind, 0.5, 0.3, extend, false);
        x.Run(*dir);
      }
    }
  }
  // Empty used rectangles and unknown kinds draw nothing.
  blur->SetParams(10, {30, 30, 30, 40}, {0, 0, SW, SH}, false, false);
  EXPECT_EQ(AlphaSum(x.Run(*blur)), 0);
  dir->SetParams(10, x.used, {0, 0, SW, SH}, 9, 0.5, 0, false, false);
  EXPECT_EQ(AlphaSum(x.Run(*dir)), 0);
  EXPECT_TRUE(blur->HalfPool->InUse.empty() && blur->FullPool->InUse.empty() && dir->Pool->InUse.empty());
  // Pools of an empty screen make no targets: nothing is drawn and the
  // caller's target stays current.
  blur->HalfPool->SetSize(0, 0);
  dir->Pool->SetSize(0, 0);
  auto enlarge = MakeRef<TNormalMapEnlargeFilter>(x.s);
  enlarge->Refresh();
  enlarge->Pool->SetSize(0, 0);
  blur->SetParams(10, x.used, {0, 0, SW, SH}, false, false);
  dir->SetParams(10, x.used, {0, 0, SW, SH}, 0, 0, 0, false, false);
  enlarge->SetParams(8, {0, 0, SW, SH}, {0, 0, SW, SH});
  for (TCommonFilter* f : std::initializer_list<TCommonFilter*>{blur.Get(), dir.Get(), enlarge.Get()}) {
    x.s->PushRenderTarget(x.result->GetTexture(), 0, 0, true);
    const size_t depth = x.s->TargetStack.size();
    f->Apply(x.picture.Get(), x.ScreenView());
    EXPECT_EQ(x.s->TargetStack.size(), depth);
    x.s->PushRenderTarget(nullptr, 0, 0, true);
  }
}

TEST(Dev3DFilters2Gpu, DirectionBlursSpreadAlongTheirDirectionAndKeepTheirMass) {
  TFilterFixture x;
  auto dir = MakeRef<TDirectionBlurFilter>(x.s);
  dir->Refresh();
  const double mass = AlphaSum(x.pictureModel);
  struct TCase {
    uint8_t kind;
    double radius;  // before the filter's halving
  };
  // Kind 0 below and above the chain threshold (40 and 42), kind 2 below and
  // above it (80 and 84, with two targets at once), the fixed hexagons.
  const TCase cases[] = {{0, 8}, {0, 40}, {0, 42}, {2, 3}, {2, 20}, {2, 80}, {2, 84}, {3, 12}, {4, 12}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " radius " << c.radius);
    dir->SetParams(c.radius, x.used, {0, 0, SW, SH}, c.kind, 0, 0, false, false);
    const TImg got = x.Run(*dir);
    const double m = AlphaSum(got);
    EXPECT_GT(m, 0.5 * mass);
    EXPECT_LT(m, 1.5 * mass);
    if (c.kind == 0) {
      // Horizontal motion: rows outside the used rectangle stay empty.
      for (int y = 0; y < SH; ++y)
        if (y < x.used.Top || y >= x.used.Bottom) {
          for (int xx = 0; xx < SW; ++xx) EXPECT_EQ(got.Get(xx, y)[3], 0) << xx << "," << y;
        }
    }
    EXPECT_TRUE(dir->Pool->InUse.empty());
  }
}

// The model of the direction blurs of kinds 0, 2 (single passes), 3 and 4:
// the used rectangle copied to the middle of a target, then the passes
// through 8-bit targets, the last one back at the used rectangle.
TImg ModelDirection(const TImg& pic, const TRect& D, uint8_t kind, double radius, double mix, double direction,
                    int tw, int th) {
  const double pi = 3.14159265358979323846;
  double R = radius * 0.5 * (kind == 2 ? 0.5 : 1);
  const double dw = D.Right - D.Left, dh = D.Bottom - D.Top;
  const double px = std::trunc((tw - dw) / 2), py = std::trunc((th - dh) / 2);
  TImg T(tw, th);
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      if (x < px || x >= px + dw || y < py || y >= py + dh) continue;
      const double sx = D.Left + x + 0.5 - px, sy = D.Top + y + 0.5 - py;
      if (kind == 2 && R > 1) {  // the first half of the binomial pre-filter
        const double k[5] = {1, 4, 6, 4, 1};
        for (int i = -2; i <= 2; ++i)
          for (int c = 0; c < 4; ++c) T.At(x, y)[c] += pic.Sample(sx, sy + i)[c] * k[i + 2] / 16;
      } else {
        T.At(x, y) = pic.Sample(sx, sy);
      }
    }
  T.Quantize();
  // A pass: the value at texel-space point (fx, fy) of the source.
  using TFn = std::function<std::array<double, 4>(const TImg&, double, double)>;
  auto dirBox = [](double angle, double spacing, double n, double m, bool minusOne, bool maxMix, double mixF) {
    return TFn([=](const TImg& S, double fx, double fy) {
      const double w = S.w - (minusOne ? 1 : 0), h = S.h - (minusOne ? 1 : 0);
      const double sx = std::cos(angle) * spacing / w * S.w, sy = std::sin(angle) * spacing / h * S.h;
      std::array<double, 4> sum{}, mx{};
      for (int i = 0; i <= n - 1; ++i) {
        const auto t = S.Sample(fx + sx * i, fy + sy * i);
        for (int c = 0; c < 4; ++c) {
          sum[c] += t[c];
          mx[c] = std::max(mx[c], t[c]);
        }
      }
      const auto last = S.Sample(fx + sx * ((maxMix ? n : m) - 1), fy + sy * ((maxMix ? n : m) - 1));
      std::array<double, 4> o{};
      for (int c = 0; c < 4; ++c) {
        const double avg = n <= 0 ? 0 : (sum[c] + last[c] * (n - std::floor(n))) / n;
        o[c] = maxMix ? avg + (std::max(mx[c], last[c]) - avg) * mixF : avg;
      }
      return o;
    });
  };
  std::vector<TFn> passes;
  switch (kind) {
    case 0:
      for (double a : {direction, direction + pi}) {
        if (R <= MaxTaps)
          passes.push_back(dirBox(a, std::min(R, 1.0), R, R, false, false, 0));
        else
          for (const auto& st : TDirectionBlurFilter::Chain(R + 1)) passes.push_back(dirBox(a, st.Spacing, st.N, st.M, true, false, 0));
      }
      break;
    case 2:
      passes.push_back([](const TImg& S, double fx, double fy) {
        const double k[5] = {1, 4, 6, 4, 1};
        std::array<double, 4> o{};
        for (int i = -2; i <= 2; ++i)
          for (int c = 0; c < 4; ++c) o[c] += S.Sample(fx + i, fy)[c] * k[i + 2] / 16;
        return o;
      });
      for (double a : {direction + pi / 2, direction - pi / 6, direction - 5 * pi / 6})
        passes.push_back(dirBox(a, 2, R, 0, true, true, mix));
      break;
    case 3:
      for (double a : {pi / 2, -pi / 6, -5 * pi / 6}) passes.push_back(dirBox(a, R / 15, 15, 15, false, false, 0));
      break;
    default:
      for (double a : {pi / 2, -pi / 6, -5 * pi / 6}) {
        passes.push_back(dirBox(a, R / 25, 5, 5, false, false, 0));
        passes.push_back(dirBox(a, R / 5, 5, 5, false, false, 0));
      }
  }
  TImg S = T;
  for (size_t i = 0; i + 1 < passes.size(); ++i) {
    TImg N(tw, th);
    for (int y = 0; y < th; ++y)
      for (int x = 0; x < tw; ++x) N.At(x, y) = passes[i](S, x + 0.5, y + 0.5);
    N.Quantize();
    S = N;
  }
  TImg out(SW, SH);
  for (int y = 0; y < SH; ++y)
    for (int x = 0; x < SW; ++x) {
      const double fx = x + 0.5 - D.Left + px, fy = y + 0.5 - D.Top + py;
      if (fx < 0 || fx >= tw || fy < 0 || fy >= th) continue;
      out.At(x, y) = passes.back()(S, fx, fy);
    }
  out.Quantize();
  return out;
}

TEST(Dev3DFilters2Gpu, DirectionBlursEqualAModelOfTheirPasses) {
  TFilterFixture x;
  auto dir = MakeRef<TDirectionBlurFilter>(x.s);
  dir->Refresh();
  struct TCase {
    uint8_t kind;
    double radius, direction;
  };
  // Kind 0 below and above the chain threshold (40 and 42 before halving),
  // turned; kind 2 single passes; the fixed hexagons.
  const TCase cases[] = {{0, 7, 0}, {0, 40, 0.4}, {0, 42, 0.4}, {0, 90, 2.0}, {2, 20, 0.3}, {2, 80, 0}, {3, 12, 0}, {4, 30, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " radius " << c.radius);
    dir->SetParams(c.radius, x.used, {0, 0, SW, SH}, c.kind, 0.35, c.direction, false, false);
    const TImg got = x.Run(*dir);
    const TImg want = ModelDirection(x.pictureModel, x.used, c.kind, c.radius, 0.35, c.direction,
                                     x.picture->TexWidth, x.picture->TexHeight);
    EXPECT_GT(AlphaSum(want), 0.5 * AlphaSum(x.pictureModel));
    ExpectNear(got, want, 0.5);
  }
}

TEST(Dev3DFilters2Gpu, FramesAfterTheFirstMakeNoObjects) {
  TFilterFixture x;
  auto blur = MakeRef<TBlurFilter>(x.s);
  auto dir = MakeRef<TDirectionBlurFilter>(x.s);
  auto enlarge = MakeRef<TNormalMapEnlargeFilter>(x.s);
  auto frame = [&] {
    blur->Refresh();
    dir->Refresh();
    enlarge->Refresh();
    for (bool extend : {false, true}) {
      blur->SetParams(30, x.used, {0, 0, SW, SH}, extend, false);
      x.Run(*blur);
    }
    for (uint8_t kind : {0, 2, 3, 4}) {
      dir->SetParams(100, x.used, {0, 0, SW, SH}, kind, 0.5, 0.2, false, false);
      x.Run(*dir);
    }
    enlarge->SetParams(8, {0, 0, SW, SH}, {0, 0, SW, SH});
    x.Run(*enlarge);
  };
  frame();
  const d3d11::TObjectCounts after = d3d11::ObjectsMade();
  frame();
  EXPECT_EQ(d3d11::ObjectsMade(), after);
}

TEST(Dev3DFilters2Gpu, EdgeExtensionContinuesTheOuterPixels) {
  TFilterFixture x;
  auto enlarge = MakeRef<TNormalMapEnlargeFilter>(x.s);
  enlarge->Refresh();
  // The used rectangle as the area inside the whole viewport: its sides are
  // continued 4 pixels outward (g = radius / 2).
  const TFloatRect a{float(x.used.Left), float(x.used.Top), float(x.used.Right), float(x.used.Bottom)};
  enlarge->SetParams(8, {0, 0, SW, SH}, a);
  const TImg got = x.Run(*enlarge);
  const TImg& pic = x.pictureModel;
  for (int y = x.used.Top; y < x.used.Bottom; ++y)
    for (int xx = x.used.Left; xx < x.used.Right; ++xx)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(got.Get(xx, y)[c], pic.Get(xx, y)[c], 1) << xx << "," << y;
  // The left strip stretches the two outermost columns across its 4 pixels
  // (half a source pixel each, filtered linearly); nothing lies beyond it.
  for (int y = x.used.Top; y < x.used.Bottom; ++y)
    for (int xx = x.used.Left - 4; xx < x.used.Left; ++xx) {
      const auto want = pic.Sample(x.used.Left + (xx - (x.used.Left - 4) + 0.5) * 0.5, y + 0.5);
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(got.Get(xx, y)[c], want[c], 2) << xx << "," << y;
    }
  EXPECT_EQ(got.Get(x.used.Left - 6, x.used.Top)[3], 0);
}

}  // namespace

namespace {

// The blur of a photograph against ImageMagick's Gaussian blur at the
// standard deviation of our blur's own impulse response, away from the
// picture's edges (where ours fades to transparent and ImageMagick repeats
// the edge).
TEST(Dev3DFilters2GpuOracle, BlurIsCloseToAGaussianOfItsOwnSpread) {
  namespace ti = testing_imaging;
  if (!ti::HaveProgram("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  ti::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string photo = std::string(OV_TESTDATA_DIR) + "/exif-samples/Canon_40D.jpg";
  ASSERT_TRUE(ti::RunProgram({"convert", photo, "-strip", dir.File("photo.ppm")}));
  ti::Picture pic;
  ASSERT_TRUE(ti::DecodePnm(ti::ReadFileBytes(dir.File("photo.ppm")), pic));
  ASSERT_EQ(pic.Channels, 3);
  constexpr int32_t W = 128, H = 96;
  TScreenFixture f(W, H);
  T3DScreen* s = f.screen.Get();
  s->BeginScene();
  auto pool = MakeRef<TRenderTargetManager>(true, false, true);
  pool->SetSize(W, H);
  auto blur = MakeRef<TBlurFilter>(s);
  blur->Refresh();
  const TRect used{14, 14, 14 + pic.Width, 14 + pic.Height};
  // Draws pixels (0xAARRGGBB) at the used rectangle and blurs them.
  auto run = [&](const std::vector<uint32_t>& px, double radius) {
    TRef<TRenderTargetTexture> picture = pool->Acquire(s), result = pool->Acquire(s);
    auto tex = MakeRef<TPatternTexture>(s, pic.Width, pic.Height, px);
    s->PushRenderTarget(picture->GetTexture(), 0, 0, true);
    s->ClearTarget(0, false);
    s->SetView(TargetView(picture->TexWidth, picture->TexHeight));
    s->DrawTexturedQuad(tex.Get(), {float(used.Left), float(used.Top), 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                        {0, 0, float(pic.Width), float(pic.Height)});
    s->PushRenderTarget(nullptr, 0, 0, true);
    s->PushRenderTarget(result->GetTexture(), 0, 0, true);
    s->ClearTarget(0, false);
    s->SetView(TargetView(W, H));
    blur->SetParams(radius, used, {0, 0, W, H}, false, false);
    blur->Apply(picture.Get(), TargetView(W, H));
    s->PushRenderTarget(nullptr, 0, 0, true);
    auto b = ReadSurface(result->GetTexture()->GetSurface(0), result->TexWidth, result->TexHeight);
    pool->Release(picture.Get());
    pool->Release(result.Get());
    return FromBitmap(b.Get(), W, H);
  };
  std::vector<uint32_t> photoPx;
  for (int32_t y = 0; y < pic.Height; ++y)
    for (int32_t x = 0; x < pic.Width; ++x)
      photoPx.push_back(0xFF000000u | uint32_t(pic.At(x, y, 0)) << 16 | uint32_t(pic.At(x, y, 1)) << 8 | pic.At(x, y, 2));
  // Radii around the pass plan's boundaries (14: one pass pair at step 1;
  // 28: a doubling pair; between them mixed last pairs) while 3 sigma of
  // margin still leaves an inside of the 100 x 68 photograph.
  for (double radius : {4.0, 10.0, 14.0, 18.0, 24.0, 28.0, 34.0}) {
    SCOPED_TRACE(radius);
    // The spread of our blur, from its response to a vertical edge in the
    // middle of the picture (an impulse would drown in 8-bit rounding):
    // the second moment of the edge profile's slope along the middle row.
    std::vector<uint32_t> edge(photoPx.size(), 0);
    const int32_t cx = pic.Width / 2, cy = pic.Height / 2;
    for (int32_t y = 0; y < pic.Height; ++y)
      for (int32_t x = 0; x < cx; ++x) edge[size_t(y * pic.Width + x)] = 0xFFFFFFFFu;
    const TImg response = run(edge, radius);
    double sum = 0, mean = 0, var = 0;
    const int32_t ex = used.Left + cx, ey = used.Top + cy;
    for (int pass = 0; pass < 3; ++pass)
      for (int x = ex - 30; x < ex + 30; ++x) {
        const double d = response.Get(x - 1, ey)[3] - response.Get(x, ey)[3];  // slope at x
        if (pass == 0) sum += d;
        if (pass == 1) mean += d * x / sum;
        if (pass == 2) var += d * (x - mean) * (x - mean) / sum;
      }
    ASSERT_GT(sum, 0);
    const double sigma = std::sqrt(var);
    // ImageMagick at that sigma.
    const std::string out = dir.File("blur.ppm");
    ASSERT_TRUE(ti::RunProgram({"convert", dir.File("photo.ppm"), "-blur", "0x" + std::to_string(sigma), out}));
    ti::Picture ref;
    ASSERT_TRUE(ti::DecodePnm(ti::ReadFileBytes(out), ref));
    const TImg got = run(photoPx, radius);
    const int margin = static_cast<int>(std::ceil(3 * sigma));
    double se = 0;
    int n = 0;
    for (int y = margin; y < pic.Height - margin; ++y)
      for (int x = margin; x < pic.Width - margin; ++x)
        for (int c = 0; c < 3; ++c) {
          const double d = got.Get(x + used.Left, y + used.Top)[c] - ref.At(x, y, c);
          se += d * d;
          ++n;
        }
    ASSERT_GT(n, 0);
    const double rmse = std::sqrt(se / n) / 255;
    EXPECT_LE(rmse, 0.015) << "sigma " << sigma;
  }
  s->EndScene(false);
}

}  // namespace

}  // namespace in_Dev3DFilters2Test
