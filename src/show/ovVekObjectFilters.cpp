/*
 * Changes colours in a look-up table through a linked chain of filters whose settings live in
 * document nodes. CreateFilter finds a factory by the node's name, and Load binds the filter to
 * the node and has Prepare turn its keys into numbers; ApplyChainToLUT then lets the enabled
 * filters rewrite the table one after another. A chain is linked last entry first, so it is turned
 * round before it is applied. Editing a parameter writes the node and raises the revision, but the
 * numbers used for drawing change only at the next Load. The filter registry and the cached
 * parameter descriptions are shared by the whole process, each under its own mutex.
 */
#include "show/ovVekObjectFilters.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <vector>

#include "foundation/ovByteString.h"
#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/ovLocal.h"
#include "foundation/ovNumeric.h"
#include "foundation/udStringUtils.h"
#include "foundation/udTypes.h"
#include "imaging/ovPropUtils.h"

namespace {

int32_t Clamp255(int32_t x) { return std::clamp(x, 0, 255); }

TIniItem* Key(const TObjectFilter& f, StringView name) { return TIniList::FindItem(f.Node, name); }
// The limits apply to the default as well as to what the node holds, so callers can rely on the
// range lo..hi.
int32_t ReadInt(const TObjectFilter& f, StringView name, int32_t def, int32_t lo, int32_t hi) {
  return std::clamp(TIniItem::AsInteger(Key(f, name), def), lo, hi);
}

// Revisions are counters read from documents: wrap instead of overflowing.
int64_t WrapAdd(int64_t a, int64_t b) {
  // The sum is taken unsigned because signed overflow is undefined: one past the largest value
  // becomes the smallest.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Floor of a / 256 for any sign.
int32_t FloorDiv256(int32_t a) { return a >= 0 ? a / 256 : -((-a + 255) / 256); }

// Copies row 0 over the rows from..last of the table.
void CopyFirstRow(const TLockedLUT& lut, int32_t width, int32_t from) {
  // Starts at row 1 at the earliest: row 0 is the source and must not be copied onto itself, which
  // a `from` of 0 would ask for. A cell is four bytes.
  for (int32_t y = std::max(from, 1); y < lut.Rows(); ++y)
    std::copy_n(lut.Row(0), static_cast<size_t>(width) * 4, lut.Row(y));
}

// Maps blue, green and red of the cells of the first `rows` rows through their channel's
// table, sets alpha, then copies row 0 over the rest (one-dimensional tables).
void MapChannels(const TLockedLUT& lut, int32_t width, int32_t rows, const uint8_t (&map)[3][256]) {
  rows = std::min(rows, lut.Rows());
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* p = lut.Row(y);
    for (int32_t x = 0; x < width; ++x, p += 4) {
      // The old byte is the index and the result replaces it in place, so the next filter of a
      // chain starts from what this one made.
      p[0] = map[0][p[0]];
      p[1] = map[1][p[1]];
      p[2] = map[2][p[2]];
      p[3] = 255;
    }
  }
  CopyFirstRow(lut, width, rows);
}

// The entries in document order (the reverse of the list).
std::vector<TObjectFilter*> DocumentOrder(TObjectFilter* chain) {
  // The pointers are borrowed: the chain must stay alive and keep its links while the result is in
  // use. A list C, B, A comes back as A, B, C, and a null chain as an empty vector.
  std::vector<TObjectFilter*> order;
  for (TObjectFilter* f = chain; f; f = f->Next.Get()) order.push_back(f);
  std::reverse(order.begin(), order.end());
  return order;
}

// Name is what CreateFilter compares with the node's name; Caption is only the fallback when the
// translation has no text of its own.
struct TFilterEntry {
  TFilterFactory Factory;
  String Name;
  String Caption;
};

struct TRegistry {
  std::mutex Lock;
  std::vector<TFilterEntry> Entries;  // oldest first; asked from the back
  // Needs no lock: the registry is built as a function's static, which the language initialises
  // once even when several threads come first together. For the built-in filters the name doubles
  // as the caption.
  TRegistry() {
    auto add = [this](TFilterFactory f, const char16_t* name) { Entries.push_back({std::move(f), name, name}); };
    add([] { return TRef<TObjectFilter>(MakeRef<TLevelsGenerator>()); }, u"Levels");
    add([] { return TRef<TObjectFilter>(MakeRef<TColorizationGenerator>()); }, u"Colorization");
    add([] { return TRef<TObjectFilter>(MakeRef<TBrightContrastGenerator>()); }, u"BrightContrast");
    add([] { return TRef<TObjectFilter>(MakeRef<THSLGenerator>()); }, u"HSL");
    add([] { return TRef<TObjectFilter>(MakeRef<TColorMultiply>()); }, u"Colorisation2");
    add([] { return TRef<TObjectFilter>(MakeRef<TDoubleColorMultiply>()); }, u"Colorisation3");
    add([] { return TRef<TObjectFilter>(MakeRef<TInvertColor>()); }, u"Invert");
  }
};

// Built at the first call, so a module that registers a filter during its own static
// initialisation still finds the built-in entries in place before it.
TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

// Descriptions are built once per class and language: a change of the
// translation service's mark drops them all.
struct TInfoCache {
  std::mutex Lock;
  String Mark;
  // The key is a TInfoSet value.
  std::map<int, std::vector<TFilterParamInfo>> Infos;
  std::vector<TColorPreset> Presets;
};

TInfoCache& InfoCache() {
  static TInfoCache cache;
  return cache;
}

// Only under the cache's lock.
void CheckLanguage(TInfoCache& c) {
  const String mark = TranslateDef(u"", u"", u"");
  if (mark != c.Mark) {
    c.Mark = mark;
    // Both tables hold translated captions, so they must be dropped together.
    c.Infos.clear();
    c.Presets.clear();
  }
}

// The caption is looked up under "filteropt_" plus the English caption, which is also the
// fallback: "Bright" asks for "filteropt_Brightness". The id is the name of the key in the
// filter's node.
TFilterParamInfo IntParam(const char* id, const char16_t* caption, double lo, double hi, double def,
                          uint8_t kind = 1) {
  TFilterParamInfo info;
  info.Id = TByteString(id);
  info.Caption = TranslateDef(u"Objects", String(u"filteropt_") + caption, caption);
  info.Kind = kind;
  info.Min = lo;
  info.Max = hi;
  info.Default = def;
  return info;
}

enum TInfoSet { isBrightContrast, isLevels, isColorization, isHSL };

// Hands out a copy, so the caller may keep or change it after the lock is gone. The descriptions
// are built with the lock held, and the mutex is not recursive: nothing called from here, the
// translation included, may ask for descriptions again on the same thread.
void CachedInfos(TInfoSet set, std::vector<TFilterParamInfo>& out) {
  TInfoCache& c = InfoCache();
  std::lock_guard<std::mutex> guard(c.Lock);
  CheckLanguage(c);
  auto it = c.Infos.find(set);
  if (it == c.Infos.end()) {
    std::vector<TFilterParamInfo> infos;
    switch (set) {
      case isBrightContrast:
        infos = {IntParam("Bright", u"Brightness", -100, 100, 0), IntParam("Contrast", u"Contrast", -100, 100, 0)};
        break;
      case isLevels:
        infos = {IntParam("Min", u"Min", 0, 255, 0), IntParam("Med", u"Med", -100, 100, 0),
                 IntParam("Max", u"Max", 0, 255, 255)};
        break;
      case isColorization:
        infos = {IntParam("Color", u"Color", 0, 100, 0, 3), IntParam("Amount", u"Amount", 0, 100, 100)};
        // The presets are filled along with the colorization descriptions, which is why
        // ColorizationPresets asks for those first.
        if (c.Presets.empty()) {
          for (const auto& [name, color] : {std::pair<const char16_t*, const char16_t*>{u"GrayScale", u"#808080"},
                                            {u"Sepia", u"155,130,99"},
                                            {u"Cyan", u"#6B7E92"},
                                            {u"Custom", u""}})
            c.Presets.push_back({name, color, TranslateDef(u"ColorCorrect", name, name)});
        }
        break;
      case isHSL:
        infos = {IntParam("Hue", u"Hue", -180, 180, 0), IntParam("Saturation", u"Saturation", -100, 100, 0),
                 IntParam("Lightness", u"Lightness", -100, 100, 0)};
        break;
    }
    it = c.Infos.emplace(set, std::move(infos)).first;
  }
  out = it->second;
}

}  // namespace

