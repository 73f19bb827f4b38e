/*
 * Turns a JSON animation spec into time windows per glyph and, as time moves, into one drawing
 * record per glyph. Construction reads each enabled phase into rules, outermost level first, and
 * an animator. Reset walks those rules recursively: Step cuts a phase's window into sub-windows
 * for lines, words or glyphs, and GlyphStep stores the last one on the glyph. SetTime turns the
 * time into progress within the stored windows and rewrites only the records whose progress
 * changed. Glyphs and Params run in parallel by index, and glyphs added after a Reset have no
 * windows until the next one.
 */
#include "text/ovTextTransformer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/ovImage.h"

// Both phases run: glyphs fade in one after another over the first 30 percent of the span, and out
// replays the in definition with a reversed style over the last 30 percent.
const char* const DefaultTextAnimation =
    "{mod:3,in:{ord:1,effstl:\"Linear_Dissolve\",dur:30,glstl:\"Fade\",gl:{g1:{dir:0,time:100}}},"
    "out:{effstl:\".eq\",dur:30}}";

namespace {

const char16_t* const kLevelNames[3] = {u"gl", u"wd", u"ln"};
constexpr double kMinSlot = 0.000001;

int32_t IntAt(TJSONItem* item, StringView path, int32_t def) {
  return TJSONItem::AsInteger(TJSONItem::FindPath(item, path), def);
}

// Numbers that are not finite read as the default.
double FloatAt(TJSONItem* item, StringView path, double def) {
  double v = TJSONItem::AsFloat(TJSONItem::FindPath(item, path), def);
  return std::isfinite(v) ? v : def;
}

// An unknown direction becomes 4, all at once, which is its own mirror.
uint8_t ReadDir(int32_t dir, bool mirrored) {
  if (dir < 0 || dir > 4) dir = 4;
  if (mirrored && dir < 4) dir ^= 1;  // 0 <-> 1, 2 <-> 3
  return static_cast<uint8_t>(dir);
}

int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// The sub-window of element i of m spread over (start, end) by order.
void Distribute(int32_t m, int32_t i, const TAnimateOrder& order, double start, double end, double& subStart,
                double& subEnd) {
  // The centre directions start elements in pairs, so five elements need only three slots.
  int32_t slots;
  switch (order.Dir) {
    case 0:
    case 1: slots = m; break;
    case 2:
    case 3: slots = CeilDiv(m, 2); break;
    default: slots = m >= 2 ? 1 : m; break;
  }
  double h;
  if (slots < 1) {
    h = kMinSlot;
  } else {
    // Four elements in window 0..1 with Time 1 get h = 0.25 and starts 0, 0.25, 0.5, 0.75; with
    // Time 2 they get h = 0.5 and starts 0, 1/6, 1/3, 1/2, so neighbours overlap.
    const double share = order.Time / slots;
    h = share <= 1 ? (end - start) * share : end - start;
    // Time 0 would give an empty window, which SetTime skips; the floor makes it a nearly instant
    // switch instead.
    h = std::max(h, kMinSlot);
  }
  int32_t s = 0;
  // Distance from the middle: five elements give 2 1 0 1 2, four give 1 0 0 1, because an even
  // count has two middle elements.
  auto fromCentre = [&] {
    if (m % 2 == 1) return std::abs(i - m / 2);
    const int32_t d = i - m / 2;
    return d < 0 ? -d - 1 : d;
  };
  switch (order.Dir) {
    case 0: s = i; break;
    case 1: s = m - i - 1; break;
    case 2: s = fromCentre(); break;
    case 3: s = CeilDiv(m, 2) - fromCentre() - 1; break;
    default: s = 0; break;
  }
  // A single slot fills the whole window whatever Time says, and must return before the division
  // by slots - 1.
  if (slots < 2) {
    subStart = start;
    subEnd = end;
    return;
  }
  // Starts are spaced evenly so that slot 0 begins at start and the last slot finishes at end.
  subStart = start + s * (end - h - start) / (slots - 1);
  subEnd = subStart + h;
}

TGlyphRange Intersect(TGlyphRange a, TGlyphRange b) {
  const int32_t first = std::max(a.First, b.First);
  const int32_t last = std::min(a.First + a.Count, b.First + b.Count);
  return last > first ? TGlyphRange{first, last - first} : TGlyphRange{first, 0};
}

// Keeps the smallest span that covers the element's glyphs, so glyphs of other elements lying
// between them are covered too. Skipped element numbers stay as empty ranges.
void Include(std::vector<TGlyphRange>& ranges, int32_t element, int32_t glyph) {
  if (static_cast<size_t>(element) >= ranges.size()) {
    if (ranges.capacity() <= static_cast<size_t>(element))
      ranges.reserve(std::max<size_t>(4, 2 * static_cast<size_t>(element)));
    ranges.resize(static_cast<size_t>(element) + 1);
  }
  TGlyphRange& r = ranges[element];
  if (r.Count == 0) {
    r = {glyph, 1};
  } else {
    const int32_t first = std::min(r.First, glyph);
    const int32_t last = std::max(r.First + r.Count, glyph + 1);
    r = {first, last - first};
  }
}

}  // namespace

