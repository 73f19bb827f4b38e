// The Direct3D 11 and DXGI subset the renderer calls, over OpenGL 4.5 core.
//
// Conventions carried over from Direct3D so that callers need no changes:
// every target is a framebuffer object drawn with the upper-left origin and
// a 0..1 depth range, so viewports, texture rows and read-back rows are
// top-down as Direct3D has them; B8G8R8A8 pixels lie B, G, R, A in memory;
// A8 textures sample as (0, 0, 0, a); a texture without a view samples as
// transparent black; blend, sampler and rasterizer descriptions mean what
// Direct3D documents.
//
// One GL context serves every device of the process. It belongs to the
// thread that makes the first device (the GUI thread). When SDL's video is
// up on X11 at that moment the context is made on the X server's EGL
// display and windows become its drawables; otherwise it is surfaceless and
// frames reach windows through memory. Objects may be
// created, filled and released on other threads: they are CPU-side proxies
// whose GL work is queued and carried out on the GUI thread at the start of
// its next frames within a budget (at once when it uses the object; see
// TUploadBudget). The callers
// serialise calls with their own lock; the layer guards its queue itself.
//
// Shader "bytecode" is the identity of a GLSL program registered with
// RegisterShaderCode (see d3dShaderCode.h); any other bytes fail to load.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace d3d11 {

using HRESULT = int32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using BOOL = int32_t;
using FLOAT = float;
using INT = int32_t;
using HWND = int64_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);
inline constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002u);
inline constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);
inline bool FAILED(HRESULT hr) { return hr < 0; }
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

enum DXGI_FORMAT : uint32_t {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
  DXGI_FORMAT_R32G32B32_FLOAT = 6,
  DXGI_FORMAT_R16G16B16A16_UNORM = 11,
  DXGI_FORMAT_R32G32_FLOAT = 16,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R32_FLOAT = 41,
  DXGI_FORMAT_R16_UINT = 57,
  DXGI_FORMAT_A8_UNORM = 65,
  DXGI_FORMAT_B5G6R5_UNORM = 85,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
};

// Interface identities for QueryInterface, GetBuffer and CreateDXGIFactory.
enum class IID : uint32_t { ID3D11Device, ID3D11Texture2D, IDXGIDevice, IDXGIFactory, IDXGIAdapter };

enum D3D_FEATURE_LEVEL : uint32_t { D3D_FEATURE_LEVEL_10_0 = 0xA000, D3D_FEATURE_LEVEL_11_0 = 0xB000 };
enum D3D_DRIVER_TYPE : uint32_t { D3D_DRIVER_TYPE_UNKNOWN = 0, D3D_DRIVER_TYPE_HARDWARE = 1 };
inline constexpr UINT D3D11_SDK_VERSION = 7;

enum D3D11_USAGE : uint32_t {
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3
};
inline constexpr UINT D3D11_BIND_VERTEX_BUFFER = 0x1;
inline constexpr UINT D3D11_BIND_INDEX_BUFFER = 0x2;
inline constexpr UINT D3D11_BIND_CONSTANT_BUFFER = 0x4;
inline constexpr UINT D3D11_BIND_SHADER_RESOURCE = 0x8;
inline constexpr UINT D3D11_BIND_RENDER_TARGET = 0x20;
inline constexpr UINT D3D11_CPU_ACCESS_WRITE = 0x10000;
inline constexpr UINT D3D11_CPU_ACCESS_READ = 0x20000;

enum D3D11_MAP : uint32_t { D3D11_MAP_READ = 1, D3D11_MAP_WRITE = 2, D3D11_MAP_WRITE_DISCARD = 4 };

struct DXGI_SAMPLE_DESC {
  UINT Count = 1;
  UINT Quality = 0;
};

struct D3D11_TEXTURE2D_DESC {
  UINT Width = 0, Height = 0, MipLevels = 1, ArraySize = 1;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT BindFlags = 0, CPUAccessFlags = 0, MiscFlags = 0;
};

