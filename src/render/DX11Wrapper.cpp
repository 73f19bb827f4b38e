#include "render/DX11Wrapper.h"

#include <algorithm>
#include <cstring>

#include "foundation/ovException.h"
#include "foundation/ovLog.h"
#include "foundation/udLog.h"
#include "imaging/SysPixelFormat.h"
#include "render/DX11BuiltinShaders.h"
#include "render/Dev3DPixelShaders.h"

using namespace d3d11;

extern "C" {
__attribute__((visibility("default"), used)) uint32_t NvOptimusEnablement = 1;
__attribute__((visibility("default"), used)) uint32_t AmdPowerXpressRequestHighPerformance = 1;
}

namespace {

constexpr int32_t kUnspecifiedFailure = static_cast<int32_t>(0x80004005u);

template <typename T>
void ReleaseCom(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

template <typename T>
void FreeObj(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

String LowerASCII(const String& s) {
  String r = s;
  for (char16_t& c : r)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return r;
}

}  // namespace

// ---- TDXDevice2

void TDXDevice2::Dispose() {
  TDXLockGuard lock;
  TDXDevice::Dispose();
}

// ---- TDX11Engine

void TDX11Engine::Dispose() {
  ReleaseCom(Factory);
  T3DEngine::Dispose();
}

TRef<TRendererDevice> TDX11Engine::CreateOffscreenDevice(int32_t width, int32_t height) {
  auto dev = MakeRef<TWinOffscreenDevice>();
  dev->SetSize(width, height);
  return dev;
}

int32_t TDX11Engine::MonitorFromRect(const TRect& rect) {
  const TScreenInfo screen = ScreenInfoHook()();
  if (!screen.Exists) return 0;
  int32_t best = 0;
  int64_t bestArea = 0;
  for (size_t i = 0; i < screen.Monitors.size(); ++i) {
    const TRect& m = screen.Monitors[i];
    const TRect x{std::max(rect.Left, m.Left), std::max(rect.Top, m.Top), std::min(rect.Right, m.Right),
                  std::min(rect.Bottom, m.Bottom)};
    if (x.Left < x.Right && x.Top < x.Bottom) {
      const int64_t area = int64_t{x.Right - x.Left} * (x.Bottom - x.Top);
      if (area > bestArea) {
        bestArea = area;
        best = static_cast<int32_t>(i);
      }
    }
  }
  return best;
}

bool TDX11Engine::ReadAdapter(int32_t adapter, DXGI_ADAPTER_DESC& desc) {
  if (!Factory && CheckDXResult(CreateDXGIFactory(IID::IDXGIFactory, reinterpret_cast<void**>(&Factory))))
    return false;
  IDXGIAdapter* a = nullptr;
  if (adapter < 0 || Factory->EnumAdapters(static_cast<UINT>(adapter), &a) != S_OK) return false;
  const bool ok = a->GetDesc(&desc) == S_OK;
  a->Release();
  return ok;
}

int32_t TDX11Engine::GetAdapterInt(const String& key, int32_t adapter) {
  DXGI_ADAPTER_DESC d;
  if (LowerASCII(key) != u"vendor" || !ReadAdapter(adapter, d)) return 0;
  return static_cast<int32_t>(d.VendorId);
}

void TDX11Engine::GetAdapterText(String& text, const String& key, int32_t adapter) {
  text.clear();
  DXGI_ADAPTER_DESC d;
  if (LowerASCII(key) != u"vendor" || !ReadAdapter(adapter, d)) return;
  for (char16_t c : d.Description) {
    if (c == 0) break;
    text += c;
  }
}

bool TDX11Engine::GetMonitorInfo(T3DMonitorInfo& info, int32_t monitor) {
  const TScreenInfo screen = ScreenInfoHook()();
  if (monitor >= 0 && static_cast<size_t>(monitor) < screen.Monitors.size())
    info.Bounds = screen.Monitors[static_cast<size_t>(monitor)];
  else
    info.Bounds = {0, 0, 0, 0};
  info.RefreshRate = screen.RefreshRate;
  info.ColorDepth = screen.ColorDepth;
  return true;
}

TRef<T3DRenderer> TDX11Engine::CreateRenderer(TDrawDevice* device, const T3DMonitorInfo&) {
  return TRef<T3DRenderer>::Adopt(new TDX11Renderer(device));
}

// ---- TWinOffscreenDevice

TWinOffscreenDevice::TWinOffscreenDevice() : TRendererDevice(0), Window(MakeRef<TDumbWindow>()) {}

void TWinOffscreenDevice::SetSize(int32_t width, int32_t height) {
  const TRect r{0, 0, width, height};
  if (SameBounds(r, Bounds)) return;
  Window->SetBounds(r);
  WindowHandle = Window->Handle;
  SetBounds(r, {0, 0}, false);
}

void TWinOffscreenDevice::Dispose() {
  Window.Reset();
  TRendererDevice::Dispose();
}

// ---- Lock memory

TRef<TPoolItem> TSurfMemoryPool::Acquire(size_t size) {
  TRef<TPoolItem> item;
  if (free_.empty()) {
    item = MakeRef<TPoolItem>();
  } else {
    item = TRef<TPoolItem>::Adopt(free_.back());
    free_.pop_back();
  }
  // The layer's memory of earlier fills, handed over whole at the unlock.
  item->Data = d3d11::TakeUploadMemory(size);
  return item;
}

void TSurfMemoryPool::Release(TPoolItem* item) {
  item->AddRef();
  free_.push_back(item);
}

void TSurfMemoryPool::Dispose() {
  for (TPoolItem* i : free_) i->Release();
  free_.clear();
  TRefObject::Dispose();
}

TSurfMemoryPool& SurfMemoryPool() {
  static TSurfMemoryPool* pool = new TSurfMemoryPool;  // lives as long as the process
  return *pool;
}

// ---- Surfaces

TPixelFormat* SurfacePixelFormat(uint8_t format) {
  switch (format) {
    case tfAlpha8: return PixelFormatByName(u"A8");
    case tfRGB565: return PixelFormatByName(u"B5G6R5");
    case tfTargetWide: return PixelFormatByName(u"A16R16G16B16");
    default: return PixelFormatByName(u"A8R8G8B8");
  }
}

TPoint TDX11Surface::GetSize() { return Texture ? Texture->Size : TPoint{0, 0}; }

TPoint T3DSurfaceRT::GetSize() {
  TRect b{0, 0, 0, 0};
  if (Renderer) Renderer->GetDeviceBounds(b);
  return {b.Right - b.Left, b.Bottom - b.Top};
}

TPixelFormat* TDX11Surface::GetPixelFormat() {
  return Texture ? SurfacePixelFormat(Texture->Format) : PixelFormatByName(u"A8R8G8B8");
}

TRef<TBitmap> TDX11Surface::Lock(const TRect& rect, bool) {
  TDXLockGuard lock;
  if (!Texture || !Texture->Renderer || !Texture->Renderer->Initialized) return nullptr;
  const int32_t w = rect.Right - rect.Left, h = rect.Bottom - rect.Top;
  if (w < 1 || h < 1 || w > Texture->Width || h > Texture->Height * Texture->Depth) return nullptr;
  TPixelFormat* pf = GetPixelFormat();
  const int32_t rowBytes = w * pf->BytesPerPixel;
  TRef<TPoolItem> item = SurfMemoryPool().Acquire(static_cast<size_t>(rowBytes) * static_cast<size_t>(h));
  TScanLines rows(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = item->Data.data() + static_cast<size_t>(y) * rowBytes;
  return TRef<TBitmap>::Adopt(new TRefBitmap({w, h}, pf, std::move(rows), rowBytes, item.Get(), true));
}

bool TDX11Surface::Unlock(TRef<TBitmap>& bitmap) {
  TDXLockGuard lock;
  if (!Texture || !Texture->Renderer || !Texture->Renderer->Initialized || !bitmap) return false;
  auto* rb = dynamic_cast<TRefBitmap*>(bitmap.Get());
  auto* item = rb ? dynamic_cast<TPoolItem*>(rb->Owner()) : nullptr;
  if (!item || !Texture->Texture2D) return false;
  D3D11_BOX box;
  box.right = static_cast<UINT>(rb->Width());
  box.bottom = static_cast<UINT>(rb->Height());
  box.back = 1;
  // The rows go to the layer as they are: no copy of the plane.
  Texture->Renderer->DXDevice->Context->UpdateSubresource(Texture->Texture2D, static_cast<UINT>(Level), &box,
                                                          std::move(item->Data), static_cast<UINT>(rb->RowBytes()),
                                                          0);
  SurfMemoryPool().Release(item);
  bitmap.Reset();
  return Texture->RemakeResourceView();
}

bool TDX11Surface::CopyToBitmap(TBitmap* bitmap) {
  auto* rt = dynamic_cast<T3DSurfaceRT*>(this);
  TDX11Renderer* renderer = rt ? rt->Renderer : (Texture ? Texture->Renderer : nullptr);
  if (!renderer || !renderer->Initialized || !bitmap) return false;
  TDXLockGuard lock;
  ID3D11DeviceContext* ctx = renderer->DXDevice->Context;
  TRect area;
  ID3D11Texture2D* source = nullptr;
  if (rt) {
    if (!renderer->ReadbackTexture) return false;
    renderer->GetDeviceBounds(area);
    if (renderer->Offscreen) {
      if (!renderer->OffscreenTexture) return false;
      ctx->CopyResource(renderer->ReadbackTexture->Texture2D, renderer->OffscreenTexture->Texture2D);
    } else {
      // A window's frame lies in its swap chain's buffer until presented.
      ID3D11Texture2D* buffer = nullptr;
      if (!renderer->SwapChain ||
          CheckDXResult(renderer->SwapChain->GetBuffer(0, IID::ID3D11Texture2D, reinterpret_cast<void**>(&buffer))) ||
          !buffer)
        return false;
      ctx->CopyResource(renderer->ReadbackTexture->Texture2D, buffer);
      ReleaseCom(buffer);
    }
    source = renderer->ReadbackTexture->Texture2D;
  } else {
    area = {0, 0, Texture->Size.X, Texture->Size.Y};
    if (Texture->IsTargetFormat()) {
      TDX11Texture*& rb = renderer->SurfaceReadbackTexture;
      if (rb && (rb->Size.X != Texture->Size.X || rb->Size.Y != Texture->Size.Y)) FreeObj(rb);
      if (!rb) rb = new TDX11Texture(renderer, Texture->Size.X, Texture->Size.Y, 1, tfReadback, false);
      Texture->CreateDeviceObjects();
      if (!Texture->Texture2D || !rb->Texture2D) return false;
      ctx->CopyResource(rb->Texture2D, Texture->Texture2D);
      source = rb->Texture2D;
    } else {
      source = Texture->Texture2D;
    }
  }
  const int32_t w = area.Right - area.Left, h = area.Bottom - area.Top;
  if (!source || w > bitmap->Width() || h > bitmap->Height() || w < 1 || h < 1) return false;
  D3D11_MAPPED_SUBRESOURCE m;
  if (CheckDXResult(ctx->Map(source, 0, D3D11_MAP_READ, 0, &m))) return false;
  TScanLines rows(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y)
    rows[static_cast<size_t>(y)] = static_cast<uint8_t*>(m.pData) + static_cast<size_t>(y) * m.RowPitch;
  auto wrap = TRef<TSysBitmap>::Adopt(
      new TSysBitmap({w, h}, PixelFormatByName(u"A8R8G8B8"), std::move(rows), static_cast<int32_t>(m.RowPitch)));
  bool copied = true;
  const TRect dest{area.Left, area.Top, area.Left + w, area.Top + h};
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap))
    sys->CopyRect(dest, wrap.Get(), {0, 0});
  else if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap))
    direct->CopyRect(dest, wrap.Get(), {0, 0});
  else
    copied = false;
  ctx->Unmap(source, 0);
  return copied;
}

