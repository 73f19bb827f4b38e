/*
 * Draws an off-screen picture into the current target through series of shader passes over pooled
 * textures. Every filter follows one course: Refresh takes the size from the screen's current view
 * and makes pools and shaders, SetParams stores the request, and Apply copies the picture into a
 * pool target, runs its passes and draws the last one for the caller. Refresh has to come first,
 * since Apply does nothing while a pool is absent. Intermediate passes sit between a push and a
 * pop; the last one draws with none of the filter's targets pushed, and Apply then sets the
 * caller's view again.
 */
#include "render/Dev3DFilters2.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/ovNumeric.h"
#include "render/DX11BuiltinShaders.h"
#include "render/Dev3DPixelShaders.h"

namespace Dev3DFilters2 {

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr double kPi = std::numbers::pi;
// The axes of an unscaled quad: one target pixel per source pixel. Scaled draws pass other
// lengths, such as 0.5 to halve the picture and 2 to double it.
const T3DPoint kX{1, 0, 0}, kY{0, 1, 0};

TFloatRect Whole(TCustomTexture* t) {
  return {0, 0, static_cast<float>(t->TexWidth), static_cast<float>(t->TexHeight)};
}

// Takes doubles so that the filters can calculate in double precision and narrow once, here. The
// result always has four values, the ones not given being 0.
TFilterRegister Reg(double a, double b = 0, double c = 0, double d = 0) {
  return {static_cast<float>(a), static_cast<float>(b), static_cast<float>(c), static_cast<float>(d)};
}

}  // namespace

// The count is checked before the copy because Values has room for four floats only. Values that
// are not given stay 0 and are left out of View().
TFilterRegister::TFilterRegister(std::initializer_list<float> values) {
  OV_ASSERT(values.size() <= 4, u"Constant with more than four values");
  std::copy(values.begin(), values.end(), Values);
  Count = static_cast<uint8_t>(values.size());
}

TViewParams TargetView(int32_t w, int32_t h) {
  TViewParams v;
  v.Viewport = {0, 0, w, h};
  v.LogicalRect = {0, 0, static_cast<float>(w), static_cast<float>(h)};
  v.LogicalSize = {static_cast<float>(w), static_cast<float>(h)};
  return v;
}

// Left and top are rounded after p is added, while width and height are rounded on their own, so
// the viewport's size does not depend on where the rectangle lies.
TViewParams RectView(const TFloatRect& r, TFloatPoint p) {
  TViewParams v;
  const float w = r.Right - r.Left, h = r.Bottom - r.Top;
  const int32_t l = RoundHalfEven32(static_cast<double>(r.Left) + p.X), t = RoundHalfEven32(static_cast<double>(r.Top) + p.Y);
  v.Viewport = {l, t, l + RoundHalfEven32(w), t + RoundHalfEven32(h)};
  v.LogicalRect = {0, 0, w, h};
  v.LogicalSize = {w, h};
  v.Translation = p;
  return v;
}

// ---- TCommonFilter

double TCommonFilter::BoundRadius(double radius) const {
  // The 1 keeps the limit above zero for an empty screen. For a 1920 x 1080 screen the limit is 4
  // * 1920 = 7680. The negated test below is also true for NaN, which a plain comparison with 0
  // would let through.
  const double limit = 4.0 * std::max({ScreenRect.Right - ScreenRect.Left, ScreenRect.Bottom - ScreenRect.Top, 1});
  if (!(radius > 0)) return 0;
  return std::min(radius, limit);
}

// With wholeArea the viewport is cut down to the area, otherwise it is the full screen rectangle.
// Both start from the viewport origin that Apply stored in SavedView, so SavedView must be set
// before this is called.
TViewParams TCommonFilter::OutputView(bool wholeArea, const TFloatRect& area) const {
  const TFloatPoint origin{static_cast<float>(SavedView.Viewport.Left), static_cast<float>(SavedView.Viewport.Top)};
  if (wholeArea) return RectView(area, origin);
  return RectView({0, 0, static_cast<float>(ScreenRect.Right), static_cast<float>(ScreenRect.Bottom)}, origin);
}

// Creates the shader on the first call only, so Refresh can run every frame. The field holds the
// reference, which the filter's Dispose gives back.
TShader* TCommonFilter::MakeShader(TShader*& field, const TByteString& code, int32_t blend, int32_t registers) {
  if (!field) field = new TShader(Screen, code, blend, registers);
  return field;
}