struct D3D11_TEXTURE3D_DESC {
  UINT Width = 0, Height = 0, Depth = 0, MipLevels = 1;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT BindFlags = 0, CPUAccessFlags = 0, MiscFlags = 0;
};

struct D3D11_BUFFER_DESC {
  UINT ByteWidth = 0;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT BindFlags = 0, CPUAccessFlags = 0, MiscFlags = 0, StructureByteStride = 0;
};

struct D3D11_BOX {
  UINT left = 0, top = 0, front = 0, right = 0, bottom = 0, back = 0;
};

struct D3D11_MAPPED_SUBRESOURCE {
  void* pData = nullptr;
  UINT RowPitch = 0;
  UINT DepthPitch = 0;
};

struct D3D11_RECT {
  INT left = 0, top = 0, right = 0, bottom = 0;
};

struct D3D11_VIEWPORT {
  FLOAT TopLeftX = 0, TopLeftY = 0, Width = 0, Height = 0, MinDepth = 0, MaxDepth = 1;
};

enum D3D11_BLEND : uint32_t {
  D3D11_BLEND_ZERO = 1,
  D3D11_BLEND_ONE = 2,
  D3D11_BLEND_SRC_COLOR = 3,
  D3D11_BLEND_INV_SRC_COLOR = 4,
  D3D11_BLEND_SRC_ALPHA = 5,
  D3D11_BLEND_INV_SRC_ALPHA = 6,
  D3D11_BLEND_DEST_ALPHA = 7,
  D3D11_BLEND_INV_DEST_ALPHA = 8,
  D3D11_BLEND_DEST_COLOR = 9,
  D3D11_BLEND_INV_DEST_COLOR = 10,
};
enum D3D11_BLEND_OP : uint32_t { D3D11_BLEND_OP_ADD = 1, D3D11_BLEND_OP_SUBTRACT = 2 };
inline constexpr uint8_t D3D11_COLOR_WRITE_ENABLE_ALL = 0x0F;

struct D3D11_RENDER_TARGET_BLEND_DESC {
  BOOL BlendEnable = 0;
  D3D11_BLEND SrcBlend = D3D11_BLEND_ONE, DestBlend = D3D11_BLEND_ZERO;
  D3D11_BLEND_OP BlendOp = D3D11_BLEND_OP_ADD;
  D3D11_BLEND SrcBlendAlpha = D3D11_BLEND_ONE, DestBlendAlpha = D3D11_BLEND_ZERO;
  D3D11_BLEND_OP BlendOpAlpha = D3D11_BLEND_OP_ADD;
  uint8_t RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
};
struct D3D11_BLEND_DESC {
  BOOL AlphaToCoverageEnable = 0;
  BOOL IndependentBlendEnable = 0;
  D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};

enum D3D11_FILTER : uint32_t {
  D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
  D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
  D3D11_FILTER_ANISOTROPIC = 0x55,
};
enum D3D11_TEXTURE_ADDRESS_MODE : uint32_t {
  D3D11_TEXTURE_ADDRESS_WRAP = 1,
  D3D11_TEXTURE_ADDRESS_MIRROR = 2,
  D3D11_TEXTURE_ADDRESS_CLAMP = 3,
};
enum D3D11_COMPARISON_FUNC : uint32_t { D3D11_COMPARISON_NEVER = 1 };
struct D3D11_SAMPLER_DESC {
  D3D11_FILTER Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  D3D11_TEXTURE_ADDRESS_MODE AddressU = D3D11_TEXTURE_ADDRESS_CLAMP, AddressV = D3D11_TEXTURE_ADDRESS_CLAMP,
                             AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  FLOAT MipLODBias = 0;
  UINT MaxAnisotropy = 1;
  D3D11_COMPARISON_FUNC ComparisonFunc = D3D11_COMPARISON_NEVER;
  FLOAT BorderColor[4] = {0, 0, 0, 0};
  FLOAT MinLOD = -3.402823466e+38f, MaxLOD = 3.402823466e+38f;
};

