/*
 * Start-up support for the player: it turns the command line into logging, colour and
 * start-position settings, finds the show file to open, and reports errors. SetupLogging selects
 * the log first and then runs SetupColorManagement. Overloads without a store read the
 * process-wide command line, while those taking a store or token list work on what they are given.
 * The hook accessors return references to function-local statics, so an assigned hook takes effect
 * at the next call. Each box repeats its text on stderr before it appears.
 */
#include "player/ovVekStartUp.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/udScreen.h"
#include "app/winShellCommands.h"
#include "forms/ovFormServices.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovLog.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovStream.h"
#include "foundation/udFileUtils.h"
#include "foundation/udLog.h"
#include "foundation/udStringUtils.h"
#include "imaging/lcms2.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/winMessages.h"
#include "platform/win32/winPaths.h"
#include "player/ovVekLoader2.h"
#include "show/ovVekUtils.h"

namespace in_ovVekStartUp {

// The extension after the extension's dot, or the whole name without one.
StringView ExtensionOrName(StringView fileName) {
  // A position outside the name means there is no dot; the cast also turns a negative one into a
  // huge value, so one comparison covers both.
  const size_t dot = static_cast<size_t>(ExtensionDotPos(fileName));
  return dot < fileName.size() ? fileName.substr(dot + 1) : fileName;
}

// Steps 2 and 3 of the resolution for one spelling of the name; empty when
// no candidate exists.
String ExistingShowFile(const String& name) {
  // The order of candidates decides, not the extension given: "demo.exe" tries demo.vekav and
  // demo.vkshow before demo.exe itself.
  const String ext = ExtractFileExt(name);
  static const String kCandidates[] = {u"vekav", u"vkshow", u"exe"};
  for (const String& candidate : kCandidates) {
    const String dotted = u"." + candidate;
    // When the extension already matches apart from case, the name keeps its own spelling, which
    // matters where file names are case-sensitive.
    const String file = SameTextFolded(ext, dotted) ? name : ChangeFileExt(name, dotted);
    if (FileExists(file)) return file;
  }
  const String bundle = SameTextFolded(ext, u".app") ? name : ChangeFileExt(name, u".app");
  if (DirectoryExists(bundle)) {
    const String data = JoinPath(bundle, u"Contents\\Resources\\slideshow.dat");
    if (FileExists(data)) return data;
  }
  return String();
}

bool IsRelativeName(StringView name) {
  return !name.empty() && PathRootLength(name) == 0 && name[0] != u'\\';
}

void LogSoundLibraryLine(const char* line) { LogWriteHook(FromUTF8(line)); }

// Turns a number counted from 1 into one counted from 0: "5" gives 4, while "1", "0", "-3" and
// text that is no number all give 0.
int32_t PositiveLessOne(const String& text) {
  int32_t value = 0;
  if (!TryParseInt32(ToUTF8(text), value) || value <= 0) return 0;
  return value - 1;
}

}  // namespace in_ovVekStartUp

using namespace in_ovVekStartUp;

// Computed on the first call and then kept. Assigning through the reference changes the folder
// ResolveShowFile searches and the caption of the boxes.
String& PlayerFileName() {
  static String name = ProgramFileName();
  return name;
}

const std::vector<String>& ShowFileExtensions() {
  static const std::vector<String> extensions = {u"exe", u"vkshow", u"vekav"};
  return extensions;
}

// ---- Start-up checks and set-up

std::function<int32_t()>& ScreenColorDepthHook() {
  static std::function<int32_t()> hook;
  return hook;
}

std::function<void(StringView, StringView, uint32_t)>& WarningBoxHook() {
  static std::function<void(StringView, StringView, uint32_t)> hook;
  return hook;
}

bool CheckColorDepth() {
  const auto& depthHook = ScreenColorDepthHook();
  const int32_t depth = depthHook ? depthHook() : Screen()->ColorDepth();
  if (depth >= 16) return true;
  ShowWarningBox(u"Currently you have 256 or 16 colors display mode.\rSet True color or High color display mode.");
  return false;
}

// Tries the place beside the program first. If the log can't be opened there, the file name moves
// to the user's state folder; a variable that doesn't hold an absolute path is passed over. With
// HOME=/home/u the folder is /home/u/.local/state.
String FileLogName(const String& besideName) {
  if (OpenLogFile(besideName, true)) return besideName;
  std::string folder;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    folder = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    folder = std::string(home) + "/.local/state";
  } else {
    return besideName;  // nowhere else: the log keeps its lines in memory
  }
  const String winFolder = win32::LinuxToWinPath(folder);
  ForceDirectories(winFolder);
  return JoinPath(winFolder, ExtractLastPathPart(besideName));
}

