/*
 * Runs the player's main window: it opens shows and turns keys, mouse, wheel, menu and viewer
 * events into seeks, pauses, commands and further shows. DeferredStart calls StartUp, which picks
 * a name from the command line and hands it to OpenShow; input then ends mostly in DoAction, and a
 * close in CloseQuery, which may open another show instead of ending. Slide arithmetic is built
 * anew for each question over the source of the show open at that moment. CloseRequested,
 * AtLastSlide, RunStack and ResumeAfterJump carry state from one event to a later one, so the
 * order in which they are set and cleared matters.
 */
#include "player/program/MainUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/ovApplication.h"
#include "app/ovLibUtils.h"
#include "app/udCommandLine.h"
#include "app/udScreen.h"
#include "app/winShellCommands.h"
#include "forms/ovDrawFormServices.h"
#include "forms/ovFrameDialogs.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/ovLocal.h"
#include "foundation/ovNumeric.h"
#include "foundation/udFileUtils.h"
#include "foundation/udLog.h"
#include "foundation/udScreenSaverUtils.h"
#include "foundation/udStringUtils.h"
#include "foundation/udTypes.h"
#include "platform/win32/winPaths.h"
#include "player/ovActions.h"
#include "player/ovVekDialogUtils.h"
#include "player/ovVekEngine2.h"
#include "player/ovVekInputMapping.h"
#include "player/ovVekLoader2.h"
#include "player/ovVekShowOpening.h"
#include "player/ovVekShowViewer.h"
#include "player/ovVekSource2.h"
#include "player/ovVekStartUp.h"
#include "media/FFMpegDll2.h"
#include "media/ovVekMusicSource2.h"
#include "show/ovVekUnpack.h"
#include "widgets/ovFormUtils.h"
#include "widgets/ovFrameMessageBox.h"

namespace in_MainUnit {

// A show time in whole ms, kept within the int32 range (a slide far into a
// repeating show lies beyond it).
int32_t WholeMs(double t) {
  // NaN has to go first: std::clamp would hand it through unchanged, and turning it into an
  // integer has no defined result.
  if (std::isnan(t)) return 0;
  // One below the largest int32, the same upper bound that AddMs keeps.
  constexpr double kMax = std::numeric_limits<int32_t>::max() - 1;
  return RoundHalfEven32(std::clamp(t, -kMax, kMax));
}

// A sum of two whole-ms times without overflow.
int32_t AddMs(int32_t a, int32_t b) {
  // The sum is taken in 64 bits and then clamped, so 2147483646 + 1 stays 2147483646 instead of
  // wrapping to a negative time.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max() - 1));
}

constexpr char16_t kVersion[] = u"11";
constexpr char16_t kBetaLabel[] = u"";

}  // namespace in_MainUnit

using namespace in_MainUnit;

// Gives a slide's start and InDuration in clamped whole ms. Source must not be null; the callers
// test it first.
void TMainSlideArithmetic::Timing(int32_t n, int32_t& start, int32_t& incoming) const {
  TSlideInfo t;
  Source->GetSlideTiming(n, t);
  start = WholeMs(t.StartTime);
  incoming = WholeMs(t.InDuration);
}

// Index SlideCount stands for the place after the last slide. A repeating show has no such place,
// as its indexes run on into the next repetition.
bool TMainSlideArithmetic::IsPastLastSlide(int32_t n) const {
  return Source && Source->RepeatMode() != TRepeatMode::Repeat && n == Source->SlideCount();
}

// Negative indexes count as slide 0, so the -1 of FindSlideByName leads to the first slide. A
// slide with InDuration 0 gives a time 1 ms after its start: a start of 5000 gives 5001, while
// with an InDuration of 800 it stays 5000.
int32_t TMainSlideArithmetic::SlideStartTime(int32_t n) const {
  if (!Source || Source->SlideCount() <= 0) return 0;
  n = std::max(n, 0);
  int32_t start = 0, incoming = 0;
  Timing(n, start, incoming);
  if (incoming == 0 && !IsPastLastSlide(n)) start = AddMs(start, 1);
  return start;
}

int32_t TMainSlideArithmetic::SlideAt(int32_t time) const { return Source ? Source->SlideAtTime(time) : 0; }

// Finds the time to seek to for one slide forward. With starts 0, 5000 and 9000 and an InDuration
// of 1000 each, time 6000 lies in slide 1, the walk stops at slide 2, and the result is 9000 while
// playing or 10000 while paused. On the last slide of a show that does not repeat the walk does
// not run, and the result is that slide's own time.
int32_t TMainSlideArithmetic::NextSlideTime(int32_t time, bool paused) const {
  // Without slides there is no next one (and no repetition to bound a walk).
  if (!Source || Source->SlideCount() <= 0) return 0;
  int32_t last =
      Source->RepeatMode() == TRepeatMode::Repeat ? std::numeric_limits<int32_t>::max() - 1 : Source->SlideCount() - 1;
  // The cap matters after the end of a show that does not repeat, where the index may lie beyond
  // the last slide.
  int32_t i = std::min(last, Source->SlideAtTime(time));
  // In a repeating show the slide one repetition on starts after time,
  // unless the show has no length: the walk never goes further than that.
  if (Source->RepeatMode() == TRepeatMode::Repeat)
    last = static_cast<int32_t>(std::min<int64_t>(last, int64_t{std::max(i, 0)} + Source->SlideCount() + 1));
  // Read before the loop because the loop may not run at all, and the lines after it use t.
  TSlideInfo t;
  Source->GetSlideTiming(i, t);
  // Forward to the first slide that starts after time, never past the last
  // slide of a show that does not repeat. Starts compare unrounded and
  // unclamped, so the walk ends far into a repeating show too.
  while (i < last) {
    ++i;
    Source->GetSlideTiming(i, t);
    if (t.StartTime > time) break;
  }
  const int32_t s = WholeMs(t.StartTime), incoming = WholeMs(t.InDuration);
  if (incoming == 0 && !IsPastLastSlide(i)) return AddMs(s, 1);
  // A paused show lands after the incoming time, a playing one at the start, so that it still
  // plays the incoming part.
  return paused ? AddMs(s, incoming) : s;
}

