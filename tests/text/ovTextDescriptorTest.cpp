// Text picture names: escaping, quoting, style words, field reading with
// defaults for unreadable numbers, the "VectTxt2: " name, random round
// trips and hostile names.
#include "text/ovTextDescriptor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>

namespace in_ovTextDescriptorTest {

namespace {

using Lines = std::vector<String>;

// Checked both ways: the plain text must give the escaped one, and that must read back as the
// plain text. A run of capitals goes between one < and one >, and a literal < or > is doubled. So
// "A>b" becomes <A>, then >>, then b, written "<A>>>b". A space ends a run, while digits and
// punctuation pass unchanged.
TEST(TextDescriptor, EscapeTable) {
  const struct {
    const char16_t* plain;
    const char16_t* escaped;
  } cases[] = {
      {u"Hello World", u"<H>ello <W>orld"}, {u"ABC", u"<ABC>"},      {u"a<b", u"a<<b"},
      {u"A>b", u"<A>>>b"},                  {u"x>", u"x>>"},         {u"ABc", u"<AB>c"},
      {u"aBC d", u"a<BC> d"},               {u"12,3.4!?", u"12,3.4!?"}, {u"A<b", u"<A><<b"},
      {u"\u00C4\u00E4", u"<\u00C4>\u00E4"},  {u"", u""},               {u"a:b", u"a:b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUTF8(c.plain));
    const Lines escaped = EscapeDescriptorStrings({c.plain});
    ASSERT_EQ(escaped.size(), 1u);
    EXPECT_EQ(escaped[0], c.escaped);
    EXPECT_EQ(UnescapeDescriptor(c.escaped), c.plain);
  }
}

// Marks that do not pair up never raise. An opening mark with letters after it is dropped even
// when nothing closes it, and a mark at the very end stays as text. In "<<<A>" the first two marks
// give one literal <, then <A> gives A; in ">>>" a pair gives one > and the last stays, so two
// remain.
TEST(TextDescriptor, UnescapeEdges) {
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"<", u"<"},        {u">", u">"},         {u"a>b", u"a>b"},
      {u"<AB", u"AB"},     {u"<A>>", u"A>"},     {u"<<<A>", u"<A"},
      {u"x<", u"x<"},      {u">>>", u">>"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeDescriptor(c.in), c.out) << ToUTF8(c.in);
}

TEST(TextDescriptor, EncodeExample) {
  TTextParams p = DefaultTextParams;
  p.Scale = 1.5;
  const String name = EncodeTextDescriptor(EscapeDescriptorStrings({u"Hi"}), p, false);
  // The fields in order are font, scale, X offset, Y offset, style words, alignment, scale
  // correction, line spacing, per-glyph flag and the quoted text. The style is empty here, which
  // leaves two colons side by side.
  EXPECT_EQ(name, u"Text: Arial:1.5:0:0::1:1:0:0:\"<H>i\"");
  // Only the font, the style and the text survive in this name. Descriptors that differ just in
  // scale, offsets or spacing therefore share one vector text.
  EXPECT_EQ(MakeVectTxt2Name(name), u"VectTxt2: Arial::\"<H>i\"");

  TTextParams q = DefaultTextParams;
  q.FontName = u"Courier New";
  q.Style = fsBold | fsStrikeOut;
  q.Alignment = 2;
  q.Scale = 1.23456789;
  q.OffsetX = -2.5f;
  q.OffsetY = 0.25f;
  q.ScaleCorrection = 0.5;
  q.LineSpacing = -40;
  const String n2 = EncodeTextDescriptor(EscapeDescriptorStrings({u"a:b", u""}), q, true);
  // The scale is rounded when written, from 1.23456789 to 1.234568. Lines are joined by CR LF, so
  // an empty last line shows as a break right before the closing quote. The colon in "a:b" needs
  // no escape because the text is the last field and takes all that remains.
  EXPECT_EQ(n2, u"Text: Courier New:1.234568:-2.5:0.25:Bold,StrikeOut:2:0.5:-40:1:\"a:b\r\n\"");
  Lines lines;
  TTextParams r = DefaultTextParams;
  bool perGlyph = false;
  // Unescaping runs over the whole name although only the text was escaped. The font and style
  // fields hold no marks here, so they come through as they are.
  DecodeTextDescriptor(UnescapeDescriptor(n2), lines, r, perGlyph);
  EXPECT_EQ(lines, (Lines{u"a:b", u""}));
  EXPECT_EQ(r.FontName, u"Courier New");
  // An exact comparison works because it is made with the rounded value; the digits lost in
  // encoding do not come back.
  EXPECT_EQ(r.Scale, 1.234568);
  EXPECT_EQ(r.OffsetX, -2.5f);
  EXPECT_EQ(r.OffsetY, 0.25f);
  EXPECT_EQ(r.Style, fsBold | fsStrikeOut);
  EXPECT_EQ(r.Alignment, 2);
  EXPECT_EQ(r.ScaleCorrection, 0.5);
  EXPECT_EQ(r.LineSpacing, -40);
  EXPECT_TRUE(perGlyph);

  TFontParams font = DefaultFontParams();
  Lines vlines;
  DecodeVectTxt2Name(UnescapeDescriptor(MakeVectTxt2Name(n2)), vlines, font);
  EXPECT_EQ(font.Name, u"Courier New");
  EXPECT_EQ(font.Style, fsBold | fsStrikeOut);
  EXPECT_EQ(vlines, (Lines{u"a:b", u""}));
}

TEST(TextDescriptor, NumberFieldsTable) {
  const struct {
    const char16_t* field;
    bool readable;
    double value;
  } cases[] = {
      {u"1.0", true, 1},    {u"1", true, 1},     {u"1e0", true, 1},   {u"2.5", true, 2.5}, {u"-0.5", true, -0.5},
      {u"+3", true, 3},     {u".5", true, 0.5},  {u"2.", true, 2},    {u"25E-1", true, 2.5},
      {u"abc", false, 0},   {u"", false, 0},     {u"1e999", false, 0}, {u"nan", false, 0}, {u"inf", false, 0},
      {u"-inf", false, 0},  {u"1e", false, 0},   {u"1.5x", false, 0}, {u" 1", false, 0},  {u"0x10", false, 0},
      {u"--1", false, 0},   {u".", false, 0},    {u"1,5", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUTF8(c.field));
    TTextParams p = DefaultTextParams;
    // Seven is neither a default nor a value in the table, so a field that was skipped instead of
    // read or defaulted would show up.
    p.Scale = p.ScaleCorrection = 7;
    p.OffsetX = p.OffsetY = 7;
    Lines lines;
    bool perGlyph = false;
    const String f = c.field;
    // One text fills all four number fields: scale, both offsets and scale correction. They share
    // the same reading rules and differ only in their defaults.
    DecodeTextDescriptor(u"Text: Arial:" + f + u":" + f + u":" + f + u"::1:" + f + u":0:0:\"x\"", lines, p, perGlyph);
    // Unreadable: the defaults 1 for the scales, 0 for the offsets.
    EXPECT_EQ(p.Scale, c.readable ? c.value : 1.0);
    EXPECT_EQ(p.ScaleCorrection, c.readable ? c.value : 1.0);
    // The offsets are floats while the scales are doubles, so the expected value is narrowed
    // before comparing.
    EXPECT_EQ(p.OffsetX, c.readable ? static_cast<float>(c.value) : 0.0f);
    EXPECT_EQ(p.OffsetY, c.readable ? static_cast<float>(c.value) : 0.0f);
    EXPECT_EQ(lines, (Lines{u"x"}));
  }
  // 256 characters and more are errors even when they spell a number.
  TTextParams p = DefaultTextParams;
  Lines lines;
  bool perGlyph = false;
  // 255 zeros and the 2 make 256 characters, so the scale falls back to 1. With one zero less, the
  // next call has 255 characters and reads 2.
  DecodeTextDescriptor(u"Text: A:" + String(255, u'0') + u"2", lines, p, perGlyph);
  EXPECT_EQ(p.Scale, 1.0);
  DecodeTextDescriptor(u"Text: A:" + String(254, u'0') + u"2", lines, p, perGlyph);
  EXPECT_EQ(p.Scale, 2.0);
}

// Alignment is kept in one byte and wraps: 258 becomes 2 and -1 becomes 255. An unreadable
// alignment gives 1 and an unreadable spacing 0, which includes 2147483648, one more than a signed
// 32-bit number holds. The flag is set by exactly "1", so "01" and "true" both clear it.
TEST(TextDescriptor, IntegerAndFlagFieldsTable) {
  const struct {
    const char16_t* alignment;
    const char16_t* spacing;
    const char16_t* flag;
    uint8_t wantAlignment;
    int32_t wantSpacing;
    bool wantFlag;
  } cases[] = {
      {u"0", u"100", u"1", 0, 100, true},  {u"2", u"-200", u"0", 2, -200, false},
      {u"258", u"7", u"01", 2, 7, false},  {u"x", u"2147483648", u"", 1, 0, false},
      {u"-1", u"1.5", u"true", 255, 0, false},
  };
  for (const auto& c : cases) {
    TTextParams p = DefaultTextParams;
    Lines lines;
    // Starts as true, so that each false in the table proves the flag field was read.
    bool perGlyph = true;
    DecodeTextDescriptor(String(u"Text: A:1:0:0::") + c.alignment + u":1:" + c.spacing + u":" + c.flag + u":",
                         lines, p, perGlyph);
    EXPECT_EQ(p.Alignment, c.wantAlignment) << ToUTF8(c.alignment);
    EXPECT_EQ(p.LineSpacing, c.wantSpacing) << ToUTF8(c.spacing);
    EXPECT_EQ(perGlyph, c.wantFlag) << ToUTF8(c.flag);
    EXPECT_TRUE(lines.empty());
  }
}

TEST(TextDescriptor, MissingFieldsLeaveParams) {
  TTextParams p = DefaultTextParams;
  p.Style = fsItalic;
  p.LineSpacing = 9;
  bool perGlyph = true;
  Lines lines;
  // The name ends after the scale. Fields that are absent keep what the caller passed in, unlike
  // fields that are present but unreadable, so parameters must be initialised before decoding.
  DecodeTextDescriptor(u"Text: Serif:2", lines, p, perGlyph);
  EXPECT_EQ(p.FontName, u"Serif");
  EXPECT_EQ(p.Scale, 2.0);
  EXPECT_EQ(p.Style, fsItalic);
  EXPECT_EQ(p.LineSpacing, 9);
  EXPECT_TRUE(perGlyph);
  EXPECT_TRUE(lines.empty());
  // A font name with a colon shifts the rest.
  DecodeTextDescriptor(u"Text: A:B:3:0:0::1:1:0:0:\"t\"", lines, p, perGlyph);
  EXPECT_EQ(p.FontName, u"A");
  // "B" lands in the scale field and cannot be read as a number, which gives the default 1 in
  // place of the earlier 2.
  EXPECT_EQ(p.Scale, 1.0);
  // With every field moved by one, the flag takes the first of the last two zeros and the text
  // begins at the second. It has no opening quote to strip, so only the closing one goes.
  EXPECT_EQ(lines, (Lines{u"0:\"t"}));
}

// Words are split at commas and must match exactly, including case. Nothing is trimmed, so the "
// Italic" after a comma and a space is ignored, as are empty and unknown words. The order of words
// does not matter when reading.
TEST(TextDescriptor, StyleWordsTable) {
  const struct {
    const char16_t* text;
    uint8_t style;
  } cases[] = {
      {u"", 0},
      {u"Bold,Italic", fsBold | fsItalic},
      {u"bold", 0},
      {u"Bold, Italic", fsBold},
      {u"StrikeOut,Underline,Bold", fsBold | fsUnderline | fsStrikeOut},
      {u",,Italic,", fsItalic},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToStyle(c.text), c.style) << ToUTF8(c.text);
  // The styles are four bits, so 0 to 15 covers every combination.
  for (uint8_t s = 0; s < 16; ++s) EXPECT_EQ(TextToStyle(StyleToText(s)), s);
  EXPECT_EQ(StyleToText(fsBold | fsItalic | fsUnderline | fsStrikeOut), u"Bold,Italic,Underline,StrikeOut");
}

// At most one quote is taken from each end, and a text that is a single quote keeps it. CR LF and
// LF CR each count as one break, but the same character twice counts as two, with an empty line
// between. A break at the end adds an empty last line, while an empty text gives no lines at all.
TEST(TextDescriptor, QuotedLinesTable) {
  const struct {
    const char16_t* text;
    Lines lines;
  } cases[] = {
      {u"\"", {u"\""}},
      {u"\"\"", {}},
      {u"", {}},
      {u"\"a\"", {u"a"}},
      {u"a\"", {u"a"}},
      {u"\"a", {u"a"}},
      {u"\"a\r\nb\"", {u"a", u"b"}},
      {u"\"a\n\rb\"", {u"a", u"b"}},
      {u"\"a\r\rb\"", {u"a", u"", u"b"}},
      {u"\"a\n\nb\"", {u"a", u"", u"b"}},
      {u"\"a\r\n\"", {u"a", u""}},
      {u"\"a\"\"", {u"a\""}},
  };
  for (const auto& c : cases) {
    Lines got;
    QuotedTextToLines(c.text, got);
    EXPECT_EQ(got, c.lines) << ToUTF8(c.text);
  }
}

// Random texts through the whole route: lines escaped, encoded, the name
// unescaped and decoded.
TEST(TextDescriptor, RandomTextsRoundTrip) {
  // The fixed seed repeats the same texts on each run, so the k printed on failure is enough to
  // find the case again.
  std::mt19937 rng(16);
  // Besides the marks, quotes and colons that the format uses itself, this holds letters with
  // unusual case mappings and surrogate halves. The halves are drawn separately, so unpaired ones
  // occur and must survive too.
  const char16_t alphabet[] = {u'a', u'Z', u'<', u'>', u':', u'"', u' ', u'\u00DF', u'\u0130', u'\u03A3',
                               u'\xD83D', u'\xDE00', u'\xDC00', u'7', u'\r', u'\n'};
  for (int32_t k = 0; k < 10000; ++k) {
    String text;
    const int32_t len = 1 + static_cast<int32_t>(rng() % 24);
    for (int32_t i = 0; i < len; ++i) text += alphabet[rng() % std::size(alphabet)];
    // Break characters only as CR LF, which is what separates lines.
    Lines lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
      // Each CR or LF opens a line by itself, so a drawn "a", CR, LF, "b" is three lines with an
      // empty one in the middle.
      if (text[i] == u'\r' || text[i] == u'\n')
        lines.emplace_back();
      else
        lines.back() += text[i];
    }
    if (lines.size() == 1 && lines[0].empty()) continue;  // one empty line reads as none
    TTextParams p = DefaultTextParams;
    const String name = EncodeTextDescriptor(EscapeDescriptorStrings(lines), p, k % 2 == 0);
    Lines got;
    // Set to the opposite of the encoded flag, so decoding has to change it for the check below to
    // hold.
    bool perGlyph = k % 2 != 0;
    DecodeTextDescriptor(UnescapeDescriptor(name), got, p, perGlyph);
    ASSERT_EQ(got, lines) << k;
    EXPECT_EQ(perGlyph, k % 2 == 0);
  }
}

TEST(TextDescriptor, HostileNamesAnswerQuickly) {
  const auto start = std::chrono::steady_clock::now();
  String many = u"Text: ";
  for (int32_t i = 0; i < 10000; ++i) many += u"1:";
  // Ten thousand opening marks follow that are never closed. A search for the closing mark that
  // started over at each one would take quadratic time.
  String unbalanced = u"Text: A:1:0:0::1:1:0:0:\"";
  for (int32_t i = 0; i < 10000; ++i) unbalanced += u"<a";
  for (const String& name : {many, unbalanced, String(u"Text:"), String(u""), String(u"Text: ::::::::::")}) {
    TTextParams p = DefaultTextParams;
    Lines lines;
    bool perGlyph = false;
    DecodeTextDescriptor(UnescapeDescriptor(name), lines, p, perGlyph);
    // The result is not looked at; these calls only have to return without raising. The next
    // decoder even gets names that lack its own prefix.
    MakeVectTxt2Name(name);
    TFontParams font;
    DecodeVectTxt2Name(name, lines, font);
  }
  TTextParams p = DefaultTextParams;
  Lines lines;
  bool perGlyph = false;
  DecodeTextDescriptor(many, lines, p, perGlyph);
  // "Text: " takes 6 characters and the nine fields before the text take 2 each, so the text
  // starts at 24. All later colons belong to it.
  EXPECT_EQ(lines, (Lines{String(many.substr(24))}));
  // The marks do not change case: letters after an opening mark come out just as they were
  // written.
  EXPECT_EQ(UnescapeDescriptor(u"<" + String(10000, u'a')), String(10000, u'a'));
  // Runaway work takes minutes; a loaded sanitizer build needs a few seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace

}  // namespace in_ovTextDescriptorTest
