/*
 * Checks the formula compiler, the stack machine that runs its programs, the function library and
 * the function registry against each other. Most tests hand a text to a parser through
 * CompileInto, which fills in either a command list or an error code with text and position; the
 * list is then compared as text by Listing or run on a TCalcStack. Eval joins both steps and
 * yields one number. Names come first from the lookup of a TVars and then from the registry, which
 * the whole process shares, so functions registered by one test stay there for the later ones.
 */
#include "show/ovCalc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/ovRandom.h"
#include "imaging/ImagingTools.h"

namespace in_ovCalcTest {

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// A variable of a formula: pushes its current value.
class TTestVar : public TCalcFunc {
 public:
  // The variable takes no arguments and is marked as not foldable, so the compiler leaves a "call
  // x" in the program instead of freezing the value it has while compiling.
  TTestVar(std::string_view name, double value) : TCalcFunc(name, 0, false), Value(value) {}
  double Value;
  void Calc(TCalcStack& stack) override { stack.Push(Value); }
};

// Variables x, y, a, b, c (and any the test adds), matched without case.
struct TVars {
  std::map<std::string, TRef<TTestVar>> Items;
  TVars() {
    for (const char* n : {"x", "y", "a", "b", "c"}) Set(n, 0);
  }
  // A known name keeps its object and only gets a new value, so programs compiled earlier see the
  // change at their next run. The map itself distinguishes case, although the lookup does not.
  void Set(const std::string& name, double value) {
    auto it = Items.find(name);
    if (it == Items.end()) Items[name] = MakeRef<TTestVar>(name, value);
    else it->second->Value = value;
  }
  TCalcLookup Lookup() {
    // The function keeps a pointer to this TVars, so it must not be used after the TVars is gone.
    return [this](const TByteString& text, int32_t start, int32_t length) -> TRef<TCalcFunc> {
      // The name is compared with a stretch of the formula given by start and length, so no
      // substring is cut out.
      for (auto& [name, var] : Items)
        if (ByteStringCompareI(var->Name, text, start, length) == 0) return TRef<TCalcFunc>(var.Get());
      // Null is no error yet: the compiler goes on to the registry, which is how "Min(x, 2)" finds
      // Min while x comes from here.
      return nullptr;
    };
  }
};

// Joins the steps with "; " in the order they run, as in "call x; mulc 6". An empty program gives
// an empty string.
std::string Listing(const TCalcCmdList& cmds) {
  std::string s;
  for (int32_t i = 0; i < cmds.Count; ++i) {
    if (i) s += "; ";
    s += CalcCmdText(cmds.Items[static_cast<size_t>(i)]);
  }
  return s;
}

struct TCompiled {
  bool Ok = false;
  TExpressionParser Parser;
};

// The parser belongs to the caller, who reads program, error and position from it afterwards and
// may use it again for another text. Without vars the lookup is empty and only registered names
// are known.
void CompileInto(TExpressionParser& p, const std::string& formula, TVars* vars) {
  p.Text = TByteString(formula);
  p.Compile(0, kWholeRange, vars ? vars->Lookup() : TCalcLookup());
}

// Compiles and runs on a fresh stack; NaN when it does not compile or does
// not leave exactly one value.
double Eval(const std::string& formula, TVars* vars = nullptr) {
  TExpressionParser p;
  CompileInto(p, formula, vars);
  // NaN equals no number, so a formula that fails to compile also fails any EXPECT_EQ of its
  // value.
  if (p.ErrorCode != 0) return std::nan("");
  TCalcStack stack;
  if (!p.Cmds.Run(stack) || stack.Count != 1) return std::nan("");
  return stack.Top;
}

// Distance in units in the last place (0 for equal values, NaN with NaN).
uint64_t UlpDistance(double a, double b) {
  // A NaN on one side only gives the largest distance, which no tolerance accepts.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : UINT64_MAX;
  // Covers equal infinities, and also 0 and -0, whose bits differ although they compare equal.
  if (a == b) return 0;
  auto key = [](double v) {
    int64_t i;
    // Copying the bytes is the defined way to read the bits of a double as an integer.
    std::memcpy(&i, &v, sizeof i);
    return i < 0 ? static_cast<uint64_t>(INT64_MIN) - static_cast<uint64_t>(i)
                 : static_cast<uint64_t>(i) + static_cast<uint64_t>(INT64_MIN);
  };
  const uint64_t ka = key(a), kb = key(b);
  // The values are unsigned, so the smaller is taken from the larger to avoid wrapping round.
  return ka > kb ? ka - kb : kb - ka;
}

}  // namespace

