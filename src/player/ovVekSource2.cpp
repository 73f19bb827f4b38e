/*
 * Reads a show document once and then answers from it: when each slide runs, which slide or pair
 * of slides is visible at a time, which transition opens a slide and what happens when it ends.
 * The constructor fixes the order of work: options are written, sections looked up, the random
 * generator seeded, the pool of default transitions built, and the slide times computed. The time
 * queries then run on those stored times, with Wrapped extending them to later repetitions of the
 * show. Transition queries go through GetSlideEffect, and picks from the pool move shared counters
 * and random state, so their results depend on the order of calls.
 */
#include "player/ovVekSource2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "app/udCommandLine.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/ovNumeric.h"
#include "foundation/udFileUtils.h"
#include "foundation/udTypes.h"
#include "player/VekEffManager.h"
#include "player/ovVekSlideRandom.h"
#include "render/ovVekTypes2.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekUtils.h"

namespace {

// Start of the pre-show slide -1 and end of any index below it, so that the times Wrapped returns
// stay in order below slide 0.
constexpr double kBeforeShowStart = -1073741823.0;

// Gives a slide a name from its picture file, used when it has no "slideid": sea.jpg becomes sea.
String PictureTitle(StringView picture) {
  const String last = ExtractLastPathPart(picture);
  return last.substr(0, static_cast<size_t>(ExtensionDotPos(last)));
}

// A finite number from the text, else def.
double NumberIn(const String& text, double def) {
  // Infinities and NaN are refused as well as unreadable text, because the results go into
  // durations and effect parameters that are compared and calculated with.
  double value = 0;
  if (!TryParseDouble(ToUTF8(text), value) || !std::isfinite(value)) return def;
  return value;
}

// Unlike NumberIn there is no separate range test; whatever TryParseInt32 refuses gives def.
int32_t IntegerIn(const String& text, int32_t def) {
  int32_t value = 0;
  return TryParseInt32(ToUTF8(text), value) ? value : def;
}

// Character i (1-based) of the text is "1".
bool CharIsOne(const String& text, size_t i) { return i >= 1 && i <= text.size() && text[i - 1] == u'1'; }

// A null prop is passed on as a null item, so callers need no test of their own before reading a
// setting.
String OwnText(TEffectProp* prop, StringView key) {
  return TIniItem::GetString(prop ? prop->FindValueItem(key, false) : nullptr);
}

// The transition kind codes of the show's transition names.
enum : int32_t {
  // No kind is 0, since KindOfName returns 0 for a name it does not know and GetSlideEffect tests
  // the result as a condition.
  kDissolve = 1,
  kHourhand = 2,
  kShapes = 3,
  kGates = 4,
  kPage = 5,
  kMosaic = 6,
  kPush = 7,
  kSlide = 8,
  kCurling = 9,
  kFlip = 10,
  kSwap = 11,
  kCustom = 12
};

struct TKindName {
  const char16_t* Name;
  int32_t Kind;
};

// The names must be lower case because KindOfName compares them exactly. kCustom has no entry:
// custom transitions are built by MakeCustomEffect instead of ReadKind.
constexpr std::array<TKindName, 11> kKindNames = {{{u"dissolve", kDissolve},
                                                   {u"hourhand", kHourhand},
                                                   {u"shapes", kShapes},
                                                   {u"gates", kGates},
                                                   {u"page", kPage},
                                                   {u"mosaic", kMosaic},
                                                   {u"push", kPush},
                                                   {u"slide", kSlide},
                                                   {u"curling", kCurling},
                                                   {u"flip", kFlip},
                                                   {u"swap", kSwap}}};

int32_t KindOfName(StringView folded) {
  for (const TKindName& k : kKindNames)
    if (folded == k.Name) return k.Kind;
  return 0;
}

// Counts over the half-open range from .. to - 1 and stops at the end of the vector, so a short
// vector counts as if the rest were false.
int32_t CountTrue(const std::vector<bool>& flags, size_t from, size_t to) {
  int32_t n = 0;
  for (size_t i = from; i < to && i < flags.size(); ++i) n += flags[i] ? 1 : 0;
  return n;
}

// The direction characters 2, 1, 3, 4 of "push", "slide", "flip", "swap".
void ReadFourDirections(const String& direction, std::vector<bool>& flags) {
  // The first two characters change places: "1000" sets flags[1], and "0100" sets flags[0]. The
  // caller must have sized flags to at least 4.
  flags[0] = CharIsOne(direction, 2);
  flags[1] = CharIsOne(direction, 1);
  flags[2] = CharIsOne(direction, 3);
  flags[3] = CharIsOne(direction, 4);
}

// Reads the transition of that kind from the effect's values; nil when no
// variant of it is enabled.
TRef<TVekEffect> ReadKind(int32_t kind, TEffectProp* p) {
  // Enabled counts the variants a random pick can choose from, and Flags holds them in the order
  // EnableOnlyVariant numbers them. The flag layout of each case must therefore match that
  // function.
  TRef<TVekEffect> e = MakeRef<TVekEffect>(kind);
  auto value = [p](StringView key) { return TEffectProp::ReadValue(p, key); };
  auto softness = [p, &e](double def) { e->SetSmoothLine(NumberIn(OwnText(p, u"smoothline"), def)); };
  std::vector<bool>& f = e->Flags;
  switch (kind) {
    case kDissolve:
    case kMosaic: {
      // A missing "checked" value counts as checked, so a plain dissolve or mosaic needs no
      // setting to be usable.
      f.assign(1, TIniItem::AsBoolean(p ? p->FindValueItem(u"checked", false) : nullptr, true));
      if (kind == kMosaic)
        e->IntParams = {IntegerIn(value(u"cols"), 1), IntegerIn(value(u"rows"), 1), IntegerIn(value(u"appearence"), 0)};
      e->Enabled = f[0] ? 1 : 0;
      break;
    }
    case kHourhand:
    case kShapes: {
      // Flags hold two actions followed by the directions, 11 in all for kHourhand and 5 for
      // kShapes. EnableOnlyVariant relies on these same sizes.
      const size_t directions = kind == kHourhand ? 9 : 3;
      const String action = value(u"action");
      const String direction = value(u"direction");
      f.assign(2 + directions, false);
      for (size_t i = 0; i < 2; ++i) f[i] = CharIsOne(action, i + 1);
      for (size_t i = 0; i < directions; ++i) f[2 + i] = CharIsOne(direction, i + 1);
      if (kind == kHourhand) {
        e->FloatParams = {ToSingle(NumberIn(value(u"offset"), 0))};
        softness(0.35);
      } else {
        e->IntParams = {IntegerIn(value(u"centerx"), 50), IntegerIn(value(u"centery"), 50)};
        softness(0.0);
      }
      // Each checked action combines with each checked direction: 2 actions and 3 directions give
      // 6 variants. With either group empty the product is 0 and the transition is dropped below.
      e->Enabled = CountTrue(f, 0, 2) * CountTrue(f, 2, f.size());
      break;
    }
    case kGates:
    case kPage: {
      const String direction = value(u"direction");
      f.assign(8, false);
      for (size_t i = 0; i < 8; ++i) f[i] = CharIsOne(direction, i + 1);
      softness(0.0);
      e->Enabled = CountTrue(f, 0, 8);
      break;
    }
    case kPush:
    case kSlide:
    case kSwap: {
      f.assign(4, false);
      ReadFourDirections(value(u"direction"), f);
      if (kind == kSwap)
        e->FloatParams = {ToSingle(NumberIn(value(u"depth"), 4.0)), ToSingle(NumberIn(value(u"distance"), 1.0)),
                          ToSingle(NumberIn(value(u"angle"), 60.0))};
      e->Enabled = CountTrue(f, 0, 4);
      break;
    }
    case kFlip: {
      // The last two flags are options of the flip and not variants, so only the first four are
      // counted in Enabled.
      f.assign(6, false);
      ReadFourDirections(value(u"direction"), f);
      f[4] = value(u"spin_center") == u"1";
      f[5] = value(u"nonlinear_speed") == u"1";
      e->FloatParams = {ToSingle(NumberIn(value(u"3dvolume"), 0.5))};
      e->Enabled = CountTrue(f, 0, 4);
      break;
    }
    case kCurling: {
      const String action = value(u"action");
      const String direction = OwnText(p, u"direction");
      f.assign(12, false);
      for (size_t i = 0; i < 2; ++i) f[i] = CharIsOne(action, i + 1);
      // The direction characters are stored in reverse: flag 2 takes character 8 and flag 9 takes
      // character 1. Flags 10 and 11 are options and stay out of the variant count.
      for (size_t i = 0; i < 8; ++i) f[2 + i] = CharIsOne(direction, 8 - i);
      f[10] = value(u"usecolor") == u"1";
      f[11] = value(u"usevolume") == u"1";
      e->IntParams = {IntegerIn(value(u"pipe"), 1), static_cast<int32_t>(TextToColor(value(u"color")))};
      e->FloatParams = {ToSingle(NumberIn(value(u"radius"), 0.0)), ToSingle(NumberIn(value(u"3dvolume"), 0.125))};
      e->Enabled = CountTrue(f, 0, 2) * CountTrue(f, 2, 10);
      break;
    }
    default:
      return nullptr;
  }
  // Callers treat nil as no transition, and PickPoolEffect asserts that each pool entry has at
  // least one variant, so an effect with nothing checked must not get out of here.
  if (e->Enabled <= 0) return nullptr;
  return e;
}

// A custom transition drawn from the content of the effect's first checked
// variant (none when no variant is checked).
TRef<TVekEffect> MakeCustomEffect(TEffectProp* p) {
  // Never returns nil: with no effect or no checked variant the result still counts as one enabled
  // variant, only without a Resource.
  TRef<TVekEffect> e = MakeRef<TVekEffect>(kCustom);
  e->Enabled = 1;
  e->Flags = {true};
  if (p) {
    const int32_t variants = p->GetVariantCount();
    for (int32_t j = 0; j < variants; ++j) {
      if (!p->IsVariantChecked(j)) continue;
      TRef<TIniList> doc = p->MakeCustomEffectDocument(j);
      if (doc) e->Resource = TRef<TRefObject>(doc.Get());
      // The first checked variant decides, even when it yielded no document; later checked ones
      // are not tried.
      break;
    }
  }
  return e;
}

// A copy sharing the custom content; no variant enabled yet.
TRef<TVekEffect> CloneVekEffect(const TVekEffect& from) {
  // The flags are copied by value, so narrowing the clone to one variant leaves the pool entry
  // with its full set for later picks. Resource is shared by reference.
  TRef<TVekEffect> e = MakeRef<TVekEffect>(from.Kind);
  e->IntParams = from.IntParams;
  e->FloatParams = from.FloatParams;
  e->Flags = from.Flags;
  e->Name = from.Name;
  e->SmoothLine = from.SmoothLine;
  e->Resource = from.Resource;
  return e;
}

// Keeps only variant v of the effect enabled.
void EnableOnlyVariant(TVekEffect& c, int32_t v) {
  std::vector<bool>& f = c.Flags;
  if (c.Kind == kHourhand || c.Kind == kShapes || c.Kind == kCurling) {
    // One past the last direction flag. For kCurling this stops at 10, which leaves its two option
    // flags as they are.
    const size_t last = c.Kind == kHourhand ? 11 : c.Kind == kShapes ? 5 : 10;
    if (f.size() < last) f.resize(last, false);
    // Directions are collected apart from f because f[d] has to keep its original value while both
    // actions are walked; changing it in place would shift the numbering for the second action.
    std::array<std::vector<bool>, 2> rows;
    for (auto& row : rows) row.assign(f.begin() + 2, f.begin() + static_cast<ptrdiff_t>(last));
    // Pairs are numbered action by action. With both actions and two directions set, numbers 0 and
    // 1 belong to the first action, 2 and 3 to the second.
    int32_t k = 0;
    for (size_t a = 0; a < 2; ++a) {
      if (!f[a]) continue;
      f[a] = false;
      for (size_t d = 2; d < last; ++d) {
        if (!f[d]) continue;
        rows[a][d - 2] = v == k;
        if (v == k) f[a] = true;
        ++k;
      }
    }
    for (size_t d = 2; d < last; ++d) f[d] = rows[0][d - 2] || rows[1][d - 2];
    return;
  }
  // For kFlip only the four directions are variants; its two option flags must survive the
  // selection.
  const size_t m = c.Kind == kFlip ? std::min<size_t>(4, f.size()) : f.size();
  int32_t k = 0;
  for (size_t i = 0; i < m; ++i) {
    if (!f[i]) continue;
    f[i] = k == v;
    ++k;
  }
}

// Whether the first length bytes of name equal lowerAscii (lower-case
// ASCII) without regard to case, as the document's lookups compare names.
bool SourceNameIs(const TByteString& name, size_t length, std::string_view lowerAscii) {
  // Pure ASCII names are compared byte by byte here. A name with any other byte goes to the
  // general text comparison, whose case rules cover more than A to Z.
  const std::string_view bytes = name.View().substr(0, length);
  bool ascii = true;
  for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) {
    return ByteStringCompareTextRangeI(name, 0, static_cast<int32_t>(length), FromASCII(lowerAscii), 0,
                                       kWholeRange) == 0;
  }
  if (bytes.size() != lowerAscii.size()) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerAscii[i]) return false;
  }
  return true;
}

