// A relaxed JSON reader over UTF-8 bytes that reports what it finds to a
// builder through three callbacks, and two small routines on path names.
//
// Beyond standard JSON the grammar accepts bare identifiers as object keys
// ({mod:3}), numbers that start with "+" or "." and leading zeros, a
// trailing comma before "}" or "]", the escapes \0 \a \e \v (and any other
// escaped byte standing for itself), the words null, true and false in any
// case, and raw control bytes inside strings. Hand-written descriptors of
// text animation rely on this.
//
// Positions are 0-based byte offsets.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"
#include "foundation/ovIniParser2.h"
#include "foundation/ovString.h"

// Value types reported to TCustomJSONBuilder::AddValue, and the kinds of the
// tree's items (ovJSON), which continue them with the two containers.
constexpr uint8_t jkNull = 0;     // empty text
constexpr uint8_t jkBoolean = 1;  // "1" or "0"
constexpr uint8_t jkString = 2;   // the unescaped UTF-8 bytes
constexpr uint8_t jkInteger = 3;  // the number's text
constexpr uint8_t jkFloat = 4;    // the text of a number with a fraction or exponent
constexpr uint8_t jkArray = 5;    // also an object without any named child
constexpr uint8_t jkObject = 6;   // at least one named child

// Containers may nest at most this deep; a deeper one ends the parse as
// malformed (the parser recurses once per level).
constexpr int32_t kMaxJSONDepth = 256;

// Receives the parse. Names and texts are handed over as byte strings; the
// top-level value and array members have the empty name.
class TCustomJSONBuilder : public TRefObject {
 public:
  // An object ("{") or array ("[") starts under name.
  virtual void BeginContainer(const TByteString& name, bool isObject) = 0;
  // The innermost open container ends.
  virtual void EndContainer() = 0;
  // A scalar of one of the types jkNull .. jkFloat.
  virtual void AddValue(const TByteString& name, const TByteString& text, uint8_t valueType) = 0;
};

// One parse over bytes the caller keeps alive.
struct TJSONParser {
  TText Text;
  TCustomJSONBuilder* Builder = nullptr;  // not owned
  String Error;                           // the first failure; empty while none
  int32_t Depth = 0;                      // containers open now

  // Points the parser at bytes (read position 0, end at their length,
  // which must be below 2^31).
  void Init(std::string_view bytes);
  // Parses one value from the read position and leaves the read position
  // after it; what follows is not examined. False on the first failure, with
  // its text in Error ("Wait for Value", "Invaliv Value", "Unterminated
  // String", "Wait for Number", ...). A nil builder is an assertion failure.
  bool Parse(TCustomJSONBuilder* builder);

 private:
  bool Fail(const char16_t* message);
  void SkipWhitespace();
  bool ParseValue(const TByteString& name);
  // The string whose opening quote is at the read position; the read
  // position moves past the closing quote.
  bool ParseString(TByteString& bytes);
  bool ParseNumber(const TByteString& name);
  bool ParseIdent(TByteString& ident);
  bool ParseContainer(const TByteString& name, bool isObject);
};

// The last component of a path whose separators are "/" and "\"; one
// trailing separator is ignored ("a/b/" gives "b"). Empty for an empty path.
String ExtractLastPathName(StringView path);
// The path without its last component; the last character never counts as
// the separator ("a/b/" gives "a/"). With keepSeparator the separator stays
// at the end ("a/b/c" gives "a/b/"), without it it is dropped ("a/b"). A
// path without a separator gives empty text.
String ExtractParentPath(StringView path, bool keepSeparator);
