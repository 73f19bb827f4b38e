// Fonts from font parameters, measurement with overhangs, and text drawn
// into bitmaps, through the GDI subset. The one place where fonts are made.
//
// Start positions are 0-based; counts are UTF-16 units.
#pragma once

#include <cstdint>

#include "foundation/ovFontParams.h"
#include "foundation/ovString.h"
#include "platform/win32/winFonts.h"
#include "text/ovTextServices.h"

// Result of measuring a substring in a DC.
struct TTextMeasure {
  int32_t Width = 0;  // including the overhangs
  int32_t Height = 0;
  int32_t LeftOverhang = 0;  // min(A of the first character, 0)
  int32_t InnerWidth = 0;    // Width - LeftOverhang - RightOverhang
  int32_t RightOverhang = 0;  // min(C of the last character, 0)
  int32_t Ascent = 0;
  int32_t Descent = 0;
};

void GetScreenDPI(int32_t& dpiX, int32_t& dpiY);
// A face name of 32 or more characters becomes "Arial"; the height is
// -round(dpi * size / 72), ties to even. Always true.
bool MakeLogFont(win32::LOGFONTW& lf, int32_t dpi, StringView name, float size, uint8_t style);
win32::HFONT CreateFontFromParams(StringView name, int32_t dpi, float size, uint8_t style);
// At the screen's vertical DPI; the caller selects it and deletes it.
win32::HFONT CreateFontHandle(const TFontParams& font);
void LogFontToFontParams(const win32::LOGFONTA& lf, int32_t dpi, TFontParams& font);
// The user-interface font: the system's default sans-serif family at 9
// points, button text on button face, opaque.
void GetSystemFont(TFontParams& font);
// Zeros on failure.
void GetCharABC(win32::ABC& abc, win32::HDC dc, char16_t ch);
void ReadTextMetrics(TFontMetrics& metrics, win32::HDC dc);
void GetFontTextMetrics(TFontMetrics& metrics, const TFontParams& font);
// Width of text[start .. start + count - 1] (clipped to the text) in the
// DC's font, grown by the negative overhangs of the first character's A and
// the last character's C; 0 and zero overhangs for an empty range.
int32_t GetTextExtentABC(win32::HDC dc, StringView text, int32_t start, int32_t count, int32_t& leftOverhang,
                         int32_t& rightOverhang);
void MeasureTextRun(TTextMeasure& m, win32::HDC dc, StringView text, int32_t start, int32_t count);
void MeasureText(TTextMeasure& m, const TFontParams& font, StringView text, int32_t start, int32_t count);
// Text colour from Color; ColorFlag set: transparent background, else
// opaque with Color2.
void SetDCTextColors(win32::HDC dc, const TFontParams& font);
inline void ApplyFontColors(win32::HDC dc, const TFontParams& font) { SetDCTextColors(dc, font); }
// The box a measured substring draws into, relative to its origin.
TRect TextRect(const TFontParams& font, StringView text, int32_t start, int32_t count);

class TWinFontUtils : public TFontUtils {
 public:
  void GetDefaultFont(TFontParams& font) override;
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) override;
  void GetUnderline(const TFontParams& font, int32_t& position, int32_t& size) override;
  int32_t GetTextExtent(const TFontParams& font, StringView text, int32_t start, int32_t count,
                        int32_t& leftOverhang, int32_t& rightOverhang) override;
  // A 32-bit bitmap (A8R8G8B8) with the background made transparent when
  // ColorFlag is set, else a 24-bit one on Color2.
  TRef<TImage> RenderText(const TFontParams& font, StringView text, int32_t start, int32_t count,
                           TPoint& offset) override;
};
