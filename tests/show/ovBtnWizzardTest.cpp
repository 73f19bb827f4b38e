/*
 * Tests how a button theme goes from JSON text to pixels. Loading a theme fills one stored style
 * for each of the states normal, hover and pressed, and marks where the last two differ from
 * normal. Slice borders are computed from a stored style, while the drawing comparison works with
 * the merged style that GetStateStyle returns. Colours are written alpha, blue, green, red in the
 * theme and compared here as 0xAARRGGBB. The last test needs an external Python script and is
 * skipped where the interpreter cannot be run.
 */
#include "show/ovBtnWizzard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/ImagingTools.h"
#include "imaging/ovPixelFormat.h"

namespace in_ovBtnWizzardTest {

using testing_imaging::ReadFileBytes;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;

namespace {

// The cairo comparison runs its script with this interpreter and skips itself if the path is not
// executable.
const std::string kPython = "/usr/bin/python3";

// Pairs are taken at places 0, 2, 4 and 6 as alpha, blue, green and red. In "GG11zz33" alpha and
// green are unreadable and become 0, blue is 11 and red 33, which gives 0x00330011. With a leading
// "#" the pairs are "#F", "F0", "00" and "0F".
TEST(ButtonThemeColor, ReadsPairsAtFixedPlaces) {
  struct Case {
    const char16_t* text;
    uint32_t argb;
  } cases[] = {
      {u"FF0000FF", 0xFFFF0000},   // opaque red
      {u"80FF0000", 0x800000FF},   // blue at half alpha
      {u"ff", 0xFF000000},         // pairs past the end read 0
      {u"ff00FF00", 0xFF00FF00},   // either case
      {u"#FF0000FF", 0x000F00F0},  // "#" spoils alpha and shifts the rest
      {u"", 0x00000000},
      {u"GG11zz33", 0x00330011},  // a pair with another character reads 0
      {u"FF0000FF99", 0xFFFF0000},  // further digits ignored
      {u"F", 0x00000000},
  };
  for (const Case& c : cases) EXPECT_EQ(ThemeColorFromHex(c.text), c.argb) << ToUTF8(c.text);
}

// Expected fields of one style, with colours as 0xAARRGGBB and not in the theme's own digit order.
struct StyleValues {
  double radius, width;
  uint32_t color;
  uint8_t fill;
  uint32_t c1, c2, c3;
};

// Compares exactly, without a tolerance; the last argument names the case in a failure message.
void ExpectStyle(const TButtonStateStyle& s, const StyleValues& v, const std::string& what) {
  EXPECT_EQ(s.Radius, v.radius) << what;
  EXPECT_EQ(s.Width, v.width) << what;
  EXPECT_EQ(s.Color, v.color) << what;
  EXPECT_EQ(s.FillType, v.fill) << what;
  EXPECT_EQ(s.Color1, v.c1) << what;
  EXPECT_EQ(s.Color2, v.c2) << what;
  EXPECT_EQ(s.Color3, v.c3) << what;
}

// What a generator holds before it has read a theme.
constexpr StyleValues kConstructed{0.1, 0.05, 0xFF808080, 0, 0xFF808080, 0xFF808080, 0xFF808080};
// What a state becomes when a readable theme gives it no members: the border fields drop to zero,
// but the three fill colours stay opaque grey.
constexpr StyleValues kEmpty{0, 0, 0x00000000, 0, 0xFF808080, 0xFF808080, 0xFF808080};

const char* const kTheme = R"({"Name": "Blue",
  "None": {"Border": {"Radius": 0.25, "Width": 0.1, "Color": "FF203040"},
           "FillColor": {"FillType": 2, "Color1": "FF0000FF", "Color2": "FFFF0000", "Color3": "FF00FF00"}},
  "Hot": {"Border": {"Radius": 0.25, "Width": 0.1, "Color": "FF00FFFF"},
          "FillColor": {"FillType": 2, "Color1": "FF0000FF", "Color2": "FFFF0000", "Color3": "FF00FF00"}},
  "Pressed": {"Border": {"Radius": 0.5, "Width": 0.1, "Color": "FF203040"},
              "FillColor": {"FillType": 0, "Color1": "FF0000FF", "Color2": "FFFF0000", "Color3": "FF00FF00"}}})";

