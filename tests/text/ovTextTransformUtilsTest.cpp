/*
 * Drives glyph animators to a chosen progress and compares the placement, axes and key values they
 * give with worked numbers. An animator comes from a built-in style's JSON, from JSON text or from
 * keys added in code. SetTime sets the progress, and GetParams or Value is read after it, so that
 * order matters in each test that reads them. The last test hands halved angles and zooms to a
 * Python script, run once for the whole table, and compares its axes with the animator's.
 */
#include "text/ovTextTransformUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "imaging/ImagingTools.h"

namespace in_ovTextTransformUtilsTest {

namespace {

// The constructor sees only the JSON, so the reverse flag is set on the animator as well as passed
// to the style lookup.
TRef<TGlyphAnimator> Style(const char16_t* name, bool reverse) {
  int32_t index = -2;
  TRef<TJSONObject> json = GetGlyphStyle(name, reverse, index);
  EXPECT_TRUE(json) << ToUTF8(name);
  TRef<TGlyphAnimator> a = MakeRef<TGlyphAnimator>(json.Get());
  a->Reverse = reverse;
  return a;
}

// The texts given here leave their keys unquoted, and ParseJSON has to accept that form.
TRef<TGlyphAnimator> FromText(const char* text) {
  TRef<TJSONItem> json = ParseJSON(std::string_view(text));
  EXPECT_TRUE(json) << text;
  return MakeRef<TGlyphAnimator>(json.Get());
}

// The array references fix the length at three, so a shorter or longer expected axis does not
// compile.
void ExpectAxes(const TGlyphParams& p, const float (&ax)[3], const float (&ay)[3], const char* what) {
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(p.AxisX[c], ax[c], 1e-5) << what << " AxisX " << c;
    EXPECT_NEAR(p.AxisY[c], ay[c], 1e-5) << what << " AxisY " << c;
  }
}

// The ZoomIn rows show the easing: progress 0.5 becomes 1 - 0.5 * 0.5 = 0.75, which is both the
// alpha and the scale. Reversed, the glyph shrinks from double size instead, so the scale is 2 -
// 0.75 = 1.25. Fade is linear: 0.25 stays 0.25.
TEST(GlyphAnimator, StylesTable) {
  // A 40 x 20 glyph picture at (100, 50): its centre is (120, 60).
  const float c45 = static_cast<float>(std::cos(M_PI / 4));
  // x and y are the picture's centre while a transform runs, but its top left corner (100, 50) at
  // progress 1, at 0 and below 0, where the axes are the identity.
  struct TCase {
    const char16_t* style;
    bool reverse;
    double progress;
    float alpha, x, y;
    float ax[3], ay[3];
  } cases[] = {
      {u"Fade", false, 0.25, 0.25f, 120, 60, {1, 0, 0}, {0, 1, 0}},
      {u"ZoomIn", false, 0.5, 0.75f, 120, 60, {0.75f, 0, 0}, {0, 0.75f, 0}},
      {u"ZoomIn", true, 0.5, 0.75f, 120, 60, {1.25f, 0, 0}, {0, 1.25f, 0}},
      {u"ZoomOut", false, 0.5, 0.75f, 120, 60, {1.25f, 0, 0}, {0, 1.25f, 0}},
      // eased 0.5 at progress 1 - sqrt(0.5): pan y 100 % of half the height
      {u"SlideUp", false, 1 - std::sqrt(0.5), 0.5f, 120, 70, {1, 0, 0}, {0, 1, 0}},
      {u"SlideUp", true, 1 - std::sqrt(0.5), 0.5f, 120, 50, {1, 0, 0}, {0, 1, 0}},
      {u"SlideDown", false, 1 - std::sqrt(0.5), 0.5f, 120, 50, {1, 0, 0}, {0, 1, 0}},
      // glyph aspect 1: horizontal units from the height (half of 20)
      {u"SlideLeft", false, 1 - std::sqrt(0.5), 0.5f, 130, 60, {1, 0, 0}, {0, 1, 0}},
      {u"SlideRight", false, 1 - std::sqrt(0.5), 0.5f, 110, 60, {1, 0, 0}, {0, 1, 0}},
      {u"RotateY", false, 1 - std::sqrt(0.5), 0.5f, 120, 60, {c45, 0, c45}, {0, 1, 0}},
      {u"RotateY", true, 1 - std::sqrt(0.5), 0.5f, 120, 60, {c45, 0, -c45}, {0, 1, 0}},
      {u"RotateX", false, 1 - std::sqrt(0.5), 0.5f, 120, 60, {1, 0, 0}, {0, c45, -c45}},
      {u"ZoomRotate", false, 1 - std::sqrt(0.5), 0.5f, 120, 60, {-0.5f, 0, 0}, {0, -0.5f, 0}},  // half size, -180
      {u"ZoomIn", false, 1, 1, 100, 50, {1, 0, 0}, {0, 1, 0}},  // done: no transform, rest at the position
      {u"ZoomIn", false, 0, 0, 100, 50, {1, 0, 0}, {0, 1, 0}},
      {u"ZoomIn", false, -3, 0, 100, 50, {1, 0, 0}, {0, 1, 0}},
  };
  for (const TCase& c : cases) {
    std::string what = ToUTF8(c.style) + (c.reverse ? " reversed" : "") + " at " + std::to_string(c.progress);
    TRef<TGlyphAnimator> a = Style(c.style, c.reverse);
    a->SetTime(c.progress);
    // Zeroed first, so a field that GetParams does not write reads as 0 and not as stack garbage.
    TGlyphParams p{};
    a->GetParams(p, 100, 50, 40, 20);
    EXPECT_NEAR(p.Alpha, c.alpha, 1e-5) << what;
    EXPECT_NEAR(p.X, c.x, 1e-4) << what;
    EXPECT_NEAR(p.Y, c.y, 1e-4) << what;
    ExpectAxes(p, c.ax, c.ay, what.c_str());
    EXPECT_EQ(p.Blur, 0) << what;
  }
}

// The order of the names is the contract: each name's place in this array must be its style index.
TEST(GlyphAnimator, BuiltInNamesAndIndices) {
  const char16_t* names[] = {u"Fade",      u"ZoomIn",     u"ZoomOut", u"ZoomRotate", u"SlideUp",
                             u"SlideDown", u"SlideLeft", u"SlideRight", u"RotateX",   u"RotateY"};
  for (int32_t i = 0; i < 10; ++i) {
    int32_t index = -2;
    EXPECT_TRUE(GetGlyphStyle(names[i], false, index));
    EXPECT_EQ(index, i);
  }
  // Lookup is exact: another case, a trailing space or an empty name finds nothing.
  for (const char16_t* other : {u"fade", u"Zoomin", u"", u"Fade "}) {
    // Starts at 5 so that the -1 checked below can only have been written by the call.
    int32_t index = 5;
    EXPECT_FALSE(GetGlyphStyle(other, false, index)) << ToUTF8(other);
    EXPECT_EQ(index, -1);
  }
}

// With no JSON, alpha follows progress and the glyph stays centred: X is 10 + 8 / 2 = 14, Y is 20
// + 6 / 2 = 23, and the pivot is half the size.
TEST(GlyphAnimator, DefaultIsAPlainFade) {
  TRef<TGlyphAnimator> a = MakeRef<TGlyphAnimator>();
  a->SetTime(0.25);
  TGlyphParams p{};
  a->GetParams(p, 10, 20, 8, 6);
  EXPECT_FLOAT_EQ(p.Alpha, 0.25f);
  EXPECT_FLOAT_EQ(p.X, 14);
  EXPECT_FLOAT_EQ(p.Y, 23);
  EXPECT_FLOAT_EQ(p.PivotX, 4);
  EXPECT_FLOAT_EQ(p.PivotY, 3);
  EXPECT_FLOAT_EQ(p.Z, 0);
}

// The digits after a parameter's name pick its time from kf, and no digits means key 0. After the
// last key a value runs to its rest at progress 1, which is 100 for opacity and zoom and 0 for
// blur and pan. With x 50 at time 0.5, progress 0.75 is halfway to rest: 75. Easing bends the
// progress first: sm 1 turns 0.5 into 0.25, sm 3 turns 0.75 into 0.875, and the unknown 99 leaves
// 0.3 alone.
TEST(GlyphAnimator, KeyFramesTable) {
  struct TCase {
    const char* json;
    double progress;
    int32_t kind;
    float value[3];
  } cases[] = {
      {"{kf:[0,0.5],par:{op0:{x:0},op1:{x:100}}}", 0.25, gokOpacity, {50, 0, 0}},
      {"{kf:[0,0.5],par:{op0:{x:0},op1:{x:100}}}", 0.75, gokOpacity, {100, 0, 0}},
      {"{kf:[0,0.5],par:{op0:{x:0},op1:{x:50}}}", 0.75, gokOpacity, {75, 0, 0}},  // towards rest after the last key
      {"{kf:[0.5],par:{op:{x:20}}}", 0.25, gokOpacity, {20, 0, 0}},                // before the first key: its value
      {"{kf:[0],par:{op:{x:0},foo1:{x:5},blr:{x:8}}}", 0.5, gokBlur, {4, 0, 0}},
      {"{kf:[0,0.5],par:{pan1:{x:10,y:20,z:30},pan0:{}}}", 0.75, gokPan, {5, 10, 15}},
      {"{sm:1,kf:[0],par:{op0:{x:0}}}", 0.5, gokOpacity, {25, 0, 0}},
      {"{sm:3,kf:[0],par:{op0:{x:0}}}", 0.75, gokOpacity, {87.5f, 0, 0}},
      {"{sm:99,kf:[0],par:{op0:{x:0}}}", 0.3, gokOpacity, {30, 0, 0}},
      {"{kf:[0],par:{sz0:{x:0,y:50,z:7}}}", 0.5, gokZoom, {50, 75, 0}},  // no z for zoom
      {"{kf:[0],par:{op99999999999:{x:0}}}", 0.5, gokOpacity, {0, 0, 0}},   // key time 1: its value until then
      {"{kf:[0],par:{op0:{x:1e999}}}", 0.5, gokOpacity, {50, 0, 0}},       // not finite: 0
      {"{par:{op0:7}}", 0.5, gokOpacity, {50, 0, 0}},                      // not an object: plain fade
  };
  for (const TCase& c : cases) {
    TRef<TGlyphAnimator> a = FromText(c.json);
    a->SetTime(c.progress);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a->Value(c.kind)[i], c.value[i], 1e-4) << c.json << " component " << i;
  }
}

