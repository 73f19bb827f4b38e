// The Direct3D subset over OpenGL: orientation, formats, blending, sampling
// and read-back as Direct3D defines them, drawn off-screen on llvmpipe.
#include "platform/d3d11/d3d11.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d11/d3dShaderCode.h"

namespace in_d3d11Test {

using namespace d3d11;

namespace {

// A pass-through vertex stage (positions already in clip space) and a pixel
// stage that samples texture 0 times the colour, or the colour alone.
const char* kVS = R"(#version 450
in vec4 POSITION; in vec4 TEXCOORD; in vec4 COLOR;
out vec4 vTexCoord; out vec4 vColor;
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(POSITION.xyz, 1.0); vTexCoord = TEXCOORD; vColor = COLOR; })";
// Passes the interpolated vertex colour through untouched, so with this program an expected pixel
// follows from the quad's colour, the blend state and the target's old contents alone.
const char* kPSColor = R"(#version 450
in vec4 vTexCoord; in vec4 vColor; layout(location = 0) out vec4 SV_Target;
void main() { SV_Target = vColor; })";
// The vertex colour does not enter the result: the white quads of the texture tests show the
// sampled texel itself, alpha included.
const char* kPSTex = R"(#version 450
in vec4 vTexCoord; in vec4 vColor; layout(location = 0) out vec4 SV_Target;
layout(binding = 0) uniform sampler2D tex;
void main() { SV_Target = texture(tex, vTexCoord.xy); })";
// The block sits at uniform binding 8, while the test binds its buffer to pixel slot 0, so a draw
// gets the right colour only if the layer maps pixel slot 0 to binding 8.
const char* kPSConst = R"(#version 450
in vec4 vTexCoord; in vec4 vColor; layout(location = 0) out vec4 SV_Target;
layout(std140, binding = 8) uniform PSBuffer { vec4 c; };
void main() { SV_Target = c; })";

// Twelve floats, 48 bytes without padding. The input layout in SetUp names the byte offsets 0, 16
// and 32 by hand and Draw uses sizeof as the stride, so a change here has to be made there too.
// The w of pos is not used: the vertex stage writes 1.0 in its place.
struct TVertex {
  float pos[4], tex[4], color[4];
};

// Takes the pointer by reference to null it after the release. A null pointer is accepted, which
// TearDown needs: googletest runs it even when an ASSERT has ended SetUp halfway and left later
// members null.
template <typename T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Builds a device and context without a swap chain, an 8 x 8 target, and the buffers and shaders
// that Draw needs. A test clears or draws into the target, then compares pixels fetched through
// Read and Px. SetUp runs anew for each test, so bindings and target contents do not carry over
// from one test's device to the next.
class D3D11Gpu : public ::testing::Test {
 protected:
  // With 8 pixels across a clip space 2 wide, a pixel is 0.25 wide. Edges at -1, 0 and 1 therefore
  // fall on pixel borders, and halves and quarters cover whole pixels.
  static constexpr UINT W = 8, H = 8;
  ID3D11Device* dev = nullptr;
  ID3D11DeviceContext* ctx = nullptr;
  ID3D11Texture2D* target = nullptr;
  ID3D11RenderTargetView* rtv = nullptr;
  // The CPU reads pixels through this texture, as the target itself is made without CPU access. It
  // has the target's size and format, which CopyResource requires.
  ID3D11Texture2D* staging = nullptr;
  ID3D11Buffer* vb = nullptr;
  // Holds the indices 0 to 63 in order, so an indexed draw takes the vertices as they lie in vb.
  ID3D11Buffer* ib = nullptr;
  ID3D11VertexShader* vs = nullptr;
  ID3D11InputLayout* layout = nullptr;

