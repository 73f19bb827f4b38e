#include "app/winMouseCursor.h"

#include <map>
#include <string>
#include <vector>

#include "foundation/ovException.h"
#include "platform/win32/winMonitors.h"
#include "platform/win32/winWindows.h"

using namespace win32;

TCursorByNameHook CreateCursorByNameHook;
TCursorByImageHook CreateCursorByImageHook;

namespace {

struct TCustomCursor {
  HCURSOR Handle = 0;
  bool Owned = false;
};

struct TCursorTable {
  std::vector<TCustomCursor> entries;
  std::map<std::string, int32_t> byName;  // UTF-8 name -> id
  ~TCursorTable() {
    for (const TCustomCursor& c : entries)
      if (c.Owned) DestroyCursor(c.Handle);
  }
};

TCursorTable& Table() {
  static TCursorTable table;
  return table;
}

int32_t AddCursor(HCURSOR h, bool owned) {
  auto& e = Table().entries;
  if (e.size() == e.capacity()) {
    size_t cap = e.capacity() == 0 ? 16 : e.capacity() * 2;
    OV_ASSERT(cap > e.size(), u"Cursor table capacity");
    e.reserve(cap);
  }
  e.push_back({h, owned});
  return kFirstCustomCursor + static_cast<int32_t>(e.size()) - 1;
}

int32_t SystemIdc(int32_t id) {
  static const int32_t idcs[10] = {IDC_ARROW, IDC_SIZEWE,   IDC_SIZENS,   IDC_IBEAM,   IDC_HAND,
                                   IDC_CROSS, IDC_SIZENESW, IDC_SIZENWSE, IDC_SIZEALL, IDC_WAIT};
  return id >= 0 && id <= 9 ? idcs[id] : IDC_ARROW;
}

}  // namespace

int32_t CustomCursorCount() { return static_cast<int32_t>(Table().entries.size()); }

HCURSOR CursorHandleOfId(int32_t id) {
  if (id == kCursorNone) return 0;
  int32_t n = CustomCursorCount();
  if (id >= kFirstCustomCursor && id - kFirstCustomCursor < n) return Table().entries[id - kFirstCustomCursor].Handle;
  return LoadSystemCursor(SystemIdc(id));
}

bool SetCursorById(int32_t id) {
  HCURSOR c = CursorHandleOfId(id);
  if (GetCursor() == c) return true;
  if (c == 0 && id != kCursorNone) return false;
  return win32::SetCursor(c) != 0;
}

void RefreshCursor() {
  POINT p;
  if (!GetCursorPos(&p)) return;
  HWND w = WindowFromPoint(p);
  if (!w || GetWindowThreadProcessId(w, nullptr) != GetCurrentThreadId()) return;
  LRESULT hit = SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
  SendMessageW(w, WM_SETCURSOR, static_cast<WPARAM>(w), MAKELPARAM(static_cast<int32_t>(hit & 0xFFFF), 0));
}

int32_t CursorFromName(const String& name) {
  std::string key = ToUTF8(name);
  auto it = Table().byName.find(key);
  if (it != Table().byName.end()) return it->second;
  // Cursor files and cursor resources are read by the picture library,
  // which installs the hook; without it nothing can be loaded.
  int32_t id = CreateCursorByNameHook ? CreateCursorByNameHook(name) : 0;
  if (id == 0) return 0;
  Table().byName[key] = id;
  return id;
}

int32_t CursorFromPixels(const uint32_t* bgra, int32_t width, int32_t height, int32_t hotX, int32_t hotY) {
  HCURSOR h = CreateColorCursor(bgra, width, height, hotX, hotY);
  if (!h) return 0;
  return AddCursor(h, true);
}

void PrepareLayeredPixels(uint32_t* px, size_t count, int32_t opacity) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t p = px[i];
    uint32_t a = static_cast<uint32_t>(static_cast<int64_t>(p >> 24) * opacity / 256);
    if (a > 255) a = 255;
    if (a < 255) {
      uint32_t b = a * (p & 0xFF) / 256;
      uint32_t g = a * ((p >> 8) & 0xFF) / 256;
      uint32_t r = a * ((p >> 16) & 0xFF) / 256;
      p = b | g << 8 | r << 16;
    } else {
      p &= 0xFFFFFF;
    }
    px[i] = p | a << 24;
  }
}

bool UpdateLayered(HWND window, const uint32_t* bgra, int32_t width, int32_t height, int32_t opacity, bool) {
  if (!IsWindow(window) || !bgra || width <= 0 || height <= 0) return false;
  std::vector<uint32_t> copy(bgra, bgra + static_cast<size_t>(width) * static_cast<size_t>(height));
  PrepareLayeredPixels(copy.data(), copy.size(), opacity);
  return false;
}

bool SetDarkTitleBar(HWND, bool) { return false; }

int32_t DwmSetWindowAttribute(HWND, uint32_t, const void*, uint32_t) { return E_NOTIMPL_RESULT; }
