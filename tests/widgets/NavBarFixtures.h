// Shared fixtures of the navigation-bar tests: descriptions from text,
// textures made in memory (one colour, or a pattern that shows which pixel
// was taken) served by a fake LoadBitmap that records what it was asked,
// and pixel reads of a bar's picture.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/ovIni.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "show/CustomNavBar.h"

namespace navbar_test {

inline TRef<TIniFile> Description(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  EXPECT_TRUE(doc->LoadFromText(text));
  return doc;
}

// A w x h bitmap of one colour ($AARRGGBB).
inline TRef<TSysBitmap> Solid(int32_t w, int32_t h, uint32_t argb) {
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, pfA8R8G8B8);
  FillSysBitmapRect(*b, TRect{0, 0, w, h}, argb);
  return b;
}

// A bitmap whose pixel (x, y) is opaque with red x, green y, blue base.
inline TRef<TSysBitmap> Pattern(int32_t w, int32_t h, uint8_t base) {
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, pfA8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->Rows32(y)[x] = TFColorA{base, static_cast<uint8_t>(y), static_cast<uint8_t>(x), 255};
  return b;
}

inline uint32_t Pixel(const TSysBitmap& b, int32_t x, int32_t y) {
  const TFColorA c = b.Rows32(y)[x];
  return (uint32_t{c.A} << 24) | (uint32_t{c.R} << 16) | (uint32_t{c.G} << 8) | c.B;
}

// Textures by path (the folder and the name as the bar passes them); the
// paths asked for, in order.
struct TTextures {
  std::map<String, TRef<TSysBitmap>> Files;
  std::vector<String> Asked;

  void Wire(TCustomNavBar& bar) {
    bar.LoadBitmap = [this](TCustomNavBar*, const String& path) -> TRef<TBitmap> {
      Asked.push_back(path);
      auto it = Files.find(path);
      return it == Files.end() ? nullptr : TRef<TBitmap>(it->second.Get());
    };
  }
  int Count(const String& path) const {
    int n = 0;
    for (const String& a : Asked) n += a == path;
    return n;
  }
};

// What the host is told.
struct TBarEvents {
  std::vector<TRect> Changed, ExitChanged;
  std::vector<int32_t> Clicks;
  std::vector<double> Seeks, Volumes;
  int TogglePauses = 0;
  bool Playing = true;
  double Duration = 0;

  void Wire(TCustomNavBar& bar) {
    bar.OnChanged = [this](TCustomNavBar*, const TRect& r) { Changed.push_back(r); };
    bar.OnClick = [this](TCustomNavBar*, int32_t i) { Clicks.push_back(i); };
    bar.IsPlaying = [this](TCustomNavBar*) { return Playing; };
    bar.GetDuration = [this](TCustomNavBar*) { return Duration; };
    bar.OnSeek = [this](TCustomNavBar*, double t) { Seeks.push_back(t); };
    bar.OnVolume = [this](TCustomNavBar*, double v) { Volumes.push_back(v); };
    bar.OnTogglePause = [this](TCustomNavBar*) {
      ++TogglePauses;
      Playing = !Playing;
    };
  }
};

}  // namespace navbar_test
