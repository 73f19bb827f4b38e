// draw2d COMMAND ARGS...: see Draw2d.h and the usage text below.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Draw2d.h"
#include "PngWrite.h"
#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "imaging/ovImage.h"
#include "imaging/ovPixelFormat.h"

namespace draw2d {

namespace {

// Runs one drawing command per process: the first argument is matched against a table of names,
// and the chosen function gets the rest and supplies the exit status. The commands share the two
// ends of the pipeline defined here, decoding a file into a 32-bit bitmap and writing a bitmap as
// PNG. Errors go to stderr, and a standard exception becomes status 3.
const char* const kUsage =
    "usage: draw2d COMMAND ARGS...\n"
    "  path DATA W H OUT.png [--stroke W] [--evenodd] [--chained] [--color AARRGGBB]\n"
    "  affine IN ux,uy,vx,vy,ox,oy W H OUT.png\n"
    "  hsl IN DEG S L OUT.png\n"
    "  shadow IN RADIUS PRESET OUT.png\n"
    "  thumb IN W H OUT.png\n"
    "  ninepatch IN LEFT,TOP,RIGHT,BOTTOM W H OUT.png\n";

struct TCommand {
  const char* name;
  int (*run)(const TArgs&);
};

// Names are matched exactly, so row order does not matter; a new command needs a row here and its
// line in kUsage.
const TCommand kCommands[] = {
    {"path", RunPath},   {"affine", RunAffine}, {"thumb", RunThumb},
    {"ninepatch", RunNinePatch}, {"hsl", RunHsl}, {"shadow", RunShadow},
};

}  // namespace

int Usage(const char* text) {
  std::fprintf(stderr, "usage: draw2d %s\n", text);
  return 1;
}

TRef<TSysBitmap> LoadPicture(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "draw2d: cannot read %s\n", name.c_str());
    return nullptr;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TRef<TImage> image = LoadImageFromBytes(bytes, FromUTF8(name));
  if (!image) {
    std::fprintf(stderr, "draw2d: no picture loader reads %s\n", name.c_str());
    return nullptr;
  }
  TBitmap* level = image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TSysBitmap>());
  auto* source = static_cast<TSysBitmap*>(level);
  // The image is released on return, so the pixels go into a bitmap that does not depend on it.
  TRef<TSysBitmap> copy = CreateSysDirectBitmap(source->Width(), source->Height(), pfA8R8G8B8);
  copy->CopyFrom(source);
  return copy;
}

bool SavePng(TSysBitmap& bitmap, const std::string& name) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const int32_t bpp = BitmapBytesPerPixel(bitmap);
  if (bpp != 3 && bpp != 4) {
    std::fprintf(stderr, "draw2d: only 24- and 32-bit bitmaps are written\n");
    return false;
  }
  // Widened before multiplying: 30000 x 30000 x 4 is 3.6 billion, beyond int32_t.
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    uint8_t* out = rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = row + bpp * x;
      // Bitmap bytes run blue, green, red, while PNG wants red first: a 24-bit pixel 10, 20, 30
      // becomes 30, 20, 10, 255.
      out[4 * x] = p[2];
      out[4 * x + 1] = p[1];
      out[4 * x + 2] = p[0];
      out[4 * x + 3] = bpp == 4 ? p[3] : 255;
    }
  }
  std::vector<uint8_t> png;
  if (!pngwrite::EncodePng(w, h, rgba, png)) {
    std::fprintf(stderr, "draw2d: compression failed\n");
    return false;
  }
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // A failed open also leaves the stream in a failed state, so this one test covers it as well as
  // a failed write.
  if (!out) {
    std::fprintf(stderr, "draw2d: cannot write %s\n", name.c_str());
    return false;
  }
  return true;
}

}  // namespace draw2d

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc < 2) {
    std::fputs(draw2d::kUsage, stderr);
    return 1;
  }
  // Relies on the argc check above, since argv + 2 would otherwise pass the end. "draw2d thumb
  // a.png 64 48 b.png" has argc 6 and gives four arguments.
  const draw2d::TArgs args(argv + 2, argv + argc);
  for (const auto& command : draw2d::kCommands) {
    if (std::strcmp(argv[1], command.name) != 0) continue;
    try {
      return command.run(args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "draw2d: %s\n", e.what());
      return 3;
    }
  }
  // Reached only when no table name matched.
  std::fputs(draw2d::kUsage, stderr);
  return 1;
}