const TAnimateOrder& TAnimateRule::Group(int32_t number) const {
  auto it = Groups.find(number);
  return it == Groups.end() ? Absent : it->second;
}

TTextTransformer::TTextTransformer(TRef<TJSONItem> spec) : Spec(std::move(spec)) {
  if (!Spec) Spec = ParseJSON(std::string_view(DefaultTextAnimation));
  // The order matters: SetupPhase tests the bits of Mod, and the Reset inside SetTimeSpan reads
  // the finished phases.
  Mod = IntAt(Spec.Get(), u"mod", 0);
  SetupPhase(0);
  SetupPhase(1);
  SetTimeSpan(0, 1);
}

void TTextTransformer::SetupPhase(int32_t p) {
  TPhase& phase = Phases[p];
  phase = TPhase();
  if ((Mod & (p + 1)) == 0) return;
  // d selects the definition that supplies style and order: 0 for "in", 1 for "out". The duration
  // still comes from the phase's own entry.
  int32_t d = p;
  bool mirrored = false, reversed = false;
  if (p == 1) {
    const String effstl = TJSONItem::AsString(TJSONItem::FindPath(Spec.Get(), u"out.effstl"));
    // ".rev" reuses the in definition with mirrored directions but an unreversed style; ".eq"
    // keeps the directions and reverses the style.
    if (effstl == u".rev") {
      d = 0;
      mirrored = true;
    } else if (effstl == u".eq") {
      d = 0;
      reversed = true;
    } else {
      reversed = IntAt(Spec.Get(), u"out.glrev", 0) == 0;
    }
    // Borrowing from "in" requires the in phase to be enabled; otherwise out stays off.
    if (d == 0 && (Mod & 1) == 0) return;
  }
  const double dur = FloatAt(Spec.Get(), p == 0 ? u"in.dur" : u"out.dur", 0);
  if (!(dur > 0)) return;
  phase.On = true;
  phase.DurationFraction = dur / 100;

  TJSONItem* def = TJSONItem::FindPath(Spec.Get(), d == 0 ? u"in" : u"out");
  const String styleName = TJSONItem::AsString(TJSONItem::FindPath(def, u"glstl"));
  TRef<TJSONObject> style;
  if (!styleName.empty()) style = GetGlyphStyle(styleName, reversed, phase.StyleIndex);
  // An unnamed or unknown style falls back to the inline "ga" definition. Without that the
  // animator gets nil and becomes its plain fade, so a phase that is on has an animator.
  TJSONItem* styleJson = style ? style.Get() : TJSONItem::FindPath(def, u"ga");
  phase.Animator = MakeRef<TGlyphAnimator>(styleJson);
  phase.Animator->Reverse = reversed;

  const int32_t ord = IntAt(def, u"ord", 0);
  // Bits 1, 2 and 4 of ord select glyphs, words and lines. Counting down puts the outer level
  // first, as Step expects: ord 5 spreads lines, then the glyphs inside each line.
  for (int32_t level = 2; level >= 0; --level) {
    if (!(ord < 8 && (ord & (1 << level)) != 0)) continue;
    TJSONItem* levelSpec = TJSONItem::FindPath(def, kLevelNames[level]);
    TAnimateRule rule;
    rule.Level = static_cast<uint8_t>(level);
    rule.GroupCount = std::max(1, IntAt(levelSpec, u"gcnt", 1));  // a divisor
    const int32_t split = std::clamp(IntAt(levelSpec, u"split", 0), 0, 2);
    // Groups cannot be split by something finer than the elements they order, so Split is at least
    // level.
    rule.Split = static_cast<uint8_t>(rule.GroupCount < 2 ? level : std::max(split, level));
    rule.Absent.Dir = ReadDir(0, mirrored);
    TJSONList* children = TJSONItem::GetChildren(levelSpec);
    for (int32_t i = 0; i < TJSONList::GetCount(children); ++i) {
      const String name = TJSONList::GetName(children, i);
      if (name.size() < 2 || name[0] != u'g' || name[1] < u'1' || name[1] > u'9') continue;
      int32_t number = 0;
      bool digits = true;
      for (size_t k = 1; k < name.size() && digits; ++k) {
        // Tests number * 10 + digit > GroupCount without overflowing. With GroupCount 12, "g13"
        // stops at 1 > (12 - 3) / 10 = 0, while "g12" passes.
        if (name[k] < u'0' || name[k] > u'9' || number > (rule.GroupCount - (name[k] - u'0')) / 10) digits = false;
        else number = number * 10 + (name[k] - u'0');
      }
      // Still needed for single digits: with GroupCount 1, "g9" gets through the loop because (1 -
      // 9) / 10 truncates to 0.
      if (!digits || number > rule.GroupCount) continue;
      TJSONItem* group = TJSONList::GetItem(children, i);
      TAnimateOrder order;
      order.Dir = ReadDir(IntAt(group, u"dir", 0), mirrored);
      order.Time = static_cast<float>(FloatAt(group, u"time", 0) / 100);
      rule.Groups.emplace(number, order);  // the first of a repeated name wins
    }
    phase.Rules.push_back(std::move(rule));
  }
}

