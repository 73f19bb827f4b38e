// Property objects read from object nodes: key frames and their values,
// group masks by object type, time origins, sorting, reloading in place,
// aspect correction, writing values back, and malformed documents.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/CollidingNames.h"
#include "common/Timing.h"
#include "foundation/ovException.h"
#include "show/ShowDocFixture.h"
#include "show/ovVekObjectProps.h"

namespace in_ovVekObjectPropsTest {

using namespace show_testing;

namespace {

// Loading through LoadProps already leaves values here for the first look; after a move in time or
// an edit, Calc has to run again before this is read.
float Val(const TVekObjectProps& p, int32_t row) { return p.Values[static_cast<size_t>(row)]; }

}  // namespace

TEST(ovVekObjectProps, TablesAndNames) {
  struct Case {
    const char16_t* name;
    TVekObjectType type;
  };
  // Names match in full and without regard to case: "Imag" is no shortened Image, and a name with
  // a letter outside ASCII is simply unknown. Image stands for the static kind here; the
  // AnimEnable key can turn it into the animated one, as ObjectKeys shows.
  const Case cases[] = {{u"Frame", vot_Frame},     {u"box", vot_Box},         {u"SPLITTER", vot_Splitter},
                        {u"Image", vot_StaticImage}, {u"AniImage", vot_AniImage}, {u"Text", vot_Text},
                        {u"Button", vot_Button},   {u"Video", vot_Video},     {u"viewport", vot_MaskRoot},
                        {u"MaskStencil", vot_MaskStencil}, {u"MaskContent", vot_MaskContent},
                        {u"Imag", vot_Unknown},   {u"", vot_Unknown},        {u"Bild\u00e9", vot_Unknown}};
  for (const Case& c : cases) EXPECT_EQ(ObjectTypeFromName(StringView(c.name)), c.type) << ToUTF8(c.name);
  EXPECT_EQ(ObjectTypeFromName(TByteString(std::string_view("mAsKcOnTeNt"))), vot_MaskContent);

  // First and End enclose a group's rows with End excluded: group 1 owns rows 1 to 3. Group 6, the
  // colour group, has no rows, so its First equals its End, and loops over its fields do nothing.
  EXPECT_EQ(GroupFields(1).First, 1);
  EXPECT_EQ(GroupFields(1).End, 4);
  EXPECT_EQ(GroupFields(6).First, GroupFields(6).End);
  EXPECT_EQ(GroupFields(7).First, 14);
  // Rows 2 and 10 are second fields of a vector stored under one key, and their master is the row
  // before. Row 4 has a key of its own and answers -1. VectorSlot numbers the vectors, not the
  // fields inside them: row 2 lies in vector 0, row 10 in vector 1.
  EXPECT_EQ(VectorMaster(2), 1);
  EXPECT_EQ(VectorMaster(10), 9);
  EXPECT_EQ(VectorMaster(4), -1);
  EXPECT_EQ(VectorSlot(10), 1);
  EXPECT_EQ(VectorSlot(2), 0);
}

TEST(ovVekObjectProps, ModifierTargets) {
  struct Case {
    const char* dst;
    int32_t group, row;
    bool isTime;
  };
  // A group with a single field is named without a point (Opacity), while Pos needs one. "Pos."
  // means the whole group and gives row -1 with a valid group; T after the point means the group's
  // time. Colour has no fields, so Color.X fails like an unknown name. Case does not matter.
  const Case cases[] = {
      {"Opacity", 0, 0, false},  {"Pos.X", 1, 1, false},    {"Blur.Dir", 5, 12, false}, {"frame.s", 7, 14, false},
      {"Pos.", 1, -1, false},    {"Pos.T", 1, -1, true},    {"Angle.t", 3, -1, true},   {"Opacity.T", 0, -1, true},
      {"Pos.Q", -1, -1, false},  {"Color.X", -1, -1, false}, {"Foo.T", -1, -1, false},  {"Pos", -1, -1, false},
      {"", -1, -1, false},       {".", -1, -1, false},      {"Pos.TT", -1, -1, false},
  };
  for (const Case& c : cases) {
    // Both start with values no case expects together, so the parser has to write them even when
    // it fails and returns -1.
    int32_t row = 99;
    bool isTime = true;
    EXPECT_EQ(ParseModTarget(TByteString(std::string_view(c.dst)), row, isTime), c.group) << c.dst;
    EXPECT_EQ(row, c.row) << c.dst;
    EXPECT_EQ(isTime, c.isTime) << c.dst;
  }
}

// The worked examples of loading: groups by type, origins, vector keys.
TEST(ovVekObjectProps, KeyFrameLoading) {
  struct Case {
    const char* what;
    std::string type;
    std::string key;
    uint32_t groups;
    double time;
    float posX, posY, centerY;
  };
  // Groups is a bit mask, bit n for group n: 255 is all eight, 127 lacks frame (bit 7), 63 also
  // lacks colour (bit 6). The object type limits what grps may ask for, so a splitter ends with 0
  // even for 255. Times are cut at the decimal point and counted from their origin: the slide's
  // end gives 10000 + 2500 = 12500, the previous effect's end 800 + 100 = 900, the next effect's
  // start 10000 - 2000 - 100 = 7900.
  const Case cases[] = {
      {"image keeps the frame group", "Image", "", 255, 0, 0, 0, 0},
      {"text drops the frame group", "Text", "", 127, 0, 0, 0, 0},
      {"splitter carries nothing", "Splitter", "grps=255\n", 0, 0, 0, 0, 0},
      {"unknown type drops colour and frame", "Gizmo", "", 63, 0, 0, 0, 0},
      {"video keeps explicit groups", "Video", "grps=130\n", 130, 0, 0, 0, 0},
      {"slide end origin, digits before the point", "Image", "Time=2500.9\nOrigin=slideend\n", 255, 12500, 0, 0, 0},
      {"previous effect end", "Image", "Time=100\nOrigin=PrevEffectEnd\n", 255, 900, 0, 0, 0},
      {"next effect begin", "Image", "Time=-100\nOrigin=NextEffectBegin\n", 255, 7900, 0, 0, 0},
      {"unknown origin is slide begin", "Image", "Time=100\nOrigin=Later\n", 255, 100, 0, 0, 0},
      {"one field", "Image", "Position=12\n", 255, 0, 12, 0, 0},
      {"empty first field", "Image", "Position=,7\nCenterPos=1,2.5\n", 255, 0, 0, 7, 2.5f},
      {"invalid field", "Image", "Position=x,7\nCenterPos=3,y\n", 255, 0, 0, 7, 0},
  };
  for (const Case& c : cases) {
    TDoc doc("object o:" + c.type + "\n" + Key(c.key) + "end\n");
    TRef<TVekObjectProps> p = LoadProps(doc, 10000, 800, 2000);
    ASSERT_EQ(p->KeyFrames.Count, 1) << c.what;
    const TVekKeyFrame* kf = p->KeyFrames.Get(0);
    EXPECT_EQ(kf->Groups, c.groups) << c.what;
    EXPECT_EQ(kf->Time, c.time) << c.what;
    // Bit 1 is the position group. A key frame without it, like the splitter's, has no position to
    // compare.
    if (c.groups & 2) {
      EXPECT_EQ(kf->ValueOf(kFieldPosX), c.posX) << c.what;
      EXPECT_EQ(kf->ValueOf(kFieldPosY), c.posY) << c.what;
      EXPECT_EQ(kf->ValueOf(kFieldCenterY), c.centerY) << c.what;
      EXPECT_EQ(Val(*p, kFieldPosX), c.posX) << c.what;
    }
  }
}

TEST(ovVekObjectProps, ObjectKeys) {
  TDoc doc(
      "object Photo one:Image\nAnimEnable=1\nDeltaTime1=250\nDeltaTime2=x\nTreeNode=3\n"
      "TextTransform=1\nTextParams=abc\nTextBaseTime=12345678901\nend\n");
  TRef<TVekObjectProps> p = LoadProps(doc, 5000);
  // The node says Image; AnimEnable=1 makes it the animated type.
  EXPECT_EQ(p->ObjectType, vot_AniImage);
  EXPECT_EQ(p->Name.View(), "Photo one");
  EXPECT_EQ(p->TreeNode, 3);
  EXPECT_EQ(p->GetDeltaTime(0), 250);
  // Text that is no number reads as 0 and does not fail the load.
  EXPECT_EQ(p->GetDeltaTime(1), 0);
  // The factor 2 reaches the object's delta times too: 250 becomes 500.
  p->ScaleTimes({5000, 0, 0}, 2, 0);
  EXPECT_EQ(p->GetDeltaTime(0), 500);
  TByteString params;
  int64_t base = 0;
  p->GetTextTransformParams(params, base);
  EXPECT_EQ(params.View(), "abc");
  // The base time needs 64 bits: 12345678901 is beyond the 32-bit range.
  EXPECT_EQ(base, 12345678901);
  EXPECT_FALSE(TVekObjectProps::HasTextTransform(nullptr));
  // Without key frames every value is its default.
  for (int32_t r = 0; r < kAnimatedFieldCount; ++r) EXPECT_EQ(Val(*p, r), AnimatedFields[r].Default) << r;
}

TEST(ovVekObjectProps, SortsKeyFramesStably) {
  TDoc doc("object o:Box\n" + Key("Time=3000\nOpacity=1\n") + Key("Time=1000\nOpacity=2\n") +
           Key("Time=1000\nOpacity=3\n") + "end\n");
  TRef<TVekObjectProps> p = LoadProps(doc, 5000);
  ASSERT_EQ(p->KeyFrames.Count, 3);
  // The two key frames at 1000 keep their document order, 2 before 3, and the one at 3000 moves to
  // the end. Index has to follow the sorted place, not the place in the document.
  const float expected[] = {2, 3, 1};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(p->KeyFrames.Get(i)->ValueOf(kFieldOpacity), expected[i]) << i;
    EXPECT_EQ(p->KeyFrames.Get(i)->Index, i);
  }
  EXPECT_TRUE(p->KeyFrames.Reordered);
}

