#include "app/winShellCommands.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/ovApplication.h"
#include "foundation/ovLog.h"
#include "foundation/udFileUtils.h"
#include "platform/win32/winPaths.h"
#include "platform/win32/winShell.h"
#include "platform/win32/winWindows.h"

namespace {

// The words refused in a command, compared with the command's first word
// (lower-cased, without its folder and without everything from its first
// "."), as shows written for Windows are checked there.
constexpr const char16_t* kProhibitedWords[] = {
    u">",       u"at",      u"attrib", u"call",    u"cmd",     u"command", u"copy",    u"del",     u"deltree",
    u"erase",   u"for",     u"format", u"fdisk",   u"runonce", u"move",    u"net",     u"runas",   u"net1",
    u"ren",     u"rename",  u"replace", u"rmdir",  u"rd",      u"recover", u"regedit", u"rundll",  u"qstart",
    u"start",   u"sys",     u"type",   u"xcopy",   u"regsrv",  u"regedt32", u"regsvr32", u"rcp",   u"ftp",
    u"tftp"};

// What those words stand for on Linux, by name: command interpreters and
// shells ("cmd", "command"), launchers that run their arguments ("call",
// "start", "runas", "rundll"), terminals and the desktop's openers
// ("start"), deleters, copiers and movers, formatters and disk tools,
// schedulers, the system's settings and remote copy.
constexpr std::string_view kLinuxCounterparts =
    "sh bash rbash dash ash zsh ksh mksh lksh oksh loksh pdksh posh yash csh bsd-csh tcsh fish busybox toybox "
    "elvish nu xonsh osh oil ion rc es pwsh powershell python pypy ipython perl ruby jruby truffleruby node nodejs "
    "deno bun php lua luajit tclsh wish jimsh expect awk gawk mawk nawk original-awk guile racket gjs cjs julia "
    "octave rscript groovy jshell scala erl escript elixir iex clisp sbcl ecl gst qjs "
    "env exec xargs nohup setsid nice ionice timeout stdbuf chrt taskset flock watch script find time setarch "
    "prlimit strace ltrace gdb lldb valgrind chroot unshare nsenter ld ld-linux ld-linux-x86-64 ld-linux-aarch64 "
    "ld-linux-armhf ld64 ld-musl-x86_64 make gmake coreutils dbus-run-session capsh firejail flatpak snap "
    "systemd-nspawn machinectl dbus-send gdbus busctl qdbus qdbus-qt parallel "
    "at batch atq atrm crontab systemd-run systemctl service update-rc "
    "sudo sudoedit su sg newgrp pkexec doas runuser run0 "
    "xdg-open gio kde-open exo-open gnome-open gvfs-open gtk-launch kioclient kfmclient kstart dex mimeopen mimeo "
    "handlr xdg-launch xterm uxterm lxterm x-terminal-emulator gnome-terminal konsole xfce4-terminal lxterminal "
    "mate-terminal qterminal terminator tilix kitty alacritty urxvt rxvt mrxvt aterm kterm eterm mlterm st stterm "
    "foot footclient wezterm sakura terminology roxterm guake tilda yakuake kgx ptyxis cool-retro-term "
    "deepin-terminal contour ghostty pterm tmux screen byobu zellij abduco dtach dvtm "
    "chmod chown chgrp chattr setfacl cp install rsync dd ln rm unlink shred truncate wipe mv sed patch rmdir tar "
    "cpio cat tee touch mkfs mke2fs mkswap mkdosfs mformat wipefs blkdiscard fdisk sfdisk cfdisk gdisk sgdisk "
    "parted partprobe debugfs fsck e2fsck grub-install dconf gsettings ip nmcli mount umount smbclient "
    "rcp scp sftp ssh rsh rlogin ftp tnftp netkit-ftp lftp curl wget nc ncat netcat socat telnet tftp atftp";

bool Listed(std::string_view name) {
  for (size_t i = 0; i < kLinuxCounterparts.size();) {
    const size_t end = std::min(kLinuxCounterparts.find(' ', i), kLinuxCounterparts.size());
    if (kLinuxCounterparts.substr(i, end - i) == name) return true;
    i = end + 1;
  }
  for (const char16_t* word : kProhibitedWords)
    if (FromUTF8(name) == word) return true;
  return false;
}

// True when a file's name, lowered and without everything from its first
// ".", names a prohibited program, with or without a version after it
// ("python3.11", "mkfs.ext4", "kioclient5").
bool IsProhibitedName(std::string_view path) {
  std::string name(path.substr(path.rfind('/') + 1));
  name = name.substr(0, name.find('.'));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (Listed(name)) return true;
  while (!name.empty() && name.back() >= '0' && name.back() <= '9') name.pop_back();
  return Listed(name);
}

// The show's folder as the judge sees it: its own path (links followed)
// and the shells of /etc/shells by their files' identities.
class TShowFolder {
 public:
  explicit TShowFolder(StringView folder) {
    std::string linuxPath;
    if (!folder.empty() && win32::ResolvePath(folder, linuxPath) == win32::ERROR_SUCCESS) {
      char* real = realpath(linuxPath.c_str(), nullptr);
      if (real) path_ = real;
      std::free(real);
    }
    std::ifstream shells("/etc/shells");
    struct stat st;
    for (std::string line; std::getline(shells, line);)
      if (!line.empty() && line[0] == '/' && stat(line.c_str(), &st) == 0) shells_.insert({st.st_dev, st.st_ino});
  }

