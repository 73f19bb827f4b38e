// The edit text control on a control tree with the fake font: every
// character is 3 + (code mod 4) pixels wide and 5 high, so in "hello world"
// the caret stops lie at 0 3 7 10 13 19 22 28 34 39 42 45.
#include "widgets/ovStdFrameEdit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/ControlFakes.h"
#include "foundation/ovException.h"
#include "widgets/WidgetFakes.h"

namespace in_ovStdFrameEditTest {

namespace {

using control_test::TControlFixture;
using widget_test::TClipboardScope;

// One simulated keyboard event as plain data, so a test can list a whole key sequence in a table
// row. The code is a virtual key for key-down and key-up steps but a UTF-16 unit for a character
// step.
struct TKeyStep {
  uint8_t kind;
  uint16_t code;
  TShiftState shift;
};

TKeyStep Down(uint16_t code, TShiftState shift = 0) { return {kkDown, code, shift}; }
// Takes a single UTF-16 unit, so a character outside the BMP would need two steps.
TKeyStep Char(char16_t c, TShiftState shift = 0) { return {kkChar, uint16_t(c), shift}; }

// Virtual-key codes. Letters need no constant because their key code is the uppercase ASCII
// letter, as in Down('Z', C).
constexpr uint16_t kLeft = 37, kRight = 39, kHome = 36, kEnd = 35, kBack = 8, kDel = 46, kIns = 45;
// Bit flags, joined with | for key combinations such as S | C.
constexpr TShiftState S = ssShift, C = ssCtrl, A = ssAlt;

// An edit placed at x 10, y 10 and one text line high, so mouse tests add 10 to a caret stop to
// get the pointer x. The edit's clock calls back into this object, so the fixture must stay where
// it was built and must not be copied.
struct TEditFixture {
  TControlFixture fx;
  TFrameEditText* edit;
  // Time as the edit sees it. It stands still until a test changes it, which makes the blink
  // phases exact.
  int64_t now = 1000;

