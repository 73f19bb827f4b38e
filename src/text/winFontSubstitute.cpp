#include "text/winFontSubstitute.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"
#include "foundation/ovGrapheme.h"
#include "foundation/ovNumeric.h"
#include "foundation/udTypes.h"
#include "platform/win32/winGdi.h"
#include "text/winFontUtils.h"

using namespace win32;

void TReplacerFontItem::Dispose() {
  for (auto& c : Coverage) c.Reset();
  TFontItem::Dispose();
}

TFontReplacer::TFontReplacer() {
  int32_t dx = 96;
  GetScreenDPI(dx, Dpi);
  CoverageFunc = DirectWriteUsable() ? ReadDWriteCoverage : ReadGdiCoverage;
}

void TFontReplacer::Dispose() {
  FallbackList.clear();
  Items.clear();
  TRefObject::Dispose();
}

TFontReplacer& FontReplacer() {
  // Lives for the whole process.
  static TFontReplacer* replacer = MakeRef<TFontReplacer>().Detach();
  return *replacer;
}

std::vector<String> FallbackFontNames(int32_t windowsKind, uint32_t primaryLanguage) {
  static const char16_t* const kThird[] = {u"Kartika", u"Vrinda",  u"Mv Boli", u"Gautami", u"Tunga",
                                          u"Shruti",  u"Raavi",   u"Sylfaen", u"Estrangelo Edessa",
                                          u"Arial",   u"Latha",   u"Mangal",  u"Microsoft Sans Serif",
                                          u"Ms Gothic"};
  static const char16_t* const kSecond[] = {u"EmojiOne Color", u"Leelawadee UI",     u"Malgun Gothic",
                                           u"Microsoft JhengHei UI", u"Microsoft YaHei UI", u"Mongolian Baiti",
                                           u"Microsoft PhagsPa", u"Nirmala UI", u"Yu Gothic UI",
                                           u"Segoe UI Symbol"};
  std::vector<String> names;
  if (windowsKind >= 12) {
    for (auto* n : {u"Arial", u"Segoe UI", u"Verdana", u"Georgia", u"Ebrima", u"Gadugi"}) names.push_back(n);
    std::vector<String> preferred;
    if (primaryLanguage == 4) preferred = {u"Malgun Gothic", u"Microsoft JhengHei UI"};
    if (primaryLanguage == 17) preferred = {u"Nirmala UI"};
    if (primaryLanguage == 18) preferred = {u"Leelawadee UI"};
    for (auto* n : kSecond)
      if (std::find(preferred.begin(), preferred.end(), String(n)) != preferred.end()) names.push_back(n);
    for (auto* n : kSecond)
      if (std::find(preferred.begin(), preferred.end(), String(n)) == preferred.end()) names.push_back(n);
  } else {
    for (auto* n : kThird) names.push_back(n);
    if (windowsKind == 11)
      for (auto* n : {u"Aparajita", u"Kokila", u"Khmer UI", u"Lao UI", u"Meiryo UI", u"Microsoft PhagsPa",
                      u"Microsoft Tai Le", u"Sakkal Majalla", u"Malgun Gothic"})
        names.push_back(n);
    if (windowsKind == 10)
      for (auto* n : {u"Batang", u"\tDFKai-SB", u"FangSong", u"Gulim", u"Malgun Gothic", u"Meiryo",
                      u"Browallia New", u"Andalus", u"Cordia New"})
        names.push_back(n);
  }
  // Free fonts that stand in for the system's own on Linux.
  for (auto* n : {u"Noto Sans", u"Noto Sans Devanagari", u"Noto Sans Bengali", u"Noto Sans Tamil",
                  u"Noto Sans Thai", u"Noto Sans Hebrew", u"Noto Sans Arabic", u"Noto Sans Armenian",
                  u"Noto Sans Georgian", u"Noto Sans Ethiopic", u"Noto Sans CJK SC", u"Noto Sans Symbols",
                  u"Noto Sans Symbols2", u"Noto Color Emoji", u"DejaVu Sans", u"Lohit Devanagari", u"FreeSans",
                  u"FreeSerif", u"Symbola", u"DejaVu Sans Mono", u"Liberation Mono", u"Noto Sans Mono"})
    names.push_back(n);
  return names;
}

