// The abstract 3D engine every drawing client talks to: the engine, the draw
// device (an area of a window), the renderer of a device, textures and their
// surfaces, vertex lists, shader objects and the vertex record. No back-end
// code lives here; the one back end (DX11Wrapper) installs itself through
// EngineFactory and Engine3DAvailable when its module starts.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"
#include "foundation/ovFloatTypes.h"
#include "imaging/ovBitmap.h"

class T3DRenderer;
class T3DEngine;
class TPixelFormat;

// Texture formats (the Format byte of T3DTexture).
inline constexpr uint8_t tfColor = 0;
inline constexpr uint8_t tfTarget = 1;
inline constexpr uint8_t tfTargetPremul = 2;
inline constexpr uint8_t tfTargetPremulAlt = 3;
inline constexpr uint8_t tfAlpha8 = 4;
inline constexpr uint8_t tfRGB565 = 5;
inline constexpr uint8_t tfTargetWide = 6;
inline constexpr uint8_t tfVolume = 7;
inline constexpr uint8_t tfReadback = 8;

// Blend modes of a shader.
inline constexpr uint8_t bmAlpha = 0;
inline constexpr uint8_t bmPremultiplied = 1;
inline constexpr uint8_t bmCopy = 2;

// The values a drawing call reads and does not keep (textures, rectangles,
// shader constants), seen where they lie: a vector, an array or a braced
// list written in the call (which lives until the call returns), so that
// handing them over copies and allocates nothing.
template <typename T>
class TListView : public std::span<const T> {
 public:
  using std::span<const T>::span;
  TListView() = default;
  TListView(std::span<const T> values) : std::span<const T>(values) {}
  TListView(std::initializer_list<T> values) : std::span<const T>(values.begin(), values.size()) {}
};

// The vertex of every engine draw.
struct TVertexParams {
  float X = 0, Y = 0, Z = 0;
  TFloatPoint Tex[8] = {};
  uint32_t Color = 0;  // ARGB
};

struct T3DMonitorInfo {
  TRect Bounds{0, 0, 0, 0};
  int32_t RefreshRate = 0;
  int32_t ColorDepth = 0;
  int32_t Monitor = 0;  // filled by the caller, not by the engine
};

// Rectangles count as equal when their four sides are, or when both are
// empty (right <= left or bottom <= top).
bool SameBounds(const TRect& a, const TRect& b);
bool IsEmptyBounds(const TRect& r);

// One drawing area of a window.
class TDrawDevice : public TRefObject {
 public:
  // windowHandle: the window the renderers present into.
  explicit TDrawDevice(int64_t windowHandle);

  std::vector<T3DRenderer*> Renderers;  // not owned
  bool BoundsFlag = false;
  TRect Bounds{0, 0, 0, 0};
  TPoint Origin{0, 0};
  int64_t WindowHandle = 0;
  // Freed (released) with the device.
  std::vector<TRefObject*> OwnedObjects;

  // Frees OwnedObjects; every attached renderer's Device becomes null (the
  // renderers stay alive: their owners free them).
  void Dispose() override;
  // Takes the new values and resizes every renderer unless nothing changed.
  virtual void SetBounds(const TRect& bounds, TPoint origin, bool flag);
  virtual bool IsValid();
  // (Origin, Origin + size of Bounds).
  void GetScreenRect(TRect& rect) const;
  // Takes a reference the device releases at disposal / drops it unreleased.
  void AddOwnedObject(TRefObject* obj);
  bool RemoveOwnedObject(TRefObject* obj);
};

class TRendererDevice : public TDrawDevice {
 public:
  using TDrawDevice::TDrawDevice;
  virtual void SetSize(int32_t width, int32_t height) = 0;
};

class T3DSurface : public TRefObject {
 public:
  virtual bool CopyToBitmap(TBitmap* bitmap) = 0;
  virtual TPoint GetSize() = 0;
  virtual TPixelFormat* GetPixelFormat() = 0;
  // A memory bitmap for the rectangle's size that the caller fills and hands
  // to Unlock.
  virtual TRef<TBitmap> Lock(const TRect& rect, bool flag) = 0;
  // Uploads and frees the bitmap (the variable is cleared).
  virtual bool Unlock(TRef<TBitmap>& bitmap) = 0;
};

class TVolumeSurface : public T3DSurface {
 public:
  virtual TRef<TBitmap> LockBox(int32_t ignored, int32_t left, int32_t top, int32_t front, int32_t right,
                                int32_t bottom, int32_t back) = 0;
  virtual bool UnlockBox(int32_t ignored, TRef<TBitmap>& bitmap) = 0;
};

class T3DTexture : public TRefObject {
 public:
  uint8_t Format = tfColor;
  bool Premultiplied = false;  // kept for the texture's users; the back end ignores it

  virtual T3DSurface* GetSurface(int32_t level) = 0;
  virtual void Commit() = 0;
  virtual int32_t GetLevelCount() = 0;
  // 0 wrap, 1 clamp, 2 mirror.
  virtual void SetAddressMode(uint8_t u, uint8_t v) = 0;
  virtual void GetAddressMode(uint8_t& u, uint8_t& v) = 0;
  // 0 nearest texel, otherwise linear.
  virtual void SetFiltering(uint8_t filter) = 0;
  virtual void GetFiltering(uint8_t& filter) = 0;
  // The anisotropic switch (non-zero on).
  virtual void SetIntParam(uint8_t value) = 0;
  // The mip level-of-detail bias.
  virtual void SetFloatParam(float value) = 0;
};

