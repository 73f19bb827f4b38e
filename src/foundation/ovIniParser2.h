// The line tokenizer of object-text documents, and the decoding of a stream
// into the UTF-8 text it reads.
//
// A document is a sequence of lines. Each line is one of five kinds: a text
// line (blank line, comment, anything unparsed), a key line "name=value", a
// section header "[name]", an object header "object name:value" and an end
// line "end". The tokenizer works in place on the bytes by positions; all
// positions are 0-based byte offsets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TStream;

// The bytes being read, the read position (start of the next line) and the
// end. The bytes are not owned: the caller keeps them alive.
struct TText {
  std::string_view Bytes;
  int32_t Position = 0;
  int32_t End = 0;
};

enum TIniLineKind : int32_t {
  iniText = 0,     // value: the text
  iniKey = 1,      // name and value
  iniSection = 2,  // name
  iniObject = 3,   // name and value
  iniEnd = 4,
};

// How a line ended.
enum TIniLineEnd : int32_t {
  leNone = 0,  // end of text
  leCRLF = 1,
  leLFCR = 2,
  leCR = 3,
  leLF = 4,
};

struct TIniParserParams {
  int32_t NameStart = 0;
  int32_t NameLength = 0;
  int32_t ValueStart = 0;
  int32_t ValueLength = 0;
  TText Text;
  int32_t LineStart = 0;
  int32_t Indent = 0;
  int32_t LineEnd = leNone;

  // Points the tokenizer at bytes (read position 0, end at their length).
  void Init(std::string_view bytes);
  bool AtEnd() const { return Text.Position >= Text.End; }
  std::string_view Name() const { return Text.Bytes.substr(static_cast<size_t>(NameStart), static_cast<size_t>(NameLength)); }
  std::string_view Value() const { return Text.Bytes.substr(static_cast<size_t>(ValueStart), static_cast<size_t>(ValueLength)); }
};

struct TIniParser {
  // Classifies the line at the read position, fills the fields of params,
  // moves the read position past the line end and returns the line kind.
  static TIniLineKind NextLine(TIniParserParams& params);
};

// Documents must be smaller than this.
constexpr int64_t kMaxIniTextSize = 0x8000000;  // 128 MiB

enum TStreamTextKind : int32_t {
  stFailed = 0,
  stCodePage = 1,  // decoded from the code page
  stUTF16 = 2,     // UTF-16 little-endian with its byte-order mark
  stUTF8 = 3,      // UTF-8 with its byte-order mark
};

// Reads the whole stream (expected at position 0) as text and gives it as
// the system's UTF-8 in `bytes`: UTF-8 after EF BB BF is taken unchanged,
// UTF-16 little-endian after FF FE is converted, anything else is decoded
// from codePage (0: the system's ANSI code page). Fails (bytes empty) for a
// nil stream, a size of 128 MiB or more, and a short read. A stream that
// does not know its size (-1) is read to its end in pieces, up to the same
// limit. Never raises for these cases; a stream error is a failure too.
TStreamTextKind ReadStreamAsUTF8(TStream* stream, uint32_t codePage, std::string& bytes);

// The text ReadStreamAsUTF8 would give, without copying it, where the
// stream holds its bytes in plain memory (HeldStreamBytes) and they are
// UTF-8 after a byte-order mark from its position on: true, with the view into the stream's storage (valid
// while the stream is not changed) and the position moved to the end, as
// the reading would. False, with the stream untouched, otherwise.
bool ViewStreamUTF8(TStream* stream, std::string_view& text);

// ReadStreamAsUTF8 with the ANSI code page; false on failure. Releases the
// stream when asked (also on failure).
bool ReadStreamText(TStream* stream, bool releaseStream, std::string& bytes);
