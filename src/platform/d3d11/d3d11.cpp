#include "platform/d3d11/d3d11.h"

#include <SDL.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <malloc.h>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/d3d11/d3dShaderCode.h"
#include "platform/d3d11/d3dX11Window.h"
#include "platform/win32/winMessages.h"

namespace d3d11 {

// ---- Reference counting

ULONG IUnknown::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG IUnknown::Release() {
  const uint32_t n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) delete this;
  return n;
}

namespace {

// A counted holder of layer objects.
template <typename T>
class TCom {
 public:
  TCom() = default;
  TCom(T* p) : p_(p) {  // takes a new reference
    if (p_) p_->AddRef();
  }
  TCom(const TCom& o) : TCom(o.p_) {}
  TCom& operator=(const TCom& o) {
    Set(o.p_);
    return *this;
  }
  ~TCom() { Set(nullptr); }
  void Set(T* p) {
    if (p) p->AddRef();
    if (p_) p_->Release();
    p_ = p;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// ---- The GL context and the queue of work from other threads

struct TTexImpl;

struct TGL {
  std::mutex lock;  // guards the dead names, the upload queue and the programs' cache
  bool tried = false;
  std::atomic<bool> ok{false};
  std::thread::id owner;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  bool x11 = false;  // the display is the X server's: windows can be drawables
  std::string renderer, vendor;
  bool software = false;  // the renderer draws on the CPU
  std::vector<GLuint> deadTextures, deadBuffers;
  std::atomic<size_t> deadCount{0};
  // Textures with uploads from other threads, in the order they were first
  // queued; one reference each. Locked before a texture's uploadLock.
  std::deque<class TTextureBase*> uploadQueue;
  // Queued items not yet carried out (uploads and dead names), and the
  // pixel bytes of the queued uploads.
  std::atomic<size_t> pending{0};
  std::atomic<uint64_t> pendingBytes{0};
  // Frames end at a Present or a Flush; the first entry of the GUI thread
  // in a new frame carries out queued uploads up to the budget.
  std::atomic<uint64_t> frame{0};
  uint64_t budgetedFrame = UINT64_MAX;  // GUI thread only
  bool processing = false;              // GUI thread only: the queue is being worked off
  std::atomic<uint32_t> budgetMicroseconds{4000};
  std::atomic<TUploadClock> uploadClock{nullptr};  // nil: the steady clock
  std::atomic<uint64_t> budgetBytes{0};
  // GUI thread only: memory the thread has touched ahead for the storage of
  // the next texture made from the queue (see ReserveStorage).
  void* reserve = nullptr;
  size_t reserveSize = 0, reserveTouched = 0;
  GLuint dummy2D = 0, dummy3D = 0;
  // Counts texture deletions (GUI thread only): a deleted name leaves the
  // units it was bound to, and GL may hand the name out again.
  uint64_t textureDeletions = 0;
  std::map<std::string, GLuint> programs[2];
  std::map<std::tuple<uint32_t, uint32_t, uint32_t, float, uint32_t>, GLuint> samplers;
};

TGL& G() {
  static TGL* g = new TGL;  // never destroyed: GL objects outlive static destruction order
  return *g;
}

// The time the upload budget is measured in.
std::chrono::steady_clock::time_point UploadNow() {
  const TUploadClock clock = G().uploadClock.load(std::memory_order_acquire);
  return clock ? clock() : std::chrono::steady_clock::now();
}

// What ObjectsMade reports.
struct TMadeCounts {
  std::atomic<uint64_t> textures{0}, buffers{0}, samplers{0}, programs{0}, otherGL{0}, states{0};
};
TMadeCounts& Made() {
  static TMadeCounts* m = new TMadeCounts;
  return *m;
}
void CountMade(std::atomic<uint64_t>& counter, uint64_t n = 1) { counter.fetch_add(n, std::memory_order_relaxed); }

// Fresh memory costs a page fault per page at its first touch, and on some
// machines (virtual ones above all) that is 10 ms per megabyte: making the
// GL storage of a picture's tile could take a frame's time. Storage of a
// texture made from the queue is therefore made of memory the GUI thread
// touched ahead, in steps within the frames' budget (ReserveStorage);
// storage above this size is made at once.
constexpr size_t kReserveLimit = size_t{32} << 20;
// What one step touches: small enough that the time budget is checked often.
constexpr size_t kReserveStep = size_t{256} << 10;
// Storage below this size is made at once: its few pages cost little.
constexpr size_t kReserveLeast = size_t{256} << 10;

void LogGL(const char* text) { std::fprintf(stderr, "d3d11: %s\n", text); }

// SDL's video runs on an X server: windows made there can be drawables of
// an EGL display of the same server.
bool SDLVideoIsX11() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

// Initialises display and makes a 4.5 core context on it, current without a
// surface; false (display left terminated) when it cannot.
bool MakeContextOn(EGLDisplay display) {
  TGL& g = G();
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) return false;
  const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                          EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext context = EGL_NO_CONTEXT;
  if (eglBindAPI(EGL_OPENGL_API)) context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
  if (context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    g.display = display;
    g.context = context;
    return true;
  }
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  eglTerminate(display);
  return false;
}

bool MakeContext() {
  TGL& g = G();
  if (g.tried) return g.ok;
  g.tried = true;
  // On the X server SDL shows windows on, so that they can be drawables of
  // the one context (EGL opens its own connection to $DISPLAY, as SDL
  // does); else Mesa's surfaceless platform, then the default display.
  if (SDLVideoIsX11() && epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_x11") &&
      MakeContextOn(eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_EXT, EGL_DEFAULT_DISPLAY, nullptr)))
    g.x11 = true;
  if (g.context == EGL_NO_CONTEXT && epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
    MakeContextOn(eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
  if (g.context == EGL_NO_CONTEXT) MakeContextOn(eglGetDisplay(EGL_DEFAULT_DISPLAY));
  if (g.context == EGL_NO_CONTEXT) {
    LogGL("no OpenGL 4.5 core context on any EGL display");
    return false;
  }
  g.owner = std::this_thread::get_id();
  // Texture storage up to 32 MB comes from the heap and what is freed there
  // stays, so that memory touched ahead is what the next storage is made
  // of (see ReserveStorage). These are the values glibc's own adaptive
  // thresholds reach at their limit.
  mallopt(M_MMAP_THRESHOLD, kReserveLimit);
  mallopt(M_TRIM_THRESHOLD, 2 * kReserveLimit);
  g.ok.store(true, std::memory_order_release);
  if (const GLubyte* s = glGetString(GL_RENDERER)) g.renderer = reinterpret_cast<const char*>(s);
  if (const GLubyte* s = glGetString(GL_VENDOR)) g.vendor = reinterpret_cast<const char*>(s);
  g.software = IsSoftwareRenderer(g.renderer);
  // Direct3D's orientation and depth range for every target.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // What an unbound texture slot samples: transparent black.
  const uint8_t zero[4] = {0, 0, 0, 0};
  glCreateTextures(GL_TEXTURE_2D, 1, &g.dummy2D);
  CountMade(Made().textures, 2);
  glTextureStorage2D(g.dummy2D, 1, GL_RGBA8, 1, 1);
  glTextureSubImage2D(g.dummy2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zero);
  glCreateTextures(GL_TEXTURE_3D, 1, &g.dummy3D);
  glTextureStorage3D(g.dummy3D, 1, GL_RGBA8, 1, 1, 1);
  glTextureSubImage3D(g.dummy3D, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zero);
  return true;
}

bool OnGLThread() {
  TGL& g = G();
  return g.ok.load(std::memory_order_acquire) && g.owner == std::this_thread::get_id();
}

// What a pass over the queue carries out: dead names always; uploads not
// at all, within the frame's budget, or all of them.
enum class TQueuePass : uint8_t { DeadNames, Frame, All };
void ProcessQueue(TQueuePass pass);

// On the GUI thread: the context is current, dead names are deleted and, at
// the first entry of a frame, queued uploads are carried out within the
// budget (never later in the frame).
bool EnterGL() {
  if (!OnGLThread()) return false;
  TGL& g = G();
  if (eglGetCurrentContext() != g.context) eglMakeCurrent(g.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g.context);
  const uint64_t frame = g.frame.load(std::memory_order_acquire);
  if (g.budgetedFrame != frame) {
    g.budgetedFrame = frame;
    if (g.pending.load(std::memory_order_acquire) != 0) ProcessQueue(TQueuePass::Frame);
  } else if (g.deadCount.load(std::memory_order_acquire) != 0) {
    ProcessQueue(TQueuePass::DeadNames);
  }
  return true;
}

void DeleteTextureName(GLuint name) {
  if (name == 0) return;
  if (OnGLThread()) {
    EnterGL();
    glDeleteTextures(1, &name);
    ++G().textureDeletions;
    return;
  }
  TGL& g = G();
  std::lock_guard l(g.lock);
  g.deadTextures.push_back(name);
  g.deadCount.fetch_add(1, std::memory_order_release);
  g.pending.fetch_add(1, std::memory_order_release);
}

void DeleteBufferName(GLuint name) {
  if (name == 0) return;
  if (OnGLThread()) {
    EnterGL();
    glDeleteBuffers(1, &name);
    return;
  }
  TGL& g = G();
  std::lock_guard l(g.lock);
  g.deadBuffers.push_back(name);
  g.deadCount.fetch_add(1, std::memory_order_release);
  g.pending.fetch_add(1, std::memory_order_release);
}

// ---- Formats

struct TFormatInfo {
  GLenum internal = 0, format = 0, type = 0;
  uint32_t bytes = 0;
  bool alphaOnly = false;
};

TFormatInfo FormatInfo(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false};
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false};
    case DXGI_FORMAT_A8_UNORM:
      return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, true};
    case DXGI_FORMAT_B5G6R5_UNORM:
      // Red in the high bits, as GL's 5_6_5 packs RGB.
      return {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, false};
    case DXGI_FORMAT_R16G16B16A16_UNORM:
      return {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8, false};
    default:
      return {};
  }
}

uint32_t FullMipCount(uint32_t w, uint32_t h, uint32_t d) {
  uint32_t m = std::max({w, h, d}), n = 1;
  while (m > 1) {
    m >>= 1;
    ++n;
  }
  return n;
}

// ---- Memory of queued fills

// The pixels of a fill made on another thread are copied into memory of
// the layer's (the caller's may change at once). That memory is kept when
// the fill has been carried out and serves the next fills of about its
// size: a picture's tiles, queued slide after slide, are copied into memory
// already touched instead of fresh pages that fault one by one (on a
// virtual machine as much as the copy itself). At most kSpareLimit bytes
// are kept; the oldest go first.
constexpr size_t kSpareLimit = size_t{64} << 20;
// Blocks below this size are not kept: their pages cost little.
constexpr size_t kSpareLeast = size_t{64} << 10;

struct TSpareBuffers {
  std::mutex lock;
  std::deque<std::vector<uint8_t>> blocks;  // oldest first
  size_t bytes = 0;
};

TSpareBuffers& Spares() {
  static TSpareBuffers* s = new TSpareBuffers;  // never destroyed, as the queue it serves
  return *s;
}

// A kept block of at least size bytes (and not much more), or an empty one.
std::vector<uint8_t> TakeSpare(size_t size) {
  if (size < kSpareLeast) return {};
  TSpareBuffers& s = Spares();
  std::lock_guard l(s.lock);
  size_t best = s.blocks.size();
  for (size_t i = 0; i < s.blocks.size(); ++i) {
    const size_t c = s.blocks[i].capacity();
    if (c >= size && c / 2 <= size && (best == s.blocks.size() || c < s.blocks[best].capacity())) best = i;
  }
  if (best == s.blocks.size()) return {};
  std::vector<uint8_t> v = std::move(s.blocks[best]);
  s.blocks.erase(s.blocks.begin() + static_cast<std::ptrdiff_t>(best));
  s.bytes -= v.capacity();
  return v;
}