int32_t TTextTransformer::AddGlyphRun(float width, float height, int32_t x, int32_t y, int32_t line, int32_t word) {
  line = std::max(line, 0);
  word = std::max(word, 0);
  if (Glyphs.size() == Glyphs.capacity()) {
    Glyphs.reserve(std::max<size_t>(16, 2 * Glyphs.size()));
    Params.reserve(Glyphs.capacity());
  }
  TGlyphTransform g;
  g.Index = Count();
  g.Width = width;
  g.Height = height;
  g.X = x;
  g.Y = y;
  g.Line = line;
  g.Word = word;
  if (!Glyphs.empty()) {
    const TGlyphTransform& prev = Glyphs.back();
    // Only the previous glyph is compared, so a word or line number that returns after a gap
    // counts from 0 again.
    g.IndexInWord = prev.Word == word ? prev.IndexInWord + 1 : 0;
    g.IndexInLine = prev.Line == line ? prev.IndexInLine + 1 : 0;
  }
  Include(LineRanges, line, g.Index);
  Include(WordRanges, word, g.Index);
  Glyphs.push_back(g);
  Params.push_back(GlyphParamsAtRest(static_cast<float>(x), static_cast<float>(y), 0));
  return g.Index;
}

void TTextTransformer::SetTimeSpan(double start, double end) {
  StartTime = start;
  EndTime = end;
  CurrentTime = start;
  Reset();
}