TPixelFormat* TDX11VolumeSurface::GetPixelFormat() { return PixelFormatByName(u"A8R8G8B8"); }

TRef<TBitmap> TDX11VolumeSurface::LockBox(int32_t, int32_t left, int32_t top, int32_t front, int32_t right,
                                          int32_t bottom, int32_t back) {
  TDXLockGuard lock;
  if (!Texture || !Texture->Renderer || !Texture->Renderer->Initialized) return nullptr;
  BoxWidth = right - left;
  BoxHeight = bottom - top;
  BoxDepth = back - front;
  if (BoxWidth < 1 || BoxHeight < 1 || BoxDepth < 1 || BoxWidth > Texture->Width || BoxHeight > Texture->Height ||
      BoxDepth > Texture->Depth)
    return nullptr;
  const int32_t rowBytes = BoxWidth * 4;
  Data.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(BoxHeight) * static_cast<size_t>(BoxDepth), 0);
  const int32_t rowsAll = BoxHeight * BoxDepth;
  TScanLines rows(static_cast<size_t>(rowsAll));
  for (int32_t r = 0; r < rowsAll; ++r) rows[static_cast<size_t>(r)] = Data.data() + static_cast<size_t>(r) * rowBytes;
  return TRef<TBitmap>::Adopt(
      new TRefBitmap({BoxWidth, rowsAll}, PixelFormatByName(u"A8R8G8B8"), std::move(rows), rowBytes, nullptr, false));
}

