/*
 * Checks how button pictures are named, read from style files and assembled from nine slices per
 * state. LoadStyle turns ini text into a producer, the Pictures loader hands it generated bitmaps
 * and counts the requests, and MakeButton returns a picture whose pixels are read through Bits and
 * At. Loaded slice pictures are cached under the scope, style and file name, so the tests use
 * scopes of their own and the call counts show what was reused. Themed styles take their state
 * pictures from a generator instead.
 */
#include "show/ButtonGenerator2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "imaging/ImagingTools.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "show/ovBtnWizzard.h"

namespace in_ButtonGenerator2Test {

using testing_imaging::HaveProgram;
using testing_imaging::ReadFileBytes;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;
using testing_imaging::WriteFileBytes;

namespace {

constexpr int32_t kW = 40, kH = 16;

// A style picture whose every pixel differs from its neighbours in each
// channel, alpha included (never 0, so no tool drops the colour).
uint32_t StylePixel(int32_t x, int32_t y, int32_t seed) {
  const uint32_t r = static_cast<uint32_t>(x * 6 + seed) & 255, g = static_cast<uint32_t>(y * 15 + seed * 3) & 255;
  // Alpha runs from 40 to 40 + 215 = 255, so it fits its byte. The seed enters only red and green,
  // yet pixel 0,0 already tells pictures apart: seed 0 gives 0x28000000 and seed 9 gives
  // 0x28091B00.
  const uint32_t b = static_cast<uint32_t>(x * 7 + y * 3) & 255, a = 40 + static_cast<uint32_t>((x * 5 + y) % 216);
  return (a << 24) | (r << 16) | (g << 8) | b;
}

TRef<TImage> StylePicture(int32_t w, int32_t h, int32_t seed) {
  TRef<TSysDirectWrapper> b = CreateSysDirectBitmap(w, h, pfA8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = StylePixel(x, y, seed);
      // The pixel structure is filled blue first and alpha last, the reverse of reading the packed
      // value from its top byte.
      b->Rows32(y)[x] = TFColorA{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
    }
  return ImageFromBitmapHook()(b.Get(), false, String());
}

// Borders 6, 4, 5, 3; the stretched slices repeat columns 9, 12 and 20.
const char* const kSlices =
    "LeftTop=PIC,0,0,6,4\nTop=PIC,9,0,35,4\nRightTop=PIC,35,0,40,4\nRight=PIC,35,4,40,13\n"
    "RightBottom=PIC,35,13,40,16\nBottom=PIC,20,13,35,16\nLeftBottom=PIC,0,13,6,16\nLeft=PIC,0,4,6,13\n"
    "Center=PIC,12,4,35,13\n";

std::string StyleIni(const char* normal, const char* hover, const char* click, const char* text) {
  auto section = [](const char* name, const char* pic) {
    std::string s = kSlices;
    // Each search starts again from the beginning, so the loop ends only if the inserted name does
    // not itself contain PIC.
    for (size_t p; (p = s.find("PIC")) != std::string::npos;) s.replace(p, 3, pic);
    return "[" + std::string(name) + "]\n" + s;
  };
  return section("NormalState", normal) + section("HoverState", hover) + section("ClickState", click) +
         "[TextParams]\n" + text;
}

TRef<TButtonProducer> LoadStyle(const std::string& ini, const String& name) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  EXPECT_TRUE(doc->LoadFromText(ini));
  TRef<TButtonProducer> p = MakeRef<TButtonProducer>();
  // The name is more than a label: pictures are requested as the style name, a backslash and the
  // file name, which is why the loaders below list entries such as Two\\h.png.
  p->Name = name;
  p->LoadFromIni(doc.Get());
  return p;
}

// A loader over pictures in memory that counts its calls.
struct Pictures {
  std::vector<std::pair<String, TRef<TImage>>> Items;
  int32_t Calls = 0;
  TButtonImageLoader Loader() {
    // The returned function keeps a pointer to this object, so a Pictures must stay in place for
    // as long as a producer may load through it. Requests for unknown names are counted too and
    // give null.
    return [this](const String& name) -> TRef<TImage> {
      ++Calls;
      for (auto& [n, image] : Items)
        if (n == name) return image;
      return nullptr;
    };
  }
};

TSysBitmap* Bits(TImage* image) {
  // Asks the image for its 32-bit bitmap. The result is a plain pointer that the caller does not
  // own, so the callers keep the image itself in a reference while reading.
  return dynamic_cast<TSysBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TSysBitmap>()));
}