TEST(ButtonTheme, ReadsStatesAndMergesWhatDiffers) {
  auto g = MakeRef<TButtonGenerator>();
  g->LoadTheme(FromUTF8(kTheme));
  EXPECT_EQ(ToUTF8(g->Name), "Blue");
  // The border text "FF203040" has blue 20, green 30 and red 40, hence 0xFF403020 here.
  const StyleValues normal{0.25, 0.1, 0xFF403020, 2, 0xFFFF0000, 0xFF0000FF, 0xFF00FF00};
  ExpectStyle(g->StyleNone, normal, "normal");
  // Hover differs in the border colour only; pressed in radius and fill.
  EXPECT_TRUE(g->StyleHot.ColorDiffers);
  EXPECT_FALSE(g->StyleHot.RadiusDiffers || g->StyleHot.WidthDiffers || g->StyleHot.FillTypeDiffers ||
               g->StyleHot.Color1Differs);
  // The pressed state repeats the normal fill colours, yet all three count as different, because a
  // different fill type marks the colours along with it.
  EXPECT_TRUE(g->StylePressed.RadiusDiffers && g->StylePressed.FillTypeDiffers && g->StylePressed.Color1Differs &&
              g->StylePressed.Color2Differs && g->StylePressed.Color3Differs);
  EXPECT_FALSE(g->StylePressed.WidthDiffers || g->StylePressed.ColorDiffers);
  StyleValues hot = normal;
  // "FF00FFFF" means blue 00, green FF and red FF, so the hover border is yellow.
  hot.color = 0xFFFFFF00;
  ExpectStyle(g->GetStateStyle(1), hot, "hover");
  StyleValues pressed = normal;
  pressed.radius = 0.5;
  pressed.fill = 0;
  ExpectStyle(g->GetStateStyle(2), pressed, "pressed");
  // States above 2 draw with the normal style.
  ExpectStyle(g->GetStateStyle(7), normal, "state 7");
}

TEST(ButtonTheme, MissingAndOddMembersTakeDefaults) {
  // 300 nested lists are well-formed JSON, but the reader is expected to refuse that depth, so
  // this text goes among the invalid ones below.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // In the third case the number 12 is read as the text "12", a single pair, so alpha is 0x12 and
  // the other channels are 0. Fill type 258 keeps its low byte, 258 - 256 = 2. "wide" and the
  // overflowing "1e999" both give 0.
  struct Case {
    std::string theme;
    StyleValues none, hot, pressed;
    const char* name;
  } cases[] = {
      // Hover without a border: square corners, no border, transparent.
      {R"({"None": {"Border": {"Radius": 0.1, "Width": 0.05, "Color": "FF808080"}},
           "Hot": {"FillColor": {"Color1": "FF112233"}}})",
       {0.1, 0.05, 0xFF808080, 0, 0xFF808080, 0xFF808080, 0xFF808080},
       {0, 0, 0, 0, 0xFF332211, 0xFF808080, 0xFF808080},
       kEmpty,
       ""},
      // Members that are not objects become empty ones; the name of a
      // value of another kind reads as its text.
      {R"({"Name": 5, "None": 3, "Hot": "x", "Pressed": {"Border": [1, 2], "FillColor": null}})", kEmpty, kEmpty,
       kEmpty, "5"},
      // Unreadable numbers, low eight bits of the fill kind.
      {R"({"None": {"Border": {"Radius": "wide", "Width": "1e999", "Color": 12},
                    "FillColor": {"FillType": 258, "Color1": "zz"}}})",
       {0, 0, 0x12000000, 2, 0x00000000, 0xFF808080, 0xFF808080}, kEmpty, kEmpty, ""},
      // A list as the root is read like an object without members.
      {"[1, 2]", kEmpty, kEmpty, kEmpty, ""},
  };
  for (const Case& c : cases) {
    auto g = MakeRef<TButtonGenerator>();
    // The stored records are checked here, not the merged styles, so a hover state without a
    // border shows its own zeros instead of the normal border.
    g->LoadTheme(FromUTF8(c.theme));
    ExpectStyle(g->StyleNone, c.none, c.theme + " / normal");
    ExpectStyle(g->StyleHot, c.hot, c.theme + " / hover");
    ExpectStyle(g->StylePressed, c.pressed, c.theme + " / pressed");
    EXPECT_EQ(ToUTF8(g->Name), c.name) << c.theme;
  }
  // Texts that are not a JSON object or list leave every style as it was:
  // the defaults of a new generator, the last theme of a used one.
  const std::string invalid[] = {"", "{", "{\"None\": }", "42", "\"text\"", deep,
                                 std::string(1, '\xff')};
  // Two generators are needed to tell "left alone" from "reset to defaults": the used one must
  // keep the name and the pressed radius 0.5 of the earlier theme.
  for (const std::string& text : invalid) {
    auto fresh = MakeRef<TButtonGenerator>();
    fresh->LoadTheme(FromUTF8(text));
    // The text is cut to 20 characters because the nested one is 600 long.
    ExpectStyle(fresh->StyleNone, kConstructed, "new: " + text.substr(0, 20));
    ExpectStyle(fresh->StylePressed, kConstructed, "new: " + text.substr(0, 20));
    auto used = MakeRef<TButtonGenerator>();
    used->LoadTheme(FromUTF8(kTheme));
    used->LoadTheme(FromUTF8(text));
    EXPECT_EQ(ToUTF8(used->Name), "Blue");
    EXPECT_EQ(used->StylePressed.Radius, 0.5) << text.substr(0, 20);
  }
  // Unpaired surrogates and a long text are read without harm.
  auto g = MakeRef<TButtonGenerator>();
  // The literal is split after D800 because "b" is a hex digit and would otherwise become part of
  // the escape.
  g->LoadTheme(u"{\"Name\": \"a\xD800" "b\"}" + String(100000, u' '));
  // The empty style proves the text was accepted as an object; a refused text would have left the
  // constructed defaults.
  ExpectStyle(g->StyleNone, kEmpty, "surrogate");
}

