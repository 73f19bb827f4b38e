// Expression modifiers of key frames: value, time and group-level targets,
// the names a formula can use, failures that map to 0, parameter
// descriptions, names, and reuse on reload.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "foundation/ovLog.h"
#include "show/ShowDocFixture.h"
#include "show/ovCalcSplines.h"
#include "show/ovVekObjectMods.h"
#include "show/ovVekObjectProps.h"

namespace in_ovVekObjectModsTest {

using namespace show_testing;

namespace {

float Val(const TVekObjectProps& p, int32_t row) { return p.Values[static_cast<size_t>(row)]; }

// Pos.X from 0 to 100 and Pos.Y from 0 to 0 between 0 and 1000, Opacity
// from 0 to 100; the first key frame carries the given modifiers.
TRef<TVekObjectProps> Animate(TDoc& doc, const std::string& mods, int32_t duration = 1000) {
  // The tree is handed over through the caller's doc, so it stays there while the caller uses the
  // returned object, whose key frames and modifiers point at its nodes.
  doc = TDoc("object o:Box\n" + Key("Time=0\nPosition=0,0\nOpacity=0\n" + mods) +
             Key("Time=1000\nPosition=100,0\nOpacity=100\n") + "end\n");
  return LoadProps(doc, duration);
}

// CaptureLog is installed as a plain function and carries no state of its own, so the lines live
// in this static. They outlast a test; whoever captures clears them first.
std::vector<std::string>& Logged() {
  static std::vector<std::string> lines;
  return lines;
}
void CaptureLog(StringView text) { Logged().push_back(ToUTF8(text)); }

}  // namespace

TEST(ovVekObjectMods, ModifiersAtHalfTime) {
  // Compiled, this would give 50 + 1 + 1 = 52 at half time, so the expected 0 shows that the
  // formula was turned down.
  const std::string long_fn = "fn=value" + std::string(250, ' ') + "+1+1\n";  // 257 bytes
  struct Case {
    const char* what;
    std::string mods;
    float posX, posY, opacity;
  };
  // At 500 of 1000 T is 0.5, so the sine is 1 and Pos.Y, 0 on its path, becomes 20.
  const float wave = static_cast<float>(20 * std::sin(0.5 * std::numbers::pi));
  // Unmodified, time 500 gives Pos.X 50, Pos.Y 0, Opacity 50 and a group time of 0.5. A time
  // modifier acts before the interpolation: 0.5*0.5 = 0.25 puts Pos.X at 25. Value modifiers act
  // on the result, in document order: (50+1)*2 = 102, where the reverse order would give 101.
  // Opacity is row 0 and Pos.X row 1, so the formula for Pos.X finds Opacity already set to 1 and
  // gives 51. A formula that does not compile gives 0, not the unmodified value.
  const Case cases[] = {
      {"ease in", Mod("dst=Pos.T\nfn=value*value\n"), 25, 0, 50},
      {"backwards", Mod("dst=Pos.t\nfn=1-value\n"), 50, 0, 50},
      {"departure from the path", Mod("dst=Pos.Y\nfn=value + 20*Sin(T*Pi)\n"), 50, wave, 50},
      {"own constant", Mod("dst=Pos.X\nfn=value*k\nk=2\n"), 100, 0, 50},
      {"unknown name maps to 0", Mod("dst=Pos.X\nfn=value*k\n"), 0, 0, 50},
      {"257-byte formula maps to 0", Mod("dst=Pos.X\n" + long_fn), 0, 0, 50},
      {"300 nested parentheses map to 0", Mod("dst=Pos.X\nfn=" + std::string(300, '(') + "value" + std::string(300, ')') + "\n"), 0, 0, 50},
      {"unknown function maps to 0", Mod("dst=Pos.X\nfn=Wobble(value)\n"), 0, 0, 50},
      {"disabled", Mod("dst=Pos.X\nfn=0\nDisable=1\n"), 50, 0, 50},
      {"two in document order", Mod("dst=Pos.X\nfn=value+1\n") + Mod("dst=Pos.X\nfn=value*2\n"), 102, 0, 50},
      {"reads a lower row already modified", Mod("dst=Opacity\nfn=1\n") + Mod("dst=Pos.X\nfn=value+Opacity\n"), 51, 0, 1},
      {"reads another group's time", Mod("dst=Opacity\nfn=Pos.T*10\n"), 50, 0, 5},
      {"unparsable target skipped", Mod("dst=Pos.Q\nfn=0\n") + Mod("fn=0\n"), 50, 0, 50},
      {"syntax error maps to 0", Mod("dst=Opacity\nfn=value+\n"), 50, 0, 0},
      {"division by zero is infinite", Mod("dst=Opacity\nfn=value/(T-T)\n"), 50, 0, std::numeric_limits<float>::infinity()},
      {"easing curve", Mod("dst=Pos.T\nfn=QSplineGraph(value, 0, 0, 1, 1)\n"), 50, 0, 50},
  };
  for (const Case& c : cases) {
    TDoc doc("");
    TRef<TVekObjectProps> p = Animate(doc, c.mods);
    p->Calc(500, false);
    EXPECT_NEAR(Val(*p, kFieldPosX), c.posX, 1e-4) << c.what;
    EXPECT_NEAR(Val(*p, kFieldPosY), c.posY, 1e-4) << c.what;
    // EXPECT_NEAR cannot compare infinities: their difference is NaN, which is within no
    // tolerance.
    if (std::isinf(c.opacity))
      EXPECT_EQ(Val(*p, kFieldOpacity), c.opacity) << c.what;
    else
      EXPECT_NEAR(Val(*p, kFieldOpacity), c.opacity, 1e-4) << c.what;
  }
}

TEST(ovVekObjectMods, ModifierActsOnlyInItsSegment) {
  // The modifier belongs to the middle key frame and so to the span from 1000 to 2000. At 1500 the
  // plain value is 50 and is halved to 25; at 500, in the span before, 50 stays as it is.
  TDoc doc("object o:Box\n" + Key("Time=0\nOpacity=0\n") + Key("Time=1000\nOpacity=100\n" + Mod("dst=Opacity\nfn=value/2\n")) +
           Key("Time=2000\nOpacity=0\n") + "end\n");
  TRef<TVekObjectProps> p = LoadProps(doc, 3000);
  p->Calc(500, false);
  EXPECT_FLOAT_EQ(Val(*p, kFieldOpacity), 50);
  p->Calc(1500, false);
  EXPECT_FLOAT_EQ(Val(*p, kFieldOpacity), 25);
  p->Calc(2500, false);
  EXPECT_FLOAT_EQ(Val(*p, kFieldOpacity), 0);
  // The only modifier targets row 0, and the pair reads 0 and 1. No modifier targets a group's
  // time, and there the first entry reads 255.
  EXPECT_EQ(p->ParamModRange[0], 0);
  EXPECT_EQ(p->ParamModRange[1], 1);
  EXPECT_EQ(p->GroupModRange[0], 255);
}

TEST(ovVekObjectMods, SmoothingFromGroupModifier) {
  struct Case {
    std::string mod;
    float smooth;
  };
  // Smoothing needs a target that names the whole group ("Pos."), the formula "smooth" in exactly
  // this case, and an enabled modifier; otherwise it stays 0. The Smooth key is a percentage and
  // is not capped at 100: 200 gives 2.
  const Case cases[] = {
      {Mod("dst=Pos.\nfn=smooth\nSmooth=50\n"), 0.5f},
      {Mod("dst=Pos.\nfn=smooth\nSmooth=50\nDisable=1\n"), 0},
      {Mod("dst=Pos.\nfn=Smooth\nSmooth=50\n"), 0},
      {Mod("dst=Scale.\nfn=smooth\nSmooth=200\n"), 2},
      {Mod("dst=Pos.X\nfn=smooth\nSmooth=50\n"), 0},
  };
  for (const Case& c : cases) {
    TDoc doc("");
    TRef<TVekObjectProps> p = Animate(doc, c.mod);
    EXPECT_EQ(p->KeyFrames.Get(0)->Smooth, c.smooth) << c.mod;
  }
}

TEST(ovVekObjectMods, FailedCompileIsLoggedOnce) {
  Logged().clear();
  TLogWriteFunc saved = LogWriteHookVar;
  LogWriteHookVar = &CaptureLog;
  TDoc doc("");
  TRef<TVekObjectProps> p = Animate(doc, Mod("dst=Pos.X\nfn=value*nothing\n"));
  for (double t : {100.0, 500.0, 900.0}) p->Calc(t, false);
  // The hook is global, so it is put back before the first ASSERT, which would leave the function
  // on failure with the hook still installed.
  LogWriteHookVar = saved;
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_NE(Logged()[0].find("value*nothing"), std::string::npos);
  EXPECT_NE(Logged()[0].find("Unknown Function or Variable"), std::string::npos);
}

TEST(ovVekObjectMods, ReloadReusesMatchingModifiers) {
  const std::string text = "object o:Box\n" + Key("Time=0\nOpacity=0\n" + Mod("dst=Opacity\nfn=value+1\nid=A\n$rev=1\n") +
                                                  Mod("dst=Opacity\nfn=value*2\nid=B\n$rev=1\n")) +
                           Key("Time=1000\nOpacity=100\n") + "end\n";
  TDoc doc(text);
  TRef<TVekObjectProps> p = LoadProps(doc, 1000);
  TVekKeyFrame* kf = p->KeyFrames.Get(0);
  ASSERT_EQ(kf->ModCount(), 2);
  // The references keep the old modifiers alive through the reloads. Without them a new modifier
  // could be allocated at a freed address and pass for the old one in the comparisons below.
  TRef<TVekObjectMod> a(kf->Mods[0]), b(kf->Mods[1]);

  TDoc same(text);
  p->Load(same.Root, {1000, 0, 0});
  ASSERT_EQ(kf->ModCount(), 2);
  EXPECT_EQ(kf->Mods[0], a.Get());
  EXPECT_EQ(kf->Mods[1], b.Get());
  // The modifier object is kept, but it now points into the tree of the document just loaded.
  EXPECT_EQ(a->Node, TIniList::FirstObject(TIniList::FirstObject(same.Root)));

  std::string changed = text;
  // Finds the first match only, so A gets a new revision while B's text stays the same.
  changed.replace(changed.find("$rev=1"), 6, "$rev=2");
  TDoc edited(changed);
  p->Load(edited.Root, {1000, 0, 0});
  ASSERT_EQ(kf->ModCount(), 2);
  EXPECT_NE(kf->Mods[0], a.Get());
  EXPECT_NE(kf->Mods[1], b.Get());  // the whole old chain went with the first mismatch
  p->Calc(500, false);
  // (50+1)*2 = 102: each new modifier ran once. Had the old chain stayed in front of the new one,
  // the result would be 206.
  EXPECT_FLOAT_EQ(Val(*p, kFieldOpacity), 102);

  // Filters of a key frame are kept the same way; unknown names are dropped.
  TDoc filters("object o:Box\n" + Key("object Invert:Filter\nid=F\nend\nobject Sparkle:Filter\nend\n") + "end\n");
  TRef<TVekObjectProps> q = LoadProps(filters, 1000);
  TRef<TObjectFilter> kept(q->KeyFrames.Get(0)->Filters);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->Next);
  q->Load(filters.Root, {1000, 0, 0});
  EXPECT_EQ(q->KeyFrames.Get(0)->Filters, kept);
}

