// packed-bitmap-write: writes a packed bitmap (".ovgfx") for tests and
// checks by hand. The player only reads the format; this is its writer.
//
//   packed-bitmap-write [options] IN OUT     IN: .ppm/.pgm (binary), .png, .bmp
//   packed-bitmap-write [options] --pattern WxH OUT
//
// Options:
//   --bits 24|32        depth of the BMP payload (default: 32 when the
//                       picture has alpha or is a pattern, else 24); a .bmp
//                       input is packed as it is
//   --zero-alpha        32-bit payload with every alpha byte 0
//   --raw               raw deflate instead of the zlib format
//   --field KEY=VALUE   an extra field, written before the standard ones
//                       (so a repeated standard key given here wins)
//   --size WxH          announce this size instead of the picture's
//   --no-payload        end the file after the field table
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/SysPng.h"
#include "imaging/SysPngUtils.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Straight-alpha pixels, rows top first, as 0xAARRGGBB.
struct Picture {
  int32_t Width = 0;
  int32_t Height = 0;
  // Read only where main picks the default depth of a decoded input; a 32-bit payload carries the
  // alpha bytes whether or not this is set.
  bool HasAlpha = false;
  // Pixel (x, y) is at y * Width + x, with no padding between rows.
  std::vector<uint32_t> Pixels;
};

// Ends the process with status 1, so callers need no error path after it.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "packed-bitmap-write: %s\n", message.c_str());
  std::exit(1);
}

Bytes ReadAll(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  if (!f) Fail("cannot open " + name);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The comparison is case-sensitive: main sends a name ending in ".PNG" to ReadPnm, which rejects
// it by its magic.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Text after the second number is ignored, and w and h may have been changed even when the result
// is false. The limit of 32768 keeps the pixel count at or below 2^30.
bool ParseSize(const std::string& text, int32_t& w, int32_t& h) {
  return std::sscanf(text.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 32768 && h <= 32768;
}

Picture ReadPnm(const Bytes& data) {
  size_t pos = 0;
  // Returns the next header word, skipping white space and "#" comments before it. It stops on the
  // white space after the word without consuming it, and gives an empty string at the end of the
  // data, which the header check then refuses.
  auto token = [&]() {
    std::string t;
    while (pos < data.size()) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (std::isspace(data[pos])) {
        ++pos;
      } else {
        break;
      }
    }
    while (pos < data.size() && !std::isspace(data[pos])) t.push_back(static_cast<char>(data[pos++]));
    return t;
  };
  const std::string magic = token();
  Picture p;
  const std::string w = token(), h = token(), max = token();
  if ((magic != "P5" && magic != "P6") || max != "255" || !ParseSize(w + "x" + h, p.Width, p.Height))
    Fail("only binary P5/P6 with maximum 255 are read");
  // Exactly one white-space byte separates the maximum from the samples. Skipping more would
  // swallow samples whose value happens to be that of a space or line end.
  ++pos;
  const size_t channels = magic == "P5" ? 1 : 3;
  const size_t n = static_cast<size_t>(p.Width) * static_cast<size_t>(p.Height);
  if (data.size() < pos + n * channels) Fail("PNM data cut short");
  p.Pixels.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = &data[pos + i * channels];
    // With one channel, all three colours take the same grey byte, so a P5 sample of 80 becomes
    // 0xFF505050.
    const uint32_t r = s[0], g = s[channels == 1 ? 0 : 1], b = s[channels == 1 ? 0 : 2];
    p.Pixels[i] = 0xFF000000u | r << 16 | g << 8 | b;
  }
  return p;
}

Picture ReadPng(const Bytes& data) {
  TRef<TMemoryStream> stream = MakeRef<TMemoryStream>();
  stream->Write(data.data(), static_cast<int32_t>(data.size()));
  stream->SetPosition(0);
  TPNGObject png;
  // main has no handler of its own, so a decoding error is turned into a message and exit status
  // here.
  try {
    png.LoadFromStream(stream.Get());
  } catch (const std::exception& e) {
    Fail(std::string("PNG: ") + e.what());
  }
  Picture p;
  p.Width = png.Width();
  p.Height = png.Height();
  p.HasAlpha = PngHasAlphaFormat(png, false);
  p.Pixels.resize(static_cast<size_t>(p.Width) * static_cast<size_t>(p.Height));
  // Each row arrives as four bytes per pixel in the order B, G, R, A. They are widened before
  // shifting so that alpha does not run into the sign bit of an int.
  PngConvertRows(png, true, [&](int32_t row, const uint8_t* px) {
    for (int32_t x = 0; x < p.Width; ++x) {
      const uint8_t* s = px + 4 * x;
      p.Pixels[static_cast<size_t>(row) * p.Width + x] =
          uint32_t{s[3]} << 24 | uint32_t{s[2]} << 16 | uint32_t{s[1]} << 8 | s[0];
    }
  });
  return p;
}

