// Measured text: the records in which text elements report metrics,
// extents, carets and glyphs, and the abstract text element with its cached
// range widths and break search.
//
// Character positions are 0-based (the first character is 0); counts and
// lengths are UTF-16 units.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovFontParams.h"
#include "foundation/ovString.h"

struct TFontMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
};

// Horizontal extent of an element, pixels.
struct TTextExtent {
  int32_t LeftBearing = 0;   // leftmost ink relative to the start pen position
  int32_t InkWidth = 0;      // rightmost ink minus leftmost ink
  int32_t RightBearing = 0;  // advance minus the rightmost ink
  int32_t Advance = 0;       // sum of the glyph advances
};

// Caret x before and after one character, in logical order; for a
// right-to-left character Before is the larger.
struct TCaretPos {
  int32_t Before = 0;
  int32_t After = 0;
};

struct TGlyphID {
  String FontSpec;  // "<name>:<style words>", the font of the run holding the glyph
  uint16_t Glyph = 0;
  float Size = 0;
};

struct TGlyphInfo {
  TGlyphID ID;
  int32_t AWidth = 0, BWidth = 0, CWidth = 0;
  int32_t CellWidth = 0;
  int32_t Ascent = 0, Descent = 0;
  int32_t CellHeight = 0;
  int32_t X = 0;  // pen position from the element's start
};

class TTextElement;
// Given the element and a character count, the next smaller count that ends
// at an allowed break (0 or less ends the search).
using TPrevBreakFunc = std::function<int32_t(TTextElement& element, int32_t count, bool flag)>;

class TTextElement : public TRefObject {
 public:
  TTextElement(const TFontParams& font, int32_t flags);
  void Dispose() override;

  virtual void GetFontMetrics(TFontMetrics& metrics) = 0;
  // Caret positions of character index (0-based).
  virtual TCaretPos GetCharPos(int32_t index) = 0;
  // True when character index is drawn by the same glyph as index - 1.
  virtual bool IsSameCluster(int32_t index) = 0;
  virtual int32_t GetUnderlineSize() = 0;
  virtual int32_t GetUnderlinePosition() = 0;
  // Advance width of characters start .. start + count - 1.
  virtual int32_t GetRangeWidth(int32_t start, int32_t count) = 0;
  virtual void GetExtent(TTextExtent& extent) = 0;
  // How many characters from start fit into maxWidth (a width equal to
  // maxWidth fits), stepping back through prevBreak.
  virtual int32_t FindBreak(int32_t start, int32_t maxWidth, const TPrevBreakFunc& prevBreak);
  virtual TRef<TTextElement> CreateSubElement(int32_t start, int32_t count) = 0;
  virtual void GetLineRect(TRect& r, TPoint origin);
  virtual void GetBounds(TRect& r, TPoint origin);

  int32_t GetWidth();
  // Width of a range through the prefix and suffix caches; a count that is
  // not positive after clipping to the text is an assertion failure.
  int32_t GetCachedWidth(int32_t start, int32_t count);

  // Entry k-1: width of the first k characters, or of the last k; -1 when
  // not measured.
  std::vector<int32_t> StartWidths;
  std::vector<int32_t> EndWidths;
  // Direction mode: 0 natural, 1 LTR embedding, 2 RTL embedding, 3 LTR
  // override, 4 RTL override.
  int32_t Flags;
  int32_t Length = 0;
  TFontParams Font;

 protected:
  // Implementations call this when the text changes.
  void ResetWidthCaches();
};
