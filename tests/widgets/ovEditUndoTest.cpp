// The undo history against a small stand-in edit that calls the recorder as
// the edit control does: SelectionChanged before a selection is stored,
// RecordChange before the selection is replaced, nothing when the caret
// lands after a replacement.
#include "widgets/ovEditUndo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ovException.h"

namespace in_ovEditUndoTest {

namespace {

// Plays short key scripts on an edit and compares the final text, selection and step count with a
// table. Run turns each character into a selection change, a replacement or an undo call, and
// SetSelection and ReplaceSelection tell the recorder before they touch the fields. The recorder
// changes the edit through the TUndoTarget overrides, which use those same two methods, so a
// replay is reported to it as well. The later tests read the stored steps and flags directly.
class TMiniEdit : public TUndoTarget {
 public:
  TMiniEdit() : undo(MakeRef<TStdUndo>(this)) {}

  int32_t UndoAnchor() const override { return anchor; }
  int32_t UndoCaret() const override { return caret; }
  String UndoSelectedText() const override {
    const int32_t s = std::min(anchor, caret), e = std::max(anchor, caret);
    return text.substr(size_t(s), size_t(e - s));
  }
  StringView UndoText() const override { return text; }
  // A negative length reaches backwards: position 6 with length -1 puts the caret at 6 and the
  // anchor at 5. The old text has to be read between the two calls, since ReplaceSelection
  // overwrites it.
  String UndoReplaceRange(int32_t position, int32_t length, StringView t) override {
    SetSelection(position, position + length);
    String old = UndoSelectedText();
    ReplaceSelection(t);
    return old;
  }
  void UndoSelect(int32_t c, int32_t a) override { SetSelection(c, a); }

  bool SetSelection(int32_t c, int32_t a) {
    const auto len = static_cast<int32_t>(text.size());
    c = std::clamp(c, 0, len);
    a = std::clamp(a, 0, len);
    // An unchanged selection, compared after clamping, is not reported. 'L' at index 0 asks for
    // -1, becomes 0 and so cannot split a run of typing.
    if (c == caret && a == anchor) return false;
    undo->SelectionChanged(c, a);
    caret = c;
    anchor = a;
    return true;
  }
  void ReplaceSelection(StringView t) {
    // The recorder can still read the text about to be lost here; when it returns false the edit
    // stays untouched.
    if (!undo->RecordChange(t)) return;
    const int32_t s = std::min(anchor, caret), e = std::max(anchor, caret);
    text.replace(size_t(s), size_t(e - s), t);
    // Set directly, not through SetSelection: a notification after each letter would look like a
    // caret move between them.
    caret = anchor = s + static_cast<int32_t>(t.size());
  }

  // Script: letters type, '<' Backspace, 'L'/'R' caret -/+1, 'Z' undo,
  // 'Y' redo, '[' select rightwards 2..5, ']' leftwards 5..2, 'E' end,
  // 'S' types a surrogate pair.
  void Run(const std::string& script) {
    for (char ch : script) {
      switch (ch) {
        case '<':
          if (caret == anchor && caret > 0) {
            // A low surrogate before the caret means the character takes two units, so both must
            // go in one deletion.
            const bool pair = caret >= 2 && text[size_t(caret - 1)] >= 0xDC00 && text[size_t(caret - 1)] <= 0xDFFF;
            UndoReplaceRange(caret, pair ? -2 : -1, u"");
          }
          break;
        case 'L': SetSelection(caret - 1, caret - 1); break;
        case 'R': SetSelection(caret + 1, caret + 1); break;
        case 'E': SetSelection(int32_t(text.size()), int32_t(text.size())); break;
        case 'Z': undo->Undo(false); break;
        case 'Y': undo->Undo(true); break;
        // The caret comes first and the anchor second, so the caret ends at 5.
        case '[': SetSelection(5, 2); break;
        case ']': SetSelection(2, 5); break;
        case 'S': ReplaceSelection(u"\U0001F600"); break;
        default: ReplaceSelection(String(1, char16_t(ch))); break;
      }
    }
  }