// Red rises from left to right, green from top to bottom, blue is a checkerboard of 8-pixel
// squares, and alpha runs along the diagonals.
Picture MakePattern(int32_t w, int32_t h) {
  Picture p;
  p.Width = w;
  p.Height = h;
  p.HasAlpha = true;
  p.Pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The divisor is kept at 1 or more, so a picture one pixel wide gets red 0 instead of a
      // division by zero.
      const uint32_t r = static_cast<uint32_t>(x * 255 / std::max(w - 1, 1));
      const uint32_t g = static_cast<uint32_t>(y * 255 / std::max(h - 1, 1));
      const uint32_t b = ((x / 8 + y / 8) & 1) ? 255 : 0;
      // Alpha stays within 128 to 255: x + y = 127 gives 255, and 128 starts again at 128.
      const uint32_t a = 128 + static_cast<uint32_t>((x + y) % 128);
      p.Pixels[static_cast<size_t>(y) * w + x] = a << 24 | r << 16 | g << 8 | b;
    }
  return p;
}

// Low byte first, whatever the host's byte order; bits above the sixteenth are dropped.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A bottom-up BI_RGB BMP file of 24 or 32 bits.
Bytes EncodeBmp(const Picture& p, int bits, bool zeroAlpha) {
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, and (15 + 3)
  // & ~3 gives 16. The 64-bit type matters because 32768 x 32768 at 32 bits is 2^32 bytes.
  const uint64_t rowBytes = (static_cast<uint64_t>(p.Width) * (bits / 8) + 3) & ~uint64_t{3};
  const uint64_t imageBytes = rowBytes * static_cast<uint64_t>(p.Height);
  if (imageBytes > 0x7FFF0000) Fail("picture too large for one BMP");
  Bytes b = {'B', 'M'};
  // The pixels start at 54, after a 14-byte file header and a 40-byte info header.
  Put32(b, static_cast<uint32_t>(54 + imageBytes));
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(p.Width));
  // A positive height declares the rows bottom-up, which is why the loop below runs from the last
  // row to the first.
  Put32(b, static_cast<uint32_t>(p.Height));
  Put16(b, 1);
  Put16(b, static_cast<uint32_t>(bits));
  Put32(b, 0);  // BI_RGB
  Put32(b, static_cast<uint32_t>(imageBytes));
  for (int i = 0; i < 4; ++i) Put32(b, 0);
  b.reserve(b.size() + imageBytes);
  for (int32_t y = p.Height - 1; y >= 0; --y) {
    const size_t start = b.size();
    for (int32_t x = 0; x < p.Width; ++x) {
      const uint32_t c = p.Pixels[static_cast<size_t>(y) * p.Width + x];
      b.push_back(static_cast<uint8_t>(c));
      b.push_back(static_cast<uint8_t>(c >> 8));
      b.push_back(static_cast<uint8_t>(c >> 16));
      if (bits == 32) b.push_back(zeroAlpha ? 0 : static_cast<uint8_t>(c >> 24));
    }
    b.resize(start + rowBytes, 0);
  }
  return b;
}

