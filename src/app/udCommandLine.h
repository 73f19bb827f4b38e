// The command line of the process, split into tokens and filed into a store
// of switches: "-name" opens a switch (named in lower case, without the
// dash) and the tokens after it are its parameters; tokens before the first
// switch are the parameters of the switch with the empty name.
//
// Tokens are separated by blanks (every character below code 33). A double
// quote toggles a quoted part in which blanks do not separate; a token's one
// leading and one trailing quote are removed and every other quote dropped.
// There is no escape character.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovHashLists.h"
#include "foundation/ovString.h"
#include "foundation/ovStrings.h"

// One parameter of a switch, its quotes removed and its case kept.
class TCommandItem : public TRefObject {
 public:
  explicit TCommandItem(String text) : Text(std::move(text)) {}

  // The text as a 32-bit decimal integer (optional sign), or def when it is
  // not one.
  int32_t AsInteger(int32_t def) const;

  String Text;
};

// One switch: its key is the name, its list the parameters (TCommandItem,
// held as TRefObject pointers) in command-line order. Freeing the switch
// frees its parameters.
class TCommand : public TKeyItem {
 public:
  TCommand(THashItem* bucket, String key) : TKeyItem(bucket, std::move(key)) {}

  void Dispose() override;

  int32_t ParamCount() const noexcept { return GetCount(); }
  // The parameter at index (0-based), nil when out of range.
  TCommandItem* GetParam(int32_t index) const noexcept;
  // Appends a parameter with that text.
  void AddParam(const String& text);
};

// The switches by name.
class TCommandsStorage : public THashList {
 public:
  TCommandsStorage() : THashList(251) {}

  // Frees every switch with its parameters.
  void Dispose() override;

  TKeyItem* CreateKeyItem(THashItem* bucket, const String& key) override;

  using THashList::Find;
  // The switch of that name, or nil; never creates one. Names are stored in
  // lower case and the name asked for is lowered the same way.
  TCommand* Find(StringView name);
  // The switch of that (already lower-case) name, made when absent.
  TCommand* GetOrAddCommand(const String& name);
};

// Splits text into tokens, appending each to tokens (also one that became
// empty by losing its quotes), and files the non-empty ones into store.
// Either target may be nil.
void ParseCommandLine(StringView text, TStringList* tokens, TCommandsStorage* store);

// The process's own command line, split on first use of any of these and
// freed when the program ends (the last two answer nil after that).
// The executable's path (Windows form).
const String& ProgramFileName();
// The whole command line as the system gives it.
const String& CommandLine();
TStringList* CommandTokens();
TCommandsStorage* Commands();
