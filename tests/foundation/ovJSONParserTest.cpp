// The relaxed JSON parser: what it reports to a builder, its error texts,
// the nesting limit, the path-name routines, and the JSONTestSuite files
// (every y_ file parses; n_ files are refused except those the relaxed
// grammar accepts, each listed with the rule that accepts it).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/ovException.h"
#include "foundation/ovJSON.h"
#include "foundation/ovJSONParser.h"

namespace in_ovJSONParserTest {

namespace {

// The bytes in a heap block of exactly their size, so that AddressSanitizer
// catches any read past the end (a std::string may hide one in its buffer).
class TExactBytes {
 public:
  // An empty text still gets a one-byte block, so View() returns a real pointer with length 0.
  // Both initializers read the argument, never each other, so the order of the fields does not
  // matter here.
  explicit TExactBytes(std::string_view s) : size_(s.size()), data_(new char[std::max<size_t>(s.size(), 1)]) {
    // A default string_view may carry a null pointer, and memcpy must not be given one even for a
    // length of zero.
    if (!s.empty()) std::memcpy(data_.get(), s.data(), s.size());
  }
  // The view borrows the block, so it must not be used after this object is gone.
  std::string_view View() const { return std::string_view(data_.get(), size_); }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

// Writes each callback as text: "name{" or "name[" for a container, "}" for
// its end, "name=type:text" for a value; entries separated by ";".
class TRecordingBuilder : public TCustomJSONBuilder {
 public:
  // Read directly once parsing has ended. Entries stand in callback order, so the text shows the
  // nesting as well as the values.
  std::string Log;
  void BeginContainer(const TByteString& name, bool isObject) override {
    Append(std::string(name.View()) + (isObject ? "{" : "["));
  }
  // The callback is not told which kind of container ends, so arrays close with "}" too: "[1,2,]"
  // is logged as "[;=3:1;=3:2;}".
  void EndContainer() override { Append("}"); }
  void AddValue(const TByteString& name, const TByteString& text, uint8_t valueType) override {
    // to_string promotes the uint8_t to int, so the type appears as a digit and not as a raw
    // character. In the expected logs 0 is null, 1 a boolean, 2 a string, 3 an integer and 4 a
    // number with a point or exponent.
    Append(std::string(name.View()) + "=" + std::to_string(valueType) + ":" + std::string(text.View()));
  }

