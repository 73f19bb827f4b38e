// The GPU screen of one draw device (T3DScreen): its renderer, frame
// bracket and pacing, views, render-target stack and listeners; the GPU
// objects it owns (textures, volume lookups, shaders, vertex buffers) that
// drop their engine resource when the renderer changes and make it again on
// next use; the engine accessor and the projection helpers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/ovByteString.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/udThreads2.h"
#include "imaging/SysBitmap.h"
#include "render/Dev3DCore.h"

class T3DScreen;

// The engine of the process, made on first use through EngineFactory.
T3DEngine* Engine3D();

// tan 30 degrees: a 60-degree vertical field of view.
extern const double CameraK;

// Projection of p through the camera c onto the plane z = 0.
TFloatPoint ProjectPoint(const T3DPoint& p, const T3DPoint& c, double k);
// The plane of UnprojectToPlane: an origin and two axes.
struct TPlane3D {
  T3DPoint O, X, Y;
};
// Where the ray from the camera through (s.x, s.y, 0) meets the plane.
// A camera at z = 0 is an assertion failure ("  Camera.Z = 0  ").
void UnprojectToPlane(T3DPoint& out, TFloatPoint s, const TPlane3D& plane, const T3DPoint& c, double k);
// The point (z divided by CameraK) in the basis; true when behind the plane.
bool TransformToPlane(const TBasis3D& basis, const T3DPoint& point, T3DPoint& out);

struct TViewParams {
  TRect Viewport{0, 0, 0, 0};
  TFloatRect LogicalRect{0, 0, 0, 0};
  TFloatPoint LogicalSize{0, 0};
  TFloatPoint Translation{0, 0};
  double ShiftX = 0, ShiftY = 0;
};

// ---- Listeners and helpers of the screen

using TScreenEventCallback = std::function<void(void* userData, T3DScreen* screen, int32_t code, int64_t arg)>;

// A listener in the screen's chain (newest first). Code 1: device lost.
class TScreenEvent : public TRefObject {
 public:
  explicit TScreenEvent(T3DScreen* screen);
  T3DScreen* Screen = nullptr;
  TScreenEvent* Next = nullptr;
  TScreenEventCallback Callback;
  void* UserData = nullptr;
  virtual void Notify(int32_t code, int64_t arg);
  void Dispose() override;
};

// Lives in the draw device's OwnedObjects: when the device goes, the screen
// forgets it.
class TDeviceKilledMessenger : public TRefObject {
 public:
  explicit TDeviceKilledMessenger(T3DScreen* screen) : Screen(screen) {}
  T3DScreen* Screen = nullptr;
  void Dispose() override;
};

class TRenderTargetWrapper : public TRefObject {
 public:
  TRenderTargetWrapper(TPoint origin, T3DSurface* surface) : Origin(origin), Surface(surface) {}
  TPoint Origin{0, 0};
  T3DSurface* Surface = nullptr;  // not owned
};

// ---- GPU objects of a screen

class T3DObject : public TRefObject {
 public:
  // The screen must exist (assertion failure otherwise).
  explicit T3DObject(T3DScreen* screen);
  T3DScreen* Screen = nullptr;  // null once the screen is gone
  int32_t Index = -1;
  TRef<TCriticalSection> ScreenLock;
  void Dispose() override;
  virtual void ReleaseDeviceObjects() = 0;
};

class TCustomTexture : public T3DObject {
 public:
  explicit TCustomTexture(T3DScreen* screen);
  TRef<T3DTexture> EngineTexture;
  uint8_t Format = tfColor;
  int32_t Width = 0, Height = 0;
  int32_t TexWidth = 0, TexHeight = 0;
  double InvTexWidth = 0, InvTexHeight = 0;
  bool Mipmaps = false;
  double LodBias = 0;
  bool HadMipmaps = false;
  bool Premultiplied = false;
  bool Uploaded = false;
  bool Nearest = false;
  uint8_t Opacity = 255;

  void ReleaseDeviceObjects() override;
  virtual T3DTexture* GetTexture();
  virtual void SetSize(int32_t width, int32_t height);
  // Draws the content into the level-0 bitmap (the texture's Width x Height,
  // the surface's format, or "A8r8g8b8" when Premultiplied).
  virtual void FillTexture(TSysBitmap* bitmap) = 0;
  virtual void UploadBitmap();
  virtual void Commit();

  void SetFormat(uint8_t format);
  void SetMipmaps(bool on);
  void SetPremultiplied(bool value);
  void MapTexCoord(TVertexParams& vertex, double u, double v, int32_t slot) const;
  // Locks the rectangle (picture rows bottom-up) of a level; null when
  // nothing of it lies in the texture.
  TRef<TBitmap> LockLevel(const TRect& rect, int32_t level);
};

