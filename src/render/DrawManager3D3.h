// The GPU draw manager of one 3D screen (T3DDrawer) and the items it draws
// (TDrawItem): the items' queries decide whether an item goes straight into
// the current target or through an off-screen pass; the manager owns the
// pixel shaders, the GPU filters, the render-target pools and the texture
// source, and draws filled, bordered and textured quads for the show
// objects, and draws slide transitions through the transition effecter.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/ovColors.h"
#include "foundation/udThreads2.h"
#include "imaging/ovImage.h"
#include "render/Dev3DApp2.h"
#include "render/Dev3DBoxExt2.h"
#include "render/Dev3DEffects2.h"
#include "render/Dev3DFilters2.h"
#include "render/Dev3DRTPool.h"
#include "render/Dev3DTexStore.h"
#include "render/YUVImage.h"
#include "render/ovDrawFilter.h"
#include "render/ovVekTypes2.h"

class T3DDrawer;

enum class TFilteringMode : uint8_t { fm_Nearest, fm_Bilinear, fm_Default };

struct TColorGradingParams {
  float Factor = 0;
  TCustomColoringTexture* Lookup1 = nullptr;  // not owned
  TCustomColoringTexture* Lookup2 = nullptr;  // not owned
  // 0 none; 1 volume lookup; 2 per-channel curves.
  uint8_t Mode = 0;
};

// Everything the draw manager draws. Descendants set Invalid / TimeInvalid
// when their look changes.
class TDrawItem : public TRefObject {
 public:
  bool Invalid = false;
  bool TimeInvalid = false;
  // Set while the item is rendered as a slide picture of a transition.
  bool EffectSource = false;

  virtual bool IsInvalid() { return Invalid || TimeInvalid; }
  // At least 0.00001 asks for a blur pass, below 0 for a sharpen pass.
  virtual float GetBlur() { return 0.0f; }
  // Percent, 100 opaque.
  virtual float GetOpacity() { return 100.0f; }
  virtual bool HasNestedOpacity() { return false; }
  virtual bool HasNestedColorisation() { return false; }
  virtual bool GetBlurFlag() { return false; }
  // 0, 1 Gaussian (1 with extended edges); 2 hexagonal lens; 3 motion; 4
  // hexagonal; 5 two-level hexagonal.
  virtual int32_t GetBlurMode() { return 1; }
  virtual double GetBlurParam() { return 0.5; }
  virtual double GetBlurDirection() { return 0.0; }
  virtual void GetColorGrading(TColorGradingParams& params, T3DDrawer* drawer);
  // The time the item's picture stands at, as its own clock reads it (NaN
  // when it cannot say), and the earliest time after a given one at which
  // its picture may differ from the one it had then (time itself while it
  // may change at once). A transition keeps an item's rendered picture from
  // one frame to the next only while, by these, the picture stood still and
  // the item is not invalid; the defaults never let it.
  virtual double PictureTime();
  virtual double NextChange(double time) { return time; }
  virtual void ReleaseResources() {}
  virtual bool Draw(T3DDrawer* drawer) = 0;
  virtual void Prefetch(T3DDrawer* drawer, double time1, double time2);
};

// The drawable wrapper of a running transition filter for one frame: draws
// the filter into the controller that holds the rendered slide picture.
class TEffectItem : public TDrawItem {
 public:
  TDrawFilter* Filter = nullptr;          // not owned
  TEffController* Controller = nullptr;   // not owned
  bool Draw(T3DDrawer* drawer) override;
};

// A transition authored as a slide of its own: both slides are rendered
// into the effecter's slide textures and the transition slide reads them.
// The show model implements it.
class TSlideEffFilter : public TDrawFilter {
 public:
  // Copied into EffectSource of both slides while they are rendered.
  bool MarkSources = false;
  TDrawItem* SlideItem = nullptr;  // not owned: the show's transition slide

