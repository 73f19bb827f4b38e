// Bilinear scaling on row tables: the column table, the kernels, the scaling
// loop's special paths (single row, single column, equal sizes) and the
// bitmap-level entry point with its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/ovException.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysPixelFormat.h"

namespace in_SysBilinearUtilsTest {

namespace {

// A 1-byte-per-pixel view over a vector, rows top first.
struct TGrey {
  TGrey(int32_t w, int32_t h, std::vector<uint8_t> px = {}) : pixels(std::move(px)) {
    pixels.resize(static_cast<size_t>(w) * h, 0);
    view.Width = w;
    view.Height = h;
    view.BitsPerPixel = 8;
    for (int32_t y = 0; y < h; ++y) view.Rows.push_back(pixels.data() + static_cast<size_t>(y) * w);
  }
  uint8_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * view.Width + x]; }
  std::vector<uint8_t> pixels;
  TBitmapParams view;
};

std::string ModuleOfAssertion(const std::function<void()>& f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return e.Module();
  }
  return "<no assertion>";
}

// A bitmap kind that is neither a row table nor a plain bitmap.
class TOtherBitmap : public TBitmap {
 public:
  TOtherBitmap() { SetBitmapData(2, 2, pfA8R8G8B8); }
  int32_t GetPixels(std::span<uint8_t>, int32_t, int32_t, int32_t, int32_t) override { return 0; }
  void GetPixels8(std::span<uint8_t>, int32_t, int32_t, int32_t, int32_t) override {}
  void GetPixels16(std::span<uint16_t>, int32_t, int32_t, int32_t, int32_t) override {}
  void GetPixels24(std::span<TFColor>, int32_t, int32_t, int32_t, int32_t) override {}
  void GetPixels32(std::span<uint32_t>, int32_t, int32_t, int32_t, int32_t) override {}
};

}  // namespace

TEST(SysBilinearUtils, ColumnTable) {
  struct Case {
    int32_t dst, src;
    std::vector<std::pair<int, int>> expected;  // (Index, Weight)
  };
  const Case cases[] = {
      {3, 2, {{0, 0}, {0, 128}, {0, 256}}},
      {1, 5, {{3, 256}}},                      // one column takes the last source column
      {4, 4, {{0, 0}, {1, 0}, {2, 0}, {2, 256}}},
      {2, 1, {{0, 0}, {0, 0}}},                // a single source pixel: no overwrite
      {5, 3, {{0, 0}, {0, 128}, {1, 0}, {1, 128}, {1, 256}}},
  };
  for (const Case& c : cases) {
    std::vector<TMap> map(static_cast<size_t>(c.dst));
    BuildBilinearMap(map.data(), c.dst, c.src);
    for (size_t j = 0; j < map.size(); ++j) {
      EXPECT_EQ(map[j].Index, c.expected[j].first) << c.dst << "<-" << c.src << " column " << j;
      EXPECT_EQ(map[j].Weight, c.expected[j].second) << c.dst << "<-" << c.src << " column " << j;
    }
  }
}

TEST(SysBilinearUtils, KernelRounding) {
  // Lerp floors: 200 + floor(100 x -100 / 256) = 200 - 40.
  const uint8_t src[2] = {200, 100};
  const TMap map[1] = {{0, 100}};
  uint8_t out = 0;
  LerpRow8(&out, src, map, 1);
  EXPECT_EQ(out, 160);
  // The vertical blend truncates towards zero: 200 - 39.
  const uint8_t a = 200, b = 100;
  BlendRows(&out, &b, &a, 1, 100);
  EXPECT_EQ(out, 161);
  // Every byte of a 4-byte pixel on its own, alpha included.
  const uint8_t src32[8] = {0, 10, 200, 255, 255, 20, 100, 0};
  uint8_t out32[4];
  const TMap half[1] = {{0, 128}};
  LerpRow32(out32, src32, half, 1);
  EXPECT_EQ(std::vector<uint8_t>(out32, out32 + 4), (std::vector<uint8_t>{127, 15, 150, 127}));
  // Blending a longer row gives the same bytes as the single-byte formula.
  std::vector<uint8_t> ra(37), rb(37), dst(37);
  for (int i = 0; i < 37; ++i) {
    ra[i] = static_cast<uint8_t>(i * 7);
    rb[i] = static_cast<uint8_t>(255 - i * 5);
  }
  BlendRowsProc(dst.data(), rb.data(), ra.data(), 37, 77);
  for (int i = 0; i < 37; ++i) EXPECT_EQ(dst[i], static_cast<uint8_t>(ra[i] + 77 * (rb[i] - ra[i]) / 256)) << i;
}

