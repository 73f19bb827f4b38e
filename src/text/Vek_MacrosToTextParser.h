// Macros in the texts of a show: the slide's number, the slide count and
// facts about the slide's main picture. The parser finds them and asks its
// owner for each value through OnValue; the owner (the show's text object)
// knows the slide, the pictures and their metadata.
//
// Slide macros "<%SlideIndex%>" and "<%SlidesCount%>" ask OnValue(macro, 1).
// Picture macros are "<%MainImg", an optional picture number and one of the
// suffixes below; they ask OnValue(suffix, number or -1). Matching ignores
// letter case. Each macro is replaced once: scanning goes on after the
// inserted value, so a value that itself holds a macro is kept as it is
// (repeating the search from the start would never end on such a value).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"

// Indices into TMTParser::Suffixes.
enum TMTSuffix : int32_t {
  mtsPathNameExt, mtsFileNameExt, mtsPathName, mtsFileName, mtsFolderPath, mtsFolderName,
  mtsWidth, mtsHeight, mtsExifDate, mtsExifTime, mtsExifComment, mtsExifDescription,
  mtsIPTCDocumentTitle, mtsIPTCSpecialInstructions, mtsIPTCAuthorByline, mtsIPTCAuthorTitle,
  mtsIPTCCity, mtsIPTCSublocation, mtsIPTCProvinceState, mtsIPTCCountry, mtsIPTCOTR,
  mtsIPTCHeadline, mtsIPTCCredits, mtsIPTCSource, mtsIPTCCopyright, mtsIPTCCaptionDescription,
  mtsIPTCCaptionWriter,
  mtsCount
};

// The owner's answer for one macro: name is the whole macro for the slide
// macros and the suffix (as listed in Suffixes) for the picture macros;
// value is empty on entry.
using TMTValueFunc = std::function<void(StringView name, int32_t index, String& value)>;

class TMTParser : public TRefObject {
 public:
  TMTParser();

  std::vector<String> Suffixes;  // indexed by TMTSuffix
  TMTValueFunc OnValue;

  // The text with every macro replaced; " " when that leaves nothing.
  // Without OnValue an assertion failure.
  void Parse(String& result, StringView text) const;
  String Parse(StringView text) const {
    String r;
    Parse(r, text);
    return r;
  }

 private:
  String ReplaceMacro(StringView s, StringView macro) const;
  String ReplacePictureMacros(StringView s) const;
  String PictureValue(int32_t suffix, int32_t index) const;
};