// Comparing values over time catches a lost key or time that the field checks would miss.
TEST(GlyphAnimator, JsonRoundTrip) {
  // Keys are written under their position within their kind, which is
  // their key index for styles that keep one key per kind at index 0.
  TRef<TGlyphAnimator> a = FromText("{sm:2,glasp:1.5,kf:[0.25],par:{op0:{x:0},pan:{x:10,z:-4},rot0:{y:45}}}");
  TRef<TJSONObject> json = a->ToJSON();
  TRef<TGlyphAnimator> b = MakeRef<TGlyphAnimator>(json.Get());
  EXPECT_EQ(b->Easing, 2);
  EXPECT_FLOAT_EQ(b->GlyphAspect, 1.5f);
  EXPECT_EQ(b->KeyTimes, a->KeyTimes);
  EXPECT_EQ(TJSONItem::AsFloat(TJSONItem::FindPath(json.Get(), u"par.pan0.z"), 0), -4);
  EXPECT_FALSE(TJSONItem::FindPath(json.Get(), u"par.pan0.y"));  // zero components other than x are left out
  EXPECT_TRUE(TJSONItem::FindPath(json.Get(), u"par.rot0.x"));
  // 0.1 lies before the only key time, 0.25, and the others after it, so both the held value and
  // the run to rest are compared.
  for (double t : {0.1, 0.3, 0.6, 0.9}) {
    a->SetTime(t);
    b->SetTime(t);
    // Kinds count from 1, so the upper bound is included.
    for (int32_t k = 1; k <= kGlyphOpKinds; ++k)
      for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(a->Value(k)[c], b->Value(k)[c]) << t << " kind " << k;
  }
}

