// GPU filters that the draw manager applies to the off-screen picture of an
// item (a premultiplied render target holding the item at the view's
// viewport origin), writing the result into the screen's current target:
// a Gaussian blur at half resolution (optionally with extended edges),
// motion and hexagonal lens blurs along a direction, and an edge extension
// for displaced pictures. Each filter keeps its own pools and shaders,
// refreshed per frame for the screen's size; every pool target is taken and
// handed back within one Apply. The picture is only read.
//
// Rectangles are in picture (viewport) pixels: the used rectangle is where
// the item drew, the area where the result may go.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "render/Dev3DApp2.h"
#include "render/Dev3DRTPool.h"

namespace Dev3DFilters2 {

// The largest tap count of one pass step and the radius above which the
// direction blurs chain passes; the exponent shapes a chain step's partial
// last tap.
inline constexpr double MaxTaps = 20;
inline constexpr double TapExponent = 0.5;

// Views of the filters (as the draw manager builds them): one that maps
// logical coordinates one to one onto a target of w x h pixels, and the view
// of a rectangle of picture coordinates placed at a viewport origin (which
// clips what is drawn to the rectangle).
TViewParams TargetView(int32_t w, int32_t h);
TViewParams RectView(const TFloatRect& r, TFloatPoint origin);

// The values of one shader register of a filter pass (one to four; more is
// an assertion failure), held in place.
struct TFilterRegister {
  float Values[4] = {0, 0, 0, 0};
  uint8_t Count = 0;
  TFilterRegister() = default;
  TFilterRegister(std::initializer_list<float> values);
  float operator[](size_t i) const { return Values[i]; }
  TListView<float> View() const { return {Values, Count}; }
};

class TCommonFilter : public TRefObject {
 public:
  explicit TCommonFilter(T3DScreen* screen) : Screen(screen) {}
  T3DScreen* Screen = nullptr;  // not owned
  virtual void Apply(TRenderTargetTexture* picture, const TViewParams& view) = 0;

 protected:
  TRect ScreenRect{0, 0, 0, 0};
  TViewParams SavedView;
  // Radii are kept within 4 times the larger side of the screen (NaN and
  // negative radii count as 0), so that every pass count stays bounded.
  double BoundRadius(double radius) const;
  // The output view: the screen rectangle at the saved view's viewport
  // origin, or the area there.
  TViewParams OutputView(bool wholeArea, const TFloatRect& area) const;
  TShader* MakeShader(TShader*& field, const TByteString& code, int32_t blend, int32_t registers);
  // Whether the pool's targets get an engine texture (not so for an empty
  // screen or without a device): a filter draws nothing otherwise, since
  // pushing a target without one would pop the caller's.
  bool PoolReady(TRenderTargetManager* pool);
  // Pushes a target, clears it to transparent and draws through its view.
  void PushTarget(TRenderTargetTexture* target);
  void PushTargets(TRenderTargetTexture* first, TRenderTargetTexture* second);
  void PopTarget();
  // One quad of textures (each with its source rectangle) placed as
  // DrawColoredQuad places it, through the shader with its registers (or
  // the screen's own combining shader for none).
  void Draw(TShader* shader, TListView<TFilterRegister> registers, TListView<TCustomTexture*> textures,
            TListView<TFloatRect> rects, T3DPoint O, TFloatPoint P, T3DPoint X, T3DPoint Y);
  // Edge extension: the part D of the source drawn at P of the pushed
  // target, and the sides of A that lie within g of D's (or beyond)
  // continued by stretching A's two outermost pixel rows or columns across a
  // strip g wide, corners by its 2 x 2 corner pixels.
  void ExtendEdges(TShader* shader, TListView<TFilterRegister> registers, TCustomTexture* source,
                   const TFloatRect& D, const TFloatRect& A, double g, TFloatPoint P);
};

class TBlurFilter : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  TShader* Blur7H = nullptr;  // owned
  TShader* Blur7V = nullptr;  // owned
  TShader* Mix2 = nullptr;    // owned
  TRef<TRenderTargetManager> FullPool, HalfPool;
  TRect UsedRect{0, 0, 0, 0};
  TFloatRect Area{0, 0, 0, 0};
  double Radius = 0;
  bool ExtendEdgesFlag = false, WholeArea = false;

  void Refresh();
  void SetParams(double radius, const TRect& used, const TFloatRect& area, bool extendEdges, bool wholeArea);
  void Apply(TRenderTargetTexture* picture, const TViewParams& view) override;
  void Dispose() override;

  // The seven weights (w0, w1, w2, w3) of a pass with mix c.
  static TFilterRegister Weights(double c);
  // The number of doubling pass pairs and the mix of the last pair for a
  // radius already halved.
  static void PassPlan(double radius, int32_t& doublings, double& lastMix);

 private:
  void Blur(TRenderTargetTexture* S, TRenderTargetManager* pool, TFloatPoint Q, TRenderTargetTexture* picture);
  void Pass(bool vertical, TCustomTexture* S, double step, double c);
};

class TDirectionBlurFilter : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  TRef<TRenderTargetManager> Pool;
  TShader* DirBox = nullptr;     // owned
  TShader* Mix2 = nullptr;       // owned
  TShader* BinomH = nullptr;     // owned
  TShader* BinomV = nullptr;     // owned
  TShader* DirBoxMax = nullptr;  // owned
  TShader* DirBox2 = nullptr;    // owned
  TShader* DirBox2B = nullptr;   // owned
  TRect UsedRect{0, 0, 0, 0};
  TFloatRect Area{0, 0, 0, 0};
  double Radius = 0;
  uint8_t Kind = 0;
  double BokehMix = 0;
  double Direction = 0;
  bool ExtendEdgesFlag = false, WholeArea = false;

  void Refresh();
  // Radius := radius / 2, and / 4 for kind 2.
  void SetParams(double radius, const TRect& used, const TFloatRect& area, uint8_t kind, double bokehMix,
                 double direction, bool extendEdges, bool wholeArea);
  void Apply(TRenderTargetTexture* picture, const TViewParams& view) override;
  void Dispose() override;

  // The steps of a chain: spacing and registers (N, M) of each pass.
  struct TChainStep {
    double Spacing, N, M;
  };
  // Kind 0 chains start from a = radius + 1 and weigh taps by the tap
  // exponent after the first step; kind 2 chains start from the radius.
  static std::vector<TChainStep> Chain(double a);
  // The same into steps (emptied first).
  static void Chain(double a, std::vector<TChainStep>& steps);

 private:
  struct TPassCtx;
  // A pass: the shader (null for a chain of the hexagonal kind), its
  // direction, spacing and registers, and whether the step uses the width
  // less one (the hexagonal passes and the chains).
  struct TPass {
    TShader* shader;
    double angle, spacing, n, m;
    bool minusOne;
  };
  // Kept from one Apply to the next, so that a frame allocates nothing.
  std::vector<TPass> passes_;
  std::vector<TChainStep> chain_;
  void Run(TPassCtx& ctx);
};

class TNormalMapEnlargeFilter : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  TRef<TRenderTargetManager> Pool;
  TShader* Copy = nullptr;  // owned
  double Radius = 0;
  TFloatRect Area{0, 0, 0, 0};
  TRect ViewportRect{0, 0, 0, 0};

  void Refresh();
  void SetParams(double radius, const TRect& viewportRect, const TFloatRect& area);
  void Apply(TRenderTargetTexture* picture, const TViewParams& view) override;
  void Dispose() override;
};

}  // namespace Dev3DFilters2