TEST(ovVekObjectMods, ParameterDescriptions) {
  struct Case {
    const char* what;
    std::string keys;
    int32_t count;
  };
  // pcount limits the indexes that are looked at, not the number found: with pcount=1, pinfo1 is
  // out of reach. Fields have to come in the order name, id, type; the Combo entry shows that the
  // first two may be left out. Type names ignore case, and blanks around the separators do no
  // harm. A pcount that does not fit 32 signed bits counts as none.
  const Case cases[] = {
      {"float with range", "pcount=1\npinfo0=name:Speed;id:k;type:Float;range:0,5,1\n", 1},
      {"unknown type dropped", "pcount=1\npinfo0=name:Speed;id:k;type:Double\n", 0},
      {"out of order dropped", "pcount=2\npinfo0=id:k;name:Speed;type:Int\npinfo1=type:Color;id:c\n", 0},
      {"beyond pcount ignored", "pcount=1\npinfo1=name:X;id:x;type:Int\n", 0},
      {"huge pcount visits what exists", "pcount=2147483647\npinfo3=name:X;id:x;type:Int\npinfo0=type:Combo\n", 2},
      {"pcount beyond 32 bits", "pcount=2147483648\npinfo0=name:X;id:x;type:Int\n", 0},
      {"int without range", "pcount=1\npinfo0=name : Count ; id : n ; type : int\n", 1},
  };
  for (const Case& c : cases) {
    TDoc doc("");
    TRef<TVekObjectProps> p = Animate(doc, Mod("dst=Pos.X\nfn=value\n" + c.keys));
    TVekObjectMod* mod = p->KeyFrames.Get(0)->Mods.at(0);
    EXPECT_EQ(mod->GetParamCount(), c.count) << c.what;
  }
  TDoc doc("");
  TRef<TVekObjectProps> p = Animate(doc, Mod("dst=Pos.X\nfn=value*k\nk=1\npcount=2\n"
                                             "pinfo0=name:Speed;id:k;type:Float;range:0,5,1\n"
                                             "pinfo1=name:Count;id:n;type:Int\nPreset=Easing#Fast\n"));
  TVekObjectMod* mod = p->KeyFrames.Get(0)->Mods.at(0);
  std::vector<TFilterParamInfo> infos;
  mod->GetParamInfos(infos);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].Caption, u"Speed");
  EXPECT_EQ(infos[0].Id.View(), "k");
  EXPECT_EQ(infos[0].Kind, 2);
  EXPECT_EQ(infos[0].Min, 0);
  EXPECT_EQ(infos[0].Max, 5);
  // The default is the current value of the key that the id names, here k=1.
  EXPECT_EQ(infos[0].Default, 1);
  // An Int without a range gets 100 as its upper end.
  EXPECT_EQ(infos[1].Max, 100);
  EXPECT_EQ(mod->GetKind(), 1);
  // Changing a parameter drops the preset and answers 2.
  EXPECT_EQ(mod->SetParamValue(0, u"3"), 2);
  EXPECT_EQ(TIniList::FindItem(mod->Node, u"Preset"), nullptr);
  // Only indexes 0 and 1 are described; any other index changes nothing and answers 0.
  EXPECT_EQ(mod->SetParamValue(5, u"3"), 0);
}