bool TDX11VolumeSurface::UnlockBox(int32_t, TRef<TBitmap>& bitmap) {
  TDXLockGuard lock;
  if (!Texture || !Texture->Renderer || !Texture->Renderer->Initialized || Data.empty()) return false;
  Texture->CreateDeviceObjects();
  if (!Texture->Texture3D) return false;
  D3D11_BOX box;
  box.right = static_cast<UINT>(BoxWidth);
  box.bottom = static_cast<UINT>(BoxHeight);
  box.back = static_cast<UINT>(BoxDepth);
  Texture->Renderer->DXDevice->Context->UpdateSubresource(Texture->Texture3D, 0, &box, Data.data(),
                                                          static_cast<UINT>(BoxWidth * 4),
                                                          static_cast<UINT>(BoxWidth * BoxHeight * 4));
  bitmap.Reset();
  return Texture->RemakeResourceView();
}

// ---- Textures

TDX11Texture::TDX11Texture(TDX11Renderer* renderer, int32_t width, int32_t height, int32_t depth, uint8_t format,
                           bool mips)
    : Renderer(renderer), Size{width, height * depth}, Width(width), Height(height), Depth(depth), Mips(mips) {
  OV_ASSERT(renderer && renderer->Initialized, u"Renderer not initialized");
  Format = format;
  CreateDeviceObjects();
  // Textures are made and released on the loader's and the extractor's
  // threads as well as on the drawing one: the renderer's list is kept under
  // the device lock.
  TDXLockGuard lock;
  renderer->Textures.push_back(this);
}

bool TDX11Texture::IsTargetFormat() const {
  return Format == tfTarget || Format == tfTargetPremul || Format == tfTargetPremulAlt || Format == tfTargetWide;
}

void TDX11Texture::CreateDeviceObjects() {
  if (!Renderer || !Renderer->Initialized) return;
  TDXLockGuard lock;
  ID3D11Device* dev = Renderer->DXDevice->Device;
  if (!Texture2D && !Texture3D) {
    if (Format == tfVolume) {
      D3D11_TEXTURE3D_DESC d;
      d.Width = static_cast<UINT>(Width);
      d.Height = static_cast<UINT>(Height);
      d.Depth = static_cast<UINT>(Depth);
      d.MipLevels = 1;
      d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
      d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
      if (CheckDXResult(dev->CreateTexture3D(&d, nullptr, &Texture3D))) return;
    } else {
      D3D11_TEXTURE2D_DESC d;
      d.Width = static_cast<UINT>(Width);
      d.Height = static_cast<UINT>(Height);
      d.MipLevels = Format == tfColor && Mips ? 0 : 1;
      switch (Format) {
        case tfAlpha8: d.Format = DXGI_FORMAT_A8_UNORM; break;
        case tfRGB565: d.Format = DXGI_FORMAT_B5G6R5_UNORM; break;
        case tfTargetWide: d.Format = DXGI_FORMAT_R16G16B16A16_UNORM; break;
        default: d.Format = DXGI_FORMAT_B8G8R8A8_UNORM; break;
      }
      if (Format == tfReadback) {
        d.Usage = D3D11_USAGE_STAGING;
        d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      } else {
        d.BindFlags = D3D11_BIND_SHADER_RESOURCE | (IsTargetFormat() ? D3D11_BIND_RENDER_TARGET : 0);
      }
      if (CheckDXResult(dev->CreateTexture2D(&d, nullptr, &Texture2D))) return;
    }
  }
  if (IsTargetFormat() && Texture2D) {
    if (!TargetView && CheckDXResult(dev->CreateRenderTargetView(Texture2D, nullptr, &TargetView))) return;
    if (!ResourceView && CheckDXResult(dev->CreateShaderResourceView(Texture2D, nullptr, &ResourceView))) return;
  }
}

bool TDX11Texture::RemakeResourceView() {
  ReleaseCom(ResourceView);
  ID3D11Resource* r = Texture2D ? static_cast<ID3D11Resource*>(Texture2D) : Texture3D;
  if (!r || !Renderer) return false;
  return !CheckDXResult(Renderer->DXDevice->Device->CreateShaderResourceView(r, nullptr, &ResourceView));
}

void TDX11Texture::ReleaseDeviceObjects() {
  TDXLockGuard lock;
  ReleaseCom(TargetView);
  ReleaseCom(ResourceView);
  ReleaseCom(Texture2D);
  ReleaseCom(Texture3D);
}

void TDX11Texture::Dispose() {
  ReleaseDeviceObjects();
  {
    TDXLockGuard lock;
    if (Renderer) {
      auto& list = Renderer->Textures;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
      Renderer = nullptr;
    }
  }
  for (T3DSurface* s : Surfaces)
    if (s) s->Release();
  Surfaces.clear();
  T3DTexture::Dispose();
}

T3DSurface* TDX11Texture::GetSurface(int32_t level) {
  if (level < 0 || level > 31) return nullptr;
  if (Surfaces.size() <= static_cast<size_t>(level)) Surfaces.resize(static_cast<size_t>(level) + 1, nullptr);
  T3DSurface*& s = Surfaces[static_cast<size_t>(level)];
  if (!s) {
    if (Format == tfVolume)
      s = new TDX11VolumeSurface(this);
    else
      s = new TDX11Surface(this, level);
  }
  return s;
}

int32_t TDX11Texture::GetLevelCount() {
  if (Texture2D) {
    D3D11_TEXTURE2D_DESC d;
    Texture2D->GetDesc(&d);
    return static_cast<int32_t>(d.MipLevels);
  }
  if (Texture3D) {
    D3D11_TEXTURE3D_DESC d;
    Texture3D->GetDesc(&d);
    return static_cast<int32_t>(d.MipLevels);
  }
  return 0;
}

// ---- Shaders and vertex lists

void TDX11Shader::Dispose() {
  TDXLockGuard lock;
  FreeObj(PixelConstants);
  for (TConstBufferItem* c : Constants)
    if (c) c->Release();
  Constants.clear();
  FreeObj(DrawingState);
  TDrawOperator::Dispose();
}

const TDXParamsList& GPUVertexParams() {
  static const TDXParamsList p = [] {
    TDXParamsList l;
    l.Init({3, 3, 3}, {u"POSITION", u"TEXCOORD", u"COLOR"});
    return l;
  }();
  return p;
}

void TDX11VertexList::Dispose() {
  FreeObj(VertexBuffer);
  FreeObj(IndexBuffer);
  T3DVertexList::Dispose();
}

