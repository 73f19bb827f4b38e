// The text element on the GDI subset: a text split into runs, one per font
// actually used (the requested font, a substitute, or the not-found font),
// ordered visually for mixed-direction text and shaped run by run, with
// glyphs, caret positions, clusters and the ink extent. Also the font
// enumeration worker.
//
// Positions are 0-based; counts are UTF-16 units.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/ovFontParams.h"
#include "foundation/ovString.h"
#include "platform/win32/winFonts.h"
#include "text/ovTextElementEx.h"
#include "text/ovTextServices.h"

// One run of the element's text in one font.
struct TTextRun {
  TFontParams Font;  // a substitute carries its own name and fitted size
  int32_t Start = 0;
  int32_t Length = 0;
  int32_t GlyphCount = 0;
  int32_t Width = 0;
  bool Found = false;  // false: no installed font has these characters
};

// Asked before a run in a found substitute font is accepted (start 0-based).
using TSubstituteEvent = std::function<void(StringView text, int32_t start, int32_t length, const TFontParams& font,
                                            bool found, bool& accept)>;
using TGetDCEvent = std::function<win32::HDC()>;
using TReleaseDCEvent = std::function<void(win32::HDC)>;

// Characters no installed font has are drawn in this font and measured as
// NotFoundChar. Linux has no Windows symbol font: DejaVu Sans with the
// frowning face U+2639, the picture the symbol font shows for its "L".
extern String NotFoundFontName;
extern const char16_t NotFoundChar;

// The set style bits as "Bold", "Italic", "Underline", "StrikeOut", joined by
// commas.
String StyleNames(uint8_t style);
// A size at which the font's height is about h pixels.
float FitSizeToHeight(TFontParams font, int32_t h);

class TWinTextElement : public TTextElementEx {
 public:
  // A size that is not above 0 (or not a number) becomes 8 points.
  TWinTextElement(const TFontParams& font, int32_t flags);
  void Dispose() override;

  void GetFontMetrics(TFontMetrics& metrics) override;
  TCaretPos GetCharPos(int32_t index) override;
  bool IsSameCluster(int32_t index) override;
  int32_t GetUnderlineSize() override;
  int32_t GetUnderlinePosition() override;
  int32_t GetRangeWidth(int32_t start, int32_t count) override;
  void GetExtent(TTextExtent& extent) override;
  TRef<TTextElement> CreateSubElement(int32_t start, int32_t count) override;
  void GetLineRect(TRect& r, TPoint origin) override;
  int32_t GetGlyphCount() override { return GlyphCount; }
  void GetGlyphInfo(int32_t index, TGlyphInfo& info) override;
  // Inserts source[start .. start + count - 1] (clipped) before character
  // pos (below 0: at the start; beyond the text: appended), then lays the
  // whole text out again.
  virtual void InsertText(int32_t pos, StringView source, int32_t start, int32_t count);

  String Text;
  std::vector<TTextRun> Runs;
  TFontMetrics Metrics;
  TTextExtent Extent;
  // Caret x before each character in logical order, plus the caret after
  // the last one.
  std::vector<int32_t> CharPos;
  // Per character: index in Glyphs of the first glyph of its cluster.
  std::vector<int32_t> CharGlyph;
  // All shaped glyphs of all runs (sized by what the shaping returned).
  std::vector<uint16_t> Glyphs;
  int32_t GlyphCount = 0;
  TSubstituteEvent OnSubstitute;
  TGetDCEvent OnGetDC;
  TReleaseDCEvent OnReleaseDC;

 private:
  // What GetGlyphInfo tells of the glyphs of one run, measured once per
  // layout: asking glyph by glyph must not shape the whole run each time.
  struct TRunGlyphs {
    bool Measured = false;
    int32_t Ascent = 0, Descent = 0;
    std::vector<int32_t> PenX;  // [g]: the run's first g advances summed
    std::vector<int> Advance;   // the shaped advances
    std::vector<win32::ABC> Abc;  // empty when the widths are not known
  };
  std::vector<TRunGlyphs> runGlyphs_;  // by run; cleared by Layout
  std::mutex runGlyphsLock_;
  const TRunGlyphs& MeasureRun(size_t run, int32_t base);

  win32::HDC AcquireDC();
  void ReleaseMeasureDC(win32::HDC dc);
  void Layout();
  void ReorderRuns(win32::HDC dc);
  void ShapeRun(win32::HDC dc, TTextRun& run, int32_t mode, int64_t& leftBearing, int64_t& rightEdge);
};

// The font enumeration worker. Its thread lists the installed families (the
// family names of the font coverage service first, then every enumerated
// family that is not a vertical "@" face and not yet listed, with its
// TFontInfo), sorts them without duplicates, publishes them in FontNames,
// then, until it is told to stop, loads every family once: "Sample" laid
// out at a size fitted to 22 pixels.
class TWinFontThread : public TFontThread {
 public:
  // Starts the worker on its own thread; false when it could not start or
  // has started before.
  bool StartWorker();
  // The worker's body.
  void Execute();

  // Families loaded so far.
  std::atomic<int32_t> FontsLoaded{0};

 protected:
  // Lays "Sample" out in font (the family, no style, its size fitted to 22
  // pixels) and releases the element again.
  virtual void LoadFont(const TFontParams& font);

 private:
  bool StopWanted();
};

// Makes a started font enumeration worker (nil when the thread could not
// start). Set at start-up to make a TWinFontThread; nothing in the player
// calls it.
extern std::function<TRef<TFontThread>()> FontThreadFactory;