class TCustomColoringTexture : public T3DObject {
 public:
  explicit TCustomColoringTexture(T3DScreen* screen) : T3DObject(screen) {}
  TRef<T3DTexture> EngineTexture;
  void ReleaseDeviceObjects() override;
  virtual void FillVolume() = 0;
};

class TShader : public T3DObject {
 public:
  TShader(T3DScreen* screen, const TByteString& code, int32_t blend, int32_t registers);
  TByteString Code;
  TRef<TDrawOperator> EngineShader;
  int32_t Blend = 0;
  int32_t Registers = 0;
  void ReleaseDeviceObjects() override;
  // Frees the engine shader and makes it again on the screen's renderer.
  void Remake();
};

// The level-0 bitmap of an upload seen with the premultiplied format.
class TSysBitmapPrem : public TSysBitmap {
 public:
  using TSysBitmap::TSysBitmap;
};

class TCustomTexture;
class TVertexBuffer : public T3DObject {
 public:
  explicit TVertexBuffer(T3DScreen* screen) : T3DObject(screen) {}
  TRef<T3DVertexList> VertexList;
  int32_t Capacity = 0;
  int32_t Limit = 0;
  int32_t Count = 0;
  std::vector<TCustomTexture*> Textures;  // not owned
  int32_t TextureCount = 0;
  std::vector<TVertexParams> Vertices;
  bool Coloured = false;
  // The pixel-shader variant a transition tile asked for; kept with the
  // buffer, no variant shader exists, so it selects nothing.
  bool Variant = false;
  // The engine textures of the flush under way (kept for their memory).
  std::vector<T3DTexture*> EngineTextures;
  // The textures of a batch that outgrew its limit, kept for the next one.
  std::vector<TCustomTexture*> KeptTextures;

  void ReleaseDeviceObjects() override;
  void Reserve(int32_t triangles, int32_t stages);
  void SetTextures(TListView<TCustomTexture*> textures, int32_t count);
  // Queues one triangle; coordinates in texture pixels, one pair per stage.
  void DrawQuadEx(const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3, const std::vector<TFloatPoint>& tc1,
                  const std::vector<TFloatPoint>& tc2, const std::vector<TFloatPoint>& tc3, uint32_t c1,
                  uint32_t c2, uint32_t c3, int32_t count);
  void Flush();
};

// The 2 x 2 average when the source is exactly twice the destination,
// else bilinear scaling; "A8R8G8B8" or "A8r8g8b8", the same on both
// (assertion failures otherwise).
void DownsampleMipLevel(TSysBitmap* destination, TSysBitmap* source);

// ---- Quads

// Edges of an antialiased quad (an edge set is their sum).
inline constexpr uint32_t qeLeft = 1;
inline constexpr uint32_t qeTop = 2;
inline constexpr uint32_t qeRight = 4;
inline constexpr uint32_t qeBottom = 8;

// The 4 x 4 grid of an antialiased quad: point k = 4 * row + column, rows
// top to bottom. The inner quad is 5, 6, 9, 10; the others form the outer
// ring one screen pixel outside the chosen edges (on the inner points for
// the other edges). Coords are the texture pixels of each point; the ring
// repeats those of its inner neighbours.
struct TQuadGrid {
  T3DPoint Points[16];
  TFloatPoint Coords[16];
};

// ---- The screen

class T3DScreen : public TRefObject {
 public:
  T3DScreen();

  TRef<T3DRenderer> Renderer;
  TDrawDevice* Device = nullptr;  // not owned
  TRect DeviceRect{0, 0, 0, 0};
  double InvViewWidth = 0, InvViewHeight = 0;
  bool BoundsFlag = false;
  int32_t Monitor = 0;
  uint32_t DeviceId = 0;
  TPoint TargetOrigin{0, 0};
  TVertexBuffer* GridBuffer = nullptr;  // owned
  TVertexBuffer* QuadBuffer = nullptr;  // owned
  std::vector<TRenderTargetWrapper*> TargetStack;  // owned
  TDeviceKilledMessenger* Messenger = nullptr;  // held by the device's OwnedObjects
  TViewParams View;
  double CentreX = 0, CentreY = 0, ZoomX = 1, ZoomY = 1, InvZoomX = 1, InvZoomY = 1;
  bool Ready = false;
  TScreenEvent* Listeners = nullptr;
  int32_t SceneDepth = 0;
  int32_t MinFrameInterval = 15;
  uint32_t LastPresent = 0;
  std::array<TShader*, 7> CombineShaders{};  // owned, made on first use
  uint32_t FrameCount = 0;
  std::vector<T3DObject*> Objects;  // not owned
  TRef<TCriticalSection> Lock;

  // The clock and the sleep of frame pacing (tests put their own).
  std::function<uint32_t()> Clock;
  std::function<void(uint32_t)> Sleep;