// Finds the time to seek to for one slide back, which is a slide's start plus its InDuration, or 0
// once the index reaches the first slide by stepping back.
int32_t TMainSlideArithmetic::PrevSlideTime(int32_t time) const {
  if (!Source) return 0;
  int32_t i = Source->SlideAtTime(time);
  // Before the show there is nothing to go back to.
  if (i < 0) return 0;
  TSlideInfo t;
  Source->GetSlideTiming(i, t);
  // Before the end of the slide found, the candidate is the slide before it; at or after that end,
  // the slide itself is the candidate.
  if (time < WholeMs(t.EndTime)) {
    --i;
    if (i <= 0) return 0;
  }
  int32_t start = 0, incoming = 0;
  Timing(i, start, incoming);
  const int32_t r = AddMs(start, incoming);
  // A candidate less than 500 ms back is passed over, so that repeated presses in a playing show
  // keep moving. At time 9200 a candidate of 8900 is only 300 ms away and the slide before it is
  // taken; a candidate of 6000 is returned as it is.
  if (int64_t{time} - r >= 500) return r;
  --i;
  if (i <= 0) return 0;
  Timing(i, start, incoming);
  return AddMs(start, incoming);
}

// Names must match exactly, and the first of several slides with the same name wins. The result is
// -1 when none matches or no source is there.
int32_t TMainSlideArithmetic::FindSlideByName(const String& name) const {
  if (!Source) return -1;
  for (int32_t i = 0; i < Source->SlideCount(); ++i)
    if (Source->Slide(i).SlideName == name) return i;
  return -1;
}

int32_t TMainSlideArithmetic::WheelTime(int32_t time, int32_t delta) {
  // Notches of 120 move by 700 ms each, whatever the unit of delta.
  const int64_t target = int64_t{time} - int64_t{delta} * 700 / 120;
  // A positive delta goes back and a negative one forward. Multiplying before dividing keeps fine
  // steps: a delta of 30 gives 30 * 700 / 120 = 175 ms, where 30 / 120 would already be 0. Near
  // the start the result stops at 0, so 500 with a delta of 120 gives 0, not -200.
  return static_cast<int32_t>(std::clamp<int64_t>(target, 0, std::numeric_limits<int32_t>::max()));
}

bool ShowWheelEnabled(TIniFile* document) { return !TIniList::ReadBool(document, u"Main", u"opt_lockwheel", false); }

// Turns the show's pointer option into a delay in ms and a first idle state. Option 1 starts idle
// with no delay, option 2 starts idle with the show's own interval, and other values start not
// idle.
TPointerHiding ShowPointerHiding(TIniFile* document) {
  switch (TIniList::ReadInteger(document, u"Main", u"opt_hidecursor", 0)) {
    case 1:
      return {0, true};
    case 2: {
      // Held in 64 bits because the factor 1000 can leave the int32 range: 3 seconds become 3000,
      // while 3000000 seconds would be 3000000000 and are cut to 2147483647.
      const int64_t seconds = TIniList::ReadInteger(document, u"Main", u"opt_hc2_hideinterval", 0);
      return {static_cast<int32_t>(std::clamp<int64_t>(seconds * 1000, 0, std::numeric_limits<int32_t>::max())),
              true};
    }
    default:
      return {0, false};
  }
}

// Called for each show that opens, so the delay and idle state of the show before do not carry
// over.
void ApplyShowPointerHiding(TMouseMonitor& monitor, TIniFile* document) {
  const TPointerHiding hiding = ShowPointerHiding(document);
  monitor.SetHideDelay(hiding.HideDelay);
  monitor.Touch(hiding.Idle);
}

// While the pointer is idle, ViewerMouse keeps the event from the viewer and runs just the mapped
// action, if there is one. Help is the exception and takes the normal way through the viewer.
bool IdlePointerTakesMouse(bool idle, const TVekActionInfo& action) { return idle && action.Kind != vak_Help; }

// Tells DoUpdate what to do with a jump that waits to play on: give up without an engine, resume
// once the engine covers the current time, else ask again later.
TJumpResume JumpResumeStep(TVekEngine* engine) {
  if (!engine) return TJumpResume::Drop;
  return engine->CoversCurrentTime() ? TJumpResume::Resume : TJumpResume::Wait;
}

// The prefixes are compared without regard to case, and the first one is the default. With the
// http and https prefixes given, a text starting with HTTPS in capitals stays as it is, and one
// with neither gets the http prefix.
String EnsureUrlPrefix(const std::vector<String>& prefixes, const String& url) {
  if (prefixes.empty()) return url;
  for (const String& prefix : prefixes) {
    if (url.size() >= prefix.size() && LowerCaseW(StringView(url).substr(0, prefix.size())) == LowerCaseW(prefix))
      return url;
  }
  return prefixes.front() + url;
}

// Joins extensions into a dialog pattern. The list exe, vkshow, vekav gives
// "*.exe;*.vkshow;*.vekav", or "*.vekav;*.vkshow;*.exe" when reversed.
String BuildShowFilter(const std::vector<String>& extensions, bool reversed) {
  String filter;
  const size_t n = extensions.size();
  for (size_t k = 0; k < n; ++k) {
    filter += k == 0 ? u"*." : u";*.";
    filter += extensions[reversed ? n - 1 - k : k];
  }
  return filter;
}

String GetVersionTitle() {
  String version = kVersion;
  // A version without a dot gets ".0", so "11" is shown as "11.0".
  if (version.find(u'.') == String::npos) version += u".0";
  String title = u"Brinmoor " + version;
  if (kBetaLabel[0] != 0) title += String(u" Beta ") + kBetaLabel;
  return title;
}

// ---- The main window

