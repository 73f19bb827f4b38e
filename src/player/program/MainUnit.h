// The player's main window: it finds and opens the show to play, owns the
// show viewer and the mouse monitor, turns keys, mouse input and the
// viewer's reports into player actions, carries them out (navigation,
// pause, links, programs, other shows), keeps the shows to return to, and
// decides what closing the window means. Also the slide arithmetic its
// navigation uses, the address and filter helpers of its actions and
// dialogs, and its version title. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "forms/ovFormServices.h"
#include "foundation/ovLists.h"
#include "foundation/ovString.h"
#include "show/ovVekActions.h"

class TAction;
class TActionsSet;
class TCommandsStorage;
class TImage;
class TIniFile;
class TInputMappingClass;
class TMouseMonitor;
class TStringList;
class TVekEngine;
class TVekShowViewer;
class TVekSource;

// Navigation times on an opened show's time line, in whole ms. Without a
// show every answer is the one for an empty show (0, -1, false).
struct TMainSlideArithmetic {
  const TVekSource* Source = nullptr;

  // The show does not repeat and n is its slide count (past the last slide).
  bool IsPastLastSlide(int32_t n) const;
  // Where slide n starts; one ms in when it has no incoming transition (so
  // the slide itself, not the end of the one before, is shown). n < 0
  // counts as 0.
  int32_t SlideStartTime(int32_t n) const;
  // The start of the first slide after time; paused, the end of its
  // incoming transition. On the last slide of a show that does not repeat
  // it stays at that slide's start.
  int32_t NextSlideTime(int32_t time, bool paused) const;
  // The end of the previous slide's incoming transition, or of the one
  // before when time is less than 500 ms past it; 0 at the first slides.
  int32_t PrevSlideTime(int32_t time) const;
  // The slide shown at time; 0 without a show.
  int32_t SlideAt(int32_t time) const;
  // The first slide whose name equals name exactly, else -1.
  int32_t FindSlideByName(const String& name) const;
  // Where a wheel turn of delta (1/120 notches, up positive) moves from
  // time: 700 ms a notch of 120, back for a turn up, within 0 .. 2^31-1.
  static int32_t WheelTime(int32_t time, int32_t delta);

 private:
  // Start and incoming transition of slide n (repetitions included), ms.
  void Timing(int32_t n, int32_t& start, int32_t& incoming) const;
};

// Keys that go on from a halt (a slide that waits at its end) when the
// show's key map does not take control of the keys.
inline constexpr uint16_t kHaltKeys[] = {19, 32, 34, 39, 167, 176, 179};
// Mouse input in the first second after the main window was made is
// ignored.
inline constexpr uint32_t kMouseQuietMs = 1000;

// The pointer hiding a show asks for ("opt_hidecursor" of "Main": 1 hidden
// at once, 2 hidden at once and again after "opt_hc2_hideinterval" seconds
// without a move, else shown): the mouse monitor's hide delay (ms, 0 never
// turns idle) and whether the pointer starts idle (hidden).
struct TPointerHiding {
  int32_t HideDelay = 0;
  bool Idle = false;
};
TPointerHiding ShowPointerHiding(TIniFile* document);
// Gives the monitor the show's hide delay and starts its idle state.
void ApplyShowPointerHiding(TMouseMonitor& monitor, TIniFile* document);
// While the pointer is idle (hidden) a mouse event other than the help's
// goes to its mapped action alone (when it has one), not to the show.
bool IdlePointerTakesMouse(bool idle, const TVekActionInfo& action);

// What comes of a jump made while the show ran (the show paused for it):
// it runs again once the engine covers its current time (the slides there
// are ready); until then it waits; without an engine the resume is dropped.
enum class TJumpResume : uint8_t { Resume, Wait, Drop };
TJumpResume JumpResumeStep(TVekEngine* engine);

// The wheel moves through the show unless its document locks it
// ("opt_lockwheel" of "Main").
bool ShowWheelEnabled(TIniFile* document);

// url when it begins with one of the prefixes (its head compared without
// case), else the first prefix followed by url.
String EnsureUrlPrefix(const std::vector<String>& prefixes, const String& url);

// "*.a;*.b;..." of the extensions, from the last one when reversed.
String BuildShowFilter(const std::vector<String>& extensions, bool reversed);

// "Brinmoor " and the program's version ("11.0").
String GetVersionTitle();

// A show to return to: a command line that reopens it at a slide.
class TRunStackItem : public TRefObject {
 public:
  explicit TRunStackItem(String uri) : URI(std::move(uri)) {}
  String URI;
};

class TMainForm : public TFormComponent {
 public:
  // The main window on the root control of services (not nil).
  static TMainForm* Create(TFormServices* services);
  void Dispose() override;

  // ---- Start-up and opening

