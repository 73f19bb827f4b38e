// Filtered rescaling of 8-bit masks: the kernels, identity, flat fields
// staying flat up to the mirrored edges, the transfer table, cancelling and
// the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "foundation/ovException.h"
#include "imaging/Resample.h"
#include "imaging/ovPixelFormat.h"

namespace in_ResampleTest {

namespace {

// Gives the bitmap a known value in every pixel. Destinations get a fill that differs from the
// expected result (9, 77), so a pixel that was never written shows up in the comparison.
TRef<TSysBitmap> Mask(int32_t w, int32_t h, uint8_t fill = 0) {
  TRef<TSysBitmap> b = CreateSysDirectBitmap(w, h, pfA8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->ScanLine(y)[x] = fill;
  return b;
}

// Looks the kernel up by its table name. An unknown name records a failure and returns the first
// entry, because a reference must refer to something; the calling test then runs on but is already
// marked failed.
const TResampleFilterInfo& Filter(const char* name) {
  for (const TResampleFilterInfo& f : ResampleFilters)
    if (std::string(f.Name) == name) return f;
  ADD_FAILURE() << name;
  return ResampleFilters[0];
}

}  // namespace

TEST(Resample, Kernels) {
  struct Case {
    const char* name;
    float support, x, expected;
  };
  // The two Box rows fix the kernel as half-open: +0.5 counts, -0.5 does not, so a sample midway
  // between two pixels falls to one of them only. The others follow from the formulas: Bell at 1
  // is (1.5 - 1)^2 / 2 = 0.125, and B-Spline at -1, 0 and 1 gives 1/6 + 2/3 + 1/6 = 1.
  const Case cases[] = {
      {"Box", 0.5f, 0.5f, 1.0f},   {"Box", 0.5f, -0.5f, 0.0f},       {"Triangle", 1.0f, 0.25f, 0.75f},
      {"Hermite", 1.0f, 0.5f, 0.5f}, {"Bell", 1.5f, 1.0f, 0.125f},   {"B-Spline", 2.0f, 0.0f, 2.0f / 3.0f},
      {"B-Spline", 2.0f, -1.0f, 1.0f / 6.0f}, {"B-Spline", 2.0f, 2.0f, 0.0f}, {"Lanczos3", 3.0f, 0.0f, 1.0f},
      {"Lanczos3", 3.0f, 1.0f, 0.0f}, {"Mitchell", 2.0f, 0.0f, 8.0f / 9.0f}, {"Mitchell", 2.0f, 1.0f, 1.0f / 18.0f},
  };
  for (const Case& c : cases) {
    const TResampleFilterInfo& f = Filter(c.name);
    EXPECT_EQ(f.Support, c.support) << c.name;
    EXPECT_NEAR(f.Filter(c.x), c.expected, 1e-6) << c.name << " at " << c.x;
  }
}

TEST(Resample, BoxAtScaleOneIsTheIdentity) {
  TRef<TSysBitmap> src = Mask(7, 5);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) src->ScanLine(y)[x] = static_cast<uint8_t>((x * 37 + y * 101) & 0xFF);
  // Puts both extremes into opposite corners, where the pattern alone gives 0 and 114. Full white
  // has to come back as exactly 255.
  src->ScanLine(0)[0] = 255;
  src->ScanLine(4)[6] = 0;
  TRef<TSysBitmap> dst = Mask(7, 5, 9);
  Resample(*src, *dst, BoxFilter, 0.5f, 1.0f, nullptr, nullptr, {});
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(dst->ScanLine(y)[x], src->ScanLine(y)[x]) << x << "," << y;
}

// A flat source stays flat everywhere only when the edges are mirrored:
// reading zeros or other memory past the edge would darken or spoil the
// border. The 2 x 2 case reads indexes one step beyond a single mirror.
TEST(Resample, FlatFieldsStayFlatToTheEdges) {
  struct Case {
    int32_t sw, sh, dw, dh;
    float scale;
  };
  // In the second case the scaled source is only 10 x 7.5 pixels, less than the 11 x 8 target, so
  // the last column lies wholly past the source's right edge and is fed by mirrored samples alone.
  const Case cases[] = {{2, 2, 8, 8, 4.0f}, {40, 30, 11, 8, 0.25f}, {6, 6, 18, 18, 3.0f}, {33, 21, 4, 3, 1.0f / 9}};
  for (const Case& c : cases) {
    TRef<TSysBitmap> src = Mask(c.sw, c.sh, 200);
    TRef<TSysBitmap> dst = Mask(c.dw, c.dh);
    Resample(*src, *dst, BSplineFilter, 2.0f, c.scale, nullptr, nullptr, {});
    // One level of slack allows for rounding of the weights; a border that took in zeros would
    // fall much further below 200.
    for (int32_t y = 0; y < c.dh; ++y)
      for (int32_t x = 0; x < c.dw; ++x)
        EXPECT_NEAR(dst->ScanLine(y)[x], 200, 1) << c.sw << "x" << c.sh << " at " << x << "," << y;
  }
}

// The source equals its own transpose, so the result must too. Equality is exact: filtering along
// rows and along columns has to round alike. The last check makes sure the picture is not simply
// flat, as the corner over a white pixel must be brighter than the one over a black pixel.
TEST(Resample, MirroredTwoByTwoIsSymmetric) {
  TRef<TSysBitmap> src = Mask(2, 2);
  src->ScanLine(0)[0] = 255;
  src->ScanLine(1)[1] = 255;
  TRef<TSysBitmap> dst = Mask(8, 8);
  Resample(*src, *dst, BSplineFilter, 2.0f, 4.0f, nullptr, nullptr, {});
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(dst->ScanLine(y)[x], dst->ScanLine(x)[y]) << x << "," << y;
  EXPECT_GT(dst->ScanLine(0)[0], dst->ScanLine(0)[7]);
}

TEST(Resample, TransferTableMapsTheTwelveBitLevel) {
  std::vector<uint8_t> invert(ResampleTransferSize);
  // The table is indexed by the 12-bit level, 16 levels to each 8-bit value. Level 4094 gives 255
  // - 255 = 0, and level 2055 gives 255 - 128 = 127.
  for (int32_t k = 0; k < ResampleTransferSize; ++k) invert[static_cast<size_t>(k)] = static_cast<uint8_t>(255 - k / 16);
  struct Case {
    uint8_t in, out;
  };
  // 255 becomes 65525 in the intermediate image, level 4094.
  const Case cases[] = {{0, 255}, {255, 0}, {128, 127}};  // 128: level 2055
  for (const Case& c : cases) {
    TRef<TSysBitmap> src = Mask(4, 4, c.in);
    TRef<TSysBitmap> dst = Mask(4, 4);
    Resample(*src, *dst, BoxFilter, 0.5f, 1.0f, nullptr, invert.data(), {});
    EXPECT_EQ(dst->ScanLine(2)[1], c.out) << int{c.in};
  }
}

TEST(Resample, CancelLeavesUnreachedPixels) {
  TRef<TSysBitmap> src = Mask(10, 10, 100);
  TRef<TSysBitmap> dst = Mask(20, 20, 77);
  int32_t calls = 0;
  // Cancels at the first call. The source is flat 100, so had the middle pixel been written it
  // would no longer hold the 77 it started with.
  Resample(*src, *dst, BSplineFilter, 2.0f, 2.0f, nullptr, nullptr, [&](TRefObject*, bool& cancel) {
    ++calls;
    cancel = true;
  });
  EXPECT_GT(calls, 0);
  EXPECT_EQ(dst->ScanLine(10)[10], 77);
}

TEST(Resample, CallbackGetsTheOwner) {
  TRef<TSysBitmap> src = Mask(3, 3, 10);
  TRef<TSysBitmap> dst = Mask(3, 3);
  TRefObject* seen = nullptr;
  // The source merely serves as a recognisable owner object. The callback leaves the cancel flag
  // alone, so the run must also finish and deliver the 10.
  Resample(*src, *dst, BoxFilter, 0.5f, 1.0f, src.Get(), nullptr, [&](TRefObject* owner, bool&) { seen = owner; });
  EXPECT_EQ(seen, src.Get());
  EXPECT_EQ(dst->ScanLine(1)[1], 10);
}

TEST(Resample, Refusals) {
  struct Case {
    const char* what;
    int32_t sw, sh;
    TPixelFormat** srcFormat;
    TPixelFormat** dstFormat;
    float scale;
    // Null means that the text is not checked, while an empty string demands an empty message.
    const char16_t* message;
  };
  const Case cases[] = {
      {"1 x 10", 1, 10, &pfA8, &pfA8, 1.0f, u"Source bitmap too small"},
      {"10 x 1", 10, 1, &pfA8, &pfA8, 1.0f, u"Source bitmap too small"},
      {"32-bit source", 4, 4, &pfA8R8G8B8, &pfA8, 1.0f, u""},
      {"24-bit target", 4, 4, &pfA8, &pfR8G8B8, 1.0f, u""},
      {"zero scale", 4, 4, &pfA8, &pfA8, 0.0f, nullptr},
      {"NaN scale", 4, 4, &pfA8, &pfA8, std::numeric_limits<float>::quiet_NaN(), nullptr},
      {"vanishing scale", 4, 4, &pfA8, &pfA8, 1e-30f, nullptr},
  };
  for (const Case& c : cases) {
    TRef<TSysBitmap> src = CreateSysDirectBitmap(c.sw, c.sh, *c.srcFormat);
    TRef<TSysBitmap> dst = CreateSysDirectBitmap(4, 4, *c.dstFormat);
    // A sentinel in the first byte: a refusal has to come before anything is written to the
    // target, which is checked after the catch.
    dst->ScanLine(0)[0] = 42;
    try {
      Resample(*src, *dst, BSplineFilter, 2.0f, c.scale, nullptr, nullptr, {});
      ADD_FAILURE() << c.what << ": no assertion";
    } catch (const EAssertionFailed& e) {
      if (c.message) {
        EXPECT_EQ(e.Message(), c.message) << c.what;
      }
      EXPECT_EQ(e.Module(), "Resample") << c.what;
    }
    EXPECT_EQ(dst->ScanLine(0)[0], 42) << c.what;
  }
}

}  // namespace in_ResampleTest