 private:
  // The separator goes before each entry except the first, which is why a brace is followed by
  // ";": {a:1} becomes "{", then ";a=3:1", then ";}".
  void Append(const std::string& s) { Log += (Log.empty() ? "" : ";") + s; }
};

// Holds its own copies, so a result stays usable after the parser, the builder and the input bytes
// have been destroyed.
struct TParseResult {
  bool Ok;
  std::string Log;
  std::string Error;
  // Zero-based offset at which the parser stopped. After "5 garbage" it is 1, the offset of the
  // first byte left unread.
  int32_t Position;
};

// Runs one text through a fresh parser and builder, so no case can be affected by an earlier one.
TParseResult RunParser(std::string_view text) {
  // Declared before the parser and therefore destroyed after it, which keeps the bytes alive for
  // as long as the parser may refer to them.
  const TExactBytes bytes(text);
  TJSONParser parser;
  parser.Init(bytes.View());
  // This reference keeps the builder alive past Parse, which receives a bare pointer, so that the
  // log can still be read below.
  auto builder = MakeRef<TRecordingBuilder>();
  const bool ok = parser.Parse(builder.Get());
  return {ok, builder->Log, ToUTF8(parser.Error), parser.Text.Position};
}

// --- Accepted texts: what the builder hears ---

struct TAcceptCase {
  // A view keeps an explicit length. Cases with a NUL byte need the sv suffix, because a plain
  // literal would be cut at the first NUL when converted.
  std::string_view Text;
  std::string_view Log;
};

// Each log shows the text after decoding: string escapes are resolved and words are reduced to
// "1", "0" or nothing, while numbers keep their spelling, so "007" and "+5" arrive unchanged.
TEST(JSONParserTest, ReportsValuesAndContainers) {
  using namespace std::string_view_literals;
  const TAcceptCase cases[] = {
      // Bare keys, nested objects.
      {R"({mod:3,in:{ord:1,effstl:"Linear_Dissolve"}})",
       "{;mod=3:3;in{;ord=3:1;effstl=2:Linear_Dissolve;};}"},
      {R"({$a_1:1, "quoted key":2, Ü:3})", "{;$a_1=3:1;quoted key=3:2;\xC3\x9C=3:3;}"},
      // Trailing commas and empty containers.
      {"[1,2,]", "[;=3:1;=3:2;}"},
      {"{a:1,}", "{;a=3:1;}"},
      {"{}", "{;}"},
      {"[ ]", "[;}"},
      {"[[],{}]", "[;[;};{;};}"},
      // Strings and escapes.
      {R"("a\u0041\tb")", "=2:aA\tb"},
      {R"("x\/y")", "=2:x/y"},
      {R"("\q")", "=2:q"},
      {R"("\"\\")", "=2:\"\\"},
      {R"("\0\a\b\e\f\n\r\t\v")", "=2:\0\a\b\x1B\f\n\r\t\v"sv},
      {R"("\u00e9")", "=2:\xC3\xA9"},
      // Surrogates are encoded one by one (two 3-byte sequences).
      {R"("\uD834\uDD1E")", "=2:\xED\xA0\xB4\xED\xB4\x9E"},
      // A byte that is not a hexadecimal digit counts as 0.
      {R"("\uzz41")", "=2:A"},
      // Fewer than four bytes after \u: "\u" is dropped, the rest kept.
      {R"("\u12")", "=2:12"},
      {R"("a\u")", "=2:a"},
      // Raw bytes (control bytes, invalid UTF-8) are taken as they are.
      {"\"a\tb\nc\xFF\"", "=2:a\tb\nc\xFF"},
      {R"("")", "=2:"},
      // Words in any case.
      {"TRUE", "=1:1"},
      {"Null", "=0:"},
      {"fAlSe", "=1:0"},
      // Numbers: sign, point first, leading zeros, fraction or exponent.
      {"-.5e3", "=4:-.5e3"},
      {"+5", "=3:+5"},
      {"007", "=3:007"},
      {".5", "=4:.5"},
      {"1.", "=4:1."},
      {"1E+2", "=4:1E+2"},
      {"-0", "=3:-0"},
      {"12345678901234567890", "=3:12345678901234567890"},
      // Whitespace is every byte up to 32, NUL included.
      {"\v\f\r\n\t [\0 1 \x01]"sv, "[;=3:1;}"},
  };
  for (const auto& c : cases) {
    // Names the input in any failure message, since the checks in the loop share the same lines
    // for each case.
    SCOPED_TRACE(std::string(c.Text));
    const TParseResult r = RunParser(c.Text);
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Log, c.Log);
    // Success must also leave the error text empty, not merely return true.
    EXPECT_EQ(r.Error, "");
  }
}

TEST(JSONParserTest, StopsAfterTheFirstValue) {
  const struct {
    std::string_view Text;
    std::string_view Log;
    // Counted from the start of the text, leading whitespace included: in the fourth case two
    // spaces and the three bytes of "s" with its quotes give 5.
    int32_t Position;
  } cases[] = {
      {"5 garbage", "=3:5", 1},
      {"[1] x", "[;=3:1;}", 3},
      {"{}}", "{;}", 2},
      {"  \"s\"\"t\"", "=2:s", 5},
      {"null,", "=0:", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text));
    const TParseResult r = RunParser(c.Text);
    // Parse reads a single value and reports success whatever follows it. A true result therefore
    // does not mean that the whole text was used; only Position tells that.
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Log, c.Log);
    EXPECT_EQ(r.Position, c.Position);
  }
}

// --- Refused texts: the first failure's message ---

