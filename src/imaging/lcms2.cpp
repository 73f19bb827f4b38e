#include "imaging/lcms2.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/SysLock.h"
#include "platform/win32/winPaths.h"

static_assert(LCMS_VERSION >= 2080, "the system's Little CMS 2 header is expected");
static_assert(kLcmsTypeBGR8 == TYPE_BGR_8 && kLcmsTypeBGRA8 == TYPE_BGRA_8);

namespace {

struct TLcmsModule {
  TLockHandle lock = nullptr;
  std::atomic<TLcmsDll*> instance{nullptr};

  TLcmsModule() { InitLock(lock); }
  ~TLcmsModule() {
    if (TLcmsDll* dll = instance.exchange(nullptr)) TRefObject::Free(dll);
  }
};

TLcmsModule& LcmsModule() {
  static TLcmsModule module;
  return module;
}

[[maybe_unused]] const bool lcmsModuleStarted = (LcmsModule(), true);

// Rows from first to last unless an earlier destination row is a later
// source row of the same bitmap.
bool RowsBackwards(const TSysBitmap* dest, const TSysBitmap* source, int32_t dy, int32_t sy) {
  return dest == source && dy > sy;
}

}  // namespace

// ---- TLcmsDll

TLcmsDll::TLcmsDll()
    : OpenProfileFromMemEntry(&cmsOpenProfileFromMem),
      CloseProfile(&cmsCloseProfile),
      SetAdaptationState(&cmsSetAdaptationState),
      CreateTransform(&cmsCreateTransform),
      DoTransform(&cmsDoTransform),
      DeleteTransform(&cmsDeleteTransform) {}

cmsHPROFILE TLcmsDll::OpenProfileFromMem(std::span<const uint8_t> bytes, int32_t offset, int32_t count) const {
  if (!OpenProfileFromMemEntry) return nullptr;
  const int64_t size = static_cast<int64_t>(bytes.size());
  const int64_t start = std::max<int64_t>(offset, 0);
  const int64_t n = std::min<int64_t>(count, size - start);
  if (n <= 0) return nullptr;
  return OpenProfileFromMemEntry(bytes.data() + start, static_cast<cmsUInt32Number>(n));
}

TLcmsDll* GetLcms() {
  TLcmsModule& m = LcmsModule();
  TLcmsDll* dll = m.instance.load(std::memory_order_acquire);
  if (dll) return dll;
  EnterLock(m.lock);
  dll = m.instance.load(std::memory_order_acquire);
  if (!dll) {
    try {
      dll = new TLcmsDll();
    } catch (...) {
      LeaveLock(m.lock);
      throw;
    }
    m.instance.store(dll, std::memory_order_release);
  }
  LeaveLock(m.lock);
  return dll;
}

uint32_t TransformFlags(bool blackPointCompensation, int32_t precalculation, bool nullTransform) {
  uint32_t flags = 0;
  if (blackPointCompensation) flags |= 0x2000;
  if (nullTransform) flags |= 0x200;
  switch (precalculation) {
    case 1: flags |= 0x100; break;
    case 2: flags |= 0x400; break;
    case 3: flags |= 0x800; break;
    default: break;
  }
  return flags;
}

// ---- Rectangles

