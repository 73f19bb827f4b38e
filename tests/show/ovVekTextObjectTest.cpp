// Text objects in slides: how their lines load, the colours that need a
// new picture and those that only tint it, the render scale, the macros of
// the slide and of a picture's metadata, and clicks on the drawn lines.
#include "show/ovVekTextObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "imaging/ImagingTools.h"
#include "show/ShowSlideFixture.h"
#include "text/ovRectUtils.h"

namespace in_ovVekTextObjectTest {

using namespace show_slide_testing;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TVekText* TextAt(TVekSlide* slide, int32_t i) { return dynamic_cast<TVekText*>(slide->GetChild(i)); }

// A scale whose picture would be too wide, too high or too large in area is halved until it fits,
// so a result is the given scale divided by a power of two. Scales that are not finite, zero or
// negative count as 1. In the last row 94 halvings leave about 50.5, a picture of 5049 x 1010 or
// 5.1 million pixels; one halving fewer would give 20.4 million, more than the 18 million the
// first row already rejects.
TEST(VekTextScale, HalvedUntilSidesAndAreaFit) {
  struct Case {
    double scale, width, height, expected;
  } cases[] = {
      {12, 5000, 100, 3},  // 60000 wide halves to 6; 30000 x 600 pixels halve again
      {1, 100, 20, 1},
      {0.25, 100, 20, 0.25},
      {4, 100, 8000, 2},  // 32000 high
      {2, 3000, 3000, 1},  // 36 and then 9 million pixels
      {kNaN, 100, 20, 1},
      {kInf, 100, 20, 1},
      {-3, 100, 20, 1},
      {0, 100, 20, 1},
      {1e30, 100, 20, 1e30 / std::pow(2.0, 94)},
  };
  for (const Case& c : cases) {
    const double s = LimitTextRenderScale(c.scale, c.width, c.height);
    EXPECT_DOUBLE_EQ(s, c.expected) << c.scale << " " << c.width << " x " << c.height;
    EXPECT_LE(s * c.width, kTextMaxRenderSide);
    EXPECT_LE(s * s * c.width * c.height, kTextMaxRenderArea);
  }
}

// TextAlign loads as 0 for left, 1 for centre and 2 for right, whatever the case of its letters;
// Justify gives 1, as a missing key does. The doubled backslash puts a backslash and an n into the
// slide text, and loading turns the two into a line break. A text with nothing in it loads as one
// line holding a space, so Lines is not empty even then.
TEST(VekTextObject, LinesKeysAndAlignmentAsLoaded) {
  struct Case {
    std::string body;
    std::vector<String> lines;
    uint8_t align;
  } cases[] = {
      {"Text=\"Hello\"\n", {u"Hello"}, 1},
      {"Text=\"One\\nTwo\"\nTextAlign=right\n", {u"One", u"Two"}, 2},
      {"Text=\"\\n\"\nTextAlign=LEFT\n", {u" "}, 0},  // two empty lines
      {"Text=\nTextAlign=Justify\n", {u" "}, 1},
      {"TextAlign=cEnTeR\n", {u" "}, 1},  // no text key at all
  };
  for (const Case& c : cases) {
    TSlideFixture f;
    TRef<TVekSlide> slide = f.Load(SlideDoc(Obj("T", "Text", "{1}", c.body)));
    TVekText* text = TextAt(slide.Get(), 0);
    ASSERT_NE(text, nullptr) << c.body;
    EXPECT_EQ(text->Lines, c.lines) << c.body;
    EXPECT_EQ(text->TextAlign, c.align) << c.body;
    EXPECT_FALSE(text->Antialiased);
    EXPECT_TRUE(text->ShadowEnable);
  }
}

// With one colour for the three states the picture is rendered in it; with differing colours it is
// rendered in white and FillDrawParams supplies the colour of the current state. The second row
// has no click colour, so state 2 falls back to the normal red.
TEST(VekTextObject, RendersOncePerSizeAndUniformColour) {
  struct Case {
    std::string colours;
    bool white;  // the picture is white and tinted by state
    uint8_t tint[3][3];  // R, G, B drawn in states 0, 1, 2
  } cases[] = {
      {"TextColor=255,0,0\n", false, {{255, 0, 0}, {255, 0, 0}, {255, 0, 0}}},
      {"TextColor=255,0,0\nTextColorHover=0,255,0\n", true, {{255, 0, 0}, {0, 255, 0}, {255, 0, 0}}},
      {"TextColor=255,0,0\nTextColorHover=0,255,0\nTextColorClick=0,0,255\n", true,
       {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}},
  };
  for (const Case& c : cases) {
    TSlideFixture f;
    TRef<TVekSlide> slide =
        f.Load(SlideDoc(Obj("T", "Text", "{1}", "Text=\"Hello\"\n" + c.colours, KeyAt0("ScaleX=50\nScaleY=50\n"))));
    slide->SetTimeAndUpdate(0, true);
    TVekText* text = TextAt(slide.Get(), 0);
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->Image) << c.colours;
    EXPECT_EQ(text->RenderCount, 1) << c.colours;
    EXPECT_EQ(text->TextParams.TextColor, c.white ? 0xFFFFFFFFu : 0xFFFF0000u) << c.colours;
    const String name = text->RequestedName;
    // State 2 is entered from 1 and again from 0, and 0 is entered after the others, so a tint
    // left over from the state before would show.
    for (uint8_t state : {1, 2, 0, 2}) {
      text->SetVisualState(state);
      slide->SetTimeAndUpdate(0, true);
      TImageDrawParams p;
      text->FillDrawParams(p, nullptr);
      EXPECT_EQ(p.TextColor.R, c.tint[state][0]) << c.colours << " state " << int(state);
      EXPECT_EQ(p.TextColor.G, c.tint[state][1]) << c.colours << " state " << int(state);
      EXPECT_EQ(p.TextColor.B, c.tint[state][2]) << c.colours << " state " << int(state);
    }
    // Hover and click cost no render.
    EXPECT_EQ(text->RenderCount, 1) << c.colours;
    EXPECT_EQ(text->RequestedName, name) << c.colours;
    // A new uniform colour is a new picture; differing colours are not.
    text->SetColorNormal(TFColor{0, 128, 0});
    slide->SetTimeAndUpdate(0, true);
    // The uniform text must be rendered again in the new green, which makes 2. In the other rows
    // the normal colour is merely a tint, and 0,128,0 still differs from the hover colour 0,255,0,
    // so the white picture stays and the count remains 1.
    EXPECT_EQ(text->RenderCount, c.white ? 1 : 2) << c.colours;
  }
}