namespace in_MainUnit {

// Virtual-key codes the window handles itself.
constexpr uint16_t kVkReturn = 13, kVkEscape = 27, kVkF1 = 112;

// Asked anew for each setting, so the Main helpers below read the document of the show that is
// open now and hold no pointer to an earlier one.
TIniList* MainDocument() {
  TVekShowLocator* locator = CurrentShowLocator();
  return locator ? locator->Document.Get() : nullptr;
}

String MainString(StringView key, StringView def) {
  return TIniList::ReadString(MainDocument(), u"Main", key, def);
}
int32_t MainInteger(StringView key, int32_t def) { return TIniList::ReadInteger(MainDocument(), u"Main", key, def); }
bool MainBool(StringView key, bool def) { return TIniList::ReadBool(MainDocument(), u"Main", key, def); }

// A name from the command line as a path inside the program: Linux
// absolute paths become "Z:" paths, slashes become backslashes.
String ArgumentPath(const String& token) {
  if (!token.empty() && token.front() == u'/') return win32::LinuxToWinPath(ToUTF8(token));
  return BackslashPath(token);
}

// A name that starts with a backslash does not count as relative even without a drive, and neither
// does an empty one, so StartUp does not join either to a folder.
bool IsRelative(StringView name) { return !name.empty() && PathRootLength(name) == 0 && name.front() != u'\\'; }

// The last path part of a command line, for the debugger output.
String LastPart(const String& text) {
  const size_t slash = text.find_last_of(u"\\/");
  return slash == String::npos ? text : text.substr(slash + 1);
}

// Gives null when the services are of another kind, and callers test for it before they use the
// form.
TDrawFormServices* DrawServicesOf(TFormServices* services) { return dynamic_cast<TDrawFormServices*>(services); }

}  // namespace in_MainUnit

TMainForm* MainForm = nullptr;

bool& CoverMode() {
  static bool cover = false;
  return cover;
}

int32_t& RequestedExitCode() {
  static int32_t code = 0;
  return code;
}

String& PlayerSiteAddress() {
  static String address;
  return address;
}

String& PlayerDownloadAddress() {
  static String address;
  return address;
}

TMainForm* TMainForm::Create(TFormServices* services) {
  OV_ASSERT(services, u"TMainForm needs form services");
  return TFormComponent::Create<TMainForm>(services->RootControl, true, false, true);
}

// Builds the viewer and connects the handlers, but opens no show; that waits for DeferredStart.
// Services may be null here, and the later uses of it test for that.
TMainForm::TMainForm(TFrameControl* owner) : TFormComponent(owner) {
  Tokens = CommandTokens();
  Switches = Commands();
  if (Services) {
    // The player's window is never freed by its close: the close query ends
    // the application instead.
    Services->FreeOnClose = 0;
    Services->OnCloseQuery = [this] { return CloseQuery(); };
    Services->SetMinSize(TPoint{ScaleX(320), ScaleY(180)});
  }
  // The leading :: is needed, because inside the class the member of the same name hides the
  // global function.
  MainActions = ::MainActions();
  MainActions->Bind([this](TActionsSet*, TAction* action) { MenuCommand(action); }, [](TActionsSet*, TAction*) {});
  MainMenu = nullptr;

  Viewer = TVekShowViewer::Create(Services);
  Viewer->SetStopsEnabled(true);
  Viewer->OnMouse = [this](TVekShowViewer*, TShiftState state, int32_t x, int32_t y, uint32_t button, uint8_t kind) {
    ViewerMouse(state, x, y, button, kind);
  };
  Viewer->OnWheel = [this](TVekShowViewer*, TShiftState modifiers, int32_t x, int32_t y, int32_t delta) {
    ViewerWheel(modifiers, x, y, delta);
  };
  Viewer->OnKey = [this](TShiftState shift, uint16_t& key, uint8_t kind) { HandleKey(shift, key, kind); };
  Viewer->OnPosition = [this](TVekShowViewer*, int32_t position, bool ended) { EndOfShow(position, ended); };
  Viewer->OnAction = [this](TVekShowViewer*, const TVekActionInfo& action) { ViewerAction(action); };
  Viewer->OnSnapshot = [this](TVekShowViewer*, TImage* picture) { PrintSlide(picture); };
  // What lies under a still pointer changes with the frames (an object
  // moves under it, a slide comes): the cursor follows without a mouse
  // event.
  Viewer->OnHoverChanged = [this](TVekShowViewer*) {
    if (!MouseMonitor || !MouseMonitor->NoMouse) UpdateCursor();
  };

  // Without a drawing form there is no monitor and MouseMonitor stays null, which is why its users
  // test it.
  if (TDrawFormServices* draw = DrawServicesOf(Services); draw && draw->Form) {
    MouseMonitor = TRef<TMouseMonitor>::Adopt(new TMouseMonitor(draw->Form, false));
    MouseMonitor->SetOnEnter([this](TMouseMonitor*) { MouseOutside(); });
    MouseMonitor->OnIdleChanged = [this](TMouseMonitor*) { IdleChanged(); };
    MouseMonitor->OnCheck = [this](TMouseMonitor*) { UpdateCursor(); };
    MouseMonitor->OnActivate = [this](TMouseMonitor*, bool active) { ActivationChanged(active); };
    MouseMonitor->SetOnLeave([this](TMouseMonitor*) { MouseOutside(); });
    MouseMonitor->NoMouse = HasCommandToken(Tokens, u"-nomouse");
  }
  CreatedTick = static_cast<uint32_t>(TickCount64());
  BeginTimePeriod(1);
}

// Takes the handlers off before the base class is disposed, since each of them holds this and a
// late event would reach a window already taken apart.
void TMainForm::Dispose() {
  if (MainForm == this) MainForm = nullptr;
  if (Services && Services->OnCloseQuery) Services->OnCloseQuery = nullptr;
  if (Viewer) {
    Viewer->OnMouse = nullptr;
    Viewer->OnWheel = nullptr;
    Viewer->OnKey = nullptr;
    Viewer->OnPosition = nullptr;
    Viewer->OnAction = nullptr;
    Viewer->OnSnapshot = nullptr;
    Viewer->OnHoverChanged = nullptr;
  }
  if (MouseMonitor) {
    MouseMonitor->OnEnter = nullptr;
    MouseMonitor->OnLeave = nullptr;
    MouseMonitor->OnIdleChanged = nullptr;
    MouseMonitor->OnCheck = nullptr;
    MouseMonitor->OnActivate = nullptr;
    // Release gives up the count held here, and Detach then empties the reference without giving
    // up a second one.
    MouseMonitor->Release();
    MouseMonitor.Detach();
  }
  InputMapping.Reset();
  RunStack.clear();
  if (MainActions) MainActions->Bind(nullptr, nullptr);
  MainActions.Reset();
  Viewer = nullptr;
  TFormComponent::Dispose();
}

