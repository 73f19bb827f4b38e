// slide-render SHOW SLIDE MS OUT.png [--size WxH] [--icc PROFILE] [--log]
// slide-render SHOW --frame MS OUT.png [--size WxH] [--cover] [--icc PROFILE] [--log]
//
// Slide SLIDE (counted from 0) of a show (a .vek document or a show
// container, opened and checked as the player opens it, its slides made by
// the player's slide producer) evaluated MS milliseconds after the slide's
// start, prepared and drawn off-screen through the GPU draw manager at the
// show's design size (or at W x H, as if the show had been made at that
// size), written as an RGBA PNG.
//
// With --frame, the frame the player shows at show time MS in a view of
// W x H (default: the design size) without input: the player's main window
// opens the show at MS and plays it there, off-screen on a virtual clock
// (a recording of one frame, see ShowRecording.h): the slides visible at
// MS in the engine's slide frame, their transition, the margins in the
// show's margin colour, its sharpening and its overlay (the logo, the
// navigation bar as it stands without input); --cover is the player's
// "cover" switch (the slide frame fills the view); a show whose slides all
// last 0 draws black, as the engine does. --icc PROFILE is the player's
// "-icc PROFILE" ("auto": the display's profile, sRGB here; a built-in
// profile's name; an ICC file). With --log, the show's log lines (a missing
// picture, a file that cannot be decoded) go to standard error. Exit
// status: 0 done, 1 usage, 2 the show or slide cannot be loaded (or the
// player would not play it), 3 no GPU device, 4 the show never got ready,
// 5 the PNG cannot be written.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ToolLog.h"
#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"
#include "render/DrawManager3D3.h"
#include "player/VekEffManager.h"
#include "player/ovVekSlideUtils3.h"
#include "player/ovVekSource2.h"
#include "player/ovVekTimings2.h"
#include "show/VekSlideEffect.h"
#include "widgets/ovParamList.h"
#include "OffscreenDrawer.h"
#include "PngWrite.h"
#include "ShowRecording.h"
#include "slide-render-show.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: slide-render SHOW SLIDE MS OUT.png [--size WxH] [--icc PROFILE] [--log]\n"
               "       slide-render SHOW --frame MS OUT.png [--size WxH] [--cover] [--icc PROFILE] [--log]\n");
  return 1;
}

int Fail(int status, const std::string& why) {
  std::fprintf(stderr, "slide-render: %s\n", why.c_str());
  return status;
}

int Run(const std::string& showName, int32_t index, double ms, const std::string& outName, TSize screen) {
  slide_tools::TLoadedShow show;
  std::string error;
  if (!slide_tools::OpenShow(showName, show, error, screen)) return Fail(2, showName + ": " + error);
  if (index >= show.SlideCount && show.SlideCount > 0) return Fail(2, "no slide " + std::to_string(index));
  TRef<TVekSlide> slide;
  try {
    slide = slide_tools::MakeSlide(show, index);
  } catch (const std::exception& e) {
    return Fail(2, "slide " + std::to_string(index) + ": " + e.what());
  }
  if (!slide) return Fail(2, "no slide " + std::to_string(index));
  const int32_t W = show.Design.Width, H = show.Design.Height;

  TOffscreenDrawer gpu;
  if (const int rc = OpenOffscreenDrawer(W, H, gpu, error)) return Fail(rc, error);
  TRef<T3DDrawer>& drawer = gpu.Drawer;

  slide->SetTimeAndUpdate(slide->Timing.Start + ms, true);
  slide->PrepareResources(drawer.Get());
  slide->SetTimeAndUpdate(slide->Timing.Start + ms, true);
  auto frame = MakeRef<slide_tools::TFrameItem>();
  frame->Slide = slide.Get();
  drawer->OffscreenMode = true;
  drawer->DrawInScene(frame.Get());
  if (const int rc = WriteRenderTargetPng(*drawer, W, H, outName, error)) return Fail(rc, error);
  // The slide goes before the drawer and its device.
  frame = nullptr;
  slide = nullptr;
  return 0;
}

// The show's frame at show time ms in a view of view (0 x 0: the design
// size), as the player shows it: a recording of one frame.
int RunFrame(const std::string& showName, double ms, const std::string& outName, TSize view, bool cover) {
  show_recording::TShowRecording recording;
  show_recording::TRecordingOptions options;
  options.Show = showName;
  options.Size = view;
  options.Cover = cover;
  std::string error;
  if (const int rc = recording.Open(options, error)) return Fail(rc, error);
  const TSize size = recording.Size();
  recording.OnFrame = [&](int64_t, double, const std::vector<uint8_t>& rgba) {
    return pngwrite::WritePngFile(size.Width, size.Height, rgba, outName, error);
  };
  int rc = recording.Start(ms, error);
  if (rc == 0) {
    rc = recording.Run(1);
    if (!recording.Error.empty()) error = recording.Error;
  }
  recording.Close();
  return rc == 0 ? 0 : Fail(rc, error);
}

bool ParseSize(const std::string& size, TSize& screen) {
  const size_t x = size.find('x');
  return x != std::string::npos && TryParseInt32(size.substr(0, x), screen.Width) &&
         TryParseInt32(size.substr(x + 1), screen.Height) && screen.Width >= 1 && screen.Height >= 1 &&
         screen.Width <= 16384 && screen.Height <= 16384;
}

// slide-render SHOW --frame MS OUT.png [--size WxH] [--cover]
int FrameMain(int argc, char** argv) {
  double ms = 0;
  if (argc < 5 || !TryParseDouble(argv[3], ms) || !std::isfinite(ms)) return Usage();
  TSize view{0, 0};
  bool cover = false, sized = false;
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cover") == 0 && !cover) {
      cover = true;
    } else if (std::strcmp(argv[i], "--size") == 0 && !sized && i + 1 < argc && ParseSize(argv[i + 1], view)) {
      sized = true;
      ++i;
    } else {
      return Usage();
    }
  }
  try {
    return RunFrame(argv[1], ms, argv[4], view, cover);
  } catch (const std::exception& e) {
    return Fail(2, e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  toollog::TakeLogSwitch(argc, argv);
  slide_tools::TakeIccSwitch(argc, argv);
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc >= 3 && std::strcmp(argv[2], "--frame") == 0) return FrameMain(argc, argv);
  if (argc != 5 && !(argc == 7 && std::strcmp(argv[5], "--size") == 0)) return Usage();
  int32_t index = 0;
  double ms = 0;
  if (!TryParseInt32(argv[2], index) || index < 0 || !TryParseDouble(argv[3], ms) || !std::isfinite(ms)) return Usage();
  TSize screen{0, 0};
  if (argc == 7 && !ParseSize(argv[6], screen)) return Usage();
  try {
    return Run(argv[1], index, ms, argv[4], screen);
  } catch (const std::exception& e) {
    return Fail(2, e.what());
  }
}