TEST(ovVekObjectMods, Names) {
  struct Case {
    std::string mod;
    const char16_t* name;
  };
  // The first part is the field after the point, or the whole target when it has no point
  // (Opacity). With a preset the node's name comes first, followed by the text after '#', or by
  // the whole preset when there is no '#'.
  const Case cases[] = {
      {"object Wave:Mod\ndst=Pos.Y\nfn=value\nend\n", u"Y: Wave"},
      {"object Wave:Mod\ndst=Blur.Dir\nfn=value\nend\n", u"Dir: Wave"},
      {"object Ease:Mod\ndst=Pos.T\nfn=value\nPreset=Easing#Fast\nend\n", u"Ease: Fast"},
      {"object Ease:Mod\ndst=Pos.T\nfn=value\nPreset=Plain\nend\n", u"Ease: Plain"},
      {"object Ease:Mod\ndst=Opacity\nfn=value\nend\n", u"Opacity: Ease"},
  };
  for (const Case& c : cases) {
    TDoc doc("");
    TRef<TVekObjectProps> p = Animate(doc, c.mod);
    String name;
    p->KeyFrames.Get(0)->Mods.at(0)->GetName(name);
    EXPECT_EQ(name, c.name) << c.mod;
  }
}

TEST(ovVekObjectMods, ModifierArrayBounds) {
  TVekObjectModArray a;
  EXPECT_EQ(a.Get(300), nullptr);
  // Storage grows to 16 slots to hold index 9, while First and End enclose just the occupied slot,
  // End being one past it.
  a.Put(9, MakeRef<TVekObjectMod>());
  EXPECT_EQ(a.Items.size(), 16u);
  EXPECT_EQ(a.First, 9);
  EXPECT_EQ(a.End, 10);
  EXPECT_THROW(a.Put(255, MakeRef<TVekObjectMod>()), EAssertionFailed);
  a.Clear();
  EXPECT_TRUE(a.IsEmpty());
}

