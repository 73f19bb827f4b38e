#include "player/program/ovVekProgram.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/ovApplication.h"
#include "app/winXPFileDialogs.h"
#include "app/winApplication.h"
#include "app/winShellCommands.h"
#include "app/winScreenSaverUtils.h"
#include "forms/ovDev3DDrawer.h"
#include "forms/ovDrawFormServices.h"
#include "forms/winFrameDialogs.h"
#include "forms/winDrawForm.h"
#include "imaging/SysGifLoader.h"
#include "foundation/SysObj.h"
#include "foundation/udLog.h"
#include "foundation/udThreads2.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/winMessages.h"
#include "platform/win32/winX11.h"
#include "player/VekEffManager.h"
#include "player/VekVideoExtractor.h"
#include "player/ovVekLoader2.h"
#include "player/ovVekStartUp.h"
#include "player/program/MainUnit.h"
#include "render/ClipbrdPictures.h"
#include "show/ButtonGenerator2.h"
#include "show/VekSlideEffect.h"
#include "widgets/VideoNavBar.h"
#include "widgets/ovFrameInputBox.h"
#include "widgets/ovFrameMessageBox.h"
#include "widgets/ovParamList.h"

namespace in_ovVekProgram {

// SIGINT and SIGTERM end the program through its main thread, whatever it
// is doing. The handler only writes to a pipe (whichever thread it
// interrupts); a watcher thread reads it, ends a running file dialog and
// asks the application to terminate, which ends every message loop (the
// main window's, an error box's). Before the application exists the main
// thread ends at its next check.
int gSignalPipe[2] = {-1, -1};
std::atomic<bool> gStopAsked{false};
// The application, once the main thread has made it (for the watcher).
std::atomic<TApplication*> gStopTarget{nullptr};
// The main thread waits in the start's own warning box (a system box that
// no message of ours ends): the watcher may end the process itself.
std::atomic<bool> gInStartBox{false};
// How long the watcher waits for a main thread that has not made its
// application yet and is not in that box (a start step held elsewhere).
constexpr auto kStartStopWait = std::chrono::seconds(10);

void StopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
}

void StopFromWatcher() {
  gStopAsked = true;
  StopFileDialogs();
  EndShowCommands();
  const auto deadline = std::chrono::steady_clock::now() + kStartStopWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (TApplication* app = gStopTarget.load()) {
      app->Terminate();
      return;
    }
    // Nothing runs on the main thread but the box: ending here is safe.
    if (gInStartBox) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // No show could play.
  EndProcess(2);
}

void WatchStopSignals() {
  // Close-on-exec: a program a show starts never holds it.
  if (pipe2(gSignalPipe, O_CLOEXEC) != 0) return;
  std::thread([] {
    char byte = 0;
    while (read(gSignalPipe[0], &byte, 1) == 1) StopFromWatcher();
  }).detach();
  struct sigaction action{};
  action.sa_handler = &StopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A closed terminal (SIGHUP) ends the player as a stop does: its dialog
  // program and instance lock go with it. A signal ignored when the program
  // started stays ignored: "nohup" ignores SIGHUP, a shell that starts a
  // program in the background ignores SIGINT for it.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous{};
    if (sigaction(sig, nullptr, &previous) == 0 && !(previous.sa_flags & SA_SIGINFO) &&
        previous.sa_handler == SIG_IGN)
      continue;
    sigaction(sig, &action, nullptr);
  }
}

// The main window shows (main thread).
bool MainWindowShows() { return MainForm && MainForm->Services && MainForm->Services->IsVisible(); }

// Set while an error box is up, on the main thread: an error meanwhile (a
// fault that repeats on every frame the box's loop lets through) is only
// logged, never a box over a box.
bool gErrorBoxUp = false;

// The error box owned by owner (nil: a box of its own) and its
// "vekplayer: " line.
void ShowErrorBoxOnce(TFormServices* owner, const String& text) {
  if (gErrorBoxUp) return;
  gErrorBoxUp = true;
  try {
    ShowErrorBox(owner, text);
  } catch (const std::exception& e) {
    LogWriteHook(u"Error box failed: " + FromUTF8(e.what()));
  } catch (...) {
    LogWriteHook(u"Error box failed");
  }
  gErrorBoxUp = false;
}

// An error that ends the program's loop before the main window shows:
// logged, its box and line, the loop ended; no show played.
void EndOnError(const String& text) {
  LogWriteHook(u"Player stopped by an error: " + text);
  PlayerStoppedBeforeWindow() = true;
  ShowErrorBoxOnce(nullptr, text);
  if (Application) Application->Terminate();
}

// The error box over the main window (without one, a box of its own) and
// the "vekplayer: " line; the loop goes on. The status at the end says that
// an error happened.
void ShowPlayingError(const String& text) {
  PlayerStoppedByError() = true;
  ShowErrorBoxOnce(MainWindowShows() ? MainForm->Services : nullptr, text);
}

// A lost X connection ends the program at once (its line is written): no
// show played before the main window showed.
void EndOnLostDisplay() { EndProcess(MainWindowShows() ? 3 : 2); }

// Between the steps of the start: a stop asked meanwhile ends the program
// here (no show could play yet).
void EndIfStopAsked() {
  if (gStopAsked) EndProcess(2);
}

// The main thread hands the watcher its application; a stop asked before
// ends the program here.
void TakeStopsThrough(TApplication* app) {
  gStopTarget = app;
  EndIfStopAsked();
}

}  // namespace in_ovVekProgram

using namespace in_ovVekProgram;

std::atomic<bool>& PlayerStoppedByError() {
  static std::atomic<bool> stopped{false};
  return stopped;
}

