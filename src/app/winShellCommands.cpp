#include "app/winShellCommands.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/ovApplication.h"
#include "foundation/ovLog.h"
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
// links are resolved, by its own name, by the name it is run by (both
// lower-cased; programs of many names choose what they do by the second)
// and by what the file is: a file that is one of these programs as found
// in the absolute folders of $PATH and the system's program folders (the
// same device and inode: a hard link, another mount), or a shell that
// /etc/shells lists, is that program whatever it is called. A "#!" script
// is a program like any other: it is judged by its own name, not by its
// interpreter. A document (a file handed to the desktop's opener) or an
// address never counts against them.
//
// A Linux name ending in "*" stands for the rest alone or followed by a
// version: digits and dots ("python3", "python3.11", "tclsh8.6"), or a "."
// and what follows ("mkfs.ext4", "nc.openbsd", "ld-linux-x86-64.so.2");
// one ending in "-*" for the rest alone or followed by "-" and anything
// ("convert-im6.q16"). Any name also stands for itself built another way:
// followed by "-static", "-dbg" or "-debug", by "-" and a version
// ("luajit-2.1.0-beta3") or by "-" and an architecture
// ("perl5.36-x86_64-linux-gnu"), "bash-static", "python3.11-dbg".
// "perlen", "wishlist" or "make-believe" is no such name.
//
// The kinds of program, by what they do with what a show gives them:
//  - Command interpreters and shells ("cmd", "command"): whatever their
//    arguments, since a show's argument is their program. Terminal
//    emulators and multiplexers run a shell ("start"), and so do launchers
//    that start a shell of their own whatever they are given ("capsh",
//    "firejail", "fakeroot" without a program, ...).
//  - Launchers that run their arguments as a command, or call desktop
//    services, are refused outright where they stand in the table ("env
//    sh -c ..." is "sh -c ..."; the senders of D-Bus calls start any method
//    of any desktop service; the desktop's openers and launchers start the
//    program a desktop file or a file type names, which cannot be told
//    here).
//  - Other launchers (kLaunchers: a program whose job is to start the
//    program named in its arguments) are judged by the program they would
//    start: every argument, and every value of an "--option=value", that
//    names a program (found as the launcher finds it: by its path, or in
//    the folders of $PATH) is judged as a command of its own with the
//    arguments after it; the launcher is refused when one of them is
//    refused, and when none names a program or the one named cannot be
//    told (a relative folder of $PATH, a relative path that the working
//    folder decides).
//  - Programs with a command escape (kEscapePrograms: a version-control
//    alias or hook, an editor's "!" or "-c", a pager's "+" commands, an
//    image converter's "|" pipes, a database shell's "." commands) are
//    refused when the show's arguments use the escape, and run otherwise.
// Deleters, copiers, movers, formatters and disk tools, schedulers and
// remote copy are refused whatever their arguments.
struct TProhibitedWord {
  const char16_t* Windows;
  const char16_t* Linux;  // blank-separated
};
constexpr TProhibitedWord kProhibitedWords[] = {
    {u">", u""},
    {u"at", u"at batch atq atrm crontab systemd-run"},
    {u"attrib", u"chmod chown chgrp chattr setfacl"},
    {u"call", u"env exec xargs nohup setsid nice ionice timeout stdbuf chrt taskset flock watch script find time "
              u"setarch prlimit strace ltrace gdb lldb valgrind* chroot unshare nsenter ld.so ld-linux.so* "
              u"ld-linux-x86-64.so* ld-linux-aarch64.so* ld-linux-armhf.so* ld64.so* ld-musl-x86_64.so* make* gmake "
              u"coreutils dbus-run-session capsh firejail flatpak snap systemd-nspawn machinectl"},
    {u"cmd", u"sh* bash* rbash dash* ash* zsh* ksh* mksh* lksh* oksh* loksh* pdksh* posh* yash* csh* bsd-csh tcsh* "
             u"fish* busybox* toybox* elvish* nu xonsh* osh oil* ion rc es pwsh* powershell*"},
    {u"command", u"python* pypy* ipython* perl* ruby* jruby* truffleruby* node* nodejs* deno bun php* lua* luajit* "
                 u"tclsh* wish* jimsh* expect* awk gawk* mawk* nawk original-awk guile* racket gjs cjs julia* "
                 u"octave* rscript groovy* jshell scala* erl escript elixir iex clisp sbcl ecl gst qjs"},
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
    {u"runas", u"sudo sudoedit su sg newgrp pkexec doas runuser run0"},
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
    {u"start", u"xdg-open gio kde-open* exo-open gnome-open gvfs-open gtk-launch kioclient* kfmclient* kstart* dex "
               u"mimeopen mimeo handlr xdg-launch xterm uxterm lxterm x-terminal-emulator gnome-terminal* konsole "
               u"xfce4-terminal lxterminal mate-terminal* qterminal terminator tilix kitty alacritty urxvt* rxvt* "
               u"mrxvt aterm kterm eterm mlterm st stterm foot footclient wezterm* sakura terminology roxterm guake "
               u"tilda yakuake kgx ptyxis cool-retro-term deepin-terminal contour ghostty pterm tmux screen byobu* "
               u"zellij abduco dtach dvtm"},
    {u"sys", u"grub-install"},
    {u"type", u"cat tee touch"},
    {u"xcopy", u"cp rsync tar cpio"},
    {u"regsrv", u""},
    {u"regedt32", u"dconf gsettings"},
    {u"regsvr32", u""},
    {u"rcp", u"rcp scp sftp ssh rsh rlogin"},
    {u"ftp", u"ftp* tnftp netkit-ftp sftp lftp curl wget nc* ncat netcat* socat telnet*"},
    {u"tftp", u"tftp atftp"}};

