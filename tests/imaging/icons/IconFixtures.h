// Icon and cursor files for the icon tests, made once per test program by
// ImageMagick and icotool in a temporary folder: solid squares of 16, 32,
// 48 and 256 pixels (each with a transparent top-left pixel) in icon files,
// cursor files with their hot spots, and resource containers written by the
// packer that hold icon groups and cursors.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "imaging/ImagingTools.h"

namespace testing_imaging {

// Colours of the test icon's sizes ($AARRGGBB, opaque).
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kYellow = 0xFFFFFF00;

struct Fixtures {
  TempDir Dir;
  bool Ok = false;      // the icon and cursor files are there
  bool Packed = false;  // and the container x.ovres
};

inline Fixtures& Files() {
  // A static owner: the folder and its files go at exit.
  static const std::unique_ptr<Fixtures> f = [] {
    auto fx = std::make_unique<Fixtures>();
    if (!fx->Dir.Ok() || !HaveProgram("convert") || !HaveProgram("icotool")) return fx;
    // Solid squares whose top-left pixel is transparent.
    const std::pair<int, const char*> sizes[] = {{16, "#ff0000"}, {32, "#00ff00"}, {48, "#0000ff"}, {256, "#ffff00"}};
    for (auto [size, colour] : sizes) {
      const std::string s = std::to_string(size);
      if (!RunProgram({"convert", "-size", s + "x" + s, std::string("xc:") + colour, "-alpha", "set", "-fill",
                       "#00000000", "-draw", "color 0,0 point", "-depth", "8", "-define", "png:color-type=6",
                       fx->Dir.File(s + ".png")}))
        return fx;
    }
    // 16, 32 and 48 as icon DIBs, 256 as PNG.
    if (!RunProgram({"icotool", "-c", "-b", "32", "-o", fx->Dir.File("all.ico"), fx->Dir.File("16.png"),
                     fx->Dir.File("32.png"), fx->Dir.File("48.png"), "-r", fx->Dir.File("256.png")}))
      return fx;
    // Two colours: icotool stores 1-bit images with a palette.
    if (!RunProgram({"icotool", "-c", "-o", fx->Dir.File("mono.ico"), fx->Dir.File("16.png"), fx->Dir.File("32.png")}))
      return fx;
    if (!RunProgram({"icotool", "-c", "-o", fx->Dir.File("big.ico"), "-r", fx->Dir.File("256.png")})) return fx;
    if (!RunProgram({"icotool", "-c", "-b", "32", "--cursor", "--hotspot-x=3", "--hotspot-y=5", "-o", fx->Dir.File("c.cur"),
                     fx->Dir.File("32.png")}))
      return fx;
    // A cursor of another size than the default one: blue, hot spot (12, 24).
    if (!RunProgram({"icotool", "-c", "-b", "32", "--cursor", "--hotspot-x=12", "--hotspot-y=24", "-o",
                     fx->Dir.File("big.cur"), fx->Dir.File("48.png")}))
      return fx;
    fx->Ok = true;
    // Icon groups by name and by number, and a cursor resource.
    fx->Packed = RunProgram({OV_OVRES_PACK, fx->Dir.File("x.ovres"), "--entries", "icogrp", "MONO",
                             fx->Dir.File("mono.ico"), "icogrp", "5", fx->Dir.File("all.ico"), "CURSOR", "POINTER",
                             fx->Dir.File("c.cur")});
    return fx;
  }();
  return *f;
}

// Skips only where the tools are missing; tools that are there but fail to
// make the files are a failure.
#define REQUIRE_FIXTURES()                                                    \
  if (!Files().Ok) {                                                          \
    if (testing_imaging::HaveProgram("convert") && testing_imaging::HaveProgram("icotool")) FAIL() << "the icon files could not be made"; \
    GTEST_SKIP() << "convert or icotool missing";                             \
  }

}  // namespace testing_imaging