// The calculator's easing function: a constant curve compiles to the cut
// form, the rest bisects; both follow the curve.
TEST(ovVekObjectMods, QSplineGraphInFormulas) {
  // The formulas hold this object itself, so setting its Value changes their argument without
  // compiling again.
  TRef<TValueGetter> x = MakeRef<TValueGetter>();
  RegisterQSplineGraph("QSplineGraph");
  auto compile = [&](const char* text, TExpressionParser& parser) {
    parser.Text = TByteString(std::string_view(text));
    return parser.Compile(0, 1 << 30, [&](const TByteString& t, int32_t s, int32_t l) -> TRef<TCalcFunc> {
      // Function names are tried first, then x; a null answer leaves the name unknown. The easing
      // function therefore has to be registered before the first compile.
      if (TRef<TCalcFunc> f = FindCalcFunc(t, s, l)) return f;
      if (t.View().substr(static_cast<size_t>(s), static_cast<size_t>(l)) == "x") return TRef<TCalcFunc>(x);
      return nullptr;
    });
  };
  TExpressionParser cut, bisect, folded;
  ASSERT_TRUE(compile("QSplineGraph(x, 0.42, 0, 0.58, 1)", cut));
  // Two commands remain: one fetches x, the other calls the cut form with one argument, the four
  // curve constants being built into it.
  ASSERT_EQ(cut.Cmds.Count, 2);
  EXPECT_EQ(CalcCmdText(cut.Cmds.Items[1]), "call(1) QSplineGraph-opt(0.42:0;0.58:1)");
  // x*0+0.42 has the same value as the constant but depends on x, which keeps the general form in
  // use.
  ASSERT_TRUE(compile("QSplineGraph(x, x*0+0.42, 0, 0.58, 1)", bisect));
  ASSERT_TRUE(compile("QSplineGraph(0.3, 0, 0, 1, 1)", folded));
  // With constant arguments throughout, the call is worked out while compiling. The curve from 0,0
  // to 1,1 is a straight line, so 0.3 stays 0.3.
  ASSERT_EQ(folded.Cmds.Count, 1);
  EXPECT_NEAR(folded.Cmds.Items[0].Value, 0.3, 1e-6);

  TRef<TCubicBezier> reference = MakeQSplineCut({0.42f, 0}, {0.58f, 1});
  TCalcStack stack;
  // The last value steps back from 1.0 to 0.2, so the results may not rely on rising arguments.
  for (double v : {0.0, 0.1, 0.5, 0.93, 1.0, 0.2}) {
    x->Value = v;
    // Emptied before each run, so that Top is the result of this run alone.
    stack.Count = 0;
    ASSERT_TRUE(cut.Cmds.Run(stack));
    EXPECT_NEAR(stack.Top, reference->Evaluate(v), 1e-12) << v;
    stack.Count = 0;
    ASSERT_TRUE(bisect.Cmds.Run(stack));
    // Bisection stops at an approximation, hence a far wider tolerance than for the cut form,
    // which has to match the reference curve almost exactly.
    EXPECT_NEAR(stack.Top, reference->Evaluate(v), 2e-3) << v;
  }
}

}  // namespace in_ovVekObjectModsTest