TEST(ovVekObjectProps, KeyTimeSpanAndAspect) {
  {
    TDoc doc("object o:Box\n" + Key("Time=400\n") + "end\n");
    TRef<TVekObjectProps> p = LoadProps(doc, 5000);
    // Starts at -1 so that the call is seen to set it, also to 0 when there are no key frames.
    double first = -1;
    // A single key frame spans the time from itself to the slide's end: 5000 - 400 = 4600.
    EXPECT_EQ(p->GetKeyTimeSpan(first), 4600);
    EXPECT_EQ(first, 400);
  }
  {
    TDoc doc("object o:Box\nend\n");
    TRef<TVekObjectProps> p = LoadProps(doc, 5000);
    double first = -1;
    EXPECT_EQ(p->GetKeyTimeSpan(first), 5000);
    EXPECT_EQ(first, 0);
  }
  struct Case {
    const char* keys;
    float w, h, ax, ay;
  };
  // A scale of 0.01 means unchanged, and one axis is enlarged to reach the wanted ratio. The box
  // of 400 by 200 has ratio 2: for 1.5 X grows to 400/300 * 0.01 = 0.0133, for 3 Y grows to
  // 600/400 * 0.01 = 0.015. A switched-off aspect, a negative one or a zero width leaves both axes
  // at 0.01, so nothing is divided by zero.
  const Case cases[] = {
      {"EnableAspect=1\nAspect=1.5\n", 400, 200, 400.0f / (200 * 1.5f) * 0.01f, 0.01f},
      {"EnableAspect=1\nAspect=3\n", 400, 200, 0.01f, 200 * (3.0f / 400) * 0.01f},
      {"EnableAspect=0\nAspect=1.5\n", 400, 200, 0.01f, 0.01f},
      {"EnableAspect=1\nAspect=-1\n", 400, 200, 0.01f, 0.01f},
      {"EnableAspect=1\nAspect=1.5\n", 0, 200, 0.01f, 0.01f},
  };
  for (const Case& c : cases) {
    TDoc doc(std::string("object o:Image\n") + c.keys + "end\n");
    TRef<TVekObjectProps> p = LoadProps(doc, 5000);
    p->UpdateAspect(c.w, c.h);
    EXPECT_FLOAT_EQ(p->AspectX, c.ax) << c.keys;
    EXPECT_FLOAT_EQ(p->AspectY, c.ay) << c.keys;
  }
}