// Launchers judged by the program they would start (see above).
constexpr const char16_t* kLaunchers =
    u"setpriv ssh-agent gpg-agent systemd-cat systemd-inhibit dbus-launch xvfb-run xinit startx numactl cgexec "
    u"runcon chpst daemonize start-stop-daemon unbuffer eatmydata fakeroot* fakechroot faketime proxychains* "
    u"torsocks tsocks trickle cpulimit perf catchsegv bwrap flatpak-spawn";

// Programs with a command escape, and the arguments that use it: "x" is
// that argument, "x*" one that begins so, "*x*" one that holds x.
struct TEscapeProgram {
  const char16_t* Programs;  // blank-separated, as the Linux names above
  const char* Escapes;       // blank-separated
};
constexpr TEscapeProgram kEscapePrograms[] = {
    // Aliases ("!command"), hooks, pagers, editors and transports set for
    // one call, and the commands that run a command they are given.
    {u"git", "-c -c* --config-env* --exec-path* --upload-pack* -u --receive-pack* --exec* --extcmd* -x -O* "
             "--open-files-in-pager* ext::* config bisect submodule filter-branch difftool mergetool instaweb "
             "send-email daemon"},
    // Ex commands ("+!command", "-c", "--cmd"), sourced files, start-up files.
    {u"vi vim* vimdiff gvim* gvimdiff gview evim eview view rview rvim rgvim ex nvim* nvi", "+* -c* --cmd* -S* --remote*"},
    {u"emacs* emacsclient xemacs*", "--eval* -eval -f --funcall* -funcall -l --load* -load --script* -script -x -e "
                                    "--exec*"},
    // A pager's start-up commands, among them "!command".
    {u"less", "+* -k* --lesskey*"},
    {u"man", "-P* --pager* -H* --html* -X* --gxditview*"},
    {u"sqlite3 sqlite", "-cmd -init *.shell* *.system* *.once* *.output* *.import* *.read* *.excel* *.load* "
                        "*load_extension* *edit(*"},
    {u"psql", "-c -c* --command*"},
    {u"mysql mariadb", "-e -e* --execute* --init-command* --pager*"},
    {u"dc", "-e -e* --expression*"},
    {u"gnuplot*", "-e -e*"},
    // "|command" as a file name.
    {u"convert-* magick-* identify-* display-* mogrify-* composite-* montage-* import-* animate-* compare-* "
     u"conjure-* stream-* gm",
     "*|*"},
    {u"gs gsc gsx gsnd ghostscript", "-dNOSAFER* -dDELAYSAFER* -dNOSAFETY* -dSAFER=false* *%pipe%* *|*"},
    {u"zip", "-TT* --unzip-command*"},
    // Its tool mode holds a launcher, deleters and movers; "-P" runs a script.
    {u"cmake", "-E -P -P*"},
    {u"xdotool", "exec"},
};