const std::vector<TReplacerFontItem*>& TFontReplacer::GetFallbackList() {
  // Always under the lock, so that building the list never waits for a
  // thread that holds it.
  std::lock_guard<std::recursive_mutex> g(Lock);
  std::call_once(fallbackOnce_, [this] {
    TSysLocale loc;
    InitSysLocale(loc);
    for (const String& name : FallbackFontNames(GetWindowsKind(), loc.PriLangID)) {
      // A family counts only when the catalogue has it itself, not a
      // stand-in for it.
      if (!FontFamilyInstalled(name)) continue;
      TFontParams f = MakeFontParams(name, 10.0f, 0, TFColor{}, TFColor{}, 1);
      GetFontItem(f, true);
    }
  });
  return FallbackList;
}

TReplacerFontItem* TFontReplacer::FindFontItem(const TFontParams& font) {
  auto it = Items.find(CaseFoldCopy(font.Name));
  if (it == Items.end() || it->second.empty()) return nullptr;
  return it->second.front().Get();
}

TReplacerFontItem* TFontReplacer::AddFontItem(const TFontParams& font, bool addToFallback) {
  HDC dc = GetDC(0);
  HFONT f = CreateFontHandle(font);
  HGDIOBJ old = SelectObject(dc, f);
  TEXTMETRICW tm{};
  BOOL ok = f && GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  if (f) DeleteObject(f);
  ReleaseDC(0, dc);
  if (!ok) return nullptr;
  auto item = MakeRef<TReplacerFontItem>(font, static_cast<uint8_t>(tm.tmPitchAndFamily & 1));
  item->DefaultChar = tm.tmDefaultChar;
  TReplacerFontItem* raw = item.Get();
  Items[CaseFoldCopy(font.Name)].push_back(std::move(item));
  if (addToFallback) FallbackList.push_back(raw);
  return raw;
}

TReplacerFontItem* TFontReplacer::GetFontItem(const TFontParams& font, bool addToFallback) {
  std::lock_guard<std::recursive_mutex> g(Lock);
  TReplacerFontItem* item = FindFontItem(font);
  if (!item) item = AddFontItem(font, addToFallback);
  if (item) PrepareFontItem(*item);
  return item;
}

bool TFontReplacer::PrepareFontItem(TReplacerFontItem& item) {
  if (item.CoverageLoaded) return true;
  HDC dc = GetDC(0);
  HFONT f = CreateFontHandle(item.Font);
  HGDIOBJ old = SelectObject(dc, f);
  WCHAR glyphs[17] = {};
  GCP_RESULTSW r{};
  r.lStructSize = sizeof(r);
  r.lpGlyphs = glyphs;
  r.nGlyphs = 17;
  char16_t ch = item.DefaultChar;
  bool ok = f && GetCharacterPlacementW(dc, &ch, 1, 0, &r, GCP_GLYPHSHAPE) != 0;
  SelectObject(dc, old);
  if (f) DeleteObject(f);
  ReleaseDC(0, dc);
  if (ok) {
    item.DefaultGlyph = glyphs[0];
    LoadCoverage(item);
  }
  return item.CoverageLoaded;
}

void TFontReplacer::LoadCoverage(TReplacerFontItem& item) {
  if (DirectWriteUsable()) {
    auto set = MakeRef<TFontUnicodeChars>();
    ReadDWriteCoverage(item.Font, *set);
    for (auto& c : item.Coverage) c = set;
  } else {
    // Regular, italic, bold, bold italic.
    static const uint8_t kStyles[4] = {0, fsItalic, fsBold, fsBold | fsItalic};
    for (uint8_t st : kStyles) {
      auto set = MakeRef<TFontUnicodeChars>();
      TFontParams f = MakeFontParams(item.Font.Name, item.Font.Size, st, item.Font.Color, item.Font.Color2,
                                     item.Font.ColorFlag);
      CoverageFunc(f, *set);
      item.Coverage[FontStyleIndex(st)] = set;
    }
  }
  item.CoverageLoaded = true;
}

