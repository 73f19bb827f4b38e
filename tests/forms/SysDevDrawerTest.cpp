/*
 * Checks the software drawer by drawing into its memory buffer and comparing single pixels. A
 * drawer first needs SetTarget, which makes the buffer; the tests then fill a ground, draw
 * rectangles or pictures over it and read the result with At, whose values are in memory order, so
 * blue comes first on pfR8G8B8. Separate tests cover the dirty rectangle that limits drawing, the
 * scaled copy kept in the placement's cache, and refusal of unsuitable sizes and formats. The last
 * one copies a buffer to a device context through TWinDevDrawer.
 */
#include "forms/SysDevDrawer.h"

#include "forms/DrawerTestTools.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/ovException.h"
#include "forms/winDevDrawer.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"

#ifdef OV_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace in_SysDevDrawerTest {

namespace {

using namespace drawer_test;

// Colours are 0xAARRGGBB, so this one reads back from a pfR8G8B8 buffer as 0, 0, 255.
uint32_t Red(int32_t, int32_t) { return 0xFFFF0000; }
// Column x gets blue level 10 x (x + 1): shows order and mirroring.
uint32_t Ramp(int32_t x, int32_t) { return 0xFF000000 | uint32_t(10 * (x + 1)); }

TEST(SysDevDrawer, DirtyRectUnitesAndTakeClears) {
  struct Case {
    std::vector<TRect> added;
    TRect expected;
  } cases[] = {
      {{}, {0, 0, 0, 0}},
      {{{5, 5, 5, 9}}, {0, 0, 0, 0}},                       // empty stays the zero rectangle
      {{{1, 2, 3, 4}}, {1, 2, 3, 4}},
      {{{1, 2, 3, 4}, {10, 0, 12, 1}}, {1, 0, 12, 4}},      // union
      {{{1, 2, 3, 4}, {9, 9, 9, 20}}, {1, 2, 3, 4}},        // an empty one changes nothing
      {{{-4, -4, 0, 0}, {2, 2, 3, 3}}, {-4, -4, 3, 3}},
  };
  for (const Case& c : cases) {
    auto d = MakeRef<TMemDrawer>();
    for (const TRect& r : c.added) d->AddDirtyRect(r);
    TRect got{};
    d->TakeDirtyRect(got);
    EXPECT_EQ(got.Left, c.expected.Left);
    EXPECT_EQ(got.Top, c.expected.Top);
    EXPECT_EQ(got.Right, c.expected.Right);
    EXPECT_EQ(got.Bottom, c.expected.Bottom);
    // The second take reuses got, which still holds the first result, so the check also needs
    // TakeDirtyRect to overwrite its argument when nothing is dirty.
    d->TakeDirtyRect(got);
    EXPECT_TRUE(IsEmptyRect(got));
  }
}

TEST(SysDevDrawer, SetTargetMakesTheBufferOnlyOnChange) {
  auto d = MakeRef<TMemDrawer>();
  EXPECT_EQ(d->GetKind(), 0);
  // The rectangle is left, top, right, bottom: 50 - 10 gives width 40, and 40 - 20 gives height
  // 20.
  d->SetTarget(7, {10, 20, 50, 40});
  ASSERT_NE(d->Buffer(), nullptr);
  EXPECT_EQ(d->Buffer()->Width(), 40);
  EXPECT_EQ(d->Buffer()->Height(), 20);
  EXPECT_EQ(d->Origin().X, 10);
  EXPECT_EQ(d->Origin().Y, 20);
  d->SetTarget(8, {10, 20, 50, 40});  // same place: only the target changes
  EXPECT_EQ(d->BuffersMade, 1);
  EXPECT_EQ(d->Target(), 8);
  // The size is still 40 x 20, so only the changed origin can be the cause of the new buffer.
  d->SetTarget(8, {11, 20, 51, 40});  // moved: a new buffer
  EXPECT_EQ(d->BuffersMade, 2);
  d->SetTarget(8, {0, 0, 0, 0});  // 0 x 0 frees it
  EXPECT_EQ(d->Buffer(), nullptr);
  d->FillRect({0, 0, 5, 5}, 0xFF000000);  // nothing to draw on: no crash
  // Beyond the bitmap limits: refused, and the drawer is left without a
  // buffer rather than with the old one at the wrong size.
  d->SetTarget(8, {0, 0, 4, 4});
  // The true width, INT32_MAX - INT32_MIN, is 2^32 - 1 and does not fit in 32 bits. The checks
  // below expect it to saturate at INT32_MAX instead of wrapping to -1, while the height is simply
  // 1.
  EXPECT_THROW(d->SetTarget(8, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN + 1}), EBitmapTooLarge);
  EXPECT_EQ(d->Buffer(), nullptr);
  EXPECT_EQ(d->Width(), INT32_MAX);
  EXPECT_EQ(d->Height(), 1);
  // The earlier fill without a buffer was opaque and this one is translucent, so both kinds must
  // cope with a null buffer.
  d->FillRect({0, 0, 5, 5}, 0x80000000);
}