  // SetText runs even for an empty text and leaves an undo step behind, so an edit from this
  // fixture does not count as fresh. Tests of a fresh edit must create it directly.
  explicit TEditFixture(StringView text = u"", int32_t width = 100) {
    edit = CreateFrameEditText(fx.root, u"edit");
    edit->Clock = [this] { return now; };
    edit->SetBounds({10, 10, 10 + width, 15});
    edit->SetText(text);
  }
  void Focus() { edit->SetFocus(); }
  // Drops the handled result of each key. Tests that care about it call fx.Key or KeyEvent
  // themselves.
  void Keys(const std::vector<TKeyStep>& steps) {
    for (const TKeyStep& k : steps) fx.Key(k.kind, k.code, k.shift);
  }
  // UTF-8 makes comparison with narrow literals easy, but caret positions still count UTF-16
  // units, so index into GetText() rather than this string.
  std::string Text() const { return ToUTF8(edit->GetText()); }
};

// ---- Keys

struct TKeyCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  const char16_t* text;
  // Start state in UTF-16 units. The anchor is the fixed end of the selection and the caret the
  // moving one, so the caret may be the smaller: Shift+Home from 8 ends with anchor 8 and caret 0.
  int32_t anchor, caret;
  std::vector<TKeyStep> keys;
  const char16_t* expText;
  // Undo and redo leave the text they put back selected: redoing "ab" gives anchor 2 and caret 0,
  // while undoing three backspaces in "abcdef" gives anchor 3 and caret 6.
  int32_t expAnchor, expCaret;
};

// The word rows show that Ctrl+Right goes to the start of the next word, or to the end of the text
// if there is none: from 2 it reaches 6, but from 5, on the blank, it passes "world" and reaches
// 11. Left without Shift steps from the caret and not from the selection start, so 2..5 collapses
// to 4.
const std::vector<TKeyCase>& KeyCases() {
  static const std::vector<TKeyCase> cases = {
      {"CtrlRightFrom2", u"hello world", 2, 2, {Down(kRight, C)}, u"hello world", 6, 6},
      {"CtrlRightFrom5", u"hello world", 5, 5, {Down(kRight, C)}, u"hello world", 11, 11},
      {"CtrlLeftFrom6", u"hello world", 6, 6, {Down(kLeft, C)}, u"hello world", 0, 0},
      {"CtrlLeftFrom8", u"hello world", 8, 8, {Down(kLeft, C)}, u"hello world", 6, 6},
      {"ShiftRightTwice", u"hello world", 0, 0, {Down(kRight, S), Down(kRight, S)}, u"hello world", 0, 2},
      {"ShiftCtrlRight", u"hello world", 0, 0, {Down(kRight, S | C)}, u"hello world", 0, 6},
      {"ShiftHome", u"hello world", 8, 8, {Down(kHome, S)}, u"hello world", 8, 0},
      {"EndThenShiftCtrlLeft", u"hello world", 0, 0, {Down(kEnd), Down(kLeft, S | C)}, u"hello world", 11, 6},
      {"LeftWithoutShiftCollapses", u"hello world", 2, 5, {Down(kLeft)}, u"hello world", 4, 4},
      {"BackspaceAt0", u"hello world", 0, 0, {Down(kBack)}, u"hello world", 0, 0},
      {"DeleteAtEnd", u"hello world", 11, 11, {Down(kDel)}, u"hello world", 11, 11},
      {"Backspace", u"hello world", 5, 5, {Down(kBack)}, u"hell world", 4, 4},
      {"Delete", u"hello world", 5, 5, {Down(kDel)}, u"helloworld", 5, 5},
      {"ShiftDeleteDeletesBefore", u"hello world", 5, 5, {Down(kDel, S)}, u"hell world", 4, 4},
      {"CtrlBackspaceWord", u"hello world", 11, 11, {Down(kBack, C)}, u"hello ", 6, 6},
      {"CtrlDeleteWordAndBlank", u"hello world", 0, 0, {Down(kDel, C)}, u"world", 0, 0},
      {"CtrlBackspaceOnSelectionNothing", u"hello world", 0, 5, {Down(kBack, C)}, u"hello world", 0, 5},
      {"CtrlDeleteOnSelection", u"hello world", 0, 5, {Down(kDel, C)}, u" world", 0, 0},
      {"CtrlShiftDeleteNothing", u"hello world", 5, 5, {Down(kDel, C | S)}, u"hello world", 5, 5},
      {"TypeOverSelection", u"hello world", 0, 5, {Char(u'X')}, u"X world", 1, 1},
      {"CtrlA", u"hello world", 3, 3, {Down('A', C)}, u"hello world", 0, 11},
      {"CtrlChar8DeletesBefore", u"hello world", 5, 5, {Char(8, C)}, u"hell world", 4, 4},
      {"CtrlChar127IsNotTyped", u"hello world", 5, 5, {Char(127, C)}, u"hello world", 5, 5},
      {"ControlCharIsNotTyped", u"hello world", 5, 5, {Char(9)}, u"hello world", 5, 5},
      {"CtrlAltCharIsTyped", u"ab", 1, 1, {Char(u'@', C | A)}, u"a@b", 2, 2},
      {"UndoTyping", u"", 0, 0, {Char(u'a'), Char(u'b'), Down('Z', C)}, u"", 0, 0},
      {"RedoCtrlY", u"", 0, 0, {Char(u'a'), Char(u'b'), Down('Z', C), Down('Y', C)}, u"ab", 2, 0},
      {"RedoCtrlShiftZ", u"", 0, 0, {Char(u'a'), Down('Z', C), Down('Z', C | S)}, u"a", 1, 0},
      {"AltBackspaceUndoes", u"", 0, 0, {Char(u'a'), Down(kBack, A), Char(8, A)}, u"", 0, 0},
      {"BackspacesUndoneAtOnce", u"abcdef", 6, 6, {Down(kBack), Down(kBack), Down(kBack), Down('Z', C)}, u"abcdef", 3,
       6},
      // A surrogate pair is one caret step and one deletion.
      {"LeftOverPair", u"a\U0001F600b", 3, 3, {Down(kLeft)}, u"a\U0001F600b", 1, 1},
      {"RightOverPair", u"a\U0001F600b", 1, 1, {Down(kRight)}, u"a\U0001F600b", 3, 3},
      {"BackspaceOverPair", u"a\U0001F600b", 3, 3, {Down(kBack)}, u"ab", 1, 1},
      {"DeleteOverPair", u"a\U0001F600b", 1, 1, {Down(kDel)}, u"ab", 1, 1},
      {"ShiftDeleteOverPair", u"a\U0001F600b", 3, 3, {Down(kDel, S)}, u"ab", 1, 1},
      {"CtrlChar8OverPair", u"a\U0001F600b", 3, 3, {Char(8, C)}, u"ab", 1, 1},
      // A combining mark stays a stop of its own.
      {"LeftOntoMark", u"e\u0301x", 2, 2, {Down(kLeft)}, u"e\u0301x", 1, 1},
      {"BackspaceRemovesMarkOnly", u"e\u0301x", 2, 2, {Down(kBack)}, u"ex", 1, 1},
  };
  return cases;
}

class EditKeys : public ::testing::TestWithParam<TKeyCase> {};

TEST_P(EditKeys, Table) {
  const TKeyCase& tc = GetParam();
  // Declared before the edit so that the fake clipboard is destroyed after it. Several rows cut a
  // selection and so need a clipboard to write to.
  TClipboardScope clip;
  TEditFixture f(tc.text);
  f.Focus();
  // Select takes the caret first and the anchor second, the reverse of the table's columns. It
  // follows Focus because gaining the focus can change the selection, as a click into an unfocused
  // edit does.
  f.edit->Select(tc.caret, tc.anchor);
  f.Keys(tc.keys);
  EXPECT_EQ(f.Text(), ToUTF8(tc.expText));
  EXPECT_EQ(f.edit->Anchor, tc.expAnchor);
  EXPECT_EQ(f.edit->Caret, tc.expCaret);
}

// The generator turns each row's name into the test name, so a failing row can be run alone with a
// filter.
INSTANTIATE_TEST_SUITE_P(Table, EditKeys, ::testing::ValuesIn(KeyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EditText, ReadOnlyRefusesTypingDeletionAndPasteByKey) {
  TClipboardScope clip;
  // Gives the paste keys something to insert; with an empty clipboard they would leave the text
  // alone even in a writable edit.
  clip.clip->text = u"zz";
  TEditFixture f(u"abc");
  f.Focus();
  f.edit->SetReadOnly(true);
  f.edit->Select(1, 1);
  f.Keys({Char(u'x'), Down(kBack), Down(kDel), Down('V', C), Down(kIns, S), Char(8, C)});
  EXPECT_EQ(f.Text(), "abc");
  // Caret keys still work.
  f.Keys({Down(kRight)});
  // Starting from 1, a result of 2 also shows that none of the refused keys moved the caret.
  EXPECT_EQ(f.edit->Caret, 2);
}

TEST(EditText, KeysReportedHandledOrNot) {
  TClipboardScope clip;
  TEditFixture f;
  f.Focus();
  f.Keys({Char(u'a'), Char(u'b')});
  // Sends the event straight to the edit and reads back its Handled flag. The calls share one
  // edit, so their order matters: the undo checks at the end rely on the two characters typed
  // above.
  auto handled = [&](TKeyStep k) {
    auto key = MakeRef<TKeyboardData>();
    key->Kind = k.kind;
    key->KeyCode = k.code;
    key->Shift = k.shift;
    f.edit->KeyEvent(*key);
    return key->Handled != 0;
  };
  EXPECT_TRUE(handled(Down(kLeft)));
  EXPECT_FALSE(handled(Down(38)));  // Up
  EXPECT_FALSE(handled(Down(33)));  // Page Up
  EXPECT_FALSE(handled(Down(kLeft, A)));
  EXPECT_FALSE(handled(Down(13)));
  // With Alt held the release of Backspace is claimed as well as the press, while a plain release
  // is left to others.
  EXPECT_TRUE(handled({kkUp, kBack, A}));
  EXPECT_FALSE(handled({kkUp, kBack, 0}));
  EXPECT_FALSE(handled(Char(127, C)));
  // The typing merged into the empty step of SetText: one undo.
  EXPECT_TRUE(handled(Down('Z', C)));
  // The first undo took back everything, so nothing is left and the key is reported as not
  // handled.
  EXPECT_FALSE(handled(Down('Z', C)));
}

// ---- Clipboard

// There is no cut key: Delete and Backspace (with or without Shift) cut a
// selection; with Ctrl, Delete only deletes it and Backspace does nothing.
TEST(EditClipboard, DeleteAndBackspaceOnASelectionCutIt) {
  struct TCase {
    TKeyStep key;
    const char* clipText;
    const char* text;
  };
  const TCase cases[] = {
      {Down(kDel), "hello", " world"},       {Down(kBack), "hello", " world"},
      {Down(kDel, S), "hello", " world"},    {Down(kBack, S), "hello", " world"},
      {Down(kDel, C), "mine", " world"},     {Down(kBack, C), "mine", "hello world"},
      {Down(kDel, C | S), "mine", "hello world"},
  };
  for (const TCase& tc : cases) {
    // Names the row by key code and shift bits when a check inside the loop fails.
    SCOPED_TRACE(std::to_string(tc.key.code) + " " + std::to_string(tc.key.shift));
    TClipboardScope clip;
    // A marker text: rows that expect "mine" prove that the key did not write to the clipboard at
    // all.
    clip.clip->text = u"mine";
    TEditFixture f(u"hello world");
    f.Focus();
    f.edit->Select(5, 0);
    f.Keys({tc.key});
    EXPECT_EQ(f.Text(), tc.text);
    EXPECT_EQ(ToUTF8(clip.clip->text), tc.clipText);
  }
}

TEST(EditClipboard, CopyAndCutPutTheSelectionOrEmptyTextForPasswords) {
  struct TCase {
    std::vector<TKeyStep> keys;  // or a menu command when empty
    int32_t command;
    // With a password character set, copy and cut write an empty text. The old clipboard content
    // is replaced, not kept, and cut still removes the selection.
    bool password;
    const char* clipText;
    const char* text;
  };
  const TCase cases[] = {
      {{Down('C', C)}, 0, false, "hello", "hello world"},
      {{Down(kIns, C)}, 0, false, "hello", "hello world"},
      {{Down(kDel, S)}, 0, false, "hello", " world"},
      {{}, ecCut, false, "hello", " world"},
      {{}, ecCopy, false, "hello", "hello world"},
      {{Down('C', C)}, 0, true, "", "hello world"},
      {{Down(kDel, S)}, 0, true, "", " world"},
      {{Down(kDel)}, 0, true, "", " world"},
      {{Down(kBack)}, 0, true, "", " world"},
      {{}, ecCut, true, "", " world"},
      {{}, ecCopy, true, "", "hello world"},
  };
  for (const TCase& tc : cases) {
    TClipboardScope clip;
    clip.clip->text = u"old";
    TEditFixture f(u"hello world");
    f.Focus();
    if (tc.password) f.edit->SetPasswordChar(u'*');
    f.edit->Select(5, 0);
    // A row without keys runs its command id directly, the way a menu choice would.
    if (tc.keys.empty()) f.edit->Execute(tc.command);
    else f.Keys(tc.keys);
    EXPECT_EQ(ToUTF8(clip.clip->text), tc.clipText) << tc.command << tc.password;
    EXPECT_EQ(f.Text(), tc.text);
  }
}

TEST(EditClipboard, CopyWithoutSelectionWritesNothing) {
  TClipboardScope clip;
  TEditFixture f(u"abc");
  f.Focus();
  f.edit->Select(1, 1);
  // The key still counts as handled although there is nothing to copy. Without a clipboard the
  // same key is reported as not handled, as a later test shows.
  EXPECT_TRUE(f.fx.Key(kkDown, 'C', C));
  EXPECT_EQ(clip.clip->writes, 0);
}

TEST(EditClipboard, PasteByCtrlVAndShiftInsertReplacesTheSelection) {
  for (TKeyStep k : {Down('V', C), Down(kIns, S)}) {
    TClipboardScope clip;
    clip.clip->text = u"XY";
    TEditFixture f(u"hello world");
    f.Focus();
    f.edit->Select(5, 0);
    f.Keys({k});
    EXPECT_EQ(f.Text(), "XY world");
    // Pasting "XY" over 0..5 puts the caret behind the inserted text, at 0 + 2.
    EXPECT_EQ(f.edit->Caret, 2);
    // Removing the selection and inserting the text form one undo step, so a single undo restores
    // both.
    f.Keys({Down('Z', C)});
    EXPECT_EQ(f.Text(), "hello world");
  }
}

TEST(EditClipboard, NoClipboardMeansClipboardKeysDoNothing) {
  TClipboardScope none(false);
  TEditFixture f(u"abc");
  f.Focus();
  EXPECT_FALSE(f.fx.Key(kkDown, 'C', C));
  EXPECT_FALSE(f.fx.Key(kkDown, 'V', C));
  EXPECT_EQ(f.Text(), "abc");
  EXPECT_FALSE(f.edit->CanExecute(ecPaste));
}

struct TPasteCase {
  const char* name;
  // An owning string with a length, not a pointer, because one row contains a NUL that would end a
  // plain literal after its first unit.
  String clip;
  // The paste happens at position 0, so this text ends up behind it and must survive even when the
  // paste is cut.
  const char16_t* before;
  size_t expLength;
  // Expected last unit, 0 to skip.
  char16_t expLast;
};

TEST(EditClipboard, BadAndHugeClipboardTextIsCutToTheLimitAtACodePoint) {
  const String big(10 * 1024 * 1024, u'a');
  // One unit short of the limit, plus a pair of two units, makes the text one unit too long.
  // Cutting exactly at the limit would leave half a pair, so the whole pair is dropped and the
  // expected length is the limit less 1.
  String pairAtEdge(kEditMaxLength - 1, u'b');
  pairAtEdge += u"\U0001F600";
  const TPasteCase cases[] = {
      {"10 MB", big, u"", size_t(kEditMaxLength), u'a'},
      {"10 MB into a text", big, u"xyz", size_t(kEditMaxLength), u'z'},
      {"pair across the limit", pairAtEdge, u"", size_t(kEditMaxLength - 1), u'b'},
      {"NUL kept", String(u"a\0b", 3), u"", 3, u'b'},
      {"CR LF kept", u"a\r\nb", u"", 4, u'b'},
      {"lone surrogates kept", u"\xD800x\xDC00", u"", 3, u'\xDC00'},
      {"empty", u"", u"q", 1, u'q'},
  };
  for (const TPasteCase& tc : cases) {
    TClipboardScope clip;
    clip.clip->text = tc.clip;
    TEditFixture f(tc.before);
    f.Focus();
    f.edit->Select(0, 0);
    f.Keys({Down('V', C)});
    EXPECT_EQ(f.edit->GetText().size(), tc.expLength) << tc.name;
    // Also guards back(), which must not be called on an empty text.
    if (tc.expLast) {
      EXPECT_EQ(f.edit->GetText().back(), tc.expLast) << tc.name;
    }
  }
}

TEST(EditClipboard, TypingStopsAtTheLimit) {
  TClipboardScope clip;
  TEditFixture f(String(kEditMaxLength, u'a'));
  f.Focus();
  f.edit->Select(3, 3);
  f.Keys({Char(u'x')});
  EXPECT_EQ(f.edit->Length(), kEditMaxLength);
  // The length alone could not tell a refused character from one that overwrote its neighbour.
  EXPECT_EQ(f.edit->GetText()[3], u'a');
  // Over a selection the typed character fits.
  f.edit->Select(5, 3);
  f.Keys({Char(u'x')});
  // The selection 3..5 frees two units and the typed character takes one, which leaves the text
  // one below the limit.
  EXPECT_EQ(f.edit->Length(), kEditMaxLength - 1);
}

// ---- Context menu commands

TEST(EditMenu, AvailabilityOnAnEmptyEdit) {
  for (bool clipHasText : {false, true}) {
    TClipboardScope clip;
    clip.clip->text = clipHasText ? u"t" : u"";
    TEditFixture f;
    f.Focus();
    // True although the text is empty, because the fixture's SetText has already recorded a step.
    EXPECT_TRUE(f.edit->CanExecute(0));
    // SetText("") recorded a step that changed nothing; undo is offered
    // only once something was typed in a fresh edit.
    for (int32_t id : {ecRedo, ecCut, ecCopy, ecDelete, ecSelectAll}) EXPECT_FALSE(f.edit->CanExecute(id)) << id;
    EXPECT_EQ(f.edit->CanExecute(ecPaste), clipHasText);
    EXPECT_FALSE(f.edit->CanExecute(-1));
    // Ids outside the known range are refused. This 8 is a command id and has nothing to do with
    // menu position 8 used further down.
    EXPECT_FALSE(f.edit->CanExecute(8));
  }
}

TEST(EditMenu, AFreshEditOffersOnlyPaste) {
  TClipboardScope clip;
  clip.clip->text = u"t";
  // Built without TEditFixture, whose SetText would already have created the undo recorder.
  TControlFixture fx;
  TFrameEditText* edit = CreateFrameEditText(fx.root, u"e");
  edit->SetBounds({0, 0, 50, 5});
  edit->SetFocus();
  // The recorder is created only when needed, so undo and its availability check must cope with a
  // null one.
  EXPECT_EQ(edit->UndoRecorder, nullptr);
  for (int32_t id : {ecUndo, ecRedo, ecCut, ecCopy, ecDelete, ecSelectAll}) EXPECT_FALSE(edit->CanExecute(id)) << id;
  EXPECT_TRUE(edit->CanExecute(ecPaste));
  EXPECT_FALSE(edit->Undo(false));
  // A right click without form services opens nothing and changes nothing.
  fx.Mouse(mkPress, 2, 2, mbRight);
  fx.Mouse(mkRelease, 2, 2, mbRight);
  EXPECT_TRUE(edit->GetText().empty());
}

TEST(EditMenu, ChosenItemsRunTheirCommands) {
  TClipboardScope clip;
  clip.clip->text = u"P";
  TEditFixture f(u"hello world");
  f.Focus();
  f.edit->Select(5, 0);
  auto menu = MakeRef<TMenuDesc>(u"m");
  menu->Assign(EditContextMenu());
  // Fatal on failure, since the choices below address the items by position.
  ASSERT_EQ(menu->Count(), 9);
  // Routes the choices to the edit. Each choice below works on the text left by the one before, so
  // they cannot be reordered.
  menu->SetHandler(f.edit, true, kEditMenuTag);
  menu->Choose(5);  // Paste
  EXPECT_EQ(f.Text(), "P world");
  menu->Choose(0);  // Undo
  EXPECT_EQ(f.Text(), "hello world");
  menu->Choose(1);  // Redo
  EXPECT_EQ(f.Text(), "P world");
  menu->Choose(8);  // Select All
  EXPECT_EQ(f.edit->SelEnd() - f.edit->SelStart(), 7);
  menu->Choose(6);  // Delete
  EXPECT_EQ(f.Text(), "");
  // The Delete command leaves the clipboard alone, unlike the Delete key, which cuts a selection.
  EXPECT_EQ(ToUTF8(clip.clip->text), "P");
}

// ---- Mouse

TEST(EditMouse, ClickIntoAnUnfocusedEditSelectsAllAndDragDoesNothing) {
  // The press that brings the focus selects everything and starts no drag, so moving with the
  // button down must not change the selection. Only the next press sets the caret, here at stop
  // 22, which is position 6, and its drag to 45 extends the selection to 11.
  TClipboardScope clip;
  TEditFixture f(u"hello world");
  f.fx.Mouse(mkPress, 10 + 20, 12);
  EXPECT_TRUE(f.edit->Active);
  EXPECT_EQ(f.edit->Anchor, 0);
  EXPECT_EQ(f.edit->Caret, 11);
  f.fx.Mouse(mkMove, 10 + 3, 12, mbNone, ssLeft);
  EXPECT_EQ(f.edit->Anchor, 0);
  EXPECT_EQ(f.edit->Caret, 11);
  f.fx.Mouse(mkRelease, 10 + 3, 12);
  f.fx.Mouse(mkPress, 10 + 22, 12);
  EXPECT_EQ(f.edit->Anchor, 6);
  EXPECT_EQ(f.edit->Caret, 6);
  // A drag of this press selects.
  f.fx.Mouse(mkMove, 10 + 45, 12, mbNone, ssLeft);
  EXPECT_EQ(f.edit->Anchor, 6);
  EXPECT_EQ(f.edit->Caret, 11);
  f.fx.Mouse(mkRelease, 10 + 45, 12);
}

// The word is found from the caret the pointer maps to. Caret 8 lies inside "world" and gives
// 6..11; caret 6 is already a word start, so the word before it is taken with its blank, 0..6.
TEST(EditMouse, DoubleClickSelectsTheWord) {
  struct TCase {
    int32_t x, anchor, caret;
  };
  // Pointer x of caret 8 and caret 6.
  for (TCase tc : {TCase{34, 6, 11}, TCase{22, 0, 6}}) {
    TClipboardScope clip;
    TEditFixture f(u"hello world");
    f.Focus();
    f.fx.Mouse(mkPress, 10 + tc.x, 12);
    f.fx.Mouse(mkRelease, 10 + tc.x, 12);
    f.fx.Mouse(mkDoubleClick, 10 + tc.x, 12);
    f.fx.Mouse(mkRelease, 10 + tc.x, 12);
    EXPECT_EQ(f.edit->Anchor, tc.anchor) << tc.x;
    EXPECT_EQ(f.edit->Caret, tc.caret) << tc.x;
  }
}

TEST(EditMouse, ShiftClickExtendsTheSelection) {
  TClipboardScope clip;
  TEditFixture f(u"hello world");
  f.Focus();
  f.edit->Select(2, 2);
  // Pointer x 34 is the stop of position 8. Shift keeps the anchor at 2 and moves only the caret.
  f.fx.Mouse(mkPress, 10 + 34, 12, mbLeft, ssShift);
  EXPECT_EQ(f.edit->Anchor, 2);
  EXPECT_EQ(f.edit->Caret, 8);
}

TEST(EditMouse, PosFromXTakesTheNearerStopTiesLeft) {
  TClipboardScope clip;
  TEditFixture f(u"hello world");
  struct TCase {
    // Worked values: x 5 lies halfway between the stops 3 and 7 and goes to the left one, position
    // 1, while x 6 gives 2. Past the last stop the result is 12, one more than the text length, so
    // the raw value can be out of range at both ends.
    int32_t x, pos;
  };
  // At x 0 the tie goes left of index 0; callers clamp.
  const TCase cases[] = {{0, -1}, {1, 0}, {2, 1}, {3, 1}, {5, 1}, {6, 2}, {44, 11}, {45, 11}, {46, 12}, {500, 12}};
  for (TCase tc : cases) EXPECT_EQ(f.edit->PosFromX(tc.x), tc.pos) << tc.x;
}

TEST(EditMouse, PosFromXNeverSplitsAPair) {
  TClipboardScope clip;
  // a 4 px, the pair 4 + 3 px, b 5 px: stops at 0, 4, 11 (and 7 inside).
  TEditFixture f(u"a\U0001F600b");
  // Runs from left of the text to beyond its 16 pixels, so each pointer column is covered.
  for (int32_t x = -2; x < 20; ++x) EXPECT_NE(f.edit->PosFromX(x), 2) << x;
  // The middle between the stops 4 and 11 is 7.5, so 6 goes left and 8 goes right. If the inner
  // stop at 7 counted, both would land inside the pair.
  EXPECT_EQ(f.edit->PosFromX(6), 1);
  EXPECT_EQ(f.edit->PosFromX(8), 3);
}

TEST(EditMouse, DisabledEditTakesNoFocus) {
  TClipboardScope clip;
  TEditFixture f(u"abc");
  f.edit->SetEnabled(false);
  f.fx.Mouse(mkPress, 12, 12);
  EXPECT_FALSE(f.edit->Active);
}

// ---- View

TEST(EditView, ScrollsInStepsAndNeverPastTheEnd) {
  struct TCase {
    // The steps in these rows equal the view width less 1, but no more than 64: 49 for width 50,
    // 64 for width 200 and 3 for width 4. The last step is cut so that the text end sits in the
    // last pixel column.
    int32_t width, chars, caret, scroll;
  };
  // 'h' is 3 px wide.
  const TCase cases[] = {
      {50, 30, 30, 41},    // m = 90 - 49: one step of 49 cut to 41
      {50, 30, 0, 0},
      {200, 100, 100, 101},  // steps of 64: 64, then cut to 101
      {200, 10, 10, 0},      // fits
      {1, 10, 10, 27},       // a width of 1 becomes 4: steps of 3 up to 30 - 3
  };
  for (TCase tc : cases) {
    TClipboardScope clip;
    TEditFixture f(String(size_t(tc.chars), u'h'), tc.width);
    f.Focus();
    f.edit->Select(tc.caret, tc.caret);
    const int32_t expect = tc.scroll;
    EXPECT_EQ(f.edit->ScrollX, expect) << tc.width << " " << tc.caret;
    // For the first row this is 90 - 41 = 49, the last column of a view 50 wide, which keeps the
    // caret visible.
    EXPECT_EQ(f.edit->CaretViewX, tc.caret * 3 - expect);
  }
}

TEST(EditView, ScrollComesBackInStepsWhenTheCaretMovesLeft) {
  TClipboardScope clip;
  TEditFixture f(String(100, u'h'), 200);
  f.Focus();
  f.edit->Select(100, 100);
  // The step back is counted from this value, so the test stops here if it differs.
  ASSERT_EQ(f.edit->ScrollX, 101);
  f.edit->Select(16, 16);  // caret x 48: 101 - 64 = 37 is left of it
  EXPECT_EQ(f.edit->ScrollX, 37);
}

TEST(EditView, CaretBlinksWithHalfPeriod500) {
  TClipboardScope clip;
  TEditFixture f(u"abc");
  f.Focus();
  EXPECT_EQ(f.edit->CaretShown, 1);
  // The blinking is driven by the device's update queue, in which the edit stays while it has the
  // focus.
  EXPECT_TRUE(f.fx.dev->IsQueued(f.edit));
  struct TStep {
    int64_t after;
    uint8_t shown;
  };
  // The caret is shown while the number of full 500 periods is even: 499 holds none, 1000 holds
  // two, and 1600 holds three and hides it. Ending on a hidden phase lets the key press below
  // prove that it shows the caret.
  for (TStep s : {TStep{499, 1}, TStep{500, 0}, TStep{999, 0}, TStep{1000, 1}, TStep{1600, 0}}) {
    f.now = f.edit->BlinkStart + s.after;
    f.fx.dev->ProcessUpdates();
    EXPECT_EQ(f.edit->CaretShown, s.shown) << s.after;
    // Each update must queue the edit again, or the blinking would stop after one pass.
    EXPECT_TRUE(f.fx.dev->IsQueued(f.edit));
  }
  // A caret move shows the caret at once.
  f.fx.Key(kkDown, kLeft);
  EXPECT_EQ(f.edit->CaretShown, 1);
  // Leaving stops the loop and hides the caret.
  f.fx.root->SetFocusedChild(nullptr);
  EXPECT_FALSE(f.edit->Active);
  EXPECT_EQ(f.edit->CaretShown, 0);
  // Runs the update that may still be pending; it must not queue the edit again.
  f.fx.dev->ProcessUpdates();
  EXPECT_FALSE(f.fx.dev->IsQueued(f.edit));
}

TEST(EditView, OneLayoutPerChange) {
  TClipboardScope clip;
  TEditFixture f(String(1000, u'h'), 100);
  f.Focus();
  f.edit->Select(500, 500);
  f.fx.Paint();
  // Read after a paint, so the layout of the initial text is not counted.
  const int32_t before = f.edit->Store->LayoutCount;
  f.Keys({Char(u'x')});
  f.fx.Paint();
  EXPECT_EQ(f.edit->Store->LayoutCount, before + 1);
  f.Keys({Down(kBack)});
  // Checked before any paint: the key itself already causes the layout, and the paint then reuses
  // it.
  EXPECT_EQ(f.edit->Store->LayoutCount, before + 2);
  f.Keys({Down(kRight, C), Down(kLeft)});
  f.fx.Paint();
  // Caret moves leave the text as it is and must work on the existing layout.
  EXPECT_EQ(f.edit->Store->LayoutCount, before + 2);
}

TEST(EditView, CaretIsPaintedInTheInvertedBackground) {
  TClipboardScope clip;
  TEditFixture f(u"", 100);
  f.Focus();
  auto drawer = f.fx.Paint(0xFF000000 | (f.edit->BackgroundColor & 0xFFFFFF));
  // Flips the three colour bytes but not the top byte. The expected pixel is then read from the
  // lowest byte upwards.
  const uint32_t inv = f.edit->BackgroundColor ^ 0xFFFFFF;
  const drawer_test::Px expect{uint8_t(inv), uint8_t(inv >> 8), uint8_t(inv >> 16)};
  // The caret of an empty edit at x 0, one pixel wide (96 DPI).
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), 10, 12), expect);
  // The neighbours on both sides must differ, which pins the caret to exactly one column.
  EXPECT_FALSE(drawer_test::At(drawer->Buffer(), 11, 12) == expect);
  EXPECT_FALSE(drawer_test::At(drawer->Buffer(), 9, 12) == expect);
}

