// The draw manager's pixel shaders, drawn on llvmpipe and compared pixel by
// pixel with their formulas evaluated in double precision (within 1/255).
// Textures are the size of the target, so that uv0 at a pixel centre is a
// texel centre and one texel is a step of 1/16.
#include "render/Dev3DPixelShaders.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/d3d11/d3dShaderCode.h"
#include "render/Dev3DVideoShaders.h"
#include "render/RenderTestUtils.h"

namespace in_Dev3DPixelShadersTest {

using namespace render_test;

namespace {

// The case models place a picture texel at a multiple of 1/N. Because N is a power of two, 1.0f /
// N and 1.0 / N are the same number, so the shader registers and the double precision models step
// by exactly the same amount.
constexpr int N = 16;  // target and picture size
using V4 = std::array<double, 4>;

// A picture as the CPU model sees it: channels (r, g, b, a) in 0..1.
struct TModelTex {
  // px must hold w * h * d texels with x running fastest, then y, then z. At indexes it that way
  // without checking its length.
  int w = 1, h = 1, d = 1;
  // Tells Add how to decode a texel. When set, the colour channels are 0 and the value sits in
  // channel 3, which is why the plane lookups further down read index 3.
  bool alphaOnly = false;
  std::vector<V4> px;
  // Clamping comes before indexing because Sample asks for neighbours outside the picture. At u =
  // 0 its columns are -1 and 0, and both become column 0.
  V4 At(int x, int y, int z = 0) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    z = std::clamp(z, 0, d - 1);
    return px[static_cast<size_t>((z * h + y) * w + x)];
  }
  // Linear filtering with clamped edges, texel centres at (i + 0.5) / size.
  V4 Sample(double u, double v, double s = 0.5) const {
    // Subtracting 0.5 turns a coordinate into a texel index. With w = 16 and u = 3.5 / 16, fx is
    // 3, so the lookup hits texel 3 alone.
    const double fx = u * w - 0.5, fy = v * h - 0.5, fz = s * d - 0.5;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy)),
              z0 = static_cast<int>(std::floor(fz));
    // These fractions stay in 0..1 only because the indices come from floor. For fx = -0.25, floor
    // gives -1 and a fraction of 0.75, while truncation would give 0 and a negative weight.
    const double ax = fx - x0, ay = fy - y0, az = fz - z0;
    V4 r{};
    for (int dz = 0; dz < 2; ++dz)
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          // The third factor makes a flat picture independent of s: with d = 1 only the dz = 0
          // layer counts, at full weight. The weights of the taps sum to 1.
          const double wgt = (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay) * (d > 1 ? (dz ? az : 1 - az) : (dz ? 0 : 1));
          if (wgt == 0) continue;
          const V4 t = At(x0 + dx, y0 + dy, z0 + dz);
          for (int c = 0; c < 4; ++c) r[static_cast<size_t>(c)] += wgt * t[static_cast<size_t>(c)];
        }
    return r;
  }
};

// The operators take their left operand by value and reuse that copy as the result. They work on
// all four channels, so models that treat alpha differently overwrite or rebuild channel 3
// afterwards.
V4 operator+(V4 a, const V4& b) {
  for (size_t c = 0; c < 4; ++c) a[c] += b[c];
  return a;
}
V4 operator*(V4 a, double k) {
  for (double& v : a) v *= k;
  return a;
}
V4 operator*(V4 a, const V4& b) {
  for (size_t c = 0; c < 4; ++c) a[c] *= b[c];
  return a;
}
// There is no minus operator, hence the multiplication by -1. A factor of 0 gives a and 1 gives b;
// 0.2 and 0.7 at 0.3 give 0.35.
V4 Lerp(const V4& a, const V4& b, double f) { return a + (b + a * -1.0) * f; }
V4 Max(V4 a, const V4& b) {
  for (size_t c = 0; c < 4; ++c) a[c] = std::max(a[c], b[c]);
  return a;
}
// Zero alpha yields zero colour, not a division by zero that would put NaN into the comparison.
// Otherwise (0.2, 0.1, 0.4, 0.5) becomes (0.4, 0.2, 0.8, 0.5).
V4 Unprem(const V4& s) { return s[3] == 0 ? V4{0, 0, 0, s[3]} : V4{s[0] / s[3], s[1] / s[3], s[2] / s[3], s[3]}; }
// Maps 0..1 onto the span between the first and last texel centres of a 32 texel axis: 0 goes to
// 0.5 / 32 and 1 to 31.5 / 32. The factors are 31 / 32 and 1 / 64, so they hold for the 32 wide
// volumes only.
double K32(double c) { return c * 0.96875 + 0.015625; }
// The same mapping for the 256 texel curves, with 255 / 256 and 1 / 512. A colour of i / 255 lands
// exactly on the centre of texel i.
double K256(double c) { return c * 0.99609375 + 0.001953125; }

// Advances the caller's seed modulo 2^32 through unsigned wrap-around and returns the upper 24
// bits, since the low bits of such a generator repeat quickly. The top byte of the result is 0, so
// callers fill an alpha byte with a second call.
uint32_t Rand(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}

// The pictures of the table, each as its engine texture and its model.
struct TPicture {
  TRef<T3DTexture> engine;
  TModelTex model;
};

// One fixture serves all cases of a test, so the pictures are built once. The offscreen target is
// declared first because the constructor body needs its renderer, and because members are
// destroyed in reverse order, which drops the texture references before it.
struct TFixture {
  TOffscreen o{N, N};
  std::map<std::string, TPicture> pics;
  // Two targets, because some direction box shaders write two outputs in one draw. Both have the
  // pictures' size.
  TRef<T3DTexture> targets[2];
  // The four channels differ, so a swapped or dropped channel shows up in the comparison.
  const uint32_t colour = 0xB3CC99FFu;  // A, R, G, B
  // The same vertex colour in the model's (r, g, b, a) order. It has to change together with the
  // packed value above.
  const V4 col{0xCC / 255.0, 0x99 / 255.0, 1.0, 0xB3 / 255.0};

