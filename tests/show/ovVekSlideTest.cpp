// Slides loaded from show documents: one object tree per slide, the time
// line, time scaling, backgrounds, the background layer, mouse handling and
// the skipped re-evaluation of an unchanged frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "show/ColorGradeGenerator.h"
#include "show/ovVekObjects4.h"
#include "show/ovVekSlide.h"

namespace in_ovVekSlideTest {

namespace {

// The kinds the tests need until their own modules exist: a rectangle of
// the size in keys "W" and "H"; texts and buttons remember their state.
class TFakeObject : public TVekObject {
 public:
  TFakeObject(TVekObject* parent, TVekObjectProps* props, uint8_t type)
      : TVekObject(parent, props), type_(type) {}
  uint8_t State = 0;
  int32_t TimesSet = 0;
  void LoadProps(TVekObjectProps* props, bool reload) override {
    TVekObject::LoadProps(props, reload);
    IsSplitter = type_ == vot_Splitter;
    SetNaturalSize(static_cast<float>(TIniItem::AsFloat(props->FindKey(u"W"), 0)),
                   static_cast<float>(TIniItem::AsFloat(props->FindKey(u"H"), 0)));
  }
  void SetTime(double time, bool recurse) override {
    ++TimesSet;
    TVekObject::SetTime(time, recurse);
  }
  bool IsText() const override { return type_ == vot_Text; }
  bool IsButton() const override { return type_ == vot_Button; }
  void SetVisualState(uint8_t s) override { State = s; }

 private:
  uint8_t type_;
};

class VekSlideTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = ObjectFactoryHook();
    TObjectFactory next = saved_;
    ObjectFactoryHook() = [next](uint8_t type, TVekObject* parent, TVekObjectProps* props) -> TRef<TVekObject> {
      if (type == vot_Box || type == vot_Splitter || type == vot_Text || type == vot_Button || type == vot_Frame)
        return MakeRef<TFakeObject>(parent, props, type);
      return next(type, parent, props);
    };
    savedCM_ = ColorManagementDisabledHook();
    ColorManagementDisabledHook() = [] { return true; };
    host_ = MakeRef<TVekSlideHost>([] { return TSize{800, 600}; }, [](StringView) { return nullptr; });
  }
  void TearDown() override {
    ObjectFactoryHook() = saved_;
    ColorManagementDisabledHook() = savedCM_;
  }

  TRef<TVekSlide> Load(const std::string& doc, int32_t index, double effectIn = 0, double effectOut = 0) {
    file_ = MakeRef<TIniFile>();
    file_->LoadFromText(doc);
    TRef<TVekSlide> slide = MakeRef<TVekSlide>(host_.Get(), 0, nullptr);
    slide->SetNaturalSize(800, 600);
    slide->LoadSlide(TIniList::FindSection(file_.Get(), u"Main"),
                     TIniList::FindSection(file_.Get(), FromASCII("Slide" + std::to_string(index + 1))),
                     TIniList::FindSection(file_.Get(), u"Times"), true, index, effectIn, effectOut, false);
    return slide;
  }

  static TFakeObject* Fake(TVekObject* o) { return static_cast<TFakeObject*>(o); }

  TObjectFactory saved_;
  std::function<bool()> savedCM_;
  TRef<TVekSlideHost> host_;
  TRef<TIniFile> file_;
};

std::string Obj(const std::string& name, const std::string& type, const std::string& guid, const std::string& body,
                const std::string& children = "") {
  return "object " + name + ":" + type + "\nGUID=" + guid + "\n" + body + children + "end\n";
}

std::string Slide(int n, const std::string& objects, const std::string& keys = "") {
  return "[Slide" + std::to_string(n) + "]\n" + keys + "object Container:Root\n" + objects + "end\n";
}

const std::string kMain = "[Main]\nopt_bstyle=1\nopt_bcolor=$102030\n";
const std::string kTimes = "[Times]\nopt_slidescount=3\nopt_synchpos1=4000\nopt_synchpos2=9000\nopt_synchpos3=12000\n";

