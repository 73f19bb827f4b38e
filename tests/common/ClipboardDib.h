// Puts a CF_DIB block on the clipboard as another program would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/win32/winClipboard.h"

namespace testing_clipboard {

inline void PutDib(const std::vector<uint8_t>& bytes) {
  using namespace win32;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  ASSERT_TRUE(OpenClipboard(0));
  EmptyClipboard();
  SetClipboardData(CF_DIB, block);
  CloseClipboard();
}

// A BI_RLE8 block of one colour (table entry 1, $RRGGBB) written with full
// runs, as an encoder writes a flat picture: 255 pixels for every two bytes,
// each line closed by its end of line, the last by the end of the bitmap;
// biSizeImage is the size of the codes.
inline std::vector<uint8_t> FlatRunLengthDib(int32_t width, int32_t height, uint32_t rgb) {
  std::vector<uint8_t> b(40 + 256 * 4, 0);
  const uint32_t words[] = {40, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  std::memcpy(b.data(), words, sizeof words);
  b[12] = 1;
  b[14] = 8;
  b[16] = 1;  // BI_RLE8
  std::memcpy(&b[40 + 4], &rgb, 4);
  const size_t start = b.size();
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t left = width; left > 0; left -= 255) b.insert(b.end(), {static_cast<uint8_t>(std::min(left, 255)), 1});
    b.insert(b.end(), {0, static_cast<uint8_t>(y + 1 < height ? 0 : 1)});
  }
  const uint32_t codes = static_cast<uint32_t>(b.size() - start);
  std::memcpy(&b[20], &codes, 4);
  return b;
}

}  // namespace testing_clipboard
