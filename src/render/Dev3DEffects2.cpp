#include "render/Dev3DEffects2.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovNumeric.h"
#include "render/ovDrawFilter2.h"

std::function<TRef<TDrawFilter>(TRefObject*, const TVekEffect&)> SlideEffectFilterFactory;

namespace {

bool FlagAt(const TVekEffect& e, size_t i) { return i < e.Flags.size() && e.Flags[i]; }
int32_t IntAt(const TVekEffect& e, size_t i) { return i < e.IntParams.size() ? e.IntParams[i] : 0; }
float FloatAt(const TVekEffect& e, size_t i) { return i < e.FloatParams.size() ? e.FloatParams[i] : 0.f; }

// Index of the first set flag among the given ones, or -1.
template <size_t N>
int FirstSet(const TVekEffect& e, const size_t (&flags)[N]) {
  for (size_t k = 0; k < N; ++k)
    if (FlagAt(e, flags[k])) return static_cast<int>(k);
  return -1;
}

TRef<TDrawFilter> MakeRoll(int32_t width, int32_t height, const TVekEffect& e) {
  const int32_t mode = (FlagAt(e, 2) || FlagAt(e, 4) || FlagAt(e, 7) || FlagAt(e, 9)) ? 15 : 14;
  static constexpr size_t dirFlags[] = {2, 3, 4, 5, 6, 7, 8, 9};
  static constexpr int32_t dirs[] = {3, 4, 4, 3, 1, 2, 2, 1};
  const int k = FirstSet(e, dirFlags);
  int32_t direction = k < 0 ? 1 : dirs[k];
  if (FlagAt(e, 1)) direction += 4;
  auto roll = MakeRef<TRollEffect2>(mode, direction);
  roll->Pipe = IntAt(e, 0) == 1;
  // The radius factor comes from the show: NaN, negative or huge values give
  // a radius between 2 pixels and the page diagonal.
  const double r = static_cast<double>(FloatAt(e, 0)) * width;
  const double diag = std::hypot(static_cast<double>(width), static_cast<double>(height));
  roll->Radius = !(r >= 2) ? 2 : TruncToInt32(std::min(r, std::max(2.0, std::ceil(diag))));
  roll->UseColor = FlagAt(e, 10);
  const uint32_t color = static_cast<uint32_t>(IntAt(e, 1));
  roll->BackColor[0] = static_cast<uint8_t>(color >> 16);
  roll->BackColor[1] = static_cast<uint8_t>(color >> 8);
  roll->BackColor[2] = static_cast<uint8_t>(color);
  roll->UseVolume = FlagAt(e, 11);
  roll->Volume = FloatAt(e, 1);
  return roll;
}

}  // namespace