bool TCommonFilter::PoolReady(TRenderTargetManager* pool) {
  if (!pool) return false;
  TRef<TRenderTargetTexture> t = pool->Acquire(Screen);
  const bool ok = t->GetTexture() != nullptr;
  pool->Release(t.Get());  // the next Acquire hands it out again
  return ok;
}

// The target's old content is lost, so a pass must never push the texture it is about to read.
// Each push needs one PopTarget; the view set here is not put back by this class, so callers set
// the next view themselves before they draw again.
void TCommonFilter::PushTarget(TRenderTargetTexture* target) {
  Screen->PushRenderTarget(target->GetTexture(), 0, 0, true);
  Screen->ClearTarget(0, false);
  Screen->SetView(TargetView(target->TexWidth, target->TexHeight));
}

// Each target is first pushed alone to be cleared, then both are pushed together, so a single
// PopTarget ends the pair. The view comes from the first one, so both should have the same size,
// as targets of one pool do.
void TCommonFilter::PushTargets(TRenderTargetTexture* first, TRenderTargetTexture* second) {
  for (TRenderTargetTexture* t : {first, second}) {
    Screen->PushRenderTarget(t->GetTexture(), 0, 0, true);
    Screen->ClearTarget(0, false);
    Screen->PushRenderTarget(nullptr, 0, 0, true);
  }
  Screen->PushRenderTargets({first->GetTexture()->GetSurface(0), second->GetTexture()->GetSurface(0)}, 2);
  Screen->SetView(TargetView(first->TexWidth, first->TexHeight));
}

void TCommonFilter::PopTarget() { Screen->PushRenderTarget(nullptr, 0, 0, true); }

// P is the source point that lands on O, and X and Y are the steps in the target for one source
// pixel. Register i of the list goes to shader constant i. The shader is taken off again at the
// end so that it does not affect later drawing.
void TCommonFilter::Draw(TShader* shader, TListView<TFilterRegister> registers, TListView<TCustomTexture*> textures,
                         TListView<TFloatRect> rects, T3DPoint O, TFloatPoint P, T3DPoint X, T3DPoint Y) {
  T3DRenderer* r = Screen->Renderer.Get();
  if (!r) return;
  TDrawOperator* op = shader ? shader->EngineShader.Get() : nullptr;
  if (shader && !op) return;  // a shader without its engine object would draw with the wrong program
  r->SetShader(op);
  for (size_t i = 0; op && i < registers.size(); ++i)
    r->SetShaderConstant(static_cast<int32_t>(i), registers[i].View());
  Screen->DrawColoredQuad(textures, static_cast<int32_t>(textures.size()), O, P, X, Y, rects, kWhite, kWhite, kWhite,
                          kWhite);
  r->SetShader(nullptr);
}

// First draws D unscaled with its corner at P, then lays up to four strips and four corners around
// A. With g at 0 or NaN only the first draw happens.
void TCommonFilter::ExtendEdges(TShader* shader, TListView<TFilterRegister> registers, TCustomTexture* source,
                                const TFloatRect& D, const TFloatRect& A, double g, TFloatPoint P) {
  TCustomTexture* const tex[] = {source};
  Draw(shader, registers, tex, {D}, {P.X, P.Y, 0}, {D.Left, D.Top}, kX, kY);
  if (!(g > 0)) return;
  // A strip is two source pixels wide and is scaled by g / 2, so it covers exactly g: with g = 8
  // each of the two pixels becomes 4 wide.
  const float gf = static_cast<float>(g), half = static_cast<float>(g / 2);
  // A as step 1 placed it.
  const float al = A.Left - D.Left + P.X, at = A.Top - D.Top + P.Y, ar = A.Right - D.Left + P.X,
              ab = A.Bottom - D.Top + P.Y;
  // A side is continued only if it lies less than g outside D. With D.Left = 90, A.Left = 100, g =
  // 8 and P.X = 8, the test 100 > 82 holds, al is 18 and the strip fills 10 to 18.
  const bool left = A.Left > D.Left - gf, top = A.Top > D.Top - gf, right = A.Right < D.Right + gf,
             bottom = A.Bottom < D.Bottom + gf;
  const T3DPoint across{half, 0, 0}, down{0, half, 0};
  if (left) Draw(shader, registers, tex, {{A.Left, A.Top, A.Left + 2, A.Bottom}}, {al - gf, at, 0}, {A.Left, A.Top}, across, kY);
  if (right) Draw(shader, registers, tex, {{A.Right - 2, A.Top, A.Right, A.Bottom}}, {ar, at, 0}, {A.Right - 2, A.Top}, across, kY);
  if (top) Draw(shader, registers, tex, {{A.Left, A.Top, A.Right, A.Top + 2}}, {al, at - gf, 0}, {A.Left, A.Top}, kX, down);
  if (bottom)
    Draw(shader, registers, tex, {{A.Left, A.Bottom - 2, A.Right, A.Bottom}}, {al, ab, 0}, {A.Left, A.Bottom - 2}, kX, down);
  // A corner is needed only where both of its sides were continued; it is stretched along both
  // axes to a g x g square.
  auto corner = [&](bool on, float sx, float sy, float x, float y) {
    if (on) Draw(shader, registers, tex, {{sx, sy, sx + 2, sy + 2}}, {x, y, 0}, {sx, sy}, across, down);
  };
  corner(left && top, A.Left, A.Top, al - gf, at - gf);
  corner(right && top, A.Right - 2, A.Top, ar, at - gf);
  corner(left && bottom, A.Left, A.Bottom - 2, al - gf, ab);
  corner(right && bottom, A.Right - 2, A.Bottom - 2, ar, ab);
}

