// Opening a show for the developer tools (slide-render, show-dump,
// show-view, show-record): the player's colour switch, the player's
// start-up services, the show opened as the player opens it (a .vek document or a packed show, with the player's
// checks, made the current show), its slides made by the player's slide
// producer in a view of the design size (or of the size asked for, as if
// the show had been made at that size), and the frame the tools draw
// around a slide.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/udCommandLine.h"

#include "foundation/ovCaseFolding.h"
#include "foundation/ovIni.h"
#include "foundation/ovString.h"
#include "platform/win32/winPaths.h"
#include "player/ovVekLoader2.h"
#include "player/ovVekShowOpening.h"
#include "player/ovVekStartUp.h"
#include "player/ovVekSlideUtils3.h"
#include "player/ovVekSource2.h"
#include "player/ovVekTimings2.h"
#include "player/program/ovVekProgram.h"
#include "render/DrawManager3D3.h"
#include "show/ovVekSlide.h"

namespace slide_tools {

struct TLoadedShow {
  TRef<TVekShowLocator> Locator;
  TRef<TVekSource> Source;
  TRef<TSlideProducer> Producer;
  TRef<TTiming> Timing;  // the producer's show time
  TSize Design{1920, 1080};
  int32_t SlideCount = 0;

  TIniFile* Doc() const { return Locator->Document.Get(); }
};

// False with a reason when the player would not play the show. A design
// size given (both sides above 0) replaces the document's.
inline bool OpenShow(const std::string& path, TLoadedShow& show, std::string& error, TSize design = {0, 0}) {
  const std::filesystem::path file = std::filesystem::absolute(path);
  if (!std::filesystem::is_regular_file(file)) {
    error = "no such file";
    return false;
  }
  InstallShowServices();
  String message;
  show.Locator = OpenShowUnattended(win32::LinuxToWinPath(file.string()), message);
  if (!show.Locator) {
    error = ToUTF8(message);
    return false;
  }
  show.Source = TRef<TVekSource>(show.Locator->GetSource());
  show.Producer = MakeRef<TSlideProducer>(show.Source);
  show.Timing = MakeRef<TTiming>();
  show.Producer->SetCurrentTiming(TRef<ITiming>(show.Timing.Get()));
  if (design.Width > 0 && design.Height > 0) show.Producer->SetDesignSize(design.Width, design.Height);
  show.Design = show.Producer->Geometry().DesignSize;
  show.Producer->SetViewSize(show.Design, 100, 100, false);
  show.SlideCount = show.Source->SlideCount();
  return true;
}

// Takes "--icc PROFILE" out of the arguments (argc and argv are updated;
// the first one with a profile: a second one is left for the tool to
// refuse) and sets the player's colour management up as its switch
// "-icc PROFILE" does: "auto" the display's profile (sRGB where the tool
// has no display), a built-in profile's name (sRGB, AdobeRGB, FunkyRGB),
// else an ICC file (a path of this system). Before the show opens.
inline void TakeIccSwitch(int& argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--icc") != 0) continue;
    String name = FromUTF8(argv[i + 1]);
    const std::filesystem::path file(argv[i + 1]);
    std::error_code ec;
    if (!SameTextFolded(name, u"auto") && !BuiltInColorProfile(name) && std::filesystem::is_regular_file(file, ec))
      name = win32::LinuxToWinPath(std::filesystem::absolute(file, ec).string());
    for (int k = i; k + 2 < argc; ++k) argv[k] = argv[k + 2];
    argc -= 2;
    auto store = MakeRef<TCommandsStorage>();
    store->GetOrAddCommand(u"icc")->AddParam(name);
    SetupColorManagement(store.Get());
    return;
  }
}

// Slide index (from 0) as the player's producer makes it; nil when the
// show has no such slide.
inline TRef<TVekSlide> MakeSlide(TLoadedShow& show, int32_t index) {
  if (index < 0 || index >= show.SlideCount) return nullptr;
  return show.Producer->MakeSlide(index, 0);
}

// The frame the tools draw around a slide: the main window's colour, then
// the slide (no fill where the slide's background covers the screen
// opaquely).
class TFrameItem : public TDrawItem {
 public:
  TVekSlide* Slide = nullptr;  // not owned
  bool Draw(T3DDrawer* d) override {
    if (!Slide->CoversViewOpaquely(d)) d->Screen->ClearTarget(kMainFormColor, true);
    d->DrawItem(Slide);
    return true;
  }
};

}  // namespace slide_tools
