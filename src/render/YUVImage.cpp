/*
 * Holds a video picture's planes as textures of a 3D screen and fills the lookup volume that turns
 * BT.601 planes into RGB. The constructor picks three planes, one RGBA plane or one packed plane.
 * A producer then calls LockPlane, writes rows, calls UnlockPlane, which completes the margin
 * before the upload, and finally CommitPlanes. The image's own monitor guards the lock count, the
 * plane pointers during these calls and their release, so textures go away only once PlaneLocks is
 * back to zero.
 */
#include "render/YUVImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/ovBitUtils.h"
#include "foundation/ovBitmapLimits.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"

namespace {

// Unlocks on each way out of a scope, which the early returns in LockPlane and UnlockPlane rely
// on. A copy would unlock twice, so copying is deleted.
struct TMonitorGuard {
  explicit TMonitorGuard(ovMonitors::TMonitor& m) : monitor(m) { monitor.Lock(); }
  ~TMonitorGuard() { monitor.Unlock(); }
  TMonitorGuard(const TMonitorGuard&) = delete;
  TMonitorGuard& operator=(const TMonitorGuard&) = delete;
  ovMonitors::TMonitor& monitor;
};

}  // namespace

// ---- Plane textures

TVideoTexture::TVideoTexture(T3DScreen* screen, int32_t width, int32_t height)
    : TVideoTexture(screen, width, height, tfAlpha8) {}

TVideoTexture::TVideoTexture(T3DScreen* screen, int32_t width, int32_t height, uint8_t format)
    : TCustomTexture(screen) {
  SetSize(width, height);
  SetFormat(format);
}

void TVideoTexture::ReleaseDeviceObjects() {
  // Under the owner's lock: a producer may be locking the plane right now.
  T3DYUV* owner = Owner.load();
  if (owner) owner->Lock();
  TCustomTexture::ReleaseDeviceObjects();
  if (owner) {
    // Set before the lock is given up, so a producer that enters next sees the flag together with
    // the dropped texture.
    owner->ContentLost = true;
    owner->Unlock();
  }
}

// ---- T3DYUV

namespace {

// The margin reaches up to 8 pixels into the texture, whose side is the
// next power of two but at least 32: a frame narrower than that has room
// beyond its power of two, and the sampler reads it at the last column.
int32_t Padded(int32_t side) {
  // Side 1920 gives 1928; side 1020 gives 1024, as 1028 would pass the texture's edge; side 16
  // gives 24 because of the minimum of 32. The 64-bit sum cannot overflow.
  const int64_t texture = std::max<int64_t>(NextPowerOfTwo(static_cast<uint32_t>(side)), 32);
  return static_cast<int32_t>(std::min<int64_t>(int64_t{side} + 8, texture));
}

// Owner is set before GetTexture, so the plane already knows its image when the engine texture is
// made. The caller keeps the reference from new, and ReleaseTextures gives it back.
template <typename T>
T* MakePlane(T3DScreen* screen, int32_t w, int32_t h, T3DYUV* owner) {
  T* t = new T(screen, w, h);
  t->Owner = owner;
  t->GetTexture();
  return t;
}

}  // namespace

T3DYUV::T3DYUV(T3DScreen* screen, int32_t width, int32_t height, bool wantRGBA, T3DEngine* engine)
    : TYUVImage(width, height) {
  RGBALayout = wantRGBA;
  // A refused size leaves the plane pointers null, so LockPlane later answers null and the
  // producer skips its frames.
  if (!BitmapSizeAllowed(width, height)) return;
  PaddedWidth = Padded(width);
  PaddedHeight = Padded(height);
  const int32_t monitor = screen ? screen->Monitor : 0;
  const bool planar = engine && engine->GetShaderLevel(monitor) != 0 && engine->SupportsPlanarTextures(monitor) &&
                      !wantRGBA;
  if (!screen) return;
  if (planar) {
    PlaneY = MakePlane<TVideoTexture>(screen, width, height, this);
    // Integer halves: a width of 1921 gives 960 chroma columns. UnlockPlane must use the same
    // halves, or the margin would start at the wrong column.
    PlaneU = MakePlane<TVideoTexture>(screen, width / 2, height / 2, this);
    PlaneV = MakePlane<TVideoTexture>(screen, width / 2, height / 2, this);
    PackedLayout = false;
  } else if (wantRGBA) {
    RGBAPlane = MakePlane<TRGBATexture>(screen, width, height, this);
    PackedLayout = false;
  } else {
    PackedPlane = MakePlane<TGrayScaleTexture>(screen, width, height, this);
    PackedLayout = true;
  }
}