TEST(SysBilinearUtils, TwoByTwoToThreeByThree) {
  TGrey src(2, 2, {0, 100, 200, 50});
  TGrey dst(3, 3);
  BilinearScale8(dst.view, src.view);
  // Corners equal the source corners.
  EXPECT_EQ(dst.At(0, 0), 0);
  EXPECT_EQ(dst.At(2, 0), 100);
  EXPECT_EQ(dst.At(0, 2), 200);
  EXPECT_EQ(dst.At(2, 2), 50);
  // Top row: straight from source row 0 with weight 128.
  EXPECT_EQ(dst.At(1, 0), 50);
  // Middle row: rows blended with w = 128 (100 and 75), then lerped.
  EXPECT_EQ(dst.At(0, 1), 100);
  EXPECT_EQ(dst.At(2, 1), 75);
  EXPECT_EQ(dst.At(1, 1), 100 + ((128 * (75 - 100)) >> 8));
}

TEST(SysBilinearUtils, DegenerateShapes) {
  TGrey src(3, 2, {10, 20, 30, 40, 50, 60});
  {
    TGrey dst(1, 2);  // one column: the last source column
    BilinearScale8(dst.view, src.view);
    EXPECT_EQ(dst.At(0, 0), 30);
    EXPECT_EQ(dst.At(0, 1), 60);
  }
  {
    TGrey dst(3, 1);  // one row: the top source row
    BilinearScale8(dst.view, src.view);
    EXPECT_EQ(dst.pixels, (std::vector<uint8_t>{10, 20, 30}));
  }
  {
    TGrey column(1, 3, {0, 100, 200});  // a single source column fills each row
    TGrey dst(4, 5);
    BilinearScale8(dst.view, column.view);
    const uint8_t expected[5] = {0, 50, 100, 150, 200};
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(dst.At(x, y), expected[y]) << x << "," << y;
  }
  {
    TGrey row(3, 1, {0, 100, 200});  // a single source row: scaled once, copied down
    TGrey dst(5, 3);
    BilinearScale8(dst.view, row.view);
    for (int32_t y = 0; y < 3; ++y) {
      EXPECT_EQ(dst.At(0, y), 0);
      EXPECT_EQ(dst.At(1, y), 50);
      EXPECT_EQ(dst.At(2, y), 100);
      EXPECT_EQ(dst.At(4, y), 200);
    }
  }
  {
    TGrey dot(1, 1, {77});
    TGrey dst(3, 2);
    BilinearScale8(dst.view, dot.view);
    EXPECT_EQ(dst.pixels, std::vector<uint8_t>(6, 77));
  }
  {
    TGrey same(3, 2);  // equal sizes copy exactly
    BilinearScale8(same.view, src.view);
    EXPECT_EQ(same.pixels, src.pixels);
  }
  {
    TGrey empty(0, 4);  // empty views leave the destination alone
    TGrey dst(2, 2, {9, 9, 9, 9});
    BilinearScale8(dst.view, empty.view);
    EXPECT_EQ(dst.pixels, std::vector<uint8_t>(4, 9));
    BilinearScale8(empty.view, src.view);
  }
}

TEST(SysBilinearUtils, WrongPixelSizeIsAssertion) {
  TGrey a(2, 2), b(2, 2);
  b.view.BitsPerPixel = 24;
  EXPECT_EQ(ModuleOfAssertion([&] { BilinearScale8(a.view, b.view); }), "SysBilinearUtils");
  EXPECT_EQ(ModuleOfAssertion([&] { BilinearScale32(a.view, a.view); }), "SysBilinearUtils");
  TGrey c(2, 2);
  c.view.BitsPerPixel = 20;  // 3 bytes: fine for the 24-bit scaler
  std::vector<uint8_t> px(12, 1), out(12, 0);
  c.view.Rows = {px.data(), px.data() + 6};
  TBitmapParams d = c.view;
  d.Rows = {out.data(), out.data() + 6};
  BilinearScale24(d, c.view);
  EXPECT_EQ(out, px);
}