// A constant joins the step before it when both can be one step: "5 - x + 1" becomes csub 6, since
// 5 - x + 1 is 6 - x, and "2/x*3" becomes cdiv 6. Steps that do nothing vanish, as in "(x+1)-1".
// Two csub or two neg in a row are kept, and so are equal operands on both sides of a minus. Rnd
// has no arguments but must not be folded, or every run would give the same number.
TEST(CalcCompiler, FoldsConstantsAndMergesConstantSteps) {
  struct Case {
    const char* formula;
    // The expected output of Listing, so both the order of the steps and the digits of the
    // constants count.
    const char* program;
  } cases[] = {
      {"2*x*3", "call x; mulc 6"},
      {"-x*2", "call x; mulc -2"},
      {"x*1", "call x"},
      {"0-x", "call x; neg"},
      {"1/x", "call x; cdiv 1"},
      {"x/4", "call x; mulc 0.25"},
      {"x/3", "call x; mulc 0.3333333333333333"},
      {"(x+1)-1", "call x"},
      {"Sin(Pi/4)*x + 2*3", "call x; mulc 0.7071067811865475; addc 6"},
      {"sin(pi/2)", "load 1"},
      {"--3", "load 3"},
      {"-(-x)", "call x; neg; neg"},
      {"-2*3", "load -6"},
      {"2*-3", "load -6"},
      {"Power(x, 2)", "call x; call(1) Sqr"},
      {"Pow(2, 10)", "load 1024"},
      {"Power(2, x)", "load 2; call x; call(2) Power"},
      {"Rnd", "call Rnd"},
      {"Min(x, 2)", "call x; load 2; call(2) Min"},
      {"x + y", "call x; call y; add"},
      {"x - y * 2", "call x; call y; mulc 2; sub"},
      {"3 - x", "call x; csub 3"},
      {"1 - (2 - x)", "call x; csub 2; csub 1"},
      {"5 - x + 1", "call x; csub 6"},
      {"-x + 4", "call x; csub 4"},
      {"x*2 - x*2", "call x; mulc 2; call x; mulc 2; sub"},
      {"2/x*3", "call x; cdiv 6"},
      {"x*-1", "call x; neg"},
      {"(x+2)+(y+3)", "call x; addc 2; call y; addc 3; add"},
      {"1e999", "load INF"},
      {"  x\t+\n1  ", "call x; addc 1"},
  };
  // The variables all stay 0. Nothing is run here, and "1/x" must compile although x is 0 at that
  // moment.
  TVars vars;
  for (const Case& c : cases) {
    TExpressionParser p;
    CompileInto(p, c.formula, &vars);
    EXPECT_EQ(p.ErrorCode, 0) << c.formula;
    EXPECT_EQ(Listing(p.Cmds), c.program) << c.formula;
  }
}

// Code 1 names what was expected at the position, 2 is an unfinished number, 3 a division by a
// constant zero and 4 an unknown name. A bad number or name is reported at its start. A zero
// divisor is reported behind the divisor: "x/0" gives 3 and "1/(1-1)" gives 7, both the end of the
// text.
TEST(CalcCompiler, ReportsErrorsWithTheirPosition) {
  struct Case {
    const char* formula;
    int32_t code;
    const char* text;
    // Offset into the text, counted from 0; it equals the length when the text ends too early, as
    // 4 does for "(1+2".
    int32_t position;
  } cases[] = {
      {"", 1, "Expression", 0},
      {"2*", 1, "Expression", 2},
      {"1 2", 1, "Operator", 2},
      {"(1+2", 1, "Operator or \")\"", 4},
      {"1e", 2, "", 0},
      {"2.5E+", 2, "", 0},
      {".5", 1, "Expression", 0},
      {"x/0", 3, "", 3},
      {"1/(1-1)", 3, "", 7},
      {"Min(1, 2, 3)", 1, ")", 8},
      {"Sin 1", 1, "(", 4},
      {"Rnd()", 1, "Operator", 3},
      {"foo + 1", 4, "", 0},
      {"x + bar(1)", 4, "", 4},
      {"x % 2", 1, "Operator", 2},
      {"Lerp(1, 2)", 1, ",", 9},
      {"Sin(", 1, "Expression", 4},
      {"1 + \xC3\xA9", 1, "Expression", 4},
  };
  TVars vars;
  for (const Case& c : cases) {
    TExpressionParser p;
    CompileInto(p, c.formula, &vars);
    EXPECT_EQ(p.ErrorCode, c.code) << c.formula;
    EXPECT_EQ(p.ErrorText, c.text) << c.formula;
    EXPECT_EQ(p.TokenStart, c.position) << c.formula;
    // A failed compile must not leave the steps made before the error, or a caller could run half
    // a formula.
    EXPECT_EQ(p.Cmds.Count, 0) << c.formula;
  }
  // The message is compared letter by letter, so its spelling in the table and here must change
  // together.
  EXPECT_STREQ(CalcErrorNames[3], "Division by Zerro");
}