TRef<TDrawFilter> MakeTransitionFilter(int32_t width, int32_t height, const TVekEffect& e, double, TRefObject* context) {
  static constexpr size_t four[] = {0, 1, 2, 3};
  static constexpr size_t eight[] = {0, 1, 2, 3, 4, 5, 6, 7};
  static constexpr int32_t moveDirs[] = {2, 4, 1, 3};
  switch (e.Kind) {
    case 1:
      return MakeRef<TAlphaFilter>();
    case 2: {
      if (FlagAt(e, 6)) return MakeRef<TClockEffect>(0.5f, 0.5f, FlagAt(e, 1));
      static constexpr size_t broomFlags[] = {2, 3, 4, 5, 7, 8, 9, 10};
      static constexpr int32_t broomDirs[] = {8, 1, 5, 4, 2, 7, 3, 6};
      const int k = FirstSet(e, broomFlags);
      if (k < 0) return nullptr;
      const float offset = ToSingle((static_cast<double>(width) + height) * 0.5 * FloatAt(e, 0));
      return MakeRef<TBroomEffect>(broomDirs[k] + (FlagAt(e, 1) ? 8 : 0), offset);
    }
    case 3: {
      static constexpr size_t shapeFlags[] = {2, 3, 4};
      const int k = FirstSet(e, shapeFlags);
      if (k < 0) return nullptr;
      const float cx = static_cast<float>(IntAt(e, 0) * 0.01), cy = static_cast<float>(IntAt(e, 1) * 0.01);
      TRef<TCommonFilter> f;
      if (k == 0)
        f = MakeRef<TCircleFilter>(cx, cy, false);
      else if (k == 1)
        f = MakeRef<TRhombFilter>(cx, cy);
      else
        f = MakeRef<TSquareFilter>(cx, cy);
      f->Reverse = FlagAt(e, 0);
      return f;
    }
    case 4: {
      const int k = FirstSet(e, eight);
      switch (k) {
        case 0: case 4: {
          auto f = MakeRef<THLines>(0.5f, 0.5f);
          f->Reverse = k == 0;
          return f;
        }
        case 1: case 5: {
          auto f = MakeRef<TVLines>(0.5f, 0.5f);
          f->Reverse = k == 1;
          return f;
        }
        case 2: return MakeRef<TDiagLines>(8, 1);
        case 3: return MakeRef<TDiagLines>(8, 3);
        case 6: return MakeRef<TDiagLines>(8, 2);
        case 7: return MakeRef<TDiagLines>(8, 4);
        default: return nullptr;
      }
    }
    case 5: {
      switch (FirstSet(e, eight)) {
        case 0: return MakeRef<TDiagLines>(10, 2);
        case 1: return MakeRef<TVLines>(0.f, 1.f);
        case 2: return MakeRef<TDiagLines>(10, 3);
        case 3: return MakeRef<THLines>(1.f, 0.f);
        case 4: return MakeRef<THLines>(0.f, 0.f);
        case 5: return MakeRef<TDiagLines>(10, 4);
        case 6: return MakeRef<TVLines>(0.f, 0.f);
        case 7: return MakeRef<TDiagLines>(10, 1);
        default: return nullptr;
      }
    }
    case 6: {
      auto f = MakeRef<TRandomFilter>(IntAt(e, 0), IntAt(e, 1), IntAt(e, 3));
      const int32_t spread = IntAt(e, 2);
      f->Spread = static_cast<float>(spread < 100 ? spread : 1000);
      return f;
    }
    case 7: {
      const int k = FirstSet(e, four);
      return k < 0 ? nullptr : TRef<TDrawFilter>(MakeRef<TPushFilter>(moveDirs[k]));
    }
    case 8: {
      const int k = FirstSet(e, four);
      return k < 0 ? nullptr : TRef<TDrawFilter>(MakeRef<TSlideFilter>(moveDirs[k]));
    }
    case 9:
      return MakeRoll(width, height, e);
    case 10: {
      const int k = FirstSet(e, four);
      if (k < 0) return nullptr;
      return MakeRef<TOverturnEffect>(moveDirs[k], FloatAt(e, 0), FlagAt(e, 4), FlagAt(e, 5));
    }
    case 11: {
      const int k = FirstSet(e, four);
      if (k < 0) return nullptr;
      return MakeRef<TTwoSlidesEffect>(moveDirs[k], FloatAt(e, 0), FloatAt(e, 1), FloatAt(e, 2));
    }
    case TVekEffect::kCustomSlideEffect:
      if (SlideEffectFilterFactory) return SlideEffectFilterFactory(context, e);
      return MakeRef<TAlphaFilter>();
    default:
      return MakeRef<TAlphaFilter>();
  }
}

TRef<TDrawFilter> CreateTransitionFilter(const TRect& rect, const TVekEffect* effect, double duration, double softnessFactor,
                                         TRefObject* context) {
  if (!effect) return nullptr;
  const int32_t w = rect.Right - rect.Left, h = rect.Bottom - rect.Top;
  TRef<TDrawFilter> f = MakeTransitionFilter(w, h, *effect, duration, context);
  if (f) f->Init(rect, ToSingle(duration), ToSingle(w * softnessFactor));
  return f;
}

// ---- TD3DTriController

TRef<TEffTile> TD3DTriController::CreateTile(const TRect& rect, int32_t column, int32_t row) {
  return MakeRef<TD3DTriTile>(this, rect, column, row);
}

TRect TD3DTriController::GetTarget() { return Effecter ? Effecter->TargetRect : TRect{0, 0, 0, 0}; }

void TD3DTriController::Dispose() {
  Effecter = nullptr;
  TEffController::Dispose();
}

// ---- TD3DTriTile

namespace {

constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

uint32_t WhiteWithAlpha(float alpha) {
  return (static_cast<uint32_t>(TruncToInt32(alpha)) & 0xFFu) << 24 | 0x00FFFFFFu;
}

uint32_t GreyOf(float level) {
  const uint32_t g = static_cast<uint32_t>(TruncToInt32(level)) & 0xFFu;
  return 0xFF000000u | g << 16 | g << 8 | g;
}

}  // namespace