enum D3D11_FILL_MODE : uint32_t { D3D11_FILL_WIREFRAME = 2, D3D11_FILL_SOLID = 3 };
enum D3D11_CULL_MODE : uint32_t { D3D11_CULL_NONE = 1, D3D11_CULL_FRONT = 2, D3D11_CULL_BACK = 3 };
struct D3D11_RASTERIZER_DESC {
  D3D11_FILL_MODE FillMode = D3D11_FILL_SOLID;
  D3D11_CULL_MODE CullMode = D3D11_CULL_BACK;
  BOOL FrontCounterClockwise = 0;
  INT DepthBias = 0;
  FLOAT DepthBiasClamp = 0, SlopeScaledDepthBias = 0;
  BOOL DepthClipEnable = 1, ScissorEnable = 0, MultisampleEnable = 0, AntialiasedLineEnable = 0;
};

enum D3D11_INPUT_CLASSIFICATION : uint32_t { D3D11_INPUT_PER_VERTEX_DATA = 0 };
struct D3D11_INPUT_ELEMENT_DESC {
  const char* SemanticName = nullptr;
  UINT SemanticIndex = 0;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  UINT InputSlot = 0;
  UINT AlignedByteOffset = 0;
  D3D11_INPUT_CLASSIFICATION InputSlotClass = D3D11_INPUT_PER_VERTEX_DATA;
  UINT InstanceDataStepRate = 0;
};

enum D3D11_PRIMITIVE_TOPOLOGY : uint32_t { D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4 };

// ---- Objects

// The reference count of every object; Release at 0 frees it (its GL names
// go to the GUI thread's queue when released elsewhere).
class IUnknown {
 public:
  IUnknown() = default;
  IUnknown(const IUnknown&) = delete;
  IUnknown& operator=(const IUnknown&) = delete;
  ULONG AddRef();
  ULONG Release();

 protected:
  virtual ~IUnknown() = default;

 private:
  std::atomic<uint32_t> count_{1};
};

class ID3D11Device;
class ID3D11DeviceChild : public IUnknown {
 public:
  void GetDevice(ID3D11Device** device);
  ID3D11Device* Device = nullptr;  // not counted: the device outlives its children in use
};

enum class TResourceKind : uint8_t { Buffer, Texture2D, Texture3D };
class ID3D11Resource : public ID3D11DeviceChild {
 public:
  virtual TResourceKind Kind() const = 0;
};

class ID3D11Texture2D : public ID3D11Resource {
 public:
  void GetDesc(D3D11_TEXTURE2D_DESC* desc) const;
  TResourceKind Kind() const override { return TResourceKind::Texture2D; }
};
class ID3D11Texture3D : public ID3D11Resource {
 public:
  void GetDesc(D3D11_TEXTURE3D_DESC* desc) const;
  TResourceKind Kind() const override { return TResourceKind::Texture3D; }
};
class ID3D11Buffer : public ID3D11Resource {
 public:
  void GetDesc(D3D11_BUFFER_DESC* desc) const;
  TResourceKind Kind() const override { return TResourceKind::Buffer; }
};

class ID3D11View : public ID3D11DeviceChild {
 public:
  void GetResource(ID3D11Resource** resource);
};
class ID3D11ShaderResourceView : public ID3D11View {};
class ID3D11RenderTargetView : public ID3D11View {};
class ID3D11VertexShader : public ID3D11DeviceChild {};
class ID3D11PixelShader : public ID3D11DeviceChild {};
class ID3D11InputLayout : public ID3D11DeviceChild {};
class ID3D11BlendState : public ID3D11DeviceChild {};
class ID3D11SamplerState : public ID3D11DeviceChild {};
class ID3D11RasterizerState : public ID3D11DeviceChild {};

class ID3D11DeviceContext;
class IDXGIAdapter;
class IDXGIFactory;
class IDXGISwapChain;