// The children of list named prefix followed by a number 1 .. count written
// without leading zeros (sections, or else items with a value), by number
// - 1; of children of one name the last, the one the document's lookups
// find. One pass instead of a lookup per number.
std::vector<TIniItem*> SourceNumberedChildren(const TIniList* list, std::string_view lowerPrefix, int32_t count,
                                              bool sections) {
  // Numbers without a matching child stay null, so callers must expect null entries. Number 1 is
  // at index 0.
  std::vector<TIniItem*> found(static_cast<size_t>(std::max(count, 0)), nullptr);
  if (!list || count <= 0) return found;
  for (TIniItem* item : list->Items) {
    if (sections ? !item->IsA(TIniClass::Section) : !item->HasValue()) continue;
    const std::string_view name = item->Name.View();
    size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    // For "slide12" the backward scan stops at 5, leaving two digits, and the child lands at index
    // 11.
    const size_t digits = name.size() - start;
    // Refuses names without a number and numbers starting with 0, such as "slide0" or "slide01".
    // The limit of 10 digits keeps n far inside 64 bits.
    if (digits == 0 || digits > 10 || name[start] == '0') continue;
    int64_t n = 0;
    for (size_t i = start; i < name.size(); ++i) n = n * 10 + (name[i] - '0');
    if (n > count || !SourceNameIs(item->Name, start, lowerPrefix)) continue;
    // A later child of the same name overwrites an earlier one, which makes the last one win.
    found[static_cast<size_t>(n - 1)] = item;
  }
  return found;
}

}  // namespace

