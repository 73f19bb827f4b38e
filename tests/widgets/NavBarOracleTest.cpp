// The button bar's picture against ImageMagick: textures made by
// ImageMagick (gradients with partial transparency), loaded through the
// bar's LoadBitmap, and the expected picture composed by ImageMagick from
// the same textures (cells copied and tiled, then each button's background
// and image composited over), for every button state with and without the
// Play images. Every channel within 1 level over opaque backgrounds.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "forms/ovDev3DDrawer.h"
#include "imaging/ImagingTools.h"
#include "imaging/SysImage.h"
#include "render/ScreenTestUtils.h"
#include "widgets/NavBar2.h"
#include "widgets/NavBarFixtures.h"

namespace navbaroracle_test {

using navbar_test::Description;
using testing_imaging::Bytes;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;

struct Texture {
  const char* Name;
  int32_t W, H;
  std::vector<std::string> Make;  // ImageMagick's arguments before the output name
};

const Texture kTextures[] = {
    {"cells.png", 24, 30, {"-size", "30x24", "gradient:#204080-#e0c040", "-rotate", "90"}},
    {"bg.png", 96, 24, {"-size", "96x24", "gradient:rgba(255,40,40,1)-rgba(40,40,255,1)"}},
    {"bgt.png", 96, 24, {"-size", "96x24", "gradient:rgba(255,40,40,0.55)-rgba(40,40,255,0.9)"}},
    {"btn.png", 64, 32, {"-size", "64x32", "radial-gradient:rgba(255,255,0,1)-rgba(0,128,255,0.35)"}},
    {"play.png", 64, 32, {"-size", "64x32", "gradient:rgba(0,255,0,0.7)-rgba(255,0,255,1)"}},
    {"btn2.png", 64, 32, {"-size", "64x32", "gradient:rgba(200,200,200,1)-rgba(20,20,20,0.6)"}},
};

// One button: files and rectangles (x, y; 16 x 16 images, 24 x 24
// backgrounds) per state, as the description gives them.
struct Button {
  const char* Name;
  int32_t Shift;
  bool GreyNormal, GreyDisabled;
  std::array<const char*, 4> BtnFile;
  std::array<std::array<int32_t, 2>, 4> BtnAt;
  const char* PlayFile;  // nullptr: none
  std::array<std::array<int32_t, 2>, 4> BgAt;
};

const Button kButtons[] = {
    {"home", 0, true, false, {"btn.png", "btn.png", "btn.png", "btn.png"},
     {{{0, 0}, {16, 0}, {32, 0}, {48, 0}}}, nullptr, {{{0, 0}, {24, 0}, {48, 0}, {72, 0}}}},
    {"pause", 1, false, true, {"btn.png", "btn.png", "btn.png", "btn.png"},
     {{{0, 16}, {0, 16}, {0, 16}, {0, 16}}}, "play.png", {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}},
    {"exit", 2, false, true, {"btn.png", "btn.png", "btn.png", "btn2.png"},
     {{{16, 16}, {32, 16}, {48, 16}, {16, 16}}}, nullptr, {{{24, 0}, {48, 0}, {72, 0}, {24, 0}}}},
};
const int32_t kLefts[] = {15, 41, 67};
const char* const kStates[] = {"Normal", "Hover", "Pressed", "Disabled"};

std::string DescriptionText(const std::string& bg) {
  std::ostringstream s;
  s << "[Common]\nColsCount=3\nRowsCount=1\n[CellWithObjects]\nCell=2,1\nLeftOffset=5\nTopOffset=3\n"
       "RightOffset=5\nBottomOffset=3\n"
       "[Cell(1:1)]\nBounds=0,0,10,30\nflnm_Texture=cells.png\n"
       "[Cell(2:1)]\nTextureType=repeat\nBounds=10,0,4,30\nflnm_Texture=cells.png\n"
       "[Cell(3:1)]\nBounds=14,0,10,30\nflnm_Texture=cells.png\n[Objects]\nCount=3\n";
  for (int i = 0; i < 3; ++i) {
    const Button& b = kButtons[i];
    s << "[Object" << i + 1 << "]\nSpace=" << (i < 2 ? 2 : 0) << "\nShiftPressed=" << b.Shift << "\nGrayNormal=" << b.GreyNormal
      << "\nGrayDisabled=" << b.GreyDisabled << "\n";
  }
  for (const Button& b : kButtons) {
    s << "[Action-" << b.Name << "]\n";
    for (int st = 0; st < 4; ++st) {
      s << "BtnTexture" << kStates[st] << "Bounds=" << b.BtnAt[st][0] << "," << b.BtnAt[st][1] << ",16,16\n";
      s << "flnm_BtnTexture" << kStates[st] << "=" << b.BtnFile[st] << "\n";
      s << "BgTexture" << kStates[st] << "Bounds=" << b.BgAt[st][0] << "," << b.BgAt[st][1] << ",24,24\n";
      if (st == 0) s << "flnm_BgTextureNormal=" << bg << "\n";
    }
    if (b.PlayFile) s << "flnm_BtnTextureNormalPlay=" << b.PlayFile << "\n";
  }
  return s.str();
}

std::string Crop(int32_t w, int32_t h, int32_t x, int32_t y) {
  return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
}
std::string At(int32_t x, int32_t y) { return "+" + std::to_string(x) + "+" + std::to_string(y); }

// ImageMagick's composition of the bar with every button in state st.
std::vector<std::string> ExpectedArgs(const TempDir& dir, const std::string& bg, bool cellsShown, int st, bool play,
                                      const std::string& out, bool overBlack = false) {
  const std::string cells = dir.File("cells.png");
  std::vector<std::string> a = {"convert", "-size", "106x30", "xc:none", "-compose", "Over"};
  auto layer = [&](std::vector<std::string> image, int32_t x, int32_t y) {
    a.push_back("(");
    a.insert(a.end(), image.begin(), image.end());
    // Each layer is kept in 8 bits, as the bar keeps its picture.
    a.insert(a.end(), {")", "-geometry", At(x, y), "-composite", "-depth", "8"});
  };
  if (cellsShown) {
    layer({cells, "-crop", Crop(10, 30, 0, 0), "+repage"}, 0, 0);
    layer({"-size", "86x30", "tile:" + dir.File("middle.png")}, 10, 0);
    layer({cells, "-crop", Crop(10, 30, 14, 0), "+repage"}, 96, 0);
  }
  const std::vector<std::string> grey = {"-channel", "RGB", "-fx", "floor((r+g+b)*255/3+1e-6)/255", "+channel"};
  const std::vector<std::string> dim = {"-channel", "A", "-fx", "floor(a*255/4+1e-6)/255", "+channel"};
  for (int i = 0; i < 3; ++i) {
    const Button& b = kButtons[i];
    layer({dir.File(bg), "-crop", Crop(24, 24, b.BgAt[st][0], b.BgAt[st][1]), "+repage"}, kLefts[i], 3);
    const bool usePlay = play && b.PlayFile != nullptr;
    std::vector<std::string> image = {dir.File(usePlay ? b.PlayFile : b.BtnFile[st])};
    int32_t x = b.BtnAt[st][0], y = b.BtnAt[st][1];
    // A grey or dimmed cut-out replaces the rectangle by (0, 0, w, h), and
    // the Play image of the same state then cuts its file at (0, 0).
    if (usePlay && ((st == 0 && b.GreyNormal) || (st == 3 && b.GreyDisabled))) x = y = 0;
    image.insert(image.end(), {"-crop", Crop(16, 16, x, y), "+repage"});
    if ((st == 0 && b.GreyNormal) || (st == 3 && b.GreyDisabled)) image.insert(image.end(), grey.begin(), grey.end());
    if (st == 3 && b.GreyDisabled) image.insert(image.end(), dim.begin(), dim.end());
    const int32_t shift = st == 2 ? b.Shift : 0;
    layer(image, kLefts[i] + 4 + shift, 3 + 4 + shift);
  }
  if (overBlack) a.insert(a.end(), {"-background", "black", "-flatten"});
  a.insert(a.end(), {"-depth", "8", "rgba:" + out});
  return a;
}

using TTextureMap = std::map<String, TRef<TSysBitmap>>;

// Makes the textures in dir with ImageMagick and reads them back.
void MakeTextures(const TempDir& dir, TTextureMap& textures) {
  for (const Texture& t : kTextures) {
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), t.Make.begin(), t.Make.end());
    args.insert(args.end(), {"-depth", "8", "-define", "png:color-type=6", dir.File(t.Name)});
    ASSERT_TRUE(RunProgram(args)) << t.Name;
    ASSERT_TRUE(RunProgram({"convert", dir.File(t.Name), "-depth", "8", "rgba:" + dir.File("t.raw")}));
    const Bytes raw = testing_imaging::ReadFileBytes(dir.File("t.raw"));
    ASSERT_EQ(raw.size(), size_t(t.W) * t.H * 4) << t.Name;
    TRef<TSysBitmap> b = CreateSysBitmap(t.W, t.H, pfA8R8G8B8);
    for (int32_t y = 0; y < t.H; ++y)
      for (int32_t x = 0; x < t.W; ++x) {
        const uint8_t* p = &raw[(size_t(y) * t.W + x) * 4];
        b->Rows32(y)[x] = TFColorA{p[2], p[1], p[0], p[3]};
      }
    textures[u"/bar/" + FromUTF8(t.Name)] = b;
  }
  ASSERT_TRUE(RunProgram({"convert", dir.File("cells.png"), "-crop", Crop(4, 30, 10, 0), "+repage",
                          dir.File("middle.png")}));
}