uint32_t At(TSysBitmap* b, int32_t x, int32_t y) {
  // Packs the pixel with alpha on top, the same layout as StylePixel, so that the two can be
  // compared directly.
  const TFColorA p = b->Rows32(y)[x];
  return (uint32_t{p.A} << 24) | (uint32_t{p.R} << 16) | (uint32_t{p.G} << 8) | p.B;
}

// Equal pixels; fully transparent ones are equal whatever their colour.
uint32_t Visible(uint32_t argb) { return (argb >> 24) == 0 ? 0 : argb; }

std::string ImageName(TImage* image) { return ToUTF8(image->Params().Name); }

TEST(ButtonName, WritesAndReadsBack) {
  struct Case {
    const char16_t* style;
    int32_t state, width, hue, sat, light;
    const char* name;
  } cases[] = {
      {u"Aqua", 1, 180, 0, 0, 0, "Button: 1:180:0:0:0:Aqua"},
      {u"Glass Blue", 2, 20, -180, 100, -100, "Button: 2:20:-180:100:-100:Glass Blue"},
      {u"CustomBtn:{\"None\": {\"Border\": {\"Radius\": 0.5}}}", 0, 1000, 7, -8, 9,
       "Button: 0:1000:7:-8:9:CustomBtn:{\"None\": {\"Border\": {\"Radius\": 0.5}}}"},
      {u"", 0, 2147483647, -2147483647 - 1, 0, 0, "Button: 0:2147483647:-2147483648:0:0:"},
      {u"a:b::", 255, 1, 0, 0, 0, "Button: 255:1:0:0:0:a:b::"},
  };
  for (const Case& c : cases) {
    // The style comes last because it may contain colons itself. Only the first five fields end at
    // a colon and the rest is taken whole, so a:b:: survives the round trip.
    const String name = ButtonImageName(c.style, c.state, c.width, c.hue, c.sat, c.light);
    EXPECT_EQ(ToUTF8(name), c.name);
    TButtonNameFields f;
    ParseButtonName(name, f);
    EXPECT_EQ(f.State, c.state) << c.name;
    EXPECT_EQ(f.Width, c.width) << c.name;
    EXPECT_EQ(f.Hue, c.hue) << c.name;
    EXPECT_EQ(f.Saturation, c.sat) << c.name;
    EXPECT_EQ(f.Lightness, c.light) << c.name;
    EXPECT_EQ(f.StyleName, c.style) << c.name;
  }
}

TEST(ButtonName, BadFieldsReadAsZero) {
  // Far more digits than a 32-bit number can have; such a field must read as 0 without disturbing
  // the fields after it.
  const std::string longField(256, '7');
  struct Case {
    // The state keeps only its low byte, so 258 becomes 2 and -1 becomes 255. Width and hue must
    // be whole numbers within 32 bits: 1e3 and 2147483648 both give 0.
    std::string name;
    uint8_t state;
    int32_t width, hue;
    const char* style;
  } cases[] = {
      {"Button: x:200:1:0:0:Aqua", 0, 200, 1, "Aqua"},
      {"Button: 258:NaN:inf:0:0:Aqua", 2, 0, 0, "Aqua"},  // low eight bits of the state
      {"Button: -1:1e3:2147483648:0:0:Aqua", 255, 0, 0, "Aqua"},
      {"Button: 1:" + longField + ":5:0:0:Aqua", 1, 0, 5, "Aqua"},
      {"Button: 1:1000000000:0:0:0:Aqua", 1, 1000000000, 0, "Aqua"},
      {"Button: 1:300", 1, 300, 0, ""},  // missing fields
      {"Button: ", 0, 0, 0, ""},
      {"Button", 0, 0, 0, ""},
      {"XXXXXXX 2:50:0:0:0:S", 2, 50, 0, "S"},  // the prefix is not examined
  };
  for (const Case& c : cases) {
    TButtonNameFields f;
    // A nonzero start value shows that the parser really writes 0 for a bad or absent width and
    // does not just leave the field alone.
    f.Width = 99;
    ParseButtonName(FromUTF8(c.name), f);
    EXPECT_EQ(f.State, c.state) << c.name;
    EXPECT_EQ(f.Width, c.width) << c.name;
    EXPECT_EQ(f.Hue, c.hue) << c.name;
    EXPECT_EQ(ToUTF8(f.StyleName), c.style) << c.name;
  }
}

