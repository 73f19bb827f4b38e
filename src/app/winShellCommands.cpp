#include "app/winShellCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/udFileUtils.h"
#include "platform/win32/winShell.h"
#include "platform/win32/winWindows.h"

namespace {

// The words refused in a command. The first column is compared with the
// command's first word (lower-cased, without its folder and without
// everything from its first "."), as shows written for Windows are checked
// there; it is kept as it is. Beside each word stand the Linux programs
// that do the same here. They judge the program that will actually run:
// the file the command executes once $PATH, the given folder and symbolic
// links are resolved, by its own name and by the name it is run by (both
// lower-cased; programs of many names choose what they do by the second),
// and for a "#!" script the interpreter its first line names, and so on
// down (for env, the program env goes on to). A document (a file handed to
// the desktop's opener) or an address never counts against them.
// A Linux word ending in "*" stands for the rest alone or followed by a
// version: digits and dots ("python3", "python3.11", "tclsh8.6"), or a "."
// and what follows ("mkfs.ext4", "nc.openbsd", "ld-linux-x86-64.so.2");
// "perlen", "wishlist" or "make-believe" is no version.
// Launchers that run their arguments as a command count as interpreters:
// "env sh -c ..." is "sh -c ..."; so do the senders of D-Bus calls, which
// start any method of any desktop service.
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
              u"ld-linux-x86-64.so* ld-linux-aarch64.so* ld-linux-armhf.so* ld64.so* ld-musl-x86_64.so* make* gmake "
              u"coreutils dbus-run-session"},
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
    {u"rundll", u"ld.so ld-linux.so* ld-linux-x86-64.so* ld-linux-aarch64.so* ld-linux-armhf.so* dbus-send gdbus "
                u"busctl qdbus* qdbus-qt5 qdbus-qt6"},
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

String LowerAscii(std::string_view name) {
  String lower = FromUTF8(name);
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return lower;
}

std::string_view LastPart(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// The own name of the file that runs when path is executed (symbolic links
// followed), lower-cased.
String RealProgramName(const std::string& path) {
  std::string real = path;
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    real = resolved;
    std::free(resolved);
  }
  return LowerAscii(LastPart(real));
}

// How deep "#!" interpreters may nest (a script whose interpreter is a
// script ...) before the command counts as prohibited; the kernel itself
// gives up after a few levels.
constexpr int kMaxInterpreterDepth = 4;

// The program that env, named on a "#!" line with argument, goes on to
// run: env's options (-i, -0, -v, -u NAME, -C FOLDER, -S TEXT and their
// long forms) and NAME=VALUE assignments are passed over, and the text of
// -S is split at blanks into more of them, as env does. False when that
// cannot be told for sure: another option, -S text that env would
// unescape, unquote or expand, or no program at all.
bool EnvProgram(std::string_view argument, std::string& program) {
  // The kernel hands the whole argument to env as one.
  std::vector<std::string> words;
  if (!argument.empty()) words.emplace_back(argument);
  size_t i = 0;
  // Puts the words of -S text after the current one.
  const auto split = [&](std::string_view text) {
    if (text.find_first_of("\\\"'$#") != std::string_view::npos) return false;
    std::vector<std::string> parts;
    size_t p = 0;
    while (p < text.size()) {
      while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
      size_t end = p;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
      if (end > p) parts.emplace_back(text.substr(p, end - p));
      p = end;
    }
    words.insert(words.begin() + static_cast<ptrdiff_t>(i) + 1, parts.begin(), parts.end());
    return true;
  };
  // The value of an option: the rest of its word, else the next word.
  const auto value = [&](const std::string& rest, std::string& out) {
    if (!rest.empty()) {
      out = rest;
      return true;
    }
    if (i + 1 >= words.size()) return false;
    out = words[++i];
    return true;
  };
  bool options = true;  // until "--"
  for (; i < words.size(); ++i) {
    const std::string word = words[i];
    if (options && word == "--") {
      options = false;
      continue;
    }
    if (options && word.rfind("--", 0) == 0) {
      const size_t equals = word.find('=');
      const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const std::string rest = equals == std::string::npos ? std::string() : word.substr(equals + 1);
      if ((name == "ignore-environment" || name == "null" || name == "debug") && equals == std::string::npos) continue;
      std::string text;
      if (name == "unset" || name == "chdir") {
        if (!value(rest, text)) return false;
        continue;
      }
      if (name == "split-string" && value(rest, text) && split(text)) continue;
      return false;
    }
    if (options && word == "-") continue;
    if (options && word[0] == '-') {
      for (size_t k = 1; k < word.size(); ++k) {
        const char c = word[k];
        if (c == 'i' || c == '0' || c == 'v') continue;
        if (c != 'u' && c != 'C' && c != 'S') return false;
        std::string text;
        if (!value(word.substr(k + 1), text) || (c == 'S' && !split(text))) return false;
        break;
      }
      continue;
    }
    if (word.find('=') != std::string::npos) continue;
    program = word;
    return !program.empty();
  }
  return false;
}