void SetupLogging() { SetupLogging(Commands(), DefaultLogFileName()); }

// "filelog" wins over "log", and with neither the current log stays. The log must be chosen before
// the banner is written and the sound library's messages are connected, or the first lines would
// go to the previous log.
void SetupLogging(TCommandsStorage* store, const String& besideName) {
  if (store && store->Find(u"filelog")) {
    SetCurrentLog(MakeRef<TFileLog>(FileLogName(besideName), false));
  } else if (store && store->Find(u"log")) {
    SetCurrentLog(MakeRef<TStdLog>());
  }
  GetCurrentLog()->WriteStartBanner();
  dsound::SetLibraryMessageSink(&LogSoundLibraryLine);
  SetupColorManagement(store);
}

void SetupColorManagement() { SetupColorManagement(Commands()); }

void SetupColorManagement(TCommandsStorage* store) {
  String display;
  // Done before the switches are read, because "icc" without a name, or with "auto", takes its
  // profile from here.
  if (GetDisplayColorProfile(display, 0) && !display.empty()) DisplayProfileName() = display;
  if (!store) return;
  if (store->Find(u"noicc")) {
    ColorManagementOff() = true;
    return;
  }
  TCommand* icc = store->Find(u"icc");
  if (!icc) return;
  String name = icc->ParamCount() > 0 ? icc->GetParam(0)->Text : String();
  if (name.empty() || SameTextFolded(name, u"auto")) name = DisplayProfileName();
  // Built-in names are tried before files, so a file with such a name is not reached by that
  // spelling.
  if (TColorProfile* builtIn = BuiltInColorProfile(name)) {
    OutputProfile() = TRef<TColorProfile>(builtIn);
  } else if (FileExists(name)) {
    std::vector<uint8_t> bytes;
    TRef<TColorProfile> profile;
    try {
      if (ReadFileToBytes(name, bytes)) profile = ColorProfileFromICC(bytes, name);
    } catch (const std::exception&) {
      profile = nullptr;
    }
    // A file that exists but yields no profile falls back to sRGB, whereas a name that is neither
    // built in nor a file clears the output profile.
    OutputProfile() = profile ? profile : TRef<TColorProfile>(SRGBColorProfile());
  } else {
    OutputProfile() = nullptr;
  }
}

// ---- Extension groups

bool NextWord(StringView text, int32_t& position, int32_t& length) {
  const int64_t size = static_cast<int64_t>(text.size());
  // The search resumes at the end of the previous word, so callers start with 0, 0 and pass both
  // values back unchanged. For "exe vkshow" the results are (0, 3), (4, 6), then (10, 0) with
  // false. The sum is made in 64 bits so that it can't overflow.
  int64_t i = std::max<int64_t>(0, static_cast<int64_t>(position) + length);
  while (i < size && text[static_cast<size_t>(i)] <= 32) ++i;
  int64_t end = i;
  while (end < size && text[static_cast<size_t>(end)] > 32) ++end;
  position = static_cast<int32_t>(std::min<int64_t>(i, INT32_MAX));
  length = static_cast<int32_t>(end - i);
  return length > 0;
}

std::vector<String> SplitExtensionGroup(StringView group, StringView prefix) {
  std::vector<String> words;
  int32_t position = 0, length = 0;
  while (NextWord(group, position, length))
    words.push_back(String(prefix) + String(group.substr(static_cast<size_t>(position), static_cast<size_t>(length))));
  return words;
}

int32_t PlayerExtensionIndex(StringView fileName, StringView group) {
  const StringView ext = ExtensionOrName(fileName);
  if (ext.empty()) return -1;
  const String folded = CaseFoldCopy(ext);
  int32_t position = 0, length = 0, index = 0;
  while (NextWord(group, position, length)) {
    // The length test spares a folding copy for words that can't match. "a.VKSHOW" in the group
    // "exe vkshow" gives 1.
    if (static_cast<size_t>(length) == ext.size() &&
        CaseFoldCopy(group.substr(static_cast<size_t>(position), static_cast<size_t>(length))) == folded)
      return index;
    ++index;
  }
  return -1;
}

void InstallPlayerExtensionIndex() { ExtensionIndexHook() = PlayerExtensionIndex; }

