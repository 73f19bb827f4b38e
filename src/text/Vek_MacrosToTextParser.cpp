/*
 * Replaces the macros of a text in three passes, each working on the output of the one before:
 * slide index, slide count, then picture macros. A pass searches a copy folded to lower case but
 * cuts the text it keeps from the unfolded string, which works because both have the same
 * positions. Values come from OnValue, which must be set before Parse; parts of a path and the two
 * Exif halves are cut here from a fuller answer.
 */
#include "text/Vek_MacrosToTextParser.h"

#include "foundation/ovException.h"
#include "foundation/ovStringUtils.h"

namespace {

const char16_t* const kSlideIndex = u"<%SlideIndex%>";
const char16_t* const kSlidesCount = u"<%SlidesCount%>";
// Spelled in lower case because the folded text is searched for it as it stands.
const StringView kPicturePrefix = u"<%mainimg";

// The order must match TMTSuffix, whose values index this table and the Suffixes built from it.
const char16_t* const kSuffixes[mtsCount] = {
    u".PathNameExt%>", u".FileNameExt%>", u".PathName%>", u".FileName%>", u".FolderPath%>",
    u".FolderName%>", u".Width%>", u".Height%>", u".Exif.Date%>", u".Exif.Time%>",
    u".Exif.Comment%>", u".Exif.Description%>", u".IPTC.DocumentTitle%>",
    u".IPTC.SpecialInstructions%>", u".IPTC.AuthorByline%>", u".IPTC.AuthorTitle%>",
    u".IPTC.City%>", u".IPTC.Sublocation%>", u".IPTC.ProvinceState%>", u".IPTC.Country%>",
    u".IPTC.OTR%>", u".IPTC.Headline%>", u".IPTC.Credits%>", u".IPTC.Source%>",
    u".IPTC.Copyright%>", u".IPTC.CaptionDescription%>", u".IPTC.CaptionWriter%>"};

// Macros are ASCII, so folding ASCII letters is all the matching needs and
// keeps positions in the folded copy equal to those in the text.
String FoldASCII(StringView s) {
  String r(s);
  for (char16_t& c : r)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return r;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

size_t LastSeparator(StringView path) {
  for (size_t i = path.size(); i > 0; --i)
    if (IsSeparator(path[i - 1])) return i - 1;
  return StringView::npos;
}

// The path without the extension of its last component.
String WithoutExtension(StringView path) {
  size_t sep = LastSeparator(path);
  size_t start = sep == StringView::npos ? 0 : sep + 1;
  size_t dot = path.rfind(u'.');
  // A dot before the last separator belongs to a folder: in "C:\a.b\pic" the dot is at 4 and the
  // last component starts at 7, so the path is kept whole.
  if (dot == StringView::npos || dot < start) return String(path);
  return String(path.substr(0, dot));
}

StringView LastComponent(StringView path) {
  size_t sep = LastSeparator(path);
  return sep == StringView::npos ? path : path.substr(sep + 1);
}

StringView FolderPath(StringView path) {
  size_t sep = LastSeparator(path);
  return sep == StringView::npos ? StringView() : path.substr(0, sep);
}

}  // namespace

TMTParser::TMTParser() {
  Suffixes.reserve(mtsCount);
  for (const char16_t* s : kSuffixes) Suffixes.emplace_back(s);
}

void TMTParser::Parse(String& result, StringView text) const {
  OV_ASSERT(static_cast<bool>(OnValue), u"Vek_MacrosToTextParser: no value callback");
  // Only this pass reads text, and its output is complete before result is overwritten, so text
  // may be a view of result itself.
  result = ReplaceMacro(text, kSlideIndex);
  result = ReplaceMacro(result, kSlidesCount);
  result = ReplacePictureMacros(result);
  if (result.empty()) result = u" ";
}

String TMTParser::ReplaceMacro(StringView s, StringView macro) const {
  const String folded = FoldASCII(s);
  const String key = FoldASCII(macro);
  String out;
  size_t from = 0;
  for (;;) {
    size_t p = folded.find(key, from);
    if (p == String::npos) break;
    out.append(s.substr(from, p - from));
    String value;
    OnValue(macro, 1, value);
    out += value;
    from = p + key.size();
  }
  out.append(s.substr(from));
  return out;
}

String TMTParser::PictureValue(int32_t suffix, int32_t index) const {
  String value;
  // The owner is asked only for the full path, and these parts are cut from it: "C:\Pics\a.b.jpg"
  // gives file name "a.b", folder path "C:\Pics" and folder name "Pics". The test needs the five
  // values to stay adjacent in TMTSuffix.
  if (suffix >= mtsFileNameExt && suffix <= mtsFolderName) {
    String path;
    OnValue(Suffixes[mtsPathNameExt], index, path);
    switch (suffix) {
      case mtsFileNameExt: value = LastComponent(path); break;
      case mtsPathName: value = WithoutExtension(path); break;
      case mtsFileName: value = WithoutExtension(LastComponent(path)); break;
      case mtsFolderPath: value = FolderPath(path); break;
      default: value = LastComponent(FolderPath(path)); break;
    }
    return value;
  }
  OnValue(Suffixes[suffix], index, value);
  // Date and time are the two sides of the first blank: "D T" gives "D" and "T". Without a blank
  // the whole answer is the date and the time is empty.
  if (suffix == mtsExifDate || suffix == mtsExifTime) {
    size_t blank = value.find(u' ');
    if (suffix == mtsExifDate) {
      if (blank != String::npos) value.resize(blank);
    } else {
      value = blank == String::npos ? String() : value.substr(blank + 1);
    }
  }
  return value;
}

String TMTParser::ReplacePictureMacros(StringView s) const {
  const String folded = FoldASCII(s);
  std::vector<String> keys;
  keys.reserve(Suffixes.size());
  for (const String& suffix : Suffixes) keys.push_back(FoldASCII(suffix));

  // Every suffix starts with "."; the nearest suffix at or after a position
  // is remembered, so a text of many prefixes is scanned once, not once per
  // prefix.
  size_t cachedFrom = 0, cachedPos = 0;
  int32_t cachedSuffix = -1;
  bool cached = false;
  auto nearestSuffix = [&](size_t from, int32_t& which) -> size_t {
    // A suffix found at 50 when searching from 10 also answers a search from 30, but not one from
    // 60. When none was found, none follows any later position either.
    if (cached && from >= cachedFrom && (cachedSuffix < 0 || from <= cachedPos)) {
      which = cachedSuffix;
      return cachedPos;
    }
    cachedFrom = from;
    cachedSuffix = -1;
    cachedPos = String::npos;
    for (size_t p = folded.find(u'.', from); p != String::npos; p = folded.find(u'.', p + 1)) {
      StringView rest = StringView(folded).substr(p);
      // Since no key is the beginning of another, the order of the tests does not matter.
      for (size_t k = 0; k < keys.size(); ++k) {
        if (rest.starts_with(keys[k])) {
          cachedSuffix = static_cast<int32_t>(k);
          break;
        }
      }
      if (cachedSuffix >= 0) {
        cachedPos = p;
        break;
      }
    }
    cached = true;
    which = cachedSuffix;
    return cachedPos;
  };

  String out;
  size_t from = 0;
  for (;;) {
    size_t a = folded.find(kPicturePrefix, from);
    if (a == String::npos) break;
    out.append(s.substr(from, a - from));
    size_t afterPrefix = a + kPicturePrefix.size();
    int32_t suffix = -1;
    size_t at = nearestSuffix(afterPrefix, suffix);
    if (suffix < 0) {
      // An unknown suffix: only the prefix goes.
      from = afterPrefix;
      continue;
    }
    // In "<%MainImg2.Width%>" the prefix ends at 9 and the suffix starts at 10, which leaves "2";
    // scanning resumes at 18. Text that is no number gives index -1.
    StringView number = s.substr(afterPrefix, at - afterPrefix);
    int32_t index = StrToIntDefW(number, -1);
    out += PictureValue(suffix, index);
    from = at + keys[suffix].size();
  }
  out.append(s.substr(from));
  return out;
}