TEST(EditSizes, PreferredSizeAndWidthConstraint) {
  TClipboardScope clip;
  TEditFixture f(u"hello world");
  EXPECT_EQ(f.edit->GetPreferredWidth(), 45);
  EXPECT_EQ(f.edit->GetPreferredHeight(0), 5);
  f.edit->SetSize(3, 5);
  // A width below 4 is raised to 4, while 5 is kept as given.
  EXPECT_EQ(f.edit->Width, 4);
  f.edit->SetSize(5, 5);
  EXPECT_EQ(f.edit->Width, 5);
}

TEST(EditSizes, PasswordMaskMeasuresTheMask) {
  TClipboardScope clip;
  TEditFixture f(u"hello");
  f.edit->SetPasswordChar(u'*');  // 42 mod 4 = 2: 5 px per character
  EXPECT_EQ(f.edit->GetPreferredWidth(), 25);
  f.edit->SetPasswordChar(5);  // below 32: none
  // A refused mask character is stored as 0, and the width falls back to that of the real text,
  // 19.
  EXPECT_EQ(f.edit->PasswordChar, 0);
  EXPECT_EQ(f.edit->GetPreferredWidth(), 19);
}

TEST(EditStore, NeedsAFrame) {
  EXPECT_THROW(TTextStore(nullptr, TFontParams{}), EAssertionFailed);
}

