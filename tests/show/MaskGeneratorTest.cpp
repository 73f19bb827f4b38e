/*
 * Follows a mask from its name to its pixels: colon-separated fields are parsed into parameters,
 * the parameters are drawn into a bitmap, and the result is held against plain geometry or a numpy
 * model. The name tests cover writing, reading back and the defaults for bad fields. The picture
 * tests draw from a field string, and one of them sets a progress callback to stop the drawing
 * early. Fields in a name run width, height, kind, softness, amount, phase, angle, zero phase,
 * orientation.
 */
#include "show/MaskGenerator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "imaging/ImagingTools.h"
#include "imaging/ovPixelFormat.h"

namespace in_MaskGeneratorTest {

using testing_imaging::ReadFileBytes;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;

namespace {

const std::string kPython = "/usr/bin/python3";

String Name(const char* fields) { return String(kPresetMaskPrefix) + FromUTF8(fields); }

// The picture as red, green, blue bytes, rows top first.
std::vector<uint8_t> Rgb(TSysBitmap& b) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      // Rows hold blue, green, red, so each pixel is turned round here to match the byte order of
      // the model's files.
      out.push_back(row[3 * x + 2]);
      out.push_back(row[3 * x + 1]);
      out.push_back(row[3 * x]);
    }
  }
  return out;
}

// Goes through the name parser instead of filling the parameters by hand, so a short field string
// is enough and what it leaves out takes the parser's defaults.
TRef<TSysBitmap> Draw(const char* fields) {
  TPresetMaskParams p;
  ParsePresetMaskName(p, Name(fields));
  return MakeRef<TMaskGenerator>()->RenderBitmap(p);
}

// Reads the blue byte alone, which is enough for grey masks, whose channels are equal. Normal maps
// need Rgb instead.
uint8_t Grey(TSysBitmap& b, int32_t x, int32_t y) { return b.ScanLine(y)[3 * x]; }

// Floats are compared exactly, because a name must give back the same value it was written from. A
// new parameter has to be added here, or the round trip would not notice its loss.
bool SameParams(const TPresetMaskParams& a, const TPresetMaskParams& b) {
  return a.MaskKind == b.MaskKind && a.MaskSoft == b.MaskSoft && a.MaskAmount == b.MaskAmount &&
         a.MaskPhase == b.MaskPhase && a.MaskZeroPhase == b.MaskZeroPhase && a.MaskAngle == b.MaskAngle &&
         a.MaskWidth == b.MaskWidth && a.MaskHeight == b.MaskHeight && a.MaskOrientation == b.MaskOrientation;
}

