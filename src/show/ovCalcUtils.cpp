/*
 * Supplies what a formula can call: stack support, adapters that pass stack values to plain
 * functions, the numeric definitions, and a registry of names. The registry has 16 buckets, each a
 * list chained through the functions' Next. Entries are added in front under a lock while lookups
 * walk the lists without one, which works because nothing is unlinked until the registry is
 * destroyed. The first lookup or registration enters the standard table.
 */
#include "show/ovCalcUtils.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovRandom.h"

// --- Stack ---

void TCalcStack::Grow() {
  size_t size = Items.empty() ? 8 : Items.size() * 2;
  // Push writes Items[Count - 1], so the size has to reach Count: an empty stack whose Count was
  // set to 20 gets 20 entries, not 8.
  if (size < static_cast<size_t>(Count)) size = static_cast<size_t>(Count);  // a count set by hand
  Items.resize(size);
}

TCalcStack::TPointF TCalcStack::PopPoint() {
  OV_ASSERT(Count >= 2, u"PopPoint needs two values");
  TPointF p;
  p.Y = ToSingle(Pop());
  p.X = ToSingle(Pop());
  return p;
}

// --- Functions ---

TCalcFunc::TCalcFunc(std::string_view name, int32_t argCount, bool foldable)
    : Name(name), ArgCount(argCount), Foldable(foldable) {}

bool TCalcFunc::Optimize(TCalcStack&, TRef<TCalcFunc>&) { return false; }

// Foldable, so the compiler turns the name into a load; changing Value later does not affect a
// formula already compiled.
TMathConst::TMathConst(std::string_view name, double value) : TMathFunc(name, 0, true), Value(value) {}
void TMathConst::Calc(TCalcStack& stack) { stack.Push(Value); }

TMathWrapper0::TMathWrapper0(std::string_view name, TFn fn, bool foldable) : TMathFunc(name, 0, foldable), Fn(fn) {
  OV_ASSERT(fn, u"no function");
}
void TMathWrapper0::Calc(TCalcStack& stack) { stack.Push(Fn()); }

TMathWrapper1::TMathWrapper1(std::string_view name, TFn fn, bool foldable) : TMathFunc(name, 1, foldable), Fn(fn) {
  OV_ASSERT(fn, u"no function");
}
void TMathWrapper1::Calc(TCalcStack& stack) { stack.Top = Fn(stack.Top); }

TMathWrapper2::TMathWrapper2(std::string_view name, TFn fn, bool foldable) : TMathFunc(name, 2, foldable), Fn(fn) {
  OV_ASSERT(fn, u"no function");
}
void TMathWrapper2::Calc(TCalcStack& stack) {
  const double b = stack.Pop();
  stack.Top = Fn(stack.Top, b);
}

TMathWrapper3::TMathWrapper3(std::string_view name, TFn fn, bool foldable) : TMathFunc(name, 3, foldable), Fn(fn) {
  OV_ASSERT(fn, u"no function");
}
void TMathWrapper3::Calc(TCalcStack& stack) {
  const double c = stack.Pop();
  const double b = stack.Pop();
  stack.Top = Fn(stack.Top, b, c);
}

TPowerOptFunc::TPowerOptFunc(std::string_view name) : TMathFunc(name, 2, true) {}
void TPowerOptFunc::Calc(TCalcStack& stack) {
  const double e = stack.Pop();
  stack.Top = CalcMath::Power(stack.Top, e);
}
bool TPowerOptFunc::Optimize(TCalcStack& stack, TRef<TCalcFunc>& replacement) {
  // Top is the exponent, the last argument. Values within 1e-6 of 2 qualify, and the negated
  // comparison also turns NaN away.
  if (stack.Count < 1 || !(std::fabs(stack.Top - 2) < 1e-6)) return false;
  replacement = FindCalcFunc("Sqr");
  return static_cast<bool>(replacement);
}

// --- The standard definitions ---