// Reloading keeps the property objects of children found by position or
// GUID, in the document's new order, and releases the ones that vanished.
TEST(ovVekObjectProps, ReloadKeepsChildrenByGuid) {
  auto child = [](const char* name, const char* guid) {
    return std::string("object ") + name + ":Box\nGUID=" + guid + "\nend\n";
  };
  TDoc first("object root:Frame\n" + child("a", "A") + child("b", "B") + child("c", "C") + child("d", "D") +
             child("e", "E") + "end\n");
  TRef<TVekObjectProps> p = LoadProps(first, 5000);
  ASSERT_EQ(p->Children.Count, 5);
  // Held here so that identity can be compared after the reload and e can be looked at after its
  // parent lets it go. d is left out because the next document drops it.
  TRef<TVekObjectProps> a(p->Children.Get(0)), b(p->Children.Get(1)), c(p->Children.Get(2)), e(p->Children.Get(4));

  // a and c stay at their positions, while b and e change places and can only be found by GUID. f
  // takes the place d leaves in the count, as a new object.
  TDoc second("object root:Frame\n" + child("a", "A") + child("e", "E") + child("c", "C") + child("b", "B") +
              child("f", "F") + "end\n");
  p->Load(second.Root, {5000, 0, 0});
  ASSERT_EQ(p->Children.Count, 5);
  EXPECT_EQ(p->Children.Get(0), a.Get());
  EXPECT_EQ(p->Children.Get(1), e.Get());
  EXPECT_EQ(p->Children.Get(2), c.Get());
  EXPECT_EQ(p->Children.Get(3), b.Get());
  EXPECT_EQ(p->Children.Get(4)->Guid.View(), "F");
  for (int32_t i = 0; i < 5; ++i) {
    // Children that moved need their index written again, or they would go on naming their old
    // place.
    EXPECT_EQ(p->Children.Get(i)->ParentIndex, i);
    EXPECT_EQ(p->Children.Get(i)->Parent, p.Get());
  }
  // A kept child has to follow its node into the tree just loaded.
  EXPECT_EQ(e->Node, TIniList::FindObject(second.Root, u"e"));

  // Fewer children: the tail goes; none: all go.
  TDoc third("object root:Frame\n" + child("a", "A") + "end\n");
  p->Load(third.Root, {5000, 0, 0});
  EXPECT_EQ(p->Children.Count, 1);
  // e lives on through the reference above, so its link to the parent has to be cleared when it is
  // removed.
  EXPECT_EQ(e->Parent, nullptr);
  TDoc fourth("object root:Frame\nend\n");
  p->Load(fourth.Root, {5000, 0, 0});
  EXPECT_EQ(p->Children.Count, 0);
}

