// What every test of windows on a real X server repeats: its own server
// with a window manager, SDL on the X11 driver, the application object,
// bounded message pumping, and outside X programs (xdotool, xprop) run while
// the windows keep answering the server. Header only: the window suites of
// the app, forms and widgets tests use it.
#pragma once

#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/winApplication.h"
#include "common/ChildProcess.h"
#include "common/XServer.h"
#include "platform/win32/winMessages.h"

class TX11Session {
 public:
  TX11Session() = default;
  TX11Session(const TX11Session&) = delete;
  TX11Session& operator=(const TX11Session&) = delete;
  ~TX11Session() { Stop(); }

  // Starts the server, SDL and the application. Empty on success, else why
  // not, for the caller to skip with; programs are outside programs the
  // test needs (absolute paths). Only a missing program is a plain skip: a
  // server, window manager or SDL that is installed but does not come up
  // is also recorded as a failure, so the skip cannot hide it.
  std::string Start(const std::vector<std::string>& programs = {"/usr/bin/xdotool"}) {
    for (const std::string& p : programs)
      if (access(p.c_str(), X_OK) != 0) return p + " is not installed";
    std::string why = server_.Start();
    if (!why.empty()) {
      if (why.find("is not installed") == std::string::npos) ADD_FAILURE() << why;
      return why;
    }
    setenv("DISPLAY", server_.Display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      why = std::string("SDL cannot use the X server: ") + SDL_GetError();
      ADD_FAILURE() << why;
      return why;
    }
    sdlUp_ = true;
    app_ = new TWinApplication();
    app_->HandleNeeded();
    return "";
  }

  // Runs beforeDone (the suite's own clean-up) while the application still
  // exists, handles what is left in the queue and ends the application and
  // SDL. Nothing when Start did not get that far; once only.
  void Stop(const std::function<void()>& beforeDone = nullptr) {
    if (app_) {
      if (beforeDone) beforeDone();
      app_->ProcessMessages();
      app_->Done();
      app_->Release();
      app_ = nullptr;
    }
    if (sdlUp_) SDL_Quit();
    sdlUp_ = false;
  }

  bool Up() const { return app_ != nullptr; }
  TWinApplication* App() const { return app_; }
  const std::string& Display() const { return server_.Display(); }

  // Handles messages until cond holds (true) or ms pass (false).
  template <typename Cond>
  bool PumpUntil(Cond cond, int ms = 3000, int stepMs = 2) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      app_->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
  }
  void Pump(int ms, int stepMs = 2) {
    PumpUntil([] { return false; }, ms, stepMs);
  }

  // Runs xdotool with args, handling messages meanwhile (the windows answer
  // the server while it waits on them); false when it fails or takes over
  // 20 s.
  bool XDoTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run("/usr/bin/xdotool", argv, nullptr);
  }

  // xprop's answer for the X window xid (the named properties only); empty
  // when it fails.
  std::string XProp(unsigned long xid, const std::vector<std::string>& props) {
    std::vector<std::string> argv{"xprop", "-display", Display(), "-id", std::to_string(xid)};
    argv.insert(argv.end(), props.begin(), props.end());
    std::string out;
    return Run("/usr/bin/xprop", argv, &out) ? out : "";
  }

  // Runs program (absolute path; argv[0] its name) with the test's display
  // to its end, bounded at 20 s, handling messages meanwhile (the windows
  // answer the server, and a clipboard of ours is served). input goes to its
  // standard input, which is then closed; its standard output (small: it
  // waits in the pipe) goes to out when given. True when it exits with 0.
  bool Run(const std::string& program, const std::vector<std::string>& argv, std::string* out = nullptr,
           const std::string& input = std::string()) {
    TChildProcess p;
    if (!p.Start(program, argv, {"DISPLAY=" + Display()})) return false;
    if (!input.empty() && write(p.InputFd(), input.data(), input.size()) != ssize_t(input.size())) return false;
    p.CloseInput();
    int rc = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!p.WaitFor(5, rc)) {
      if (std::chrono::steady_clock::now() > end) return false;  // the destructor ends it
      app_->ProcessMessages();
    }
    if (out) {
      out->clear();
      for (const std::string& line : p.ReadLines(2000)) *out += line + "\n";
    }
    return rc == 0;
  }

  // True when keys sent now reach the window h: its X window holds the
  // input focus (SDL saw it arrive, which an active window in the layer
  // alone does not prove), the layer has it active, and no modifier is down
  // (a release of an earlier key may still be on its way).
  static bool HasKeyboard(win32::HWND h) {
    SDL_Window* sdl = win32::GetSDLWindow(h);
    if (!sdl || SDL_GetKeyboardFocus() != sdl || win32::GetActiveWindow() != h) return false;
    return (SDL_GetModState() & (KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI)) == 0;
  }

  // Handles messages until h has the keyboard (HasKeyboard); when that is
  // slow to come, activate (the window's own activation) runs once and the
  // wait goes on. False when the keyboard never came.
  bool WaitForKeyboard(win32::HWND h, const std::function<void()>& activate) {
    if (PumpUntil([&] { return HasKeyboard(h); }, 1500)) return true;
    if (activate) activate();
    return PumpUntil([&] { return HasKeyboard(h); }, 3000);
  }

  // The X window of a window of ours; 0 before its SDL window exists.
  static unsigned long XId(win32::HWND hwnd) {
    SDL_Window* sdl = win32::GetSDLWindow(hwnd);
    if (!sdl) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
  }

 private:
  TTestXServer server_;
  bool sdlUp_ = false;
  TWinApplication* app_ = nullptr;
};
