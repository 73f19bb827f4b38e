// Formulas: the compiler that turns a short arithmetic text into a program
// for a small stack machine (folding what is constant on the way), the
// program itself and the machine that runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ovByteString.h"
#include "show/ovCalcUtils.h"

enum : int32_t {
  kCalcLoad = 0,
  kCalcNeg = 1,
  kCalcAdd = 2,
  kCalcSub = 3,
  kCalcMul = 4,
  kCalcDiv = 5,
  kCalcAddC = 6,
  kCalcMulC = 7,
  kCalcCSub = 8,
  kCalcCDiv = 9,
  kCalcCall = 10,  // + the number of arguments
};

extern const char* const CalcCmdNames[11];

enum : int32_t {
  kCalcNoError = 0,
  kCalcExpected = 1,
  kCalcInvalidNumber = 2,
  kCalcDivisionByZero = 3,
  kCalcUnknownName = 4,
  kCalcCallError = 5,
};

extern const char* const CalcErrorNames[6];

struct TCalcCmd {
  int32_t Cmd = 0;
  double Value = 0;            // the constant of load, addc, mulc, csub, cdiv
  TCalcFunc* Func = nullptr;   // the function of a call (one reference held by the list)
};

// The text of one command as the compiler traces it: "mulc 0.25",
// "call(2) Min", "neg".
std::string CalcCmdText(const TCalcCmd& cmd);

// A compiled program. It holds one reference to the function of every call.
class TCalcCmdList {
 public:
  TCalcCmdList() = default;
  TCalcCmdList(const TCalcCmdList& other);
  TCalcCmdList(TCalcCmdList&& other) noexcept;
  TCalcCmdList& operator=(TCalcCmdList other) noexcept;
  ~TCalcCmdList() { Clear(); }

  std::vector<TCalcCmd> Items;  // size = capacity
  int32_t Count = 0;

  // Runs the program on the stack; false when a function raised an error
  // (the stack then holds a partial state).
  bool Run(TCalcStack& stack) const;
  void Clear();
  int32_t Add(int32_t cmd, double value);
  // Adds call command kCalcCall + ArgCount, taking over the reference.
  int32_t AddCall(TRef<TCalcFunc> func);
  bool Delete(int32_t index);

 private:
  int32_t Append(const TCalcCmd& cmd);
};

// Resolves a name of the formula (text[start, start + length)); nil when
// the caller does not know it.
using TCalcLookup = std::function<TRef<TCalcFunc>(const TByteString& text, int32_t start, int32_t length)>;

// Receives one text per compilation step when set.
extern std::function<void(const std::string&)> CalcTraceHook;

struct TExpressionParser {
  TCalcLookup Lookup;
  int32_t TokenStart = 0;
  int32_t Pos = 0;
  int32_t EndPos = 0;
  int32_t TokenKind = -1;  // -1 end, 0 other, 1 operator/punctuation, 2 number, 3 identifier
  TByteString Text;
  TCalcCmdList Cmds;
  int32_t ErrorCode = 0;
  std::string ErrorText;

  // Compiles Text[start, start + count). On failure Cmds is empty and
  // ErrorCode, ErrorText and TokenStart describe the error.
  bool Compile(int32_t start, int32_t count, TCalcLookup lookup);
  void Clear() { Cmds.Clear(); }

  // Deepest nesting of parentheses and argument lists accepted.
  static constexpr int32_t kMaxNesting = 256;

 private:
  int32_t depth_ = 0;

  bool Fail(int32_t code, std::string text = {});
  bool NextToken();
  bool IsOp(char c) const;
  bool Expression();
  bool Term();
  bool Factor();
  bool ParseCall();
  bool EmitNumber();
  bool EmitOp(char op);
  void EmitMulConst(double k);
  void EmitAddConst(double k);
  void EmitCmd(int32_t cmd, double value);
  void EmitCall(TRef<TCalcFunc> func);
  void Remove(int32_t depth);
  int32_t OperandLength(int32_t depth) const;
  bool ConstAt(int32_t depth, double& value) const;
};
