// The object-text line tokenizer and the decoding of streams into UTF-8 text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ovIniParser2.h"
#include "foundation/ovStream.h"
#include "foundation/ovUTF8.h"

namespace {

struct TLine {
  TIniLineKind Kind;
  std::string Name;
  std::string Value;
  int32_t LineEnd;
};

std::vector<TLine> Tokenize(std::string_view text) {
  TIniParserParams p;
  p.Init(text);
  std::vector<TLine> lines;
  while (!p.AtEnd()) {
    const TIniLineKind kind = TIniParser::NextLine(p);
    lines.push_back({kind, std::string(p.Name()), std::string(p.Value()), p.LineEnd});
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
  } cases[] = {
      {"key=value", iniKey, "key", "value"},
      {" \t key \t=  some value \t ", iniKey, "key", "some value"},
      {"key=", iniKey, "key", ""},
      {"key=   ", iniKey, "key", ""},
      {"a=b=c", iniKey, "a", "b=c"},
      {"; a comment = with equals", iniText, "", "; a comment = with equals"},
      {"=starts with equals  ", iniText, "", "=starts with equals"},
      {"just words", iniText, "", "just words"},
      {"   ", iniText, "", ""},
      {"[Main]", iniSection, "Main", ""},
      {"[  Main Part  ] trailing ignored", iniSection, "Main Part", ""},
      {"[]", iniSection, "", ""},
      {"[no close  ", iniText, "", "[no close"},
      {"object KeyPoint", iniObject, "KeyPoint", ""},
      {"object a:b:c", iniObject, "a:b", "c"},
      {"object  name  :  value  ", iniObject, "name", "value"},
      {"OBJECT Upper", iniObject, "Upper", ""},
      {"Object", iniObject, "", ""},
      {"object :v", iniObject, "", "v"},
      {"objects=1", iniKey, "objects", "1"},
      {"object = 5", iniKey, "object", "5"},
      {"object_x=5", iniKey, "object_x", "5"},
      {"end", iniEnd, "", ""},
      {"END;", iniEnd, "", ""},
      {"end of block", iniEnd, "", ""},
      {"endpoint=3", iniKey, "endpoint", "3"},
      {"end=3", iniKey, "end", "3"},
      {"\xC3\xA4pfel=gr\xC3\xBCn", iniKey, "\xC3\xA4pfel", "gr\xC3\xBCn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto lines = Tokenize(c.line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Kind, c.kind);
    EXPECT_EQ(lines[0].Name, c.name);
    EXPECT_EQ(lines[0].Value, c.value);
    EXPECT_EQ(lines[0].LineEnd, leNone);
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

TEST(ovIniParser2, BinaryGarbageNeverFails) {
  std::string garbage;
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    garbage.push_back(static_cast<char>(x >> 24));
  }
  garbage += "[object=end\n";
  TIniParserParams p;
  p.Init(garbage);
  int lines = 0;
  int32_t last = -1;
  while (!p.AtEnd()) {
    TIniParser::NextLine(p);
    ASSERT_GT(p.Text.Position, last);  // always makes progress
    last = p.Text.Position;
    ASSERT_LE(p.NameStart + p.NameLength, p.Text.End);
    ASSERT_LE(p.ValueStart + p.ValueLength, p.Text.End);
    ++lines;
  }
  EXPECT_GT(lines, 10);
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