TVekSource::TVekSource(TRef<TIniFile> document, TRef<TVekFileAccessor> fileAccessor, bool /*ownsDocument*/)
    : document_(std::move(document)), accessor_(std::move(fileAccessor)) {
  OV_ASSERT(document_, u"No document for the show");
  OV_ASSERT(accessor_, u"No file accessor for the show");
  TIniFile* doc = document_.Get();
  // What the document holds to describe slides with bounds the slide count.
  const int64_t entries =
      static_cast<int64_t>(TIniList::GetCount(TIniList::FindSection(doc, u"Times"))) + TIniList::GetCount(doc);

  designWidth_ = TIniList::ReadInteger(doc, u"Main", u"opt_scr_width", 1920);
  designHeight_ = TIniList::ReadInteger(doc, u"Main", u"opt_scr_height", 1080);
  // One bad side replaces both, so a default side is never paired with a side from the document.
  if (designWidth_ < 1 || designHeight_ < 1) {
    designWidth_ = 1920;
    designHeight_ = 1080;
  }
  // Needs the corrected design size, so it comes after the fallback above.
  effectManager_ = MakeRef<TVEKEffectManager>(doc, designWidth_, designHeight_);

  const String program = ProgramFileNameFunc ? ProgramFileNameFunc() : String();
  isScreenSaver_ = CaseFoldCopy(ExtractFileExt(program)) == u".scr";
  // A program with the extension .scr runs as a screen saver: the document's own options are
  // overwritten to full screen, hidden cursor and endless repetition before anything below reads
  // them.
  if (isScreenSaver_) {
    TIniList::WriteString(doc, u"Main", u"opt_ssaver", u"1");
    TIniList::WriteString(doc, u"Main", u"opt_fcp", u"0");
    TIniList::WriteString(doc, u"Main", u"opt_hidecursor", u"1");
    TIniList::WriteString(doc, u"Main", u"opt_scr_full", u"1");
    TIniList::WriteString(doc, u"Main", u"opt_repeat", u"repeat");
  } else {
    TIniList::WriteString(doc, u"Main", u"opt_ssaver", u"0");
  }
  // Looked up after the options were written, because the repeat mode and the other settings below
  // are read through these pointers. Dispose clears them together with the document.
  mainSection_ = TIniList::FindSection(doc, u"Main");
  timesSection_ = TIniList::FindSection(doc, u"Times");

  pauseWhenInactive_ = TIniList::ReadItemBool(mainSection_, u"opt_pausewheninactive", true);
  static const std::array<String, 3> kRepeatNames = {u"repeat", u"close", u"stop"};
  // The position in kRepeatNames is cast straight to TRepeatMode, so the names must stay in the
  // order of that enumeration. An unknown mode falls back to 0, "repeat".
  const int32_t mode = TIniItem::IndexOfValue(TIniList::FindItem(mainSection_, u"opt_repeat"), kRepeatNames, true, 0);
  repeatMode_ = static_cast<TRepeatMode>(mode < 0 || mode > 2 ? 0 : mode);
  // Clamped so that a wrong count cannot make slides_ huge: a count of 5000 in a document with 40
  // entries gives 40, and a negative one gives 0.
  slideCount_ = static_cast<int32_t>(
      std::clamp<int64_t>(TIniItem::AsInteger(TIniList::FindItem(timesSection_, u"opt_slidescount"), 0), 0, entries));
  // Keeps the low 24 bits, the three colour bytes, and drops whatever the number has above them.
  hiderColor_ = static_cast<uint32_t>(TIniItem::AsInteger(TIniList::FindItem(mainSection_, u"opt_scr_hidercolor"), 0)) &
                0xFFFFFFu;
  const double unsharp = TIniItem::AsFloat(TIniList::FindItem(mainSection_, u"opt_scr_unsharpamount"), 0.0);
  unsharpAmount_ = std::isfinite(unsharp) ? ToSingle(unsharp) : 0.0f;

  // Must come before BuildEffectPool, which already draws random numbers to shuffle the pool.
  random_.seed(static_cast<uint32_t>(TickCount64()));
  // ComputeTimings fills these records in place by index, so they must exist first.
  slides_.resize(static_cast<size_t>(slideCount_));
  BuildEffectPool();
  ComputeTimings();
  // From here on the document is only read (by several threads at once).
}

