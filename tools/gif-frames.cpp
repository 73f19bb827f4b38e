// gif-frames IN DIR
// gif-frames --skip IN
//
// Decodes every frame of a GIF with the player's GIF reader and writes frame
// N (counted from 0) as DIR/N.png, making DIR when missing: the frame's own
// pixels at its own size, 8-bit RGBA, before any composition with earlier
// frames. For each frame it
// prints one line
//   left top width height interlace delay disposal transparent-index
// (interlace 0 or 1, delay in hundredths of a second, transparent-index -1
// for an opaque frame), and then a last line with the loop count (0 loops
// for ever). With --skip the frames are passed over without decoding and
// only the lines are printed.
//
// Exit status: 0 all frames read, 1 usage, 2 IN unreadable or a PNG not
// writable, 3 IN is not a GIF, 4 a frame failed to decode (the lines of the
// frames before it are printed).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PngWrite.h"
#include "ToolFiles.h"
#include "foundation/SysObj.h"
#include "foundation/ovStream.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovFPReadGIF.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: gif-frames IN DIR | gif-frames --skip IN\n");
  return 1;
}

void PrintFrame(const TFPReaderGif& reader) {
  std::printf("%d %d %d %d %d %d %d %d\n", reader.Descriptor.Left, reader.Descriptor.Top, reader.Descriptor.Width,
              reader.Descriptor.Height, reader.Interlaced ? 1 : 0, reader.Delay(), reader.Disposal(),
              reader.Transparent ? static_cast<int>(reader.TransparentIndex) : -1);
}

bool WriteFramePng(const TDirectBitmap& bitmap, const std::string& name) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int32_t y = 0; y < h; ++y) {
    const TFColorA* row = bitmap.Pixels32(y);
    uint8_t* out = rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
    for (int32_t x = 0; x < w; ++x) {
      out[4 * x] = row[x].R;
      out[4 * x + 1] = row[x].G;
      out[4 * x + 2] = row[x].B;
      out[4 * x + 3] = row[x].A;
    }
  }
  std::vector<uint8_t> png;
  if (!pngwrite::EncodePng(w, h, rgba, png)) return false;
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc != 3) return Usage();
  const bool skip = std::strcmp(argv[1], "--skip") == 0;
  const std::string inName = skip ? argv[2] : argv[1];
  const std::string dir = skip ? std::string() : argv[2];

  std::string bytes, why;
  if (!toolfiles::ReadInputFile(inName, bytes, why)) {
    std::fprintf(stderr, "gif-frames: %s\n", why.c_str());
    return 2;
  }
  TRef<TStream> stream = MakeRef<TStringStream>(bytes);
  TRef<TFPReaderGif> reader = MakeRef<TFPReaderGif>();
  if (!reader->CheckHeader(stream.Get())) {
    std::fprintf(stderr, "gif-frames: %s is not a GIF\n", inName.c_str());
    return 3;
  }
  try {
    TRef<TDirectBitmap> frame;
    reader->ReadFirstFrame(stream.Get(), frame);
    if (!frame) {
      std::fprintf(stderr, "gif-frames: the first frame of %s cannot be decoded\n", inName.c_str());
      return 4;
    }
    if (skip) {
      do {
        PrintFrame(*reader);
      } while (reader->SkipToNextFrame(stream.Get()));
      std::printf("%d\n", reader->LoopCount);
      return 0;
    }
    // The frames the file announces, counted by skipping, tell a frame that
    // fails to decode from the end of the animation.
    int32_t announced = 1;
    {
      TRef<TStream> probe = MakeRef<TStringStream>(bytes);
      TRef<TFPReaderGif> counter = MakeRef<TFPReaderGif>();
      TRef<TDirectBitmap> first;
      counter->ReadFirstFrame(probe.Get(), first);
      while (counter->SkipToNextFrame(probe.Get())) ++announced;
    }
    if (!toolfiles::MakeOutputFolder(dir, why)) {
      std::fprintf(stderr, "gif-frames: %s\n", why.c_str());
      return 2;
    }
    int32_t n = 0;
    do {
      PrintFrame(*reader);
      if (!WriteFramePng(*frame, dir + "/" + std::to_string(n) + ".png")) {
        std::fprintf(stderr, "gif-frames: cannot write %s/%d.png\n", dir.c_str(), n);
        return 2;
      }
      ++n;
    } while (reader->ReadFrameBitmap(stream.Get(), frame));
    std::printf("%d\n", reader->LoopCount);
    if (n < announced) {
      std::fprintf(stderr, "gif-frames: frame %d of %s cannot be decoded\n", n, inName.c_str());
      return 4;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gif-frames: %s\n", e.what());
    return 4;
  }
  return 0;
}