bool TDX11VertexList::SetIndices(int32_t start, int32_t primitiveCount, int32_t) {
  if (!Renderer || !Renderer->Initialized) return false;
  StartIndex = start;
  IndexCount = primitiveCount * 3;
  if (IndexBuffer && IndexBuffer->Capacity >= IndexCount) return true;
  // A list that grows at least doubles (within the 16-bit indices), so that
  // frames of changing size soon stop making buffers.
  const int32_t capacity = std::min(65536, std::max(IndexCount, IndexBuffer ? 2 * IndexBuffer->Capacity : 0));
  FreeObj(IndexBuffer);
  bool ok = false;
  if (IndexCount > 0 && IndexCount <= 65536) {
    IndexBuffer = new TDXIndexList(Renderer->DXDevice, capacity);
    if (IndexBuffer->Map()) {
      std::vector<uint16_t> v(static_cast<size_t>(capacity));
      for (int32_t i = 0; i < capacity; ++i) v[static_cast<size_t>(i)] = static_cast<uint16_t>(i);
      IndexBuffer->Write(0, v, capacity);
      ok = IndexBuffer->Unmap();
    }
  }
  if (!ok) {
    FreeObj(IndexBuffer);
    IndexCount = 0;
  }
  return ok;
}

bool TDX11VertexList::SetVertices(int32_t destStart, const std::vector<TVertexParams>& vertices, int32_t first,
                                  int32_t count) {
  if (!Renderer || !Renderer->Initialized) return false;
  OV_ASSERT(first >= 0 && count >= 0 && static_cast<size_t>(first) + static_cast<size_t>(count) <= vertices.size(),
            u"Vertex range exceeds the array");
  if (!VertexBuffer || VertexBuffer->Capacity < count) {
    const int32_t capacity = std::max(count, VertexBuffer ? 2 * VertexBuffer->Capacity : 0);
    FreeObj(VertexBuffer);
    VertexBuffer = new TDXVertexList(Renderer->DXDevice, GPUVertexParams(), capacity);
  }
  if (!VertexBuffer->Map()) return false;
  std::vector<TVector4>& pos = Positions;
  std::vector<TVector4>& tex = TexCoords;
  std::vector<TVector4>& col = Colors;
  pos.resize(static_cast<size_t>(count));
  tex.resize(static_cast<size_t>(count));
  col.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const TVertexParams& v = vertices[static_cast<size_t>(first + i)];
    pos[static_cast<size_t>(i)] = Vector4(v.X, v.Y, v.Z, 1);
    tex[static_cast<size_t>(i)] = Vector4(v.Tex[0].X, v.Tex[0].Y, v.Tex[1].X, v.Tex[1].Y);
    col[static_cast<size_t>(i)] = ColorVector4(static_cast<float>((v.Color >> 16) & 0xFF) / 255.0f,
                                               static_cast<float>((v.Color >> 8) & 0xFF) / 255.0f,
                                               static_cast<float>(v.Color & 0xFF) / 255.0f,
                                               static_cast<float>(v.Color >> 24) / 255.0f);
  }
  VertexBuffer->WriteStream(destStart, 0, pos, INT32_MAX);
  VertexBuffer->WriteStream(destStart, 1, tex, INT32_MAX);
  VertexBuffer->WriteStream(destStart, 2, col, INT32_MAX);
  VertexBuffer->Unmap();
  WrittenWhole = destStart == 0 ? count : -1;
  return true;
}

int32_t TDX11VertexList::OpaqueTrianglesFirst() {
  if (WrittenWhole <= 0 || WrittenWhole % 3 != 0 || !VertexBuffer) return 0;
  const size_t triangles = static_cast<size_t>(WrittenWhole / 3);
  auto opaqueAt = [this](size_t t) {
    return Colors[3 * t].W == 1.0f && Colors[3 * t + 1].W == 1.0f && Colors[3 * t + 2].W == 1.0f;
  };
  size_t opaque = 0;
  bool ordered = true;  // no opaque triangle after another one
  for (size_t t = 0; t < triangles; ++t) {
    if (!opaqueAt(t)) continue;
    ordered = ordered && opaque == t;
    ++opaque;
  }
  if (ordered || opaque == 0) return static_cast<int32_t>(opaque);
  std::vector<size_t> order;
  order.reserve(triangles);
  for (int pass = 0; pass < 2; ++pass)
    for (size_t t = 0; t < triangles; ++t)
      if (opaqueAt(t) == (pass == 0)) order.push_back(t);
  auto reorder = [&](std::vector<TVector4>& stream) {
    std::vector<TVector4> moved(stream.size());
    for (size_t i = 0; i < triangles; ++i)
      for (size_t k = 0; k < 3; ++k) moved[3 * i + k] = stream[3 * order[i] + k];
    stream.swap(moved);
  };
  reorder(Positions);
  reorder(TexCoords);
  reorder(Colors);
  if (!VertexBuffer->Map()) return 0;
  VertexBuffer->WriteStream(0, 0, Positions, INT32_MAX);
  VertexBuffer->WriteStream(0, 1, TexCoords, INT32_MAX);
  VertexBuffer->WriteStream(0, 2, Colors, INT32_MAX);
  VertexBuffer->Unmap();
  return static_cast<int32_t>(opaque);
}

// ---- Renderer

TDX11Renderer::TDX11Renderer(TDrawDevice* device) : T3DRenderer(device) {
  OV_ASSERT(device != nullptr, u"Device not assigned");
  InitDevice(device->WindowHandle, device->Bounds.Right - device->Bounds.Left,
             device->Bounds.Bottom - device->Bounds.Top);
}

void TDX11Renderer::GetDeviceBounds(TRect& rect) const { rect = Device ? Device->Bounds : TRect{0, 0, 0, 0}; }

bool TDX11Renderer::MakeRasterizerState(bool cullNone) {
  ReleaseCom(RasterizerState);
  D3D11_RASTERIZER_DESC d;
  d.FillMode = D3D11_FILL_SOLID;
  d.CullMode = cullNone ? D3D11_CULL_NONE : D3D11_CULL_BACK;
  d.FrontCounterClockwise = 0;
  d.DepthClipEnable = 1;
  d.AntialiasedLineEnable = 1;
  if (CheckDXResult(DXDevice ? DXDevice->Device->CreateRasterizerState(&d, &RasterizerState) : E_FAIL)) return false;
  DXDevice->Context->RSSetState(RasterizerState);
  return true;
}

void TDX11Renderer::BindBackBuffer() {
  ID3D11RenderTargetView* v =
      Offscreen && OffscreenTexture && OffscreenTexture->TargetView ? OffscreenTexture->TargetView : BackBufferView;
  DXDevice->Context->OMSetRenderTargets(1, &v, nullptr);
}