bool HasExtensionIn(StringView fileName, std::span<const String> extensions) {
  const StringView ext = ExtensionOrName(fileName);
  // Without this test an empty entry in the list would match a name that has no extension text.
  if (ext.empty()) return false;
  for (const String& e : extensions)
    if (SameTextFolded(ext, e)) return true;
  return false;
}

// ---- Command line

bool HasCommandToken(StringView token) { return HasCommandToken(CommandTokens(), token); }

// Tokens are compared exactly, case included, unlike switch names, which GetSwitchParam
// lower-cases.
bool HasCommandToken(TStringList* tokens, StringView token) {
  if (!tokens) return false;
  for (int32_t i = 0; i < tokens->GetCount(); ++i)
    if (tokens->Get(i) == token) return true;
  return false;
}

bool GetSwitchParam(TCommandsStorage* store, StringView name, int32_t index, String& value) {
  value.clear();
  if (!store) return false;
  TCommand* command = store->Find(LowerCaseW(name));
  if (!command) return false;
  TCommandItem* param = command->GetParam(index);
  if (!param) return false;
  value = param->Text;
  return true;
}

bool GetCommandParam(StringView name, int32_t index, String& value) {
  return GetSwitchParam(Commands(), name, index, value);
}

// "slide" takes precedence, but only if it has a parameter; a bare "slide" lets "time" decide.
// Slide 3 gives 2, and time 5000 gives 4999 with isTime set.
int32_t GetStartPosition(TCommandsStorage* store, bool& isTime) {
  isTime = false;
  String text;
  if (GetSwitchParam(store, u"slide", 0, text)) return PositiveLessOne(text);
  if (GetSwitchParam(store, u"time", 0, text)) {
    isTime = true;
    return PositiveLessOne(text);
  }
  return 0;
}

// ---- Show files

String ResolveShowFile(const String& name) {
  // Returned early because the search below could otherwise swap this name for a .vekav or .vkshow
  // file with the same base name.
  if (!ProjectPath().empty() && SameFileName(name, ExeFN())) return name;
  if (IsRelativeName(name)) {
    for (const String& folder : {GetCurrentDirEx(false), ExtractFilePathEx(PlayerFileName(), false)}) {
      const String found = ExistingShowFile(JoinPath(folder, name));
      if (!found.empty()) return found;
    }
    // The name comes back as given when nothing is found, so a result is no proof that the file
    // exists.
    return name;
  }
  const String found = ExistingShowFile(name);
  return found.empty() ? name : found;
}

String BackslashPath(StringView path) {
  String result(path);
  for (char16_t& c : result)
    if (c == u'/') c = u'\\';
  return result;
}

// ---- Boxes

String ErrorCaption() {
  const String last = ExtractLastPathPart(PlayerFileName());
  // "C:\x\show.exe" gives "show Error".
  return last.substr(0, static_cast<size_t>(ExtensionDotPos(last))) + u" Error";
}

void TellTerminal(StringView text) {
  String line(text);
  // Line breaks become blanks so that each message stays on one terminal line.
  for (char16_t& c : line)
    if (c == u'\r' || c == u'\n') c = u' ';
  std::fprintf(stderr, "vekplayer: %s\n", ToUTF8(line).c_str());
  std::fflush(stderr);
}

void ShowWarningBox(StringView text) {
  TellTerminal(text);
  const auto& hook = WarningBoxHook();
  if (hook) hook(text, ErrorCaption(), win32::MB_ICONWARNING);
  else win32::MessageBoxW(0, text, ErrorCaption(), win32::MB_ICONWARNING);
}

void InstallProhibitedCommandBox() {
  // Setting an empty notice hands back the installed one, which the new notice then wraps. A
  // second call would wrap the wrapper and print each message twice.
  TProhibitedCommandNotice box = SetProhibitedCommandNotice(nullptr);
  SetProhibitedCommandNotice([box = std::move(box)](win32::HWND owner, const String& text) {
    TellTerminal(text);
    if (box) box(owner, text);
  });
}

void ShowErrorBox(TFormServices* owner, StringView text) {
  TellTerminal(text);
  CurrentColorScheme = 0;
  const auto& hook = FrameMessageBoxHook();
  // A negative result from the hook counts as a box that was not shown.
  if (hook && hook(owner, text, ErrorCaption(), {u"Ok"}, 1) >= 0) return;
  // Without the player's own box the message still reaches the person.
  win32::MessageBoxW(0, text, ErrorCaption(), win32::MB_ICONERROR);
}
