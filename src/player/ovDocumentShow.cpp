/*
 * Turns a show document into a time line once, in the constructor; the accessors then answer from
 * the stored results. A first pass settles the transition length of every slide, and a second
 * chains the slides, each starting where the previous one ended. The second pass asks for the
 * transition of the current and of the next slide, so the first has to be finished by then. Open
 * builds the document and a file accessor bound to its folder, then hands both over.
 */
#include "player/ovDocumentShow.h"

#include <algorithm>
#include <array>

#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/udFileUtils.h"
#include "foundation/udTypes.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekUtils.h"

namespace {

// 2: the text starts with "1" and has no "0" after it; 0: empty or no "1";
// 1: mixed.
int32_t BitStringState(StringView s) {
  // "110" starts at 2 and drops to 1 at the zero; "001" starts at 0 and ends at 1. Once mixed, the
  // rest cannot change the answer, so the loop stops.
  if (s.empty()) return 0;
  int32_t state = s[0] == u'1' ? 2 : 0;
  for (size_t i = 1; i < s.size() && state != 1; ++i) {
    if (state == 0 && s[i] == u'1') state = 1;
    if (state == 2 && s[i] == u'0') state = 1;
  }
  return state;
}

// Whether a library transition is switched on, wholly or in part: without
// a key list its "checked"; otherwise every key's bit string.
bool EffectChecked(const TIniList* effect) {
  // One key whose bit string is missing, empty or without a "1" makes the whole effect count as
  // off; mixed strings count as on.
  const String keys = TIniList::ReadItemString(effect, u"key", u"");
  if (keys.empty()) return TIniList::ReadItemBool(effect, u"checked", false);
  size_t from = 0;
  while (true) {
    const size_t comma = keys.find(u',', from);
    const StringView key = StringView(keys).substr(from, comma == String::npos ? String::npos : comma - from);
    if (BitStringState(TIniList::ReadItemString(effect, key, u"")) == 0) return false;
    if (comma == String::npos) return true;
    from = comma + 1;
  }
}

bool AnyEffectChecked(const TIniList* library) {
  if (!library) return false;
  for (int32_t i = 0; i < library->Count(); ++i) {
    const TIniItem* child = library->Item(i);
    // The class test must precede the static_cast, which checks nothing itself.
    if (child->IsA(TIniClass::Object) && EffectChecked(static_cast<const TIniList*>(child))) return true;
  }
  return false;
}

// Names relative to the show's folder; names are kept inside it.
class TShowFolderSource : public TRealFileSource {
 public:
  String Folder;
  TRef<TStream> OpenStream(const String& name) override {
    // A drive colon or a leading backslash keeps the name as given; a leading forward slash still
    // counts as relative and is joined to Folder.
    const bool absolute = (name.size() >= 2 && name[1] == u':') || (!name.empty() && name[0] == u'\\');
    return TRealFileSource::OpenStream(absolute || Folder.empty() ? name : JoinPath(Folder, name));
  }
};

String PictureTitle(StringView picture) {
  const String last = ExtractLastPathPart(picture);
  return last.substr(0, static_cast<size_t>(ExtensionDotPos(last)));
}

}  // namespace