  // The judge: a program may start when it is one of the show's own (its
  // file lies inside the show's folder, in a folder of its own there too)
  // and is no prohibited program, by its file's name, the name it is run
  // by, or as a shell.
  bool MayStart(const win32::TShellTarget& program) const {
    const std::string& real = program.RealPath;
    struct stat st;
    return !path_.empty() && program.File && win32::LinuxPathInside(path_, real) && !IsProhibitedName(real) &&
           !IsProhibitedName(program.RunName) && fstat(program.File->Fd(), &st) == 0 &&
           !shells_.count({st.st_dev, st.st_ino});
  }

 private:
  std::string path_;
  std::set<std::pair<dev_t, ino_t>> shells_;
};

std::mutex gNoticeLock;

TProhibitedCommandNotice& Notice() {
  static TProhibitedCommandNotice* notice = new TProhibitedCommandNotice(
      [](win32::HWND owner, const String& text) { win32::MessageBoxW(owner, text, u"", win32::MB_OK); });
  return *notice;
}

void Log(const String& text) {
  if (LogWriteHookVar) LogWriteHookVar(text);
}

String Number(size_t n) { return FromUTF8(std::to_string(n)); }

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

bool IsProhibitedWord(StringView command) {
  const String word = CommandWord(command);
  return std::any_of(std::begin(kProhibitedWords), std::end(kProhibitedWords),
                     [&word](const char16_t* prohibited) { return word == prohibited; });
}

// What a command came to: Refused when an attempt found a program that may
// not start and none found anything that was opened (or started).
struct TCommandOutcome {
  bool Refused = false;
  intptr_t Result = 0;  // of the last launch, or the last attempt's error
};

// Tries the command's attempts in order; launch(target, parameters) opens
// what one found, and the next attempt follows while that finds nothing. A
// program that may not start counts as nothing found.
template <typename TLaunch>
TCommandOutcome TryCommand(StringView command, StringView folder, const TShowFolder& show, TLaunch&& launch) {
  TCommandOutcome outcome;
  bool refused = false;
  const TShellCommand parts = SplitCommand(command);
  if (parts.File.empty()) return outcome;
  for (const TShellAttempt& attempt : ShellAttempts(parts, folder)) {
    const win32::TShellTarget target = win32::FindShellTarget(attempt.File, attempt.Folder);
    if (target.Kind == win32::TShellTarget::TKind::Missing && NotFound(target.Error)) {
      outcome.Result = target.Error;
      continue;
    }
    if (target.Kind == win32::TShellTarget::TKind::Program && !show.MayStart(target)) {
      refused = true;
      continue;
    }
    outcome.Result = launch(target, attempt.Parameters);
    if (!NotFound(outcome.Result)) return outcome;
  }
  outcome.Refused = refused;
  return outcome;
}

// True when the command would come to a refusal.
bool IsRefused(StringView command, StringView folder, const TShowFolder& show) {
  return TryCommand(command, folder, show, [](const win32::TShellTarget&, const String&) {
           return win32::kShellExecuteSucceeded;
         }).Refused;
}

// A line is refused when a command holds a prohibited word or would come
// to a refusal.
bool IsLineRefused(const std::vector<String>& commands, StringView folder, const TShowFolder& show) {
  return std::any_of(commands.begin(), commands.end(), [](const String& c) { return IsProhibitedWord(c); }) ||
         std::any_of(commands.begin(), commands.end(), [&](const String& c) { return IsRefused(c, folder, show); });
}

// What launching a line's commands came to.
struct TLaunchOutcome {
  intptr_t Result = 0;    // the shell result of the last launch, 0 when none
  bool Launched = false;  // a launch succeeded
  bool Refused = false;   // a command was refused just before its launch
};

// Launches every command, in order, judged again just before its launch;
// one refused there ends the line.
template <typename TLaunch>
TLaunchOutcome LaunchCommands(const std::vector<String>& commands, StringView folder, TLaunch&& launch) {
  const TShowFolder show(folder);
  TLaunchOutcome outcome;
  for (const String& command : commands) {
    if (SplitCommand(command).File.empty()) continue;
    const TCommandOutcome one = TryCommand(command, folder, show, [&](const win32::TShellTarget& target,
                                                                      const String& parameters) {
      const intptr_t result = launch(target, parameters);
      if (result > 32) outcome.Launched = true;
      return result;
    });
    if (one.Refused) {
      outcome.Refused = true;
      return outcome;
    }
    outcome.Result = one.Result;
  }
  return outcome;
}

void ShowRefusal(win32::HWND owner) {
  TProhibitedCommandNotice notice;
  {
    std::lock_guard<std::mutex> guard(gNoticeLock);
    notice = Notice();
  }
  if (notice) notice(owner, kProhibitedCommandText);
}

constexpr win32::UINT kKeepPlace = win32::SWP_NOMOVE | win32::SWP_NOSIZE | win32::SWP_NOACTIVATE;

// A topmost owner stops being topmost, so that what opens can come to the
// front; true when it was topmost.
bool StepBack(win32::HWND owner) {
  const bool wasTopmost =
      owner != 0 && (win32::GetWindowLongPtrW(owner, win32::GWL_EXSTYLE) & win32::WS_EX_TOPMOST) != 0;
  if (wasTopmost) win32::SetWindowPos(owner, win32::HWND_NOTOPMOST, 0, 0, 0, 0, kKeepPlace);
  return wasTopmost;
}

// The owner made topmost again after a failed launch, when it was.
void StepForward(win32::HWND owner, bool wasTopmost, intptr_t result) {
  if (result <= 32 && wasTopmost) win32::SetWindowPos(owner, win32::HWND_TOPMOST, 0, 0, 0, 0, kKeepPlace);
}

// ---- The launch thread

// One line whose launches wait for the launch thread. It keeps the
// application's shutdown drain going until it is done, so that a line run
// as the show ends (its run-on-exit command) still starts.
class TLineLaunch : public TRefObject {
 public:
  std::vector<String> Commands;
  String Folder;
  win32::HWND Owner = 0;
  bool WasTopmost = false;
  TApplication* App = nullptr;
};

// On the application's thread: the refusal of a launch refused at the last
// moment, and the owner made topmost again when nothing started.
void Finish(TLineLaunch& line, bool refused, bool launched) {
  if (refused || (line.WasTopmost && !launched)) {
    const win32::HWND owner = line.Owner;
    const bool wasTopmost = line.WasTopmost;
    line.App->PostCall(
        [owner, refused, wasTopmost, launched](TRefObject*, int32_t, TRefObject*) {
          if (refused) ShowRefusal(owner);
          StepForward(owner, wasTopmost, launched ? win32::kShellExecuteSucceeded : 0);
        },
        nullptr, 0);
  }
  line.App->RemoveBusyObject(&line);
}

// The lines that wait, carried out in order by one thread that lives as
// long as the process, and the launches the bound still allows.
class TLaunchQueue {
 public:
  using TClock = std::chrono::steady_clock;