int32_t TFontReplacer::CountCovered(TReplacerFontItem& item, int32_t styleIndex, StringView text, int32_t pos,
                                    int32_t len) {
  const TFontUnicodeChars* set = item.Coverage[styleIndex & 3].Get();
  int32_t counted = 0;
  if (set) {
    for (int32_t k = pos; k < pos + len;) {
      char16_t c = text[k];
      if (c >= 0xD800 && c <= 0xDBFF) {
        if (k + 1 >= pos + len || text[k + 1] < 0xDC00 || text[k + 1] > 0xDFFF) break;
        uint32_t cp = ((c - 0xD800u) << 10) + (text[k + 1] - 0xDC00u) + 0x10000u;
        if (!Contains(*set, cp)) break;
        counted += 2;
        k += 2;
        continue;
      }
      if (!Contains(*set, c)) break;
      ++counted;
      ++k;
    }
  }
  // Shaping returns at least one glyph, so a single uncounted character
  // can never have been composed away.
  if (len - counted > 1) {
    // The font may compose what its map lacks (a base and a mark into one
    // precomposed glyph): ask the shaping.
    TFontParams f = item.Font;
    f.Style = static_cast<uint8_t>((f.Style & ~3) | (styleIndex & 3));
    HDC dc = GetDC(0);
    HFONT hf = CreateFontHandle(f);
    HGDIOBJ old = SelectObject(dc, hf);
    const UINT room = static_cast<UINT>((len * 3) / 2 + 16);
    std::vector<UINT> order(static_cast<size_t>(len), 0);
    std::vector<WCHAR> glyphs(room, 0);
    GCP_RESULTSW r{};
    r.lStructSize = sizeof(r);
    r.lpOrder = order.data();
    r.lpGlyphs = glyphs.data();
    r.nGlyphs = room;
    DWORD ok = hf ? GetCharacterPlacementW(dc, text.data() + pos, len, 0, &r,
                                           GCP_REORDER | GCP_GLYPHSHAPE | GCP_DIACRITIC | 0x8000)
                  : 0;
    SelectObject(dc, old);
    if (hf) DeleteObject(hf);
    ReleaseDC(0, dc);
    if (ok && static_cast<UINT>(len - counted) > r.nGlyphs) {
      counted = 0;
      while (counted < len && order[counted] < r.nGlyphs && glyphs[order[counted]] != item.DefaultGlyph) ++counted;
    }
  }
  return counted;
}

double TFontReplacer::FitSubstituteSize(TReplacerFontItem& item, const TFontMetrics& m, const TFontParams& font) {
  if (item.FitValid && m.Ascent == item.FitMetrics.Ascent && m.Descent == item.FitMetrics.Descent &&
      m.Height == item.FitMetrics.Height && font.Style == item.FitStyle)
    return item.FitSize;
  auto ascentAt = [&](double size) {
    HDC dc = GetDC(0);
    HFONT f = CreateFontFromParams(item.Font.Name, Dpi, static_cast<float>(size), font.Style);
    HGDIOBJ old = SelectObject(dc, f);
    TFontMetrics fm;
    ReadTextMetrics(fm, dc);
    SelectObject(dc, old);
    if (f) DeleteObject(f);
    ReleaseDC(0, dc);
    return fm.Ascent;
  };
  int32_t n = -RoundHalfEven32(Dpi * (static_cast<double>(font.Size) + 10) / 72.0);
  // Shrink until the ascent is not above the requested one.
  for (;;) {
    item.FitSize = n * -72.0 / Dpi;
    if (ascentAt(item.FitSize) <= m.Ascent) break;
    ++n;
    if (n >= 1) break;
  }
  // Grow one pixel at a time until it just exceeds it.
  for (;;) {
    item.FitSize = (n - 1) * -72.0 / Dpi;
    if (ascentAt(item.FitSize) > m.Ascent) break;
    --n;
    if (n <= -256) break;
  }
  item.FitMetrics = m;
  item.FitStyle = font.Style;
  item.FitValid = true;
  return item.FitSize;
}

