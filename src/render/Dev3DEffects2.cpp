#include "render/Dev3DEffects2.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovNumeric.h"
#include "render/ovDrawFilter2.h"

std::function<TRef<TDrawFilter>(TRefObject*, const TVekEffect&)> SlideEffectFilterFactory;

namespace {

bool FlagAt(const TVekEffect& e, size_t i) { return i < e.Flags.size() && e.Flags[i]; }
int32_t IntAt(const TVekEffect& e, size_t i) { return i < e.IntParams.size() ? e.IntParams[i] : 0; }
float FloatAt(const TVekEffect& e, size_t i) { return i < e.FloatParams.size() ? e.FloatParams[i] : 0.f; }

// Index of the first set flag among the given ones, or -1.
template <size_t N>
int FirstSet(const TVekEffect& e, const size_t (&flags)[N]) {
  for (size_t k = 0; k < N; ++k)
    if (FlagAt(e, flags[k])) return static_cast<int>(k);
  return -1;
}

TRef<TDrawFilter> MakeRoll(int32_t width, int32_t height, const TVekEffect& e) {
  const int32_t mode = (FlagAt(e, 2) || FlagAt(e, 4) || FlagAt(e, 7) || FlagAt(e, 9)) ? 15 : 14;
  static constexpr size_t dirFlags[] = {2, 3, 4, 5, 6, 7, 8, 9};
  static constexpr int32_t dirs[] = {3, 4, 4, 3, 1, 2, 2, 1};
  const int k = FirstSet(e, dirFlags);
  int32_t direction = k < 0 ? 1 : dirs[k];
  if (FlagAt(e, 1)) direction += 4;
  auto roll = MakeRef<TRollEffect2>(mode, direction);
  roll->Pipe = IntAt(e, 0) == 1;
  // The radius factor comes from the show: NaN, negative or huge values give
  // a radius between 2 pixels and the page diagonal.
  const double r = static_cast<double>(FloatAt(e, 0)) * width;
  const double diag = std::hypot(static_cast<double>(width), static_cast<double>(height));
  roll->Radius = !(r >= 2) ? 2 : TruncToInt32(std::min(r, std::max(2.0, std::ceil(diag))));
  roll->UseColor = FlagAt(e, 10);
  const uint32_t color = static_cast<uint32_t>(IntAt(e, 1));
  roll->BackColor[0] = static_cast<uint8_t>(color >> 16);
  roll->BackColor[1] = static_cast<uint8_t>(color >> 8);
  roll->BackColor[2] = static_cast<uint8_t>(color);
  roll->UseVolume = FlagAt(e, 11);
  roll->Volume = FloatAt(e, 1);
  return roll;
}

}  // namespace