TEST(ButtonName, CustomBtnNames) {
  // Text before the first colon is skipped whatever it says, the state follows, and all after the
  // second colon is the theme, colons included. The state is again cut to a byte: 513 - 512 = 1.
  struct Case {
    const char* name;
    uint8_t state;
    const char* theme;
  } cases[] = {
      {"CustomBtn:1:{\"a\": \"b:c\"}", 1, "{\"a\": \"b:c\"}"},
      {"CustomBtn:2:", 2, ""},
      {"CustomBtn:x:{}", 0, "{}"},
      {"CustomBtn:513:{}", 1, "{}"},
      {"CustomBtn:", 0, ""},
      {"Other:0:T:U", 0, "T:U"},
  };
  for (const Case& c : cases) {
    // Both outputs start with other values, so a field the parser left untouched would show up.
    uint8_t state = 77;
    String theme = u"old";
    ParseCustomBtnName(FromUTF8(c.name), state, theme);
    EXPECT_EQ(state, c.state) << c.name;
    EXPECT_EQ(ToUTF8(theme), c.theme) << c.name;
  }
}

TEST(ButtonStyleFile, ReadsSlicesAndTextSettings) {
  // Filtering names map to 0 for nearest, 1 for bilinear and 2 for smooth, and a missing key also
  // gives 2. A colour may be written as three decimal numbers or as hexadecimal after a hash sign.
  struct Case {
    const char* textParams;
    uint8_t filtering;
    TRGBBytes color;
    float offset, minWidth;
  } cases[] = {
      {"Filtering=BILINEAR\nColor=255,128,0\nBtnOffset=12.5\nBtnMinWidth=90\n", 1, {255, 128, 0}, 12.5f, 90},
      {"Filtering=Smooth\n", 2, {0, 0, 0}, 0, 0},
      {"Filtering=nearest\nColor=#102030\n", 0, {0x10, 0x20, 0x30}, 0, 0},
      {"", 2, {0, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    TRef<TButtonProducer> p = LoadStyle(StyleIni("n.png", "h.png", "c.png", c.textParams), u"S");
    EXPECT_TRUE(p->Loaded);
    EXPECT_EQ(p->Filtering, c.filtering) << c.textParams;
    EXPECT_EQ(p->TextColor.R, c.color.R) << c.textParams;
    EXPECT_EQ(p->TextColor.G, c.color.G) << c.textParams;
    EXPECT_EQ(p->TextColor.B, c.color.B) << c.textParams;
    EXPECT_EQ(p->BtnOffset, c.offset) << c.textParams;
    EXPECT_EQ(p->BtnMinWidth, c.minWidth) << c.textParams;
    // No loader is set here, so the natural size of 40 by 16 can only come from the slice
    // rectangles.
    EXPECT_EQ(p->NaturalWidth, 40);
    EXPECT_EQ(p->NaturalHeight, 16);
    // The first index is the state, 0 normal, 1 hover and 2 click; the second is the slice.
    EXPECT_EQ(ToUTF8(p->Slices[1][kSliceTop].ImageName), "h.png");
    EXPECT_EQ(p->Slices[2][kSliceCenter].Left, 12);
  }
  // Parts that are not numbers give 0, further parts are ignored, missing
  // keys and sections give empty slices.
  TRef<TButtonProducer> p =
      LoadStyle("[NormalState]\nTop=a b.png,1,x,3\nLeft=c.png,1,2,3,4,5,6\nCenter=only\n", u"S");
  // The parts are name, left, top, right and bottom. Here x is not a number and the bottom is
  // absent, so both read as 0.
  const TBtnIniString& top = p->Slices[0][kSliceTop];
  EXPECT_EQ(ToUTF8(top.ImageName), "a b.png");
  EXPECT_EQ(top.Left, 1);
  EXPECT_EQ(top.Top, 0);
  EXPECT_EQ(top.Right, 3);
  EXPECT_EQ(top.Bottom, 0);
  EXPECT_EQ(p->Slices[0][kSliceLeft].Bottom, 4);
  EXPECT_EQ(ToUTF8(p->Slices[0][kSliceCenter].ImageName), "only");
  EXPECT_EQ(p->Slices[0][kSliceCenter].Right, 0);
  EXPECT_TRUE(p->Slices[1][kSliceCenter].ImageName.empty());
  // The natural height is not simply the lowest bottom found: the left slice ends at 4 and the
  // result is still 0.
  EXPECT_EQ(p->NaturalHeight, 0);
}

// The preset button against ImageMagick pasting the same slices: the
// corners and side borders as they are, the top, bottom and centre strips
// as one column sampled to the inner width, later slices over earlier ones.
TEST(ButtonProducerOracle, PresetButtonsEqualImageMagickComposition) {
  if (!HaveProgram("convert")) GTEST_SKIP() << "no ImageMagick";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  testing_imaging::Bytes raw;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const uint32_t c = StylePixel(x, y, 0);
      // ImageMagick's raw rgba format wants red first and alpha last, so the packed value is taken
      // apart in that order.
      raw.insert(raw.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)});
    }
  ASSERT_TRUE(WriteFileBytes(dir.File("style.rgba"), raw));
  Pictures pics;
  pics.Items.push_back({u"Oracle\\n.png", StylePicture(kW, kH, 0)});
  TRef<TButtonProducer> p = LoadStyle(StyleIni("n.png", "n.png", "n.png", ""), u"Oracle");
  p->OnGetImage = pics.Loader();
  p->CacheScope = u"oracle-test";
  // The two side borders need 6 + 5 = 11 columns. Widths 1 and 8 are smaller, so the borders
  // overlap, at 11 they just meet, and from 20 on there is a middle to stretch.
  for (int32_t w : {1, 8, 11, 20, 21, 57, 333, 1000}) {
    SCOPED_TRACE(w);
    // The right border starts at ir, which is negative for very narrow buttons: width 1 gives -4.
    // The bottom border starts at ib = 16 - 3.
    const int32_t ir = w - 5, ib = 13;
    // The Copy mode replaces pixels together with their alpha. Blending would mix the half
    // transparent slices where they overlap, and the comparison would fail.
    std::vector<std::string> args = {"convert", "-size", std::to_string(w) + "x16", "xc:none", "-compose", "Copy"};
    auto paste = [&](int32_t cw, int32_t ch, int32_t cx, int32_t cy, int32_t stretch, int32_t tx, int32_t ty) {
      // A stretch of 0 leaves the slice out, a negative one pastes it in its own size, and a
      // positive one is the width to sample it to.
      if (stretch == 0) return;
      char crop[64], geometry[64], size[64];
      std::snprintf(crop, sizeof crop, "%dx%d+%d+%d", cw, ch, cx, cy);
      std::snprintf(geometry, sizeof geometry, "%+d%+d", tx, ty);
      // The exclamation mark forces the exact size; without it ImageMagick would keep the
      // proportions of the single column.
      std::snprintf(size, sizeof size, "%dx%d!", stretch, ch);
      for (const std::string& a : {std::string("("), std::string("-size"), std::string("40x16"),
                                   std::string("-depth"), std::string("8"), "rgba:" + dir.File("style.rgba"),
                                   std::string("-crop"), std::string(crop), std::string("+repage")})
        args.push_back(a);
      if (stretch > 0) {
        args.push_back("-sample");
        args.push_back(size);
      }
      for (const std::string& a : {std::string(")"), std::string("-geometry"), std::string(geometry),
                                   std::string("-composite")})
        args.push_back(a);
    };
    // Clamped at 0 because the borders may need more than the whole width: 57 leaves 46 columns
    // for the middle, while 8 would leave -3.
    const int32_t inner = ir - 6 > 0 ? ir - 6 : 0;
    // The order decides which slice wins in an overlap. At width 8 the right border covers columns
    // 3 to 7 and the left one 0 to 5, so columns 3 to 5 show the right slices in the upper rows,
    // but the left one at the bottom, where it is pasted last.
    paste(1, 9, 12, 4, inner, 6, 4);     // centre
    paste(1, 4, 9, 0, inner, 6, 0);      // top
    paste(1, 3, 20, 13, inner, 6, ib);   // bottom
    paste(6, 9, 0, 4, -1, 0, 4);         // left
    paste(5, 9, 35, 4, -1, ir, 4);       // right
    paste(6, 4, 0, 0, -1, 0, 0);         // left top
    paste(5, 4, 35, 0, -1, ir, 0);       // right top
    paste(5, 3, 35, 13, -1, ir, ib);     // right bottom
    paste(6, 3, 0, 13, -1, 0, ib);       // left bottom
    args.push_back("-depth");
    args.push_back("8");
    args.push_back("rgba:" + dir.File("expected.rgba"));
    ASSERT_TRUE(RunProgram(args));
    const testing_imaging::Bytes expected = ReadFileBytes(dir.File("expected.rgba"));
    // The size is checked before the bytes are indexed, four per pixel.
    ASSERT_EQ(expected.size(), size_t(w) * kH * 4);
    TRef<TImage> button = p->MakeButton(0, false, w, 0, 0, 0);
    ASSERT_TRUE(button);
    EXPECT_EQ(ImageName(button.Get()), "Button: 0:" + std::to_string(w) + ":0:0:0:Oracle");
    TSysBitmap* b = Bits(button.Get());
    ASSERT_EQ(b->Width(), w);
    ASSERT_EQ(b->Height(), kH);
    int32_t wrong = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* e = &expected[(size_t(y) * w + x) * 4];
        const uint32_t want = (uint32_t{e[3]} << 24) | (uint32_t{e[0]} << 16) | (uint32_t{e[1]} << 8) | e[2];
        // The counter goes up for each wrong pixel, but only the first three are reported one by
        // one.
        if (At(b, x, y) != want && wrong++ < 3) ADD_FAILURE() << x << "," << y << ": " << std::hex << At(b, x, y)
                                                             << " want " << want;
      }
    EXPECT_EQ(wrong, 0);
  }
  // The picture was loaded once for every width and state.
  EXPECT_EQ(pics.Calls, 1);
}