std::vector<TColorPreset> ColorizationPresets() {
  std::vector<TFilterParamInfo> unused;
  // CachedInfos takes and releases the lock itself, so it has to run before the guard below;
  // locking the same mutex twice on one thread is not allowed.
  CachedInfos(isColorization, unused);  // builds the table with the descriptions
  TInfoCache& c = InfoCache();
  std::lock_guard<std::mutex> guard(c.Lock);
  return c.Presets;
}

// ---- Base

void TObjectFilter::Dispose() {
  // Take over each sole-owned successor's rest first, so a long chain is
  // released one entry at a time.
  TRef<TObjectFilter> rest = std::move(Next);
  // Each pass empties the entry's Next before the entry is let go, so its own Dispose finds
  // nothing to follow and the stack stays flat however long the chain is. The loop ends at an
  // entry somebody else also holds, since its tail must stay intact for that owner.
  while (rest && rest->RefCount() == 1) {
    TRef<TObjectFilter> after = std::move(rest->Next);
    rest = std::move(after);
  }
  // A shared entry only loses this one reference here.
  rest.Reset();
  TRefObject::Dispose();
}

// The base versions leave table, value and group unchanged, so a filter class overrides only the
// targets it works on.
void TObjectFilter::ApplyToLUT(const TLockedLUT&, int32_t, int32_t) {}
double TObjectFilter::MapValue(double value) { return value; }
void TObjectFilter::MapGroupValue(int32_t, double) {}
uint8_t TObjectFilter::GetKind() { return 2; }