  // Draws nothing of its own: the transition slide draws it.
  void Draw(TEffController&) override {}
  virtual void AttachEffecter(TCustomD3DEffecter* effecter) = 0;
  virtual void DetachEffecter() = 0;
  virtual void PrepareResources(T3DDrawer* drawer) = 0;
  // The transition's progress 0..1 (the base's SetTime takes milliseconds).
  virtual void SetProgress(float progress) = 0;
  virtual void SetSlides(TDrawItem* outgoing, TDrawItem* incoming) = 0;
};

// Fits size into box keeping the aspect ratio, never enlarging.
TSize FitSizeWithin(TSize size, TSize box);
// Fits size to touch the box, enlarging when needed.
TSize FitSizeContain(TSize size, TSize box);
// Fits size to cover the box (the other side reaching beyond it),
// enlarging when needed.
TSize FitSizeCover(TSize size, TSize box);

// A rectangular quad in one colour or a two-colour gradient.
struct TFilledQuadParams {
  uint8_t EdgeLeft = 0, EdgeTop = 0, EdgeRight = 0, EdgeBottom = 0;
  // 0..3 diagonal, 4..5 vertical, 6..7 horizontal, 8 solid.
  uint8_t FillKind = 8;
  uint32_t Color1 = 0xFF000000u;
  uint32_t Color2 = 0xFF000000u;
  float Width = 1, Height = 1;
  float Opacity = 100;
  TColorGradingParams Grading;
  // Where both colours end up opaque, they replace what lies under them
  // without blending: the same pixels, and the target is not read.
  bool Replace = false;
};

struct TTextureQuadParams {
  uint8_t Perspective = 0;
  uint8_t Premultiplied = 0;
  float Opacity = 100;
  TFilteringMode Filtering = TFilteringMode::fm_Default;
  // Picture pixels; empty means the whole picture.
  TFloatRect Crop{0, 0, 0, 0};
  uint8_t UseTint = 0;
  TFColor Tint{255, 255, 255};
  int32_t MipLevel = 0;
  float TileParam = 0;
  uint8_t AtlasMode = 0;
  int32_t AtlasColumns = 1, AtlasRows = 1;
  int32_t FrameIndex = -1;
  TColorGradingParams Grading;
  // 2 draws the normals of the picture's blue channel.
  int32_t RenderMode = 0;
};

// The place of a border: an origin and two axes.
struct TQuadFrame {
  T3DPoint Origin, AxisX, AxisY;
};

// A video frame as the video object hands it to DrawVideoFrame.
struct TVideoFrameParams {
  // Percent, 100 opaque.
  float Opacity = 100;
  uint8_t Perspective = 0;
  // 0 none; 1 keeps the even lines (0, 2, 4, ...); 2 the odd ones.
  uint8_t Deinterlace = 0;
  // The part of the frame in luma pixels; must not be empty.
  TFloatRect Crop{0, 0, 0, 0};
  uint8_t ChromaKey = 0;
  // The key's chroma in plane units 0..1 (plane 1, plane 2).
  float KeyU = 0, KeyV = 0;
  // Chroma distance below which pixels turn transparent.
  float KeyThreshold = 0;
  // On the plane path both lookups are volumes indexed by the raw planes
  // (V, U, Y) and give the final colour; they must be present there.
  TColorGradingParams Grading;
};

// The named shaders of the draw manager, in the order they are made.
enum class TDrawerShader {
  Unsharp,
  ColorGrading,
  ColorGradePrem,
  ColorGradeVideo,
  ColorGradeDeinter,
  ColorGradeChromakey,
  ColorGradeChromaDeinter,
  ColorGradeLinear,
  ColorGradeLinearPrem,
  MotionBlur,
  Premul4,
  Premul3,
  Heightmap,
  Normalmap,
  // The grading shaders above with one lookup, for blends that take one
  // lookup whole (see GradingShader).
  ColorGrading1,
  ColorGradePrem1,
  ColorGradeLinear1,
  ColorGradeLinearPrem1,
  // The video shaders with one lookup, likewise.
  ColorGradeVideo1,
  ColorGradeDeinter1,
  ColorGradeChromakey1,
  ColorGradeChromaDeinter1,
};
inline constexpr int kDrawerShaderCount = 22;