TEST(ButtonProducer, WrongSizeStatePictureFailsThatStateOnly) {
  Pictures pics;
  pics.Items.push_back({u"Two\\n.png", StylePicture(kW, kH, 0)});
  pics.Items.push_back({u"Two\\h.png", StylePicture(kW + 1, kH, 1)});
  pics.Items.push_back({u"Two\\c.png", StylePicture(kW, kH, 2)});
  TRef<TButtonProducer> p = LoadStyle(StyleIni("n.png", "h.png", "c.png", ""), u"Two");
  p->OnGetImage = pics.Loader();
  p->CacheScope = u"wrong-size-test";
  // The second round repeats the same requests, so it shows that good and failed pictures alike
  // are remembered.
  for (int32_t round = 0; round < 2; ++round) {
    TRef<TImage> normal = p->MakeButton(0, false, 100, 0, 0, 0);
    TRef<TImage> click = p->MakeButton(2, false, 100, 0, 0, 0);
    ASSERT_TRUE(normal && click);
    EXPECT_EQ(normal->Width(), 100);
    EXPECT_EQ(click->Width(), 100);
    // The seed of 2 proves that the click state used its own picture and not the normal one.
    EXPECT_EQ(At(Bits(click.Get()), 0, 0), StylePixel(0, 0, 2));
    // The error picture names the centre slice's picture: not a button.
    TRef<TImage> hover = p->MakeButton(1, false, 100, 0, 0, 0);
    ASSERT_TRUE(hover);
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // name lacks the prefix.
    EXPECT_EQ(ImageName(hover.Get()).rfind("Button: ", 0), std::string::npos);
    // A missing picture too; the failure is remembered, not loaded again.
    p->Slices[2][kSliceCenter].ImageName = u"missing.png";
    TRef<TImage> missing = p->MakeButton(2, false, 100, 0, 0, 0);
    ASSERT_TRUE(missing);
    EXPECT_EQ(ImageName(missing.Get()).rfind("Button: ", 0), std::string::npos);
    // The real name is put back, since the next round needs a working click state again.
    p->Slices[2][kSliceCenter].ImageName = u"c.png";
  }
  // One request each for the normal, hover, click and missing pictures, although both rounds asked
  // for them.
  EXPECT_EQ(pics.Calls, 4);
  TRef<TImage> error = p->ErrorImage(u"Incorrect Image: h.png");
  ASSERT_TRUE(error);
  // Yellow text on blue.
  TSysBitmap* b = Bits(error.Get());
  EXPECT_EQ(At(b, 0, 0), 0xFF0000FFu);
}