bool TransformBitmapRect(TSysBitmap* dest, TSysBitmap* source, const TRect& rect, TPoint sourcePos,
                         std::span<const uint8_t> destProfile, std::span<const uint8_t> sourceProfile,
                         int32_t precalculation) {
  const TLcmsDll* lcms = GetLcms();
  if (!lcms->Loaded() || !dest || !source || dest->PixelFormat() != source->PixelFormat()) return false;
  TPixelFormat* format = dest->PixelFormat();
  if (!format || (format->BitsPerPixel != 24 && format->BitsPerPixel != 32)) return false;
  const int32_t ps = format->BytesPerPixel;
  // Formats that store red first get the engine's red-first layouts, so the
  // channels are not swapped.
  const bool redFirst = format == pfB8G8R8 || format == pfA8B8G8R8 || format == pfX8B8G8R8 || format == pfA8b8g8r8;
  int32_t dx = rect.Left, dy = rect.Top, sx = sourcePos.X, sy = sourcePos.Y;
  int64_t w64 = int64_t{rect.Right} - rect.Left, h64 = int64_t{rect.Bottom} - rect.Top;
  if (w64 <= 0 || h64 <= 0) return false;
  int32_t w = static_cast<int32_t>(std::min<int64_t>(w64, INT32_MAX));
  int32_t h = static_cast<int32_t>(std::min<int64_t>(h64, INT32_MAX));
  if (!ClipBlitRects(dx, dy, w, h, sx, sy, dest->Size(), source->Size()) || w <= 0 || h <= 0) return false;

  const bool samePlace = dest == source && dx == sx && dy == sy;
  const bool backwards = RowsBackwards(dest, source, dy, sy);
  const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(ps);
  auto srcRow = [&](int32_t i) { return source->ScanLine(sy + i) + static_cast<size_t>(sx) * ps; };
  auto dstRow = [&](int32_t i) { return dest->ScanLine(dy + i) + static_cast<size_t>(dx) * ps; };

  bool applied = false;
  if (lcms->SetAdaptationState) lcms->SetAdaptationState(0);
  if (!destProfile.empty() && !sourceProfile.empty() && lcms->CreateTransform && lcms->DoTransform &&
      lcms->DeleteTransform && lcms->CloseProfile) {
    cmsHPROFILE src = lcms->OpenProfileFromMem(sourceProfile, 0, static_cast<int32_t>(std::min<size_t>(
                                                                     sourceProfile.size(), INT32_MAX)));
    cmsHPROFILE dst = lcms->OpenProfileFromMem(destProfile, 0, static_cast<int32_t>(std::min<size_t>(
                                                                    destProfile.size(), INT32_MAX)));
    if (src && dst) {
      const uint32_t type =
          ps == 3 ? (redFirst ? TYPE_RGB_8 : kLcmsTypeBGR8) : (redFirst ? TYPE_RGBA_8 : kLcmsTypeBGRA8);
      // The fourth byte travels with the pixel, so a separate destination
      // gets the source's alpha rather than whatever it held before.
      const uint32_t flags = TransformFlags(false, precalculation, false) | (ps == 4 ? cmsFLAGS_COPY_ALPHA : 0);
      cmsHTRANSFORM t = lcms->CreateTransform(src, type, dst, type, INTENT_PERCEPTUAL, flags);
      if (t) {
        // Overlapping areas of one bitmap go through a row buffer, so that
        // no pixel is read after it was written.
        std::vector<uint8_t> buffer(dest == source && !samePlace ? rowBytes : 0);
        for (int32_t k = 0; k < h; ++k) {
          const int32_t i = backwards ? h - 1 - k : k;
          if (buffer.empty()) {
            lcms->DoTransform(t, srcRow(i), dstRow(i), static_cast<cmsUInt32Number>(w));
          } else {
            std::memcpy(buffer.data(), srcRow(i), rowBytes);
            lcms->DoTransform(t, buffer.data(), dstRow(i), static_cast<cmsUInt32Number>(w));
          }
        }
        lcms->DeleteTransform(t);
        applied = true;
      }
    }
    if (src) lcms->CloseProfile(src);
    if (dst) lcms->CloseProfile(dst);
  }
  if (!applied && !samePlace) {
    for (int32_t k = 0; k < h; ++k) {
      const int32_t i = backwards ? h - 1 - k : k;
      std::memmove(dstRow(i), srcRow(i), rowBytes);
    }
  }
  return applied;
}

// ---- The display's profile

namespace {

// The display's profile as X11 announces it: SDL reads the root window's
// "_ICC_PROFILE" property for a window of the default screen, so a hidden
// window is made for the question. Nothing without SDL video on X11.
std::vector<uint8_t> ReadX11DisplayICC() {
  std::vector<uint8_t> out;
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return out;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return out;
  SDL_Window* window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
  if (!window) return out;
  size_t size = 0;
  if (void* data = SDL_GetWindowICCProfile(window, &size)) {
    out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    SDL_free(data);
  }
  SDL_DestroyWindow(window);
  return out;
}

// A folder of this user that nobody else may enter: $XDG_RUNTIME_DIR when it
// is one. Empty otherwise.
std::string PrivateRuntimeFolder() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || dir[0] != '/') return {};
  struct stat st {};
  if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return {};
  return dir;
}

// Writes data to path through a temporary file and a rename; false on any
// failure (nothing is left behind then).
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& data) {
  const std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = close(fd) == 0 && done == data.size();
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

TDisplayICCReader& DisplayICCReaderHook() {
  static TDisplayICCReader reader = ReadX11DisplayICC;
  return reader;
}

bool GetDisplayColorProfile(String& name, int32_t colorSpace) {
  name.clear();
  if (colorSpace == 0) {
    const TDisplayICCReader& reader = DisplayICCReaderHook();
    const std::vector<uint8_t> data = reader ? reader() : std::vector<uint8_t>();
    const std::string folder = data.empty() ? std::string() : PrivateRuntimeFolder();
    if (!folder.empty()) {
      const std::string path = folder + "/vekplayer-display.icc";
      if (WriteWhole(path, data)) {
        name = win32::LinuxToWinPath(path);
        return true;
      }
    }
  }
  // The standard colour-space profile: the built-in sRGB answers for it.
  name = u"sRGB";
  return true;
}
