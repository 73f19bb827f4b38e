/*
 * Checks how vector icons read from ini text are loaded, scaled, turned and coloured, and how
 * their path text is parsed. A test builds a sheet from text, finds one object in its icons
 * section, loads that into a TVectorIcon and then reads the rendered pixels back from the image's
 * bitmap. Two tests compare alpha with raw files written by a Python script and are skipped when
 * the interpreter can't be executed. The other tests rely on literal sheets and expected values
 * alone.
 */
#include "forms/ovVectorIcons.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/ImagingTools.h"
#include "imaging/SysImage.h"
#include "imaging/ovSvgUtils.h"

namespace in_ovVectorIconsTest {

using namespace testing_imaging;

namespace {

const std::string kPython = "/usr/bin/python3";

// Uses EXPECT because a failed ASSERT can only return from a void function. A sheet that doesn't
// parse is thus recorded as a failure and still returned.
TRef<TIniFile> Sheet(const std::string& text) {
  auto sheet = MakeRef<TIniFile>();
  EXPECT_TRUE(sheet->LoadFromText(text));
  return sheet;
}

TIniList* Icon(TIniFile* sheet, StringView name) {
  return TIniList::FindObject(TIniList::FindSection(sheet, u"icons"), name);
}

// The arrow runs 0,0 to 5,4.5 to 0,9 and back, a triangle that fills its 5 x 9 box and points
// right. The check box has an outer square from 0 to 13 and an inner one from 1 to 12, drawn in
// the opposite direction, which leaves a wall one unit thick.
const char kArrow[] =
    "[icons]\n"
    "object Arrow:vi\n  size=5,9\n  color=\n"
    "  object layer1:vl\n    pos=0,0\n    scale=1,1\n    color=\n    pen=\n"
    "    path=m 0,0 l 5,4.5 l -5,4.5 l 0,-9\n  end\nend\n"
    "object CheckBox:vi\n  size=13,13\n  object layer1:vl\n"
    "    path=m0,0 l13,0 l0,13 l-13,0 l0,-13 m1,1 l0,11 l11,0 l0,-11 l-11,0\n  end\nend\n"
    "object CheckOpt:vi\n  size=13,13\n  object layer1:vl\n"
    "    path=m 10,6.5 c 0,1.932 -1.932,1.568 -1.568,0 c -1.932,0 -1.568,-1.568 0,-1.932 c 0,-1.932 1.568,-1.568 "
    "1.932,0 c 1.932,0 1.568,1.569 0,1.932\n  end\nend\n";

// Gives null for a missing image and for a bitmap of another class, so tests assert the result
// before reading through it. The pointer holds no reference, so callers keep the image in a TRef
// while they use it.
TDirectBitmap* Pixels(TImage* image) {
  return image ? dynamic_cast<TDirectBitmap*>(image->Store()->GetBitmap(0, nullptr, BitmapClassOf<TDirectBitmap>())) : nullptr;
}

}  // namespace

TEST(ovVectorIconsOracle, ArrowTurnsMatchTheExactAreaModel) {
  if (access(kPython.c_str(), X_OK) != 0) GTEST_SKIP() << "no Debian python3";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  auto sheet = Sheet(kArrow);
  auto icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->Load(Icon(sheet.Get(), u"Arrow")));
  // w and h are the size expected after the turn; quarter turns swap them. At 90 a point x,y of
  // the 25 x 45 picture goes to 45-y,x, so the tip 25,22.5 lands at 22.5,25, pointing down.
  struct Case {
    int angle, w, h;
    std::vector<std::string> triangle;  // where the point of the arrow goes
  };
  // Rendered at 25 x 45 (scale 5): right, down, left, up; -90 is 270.
  const Case cases[] = {
      {0, 25, 45, {"0,0", "25,22.5", "0,45"}},
      {90, 45, 25, {"45,0", "22.5,25", "0,0"}},
      {180, 25, 45, {"25,45", "0,22.5", "25,0"}},
      {270, 45, 25, {"0,25", "22.5,0", "45,25"}},
      {-90, 45, 25, {"0,25", "22.5,0", "45,25"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    TRef<TImage> image = icon->Render(25, 45, 0xFF000000, c.angle);
    TDirectBitmap* b = Pixels(image.Get());
    ASSERT_TRUE(b);
    ASSERT_EQ(b->Width(), c.w);
    ASSERT_EQ(b->Height(), c.h);
    const std::string out = dir.File("arrow.raw");
    std::vector<std::string> args = {kPython, OV_SOURCE_DIR "/tests/forms/style_oracle.py", "poly",
                                     std::to_string(c.w), std::to_string(c.h)};
    args.insert(args.end(), c.triangle.begin(), c.triangle.end());
    args.push_back(out);
    ASSERT_TRUE(RunProgram(args));
    const Bytes model = ReadFileBytes(out);
    // The model holds one byte per pixel, row after row without padding. A short file must stop
    // the test here, before the loop indexes it with y * w + x.
    ASSERT_EQ(model.size(), static_cast<size_t>(c.w * c.h));
    int worst = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        worst = std::max(worst, std::abs(b->Pixels32(y)[x].A - model[static_cast<size_t>(y * c.w + x)]));
    // The two rasterisers may differ by 24 of 255 alpha steps in the worst pixel. A wrong turn
    // would show as 255 wherever only one of the pictures is filled.
    EXPECT_LE(worst, 24);
  }
}

// The dot is round only when every pair of a relative curve is added to the pair before it. The
// first curve then moves by 0,1.932, then -1.932,1.568, then -1.568,0, in sum -3.5,3.5, from
// 10,6.5 to 6.5,10. The next ones reach 3,6.5 and 6.5,3 and come back to the start. Counting all
// pairs from the start of the curve would give a different shape.
TEST(ovVectorIconsOracle, CheckOptIsTheRoundDotCairoFills) {
  if (access(kPython.c_str(), X_OK) != 0) GTEST_SKIP() << "no Debian python3";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  auto sheet = Sheet(kArrow);
  auto icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->Load(Icon(sheet.Get(), u"CheckOpt")));
  TRef<TImage> image = icon->Render(39, 39, 0xFF000000, 0);
  TDirectBitmap* b = Pixels(image.Get());
  ASSERT_TRUE(b);
  ASSERT_EQ(b->Width(), 39);
  const std::string out = dir.File("dot.raw");
  ASSERT_TRUE(RunProgram({kPython, OV_SOURCE_DIR "/tests/forms/style_oracle.py", "cubics", "39", "39", "3", out}));
  const Bytes ref = ReadFileBytes(out);
  // This reference has four bytes per pixel, of which the comparison takes the last as alpha.
  ASSERT_EQ(ref.size(), 39u * 39u * 4u);
  double sumOurs = 0, sumRef = 0;
  int worst = 0;
  for (int y = 0; y < 39; ++y)
    for (int x = 0; x < 39; ++x) {
      const int a = b->Pixels32(y)[x].A, r = ref[static_cast<size_t>((y * 39 + x) * 4 + 3)];
      sumOurs += a;
      sumRef += r;
      worst = std::max(worst, std::abs(a - r));
    }
  // The sum catches a dot that is slightly too large or small all round, which the loose limit of
  // 64 on a single pixel would let through.
  EXPECT_NEAR(sumOurs, sumRef, sumRef * 0.02);
  EXPECT_LE(worst, 64);
  // A closed dot of radius 3.5 grid units around the centre.
  EXPECT_EQ(b->Pixels32(19)[19].A, 255);
  // The middle of pixel 5 is 5.5 / 3 = 1.83 units from the left, 4.67 from the centre at 6.5 and
  // so outside the radius.
  EXPECT_EQ(b->Pixels32(19)[5].A, 0);
}

TEST(ovVectorIcons, SizesHolesAndColours) {
  auto sheet = Sheet(kArrow);
  auto icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->Load(Icon(sheet.Get(), u"CheckBox")));
  // 13 x 13 at 10 x 30: scale 10/13, a 10 x 10 bitmap.
  TRef<TImage> small = icon->Render(10, 30, 0xFF000000, 0);
  ASSERT_TRUE(Pixels(small.Get()));
  // The smaller of 10/13 and 30/13 sets the scale, so the icon keeps its proportions and the spare
  // height adds no rows.
  EXPECT_EQ(Pixels(small.Get())->Width(), 10);
  EXPECT_EQ(Pixels(small.Get())->Height(), 10);