enum class TNameKind : uint8_t { Prohibited, Launcher, Escape };

// One listed name: its kind, what may follow it, the escapes of its kind.
struct TListedName {
  TNameKind Kind;
  bool Versions;  // "*": a version, or "." and anything
  bool Dashed;    // "-*": "-" and anything
  const TEscapeProgram* Escapes;
};

class TNameList {
 public:
  TNameList() {
    for (const TProhibitedWord& word : kProhibitedWords) Add(word.Linux, TNameKind::Prohibited, nullptr);
    Add(kLaunchers, TNameKind::Launcher, nullptr);
    for (const TEscapeProgram& program : kEscapePrograms) Add(program.Programs, TNameKind::Escape, &program);
  }
  // Calls found(listed) for each listed name that name is.
  template <typename TFound>
  void Match(StringView name, TFound&& found) const {
    for (size_t k = name.size(); k > 0; --k) {
      if (k < name.size() && !IsNameBreak(name[k])) continue;
      const auto it = names_.find(String(name.substr(0, k)));
      if (it == names_.end()) continue;
      for (const TListedName& listed : it->second)
        if (IsVariant(name.substr(k), listed)) found(listed);
    }
  }
  bool Listed(StringView name) const {
    bool listed = false;
    Match(name, [&listed](const TListedName&) { listed = true; });
    return listed;
  }

 private:
  static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
  static bool IsNameBreak(char16_t c) { return IsDigit(c) || c == u'.' || c == u'-'; }

  void Add(StringView words, TNameKind kind, const TEscapeProgram* escapes) {
    size_t i = 0;
    while (i < words.size()) {
      const size_t end = std::min(words.find(u' ', i), words.size());
      StringView entry = words.substr(i, end - i);
      i = end + 1;
      if (entry.empty()) continue;
      TListedName listed{kind, false, false, escapes};
      if (entry.size() > 2 && entry.substr(entry.size() - 2) == u"-*") {
        listed.Dashed = true;
        entry.remove_suffix(2);
      } else if (entry.back() == u'*') {
        listed.Versions = true;
        entry.remove_suffix(1);
      }
      names_[String(entry)].push_back(listed);
    }
  }

  // What may follow a listed name (see the table's comment).
  static bool IsVariant(StringView rest, const TListedName& listed) {
    if (rest.empty()) return true;
    if (listed.Dashed) return rest[0] == u'-';
    if (listed.Versions) {
      if (rest[0] == u'.') return rest.size() > 1;
      size_t digits = 0;
      if (IsDigit(rest[0]))
        while (digits < rest.size() && (IsDigit(rest[digits]) || rest[digits] == u'.')) ++digits;
      rest.remove_prefix(digits);
    }
    while (!rest.empty()) {
      if (rest[0] != u'-' || rest.size() < 2) return false;
      const size_t end = std::min(rest.find(u'-', 1), rest.size());
      const StringView part = rest.substr(1, end - 1);
      // A version or an architecture: what follows belongs to it.
      if (IsDigit(part[0]) || IsArchitecture(part)) return true;
      if (part != u"static" && part != u"dbg" && part != u"debug") return false;
      rest.remove_prefix(end);
    }
    return true;
  }
  static bool IsArchitecture(StringView part) {
    static constexpr const char16_t* kArchitectures[] = {
        u"x86_64",   u"x86",     u"i386",        u"i486",      u"i586",    u"i686",    u"amd64",   u"aarch64",
        u"arm64",    u"arm",     u"armhf",       u"armel",     u"armv6l",  u"armv7l",  u"mips",    u"mipsel",
        u"mips64",   u"mips64el", u"ppc",        u"ppc64",     u"ppc64le", u"powerpc", u"powerpc64",
        u"powerpc64le", u"riscv32", u"riscv64", u"s390",       u"s390x",   u"loongarch64", u"sparc",
        u"sparc64",  u"alpha",   u"hppa",        u"m68k",      u"ia64",    u"sh4"};
    for (const char16_t* arch : kArchitectures)
      if (part == arch) return true;
    return false;
  }