  void SetUp() override {
    // Registration comes before shader creation because the id string stands for the bytecode:
    // CreateVertexShader below and CreatePixelShader in Draw pass the id's characters and length,
    // and the layer looks up the GLSL registered under them.
    RegisterShaderCode("DXBC:test.vs", TShaderStage::Vertex, kVS);
    RegisterShaderCode("DXBC:test.color", TShaderStage::Pixel, kPSColor);
    RegisterShaderCode("DXBC:test.tex", TShaderStage::Pixel, kPSTex);
    RegisterShaderCode("DXBC:test.const", TShaderStage::Pixel, kPSConst);
    // Neither a swap chain description nor a place for a swap chain is given: only the device and
    // its immediate context are wanted, and drawing goes to a texture.
    ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                            D3D11_SDK_VERSION, nullptr, nullptr, &dev, nullptr, &ctx),
              S_OK);
    D3D11_TEXTURE2D_DESC d;
    d.Width = W;
    d.Height = H;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &target), S_OK);
    ASSERT_EQ(dev->CreateRenderTargetView(target, nullptr, &rtv), S_OK);
    // The description is reused so that size and format stay equal to the target's. Direct3D
    // allows a staging texture no bind flags, hence the reset to 0.
    d.BindFlags = 0;
    d.Usage = D3D11_USAGE_STAGING;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &staging), S_OK);
    D3D11_BUFFER_DESC bd;
    // Room for 64 vertices, 3072 bytes. Draw copies its vertices without checking the count, so
    // one call may pass at most 64; a quad takes 6.
    bd.ByteWidth = sizeof(TVertex) * 64;
    bd.Usage = D3D11_USAGE_DYNAMIC;
    bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    bd.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    ASSERT_EQ(dev->CreateBuffer(&bd, nullptr, &vb), S_OK);
    // Two bytes for each of 64 indices, matching the R16_UINT format given in Draw. Usage and CPU
    // access stay as set for the vertex buffer, which the Map below needs.
    bd.ByteWidth = 2 * 64;
    bd.BindFlags = D3D11_BIND_INDEX_BUFFER;
    ASSERT_EQ(dev->CreateBuffer(&bd, nullptr, &ib), S_OK);
    D3D11_MAPPED_SUBRESOURCE m;
    ASSERT_EQ(ctx->Map(ib, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    for (uint16_t i = 0; i < 64; ++i) static_cast<uint16_t*>(m.pData)[i] = i;
    ctx->Unmap(ib, 0);
    const std::string vsId = "DXBC:test.vs";
    ASSERT_EQ(dev->CreateVertexShader(vsId.data(), vsId.size(), nullptr, &vs), S_OK);
    const D3D11_INPUT_ELEMENT_DESC el[3] = {{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0},
                                            {"TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16},
                                            {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 32}};
    ASSERT_EQ(dev->CreateInputLayout(el, 3, vsId.data(), vsId.size(), &layout), S_OK);
    // This binding stays in force for the whole test, since Draw does not set a target. A test
    // that binds others has to put this one back.
    ctx->OMSetRenderTargets(1, &rtv, nullptr);
    D3D11_VIEWPORT vp;
    vp.Width = W;
    vp.Height = H;
    ctx->RSSetViewports(1, &vp);
    // Transparent black, so a pixel that nothing has drawn reads as 0.
    const float clear[4] = {0, 0, 0, 0};
    ctx->ClearRenderTargetView(rtv, clear);
  }

  void TearDown() override {
    // Users go before what they use: the view before its texture, and the context and device after
    // the objects made from them.
    SafeRelease(layout);
    SafeRelease(vs);
    SafeRelease(ib);
    SafeRelease(vb);
    SafeRelease(staging);
    SafeRelease(rtv);
    SafeRelease(target);
    SafeRelease(ctx);
    SafeRelease(dev);
  }

  // Draws triangles given in clip space with one pixel program.
  void Draw(const std::vector<TVertex>& v, const char* psId, ID3D11BlendState* blend = nullptr,
            ID3D11RasterizerState* raster = nullptr) {
    // Sets shaders, buffers, layout, blend and rasterizer state afresh, so none of these leak from
    // one Draw to the next. Viewport, targets, textures, samplers and constant buffers are left as
    // the test bound them. An ASSERT that fails here ends only this function; the calling test
    // goes on.
    D3D11_MAPPED_SUBRESOURCE m;
    ASSERT_EQ(ctx->Map(vb, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    std::memcpy(m.pData, v.data(), v.size() * sizeof(TVertex));
    ctx->Unmap(vb, 0);
    // A shader object is requested for each draw and released at the end.
    // RepeatedDrawsMakeNoObjects relies on such repeated requests leaving the object counts
    // unchanged.
    ID3D11PixelShader* ps = nullptr;
    ASSERT_EQ(dev->CreatePixelShader(psId, std::strlen(psId), nullptr, &ps), S_OK);
    const UINT stride = sizeof(TVertex), offset = 0;
    ctx->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    ctx->IASetIndexBuffer(ib, DXGI_FORMAT_R16_UINT, 0);
    ctx->IASetInputLayout(layout);
    ctx->VSSetShader(vs, nullptr, 0);
    ctx->PSSetShader(ps, nullptr, 0);
    // In Direct3D a null blend state means blending off with all channels written, and a null
    // rasterizer state means the default one, which culls back faces. Vertices passed without a
    // rasterizer state must therefore run clockwise on the picture.
    ctx->OMSetBlendState(blend, nullptr, 0xFFFFFFFF);
    ctx->RSSetState(raster);
    ctx->DrawIndexed(static_cast<UINT>(v.size()), 0, 0);
    ps->Release();
  }

  // Makes two triangles, top left - bottom right - bottom left and top left - top right - bottom
  // right, both clockwise on the picture. Clip space has y upwards, so t is normally greater than
  // b, and v0 belongs to the top edge. The triangles share the diagonal, and the rasterizer gives
  // each pixel on it to one of them, so a blended quad touches no pixel twice.
  static std::vector<TVertex> Quad(float l, float t, float r, float b, const float c[4], float u0 = 0,
                                   float v0 = 0, float u1 = 1, float v1 = 1) {
    // A depth of 0.5 lies inside the clip volume in both the Direct3D (0 to 1) and the OpenGL (-1
    // to 1) convention.
    auto V = [&](float x, float y, float u, float v) {
      return TVertex{{x, y, 0.5f, 1}, {u, v, 0, 0}, {c[0], c[1], c[2], c[3]}};
    };
    return {V(l, t, u0, v0), V(r, b, u1, v1), V(l, b, u0, v1), V(l, t, u0, v0), V(r, t, u1, v0), V(r, b, u1, v1)};
  }

  // The target's pixels as B, G, R, A bytes, top row first.
  std::vector<uint8_t> Read() {
    // Copies the target into the staging texture, maps that and takes 8 x 8 x 4 = 256 bytes in one
    // piece, which presumes rows of 32 bytes directly after one another. The previous contents of
    // staging are lost.
    ctx->CopyResource(staging, target);
    D3D11_MAPPED_SUBRESOURCE m;
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_EQ(ctx->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
    std::vector<uint8_t> out(static_cast<const uint8_t*>(m.pData), static_cast<const uint8_t*>(m.pData) + W * H * 4);
    ctx->Unmap(staging, 0);
    return out;
  }
  // Reads the four bytes B, G, R, A as one little-endian number, which puts alpha on top: the
  // bytes 00 80 FF FF become 0xFFFF8000. Pixel (3, 3) starts at byte (3 * 8 + 3) * 4 = 108.
  static uint32_t Px(const std::vector<uint8_t>& p, UINT x, UINT y) {
    uint32_t v;
    std::memcpy(&v, &p[(y * W + x) * 4], 4);
    return v;  // 0xAARRGGBB
  }
};

TEST_F(D3D11Gpu, ClearIsExactAndRowsAreTopDown) {
  const float c[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  ctx->ClearRenderTargetView(rtv, c);
  // Red 1.0 gives FF, and green 0.5 * 255 = 127.5 rounds up to 128, which is 80 in hex.
  EXPECT_EQ(Px(Read(), 3, 3), 0xFFFF8000u);
  // The upper half in clip space (y > 0) is the top rows of the picture.
  const float green[4] = {0, 1, 0, 1};
  // From y = 1 down to y = 0 the quad covers rows 0 to 3. With rows stored bottom-up the green
  // would appear in rows 4 to 7 and the check of row 4 would fail.
  Draw(Quad(-1, 1, 1, 0, green), "DXBC:test.color");
  const auto p = Read();
  EXPECT_EQ(Px(p, 0, 0), 0xFF00FF00u);
  EXPECT_EQ(Px(p, 7, 3), 0xFF00FF00u);
  EXPECT_EQ(Px(p, 0, 4), 0xFFFF8000u);
  // A viewport places the drawing by its top-left corner.
  D3D11_VIEWPORT vp;
  // Two by two pixels from (6, 6): the full clip-space quad shrinks to pixels 6 and 7 in both
  // directions. Counted from a lower-left corner, as OpenGL does, the same numbers would hit rows
  // 0 and 1. Pixel (5, 7) shows that nothing spills to the left.
  vp.TopLeftX = 6;
  vp.TopLeftY = 6;
  vp.Width = 2;
  vp.Height = 2;
  ctx->RSSetViewports(1, &vp);
  const float blue[4] = {0, 0, 1, 1};
  Draw(Quad(-1, 1, 1, -1, blue), "DXBC:test.color");
  const auto q = Read();
  EXPECT_EQ(Px(q, 6, 6), 0xFF0000FFu);
  EXPECT_EQ(Px(q, 7, 7), 0xFF0000FFu);
  EXPECT_EQ(Px(q, 5, 7), 0xFFFF8000u);
}

TEST_F(D3D11Gpu, BackFaceCullingUsesClockwiseFrontFaces) {
  const float red[4] = {1, 0, 0, 1};
  D3D11_RASTERIZER_DESC rd;
  rd.CullMode = D3D11_CULL_BACK;
  ID3D11RasterizerState* rs = nullptr;
  ASSERT_EQ(dev->CreateRasterizerState(&rd, &rs), S_OK);
  // Quad() lists the triangles clockwise as seen on the picture (y down).
  Draw(Quad(-1, 1, 1, -1, red), "DXBC:test.color", nullptr, rs);
  EXPECT_EQ(Px(Read(), 4, 4), 0xFFFF0000u);
  const float clear[4] = {0, 0, 0, 0};
  ctx->ClearRenderTargetView(rtv, clear);
  auto ccw = Quad(-1, 1, 1, -1, red);
  // Exchanging two corners of each triangle reverses its winding and leaves its area as it was.
  // The missing pixels can then only be due to culling, and the cleared 0 must remain.
  std::swap(ccw[1], ccw[2]);
  std::swap(ccw[4], ccw[5]);
  Draw(ccw, "DXBC:test.color", nullptr, rs);
  EXPECT_EQ(Px(Read(), 4, 4), 0u);
  rs->Release();
}

// One blend setup: colour factors, separate alpha factors, the source colour, and the pixel
// expected after drawing it over opaque black.
struct TBlendCase {
  D3D11_BLEND src, dst, srcA, dstA;
  float color[4];
  uint32_t expected;
};

TEST_F(D3D11Gpu, BlendFactorsFollowTheDescription) {
  // In the first case colour is 1 * 0.5 + 0 = 0.5, hence 80, and alpha is 0.5 * 1 + 1 * (1 - 0.5)
  // = 1, hence FF. The second reaches the same pixel because its colour already contains the
  // alpha. In the third, 0.25 * 255 = 63.75 rounds to 64, hence 40.
  const TBlendCase cases[] = {
      // Straight alpha: 50 % white over opaque black; alpha one / inv-src-alpha.
      {D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA,
       {1, 1, 1, 0.5f}, 0xFF808080u},
      // Premultiplied: the colour is added as it is.
      {D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA,
       {0.5f, 0.5f, 0.5f, 0.5f}, 0xFF808080u},
      // Copy: the source alpha replaces the target's.
      {D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, {1, 0, 0, 0.25f}, 0x40FF0000u},
  };
  for (const TBlendCase& c : cases) {
    const float black[4] = {0, 0, 0, 1};
    ctx->ClearRenderTargetView(rtv, black);
    D3D11_BLEND_DESC bd;
    // The values follow the member order: enable, colour source, destination and operation, the
    // same three for alpha, then the write mask. 0x0F lets all four channels through.
    bd.RenderTarget[0] = {1, c.src, c.dst, D3D11_BLEND_OP_ADD, c.srcA, c.dstA, D3D11_BLEND_OP_ADD, 0x0F};
    ID3D11BlendState* bs = nullptr;
    ASSERT_EQ(dev->CreateBlendState(&bd, &bs), S_OK);
    Draw(Quad(-1, 1, 1, -1, c.color), "DXBC:test.color", bs);
    EXPECT_EQ(Px(Read(), 2, 2), c.expected);
    bs->Release();
  }
}

struct TFormatCase {
  DXGI_FORMAT format;
  std::vector<uint8_t> texel;  // one texel in the format's memory layout
  uint32_t expected;           // what a draw of it writes, 0xAARRGGBB
};

TEST_F(D3D11Gpu, TextureFormatsSampleAsDirect3DDefinesThem) {
  // The 565 bytes 1F F8 form the word 0xF81F: red 31, green 0, blue 31. A format without alpha
  // reads as opaque, and A8 has no colour, so its colour reads as 0. In the 16-bit format only
  // green and alpha are at full scale.
  const TFormatCase cases[] = {
      {DXGI_FORMAT_B8G8R8A8_UNORM, {0x10, 0x20, 0x30, 0x40}, 0x40302010u},
      {DXGI_FORMAT_A8_UNORM, {0x80}, 0x80000000u},
      {DXGI_FORMAT_B5G6R5_UNORM, {0x1F, 0xF8}, 0xFFFF00FFu},  // red 31 high, blue 31 low
      {DXGI_FORMAT_R16G16B16A16_UNORM, {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF}, 0xFF00FF00u},
  };
  // With blending off the texel's alpha and colour land in the target as sampled, whatever was
  // there from the previous format.
  D3D11_BLEND_DESC copy;
  copy.RenderTarget[0].BlendEnable = 0;
  ID3D11BlendState* bs = nullptr;
  ASSERT_EQ(dev->CreateBlendState(&copy, &bs), S_OK);
  for (const TFormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    D3D11_TEXTURE2D_DESC d;
    // A single texel makes the result independent of filtering and of the texture coordinate.
    d.Width = d.Height = 1;
    d.Format = c.format;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ID3D11Texture2D* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &tex), S_OK);
    // The texture is one texel wide, so the size of the texel is also the row pitch.
    ctx->UpdateSubresource(tex, 0, nullptr, c.texel.data(), static_cast<UINT>(c.texel.size()), 0);
    ID3D11ShaderResourceView* srv = nullptr;
    ASSERT_EQ(dev->CreateShaderResourceView(tex, nullptr, &srv), S_OK);
    ctx->PSSetShaderResources(0, 1, &srv);
    const float white[4] = {1, 1, 1, 1};
    Draw(Quad(-1, 1, 1, -1, white), "DXBC:test.tex", bs);
    EXPECT_EQ(Px(Read(), 1, 1), c.expected);
    srv->Release();
    tex->Release();
  }
  // No view bound: transparent black.
  ID3D11ShaderResourceView* none = nullptr;
  ctx->PSSetShaderResources(0, 1, &none);
  const float white[4] = {1, 1, 1, 1};
  // White first, so that the expected 0 has to be written by the draw and cannot be a leftover.
  ctx->ClearRenderTargetView(rtv, white);
  Draw(Quad(-1, 1, 1, -1, white), "DXBC:test.tex", bs);
  EXPECT_EQ(Px(Read(), 1, 1), 0u);
  bs->Release();
}

TEST_F(D3D11Gpu, PixelConstantsBindAfterTheVertexSlots) {
  D3D11_BUFFER_DESC bd;
  // Constant buffer sizes must be multiples of 16 bytes. The shader reads one vec4, so only the
  // first 16 of these 64 bytes are filled.
  bd.ByteWidth = 64;
  bd.Usage = D3D11_USAGE_DYNAMIC;
  bd.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  bd.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  ID3D11Buffer* cb = nullptr;
  ASSERT_EQ(dev->CreateBuffer(&bd, nullptr, &cb), S_OK);
  D3D11_MAPPED_SUBRESOURCE m;
  ASSERT_EQ(ctx->Map(cb, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
  const float c[4] = {0, 0, 1, 1};
  std::memcpy(m.pData, c, 16);
  ctx->Unmap(cb, 0);
  // Slot 0 of the pixel stage, which has to reach binding 8 in kPSConst. The constant (0, 0, 1, 1)
  // then gives 0xFF0000FF; the quad's own colour is ignored by that shader.
  ctx->PSSetConstantBuffers(0, 1, &cb);
  Draw(Quad(-1, 1, 1, -1, c), "DXBC:test.const");
  EXPECT_EQ(Px(Read(), 0, 0), 0xFF0000FFu);
  cb->Release();
}

TEST_F(D3D11Gpu, EqualDescriptionsShareOneState) {
  D3D11_BLEND_DESC b1, b2;
  b1.RenderTarget[0].BlendEnable = b2.RenderTarget[0].BlendEnable = 1;
  b2.RenderTarget[1].SrcBlend = D3D11_BLEND_SRC_ALPHA;  // differs only in a second target
  D3D11_SAMPLER_DESC s1, s2, s3;
  s2.AddressU = D3D11_TEXTURE_ADDRESS_WRAP;
  s3.MipLODBias = -0.0f;  // another bit pattern than 0: a description of its own
  ID3D11BlendState *ba = nullptr, *bb = nullptr, *bc = nullptr;
  ID3D11SamplerState *sa = nullptr, *sb = nullptr, *sc = nullptr, *sd = nullptr;
  // Taken just before the requests, so that the difference below contains only the blend and
  // sampler states made in between.
  const TObjectCounts before = ObjectsMade();
  ASSERT_EQ(dev->CreateBlendState(&b1, &ba), S_OK);
  ASSERT_EQ(dev->CreateBlendState(&b1, &bb), S_OK);
  ASSERT_EQ(dev->CreateBlendState(&b2, &bc), S_OK);
  ASSERT_EQ(dev->CreateSamplerState(&s1, &sa), S_OK);
  ASSERT_EQ(dev->CreateSamplerState(&s1, &sb), S_OK);
  ASSERT_EQ(dev->CreateSamplerState(&s2, &sc), S_OK);
  ASSERT_EQ(dev->CreateSamplerState(&s3, &sd), S_OK);
  EXPECT_EQ(ba, bb);
  EXPECT_NE(ba, bc);
  EXPECT_EQ(sa, sb);
  EXPECT_NE(sa, sc);
  EXPECT_NE(sa, sd);
  // Seven requests but five objects: two blend states (b1 asked for twice, b2) and three samplers
  // (s1 asked for twice, s2, s3). The rasterizer states are requested after this count and do not
  // enter it.
  EXPECT_EQ(ObjectsMade().States - before.States, 5u);
  D3D11_RASTERIZER_DESC rd;
  rd.CullMode = D3D11_CULL_NONE;
  ID3D11RasterizerState *ra = nullptr, *rb = nullptr;
  ASSERT_EQ(dev->CreateRasterizerState(&rd, &ra), S_OK);
  ASSERT_EQ(dev->CreateRasterizerState(&rd, &rb), S_OK);
  EXPECT_EQ(ra, rb);
  ra->Release();
  rb->Release();
  // Releasing every reference handed out keeps the shared state usable for
  // the next request (the device holds its own).
  for (IUnknown* o : std::initializer_list<IUnknown*>{ba, bb, bc, sa, sb, sc, sd}) o->Release();
  // The old pointer ba is compared only as an address after its release. Drawing with the state
  // returned here shows that it still works.
  ID3D11BlendState* again = nullptr;
  ASSERT_EQ(dev->CreateBlendState(&b1, &again), S_OK);
  EXPECT_EQ(again, ba);
  const float white[4] = {1, 1, 1, 1};
  Draw(Quad(-1, 1, 1, -1, white), "DXBC:test.color", again);
  EXPECT_EQ(Px(Read(), 1, 1), 0xFFFFFFFFu);
  again->Release();
}

TEST_F(D3D11Gpu, RepeatedDrawsMakeNoObjects) {
  D3D11_BLEND_DESC bd;
  bd.RenderTarget[0].BlendEnable = 1;
  const float c[4] = {0, 1, 0, 1};
  // Requests its states anew each time, as a program does that creates them per frame, and
  // releases them after the draw.
  auto frame = [&] {
    ID3D11BlendState* bs = nullptr;
    ASSERT_EQ(dev->CreateBlendState(&bd, &bs), S_OK);
    D3D11_SAMPLER_DESC sd;
    ID3D11SamplerState* ss = nullptr;
    ASSERT_EQ(dev->CreateSamplerState(&sd, &ss), S_OK);
    ctx->PSSetSamplers(0, 1, &ss);
    Draw(Quad(-1, 1, 1, -1, c), "DXBC:test.color", bs);
    ss->Release();
    bs->Release();
  };
  // The first round makes whatever is missing; counting starts only after it.
  frame();
  const TObjectCounts after1 = ObjectsMade();
  for (int i = 0; i < 3; ++i) frame();
  // Compares the whole set of counts, so an extra object of any counted kind fails the test. The
  // texture made next shows that the counters do move, and that equality here is no accident of a
  // counter standing still.
  EXPECT_EQ(ObjectsMade(), after1);
  // A new texture counts.
  D3D11_TEXTURE2D_DESC d;
  d.Width = d.Height = 2;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D* t = nullptr;
  ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &t), S_OK);
  EXPECT_EQ(ObjectsMade().Textures, after1.Textures + 1);
  t->Release();
}

TEST_F(D3D11Gpu, TwoTargetsAtOnceShareTheBlendDescription) {
  // The second output carries the alpha in red as well, so the two targets get different pixels
  // and cannot be mistaken for each other.
  RegisterShaderCode("DXBC:test.two", TShaderStage::Pixel, R"(#version 450
in vec4 vTexCoord; in vec4 vColor;
layout(location = 0) out vec4 SV_Target; layout(location = 1) out vec4 SV_Target1;
void main() { SV_Target = vColor; SV_Target1 = vec4(vColor.a, 0.0, 0.0, vColor.a); })");
  D3D11_TEXTURE2D_DESC d;
  // Taking the target's own description gives the second texture the same size, format and bind
  // flags. It can therefore be bound beside the first and copied into the same staging texture.
  target->GetDesc(&d);
  ID3D11Texture2D* second = nullptr;
  ID3D11RenderTargetView* rtv2 = nullptr;
  ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &second), S_OK);
  ASSERT_EQ(dev->CreateRenderTargetView(second, nullptr, &rtv2), S_OK);
  struct TCase {
    bool independent;
    uint32_t first, second;  // 0xAARRGGBB after a half-transparent draw over opaque black
  };
  // Premultiplied blending on both (one description), or on the first and
  // copy on the second (independent).
  const TCase cases[] = {{false, 0xFF000080u, 0xFF800000u}, {true, 0xFF000080u, 0x80800000u}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.independent);
    const float black[4] = {0, 0, 0, 1};
    ctx->ClearRenderTargetView(rtv, black);
    ctx->ClearRenderTargetView(rtv2, black);
    D3D11_BLEND_DESC bd;
    // When false, entry 0 governs both targets. When true, the second target follows entry 1,
    // which is not filled in here and is expected to mean no blending.
    bd.IndependentBlendEnable = c.independent;
    bd.RenderTarget[0] = {1, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD,
                          D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0x0F};
    ID3D11BlendState* bs = nullptr;
    ASSERT_EQ(dev->CreateBlendState(&bd, &bs), S_OK);
    ID3D11RenderTargetView* both[2] = {rtv, rtv2};
    ctx->OMSetRenderTargets(2, both, nullptr);
    const float half[4] = {0, 0, 0.5f, 0.5f};
    Draw(Quad(-1, 1, 1, -1, half), "DXBC:test.two", bs);
    // Back to the fixture's single target, so that the second view is not left bound when it is
    // released after the loop.
    ctx->OMSetRenderTargets(1, &rtv, nullptr);
    EXPECT_EQ(Px(Read(), 3, 3), c.first);
    // Read has already copied its pixels out, so staging can be overwritten with the second
    // target. The offset below is that of pixel (3, 3), as in Px.
    ctx->CopyResource(staging, second);
    D3D11_MAPPED_SUBRESOURCE m;
    ASSERT_EQ(ctx->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(m.pData) + (3 * W + 3) * 4, 4);
    ctx->Unmap(staging, 0);
    EXPECT_EQ(v, c.second);
    bs->Release();
  }
  rtv2->Release();
  second->Release();
}

