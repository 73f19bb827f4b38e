// PngSuite and its expected pixels (one JSON array of RGBA samples per
// file), shared by the tests of the PNG reader and of the picture loaders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// What the suite's tests need of a file, read here from its chunks rather
// than through the reader under test: size, layout, and the gAMA value in
// force when the palette and the image data are read (0: none).
struct SuiteHeader {
  int32_t Width = 0, Height = 0;
  int BitDepth = 0, ColorType = 0;
  uint32_t GammaAtPalette = 0, GammaAtImage = 0;
};

inline SuiteHeader ReadSuiteHeader(const Bytes& file) {
  auto be32 = [&](size_t at) {
    return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
  };
  SuiteHeader h;
  uint32_t gamma = 0;
  bool paletteSeen = false, imageSeen = false;
  for (size_t at = 8; at + 8 <= file.size();) {
    const uint32_t length = be32(at);
    const std::string name(file.begin() + long(at) + 4, file.begin() + long(at) + 8);
    const size_t data = at + 8;
    if (data + length > file.size()) break;
    if (name == "IHDR" && length >= 13) {
      h.Width = int32_t(be32(data));
      h.Height = int32_t(be32(data + 4));
      h.BitDepth = file[data + 8];
      h.ColorType = file[data + 9];
    } else if (name == "gAMA" && length == 4) {
      gamma = be32(data);
    } else if (name == "PLTE" && !paletteSeen) {
      paletteSeen = true;
      h.GammaAtPalette = gamma;
    } else if (name == "IDAT" && !imageSeen) {
      imageSeen = true;
      h.GammaAtImage = gamma;
    }
    at = data + length + 4;
  }
  return h;
}

// The display mapping of an 8-bit colour sample for a gAMA value, from the
// format's formula with the display exponent 2.2: 255 x (v / 255) ^ (1 /
// (gamma x 2.2)), rounded to nearest with ties to even; no gAMA (or 0)
// leaves samples as they are.
inline std::array<int, 256> DisplayGammaTable(uint32_t gAMA) {
  std::array<int, 256> table{};
  for (int v = 0; v < 256; ++v) {
    if (gAMA == 0 || v == 0) {
      table[size_t(v)] = v;
      continue;
    }
    const double fileGamma = double(gAMA) / 100000.0;
    table[size_t(v)] = int(std::nearbyint(255.0 * std::pow(v / 255.0, 1.0 / (fileGamma * 2.2))));
  }
  return table;
}

// Compares decoded pixels (blue, green, red, alpha; rows top first) of the
// suite file `name` with its expected values.
//
// The expected pixels are the file's samples without any display gamma; the
// reader maps colour (not grey, not alpha) through the display gamma of the
// file's gAMA chunk, so the expectation goes through DisplayGammaTable,
// computed here from the formula (palette colours with the gAMA in force at
// the palette, direct colour with the one in force at the image data).
// 16-bit samples become their high byte before the mapping: exact against
// the 16-bit file, within 1 of the "_to8" one where nothing is mapped. Colour
// under alpha 0 is not compared: the reader may clear it.
inline void ExpectSuitePixels(const std::string& name, const Bytes& got) {
  const SuiteHeader h = ReadSuiteHeader(ReadBytes(SuitePath(name)));
  const std::vector<int32_t> expected = ReadJsonInts(kSuite + "/json/" + name + ".json");
  const bool sixteen = h.BitDepth == 16;
  std::vector<int32_t> to8;
  if (sixteen && std::filesystem::exists(kSuite + "/json/" + name + "_to8.json"))
    to8 = ReadJsonInts(kSuite + "/json/" + name + "_to8.json");
  ASSERT_EQ(got.size(), size_t(h.Width) * size_t(h.Height) * 4);
  ASSERT_EQ(expected.size(), got.size());
  ASSERT_TRUE(to8.empty() || to8.size() == got.size());
  const bool colourMapped = h.ColorType == 2 || h.ColorType == 3 || h.ColorType == 6;
  const uint32_t gAMA = h.ColorType == 3 ? h.GammaAtPalette : h.GammaAtImage;
  const std::array<int, 256> gamma = DisplayGammaTable(colourMapped ? gAMA : 0);
  bool identity = true;
  for (int i = 0; i < 256; ++i) identity = identity && gamma[size_t(i)] == i;
  int bad = 0;
  for (size_t p = 0; p < got.size() / 4 && bad < 5; ++p) {
    const bool transparent = expected[p * 4 + 3] == 0;
    for (int c = 0; c < 4; ++c) {
      if (c < 3 && transparent) continue;
      const int mine = got[p * 4 + (c == 3 ? 3 : 2 - c)];  // RGBA from BGRA
      int want = expected[p * 4 + size_t(c)];
      if (sixteen) want >>= 8;
      if (c < 3) want = gamma[size_t(want)];
      if (mine != want) {
        ADD_FAILURE() << "pixel " << p << " channel " << c << ": " << mine << " != " << want;
        ++bad;
      }
      if (!to8.empty() && identity) {
        EXPECT_LE(std::abs(mine - to8[p * 4 + size_t(c)]), 1) << "pixel " << p << " channel " << c;
      }
    }
  }
}

}  // namespace testing_pngsuite