// Counts what GetParamInfos delivers, so the two cannot disagree.
int32_t TObjectFilter::GetParamCount() {
  std::vector<TFilterParamInfo> infos;
  GetParamInfos(infos);
  return static_cast<int32_t>(infos.size());
}

void TObjectFilter::GetParamInfos(std::vector<TFilterParamInfo>& infos) { infos.clear(); }
void TObjectFilter::GetName(String& name) { name = Caption; }

// Gives the text to show for a parameter. It stays empty for an index out of range and, with kind
// 4, for a stored value that is not among the listed ones.
void TObjectFilter::GetParamValue(int32_t index, String& text) {
  text.clear();
  std::vector<TFilterParamInfo> infos;
  GetParamInfos(infos);
  if (index < 0 || index >= static_cast<int32_t>(infos.size())) return;
  const TFilterParamInfo& info = infos[static_cast<size_t>(index)];
  const String value = TIniItem::GetString(TIniList::FindItem(Node, ByteStringToText(info.Id)));
  if (info.Kind != 4) {
    text = value;
    return;
  }
  // Kind 4 stores one of Values but shows the caption at the same position; a value without a
  // caption at its position shows as empty text.
  for (size_t i = 0; i < info.Values.size(); ++i)
    if (info.Values[i] == value) {
      if (i < info.Captions.size()) text = info.Captions[i];
      return;
    }
}