// ---- Input client

struct TClientFixture {
  // Member order matters: the clipboard is declared first and so outlives the edit and the
  // services.
  TClipboardScope clip;
  TEditFixture f{u"hello"};
  TRef<widget_test::TInputFormServices> services = MakeRef<widget_test::TInputFormServices>();

  TClientFixture() { services->SetRootControl(f.fx.root); }
  // Detaches the control tree while both sides still exist, because the services are destroyed
  // before the edit's fixture.
  ~TClientFixture() { services->SetRootControl(nullptr); }
};

TEST(EditInputClient, RegisteredWhileActive) {
  TClientFixture c;
  EXPECT_EQ(c.services->client, nullptr);
  c.f.Focus();
  EXPECT_EQ(c.services->client, c.f.edit->InputClient.Get());
  c.f.fx.root->SetFocusedChild(nullptr);
  EXPECT_EQ(c.services->client, nullptr);
  // Another client set in between is left alone.
  c.f.Focus();
  auto other = MakeRef<TEditInputClient>(nullptr);
  // Stands for another control that has registered itself meanwhile. Losing the focus may only
  // clear the edit's own registration.
  c.services->client = other.Get();
  c.f.fx.root->SetFocusedChild(nullptr);
  EXPECT_EQ(c.services->client, other.Get());
  // Clears the plain pointer before the local client it refers to goes away.
  c.services->client = nullptr;
}