// ---- TBlurFilter

TFilterRegister TBlurFilter::Weights(double c) {
  // The three outer weights count twice, once on each side of the centre. They add up to 0.705456
  // * c and the centre to 1 - 0.705456 * c, so the total stays 1 and brightness is kept for any c.
  // With c = 0 the pass is a plain copy.
  return Reg(0.065722 * c, 0.108356 * c, 0.17865 * c, 1 - c + 0.294544 * c);
}

// Radius 4 gives no doublings and a mix of 0.5, radius 20 gives 2 and about 0.51, radius 28 gives
// 2 and 1. The strength grows without a jump: just above 7 a second step is added with a mix near
// 0, which changes almost nothing.
void TBlurFilter::PassPlan(double radius, int32_t& doublings, double& lastMix) {
  if (!(radius > 0)) radius = 0;  // NaN too
  radius = std::min(radius, 1e9);
  if (radius > 7) {
    const double l = std::log2(radius / 7);
    doublings = static_cast<int32_t>(std::ceil(l));
    lastMix = l - std::floor(l);
    // For an exact power of two times 7 the fraction is 0, yet ceil added no further step, so the
    // last step must count in full.
    if (lastMix == 0) lastMix = 1;
  } else {
    doublings = 0;
    lastMix = radius > 1 ? (radius - 1) / 6 : 0;
  }
}

// Reads the size from the view that is set at this moment, so it must run while the caller's view
// is in place, not inside a filter pass. ScreenRect also feeds the radius limit and the output
// view.
void TBlurFilter::Refresh() {
  const TRect& vp = Screen->View.Viewport;
  ScreenRect = {0, 0, vp.Right - vp.Left, vp.Bottom - vp.Top};
  if (!FullPool) FullPool = MakeRef<TRenderTargetManager>(true, false, true);
  if (!HalfPool) HalfPool = MakeRef<TRenderTargetManager>(true, false, true);
  FullPool->SetSize(ScreenRect.Right, ScreenRect.Bottom);
  HalfPool->SetSize(ScreenRect.Right / 2, ScreenRect.Bottom / 2);
  MakeShader(Blur7H, PixelShaderCode(TPixelShader::Blur7H), bmPremultiplied, 2);
  MakeShader(Blur7V, PixelShaderCode(TPixelShader::Blur7V), bmPremultiplied, 2);
  MakeShader(Mix2, PixelShaderCode(TPixelShader::Mix2), bmPremultiplied, 1);
}

// Apply halves the stored Radius in place, so each Apply needs its own SetParams call before it.
void TBlurFilter::SetParams(double radius, const TRect& used, const TFloatRect& area, bool extendEdges,
                            bool wholeArea) {
  Radius = radius;
  UsedRect = used;
  Area = area;
  ExtendEdgesFlag = extendEdges;
  WholeArea = wholeArea;
}

// Dividing by the texture's size turns a step in pixels into texture coordinates. Source and
// pushed target come from one pool, so the whole texture is drawn one to one.
void TBlurFilter::Pass(bool vertical, TCustomTexture* S, double step, double c) {
  const double size = vertical ? S->TexHeight : S->TexWidth;
  Draw(vertical ? Blur7V : Blur7H, {Weights(c), {static_cast<float>(step / size)}}, {S}, {Whole(S)}, {0, 0, 0},
       {0, 0}, kX, kY);
}