TEST(ButtonProducer, StatesWidthsAndSlicesOutOfRange) {
  Pictures pics;
  pics.Items.push_back({u"R\\n.png", StylePicture(kW, kH, 0)});
  TRef<TButtonProducer> p = LoadStyle(StyleIni("n.png", "n.png", "n.png", ""), u"R");
  p->OnGetImage = pics.Loader();
  p->CacheScope = u"range-test";
  // States above 2 draw the normal state under their own name.
  TRef<TImage> normal = p->MakeButton(0, false, 64, 0, 0, 0);
  TRef<TImage> seven = p->MakeButton(7, false, 64, 0, 0, 0);
  ASSERT_TRUE(normal && seven);
  // The name keeps the state that was asked for, even though the pixels are those of state 0.
  EXPECT_EQ(ImageName(seven.Get()), "Button: 7:64:0:0:0:R");
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(At(Bits(seven.Get()), x, y), At(Bits(normal.Get()), x, y));
  // Widths that are not a picture size give nothing.
  for (int32_t w : {0, -5, 32769, 2147483647}) EXPECT_FALSE(p->MakeButton(0, false, w, 0, 0, 0)) << w;
  // A colour shift changes the pixels and names the button.
  TRef<TImage> shifted = p->MakeButton(0, false, 64, 90, 0, 0);
  ASSERT_TRUE(shifted);
  EXPECT_EQ(ImageName(shifted.Get()), "Button: 0:64:90:0:0:R");
  // This point lies in the stretched centre, which repeats column 12. At row 8 its colour is red
  // 72, green 120 and blue 108, not a grey, so turning the hue has to change it.
  EXPECT_NE(At(Bits(shifted.Get()), 30, 8), At(Bits(normal.Get()), 30, 8));
  // Slices reaching outside the picture and the target are clipped.
  const std::string wild =
      "[NormalState]\nLeftTop=n.png,-10,-10,100,100\nTop=n.png,-3,-7,1000000,2000000000\n"
      "RightTop=n.png,39,0,2147483647,4\nRight=n.png,-2147483648,4,40,13\nRightBottom=n.png,35,13,40,16\n"
      "Bottom=n.png,500,13,35,16\nLeftBottom=n.png,0,-13,6,16\nLeft=n.png,0,4,60,13\nCenter=n.png,40,4,35,13\n"
      "[HoverState]\nRight=n.png,0,0,40,0\nBottom=n.png,0,0,0,16\n";
  // The slices have negative starts, ends near the 32-bit limits and a right side left of the left
  // one. No particular pixels are expected, only a button of the requested width.
  TRef<TButtonProducer> w = LoadStyle(wild, u"R");
  w->OnGetImage = pics.Loader();
  w->CacheScope = u"range-test";
  for (int32_t width : {1, 5, 40, 300}) {
    TRef<TImage> b = w->MakeButton(0, false, width, 0, 0, 0);
    ASSERT_TRUE(b) << width;
    EXPECT_EQ(b->Width(), width);
  }
}