// The braces list kind, softness, amount, phase, zero phase, angle, width, height, orientation,
// while the name puts the sizes first and zero phase after the angle. So {3, 0, 4, -12.5f, true,
// 45, 64, 48, 1} is written 64:48:3:0:4:-12.5:45:1:1.
TEST(MaskGeneratorName, WritesAndReadsBack) {
  struct Case {
    TPresetMaskParams p;
    const char* fields;
  } cases[] = {
      {{1, 20, 0, 0, false, 0, 512, 512, 0}, "512:512:1:20:0:0:0:0:0"},
      {{0, 0.1f, 100, 0, false, 0, 200, 100, 0}, "200:100:0:0.1000000014901161:100:0:0:0:0"},
      {{3, 0, 4, -12.5f, true, 45, 64, 48, 1}, "64:48:3:0:4:-12.5:45:1:1"},
      {{4, 0, 3.25f, 50, false, -90, 1, 2147483647, -3}, "1:2147483647:4:0:3.25:50:-90:0:-3"},
      {{2, 1e-10f, 1e10f, 0, false, 0, 7, 9, 2},
       "7:9:2:0.0000000001:10000000000:0:0:0:2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUTF8(PresetMaskName(c.p)), "PresetedMask:" + std::string(c.fields));
    TPresetMaskParams back;
    // Sixteen decimals leave 1e-10 only seven digits, still enough to read back the same single.
    ParsePresetMaskName(back, PresetMaskName(c.p));
    EXPECT_TRUE(SameParams(back, c.p)) << c.fields;
  }
}

// A bad field falls back by itself, width and height to 512 and the others to zero or false, while
// its neighbours keep their values. The reader does not judge sizes: -5 is a whole number and
// stays as the width. Refusing such sizes is left to PresetMaskSizeAllowed.
TEST(MaskGeneratorName, BadFieldsTakeDefaults) {
  const std::string longField(256, '7');
  struct Case {
    std::string fields;
    int32_t width, height;
    uint8_t kind;
    float soft;
    bool zeroPhase;
    int32_t orientation;
  } cases[] = {
      {"", 512, 512, 0, 0, false, 0},                            // nothing at all
      {"100:50", 100, 50, 0, 0, false, 0},                       // missing fields start from zeros
      {"abc:50:1:20:0:0:0:0:0", 512, 50, 1, 20, false, 0},       // letters
      {" 100:  60:1: 5:0:0:0:1:0", 100, 60, 1, 5, true, 0},      // leading blanks are skipped
      {"100:60:7:NaN:0:0:0:true:0", 100, 60, 0, 0, false, 0},    // unknown kind, NaN, "true"
      {"100:60:-1:inf:0:0:0:01:x", 100, 60, 0, 0, false, 0},     // negative kind, inf, "01"
      {"2147483648:60:1:1e39:0:0:0:0:9", 512, 60, 1, 0, false, 9},  // beyond 32 bits / single
      {"-5:1000000000:1:2:0:0:0:0:0", -5, 1000000000, 1, 2, false, 0},
      {longField + ":10:1:" + longField + ":0:0:0:0:0", 512, 10, 1, 0, false, 0},
  };
  for (const Case& c : cases) {
    TPresetMaskParams p;
    p.MaskSoft = 99;  // the reader starts from the defaults, not from p
    ParsePresetMaskName(p, Name(c.fields.c_str()));
    EXPECT_EQ(p.MaskWidth, c.width) << c.fields;
    EXPECT_EQ(p.MaskHeight, c.height) << c.fields;
    EXPECT_EQ(p.MaskKind, c.kind) << c.fields;
    EXPECT_EQ(p.MaskSoft, c.soft) << c.fields;
    EXPECT_EQ(p.MaskZeroPhase, c.zeroPhase) << c.fields;
    EXPECT_EQ(p.MaskOrientation, c.orientation) << c.fields;
  }
}

// These sizes all fit 32 bits, so the reader keeps them and the limit check has to refuse them.
// 40000 by 40000 would be 1.6 billion pixels, or 4.8 billion bytes at three each, more than 32
// bits can count.
TEST(MaskGenerator, SizesOutsideThePictureLimitsGiveNoPicture) {
  const char* names[] = {"0:10:1:0:0:0:0:0:0", "10:-1:1:0:0:0:0:0:0", "1000000000:10:0:0:0:0:0:0:0",
                         "40000:40000:2:0:0:0:0:0:0", "-2147483648:1:3:0:0:0:0:0:0"};
  for (const char* n : names) {
    TPresetMaskParams p;
    ParsePresetMaskName(p, Name(n));
    EXPECT_FALSE(PresetMaskSizeAllowed(p)) << n;
    EXPECT_EQ(MakeRef<TMaskGenerator>()->Render(p), nullptr) << n;
  }
  // The smallest picture of every kind is drawn.
  for (const char* n : {"1:1:0:50:100:0:0:0:0", "1:1:1:0:0:0:0:0:0", "1:1:2:0:0:0:0:0:0", "1:1:3:0:1:0:0:0:1",
                        "1:1:4:0:3:0:0:0:0", "2:1:4:0:3:0:0:0:0"})
    EXPECT_NE(Draw(n), nullptr) << n;
}

// The image's name is written from the parsed parameters, not copied from the text: the bad width
// shows as 512, and 20.0 becomes 20.
TEST(MaskGenerator, ImageIsNamedWithTheCanonicalName) {
  TPresetMaskParams p;
  ParsePresetMaskName(p, Name(" 64 :32:1:20.0:0:0:0:0:0"));  // a field with a trailing blank is not a number
  TRef<TImage> image = MakeRef<TMaskGenerator>()->Render(p);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(ToUTF8(image->Params().Name), "PresetedMask:512:32:1:20:0:0:0:0:0");
  EXPECT_EQ(image->Width(), 512);
  EXPECT_EQ(image->PixelFormat(), pfR8G8B8);
}

TEST(MaskGenerator, HardEllipseIsTwoLevelAndTouchesTheSides) {
  TRef<TSysBitmap> b = Draw("100:50:1:0:0:0:0:0:0");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->Width(), 100);
  ASSERT_EQ(b->Height(), 50);
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      const uint8_t v = Grey(*b, x, y);
      // Softness 0 leaves no ramp, so no grey in between may appear.
      ASSERT_TRUE(v == 0 || v == 255) << x << "," << y;
    }
  EXPECT_EQ(Grey(*b, 1, 24), 255);
  EXPECT_EQ(Grey(*b, 0, 24), 0);  // 49.51 from the centre, the edge at 49.5
  EXPECT_EQ(Grey(*b, 98, 25), 255);
  // Rows count double in a picture twice as wide as high. From the centre (49.5, 24.5) this pixel
  // is 0.5 across and 24.5 * 2 = 49 down, about 49.003 in all, inside the edge at 49.5.
  EXPECT_EQ(Grey(*b, 49, 0), 255);
  EXPECT_EQ(Grey(*b, 0, 0), 0);
  EXPECT_EQ(Grey(*b, 99, 49), 0);
  // A pixel exactly on the edge distance is inside.
  TRef<TSysBitmap> tie = Draw("3:3:1:0:0:0:0:0:0");
  // The centre is (1, 1) and the edge lies at (3 - 1) / 2 = 1. This pixel is exactly 1 away, while
  // the corner is 1.41 away and stays black.
  EXPECT_EQ(Grey(*tie, 0, 1), 255);
  EXPECT_EQ(Grey(*tie, 1, 0), 255);
  EXPECT_EQ(Grey(*tie, 0, 0), 0);
}

