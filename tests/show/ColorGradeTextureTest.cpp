// Key-frame lookup textures: what a fill writes (base table, source copy,
// filters on every row or on row 0), and the texture's life on an
// off-screen device: nothing before the device is ready, made on first use,
// made again after new filters or another device.
#include <gtest/gtest.h>

#include "foundation/ovIni.h"
#include "imaging/ovPixelFormat.h"
#include "render/ScreenTestUtils.h"
#include "show/ColorGradeGenerator.h"

namespace in_ColorGradeTextureTest {

namespace {

TRef<TObjectFilter> InvertChain() {
  TRef<TIniObject> node = TIniObject::Create(u"Invert", u"Filter");
  return CreateFilter(node.Get());  // loading writes into the node only
}

std::array<int, 4> Cell(const TSysBitmap& b, int32_t x, int32_t y) {
  const uint8_t* p = b.ScanLine(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(ColorGradeTexture, FillsBaseSourceAndFilters) {
  TRef<TObjectFilter> invert = InvertChain();
  ASSERT_TRUE(invert);
  EXPECT_FALSE(invert->Disabled);
  TRef<TSysBitmap> volume = CreateSysBitmap(LUTWidth, LUTRows, pfA8R8G8B8);
  FillGradeImage(*volume, nullptr, true, invert.Get());
  EXPECT_EQ(Cell(*volume, 4, 2 * 32 + 4), (std::array<int, 4>{255 - 16, 255 - 33, 255 - 33, 255}));
  EXPECT_EQ(Cell(*volume, 31, 1023), (std::array<int, 4>{0, 0, 0, 255}));

  TRef<TSysBitmap> rows = CreateSysBitmap(256, 16, pfA8R8G8B8);
  FillGradeImage(*rows, nullptr, false, invert.Get());
  for (int32_t y : {0, 15})
    for (int32_t i : {0, 100, 255}) EXPECT_EQ(Cell(*rows, i, y), (std::array<int, 4>{255 - i, 255 - i, 255 - i, 255}));
  FillGradeImage(*rows, nullptr, false, nullptr);
  EXPECT_EQ(Cell(*rows, 100, 9), (std::array<int, 4>{100, 100, 100, 255}));

  // A source table is copied, then filtered.
  TRef<TSysBitmap> source = CreateSysBitmap(LUTWidth, LUTRows, pfA8R8G8B8);
  FillYUVLUT(*source);
  TRef<TSysBitmap> fromSource = CreateSysBitmap(LUTWidth, LUTRows, pfA8R8G8B8);
  FillGradeImage(*fromSource, source.Get(), true, invert.Get());
  const auto yuv = Cell(*source, 16, 2 * 32 + 16);
  EXPECT_EQ(Cell(*fromSource, 16, 2 * 32 + 16), (std::array<int, 4>{255 - yuv[0], 255 - yuv[1], 255 - yuv[2], 255}));
}

TEST(ColorGradeTexture, OwnedSourceIsReleasedWithTheTexture) {
  render_test::TScreenFixture f(4, 4);
  TRef<TSysBitmap> kept = CreateSysBitmap(LUTWidth, LUTRows, pfA8R8G8B8);
  const int32_t before = kept->RefCount();
  {
    TRef<TCustomColorGradeTexture> t = MakeRef<TCustomColorGradeTexture>(f.screen.Get(), true);
    t->SetSource(kept.Get(), false);
    TRefObject::AddRef(kept.Get());
    t->SetSource(kept.Get(), true);  // the texture's own reference now
    EXPECT_EQ(kept->RefCount(), before + 1);
  }
  EXPECT_EQ(kept->RefCount(), before);
}

TEST(ColorGradeTextureGpu, MadeWhenTheDeviceIsReadyAndAgainAfterChanges) {
  render_test::TScreenFixture f(4, 4);
  TRef<TObjectFilter> invert = InvertChain();
  for (bool volume : {true, false}) {
    SCOPED_TRACE(volume ? "volume" : "rows");
    TRef<T3DScreen> screen = MakeRef<T3DScreen>();  // no device yet
    TRef<TCustomColorGradeTexture> t = MakeRef<TCustomColorGradeTexture>(screen.Get(), volume);
    EXPECT_EQ(t->GetTexture(), nullptr);
    EXPECT_FALSE(t->EngineTexture);
    screen->SetDevice(f.device.Get());
    T3DTexture* first = t->GetTexture();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(t->GetTexture(), first);
    TRef<T3DTexture> held(first);  // so that a new texture cannot reuse its address
    T3DTexture* filtered = t->SetFilters(invert.Get());
    ASSERT_NE(filtered, nullptr);
    EXPECT_NE(filtered, held.Get());
    held.Reset();
    // Another device drops the texture; the next use makes it again.
    TRef<TRendererDevice> other = f.engine->CreateOffscreenDevice(4, 4);
    screen->SetDevice(other.Get());
    EXPECT_FALSE(t->EngineTexture);
    EXPECT_NE(t->GetTexture(), nullptr);
    t.Reset();
    screen.Reset();
  }
}

}  // namespace in_ColorGradeTextureTest
