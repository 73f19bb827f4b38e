/*
 * Checks a shadow's settings from text to pixels. Settings are written as a colon-separated name
 * and parsed back, then normalised or reduced in size, turned into a source bitmap by BuildSource
 * and blurred into an image by Render. Most tests start from one opaque box and change the few
 * fields they are about. Two oracle tests compare pixels with outside programs, ImageMagick and a
 * numpy script, and skip when the program is not installed. Pixels take four bytes, with alpha at
 * offset 3, which is why so many checks index 4 * x + 3.
 */
#include "show/ShadowGenerator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>

#include "imaging/ImagingTools.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"

namespace in_ShadowGeneratorTest {

using testing_imaging::DecodePnm;
using testing_imaging::EncodePnm;
using testing_imaging::HaveProgram;
using testing_imaging::Picture;
using testing_imaging::ReadFileBytes;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;
using testing_imaging::WriteFileBytes;

namespace {

// Given as an absolute path because the numpy test probes this very file with access() and skips
// if it cannot be executed.
const std::string kPython = "/usr/bin/python3";

// Lets the cases spell just the fields. Their order is left, top, right, bottom, margin X, margin
// Y, margin alpha, size, contour, gradient kind, alpha from, alpha to, mip level, per glyph, file
// name.
String Shadow(const std::string& fields) { return String(kShadowPrefix) + FromUTF8(fields); }

// Parses into a fresh object, so a value seen afterwards comes from the text or from a default,
// not from an earlier case.
TShadowParams Parsed(const std::string& fields) {
  TShadowParams p;
  ParseShadowName(p, Shadow(fields));
  return p;
}

// A solid box at the origin: both ends of the gradient are 255, so the gradient kind does not show
// until a test changes one of the alphas.
TShadowParams PlainShape(float w, float h, float size) {
  TShadowParams p;
  p.Rect = {0, 0, w, h};
  p.FileName = kShadowNoFile;
  p.Size = size;
  p.MarginAlpha = 255;
  p.GradientKind = 8;
  p.AlphaFrom = 255;
  p.AlphaTo = 255;
  return p;
}

// A deterministic picture whose alpha and colours vary everywhere.
TRef<TSysBitmap> Pattern(int32_t w, int32_t h) {
  TRef<TSysBitmap> b = CreateSysDirectBitmap(w, h, DefaultPixelFormat);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      // The casts keep the low byte, so values wrap: at x = 100, y = 0 this stores 300 - 256 = 44.
      row[4 * x] = static_cast<uint8_t>(x * 3 + y);
      row[4 * x + 1] = static_cast<uint8_t>(x ^ y);
      row[4 * x + 2] = static_cast<uint8_t>(y * 5);
      row[4 * x + 3] = static_cast<uint8_t>((x * 7 + y * 13) % 256);
    }
  }
  return b;
}

// Copies through ScanLine one row at a time, so the result is exactly Width x Height x 4 bytes,
// top row first, however far apart the rows lie in memory.
std::vector<uint8_t> Bytes(TSysBitmap& b) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + b.Width() * 4);
  return out;
}

