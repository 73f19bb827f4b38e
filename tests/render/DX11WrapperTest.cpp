// The Direct3D 11 back end drawn off-screen: built-in shader entries, blend
// modes, sampler states, texture formats, clears and read-back.
#include "render/DX11Wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ovException.h"
#include "platform/d3d11/d3d11.h"
#include "render/DX11BuiltinShaders.h"
#include "render/RenderTestUtils.h"

namespace in_DX11WrapperTest {

using namespace render_test;

namespace {

TRef<TDrawOperator> Builtin(T3DRenderer* r, int entry, uint8_t blend) {
  return r->CreateShader(BuiltinShaders()[static_cast<size_t>(entry)], blend, 1);
}

// The texel (0.5, 0.25, 0.25, 0.5) and the colour (1, 1, 1, 0.5) through
// every pixel entry, written with blend mode 2 so the output is stored as
// it is. Expected bytes from the stated computations (x 255, rounded).
struct TEntryCase {
  int entry;
  uint32_t expected;  // 0xAARRGGBB
};

TEST(DX11RendererGpu, BuiltinEntriesComputeTheirStatedValues) {
  TOffscreen o;
  ASSERT_TRUE(o.dx->Initialized);
  TRef<T3DTexture> tex = o.renderer->CreateTexture(tfColor, {1, 1}, {1, 1}, false);
  FillLevel(tex.Get(), 0, 1, 1, {0x80804040u});  // A 128, R 128, G 64, B 64
  const TEntryCase cases[] = {
      {2, 0x80804040u},                         // the sample
      {3, 0x40402020u}, {5, 0x40402020u},       // (0.25, 0.125, 0.125, 0.25)
      {4, 0x40402020u},                         // colour alpha only, same here
      {6, 0x40804040u}, {8, 0x40804040u},       // sample x colour
      {7, 0x40804040u},                         // (rgb, a x colour.a)
      {9, 0x80FFFFFFu},                         // the colour
  };
  for (const TEntryCase& c : cases) {
    SCOPED_TRACE(c.entry);
    o.ClearAll(0);
    auto s = Builtin(o.renderer.Get(), c.entry, bmCopy);
    ASSERT_TRUE(o.Draw(ClipQuad(-1, 1, 1, -1, 0x80FFFFFFu), s.Get(), {tex.Get()}));
    EXPECT_EQ(Pixel(o.Read().Get(), 3, 3), c.expected);
  }
  // Entry 3 with a texel of alpha 0 writes 0 (the quotient's NaN stored as 0).
  FillLevel(tex.Get(), 0, 1, 1, {0x00402010u});
  auto s3 = Builtin(o.renderer.Get(), 3, bmCopy);
  o.ClearAll(0xFFFFFFFFu);
  ASSERT_TRUE(o.Draw(ClipQuad(-1, 1, 1, -1, 0xFFFFFFFFu), s3.Get(), {tex.Get()}));
  EXPECT_EQ(Pixel(o.Read().Get(), 0, 0), 0u);
}

struct TBlendCase {
  uint8_t mode;
  uint32_t target, color, expected;
};

TEST(DX11RendererGpu, BlendModesOverTheTarget) {
  TOffscreen o;
  const TBlendCase cases[] = {
      // Straight alpha: colour by its alpha, target alpha by one - alpha.
      {bmAlpha, 0xFF0000FFu, 0x80FF0000u, 0xFF80007Fu},
      {bmAlpha, 0x00000000u, 0x80FF0000u, 0x80800000u},
      // Premultiplied: the colour is added as it is.
      {bmPremultiplied, 0xFF0000FFu, 0x80800000u, 0xFF80007Fu},
      // Copy replaces everything, the target's alpha included.
      {bmCopy, 0xFF0000FFu, 0x40FF0000u, 0x40FF0000u},
  };
  for (const TBlendCase& c : cases) {
    SCOPED_TRACE(c.mode);
    o.ClearAll(c.target);
    auto s = Builtin(o.renderer.Get(), 9, c.mode);
    ASSERT_TRUE(o.Draw(ClipQuad(-1, 1, 1, -1, c.color), s.Get()));
    EXPECT_EQ(Pixel(o.Read().Get(), 4, 4), c.expected);
  }
  // An unknown blend mode stops the draw with an assertion.
  auto bad = Builtin(o.renderer.Get(), 9, 5);
  EXPECT_THROW(o.Draw(ClipQuad(-1, 1, 1, -1, 0xFFFFFFFFu), bad.Get()), EAssertionFailed);
}

TEST(DX11RendererGpu, FullBoundsClearIsRealPartialClearBlends) {
  TOffscreen o;
  o.ClearAll(0x80112233u);
  EXPECT_EQ(Pixel(o.Read().Get(), 7, 7), 0x80112233u);  // alpha included
  // One pixel smaller: a quad blended with straight alpha.
  o.renderer->Clear({{1, 1, 7, 7}}, 1, 0x00FFFFFFu, 0, 1);
  EXPECT_EQ(Pixel(o.Read().Get(), 3, 3), 0x80112233u);  // alpha 0 changes nothing
  o.renderer->Clear({{1, 1, 7, 7}, {0, 0, 1, 1}}, 2, 0xFF00FF00u, 0, 1);
  auto p = o.Read();
  EXPECT_EQ(Pixel(p.Get(), 1, 1), 0xFF00FF00u);
  EXPECT_EQ(Pixel(p.Get(), 6, 6), 0xFF00FF00u);
  EXPECT_EQ(Pixel(p.Get(), 0, 0), 0xFF00FF00u);
  EXPECT_EQ(Pixel(p.Get(), 7, 7), 0x80112233u);
  EXPECT_EQ(Pixel(p.Get(), 0, 7), 0x80112233u);
  EXPECT_THROW(o.renderer->Clear({{0, 0, 1, 1}}, 2, 0, 0, 1), EAssertionFailed);
  // A full clear while a texture of a non-target format is current clears nothing.
  TRef<T3DTexture> color = o.renderer->CreateTexture(tfColor, {8, 8}, {8, 8}, false);
  o.renderer->SetRenderTarget(color->GetSurface(0), false);
  EXPECT_TRUE(o.renderer->Clear({{0, 0, 8, 8}}, 1, 0xFFFFFFFFu, 0, 1));
  o.renderer->SetRenderTarget(nullptr, false);
  EXPECT_EQ(o.renderer->GetRenderTarget(), o.dx->OffscreenTexture->GetSurface(0));
}

struct TSamplerCase {
  const char* name;
  uint8_t filter, address, aniso;
  float u;           // texture coordinate sampled across the whole quad
  uint32_t expected;
};

TEST(DX11RendererGpu, SamplerStatesFilterAndAddress) {
  TOffscreen o(1, 1);
  // Two texels: red, blue.
  TRef<T3DTexture> tex = o.renderer->CreateTexture(tfColor, {2, 1}, {2, 1}, false);
  FillLevel(tex.Get(), 0, 2, 1, {0xFFFF0000u, 0xFF0000FFu});
  const TSamplerCase cases[] = {
      {"point left", 0, 1, 0, 0.25f, 0xFFFF0000u},
      {"point right", 0, 1, 0, 0.75f, 0xFF0000FFu},
      {"linear middle", 1, 1, 0, 0.5f, 0xFF800080u},
      {"anisotropic middle", 1, 1, 1, 0.5f, 0xFF800080u},
      {"wrap", 0, 0, 0, 1.25f, 0xFFFF0000u},
      {"clamp", 0, 1, 0, 1.25f, 0xFF0000FFu},
      {"mirror", 0, 2, 0, 1.25f, 0xFF0000FFu},
      {"mirror far", 0, 2, 0, 1.75f, 0xFFFF0000u},
  };
  auto s = Builtin(o.renderer.Get(), 2, bmCopy);
  for (const TSamplerCase& c : cases) {
    SCOPED_TRACE(c.name);
    tex->SetFiltering(c.filter);
    tex->SetAddressMode(c.address, c.address);
    tex->SetIntParam(c.aniso);
    ASSERT_TRUE(o.Draw(ClipQuad(-1, 1, 1, -1, 0xFFFFFFFFu, c.u, 0.5f, c.u, 0.5f), s.Get(), {tex.Get()}));
    const uint32_t got = Pixel(o.Read().Get(), 0, 0);
    for (int sh = 0; sh < 32; sh += 8)  // linear filtering may round either way
      EXPECT_NEAR(static_cast<int>((got >> sh) & 0xFF), static_cast<int>((c.expected >> sh) & 0xFF), 1);
  }
}

TEST(DX11RendererGpu, LodBiasSelectsTheMipLevel) {
  TOffscreen o(4, 4);
  TRef<T3DTexture> tex = o.renderer->CreateTexture(tfColor, {4, 4}, {4, 4}, true);
  ASSERT_EQ(tex->GetLevelCount(), 3);
  FillLevel(tex.Get(), 0, 4, 4, {0xFFFF0000u});
  FillLevel(tex.Get(), 1, 2, 2, {0xFF00FF00u});
  FillLevel(tex.Get(), 2, 1, 1, {0xFF0000FFu});
  tex->SetFiltering(1);
  auto s = Builtin(o.renderer.Get(), 2, bmCopy);
  const std::pair<float, uint32_t> cases[] = {{0.0f, 0xFFFF0000u}, {1.0f, 0xFF00FF00u}, {2.0f, 0xFF0000FFu}};
  for (auto [bias, expected] : cases) {
    tex->SetFloatParam(bias);
    ASSERT_TRUE(o.Draw(ClipQuad(-1, 1, 1, -1, 0xFFFFFFFFu), s.Get(), {tex.Get()}));
    EXPECT_EQ(Pixel(o.Read().Get(), 1, 1), expected) << bias;
  }
}

struct TFormatCase {
  uint8_t format;
  uint32_t stored;    // the pixel written through Lock (low bytes for narrow formats)
  uint32_t expected;  // what a copy draw of it gives
};

TEST(DX11RendererGpu, TextureFormatsUploadAndSample) {
  TOffscreen o(2, 2);
  const TFormatCase cases[] = {
      {tfColor, 0x80102030u, 0x80102030u},
      {tfAlpha8, 0x7Fu, 0x7F000000u},          // sampled as alpha
      {tfRGB565, 0xF800u, 0xFFFF0000u},        // red in the high bits
  };
  auto s = Builtin(o.renderer.Get(), 2, bmCopy);
  for (const TFormatCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    TRef<T3DTexture> tex = o.renderer->CreateTexture(c.format, {2, 2}, {2, 2}, false);
    // Never uploaded: transparent black.
    o.ClearAll(0xFFFFFFFFu);
    ASSERT_TRUE(o.Draw(ClipQuad(-1, 1, 1, -1, 0xFFFFFFFFu), s.Get(), {tex.Get()}));
    EXPECT_EQ(Pixel(o.Read().Get(), 0, 0), 0u);
    FillLevel(tex.Get(), 0, 2, 2, {c.stored});
    ASSERT_TRUE(o.Draw(ClipQuad(-1, 1, 1, -1, 0xFFFFFFFFu), s.Get(), {tex.Get()}));
    EXPECT_EQ(Pixel(o.Read().Get(), 1, 1), c.expected);
  }
  // Target formats: drawn into, read back, then sampled.
  for (uint8_t f : {tfTarget, tfTargetPremul, tfTargetPremulAlt, tfTargetWide}) {
    SCOPED_TRACE(static_cast<int>(f));
    TRef<T3DTexture> rt = o.renderer->CreateTexture(f, {2, 2}, {2, 2}, false);
    ASSERT_TRUE(o.renderer->SetRenderTarget(rt->GetSurface(0), false));
    o.renderer->Clear({{0, 0, 2, 2}}, 1, 0xFF336699u, 0, 1);
    auto fill = Builtin(o.renderer.Get(), 9, bmCopy);
    ASSERT_TRUE(o.Draw(ClipQuad(-1, 1, 0, 0, 0x80FF8000u), fill.Get()));
    auto p = ReadSurface(rt->GetSurface(0), 2, 2);
    EXPECT_EQ(Pixel(p.Get(), 0, 0), 0x80FF8000u);
    EXPECT_EQ(Pixel(p.Get(), 1, 1), 0xFF336699u);
    o.renderer->SetRenderTarget(nullptr, false);
    ASSERT_TRUE(o.Draw(ClipQuad(-1, 1, 1, -1, 0xFFFFFFFFu), s.Get(), {rt.Get()}));
    EXPECT_EQ(Pixel(o.Read().Get(), 1, 1), 0xFF336699u);
  }
  // The volume texture takes its box slice after slice.
  TRef<T3DTexture> vol = o.renderer->CreateVolumeTexture(2, 2, 2);
  auto* vs = dynamic_cast<TVolumeSurface*>(vol->GetSurface(0));
  ASSERT_NE(vs, nullptr);
  TRef<TBitmap> box = vs->LockBox(0, 0, 0, 0, 2, 2, 2);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Width(), 2);
  EXPECT_EQ(box->Height(), 4);
  EXPECT_TRUE(vs->UnlockBox(0, box));
  EXPECT_FALSE(vs->CopyToBitmap(box.Get()));
}

TEST(DX11RendererGpu, SurfacesLockUnlockAndReadBack) {
  TOffscreen o(4, 4);
  TRef<T3DTexture> tex = o.renderer->CreateTexture(tfColor, {256, 256}, {256, 256}, true);
  EXPECT_EQ(tex->GetLevelCount(), 9);
  T3DSurface* l1 = tex->GetSurface(1);
  EXPECT_EQ(tex->GetSurface(0), tex->GetSurface(0));
  EXPECT_EQ(tex->GetSurface(1), l1);
  EXPECT_EQ(tex->GetSurface(2)->GetSize().X, 256);
  EXPECT_EQ(tex->GetSurface(2)->GetSize().Y, 256);
  EXPECT_EQ(tex->GetSurface(0)->GetPixelFormat(), PixelFormatByName(u"A8R8G8B8"));
  // A 10 x 10 lock goes to the top-left corner whatever its position.
  TRef<T3DTexture> small = o.renderer->CreateTexture(tfTarget, {16, 16}, {16, 16}, false);
  TRef<T3DTexture> src = o.renderer->CreateTexture(tfColor, {16, 16}, {16, 16}, false);
  T3DSurface* s = src->GetSurface(0);
  TRef<TBitmap> b = s->Lock({10, 10, 20, 20}, false);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Width(), 10);
  FillSysBitmapRect(*static_cast<TSysBitmap*>(b.Get()), {0, 0, 10, 10}, 0xFF00FF00u);
  ASSERT_TRUE(s->Unlock(b));
  // A bitmap that did not come from Lock is refused and left alone.
  TRef<TBitmap> foreign = TRef<TBitmap>(CreateSysDirectBitmap(2, 2, PixelFormatByName(u"A8R8G8B8")).Get());
  EXPECT_FALSE(s->Unlock(foreign));
  EXPECT_TRUE(foreign);
  // Copy the colour texture into the target, then read the target back.
  o.renderer->SetRenderTarget(small->GetSurface(0), false);
  o.renderer->SetViewport({0, 0, 16, 16}, 0, 1);
  auto copy = Builtin(o.renderer.Get(), 2, bmCopy);
  ASSERT_TRUE(o.Draw(ClipQuad(-1, 1, 1, -1, 0xFFFFFFFFu), copy.Get(), {src.Get()}));
  auto p = ReadSurface(small->GetSurface(0), 16, 16);
  EXPECT_EQ(Pixel(p.Get(), 9, 9), 0xFF00FF00u);
  EXPECT_EQ(Pixel(p.Get(), 10, 10), 0u);
  // Into a smaller bitmap: refused.
  auto tiny = CreateSysDirectBitmap(8, 8, PixelFormatByName(u"A8R8G8B8"));
  EXPECT_FALSE(small->GetSurface(0)->CopyToBitmap(tiny.Get()));
}