TEST(ButtonProducer, StoppedDrawingGivesNoButton) {
  Pictures pics;
  pics.Items.push_back({u"Stop\\n.png", StylePicture(kW, kH, 0)});
  TRef<TButtonProducer> p = LoadStyle(StyleIni("n.png", "n.png", "n.png", ""), u"Stop");
  p->OnGetImage = pics.Loader();
  int32_t rows = 0;
  // The fifth call raises the stop flag. The picture has 16 rows, and a drawing that was stopped
  // must return null instead of a partly filled button.
  p->OnProgress = [&rows](TRefObject*, bool& stop) { stop = ++rows >= 5; };
  EXPECT_FALSE(p->MakeButton(0, false, 100, 0, 0, 0));
  // With the callback gone the same request succeeds, so a stopped drawing is not remembered as a
  // failure.
  p->OnProgress = nullptr;
  EXPECT_TRUE(p->MakeButton(0, false, 100, 0, 0, 0));
}

TEST(ButtonProducerHost, ProducersPerStyleAndScopedPictures) {
  // Two shows with a style of the same name get their own pictures.
  Pictures first, second;
  first.Items.push_back({u"Aqua\\n.png", StylePicture(kW, kH, 0)});
  second.Items.push_back({u"Aqua\\n.png", StylePicture(kW, kH, 9)});
  TRef<TButtonProducerHost> a = MakeRef<TButtonProducerHost>(), b = MakeRef<TButtonProducerHost>();
  a->OnGetImage = first.Loader();
  a->CacheScope = u"show-a";
  b->OnGetImage = second.Loader();
  b->CacheScope = u"show-b";
  // A producer is created empty on the first request and stays in the host's list, so asking again
  // gives the same pointer. Reading the style file remains the caller's step.
  TButtonProducer* pa = a->GetProducer(u"Aqua");
  EXPECT_FALSE(pa->Loaded);
  EXPECT_EQ(a->GetProducer(u"Aqua"), pa);
  EXPECT_NE(a->GetProducer(u"aqua"), pa);  // exact names
  EXPECT_EQ(a->Producers.size(), 2u);
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  ASSERT_TRUE(doc->LoadFromText(StyleIni("n.png", "n.png", "n.png", "")));
  pa->LoadFromIni(doc.Get());
  TButtonProducer* pb = b->GetProducer(u"Aqua");
  pb->LoadFromIni(doc.Get());
  TRef<TImage> ba = pa->MakeButton(0, false, 50, 0, 0, 0), bb = pb->MakeButton(0, false, 50, 0, 0, 0);
  ASSERT_TRUE(ba && bb);
  // Both hosts ask for the same style and file name, and only the scope differs. With a shared
  // cache entry, the second button would show the first one's pixel.
  EXPECT_EQ(At(Bits(ba.Get()), 0, 0), StylePixel(0, 0, 0));
  EXPECT_EQ(At(Bits(bb.Get()), 0, 0), StylePixel(0, 0, 9));
  EXPECT_EQ(first.Calls, 1);
  EXPECT_EQ(second.Calls, 1);
}