TEST(JSONParserTest, FailsWithTheMessageOfTheFirstFault) {
  // The message depends on where the text breaks off or goes wrong. After "[1," the end of the
  // text asks for a value or "]", while a second comma there gives "Wait for Ident". In "[0x1]"
  // the 0 is a complete number, so the fault is the x standing where "," or "]" belongs.
  const struct {
    std::string_view Text;
    // Compared as a whole string, so rewording a message in the parser means changing its entries
    // here.
    std::string_view Error;
  } cases[] = {
      {"", "Wait for Value"},
      {" \t\r\n", "Wait for Value"},
      {"tru", "Invaliv Value"},
      {"[Infinity]", "Invaliv Value"},
      {"nulll", "Invaliv Value"},
      {"'a'", "Wait for Ident"},
      {"[,1]", "Wait for Ident"},
      {"[1,,2]", "Wait for Ident"},
      {"{a:}", "Wait for Ident"},
      {"{1:2}", "Wait for Ident"},  // a digit cannot start a bare key
      {"{,}", "Wait for Ident"},
      {"\"abc", "Unterminated String"},
      {"\"", "Unterminated String"},
      {"[\"a\\\"]", "Unterminated String"},
      {"\"ab\\", "Wait for Escaped Char"},
      {"-", "Wait for Number"},
      {"+", "Wait for Number"},
      {".", "Wait for Number"},
      {"-.e1", "Wait for Number"},
      {"1e", "Wait for Exponent"},
      {"1e+", "Wait for Exponent"},
      {"[1.5E-x]", "Wait for Exponent"},
      {"[", "Wait for Value or \"]\""},
      {"[1,", "Wait for Value or \"]\""},
      {"{", "Wait for Ident or \"}\""},
      {"{a:1, ", "Wait for Ident or \"}\""},
      {"{\"a", "Wait Ident"},
      {"{\"a\\", "Wait Ident"},
      {"{a 1}", "Wait for \":\""},
      {"{\"a\"", "Wait for \":\""},
      {"{a:1 b:2}", "Wait for \",\" or \"}\""},
      {"{a:1;b:2}", "Wait for \",\" or \"}\""},
      {"{a:1", "Wait for \",\" or \"}\""},
      {"[1 2]", "Wait for \",\" or \"]\""},
      {"[1}", "Wait for \",\" or \"]\""},
      {"[1", "Wait for \",\" or \"]\""},
      {"[0x1]", "Wait for \",\" or \"]\""},
      {"[1.2.3]", "Wait for \",\" or \"]\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text));
    // The log is not compared, so this test leaves open what the builder may have heard before the
    // failure.
    const TParseResult r = RunParser(c.Text);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, c.Error);
  }
}

TEST(JSONParserTest, NilBuilderIsAnAssertionFailure) {
  TJSONParser parser;
  // The text is valid by itself, so the null builder is the only reason left for the exception.
  parser.Init("1");
  EXPECT_THROW(parser.Parse(nullptr), EAssertionFailed);
}

// --- Nesting limit ---

TEST(JSONParserTest, NestingIsLimitedTo256Containers) {
  // Builds n opening brackets followed by n closing ones; nested(3) is "[[[]]]".
  const auto nested = [](int n) { return std::string(static_cast<size_t>(n), '[') + std::string(static_cast<size_t>(n), ']'); };
  // The limit itself is still allowed; the first refused depth is one more, as checked next.
  TParseResult r = RunParser(nested(kMaxJSONDepth));
  EXPECT_TRUE(r.Ok) << r.Error;

  r = RunParser(nested(kMaxJSONDepth + 1));
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error, "Nesting Too Deep");

  // Objects count alike: 255 arrays around one object fit, one more does not.
  r = RunParser(std::string(255, '[') + "{a:1}" + std::string(255, ']'));
  // 255 arrays and one object make 256 containers, exactly the limit. These counts are written as
  // numbers, so they must be changed by hand together with kMaxJSONDepth.
  EXPECT_TRUE(r.Ok) << r.Error;
  r = RunParser(std::string(256, '[') + "{a:1}" + std::string(256, ']'));
  EXPECT_EQ(r.Error, "Nesting Too Deep");

  // A very deep text ends at the limit, without deep recursion.
  const auto start = std::chrono::steady_clock::now();
  // With no closing bracket the text is also incomplete, so the message shows that the depth check
  // comes before the end of the text is reached.
  r = RunParser(std::string(1000000, '['));
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error, "Nesting Too Deep");
  // The brackets at offsets 0 to 255 are consumed and the one at offset 256 is refused, so the
  // position equals the limit.
  EXPECT_EQ(r.Position, kMaxJSONDepth);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// --- Path names ---