// Each border is the corner radius plus the border width in pixels of a 1200 x 400 picture, 400 x
// Radius / 2 + 400 x Width / 4, rounded with halves going to even and held between 0 and 200.
// Radius 0.1 and width 0.05 give 20 + 5 = 25, so the slices run from 25 to 1175 and from 25 to
// 375.
TEST(ButtonTheme, SliceBorders) {
  struct Case {
    double radius, width;
    TRect slices;
  } cases[] = {
      {0.1, 0.05, {25, 25, 1175, 375}},
      {0, 0, {0, 0, 1200, 400}},
      {0.5, 0.1, {110, 110, 1090, 290}},
      {0.0125, 0.0125, {4, 4, 1196, 396}},    // 2.5 + 1.25 = 3.75
      {0.0625, 0, {12, 12, 1188, 388}},       // 12.5 to the even 12
      {0.1875, 0, {38, 38, 1162, 362}},       // 37.5 to the even 38
      {5, 5, {200, 200, 1000, 200}},           // held at half the height
      {-1, 0, {0, 0, 1200, 400}},
  };
  for (const Case& c : cases) {
    TButtonGenerator g;
    g.StyleHot.Radius = c.radius;
    g.StyleHot.Width = c.width;
    TRect r{};
    g.GetSlices(r, 1);
    EXPECT_EQ(r.Left, c.slices.Left) << c.radius << " " << c.width;
    EXPECT_EQ(r.Top, c.slices.Top) << c.radius << " " << c.width;
    EXPECT_EQ(r.Right, c.slices.Right) << c.radius << " " << c.width;
    EXPECT_EQ(r.Bottom, c.slices.Bottom) << c.radius << " " << c.width;
  }
  // The stored record counts, not the merged style; states above 2 read the
  // normal one.
  TButtonGenerator g;
  // No theme is loaded, so the pressed state's difference marks are not set by a load. Its own
  // zeros must still be used, instead of the normal radius 0.5.
  g.StyleNone.Radius = 0.5;
  g.StylePressed.Radius = 0;
  g.StylePressed.Width = 0;
  TRect r{};
  g.GetSlices(r, 2);
  EXPECT_EQ(r.Left, 0);
  g.GetSlices(r, 9);
  // Radius 0.5 gives 100 pixels, and the width still at its default of 0.05 adds 5.
  EXPECT_EQ(r.Left, 105);
  g.StyleNone.Radius = 0.1;
  g.StyleNone.Width = 0.05;
  g.GetSlices(r, 0);
  EXPECT_EQ(r.Right, 1175);
}

// Packs a pixel as 0xAARRGGBB so that it can be compared directly with the style colours.
uint32_t Pixel(const TDirectBitmap& b, int32_t x, int32_t y) {
  const TFColorA p = b.Pixels32(y)[x];
  return (uint32_t{p.A} << 24) | (uint32_t{p.R} << 16) | (uint32_t{p.G} << 8) | p.B;
}