// Keeps the block of a fill carried out or dropped.
void GiveSpare(std::vector<uint8_t>&& block) {
  std::vector<uint8_t> v = std::move(block);
  if (v.capacity() < kSpareLeast || v.capacity() > kSpareLimit) return;
  std::deque<std::vector<uint8_t>> dropped;
  {
    TSpareBuffers& s = Spares();
    std::lock_guard l(s.lock);
    s.bytes += v.capacity();
    s.blocks.push_back(std::move(v));
    while (s.bytes > kSpareLimit) {
      s.bytes -= s.blocks.front().capacity();
      dropped.push_back(std::move(s.blocks.front()));
      s.blocks.pop_front();
    }
  }
  // dropped is freed here, outside the lock.
}

// ---- Resources

struct TUpload {
  uint32_t level = 0;
  D3D11_BOX box;
  uint32_t rowPitch = 0, depthPitch = 0;
  std::vector<uint8_t> data;
  // Rows already carried out: a 2D upload may be spread over frames.
  uint32_t doneRows = 0;

  uint32_t Rows() const { return box.bottom > box.top ? box.bottom - box.top : 0; }
  uint64_t RowBytes(uint32_t bpp) const { return box.right > box.left ? uint64_t{box.right - box.left} * bpp : 0; }
  uint32_t Slices() const { return box.back > box.front ? box.back - box.front : 1; }
  // Pixel bytes still to write.
  uint64_t Remaining(uint32_t bpp) const { return uint64_t{Rows() - doneRows} * RowBytes(bpp) * Slices(); }
};

// What one step of the queue carries out of an upload at most when no byte
// budget is set: small enough that the time budget is checked often.
constexpr uint64_t kUploadStepBytes = 1u << 20;

class TTextureBase {
 public:
  virtual ~TTextureBase() = default;
  bool is3D = false;
  uint32_t width = 0, height = 0, depth = 1, levels = 1;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  D3D11_USAGE usage = D3D11_USAGE_DEFAULT;
  uint32_t bind = 0, cpu = 0;
  GLuint name = 0;                // GUI thread only
  std::vector<uint8_t> cpuData;   // staging textures live in memory only
  std::mutex uploadLock;          // guards uploads
  std::deque<TUpload> uploads;    // filled on other threads, done on the GUI thread
  std::optional<TUpload> current; // GUI thread: the upload being carried out over frames
  bool queued = false;            // in the upload queue (under the queue's lock)
  virtual IUnknown* Object() = 0;

  bool IsStaging() const { return usage == D3D11_USAGE_STAGING; }

  // Makes the GL texture (zero-filled, as new Direct3D resources read) and
  // carries out every upload queued for it, in order: what the GUI thread
  // uses is never stale. GUI thread only.
  void Realize() {
    if (IsStaging()) return;
    MakeName();
    FinishQueued();
  }

  // Carries out what is queued for this texture, oldest first.
  void FinishQueued() {
    // The common case, at every draw: nothing queued (no deque is made).
    if (!current) {
      std::lock_guard g(uploadLock);
      if (uploads.empty()) return;
    }
    const uint32_t bpp = FormatInfo(format).bytes;
    size_t items = 0;
    uint64_t bytes = 0;
    if (current) {
      bytes += current->Remaining(bpp);
      CarryOut(*current, current->Rows());
      GiveSpare(std::move(current->data));
      current.reset();
      ++items;
    }
    std::deque<TUpload> todo;
    {
      std::lock_guard g(uploadLock);
      todo.swap(uploads);
    }
    for (TUpload& u : todo) {
      bytes += u.Remaining(bpp);
      CarryOut(u, u.Rows());
      GiveSpare(std::move(u.data));
      ++items;
    }
    NoteDone(items, bytes);
  }

  // Carries out one step of at most maxBytes (at least one row) of the
  // oldest queued upload; answers the bytes written. GUI thread only.
  uint64_t Step(uint64_t maxBytes) {
    if (!current) {
      std::lock_guard g(uploadLock);
      if (uploads.empty()) return 0;
      current = std::move(uploads.front());
      uploads.pop_front();
    }
    const uint32_t bpp = FormatInfo(format).bytes;
    TUpload& u = *current;
    const uint64_t rowBytes = u.RowBytes(bpp) * u.Slices();
    const uint32_t left = u.Rows() - u.doneRows;
    // 3D uploads go whole (their slices are not split).
    uint32_t rows = left;
    if (!is3D && rowBytes > 0 && left > 0)
      rows = static_cast<uint32_t>(std::clamp<uint64_t>(maxBytes / rowBytes, 1, left));
    const uint64_t written = uint64_t{rows} * rowBytes;
    CarryOut(u, rows);
    const bool finished = u.doneRows >= u.Rows();
    if (finished) {
      GiveSpare(std::move(u.data));
      current.reset();
    }
    NoteDone(finished ? 1 : 0, written);
    return std::max<uint64_t>(written, 1);
  }

  // Drops what is queued without doing it (nobody can see the texture any
  // more). GUI thread only.
  void DropQueued() {
    const uint32_t bpp = FormatInfo(format).bytes;
    size_t items = 0;
    uint64_t bytes = 0;
    if (current) {
      bytes += current->Remaining(bpp);
      current.reset();
      ++items;
    }
    std::lock_guard g(uploadLock);
    for (const TUpload& u : uploads) bytes += u.Remaining(bpp);
    items += uploads.size();
    uploads.clear();
    NoteDone(items, bytes);
  }

  static void NoteDone(size_t items, uint64_t bytes) {
    TGL& g = G();
    if (items) g.pending.fetch_sub(items, std::memory_order_acq_rel);
    if (bytes) g.pendingBytes.fetch_sub(bytes, std::memory_order_acq_rel);
  }

  // Writes the next rows of u.
  void CarryOut(TUpload& u, uint32_t rows) {
    rows = std::min(rows, u.Rows() - u.doneRows);
    if (rows == 0) return;
    D3D11_BOX b = u.box;
    b.top += u.doneRows;
    b.bottom = b.top + rows;
    Upload(u.level, b, u.data.data() + size_t{u.doneRows} * u.rowPitch, u.rowPitch, u.depthPitch);
    u.doneRows += rows;
  }

  void MakeName() {
    if (name == 0) {
      const TFormatInfo fi = FormatInfo(format);
      glCreateTextures(is3D ? GL_TEXTURE_3D : GL_TEXTURE_2D, 1, &name);
      CountMade(Made().textures);
      if (is3D)
        glTextureStorage3D(name, levels, fi.internal, width, height, depth);
      else
        glTextureStorage2D(name, levels, fi.internal, width, height);
      if (fi.alphaOnly) {
        const GLint swz[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
        glTextureParameteriv(name, GL_TEXTURE_SWIZZLE_RGBA, swz);
      }
      // A level the oldest queued fill covers whole needs no clearing:
      // nothing reads it before that fill is done.
      const bool covered = FirstFillCoversLevel0();
      for (uint32_t l = covered ? 1 : 0; l < levels; ++l) glClearTexImage(name, l, fi.format, fi.type, nullptr);
    }
  }

  bool FirstFillCoversLevel0() {
    if (is3D) return false;
    std::lock_guard g(uploadLock);
    const TUpload* first = current ? &*current : uploads.empty() ? nullptr : &uploads.front();
    return first && first->level == 0 && first->doneRows == 0 && first->box.left == 0 && first->box.top == 0 &&
           first->box.right >= width && first->box.bottom >= height;
  }

  void Upload(uint32_t level, const D3D11_BOX& b, const void* data, uint32_t rowPitch, uint32_t depthPitch) {
    const TFormatInfo fi = FormatInfo(format);
    if (fi.bytes == 0 || b.right <= b.left || b.bottom <= b.top) return;
    const GLenum fmt = fi.format, type = fi.type;
    const GLsizei w = static_cast<GLsizei>(b.right - b.left), h = static_cast<GLsizei>(b.bottom - b.top);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPitch / fi.bytes));
    if (is3D) {
      const GLsizei slices = b.back > b.front ? static_cast<GLsizei>(b.back - b.front) : 1;
      glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(rowPitch ? depthPitch / rowPitch : 0));
      glTextureSubImage3D(name, static_cast<GLint>(level), static_cast<GLint>(b.left), static_cast<GLint>(b.top),
                          static_cast<GLint>(b.front), w, h, slices, fmt, type, data);
      glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    } else {
      glTextureSubImage2D(name, static_cast<GLint>(level), static_cast<GLint>(b.left), static_cast<GLint>(b.top), w,
                          h, fmt, type, data);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
};

// The bytes of a texture's storage with some room for the driver's own
// padding of rows and levels.
size_t StorageBytes(const TTextureBase& t) {
  const uint64_t bpp = FormatInfo(t.format).bytes;
  uint64_t bytes = 0;
  for (uint32_t l = 0; l < t.levels; ++l)
    bytes += uint64_t{std::max(t.width >> l, 1u)} * std::max(t.height >> l, 1u) * std::max(t.depth >> l, 1u) * bpp;
  bytes += bytes / 16 + 64 * 1024;
  return bytes > kReserveLimit ? SIZE_MAX : static_cast<size_t>(bytes);
}

// GUI thread: makes sure bytes of heap memory have been touched, a step of
// kReserveStep at a time until done or until the deadline (the time
// budget; none: no limit) has passed after a step; then frees them, so
// that the next allocation of that size, the texture's storage, is made of
// them without page faults.
// True when the storage may be made now. Storage the reserve cannot serve
// (too big, or too small to matter) may always be made.
bool ReserveStorage(size_t bytes, std::optional<std::chrono::steady_clock::time_point> deadline) {
  TGL& g = G();
  if (bytes < kReserveLeast || bytes > kReserveLimit) return true;
  if (g.reserveSize < bytes) {
    // A bigger block: the smaller one's pages, freed, are most of it again
    // and cost little to touch a second time.
    std::free(g.reserve);
    g.reserve = std::malloc(bytes);
    g.reserveSize = g.reserve ? bytes : 0;
    g.reserveTouched = 0;
    if (!g.reserve) return true;
  }
  // At least one step per call, so that a frame always gets on.
  auto* p = static_cast<volatile uint8_t*>(g.reserve);
  while (g.reserveTouched < bytes) {
    const size_t end = std::min(bytes, g.reserveTouched + kReserveStep);
    for (size_t i = g.reserveTouched; i < end; i += 4096) p[i] = 0;
    p[end - 1] = 0;
    g.reserveTouched = end;
    if (end < bytes && deadline && UploadNow() >= *deadline) return false;
  }
  std::free(g.reserve);
  g.reserve = nullptr;
  g.reserveSize = g.reserveTouched = 0;
  return true;
}

class TTexture2D final : public ID3D11Texture2D, public TTextureBase {
 public:
  IUnknown* Object() override { return this; }
  ~TTexture2D() override { DeleteTextureName(name); }
};

class TTexture3D final : public ID3D11Texture3D, public TTextureBase {
 public:
  IUnknown* Object() override { return this; }
  ~TTexture3D() override { DeleteTextureName(name); }
};

TTextureBase* AsTexture(ID3D11Resource* r) {
  if (!r) return nullptr;
  if (r->Kind() == TResourceKind::Texture2D) return static_cast<TTexture2D*>(r);
  if (r->Kind() == TResourceKind::Texture3D) return static_cast<TTexture3D*>(r);
  return nullptr;
}

