// Texts animated glyph by glyph: where each glyph's quad goes for its
// state, how the animation is fed with the rendered glyph pictures and
// timed by the key frames, and the shadows made one per glyph.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "show/ShowSlideFixture.h"
#include "show/ovVekTextObject.h"

namespace in_ovVekTextGlyphsTest {

using namespace show_slide_testing;

namespace {

TVekText* TextAt(TVekSlide* slide, int32_t i) { return dynamic_cast<TVekText*>(slide->GetChild(i)); }

void ExpectPoint(const T3DPoint& got, const T3DPoint& want, const char* what, int row) {
  EXPECT_NEAR(got.X, want.X, 1e-4) << what << " row " << row;
  EXPECT_NEAR(got.Y, want.Y, 1e-4) << what << " row " << row;
  EXPECT_NEAR(got.Z, want.Z, 1e-4) << what << " row " << row;
}

TEST(VekTextGlyphs, QuadFollowsTheGlyphState) {
  // The text is drawn twice as large; the point (10, 5) of its picture is
  // on the anchor (100, 50, 0).
  TBasis3D t{};
  t.Origin = {100, 50, 0};
  t.U = {2, 0, 0};
  t.V = {0, 2, 0};
  t.W = {0, 0, 2};
  const TFloatPoint drawOrigin{10, 5};
  auto state = [](float alpha, float x, float y, float z, float blur) {
    TGlyphParams p = GlyphParamsAtRest(x, y, alpha);
    p.Z = z;
    p.Blur = blur;
    return p;
  };
  TGlyphParams turned = state(1, 30, 20, 0, 0);
  turned.AxisX[0] = 0, turned.AxisX[1] = 1;  // a quarter turn
  turned.AxisY[0] = -1, turned.AxisY[1] = 0;
  TGlyphParams pivoted = state(1, 30, 20, 0, 0);
  pivoted.PivotX = 10, pivoted.PivotY = 10;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    TGlyphParams st;
    TFloatPoint g;
    T3DPoint e;
    float s;
    T3DPoint origin;
    TFloatPoint pos;
    T3DPoint u, v;
    float opacity, blur;
  } cases[] = {
      // At rest: the glyph sits where it sits in the whole picture.
      {state(1, 30, 20, 0, 0), {0, 0}, {0, 0, 0}, 1, {140, 80, 0}, {0, 0}, {2, 0, 0}, {0, 2, 0}, 80, 0},
      {state(0.5f, 30, 20, 0, 0), {0, 0}, {0, 0, 0}, 1, {140, 80, 0}, {0, 0}, {2, 0, 0}, {0, 2, 0}, 40, 0},
      {state(1, 30, 20, 0, 0.05f), {0, 0}, {0, 0, 0}, 1, {140, 80, 0}, {0, 0}, {2, 0, 0}, {0, 2, 0}, 80, 5},
      {state(1, 30, 20, 3, 0), {0, 0}, {0, 0, 0}, 1, {140, 80, 6}, {0, 0}, {2, 0, 0}, {0, 2, 0}, 80, 0},
      {state(1, 0, 0, 0, -1), {0, 0}, {0, 0, 0}, 1, {80, 40, 0}, {0, 0}, {2, 0, 0}, {0, 2, 0}, 80, 0},
      {turned, {0, 0}, {0, 0, 0}, 1, {140, 80, 0}, {0, 0}, {0, 2, 0}, {-2, 0, 0}, 80, 0},
      // A shadow image of half the glyph's resolution with a 4 x 6 border,
      // shifted by e.
      {pivoted, {4, 6}, {1, 2, 3}, 2, {141, 82, 3}, {7, 8}, {4, 0, 0}, {0, 4, 0}, 80, 0},
      // A scale that is not a number counts as 1.
      {pivoted, {4, 6}, {0, 0, 0}, nan, {140, 80, 0}, {14, 16}, {2, 0, 0}, {0, 2, 0}, 80, 0},
  };
  int row = 0;
  for (const Case& c : cases) {
    const TGlyphQuad q = GlyphQuadOf(t, drawOrigin, c.st, c.g, c.e, c.s, 80);
    ExpectPoint(q.Origin, c.origin, "origin", row);
    ExpectPoint(q.AxisU, c.u, "u", row);
    ExpectPoint(q.AxisV, c.v, "v", row);
    EXPECT_NEAR(q.Pos.X, c.pos.X, 1e-4) << row;
    EXPECT_NEAR(q.Pos.Y, c.pos.Y, 1e-4) << row;
    EXPECT_FLOAT_EQ(q.Opacity, c.opacity) << row;
    EXPECT_FLOAT_EQ(q.Blur, c.blur) << row;
    ++row;
  }
}

// "Hello" revealed glyph by glyph over the first half of its key-time span
// (1000 to 5000 ms).
std::string AnimatedText(const std::string& extra) {
  return SlideDoc(Obj("T", "Text", "{1}",
                      "Text=\"Hello\"\nTextTransform=1\n"
                      "TextParams={mod:1,in:{ord:1,dur:50,glstl:\"Fade\",gl:{g1:{dir:0,time:100}}}}\n" +
                          extra,
                      "object k:KeyPoint\nTime=1000\nScaleX=50\nScaleY=50\nend\n"
                      "object k:KeyPoint\nTime=5000\nScaleX=50\nScaleY=50\nend\n"));
}

TEST(VekTextGlyphs, AnimationHasEveryGlyphAndFollowsTheKeyTimes) {
  TSlideFixture f;
  TRef<TVekSlide> slide = f.Load(AnimatedText(""));
  slide->SetTimeAndUpdate(0, true);
  TVekText* text = TextAt(slide.Get(), 0);
  ASSERT_TRUE(text && text->Image);
  ASSERT_TRUE(text->GlyphAnimator);
  const std::vector<TTxtBmpItem*> glyphs = text->GlyphItems();
  ASSERT_EQ(glyphs.size(), 5u);
  ASSERT_EQ(text->GlyphAnimator->Count(), 5);
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const TGlyphTransform& g = text->GlyphAnimator->Glyphs[i];
    EXPECT_EQ(g.X, glyphs[i]->Position.X) << i;
    EXPECT_EQ(g.Y, glyphs[i]->Position.Y) << i;
    EXPECT_EQ(g.Width, static_cast<float>(glyphs[i]->Image->Width())) << i;
    EXPECT_EQ(g.Height, static_cast<float>(glyphs[i]->Image->Height())) << i;
  }
  EXPECT_DOUBLE_EQ(text->GlyphAnimator->Phases[0].DurationFraction, 0.5);

