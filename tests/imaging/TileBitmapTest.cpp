// The widened frame-atlas view and the atlas tag: every pixel of the view
// against a model of "each frame with its edge repeated one pixel out", the
// transparent border of 32-bit pixels, the byte reader's cut to the row, and
// bad grids and requests.
#include "imaging/TileBitmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/ovImageTags.h"

namespace in_TileBitmapTest {

namespace {

// A source whose pixel (x, y) holds a value unique to its position, in the
// low bytes of the format's width; alpha (32-bit) 0x80 + y.
TRef<TSysBitmap> Numbered(int32_t w, int32_t h, const char16_t* format) {
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatByName(format));
  const int32_t bpp = b->BytesPerPixel();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = (0x80u + static_cast<uint32_t>(y)) << 24 | static_cast<uint32_t>(y * 16 + x + 1) * 0x010101u;
      std::memcpy(b->ScanLine(y) + x * bpp, &v, static_cast<size_t>(bpp));
    }
  return b;
}

uint32_t SourceValue(TSysBitmap* s, int32_t x, int32_t y) {
  uint32_t v = 0;
  std::memcpy(&v, s->ScanLine(y) + x * s->BytesPerPixel(), static_cast<size_t>(s->BytesPerPixel()));
  return v;
}

TEST(TileBitmap, EveryPixelRepeatsItsFramesEdge) {
  struct TCase {
    const char16_t* format;
    int32_t w, h, columns, rows;
  };
  const TCase cases[] = {
      {u"A8R8G8B8", 4, 2, 2, 1}, {u"A8R8G8B8", 6, 4, 3, 2}, {u"R8G8B8", 6, 4, 3, 2},
      {u"B5G6R5", 6, 4, 2, 2},   {u"A8", 5, 3, 5, 3},       {u"A8R8G8B8", 1, 1, 1, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.columns << "x" << c.rows << " bpp "
                                    << PixelFormatByName(c.format)->BytesPerPixel);
    TRef<TSysBitmap> src = Numbered(c.w, c.h, c.format);
    auto tb = MakeRef<TTileBitmap>(src.Get(), c.columns, c.rows, false);
    const int32_t tw = c.w / c.columns, th = c.h / c.rows, bpp = src->BytesPerPixel();
    ASSERT_EQ(tb->Width(), c.w + 2 * c.columns);
    ASSERT_EQ(tb->Height(), c.h + 2 * c.rows);
    EXPECT_EQ(tb->PixelFormat(), src->PixelFormat());
    for (int32_t y = 0; y < tb->Height(); ++y) {
      // Whole rows through the byte reader.
      std::vector<uint8_t> row(static_cast<size_t>(tb->Width() * bpp));
      ASSERT_EQ(tb->GetPixels(row, 0, 0, y, tb->Width()), tb->Width() * bpp);
      const int32_t ry = y % (th + 2), fy = y / (th + 2);
      const int32_t sy = fy * th + std::clamp(ry - 1, 0, th - 1);
      const bool borderRow = ry == 0 || ry == th + 1;
      for (int32_t x = 0; x < tb->Width(); ++x) {
        const int32_t rx = x % (tw + 2), fx = x / (tw + 2);
        const int32_t sx = fx * tw + std::clamp(rx - 1, 0, tw - 1);
        const bool border = borderRow || rx == 0 || rx == tw + 1;
        EXPECT_EQ(tb->IsBorderColumn(x), rx == 0 || rx == tw + 1);
        uint32_t expected = SourceValue(src.Get(), sx, sy);
        if (bpp == 4 && border) expected &= 0x00FFFFFFu;
        uint32_t got = 0;
        std::memcpy(&got, row.data() + x * bpp, static_cast<size_t>(bpp));
        ASSERT_EQ(got, expected) << "(" << x << ", " << y << ")";
      }
    }
  }
}