// May be set to another function before a source is made; the constructor also accepts null and
// then takes an empty program name.
String (*TVekSource::ProgramFileNameFunc)() = [] { return ProgramFileName(); };

TVekSource::~TVekSource() = default;

// The effects and their manager go before the document they were made from. SlideEffectDuration
// and GetSlideSection test for the cleared members and then answer 0 and nil.
void TVekSource::Dispose() {
  effectPool_.clear();
  poolOrder_.clear();
  slides_.clear();
  if (effectManager_) effectManager_ = nullptr;
  accessor_ = nullptr;
  document_ = nullptr;
  mainSection_ = nullptr;
  timesSection_ = nullptr;
  TShowFace::Dispose();
}

// Asks the effect manager for the length and not GetSlideEffect, so the call spends no pool pick
// or random number.
double TVekSource::SlideEffectDuration(int32_t n) const {
  if (!effectManager_) return 0;
  // A negative time is no transition.
  return std::max(0, effectManager_->GetEffectDuration(n));
}

// The leading :: is needed because this method hides the free function of the same name. The index
// is not reduced to the slide count here.
TIniList* TVekSource::GetSlideSection(int32_t n) const {
  if (n < 0 || !document_) return nullptr;
  return ::GetSlideSection(document_.Get(), n);
}