  struct Case {
    double ms, t;
    bool inTime;
    float firstAlpha, lastAlpha;
  } cases[] = {
      {0, -0.25, false, 0, 0},   // before the first key frame: all hidden
      {1000, 0, true, 0, 0},
      {2000, 0.25, true, 1, 0},  // the first glyphs are in, the last not yet
      {3000, 0.5, true, 1, 1},
      {5000, 1, true, 1, 1},
      {8000, 1.75, false, 1, 1},
  };
  for (const Case& c : cases) {
    slide->SetTimeAndUpdate(c.ms, true);
    EXPECT_DOUBLE_EQ(text->GlyphAnimTime(), c.t) << c.ms;
    EXPECT_EQ(text->GlyphAnimInTime(), c.inTime) << c.ms;
    text->GlyphAnimator->SetTime(static_cast<float>(text->GlyphAnimTime()));
    EXPECT_FLOAT_EQ(text->GlyphAnimator->Params.front().Alpha, c.firstAlpha) << c.ms;
    EXPECT_FLOAT_EQ(text->GlyphAnimator->Params.back().Alpha, c.lastAlpha) << c.ms;
    // While it runs it is drawn again every frame; the state notes it.
    text->UpdateState(false);
    EXPECT_EQ(text->GlyphAnimActive, c.inTime) << c.ms;
  }
  // Still at rest after the window: nothing to draw again.
  slide->SetTimeAndUpdate(8000, true);
  text->UpdateState(false);
  slide->SetTimeAndUpdate(8000, true);
  EXPECT_FALSE(text->IsInvalid());
  // Back inside the window, every layout asks for a new frame.
  slide->SetTimeAndUpdate(2000, true);
  text->UpdateState(false);
  slide->SetTimeAndUpdate(2000, true);
  EXPECT_TRUE(text->IsInvalid());
}

