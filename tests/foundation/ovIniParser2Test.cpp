// The object-text line tokenizer and the decoding of streams into UTF-8 text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/ovIniParser2.h"
#include "foundation/ovStream.h"
#include "foundation/ovUTF8.h"

namespace in_ovIniParser2Test {

namespace {

struct TLine {
  TIniLineKind Kind;
  std::string Name;
  std::string Value;
  int32_t Indent;
  int32_t LineEnd;
};

std::vector<TLine> Tokenize(std::string_view text) {
  TIniParserParams p;
  p.Init(text);
  std::vector<TLine> lines;
  while (!p.AtEnd()) {
    const TIniLineKind kind = TIniParser::NextLine(p);
    lines.push_back({kind, std::string(p.Name()), std::string(p.Value()), p.Indent, p.LineEnd});
  }
  return lines;
}

TRef<TMemoryStream> StreamOf(std::string_view bytes) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0,
               static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

}  // namespace

TEST(ovIniParser2, ClassifiesEveryLineForm) {
  struct Case {
    const char* line;
    TIniLineKind kind;
    const char* name;
    const char* value;
    int32_t indent;
  } cases[] = {
      {"key=value", iniKey, "key", "value", 0},
      {" \t key \t=  some value \t ", iniKey, "key", "some value", 3},
      {"key=", iniKey, "key", "", 0},
      {"key=   ", iniKey, "key", "", 0},
      {"key=\t", iniKey, "key", "", 0},
      {"a \t= \t", iniKey, "a", "", 0},
      {"a= b \t", iniKey, "a", "b", 0},
      {"a=b=c", iniKey, "a", "b=c", 0},
      {"; a comment = with equals", iniText, "", "; a comment = with equals", 0},
      {"  ; note \t", iniText, "", "; note", 2},
      {";", iniText, "", ";", 0},
      {"=starts with equals  ", iniText, "", "=starts with equals", 0},
      {"=", iniText, "", "=", 0},
      {"= \t", iniText, "", "=", 0},
      {"just words", iniText, "", "just words", 0},
      {"\twords \t", iniText, "", "words", 1},
      {"   ", iniText, "", "", 3},
      {"\t", iniText, "", "", 1},
      {"", iniText, "", "", 0},
      {"[Main]", iniSection, "Main", "", 0},
      {"[Main] \t", iniSection, "Main", "", 0},
      {"[  Main Part  ] trailing ignored", iniSection, "Main Part", "", 0},
      {"[]", iniSection, "", "", 0},
      {"[ ]", iniSection, "", "", 0},
      {" [ \t ]  ", iniSection, "", "", 1},
      {"[no close  ", iniText, "", "[no close", 0},
      {"[ \t", iniText, "", "[", 0},
      {"object KeyPoint", iniObject, "KeyPoint", "", 0},
      {"object KeyPoint \t", iniObject, "KeyPoint", "", 0},
      {"object a:b:c", iniObject, "a:b", "c", 0},
      {"object  name  :  value  ", iniObject, "name", "value", 0},
      {"object name: \t", iniObject, "name", "", 0},
      {"object name:", iniObject, "name", "", 0},
      {"OBJECT Upper", iniObject, "Upper", "", 0},
      {"Object", iniObject, "", "", 0},
      {"object ", iniObject, "", "", 0},
      {"object\t", iniObject, "", "", 0},
      {"  object \t ", iniObject, "", "", 2},
      {"OBJECT\t\t", iniObject, "", "", 0},
      {"object :v", iniObject, "", "v", 0},
      {"object\t:v \t", iniObject, "", "v", 0},
      {"object:", iniObject, "", "", 0},
      {"object \t: \t", iniObject, "", "", 0},
      {"objects=1", iniKey, "objects", "1", 0},
      {"object = 5", iniKey, "object", "5", 0},
      {"object \t=", iniKey, "object", "", 0},
      {"object_x=5", iniKey, "object_x", "5", 0},
      {"end", iniEnd, "", "", 0},
      {"end ", iniEnd, "", "", 0},
      {"end\t", iniEnd, "", "", 0},
      {"\t END \t", iniEnd, "", "", 2},
      {"END;", iniEnd, "", "", 0},
      {"end of block", iniEnd, "", "", 0},
      {"endpoint=3", iniKey, "endpoint", "3", 0},
      {"end=3", iniKey, "end", "3", 0},
      {"end \t= ", iniKey, "end", "", 0},
      {"\xC3\xA4pfel=gr\xC3\xBCn", iniKey, "\xC3\xA4pfel", "gr\xC3\xBCn", 0},
  };
  // Each line alone (ended by the end of the text), and followed by every
  // kind of line end and one more line, which must then be read whole.
  const std::pair<const char*, int32_t> ends[] = {
      {"", leNone}, {"\r\n", leCRLF}, {"\n\r", leLFCR}, {"\r", leCR}, {"\n", leLF}};
  for (const Case& c : cases) {
    for (const auto& [lineEnd, endKind] : ends) {
      SCOPED_TRACE(std::string(c.line) + "|line end " + std::to_string(endKind));
      const std::string text = std::string(c.line) + lineEnd + (*lineEnd ? "next=1" : "");
      auto lines = Tokenize(text);
      if (text.empty()) {
        EXPECT_TRUE(lines.empty());
        continue;
      }
      ASSERT_EQ(lines.size(), *lineEnd ? 2u : 1u);
      EXPECT_EQ(lines[0].Kind, c.kind);
      EXPECT_EQ(lines[0].Name, c.name);
      EXPECT_EQ(lines[0].Value, c.value);
      EXPECT_EQ(lines[0].Indent, c.indent);
      EXPECT_EQ(lines[0].LineEnd, endKind);
      if (*lineEnd) {
        EXPECT_EQ(lines[1].Kind, iniKey);
        EXPECT_EQ(lines[1].Name, "next");
        EXPECT_EQ(lines[1].Value, "1");
        EXPECT_EQ(lines[1].LineEnd, leNone);
      }
    }
  }
}

TEST(ovIniParser2, LineEndKinds) {
  struct Case {
    std::string text;
    std::vector<int32_t> ends;
  } cases[] = {
      {"a\r\nb", {leCRLF, leNone}},
      {"a\n\rb", {leLFCR, leNone}},
      {"a\rb", {leCR, leNone}},
      {"a\nb", {leLF, leNone}},
      {"a\r\n\r\nb\r\n", {leCRLF, leCRLF, leCRLF}},
      {"a\n\r\n\rb", {leLFCR, leLFCR, leNone}},
      {"a\r\rb", {leCR, leCR, leNone}},
      {"a\n\nb", {leLF, leLF, leNone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto lines = Tokenize(c.text);
    ASSERT_EQ(lines.size(), c.ends.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].LineEnd, c.ends[i]) << i;
    EXPECT_EQ(lines.front().Value, "a");
  }
  // LF CR is one line end, so both conventions give the same lines.
  EXPECT_EQ(Tokenize("x=1\n\r\n\ry=2\n\r").size(), Tokenize("x=1\r\n\r\ny=2\r\n").size());
}

TEST(ovIniParser2, IndentAndPositions) {
  TIniParserParams p;
  p.Init("  \tkey = v\r\nnext");
  EXPECT_EQ(TIniParser::NextLine(p), iniKey);
  EXPECT_EQ(p.LineStart, 0);
  EXPECT_EQ(p.Indent, 3);
  EXPECT_EQ(p.NameStart, 3);
  EXPECT_EQ(p.NameLength, 3);
  EXPECT_EQ(p.ValueStart, 9);
  EXPECT_EQ(p.ValueLength, 1);
  EXPECT_EQ(p.Text.Position, 12);
  EXPECT_EQ(TIniParser::NextLine(p), iniText);
  EXPECT_EQ(p.Value(), "next");
  EXPECT_TRUE(p.AtEnd());
}

// Every line of any input, however malformed, yields a name and a value that
// lie within the line's content, hold no line end and no blank at either end;
// a key always has a name. Two inputs: random bytes, and random sequences of
// the grammar's own tokens, where keywords meet blanks, separators and line
// ends in every order.
TEST(ovIniParser2, AnyInputGivesSpansWithinTheLine) {
  std::mt19937 next(12345);  // its output is fixed by the standard: the same input everywhere
  std::string garbage;
  for (int i = 0; i < 20000; ++i) garbage.push_back(static_cast<char>(next() >> 24));
  garbage += "[object=end\n";
  static const char* const kTokens[] = {"object", "OBJECT", "end", "End", " ", "  ", "\t", "\x01", "=", ":", "[",
                                        "]", ";", "a", "key", "_", "\xC3\xA4", "\r", "\n", "\r\n", "\n\r"};
  std::string tokens;
  for (int i = 0; i < 20000; ++i) tokens += kTokens[next() % std::size(kTokens)];

  auto isBlank = [](char c) { return static_cast<uint8_t>(c) <= 32 && c != '\r' && c != '\n'; };
  for (const std::string* text : {&garbage, &tokens}) {
    TIniParserParams p;
    p.Init(*text);
    int lines = 0;
    while (!p.AtEnd()) {
      const int32_t start = p.Text.Position;
      const TIniLineKind kind = TIniParser::NextLine(p);
      static const int32_t kEndBytes[] = {0, 2, 2, 1, 1};
      const int32_t contentEnd = p.Text.Position - kEndBytes[p.LineEnd];
      ASSERT_GT(p.Text.Position, start);  // always makes progress
      ASSERT_EQ(p.LineStart, start);
      ASSERT_LE(start + p.Indent, contentEnd);
      for (auto [from, length] : {std::pair{p.NameStart, p.NameLength}, std::pair{p.ValueStart, p.ValueLength}}) {
        SCOPED_TRACE(text->substr(static_cast<size_t>(start), static_cast<size_t>(p.Text.Position - start)));
        ASSERT_GE(length, 0);
        if (length == 0) continue;
        ASSERT_GE(from, start + p.Indent);
        ASSERT_LE(from + length, contentEnd);
        const std::string_view span = std::string_view(*text).substr(static_cast<size_t>(from), static_cast<size_t>(length));
        EXPECT_EQ(span.find_first_of("\r\n"), std::string_view::npos);
        EXPECT_FALSE(isBlank(span.front()));
        EXPECT_FALSE(isBlank(span.back()));
      }
      if (kind == iniKey) {
        EXPECT_GE(p.NameLength, 1);
      }
      ++lines;
    }
    EXPECT_GT(lines, 10);
  }
}

TEST(ovIniParser2, ReadStreamAsUTF8Encodings) {
  std::string bytes;
  // UTF-8 with its mark: taken unchanged, the mark dropped.
  EXPECT_EQ(ReadStreamAsUTF8(StreamOf("\xEF\xBB\xBFk=\xC3\xA9").Get(), 0, bytes), stUTF8);
  EXPECT_EQ(bytes, "k=\xC3\xA9");
  // The same bytes without a mark are Windows-1252: two characters.
  EXPECT_EQ(ReadStreamAsUTF8(StreamOf("k=\xC3\xA9").Get(), 0, bytes), stCodePage);
  EXPECT_EQ(bytes, "k=\xC3\x83\xC2\xA9");
  // UTF-16 little-endian with its mark, including a character beyond the BMP
  // (stored the system's way, one 3-byte sequence per surrogate).
  EXPECT_EQ(ReadStreamAsUTF8(StreamOf(std::string("\xFF\xFEk\0=\0\xE9\0\x3D\xD8\x00\xDE", 12)).Get(), 0, bytes),
            stUTF16);
  EXPECT_EQ(bytes, "k=\xC3\xA9\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(UTF8DecodeW(bytes), u"k=\u00E9\U0001F600");
  // An odd last byte of UTF-16 is dropped.
  EXPECT_EQ(ReadStreamAsUTF8(StreamOf(std::string("\xFF\xFEk\0=", 5)).Get(), 0, bytes), stUTF16);
  EXPECT_EQ(bytes, "k");
  // Empty streams and a bare mark are empty text.
  EXPECT_EQ(ReadStreamAsUTF8(StreamOf("").Get(), 0, bytes), stCodePage);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadStreamAsUTF8(StreamOf("\xEF\xBB\xBF").Get(), 0, bytes), stUTF8);
  EXPECT_EQ(bytes, "");
  // Fewer than three bytes are still looked at.
  EXPECT_EQ(ReadStreamAsUTF8(StreamOf("\xFF\xFE").Get(), 0, bytes), stUTF16);
  EXPECT_EQ(ReadStreamAsUTF8(StreamOf("a").Get(), 0, bytes), stCodePage);
  EXPECT_EQ(bytes, "a");
  // Big-endian UTF-16 is not recognised: it is code-page text.
  EXPECT_EQ(ReadStreamAsUTF8(StreamOf(std::string("\xFE\xFF\0k", 4)).Get(), 0, bytes), stCodePage);
  EXPECT_EQ(ReadStreamAsUTF8(nullptr, 0, bytes), stFailed);
}

TEST(ovIniParser2, ReadStreamTextReleasesTheStream) {
  auto s = StreamOf("a=1");
  s->AddRef();  // the reference that ReadStreamText releases
  std::string bytes;
  EXPECT_TRUE(ReadStreamText(s.Get(), true, bytes));
  EXPECT_EQ(bytes, "a=1");
  EXPECT_EQ(s->RefCount(), 1);
}

}  // namespace in_ovIniParser2Test