  String text;
  int32_t anchor = 0, caret = 0;
  // Declared last, so the text and selection exist before the recorder receives this edit, and its
  // reference is dropped before they are destroyed.
  TRef<TStdUndo> undo;
};

struct TUndoCase {
  const char* name;
  const char16_t* start;
  const char* script;
  const char16_t* text;
  // Anchor first, the reverse of SetSelection's arguments: 3, 6 means the caret is at 6.
  int32_t anchor, caret;
  // Undone steps still count until something drops them: "abcZ" leaves 1, "abcZR" leaves 0.
  int32_t steps;  // Count after the script
};

// In "E<<<" each Backspace reports a selection change of its own, yet the three must still merge
// into one step.
const TUndoCase kCases[] = {
    {"three typed characters are one step", u"", "abc", u"abc", 3, 3, 1},
    {"one undo empties the edit", u"", "abcZ", u"", 0, 0, 1},
    {"redo restores them selected, caret at 0", u"", "abcZY", u"abc", 3, 0, 1},
    {"a caret move splits the typing", u"", "abLRc", u"abc", 3, 3, 2},
    {"undo after the split removes the last run", u"", "abLRcZ", u"ab", 2, 2, 2},
    {"three Backspaces are one step", u"abcdef", "E<<<", u"abc", 3, 3, 1},
    {"their undo selects 3..6 with the caret at 6", u"abcdef", "E<<<Z", u"abcdef", 3, 6, 1},
    {"Backspace after typing is a new step", u"", "abc<", u"ab", 2, 2, 2},
    {"undo of it brings the character back", u"", "abc<Z", u"abc", 2, 3, 2},
    {"two undos: the typing goes too", u"", "abc<ZZ", u"", 0, 0, 2},
    {"a caret move drops the redo", u"xy", "abcZRY", u"xy", 1, 1, 0},
    {"typing drops the redo", u"", "abcZxY", u"x", 1, 1, 1},
    {"a rightwards selection replaced and undone: caret at 5", u"0123456", "[xZ", u"0123456", 2, 5, 1},
    {"a leftwards selection replaced and undone: caret at 2", u"0123456", "]xZ", u"0123456", 5, 2, 1},
    {"undo, redo, undo go back and forth", u"0123456", "[xZYZ", u"0123456", 2, 5, 1},
    {"undo with nothing recorded does nothing", u"abc", "ZZ", u"abc", 0, 0, 0},
    {"redo with nothing undone does nothing", u"", "aY", u"a", 1, 1, 1},
    {"Backspaces over surrogate pairs merge", u"", "SSE<<", u"", 0, 0, 2},
    // Deleted back to index 0 the step's position is 0, which has no sign:
    // the restored text is selected with the caret at its start.
    {"and undo brings both pairs back", u"", "SSE<<Z", u"\U0001F600\U0001F600", 4, 0, 2},
};

class EditUndo : public ::testing::TestWithParam<TUndoCase> {};

TEST_P(EditUndo, Script) {
  const TUndoCase& tc = GetParam();
  TMiniEdit e;
  // Assigned past the recorder, so the starting text is no undo step and the caret stays at 0.
  e.text = tc.start;
  e.Run(tc.script);
  EXPECT_EQ(ToUTF8(e.text), ToUTF8(tc.text));
  EXPECT_EQ(e.anchor, tc.anchor);
  EXPECT_EQ(e.caret, tc.caret);
  EXPECT_EQ(e.undo->Count, tc.steps);
}

INSTANTIATE_TEST_SUITE_P(Table, EditUndo, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n;
                           // Test names allow only letters, digits and underscores, and must be
                           // unique, so two rows may not differ in punctuation alone.
                           for (const char* p = info.param.name; *p; ++p) n += std::isalnum(uint8_t(*p)) ? *p : '_';
                           return n;
                         });

TEST(EditUndoItems, StepsHoldPositionLengthAndRemovedText) {
  TMiniEdit e;
  e.Run("abc");
  ASSERT_EQ(e.undo->Count, 1);
  EXPECT_EQ(e.undo->Items[0].Position, 0);
  EXPECT_EQ(e.undo->Items[0].Length, 3);
  EXPECT_TRUE(e.undo->Items[0].Removed.empty());
  e.Run("<<");
  ASSERT_EQ(e.undo->Count, 2);
  // Backspacing from 3 to 1 stores the position negated, which tells undo to put the caret at the
  // end of the restored text.
  EXPECT_EQ(e.undo->Items[1].Position, -1);
  EXPECT_EQ(e.undo->Items[1].Length, 0);
  // Kept in text order, although the c was deleted first.
  EXPECT_EQ(e.undo->Items[1].Removed, u"bc");
}

TEST(EditUndoItems, CanUndoFollowsTheSteps) {
  TMiniEdit e;
  EXPECT_FALSE(e.undo->CanUndo(false));
  EXPECT_FALSE(e.undo->CanUndo(true));
  e.Run("ab");
  EXPECT_TRUE(e.undo->CanUndo(false));
  EXPECT_FALSE(e.undo->CanUndo(true));
  e.Run("Z");
  EXPECT_FALSE(e.undo->CanUndo(false));
  EXPECT_TRUE(e.undo->CanUndo(true));
  // A redo is available at this point, so the refusals below come from Busy alone.
  e.undo->Busy = 1;
  EXPECT_FALSE(e.undo->CanUndo(true));
  EXPECT_FALSE(e.undo->Undo(true));
  e.undo->Busy = 0;
}

TEST(EditUndoItems, NoStepLimit) {
  TMiniEdit e;
  // Every character alone: a caret move between each splits the run.
  for (int i = 0; i < 1000; ++i) e.Run("aLR");
  EXPECT_EQ(e.undo->Count, 1000);
  // Each undo must succeed and remove one letter; the call after the thousandth finds nothing
  // left.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(e.undo->Undo(false));
  EXPECT_TRUE(e.text.empty());
  EXPECT_FALSE(e.undo->Undo(false));
}

TEST(EditUndoItems, NoOwnerIsAnAssertion) {
  EXPECT_THROW(TStdUndo(nullptr), EAssertionFailed);
}

}  // namespace

}  // namespace in_ovEditUndoTest
