// Colour-grading lookup tables: 32 steps per axis, step n standing for the
// level 8n + n div 4. A three-dimensional table is an image 32 cells wide
// and 1024 rows high, the cell of (x, y, z) at column x of row z * 32 + y,
// x the red axis, y the green one, z the blue one. Cells are blue, green,
// red (and alpha in 32-bit tables).
#pragma once

#include <cstdint>

#include <functional>

#include "imaging/SysBitmap.h"
#include "imaging/ovColorProfile.h"
#include "render/Dev3DApp2.h"
#include "show/ovVekObjectFilters.h"

inline constexpr int32_t LUTSteps = 32;
inline constexpr int32_t LUTWidth = 32;
inline constexpr int32_t LUTRows = 1024;

// The level of step n (0..31).
inline int32_t LUTLevel(int32_t n) { return 8 * n + n / 4; }

// The rows of a bitmap as a table for the filters.
TLockedLUT LockedLUTOf(const TSysBitmap& bitmap);

// The identity table into a 32 x 1024 bitmap of 3-byte cells.
void FillIdentityLUT(TSysBitmap& bitmap);
// Adds the identity table, each byte modulo 256, to a 32 x 1024 table of
// 3-byte differences.
void AddIdentityLUT(TSysBitmap& bitmap);
// The identity table into a 32 x 1024 image of 32-bit cells (alpha 255).
void FillIdentityLUT32(TSysBitmap& image);
// The RGB colours of limited-range BT.601 video: cell (x, y, z) holds the
// colour of luma L(z), blue difference L(y) and red difference L(x).
void FillYUVLUT(TSysBitmap& image);
// The one-dimensional table: every row holds (i, i, i, 255) at cell i.
void FillIdentityRows(TSysBitmap& image);

// Whether the player runs without colour management; false until the
// player installs its setting.
std::function<bool()>& ColorManagementDisabledHook();
bool ColorManagementDisabled();

// The base table of video pictures (rgb: the RGB identity; otherwise the
// YUV table) mapped to profile (nil: the default profile; ignored while
// colour management is off). One table per kind is kept and shared until a
// request for another profile replaces it; the caller gets its own
// reference, so a replaced table stays valid for whoever still uses it.
TRef<TSysBitmap> GetColorManagedLUT(bool rgb, TColorProfile* profile);
// How many tables GetColorManagedLUT has made since the process started
// (a request served from the kept table makes none).
uint64_t ColorManagedLUTBuilds();

// Fills a lookup image: the base table (source when given, else the
// identity: 32 x 1024 for a volume, the one-dimensional rows otherwise),
// then the filter chain (every row of a volume; row 0 of the rows, which
// the per-channel filters copy down).
void FillGradeImage(TSysBitmap& image, TSysBitmap* source, bool volume, TObjectFilter* filters);

// How many lookup textures have been filled (uploaded) since the process
// started.
uint64_t ColorGradeTextureFills();

// One key frame's lookup texture: a 32 x 32 x 32 volume or a 256 x 16
// one-dimensional texture, made and filled on first use and again after
// new filters or a device change.
class TCustomColorGradeTexture : public TCustomColoringTexture {
 public:
  TCustomColorGradeTexture(T3DScreen* screen, bool volume);

  bool OwnsSource = false;
  TSysBitmap* Source = nullptr;  // a reference of its own only when OwnsSource
  bool Volume = false;
  TObjectFilter* Filters = nullptr;  // the owner keeps the chain alive

  void Dispose() override;
  void FillVolume() override;
  // The texture, made and filled when missing; nil while the device is not ready.
  virtual T3DTexture* GetTexture();

  void SetSource(TSysBitmap* bitmap, bool owned);
  T3DTexture* SetFilters(TObjectFilter* chain);
};