class T3DVertexList : public TRefObject {
 public:
  virtual bool SetIndices(int32_t start, int32_t primitiveCount, int32_t verticesPerPrimitive) = 0;
  virtual bool SetVertices(int32_t destStart, const std::vector<TVertexParams>& vertices, int32_t first,
                           int32_t count) = 0;
};

// The shader object returned by CreateShader.
class TDrawOperator : public TRefObject {
 public:
  TDrawOperator(uint8_t blendMode, TByteString code, int32_t constantCount);
  uint8_t BlendMode = bmAlpha;
  TByteString Code;
  int32_t ConstantCount = 0;
  bool Rebuild = false;
  // The program writes the vertex alpha as its alpha (AlphaIsVertexAlpha):
  // over opaque vertices its blend writes the source as it is, and a
  // renderer may draw those triangles without reading the target.
  bool AlphaFromVertices = false;
};

using TDeviceLostEvent = std::function<void()>;

class T3DRenderer : public TRefObject {
 public:
  // Attaches to the device (appended to its Renderers).
  explicit T3DRenderer(TDrawDevice* device);
  TDrawDevice* Device = nullptr;  // null once the device is gone
  TDeviceLostEvent OnDeviceLost;

  // Detaches from the device when it is still there.
  void Dispose() override;
  virtual bool IsValid() { return true; }
  virtual void Resize() = 0;
  virtual bool BeginScene() = 0;
  virtual bool EndScene() = 0;
  virtual bool Present(const TRect* source, const TRect* dest, int64_t a, int64_t b) = 0;
  // False when the last Present showed the frame without waiting for a
  // vertical retrace (frames read back into the window's memory): its time
  // was spent finishing the frame, not waiting for the display.
  virtual bool PresentWaitedForRetrace() { return true; }
  // A count above the array's length is an assertion failure.
  virtual bool Clear(const std::vector<TRect>& rects, int32_t count, uint32_t color, float depth,
                     uint8_t flags) = 0;
  // Sets a rectangle of the current target (pixels, cut to the target) to
  // the colour, alpha included, as a clear of the whole target would; false
  // (nothing done) where the engine cannot.
  virtual bool ClearRect(const TRect&, uint32_t) { return false; }
  virtual bool QueryFlag() = 0;
  virtual bool SetRenderTarget(T3DSurface* surface, bool flag) = 0;
  virtual bool SetRenderTargets(TListView<T3DSurface*> surfaces, int32_t count) = 0;
  virtual T3DSurface* GetRenderTarget() = 0;
  virtual bool GetBackBuffer(T3DSurface*& surface) = 0;
  virtual bool SetViewport(const TRect& rect, float minDepth, float maxDepth) = 0;
  virtual bool DrawVertexList(const std::vector<T3DTexture*>& textures, int32_t count, T3DVertexList* list,
                              TDrawOperator* shader) = 0;
  virtual bool SetTexture(int32_t stage, T3DTexture* texture) = 0;
  virtual TRef<T3DTexture> CreateTexture(uint8_t format, TPoint imageSize, TPoint textureSize, bool mips) = 0;
  virtual TRef<T3DTexture> CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) = 0;
  virtual TRef<T3DVertexList> CreateVertexList(int32_t vertexCount, bool hint, int32_t hint2) = 0;
  virtual bool CopyRects(T3DSurface* source, T3DSurface* target, const std::vector<TRect>& sourceRects,
                         const std::vector<TRect>& targetRects, int32_t count) = 0;
  // kind 0 world, 1 view, 2 projection; m row-major (element [r][c] at 4r + c).
  virtual bool SetTransform(uint8_t kind, const float m[16]) = 0;
  virtual bool SetCullNone(bool none) = 0;
  virtual TFloatPoint GetPixelOffset() = 0;
  virtual TRef<TDrawOperator> CreateShader(const TByteString& code, uint8_t blendMode, int32_t constantCount) = 0;
  virtual bool SetShader(TDrawOperator* shader) = 0;
  virtual bool SetShaderConstant(int32_t index, TListView<float> values) = 0;
};

class T3DEngine : public TRefObject {
 public:
  virtual TRef<TRendererDevice> CreateOffscreenDevice(int32_t width, int32_t height) = 0;
  virtual int32_t MonitorFromRect(const TRect& rect) = 0;
  virtual int32_t GetAdapterInt(const String& key, int32_t adapter) = 0;
  virtual void GetAdapterText(String& text, const String& key, int32_t adapter) = 0;
  virtual bool GetMonitorInfo(T3DMonitorInfo& info, int32_t monitor) = 0;
  virtual TRef<T3DRenderer> CreateRenderer(TDrawDevice* device, const T3DMonitorInfo& info) = 0;
  virtual bool IsAvailable() { return true; }
  virtual int32_t GetShaderLevel(int32_t monitor) = 0;
  virtual bool SupportsPlanarTextures(int32_t monitor) = 0;
};

// The hooks through which the back end makes itself known. EngineFactory is
// empty until a back end installs it; Engine3DAvailable answers false until
// then.
using TEngineFactory = std::function<TRef<T3DEngine>()>;
TEngineFactory& EngineFactory();
std::function<bool()>& Engine3DAvailable();

// The screen as the engine sees it: monitors (screen rectangles), the
// refresh rate and colour depth. The application framework's screen
// object installs its own when it starts; until then the displays of SDL are
// read, or one 1920 x 1080 monitor at 60 Hz and 32 bits when SDL video does
// not run.
struct TScreenInfo {
  bool Exists = true;
  std::vector<TRect> Monitors;
  int32_t RefreshRate = 60;
  int32_t ColorDepth = 32;
};
using TScreenInfoFunc = std::function<TScreenInfo()>;
TScreenInfoFunc& ScreenInfoHook();
TScreenInfo DefaultScreenInfo();