TEST(VekTextGlyphs, BaseTimeScalesThePhasesAndPlainTextsHaveNone) {
  struct Case {
    std::string doc;
    bool animated;
    double fraction;
  } cases[] = {
      // A base time of 2000 ms over a 4000 ms span halves the phases.
      {AnimatedText("TextBaseTime=2000\n"), true, 0.25},
      {AnimatedText("TextBaseTime=-5\n"), true, 0.5},
      {AnimatedText("TextParams=not json\n"), true, 0.3},  // the default animation
      {SlideDoc(Obj("T", "Text", "{1}", "Text=\"Hello\"\nTextParams={mod:1,in:{dur:50}}\n", KeyAt0("ScaleX=50\n"))),
       false, 0},
  };
  for (const Case& c : cases) {
    TSlideFixture f;
    TRef<TVekSlide> slide = f.Load(c.doc);
    slide->SetTimeAndUpdate(0, true);
    TVekText* text = TextAt(slide.Get(), 0);
    ASSERT_TRUE(text && text->Image) << c.doc;
    EXPECT_EQ(text->GlyphAnimator != nullptr, c.animated) << c.doc;
    if (c.animated) {
      EXPECT_NEAR(text->GlyphAnimator->Phases[0].DurationFraction, c.fraction, 1e-9) << c.doc;
    } else {
      EXPECT_TRUE(text->GlyphItems().empty()) << c.doc;
    }
    EXPECT_EQ(text->GetColorLUT(), nullptr);
  }
}

TEST(VekTextGlyphs, ShadowsComeOnePerGlyphInGlyphOrder) {
  struct Case {
    std::string doc;
    bool shadow, perGlyph;
  } cases[] = {
      {AnimatedText(""), true, true},
      {AnimatedText("ShadowEnable=0\n"), false, false},
      {SlideDoc(Obj("T", "Text", "{1}", "Text=\"Hello\"\n", KeyAt0("ScaleX=50\nScaleY=50\n"))), true, false},
  };
  for (const Case& c : cases) {
    TSlideFixture f;
    TRef<TVekSlide> slide = f.Load(c.doc);
    slide->SetTimeAndUpdate(2000, true);
    TVekText* text = TextAt(slide.Get(), 0);
    ASSERT_TRUE(text && text->Image) << c.doc;
    ASSERT_EQ(text->ShadowItem != nullptr, c.shadow) << c.doc;
    if (!c.shadow) continue;
    TShadow* shadow = text->ShadowItem.Get();
    ASSERT_TRUE(shadow->Image) << c.doc;
    EXPECT_EQ(shadow->Params.PerGlyph, c.perGlyph) << c.doc;
    if (!c.perGlyph) {
      EXPECT_TRUE(shadow->Frames.empty());
      // The whole text's shadow is larger than the text by its blur.
      EXPECT_GT(shadow->Image->Width(), text->Image->Width() / 2) << c.doc;
      continue;
    }
    const std::vector<TTxtBmpItem*> glyphs = text->GlyphItems();
    ASSERT_EQ(shadow->Frames.size(), glyphs.size());
    for (size_t i = 0; i < glyphs.size(); ++i) {
      ASSERT_TRUE(shadow->Frames[i] && shadow->Frames[i]->Image) << i;
      // Each shadow surrounds its own glyph: wider and higher, by the same
      // border for every glyph.
      const TShadowPlacement place = shadow->Frames[i]->GetPlacement(glyphs[i]->Image->Width(), glyphs[i]->Image->Height());
      EXPECT_GT(place.Offset.X, 0) << i;
      EXPECT_GT(place.Offset.Y, 0) << i;
      EXPECT_FLOAT_EQ(place.Scale, 1) << i;
      EXPECT_NEAR(shadow->Frames[i]->Image->Width() - 2 * place.Offset.X, glyphs[i]->Image->Width(), 0.5) << i;
      EXPECT_NEAR(shadow->Frames[i]->Image->Height() - 2 * place.Offset.Y, glyphs[i]->Image->Height(), 0.5) << i;
    }
    // A second layout keeps the shadows it has.
    TShadow* before = shadow;
    slide->SetTimeAndUpdate(3000, true);
    EXPECT_EQ(text->ShadowItem.Get(), before);
  }
}

}  // namespace

}  // namespace in_ovVekTextGlyphsTest
