/*
 * Builds colour lookup tables and uploads them as grading textures. The filling functions write
 * identity or video-to-RGB cells straight into bitmap memory, and GetColorManagedLUT puts two of
 * them behind a mutex-guarded cache with one slot per kind. FillGradeImage runs a filter chain
 * over a base table. The texture class joins these steps: SetFilters drops the device texture,
 * GetTexture makes a new one once the device is ready, and FillVolume locks it, has FillGradeImage
 * write into the locked memory and unlocks it.
 */
#include "show/ColorGradeGenerator.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "imaging/ovPixelFormat.h"

namespace {

// The fillers step raw pointers by cellBytes, so the cell size must match exactly, while a larger
// bitmap passes and keeps its extra cells untouched.
void CheckTable(const TSysBitmap& b, int32_t cellBytes) {
  OV_ASSERT(b.Width() >= LUTWidth && b.Height() >= LUTRows && b.BytesPerPixel() == cellBytes, u"Bad lookup table");
}

// Visits every cell of a 32 x 1024 table with its red, green and blue steps.
template <typename F>
void ForEachCell(const TSysBitmap& b, int32_t cellBytes, F&& f) {
  for (int32_t z = 0; z < LUTSteps; ++z)
    for (int32_t y = 0; y < LUTSteps; ++y) {
      // Blue slices are stacked downwards: z = 2, y = 5 is row 69. The pointer is fetched anew per
      // row, so row padding does no harm.
      uint8_t* p = b.ScanLine(z * LUTSteps + y);
      for (int32_t x = 0; x < LUTSteps; ++x, p += cellBytes) f(p, x, y, z);
    }
}

// Clamping comes before the cast to a byte, since a cast alone would wrap: luma step 31 (level
// 255) scales to about 278 and must end as 255, not 22.
uint8_t YUVChannel(double v) { return static_cast<uint8_t>(std::clamp(TruncToInt32(ToSingle(v)), 0, 255)); }

}  // namespace

TLockedLUT LockedLUTOf(const TSysBitmap& bitmap) {
  return {bitmap.ScanLines()};
}

void FillIdentityLUT(TSysBitmap& bitmap) {
  CheckTable(bitmap, 3);
  ForEachCell(bitmap, 3, [](uint8_t* p, int32_t x, int32_t y, int32_t z) {
    p[0] = static_cast<uint8_t>(LUTLevel(z));
    p[1] = static_cast<uint8_t>(LUTLevel(y));
    p[2] = static_cast<uint8_t>(LUTLevel(x));
  });
}

void AddIdentityLUT(TSysBitmap& bitmap) {
  CheckTable(bitmap, 3);
  ForEachCell(bitmap, 3, [](uint8_t* p, int32_t x, int32_t y, int32_t z) {
    // The cast drops the carry, which lets a byte stand for a negative difference: 250 (that is,
    // -6) plus level 132 gives 126.
    p[0] = static_cast<uint8_t>(p[0] + LUTLevel(z));
    p[1] = static_cast<uint8_t>(p[1] + LUTLevel(y));
    p[2] = static_cast<uint8_t>(p[2] + LUTLevel(x));
  });
}

void FillIdentityLUT32(TSysBitmap& image) {
  CheckTable(image, 4);
  ForEachCell(image, 4, [](uint8_t* p, int32_t x, int32_t y, int32_t z) {
    p[0] = static_cast<uint8_t>(LUTLevel(z));
    p[1] = static_cast<uint8_t>(LUTLevel(y));
    p[2] = static_cast<uint8_t>(LUTLevel(x));
    p[3] = 255;
  });
}

void FillYUVLUT(TSysBitmap& image) {
  CheckTable(image, 4);
  ForEachCell(image, 4, [](uint8_t* p, int32_t x, int32_t y, int32_t z) {
    // Step 2 is level 16, video black, and gives luma 0; steps 0 and 1 go negative and rely on the
    // clamp in YUVChannel.
    const double luma = (LUTLevel(z) - 16) * 1.1643835616438356;
    const double u = LUTLevel(y) - 128;
    const double v = LUTLevel(x) - 128;
    p[2] = YUVChannel(luma + 1.596 * v);
    p[1] = YUVChannel(luma - 0.813 * v - 0.391 * u);
    p[0] = YUVChannel(luma + 2.018 * u);
    p[3] = 255;
  });
}

void FillIdentityRows(TSysBitmap& image) {
  OV_ASSERT(image.Width() >= 256 && image.Height() >= 1 && image.BytesPerPixel() == 4, u"Bad lookup table");
  uint8_t* row = image.ScanLine(0);
  for (int32_t i = 0; i < 256; ++i) {
    row[4 * i] = row[4 * i + 1] = row[4 * i + 2] = static_cast<uint8_t>(i);
    row[4 * i + 3] = 255;
  }
  for (int32_t y = 1; y < image.Height(); ++y) std::copy_n(row, 256 * 4, image.ScanLine(y));
}

std::function<bool()>& ColorManagementDisabledHook() {
  static std::function<bool()> hook;
  return hook;
}

bool ColorManagementDisabled() {
  const std::function<bool()>& hook = ColorManagementDisabledHook();
  // An empty std::function throws when called, so it is tested first.
  return hook && hook();
}

