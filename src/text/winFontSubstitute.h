// Font substitution: which installed font draws each character cluster of a
// text. The requested font where it covers the cluster, else the first
// suitable font of the process-wide fallback list, else none (the run is
// reported as not found). Substitutes are sized so that their ascent just
// exceeds the requested font's.
//
// Positions are 0-based; counts are UTF-16 units.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFontParams.h"
#include "foundation/ovHashUtils.h"
#include "foundation/ovString.h"
#include "platform/win32/winFonts.h"
#include "text/ovTextElement.h"
#include "text/winDWTextUtils.h"

// The replacer's entry for one installed font: the shared font record plus
// its coverage per style, its missing-glyph id and the last fitted size.
class TReplacerFontItem : public TFontItem {
 public:
  using TFontItem::TFontItem;
  void Dispose() override;

  // Indexed by FontStyleIndex: regular, bold, italic, bold italic.
  TRef<TFontUnicodeChars> Coverage[4];
  char16_t DefaultChar = 0;
  uint16_t DefaultGlyph = 0;
  bool FitValid = false;
  uint8_t FitStyle = 0;
  TFontMetrics FitMetrics;
  double FitSize = 0;
};

// Receives one run: start and count in text, the run's font, whether a font
// was found; clearing accept rejects the run (its characters are then
// offered to the next fallback font).
using TRunCallback = std::function<void(StringView text, int32_t start, int32_t count, const TFontParams& font,
                                        bool found, bool& accept)>;
using TCoverageFunc = bool (*)(const TFontParams& font, TFontUnicodeChars& set);

class TFontReplacer : public TRefObject {
 public:
  TFontReplacer();
  void Dispose() override;

  void ReplaceFonts(StringView text, int32_t start, int32_t count, const TFontParams& font,
                    const TRunCallback& callback);
  TReplacerFontItem* GetFontItem(const TFontParams& font, bool addToFallback);
  TReplacerFontItem* FindFontItem(const TFontParams& font);
  TReplacerFontItem* AddFontItem(const TFontParams& font, bool addToFallback);
  bool PrepareFontItem(TReplacerFontItem& item);
  void LoadCoverage(TReplacerFontItem& item);
  // How many characters of the cluster text[pos .. pos + len - 1] the item draws.
  int32_t CountCovered(TReplacerFontItem& item, int32_t styleIndex, StringView text, int32_t pos, int32_t len);
  double FitSubstituteSize(TReplacerFontItem& item, const TFontMetrics& m, const TFontParams& font);
  // The fallback fonts, built on first use.
  const std::vector<TReplacerFontItem*>& GetFallbackList();

  // By case-folded name, placed by the keyed hash (a show's text names any font).
  std::unordered_map<String, std::vector<TRef<TReplacerFontItem>>, TKeyedStringHash> Items;
  std::vector<TReplacerFontItem*> FallbackList;
  std::recursive_mutex Lock;
  TRunCallback RunCallback;
  TCoverageFunc CoverageFunc;
  int32_t Dpi = 96;

 private:
  void SubstituteRange(StringView text, int32_t first, int32_t last, TReplacerFontItem* item,
                       const TFontParams& font, bool topLevel);
  void EmitRun(StringView text, int32_t first, int32_t count, TReplacerFontItem& item, const TFontParams& font,
               bool& accept);
  TReplacerFontItem* NextFallback(TReplacerFontItem& item, const TFontParams& font, bool topLevel);
  std::once_flag fallbackOnce_;
};

// The process's replacer.
TFontReplacer& FontReplacer();

// The fallback font names for a Windows kind and primary language: the
// system's table, then the families of free fonts common on Linux. Only
// families the font catalogue has itself are used.
std::vector<String> FallbackFontNames(int32_t windowsKind, uint32_t primaryLanguage);

// Coverage through the GDI character map (the Basic Multilingual Plane).
bool ReadGdiCoverage(const TFontParams& font, TFontUnicodeChars& set);
// ABC widths of glyphs[first .. first + count - 1] in the DC's font.
bool GetGlyphABCWidths(win32::HDC dc, const std::vector<uint16_t>& glyphs, int32_t first, int32_t count,
                       std::vector<win32::ABC>& abc);
// Visual ranks of characters from GetCharacterPlacementW's glyph order:
// neighbouring clusters differ by one even when a cluster has several
// glyphs, so only true jumps in visual order differ by more.
std::vector<int32_t> VisualRanks(const std::vector<uint32_t>& order);