class ID3D11Device : public IUnknown {
 public:
  // Initial data is not supported (the renderer never passes any).
  HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const void* initialData, ID3D11Texture2D** texture);
  HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const void* initialData, ID3D11Texture3D** texture);
  HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const void* initialData, ID3D11Buffer** buffer);
  // A nil description views the whole resource in its own format.
  HRESULT CreateShaderResourceView(ID3D11Resource* resource, const void* desc, ID3D11ShaderResourceView** view);
  HRESULT CreateRenderTargetView(ID3D11Resource* resource, const void* desc, ID3D11RenderTargetView** view);
  HRESULT CreateVertexShader(const void* bytecode, size_t length, const void* linkage, ID3D11VertexShader** shader);
  HRESULT CreatePixelShader(const void* bytecode, size_t length, const void* linkage, ID3D11PixelShader** shader);
  HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                            size_t length, ID3D11InputLayout** layout);
  HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state);
  HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state);
  HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state);
  void GetImmediateContext(ID3D11DeviceContext** context);
  // Blend and sampler states are shared per description, as Direct3D does:
  // a second request for the same description answers the same object (one
  // more reference), so a caller may ask for its state at every draw.
  D3D_FEATURE_LEVEL GetFeatureLevel() const { return D3D_FEATURE_LEVEL_10_0; }
  // IID::ID3D11Device (this device) and IID::IDXGIDevice.
  HRESULT QueryInterface(IID iid, void** object);

  ID3D11DeviceContext* Context = nullptr;  // owned

  // The shared states (one reference each, released with the device).
  struct TStateCache;
  TStateCache* States = nullptr;

 protected:
  ~ID3D11Device() override;
};

class ID3D11DeviceContext : public ID3D11DeviceChild {
 public:
  void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, void* depthStencil);
  void OMSetBlendState(ID3D11BlendState* state, const FLOAT blendFactor[4], UINT sampleMask);
  void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]);
  // Direct3D 11.1's clear of rectangles of a render-target view: each
  // rectangle (left and top inside, right and bottom outside) is cut to the
  // resource and cleared to the colour as ClearRenderTargetView would; an
  // empty one clears nothing.
  void ClearView(ID3D11View* view, const FLOAT color[4], const D3D11_RECT* rects, UINT count);
  void RSSetState(ID3D11RasterizerState* state);
  void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports);
  void IASetInputLayout(ID3D11InputLayout* layout);
  void IASetVertexBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                          const UINT* offsets);
  void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset);
  void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology);
  void VSSetShader(ID3D11VertexShader* shader, void* const* classInstances, UINT count);
  void VSSetConstantBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers);
  void PSSetShader(ID3D11PixelShader* shader, void* const* classInstances, UINT count);
  void PSSetConstantBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers);
  void PSSetShaderResources(UINT slot, UINT count, ID3D11ShaderResourceView* const* views);
  void PSSetSamplers(UINT slot, UINT count, ID3D11SamplerState* const* samplers);
  void DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex);
  // Dynamic buffers (write-discard) and staging textures (read).
  HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
              D3D11_MAPPED_SUBRESOURCE* mapped);
  void Unmap(ID3D11Resource* resource, UINT subresource);
  // Textures: subresource = mip level; a nil box is the whole level.
  void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box, const void* data,
                         UINT rowPitch, UINT depthPitch);
  // The same with pixels the caller hands over (best from
  // TakeUploadMemory): queued as they are instead of copied when called off
  // the GUI thread; kept for later fills once carried out. The vector is
  // emptied either way; too few bytes for the box fill nothing.
  void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                         std::vector<uint8_t>&& data, UINT rowPitch, UINT depthPitch);
  void CopyResource(ID3D11Resource* destination, ID3D11Resource* source);
  // Copies a box of a source level to (x, y, z) of a destination level of
  // the same format; a nil box is the whole level. As Direct3D, a box that
  // does not fit either texture copies nothing; source and destination may
  // be the same texture (regions must not overlap). Staging textures are
  // not supported (nothing is copied).
  void CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x, UINT y, UINT z,
                             ID3D11Resource* source, UINT sourceSubresource, const D3D11_BOX* box);
  void ClearState();
  void Flush();

  // The state set by the calls above (read by the draw).
  struct TState;
  TState* State = nullptr;

 protected:
  ~ID3D11DeviceContext() override;
};

