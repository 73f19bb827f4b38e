// Contour curves: presets against an independent numpy evaluation, the
// reader's refusals and the preset index rules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ImagingTools.h"
#include "imaging/CurvesUnit.h"

namespace in_CurvesUnitTest {

namespace {

using namespace testing_imaging;

const std::string kPython = "/usr/bin/python3";

std::string OracleScript() { return OV_SOURCE_DIR "/tests/imaging/curves_oracle.py"; }

std::string Point(int32_t x, int32_t y) {
  return {static_cast<char>(x >> 8), static_cast<char>(x & 0xFF), static_cast<char>(y >> 8),
          static_cast<char>(y & 0xFF)};
}

std::string Count(int32_t c) { return {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)}; }

std::vector<int32_t> Identity() {
  std::vector<int32_t> t;
  for (int32_t i = 0; i < 256; ++i) t.push_back(i);
  return t;
}

std::vector<int32_t> TableOf(const TCurvesData& c) { return {c.Table.begin(), c.Table.end()}; }

}  // namespace

TEST(CurvesUnitOracle, PresetsMatchADirectCatmullRomEvaluation) {
  if (access(kPython.c_str(), X_OK) != 0) GTEST_SKIP() << "no Debian python3";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string out = dir.File("tables.txt");
  ASSERT_TRUE(RunProgram({kPython, OracleScript()}, out)) << "the numpy oracle failed";
  const Bytes text = ReadFileBytes(out);
  std::istringstream lines(std::string(text.begin(), text.end()));
  for (int32_t preset = 0; preset < CurvePresetCount; ++preset) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << preset;
    std::istringstream values(line);
    TCurvesData curve;
    curve.SetPreset(preset);
    EXPECT_EQ(curve.Preset, preset);
    for (int32_t x = 0; x < 256; ++x) {
      int32_t expected = -1;
      ASSERT_TRUE(values >> expected);
      EXPECT_NEAR(curve.Table[static_cast<size_t>(x)], expected, 1) << "preset " << preset << " at " << x;
    }
  }
}

TEST(CurvesUnit, PresetsKeepTheirPointsExactAndFlatEnds) {
  struct Case {
    int32_t preset;
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> levels;  // (input, output)
  };
  const Case cases[] = {
      {0, "Linear", {{0, 0}, {77, 77}, {255, 255}}},
      {1, "Cone", {{0, 0}, {128, 255}, {255, 0}}},
      {3, "Cove - Deep", {{0, 63}, {1, 63}, {148, 110}, {192, 255}, {240, 255}}},
      {4, "Cove - Shallow", {{83, 174}, {200, 255}}},
      {8, "Ring - Double", {{48, 255}, {105, 0}, {214, 1}}},
  };
  for (const Case& c : cases) {
    TCurvesData curve;
    curve.SetPreset(c.preset);
    EXPECT_EQ(curve.Name, c.name);
    for (const auto& [in, out] : c.levels) EXPECT_EQ(curve.Table[static_cast<size_t>(in)], out) << c.name << " " << in;
  }
}

TEST(CurvesUnit, PresetIndexOutsideTheListKeepsTheCurve) {
  for (int32_t bad : {-1, 10, 12, INT32_MIN}) {
    TCurvesData curve;
    curve.SetPreset(1);
    const std::vector<int32_t> cone = TableOf(curve);
    curve.SetPreset(bad);
    EXPECT_EQ(curve.Preset, -1) << bad;
    EXPECT_TRUE(curve.Name.empty()) << bad;
    EXPECT_EQ(TableOf(curve), cone) << bad;
    EXPECT_EQ(curve.Points.size(), 1u) << bad;
  }
  EXPECT_EQ(TCurvesData().Preset, 0);
  EXPECT_EQ(TableOf(TCurvesData()), Identity());
}

TEST(CurvesUnit, MalformedDataResetsToTheIdentity) {
  const std::string good = Count(3) + Point(0, 0) + Point(100, 200) + Point(255, 255);
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {"valid", good, true},
      {"count 1", Count(1) + Point(0, 0), false},
      {"count 256", Count(256) + good, false},
      {"first point beyond 255", Count(2) + Point(256, 0) + Point(255, 255), false},
      {"inner point beyond 255", Count(3) + Point(0, 0) + Point(10, 300) + Point(255, 255), false},
      {"last point beyond 255", Count(2) + Point(0, 0) + Point(255, 999), false},
      {"cut short in the inner points", Count(200) + Point(0, 0) + Point(10, 10), false},
      {"cut short in the count", std::string(1, '\0'), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    TCurvesData curve;
    curve.SetPreset(7);
    TRef<TStringStream> s = MakeRef<TStringStream>(c.bytes);
    EXPECT_EQ(curve.LoadFromStream(*s), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(curve.Table[100], 200) << c.what;
    } else {
      EXPECT_EQ(TableOf(curve), Identity()) << c.what;
      EXPECT_TRUE(curve.Points.empty()) << c.what;
    }
  }
}

TEST(CurvesUnit, InnerPointOnThePreviousInputIsSkipped) {
  // The second (10, 200) would make a vertical segment; it is left out, and
  // the table still passes through every remaining control point.
  const std::string bytes = Count(4) + Point(0, 0) + Point(100, 50) + Point(100, 200) + Point(255, 255);
  TCurvesData curve;
  TRef<TStringStream> s = MakeRef<TStringStream>(bytes);
  ASSERT_TRUE(curve.LoadFromStream(*s));
  EXPECT_EQ(curve.Table[100], 50);
  EXPECT_EQ(curve.Table[255], 255);
}

TEST(CurvesUnit, PresetBytesFollowTheStoredLayout) {
  const std::string b = CurvePresetBytes(1);
  ASSERT_EQ(b.size(), 4u + 4u + 2u + 3u * 4u);
  EXPECT_EQ(b.substr(0, 4), std::string("\x04\0\0\0", 4));
  EXPECT_EQ(b.substr(4, 4), "Cone");
  EXPECT_EQ(b.substr(8, 2), Count(3));
  EXPECT_EQ(b.substr(14, 4), Point(128, 255));
  EXPECT_TRUE(CurvePresetBytes(10).empty());
}

}  // namespace in_CurvesUnitTest