// Returns 0 when nothing was changed and 1 when the node got a new value; an override may return
// more. Prepare is not called here, so the filter keeps working with its old numbers until the
// next Load.
int32_t TObjectFilter::SetParamValue(int32_t index, const String& text) {
  std::vector<TFilterParamInfo> infos;
  GetParamInfos(infos);
  if (index < 0 || index >= static_cast<int32_t>(infos.size()) || !Node) return 0;
  const TFilterParamInfo& info = infos[static_cast<size_t>(index)];
  TIniItem* item = TIniList::GetOrAddItem(Node, ByteStringToText(info.Id));
  String value = text;
  // The reverse of GetParamValue: a caption comes in and the value at its position is stored.
  // Among equal captions the last one wins, and an unknown caption is refused.
  if (info.Kind == 4) {
    int32_t found = -1;
    for (size_t i = 0; i < info.Captions.size(); ++i)
      if (info.Captions[i] == text) found = static_cast<int32_t>(i);
    if (found < 0 || found >= static_cast<int32_t>(info.Values.size())) return 0;
    value = info.Values[static_cast<size_t>(found)];
  }
  // An equal value must not raise the revision, or the filter would be prepared again for nothing.
  if (TIniItem::GetString(item) == value) return 0;
  TIniItem::SetString(item, value);
  // Rev and the node's "$rev" have to move together, because Load refuses a node whose revision
  // differs from the filter's. The new revision also no longer matches PreparedRev, which makes
  // the next Load call Prepare.
  Rev = WrapAdd(Rev, 1);
  TIniItem::SetInt64(TIniList::GetOrAddItem(Node, u"$rev"), Rev);
  return 1;
}

// ---- Linear family

bool TLinearGenerator::Prepare() {
  const float k = ToSingle(TIniItem::AsFloat(Key(*this, u"k"), 1));
  const float d = ToSingle(TIniItem::AsFloat(Key(*this, u"d"), 0));
  for (int c = 0; c < 3; ++c) {
    Factor[c] = k;
    // The key is a fraction of full scale while the table works in bytes: 0.1 adds 25.5.
    Offset[c] = d * 255.0f;
  }
  return true;
}

void TLinearGenerator::ApplyToLUT(const TLockedLUT& lut, int32_t width, int32_t rows) {
  // Each channel depends on its own byte only: map the 256 values once.
  uint8_t map[3][256];
  // The result is cut toward zero, then limited to a byte. With factor 1.5 and offset -25.5, 100
  // becomes 124.5 and is stored as 124, while 200 becomes 274.5 and is stored as 255.
  for (int c = 0; c < 3; ++c)
    for (int32_t i = 0; i < 256; ++i)
      map[c][i] = static_cast<uint8_t>(Clamp255(TruncToInt32(static_cast<float>(i) * Factor[c] + Offset[c])));
  MapChannels(lut, width, rows, map);
}

// Contrast is the slope of a line turned about mid-grey, taken as the cotangent of an angle.
// Contrast 0 gives 45 degrees and slope 1, contrast 50 gives 22.5 degrees and about 2.41, contrast
// -100 gives 90 degrees and about 0, a flat grey.
bool TBrightContrastGenerator::Prepare() {
  const double b = ReadInt(*this, u"bright", 0, -100, 100) / 255.0;
  const int32_t contrast = ReadInt(*this, u"contrast", 0, -100, 100);
  const double a = (100 - contrast) * std::numbers::pi * 0.0025;
  double k = 10000;
  // At contrast 100 the angle is 0 and the sine would be a zero divisor, so the slope keeps its
  // preset limit of 10000.
  if (std::fabs(a) > 0.001) {
    k = std::cos(a) / std::sin(a);
    // Near 90 degrees rounding can push the cotangent just below 0, which would invert the
    // picture. The negated test also turns a NaN into 0.
    if (!(k > 0)) k = 0;
    if (!(k < 10000)) k = 10000;
  }
  // The second term keeps 127.5 in place when brightness is 0: with slope 2.41 the offset is about
  // -180. Brightness is multiplied by the slope, so 20 adds 20 at contrast 0 but about 48 at
  // contrast 50.
  const float offset = ToSingle((b * k + (1 - k) * 0.5) * 255);
  for (int c = 0; c < 3; ++c) {
    Factor[c] = ToSingle(k);
    Offset[c] = offset;
  }
  return true;
}