void TD3DTriTile::BeginDraw(bool textured, bool variant) {
  OV_ASSERT(Buffer == nullptr && Effecter != nullptr, u"TD3DTriTile.BeginDraw: already begun or no effecter");
  Buffer = Effecter->BeginVertexBuffer(textured);
  if (Buffer) {
    Buffer->Variant = variant;
    // The filters that shade their slide (flip, swap, page roll) ask for the
    // variant: the texture is multiplied by the vertex grey, else only its
    // alpha by the vertex alpha.
    Buffer->Coloured = variant;
  }
}

void TD3DTriTile::Emit(const T3DPoint p[3], const TFloatPoint* tex, const uint32_t c[3]) {
  if (!Buffer) return;
  // Reused across calls: a transition frame draws thousands of triangles.
  thread_local std::vector<TFloatPoint> tc[3] = {std::vector<TFloatPoint>(1), std::vector<TFloatPoint>(1),
                                                 std::vector<TFloatPoint>(1)};
  // Without a slide target the textured buffer has no stage to map onto.
  const int32_t stages = tex && Buffer->TextureCount > 0 ? 1 : 0;
  if (tex)
    for (int k = 0; k < 3; ++k) tc[k][0] = tex[k];
  Buffer->DrawQuadEx(p[0], p[1], p[2], tc[0], tc[1], tc[2], c[0], c[1], c[2], stages);
}

void TD3DTriTile::DrawTriangles(const TMaskVertex v[3]) {
  if (!Buffer || !Effecter) return;
  const TRect& r = Effecter->Rect;
  T3DPoint p[3];
  TFloatPoint tex[3];
  uint32_t c[3];
  for (int k = 0; k < 3; ++k) {
    float x = v[k].x, y = v[k].y;
    if (x == static_cast<float>(r.Left)) x -= 2;
    if (y == static_cast<float>(r.Top)) y -= 2;
    // The texture is clamped, so the moved part repeats the edge pixels.
    tex[k] = {x, y};
    p[k] = {x, y, 0};
    c[k] = WhiteWithAlpha(v[k].value);
  }
  Emit(p, tex, c);
}

void TD3DTriTile::DrawColoredTriangles(const TFloatPoint pos[3], const uint32_t colors[3]) {
  const T3DPoint p[3] = {{pos[0].X, pos[0].Y, 0}, {pos[1].X, pos[1].Y, 0}, {pos[2].X, pos[2].Y, 0}};
  Emit(p, nullptr, colors);
}

void TD3DTriTile::DrawTexturedTriangles(const TMaskVertex tex[3], const TFloatPoint pos[3]) {
  const T3DPoint p[3] = {{pos[0].X, pos[0].Y, 0}, {pos[1].X, pos[1].Y, 0}, {pos[2].X, pos[2].Y, 0}};
  DrawTextured3DTriangles(tex, p);
}

void TD3DTriTile::DrawColored3DTriangles(const T3DPoint pos[3], const uint32_t colors[3]) { Emit(pos, nullptr, colors); }

void TD3DTriTile::DrawTextured3DTriangles(const TMaskVertex tex[3], const T3DPoint pos[3]) {
  const TFloatPoint t[3] = {{tex[0].x, tex[0].y}, {tex[1].x, tex[1].y}, {tex[2].x, tex[2].y}};
  const uint32_t c[3] = {GreyOf(tex[0].value), GreyOf(tex[1].value), GreyOf(tex[2].value)};
  Emit(pos, t, c);
}

void TD3DTriTile::EndDraw() {
  OV_ASSERT(Buffer != nullptr && Effecter != nullptr, u"TD3DTriTile.EndDraw: not begun or no effecter");
  TVertexBuffer* b = Buffer;
  Buffer = nullptr;
  Effecter->EndVertexBuffer(b);
  b->Coloured = false;
}

// ---- TCustomD3DEffecter

TCustomD3DEffecter::TCustomD3DEffecter(T3DScreen* screen, TRenderTargetManager* sharedPool)
    : Screen(screen), SharedPool(sharedPool) {
  OV_ASSERT(screen != nullptr, u"TCustomD3DEffecter: no screen");
  OwnPool = MakeRef<TRenderTargetManager>(false, false, false);
  const TRect& vp = screen->View.Viewport;
  OwnPool->SetSize(vp.Right - vp.Left, vp.Bottom - vp.Top);
  TexturedBuffer = MakeRef<TVertexBuffer>(screen);
  PlainBuffer = MakeRef<TVertexBuffer>(screen);
  Controller = MakeRef<TD3DTriController>(this);
}

