/*
 * Holds one fixed run of text in one font and keeps what the font services answer about it.
 * Metrics, extent and underline are fetched on the first request and then reused. GetBitmap goes
 * through FindSlot, which leaves the wanted slot at index 0, and renders only when that slot is
 * empty. One offset_ serves all slots, as they differ in colours only.
 */
#include "forms/ovImageTextElement.h"

#include <algorithm>
#include <utility>

#include "text/ovTextServices.h"

TImageTextElement::TImageTextElement(StringView text, int32_t start, int32_t count, const TFontParams& font,
                                     int32_t flags)
    : TTextElement(font, flags) {
  // For a text of 5 characters, start 3 and count 10 give s = 3 and n = 2. A negative start
  // becomes 0 without shortening count.
  const int64_t size = static_cast<int64_t>(text.size());
  const int64_t s = std::clamp<int64_t>(start, 0, size);
  const int64_t n = std::clamp<int64_t>(count, 0, size - s);
  Text = String(text.substr(static_cast<size_t>(s), static_cast<size_t>(n)));
  Length = static_cast<int32_t>(Text.size());
}

void TImageTextElement::Dispose() {
  for (TSlot& s : slots_) s.Bitmap.Reset();
  bitmapCount_ = 0;
  TTextElement::Dispose();
}

void TImageTextElement::GetFontMetrics(TFontMetrics& metrics) {
  if ((cached_ & 1) == 0) {
    metrics_ = TFontMetrics{};
    if (FontUtils) FontUtils->GetFontMetrics(metrics_, Font);
    cached_ |= 1;
  }
  metrics = metrics_;
}

TCaretPos TImageTextElement::GetCharPos(int32_t index) {
  const int32_t c = std::clamp(index, 0, Length);
  // Widths of no characters are 0.
  const int32_t after = c == 0 ? 0 : GetCachedWidth(0, c);
  const int32_t before = c <= 1 ? 0 : GetCachedWidth(0, c - 1);
  return {before, after};
}

bool TImageTextElement::IsSameCluster(int32_t) { return false; }

void TImageTextElement::MeasureUnderline() {
  // Position and size are fetched together, so the size alone can mark both as measured.
  if (underlineSize_ != INT32_MAX) return;
  int32_t pos = 0, size = 0;
  if (FontUtils) FontUtils->GetUnderline(Font, pos, size);
  underlinePosition_ = pos;
  // A font reporting the sentinel itself must not be measured forever.
  underlineSize_ = size == INT32_MAX ? INT32_MAX - 1 : size;
}

int32_t TImageTextElement::GetUnderlineSize() {
  MeasureUnderline();
  return underlineSize_;
}

int32_t TImageTextElement::GetUnderlinePosition() {
  MeasureUnderline();
  return underlinePosition_;
}

int32_t TImageTextElement::GetRangeWidth(int32_t start, int32_t count) {
  return FontUtils ? FontUtils->GetTextWidth(Font, Text, start, count) : 0;
}

void TImageTextElement::GetExtent(TTextExtent& extent) {
  if ((cached_ & 2) == 0) {
    extent_ = TTextExtent{};
    if (FontUtils && Length > 0) {
      int32_t a = 0, c = 0;
      const int32_t w = FontUtils->GetTextExtent(Font, Text, 0, Length, a, c);
      // The middle part is what the two ends leave of the whole width: w 50, a 2 and c 3 give 45.
      extent_ = {a, w - a - c, c, w};
    }
    cached_ |= 2;
  }
  extent = extent_;
}

TRef<TTextElement> TImageTextElement::CreateSubElement(int32_t start, int32_t count) {
  // The range counts from this element's own text, not from the string it was cut from.
  return MakeRef<TImageTextElement>(Text, start, count, Font, Flags);
}

int32_t TImageTextElement::FindSlot(const TFontParams& key) {
  for (int32_t i = 0; i < bitmapCount_; ++i) {
    if (SameColorPair(slots_[i].Key, key)) {
      // Brings the hit to the front and moves the slots before it back by one: A B C with a hit on
      // C becomes C A B.
      std::rotate(slots_, slots_ + i, slots_ + i + 1);
      return 0;
    }
  }
  // A new pair takes the front at once: the back then always holds the
  // least recently used picture, which a full cache gives up.
  if (bitmapCount_ < 3) ++bitmapCount_;
  std::rotate(slots_, slots_ + bitmapCount_ - 1, slots_ + bitmapCount_);
  slots_[0].Bitmap.Reset();
  slots_[0].Key = key;
  return 0;
}

TImage* TImageTextElement::GetBitmap(TPoint& offset) {
  offset = offset_;
  if (Text.empty()) return nullptr;
  // Slots are told apart by colours alone, so nothing else in Font that shapes the picture may
  // change once one is cached.
  TSlot& s = slots_[FindSlot(Font)];
  if (!s.Bitmap && FontUtils) s.Bitmap = FontUtils->RenderText(Font, Text, 0, Length, offset_);
  offset = offset_;
  // The slot keeps the reference; the pointer holds until the slot is reused or the element
  // disposed. After a failed rendering the slot stays empty and the next request tries again.
  return s.Bitmap.Get();
}

TRef<TImageTextElement> CreateImageTextElement(StringView text, int32_t start, int32_t count,
                                               const TFontParams& font, int32_t flags) {
  if (!FontUtils) return nullptr;
  return MakeRef<TImageTextElement>(text, start, count, font, flags);
}