TEST(ButtonTheme, SquareCornersPaintTheBorderInside) {
  auto g = MakeRef<TButtonGenerator>();
  // The theme leaves out the radius, which then reads as 0 and gives square corners.
  g->LoadTheme(u"{\"None\": {\"Border\": {\"Width\": 0.08, \"Color\": \"FF0000FF\"},"
               u" \"FillColor\": {\"Color1\": \"FF00FF00\"}}}");
  TRef<TImage> image = g->MakeStateImage(0);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->Params().Name.empty());
  EXPECT_EQ(image->Width(), 1202);
  TRef<TDirectBitmap> b = g->DrawStateBitmap(0);
  ASSERT_EQ(b->Width(), 1202);
  ASSERT_EQ(b->Height(), 402);
  // B = 400 x 0.08 / 4 = 8 pixels of border, the frame reaching into the two
  // extra columns and rows.
  for (int32_t i : {0, 7, 1200, 1201}) EXPECT_EQ(Pixel(*b, i, 200), 0xFFFF0000u) << i;
  for (int32_t i : {0, 7, 400, 401}) EXPECT_EQ(Pixel(*b, 600, i), 0xFFFF0000u) << i;
  // The fill covers columns 8 to 1191. On the right the border therefore runs from 1192 to 1201,
  // its 8 pixels plus the two extra columns; below, it starts at row 392 in the same way.
  for (int32_t i : {8, 600, 1191}) EXPECT_EQ(Pixel(*b, i, 200), 0xFF00FF00u) << i;
  EXPECT_EQ(Pixel(*b, 1192, 200), 0xFFFF0000u);
  EXPECT_EQ(Pixel(*b, 600, 8), 0xFF00FF00u);
  EXPECT_EQ(Pixel(*b, 600, 391), 0xFF00FF00u);
}

TEST(ButtonTheme, RoundedPictureLeavesExtraColumnsClear) {
  auto g = MakeRef<TButtonGenerator>();  // defaults: R = 20, B = 5
  TRef<TDirectBitmap> b = g->DrawStateBitmap(0);
  // The last column is fully transparent but still carries the grey in its colour channels. For
  // column 1200 just the alpha is fixed.
  for (int32_t y : {0, 200, 401}) {
    EXPECT_EQ(Pixel(*b, 1201, y), 0x00808080u) << y;
    EXPECT_EQ(Pixel(*b, 1200, y) >> 24, 0u) << y;
  }
  EXPECT_EQ(Pixel(*b, 0, 0) >> 24, 0u);  // outside the rounded corner
  // Column 2 lies within the 5 pixel border at half height, and the next check is in the fill.
  // Both are the same grey by default.
  EXPECT_EQ(Pixel(*b, 2, 200), 0xFF808080u);
  EXPECT_EQ(Pixel(*b, 600, 200), 0xFF808080u);
}