// A bar over the textures with every button in state st.
TRef<TNavBar> MakeBar(TTextureMap& textures, const std::string& bg, bool cells, int st, bool play) {
  auto bar = MakeRef<TNavBar>();
  bar->ShowCells = cells;
  bar->LoadBitmap = [&textures](TCustomNavBar*, const String& path) -> TRef<TBitmap> {
    auto it = textures.find(path);
    return it == textures.end() ? nullptr : TRef<TBitmap>(it->second.Get());
  };
  bar->IsPlaying = [play](TCustomNavBar*) { return !play; };
  bar->Load(Description(DescriptionText(bg)), u"/bar/");
  bar->SetButtons({0, 1, 2}, 3);
  bar->Update(0);
  for (int32_t i = 0; i < 3; ++i) bar->SetObjectState(i, static_cast<uint8_t>(st));
  bar->Redraw();
  return bar;
}

TEST(NavBarOracle, EveryStateEqualsAnImageMagickComposition) {
  ASSERT_TRUE(testing_imaging::HaveProgram("convert")) << "ImageMagick is installed by scripts/setup";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  TTextureMap textures;
  MakeTextures(dir, textures);
  if (HasFatalFailure()) return;

  // With opaque backgrounds every pixel is a copy or one blend of a partly
  // transparent image over an opaque one: within 1 level. Over partly
  // transparent backgrounds the bar's blend keeps its destination weight
  // in 8 bits (truncated), which strays up to 1.5 levels from the exact
  // result where a faint image (the dimmed ones) lies over them: within 2.
  for (const auto& [bg, tolerance] : {std::pair<std::string, int>{"bg.png", 1}, {"bgt.png", 2}})
  for (bool cells : {false, true})
  for (bool play : {false, true}) {
    for (int st = 0; st < 4; ++st) {
      SCOPED_TRACE(bg + ": " + kStates[st] + (play ? ", Play images" : "") + (cells ? ", cells" : ""));
      TRef<TNavBar> bar = MakeBar(textures, bg, cells, st, play);
      ASSERT_TRUE(bar->Picture);
      const TSysBitmap& got = *bar->Picture;
      ASSERT_EQ(got.Width(), 106);
      ASSERT_EQ(got.Height(), 30);

      const std::string out = dir.File("want.raw");
      ASSERT_TRUE(RunProgram(ExpectedArgs(dir, bg, cells, st, play, out)));
      const Bytes want = testing_imaging::ReadFileBytes(out);
      ASSERT_EQ(want.size(), size_t(106) * 30 * 4);
      int worst = 0, wx = 0, wy = 0;
      for (int32_t y = 0; y < 30; ++y) {
        for (int32_t x = 0; x < 106; ++x) {
          const uint8_t* w = &want[(size_t(y) * 106 + x) * 4];
          const TFColorA g = got.Rows32(y)[x];
          int d = std::abs(int(g.A) - w[3]);
          if (g.A > 0 && w[3] > 0)
            d = std::max({d, std::abs(int(g.R) - w[0]), std::abs(int(g.G) - w[1]), std::abs(int(g.B) - w[2])});
          if (d > worst) {
            worst = d;
            wx = x;
            wy = y;
          }
        }
      }
      EXPECT_LE(worst, tolerance) << "at " << wx << "," << wy << " got " << std::hex << navbar_test::Pixel(got, wx, wy) << " want " << int(want[(size_t(wy) * 106 + wx) * 4 + 3]) << " " << int(want[(size_t(wy) * 106 + wx) * 4]) << " " << int(want[(size_t(wy) * 106 + wx) * 4 + 1]) << " " << int(want[(size_t(wy) * 106 + wx) * 4 + 2]);
    }
  }
}

