// The key and mouse map of a show: built-in navigation keys, the show's
// mouse-button actions, and screen-saver mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "foundation/ovClock.h"
#include "foundation/ovIni.h"
#include "player/ovVekInputMapping.h"

namespace in_ovVekInputMappingTest {

namespace {

constexpr uint8_t kUp = 0, kDown = 1, kChar = 2;
constexpr uint8_t kWin = 1, kShift = 2, kAlt = 4, kCtrl = 8;
constexpr uint8_t kLeftHeld = 16, kRightHeld = 32, kMiddleHeld = 64;
constexpr uint8_t kMove = 0, kPress = 1, kRelease = 2, kDouble = 3;

TRef<TInputMappingClass> Map(const std::string& mainLines, const std::string& more = "") {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText("[Main]\n" + mainLines + more);
  return MakeRef<TInputMappingClass>(doc.Get());
}

// The action kind a key event maps to, -1 for no binding.
int32_t KeyKind(TInputMappingClass* map, uint8_t shift, uint16_t key, uint8_t kind = kDown) {
  TKeyMap* b = map->FindKey(shift, key, kind);
  return b ? b->Action.Kind : -1;
}

struct TKeyCase {
  uint16_t Key;
  uint8_t Shift;
  int32_t Kind;  // -1: no binding
};

}  // namespace

TEST(InputMapping, BuiltInKeys) {
  TRef<TInputMappingClass> map = Map("", "[Times]\nopt_slidescount=12\n");
  const TKeyCase cases[] = {
      {27, 0, vak_Exit},
      {32, 0, vak_Pause},          {19, 0, vak_Pause},         {179, 0, vak_Pause},
      {80, kCtrl, vak_Pause},      {80, kCtrl | kWin, vak_Pause},
      {80, 0, -1},                 {80, kCtrl | kShift, -1},   {80, kCtrl | kAlt, -1},
      {178, 0, vak_Stop},
      {37, 0, vak_PrevSlide},      {33, 0, vak_PrevSlide},     {166, 0, vak_PrevSlide},
      {177, 0, vak_PrevSlide},     {38, 0, vak_PrevSlide},
      {39, 0, vak_NextSlide},      {34, 0, vak_NextSlide},     {167, 0, vak_NextSlide},
      {176, 0, vak_NextSlide},     {40, 0, vak_NextSlide},
      {39, kWin, vak_NextSlide},   {39, kShift, -1},           {39, kAlt, -1},  {39, kCtrl, -1},
      {36, 0, vak_GotoSlide},      {35, 0, vak_GotoSlide},
      {112, 0, vak_Help},          {112, kShift, -1},
      {13, 0, -1},                 {65, 0, -1},                {0, 0, -1},      {255, 0, -1},
      {256, 0, -1},                {0xFFFF, 0, -1},
      // Bits outside Shift, Alt and Ctrl are not tested.
      {27, kLeftHeld | kWin, vak_Exit},
  };
  for (const TKeyCase& c : cases)
    EXPECT_EQ(KeyKind(map.Get(), c.Shift, c.Key), c.Kind) << "key " << c.Key << " shift " << int(c.Shift);

  // Only key downs are bound.
  for (uint8_t kind : {kUp, kChar}) {
    EXPECT_EQ(KeyKind(map.Get(), 0, 27, kind), -1);
    EXPECT_EQ(KeyKind(map.Get(), 0, 39, kind), -1);
  }

  // Home goes to the first slide, End to the show's last one.
  EXPECT_EQ(map->FindKey(0, 36, kDown)->Action.SlideNumber, 0);
  EXPECT_EQ(map->FindKey(0, 35, kDown)->Action.SlideNumber, 12);
  EXPECT_EQ(map->FindKey(0, 39, kDown)->Action.SlideNumber, 0);
  EXPECT_TRUE(map->FindKey(0, 39, kDown)->Action.Text.empty());
}

TEST(InputMapping, ShowOptionsChangeTheKeys) {
  struct TCase {
    const char* Options;
    std::vector<TKeyCase> Keys;
  };
  const TCase cases[] = {
      {"opt_synchpermitcontrol=0\n",
       {{27, 0, vak_Exit}, {112, 0, vak_Help}, {32, 0, -1}, {37, 0, -1}, {39, 0, -1}, {80, kCtrl, -1},
        {19, 0, -1}, {35, 0, -1}, {36, 0, -1}, {178, 0, -1}}},
      {"opt_synchpermitcontrol=1\nopt_lockf1=1\n", {{112, 0, -1}, {27, 0, vak_Exit}, {39, 0, vak_NextSlide}}},
      {"opt_lockf1=0\n", {{112, 0, vak_Help}}},
      // Option names compare without regard to case; a malformed boolean
      // keeps its default.
      {"OPT_LOCKF1=1\n", {{112, 0, -1}}},
      {"opt_synchpermitcontrol=yes\n", {{39, 0, vak_NextSlide}}},
      {"opt_synchpermitcontrol=0\nopt_lockf1=1\n", {{27, 0, vak_Exit}, {112, 0, -1}, {39, 0, -1}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options);
    TRef<TInputMappingClass> map = Map(c.Options);
    for (const TKeyCase& k : c.Keys)
      EXPECT_EQ(KeyKind(map.Get(), k.Shift, k.Key), k.Kind) << "key " << k.Key << " shift " << int(k.Shift);
  }
  EXPECT_FALSE(Map("opt_synchpermitcontrol=0\n")->PermitControl);
  EXPECT_TRUE(Map("")->PermitControl);
  // Without a "Times" section End goes to slide 0.
  EXPECT_EQ(Map("")->FindKey(0, 35, kDown)->Action.SlideNumber, 0);
}

TEST(InputMapping, NoDocumentGivesDefaults) {
  TRef<TInputMappingClass> map = MakeRef<TInputMappingClass>(nullptr);
  EXPECT_EQ(KeyKind(map.Get(), 0, 27), vak_Exit);
  EXPECT_EQ(KeyKind(map.Get(), 0, 39), vak_NextSlide);
  EXPECT_EQ(KeyKind(map.Get(), 0, 112), vak_Help);
  EXPECT_FALSE(map->AnyKeyExit);
  EXPECT_FALSE(map->MoveDetector);
}

TEST(InputMapping, ActionByName) {
  struct TCase {
    std::u16string Name;
    int32_t Kind;
  };
  const TCase cases[] = {
      {u"Exit", vak_Exit},        {u"Prev. slide", vak_PrevSlide}, {u"Next slide", vak_NextSlide},
      {u"Help", vak_Help},        {u"Pause", vak_Pause},           {u"Go to first", vak_GotoSlide},
      {u"", vak_None},            {u"exit", vak_None},             {u"Next Slide", vak_None},
      {u"Prev slide", vak_None},  {u" Exit", vak_None},            {u"Exit ", vak_None},
      {u"nextslide", vak_None},   {u"Print", vak_None},
  };
  for (const TCase& c : cases) {
    TVekActionInfo a;
    a.Kind = 99;
    a.SlideNumber = 5;
    a.Text = u"old";
    ActionByName(c.Name, a);
    EXPECT_EQ(a.Kind, c.Kind) << ToUTF8(c.Name);
    EXPECT_EQ(a.SlideNumber, 0) << ToUTF8(c.Name);
    EXPECT_TRUE(a.Text.empty()) << ToUTF8(c.Name);
  }
}

TEST(InputMapping, ShowMouseActions) {
  TRef<TInputMappingClass> map =
      Map("opt_leftmouse=Next slide\nopt_rightmouse=Prev. slide\nopt_dblclick=Pause\n");
  EXPECT_FALSE(map->MoveDetector);
  struct TCase {
    uint8_t State;
    int32_t Button;
    uint8_t Kind;
    int32_t Action;
  };
  const TCase cases[] = {
      {0, 1, kRelease, vak_NextSlide},  {0, 4, kRelease, vak_PrevSlide},  {0, 1, kDouble, vak_Pause},
      {0, 1, kPress, vak_None},         {0, 4, kPress, vak_None},         {0, 4, kDouble, vak_None},
      {0, 5, kRelease, vak_None},       {0, 0, kMove, vak_None},          {0, 1, kMove, vak_None},
      // Modifiers and held buttons matter only in screen-saver mode.
      {kCtrl | kRightHeld, 1, kRelease, vak_NextSlide},
      {kShift, 4, kRelease, vak_PrevSlide},
  };
  for (const TCase& c : cases) {
    TVekActionInfo a;
    a.Kind = 99;
    map->MapMouse(a, c.State, 10, 10, c.Button, c.Kind);
    EXPECT_EQ(a.Kind, c.Action) << "button " << c.Button << " kind " << int(c.Kind);
  }

  // A value that is not one of the six names maps the button to nothing.
  for (const char* options : {"opt_leftmouse=next slide\n", "opt_leftmouse=gotoslide(3)\n", "opt_leftmouse=\n", ""}) {
    TVekActionInfo a;
    Map(options)->MapMouse(a, 0, 0, 0, 1, kRelease);
    EXPECT_EQ(a, EmptyActionInfo()) << options;
  }
}

TEST(InputMapping, ScreenSaverKeys) {
  TRef<TInputMappingClass> map = Map("opt_ssaver=1\nopt_synchpermitcontrol=0\nopt_lockf1=1\n");
  ASSERT_TRUE(map->AnyKeyExit);
  ASSERT_TRUE(map->MoveDetector);
  for (uint16_t key : {uint16_t{0}, uint16_t{27}, uint16_t{65}, uint16_t{112}, uint16_t{255}, uint16_t{256},
                       uint16_t{0xFFFF}})
    for (uint8_t shift : {uint8_t{0}, kCtrl, uint8_t(kShift | kAlt | kWin)}) {
      TKeyMap* b = map->FindKey(shift, key, kDown);
      ASSERT_NE(b, nullptr) << "key " << key;
      EXPECT_EQ(b->Action.Kind, vak_Exit) << "key " << key;
      EXPECT_EQ(b, map->AnyKeyBinding.Get());
    }
  EXPECT_EQ(map->AnyKeyBinding->ShiftMask, 0);
  EXPECT_EQ(map->AnyKeyBinding->ShiftValue, 0);
  EXPECT_EQ(map->AnyKeyBinding->Kind, kDown);
  EXPECT_FALSE(map->AnyKeyBinding->Next);
}

TEST(InputMapping, ScreenSaverMouse) {
  struct TStep {
    uint8_t State;
    int32_t X, Y;
    int32_t Button;
    uint8_t Kind;
    int32_t Action;
  };
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // One sequence through one map: the detector keeps the last position
  // that counted.
  const TStep steps[] = {
      {0, 300, 200, 0, kMove, vak_None},           // the first sample only stores the position
      {0, 303, 202, 0, kMove, vak_None},           // 5 pixels (3 + 2): jitter
      {0, 297, 198, 0, kMove, vak_None},
      {0, 300, 200, 1, kRelease, vak_NextSlide},   // a still click keeps the show's button action
      {0, 300, 200, 1, kDouble, vak_None},
      {kLeftHeld, 300, 200, 1, kPress, vak_Exit},  // a held button or modifier ends the show
      {kRightHeld, 300, 200, 0, kMove, vak_Exit},
      {kMiddleHeld, 300, 200, 0, kMove, vak_Exit},
      {kCtrl, 300, 200, 0, kMove, vak_Exit},
      {kWin, 300, 200, 0, kMove, vak_Exit},
      {0, 303, 203, 0, kMove, vak_Exit},           // 6 pixels: a real move
      {0, 300, 200, 0, kMove, vak_Exit},           // measured from the last counted position
      {0, 301, 201, 1, kRelease, vak_NextSlide},
      {0, kMax, kMax, 0, kMove, vak_Exit},         // the "pointer left" position, without overflow
      {0, kMax - 5, kMax, 0, kMove, vak_None},
  };
  TVirtualClock clock;
  TRef<TInputMappingClass> map = Map("opt_ssaver=1\nopt_leftmouse=Next slide\n");
  for (size_t i = 0; i < std::size(steps); ++i) {
    const TStep& s = steps[i];
    TVekActionInfo a;
    map->MapMouse(a, s.State, s.X, s.Y, s.Button, s.Kind);
    EXPECT_EQ(a.Kind, s.Action) << "step " << i;
    EXPECT_EQ(a.SlideNumber, 0) << "step " << i;
  }
}

TEST(InputMapping, ExitOnMove) {
  // Without screen-saver mode held buttons and modifiers do not end the
  // show, real moves do; keys keep their bindings.
  TVirtualClock clock;
  TRef<TInputMappingClass> map = Map("opt_exitonmove=1\n");
  ASSERT_TRUE(map->MoveDetector);
  EXPECT_FALSE(map->AnyKeyExit);
  EXPECT_FALSE(map->AnyKeyBinding);
  EXPECT_EQ(KeyKind(map.Get(), 0, 39), vak_NextSlide);
  EXPECT_EQ(KeyKind(map.Get(), 0, 65), -1);
  TVekActionInfo a;
  map->MapMouse(a, kCtrl | kLeftHeld, 10, 10, 1, kPress);
  EXPECT_EQ(a.Kind, vak_None);
  map->MapMouse(a, kCtrl | kLeftHeld, 14, 11, 0, kMove);
  EXPECT_EQ(a.Kind, vak_None);
  map->MapMouse(a, 0, -10, 11, 0, kMove);
  EXPECT_EQ(a.Kind, vak_Exit);
}

TEST(InputMapping, LatestBindingFirst) {
  TRef<TInputMappingClass> map = Map("");
  // A later binding of a key is tried first; one that does not match
  // hands on to the older ones.
  TKeyMap* shifted = map->AddKey(vak_Print, 39, kDown, kShift);
  ASSERT_NE(shifted, nullptr);
  EXPECT_EQ(map->KeyTable[39].Get(), shifted);
  EXPECT_EQ(KeyKind(map.Get(), kShift, 39), vak_Print);
  EXPECT_EQ(KeyKind(map.Get(), 0, 39), vak_NextSlide);
  map->AddKey(vak_Stop, 39, kDown, 0, 0);  // no modifier test
  EXPECT_EQ(KeyKind(map.Get(), kShift, 39), vak_Stop);
  EXPECT_EQ(KeyKind(map.Get(), kCtrl | kAlt, 39), vak_Stop);
  EXPECT_EQ(KeyKind(map.Get(), 0, 39, kUp), -1);
  map->AddKey(vak_Pause, 39, kUp, 0, 0);
  EXPECT_EQ(KeyKind(map.Get(), 0, 39, kUp), vak_Pause);
  EXPECT_EQ(map->AddKey(vak_Exit, 256, kDown, 0), nullptr);
  EXPECT_EQ(KeyKind(map.Get(), 0, 256), -1);
}

TEST(InputMapping, ReleasingAChainReleasesItsLinks) {
  const int64_t before = LiveObjectCount();
  {
    TRef<TKeyMap> head;
    for (int i = 0; i < 100000; ++i) TKeyMap::Create(head, kDown, 0, 0)->Action.Kind = i;
    EXPECT_EQ(head->Action.Kind, 99999);
    // A link someone else holds survives the chain, with its own tail.
    TRef<TKeyMap> kept(head->Next->Next.Get());
    head.Reset();
    EXPECT_EQ(kept->Action.Kind, 99997);
    EXPECT_EQ(kept->Next->Action.Kind, 99996);
  }
  {
    TRef<TInputMappingClass> map = Map("opt_ssaver=1\n");
  }
  EXPECT_EQ(LiveObjectCount(), before);
}

}  // namespace in_ovVekInputMappingTest