  // The outline is a ring: its second figure runs the other way.
  TRef<TImage> big = icon->Render(26, 26, 0xFF102030, 0);
  TDirectBitmap* b = Pixels(big.Get());
  ASSERT_TRUE(b);
  // At 26 x 26 the scale is 2 and the wall 2 pixels thick: column 0 and row 0 lie in the wall,
  // 13,13 in the hole.
  EXPECT_EQ(b->Pixels32(13)[13].A, 0);
  EXPECT_EQ(b->Pixels32(13)[0].A, 255);
  EXPECT_EQ(b->Pixels32(0)[13].A, 255);
  // Three different channel values, so that swapped channels would show.
  const TFColorA edge = b->Pixels32(13)[0];
  EXPECT_EQ(edge.R, 0x10);
  EXPECT_EQ(edge.G, 0x20);
  EXPECT_EQ(edge.B, 0x30);
  // The prefill is the colour at alpha 0.
  EXPECT_EQ(b->Pixels32(13)[13].R, 0x10);

  // Layer colours go through the resolver.
  icon->ColorResolver = [](StringView text, uint32_t def) { return text.empty() ? def : 0xFF00FF00u; };
  // The colour text is not empty, so the resolver answers opaque green, which must win over the
  // black given to Render.
  auto coloured = Sheet("[icons]\nobject I\n  size=4,4\n  object a:vl\n    color=key\n"
                        "    path=M0,0 L4,0 L4,4 L0,4 Z\n  end\nend\n");
  ASSERT_TRUE(icon->Load(Icon(coloured.Get(), u"I")));
  TRef<TImage> green = icon->Render(4, 4, 0xFF000000, 0);
  EXPECT_EQ(Pixels(green.Get())->Pixels32(2)[2].G, 255);
  EXPECT_EQ(Pixels(green.Get())->Pixels32(2)[2].R, 0);
}

