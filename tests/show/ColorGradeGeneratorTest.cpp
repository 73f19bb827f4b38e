// Lookup tables: the identity, difference and one-dimensional tables, and
// the YUV table against ffmpeg's limited-range BT.601 conversion of the same
// 32,768 colours.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>
#include <cstdlib>
#include <sstream>
#include <string>

#include "foundation/ovException.h"
#include "imaging/ImagingTools.h"
#include "imaging/ovICCColorProfile.h"
#include "imaging/ovPixelFormat.h"
#include "show/ColorGradeGenerator.h"

namespace in_ColorGradeGeneratorTest {

namespace {

using namespace testing_imaging;

TRef<TSysBitmap> Table(TPixelFormat* format, int32_t width = LUTWidth, int32_t rows = LUTRows) {
  return CreateSysBitmap(width, rows, format);
}

// Blue, green, red of the cell at column x, row y.
std::array<int, 3> Cell(const TSysBitmap& b, int32_t x, int32_t y) {
  const uint8_t* p = b.ScanLine(y) + x * b.BytesPerPixel();
  return {p[0], p[1], p[2]};
}

}  // namespace

TEST(ColorGradeGenerator, IdentityCells) {
  TRef<TSysBitmap> t24 = Table(pfR8G8B8);
  TRef<TSysBitmap> t32 = Table(pfA8R8G8B8);
  ASSERT_EQ(t24->BytesPerPixel(), 3);
  FillIdentityLUT(*t24);
  FillIdentityLUT32(*t32);
  struct Case {
    int32_t x, y;
    std::array<int, 3> bgr;
  };
  const Case cases[] = {
      {0, 0, {0, 0, 0}}, {31, 1023, {255, 255, 255}}, {4, 2 * 32 + 4, {16, 33, 33}}, {1, 3, {0, 24, 8}}, {0, 31 * 32, {255, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cell(*t24, c.x, c.y), c.bgr) << c.x << "," << c.y;
    EXPECT_EQ(Cell(*t32, c.x, c.y), c.bgr) << c.x << "," << c.y;
    EXPECT_EQ(t32->ScanLine(c.y)[4 * c.x + 3], 255);
  }
}

TEST(ColorGradeGenerator, DifferencesAddTheIdentityModulo256) {
  TRef<TSysBitmap> zero = Table(pfR8G8B8);
  TRef<TSysBitmap> minusOne = Table(pfR8G8B8);
  TRef<TSysBitmap> identity = Table(pfR8G8B8);
  FillIdentityLUT(*identity);
  for (int32_t y = 0; y < LUTRows; ++y) {
    std::fill_n(zero->ScanLine(y), LUTWidth * 3, 0);
    std::fill_n(minusOne->ScanLine(y), LUTWidth * 3, 255);
  }
  AddIdentityLUT(*zero);
  AddIdentityLUT(*minusOne);
  for (int32_t y = 0; y < LUTRows; y += 37)
    for (int32_t x = 0; x < LUTWidth; x += 5) {
      EXPECT_EQ(Cell(*zero, x, y), Cell(*identity, x, y));
      const auto id = Cell(*identity, x, y);
      EXPECT_EQ(Cell(*minusOne, x, y), (std::array<int, 3>{(id[0] + 255) % 256, (id[1] + 255) % 256, (id[2] + 255) % 256}));
    }
}

TEST(ColorGradeGenerator, OneDimensionalRowsAndWrongShapes) {
  TRef<TSysBitmap> rows = Table(pfA8R8G8B8, 256, 16);
  FillIdentityRows(*rows);
  for (int32_t y : {0, 7, 15})
    for (int32_t i : {0, 1, 128, 255}) {
      EXPECT_EQ(Cell(*rows, i, y), (std::array<int, 3>{i, i, i}));
      EXPECT_EQ(rows->ScanLine(y)[4 * i + 3], 255);
    }
  // Tables of the wrong size or cell width are refused, never overrun.
  TRef<TSysBitmap> small = Table(pfA8R8G8B8, 32, 512);
  TRef<TSysBitmap> narrow = Table(pfA8R8G8B8, 100, 4);
  TRef<TSysBitmap> cells24 = Table(pfR8G8B8);
  TRef<TSysBitmap> cells32 = Table(pfA8R8G8B8);
  EXPECT_THROW(FillIdentityLUT32(*small), EAssertionFailed);
  EXPECT_THROW(FillYUVLUT(*cells24), EAssertionFailed);
  EXPECT_THROW(FillIdentityLUT(*cells32), EAssertionFailed);
  EXPECT_THROW(AddIdentityLUT(*small), EAssertionFailed);
  EXPECT_THROW(FillIdentityRows(*narrow), EAssertionFailed);
}

TEST(ColorGradeGenerator, YuvCells) {
  TRef<TSysBitmap> t = Table(pfA8R8G8B8);
  FillYUVLUT(*t);
  struct Case {
    int32_t x, y, z;  // red-difference, blue-difference and luma steps
    std::array<int, 3> bgr;
  };
  const Case cases[] = {
      {16, 16, 2, {8, 0, 6}},        // Y 0, U and V 4
      {15, 15, 2, {0, 6, 0}},        // U and V -5: only green rises above black
      {15, 15, 31, {255, 255, 255}},  // luma 255 with neutral chroma: 233 x 255 / 219 is above 255
      {31, 0, 16, {0, 81, 255}},     // chroma at its ends: red and blue clamp
      {16, 16, 3, {17, 4, 15}},       // luma step 3 is level 24 (8n + n div 4), not 255 x 3 / 31: green 4, not 5
  };
  for (const Case& c : cases) EXPECT_EQ(Cell(*t, c.x, c.z * 32 + c.y), c.bgr) << c.x << "," << c.y << "," << c.z;
}

TEST(ColorGradeGeneratorOracle, YuvTableWithinTwoOfFfmpeg) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  // Planar 4:4:4 frame of 32 x 1024: Y = L(z), U = L(y), V = L(x).
  Bytes yuv(3 * LUTWidth * LUTRows);
  for (int32_t row = 0; row < LUTRows; ++row)
    for (int32_t x = 0; x < LUTWidth; ++x) {
      const size_t i = static_cast<size_t>(row) * LUTWidth + x;
      yuv[i] = static_cast<uint8_t>(LUTLevel(row / 32));
      yuv[LUTWidth * LUTRows + i] = static_cast<uint8_t>(LUTLevel(row % 32));
      yuv[2 * LUTWidth * LUTRows + i] = static_cast<uint8_t>(LUTLevel(x));
    }
  const std::string in = dir.File("in.yuv"), out = dir.File("out.bgra");
  ASSERT_TRUE(WriteFileBytes(in, yuv));
  ASSERT_TRUE(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv444p", "-s", "32x1024",
                          "-i", in, "-vf", "scale=in_range=tv:in_color_matrix=bt601:flags=accurate_rnd+full_chroma_int",
                          "-pix_fmt", "bgra", "-f", "rawvideo", "-y", out}));
  const Bytes bgra = ReadFileBytes(out);
  ASSERT_EQ(bgra.size(), static_cast<size_t>(4 * LUTWidth * LUTRows));
  TRef<TSysBitmap> t = Table(pfA8R8G8B8);
  FillYUVLUT(*t);
  int worst = 0;
  for (int32_t row = 0; row < LUTRows; ++row)
    for (int32_t x = 0; x < LUTWidth; ++x) {
      // Where both luma and blue difference lie above the limited range
      // (Y above 235, U above 240), ffmpeg's integer path wraps blue
      // (about 515) to 0; those corners are no colour of a real video.
      if (LUTLevel(row / 32) > 235 && LUTLevel(row % 32) > 240) continue;
      const uint8_t* want = &bgra[(static_cast<size_t>(row) * LUTWidth + x) * 4];
      const uint8_t* got = t->ScanLine(row) + 4 * x;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(got[c] - want[c]);
        worst = std::max(worst, d);
        if (d > 2) {
          ADD_FAILURE() << "cell " << x << "," << row << " channel " << c << ": " << int(got[c]) << " ffmpeg "
                        << int(want[c]);
          return;
        }
      }
    }
  EXPECT_LE(worst, 2);
}

