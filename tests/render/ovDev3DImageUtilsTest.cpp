// Picture textures per device: one entry per texture manager, dead
// managers' entries dropped on look-up, removal by swap, and the upload
// bitmap's format.
#include "render/ovDev3DImageUtils.h"

#include <gtest/gtest.h>

#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"

namespace in_ovDev3DImageUtilsTest {

namespace {

// The tests build a small picture, take its texture store and ask it for entries by texture
// manager, holding the entries as plain pointers. An entry is tied to both sides: it goes from the
// store once its manager has died, and from the managers' MultiTextures when the picture dies. The
// last test follows the pixel format instead, from the picture to the upload bitmap and on to the
// entry's Source.
TRef<TImage> Picture(const char16_t* format) {
  TRef<TSysBitmap> b = CreateSysBitmap(20, 10, PixelFormatByName(format));
  FillSysBitmapRect(*b, {0, 0, 20, 10}, 0x80FF0000u);
  return ImageFromBitmap(b.Get(), false, u"picture");
}

TEST(ImageTextures, OneEntryPerDeviceAndDeadOnesDropped) {
  auto screen = MakeRef<T3DScreen>();
  // Both managers share one screen, so the two entries below show that the key is the manager, not
  // the screen.
  auto a = MakeRef<TTextureManager6>(screen.Get());
  auto b = MakeRef<TTextureManager6>(screen.Get());
  TRef<TImage> img = Picture(u"A8R8G8B8");
  TImageTexStore* list = GetImageTexStore(img.Get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(GetImageTexStore(img.Get()), list);
  TImageTex* ta = GetImageTex(list, a.Get(), img.Get());
  TImageTex* tb = GetImageTex(list, b.Get(), img.Get());
  EXPECT_NE(ta, tb);
  EXPECT_EQ(GetImageTex(list, a.Get(), img.Get()), ta);
  // Three look-ups but two entries: the repeated one for a found ta again.
  EXPECT_EQ(list->Items.size(), 2u);
  // Device a goes; the next look-up on b drops a's entry.
  a.Reset();
  // From here on ta may dangle, so only tb is compared.
  EXPECT_EQ(list->Find(b.Get()), tb);
  ASSERT_EQ(list->Items.size(), 1u);
  EXPECT_EQ(list->Items[0], tb);
  EXPECT_EQ(tb->ListIndex, 0);
  EXPECT_EQ(GetImageTexStore(nullptr), nullptr);
  EXPECT_EQ(GetImageTex(list, nullptr, img.Get()), nullptr);
}

TEST(ImageTextures, RemovalFromTheMiddleSwapsWithTheLast) {
  auto screen = MakeRef<T3DScreen>();
  std::vector<TRef<TTextureManager6>> managers;
  for (int i = 0; i < 3; ++i) managers.push_back(MakeRef<TTextureManager6>(screen.Get()));
  TRef<TImage> img = Picture(u"A8R8G8B8");
  TImageTexStore* list = GetImageTexStore(img.Get());
  for (auto& m : managers) GetImageTex(list, m.Get(), img.Get());
  // Taken before the release, because index 2 no longer exists afterwards.
  TImageTex* last = list->Items[2];
  list->Items[1]->Release();  // the list's reference: the entry goes
  ASSERT_EQ(list->Items.size(), 2u);
  EXPECT_EQ(list->Items[1], last);
  // ListIndex has to match the entry's place in Items: the last entry moved from 2 to 1, while the
  // one at 0 kept its index.
  EXPECT_EQ(last->ListIndex, 1);
  EXPECT_EQ(list->Items[0]->ListIndex, 0);
  // The picture goes: its entries leave their managers.
  img.Reset();
  // The store's entries went with the picture, so list and last are no longer usable; the check
  // goes through the managers, which the vector keeps alive.
  for (auto& m : managers) EXPECT_TRUE(m->MultiTextures.empty());
}

TEST(ImageTextures, UploadBitmapFormat) {
  // A8R8G8B8 turns into A8r8g8b8 only with all three flags set; wanted without forced leaves
  // either layout as it is. With alpha false the result is R8G8B8 even if the other two are set,
  // and a picture without alpha stays R8G8B8. The two alpha names differ only in case.
  const struct {
    const char16_t* format;
    bool alpha, wanted, forced;
    const char16_t* expected;
  } cases[] = {
      {u"A8R8G8B8", true, true, true, u"A8r8g8b8"},   {u"A8R8G8B8", true, false, false, u"A8R8G8B8"},
      {u"A8R8G8B8", true, true, false, u"A8R8G8B8"},  {u"A8r8g8b8", true, true, false, u"A8r8g8b8"},
      {u"A8R8G8B8", false, true, true, u"R8G8B8"},    {u"R8G8B8", true, true, true, u"R8G8B8"},
  };
  for (const auto& c : cases) {
    TRef<TImage> img = Picture(c.format);
    TSysBitmap* b = GetUploadBitmap(img.Get(), c.alpha, c.wanted, c.forced);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->PixelFormat(), PixelFormatByName(c.expected));
    EXPECT_EQ(b->Width(), 20);
  }
  // The texture of a picture without alpha: from "R8G8B8", not premultiplied.
  auto screen = MakeRef<T3DScreen>();
  auto m = MakeRef<TTextureManager6>(screen.Get());
  TRef<TImage> opaque = Picture(u"R8G8B8");
  TImageTex* t = GetImageTex(GetImageTexStore(opaque.Get()), m.Get(), opaque.Get());
  EXPECT_EQ(t->Source->PixelFormat(), PixelFormatByName(u"R8G8B8"));
  EXPECT_FALSE(t->Premultiplied);
  TRef<TImage> alpha = Picture(u"A8R8G8B8");
  t = GetImageTex(GetImageTexStore(alpha.Get()), m.Get(), alpha.Get());
  // No flags are passed here, yet the result matches the first row of the table above: the entry
  // takes the premultiplied form by itself.
  EXPECT_EQ(t->Source->PixelFormat(), PixelFormatByName(u"A8r8g8b8"));
  EXPECT_TRUE(t->Premultiplied);
}

}  // namespace

}  // namespace in_ovDev3DImageUtilsTest