TEST(ButtonProducer, ThemedStyleStretchesTheStatePicture) {
  const String theme = u"{\"None\": {\"Border\": {\"Radius\": 0.1, \"Width\": 0.05, \"Color\": \"FF0000FF\"}},"
                       u" \"Hot\": {\"Border\": {\"Radius\": 0.5, \"Width\": 0.1, \"Color\": \"FF00FF00\"}}}";
  auto generator = MakeRef<TButtonGenerator>();
  std::vector<String> asked;
  TRef<TButtonProducer> p = MakeRef<TButtonProducer>();
  // LoadCustom asks for one picture per state under names that carry the state number and the
  // theme text. The names are noted down to check this, and the generator then draws each picture
  // from its name.
  p->LoadCustom(theme, [&](const String& name) {
    asked.push_back(name);
    return MakeCustomBtnImage(*generator, name);
  });
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1], u"CustomBtn:1:" + theme);
  EXPECT_EQ(p->Name, u"CustomBtn:" + theme);
  EXPECT_EQ(p->NaturalWidth, 1202);
  EXPECT_EQ(p->NaturalHeight, 402);
  EXPECT_EQ(p->BtnMinWidth, 100);
  EXPECT_EQ(p->BtnOffset, 50);
  const TBtnIniString& center = p->Slices[0][kSliceCenter];
  // The border is 200 times the radius plus 100 times the width: 20 + 5 = 25 here. On the far side
  // two more pixels are taken off, so the centre ends at 1202 - 25 - 2 = 1175 and 402 - 25 - 2 =
  // 375.
  EXPECT_EQ(center.Left, 25);
  EXPECT_EQ(center.Top, 25);
  EXPECT_EQ(center.Right, 1175);
  EXPECT_EQ(center.Bottom, 375);
  EXPECT_EQ(p->Slices[1][kSliceRightBottom].Left, 1090);  // d = 100 + 10
  EXPECT_EQ(p->Slices[1][kSliceRightBottom].Right, 1202);
  EXPECT_EQ(ToUTF8(p->Slices[1][kSliceLeft].ImageName), "preset_hover");
  // The theme gives these two states different borders, 25 and 110, so both are compared with
  // their own picture.
  for (int32_t state : {0, 1}) {
    SCOPED_TRACE(state);
    TRef<TImage> button = p->MakeButton(state, true, 500, 0, 0, 0);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->Width(), 500);
    EXPECT_EQ(button->Height(), 402);
    TSysBitmap* b = Bits(button.Get());
    TSysBitmap* pic = Bits(state == 0 ? p->NormalImage.Get() : p->HoverImage.Get());
    // The borders keep their size: the left d and the right d + 2 columns
    // are the state picture's own.
    const int32_t d = state == 0 ? 25 : 110;
    for (int32_t y = 0; y < 402; y += 7) {
      for (int32_t x = 0; x < d; ++x) ASSERT_EQ(Visible(At(b, x, y)), Visible(At(pic, x, y))) << x << "," << y;
      // Columns are counted from the right end of each picture, 499 in the button and 1201 in the
      // state picture, because only that end lines up after stretching.
      for (int32_t x = 0; x < d + 2; ++x)
        ASSERT_EQ(Visible(At(b, 499 - x, y)), Visible(At(pic, 1201 - x, y))) << x << "," << y;
    }
    EXPECT_EQ(At(b, 250, 200), At(pic, 600, 200));
  }
}