  // The minimum frame interval of a refresh rate: 15 ms at 60 Hz or below
  // (0 counts as 60), else one period less 1 ms, at least 1.
  static int32_t FrameIntervalOf(int32_t refreshRate);

  void Dispose() override;
  void SetDevice(TDrawDevice* device);
  bool DeviceReady() const { return Renderer != nullptr; }
  void BeginScene();
  bool EndScene(bool present);
  bool PresentPaced(const std::vector<TRect>& rects, int32_t mode);
  void Clear(uint32_t color, const TRect& rect);
  void ClearTarget(uint32_t color, bool withDepth);
  // A rectangle of the current target (pixels) set to the colour; the whole
  // target (ClearTarget) where the renderer cannot clear a part.
  void ClearTargetRect(uint32_t color, const TRect& rect);
  TViewParams GetViewState() const { return View; }
  void SetView(const TViewParams& view);
  TRect GetTargetRect();
  void PushRenderTarget(T3DTexture* texture, int32_t x, int32_t y, bool flag);
  void PushRenderTargets(TListView<T3DSurface*> surfaces, int32_t count);
  void ReleaseDeviceObjects();
  void DeviceLost();
  // The texture-combining shader of a slot (0..6), made on first use.
  TShader* CombineShader(int32_t slot);

  // ---- What a pass draws: while a watch is on, every draw into the target
  // that was current when it began grows its Rect (pixels of that target)
  // by the pixels the draw may reach: its vertices as the view maps them,
  // a pixel more on each side, within the viewport and the target (the
  // whole viewport for a vertex at or behind the camera plane); every clear
  // of that target grows it by the cleared rectangle. Draws into other
  // targets count only when they come back as draws into this one. Watches
  // nest; each ends with EndWatch.
  struct TDrawWatch {
    T3DSurface* Surface = nullptr;  // not owned
    TRect Rect{0, 0, 0, 0};         // empty while nothing was drawn
  };
  void BeginWatch(TDrawWatch& watch);
  void EndWatch(TDrawWatch& watch);
  // Called by the vertex buffers with the triangles they hand on.
  void NoteTriangles(const std::vector<TVertexParams>& vertices, int32_t count);

  // ---- Quad drawing: each call is one batch, flushed before it returns;
  // nothing is drawn while the device is not ready.

  // p1 top left, p2 top right, p3 bottom left, p4 bottom right; no texture.
  void DrawGradientQuad(const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3, const T3DPoint& p4,
                        uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4);
  // A parallelogram: the point (u, v) of the quad's plane lands at
  // O + X (u - P.x) + Y (v - P.y). Up to 7 textures, one source rectangle
  // each (texture pixels); the shape is the first rectangle's. c0 bottom
  // left, c1 top left, c2 bottom right, c3 top right. More than 7 textures
  // is an assertion failure.
  void DrawColoredQuad(TListView<TCustomTexture*> textures, int32_t count, const T3DPoint& O, TFloatPoint P,
                       const T3DPoint& X, const T3DPoint& Y, TListView<TFloatRect> rects, uint32_t c0, uint32_t c1,
                       uint32_t c2, uint32_t c3);
  // One texture (not null: assertion), white at the texture's Opacity.
  void DrawTexturedQuad(TCustomTexture* texture, const T3DPoint& O, TFloatPoint P, const T3DPoint& X,
                        const T3DPoint& Y, const TFloatRect& rect);
  // Builds the antialiasing grid of the area (plane units) placed by the
  // basis (origin, axes U and V) and P, seen from the camera. Draws nothing.
  void DrawTransformedQuad(TQuadGrid& grid, const TBasis3D& basis, TFloatPoint P, const T3DPoint& camera,
                           const TFloatRect& area, uint32_t edges);
  // Draws a grid with its outer ring faded to transparent; 0 textures, 1,
  // or 3 video planes (the last two at half the coordinates); another count
  // is an assertion failure.
  void DrawMultiTexture(TListView<TCustomTexture*> textures, int32_t count, const TQuadGrid& grid,
                        uint32_t cTL, uint32_t cTR, uint32_t cBL, uint32_t cBR, uint32_t edges);

 private:
  // Reused by the quad operations so that drawing a quad allocates nothing.
  std::vector<TFloatPoint> quadCoords_[3];
  std::vector<TRect> clearRects_;  // the rectangle a clear hands on
  std::vector<TDrawWatch*> watches_;  // not owned
  // The view's transform (row vectors, world to clip) as SetView made it.
  std::array<double, 16> viewMatrix_{};
  void NoteRect(const TRect& rect);
  // Entries popped off the target stack, kept for the next push (owned).
  std::vector<TRenderTargetWrapper*> spareTargets_;

  TRenderTargetWrapper* NewTarget(TPoint origin, T3DSurface* surface);
  void ReleaseTargets();

  void CreateRenderer();
  void CheckDevice();
  void PushBottom();
};
