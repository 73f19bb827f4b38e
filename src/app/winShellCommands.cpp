#include "app/winShellCommands.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "foundation/udFileUtils.h"
#include "platform/win32/winShell.h"

namespace {

// Compared with a command's first word (lower-cased, without its folder and
// without everything from its first "."). The first column is the list shows
// written for Windows are checked against there, kept as it is; beside each
// word stand the Linux programs that do the same here, refused as well.
// A Linux word ending in "*" stands for every word that begins with the
// rest (python3, perl5, mkfs, fsck). Launchers that run their arguments as
// a command count as interpreters: "env sh -c ..." is "sh -c ...".
struct TProhibitedWord {
  const char16_t* Windows;
  const char16_t* Linux;  // blank-separated
};
constexpr TProhibitedWord kProhibitedWords[] = {
    {u">", u""},
    {u"at", u"at batch atq atrm crontab systemd-run"},
    {u"attrib", u"chmod chown chgrp chattr setfacl"},
    {u"call", u"env exec xargs nohup setsid nice ionice timeout stdbuf chrt taskset flock watch script find"},
    {u"cmd", u"sh bash rbash dash ash zsh ksh mksh csh tcsh fish busybox toybox"},
    {u"command", u"python* perl* ruby* node nodejs php* lua* tclsh* wish* awk gawk mawk nawk expect"},
    {u"copy", u"cp install rsync dd"},
    {u"del", u"rm unlink shred"},
    {u"deltree", u"rm"},
    {u"erase", u"rm shred wipe"},
    {u"for", u"xargs parallel find"},
    {u"format", u"mkfs* mke2fs mkswap mkdosfs mformat wipefs blkdiscard"},
    {u"fdisk", u"fdisk sfdisk cfdisk gdisk sgdisk parted partprobe"},
    {u"runonce", u"systemctl service update-rc.d"},
    {u"move", u"mv"},
    {u"net", u"ip nmcli mount umount smbclient"},
    {u"runas", u"sudo su sg newgrp pkexec doas runuser"},
    {u"net1", u"ip nmcli mount umount smbclient"},
    {u"ren", u"mv"},
    {u"rename", u"mv"},
    {u"replace", u"cp install rsync"},
    {u"rmdir", u"rmdir"},
    {u"rd", u"rmdir"},
    {u"recover", u"debugfs fsck* e2fsck"},
    {u"regedit", u"dconf gsettings"},
    {u"rundll", u"ld-linux*"},
    {u"qstart", u""},
    {u"start", u"xdg-open gio kde-open exo-open gnome-open xterm x-terminal-emulator gnome-terminal konsole "
               u"xfce4-terminal"},
    {u"sys", u"grub-install"},
    {u"type", u"cat tee"},
    {u"xcopy", u"cp rsync tar cpio"},
    {u"regsrv", u""},
    {u"regedt32", u"dconf gsettings"},
    {u"regsvr32", u""},
    {u"rcp", u"rcp scp sftp ssh rsh rlogin"},
    {u"ftp", u"ftp sftp lftp curl wget nc ncat netcat socat telnet"},
    {u"tftp", u"tftp atftp"}};

// True when word is one of the blank-separated Linux words.
bool AmongLinuxWords(StringView word, StringView words) {
  size_t i = 0;
  while (i < words.size()) {
    const size_t end = std::min(words.find(u' ', i), words.size());
    const StringView entry = words.substr(i, end - i);
    i = end + 1;
    if (entry.empty()) continue;
    if (entry.back() == u'*') {
      if (word.substr(0, entry.size() - 1) == entry.substr(0, entry.size() - 1)) return true;
    } else if (word == entry) {
      return true;
    }
  }
  return false;
}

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

// A web or mail address (what the shell opens in a browser or mail program,
// never as a program): its last path part is no program name.
bool IsAddress(StringView command) {
  size_t i = 0;
  while (i < command.size() && (command[i] < 33 || command[i] == u'"' || command[i] == u'@')) ++i;
  for (const StringView scheme : {StringView(u"http://"), StringView(u"https://"), StringView(u"mailto:")}) {
    if (command.size() - i < scheme.size()) continue;
    bool same = true;
    for (size_t k = 0; k < scheme.size() && same; ++k) {
      const char16_t c = command[i + k];
      same = (c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c) == scheme[k];
    }
    if (same) return true;
  }
  return false;
}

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
  if (word.empty()) return true;
  const bool address = IsAddress(command);
  for (const TProhibitedWord& prohibited : kProhibitedWords)
    if (word == prohibited.Windows || (!address && AmongLinuxWords(word, prohibited.Linux))) return false;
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
