// picture-dump IN OUT.png [--level N]
//
// Decodes a picture through the loader registry, exactly as the player does
// (the extension of IN chooses the loaders; a name without one offers the
// data to all of them), and writes the pixels of mip level N (default 0) as
// an 8-bit RGBA PNG. Exit status: 0 written, 1 usage, 2 IN unreadable or OUT
// not writable, 3 no loader reads IN, 4 decoding failed.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ovNumeric.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovImage.h"
#include "imaging/ovPixelFormat.h"

namespace {

void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBE32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// An RGBA8 PNG of the rows (each width x 4 bytes, filter type 0); false
// when compression fails.
bool EncodePng(int32_t width, int32_t height, const std::vector<uint8_t>& rgba, std::vector<uint8_t>& out) {
  std::vector<uint8_t> raw;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  raw.reserve((rowBytes + 1) * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row = rgba.begin() + static_cast<std::ptrdiff_t>(rowBytes * static_cast<size_t>(y));
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
  packed.resize(packedSize);

  out = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<uint8_t> header;
  PutBE32(header, static_cast<uint32_t>(width));
  PutBE32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, not interlaced
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: picture-dump IN OUT.png [--level N]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return Usage();
  int32_t level = 0;
  if (argc == 5) {
    if (std::strcmp(argv[3], "--level") != 0 || !TryParseInt32(argv[4], level) || level < 0 || level > 30)
      return Usage();
  }
  const std::string inName = argv[1];
  const std::string outName = argv[2];

  std::ifstream in(inName, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "picture-dump: cannot read %s\n", inName.c_str());
    return 2;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  try {
    TRef<TImage> image = LoadImageFromBytes(bytes, FromUTF8(inName));
    if (!image) {
      std::fprintf(stderr, "picture-dump: no picture loader reads %s\n", inName.c_str());
      return 3;
    }
    TBitmap* bitmap = image->Store()->GetBitmap(level, pfA8R8G8B8, BitmapClassOf<TSysBitmap>());
    auto* sys = static_cast<TSysBitmap*>(bitmap);
    const int32_t w = sys->Width(), h = sys->Height();
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = sys->ScanLine(y);
      uint8_t* out = rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
      for (int32_t x = 0; x < w; ++x) {
        out[4 * x] = row[4 * x + 2];
        out[4 * x + 1] = row[4 * x + 1];
        out[4 * x + 2] = row[4 * x];
        out[4 * x + 3] = row[4 * x + 3];
      }
    }
    std::vector<uint8_t> png;
    if (!EncodePng(w, h, rgba, png)) {
      std::fprintf(stderr, "picture-dump: compression failed\n");
      return 4;
    }
    std::ofstream out(outName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out) {
      std::fprintf(stderr, "picture-dump: cannot write %s\n", outName.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picture-dump: %s\n", e.what());
    return 4;
  }
  return 0;
}