// ---- DXGI

struct DXGI_ADAPTER_DESC {
  char16_t Description[128] = {};
  UINT VendorId = 0, DeviceId = 0, SubSysId = 0, Revision = 0;
  size_t DedicatedVideoMemory = 0, DedicatedSystemMemory = 0, SharedSystemMemory = 0;
};

class IDXGIObject : public IUnknown {
 public:
  // IID::IDXGIFactory for an adapter, IID::IDXGIAdapter for a device.
  HRESULT GetParent(IID iid, void** parent);
  IUnknown* Parent = nullptr;  // counted

 protected:
  ~IDXGIObject() override;
};

class IDXGIAdapter : public IDXGIObject {
 public:
  HRESULT GetDesc(DXGI_ADAPTER_DESC* desc);
};

class IDXGIDevice : public IDXGIObject {
 public:
  HRESULT GetAdapter(IDXGIAdapter** adapter);
};

class IDXGIFactory : public IDXGIObject {
 public:
  HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter);
  // Nothing to turn off here: answers S_OK.
  HRESULT MakeWindowAssociation(HWND window, UINT flags);
};

struct DXGI_MODE_DESC {
  UINT Width = 0, Height = 0;
  UINT RefreshNumerator = 0, RefreshDenominator = 1;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  UINT ScanlineOrdering = 0, Scaling = 0;
};
inline constexpr UINT DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
enum DXGI_SWAP_EFFECT : uint32_t { DXGI_SWAP_EFFECT_DISCARD = 0, DXGI_SWAP_EFFECT_SEQUENTIAL = 1 };
struct DXGI_SWAP_CHAIN_DESC {
  DXGI_MODE_DESC BufferDesc;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT BufferUsage = 0, BufferCount = 0;
  HWND OutputWindow = 0;
  BOOL Windowed = 1;
  DXGI_SWAP_EFFECT SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  UINT Flags = 0;
};

inline constexpr UINT DXGI_PRESENT_TEST = 0x1;

// How a swap chain's last Present reached its window.
enum class TPresentPath : uint8_t {
  None,      // nothing shown (no SDL window, or only tested)
  GLWindow,  // blitted to the window's GL surface and swapped
  ReadBack,  // read into memory and copied to the window's SDL surface
};

// Which way Present shows frames on windows that can be GL drawables. Auto
// swaps on the window where the GL renderer is a GPU and reads frames back
// where it draws on the CPU (llvmpipe, softpipe): there the read-back into
// the window's shared-memory surface costs a fraction of a blit and swap.
// The other two force one way. The first value comes from the environment
// variable "VEKPLAYER_PRESENT" ("gl" or "readback"; anything else is Auto).
enum class TPresentChoice : uint8_t { Auto, GLWindow, ReadBack };
TPresentChoice GetPresentChoice();
void SetPresentChoice(TPresentChoice choice);
// True for the renderer strings of GL implementations that draw on the CPU.
bool IsSoftwareRenderer(std::string_view renderer);
// True when the current choice (Auto resolved by the renderer) shows frames
// through the window's GL surface, where the window can have one.
bool PresentsThroughGLWindow();

