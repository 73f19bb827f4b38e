// Transition records and slide timing: the softness rule over ordinary and
// hostile values, ownership of the records' parts, and the timing sums.
#include "render/ovVekTypes2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace in_ovVekTypes2Test {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(VekEffectTest, CreateSetsKindAndDefaultSoftness) {
  TRef<TVekEffect> e = MakeRef<TVekEffect>(TVekEffect::kCustomSlideEffect);
  EXPECT_EQ(e->Kind, 12);
  EXPECT_EQ(e->SmoothLine, 0.001);
  EXPECT_EQ(e->Enabled, 0);
  EXPECT_TRUE(e->IntParams.empty());
  EXPECT_TRUE(e->FloatParams.empty());
  EXPECT_TRUE(e->Flags.empty());
  EXPECT_TRUE(e->Name.empty());
  EXPECT_FALSE(e->Resource);
}

TEST(VekEffectTest, SetSmoothLineTurnsSoftnessBelowATenthIntoTheDefault) {
  struct TCase {
    double Value, Stored;
  };
  // The limit itself is kept: 0.1 stays, while 0.0999999 becomes 0.001. The value 1e39 exceeds the
  // range of a float, so getting it back unchanged shows that the field is a double.
  const TCase cases[] = {
      {0.05, 0.001},  {0.1, 0.1},       {0.0999999, 0.001}, {0.0, 0.001},   {-5.0, 0.001},
      {-kInf, 0.001}, {0.5, 0.5},       {2.0, 2.0},         {kInf, kInf},   {1e39, 1e39},
      {-1e39, 0.001}, {0.001, 0.001},
  };
  for (const TCase& c : cases) {
    TRef<TVekEffect> e = MakeRef<TVekEffect>(1);
    e->SetSmoothLine(c.Value);
    EXPECT_EQ(e->SmoothLine, c.Stored) << c.Value;
  }
  // NaN is not below 0.1: it is stored as it is.
  TRef<TVekEffect> e = MakeRef<TVekEffect>(1);
  e->SetSmoothLine(kNaN);
  EXPECT_TRUE(std::isnan(e->SmoothLine));
}

TEST(VekEffectTest, RecordsReleaseWhatTheyOwn) {
  TRef<TRefObject> resource = MakeRef<TRefObject>();
  TRef<TRefObject> filter = MakeRef<TRefObject>();
  TRef<TVekEffect> effect = MakeRef<TVekEffect>(3);
  effect->Resource = resource;
  {
    // The inner block ends the transition's life. While it exists, the effect and the filter each
    // have two owners, the local reference and the record; afterwards both counts must be back at
    // 1.
    TRef<TVekFilter> transition = MakeRef<TVekFilter>();
    transition->Effect = effect;
    transition->Filter = filter;
    transition->Time = 1500;
    transition->SmoothLine = 0.25f;
    EXPECT_EQ(effect->RefCount(), 2);
    EXPECT_EQ(filter->RefCount(), 2);
  }
  EXPECT_EQ(effect->RefCount(), 1);
  EXPECT_EQ(filter->RefCount(), 1);
  EXPECT_EQ(resource->RefCount(), 2);
  // Dropping the last reference destroys the effect, which in turn gives up its hold on the
  // resource.
  effect.Reset();
  EXPECT_EQ(resource->RefCount(), 1);
}

TEST(VekFilterTest, StartsAsACutWithoutFilter) {
  TRef<TVekFilter> f = MakeRef<TVekFilter>();
  EXPECT_FALSE(f->Effect);
  EXPECT_FALSE(f->Filter);
  EXPECT_EQ(f->Time, 0);
  EXPECT_EQ(f->SmoothLine, 0);
}

TEST(SlideTimingTest, SumsAndShifts) {
  struct TCase {
    TSlideTiming Timing;
    double EffectInEnd, VisibleEnd;
  };
  // The four numbers are Start, Stop and the lengths added to each of them. In the second row 1000
  // + 700 = 1700 and 5000 + 1200 = 6200. The fractions are exact in binary, so plain equality
  // holds, and the last row overflows to infinity.
  const TCase cases[] = {
      {{0, 0, 0, 0}, 0, 0},
      {{1000, 5000, 700, 1200}, 1700, 6200},
      {{2500.5, 2500.5, 0.25, 0.75}, 2500.75, 2501.25},
      {{-300, 100, 300, 0}, 0, 100},
      {{1e308, 1e308, 1e308, 1e308}, kInf, kInf},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Timing.EffectInEnd(), c.EffectInEnd) << c.Timing.Start;
    EXPECT_EQ(c.Timing.VisibleEnd(), c.VisibleEnd) << c.Timing.Start;
  }

  // A repeating show moves every time of a slide by the show's length.
  TSlideTiming t{1000, 5000, 700, 1200};
  const double showLength = 60000;
  // Only Start and Stop are moved. The other two are lengths, so both computed ends shift by the
  // same 60000, from 1700 to 61700 and from 6200 to 66200.
  for (double* v : {&t.Start, &t.Stop}) IncDouble(*v, showLength);
  EXPECT_EQ(t.Start, 61000);
  EXPECT_EQ(t.Stop, 65000);
  EXPECT_EQ(t.EffectInEnd(), 61700);
  EXPECT_EQ(t.VisibleEnd(), 66200);
  IncDouble(t.Start, -61000);
  EXPECT_EQ(t.Start, 0);
}

}  // namespace

}  // namespace in_ovVekTypes2Test