class T3DDrawer : public TRefObject {
 public:
  explicit T3DDrawer(T3DScreen* screen);

  TRef<TCriticalSection> Lock;
  T3DScreen* Screen = nullptr;  // not owned
  TRef<TRenderTargetManager> TargetPool;
  TRef<TRenderTargetManager> LayerPool;
  TRef<TTextureSource> TextureSource;
  TRef<TBoxAntialiaser> BoxAntialiaser;
  TViewParams CurrentView;
  TViewParams SharpenSavedView, BlurSavedView, LayerSavedView, EffecterView;
  double ScaleX = 1.0, ScaleY = 1.0;
  int32_t SceneDepth = 0;
  bool InEffectPass = false;
  T3DPoint Camera{0, 0, 0};
  TDrawItem* EffecterItem = nullptr;  // not owned
  TRef<TRenderTargetTexture> SharpenTarget, BlurLayerTarget;
  // The state of the pass a blur layer began in, put back when it ends.
  struct TBlurLayerOuter {
    bool InEffectPass = false;
    TRect UsedRect{0, 0, 0, 0};
    TViewParams SavedView;
  } BlurLayerOuter;
  std::array<TRef<TShader>, kDrawerShaderCount> Shaders;
  // The vertex colour written without blending, made on first use.
  TRef<TShader> ReplaceShader;
  TRef<Dev3DFilters2::TBlurFilter> BlurFilter;
  TRef<Dev3DFilters2::TDirectionBlurFilter> DirectionBlurFilter;
  TRef<Dev3DFilters2::TNormalMapEnlargeFilter> NormalMapEnlargeFilter;
  TRect ViewportRect{0, 0, 0, 0};
  TRect UsedRect{0, 0, 0, 0};
  bool RenderingEffectSlides = false;
  TRef<TRenderTargetTexture> LayerTarget, AccumulatedFrame;
  // The video images made by this drawer and not yet released (not owned).
  // Images are made on the slide loader's worker and released on whichever
  // thread lets go of them last, so the list is locked, and it outlives the
  // drawer for images released after it.
  struct TVideoImageList {
    std::mutex Lock;
    std::vector<T3DYUV*> Images;
  };
  std::shared_ptr<TVideoImageList> VideoImages = std::make_shared<TVideoImageList>();
  std::vector<TShader*> ShaderStack;    // not owned
  bool OffscreenMode = false;
  // The engine whose abilities decide the video and mask paths; null means
  // the process's engine.
  T3DEngine* Engine = nullptr;  // not owned
  // Made with TargetPool by PrepareFrame; its rectangles follow the viewport.
  TRef<TCustomD3DEffecter> Effecter;
  // The effect item of the transition being drawn, made once and reused by
  // every frame (a transition drawn inside another makes its own).
  TRef<TEffectItem> TransitionItem;
  bool TransitionItemBusy = false;
  // What the effecter's slide target holds from the last RenderTiles: the
  // item (held, so that its address names it), the view and edge rule it was
  // drawn with, the effecter's rectangles then, and the item's picture time
  // when it was drawn. Dropped at the first scene that draws no transition.
  struct TKeptTiles {
    TRef<TDrawItem> Item;
    TViewParams View;
    bool ExtendEdges = false;
    TRect Rect{0, 0, 0, 0}, TargetRect{0, 0, 0, 0};
    double Time = 0;
  } KeptTiles;
  bool TransitionInScene = false;
  // A video is on its way (set by any thread through WantVideoWarmUp); the
  // warm-up draw has been made (drawing thread).
  std::atomic<bool> VideoWarmWanted{false};
  bool VideoWarmDone = false;

  TShader* Shader(TDrawerShader which) const { return Shaders[static_cast<size_t>(which)].Get(); }
  // The shader that draws a picture (premultiplied or straight) with the
  // grading, nil for mode 0. A blend that takes one lookup whole (both are
  // the same, or the factor is 0 or 1) samples only that one: the same
  // colours for half the lookups.
  TShader* GradingShader(const TColorGradingParams& grading, bool premultiplied) const;

