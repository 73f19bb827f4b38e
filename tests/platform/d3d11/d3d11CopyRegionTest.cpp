// Copying a box of one texture level to a place in another (or the same)
// texture, as the transitions' edge copies use it.
#include "platform/d3d11/d3d11.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace in_d3d11CopyRegionTest {

using namespace d3d11;

namespace {

class D3D11CopyRegionGpu : public ::testing::Test {
 protected:
  static constexpr UINT W = 8, H = 6;
  ID3D11Device* dev = nullptr;
  ID3D11DeviceContext* ctx = nullptr;
  ID3D11Texture2D* tex = nullptr;
  ID3D11Texture2D* other = nullptr;
  ID3D11Texture2D* alpha = nullptr;
  ID3D11Texture2D* staging = nullptr;

  void SetUp() override {
    ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                            nullptr, nullptr, &dev, nullptr, &ctx),
              S_OK);
    D3D11_TEXTURE2D_DESC d;
    d.Width = W;
    d.Height = H;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &tex), S_OK);
    ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &other), S_OK);
    d.Format = DXGI_FORMAT_A8_UNORM;
    ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &alpha), S_OK);
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.BindFlags = 0;
    d.Usage = D3D11_USAGE_STAGING;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &staging), S_OK);
    // Every pixel its own value: 0xFF00yyxx.
    std::vector<uint32_t> px(W * H);
    for (UINT y = 0; y < H; ++y)
      for (UINT x = 0; x < W; ++x) px[y * W + x] = 0xFF000000u | (y << 8) | x;
    ctx->UpdateSubresource(tex, 0, nullptr, px.data(), W * 4, 0);
  }
  void TearDown() override {
    for (ID3D11Texture2D* t : {tex, other, alpha, staging})
      if (t) t->Release();
    if (ctx) ctx->Release();
    if (dev) dev->Release();
  }

  std::vector<uint32_t> Read(ID3D11Texture2D* t) {
    ctx->CopyResource(staging, t);
    D3D11_MAPPED_SUBRESOURCE m;
    EXPECT_EQ(ctx->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
    std::vector<uint32_t> out(W * H);
    std::memcpy(out.data(), m.pData, out.size() * 4);
    ctx->Unmap(staging, 0);
    return out;
  }
};

TEST_F(D3D11CopyRegionGpu, CopiesBoxesWithinAndBetweenTextures) {
  // The last column copied one pixel outward, within the same texture.
  const D3D11_BOX column{6, 0, 0, 7, H, 1};
  ctx->CopySubresourceRegion(tex, 0, 7, 0, 0, tex, 0, &column);
  auto p = Read(tex);
  for (UINT y = 0; y < H; ++y) {
    EXPECT_EQ(p[y * W + 7], 0xFF000006u | (y << 8)) << y;
    EXPECT_EQ(p[y * W + 5], 0xFF000005u | (y << 8)) << y;
  }
  // A block into another texture at an offset; the rest stays cleared.
  const D3D11_BOX block{1, 2, 0, 4, 4, 1};
  ctx->CopySubresourceRegion(other, 0, 5, 0, 0, tex, 0, &block);
  p = Read(other);
  EXPECT_EQ(p[0 * W + 5], 0xFF000201u);
  EXPECT_EQ(p[1 * W + 7], 0xFF000303u);
  EXPECT_EQ(p[2 * W + 5], 0u);
  EXPECT_EQ(p[0 * W + 4], 0u);
}

TEST_F(D3D11CopyRegionGpu, BoxesThatDoNotFitCopyNothing) {
  const auto before = Read(other);
  struct Case {
    D3D11_BOX box;
    UINT x, y;
  } cases[] = {
      {{0, 0, 0, 4, 4, 1}, 5, 0},            // past the destination's right edge
      {{6, 0, 0, 9, 2, 1}, 0, 0},            // past the source's right edge
      {{3, 3, 0, 3, 5, 1}, 0, 0},            // empty
      {{0, 0, 0, 2, 2, 1}, 0xFFFFFFFFu, 0},  // a place that would wrap
  };
  for (const Case& c : cases) ctx->CopySubresourceRegion(other, 0, c.x, c.y, 0, tex, 0, &c.box);
  ctx->CopySubresourceRegion(other, 1, 0, 0, 0, tex, 0, nullptr);  // no such level
  ctx->CopySubresourceRegion(alpha, 0, 0, 0, 0, tex, 0, nullptr);  // other format
  ctx->CopySubresourceRegion(staging, 0, 0, 0, 0, tex, 0, nullptr);
  EXPECT_EQ(Read(other), before);
  // A nil box is the whole level.
  ctx->CopySubresourceRegion(other, 0, 0, 0, 0, tex, 0, nullptr);
  EXPECT_EQ(Read(other), Read(tex));
}

}  // namespace

}  // namespace in_d3d11CopyRegionTest