TEST_F(D3D11Gpu, ASlotWithoutSamplerFiltersLinearlyAndClamps) {
  D3D11_TEXTURE2D_DESC d;
  d.Width = 2;
  d.Height = 1;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D* tex = nullptr;
  ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &tex), S_OK);
  const uint8_t texels[8] = {0, 0, 0, 255, 255, 255, 255, 255};  // black, white
  ctx->UpdateSubresource(tex, 0, nullptr, texels, 8, 0);
  ID3D11ShaderResourceView* srv = nullptr;
  ASSERT_EQ(dev->CreateShaderResourceView(tex, nullptr, &srv), S_OK);
  ctx->PSSetShaderResources(0, 1, &srv);
  ID3D11SamplerState* none = nullptr;
  // Unbinds slot 0 explicitly. Direct3D then samples with its default state, linear filtering and
  // clamped coordinates, whereas an OpenGL texture's own defaults repeat.
  ctx->PSSetSamplers(0, 1, &none);
  const float white[4] = {1, 1, 1, 1};
  Draw(Quad(-1, 1, 1, -1, white), "DXBC:test.tex");
  const auto p = Read();
  // Pixel 0 lies left of the first texel centre: clamped, it is black (a
  // wrapping sampler would mix in the white texel); pixel 3 is between the
  // two texel centres.
  EXPECT_EQ(Px(p, 0, 0), 0xFF000000u);
  // The centre of pixel 3 is at u = 3.5 / 8 = 0.4375, in texels 0.4375 * 2 - 0.5 = 0.375 of the
  // way from black to white. 0.375 * 255 = 95.6 rounds to 96, hence 60. Nearest filtering would
  // give 0 here.
  EXPECT_EQ(Px(p, 3, 0) & 0xFF, 0x60u);
  srv->Release();
  tex->Release();
}

