// Colour lookups of pictures with their own profile: into the display
// profile in a slide, into sRGB inside a mask stencil, each within 1 of
// LittleCMS's transicc on a sample of the table's cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "imaging/ImagingTools.h"
#include "imaging/ovColorProfile.h"
#include "imaging/ovICCColorProfile.h"
#include "show/ShowSlideFixture.h"
#include "show/VekViewPort.h"
#include "show/ovVekImageObject.h"

namespace in_ovVekImageColorTest {

using namespace show_slide_testing;
using namespace testing_imaging;

namespace {

// Every seventh row of the table (146 rows, 4672 cells) through transicc.
void ExpectTableWithinOne(const TSysBitmap& lut, const std::string& in, const std::string& out, const TempDir& dir) {
  std::string cgats =
      "CGATS.17\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B\nEND_DATA_FORMAT\n";
  std::string data;
  int32_t sets = 0;
  // Seven has no factor in common with 32, so successive sampled rows move through different green
  // levels. Red runs along x, green is row % 32 and blue is row / 32: row 70 has green level 6 and
  // blue level 2. The sample id encodes the cell, so an answer can be traced back to it.
  for (int32_t row = 0; row < LUTRows; row += 7)
    for (int32_t x = 0; x < LUTWidth; ++x, ++sets)
      data += std::to_string(row * LUTWidth + x) + " " + std::to_string(LUTLevel(x)) + " " +
              std::to_string(LUTLevel(row % 32)) + " " + std::to_string(LUTLevel(row / 32)) + "\n";
  cgats += "NUMBER_OF_SETS " + std::to_string(sets) + "\nBEGIN_DATA\n" + data + "END_DATA\n";
  ASSERT_TRUE(WriteFileBytes(dir.File("in.txt"), Bytes(cgats.begin(), cgats.end())));
  // The calls share one folder, and a result left by an earlier call must not be read as the
  // answer to this one.
  std::remove(dir.File("out.txt").c_str());
  ASSERT_TRUE(RunProgram({"transicc", "-i" + in, "-o" + out, dir.File("in.txt"), dir.File("out.txt")}));
  const Bytes bytes = ReadFileBytes(dir.File("out.txt"));
  const std::string text(bytes.begin(), bytes.end());
  const size_t begin = text.find("BEGIN_DATA\n");
  ASSERT_NE(begin, std::string::npos);
  // 11 is the length of the marker with its line break. Because the break is part of the search,
  // BEGIN_DATA_FORMAT does not match.
  std::istringstream lines(text.substr(begin + 11));
  int32_t id = 0, seen = 0, worstCell = -1;
  double r, g, b, worst = 0;
  // Reading stops at END_DATA, which is not a number. An early stop would look the same, so the
  // number of rows read is checked below.
  while (lines >> id >> r >> g >> b) {
    const uint8_t* p = lut.ScanLine(id / LUTWidth) + 3 * (id % LUTWidth);
    // transicc answers out-of-gamut colours unbounded; a table cell holds
    // the clipped value.
    const double want[3] = {std::clamp(b, 0.0, 255.0), std::clamp(g, 0.0, 255.0), std::clamp(r, 0.0, 255.0)};
    for (int c = 0; c < 3; ++c)
      if (std::abs(p[c] - want[c]) > worst) worst = std::abs(p[c] - want[c]), worstCell = id;
    ++seen;
  }
  EXPECT_EQ(seen, sets);
  EXPECT_LE(worst, 1.0) << in << " to " << out << ", cell " << worstCell;
}

TEST(VekImageColorOracle, PictureLookupsIntoTheDisplayAndInsideStencilsIntoSRGB) {
  if (!HaveProgram("transicc")) GTEST_SKIP() << "no transicc";
  InstallICCTransformProvider();
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  // transicc reads profiles from files, so the ones used in memory are written out first and both
  // sides work from the same data.
  for (auto [profile, file] : {std::pair{AdobeRGBColorProfile(), "adobe.icc"}, {FunkyRGBColorProfile(), "funky.icc"}}) {
    const std::vector<uint8_t>& icc = profile->Data();
    ASSERT_TRUE(WriteFileBytes(dir.File(file), Bytes(icc.begin(), icc.end())));
  }
  TSlideFixture f;
  // The hook has to answer false, since colour management that is switched off would leave no
  // lookups to compare.
  ColorManagementDisabledHook() = [] { return false; };
  // The display profile is neither Adobe RGB nor sRGB, so a table made for the wrong target would
  // not match its reference.
  f.Host->ColorProfile = FunkyRGBColorProfile();
  // A picture tagged with the Adobe RGB profile, and an untagged one.
  auto tagged = [](TRef<TDirectBitmap> b, const String& name) {
    TRef<TImage> image = ImageFromBitmap(b.Get(), false, name);
    // The profile is set on the store, and the image returned is made anew from that store, so it
    // carries the profile.
    image->Store()->Params.ColorProfile = TRef<TColorProfile>(AdobeRGBColorProfile());
    return MakeRef<TImage>(image->Store());
  };
  // The handle has to live until the slide has loaded its pictures; once released, the provider is
  // no longer asked for adobe.png.
  TRef<TCallbackHandle> pictures =
      TFileSource::AddImageProvider(f.Source.Get(), [&](TFileSource*, const String& name) -> TRef<TImage> {
        if (name == u"adobe.png") return tagged(Solid(8, 8, 0xFF808080u), name);
        return nullptr;
      });
  f.Bitmaps[u"plain.png"] = Solid(8, 8, 0xFF808080u);
  // The same tagged picture appears directly in the slide, in a stencil and in mask content, so
  // only its place can explain a different table.
  TRef<TVekSlide> slide = f.Load(SlideDoc(
      Obj("Pic", "Image", "{1}", "ImageName=adobe.png\n") + Obj("Plain", "Image", "{2}", "ImageName=plain.png\n") +
      Obj("Port", "Viewport", "{3}", "Size=8,8\n",
          Obj("Stencil", "MaskStencil", "{4}", "", Obj("InStencil", "Image", "{5}", "ImageName=adobe.png\n")) +
              Obj("Content", "MaskContent", "{6}", "", Obj("InContent", "Image", "{7}", "ImageName=adobe.png\n")))));
  slide->SetTimeAndUpdate(0, true);
  auto image = [](TVekObject* o) { return dynamic_cast<TVekImage*>(o); };
  // Children follow document order: the port is child 2, with the stencil as its child 0 and the
  // content as its child 1.
  TVekImage* pic = image(slide->GetChild(0));
  TVekImage* plain = image(slide->GetChild(1));
  TVekImage* inStencil = image(slide->GetChild(2)->GetChild(0)->GetChild(0));
  TVekImage* inContent = image(slide->GetChild(2)->GetChild(1)->GetChild(0));
  ASSERT_TRUE(pic && plain && inStencil && inContent);
  EXPECT_FALSE(plain->GetColorLUT());  // no profile of its own: no lookup
  ASSERT_TRUE(pic->GetColorLUT());
  ASSERT_TRUE(inContent->GetColorLUT());
  ASSERT_TRUE(inStencil->GetColorLUT());
  ExpectTableWithinOne(*pic->GetColorLUT(), dir.File("adobe.icc"), dir.File("funky.icc"), dir);
  ExpectTableWithinOne(*inContent->GetColorLUT(), dir.File("adobe.icc"), dir.File("funky.icc"), dir);
  // "*sRGB" is the sRGB profile built into transicc, so no file is needed. This table has to match
  // sRGB although the display has another profile.
  ExpectTableWithinOne(*inStencil->GetColorLUT(), dir.File("adobe.icc"), "*sRGB", dir);
}

}  // namespace

}  // namespace in_ovVekImageColorTest