TEST(TileBitmap, TypedReadersOfATwoFrameAtlas) {
  TRef<TSysBitmap> src = Numbered(4, 2, u"A8R8G8B8");
  auto tb = MakeRef<TTileBitmap>(src.Get(), 2, 1, false);
  ASSERT_EQ(tb->Width(), 8);
  ASSERT_EQ(tb->Height(), 4);
  uint32_t row[8];
  tb->GetPixels32(row, 0, 0, 0, 8);
  for (uint32_t v : row) EXPECT_EQ(v >> 24, 0u);  // a border row
  tb->GetPixels32(row, 0, 0, 1, 8);
  for (int x = 0; x < 8; ++x) {
    const bool border = x == 0 || x == 3 || x == 4 || x == 7;
    EXPECT_EQ(row[x] >> 24, border ? 0u : 0x80u) << x;
  }
  EXPECT_EQ(row[3] & 0xFFFFFF, SourceValue(src.Get(), 1, 0) & 0xFFFFFF);
  EXPECT_EQ(row[4] & 0xFFFFFF, SourceValue(src.Get(), 2, 0) & 0xFFFFFF);
  // A run that starts inside: the shift follows the first column.
  uint32_t part[3];
  tb->GetPixels32(part, 0, 3, 2, 3);
  EXPECT_EQ(part[0] & 0xFFFFFF, SourceValue(src.Get(), 1, 1) & 0xFFFFFF);
  EXPECT_EQ(part[1] & 0xFFFFFF, SourceValue(src.Get(), 2, 1) & 0xFFFFFF);
  EXPECT_EQ(part[2], SourceValue(src.Get(), 2, 1));
  // 24-bit pixels keep their colour on the border.
  TRef<TSysBitmap> src24 = Numbered(4, 2, u"R8G8B8");
  auto tb24 = MakeRef<TTileBitmap>(src24.Get(), 2, 1, false);
  TFColor c[8];
  tb24->GetPixels24(c, 0, 0, 0, 8);
  EXPECT_EQ(c[0].B, SourceValue(src24.Get(), 0, 0) & 0xFF);
  EXPECT_EQ(c[3].B, SourceValue(src24.Get(), 1, 0) & 0xFF);
  // The byte reader cuts the count to the rest of the row.
  std::vector<uint8_t> bytes(64);
  EXPECT_EQ(tb->GetPixels(bytes, 0, 6, 1, 10), 8);
  EXPECT_EQ(tb->GetPixels(bytes, 4, 0, 1, 0), 0);
}

TEST(TileBitmap, BadGridsAndRequestsAreAssertions) {
  TRef<TSysBitmap> src = Numbered(4, 2, u"A8R8G8B8");
  const std::pair<int32_t, int32_t> grids[] = {{0, 1}, {1, 0}, {-2, 1}, {5, 1}, {1, 3}};
  for (auto [cols, rows] : grids)
    EXPECT_THROW(MakeRef<TTileBitmap>(src.Get(), cols, rows, false), EAssertionFailed) << cols << "x" << rows;
  EXPECT_THROW(MakeRef<TTileBitmap>(nullptr, 1, 1, false), EAssertionFailed);
  auto tb = MakeRef<TTileBitmap>(src.Get(), 2, 1, false);
  std::vector<uint8_t> bytes(64);
  EXPECT_THROW(tb->GetPixels(bytes, 0, 8, 0, 1), EAssertionFailed);
  EXPECT_THROW(tb->GetPixels(bytes, 0, 0, -1, 1), EAssertionFailed);
  EXPECT_THROW(tb->GetPixels(bytes, -4, 0, 0, 1), EAssertionFailed);
  std::vector<uint8_t> small(31);
  EXPECT_THROW(tb->GetPixels(small, 0, 0, 0, 8), EAssertionFailed);
  uint32_t few[4];
  EXPECT_THROW(tb->GetPixels32(few, 0, 0, 0, 8), EAssertionFailed);
  EXPECT_THROW(tb->GetPixels32(few, 0, 6, 0, 4), EAssertionFailed);  // past the row
  TFColor wrong[8];
  EXPECT_THROW(tb->GetPixels24(wrong, 0, 0, 0, 8), EAssertionFailed);
}

TEST(TileBitmap, OwnedSourceAndTheAtlasTag) {
  // An owned source lives as long as the view.
  TRef<TSysBitmap> src = Numbered(4, 2, u"A8R8G8B8");
  TSysBitmap* raw = src.Get();
  auto tb = MakeRef<TTileBitmap>(raw, 2, 1, true);
  src.Reset();
  uint32_t v[1];
  tb->GetPixels32(v, 0, 1, 1, 1);
  EXPECT_EQ(v[0], 0x80000001u | 0x010100u);
  tb.Reset();
  // A tag made with a store is one of the store's tags.
  auto store = MakeRef<TWrapperBitmapStore>(u"atlas", Numbered(8, 2, u"A8R8G8B8").Get(), false, TImageLoadCallback{});
  auto tag = MakeRef<TTilesTag>(store.Get());
  EXPECT_EQ(store->FindByClass<TTilesTag>(), tag.Get());
  EXPECT_EQ(tag->Columns, 0);
  EXPECT_TRUE(tag->Durations.IsEmpty());
  auto loose = MakeRef<TTilesTag>();
  EXPECT_EQ(loose->Count, 0);
}

}  // namespace

}  // namespace in_TileBitmapTest