TEST(ShadowGeneratorName, WritesAndReadsBack) {
  struct Case {
    TShadowParams p;
    std::string name;
  } cases[] = {
      {PlainShape(200, 100, 16), "0:0:200:100:0:0:255:16:0:8:255:255:0:0:N\\A"},
      {[] {
         // Numbers carry at most two decimals and drop trailing zeros: 0.333 is written as 0.33
         // and 10.5 stays 10.5. The file name set below holds a colon itself, which works because
         // it is the last field and takes the rest of the text.
         TShadowParams p = PlainShape(10.5f, 0.333f, 2.25f);
         p.Rect.Left = -2;
         p.Margin = {1.5f, 3};
         p.MarginAlpha = 0;
         p.Contour = -1;
         p.GradientKind = 6;
         p.AlphaFrom = 0;
         p.AlphaTo = 200;
         p.MipLevel = 2;
         p.PerGlyph = true;
         p.FileName = u"C:\\pics\\a.png";
         return p;
       }(),
       "-2:0:10.5:0.33:1.5:3:0:2.25:-1:6:0:200:2:1:C:\\pics\\a.png"},
      {[] {
         // 0.125 lies exactly halfway between two decimals and must come out as 0.12, not 0.13.
         TShadowParams p = PlainShape(1920, 1080, 0.125f);
         p.FileName = u"";
         return p;
       }(),
       "0:0:1920:1080:0:0:255:0.12:0:8:255:255:0:0:"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(ToUTF8(ShadowName(c.p)), "Shadow: " + c.name);
    TShadowParams back = Parsed(c.name);
    // The names are compared, not the fields, because writing rounds: a bottom of 0.333 reads back
    // as 0.33, yet both give the same text.
    EXPECT_EQ(ToUTF8(ShadowName(back)), "Shadow: " + c.name);
    EXPECT_EQ(back.FileName, c.p.FileName);
  }
}

// Unreadable text, non-finite numbers and overlong fields fall back to a default: 0 for
// coordinates and size, 255 for the margin alpha, 8 for the gradient kind. A readable integer that
// is too big for a byte field keeps its low byte instead, so a kind of -1 becomes 255 and an alpha
// of 256 becomes 0. The per glyph flag is set by the text 1, not by "true" or "01".
TEST(ShadowGeneratorName, BadFieldsTakeDefaults) {
  const std::string longField(256, '1');
  struct Case {
    std::string fields;
    float top, size;
    uint8_t marginAlpha, kind, from;
    int32_t contour;
    bool perGlyph;
    std::string file;
  } cases[] = {
      {"0:x:200:100:0:0:abc:16:0:zz:255:255:0:0:N\\A", 0, 16, 255, 8, 255, 0, false, "N\\A"},
      {"0:NaN:1:1:0:0:-1:inf:2147483648:-1:256:0:0:true:f", 0, 0, 255, 255, 0, 0, false, "f"},
      {"0:1e9:1:1:0:0:1000000000:1e40:-7:1000000000:4294967295:0:0:01:f", 1e9f, 0, 0, 0, 255, -7, false, "f"},
      {"0:" + longField + ":1:1:0:0:" + longField + ":4:0:0:0:0:0:1:f", 0, 4, 255, 0, 0, 0, true, "f"},
      {"0:5", 5, 0, 0, 0, 0, 0, false, ""},  // a short name starts from zeros
      {"", 0, 0, 0, 0, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    TShadowParams p = Parsed(c.fields);
    EXPECT_EQ(p.Rect.Top, c.top) << c.fields;
    EXPECT_EQ(p.Size, c.size) << c.fields;
    EXPECT_EQ(p.MarginAlpha, c.marginAlpha) << c.fields;
    EXPECT_EQ(p.GradientKind, c.kind) << c.fields;
    EXPECT_EQ(p.AlphaFrom, c.from) << c.fields;
    EXPECT_EQ(p.Contour, c.contour) << c.fields;
    EXPECT_EQ(p.PerGlyph, c.perGlyph) << c.fields;
    EXPECT_EQ(ToUTF8(p.FileName), c.file) << c.fields;
    // Parsing must leave the cache empty: the text that was read may differ from the one
    // ShadowName would write for the repaired fields.
    EXPECT_TRUE(p.NameCache.empty());
  }
}

TEST(ShadowGeneratorName, SettersClearTheCacheOnlyOnChange) {
  TShadowParams p = PlainShape(20, 10, 4);
  const String first = ShadowName(p);
  // ShadowName has just filled the cache. These four calls pass the values already held, so the
  // cached name still fits and must survive.
  SetShadowSize(p, 4);
  SetShadowRect(p, {0, 0, 20, 10});
  SetShadowMargin(p, {0, 0});
  SetShadowContour(p, 0);
  EXPECT_FALSE(p.NameCache.empty());
  SetShadowMipLevel(p, 1);
  EXPECT_TRUE(p.NameCache.empty());
  // Besides comparing, this call fills the cache again; without it the check after
  // SetShadowPerGlyph would pass on a cache that was already empty.
  EXPECT_NE(ShadowName(p), first);
  SetShadowPerGlyph(p, true);
  EXPECT_TRUE(p.NameCache.empty());
}

TEST(ShadowGeneratorName, SameParamsIgnoreFileAnd3DButNotRectOnly) {
  TShadowParams a = PlainShape(20, 10, 4), b = PlainShape(20, 10, 4);
  b.FileName = u"other.png";
  b.Shadow3D = true;
  EXPECT_TRUE(SameShadowParams(a, b));
  // RectOnly has no field in the name, so the comparison has to look at it separately from the
  // text.
  b.RectOnly = true;
  EXPECT_FALSE(SameShadowParams(a, b));
  b.RectOnly = false;
  SetShadowSize(b, 5);
  EXPECT_FALSE(SameShadowParams(a, b));
}

TEST(ShadowGenerator, NormalisedShapesOfOneAspectShareAName) {
  TShadowParams small = PlainShape(100, 50, 8), large = PlainShape(400, 200, 8);
  // Both boxes are scaled to an area of 40000 and rounded. The large one shrinks by sqrt(40000 /
  // 80000) = 0.707, so 400 x 200 also gives 283 x 141.
  ASSERT_TRUE(NormaliseShadowParams(small));
  ASSERT_TRUE(NormaliseShadowParams(large));
  EXPECT_EQ(ShadowName(small), ShadowName(large));
  EXPECT_EQ(small.Rect.Right, 283);  // sqrt(40000 / 5000) x 100 = 282.8
  EXPECT_EQ(small.Rect.Bottom, 141);
  TShadowParams empty = PlainShape(0, 50, 8);
  // An empty box has no area to scale by, so the call reports failure and must leave the rectangle
  // as it was.
  EXPECT_FALSE(NormaliseShadowParams(empty));
  EXPECT_EQ(empty.Rect.Bottom, 50);
}

// Sides are halved until both the area and the length are acceptable. 836 x 836 = 698896 is kept,
// while 837 x 837 = 700569 is halved once. 20001 x 10 has a small area but is too long: 10000.5 is
// still too much, 5000.25 will do, hence factor 4 and two levels. Infinite sides are returned
// unchanged with factor 1.
TEST(ShadowGenerator, ReductionFactors) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float w, h;
    int32_t factor, levels;
    float rw, rh;
  } cases[] = {
      {1000, 1000, 2, 1, 500, 500},   {836, 836, 1, 0, 836, 836},   {837, 837, 2, 1, 418.5f, 418.5f},
      {20001, 10, 4, 2, 5000.25f, 2.5f}, {1920, 1080, 2, 1, 960, 540}, {inf, 10, 1, 0, inf, 10},
      {10, -inf, 1, 0, 10, -inf},
  };
  for (const Case& c : cases) {
    float w = c.w, h = c.h;
    // Starts at an impossible value, so the check also proves that levels is written when nothing
    // is reduced.
    int32_t levels = -1;
    EXPECT_EQ(ReduceShadowSize(w, h, levels), c.factor) << c.w << "x" << c.h;
    EXPECT_EQ(levels, c.levels);
    EXPECT_EQ(w, c.rw);
    EXPECT_EQ(h, c.rh);
  }
  float w = std::numeric_limits<float>::quiet_NaN(), h = 5;
  int32_t levels = 0;
  EXPECT_EQ(ReduceShadowSize(w, h, levels), 1);
  // Even after 30 halvings these sides are near 2.8e29, far above any size limit, so it is the cap
  // on the factor that ends the loop.
  w = 3e38f, h = 3e38f;
  EXPECT_EQ(ReduceShadowSize(w, h, levels), 1 << 30);  // bounded however large
}

