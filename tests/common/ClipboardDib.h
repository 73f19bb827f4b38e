// Puts a CF_DIB block on the clipboard as another program would.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace testing_clipboard