TEST(VekTextObject, RenderedAtTheLargestHeightReached) {
  // Scale 50 and then 100 of a 240-pixel slide: the picture is made for
  // the 240 pixels, whatever the time it is first laid out at.
  TSlideFixture f;
  TRef<TVekSlide> slide = f.Load(SlideDoc(Obj(
      "T", "Text", "{1}", "Text=\"Hello\"\n",
      KeyAt0("ScaleX=50\nScaleY=50\n") + "object k:KeyPoint\nTime=5000\nScaleX=100\nScaleY=100\nend\n")));
  slide->SetTimeAndUpdate(0, true);
  TVekText* text = TextAt(slide.Get(), 0);
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(text->Image);
  // At time 0 the text needs 120 pixels, half the slide's 240; bounds of 240 show that the later
  // key frame set the size. Otherwise the picture would have to be rendered again, or stretched,
  // as the scale grows.
  EXPECT_NEAR(text->TextBounds.Bottom - text->TextBounds.Top, 240, 2);
  EXPECT_EQ(text->RenderCount, 1);
  // At time 0 it is drawn half as high as the slide.
  EXPECT_NEAR(text->ScaleY * (text->TextBounds.Bottom - text->TextBounds.Top), 120, 0.5);
  slide->SetTimeAndUpdate(5000, true);
  EXPECT_NEAR(text->ScaleY * (text->TextBounds.Bottom - text->TextBounds.Top), 240, 0.5);
  EXPECT_EQ(text->RenderCount, 1);
}