TEST_F(D3D11Gpu, UnknownBytecodeAndBadDescriptionsFail) {
  ID3D11PixelShader* ps = nullptr;
  // 11 is the length of the string, an id that no test has registered. The output pointer must
  // stay null on failure.
  EXPECT_EQ(dev->CreatePixelShader("DXBCnothing", 11, nullptr, &ps), E_INVALIDARG);
  EXPECT_EQ(ps, nullptr);
  D3D11_TEXTURE2D_DESC d;
  d.Width = 0;
  d.Height = 4;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  ID3D11Texture2D* t = nullptr;
  EXPECT_EQ(dev->CreateTexture2D(&d, nullptr, &t), E_INVALIDARG);
  D3D11_BUFFER_DESC bd;
  // 20 bytes are not a multiple of 16, which Direct3D requires of a constant buffer.
  bd.ByteWidth = 20;
  bd.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  ID3D11Buffer* b = nullptr;
  EXPECT_EQ(dev->CreateBuffer(&bd, nullptr, &b), E_INVALIDARG);
}

TEST_F(D3D11Gpu, FullMipChainAndAdapterDescription) {
  D3D11_TEXTURE2D_DESC d;
  d.Width = d.Height = 256;
  // Zero asks for the full chain down to 1 x 1. From 256 that is 256, 128, 64, 32, 16, 8, 4, 2, 1:
  // nine levels, and GetDesc has to report that number and not the 0 passed in.
  d.MipLevels = 0;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D* t = nullptr;
  ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &t), S_OK);
  D3D11_TEXTURE2D_DESC got;
  t->GetDesc(&got);
  EXPECT_EQ(got.MipLevels, 9u);
  t->Release();
  IDXGIFactory* f = nullptr;
  ASSERT_EQ(CreateDXGIFactory(IID::IDXGIFactory, reinterpret_cast<void**>(&f)), S_OK);
  IDXGIAdapter* a = nullptr;
  ASSERT_EQ(f->EnumAdapters(0, &a), S_OK);
  DXGI_ADAPTER_DESC ad;
  a->GetDesc(&ad);
  EXPECT_NE(ad.Description[0], 0);
  IDXGIAdapter* none = nullptr;
  // One adapter is offered. A caller that enumerates until DXGI_ERROR_NOT_FOUND must get that code
  // at index 1, or its loop would not end.
  EXPECT_EQ(f->EnumAdapters(1, &none), DXGI_ERROR_NOT_FOUND);
  a->Release();
  f->Release();
}

// Textures made and filled on a worker are uploaded by the GUI thread.
class D3D11GpuThreads : public D3D11Gpu {};