// Steps 3 and 4: S holds the used rectangle at half size with its top-left
// at Q.
void TBlurFilter::Blur(TRenderTargetTexture* S, TRenderTargetManager* pool, TFloatPoint Q, TRenderTargetTexture* picture) {
  const TRect& U = UsedRect;
  const float uw = static_cast<float>(int64_t{U.Right} - U.Left), uh = static_cast<float>(int64_t{U.Bottom} - U.Top);
  if (Radius >= 0.00001 && Radius < 1) {
    // A gentle softening: the picture mixed with its half-size copy.
    Screen->SetView(OutputView(false, Area));
    const TFloatRect own{static_cast<float>(U.Left), static_cast<float>(U.Top), static_cast<float>(U.Right),
                         static_cast<float>(U.Bottom)};
    Draw(Mix2, {Reg((Radius - 0.00001) / 0.99999)}, {picture, S}, {own, {Q.X, Q.Y, Q.X + uw / 2, Q.Y + uh / 2}},
         {own.Left, own.Top, 0}, {own.Left, own.Top}, kX, kY);
    return;
  }
  TRef<TRenderTargetTexture> W = pool->Acquire(Screen);
  int32_t n = 0;
  double b = 0;
  PassPlan(Radius, n, b);
  // S and W take turns: the horizontal pass writes W, the vertical one writes back over S, whose
  // content is no longer needed by then. A radius of 20 gives full passes with steps 1 and 2, then
  // the mixed pair below with step 4.
  for (int32_t k = 0; k < n; ++k) {
    const double step = std::ldexp(1.0, k);
    PushTarget(W.Get());
    Pass(false, S, step, 1);
    PopTarget();
    PushTarget(S);
    Pass(true, W.Get(), step, 1);
    PopTarget();
  }
  const double step = std::ldexp(1.0, n);
  PushTarget(W.Get());
  Pass(false, S, step, b);
  PopTarget();
  // The last pass: the used rectangle grown by the blur's reach (7 steps at
  // half size), drawn at twice its size with Q on the used rectangle.
  Screen->SetView(OutputView(WholeArea, Area));
  // With step 4 the reach is 28: for Q.X = 100 and a used width of 200 the source runs from 72 to
  // 228. It is clamped to the texture, and O and P still tie Q to the used rectangle's corner, so
  // clamping does not shift the picture.
  const double reach = 7 * step;
  const TFloatRect src{static_cast<float>(std::max(0.0, Q.X - reach)), static_cast<float>(std::max(0.0, Q.Y - reach)),
                       static_cast<float>(std::min<double>(W->TexWidth, Q.X + uw / 2 + reach)),
                       static_cast<float>(std::min<double>(W->TexHeight, Q.Y + uh / 2 + reach))};
  if (src.Right > src.Left && src.Bottom > src.Top)
    Draw(Blur7V, {Weights(b), {static_cast<float>(step / W->TexHeight)}}, {W.Get()}, {src},
         {static_cast<float>(U.Left), static_cast<float>(U.Top), 0}, Q, {2, 0, 0}, {0, 2, 0});
  pool->Release(W.Get());
}

