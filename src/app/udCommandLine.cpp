#include "app/udCommandLine.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "foundation/ovStringUtils.h"
#include "foundation/udFileUtils.h"
#include "foundation/udStringUtils.h"
#include "foundation/winFileAPI.h"

int32_t TCommandItem::AsInteger(int32_t def) const { return StrToIntDefW(Text, def); }

void TCommand::Dispose() {
  FreeAll();
  TKeyItem::Dispose();
}

TCommandItem* TCommand::GetParam(int32_t index) const noexcept {
  return static_cast<TCommandItem*>(static_cast<TRefObject*>(Get(index)));
}

void TCommand::AddParam(const String& text) {
  TCommandItem* item = MakeRef<TCommandItem>(text).Detach();
  if (Add(static_cast<TRefObject*>(item)) < 0) TRefObject::Free(item);
}

void TCommandsStorage::Dispose() {
  Clear(true);
  THashList::Dispose();
}

TKeyItem* TCommandsStorage::CreateKeyItem(THashItem* bucket, const String& key) {
  return new TCommand(bucket, key);
}

TCommand* TCommandsStorage::Find(StringView name) {
  TKeyItem* item = nullptr;
  THashList::Find(LowerCaseW(name), item);
  return static_cast<TCommand*>(item);
}

TCommand* TCommandsStorage::GetOrAddCommand(const String& name) {
  return static_cast<TCommand*>(GetOrAdd(name));
}

namespace {

constexpr char16_t kQuote = u'"';

bool IsBlank(char16_t c) { return c < 33; }

// One leading and one trailing quote removed, then every other quote.
String Unquote(StringView token) {
  if (!token.empty() && token.front() == kQuote) token.remove_prefix(1);
  if (!token.empty() && token.back() == kQuote) token.remove_suffix(1);
  String out;
  out.reserve(token.size());
  for (char16_t c : token) {
    if (c != kQuote) out += c;
  }
  return out;
}

}  // namespace

void ParseCommandLine(StringView text, TStringList* tokens, TCommandsStorage* store) {
  String current;  // the switch the next parameters belong to
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i >= n) break;
    const size_t start = i;
    bool quoted = false;
    for (; i < n; ++i) {
      if (text[i] == kQuote) {
        quoted = !quoted;
      } else if (!quoted && IsBlank(text[i])) {
        break;
      }
    }
    const String token = Unquote(text.substr(start, i - start));
    if (tokens) tokens->Add(token);
    if (!store || token.empty()) continue;
    if (token.front() == u'-') {
      current = LowerCaseW(StringView(token).substr(1));
      store->GetOrAddCommand(current);
    } else {
      store->GetOrAddCommand(current)->AddParam(token);
    }
  }
}

namespace {

struct TCommandLineState {
  String ProgramFileName;
  String CommandLine;
  TStringList* Tokens = nullptr;
  TCommandsStorage* Commands = nullptr;
};

TCommandLineState& State() {
  static TCommandLineState state;
  static std::once_flag once;
  std::call_once(once, [] {
    state.ProgramFileName = ExeFileName();
    state.CommandLine = FileAPIClass->GetCommandLine();
    TRef<TStringList> tokens = MakeRef<TStringList>();
    TRef<TCommandsStorage> commands = MakeRef<TCommandsStorage>();
    ParseCommandLine(state.CommandLine, tokens.Get(), commands.Get());
    state.Tokens = tokens.Detach();
    state.Commands = commands.Detach();
    // Registered after the first use, so it runs before the live-object
    // report of SysObj and the store is not reported as a leak.
    std::atexit([] {
      TRefObject::Free(std::exchange(state.Tokens, nullptr));
      TRefObject::Free(std::exchange(state.Commands, nullptr));
      state.CommandLine.clear();
      state.ProgramFileName.clear();
    });
  });
  return state;
}

}  // namespace

const String& ProgramFileName() { return State().ProgramFileName; }
const String& CommandLine() { return State().CommandLine; }
TStringList* CommandTokens() { return State().Tokens; }
TCommandsStorage* Commands() { return State().Commands; }