class TBuffer final : public ID3D11Buffer {
 public:
  D3D11_BUFFER_DESC desc;
  std::vector<uint8_t> data;
  GLuint name = 0;
  bool dirty = true;
  bool mapped = false;
  ~TBuffer() override { DeleteBufferName(name); }
  // GUI thread: the GL buffer holds the latest data.
  GLuint Sync() {
    if (name == 0) {
      glCreateBuffers(1, &name);
      CountMade(Made().buffers);
      glNamedBufferStorage(name, static_cast<GLsizeiptr>(data.size()), nullptr, GL_DYNAMIC_STORAGE_BIT);
      dirty = true;
    }
    if (dirty) {
      glNamedBufferSubData(name, 0, static_cast<GLsizeiptr>(data.size()), data.data());
      dirty = false;
    }
    return name;
  }
};

class TSRV final : public ID3D11ShaderResourceView {
 public:
  TCom<ID3D11Resource> resource;
};
class TRTV final : public ID3D11RenderTargetView {
 public:
  TCom<ID3D11Resource> resource;
};

class TVS final : public ID3D11VertexShader {
 public:
  std::string id;
};
class TPS final : public ID3D11PixelShader {
 public:
  std::string id;
};

struct TElement {
  std::string name;
  GLint components = 0;
  GLuint offset = 0;
};
class TLayout final : public ID3D11InputLayout {
 public:
  std::vector<TElement> elements;
  std::string vsId;
  std::vector<GLint> locations;  // resolved against the vertex program on first use
};

class TBlend final : public ID3D11BlendState {
 public:
  D3D11_BLEND_DESC desc;
};
class TSampler final : public ID3D11SamplerState {
 public:
  D3D11_SAMPLER_DESC desc;
};
class TRaster final : public ID3D11RasterizerState {
 public:
  D3D11_RASTERIZER_DESC desc;
};

// The GL program of an identity, compiled once per process; 0 on failure.
GLuint Program(const std::string& id, TShaderStage stage) {
  TGL& g = G();
  const int s = static_cast<int>(stage);
  {
    std::lock_guard l(g.lock);
    auto it = g.programs[s].find(id);
    if (it != g.programs[s].end()) return it->second;
  }
  const std::string src = FindShaderCode(id, stage);
  GLuint prog = 0;
  if (!src.empty()) {
    const char* p = src.c_str();
    prog = glCreateShaderProgramv(stage == TShaderStage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, 1, &p);
    CountMade(Made().programs);
    GLint linked = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &linked);
    if (!linked) {
      char log[2048] = {};
      glGetProgramInfoLog(prog, sizeof log, nullptr, log);
      std::fprintf(stderr, "d3d11: shader program failed to build: %s\n", log);
      glDeleteProgram(prog);
      prog = 0;
    }
  }
  std::lock_guard l(g.lock);
  g.programs[s][id] = prog;
  return prog;
}

GLenum BlendFactor(D3D11_BLEND b) {
  switch (b) {
    case D3D11_BLEND_ZERO: return GL_ZERO;
    case D3D11_BLEND_ONE: return GL_ONE;
    case D3D11_BLEND_SRC_COLOR: return GL_SRC_COLOR;
    case D3D11_BLEND_INV_SRC_COLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3D11_BLEND_SRC_ALPHA: return GL_SRC_ALPHA;
    case D3D11_BLEND_INV_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3D11_BLEND_DEST_ALPHA: return GL_DST_ALPHA;
    case D3D11_BLEND_INV_DEST_ALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3D11_BLEND_DEST_COLOR: return GL_DST_COLOR;
    case D3D11_BLEND_INV_DEST_COLOR: return GL_ONE_MINUS_DST_COLOR;
  }
  return GL_ONE;
}

GLenum AddressMode(D3D11_TEXTURE_ADDRESS_MODE m) {
  switch (m) {
    case D3D11_TEXTURE_ADDRESS_WRAP: return GL_REPEAT;
    case D3D11_TEXTURE_ADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    default: return GL_CLAMP_TO_EDGE;
  }
}

// Sampler objects are shared by every state of the same description.
GLuint SamplerObject(const D3D11_SAMPLER_DESC& d) {
  TGL& g = G();
  const auto key = std::make_tuple(static_cast<uint32_t>(d.Filter),
                                   static_cast<uint32_t>(d.AddressU) | static_cast<uint32_t>(d.AddressV) << 8 |
                                       static_cast<uint32_t>(d.AddressW) << 16,
                                   d.MaxAnisotropy, d.MipLODBias,
                                   static_cast<uint32_t>(d.MinLOD < -1000 ? 0 : 1) |
                                       static_cast<uint32_t>(d.MaxLOD > 1000 ? 0 : 2));
  auto it = g.samplers.find(key);
  if (it != g.samplers.end()) return it->second;
  GLuint s = 0;
  glCreateSamplers(1, &s);
  CountMade(Made().samplers);
  const bool point = d.Filter == D3D11_FILTER_MIN_MAG_MIP_POINT;
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, point ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR);
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, point ? GL_NEAREST : GL_LINEAR);
  glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY,
                      d.Filter == D3D11_FILTER_ANISOTROPIC ? static_cast<float>(std::max(1u, d.MaxAnisotropy)) : 1.0f);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, static_cast<GLint>(AddressMode(d.AddressU)));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, static_cast<GLint>(AddressMode(d.AddressV)));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_R, static_cast<GLint>(AddressMode(d.AddressW)));
  glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, d.MipLODBias);
  glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, std::max(d.MinLOD, -1000.0f));
  glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, std::min(d.MaxLOD, 1000.0f));
  g.samplers[key] = s;
  return s;
}

// Carries out the queued uploads, oldest texture first and each texture's
// uploads in order: all of them, or one frame's budget (at least one step).
void ProcessUploads(bool all) {
  TGL& g = G();
  const uint32_t budgetUs = all ? 0 : g.budgetMicroseconds.load();
  const uint64_t budgetBytes = all ? 0 : g.budgetBytes.load();
  const auto start = UploadNow();
  uint64_t spent = 0;
  for (;;) {
    TTextureBase* t = nullptr;
    {
      std::lock_guard l(g.lock);
      if (g.uploadQueue.empty()) return;
      t = g.uploadQueue.front();
    }
    // Only the queue holds it: whoever filled it has let it go.
    const bool orphan = t->Object()->AddRef() == 2;
    t->Object()->Release();
    if (orphan) t->DropQueued();
    uint64_t step = 0;
    if (!orphan && !t->IsStaging()) {
      if (t->name == 0 && !all) {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (budgetUs) deadline = start + std::chrono::microseconds(budgetUs);
        // The rest of the memory is touched in the next frames.
        if (!ReserveStorage(StorageBytes(*t), deadline)) return;
      }
      t->MakeName();
      if (all) {
        t->FinishQueued();
      } else {
        uint64_t most = kUploadStepBytes;
        if (budgetBytes) most = std::min(most, budgetBytes > spent ? budgetBytes - spent : 1);
        step = t->Step(most);
      }
    }
    bool popped = false;
    {
      std::lock_guard l(g.lock);
      std::lock_guard u(t->uploadLock);
      if (!t->current && t->uploads.empty()) {
        g.uploadQueue.pop_front();
        t->queued = false;
        popped = true;
      }
    }
    if (popped) t->Object()->Release();
    spent += step;
    if (all) continue;
    if (budgetBytes && spent >= budgetBytes) return;
    if (budgetUs && UploadNow() - start >= std::chrono::microseconds(budgetUs)) return;
  }
}

void ProcessQueue(TQueuePass pass) {
  TGL& g = G();
  // A texture freed below deletes its name through EnterGL again.
  if (g.processing) return;
  g.processing = true;
  std::vector<GLuint> textures, buffers;
  {
    std::lock_guard l(g.lock);
    textures.swap(g.deadTextures);
    buffers.swap(g.deadBuffers);
    const size_t dead = textures.size() + buffers.size();
    g.deadCount.fetch_sub(dead, std::memory_order_acq_rel);
    g.pending.fetch_sub(dead, std::memory_order_acq_rel);
  }
  if (!textures.empty()) {
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    ++g.textureDeletions;
  }
  if (!buffers.empty()) glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
  if (pass != TQueuePass::DeadNames) ProcessUploads(pass == TQueuePass::All);
  g.processing = false;
}

constexpr int kMaxSlots = 16;

}  // namespace

// ---- Device children

void ID3D11DeviceChild::GetDevice(ID3D11Device** device) {
  if (Device) Device->AddRef();
  *device = Device;
}

void ID3D11View::GetResource(ID3D11Resource** resource) {
  ID3D11Resource* r = nullptr;
  if (auto* s = dynamic_cast<TSRV*>(this)) r = s->resource.Get();
  if (auto* t = dynamic_cast<TRTV*>(this)) r = t->resource.Get();
  if (r) r->AddRef();
  *resource = r;
}

void ID3D11Texture2D::GetDesc(D3D11_TEXTURE2D_DESC* desc) const {
  const auto* t = static_cast<const TTexture2D*>(this);
  *desc = {};
  desc->Width = t->width;
  desc->Height = t->height;
  desc->MipLevels = t->levels;
  desc->Format = t->format;
  desc->Usage = t->usage;
  desc->BindFlags = t->bind;
  desc->CPUAccessFlags = t->cpu;
}

void ID3D11Texture3D::GetDesc(D3D11_TEXTURE3D_DESC* desc) const {
  const auto* t = static_cast<const TTexture3D*>(this);
  *desc = {};
  desc->Width = t->width;
  desc->Height = t->height;
  desc->Depth = t->depth;
  desc->MipLevels = t->levels;
  desc->Format = t->format;
  desc->Usage = t->usage;
  desc->BindFlags = t->bind;
  desc->CPUAccessFlags = t->cpu;
}

void ID3D11Buffer::GetDesc(D3D11_BUFFER_DESC* desc) const { *desc = static_cast<const TBuffer*>(this)->desc; }

// ---- Device

namespace {
// Keys of the shared states: every field of a description, in fixed-size
// arrays so that a lookup allocates nothing.
using TBlendKey = std::array<uint32_t, 2 + 8 * 8>;
using TSamplerKey = std::array<uint32_t, 13>;
using TRasterKey = std::array<uint32_t, 10>;
}  // namespace

struct ID3D11Device::TStateCache {
  std::mutex lock;
  std::map<TBlendKey, ID3D11BlendState*> blends;
  std::map<TSamplerKey, ID3D11SamplerState*> samplers;
  std::map<TRasterKey, ID3D11RasterizerState*> rasters;
};

ID3D11Device::~ID3D11Device() {
  if (States) {
    for (auto& e : States->blends) e.second->Release();
    for (auto& e : States->samplers) e.second->Release();
    for (auto& e : States->rasters) e.second->Release();
    delete States;
  }
  if (Context) Context->Release();
}

HRESULT ID3D11Device::QueryInterface(IID iid, void** object) {
  *object = nullptr;
  if (iid == IID::ID3D11Device) {
    AddRef();
    *object = this;
    return S_OK;
  }
  if (iid == IID::IDXGIDevice) {
    auto* d = new IDXGIDevice;
    *object = d;
    return S_OK;
  }
  return E_NOINTERFACE;
}

void ID3D11Device::GetImmediateContext(ID3D11DeviceContext** context) {
  if (Context) Context->AddRef();
  *context = Context;
}

namespace {

template <typename T>
HRESULT MakeTexture(ID3D11Device* device, T* t, uint32_t w, uint32_t h, uint32_t d, uint32_t mips, DXGI_FORMAT f,
                    D3D11_USAGE usage, uint32_t bind, uint32_t cpu) {
  const TFormatInfo fi = FormatInfo(f);
  if (fi.bytes == 0 || w < 1 || h < 1 || d < 1 || w > 16384 || h > 16384 || d > 2048) {
    delete t;
    return E_INVALIDARG;
  }
  t->Device = device;
  t->width = w;
  t->height = h;
  t->depth = d;
  t->levels = std::min(mips == 0 ? UINT_MAX : mips, FullMipCount(w, h, t->is3D ? d : 1));
  t->format = f;
  t->usage = usage;
  t->bind = bind;
  t->cpu = cpu;
  if (usage == D3D11_USAGE_STAGING) t->cpuData.assign(size_t{w} * h * d * fi.bytes, 0);
  if (EnterGL()) t->Realize();
  return S_OK;
}

}  // namespace