int32_t TDX11Renderer::InitDevice(int64_t window, int32_t width, int32_t height) {
  TDXLockGuard lock;
  if (Initialized) ReleaseDevice();
  if (window == 0 || width < 1 || height < 1) return kUnspecifiedFailure;
  BuiltinShaders();  // the programs are known before the first shader is made
  Offscreen = dynamic_cast<TWinOffscreenDevice*>(Device) != nullptr;
  DXGI_SWAP_CHAIN_DESC sd;
  sd.BufferDesc.Width = static_cast<UINT>(width);
  sd.BufferDesc.Height = static_cast<UINT>(height);
  sd.BufferDesc.RefreshNumerator = 0;
  sd.BufferDesc.RefreshDenominator = 1;
  sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.BufferCount = 2;
  sd.OutputWindow = window;
  sd.Windowed = 1;
  sd.SwapEffect = DXGI_SWAP_EFFECT_SEQUENTIAL;
  const D3D_FEATURE_LEVEL levels[1] = {D3D_FEATURE_LEVEL_10_0};
  D3D_FEATURE_LEVEL got = D3D_FEATURE_LEVEL_10_0;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  int32_t hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 1,
                                             D3D11_SDK_VERSION, &sd, &SwapChain, &device, &got, &context);
  if (CheckDXResult(hr)) return hr;
  // No Alt+Enter and no watching of the window by the presentation layer.
  {
    IDXGIDevice* dxgiDevice = nullptr;
    if (!CheckDXResult(device->QueryInterface(IID::IDXGIDevice, reinterpret_cast<void**>(&dxgiDevice)))) {
      IDXGIAdapter* adapter = nullptr;
      if (!CheckDXResult(dxgiDevice->GetAdapter(&adapter))) {
        IDXGIFactory* factory = nullptr;
        if (!CheckDXResult(adapter->GetParent(IID::IDXGIFactory, reinterpret_cast<void**>(&factory)))) {
          CheckDXResult(factory->MakeWindowAssociation(window, 3));
          factory->Release();
        }
        adapter->Release();
      }
      dxgiDevice->Release();
    }
  }
  ID3D11Texture2D* buffer = nullptr;
  hr = SwapChain->GetBuffer(0, IID::ID3D11Texture2D, reinterpret_cast<void**>(&buffer));
  if (!CheckDXResult(hr)) hr = device->CreateRenderTargetView(buffer, nullptr, &BackBufferView);
  if (CheckDXResult(hr)) {
    ReleaseCom(buffer);
    ReleaseCom(SwapChain);
    ReleaseCom(context);
    ReleaseCom(device);
    return hr;
  }
  BackBufferSurface = new T3DSurfaceRT(this);
  CurrentTarget = BackBufferSurface;
  SecondTarget = nullptr;
  ReleaseCom(buffer);
  context->OMSetRenderTargets(1, &BackBufferView, nullptr);
  DXDevice = new TDXDevice2(device, context, static_cast<int32_t>(got));
  device->Release();
  context->Release();
  if (!MakeRasterizerState(true)) {
    ReleaseCom(BackBufferView);
    ReleaseCom(SwapChain);
    FreeObj(DXDevice);
    FreeObj(BackBufferSurface);
    CurrentTarget = nullptr;
    return kUnspecifiedFailure;
  }
  TDXParamsList matrix;
  matrix.Init({4}, {u"ProjMatrix"});
  MatrixConstants = new TDXConstantBuffer(DXDevice, matrix);
  Initialized = true;
  ReadbackTexture = new TDX11Texture(this, width, height, 1, tfReadback, false);
  if (Offscreen) {
    OffscreenTexture = new TDX11Texture(this, width, height, 1, tfTarget, false);
    CurrentTarget = OffscreenTexture->GetSurface(0);
  }
  return 0;
}

int32_t TDX11Renderer::ReleaseDevice() {
  TDXLockGuard lock;
  if (!Initialized) return kUnspecifiedFailure;
  Initialized = false;
  for (TDX11Texture* t : Textures) t->ReleaseDeviceObjects();
  FreeObj(ClearVertexList);
  FreeObj(ClearShader);
  DrawParams.Reset();
  FreeObj(OffscreenTexture);
  FreeObj(ReadbackTexture);
  FreeObj(SurfaceReadbackTexture);
  FreeObj(MatrixConstants);
  FreeObj(ClearConstants);
  ReleaseCom(RasterizerState);
  ReleaseCom(BackBufferView);
  for (auto*& v : TargetViews) ReleaseCom(v);
  TargetViews.clear();
  FreeObj(DXDevice);
  ReleaseCom(SwapChain);
  FreeObj(BackBufferSurface);
  CurrentShader = nullptr;
  CurrentTarget = nullptr;
  SecondTarget = nullptr;
  return 0;
}

void TDX11Renderer::Dispose() {
  ReleaseDevice();
  {
    TDXLockGuard lock;
    for (TDX11Texture* t : Textures) t->Renderer = nullptr;
    Textures.clear();
  }
  T3DRenderer::Dispose();
}

void TDX11Renderer::Resize() {
  TDXLockGuard lock;
  OV_ASSERT(Device != nullptr, u"Device not assigned");
  const int32_t w = Device->Bounds.Right - Device->Bounds.Left, h = Device->Bounds.Bottom - Device->Bounds.Top;
  const int64_t size[2] = {w, h};
  if (TLog* log = GetCurrentLog()) log->WriteIntArray(u"Reinit with Size= ", size, u"");
  if (!BackBufferView || !Initialized) return;
  ID3D11DeviceContext* ctx = DXDevice->Context;
  ctx->ClearState();
  ReleaseCom(BackBufferView);
  if (CheckDXResult(SwapChain->ResizeBuffers(2, static_cast<UINT>(w), static_cast<UINT>(h),
                                             DXGI_FORMAT_R8G8B8A8_UNORM, 0)))
    return;
  ID3D11Texture2D* buffer = nullptr;
  int32_t hr = SwapChain->GetBuffer(0, IID::ID3D11Texture2D, reinterpret_cast<void**>(&buffer));
  if (!CheckDXResult(hr)) hr = DXDevice->Device->CreateRenderTargetView(buffer, nullptr, &BackBufferView);
  ReleaseCom(buffer);
  if (CheckDXResult(hr)) return;
  FreeObj(ReadbackTexture);
  ReadbackTexture = new TDX11Texture(this, w, h, 1, tfReadback, false);
  if (Offscreen) {
    FreeObj(OffscreenTexture);
    OffscreenTexture = new TDX11Texture(this, w, h, 1, tfTarget, false);
    CurrentTarget = OffscreenTexture->GetSurface(0);
  }
  ctx->OMSetRenderTargets(1, &BackBufferView, nullptr);
  MakeRasterizerState(true);
}

bool TDX11Renderer::BeginScene() {
  if (!Initialized) return false;
  if (Offscreen) SetRenderTarget(OffscreenTexture->GetSurface(0), false);
  return true;
}