TVekSource* TMainForm::Source() const {
  TVekShowLocator* locator = CurrentShowLocator();
  return locator ? locator->GetSource() : nullptr;
}

TMainSlideArithmetic TMainForm::Arithmetic() const { return TMainSlideArithmetic{Source()}; }

int32_t TMainForm::CurrentTime() const { return Viewer ? Viewer->CurrentPosition() : 0; }
// Without a viewer the show counts as paused.
bool TMainForm::ViewerPaused() const { return !Viewer || Viewer->Paused; }

bool TMainForm::IsPastLastSlide(int32_t n) const { return Arithmetic().IsPastLastSlide(n); }
int32_t TMainForm::SlideStartTime(int32_t n) const { return Arithmetic().SlideStartTime(n); }
int32_t TMainForm::NextSlideTime(int32_t time, bool paused) const { return Arithmetic().NextSlideTime(time, paused); }
int32_t TMainForm::PrevSlideTime(int32_t time) const { return Arithmetic().PrevSlideTime(time); }
int32_t TMainForm::FindSlideByName(const String& name) const { return Arithmetic().FindSlideByName(name); }
// The index is 0-based, and a time before the first slide gives 0 rather than -1. OpenOtherShow
// adds 1 when it writes the index into a "-slide" switch.
int32_t TMainForm::CurrentSlideIndex() const {
  if (!Viewer || !Source()) return 0;
  return std::max(0, Arithmetic().SlideAt(CurrentTime()));
}

// ---- Start-up and opening

void TMainForm::PostDeferredStart() {
  if (!Application) return;
  Application->PostCall([this](TRefObject*, int32_t, TRefObject*) { DeferredStart(); }, this, 0);
}

void TMainForm::DeferredStart() {
  LogWriteHook(u"DragDrop FN: ");
  // A program asked to end before its first turn (a signal) opens nothing.
  const bool ending = Application && Application->TerminateRequested();
  // The window is shown only after a show has opened. If StartUp fails or the end was already
  // asked for, the application ends without showing it.
  if (!ending && StartUp(String())) {
    LogWriteHook(u"Init Ok");
    if (Services) Services->Show();
  } else if (Application) {
    Application->Terminate();
  }
  LogWriteHook(u"Init Finish");
}

// Chooses the show in a fixed order: the argument, the "filename" switch, "exename", the first
// plain token, and last the player's own file name. FromFilenameSwitch records whether the name is
// a project document or a packed show, which decides how it is looked for and opened. A name
// passed as argument is used as it is, without the path steps below.
bool TMainForm::StartUp(const String& fileName) {
  StartupMode = HasCommandToken(Tokens, u"-startup");
  CoverMode() = Switches && Switches->Find(u"cover") != nullptr;
  String name;
  if (!fileName.empty()) {
    FromFilenameSwitch = false;
    name = fileName;
  } else {
    FromFilenameSwitch = GetSwitchParam(Switches, u"filename", 0, name);
    if (!FromFilenameSwitch && !GetSwitchParam(Switches, u"exename", 0, name)) {
      name = PlayerFileName();
      const int32_t count = Tokens ? Tokens->GetCount() : 0;
      // Token 0 is the program itself. The first token without a leading dash ends the search
      // whether it fits or not: if it is neither a show file nor a project named first, the
      // player's own file name stays.
      for (int32_t i = 1; i < count; ++i) {
        const String token = Tokens->Get(i);
        if (token.empty() || token.front() == u'-') continue;
        if (HasExtensionIn(token, ShowFileExtensions())) {
          name = token;
        } else if (i == 1 && !IsPackedShowName(token)) {
          // A project document named first opens as with "-filename".
          name = token;
          FromFilenameSwitch = true;
        }
        break;
      }
    }
    name = ArgumentPath(name);
    // A relative name is looked for in the current folder, then in the
    // program's; found in neither, it is the current folder's (the name the
    // person gave, as the boxes then say).
    if (IsRelative(name)) {
      // A project document must exist under exactly this name, while a packed show may be named
      // without its extension, which ResolveShowFile adds.
      const auto exists = [this](const String& path) {
        return FileExists(FromFilenameSwitch ? path : ResolveShowFile(path));
      };
      const String here = JoinPath(GetCurrentDirEx(false), name);
      const String beside = CombinePath(ExeFolder(), name, u"\\");
      name = !exists(here) && exists(beside) ? beside : here;
    }
  }
  // Kept for OpenOtherShow, which compares names with it to tell the project from packed shows. It
  // stays empty when the start was a packed show.
  ProjectName = FromFilenameSwitch ? name : String();
  bool startIsTime = false;
  const int32_t start = GetStartPosition(Switches, startIsTime);
  const bool ok = OpenShow(name, !FromFilenameSwitch, start, startIsTime, false);
  if (ok) {
    if (TVekShowLocator* locator = CurrentShowLocator()) ShowVersion = locator->Version;
    if (Viewer) Viewer->SetPause(false);
  }
  return ok;
}