TEST_F(VekSlideTest, EachSlideBecomesItsOwnTree) {
  const std::string doc =
      kMain + kTimes +
      Slide(1, Obj("Back", "Box", "{1}", "W=800\nH=600\n") +
                   Obj("Group", "Frame", "{2}", "W=400\nH=300\n",
                       Obj("Caption", "Text", "{3}", "W=100\nH=20\n") + Obj("Go", "Button", "{4}", "W=50\nH=20\n"))) +
      Slide(2, Obj("Only", "Box", "{5}", "W=10\nH=10\n") + Obj("Clip", "Video", "{6}", "") +
                   Obj("Odd", "Gadget", "{7}", "")) +
      Slide(3, "");
  struct TCase {
    int32_t index;
    std::vector<std::string> topNames;
    int32_t grandChildren;
  };
  // A kind without a class makes no object.
  const TCase cases[] = {{0, {"Back", "Group"}, 2}, {1, {"Only", "Clip"}, 0}, {2, {}, 0}};
  for (const TCase& c : cases) {
    TRef<TVekSlide> slide = Load(doc, c.index);
    ASSERT_EQ(slide->ChildCount(), static_cast<int32_t>(c.topNames.size())) << c.index;
    int32_t grand = 0;
    for (int32_t i = 0; i < slide->ChildCount(); ++i) {
      TVekObject* o = slide->GetChild(i);
      EXPECT_EQ(o->Name, TByteString(c.topNames[static_cast<size_t>(i)]));
      EXPECT_EQ(o->Parent, slide.Get());
      EXPECT_EQ(o->GetSlide(), slide.Get());
      EXPECT_EQ(o->Props->Owner.Get(), o);
      grand += o->ChildCount();
    }
    EXPECT_EQ(grand, c.grandChildren) << c.index;
    EXPECT_EQ(slide->Name, TByteString("Slide" + std::to_string(c.index + 1)));
  }
}

TEST_F(VekSlideTest, ObjectKeysAndTheirDefaults) {
  struct TCase {
    std::string keys;
    uint8_t fit, pos, center;
    bool hideBack, hideFront, transp, shadow;
    float shadowDistance;
  };
  const TCase cases[] = {
      {"", fitPlaceInto, modePercent, modePercent, false, false, false, false, 1.5f},
      {"FitMode=cover\nPosMode=ABSOLUTE\n", fitCover, modeAbsolute, modePercent, false, false, false, false, 1.5f},
      // Modes without a layout are laid out as the defaults.
      {"FitMode=None\nCenterMode=Absolute\n", fitPlaceInto, modePercent, modePercent, false, false, false, false, 1.5f},
      {"FitMode=Sideways\nPosMode=2\n", fitPlaceInto, modePercent, modePercent, false, false, false, false, 1.5f},
      {"HideMode=1\n", fitPlaceInto, modePercent, modePercent, false, true, false, false, 1.5f},
      {"HideMode=2\n", fitPlaceInto, modePercent, modePercent, true, false, false, false, 1.5f},
      {"HideMode=3\nTranspForClick=1\n", fitPlaceInto, modePercent, modePercent, true, true, true, false, 1.5f},
      {"ShadowEnable=1\nShadowDistance=4\nTranspForClick=yes\n", fitPlaceInto, modePercent, modePercent, false,
       false, false, true, 4},
  };
  for (const TCase& c : cases) {
    TRef<TVekSlide> slide = Load(kMain + kTimes + Slide(1, Obj("A", "Box", "{1}", c.keys)), 0);
    ASSERT_EQ(slide->ChildCount(), 1);
    const TVekObject* o = slide->GetChild(0);
    EXPECT_EQ(o->FitMode, c.fit) << c.keys;
    EXPECT_EQ(o->PosMode, c.pos) << c.keys;
    EXPECT_EQ(o->CenterMode, c.center) << c.keys;
    EXPECT_EQ(o->HideBack, c.hideBack) << c.keys;
    EXPECT_EQ(o->HideFront, c.hideFront) << c.keys;
    EXPECT_EQ(o->TranspForClick, c.transp) << c.keys;
    EXPECT_EQ(o->ShadowEnable, c.shadow) << c.keys;
    EXPECT_EQ(o->ShadowDistance, c.shadowDistance) << c.keys;
  }
  // Texts have a shadow unless they say otherwise.
  TRef<TVekSlide> texts = Load(kMain + kTimes + Slide(1, Obj("T", "Text", "{1}", "") +
                                                          Obj("U", "Text", "{2}", "ShadowEnable=0\n")), 0);
  EXPECT_TRUE(texts->GetChild(0)->ShadowEnable);
  EXPECT_FALSE(texts->GetChild(1)->ShadowEnable);
}

