#include "app/winShellCommands.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "foundation/udFileUtils.h"
#include "platform/win32/winShell.h"

namespace {

// The words refused in a command. The first column is compared with the
// command's first word (lower-cased, without its folder and without
// everything from its first "."), as shows written for Windows are checked
// there; it is kept as it is. Beside each word stand the Linux programs
// that do the same here. They judge the program that will actually run:
// the file the command executes once $PATH, the given folder and symbolic
// links are resolved, by its own name (lower-cased). A document (a file
// handed to the desktop's opener) or an address never counts against them.
// A Linux word ending in "*" stands for the rest alone or followed by a
// version: digits and dots ("python3", "python3.11", "tclsh8.6"), or a "."
// and what follows ("mkfs.ext4", "nc.openbsd", "ld-linux-x86-64.so.2");
// "perlen", "wishlist" or "make-believe" is no version.
// Launchers that run their arguments as a command count as interpreters:
// "env sh -c ..." is "sh -c ...".
struct TProhibitedWord {
  const char16_t* Windows;
  const char16_t* Linux;  // blank-separated
};
constexpr TProhibitedWord kProhibitedWords[] = {
    {u">", u""},
    {u"at", u"at batch atq atrm crontab systemd-run"},
    {u"attrib", u"chmod chown chgrp chattr setfacl"},
    {u"call", u"env exec xargs nohup setsid nice ionice timeout stdbuf chrt taskset flock watch script find time "
              u"setarch prlimit strace ltrace gdb valgrind* chroot unshare nsenter ld.so ld-linux.so* "
              u"ld-linux-x86-64.so* ld-linux-aarch64.so* ld-linux-armhf.so* ld64.so* ld-musl-x86_64.so* make* gmake"},
    {u"cmd", u"sh bash rbash dash ash zsh* ksh* mksh csh bsd-csh tcsh fish busybox toybox"},
    {u"command", u"python* perl* ruby* node nodejs php* lua* tclsh* wish* awk gawk mawk nawk original-awk expect"},
    {u"copy", u"cp install rsync dd ln"},
    {u"del", u"rm unlink shred truncate"},
    {u"deltree", u"rm"},
    {u"erase", u"rm shred wipe truncate"},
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
    {u"replace", u"cp install rsync sed patch"},
    {u"rmdir", u"rmdir"},
    {u"rd", u"rmdir"},
    {u"recover", u"debugfs fsck* e2fsck"},
    {u"regedit", u"dconf gsettings"},
    {u"rundll", u"ld.so ld-linux.so* ld-linux-x86-64.so* ld-linux-aarch64.so* ld-linux-armhf.so*"},
    {u"qstart", u""},
    {u"start", u"xdg-open gio kde-open exo-open gnome-open xterm uxterm x-terminal-emulator gnome-terminal* konsole "
               u"xfce4-terminal lxterminal terminator tilix kitty alacritty urxvt* rxvt*"},
    {u"sys", u"grub-install"},
    {u"type", u"cat tee touch"},
    {u"xcopy", u"cp rsync tar cpio"},
    {u"regsrv", u""},
    {u"regedt32", u"dconf gsettings"},
    {u"regsvr32", u""},
    {u"rcp", u"rcp scp sftp ssh rsh rlogin"},
    {u"ftp", u"ftp* tnftp netkit-ftp sftp lftp curl wget nc* ncat netcat* socat telnet*"},
    {u"tftp", u"tftp atftp"}};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// What may follow a "*" entry: digits and dots, or a "." and at least one
// more character.
bool IsVersion(StringView rest) {
  if (rest.empty()) return false;
  if (rest[0] == u'.') return rest.size() > 1;
  for (char16_t c : rest)
    if (!IsDigit(c) && c != u'.') return false;
  return IsDigit(rest[0]);
}

// True when name is one of the blank-separated Linux words.
bool AmongLinuxWords(StringView name, StringView words) {
  size_t i = 0;
  while (i < words.size()) {
    const size_t end = std::min(words.find(u' ', i), words.size());
    const StringView entry = words.substr(i, end - i);
    i = end + 1;
    if (entry.empty()) continue;
    if (entry.back() == u'*') {
      const StringView stem = entry.substr(0, entry.size() - 1);
      if (name == stem || (name.substr(0, stem.size()) == stem &&
                           IsVersion(name.substr(std::min(stem.size(), name.size())))))
        return true;
    } else if (name == entry) {
      return true;
    }
  }
  return false;
}

bool IsLinuxWord(StringView name) {
  for (const TProhibitedWord& prohibited : kProhibitedWords)
    if (AmongLinuxWords(name, prohibited.Linux)) return true;
  return false;
}

// The own name of the file that runs when path is executed (symbolic links
// followed), lower-cased.
String RealProgramName(const std::string& path) {
  std::string real = path;
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    real = resolved;
    std::free(resolved);
  }
  String name = FromUTF8(real.substr(real.rfind('/') + 1));
  for (char16_t& c : name)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return name;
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

// One launch of a command: the file, its parameters, the working folder.
struct TShellAttempt {
  String File;
  String Parameters;
  String Folder;
};

// The launches a command is tried with, in order, each while the ones
// before it found nothing (2 or 3).
std::vector<TShellAttempt> ShellAttempts(const TShellCommand& parts, StringView folder) {
  std::vector<TShellAttempt> attempts{{parts.File, parts.Parameters, String()}};
  if (parts.Parameters.empty()) {
    const String file = StripLongQuotes(parts.File);
    attempts.push_back({ExtractLastPathPart(file), String(), String(folder)});
    String base(folder);
    if (base.size() > 3 && base.back() == u'\\') base.pop_back();
    attempts.push_back({base + u"\\" + file, String(), String()});
  } else {
    attempts.push_back({StripLongQuotes(parts.File), StripLongQuotes(parts.Parameters), String(folder)});
  }
  return attempts;
}

// True when the command, tried as RunCommandLine tries it, would execute a
// program whose own name is a Linux word, or a program its written name
// does not name (an empty word, as in "/bin/sh/.").
bool RunsAProhibitedProgram(StringView command, StringView folder) {
  const TShellCommand parts = SplitCommand(command);
  if (parts.File.empty()) return false;
  for (const TShellAttempt& attempt : ShellAttempts(parts, folder)) {
    const win32::TShellTarget target = win32::FindShellTarget(attempt.File, attempt.Folder);
    if (target.Kind == win32::TShellTarget::TKind::Missing && NotFound(target.Error)) continue;
    if (target.Kind != win32::TShellTarget::TKind::Program) return false;
    return CommandWord(command).empty() || IsLinuxWord(RealProgramName(target.Path));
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

bool IsAllowedCommand(StringView command, StringView folder) {
  const String word = CommandWord(command);
  for (const TProhibitedWord& prohibited : kProhibitedWords)
    if (word == prohibited.Windows) return false;
  return !RunsAProhibitedProgram(command, folder);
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
    if (!IsAllowedCommand(command, folder)) {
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
    const TShellCommand parts = SplitCommand(command);
    if (parts.File.empty()) continue;
    for (const TShellAttempt& attempt : ShellAttempts(parts, folder)) {
      result = ShellRun(owner, attempt.File, attempt.Parameters, attempt.Folder);
      if (!NotFound(result)) break;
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
