/*
 * Compiles an arithmetic text in one pass into commands for a stack machine, and runs them.
 * Compile drives a recursive descent, Expression over Term over Factor, which emits commands in
 * postfix order while NextToken keeps one token of lookahead. Folding happens as commands are
 * emitted: EmitOp, EmitMulConst, EmitAddConst and ParseCall look back at what Cmds already holds
 * and replace it where constants allow. Text has to be set before Compile; the finished program
 * can then be run repeatedly through TCalcCmdList::Run.
 */
#include "show/ovCalc.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <utility>

#include "foundation/ovString.h"
#include "foundation/udTypes.h"

// Indexed by command code, so the order must follow the command constants. A call with arguments
// has a code above 10, past the end, which is why CalcCmdText handles calls separately.
const char* const CalcCmdNames[11] = {"load", "neg", "add", "sub", "mul", "div", "addc", "mulc", "csub", "cdiv", "call"};
const char* const CalcErrorNames[6] = {"No Error",          "Expected", "Invalid Number Format", "Division by Zerro",
                                       "Unknown Function or Variable", "Function Call Error"};

std::function<void(const std::string&)> CalcTraceHook;

namespace {

void Trace(const std::string& text) {
  if (CalcTraceHook) CalcTraceHook(text);
}

// How many values a command takes from the stack.
int32_t OperandsOf(const TCalcCmd& c) {
  switch (c.Cmd) {
    case kCalcLoad:
      return 0;
    case kCalcNeg:
    case kCalcAddC:
    case kCalcMulC:
    case kCalcCSub:
    case kCalcCDiv:
      return 1;
    case kCalcAdd:
    case kCalcSub:
    case kCalcMul:
    case kCalcDiv:
      return 2;
    default:
      // The argument count is part of the code: 12 is a call that takes two values.
      return c.Cmd - kCalcCall;
  }
}

bool HasConst(int32_t cmd) {
  return cmd == kCalcLoad || cmd == kCalcAddC || cmd == kCalcMulC || cmd == kCalcCSub || cmd == kCalcCDiv;
}

}  // namespace

std::string CalcCmdText(const TCalcCmd& c) {
  if (c.Cmd >= kCalcCall) {
    const int32_t n = c.Cmd - kCalcCall;
    std::string s = n == 0 ? "call" : "call(" + std::to_string(n) + ")";
    return s + " " + (c.Func && !c.Func->Name.IsEmpty() ? std::string(c.Func->Name.View()) : "???");
  }
  std::string s = CalcCmdNames[c.Cmd];
  if (HasConst(c.Cmd)) s += " " + ToUTF8(FloatToStrTrim(c.Value, 16));
  return s;
}

namespace {

// Decimal text to double by the C rules, whatever the process locale; a
// value beyond the range reads as an infinity.
double ParseDecimal(const std::string& text) {
  // Made once and kept. Under a locale with a decimal comma, plain strtod would read 1.5 as 1.
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text.c_str(), nullptr, c);
}

}  // namespace

// --- Command list ---

TCalcCmdList::TCalcCmdList(const TCalcCmdList& other) : Items(other.Items), Count(other.Count) {
  // Copying Items duplicates raw Func pointers, so each copied command needs a reference of its
  // own.
  for (int32_t i = 0; i < Count; ++i) TRefObject::AddRef(Items[static_cast<size_t>(i)].Func);
}

TCalcCmdList::TCalcCmdList(TCalcCmdList&& other) noexcept
    : Items(std::move(other.Items)), Count(std::exchange(other.Count, 0)) {
  // The source must end up with no commands, or its destructor would release references that now
  // belong to this list.
  other.Items.clear();
}

// The parameter is already a separate list, so self-assignment works, and the old program is
// released when the parameter is destroyed.
TCalcCmdList& TCalcCmdList::operator=(TCalcCmdList other) noexcept {
  std::swap(Items, other.Items);
  std::swap(Count, other.Count);
  return *this;
}

void TCalcCmdList::Clear() {
  for (int32_t i = 0; i < Count; ++i) TRefObject::Free(std::exchange(Items[static_cast<size_t>(i)].Func, nullptr));
  Count = 0;
  Items.clear();
  Items.shrink_to_fit();
}