// GUIDs are the show's text: 65,535 children whose GUIDs share one value
// of the unkeyed byte hash (anyone can make them) are found by GUID in about
// the time children with ordinary GUIDs take. Processor time, with a bound
// generous enough for the sanitizer build.
TEST(ovVekObjectProps, GuidsThatShareOneHashAreFoundAsFastAsOthers) {
  constexpr size_t kChildren = 65535;
  const std::vector<std::string> guids[2] = {testing_collisions::OrdinaryDocumentNames(kChildren),
                                             testing_collisions::CollidingDocumentNames(kChildren)};
  // Checks that the names do collide; with different hashes the timing below would prove nothing.
  ASSERT_EQ(ByteStringHashRange(TByteString(guids[1][0])), ByteStringHashRange(TByteString(guids[1][kChildren - 1])));
  double seconds[2];
  for (int kind = 0; kind < 2; ++kind) {
    TVekObjectPropsList list;
    // The strings to look up are built separately from those the children hold.
    std::vector<TByteString> asked;
    for (const std::string& g : guids[kind]) {
      auto p = MakeRef<TVekObjectProps>();
      p->Guid = TByteString(g);
      asked.push_back(TByteString(g));
      list.Add(std::move(p));
    }
    // Filling the list is not timed, only the lookups are.
    const double start = testing_timing::ThreadCpuSeconds();
    size_t found = 0;
    // Each child counts only when it is found at its own index. Comparing one by one through a
    // single chain would take about 65535 * 65534 / 2, some 2.1 billion comparisons.
    for (size_t i = 0; i < kChildren; ++i) found += list.FindByGuid(asked[i], 0) == list.Get(static_cast<int32_t>(i)) ? 1 : 0;
    seconds[kind] = testing_timing::ThreadCpuSeconds() - start;
    EXPECT_EQ(found, kChildren);
    // The second argument is the index the search starts from: child 5 is not found from 6 on.
    EXPECT_EQ(list.FindByGuid(asked[5], 6), nullptr);
  }
  // The factor compares the two kinds on the same machine; the added second keeps noise from
  // deciding when the plain run is very short.
  EXPECT_LT(seconds[1], 3 * seconds[0] + 1.0) << "plain " << seconds[0] << " s, colliding " << seconds[1] << " s";
}