TEST(SysBilinearUtils, Views) {
  auto bitmap = MakeRef<TDirectBitmap>(5, 4, pfR8G8B8);
  TBitmapParams p;
  GetDirectBitmapRectParams(p, bitmap.Get(), TRect{2, -1, 9, 2});
  EXPECT_EQ(p.Width, 3);
  EXPECT_EQ(p.Height, 2);
  EXPECT_EQ(p.BitsPerPixel, 24);
  EXPECT_EQ(p.Rows[1], bitmap->Pixels8(1) + 6);
  GetDirectBitmapRectParams(p, bitmap.Get(), TRect{5, 0, 9, 2});
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  EXPECT_TRUE(p.Rows.empty());

  std::vector<uint8_t> buffer;
  AllocBitmapParams(p, 3, -2, 0, buffer);
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.BitsPerPixel, 1);
  AllocBitmapParams(p, 3, 2, 32, buffer);
  EXPECT_EQ(buffer.size(), 24u);
  EXPECT_EQ(p.Rows[1], buffer.data() + 12);

  auto wrapped = CreateSysDirectBitmap(2, 3, pfA8R8G8B8);
  EXPECT_TRUE(BitmapToParams(p, wrapped.Get()));
  EXPECT_EQ(p.Rows, wrapped->ScanLines());
  auto other = MakeRef<TOtherBitmap>();
  p.Width = 99;
  EXPECT_FALSE(BitmapToParams(p, other.Get()));
  EXPECT_EQ(p.Width, 99);
}

TEST(SysBilinearUtils, ScaleBitmap) {
  auto src = MakeRef<TDirectBitmap>(2, 2, pfA8R8G8B8);
  const uint32_t corners[4] = {0xFF000000, 0x80FF0000, 0x4000FF00, 0x000000FF};
  for (int i = 0; i < 4; ++i) std::memcpy(src->Pixels8(i / 2) + 4 * (i % 2), &corners[i], 4);
  auto dst = CreateSysDirectBitmap(3, 3, pfA8R8G8B8);
  ASSERT_TRUE(BilinearScaleBitmap(dst.Get(), src.Get()));
  uint32_t v;
  std::memcpy(&v, dst->ScanLine(2) + 8, 4);
  EXPECT_EQ(v, corners[3]);
  std::memcpy(&v, dst->ScanLine(0) + 4, 4);
  EXPECT_EQ(v, 0xBF7F0000u);  // halfway between the top corners, every byte alone

  // A same-format pair of any sizes works.
  auto big = MakeRef<TDirectBitmap>(7, 5, pfR8G8B8);
  auto small = MakeRef<TDirectBitmap>(2, 2, pfR8G8B8);
  FillBitmapRect(*big, TRect{0, 0, 7, 5}, 0xFF123456);
  ASSERT_TRUE(BilinearScaleBitmap(small.Get(), big.Get()));
  EXPECT_EQ(small->Pixels8(1)[3], 0x56);

  // An empty row table is scaled as nothing, and still counts as done.
  std::vector<uint8_t> none(4, 0);
  auto empty = MakeRef<TSysBitmap>(TSize{0, 2}, pfR8G8B8, TScanLines{none.data(), none.data()}, 0);
  EXPECT_TRUE(BilinearScaleBitmap(small.Get(), empty.Get()));
  EXPECT_EQ(small->Pixels8(1)[3], 0x56);

  // Refusals write nothing.
  auto other = MakeRef<TDirectBitmap>(3, 3, pfR8G8B8);
  auto w16a = MakeRef<TDirectBitmap>(3, 3, pfB5G6R5);
  auto w16b = MakeRef<TDirectBitmap>(2, 2, pfB5G6R5);
  auto odd = MakeRef<TOtherBitmap>();
  EXPECT_FALSE(BilinearScaleBitmap(other.Get(), src.Get()));
  EXPECT_FALSE(BilinearScaleBitmap(w16a.Get(), w16b.Get()));
  EXPECT_FALSE(BilinearScaleBitmap(odd.Get(), src.Get()));
  EXPECT_EQ(other->Pixels8(0)[0], 0);
}

}  // namespace in_SysBilinearUtilsTest
