#include "app/winShellCommands.h"

#include <mutex>
#include <utility>

#include "foundation/udFileUtils.h"
#include "platform/win32/winShell.h"

namespace {

// Compared with a command's first word. They stay as they are: commands of
// shows written for Windows are checked against the same list there.
constexpr const char16_t* kProhibitedWords[] = {
    u">",       u"at",     u"attrib", u"call",     u"cmd",    u"command", u"copy",     u"del",
    u"deltree", u"erase",  u"for",    u"format",   u"fdisk",  u"runonce", u"move",     u"net",
    u"runas",   u"net1",   u"ren",    u"rename",   u"replace", u"rmdir",  u"rd",       u"recover",
    u"regedit", u"rundll", u"qstart", u"start",    u"sys",    u"type",    u"xcopy",    u"regsrv",
    u"regedt32", u"regsvr32", u"rcp", u"ftp",      u"tftp"};

std::mutex gNoticeLock;

TProhibitedCommandNotice& Notice() {
  static TProhibitedCommandNotice* notice = new TProhibitedCommandNotice(
      [](win32::HWND owner, const String& text) { win32::MessageBoxW(owner, text, u"", win32::MB_OK); });
  return *notice;
}

bool IsBlankOrTab(char16_t c) { return c == u' ' || c == u'\t'; }

// Blanks here are every character below code 33 (tabs, line ends included).
String TrimBlanks(StringView s) {
  size_t start = 0, end = s.size();
  while (start < end && s[start] < 33) ++start;
  while (end > start && s[end - 1] < 33) --end;
  return String(s.substr(start, end - start));
}

String WithoutQuotes(StringView s) {
  String r;
  for (char16_t c : s)
    if (c != u'"') r += c;
  return r;
}

// One leading and one trailing double quote removed when s is longer than 5.
String StripLongQuotes(const String& s) {
  if (s.size() <= 5) return s;
  String r = s;
  if (!r.empty() && r.front() == u'"') r.erase(0, 1);
  if (!r.empty() && r.back() == u'"') r.pop_back();
  return r;
}

bool NotFound(intptr_t result) { return result == win32::SE_ERR_FNF || result == win32::SE_ERR_PNF; }

}  // namespace

TProhibitedCommandNotice SetProhibitedCommandNotice(TProhibitedCommandNotice notice) {
  std::lock_guard<std::mutex> guard(gNoticeLock);
  return std::exchange(Notice(), std::move(notice));
}

String CommandWord(StringView command) {
  if (command.find(u'>') != StringView::npos) return u">";
  String cleaned;
  bool quoted = false;
  for (char16_t c : command) {
    if (c == u'"') {
      quoted = !quoted;
      continue;
    }
    if (c == u'@' || c == u'|') continue;
    cleaned += quoted && IsBlankOrTab(c) ? u'_' : c;
  }
  size_t i = 0;
  while (i < cleaned.size() && IsBlankOrTab(cleaned[i])) ++i;
  String word;
  for (; i < cleaned.size() && !IsBlankOrTab(cleaned[i]); ++i) {
    const char16_t c = cleaned[i];
    word += c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
  }
  if (word.empty()) return word;
  if (const size_t slash = word.rfind(u'\\'); slash != String::npos) word.erase(0, slash + 1);
  if (const size_t slash = word.rfind(u'/'); slash != String::npos) word.erase(0, slash + 1);
  if (const size_t dot = word.find(u'.'); dot != String::npos) word.resize(dot);
  return word;
}

bool IsAllowedCommand(StringView command) {
  const String word = CommandWord(command);
  for (const char16_t* prohibited : kProhibitedWords)
    if (word == prohibited) return false;
  return true;
}

std::vector<String> SplitCommandLine(StringView commandLine) {
  std::vector<String> commands;
  if (commandLine.find(u',') == StringView::npos) {
    commands.push_back(TrimBlanks(commandLine));
    return commands;
  }
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= commandLine.size(); ++i) {
    if (i < commandLine.size() && commandLine[i] == u'"') quoted = !quoted;
    if (i == commandLine.size() || (commandLine[i] == u',' && !quoted)) {
      commands.push_back(TrimBlanks(commandLine.substr(start, i - start)));
      start = i + 1;
    }
  }
  return commands;
}