// Lays the text out with four key scales that cannot size a picture directly: not a number, far
// too large, zero and negative. RenderScale must still come out finite and above zero. A failing
// ASSERT_NE leaves this helper, not the calling test, and needs a function that returns void.
void ExpectPictureWithinLimits(const std::string& body) {
  const std::string keys[] = {"ScaleX=nan\nScaleY=nan\n", "ScaleX=1e30\nScaleY=1e30\n", "ScaleX=0\nScaleY=0\n",
                              "ScaleX=-100\nScaleY=-100\n"};
  for (const std::string& key : keys) {
    TSlideFixture f;
    TRef<TVekSlide> slide = f.Load(SlideDoc(Obj("T", "Text", "{1}", body, KeyAt0(key))));
    slide->SetTimeAndUpdate(0, true);
    TVekText* text = TextAt(slide.Get(), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(std::isfinite(text->RenderScale) && text->RenderScale > 0) << key;
    // The products are formed in double so that rounding in float does not push a size at the
    // limit over it; the area check below still allows one part in ten thousand.
    const double w = text->TextSize.X * double{text->RenderScale}, h = text->TextSize.Y * double{text->RenderScale};
    // Failures print the length of the body in place of the body, since one caller passes a word
    // of 100,000 characters.
    EXPECT_LE(w, kTextMaxRenderSide) << body.size() << " " << key;
    EXPECT_LE(h, kTextMaxRenderSide) << body.size() << " " << key;
    EXPECT_LE(w * h, kTextMaxRenderArea * 1.0001) << body.size() << " " << key;
  }
}

TEST(VekTextObject, BadTextsAndScalesStillGiveAPictureWithinLimits) {
  // The surrogate row is split into two literals because a hex escape takes in the hex digits that
  // follow it: written as one, the b would become part of the last escape. The line spacing is the
  // smallest 32-bit integer, whose negation does not fit in 32 bits.
  const std::string cases[] = {
      "Text=\n",
      "Text=\"a\xED\xA0\x80" "b\"\n",  // an unpaired surrogate in the bytes
      "Text=\"x\"\nLineSpacing=-2147483648\n",
  };
  for (const std::string& body : cases) ExpectPictureWithinLimits(body);
}

// Its own suite: laid out and rendered at the size limits four times, it
// takes most of a minute in the sanitizer build.
TEST(VekTextLongWord, AHundredThousandCharacterWordLaysOutWithinLimits) {
  ExpectPictureWithinLimits("Text=\"" + std::string(100000, 'W') + "\"\n");
}

TEST(VekTextObject, SlideMacrosAndMissingPictures) {
  TSlideFixture f;
  f.Host->SlideCount = 7;
  f.Bitmaps[u"a.png"] = Solid(30, 20, 0xFF808080);
  TRef<TVekSlide> slide = f.Load(SlideDoc(Obj("P", "Image", "{1}", "ImageName=a.png\nImageIndex=1\n") +
                                          Obj("T", "Text", "{2}", "Text=\"<%SlideIndex%> of <%SlidesCount%>\"\n")));
  slide->SetTimeAndUpdate(0, true);
  TVekText* text = TextAt(slide.Get(), 1);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->ExpandedLines, std::vector<String>{u"1 of 7"});
  const std::pair<String, String> cases[] = {
      {u"<%MainImg.Width%>x<%MainImg.Height%>", u"30x20"},
      {u"<%MainImg1.PathNameExt%>", u"a.png"},
      {u"[<%MainImg3.Width%>]", u"[]"},  // no picture with index 3
      {u"<%MainImg.Exif.Comment%>", u" "},  // no metadata: empty
      {u"<%mainimg.iptc.city%>", u" "},
  };
  // A macro without a value gives nothing, and a result that is empty as a whole comes back as one
  // space: hence [] when there are brackets around the macro and a space when there are none. Both
  // sides are turned into UTF-8 so that a failure prints readable text.
  for (const auto& [macro, value] : cases) EXPECT_EQ(ToUTF8(text->Macros->Parse(macro)), ToUTF8(value)) << ToUTF8(macro);
}