TEST(MaskGenerator, RoundRectCornersAreQuarterCircles) {
  TRef<TSysBitmap> b = Draw("200:100:0:0:100:0:0:0:0");
  ASSERT_NE(b, nullptr);
  // Radius 50, softness 1: a one-pixel ramp just inside the circle about
  // (50, 50).
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 50; ++x) {
      const double d = std::hypot(x - 50.0, y - 50.0);
      const uint8_t v = Grey(*b, x, y);
      // Distances from 49 to 50 belong to the ramp and are left unchecked.
      if (d > 50) {
        EXPECT_EQ(v, 0) << x << "," << y;
      }
      if (d < 49) {
        EXPECT_EQ(v, 255) << x << "," << y;
      }
    }
  EXPECT_EQ(Grey(*b, 100, 50), 255);
  // Amount 0 is all white.
  TRef<TSysBitmap> flat = Draw("31:17:0:80:0:0:0:0:0");
  // With no rounded corners the softness of 80 has nothing to fade.
  for (uint8_t v : Rgb(*flat)) ASSERT_EQ(v, 255);
}

TEST(MaskGenerator, VerticalWavesChangeFromRowToRowOnly) {
  TRef<TSysBitmap> b = Draw("40:90:3:0:3:0:30:0:1");
  ASSERT_NE(b, nullptr);
  const std::vector<uint8_t> rgb = Rgb(*b);
  int32_t peaks = 0;
  for (int32_t y = 0; y < 90; ++y) {
    for (int32_t x = 1; x < 40; ++x)
      for (int32_t c = 0; c < 3; ++c) ASSERT_EQ(rgb[(y * 40 + x) * 3 + c], rgb[(y * 40) * 3 + c]) << y;
    // Neighbours wrap around, row 0 following row 89, so a peak at the top or bottom edge is still
    // found.
    const int32_t prev = rgb[((y + 89) % 90 * 40) * 3], cur = rgb[(y * 40) * 3], next = rgb[((y + 1) % 90 * 40) * 3];
    // Strictly above the row before but only not below the row after: a level top of several rows
    // counts once, at its first row. Amount 3 gives three waves over the height, hence three
    // peaks.
    if (cur > prev && cur >= next) ++peaks;
  }
  EXPECT_EQ(peaks, 3);
}