// All checks come before the first push or view change, so an early return leaves the screen's
// state as it was.
void TBlurFilter::Apply(TRenderTargetTexture* picture, const TViewParams& view) {
  if (!picture || !Screen || !Screen->DeviceReady() || !PoolReady(HalfPool.Get()) || !PoolReady(FullPool.Get()) ||
      !picture->GetTexture())
    return;
  SavedView = view;
  Radius = BoundRadius(Radius);
  const TRect& U = UsedRect;
  const float uw = static_cast<float>(int64_t{U.Right} - U.Left), uh = static_cast<float>(int64_t{U.Bottom} - U.Top);
  if (!(uw > 0 && uh > 0)) return;
  const TFloatRect used{static_cast<float>(U.Left), static_cast<float>(U.Top), static_cast<float>(U.Right),
                        static_cast<float>(U.Bottom)};
  if (!ExtendEdgesFlag) {
    TRef<TRenderTargetTexture> H = HalfPool->Acquire(Screen);
    // Centres the half-size picture so that the blur has room on all sides. With a target 500 wide
    // and a used width of 400, Q.X is (500 - 200) / 2 = 150; truncation keeps it on a whole pixel.
    const TFloatPoint Q{std::trunc((H->TexWidth - uw / 2) / 2), std::trunc((H->TexHeight - uh / 2) / 2)};
    PushTarget(H.Get());
    Draw(nullptr, {}, {picture}, {used}, {Q.X, Q.Y, 0}, {used.Left, used.Top}, {0.5f, 0, 0}, {0, 0.5f, 0});
    PopTarget();
    Radius /= 2;
    Blur(H.Get(), HalfPool.Get(), Q, picture);
    HalfPool->Release(H.Get());
  } else {
    // Needs two targets: Q0 gets the whole picture at half size, E the used part with its edges
    // continued. They come from the full-size pool, which leaves room beside the half-size picture
    // for the added strips.
    TRef<TRenderTargetTexture> Q0 = FullPool->Acquire(Screen), E = FullPool->Acquire(Screen);
    PushTarget(Q0.Get());
    Draw(nullptr, {}, {picture}, {Whole(picture)}, {0, 0, 0}, {0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0});
    PopTarget();
    Radius /= 2;
    // The strip width is the halved radius, as everything here is in half-size pixels. Placing the
    // picture at (g, g) leaves exactly that much room at the left and top, and Blur gets the same
    // point as Q.
    const float g = static_cast<float>(Radius);
    PushTarget(E.Get());
    ExtendEdges(nullptr, {}, Q0.Get(), {used.Left / 2, used.Top / 2, used.Right / 2, used.Bottom / 2},
                {Area.Left / 2, Area.Top / 2, Area.Right / 2, Area.Bottom / 2}, g, {g, g});
    PopTarget();
    Blur(E.Get(), FullPool.Get(), {g, g}, picture);
    FullPool->Release(E.Get());
    FullPool->Release(Q0.Get());
  }
  Screen->SetView(SavedView);
}

void TBlurFilter::Dispose() {
  for (TShader** s : {&Blur7H, &Blur7V, &Mix2})
    if (*s) {
      (*s)->Release();
      *s = nullptr;
    }
  FullPool.Reset();
  HalfPool.Reset();
  TCommonFilter::Dispose();
}

// ---- TDirectionBlurFilter

void TDirectionBlurFilter::Refresh() {
  const TRect& vp = Screen->View.Viewport;
  ScreenRect = {0, 0, vp.Right - vp.Left, vp.Bottom - vp.Top};
  if (!Pool) Pool = MakeRef<TRenderTargetManager>(true, false, true);
  Pool->SetSize(ScreenRect.Right, ScreenRect.Bottom);
  MakeShader(DirBox, PixelShaderCode(TPixelShader::DirBox), bmPremultiplied, 2);
  MakeShader(Mix2, PixelShaderCode(TPixelShader::Mix2), bmPremultiplied, 1);
  MakeShader(BinomH, PixelShaderCode(TPixelShader::BinomH), bmPremultiplied, 1);
  // This shader alone replaces the target's pixels instead of blending. That is possible because
  // its passes go only into freshly cleared pool targets, never into the caller's target.
  MakeShader(BinomV, PixelShaderCode(TPixelShader::BinomV), bmCopy, 1);
  MakeShader(DirBoxMax, PixelShaderCode(TPixelShader::DirBoxMax), bmPremultiplied, 2);
  MakeShader(DirBox2, PixelShaderCode(TPixelShader::DirBox2), bmPremultiplied, 2);
  MakeShader(DirBox2B, PixelShaderCode(TPixelShader::DirBox2B), bmPremultiplied, 2);
}

void TDirectionBlurFilter::SetParams(double radius, const TRect& used, const TFloatRect& area, uint8_t kind,
                                     double bokehMix, double direction, bool extendEdges, bool wholeArea) {
  Radius = radius * 0.5;
  // The kind 2 passes sample with a spacing of 2 pixels, or twice the chain's spacing, which makes
  // up for this second halving.
  if (kind == 2) Radius *= 0.5;
  UsedRect = used;
  Area = area;
  Kind = kind;
  BokehMix = bokehMix;
  Direction = direction;
  ExtendEdgesFlag = extendEdges;
  WholeArea = wholeArea;
}

std::vector<TDirectionBlurFilter::TChainStep> TDirectionBlurFilter::Chain(double a) {
  std::vector<TChainStep> steps;
  Chain(a, steps);
  return steps;
}