class IDXGISwapChain : public IDXGIObject {
 public:
  // Buffer 0 as IID::ID3D11Texture2D.
  HRESULT GetBuffer(UINT buffer, IID iid, void** surface);
  // Makes buffer 0 again at the new size (0 keeps a dimension); views of the
  // old buffer must have been released by the caller, as Direct3D asks.
  HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags);
  // Shows buffer 0 in the output window, top row at the top, one buffer
  // pixel per window pixel from the upper-left corner (what lies beyond the
  // buffer is black). On a GPU renderer an X11 window is a GL drawable of
  // the one context: the buffer is blitted to it and swapped with
  // syncInterval (0 = at once, 1 to 4 = after that many vertical blanks
  // where the driver waits for them). On a software renderer, and where no
  // GL window surface can exist (SDL's offscreen driver, a context made
  // before SDL's X11 video was up), the pixels are read into the window's
  // SDL surface instead (see TPresentChoice). Without an SDL window nothing is shown and
  // the answer is S_OK, as for a hidden window; DXGI_PRESENT_TEST shows
  // nothing either. An interval above 4 is DXGI_ERROR_INVALID_CALL.
  HRESULT Present(UINT syncInterval, UINT flags);

  DXGI_SWAP_CHAIN_DESC Desc;
  ID3D11Texture2D* Buffer = nullptr;  // owned
  ID3D11Device* Device = nullptr;     // counted
  uint64_t PresentCount = 0;
  TPresentPath LastPath = TPresentPath::None;
  // The interval the window surface's swaps were last set to (-1: never).
  int SwapInterval = -1;

  // The window's GL surface and the read-back buffer (GUI thread).
  struct TOutput;
  TOutput* Output = nullptr;  // owned

 protected:
  ~IDXGISwapChain() override;
};

HRESULT CreateDXGIFactory(IID iid, void** factory);

// Makes the device on the process's one GL context (made on first call by
// the calling thread, which becomes the GUI thread) and, when a description
// is given, a swap chain of its output window. Fails (E_FAIL) when no GL
// 4.5 core context can be made or when called on another thread than the
// GUI thread.
HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, void* software,
                                      UINT flags, const D3D_FEATURE_LEVEL* featureLevels, UINT levelCount,
                                      UINT sdkVersion, const DXGI_SWAP_CHAIN_DESC* swapChainDesc,
                                      IDXGISwapChain** swapChain, ID3D11Device** device,
                                      D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context);

// ---- Support for the renderer and tests

// True on the GUI thread (the thread that owns the GL context).
bool IsGLThread();
// True when a GL context can be made (made at once when there is none).
bool GLAvailable();
// GL work queued by other threads (the fills of textures made on workers)
// is carried out by the GUI thread at the start of each frame (its first
// call into the layer after a Present or a Flush), but only up to a budget
// per frame: a large fill is spread over frames, a row band at a time, so
// that producing ahead never makes a frame late. A texture the GUI thread
// uses (draws with or to, copies, reads back, fills itself) has its own
// queued fills carried out first, in their order, so nothing is drawn
// stale. A texture nobody holds any more is dropped with its fills. Released
// names are deleted at the GUI thread's next call. Before the GL storage of
// a queued texture (256 KB to 32 MB) is made, the GUI thread touches as
// much memory ahead, a step at a time within the time budget, and the
// storage is made of it: the first touch of fresh memory (a page fault per
// page) would otherwise fall into one frame whole.
struct TUploadBudget {
  // Time per frame; 0: no limit of time.
  uint32_t Microseconds = 4000;
  // Pixel bytes per frame; 0: no limit of bytes.
  uint64_t Bytes = 0;
};
TUploadBudget GetUploadBudget();
void SetUploadBudget(TUploadBudget budget);
// For tests: the clock the time budget is measured with (nil: the steady
// clock). It is read at the start of a frame's uploads and after each step.
using TUploadClock = std::chrono::steady_clock::time_point (*)();
void SetUploadClock(TUploadClock clock);
// Memory for the pixels of a fill to be handed over whole
// (UpdateSubresource with a vector): size bytes, made of what earlier fills
// of about that size left when there is such (the bytes it holds are
// unspecified), else new. Any thread.
std::vector<uint8_t> TakeUploadMemory(size_t size);
// Carries out all GL work queued by other threads now, whatever the budget.
void ProcessPendingWork();
// Number of queued items not yet carried out (for tests).
size_t PendingWorkCount();
// Pixel bytes of the queued fills not yet carried out.
uint64_t PendingUploadBytes();
// Waits until the GL work issued so far has finished (benchmarks).
void WaitIdle();
// The renderer string of the GL implementation ("" before a context exists).
std::string GLRendererName();
// True when the context can draw on windows (its EGL display is the X11
// server's): it is made so when SDL's X11 video is up at the first device.
bool GLWindowsAvailable();
// For tools: the frame last presented to a window, read from the back
// buffer of the swap chain that presented it, as B, G, R, A rows top first
// (its size in width and height). False when no live swap chain presented
// to that window. GUI thread only.
bool ReadPresentedFrame(HWND window, UINT& width, UINT& height, std::vector<uint8_t>& bgra);

