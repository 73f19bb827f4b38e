// Fixtures for the drawing tests: bitmaps whose rows are separate
// allocations (so AddressSanitizer reports any read past a row's end or
// before its start), seeded patterns, and the corner-aligned bilinear model
// run by numpy.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/ImagingTools.h"
#include "imaging/SysBitmap.h"

namespace testing_draw {

// A bitmap over rows that are each their own heap block.
class TRowBitmap {
 public:
  TRowBitmap(int32_t w, int32_t h, TPixelFormat* format) {
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(format->BytesPerPixel);
    TScanLines lines;
    for (int32_t y = 0; y < h; ++y) {
      rows_.push_back(std::make_unique<uint8_t[]>(bytes));
      lines.push_back(rows_.back().get());
    }
    bitmap_ = MakeRef<TSysBitmap>(TSize{w, h}, format, lines, 0);
  }
  TSysBitmap& operator*() const { return *bitmap_; }
  TSysBitmap* Get() const { return bitmap_.Get(); }
  TSysBitmap* operator->() const { return bitmap_.Get(); }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> rows_;
  TRef<TSysBitmap> bitmap_;
};

// Smooth colour waves plus seeded noise: interpolation errors show, and
// every pixel differs from its neighbours. alpha < 0 gives random alpha.
inline void FillPattern(TSysBitmap& b, uint32_t seed, int alpha = 255) {
  std::mt19937 rng(seed);
  const int32_t n = b.BytesPerPixel();
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      uint8_t* p = row + n * x;
      p[0] = static_cast<uint8_t>((x * 7 + y * 3 + rng() % 16) & 0xFF);
      p[1] = static_cast<uint8_t>((x * 2 + y * 9 + rng() % 16) & 0xFF);
      p[2] = static_cast<uint8_t>(rng() & 0xFF);
      if (n == 4) p[3] = static_cast<uint8_t>(alpha < 0 ? rng() & 0xFF : alpha);
    }
  }
}

// Byte c of pixel (x, y).
inline int At(const TSysBitmap& b, int32_t x, int32_t y, int c) {
  return b.ScanLine(y)[b.BytesPerPixel() * x + c];
}

// The colour bytes as an RGB picture (B, G, R reordered).
inline testing_imaging::Picture ToPicture(const TSysBitmap& b) {
  testing_imaging::Picture p;
  p.Width = b.Width();
  p.Height = b.Height();
  p.Channels = 3;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      for (int c = 2; c >= 0; --c) p.Pixels.push_back(static_cast<uint8_t>(At(b, x, y, c)));
  return p;
}

// Debian's interpreter, which has numpy (another python may be first on
// PATH).
inline bool HavePython() { return access("/usr/bin/python3", X_OK) == 0; }

inline std::string OracleScript(const char* name) { return std::string(OV_SOURCE_DIR) + "/tests/imaging/" + name; }

// The corner-aligned bilinear model (bilinear_model.py) of several jobs in
// one run: each resizes the 4-byte pixels of source to w x h. Empty on
// failure.
struct TModelJob {
  const TSysBitmap* Source;
  int32_t Width, Height;
};
inline std::vector<std::vector<uint8_t>> RunBilinearModel(const std::vector<TModelJob>& jobs) {
  testing_imaging::TempDir dir;
  std::vector<std::string> args = {"/usr/bin/python3", OracleScript("bilinear_model.py")};
  for (size_t i = 0; i < jobs.size(); ++i) {
    const TSysBitmap& s = *jobs[i].Source;
    testing_imaging::Bytes raw;
    for (int32_t y = 0; y < s.Height(); ++y) raw.insert(raw.end(), s.ScanLine(y), s.ScanLine(y) + 4 * s.Width());
    const std::string in = dir.File("in" + std::to_string(i)), out = dir.File("out" + std::to_string(i));
    if (!testing_imaging::WriteFileBytes(in, raw)) return {};
    for (const std::string& a : {in, std::to_string(s.Width()), std::to_string(s.Height()), out,
                                 std::to_string(jobs[i].Width), std::to_string(jobs[i].Height)})
      args.push_back(a);
  }
  if (!testing_imaging::RunProgram(args)) return {};
  std::vector<std::vector<uint8_t>> results;
  for (size_t i = 0; i < jobs.size(); ++i) results.push_back(testing_imaging::ReadFileBytes(dir.File("out" + std::to_string(i))));
  return results;
}

}  // namespace testing_draw