HRESULT ID3D11Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const void*, ID3D11Texture2D** texture) {
  *texture = nullptr;
  if (!desc || desc->ArraySize != 1 || desc->SampleDesc.Count != 1) return E_INVALIDARG;
  auto* t = new TTexture2D;
  const HRESULT hr = MakeTexture(this, t, desc->Width, desc->Height, 1, desc->MipLevels, desc->Format, desc->Usage,
                                 desc->BindFlags, desc->CPUAccessFlags);
  if (SUCCEEDED(hr)) *texture = t;
  return hr;
}

HRESULT ID3D11Device::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const void*, ID3D11Texture3D** texture) {
  *texture = nullptr;
  if (!desc) return E_INVALIDARG;
  auto* t = new TTexture3D;
  t->is3D = true;
  const HRESULT hr = MakeTexture(this, t, desc->Width, desc->Height, desc->Depth, desc->MipLevels, desc->Format,
                                 desc->Usage, desc->BindFlags, desc->CPUAccessFlags);
  if (SUCCEEDED(hr)) *texture = t;
  return hr;
}

HRESULT ID3D11Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const void* initialData, ID3D11Buffer** buffer) {
  *buffer = nullptr;
  if (!desc || desc->ByteWidth == 0 || desc->ByteWidth > (1u << 28)) return E_INVALIDARG;
  if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && desc->ByteWidth % 16 != 0) return E_INVALIDARG;
  auto* b = new TBuffer;
  b->Device = this;
  b->desc = *desc;
  b->data.assign(desc->ByteWidth, 0);
  if (initialData) std::memcpy(b->data.data(), initialData, desc->ByteWidth);
  *buffer = b;
  return S_OK;
}

HRESULT ID3D11Device::CreateShaderResourceView(ID3D11Resource* resource, const void*,
                                               ID3D11ShaderResourceView** view) {
  *view = nullptr;
  TTextureBase* t = AsTexture(resource);
  if (!t || t->IsStaging() || !(t->bind & D3D11_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
  auto* v = new TSRV;
  v->Device = this;
  v->resource.Set(resource);
  *view = v;
  return S_OK;
}

HRESULT ID3D11Device::CreateRenderTargetView(ID3D11Resource* resource, const void*, ID3D11RenderTargetView** view) {
  *view = nullptr;
  TTextureBase* t = AsTexture(resource);
  if (!t || t->is3D || !(t->bind & D3D11_BIND_RENDER_TARGET)) return E_INVALIDARG;
  auto* v = new TRTV;
  v->Device = this;
  v->resource.Set(resource);
  *view = v;
  return S_OK;
}

HRESULT ID3D11Device::CreateVertexShader(const void* bytecode, size_t length, const void*,
                                         ID3D11VertexShader** shader) {
  *shader = nullptr;
  std::string id(static_cast<const char*>(bytecode), length);
  if (!bytecode || FindShaderCode(id, TShaderStage::Vertex).empty()) return E_INVALIDARG;
  if (EnterGL() && Program(id, TShaderStage::Vertex) == 0) return E_INVALIDARG;
  auto* s = new TVS;
  s->Device = this;
  s->id = std::move(id);
  *shader = s;
  return S_OK;
}

HRESULT ID3D11Device::CreatePixelShader(const void* bytecode, size_t length, const void*,
                                        ID3D11PixelShader** shader) {
  *shader = nullptr;
  std::string id(static_cast<const char*>(bytecode), length);
  if (!bytecode || FindShaderCode(id, TShaderStage::Pixel).empty()) return E_INVALIDARG;
  if (EnterGL() && Program(id, TShaderStage::Pixel) == 0) return E_INVALIDARG;
  auto* s = new TPS;
  s->Device = this;
  s->id = std::move(id);
  *shader = s;
  return S_OK;
}

HRESULT ID3D11Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                                        size_t length, ID3D11InputLayout** layout) {
  *layout = nullptr;
  if (!elements || count == 0 || !bytecode) return E_INVALIDARG;
  auto* l = new TLayout;
  l->Device = this;
  l->vsId.assign(static_cast<const char*>(bytecode), length);
  for (UINT i = 0; i < count; ++i) {
    GLint comps = 0;
    switch (elements[i].Format) {
      case DXGI_FORMAT_R32_FLOAT: comps = 1; break;
      case DXGI_FORMAT_R32G32_FLOAT: comps = 2; break;
      case DXGI_FORMAT_R32G32B32_FLOAT: comps = 3; break;
      case DXGI_FORMAT_R32G32B32A32_FLOAT: comps = 4; break;
      default:
        delete l;
        return E_INVALIDARG;
    }
    l->elements.push_back({elements[i].SemanticName ? elements[i].SemanticName : "", comps,
                           elements[i].AlignedByteOffset});
  }
  *layout = l;
  return S_OK;
}

namespace {

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Every field of a description, so that equal descriptions share a state
// (padding bytes take no part).
TBlendKey BlendKey(const D3D11_BLEND_DESC& d) {
  TBlendKey k{static_cast<uint32_t>(d.AlphaToCoverageEnable), static_cast<uint32_t>(d.IndependentBlendEnable)};
  size_t i = 2;
  for (const auto& rt : d.RenderTarget)
    for (uint32_t v : {static_cast<uint32_t>(rt.BlendEnable), static_cast<uint32_t>(rt.SrcBlend),
                       static_cast<uint32_t>(rt.DestBlend), static_cast<uint32_t>(rt.BlendOp),
                       static_cast<uint32_t>(rt.SrcBlendAlpha), static_cast<uint32_t>(rt.DestBlendAlpha),
                       static_cast<uint32_t>(rt.BlendOpAlpha), static_cast<uint32_t>(rt.RenderTargetWriteMask)})
      k[i++] = v;
  return k;
}

TSamplerKey SamplerKey(const D3D11_SAMPLER_DESC& d) {
  return {d.Filter, d.AddressU, d.AddressV, d.AddressW, FloatBits(d.MipLODBias), d.MaxAnisotropy, d.ComparisonFunc,
          FloatBits(d.BorderColor[0]), FloatBits(d.BorderColor[1]), FloatBits(d.BorderColor[2]),
          FloatBits(d.BorderColor[3]), FloatBits(d.MinLOD), FloatBits(d.MaxLOD)};
}

// The cached state of the key, with one more reference; made by make()
// when there is none yet.
template <typename I, typename Key, typename Make>
I* SharedState(std::mutex& lock, std::map<Key, I*>& cache, const Key& key, Make make) {
  std::lock_guard l(lock);
  auto it = cache.find(key);
  if (it == cache.end()) {
    it = cache.emplace(key, make()).first;
    CountMade(Made().states);
  }
  it->second->AddRef();
  return it->second;
}

}  // namespace

HRESULT ID3D11Device::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) {
  *state = nullptr;
  if (!desc) return E_INVALIDARG;
  auto valid = [](D3D11_BLEND b) { return b >= D3D11_BLEND_ZERO && b <= D3D11_BLEND_INV_DEST_COLOR; };
  for (const auto& rt : desc->RenderTarget)
    if (rt.BlendEnable && !(valid(rt.SrcBlend) && valid(rt.DestBlend) && valid(rt.SrcBlendAlpha) &&
                            valid(rt.DestBlendAlpha)))
      return E_INVALIDARG;
  if (!States) States = new TStateCache;
  *state = SharedState(States->lock, States->blends, BlendKey(*desc), [&] {
    auto* s = new TBlend;
    s->Device = this;
    s->desc = *desc;
    return s;
  });
  return S_OK;
}

HRESULT ID3D11Device::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) {
  *state = nullptr;
  if (!desc || desc->MaxAnisotropy > 16) return E_INVALIDARG;
  if (!States) States = new TStateCache;
  *state = SharedState(States->lock, States->samplers, SamplerKey(*desc), [&] {
    auto* s = new TSampler;
    s->Device = this;
    s->desc = *desc;
    return s;
  });
  return S_OK;
}

HRESULT ID3D11Device::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) {
  *state = nullptr;
  if (!desc) return E_INVALIDARG;
  const D3D11_RASTERIZER_DESC& d = *desc;
  if (!States) States = new TStateCache;
  *state = SharedState(States->lock, States->rasters,
                       TRasterKey{d.FillMode, d.CullMode, static_cast<uint32_t>(d.FrontCounterClockwise),
                        static_cast<uint32_t>(d.DepthBias), FloatBits(d.DepthBiasClamp), FloatBits(d.SlopeScaledDepthBias),
                        static_cast<uint32_t>(d.DepthClipEnable), static_cast<uint32_t>(d.ScissorEnable),
                        static_cast<uint32_t>(d.MultisampleEnable), static_cast<uint32_t>(d.AntialiasedLineEnable)},
                       [&] {
                         auto* s = new TRaster;
                         s->Device = this;
                         s->desc = d;
                         return s;
                       });
  return S_OK;
}

// ---- The draw listing

namespace {

struct TRecording {
  std::vector<TDrawRecord>* sink = nullptr;  // GUI thread
  uint64_t fragments = 0;                    // of the draws recorded so far
  GLuint query = 0;
};
TRecording& Recording() {
  static TRecording* r = new TRecording;
  return *r;
}

void RecordTexture(TTextureBase* t, uint32_t& name, uint32_t& width, uint32_t& height) {
  if (!t) return;
  name = t->name;
  width = t->width;
  height = t->height;
}

void RecordCopy(TTextureBase* destination, TTextureBase* source, uint64_t pixels) {
  TRecording& r = Recording();
  if (!r.sink) return;
  TDrawRecord rec;
  rec.Op = TDrawOp::Copy;
  RecordTexture(destination, rec.Target, rec.TargetWidth, rec.TargetHeight);
  RecordTexture(source, rec.Source, rec.SourceWidth, rec.SourceHeight);
  rec.Pixels = pixels;
  r.sink->push_back(std::move(rec));
}

}  // namespace

// ---- Immediate context

struct ID3D11DeviceContext::TState {
  std::vector<TCom<ID3D11RenderTargetView>> targets;
  TCom<ID3D11BlendState> blend;
  TCom<ID3D11RasterizerState> raster;
  D3D11_VIEWPORT viewport;
  bool hasViewport = false;
  TCom<ID3D11InputLayout> layout;
  TCom<ID3D11Buffer> vertexBuffer;
  UINT stride = 0, vertexOffset = 0;
  TCom<ID3D11Buffer> indexBuffer;
  UINT indexOffset = 0;
  TCom<ID3D11VertexShader> vs;
  TCom<ID3D11PixelShader> ps;
  TCom<ID3D11Buffer> vsConstants[4], psConstants[4];
  TCom<ID3D11ShaderResourceView> views[kMaxSlots];
  TCom<ID3D11SamplerState> samplers[kMaxSlots];
  GLuint fbo = 0, vao = 0, pipeline = 0;
  std::vector<GLuint> attached;
  // What each texture unit holds (0: the transparent dummies), so a draw
  // rebinds only the units that changed.
  GLuint unitTexture[kMaxSlots] = {};
  GLuint unitSampler[kMaxSlots] = {};
  bool unitsKnown = false;
  uint64_t unitsDeletions = 0;  // the deletion count the units were bound at
  uint32_t enabledAttribs = 0;
};

ID3D11DeviceContext::~ID3D11DeviceContext() {
  if (State && EnterGL()) {
    glDeleteFramebuffers(1, &State->fbo);
    glDeleteVertexArrays(1, &State->vao);
    glDeleteProgramPipelines(1, &State->pipeline);
  }
  delete State;
}