TEST(ColorGradeGenerator, ColorManagedTablesAreSharedPerProfileAndKeptWhileHeld) {
  InstallICCTransformProvider();
  struct TRestore {
    ~TRestore() { ColorManagementDisabledHook() = nullptr; }
  } restore;
  TRef<TSysBitmap> identity = Table(pfA8R8G8B8);
  TRef<TSysBitmap> yuv = Table(pfA8R8G8B8);
  FillIdentityLUT32(*identity);
  FillYUVLUT(*yuv);
  auto sameCells = [](const TSysBitmap& a, const TSysBitmap& b, int tolerance) {
    for (int32_t y = 0; y < LUTRows; ++y)
      for (int32_t i = 0; i < LUTWidth * 4; ++i)
        if (std::abs(a.ScanLine(y)[i] - b.ScanLine(y)[i]) > tolerance) return false;
    return true;
  };

  // The default profile is sRGB: the RGB table is the identity itself; the
  // YUV table goes through a transform between two sRGB profiles.
  TRef<TSysBitmap> rgbDefault = GetColorManagedLUT(true, nullptr);
  EXPECT_TRUE(sameCells(*rgbDefault, *identity, 0));
  EXPECT_EQ(GetColorManagedLUT(true, SRGBColorProfile()), rgbDefault);
  EXPECT_TRUE(sameCells(*GetColorManagedLUT(false, nullptr), *yuv, 1));

  // Another profile replaces the slot; the old table stays intact for its holder.
  TRef<TSysBitmap> adobe = GetColorManagedLUT(true, AdobeRGBColorProfile());
  EXPECT_NE(adobe, rgbDefault);
  EXPECT_FALSE(sameCells(*adobe, *identity, 2));
  EXPECT_TRUE(sameCells(*rgbDefault, *identity, 0));
  EXPECT_EQ(GetColorManagedLUT(true, AdobeRGBColorProfile()), adobe);

  // Without colour management every request gets the unmanaged table.
  ColorManagementDisabledHook() = [] { return true; };
  TRef<TSysBitmap> plain = GetColorManagedLUT(true, AdobeRGBColorProfile());
  EXPECT_TRUE(sameCells(*plain, *identity, 0));
  EXPECT_EQ(GetColorManagedLUT(true, FunkyRGBColorProfile()), plain);
  EXPECT_TRUE(sameCells(*GetColorManagedLUT(false, AdobeRGBColorProfile()), *yuv, 0));
}