TEST(JSONParserTest, ExtractLastPathName) {
  // Both slashes separate. One separator at the very end is passed over, so "a/b/" gives "b". Only
  // one is, so in "a//" the search meets the other slash at once and the name is empty.
  const struct {
    StringView Path;
    StringView Name;
  } cases[] = {
      {u"C:\\dir\\file.txt", u"file.txt"},
      {u"a/b/", u"b"},
      {u"a/b", u"b"},
      {u"a\\b/c", u"c"},
      {u"file", u"file"},
      {u"", u""},
      {u"/", u""},
      {u"a//", u""},
      {u"/a", u"a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractLastPathName(c.Path), String(c.Name)) << ToUTF8(String(c.Path));
  }
}

TEST(JSONParserTest, ExtractParentPath) {
  // The last separator before the final character decides the cut. In "a/b/" that is the one at
  // index 1, giving "a/" or "a"; the trailing slash belongs neither to this result nor to the name
  // from ExtractLastPathName.
  const struct {
    StringView Path;
    StringView Kept;     // with the separator
    StringView Dropped;  // without it
  } cases[] = {
      {u"a/b/c", u"a/b/", u"a/b"},
      {u"a/b/", u"a/", u"a"},
      {u"C:\\dir\\file.txt", u"C:\\dir\\", u"C:\\dir"},
      {u"a\\b/c", u"a\\b/", u"a\\b"},
      {u"/a", u"/", u""},
      {u"file", u"", u""},
      {u"a/", u"", u""},  // the last character is never the separator
      {u"/", u"", u""},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUTF8(String(c.Path)));
    // The flag only decides whether the separator stays. For "/a" that is the difference between
    // "/" and an empty path.
    EXPECT_EQ(ExtractParentPath(c.Path, true), String(c.Kept));
    EXPECT_EQ(ExtractParentPath(c.Path, false), String(c.Dropped));
  }
}

// --- JSONTestSuite ---

// How the relaxed grammar accepts a file the standard refuses.
enum class TRelaxedRule {
  // The behaviour that StopsAfterTheFirstValue checks: the first value is complete, and what
  // follows is left unread.
  TextAfterValueNotExamined,
  // Covers a single comma before the closing bracket. Two in a row, as in "[1,,2]", are still
  // refused.
  TrailingComma,
  BareKey,
  PlusSign,
  LeadingZeros,
  // Digits before the point and none after it, as in "1."; PointFirst is the opposite case, as in
  // ".5".
  DigitOnOneSideOfPoint,
  PointFirst,
  ShortUnicodeEscapeDropped,
  NonHexDigitCountsAsZero,
  // The backslash is dropped and the next byte kept, so "\q" gives "q". ExtraEscape differs in
  // that the letter stands for a control byte: "\a" gives byte 7.
  AnyByteEscapesItself,
  ExtraEscape,
  RawBytesInStrings,
  WordsAnyCase,
  WhitespaceUpTo32,
};

// The suite test matches files by Name alone; Rule records the reason for whoever edits the table.
struct TAcceptedFile {
  const char* Name;
  TRelaxedRule Rule;
};