// Splits a long run of taps into passes whose counts multiply up to a. For a = 50 the first step
// has spacing 1 and 20 taps, the second spacing 20 and 2.5 taps: 20 * 2.5 = 50. An a of 1 or less
// gives no steps.
void TDirectionBlurFilter::Chain(double a, std::vector<TChainStep>& steps) {
  steps.clear();
  double c = std::min(a, MaxTaps), d = 1;
  // c > 1 while d < a, so d grows every step; the bound only guards
  // against rounding.
  while (a > d && std::fabs(d - a) > 0.001 && steps.size() < 64) {
    // Later steps raise the fraction of the count to the tap exponent: 2.5 becomes 2 + sqrt(0.5),
    // about 2.71. The first step uses the count unchanged.
    const double m = steps.empty() ? c : std::trunc(c) + std::pow(c - std::trunc(c), TapExponent);
    steps.push_back({d, c, m});
    d *= c;
    c = std::min(a / d, MaxTaps);
  }
}

// The passes of one Apply: sources alternate between T and U; the last pass
// goes into the current target.
struct TDirectionBlurFilter::TPassCtx {
  TRenderTargetTexture* src;
  TRenderTargetTexture* dst;
  // P is where the used rectangle's corner lies within the pool targets, D the same rectangle in
  // picture pixels. The last pass maps P back onto D's corner.
  TFloatPoint P;
  TFloatRect D;
};

