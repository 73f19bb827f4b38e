// Drop shadows: the mask's size and border, mass kept by the blur, symmetry,
// the contour presets, the colour, and the refusals of sizes and formats.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ImagingTools.h"
#include "foundation/ovException.h"
#include "imaging/DropShadow2.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "imaging/udShadowProducer2.h"

namespace in_udShadowProducer2Test {

namespace {

// A w x h picture, transparent outside a centred opaque disc of the radius.
TRef<TSysBitmap> Disc(int32_t w, int32_t h, double radius, uint32_t color = 0xFF336699) {
  // Tests the pixel's centre, hence the 0.5, which keeps the disc symmetric for even and odd
  // sizes. A radius beyond the corners fills the whole picture: at 30 x 30 the farthest corner is
  // about 21.2 away, so radius 40 leaves nothing transparent.
  TRef<TSysBitmap> b = CreateSysDirectBitmap(w, h, pfA8R8G8B8);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(b->ScanLine(y));
    for (int32_t x = 0; x < w; ++x) {
      const double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
      row[x] = dx * dx + dy * dy <= radius * radius ? color : 0;
    }
  }
  return b;
}

uint8_t MaskAt(const TDropShadow& s, int32_t x, int32_t y) { return s.Mask->ScanLine(y)[x]; }

uint32_t PixelAt(TImage& image, int32_t x, int32_t y) {
  // Asks the store for the picture in a fixed 32-bit format, so that the word can be compared
  // directly. The static_cast relies on the class requested in the same call.
  auto* b = static_cast<TSysBitmap*>(image.Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TSysBitmap>()));
  return reinterpret_cast<const uint32_t*>(b->ScanLine(y))[x];
}

}  // namespace

TEST(DropShadow2, MaskGrowsByTheBorderOnEverySide) {
  struct Case {
    double radius;
    int32_t border;  // ceil(2.5 x (radius + 1))
  };
  // The blur size is the radius plus 1. Radius 1.5 gives 2.5 x 2.5 = 6.25 and so a border of 7;
  // radius 10 gives 27.5 and so 28.
  const Case cases[] = {
      {0.0, 3},
      {1.5, 7},
      {10.0, 28},
      {40.0, 103},
      {std::numeric_limits<double>::quiet_NaN(), 3},  // not finite: radius 0
      {std::numeric_limits<double>::infinity(), 3},
      {-5.0, 3},  // a size of 0 or less counts as 1
  };
  for (const Case& c : cases) {
    TRef<TDropShadow> s = MakeRef<TDropShadow>(TResampleCallback{});
    s->SetRadius(c.radius);
    TRef<TSysBitmap> src = Disc(30, 20, 6);
    s->Build(*src);
    // The border is added on both sides, so radius 0 turns a width of 30 into 36. The mask has one
    // byte a pixel even though the source has four.
    EXPECT_EQ(s->Mask->Width(), 30 + 2 * c.border) << c.radius;
    EXPECT_EQ(s->Mask->Height(), 20 + 2 * c.border) << c.radius;
    EXPECT_EQ(BitmapBytesPerPixel(*s->Mask), 1);
  }
  // Radius 0: Small is one pixel larger than the padded mask.
  TRef<TDropShadow> s = MakeRef<TDropShadow>(TResampleCallback{});
  s->SetRadius(0);
  TRef<TSysBitmap> src = Disc(30, 20, 6);
  s->Build(*src);
  // 30 + 2 x 3 + 1 = 37, and 20 + 2 x 3 + 1 = 27.
  EXPECT_EQ(s->Small->Width(), 37);
  EXPECT_EQ(s->Small->Height(), 27);
}