// The document stores only where each slide ends, so a slide starts where the one before it ended.
// Ends of 5000 and 9000 give slides 0 to 5000 and 5000 to 9000, and a show length of 9000.
void TVekSource::ComputeTimings() {
  showLength_ = 0;
  double prev = 0;
  const std::vector<TIniItem*> ends = SourceNumberedChildren(timesSection_, "opt_synchpos", slideCount_, false);
  const std::vector<TIniItem*> sections = SourceNumberedChildren(document_.Get(), "slide", slideCount_, true);
  for (int32_t i = 0; i < slideCount_; ++i) {
    TSlideInfo& slide = slides_[static_cast<size_t>(i)];
    const double end = TIniItem::AsInteger(ends[static_cast<size_t>(i)], 0);
    // Ends may repeat but not go back; the binary search in SlideAtTime depends on it. A missing
    // end reads as 0 and fails here once an earlier slide has ended later.
    OV_ASSERT(end >= prev, u"Incorrect time");
    slide.StartTime = prev;
    slide.EndTime = end;
    slide.InDuration = GetEffectDuration(i);
    slide.OutDuration = GetEffectDuration(i + 1);
    // An incoming transition cannot outlast its slide: a slide of 500 with a transition of 800
    // gets 500.
    if (slide.EndTime - slide.StartTime < slide.InDuration) slide.InDuration = slide.EndTime - slide.StartTime;
    showLength_ = end;
    // The slide's own section, as the effect model reads it.
    TIniList* section = static_cast<TIniList*>(sections[static_cast<size_t>(i)]);
    if (section) {
      slide.SlideName = ReadShortListText(section, u"slideid");
      // Without a "slideid" the name comes from the slide's picture, and without a picture from
      // its main media file.
      if (slide.SlideName.empty()) {
        String picture = TIniList::ReadItemString(section, u"Picture", u"");
        if (picture.empty()) FindMainMediaName(picture, section, mainSection_);
        slide.SlideName = PictureTitle(picture);
      }
    }
    prev = end;
  }
  if (slideCount_ > 0) {
    // The extremes let FindSlideWindow judge a whole repetition at once without visiting its
    // slides.
    endMin_ = endMax_ = slides_[0].EndTime;
    outMin_ = outMax_ = slides_[0].OutDuration;
    for (const TSlideInfo& s : slides_) {
      endMin_ = std::min(endMin_, s.EndTime);
      endMax_ = std::max(endMax_, s.EndTime);
      outMin_ = std::min(outMin_, s.OutDuration);
      outMax_ = std::max(outMax_, s.OutDuration);
    }
  }
}

int32_t TVekSource::RandomInt(int32_t n) {
  if (n <= 0) return 0;
  // Scales a 32-bit draw to 0 .. n - 1 by keeping the high half of the product: a draw of
  // 2147483648 with n = 6 gives 3.
  return static_cast<int32_t>((static_cast<uint64_t>(random_()) * static_cast<uint64_t>(n)) >> 32);
}

void TVekSource::ShuffleIntArray(std::vector<int32_t>& a) {
  const int32_t count = static_cast<int32_t>(a.size());
  for (int32_t i = 0; i + 1 < count; ++i) {
    // Picks from the places not settled yet, i included, so an element may stay where it is. The
    // last place needs no draw.
    const int32_t j = i + RandomInt(count - i);
    if (j != i) std::swap(a[static_cast<size_t>(i)], a[static_cast<size_t>(j)]);
  }
}