// Every draw of a video frame asks for its table: only a new kind or
// profile (or the colour-management switch) makes one.
TEST(ColorGradeGenerator, ManagedTableIsMadeOncePerKindAndProfile) {
  InstallICCTransformProvider();
  struct TRestore {
    ~TRestore() { ColorManagementDisabledHook() = nullptr; }
  } restore;
  struct TStep {
    bool rgb;
    TColorProfile* profile;
    bool disabled;
    uint64_t made;  // tables made by this request
  };
  // The first request fills the slot whatever it held before.
  (void)GetColorManagedLUT(false, FunkyRGBColorProfile());
  const TStep steps[] = {
      {false, AdobeRGBColorProfile(), false, 1}, {false, AdobeRGBColorProfile(), false, 0},
      {false, AdobeRGBColorProfile(), false, 0}, {true, AdobeRGBColorProfile(), false, 1},
      {false, AdobeRGBColorProfile(), false, 0},  // each kind keeps its own
      {false, SRGBColorProfile(), false, 1},      {false, nullptr, false, 0},  // nil is the default, sRGB
      {false, AdobeRGBColorProfile(), false, 1},  // the slot held sRGB
      {false, AdobeRGBColorProfile(), true, 1},   {false, SRGBColorProfile(), true, 0},
      {false, AdobeRGBColorProfile(), false, 1},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const TStep& s = steps[i];
    ColorManagementDisabledHook() = [off = s.disabled] { return off; };
    const uint64_t before = ColorManagedLUTBuilds();
    TRef<TSysBitmap> t = GetColorManagedLUT(s.rgb, s.profile);
    ASSERT_TRUE(t);
    EXPECT_EQ(ColorManagedLUTBuilds() - before, s.made) << "step " << i;
  }
}