bool TDX11Renderer::EndScene() {
  TDXLockGuard lock;
  if (!Initialized) return false;
  if (Offscreen) {
    DXDevice->Context->OMSetRenderTargets(1, &OffscreenTexture->TargetView, nullptr);
    DXDevice->Context->Flush();
  }
  return true;
}

bool TDX11Renderer::Present(const TRect*, const TRect*, int64_t, int64_t) {
  TDXLockGuard lock;
  if (!Initialized) return false;
  if (!Offscreen) {
    SwapChain->Present(1, 0);
    DXDevice->Context->OMSetRenderTargets(1, &BackBufferView, nullptr);
  }
  return true;
}

bool TDX11Renderer::PresentWaitedForRetrace() {
  return !SwapChain || SwapChain->LastPath != d3d11::TPresentPath::ReadBack;
}

bool TDX11Renderer::ClearRect(const TRect& rect, uint32_t color) {
  TDXLockGuard lock;
  if (!Initialized) return false;
  ID3D11RenderTargetView* view = nullptr;
  if (CurrentTarget && CurrentTarget == BackBufferSurface) {
    view = Offscreen && OffscreenTexture ? OffscreenTexture->TargetView : BackBufferView;
  } else if (auto* ds = dynamic_cast<TDX11Surface*>(CurrentTarget); ds && ds->Texture) {
    ds->Texture->CreateDeviceObjects();
    view = ds->Texture->TargetView;
  }
  if (!view) return false;
  const FLOAT c[4] = {static_cast<float>((color >> 16) & 0xFF) / 255.0f, static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                      static_cast<float>(color & 0xFF) / 255.0f, static_cast<float>(color >> 24) / 255.0f};
  const D3D11_RECT r{rect.Left, rect.Top, rect.Right, rect.Bottom};
  DXDevice->Context->ClearView(view, c, &r, 1);
  return true;
}

bool TDX11Renderer::Clear(const std::vector<TRect>& rects, int32_t count, uint32_t color, float, uint8_t) {
  TDXLockGuard lock;
  OV_ASSERT(count >= 0 && static_cast<size_t>(count) <= rects.size(), u"Clear: more rectangles than given");
  if (!Initialized) return false;
  TRect bounds;
  GetDeviceBounds(bounds);
  ID3D11DeviceContext* ctx = DXDevice->Context;
  if (count == 1 && rects[0].Left <= bounds.Left && rects[0].Right >= bounds.Right && rects[0].Top <= bounds.Top &&
      rects[0].Bottom >= bounds.Bottom) {
    const FLOAT c[4] = {static_cast<float>((color >> 16) & 0xFF) / 255.0f,
                        static_cast<float>((color >> 8) & 0xFF) / 255.0f, static_cast<float>(color & 0xFF) / 255.0f,
                        static_cast<float>(color >> 24) / 255.0f};
    auto clearSurface = [&](T3DSurface* s) {
      auto* ds = dynamic_cast<TDX11Surface*>(s);
      if (!ds || !ds->Texture) return;
      ds->Texture->CreateDeviceObjects();
      if (ds->Texture->TargetView) ctx->ClearRenderTargetView(ds->Texture->TargetView, c);
    };
    if (CurrentTarget && CurrentTarget == BackBufferSurface) {
      if (Offscreen && OffscreenTexture && OffscreenTexture->TargetView)
        ctx->ClearRenderTargetView(OffscreenTexture->TargetView, c);
      else if (BackBufferView)
        ctx->ClearRenderTargetView(BackBufferView, c);
    } else {
      clearSurface(CurrentTarget);
    }
    if (SecondTarget) clearSurface(SecondTarget);
    return true;
  }
  // A partial clear paints blended quads.
  if (!ClearShader) {
    ClearShader = new TDX11Shader(bmAlpha, BuiltinShaders()[9], 1);
    ClearShader->StageCode = {true, std::string(BuiltinShaders()[1].View()), std::string(BuiltinShaders()[9].View())};
    ClearVertexList = new TDX11VertexList(this);
    TDXParamsList p;
    p.Init({3}, {u"viewportSize"});
    ClearConstants = new TDXConstantBuffer(DXDevice, p);
  }
  const float W = static_cast<float>(ViewportRect.Right - ViewportRect.Left);
  const float H = static_cast<float>(ViewportRect.Bottom - ViewportRect.Top);
  if (ClearConstants->Map()) {
    const float v[4] = {W, H, 0, 0};
    ClearConstants->SetFloat4(0, v);
    ClearConstants->Unmap();
  }
  if (!ClearShader->DrawingState) {
    ClearConstants->AddRef();
    TRef<TDXDrawingState> ds =
        CreateDrawingState(DXDevice, ClearShader->StageCode, GPUVertexParams(), {ClearConstants}, {});
    if (!ds) return true;
    ClearShader->DrawingState = ds.Detach();
  }
  for (int32_t i = 0; i < count; ++i) {
    const TRect& r = rects[static_cast<size_t>(i)];
    auto vx = [&](int32_t X, int32_t Y) {
      TVertexParams v;
      v.X = static_cast<float>(X - ViewportRect.Left) - W / 2;
      v.Y = static_cast<float>(ViewportRect.Bottom - Y) - H / 2;
      v.Z = 0;
      v.Color = color;
      return v;
    };
    const std::vector<TVertexParams> six = {vx(r.Left, r.Top),  vx(r.Left, r.Bottom), vx(r.Right, r.Bottom),
                                            vx(r.Left, r.Top),  vx(r.Right, r.Bottom), vx(r.Right, r.Top)};
    ClearVertexList->SetIndices(0, 2, 3);
    ClearVertexList->SetVertices(0, six, 0, 6);
    DrawVertexList({}, 0, ClearVertexList, ClearShader);
  }
  return true;
}

bool TDX11Renderer::SetRenderTarget(T3DSurface* surface, bool) {
  TDXLockGuard lock;
  if (!Initialized) return false;
  SecondTarget = nullptr;
  auto* ds = dynamic_cast<TDX11Surface*>(surface);
  if (ds && ds->Texture)
    CurrentTarget = surface;
  else
    CurrentTarget = Offscreen ? OffscreenTexture->GetSurface(0) : static_cast<T3DSurface*>(BackBufferSurface);
  ID3D11DeviceContext* ctx = DXDevice->Context;
  if (ds && ds->Texture && ds->Texture->Renderer && ds->Texture->Renderer->Initialized) {
    ds->Texture->CreateDeviceObjects();
    ID3D11RenderTargetView* v = ds->Texture->TargetView;
    ctx->OMSetRenderTargets(1, &v, nullptr);
  } else {
    ctx->OMSetRenderTargets(0, nullptr, nullptr);
    BindBackBuffer();
  }
  return true;
}