TEST(EditInputClient, CompositionCommitIsOneUndoStep) {
  TClientFixture c;
  c.f.Focus();
  c.f.edit->Select(5, 5);
  TTextInputClient* client = c.f.edit->InputClient.Get();
  InsertText(client, u"日本語");
  EXPECT_EQ(c.f.Text(), "hello日本語");
  // The client's selection follows the edit: 5 plus three inserted units.
  EXPECT_EQ(client->Selection.Caret, 8);
  // Characters arriving one by one merge too.
  c.f.Keys({Char(u'日'), Char(u'本')});
  EXPECT_EQ(c.f.Text(), "hello日本語日本");
  c.f.Keys({Down('Z', C)});
  // One undo removes the committed text and the two typed characters together.
  EXPECT_EQ(c.f.Text(), "hello");
}

TEST(EditInputClient, RangesOutsideTheTextAreClamped) {
  struct TCase {
    // A zero-based start and a signed length. Both ends are clamped to the text, so {2, -10}
    // covers -8..2, becomes 0..2 and replaces "he". The INT32 rows require that adding start and
    // length does not overflow.
    int32_t start, length;
    const char* text;
  };
  const TCase cases[] = {
      {-5, 3, "Xhello"},          // clamped to 0..0
      {3, 100, "helX"},           // to the end
      {100, 5, "helloX"},         // past the end
      {INT32_MAX, INT32_MAX, "helloX"},
      {INT32_MIN, INT32_MIN, "Xhello"},
      {2, -10, "Xllo"},           // leftwards to 0
  };
  for (const TCase& tc : cases) {
    TClientFixture c;
    c.f.Focus();
    EXPECT_TRUE(c.f.edit->InputClient->ReplaceText(u"X", tc.start, tc.length));
    EXPECT_EQ(c.f.Text(), tc.text) << tc.start << " " << tc.length;
  }
}