  // Calls f once per texel and gives the same value to the engine texture and to the model, so
  // even random pictures agree on both sides. A name may be added once only: a second call would
  // append its texels to the px already stored under it.
  TPicture& Add(const std::string& name, int w, int h, int d, uint8_t format, std::function<uint32_t(int, int, int)> f) {
    TPicture& p = pics[name];
    p.model.w = w;
    p.model.h = h;
    p.model.d = d;
    p.model.alphaOnly = format == tfAlpha8;
    std::vector<uint32_t> raw;
    for (int z = 0; z < d; ++z)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint32_t v = f(x, y, z);
          raw.push_back(v);
          // For an alpha-only picture the low byte is the value. Otherwise the word is A, R, G, B
          // from the top byte down: 0xB3CC99FF gives r = 0.8, g = 0.6, b = 1 and a of about 0.70.
          p.model.px.push_back(p.model.alphaOnly ? V4{0, 0, 0, (v & 0xFF) / 255.0}
                                                 : V4{(v >> 16 & 0xFF) / 255.0, (v >> 8 & 0xFF) / 255.0,
                                                      (v & 0xFF) / 255.0, (v >> 24) / 255.0});
        }
    if (d > 1) {
      p.engine = o.renderer->CreateVolumeTexture(w, h, d);
      auto* vs = dynamic_cast<TVolumeSurface*>(p.engine->GetSurface(0));
      EXPECT_TRUE(vs);
      TRef<TBitmap> b = vs->LockBox(0, 0, 0, 0, w, h, d);
      EXPECT_TRUE(b);
      auto* sb = static_cast<TSysBitmap*>(b.Get());
      for (int r = 0; r < h * d; ++r) std::memcpy(sb->ScanLine(r), &raw[static_cast<size_t>(r * w)], static_cast<size_t>(w) * 4);
      EXPECT_TRUE(vs->UnlockBox(0, b));
    } else {
      p.engine = o.renderer->CreateTexture(format, {w, h}, {w, h}, false);
      FillLevel(p.engine.Get(), 0, w, h, raw);
    }
    // Every picture gets the same sampler settings because the model has a single sampling rule. A
    // change here needs the matching change in TModelTex::Sample and At.
    p.engine->SetFiltering(1);
    p.engine->SetAddressMode(1, 1);
    return p;
  }

  // The random pictures share one seed, so the order of the Add calls decides their content.
  // Inserting or moving a random picture changes those after it, while the lookups and curves are
  // computed from position alone.
  TFixture() {
    uint32_t seed = 7;
    // Colour and alpha are drawn independently, so a colour may exceed its alpha, as it can in a
    // straight alpha picture. The shift by 24 keeps only the low byte of the second number.
    Add("straight", N, N, 1, tfColor, [&](int, int, int) { return Rand(seed) | (Rand(seed) << 24); });
    // Premultiplied, with some fully transparent texels.
    Add("prem", N, N, 1, tfColor, [&](int x, int y, int) {
      // Every fifth diagonal gets alpha 0, which reaches the zero branch of Unprem. Elsewhere each
      // colour is scaled by a / 255 and so cannot exceed alpha: a = 128 with a random byte of 200
      // stores 100.
      const uint32_t a = (x + y) % 5 == 0 ? 0 : Rand(seed) & 0xFF;
      uint32_t v = a << 24;
      for (int c = 0; c < 3; ++c) v |= ((Rand(seed) & 0xFF) * a / 255) << (8 * c);
      return v;
    });
    // A displacement map whose red and green are 0 or 255: with (kx, ky) =
    // (1/8, -1/8) every lookup lands one texel away, on a texel centre
    // (between texels the sampler's own 8-bit precision would decide).
    Add("shift", N, N, 1, tfColor, [&](int, int, int) {
      return 0xFF000000u | (Rand(seed) & 0xFFu) | (Rand(seed) & 1 ? 0xFF0000u : 0) | (Rand(seed) & 1 ? 0xFF00u : 0);
    });
    Add("second", N, N, 1, tfColor, [&](int, int, int) { return Rand(seed) | (Rand(seed) << 24); });
    for (const char* plane : {"Y", "U", "V"})
      Add(plane, N, N, 1, tfAlpha8, [&](int, int, int) { return Rand(seed) & 0xFF; });
    // Smooth lookups: a linear one and a curved one.
    Add("vol1", 32, 32, 32, tfVolume, [](int x, int y, int z) {
      // Red follows x, green follows y and blue runs against z, so a mixed-up axis changes the
      // result.
      return 0xFF000000u | uint32_t(std::lround(255.0 * x / 31)) << 16 | uint32_t(std::lround(255.0 * y / 31)) << 8 |
             uint32_t(std::lround(255.0 * (31 - z) / 31));
    });
    Add("vol2", 32, 32, 32, tfVolume, [](int x, int y, int z) {
      // Red depends on y and green on x, the reverse of vol1, so exchanging the two volumes is
      // visible too. The sine keeps blue between 0.1 and 0.9 of full scale.
      return 0xFF000000u | uint32_t(std::lround(255.0 * (y / 31.0) * (y / 31.0))) << 16 |
             uint32_t(std::lround(255.0 * x / 31)) << 8 | uint32_t(std::lround(255 * (0.5 + 0.4 * std::sin(z / 5.0))));
    });
    Add("curve1", 256, 1, 1, tfColor, [](int i, int, int) {
      // Each channel has its own curve, falling, rising and quadratic: texel 100 holds (155, 100,
      // 39). Reading the wrong channel therefore gives a different value.
      return 0xFF000000u | uint32_t(255 - i) << 16 | uint32_t(i) << 8 | uint32_t(i * i / 255);
    });
    Add("curve2", 256, 1, 1, tfColor, [](int i, int, int) {
      // Differs from curve1 in every channel: texel 100 holds (50, 205, 100).
      return 0xFF000000u | uint32_t(i / 2) << 16 | uint32_t(255 - i / 2) << 8 | uint32_t(i);
    });
    for (auto& t : targets) t = o.renderer->CreateTexture(tfTarget, {N, N}, {N, N}, false);
  }

  // Uses at, so a misspelt picture name throws; operator[] would quietly create an empty picture.
  const TModelTex& M(const std::string& name) { return pics.at(name).model; }
};