TEST(DX11RendererGpu, TransformsCombineWorldViewProjection) {
  TOffscreen o(8, 8);
  // World scales by 0.5, view moves right by 0.5, projection keeps it.
  const float world[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
  o.renderer->SetTransform(0, world);
  o.renderer->SetTransform(1, view);
  o.renderer->SetTransform(2, kIdentity);
  float wvp[16];
  Multiply4x4(wvp, o.dx->WorldView, kIdentity);
  EXPECT_FLOAT_EQ(o.dx->WorldViewProj[12], 0.5f);
  EXPECT_FLOAT_EQ(o.dx->WorldViewProj[0], 0.5f);
  o.ClearAll(0);
  auto s = Builtin(o.renderer.Get(), 9, bmCopy);
  ASSERT_TRUE(o.Draw(ClipQuad(-1, 1, 1, -1, 0xFFFFFFFFu), s.Get()));
  auto p = o.Read();
  // x in -0.5 + 0.5 .. 0.5 + 0.5 = columns 4..7; y in 0.5 .. -0.5 = rows 2..5.
  EXPECT_EQ(Pixel(p.Get(), 3, 3), 0u);
  EXPECT_EQ(Pixel(p.Get(), 4, 2), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(p.Get(), 7, 5), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(p.Get(), 5, 6), 0u);
  EXPECT_THROW(o.renderer->SetTransform(3, kIdentity), EAssertionFailed);
}

TEST(DX11RendererGpu, ShaderConstantsAndMissingCompiler) {
  TOffscreen o;
  auto s = o.renderer->CreateShader(BuiltinShaders()[6], bmAlpha, 3);
  auto* dx = dynamic_cast<TDX11Shader*>(s.Get());
  ASSERT_NE(dx, nullptr);
  EXPECT_TRUE(dx->Rebuild);
  EXPECT_EQ(dx->StageCode.VS, std::string(BuiltinShaders()[0].View()));
  o.renderer->SetShader(s.Get());
  // The last constant first: the buffer holds only that slot.
  EXPECT_TRUE(o.renderer->SetShaderConstant(2, {1, 2}));
  ASSERT_NE(dx->PixelConstants, nullptr);
  EXPECT_EQ(dx->PixelConstants->Params.Count, 1);
  EXPECT_EQ(dx->PixelConstants->Params.Types[0], 1);
  auto five = o.renderer->CreateShader(BuiltinShaders()[6], bmAlpha, 1);
  o.renderer->SetShader(five.Get());
  EXPECT_THROW(o.renderer->SetShaderConstant(0, {1, 2, 3, 4, 5}), EAssertionFailed);
  o.renderer->SetShader(nullptr);
  // An HLSL file: no compiler here, so the first draw answers false.
  TLogScope log;
  auto hlsl = o.renderer->CreateShader(TByteString("missing.hlsl"), bmAlpha, 1);
  ASSERT_TRUE(hlsl);
  EXPECT_FALSE(dynamic_cast<TDX11Shader*>(hlsl.Get())->StageCode.Ready);
  EXPECT_FALSE(o.Draw(ClipQuad(-1, 1, 1, -1, 0xFFFFFFFFu), hlsl.Get()));
}

TEST(DX11RendererGpu, ResizeLogsAndKeepsDrawing) {
  TLogScope log;
  TOffscreen o(8, 8);
  o.device->SetSize(1280, 720);
  EXPECT_TRUE(log.log->Has("Reinit with Size= 1280, 720"));
  log.log->Clear();
  o.device->SetSize(1280, 720);  // the same size: nothing
  EXPECT_FALSE(log.log->Has("Reinit"));
  o.device->SetSize(0, 0);
  o.device->SetSize(0, 0);
  o.device->SetSize(12, 10);
  o.w = 12;
  o.h = 10;
  o.renderer->BeginScene();
  o.renderer->SetViewport({0, 0, 12, 10}, 0, 1);
  o.ClearAll(0xFF0000FFu);
  auto p = o.Read();
  EXPECT_EQ(Pixel(p.Get(), 11, 9), 0xFF0000FFu);
}

TEST(DX11RendererGpu, CheckResultLogsEveryNonZeroCode) {
  TLogScope log;
  EXPECT_FALSE(CheckDXResult(0));
  EXPECT_TRUE(CheckDXResult(1));
  EXPECT_TRUE(log.log->Has("DX11Error code= -2147483647"));
  EXPECT_TRUE(CheckDXResult(static_cast<int32_t>(0x80004005u)));
  EXPECT_TRUE(log.log->Has("DX11Error code= 16389"));
}

TEST(DX11RendererGpu, UninitialisedRendererAnswersFalse) {
  TRef<T3DEngine> e = MakeEngine();
  auto dev = MakeRef<TWinOffscreenDevice>();  // no size: no window
  TRef<T3DRenderer> r = e->CreateRenderer(dev.Get(), {});
  EXPECT_FALSE(dynamic_cast<TDX11Renderer*>(r.Get())->Initialized);
  EXPECT_FALSE(r->BeginScene());
  EXPECT_FALSE(r->CreateTexture(tfColor, {1, 1}, {1, 1}, false));
  EXPECT_TRUE(r->CreateVertexList(3, false, 0));
  EXPECT_FALSE(r->CopyRects(nullptr, nullptr, {}, {}, 0));
}

// ---- Buffers

TEST(DX11BuffersGpu, ParameterListsAndBufferSizes) {
  TDXParamsList p;
  EXPECT_EQ(p.Init({0, 3}), 20);
  EXPECT_EQ(p.Offsets, (std::vector<int32_t>{0, 4, 20}));
  EXPECT_THROW(p.Init({6}), EAssertionFailed);
  TOffscreen o;
  TDXDevice* d = o.dx->DXDevice;
  TDXParamsList ok;
  ok.Init({0, 3});
  auto cb = TRef<TDXConstantBuffer>::Adopt(new TDXConstantBuffer(d, ok));
  d3d11::D3D11_BUFFER_DESC desc;
  cb->Buffer->GetDesc(&desc);
  EXPECT_EQ(desc.ByteWidth, 64u);
  TDXParamsList m;
  m.Init({4});
  auto mb = TRef<TDXConstantBuffer>::Adopt(new TDXConstantBuffer(d, m));
  mb->Buffer->GetDesc(&desc);
  EXPECT_EQ(desc.ByteWidth, 64u);
  auto vb = TRef<TDXVertexList>::Adopt(new TDXVertexList(d, GPUVertexParams(), 0));
  EXPECT_EQ(vb->Capacity, 1);
  // Setters check the type and the mapping.
  const float v[4] = {1, 2, 3, 4};
  EXPECT_THROW(cb->SetFloat4(0, v), EAssertionFailed);  // not mapped
  ASSERT_TRUE(cb->Map());
  EXPECT_THROW(cb->SetFloat4(0, v), EAssertionFailed);  // type 0
  cb->SetFloat(0, v);
  cb->SetFloat4(1, v);
  EXPECT_THROW(cb->SetMatrix(0, kIdentity, false), EAssertionFailed);
  EXPECT_TRUE(cb->Unmap());
  EXPECT_FALSE(cb->Unmap());
}

TEST(DX11BuffersGpu, VertexListsGrowAndKeepTheIdentityIndices) {
  TOffscreen o;
  auto list = TRef<TDX11VertexList>::Adopt(new TDX11VertexList(o.dx));
  ASSERT_TRUE(list->SetIndices(0, 2, 3));
  EXPECT_EQ(list->IndexBuffer->Capacity, 6);
  TDXIndexList* kept = list->IndexBuffer;
  ASSERT_TRUE(list->SetIndices(0, 1, 3));
  EXPECT_EQ(list->IndexBuffer, kept);
  EXPECT_EQ(list->IndexCount, 3);
  std::vector<TVertexParams> v(12);
  ASSERT_TRUE(list->SetVertices(0, v, 0, 12));
  TDXVertexList* buffer = list->VertexBuffer;
  ASSERT_TRUE(list->SetVertices(0, v, 0, 6));
  EXPECT_EQ(list->VertexBuffer, buffer);
  EXPECT_EQ(buffer->Capacity, 12);
  EXPECT_THROW(list->SetVertices(0, v, 10, 6), EAssertionFailed);
  // An input layout with a matrix parameter is refused by the shader stage.
  TDXParamsList bad;
  bad.Init({4}, {u"POSITION"});
  EXPECT_THROW(TRef<TDXVertexShader>::Adopt(new TDXVertexShader(o.dx->DXDevice, bad, "DXBC:vs.matrix", {})),
               EAssertionFailed);
}

// ---- Engine and devices

TEST(DX11EngineGpu, MonitorsAdaptersAndDevices) {
  TRef<T3DEngine> e = MakeEngine();
  const TScreenInfoFunc saved = ScreenInfoHook();
  ScreenInfoHook() = [] {
    TScreenInfo s;
    s.Monitors = {{0, 0, 100, 100}, {100, 0, 200, 100}};
    s.RefreshRate = 75;
    return s;
  };
  EXPECT_EQ(e->MonitorFromRect({50, 0, 150, 10}), 0);   // a tie: the lower index
  EXPECT_EQ(e->MonitorFromRect({90, 0, 190, 10}), 1);
  EXPECT_EQ(e->MonitorFromRect({500, 500, 600, 600}), 0);
  T3DMonitorInfo info;
  info.Monitor = 7;
  EXPECT_TRUE(e->GetMonitorInfo(info, 1));
  EXPECT_EQ(info.Bounds.Left, 100);
  EXPECT_EQ(info.RefreshRate, 75);
  EXPECT_EQ(info.Monitor, 7);
  ScreenInfoHook() = saved;
  // The vendor is the PCI number of the adapter's maker, as the adapter's
  // own description gives it: none for a software renderer.
  const int32_t vendor = e->GetAdapterInt(u"Vendor", 0);
  const std::string renderer = d3d11::GLRendererName();
  if (renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos)
    EXPECT_EQ(vendor, 0) << renderer;
  else
    EXPECT_TRUE(vendor == 0 || vendor == 0x10DE || vendor == 0x1002 || vendor == 0x8086) << vendor;
  {
    d3d11::IDXGIFactory* factory = nullptr;
    ASSERT_EQ(d3d11::CreateDXGIFactory(d3d11::IID::IDXGIFactory, reinterpret_cast<void**>(&factory)), d3d11::S_OK);
    d3d11::IDXGIAdapter* adapter = nullptr;
    ASSERT_EQ(factory->EnumAdapters(0, &adapter), d3d11::S_OK);
    d3d11::DXGI_ADAPTER_DESC desc;
    ASSERT_EQ(adapter->GetDesc(&desc), d3d11::S_OK);
    EXPECT_EQ(vendor, static_cast<int32_t>(desc.VendorId));
    adapter->Release();
    factory->Release();
  }
  EXPECT_EQ(e->GetAdapterInt(u"vendor", 1), 0);  // no second adapter
  EXPECT_EQ(e->GetAdapterInt(u"device", 0), 0);
  String text = u"x";
  e->GetAdapterText(text, u"vendor", 99);
  EXPECT_TRUE(text.empty());
  e->GetAdapterText(text, u"VENDOR", 0);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(e->GetShaderLevel(0), 2);
  EXPECT_TRUE(e->SupportsPlanarTextures(0));
  EXPECT_TRUE(Engine3DAvailable()());
}

TEST(DX11EngineGpu, DeviceBoundsAndRendererLifetimes) {
  TLogScope log;
  TRef<T3DEngine> e = MakeEngine();
  TRef<TRendererDevice> dev = e->CreateOffscreenDevice(0, 0);  // empty: no window yet
  EXPECT_EQ(dynamic_cast<TWinOffscreenDevice*>(dev.Get())->Window->Handle, 0);
  dev->SetSize(4, 4);
  EXPECT_NE(dev->WindowHandle, 0);
  TRef<T3DRenderer> a = e->CreateRenderer(dev.Get(), {});
  TRef<T3DRenderer> b = e->CreateRenderer(dev.Get(), {});
  log.log->Clear();
  dev->SetBounds({0, 0, 0, 0}, {0, 0}, false);
  dev->SetBounds({5, 5, 5, 5}, {0, 0}, false);  // both empty: nothing
  EXPECT_EQ(log.log->Count("Reinit with Size= 0, 0"), 2);  // both renderers, once
  dev->SetBounds({5, 5, 5, 5}, {3, 3}, false);  // only the origin: both resize
  EXPECT_EQ(log.log->Count("Reinit with Size= 0, 0"), 4);
  TRect sr;
  dev->GetScreenRect(sr);
  EXPECT_EQ(sr.Left, 3);
  EXPECT_EQ(sr.Right, 3);
  dev.Reset();
  EXPECT_EQ(a->Device, nullptr);
  EXPECT_EQ(b->Device, nullptr);
  a.Reset();  // does not touch the freed device
  b.Reset();
}

// A surface locked and unlocked on a worker (a video plane, a picture's
// tile) hands its rows to the upload queue as they are: once the GUI thread
// has uploaded them, the very memory the lock gave serves the next fill of
// that size, and the texture shows the rows.
TEST(DX11RendererGpuThreads, AnUnlockHandsTheLockedRowsToTheUploadQueueUncopied) {
  TOffscreen o(4, 4);
  constexpr int32_t kSide = 256;  // 256 KB: memory the layer keeps for reuse
  TRef<T3DTexture> tex = o.renderer->CreateTexture(tfColor, {kSide, kSide}, {kSide, kSide}, false);
  ASSERT_TRUE(tex);
  const uint8_t* rows = nullptr;
  std::thread worker([&] {
    T3DSurface* s = tex->GetSurface(0);
    TRef<TBitmap> b = s->Lock({0, 0, kSide, kSide}, false);
    ASSERT_TRUE(b);
    rows = static_cast<TSysBitmap*>(b.Get())->ScanLine(0);
    FillSysBitmapRect(*static_cast<TSysBitmap*>(b.Get()), {0, 0, kSide, kSide}, 0xFF3060C0u);
    EXPECT_TRUE(s->Unlock(b));
  });
  worker.join();
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(d3d11::PendingUploadBytes(), uint64_t{kSide} * kSide * 4);
  d3d11::ProcessPendingWork();
  std::vector<uint8_t> next = d3d11::TakeUploadMemory(size_t{kSide} * kSide * 4);
  EXPECT_EQ(next.data(), rows) << "the rows were copied on their way to the queue";
  auto copy = Builtin(o.renderer.Get(), 2, bmCopy);
  ASSERT_TRUE(o.Draw(ClipQuad(-1, 1, 1, -1, 0xFFFFFFFFu), copy.Get(), {tex.Get()}));
  EXPECT_EQ(Pixel(o.Read().Get(), 2, 2), 0xFF3060C0u);
}

// The loader and the video extractor make and release textures on their own
// threads while the drawing thread makes, releases and draws its own: the
// renderer's list of textures stays whole, and each texture leaves it.
TEST(DX11RendererGpuThreads, TexturesMadeAndReleasedOnSeveralThreads) {
  TOffscreen o(2, 2);
  const size_t before = o.dx->Textures.size();
  auto s = Builtin(o.renderer.Get(), 2, bmCopy);
  std::atomic<bool> failed{false};
  auto churn = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      std::vector<TRef<T3DTexture>> held;
      for (int k = 0; k < 8; ++k) held.push_back(o.renderer->CreateTexture(tfColor, {2, 2}, {2, 2}, false));
      for (auto& t : held)
        if (!t) failed = true;
    }
  };
  std::vector<std::thread> workers;
  for (int k = 0; k < 3; ++k) workers.emplace_back(churn, 150);
  for (int i = 0; i < 150; ++i) {
    TRef<T3DTexture> tex = o.renderer->CreateTexture(tfColor, {2, 2}, {2, 2}, false);
    FillLevel(tex.Get(), 0, 2, 2, {0xFF102030u});
    ASSERT_TRUE(o.Draw(ClipQuad(-1, 1, 1, -1, 0xFFFFFFFFu), s.Get(), {tex.Get()}));
  }
  for (auto& w : workers) w.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(Pixel(o.Read().Get(), 1, 1), 0xFF102030u);
  EXPECT_EQ(o.dx->Textures.size(), before);
}

}  // namespace

}  // namespace in_DX11WrapperTest