// Digits are needed before the point but not after it: "1." is a number, while ".5" is refused in
// the error test above. Too large an exponent gives infinity and too small a one gives 0, neither
// being an error.
TEST(CalcCompiler, AcceptsNumberShapes) {
  struct Case {
    const char* formula;
    double value;
  } cases[] = {
      {"1.", 1},       {"1.5e-3", 0.0015}, {"2.5E+2", 250},  {"007", 7},
      {"1e999", kInf}, {"-1e999", -kInf},  {"1e-999", 0},    {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  // The comparison is exact, so long digit strings have to be rounded to the very double the C++
  // literal gives.
  for (const Case& c : cases) EXPECT_EQ(Eval(c.formula), c.value) << c.formula;
}

TEST(CalcCompiler, CompilesOnlyTheGivenRange) {
  TExpressionParser p;
  p.Text = TByteString("(2+3)*4");
  // Picks "2+3" out of the parentheses. The text around the range must not be looked at, or the
  // ")" after it would be an error.
  ASSERT_TRUE(p.Compile(1, 3, nullptr));
  EXPECT_EQ(Listing(p.Cmds), "load 5");
  // A start before the text counts as its beginning. The new program replaces the old one, so the
  // listing is "load 20" alone.
  ASSERT_TRUE(p.Compile(-5, kWholeRange, nullptr));
  EXPECT_EQ(Listing(p.Cmds), "load 20");
  EXPECT_FALSE(p.Compile(100, 4, nullptr));  // an empty range
  EXPECT_EQ(p.ErrorText, "Expression");
}

TEST(CalcCompiler, LimitsNesting) {
  // nested(2) gives "((x))".
  auto nested = [](int depth) { return std::string(static_cast<size_t>(depth), '(') + "x" + std::string(static_cast<size_t>(depth), ')'); };
  TVars vars;
  // The limit itself is still allowed. The variable x is 0, so success gives 0, while a refusal
  // would give NaN.
  EXPECT_EQ(Eval(nested(TExpressionParser::kMaxNesting), &vars), 0);
  TExpressionParser p;
  // 300 has to stay above kMaxNesting; if that limit is raised past it, this text compiles and the
  // test fails.
  CompileInto(p, nested(300), &vars);
  EXPECT_EQ(p.ErrorCode, 1);
  EXPECT_EQ(p.ErrorText, "Expression");
  // Deep nesting through argument lists is bounded the same way.
  std::string calls;
  for (int i = 0; i < 300; ++i) calls += "Sin(";
  calls += "x" + std::string(300, ')');
  CompileInto(p, calls, &vars);
  EXPECT_EQ(p.ErrorCode, 1);
  // Long flat formulas are not nesting.
  std::string sum = "x";
  // Even steps subtract y*x and odd ones add x, 2500 of each. With x = 1 and y = 2 the sum is 1 +
  // 2500 - 5000 = -2499.
  for (int i = 0; i < 5000; ++i) sum += i % 2 ? "+x" : "-y*x";
  vars.Set("x", 1);
  vars.Set("y", 2);
  EXPECT_EQ(Eval(sum, &vars), 1 + 2500 - 2 * 2500);
}

TEST(CalcCompiler, LookupTakesPrecedenceOverTheRegistry) {
  TVars vars;
  // The variable has the name of a library function and takes no argument, so "sin + 1" compiles
  // only if the lookup is asked first: 7 + 1 = 8.
  vars.Set("Sin", 7);
  EXPECT_EQ(Eval("sin + 1", &vars), 8);
  // Without the variables the same name is the function again, with sin 0 = 0.
  EXPECT_EQ(Eval("Sin(0) + 1"), 1);
}

TEST(CalcCompiler, ReportsAFailingConstantCall) {
  class TFailing : public TMathFunc {
   public:
    // One argument and foldable, so a call with a constant argument is already made while
    // compiling, and throws there.
    TFailing() : TMathFunc("Fails", 1, true) {}
    void Calc(TCalcStack&) override { throw std::runtime_error("no value"); }
  };
  // Stays registered after the test, so no later test should count on "Fails" being unknown.
  RegisterCalcFunc(MakeRef<TFailing>());
  TVars vars;
  TExpressionParser p;
  CompileInto(p, "1 + fAILS(2)", &vars);
  EXPECT_EQ(p.ErrorCode, 5);
  // The error carries the spelling of the formula, not that of the registered name, and points at
  // the name rather than at the argument.
  EXPECT_EQ(p.ErrorText, "fAILS");
  EXPECT_EQ(p.TokenStart, 4);
  // With an argument that is not constant the call stays and raises at run time.
  CompileInto(p, "Fails(x)", &vars);
  ASSERT_EQ(p.ErrorCode, 0);
  TCalcStack stack;
  // Run answers the exception with false and does not let it out to the caller.
  EXPECT_FALSE(p.Cmds.Run(stack));
}

TEST(CalcCompiler, TracesEveryStep) {
  std::vector<std::string> trace;
  // The hook is global and holds a reference to the local vector, so it has to be cleared before
  // this test ends.
  CalcTraceHook = [&trace](const std::string& t) { trace.push_back(t); };
  TVars vars;
  TExpressionParser p;
  CompileInto(p, "2*x*1 + (0 - y) + 0", &vars);
  CompileInto(p, "x*1", &vars);
  CompileInto(p, "Min(x, 1) - 1/2", &vars);
  CalcTraceHook = nullptr;
  // Folding works on steps already written. For "2*x" the load of 2 lies below the call, so
  // "/drop(1)" takes it out from under the last step and mulc 2 is added. For the "*1" after it,
  // the loaded 1 and the mulc 2 are both dropped and mulc 2, their product, is written anew. The
  // bracketed entries are steps that would change nothing, such as adding 0, and are taken back.
  const std::vector<std::string> expected = {
      // 2*x*1 + (0 - y) + 0
      "load 2", "call x", "/drop(1)", "mulc 2", "load 1", "/drop", "/drop", "mulc 2", "load 0", "call y",
      "/drop(1)", "neg", "add", "load 0", "/drop", "(addc 0 \\drop)",
      // x*1
      "call x", "load 1", "/drop", "(mulc 1 \\drop)",
      // Min(x, 1) - 1/2
      "call x", "load 1", "call(2) Min", "load 1", "load 2", "/drop", "/drop", "load 0.5", "/drop", "addc -0.5"};
  EXPECT_EQ(trace, expected);
}

// Division by a zero known only at run time follows IEEE rules and is no error, unlike the
// constant "x/0". With x = 3, "10/x*3" runs as 30/3 = 10. In "1/(x*1e-320*1e-10)" the product
// underflows to 0, so the result is infinite.
TEST(CalcMachine, RunsOnTheStackAsDescribed) {
  TVars vars;
  vars.Set("x", 3);
  vars.Set("y", 0);
  struct Case {
    const char* formula;
    double value;
  } cases[] = {
      {"y/(y-y)", std::nan("")}, {"x/(y-y)", kInf}, {"x/y", kInf},      {"-x/y", -kInf},       {"x - 5", -2},
      {"(x+1)*(x-1)", 8},        {"10/x*3", 10},     {"1/(x*1e-320*1e-10)", kInf},
      {"x*x*x - 2*x", 21},       {"Min(x, 1) + Max(x, 1)", 4}, {"Lerp(x, 2*x, 0.5)", 4.5},
  };
  for (const Case& c : cases) {
    const double v = Eval(c.formula, &vars);
    // NaN is not equal to itself, so it needs its own check.
    if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(v)) << c.formula;
    else EXPECT_EQ(v, c.value) << c.formula;
  }
}

TEST(CalcMachine, GrowsTheStackForDeepRightOperands) {
  // Each right-nested operand keeps one more value below the top.
  TVars vars;
  vars.Set("x", 1);
  std::string f = "x";
  // Each round adds one: with x = 1 the new value is 1 + old * 1, which leads from 1 to 41 after
  // 40 rounds. The left x of each round waits on the stack until the right side is done.
  for (int i = 0; i < 40; ++i) f = "x+(" + f + ")*x";
  TExpressionParser p;
  CompileInto(p, f, &vars);
  ASSERT_EQ(p.ErrorCode, 0);
  TCalcStack stack;
  stack.Push(-8);  // values of the caller below the program's
  stack.Push(-7);
  ASSERT_TRUE(p.Cmds.Run(stack));
  // The two values of the caller and the one result; the waiting operands are all used up.
  EXPECT_EQ(stack.Count, 3);
  EXPECT_EQ(stack.Top, 41);
  EXPECT_GE(stack.Items.size(), 40u);
  EXPECT_EQ(stack.Pop(), 41);
  EXPECT_EQ(stack.Top, -7);
}

TEST(CalcMachine, KeepsTheStackContract) {
  TVars vars;
  vars.Set("x", 2);
  TExpressionParser p;
  CompileInto(p, "x + 1", &vars);
  // An empty program leaves the stack untouched.
  TCalcCmdList empty;
  TCalcStack stack;
  stack.Push(5);
  stack.Push(6);
  EXPECT_TRUE(empty.Run(stack));
  EXPECT_EQ(stack.Count, 2);
  EXPECT_EQ(stack.Top, 6);
  // A stack with values below the top keeps them.
  EXPECT_TRUE(p.Cmds.Run(stack));
  EXPECT_EQ(stack.Count, 3);
  EXPECT_EQ(stack.Top, 3);
  EXPECT_EQ(stack.Pop(), 3);
  EXPECT_EQ(stack.Pop(), 6);
  EXPECT_EQ(stack.Pop(), 5);
  EXPECT_EQ(stack.Count, 0);
  // Pop gives back what Top last held and does not take Count below 0.
  EXPECT_EQ(stack.Pop(), 5);  // an empty stack stays empty
  EXPECT_EQ(stack.Count, 0);
  // Count 0: Top starts at 0 and one value is left.
  stack.Top = 99;
  EXPECT_TRUE(p.Cmds.Run(stack));
  EXPECT_EQ(stack.Count, 1);
  EXPECT_EQ(stack.Top, 3);
  // A count the storage cannot hold is not trusted.
  TCalcStack broken;
  // The run treats the stack as empty, so Count ends at 1 and not at 1001.
  broken.Count = 1000;
  EXPECT_TRUE(p.Cmds.Run(broken));
  EXPECT_EQ(broken.Count, 1);
  EXPECT_EQ(broken.Top, 3);
  // Points come out narrowed, y on top.
  TCalcStack points;
  points.Push(1.5);
  points.Push(1e300);
  // 1.5 was pushed first and becomes X. 1e300 is beyond the range of float, so Y becomes infinite.
  const TCalcStack::TPointF pt = points.PopPoint();
  EXPECT_EQ(pt.X, 1.5f);
  EXPECT_EQ(pt.Y, std::numeric_limits<float>::infinity());
  // The point took both values. Unlike Pop, PopPoint throws when the stack is empty.
  EXPECT_THROW(points.PopPoint(), std::exception);
}

TEST(CalcMachine, CommandListsHoldTheirFunctions) {
  TRef<TTestVar> var = MakeRef<TTestVar>("v", 4);
  TCalcCmdList list;
  list.AddCall(TRef<TCalcFunc>(var.Get()));
  list.Add(kCalcMulC, 2);
  // One reference is held by var and one by the list; the temporary made for AddCall has already
  // released its own.
  EXPECT_EQ(var->RefCount(), 2);
  {
    // Copying a list takes another reference for each call in it, and the end of the block gives
    // it back.
    TCalcCmdList copy = list;
    EXPECT_EQ(var->RefCount(), 3);
    TCalcStack stack;
    EXPECT_TRUE(copy.Run(stack));
    EXPECT_EQ(stack.Top, 8);
  }
  EXPECT_EQ(var->RefCount(), 2);
  // Valid positions run from 0 to Count - 1, and Count is 2 here.
  EXPECT_FALSE(list.Delete(2));
  EXPECT_FALSE(list.Delete(-1));
  // Removing the call releases its function, and the steps behind it move up, so "mulc 2" is now
  // at 0.
  EXPECT_TRUE(list.Delete(0));
  EXPECT_EQ(var->RefCount(), 1);
  EXPECT_EQ(list.Count, 1);
  EXPECT_EQ(CalcCmdText(list.Items[0]), "mulc 2");
  list.AddCall(MakeRef<TTestVar>("", 0));
  EXPECT_EQ(CalcCmdText(list.Items[1]), "call ???");
  list.Clear();
  EXPECT_EQ(list.Count, 0);
}

// Round takes halves to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Ceil keeps only 32
// bits: 2147483648 turns negative and 4294967296 becomes 0. Round and Trunc give the lowest 64-bit
// integer when the value does not fit, even for a large positive one. Frac keeps the sign of its
// argument.
TEST(CalcLibrary, MatchesTheWrittenDefinitions) {
  struct Case {
    const char* formula;
    double value;
  } cases[] = {
      {"Round(2.5)", 2},          {"Round(3.5)", 4},          {"Round(-2.5)", -2},
      {"Trunc(-1.7)", -1},        {"Ceil(-1.5)", -1},         {"Ceil(1.2)", 2},
      {"Ceil(2147483648)", -2147483648.0}, {"Ceil(4294967296)", 0}, {"Ceil(2147483647.5)", -2147483648.0},
      {"Frac(-1.25)", -0.25},     {"Frac(1e300)", 0},         {"Power(-2, 3)", -8},
      {"Power(0, 0)", 1},         {"Power(0, -1)", kInf},     {"Power(2, -2)", 0.25},
      {"Lerp(10, 20, 0.25)", 12.5}, {"ArcTan2(1, 0)", M_PI / 2}, {"ArcTan2(-1, 0)", -M_PI / 2},
      {"ArcTan2(0, 0)", 0},       {"ArcTan2(0, -1)", M_PI},   {"Max(2, 1)", 2},
      {"Min(2, 1)", 1},           {"Hypot(0, 0)", 0},         {"Hypot(3, 4)", 5},
      {"Round(1e300)", -9223372036854775808.0}, {"Trunc(1e999)", -9223372036854775808.0},
      {"Abs(-0) + Sqr(-3)", 9},   {"ArcCos(-1)", M_PI},       {"ArcCos(1)", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.formula), c.value) << c.formula;
  struct NanCase {
    const char* formula;
  } nanCases[] = {{"Power(-8, 1/3)"}, {"Sqrt(-1)"}, {"ArcSin(1.5)"}, {"ArcCos(-2)"}};
  for (const NanCase& c : nanCases) EXPECT_TRUE(std::isnan(Eval(c.formula))) << c.formula;
  // With a NaN among the arguments Min and Max give the second one.
  TVars vars;
  vars.Set("a", std::nan(""));
  vars.Set("b", 1);
  EXPECT_EQ(Eval("Min(a, b)", &vars), 1);
  EXPECT_EQ(Eval("Max(a, b)", &vars), 1);
  // The order of the arguments matters: here NaN is the second one and comes out, so the two
  // cannot be exchanged freely.
  EXPECT_TRUE(std::isnan(Eval("Min(b, a)", &vars)));
  EXPECT_TRUE(std::isnan(Eval("Max(b, a)", &vars)));
}

TEST(CalcLibrary, RndDrawsFromTheSharedGenerator) {
  TExpressionParser p;
  CompileInto(p, "Rnd", nullptr);
  ASSERT_EQ(Listing(p.Cmds), "call Rnd");
  RandSeed(5489);
  const uint32_t raw = RandomNext32();
  // Seeding again makes the program draw the very number that raw holds, so the expected value can
  // be worked out from it.
  RandSeed(5489);
  TCalcStack stack;
  ASSERT_TRUE(p.Cmds.Run(stack));
  // Scales 32 random bits to a whole number from 0 to 2147483646, without a modulo.
  const uint64_t r = (static_cast<uint64_t>(raw) * 2147483647u) >> 32;
  EXPECT_EQ(stack.Top, static_cast<double>(r) / 2147483646.0);
  // Every run draws anew; values stay in [0, 1].
  double last = stack.Top;
  bool changed = false;
  for (int i = 0; i < 200; ++i) {
    // Drops the last result, so that the stack does not grow with each run.
    stack.Count = 0;
    ASSERT_TRUE(p.Cmds.Run(stack));
    EXPECT_GE(stack.Top, 0);
    EXPECT_LE(stack.Top, 1);
    changed = changed || stack.Top != last;
    last = stack.Top;
  }
  EXPECT_TRUE(changed);
  // The largest draw reaches 1 exactly: the divisor is one below the range.
  EXPECT_EQ(static_cast<double>((static_cast<uint64_t>(UINT32_MAX) * 2147483647u) >> 32) / 2147483646.0, 1.0);
}

TEST(CalcRegistry, FindsRegistersAndHides) {
  EXPECT_TRUE(FindCalcFunc("SQRT"));
  EXPECT_TRUE(FindCalcFunc("arctan2"));
  EXPECT_FALSE(FindCalcFunc("Sqrt2"));
  EXPECT_FALSE(FindCalcFunc("QSplineGraph2"));
  // The name is looked up inside a longer text: 5 bytes from offset 2 are "hypot".
  const TByteString text("1+hypot(3,4)");
  TRef<TCalcFunc> f = FindCalcFunc(text, 2, 5);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ArgCount, 2);
  RegisterCalcFunc(MakeRef<TMathConst>("", 1));  // not entered
  EXPECT_FALSE(FindCalcFunc(""));
  RegisterCalcFunc(MakeCalcConst("TestHidden", 1));
  EXPECT_EQ(Eval("TestHidden"), 1);
  // Names differing only in case are the same entry, and the newer function hides the older one.
  RegisterCalcFunc(MakeCalcConst("testhidden", 2));
  EXPECT_EQ(Eval("TESTHIDDEN"), 2);
  // A constant that is made but not registered is not found.
  TRef<TMathConst> local = MakeCalcConst("TestLocal", 3);
  EXPECT_FALSE(FindCalcFunc("TestLocal"));
  EXPECT_EQ(local->ArgCount, 0);
  EXPECT_TRUE(local->Foldable);
}