TEST_F(VekSlideTest, TimingFollowsTheTimesSection) {
  struct TCase {
    int32_t index;
    double start, stop;
  };
  const TCase cases[] = {
      {0, 0, 4000},       // slide 0 runs to the start of slide 1
      {1, 4000, 9000},    // slide 1 from its own start
      {2, 9000, 12000},   // the last slide stops at the end mark
      {3, 12000, 12000},  // past the count: starts and stops at once
      {4, 0, 0},          // beyond the end mark: nothing
      {-1, 0, 0},
  };
  for (const TCase& c : cases) {
    TRef<TVekSlide> slide = Load(kMain + kTimes, c.index, 300, 700);
    EXPECT_EQ(slide->Timing.Start, c.start) << c.index;
    EXPECT_EQ(slide->Timing.Stop, c.stop) << c.index;
    EXPECT_EQ(slide->GetTimeMark(1), c.start + 300);
    EXPECT_EQ(slide->GetTimeMark(3), c.stop + 700);
    EXPECT_EQ(slide->Props->TimeMarks.Duration, static_cast<int32_t>(c.stop - c.start) + 700);
    EXPECT_EQ(slide->Props->TimeMarks.PrevEffectEnd, 300);
  }
  TRef<TVekSlide> slide = Load(kMain + kTimes, 0);
  EXPECT_THROW(slide->GetTimeMark(4), EAssertionFailed);
}

TEST_F(VekSlideTest, ScaleModeScalesKeyTimes) {
  struct TCase {
    std::string keys;
    double expected;  // the key frame authored at 1000
  };
  const std::string times = "[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n";
  const TCase cases[] = {
      {"ScaleMode=2\nScaleTimes=5000,0,1000\n", 2000},  // the authored 5 s fill the 10 s slide
      {"ScaleMode=2\nScaleTimes=0,0,1000\n", 1000},     // a zero length: no scaling
      {"ScaleMode=1\nScaleTimes=4000,0,1000\n", 2000},  // 4 s + 1 s scaled to the whole 10 s
      {"ScaleMode=0\nScaleTimes=5000,0,1000\n", 1000},
      {"ScaleMode=2\nScaleTimes=x\n", 1000},
  };
  for (const TCase& c : cases) {
    const std::string doc =
        kMain + times + Slide(1, Obj("A", "Box", "{1}", "W=10\nH=10\nobject k:KeyPoint\nTime=1000\nend\n"), c.keys);
    TRef<TVekSlide> slide = Load(doc, 0);
    ASSERT_EQ(slide->ChildCount(), 1);
    const TVekKeyFrame* kf = slide->GetChild(0)->Props->KeyFrames.Get(0);
    ASSERT_NE(kf, nullptr);
    EXPECT_NEAR(kf->Time, c.expected, 1e-6) << c.keys;
  }
}