  // ---- Set-up and state

  // Makes the missing shaders and filters, then PrepareFrame.
  void InitShaders();
  // Viewport, default camera, pool sizes and filter state for this frame.
  void PrepareFrame();
  // Any thread, when a video is prepared: the next scene begins with one
  // invisible draw of a tiny planar frame (opacity 0), so that the
  // renderer's first-use work for the video path (its program's code for
  // these states, the planes' and lookups' first textures) is done on a
  // frame before the video's and not on its first frame. Once per drawer.
  void WantVideoWarmUp() { VideoWarmWanted.store(true, std::memory_order_release); }
  // Outermost: prepares the frame, brackets the scene (presenting unless
  // off-screen) and releases the item's resources afterwards; nested: only
  // draws.
  bool DrawInScene(TDrawItem* item);
  // Draws the item through the view; the previous view is back on every
  // exit (the camera is not).
  bool DrawRoot(TDrawItem* item, const TViewParams& view);
  void PushShader(TShader* shader);
  void PopShader();
  bool DeviceReady() const;
  uint8_t ShaderLevel() const;
  TRect GetViewportRect() const;
  double PixelRatio() const;
  void Clear(uint32_t color, const TRect& rect);
  // Opaque bars between the screen viewport (one pixel larger) and the
  // drawn rectangle.
  void FillMargins(uint8_t r, uint8_t g, uint8_t b);
  void PrefetchTexture(TImage* image, const TTextureQuadParams& params);
  TRef<T3DYUV> CreateVideoImage(int32_t width, int32_t height, bool wantRGBA);
  // The back buffer read into an image; nil outside off-screen mode or when
  // the read-back fails.
  TRef<TImage> SaveRenderTarget();
  void Dispose() override;

  // ---- Views

  // The source moved to the origin of a target of its size.
  static TViewParams MakeView(const TViewParams& source);
  // A view of the viewport's size placed at p.
  TViewParams ViewAt(TFloatPoint p) const;
  static TViewParams CenteredView(const TViewParams& source);

  // ---- Items

  // Draws one item straight, or through a blur, sharpen or nested pass as
  // its queries ask (no nested blur or sharpen inside a running pass).
  bool DrawItem(TDrawItem* item);
  // The item drawn off-screen, then blurred into the current target.
  void DrawBlurred(TDrawItem* item, float radius);
  // False (and nothing taken) when no target can be made.
  bool BeginSharpen();
  // amount in percent of the unsharp strength; 0 draws the picture as is.
  void EndSharpen(float amount);
  // Text glyphs blurred as one layer. A layer inside a blur or sharpen pass
  // leaves that pass running, its used area grown by what the layer drew.
  void BeginBlurLayer();
  void EndBlurLayer(float radius, bool wholeViewport);
  // A frame drawn as sub-frames blended together.
  void BeginLayer();
  // accumulated := (accumulated + layer x layerWeight) x scale.
  void AccumulateMotionBlur(double layerWeight, double scale);
  void EndLayer();
  // A group drawn into one picture and put back with one alpha; the
  // target goes back to the pool in DrawSlideLayer.
  TRef<TRenderTargetTexture> BeginSlideLayer();
  void EndSlideLayer();
  void DrawSlideLayer(TRenderTargetTexture* target, uint8_t alpha, const TViewParams& view);
  // The used area grows by the quad's corners while an effect pass runs.
  void TrackQuad(const T3DPoint& c0, const T3DPoint& c1, const T3DPoint& c2, const T3DPoint& c3);
  // The empty accumulator of UsedRect.
  void ResetUsedRect();

  // ---- Quads

  // A fill kind above 8 is an assertion failure.
  void DrawFilledQuad(const T3DPoint& origin, TFloatPoint pos, const T3DPoint& axisX, const T3DPoint& axisY,
                      const TFilledQuadParams& params);
  void DrawBorder(const TQuadFrame& frame, TFloatPoint pos, TFloatPoint borderSize, TFloatPoint size,
                  uint32_t color, float opacity, bool antialias);
  void DrawSolidQuad(const T3DPoint& p, TFloatPoint q, TFloatPoint r, uint32_t color);
  void DrawTextureQuad(TImage* image, const T3DPoint& origin, TFloatPoint pos, const T3DPoint& axisX,
                       const T3DPoint& axisY, const TTextureQuadParams& params);