// A case is plain data that RunCase carries out. The model must compute with the same numbers as
// the registers, which is why many models use float literals such as 0.3f: the shader receives the
// rounded value, not 0.3.
struct TShaderCase {
  std::string name;
  TByteString code;
  // Position is meaning here: entry i becomes shader constant i, and in the list below entry i
  // goes to texture slot i under its name in the fixture.
  std::vector<std::vector<float>> registers;
  std::vector<std::string> textures;
  // Expected output(s) at uv (uv0 = uv1), given the fixture.
  std::function<std::array<V4, 2>(TFixture&, double u, double v)> model;
  // At most 2, the number of targets in the fixture. With 1 the second model value is not looked
  // at.
  int outputs = 1;
};

// Draws one case into the fixture's targets and compares every pixel.
void RunCase(TFixture& f, const TShaderCase& c) {
  // The trace adds the case name to a failure message, since the comparison itself prints only
  // output, pixel and channel.
  SCOPED_TRACE(c.name);
  T3DRenderer* r = f.o.renderer.Get();
  std::vector<T3DSurface*> surfaces{f.targets[0]->GetSurface(0), f.targets[1]->GetSurface(0)};
  // A failed ASSERT leaves RunCase only; the loop in the test goes on with the next case.
  ASSERT_TRUE(r->SetRenderTargets(surfaces, c.outputs));
  r->SetViewport({0, 0, N, N}, 0, 1);
  // The targets are reused by all cases, so each is bound alone and cleared first. Otherwise a
  // draw that produced nothing could be judged on the pixels of the case before.
  for (auto& t : f.targets) {
    r->SetRenderTarget(t->GetSurface(0), true);
    r->Clear({{0, 0, N, N}}, 1, 0, 0, 1);
  }
  // The clearing loop left a single target bound, so the full set is bound again before drawing.
  ASSERT_TRUE(r->SetRenderTargets(surfaces, c.outputs));
  // The models have no term for what the target held before, so the output has to be stored as it
  // is, without blending.
  TRef<TDrawOperator> shader = r->CreateShader(c.code, bmCopy, static_cast<int32_t>(c.registers.size()));
  ASSERT_TRUE(shader);
  r->SetShader(shader.Get());
  for (size_t i = 0; i < c.registers.size(); ++i) r->SetShaderConstant(static_cast<int32_t>(i), c.registers[i]);
  std::vector<T3DTexture*> tex;
  for (const std::string& n : c.textures) tex.push_back(f.pics.at(n).engine.Get());
  std::vector<TVertexParams> quad = ClipQuad(-1, 1, 1, -1, f.colour);
  // The models receive one uv for both coordinate sets, so the second set must equal the first.
  for (TVertexParams& v : quad) v.Tex[1] = v.Tex[0];
  f.o.list->SetIndices(0, 2, 3);
  f.o.list->SetVertices(0, quad, 0, 6);
  EXPECT_TRUE(r->DrawVertexList(tex, static_cast<int32_t>(tex.size()), f.o.list.Get(), shader.Get()));
  r->SetShader(nullptr);
  // The draw is finished and the targets are released before their content is read back.
  r->SetRenderTarget(nullptr, true);
  for (int k = 0; k < c.outputs; ++k) {
    auto got = ReadSurface(f.targets[k]->GetSurface(0), N, N);
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        // The model is evaluated at the pixel centre: x = 3 gives u = 3.5 / 16, the centre of
        // texel 3. It returns both outputs and k picks the one being compared.
        const V4 e = c.model(f, (x + 0.5) / N, (y + 0.5) / N)[static_cast<size_t>(k)];
        const uint32_t p = Pixel(got.Get(), x, y);
        // Reorders the packed A, R, G, B pixel to match the channel order of V4.
        const int have[4] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF), int(p >> 24)};
        for (int ch = 0; ch < 4; ++ch) {
          // A formula may leave 0..1, as sharpening does, but the target cannot store that, so the
          // expectation is clamped first. A want of 127.4 accepts 127 and 128 but not 129; the
          // 1e-9 absorbs rounding when the distance is exactly 1.
          const double want = std::clamp(e[static_cast<size_t>(ch)], 0.0, 1.0) * 255;
          EXPECT_LE(std::fabs(have[ch] - want), 1.0 + 1e-9) << "output " << k << " pixel " << x << "," << y << " channel "
                                                       << ch << " want " << want << " have " << have[ch];
          // Stops at the first mismatch to keep the log short. HasFailure speaks for the whole
          // test, so after one failed case the later ones are still drawn but leave after their
          // first channel comparison.
          if (::testing::Test::HasFailure()) return;
        }
      }
  }
}

std::array<V4, 2> One(const V4& v) { return {v, V4{}}; }

// The taps of the direction boxes, with the formula's sum, maximum and last.
struct TTaps {
  // Starting the maximum at 0 is sound because channels are never negative.
  V4 sum{}, max{};
};
TTaps Taps(const TModelTex& t, double u, double v, double sx, double sy, double n) {
  TTaps r;
  // Covers the whole taps only: n = 3.5 gives taps 0, 1, 2, n = 4 gives 0 to 3, and n = 0 gives
  // none. The callers add the fractional tap themselves.
  for (int i = 0; i <= n - 1; ++i) {
    const V4 s = t.Sample(u + sx * i, v + sy * i);
    r.sum = r.sum + s;
    r.max = Max(r.max, s);
  }
  return r;
}
double Frac(double x) { return x - std::floor(x); }