TEST_F(VekSlideTest, BackgroundsFromTheSlideOrTheProject) {
  struct TCase {
    std::string main, slideKeys;
    uint8_t kind;
    uint32_t color1, color2;
    std::string file;
    float size;
  };
  const TCase cases[] = {
      {"", "bstyle=1\nbcolor=$FF8000\n", bgSolid, 0xFF8000, 0, "", 100},
      {"opt_bstyle=1\nopt_bcolor=$123456\n", "bstyle=0\n", bgSolid, 0x123456, 0, "", 100},
      {"opt_bstyle=1\nopt_bcolor=$123456\n", "", bgSolid, 0x123456, 0, "", 100},
      {"", "bstyle=2\nbfn=pics\\sky.jpg\nbsize=50\n", bgPicture, 0, 0, "pics\\sky.jpg", 50},
      {"", "bstyle=1\nbcolor=16711680\n", bgSolid, 0xFF0000, 0, "", 100},
      {"", "bstyle=1\nbcolor=$GG\n", bgSolid, 0, 0, "", 100},
      {"", "bstyle=2\nbsize=70\n", bgSolid, 0, 0, "", 70},  // no file: stays a colour
      {"", "bstyle=3\nbcolorstyle=1\nbcolor1=$FF0000\nbcolor2=$0000FF\n", bgGradient5, 0xFF0000, 0x0000FF, "", 100},
      {"", "bstyle=3\nbcolorstyle=2\nbcolor1=$FF0000\nbcolor2=$0000FF\n", bgGradient6, 0xFF0000, 0x0000FF, "", 100},
      {"", "bstyle=3\nbcolorstyle=7\nbcolor1=$FF0000\n", bgSolid, 0, 0, "", 100},
      {"opt_bstyle=3\nopt_bcolorstyle=1\nopt_bcolor1=$010203\nopt_bcolor2=$040506\n", "", bgGradient5, 0x010203,
       0x040506, "", 100},
      {"", "bstyle=9\n", bgSolid, 0, 0, "", 100},
  };
  for (const TCase& c : cases) {
    TRef<TVekSlide> slide = Load("[Main]\n" + c.main + kTimes + Slide(1, "", c.slideKeys), 0);
    const TSlideBackground& bg = slide->Background;
    EXPECT_EQ(bg.Kind, c.kind) << c.slideKeys << c.main;
    EXPECT_EQ(bg.Color1, c.color1) << c.slideKeys << c.main;
    EXPECT_EQ(bg.Color2, c.color2) << c.slideKeys << c.main;
    EXPECT_EQ(ToUTF8(bg.FileName), c.file);
    EXPECT_EQ(bg.Size, c.size);
    EXPECT_EQ(bg.Color1Out, bg.Color1);  // colour management off
  }
}

TEST_F(VekSlideTest, BadDocuments) {
  // Without a root the slide loads an empty one of its own and has no
  // objects; the document, which other threads may be reading, is not
  // written.
  TRef<TVekSlide> noRoot = Load(kMain + kTimes + "[Slide1]\nbstyle=1\n", 0);
  EXPECT_EQ(noRoot->ChildCount(), 0);
  EXPECT_EQ(TIniList::FindObject(noRoot->SlideNode.Get(), u"Container"), nullptr);
  // A child without GUID fails its slide; the other slides still load.
  const std::string doc = kMain + kTimes + Slide(1, "object A:Box\nW=1\nH=1\nend\n") +
                          Slide(2, Obj("B", "Box", "{2}", "W=1\nH=1\n"));
  EXPECT_THROW(Load(doc, 0), EAssertionFailed);
  EXPECT_EQ(Load(doc, 1)->ChildCount(), 1);
  // Unknown kinds make no object.
  EXPECT_EQ(Load(kMain + kTimes + Slide(1, Obj("X", "Gizmo", "{9}", "")), 0)->ChildCount(), 0);
  // A slide without a host is refused.
  EXPECT_THROW(MakeRef<TVekSlide>(nullptr, 0, nullptr), EAssertionFailed);
}

