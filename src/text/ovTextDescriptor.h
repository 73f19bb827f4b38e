// Names of generated text pictures. A "Text: " descriptor carries every
// parameter of the picture (so it is also its cache key): font, scale,
// offsets, style words, alignment, scale correction, line spacing, the
// per-glyph flag and the quoted lines. A "VectTxt2: " name carries font,
// style and text only: the key under which a show may carry the text as
// outlines. Texts are escaped so that upper- and lower-case texts stay
// apart in caches that ignore case.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ovFontParams.h"
#include "foundation/ovString.h"
#include "text/ovTextProducer2.h"

inline constexpr char16_t kTextDescriptorPrefix[] = u"Text: ";
inline constexpr char16_t kVectTxt2Prefix[] = u"VectTxt2: ";

// lines must already be escaped; the font name and numbers are written as
// they are.
String EncodeTextDescriptor(const std::vector<String>& lines, const TTextParams& params, bool perGlyph);
// name already unescaped; parsing starts after the six-character prefix
// (which is not compared). Lines are appended; fields that are missing leave
// params and perGlyph unchanged; an unreadable number gives its default.
void DecodeTextDescriptor(StringView name, std::vector<String>& lines, TTextParams& params, bool& perGlyph);

// Runs of upper-case characters between "<" and ">", "<" and ">" doubled.
std::vector<String> EscapeDescriptorStrings(const std::vector<String>& lines);
String UnescapeDescriptor(StringView text);

// A double quote, the lines joined by CR LF, a double quote.
String LinesToQuotedText(const std::vector<String>& lines);
// Strips one leading and then one trailing double quote (only from two
// characters on) and splits at CR, LF, CR LF or LF CR; an empty rest gives
// no line.
void QuotedTextToLines(StringView text, std::vector<String>& lines);

// "Bold", "Italic", "Underline", "StrikeOut" joined by ","; reading takes
// exact words only.
String StyleToText(uint8_t style);
uint8_t TextToStyle(StringView text);
String PerGlyphFlagToText(bool flag);
bool TextToPerGlyphFlag(StringView text);

// From the escaped "Text: " name: "VectTxt2: " font name, style words and
// quoted (escaped) lines.
String MakeVectTxt2Name(StringView escapedTextName);
// Face name and style bits into font, lines appended.
void DecodeVectTxt2Name(StringView name, std::vector<String>& lines, TFontParams& font);