TEST(ColorGradeGeneratorOracle, ManagedTableWithinOneOfTransicc) {
  if (!HaveProgram("transicc")) GTEST_SKIP() << "no transicc";
  InstallICCTransformProvider();
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::vector<uint8_t>& icc = AdobeRGBColorProfile()->Data();
  ASSERT_TRUE(WriteFileBytes(dir.File("adobe.icc"), Bytes(icc.begin(), icc.end())));
  TRef<TSysBitmap> managed = GetColorManagedLUT(true, AdobeRGBColorProfile());
  int32_t seen = 0;
  // transicc refuses data sets much above 32,000 numbers: 8 batches of 128 rows.
  for (int32_t first = 0; first < LUTRows; first += 128) {
    std::string cgats =
        "CGATS.17\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B\nEND_DATA_FORMAT\n"
        "NUMBER_OF_SETS 4096\nBEGIN_DATA\n";
    for (int32_t row = first; row < first + 128; ++row)
      for (int32_t x = 0; x < LUTWidth; ++x)
        cgats += std::to_string(row * LUTWidth + x) + " " + std::to_string(LUTLevel(x)) + " " +
                 std::to_string(LUTLevel(row % 32)) + " " + std::to_string(LUTLevel(row / 32)) + "\n";
    cgats += "END_DATA\n";
    ASSERT_TRUE(WriteFileBytes(dir.File("in.txt"), Bytes(cgats.begin(), cgats.end())));
    std::remove(dir.File("out.txt").c_str());
    ASSERT_TRUE(RunProgram({"transicc", "-i*sRGB", "-o" + dir.File("adobe.icc"), dir.File("in.txt"), dir.File("out.txt")}));
    const Bytes out = ReadFileBytes(dir.File("out.txt"));
    const std::string text(out.begin(), out.end());
    const size_t begin = text.find("BEGIN_DATA\n");
    ASSERT_NE(begin, std::string::npos);
    std::istringstream lines(text.substr(begin + 11));
    int32_t id;
    double r, g, b;
    while (lines >> id >> r >> g >> b) {
      ASSERT_TRUE(id >= first * LUTWidth && id < (first + 128) * LUTWidth);
      const uint8_t* p = managed->ScanLine(id / LUTWidth) + 4 * (id % LUTWidth);
      const double want[3] = {b, g, r};
      for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(p[c] - want[c]), 1.0) << "cell " << id << " channel " << c;
      ++seen;
    }
  }
  EXPECT_EQ(seen, LUTWidth * LUTRows);
}

// Threads asking for both kinds and two profiles at once each get a whole
// table of the kind and profile asked for, also while others replace it.
TEST(ColorGradeGeneratorThreads, ManagedTablesUnderConcurrentRequests) {
  InstallICCTransformProvider();
  TRef<TSysBitmap> identity = Table(pfA8R8G8B8);
  FillIdentityLUT32(*identity);
  const std::array<int, 3> adobeProbe = Cell(*GetColorManagedLUT(true, AdobeRGBColorProfile()), 20, 5 * 32 + 9);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n)
    threads.emplace_back([&, n] {
      for (int i = 0; i < 40; ++i) {
        const bool adobe = (i + n) % 2 == 0;
        TRef<TSysBitmap> t = GetColorManagedLUT(true, adobe ? AdobeRGBColorProfile() : SRGBColorProfile());
        const auto probe = Cell(*t, 20, 5 * 32 + 9);
        if (probe != (adobe ? adobeProbe : Cell(*identity, 20, 5 * 32 + 9))) ++wrong;
        (void)GetColorManagedLUT(false, nullptr);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace in_ColorGradeGeneratorTest