TEST_F(VekSlideTest, BackgroundLayerEndsAtTheFirstSplitter) {
  const std::string box = "W=10\nH=10\n";
  struct TCase {
    std::string objects;
    std::vector<std::string> layer;
  };
  const TCase cases[] = {
      {Obj("I", "Box", "{1}", box) + Obj("T", "Text", "{2}", box) + Obj("S", "Splitter", "{3}", box) +
           Obj("B", "Button", "{4}", box),
       {"I", "T"}},
      {Obj("S", "Splitter", "{3}", box) + Obj("B", "Button", "{4}", box), {}},
      {Obj("I", "Box", "{1}", box) + Obj("B", "Button", "{4}", box), {}},
  };
  for (const TCase& c : cases) {
    TRef<TVekSlide> source = Load(kMain + kTimes + Slide(1, c.objects), 0);
    TRef<TVekSlide> effect = MakeRef<TVekSlide>(host_.Get(), 0, nullptr);
    effect->SetLayerObjects(source.Get(), nullptr);
    ASSERT_EQ(effect->BackgroundObjects.size(), c.layer.size());
    for (size_t i = 0; i < c.layer.size(); ++i)
      EXPECT_EQ(effect->BackgroundObjects[i]->Name, TByteString(c.layer[i]));
    // A nil source leaves its list as it was.
    effect->SetLayerObjects(nullptr, source.Get());
    EXPECT_EQ(effect->BackgroundObjects.size(), c.layer.size());
    EXPECT_EQ(effect->Background2Objects.size(), c.layer.size());
    effect->SetLayerObjects(source.Get(), nullptr);
    EXPECT_EQ(effect->Background2Objects.size(), c.layer.size());
  }
}

// A plain box with an action under two buttons side by side, and a box
// that lets clicks through over everything.
const std::string kMouseDoc =
    kMain + kTimes +
    Slide(1, Obj("Plain", "Box", "{3}", "W=800\nH=600\nAction=gotoslide(2)\n") +
                 Obj("Left", "Button", "{1}", "W=100\nH=100\nAction=nextslide\n") +
                 Obj("Right", "Button", "{2}", "W=100\nH=100\nAction=prevslide\n") +
                 Obj("Glass", "Box", "{4}", "W=800\nH=600\nTranspForClick=1\nAction=exit\n"));

TEST_F(VekSlideTest, ActionsFireOnlyForPressAndReleaseOnOneObject) {
  TRef<TVekSlide> slide = Load(kMouseDoc, 0);
  // Place the two buttons by hand: the left one over x 100..200, the right
  // one over x 300..400, both over y 100..200; the plain box below both.
  slide->SizesComputed = true;
  slide->SetTimeAndUpdate(0, true);
  TVekObject* plain = slide->GetChild(0);
  TFakeObject* left = Fake(slide->GetChild(1));
  TFakeObject* right = Fake(slide->GetChild(2));
  for (TVekObject* o : {static_cast<TVekObject*>(left), static_cast<TVekObject*>(right)}) {
    o->PosMode = modeAbsolute;
    o->Props->Values[kFieldScaleX] = o->Props->Values[kFieldScaleY] = 100.0f / 600.0f * 100.0f;
  }
  left->Props->Values[kFieldPosX] = -250, left->Props->Values[kFieldPosY] = -150;
  right->Props->Values[kFieldPosX] = -50, right->Props->Values[kFieldPosY] = -150;
  slide->UpdateLayout(true);
  // Evaluation would reset the values set above; the hit tests use the
  // layout just made.
  TVekActionInfo action;
  // Press on the left button, release on the right one: no action.
  EXPECT_EQ(slide->HandleMouse(ssLeft, 150, 150, kLeftButton, mousePress, action, true), left);
  EXPECT_EQ(left->State, 2);
  EXPECT_EQ(left->MouseState, 1);
  EXPECT_EQ(slide->HandleMouse(0, 350, 150, kLeftButton, mouseRelease, action, true), right);
  EXPECT_EQ(action.Kind, vak_None);
  // Press and release on the right one: its action.
  slide->HandleMouse(ssLeft, 350, 150, kLeftButton, mousePress, action, true);
  EXPECT_EQ(action.Kind, vak_None);
  EXPECT_EQ(slide->HandleMouse(0, 350, 150, kLeftButton, mouseRelease, action, true), right);
  EXPECT_EQ(action.Kind, vak_PrevSlide);
  EXPECT_EQ(right->State, 1);
  EXPECT_EQ(right->MouseState, 0);
  // A second release fires nothing.
  slide->HandleMouse(0, 350, 150, kLeftButton, mouseRelease, action, true);
  EXPECT_EQ(action.Kind, vak_None);
  // Hover; every other state is reset first.
  slide->HandleMouse(0, 150, 150, 0, mouseMove, action, true);
  EXPECT_EQ(left->State, 1);
  EXPECT_EQ(right->State, 0);
  slide->HandleMouse(0, 700, 500, 0, mouseMove, action, true);
  EXPECT_EQ(left->State, 0);
  // The plain box (the glass above it lets clicks through): any button.
  EXPECT_EQ(slide->HandleMouse(0, 700, 500, 2, mousePress, action, true), plain);
  EXPECT_EQ(slide->HandleMouse(0, 700, 500, 2, mouseRelease, action, true), plain);
  EXPECT_EQ(action.Kind, vak_GotoSlide);
  EXPECT_EQ(action.SlideNumber, 2);
  // Other held keys, or a disabled slide: nothing.
  EXPECT_EQ(slide->HandleMouse(ssCtrl, 700, 500, 1, mousePress, action, true), nullptr);
  EXPECT_EQ(slide->HandleMouse(ssLeft | ssRight, 700, 500, 1, mousePress, action, true), nullptr);
  EXPECT_EQ(slide->HandleMouse(0, 700, 500, 1, mousePress, action, false), nullptr);
  EXPECT_EQ(action.Kind, vak_None);
}