TEST_F(D3D11GpuThreads, WorkerUploadsArriveOnTheGuiThread) {
  ID3D11Texture2D* tex = nullptr;
  // The worker writes tex and the test reads it only after the join, which orders the two
  // accesses. An ASSERT that fails inside the lambda ends the lambda, not the test.
  std::thread worker([&] {
    EXPECT_FALSE(IsGLThread());
    D3D11_TEXTURE2D_DESC d;
    d.Width = d.Height = 1;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &tex), S_OK);
    const uint8_t texel[4] = {0, 0, 0xFF, 0xFF};
    ctx->UpdateSubresource(tex, 0, nullptr, texel, 4, 0);
  });
  worker.join();
  EXPECT_GT(PendingWorkCount(), 0u);
  // Runs on the GUI thread, the one that may make OpenGL calls, and empties the queue the worker
  // has filled.
  ProcessPendingWork();
  EXPECT_EQ(PendingWorkCount(), 0u);
  ID3D11ShaderResourceView* srv = nullptr;
  ASSERT_EQ(dev->CreateShaderResourceView(tex, nullptr, &srv), S_OK);
  ctx->PSSetShaderResources(0, 1, &srv);
  const float white[4] = {1, 1, 1, 1};
  Draw(Quad(-1, 1, 1, -1, white), "DXBC:test.tex");
  EXPECT_EQ(Px(Read(), 0, 0), 0xFFFF0000u);
  srv->Release();
  // The release happens on a thread without the OpenGL context, so anything it leaves for the GUI
  // thread is carried out by the ProcessPendingWork that follows, while the device still exists.
  std::thread releaser([&] { tex->Release(); });
  releaser.join();
  ProcessPendingWork();
}

// Fills made on a worker reach the GPU within a budget per frame; what the
// GUI thread uses has its own fills carried out first.
class D3D11UploadGpuThreads : public D3D11Gpu {
 protected:
  // Read when the fixture is constructed, before SetUp or the test changes the budget. The budget
  // is set through a free function and outlives the device, so TearDown puts this value back for
  // the tests that follow.
  TUploadBudget saved = GetUploadBudget();
  void SetUp() override {
    // llvmpipe's rasterizer threads synchronise in code ThreadSanitizer
    // cannot see; drawn on the calling thread, only the layer's own threads
    // are checked. (Effective when this suite makes the process's context.)
    setenv("LP_NUM_THREADS", "0", 1);
    // The base SetUp creates the device, so the environment variable has to be set before this
    // call.
    D3D11Gpu::SetUp();
  }
  void TearDown() override {
    // Queued work is finished first, while context and device still exist; the base TearDown
    // releases them last.
    ProcessPendingWork();
    SetUploadClock(nullptr);
    SetUploadBudget(saved);
    D3D11Gpu::TearDown();
  }

  // A w x h B8G8R8A8 texture made on a worker, with each fill (box, colour)
  // queued there in order; a fill without a box covers the texture.
  struct TFill {
    // When set, box is ignored and the fill is queued with a null box.
    bool whole;
    D3D11_BOX box;
    uint32_t color;  // 0xAARRGGBB
  };
  // Returns once the worker has ended, with the fills queued but not yet carried out. The caller
  // owns the one reference. Should creation fail, the pointer returned is null.
  ID3D11Texture2D* MakeOnWorker(UINT w, UINT h, const std::vector<TFill>& fills) {
    ID3D11Texture2D* tex = nullptr;
    std::thread worker([&] {
      D3D11_TEXTURE2D_DESC d;
      d.Width = w;
      d.Height = h;
      d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
      d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
      ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &tex), S_OK);
      for (const TFill& f : fills) {
        // Box members run left, top, front, right, bottom, back. The pixels are packed to the
        // box's width, which is why the row pitch below is that width times 4. The vector dies at
        // the end of the round, so this overload has to copy from it before it returns.
        const D3D11_BOX b = f.whole ? D3D11_BOX{0, 0, 0, w, h, 1} : f.box;
        std::vector<uint32_t> px(size_t{b.right - b.left} * (b.bottom - b.top), f.color);
        ctx->UpdateSubresource(tex, 0, f.whole ? nullptr : &f.box, px.data(), (b.right - b.left) * 4, 0);
      }
    });
    worker.join();
    return tex;
  }

  // One frame: its end (Flush) and the GUI thread's first call of the next.
  void Frame() {
    // The flush ends the frame and the clear is the call that gives queued uploads their turn, so
    // one Frame spends one budget. It also leaves the target transparent black.
    ctx->Flush();
    const float clear[4] = {0, 0, 0, 0};
    ctx->ClearRenderTargetView(rtv, clear);
  }

  // The texture drawn over the whole target; the target's pixels.
  std::vector<uint8_t> DrawTexture(ID3D11Texture2D* tex) {
    ID3D11ShaderResourceView* srv = nullptr;
    EXPECT_EQ(dev->CreateShaderResourceView(tex, nullptr, &srv), S_OK);
    ctx->PSSetShaderResources(0, 1, &srv);
    const float white[4] = {1, 1, 1, 1};
    Draw(Quad(-1, 1, 1, -1, white), "DXBC:test.tex");
    // Empties the slot again, so that a later draw does not use this texture and no binding
    // outlives the test's own reference.
    ID3D11ShaderResourceView* none = nullptr;
    ctx->PSSetShaderResources(0, 1, &none);
    srv->Release();
    return Read();
  }

  // The colours at the centres of the target's four quadrants: top left,
  // top right, bottom left, bottom right.
  static std::array<uint32_t, 4> Quadrants(const std::vector<uint8_t>& p) {
    // Pixels 1 and 6 lie well inside the halves 0 to 3 and 4 to 7, so linear filtering at the
    // border between two colours does not reach them.
    return {Px(p, 1, 1), Px(p, 6, 1), Px(p, 1, 6), Px(p, 6, 6)};
  }
};

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;

TEST_F(D3D11UploadGpuThreads, ALargeFillIsSpreadOverFramesByTheByteBudget) {
  // The first number is the time budget in microseconds, the second the byte budget, and 0 means
  // no limit. Rows are 1024 bytes here, so 64 KB is 64 rows a frame, and the 256 KB take four
  // frames.
  SetUploadBudget({0, 64 * 1024});
  ID3D11Texture2D* tex = MakeOnWorker(256, 256, {{true, {}, kGreen}});
  const uint64_t total = 256 * 256 * 4;
  EXPECT_EQ(PendingUploadBytes(), total);
  // The frame in which it was queued has had its turn already.
  const float clear[4] = {0, 0, 0, 0};
  ctx->ClearRenderTargetView(rtv, clear);
  EXPECT_EQ(PendingUploadBytes(), total);
  // Expects 192, 128, 64 and 0 KB left. The value is unsigned, so the loop has to break at 0
  // before another subtraction. The texture counts as one piece of work until its last row is
  // written.
  for (uint64_t left = total - 64 * 1024;; left -= 64 * 1024) {
    Frame();
    EXPECT_EQ(PendingUploadBytes(), left);
    EXPECT_EQ(PendingWorkCount(), left ? 1u : 0u);
    if (left == 0) break;
  }
  const auto q = Quadrants(DrawTexture(tex));
  EXPECT_EQ(q, (std::array<uint32_t, 4>{kGreen, kGreen, kGreen, kGreen}));
  tex->Release();
}

// Pixels handed over whole are queued as they are, or uploaded at once on
// the GUI thread; either way their memory serves the next fill of that size.
TEST_F(D3D11UploadGpuThreads, AFillHandedOverIsUploadedAndItsMemoryServesTheNextFill) {
  constexpr UINT kSide = 256;
  constexpr size_t kBytes = size_t{kSide} * kSide * 4;
  struct TCase {
    const char* what;
    bool onWorker;
  };
  for (const TCase c : {TCase{"queued by a worker", true}, TCase{"on the GUI thread", false}}) {
    SCOPED_TRACE(c.what);
    // No limits, so a single frame finishes whatever the worker has queued.
    SetUploadBudget({0, 0});
    ID3D11Texture2D* tex = nullptr;
    const uint8_t* handed = nullptr;
    auto fill = [&] {
      D3D11_TEXTURE2D_DESC d;
      d.Width = d.Height = kSide;
      d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
      d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
      ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &tex), S_OK);
      std::vector<uint8_t> px = TakeUploadMemory(kBytes);
      ASSERT_EQ(px.size(), kBytes);
      for (size_t i = 0; i < kBytes; i += 4) std::memcpy(&px[i], &kGreen, 4);
      // Moving a vector hands over its storage without copying, so this address identifies the
      // block later on. It is only compared, not read through.
      handed = px.data();
      ctx->UpdateSubresource(tex, 0, nullptr, std::move(px), kSide * 4, 0);
      EXPECT_TRUE(px.empty());
    };
    if (c.onWorker) {
      std::thread worker(fill);
      worker.join();
      // The worker can only queue the pixels. The same call on the GUI thread uploads before it
      // returns, hence the 0 in the other branch.
      EXPECT_EQ(PendingUploadBytes(), kBytes);
    } else {
      fill();
      EXPECT_EQ(PendingUploadBytes(), 0u);
    }
    Frame();
    EXPECT_EQ(PendingWorkCount(), 0u);
    EXPECT_EQ(Quadrants(DrawTexture(tex)), (std::array<uint32_t, 4>{kGreen, kGreen, kGreen, kGreen}));
    // Asking for the same size again has to yield the very block handed over above, which shows
    // that it was kept after the upload and not freed.
    EXPECT_EQ(TakeUploadMemory(kBytes).data(), handed);
    tex->Release();
  }
}