TEST(EditInputClient, GetTextIsOneBasedAndClamped) {
  TClientFixture c;
  TTextInputClient* client = c.f.edit->InputClient.Get();
  EXPECT_EQ(ToUTF8(client->GetText(1, 2)), "he");
  EXPECT_EQ(ToUTF8(client->GetText(4, 100)), "lo");
  // A start of 0 is raised to 1 without shortening the length, so two units still come back.
  EXPECT_EQ(ToUTF8(client->GetText(0, 2)), "he");
  EXPECT_EQ(ToUTF8(client->GetText(9, 2)), "");
  EXPECT_EQ(ToUTF8(client->GetText(2, -1)), "");
  EXPECT_EQ(client->TextLength(), 5);
}

TEST(EditInputClient, InputMethodTextObeysTheLimit) {
  TClientFixture c;
  // Leaves room for two units. After "x" one is free, which is too small for the pair, so the
  // insertion ends there. The "y" is dropped too although it would fit, because the text is cut
  // and not thinned out.
  c.f.edit->SetText(String(kEditMaxLength - 2, u'a'));
  c.f.Focus();
  c.f.edit->Select(0, 0);
  InsertText(c.f.edit->InputClient.Get(), u"x\U0001F600y");
  EXPECT_EQ(c.f.edit->Length(), kEditMaxLength - 1);
  EXPECT_EQ(c.f.edit->GetText()[0], u'x');
  EXPECT_EQ(c.f.edit->GetText()[1], u'a');
}