  // How many of wanted launches the bound allows now (taken from it); a
  // log line, at most once a second, counts the ones it does not.
  size_t Allow(size_t wanted) {
    String said;
    size_t allowed;
    {
      std::lock_guard<std::mutex> guard(lock_);
      const TClock::time_point now = TClock::now();
      const double seconds = std::chrono::duration<double>(now - refilled_).count();
      available_ = std::min<double>(kLaunchBurst, available_ + seconds * kLaunchesPerSecond);
      refilled_ = now;
      allowed = std::min(wanted, static_cast<size_t>(available_));
      available_ -= static_cast<double>(allowed);
      dropped_ += wanted - allowed;
      if (dropped_ > 0 && now - said_ >= std::chrono::seconds(1)) {
        said = u"Show command: " + Number(dropped_) + u" commands dropped: more launches than a show makes (" +
               Number(kLaunchBurst) + u" at once, " + Number(kLaunchesPerSecond) + u" a second)";
        dropped_ = 0;
        said_ = now;
      }
    }
    if (!said.empty()) Log(said);
    return allowed;
  }

  void Add(TRef<TLineLaunch> line) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    lines_.push_back(std::move(line));
    wake_.notify_one();
  }

  // The lines that wait, taken out.
  std::deque<TRef<TLineLaunch>> TakeWaiting() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(lines_, {});
  }

 private:
  void Run() {
    while (true) {
      TRef<TLineLaunch> line;
      {
        std::unique_lock<std::mutex> guard(lock_);
        wake_.wait(guard, [this] { return !lines_.empty(); });
        line = std::move(lines_.front());
        lines_.pop_front();
      }
      TLaunchOutcome outcome;
      try {
        // The owner stepped back for the whole line.
        outcome = LaunchCommands(line->Commands, line->Folder,
                                 [](const win32::TShellTarget& target, const String& parameters) {
                                   return ShellRun(0, target, parameters);
                                 });
      } catch (...) {
        // Nothing reports a failed launch.
      }
      Finish(*line, outcome.Refused, outcome.Launched);
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<TRef<TLineLaunch>> lines_;
  bool started_ = false;
  double available_ = kLaunchBurst;
  TClock::time_point refilled_ = TClock::now();
  size_t dropped_ = 0;
  TClock::time_point said_ = TClock::now() - std::chrono::hours(1);
};

TLaunchQueue& LaunchQueue() {
  static TLaunchQueue* queue = new TLaunchQueue();  // its thread outlives exit handlers
  return *queue;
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
  return !IsProhibitedWord(command) && !IsRefused(command, folder, TShowFolder(folder));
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
  if (rest.find(u'"') != StringView::npos) result.Parameters = u"\"" + result.Parameters + u"\"";
  return result;
}

intptr_t ShellRun(win32::HWND owner, const win32::TShellTarget& target, StringView parameters) {
  const bool wasTopmost = StepBack(owner);
  const intptr_t result = win32::ShellExecuteTarget(target, parameters);
  StepForward(owner, wasTopmost, result);
  return result;
}

intptr_t RunCommandLine(StringView commandLine, StringView folder, win32::HWND owner) {
  const std::vector<String> commands = SplitCommandLine(commandLine);
  const TLaunchOutcome outcome =
      IsLineRefused(commands, folder, TShowFolder(folder))
          ? TLaunchOutcome{0, false, true}
          : LaunchCommands(commands, folder, [owner](const win32::TShellTarget& target, const String& parameters) {
              return ShellRun(owner, target, parameters);
            });
  if (outcome.Refused) {
    ShowRefusal(owner);
    return 0;
  }
  return outcome.Result;
}

void RunShowCommand(StringView commandLine) { RunCommandLine(commandLine, u"", 0); }

void RunShowCommandFor(win32::HWND owner, StringView commandLine, StringView folder) {
  if (owner != 0) win32::SendMessageW(owner, win32::WM_NCACTIVATE, 0, 0);
  if (!Application) {
    RunCommandLine(commandLine, folder, owner);
    return;
  }
  auto line = MakeRef<TLineLaunch>();
  line->Commands = SplitCommandLine(commandLine);
  if (IsLineRefused(line->Commands, folder, TShowFolder(folder))) {
    ShowRefusal(owner);
    return;
  }
  std::erase_if(line->Commands, [](const String& c) { return SplitCommand(c).File.empty(); });
  line->Commands.resize(LaunchQueue().Allow(line->Commands.size()));
  if (line->Commands.empty()) return;
  line->Folder = String(folder);
  line->Owner = owner;
  line->App = Application;
  Application->AddBusyObject(line.Get());
  line->WasTopmost = StepBack(owner);
  LaunchQueue().Add(line);
}

void EndShowCommands() {
  const std::deque<TRef<TLineLaunch>> dropped = LaunchQueue().TakeWaiting();
  if (dropped.empty()) return;
  Log(u"Show command: the show ends; " + Number(dropped.size()) + u" lines not yet started are dropped");
  for (const TRef<TLineLaunch>& line : dropped) Finish(*line, false, false);
}

intptr_t ShellPrintFile(StringView fileName) {
  return win32::ShellExecuteW(0, u"print", fileName, u"", u"", win32::SW_SHOWNORMAL);
}