// The file env runs for program, found as env finds it: a name with a "/"
// as it stands, else in the folders of $PATH in order. False when none is
// found, or when the name is relative or a relative (or empty) folder of
// $PATH comes first: what runs then depends on the working folder, and a
// program is never run from there.
bool FindAsEnvDoes(const std::string& program, std::string& path) {
  const auto isProgram = [](const std::string& candidate) {
    struct stat st;
    return stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) {
    path = program;
    return program[0] == '/' && isProgram(program);
  }
  const char* variable = std::getenv("PATH");
  std::string_view rest = variable ? variable : "/bin:/usr/bin";
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (folder.empty() || folder[0] != '/') return false;
    path = std::string(folder) + "/" + program;
    if (isProgram(path)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// True when executing path, run by the name runName, would run a program
// that a Linux word names: the file itself, by its own name or the name it
// is run by; for a "#!" script its interpreter, judged the same way; for
// env as the interpreter, the program env goes on to. An interpreter named
// by a relative path (taken from the working folder) counts as prohibited,
// as does a chain of interpreters deeper than kMaxInterpreterDepth.
bool RunsALinuxWord(const std::string& path, std::string_view runName, int depth) {
  if (depth > kMaxInterpreterDepth) return true;
  if (IsLinuxWord(LowerAscii(LastPart(runName))) || IsLinuxWord(RealProgramName(path))) return true;
  win32::TScriptInterpreter script;
  if (!win32::ReadScriptInterpreter(path, script)) return false;
  if (script.Interpreter[0] != '/') return true;
  if (RealProgramName(script.Interpreter) != u"env") return RunsALinuxWord(script.Interpreter, script.Interpreter, depth + 1);
  std::string program, found;
  if (!EnvProgram(script.Argument, program) || !FindAsEnvDoes(program, found)) return true;
  return RunsALinuxWord(found, program, depth + 1);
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

enum class TJudgement { NotFound, Allowed, Refused };

// What launching one attempt of the command would come to: nothing found
// (2 or 3), or a launch that is allowed or refused. Refused is a program
// that runs a Linux word (RunsALinuxWord), or a program the command's
// written name does not name (an empty word, as in "/bin/sh/.").
TJudgement JudgeAttempt(StringView command, const TShellAttempt& attempt) {
  const win32::TShellTarget target = win32::FindShellTarget(attempt.File, attempt.Folder);
  if (target.Kind == win32::TShellTarget::TKind::Missing && NotFound(target.Error)) return TJudgement::NotFound;
  if (target.Kind != win32::TShellTarget::TKind::Program) return TJudgement::Allowed;
  // ShellExecuteW runs a program found in $PATH by the name it was asked by.
  const std::string runName = target.Searched ? ToUTF8(WithoutQuotes(attempt.File)) : target.Path;
  if (CommandWord(command).empty() || RunsALinuxWord(target.Path, runName, 0)) return TJudgement::Refused;
  return TJudgement::Allowed;
}

// True when the command, tried as RunCommandLine tries it, would come to a
// refused launch at the first attempt that finds something.
bool RunsAProhibitedProgram(StringView command, StringView folder) {
  const TShellCommand parts = SplitCommand(command);
  if (parts.File.empty()) return false;
  for (const TShellAttempt& attempt : ShellAttempts(parts, folder)) {
    const TJudgement judgement = JudgeAttempt(command, attempt);
    if (judgement != TJudgement::NotFound) return judgement == TJudgement::Refused;
  }
  return false;
}

void ShowRefusal(win32::HWND owner) {
  TProhibitedCommandNotice notice;
  {
    std::lock_guard<std::mutex> guard(gNoticeLock);
    notice = Notice();
  }
  if (notice) notice(owner, kProhibitedCommandText);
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
  constexpr win32::UINT kKeepPlace = win32::SWP_NOMOVE | win32::SWP_NOSIZE | win32::SWP_NOACTIVATE;
  const bool wasTopmost =
      owner != 0 && (win32::GetWindowLongPtrW(owner, win32::GWL_EXSTYLE) & win32::WS_EX_TOPMOST) != 0;
  if (wasTopmost) win32::SetWindowPos(owner, win32::HWND_NOTOPMOST, 0, 0, 0, 0, kKeepPlace);
  const intptr_t result = win32::ShellExecuteW(owner, u"", file, parameters, folder, win32::SW_SHOW);
  if (result <= 32 && wasTopmost) win32::SetWindowPos(owner, win32::HWND_TOPMOST, 0, 0, 0, 0, kKeepPlace);
  return result;
}

intptr_t RunCommandLine(StringView commandLine, StringView folder, win32::HWND owner) {
  const std::vector<String> commands = SplitCommandLine(commandLine);
  for (const String& command : commands) {
    if (!IsAllowedCommand(command, folder)) {
      ShowRefusal(owner);
      return 0;
    }
  }
  intptr_t result = 0;
  for (const String& command : commands) {
    const TShellCommand parts = SplitCommand(command);
    if (parts.File.empty()) continue;
    for (const TShellAttempt& attempt : ShellAttempts(parts, folder)) {
      // The check above judged the first attempt that finds a file; a
      // launch of it that finds nothing after all (a script whose
      // interpreter is missing) goes on to the next, judged here in turn.
      if (JudgeAttempt(command, attempt) == TJudgement::Refused) {
        ShowRefusal(owner);
        return 0;
      }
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