namespace {

struct TManagedSlot {
  TRef<TSysBitmap> Table;
  bool Managed = false;  // made for a profile
  String ProfileName;
};

struct TManagedCache {
  std::mutex Lock;
  TManagedSlot Slots[2];  // 0 YUV, 1 RGB
};

TManagedCache& ManagedCache() {
  static TManagedCache cache;
  return cache;
}

}  // namespace

namespace in_ColorGradeGenerator {

std::atomic<uint64_t> ManagedBuilds{0};

}  // namespace in_ColorGradeGenerator

// The lock is held through the build, so a second caller asking for the same table waits and then
// gets the kept one.
TRef<TSysBitmap> GetColorManagedLUT(bool rgb, TColorProfile* profile) {
  TManagedCache& cache = ManagedCache();
  std::lock_guard<std::mutex> guard(cache.Lock);
  TManagedSlot& slot = cache.Slots[rgb ? 1 : 0];
  if (ColorManagementDisabled())
    profile = nullptr;
  else if (!profile)
    profile = DefaultColorProfile();
  const String name = profile ? profile->Name() : String();
  // Profiles are matched by name, not by pointer. The Managed flag is compared too, because a
  // profile with an empty name would otherwise match the unmanaged table.
  if (slot.Table && slot.Managed == (profile != nullptr) && slot.ProfileName == name) return slot.Table;

  in_ColorGradeGenerator::ManagedBuilds.fetch_add(1, std::memory_order_relaxed);
  TRef<TSysBitmap> table = CreateSysBitmap(LUTWidth, LUTRows, pfA8R8G8B8);
  if (rgb)
    FillIdentityLUT32(*table);
  else
    FillYUVLUT(*table);
  if (profile) {
    if (TRef<TColorTransform> t = CreateColorTransform(rgb ? SRGBColorProfile() : YUVsRGBColorProfile(), profile))
      t->Transform(table.Get());
  }
  slot.Table = table;  // the old table lives on in its holders
  slot.Managed = profile != nullptr;
  slot.ProfileName = name;
  return table;
}

uint64_t ColorManagedLUTBuilds() { return in_ColorGradeGenerator::ManagedBuilds.load(std::memory_order_relaxed); }

void FillGradeImage(TSysBitmap& image, TSysBitmap* source, bool volume, TObjectFilter* filters) {
  if (source)
    image.CopyFrom(source);
  else if (volume)
    FillIdentityLUT32(image);
  else
    FillIdentityRows(image);
  // The one-dimensional table passes a single row, whatever the height of the image.
  if (filters) ApplyChainToLUT(filters, LockedLUTOf(image), image.Width(), volume ? image.Height() : 1);
}

namespace {

std::atomic<uint64_t> textureFills{0};

}  // namespace

uint64_t ColorGradeTextureFills() { return textureFills.load(std::memory_order_relaxed); }

TCustomColorGradeTexture::TCustomColorGradeTexture(T3DScreen* screen, bool volume)
    : TCustomColoringTexture(screen), Volume(volume) {}

void TCustomColorGradeTexture::Dispose() {
  if (OwnsSource) TRefObject::Free(Source);
  Source = nullptr;
  TCustomColoringTexture::Dispose();
}

// Leaves an existing texture as it is; the new source is read when FillVolume next runs.
void TCustomColorGradeTexture::SetSource(TSysBitmap* bitmap, bool owned) {
  if (OwnsSource) TRefObject::Free(Source);
  OwnsSource = owned;
  Source = bitmap;
}

T3DTexture* TCustomColorGradeTexture::SetFilters(TObjectFilter* chain) {
  Filters = chain;
  // Must precede GetTexture, which returns an existing texture without refilling it.
  ReleaseDeviceObjects();
  return GetTexture();
}

T3DTexture* TCustomColorGradeTexture::GetTexture() {
  if (EngineTexture) return EngineTexture.Get();
  if (!Screen || !Screen->DeviceReady()) return nullptr;
  EngineTexture = Volume ? Screen->Renderer->CreateVolumeTexture(LUTSteps, LUTSteps, LUTSteps)
                         : Screen->Renderer->CreateTexture(tfColor, {256, 16}, {256, 16}, false);
  if (EngineTexture) FillVolume();
  return EngineTexture.Get();
}

void TCustomColorGradeTexture::FillVolume() {
  T3DSurface* surface = EngineTexture->GetSurface(0);
  if (!surface) return;
  auto* volume = Volume ? dynamic_cast<TVolumeSurface*>(surface) : nullptr;
  if (Volume && !volume) return;
  TRef<TBitmap> locked = Volume ? volume->LockBox(0, 0, 0, 0, LUTSteps, LUTSteps, LUTSteps)
                                : surface->Lock(TRect{0, 0, 256, 16}, false);
  auto* image = dynamic_cast<TSysBitmap*>(locked.Get());
  if (!image) return;
  // For a volume without a source, the locked box has to appear as an image of at least 32 x 1024
  // four-byte cells, or CheckTable asserts.
  FillGradeImage(*image, Source, Volume, Filters);
  textureFills.fetch_add(1, std::memory_order_relaxed);
  if (Volume)
    volume->UnlockBox(0, locked);
  else
    surface->Unlock(locked);
}