// A failed load must leave the animator as it was: easing 2 and one parameter. A successful one
// replaces everything, so easing falls back to 0 when the new text has no sm.
TEST(GlyphAnimator, LoadFromTextRefusesMalformedText) {
  TRef<TGlyphAnimator> a = FromText("{sm:2,kf:[0],par:{sz0:{x:10,y:10}}}");
  EXPECT_FALSE(a->LoadFromText(u"{sm:"));
  EXPECT_EQ(a->Easing, 2);
  EXPECT_EQ(a->ParamCount(), 1);
  EXPECT_TRUE(a->LoadFromText(u"{par:{blr0:{x:3}}}"));
  EXPECT_EQ(a->Easing, 0);
  EXPECT_EQ(a->Keys(gokBlur).size(), 1u);
}

// AddParam takes the kind, the key index and x. Each x here equals its index, so the order read
// back names the keys: times 0, 0.4, 0.4, 0.8 give 0, 2, 3, 1.
TEST(GlyphAnimator, KeysKeepTimeOrder) {
  TRef<TGlyphAnimator> a = MakeRef<TGlyphAnimator>();
  a->KeyTimes = {0, 0.8, 0.4, 0.4};
  a->AddParam(gokBlur, 1, 1);
  a->AddParam(gokBlur, 2, 2);
  a->AddParam(gokBlur, 3, 3);  // same time as key 2: after it
  a->AddParam(gokBlur, 0, 0);
  std::vector<float> order;
  for (const auto& k : a->Keys(gokBlur)) order.push_back(k.Value[0]);
  EXPECT_EQ(order, (std::vector<float>{0, 2, 3, 1}));
  // A kind outside the known range is refused.
  EXPECT_FALSE(a->AddParam(7, 0, 1));
}

}  // namespace