int32_t TCalcCmdList::Append(const TCalcCmd& cmd) {
  // Items.size() is the capacity and Count the used part: 16 slots first, then 32, 64 and so on.
  // Slots from Count on hold default commands.
  if (static_cast<size_t>(Count) >= Items.size()) Items.resize(Items.empty() ? 16 : Items.size() * 2);
  Items[static_cast<size_t>(Count)] = cmd;
  return Count++;
}

int32_t TCalcCmdList::Add(int32_t cmd, double value) {
  TCalcCmd c;
  c.Cmd = cmd;
  c.Value = value;
  return Append(c);
}

int32_t TCalcCmdList::AddCall(TRef<TCalcFunc> func) {
  TCalcCmd c;
  c.Cmd = kCalcCall + func->ArgCount;
  c.Func = func.Detach();
  return Append(c);
}

bool TCalcCmdList::Delete(int32_t index) {
  if (index < 0 || index >= Count) return false;
  TRefObject::Free(std::exchange(Items[static_cast<size_t>(index)].Func, nullptr));
  // The pointers move down with their commands, so no reference count changes; resetting the last
  // slot then leaves no stale pointer beyond Count.
  for (int32_t i = index; i + 1 < Count; ++i) Items[static_cast<size_t>(i)] = Items[static_cast<size_t>(i) + 1];
  --Count;
  Items[static_cast<size_t>(Count)] = TCalcCmd();
  return true;
}