  std::unordered_map<String, std::vector<TListedName>> names_;
};

const TNameList& ListedNames() {
  static const TNameList* names = new TNameList();  // outlives exit handlers
  return *names;
}

// True when arg is one of the blank-separated escape patterns.
bool UsesEscape(std::string_view arg, std::string_view patterns) {
  size_t i = 0;
  while (i < patterns.size()) {
    const size_t end = std::min(patterns.find(' ', i), patterns.size());
    std::string_view pattern = patterns.substr(i, end - i);
    i = end + 1;
    if (pattern.empty()) continue;
    const bool anyBefore = pattern.size() > 1 && pattern.front() == '*';
    const bool anyAfter = pattern.back() == '*';
    if (anyBefore) pattern.remove_prefix(1);
    if (anyAfter) pattern.remove_suffix(1);
    if (anyBefore ? arg.find(pattern) != std::string_view::npos
        : anyAfter ? arg.substr(0, pattern.size()) == pattern
                   : arg == pattern)
      return true;
  }
  return false;
}

String LowerAscii(std::string_view name) {
  String lower = FromUTF8(name);
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return lower;
}

std::string_view LastPart(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// How deep "#!" interpreters, and programs started by launchers, may nest
// before the command counts as prohibited; the kernel itself gives up
// after a few levels of interpreters.
constexpr int kMaxDepth = 4;
// How many arguments of launchers one line's judge looks up as programs.
constexpr int kMaxLookups = 256;

// Splits text at blanks.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    size_t end = p;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > p) words.emplace_back(text.substr(p, end - p));
    p = end;
  }
  return words;
}

// The program that env, named on a "#!" line with argument, goes on to
// run: env's options (-i, -0, -v, -u NAME, -C FOLDER, -S TEXT and their
// long forms) and NAME=VALUE assignments are passed over, and the text of
// -S is split at blanks into more of them, as env does; cleared is set
// when -i or -u PATH leaves env's program to the system's search path.
// False when that cannot be told for sure: another option, -S text that
// env would unescape, unquote or expand, a $PATH of the script's own, or
// no program at all.
bool EnvProgram(std::string_view argument, std::string& program, bool& cleared) {
  cleared = false;
  // The kernel hands the whole argument to env as one.
  std::vector<std::string> words;
  if (!argument.empty()) words.emplace_back(argument);
  size_t i = 0;
  // Puts the words of -S text after the current one.
  const auto split = [&](std::string_view text) {
    if (text.find_first_of("\\\"'$#") != std::string_view::npos) return false;
    const std::vector<std::string> parts = Words(text);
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
      if ((name == "ignore-environment" || name == "null" || name == "debug") && equals == std::string::npos) {
        cleared = cleared || name == "ignore-environment";
        continue;
      }
      std::string text;
      if (name == "unset" || name == "chdir") {
        if (!value(rest, text)) return false;
        cleared = cleared || (name == "unset" && text == "PATH");
        continue;
      }
      if (name == "split-string" && value(rest, text) && split(text)) continue;
      return false;
    }
    if (options && word == "-") continue;
    if (options && word[0] == '-') {
      for (size_t k = 1; k < word.size(); ++k) {
        const char c = word[k];
        if (c == 'i' || c == '0' || c == 'v') {
          cleared = cleared || c == 'i';
          continue;
        }
        if (c != 'u' && c != 'C' && c != 'S') return false;
        std::string text;
        if (!value(word.substr(k + 1), text) || (c == 'S' && !split(text))) return false;
        cleared = cleared || (c == 'u' && text == "PATH");
        break;
      }
      continue;
    }
    if (word.find('=') != std::string::npos) {
      if (word.rfind("PATH=", 0) == 0) return false;
      continue;
    }
    program = word;
    return !program.empty();
  }
  return false;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Where a program that env or a launcher runs by name is found, as they