void TCustomD3DEffecter::Dispose() {
  ReleaseTargets();
  TexturedBuffer.Reset();
  PlainBuffer.Reset();
  EdgeTarget.Reset();
  if (Controller) Controller->Effecter = nullptr;
  Controller.Reset();
  OwnPool.Reset();
  FramePool.Reset();
  SharedPool.Reset();
  Screen = nullptr;
  TRefObject::Dispose();
}

void TCustomD3DEffecter::SetRect(const TRect& rect) {
  OwnPool->SetSize(rect.Right - rect.Left, rect.Bottom - rect.Top);
  Rect = rect;
  Controller->SetGrid({static_cast<float>(rect.Left), static_cast<float>(rect.Right)},
                      {static_cast<float>(rect.Top), static_cast<float>(rect.Bottom)});
}

void TCustomD3DEffecter::AcquireTargets(bool both, TPoint atLeast) {
  auto take = [this](int i, TRenderTargetManager* pool) {
    if (SlideTargets[i] || !pool) return;
    SlideTargets[i] = pool->Acquire(Screen);
    slidePools_[i] = pool;
  };
  if (both) {
    TRenderTargetManager* pool = SharedPool.Get();
    if (pool && (pool->Size.X < atLeast.X || pool->Size.Y < atLeast.Y)) {
      if (!FramePool) FramePool = MakeRef<TRenderTargetManager>(pool->Premultiplied, pool->Wide, pool->ThirdFlag);
      FramePool->SetSize(std::max(atLeast.X, pool->Size.X), std::max(atLeast.Y, pool->Size.Y));
      pool = FramePool.Get();
    }
    take(0, pool);
    take(1, pool);
  } else {
    take(0, OwnPool.Get());
  }
}

void TCustomD3DEffecter::ReleaseTargets() {
  for (int i = 0; i < 2; ++i) {
    if (SlideTargets[i] && slidePools_[i]) slidePools_[i]->Release(SlideTargets[i].Get());
    SlideTargets[i].Reset();
    slidePools_[i] = nullptr;
  }
}

TRenderTargetTexture* TCustomD3DEffecter::GetSlideTexture(int32_t index) {
  OV_ASSERT(index == 0 || index == 1, u"TCustomD3DEffecter.GetSlideTexture: index out of range");
  return SlideTargets[index].Get();
}

TRect TCustomD3DEffecter::ClipOf(const TRenderTargetTexture* texture) const {
  TRect clip{Rect.Left, Rect.Top, Rect.Left + texture->Width, Rect.Top + texture->Height};
  IntersectRect(clip, TargetRect);
  return clip;
}

void TCustomD3DEffecter::Render(TRenderTargetTexture* target, TPoint origin, uint32_t clearColor,
                                const TDrawCallback& draw) {
  T3DTexture* t = target ? target->GetTexture() : nullptr;
  if (!t || !Screen || !Screen->DeviceReady()) return;
  Screen->PushRenderTarget(t, origin.X, origin.Y, true);
  Screen->ClearTarget(clearColor, true);
  struct TPop {
    T3DScreen* s;
    ~TPop() { s->PushRenderTarget(nullptr, 0, 0, true); }
  } pop{Screen};
  if (draw) draw();
}

void TCustomD3DEffecter::RenderSlide(const TDrawCallback& draw) {
  TRenderTargetTexture* target = SlideTargets[CurrentSlide].Get();
  if (!target) return;
  const TRect clip = ClipOf(target);
  Render(target, {clip.Left, clip.Top}, 0x00000000u, draw);
}