// Every n_ file the parser accepts, and why.
constexpr TAcceptedFile kAcceptedRefusedFiles[] = {
    {"n_array_comma_after_close.json", TRelaxedRule::TextAfterValueNotExamined},  // [""],
    {"n_array_extra_close.json", TRelaxedRule::TextAfterValueNotExamined},  // ["x"]]
    {"n_multidigit_number_then_00.json", TRelaxedRule::TextAfterValueNotExamined},  // 123 NUL
    {"n_object_trailing_comment.json", TRelaxedRule::TextAfterValueNotExamined},
    {"n_object_trailing_comment_open.json", TRelaxedRule::TextAfterValueNotExamined},
    {"n_object_trailing_comment_slash_open.json", TRelaxedRule::TextAfterValueNotExamined},
    {"n_object_trailing_comment_slash_open_incomplete.json", TRelaxedRule::TextAfterValueNotExamined},
    {"n_object_with_trailing_garbage.json", TRelaxedRule::TextAfterValueNotExamined},
    {"n_string_with_trailing_garbage.json", TRelaxedRule::TextAfterValueNotExamined},
    {"n_structure_array_trailing_garbage.json", TRelaxedRule::TextAfterValueNotExamined},
    {"n_structure_array_with_extra_array_close.json", TRelaxedRule::TextAfterValueNotExamined},
    {"n_structure_close_unopened_array.json", TRelaxedRule::TextAfterValueNotExamined},  // 1]
    {"n_structure_double_array.json", TRelaxedRule::TextAfterValueNotExamined},  // [][]
    {"n_structure_number_with_trailing_garbage.json", TRelaxedRule::TextAfterValueNotExamined},
    {"n_structure_object_followed_by_closing_object.json", TRelaxedRule::TextAfterValueNotExamined},
    {"n_structure_object_with_trailing_garbage.json", TRelaxedRule::TextAfterValueNotExamined},
    {"n_structure_trailing_#.json", TRelaxedRule::TextAfterValueNotExamined},
    {"n_array_extra_comma.json", TRelaxedRule::TrailingComma},  // ["",]
    {"n_array_number_and_comma.json", TRelaxedRule::TrailingComma},  // [1,]
    {"n_object_trailing_comma.json", TRelaxedRule::TrailingComma},
    {"n_object_lone_continuation_byte_in_key_and_trailing_comma.json", TRelaxedRule::TrailingComma},
    {"n_object_unquoted_key.json", TRelaxedRule::BareKey},  // {a:"b"}
    {"n_object_repeated_null_null.json", TRelaxedRule::BareKey},  // {null:null,null:null}
    {"n_number_+1.json", TRelaxedRule::PlusSign},
    {"n_number_-01.json", TRelaxedRule::LeadingZeros},
    {"n_number_neg_int_starting_with_zero.json", TRelaxedRule::LeadingZeros},
    {"n_number_with_leading_zero.json", TRelaxedRule::LeadingZeros},
    {"n_number_-2..json", TRelaxedRule::DigitOnOneSideOfPoint},  // [-2.]
    {"n_number_0.e1.json", TRelaxedRule::DigitOnOneSideOfPoint},
    {"n_number_2.e+3.json", TRelaxedRule::DigitOnOneSideOfPoint},
    {"n_number_2.e-3.json", TRelaxedRule::DigitOnOneSideOfPoint},
    {"n_number_2.e3.json", TRelaxedRule::DigitOnOneSideOfPoint},
    {"n_number_real_without_fractional_part.json", TRelaxedRule::DigitOnOneSideOfPoint},
    {"n_number_.2e-3.json", TRelaxedRule::PointFirst},
    {"n_number_neg_real_without_int_part.json", TRelaxedRule::PointFirst},  // [-.123]
    {"n_number_starting_with_dot.json", TRelaxedRule::PointFirst},
    {"n_string_1_surrogate_then_escape_u.json", TRelaxedRule::ShortUnicodeEscapeDropped},
    {"n_string_1_surrogate_then_escape_u1.json", TRelaxedRule::ShortUnicodeEscapeDropped},
    {"n_string_1_surrogate_then_escape_u1x.json", TRelaxedRule::ShortUnicodeEscapeDropped},
    {"n_string_incomplete_escaped_character.json", TRelaxedRule::ShortUnicodeEscapeDropped},
    {"n_string_incomplete_surrogate.json", TRelaxedRule::ShortUnicodeEscapeDropped},
    {"n_string_invalid-utf-8-in-escape.json", TRelaxedRule::ShortUnicodeEscapeDropped},
    {"n_string_invalid_unicode_escape.json", TRelaxedRule::NonHexDigitCountsAsZero},  // \uqqqq
    {"n_string_backslash_00.json", TRelaxedRule::AnyByteEscapesItself},
    {"n_string_escape_x.json", TRelaxedRule::AnyByteEscapesItself},
    {"n_string_escaped_ctrl_char_tab.json", TRelaxedRule::AnyByteEscapesItself},
    {"n_string_escaped_emoji.json", TRelaxedRule::AnyByteEscapesItself},
    {"n_string_incomplete_surrogate_escape_invalid.json", TRelaxedRule::AnyByteEscapesItself},
    {"n_string_invalid_utf8_after_escape.json", TRelaxedRule::AnyByteEscapesItself},
    {"n_string_unicode_CapitalU.json", TRelaxedRule::AnyByteEscapesItself},  // \U
    {"n_string_invalid_backslash_esc.json", TRelaxedRule::ExtraEscape},  // \a
    {"n_string_unescaped_ctrl_char.json", TRelaxedRule::RawBytesInStrings},
    {"n_string_unescaped_newline.json", TRelaxedRule::RawBytesInStrings},
    {"n_string_unescaped_tab.json", TRelaxedRule::RawBytesInStrings},
    {"n_structure_capitalized_True.json", TRelaxedRule::WordsAnyCase},
    {"n_structure_null-byte-outside-string.json", TRelaxedRule::WhitespaceUpTo32},
    {"n_structure_whitespace_formfeed.json", TRelaxedRule::WhitespaceUpTo32},
};

