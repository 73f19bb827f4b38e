/*
 * Draws slides, pictures, video frames and transitions on a 3D screen, adding blur, sharpening,
 * opacity, colour grading and masks by way of off-screen targets. DrawRoot sets a view and passes
 * the item to DrawItem, which may route it through a pooled target before DrawInScene opens the
 * scene or, when one is open, just draws. Items can then call back into the quad methods, which
 * share the view, the camera, the shader stack and UsedRect, the area that a blur has to process.
 * Targets are pushed and popped in pairs and go back to the pool they came from.
 */
#include "render/DrawManager3D3.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "render/DX11BuiltinShaders.h"
#include "render/Dev3DPixelShaders.h"
#include "render/Dev3DVideoShaders.h"
#include "render/ovDrawFilter2.h"

// ---- Items

void TDrawItem::GetColorGrading(TColorGradingParams& params, T3DDrawer*) { params = TColorGradingParams{}; }

void TDrawItem::Prefetch(T3DDrawer*, double, double) {}
double TDrawItem::PictureTime() { return std::numeric_limits<double>::quiet_NaN(); }

namespace {

// Both fits compare the aspect ratios the same way; equal ratios take the
// height-first branch.
bool WidthFirst(TSize size, TSize box) {
  return static_cast<double>(box.Width) / box.Height < static_cast<double>(size.Width) / size.Height;
}

int32_t CeilToInt32(double x) { return -FloorToInt32(-x); }

T3DPoint Add(const T3DPoint& a, const T3DPoint& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
T3DPoint Scale(const T3DPoint& a, double f) {
  return {static_cast<float>(a.X * f), static_cast<float>(a.Y * f), static_cast<float>(a.Z * f)};
}

// Written as negated comparisons so that a NaN side counts as empty too, as does a crop with its
// sides swapped.
bool EmptyCrop(const TFloatRect& r) { return !(r.Right > r.Left) || !(r.Bottom > r.Top); }

uint32_t WithAlpha(uint32_t color, uint32_t alpha) { return (color & 0x00FFFFFFu) | (alpha << 24); }

}  // namespace

// Shrinks to the box but never enlarges, since the leading side is the smaller of picture and box.
// 1920 x 1080 in 1280 x 1024 leads with width 1280 and gets the height 1080 x 1280 / 1920 = 720;
// 100 x 50 in 400 x 400 stays 100 x 50, where FitSizeContain makes 400 x 200 of it.
TSize FitSizeWithin(TSize size, TSize box) {
  if (WidthFirst(size, box)) {
    const int32_t w = std::min(size.Width, box.Width);
    return {w, RoundHalfEven32(static_cast<double>(size.Height) * w / size.Width)};
  }
  const int32_t h = std::min(size.Height, box.Height);
  return {RoundHalfEven32(static_cast<double>(size.Width) * h / size.Height), h};
}

TSize FitSizeContain(TSize size, TSize box) {
  if (WidthFirst(size, box))
    return {box.Width, RoundHalfEven32(static_cast<double>(size.Height) * box.Width / size.Width)};
  return {RoundHalfEven32(static_cast<double>(size.Width) * box.Height / size.Height), box.Height};
}

// The branches are swapped against FitSizeContain, so the other side runs over the box: 1920 x
// 1080 over 1280 x 1024 takes the height 1024 and the width 1820, which is 540 more than the box
// has.
TSize FitSizeCover(TSize size, TSize box) {
  if (WidthFirst(size, box))
    return {RoundHalfEven32(static_cast<double>(size.Width) * box.Height / size.Height), box.Height};
  return {box.Width, RoundHalfEven32(static_cast<double>(size.Height) * box.Width / size.Width)};
}

// Rounds where OpacityToAlphaTrunc truncates: an opacity of 99.9 gives 255 here and 254 there.
// Zero, negative and NaN opacities give 0, and values above 100 count as 100. The two are not
// interchangeable: a picture drawn as tiles uses this one, an attached texture the other.
uint8_t OpacityToAlpha(double opacity) {
  if (!(opacity > 0)) return 0;
  return static_cast<uint8_t>(std::min(255, RoundHalfEven32(std::min(opacity, 100.0) * 2.55)));
}

uint8_t OpacityToAlphaTrunc(double opacity) {
  if (!(opacity > 0)) return 0;
  // x 255 / 100 rather than x 2.55: 2.55 is a little below itself in
  // binary, so 100 percent would truncate to 254.
  return static_cast<uint8_t>(std::min(255, TruncToInt32(std::min(opacity, 100.0) * 255 / 100)));
}

// ---- Set-up and state

T3DDrawer::T3DDrawer(T3DScreen* screen) : Lock(MakeRef<TCriticalSection>()), Screen(screen) {
  if (screen) TextureSource = MakeRef<TTextureSource>(screen);
}

// Fills the empty slots only, so a repeated call keeps the shaders and filters already made.
// PrepareFrame comes last so that it finds the new filters and refreshes them.
void T3DDrawer::InitShaders() {
  std::lock_guard g(*Lock);
  if (!Screen) return;
  struct TEntry {
    TDrawerShader which;
    const TByteString& code;
    // registers is the number of four-float constants that the program declares. DrawVideoFrame
    // fills one for the factor, two more for deinterlacing and two more for a chroma key, hence 1,
    // 3, 3 and 5; a program that gains a constant needs a higher count here.
    int32_t blend, registers;
  };
  const TEntry first[] = {
      {TDrawerShader::Unsharp, PixelShaderCode(TPixelShader::Unsharp), bmPremultiplied, 1},
      {TDrawerShader::ColorGrading, PixelShaderCode(TPixelShader::ColorGrading), bmAlpha, 1},
      {TDrawerShader::ColorGradePrem, PixelShaderCode(TPixelShader::ColorGradePrem), bmPremultiplied, 1},
  };
  const TEntry rest[] = {
      {TDrawerShader::ColorGradeVideo, VideoShaderCode(TVideoShader::Video), bmAlpha, 1},
      {TDrawerShader::ColorGradeDeinter, VideoShaderCode(TVideoShader::Deinter), bmAlpha, 3},
      {TDrawerShader::ColorGradeChromakey, VideoShaderCode(TVideoShader::ChromaKey), bmAlpha, 3},
      {TDrawerShader::ColorGradeChromaDeinter, VideoShaderCode(TVideoShader::ChromaDeinter), bmAlpha, 5},
      {TDrawerShader::ColorGradeLinear, PixelShaderCode(TPixelShader::ColorGradeLinear), bmAlpha, 1},
      {TDrawerShader::ColorGradeLinearPrem, PixelShaderCode(TPixelShader::ColorGradeLinearPrem), bmPremultiplied, 1},
      {TDrawerShader::MotionBlur, PixelShaderCode(TPixelShader::MotionBlur), bmAlpha, 1},
      {TDrawerShader::Premul4, PixelShaderCode(TPixelShader::Premul4), bmPremultiplied, 1},
      {TDrawerShader::Premul3, PixelShaderCode(TPixelShader::Premul3), bmAlpha, 1},
      {TDrawerShader::Heightmap, PixelShaderCode(TPixelShader::Heightmap), bmAlpha, 1},
      {TDrawerShader::Normalmap, PixelShaderCode(TPixelShader::Normalmap), bmAlpha, 1},
      {TDrawerShader::ColorGrading1, PixelShaderCode(TPixelShader::ColorGrading1), bmAlpha, 1},
      {TDrawerShader::ColorGradePrem1, PixelShaderCode(TPixelShader::ColorGradePrem1), bmPremultiplied, 1},
      {TDrawerShader::ColorGradeLinear1, PixelShaderCode(TPixelShader::ColorGradeLinear1), bmAlpha, 1},
      {TDrawerShader::ColorGradeLinearPrem1, PixelShaderCode(TPixelShader::ColorGradeLinearPrem1), bmPremultiplied, 1},
      {TDrawerShader::ColorGradeVideo1, VideoShaderCode(TVideoShader::Video1), bmAlpha, 1},
      {TDrawerShader::ColorGradeDeinter1, VideoShaderCode(TVideoShader::Deinter1), bmAlpha, 3},
      {TDrawerShader::ColorGradeChromakey1, VideoShaderCode(TVideoShader::ChromaKey1), bmAlpha, 3},
      {TDrawerShader::ColorGradeChromaDeinter1, VideoShaderCode(TVideoShader::ChromaDeinter1), bmAlpha, 5},
  };
  auto make = [&](const TEntry& e) {
    TRef<TShader>& slot = Shaders[static_cast<size_t>(e.which)];
    if (!slot) slot = MakeRef<TShader>(Screen, e.code, e.blend, e.registers);
  };
  for (const TEntry& e : first) make(e);
  if (!BlurFilter) BlurFilter = MakeRef<Dev3DFilters2::TBlurFilter>(Screen);
  if (!DirectionBlurFilter) DirectionBlurFilter = MakeRef<Dev3DFilters2::TDirectionBlurFilter>(Screen);
  if (!NormalMapEnlargeFilter) NormalMapEnlargeFilter = MakeRef<Dev3DFilters2::TNormalMapEnlargeFilter>(Screen);
  for (const TEntry& e : rest) make(e);
  PrepareFrame();
}

// Runs at the start of each outermost scene and at the end of InitShaders, and brings what depends
// on the viewport's size up to date. ViewportRect is the viewport moved to the origin, because the
// targets drawn into start at 0, 0.
void T3DDrawer::PrepareFrame() {
  if (!Screen) return;
  const TRect& vp = Screen->View.Viewport;
  const int32_t w = vp.Right - vp.Left, h = vp.Bottom - vp.Top;
  ViewportRect = {0, 0, w, h};
  // The camera stands over the middle, one viewport height in front of the plane Z = 0: (960, 540,
  // -1080) for 1920 x 1080.
  Camera = {static_cast<float>(w / 2.0), static_cast<float>(h / 2.0), static_cast<float>(-h)};
  if (!TargetPool) TargetPool = MakeRef<TRenderTargetManager>(true, false, true);
  if (!LayerPool) LayerPool = MakeRef<TRenderTargetManager>(true, true, false);
  TargetPool->SetSize(w, h);
  LayerPool->SetSize(w, h);
  if (BlurFilter) BlurFilter->Refresh();
  if (DirectionBlurFilter) DirectionBlurFilter->Refresh();
  if (NormalMapEnlargeFilter) NormalMapEnlargeFilter->Refresh();
  if (!Effecter) Effecter = MakeRef<TCustomD3DEffecter>(Screen, TargetPool.Get());
  if (!SameOrBothEmptyRect(Effecter->Rect, ViewportRect)) Effecter->SetRect(ViewportRect);
  Effecter->SetTargetRect(GetViewportRect());
}

// Only the outermost call opens and closes the scene; a call from inside an item's drawing finds
// SceneDepth above 1 and just draws. The outermost result is EndScene's, while a nested one only
// says whether the device was ready.
bool T3DDrawer::DrawInScene(TDrawItem* item) {
  ++SceneDepth;
  // Counts down on exceptions as well; a depth left at 1 would make each later scene look nested,
  // and BeginScene would not be called again.
  struct TDepthGuard {
    int32_t& depth;
    ~TDepthGuard() { --depth; }
  } depthGuard{SceneDepth};
  if (SceneDepth > 1) {
    if (!DeviceReady()) return false;
    item->Draw(this);
    return true;
  }
  // Declared after the depth guard and so run before it: the item's resources are let go of while
  // the depth is still 1, after EndScene, and also when its Draw throws.
  struct TReleaseGuard {
    TDrawItem* item;
    ~TReleaseGuard() {
      if (item) item->ReleaseResources();
    }
  } releaseGuard{item};
  // A scene without a transition lets go of the slide its target kept.
  if (!TransitionInScene) KeptTiles.Item.Reset();
  // RenderTiles sets this during the drawing below, so the next scene knows whether the kept tiles
  // were wanted in this one.
  TransitionInScene = false;
  PrepareFrame();
  Screen->BeginScene();
  if (!VideoWarmDone && DeviceReady() && VideoWarmWanted.load(std::memory_order_acquire)) WarmVideoDraw();
  if (DeviceReady() && item) item->Draw(this);
  return Screen->EndScene(!OffscreenMode);
}

// Draws the item under the given view and puts the caller's view back on return, by exception too.
// The saved view is read from the screen, so the screen's state has to be the caller's at this
// point.
bool T3DDrawer::DrawRoot(TDrawItem* item, const TViewParams& view) {
  struct TViewGuard {
    T3DDrawer* d;
    TViewParams saved;
    ~TViewGuard() {
      d->CurrentView = saved;
      d->Screen->SetView(saved);
    }
  } guard{this, Screen->GetViewState()};
  CurrentView = view;
  Screen->SetView(view);
  Camera = {view.LogicalSize.X / 2, view.LogicalSize.Y / 2, -view.LogicalSize.Y};
  return DrawItem(item);
}

// A nil shader is a legitimate entry: it switches shading off until the matching PopShader, which
// sets whatever lies beneath it in the stack.
void T3DDrawer::PushShader(TShader* shader) {
  ShaderStack.push_back(shader);
  if (Screen && Screen->Renderer) Screen->Renderer->SetShader(shader ? shader->EngineShader.Get() : nullptr);
}

void T3DDrawer::PopShader() {
  if (!ShaderStack.empty()) ShaderStack.pop_back();
  TShader* top = ShaderStack.empty() ? nullptr : ShaderStack.back();
  if (Screen && Screen->Renderer) Screen->Renderer->SetShader(top ? top->EngineShader.Get() : nullptr);
}

bool T3DDrawer::DeviceReady() const { return Screen && Screen->DeviceReady(); }

T3DEngine* T3DDrawer::CurrentEngine() const { return Engine ? Engine : Engine3D(); }

uint8_t T3DDrawer::ShaderLevel() const {
  if (!Screen) return 0;
  T3DEngine* engine = CurrentEngine();
  return engine ? static_cast<uint8_t>(engine->GetShaderLevel(Screen->Monitor)) : 0;
}

TRect T3DDrawer::GetViewportRect() const {
  const TFloatRect& r = CurrentView.LogicalRect;
  return {RoundHalfEven32(r.Left), RoundHalfEven32(r.Top), RoundHalfEven32(r.Right), RoundHalfEven32(r.Bottom)};
}

// Pixels per logical unit: a rectangle 960 wide that shows a logical width of 1920 gives 0.5. Blur
// and sharpen strengths are multiplied by it, so they shrink with the picture. A zero, negative or
// NaN width gives 1.
double T3DDrawer::PixelRatio() const {
  const double size = CurrentView.LogicalSize.X;
  if (!(size > 0)) return 1.0;
  return (static_cast<double>(CurrentView.LogicalRect.Right) - CurrentView.LogicalRect.Left) / size;
}

void T3DDrawer::Clear(uint32_t color, const TRect& rect) {
  if (Screen) Screen->Clear(color, rect);
}

void T3DDrawer::FillMargins(uint8_t r, uint8_t g, uint8_t b) {
  if (!Screen) return;
  const uint32_t color = 0xFF000000u | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
  const TRect s = Screen->View.Viewport;
  TRect d = GetViewportRect();
  d = {d.Left + s.Left, d.Top + s.Top, d.Right + s.Left, d.Bottom + s.Top};
  // The top and bottom bars span the full width and the side bars fill only the height between
  // them, so no two overlap. With a viewport of 1920 x 1200 at the origin and a picture from row
  // 60 to 1140, the top bar runs from -1 to 60 and the bottom one from 1140 to 1201.
  const TRect bars[] = {{s.Left - 1, s.Top - 1, s.Right + 1, d.Top},
                        {s.Left - 1, d.Top, d.Left, d.Bottom},
                        {d.Right, d.Top, s.Right + 1, d.Bottom},
                        {s.Left - 1, d.Bottom, s.Right + 1, s.Bottom + 1}};
  for (const TRect& bar : bars)
    if (bar.Right > bar.Left && bar.Bottom > bar.Top) Screen->Clear(color, bar);
}

namespace {

TTexKey KeyOf(const TTextureQuadParams& p) {
  TTexKey key;
  key.MipLevel = p.MipLevel;
  key.AtlasColumns = p.AtlasColumns;
  key.AtlasRows = p.AtlasRows;
  key.AtlasMode = p.AtlasMode != 0;
  key.Premultiplied = p.Premultiplied != 0;
  return key;
}

}  // namespace

void T3DDrawer::PrefetchTexture(TImage* image, const TTextureQuadParams& params) {
  if (!TextureSource || !image) return;
  if (TMultiTexture6* mt = TextureSource->GetMultiTexture(image, KeyOf(params))) {
    mt->Mipmaps = true;
    mt->CommitTiles();
  }
}

TRef<T3DYUV> T3DDrawer::CreateVideoImage(int32_t width, int32_t height, bool wantRGBA) {
  auto image = MakeRef<T3DYUV>(Screen, width, height, wantRGBA);
  // The callback captures the list and not the drawer, as an image can outlive the drawer. It
  // takes the list's lock, as does the insertion below, so that release and creation may happen on
  // different threads.
  image->OnRelease = [list = VideoImages](T3DYUV* gone) {
    std::lock_guard g(list->Lock);
    std::erase(list->Images, gone);
  };
  std::lock_guard g(VideoImages->Lock);
  VideoImages->Images.push_back(image.Get());
  return image;
}

TRef<TImage> T3DDrawer::SaveRenderTarget() {
  // Outside off-screen mode the back buffer holds nothing meant to be read.
  if (!OffscreenMode || !DeviceReady()) return nullptr;
  T3DSurface* back = nullptr;
  if (!Screen->Renderer->GetBackBuffer(back) || !back) return nullptr;
  const TPoint size = back->GetSize();
  TRef<TSysBitmap> bitmap = CreateSysBitmapOfSize({size.X, size.Y}, DefaultPixelFormat);
  if (!bitmap || !back->CopyToBitmap(bitmap.Get())) return nullptr;
  return ImageFromBitmap(bitmap.Get(), false);
}

// Order matters: the stack of shaders is emptied before the shaders go, and the effecter and the
// targets still held go before the pools they came from. Screen is cleared near the end, which
// makes the methods that test it return early afterwards.
void T3DDrawer::Dispose() {
  {
    std::lock_guard g(VideoImages->Lock);
    VideoImages->Images.clear();
  }
  ShaderStack.clear();
  for (TRef<TShader>& s : Shaders) s.Reset();
  ReplaceShader.Reset();
  BlurFilter.Reset();
  DirectionBlurFilter.Reset();
  NormalMapEnlargeFilter.Reset();
  Effecter.Reset();
  TransitionItem.Reset();
  SharpenTarget.Reset();
  BlurLayerTarget.Reset();
  LayerTarget.Reset();
  AccumulatedFrame.Reset();
  TargetPool.Reset();
  LayerPool.Reset();
  BoxAntialiaser.Reset();
  TextureSource.Reset();
  Screen = nullptr;
  TRefObject::Dispose();
}

// ---- Views

TViewParams T3DDrawer::MakeView(const TViewParams& source) {
  // Moves a screen view into an off-screen target whose corner is 0, 0. A viewport of 100, 50,
  // 900, 650 with the translation 110, 60 becomes 0, 0, 800, 600 with 10, 10, so the item keeps
  // its place relative to the viewport.
  TViewParams v = source;
  const TRect& s = source.Viewport;
  v.Viewport = {0, 0, s.Right - s.Left, s.Bottom - s.Top};
  v.Translation = {source.Translation.X - s.Left, source.Translation.Y - s.Top};
  return v;
}

// A view in which one logical unit is one pixel, so that targets copied back through it are not
// scaled. The viewport is rounded to whole pixels while Translation keeps p as given.
TViewParams T3DDrawer::ViewAt(TFloatPoint p) const {
  const int32_t w = ViewportRect.Right - ViewportRect.Left, h = ViewportRect.Bottom - ViewportRect.Top;
  TViewParams v;
  const int32_t x = RoundHalfEven32(p.X), y = RoundHalfEven32(p.Y);
  v.Viewport = {x, y, x + w, y + h};
  v.LogicalRect = {0, 0, static_cast<float>(w), static_cast<float>(h)};
  v.LogicalSize = {static_cast<float>(w), static_cast<float>(h)};
  v.Translation = p;
  return v;
}

// Keeps the size of the logical rectangle but centres it in the viewport: 800 wide in a viewport
// of 1000 gives 100 to 900. LogicalSize becomes that same size, so PixelRatio comes to 1 under
// this view; DrawTransition draws its filters this way.
TViewParams T3DDrawer::CenteredView(const TViewParams& source) {
  TViewParams v = source;
  const TRect& s = source.Viewport;
  v.Translation = {static_cast<float>(s.Left), static_cast<float>(s.Top)};
  const float w = source.LogicalRect.Right - source.LogicalRect.Left;
  const float h = source.LogicalRect.Bottom - source.LogicalRect.Top;
  const float left = (static_cast<float>(s.Right - s.Left) - w) / 2;
  const float top = (static_cast<float>(s.Bottom - s.Top) - h) / 2;
  v.LogicalRect = {left, top, left + w, top + h};
  v.LogicalSize = {w, h};
  return v;
}

// ---- Items

TRef<TRenderTargetTexture> T3DDrawer::AcquireTarget(TRenderTargetManager* pool) {
  // A nil pool means TargetPool. The caller has to return the target to the pool it was taken
  // from, and a nil result tells it that nothing was acquired, so it must neither push nor pop.
  if (!pool) pool = TargetPool.Get();
  if (!pool || !DeviceReady()) return nullptr;
  TRef<TRenderTargetTexture> t = pool->Acquire(Screen);
  if (t->GetTexture()) return t;
  // Pushing a target without an engine texture would pop the caller's.
  pool->Release(t.Get());
  return nullptr;
}

void T3DDrawer::DrawWhole(TRenderTargetTexture* target, const TRect& at) {
  Screen->SetView(ViewAt({static_cast<float>(at.Left), static_cast<float>(at.Top)}));
  Screen->DrawTexturedQuad(target, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                           {0, 0, static_cast<float>(target->Width), static_cast<float>(target->Height)});
}

// When no target can be had, nothing is pushed and BlurLayerTarget stays empty: the content then
// goes straight to the current target and EndBlurLayer does nothing. A second call while a layer
// is open is ignored.
void T3DDrawer::BeginBlurLayer() {
  if (BlurLayerTarget) return;
  TRef<TRenderTargetTexture> target = AcquireTarget();
  if (!target) return;
  // Saved before the three are overwritten below, since a blur layer can open inside another
  // effect pass; EndBlurLayer puts them back.
  BlurLayerOuter = {InEffectPass, UsedRect, BlurSavedView};
  // The flag makes TrackQuad collect UsedRect for the layer and keeps DrawItem from starting
  // another blur or sharpen pass inside it.
  InEffectPass = true;
  ResetUsedRect();
  BlurSavedView = Screen->GetViewState();
  BlurLayerTarget = target;
  PushTarget(target.Get());
  CurrentView = MakeView(BlurSavedView);
  Screen->SetView(CurrentView);
}

void T3DDrawer::EndBlurLayer(float radius, bool wholeViewport) {
  if (!BlurLayerTarget) return;
  TRef<TRenderTargetTexture> target = std::move(BlurLayerTarget);
  PopTarget();
  const TBlurLayerOuter outer = BlurLayerOuter;
  InEffectPass = outer.InEffectPass;
  const TFloatRect& lr = BlurSavedView.LogicalRect;
  const float vw = static_cast<float>(ViewportRect.Right - ViewportRect.Left);
  const float vh = static_cast<float>(ViewportRect.Bottom - ViewportRect.Top);
  const TFloatRect area = wholeViewport ? TFloatRect{0, 0, vw, vh}
                                        : TFloatRect{std::max(lr.Left, 0.0f), std::max(lr.Top, 0.0f),
                                                     std::min(lr.Right, vw), std::min(lr.Bottom, vh)};
  // Has to precede SetParams, because PixelRatio reads CurrentView.
  CurrentView = BlurSavedView;
  // What the filter puts back, halo included, belongs to the pass around.
  T3DScreen::TDrawWatch watch;
  Screen->BeginWatch(watch);
  if (BlurFilter) {
    BlurFilter->SetParams(radius * PixelRatio(), UsedRect, area, false, false);
    BlurFilter->Apply(target.Get(), BlurSavedView);
  }
  Screen->EndWatch(watch);
  Screen->SetView(BlurSavedView);
  TargetPool->Release(target.Get());
  const TRect& vp = BlurSavedView.Viewport;
  // Worked out while BlurSavedView is still this layer's: vp refers into it, and the outer view
  // overwrites it just below. The watch reports positions on the target, so the viewport's corner
  // is taken off.
  TRect drawn = RectOffsetPoint(watch.Rect, {-vp.Left, -vp.Top});
  UsedRect = outer.UsedRect;
  BlurSavedView = outer.SavedView;
  if (InEffectPass && IntersectRect(drawn, {0, 0, ViewportRect.Right - ViewportRect.Left,
                                            ViewportRect.Bottom - ViewportRect.Top}))
    RectUnion(UsedRect, drawn);
}

void T3DDrawer::BeginLayer() {
  TRef<TRenderTargetTexture> target = AcquireTarget(LayerPool.Get());
  if (!target) return;
  LayerSavedView = Screen->GetViewState();
  LayerTarget = target;
  Screen->PushRenderTarget(target->GetTexture(), 0, 0, true);
  Screen->Clear(0xFF000000u, {0, 0, target->Width, target->Height});
}

// Adds the present layer to the running sum: AccumulatedFrame and LayerTarget are drawn through
// the MotionBlur shader into a fresh target t, which then becomes AccumulatedFrame. A fresh target
// is needed each time because the old sum is read during the same draw; the old one goes back to
// LayerPool.
void T3DDrawer::AccumulateMotionBlur(double layerWeight, double scale) {
  if (!LayerTarget) return;
  TRef<TRenderTargetTexture> t = AcquireTarget(LayerPool.Get());
  if (!t) return;
  Screen->PushRenderTarget(t->GetTexture(), 0, 0, true);
  Screen->ClearTarget(0xFF000000u, false);
  if (!AccumulatedFrame) {
    AccumulatedFrame = AcquireTarget(LayerPool.Get());
    if (AccumulatedFrame) {
      Screen->PushRenderTarget(AccumulatedFrame->GetTexture(), 0, 0, true);
      Screen->ClearTarget(0xFF000000u, false);
      PopTarget();
    }
  }
  if (AccumulatedFrame) {
    TShader* blend = Shader(TDrawerShader::MotionBlur);
    if (blend) {
      PushShader(blend);
      if (Screen->Renderer)
        Screen->Renderer->SetShaderConstant(0, {static_cast<float>(layerWeight), static_cast<float>(scale)});
    }
    Screen->SetView(ViewAt({static_cast<float>(LayerSavedView.Viewport.Left),
                            static_cast<float>(LayerSavedView.Viewport.Top)}));
    const TFloatRect a{0, 0, static_cast<float>(AccumulatedFrame->Width), static_cast<float>(AccumulatedFrame->Height)};
    const TFloatRect l{0, 0, static_cast<float>(LayerTarget->Width), static_cast<float>(LayerTarget->Height)};
    Screen->DrawColoredQuad({AccumulatedFrame.Get(), LayerTarget.Get()}, 2, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                            {a, l}, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    if (blend) PopShader();
    LayerPool->Release(AccumulatedFrame.Get());
  }
  PopTarget();
  AccumulatedFrame = t;
}

void T3DDrawer::EndLayer() {
  if (!LayerTarget) return;
  TRef<TRenderTargetTexture> layer = std::move(LayerTarget);
  PopTarget();
  TRef<TRenderTargetTexture> shown = layer;
  if (AccumulatedFrame) {
    // With motion blur the sum stands in for the last layer, which can be returned at once;
    // without it the layer itself is shown.
    LayerPool->Release(layer.Get());
    shown = std::move(AccumulatedFrame);
  }
  DrawWhole(shown.Get(), LayerSavedView.Viewport);
  Screen->SetView(LayerSavedView);
  LayerPool->Release(shown.Get());
}

// The caller holds the target until it passes it to DrawSlideLayer. Nil means that nothing was
// pushed; calling EndSlideLayer then would pop the caller's own target.
TRef<TRenderTargetTexture> T3DDrawer::BeginSlideLayer() {
  TRef<TRenderTargetTexture> target = AcquireTarget();
  if (!target) return nullptr;
  Screen->PushRenderTarget(target->GetTexture(), 0, 0, true);
  Screen->Clear(0, {0, 0, target->Width, target->Height});
  return target;
}

void T3DDrawer::EndSlideLayer() { PopTarget(); }

// Draws the layer once and returns it to the pool, so the caller must not use it afterwards. The
// opacity is put back first because the pool can hand the same target out again. Premul4 is taken
// because colours blended onto a transparent target are already multiplied by their alpha.
void T3DDrawer::DrawSlideLayer(TRenderTargetTexture* target, uint8_t alpha, const TViewParams& view) {
  if (!target) return;
  const uint8_t saved = target->Opacity;
  target->Opacity = alpha;
  TShader* premul = Shader(TDrawerShader::Premul4);
  if (premul) PushShader(premul);
  DrawWhole(target, view.Viewport);
  if (premul) PopShader();
  target->Opacity = saved;
  if (TargetPool) TargetPool->Release(target);
}

void T3DDrawer::PushTarget(TRenderTargetTexture* target) {
  Screen->PushRenderTarget(target->GetTexture(), 0, 0, true);
  Screen->ClearTarget(0, false);
}

void T3DDrawer::PopTarget() { Screen->PushRenderTarget(nullptr, 0, 0, true); }

// Works in two stages. Outside an effect pass a blur, or a negative blur meaning sharpen,
// redirects the item into a target, and DrawRoot brings it back here with InEffectPass set. That
// second visit skips the first stage and deals with nested opacity and colorisation, which need a
// target of their own.
bool T3DDrawer::DrawItem(TDrawItem* item) {
  if (!item) return false;
  if (!InEffectPass) {
    const float blur = item->GetBlur();
    const bool blurPass = blur >= 0.00001f;
    const bool sharpenPass = !blurPass && blur < 0 && !SharpenTarget;
    if (blurPass || sharpenPass) {
      InEffectPass = true;
      struct TPassGuard {
        bool& flag;
        ~TPassGuard() { flag = false; }
      } guard{InEffectPass};
      if (blurPass) {
        ResetUsedRect();
        // A blur of 5000 at a pixel ratio of 0.5 gives a radius of 2.5. UsedRect has to be reset
        // before, so that it covers this item only.
        DrawBlurred(item, static_cast<float>(blur / 1000.0 * PixelRatio()));
        return true;
      }
      if (!BeginSharpen()) return DrawInScene(item);
      bool result = false;
      try {
        result = DrawRoot(item, MakeView(SharpenSavedView));
      } catch (...) {
        // Without this the pushed target would stay on the stack, and SharpenTarget, still set,
        // would keep later items from being sharpened.
        EndSharpen(0);
        throw;
      }
      EndSharpen(static_cast<float>(-(blur / 100.0) * PixelRatio()));
      return result;
    }
  }
  const float opacity = item->GetOpacity();
  const bool nestedOpacity = item->HasNestedOpacity() && opacity < 100;
  const bool colorisation = item->HasNestedColorisation();
  if (!nestedOpacity && !colorisation) return DrawInScene(item);
  if (!(opacity > 0) && !colorisation) return DrawInScene(item);
  TRef<TRenderTargetTexture> target = AcquireTarget();
  if (!target) return DrawInScene(item);
  const TViewParams saved = Screen->GetViewState();
  PushTarget(target.Get());
  // What the item draws; the rest of the target stays transparent.
  T3DScreen::TDrawWatch watch;
  Screen->BeginWatch(watch);
  bool result = false;
  {
    struct TViewGuard {
      T3DDrawer* d;
      TViewParams previous;
      ~TViewGuard() {
        d->CurrentView = previous;
        d->Screen->SetView(previous);
      }
    } guard{this, CurrentView};
    try {
      const TViewParams v = MakeView(saved);
      CurrentView = v;
      Screen->SetView(v);
      Camera = {v.LogicalSize.X / 2, v.LogicalSize.Y / 2, -v.LogicalSize.Y};
      result = DrawInScene(item);
    } catch (...) {
      Screen->EndWatch(watch);
      PopTarget();
      Screen->SetView(saved);
      TargetPool->Release(target.Get());
      throw;
    }
  }
  Screen->EndWatch(watch);
  PopTarget();
  // The copy back is done in whole pixels at the viewport's corner, with the item's target popped,
  // so it lands on the caller's target. The caller's view returns at the end.
  Screen->SetView(ViewAt({static_cast<float>(saved.Viewport.Left), static_cast<float>(saved.Viewport.Top)}));
  // Truncated; opacities outside 0..100 are clamped rather than wrapped.
  const uint32_t color = WithAlpha(0xFFFFFFu, nestedOpacity ? OpacityToAlphaTrunc(opacity) : 255u);
  TShader* shader = nullptr;
  TColorGradingParams grading;
  if (colorisation) {
    item->GetColorGrading(grading, this);
    shader = GradingShader(grading, true);
  }
  // Transparent pixels put back at an opacity leave the target as it is,
  // so only what the item drew comes back; a grading shader may colour
  // them and takes the whole target.
  TFloatRect back{0, 0, static_cast<float>(target->Width), static_cast<float>(target->Height)};
  if (!shader)
    back = {static_cast<float>(watch.Rect.Left), static_cast<float>(watch.Rect.Top),
            static_cast<float>(watch.Rect.Right), static_cast<float>(watch.Rect.Bottom)};
  if (shader) {
    PushShader(shader);
    BindGrading(grading);
  }
  if (shader || !IsEmptyRect(watch.Rect))
    Screen->DrawColoredQuad({target.Get()}, 1, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {back}, color, color, color,
                            color);
  if (shader) {
    PopShader();
    UnbindGrading();
  }
  Screen->SetView(saved);
  TargetPool->Release(target.Get());
  return result;
}

// Renders the item into a target, which fills UsedRect by way of TrackQuad, and lets the filter
// put the blurred result on the caller's target. If no target can be had, the item appears without
// blur.
void T3DDrawer::DrawBlurred(TDrawItem* item, float radius) {
  TRef<TRenderTargetTexture> target = AcquireTarget();
  if (!target) {
    DrawInScene(item);
    return;
  }
  BlurSavedView = Screen->GetViewState();
  PushTarget(target.Get());
  try {
    DrawRoot(item, MakeView(BlurSavedView));
  } catch (...) {
    PopTarget();
    Screen->SetView(BlurSavedView);
    TargetPool->Release(target.Get());
    throw;
  }
  PopTarget();
  const TFloatRect& lr = BlurSavedView.LogicalRect;
  const TFloatRect area{std::max(lr.Left, 0.0f), std::max(lr.Top, 0.0f),
                        std::min(lr.Right, static_cast<float>(ViewportRect.Right - ViewportRect.Left)),
                        std::min(lr.Bottom, static_cast<float>(ViewportRect.Bottom - ViewportRect.Top))};
  const int32_t mode = item->GetBlurMode();
  if (mode < 2) {
    if (BlurFilter) {
      BlurFilter->SetParams(radius, UsedRect, area, mode == 1, item->GetBlurFlag());
      BlurFilter->Apply(target.Get(), BlurSavedView);
    }
  } else if (DirectionBlurFilter) {
    // Modes 2 to 5 index kinds from 0 to 3: mode 3 picks kind 0 with extend on. The test keeps the
    // index inside the table.
    if (mode <= 5) {
      static const struct {
        uint8_t kind;
        bool extend;
      } kinds[4] = {{2, true}, {0, true}, {3, false}, {4, false}};
      const auto& k = kinds[mode - 2];
      DirectionBlurFilter->SetParams(radius, UsedRect, area, k.kind, item->GetBlurParam(), item->GetBlurDirection(),
                                     k.extend, item->GetBlurFlag());
    }
    DirectionBlurFilter->Apply(target.Get(), BlurSavedView);
  }
  Screen->SetView(BlurSavedView);
  TargetPool->Release(target.Get());
}

// SharpenTarget doubles as the mark of a sharpen pass under way: DrawItem starts no second one
// while it is set. False means that nothing was pushed, and the caller draws without sharpening.
bool T3DDrawer::BeginSharpen() {
  TRef<TRenderTargetTexture> target = AcquireTarget();
  if (!target) return false;
  SharpenSavedView = Screen->GetViewState();
  SharpenTarget = target;
  PushTarget(target.Get());
  return true;
}

void T3DDrawer::EndSharpen(float amount) {
  if (!SharpenTarget) return;
  TRef<TRenderTargetTexture> target = std::move(SharpenTarget);
  PopTarget();
  TShader* unsharp = Shader(TDrawerShader::Unsharp);
  if (unsharp) {
    PushShader(unsharp);
    if (Screen->Renderer && target->TexWidth > 0 && target->TexHeight > 0)
      Screen->Renderer->SetShaderConstant(0, {1.0f / static_cast<float>(target->TexWidth),
                                              1.0f / static_cast<float>(target->TexHeight), 0, amount / 100});
  }
  DrawWhole(target.Get(), SharpenSavedView.Viewport);
  Screen->SetView(SharpenSavedView);
  if (unsharp) PopShader();
  TargetPool->Release(target.Get());
}

// Makes an inside-out rectangle, so the first min and max in TrackQuad take over the quad's own
// sides.
void T3DDrawer::ResetUsedRect() {
  UsedRect = {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
              std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};
}

// Extends UsedRect by a quad's outline on the target, and does nothing outside an effect pass.
// DrawFilledQuad, DrawTextureQuad and DrawVideoFrame call it with corners that are not yet
// projected; a quad drawn without it could be missed by the blur.
void T3DDrawer::TrackQuad(const T3DPoint& c0, const T3DPoint& c1, const T3DPoint& c2, const T3DPoint& c3) {
  if (!InEffectPass) return;
  const int32_t vw = ViewportRect.Right - ViewportRect.Left, vh = ViewportRect.Bottom - ViewportRect.Top;
  const TFloatRect& lr = CurrentView.LogicalRect;
  const double kx = (static_cast<double>(lr.Right) - lr.Left) / CurrentView.LogicalSize.X;
  const double ky = (static_cast<double>(lr.Bottom) - lr.Top) / CurrentView.LogicalSize.Y;
  // minZ starts at 0, so only corners in front of that plane, with a negative Z, count below.
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300, minZ = 0;
  for (const T3DPoint* c : {&c0, &c1, &c2, &c3}) {
    double x, y;
    // A corner level with or behind the camera has no usable projection; it is taken to the
    // viewport edge on its side of the camera, the farthest it could reach in view.
    if (c->Z <= Camera.Z) {
      x = c->X <= Camera.X ? 0 : vw;
      y = c->Y <= Camera.Y ? 0 : vh;
    } else {
      const TFloatPoint p = ProjectPoint(*c, Camera, 0.5);
      x = kx * p.X + lr.Left;
      y = ky * p.Y + lr.Top;
    }
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
    minZ = std::min(minZ, static_cast<double>(c->Z));
  }
  TRect& u = UsedRect;
  // Rounding goes outwards, so partly covered pixels count: 10.7 to 20.2 becomes 10 to 21. The
  // clamp keeps the joined rectangle inside the viewport.
  u.Left = std::max(0, std::min(u.Left, TruncToInt32(minX)));
  u.Top = std::max(0, std::min(u.Top, TruncToInt32(minY)));
  u.Right = std::min(vw, std::max(u.Right, CeilToInt32(maxX)));
  u.Bottom = std::min(vh, std::max(u.Bottom, CeilToInt32(maxY)));
  // A quad nearer than the plane Z = 0 moves each side of the rectangle towards the viewport's
  // edge, in proportion to its closeness. With the camera at -1000 and minZ -500 the share is one
  // half: Left 200 becomes 100, and in a viewport 1000 wide Right 600 becomes 800. At the camera
  // itself the rectangle is the whole viewport. A camera at 0 gives a = 0, so the division by cz
  // is not reached.
  const double a = std::max(static_cast<double>(Camera.Z), minZ);
  if (a != 0) {
    const double cz = Camera.Z;
    u.Left = RoundHalfEven32((1 - a / cz) * u.Left);
    u.Top = RoundHalfEven32((1 - a / cz) * u.Top);
    u.Right = u.Right + RoundHalfEven32((vw - u.Right) / cz * a);
    u.Bottom = u.Bottom + RoundHalfEven32((vh - u.Bottom) / cz * a);
  }
}

// ---- Quads

namespace {

// The lookup a blend takes whole, nil when it mixes two (or lacks the one it
// would take).
TCustomColoringTexture* WholeLookup(const TColorGradingParams& g) {
  // The same lookup given twice passes at any factor; with two different ones only exactly 0 or 1
  // does. Both GradingShader and BindGrading ask this, which keeps the program and the bound
  // textures in step.
  if (g.Lookup1 && (g.Lookup1 == g.Lookup2 || g.Factor == 0)) return g.Lookup1;
  if (g.Lookup2 && g.Factor == 1) return g.Lookup2;
  return nullptr;
}

}  // namespace

TShader* T3DDrawer::GradingShader(const TColorGradingParams& grading, bool premultiplied) const {
  if (grading.Mode == 0) return nullptr;
  const bool volume = grading.Mode == 1;
  if (WholeLookup(grading))
    return Shader(volume ? (premultiplied ? TDrawerShader::ColorGradePrem1 : TDrawerShader::ColorGrading1)
                         : (premultiplied ? TDrawerShader::ColorGradeLinearPrem1 : TDrawerShader::ColorGradeLinear1));
  return Shader(volume ? (premultiplied ? TDrawerShader::ColorGradePrem : TDrawerShader::ColorGrading)
                       : (premultiplied ? TDrawerShader::ColorGradeLinearPrem : TDrawerShader::ColorGradeLinear));
}

void T3DDrawer::BindGrading(const TColorGradingParams& grading) {
  T3DRenderer* r = Screen ? Screen->Renderer.Get() : nullptr;
  if (!r) return;
  // A lookup taken whole goes to slot 1 even when it is Lookup2, since that is the slot the
  // single-lookup programs get.
  if (TCustomColoringTexture* whole = WholeLookup(grading)) {
    r->SetTexture(1, whole->EngineTexture.Get());
  } else {
    if (grading.Lookup1) r->SetTexture(1, grading.Lookup1->EngineTexture.Get());
    if (grading.Lookup2) r->SetTexture(2, grading.Lookup2->EngineTexture.Get());
  }
  r->SetShaderConstant(0, {grading.Factor, 0, 0, 0});
}

// Follows each BindGrading once the quad is drawn, so that the lookups do not stay bound for later
// draws.
void T3DDrawer::UnbindGrading() {
  T3DRenderer* r = Screen ? Screen->Renderer.Get() : nullptr;
  if (!r) return;
  r->SetTexture(1, nullptr);
  r->SetTexture(2, nullptr);
}

void T3DDrawer::DrawFilledQuad(const T3DPoint& origin, TFloatPoint pos, const T3DPoint& axisX, const T3DPoint& axisY,
                               const TFilledQuadParams& params) {
  // NaN counts as no opacity, like every other opacity that makes no alpha.
  if (!(params.Opacity > 0)) return;
  OV_ASSERT(params.FillKind <= 8, u"DrawFilledQuad: fill kind");
  // pos is the point of the quad, in its own units, that lies on origin: with pos 10, 5 and unit
  // axes the corner is origin minus 10, 5.
  const T3DPoint TL = Add(Add(origin, Scale(axisX, -static_cast<double>(pos.X))), Scale(axisY, -static_cast<double>(pos.Y)));
  const T3DPoint X = Scale(axisX, params.Width), Y = Scale(axisY, params.Height);
  const T3DPoint TR = Add(TL, X), BL = Add(TL, Y), BR = Add(TR, Y);
  TrackQuad(TL, TR, BR, BL);
  uint32_t c1 = params.Color1, c2 = params.Color2;
  if (params.Opacity < 100) {
    const double f = params.Opacity / 100.0;
    c1 = WithAlpha(c1, static_cast<uint32_t>(TruncToInt32((c1 >> 24) * f)));
    c2 = WithAlpha(c2, static_cast<uint32_t>(TruncToInt32((c2 >> 24) * f)));
  }
  const uint32_t avg = AverageColor(c1, c2);
  // Corner colours TL, TR, BR, BL by kind.
  const uint32_t corners[9][4] = {{c1, avg, c2, avg}, {avg, c1, avg, c2}, {c2, avg, c1, avg},
                                  {avg, c2, avg, c1}, {c2, c2, c1, c1},   {c1, c1, c2, c2},
                                  {c1, c2, c2, c1},   {c2, c1, c1, c2},   {c1, c1, c1, c1}};
  // The table runs around the quad while DrawGradientQuad and BoxAntialiaser take the bottom left
  // before the bottom right, which is why c[3] precedes c[2] below.
  const uint32_t* c = corners[params.FillKind];
  const bool edges = params.EdgeLeft || params.EdgeTop || params.EdgeRight || params.EdgeBottom;
  if (!edges && params.Grading.Mode == 0) {
    if (!Screen) return;
    // Only under no shader of a caller's, which the replacing one would
    // take the place of.
    const bool replace = params.Replace && ShaderStack.empty() && c1 >> 24 == 0xFF && c2 >> 24 == 0xFF;
    // Both colours opaque means that every corner is, the average included, so copying gives what
    // blending would.
    if (replace) {
      if (!ReplaceShader) ReplaceShader = MakeRef<TShader>(Screen, BuiltinShaders()[9], bmCopy, 1);
      PushShader(ReplaceShader.Get());
    }
    Screen->DrawGradientQuad(TL, TR, BL, BR, c[0], c[1], c[3], c[2]);
    if (replace) PopShader();
    return;
  }
  if (!Screen) return;
  if (!BoxAntialiaser) BoxAntialiaser = MakeRef<TBoxAntialiaser>(Screen);
  const uint32_t mask = (params.EdgeLeft ? qeLeft : 0) | (params.EdgeTop ? qeTop : 0) |
                        (params.EdgeRight ? qeRight : 0) | (params.EdgeBottom ? qeBottom : 0);
  TShader* shader = GradingShader(params.Grading, true);
  if (shader) {
    PushShader(shader);
    BindGrading(params.Grading);
  }
  BoxAntialiaser->Draw(TL, Camera, X, Y, c[0], c[1], c[3], c[2], mask);
  if (shader) {
    PopShader();
    UnbindGrading();
  }
}

void T3DDrawer::DrawBorder(const TQuadFrame& frame, TFloatPoint pos, TFloatPoint borderSize, TFloatPoint size,
                           uint32_t color, float opacity, bool antialias) {
  const float bw = borderSize.X, bh = borderSize.Y, w = size.X, h = size.Y;
  if (!(bw > 0) || !(bh > 0)) return;
  struct TBar {
    float x, y, w, h;
    bool l, t, r, b;
  };
  // The side bars take the full height and the other two fit between them, so no pixel is covered
  // twice, which would show with a translucent colour. For a width of 100 and a border of 5 the
  // top bar starts at 5 and is 90 wide. Only the outer edges are marked for antialiasing; a
  // softened seam between two bars would let the background through.
  const TBar bars[] = {{0, 0, bw, h, true, true, false, true},
                       {w - bw, 0, bw, h, false, true, true, true},
                       {bw, 0, w - 2 * bw, bh, false, true, false, false},
                       {bw, h - bh, w - 2 * bw, bh, false, false, false, true}};
  for (const TBar& bar : bars) {
    TFilledQuadParams p;
    p.FillKind = 8;
    p.Color1 = color;
    p.Opacity = opacity;
    p.Width = bar.w;
    p.Height = bar.h;
    p.EdgeLeft = antialias && bar.l;
    p.EdgeTop = antialias && bar.t;
    p.EdgeRight = antialias && bar.r;
    p.EdgeBottom = antialias && bar.b;
    DrawFilledQuad(frame.Origin, {pos.X - bar.x, pos.Y - bar.y}, frame.AxisX, frame.AxisY, p);
  }
}

void T3DDrawer::DrawSolidQuad(const T3DPoint& p, TFloatPoint q, TFloatPoint r, uint32_t color) {
  TFilledQuadParams params;
  params.FillKind = 8;
  params.Color1 = color;
  params.Opacity = static_cast<float>((color >> 24) / 255.0 * 100);
  DrawFilledQuad(p, {0, 0}, {q.X - p.X, q.Y - p.Y, 0}, {r.X - p.X, r.Y - p.Y, 0}, params);
}

// Takes one of two routes. A picture with a texture attached is drawn straight from it; any other
// goes through the multi-texture that the picture's cache holds for this screen. Both routes bring
// position, crop and axes into the texels of what is drawn, after which tracking and shader choice
// are shared.
void T3DDrawer::DrawTextureQuad(TImage* image, const T3DPoint& origin, TFloatPoint pos, const T3DPoint& axisX,
                                const T3DPoint& axisY, const TTextureQuadParams& params) {
  if (!image || !Screen) return;
  const bool nearest = params.Filtering == TFilteringMode::fm_Nearest;
  TCustomTexture* texture = image->FindAttachment<TCustomTexture>();
  TMultiTexture6* multi = nullptr;
  T3DPoint ax, ay;
  TFloatRect crop;
  if (texture) {
    texture->Nearest = nearest;
    crop = EmptyCrop(params.Crop)
               ? TFloatRect{0, 0, static_cast<float>(image->Width()), static_cast<float>(image->Height())}
               : TFloatRect{static_cast<float>(params.Crop.Left / ScaleX), static_cast<float>(params.Crop.Top / ScaleY),
                            static_cast<float>(params.Crop.Right / ScaleX),
                            static_cast<float>(params.Crop.Bottom / ScaleY)};
    // The texture can be smaller than the logical frame; DrawTransition sets ScaleX and ScaleY for
    // that. Dividing the coordinates and multiplying the axes cancel out: at ScaleX 2 a crop
    // reaching 200 becomes 100 texels, each 2 units wide.
    pos = {static_cast<float>(pos.X / ScaleX), static_cast<float>(pos.Y / ScaleY)};
    ax = Scale(axisX, ScaleX);
    ay = Scale(axisY, ScaleY);
  } else {
    if (!TextureSource) return;
    // The level drawn is the one the store serves (it clamps to the
    // picture's levels), so the scale follows that level.
    TTexKey key = KeyOf(params);
    key.MipLevel = std::clamp(key.MipLevel, 0, DeepestLevel(image->Width(), image->Height()));
    multi = TextureSource->GetMultiTexture(image, key);
    if (!multi) return;
    // Level 2 gives s = 4: a crop of 400 becomes 100 texels on axes four times as long, so the
    // picture covers the same place at any level.
    const double s = std::ldexp(1.0, key.MipLevel);
    pos = {static_cast<float>(pos.X / s), static_cast<float>(pos.Y / s)};
    ax = Scale(axisX, s);
    ay = Scale(axisY, s);
    // The multi-texture is shared by the draws with this key, so the settings that vary from draw
    // to draw are written each time; one left out would keep the value of the previous draw.
    multi->Opacity = OpacityToAlpha(params.Opacity);
    multi->Nearest = nearest;
    multi->Mipmaps = true;  // the "used in this frame" setting
    multi->LodBias = params.TileParam;
    multi->Perspective = params.Perspective != 0;
    multi->Tinted = params.UseTint != 0 || params.Grading.Mode != 0;
    multi->Tint = params.Tint;
    const TRect& sr = multi->SourceRect;
    crop = EmptyCrop(params.Crop)
               ? TFloatRect{0, 0, static_cast<float>(sr.Right - sr.Left), static_cast<float>(sr.Bottom - sr.Top)}
               : TFloatRect{static_cast<float>(params.Crop.Left / s), static_cast<float>(params.Crop.Top / s),
                            static_cast<float>(params.Crop.Right / s), static_cast<float>(params.Crop.Bottom / s)};
  }
  const T3DPoint normal{ax.Y * ay.Z - ax.Z * ay.Y, ax.Z * ay.X - ax.X * ay.Z, ax.X * ay.Y - ax.Y * ay.X};
  TBasis3D basis;
  InitBasis3D(basis, origin, ax, ay, normal);
  auto place = [&](float u, float v) {
    return Add(Add(origin, Scale(ax, static_cast<double>(u) - pos.X)), Scale(ay, static_cast<double>(v) - pos.Y));
  };
  TrackQuad(place(crop.Left, crop.Top), place(crop.Right, crop.Top), place(crop.Right, crop.Bottom),
            place(crop.Left, crop.Bottom));

  const bool premultiplied = params.Premultiplied || (texture && texture->Premultiplied);
  TShader* shader = nullptr;
  const bool grading = params.Grading.Mode != 0;
  // Grading comes first because its programs have a premultiplied form of their own; the height
  // map is left for pictures that are neither graded nor premultiplied.
  if (grading) {
    shader = GradingShader(params.Grading, premultiplied);
  } else if (premultiplied) {
    shader = Shader(TDrawerShader::Premul4);
  } else if (params.RenderMode == 2) {
    shader = Shader(TDrawerShader::Heightmap);
  }
  if (shader) {
    PushShader(shader);
    if (grading) {
      BindGrading(params.Grading);
    } else if (shader == Shader(TDrawerShader::Heightmap) && Screen->Renderer && TargetPool &&
               TargetPool->Size.X > 0 && TargetPool->Size.Y > 0) {
      Screen->Renderer->SetShaderConstant(
          0, {1.0f / static_cast<float>(TargetPool->Size.X), 1.0f / static_cast<float>(TargetPool->Size.Y)});
    }
  }
  if (texture) {
    // Truncated here; the tiles of the multi-texture round.
    const uint32_t color = WithAlpha(0xFFFFFFu, OpacityToAlphaTrunc(params.Opacity));
    if (params.Perspective) {
      TQuadGrid grid;
      const uint32_t all = qeLeft | qeTop | qeRight | qeBottom;
      Screen->DrawTransformedQuad(grid, basis, pos, Camera, crop, all);
      Screen->DrawMultiTexture({texture}, 1, grid, color, color, color, color, all);
    } else {
      Screen->DrawColoredQuad({texture}, 1, origin, pos, ax, ay, {crop}, color, color, color, color);
    }
  } else {
    multi->DrawTiles(basis, pos, Camera, crop);
  }
  if (shader) {
    PopShader();
    if (grading) UnbindGrading();
  }
}

// ---- Video frames and masks

namespace {

// Holds a video image's monitor while its planes are drawn, so that another
// thread cannot free them meanwhile.
struct TImageLock {
  explicit TImageLock(TYUVImage* i) : image(i) { image->Lock(); }
  ~TImageLock() { image->Unlock(); }
  TImageLock(const TImageLock&) = delete;
  TImageLock& operator=(const TImageLock&) = delete;
  TYUVImage* image;
};

constexpr uint32_t kAllEdges = qeLeft | qeTop | qeRight | qeBottom;

TFloatRect WholeOf(const TCustomTexture* t) {
  return {0, 0, static_cast<float>(t->Width), static_cast<float>(t->Height)};
}

}  // namespace

void T3DDrawer::WarmVideoDraw() {
  // Set before anything can fail, so the attempt is not repeated in each scene.
  VideoWarmDone = true;
  T3DEngine* engine = CurrentEngine();
  if (ShaderLevel() == 0 || !engine || !engine->SupportsPlanarTextures(Screen->Monitor)) return;
  // The planes' sides are powers of two, like those of any frame.
  constexpr int32_t side = 16;
  auto image = MakeRef<T3DYUV>(Screen, side, side, false, engine);
  auto lookup = MakeRef<TBT601Volume>(Screen);
  if (!image->PlaneY || !lookup->GetTexture()) return;
  TVideoFrameParams p;
  p.Opacity = 0;  // drawn, and nothing of it shows
  p.Perspective = 1;
  p.Crop = {0, 0, side, side};
  // Handing the same volume twice makes WholeLookup take it whole, so the program exercised is
  // ColorGradeVideo1, drawn along the perspective path.
  p.Grading.Lookup1 = p.Grading.Lookup2 = lookup.Get();
  p.Grading.Mode = 1;
  DrawVideoFrame(image.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, p);
}

// Picks the first route the device and the image allow: the three planes through a grading
// program, then the RGBA plane with grading where shaders exist, then the packed plane without
// grading or perspective. The crop is in luma pixels. Wrong image types, empty crops and
// deinterlace modes above 2 are caller errors and are asserted.
void T3DDrawer::DrawVideoFrame(TYUVImage* image, const T3DPoint& origin, TFloatPoint pos, const T3DPoint& axisX,
                               const T3DPoint& axisY, const TVideoFrameParams& params) {
  auto* yuv = dynamic_cast<T3DYUV*>(image);
  OV_ASSERT(yuv != nullptr, u"DrawVideoFrame: not a 3D video image");
  OV_ASSERT(!EmptyCrop(params.Crop), u"DrawVideoFrame: empty crop");
  OV_ASSERT(params.Deinterlace <= 2, u"DrawVideoFrame: deinterlace mode");
  if (!DeviceReady()) return;
  T3DRenderer* r = Screen->Renderer.Get();
  const uint32_t color = WithAlpha(0xFFFFFFu, OpacityToAlphaTrunc(params.Opacity));
  const TFloatRect& crop = params.Crop;
  // The chroma planes have half the luma's sides: a crop of 1920 x 1080 reads 960 x 540 of them.
  const TFloatRect chroma{crop.Left / 2, crop.Top / 2, crop.Right / 2, crop.Bottom / 2};
  auto place = [&](float u, float v) {
    return Add(Add(origin, Scale(axisX, static_cast<double>(u) - pos.X)), Scale(axisY, static_cast<double>(v) - pos.Y));
  };
  TrackQuad(place(crop.Left, crop.Top), place(crop.Right, crop.Top), place(crop.Right, crop.Bottom),
            place(crop.Left, crop.Bottom));
  TQuadGrid grid;
  if (params.Perspective) {
    const T3DPoint& ax = axisX;
    const T3DPoint& ay = axisY;
    const T3DPoint normal{ax.Y * ay.Z - ax.Z * ay.Y, ax.Z * ay.X - ax.X * ay.Z, ax.X * ay.Y - ax.Y * ay.X};
    TBasis3D basis;
    InitBasis3D(basis, origin, ax, ay, normal);
    Screen->DrawTransformedQuad(grid, basis, pos, Camera, crop, kAllEdges);
  }
  auto draw = [&](TListView<TCustomTexture*> textures, TListView<TFloatRect> rects) {
    const int32_t n = static_cast<int32_t>(textures.size());
    if (params.Perspective)
      Screen->DrawMultiTexture(textures, n, grid, color, color, color, color, kAllEdges);
    else
      Screen->DrawColoredQuad(textures, n, origin, pos, axisX, axisY, rects, color, color, color, color);
  };

  // Has to come before the tests of PlaneY, RGBAPlane and PackedPlane, and holds until the return.
  TImageLock lock(yuv);
  T3DEngine* engine = CurrentEngine();
  const bool shaders = ShaderLevel() != 0;
  const bool planar = shaders && engine && engine->SupportsPlanarTextures(Screen->Monitor);
  if (planar && yuv->PlaneY) {
    const TColorGradingParams& g = params.Grading;
    OV_ASSERT(g.Lookup1 != nullptr && g.Lookup2 != nullptr, u"DrawVideoFrame: lookups missing");
    const bool deinterlace = params.Deinterlace != 0;
    // A blend that takes one lookup whole (the plain conversion hands the
    // same volume twice) reads that volume alone.
    TCustomColoringTexture* whole = WholeLookup(g);
    const TDrawerShader which =
        whole ? (params.ChromaKey
                     ? (deinterlace ? TDrawerShader::ColorGradeChromaDeinter1 : TDrawerShader::ColorGradeChromakey1)
                     : (deinterlace ? TDrawerShader::ColorGradeDeinter1 : TDrawerShader::ColorGradeVideo1))
              : (params.ChromaKey
                     ? (deinterlace ? TDrawerShader::ColorGradeChromaDeinter : TDrawerShader::ColorGradeChromakey)
                     : (deinterlace ? TDrawerShader::ColorGradeDeinter : TDrawerShader::ColorGradeVideo));
    TShader* shader = Shader(which);
    if (!shader) return;  // InitShaders has not run
    PushShader(shader);
    // The counter packs the constants without gaps, as the programs declare them: the chroma key's
    // two stand at 1 and 2 in a plain frame but at 3 and 4 behind the deinterlacing ones.
    int32_t reg = 0;
    r->SetShaderConstant(reg++, {g.Factor, 0, 0, 0});
    if (deinterlace) {
      const float h = static_cast<float>(yuv->PlaneY->TexHeight);
      r->SetShaderConstant(reg++, {h, h > 0 ? 1 / h : 0, 0, 0});
      static constexpr float kFields[2][4] = {{0, 0, 0, 0}, {1, -1, 0, 0}};
      r->SetShaderConstant(reg++, kFields[params.Deinterlace == 1 ? 0 : 1]);
    }
    if (params.ChromaKey) {
      const float t = params.KeyThreshold;
      // The scale 1 / t lets the alpha climb from 0 at the key colour to the full vertex alpha at
      // the threshold, without a step. At a threshold of 0 no distance is below it and nothing is
      // keyed out.
      r->SetShaderConstant(reg++, {t, t > 0 ? 1 / t : 0, 0, 0});
      r->SetShaderConstant(reg++, {params.KeyU, params.KeyV, 0, 0});
    }
    // Slots 0 to 2 belong to the planes, so the lookups sit at 3 and 4, unlike in BindGrading, and
    // UnbindGrading would not clear them.
    r->SetTexture(3, (whole ? whole : g.Lookup1)->EngineTexture.Get());
    if (!whole) r->SetTexture(4, g.Lookup2->EngineTexture.Get());
    struct TRestore {
      T3DDrawer* d;
      T3DRenderer* r;
      ~TRestore() {
        d->PopShader();
        r->SetTexture(3, nullptr);
        r->SetTexture(4, nullptr);
      }
    } restore{this, r};
    draw({yuv->PlaneY, yuv->PlaneU, yuv->PlaneV}, {crop, chroma, chroma});
    return;
  }
  if (yuv->RGBAPlane) {
    // Grading needs pixel shaders; without them the frame is drawn as it
    // is rather than not at all.
    TShader* shader = nullptr;
    if (planar) shader = GradingShader(params.Grading, false);
    if (shader) {
      PushShader(shader);
      BindGrading(params.Grading);
    }
    struct TRestore {
      T3DDrawer* d;
      bool on;
      ~TRestore() {
        if (!on) return;
        d->PopShader();
        d->UnbindGrading();
      }
    } restore{this, shader != nullptr};
    draw({yuv->RGBAPlane}, {crop});
    return;
  }
  if (yuv->PackedPlane)
    Screen->DrawColoredQuad({yuv->PackedPlane}, 1, origin, pos, axisX, axisY, {crop}, color, color, color, color);
}

// Renders an item into a pooled target, which the caller has to release; the target is already
// popped on return. With drawn given and wholeTarget off it also records what was drawn, so that
// the next pass over the same target can clear less. With wholeTarget on, drawn is left untouched.
TRef<TRenderTargetTexture> T3DDrawer::DrawOffscreen(TDrawItem* item, const TViewParams& view, uint32_t clearColor,
                                                    bool clearDepth, TImage* fill, bool wholeTarget, TRect* drawn) {
  TRef<TRenderTargetTexture> target = AcquireTarget();
  if (!target) return nullptr;
  Screen->PushRenderTarget(target->GetTexture(), 0, 0, true);
  if (wholeTarget) drawn = nullptr;
  const TRect area{0, 0, view.Viewport.Right - view.Viewport.Left, view.Viewport.Bottom - view.Viewport.Top};
  TRenderTargetTexture::TKnownContents& known = target->Contents;
  TRect clean = area;
  if (wholeTarget) {
    Screen->ClearTarget(clearColor, clearDepth);
  } else if (drawn && known.Stamp + 1 == target->Generation && known.Colour == clearColor &&
             known.Known.Left <= area.Left && known.Known.Top <= area.Top && known.Known.Right >= area.Right &&
             known.Known.Bottom >= area.Bottom) {
    // Only what the last pass drew differs from the clear colour.
    clean = known.Known;
    if (!IsEmptyRect(known.Dirty)) Screen->ClearTargetRect(clearColor, known.Dirty);
  } else {
    Screen->ClearTargetRect(clearColor, area);
  }
  // Forgotten while drawing is under way: if the item throws, the target's contents are in doubt
  // and the next pass must clear in full.
  known.Known = {0, 0, 0, 0};
  T3DScreen::TDrawWatch watch;
  if (drawn) Screen->BeginWatch(watch);
  try {
    if (fill && fill->Width() > 0 && fill->Height() > 0) {
      Screen->SetView(ViewAt({0, 0}));
      const int32_t fw = fill->Width(), fh = fill->Height();
      const TTextureQuadParams plain;
      // The fill is tiled over the whole target: with a width of 1000 and a fill of 300, i runs to
      // 999 / 300 = 3, four columns, the last one cut off.
      for (int32_t i = 0; i <= (target->Width - 1) / fw; ++i)
        for (int32_t j = 0; j <= (target->Height - 1) / fh; ++j)
          DrawTextureQuad(fill, {static_cast<float>(i * fw), static_cast<float>(j * fh), 0}, {0, 0}, {1, 0, 0},
                          {0, 1, 0}, plain);
    }
    if (item) DrawRoot(item, MakeView(view));
  } catch (...) {
    if (drawn) Screen->EndWatch(watch);
    PopTarget();
    Screen->SetView(view);
    TargetPool->Release(target.Get());
    throw;
  }
  if (drawn) {
    Screen->EndWatch(watch);
    *drawn = watch.Rect;
    // The record holds only for the use that follows this one directly, which the test of Stamp +
    // 1 against Generation above checks.
    known = {target->Generation, clearColor, clean, watch.Rect};
  }
  PopTarget();
  return target;
}

// Draws the content through the mask. Mode 0 or below is a stencil; a higher mode reads the mask
// as a normal map that shifts the content by displacement. Both items are first rendered into
// targets and then combined by one quad, the mask as first texture and the content as second.
// Without pixel shaders nothing is drawn.
void T3DDrawer::DrawMasked(TDrawItem* mask, TDrawItem* content, TImage* fill, double opacity, int32_t mode,
                           TFloatPoint displacement) {
  if (!DeviceReady() || ShaderLevel() == 0) return;
  const TViewParams V = Screen->GetViewState();
  // Whatever happens below, the targets go back and the view returns.
  struct TCleanup {
    T3DDrawer* d;
    const TViewParams& view;
    TRef<TRenderTargetTexture> content, mask;
    ~TCleanup() {
      d->Screen->SetView(view);
      // The mask first: the next masked drawing takes the content's target
      // back first, as content again, with what it knows of it.
      if (mask) d->TargetPool->Release(mask.Get());
      if (content) d->TargetPool->Release(content.Get());
    }
  } held{this, V, nullptr, nullptr};
  const bool displace = mode > 0;
  // A stencil reads both targets 1:1 over the view's size only, so only
  // that much of them is cleared (or, of a target that held the same
  // pass, only what that pass drew); a normal map may read beyond it.
  TRect drawnContent = VoidRect, drawnMask = VoidRect;
  held.content = DrawOffscreen(content, V, 0, false, fill, displace, &drawnContent);
  if (!held.content) return;
  // The cleared mask means "nothing" for a stencil (black) and "no shift"
  // for a normal map (the neutral normal).
  held.mask = DrawOffscreen(mask, V, displace ? 0xFF8080FFu : 0xFF000000u, true, nullptr, displace, &drawnMask);
  if (!held.mask) return;
  const TFloatPoint origin{static_cast<float>(V.Viewport.Left), static_cast<float>(V.Viewport.Top)};
  TShader* shader = nullptr;
  TListView<float> coeff;
  float shift[4] = {0, 0, 0, 0};
  TFloatRect shaded{0, 0, 0, 0};
  if (!displace) {
    // The stencil's alpha is the mask's brightness times the content's
    // alpha: where either kept its clear colour (black, transparent) the
    // target stays as it is, so only where both drew is shaded.
    TRect both = drawnContent;
    if (!IntersectRect(both, drawnMask) ||
        !IntersectRect(both, {0, 0, V.Viewport.Right - V.Viewport.Left, V.Viewport.Bottom - V.Viewport.Top}))
      return;
    shaded = {static_cast<float>(both.Left), static_cast<float>(both.Top), static_cast<float>(both.Right),
              static_cast<float>(both.Bottom)};
    shader = Shader(TDrawerShader::Premul3);
    Screen->SetView(ViewAt(origin));
  } else {
    const TFloatRect& lr = V.LogicalRect;
    const float vw = static_cast<float>(ViewportRect.Right - ViewportRect.Left);
    const float vh = static_cast<float>(ViewportRect.Bottom - ViewportRect.Top);
    TRenderTargetTexture* C = held.content.Get();
    const bool wholeArea = content && content->GetBlurFlag();
    // The content around the logical rectangle is copied without a shift: left and right strips
    // over the full height, top and bottom between them, so none overlap. For a rectangle inset by
    // 100 on each side of 1000 x 800 the top strip runs from 100 to 900.
    if (wholeArea) {
      const TFloatRect strips[] = {{0, 0, lr.Left, vh}, {lr.Left, 0, lr.Right, lr.Top}, {lr.Right, 0, vw, vh},
                                   {lr.Left, lr.Bottom, lr.Right, vh}};
      for (const TFloatRect& s : strips) {
        if (!(s.Right > s.Left) || !(s.Bottom > s.Top)) continue;
        const TViewParams sv = Dev3DFilters2::RectView(s, origin);
        if (sv.Viewport.Right <= sv.Viewport.Left || sv.Viewport.Bottom <= sv.Viewport.Top) continue;
        Screen->SetView(sv);
        Screen->DrawTexturedQuad(C, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, WholeOf(C));
      }
    }
    // Shifts in texture units of the content; a view without a logical
    // size shifts nothing.
    auto unit = [](double d, double logicalWidth, double logicalSize, double side) {
      // Ten units on a logical width of 1920 shown 960 wide make 5 pixels, and over a content 960
      // wide about 0.0052. A logical size of 0 gives infinity or NaN, which turns into 0.
      const double k = d * logicalWidth / logicalSize / side;
      return std::isfinite(k) ? k : 0.0;
    };
    const double kx = unit(displacement.X, static_cast<double>(lr.Right) - lr.Left, V.LogicalSize.X, C->Width);
    const double ky = unit(displacement.Y, static_cast<double>(lr.Bottom) - lr.Top, V.LogicalSize.Y, C->Height);
    const TFloatRect area{std::max(lr.Left, 0.0f), std::max(lr.Top, 0.0f), std::min(lr.Right, vw),
                          std::min(lr.Bottom, vh)};
    // The filter gets the larger of the two shifts, back in pixels. Its result E replaces the
    // content, whose target is released at once; the guard then returns E instead. Without a spare
    // target the content is used as it is.
    if (NormalMapEnlargeFilter) {
      if (TRef<TRenderTargetTexture> E = AcquireTarget()) {
        PushTarget(E.Get());
        // A shift either way reaches as far.
        NormalMapEnlargeFilter->SetParams(std::max(std::fabs(C->Height * ky), std::fabs(C->Width * kx)), ViewportRect,
                                          area);
        NormalMapEnlargeFilter->Apply(C, MakeView(V));
        PopTarget();
        TargetPool->Release(C);
        held.content = std::move(E);
      }
    }
    Screen->SetView(wholeArea ? Dev3DFilters2::RectView(area, origin) : ViewAt(origin));
    shader = Shader(TDrawerShader::Normalmap);
    shift[0] = static_cast<float>(kx);
    shift[1] = static_cast<float>(ky);
    coeff = shift;
  }
  if (!shader) return;
  PushShader(shader);
  if (!coeff.empty()) Screen->Renderer->SetShaderConstant(0, coeff);
  const uint32_t color = WithAlpha(0xFFFFFFu, OpacityToAlpha(opacity));
  TRenderTargetTexture* M = held.mask.Get();
  TRenderTargetTexture* C = held.content.Get();
  TCustomTexture* const textures[] = {M, C};
  const TFloatRect rects[] = {displace ? WholeOf(M) : shaded, displace ? WholeOf(C) : shaded};
  Screen->DrawColoredQuad(textures, 2, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, rects, color, color, color, color);
  PopShader();
}

// ---- Transitions

bool TEffectItem::Draw(T3DDrawer*) {
  if (Filter && Controller) Filter->Draw(*Controller);
  return true;
}

namespace {

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

bool SameView(const TViewParams& a, const TViewParams& b) {
  auto same = [](const TFloatPoint& p, const TFloatPoint& q) { return p.X == q.X && p.Y == q.Y; };
  return SameRect(a.Viewport, b.Viewport) && SameRectF(a.LogicalRect, b.LogicalRect) &&
         same(a.LogicalSize, b.LogicalSize) && same(a.Translation, b.Translation) && a.ShiftX == b.ShiftX &&
         a.ShiftY == b.ShiftY;
}

}  // namespace

// Renders a slide into the effecter's target and returns the controller that tiles it. When the
// same item was rendered last time under the same view and rectangles and has not changed since,
// the effecter is told so and may keep those pixels. Nil comes back when there is no effecter.
TEffController* T3DDrawer::RenderTiles(TDrawItem* item, bool extendEdges, const TViewParams& view) {
  if (!Effecter) return nullptr;
  TransitionInScene = true;
  // Kept in members because the callback passed to RenderItem reads them; the guard clears the
  // item afterwards so that no pointer to it stays.
  EffecterItem = item;
  EffecterView = MakeView(view);
  struct TClear {
    T3DDrawer* d;
    ~TClear() { d->EffecterItem = nullptr; }
  } clear{this};
  TKeptTiles& k = KeptTiles;
  // An item kept at time 2 whose next change is at 5 is reused at 3.5 and drawn again at 5, as the
  // change has to lie strictly later than now. Going back before 2 also draws it again.
  const double now = item ? item->PictureTime() : std::numeric_limits<double>::quiet_NaN();
  // Comparisons with NaN fail: an item that cannot tell its time is drawn.
  const bool still = item && k.Item.Get() == item && k.ExtendEdges == extendEdges && SameView(k.View, EffecterView) &&
                     SameRect(k.Rect, Effecter->Rect) && SameRect(k.TargetRect, Effecter->TargetRect) &&
                     k.Time <= now && item->NextChange(k.Time) > now && !item->IsInvalid();
  TEffController* controller =
      Effecter->RenderItem([this] { DrawRoot(EffecterItem, EffecterView); }, extendEdges, still);
  // Noted only after a real drawing, so Time stays that of the pixels while they are reused. The
  // reference held in Item keeps a new item from turning up at the old one's address and passing
  // for it.
  if (!Effecter->KeptPixels) k = {TRef<TDrawItem>(item), EffecterView, extendEdges, Effecter->Rect,
                                  Effecter->TargetRect, now};
  return controller;
}

// Draws the state of a transition at the given time. Without a transition the outgoing item is
// shown; before its start, after its end or without a filter the incoming one. Slide effects
// render both slides into textures and draw an item made from them; the other filters draw tiles
// of one slide or both, some over a slide drawn whole.
void T3DDrawer::DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TVekFilter* transition, double time,
                               const TViewParams& view, TFloatPoint incomingSize) {
  if (!transition) {
    DrawRoot(outgoing, view);
    return;
  }
  TViewParams inView = view;
  const TRect& vp = view.Viewport;
  inView.LogicalSize = incomingSize;
  inView.Translation = {static_cast<float>(vp.Left + (static_cast<double>(vp.Right - vp.Left) - incomingSize.X) / 2),
                        static_cast<float>(vp.Top + (static_cast<double>(vp.Bottom - vp.Top) - incomingSize.Y) / 2)};
  const TFloatRect& lr = view.LogicalRect;
  const TRect R{RoundHalfEven32(lr.Left), RoundHalfEven32(lr.Top), RoundHalfEven32(lr.Right), RoundHalfEven32(lr.Bottom)};

  auto* filter = dynamic_cast<TDrawFilter*>(transition->Filter.Get());
  auto* custom = dynamic_cast<TSlideEffFilter*>(filter);
  // A filter is built for one frame rectangle, so it is remade when R has changed; a slide effect
  // is kept whatever the size. The result is stored in the transition, so the following frames
  // find it instead of building it anew.
  if (!custom && !(filter && SameOrBothEmptyRect(filter->OutRect, R))) {
    TRef<TDrawFilter> made =
        CreateTransitionFilter(R, transition->Effect.Get(), transition->Time, transition->SmoothLine, incoming);
    if (made) made->OutRect = R;
    transition->Filter = made;
    filter = made.Get();
    custom = dynamic_cast<TSlideEffFilter*>(filter);
  }
  if (filter) filter->SetTime(ToSingle(time));
  // The end is tested by a negated comparison, which sends a NaN time to the incoming slide as
  // well.
  if (!filter || time < 0 || !(time < filter->Duration) || !Effecter) {
    DrawRoot(incoming, inView);
    return;
  }
  const double p = filter->Progress();

  if (custom) {
    outgoing->EffectSource = incoming->EffectSource = custom->MarkSources;
    RenderingEffectSlides = true;
    const int32_t fw = R.Right - R.Left, fh = R.Bottom - R.Top;
    Effecter->AcquireTargets(true, {fw, fh});
    struct TRestore {
      T3DDrawer* d;
      TDrawItem *a, *b;
      ~TRestore() {
        d->EffecterItem = nullptr;
        d->RenderingEffectSlides = false;
        a->EffectSource = b->EffectSource = false;
      }
    } restore{this, outgoing, incoming};
    const float rw = static_cast<float>(R.Right - R.Left), rh = static_cast<float>(R.Bottom - R.Top);
    const TViewParams* views[2] = {&view, &inView};
    TDrawItem* slides[2] = {outgoing, incoming};
    for (int i = 0; i < 2; ++i) {
      EffecterItem = slides[i];
      EffecterView = MakeView(*views[i]);
      EffecterView.LogicalRect = {0, 0, rw, rh};
      // The whole frame goes into the texture, also where it reaches past
      // the view (a frame that covers it): the viewport becomes the frame's
      // size, the slide staying where it was against the viewport's centre.
      if (fw > 0 && fh > 0) {
        TViewParams& v = EffecterView;
        // A frame 1200 wide over a viewport of 1000 adds 100 to the translation, half the
        // difference, which keeps the slide centred as before.
        v.Translation.X += static_cast<float>(fw - (v.Viewport.Right - v.Viewport.Left)) * 0.5f;
        v.Translation.Y += static_cast<float>(fh - (v.Viewport.Bottom - v.Viewport.Top)) * 0.5f;
        v.Viewport = {0, 0, fw, fh};
      }
      Effecter->RenderSlide([this] { DrawRoot(EffecterItem, EffecterView); });
      Effecter->NextSlide();
    }
    EffecterItem = nullptr;
    RenderingEffectSlides = false;
    outgoing->EffectSource = incoming->EffectSource = false;
    custom->SetProgress(static_cast<float>(p));
    custom->SetSlides(outgoing, incoming);
    custom->AttachEffecter(Effecter.Get());
    // DrawTextureQuad uses these for attached textures: a frame 960 wide for a slide 1920 wide
    // gives 2. They have to be set before the effect's item is drawn.
    ScaleX = incomingSize.X / rw;
    ScaleY = incomingSize.Y / rh;
    DrawRoot(custom->SlideItem, inView);
    custom->DetachEffecter();
    Effecter->ReleaseTargets();
    return;
  }

  if (!TransitionItem) TransitionItem = MakeRef<TEffectItem>();
  // A transition met while another one is being drawn, inside one of its slides, gets an item of
  // its own, since the shared one still holds the outer filter and controller.
  TRef<TEffectItem> E = TransitionItemBusy ? MakeRef<TEffectItem>() : TransitionItem;
  struct TItemDone {
    T3DDrawer* d;
    TEffectItem* e;
    bool owned;
    ~TItemDone() {
      e->Filter = nullptr;
      e->Controller = nullptr;
      e->Invalid = e->TimeInvalid = e->EffectSource = false;
      if (owned) d->TransitionItemBusy = false;
    }
  } itemDone{this, E.Get(), !TransitionItemBusy};
  // Set after the guard was built, because the guard's owned flag records whether the shared item
  // was free.
  TransitionItemBusy = true;
  E->Filter = filter;
  Effecter->AcquireTargets(false);
  struct TReleaseTargets {
    TCustomD3DEffecter* e;
    ~TReleaseTargets() { e->ReleaseTargets(); }
  } releaseTargets{Effecter.Get()};
  auto* twoSlides = dynamic_cast<TTwoSlidesEffect*>(filter);
  int drawn = 0;
  // Tiles of one slide, then the filter drawn over them.
  auto tilesAndDraw = [&](bool ofIncoming) {
    const TViewParams& v = ofIncoming ? inView : view;
    E->Controller = RenderTiles(ofIncoming ? incoming : outgoing, filter->ExtendEdges, v);
    // The swap draws its rear slide on the first call of the pair.
    if (twoSlides) twoSlides->SetNextIsFirst(drawn == 0);
    ++drawn;
    DrawRoot(E.Get(), CenteredView(v));
  };
  // Progress of one half is where the single or front slide changes. At 0.7 an overturn shows the
  // incoming slide; reversed, it shows the outgoing one at the same progress.
  const bool late = p >= 0.5;
  if (filter->Reverse) {
    if (dynamic_cast<TOverturnEffect*>(filter)) {
      tilesAndDraw(!late);
    } else if (twoSlides) {
      // Whatever is drawn second lies on top. Reversed at 0.7 the incoming slide comes first and
      // the outgoing one covers it; forwards the order is the other way round.
      tilesAndDraw(late);
      tilesAndDraw(!late);
    } else {
      DrawRoot(incoming, inView);
      tilesAndDraw(false);
    }
  } else if (dynamic_cast<TOverturnEffect*>(filter)) {
    tilesAndDraw(late);
    (late ? outgoing : incoming)->Prefetch(this, filter->Duration / 2.0, filter->Duration / 2.0);
  } else if (twoSlides) {
    tilesAndDraw(!late);
    tilesAndDraw(late);
  } else if (auto* push = dynamic_cast<TPushFilter*>(filter)) {
    // Both slides move in a push. The outgoing one is drawn between two calls of ReverseMotion and
    // so runs with the motion turned round; the incoming one follows with the motion as it was.
    E->Controller = RenderTiles(outgoing, filter->ExtendEdges, view);
    push->ReverseMotion();
    DrawRoot(E.Get(), CenteredView(view));
    push->ReverseMotion();
    tilesAndDraw(true);
  } else {
    // The remaining filters bring the incoming slide in over the outgoing one, which therefore has
    // to be drawn first.
    DrawRoot(outgoing, view);
    tilesAndDraw(true);
  }
}