void TFontReplacer::EmitRun(StringView text, int32_t first, int32_t count, TReplacerFontItem& item,
                            const TFontParams& font, bool& accept) {
  accept = false;
  if (count == 0 || !RunCallback) return;
  TFontParams f = font;
  f.Name = item.Font.Name;
  if (!SameFontParams(f, font)) {
    TFontMetrics m;
    HDC dc = GetDC(0);
    HFONT hf = CreateFontFromParams(font.Name, Dpi, font.Size, font.Style);
    HGDIOBJ old = SelectObject(dc, hf);
    ReadTextMetrics(m, dc);
    SelectObject(dc, old);
    if (hf) DeleteObject(hf);
    ReleaseDC(0, dc);
    f.Size = ToSingle(FitSubstituteSize(item, m, font));
  }
  RunCallback(text, first, count, f, true, accept);
}

TReplacerFontItem* TFontReplacer::NextFallback(TReplacerFontItem& item, const TFontParams& font, bool topLevel) {
  const auto& list = GetFallbackList();
  auto firstWith = [&](size_t from, uint8_t pitch) -> TReplacerFontItem* {
    for (size_t i = from; i < list.size(); ++i)
      if (list[i]->PitchBit == pitch) return list[i];
    return nullptr;
  };
  auto after = [&](const TReplacerFontItem* it) -> size_t {
    auto p = std::find(list.begin(), list.end(), it);
    return p == list.end() ? 0 : static_cast<size_t>(p - list.begin()) + 1;
  };
  TReplacerFontItem* next = topLevel ? firstWith(0, item.PitchBit) : firstWith(after(&item), item.PitchBit);
  if (next) return next;
  // The other pitch kind, once, from where the requested font stands.
  TReplacerFontItem* requested = FindFontItem(font);
  if (requested && requested->PitchBit == item.PitchBit)
    return firstWith(after(requested), static_cast<uint8_t>(item.PitchBit ^ 1));
  return nullptr;
}

void TFontReplacer::SubstituteRange(StringView text, int32_t first, int32_t last, TReplacerFontItem* item,
                                    const TFontParams& font, bool topLevel) {
  if (!item->CoverageLoaded) LoadCoverage(*item);
  const int32_t s = FontStyleIndex(font.Style);
  while (first <= last) {
    // Covered run: whole clusters the item draws.
    int32_t n = 0;
    for (int32_t p = first; p <= last;) {
      int32_t c = StepGrapheme(text, p, last);
      if (CountCovered(*item, s, text, p, c) < c) break;
      p += c;
      n += c;
    }
    bool accept = true;
    if (n > 0) EmitRun(text, first, n, *item, font, accept);
    if (accept) {
      first += n;
      // Uncovered run: whole clusters it does not draw completely.
      n = 0;
      for (int32_t p = first; p <= last;) {
        int32_t c = StepGrapheme(text, p, last);
        if (CountCovered(*item, s, text, p, c) >= c) break;
        p += c;
        n += c;
      }
    }
    if (n > 0) {
      TReplacerFontItem* next = NextFallback(*item, font, topLevel);
      // The requested font may itself head the fallback list: the recursion
      // then moves on past it.
      if (next)
        SubstituteRange(text, first, first + n - 1, next, font, false);
      else
        RunCallback(text, first, n, font, false, accept);
      first += n;
    }
  }
}