TVideoTexture* T3DYUV::Plane(int32_t plane) const {
  OV_ASSERT(plane >= 0 && plane <= 4, u"YUVImage: plane number out of range");
  switch (plane) {
    case 0: return PlaneY;
    case 1: return PlaneU;
    case 2: return PlaneV;
    case 3: return PackedPlane;
    default: return RGBAPlane;
  }
}

TRef<TBitmap> T3DYUV::LockPlane(int32_t plane) {
  TMonitorGuard guard(*this);
  TVideoTexture* t = Plane(plane);
  if (!t) return nullptr;
  T3DTexture* e = t->GetTexture();
  if (!e) return nullptr;
  T3DSurface* s = e->GetSurface(0);
  if (!s) return nullptr;
  // Width 257 shows why chroma is limited below: the padded width is 265 and its half 132, while
  // the plane has 128 columns and its texture may be no wider.
  const bool chroma = plane == 1 || plane == 2;
  // The chroma planes of a side just above a power of two are smaller than
  // half the padded size: the lock stays inside the texture.
  const int32_t w = std::min(chroma ? PaddedWidth / 2 : PaddedWidth, t->TexWidth);
  const int32_t h = std::min(chroma ? PaddedHeight / 2 : PaddedHeight, t->TexHeight);
  TRef<TBitmap> b = s->Lock({0, 0, w, h}, false);
  // Counted only when a bitmap came back, so a null answer needs no UnlockPlane. The engine
  // texture is remembered because the unlock must go to the surface that was locked.
  if (b) {
    ++PlaneLocks;
    locked_[plane] = TRef<T3DTexture>(e);
  }
  return b;
}

void T3DYUV::FillMargin(TSysBitmap* b, int32_t w, int32_t h) {
  const int32_t bw = b->Width(), bh = b->Height();
  const size_t bpp = static_cast<size_t>(std::max<int32_t>(b->PixelFormat()->BytesPerPixel, 1));
  // Limits the picture to the bitmap, so the margin sizes below cannot turn negative. An empty
  // picture has no last pixel to repeat and leaves the bitmap untouched.
  w = std::min(w, bw);
  h = std::min(h, bh);
  if (w < 1 || h < 1) return;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    const uint8_t* last = row + static_cast<size_t>(w - 1) * bpp;
    if (bpp == 1) {
      std::memset(row + w, *last, static_cast<size_t>(bw - w));
    } else {
      for (uint8_t* p = row + static_cast<size_t>(w) * bpp; p < row + static_cast<size_t>(bw) * bpp; p += bpp)
        std::memcpy(p, last, bpp);
    }
  }
  // Whole rows, margin included, so the corner repeats the last pixel too.
  for (int32_t y = h; y < bh; ++y)
    std::memcpy(b->ScanLine(y), b->ScanLine(h - 1), static_cast<size_t>(bw) * bpp);
}

bool T3DYUV::UnlockPlane(int32_t plane, TRef<TBitmap>& bitmap) {
  TMonitorGuard guard(*this);
  OV_ASSERT(plane >= 0 && plane <= 4, u"YUVImage: plane number out of range");
  OV_ASSERT(PlaneLocks >= 1, u"YUVImage: plane unlocked without a lock");
  TRef<T3DTexture> e = std::move(locked_[plane]);
  // Given back before the checks that can return early; otherwise a failed upload would keep
  // ReleaseTextures waiting. Call this only after a LockPlane that returned a bitmap, since the
  // count falls even when the variable is empty.
  --PlaneLocks;
  if (!bitmap) return false;
  // Every plane's margin: the lock's memory holds what it held before, and
  // the sampler reads the margin at the picture's last column and row.
  {
    const bool chroma = plane == 1 || plane == 2;
    FillMargin(static_cast<TSysBitmap*>(bitmap.Get()), chroma ? Width / 2 : Width, chroma ? Height / 2 : Height);
  }
  T3DSurface* s = e ? e->GetSurface(0) : nullptr;
  if (!s) {
    bitmap.Reset();
    return false;
  }
  return s->Unlock(bitmap);
}