TEST(ovVekObjectProps, ChildWithoutGuidFailsTheLoad) {
  TDoc doc("object root:Frame\nobject x:Box\nend\nend\n");
  TRef<TVekObjectProps> p = MakeRef<TVekObjectProps>();
  // Reloading matches children by GUID, so a child without one stops the load instead of being
  // taken in unmatched.
  EXPECT_THROW(p->Load(doc.Root, {5000, 0, 0}), EAssertionFailed);
}

TEST(ovVekObjectProps, ReloadReusesKeyFramesByPosition) {
  TDoc doc("object o:Box\n" + Key("Time=0\n") + Key("Time=1000\n") + Key("Time=2000\n") + "end\n");
  TRef<TVekObjectProps> p = LoadProps(doc, 5000);
  TRef<TVekKeyFrame> k0(p->KeyFrames.Get(0)), k2(p->KeyFrames.Get(2));
  p->Calc(100, false);  // the values have been read once
  TDoc fewer("object o:Box\n" + Key("Time=500\nOpacity=30\n") + Key("Time=1000\n") + "end\n");
  p->Load(fewer.Root, {5000, 0, 0});
  EXPECT_EQ(p->KeyFrames.Count, 2);
  EXPECT_EQ(p->KeyFrames.Get(0), k0.Get());
  EXPECT_EQ(k0->Time, 500);
  // The values were already read from the first document, so 30 shows that reusing a key frame for
  // another node drops what it had remembered.
  EXPECT_EQ(k0->ValueOf(kFieldOpacity), 30);
  // A direct edit of the node shows once the key frame forgets its values.
  TIniList::WriteItemString(k0->Node, u"Opacity", u"40");
  k0->ForgetValues();
  EXPECT_EQ(k0->ValueOf(kFieldOpacity), 40);
  // The third key frame has no counterpart in the shorter document. It survives through k2 but no
  // longer names an owner.
  EXPECT_EQ(k2->Owner, nullptr);
  EXPECT_EQ(p->KeyFrames.Revision, 1);
  EXPECT_TRUE(p->KeyFrames.IsChanged());
  p->KeyFrames.Touch(false);
  EXPECT_FALSE(p->KeyFrames.IsChanged());
}

