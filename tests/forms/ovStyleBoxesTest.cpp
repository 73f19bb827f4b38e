/*
 * Checks rendered box bitmaps and the views cached over them. Unrounded boxes with a whole frame
 * width are compared pixel for pixel with a model in integer arithmetic, while smooth ones are
 * held to tolerances against alpha values drawn by an outside Python script. The remaining tests
 * take the pixel format as a sign of which drawing path ran, and check view sharing, hit tests and
 * lifetime. Colours are 0xAARRGGBB throughout, and frame width and radius are given before
 * scaling.
 */
#include "forms/ovStyleBoxes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ovColors.h"
#include "imaging/ovPixelFormat.h"
#include "imaging/ImagingTools.h"

namespace in_ovStyleBoxesTest {

using namespace testing_imaging;

namespace {

const std::string kPython = "/usr/bin/python3";

TRef<TBoxGenerator> Box(float scale, uint32_t fill, uint32_t frame, float frameWidth, float radius) {
  auto g = MakeRef<TBoxGenerator>(scale);
  g->FillColor = fill;
  g->FrameColor = frame;
  g->FrameWidth = frameWidth;
  g->Radius = radius;
  return g;
}

// The integer model of the whole-pixel face: B, G, R, A per pixel.
std::vector<uint32_t> WholePixelModel(int w, int h, uint32_t fill, uint32_t frame, int p) {
  const bool translucent = (fill >> 24) < 255;
  // The opaque case forces alpha to 255 so that it equals what PixelOf reports for pixels without
  // an alpha byte.
  std::vector<uint32_t> px(static_cast<size_t>(w * h), translucent ? PremultiplyARGB(fill) : (fill | 0xFF000000u));
  auto band = [&](int x0, int y0, int x1, int y1) {
    const uint32_t a = frame >> 24;
    if (a == 0) return;
    // Clamping matters when the frame is wider than the box. With h = 5 and p = 6 the top and
    // bottom bands both cover every row, so a half-transparent black frame darkens 0x80 twice: 128
    // * 127 / 256 = 63, then 63 * 127 / 256 = 31.
    for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) {
        uint32_t& d = px[static_cast<size_t>(y * w + x)];
        if (a == 255) {
          d = translucent ? frame : (frame | 0xFF000000u);
          continue;
        }
        const uint32_t c = PremultiplyARGB(frame);
        const uint32_t da = translucent ? d >> 24 : 255;
        if (translucent && da == 0) {
          d = c;
          continue;
        }
        // Each channel is truncated on its own after dividing by 256, not 255. Frame alpha 192
        // over alpha 64 gives 192 + 64 * 63 / 256 = 192 + 15 = 207.
        uint32_t out = 0;
        for (int s = 0; s < 24; s += 8)
          out |= (((c >> s) & 255) + ((d >> s) & 255) * (255 - a) / 256) << s;
        out |= (translucent ? a + da * (255 - a) / 256 : 255) << 24;
        d = out;
      }
  };
  band(0, 0, w, p);
  band(0, h - p, w, h);
  // The side bands leave out the top and bottom p rows, so a translucent frame is not blended
  // twice in the corners.
  band(0, p, p, h - p);
  band(w - p, p, w, h - p);
  return px;
}

uint32_t PixelOf(const TDirectBitmap& b, int x, int y) {
  const uint8_t* p = b.Pixels8(y) + x * b.BytesPerPixel();
  // A 3-byte pixel has no p[3]; reading it would give the next pixel's first byte or run past the
  // row.
  const uint32_t a = b.BytesPerPixel() == 4 ? p[3] : 255;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (a << 24);
}

}  // namespace

