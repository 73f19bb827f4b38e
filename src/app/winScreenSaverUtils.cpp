#include "app/winScreenSaverUtils.h"

#include <atomic>

namespace {

std::atomic<bool> Declared{false};

// Installs the object at start and withdraws the declaration at exit.
struct TScreenSaverModule {
  TScreenSaverModule() { SetScreenSaverUtils(MakeRef<TWinScreenSaverUtils>()); }
  ~TScreenSaverModule() { ResetScreenSaverRunning(); }
} ScreenSaverModule;

}  // namespace

bool TWinScreenSaverUtils::SetRunning() {
  Declared.store(true);
  return true;
}

bool TWinScreenSaverUtils::ClearRunning() {
  if (!Declared.load()) return false;
  ResetScreenSaverRunning();
  return true;
}

bool TWinScreenSaverUtils::IsRunning() { return Declared.load() || IsAnotherInstanceRunning(); }

void ResetScreenSaverRunning() { Declared.store(false); }

bool ScreenSaverDeclared() { return Declared.load(); }
