// A read-only view of a frame atlas (a grid of equally sized frames in one
// picture) with every frame widened by a one-pixel border that repeats the
// frame's own edge pixels, so that bilinear sampling of one frame never
// reads its neighbours. In 32-bit pixels the border is transparent. Nothing
// is copied: rows are read from the source on demand.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"

class TTileBitmap : public TBitmap {
  OV_BITMAP_CLASS(TTileBitmap, TBitmap)

 public:
  // The widened picture: source width + 2 x columns by source height +
  // 2 x rows, the source's format. Columns and rows below 1, or a grid finer
  // than the source, are assertion failures. Source columns or rows beyond
  // the last whole frame are not shown.
  TTileBitmap(TSysBitmap* source, int32_t columns, int32_t rows, bool ownsSource);

  TSysBitmap* Source() const { return source_; }
  int32_t TileWidth() const { return tileWidth_; }
  int32_t TileHeight() const { return tileHeight_; }
  bool IsBorderColumn(int32_t x) const { return borderColumns_[static_cast<size_t>(x)] != 0; }
  // How far a pixel of the widened picture steps back into the source, and
  // whether its row (or column) is a border.
  void SourceShift(int32_t x, int32_t y, int32_t& shiftX, int32_t& shiftY, bool& borderRow) const;

  int32_t GetPixels(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;
  void GetPixels8(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;
  void GetPixels16(std::span<uint16_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;
  void GetPixels24(std::span<TFColor> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;
  // Border pixels get alpha 0.
  void GetPixels32(std::span<uint32_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) override;

  void Dispose() override;

 private:
  template <typename T>
  void CopyRun(std::span<T> buffer, int32_t pos, int32_t x, int32_t y, int32_t count, bool clearBorderAlpha);

  TSysBitmap* source_ = nullptr;
  bool ownsSource_ = false;
  int32_t tileWidth_ = 0, tileHeight_ = 0;
  std::vector<uint8_t> borderColumns_;
};