TEST(ovVekObjectProps, SetValueWritesTheNode) {
  // grps=0 switches all groups off, so the mask found at the end comes entirely from the writes.
  TDoc doc("object o:Image\n" + Key("grps=0\nPosition=1,2,3\n") + Key("Time=1000\n") + "end\n");
  TRef<TVekObjectProps> p = LoadProps(doc, 5000);
  TVekKeyFrame* kf = p->KeyFrames.Get(0);
  const int32_t revision = p->KeyFrames.Revision;
  kf->SetValue(kFieldScaleX, 12.5f);
  kf->SetValue(kFieldPosY, 0.25f);
  kf->SetValue(kFieldCenterY, 7);
  EXPECT_EQ(TIniList::ReadItemString(kf->Node, u"ScaleX", u""), u"12.5");
  // Only the second field is replaced; the first and the third keep their text.
  EXPECT_EQ(TIniList::ReadItemString(kf->Node, u"Position", u""), u"1,0.25,3");
  // The key did not exist. The first field is left empty, which reads as its default, so writing Y
  // does not invent a value for X.
  EXPECT_EQ(TIniList::ReadItemString(kf->Node, u"CenterPos", u""), u",7");
  // Writing a value switches its group on: the three groups touched add the bits 2, 4 and 16.
  EXPECT_EQ(TIniList::ReadItemString(kf->Node, u"grps", u""), u"22");
  EXPECT_EQ(kf->ValueOf(kFieldPosY), 0.25f);
  EXPECT_EQ(kf->ValueOf(kFieldScaleX), 12.5f);
  // Each write counts as one change, which is how evaluation learns that its remembered state is
  // out of date.
  EXPECT_EQ(p->KeyFrames.Revision, revision + 3);
  // Row 17 is no writable field and is refused before anything is stored.
  EXPECT_THROW(kf->SetValue(17, 1), EAssertionFailed);

  // A splitter's key frames are never written.
  TDoc split("object o:Splitter\n" + Key("") + "end\n");
  TRef<TVekObjectProps> s = LoadProps(split, 5000);
  s->KeyFrames.Get(0)->SetValue(kFieldOpacity, 5);
  EXPECT_EQ(TIniList::FindItem(s->KeyFrames.Get(0)->Node, u"Opacity"), nullptr);
}

TEST(ovVekObjectProps, KeyFrameRemovesItself) {
  TDoc doc("object o:Box\n" + Key("Time=0\nOpacity=10\n") + Key("Time=1000\nOpacity=20\n") +
           Key("Time=2000\nOpacity=30\n") + "end\n");
  TRef<TVekObjectProps> p = LoadProps(doc, 5000);
  // Makes the object remember a span between key frames, which the removals below have to deal
  // with.
  p->Calc(1500, false);
  TRef<TVekKeyFrame> middle(p->KeyFrames.Get(1));
  middle->RemoveFromOwner();
  EXPECT_EQ(middle->Owner, nullptr);
  ASSERT_EQ(p->KeyFrames.Count, 2);
  EXPECT_EQ(p->KeyFrames.Get(1)->Index, 1);
  p->Calc(1000, false);
  // The neighbours now form one span from 0 to 2000, and halfway between 10 and 30 lies 20.
  EXPECT_FLOAT_EQ(Val(*p, kFieldOpacity), 20);
  TRef<TVekKeyFrame> last(p->KeyFrames.Get(1));
  last->RemoveFromOwner();
  // Removal also resets the remembered span, so no stored index points past the end of the
  // shortened list.
  EXPECT_EQ(p->Segments[0].Last, -1);
  EXPECT_EQ(p->CalcRevision, 0);
}