// Binary mode keeps line ends and NUL bytes as they are on disk. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // istreambuf_iterator takes each byte from the buffer, whereas istream_iterator would skip
  // whitespace, which several of these files are about.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(JSONTestSuiteOracle, ParsingFilesAreJudgedByTheRelaxedGrammar) {
  // OV_TESTDATA_DIR has to expand to a string literal, because it is joined to the next literal at
  // compile time.
  const std::filesystem::path dir = OV_TESTDATA_DIR "/jsontestsuite/test_parsing";
  // Stops the test here, since directory_iterator would throw on a missing directory.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::set<std::string> accepted;
  for (const auto& f : kAcceptedRefusedFiles) accepted.insert(f.Name);

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  // The order of directory_iterator is unspecified; sorting makes failures appear in the same
  // order on each run.
  std::sort(files.begin(), files.end());

  std::map<char, int> seen;
  std::set<std::string> acceptedFound;
  // Taken before the first parse. Each tree is released at the end of its loop pass, so an equal
  // count afterwards shows that neither accepted nor refused files leave objects behind.
  const int64_t liveBefore = LiveObjectCount();
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    // The size test comes first so that index 1 exists. Names without "_" in second place do not
    // belong to the y_, n_ or i_ groups and are not counted.
    if (name.size() < 2 || name[1] != '_') continue;
    SCOPED_TRACE(name);
    // The temporary string lives until the end of this statement, long enough for the constructor
    // to copy it.
    const TExactBytes bytes(ReadFileBytes(path));
    const auto start = std::chrono::steady_clock::now();
    // Goes through the tree-building entry point instead of the recording builder. A refused text
    // shows up as an empty reference.
    TRef<TJSONItem> root = ParseJSON(bytes.View());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ++seen[name[0]];
    switch (name[0]) {
      case 'y':
        EXPECT_TRUE(root) << "a valid file is refused";
        break;
      case 'n':
        if (accepted.count(name)) {
          EXPECT_TRUE(root) << "listed as accepted but refused";
          // Recorded even when the check above fails, so the final size comparison reports missing
          // files only.
          acceptedFound.insert(name);
        } else {
          EXPECT_FALSE(root) << "an invalid file is accepted";
        }
        break;
      default:  // i_: either way, without a crash or hang
        break;
    }
  }
  EXPECT_EQ(LiveObjectCount(), liveBefore);
  // The totals, 318 files in all, catch an incomplete copy of the suite, which would otherwise
  // pass with fewer checks. They must follow any change to the test data.
  EXPECT_EQ(seen['y'], 95);
  EXPECT_EQ(seen['n'], 188);
  EXPECT_EQ(seen['i'], 35);
  // acceptedFound receives only names that are in accepted, so equal sizes mean equal sets.
  EXPECT_EQ(acceptedFound.size(), accepted.size()) << "a listed file is missing from the suite";
}