// find it (execvp): a name with a "/" as it stands, else in the folders of
// $PATH in order.
enum class TFound { Program, None, Unsure };
// Unsure when what runs depends on the working folder, and a program is
// never run from there: a relative name that finds a program there (taken
// from folder, or from the current one when folder is empty), or a
// relative (or empty) folder of $PATH reached before the program is found.
// With systemPath the search path is the system's, as without $PATH.
TFound FindAsExecvpDoes(const std::string& program, const std::string& folder, std::string& path,
                        bool systemPath = false) {
  if (program.empty()) return TFound::None;
  if (program.find('/') != std::string::npos) {
    if (program[0] == '/') {
      path = program;
      return IsExecutableFile(path) ? TFound::Program : TFound::None;
    }
    return IsExecutableFile(folder.empty() ? program : folder + "/" + program) ? TFound::Unsure : TFound::None;
  }
  const char* variable = systemPath ? nullptr : std::getenv("PATH");
  std::string_view rest = variable ? variable : "/bin:/usr/bin";
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (dir.empty() || dir[0] != '/') return TFound::Unsure;
    path = std::string(dir) + "/" + program;
    if (IsExecutableFile(path)) return TFound::Program;
    if (colon == std::string_view::npos) return TFound::None;
    rest.remove_prefix(colon + 1);
  }
}

// Files by their identity (device and inode), with the listed names they
// stand for.
using TIdentity = std::pair<dev_t, ino_t>;
using TIdentities = std::map<TIdentity, std::vector<String>>;

// The listed programs of the absolute folders of $PATH and of the system's
// program folders, and the shells /etc/shells lists, by their files'
// identities. Read again unless $PATH, the folders (their entries) and
// /etc/shells are as they were the last time, and none of them had
// changed in the clock tick in which it was read (a later change in the
// same tick would leave the same time behind).
std::shared_ptr<const TIdentities> SystemPrograms() {
  std::vector<std::string> folders;
  if (const char* variable = std::getenv("PATH")) {
    std::string_view rest(variable);
    while (true) {
      const size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      if (!dir.empty() && dir[0] == '/') folders.emplace_back(dir);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* dir : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    folders.emplace_back(dir);
  folders.emplace_back("/etc/shells");
  // What the folders and the shells file are now: each once (/bin is often
  // /usr/bin), with the time its entries last changed.
  std::vector<std::pair<std::string, struct stat>> now;
  std::string signature;
  for (const std::string& folder : folders) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) continue;
    if (std::any_of(now.begin(), now.end(), [&st](const auto& seen) {
          return seen.second.st_dev == st.st_dev && seen.second.st_ino == st.st_ino;
        }))
      continue;
    now.emplace_back(folder, st);
    signature += folder + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                 std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
                 std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + "\n";
  }
  static std::mutex lock;
  static std::string* lastSignature = new std::string();  // these outlive exit handlers
  static auto* last = new std::shared_ptr<const TIdentities>();
  {
    std::lock_guard<std::mutex> guard(lock);
    if (*last && signature == *lastSignature) return *last;
  }
  // The file times come from the coarse clock.
  struct timespec read;
  clock_gettime(CLOCK_REALTIME_COARSE, &read);
  const bool settled = std::all_of(now.begin(), now.end(), [&read](const auto& seen) {
    const struct timespec& changed = seen.second.st_mtim;
    return changed.tv_sec < read.tv_sec || (changed.tv_sec == read.tv_sec && changed.tv_nsec < read.tv_nsec);
  });
  auto identities = std::make_shared<TIdentities>();
  const auto add = [&identities](const std::string& file, String name) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::vector<String>& names = (*identities)[{st.st_dev, st.st_ino}];
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  };
  for (const auto& [folder, st] : now) {
    if (!S_ISDIR(st.st_mode)) {
      std::ifstream shells(folder);
      for (std::string line; std::getline(shells, line);)
        if (!line.empty() && line[0] == '/') add(line, u"sh");
      continue;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) continue;
    while (const dirent* entry = readdir(dir)) {
      String name = LowerAscii(entry->d_name);
      if (ListedNames().Listed(name)) add(folder + "/" + entry->d_name, std::move(name));
    }
    closedir(dir);
  }
  std::lock_guard<std::mutex> guard(lock);
  *lastSignature = settled ? signature : std::string();
  *last = identities;
  return identities;
}