  // ---- Transitions

  // Draws the outgoing and incoming slides through the transition at time
  // (milliseconds since it started): the filter kept in the record is made
  // again when the rectangle changes (a custom transition keeps its own);
  // before the start and from the end on, the incoming slide alone. The
  // incoming slide of logical size incomingSize is centred in view's
  // viewport. No record draws the outgoing slide alone.
  void DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TVekFilter* transition, double time,
                      const TViewParams& view, TFloatPoint incomingSize);
  // The item rendered into the effecter's slide target through view; the
  // controller the filter draws into (null without an effecter). The target
  // keeps the pixels of the previous frame instead when they were drawn from
  // the same item, view and edge rule and the item's picture has not moved
  // since (see TDrawItem::PictureTime): a still slide costs its transition
  // no pass of its own after the first frame.
  TEffController* RenderTiles(TDrawItem* item, bool extendEdges, const TViewParams& view);

  // ---- Video frames and masks

  // The frame of a T3DYUV placed like a texture quad: its three planes
  // through one volume lookup (deinterlaced, chroma-keyed) when the engine
  // has pixel shaders and planar textures; else its RGBA plane (graded only
  // with pixel shaders); else its 16-bit plane, flat. An image that is not
  // a T3DYUV, an empty crop, a deinterlace mode above 2 and a plane frame
  // without both lookups are assertion failures.
  void DrawVideoFrame(TYUVImage* image, const T3DPoint& origin, TFloatPoint pos, const T3DPoint& axisX,
                      const T3DPoint& axisY, const TVideoFrameParams& params);
  // Content and mask drawn off-screen and combined: mode 0 (or below) as a
  // stencil (the mask's brightness is the content's alpha, its colour a tint),
  // a positive mode as a normal map shifting where the content is read, by
  // at most displacement (logical units) along each axis. fill, when given,
  // is tiled under the content. Nothing without pixel shaders.
  void DrawMasked(TDrawItem* mask, TDrawItem* content, TImage* fill, double opacity, int32_t mode,
                  TFloatPoint displacement);

 private:
  // A target of the pool (TargetPool for none) that has its engine
  // texture; nil otherwise.
  TRef<TRenderTargetTexture> AcquireTarget(TRenderTargetManager* pool = nullptr);
  // The target over its whole size at the viewport origin of at.
  void DrawWhole(TRenderTargetTexture* target, const TRect& at);
  void PushTarget(TRenderTargetTexture* target);
  void PopTarget();
  void BindGrading(const TColorGradingParams& grading);
  void UnbindGrading();
  T3DEngine* CurrentEngine() const;
  // The warm-up draw of WantVideoWarmUp, inside a scene.
  void WarmVideoDraw();
  // The item drawn through MakeView(view) into a cleared pool target, over
  // fill tiled from (0, 0) when given; nil (nothing drawn) when no target
  // can be made. Without wholeTarget only the view's size is cleared, from
  // the origin: all that a caller reading the target 1:1 sees. With drawn
  // (and without wholeTarget), what the target is known to hold from the
  // last such pass spares clearing what holds clearColor already, drawn
  // receives the rectangle the pass drew into (empty when it drew nothing)
  // and the target keeps the record for the next pass.
  TRef<TRenderTargetTexture> DrawOffscreen(TDrawItem* item, const TViewParams& view, uint32_t clearColor,
                                           bool clearDepth, TImage* fill, bool wholeTarget = true,
                                           TRect* drawn = nullptr);
};

// Percent to an alpha byte, clamped to 0..255 (NaN gives 0).
uint8_t OpacityToAlpha(double opacity);
// The same, truncated instead of rounded (video frames, nested passes,
// pictures attached as textures); 100 gives 255.
uint8_t OpacityToAlphaTrunc(double opacity);