void TVekSource::BuildEffectPool() {
  effectPool_.clear();
  defaultTime_ = NumberIn(effectManager_->GetDefaultTimeText(), 0);
  const int32_t count = effectManager_->GetEffectCount();
  for (int32_t i = 0; i < count; ++i) {
    TEffectProp* effect = effectManager_->GetEffect(i);
    if (!effect || effect->GetCheckedState() == 0) continue;
    // A custom effect adds one pool entry for each checked variant, since each has its own
    // document. A standard effect adds a single entry that carries all its variants in Flags.
    if (CaseFoldCopy(effect->GetTypeName()) == u"custom") {
      const int32_t variants = effect->GetVariantCount();
      for (int32_t j = 0; j < variants; ++j) {
        if (!effect->IsVariantChecked(j) || !effect->GetVariantNode(j)) continue;
        TRef<TVekEffect> e = MakeRef<TVekEffect>(kCustom);
        TRef<TIniList> doc = effect->MakeCustomEffectDocument(j);
        if (doc) e->Resource = TRef<TRefObject>(doc.Get());
        e->Enabled = 1;
        e->Flags = {true};
        effectPool_.push_back(std::move(e));
      }
    } else if (TRef<TVekEffect> e = MakeEffectByStdIndex(effect, -1)) {
      effectPool_.push_back(std::move(e));
    }
  }
  poolOrder_.resize(effectPool_.size());
  // The pool itself stays in place; only this list of indices is shuffled.
  for (size_t i = 0; i < poolOrder_.size(); ++i) poolOrder_[i] = static_cast<int32_t>(i);
  ShuffleIntArray(poolOrder_);
}

TRef<TVekEffect> TVekSource::MakeEffectByStdIndex(TEffectProp* effect, int32_t n) {
  static constexpr std::array<int32_t, 14> kKindOfStdIndex = {0,      0,     kDissolve, 0,     kHourhand,
                                                               kShapes, kGates, kPage,     kMosaic, kPush,
                                                               kSlide, kCurling, kFlip,    kSwap};
  const int32_t index = TEffectProp::GetStdIndex(effect);
  // These two indices mean a pick from the pool, made only for a real slide, n >= 0.
  if (index == 0 || index == 1) return n >= 0 ? PickPoolEffect(n) : nullptr;
  if (index == 3) return nullptr;
  if (index >= 2 && index <= 13) return ReadKind(kKindOfStdIndex[static_cast<size_t>(index)], effect);
  // Any index outside the table is taken as a custom transition.
  return MakeCustomEffect(effect);
}

TRef<TVekEffect> TVekSource::PickPoolEffect(int32_t /*n*/) {
  if (effectPool_.empty()) return nullptr;
  const int32_t size = static_cast<int32_t>(effectPool_.size());
  // The pool is dealt in rounds: with 3 entries, three picks in a round use each entry once, and
  // the next round starts with a new shuffle. The shuffle must come before poolOrder_ is read.
  const int32_t i = poolCounter_ % size;
  poolCounter_ = poolCounter_ == INT32_MAX ? 0 : poolCounter_ + 1;
  if (i == 0) ShuffleIntArray(poolOrder_);
  const TVekEffect& t = *effectPool_[static_cast<size_t>(poolOrder_[static_cast<size_t>(i)])];
  OV_ASSERT(t.Enabled > 0, u"A pool transition without variants");
  int32_t v = RandomInt(t.Enabled);
  // Steers successive picks between even and odd variants. With 4 variants, v = 2 and poolParity_
  // false, v moves on to 3. Stepping past the end wraps to 0, which with an odd number of variants
  // can give an even one again, and with a single variant always gives 0.
  if ((v % 2 == 0) != poolParity_) {
    v += 1;
    if (v == t.Enabled) v = 0;
  }
  poolParity_ = !poolParity_;
  TRef<TVekEffect> c = CloneVekEffect(t);
  EnableOnlyVariant(*c, v);
  return c;
}

TRef<TVekEffect> TVekSource::GetSlideEffect(int32_t n, double& duration, double& softness) {
  duration = 0;
  softness = 0;
  if (slideCount_ <= 0 || n < 0) return nullptr;
  // An index past the end means a later repetition, so the slide after the last one opens with the
  // first slide's transition.
  if (n >= slideCount_) n %= slideCount_;
  TEffectProp* p = effectManager_->GetSlideEffect(n);
  duration = NumberIn(TEffectProp::ReadValue(p, u"time"), 0);
  softness = NumberIn(TEffectProp::ReadValue(p, u"smoothline"), 0);
  const String name = p ? p->GetRefName() : String();
  TRef<TVekEffect> e;
  // Both names draw from the pool and take the softness of the drawn effect. They differ in time:
  // "default" uses the show's default time, "defowntime" keeps the slide's own.
  if (name == u"default" || name == u"defowntime") {
    e = PickPoolEffect(n);
    if (name == u"default") duration = defaultTime_;
    softness = e ? e->SmoothLine : 0;
  } else if (const int32_t kind = KindOfName(name)) {
    e = ReadKind(kind, p);
  } else if (name == u"quick") {
    e = nullptr;
  } else {
    // Any name that is neither known nor "quick" is treated as a custom transition.
    e = MakeCustomEffect(p);
  }
  if (!e) {
    duration = 0;
    return nullptr;
  }
  if (e->Kind == kMosaic) {
    e->IntParams.resize(4, 0);
    // Adds a random value as a fourth parameter, from 0 to 16777215 (4095 * 4096 + 4095), drawn
    // anew on each call.
    e->IntParams[3] = RandomInt(4096) * 4096 + RandomInt(4096);
  }
  // A transition of no (or negative) length is a cut.
  if (!(duration > 0)) {
    duration = 0;
    return nullptr;
  }
  return e;
}

