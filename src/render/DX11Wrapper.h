// The Direct3D 11 back end of the 3D engine: the engine, the off-screen
// draw device, the renderer of one device, its textures and surfaces,
// engine shaders and vertex lists. Every Direct3D call runs under DXLock.
// Direct3D failures raise nothing: they are logged ("DX11Error code= ")
// and the operation answers false or null.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"
#include "render/DX11Buffers.h"
#include "render/DX11Shader.h"
#include "render/Dev3DCore.h"
#include "render/winDumbWindow.h"

class TDX11Renderer;

// The device holder the renderer makes; releases under DXLock.
class TDXDevice2 : public TDXDevice {
 public:
  using TDXDevice::TDXDevice;
  void Dispose() override;
};

class TDX11Engine : public T3DEngine {
 public:
  d3d11::IDXGIFactory* Factory = nullptr;  // made on the first adapter query

  void Dispose() override;
  TRef<TRendererDevice> CreateOffscreenDevice(int32_t width, int32_t height) override;
  int32_t MonitorFromRect(const TRect& rect) override;
  int32_t GetAdapterInt(const String& key, int32_t adapter) override;
  void GetAdapterText(String& text, const String& key, int32_t adapter) override;
  bool GetMonitorInfo(T3DMonitorInfo& info, int32_t monitor) override;
  TRef<T3DRenderer> CreateRenderer(TDrawDevice* device, const T3DMonitorInfo& info) override;
  int32_t GetShaderLevel(int32_t) override { return 2; }
  bool SupportsPlanarTextures(int32_t) override { return true; }

 private:
  bool ReadAdapter(int32_t adapter, d3d11::DXGI_ADAPTER_DESC& desc);
};

// A draw device that is not shown: it presents into a hidden window.
class TWinOffscreenDevice : public TRendererDevice {
 public:
  TWinOffscreenDevice();
  TRef<TDumbWindow> Window;
  void SetSize(int32_t width, int32_t height) override;
  void Dispose() override;
};

// ---- Lock memory

class TPoolItem : public TRefObject {
 public:
  std::vector<uint8_t> Data;
};

class TSurfMemoryPool : public TRefObject {
 public:
  // The last free item (or a new one) holding size bytes of the d3d11
  // layer's upload memory (TakeUploadMemory); the caller holds its
  // reference. An unlock hands the bytes to the layer's queue.
  TRef<TPoolItem> Acquire(size_t size);
  // Keeps the item for reuse.
  void Release(TPoolItem* item);
  void Dispose() override;
  size_t FreeCount() const { return free_.size(); }

 private:
  std::vector<TPoolItem*> free_;
};
// The process's pool (used only under DXLock).
TSurfMemoryPool& SurfMemoryPool();

// ---- Textures and surfaces

class TDX11Texture;

class TDX11Surface : public T3DSurface {
 public:
  TDX11Surface(TDX11Texture* texture, int32_t level) : Level(level), Texture(texture) {}
  int32_t Level = 0;
  TDX11Texture* Texture = nullptr;  // the owner
  d3d11::D3D11_MAPPED_SUBRESOURCE Mapped;

  bool CopyToBitmap(TBitmap* bitmap) override;
  TPoint GetSize() override;
  TPixelFormat* GetPixelFormat() override;
  // Only the rectangle's size counts: the memory goes to the top-left
  // corner of the level.
  TRef<TBitmap> Lock(const TRect& rect, bool flag) override;
  bool Unlock(TRef<TBitmap>& bitmap) override;
};

// The swap chain's back buffer.
class T3DSurfaceRT : public TDX11Surface {
 public:
  explicit T3DSurfaceRT(TDX11Renderer* renderer) : TDX11Surface(nullptr, 0), Renderer(renderer) {}
  TDX11Renderer* Renderer = nullptr;
  // The device's size: a screen that returns to the back buffer sets its
  // viewport from this (an empty size would leave the last texture's).
  TPoint GetSize() override;
};

class TDX11VolumeSurface : public TVolumeSurface {
 public:
  explicit TDX11VolumeSurface(TDX11Texture* texture) : Texture(texture) {}
  TDX11Texture* Texture = nullptr;
  std::vector<uint8_t> Data;
  int32_t BoxWidth = 0, BoxHeight = 0, BoxDepth = 0;

