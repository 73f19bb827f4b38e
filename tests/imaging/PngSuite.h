// PngSuite and its expected pixels (one JSON array of RGBA samples per
// file), shared by the tests of the PNG reader and of the picture loaders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/SysPng.h"

namespace testing_pngsuite {

using Bytes = std::vector<uint8_t>;

inline const std::string kSuite = OV_TESTDATA_DIR "/pngsuite";

inline Bytes ReadBytes(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The numbers of a JSON array of integers.
inline std::vector<int32_t> ReadJsonInts(const std::string& name) {
  const Bytes text = ReadBytes(name);
  std::vector<int32_t> out;
  int32_t v = -1;
  for (uint8_t c : text) {
    if (c >= '0' && c <= '9') {
      v = (v < 0 ? 0 : v * 10) + (c - '0');
    } else if (v >= 0) {
      out.push_back(v);
      v = -1;
    }
  }
  if (v >= 0) out.push_back(v);
  return out;
}

// The stems of the suite's files, sorted.
inline std::vector<std::string> SuiteFiles() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(kSuite + "/png"))
    if (e.path().extension() == ".png") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string SuitePath(const std::string& name) { return kSuite + "/png/" + name + ".png"; }

// Compares decoded pixels (blue, green, red, alpha; rows top first) of the
// suite file `name`, read into png, with its expected values.
//
// The expected pixels are the file's samples without any display gamma; the
// reader maps colour (not grey, not alpha) through the picture's gamma table,
// so the expectation goes through the same table. 16-bit samples become
// their high byte: exact against the 16-bit file, within 1 of the "_to8" one.
inline void ExpectSuitePixels(const std::string& name, const TPNGObject& png, const Bytes& got) {
  const TChunkIHDR& h = png.Header();
  const std::vector<int32_t> expected = ReadJsonInts(kSuite + "/json/" + name + ".json");
  const bool sixteen = h.BitDepth == 16;
  std::vector<int32_t> to8;
  if (sixteen && std::filesystem::exists(kSuite + "/json/" + name + "_to8.json"))
    to8 = ReadJsonInts(kSuite + "/json/" + name + "_to8.json");
  ASSERT_EQ(got.size(), size_t(h.Width) * h.Height * 4);
  ASSERT_EQ(expected.size(), got.size());
  ASSERT_TRUE(to8.empty() || to8.size() == got.size());
  const bool colourMapped = h.ColorType == 2 || h.ColorType == 3 || h.ColorType == 6;
  bool identity = true;
  for (int i = 0; i < 256; ++i) identity = identity && png.GammaTable[size_t(i)] == i;
  int bad = 0;
  for (size_t p = 0; p < got.size() / 4 && bad < 5; ++p) {
    for (int c = 0; c < 4; ++c) {
      const int mine = got[p * 4 + (c == 3 ? 3 : 2 - c)];  // RGBA from BGRA
      int want = expected[p * 4 + size_t(c)];
      if (sixteen) want >>= 8;
      const bool mapped = c < 3 && colourMapped;
      if (mapped) want = png.GammaTable[size_t(want)];
      if (mine != want) {
        ADD_FAILURE() << "pixel " << p << " channel " << c << ": " << mine << " != " << want;
        ++bad;
      }
      if (!to8.empty() && (!mapped || identity)) {
        EXPECT_LE(std::abs(mine - to8[p * 4 + size_t(c)]), 1) << "pixel " << p << " channel " << c;
      }
    }
  }
}

}  // namespace testing_pngsuite
