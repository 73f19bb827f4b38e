// The single-line text editor of the frame-control toolkit: a string with a
// selection and a caret, drawn with the selection and a blinking caret,
// scrolled to keep the caret in view, driven by keys, the mouse and a shared
// context menu, exchanging text with the clipboard, recording every change
// for undo, and serving as its form's text-input client while active.
//
// Caret indices count UTF-16 units; 0 is before the first character. Caret
// steps, single-character deletions and pointer positions never stop
// between the halves of a surrogate pair (combining marks stay stops).
// Typing, pasting and input-method text never grow the text beyond
// kEditMaxLength units. The text is never written to a log. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "app/ovMenuServices.h"
#include "app/ovTextInputClient.h"
#include "forms/ovFrameControls.h"
#include "widgets/ovEditUndo.h"

// The most UTF-16 units typing, pasting or an input method leave in an edit.
inline constexpr int32_t kEditMaxLength = 32767;

// Context-menu command ids.
enum : int32_t {
  ecUndo = 1,
  ecRedo = 2,
  ecCut = 3,
  ecCopy = 4,
  ecPaste = 5,
  ecDelete = 6,
  ecSelectAll = 7,
};

// Event tag under which the edit hears the choices of its context menu.
inline constexpr int32_t kEditMenuTag = 100;

// The text with its font, metrics and cached layout.
class TTextStore : public TRefObject {
 public:
  // frame must not be nil (assertion).
  TTextStore(TDrawFrame* frame, const TFontParams& font);

  // Deletes |length| units from position (leftwards for a negative length)
  // and inserts text there; returns the index after the insertion.
  int32_t ReplaceRange(int32_t position, int32_t length, StringView text);
  // The right edge of the character before index; 0 for an empty text.
  int32_t GetCaretX(int32_t index);
  int32_t GetTextWidth();
  void SetFont(const TFontParams& font);
  // Text colour, background colour and background flag of font.
  void SetColors(const TFontParams& font);
  void SetPasswordChar(char16_t c);
  void Draw(TDrawSurface& surface, TPoint origin, const TRect& clip);
  TTextElement* GetLayout();
  void ReadMetrics();

  TDrawFrame* Frame;  // not owned
  TFontParams Font;
  String Text;
  TRef<TTextElement> Layout;
  TFontMetrics Metrics;
  char16_t PasswordChar = 0;
  // Layouts made so far (for tests of the one-layout-per-change rule).
  int32_t LayoutCount = 0;
};

class TFrameEditText;

class TEditInputClient : public TTextInputClient {
 public:
  explicit TEditInputClient(TFrameEditText* owner) : Owner(owner) {}
  void SetSelection(const TTextSelection& range) override;
  bool ReplaceText(StringView text, int32_t start, int32_t length) override;
  String GetText(int32_t start, int32_t length) override;
  int32_t TextLength() override;

  TFrameEditText* Owner;  // not counted; cleared when the edit goes
};

// Delimiters of word moves: controls, the blank, ASCII punctuation, 127.
bool IsWordDelimiter(char16_t c);
// The caret index after the delimiter that ends a leftward walk over
// delimiters then word characters from before index k (0 at the start).
int32_t PrevWordStart(StringView text, int32_t k);
// From the 1-based position p: skip delimiters, word characters, delimiters;
// the 1-based position reached (length + 1 at the end).
int32_t NextWordStart(StringView text, int32_t p);
// The caret stop one code point before or after index k, clamped to the
// text (a surrogate pair is one step).
int32_t PrevCharStop(StringView text, int32_t k);
int32_t NextCharStop(StringView text, int32_t k);
// text cut to at most room units, never between the halves of a pair.
StringView CutAtCodePoint(StringView text, int32_t room);

class TFrameEditText : public TFrameControl, public TUndoTarget {
 public:
  explicit TFrameEditText(TDrawFrame* frame);
  void Dispose() override;

  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void GetClientRect(TRect& rect) override;
  void Paint(TFrameSurface& surface) override;
  int32_t HitTest(TMouseEx& mouse) override;
  void MouseEvent(TMouseEx& mouse) override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  void Resized() override;
  void ActiveChanged() override;
  void DoUpdate() override;
  void KeyEvent(TKeyboardData& key) override;
  void ParentFontChanged(bool& cont) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t forWidth) override;

  // Text and properties.
  const String& GetText() const { return Store->Text; }
  void SetText(StringView text);
  void SetPasswordChar(char16_t c);
  void SetReadOnly(bool readOnly) { ReadOnly = readOnly; }
  void SelectAll();
  String GetSelectedText() const;
  // The selection, or empty text when a password character is set.
  String GetClipboardText() const;
  int32_t Length() const { return static_cast<int32_t>(Store->Text.size()); }
  int32_t SelStart() const { return Anchor < Caret ? Anchor : Caret; }
  int32_t SelEnd() const { return Anchor < Caret ? Caret : Anchor; }

  // Selection and editing.
  bool SetSelection(int32_t caret, int32_t anchor);
  void Select(int32_t caret, int32_t anchor);
  void MoveCaret(TShiftState shift, int32_t position);
  void ReplaceSelection(StringView text);
  String ReplaceRange(int32_t position, int32_t length, StringView text);
  bool Undo(bool redo);
  // The recorder, made on first use.
  TEditTextUndo* GetUndo();
  void SetUndo(TEditTextUndo* undo);
  bool CanExecute(int32_t command);
  void Execute(int32_t command);
  int32_t PosFromX(int32_t x);
  void UpdateView();

  // Of the undo recorder.
  int32_t UndoAnchor() const override { return Anchor; }
  int32_t UndoCaret() const override { return Caret; }
  String UndoSelectedText() const override { return GetSelectedText(); }
  StringView UndoText() const override { return Store->Text; }
  String UndoReplaceRange(int32_t position, int32_t length, StringView text) override {
    return ReplaceRange(position, length, text);
  }
  void UndoSelect(int32_t caret, int32_t anchor) override { Select(caret, anchor); }

  int32_t Ascent = 0;
  TRef<TTextStore> Store;
  int32_t Anchor = 0, Caret = 0;
  TRef<TEditInputClient> InputClient;
  uint8_t CaretShown = 0;
  uint8_t WasActive = 0;
  int64_t BlinkStart = 0;
  int32_t ScrollX = 0;
  int32_t CaretViewX = 0;
  uint32_t BackgroundColor = 0;
  TRef<TEditTextUndo> UndoRecorder;
  uint8_t ReadOnly = 0;
  uint8_t FocusClick = 0;
  char16_t PasswordChar = 0;
  int32_t BlinkUsers = 0, InUpdate = 0;
  // Milliseconds; replaceable by tests.
  std::function<int64_t()> Clock;

 private:
  void SetInputClientActive(bool active);
  void StartBlink();
  void StopBlink();
  TRect GetPaintRect();
  // Replaces the selection with text cut to what the length limit leaves.
  void InsertLimited(StringView text);
  void ShowContextMenu(const TMouseEx& mouse);
  void CopyToClipboard();
};

TFrameEditText* CreateFrameEditText(TFrameControl* parent, StringView name);

// The process-wide context menu (Undo, Redo, -, Cut, Copy, Paste, Delete, -,
// Select All); each popup works on a copy.
TMenuDesc* EditContextMenu();