std::atomic<bool>& PlayerStoppedBeforeWindow() {
  static std::atomic<bool> stopped{false};
  return stopped;
}

void HandleUncaught(StringView message) {
  const String text = message.empty() ? String(u"Unknown exception") : String(message);
  PlayerStoppedByError() = true;
  if (!MainWindowShows()) {
    EndOnError(text);
    return;
  }
  LogWriteHook(u"Exception: " + text);
  ShowPlayingError(text);
}

void ShowWorkerError(StringView /*threadName*/, StringView message) {
  // The worker has logged it; the box belongs to the main thread. Once the
  // loop has ended only the terminal hears of it.
  const String text = message.empty() ? String(u"Unknown exception") : String(message);
  TRef<TCallHandle> call;
  if (Application)
    call = Application->PostCall([text](TRefObject*, int32_t, TRefObject*) { ShowPlayingError(text); }, nullptr, 0);
  if (!call) TellTerminal(text);
}

void InstallErrorDisplays() {
  AppExceptionHook = &HandleUncaught;
  ThreadExceptionHook = &ShowWorkerError;
  win32::SetX11ConnectionLostHandler(&EndOnLostDisplay);
}

int32_t PlayerExitStatus() {
  const bool stopped = PlayerStoppedByError();
  if (!CurrentShowLocator() || PlayerStoppedBeforeWindow())
    return MainForm && MainForm->DialogCancelled && !stopped ? 0 : 2;
  return stopped ? 3 : RequestedExitCode();
}

void InstallShowServices() {
  // Registered once: a second registration would ask the loaders twice.
  static std::once_flag stills;
  std::call_once(stills, [] { RegisterFFmpegStillLoader(SplitExtensionGroup(u"tif tiff webp", u".")); });
  EffectNamedValueHook() = FindNamedValue;
  InstallSlideEffectFilter();
  InstallNavBars();
  InstallVideoExtractor();
  InstallPlayerExtensionIndex();
  InstallShowColorManagement();
  InstallButtonImageMakers();
}

void InstallPlayerServices() {
  InstallShowServices();
  InstallFrameMessageBox();
  InstallProhibitedCommandBox();
  InstallFrameInputBox();
  InstallSystemFileDialogs();
  InstallDrawFormServices();
  InstallWinSurfaceFactory();
  InstallDev3DSurfaceFactory();
  InstallClipboardPictures();
  FormDrawMode = 1;
}

void EndProcess(int32_t status) {
  // Closed for good: a sound thread still running until _exit gets the
  // null device, never a new SDL device (which would start the disk
  // driver's file again).
  dsound::SetOutputMode(dsound::TOutputMode::Null);
  dsound::ResetDevice();
  // The log stays: worker threads may write to it until the end (it writes
  // each line through at once, nothing waits in a buffer).
  std::fflush(stdout);
  std::fflush(stderr);
  // The process's own exit handlers (its instance lock and temporary
  // folders go), then the end without finalising the modules.
  std::quick_exit(status);
}

TRef<TFormServices> AllocMainFormServices() { return AllocDrawFormServices(0, kMainFormColor); }

TMainForm* CreateMainForm() {
  TRef<TFormServices> services = AllocMainFormServices();
  // The form holds its services from now on.
  TMainForm* form = TMainForm::Create(services.Get());
  services.Detach();
  return form;
}

namespace in_ovVekProgram {

// An error that left the window's creation or its loop: said, and the
// status it ends with.
int32_t StoppedInRun(const String& text) {
  PlayerStoppedByError() = true;
  if (MainWindowShows()) {
    // The loop has ended: the line only.
    LogWriteHook(u"Player stopped by an error: " + text);
    TellTerminal(text);
  } else {
    EndOnError(text);
  }
  return PlayerExitStatus();
}

}  // namespace in_ovVekProgram

void RunMainForm(bool deferStart) {
  int32_t status = 0;
  try {
    MainForm = CreateMainForm();
    if (deferStart) {
      MainForm->PostDeferredStart();
      Application->Run();
    } else if (MainForm->StartUp(String())) {
      MainForm->Services->Show();
      Application->Run();
    } else {
      Application->Terminate();
    }
    status = PlayerExitStatus();
  } catch (const std::exception& e) {
    status = StoppedInRun(FromUTF8(e.what()));
  } catch (...) {
    // Whatever was thrown, the steps after the run still come.
    status = StoppedInRun(u"Unknown exception");
  }
  ResetScreenSaverRunning();
  EndProcess(status);
}

namespace in_ovVekProgram {

int32_t StartPlayer() {
  InstallErrorDisplays();
  LeakReportDisabled = true;
  WatchStopSignals();
  // Video first: windows get their OpenGL device over SDL's video. No
  // joystick or sensor subsystem (SDL would poll them).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "vekplayer: no video: %s\n", SDL_GetError());
    return 2;
  }
  EndIfStopAsked();
  gInStartBox = true;
  const bool depthOk = CheckColorDepth();
  gInStartBox = false;
  if (!depthOk) return 2;
  EndIfStopAsked();
  SetupLogging();
  InstallPlayerServices();
  EndIfStopAsked();
  ApplicationFactory();
  Application->HandleNeeded();
  TakeStopsThrough(Application);
  RunMainForm(true);
}

}  // namespace in_ovVekProgram

int32_t PlayerMain() {
  try {
    return StartPlayer();
  } catch (const std::exception& e) {
    // Before the application exists (its hidden window could not be made):
    // no box can show, the line says why.
    TellTerminal(FromUTF8(e.what()));
  } catch (...) {
    TellTerminal(u"Unknown exception");
  }
  EndProcess(2);
}
