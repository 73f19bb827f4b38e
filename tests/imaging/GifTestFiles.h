// GIF files written byte by byte for the GIF tests: the blocks of the format
// in any order (damaged ones too), with image data either LZW-coded from
// palette indices or given as a list of codes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace testing_gif {

using Bytes = std::vector<uint8_t>;

// Codes packed least significant bit first, cut into sub-blocks of at most
// blockSize bytes, then the 0 terminator.
inline Bytes PackCodes(const std::vector<std::pair<int, int>>& codes, int blockSize = 255) {
  Bytes packed;
  uint32_t acc = 0;
  int n = 0;
  for (const auto& [code, bits] : codes) {
    acc |= static_cast<uint32_t>(code) << n;
    n += bits;
    while (n >= 8) {
      packed.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  if (n > 0) packed.push_back(static_cast<uint8_t>(acc));
  Bytes out;
  for (size_t i = 0; i < packed.size(); i += static_cast<size_t>(blockSize)) {
    const size_t len = std::min(packed.size() - i, static_cast<size_t>(blockSize));
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(i),
               packed.begin() + static_cast<std::ptrdiff_t>(i + len));
  }
  out.push_back(0);
  return out;
}

// Indices coded as literals only, with a clear code before the table would
// widen the codes: a valid stream any decoder reads. minCodeSize >= 2.
inline std::vector<std::pair<int, int>> LiteralCodes(const Bytes& indices, int minCodeSize) {
  const int clear = 1 << minCodeSize;
  const int size = minCodeSize + 1;
  std::vector<std::pair<int, int>> codes{{clear, size}};
  int run = 0;
  for (uint8_t index : indices) {
    if (run == clear - 2) {
      codes.emplace_back(clear, size);
      run = 0;
    }
    codes.emplace_back(index & (clear - 1), size);
    ++run;
  }
  codes.emplace_back(clear + 1, size);
  return codes;
}

struct GifFile {
  Bytes Data;

  void Put(std::initializer_list<int> bytes) {
    for (int b : bytes) Data.push_back(static_cast<uint8_t>(b));
  }
  void Put16(int v) { Put({v & 0xFF, (v >> 8) & 0xFF}); }
  void PutColors(const std::vector<uint32_t>& rgb) {
    for (uint32_t c : rgb) Put({static_cast<int>(c >> 16) & 0xFF, static_cast<int>(c >> 8) & 0xFF, static_cast<int>(c) & 0xFF});
  }
  // The table size field for a table of n entries (n a power of two, 2..256).
  static int SizeBits(size_t n) {
    int bits = 0;
    while ((size_t{2} << bits) < n) ++bits;
    return bits;
  }

  GifFile& Header(int width, int height, const std::vector<uint32_t>& globalColors, int background = 0,
                  const char* version = "89a") {
    Put({'G', 'I', 'F', version[0], version[1], version[2]});
    Put16(width);
    Put16(height);
    Put({globalColors.empty() ? 0 : 0x80 | SizeBits(globalColors.size()), background, 0});
    PutColors(globalColors);
    return *this;
  }
  // transparent -1: no transparent colour.
  GifFile& Control(int disposal, int delay, int transparent = -1) {
    Put({0x21, 0xF9, 4, (disposal << 2) | (transparent >= 0 ? 1 : 0)});
    Put16(delay);
    Put({transparent >= 0 ? transparent : 0, 0});
    return *this;
  }
  GifFile& Loop(int count) {
    Put({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1});
    Put16(count);
    Put({0});
    return *this;
  }
  GifFile& Comment(const std::string& text) {
    Put({0x21, 0xFE, static_cast<int>(text.size())});
    Data.insert(Data.end(), text.begin(), text.end());
    Put({0});
    return *this;
  }
  GifFile& Descriptor(int left, int top, int width, int height, const std::vector<uint32_t>& localColors = {},
                      bool interlaced = false) {
    Put({0x2C});
    Put16(left);
    Put16(top);
    Put16(width);
    Put16(height);
    Put({(localColors.empty() ? 0 : 0x80 | SizeBits(localColors.size())) | (interlaced ? 0x40 : 0)});
    PutColors(localColors);
    return *this;
  }
  // Minimum code size and coded data.
  GifFile& Codes(int minCodeSize, const std::vector<std::pair<int, int>>& codes, int blockSize = 255) {
    Put({minCodeSize});
    const Bytes packed = PackCodes(codes, blockSize);
    Data.insert(Data.end(), packed.begin(), packed.end());
    return *this;
  }
  // A frame of indices in file order (for interlaced frames: in pass order).
  GifFile& Image(int left, int top, int width, int height, const Bytes& indices,
                 const std::vector<uint32_t>& localColors = {}, bool interlaced = false, int minCodeSize = 8,
                 int blockSize = 255) {
    Descriptor(left, top, width, height, localColors, interlaced);
    return Codes(minCodeSize, LiteralCodes(indices, minCodeSize), blockSize);
  }
  GifFile& Trailer() {
    Put({0x3B});
    return *this;
  }
  std::string Text() const { return std::string(Data.begin(), Data.end()); }
};

}  // namespace testing_gif
