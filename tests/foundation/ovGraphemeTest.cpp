// Text elements: a character with its combining marks.
#include <gtest/gtest.h>

#include "foundation/ovGrapheme.h"

namespace in_ovGraphemeTest {

TEST(Grapheme, StepTable) {
  struct Case {
    const char16_t* text;
    int32_t pos, last, step;
  } cases[] = {
      {u"e\u0301x", 0, 2, 2},             // a letter and its mark
      {u"e\u0301\u0308x", 0, 3, 3},       // two marks
      {u"e\u0301x", 2, 2, 1},             // at the last position
      {u"e\u0301x", 0, 0, 1},             // a mark after last is not included
      {u"ab", 0, 1, 1},
      {u"\U0001F600\u0301a", 0, 3, 3},    // a surrogate pair and a mark
      {u"\U0001F600", 0, 0, 1},           // the low half lies beyond last
      {u"\xD800" u"a", 0, 1, 1},          // a high surrogate alone
      {u"\xDC00\u0301", 0, 1, 2},         // a lone low surrogate still takes its mark
      {u"\u0301\u0301", 0, 1, 2},         // a mark at the start takes the marks after it
      {u"", 0, -1, 0},                    // empty text
      {u"abc", 1, -3, -2},                // a negative last answers last + 1
      {u"e\u0301", 0, 10, 2},             // last beyond the text: nothing is read past its end
      {u"e", 5, 10, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StepGrapheme(c.text, c.pos, c.last), c.step) << c.pos << " " << c.last;
}

}  // namespace in_ovGraphemeTest