// Opens a show and takes over its settings, or returns false. A running viewer is paused first and
// set going again here only on the way through the end. After a failure or a choice in the dialog
// it stays paused, so callers such as OpenOtherShow set the pause state themselves.
bool TMainForm::OpenShow(const String& name, bool packed, int32_t start, bool startIsTime, bool noDialog) {
  const String path = name;
  const bool wasRunning = Viewer && !Viewer->Paused;
  if (wasRunning) Viewer->SetPause(true);
  TShowOpenAnswers answers;
  answers.Owner = Services;
  bool chosenOpened = false;
  // BrowseForShow calls OpenShow again with noDialog set, so a bad choice in the chooser does not
  // bring up a second chooser.
  if (!noDialog) {
    answers.Browse = [&](const String& why, bool& cancelled) {
      // Said before the chooser opens, which may hide the terminal.
      TellTerminal(DisplayPath(path) + u": " + why);
      chosenOpened = BrowseForShow(cancelled);
      return chosenOpened;
    };
  }
  answers.ErrorBox = [this](const String& text) { ShowErrorBox(Services, text); };
  answers.VersionBox = [this](int32_t compare) {
    const bool newer = compare > 0;
    std::vector<String> buttons;
    if (newer) buttons.push_back(LocalizeText(u"BTN:DOWNLOAD_PLAYER:Download VekPlayer"));
    buttons.push_back(LocalizeText(u"BTN:CLOSE:Close"));
    const String text = ShowVersionText(compare);
    int32_t chosen = -1;
    TellTerminal(text);
    if (const auto& box = FrameMessageBoxHook()) chosen = box(Services, text, u"Brinmoor", buttons, 2);
    // Button 0 is the download button only for a newer show; otherwise it is Close, so both
    // conditions are needed. Without a box hook chosen stays -1 and nothing is run.
    if (newer && chosen == 0 && !PlayerDownloadAddress().empty()) RunShowCommand(PlayerDownloadAddress());
  };
  answers.PasswordBox = InputBoxHook();
  bool screenSaver = false;
  // A screen-saver show started with "/s" may play only if it can be marked as the running saver,
  // so a second one is refused. screenSaver is kept for the keep-awake step after the opening.
  answers.MayPlay = [&](TVekShowLocator& locator) {
    TVekSource* source = locator.GetSource();
    screenSaver = source && source->IsScreenSaver() &&
                  (HasCommandToken(Tokens, u"/s") || HasCommandToken(Tokens, u"/S"));
    if (!screenSaver) return true;
    TScreenSaverUtils* saver = GetScreenSaverUtils();
    return saver && !saver->IsRunning() && saver->SetRunning();
  };
  const TShowOpened opened = OpenPlayerShow(path, packed, answers);
  // A show chosen in the dialog was opened there.
  if (!opened.Locator) return chosenOpened;
  TVekShowLocator* locator = opened.Locator.Get();

  // The input mapping, wheel and pointer settings are replaced only from here on, once the new
  // show has opened.
  InputMapping = MakeRef<TInputMappingClass>(locator->Document.Get());
  WheelEnabled = ShowWheelEnabled(locator->Document.Get());
  if (Services) Services->SetCaption(MainString(u"opt_scr_caption", u"Brinmoor"));
  if (MouseMonitor) ApplyShowPointerHiding(*MouseMonitor, locator->Document.Get());
  // A running screen saver does not ask for the display to be kept awake.
  if (!screenSaver) Screen()->SetKeepAwake(true);

  int32_t time = 0;
  // start is a 0-based slide index or, with startIsTime, a time in ms. "-slide 3" arrives as 2 and
  // becomes that slide's start, while "-time 1501" arrives as 1500 and is used directly. Slide
  // index 0 skips the arithmetic and starts at exactly 0.
  if (start > 0 || startIsTime) time = startIsTime ? start : SlideStartTime(start);
  if (Viewer) {
    Viewer->CoverMode = CoverMode();
    Viewer->OpenShow(locator->FileAccessor.Get(), locator->Document.Get(), time);
    if (wasRunning) Viewer->SetPause(false);
  }
  // ShowFileName is the file that was really opened, while ShowPath keeps the name as it was asked
  // for, which the run stack and Run use.
  ShowFileName = opened.FileName;
  ShowPath = path;
  ShowFolder = ExtractFilePathEx(ShowFileName, false);
  return true;
}

bool TMainForm::BrowseForShow(bool& cancelled) {
  // cancelled stays true on every way out, also when a show was opened, so the result is what
  // tells success. DialogCancelled is set only when the dialog was shown and left without a
  // choice.
  cancelled = true;
  if (!OpenDialogFactory) return false;
  TRef<TFrameFormOpenDialog> dialog = OpenDialogFactory(Services, this);
  if (!dialog) return false;
  dialog->Filter = u"Vek Slideshow|" + BuildShowFilter(ShowFileExtensions(), true) + u"|All Files|*.*";
  bool executed = false;
  try {
    executed = dialog->Execute();
  } catch (const std::exception& e) {
    // No dialog could be shown (its program is missing or failed): an
    // error the person is told of, not a choice of theirs.
    ShowErrorBox(Services, FromUTF8(e.what()));
    return false;
  }
  bool result = false;
  if (executed) result = OpenShow(dialog->FileName, true, 0, false, true);
  else DialogCancelled = true;
  return result;
}

// ---- Actions

void TMainForm::Run(const String& commandLine) {
  win32::HWND window = 0;
  if (TDrawFormServices* draw = DrawServicesOf(Services); draw && draw->Form && draw->Form->Controller())
    window = draw->Form->Controller()->Handle();
  // A published show is its own program, so the program's folder the
  // command is looked for in is the show's folder here; before any show
  // opens, the player's.
  const String folder = ShowPath.empty() ? ExeFolder() : ExtractFilePathEx(BackslashPath(ShowPath), true);
  RunShowCommandFor(window, commandLine, folder);
}

void TMainForm::CloseWindow() {
  if (Services) Services->EndModal(1);
}