TShellCommand SplitCommand(StringView command) {
  const bool startsQuoted = !command.empty() && command[0] == u'"';
  String file;
  size_t i = 0;
  for (; i < command.size(); ++i) {
    const char16_t c = command[i];
    if (i > 0 && (c == u'"' || (!startsQuoted && c == u' '))) break;
    if (c != u'"') file += c;
  }
  const StringView rest = i < command.size() ? command.substr(i + 1) : StringView();
  TShellCommand result;
  result.File = TrimBlanks(file);
  result.Parameters = TrimBlanks(WithoutQuotes(rest));
  if (startsQuoted) result.File = u"\"" + result.File + u"\"";
  if (!result.Parameters.empty() && rest.find(u'"') != StringView::npos)
    result.Parameters = u"\"" + result.Parameters + u"\"";
  return result;
}

intptr_t ShellRun(win32::HWND owner, StringView file, StringView parameters, StringView folder) {
  bool wasTopmost = false;
  if (owner != 0) {
    const auto exStyle = win32::GetWindowLongPtrW(owner, win32::GWL_EXSTYLE);
    wasTopmost = (exStyle & win32::WS_EX_TOPMOST) != 0;
    if (wasTopmost) win32::SetWindowLongPtrW(owner, win32::GWL_EXSTYLE, exStyle & ~win32::LONG_PTR(win32::WS_EX_TOPMOST));
  }
  const intptr_t result = win32::ShellExecuteW(owner, u"", file, parameters, folder, win32::SW_SHOW);
  if (result <= 32 && wasTopmost) {
    const auto exStyle = win32::GetWindowLongPtrW(owner, win32::GWL_EXSTYLE);
    win32::SetWindowLongPtrW(owner, win32::GWL_EXSTYLE, exStyle | win32::LONG_PTR(win32::WS_EX_TOPMOST));
  }
  return result;
}

intptr_t RunCommandLine(StringView commandLine, StringView folder, win32::HWND owner) {
  const std::vector<String> commands = SplitCommandLine(commandLine);
  for (const String& command : commands) {
    if (!IsAllowedCommand(command)) {
      TProhibitedCommandNotice notice;
      {
        std::lock_guard<std::mutex> guard(gNoticeLock);
        notice = Notice();
      }
      if (notice) notice(owner, kProhibitedCommandText);
      return 0;
    }
  }
  intptr_t result = 0;
  for (const String& command : commands) {
    TShellCommand parts = SplitCommand(command);
    if (parts.File.empty()) continue;
    result = ShellRun(owner, parts.File, parts.Parameters, u"");
    if (!NotFound(result)) continue;
    if (parts.Parameters.empty()) {
      const String file = StripLongQuotes(parts.File);
      result = ShellRun(owner, ExtractLastPathPart(file), u"", folder);
      if (NotFound(result)) {
        String base(folder);
        if (base.size() > 3 && base.back() == u'\\') base.pop_back();
        result = ShellRun(owner, base + u"\\" + file, u"", u"");
      }
    } else {
      result = ShellRun(owner, StripLongQuotes(parts.File), StripLongQuotes(parts.Parameters), folder);
    }
  }
  return result;
}

void RunShowCommand(StringView commandLine) { RunCommandLine(commandLine, u"", 0); }

void RunShowCommandFor(win32::HWND owner, StringView commandLine, StringView folder) {
  if (owner != 0) win32::SendMessageW(owner, win32::WM_NCACTIVATE, 0, 0);
  RunCommandLine(commandLine, folder, owner);
}

intptr_t ShellPrintFile(StringView fileName) {
  return win32::ShellExecuteW(0, u"print", fileName, u"", u"", win32::SW_SHOWNORMAL);
}