TEST(MaskGenerator, RippleCentreAndOutsideAreFlat) {
  TRef<TSysBitmap> b = Draw("64:40:4:0:3:10:0:0:0");
  ASSERT_NE(b, nullptr);
  const std::vector<uint8_t> rgb = Rgb(*b);
  auto at = [&](int32_t x, int32_t y) {
    const size_t i = (static_cast<size_t>(y) * 64 + x) * 3;
    return std::array<uint8_t, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
  };
  // The normal that points straight out of the picture, as a colour.
  const std::array<uint8_t, 3> flat{128, 128, 255};
  EXPECT_EQ(at(32, 20), flat);  // distance 0
  EXPECT_EQ(at(0, 0), flat);    // beyond the radius 20
  EXPECT_EQ(at(63, 39), flat);
  // Halfway to the radius the slope must show, or a picture that is flat everywhere would pass.
  EXPECT_NE(at(32, 10), flat);
}

TEST(MaskGenerator, StopLeavesTheRestBlackAndTheLensUnsmoothed) {
  struct Case {
    const char* fields;
    int32_t rowsDrawn;
  } cases[] = {
      {"30:20:1:10:0:0:0:0:0", 5},
      {"30:20:2:50:0:0:0:0:0", 5},
      {"30:20:3:0:2:0:20:0:0", 5},
      {"30:20:4:0:2:0:0:0:0", 5},
      // The round rectangle's three passes each draw one more row once
      // stopped: top band rows 0..4, then row 15 (bottom band) and row 5 (middle).
      {"30:20:0:20:50:0:0:0:0", 5},
  };
  for (const Case& c : cases) {
    TPresetMaskParams p;
    ParsePresetMaskName(p, Name(c.fields));
    auto gen = MakeRef<TMaskGenerator>();
    int32_t rows = 0;
    gen->OnProgress = [&](TRefObject* owner, bool& stop) {
      EXPECT_EQ(owner, gen.Get());
      // With >= the request stays set if the callback runs again after the fifth row, as it may in
      // the round rectangle's later passes. With == a later call would clear it.
      stop = ++rows >= c.rowsDrawn;
    };
    TRef<TSysBitmap> stopped = gen->RenderBitmap(p);
    // No callback is set here, so this drawing runs to the end and serves as the reference.
    TRef<TSysBitmap> full = MakeRef<TMaskGenerator>()->RenderBitmap(p);
    ASSERT_NE(stopped, nullptr);
    const bool roundRect = p.MaskKind == kMaskRoundRect;
    for (int32_t y = 0; y < 20; ++y) {
      // Amount 50 takes half of the half height 10, so the radius is 5: the top band is rows 0..4,
      // the middle 5..14 and the bottom 15..19. Each later pass leaves just its first row.
      const bool drawn = y < c.rowsDrawn || (roundRect && (y == 15 || y == 5));
      // 90 bytes are 30 pixels of three bytes, so any padding after the pixels stays out of the
      // comparison.
      const std::vector<uint8_t> row(stopped->ScanLine(y), stopped->ScanLine(y) + 90);
      const std::vector<uint8_t> want(full->ScanLine(y), full->ScanLine(y) + 90);
      if (!drawn) {
        EXPECT_EQ(row, std::vector<uint8_t>(90, 0)) << c.fields << " row " << y;
      } else if (p.MaskKind != kMaskLens) {
        EXPECT_EQ(row, want) << c.fields << " row " << y;
      }
    }
    if (p.MaskKind == kMaskLens) {
      // Unsmoothed: the drawn rows are the raw normals (the flat corner
      // stays exactly flat; the full picture differs after smoothing).
      bool differs = false;
      for (int32_t y = 1; y < c.rowsDrawn; ++y)
        differs |= std::vector<uint8_t>(stopped->ScanLine(y), stopped->ScanLine(y) + 90) !=
                   std::vector<uint8_t>(full->ScanLine(y), full->ScanLine(y) + 90);
      // Smoothing is left out after a stop, so the lens rows cannot be held to the full picture as
      // the other kinds are. One difference in rows 1 to 4 is enough.
      EXPECT_TRUE(differs);
    }
  }
}