// Carries out one action and answers whether it was taken. That does not mean it succeeded, except
// for kinds 12 and 14, which pass on the answer of OpenOtherShow. An ActionFilter, when set, can
// refuse an action before anything happens.
bool TMainForm::DoAction(const TVekActionInfo& action) {
  if (!Viewer || (ActionFilter && !ActionFilter(action))) return false;
  TVekEngine* engine = Viewer->Engine;
  switch (action.Kind) {
    case 1:
      // CloseRequested marks a close asked for by the show. CloseQuery looks at the run-on-exit
      // command and the run stack only when it is set.
      CloseRequested = true;
      CloseWindow();
      return true;
    case 2:
      Viewer->SeekAndPause(PrevSlideTime(CurrentTime()), Viewer->Paused);
      return true;
    case 3:
      // A halted show is released from its stop first; the step to the next slide comes only when
      // it is not halted.
      if (engine && engine->Halted) {
        Viewer->LeaveStop();
      } else {
        Viewer->SeekAndPause(NextSlideTime(CurrentTime(), Viewer->Paused), Viewer->Paused);
      }
      return true;
    case 5:
      if (engine && engine->Halted) Viewer->LeaveStop();
      else Viewer->SetPause(!Viewer->Paused);
      return true;
    case 6:
      Viewer->RequestSnapshot();
      return true;
    case 7: {
      // The show is held during the jump and goes on only when DoUpdate finds that the engine
      // covers the new time. A show that was paused stays paused.
      ResumeAfterJump = !Viewer->Paused;
      Viewer->SetPause(true);
      // A SlideNumber of -1 means the slide is named in Text; otherwise the number counts from 1,
      // so 4 becomes index 3.
      const int32_t index = action.SlideNumber == -1 ? FindSlideByName(action.Text) : action.SlideNumber - 1;
      Viewer->SetPosition(SlideStartTime(index));
      if (ResumeAfterJump) QueueUpdate();
      return true;
    }
    case 8:
      Run(EnsureUrlPrefix({u"http://", u"https://"}, action.Text));
      return true;
    case 9:
      Run(EnsureUrlPrefix({u"mailto:"}, action.Text));
      return true;
    case 10:
      Run(action.Text);
      return true;
    case 11:
      // The close is asked for before the command is handed over, because CloseQuery ends the show
      // commands that are still waiting.
      CloseWindow();
      Run(action.Text);
      return true;
    case 12:
    case 14:
      return OpenOtherShow(action);
    case 13:
      Viewer->SetPause(true);
      Viewer->SetPosition(0);
      return true;
    case 16:
      CloseRequested = true;
      RequestedExitCode() = 1;
      CloseWindow();
      return true;
    case 19:
      // Here SlideNumber holds a show time, not a slide: it goes to the seek as it is, just as the
      // times of kinds 2 and 3 do.
      Viewer->SeekAndPause(action.SlideNumber, Viewer->Paused);
      return true;
    default:
      return false;
  }
}

// Reads the action's text as a small command line, finds the show it names, and opens it in this
// window. Kind 14 also remembers the present show so that CloseQuery can return to it; kind 12
// simply replaces it.
bool TMainForm::OpenOtherShow(const TVekActionInfo& action) {
  auto tokens = MakeRef<TStringList>();
  auto store = MakeRef<TCommandsStorage>();
  ParseCommandLine(action.Text, tokens.Get(), store.Get());
  DebugOutput(u"Info.URI " + LastPart(action.Text));
  String name;
  GetSwitchParam(store.Get(), u"", 0, name);
  bool startIsTime = false;
  const int32_t start = GetStartPosition(store.Get(), startIsTime);

  name = BackslashPath(name);
  if (!FileExists(name)) {
    const String beside = JoinPath(ExtractFilePathEx(ShowFileName, false), ExtractLastPathPart(name));
    if (FileExists(beside)) name = beside;
  }
  if (!FileExists(ResolveShowFile(name))) {
    const String exe = MainString(u"opt_exefn", u"");
    if (CurrentShowLocator() && !exe.empty()) {
      // Handles shows moved together to another folder. If opt_exefn is D:\out\a.exe and the
      // target D:\out\sub\b.exe, the relative part is sub, and b.exe is looked for in sub below
      // the present show's folder, then in that folder itself.
      const String relative = ExtractRelativePath(ExtractFilePathEx(exe, true), ExtractFilePathEx(name, true));
      const String moved = JoinPath(CombinePath(ShowFolder, relative, u"\\"), ExtractLastPathPart(name));
      const String direct = JoinPath(ShowFolder, ExtractLastPathPart(name));
      if (FileExists(ResolveShowFile(moved))) name = moved;
      else if (FileExists(ResolveShowFile(direct))) name = direct;
    }
  }
  // The project document is not an executable show, so it skips the probe that other names must
  // pass.
  if (name != ProjectName) {
    String version;
    if (!ProbeExecutableShow(ResolveShowFile(name), version)) {
      ShowErrorBox(Services, FileExists(ResolveShowFile(name)) ? u"Not a Kalvora show or file corrupted:\r" + DisplayPath(name)
                                                               : u"Kalvora show file not found:\r" + DisplayPath(name));
      return false;
    }
  }
  LogWriteHook(u"Open show: " + name);
  TRef<TRunStackItem> item;
  // Made before OpenShow, which changes ShowPath and the current slide. At slide index 4 of
  // C:\a.exe it holds "C:\a.exe" -slide 5, in the form this method can read back. It goes on the
  // stack only if the new show opens.
  if (action.Kind == 14)
    item = MakeRef<TRunStackItem>(u"\"" + ShowPath + u"\" -slide " + FromUTF8(std::to_string(CurrentSlideIndex() + 1)));
  const bool wasPaused = Viewer->Paused;
  const bool ok = OpenShow(name, name != ProjectName, start, startIsTime, false);
  if (ok) {
    if (item) RunStack.push_back(item);
    Viewer->SetPause(false);
    return true;
  }
  // When the opening fails, kind 14 returns to the present show with its former pause state, while
  // other kinds close the window.
  if (action.Kind == 14) {
    Viewer->SetPause(wasPaused);
  } else {
    CloseRequested = true;
    CloseWindow();
  }
  return false;
}

// InAction drops viewer actions that arrive while one is still running. It must be cleared on an
// exception too, or each later viewer action would be ignored.
void TMainForm::ViewerAction(const TVekActionInfo& action) {
  if (!Viewer || InAction) return;
  InAction = true;
  try {
    DoAction(action);
  } catch (...) {
    InAction = false;
    throw;
  }
  InAction = false;
}