namespace CalcMath {

double ArcTan2(double y, double x) {
  if (x == 0 && y == 0) return 0;  // also for signed zeros: no ±π
  return std::atan2(y, x);
}
// The product form keeps digits near the ends that 1 - x * x would lose. Beyond -1..1 the root,
// and so the result, is NaN.
double ArcSin(double x) { return ArcTan2(x, std::sqrt((1 - x) * (1 + x))); }
double ArcCos(double x) {
  if (x == -1) return 3.141592653589793;
  if (x == 1) return 0;
  return ArcTan2(std::sqrt((1 - x) * (1 + x)), x);
}
double Hypot(double x, double y) {
  double a = std::fabs(x), b = std::fabs(y);
  if (a < b) std::swap(a, b);
  if (a == 0 && b == 0) return 0;  // the ratio would be 0/0
  // Dividing by the larger side keeps the square at most 1, so it cannot overflow: 3e200 and 4e200
  // give 0.75, then 4e200 * 1.25 = 5e200.
  const double r = b / a;
  return a * std::sqrt(1 + r * r);
}
double Power(double base, double exponent) {
  if (exponent == 0) return 1;
  if (base == 0 && exponent > 0) return 0;
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0) {
    uint32_t n = static_cast<uint32_t>(std::fabs(exponent));  // whole and in range: exact
    double b = exponent < 0 ? 1 / base : base;
    double result = 1;
    // Goes through the binary digits of n, squaring b for each and multiplying it in where the
    // digit is 1: 2 to the power 10 (binary 1010) is 4 * 256. The final squaring is skipped
    // because nothing would use it.
    while (n != 0) {
      if (n & 1) result *= b;
      n >>= 1;
      if (n != 0) b *= b;
    }
    return result;
  }
  return std::exp(exponent * std::log(base));  // log of a negative base: NaN
}
double Frac(double x) {
  if (std::fabs(x) >= 4503599627370496.0) return 0;  // 2^52: no fraction left
  return x - std::trunc(x);
}
double Round(double x) { return static_cast<double>(RoundHalfEven64(x)); }
double Trunc(double x) { return static_cast<double>(TruncToInt64(x)); }
double Ceil(double x) {
  int64_t t = TruncToInt64(x);
  // Truncation already rounds negative values up, so -2.5 gives -2, while 2.1 needs the step from
  // 2 to 3. In the conversion below, 3000000000 wraps to -1294967296.
  if (Frac(x) > 0) ++t;  // a fraction exists only below 2^52: no overflow
  // Only 32 bits are kept: the result wraps.
  return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(t))));
}
double Lerp(double a, double b, double t) {
  const double d = (b - a) * t;  // two roundings, as defined (no fused step)
  return d + a;
}
double Rnd() { return static_cast<double>(Random(2147483647u)) / 2147483646.0; }
// With a NaN on either side the comparison is false and b is returned: Min(NaN, 1) is 1, Min(1,
// NaN) is NaN. Max does the same.
double Min(double a, double b) { return b > a ? a : b; }
double Max(double a, double b) { return b < a ? a : b; }

}  // namespace CalcMath