// Gives 255 - i, so 200 becomes 55; no key of the node is read.
bool TInvertColor::Prepare() {
  for (int c = 0; c < 3; ++c) {
    Factor[c] = -1;
    Offset[c] = 255;
  }
  return true;
}

void TBrightContrastGenerator::GetParamInfos(std::vector<TFilterParamInfo>& infos) {
  CachedInfos(isBrightContrast, infos);
}

// ---- Levels

void TLevelsGenerator::GetParamInfos(std::vector<TFilterParamInfo>& infos) { CachedInfos(isLevels, infos); }

bool TLevelsGenerator::Prepare() {
  const int32_t m = ReadInt(*this, u"Min", 0, 0, 255);
  const int32_t top = ReadInt(*this, u"Max", 255, 0, 255);
  const int32_t e = ReadInt(*this, u"Med", 0, -100, 100);
  // Equal ends would divide by zero. With scale 1 the curve becomes a step: at Med 0, values up to
  // Min give 0 and those above it give 255.
  const double scale = m == top ? 1.0 : 1.0 / (top - m);
  // Med 0 gives exponent 1, a straight line; 50 gives 50 / 150, about 0.33, which lightens the
  // middle; -50 gives 150 / 50 = 3, which darkens it. -100 would divide by zero and takes the
  // upper limit directly, and 100 would give 0 and is raised to 0.1.
  double exponent = e == -100 ? 10.0 : static_cast<double>(100 - e) / (e + 100);
  exponent = std::clamp(exponent, 0.1, 10.0);
  InputMin = static_cast<uint8_t>(m);
  for (int c = 0; c < 3; ++c) {
    Scale[c] = scale;
    Exponent[c] = exponent;
    Low[c] = 0;
    High[c] = 255;
  }
  return true;
}

void TLevelsGenerator::ApplyToLUT(const TLockedLUT& lut, int32_t width, int32_t rows) {
  // Each channel depends on its own byte only: one power per value, not per cell.
  uint8_t map[3][256];
  // With Min 50, Max 200 and Med 0, 125 gives (125 - 50) / 150 = 0.5 and is stored as 127; with
  // Med 50 the same value gives about 0.79 and is stored as 202.
  for (int c = 0; c < 3; ++c)
    for (int32_t i = 0; i < 256; ++i) {
      // A negative base (Max below Min) has no power: it reads as the low end.
      const double base = Clamp255(i - InputMin) * Scale[c];
      const double v = base > 0 ? std::pow(base, Exponent[c]) : 0.0;
      const int32_t out = TruncToInt32(Low[c] + (High[c] - Low[c]) * v);
      // Inputs above Max give a power above 1, so the result has to be limited again.
      map[c][i] = static_cast<uint8_t>(std::clamp<int32_t>(out, Low[c], High[c]));
    }
  MapChannels(lut, width, rows, map);
}

// ---- Colorization family

bool TColorizationGenerator::Prepare() {
  Amount = ToSingle(ReadInt(*this, u"Amount", 100, 0, 100) * 0.01);
  const uint32_t color = BytesToColor(TIniItem::GetBytes(Key(*this, u"Color")));
  // The lowest byte goes to index 0 because ApplyToLUT pairs Color[c] with p[c], and a cell starts
  // with blue.
  Color[0] = static_cast<uint8_t>(color);
  Color[1] = static_cast<uint8_t>(color >> 8);
  Color[2] = static_cast<uint8_t>(color >> 16);
  return true;
}

// ChainKind skips disabled entries, so for a disabled filter this gives the kind of the entries
// linked after it and cannot call itself without end.
uint8_t TColorizationGenerator::GetKind() { return Disabled ? ChainKind(this) : 3; }