TEST(ShadowGenerator, GradientKindSixOnFourColumns) {
  TRef<TSysBitmap> b = CreateSysDirectBitmap(4, 2, DefaultPixelFormat);
  // Kind 6 runs from left to right and divides by the width, not by the width less one: 255 * x /
  // 4 cut to whole numbers gives 0, 63, 127 and 191. The end alpha of 255 is therefore not reached
  // in the last column.
  FillAlphaGradient(*b, 0, 255, 6, {}, nullptr);
  for (int32_t y = 0; y < 2; ++y) {
    const uint8_t* row = b->ScanLine(y);
    EXPECT_EQ(row[3], 0);
    EXPECT_EQ(row[7], 63);
    EXPECT_EQ(row[11], 127);
    EXPECT_EQ(row[15], 191);
  }
}

// Empty, negative, NaN and huge values must end in a null result before a bitmap is made.
// 2147483648 is one more than an int32_t can hold, so it also covers the conversion to whole
// pixels.
TEST(ShadowGenerator, BadSizesGiveNoPicture) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    TFloatRect rect;
    TFloatPoint margin;
    float size;
  } cases[] = {
      {{0, 0, 0, 10}, {0, 0}, 4},        {{0, 0, 10, -5}, {0, 0}, 4},     {{0, 0, 10, 10}, {-6, 0}, 4},
      {{0, 0, nan, 10}, {0, 0}, 4},      {{0, 0, 1e9f, 10}, {0, 0}, 4},   {{0, 0, 2147483648.0f, 1}, {0, 0}, 4},
      {{0, 0, 10, 10}, {0, 1e9f}, 4},    {{0, 0, 10, 10}, {0, 0}, 1e9f},  {{0, 0, 10, 10}, {0, 0}, 2147483648.0f},
  };
  for (const Case& c : cases) {
    TShadowParams p = PlainShape(0, 0, c.size);
    p.Rect = c.rect;
    p.Margin = c.margin;
    auto gen = MakeRef<TShadowGenerator>(TResampleCallback{});
    EXPECT_EQ(gen->Render(p, {}), nullptr) << c.rect.Right << " " << c.margin.X << " " << c.size;
  }
}