  bool CopyToBitmap(TBitmap*) override { return false; }
  TPoint GetSize() override { return {0, 0}; }
  TPixelFormat* GetPixelFormat() override;
  TRef<TBitmap> Lock(const TRect&, bool) override { return nullptr; }
  bool Unlock(TRef<TBitmap>&) override { return false; }
  TRef<TBitmap> LockBox(int32_t ignored, int32_t left, int32_t top, int32_t front, int32_t right, int32_t bottom,
                        int32_t back) override;
  bool UnlockBox(int32_t ignored, TRef<TBitmap>& bitmap) override;
};

class TDX11Texture : public T3DTexture {
 public:
  // The renderer must be initialised (assertion failure otherwise).
  TDX11Texture(TDX11Renderer* renderer, int32_t width, int32_t height, int32_t depth, uint8_t format, bool mips);
  std::vector<T3DSurface*> Surfaces;  // owned, index = level
  TDX11Renderer* Renderer = nullptr;  // null once the renderer is gone
  TPoint Size{0, 0};                  // (width, height x depth)
  int32_t Width = 0, Height = 0, Depth = 1;
  d3d11::ID3D11Texture2D* Texture2D = nullptr;
  d3d11::ID3D11Texture3D* Texture3D = nullptr;
  d3d11::ID3D11ShaderResourceView* ResourceView = nullptr;
  d3d11::ID3D11RenderTargetView* TargetView = nullptr;
  uint8_t AddressU = 0, AddressV = 0, Filter = 0;
  bool Mips = false;
  uint8_t Anisotropic = 0;
  float LodBias = 0;

  // Makes what is missing of the resource and its views.
  void CreateDeviceObjects();
  void ReleaseDeviceObjects();
  bool IsTargetFormat() const;
  // Remakes the shader-resource view over the whole resource.
  bool RemakeResourceView();

  void Dispose() override;
  T3DSurface* GetSurface(int32_t level) override;
  void Commit() override { CreateDeviceObjects(); }
  int32_t GetLevelCount() override;
  void SetAddressMode(uint8_t u, uint8_t v) override {
    AddressU = u;
    AddressV = v;
  }
  void GetAddressMode(uint8_t& u, uint8_t& v) override {
    u = AddressU;
    v = AddressV;
  }
  void SetFiltering(uint8_t filter) override { Filter = filter; }
  void GetFiltering(uint8_t& filter) override { filter = Filter; }
  void SetIntParam(uint8_t value) override { Anisotropic = value; }
  void SetFloatParam(float value) override { LodBias = value; }
};

// The pixel format a surface of the texture format reports.
TPixelFormat* SurfacePixelFormat(uint8_t format);

// ---- Shaders and vertex lists

class TConstBufferItem : public TRefObject {
 public:
  std::vector<float> Values;
};

class TDX11Shader : public TDrawOperator {
 public:
  using TDrawOperator::TDrawOperator;
  std::vector<TConstBufferItem*> Constants;  // owned; index = constant number
  TDXParamsList VertexLayout, VSConstLayout;
  TDXConstantBuffer* PixelConstants = nullptr;  // owned
  TShadersCode StageCode;
  TDXDrawingState* DrawingState = nullptr;  // owned
  void Dispose() override;
};

class TDX11VertexList : public T3DVertexList {
 public:
  explicit TDX11VertexList(TDX11Renderer* renderer) : Renderer(renderer) {}
  int32_t StartIndex = 0;
  TDX11Renderer* Renderer = nullptr;
  TDXVertexList* VertexBuffer = nullptr;  // owned
  TDXIndexList* IndexBuffer = nullptr;    // owned
  int32_t IndexCount = 0;

  void Dispose() override;
  bool SetIndices(int32_t start, int32_t primitiveCount, int32_t verticesPerPrimitive) override;
  bool SetVertices(int32_t destStart, const std::vector<TVertexParams>& vertices, int32_t first,
                   int32_t count) override;
  // Moves the triangles whose three vertices are opaque (alpha 255) ahead
  // of the others, each group keeping its order, and answers how many there
  // are; 0 unless the last SetVertices wrote the list whole from its start.
  int32_t OpaqueTrianglesFirst();

 private:
  // The streams of the last SetVertices, kept so that the next one reuses
  // their memory (and so that the list can be reordered).
  std::vector<TVector4> Positions, TexCoords, Colors;
  // The vertices the last SetVertices wrote from 0, -1 when it wrote from
  // further on (the streams are then not the whole list).
  int32_t WrittenWhole = -1;
};

// The 48-byte GPU vertex: "POSITION", "TEXCOORD", "COLOR", four singles each.
const TDXParamsList& GPUVertexParams();

// ---- Renderer