TRef<TDrawFilter> MakeTransitionFilter(int32_t width, int32_t height, const TVekEffect& e, double, TRefObject* context) {
  static constexpr size_t four[] = {0, 1, 2, 3};
  static constexpr size_t eight[] = {0, 1, 2, 3, 4, 5, 6, 7};
  static constexpr int32_t moveDirs[] = {2, 4, 1, 3};
  switch (e.Kind) {
    case 1:
      return MakeRef<TAlphaFilter>();
    case 2: {
      if (FlagAt(e, 6)) return MakeRef<TClockEffect>(0.5f, 0.5f, FlagAt(e, 1));
      static constexpr size_t broomFlags[] = {2, 3, 4, 5, 7, 8, 9, 10};
      static constexpr int32_t broomDirs[] = {8, 1, 5, 4, 2, 7, 3, 6};
      const int k = FirstSet(e, broomFlags);
      if (k < 0) return nullptr;
      const float offset = ToSingle((static_cast<double>(width) + height) * 0.5 * FloatAt(e, 0));
      return MakeRef<TBroomEffect>(broomDirs[k] + (FlagAt(e, 1) ? 8 : 0), offset);
    }
    case 3: {
      static constexpr size_t shapeFlags[] = {2, 3, 4};
      const int k = FirstSet(e, shapeFlags);
      if (k < 0) return nullptr;
      const float cx = static_cast<float>(IntAt(e, 0) * 0.01), cy = static_cast<float>(IntAt(e, 1) * 0.01);
      TRef<TCommonFilter> f;
      if (k == 0)
        f = MakeRef<TCircleFilter>(cx, cy, false);
      else if (k == 1)
        f = MakeRef<TRhombFilter>(cx, cy);
      else
        f = MakeRef<TSquareFilter>(cx, cy);
      f->Reverse = FlagAt(e, 0);
      return f;
    }
    case 4: {
      const int k = FirstSet(e, eight);
      switch (k) {
        case 0: case 4: {
          auto f = MakeRef<THLines>(0.5f, 0.5f);
          f->Reverse = k == 0;
          return f;
        }
        case 1: case 5: {
          auto f = MakeRef<TVLines>(0.5f, 0.5f);
          f->Reverse = k == 1;
          return f;
        }
        case 2: return MakeRef<TDiagLines>(8, 1);
        case 3: return MakeRef<TDiagLines>(8, 3);
        case 6: return MakeRef<TDiagLines>(8, 2);
        case 7: return MakeRef<TDiagLines>(8, 4);
        default: return nullptr;
      }
    }
    case 5: {
      switch (FirstSet(e, eight)) {
        case 0: return MakeRef<TDiagLines>(10, 2);
        case 1: return MakeRef<TVLines>(0.f, 1.f);
        case 2: return MakeRef<TDiagLines>(10, 3);
        case 3: return MakeRef<THLines>(1.f, 0.f);
        case 4: return MakeRef<THLines>(0.f, 0.f);
        case 5: return MakeRef<TDiagLines>(10, 4);
        case 6: return MakeRef<TVLines>(0.f, 0.f);
        case 7: return MakeRef<TDiagLines>(10, 1);
        default: return nullptr;
      }
    }
    case 6: {
      auto f = MakeRef<TRandomFilter>(IntAt(e, 0), IntAt(e, 1), IntAt(e, 3));
      const int32_t spread = IntAt(e, 2);
      f->Spread = static_cast<float>(spread < 100 ? spread : 1000);
      return f;
    }
    case 7: {
      const int k = FirstSet(e, four);
      return k < 0 ? nullptr : TRef<TDrawFilter>(MakeRef<TPushFilter>(moveDirs[k]));
    }
    case 8: {
      const int k = FirstSet(e, four);
      return k < 0 ? nullptr : TRef<TDrawFilter>(MakeRef<TSlideFilter>(moveDirs[k]));
    }
    case 9:
      return MakeRoll(width, height, e);
    case 10: {
      const int k = FirstSet(e, four);
      if (k < 0) return nullptr;
      return MakeRef<TOverturnEffect>(moveDirs[k], FloatAt(e, 0), FlagAt(e, 4), FlagAt(e, 5));
    }
    case 11: {
      const int k = FirstSet(e, four);
      if (k < 0) return nullptr;
      return MakeRef<TTwoSlidesEffect>(moveDirs[k], FloatAt(e, 0), FloatAt(e, 1), FloatAt(e, 2));
    }
    case TVekEffect::kCustomSlideEffect:
      if (SlideEffectFilterFactory) return SlideEffectFilterFactory(context, e);
      return MakeRef<TAlphaFilter>();
    default:
      return MakeRef<TAlphaFilter>();
  }
}

TRef<TDrawFilter> CreateTransitionFilter(const TRect& rect, const TVekEffect* effect, double duration, double softnessFactor,
                                         TRefObject* context) {
  if (!effect) return nullptr;
  const int32_t w = rect.Right - rect.Left, h = rect.Bottom - rect.Top;
  TRef<TDrawFilter> f = MakeTransitionFilter(w, h, *effect, duration, context);
  if (f) f->Init(rect, ToSingle(duration), ToSingle(w * softnessFactor));
  return f;
}