TEST(ShadowGenerator, RenderNamesTheImageAndGrowsByTheBlurBorder) {
  TShadowParams p = PlainShape(200, 100, 16);
  auto gen = MakeRef<TShadowGenerator>(TResampleCallback{});
  TRef<TImage> image = gen->Render(p, {});
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(ToUTF8(image->Params().Name), "Shadow: 0:0:200:100:0:0:255:16:0:8:255:255:0:0:N\\A");
  // The border on each side is 2.5 times the size plus one, rounded up: 2.5 * 17 = 42.5 becomes
  // 43, so the image is 286 x 186.
  const int32_t border = static_cast<int32_t>(std::ceil(2.5 * 17));
  EXPECT_EQ(image->Width(), 200 + 2 * border);
  EXPECT_EQ(image->Height(), 100 + 2 * border);
  // White with the shadow's alpha: opaque in the middle, clear far outside.
  auto* b = dynamic_cast<TSysBitmap*>(image->Store()->GetBitmap(0, DefaultPixelFormat, BitmapClassOf<TSysBitmap>()));
  ASSERT_NE(b, nullptr);
  const uint8_t* mid = b->ScanLine(image->Height() / 2) + 4 * (image->Width() / 2);
  EXPECT_EQ(mid[3], 255);
  EXPECT_EQ(mid[0], 255);
  EXPECT_EQ(b->ScanLine(0)[3], 0);
}

TEST(ShadowGenerator, MissingPictureLeavesTheMarginFill) {
  TShadowParams p = PlainShape(30, 20, 2);
  p.FileName = u"missing.png";
  p.MarginAlpha = 40;
  auto gen = MakeRef<TShadowGenerator>(TResampleCallback{});
  // The loader answers with a null image. BuildSource must still return a bitmap of the box's
  // size, filled with the margin alpha of 40 rather than the gradient's 255.
  TRef<TSysBitmap> b = gen->BuildSource(p, [](const String&) { return TRef<TImage>(); });
  ASSERT_NE(b, nullptr);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(b->ScanLine(y)[4 * x + 3], 40);
}