// Every kind at three sizes against the numpy model: within 1 per channel,
// and wherever the model is flat, exactly flat.
TEST(MaskGeneratorOracle, EveryKindMatchesTheNumpyModel) {
  if (access(kPython.c_str(), X_OK) != 0) GTEST_SKIP() << "no Debian python3";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  // Each string holds kind, softness, amount, phase, angle and zero phase. The orientations below
  // run in parallel, so a new string needs its own entry there.
  const char* params[] = {
      "0 20 100 0 0 0", "0 35 60 0 0 0", "0 10 250 0 0 0", "1 0 0 0 0 0", "1 25 0 0 0 0",
      "2 0 0 0 0 0",    "2 60 0 0 0 0",  "3 0 3 10 30 1",  "3 0 2.5 0 0 0", "3 0 4 -20 200 0",
      "3 0 1 0 90 1",   "3 0 2 40 10 1", "4 0 3 0 0 0",    "4 0 5 37 0 0",
  };
  // Extra orientation for kinds 3 (the last field) and sizes odd, even and
  // flat.
  const int32_t orient[] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 5, 0, 0};
  const std::pair<int32_t, int32_t> sizes[] = {{64, 48}, {33, 71}, {200, 100}};
  std::vector<std::pair<std::string, std::pair<int32_t, int32_t>>> cases;
  {
    std::ofstream out(dir.File("cases.txt"));
    // Fourteen strings at three sizes make 42 cases. The place in this order is the number in the
    // model's file names, 0.rgb to 41.rgb, so the cases vector must be filled in step with the
    // file.
    for (size_t i = 0; i < std::size(params); ++i)
      for (auto [w, h] : sizes) {
        int kind = 0;
        float soft = 0, amount = 0, phase = 0, angle = 0;
        int zero = 0;
        std::sscanf(params[i], "%d %f %f %f %f %d", &kind, &soft, &amount, &phase, &angle, &zero);
        // Adding 2 skips the kind and its blank, which are already written in front of the sizes.
        // "0 20 100 0 0 0" at 64 x 48 becomes "0 64 48 20 100 0 0 0 0". This holds only while the
        // kind is a single digit.
        out << kind << ' ' << w << ' ' << h << ' ' << params[i] + 2 << ' ' << orient[i] << '\n';
        std::string fields = std::to_string(w) + ":" + std::to_string(h) + ":" + std::to_string(kind) + ":" +
                             PresetMaskNumber(soft) + ":" + PresetMaskNumber(amount) + ":" +
                             PresetMaskNumber(phase) + ":" + PresetMaskNumber(angle) + ":" + std::to_string(zero) +
                             ":" + std::to_string(orient[i]);
        cases.push_back({fields, {w, h}});
      }
  }
  // The case file was closed with the block above, so the script sees all of it. The last argument
  // is the folder where its pictures go.
  ASSERT_TRUE(RunProgram({kPython, OV_SOURCE_DIR "/tests/show/mask_oracle.py", dir.File("cases.txt"), dir.File("")}))
      << "numpy model failed";
  for (size_t i = 0; i < cases.size(); ++i) {
    TRef<TSysBitmap> b = Draw(cases[i].first.c_str());
    ASSERT_NE(b, nullptr);
    const std::vector<uint8_t> ours = Rgb(*b);
    const std::vector<uint8_t> model = ReadFileBytes(dir.File(std::to_string(i) + ".rgb"));
    // A different size would make the pixel loop read past the end of the model.
    ASSERT_EQ(ours.size(), model.size()) << cases[i].first;
    int32_t bad = 0;
    for (size_t px = 0; px < ours.size(); px += 3) {
      // A channel off by 1 passes the general tolerance but not here: 127 instead of 128 would
      // tilt a normal that should be straight.
      const bool modelFlat = model[px] == 128 && model[px + 1] == 128 && model[px + 2] == 255;
      for (int c = 0; c < 3; ++c) {
        const int diff = std::abs(ours[px + c] - model[px + c]);
        // The count goes up only for a channel that is off, so all of them are counted while at
        // most three are reported per case.
        if (diff > 1 && ++bad <= 3) ADD_FAILURE() << cases[i].first << " pixel " << px / 3 << " channel " << c;
      }
      // Only normal maps hold this triple (grey masks have equal channels).
      if (modelFlat && (ours[px] != 128 || ours[px + 1] != 128 || ours[px + 2] != 255) && ++bad <= 3)
        ADD_FAILURE() << cases[i].first << " flat pixel " << px / 3;
    }
    EXPECT_EQ(bad, 0) << cases[i].first;
  }
}

}  // namespace

}  // namespace in_MaskGeneratorTest
