// transition-render FROM.png TO.png OUT.png --kind K [--flags ...] [--ints ...]
//     [--floats ...] --duration MS --time MS [--softness F]
//
// Draws one frame of a slide transition off-screen through the GPU draw
// manager: FROM is the outgoing slide, TO the incoming one (centred when its
// size differs), the frame has FROM's size and is written as an RGBA PNG.
// Exit status: 0 written, 1 usage, 2 bad option value, 3 no GPU device,
// 4 a picture missing or unreadable, 5 OUT not written.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovImage.h"
#include "imaging/ovPixelFormat.h"
#include "render/DrawManager3D3.h"
#include "render/ovVekTypes2.h"
#include "OffscreenDrawer.h"

namespace {

// Prints the help to standard error and gives back 1, the usage status. main returns that value
// when too few arguments come in, but ignores it after a TToolError, which carries its own status.
int Usage() {
  std::fputs(
      "usage: transition-render FROM.png TO.png OUT.png --kind K [--flags F,...]\n"
      "           [--ints I,...] [--floats X,...] --duration MS --time MS [--softness S]\n"
      "\n"
      "One frame of the transition of kind K from FROM to TO at TIME milliseconds of\n"
      "DURATION. --flags lists the indices (0..63) of the effect's set variant flags,\n"
      "--ints and --floats its parameter arrays in order; --softness is the edge\n"
      "softness as a fraction of the width (default 0). The frame has FROM's size;\n"
      "TO is centred in it. Exit status: 0 written, 1 usage, 2 bad option value,\n"
      "3 no GPU device, 4 a picture missing or unreadable, 5 OUT not written.\n",
      stderr);
  return 1;
}

// Ends the run from any depth: the helpers below throw it, and main prints the message and exits
// with status, so the numbers used here must match the list in the usage text.
struct TToolError : std::runtime_error {
  int status;
  TToolError(int s, const std::string& what) : std::runtime_error(what), status(s) {}
};

// Accepts text only when the whole of it is one finite number. std::stod stops at the first
// character it cannot use, so "40ms" gives used = 2 against a size of 4 and is refused; "inf" and
// "nan" parse but fail the isfinite test.
double Number(const std::string& option, const std::string& text) {
  size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    // Text without a number and values out of double's range both throw in stod; a zero count
    // sends them to the same error as trailing characters.
    used = 0;
  }
  if (used == 0 || used != text.size() || !std::isfinite(v)) throw TToolError(2, option + ": not a number: \"" + text + "\"");
  return v;
}