// Producers of one style on several threads share the slice picture
// cache: the picture is loaded once and every button comes out whole.
TEST(ButtonCacheThreads, OneLoadForManyThreads) {
  TRef<TImage> picture = StylePicture(kW, kH, 3);
  // The loader may run on any of the four threads, so the counter has to be atomic.
  std::atomic<int32_t> loads{0};
  std::vector<TRef<TButtonProducer>> producers;
  for (int32_t i = 0; i < 4; ++i) {
    // Each thread gets its own producer, but the style name and the scope are the same, so the
    // producers meet only in the cached picture.
    TRef<TButtonProducer> p = LoadStyle(StyleIni("n.png", "n.png", "n.png", ""), u"Shared");
    p->CacheScope = u"threads-test";
    p->OnGetImage = [&loads, picture](const String&) {
      ++loads;
      return picture;
    };
    producers.push_back(p);
  }
  std::atomic<int32_t> good{0};
  std::vector<std::thread> threads;
  // The index is captured by value, since the loop changes it while earlier threads are already
  // running.
  for (int32_t i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int32_t k = 0; k < 10; ++k) {
        TRef<TImage> b = producers[static_cast<size_t>(i)]->MakeButton(k % 3, false, 30 + k, 0, 0, 0);
        // A button counts only if it exists, has the requested width and starts with the shared
        // picture's first pixel. The threads just count, and the assertions follow once they are
        // done.
        if (b && b->Width() == 30 + k && At(Bits(b.Get()), 0, 0) == StylePixel(0, 0, 3)) ++good;
      }
    });
  // Joining comes before the counters are read and before the producers that the threads use are
  // destroyed.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(loads.load(), 1);
  // Four threads with ten buttons each.
  EXPECT_EQ(good.load(), 40);
}

}  // namespace

}  // namespace in_ButtonGenerator2Test