TEST(ShadowGenerator, CancelledGradientKeepsTheMarginAlphaAbove) {
  TShadowParams p = PlainShape(8, 6, 2);
  p.AlphaFrom = 0;
  p.AlphaTo = 200;
  p.GradientKind = 8;
  p.MarginAlpha = 77;
  int32_t rows = 0;
  // Asks to stop at the second call. The gradient is filled from the bottom row up, so rows 5 and
  // 4 are done by then, with alpha 0 in the column checked, and rows 0 to 3 keep the 77 laid down
  // first.
  auto gen = MakeRef<TShadowGenerator>([&](TRefObject*, bool& stop) { stop = ++rows >= 2; });
  TRef<TSysBitmap> b = gen->BuildSource(p, {});
  ASSERT_NE(b, nullptr);
  for (int32_t y = 0; y < 6; ++y) EXPECT_EQ(b->ScanLine(y)[4 * 3 + 3], y >= 4 ? 0 : 77) << y;
}

// The 2 x 2 halving of an alpha picture is ImageMagick's -scale 50% within 1.
TEST(ShadowGeneratorOracle, HalvingMatchesImageMagickScale) {
  if (!HaveProgram("convert")) GTEST_SKIP() << "no ImageMagick";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  // Both sides are even, so every target pixel stands for a full 2 x 2 block and no edge rule
  // comes into the comparison.
  TRef<TSysBitmap> src = Pattern(122, 86);
  Picture in{122, 86, 1, {}};
  // A PGM has one channel, so just the alpha bytes go to ImageMagick and come back for comparison.
  for (int32_t y = 0; y < 86; ++y)
    for (int32_t x = 0; x < 122; ++x) in.Pixels.push_back(src->ScanLine(y)[4 * x + 3]);
  ASSERT_TRUE(WriteFileBytes(dir.File("in.pgm"), EncodePnm(in)));
  ASSERT_TRUE(RunProgram({"convert", dir.File("in.pgm"), "-scale", "50%", dir.File("out.pgm")}));
  Picture want;
  ASSERT_TRUE(DecodePnm(ReadFileBytes(dir.File("out.pgm")), want));
  ASSERT_EQ(want.Width, 61);
  ASSERT_EQ(want.Height, 43);
  TRef<TSysBitmap> half = CreateSysDirectBitmap(61, 43, DefaultPixelFormat);
  HalveBitmap32(*src, *half);
  int32_t worst = 0;
  for (int32_t y = 0; y < 43; ++y)
    for (int32_t x = 0; x < 61; ++x) worst = std::max(worst, std::abs(half->ScanLine(y)[4 * x + 3] - want.At(x, y, 0)));
  // One step of difference is allowed because the two programs may round an average differently.
  EXPECT_LE(worst, 1);
}