// Looks the colour up in both volumes and blends them: fac 0 is vol1 alone, 1 is vol2 alone.
// Channel 3 of the result is the lookup's own alpha, so callers replace or ignore it.
V4 Grade(TFixture& f, const V4& c, double fac) {
  const double kx = K32(c[0]), ky = K32(c[1]), kz = K32(c[2]);
  return Lerp(f.M("vol1").Sample(kx, ky, kz), f.M("vol2").Sample(kx, ky, kz), fac);
}
// Each channel is looked up separately: channel ch picks the position and only channel ch of the
// curve is kept. Channel 3 stays 0 for the caller to fill. The v of 0 is harmless, as a curve is
// one row high.
V4 Curves(TFixture& f, const V4& c, double fac) {
  V4 o{};
  for (size_t ch = 0; ch < 3; ++ch) {
    const double k = K256(c[ch]);
    o[ch] = Lerp(f.M("curve1").Sample(k, 0), f.M("curve2").Sample(k, 0), fac)[ch];
  }
  return o;
}

std::vector<TShaderCase> GeneralCases() {
  const double step = 1.0 / N;
  const float fs = static_cast<float>(step);
  std::vector<TShaderCase> cases;
  // Builds a model for one threshold and amount. The returned lambda outlives this call, so it
  // captures both by value.
  auto unsharp = [](double threshold, double amount) {
    return [=](TFixture& f, double u, double v) {
      const TModelTex& t = f.M("straight");
      auto T = [&](double x, double y) { return t.Sample(u + x / N, v + y / N); };
      const V4 c = T(0, 0);
      // A 3 by 3 blur with weights 1 for corners, 2 for edges and 4 for the centre. They add up to
      // 16, hence the division.
      const V4 blur = (T(-1, -1) + T(1, -1) + T(-1, 1) + T(1, 1) + (T(-1, 0) + T(1, 0) + T(0, -1) + T(0, 1)) * 2.0 +
                       c * 4.0) * (1.0 / 16);
      V4 o = c;
      for (size_t ch = 0; ch < 3; ++ch) {
        const double d = c[ch] - blur[ch];
        // Sharpens a channel only where it differs enough from its blur. With c = 0.6, blur = 0.5
        // and amount 1.5 the result is 0.75. Alpha passes through unchanged.
        if (std::fabs(d) >= threshold) o[ch] = c[ch] + d * amount;
      }
      return One(o);
    };
  };
  // The difference from the blur is a multiple of 1 / 4080 (16 * 255). A threshold of 0.05 would
  // be exactly 204 such steps, a tie that rounding would decide; 0.0501 lies between two steps.
  cases.push_back({"unsharp", PixelShaderCode(TPixelShader::Unsharp), {{fs, fs, 0.0501f, 1.5f}}, {"straight"},
                   unsharp(0.0501, 1.5)});
  // Threshold 0 lets every channel into the sharpening branch, and amount 0 makes that branch add
  // nothing, so the picture must come out unchanged.
  cases.push_back({"unsharp amount 0", PixelShaderCode(TPixelShader::Unsharp), {{fs, fs, 0.0f, 0.0f}}, {"straight"},
                   unsharp(0, 0)});
  // The vertex colour applies to the straight colour, so the texel is divided by its alpha first
  // and multiplied by the combined alpha afterwards.
  cases.push_back({"premul4", PixelShaderCode(TPixelShader::Premul4), {}, {"prem"}, [](TFixture& f, double u, double v) {
                     const V4 w = Unprem(f.M("prem").Sample(u, v)) * f.col;
                     return One({w[0] * w[3], w[1] * w[3], w[2] * w[3], w[3]});
                   }});
  cases.push_back({"premul3", PixelShaderCode(TPixelShader::Premul3), {}, {"straight", "prem"},
                   [](TFixture& f, double u, double v) {
                     const V4 s = f.M("straight").Sample(u, v), t = f.M("prem").Sample(u, v);
                     // g is 1 for a grey mask texel and falls as its channels move apart. Grey
                     // turns the factor below into 1 and leaves the second picture's colour alone;
                     // pure red gives g = 0, so the mask then multiplies channel by channel.
                     const double g = (1 - std::fabs(s[0] - s[1])) * (1 - std::fabs(s[1] - s[2])) *
                                      (1 - std::fabs(s[2] - s[0]));
                     const V4 ut = Unprem(t);
                     V4 o{};
                     for (size_t ch = 0; ch < 3; ++ch) o[ch] = (s[ch] + (1 - s[ch]) * g) * ut[ch];
                     // Coverage is the brightest mask channel times both alphas. The mask's own
                     // alpha and the vertex colour's red, green and blue play no part.
                     o[3] = std::max({s[0], s[1], s[2]}) * t[3] * f.col[3];
                     return One(o);
                   }});
  // The second picture is added at 0.5 and the sum scaled by 0.8. Two full channels would give
  // 1.2, which RunCase clamps to 1.
  cases.push_back({"motion_blur", PixelShaderCode(TPixelShader::MotionBlur), {{0.5f, 0.8f, 0, 0}},
                   {"straight", "second"}, [](TFixture& f, double u, double v) {
                     return One((f.M("straight").Sample(u, v) + f.M("second").Sample(u, v) * 0.5) * 0.8);
                   }});
  cases.push_back({"color_grading", PixelShaderCode(TPixelShader::ColorGrading), {{0.3f, 0, 0, 0}},
                   {"straight", "vol1", "vol2"}, [](TFixture& f, double u, double v) {
                     const V4 s = f.M("straight").Sample(u, v);
                     V4 o = Grade(f, s * f.col, 0.3f);
                     o[3] = s[3] * f.col[3];
                     return One(o);
                   }});
  // The lookup needs straight colour, so the texel is unpremultiplied before grading and the
  // graded colour is multiplied by the final alpha again.
  cases.push_back({"color_grade_prem", PixelShaderCode(TPixelShader::ColorGradePrem), {{0.7f, 0, 0, 0}},
                   {"prem", "vol1", "vol2"}, [](TFixture& f, double u, double v) {
                     const V4 w = Unprem(f.M("prem").Sample(u, v)) * f.col;
                     const V4 g = Grade(f, w, 0.7f);
                     return One({g[0] * w[3], g[1] * w[3], g[2] * w[3], w[3]});
                   }});
  cases.push_back({"color_grade_linear", PixelShaderCode(TPixelShader::ColorGradeLinear), {{0.25f, 0, 0, 0}},
                   {"straight", "curve1", "curve2"}, [](TFixture& f, double u, double v) {
                     const V4 s = f.M("straight").Sample(u, v);
                     V4 o = Curves(f, s * f.col, 0.25);
                     o[3] = s[3] * f.col[3];
                     return One(o);
                   }});
  cases.push_back({"color_grade_linear_prem", PixelShaderCode(TPixelShader::ColorGradeLinearPrem), {{0.6f, 0, 0, 0}},
                   {"prem", "curve1", "curve2"}, [](TFixture& f, double u, double v) {
                     const V4 w = Unprem(f.M("prem").Sample(u, v)) * f.col;
                     const V4 g = Curves(f, w, 0.6f);
                     return One({g[0] * w[3], g[1] * w[3], g[2] * w[3], w[3]});
                   }});
  // The one-lookup forms: the lookup in slot 1 alone, whatever the register.
  cases.push_back({"color_grading_one", PixelShaderCode(TPixelShader::ColorGrading1), {{0.3f, 0, 0, 0}},
                   {"straight", "vol2"}, [](TFixture& f, double u, double v) {
                     const V4 s = f.M("straight").Sample(u, v);
                     const V4 c = s * f.col;
                     V4 o = f.M("vol2").Sample(K32(c[0]), K32(c[1]), K32(c[2]));
                     o[3] = s[3] * f.col[3];
                     return One(o);
                   }});
  // Slot 1 holds vol1 here, so the model asks Grade for factor 0. The 0.7 in the register must
  // have no effect.
  cases.push_back({"color_grade_prem_one", PixelShaderCode(TPixelShader::ColorGradePrem1), {{0.7f, 0, 0, 0}},
                   {"prem", "vol1"}, [](TFixture& f, double u, double v) {
                     const V4 w = Unprem(f.M("prem").Sample(u, v)) * f.col;
                     const V4 g = Grade(f, w, 0);
                     return One({g[0] * w[3], g[1] * w[3], g[2] * w[3], w[3]});
                   }});
  // Slot 1 holds curve2, which Curves returns alone at factor 1.
  cases.push_back({"color_grade_linear_one", PixelShaderCode(TPixelShader::ColorGradeLinear1), {{0.25f, 0, 0, 0}},
                   {"straight", "curve2"}, [](TFixture& f, double u, double v) {
                     const V4 s = f.M("straight").Sample(u, v);
                     V4 o = Curves(f, s * f.col, 1);
                     o[3] = s[3] * f.col[3];
                     return One(o);
                   }});
  cases.push_back({"color_grade_linear_prem_one", PixelShaderCode(TPixelShader::ColorGradeLinearPrem1),
                   {{0.6f, 0, 0, 0}}, {"prem", "curve1"}, [](TFixture& f, double u, double v) {
                     const V4 w = Unprem(f.M("prem").Sample(u, v)) * f.col;
                     const V4 g = Curves(f, w, 0);
                     return One({g[0] * w[3], g[1] * w[3], g[2] * w[3], w[3]});
                   }});
  // Heights come from the blue channel of the four direct neighbours. At the border a neighbour
  // clamps to the pixel itself, which turns that difference one-sided.
  cases.push_back({"heightmap", PixelShaderCode(TPixelShader::Heightmap), {{fs, fs, 0, 0}}, {"straight"},
                   [=](TFixture& f, double u, double v) {
                     const TModelTex& m = f.M("straight");
                     const double l = m.Sample(u - step, v)[2], r = m.Sample(u + step, v)[2],
                                  t = m.Sample(u, v - step)[2], b = m.Sample(u, v + step)[2];
                     // The third component is the positive step, so the length cannot be 0. A flat
                     // area gives (0.5, 0.5, 1) after mapping -1..1 to 0..1; with l = 1, r = 0 and
                     // t = b, the red output is about 0.996.
                     double n[3] = {(l - r) / 2, (b - t) / 2, step};
                     const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                     return One({n[0] / len * 0.5 + 0.5, n[1] / len * 0.5 + 0.5, n[2] / len * 0.5 + 0.5,
                                 m.Sample(u, v)[3]});
                   }});
  cases.push_back({"normalmap", PixelShaderCode(TPixelShader::Normalmap), {{0.125f, -0.125f, 0, 0}}, {"shift", "prem"},
                   [](TFixture& f, double u, double v) {
                     const V4 m = f.M("shift").Sample(u, v);
                     // A map value of 0.5 would mean no shift. Red 1 gives 0.5 * 0.125 = 1 / 16,
                     // one texel to the right, and red 0 one to the left; the negative factor
                     // reverses the direction for green.
                     const V4 c = f.M("prem").Sample(u + (m[0] - 0.5) * 0.125, v + (m[1] - 0.5) * -0.125);
                     V4 o = Unprem(c);
                     o[3] = c[3] * f.col[3];
                     return One(o);
                   }});
  return cases;
}