TEST(ovStyleBoxes, WholePixelFacesEqualTheIntegerModel) {
  // The bands field is the expected frame width in device pixels, written by hand so that the
  // rounding in Render is checked, not repeated.
  struct Case {
    const char* name;
    float scale, frame;
    uint32_t fill, frameColor;
    int w, h, bands;
  };
  const Case cases[] = {
      {"opaque fill, opaque frame", 1, 1, 0xFFF0F0F0, 0xFF101010, 20, 10, 1},
      {"frame 1 at 1.5 rounds to 2", 1.5f, 1, 0xFFE1E1E1, 0xFFADADAD, 30, 12, 2},
      {"frame 1 at 1.25 rounds to 1", 1.25f, 1, 0xFFE1E1E1, 0xFFADADAD, 30, 12, 1},
      {"translucent frame over opaque", 2, 1, 0xFF204060, 0x80FF8000, 17, 9, 2},
      {"translucent fill, translucent frame", 1, 2, 0x40102030, 0xC0F0E0D0, 16, 16, 2},
      {"transparent fill keeps the frame colour", 1, 1, 0x00000000, 0x80FF0000, 8, 8, 1},
      {"invisible frame", 1, 3, 0xFF808080, 0x00FFFFFF, 9, 9, 3},
      {"frame wider than the box", 1, 6, 0xFF808080, 0x80000000, 8, 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = Box(c.scale, c.fill, c.frameColor, c.frame, 0);
    TRef<TDirectBitmap> b = g->Render(c.w, c.h);
    ASSERT_TRUE(b);
    // The fill's alpha alone decides the format: a translucent frame over an opaque fill still
    // gives 24 bits.
    EXPECT_EQ(b->PixelFormat(), (c.fill >> 24) < 255 ? pfA8r8g8b8 : pfR8G8B8);
    const auto model = WholePixelModel(c.w, c.h, c.fill, c.frameColor, c.bands);
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        if (PixelOf(*b, x, y) != model[static_cast<size_t>(y * c.w + x)] && ++wrong < 4)
          ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " got " << PixelOf(*b, x, y) << " model "
                        << model[static_cast<size_t>(y * c.w + x)];
    EXPECT_EQ(wrong, 0);
  }
}

TEST(ovStyleBoxes, PathChoiceFollowsRadiusAndFrameFraction) {
  // Rounded: the painter's 32-bit bitmap even for an opaque fill.
  EXPECT_EQ(Box(1.5f, 0xFFFFFFFF, 0xFF000000, 1, 2)->Render(75, 23)->PixelFormat(), pfA8R8G8B8);
  // A fractional frame width goes through the painter too.
  EXPECT_EQ(Box(1, 0xFFFFFFFF, 0xFF000000, 1.5f, 0)->Render(20, 20)->PixelFormat(), pfA8R8G8B8);
  // The fraction is tested on the unscaled width.
  EXPECT_EQ(Box(1.5f, 0xFFFFFFFF, 0xFF000000, 1, 0)->Render(20, 20)->PixelFormat(), pfR8G8B8);
  // Nothing to draw: no bitmap.
  EXPECT_FALSE(Box(1, 0x00FFFFFF, 0x00000000, 1, 2)->Render(20, 20));
}

TEST(ovStyleBoxes, LargeRadiusMakesACircleAndNarrowBoxesStaySimple) {
  // "round" 100 on a 13 x 13 radio box: cut to half the inner height.
  auto radio = Box(1, 0xFF000000, 0xFF000000, 0, 100);
  // With no frame the radius becomes min(100, 13 / 2) = 6.5, a full circle. The corner pixel's
  // nearest point to the centre is about 7.8 away, so it stays almost empty.
  TRef<TDirectBitmap> b = radio->Render(13, 13);
  ASSERT_TRUE(b);
  EXPECT_LT(b->Pixels32(0)[0].A, 8);
  EXPECT_LT(b->Pixels32(12)[12].A, 8);
  EXPECT_EQ(b->Pixels32(6)[6].A, 255);
  EXPECT_GT(b->Pixels32(6)[0].A, 100);  // the circle touches the sides
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_NEAR(b->Pixels32(y)[x].A, b->Pixels32(x)[y].A, 2) << x << "," << y;

  // A tall narrow box: the radius is also cut by half the width, so the
  // middle column is covered from end to end of the straight part.
  TRef<TDirectBitmap> tall = Box(1, 0xFF000000, 0xFF000000, 0, 100)->Render(10, 60);
  ASSERT_TRUE(tall);
  // Half the width gives radius 5, so the straight part is rows 5 to 54; the loop keeps one row
  // clear of each end.
  for (int y = 6; y < 54; ++y) EXPECT_EQ(tall->Pixels32(y)[5].A, 255) << y;
  EXPECT_LT(tall->Pixels32(0)[0].A, 8);
}

TEST(ovStyleBoxes, ViewsAreSharedAndHitTestsReadAlpha) {
  auto rounded = Box(1, 0xFFFFFFFF, 0xFF000000, 1, 6);
  TRef<TStageView> a = GetView(rounded.Get(), 40, 20);
  TRef<TStageView> b = GetView(rounded.Get(), 40, 20);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_NE(GetView(rounded.Get(), 20, 40).Get(), a.Get());  // same bucket, other size
  EXPECT_FALSE(a->RectOnly);
  EXPECT_FALSE(a->HitTest(0, 0));  // transparent corner
  EXPECT_TRUE(a->HitTest(20, 10));
  EXPECT_FALSE(a->HitTest(40, 10));
  EXPECT_FALSE(a->HitTest(-1, 10));
  TImage* image = a->GetImage();
  ASSERT_TRUE(image);
  a = nullptr;  // the other control keeps the view and its image
  EXPECT_EQ(b->GetImage(), image);

  // With radius 0 the view answers by rectangle alone, so even an invisible box without an image
  // is hit.
  auto square = Box(1, 0x00FFFFFF, 0x00000000, 0, 0);
  TRef<TStageView> s = GetView(square.Get(), 10, 10);
  EXPECT_TRUE(s->RectOnly);
  EXPECT_FALSE(s->GetImage());
  EXPECT_TRUE(s->HitTest(0, 0));
  EXPECT_TRUE(s->HitTest(9, 9));
  EXPECT_FALSE(s->HitTest(10, 9));

  // A radius makes hits depend on alpha, and with nothing drawn no point is hit.
  auto invisibleRound = Box(1, 0x00FFFFFF, 0x00000000, 0, 3);
  EXPECT_FALSE(GetView(invisibleRound.Get(), 10, 10)->HitTest(5, 5));

  // Views without area are never rendered.
  EXPECT_FALSE(GetView(rounded.Get(), 0, 10)->GetImage());
}

TEST(ovStyleBoxes, ViewsOutliveTheirGenerator) {
  auto g = Box(1, 0xFFFFFFFF, 0xFF000000, 1, 2);
  TRef<TStageView> v = GetView(g.Get(), 12, 12);
  ASSERT_TRUE(v->GetImage());
  // The view does not keep its generator alive; its Generator pointer is cleared when the
  // generator goes.
  g = nullptr;
  EXPECT_TRUE(v->GetImage());  // rendered before: kept
  EXPECT_EQ(v->Generator, nullptr);
  v = nullptr;  // unlinking from a freed generator must not happen
}

TEST(ovStyleBoxesOracle, SmoothFacesMatchCairo) {
  if (access(kPython.c_str(), X_OK) != 0) GTEST_SKIP() << "no Debian python3";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  struct Case {
    const char* name;
    float scale, frame, radius;
    int w, h;
  };
  const Case cases[] = {
      {"button at 1.5", 1.5f, 1, 2, 75, 23},
      {"thick frame, large radius", 2, 2, 6, 90, 40},
      {"radio circle", 1, 1.2f, 100, 13, 13},
      {"square with half-pixel frame", 1, 1.5f, 0, 30, 20},
      {"no frame, rounded", 1.25f, 0, 4, 50, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keep these equal to the hex strings passed to the script below.
    const uint32_t fill = 0xFFE0C040, frame = 0xFF203080;
    TRef<TDirectBitmap> ours = Box(c.scale, fill, frame, c.frame, c.radius)->Render(c.w, c.h);
    ASSERT_TRUE(ours);
    const float pen = c.frame * c.scale;
    float r = 0;
    if (c.radius > 0) {
      // Same limits as the renderer, taken inside the pen: the radio circle gets min(100, (13 -
      // 1.2) / 2) = 5.9.
      r = std::min({c.radius * c.scale, (c.h - pen) * 0.5f, (c.w - pen) * 0.5f});
    }
    const std::string out = dir.File("box.raw");
    char penText[32], rText[32];
    // Nine significant digits restore a float exactly, so the script works with the same geometry.
    std::snprintf(penText, sizeof penText, "%.9g", pen);
    std::snprintf(rText, sizeof rText, "%.9g", r);
    ASSERT_TRUE(RunProgram({kPython, OV_SOURCE_DIR "/tests/forms/style_oracle.py", "box", std::to_string(c.w),
                            std::to_string(c.h), penText, rText, "FFE0C040", "FF203080", out}));
    const Bytes ref = ReadFileBytes(out);
    // Guards the indexing below, which assumes four bytes per pixel and no row padding.
    ASSERT_EQ(ref.size(), static_cast<size_t>(c.w * c.h * 4));
    double sumOurs = 0, sumRef = 0;
    int worst = 0, worstEdge = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const int a = ours->Pixels32(y)[x].A;
        const int b = ref[static_cast<size_t>((y * c.w + x) * 4 + 3)];
        sumOurs += a;
        sumRef += b;
        worst = std::max(worst, std::abs(a - b));
        // Straight edges: away from the corners.
        const float reach = r + pen + 1;
        // Being clear of the corners along one axis is enough. The 75-wide button has reach 3 +
        // 1.5 + 1 = 5.5, so columns 6 to 69 count; the radio circle's 8.1 leaves no straight
        // pixels, and only the other two limits bind there.
        const bool straight = (x >= reach && x < c.w - reach) || (y >= reach && y < c.h - reach);
        if (straight) worstEdge = std::max(worstEdge, std::abs(a - b));
      }
    // The sum catches a small bias in coverage that the per-pixel limits would let through.
    EXPECT_NEAR(sumOurs, sumRef, sumRef * 0.02);
    EXPECT_LE(worstEdge, 16);
    EXPECT_LE(worst, 64);
  }
}

}  // namespace in_ovStyleBoxesTest