bool TDX11Renderer::SetRenderTargets(TListView<T3DSurface*> surfaces, int32_t count) {
  TDXLockGuard lock;
  OV_ASSERT(count >= 0 && static_cast<size_t>(count) <= surfaces.size(), u"SetRenderTargets: too few surfaces");
  if (!Initialized) return false;
  auto isTex = [](T3DSurface* s) {
    auto* ds = dynamic_cast<TDX11Surface*>(s);
    return ds && ds->Texture;
  };
  if (count > 0 && isTex(surfaces[0])) CurrentTarget = surfaces[0];
  SecondTarget = count > 1 && isTex(surfaces[1]) ? surfaces[1] : nullptr;
  for (auto*& v : TargetViews) ReleaseCom(v);
  TargetViews.assign(static_cast<size_t>(count), nullptr);
  for (int32_t i = 0; i < count; ++i) {
    auto* ds = dynamic_cast<TDX11Surface*>(surfaces[static_cast<size_t>(i)]);
    OV_ASSERT(ds && ds->Texture, u"SetRenderTargets: not a texture surface");
    ds->Texture->CreateDeviceObjects();
    TargetViews[static_cast<size_t>(i)] = ds->Texture->TargetView;
    if (ds->Texture->TargetView) ds->Texture->TargetView->AddRef();
  }
  DXDevice->Context->OMSetRenderTargets(static_cast<UINT>(count), TargetViews.data(), nullptr);
  return true;
}

bool TDX11Renderer::GetBackBuffer(T3DSurface*& surface) {
  surface = BackBufferSurface;
  return Initialized;
}

bool TDX11Renderer::SetViewport(const TRect& rect, float minDepth, float maxDepth) {
  TDXLockGuard lock;
  if (!Initialized) return false;
  ViewportRect = rect;
  Viewport.TopLeftX = static_cast<float>(rect.Left);
  Viewport.TopLeftY = static_cast<float>(rect.Top);
  Viewport.Width = static_cast<float>(rect.Right - rect.Left);
  Viewport.Height = static_cast<float>(rect.Bottom - rect.Top);
  Viewport.MinDepth = minDepth;
  Viewport.MaxDepth = maxDepth;
  DXDevice->Context->RSSetViewports(1, &Viewport);
  return true;
}

bool TDX11Renderer::SetTexture(int32_t stage, T3DTexture* texture) {
  TDXLockGuard lock;
  if (!Initialized) return false;
  auto* t = dynamic_cast<TDX11Texture*>(texture);
  if (!t || stage < 0) return false;
  t->CreateDeviceObjects();
  DXDevice->Context->PSSetShaderResources(static_cast<UINT>(stage), 1, &t->ResourceView);
  return true;
}

TRef<T3DTexture> TDX11Renderer::CreateTexture(uint8_t format, TPoint, TPoint textureSize, bool mips) {
  TDXLockGuard lock;
  if (!Initialized) return nullptr;
  return TRef<T3DTexture>::Adopt(new TDX11Texture(this, textureSize.X, textureSize.Y, 1, format, mips));
}

TRef<T3DTexture> TDX11Renderer::CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) {
  TDXLockGuard lock;
  if (!Initialized) return nullptr;
  return TRef<T3DTexture>::Adopt(new TDX11Texture(this, width, height, depth, tfVolume, false));
}

TRef<T3DVertexList> TDX11Renderer::CreateVertexList(int32_t, bool, int32_t) {
  return TRef<T3DVertexList>::Adopt(new TDX11VertexList(this));
}

bool TDX11Renderer::SetTransform(uint8_t kind, const float m[16]) {
  TDXLockGuard lock;
  switch (kind) {
    case 0:
      std::memcpy(World, m, sizeof World);
      return true;
    case 1:
      Multiply4x4(WorldView, World, m);
      return true;
    case 2:
      Multiply4x4(WorldViewProj, WorldView, m);
      if (MatrixConstants && MatrixConstants->Map()) {
        MatrixConstants->SetMatrix(0, WorldViewProj, true);
        MatrixConstants->Unmap();
      }
      return true;
  }
  OV_FAIL(u"Invalid transform kind");
  return false;
}

bool TDX11Renderer::SetCullNone(bool none) {
  TDXLockGuard lock;
  if (!Initialized) return false;
  return MakeRasterizerState(none);
}

TRef<TDrawOperator> TDX11Renderer::CreateShader(const TByteString& code, uint8_t blendMode, int32_t constantCount) {
  TDXLockGuard lock;
  if (!Initialized) return nullptr;
  auto* s = new TDX11Shader(blendMode, code, constantCount);
  s->AlphaFromVertices = AlphaIsVertexAlpha(code);
  const std::string_view bytes = code.View();
  if (bytes.substr(0, 4) == "DXBC") {
    s->StageCode = {true, std::string(BuiltinShaders()[0].View()), std::string(bytes)};
  } else {
    // A file name: the source folder + the name; only compiled HLSL can
    // serve it, and without a compiler the shader stays unusable.
    String name;
    for (char c : bytes) name += static_cast<char16_t>(static_cast<unsigned char>(c));
    CompileShaders(s->StageCode, ShaderSourceFolder + u"color.hlsl", ShaderSourceFolder + name, "VS", "PS");
  }
  s->Rebuild = true;
  return TRef<TDrawOperator>::Adopt(s);
}

bool TDX11Renderer::SetShader(TDrawOperator* shader) {
  CurrentShader = dynamic_cast<TDX11Shader*>(shader);
  return true;
}

bool TDX11Renderer::SetShaderConstant(int32_t index, TListView<float> values) {
  TDXLockGuard lock;
  if (!Initialized || !CurrentShader || index < 0 || index >= CurrentShader->ConstantCount) return Initialized;
  TDX11Shader* s = CurrentShader;
  if (s->Constants.size() <= static_cast<size_t>(index)) s->Constants.resize(static_cast<size_t>(index) + 1, nullptr);
  TConstBufferItem*& item = s->Constants[static_cast<size_t>(index)];
  if (!item) item = new TConstBufferItem;
  item->Values.assign(values.begin(), values.end());
  if (index + 1 != s->ConstantCount) return true;
  if (!s->PixelConstants) {
    std::vector<uint8_t> types;
    for (TConstBufferItem* c : s->Constants) {
      if (!c) continue;
      OV_ASSERT(!c->Values.empty() && c->Values.size() <= 4, u"Constant with more than four values");
      types.push_back(static_cast<uint8_t>(c->Values.size() - 1));
    }
    TDXParamsList p;
    p.Init(types);
    s->PixelConstants = new TDXConstantBuffer(DXDevice, p);
  }
  if (!s->PixelConstants->Map()) return true;
  int32_t param = 0;
  for (TConstBufferItem* c : s->Constants) {
    if (!c) continue;
    if (param < s->PixelConstants->Params.Count) {
      float v[4] = {0, 0, 0, 0};
      const size_t n = std::min<size_t>(c->Values.size(), 4);
      std::copy(c->Values.begin(), c->Values.begin() + static_cast<std::ptrdiff_t>(n), v);
      // The layout is fixed by the first complete set; a later count that
      // differs is written at the size of the slot.
      switch (s->PixelConstants->Params.Types[static_cast<size_t>(param)]) {
        case 0: s->PixelConstants->SetFloat(param, v); break;
        case 1: s->PixelConstants->SetFloat2(param, v); break;
        case 2: s->PixelConstants->SetFloat3(param, v); break;
        default: s->PixelConstants->SetFloat4(param, v); break;
      }
    }
    ++param;
  }
  s->PixelConstants->Unmap();
  return true;
}

