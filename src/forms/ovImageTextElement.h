// The text layout of draw forms: one string in one font, measured through
// the process-wide font services and drawn as a picture those services
// render. Pictures are cached per colour pair (three, most recently used
// first), so a control switching between normal, hot and disabled colours
// renders each once.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovFontParams.h"
#include "foundation/ovString.h"
#include "imaging/ovImage.h"
#include "text/ovTextElement.h"

class TImageTextElement : public TTextElement {
 public:
  // Count characters of text from start (0-based; cut to the text).
  TImageTextElement(StringView text, int32_t start, int32_t count, const TFontParams& font, int32_t flags);

  void Dispose() override;
  void GetFontMetrics(TFontMetrics& metrics) override;
  // Index clamped to 0..Length: (width of index - 1 characters, width of
  // index characters), both the latter for index 0.
  TCaretPos GetCharPos(int32_t index) override;
  bool IsSameCluster(int32_t index) override;
  int32_t GetUnderlineSize() override;
  int32_t GetUnderlinePosition() override;
  int32_t GetRangeWidth(int32_t start, int32_t count) override;
  void GetExtent(TTextExtent& extent) override;
  TRef<TTextElement> CreateSubElement(int32_t start, int32_t count) override;

  bool HasText() const { return !Text.empty(); }
  // The picture for the font's current colour pair (rendered on the first
  // request for that pair), nil for an empty text; offset is where its
  // top-left lies relative to the text origin.
  TImage* GetBitmap(TPoint& offset);

  const String& GetText() const { return Text; }
  int32_t CachedBitmapCount() const { return bitmapCount_; }

 private:
  struct TSlot {
    TRef<TImage> Bitmap;
    TFontParams Key;  // only the colour fields matter
  };
  // The slot for key, moved to the front on a hit; else a fresh slot or
  // the least recently used one, emptied and moved to the front.
  int32_t FindSlot(const TFontParams& key);
  void MeasureUnderline();

  String Text;
  TSlot slots_[3];
  int32_t bitmapCount_ = 0;
  TPoint offset_{0, 0};
  int32_t underlinePosition_ = 0;
  int32_t underlineSize_ = INT32_MAX;  // INT32_MAX: not measured yet
  TFontMetrics metrics_;
  TTextExtent extent_;
  uint8_t cached_ = 0;  // bit 0: metrics_, bit 1: extent_
};

// Nil when no font services are installed.
TRef<TImageTextElement> CreateImageTextElement(StringView text, int32_t start, int32_t count,
                                               const TFontParams& font, int32_t flags);
