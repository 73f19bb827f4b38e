// The configurable button bar: a grid of textured background cells, one of
// which holds a row of buttons. Each button has a background and a button
// image per state (normal, hover, pressed, disabled), optional grey
// variants and an optional second image set shown while the show does not
// play. The bar composes everything into its Picture, redraws only what is
// dirty, reports it through OnChanged, tracks hover and press and reports a
// click with the button's index in Buttons.
//
// The description (object text):
//   [Common] RecommendedScale, ColsCount, RowsCount
//   [CellWithObjects] Cell=col,row  LeftOffset TopOffset RightOffset BottomOffset
//   [Cell(c:r)] TextureType ("repeat"), Bounds=x,y,w,h, flnm_Texture
//   [Objects] Count;  [ObjectN] ShiftPressed GrayNormal GrayDisabled Space Left Top
//   [Action-<name>] ActionType Action, Btn/Bg texture bounds and files per state
//
// Texture names stay inside the description's folder: a rooted name or one
// with a ".." step is not loaded. A missing texture draws nothing; a grid
// of more than kMaxNavCells cells, or a bar or part of one larger than
// kMaxNavBarSide, fails an assertion (no bar), and so does memory running
// out while the description is read. A grey or dimmed cut-out holds only
// the part of its rectangle that lies on its texture.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovIni.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"
#include "show/CustomNavBar.h"

class TNavBar;

// The most cells a grid may have.
constexpr int64_t kMaxNavCells = 4096;
// The largest bar: at most kMaxNavBarSide pixels a side and kMaxNavBarPixels
// in all. A cell or image rectangle wider or higher than a side, or cells
// and buttons that lay out a larger bar, fail an assertion (no bar).
constexpr int32_t kMaxNavBarSide = 8192;
constexpr int64_t kMaxNavBarPixels = int64_t{8192} * 2048;

// Comma-separated values: commas inside double quotes do not split (the
// quotes stay), each value is trimmed of blanks and control characters.
std::vector<String> SplitValues(StringView text);
// x, y, width, height as (x, y, x + width, y + height); a value that is not
// an integer counts as 0. Sums past the 32-bit range saturate. The count of
// values goes to count; the rectangle is meaningful only when it is 4.
TRect NavBoundsFromText(StringView text, int32_t& count);
// The code of an "ActionType" value (lower-cased): home 1 .. exit 7, else 0.
uint8_t NavActionCode(StringView text);

// A loaded texture file with its grey and dimmed cut-outs.
class TBmpCacheItem : public TRefObject {
 public:
  // Nil when the file could not be loaded.
  TRef<TSysBitmap> Bitmap;

  // Without grey and dimmed: Bitmap, rect unchanged. Otherwise the stored
  // (made on first use) cut-out of the part of rect on the bitmap, grey or
  // grey and dimmed, and rect keeps its size placed at the cut-out's
  // coordinates: (0, 0, rect's width, rect's height) when rect begins on the
  // bitmap (the cut-out has that size when rect lies wholly on it). Nil when
  // there is no bitmap or rect is empty; nil with rect := (0, 0, width,
  // height) when rect misses the bitmap (nothing of it would show).
  TSysBitmap* GetBitmap(TRect& rect, bool grey, bool dimmed);

 private:
  std::map<std::tuple<int32_t, int32_t, int32_t, int32_t, bool>, TRef<TSysBitmap>> derived_;
};

// Texture files by lower-cased name, each loaded once per bar.
class TBmpCache : public TRefObject {
 public:
  explicit TBmpCache(TNavBar* owner) : owner_(owner) {}
  // The item of the name, loaded through the bar's LoadBitmap on first use.
  TBmpCacheItem* GetItem(const String& name);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void Clear() { items_.clear(); }

 private:
  TNavBar* owner_;
  std::map<String, TRef<TBmpCacheItem>> items_;
};

// One background cell.
struct TNavCell {
  TSysBitmap* Texture = nullptr;  // held by the cache
  TRect TextureRect{0, 0, 0, 0};
  bool Repeat = false;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  TRect Rect() const;
};