// Every function of the library, with constant arguments (folded while
// compiling) and with variables (run by the machine), against a reference
// script that applies the written definitions.
TEST(CalcLibraryOracle, AgreesWithTheReferenceWithinOneUlp) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<double> args;
  } cases[] = {
      {"Sin", {0.5}},          {"Sin", {-3.0}},         {"Sin", {1e22}},        {"Sin", {kInf}},
      {"Cos", {0.5}},          {"Cos", {1e300}},        {"Cos", {nan}},         {"Tan", {1.0}},
      {"Tan", {M_PI / 2}},     {"Tan", {-0.75}},        {"Cotan", {1.0}},       {"Cotan", {0.0}},
      {"Cotan", {-2.5}},       {"ArcSin", {0.5}},       {"ArcSin", {-1.0}},     {"ArcSin", {1.0}},
      {"ArcSin", {1e-300}},    {"ArcSin", {2.0}},       {"ArcCos", {0.5}},      {"ArcCos", {-0.999}},
      {"ArcCos", {0.0}},       {"ArcCos", {nan}},       {"ArcTan", {1.0}},      {"ArcTan", {-kInf}},
      {"ArcTan", {1e-5}},      {"ArcTan2", {1.0, 1.0}}, {"ArcTan2", {-1.0, -1.0}}, {"ArcTan2", {0.0, -2.0}},
      {"ArcTan2", {3.0, 0.0}}, {"ArcTan2", {kInf, kInf}}, {"Hypot", {3.0, 4.0}}, {"Hypot", {1e300, 1e300}},
      {"Hypot", {-5.0, 1e-300}}, {"Hypot", {kInf, 1.0}}, {"Hypot", {0.0, -7.0}}, {"Sqrt", {2.0}},
      {"Sqrt", {-0.0}},        {"Sqrt", {1e-310}},      {"Sqrt", {kInf}},       {"Power", {2.0, 0.5}},
      {"Power", {-2.0, 31.0}}, {"Power", {1.0000001, 2147483647.0}}, {"Power", {10.0, -3.0}}, {"Power", {0.0, -2.0}},
      {"Power", {-0.5, 2147483648.0}}, {"Power", {nan, 0.0}}, {"Power", {kInf, -1.0}}, {"Power", {2.0, 1e10}},
      {"Power", {0.0, 2.5}},   {"Pow", {3.0, 2.0}},     {"Pow", {1.5, -7.0}},   {"Pow", {2.0, -1e10}},
      {"Sqr", {1e200}},        {"Sqr", {-3.5}},         {"Abs", {-0.0}},        {"Abs", {-kInf}},
      {"Frac", {2.75}},        {"Frac", {-1e15 - 0.5}}, {"Frac", {4503599627370495.5}}, {"Frac", {kInf}},
      {"Round", {0.5}},        {"Round", {-1.5}},       {"Round", {9.2e18}},    {"Round", {nan}},
      {"Trunc", {-2.9}},       {"Trunc", {-9.3e18}},    {"Trunc", {1e15 + 0.75}}, {"Ceil", {0.1}},
      {"Ceil", {-0.1}},        {"Ceil", {6442450943.5}}, {"Ceil", {-2147483649.0}}, {"Ceil", {nan}},
      {"Lerp", {1.0, 3.0, 0.1}}, {"Lerp", {-1e300, 1e300, 0.5}}, {"Lerp", {kInf, 1.0, 0.0}}, {"Min", {-0.0, 0.0}},
      {"Min", {nan, 2.0}},     {"Min", {2.0, nan}},     {"Max", {0.0, -0.0}},   {"Max", {nan, -1.0}},
      {"Max", {-1.0, nan}},    {"Max", {-kInf, kInf}},
  };
  // Writes a double as formula text. 17 significant digits bring back the same double. The formula
  // language has no word for NaN or infinity, so these come from an overflowing number and from
  // the difference of two such numbers.
  auto literal = [](double v) -> std::string {
    if (std::isnan(v)) return "(1e999-1e999)";
    if (std::isinf(v)) return v > 0 ? "1e999" : "-1e999";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  };
  // Entry i belongs to cases[i]; the loop that compares the results relies on this order.
  std::vector<std::string> folded;
  for (const Case& c : cases) {
    std::string f = std::string(c.name) + "(";
    for (size_t i = 0; i < c.args.size(); ++i) f += (i ? ", " : "") + literal(c.args[i]);
    folded.push_back(f + ")");
  }
  // Whole expressions: constants, IEEE cases and folding.
  const std::vector<std::string> expressions = {
      "Pi",
      "Pi*2 - 1/3",
      "1e308*10",
      "-1e308*10 + 1",
      "(1e999-1e999)*0",
      "1/1e999",
      "Sqrt(Sqr(3) + Sqr(4))",
      "Lerp(Min(1, 2), Max(3, 4), Frac(2.25))",
      "Power(2, 1/2) * Power(2, 0.5)",
      "ArcTan2(Sin(1), Cos(1))",
      "Hypot(1e-320, 1e-320)",
      "4.9406564584124654e-324 / 2",
  };

  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  {
    // The inner block closes the file, so everything is written before the script reads it.
    std::ofstream in(dir.File("cases.txt"));
    for (const std::string& f : folded) in << f << "\n";
    for (const std::string& f : expressions) in << f << "\n";
  }
  const std::string script = std::string(OV_SOURCE_DIR) + "/tests/show/calc_oracle.py";
  ASSERT_TRUE(testing_imaging::RunProgram({"/usr/bin/python3", script, dir.File("cases.txt"), dir.File("out.txt")}));
  std::ifstream out(dir.File("out.txt"));
  std::vector<double> expected;
  // One result per line in the order of the formulas; strtod also reads "inf" and "nan".
  for (std::string line; std::getline(out, line);) expected.push_back(std::strtod(line.c_str(), nullptr));
  // Must stop the test on a mismatch, since the loops below index expected by position.
  ASSERT_EQ(expected.size(), folded.size() + expressions.size());

  TVars vars;
  for (size_t i = 0; i < folded.size(); ++i) {
    const double got = Eval(folded[i]);
    EXPECT_LE(UlpDistance(got, expected[i]), 1u) << folded[i] << " gives " << got << ", reference " << expected[i];
    // The same call on variables runs through the machine instead.
    const Case& c = cases[i];
    std::string f = std::string(c.name) + "(";
    // One name for each argument. Three are enough, as Lerp has the most with three.
    const char* names[] = {"a", "b", "c"};
    for (size_t k = 0; k < c.args.size(); ++k) {
      vars.Set(names[k], c.args[k]);
      f += std::string(k ? ", " : "") + names[k];
    }
    f += ")";
    const double run = Eval(f, &vars);
    EXPECT_LE(UlpDistance(run, expected[i]), 1u) << folded[i] << " on variables gives " << run;
  }
  for (size_t i = 0; i < expressions.size(); ++i) {
    const double got = Eval(expressions[i]);
    // The whole expressions were written after the single calls, so their results start behind
    // them.
    const double want = expected[folded.size() + i];
    EXPECT_LE(UlpDistance(got, want), 1u) << expressions[i] << " gives " << got << ", reference " << want;
  }
}