TEST(SysDevDrawer, BufferInAnotherFormatIsRefused) {
  auto d = MakeRef<TMemDrawer>(pfA8R8G8B8);
  // The drawer is made outside the expectation, so the refusal has to come from SetTarget, not
  // from the constructor.
  EXPECT_THROW(d->SetTarget(1, {0, 0, 4, 4}), EAssertionFailed);
  auto b = MakeRef<TMemDrawer>(pfB8G8R8);
  EXPECT_NO_THROW(b->SetTarget(1, {0, 0, 4, 4}));
}

// Blends are compared exactly, rounding included. Alpha 0x80 over white would be 255 x 127 / 255 =
// 127 in exact arithmetic, yet 128 is expected; alpha 0x40 likewise gives 192 rather than 191. A
// change to the blend's rounding therefore shows up here even when it is only one level.
TEST(SysDevDrawer, FillRect) {
  struct Case {
    const char* name;
    TPixelFormat* format;
    TRect rect;
    uint32_t color;
    int32_t x, y;
    Px expected;
  } cases[] = {
      {"opaque", pfR8G8B8, {1, 1, 3, 3}, 0xFF102030, 2, 2, {0x30, 0x20, 0x10}},
      {"opaque outside rect", pfR8G8B8, {1, 1, 3, 3}, 0xFF102030, 3, 3, {255, 255, 255}},
      {"alpha 0", pfR8G8B8, {0, 0, 8, 8}, 0x00000000, 2, 2, {255, 255, 255}},
      {"half black over white", pfR8G8B8, {0, 0, 8, 8}, 0x80000000, 4, 4, {128, 128, 128}},
      {"partly left: visible part", pfR8G8B8, {-5, 0, 1, 1}, 0x80000000, 0, 0, {128, 128, 128}},
      {"partly left: rest untouched", pfR8G8B8, {-5, 0, 1, 1}, 0x80000000, 1, 0, {255, 255, 255}},
      {"channels in order", pfR8G8B8, {0, 0, 8, 8}, 0x40FF0000, 0, 0, {192, 192, 255}},
      {"opaque on B8G8R8: red first in memory", pfB8G8R8, {1, 1, 3, 3}, 0xFF102030, 2, 2, {0x10, 0x20, 0x30}},
      {"opaque clipped right and below", pfR8G8B8, {6, 6, 99, 99}, 0xFF102030, 7, 7, {0x30, 0x20, 0x10}},
      {"translucent on B8G8R8 leaves it", pfB8G8R8, {0, 0, 8, 8}, 0x80000000, 4, 4, {255, 255, 255}},
      {"huge rect is clipped", pfR8G8B8, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0x80000000, 7, 7,
       {128, 128, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = MakeRef<TMemDrawer>(c.format);
    d->SetTarget(1, {0, 0, 8, 8});
    // The white ground is laid before the case's own fill, because the expected values of
    // untouched and blended pixels are worked out against white.
    d->FillRect({0, 0, 8, 8}, 0xFFFFFFFF);
    d->FillRect(c.rect, c.color);
    EXPECT_EQ(At(d->Buffer(), c.x, c.y), c.expected);
  }
}

#ifdef OV_HAVE_PIXMAN
// pixman's OVER of a solid colour on r8g8b8 is the outside model of the
// translucent fill: every channel within 2 for random colours and grounds.
TEST(SysDevDrawer, TranslucentFillMatchesPixmanOver) {
  constexpr int W = 64, H = 16;
  // The fixed seed gives the same grounds and colours on each run, so a failure can be repeated.
  std::mt19937 rng(19);
  std::vector<uint8_t> ground(W * H * 3);
  for (auto& v : ground) v = uint8_t(rng());
  for (int round = 0; round < 64; ++round) {
    // Setting the lowest alpha bit in round 0 keeps that round's alpha from being 0, though it can
    // still be 255 and be skipped below.
    const uint32_t color = uint32_t(rng()) | (round == 0 ? 0x01000000u : 0u);
    // Alpha 0 and 255 involve no blending; the table in the FillRect test covers them.
    if ((color >> 24) == 0 || (color >> 24) == 255) continue;
    auto d = MakeRef<TMemDrawer>();
    d->SetTarget(1, {0, 0, W, H});
    // Rows are copied one by one through ScanLine, so the buffer's own row layout need not match
    // the tightly packed ground.
    for (int y = 0; y < H; ++y) std::copy_n(&ground[y * W * 3], W * 3, d->Buffer()->ScanLine(y));
    d->FillRect({0, 0, W, H}, color);

    std::vector<uint8_t> ref(ground);
    // pixman composites straight into ref, which must outlive dst. It also wants a stride that is
    // a multiple of 4 bytes: 64 x 3 = 192 is one, and a new W must keep to that.
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_r8g8b8, W, H, reinterpret_cast<uint32_t*>(ref.data()), W * 3);
    const uint32_t a = color >> 24;
    // pixman takes premultiplied 16-bit channels.
    auto premul = [&](uint32_t c) { return uint16_t((c * a + 127) / 255 * 257); };
    // Multiplying by 257 spreads an 8-bit value over 16 bits, as 255 x 257 = 65535. For channel
    // 255 at alpha 128, premul gives 128 x 257 = 32896.
    pixman_color_t pc{premul((color >> 16) & 255), premul((color >> 8) & 255), premul(color & 255), uint16_t(a * 257)};
    pixman_image_t* src = pixman_image_create_solid_fill(&pc);
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, W, H);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    for (int y = 0; y < H; ++y)
      for (int i = 0; i < W * 3; ++i)
        ASSERT_NEAR(int(d->Buffer()->ScanLine(y)[i]), int(ref[y * W * 3 + i]), 2)
            << "colour " << std::hex << color << std::dec << " at byte " << i << " row " << y;
  }
}
#endif

