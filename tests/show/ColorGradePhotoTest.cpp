// A photograph graded through the 32 x 32 x 32 table, looked up trilinearly
// between the table's grid levels, against the same filters applied to its
// pixels directly. A swapped axis or a wrong cell order shows at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/ovIni.h"
#include "imaging/ImagingTools.h"
#include "show/ovVekObjectFilters.h"

namespace in_ColorGradePhotoTest {

namespace {

using namespace testing_imaging;

TRef<TIniObject> Node(const char16_t* name, std::initializer_list<std::pair<const char16_t*, const char16_t*>> keys) {
  TRef<TIniObject> node = TIniObject::Create(name, u"Filter");
  for (const auto& [key, value] : keys) TIniItem::SetString(TIniList::GetOrAddItem(node.Get(), key), value);
  return node;
}

// Cells of 32-wide tables of 1024 rows (B, G, R, A bytes each).
struct TCells {
  std::vector<uint8_t> Bytes;
  explicit TCells(size_t count) : Bytes(((count + 32767) / 32768) * 32768 * 4) {}
  void Apply(TObjectFilter* chain) {
    for (size_t start = 0; start < Bytes.size(); start += 32768 * 4) {
      TLockedLUT lut;
      for (size_t y = 0; y < 1024; ++y) lut.RowStarts.push_back(&Bytes[start + y * 32 * 4]);
      ApplyChainToLUT(chain, lut, 32, 1024);
    }
  }
};

// The level of grid point n of the identity table.
int32_t Level(int32_t n) { return 8 * n + n / 4; }

}  // namespace

TEST(ColorGradePhotoOracle, TrilinearLookupMatchesDirectFilters) {
  if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string photo = std::string(OV_TESTDATA_DIR) + "/exif-samples/Canon_40D.jpg";
  ASSERT_TRUE(RunProgram({"convert", photo, "-strip", "-resize", "160x120", dir.File("photo.ppm")}));
  Picture pic;
  ASSERT_TRUE(DecodePnm(ReadFileBytes(dir.File("photo.ppm")), pic));
  ASSERT_EQ(pic.Channels, 3);
  const size_t n = static_cast<size_t>(pic.Width) * pic.Height;

  // Filters that move the three channels differently, so that a swapped
  // axis cannot pass.
  TRef<TObjectFilter> chain;
  for (TRef<TIniObject> node : {Node(u"BrightContrast", {{u"bright", u"10"}, {u"contrast", u"15"}}),
                                Node(u"Levels", {{u"Min", u"10"}, {u"Med", u"-15"}, {u"Max", u"245"}}),
                                Node(u"Colorization", {{u"Amount", u"60"}, {u"Color", u"200,120,40"}})})
    chain = Prepend(CreateFilter(node.Get()), std::move(chain));

  TCells direct(n);
  for (size_t i = 0; i < n; ++i) {
    direct.Bytes[i * 4 + 0] = pic.Pixels[i * 3 + 2];
    direct.Bytes[i * 4 + 1] = pic.Pixels[i * 3 + 1];
    direct.Bytes[i * 4 + 2] = pic.Pixels[i * 3 + 0];
  }
  direct.Apply(chain.Get());

  // Blue along x, green along y mod 32, red along y div 32.
  TCells table(32768);
  for (int32_t y = 0; y < 1024; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      uint8_t* p = &table.Bytes[(static_cast<size_t>(y) * 32 + x) * 4];
      p[0] = static_cast<uint8_t>(Level(x));
      p[1] = static_cast<uint8_t>(Level(y % 32));
      p[2] = static_cast<uint8_t>(Level(y / 32));
    }
  table.Apply(chain.Get());
  auto cell = [&](int32_t r, int32_t g, int32_t b, int32_t channel) {
    return static_cast<double>(table.Bytes[((static_cast<size_t>(r) * 32 + g) * 32 + b) * 4 + channel]);
  };

  int worst = 0;
  for (size_t i = 0; i < n; ++i) {
    // Between the two grid levels around each channel's value.
    std::array<int32_t, 3> lo{};
    std::array<double, 3> f{};
    for (int c = 0; c < 3; ++c) {
      const int32_t v = pic.Pixels[i * 3 + c];
      int32_t n = 0;
      while (n < 30 && Level(n + 1) <= v) ++n;
      lo[c] = n;
      f[c] = static_cast<double>(v - Level(n)) / (Level(n + 1) - Level(n));
    }
    for (int channel = 0; channel < 3; ++channel) {
      double v = 0;
      for (int k = 0; k < 8; ++k) {
        const int dr = k & 1, dg = (k >> 1) & 1, db = (k >> 2) & 1;
        const double w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
        v += w * cell(lo[0] + dr, lo[1] + dg, lo[2] + db, channel);
      }
      worst = std::max(worst, static_cast<int>(std::round(std::abs(v - direct.Bytes[i * 4 + channel]))));
    }
  }
  EXPECT_LE(worst, 3);
}

}  // namespace in_ColorGradePhotoTest
