// calc-eval 'FORMULA' [name=value ...]: compiles a formula, printing each
// compilation step, then the final program and the value it gives with the
// named variables.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "show/ovCalc.h"

namespace {

// Compiles the formula given as the first argument, echoing the parser's trace while it does, then
// lists the resulting commands and runs them on a fresh stack. Each name=value argument becomes a
// function object that pushes its constant. These objects are built before Compile, because the
// lookup passed to it finds them by name in main's vector.
class TVariable : public TCalcFunc {
 public:
  TVariable(std::string_view name, double value) : TCalcFunc(name, 0, false), Value(value) {}
  double Value;
  void Calc(TCalcStack& stack) override { stack.Push(Value); }
};

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc < 2) {
    std::fprintf(stderr, "usage: calc-eval 'FORMULA' [name=value ...]\n");
    return 2;
  }
  std::vector<TRef<TVariable>> vars;
  for (int i = 2; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    double value = 0;
    // The first '=' splits the argument, so "=3" fails for its empty name and "a=b=1" fails
    // because "b=1" is not a number.
    if (!eq || eq == argv[i] || !TryParseDouble(eq + 1, value)) {
      std::fprintf(stderr, "calc-eval: expected name=value, got '%s'\n", argv[i]);
      return 2;
    }
    vars.push_back(MakeRef<TVariable>(std::string_view(argv[i], static_cast<size_t>(eq - argv[i])), value));
  }
  CalcTraceHook = [](const std::string& text) { std::printf("  %s\n", text.c_str()); };
  TExpressionParser parser;
  parser.Text = TByteString(argv[1]);
  // Arguments are searched in order and the first match wins: after x=1 x=2 the formula sees 1. A
  // null result tells the parser that no variable has this name.
  const bool ok = parser.Compile(0, kWholeRange, [&vars](const TByteString& text, int32_t start, int32_t length) {
    for (const TRef<TVariable>& v : vars)
      if (ByteStringCompareI(v->Name, text, start, length) == 0) return TRef<TCalcFunc>(v.Get());
    return TRef<TCalcFunc>();
  });
  CalcTraceHook = nullptr;
  if (!ok) {
    std::printf("error %d %s%s%s at byte %d\n", parser.ErrorCode, CalcErrorNames[parser.ErrorCode],
                parser.ErrorText.empty() ? "" : ": ", parser.ErrorText.c_str(), parser.TokenStart);
    return 1;
  }
  std::printf("program:\n");
  for (int32_t i = 0; i < parser.Cmds.Count; ++i)
    std::printf("  %s\n", CalcCmdText(parser.Cmds.Items[static_cast<size_t>(i)]).c_str());
  TCalcStack stack;
  if (!parser.Cmds.Run(stack)) {
    std::printf("error: a function failed while running\n");
    return 1;
  }
  std::printf("value: %s\n", FormatShortest(stack.Top).c_str());
  // The top value is printed in any case, but the run counts as a success only when exactly one
  // value is left.
  return stack.Count == 1 ? 0 : 1;
}
