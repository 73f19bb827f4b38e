// A child process for the command-line tests: prints what it made of its
// own command line, one item a line, in UTF-8.
#include <cstdio>
#include <string>

#include "app/udCommandLine.h"
#include "foundation/SysObj.h"

namespace {

void Print(const char* what, const String& text) { std::printf("%s=%s\n", what, ToUTF8(text).c_str()); }

}  // namespace

int main() {
  LeakReportDisabled = true;
  Print("program", ProgramFileName());
  Print("line", CommandLine());
  for (int32_t i = 0; i < CommandTokens()->GetCount(); ++i) Print("token", CommandTokens()->Get(i));
  for (const char16_t* name : {u"", u"file", u"display"}) {
    TCommand* command = Commands()->Find(name);
    if (!command) continue;
    for (int32_t i = 0; i < command->ParamCount(); ++i) {
      Print(("param-" + ToUTF8(name)).c_str(), command->GetParam(i)->Text);
    }
  }
  return 0;
}