// The tree of a few y_ files, checked value by value.
TEST(JSONTestSuiteOracle, ValidFilesGiveTheirValues) {
  const std::filesystem::path dir = OV_TESTDATA_DIR "/jsontestsuite/test_parsing";
  // The file's bytes are a temporary that is gone when the lambda returns, so the checks below
  // also depend on the tree not pointing into its source text.
  const auto parse = [&](const char* name) { return ParseJSON(ReadFileBytes(dir / name)); };

  TRef<TJSONItem> r = parse("y_object_basic.json");  // {"asd":"sdf"}
  EXPECT_EQ(TJSONItem::AsString(TJSONItem::FindPath(r.Get(), u"asd")), u"sdf");

  r = parse("y_object_duplicated_key_and_value.json");  // {"a":"b","a":"b"}
  // The second "a" adds no second child. Both values are "b", so this does not show which of them
  // is kept.
  EXPECT_EQ(TJSONList::GetCount(TJSONItem::GetChildren(r.Get())), 1);

  r = parse("y_string_accepted_surrogate_pair.json");  // ["\ud801\udc37"]
  // The parser encodes the two halves separately, but as UTF-16 units they stand side by side and
  // form one character: 0x10000 + (1 << 10) + 0x37 = 0x10437.
  EXPECT_EQ(TJSONItem::AsString(TJSONList::GetItem(TJSONItem::GetChildren(r.Get()), 0)), u"\U00010437");

  r = parse("y_number_negative_int.json");  // [-123]
  // The second argument differs from the expected number, so the result cannot simply be that
  // argument handed back. The same holds for the -1 used with the boolean below.
  EXPECT_EQ(TJSONItem::AsInteger(TJSONList::GetItem(TJSONItem::GetChildren(r.Get()), 0), 0), -123);

  r = parse("y_structure_lonely_true.json");
  // A document may be a bare value; the root need not be a container.
  EXPECT_EQ(TJSONItem::GetKind(r.Get()), jkBoolean);
  EXPECT_EQ(TJSONItem::AsInteger(r.Get(), -1), 1);

  r = parse("y_array_heterogeneous.json");  // [null, 1, "1", {}]
  // A bare pointer into the tree, usable only while r still holds this root.
  TJSONList* items = TJSONItem::GetChildren(r.Get());
  // Ends the test on a wrong count, before the items at index 0 to 3 are read.
  ASSERT_EQ(TJSONList::GetCount(items), 4);
  EXPECT_EQ(TJSONItem::GetKind(TJSONList::GetItem(items, 0)), jkNull);
  EXPECT_EQ(TJSONItem::GetKind(TJSONList::GetItem(items, 1)), jkInteger);
  EXPECT_EQ(TJSONItem::GetKind(TJSONList::GetItem(items, 2)), jkString);
  // The item for {} reports jkArray, so this kind alone does not tell an object from an array.
  EXPECT_EQ(TJSONItem::GetKind(TJSONList::GetItem(items, 3)), jkArray);
}

}  // namespace

}  // namespace in_ovJSONParserTest