TEST(EditInputClient, SelectionFollowsBothWays) {
  TClientFixture c;
  c.f.Focus();
  TTextInputClient* client = c.f.edit->InputClient.Get();
  c.f.edit->Select(1, 3);
  // The client's pair is anchor then caret, the reverse of the arguments of Select.
  EXPECT_EQ(client->Selection, (TTextSelection{3, 1}));
  client->SetSelection({0, 4});
  EXPECT_EQ(c.f.edit->Anchor, 0);
  EXPECT_EQ(c.f.edit->Caret, 4);
  // Both ends are clamped to the text of 5 units.
  client->SetSelection({-7, 99});
  EXPECT_EQ(c.f.edit->Anchor, 0);
  EXPECT_EQ(c.f.edit->Caret, 5);
}

// ---- Word stops

TEST(EditWords, DelimitersAndWalks) {
  // Looping over a literal also visits its closing NUL, which the c == 0 term lets through here
  // and in the next loop.
  for (char16_t c : u" !/:@[_`{~\x7f\t") EXPECT_TRUE(IsWordDelimiter(c) || c == 0) << int(c);
  for (char16_t c : u"09AZaz\x80\u00e9\u4e00\xd800") EXPECT_TRUE(!IsWordDelimiter(c) || c == 0) << int(c);
  // The two walks count differently. PrevWordStart gives the zero-based index 2 for "b", while
  // NextWordStart gives 3, its position counted from 1. Without a further word the latter returns
  // the length plus 1, so 1 for an empty text and 3 for "ab". Starts far outside the text are
  // clamped.
  EXPECT_EQ(PrevWordStart(u"a_b", 3), 2);
  EXPECT_EQ(NextWordStart(u"a_b", 1), 3);
  EXPECT_EQ(PrevWordStart(u"", 0), 0);
  EXPECT_EQ(NextWordStart(u"", 1), 1);
  EXPECT_EQ(NextWordStart(u"ab", 99), 3);
  EXPECT_EQ(PrevWordStart(u"ab", 99), 0);
}

}  // namespace

}  // namespace in_ovStdFrameEditTest