namespace {

double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::sin(x) / std::cos(x); }
double Cotan(double x) { return std::cos(x) / std::sin(x); }
double ArcTan(double x) { return std::atan(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Sqr(double x) { return x * x; }
double Abs(double x) { return std::fabs(x); }

// --- Registry ---

constexpr int kBuckets = 16;

struct TCalcRegistry {
  std::atomic<TMathFunc*> Heads[kBuckets] = {};
  std::atomic<bool> StandardEntered{false};
  std::mutex Lock;

  ~TCalcRegistry() {
    for (auto& head : Heads) {
      TMathFunc* f = head.exchange(nullptr);
      while (f) {
        // Read before Release, which may destroy f.
        TMathFunc* next = f->Next.load();
        f->Release();
        f = next;
      }
    }
  }
};

TCalcRegistry& Registry() {
  static TCalcRegistry registry;
  return registry;
}

uint32_t BucketOf(const TByteString& text, int32_t start, int32_t length) {
  return ByteStringHash(text, start, length) % kBuckets;
}

// Links a function in front of its bucket; the caller holds the lock.
void LinkLocked(TCalcRegistry& r, TMathFunc* func) {
  std::atomic<TMathFunc*>& head = r.Heads[BucketOf(func->Name, 0, kWholeRange)];
  TMathFunc* old = head.load(std::memory_order_acquire);
  for (;;) {
    // Next must be set before the head points to func, since readers take no lock and may follow
    // it at once. A failed exchange reloads old, so Next is stored again.
    func->Next.store(old, std::memory_order_relaxed);
    if (head.compare_exchange_weak(old, func, std::memory_order_release, std::memory_order_acquire)) return;
    std::this_thread::yield();
  }
}

void EnterStandardTable(TCalcRegistry& r) {
  // Tested first without the lock and again under it, so threads arriving together enter the table
  // once. The flag is set last, so a thread that sees it true also sees the entries.
  if (r.StandardEntered.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(r.Lock);
  if (r.StandardEntered.load(std::memory_order_relaxed)) return;
  auto add = [&r](TMathFunc* f) { LinkLocked(r, f); };
  add(new TMathConst("Pi", 3.141592653589793));
  add(new TMathWrapper1Ext("Sin", Sin, true));
  add(new TMathWrapper1Ext("Cos", Cos, true));
  add(new TMathWrapper1Ext("Tan", Tan, true));
  add(new TMathWrapper1Ext("Cotan", Cotan, true));
  add(new TMathWrapper1Ext("ArcSin", CalcMath::ArcSin, true));
  add(new TMathWrapper1Ext("ArcCos", CalcMath::ArcCos, true));
  add(new TMathWrapper1Ext("ArcTan", ArcTan, true));
  add(new TMathWrapper2Ext("ArcTan2", CalcMath::ArcTan2, true));
  add(new TMathWrapper2Ext("Hypot", CalcMath::Hypot, true));
  add(new TMathWrapper1Ext("Sqrt", Sqrt, true));
  add(new TPowerOptFunc("Power"));
  add(new TPowerOptFunc("Pow"));
  add(new TMathWrapper1("Sqr", Sqr, true));
  add(new TMathWrapper1("Abs", Abs, true));
  add(new TMathWrapper1Ext("Frac", CalcMath::Frac, true));
  add(new TMathWrapper1("Round", CalcMath::Round, true));
  add(new TMathWrapper1("Trunc", CalcMath::Trunc, true));
  add(new TMathWrapper1("Ceil", CalcMath::Ceil, true));
  add(new TMathWrapper3("Lerp", CalcMath::Lerp, true));
  add(new TMathWrapper0("Rnd", CalcMath::Rnd, false));
  add(new TMathWrapper2("Min", CalcMath::Min, true));
  add(new TMathWrapper2("Max", CalcMath::Max, true));
  r.StandardEntered.store(true, std::memory_order_release);
}

}  // namespace

TRef<TCalcFunc> FindCalcFunc(const TByteString& text, int32_t start, int32_t length) {
  TCalcRegistry& r = Registry();
  EnterStandardTable(r);
  // Only one bucket is searched, so names that differ just in case must hash alike. The newest
  // entry comes first and wins.
  for (TMathFunc* f = r.Heads[BucketOf(text, start, length)].load(std::memory_order_acquire); f;
       f = f->Next.load(std::memory_order_acquire)) {
    if (ByteStringCompareI(f->Name, text, start, length) == 0) return TRef<TCalcFunc>(f);
  }
  return nullptr;
}

TRef<TCalcFunc> FindCalcFunc(std::string_view name) {
  const TByteString text(name);
  return FindCalcFunc(text, 0, kWholeRange);
}

void RegisterCalcFunc(TRef<TMathFunc> func) {
  if (!func || func->Name.IsEmpty()) return;
  TCalcRegistry& r = Registry();
  // Has to come before the lock, which is not recursive and may be taken inside as well. It also
  // places the standard functions behind func, which can then hide one of them.
  EnterStandardTable(r);
  std::lock_guard<std::mutex> hold(r.Lock);
  // The bucket takes over the caller's reference. A function object must not be registered twice,
  // as it has a single Next.
  LinkLocked(r, func.Detach());
}

TRef<TMathConst> MakeCalcConst(std::string_view name, double value) { return MakeRef<TMathConst>(name, value); }