void TColorizationGenerator::GetParamInfos(std::vector<TFilterParamInfo>& infos) {
  CachedInfos(isColorization, infos);
}

void TColorizationGenerator::GetName(String& name) {
  name = Caption;
  const TIniItem* preset = TIniList::FindItem(Node, u"Preset");
  if (!preset) return;
  const String text = TIniItem::GetString(preset);
  // The preset's name is both the translation key and the fallback, and follows the caption, as in
  // "Colorization: Sepia".
  name += u": " + TranslateDef(u"ColorCorrect", text, text);
}

int32_t TColorizationGenerator::SetParamValue(int32_t index, const String& text) {
  const int32_t changed = TObjectFilter::SetParamValue(index, text);
  if (changed == 0) return 0;
  // After an edit by hand, of the amount as well as of the colour, the preset's name no longer
  // describes the settings. The result 2 tells the caller that more than the one value changed.
  TIniItem::Detach(TIniList::FindItem(Node, u"Preset"));
  return 2;
}

// Tints by lightness: 128 in the colour leaves l as it is, and the result lies a/256 of the way
// from c to the target. Colour 155 with l 100 gives the target 121; from c 80 with a 128 that
// makes 80 + 20 = 100.
int32_t TColorizationGenerator::Mix(int32_t c, int32_t cc, int32_t a, int32_t l) const {
  const int32_t t = cc * l / 128;
  return c + a * (t - c) / 256;  // int division truncates toward zero
}

// Multiplies the channel by its own colour byte and ignores the lightness, so 128 halves it.
int32_t TColorMultiply::Mix(int32_t c, int32_t cc, int32_t a, int32_t) const {
  const int32_t t = cc * c / 256;
  // Rounds down also for negative steps, where plain division would round toward zero: c 201 with
  // colour 128 has the target 100, and at a 128 the step -50.5 becomes -51, giving 150.
  return c + FloorDiv256(a * (t - c));
}

int32_t TDoubleColorMultiply::Mix(int32_t c, int32_t cc, int32_t a, int32_t) const {
  // Here 128 is neutral and larger values brighten: colour 255 takes 100 to 199. The limit keeps
  // the target itself within a byte before it is mixed.
  const int32_t t = std::min(255, cc * c / 128);
  return c + a * (t - c) / 256;
}

void TColorizationGenerator::ApplyToLUT(const TLockedLUT& lut, int32_t width, int32_t rows) {
  rows = std::min(rows, lut.Rows());
  // Runs from 0 to 256, not 255, so that the full amount reaches the target exactly after the
  // division by 256.
  const int32_t a = RoundHalfEven32(static_cast<double>(Amount) * 256);
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* p = lut.Row(y);
    for (int32_t x = 0; x < width; ++x, p += 4) {
      // Has to be taken before the loop below, which overwrites the three bytes it is made from.
      const auto l = static_cast<int32_t>((p[2] * 13933u + p[1] * 46871u + p[0] * 7471u) / 65536u);
      // Only the upper end needs a limit: the mix lies between the channel and a target that is
      // not negative, but the target can pass 255, as with colour 200 and l 200, which give 312.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255, Mix(p[c], Color[c], a, l)));
      p[3] = 255;
    }
  }
}

// ---- HSL

bool THSLGenerator::Prepare() {
  // The hue circle has 256 steps here, so 90 degrees become 64 and 180 become 128.
  HueShift = RoundHalfEven32(ReadInt(*this, u"Hue", 0, -180, 180) / 360.0 * 256);
  // 100 percent becomes 256, enough to drive any saturation to its end; lightness below uses the
  // same scale.
  SaturationShift = RoundHalfEven32(ReadInt(*this, u"Saturation", 0, -100, 100) * 2.56);
  LightnessShift = RoundHalfEven32(ReadInt(*this, u"Lightness", 0, -100, 100) * 2.56);
  return true;
}

