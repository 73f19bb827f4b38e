// Evaluation of key frames at slide times: the worked examples, time
// scaling, and a numpy model of six key frames with group masks, tails,
// clamping, zoom-aware frame offsets and Catmull-Rom smoothing, played
// forwards, backwards and jumping.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/ImagingTools.h"
#include "show/ShowDocFixture.h"
#include "show/ovVekObjectProps.h"

namespace in_ovVekKeyFrameEvalTest {

using namespace show_testing;

namespace {

// Reads one animated row as the last Calc left it; the row must be one of the kField numbers,
// below kAnimatedFieldCount.
float Val(const TVekObjectProps& p, int32_t row) { return p.Values[static_cast<size_t>(row)]; }

const std::string kPython = "/usr/bin/python3";

}  // namespace

TEST(ovVekKeyFrameEval, WorkedExamples) {
  TDoc doc("object o:Box\n" + Key("Time=1000\nOpacity=0\n") + Key("Time=3000\nOpacity=100\n") + "end\n");
  TRef<TVekObjectProps> p = LoadProps(doc, 5000);
  struct Case {
    double time;
    float opacity;
    // Share of the way through the current segment. Time 2999 gives 1999 / 2000 = 0.9995. After
    // the last key frame the segment is the tail up to the slide end, so 4000 lies halfway between
    // 3000 and 5000, and 6000 is held at 1.
    double frac;
  };
  // Forwards, then back and jumping: the segment walk must land alike.
  const Case cases[] = {{500, 0, 0}, {2000, 50, 0.5}, {4000, 100, 0.5}, {6000, 100, 1},  {2000, 50, 0.5},
                        {-10, 0, 0}, {3000, 100, 0},  {2999, 99.95f, 0.9995}, {1000, 0, 0}};
  for (const Case& c : cases) {
    // All cases share one property object, so each call starts from the segment that the previous
    // time left behind.
    p->Calc(c.time, false);
    EXPECT_FLOAT_EQ(Val(*p, kFieldOpacity), c.opacity) << c.time;
    EXPECT_NEAR(p->Segments[0].Frac, c.frac, 1e-12) << c.time;
    EXPECT_EQ(p->LastTime, c.time);
  }
  // No key frame carries the other groups: their rows stay at the defaults.
  for (int32_t r = 1; r < kAnimatedFieldCount; ++r) EXPECT_EQ(Val(*p, r), AnimatedFields[r].Default) << r;
}

TEST(ovVekKeyFrameEval, GroupsSkipKeyFramesThatDoNotCarryThem) {
  // The mask 251 is 255 without bit 2, so the middle key frame does not carry the scale group and
  // its 900 must never show. Its opacity of 50 still counts.
  TDoc doc("object o:Box\n" + Key("Time=0\nScaleX=100\nOpacity=0\n") + Key("Time=1000\ngrps=251\nScaleX=900\nOpacity=50\n") +
           Key("Time=2000\nScaleX=200\nOpacity=100\n") + "end\n");
  TRef<TVekObjectProps> p = LoadProps(doc, 5000);
  p->Calc(500, false);
  // Scale runs straight from time 0 to 2000, so a quarter of the way from 100 to 200 is 125.
  // Opacity uses the nearer key frame: half of the way from 0 to 50 is 25.
  EXPECT_FLOAT_EQ(Val(*p, kFieldScaleX), 125);
  EXPECT_FLOAT_EQ(Val(*p, kFieldOpacity), 25);
  p->Calc(1500, false);
  EXPECT_FLOAT_EQ(Val(*p, kFieldScaleX), 175);
  EXPECT_FLOAT_EQ(Val(*p, kFieldOpacity), 75);
  // The segment of group 2 spans key frames 0 and 2 and steps over key frame 1.
  EXPECT_EQ(p->Segments[2].Lo, 0);
  EXPECT_EQ(p->Segments[2].Hi, 2);
}

TEST(ovVekKeyFrameEval, CatmullRomSmoothing) {
  // The modifier's percentage is stored as a factor: 100 reads back as 1.0 below.
  const std::string smooth = Mod("dst=Pos.\nfn=smooth\nSmooth=100\n");
  TDoc doc("object o:Box\n" + Key("Time=0\nPosition=0,0\n" + smooth) + Key("Time=1000\nPosition=100,0\n" + smooth) +
           Key("Time=2000\nPosition=200,0\n" + smooth) + Key("Time=3000\nPosition=300,0\n" + smooth) + "end\n");
  TRef<TVekObjectProps> p = LoadProps(doc, 5000);
  EXPECT_EQ(p->KeyFrames.Get(0)->Smooth, 1.0f);
  p->Calc(1500, false);
  EXPECT_NEAR(Val(*p, kFieldPosX), 150, 1e-4);
  p->Calc(500, false);
  // In the first segment the missing left neighbour is replaced by the start point itself. With
  // points 0, 0, 100, 200 at half way the spline gives 0.5 x (50 + 50 - 12.5) = 43.75 instead of
  // 50.
  EXPECT_NEAR(Val(*p, kFieldPosX), 43.75, 1e-4);

  // Without smoothing at both ends a segment is straight.
  TDoc straight("object o:Box\n" + Key("Time=0\nPosition=0,0\n") + Key("Time=1000\nPosition=100,0\n") +
                Key("Time=2000\nPosition=400,0\n") + "end\n");
  TRef<TVekObjectProps> q = LoadProps(straight, 5000);
  q->Calc(500, false);
  // The uneven step from 100 to 400 makes this telling: a full spline would give 31.25 here, the
  // straight line gives 50.
  EXPECT_FLOAT_EQ(Val(*q, kFieldPosX), 50);
}

TEST(ovVekKeyFrameEval, FrameOffsetFollowsZoom) {
  TDoc doc("object o:Image\n" + Key("Time=0\nZoom=100\nOffsX=0\n") + Key("Time=1000\nZoom=200\nOffsX=50\n") + "end\n");
  TRef<TVekObjectProps> p = LoadProps(doc, 1000);
  struct Case {
    double time;
    float zoom, offset;
  };
  // A plain linear offset would be 25 at time 500 and 5 at time 100. The expected 50 applies as
  // soon as the zoom has left 100, while the zoom itself stays linear.
  const Case cases[] = {{0, 100, 0}, {500, 150, 50}, {100, 110, 50}, {1000, 200, 50}};
  for (const Case& c : cases) {
    p->Calc(c.time, false);
    EXPECT_FLOAT_EQ(Val(*p, kFieldFrameS), c.zoom) << c.time;
    EXPECT_NEAR(Val(*p, kFieldFrameX), c.offset, 1e-4) << c.time;
  }
}

TEST(ovVekKeyFrameEval, SingleKeyFrame) {
  TDoc plain("object o:Box\n" + Key("Time=2000\nOpacity=40\n") + "end\n");
  TRef<TVekObjectProps> p = LoadProps(plain, 5000);
  // Loading has already evaluated the key frame; no Calc has been called yet.
  EXPECT_FLOAT_EQ(Val(*p, kFieldOpacity), 40);
  // Without modifiers nothing is evaluated until the list changes.
  p->Values[0] = 7;
  // The planted 7 survives only if this call skips the evaluation.
  p->Calc(3500, false);
  EXPECT_EQ(Val(*p, kFieldOpacity), 7);
  // Marking the list as changed makes the next Calc evaluate again, even at the same time.
  p->KeyFrames.Touch(true);
  p->Calc(3500, false);
  EXPECT_EQ(Val(*p, kFieldOpacity), 40);

  // A time modifier sees the position in the tail up to the slide end.
  TDoc timed("object o:Box\n" + Key("Time=2000\nOpacity=40\n" + Mod("dst=Opacity.T\nfn=value*2\n")) + "end\n");
  TRef<TVekObjectProps> q = LoadProps(timed, 5000);
  q->Calc(3500, false);
  // Time 3500 is half of the tail from 2000 to 5000, and the modifier doubles 0.5 to 1.0. The
  // value does not move, because the tail has the same key frame at both ends.
  EXPECT_DOUBLE_EQ(q->Segments[0].Frac, 1.0);
  EXPECT_FLOAT_EQ(Val(*q, kFieldOpacity), 40);
  q->Calc(1000, false);
  EXPECT_FLOAT_EQ(Val(*q, kFieldOpacity), 40);
}

TEST(ovVekKeyFrameEval, ScaleTimes) {
  struct Case {
    float factor;
    double t0, t1;
  };
  // Halves round to the even number: 1001 x 0.5 = 500.5 becomes 500 and 1003 x 0.5 = 501.5 becomes
  // 502. Factors of 0 and below leave the times as they are.
  const Case cases[] = {{0.5f, 500, 502}, {0, 1001, 1003}, {2, 2002, 2006}, {-1, 1001, 1003}};
  for (const Case& c : cases) {
    // The nested object shows that scaling reaches the key frames of children too.
    TDoc doc("object o:Box\n" + Key("Time=1001\nOpacity=0\n") + Key("Time=1003\nOpacity=100\n") +
             "object c:Box\nGUID=x\n" + Key("Time=1001\n") + "end\nend\n");
    TRef<TVekObjectProps> p = LoadProps(doc, 5000);
    // Starts from an unmarked list, because the check after the scaling expects it to read as
    // unchanged.
    p->KeyFrames.Touch(false);
    p->ScaleTimes({2500, 0, 0}, c.factor, 0);
    EXPECT_EQ(p->KeyFrames.Get(0)->Time, c.t0) << c.factor;
    EXPECT_EQ(p->KeyFrames.Get(1)->Time, c.t1) << c.factor;
    EXPECT_EQ(p->Children.Get(0)->KeyFrames.Get(0)->Time, c.t0) << c.factor;
    EXPECT_EQ(p->TimeMarks.Duration, 2500);
    EXPECT_FALSE(p->KeyFrames.IsChanged());
    // One unit past the scaled last key frame the opacity must be complete. With factor 0.5 that
    // is time 503, which would lie before the first key frame if the old times were still in use.
    p->Calc(c.t1 + 1, true);
    EXPECT_FLOAT_EQ(Val(*p, kFieldOpacity), 100);
  }
  // Times that meet after scaling keep document order.
  TDoc doc("object o:Box\n" + Key("Time=1000\nOpacity=1\n") + Key("Time=1001\nOpacity=2\n") + "end\n");
  TRef<TVekObjectProps> p = LoadProps(doc, 5000);
  // Both 1000 and 1001 come out as 1 here, so only a stable order keeps opacity 1 in front.
  p->ScaleTimes({5000, 0, 0}, 0.001f, 0);
  EXPECT_EQ(p->KeyFrames.Get(0)->Time, 1);
  EXPECT_EQ(p->KeyFrames.Get(1)->Time, 1);
  EXPECT_EQ(p->KeyFrames.Get(0)->ValueOf(kFieldOpacity), 1);
}

// Six key frames at uneven times, played forwards, backwards and jumping,
// against a model that searches every time from scratch.
TEST(ovVekKeyFrameEvalOracle, SixKeyFramesMatchNumpyModel) {
  if (access(kPython.c_str(), X_OK) != 0) GTEST_SKIP() << "no Debian python3";
  struct KF {
    int time;
    // One bit for each group the key frame carries. Rows of a group that is left out hold 999 in
    // the table, so a value that leaks through the mask misses the model by far.
    int grps;
    int smooth;  // percent
    float v[17];
  };
  // Rows: Opacity, Pos.X, Pos.Y, Pos.Z, Scale.X, Scale.Y, Angle, Angle.X,
  // Angle.Y, Center.X, Center.Y, Blur, Blur.Dir, Bokeh, Zoom, OffsX, OffsY.
  const KF kfs[] = {
      {300, 255, 100, {0, 10, -20, 0, 100, 100, 0, 5, 0, 1, 2, 0, 0, 0, 100, 0, 0}},
      {900, 0xBB, 0, {50, 80, 40, 10, 999, 999, 90, 0, 10, 999, 999, 10, 5, 1, 150, 20, -10}},
      {2000, 255, 100, {100, 200, 0, -30, 150, 80, 180, 30, 20, 50, 60, 0, 0, 0, 200, 40, 30}},
      {2100, 0xFD, 0, {20, 999, 999, 999, 120, 120, -90, 0, 0, 0, 0, 30, 10, 3, 200, 40, 30}},
      {3700, 255, 50, {80, -50, 120, 5, 60, 60, 45, -10, 5, 10, 10, 0, 0, 0, 120, -20, 10}},
      {5200, 0x7F, 100, {10, 300, 310, 20, 200, 30, 0, 0, 0, 5, 5, 2, 2, 2, 999, 999, 999}},
  };
  const double duration = 6000;
  // The null entries are the X and Y rows of position and centre, which the document writes as
  // pairs under Position and CenterPos.
  static const char* const keys[] = {"Opacity", nullptr, nullptr, "ZPos", "ScaleX", "ScaleY", "Angle", "AngleX", "AngleY",
                                     nullptr,   nullptr, "Blur",  "BlurDir", "Bokeh", "Zoom",  "OffsX", "OffsY"};
  // Seventeen significant digits bring a double back unchanged, so model and document start from
  // the same numbers.
  auto num = [](double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
  };
  std::string text = "object o:Image\n";
  // The model file holds this header with the key frame count, one line for each key frame, the
  // number of times, and then the times. The 6 must agree with the table above.
  std::string model = num(duration) + " 0.01 0.01\n6\n";
  for (const KF& k : kfs) {
    std::string body = "Time=" + std::to_string(k.time) + "\ngrps=" + std::to_string(k.grps) + "\n";
    body += "Position=" + num(k.v[1]) + "," + num(k.v[2]) + "\nCenterPos=" + num(k.v[9]) + "," + num(k.v[10]) + "\n";
    for (int r = 0; r < 17; ++r)
      if (keys[r]) body += std::string(keys[r]) + "=" + num(k.v[r]) + "\n";
    // The document takes the smoothing in percent and the model takes a factor, so 50 is written
    // as 0.5 there.
    if (k.smooth > 0) body += Mod("dst=Pos.\nfn=smooth\nSmooth=" + std::to_string(k.smooth) + "\n");
    text += Key(body);
    model += std::to_string(k.time) + " " + std::to_string(k.grps) + " " + num(k.smooth / 100.0);
    for (float v : k.v) model += " " + num(v);
    model += "\n";
  }
  text += "end\n";

  std::vector<double> times;
  for (int i = 0; i < 200; ++i) times.push_back(-300 + i * 34.0);        // forwards past both ends
  for (int i = 0; i < 150; ++i) times.push_back(6500 - i * 47.5);        // backwards
  // The fixed seed repeats the same jumps in every run; unsigned overflow wraps by definition. The
  // shift drops the low bits, which vary least in such a generator, and the times fall between
  // -200 and 6399.9.
  uint32_t seed = 12345;
  for (int i = 0; i < 150; ++i) {                                         // jumping
    seed = seed * 1664525u + 1013904223u;
    times.push_back(-200 + (seed >> 8) % 66000 / 10.0);
  }
  model += std::to_string(times.size()) + "\n";
  for (double t : times) model += num(t) + "\n";

  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string in = dir.File("model.txt"), out = dir.File("expected.txt");
  // The temporary stream is closed at the end of this statement, so the whole file is written
  // before the program reads it.
  std::ofstream(in) << model;
  ASSERT_TRUE(testing_imaging::RunProgram({kPython, OV_SOURCE_DIR "/tests/show/keyframe_oracle.py", in}, out));
  std::ifstream expected(out);

  TDoc doc(text);
  TRef<TVekObjectProps> p = LoadProps(doc, static_cast<int32_t>(duration));
  ASSERT_EQ(p->KeyFrames.Count, 6);
  // The expected file is read strictly in order: for each time first all rows, then the fraction
  // of each group. The loops must keep that order, and one property object plays all the times so
  // that a stale segment would show.
  for (size_t i = 0; i < times.size(); ++i) {
    p->Calc(times[i], false);
    for (int32_t r = 0; r < kAnimatedFieldCount; ++r) {
      double want = 0;
      ASSERT_TRUE(expected >> want) << "short model output";
      ASSERT_NEAR(Val(*p, r), want, 1e-4) << "time " << times[i] << " row " << r;
    }
    for (int32_t g = 0; g < kAnimatedGroupCount; ++g) {
      double want = 0;
      ASSERT_TRUE(expected >> want);
      ASSERT_NEAR(p->Segments[static_cast<size_t>(g)].Frac, want, 1e-9) << "time " << times[i] << " group " << g;
    }
  }
}

}  // namespace in_ovVekKeyFrameEvalTest
