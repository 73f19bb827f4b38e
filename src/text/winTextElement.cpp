#include "text/winTextElement.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "platform/win32/winGdi.h"
#include "text/winDWTextUtils.h"
#include "text/winFontSubstitute.h"
#include "text/winFontUtils.h"

using namespace win32;

String NotFoundFontName = u"DejaVu Sans";
const char16_t NotFoundChar = u'\u2639';

namespace {

// Serialises the splitting step of every layout in the process.
std::recursive_mutex& SubstitutionLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Direction-mode control characters by element flags.
constexpr char16_t kModeChars[5] = {0, 0x202A, 0x202B, 0x202D, 0x202E};

constexpr DWORD kShapeFlags = GCP_REORDER | GCP_GLYPHSHAPE | GCP_LIGATE | GCP_DIACRITIC | GCP_CLASSIN;

// Results of one character-placement call, with arrays sized by what the
// shaping returns (a cluster may have more glyphs than characters).
struct TPlacement {
  std::vector<UINT> Order;
  std::vector<int> Dx;
  std::vector<char> Classes;
  std::vector<WCHAR> Glyphs;
  int32_t GlyphCount = 0;
  bool Ok = false;
};

void CharacterPlacement(TPlacement& p, HDC dc, StringView s, DWORD flags) {
  const int32_t n = static_cast<int32_t>(s.size());
  UINT room = static_cast<UINT>((n * 3) / 2 + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    p.Order.assign(static_cast<size_t>(n) + 1, static_cast<UINT>(-1));
    p.Dx.assign(room + 1, -1);
    p.Classes.assign(room + 1, 0);
    p.Glyphs.assign(room + 1, 0);
    GCP_RESULTSW r{};
    r.lStructSize = sizeof(r);
    r.lpOrder = p.Order.data();
    r.lpDx = p.Dx.data();
    r.lpClass = p.Classes.data();
    r.lpGlyphs = p.Glyphs.data();
    r.nGlyphs = room;
    p.Ok = n > 0 && GetCharacterPlacementW(dc, s.data(), n, 0, &r, flags) != 0;
    if (p.Ok) {
      p.GlyphCount = static_cast<int32_t>(r.nGlyphs);
      return;
    }
    if (r.nGlyphs <= room) break;
    room = r.nGlyphs;  // too little room: once more with what is needed
  }
  // Fallback: one glyph per character from the character map, advances from
  // the ABC widths.
  p.GlyphCount = n;
  p.Order.assign(static_cast<size_t>(n) + 1, 0);
  p.Dx.assign(static_cast<size_t>(n) + 1, 0);
  p.Classes.assign(static_cast<size_t>(n) + 1, 0);
  p.Glyphs.assign(static_cast<size_t>(n) + 1, 0);
  for (int32_t k = 0; k < n; ++k) p.Order[k] = static_cast<UINT>(k);
  std::vector<WORD> gi(static_cast<size_t>(n) + 1, 0);
  if (n > 0 && GetGlyphIndicesW(dc, s.data(), n, gi.data(), GGI_MARK_NONEXISTING_GLYPHS) != static_cast<DWORD>(GDI_ERROR)) {
    std::vector<uint16_t> glyphs(gi.begin(), gi.begin() + n);
    for (int32_t k = 0; k < n; ++k) p.Glyphs[k] = gi[k];
    std::vector<ABC> abc;
    if (GetGlyphABCWidths(dc, glyphs, 0, n, abc))
      for (int32_t k = 0; k < n; ++k) p.Dx[k] = abc[k].abcA + static_cast<int>(abc[k].abcB) + abc[k].abcC;
  }
}

// A font selected into a DC for the life of the scope.
class TSelectedFont {
 public:
  TSelectedFont(HDC dc, const TFontParams& font) : dc_(dc), font_(CreateFontHandle(font)) {
    if (font_) old_ = SelectObject(dc_, font_);
  }
  ~TSelectedFont() {
    if (font_) {
      SelectObject(dc_, old_);
      DeleteObject(font_);
    }
  }

 private:
  HDC dc_;
  HFONT font_;
  HGDIOBJ old_ = nullptr;
};

}  // namespace

