#include "platform/win32/winClipboard.h"

#include <SDL.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/ovString.h"
#include "platform/win32/winErrors.h"

namespace win32 {

namespace {

constexpr size_t kMaxBlock = size_t{1} << 30;

struct TBlock {
  std::vector<uint8_t> Bytes;
  int LockCount = 0;
};

struct TClipboardState {
  std::mutex Lock;
  std::map<uintptr_t, std::unique_ptr<TBlock>> Blocks;
  uintptr_t NextBlock = 1;

  DWORD OpenThread = 0;
  HWND Owner = 0;
  std::map<UINT, HGLOBAL> Formats;
  DWORD Sequence = 1;
  // The text this process last gave SDL, to tell our own changes from others'.
  std::string LastSystemText;
};

TClipboardState& S() {
  static TClipboardState* state = new TClipboardState;  // outlives static destructors
  return *state;
}

TBlock* FindBlock(HGLOBAL block) {
  auto it = S().Blocks.find(reinterpret_cast<uintptr_t>(block));
  return it == S().Blocks.end() ? nullptr : it->second.get();
}

void FreeBlockLocked(HGLOBAL block) { S().Blocks.erase(reinterpret_cast<uintptr_t>(block)); }

HGLOBAL NewBlockLocked(std::vector<uint8_t> bytes) {
  auto b = std::make_unique<TBlock>();
  b->Bytes = std::move(bytes);
  const uintptr_t id = S().NextBlock++;
  S().Blocks[id] = std::move(b);
  return reinterpret_cast<HGLOBAL>(id);
}

bool OpenedHere() { return S().OpenThread != 0 && S().OpenThread == GetCurrentThreadId(); }

bool VideoRunning() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// The text of a CF_UNICODETEXT block up to its terminating 0.
std::string BlockText(const TBlock& block) {
  const size_t units = block.Bytes.size() / 2;
  String text;
  text.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    char16_t c;
    std::memcpy(&c, &block.Bytes[2 * i], 2);
    if (c == 0) break;
    text += c;
  }
  return ToUTF8(text);
}

// Another program's text, when SDL has one that differs from ours.
bool PullSystemTextLocked() {
  if (!VideoRunning() || !SDL_HasClipboardText()) return false;
  char* raw = SDL_GetClipboardText();
  if (raw == nullptr) return false;
  std::string text(raw);
  SDL_free(raw);
  if (text == S().LastSystemText) return false;
  S().LastSystemText = text;
  const String wide = FromUTF8(text);
  std::vector<uint8_t> bytes((wide.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), wide.data(), wide.size() * 2);
  for (auto& [format, block] : S().Formats) FreeBlockLocked(block);
  S().Formats.clear();
  S().Formats[CF_UNICODETEXT] = NewBlockLocked(std::move(bytes));
  ++S().Sequence;
  return true;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  if (bytes > kMaxBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(S().Lock);
  (void)flags;  // blocks always start zeroed
  return NewBlockLocked(std::vector<uint8_t>(bytes, 0));
}

void* GlobalLock(HGLOBAL block) {
  std::lock_guard<std::mutex> g(S().Lock);
  TBlock* b = FindBlock(block);
  if (b == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A zero-sized block is a discarded one: no address, as Windows.
  if (b->Bytes.empty()) return nullptr;
  ++b->LockCount;
  return b->Bytes.data();
}

BOOL GlobalUnlock(HGLOBAL block) {
  std::lock_guard<std::mutex> g(S().Lock);
  TBlock* b = FindBlock(block);
  if (b == nullptr || b->LockCount == 0) return FALSE;
  return --b->LockCount > 0 ? TRUE : FALSE;
}

size_t GlobalSize(HGLOBAL block) {
  std::lock_guard<std::mutex> g(S().Lock);
  TBlock* b = FindBlock(block);
  return b ? b->Bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  std::lock_guard<std::mutex> g(S().Lock);
  if (FindBlock(block) == nullptr) return block;
  // Blocks the clipboard owns are freed by the clipboard only.
  for (auto& [format, owned] : S().Formats)
    if (owned == block) return block;
  FreeBlockLocked(block);
  return nullptr;
}

BOOL OpenClipboard(HWND owner) {
  std::lock_guard<std::mutex> g(S().Lock);
  const DWORD self = GetCurrentThreadId();
  if (S().OpenThread != 0 && S().OpenThread != self) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  S().OpenThread = self;
  S().Owner = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  std::lock_guard<std::mutex> g(S().Lock);
  if (!OpenedHere()) return FALSE;
  S().OpenThread = 0;
  S().Owner = 0;
  return TRUE;
}

BOOL EmptyClipboard() {
  std::lock_guard<std::mutex> g(S().Lock);
  if (!OpenedHere()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  for (auto& [format, block] : S().Formats) FreeBlockLocked(block);
  S().Formats.clear();
  ++S().Sequence;
  return TRUE;
}

HGLOBAL SetClipboardData(UINT format, HGLOBAL block) {
  std::lock_guard<std::mutex> g(S().Lock);
  TBlock* b = FindBlock(block);
  if (!OpenedHere() || b == nullptr) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto it = S().Formats.find(format);
  if (it != S().Formats.end() && it->second != block) FreeBlockLocked(it->second);
  S().Formats[format] = block;
  if (format == CF_UNICODETEXT && VideoRunning()) {
    S().LastSystemText = BlockText(*b);
    SDL_SetClipboardText(S().LastSystemText.c_str());
  }
  ++S().Sequence;
  return block;
}

HGLOBAL GetClipboardData(UINT format) {
  std::lock_guard<std::mutex> g(S().Lock);
  if (!OpenedHere()) return nullptr;
  if (format == CF_UNICODETEXT) PullSystemTextLocked();
  auto it = S().Formats.find(format);
  return it == S().Formats.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  std::lock_guard<std::mutex> g(S().Lock);
  if (format == CF_UNICODETEXT) PullSystemTextLocked();
  return S().Formats.count(format) ? TRUE : FALSE;
}

DWORD GetClipboardSequenceNumber() {
  std::lock_guard<std::mutex> g(S().Lock);
  return S().Sequence;
}

bool NoteSystemClipboardChange() {
  std::lock_guard<std::mutex> g(S().Lock);
  return PullSystemTextLocked();
}

}  // namespace win32