class TDX11Renderer : public T3DRenderer {
 public:
  // The device must be assigned (assertion failure otherwise); a failed
  // device creation leaves the renderer uninitialised.
  explicit TDX11Renderer(TDrawDevice* device);

  bool Initialized = false;
  bool Offscreen = false;
  TRect ViewportRect{0, 0, 0, 0};
  TDXConstantBuffer* ClearConstants = nullptr;
  T3DSurface* CurrentTarget = nullptr;
  T3DSurface* SecondTarget = nullptr;
  T3DSurfaceRT* BackBufferSurface = nullptr;
  float World[16] = {}, WorldView[16] = {}, WorldViewProj[16] = {};
  d3d11::D3D11_VIEWPORT Viewport;
  TDXConstantBuffer* MatrixConstants = nullptr;
  d3d11::IDXGISwapChain* SwapChain = nullptr;
  TDX11Texture* OffscreenTexture = nullptr;
  TDX11Texture* ReadbackTexture = nullptr;
  TDX11Texture* SurfaceReadbackTexture = nullptr;
  d3d11::ID3D11RenderTargetView* BackBufferView = nullptr;
  d3d11::ID3D11RasterizerState* RasterizerState = nullptr;
  TDXDevice2* DXDevice = nullptr;
  TDX11VertexList* ClearVertexList = nullptr;
  TDX11Shader* ClearShader = nullptr;
  std::vector<TDX11Texture*> Textures;  // not owned
  TDX11Shader* CurrentShader = nullptr;
  std::vector<d3d11::ID3D11RenderTargetView*> TargetViews;
  // The pixel states of the draw under way, reused by every draw (they hold
  // their references only during the draw).
  TRef<TDXPixelShaderParams> DrawParams;
  TDXShaderTextureParamsArray DrawTextureParams;

  int32_t InitDevice(int64_t window, int32_t width, int32_t height);
  int32_t ReleaseDevice();
  void GetDeviceBounds(TRect& rect) const;

  void Dispose() override;
  void Resize() override;
  bool BeginScene() override;
  bool EndScene() override;
  bool Present(const TRect* source, const TRect* dest, int64_t a, int64_t b) override;
  bool PresentWaitedForRetrace() override;
  bool Clear(const std::vector<TRect>& rects, int32_t count, uint32_t color, float depth, uint8_t flags) override;
  bool ClearRect(const TRect& rect, uint32_t color) override;
  bool QueryFlag() override { return false; }
  bool SetRenderTarget(T3DSurface* surface, bool flag) override;
  bool SetRenderTargets(TListView<T3DSurface*> surfaces, int32_t count) override;
  T3DSurface* GetRenderTarget() override { return CurrentTarget; }
  bool GetBackBuffer(T3DSurface*& surface) override;
  bool SetViewport(const TRect& rect, float minDepth, float maxDepth) override;
  bool DrawVertexList(const std::vector<T3DTexture*>& textures, int32_t count, T3DVertexList* list,
                      TDrawOperator* shader) override;
  bool SetTexture(int32_t stage, T3DTexture* texture) override;
  TRef<T3DTexture> CreateTexture(uint8_t format, TPoint imageSize, TPoint textureSize, bool mips) override;
  TRef<T3DTexture> CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) override;
  TRef<T3DVertexList> CreateVertexList(int32_t vertexCount, bool hint, int32_t hint2) override;
  // Copies each source rectangle to the top-left corner of its target
  // rectangle (same format, 2D texture levels; the same texture is allowed
  // for regions that do not overlap). False when the renderer is not ready,
  // a surface is not a texture level or a list is shorter than count.
  bool CopyRects(T3DSurface* source, T3DSurface* target, const std::vector<TRect>& sourceRects,
                 const std::vector<TRect>& targetRects, int32_t count) override;
  bool SetTransform(uint8_t kind, const float m[16]) override;
  bool SetCullNone(bool none) override;
  TFloatPoint GetPixelOffset() override { return {0, 0}; }
  TRef<TDrawOperator> CreateShader(const TByteString& code, uint8_t blendMode, int32_t constantCount) override;
  bool SetShader(TDrawOperator* shader) override;
  bool SetShaderConstant(int32_t index, TListView<float> values) override;

 private:
  bool MakeRasterizerState(bool cullNone);
  void BindBackBuffer();
};

// Exported for hybrid-graphics drivers (high-performance GPU).
extern "C" {
extern uint32_t NvOptimusEnablement;
extern uint32_t AmdPowerXpressRequestHighPerformance;
}