String StyleNames(uint8_t style) {
  String s;
  static const char16_t* const kWords[4] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  for (int i = 0; i < 4; ++i)
    if (style & (1 << i)) {
      if (!s.empty()) s += u',';
      s += kWords[i];
    }
  return s;
}

float FitSizeToHeight(TFontParams font, int32_t h) {
  TFontMetrics m;
  GetFontTextMetrics(m, font);
  if (m.Height == 0) GetFontTextMetrics(m, font);
  if (m.Height == 0) return font.Size;
  font.Size = ToSingle(static_cast<double>(font.Size) * h / m.Height);
  GetFontTextMetrics(m, font);
  if (h < m.Height) font.Size = ToSingle(font.Size + static_cast<double>(h - m.Height) / h);
  return font.Size;
}

TWinTextElement::TWinTextElement(const TFontParams& font, int32_t flags) : TTextElementEx(font, flags) {
  if (!(Font.Size > 0)) Font.Size = 8.0f;
}

void TWinTextElement::Dispose() {
  runGlyphs_.clear();
  CharGlyph.clear();
  Glyphs.clear();
  CharPos.clear();
  Runs.clear();
  TTextElementEx::Dispose();
}

HDC TWinTextElement::AcquireDC() { return (OnGetDC && OnReleaseDC) ? OnGetDC() : GetDC(0); }

void TWinTextElement::ReleaseMeasureDC(HDC dc) {
  if (OnGetDC && OnReleaseDC)
    OnReleaseDC(dc);
  else
    ReleaseDC(0, dc);
}

void TWinTextElement::GetFontMetrics(TFontMetrics& metrics) {
  if (Metrics.Height == 0) {
    HDC dc = AcquireDC();
    {
      TSelectedFont f(dc, Font);
      ReadTextMetrics(Metrics, dc);
    }
    ReleaseMeasureDC(dc);
  }
  metrics = Metrics;
}

TCaretPos TWinTextElement::GetCharPos(int32_t index) {
  if (CharPos.empty()) return TCaretPos{};
  index = std::clamp(index, -1, Length - 1);
  if (index < 0) return TCaretPos{CharPos[0], CharPos[0]};
  return TCaretPos{CharPos[index], CharPos[index + 1]};
}

bool TWinTextElement::IsSameCluster(int32_t index) {
  if (index <= 0 || index >= Length || CharGlyph.size() < static_cast<size_t>(Length)) return false;
  return CharGlyph[index - 1] == CharGlyph[index];
}

int32_t TWinTextElement::GetUnderlineSize() {
  HDC dc = AcquireDC();
  OUTLINETEXTMETRICW otm{};
  {
    TSelectedFont f(dc, Font);
    GetOutlineTextMetricsW(dc, sizeof(otm), &otm);
  }
  ReleaseMeasureDC(dc);
  return otm.otmsUnderscoreSize;
}

int32_t TWinTextElement::GetUnderlinePosition() {
  HDC dc = AcquireDC();
  OUTLINETEXTMETRICW otm{};
  {
    TSelectedFont f(dc, Font);
    GetOutlineTextMetricsW(dc, sizeof(otm), &otm);
  }
  ReleaseMeasureDC(dc);
  return otm.otmsUnderscorePosition;
}

int32_t TWinTextElement::GetRangeWidth(int32_t start, int32_t count) {
  if (Runs.empty() || count <= 0) return 0;
  size_t i = 0;
  while (i + 1 < Runs.size() && Runs[i].Start + Runs[i].Length <= start) ++i;
  int32_t measured = 0, width = 0;
  HDC dc = AcquireDC();
  for (; i < Runs.size() && measured < count; ++i) {
    const TTextRun& run = Runs[i];
    int32_t from = std::max(start, run.Start);
    int32_t n = std::min(run.Start + run.Length - from, count - measured);
    if (n <= 0) continue;
    TSelectedFont f(dc, run.Font);
    SIZE sz{0, 0};
    GetTextExtentPoint32W(dc, Text.data() + from, n, &sz);
    width += sz.cx;
    measured += n;
  }
  ReleaseMeasureDC(dc);
  return width;
}