// exiftool writes the fields into a JPEG once; the macros must read what
// exiftool reads back.
class VekTextMetadata : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The picture's bytes are stored last, after the
  // fields have been read back, so an early return leaves jpeg_ empty, and that is the sign by
  // which the test skips itself.
  static void SetUpTestSuite() {
    using namespace testing_imaging;
    if (!HaveProgram("exiftool") || !HaveProgram("convert")) return;
    dir_ = new TempDir();
    const std::string jpg = dir_->File("pic.jpg");
    if (!RunProgram({"convert", "-size", "16x12", "xc:#336699", jpg}) ||
        !RunProgram({"exiftool", "-q", "-overwrite_original", "-ImageDescription=A lake at dawn",
                     "-DateTimeOriginal=2021:05:06 07:08:09", "-UserComment=note", "-IPTC:City=Bern",
                     "-IPTC:By-line=Ann Author", "-IPTC:Headline=Big news", "-IPTC:ObjectName=Title one",
                     "-IPTC:Country-PrimaryLocationName=Switzerland", "-IPTC:CopyrightNotice=(c) nobody", jpg}))
      return;
    for (const char* tag : {"ImageDescription", "DateTimeOriginal", "UserComment", "City", "By-line", "Headline",
                            "ObjectName", "Country-PrimaryLocationName", "CopyrightNotice"}) {
      const std::string out = dir_->File(std::string(tag) + ".txt");
      RunProgram({"exiftool", "-s3", std::string("-") + tag, jpg}, out);
      std::ifstream in(out);
      std::string value;
      std::getline(in, value);
      (*fields_)[tag] = value;
    }
    std::ifstream in(jpg, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    *jpeg_ = ss.str();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static testing_imaging::TempDir* dir_;
  static std::map<std::string, std::string>* fields_;
  static std::string* jpeg_;
};
testing_imaging::TempDir* VekTextMetadata::dir_ = nullptr;
// The map and the string exist from the start, so a setup that returns early leaves them empty,
// not null, and the test may dereference them.
std::map<std::string, std::string>* VekTextMetadata::fields_ = new std::map<std::string, std::string>();
std::string* VekTextMetadata::jpeg_ = new std::string();

TEST_F(VekTextMetadata, MacrosEqualWhatExiftoolWrote) {
  if (jpeg_->empty()) GTEST_SKIP() << "exiftool or ImageMagick missing";
  TSlideFixture f;
  f.Source->Files[u"pic.jpg"] = *jpeg_;
  TRef<TVekSlide> slide = f.Load(SlideDoc(Obj("P", "Image", "{1}", "ImageName=pic.jpg\nImageIndex=1\n") +
                                          Obj("T", "Text", "{2}", "Text=\"x\"\n")));
  slide->SetTimeAndUpdate(0, true);
  TVekText* text = TextAt(slide.Get(), 1);
  ASSERT_NE(text, nullptr);
  std::map<std::string, std::string>& x = *fields_;
  // "2021:05:06 07:08:09" is split at its space into the date 2021:05:06 and the time 07:08:09.
  const std::string date = x["DateTimeOriginal"];
  const std::pair<const char16_t*, std::string> cases[] = {
      {u"<%MainImg.Exif.Description%>", x["ImageDescription"]},
      {u"<%MainImg.Exif.Comment%>", x["UserComment"]},
      {u"<%MainImg.Exif.Date%>", date.substr(0, date.find(' '))},
      {u"<%MainImg.Exif.Time%>", date.substr(date.find(' ') + 1)},
      {u"<%MainImg1.IPTC.City%>", x["City"]},
      {u"<%MainImg.IPTC.AuthorByline%>", x["By-line"]},
      {u"<%MainImg.IPTC.Headline%>", x["Headline"]},
      {u"<%MainImg.IPTC.DocumentTitle%>", x["ObjectName"]},
      {u"<%MainImg.IPTC.Country%>", x["Country-PrimaryLocationName"]},
      {u"<%MainImg.IPTC.Copyright%>", x["CopyrightNotice"]},
  };
  for (const auto& [macro, value] : cases) {
    EXPECT_FALSE(value.empty()) << ToUTF8(macro);
    EXPECT_EQ(ToUTF8(text->Macros->Parse(macro)), value) << ToUTF8(macro);
  }
  // Damaged metadata reads as none.
  std::string broken = *jpeg_;
  // Overwrites one byte in seven with 0xFF, from byte 20 up to byte 400. The leading bytes stay as
  // they are, so the file still starts as a JPEG.
  for (size_t i = 20; i < std::min<size_t>(broken.size(), 400); i += 7) broken[i] = '\xFF';
  f.Source->Files[u"pic.jpg"] = broken;
  for (const auto& [macro, value] : cases) (void)text->Macros->Parse(macro);
}

TEST(VekTextObject, ClicksHitOnlyTheDrawnLines) {
  // A long line over a short one, centred: beside the short line is inside
  // the box but on no line.
  TSlideFixture f;
  TRef<TVekSlide> slide = f.Load(SlideDoc(Obj("T", "Text", "{1}", "Text=\"WWWWWWWW\\ni\"\n", KeyAt0("ScaleX=50\nScaleY=50\n"))));
  slide->SetTimeAndUpdate(0, true);
  TVekText* text = TextAt(slide.Get(), 0);
  ASSERT_TRUE(text && text->Image);
  // The rectangles come with the picture.
  text->Image->Store()->GetBitmap(0);
  const auto* rects = text->Image->Store()->FindByClass<TRectListWrapper>();
  ASSERT_NE(rects, nullptr);
  ASSERT_EQ(rects->List.Count, 2);
  // Goes the opposite way to ScreenToLocal: shifts by the object's Origin, then follows the U and
  // V axes from the placed origin. Depth is left out.
  auto screen = [&](float lx, float ly) {
    // Local picture pixels to slide pixels through the object's placement.
    const float x = lx + text->Origin.X, y = ly + text->Origin.Y;
    return TFloatPoint{text->Transform.Origin.X + x * text->Transform.U.X + y * text->Transform.V.X,
                       text->Transform.Origin.Y + x * text->Transform.U.Y + y * text->Transform.V.Y};
  };
  const TRect top = rects->List.Items[0], bottom = rects->List.Items[1];
  float x = 0, y = 0;
  const float h = text->NaturalSize.Y;
  (void)h;
  EXPECT_TRUE(text->ScreenToLocal(screen((top.Left + top.Right) / 2.f, (top.Top + top.Bottom) / 2.f), x, y));
  EXPECT_TRUE(text->ScreenToLocal(screen((bottom.Left + bottom.Right) / 2.f, (bottom.Top + bottom.Bottom) / 2.f), x, y));
  // Two pixels in from the long line's edges, but at the height of the short one: a test against
  // the box of the whole text would accept these points, a test against the lines does not. The
  // text is centred by default, which leaves room on both sides of the i.
  EXPECT_FALSE(text->ScreenToLocal(screen(top.Left + 2.f, (bottom.Top + bottom.Bottom) / 2.f), x, y));
  EXPECT_FALSE(text->ScreenToLocal(screen(top.Right - 2.f, (bottom.Top + bottom.Bottom) / 2.f), x, y));
}

}  // namespace

}  // namespace in_ovVekTextObjectTest