// The picture as the overlay shows it: a texture drawn 1:1 by the 3D
// drawer on an off-screen device over black, against ImageMagick's
// composition flattened over black.
TEST(NavBarGpuOracle, DrawnPictureEqualsTheCompositionOverBlack) {
  ASSERT_TRUE(testing_imaging::HaveProgram("convert")) << "ImageMagick is installed by scripts/setup";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  TTextureMap textures;
  MakeTextures(dir, textures);
  if (HasFatalFailure()) return;
  TRef<T3DEngine> engine(Engine3D());
  TRef<TRendererDevice> device = engine->CreateOffscreenDevice(106, 30);
  ASSERT_TRUE(device);
  auto drawer = MakeRef<TDev3DDrawer>(device.Get());
  drawer->SetTarget(1, {0, 0, 106, 30});
  ASSERT_TRUE(drawer->Screen()->DeviceReady());
  for (bool play : {false, true}) {
    for (int st = 0; st < 4; ++st) {
      SCOPED_TRACE(std::string(kStates[st]) + (play ? ", Play images" : ""));
      TRef<TNavBar> bar = MakeBar(textures, "bg.png", true, st, play);
      ASSERT_TRUE(bar->Picture);
      TRef<TImage> image = ImageFromBitmap(bar->Picture.Get(), false);
      drawer->BeginFrame({0, 0, 106, 30});
      drawer->FillRect({0, 0, 106, 30}, 0xFF000000);
      TImagePlacement placement;
      drawer->DrawBitmap(image.Get(), {0, 0, 106, 30}, placement);
      TRect dirty;
      drawer->TakeDirtyRect(dirty);
      T3DSurface* bb = nullptr;
      drawer->Screen()->Renderer->GetBackBuffer(bb);
      TRef<TSysBitmap> got = render_test::ReadSurface(bb, 106, 30);
      ASSERT_TRUE(got);

      const std::string out = dir.File("black.raw");
      ASSERT_TRUE(RunProgram(ExpectedArgs(dir, "bg.png", true, st, play, out, true)));
      const Bytes want = testing_imaging::ReadFileBytes(out);
      ASSERT_EQ(want.size(), size_t(106) * 30 * 4);
      int worst = 0, wx = 0, wy = 0;
      for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 106; ++x) {
          const uint8_t* w = &want[(size_t(y) * 106 + x) * 4];
          const TFColorA g = got->Rows32(y)[x];
          const int d = std::max({std::abs(int(g.R) - w[0]), std::abs(int(g.G) - w[1]), std::abs(int(g.B) - w[2])});
          if (d > worst) worst = d, wx = x, wy = y;
        }
      EXPECT_LE(worst, 1) << "at " << wx << "," << wy;
    }
  }
}

}  // namespace navbaroracle_test