TEST(SysDevDrawer, DrawBitmapPlacesClipsAndBlends) {
  auto opaque = MakePicture(4, 2, false, Ramp);
  // The transparent column has a non-zero colour on purpose: if its alpha were ignored, green
  // would drop to 0 on the white ground.
  auto translucent = MakePicture(2, 2, true, [](int32_t x, int32_t) -> uint32_t {
    return x == 0 ? 0x80000000u : 0x00FF00FFu;  // half black, then fully transparent
  });
  // Expected values follow from the ramp. With the picture at 2, 1, pixel 3, 1 shows column 1,
  // whose blue is 10 x 2 = 20. At half opacity pixel 2, 1 mixes blue 10 with 255 to 132.5, rounded
  // to 133, and the other channels give 127.5, rounded to 128. The origin 3e9 lies beyond the
  // int32_t range, so it must be dealt with before any conversion to whole pixels.
  struct Case {
    const char* name;
    TImage* picture;
    TFloatPoint origin;
    float opacity;
    TRect clip;
    int32_t x, y;
    Px expected;
  } cases[] = {
      {"copied at its origin", opaque.Get(), {2, 1}, 1, {0, 0, 16, 8}, 3, 1, {20, 0, 0}},
      {"origin rounds to nearest", opaque.Get(), {1.6f, 0.6f}, 1, {0, 0, 16, 8}, 3, 1, {20, 0, 0}},
      {"outside the clip untouched", opaque.Get(), {2, 1}, 1, {0, 0, 3, 8}, 3, 1, {255, 255, 255}},
      {"half opacity", opaque.Get(), {2, 1}, 0.5f, {0, 0, 16, 8}, 2, 1, {133, 128, 128}},
      {"opacity 0 draws nothing", opaque.Get(), {2, 1}, 0, {0, 0, 16, 8}, 2, 1, {255, 255, 255}},
      {"source alpha", translucent.Get(), {0, 0}, 1, {0, 0, 16, 8}, 0, 0, {128, 128, 128}},
      {"alpha 0 leaves", translucent.Get(), {0, 0}, 1, {0, 0, 16, 8}, 1, 0, {255, 255, 255}},
      {"alpha times opacity", translucent.Get(), {0, 0}, 0.5f, {0, 0, 16, 8}, 0, 0, {192, 192, 192}},
      {"far away is nothing", opaque.Get(), {3e9f, -3e9f}, 1, {0, 0, 16, 8}, 0, 0, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = MakeDrawer(16, 8);
    TImagePlacement p;
    p.Origin = c.origin;
    p.Opacity = c.opacity;
    d->DrawBitmap(c.picture, c.clip, p);
    EXPECT_EQ(At(d->Buffer(), c.x, c.y), c.expected);
  }
}

TEST(SysDevDrawer, DrawBitmapStaysInsideTheDirtyRect) {
  auto d = MakeRef<TMemDrawer>();
  d->SetTarget(1, {0, 0, 8, 8});
  d->FillRect({0, 0, 8, 8}, 0xFFFFFFFF);
  // Added after the white fill, so the ground covers the whole buffer and only the picture is held
  // to columns 0 and 1.
  d->AddDirtyRect({0, 0, 2, 8});
  auto pic = MakePicture(8, 8, false, Red);
  TImagePlacement p;
  d->DrawBitmap(pic.Get(), {0, 0, 8, 8}, p);
  EXPECT_EQ(At(d->Buffer(), 1, 3), (Px{0, 0, 255}));
  EXPECT_EQ(At(d->Buffer(), 2, 3), (Px{255, 255, 255}));
}

TEST(SysDevDrawer, NegativeScaleDrawsUnmirroredLeftOfTheOrigin) {
  auto d = MakeDrawer(16, 4);
  auto pic = MakePicture(4, 1, false, Ramp);
  TImagePlacement p;
  p.Origin = {10, 0};
  // The x axis points left, so the 4-pixel picture covers columns 6 to 9, ending just before the
  // origin at 10. Blue still rises from 10 to 40 from left to right, which shows that the pixels
  // are not mirrored.
  p.SetAxes({-1, 0}, {0, 1});
  ASSERT_EQ(p.Kind, 1);
  d->DrawBitmap(pic.Get(), {0, 0, 16, 4}, p);
  EXPECT_EQ(At(d->Buffer(), 5, 0), (Px{255, 255, 255}));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(At(d->Buffer(), 6 + x, 0).B, 10 * (x + 1)) << x;
  EXPECT_EQ(At(d->Buffer(), 10, 0), (Px{255, 255, 255}));
}

TEST(SysDevDrawer, ScaledCopyIsCachedUntilPictureOrScaleChanges) {
  auto d = MakeDrawer(32, 32);
  auto a = MakePicture(4, 4, false, Red);
  auto b = MakePicture(4, 4, false, Ramp);
  TImagePlacement p;
  p.SetAxes({2, 0}, {0, 2});
  d->DrawBitmap(a.Get(), {0, 0, 32, 32}, p);
  // This raw pointer belongs to p.Cache. The checks through it rely on the drawer updating the
  // same tag when the scale or picture changes, and it must not be used once p.Cache is replaced
  // further down.
  auto* tag = dynamic_cast<TSysImageTag*>(p.Cache.Get());
  ASSERT_NE(tag, nullptr);
  TRef<TSysBitmap> first = tag->Scaled;  // held, so identity below is of live objects
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Width(), 8);
  EXPECT_EQ(At(d->Buffer(), 7, 7), (Px{0, 0, 255}));
  EXPECT_EQ(At(d->Buffer(), 8, 8), (Px{255, 255, 255}));

  d->DrawBitmap(a.Get(), {0, 0, 32, 32}, p);
  EXPECT_EQ(tag->Scaled.Get(), first.Get());  // reused

  p.SetAxes({3, 0}, {0, 3});
  d->DrawBitmap(a.Get(), {0, 0, 32, 32}, p);
  EXPECT_NE(tag->Scaled.Get(), first.Get());
  EXPECT_EQ(tag->Scaled->Width(), 12);

  // The scale stays at 3, so only the change of picture can force a new copy.
  d->DrawBitmap(b.Get(), {0, 0, 32, 32}, p);
  EXPECT_EQ(tag->Source, b.Get());
  EXPECT_EQ(At(d->Buffer(), 0, 0).R, 0);  // the ramp has no red

  // Something else in the cache is replaced by a tag.
  p.Cache = MakeRef<TRefObject>();
  d->DrawBitmap(b.Get(), {0, 0, 32, 32}, p);
  EXPECT_NE(dynamic_cast<TSysImageTag*>(p.Cache.Get()), nullptr);
}