void ID3D11DeviceContext::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, void*) {
  State->targets.clear();
  for (UINT i = 0; i < count && i < 8; ++i) State->targets.emplace_back(views ? views[i] : nullptr);
}

void ID3D11DeviceContext::OMSetBlendState(ID3D11BlendState* state, const FLOAT*, UINT) { State->blend.Set(state); }

void ID3D11DeviceContext::ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) {
  if (!view || !EnterGL()) return;
  TTextureBase* t = AsTexture(static_cast<TRTV*>(view)->resource.Get());
  if (!t) return;
  t->Realize();
  // UNORM targets store the clamped colour, as Direct3D does.
  float c[4];
  for (int i = 0; i < 4; ++i) c[i] = std::clamp(color[i] != color[i] ? 0.0f : color[i], 0.0f, 1.0f);
  glClearTexImage(t->name, 0, GL_RGBA, GL_FLOAT, c);
  if (TRecording& r = Recording(); r.sink) {
    TDrawRecord rec;
    rec.Op = TDrawOp::Clear;
    RecordTexture(t, rec.Target, rec.TargetWidth, rec.TargetHeight);
    rec.Pixels = uint64_t{t->width} * t->height;
    std::copy(c, c + 4, rec.Color);
    r.sink->push_back(std::move(rec));
  }
}

void ID3D11DeviceContext::ClearView(ID3D11View* view, const FLOAT color[4], const D3D11_RECT* rects, UINT count) {
  auto* rtv = dynamic_cast<TRTV*>(view);
  if (!rtv || !rects || !EnterGL()) return;
  TTextureBase* t = AsTexture(rtv->resource.Get());
  if (!t || t->is3D || t->IsStaging()) return;
  t->Realize();
  float c[4];
  for (int i = 0; i < 4; ++i) c[i] = std::clamp(color[i] != color[i] ? 0.0f : color[i], 0.0f, 1.0f);
  for (UINT i = 0; i < count; ++i) {
    const int64_t l = std::max<int64_t>(0, rects[i].left), tp = std::max<int64_t>(0, rects[i].top);
    const int64_t r = std::min<int64_t>(t->width, rects[i].right), b = std::min<int64_t>(t->height, rects[i].bottom);
    if (r <= l || b <= tp) continue;
    glClearTexSubImage(t->name, 0, static_cast<GLint>(l), static_cast<GLint>(tp), 0, static_cast<GLsizei>(r - l),
                       static_cast<GLsizei>(b - tp), 1, GL_RGBA, GL_FLOAT, c);
    if (TRecording& rec = Recording(); rec.sink) {
      TDrawRecord d;
      d.Op = TDrawOp::Clear;
      RecordTexture(t, d.Target, d.TargetWidth, d.TargetHeight);
      d.Pixels = static_cast<uint64_t>((r - l) * (b - tp));
      std::copy(c, c + 4, d.Color);
      rec.sink->push_back(std::move(d));
    }
  }
}

void ID3D11DeviceContext::RSSetState(ID3D11RasterizerState* state) { State->raster.Set(state); }

void ID3D11DeviceContext::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
  State->hasViewport = count > 0 && viewports;
  if (State->hasViewport) State->viewport = viewports[0];
}

void ID3D11DeviceContext::IASetInputLayout(ID3D11InputLayout* layout) { State->layout.Set(layout); }

void ID3D11DeviceContext::IASetVertexBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers,
                                             const UINT* strides, const UINT* offsets) {
  if (slot != 0 || count < 1) return;
  State->vertexBuffer.Set(buffers ? buffers[0] : nullptr);
  State->stride = strides ? strides[0] : 0;
  State->vertexOffset = offsets ? offsets[0] : 0;
}

void ID3D11DeviceContext::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT, UINT offset) {
  State->indexBuffer.Set(buffer);
  State->indexOffset = offset;
}

void ID3D11DeviceContext::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY) {}

void ID3D11DeviceContext::VSSetShader(ID3D11VertexShader* shader, void* const*, UINT) { State->vs.Set(shader); }
void ID3D11DeviceContext::PSSetShader(ID3D11PixelShader* shader, void* const*, UINT) { State->ps.Set(shader); }

void ID3D11DeviceContext::VSSetConstantBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers) {
  for (UINT i = 0; i < count && slot + i < 4; ++i) State->vsConstants[slot + i].Set(buffers[i]);
}
void ID3D11DeviceContext::PSSetConstantBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers) {
  for (UINT i = 0; i < count && slot + i < 4; ++i) State->psConstants[slot + i].Set(buffers[i]);
}
void ID3D11DeviceContext::PSSetShaderResources(UINT slot, UINT count, ID3D11ShaderResourceView* const* views) {
  for (UINT i = 0; i < count && slot + i < kMaxSlots; ++i) State->views[slot + i].Set(views[i]);
}
void ID3D11DeviceContext::PSSetSamplers(UINT slot, UINT count, ID3D11SamplerState* const* samplers) {
  for (UINT i = 0; i < count && slot + i < kMaxSlots; ++i) State->samplers[slot + i].Set(samplers[i]);
}

void ID3D11DeviceContext::DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) {
  if (!EnterGL()) return;
  TState& s = *State;
  if (!s.vs || !s.ps || !s.layout || !s.vertexBuffer || !s.indexBuffer || s.targets.empty() || indexCount == 0)
    return;
  const GLuint vsProg = Program(static_cast<TVS*>(s.vs.Get())->id, TShaderStage::Vertex);
  const GLuint psProg = Program(static_cast<TPS*>(s.ps.Get())->id, TShaderStage::Pixel);
  if (!vsProg || !psProg) return;
  if (!s.fbo) {
    glCreateFramebuffers(1, &s.fbo);
    glCreateVertexArrays(1, &s.vao);
    glCreateProgramPipelines(1, &s.pipeline);
    CountMade(Made().otherGL, 3);
  }
  // Targets.
  GLuint names[8];
  const size_t count = s.targets.size();  // at most 8
  for (size_t i = 0; i < count; ++i) {
    const auto& v = s.targets[i];
    TTextureBase* t = v ? AsTexture(static_cast<TRTV*>(v.Get())->resource.Get()) : nullptr;
    if (t) t->Realize();
    names[i] = t ? t->name : 0;
  }
  if (!std::equal(names, names + count, s.attached.begin(), s.attached.end())) {
    GLenum bufs[8];
    for (size_t i = 0; i < 8; ++i) {
      const GLuint n = i < count ? names[i] : 0;
      glNamedFramebufferTexture(s.fbo, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), n, 0);
      bufs[i] = i < count && n ? GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i) : GL_NONE;
    }
    glNamedFramebufferDrawBuffers(s.fbo, static_cast<GLsizei>(std::max<size_t>(1, count)), bufs);
    s.attached.assign(names, names + count);
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
  // Viewport: Direct3D draws nothing before a viewport is set.
  if (!s.hasViewport) return;
  const D3D11_VIEWPORT& vp = s.viewport;
  glViewportIndexedf(0, vp.TopLeftX, vp.TopLeftY, vp.Width, vp.Height);
  glDepthRangef(vp.MinDepth, vp.MaxDepth);
  // Rasterizer.
  D3D11_RASTERIZER_DESC rd;
  if (s.raster) rd = static_cast<TRaster*>(s.raster.Get())->desc;
  if (rd.CullMode == D3D11_CULL_NONE) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(rd.CullMode == D3D11_CULL_FRONT ? GL_FRONT : GL_BACK);
    // The upper-left origin also flips the facing rule, so Direct3D's
    // winding carries over unchanged.
    glFrontFace(rd.FrontCounterClockwise ? GL_CCW : GL_CW);
  }
  if (rd.DepthClipEnable)
    glDisable(GL_DEPTH_CLAMP);
  else
    glEnable(GL_DEPTH_CLAMP);
  glPolygonMode(GL_FRONT_AND_BACK, rd.FillMode == D3D11_FILL_WIREFRAME ? GL_LINE : GL_FILL);
  // Blending.
  D3D11_BLEND_DESC bd;
  if (s.blend) bd = static_cast<TBlend*>(s.blend.Get())->desc;
  // Without independent blending the first description serves every
  // target, as Direct3D defines it. Only bound targets need the state: it
  // is set again at every draw.
  for (GLuint i = 0; i < std::max<GLuint>(1, static_cast<GLuint>(s.targets.size())); ++i) {
    const auto& rt = bd.RenderTarget[bd.IndependentBlendEnable ? i : 0];
    if (rt.BlendEnable) {
      glEnablei(GL_BLEND, i);
      glBlendFuncSeparatei(i, BlendFactor(rt.SrcBlend), BlendFactor(rt.DestBlend), BlendFactor(rt.SrcBlendAlpha),
                           BlendFactor(rt.DestBlendAlpha));
      glBlendEquationSeparatei(i, rt.BlendOp == D3D11_BLEND_OP_SUBTRACT ? GL_FUNC_SUBTRACT : GL_FUNC_ADD,
                               rt.BlendOpAlpha == D3D11_BLEND_OP_SUBTRACT ? GL_FUNC_SUBTRACT : GL_FUNC_ADD);
    } else {
      glDisablei(GL_BLEND, i);
    }
    const uint8_t m = rt.RenderTargetWriteMask;
    glColorMaski(i, m & 1, m & 2, m & 4, m & 8);
  }
  // Programs.
  glUseProgramStages(s.pipeline, GL_VERTEX_SHADER_BIT, vsProg);
  glUseProgramStages(s.pipeline, GL_FRAGMENT_SHADER_BIT, psProg);
  glBindProgramPipeline(s.pipeline);
  // Vertex input.
  auto* layout = static_cast<TLayout*>(s.layout.Get());
  if (layout->locations.empty()) {
    const GLuint lp = Program(layout->vsId, TShaderStage::Vertex);
    for (const TElement& e : layout->elements)
      layout->locations.push_back(lp ? glGetAttribLocation(lp, e.name.c_str()) : -1);
  }
  uint32_t enabled = 0;
  for (size_t i = 0; i < layout->elements.size(); ++i) {
    const GLint loc = layout->locations[i];
    if (loc < 0 || loc >= 16) continue;
    glVertexArrayAttribFormat(s.vao, static_cast<GLuint>(loc), layout->elements[i].components, GL_FLOAT, GL_FALSE,
                              layout->elements[i].offset);
    glVertexArrayAttribBinding(s.vao, static_cast<GLuint>(loc), 0);
    enabled |= 1u << loc;
  }
  for (GLuint i = 0; i < 16; ++i) {
    const bool want = enabled & (1u << i), have = s.enabledAttribs & (1u << i);
    if (want && !have) glEnableVertexArrayAttrib(s.vao, i);
    if (!want && have) glDisableVertexArrayAttrib(s.vao, i);
  }
  s.enabledAttribs = enabled;
  glVertexArrayVertexBuffer(s.vao, 0, static_cast<TBuffer*>(s.vertexBuffer.Get())->Sync(), s.vertexOffset,
                            static_cast<GLsizei>(s.stride));
  glVertexArrayElementBuffer(s.vao, static_cast<TBuffer*>(s.indexBuffer.Get())->Sync());
  glBindVertexArray(s.vao);
  // Constants.
  for (GLuint i = 0; i < 4; ++i) {
    if (s.vsConstants[i]) glBindBufferBase(GL_UNIFORM_BUFFER, i, static_cast<TBuffer*>(s.vsConstants[i].Get())->Sync());
    if (s.psConstants[i])
      glBindBufferBase(GL_UNIFORM_BUFFER, kPixelConstantBindingBase + i,
                       static_cast<TBuffer*>(s.psConstants[i].Get())->Sync());
  }
  // Textures and samplers.
  TGL& g = G();
  if (s.unitsDeletions != g.textureDeletions) s.unitsKnown = false;
  for (GLuint i = 0; i < kMaxSlots; ++i) {
    TTextureBase* t = s.views[i] ? AsTexture(static_cast<TSRV*>(s.views[i].Get())->resource.Get()) : nullptr;
    if (t) t->Realize();
    const GLuint name = t ? t->name : 0;
    if (!s.unitsKnown || s.unitTexture[i] != name) {
      // Both targets get the dummy first, so a unit never samples a stale
      // texture of the other dimension.
      glBindTextureUnit(i, g.dummy2D);
      glBindTextureUnit(i, g.dummy3D);
      if (name) glBindTextureUnit(i, name);
      s.unitTexture[i] = name;
    }
    // A slot without a sampler state samples with Direct3D's default one
    // (linear, clamped), not with the texture's own GL parameters.
    const GLuint sampler = SamplerObject(s.samplers[i] ? static_cast<TSampler*>(s.samplers[i].Get())->desc
                                                       : D3D11_SAMPLER_DESC{});
    if (!s.unitsKnown || s.unitSampler[i] != sampler) {
      glBindSampler(i, sampler);
      s.unitSampler[i] = sampler;
    }
  }
  s.unitsKnown = true;
  s.unitsDeletions = g.textureDeletions;
  TRecording& r = Recording();
  const bool counted = r.sink != nullptr;
  if (counted) {
    if (!r.query) glCreateQueries(GL_SAMPLES_PASSED, 1, &r.query);
    glBeginQuery(GL_SAMPLES_PASSED, r.query);
  }
  glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(indexCount), GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(static_cast<uintptr_t>(s.indexOffset) + startIndex * 2u),
                           baseVertex);
  if (r.sink) {
    TDrawRecord rec;
    rec.Op = TDrawOp::Draw;
    RecordTexture(AsTexture(static_cast<TRTV*>(s.targets[0].Get())->resource.Get()), rec.Target, rec.TargetWidth,
                  rec.TargetHeight);
    if (s.views[0])
      RecordTexture(AsTexture(static_cast<TSRV*>(s.views[0].Get())->resource.Get()), rec.Source, rec.SourceWidth,
                    rec.SourceHeight);
    rec.Viewport = vp;
    rec.Blend = bd.RenderTarget[0];
    rec.PixelShader = static_cast<TPS*>(s.ps.Get())->id;
    rec.Indices = indexCount;
    if (s.samplers[0]) {
      const D3D11_SAMPLER_DESC& sd = static_cast<TSampler*>(s.samplers[0].Get())->desc;
      if (sd.Filter == D3D11_FILTER_ANISOTROPIC) rec.Anisotropy = std::max(1u, sd.MaxAnisotropy);
    }
    if (counted) {
      glEndQuery(GL_SAMPLES_PASSED);
      GLuint64 n = 0;
      glGetQueryObjectui64v(r.query, GL_QUERY_RESULT, &n);
      rec.Pixels = n;
      r.fragments += n;
    }
    r.sink->push_back(std::move(rec));
  }
}