uint8_t THSLGenerator::GetKind() { return Disabled ? ChainKind(this) : 3; }

void THSLGenerator::GetParamInfos(std::vector<TFilterParamInfo>& infos) { CachedInfos(isHSL, infos); }

void THSLGenerator::ApplyToLUT(const TLockedLUT& lut, int32_t width, int32_t rows) {
  rows = std::min(rows, lut.Rows());
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* p = lut.Row(y);
    for (int32_t x = 0; x < width; ++x, p += 4) {
      // The three variables serve twice: red, green and blue go in, and the conversion replaces
      // them with hue, saturation and lightness. HSLToRGB turns them back, so at the end h holds
      // red, s green and l blue.
      int32_t h = p[2], s = p[1], l = p[0];
      RGBToHSL(h, s, l);
      h += HueShift;
      // Hue is a circle and wraps, 250 + 20 giving 14, while saturation and lightness stop at
      // their ends. The shift is at most 128 either way, so one correction is enough.
      if (h < 0) h += 256;
      else if (h > 255) h -= 256;
      s = Clamp255(s + SaturationShift);
      l = Clamp255(l + LightnessShift);
      HSLToRGB(h, s, l);
      p[2] = static_cast<uint8_t>(h);
      p[1] = static_cast<uint8_t>(s);
      p[0] = static_cast<uint8_t>(l);
      p[3] = 255;
    }
  }
}

// ---- Registry and loading

void RegisterFilter(TFilterFactory factory, const String& name, const String& caption) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  // Going in last means being found first, so a filter registered under a built-in name takes that
  // one's place. The factory may be called from whichever thread creates filters.
  r.Entries.push_back({std::move(factory), name, caption.empty() ? name : caption});
}

TRef<TObjectFilter> CreateFilter(TIniList* node) {
  const String name = TIniItem::GetName(node);
  TFilterFactory factory;
  String caption;
  {
    // The factory is copied out and called only after the lock is released, so a factory may
    // itself register or create filters.
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    for (auto it = r.Entries.rbegin(); it != r.Entries.rend(); ++it)
      if (CompareStrEx(it->Name, name, true) == 0) {
        factory = it->Factory;
        caption = it->Caption;
        break;
      }
  }
  if (!factory) return nullptr;
  TRef<TObjectFilter> filter = factory();
  // Set before Load, which would otherwise fill an empty caption with the bare node name.
  filter->Caption = TranslateDef(u"Objects", u"filter_" + name, caption);
  Load(filter.Get(), node);
  return filter;
}

// Binds a filter to a node. The first call takes id and revision from the node; later calls accept
// another node only if both match, and otherwise return false and leave the filter as it was.
bool Load(TObjectFilter* filter, TIniList* node) {
  if (!filter) return false;
  if (ByteStringIsEmpty(filter->Id)) {
    if (!node) return false;
    if (filter->Caption.empty()) filter->Caption = TIniItem::GetName(node);
    TIniItem* id = TIniList::GetOrAddItem(node, u"id");
    // A node without an id gets a new one written into it, so that later loads can recognise the
    // same entry.
    if (ByteStringIsEmpty(TIniItem::GetBytes(id))) TIniItem::SetString(id, GUIDToStr(NewGUID()));
    filter->Node = node;
    filter->Id = TIniItem::GetBytes(id);
    filter->Rev = TIniItem::AsInt64(TIniList::FindItem(node, u"$rev"), 0);
  } else {
    if (!(TIniItem::GetBytes(TIniList::FindItem(node, u"id")) == filter->Id) ||
        TIniItem::AsInt64(TIniList::FindItem(node, u"$rev"), 0) != filter->Rev)
      return false;
    filter->Node = node;
  }
  // Read at each successful load, whatever the revision, so switching a filter on or off does not
  // need a new one.
  filter->Disabled = TIniItem::AsBoolean(TIniList::FindItem(node, u"Disable"), false);
  // The mark is the revision plus one, so that a mark of 0 cannot pass for a prepared revision 0.
  // An unchanged revision skips Prepare and keeps the numbers already worked out.
  const int64_t wanted = WrapAdd(filter->Rev, 1);
  if (filter->PreparedRev != wanted) {
    filter->PreparedRev = wanted;
    filter->Prepare();
  }
  return true;
}