TEST(DropShadow2, DiscShadowIsSymmetricAndKeepsItsMass) {
  for (double radius : {2.0, 7.5}) {
    TRef<TDropShadow> s = MakeRef<TDropShadow>(TResampleCallback{});
    s->SetRadius(radius);
    TRef<TSysBitmap> src = Disc(40, 40, 14);
    s->Build(*src);
    const int32_t w = s->Mask->Width(), h = s->Mask->Height();
    double sum = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        sum += MaskAt(*s, x, y);
        // Compares mirrored columns, mirrored rows and swapped axes. The swap works because the
        // source is square, which makes the mask square too. The tolerance of 3 leaves room for
        // rounding in the resampling.
        EXPECT_NEAR(MaskAt(*s, x, y), MaskAt(*s, w - 1 - x, y), 3) << radius << " at " << x << "," << y;
        EXPECT_NEAR(MaskAt(*s, x, y), MaskAt(*s, x, h - 1 - y), 3) << radius << " at " << x << "," << y;
        EXPECT_NEAR(MaskAt(*s, x, y), MaskAt(*s, y, x), 3) << radius << " at " << x << "," << y;
      }
    double expected = 0;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 40; ++x) expected += src->ScanLine(y)[4 * x + 3];
    EXPECT_NEAR(sum, expected, expected * 0.01) << radius;
    // Blurred: a core wider than the blur stays opaque; the edge of the disc
    // is about half covered.
    const int32_t b = s->Border();
    if (radius < 3) {
      EXPECT_GE(MaskAt(*s, w / 2, h / 2), 250) << radius;
    }
    EXPECT_LT(MaskAt(*s, w / 2, h / 2), 256) << radius;
    // The disc's centre is at 20 in the source and its radius is 14, so its top edge is at row 6,
    // moved by the border in the mask. A blurred straight edge would give 128; the curve of the
    // disc lowers it somewhat, hence the wide margin.
    EXPECT_NEAR(MaskAt(*s, b + 20, b + 6), 128, 40) << radius;
    // At the corner the blur must have faded out completely, or the shadow would end in a visible
    // cut.
    EXPECT_EQ(MaskAt(*s, 0, 0), 0) << radius;
  }
}

// The shrink-and-enlarge blur is close to a Gaussian of sigma
// (radius + 1) x sqrt(2/3): ImageMagick's blur of the same bordered mask.
TEST(DropShadow2Oracle, CloseToAGaussianBlur) {
  using namespace testing_imaging;
  if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  // A rounded panel with a soft-edged hole.
  Picture in;
  in.Width = 90;
  in.Height = 70;
  in.Channels = 1;
  // An alpha-only bitmap this time, so the mask is built from a one-byte source as well as from
  // the 32-bit discs above.
  TRef<TSysBitmap> src = CreateSysDirectBitmap(in.Width, in.Height, pfA8);
  for (int32_t y = 0; y < in.Height; ++y)
    for (int32_t x = 0; x < in.Width; ++x) {
      // The distance to the inner box from 12 to 77 and 12 to 57; keeping it below 10 rounds the
      // corners. The hole is empty up to 10 from its centre and rises to full at 14, so at 12 the
      // value is 127. The same byte goes to both sides, which leaves the blur as the sole
      // difference.
      const double dx = std::max({12.0 - x, 0.0, x - 77.0}), dy = std::max({12.0 - y, 0.0, y - 57.0});
      const double hole = std::hypot(x - 40.0, y - 35.0);
      double a = dx * dx + dy * dy < 100 && x >= 2 && x < 88 && y >= 2 && y < 68 ? 255 : 0;
      if (hole < 10) a = 0;
      else if (hole < 14) a *= (hole - 10) / 4;
      src->ScanLine(y)[x] = static_cast<uint8_t>(a);
      in.Pixels.push_back(static_cast<uint8_t>(a));
    }
  ASSERT_TRUE(WriteFileBytes(dir.File("in.pgm"), EncodePnm(in)));
  for (double radius : {2.0, 6.0, 14.0}) {
    TRef<TDropShadow> s = MakeRef<TDropShadow>(TResampleCallback{});
    s->SetRadius(radius);
    s->Build(*src);
    // This is ImageMagick's "radius x sigma", not a hexadecimal number; a radius of 0 lets it
    // choose its own reach. Radius 2 here gives a sigma of 3 x 0.8165, about 2.449.
    const std::string sigma = "0x" + std::to_string((radius + 1) * std::sqrt(2.0 / 3.0));
    const std::string out = dir.File("out.pgm");
    // The black border stands for alpha 0 and is as wide as the shadow's own, so the two pictures
    // have the same size and can be compared position by position.
    ASSERT_TRUE(RunProgram({"convert", dir.File("in.pgm"), "-bordercolor", "black", "-border",
                            std::to_string(s->Border()), "-blur", sigma, out}));
    Picture blurred;
    ASSERT_TRUE(DecodePnm(ReadFileBytes(out), blurred));
    ASSERT_EQ(blurred.Width, s->Mask->Width());
    ASSERT_EQ(blurred.Height, s->Mask->Height());
    for (int32_t y = 0; y < blurred.Height; ++y)
      for (int32_t x = 0; x < blurred.Width; ++x)
        ASSERT_NEAR(MaskAt(*s, x, y), blurred.At(x, y, 0), 6) << "radius " << radius << " at " << x << "," << y;
  }
}