// Too few bytes for the box fill nothing.
TEST_F(D3D11UploadGpuThreads, AFillHandedOverWithTooFewBytesFillsNothing) {
  ID3D11Texture2D* tex = MakeOnWorker(64, 64, {});
  std::thread worker([&] {
    // One byte short of the 64 x 64 x 4 = 16384 the box needs. The fill is refused as a whole:
    // nothing is queued, and the texture reads as zero.
    std::vector<uint8_t> px(64 * 64 * 4 - 1, 0xFF);
    ctx->UpdateSubresource(tex, 0, nullptr, std::move(px), 64 * 4, 0);
  });
  worker.join();
  EXPECT_EQ(PendingUploadBytes(), 0u);
  EXPECT_EQ(Quadrants(DrawTexture(tex)), (std::array<uint32_t, 4>{0u, 0u, 0u, 0u}));
  tex->Release();
}

TEST_F(D3D11UploadGpuThreads, TheTimeBudgetLeavesTheRestToLaterFrames) {
  // 48 MB cannot be written in 2 ms: the first frame leaves most of it.
  SetUploadBudget({2000, 0});
  ID3D11Texture2D* tex = MakeOnWorker(4000, 3000, {{true, {}, kBlue}});
  const uint64_t total = uint64_t{4000} * 3000 * 4;
  Frame();
  const uint64_t afterOne = PendingUploadBytes();
  EXPECT_GT(afterOne, 0u);
  EXPECT_LT(afterOne, total);
  int frames = 1;
  // The upper limit on frames turns uploads that make no progress into a failed check instead of
  // an endless loop.
  while (PendingUploadBytes() > 0 && frames < 100000) {
    Frame();
    ++frames;
  }
  EXPECT_GT(frames, 1);
  EXPECT_EQ(PendingWorkCount(), 0u);
  EXPECT_EQ(Quadrants(DrawTexture(tex)), (std::array<uint32_t, 4>{kBlue, kBlue, kBlue, kBlue}));
  tex->Release();
}

TEST_F(D3D11UploadGpuThreads, DrawingATextureBeforeItsTurnShowsItsPixels) {
  SetUploadBudget({0, 64 * 1024});
  // Each quadrant is 128 x 128 x 4 bytes, exactly the 64 KB allowed per frame, so one frame
  // finishes one fill.
  const std::vector<TFill> quadrants = {{false, {0, 0, 0, 128, 128, 1}, kRed},
                                        {false, {128, 0, 0, 256, 128, 1}, kGreen},
                                        {false, {0, 128, 0, 128, 256, 1}, kBlue},
                                        {false, {128, 128, 0, 256, 256, 1}, kWhite}};
  ID3D11Texture2D* first = MakeOnWorker(256, 256, quadrants);
  ID3D11Texture2D* second = MakeOnWorker(256, 256, quadrants);
  Frame();
  // One frame wrote the first quarter of the first texture only.
  EXPECT_EQ(PendingUploadBytes(), 2u * 256 * 256 * 4 - 64 * 1024);
  const std::array<uint32_t, 4> expected{kRed, kGreen, kBlue, kWhite};
  EXPECT_EQ(Quadrants(DrawTexture(second)), expected) << "not yet begun";
  // Drawing the second texture carried out all of its 256 KB regardless of the budget. What
  // remains is the first texture's 256 KB less the quadrant already written; drawing that one
  // below completes its other three.
  EXPECT_EQ(PendingUploadBytes(), 256u * 256 * 4 - 64 * 1024) << "the other waits for its frames";
  EXPECT_EQ(Quadrants(DrawTexture(first)), expected) << "half done";
  EXPECT_EQ(PendingUploadBytes(), 0u);
  EXPECT_EQ(PendingWorkCount(), 0u);
  first->Release();
  second->Release();
}

