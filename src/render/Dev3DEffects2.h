// The GPU side of transitions: the tile controller and tiles that turn a
// filter's triangles into vertex buffers of the 3D screen, the effecter that
// renders slides into render targets for the filters (and for the custom
// slide transitions), and the factory that turns a show's effect record
// into the transition filter of its kind and variant, with the hook through
// which the show's slide-effect module supplies custom transitions.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "render/Dev3DApp2.h"
#include "render/Dev3DRTPool.h"
#include "render/ovDrawFilter.h"
#include "render/ovTriController.h"
#include "render/ovVekTypes2.h"

// Creates a custom slide transition (kind 12) for the drawable item of the
// incoming slide (context) and the effect; empty until the show's
// slide-effect module installs its creator.
extern std::function<TRef<TDrawFilter>(TRefObject* context, const TVekEffect& effect)> SlideEffectFilterFactory;

// The filter for the effect's kind and variant flags for a rectangle of the
// given size, or none when a kind that needs a variant flag has none set.
// Parameters missing from the effect's arrays read as false or 0.
TRef<TDrawFilter> MakeTransitionFilter(int32_t width, int32_t height, const TVekEffect& effect, double duration, TRefObject* context);

// As MakeTransitionFilter for the rectangle, then initialised with the
// rectangle, the duration (milliseconds) and a softness of the rectangle's
// width x softnessFactor. None for no effect.
TRef<TDrawFilter> CreateTransitionFilter(const TRect& rect, const TVekEffect* effect, double duration, double softnessFactor,
                                         TRefObject* context);

class TCustomD3DEffecter;

// The effecter's controller: one tile per grid cell, each drawing through
// the effecter's vertex buffers.
class TD3DTriController : public TEffController {
 public:
  explicit TD3DTriController(TCustomD3DEffecter* effecter) : Effecter(effecter) {}
  TRef<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override;
  // The effecter's TargetRect.
  TRect GetTarget() override;
  void Dispose() override;

  TCustomD3DEffecter* Effecter;  // not owned: the effecter owns the controller
};

class TD3DTriTile : public TEffTile {
 public:
  TD3DTriTile(TD3DTriController* controller, const TRect& rect, int32_t column, int32_t row)
      : TEffTile(controller, rect, column, row), Effecter(controller->Effecter) {}

  // Beginning a tile twice, or without an effecter, is an internal error.
  // The variant multiplies the texture by the vertex colours (the shade of
  // textured triangles) until EndDraw.
  void BeginDraw(bool textured, bool variant) override;
  // Vertices on the effect rectangle's left or top edge move 2 pixels out,
  // so that the slide's edge is covered whatever the rasteriser's rule.
  void DrawTriangles(const TMaskVertex v[3]) override;
  void DrawColoredTriangles(const TFloatPoint pos[3], const uint32_t colors[3]) override;
  void DrawTexturedTriangles(const TMaskVertex tex[3], const TFloatPoint pos[3]) override;
  void DrawColored3DTriangles(const T3DPoint pos[3], const uint32_t colors[3]) override;
  void DrawTextured3DTriangles(const TMaskVertex tex[3], const T3DPoint pos[3]) override;
  // Ending a tile that holds no buffer is an internal error.
  void EndDraw() override;

  TCustomD3DEffecter* Effecter;  // not owned
  TVertexBuffer* Buffer = nullptr;  // not owned; held between BeginDraw and EndDraw

 private:
  void Emit(const T3DPoint p[3], const TFloatPoint* tex, const uint32_t c[3]);
};

// Renders slides into render targets for the transitions and owns the
// vertex buffers into which the tiles draw. Lives as long as its draw
// manager; slide targets are held only while one transition frame is drawn.
class TCustomD3DEffecter : public TRefObject {
 public:
  // Draws the slide being rendered into the current render target.
  using TDrawCallback = std::function<void()>;

  // A screen is required (internal error otherwise).
  TCustomD3DEffecter(T3DScreen* screen, TRenderTargetManager* sharedPool);
  void Dispose() override;

  // The effect rectangle: the own pool's size, and a grid of one tile.
  virtual void SetRect(const TRect& rect);
  void SetTargetRect(const TRect& rect) { TargetRect = rect; }
  // Both: slide targets 0 and 1 from the shared pool (custom transitions),
  // or from a pool of their own when the shared pool's targets are smaller
  // than atLeast (a slide frame that reaches past the view); otherwise
  // target 0 from the own pool. Targets already held are kept.
  void AcquireTargets(bool both, TPoint atLeast = {0, 0});
  void ReleaseTargets();
  // Index 0 or 1; another index is an internal error.
  TRenderTargetTexture* GetSlideTexture(int32_t index);
  void NextSlide() { CurrentSlide = 1 - CurrentSlide; }
  // Renders into slide target CurrentSlide, cleared to transparent black.
  void RenderSlide(const TDrawCallback& draw);
  // Renders into slide target 0, cleared to transparent mid-grey, copying
  // the last column and row one pixel outward when extendEdges is set;
  // answers the controller the filter draws into. With keep set, a target
  // that still holds the pixels the previous frame's last RenderItem left
  // in it (taken back from the own pool with nothing drawn into it since,
  // its engine texture not made again) is left as it is: the caller knows
  // that the draw would give the same pixels. KeptPixels says which it was.
  TEffController* RenderItem(const TDrawCallback& draw, bool extendEdges, bool keep = false);
  bool KeptPixels = false;
  // Textured: the textured buffer over slide target 0; else the plain one.
  TVertexBuffer* BeginVertexBuffer(bool textured);
  // Draws and empties the buffer.
  void EndVertexBuffer(TVertexBuffer* buffer);

  T3DScreen* Screen;  // not owned
  TRef<TRenderTargetManager> SharedPool;
  TRef<TRenderTargetManager> OwnPool;
  TRef<TRenderTargetManager> FramePool;  // made on first use, like the shared pool's targets
  TRect Rect{0, 0, 0, 0};
  TRect TargetRect{0, 0, 0, 0};
  TRef<TVertexBuffer> TexturedBuffer, PlainBuffer;
  TRef<TD3DTriController> Controller;
  TRef<TRenderTargetTexture> SlideTargets[2];
  TRef<TRenderTargetTexture> EdgeTarget;
  int32_t CurrentSlide = 0;

 private:
  // Copies each source rectangle of the slide texture to the destination
  // of the same size, through EdgeTarget in blocks of at most 256 x 256.
  void CopyWithin(TRenderTargetTexture* texture, const std::vector<TRect>& sources, const std::vector<TPoint>& dests);
  // The picture area of a slide target placed at Rect's corner, clipped by
  // TargetRect.
  TRect ClipOf(const TRenderTargetTexture* texture) const;
  void Render(TRenderTargetTexture* target, TPoint origin, uint32_t clearColor, const TDrawCallback& draw);

  TRenderTargetManager* slidePools_[2] = {nullptr, nullptr};  // where each held target came from
  // The own-pool target RenderItem drew into last and its generation then
  // (compared only: a target made anew starts below any stamp plus one).
  const TRenderTargetTexture* renderedTarget_ = nullptr;
  uint32_t renderedStamp_ = 0;
  std::vector<TCustomTexture*> bufferTextures_;  // what a buffer is begun with
  std::vector<TRect> edgeSource_;                 // the edge strip being copied
  std::vector<TPoint> edgeDest_;
  std::vector<TRect> copySrc_, copyAux_, copyDst_;
};