void TFontReplacer::ReplaceFonts(StringView text, int32_t start, int32_t count, const TFontParams& font,
                                 const TRunCallback& callback) {
  if (text.empty() || count <= 0 || start < 0) return;
  count = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(text.size()) - start));
  if (count <= 0) return;
  std::lock_guard<std::recursive_mutex> g(Lock);
  GetFallbackList();
  TRunCallback saved = std::move(RunCallback);
  RunCallback = callback;
  struct TRestore {
    TFontReplacer* R;
    TRunCallback& Saved;
    ~TRestore() { R->RunCallback = std::move(Saved); }
  } restore{this, saved};
  TReplacerFontItem* item = FindFontItem(font);
  if (!item) item = GetFontItem(font, false);
  if (!item) return;
  if (!item->CoverageLoaded) PrepareFontItem(*item);
  // Visual order of the range, to split it where the order jumps.
  std::vector<UINT> order(static_cast<size_t>(count), 0);
  {
    HDC dc = GetDC(0);
    HFONT hf = CreateFontHandle(font);
    HGDIOBJ old = SelectObject(dc, hf);
    GCP_RESULTSW r{};
    r.lStructSize = sizeof(r);
    r.lpOrder = order.data();
    r.nGlyphs = static_cast<UINT>((count * 3) / 2 + 15);
    if (!hf || GetCharacterPlacementW(dc, text.data() + start, count, 0, &r, GCP_REORDER) == 0)
      std::fill(order.begin(), order.end(), 0);
    SelectObject(dc, old);
    if (hf) DeleteObject(hf);
    ReleaseDC(0, dc);
  }
  std::vector<int32_t> rank = VisualRanks(std::vector<uint32_t>(order.begin(), order.end()));
  int32_t pieceStart = 0;
  for (int32_t k = 1; k <= count; ++k) {
    if (k == count || std::abs(rank[k] - rank[k - 1]) > 1) {
      SubstituteRange(text, start + pieceStart, start + k - 1, item, font, true);
      pieceStart = k;
    }
  }
}

bool ReadGdiCoverage(const TFontParams& font, TFontUnicodeChars& set) {
  HDC dc = GetDC(0);
  HFONT f = CreateFontHandle(font);
  HGDIOBJ old = SelectObject(dc, f);
  bool ok = false;
  DWORD size = f ? GetFontUnicodeRanges(dc, nullptr) : 0;
  if (size >= sizeof(GLYPHSET)) {
    std::vector<uint8_t> buf(size);
    auto* gs = reinterpret_cast<GLYPHSET*>(buf.data());
    if (GetFontUnicodeRanges(dc, gs) != 0) {
      ok = true;
      for (DWORD i = 0; i < gs->cRanges && offsetof(GLYPHSET, ranges) + (i + 1) * sizeof(WCRANGE) <= size; ++i)
        if (gs->ranges[i].cGlyphs > 0)
          AddRange(set, gs->ranges[i].wcLow, gs->ranges[i].wcLow + gs->ranges[i].cGlyphs - 1u);
    }
  }
  SelectObject(dc, old);
  if (f) DeleteObject(f);
  ReleaseDC(0, dc);
  return ok;
}

bool GetGlyphABCWidths(HDC dc, const std::vector<uint16_t>& glyphs, int32_t first, int32_t count,
                       std::vector<ABC>& abc) {
  OV_ASSERT(count >= 0 && first >= 0 && static_cast<size_t>(first) + static_cast<size_t>(count) <= glyphs.size(),
            u"GetGlyphABCWidths: range");
  abc.assign(static_cast<size_t>(count), ABC{0, 0, 0});
  if (count == 0) return true;
  return GetCharABCWidthsI(dc, 0, static_cast<UINT>(count), glyphs.data() + first, abc.data()) != 0;
}

std::vector<int32_t> VisualRanks(const std::vector<uint32_t>& order) {
  std::vector<uint32_t> distinct(order);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<int32_t> rank(order.size());
  for (size_t k = 0; k < order.size(); ++k)
    rank[k] = static_cast<int32_t>(std::lower_bound(distinct.begin(), distinct.end(), order[k]) - distinct.begin());
  return rank;
}