bool TVekSource::GetEndAction(int32_t n, double& loopLength) const {
  loopLength = 0;
  if (n < 0 || n >= slideCount_) return false;
  static const std::array<String, 3> kActions = {u"timer", u"pause", u"loop"};
  const TIniList* section = GetSlideSection(n);
  int32_t action = TIniItem::IndexOfValue(TIniList::FindItem(section, u"Pers_EndAction"), kActions, true, -1);
  // A slide without a recognised action of its own follows the show: 1, "pause", for a manual
  // show, else 0, "timer".
  if (action < 0) action = TIniList::ReadItemBool(mainSection_, u"opt_manualshow", false) ? 1 : 0;
  if (action == 2) {
    const TSlideInfo& slide = slides_[static_cast<size_t>(n)];
    // The loop leaves out the incoming transition: a slide from 5000 to 9000 with a transition of
    // 1000 loops over 3000. For "pause" the length stays 0 while the result is still true.
    loopLength = slide.EndTime - slide.StartTime - slide.InDuration;
  }
  return action != 0;
}

// True only when the slide asks for a program and names one. fileName is left untouched when the
// index is out of range or the option is off.
bool TVekSource::GetRunApp(int32_t n, String& fileName) const {
  if (n < 0 || n >= slideCount_) return false;
  const TIniList* section = GetSlideSection(n);
  if (!TIniList::ReadItemBool(section, u"Pers_RunApp", false)) return false;
  fileName = TIniList::ReadItemString(section, u"RunAppFN", u"");
  return !fileName.empty();
}

int32_t TVekSource::SlideAtTime(double t) const {
  if (!(t >= kBeforeShowStart)) return -1;  // not a number, or before everything
  if (t <= 0) return -1;
  if (!HasSlidesToLoad()) return -1;
  auto endOf = [this](int32_t n) { return Wrapped(n).End; };
  // The slide ends never go back, so the first slide that ends at or after t
  // is the only one that can hold it. Start from the repetition t falls in.
  const int64_t count = slideCount_;
  const double pass = std::floor(t / showLength_);
  int64_t lo = 0;
  int64_t hi = INT32_MAX;
  // Beyond this the conversion to an integer would overflow, so the search keeps the full index
  // range.
  if (pass < static_cast<double>(INT32_MAX)) {
    const int64_t r = static_cast<int64_t>(pass);
    // Searches one repetition to either side of the estimate, in case the division rounded across
    // a border. With 3 slides and an estimate of 2 the range is 3 .. 11.
    const int64_t from = std::max<int64_t>(0, (r - 1) * count);
    const int64_t to = std::min<int64_t>(INT32_MAX, (r + 2) * count - 1);
    // The narrow range is used only if it surely holds the answer: the slide before it ends before
    // t and its last slide ends at or after t.
    if ((from == 0 || endOf(static_cast<int32_t>(from - 1)) < t) && endOf(static_cast<int32_t>(to)) >= t) {
      lo = from;
      hi = to;
    }
  }
  if (endOf(static_cast<int32_t>(hi)) < t) return -1;
  while (lo < hi) {
    // Finds the first slide ending at or after t, so a time exactly on a border belongs to the
    // slide that ends there.
    const int64_t mid = lo + (hi - lo) / 2;
    if (endOf(static_cast<int32_t>(mid)) >= t)
      hi = mid;
    else
      lo = mid + 1;
  }
  return Wrapped(static_cast<int32_t>(lo)).Start <= t ? static_cast<int32_t>(lo) : -1;
}

TVekSource::TWrapped TVekSource::Wrapped(int32_t n) const {
  // The arithmetic of GetSlideTiming, without filling a whole record.
  if (n == -1) return {kBeforeShowStart, 0, slideCount_ > 0 ? slides_[0].InDuration : 0};
  if (n < -1) return {-2147483647.0, kBeforeShowStart, 0};
  if (slideCount_ <= 0) return {0, 0, 0};
  // With 3 slides, n = 7 is slide 1 of repetition 2, shifted by two show lengths.
  const int32_t repeat = n / slideCount_;
  const TSlideInfo& slide = slides_[static_cast<size_t>(n - repeat * slideCount_)];
  TWrapped w{slide.StartTime, slide.EndTime, slide.OutDuration};
  const double shift = repeat * showLength_;
  if (shift > 0) {
    w.Start += shift;
    w.End += shift;
  }
  return w;
}