// Judges the programs a line would run (see the table's comment). One
// judge serves one line: what the system's program folders hold is read
// once, when it is first needed.
class TProgramJudge {
 public:
  // True when a program is refused: its file is open as fd (or, when fd is
  // -1, found at path), it is run by the name runName with the arguments
  // args, in folder (the current one when empty).
  bool Refuses(int fd, const std::string& path, const std::string& runName, const std::vector<std::string>& args,
               const std::string& folder, int depth = 0) {
    if (depth > kMaxDepth) return true;
    std::vector<String> names{LowerAscii(LastPart(runName))};
    struct stat st;
    if (fd >= 0) {
      // The file's own name, read from the open file itself.
      char target[4096];
      const ssize_t n = readlink(win32::DescriptorPath(fd).c_str(), target, sizeof target - 1);
      if (n <= 0 || fstat(fd, &st) != 0) return true;
      names.push_back(LowerAscii(LastPart(std::string_view(target, static_cast<size_t>(n)))));
    } else {
      char* resolved = realpath(path.c_str(), nullptr);
      if (!resolved || stat(resolved, &st) != 0) {
        std::free(resolved);
        return true;
      }
      names.push_back(LowerAscii(LastPart(resolved)));
      std::free(resolved);
    }
    const auto same = Identities().find({st.st_dev, st.st_ino});
    if (same != Identities().end()) names.insert(names.end(), same->second.begin(), same->second.end());

    bool refused = false, launcher = false;
    for (const String& name : names) {
      ListedNames().Match(name, [&](const TListedName& listed) {
        switch (listed.Kind) {
          case TNameKind::Prohibited: refused = true; break;
          case TNameKind::Launcher: launcher = true; break;
          case TNameKind::Escape:
            for (const std::string& arg : args)
              if (UsesEscape(arg, listed.Escapes->Escapes)) refused = true;
            break;
        }
      });
    }
    if (refused || (launcher && LauncherRefused(args, folder, depth))) return true;
    return RunsFromWorkingFolder(fd, path, depth);
  }

 private:
  // A launcher's arguments (see the table's comment): true when a program
  // they name is refused, when none names a program, or when the one named
  // cannot be told; and when the line's arguments named more programs than
  // a show's command ever needs (kMaxLookups), which bounds the work of
  // launchers given to launchers.
  bool LauncherRefused(const std::vector<std::string>& args, const std::string& folder, int depth) {
    bool named = false;
    for (size_t i = 0; i < args.size(); ++i) {
      std::string_view text = args[i];
      if (!text.empty() && text[0] == '-') {
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        text.remove_prefix(equals + 1);
      }
      const std::vector<std::string> words = Words(text);
      for (size_t w = 0; w < words.size(); ++w) {
        if (++lookups_ > kMaxLookups) return true;
        std::string path;
        const TFound found = FindAsExecvpDoes(words[w], folder, path);
        if (found == TFound::Unsure) return true;
        if (found == TFound::None) continue;
        named = true;
        std::vector<std::string> rest(words.begin() + static_cast<ptrdiff_t>(w) + 1, words.end());
        rest.insert(rest.end(), args.begin() + static_cast<ptrdiff_t>(i) + 1, args.end());
        if (Refuses(-1, path, words[w], rest, folder, depth + 1)) return true;
      }
    }
    return !named;
  }

  // True when a "#!" script (open as fd, or at path) would take its
  // interpreter from the working folder, down the chain of interpreters:
  // an interpreter named by a relative path, or env finding the program it
  // runs through a relative (or empty) folder of $PATH, or not at all, or
  // a chain deeper than kMaxDepth. The interpreters are not judged by their
  // names: a script is a program like any other.
  bool RunsFromWorkingFolder(int fd, const std::string& path, int depth) {
    win32::TScriptInterpreter script;
    if (!(fd >= 0 ? win32::ReadScriptInterpreter(fd, script) : win32::ReadScriptInterpreter(path, script)))
      return false;
    if (depth >= kMaxDepth || script.Interpreter[0] != '/') return true;
    char* resolved = realpath(script.Interpreter.c_str(), nullptr);
    const bool env = resolved && LastPart(resolved) == "env";
    std::free(resolved);
    if (!env) return RunsFromWorkingFolder(-1, script.Interpreter, depth + 1);
    std::string program, found;
    bool cleared = false;
    if (!EnvProgram(script.Argument, program, cleared) ||
        FindAsExecvpDoes(program, std::string(), found, cleared) != TFound::Program)
      return true;
    return RunsFromWorkingFolder(-1, found, depth + 1);
  }