// Our picture against cairo's drawing of the same shapes: alpha IoU (the
// sum of the smaller alphas over the sum of the larger) at least 0.98, and
// the fill and the middle of the border within 2 per channel.
TEST(ButtonThemeOracle, StatePicturesMatchCairo) {
  if (access(kPython.c_str(), X_OK) != 0) GTEST_SKIP() << "no Debian python3";
  // Each theme gives just the state it draws. For hover and pressed, the absent normal state reads
  // as empty. Fill type 9 lies outside the 0 to 4 used by the other cases.
  struct Case {
    const char* name;
    std::string theme;
    int32_t state;
  } cases[] = {
      {"solid", R"({"None": {"Border": {"Radius": 0.1, "Width": 0.05, "Color": "FF101010"},
                   "FillColor": {"FillType": 0, "Color1": "FFC08040"}}})", 0},
      {"vertical3", R"({"Hot": {"Border": {"Radius": 0.6, "Width": 0.12, "Color": "FF0000FF"},
                   "FillColor": {"FillType": 2, "Color1": "FFFFFFFF", "Color2": "FF203040",
                   "Color3": "FF00A0A0"}}})", 1},
      {"horizontal2", R"({"Pressed": {"Border": {"Radius": 0.8, "Width": 0.2, "Color": "C0808000"},
                   "FillColor": {"FillType": 3, "Color1": "FF00FF00", "Color2": "FFFF00FF"}}})", 2},
      {"vertical2", R"({"None": {"Border": {"Radius": 0.3, "Width": 0.02, "Color": "FF00FF00"},
                   "FillColor": {"FillType": 1, "Color1": "FF0000FF", "Color2": "FFFF0000"}}})", 0},
      {"horizontal3", R"({"None": {"Border": {"Radius": 0.05, "Width": 0.1, "Color": "FFFFFFFF"},
                   "FillColor": {"FillType": 4, "Color1": "FF000000", "Color2": "FF000000",
                   "Color3": "FFFFFFFF"}}})", 0},
      {"square", R"({"None": {"Border": {"Radius": 0, "Width": 0.1, "Color": "FF4080C0"},
                   "FillColor": {"FillType": 1, "Color1": "FFFF0000", "Color2": "FF0000FF"}}})", 0},
      {"otherkind", R"({"None": {"Border": {"Radius": 0.2, "Width": 0.05, "Color": "FF000080"},
                   "FillColor": {"FillType": 9}}})", 0},
      {"translucent", R"({"None": {"Border": {"Radius": 0.2, "Width": 0.06, "Color": "80FF0000"},
                   "FillColor": {"Color1": "6000FF00"}}})", 0},
  };
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::vector<TRef<TDirectBitmap>> ours;
  std::vector<TButtonStateStyle> styles;
  {
    // The enclosing block closes this stream, so the whole list is on disk before the script
    // starts reading it.
    std::ofstream list(dir.File("cases.txt"));
    for (const Case& c : cases) {
      auto g = MakeRef<TButtonGenerator>();
      g->LoadTheme(FromUTF8(c.theme));
      // The merged style is kept because the checks further down derive the radius and border
      // width from it again.
      const TButtonStateStyle s = g->GetStateStyle(c.state);
      styles.push_back(s);
      ours.push_back(g->DrawStateBitmap(c.state));
      char line[200];
      // The script gets pixels instead of theme fractions: radius 0.6 and width 0.12 become 120
      // and 12. Colours go out as 0xAARRGGBB digits.
      std::snprintf(line, sizeof line, "%s %.9g %.9g %d %08X %08X %08X %08X\n", c.name, 400 * s.Radius * 0.5,
                    400 * s.Width * 0.25, s.FillType, s.Color, s.Color1, s.Color2, s.Color3);
      list << line;
    }
  }
  ASSERT_TRUE(RunProgram({kPython, OV_SOURCE_DIR "/tests/show/button_theme_oracle.py", dir.File("cases.txt"),
                          dir.File("")}));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::vector<uint8_t> ref = ReadFileBytes(dir.File(std::string(cases[i].name) + ".raw"));
    // Four bytes per pixel. A missing or short file stops the test here, before the loops index
    // into it.
    ASSERT_EQ(ref.size(), size_t{1202 * 402 * 4});
    const TDirectBitmap& b = *ours[i];
    double minSum = 0, maxSum = 0;
    for (int32_t y = 0; y < 402; ++y) {
      for (int32_t x = 0; x < 1202; ++x) {
        // The reference stores red, green, blue, alpha, so alpha is the byte at offset 3.
        const uint32_t a = Pixel(b, x, y) >> 24, ra = ref[(size_t(y) * 1202 + x) * 4 + 3];
        minSum += std::min(a, ra);
        maxSum += std::max(a, ra);
      }
    }
    EXPECT_GE(minSum / maxSum, 0.98);
    // The fill well inside the border and the corners, and the border's
    // middle line along the top edge.
    const double r = 400 * styles[i].Radius * 0.5, bw = 400 * styles[i].Width * 0.25;
    // Starting past the larger of radius and border, plus 4 pixels, keeps the samples clear of
    // smoothed edges. The translucent case has radius 40 and border 6, so its inset is 44.
    const int32_t inset = static_cast<int32_t>(std::max(r, bw)) + 4;
    int32_t worst = 0, checked = 0;
    // Records the largest difference over all four channels, alpha included. The bytes are widened
    // to signed values first, so that a darker pixel of ours does not wrap around.
    auto compare = [&](int32_t x, int32_t y) {
      const uint32_t p = Pixel(b, x, y);
      const uint8_t* q = &ref[(size_t(y) * 1202 + x) * 4];
      const int32_t mine[4] = {int32_t(p >> 16 & 255), int32_t(p >> 8 & 255), int32_t(p & 255), int32_t(p >> 24)};
      for (int32_t k = 0; k < 4; ++k) worst = std::max(worst, std::abs(mine[k] - int32_t(q[k])));
      ++checked;
    };
    for (int32_t y = inset; y < 400 - inset; y += 3)
      for (int32_t x = inset; x < 1200 - inset; x += 3) compare(x, y);
    // A thinner border has no row that is clear of both its edges; the vertical2 case has just 2
    // pixels and is left out. With 12 pixels the sampled row is 6.
    if (bw >= 3)
      for (int32_t x = inset + static_cast<int32_t>(bw); x < 1200 - inset - bw; x += 3)
        compare(x, static_cast<int32_t>(bw / 2));
    // Guards the next check, since the worst difference would also be 0 if no pixel had been
    // compared.
    EXPECT_GT(checked, 1000);
    EXPECT_LE(worst, 2);
  }
}

}  // namespace

}  // namespace in_ovBtnWizzardTest