// A length is given for the text with the zero byte, because the string would otherwise end there;
// its four bytes add 1 and 2. Variables are not passed, so in "x..y" already x is unknown.
TEST(CalcCompiler, HandlesBadInput) {
  struct Case {
    std::string formula;
    int32_t code;  // 0: compiles to value
    double value;
  } cases[] = {
      {"NaN", 4, 0},
      {"abc def", 4, 0},
      {"1e39 * -1", 0, -1e39},
      {"-1e39", 0, -1e39},
      {"99999999999999999999999999999999999999999", 0, 1e41},
      {"1e-400", 0, 0},
      {std::string("1\0+2", 4), 0, 3},  // control bytes are blanks
      {"1 + 2 +" + std::string(250, ' ') + "3", 0, 6},
      {std::string(257, '1'), 0, 1.1111111111111111e256},
      {"((((", 1, 0},
      {"))))", 1, 0},
      {",", 1, 0},
      {"1,2", 1, 0},
      {"Sin(1,2)", 1, 0},
      {"Lerp(,,)", 1, 0},
      {"x..y", 4, 0},
      {"\xFF\xFE", 1, 0},
      {"1e+", 2, 0},
      {"1E-x", 2, 0},
  };
  for (const Case& c : cases) {
    TExpressionParser p;
    CompileInto(p, c.formula, nullptr);
    EXPECT_EQ(p.ErrorCode, c.code) << c.formula;
    if (c.code == 0) {
      const double v = Eval(c.formula);
      // The tolerance is relative, so an expected 0 has to be met exactly.
      EXPECT_LE(std::fabs(v - c.value), std::fabs(c.value) * 1e-15) << c.formula;
    }
  }
  // Random texts over the formula alphabet: every one either compiles to a
  // program that leaves one value or fails with a code and an empty program.
  const std::string alphabet = "0123456789.eE+-*/(),  xSinMPpowRd\x01\x80";
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 gen(12345);
  TVars vars;
  for (int i = 0; i < 3000; ++i) {
    std::string f;
    const size_t length = gen() % 24;
    for (size_t k = 0; k < length; ++k) f += alphabet[gen() % alphabet.size()];
    TExpressionParser p;
    CompileInto(p, f, &vars);
    if (p.ErrorCode == 0) {
      TCalcStack stack;
      EXPECT_TRUE(p.Cmds.Run(stack)) << f;
      EXPECT_EQ(stack.Count, 1) << f;
    } else {
      EXPECT_EQ(p.Cmds.Count, 0) << f;
      EXPECT_GE(p.TokenStart, 0) << f;
      // The length itself is allowed, for errors at the end of the text.
      EXPECT_LE(p.TokenStart, static_cast<int32_t>(f.size())) << f;
    }
  }
}

}  // namespace in_ovCalcTest