  // Posts DeferredStart to the application's queue.
  void PostDeferredStart();
  // The first turn of the message loop: StartUp, then the window is shown;
  // a failed start ends the application.
  void DeferredStart();
  // Finds the show the command line names (fileName, when not empty,
  // instead) and opens it; true when it plays.
  bool StartUp(const String& fileName);
  // Opens a packed show (or, packed false, a project document) at start (a
  // slide index, or a time when startIsTime); noDialog: no open-file dialog
  // when it cannot be opened. False leaves the previous show current and
  // the viewer paused.
  bool OpenShow(const String& name, bool packed, int32_t start, bool startIsTime, bool noDialog);
  // The open-file dialog; cancelled stays set (the dialog's own open did
  // everything, or the user gave up).
  bool BrowseForShow(bool& cancelled);

  // ---- Actions and input

  // Carries out a player action; false without a viewer, for the kinds
  // that do nothing, and for an action ActionFilter holds back.
  bool DoAction(const TVekActionInfo& action);
  void HandleKey(TShiftState shift, uint16_t& key, uint8_t kind);
  void ViewerMouse(TShiftState state, int32_t x, int32_t y, uint32_t button, uint8_t kind);
  void ViewerWheel(TShiftState modifiers, int32_t x, int32_t y, int32_t delta);
  void ViewerAction(const TVekActionInfo& action);
  void EndOfShow(int32_t position, bool ended);
  void PrintSlide(TImage* picture);
  // The form's close query: true lets the window close (and ends the
  // application).
  bool CloseQuery();
  void MenuCommand(TAction* action);

  // Mouse monitor reports.
  void ActivationChanged(bool active);
  void MouseOutside();
  void IdleChanged();
  void UpdateCursor();

  void ToggleFullScreen();
  // -1 hidden, 0 normal, 4 hand.
  void SetViewerCursor(int32_t id);

  // ---- Slide arithmetic on the current show

  bool IsPastLastSlide(int32_t n) const;
  int32_t SlideStartTime(int32_t n) const;
  int32_t NextSlideTime(int32_t time, bool paused) const;
  int32_t PrevSlideTime(int32_t time) const;
  int32_t CurrentSlideIndex() const;
  int32_t FindSlideByName(const String& name) const;

  // Control operations.
  void DoUpdate() override;
  void KeyEventUnhandled(TKeyboardData& key) override;

  TVekShowViewer* Viewer = nullptr;  // a child of the root, held by it
  TRef<TMouseMonitor> MouseMonitor;
  TRef<TInputMappingClass> InputMapping;
  bool WheelEnabled = true;
  String ProjectName, ShowFileName, ShowPath, ShowFolder, ShowVersion;
  bool FromFilenameSwitch = false;
  bool AtLastSlide = false;
  bool CloseRequested = false;
  bool InAction = false;
  std::vector<TRef<TRunStackItem>> RunStack;
  bool StartupMode = false;
  bool Closing = false;
  uint32_t CreatedTick = 0;
  bool PausedBeforeDeactivation = false;
  bool ResumeAfterJump = false;
  // The open-file dialog was closed without a choice (the program then ends
  // as a normal end, not as a show that could not play).
  bool DialogCancelled = false;
  TRef<TActionsSet> MainActions;
  TRefObject* MainMenu = nullptr;  // always nil here
  // Asked first by DoAction when set: false holds the action back. A tool
  // that plays a show in this window without a person or a desktop (a
  // recording) lists the actions here and lets through those it can carry
  // out.
  std::function<bool(const TVekActionInfo& action)> ActionFilter;

  // The command line the start-up reads: the process's unless replaced (as
  // tests do). Tokens include the program's name first.
  TStringList* Tokens = nullptr;
  TCommandsStorage* Switches = nullptr;

  // Through Create (TFormComponent::Create makes it).
  explicit TMainForm(TFrameControl* owner);

 private:
  TVekSource* Source() const;
  TMainSlideArithmetic Arithmetic() const;
  // Kinds 12 and 14: another show from a command line.
  bool OpenOtherShow(const TVekActionInfo& action);
  // A command line run from the window, in the show's folder.
  void Run(const String& commandLine);
  int32_t CurrentTime() const;
  bool ViewerPaused() const;
  void CloseWindow();
};

// The one main window (nil before it is made and after it is gone).
extern TMainForm* MainForm;
// The cover switch of the command line ("cover").
bool& CoverMode();
// The exit status the program ends with (action 16 records 1).
int32_t& RequestedExitCode();

// The About box over owner, made at the first call and kept.
void ShowAboutBox(TFormServices* owner);
// Settings of the About box and of the version box's download button:
// empty by default (then nothing is run).
String& PlayerSiteAddress();
String& PlayerDownloadAddress();