// Lists all passes first and draws them afterwards, because the last one must be known in advance:
// it goes to the caller's target instead of dst.
void TDirectionBlurFilter::Run(TPassCtx& ctx) {
  std::vector<TPass>& passes = passes_;
  passes.clear();
  const double R = Radius;
  bool binomFirst = false;
  auto dirPasses = [&](double angle, TShader* shader, double spacing, double n, double m, bool minusOne) {
    passes.push_back({shader, angle, spacing, n, m, minusOne});
  };
  // Chains of the hexagonal kind keep average and maximum in two pairs of
  // further targets; a chain is one entry with shader null.
  switch (Kind) {
    case 0:
      if (R <= MaxTaps) {
        dirPasses(Direction, DirBox, std::min(R, 1.0), R, R, false);
        dirPasses(Direction + kPi, DirBox, std::min(R, 1.0), R, R, false);
      } else {
        // A radius of 30 gives a = 31 and steps of 20 and 1.55 taps. Both opposite directions run
        // the whole chain, which makes four passes.
        Chain(R + 1, chain_);
        for (double a : {Direction, Direction + kPi})
          for (const TChainStep& s : chain_) dirPasses(a, DirBox, s.Spacing, s.N, s.M, true);
      }
      break;
    case 2:
      if (R <= 1) {
        binomFirst = true;
      } else {
        // The horizontal half of a light smoothing; Apply has already done the vertical half while
        // copying the picture, under the same condition of kind 2 and a radius above 1.
        passes.push_back({BinomH, 0, 0, 0, 0, false});
        for (double a : {Direction + kPi / 2, Direction - kPi / 6, Direction - 5 * kPi / 6})
          if (R <= MaxTaps)
            dirPasses(a, DirBoxMax, 2, R, BokehMix, true);
          else
            dirPasses(a, nullptr, 0, 0, 0, true);
      }
      break;
    case 3:
      for (double a : {kPi / 2, -kPi / 6, -5 * kPi / 6}) dirPasses(a, DirBox, R / 15, 15, 15, false);
      break;
    default:  // 4
      // Two passes of 5 taps do the work of 25: the first covers R / 5 in steps of R / 25, and the
      // second repeats that piece 5 times at a spacing of R / 5.
      for (double a : {kPi / 2, -kPi / 6, -5 * kPi / 6}) {
        dirPasses(a, DirBox, R / 25, 5, 5, false);
        dirPasses(a, DirBox, R / 5, 5, 5, false);
      }
      break;
  }
  if (binomFirst) {
    passes.push_back({BinomV, 0, 0, 0, 0, false});
    passes.push_back({BinomH, 0, 0, 0, 0, false});
  }
  // Turns an angle and a pixel distance into a texture coordinate step. At angle 0 with spacing 2
  // and a width of 1001, minusOne gives 2 / 1000 = 0.002.
  auto stepOf = [&](TCustomTexture* s, double angle, double spacing, bool minusOne) {
    const double w = s->TexWidth - (minusOne ? 1 : 0), h = s->TexHeight - (minusOne ? 1 : 0);
    return Reg(std::cos(angle) * spacing / w, std::sin(angle) * spacing / h);
  };
  // Draws the whole source through the shader into the pushed target, or
  // into the current target with P on the used rectangle.
  auto drawPass = [&](TShader* shader, TListView<TFilterRegister> regs, TListView<TCustomTexture*> sources,
                      bool last) {
    // The whole source is drawn even in the last pass, so colour that was blurred beyond the used
    // rectangle shows too, as far as the output view lets it.
    TFloatRect rects[2];
    OV_ASSERT(sources.size() <= 2, u"A direction blur pass reads at most two sources");
    for (size_t i = 0; i < sources.size(); ++i) rects[i] = Whole(sources[i]);
    const TListView<TFloatRect> used(rects, sources.size());
    if (last)
      Draw(shader, regs, sources, used, {ctx.D.Left, ctx.D.Top, 0}, ctx.P, kX, kY);
    else
      Draw(shader, regs, sources, used, {0, 0, 0}, {0, 0}, kX, kY);
  };
  for (size_t i = 0; i < passes.size(); ++i) {
    const TPass& p = passes[i];
    const bool last = i + 1 == passes.size();
    if (last)
      Screen->SetView(OutputView(WholeArea, Area));
    else
      PushTarget(ctx.dst);
    if (p.shader == BinomH || p.shader == BinomV) {
      // For a radius up to 1 the offset itself shrinks with the radius, so the smoothing fades out
      // towards 0; otherwise it is one full pixel.
      const double k = binomFirst ? R : 1;
      drawPass(p.shader, {Reg(k / ctx.src->TexWidth, k / ctx.src->TexHeight)}, {ctx.src}, last);
    } else if (p.shader) {
      drawPass(p.shader, {stepOf(ctx.src, p.angle, p.spacing, p.minusOne), Reg(p.n, p.m)}, {ctx.src}, last);
    } else {
      // A chain of average-and-maximum steps, then their mix.
      if (!last) PopTarget();
      // The dst target pushed above was popped first, since the chain pushes targets of its own.
      // Together with src and dst, six pool targets are held here until the mix has been drawn.
      TRef<TRenderTargetTexture> pair[2][2] = {{Pool->Acquire(Screen), Pool->Acquire(Screen)},
                                               {Pool->Acquire(Screen), Pool->Acquire(Screen)}};
      int cur = -1;
      Chain(R, chain_);
      for (const TChainStep& s : chain_) {
        // The first step writes pair 0, then the pairs alternate, so a step never reads the pair
        // it writes. The first step reads the single source through DirBox2, later ones both
        // textures of the previous pair through DirBox2B.
        const int next = cur == 0 ? 1 : 0;
        PushTargets(pair[next][0].Get(), pair[next][1].Get());
        if (cur < 0)
          drawPass(DirBox2, {stepOf(ctx.src, p.angle, 2 * s.Spacing, true), Reg(s.N, s.M)}, {ctx.src}, false);
        else
          drawPass(DirBox2B, {stepOf(ctx.src, p.angle, 2 * s.Spacing, true), Reg(s.N, s.M)},
                   {pair[cur][0].Get(), pair[cur][1].Get()}, false);
        PopTarget();
        cur = next;
      }
      if (last)
        Screen->SetView(OutputView(WholeArea, Area));
      else
        PushTarget(ctx.dst);
      // The last target or view is set up again just above, because the chain's pushes changed the
      // view. The pair written last holds the result, and cur stays negative only if the chain had
      // no step.
      if (cur >= 0) drawPass(Mix2, {Reg(BokehMix)}, {pair[cur][0].Get(), pair[cur][1].Get()}, last);
      for (auto& pr : pair)
        for (auto& t : pr) Pool->Release(t.Get());
    }
    if (!last) {
      PopTarget();
      // What was just written becomes the next source. Apply releases through its own references,
      // so the swap does not disturb which target goes back to the pool.
      std::swap(ctx.src, ctx.dst);
    }
  }
}