void TMainForm::MenuCommand(TAction* action) {
  if (!action) return;
  if (action->Id == kActionAbout) ShowAboutBox(Services);
  else if (action->Id == kActionQuit) CloseWindow();
}

// ---- Input

void TMainForm::HandleKey(TShiftState shift, uint16_t& key, uint8_t kind) {
  if (StartupMode && key == kVkReturn && kind == 1) {
    DoAction(TVekActionInfo{16, 0, {}});
    return;
  }
  TVekEngine* engine = Viewer ? Viewer->Engine : nullptr;
  if (engine && engine->HasOverlayDialog()) {
    if (key == kVkEscape && kind == 1) Viewer->CloseDialog();
    // While an overlay dialog is open only F1 goes on to the mapping; other keys stop here.
    if (key != kVkF1) return;
  }
  if (InputMapping) {
    TKeyMap* binding = InputMapping->FindKey(ShiftModifiers(shift), key, kind);
    if (binding && binding->Action.Kind != 0) {
      // Help is handled here because DoAction has no case for kind 4.
      if (binding->Action.Kind == 4 && engine) {
        Viewer->ShowHelp();
        return;
      }
      DoAction(binding->Action);
    } else if (ShiftModifiers(shift) == 4 && key == kVkReturn && kind == 1) {
      // Reached only when the show binds nothing to this key, so a show can use the combination
      // for itself.
      ToggleFullScreen();
    }
    // Even a show that does not permit control must not stay stuck at a stop, so the halt keys
    // still release it.
    if (!InputMapping->PermitControl && kind == 1 && engine && engine->Halted &&
        std::find(std::begin(kHaltKeys), std::end(kHaltKeys), key) != std::end(kHaltKeys))
      Viewer->LeaveStop();
  }
}

void TMainForm::KeyEventUnhandled(TKeyboardData& key) {
  TFormComponent::KeyEventUnhandled(key);
  if (key.Handled) return;
  uint16_t code = key.KeyCode;
  HandleKey(key.Shift, code, key.Kind);
  key.KeyCode = code;
  if (code == 0) key.Handled = 1;
}

void TMainForm::ViewerMouse(TShiftState state, int32_t x, int32_t y, uint32_t button, uint8_t kind) {
  if (MouseMonitor && MouseMonitor->NoMouse) return;
  // The unsigned 32-bit difference stays right when the tick count wraps: from 0xFFFFFF00 to
  // 0x00000100 it gives 512 ms.
  if (static_cast<uint32_t>(TickCount64()) - CreatedTick < kMouseQuietMs) return;
  UpdateCursor();
  TVekActionInfo action;
  if (InputMapping) InputMapping->MapMouse(action, state, x, y, static_cast<int32_t>(button), kind);
  bool used = false;
  if (IdlePointerTakesMouse(MouseMonitor && MouseMonitor->Idle(), action)) {
    if (action.Kind != 0) DoAction(action);
    return;
  }
  if (!Viewer) return;
  // A mapped action is passed to the viewer together with the event, so the viewer can decide
  // between an object under the pointer and the action.
  used = action.Kind != 0 ? Viewer->MouseAction(state, x, y, static_cast<int32_t>(button), kind, action)
                          : Viewer->MouseInput(state, x, y, static_cast<int32_t>(button), kind);
  // The full-screen click comes last: it needs an event the viewer did not use and the mapping did
  // not bind, in a show that has opt_fcp set and does not use pointer option 1.
  if (!used && kind == 3 && action.Kind == 0 && CurrentShowLocator() && MainInteger(u"opt_hidecursor", 0) != 1 &&
      MainBool(u"opt_fcp", false))
    ToggleFullScreen();
}

void TMainForm::ViewerWheel(TShiftState modifiers, int32_t, int32_t, int32_t delta) {
  if (!WheelEnabled || !Viewer) return;
  if (modifiers == 8) {
    const int32_t time = CurrentTime();
    // With this modifier the wheel steps by slides instead of by time; in both cases a negative
    // delta goes forward.
    Viewer->SeekAndPause(delta < 0 ? NextSlideTime(time, Viewer->Paused) : PrevSlideTime(time), Viewer->Paused);
  } else {
    Viewer->SetPosition(TMainSlideArithmetic::WheelTime(CurrentTime(), delta));
  }
}

// Acts only for shows set to close at their end. AtLastSlide tells CloseQuery that the end was
// really reached, which the run-on-exit option may require.
void TMainForm::EndOfShow(int32_t, bool ended) {
  TVekSource* source = Source();
  if (Closing || !ended || !source || source->RepeatMode() != TRepeatMode::Close) return;
  AtLastSlide = true;
  CloseRequested = true;
  CloseWindow();
}

void TMainForm::PrintSlide(TImage* picture) {
  // The pause state is put back after printing, also when printing throws, so a playing show goes
  // on and a paused one stays paused.
  const bool paused = ViewerPaused();
  if (Viewer) Viewer->SetPause(true);
  try {
    PrintSlideBitmap(Services, picture);
  } catch (...) {
    if (Viewer) Viewer->SetPause(paused);
    throw;
  }
  if (Viewer) Viewer->SetPause(paused);
}