void TTextTransformer::Reset() {
  const TGlyphRange all{0, Count()};
  for (int32_t p = 0; p < 2; ++p) {
    const TPhase& phase = Phases[p];
    // A phase that is off gets an empty window, which pins its progress at the shown state: 1 for
    // in, 0 for out.
    if (!phase.On || !(phase.DurationFraction > 0)) {
      GlyphStep(p, all, 0, 0);
      continue;
    }
    // For a span of 0..10 and a fraction of 0.3, in runs over 0..3 and out over 7..10.
    const double len = (EndTime - StartTime) * phase.DurationFraction;
    if (p == 0)
      Step(p, 0, all, StartTime, StartTime + len);
    else
      Step(p, 0, all, EndTime - len, EndTime);
  }
}

void TTextTransformer::GlyphStep(int32_t p, TGlyphRange range, double start, double end) {
  for (int32_t i = range.First; i < range.First + range.Count; ++i) {
    TGlyphTransform& g = Glyphs[i];
    g.Windows[p] = {start, end, end > start ? 1 / (end - start) : 0};
    // -1 differs from every progress SetTime computes, so the next change of time refreshes the
    // glyph even if its progress is 0.
    g.Progress[p] = g.Windows[p].Factor > 0 ? -1 : 1 - p;
    Params[i] = GlyphParamsAtRest(static_cast<float>(g.X), static_cast<float>(g.Y), 0);
  }
}

int32_t TTextTransformer::ElementOf(int32_t glyph, int32_t level) const {
  switch (level) {
    case 0: return glyph;
    case 1: return Glyphs[glyph].Word;
    default: return Glyphs[glyph].Line;
  }
}

TGlyphRange TTextTransformer::ElementRange(int32_t element, int32_t level) const {
  if (level == 0) return {element, 1};
  const std::vector<TGlyphRange>& ranges = level == 1 ? WordRanges : LineRanges;
  return static_cast<size_t>(element) < ranges.size() ? ranges[element] : TGlyphRange{};
}

void TTextTransformer::Step(int32_t p, size_t ruleIndex, TGlyphRange range, double start, double end) {
  const std::vector<TAnimateRule>& rules = Phases[p].Rules;
  // With the rules used up, or none given, all glyphs of the range share the window.
  if (ruleIndex >= rules.size()) {
    GlyphStep(p, range, start, end);
    return;
  }
  if (range.Count <= 0) return;
  const TAnimateRule& rule = rules[ruleIndex];
  const int32_t level = rule.Level;
  const int32_t lastGlyph = range.First + range.Count - 1;
  // Glyphs handed in out of text order can put a range's last element
  // before its first: there is nothing to count or spread, and the glyphs
  // go on whole to the next step.
  auto backwards = [&](TGlyphRange part, int32_t at) {
    return ElementOf(part.First + part.Count - 1, at) < ElementOf(part.First, at);
  };

  // Spreads the elements at the rule's level inside part over the window
  // with one order: element i of m gets its slot, member i of m.
  auto spread = [&](TGlyphRange part, const TAnimateOrder& order, int32_t memberCount, int32_t stride,
                    int32_t offset) {
    if (backwards(part, level)) {
      Step(p, ruleIndex + 1, part, start, end);
      return;
    }
    const int32_t first = ElementOf(part.First, level), last = ElementOf(part.First + part.Count - 1, level);
    for (int32_t e = first + offset, j = offset; e <= last; e += stride, j += stride) {
      double s, f;
      // j / stride is the element's place within its own group, and that place selects the slot.
      Distribute(memberCount < 0 ? last - first + 1 : memberCount, j / stride, order, start, end, s, f);
      TGlyphRange r = Intersect(ElementRange(e, level), part);
      if (r.Count > 0) Step(p, ruleIndex + 1, r, s, f);
    }
  };

  if (backwards(range, rule.Split)) {
    Step(p, ruleIndex + 1, range, start, end);
    return;
  }
  // Groups interleave and run side by side over the same window. Seven words in three groups give
  // per = 3: words 0 3 6, 1 4 and 2 5. Sharing per keeps slots aligned, so words 0, 1 and 2 use
  // slot 0 of their group's order.
  if (rule.Split == level) {
    const int32_t first = ElementOf(range.First, level), last = ElementOf(lastGlyph, level);
    const int32_t n = last - first + 1;
    const int32_t c = std::min(rule.GroupCount, n);
    const int32_t per = CeilDiv(n, c);
    for (int32_t g = 0; g < c; ++g) spread(range, rule.Group(g + 1), per, c, g);
    return;
  }
  const int32_t splitFirst = ElementOf(range.First, rule.Split), splitLast = ElementOf(lastGlyph, rule.Split);
  const int32_t c = std::min(rule.GroupCount, splitLast - splitFirst + 1);
  for (int32_t s = 0; splitFirst + s <= splitLast; ++s) {
    const int32_t group = s % c;
    const int32_t definition = (splitFirst + group) % rule.GroupCount;
    TGlyphRange part = Intersect(ElementRange(splitFirst + s, rule.Split), range);
    if (part.Count > 0) spread(part, rule.Group(definition + 1), -1, 1, 0);
  }
}

