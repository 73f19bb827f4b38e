// picture-dump IN OUT.png [--level N] [--as NAME]
//
// Decodes a picture through the loader registry, exactly as the player does
// (the extension of IN chooses the loaders; a name without one offers the
// data to all of them), and writes the pixels of mip level N (default 0) as
// an 8-bit RGBA PNG. --as NAME loads the data under that name instead, so
// "--as a.gif|framesatlas" gives the frames atlas of an animated GIF. TIFF
// and WebP pictures are decoded through FFmpeg, as the player registers them.
// Exit status: 0 written, 1 usage, 2 IN unreadable or OUT
// not writable, 3 no loader reads IN, 4 decoding failed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysGifLoader.h"
#include "imaging/ovImage.h"
#include "imaging/ovPixelFormat.h"
#include "PngWrite.h"
#include "ToolFiles.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: picture-dump IN OUT.png [--level N] [--as NAME]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc < 3 || argc % 2 == 0) return Usage();
  // The extensions the player registers the FFmpeg still loader for.
  RegisterFFmpegStillLoader({u".tif", u".tiff", u".webp"});
  int32_t level = 0;
  std::string loadName = argv[1];
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--level") == 0) {
      if (!TryParseInt32(argv[i + 1], level) || level < 0 || level > 30) return Usage();
    } else if (std::strcmp(argv[i], "--as") == 0) {
      loadName = argv[i + 1];
    } else {
      return Usage();
    }
  }
  const std::string inName = argv[1];
  const std::string outName = argv[2];

  std::string bytes, why;
  if (!toolfiles::ReadInputFile(inName, bytes, why)) {
    std::fprintf(stderr, "picture-dump: %s\n", why.c_str());
    return 2;
  }

  try {
    TRef<TImage> image = LoadImageFromBytes(bytes, FromUTF8(loadName));
    if (!image) {
      std::fprintf(stderr, "picture-dump: no picture loader reads %s\n", inName.c_str());
      return 3;
    }
    TBitmap* bitmap = image->Store()->GetBitmap(level, pfA8R8G8B8, BitmapClassOf<TSysBitmap>());
    auto* sys = static_cast<TSysBitmap*>(bitmap);
    // The PNG is written by rows from the bitmap: the picture is never
    // held twice.
    const int32_t w = sys->Width(), h = sys->Height();
    std::FILE* file = std::fopen(outName.c_str(), "wb");
    if (file == nullptr) {
      std::fprintf(stderr, "picture-dump: cannot write %s\n", outName.c_str());
      return 2;
    }
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * 4);
    pngwrite::TPngRowWriter png;
    bool written = png.Begin(file, w, h);
    for (int32_t y = 0; written && y < h; ++y) {
      const uint8_t* row = sys->ScanLine(y);
      for (int32_t x = 0; x < w; ++x) {
        rgba[4 * x] = row[4 * x + 2];
        rgba[4 * x + 1] = row[4 * x + 1];
        rgba[4 * x + 2] = row[4 * x];
        rgba[4 * x + 3] = row[4 * x + 3];
      }
      written = png.Row(rgba.data(), rgba.size());
    }
    written = written && png.End();
    if (std::fclose(file) != 0 || !written) {
      std::remove(outName.c_str());
      std::fprintf(stderr, "picture-dump: cannot write %s\n", outName.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picture-dump: %s\n", e.what());
    return 4;
  }
  return 0;
}