TEST_F(VekSlideTest, AnUnchangedFrameIsEvaluatedOnce) {
  TRef<TVekSlide> slide = Load(kMain + kTimes + Slide(1, Obj("A", "Box", "{1}", "W=10\nH=10\n")), 0);
  TFakeObject* a = Fake(slide->GetChild(0));
  slide->SetTimeAndUpdate(1000, true);  // samples the key times once
  slide->UpdateState(true);
  const int32_t first = a->TimesSet;
  slide->SetTimeAndUpdate(1000, true);
  EXPECT_EQ(a->TimesSet, first);
  slide->SetTimeAndUpdate(1500, true);
  EXPECT_EQ(a->TimesSet, first + 1);
  // A change raised on a descendant makes the same time count again.
  slide->UpdateState(true);
  a->Invalid = true;
  slide->SetTimeAndUpdate(1500, true);
  EXPECT_EQ(a->TimesSet, first + 2);
}

TEST_F(VekSlideTest, VisibilityWindowEdges) {
  // The slide's window is 4000 .. 9000 + 500; DeltaTime1/2 narrow it.
  const std::string doc = kMain + kTimes +
                          Slide(2, Obj("A", "Box", "{1}", "W=10\nH=10\n") +
                                       Obj("B", "Box", "{2}", "W=10\nH=10\nDeltaTime1=1000\nDeltaTime2=2000\n"));
  TRef<TVekSlide> slide = Load(doc, 1, 0, 500);
  struct TCase {
    int32_t child;
    double time;
    bool visible;
  };
  const TCase cases[] = {
      {0, 4000 - 0.000005, true}, {0, 4000 - 0.00002, false}, {0, 9500 + 0.000005, true},
      {0, 9500 + 0.00002, false}, {1, 4999.99, false},        {1, 5000, true},
      {1, 7500, true},            {1, 7500.01, false},
  };
  for (const TCase& c : cases) {
    slide->SetTime(c.time, true);
    EXPECT_EQ(slide->GetChild(c.child)->Visible, c.visible) << c.child << " at " << c.time;
  }
}

}  // namespace

}  // namespace in_ovVekSlideTest