void TWinTextElement::GetExtent(TTextExtent& extent) { extent = Length == 0 ? TTextExtent{} : Extent; }

TRef<TTextElement> TWinTextElement::CreateSubElement(int32_t start, int32_t count) {
  auto e = MakeRef<TWinTextElement>(Font, Flags);
  e->OnGetDC = OnGetDC;
  e->OnReleaseDC = OnReleaseDC;
  e->InsertText(0, Text, start, count);
  return e;
}

void TWinTextElement::GetLineRect(TRect& r, TPoint origin) {
  TTextElementEx::GetLineRect(r, origin);
  // Text drawn by the newer systems' renderer reaches one pixel further.
  r.Right += 1;
}

void TWinTextElement::InsertText(int32_t pos, StringView source, int32_t start, int32_t count) {
  const int32_t len = static_cast<int32_t>(source.size());
  int32_t s = start <= 0 ? 0 : std::min(len - 1, start);
  int32_t n = count < 0 || len == 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(count, len - s));
  if (n > 0) {
    int32_t at = std::clamp(pos, 0, static_cast<int32_t>(Text.size()));
    Text.insert(static_cast<size_t>(at), source.substr(static_cast<size_t>(s), static_cast<size_t>(n)));
  }
  Layout();
}

void TWinTextElement::Layout() {
  Length = static_cast<int32_t>(Text.size());
  {
    std::lock_guard<std::mutex> lock(runGlyphsLock_);
    runGlyphs_.clear();
  }
  ResetWidthCaches();
  Runs.clear();
  GlyphCount = 0;
  Glyphs.clear();
  CharPos.clear();
  Extent = TTextExtent{};
  CharGlyph.assign(static_cast<size_t>(Length), 0);
  if (Length == 0) return;
  {
    std::lock_guard<std::recursive_mutex> g(SubstitutionLock());
    FontReplacer().ReplaceFonts(Text, 0, Length, Font,
                                [this](StringView text, int32_t start, int32_t count, const TFontParams& font,
                                       bool found, bool& accept) {
                                  accept = true;
                                  if (found && OnSubstitute) OnSubstitute(text, start, count, font, found, accept);
                                  if (!accept) return;
                                  TTextRun run;
                                  run.Font = font;
                                  run.Start = start;
                                  run.Length = count;
                                  run.Found = found;
                                  if (!found) run.Font.Name = NotFoundFontName;
                                  Runs.push_back(run);
                                });
  }
  if (Runs.empty()) return;
  CharPos.assign(static_cast<size_t>(Length) + 1, 0);
  int64_t leftBearing = INT32_MAX, rightEdge = -static_cast<int64_t>(INT32_MAX);
  HDC dc = AcquireDC();
  if (Runs.size() > 1) ReorderRuns(dc);
  int32_t mode = Flags;
  for (size_t i = 0; i < Runs.size(); ++i) {
    TTextRun& run = Runs[i];
    {
      TSelectedFont f(dc, run.Font);
      ShapeRun(dc, run, mode, leftBearing, rightEdge);
    }
    Extent.Advance += run.Width;
    if (i + 1 < Runs.size())
      for (int32_t k = run.Start; k < run.Start + run.Length; ++k) {
        char16_t c = Text[k];
        if (c == 0x202A) mode = 1;
        if (c == 0x202B) mode = 2;
        if (c == 0x202D) mode = 3;
        if (c == 0x202E) mode = 4;
      }
    GlyphCount += run.GlyphCount;
  }
  ReleaseMeasureDC(dc);
  // No ink at all (only empty glyphs or none): the extent is the advance.
  if (leftBearing > rightEdge) {
    Extent.LeftBearing = 0;
    Extent.InkWidth = 0;
    Extent.RightBearing = Extent.Advance;
  } else {
    Extent.LeftBearing = static_cast<int32_t>(leftBearing);
    Extent.InkWidth = static_cast<int32_t>(rightEdge - leftBearing);
    Extent.RightBearing = static_cast<int32_t>(Extent.Advance - rightEdge);
  }
}