// How many objects the layer has made since the process started: GL
// textures, buffers, samplers, programs and other GL names (framebuffers,
// vertex arrays, pipelines), and the layer's own state objects (blend,
// sampler and rasterizer states that were not shared). A frame that makes
// nothing leaves every count as it was.
struct TObjectCounts {
  uint64_t Textures = 0, Buffers = 0, Samplers = 0, Programs = 0, OtherGL = 0, States = 0;
  bool operator==(const TObjectCounts&) const = default;
};
TObjectCounts ObjectsMade();

// ---- Fill work (benchmarks and the draw listing)

// Fragments shaded by the GL work issued between Begin and End. The count
// is a samples-passed query: targets here have no depth or stencil test and
// no shader discards, so every fragment-shader invocation writes one
// sample (helper invocations at triangle edges aside). The statistic of
// GL_ARB_pipeline_statistics_query would say the same, but Mesa 22's
// llvmpipe answers it with 0. GUI thread only; one counter runs at a time.
// While draws are recorded (RecordDraws) the counter sums the recorded
// draws instead.
class TFragmentCounter {
 public:
  TFragmentCounter() = default;
  ~TFragmentCounter();
  TFragmentCounter(const TFragmentCounter&) = delete;
  TFragmentCounter& operator=(const TFragmentCounter&) = delete;
  // False where there is no GL context: Begin and End then count nothing.
  static bool Supported();
  void Begin();
  // Waits for the work begun since Begin; 0 when unsupported or not begun.
  uint64_t End();

 private:
  uint32_t query_ = 0;
  uint64_t recordedAtBegin_ = 0;
  bool running_ = false, recording_ = false;
};

// One operation of the immediate context as the draw listing keeps it.
// Targets and sources are named by their GL texture names.
enum class TDrawOp : uint8_t { Clear, Draw, Copy, Upload };
struct TDrawRecord {
  TDrawOp Op = TDrawOp::Draw;
  // The first render target (draw), the cleared view, the copy's
  // destination, the uploaded texture; 0 when none.
  uint32_t Target = 0, TargetWidth = 0, TargetHeight = 0;
  // The texture of slot 0 (draw) or the copy's source.
  uint32_t Source = 0, SourceWidth = 0, SourceHeight = 0;
  D3D11_VIEWPORT Viewport;                // draw
  D3D11_RENDER_TARGET_BLEND_DESC Blend;   // draw: of the first target
  std::string PixelShader;                // draw: the program's identity
  uint32_t Indices = 0;                   // draw
  // Draw: the most samples slot 0's sampler takes along the footprint when
  // it filters anisotropically (the renderer's dearest way to sample), 0
  // when it does not.
  uint32_t Anisotropy = 0;
  // Draw: the fragments shaded (as TFragmentCounter counts them);
  // clear, copy and upload: pixels written.
  uint64_t Pixels = 0;
  float Color[4] = {0, 0, 0, 0};          // clear
  uint32_t Level = 0;                     // upload: the mip level
};
// Starts (sink not null) or stops recording the immediate context's clears,
// draws, copies and uploads (GUI thread) into sink. Each recorded draw is
// counted on its own and waited for: frames run slower while recording.
// Start and stop outside a running TFragmentCounter.
void RecordDraws(std::vector<TDrawRecord>* sink);
// One line per record: operation, target, area, blend state, shader (and
// "aniso N" for a draw sampling slot 0 anisotropically).
std::string DescribeDraws(const std::vector<TDrawRecord>& records);

}  // namespace d3d11
