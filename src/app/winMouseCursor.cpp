#include "app/winMouseCursor.h"

#include <map>
#include <string>
#include <vector>

#include "app/ovIcoFile.h"
#include "app/ovIconUtils.h"
#include "app/ovResUtils.h"
#include "foundation/ovException.h"
#include "platform/win32/winMonitors.h"
#include "platform/win32/winResources.h"
#include "platform/win32/winWindows.h"

using namespace win32;

TCursorByNameHook CreateCursorByNameHook = CursorFromName;
TCursorByImageHook CreateCursorByImageHook = CursorFromImage;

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

// The size cursors are loaded at (the system's default cursor size).
constexpr int32_t kDefaultCursorSize = 32;

// The straight-alpha pixels of a picture of the imaging library.
bool PixelsOf(TRefObject* image, std::vector<uint32_t>& argb, int32_t& width, int32_t& height) {
  TIconPictures* pictures = IconPicturesHook();
  return image && pictures && pictures->GetPixels(image, argb, width, height);
}

// A cursor from a ".cur" (or ".ico") file in stream, at the default
// cursor size: the entry for that size, scaled to it when it has another.
// The hot spot of a cursor file's entry, scaled with it; the middle for an
// icon file. 0 when nothing loads.
HCURSOR LoadCursorStream(TStream* stream, const String& name) {
  try {
    TRef<TIcoFile> file = MakeRef<TIcoFile>(stream, false, name);
    const int32_t index = file->SelectIndex(kDefaultCursorSize, kDefaultCursorSize);
    if (index < 0) return 0;
    TIconImage image = file->LoadEntry(index);
    std::vector<uint32_t> argb;
    int32_t w = 0, h = 0;
    if (!PixelsOf(image.Get(), argb, w, h)) return 0;
    const TIcoEntry& entry = file->Entries[static_cast<size_t>(index)];
    int32_t hotX = file->IsCursor ? entry.Planes : w / 2;
    int32_t hotY = file->IsCursor ? entry.BitCount : h / 2;
    if (w != kDefaultCursorSize || h != kDefaultCursorSize) {
      TIconImage scaled = IconPicturesHook()->ScaledImage(image.Get(), kDefaultCursorSize, kDefaultCursorSize);
      const int32_t w0 = w, h0 = h;
      if (!PixelsOf(scaled.Get(), argb, w, h)) return 0;
      hotX = static_cast<int32_t>(int64_t{hotX} * w / w0);
      hotY = static_cast<int32_t>(int64_t{hotY} * h / h0);
    }
    return CreateColorCursor(argb.data(), w, h, hotX, hotY);
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception&) {
    // A file cut short or unreadable: no cursor.
    return 0;
  }
}

// The cursor resource name of the program: a ".cur" file stored as a
// resource of type "CURSOR".
HCURSOR LoadCursorResource(const String& name) {
  std::vector<uint8_t> bytes;
  if (!LoadModuleResource(u"CURSOR", name, bytes) || bytes.empty()) return 0;
  TRef<TStream> stream = MakeRef<TMemStream>(std::move(bytes));
  return LoadCursorStream(stream.Get(), name);
}

// The cursor file path names (a Windows path, relative ones against the
// current folder).
HCURSOR LoadCursorFile(const String& path) {
  TRef<TStream> stream = ovStream::ReadFile(path);
  return stream ? LoadCursorStream(stream.Get(), path) : 0;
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
  const HCURSOR h = name.size() >= 2 && name[0] == u'@' ? LoadCursorResource(name.substr(1)) : LoadCursorFile(name);
  if (!h) return 0;
  const int32_t id = AddCursor(h, false);
  Table().byName[key] = id;
  return id;
}

int32_t CursorFromImage(TRefObject* image, int32_t hotX, int32_t hotY) {
  std::vector<uint32_t> argb;
  int32_t w = 0, h = 0;
  if (!PixelsOf(image, argb, w, h)) return 0;
  return CursorFromPixels(argb.data(), w, h, hotX, hotY);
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
