#include "player/program/ovVekProgram.h"

#include <SDL.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "app/ovApplication.h"
#include "app/winApplication.h"
#include "app/winScreenSaverUtils.h"
#include "forms/ovDev3DDrawer.h"
#include "forms/ovDrawFormServices.h"
#include "forms/winFrameDialogs.h"
#include "forms/winDrawForm.h"
#include "foundation/SysObj.h"
#include "foundation/udLog.h"
#include "media/FFMpegStillDecoder.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/winMessages.h"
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

// The window of the main form, for the signal watcher (0 before it exists).
std::atomic<win32::HWND> gMainWindow{0};

// SIGINT and SIGTERM close the main window as its close button does. The
// handler only writes to a pipe (whichever thread it interrupts); a watcher
// thread reads it and posts the close.
int gSignalPipe[2] = {-1, -1};

void StopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
}

void WatchStopSignals() {
  if (pipe(gSignalPipe) != 0) return;
  std::thread([] {
    char byte = 0;
    while (read(gSignalPipe[0], &byte, 1) == 1) {
      const win32::HWND window = gMainWindow.load();
      if (window) win32::PostMessageW(window, win32::WM_CLOSE, 0, 0);
      else EndProcess(0);
    }
  }).detach();
  struct sigaction action{};
  action.sa_handler = &StopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace in_ovVekProgram

using namespace in_ovVekProgram;

std::atomic<bool>& PlayerStoppedByError() {
  static std::atomic<bool> stopped{false};
  return stopped;
}

void EndOnUncaught(StringView message) {
  const String text = message.empty() ? String(u"Unknown exception") : String(message);
  LogWriteHook(u"Player stopped by an error: " + text);
  TellTerminal(text);
  PlayerStoppedByError() = true;
  if (Application) Application->Terminate();
}

int32_t PlayerExitStatus() {
  const bool stopped = PlayerStoppedByError();
  if (!CurrentShowLocator()) return MainForm && MainForm->DialogCancelled && !stopped ? 0 : 2;
  return stopped ? 3 : RequestedExitCode();
}

void InstallPlayerServices() {
  EffectNamedValueHook() = FindNamedValue;
  InstallSlideEffectFilter();
  InstallNavBars();
  InstallVideoExtractor();
  InstallPlayerExtensionIndex();
  InstallShowColorManagement();
  InstallFrameMessageBox();
  InstallFrameInputBox();
  InstallSystemFileDialogs();
  InstallButtonImageMakers();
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
  SetCurrentLog(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

TMainForm* CreateMainForm() {
  TRef<TFormServices> services = AllocDrawFormServices(0, 0xFF000000);
  // The form holds its services from now on.
  TMainForm* form = TMainForm::Create(services.Get());
  services.Detach();
  return form;
}

void RunMainForm(bool deferStart) {
  int32_t status = 0;
  try {
    MainForm = CreateMainForm();
    if (auto* draw = dynamic_cast<TDrawFormServices*>(MainForm->Services); draw && draw->Form && draw->Form->Controller())
      gMainWindow = draw->Form->Controller()->Handle();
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
    LogWriteHook(u"Player stopped by an error: " + FromUTF8(e.what()));
    TellTerminal(FromUTF8(e.what()));
    if (Application) Application->Terminate();
    status = CurrentShowLocator() ? 3 : 2;
  }
  ResetScreenSaverRunning();
  EndProcess(status);
}

int32_t PlayerMain() {
  AppExceptionHook = &EndOnUncaught;
  LeakReportDisabled = true;
  WatchStopSignals();
  // Video first: windows get their OpenGL device over SDL's video. No
  // joystick or sensor subsystem (SDL would poll them).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "vekplayer: no video: %s\n", SDL_GetError());
    return 2;
  }
  if (!CheckColorDepth()) return 2;
  SetupLogging();
  RegisterFFmpegStillPictures();
  InstallPlayerServices();
  ApplicationFactory();
  Application->HandleNeeded();
  RunMainForm(true);
}