TEST_F(D3D11UploadGpuThreads, FillsOfOneTextureKeepTheirOrder) {
  // Whole red, then the left half green, then the top half blue, then the
  // bottom-right quarter white: only their order gives the result.
  const std::vector<TFill> fills = {{true, {}, kRed},
                                    {false, {0, 0, 0, 64, 128, 1}, kGreen},
                                    {false, {0, 0, 0, 128, 64, 1}, kBlue},
                                    {false, {64, 64, 0, 128, 128, 1}, kWhite}};
  // Top left goes red, green, blue; top right red, blue; bottom left red, green; bottom right red,
  // white.
  const std::array<uint32_t, 4> expected{kBlue, kBlue, kGreen, kWhite};
  struct TCase {
    const char* what;
    uint64_t budgetBytes;
    int framesBeforeDraw;
  };
  // A row of the whole fill is 512 bytes, so 4 KB is 8 rows. The four fills add up to 64 + 32 + 32
  // + 16 = 144 KB, or 36 frames, well under the 100 allowed. Twelve frames permit 48 KB, which
  // stops inside the red fill, so the draw has to finish the rest in order.
  const TCase cases[] = {
      {"all in one frame", 0, 1},
      {"a few rows per frame, drawn when done", 4 * 1024, 100},
      {"a few rows per frame, drawn midway", 4 * 1024, 12},
      {"drawn before any frame", 4 * 1024, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUploadBudget({0, c.budgetBytes});
    ID3D11Texture2D* tex = MakeOnWorker(128, 128, fills);
    for (int i = 0; i < c.framesBeforeDraw && PendingWorkCount() > 0; ++i) Frame();
    EXPECT_EQ(Quadrants(DrawTexture(tex)), expected);
    EXPECT_EQ(PendingWorkCount(), 0u);
    tex->Release();
  }
}

TEST_F(D3D11UploadGpuThreads, WhatNoFillCoversReadsAsZero) {
  // The left half filled, then the whole texture's right half left as
  // made; in the other case a whole fill comes second.
  struct TCase {
    const char* what;
    std::vector<TFill> fills;
    std::array<uint32_t, 4> expected;
  };
  const TCase cases[] = {
      {"left half only", {{false, {0, 0, 0, 64, 128, 1}, kGreen}}, {kGreen, 0u, kGreen, 0u}},
      {"left half, then whole", {{false, {0, 0, 0, 64, 128, 1}, kGreen}, {true, {}, kRed}},
       {kRed, kRed, kRed, kRed}},
      {"whole, then left half", {{true, {}, kRed}, {false, {0, 0, 0, 64, 128, 1}, kGreen}},
       {kGreen, kRed, kGreen, kRed}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // 4 KB is only part of the smallest fill, 32 KB, so work is still pending when the texture is
    // drawn.
    SetUploadBudget({0, 4 * 1024});
    ID3D11Texture2D* tex = MakeOnWorker(128, 128, c.fills);
    Frame();
    // Frame leaves the target at 0, the very value expected of unfilled parts. Clearing to blue
    // makes sure that a 0 was written by the draw.
    const float blue[4] = {0, 0, 1, 1};
    ctx->ClearRenderTargetView(rtv, blue);
    EXPECT_EQ(Quadrants(DrawTexture(tex)), c.expected);
    tex->Release();
  }
}

TEST_F(D3D11UploadGpuThreads, TheMemoryOfABigTextureIsTouchedOverFramesBeforeItsStorageIsMade) {
  // A 512 x 512 texture's storage (1 MB) is made of memory touched ahead a
  // step per frame under a budget of 1 us; a draw before that is done makes
  // it at once with its fills.
  struct TCase {
    const char* what;
    bool drawEarly;
  };
  const TCase cases[] = {{"drawn when its fills are done", false}, {"drawn while its memory is touched", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // With a budget of 1 us practically any step uses up the frame, so each frame makes about one
    // step.
    SetUploadBudget({1, 0});
    const uint64_t made = ObjectsMade().Textures;
    ID3D11Texture2D* tex = MakeOnWorker(512, 512, {{true, {}, kGreen}, {false, {0, 0, 0, 256, 256, 1}, kRed}});
    const uint64_t total = 512 * 512 * 4 + 256 * 256 * 4;
    Frame();
    // The first frame only touches memory: no OpenGL texture exists yet, and all 1 MB + 256 KB of
    // the two fills are still pending.
    EXPECT_EQ(ObjectsMade().Textures, made) << "no storage yet";
    EXPECT_EQ(PendingUploadBytes(), total);
    int frames = 1;
    if (!c.drawEarly) {
      while (PendingWorkCount() > 0 && frames < 1000) {
        Frame();
        ++frames;
      }
      EXPECT_GT(frames, 3) << "the memory took a few frames, then the fills one step each";
    }
    EXPECT_EQ(Quadrants(DrawTexture(tex)), (std::array<uint32_t, 4>{kRed, kGreen, kGreen, kGreen}));
    // Exactly one texture by either route, so an early draw does not lead to a second one being
    // made.
    EXPECT_EQ(ObjectsMade().Textures, made + 1);
    EXPECT_EQ(PendingWorkCount(), 0u);
    tex->Release();
  }
}

// A clock that moves on by a set step each time it is read: the budget's
// start and each read after a step cost that much.
std::atomic<int64_t> fakeClockUs{0}, fakeClockStepUs{0};
// fetch_add returns the value before the addition, so two successive reads lie exactly one step
// apart: 0, 1000, 2000 with a step of 1000.
std::chrono::steady_clock::time_point FakeUploadClock() {
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(fakeClockUs.fetch_add(fakeClockStepUs)));
}

TEST_F(D3D11UploadGpuThreads, TheTimeBudgetEndsAFramesUploadsAfterTheStepThatReachesIt) {
  // Eight small textures queued (one step each, too small to have their
  // memory touched ahead); the fake clock says what each step costs. The
  // step that reaches the budget is the frame's last, and every frame
  // makes at least one.
  struct TCase {
    const char* what;
    uint32_t budgetUs;
    uint64_t budgetBytes;
    int64_t stepUs;
    std::vector<size_t> leftAfterFrames;
  };
  const uint64_t each = 64 * 64 * 4;
  // With steps of 1000 the reads after each texture are 1000, 2000, 3000 and 4000 past the start,
  // so the fourth ends the frame and 4 are left. With 3000 the second read, 6000, is the first to
  // reach 4000. In the last case two textures cost only 2000 us but use up the bytes.
  const TCase cases[] = {
      {"four steps fill the 4 ms", 4000, 0, 1000, {4, 0}},
      {"two steps reach it", 4000, 0, 3000, {6, 4, 2, 0}},
      {"one step reaches it exactly", 4000, 0, 4000, {7, 6, 5, 4, 3, 2, 1, 0}},
      {"one step overruns it: still one a frame", 4000, 0, 9000, {7, 6, 5, 4, 3, 2, 1, 0}},
      {"steps that cost nothing: all at once", 4000, 0, 0, {0}},
      {"no time budget: all at once", 0, 0, 5000, {0}},
      {"the byte budget ends the frame first", 4000, 2 * each, 1000, {6, 4, 2, 0}},
  };
  SetUploadClock(&FakeUploadClock);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUploadBudget({c.budgetUs, c.budgetBytes});
    // The clock's reading is not reset between cases; only differences between reads matter.
    fakeClockStepUs = c.stepUs;
    std::vector<ID3D11Texture2D*> textures;
    for (int i = 0; i < 8; ++i) textures.push_back(MakeOnWorker(64, 64, {{true, {}, kGreen}}));
    EXPECT_EQ(PendingWorkCount(), 8u);
    std::vector<size_t> left;
    // The limit of 20 frames makes a queue that does not shrink show up as a wrong list, not as a
    // hang.
    while (PendingWorkCount() > 0 && left.size() < 20) {
      Frame();
      left.push_back(PendingWorkCount());
      // The bytes left match whole textures, which confirms that a step is one complete 64 x 64
      // fill.
      EXPECT_EQ(PendingUploadBytes(), left.back() * each);
    }
    EXPECT_EQ(left, c.leftAfterFrames);
    for (ID3D11Texture2D* t : textures) {
      EXPECT_EQ(Quadrants(DrawTexture(t)), (std::array<uint32_t, 4>{kGreen, kGreen, kGreen, kGreen}));
      t->Release();
    }
  }
  SetUploadClock(nullptr);
}

TEST_F(D3D11UploadGpuThreads, AFillNobodyHoldsAnyMoreIsDropped) {
  SetUploadBudget({0, 64 * 1024});
  ID3D11Texture2D* tex = MakeOnWorker(256, 256, {{true, {}, kGreen}});
  // Gives up the only reference on a worker while the fill is still waiting for its turn.
  std::thread([&] { tex->Release(); }).join();
  const TObjectCounts before = ObjectsMade();
  EXPECT_GT(PendingWorkCount(), 0u);
  Frame();
  // Uploading these 256 KB at 64 KB a frame would take four frames; here one is enough because
  // nothing is written.
  EXPECT_EQ(PendingUploadBytes(), 0u) << "dropped at once, not spread over frames";
  EXPECT_EQ(PendingWorkCount(), 0u);
  EXPECT_EQ(ObjectsMade().Textures, before.Textures) << "no GL texture made for it";
}

// Quads over an 8 x 8 target and the fragments they shade.
struct TFillCase {
  const char* what;
  std::vector<std::array<float, 4>> quads;  // clip space l, t, r, b
  uint64_t fragments;
};

TEST_F(D3D11Gpu, FragmentCounterCountsTheShadedPixels) {
  ASSERT_TRUE(TFragmentCounter::Supported());
  const float c[4] = {1, 1, 1, 1};
  // Each pixel is a quarter of a clip-space unit: the left half is 4 x 8 = 32 pixels, the quarter
  // 4 x 4 = 16. Overdraw counts again, so two full quads give 128. Geometry outside the viewport
  // shades nothing.
  const TFillCase cases[] = {
      {"nothing drawn", {}, 0},
      {"the whole target", {{-1, 1, 1, -1}}, 64},
      {"the left half", {{-1, 1, 0, -1}}, 32},
      {"a quarter, 4 x 4", {{0, 1, 1, 0}}, 16},
      {"outside the viewport", {{2, 1, 3, -1}}, 0},
      {"the whole target twice", {{-1, 1, 1, -1}, {-1, 1, 1, -1}}, 128},
  };
  // One counter serves all the cases, so each Begin has to start again from zero.
  TFragmentCounter counter;
  for (const TFillCase& k : cases) {
    counter.Begin();
    for (const auto& q : k.quads) Draw(Quad(q[0], q[1], q[2], q[3], c), "DXBC:test.color");
    EXPECT_EQ(counter.End(), k.fragments) << k.what;
  }
  // End without Begin counts nothing.
  EXPECT_EQ(counter.End(), 0u);
}

struct TClearViewCase {
  const char* what;
  D3D11_RECT rect;
  UINT inside;  // pixels set to the clear colour
};

TEST_F(D3D11Gpu, ClearViewSetsOnlyItsRectangleCutToTheTarget) {
  // Right and bottom are exclusive: 1 to 4 by 2 to 5 is 3 x 3 = 9 pixels. A rectangle from 6 to 20
  // is cut to pixels 6 and 7, giving 4, and one from -3 to 1 leaves only pixel (0, 0).
  const TClearViewCase cases[] = {
      {"a rectangle inside", {1, 2, 4, 5}, 9},
      {"reaching past the target", {6, 6, 20, 20}, 4},
      {"from negative corners", {-3, -3, 1, 1}, 1},
      {"empty", {3, 3, 3, 5}, 0},
      {"wholly outside", {9, 0, 12, 8}, 0},
  };
  // The clear colour has alpha 0, so 0x00FF0000 also shows that ClearView replaces alpha and does
  // not blend.
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1}, clear[4] = {1, 0, 0, 0};
  for (const TClearViewCase& k : cases) {
    ctx->ClearRenderTargetView(rtv, grey);
    ctx->ClearView(rtv, clear, &k.rect, 1);
    const std::vector<uint8_t> p = Read();
    UINT cleared = 0, kept = 0;
    for (UINT y = 0; y < H; ++y)
      for (UINT x = 0; x < W; ++x) {
        // The loop counters are unsigned. Without the casts a corner of -3 would turn into a huge
        // number and the comparison would go wrong.
        const bool in = static_cast<INT>(x) >= k.rect.left && static_cast<INT>(x) < k.rect.right &&
                        static_cast<INT>(y) >= k.rect.top && static_cast<INT>(y) < k.rect.bottom;
        const uint32_t v = Px(p, x, y);
        if (in && v == 0x00FF0000u) ++cleared;
        if (!in && v == 0xFF808080u) ++kept;
      }
    EXPECT_EQ(cleared, k.inside) << k.what;
    // Both counts are needed: together they account for all 64 pixels, so a clear that is too
    // large or too small fails.
    EXPECT_EQ(kept, W * H - k.inside) << k.what;
  }
}