HRESULT ID3D11DeviceContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT,
                                 D3D11_MAPPED_SUBRESOURCE* mapped) {
  *mapped = {};
  if (!resource) return E_INVALIDARG;
  if (resource->Kind() == TResourceKind::Buffer) {
    auto* b = static_cast<TBuffer*>(resource);
    if (b->desc.Usage != D3D11_USAGE_DYNAMIC || type != D3D11_MAP_WRITE_DISCARD || b->mapped) return E_INVALIDARG;
    b->mapped = true;
    mapped->pData = b->data.data();
    mapped->RowPitch = mapped->DepthPitch = b->desc.ByteWidth;
    return S_OK;
  }
  TTextureBase* t = AsTexture(resource);
  if (!t || !t->IsStaging() || subresource != 0 || type != D3D11_MAP_READ) return E_INVALIDARG;
  const uint32_t bpp = FormatInfo(t->format).bytes;
  mapped->pData = t->cpuData.data();
  mapped->RowPitch = t->width * bpp;
  mapped->DepthPitch = t->width * t->height * bpp;
  return S_OK;
}

void ID3D11DeviceContext::Unmap(ID3D11Resource* resource, UINT) {
  if (resource && resource->Kind() == TResourceKind::Buffer) {
    auto* b = static_cast<TBuffer*>(resource);
    b->mapped = false;
    b->dirty = true;
  }
}

namespace {

// A fill of a texture level: carried out at once on the GUI thread,
// else queued with its pixels, a copy of data or the owned vector.
void FillTexture(TTextureBase* t, UINT subresource, const D3D11_BOX* box, const void* data,
                 std::vector<uint8_t>* owned, UINT rowPitch, UINT depthPitch) {
  if (!t || t->IsStaging() || !data || subresource >= t->levels) return;
  D3D11_BOX b;
  if (box) {
    b = *box;
  } else {
    b.right = std::max(1u, t->width >> subresource);
    b.bottom = std::max(1u, t->height >> subresource);
    b.back = std::max(1u, t->depth >> subresource);
  }
  const uint32_t bpp = FormatInfo(t->format).bytes;
  if (rowPitch == 0) rowPitch = (b.right - b.left) * bpp;
  if (EnterGL()) {
    t->Realize();
    t->Upload(subresource, b, data, rowPitch, depthPitch);
    if (TRecording& r = Recording(); r.sink) {
      TDrawRecord rec;
      rec.Op = TDrawOp::Upload;
      RecordTexture(t, rec.Target, rec.TargetWidth, rec.TargetHeight);
      rec.Level = subresource;
      rec.Pixels = uint64_t{b.right - b.left} * (b.bottom - b.top) * std::max(1u, b.back - b.front);
      r.sink->push_back(std::move(rec));
    }
    return;
  }
  // Another thread: copy the pixels now, upload on the GUI thread.
  TUpload u;
  u.level = subresource;
  u.box = b;
  u.rowPitch = rowPitch;
  u.depthPitch = depthPitch ? depthPitch : rowPitch * (b.bottom - b.top);
  const size_t slices = std::max(1u, b.back - b.front);
  const size_t size = (slices - 1) * u.depthPitch + size_t{rowPitch} * (b.bottom - b.top - 1) +
                      size_t{b.right - b.left} * bpp;
  if (owned) {
    if (owned->size() < size) return;
    u.data = std::move(*owned);
  } else {
    u.data = TakeSpare(size);
    u.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  }
  const uint64_t bytes = u.Remaining(bpp);
  TGL& g = G();
  // Counted before the upload can be seen, so the counts never go below 0.
  g.pending.fetch_add(1, std::memory_order_release);
  g.pendingBytes.fetch_add(bytes, std::memory_order_release);
  {
    std::lock_guard l(t->uploadLock);
    t->uploads.push_back(std::move(u));
  }
  std::lock_guard l(g.lock);
  if (!t->queued) {
    t->queued = true;
    t->Object()->AddRef();
    g.uploadQueue.push_back(t);
  }
}

}  // namespace

void ID3D11DeviceContext::UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                            const void* data, UINT rowPitch, UINT depthPitch) {
  FillTexture(AsTexture(resource), subresource, box, data, nullptr, rowPitch, depthPitch);
}

void ID3D11DeviceContext::UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                            std::vector<uint8_t>&& data, UINT rowPitch, UINT depthPitch) {
  std::vector<uint8_t> owned = std::move(data);
  if (owned.empty()) return;
  FillTexture(AsTexture(resource), subresource, box, owned.data(), &owned, rowPitch, depthPitch);
  // Carried out at once (or refused): the memory serves later fills.
  if (!owned.empty()) GiveSpare(std::move(owned));
}

std::vector<uint8_t> TakeUploadMemory(size_t size) {
  std::vector<uint8_t> v = TakeSpare(size);
  v.resize(size);
  return v;
}

void ID3D11DeviceContext::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
  TTextureBase* d = AsTexture(destination);
  TTextureBase* s = AsTexture(source);
  if (!d || !s || d == s || d->width != s->width || d->height != s->height || d->depth != s->depth) return;
  if (!EnterGL()) return;
  s->Realize();
  if (d->IsStaging()) {
    if (s->IsStaging()) {
      if (d->cpuData.size() == s->cpuData.size()) d->cpuData = s->cpuData;
      return;
    }
    // Read back in the destination's layout (a wider source is converted).
    const TFormatInfo fi = FormatInfo(d->format);
    glGetTextureImage(s->name, 0, fi.format, fi.type, static_cast<GLsizei>(d->cpuData.size()), d->cpuData.data());
    RecordCopy(d, s, uint64_t{s->width} * s->height * s->depth);
    return;
  }
  d->Realize();
  glCopyImageSubData(s->name, s->is3D ? GL_TEXTURE_3D : GL_TEXTURE_2D, 0, 0, 0, 0, d->name,
                     d->is3D ? GL_TEXTURE_3D : GL_TEXTURE_2D, 0, 0, 0, 0, static_cast<GLsizei>(s->width),
                     static_cast<GLsizei>(s->height), static_cast<GLsizei>(s->depth));
  RecordCopy(d, s, uint64_t{s->width} * s->height * s->depth);
}

void ID3D11DeviceContext::CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x,
                                                UINT y, UINT z, ID3D11Resource* source, UINT sourceSubresource,
                                                const D3D11_BOX* box) {
  TTextureBase* d = AsTexture(destination);
  TTextureBase* s = AsTexture(source);
  if (!d || !s || d->IsStaging() || s->IsStaging() || d->format != s->format) return;
  if (sourceSubresource >= s->levels || destinationSubresource >= d->levels) return;
  auto levelSize = [](uint32_t size, uint32_t level) { return std::max<uint32_t>(1, size >> level); };
  const uint32_t sw = levelSize(s->width, sourceSubresource), sh = levelSize(s->height, sourceSubresource);
  const uint32_t sd = s->is3D ? levelSize(s->depth, sourceSubresource) : 1;
  const uint32_t dw = levelSize(d->width, destinationSubresource), dh = levelSize(d->height, destinationSubresource);
  const uint32_t dd = d->is3D ? levelSize(d->depth, destinationSubresource) : 1;
  D3D11_BOX b{0, 0, 0, sw, sh, sd};
  if (box) b = *box;
  // 64-bit sums: a box near UINT_MAX must not wrap into range.
  if (b.right <= b.left || b.bottom <= b.top || b.back <= b.front) return;
  if (b.right > sw || b.bottom > sh || b.back > sd) return;
  const uint64_t w = b.right - b.left, h = b.bottom - b.top, depth = b.back - b.front;
  if (uint64_t{x} + w > dw || uint64_t{y} + h > dh || uint64_t{z} + depth > dd) return;
  if (!EnterGL()) return;
  s->Realize();
  d->Realize();
  glCopyImageSubData(s->name, s->is3D ? GL_TEXTURE_3D : GL_TEXTURE_2D, static_cast<GLint>(sourceSubresource),
                     static_cast<GLint>(b.left), static_cast<GLint>(b.top), static_cast<GLint>(b.front), d->name,
                     d->is3D ? GL_TEXTURE_3D : GL_TEXTURE_2D, static_cast<GLint>(destinationSubresource),
                     static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLint>(z), static_cast<GLsizei>(w),
                     static_cast<GLsizei>(h), static_cast<GLsizei>(depth));
  RecordCopy(d, s, w * h * depth);
}

void ID3D11DeviceContext::ClearState() {
  TState& s = *State;
  s.targets.clear();
  s.blend.Set(nullptr);
  s.raster.Set(nullptr);
  s.hasViewport = false;
  s.layout.Set(nullptr);
  s.vertexBuffer.Set(nullptr);
  s.indexBuffer.Set(nullptr);
  s.vs.Set(nullptr);
  s.ps.Set(nullptr);
  for (auto& b : s.vsConstants) b.Set(nullptr);
  for (auto& b : s.psConstants) b.Set(nullptr);
  for (auto& v : s.views) v.Set(nullptr);
  for (auto& v : s.samplers) v.Set(nullptr);
  if (EnterGL() && s.fbo) {
    for (GLenum i = 0; i < 8; ++i) glNamedFramebufferTexture(s.fbo, GL_COLOR_ATTACHMENT0 + i, 0, 0);
    s.attached.clear();
  }
}