// Malformed documents read as defaults and stay within bounds.
TEST(ovVekObjectProps, MalformedKeysReadAsDefaults) {
  struct Case {
    const char* what;
    std::string key;
    float opacity, posX, posY;
    double time;
  };
  const std::string hundred = [] {
    std::string s = "Position=";
    for (int i = 0; i < 100; ++i) s += std::to_string(i) + (i < 99 ? "," : "");
    return s + "\n";
  }();
  const float inf = std::numeric_limits<float>::infinity();
  // Opacity falls back to 100, the other fields to 0. The same twenty digits read as 1e20 for
  // Opacity, a float, but as 0 for Time, an integer. 1e39 exceeds the largest float, about 3.4e38,
  // and becomes infinite. An unusable grps counts as absent, so Opacity is still read as 5; taken
  // as an empty mask it would hide the value. -2500.5 is cut to -2500, not rounded down.
  const Case cases[] = {
      {"letters", "Opacity=abc\nTime=soon\nPosition=a,b\n", 100, 0, 0, 0},
      {"huge integers", "Opacity=99999999999999999999\nTime=99999999999999999999\n", 1e20f, 0, 0, 0},
      {"beyond single range", "Opacity=1e39\nPosition=-1e39,1\n", inf, -inf, 1, 0},
      {"grps out of range", "grps=-1\nOpacity=5\n", 5, 0, 0, 0},
      {"grps beyond 32 bits", "grps=99999999999\nOpacity=5\n", 5, 0, 0, 0},
      {"a hundred position fields", hundred, 100, 0, 1, 0},
      {"negative time", "Time=-2500.5\n", 100, 0, 0, -2500},
  };
  for (const Case& c : cases) {
    TDoc doc("object o:Box\n" + Key(c.key) + "end\n");
    TRef<TVekObjectProps> p = LoadProps(doc, 5000);
    const TVekKeyFrame* kf = p->KeyFrames.Get(0);
    EXPECT_EQ(kf->ValueOf(kFieldOpacity), c.opacity) << c.what;
    EXPECT_EQ(kf->ValueOf(kFieldPosX), c.posX) << c.what;
    EXPECT_EQ(kf->ValueOf(kFieldPosY), c.posY) << c.what;
    EXPECT_EQ(kf->Time, c.time) << c.what;
    // No result is checked: evaluation merely has to get through such values, infinities included.
    p->Calc(1000, false);
  }
  // NaN text is no number: it reads as the default, and the evaluation
  // between two such key frames gives that default, never NaN.
  TDoc nan("object o:Box\n" + Key("Opacity=NaN\nPosition=nan,NAN\n") + Key("Time=1000\nOpacity=nan\n") +
           "end\n");
  TRef<TVekObjectProps> p = LoadProps(nan, 5000);
  ASSERT_EQ(p->KeyFrames.Count, 2);
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(p->KeyFrames.Get(i)->ValueOf(kFieldOpacity), 100) << i;
  EXPECT_EQ(p->KeyFrames.Get(0)->ValueOf(kFieldPosX), 0);
  EXPECT_EQ(p->KeyFrames.Get(0)->ValueOf(kFieldPosY), 0);
  EXPECT_EQ(p->KeyFrames.Get(1)->Time, 1000);
  p->Calc(500, false);
  EXPECT_EQ(Val(*p, kFieldOpacity), 100);
  EXPECT_EQ(Val(*p, kFieldPosX), 0);
}

TEST(ovVekObjectProps, TenThousandKeyFrames) {
  std::string text = "object o:Box\n";
  // 7919 shares no factor with 10000, so the times are 0 to 9999 once each, in scattered order.
  // That gives the sort real work and leaves no equal times.
  for (int i = 0; i < 10000; ++i)
    text += Key("Time=" + std::to_string((i * 7919) % 10000) + "\nOpacity=" + std::to_string(i % 100) + "\n");
  text += "end\n";
  TDoc doc(text);
  TRef<TVekObjectProps> p = LoadProps(doc, 10000);
  ASSERT_EQ(p->KeyFrames.Count, 10000);
  for (int32_t i = 1; i < p->KeyFrames.Count; ++i) ASSERT_LE(p->KeyFrames.Get(i - 1)->Time, p->KeyFrames.Get(i)->Time);
  // The times jump back and forth, so the span cannot be found by stepping on from the last one.
  // 9999.5 and 10000 lie past the last key frame at 9999, where Frac still has to stay within 0
  // and 1.
  for (double t : {9999.5, 0.5, 5000.25, 10000.0}) {
    p->Calc(t, false);
    const TGroupSegment& s = p->Segments[0];
    EXPECT_LE(p->KeyFrames.Get(s.Lo)->Time, t);
    EXPECT_GE(s.Frac, 0);
    EXPECT_LE(s.Frac, 1);
  }
}