void TWinTextElement::ReorderRuns(HDC dc) {
  String s;
  if (Flags > 0 && Flags <= 4) s.push_back(kModeChars[Flags]);
  s += Text;
  TPlacement p;
  {
    TSelectedFont f(dc, Font);
    CharacterPlacement(p, dc, s, kShapeFlags);
  }
  const size_t skip = s.size() - Text.size();
  std::vector<uint32_t> order(Text.size());
  for (size_t k = 0; k < Text.size(); ++k) order[k] = p.Order[k + skip];
  // Jumps are judged on cluster ranks: a cluster of several glyphs is no
  // jump.
  std::vector<int32_t> rank = VisualRanks(order);
  for (size_t i = 0; i < Runs.size(); ++i) {
    for (int32_t k = 1; k < Runs[i].Length; ++k) {
      int32_t a = Runs[i].Start + k;
      if (std::abs(rank[a] - rank[a - 1]) > 1) {
        TTextRun tail = Runs[i];
        tail.Start = a;
        tail.Length = Runs[i].Length - k;
        Runs[i].Length = k;
        Runs.push_back(tail);
        break;
      }
    }
  }
  // Visual left-to-right order; stable, as adjacent swaps of strictly
  // smaller keys would leave it.
  auto key = [&](const TTextRun& r) { return std::min(rank[r.Start], rank[r.Start + r.Length - 1]); };
  std::stable_sort(Runs.begin(), Runs.end(), [&](const TTextRun& a, const TTextRun& b) { return key(a) < key(b); });
}

void TWinTextElement::ShapeRun(HDC dc, TTextRun& run, int32_t mode, int64_t& leftBearing, int64_t& rightEdge) {
  const int32_t x0 = Extent.Advance;
  String s;
  const bool lead = mode > 0 && mode <= 4;
  if (lead) s.push_back(kModeChars[mode]);
  s.append(Text, static_cast<size_t>(run.Start), static_cast<size_t>(run.Length));
  TPlacement p;
  CharacterPlacement(p, dc, s, kShapeFlags);
  if (lead) {
    // The control character's own glyph comes first; drop it.
    if (p.Order[0] == 0)
      for (size_t k = 1; k < s.size(); ++k)
        if (p.Order[k] > 0) --p.Order[k];
    p.Order.erase(p.Order.begin());
    if (p.GlyphCount > 0) {
      p.Dx.erase(p.Dx.begin());
      p.Classes.erase(p.Classes.begin());
      p.Glyphs.erase(p.Glyphs.begin());
      --p.GlyphCount;
    }
  }
  const int32_t count = p.GlyphCount;
  const int32_t len = run.Length;
  // The glyphs the run's characters reach, and the glyphs after them up to
  // the first empty id.
  int32_t m = 0;
  for (int32_t k = 0; k < len; ++k) m = std::max<int32_t>(m, static_cast<int32_t>(p.Order[k]) + 1);
  m = std::min(m, count);
  while (m < count && p.Glyphs[m] != 0 && m < (len * 3) / 2 + 16) ++m;
  for (int32_t k = 0; k < len; ++k) CharGlyph[run.Start + k] = GlyphCount + static_cast<int32_t>(p.Order[k]);
  Glyphs.resize(static_cast<size_t>(GlyphCount) + count, 0);
  for (int32_t g = 0; g < count; ++g) Glyphs[GlyphCount + g] = p.Glyphs[g];
  run.GlyphCount = count;
  // Ink edges from the ABC widths; the width from the advances.
  std::vector<uint16_t> glyphs(p.Glyphs.begin(), p.Glyphs.begin() + m);
  std::vector<ABC> abc;
  bool haveAbc = GetGlyphABCWidths(dc, glyphs, 0, m, abc);
  int64_t x = x0;
  run.Width = 0;
  for (int32_t g = 0; g < m; ++g) {
    if (haveAbc) {
      leftBearing = std::min<int64_t>(leftBearing, x + abc[g].abcA);
      rightEdge = std::max<int64_t>(rightEdge, x + abc[g].abcA + static_cast<int64_t>(abc[g].abcB));
    }
    x += p.Dx[g];
    run.Width += p.Dx[g];
  }
  // Carets: cum[g] is the pen before glyph g; a right-to-left cluster's
  // caret stands at its right edge.
  std::vector<int64_t> cum(static_cast<size_t>(count) + 1, 0);
  for (int32_t g = 0; g < count; ++g) cum[g + 1] = cum[g] + p.Dx[g];
  std::vector<bool> mapped(static_cast<size_t>(count) + 1, false);
  for (int32_t k = 0; k < len; ++k)
    if (p.Order[k] < static_cast<UINT>(count)) mapped[p.Order[k]] = true;
  auto clusterAdvance = [&](UINT g) {
    int64_t a = p.Dx[g];
    for (UINT h = g + 1; h < static_cast<UINT>(count) && !mapped[h]; ++h) a += p.Dx[h];
    return a;
  };
  auto isRtl = [&](int32_t k) { return mode == 4 || (p.Order[k] < p.Classes.size() && p.Classes[p.Order[k]] == 2); };
  std::vector<int64_t> caret(cum);
  for (int32_t k = 0; k < len; ++k) {
    UINT g = p.Order[k];
    if (g >= static_cast<UINT>(count)) continue;
    if ((k == 0 || p.Order[k - 1] != g) && isRtl(k)) caret[g] = cum[g] + clusterAdvance(g);
  }
  for (int32_t k = 0; k < len; ++k) {
    UINT g = std::min<UINT>(p.Order[k], static_cast<UINT>(count));
    CharPos[run.Start + k] = static_cast<int32_t>(caret[g] + x0);
  }
  if (run.Start + len == Length && len > 0) {
    UINT g = p.Order[len - 1];
    int64_t w = g < static_cast<UINT>(count) ? clusterAdvance(g) : 0;
    if (isRtl(len - 1)) w = -w;
    CharPos[Length] = static_cast<int32_t>(CharPos[Length - 1] + w);
  }
}