void ID3D11DeviceContext::Flush() {
  if (EnterGL()) glFlush();
  G().frame.fetch_add(1, std::memory_order_release);
}

// ---- DXGI

IDXGIObject::~IDXGIObject() {
  if (Parent) Parent->Release();
}

HRESULT IDXGIObject::GetParent(IID iid, void** parent) {
  *parent = nullptr;
  if (iid == IID::IDXGIFactory && dynamic_cast<IDXGIAdapter*>(this)) {
    *parent = new IDXGIFactory;
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT IDXGIDevice::GetAdapter(IDXGIAdapter** adapter) {
  *adapter = new IDXGIAdapter;
  return S_OK;
}

HRESULT IDXGIAdapter::GetDesc(DXGI_ADAPTER_DESC* desc) {
  *desc = {};
  GLAvailable();
  const TGL& g = G();
  const std::string name = g.renderer.empty() ? "OpenGL" : g.renderer;
  for (size_t i = 0; i < name.size() && i < 127; ++i) desc->Description[i] = static_cast<unsigned char>(name[i]);
  // PCI vendor numbers of the GL vendors that have one; software renderers 0.
  const std::string& v = g.vendor;
  if (v.find("NVIDIA") != std::string::npos) desc->VendorId = 0x10DE;
  else if (v.find("AMD") != std::string::npos || v.find("ATI") != std::string::npos) desc->VendorId = 0x1002;
  else if (v.find("Intel") != std::string::npos) desc->VendorId = 0x8086;
  return S_OK;
}

HRESULT IDXGIFactory::EnumAdapters(UINT index, IDXGIAdapter** adapter) {
  *adapter = nullptr;
  if (index != 0) return DXGI_ERROR_NOT_FOUND;
  *adapter = new IDXGIAdapter;
  return S_OK;
}

HRESULT IDXGIFactory::MakeWindowAssociation(HWND, UINT) { return S_OK; }

HRESULT CreateDXGIFactory(IID iid, void** factory) {
  *factory = nullptr;
  if (iid != IID::IDXGIFactory) return E_NOINTERFACE;
  *factory = new IDXGIFactory;
  return S_OK;
}

// What a swap chain keeps to show its frames: the window's EGL surface
// (X11 windows), a framebuffer to blit the back buffer from, and the memory
// frames are read into where no surface can exist (reused frame to frame).
struct IDXGISwapChain::TOutput {
  SDL_Window* window = nullptr;  // the window the surface was made for
  EGLSurface surface = EGL_NO_SURFACE;
  bool noSurface = false;  // making one failed for this window: read back
  GLuint readFbo = 0;
  GLuint attached = 0;  // the texture readFbo holds
  std::vector<uint8_t> pixels;
};

namespace {

// The swap chain that last presented to each window (not counted: a chain
// leaves the map when it goes, on whatever thread releases it).
struct TPresenters {
  std::mutex lock;
  std::map<HWND, IDXGISwapChain*> byWindow;
};
TPresenters& Presenters() {
  static auto* p = new TPresenters;
  return *p;
}

void DropSurface(IDXGISwapChain::TOutput& o) {
  if (o.surface == EGL_NO_SURFACE) return;
  TGL& g = G();
  // A surface still current would only be destroyed once released.
  if (eglGetCurrentSurface(EGL_DRAW) == o.surface)
    eglMakeCurrent(g.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g.context);
  eglDestroySurface(g.display, o.surface);
  o.surface = EGL_NO_SURFACE;
}

// The config whose native visual is the window's (X11 accepts no other),
// else the first window-capable RGB8 one.
EGLConfig WindowConfig(unsigned long visual) {
  TGL& g = G();
  const EGLint want[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                         EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
  EGLint n = 0;
  if (!eglChooseConfig(g.display, want, nullptr, 0, &n) || n < 1) return nullptr;
  std::vector<EGLConfig> configs(static_cast<size_t>(n));
  if (!eglChooseConfig(g.display, want, configs.data(), n, &n) || n < 1) return nullptr;
  for (EGLint i = 0; i < n; ++i) {
    EGLint id = 0;
    if (eglGetConfigAttrib(g.display, configs[static_cast<size_t>(i)], EGL_NATIVE_VISUAL_ID, &id) &&
        static_cast<unsigned long>(id) == visual)
      return configs[static_cast<size_t>(i)];
  }
  return configs[0];
}

// The window's EGL surface, made at its first present (again when SDL made
// another window for the handle); EGL_NO_SURFACE where none can exist.
EGLSurface WindowSurface(IDXGISwapChain::TOutput& o, SDL_Window* window) {
  if (o.window != window) {
    DropSurface(o);
    o.window = window;
    o.noSurface = false;
  }
  if (o.surface != EGL_NO_SURFACE || o.noSurface) return o.surface;
  o.noSurface = true;
  TGL& g = G();
  TX11Window x;
  if (!g.x11 || !GetX11Window(window, x)) return EGL_NO_SURFACE;
  EGLConfig config = WindowConfig(x.VisualId);
  if (!config) return EGL_NO_SURFACE;
  unsigned long native = x.Window;  // EGL takes a pointer to the X window id
  o.surface = eglCreatePlatformWindowSurfaceEXT(g.display, config, &native, nullptr);
  if (o.surface == EGL_NO_SURFACE) {
    LogGL("no GL surface for the window: frames are read back");
    return EGL_NO_SURFACE;
  }
  o.noSurface = false;
  return o.surface;
}

// Blits the back buffer to the window's surface (rows flipped: the buffer's
// row 0 is the window's top row) and swaps with the sync interval.
bool PresentToSurface(IDXGISwapChain& sc, TTextureBase& t, EGLSurface surface, SDL_Window* window, UINT sync) {
  TGL& g = G();
  IDXGISwapChain::TOutput& o = *sc.Output;
  // The window's framebuffer becomes the default one only when the default
  // one is bound as the surface is made current (a frame leaves a target's
  // bound); a blit into it would otherwise write nothing, without an error.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!eglMakeCurrent(g.display, surface, surface, g.context)) {
    eglMakeCurrent(g.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g.context);
    return false;
  }
  // A context first made current without a surface draws to no buffer of
  // the default framebuffer until told.
  glDrawBuffer(GL_BACK);
  if (sc.SwapInterval != static_cast<int>(sync) && eglSwapInterval(g.display, static_cast<EGLint>(sync)))
    sc.SwapInterval = static_cast<int>(sync);
  if (!o.readFbo) {
    glCreateFramebuffers(1, &o.readFbo);
    CountMade(Made().otherGL);
  }
  if (o.attached != t.name) {
    glNamedFramebufferTexture(o.readFbo, GL_COLOR_ATTACHMENT0, t.name, 0);
    glNamedFramebufferReadBuffer(o.readFbo, GL_COLOR_ATTACHMENT0);
    o.attached = t.name;
  }
  int ww = 0, wh = 0;
  SDL_GetWindowSize(window, &ww, &wh);
  const GLint w = static_cast<GLint>(t.width), h = static_cast<GLint>(t.height);
  // Draws leave their own masks on buffer 0; the clear and blit write all.
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_SCISSOR_TEST);
  if (ww > w || wh > h) {
    const GLfloat black[4] = {0, 0, 0, 1};
    glClearNamedFramebufferfv(0, GL_COLOR, 0, black);
  }
  glBlitNamedFramebuffer(o.readFbo, 0, 0, 0, w, h, 0, wh, w, wh - h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  const bool swapped = eglSwapBuffers(g.display, surface);
  // Back to no surface: the window may go before the next frame.
  eglMakeCurrent(g.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g.context);
  return swapped;
}

// Reads the back buffer into the window's SDL surface: straight into its
// pixels when they are 32-bit B, G, R, X, else through the reused buffer.
void PresentByReadBack(IDXGISwapChain::TOutput& o, TTextureBase& t, SDL_Window* window) {
  // The window's own framebuffer: SDL would otherwise put a GL renderer of
  // its own behind the surface (and make its context current).
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  EnterGL();
  if (!surface || !surface->pixels) return;
  const int w = std::min<int>(surface->w, static_cast<int>(t.width));
  const int h = std::min<int>(surface->h, static_cast<int>(t.height));
  if (w < 1 || h < 1) return;
  const uint32_t f = surface->format->format;
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  if ((f == SDL_PIXELFORMAT_ARGB8888 || f == SDL_PIXELFORMAT_RGB888) && surface->pitch % 4 == 0) {
    glPixelStorei(GL_PACK_ROW_LENGTH, surface->pitch / 4);
    glGetTextureSubImage(t.name, 0, 0, 0, 0, w, h, 1, GL_BGRA, GL_UNSIGNED_BYTE, surface->pitch * h,
                         surface->pixels);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  } else {
    o.pixels.resize(size_t(w) * size_t(h) * 4);
    glGetTextureSubImage(t.name, 0, 0, 0, 0, w, h, 1, GL_BGRA, GL_UNSIGNED_BYTE,
                         static_cast<GLsizei>(o.pixels.size()), o.pixels.data());
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, o.pixels.data(), w * 4, f, surface->pixels, surface->pitch);
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  // Beyond the buffer the window is black, as on the GL path.
  const uint32_t black = SDL_MapRGB(surface->format, 0, 0, 0);
  const SDL_Rect right{w, 0, surface->w - w, surface->h}, below{0, h, w, surface->h - h};
  if (right.w > 0) SDL_FillRect(surface, &right, black);
  if (below.h > 0) SDL_FillRect(surface, &below, black);
  SDL_UpdateWindowSurface(window);
  EnterGL();
}

}  // namespace

IDXGISwapChain::~IDXGISwapChain() {
  {
    TPresenters& p = Presenters();
    std::lock_guard l(p.lock);
    for (auto it = p.byWindow.begin(); it != p.byWindow.end();)
      it = it->second == this ? p.byWindow.erase(it) : std::next(it);
  }
  if (Output) {
    // The surface is current only inside Present, so any thread may drop it;
    // the framebuffer name is the GUI thread's (elsewhere it is left).
    DropSurface(*Output);
    if (Output->readFbo && EnterGL()) glDeleteFramebuffers(1, &Output->readFbo);
    delete Output;
  }
  if (Buffer) Buffer->Release();
  if (Device) Device->Release();
}

namespace {

ID3D11Texture2D* MakeBackBuffer(ID3D11Device* device, UINT w, UINT h, DXGI_FORMAT f) {
  D3D11_TEXTURE2D_DESC d;
  d.Width = std::max(1u, w);
  d.Height = std::max(1u, h);
  d.Format = f;
  d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D* t = nullptr;
  device->CreateTexture2D(&d, nullptr, &t);
  return t;
}

}  // namespace

HRESULT IDXGISwapChain::GetBuffer(UINT buffer, IID iid, void** surface) {
  *surface = nullptr;
  if (buffer != 0 || iid != IID::ID3D11Texture2D || !Buffer) return E_INVALIDARG;
  Buffer->AddRef();
  *surface = Buffer;
  return S_OK;
}

HRESULT IDXGISwapChain::ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT) {
  if (!Device) return E_FAIL;
  if (width == 0) width = Desc.BufferDesc.Width;
  if (height == 0) height = Desc.BufferDesc.Height;
  if (format == DXGI_FORMAT_UNKNOWN) format = Desc.BufferDesc.Format;
  ID3D11Texture2D* t = MakeBackBuffer(Device, width, height, format);
  if (!t) return E_INVALIDARG;
  // The blit framebuffer lets go of the old buffer: GL may give its name to
  // a new texture, and the attachment would keep showing the old one.
  if (Output && Output->readFbo && EnterGL()) glNamedFramebufferTexture(Output->readFbo, GL_COLOR_ATTACHMENT0, 0, 0);
  if (Output) Output->attached = 0;
  if (Buffer) Buffer->Release();
  Buffer = t;
  Desc.BufferDesc.Width = width;
  Desc.BufferDesc.Height = height;
  Desc.BufferDesc.Format = format;
  if (count) Desc.BufferCount = count;
  return S_OK;
}

HRESULT IDXGISwapChain::Present(UINT syncInterval, UINT flags) {
  if (syncInterval > 4) return DXGI_ERROR_INVALID_CALL;
  if (!EnterGL() || !Buffer) return E_FAIL;
  // The next frame begins with this one shown.
  struct TFrameEnd {
    ~TFrameEnd() { G().frame.fetch_add(1, std::memory_order_release); }
  } frameEnd;
  LastPath = TPresentPath::None;
  if (flags & DXGI_PRESENT_TEST) return S_OK;
  ++PresentCount;
  SDL_Window* window = win32::GetSDLWindow(Desc.OutputWindow);
  if (!window) return S_OK;
  if (!Output) Output = new TOutput;
  auto* t = static_cast<TTexture2D*>(Buffer);
  t->Realize();
  {
    TPresenters& p = Presenters();
    std::lock_guard l(p.lock);
    p.byWindow[Desc.OutputWindow] = this;
  }
  const EGLSurface before = Output->surface;
  const EGLSurface surface = PresentsThroughGLWindow() ? WindowSurface(*Output, window) : EGL_NO_SURFACE;
  if (surface != before) SwapInterval = -1;  // a new surface swaps at EGL's default
  if (surface != EGL_NO_SURFACE) {
    if (PresentToSurface(*this, *t, surface, window, syncInterval)) {
      LastPath = TPresentPath::GLWindow;
      return S_OK;
    }
    // A surface that cannot be drawn or swapped is given up for this window.
    LogGL("the window's GL surface failed: frames are read back");
    DropSurface(*Output);
    Output->noSurface = true;
  }
  PresentByReadBack(*Output, *t, window);
  LastPath = TPresentPath::ReadBack;
  return S_OK;
}

HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter*, D3D_DRIVER_TYPE, void*, UINT, const D3D_FEATURE_LEVEL* levels,
                                      UINT levelCount, UINT, const DXGI_SWAP_CHAIN_DESC* swapChainDesc,
                                      IDXGISwapChain** swapChain, ID3D11Device** device,
                                      D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context) {
  if (swapChain) *swapChain = nullptr;
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  if (levels && levelCount > 0 &&
      std::none_of(levels, levels + levelCount, [](D3D_FEATURE_LEVEL l) { return l <= D3D_FEATURE_LEVEL_11_0; }))
    return E_INVALIDARG;
  if (!GLAvailable() || !EnterGL()) return E_FAIL;
  auto* dev = new ID3D11Device;
  auto* ctx = new ID3D11DeviceContext;
  ctx->Device = dev;
  ctx->State = new ID3D11DeviceContext::TState;
  dev->Context = ctx;
  if (swapChainDesc) {
    auto* sc = new IDXGISwapChain;
    sc->Desc = *swapChainDesc;
    sc->Device = dev;
    dev->AddRef();
    sc->Buffer = MakeBackBuffer(dev, swapChainDesc->BufferDesc.Width, swapChainDesc->BufferDesc.Height,
                                swapChainDesc->BufferDesc.Format);
    if (!sc->Buffer) {
      sc->Release();
      dev->Release();
      return E_INVALIDARG;
    }
    if (swapChain)
      *swapChain = sc;
    else
      sc->Release();
  }
  if (featureLevel) *featureLevel = D3D_FEATURE_LEVEL_10_0;
  if (context) {
    ctx->AddRef();
    *context = ctx;
  }
  if (device)
    *device = dev;
  else
    dev->Release();
  return S_OK;
}