Bytes Compress(const Bytes& data, bool raw) {
  z_stream z{};
  // Negative window bits make zlib write bare deflate data, without the zlib header and checksum.
  if (deflateInit2(&z, 9, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) Fail("deflateInit2");
  // deflateBound gives room for the worst case, so a single Z_FINISH call must reach the end of
  // the stream; any other result is an error.
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) Fail("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Writes a 16-bit byte count and then the text, with no terminator.
void PutText(Bytes& b, const std::string& s) {
  if (s.size() > 0xFFFF) Fail("field text longer than 65535 bytes");
  Put16(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

void Usage() {
  Fail(
      "usage: packed-bitmap-write [--bits 24|32] [--zero-alpha] [--raw] [--field KEY=VALUE]... [--size WxH]\n"
      "       [--no-payload] (IN.ppm|IN.pgm|IN.png|IN.bmp | --pattern WxH) OUT");
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  // 0 means that --bits was not given.
  int bits = 0;
  bool zeroAlpha = false, raw = false, noPayload = false;
  std::vector<std::pair<std::string, std::string>> extra;
  std::string pattern, announced;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument as the option's value, whatever it looks like, and moves i past
    // it.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--bits") {
      bits = std::atoi(next().c_str());
      if (bits != 24 && bits != 32) Usage();
    } else if (a == "--zero-alpha") {
      zeroAlpha = true;
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "--no-payload") {
      noPayload = true;
    } else if (a == "--field") {
      const std::string kv = next();
      // Splits at the first "=", so "A=b=c" gives the key "A" and the value "b=c".
      const size_t eq = kv.find('=');
      if (eq == std::string::npos) Usage();
      extra.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "--pattern") {
      pattern = next();
    } else if (a == "--size") {
      announced = next();
    } else if (a.rfind("--", 0) == 0) {
      Usage();
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != (pattern.empty() ? 2u : 1u)) Usage();
  const std::string out = positional.back();

  Bytes bmp;
  int32_t width = 0, height = 0;
  std::string fileValue;
  if (!pattern.empty()) {
    if (!ParseSize(pattern, width, height)) Usage();
    const Picture p = MakePattern(width, height);
    bmp = EncodeBmp(p, bits ? bits : 32, zeroAlpha);
    fileValue = "pattern.bmp";
  } else {
    const std::string in = positional[0];
    const Bytes data = ReadAll(in);
    fileValue = in.substr(in.find_last_of('/') == std::string::npos ? 0 : in.find_last_of('/') + 1);
    if (EndsWith(in, ".bmp")) {
      // Width and height occupy bytes 18 to 25, so 26 bytes are the least that can be read.
      if (data.size() < 26 || data[0] != 'B' || data[1] != 'M') Fail("not a BMP file");
      std::memcpy(&width, &data[18], 4);
      std::memcpy(&height, &data[22], 4);
      // A negative height marks a top-down BMP. Only the announced field loses the sign; the
      // payload stays byte for byte as read, so --bits and --zero-alpha have no effect on it.
      if (height < 0) height = -height;
      bmp = data;
    } else {
      const Picture p = EndsWith(in, ".png") ? ReadPng(data) : ReadPnm(data);
      width = p.Width;
      height = p.Height;
      // --zero-alpha implies 32 bits here, as a 24-bit payload has no alpha bytes to clear.
      bmp = EncodeBmp(p, bits ? bits : (p.HasAlpha || zeroAlpha ? 32 : 24), zeroAlpha);
    }
  }
  // Replaces only the Width and Height fields, after the payload is built. ParseSize's limits do
  // not apply, so zero or negative sizes can be announced.
  if (!announced.empty() && std::sscanf(announced.c_str(), "%dx%d", &width, &height) != 2) Usage();

  Bytes file = {'O', 'V', 'G', 'F'};
  std::vector<std::pair<std::string, std::string>> fields = extra;
  fields.emplace_back("File", fileValue);
  fields.emplace_back("Width", std::to_string(width));
  fields.emplace_back("Height", std::to_string(height));
  // The size before compression, written even with --no-payload: a 2x2 pattern at 32 bits gives 54
  // + 16 = 70.
  fields.emplace_back("OriginalSize", std::to_string(bmp.size()));
  if (fields.size() > 0xFFFF) Fail("too many fields");
  Put16(file, static_cast<uint32_t>(fields.size()));
  for (const auto& [key, value] : fields) {
    PutText(file, key);
    PutText(file, value);
  }
  // The payload has no length of its own; it runs from the end of the field table to the end of
  // the file.
  if (!noPayload) {
    const Bytes packed = Compress(bmp, raw);
    file.insert(file.end(), packed.begin(), packed.end());
  }
  // Written beside the target and renamed, so a reader never sees half a file.
  const std::string temp = out + ".tmp";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!f) Fail("cannot write " + temp);
  }
  if (std::rename(temp.c_str(), out.c_str()) != 0) Fail("cannot rename to " + out);
  return 0;
}
