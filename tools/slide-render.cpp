// slide-render SHOW SLIDE MS OUT.png [--size WxH]
//
// Slide SLIDE (counted from 0) of a show (a .vek document or a show
// container) evaluated MS milliseconds after the slide's start, prepared
// and drawn off-screen through the GPU draw manager at the show's design
// size (or at W x H, as if the show had been made at that size), written
// as an RGBA PNG. The show's log lines (a missing picture, a
// file that cannot be decoded) go to standard error. Exit status: 0 done,
// 1 usage, 2 the show or slide cannot be loaded, 3 no GPU device, 5 the PNG
// cannot be written.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"
#include "render/DrawManager3D3.h"
#include "OffscreenDrawer.h"
#include "slide-render-show.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: slide-render SHOW SLIDE MS OUT.png [--size WxH]\n");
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

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc != 5 && !(argc == 7 && std::strcmp(argv[5], "--size") == 0)) return Usage();
  SetCurrentLog(MakeRef<TStdLog>());
  int32_t index = 0;
  double ms = 0;
  if (!TryParseInt32(argv[2], index) || index < 0 || !TryParseDouble(argv[3], ms) || !std::isfinite(ms)) return Usage();
  TSize screen{0, 0};
  if (argc == 7) {
    const std::string size = argv[6];
    const size_t x = size.find('x');
    if (x == std::string::npos || !TryParseInt32(size.substr(0, x), screen.Width) ||
        !TryParseInt32(size.substr(x + 1), screen.Height) || screen.Width < 1 || screen.Height < 1 ||
        screen.Width > 16384 || screen.Height > 16384)
      return Usage();
  }
  try {
    return Run(argv[1], index, ms, argv[4], screen);
  } catch (const std::exception& e) {
    return Fail(2, e.what());
  }
}