TEST(DropShadow2, ContourPresets) {
  // Curves are set before Build, which applies them to the mask. With setTwice, a valid preset is
  // followed by the invalid index 12.
  auto build = [](int32_t preset, bool setTwice) {
    TRef<TDropShadow> s = MakeRef<TDropShadow>(TResampleCallback{});
    s->SetRadius(4);
    if (preset >= 0) s->Curves.SetPreset(preset);
    if (setTwice) s->Curves.SetPreset(12);
    TRef<TSysBitmap> src = Disc(60, 60, 22);
    s->Build(*src);
    return s;
  };
  TRef<TDropShadow> linear = build(0, false);
  TRef<TDropShadow> cone = build(1, false);
  // Radius 4 gives a border of 13, so the mask is 86 wide and 43 is both its middle column and its
  // middle row.
  const int32_t c = linear->Mask->Width() / 2;
  // Cone: the opaque core turns transparent, the half-covered fringe opaque.
  EXPECT_GE(MaskAt(*linear, c, c), 250);
  EXPECT_LE(MaskAt(*cone, c, c), 5);
  // Walks in from the left along the middle row and keeps the last column that is about half
  // covered. The assertion below stops the test when there is none, before -1 could be used as a
  // column.
  int32_t fringe = -1;
  for (int32_t x = 0; x < c; ++x)
    if (MaskAt(*linear, x, c) >= 120 && MaskAt(*linear, x, c) <= 136) fringe = x;
  ASSERT_GE(fringe, 0);
  EXPECT_GE(MaskAt(*cone, fringe, c), 240);
  // An index outside the presets keeps the cone, and it still applies.
  TRef<TDropShadow> kept = build(1, true);
  // The refused index is recorded as -1, while the curve set before it stays in force.
  EXPECT_EQ(kept->Curves.Preset, -1);
  for (int32_t x = 0; x < kept->Mask->Width(); ++x) EXPECT_EQ(MaskAt(*kept, x, c), MaskAt(*cone, x, c)) << x;
}