// A slide stays visible until the next one's transition is over: an end of 5000 with an outgoing
// transition of 1000 gives 6000. Rounded like the time in FindSlideWindow, so both compare in
// whole units.
double TVekSource::VisibleEnd(int32_t n) const {
  const TWrapped w = Wrapped(n);
  return std::nearbyint(w.End + w.Out);
}

bool TVekSource::SlideWindowSpan(int32_t first, double& from, double& to) const {
  if (!HasSlidesToLoad()) return false;
  constexpr int32_t kHighest = INT32_MAX - 1;
  first = std::clamp(first, -1, kHighest);
  // The walks of FindSlideWindow stop at once while the slide before has
  // ended and this one has not.
  from = first >= 0 ? VisibleEnd(first - 1) : -std::numeric_limits<double>::infinity();
  to = first < kHighest ? VisibleEnd(first) : std::numeric_limits<double>::infinity();
  return true;
}

bool TVekSource::FindSlideWindow(double t, int32_t& cursor, int32_t& first, int32_t& last) const {
  // The cursor is returned as it came, not clamped, and false tells the caller that no search took
  // place.
  if (std::isnan(t) || !HasSlidesToLoad()) {
    first = last = cursor;
    return false;
  }
  // One below the largest index, so that cursor + 1 can always be formed.
  constexpr int32_t kHighest = INT32_MAX - 1;
  cursor = std::clamp(cursor, -1, kHighest);
  const double rt = std::nearbyint(t);
  const int64_t count = slideCount_;
  const int64_t passes = kHighest / count;  // the whole repetitions the cursor can reach
  // Bounds of a repetition's rounded visible ends, as the timings compute
  // them: rounding is monotonic, so the extremes of the ends and of the
  // outgoing transitions bound every slide of the repetition.
  const double endMin = endMin_, endMax = endMax_, outMin = outMin_, outMax = outMax_;
  // Must compute its sum in the same way as Wrapped and VisibleEnd. With the minima it gives a
  // time no slide of repetition r ends before, with the maxima one that none ends after.
  auto bound = [&](int64_t r, double end, double out) {
    const double shift = static_cast<double>(static_cast<int32_t>(r)) * showLength_;
    return std::nearbyint((shift > 0 ? end + shift : end) + out);
  };
  // Walking down: skip the repetitions whose every visible end lies after t.
  if (cursor - 1 >= 0 && VisibleEnd(cursor - 1) > rt) {
    int64_t lo = 0, hi = (cursor - 1) / count;  // the smallest repetition wholly after t
    // If even the cursor's own repetition is not wholly after t there is nothing to skip, and the
    // single steps below finish the walk.
    if (bound(hi, endMin, outMin) > rt) {
      while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (bound(mid, endMin, outMin) > rt)
          hi = mid;
        else
          lo = mid + 1;
      }
      // Lands on the first slide of the earliest repetition wholly after t, never above the old
      // cursor; the loop below walks the rest. With 10 slides, cursor 95 and lo = 3 it goes to 30.
      cursor = static_cast<int32_t>(std::min<int64_t>(cursor, lo * count));
    }
  }
  while (cursor > -1 && VisibleEnd(cursor - 1) > rt) --cursor;
  // Walking up: skip the repetitions whose every visible end lies before t.
  if (cursor >= 0 && cursor < kHighest && VisibleEnd(cursor) < rt) {
    int64_t lo = cursor / count, hi = passes;  // the largest repetition wholly before t
    if (bound(lo, endMax, outMax) < rt) {
      while (lo < hi) {
        // Rounds up, because lo = mid would otherwise never advance once hi is lo + 1.
        const int64_t mid = lo + (hi - lo + 1) / 2;
        if (bound(mid, endMax, outMax) < rt)
          lo = mid;
        else
          hi = mid - 1;
      }
      // The product is formed in 64 bits and clamped before the cast, since the start of the next
      // repetition can lie past the highest cursor.
      cursor = static_cast<int32_t>(std::clamp<int64_t>((lo + 1) * count, cursor, kHighest));
    }
  }
  while (cursor < kHighest && VisibleEnd(cursor) < rt) ++cursor;
  first = last = cursor;
  // The next slide joins once it has started while the cursor's slide is still visible. If slide 0
  // is visible until 6000 and slide 1 starts at 5000, a time of 5500 gives first 0 and last 1.
  if (std::nearbyint(Wrapped(cursor + 1).Start) <= rt && rt <= VisibleEnd(cursor + 1)) last = cursor + 1;
  return true;
}