std::vector<TShaderCase> FilterCases() {
  const float fs = 1.0f / N;
  // Ordered from the outermost tap to the centre, so tap i uses w[3 - |i|]. Twice the first three
  // plus the last is 1, which keeps a flat picture's brightness.
  const double w[4] = {0.065722, 0.108356, 0.17865, 0.294544};
  std::vector<TShaderCase> cases;
  for (bool vertical : {false, true}) {
    cases.push_back({vertical ? "Blur7V" : "Blur7H", PixelShaderCode(vertical ? TPixelShader::Blur7V : TPixelShader::Blur7H),
                     {{float(w[0]), float(w[1]), float(w[2]), float(w[3])}, {2 * fs}}, {"straight"},
                     [=](TFixture& f, double u, double v) {
                       V4 s{};
                       for (int i = -3; i <= 3; ++i) {
                         // Taps are two texels apart, matching the 2 * fs register. Clamping the
                         // coordinate to 0 gives the same edge texel that sampling further out
                         // would.
                         const double o = std::clamp((vertical ? v : u) + i * 2.0 / N, 0.0, 1.0);
                         s = s + f.M("straight").Sample(vertical ? u : o, vertical ? o : v) * w[3 - std::abs(i)];
                       }
                       return One(s);
                     }});
    // Binomial weights 1, 4, 6, 4, 1 over 16, one texel apart. Both directions get the same
    // register, so the axis depends on the shader alone.
    cases.push_back({vertical ? "BinomV" : "BinomH", PixelShaderCode(vertical ? TPixelShader::BinomV : TPixelShader::BinomH),
                     {{fs, fs, 0, 0}}, {"straight"}, [=](TFixture& f, double u, double v) {
                       const double k[5] = {1, 4, 6, 4, 1};
                       V4 s{};
                       for (int i = -2; i <= 2; ++i)
                         s = s + f.M("straight").Sample(u + (vertical ? 0 : i * 1.0 / N), v + (vertical ? i * 1.0 / N : 0)) *
                                     (k[i + 2] / 16);
                       return One(s);
                     }});
  }
  cases.push_back({"Mix2", PixelShaderCode(TPixelShader::Mix2), {{0.3f, 0, 0, 0}}, {"straight", "second"},
                   [](TFixture& f, double u, double v) {
                     return One(Lerp(f.M("straight").Sample(u, v), f.M("second").Sample(u, v), 0.3f));
                   }});
  struct TBox {
    // sx and sy are the uv step between taps, n is the possibly fractional tap count, and m - 1 is
    // the index at which the average takes its fractional tap.
    double sx, sy, n, m;
  };
  // N = 3.5, M = 4: taps 0, 1, 2 and half of tap 3; a diagonal step; a
  // whole N; a tap count of 0.
  const TBox boxes[] = {{1.0 / N, 0, 3.5, 4}, {1.0 / N, 2.0 / N, 5.25, 5.25}, {0, -1.0 / N, 4, 4}, {1.0 / N, 0, 0, 0}};
  for (const TBox& b : boxes) {
    const std::string tag = " step " + std::to_string(b.sx) + "," + std::to_string(b.sy) + " n " + std::to_string(b.n);
    const std::vector<std::vector<float>> regs{{float(b.sx), float(b.sy), 0, 0}, {float(b.n), float(b.m), 0, 0}};
    // The whole taps count fully and the last one by the fraction of n. For 3.5 the weights are 1,
    // 1, 1 and 0.5, divided by 3.5. A count of 0 returns zero before the division. The lambda
    // copies the box, so it stays usable after this function returns.
    auto average = [=](const TModelTex& t, double u, double v) {
      if (b.n <= 0) return V4{};
      const TTaps k = Taps(t, u, v, b.sx, b.sy, b.n);
      return (k.sum + t.Sample(u + b.sx * (b.m - 1), v + b.sy * (b.m - 1)) * Frac(b.n)) * (1 / b.n);
    };
    // The extra tap sits at n - 1, not m - 1: for 3.5 that is index 2.5, halfway between two taps.
    // With n = 0 there are no whole taps, and the result is the sample one step before the pixel.
    auto maximum = [=](const TModelTex& t, double u, double v) {
      return Max(Taps(t, u, v, b.sx, b.sy, b.n).max, t.Sample(u + b.sx * (b.n - 1), v + b.sy * (b.n - 1)));
    };
    cases.push_back({"DirBox" + tag, PixelShaderCode(TPixelShader::DirBox), regs, {"straight"},
                     [=](TFixture& f, double u, double v) { return One(average(f.M("straight"), u, v)); }});
    cases.push_back({"DirBox2" + tag, PixelShaderCode(TPixelShader::DirBox2), regs, {"straight"},
                     [=](TFixture& f, double u, double v) {
                       return std::array<V4, 2>{average(f.M("straight"), u, v), maximum(f.M("straight"), u, v)};
                     },
                     2});
    // The two outputs come from different pictures, the average from slot 0 and the maximum from
    // slot 1.
    cases.push_back({"DirBox2B" + tag, PixelShaderCode(TPixelShader::DirBox2B), regs, {"straight", "second"},
                     [=](TFixture& f, double u, double v) {
                       return std::array<V4, 2>{average(f.M("straight"), u, v), maximum(f.M("second"), u, v)};
                     },
                     2});
    // The formula below divides by n and has no branch for 0, so the empty box is left out.
    if (b.n > 0) {
      const double mix = 0.3;
      // The second register carries n and the mix factor and leaves no room for m. The fractional
      // tap of the average therefore sits at n - 1 too, the same sample that enters the maximum.
      cases.push_back({"DirBoxMax" + tag, PixelShaderCode(TPixelShader::DirBoxMax),
                       {{float(b.sx), float(b.sy), 0, 0}, {float(b.n), float(mix), 0, 0}}, {"straight"},
                       [=](TFixture& f, double u, double v) {
                         const TModelTex& t = f.M("straight");
                         const TTaps k = Taps(t, u, v, b.sx, b.sy, b.n);
                         const V4 last = t.Sample(u + b.sx * (b.n - 1), v + b.sy * (b.n - 1));
                         return One(Lerp((k.sum + last * Frac(b.n)) * (1 / b.n), Max(k.max, last), float(mix)));
                       }});
    }
  }
  return cases;
}