// Splits at commas and keeps the order. "3,5" finds the comma at 1, takes "3", restarts at 2 and
// takes "5" as the last part.
std::vector<double> Numbers(const std::string& option, const std::string& text) {
  std::vector<double> out;
  size_t start = 0;
  // The test includes start == size, so empty text or a trailing comma still yields an empty part,
  // which Number refuses instead of dropping it silently.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    out.push_back(Number(option, part));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Takes whole values only: "1e3" becomes 1000, 2.5 is refused. The range is tested before the cast
// because converting a double outside int32_t is undefined behaviour.
int32_t Integer(const std::string& option, double v) {
  if (v != std::floor(v) || v < -2147483648.0 || v > 2147483647.0)
    throw TToolError(2, option + ": not a 32-bit integer: " + std::to_string(v));
  return static_cast<int32_t>(v);
}

// Returns a picture with both sides from 1 to 8192 pixels; everything else throws with status 4,
// so callers need no null or size check.
TRef<TImage> LoadPicture(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw TToolError(4, "cannot read " + name);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TRef<TImage> image = LoadImageFromBytes(bytes, FromUTF8(name));
  if (!image || image->Width() <= 0 || image->Height() <= 0) throw TToolError(4, "no picture loader reads " + name);
  if (image->Width() > 8192 || image->Height() > 8192) throw TToolError(4, name + " is larger than 8192 x 8192");
  return image;
}

// A slide: its picture over its own size.
class TPictureSlide : public TDrawItem {
 public:
  explicit TPictureSlide(TRef<TImage> picture) : Picture(std::move(picture)) {}
  bool Draw(T3DDrawer* d) override {
    TTextureQuadParams p;
    p.Opacity = 100;
    d->DrawTextureQuad(Picture.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, p);
    return true;
  }
  TRef<TImage> Picture;
};

// Out, In and Transition are plain pointers that Run's references keep alive, so the frame must
// not be drawn after those go.
class TTransitionFrame : public TDrawItem {
 public:
  TDrawItem *Out = nullptr, *In = nullptr;
  TVekFilter* Transition = nullptr;
  double Time = 0;
  TViewParams View;
  TFloatPoint InSize{0, 0};
  bool Draw(T3DDrawer* d) override {
    // The clear has to come first, since it would wipe a transition already drawn.
    d->Screen->ClearTarget(0xFF000000u, true);
    d->DrawTransition(Out, In, Transition, Time, View, InSize);
    return true;
  }
};

// Relies on main having checked that argv[1] to argv[3] exist. Options are parsed first, then the
// pictures are loaded, then the device is opened, so a bad option is reported even where no GPU is
// present.
int Run(int argc, char** argv) {
  const std::string fromName = argv[1], toName = argv[2], outName = argv[3];
  auto effect = MakeRef<TVekEffect>(0);
  auto transition = MakeRef<TVekFilter>();
  transition->Effect = effect;
  bool haveKind = false, haveDuration = false, haveTime = false;
  double time = 0;
  // Each option takes exactly one value, hence the step of two; a value may itself begin with a
  // minus sign, as in "--ints -1".
  for (int i = 4; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) throw TToolError(1, option + " needs a value");
    const std::string value = argv[i + 1];
    if (option == "--kind") {
      effect->Kind = Integer(option, Number(option, value));
      haveKind = true;
    } else if (option == "--flags") {
      // Starts again from 64 cleared flags, so a repeated --flags replaces the earlier list; "0,3"
      // sets just entries 0 and 3.
      effect->Flags.assign(64, false);
      for (double f : Numbers(option, value)) {
        const int32_t k = Integer(option, f);
        if (k < 0 || k >= 64) throw TToolError(2, "--flags: index " + std::to_string(k) + " outside 0..63");
        effect->Flags[static_cast<size_t>(k)] = true;
      }
    } else if (option == "--ints") {
      effect->IntParams.clear();
      for (double v : Numbers(option, value)) effect->IntParams.push_back(Integer(option, v));
    } else if (option == "--floats") {
      effect->FloatParams.clear();
      for (double v : Numbers(option, value)) effect->FloatParams.push_back(static_cast<float>(v));
    } else if (option == "--duration") {
      transition->Time = Number(option, value);
      haveDuration = true;
    } else if (option == "--time") {
      time = Number(option, value);
      haveTime = true;
    } else if (option == "--softness") {
      transition->SmoothLine = static_cast<float>(Number(option, value));
    } else {
      throw TToolError(1, "unknown option " + option);
    }
  }
  // Tracked by separate booleans because 0 is an accepted number and could not show that an option
  // was left out.
  if (!haveKind || !haveDuration || !haveTime) throw TToolError(1, "--kind, --duration and --time are required");

  TRef<TImage> from = LoadPicture(fromName), to = LoadPicture(toName);
  const int32_t W = from->Width(), H = from->Height();

  std::string error;
  // Declared after transition, so it is destroyed earlier, locals going in reverse order; this is
  // why the filter is released by hand at the end.
  TOffscreenDrawer gpu;
  // A nonzero result is used directly as the exit status, with the text left in error.
  if (const int rc = OpenOffscreenDrawer(W, H, gpu, error)) throw TToolError(rc, error);
  TRef<T3DDrawer>& drawer = gpu.Drawer;
  const TViewParams& view = gpu.View;

  auto out = MakeRef<TPictureSlide>(from), in = MakeRef<TPictureSlide>(to);
  auto frame = MakeRef<TTransitionFrame>();
  frame->Out = out.Get();
  frame->In = in.Get();
  frame->Transition = transition.Get();
  frame->Time = time;
  frame->View = view;
  // TO's own size is passed on separately, as W and H are FROM's.
  frame->InSize = {static_cast<float>(to->Width()), static_cast<float>(to->Height())};
  drawer->OffscreenMode = true;
  drawer->DrawInScene(frame.Get());
  if (const int rc = WriteRenderTargetPng(*drawer, W, H, outName, error)) throw TToolError(rc, error);
  // The filter made in the record holds GPU objects: it goes before the
  // drawer and the screen.
  transition->Filter.Reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc < 4) return Usage();
  try {
    return Run(argc, argv);
  } catch (const TToolError& e) {
    // This handler must precede the std::exception one, which would also catch a TToolError and
    // lose its status.
    std::fprintf(stderr, "transition-render: %s\n", e.what());
    if (e.status == 1) Usage();
    return e.status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transition-render: %s\n", e.what());
    return 2;
  }
}