// Clears share the context with the draws: a rectangle clear leaves no
// clipping behind for the next draw, a draw's write mask does not hold back
// the next clear, and clears and draws land in the order they were issued.
TEST_F(D3D11Gpu, ClearsAndDrawsKeepTheirOrderAndLeaveNoStateBehind) {
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1}, red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  const D3D11_RECT corner{0, 0, 2, 2};
  ctx->ClearView(rtv, red, &corner, 1);
  // Were the clear's rectangle still clipping, the green would stop at the 2 x 2 corner and pixel
  // (7, 7) would stay 0. Pixel (0, 0) shows that the draw came after the clear.
  Draw(Quad(-1, 1, 1, -1, green), "DXBC:test.color");
  auto p = Read();
  EXPECT_EQ(Px(p, 7, 7), 0xFF00FF00u);
  EXPECT_EQ(Px(p, 0, 0), 0xFF00FF00u);

  D3D11_BLEND_DESC bd;
  // A mask of 0 writes no channel. OpenGL applies its colour mask to clears as well, so the layer
  // must lift it before the grey clear below, or the target would stay green.
  bd.RenderTarget[0].RenderTargetWriteMask = 0;
  ID3D11BlendState* none = nullptr;
  ASSERT_EQ(dev->CreateBlendState(&bd, &none), S_OK);
  Draw(Quad(-1, 1, 1, -1, red), "DXBC:test.color", none);
  none->Release();
  ctx->ClearRenderTargetView(rtv, grey);
  p = Read();
  EXPECT_EQ(Px(p, 0, 0), 0xFF808080u);
  EXPECT_EQ(Px(p, 7, 7), 0xFF808080u);

  // Draw, clear a rectangle over it, draw again beside it: the clear sits
  // between the two draws.
  Draw(Quad(-1, 1, 1, -1, green), "DXBC:test.color");
  const D3D11_RECT top{0, 0, 8, 4};
  ctx->ClearView(rtv, red, &top, 1);
  const float blue[4] = {0, 0, 1, 1};
  Draw(Quad(-1, 1, 0, -1, blue), "DXBC:test.color");
  p = Read();
  // Blue over red shows the second draw after the clear, red at (6, 1) the clear after the first
  // draw, and green at (6, 6) a row the clear does not reach.
  EXPECT_EQ(Px(p, 2, 1), 0xFF0000FFu);
  EXPECT_EQ(Px(p, 6, 1), 0xFFFF0000u);
  EXPECT_EQ(Px(p, 6, 6), 0xFF00FF00u);
}

TEST_F(D3D11Gpu, RecordedDrawsNameTargetAreaBlendAndShader) {
  std::vector<TDrawRecord> records;
  // Records are written into this vector until RecordDraws(nullptr), so it has to stay alive for
  // that long.
  RecordDraws(&records);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  ctx->ClearRenderTargetView(rtv, grey);
  D3D11_BLEND_DESC bd;
  bd.RenderTarget[0] = {1, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
                        D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0x0F};
  ID3D11BlendState* bs = nullptr;
  ASSERT_EQ(dev->CreateBlendState(&bd, &bs), S_OK);
  const float c[4] = {1, 0, 0, 0.5f};
  TFragmentCounter counter;
  counter.Begin();
  Draw(Quad(-1, 1, 0, -1, c), "DXBC:test.color", bs);
  Draw(Quad(-1, 1, 1, -1, c), "DXBC:test.color");
  const uint64_t counted = counter.End();
  bs->Release();
  Read();  // a copy into the staging texture
  RecordDraws(nullptr);
  Draw(Quad(-1, 1, 1, -1, c), "DXBC:test.color");  // no longer recorded

  // The clear, two draws and the copy made by Read. The draw after recording ended is absent, and
  // creating states or mapping buffers leaves no record.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].Op, TDrawOp::Clear);
  EXPECT_EQ(records[0].Pixels, 64u);
  EXPECT_FLOAT_EQ(records[0].Color[0], 0.5f);
  EXPECT_EQ(records[0].TargetWidth, W);
  ASSERT_EQ(records[1].Op, TDrawOp::Draw);
  // Equal target names tie the draws and, through Source, the copy to the same texture as the
  // clear.
  EXPECT_EQ(records[1].Target, records[0].Target);
  EXPECT_EQ(records[1].TargetHeight, H);
  EXPECT_TRUE(records[1].Blend.BlendEnable);
  EXPECT_EQ(records[1].Blend.SrcBlend, D3D11_BLEND_SRC_ALPHA);
  EXPECT_EQ(records[1].PixelShader, "DXBC:test.color");
  EXPECT_EQ(records[1].Indices, 6u);
  EXPECT_FLOAT_EQ(records[1].Viewport.Width, static_cast<float>(W));
  EXPECT_EQ(records[2].Op, TDrawOp::Draw);
  EXPECT_FALSE(records[2].Blend.BlendEnable);
  EXPECT_EQ(records[3].Op, TDrawOp::Copy);
  EXPECT_EQ(records[3].Source, records[0].Target);
  EXPECT_EQ(records[3].Pixels, 64u);
  EXPECT_EQ(records[1].Pixels, 32u);
  EXPECT_EQ(records[2].Pixels, 64u);
  // A counter running while draws are recorded sums the recorded draws.
  EXPECT_EQ(counted, 96u);
  const std::string listing = DescribeDraws(records);
  EXPECT_NE(listing.find("clear  t"), std::string::npos) << listing;
  // Colour factors stand before the slash and alpha factors after it: source alpha and one minus
  // source alpha, then one and one minus source alpha. A draw with a null blend state is listed as
  // opaque.
  EXPECT_NE(listing.find("blend sa,1-sa/1,1-sa"), std::string::npos) << listing;
  EXPECT_NE(listing.find("opaque"), std::string::npos) << listing;
  EXPECT_NE(listing.find("ps DXBC:test.color"), std::string::npos) << listing;
  EXPECT_NE(listing.find("copy   t"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("aniso"), std::string::npos) << listing;
}

TEST_F(D3D11Gpu, RecordedDrawsNameAnisotropicSampling) {
  D3D11_SAMPLER_DESC aniso{};
  aniso.Filter = D3D11_FILTER_ANISOTROPIC;
  aniso.MaxAnisotropy = 4;
  // Keeps MaxAnisotropy at 4 and changes only the filter, so the 0 expected for the second record
  // shows that the filter decides and not the number alone.
  D3D11_SAMPLER_DESC linear = aniso;
  linear.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  ID3D11SamplerState* sa = nullptr;
  ID3D11SamplerState* sl = nullptr;
  ASSERT_EQ(dev->CreateSamplerState(&aniso, &sa), S_OK);
  ASSERT_EQ(dev->CreateSamplerState(&linear, &sl), S_OK);
  std::vector<TDrawRecord> records;
  RecordDraws(&records);
  const float c[4] = {0, 1, 0, 1};
  ctx->PSSetSamplers(0, 1, &sa);
  // This pixel program samples no texture, so the recorded value comes from the sampler bound to
  // the slot and not from what the shader uses.
  Draw(Quad(-1, 1, 1, -1, c), "DXBC:test.color");
  ctx->PSSetSamplers(0, 1, &sl);
  Draw(Quad(-1, 1, 1, -1, c), "DXBC:test.color");
  ID3D11SamplerState* none = nullptr;
  ctx->PSSetSamplers(0, 1, &none);
  Draw(Quad(-1, 1, 1, -1, c), "DXBC:test.color");
  RecordDraws(nullptr);
  sa->Release();
  sl->Release();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Anisotropy, 4u);
  EXPECT_EQ(records[1].Anisotropy, 0u);
  EXPECT_EQ(records[2].Anisotropy, 0u);
  const std::string listing = DescribeDraws(records);
  const size_t first = listing.find("aniso 4\n");
  EXPECT_NE(first, std::string::npos) << listing;
  // Searches on from just behind the first match, so the anisotropic draw is the only one with
  // such a note; the linear and the unbound sampler leave none.
  EXPECT_EQ(listing.find("aniso", first + 1), std::string::npos) << listing;
}

}  // namespace

}  // namespace in_d3d11Test