void TTextTransformer::SetTime(float t) {
  double now = t <= StartTime ? StartTime : t >= EndTime ? EndTime : t;
  // NaN fails both comparisons above and would otherwise pass through as the time.
  if (std::isnan(t)) now = StartTime;
  if (now == CurrentTime) return;
  CurrentTime = now;
  for (size_t i = 0; i < Glyphs.size(); ++i) {
    TGlyphTransform& g = Glyphs[i];
    bool changed = false;
    for (int32_t p = 0; p < 2; ++p) {
      const TGlyphWindow& w = g.Windows[p];
      if (!(w.Factor > 0)) continue;
      const double progress = now <= w.Start ? 0 : now >= w.End ? 1 : (now - w.Start) * w.Factor;
      if (progress != g.Progress[p]) {
        g.Progress[p] = progress;
        changed = true;
      }
    }
    if (!changed) continue;
    const double in = g.Progress[0], out = g.Progress[1];
    double v = 0;
    int32_t phase = 0;
    // The phase closer to hidden wins, which settles overlapping windows: in = 1 and out = 0.25
    // give v = 0.75 with the out animator. Out progress is inverted, so v falls to 0 as the glyph
    // leaves.
    if (!(in <= 0 || out >= 1)) {
      v = in;
      if (1 - out < in) {
        v = 1 - out;
        phase = 1;
      }
    }
    const float x = static_cast<float>(g.X), y = static_cast<float>(g.Y);
    if (v <= 0) {
      Params[i] = GlyphParamsAtRest(x, y, 0);
    } else if (v >= 1) {
      Params[i] = GlyphParamsAtRest(x, y, 1);
    } else {
      TGlyphAnimator* animator = Phases[phase].Animator ? Phases[phase].Animator.Get() : Phases[0].Animator.Get();
      if (!animator) {
        Params[i] = GlyphParamsAtRest(x, y, static_cast<float>(v));
      } else {
        // One animator serves all glyphs of a phase, so its time must be set right before each
        // GetParams.
        animator->SetTime(v);
        animator->GetParams(Params[i], g.X, g.Y, g.Width, g.Height);
      }
    }
  }
}

TRef<TTextTransformer> CreateTextTransformer(StringView spec, double ratio) {
  TRef<TJSONItem> json = ParseJSON(ToUTF8(spec));
  // Only a parsed spec is scaled; the default that replaces a failed parse keeps its own
  // durations.
  if (json && ratio > 0 && ratio != 1 && std::isfinite(ratio)) {
    for (StringView path : {StringView(u"in.dur"), StringView(u"out.dur")}) {
      TJSONItem* item = TJSONItem::FindPath(json.Get(), path);
      const double dur = TJSONItem::AsFloat(item, 0);
      if (item && dur > 0 && std::isfinite(dur)) TJSONItem::SetItem(json.Get(), path, TJSONValue::CreateFloat(dur * ratio, 8));
    }
  }
  return MakeRef<TTextTransformer>(std::move(json));
}

void GetImageSize(const TImage* image, float& width, float& height) {
  width = image ? static_cast<float>(image->Width()) : 0;
  height = image ? static_cast<float>(image->Height()) : 0;
}
