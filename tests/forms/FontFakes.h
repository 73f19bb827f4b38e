// A font service with made-up, easily computed measurements that counts
// its calls, and a guard installing a service for one test.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ovString.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "text/ovTextServices.h"

namespace font_test {

// Character advance: 3 + code mod 4 pixels.
inline int32_t CharWidth(char16_t c) { return 3 + int32_t(c % 4); }

class TFakeFontUtils : public TFontUtils {
 public:
  int32_t MetricsCalls = 0, UnderlineCalls = 0, ExtentCalls = 0, WidthCalls = 0;
  std::vector<String> Rendered;  // each rendered text, in order
  static constexpr int32_t kLeft = -1, kRight = 2, kHeight = 5;
  static constexpr TPoint kOffset{-1, -3};

  void GetFontMetrics(TFontMetrics& m, const TFontParams&) override {
    ++MetricsCalls;
    m = {4, 1, kHeight};
  }
  void GetUnderline(const TFontParams&, int32_t& position, int32_t& size) override {
    ++UnderlineCalls;
    position = -2;
    size = 1;
  }
  int32_t GetTextWidth(const TFontParams&, StringView text, int32_t start, int32_t count) override {
    ++WidthCalls;
    return Width(text, start, count);
  }
  int32_t GetTextExtent(const TFontParams&, StringView text, int32_t start, int32_t count, int32_t& a,
                        int32_t& c) override {
    ++ExtentCalls;
    a = kLeft;
    c = kRight;
    return Width(text, start, count);
  }
  // Opaque picture as wide as the text, in the text colour, with a column
  // in the second colour after each character.
  TRef<TImage> RenderText(const TFontParams& font, StringView text, int32_t start, int32_t count,
                          TPoint& offset) override {
    offset = kOffset;
    const int32_t w = Width(text, start, count);
    if (w <= 0) return nullptr;
    Rendered.emplace_back(text.substr(size_t(start), size_t(count)));
    TRef<TSysDirectWrapper> b = CreateSysDirectBitmap(w, kHeight, pfR8G8B8);
    int32_t edge = 0;
    std::vector<bool> mark(size_t(w), false);
    for (int32_t i = start; i < start + count; ++i) mark[size_t(edge += CharWidth(text[size_t(i)])) - 1] = true;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const TFColor c = mark[size_t(x)] ? font.Color2 : font.Color;
        uint8_t* p = b->ScanLine(y) + x * 3;
        p[0] = c.B, p[1] = c.G, p[2] = c.R;
      }
    return ImageFromBitmap(b.Get(), false);
  }

  static int32_t Width(StringView text, int32_t start, int32_t count) {
    int32_t w = 0;
    for (int32_t i = start; i < start + count && i < int32_t(text.size()); ++i) w += CharWidth(text[size_t(i)]);
    return w;
  }
};

// Installs a service (or none) until the end of the scope.
class TFontServiceScope {
 public:
  explicit TFontServiceScope(TRef<TFontUtils> service) : old_(FontUtils) { FontUtils = service; }
  ~TFontServiceScope() { FontUtils = old_; }
  TFontServiceScope(const TFontServiceScope&) = delete;
  TFontServiceScope& operator=(const TFontServiceScope&) = delete;

 private:
  TRef<TFontUtils> old_;
};

}  // namespace font_test