TEST(DropShadow2, Refusals) {
  TRef<TDropShadow> s = MakeRef<TDropShadow>(TResampleCallback{});
  // A 24-bit picture has no alpha to make a mask from.
  TRef<TSysBitmap> rgb = CreateSysDirectBitmap(8, 8, pfR8G8B8);
  try {
    s->Build(*rgb);
    ADD_FAILURE() << "a 24-bit source was taken";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Module(), "DropShadow2");
  }
  struct Case {
    double radius;
    int32_t w, h;
  };
  // These radii are finite, so they don't fall back to 0 as infinity does. A radius of 1e9 asks
  // for a border of about 2.5e9, more than an int32_t holds. In the last two cases the source
  // itself can be created and it is the padding that makes it too large: 32000 + 2 x 1003 = 34006.
  const Case cases[] = {{1e9, 4, 4}, {1e300, 4, 4}, {20000, 4, 4}, {0, 32767, 2}, {400, 32000, 2}};
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    s->SetRadius(c.radius);
    TRef<TSysBitmap> src = CreateSysDirectBitmap(c.w, c.h, pfA8);
    EXPECT_THROW(s->Build(*src), EBitmapTooLarge) << c.radius;
    // The refusal has to come before the blur starts working, so a second is ample.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.radius;
  }
}

TEST(ShadowProducer, ColoursTheMask) {
  TRef<TShadowProducer> p = MakeRef<TShadowProducer>(TResampleCallback{});
  p->Radius = 1;
  struct Case {
    const char* what;
    uint32_t color;
    TRef<TSysBitmap> picture;
    uint32_t centre;  // the expected pixel in the middle of the shadow
  };
  // The mask scales the colour's alpha. An empty picture gives alpha 0 with the colour bytes kept;
  // under an opaque one the middle keeps the full alpha, 0x80 or 0xFF. With radius 1 the blur is
  // too narrow to reach the middle of a 30 x 30 picture from its edges.
  const Case cases[] = {
      {"transparent picture", 0xFF102030, CreateSysDirectBitmap(20, 10, pfA8R8G8B8), 0x00102030},
      {"opaque picture, half-transparent colour", 0x80A0B0C0, Disc(30, 30, 40), 0x80A0B0C0},
      {"opaque picture, opaque colour", 0xFF0000FF, Disc(30, 30, 40), 0xFF0000FF},
  };
  for (const Case& c : cases) {
    p->Color = c.color;
    TRef<TImage> image = ImageFromBitmap(c.picture.Get(), false, u"pic.png");
    TRef<TImage> shadow = p->Render(image.Get());
    ASSERT_TRUE(shadow) << c.what;
    EXPECT_EQ(shadow->Params().Name, u"pic.png");
    // Read after Render, which has built the shadow with the producer's current radius.
    const int32_t b = p->Shadow->Border();
    EXPECT_EQ(shadow->Width(), c.picture->Width() + 2 * b) << c.what;
    EXPECT_EQ(PixelAt(*shadow, shadow->Width() / 2, shadow->Height() / 2), c.centre) << c.what;
    // The outermost pixels carry the colour with alpha 0.
    EXPECT_EQ(PixelAt(*shadow, 0, 0), c.color & 0x00FFFFFF) << c.what;
  }
}

TEST(ShadowProducer, CancelStillAnswersAnImage) {
  int32_t calls = 0;
  // Asks to cancel at the first call. The resampling may then stop early, but Render must still
  // answer an image and not null.
  TRef<TShadowProducer> p = MakeRef<TShadowProducer>([&](TRefObject*, bool& cancel) {
    ++calls;
    cancel = true;
  });
  TRef<TSysBitmap> pic = Disc(20, 20, 8);
  TRef<TImage> image = ImageFromBitmap(pic.Get(), false, u"x");
  TRef<TImage> shadow = p->Render(image.Get());
  ASSERT_TRUE(shadow);
  EXPECT_GT(calls, 0);
  // The last pixel, in the far corner of the border, must be 0 even though the work was cut short.
  EXPECT_EQ(PixelAt(*shadow, shadow->Width() - 1, shadow->Height() - 1), 0u);
}

TEST(ShadowProducer, ImageWithoutAPictureIsRefused) {
  TRef<TShadowProducer> p = MakeRef<TShadowProducer>(TResampleCallback{});
  EXPECT_THROW(p->Render(nullptr), EAssertionFailed);
}

}  // namespace in_udShadowProducer2Test