// When the values of an object next change: the start of the first
// key-frame span after the time whose keys differ (spans between equal keys
// keep their values), the time itself while a span moves or modifiers may
// move it, never past the last change. Every answer is checked against
// Calc: the values stay as they are until the time answered, and differ
// right after it.
TEST(ovVekObjectProps, NextChangeIsTheStartOfTheNextMovingSpan) {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  // Two equal positions: nothing moves before 2000, whatever key frame follows.
  const std::string still = Key("Time=1000\nPosition=0,0\n") + Key("Time=2000\nPosition=0,0\n");
  struct Case {
    const char* what;
    std::string keys;
    std::vector<std::pair<double, double>> answers;  // time, next change
    bool exact = true;  // false: modifiers leave it open, the answer may be early
  };
  // In the two-group case Opacity stays 80 until 1500 and then falls, while Position rests until
  // 2500; the earlier start, 1500, is the answer for 0 and 1000. From 1600 on a span is moving, so
  // the time itself comes back. After the last change the answer is infinity, also at exactly that
  // time, as 3000 and 3500 show.
  const Case cases[] = {
      {"no key frames", "", {{-50, kNever}, {0, kNever}, {4000, kNever}}},
      {"one key frame", Key("Time=2000\nOpacity=40\n"), {{0, kNever}, {2500, kNever}}},
      {"one key frame with a time modifier",
       Key("Time=2000\nOpacity=40\n" + Mod("dst=Opacity.T\nfn=value*2\n")),
       {{1000, 2000}, {2000, 2000}, {2500, 2500}},
       false},
      {"equal keys, then a move, then equal keys",
       still + Key("Time=3000\nPosition=50,0\n") + Key("Time=4000\nPosition=50,0\n"),
       {{-100, 2000}, {0, 2000}, {1500, 2000}, {2000, 2000}, {2500, 2500}, {3000, kNever}, {4500, kNever},
        {6000, kNever}}},
      {"two groups: the earlier move counts",
       Key("Time=500\nOpacity=80\nPosition=0,0\n") + Key("Time=1500\nOpacity=80\n") +
           Key("Time=2500\nOpacity=20\nPosition=0,0\n") + Key("Time=3500\nPosition=30,0\n"),
       {{0, 1500}, {1000, 1500}, {1600, 1600}, {2600, 2600}, {3500, kNever}}},
      {"a move that ends at the slide's end", still + Key("Time=5000\nPosition=10,0\n"),
       {{100, 2000}, {4999, 4999}, {5000, kNever}}},
      {"a colour filter grades along the colour group's span",
       Key("Time=1000\nPosition=0,0\nobject Invert:Filter\nend\n") + Key("Time=2000\nPosition=0,0\n"),
       {{1500, 1500}},
       false},
      {"smoothed keys may move between equal values",
       Key("Time=1000\nPosition=0,0\n" + Mod("dst=Pos.\nfn=smooth\nSmooth=100\n")) +
           Key("Time=2000\nPosition=0,0\n") + Key("Time=3000\nPosition=50,0\n"),
       {{1500, 1500}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDoc doc("object o:Box\n" + c.keys + "end\n");
    TRef<TVekObjectProps> p = LoadProps(doc, 5000);
    // Returns a copy, so the values kept as the reference are not overwritten by the next Calc.
    auto values = [&](double t) {
      p->Calc(t, false);
      return p->Values;
    };
    for (const auto& [time, want] : c.answers) {
      const double next = p->NextChange(time);
      EXPECT_EQ(next, want) << "at " << time;
      const auto now = values(time);
      // Unchanged up to the answer (sampled every 10 ms, and just before it).
      const double until = std::min(next, 5200.0);
      for (double t = time; t < until; t += 10) EXPECT_EQ(values(t), now) << "at " << time << ", changed at " << t;
      if (next > time && next < 5200) {
        EXPECT_EQ(values(next - 0.01), now) << "at " << time;
      }
      // A finite answer is a change: the values move right after it.
      if (c.exact && next < kNever) {
        // 20 ms into a move is enough to see: 50 over 1000 ms gives a step of 1. Cases with
        // modifiers or filters are left out, because their answer only says that a change is
        // possible.
        EXPECT_NE(values(next + 20), now) << "at " << time;
      }
    }
  }
}

}  // namespace in_ovVekObjectPropsTest
