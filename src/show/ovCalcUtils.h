// The calculator's value stack, the functions and variables a formula can
// name, the wrappers that turn plain numeric functions into such names, and
// the process-wide registry that holds the standard functions.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"

// A value stack whose topmost value lives outside the array, so that the
// common one-operand commands touch no memory but the top.
struct TCalcStack {
  std::vector<double> Items;  // values below the top, oldest first; size = capacity
  int32_t Count = 0;          // values on the stack, the top included
  double Top = 0;

  // Inline: the machine's inner loop runs on these.
  void Push(double value) {
    if (Count > 0) {
      if (static_cast<size_t>(Count) > Items.size()) Grow();
      Items[static_cast<size_t>(Count) - 1] = Top;
    }
    ++Count;
    Top = value;
  }
  double Pop() {
    const double value = Top;
    if (Count > 1) {
      --Count;
      Top = Items[static_cast<size_t>(Count) - 1];
    } else {
      Count = 0;
    }
    return value;
  }
  // Takes the two topmost values: y is the top one, x the one below it.
  struct TPointF {
    float X = 0, Y = 0;
  };
  TPointF PopPoint();

 private:
  // 8 entries first, then twice as many.
  void Grow();
};

// Anything a formula can name: a function or a variable.
class TCalcFunc : public TRefObject {
 public:
  TCalcFunc(std::string_view name, int32_t argCount, bool foldable);

  TByteString Name;  // compared without regard to case
  int32_t ArgCount;
  bool Foldable;  // the result depends on the arguments only

  // Takes ArgCount arguments (the first deepest) and leaves the result in
  // their place; a function without arguments pushes one value.
  virtual void Calc(TCalcStack& stack) = 0;
  // Given the trailing constant arguments on a local stack, may offer a
  // replacement that takes fewer arguments (returned with one reference).
  virtual bool Optimize(TCalcStack& stack, TRef<TCalcFunc>& replacement);
};

// A function that can live in the registry.
class TMathFunc : public TCalcFunc {
 public:
  using TCalcFunc::TCalcFunc;
  std::atomic<TMathFunc*> Next{nullptr};  // next function of the same bucket
};

class TMathConst : public TMathFunc {
 public:
  TMathConst(std::string_view name, double value);
  double Value;
  void Calc(TCalcStack& stack) override;
};

class TMathWrapper0 : public TMathFunc {
 public:
  using TFn = double (*)();
  TMathWrapper0(std::string_view name, TFn fn, bool foldable);
  TFn Fn;
  void Calc(TCalcStack& stack) override;
};

class TMathWrapper1 : public TMathFunc {
 public:
  using TFn = double (*)(double);
  TMathWrapper1(std::string_view name, TFn fn, bool foldable);
  TFn Fn;
  void Calc(TCalcStack& stack) override;
};

// Behaves as TMathWrapper1; kept apart for the functions of the maths library.
class TMathWrapper1Ext : public TMathWrapper1 {
 public:
  using TMathWrapper1::TMathWrapper1;
};

class TMathWrapper2 : public TMathFunc {
 public:
  using TFn = double (*)(double, double);
  TMathWrapper2(std::string_view name, TFn fn, bool foldable);
  TFn Fn;
  void Calc(TCalcStack& stack) override;
};

class TMathWrapper2Ext : public TMathWrapper2 {
 public:
  using TMathWrapper2::TMathWrapper2;
};

class TMathWrapper3 : public TMathFunc {
 public:
  using TFn = double (*)(double, double, double);
  TMathWrapper3(std::string_view name, TFn fn, bool foldable);
  TFn Fn;
  void Calc(TCalcStack& stack) override;
};

// Power(base, exponent); a constant exponent of 2 turns the call into Sqr.
class TPowerOptFunc : public TMathFunc {
 public:
  explicit TPowerOptFunc(std::string_view name);
  void Calc(TCalcStack& stack) override;
  bool Optimize(TCalcStack& stack, TRef<TCalcFunc>& replacement) override;
};

// The numeric definitions of the standard table, for callers and tests.
namespace CalcMath {
double ArcTan2(double y, double x);
double ArcSin(double x);
double ArcCos(double x);
double Hypot(double x, double y);
double Power(double base, double exponent);
double Frac(double x);
double Round(double x);
double Trunc(double x);
double Ceil(double x);
double Lerp(double a, double b, double t);
double Rnd();
double Min(double a, double b);
double Max(double a, double b);
}  // namespace CalcMath

// Looks a name up in the registry (standard table first entered when
// needed); nil when unknown.
TRef<TCalcFunc> FindCalcFunc(std::string_view name);
TRef<TCalcFunc> FindCalcFunc(const TByteString& text, int32_t start, int32_t length);
// Enters a function; a later one hides an earlier one of the same name. A
// function with an empty name is not entered.
void RegisterCalcFunc(TRef<TMathFunc> func);
// A named constant that is not registered.
TRef<TMathConst> MakeCalcConst(std::string_view name, double value);