TEST(ovVectorIcons, LayersThatCannotBeUsedAreSkipped) {
  // loads is the expected result of Load, layers the number it keeps. An unusable layer is dropped
  // alone; Load fails when none is left or when a side of the size is not positive, and LayerCount
  // is then 0 even if the layer itself was good.
  struct Case {
    const char* name;
    const char* icon;
    bool loads;
    int layers;
  };
  const Case cases[] = {
      {"path starting with a line", "size=4,4\nobject a:vl\npath=L1,1 L2,2\nend\n", false, 0},
      {"arc command", "size=4,4\nobject a:vl\npath=M0,0 A1,1 0 0 1 2,2\nend\n", false, 0},
      {"missing path", "size=4,4\nobject a:vl\ncolor=#FF0000\nend\n", false, 0},
      {"layer type in other case", "size=4,4\nobject a:VL\npath=M0,0 L4,0 L4,4\nend\n", false, 0},
      {"bad layer among good ones",
       "size=4,4\nobject a:vl\npath=M0,0 L4,0 L4,4\nend\nobject b:vl\npath=M0,0 X\nend\n"
       "object c:vl\npath=m1,1 h2 v2\nend\n",
       true, 2},
      {"zero size", "size=0,4\nobject a:vl\npath=M0,0 L4,0 L4,4\nend\n", false, 0},
      {"negative size", "size=-3,4\nobject a:vl\npath=M0,0 L4,0 L4,4\nend\n", false, 0},
      {"size nan", "size=nan,4\nobject a:vl\npath=M0,0 L4,0 L4,4\nend\n", true, 1},  // default 1,1
      {"bare pair after a move is a line", "size=6,6\nobject a:vl\npath=M1,1 5,5 1,5\nend\n", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sheet = Sheet(std::string("[icons]\nobject I\n") + c.icon + "end\n");
    auto icon = MakeRef<TVectorIcon>();
    EXPECT_EQ(icon->Load(Icon(sheet.Get(), u"I")), c.loads);
    EXPECT_EQ(icon->LayerCount, c.layers);
    // After a failed Load, Render must give no image at all, not an empty one.
    if (!c.loads) {
      EXPECT_FALSE(icon->Render(8, 8, 0xFF000000, 0));
    }
  }
}

TEST(ovVectorIcons, PathGrammarRelativeRules) {
  // A relative move to 0,0 and a relative horizontal line of 5 ends at 5,0;
  // an absolute move to 1,1 and a bare pair 5,5 is a line to 5,5.
  TPath path;
  // Success is a negative result here, not zero or true.
  EXPECT_LT(ParseSvgPath(u"m 0,0 h 5", path, true), 0);
  ASSERT_EQ(path.Count, 2);
  EXPECT_EQ(path.Items[1].X, 5);
  EXPECT_EQ(path.Items[1].Y, 0);
  TPath bare;
  EXPECT_LT(ParseSvgPath(u"M1,1 5,5", bare, true), 0);
  ASSERT_EQ(bare.Count, 2);
  EXPECT_EQ(bare.Items[1].Kind, pkLineTo);
  EXPECT_EQ(bare.Items[1].X, 5);
}

TEST(ovVectorIcons, DegenerateRenders) {
  auto sheet = Sheet(kArrow);
  auto icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->Load(Icon(sheet.Get(), u"Arrow")));
  EXPECT_FALSE(icon->Render(0, 9, 0xFF000000, 0));   // a side that rounds to 0
  EXPECT_FALSE(icon->Render(5, 0, 0xFF000000, 0));
  EXPECT_FALSE(icon->Render(-5, 9, 0xFF000000, 0));
  // -450 is a full turn back and another 90, the same as 270, so the 5 x 9 arrow comes out 9 wide.
  TRef<TImage> odd = icon->Render(5, 9, 0xFF000000, -450);  // turns of any size
  ASSERT_TRUE(Pixels(odd.Get()));
  EXPECT_EQ(Pixels(odd.Get())->Width(), 9);
}

}  // namespace in_ovVectorIconsTest