void TDirectionBlurFilter::Apply(TRenderTargetTexture* picture, const TViewParams& view) {
  if (!picture || !Screen || !Screen->DeviceReady() || !PoolReady(Pool.Get()) || !picture->GetTexture() ||
      Kind == 1 || Kind > 4)
    return;
  SavedView = view;
  Radius = BoundRadius(Radius);
  const TRect& U = UsedRect;
  const float dw = static_cast<float>(int64_t{U.Right} - U.Left), dh = static_cast<float>(int64_t{U.Bottom} - U.Top);
  if (!(dw > 0 && dh > 0)) return;
  const TFloatRect D{static_cast<float>(U.Left), static_cast<float>(U.Top), static_cast<float>(U.Right),
                     static_cast<float>(U.Bottom)};
  TRef<TRenderTargetTexture> T = Pool->Acquire(Screen);
  // Centres the used rectangle on whole pixels: a target 1000 wide and a used width of 400 give
  // P.X = 300, the room into which the blur can spread on either side.
  const TFloatPoint P{std::trunc((T->TexWidth - dw) / 2), std::trunc((T->TexHeight - dh) / 2)};
  TShader* copy = nullptr;
  const TFilterRegister binom[] = {Reg(1.0 / picture->TexWidth, 1.0 / picture->TexHeight)};
  TListView<TFilterRegister> copyRegs;
  // Saves a pass by smoothing vertically during the copy; Run then starts with the matching
  // horizontal pass.
  if (Kind == 2 && Radius > 1) {
    copy = BinomV;
    copyRegs = binom;
  }
  PushTarget(T.Get());
  if (ExtendEdgesFlag)
    ExtendEdges(copy, copyRegs, picture, D, Area, Radius, P);
  else
    Draw(copy, copyRegs, {picture}, {D}, {P.X, P.Y, 0}, {D.Left, D.Top}, kX, kY);
  PopTarget();
  TRef<TRenderTargetTexture> Uu = Pool->Acquire(Screen);
  // Run changes the order of src and dst in ctx, while P and D stay the same for all passes.
  TPassCtx ctx{T.Get(), Uu.Get(), P, D};
  Run(ctx);
  Pool->Release(Uu.Get());
  Pool->Release(T.Get());
  Screen->SetView(SavedView);
}

void TDirectionBlurFilter::Dispose() {
  for (TShader** s : {&DirBox, &Mix2, &BinomH, &BinomV, &DirBoxMax, &DirBox2, &DirBox2B})
    if (*s) {
      (*s)->Release();
      *s = nullptr;
    }
  Pool.Reset();
  TCommonFilter::Dispose();
}

// ---- TNormalMapEnlargeFilter

void TNormalMapEnlargeFilter::Refresh() {
  const TRect& vp = Screen->View.Viewport;
  ScreenRect = {0, 0, vp.Right - vp.Left, vp.Bottom - vp.Top};
  if (!Pool) Pool = MakeRef<TRenderTargetManager>(true, false, true);
  Pool->SetSize(ScreenRect.Right, ScreenRect.Bottom);
  MakeShader(Copy, BuiltinShaders()[3], bmCopy, 1);
}

void TNormalMapEnlargeFilter::SetParams(double radius, const TRect& viewportRect, const TFloatRect& area) {
  Radius = radius;
  ViewportRect = viewportRect;
  Area = area;
}

void TNormalMapEnlargeFilter::Apply(TRenderTargetTexture* picture, const TViewParams& view) {
  if (!picture || !Screen || !Screen->DeviceReady() || !PoolReady(Pool.Get()) || !picture->GetTexture()) return;
  SavedView = view;
  // The bounded radius stays local, so unlike in the blur filters the stored Radius is not changed
  // and Apply can be repeated with the same parameters.
  const double g = BoundRadius(Radius) / 2;
  const TRect& V = ViewportRect;
  const TFloatRect D{static_cast<float>(V.Left), static_cast<float>(V.Top), static_cast<float>(V.Right),
                     static_cast<float>(V.Bottom)};
  TRef<TRenderTargetTexture> T = Pool->Acquire(Screen);
  PushTarget(T.Get());
  // D's corner lies at the target's origin, so at the left and top only the part of a strip that
  // falls inside D is kept. With D.Left = 0, A.Left = 30 and g = 10 the strip covers 20 to 30.
  ExtendEdges(Copy, {}, picture, D, Area, g, {0, 0});
  PopTarget();
  const TFloatPoint origin{static_cast<float>(view.Viewport.Left), static_cast<float>(view.Viewport.Top)};
  Screen->SetView(RectView({0, 0, static_cast<float>(T->TexWidth), static_cast<float>(T->TexHeight)}, origin));
  // The copy shader replaces what the current target holds, transparent pixels included, instead
  // of blending over it. Drawing at D's corner undoes the shift to the origin made above.
  Draw(Copy, {}, {T.Get()}, {Whole(T.Get())}, {D.Left, D.Top, 0}, {0, 0}, kX, kY);
  Pool->Release(T.Get());
  Screen->SetView(SavedView);
}

void TNormalMapEnlargeFilter::Dispose() {
  if (Copy) Copy->Release();
  Copy = nullptr;
  Pool.Reset();
  TCommonFilter::Dispose();
}

}  // namespace Dev3DFilters2