namespace {

using namespace testing_imaging;

const std::string kPython = "/usr/bin/python3";

// The angles and zooms are start values, and progress 0.5 halves the way to rest. The first case
// therefore compares a 45 degree turn about y at full size, and the third a turn of -180 degrees
// at half size.
TEST(GlyphAnimatorOracle, AxesMatchRotationMatrices) {
  if (access(kPython.c_str(), X_OK) != 0) GTEST_SKIP() << "no Debian python3";
  struct TCase {
    float rot[3];
    float zoom[2];
    bool reverse;
  } cases[] = {
      {{0, 90, 0}, {100, 100}, false},    {{0, 0, 90}, {100, 100}, false},   {{-360, 0, 0}, {0, 0}, false},
      {{30, 50, 70}, {100, 100}, false},  {{30, 50, 70}, {100, 100}, true},  {{-120, 200, -45}, {40, 160}, false},
      {{10, -80, 250}, {300, 20}, true},  {{0, 0, 0}, {60, 140}, false},     {{359, 1, -179}, {100, 100}, true},
  };
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::ostringstream input;
  std::vector<TGlyphParams> ours;
  for (const TCase& c : cases) {
    // Linear, one key at time 0: at progress 0.5 every value is halfway to rest.
    std::ostringstream json;
    json << "{kf:[0],par:{rot0:{x:" << c.rot[0] << ",y:" << c.rot[1] << ",z:" << c.rot[2] << "},sz0:{x:" << c.zoom[0]
         << ",y:" << c.zoom[1] << "}}}";
    TRef<TJSONItem> parsed = ParseJSON(json.str());
    TRef<TGlyphAnimator> a = MakeRef<TGlyphAnimator>(parsed.Get());
    a->Reverse = c.reverse;
    a->SetTime(0.5);
    TGlyphParams p{};
    a->GetParams(p, 0, 0, 10, 10);
    ours.push_back(p);
    // Reverse negates the angles but not the zoom, so only the angles carry the sign.
    const float s = c.reverse ? -1.0f : 1.0f;
    input << s * c.rot[0] / 2 << ' ' << s * c.rot[1] / 2 << ' ' << s * c.rot[2] / 2 << ' ' << (c.zoom[0] + 100) / 2
          << ' ' << (c.zoom[1] + 100) / 2 << '\n';
  }
  const std::string in = dir.File("cases.txt"), out = dir.File("axes.txt");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // script opens it.
  std::ofstream(in) << input.str();
  ASSERT_TRUE(RunProgram({kPython, OV_SOURCE_DIR "/tests/text/glyph_axes_oracle.py", in}, out))
      << "the numpy oracle failed";
  std::ifstream lines(out);
  for (size_t i = 0; i < ours.size(); ++i) {
    double v[6];
    // Each case has six numbers, AxisX then AxisY, in the order of the input. Missing output ends
    // the test here, before unread values are compared.
    for (double& x : v) ASSERT_TRUE(lines >> x) << "case " << i;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(ours[i].AxisX[c], v[c], 1e-5) << "case " << i << " AxisX " << c;
      EXPECT_NEAR(ours[i].AxisY[c], v[3 + c], 1e-5) << "case " << i << " AxisY " << c;
    }
  }
}

}  // namespace

}  // namespace in_ovTextTransformUtilsTest