std::vector<TShaderCase> VideoCases() {
  std::vector<TShaderCase> cases;
  // All video cases share this slot order: three planes, then the two volumes.
  const std::vector<std::string> planes{"Y", "U", "V", "vol1", "vol2"};
  // The V plane drives the red axis of the lookup, U the green and p0 the blue. p0 is a parameter
  // so that the deinterlacing cases can pass an interpolated value.
  auto grade = [](TFixture& f, double p0, double u, double v, double fac) {
    return Grade(f, {f.M("V").Sample(u, v)[3], f.M("U").Sample(u, v)[3], p0, 0}, fac);
  };
  auto field = [](TFixture& f, double u, double v, double fld, double offset) {
    const double h = N, row = v * h + offset, base = std::floor(row / 2) * 2 + 0.5, t = (row - base) / 2,
                 line0 = base + fld;
    return f.M("Y").Sample(u, line0 / h)[3] * (1 - t) + f.M("Y").Sample(u, (line0 + 2) / h)[3] * t;
  };
  // The two deviations are added with their signs before the absolute value, so opposite ones
  // cancel. Below the threshold alpha rises with the square of the distance: scale is 1 /
  // threshold, so it reaches the full vertex alpha exactly at the threshold, and d = 0.1 gives
  // about a quarter of it.
  auto key = [](TFixture& f, double u, double v, double threshold, double scale, double ku, double kv) {
    const double d = std::fabs((f.M("U").Sample(u, v)[3] - ku) + (f.M("V").Sample(u, v)[3] - kv)) * 0.5;
    return d < threshold ? d * d * scale * scale * f.col[3] : f.col[3];
  };
  cases.push_back({"color_grade_video", VideoShaderCode(TVideoShader::Video), {{0.4f, 0, 0, 0}}, planes,
                   [=](TFixture& f, double u, double v) {
                     V4 o = grade(f, f.M("Y").Sample(u, v)[3], u, v, 0.4f);
                     o[3] = f.col[3];
                     return One(o);
                   }});
  // (0, 0) reads the even lines only, (1, -1) the odd ones.
  for (auto [fld, off] : {std::pair{0.0f, 0.0f}, std::pair{1.0f, -1.0f}}) {
    // The second register holds the picture height and its reciprocal, the h that the field model
    // works with; the third holds the field and the row offset.
    cases.push_back({"color_grade_deinter field " + std::to_string(fld), VideoShaderCode(TVideoShader::Deinter),
                     {{0.4f, 0, 0, 0}, {float(N), 1.0f / N, 0, 0}, {fld, off, 0, 0}}, planes,
                     [=](TFixture& f, double u, double v) {
                       V4 o = grade(f, field(f, u, v, fld, off), u, v, 0.4f);
                       o[3] = f.col[3];
                       return One(o);
                     }});
  }
  // The key values add up to 1, so the distance moves in steps of 1 / 510. The threshold of 0.2013
  // is about 102.7 steps, which keeps pixels off the comparison's edge; 0.2 would be exactly 102.
  cases.push_back({"color_grade_chromakey", VideoShaderCode(TVideoShader::ChromaKey),
                   {{0.4f, 0, 0, 0}, {0.2013f, 1 / 0.2013f, 0, 0}, {0.45f, 0.55f, 0, 0}}, planes,
                   [=](TFixture& f, double u, double v) {
                     V4 o = grade(f, f.M("Y").Sample(u, v)[3], u, v, 0.4f);
                     o[3] = key(f, u, v, 0.2013f, 1 / 0.2013f, 0.45f, 0.55f);
                     return One(o);
                   }});
  // Both features together, with the key registers moved to 3 and 4 behind the field ones. Only
  // the Y plane is interpolated between lines; U and V are read at the pixel itself.
  cases.push_back({"color_grade_chroma_deinter", VideoShaderCode(TVideoShader::ChromaDeinter),
                   {{0.4f, 0, 0, 0},
                    {float(N), 1.0f / N, 0, 0},
                    {1, -1, 0, 0},
                    {0.2013f, 1 / 0.2013f, 0, 0},
                    {0.45f, 0.55f, 0, 0}},
                   planes, [=](TFixture& f, double u, double v) {
                     V4 o = grade(f, field(f, u, v, 1, -1), u, v, 0.4f);
                     o[3] = key(f, u, v, 0.2013f, 1 / 0.2013f, 0.45f, 0.55f);
                     return One(o);
                   }});
  return cases;
}