TEST(SysDevDrawer, ScaledCopyOverTheLimitsIsSkipped) {
  auto d = MakeDrawer(8, 8);
  auto pic = MakePicture(4, 4, false, Red);
  TImagePlacement p;
  // The scaled copy would be 400000 pixels each way, and the draw must skip it without throwing.
  p.SetAxes({100000, 0}, {0, 100000});
  EXPECT_NO_THROW(d->DrawBitmap(pic.Get(), {0, 0, 8, 8}, p));
  EXPECT_EQ(At(d->Buffer(), 0, 0), (Px{255, 255, 255}));
  // The next picture of the pass still draws.
  TImagePlacement plain;
  d->DrawBitmap(pic.Get(), {0, 0, 8, 8}, plain);
  EXPECT_EQ(At(d->Buffer(), 0, 0), (Px{0, 0, 255}));
}

TEST(WinDevDrawer, PresentsTheRectangleOnThePaintDC) {
  auto d = MakeRef<TWinDevDrawer>();
  d->SetTarget(42, {5, 5, 21, 13});
  ASSERT_NE(d->Dib(), nullptr);
  // Blue surrounds the red square in the buffer, so copying too much would turn the black screen
  // blue at 6, 6 or 9, 9.
  d->FillRect({0, 0, 16, 8}, 0xFF0000FF);
  d->FillRect({2, 2, 4, 4}, 0xFFFF0000);

  TRef<TDibBitmap> screen = CreateDibBitmap(32, 32, 24);
  FillSysBitmapRect(*screen, {0, 0, 32, 32}, 0xFF000000);
  auto params = MakeRef<TWinRefreshParams>();
  params->DC = screen->Dib()->DC;
  params->Target = 41;
  // The rectangle is in the window's coordinates, like the target's. The buffer starts at 5, 5, so
  // 7, 7 reads buffer pixel 2, 2, the first red one.
  params->Rect = {7, 7, 9, 9};
  EXPECT_FALSE(d->Present(params.Get()));  // another window
  params->Target = 42;
  EXPECT_TRUE(d->Present(params.Get()));
  EXPECT_EQ(At(screen.Get(), 7, 7), (Px{0, 0, 255}));   // buffer (2, 2)
  EXPECT_EQ(At(screen.Get(), 9, 9), (Px{0, 0, 0}));     // outside the rectangle
  EXPECT_EQ(At(screen.Get(), 6, 6), (Px{0, 0, 0}));

  auto plain = MakeRef<TMemDrawer>();
  // The target matches params, so the refusal cannot come from the check for another window.
  plain->SetTarget(42, {0, 0, 4, 4});
  EXPECT_FALSE(plain->Present(params.Get()));  // not a DIB: the caller repaints
}

}  // namespace

}  // namespace in_SysDevDrawerTest
