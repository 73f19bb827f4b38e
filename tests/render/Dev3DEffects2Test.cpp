/*
 * Checks how a transition effect is turned into a draw filter: which class comes out for a kind
 * and its flags, and which values the filter takes from the integer and float parameters. Small
 * helpers build the effect, hand it to MakeTransitionFilter for an 800 by 600 area and cast the
 * result to the expected class. The last test goes through CreateTransitionFilter instead, which
 * also takes a rectangle, a duration and a softness and passes a custom effect to
 * SlideEffectFilterFactory. That hook is a global, so the test that sets it clears it again.
 */
#include "render/Dev3DEffects2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "render/ovDrawFilter2.h"

namespace in_Dev3DEffects2Test {

namespace {

// Takes the flags as a list of indexes to switch on, so their order does not matter: {2, 0} and
// {0, 2} give the same effect.
TRef<TVekEffect> Effect(int kind, std::vector<int> flagsSet, std::vector<int32_t> ints = {}, std::vector<float> floats = {}) {
  auto e = MakeRef<TVekEffect>(kind);
  for (int f : flagsSet) {
    // The vector must reach index f before the entry is set: for {6, 1} the 6 makes room for seven
    // entries and the 1 then fits.
    if (e->Flags.size() <= size_t(f)) e->Flags.resize(size_t(f) + 1, false);
    e->Flags[size_t(f)] = true;
  }
  e->IntParams = ints;
  e->FloatParams = floats;
  return e;
}

TRef<TDrawFilter> Make(const TRef<TVekEffect>& e, int w = 800, int h = 600) { return MakeTransitionFilter(w, h, *e, 1000, nullptr); }

template <typename T>
T* As(const TRef<TDrawFilter>& f) {
  // Gives null for a filter of another class, but a derived class passes too, which is why the
  // slide case also asks that the filter is not a TPushFilter.
  return dynamic_cast<T*>(f.Get());
}

// Holds the made filter as its class.
template <typename T>
TRef<T> MakeAs(const TRef<TVekEffect>& e) {
  // f keeps the filter alive until the returned TRef has its own reference. A class mismatch gives
  // an empty TRef, so callers must ask for the class the effect yields.
  TRef<TDrawFilter> f = Make(e);
  return TRef<T>(dynamic_cast<T*>(f.Get()));
}

// One flag picks the variant and another can modify it: for kind 3, flag 2 gives the circle and
// flag 0 beside it reverses it, while flag 3 alone gives a rhomb that is not reversed.
TEST(Dev3DEffects2, KindsAndVariants) {
  struct Case {
    int kind;
    std::vector<int> flags;
    std::function<bool(const TRef<TDrawFilter>&)> check;
  } cases[] = {
      {1, {}, [](auto& f) { return As<TAlphaFilter>(f); }},
      {0, {}, [](auto& f) { return As<TAlphaFilter>(f); }},
      {13, {}, [](auto& f) { return As<TAlphaFilter>(f); }},
      {-1, {}, [](auto& f) { return As<TAlphaFilter>(f); }},
      {2, {6, 1}, [](auto& f) { auto* c = As<TClockEffect>(f); return c && c->Mirror && c->CenterX == 0.5f; }},
      {2, {3}, [](auto& f) { auto* b = As<TBroomEffect>(f); return b && b->Direction == 1 && !b->Reverse && b->BroomOffset == 0; }},
      {2, {1, 2}, [](auto& f) { auto* b = As<TBroomEffect>(f); return b && b->Direction == 8 && b->Reverse; }},
      {2, {10}, [](auto& f) { auto* b = As<TBroomEffect>(f); return b && b->Direction == 6; }},
      {3, {2, 0}, [](auto& f) { auto* c = As<TCircleFilter>(f); return c && c->Reverse; }},
      {3, {3}, [](auto& f) { auto* c = As<TRhombFilter>(f); return c && !c->Reverse; }},
      {3, {4}, [](auto& f) { return As<TSquareFilter>(f) != nullptr; }},
      {4, {1}, [](auto& f) { auto* v = As<TVLines>(f); return v && v->Reverse && v->CenterY == 0.5f; }},
      {4, {5}, [](auto& f) { auto* v = As<TVLines>(f); return v && !v->Reverse; }},
      {4, {0}, [](auto& f) { auto* v = As<THLines>(f); return v && v->Reverse; }},
      {4, {3}, [](auto& f) { auto* d = As<TDiagLines>(f); return d && d->DiagMode == 1 && d->DiagFlip && d->Reverse; }},
      {4, {6}, [](auto& f) { auto* d = As<TDiagLines>(f); return d && d->DiagMode == 1 && !d->DiagFlip && !d->Reverse; }},
      {5, {0}, [](auto& f) { auto* d = As<TDiagLines>(f); return d && d->DiagMode == 2 && !d->DiagFlip; }},
      {5, {1}, [](auto& f) { auto* v = As<TVLines>(f); return v && v->CenterY == 1.f; }},
      {5, {3}, [](auto& f) { auto* h = As<THLines>(f); return h && h->CenterX == 1.f; }},
      {5, {7}, [](auto& f) { auto* d = As<TDiagLines>(f); return d && d->DiagMode == 0; }},
      {7, {0}, [](auto& f) { auto* p = As<TPushFilter>(f); return p && p->Direction == 2; }},
      {7, {3}, [](auto& f) { auto* p = As<TPushFilter>(f); return p && p->Direction == 3; }},
      {8, {1}, [](auto& f) { auto* s = As<TSlideFilter>(f); return s && !As<TPushFilter>(f) && s->Direction == 4; }},
      {9, {}, [](auto& f) { auto* r = As<TRollEffect2>(f); return r && r->Mode == 14 && r->Direction == 1 && !r->Reverse; }},
      {9, {4, 1}, [](auto& f) { auto* r = As<TRollEffect2>(f); return r && r->Mode == 15 && r->Direction == 8 && r->Reverse; }},
      {9, {5}, [](auto& f) { auto* r = As<TRollEffect2>(f); return r && r->Mode == 14 && r->Direction == 3; }},
      {10, {2, 4, 5}, [](auto& f) { auto* o = As<TOverturnEffect>(f); return o && o->Direction == 5 && o->Eased; }},
      {11, {1}, [](auto& f) { auto* t = As<TTwoSlidesEffect>(f); return t && t->Direction == 4; }},
      {12, {}, [](auto& f) { return As<TAlphaFilter>(f); }},
  };
  for (const Case& c : cases) {
    auto f = Make(Effect(c.kind, c.flags));
    ASSERT_TRUE(f) << c.kind;
    // The message shows -1 for an empty flag list, which has no flags[0] to print.
    EXPECT_TRUE(c.check(f)) << "kind " << c.kind << " flag " << (c.flags.empty() ? -1 : c.flags[0]);
  }
  // Kinds that need a variant flag give none without one.
  for (int kind : {2, 3, 4, 5, 7, 8, 10, 11}) EXPECT_FALSE(Make(Effect(kind, {}))) << kind;
  EXPECT_FALSE(Make(Effect(3, {0, 1})));  // action flags alone
}

TEST(Dev3DEffects2, Parameters) {
  // Broom offset from the float parameter.
  auto broom = MakeAs<TBroomEffect>(Effect(2, {2}, {}, {0.25f}));
  // Half the sum of width and height, times the parameter: 1400 * 0.5 * 0.25 = 175.
  EXPECT_FLOAT_EQ(broom->BroomOffset, (800 + 600) * 0.5f * 0.25f);
  // Shapes: centre fractions from hundredths.
  auto circle = MakeAs<TCircleFilter>(Effect(3, {2}, {25, 75}));
  EXPECT_FLOAT_EQ(circle->CenterX, 0.25f);
  EXPECT_FLOAT_EQ(circle->CenterY, 0.75f);
  // Mosaic spread 99 stays, 100 becomes 1000.
  struct Mosaic {
    int32_t spread;
    float want;
  } mosaics[] = {{99, 99}, {100, 1000}, {-7, -7}};
  for (const Mosaic& m : mosaics) {
    // The integers are read by position: index 0 comes back as Columns, 2 as Spread and 3 as Seed.
    auto f = MakeAs<TRandomFilter>(Effect(6, {}, {10, 5, m.spread, 42}));
    EXPECT_EQ(f->Spread, m.want);
    EXPECT_EQ(f->Columns, 10);
    EXPECT_EQ(f->Seed, 42);
  }
  // Page roll parameters, with show radius factors beyond reason.
  struct Roll {
    float factor;
    int32_t radius;
  } rolls[] = {{0.125f, 100}, {NAN, 2}, {-1, 2}, {1e30f, 1000}, {0, 2}};
  // The radius is the factor times the width of 800, held to 2..1000: 0.125 gives 100, while NaN,
  // -1 and 0 end at 2 and 1e30 at 1000.
  for (const Roll& r : rolls) {
    auto roll = MakeAs<TRollEffect2>(Effect(9, {10, 11}, {1, 0x00123456}, {r.factor, 0.5f}));
    EXPECT_EQ(roll->Radius, r.radius) << r.factor;
    EXPECT_TRUE(roll->Pipe && roll->UseColor && roll->UseVolume);
    // The colour 0x00123456 is taken apart from the high end, leaving out its top byte.
    EXPECT_EQ(roll->BackColor[0], 0x12);
    EXPECT_EQ(roll->BackColor[1], 0x34);
    EXPECT_EQ(roll->BackColor[2], 0x56);
    EXPECT_EQ(roll->Volume, 0.5f);
  }
  auto swap = MakeAs<TTwoSlidesEffect>(Effect(11, {0}, {}, {4, 1, 90}));
  EXPECT_EQ(swap->Depth, 4);
  // The third float is in degrees and the filter keeps radians, so 90 becomes pi / 2.
  EXPECT_FLOAT_EQ(swap->Angle, float(M_PI / 2));
  // Short arrays read 0: a flip with no depth.
  auto flip = MakeAs<TOverturnEffect>(Effect(10, {1}));
  EXPECT_EQ(flip->Depth, 0);
}

TEST(Dev3DEffects2, CreateInitialisesAndCustomHook) {
  auto f = CreateTransitionFilter(TRect{100, 0, 900, 600}, Effect(1, {}).Get(), 1500, 0.05, nullptr);
  ASSERT_TRUE(f);
  // Softness is given as a share of the width and kept in pixels: 0.05 * (900 - 100) = 40.
  EXPECT_FLOAT_EQ(f->Softness, 40);
  EXPECT_EQ(f->Duration, 1500);
  EXPECT_EQ(f->Rect.Left, 100);
  EXPECT_FALSE(CreateTransitionFilter(TRect{0, 0, 10, 10}, nullptr, 1, 0, nullptr));
  // Bad durations and softness from show data.
  auto bad = CreateTransitionFilter(TRect{0, 0, 800, 600}, Effect(1, {}).Get(), NAN, -0.5, nullptr);
  // NaN and negative input both end at 0 instead of reaching the filter.
  EXPECT_EQ(bad->Duration, 0);
  EXPECT_EQ(bad->Softness, 0);
  // A custom effect goes through the hook with its context.
  TRefObject* seen = nullptr;
  auto context = MakeRef<TAlphaFilter>();
  // The hook captures seen by reference, so it must not stay installed after this test returns.
  SlideEffectFilterFactory = [&](TRefObject* ctx, const TVekEffect&) -> TRef<TDrawFilter> {
    seen = ctx;
    return MakeRef<TSlideFilter>(1);
  };
  auto custom = CreateTransitionFilter(TRect{0, 0, 800, 600}, Effect(12, {}).Get(), 1000, 0, context.Get());
  // Cleared before the checks; without a hook kind 12 falls back to the alpha filter, as the table
  // in KindsAndVariants expects.
  SlideEffectFilterFactory = nullptr;
  EXPECT_TRUE(As<TSlideFilter>(custom));
  EXPECT_EQ(seen, context.Get());
}

}  // namespace

}  // namespace in_Dev3DEffects2Test