  const TIdentities& Identities() {
    if (!identities_) identities_ = SystemPrograms();
    return *identities_;
  }

  std::shared_ptr<const TIdentities> identities_;
  int lookups_ = 0;
};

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

// What launching one attempt of the command would come to, with target
// what it found: nothing (2 or 3), or a launch that is allowed or refused.
// Refused is a program the judge refuses, or a program the command's
// written name does not name (an empty word, as in "/bin/sh/."). The
// program is judged by its file as it was opened when found, and it is
// that file the launch of target executes.
TJudgement JudgeAttempt(StringView command, const TShellAttempt& attempt, TProgramJudge& judge,
                        win32::TShellTarget& target) {
  target = win32::FindShellTarget(attempt.File, attempt.Folder);
  if (target.Kind == win32::TShellTarget::TKind::Missing && NotFound(target.Error)) return TJudgement::NotFound;
  if (target.Kind != win32::TShellTarget::TKind::Program) return TJudgement::Allowed;
  if (CommandWord(command).empty() || !target.File ||
      judge.Refuses(target.File->Fd(), target.Path, target.RunName, win32::SplitShellParameters(attempt.Parameters),
                    target.WorkingFolder))
    return TJudgement::Refused;
  return TJudgement::Allowed;
}

bool IsProhibitedWord(StringView command) {
  const String word = CommandWord(command);
  for (const TProhibitedWord& prohibited : kProhibitedWords)
    if (word == prohibited.Windows) return true;
  return false;
}

// True when the command, tried as the line tries it, would come to a
// refused launch at the first attempt that finds something.
bool RunsAProhibitedProgram(StringView command, StringView folder, TProgramJudge& judge) {
  const TShellCommand parts = SplitCommand(command);
  if (parts.File.empty()) return false;
  for (const TShellAttempt& attempt : ShellAttempts(parts, folder)) {
    win32::TShellTarget target;
    const TJudgement judgement = JudgeAttempt(command, attempt, judge, target);
    if (judgement != TJudgement::NotFound) return judgement == TJudgement::Refused;
  }
  return false;
}

// The commands of a line that run: at most kMaxLineCommands, the rest
// dropped with a log line; refused set when the line is refused (a
// prohibited word in any of its commands, or a prohibited program in one
// that runs).
std::vector<String> LineCommands(StringView commandLine, StringView folder, TProgramJudge& judge, bool& refused) {
  std::vector<String> commands = SplitCommandLine(commandLine);
  refused = std::any_of(commands.begin(), commands.end(), [](const String& c) { return IsProhibitedWord(c); });
  if (commands.size() > kMaxLineCommands) {
    if (LogWriteHookVar)
      LogWriteHookVar(u"Show command: the line holds " + FromUTF8(std::to_string(commands.size())) +
                      u" commands; only the first " + FromUTF8(std::to_string(kMaxLineCommands)) + u" run");
    commands.resize(kMaxLineCommands);
  }
  if (!refused)
    refused = std::any_of(commands.begin(), commands.end(),
                          [&](const String& c) { return RunsAProhibitedProgram(c, folder, judge); });
  return commands;
}

// What launching a line's commands came to.
struct TLaunchOutcome {
  intptr_t Result = 0;    // the shell result of the last launch, 0 when none
  bool Launched = false;  // a launch succeeded
  bool Refused = false;   // a launch was refused just before it was made
};