const TWinTextElement::TRunGlyphs& TWinTextElement::MeasureRun(size_t i, int32_t base) {
  if (runGlyphs_.size() != Runs.size()) runGlyphs_.assign(Runs.size(), TRunGlyphs{});
  TRunGlyphs& r = runGlyphs_[i];
  if (r.Measured) return r;
  const TTextRun& run = Runs[i];
  HDC dc = AcquireDC();
  {
    TSelectedFont f(dc, run.Font);
    TFontMetrics m;
    ReadTextMetrics(m, dc);
    r.Ascent = m.Ascent;
    r.Descent = m.Descent;
    String s = run.Found ? Text.substr(static_cast<size_t>(run.Start), static_cast<size_t>(run.Length))
                         : String(static_cast<size_t>(run.Length), NotFoundChar);
    TPlacement p;
    CharacterPlacement(p, dc, s, GCP_REORDER | GCP_GLYPHSHAPE | GCP_LIGATE | GCP_DIACRITIC);
    const size_t shaped = static_cast<size_t>(std::max(p.GlyphCount, 0));
    r.Advance.assign(p.Dx.begin(), p.Dx.begin() + static_cast<std::ptrdiff_t>(std::min(shaped, p.Dx.size())));
    r.PenX.assign(r.Advance.size() + 1, 0);
    for (size_t g = 0; g < r.Advance.size(); ++g) r.PenX[g + 1] = r.PenX[g] + r.Advance[g];
    if (!GetGlyphABCWidths(dc, Glyphs, base, run.GlyphCount, r.Abc) ||
        r.Abc.size() < static_cast<size_t>(std::max(run.GlyphCount, 0)))
      r.Abc.clear();
  }
  ReleaseMeasureDC(dc);
  r.Measured = true;
  return r;
}