// Gradients of every kind and the bitmap handed to the blur, exactly as the
// numpy model makes them.
TEST(ShadowGeneratorOracle, GradientsAndSourcesMatchTheNumpyModel) {
  if (access(kPython.c_str(), X_OK) != 0) GTEST_SKIP() << "no Debian python3";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::ofstream cases(dir.File("cases.txt"));
  struct Expect {
    std::string what;
    std::vector<uint8_t> ours;
  };
  // Entry i must belong to line i of cases.txt, since the model's answer is read from i.out. Each
  // line written below therefore goes with one push_back. The gradients give 3 sizes x 3 ranges x
  // 9 kinds = 81 entries, so the first source picture is number 81.
  std::vector<Expect> expects;
  // Gradients: every kind, rising and falling, several sizes.
  for (auto [w, h] : {std::pair{4, 1}, std::pair{7, 5}, std::pair{13, 29}})
    for (auto [a, z] : {std::pair{0, 255}, std::pair{230, 10}, std::pair{255, 0}})
      for (int kind = 0; kind <= 9; ++kind) {
        TRef<TSysBitmap> b = CreateSysDirectBitmap(w, h, DefaultPixelFormat);
        // Starts from alpha 0x11, so a pixel the gradient fails to write would differ from the
        // model.
        FillSysBitmapRect(*b, TRect{0, 0, w, h}, 0x11000000u);
        FillAlphaGradient(*b, static_cast<uint8_t>(a), static_cast<uint8_t>(z), static_cast<uint8_t>(kind), {},
                          nullptr);
        if (kind == 9) continue;  // nothing drawn: checked below
        std::vector<uint8_t> alpha;
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) alpha.push_back(b->ScanLine(y)[4 * x + 3]);
        cases << "gradient " << w << ' ' << h << ' ' << a << ' ' << z << ' ' << kind << '\n';
        expects.push_back({"gradient kind " + std::to_string(kind) + " " + std::to_string(w), alpha});
      }
  // Sources from a picture: no reduction, one and two halvings, with and
  // without margin, a rectangle inside the picture and one reaching out.
  struct Src {
    int32_t pw, ph;
    TFloatRect rect;
    TFloatPoint margin;
    uint8_t marginAlpha;
  } sources[] = {
      {60, 40, {0, 0, 60, 40}, {0, 0}, 255},
      {60, 40, {5, 3, 50, 33}, {7, 4}, 30},
      {60, 40, {10.5f, 0, 70, 40}, {0, 0}, 0},
      {1000, 900, {0, 0, 1000, 900}, {0, 0}, 255},
      {1000, 900, {20, 10, 980, 890}, {12, 6}, 90},
      {1000, 750, {0, 0, 1000, 750}, {100, 40}, 0},
      {20001, 40, {0, 0, 20001, 40}, {16, 6}, 128},  // two halvings: the area, then the width
      {20003, 37, {1, 1, 20003, 37}, {0, 0}, 255},
  };
  for (size_t i = 0; i < std::size(sources); ++i) {
    const Src& s = sources[i];
    TRef<TSysBitmap> pic = Pattern(s.pw, s.ph);
    const std::string file = dir.File("pic" + std::to_string(i) + ".raw");
    std::vector<uint8_t> raw = Bytes(*pic);
    // The model reads the same raw pixels that are wrapped as an image for our side.
    ASSERT_TRUE(WriteFileBytes(file, raw));
    TRef<TImage> image = ImageFromBitmap(pic.Get(), false, u"pic.png");
    TShadowParams p = PlainShape(0, 0, 4);
    p.FileName = u"pic.png";
    p.Rect = s.rect;
    p.Margin = s.margin;
    p.MarginAlpha = s.marginAlpha;
    auto gen = MakeRef<TShadowGenerator>(TResampleCallback{});
    TRef<TSysBitmap> b = gen->BuildSource(p, [&](const String& name) {
      EXPECT_EQ(name, u"pic.png");
      return image;
    });
    ASSERT_NE(b, nullptr);
    // The stream's default format keeps six significant digits, enough for values such as 20003
    // and 10.5. A value with more digits would reach the model rounded and could cause a false
    // difference.
    cases << "source " << file << ' ' << s.pw << ' ' << s.ph << ' ' << s.rect.Left << ' ' << s.rect.Top << ' '
          << s.rect.Right << ' ' << s.rect.Bottom << ' ' << s.margin.X << ' ' << s.margin.Y << ' '
          << int(s.marginAlpha) << '\n';
    expects.push_back({"source " + std::to_string(i), Bytes(*b)});
  }
  // Plain shapes with margin.
  for (auto [w, h, mx, my] : {std::array<float, 4>{200, 100, 0, 0}, {200, 100, 10, 5}, {1200, 800, 30, 20}}) {
    TShadowParams p = PlainShape(w, h, 4);
    p.Margin = {mx, my};
    p.MarginAlpha = 20;
    TRef<TSysBitmap> b = MakeRef<TShadowGenerator>(TResampleCallback{})->BuildSource(p, {});
    ASSERT_NE(b, nullptr);
    // The 20 in this text repeats the MarginAlpha set above; change both together.
    cases << "plain " << w << ' ' << h << ' ' << mx << ' ' << my << " 20\n";
    expects.push_back({"plain " + std::to_string(w), Bytes(*b)});
  }
  // Closing flushes the buffered lines; the script would otherwise read a cut-off list.
  cases.close();
  ASSERT_TRUE(RunProgram({kPython, OV_SOURCE_DIR "/tests/show/shadow_oracle.py", dir.File("cases.txt"),
                          dir.File("")}))
      << "numpy model failed";
  for (size_t i = 0; i < expects.size(); ++i) {
    const std::vector<uint8_t> model = ReadFileBytes(dir.File(std::to_string(i) + ".out"));
    // Stops on a size mismatch, because the loop below indexes our bytes by the model's length.
    ASSERT_EQ(expects[i].ours.size(), model.size()) << expects[i].what;
    size_t diffs = 0;
    // Counts the differing bytes, so a bad case yields one message instead of one per byte.
    for (size_t k = 0; k < model.size(); ++k) diffs += expects[i].ours[k] != model[k];
    EXPECT_EQ(diffs, 0u) << expects[i].what;
  }
}