// ---- Chains

void ApplyChainToLUT(TObjectFilter* chain, const TLockedLUT& lut, int32_t width, int32_t rows) {
  // The order counts, because each filter reads the bytes the one before it left: 100 inverted and
  // then brightened by 20 gives 175, the other way round 135.
  for (TObjectFilter* f : DocumentOrder(chain))
    if (!f->Disabled) f->ApplyToLUT(lut, width, rows);
}

// Only enabled filters with ValueTarget take part, each getting the result of the one before it;
// with none the value stays as it is.
void MapChainValue(TObjectFilter* chain, double& value) {
  for (TObjectFilter* f : DocumentOrder(chain))
    if (!f->Disabled && f->ValueTarget) value = f->MapValue(value);
}

// The whole chain runs in double and is rounded to single once, at the end.
void MapChainSingle(TObjectFilter* chain, float& value) {
  double v = value;
  MapChainValue(chain, v);
  value = ToSingle(v);
}

void MapChainGroup(TObjectFilter* chain, int32_t keyIndex, double frac) {
  for (TObjectFilter* f : DocumentOrder(chain))
    if (!f->Disabled && f->GroupTarget) f->MapGroupValue(keyIndex, frac);
}

// The highest kind among the enabled entries, or 0 when there are none. The search stops at 3,
// since a higher kind would no longer change how it ends for the filters built in here.
uint8_t ChainKind(TObjectFilter* chain) {
  uint8_t k = 0;
  for (TObjectFilter* f = chain; f; f = f->Next.Get()) {
    if (f->Disabled) continue;
    const uint8_t g = f->GetKind();
    if (g > k) {
      OV_ASSERT(k != 1, u"Error: Value filters can`t be combined");
      k = g;
      if (k >= 3) break;
    }
  }
  return k;
}

TByteString ChainRevisionKey(TObjectFilter* chain) {
  int64_t sum = 0;
  // Disabled entries count too. Revisions 2 and 3 give "5"; a sum below 1, as for a chain never
  // edited, gives an empty key.
  for (TObjectFilter* f = chain; f; f = f->Next.Get()) sum = WrapAdd(sum, f->Rev);
  if (sum < 1) return {};
  return TByteString(std::to_string(sum));
}

// Turns the links round in place by moving the references, without copying an entry; whoever else
// holds an entry sees its new Next.
TRef<TObjectFilter> ReverseChain(TRef<TObjectFilter> chain) {
  TRef<TObjectFilter> reversed;
  while (chain) {
    // The rest must be taken out before Next is overwritten, or the remaining entries would be
    // released.
    TRef<TObjectFilter> rest = std::move(chain->Next);
    chain->Next = std::move(reversed);
    reversed = std::move(chain);
    chain = std::move(rest);
  }
  return reversed;
}

// Returns what follows the first entry and cuts the link; the first entry stays with its owner,
// now without a successor.
TRef<TObjectFilter> PopFirst(TObjectFilter* chain) {
  if (!chain) return nullptr;
  return std::move(chain->Next);
}

TRef<TObjectFilter> Prepend(TRef<TObjectFilter> filter, TRef<TObjectFilter> chain) {
  if (!filter) return chain;
  // Replaces whatever the filter was linked to, so a filter that still has a tail of its own loses
  // its hold on it.
  filter->Next = std::move(chain);
  return filter;
}

void ReleaseChain(TRef<TObjectFilter>& chain) { chain.Reset(); }