TDocumentShow::TDocumentShow(TRef<TIniFile> document, TRef<TVekFileAccessor> accessor)
    : document_(std::move(document)), accessor_(std::move(accessor)) {
  OV_ASSERT(document_, u"No document for the show");
  OV_ASSERT(accessor_, u"No file accessor for the show");
  TIniList* main = TIniList::FindSection(document_.Get(), u"Main");
  TIniList* times = TIniList::FindSection(document_.Get(), u"Times");

  // The order must match the values of TRepeatMode, because the index found is cast to it; an
  // unknown word gives the first.
  static const std::array<String, 3> kRepeatNames = {u"repeat", u"close", u"stop"};
  const int32_t mode = TIniItem::IndexOfValue(TIniList::FindItem(main, u"opt_repeat"), kRepeatNames, true, 0);
  repeatMode_ = static_cast<TRepeatMode>(mode < 0 ? 0 : mode);

  const TIniList* library = TIniList::FindObject(main, u"TheEffect");
  // 2000 applies only when there is no library node at all; a library without a "time" gives 0.
  defaultTime_ = library ? TIniItem::AsInteger(TIniList::FindItem(library, u"time"), 0) : 2000;
  const bool anyChecked = AnyEffectChecked(library);

  // Summed in 64 bits so that two large counts cannot overflow. With 10 keys and 8 document
  // entries, a stated count of 1000000 becomes 18, and a negative one 0.
  const int64_t entries = static_cast<int64_t>(TIniList::GetCount(times)) + TIniList::GetCount(document_.Get());
  const int32_t count = static_cast<int32_t>(
      std::clamp<int64_t>(TIniItem::AsInteger(TIniList::FindItem(times, u"opt_slidescount"), 0), 0, entries));

  effects_.assign(static_cast<size_t>(count), 0);
  for (int32_t i = 0; i < count; ++i) {
    const TIniList* section = TIniList::FindSection(document_.Get(), u"Slide" + IntToStrW(i + 1));
    if (!section) continue;
    const TIniObject* node = TIniList::FindObject(section, u"TheEffect");
    double duration = 0;
    if (node && !IsNodeOfType(node, u"AnEffect")) {
      // A library-style node takes its time from its parent.
      const TIniItem* time = TIniList::FindItem(section, u"time");
      duration = time ? TIniItem::AsInteger(time, 0) : defaultTime_;
    } else {
      // Folded because the comparisons below use lower-case words. A slide without a node behaves
      // as "default".
      const String ref = node ? CaseFoldCopy(TIniList::ReadItemString(node, u"ref", u"")) : String(u"default");
      const TIniItem* own = TIniList::FindItem(node, u"time");
      if (ref == u"default") {
        duration = anyChecked ? defaultTime_ : 0;
      } else if (ref == u"quick") {
        duration = 0;
      } else if (ref == u"defowntime") {
        // An own time of 1500 counts only while some library effect is checked; otherwise the
        // result is 0.
        duration = !anyChecked ? 0 : own ? TIniItem::AsInteger(own, 0) : defaultTime_;
      } else {
        duration = TIniItem::AsInteger(own, 0);
      }
    }
    effects_[static_cast<size_t>(i)] = duration;
  }

  slides_.resize(static_cast<size_t>(count));
  double prev = 0;
  for (int32_t i = 0; i < count; ++i) {
    TSlideInfo& slide = slides_[static_cast<size_t>(i)];
    // Ends of 3000, 5000 and 5000 give slides 0 to 3000, 3000 to 5000 and one of no length. Equal
    // ends pass the assertion, smaller ones do not.
    const double end = TIniItem::AsInteger(TIniList::FindItemIndexed(times, u"opt_synchpos", i + 1), 0);
    OV_ASSERT(end >= prev, u"Incorrect time");
    slide.StartTime = prev;
    slide.EndTime = end;
    // The incoming transition is cut to the slide's length: 2000 in a slide of 1500 becomes 1500.
    // The outgoing one belongs to the next slide and is not cut here.
    slide.InDuration = std::min(GetEffectDuration(i), end - prev);
    slide.OutDuration = GetEffectDuration(i + 1);
    showLength_ = end;
    const TIniList* section = TIniList::FindSection(document_.Get(), u"Slide" + IntToStrW(i + 1));
    slide.SlideName = TIniList::ReadItemString(section, u"slideid", u"");
    if (slide.SlideName.empty()) slide.SlideName = PictureTitle(TIniList::ReadItemString(section, u"Picture", u""));
    prev = end;
  }
}

// Negative numbers stand for the project default, and numbers past the last slide give 0, as
// nothing follows it.
double TDocumentShow::SlideEffectDuration(int32_t n) const {
  if (n < 0) return defaultTime_;
  if (n >= static_cast<int32_t>(effects_.size())) return 0;
  return effects_[static_cast<size_t>(n)];
}

void TDocumentShow::Dispose() {
  slides_.clear();
  effects_.clear();
  accessor_ = nullptr;
  document_ = nullptr;
  TShowFace::Dispose();
}

TRef<TDocumentShow> TDocumentShow::Open(const String& fileName) {
  TRef<TIniFile> document = MakeRef<TIniFile>();
  if (!document->LoadFromFile(fileName)) return nullptr;
  TRef<TShowFolderSource> source = MakeRef<TShowFolderSource>();
  source->Folder = ExtractFilePathEx(fileName, false);
  if (!source->Folder.empty()) source->AllowedFolders.push_back(source->Folder);
  TRef<TVekFileAccessor> accessor = MakeRef<TVekFileAccessor>(source);
  accessor->BaseFolder = source->Folder;
  // Source and accessor each keep a list of their own, so a later change to one has to be repeated
  // in the other.
  accessor->AllowedFolders = source->AllowedFolders;
  return MakeRef<TDocumentShow>(std::move(document), std::move(accessor));
}