bool TCalcCmdList::Run(TCalcStack& stack) const {
  if (Items.empty()) return true;
  // A stack without storage (or with a count its storage cannot hold)
  // starts empty.
  if (stack.Items.empty() || stack.Count < 0 || static_cast<size_t>(stack.Count) > stack.Items.size() + 1)
    stack.Count = 0;
  if (stack.Count == 0) stack.Top = 0;
  const TCalcCmd* c = Items.data();
  const TCalcCmd* end = c + Count;
  try {
    for (; c != end; ++c) {
      switch (c->Cmd) {
        case kCalcLoad:
          stack.Push(c->Value);
          break;
        case kCalcNeg:
          stack.Top = -stack.Top;
          break;
        case kCalcAdd: {
          // The right operand is on top: for 7 - 2, Pop yields 2 and uncovers 7, which the result
          // overwrites in place. The other two-operand commands work alike.
          const double b = stack.Pop();
          stack.Top = stack.Top + b;
          break;
        }
        case kCalcSub: {
          const double b = stack.Pop();
          stack.Top = stack.Top - b;
          break;
        }
        case kCalcMul: {
          const double b = stack.Pop();
          stack.Top = stack.Top * b;
          break;
        }
        case kCalcDiv: {
          const double b = stack.Pop();
          // A zero divisor met at run time raises no error and gives an infinity or NaN; EmitOp
          // refuses only a constant one.
          stack.Top = stack.Top / b;
          break;
        }
        case kCalcAddC:
          stack.Top = stack.Top + c->Value;
          break;
        case kCalcMulC:
          stack.Top = stack.Top * c->Value;
          break;
        case kCalcCSub:
          stack.Top = c->Value - stack.Top;
          break;
        case kCalcCDiv:
          stack.Top = c->Value / stack.Top;
          break;
        default:
          c->Func->Calc(stack);
          break;
      }
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// --- Compiler ---

bool TExpressionParser::Fail(int32_t code, std::string text) {
  ErrorCode = code;
  ErrorText = std::move(text);
  return false;
}

bool TExpressionParser::NextToken() {
  if (ErrorCode != kCalcNoError) return false;
  const uint8_t* s = Text.Data();
  int32_t p = Pos;
  while (p < EndPos && s[p] <= 32) ++p;
  TokenStart = Pos = p;
  if (p >= EndPos) {
    TokenKind = -1;
    return true;
  }
  auto isDigit = [&](int32_t i) { return i < EndPos && s[i] >= '0' && s[i] <= '9'; };
  auto isAlpha = [&](int32_t i) {
    return i < EndPos && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z') || s[i] == '_');
  };
  const uint8_t b = s[p];
  if (b == '(' || b == ')' || b == '*' || b == '+' || b == ',' || b == '-' || b == '/') {
    TokenKind = 1;
    ++p;
  } else if (isDigit(p)) {
    // A number has to begin with a digit, so .5 is refused while 2. passes. Signs are left to
    // Factor.
    TokenKind = 2;
    while (isDigit(p)) ++p;
    if (p < EndPos && s[p] == '.') {
      ++p;
      while (isDigit(p)) ++p;
    }
    if (p < EndPos && (s[p] == 'E' || s[p] == 'e')) {
      ++p;
      if (p < EndPos && (s[p] == '+' || s[p] == '-')) ++p;
      if (!isDigit(p)) {
        Pos = p;
        return Fail(kCalcInvalidNumber);
      }
      while (isDigit(p)) ++p;
    }
  } else if (isAlpha(p)) {
    TokenKind = 3;
    ++p;
    while (isAlpha(p) || isDigit(p) || (p < EndPos && s[p] == '.')) ++p;
  } else {
    TokenKind = 0;
    ++p;
  }
  Pos = p;
  return true;
}

bool TExpressionParser::IsOp(char c) const {
  return TokenKind == 1 && Text.Data()[TokenStart] == static_cast<uint8_t>(c);
}

bool TExpressionParser::Compile(int32_t start, int32_t count, TCalcLookup lookup) {
  Cmds.Clear();
  Lookup = std::move(lookup);
  const int32_t length = Text.Length();
  start = start < 0 ? 0 : (start > length ? length : start);
  // Compared by subtraction, because start + count could overflow for a large count. A negative
  // count gives an empty range.
  EndPos = count > length - start ? length : start + (count < 0 ? 0 : count);
  Pos = TokenStart = start;
  ErrorCode = kCalcNoError;
  ErrorText.clear();
  depth_ = 0;
  bool ok = NextToken() && Expression();
  if (ok && TokenKind != -1) ok = Fail(kCalcExpected, "Operator");
  if (!ok) Cmds.Clear();
  return ok;
}

bool TExpressionParser::Expression() {
  // The outermost expression counts as a level, hence the + 1: 256 nested parentheses pass and the
  // 257th fails, which bounds the recursion.
  if (depth_ >= kMaxNesting + 1) return Fail(kCalcExpected, "Expression");  // nested too deeply
  ++depth_;
  bool ok = Term();
  while (ok && (IsOp('+') || IsOp('-'))) {
    // Saved before NextToken moves on. Emitting after each right operand makes chains
    // left-associative: 8 - 3 - 2 folds to 5, then to 3.
    const char op = static_cast<char>(Text.Data()[TokenStart]);
    ok = NextToken() && Term() && EmitOp(op);
  }
  --depth_;
  return ok;
}

bool TExpressionParser::Term() {
  bool ok = Factor();
  while (ok && (IsOp('*') || IsOp('/'))) {
    const char op = static_cast<char>(Text.Data()[TokenStart]);
    ok = NextToken() && Factor() && EmitOp(op);
  }
  return ok;
}

bool TExpressionParser::Factor() {
  bool negate = false;
  // Signs are collected in a loop, so a long run of them costs no nesting depth, and two minus
  // signs cancel. The negation is emitted right after the operand and so binds tighter than * and
  // /.
  while (IsOp('+') || IsOp('-')) {
    if (IsOp('-')) negate = !negate;
    if (!NextToken()) return false;
  }
  if (IsOp('(')) {
    if (!NextToken() || !Expression()) return false;
    if (!IsOp(')')) return Fail(kCalcExpected, "Operator or \")\"");
    if (!NextToken()) return false;
  } else if (TokenKind == 2) {
    if (!EmitNumber() || !NextToken()) return false;
  } else if (TokenKind == 3) {
    if (!ParseCall()) return false;
  } else {
    return Fail(kCalcExpected, "Expression");
  }
  return !negate || EmitOp('~');
}

bool TExpressionParser::EmitNumber() {
  // The copy ends where the token ends. In 0x10 the token is just 0, but strtod on the full text
  // would read a hexadecimal number.
  const std::string text(Text.View().substr(static_cast<size_t>(TokenStart), static_cast<size_t>(Pos - TokenStart)));
  EmitCmd(kCalcLoad, ParseDecimal(text));
  return true;
}

bool TExpressionParser::ParseCall() {
  const int32_t nameStart = TokenStart;
  const int32_t nameLength = Pos - TokenStart;
  TRef<TCalcFunc> func;
  if (Lookup) func = Lookup(Text, nameStart, nameLength);
  if (!func) func = FindCalcFunc(Text, nameStart, nameLength);
  if (!func) return Fail(kCalcUnknownName);
  if (!NextToken()) return false;
  const int32_t argCount = func->ArgCount;
  // A name without arguments takes no parentheses: in Pi() the opening one is left unread, and
  // Compile then reports a missing operator.
  if (argCount >= 1) {
    if (!IsOp('(')) return Fail(kCalcExpected, "(");
    if (!NextToken() || !Expression()) return false;
    for (int32_t i = 1; i < argCount; ++i) {
      if (!IsOp(',')) return Fail(kCalcExpected, ",");
      if (!NextToken() || !Expression()) return false;
    }
    if (!IsOp(')')) return Fail(kCalcExpected, ")");
    if (!NextToken()) return false;
  }
  if (!func->Foldable) {
    EmitCall(std::move(func));
    return true;
  }
  // The trailing constant arguments, counted back from the last command.
  int32_t n = 0;
  while (n < argCount && n < Cmds.Count && Cmds.Items[static_cast<size_t>(Cmds.Count - 1 - n)].Cmd == kCalcLoad) ++n;
  TCalcStack local;
  // Pushed deepest first, so local holds the constants in argument order. A load is one whole
  // argument, so the count stays within this call.
  for (int32_t i = n - 1; i >= 0; --i) local.Push(Cmds.Items[static_cast<size_t>(Cmds.Count - 1 - i)].Value);
  if (n == argCount) {
    try {
      func->Calc(local);
    } catch (const std::exception&) {
      // The parser has already read past the arguments, so the error position returns to the name.
      TokenStart = nameStart;
      return Fail(kCalcCallError, std::string(Text.View().substr(static_cast<size_t>(nameStart),
                                                                 static_cast<size_t>(nameLength))));
    }
    for (int32_t i = 0; i < n; ++i) Remove(0);
    EmitCmd(kCalcLoad, local.Top);
    return true;
  }
  TRef<TCalcFunc> replacement;
  if (n >= 1 && func->Optimize(local, replacement)) {
    OV_ASSERT(replacement && replacement->ArgCount < argCount, u"replacement must take fewer arguments");
    // The loads are dropped without checking their kind, so a replacement may absorb only
    // arguments that were on local. Power(x, 2) loses its load 2 and becomes a one-argument call
    // of Sqr.
    for (int32_t i = replacement->ArgCount; i < argCount; ++i) Remove(0);
    EmitCall(std::move(replacement));
    return true;
  }
  EmitCall(std::move(func));
  return true;
}

void TExpressionParser::EmitCmd(int32_t cmd, double value) {
  const int32_t i = Cmds.Add(cmd, value);
  Trace(CalcCmdText(Cmds.Items[static_cast<size_t>(i)]));
}

void TExpressionParser::EmitCall(TRef<TCalcFunc> func) {
  const int32_t i = Cmds.AddCall(std::move(func));
  Trace(CalcCmdText(Cmds.Items[static_cast<size_t>(i)]));
}

void TExpressionParser::Remove(int32_t depth) {
  Cmds.Delete(Cmds.Count - 1 - depth);
  Trace(depth == 0 ? "/drop" : "/drop(" + std::to_string(depth) + ")");
}

int32_t TExpressionParser::OperandLength(int32_t depth) const {
  // Walks back until every value the commands take has been accounted for.
  int32_t i = Cmds.Count - 1 - depth;
  int32_t need = 1;
  int32_t length = 0;
  while (need > 0 && i >= 0) {
    // Each command supplies one needed value and asks for its own operands. For variables x + y
    // the walk meets add (need 2), y (1) and x (0), so the length is 3.
    need += OperandsOf(Cmds.Items[static_cast<size_t>(i)]) - 1;
    ++length;
    --i;
  }
  return length;
}

bool TExpressionParser::ConstAt(int32_t depth, double& value) const {
  const int32_t i = Cmds.Count - 1 - depth;
  if (i < 0 || Cmds.Items[static_cast<size_t>(i)].Cmd != kCalcLoad) return false;
  value = Cmds.Items[static_cast<size_t>(i)].Value;
  return true;
}

bool TExpressionParser::EmitOp(char op) {
  double r = 0, l = 0;
  const bool rConst = ConstAt(0, r);
  if (op == '~') {
    if (rConst) {
      Remove(0);
      EmitCmd(kCalcLoad, -r);
    } else {
      EmitCmd(kCalcNeg, 0);
    }
    return true;
  }
  if (op != '+' && op != '-' && op != '*' && op != '/') {
    Trace(std::string("unknown operator ") + op);
    return Fail(kCalcUnknownName);
  }
  if (op == '/' && rConst && r == 0) return Fail(kCalcDivisionByZero);
  // The right operand's commands end the list, so their number is the depth at which the left
  // operand's last command sits.
  const int32_t lDepth = OperandLength(0);
  const bool lConst = ConstAt(lDepth, l);
  if (rConst && lConst) {
    Remove(0);
    Remove(0);
    const double v = op == '+' ? r + l : op == '-' ? l - r : op == '*' ? r * l : l / r;
    EmitCmd(kCalcLoad, v);
  } else if (rConst) {
    // Subtraction becomes adding -r and division multiplying by 1 / r, so chains can merge: x - 3
    // + 5 ends as addc 2.
    Remove(0);
    if (op == '+') EmitAddConst(r);
    else if (op == '-') EmitAddConst(-r);
    else if (op == '*') EmitMulConst(r);
    else EmitMulConst(1 / r);
  } else if (lConst) {
    // The constant lies below the right operand; without it, that operand's last command is free
    // to merge.
    Remove(lDepth);
    if (op == '+') {
      EmitAddConst(l);
    } else if (op == '-') {
      // A subtraction from zero is a negation.
      if (std::fabs(l) < 1e-8) EmitCmd(kCalcNeg, 0);
      else EmitCmd(kCalcCSub, l);
    } else if (op == '*') {
      EmitMulConst(l);
    } else {
      // Neither csub nor cdiv is merged with an earlier command here: 5 - (x + 2) stays addc 2,
      // csub 5.
      EmitCmd(kCalcCDiv, l);
    }
  } else {
    EmitCmd(op == '+' ? kCalcAdd : op == '-' ? kCalcSub : op == '*' ? kCalcMul : kCalcDiv, 0);
  }
  return true;
}

void TExpressionParser::EmitMulConst(double k) {
  int32_t cmd = kCalcMulC;
  double c = k;
  // Merges k into the command just before: x * 2 * 3 gives mulc 6, 12 / x * 2 gives cdiv 24, and
  // -x * 3 gives mulc -3. The value is taken before Remove, since last refers into Cmds.
  if (Cmds.Count > 0) {
    const TCalcCmd& last = Cmds.Items[static_cast<size_t>(Cmds.Count - 1)];
    if (last.Cmd == kCalcMulC || last.Cmd == kCalcCDiv) {
      cmd = last.Cmd;
      c = k * last.Value;
      Remove(0);
    } else if (last.Cmd == kCalcNeg) {
      c = -k;
      Remove(0);
    }
  }
  if (cmd == kCalcMulC) {
    // Tested after merging, so x * 4 / 4 leaves no command. cdiv is excluded, because 1 / x is not
    // x.
    if (std::fabs(c - 1) < 1e-8) {
      Trace("(mulc 1 \\drop)");
      return;
    }
    if (std::fabs(c + 1) < 1e-8) {
      EmitCmd(kCalcNeg, 0);
      return;
    }
  }
  EmitCmd(cmd, c);
}

void TExpressionParser::EmitAddConst(double k) {
  int32_t cmd = kCalcAddC;
  double c = k;
  if (Cmds.Count > 0) {
    const TCalcCmd& last = Cmds.Items[static_cast<size_t>(Cmds.Count - 1)];
    if (last.Cmd == kCalcAddC || last.Cmd == kCalcCSub) {
      cmd = last.Cmd;
      c = k + last.Value;
      Remove(0);
    } else if (last.Cmd == kCalcNeg) {
      cmd = kCalcCSub;
      Remove(0);
    }
  }
  // The limit is absolute: an addend smaller than 1e-8 in size vanishes. A csub of zero still has
  // to change the sign, so 3 - x - 3 becomes neg.
  if (std::fabs(c) < 1e-8) {
    if (cmd == kCalcAddC) {
      Trace("(addc 0 \\drop)");
      return;
    }
    EmitCmd(kCalcNeg, 0);
    return;
  }
  EmitCmd(cmd, c);
}