// Each test builds its own fixture from the same fixed seed, so the tests do not depend on their
// order.
TEST(Dev3DPixelShadersGpu, GeneralAndGradingShadersFollowTheirFormulas) {
  TFixture f;
  for (const TShaderCase& c : GeneralCases()) RunCase(f, c);
}

TEST(Dev3DPixelShadersGpu, FilterPassesFollowTheirFormulas) {
  TFixture f;
  for (const TShaderCase& c : FilterCases()) RunCase(f, c);
}

TEST(Dev3DPixelShadersGpu, VideoShadersFollowTheirFormulas) {
  TFixture f;
  for (const TShaderCase& c : VideoCases()) RunCase(f, c);
}

// A program whose alpha is the vertex alpha draws its triangles with
// opaque vertices without blending, ahead of the others, and every pixel
// comes out as a blended draw of the same program gives it: the same
// program registered without the mark is the reference, over a random
// background, for a straight and a premultiplied blend.
TEST(Dev3DPixelShadersGpu, VertexAlphaProgramsDrawOpaqueTrianglesUnblendedWithTheSamePixels) {
  const std::string body = "layout(binding = 0) uniform sampler2D Texture0;\n"
                           "void main() { SV_Target = vec4(texture(Texture0, vTexCoord.xy).rgb, vColor.a); }";
  // Both programs share one body and differ only in the last argument, so any difference in the
  // pixels comes from how the draw is carried out.
  const TByteString marked = RegisterPixelProgram("DXBC:test.vertex_alpha", body, true);
  const TByteString plain = RegisterPixelProgram("DXBC:test.vertex_alpha_plain", body);
  const TByteString copy = RegisterPixelProgram(
      "DXBC:test.texture",
      "layout(binding = 0) uniform sampler2D Texture0;\nvoid main() { SV_Target = texture(Texture0, vTexCoord.xy); }");
  EXPECT_TRUE(AlphaIsVertexAlpha(marked));
  EXPECT_FALSE(AlphaIsVertexAlpha(plain));
  constexpr int W = 32;
  TOffscreen o(W, W);
  T3DRenderer* r = o.renderer.Get();
  uint32_t seed = 11;
  // The seed is captured by reference, so each call continues the sequence and the two pictures
  // differ.
  auto picture = [&] {
    std::vector<uint32_t> raw(W * W);
    for (uint32_t& v : raw) v = Rand(seed) | (Rand(seed) << 24);
    TRef<T3DTexture> t = r->CreateTexture(tfColor, {W, W}, {W, W}, false);
    FillLevel(t.Get(), 0, W, W, raw);
    t->SetFiltering(1);
    t->SetAddressMode(1, 1);
    return t;
  };
  TRef<T3DTexture> background = picture(), foreground = picture();
  // Three bands, their triangles interleaved: opaque, one corner at alpha
  // 200, every corner at 128.
  std::vector<TVertexParams> mesh;
  // The bands meet at x = -0.3 and 0.4 without overlapping, so drawing the opaque triangles first
  // cannot change which one covers a pixel. The texture u follows x: (-0.3 + 1) / 2 = 0.35.
  const std::vector<TVertexParams> bands[3] = {ClipQuad(-1, 1, -0.3f, -1, 0xFFFFFFFFu, 0, 0, 0.35f, 1),
                                               ClipQuad(-0.3f, 1, 0.4f, -1, 0xFFFFFFFFu, 0.35f, 0, 0.7f, 1),
                                               ClipQuad(0.4f, 1, 1, -1, 0x80FFFFFFu, 0.7f, 0, 1, 1)};
  for (int t = 0; t < 2; ++t)
    for (int band : {2, 1, 0})
      for (int k = 0; k < 3; ++k) mesh.push_back(bands[band][static_cast<size_t>(3 * t + k)]);
  // Each round adds 9 vertices in band order 2, 1, 0, so band 1's second triangle takes indices 12
  // to 14. The index must follow if the loops change.
  mesh[13].Color = 0xC8FFFFFFu;  // a corner of band 1's second triangle
  struct TCase {
    const char* name;
    uint8_t blend;
  };
  for (const TCase& c : {TCase{"straight", bmAlpha}, TCase{"premultiplied", bmPremultiplied}}) {
    SCOPED_TRACE(c.name);
    // Repaints the background before each run, so both programs blend over identical pixels.
    auto drawWith = [&](const TByteString& code, std::vector<d3d11::TDrawRecord>* records) {
      TRef<TDrawOperator> under = r->CreateShader(copy, bmCopy, 0);
      r->SetShader(nullptr);
      EXPECT_TRUE(o.Draw(ClipQuad(-1, 1, 1, -1, 0xFFFFFFFFu), under.Get(), {background.Get()}));
      TRef<TDrawOperator> shader = r->CreateShader(code, c.blend, 0);
      // Recording starts after the background draw and stops before the read, so the list holds
      // the draws of the mesh alone.
      d3d11::RecordDraws(records);
      EXPECT_TRUE(o.Draw(mesh, shader.Get(), {foreground.Get()}));
      d3d11::RecordDraws(nullptr);
      return o.Read();
    };
    std::vector<d3d11::TDrawRecord> split, whole;
    TRef<TSysBitmap> got = drawWith(marked, &split);
    TRef<TSysBitmap> want = drawWith(plain, &whole);
    // Band 0 and band 1's first triangle unblended, then the rest blended.
    ASSERT_EQ(split.size(), 2u);
    // Three of the six triangles are fully opaque, two in band 0 and one in band 1, which gives 9
    // indices here and 9 in the blended draw. One corner below 255 is enough to move a triangle to
    // the second group.
    EXPECT_FALSE(split[0].Blend.BlendEnable);
    EXPECT_EQ(split[0].Indices, 9u);
    EXPECT_TRUE(split[1].Blend.BlendEnable);
    EXPECT_EQ(split[1].Indices, 9u);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_TRUE(whole[0].Blend.BlendEnable);
    // Equality can be exact: at alpha 1 both blends keep the source and weigh the background by 0.
    // Counting first gives one message with the number of differing pixels.
    int differing = 0;
    for (int y = 0; y < W; ++y)
      for (int x = 0; x < W; ++x) differing += Pixel(got.Get(), x, y) != Pixel(want.Get(), x, y);
    EXPECT_EQ(differing, 0);
  }
}