// ---- Support

bool IsGLThread() { return OnGLThread(); }

bool GLAvailable() {
  static std::mutex once;
  std::lock_guard l(once);
  return MakeContext();
}

void ProcessPendingWork() {
  if (EnterGL()) ProcessQueue(TQueuePass::All);
}

TUploadBudget GetUploadBudget() {
  const TGL& g = G();
  return {g.budgetMicroseconds.load(), g.budgetBytes.load()};
}

void SetUploadBudget(TUploadBudget budget) {
  TGL& g = G();
  g.budgetMicroseconds.store(budget.Microseconds);
  g.budgetBytes.store(budget.Bytes);
}

void SetUploadClock(TUploadClock clock) { G().uploadClock.store(clock, std::memory_order_release); }

uint64_t PendingUploadBytes() { return G().pendingBytes.load(std::memory_order_acquire); }

void WaitIdle() {
  if (EnterGL()) glFinish();
}

size_t PendingWorkCount() { return G().pending.load(std::memory_order_acquire); }

TObjectCounts ObjectsMade() {
  const TMadeCounts& m = Made();
  TObjectCounts c;
  c.Textures = m.textures.load(std::memory_order_relaxed);
  c.Buffers = m.buffers.load(std::memory_order_relaxed);
  c.Samplers = m.samplers.load(std::memory_order_relaxed);
  c.Programs = m.programs.load(std::memory_order_relaxed);
  c.OtherGL = m.otherGL.load(std::memory_order_relaxed);
  c.States = m.states.load(std::memory_order_relaxed);
  return c;
}

bool GLWindowsAvailable() { return GLAvailable() && G().x11; }

namespace {

TPresentChoice ChoiceFromEnvironment() {
  const char* v = std::getenv("VEKPLAYER_PRESENT");
  if (v && std::strcmp(v, "gl") == 0) return TPresentChoice::GLWindow;
  if (v && std::strcmp(v, "readback") == 0) return TPresentChoice::ReadBack;
  return TPresentChoice::Auto;
}

std::atomic<TPresentChoice>& PresentChoice() {
  static std::atomic<TPresentChoice> choice{ChoiceFromEnvironment()};
  return choice;
}

}  // namespace

TPresentChoice GetPresentChoice() { return PresentChoice().load(std::memory_order_relaxed); }

void SetPresentChoice(TPresentChoice choice) { PresentChoice().store(choice, std::memory_order_relaxed); }

bool IsSoftwareRenderer(std::string_view renderer) {
  std::string lower(renderer);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* name : {"llvmpipe", "softpipe", "software rasterizer", "swrast"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

bool PresentsThroughGLWindow() {
  switch (GetPresentChoice()) {
    case TPresentChoice::GLWindow: return true;
    case TPresentChoice::ReadBack: return false;
    case TPresentChoice::Auto: break;
  }
  TGL& g = G();
  return g.ok.load(std::memory_order_acquire) && !g.software;
}

bool ReadPresentedFrame(HWND window, UINT& width, UINT& height, std::vector<uint8_t>& bgra) {
  width = height = 0;
  if (!EnterGL()) return false;
  TTexture2D* t = nullptr;
  {
    TPresenters& p = Presenters();
    std::lock_guard l(p.lock);
    auto it = p.byWindow.find(window);
    if (it == p.byWindow.end() || !it->second->Buffer) return false;
    t = static_cast<TTexture2D*>(it->second->Buffer);
  }
  t->Realize();
  bgra.resize(size_t{t->width} * t->height * 4);
  glGetTextureImage(t->name, 0, GL_BGRA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(bgra.size()), bgra.data());
  width = t->width;
  height = t->height;
  return true;
}

TFragmentCounter::~TFragmentCounter() {
  if (query_ && EnterGL()) glDeleteQueries(1, &query_);
}

bool TFragmentCounter::Supported() { return EnterGL(); }

void TFragmentCounter::Begin() {
  if (running_ || !Supported()) return;
  running_ = true;
  recording_ = Recording().sink != nullptr;
  if (recording_) {
    recordedAtBegin_ = Recording().fragments;
    return;
  }
  if (!query_) glCreateQueries(GL_SAMPLES_PASSED, 1, &query_);
  glBeginQuery(GL_SAMPLES_PASSED, query_);
}

uint64_t TFragmentCounter::End() {
  if (!running_ || !EnterGL()) return 0;
  running_ = false;
  if (recording_) return Recording().fragments - recordedAtBegin_;
  glEndQuery(GL_SAMPLES_PASSED);
  GLuint64 n = 0;
  glGetQueryObjectui64v(query_, GL_QUERY_RESULT, &n);
  return n;
}

void RecordDraws(std::vector<TDrawRecord>* sink) {
  if (EnterGL()) Recording().sink = sink;
}

namespace {

const char* BlendName(D3D11_BLEND b) {
  switch (b) {
    case D3D11_BLEND_ZERO: return "0";
    case D3D11_BLEND_ONE: return "1";
    case D3D11_BLEND_SRC_COLOR: return "sc";
    case D3D11_BLEND_INV_SRC_COLOR: return "1-sc";
    case D3D11_BLEND_SRC_ALPHA: return "sa";
    case D3D11_BLEND_INV_SRC_ALPHA: return "1-sa";
    case D3D11_BLEND_DEST_ALPHA: return "da";
    case D3D11_BLEND_INV_DEST_ALPHA: return "1-da";
    case D3D11_BLEND_DEST_COLOR: return "dc";
    case D3D11_BLEND_INV_DEST_COLOR: return "1-dc";
  }
  return "?";
}

}  // namespace

std::string DescribeDraws(const std::vector<TDrawRecord>& records) {
  std::string out;
  char line[512];
  for (const TDrawRecord& r : records) {
    switch (r.Op) {
      case TDrawOp::Clear:
        std::snprintf(line, sizeof line, "clear  t%u %ux%u  %llu px  colour %.3g,%.3g,%.3g,%.3g\n", r.Target,
                      r.TargetWidth, r.TargetHeight, static_cast<unsigned long long>(r.Pixels), r.Color[0],
                      r.Color[1], r.Color[2], r.Color[3]);
        break;
      case TDrawOp::Copy:
        std::snprintf(line, sizeof line, "copy   t%u %ux%u <- t%u %ux%u  %llu px\n", r.Target, r.TargetWidth,
                      r.TargetHeight, r.Source, r.SourceWidth, r.SourceHeight,
                      static_cast<unsigned long long>(r.Pixels));
        break;
      case TDrawOp::Upload:
        std::snprintf(line, sizeof line, "upload t%u %ux%u level %u  %llu px\n", r.Target, r.TargetWidth,
                      r.TargetHeight, r.Level, static_cast<unsigned long long>(r.Pixels));
        break;
      case TDrawOp::Draw: {
        std::string blend = "opaque";
        if (r.Blend.BlendEnable)
          blend = std::string("blend ") + BlendName(r.Blend.SrcBlend) + "," + BlendName(r.Blend.DestBlend) + "/" +
                  BlendName(r.Blend.SrcBlendAlpha) + "," + BlendName(r.Blend.DestBlendAlpha);
        char aniso[24] = "";
        if (r.Anisotropy > 0) std::snprintf(aniso, sizeof aniso, "  aniso %u", r.Anisotropy);
        std::snprintf(line, sizeof line,
                      "draw   t%u %ux%u  %llu px  viewport %g,%g %gx%g  %s  %u indices  src t%u %ux%u  ps %s%s\n",
                      r.Target, r.TargetWidth, r.TargetHeight, static_cast<unsigned long long>(r.Pixels),
                      r.Viewport.TopLeftX, r.Viewport.TopLeftY, r.Viewport.Width, r.Viewport.Height, blend.c_str(),
                      r.Indices, r.Source, r.SourceWidth, r.SourceHeight, r.PixelShader.c_str(), aniso);
        break;
      }
    }
    out += line;
  }
  return out;
}

std::string GLRendererName() {
  TGL& g = G();
  return g.ok ? g.renderer : std::string();
}

}  // namespace d3d11