void T3DYUV::CommitPlanes() {
  TMonitorGuard guard(*this);
  for (int32_t p = 0; p <= 4; ++p)
    if (TVideoTexture* t = Plane(p)) t->Commit();
}

void T3DYUV::ReleaseTextures() {
  TMonitorGuard guard(*this);
  while (PlaneLocks > 0) Wait();
  for (int32_t p = 0; p <= 4; ++p)
    if (TVideoTexture* t = Plane(p)) {
      t->Owner = nullptr;  // its content is not lost: it is gone
      t->Release();
    }
  PlaneY = PlaneU = PlaneV = nullptr;
  RGBAPlane = nullptr;
  PackedPlane = nullptr;
  OnRelease = nullptr;
}

void T3DYUV::Dispose() {
  OV_ASSERT(PlaneLocks == 0, u"YUVImage: disposed with planes locked");
  if (OnRelease) {
    // Moved out and cleared first, so the callback cannot run a second time. It runs before
    // ReleaseTextures and can still reach the planes.
    auto f = std::move(OnRelease);
    OnRelease = nullptr;
    f(this);
  }
  ReleaseTextures();
  TYUVImage::Dispose();
}

// ---- TBT601Volume

namespace {

constexpr int32_t kVolumeSteps = 32;

uint32_t Channel601(double v) { return static_cast<uint32_t>(RoundHalfEven32(std::clamp(v, 0.0, 255.0))); }

}  // namespace

// Scales luma from 16..235 and chroma from 16..240 around 128, then applies the BT.601 factors.
// Cell (16, 16, 16) stands for 131.6 in the three planes and gives red 140, green 130, blue 142.
// Channel601 clamps first, as a negative or oversized value would spoil the neighbouring bytes.
uint32_t TBT601Volume::CellColor(int32_t x, int32_t y, int32_t z) {
  const double step = 255.0 / (kVolumeSteps - 1);
  const double luma = (z * step - 16) * (255.0 / 219);
  const double u = (y * step - 128) * (255.0 / 224), v = (x * step - 128) * (255.0 / 224);
  const uint32_t r = Channel601(luma + 1.402 * v);
  const uint32_t g = Channel601(luma - 0.344136 * u - 0.714136 * v);
  const uint32_t b = Channel601(luma + 1.772 * u);
  return 0xFF000000u | r << 16 | g << 8 | b;
}

T3DTexture* TBT601Volume::GetTexture() {
  if (EngineTexture) return EngineTexture.Get();
  if (!Screen || !Screen->DeviceReady()) return nullptr;
  EngineTexture = Screen->Renderer->CreateVolumeTexture(kVolumeSteps, kVolumeSteps, kVolumeSteps);
  if (EngineTexture) FillVolume();
  return EngineTexture.Get();
}

void TBT601Volume::FillVolume() {
  auto* volume = EngineTexture ? dynamic_cast<TVolumeSurface*>(EngineTexture->GetSurface(0)) : nullptr;
  if (!volume) return;
  TRef<TBitmap> locked = volume->LockBox(0, 0, 0, 0, kVolumeSteps, kVolumeSteps, kVolumeSteps);
  auto* box = dynamic_cast<TSysBitmap*>(locked.Get());
  if (!box || box->Width() < kVolumeSteps || box->Height() < kVolumeSteps * kVolumeSteps || box->BytesPerPixel() != 4)
    return;
  // Rows z * 32 + y, cells x.
  for (int32_t z = 0; z < kVolumeSteps; ++z)
    for (int32_t y = 0; y < kVolumeSteps; ++y) {
      // The slices lie below one another in a single bitmap: z = 1, y = 2 is row 34, and 1024 rows
      // are needed in total.
      uint8_t* row = box->ScanLine(z * kVolumeSteps + y);
      for (int32_t x = 0; x < kVolumeSteps; ++x) {
        const uint32_t c = CellColor(x, y, z);
        std::memcpy(row + 4 * x, &c, 4);
      }
    }
  volume->UnlockBox(0, locked);
}