// Launches the commands one after the other, each attempt of a command
// while the ones before it found nothing; launch(target, parameters)
// makes each launch. Each attempt is judged just before its launch (the
// check of the whole line judged the first attempt that finds a file; a
// launch of it that finds nothing after all, a script whose interpreter is
// missing, goes on to the next, judged here in turn); one refused there
// ends the line.
template <typename TLaunch>
TLaunchOutcome LaunchCommands(const std::vector<String>& commands, StringView folder, TProgramJudge& judge,
                              TLaunch&& launch) {
  TLaunchOutcome outcome;
  for (const String& command : commands) {
    const TShellCommand parts = SplitCommand(command);
    if (parts.File.empty()) continue;
    for (const TShellAttempt& attempt : ShellAttempts(parts, folder)) {
      win32::TShellTarget target;
      const TJudgement judgement = JudgeAttempt(command, attempt, judge, target);
      if (judgement == TJudgement::Refused) {
        outcome.Refused = true;
        return outcome;
      }
      outcome.Result = judgement == TJudgement::NotFound ? target.Error : launch(target, attempt.Parameters);
      if (outcome.Result > 32) outcome.Launched = true;
      if (!NotFound(outcome.Result)) break;
    }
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

// The lines that wait, carried out in order by one thread that lives as
// long as the process.
class TLaunchQueue {
 public:
  // False when kMaxPendingLines lines wait already.
  bool Add(TRef<TLineLaunch> line) {
    std::lock_guard<std::mutex> guard(lock_);
    if (lines_.size() >= kMaxPendingLines) return false;
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    lines_.push_back(std::move(line));
    wake_.notify_one();
    return true;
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
      Launch(*line);
    }
  }

  // The launches; then, on the application's thread, the refusal of a
  // launch refused at the last moment and the owner made topmost again
  // when nothing started.
  static void Launch(TLineLaunch& line) {
    TLaunchOutcome outcome;
    try {
      TProgramJudge judge;
      // The owner stepped back for the whole line.
      outcome = LaunchCommands(line.Commands, line.Folder, judge,
                               [](const win32::TShellTarget& target, const String& parameters) {
                                 return ShellRun(0, target, parameters);
                               });
    } catch (...) {
      // Nothing reports a failed launch.
    }
    if (outcome.Refused || (line.WasTopmost && !outcome.Launched)) {
      const win32::HWND owner = line.Owner;
      const bool refused = outcome.Refused, wasTopmost = line.WasTopmost, launched = outcome.Launched;
      line.App->PostCall(
          [owner, refused, wasTopmost, launched](TRefObject*, int32_t, TRefObject*) {
            if (refused) ShowRefusal(owner);
            StepForward(owner, wasTopmost, launched ? win32::kShellExecuteSucceeded : 0);
          },
          nullptr, 0);
    }
    line.App->RemoveBusyObject(&line);
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<TRef<TLineLaunch>> lines_;
  bool started_ = false;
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
  if (IsProhibitedWord(command)) return false;
  TProgramJudge judge;
  return !RunsAProhibitedProgram(command, folder, judge);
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
  TProgramJudge judge;
  bool refused = false;
  const std::vector<String> commands = LineCommands(commandLine, folder, judge, refused);
  if (refused) {
    ShowRefusal(owner);
    return 0;
  }
  const TLaunchOutcome outcome =
      LaunchCommands(commands, folder, judge, [owner](const win32::TShellTarget& target, const String& parameters) {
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
  TProgramJudge judge;
  bool refused = false;
  auto line = MakeRef<TLineLaunch>();
  line->Commands = LineCommands(commandLine, folder, judge, refused);
  if (refused) {
    ShowRefusal(owner);
    return;
  }
  if (std::none_of(line->Commands.begin(), line->Commands.end(),
                   [](const String& c) { return !SplitCommand(c).File.empty(); }))
    return;
  line->Folder = String(folder);
  line->Owner = owner;
  line->App = Application;
  Application->AddBusyObject(line.Get());
  line->WasTopmost = StepBack(owner);
  if (!LaunchQueue().Add(line)) {
    if (LogWriteHookVar) LogWriteHookVar(u"Show command: dropped, too many lines wait for their launches");
    StepForward(owner, line->WasTopmost, 0);
    Application->RemoveBusyObject(line.Get());
  }
}

intptr_t ShellPrintFile(StringView fileName) {
  return win32::ShellExecuteW(0, u"print", fileName, u"", u"", win32::SW_SHOWNORMAL);
}