bool TDX11Renderer::DrawVertexList(const std::vector<T3DTexture*>& textures, int32_t count, T3DVertexList* list,
                                   TDrawOperator* shader) {
  TDXLockGuard lock;
  if (!Initialized) return false;
  OV_ASSERT(count >= 0 && static_cast<size_t>(count) <= textures.size(), u"DrawVertexList: too few textures");
  TDX11Shader* s = CurrentShader && shader != ClearShader ? CurrentShader : dynamic_cast<TDX11Shader*>(shader);
  OV_ASSERT(s != nullptr, u"DrawVertexList: not a Direct3D 11 shader");
  auto* vl = dynamic_cast<TDX11VertexList*>(list);
  OV_ASSERT(vl != nullptr, u"DrawVertexList: not a Direct3D 11 vertex list");
  if (!vl->VertexBuffer || !vl->IndexBuffer || vl->IndexCount == 0) return false;
  TDXShaderTextureParamsArray& params = DrawTextureParams;
  params.assign(static_cast<size_t>(count), TShaderTextureParam{});
  for (int32_t i = 0; i < count; ++i) {
    auto* t = dynamic_cast<TDX11Texture*>(textures[static_cast<size_t>(i)]);
    TShaderTextureParam& p = params[static_cast<size_t>(i)];
    if (!t) continue;
    t->CreateDeviceObjects();
    p = {t->ResourceView, t->Filter, t->AddressU, t->AddressV, t->LodBias, t->Anisotropic};
  }
  if (!DrawParams) DrawParams = MakeRef<TDXPixelShaderParams>();
  TDXPixelShaderParams* pixel = DrawParams.Get();
  // The states and views are the draw's only: released when it is issued.
  struct TRelease {
    TDXPixelShaderParams* p;
    ~TRelease() { p->ReleaseStates(); }
  } release{pixel};
  if (!s->DrawingState) {
    s->VertexLayout = vl->VertexBuffer->Params;
    MatrixConstants->AddRef();
    std::vector<TDXConstantBuffer*> ps;
    if (s->PixelConstants) {
      s->PixelConstants->AddRef();
      ps.push_back(s->PixelConstants);
    }
    TRef<TDXDrawingState> ds =
        CreateDrawingState(DXDevice, s->StageCode, s->VertexLayout, {MatrixConstants}, std::move(ps));
    if (!ds) return false;
    s->VSConstLayout = MatrixConstants->Params;
    s->DrawingState = ds.Detach();
  }
  // A program whose alpha is the vertex alpha writes alpha 1 over the
  // triangles whose vertices are all opaque, where a blend (straight or
  // premultiplied) writes the source as it is: those are drawn first without
  // blending, which spares a software renderer reading the target and
  // blending (a third of a full-screen video frame's cost), and the rest
  // (the soft edges) after them as before. Such programs draw one video
  // frame's surface, whose triangles cover no pixel twice, so the order
  // between the two groups changes nothing.
  int32_t opaque = 0;
  if (s->AlphaFromVertices && (s->BlendMode == bmAlpha || s->BlendMode == bmPremultiplied) && vl->StartIndex == 0)
    opaque = std::min(vl->IndexCount, 3 * vl->OpaqueTrianglesFirst());
  auto issue = [&](uint8_t blend, int32_t first, int32_t count) {
    pixel->Assign(DXDevice, blend, params);
    if (!s->DrawingState->Apply(pixel)) return false;
    vl->VertexBuffer->Apply();
    vl->IndexBuffer->Apply();
    DXDevice->Context->DrawIndexed(static_cast<UINT>(count), static_cast<UINT>(first), 0);
    return true;
  };
  if (opaque > 0 && !issue(bmCopy, 0, opaque)) return false;
  return opaque >= vl->IndexCount || issue(s->BlendMode, vl->StartIndex + opaque, vl->IndexCount - opaque);
}

// ---- The module's start: the engine makes itself known.

namespace {
[[maybe_unused]] const bool installed = [] {
  EngineFactory() = [] { return TRef<T3DEngine>::Adopt(new TDX11Engine); };
  Engine3DAvailable() = [] { return true; };
  return true;
}();
}  // namespace

bool TDX11Renderer::CopyRects(T3DSurface* source, T3DSurface* target, const std::vector<TRect>& sourceRects,
                              const std::vector<TRect>& targetRects, int32_t count) {
  if (!Initialized || count < 0 || sourceRects.size() < static_cast<size_t>(count) ||
      targetRects.size() < static_cast<size_t>(count))
    return false;
  auto* src = dynamic_cast<TDX11Surface*>(source);
  auto* dst = dynamic_cast<TDX11Surface*>(target);
  if (!src || !dst || !src->Texture || !dst->Texture || !src->Texture->Texture2D || !dst->Texture->Texture2D) return false;
  TDXLockGuard lock;
  ID3D11DeviceContext* ctx = DXDevice->Context;
  for (int32_t i = 0; i < count; ++i) {
    const TRect& r = sourceRects[static_cast<size_t>(i)];
    const TRect& t = targetRects[static_cast<size_t>(i)];
    if (r.Left < 0 || r.Top < 0 || r.Right <= r.Left || r.Bottom <= r.Top || t.Left < 0 || t.Top < 0) continue;
    const D3D11_BOX box{static_cast<UINT>(r.Left), static_cast<UINT>(r.Top), 0, static_cast<UINT>(r.Right),
                        static_cast<UINT>(r.Bottom), 1};
    ctx->CopySubresourceRegion(dst->Texture->Texture2D, static_cast<UINT>(dst->Level), static_cast<UINT>(t.Left),
                               static_cast<UINT>(t.Top), 0, src->Texture->Texture2D, static_cast<UINT>(src->Level), &box);
  }
  return true;
}