// Answers whether the window may close. It first tries the run-on-exit command, then the latest
// show on the run stack; when either opens a show in this window the answer is false and the
// player goes on. Otherwise the application is told to end.
bool TMainForm::CloseQuery() {
  // The actions below can ask for a close themselves, and such a nested question is answered with
  // false.
  if (Closing) return false;
  Closing = true;
  // The show's commands still waiting go; its run-on-exit command still runs.
  EndShowCommands();
  bool result = true;
  if (CurrentShowLocator()) {
    int32_t mode = MainInteger(u"opt_runapponexit", 0);
    if (MainBool(u"opt_runapponexitiflastslide", true) && !AtLastSlide) mode = 0;
    if (!CloseRequested) mode = 0;
    // The request is copied and both flags are cleared before any action runs, so a show opened
    // below does not start with the marks of the old one.
    const bool requested = CloseRequested;
    AtLastSlide = false;
    CloseRequested = false;
    bool handled = false;
    const String target = MainString(u"opt_runapponexitfn", u"");
    if (mode > 0 && !target.empty()) {
      TVekActionInfo run{mode == 2 ? 12 : 10, 0, target};
      // Only mode 2 opens a show in this window and keeps it open. Other modes start a command,
      // and the close goes on beside it.
      handled = DoAction(run) && mode == 2;
    }
    if (!handled && requested && !RunStack.empty()) {
      TRef<TRunStackItem> item = RunStack.back();
      // Taken off the stack before it is opened, so a show that cannot be opened again is not
      // tried a second time.
      RunStack.pop_back();
      DebugOutput(u"RunItem.URI " + LastPart(item->URI));
      handled = DoAction(TVekActionInfo{12, 0, item->URI});
    }
    if (!handled && Viewer) {
      Viewer->OnAction = nullptr;
      Viewer->OnPosition = nullptr;
      Viewer->OnSnapshot = nullptr;
    }
    result = !handled;
  }
  Closing = false;
  if (result) {
    if (Viewer) Viewer->SetPause(true);
    if (Application) Application->Terminate();
  }
  return result;
}

// Finishes a jump of kind 7. While the engine does not cover the new time yet, it queues another
// update and looks again.
void TMainForm::DoUpdate() {
  if (!ResumeAfterJump) return;
  switch (JumpResumeStep(Viewer ? Viewer->Engine : nullptr)) {
    case TJumpResume::Resume:
      ResumeAfterJump = false;
      // Resume is answered only when there is an engine, and the engine came from Viewer, so
      // Viewer is not null here.
      Viewer->SetPause(false);
      break;
    case TJumpResume::Wait:
      QueueUpdate();
      break;
    case TJumpResume::Drop:
      ResumeAfterJump = false;
      break;
  }
}

// ---- Pointer and activation

void TMainForm::ActivationChanged(bool active) {
  if (!Viewer || !CurrentShowLocator() || !MainBool(u"opt_pausewheninactive", true)) return;
  if (!active) {
    // The earlier state is kept so that a show the person had paused does not start playing when
    // the window becomes active again.
    PausedBeforeDeactivation = Viewer->Paused;
    Viewer->SetPause(true);
  } else {
    Viewer->SetPause(PausedBeforeDeactivation);
  }
}

// Serves both enter and leave, hence the test. The largest coordinates lie beyond any object, so
// the viewer no longer sees the pointer over one.
void TMainForm::MouseOutside() {
  if (Viewer && MouseMonitor && !MouseMonitor->MouseInside())
    Viewer->MouseInput(0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 0, 0);
}

void TMainForm::IdleChanged() {
  if (!MouseMonitor) return;
  if (MouseMonitor->Idle()) {
    TVekEngine* engine = Viewer ? Viewer->Engine : nullptr;
    // Over the navigation panel the pointer is marked as in use again instead of being hidden.
    if (engine && engine->HoverName == u"NavPanel") MouseMonitor->Touch(false);
    else SetViewerCursor(-1);
  } else {
    SetViewerCursor(0);
  }
}

void TMainForm::UpdateCursor() {
  // Cursor -1 is the hidden one set by IdleChanged. Leaving early keeps frame changes from
  // bringing it back while the pointer is idle.
  if (!Viewer || Viewer->CursorId == -1 || !Viewer->Engine) return;
  TVekEngine* engine = Viewer->Engine;
  SetViewerCursor(engine->IsHovering() && engine->HoverName != u"TVekButton" ? 4 : 0);
}

void TMainForm::SetViewerCursor(int32_t id) {
  // An unchanged id returns early, so the viewer's mouse update runs only on a real change,
  // although this is asked on mouse events and frame changes.
  if (!Viewer || Viewer->CursorId == id) return;
  Viewer->CursorId = id;
  Viewer->UpdateMouse();
}

void TMainForm::ToggleFullScreen() {
  if (Services) Services->SetFullScreen(!Services->GetFullScreen());
}

// ---- About box

void ShowAboutBox(TFormServices* owner) {
  // The box is built at the first call and used again later, which is why its services must not
  // free it on close.
  static TFrameMessageBox* box = nullptr;
  static TRef<TFormServices> services;
  if (!box) {
    box = TFrameMessageBox::Create();
    services = TRef<TFormServices>(box->Services);
    // The form's own count, held here from now on.
    services->Release();
    TMessageBoxBatch batch(box);
    services->SetCaption(GetVersionTitle());
    services->FreeOnClose = 0;
    TMsgBoxImage icon;
    LoadStdIconImage(icon, 4);
    // The icon keeps its own reference: the control takes one of its own.
    box->SetIconImage(box->Image, icon, false);
    TFrameButton* visit = box->AddButton(LocalizeText(u"BTN:VISIT_SITE:Visit Site"));
    visit->SetDefault(true);
    visit->SetFocus();
    box->AddButton(LocalizeText(u"BTN:OK:Ok"))->SetCancel(true);
    TControlStyles* styles = box->GetStyles();
    // The text width follows the display scale: 420 at scale 1 becomes 630 at scale 1.5.
    const int32_t width = RoundHalfEven32(420.0 * (styles ? styles->ScaleX : 1.0));
    box->SetText(LocalizeText(u"MSG:About:Brinmoor") + u"\r\r" + u"A slide-show player for Linux.", u"\r", width);
  }
  TRect bounds{};
  if (owner && owner->IsVisible()) {
    owner->GetBoundsRect(bounds);
    services->CenterInRect(bounds);
  } else {
    services->CenterOnWorkArea();
  }
  // The box is reused, so the last click has to be cleared; otherwise an earlier Visit Site would
  // still count when the box is closed without a button.
  box->Clicked = -1;
  if (services->RunModal(owner) && box->Clicked == 0 && !PlayerSiteAddress().empty())
    RunShowCommand(PlayerSiteAddress());
}