void TWinTextElement::GetGlyphInfo(int32_t index, TGlyphInfo& info) {
  info = TGlyphInfo{};
  OV_ASSERT(index >= 0 && index < GlyphCount && static_cast<size_t>(index) < Glyphs.size(), u"GetGlyphInfo: index");
  info.ID.Glyph = Glyphs[index];
  info.ID.FontSpec = Font.Name + u":" + StyleNames(Font.Style);
  info.ID.Size = Font.Size;
  size_t i = 0;
  int32_t base = 0;
  while (i < Runs.size() && index >= Runs[i].GlyphCount) {
    index -= Runs[i].GlyphCount;
    info.X += Runs[i].Width;
    base += Runs[i].GlyphCount;
    ++i;
  }
  if (i >= Runs.size()) return;
  const TTextRun& run = Runs[i];
  info.ID.FontSpec = run.Font.Name + u":" + StyleNames(run.Font.Style);
  info.ID.Size = run.Font.Size;
  std::lock_guard<std::mutex> lock(runGlyphsLock_);
  const TRunGlyphs& r = MeasureRun(i, base);
  info.Ascent = r.Ascent;
  info.Descent = r.Descent;
  info.X += r.PenX[static_cast<size_t>(std::min<int64_t>(index, static_cast<int64_t>(r.PenX.size()) - 1))];
  if (!r.Abc.empty()) {
    info.AWidth = r.Abc[index].abcA;
    info.BWidth = static_cast<int32_t>(r.Abc[index].abcB);
    info.CWidth = r.Abc[index].abcC;
  } else if (static_cast<size_t>(index) < r.Advance.size()) {
    info.BWidth = r.Advance[index];
  }
  info.CellWidth = info.AWidth + info.BWidth + info.CWidth;
  info.CellHeight = info.Ascent + info.Descent;
}

// ---- TWinFontThread

namespace {

// One enumerated family into the list (lParam): vertical "@" faces and
// names already listed are skipped.
int AddEnumeratedFamily(const LOGFONTW* lf, const TEXTMETRICW*, DWORD fontType, LPARAM lParam) {
  auto* list = reinterpret_cast<TStringList*>(lParam);
  try {
    const String name(lf->lfFaceName);
    if (name.empty() || name[0] == u'@' || list->IndexOf(name) >= 0) return 1;
    auto info = MakeRef<TFontInfo>();
    info->Name = name;
    const bool variablePitch = (lf->lfPitchAndFamily & VARIABLE_PITCH) != 0;
    info->IsOutline = (fontType & TRUETYPE_FONTTYPE) != 0 || ((fontType & DEVICE_FONTTYPE) != 0 && variablePitch);
    info->FixedPitch = (lf->lfPitchAndFamily & FIXED_PITCH) != 0;
    list->AddObject(name, info.Get());
    info->AddRef();  // the list's reference
    return 1;
  } catch (...) {
    return 0;  // nothing crosses the enumeration
  }
}

}  // namespace

std::function<TRef<TFontThread>()> FontThreadFactory = []() -> TRef<TFontThread> {
  auto thread = MakeRef<TWinFontThread>();
  if (!thread->StartWorker()) return nullptr;
  return thread;
};

bool TWinFontThread::StartWorker() {
  return Start([this] { Execute(); }, false);
}

bool TWinFontThread::StopWanted() {
  Lock();
  const bool stop = StopRequested;
  Unlock();
  return stop;
}

void TWinFontThread::LoadFont(const TFontParams& font) {
  auto element = MakeRef<TWinTextElement>(font, 0);
  element->InsertText(0, u"Sample", 0, 6);
}

void TWinFontThread::Execute() {
  auto list = MakeRef<TStringList>();
  list->SetIgnoreCase(true);
  try {
    if (DirectWriteUsable()) GetDWriteFamilyNames(*list);
    HDC dc = GetDC(0);
    EnumFontFamiliesW(dc, nullptr, &AddEnumeratedFamily, reinterpret_cast<LPARAM>(list.Get()));
    ReleaseDC(0, dc);
    list->Sort();
    for (int32_t i = list->GetCount() - 1; i > 0; --i) {
      if (list->Get(i) != list->Get(i - 1)) continue;
      if (void* info = list->DeleteItem(i)) static_cast<TRefObject*>(info)->Release();
    }
    SetFontNames(*list);
    for (int32_t i = 0; i < list->GetCount() && !StopWanted(); ++i) {
      TFontParams font = MakeFontParams(list->Get(i), 9.0f, 0, RGBRec(0, 0, 0), RGBRec(255, 255, 255), 1);
      font.Size = FitSizeToHeight(font, 22);
      LoadFont(font);
      FontsLoaded.fetch_add(1);
    }
  } catch (...) {
    list->ClearFreeObjects(true);
    throw;
  }
  // The published copy holds references of its own.
  list->ClearFreeObjects(true);
}