TEST(ShadowGenerator, OffsetAndPlacement) {
  const T3DPoint origin{10, 20, 5};
  // Axes 300 and 75 long: mean length 150; 10 percent at scale 2 is 30.
  const T3DPoint u{300, 0, 0}, v{0, 75, 0}, tiltedV{0, 0, 75}, zero{0, 0, 0};
  struct Case {
    T3DPoint axisV;
    float angle;
    bool is3D;
    T3DPoint want;
  } cases[] = {
      {v, 0, false, {40, 20, 5}},
      {v, 90, false, {10, 50, 5}},
      {v, 180, true, {-20, 20, 5}},
      {tiltedV, 90, true, {10, 20, 5}},  // V has no length in x and y: no offset at all
      {zero, 0, true, {10, 20, 5}},
  };
  for (const Case& c : cases) {
    // Angle 0 points along X, 90 along Y. With 10 percent and scale 2 the shift is 30, so 180
    // degrees takes X from 10 to -20.
    const T3DPoint p = ShadowOffset(origin, u, c.axisV, c.angle, 10, 2, c.is3D);
    EXPECT_NEAR(p.X, c.want.X, 1e-4) << c.angle;
    EXPECT_NEAR(p.Y, c.want.Y, 1e-4) << c.angle;
    EXPECT_NEAR(p.Z, c.want.Z, 1e-4) << c.angle;
  }
  const T3DPoint up{0, 75, 75};
  const T3DPoint p3 = ShadowOffset(origin, u, up, 90, 10, 1, true);
  // Mean length sqrt(300 x 75) = 150: 15 along the unit of (0, 1, 1).
  EXPECT_NEAR(p3.Y, 20 + 15 / std::sqrt(2.0), 1e-4);
  EXPECT_NEAR(p3.Z, 5 + 15 / std::sqrt(2.0), 1e-4);
  // A 1000 x 1000 content reduces by 2; at level 1 the image counts 4 times.
  const TShadowPlacement place = ShadowPlacement(560, 540, 1000, 1000, 1);
  // Factor 2 from the reduction times 2 for level 1. The 560 x 540 image exceeds the reduced 500 x
  // 500 by 30 and 20 pixels a side, which gives offsets of 120 and 80.
  EXPECT_EQ(place.Scale, 4);
  EXPECT_EQ(place.Offset.X, (560 - 500) * 0.5f * 4);
  EXPECT_EQ(place.Offset.Y, (540 - 500) * 0.5f * 4);
}

TEST(ShadowGenerator, GradientKindAboveEightDrawsNothing) {
  TRef<TSysBitmap> b = CreateSysDirectBitmap(5, 3, DefaultPixelFormat);
  FillSysBitmapRect(*b, TRect{0, 0, 5, 3}, 0x11000000u);
  FillAlphaGradient(*b, 0, 255, 9, {}, nullptr);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(b->ScanLine(y)[4 * x + 3], 0x11);
}

}  // namespace

}  // namespace in_ShadowGeneratorTest