TEffController* TCustomD3DEffecter::RenderItem(const TDrawCallback& draw, bool extendEdges, bool keep) {
  KeptPixels = false;
  TRenderTargetTexture* target = SlideTargets[0].Get();
  if (!target) return Controller.Get();
  // One Acquire since the last render, and that was this frame's.
  const bool held = target == renderedTarget_ && target->Generation == renderedStamp_ + 1 &&
                    slidePools_[0] == OwnPool.Get() && target->GetTexture();
  renderedTarget_ = target;
  renderedStamp_ = target->Generation;
  if (keep && held) {
    KeptPixels = true;
    return Controller.Get();
  }
  Render(target, {Rect.Left, Rect.Top}, 0x00808080u, draw);
  if (extendEdges && target->GetTexture()) {
    TRect clip = ClipOf(target);
    if (!IsEmptyRect(clip)) {
      clip = {clip.Left - Rect.Left, clip.Top - Rect.Top, clip.Right - Rect.Left, clip.Bottom - Rect.Top};
      TRect sources[2];
      TPoint dests[2];
      size_t count = 0;
      bool column = false;
      if (target->Width > clip.Right) {
        sources[count] = {clip.Right - 1, clip.Top, clip.Right, clip.Bottom};
        dests[count++] = {clip.Right, clip.Top};
        column = true;
      }
      if (target->Height > clip.Bottom) {
        sources[count] = {clip.Left, clip.Bottom - 1, clip.Right + (column ? 1 : 0), clip.Bottom};
        dests[count++] = {clip.Left, clip.Bottom};
      }
      // The row copy reads the column just written, so the two run in order.
      for (size_t i = 0; i < count; ++i) {
        edgeSource_.assign(1, sources[i]);
        edgeDest_.assign(1, dests[i]);
        CopyWithin(target, edgeSource_, edgeDest_);
      }
    }
  }
  return Controller.Get();
}

void TCustomD3DEffecter::CopyWithin(TRenderTargetTexture* texture, const std::vector<TRect>& sources,
                                    const std::vector<TPoint>& dests) {
  constexpr int32_t kSide = 256, kQueue = 20;
  T3DTexture* t = texture->GetTexture();
  if (!t || !Screen || !Screen->DeviceReady()) return;
  if (!EdgeTarget) EdgeTarget = MakeRef<TRenderTargetTexture>(Screen, TPoint{kSide, kSide}, false, false, false);
  T3DTexture* aux = EdgeTarget->GetTexture();
  if (!aux) return;
  T3DSurface* slide = t->GetSurface(0);
  T3DSurface* edge = aux->GetSurface(0);
  T3DRenderer* r = Screen->Renderer.Get();
  copySrc_.clear();
  copyAux_.clear();
  copyDst_.clear();
  int32_t freeX = 0, freeY = 0;
  auto flush = [&] {
    if (!copySrc_.empty()) {
      const int32_t n = static_cast<int32_t>(copySrc_.size());
      r->CopyRects(slide, edge, copySrc_, copyAux_, n);
      r->CopyRects(edge, slide, copyAux_, copyDst_, n);
    }
    copySrc_.clear();
    copyAux_.clear();
    copyDst_.clear();
    freeX = freeY = 0;
  };
  for (size_t i = 0; i < sources.size(); ++i) {
    const TRect& s = sources[i];
    for (int32_t y = s.Top; y < s.Bottom; y += kSide)
      for (int32_t x = s.Left; x < s.Right; x += kSide) {
        const int32_t w = std::min(kSide, s.Right - x), h = std::min(kSide, s.Bottom - y);
        if (static_cast<int32_t>(copySrc_.size()) >= kQueue || w > kSide - freeX || h > kSide - freeY) flush();
        const TRect a{freeX, freeY, freeX + w, freeY + h};
        // A tall block takes width from the free area, any other takes height.
        if (w < h)
          freeX += w;
        else
          freeY += h;
        const int32_t dx = dests[i].X + (x - s.Left), dy = dests[i].Y + (y - s.Top);
        copySrc_.push_back({x, y, x + w, y + h});
        copyAux_.push_back(a);
        copyDst_.push_back({dx, dy, dx + w, dy + h});
      }
  }
  flush();
}

TVertexBuffer* TCustomD3DEffecter::BeginVertexBuffer(bool textured) {
  if (textured) {
    TCustomTexture* slide = SlideTargets[0].Get();
    bufferTextures_.assign(1, slide);
    TexturedBuffer->SetTextures(bufferTextures_, slide ? 1 : 0);
    return TexturedBuffer.Get();
  }
  bufferTextures_.clear();
  PlainBuffer->SetTextures(bufferTextures_, 0);
  return PlainBuffer.Get();
}

void TCustomD3DEffecter::EndVertexBuffer(TVertexBuffer* buffer) {
  if (buffer) buffer->Flush();
}