// The background grid, cells addressed by column and row from 1.
class TNavCells {
 public:
  // Nil for a column or row outside 1..columns, 1..rows.
  TNavCell* Get(int32_t column, int32_t row);
  void Resize(int32_t columns, int32_t rows);
  void Clear() { cells_.clear(); columns_ = rows_ = 0; }

 private:
  std::vector<TNavCell> cells_;
  int32_t columns_ = 0, rows_ = 0;
};

// Button states.
enum : uint8_t { nsNormal = 0, nsHover = 1, nsPressed = 2, nsDisabled = 3 };

// One button.
class TNavObject {
 public:
  uint8_t ActionType = 0;
  String Action;
  uint8_t State = nsNormal;
  // Per state: normal, hover, pressed, disabled.
  std::array<TSysBitmap*, 4> BtnImage{};
  std::array<TRect, 4> BtnRect{};
  std::array<TSysBitmap*, 4> BgImage{};
  std::array<TRect, 4> BgRect{};
  std::array<TSysBitmap*, 4> PlayImage{};
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  int32_t Space = 0;
  int32_t ShiftPressed = 0;
  bool GreyNormal = false, GreyDisabled = false, HasPlay = false;

  TRect Rect() const;
  bool HitTest(int32_t x, int32_t y) const;
  // Composites the background and button images of the state; the Play
  // images when playImages and the object has them.
  void Draw(TSysBitmap& picture, bool playImages) const;
};

class TNavBar : public TCustomNavBar {
 public:
  TNavBar();

  void Load(TRef<TIniFile> description, const String& folder) override;
  void SetButtons(const std::vector<int32_t>& indexes, int32_t count) override;
  void MouseEvent(int32_t button, uint8_t shift, int32_t x, int32_t y, uint8_t action) override;
  void Update(double time) override;
  void SetVolume(double) override {}
  void SetMaxWidth(int32_t) override {}
  void FitToHeight(int32_t) override {}
  void SetScale(double) override {}
  void Dispose() override;

  // Unions rect into the dirty area (an empty rectangle adds nothing).
  void Invalidate(const TRect& rect);
  // Redraws the dirty area, then reports it and clears it.
  void Redraw();

  // Read-only views for the host and tests.
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t ObjectCount() const { return static_cast<int32_t>(objects_.size()); }
  const TNavObject& Object(int32_t i) const { return objects_[static_cast<size_t>(i)]; }
  TNavCell* Cell(int32_t column, int32_t row) { return cells_.Get(column, row); }
  TBmpCache& Cache() { return *cache_; }
  const String& Folder() const { return folder_; }
  // Sets the state of object i as the bar's own mouse handling does
  // (invalidating what changes); no redraw.
  void SetObjectState(int32_t i, uint8_t state);

 private:
  void ReadDescription(TRef<TIniFile> description, const String& folder);
  void ReadButtons();
  void Layout();
  bool PlayImagesShown();
  void ReadObject(int32_t i, const String& actionName);

  TRef<TIniFile> description_;
  String folder_;
  int32_t width_ = 0, height_ = 0;
  int32_t columns_ = 0, rows_ = 0;
  TNavCells cells_;
  std::vector<TNavObject> objects_;
  int32_t leftOffset_ = 0, topOffset_ = 0, rightOffset_ = 0, bottomOffset_ = 0;
  int32_t objectColumn_ = 1, objectRow_ = 1;
  TRef<TBmpCache> cache_;
  TRect dirty_{0, 0, 0, 0};
  bool lastPlaying_ = true;
  bool firstUpdate_ = true;
  bool pressed_ = false;
  int32_t pressedIndex_ = -1;
  bool mouseInside_ = false;
  bool loaded_ = false;
};

// The factory of the button bar: ignores the kind.
TRef<TCustomNavBar> CreateNavBar(const String& kind);
// Puts CreateNavBar into NavBarFactory (once; later calls do nothing).
void InstallNavBar();