TEST(Dev3DPixelShaders, VideoProgramsWithoutAChromaKeyWriteTheVertexAlpha) {
  for (TVideoShader v : {TVideoShader::Video, TVideoShader::Deinter, TVideoShader::Video1, TVideoShader::Deinter1})
    EXPECT_TRUE(AlphaIsVertexAlpha(VideoShaderCode(v))) << static_cast<int>(v);
  // These scale the vertex alpha by the key, so opaque vertices do not guarantee opaque pixels and
  // the mark would be wrong.
  for (TVideoShader v : {TVideoShader::ChromaKey, TVideoShader::ChromaDeinter, TVideoShader::ChromaKey1,
                         TVideoShader::ChromaDeinter1})
    EXPECT_FALSE(AlphaIsVertexAlpha(VideoShaderCode(v))) << static_cast<int>(v);
  // Its alpha also includes the texture's alpha, so it must not carry the mark either.
  EXPECT_FALSE(AlphaIsVertexAlpha(PixelShaderCode(TPixelShader::ColorGrading)));
}

// Walks both enumerations by number, which relies on their values running from 0 to the count
// without gaps.
TEST(Dev3DPixelShaders, EveryCodeIsARegisteredProgram) {
  std::set<std::string> seen;
  for (int i = 0; i < kPixelShaderCount; ++i) {
    const TByteString& code = PixelShaderCode(static_cast<TPixelShader>(i));
    EXPECT_EQ(code.View().substr(0, 4), "DXBC");
    EXPECT_FALSE(d3d11::FindShaderCode(code.View(), d3d11::TShaderStage::Pixel).empty()) << i;
    seen.insert(std::string(code.View()));
  }
  for (int i = 0; i < kVideoShaderCount; ++i) {
    const TByteString& code = VideoShaderCode(static_cast<TVideoShader>(i));
    EXPECT_FALSE(d3d11::FindShaderCode(code.View(), d3d11::TShaderStage::Pixel).empty()) << i;
    seen.insert(std::string(code.View()));
  }
  // The set drops duplicates, so the sizes match only if no two programs share a code, within one
  // enumeration or across both.
  EXPECT_EQ(seen.size(), size_t{kPixelShaderCount + kVideoShaderCount});
}

}  // namespace

}  // namespace in_Dev3DPixelShadersTest
