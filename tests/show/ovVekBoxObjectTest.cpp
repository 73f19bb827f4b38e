// Box objects: their keys, fill kinds, visibility and the slide-sized box.
#include "show/ovVekBoxObject.h"

#include <gtest/gtest.h>

#include "show/ShowSlideFixture.h"

namespace in_ovVekBoxObjectTest {

using namespace show_slide_testing;

namespace {

// A field that is no number, or too large for 32 bits, counts as 0 without affecting the other
// one. Blanks around the numbers and a third field are ignored.
TEST(VekBoxObject, SizePairsReadMissingFieldsAsZero) {
  struct Case {
    const char* text;
    TPoint size;
  } cases[] = {{"10,20", {10, 20}}, {"10", {10, 0}}, {"", {0, 0}}, {"a,5", {0, 5}},
               {" 7 , 8 ", {7, 8}}, {"3,4,5", {3, 4}}, {"99999999999,1", {0, 1}}};
  for (const Case& c : cases) {
    auto file = MakeRef<TIniFile>();
    // Each text goes through the INI reader, so the blanks and the empty value are tested as they
    // arrive from a file.
    file->LoadFromText(std::string("[S]\nSize=") + c.text + "\n");
    const TPoint p = ReadSizePair(TIniList::FindItem(TIniList::FindSection(file.Get(), u"S"), u"Size"));
    EXPECT_EQ(p.X, c.size.X) << c.text;
    EXPECT_EQ(p.Y, c.size.Y) << c.text;
  }
}

TEST(VekBoxObject, KeysFillKindsAndVisibility) {
  TSlideFixture f;
  TRef<TVekSlide> slide = f.Load(SlideDoc(
      Obj("Full", "Box", "{1}", "Size=320,240\nColor1=#FF0000\n") +
      Obj("H", "Box", "{2}", "Size=50,40\nFillMode=hgradient\nAlpha1=0\nAlpha2=255\nColor2=#0000FF\n") +
      Obj("Clear", "Box", "{3}", "Size=50,40\nAlpha1=0\n") +
      Obj("Diag", "Frame", "{4}", "Size=50,40\nFillMode=TRBLGradient\nAntialiased=1\n") +
      Obj("Odd", "Box", "{5}", "Size=50\nFillMode=Sideways\n") +
      Obj("Split", "Splitter", "{6}", "Size=10,10\n", Obj("Inside", "Box", "{7}", "Size=5,5\n"))));
  ASSERT_EQ(slide->ChildCount(), 6);
  auto box = [&](int i) { return dynamic_cast<TVekBox*>(slide->GetChild(i)); };
  // Frame and Splitter must be boxes too, and a null pointer would crash the checks below, so the
  // test stops here.
  for (int i = 0; i < 6; ++i) ASSERT_NE(box(i), nullptr) << i;
  slide->SetTimeAndUpdate(0, true);

  // The design size makes the box the slide's size; BoxSize keeps the key.
  EXPECT_FLOAT_EQ(box(0)->NaturalSize.X, 320);
  EXPECT_FLOAT_EQ(box(0)->BoxSize().X, 320);
  // The top byte is the alpha, which is full when no Alpha1 is given; the rest is red, green and
  // blue.
  EXPECT_EQ(box(0)->Color1Out, 0xFFFF0000u);
  EXPECT_FALSE(box(0)->IsBoxInvisible());

  EXPECT_EQ(box(1)->FillMode, fillHGradient);
  EXPECT_EQ(box(1)->Color1Out >> 24, 0u);
  EXPECT_EQ(box(1)->Color2Out, 0xFF0000FFu);
  EXPECT_FALSE(box(1)->IsBoxInvisible());  // a fade from transparent
  // A solid fill shows only the first colour, so Alpha1=0 is enough to hide it.
  EXPECT_TRUE(box(2)->IsBoxInvisible());
  EXPECT_TRUE(box(3)->Antialiased);
  EXPECT_EQ(box(3)->FillMode, fillTRBLGradient);
  // An unknown fill mode falls back to solid.
  EXPECT_EQ(box(4)->FillMode, fillSolid);
  EXPECT_FLOAT_EQ(box(4)->NaturalSize.Y, 0);
  EXPECT_TRUE(box(5)->IsSplitter);
  // "Inside" belongs to the splitter, which is why the slide itself counts only 6 children.
  EXPECT_EQ(box(5)->ChildCount(), 1);

  struct Kind {
    uint8_t mode, kind;
  } kinds[] = {{fillSolid, 8}, {fillHGradient, 6}, {fillVGradient, 5}, {fillTLBRGradient, 0}, {fillTRBLGradient, 1}};
  // The kinds are not in the order of the modes, so the mapping has to be listed; a value that is
  // no mode throws.
  for (const Kind& k : kinds) EXPECT_EQ(FillKindOfMode(k.mode), k.kind);
  EXPECT_ANY_THROW(FillKindOfMode(5));

  TFilledQuadParams p;
  box(3)->FillBoxParams(p, nullptr);
  EXPECT_EQ(p.FillKind, 1);
  // Antialiasing applies to all four sides, one for each edge.
  EXPECT_EQ(p.EdgeLeft + p.EdgeTop + p.EdgeRight + p.EdgeBottom, 4);

  // Opacity at the edge of what is drawn.
  for (auto [opacity, invisible] : {std::pair{0.001f, true}, {0.002f, false}, {-1.0f, true}}) {
    // The opacity is read at the call, without another update of the slide. This box is solid and
    // opaque, so opacity alone decides; the limit lies between 0.001 and 0.002, and negative
    // values hide the box.
    box(0)->Props->Values[kFieldOpacity] = opacity;
    EXPECT_EQ(box(0)->IsBoxInvisible(), invisible) << opacity;
  }
}

}  // namespace

}  // namespace in_ovVekBoxObjectTest
