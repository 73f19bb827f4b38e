/*
 * This is a single-line text edit built around one Caret and Anchor pair, kept between 0 and the
 * text length in UTF-16 units. Typing, deleting, pasting and input-method text end in
 * ReplaceSelection, which asks the undo recorder first and then changes the text store. The store
 * drops its layout on a change and makes a new one when something next measures or draws.
 * UpdateView follows a change of text or caret: it scrolls the caret into view and restarts the
 * blink. Paint then draws the text, the selection and the caret on top of each other.
 */
#include "widgets/ovStdFrameEdit.h"

#include <algorithm>

#include "app/ovClipbrd.h"
#include "forms/ovFormServices.h"
#include "forms/ovFrameCaption.h"
#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/udTypes.h"

namespace {

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// True when index k lies between the two halves of a surrogate pair.
bool SplitsPair(StringView t, int32_t k) {
  return k > 0 && size_t(k) < t.size() && IsHigh(t[size_t(k - 1)]) && IsLow(t[size_t(k)]);
}

// Flips the three colour bytes and makes the result opaque: 0x00FF0000 becomes 0xFF00FFFF.
uint32_t InvertColor(uint32_t c) { return (c ^ 0x00FFFFFFu) | 0xFF000000u; }

TRect Intersect(TRect a, const TRect& b) {
  IntersectRect(a, b);
  return a;
}

// Virtual-key codes the edit answers.
enum : uint16_t {
  vkBack = 8,
  vkInsert = 45,
  vkDelete = 46,
  vkA = 'A',
  vkC = 'C',
  vkV = 'V',
  vkY = 'Y',
  vkZ = 'Z',
};

}  // namespace

// ---- Word and character stops

bool IsWordDelimiter(char16_t c) {
  // What remains as word characters is the ASCII digits and letters and everything above 127. The
  // underscore (95) is a delimiter.
  return c <= 47 || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 127);
}

// Steps back over delimiters, then over the word before them. In "ab cd", 5 gives 3 and 3 gives 0;
// at the start it stays 0.
int32_t PrevWordStart(StringView text, int32_t k) {
  int32_t i = std::min(k, static_cast<int32_t>(text.size())) - 1;
  while (i >= 0 && IsWordDelimiter(text[size_t(i)])) --i;
  while (i >= 0 && !IsWordDelimiter(text[size_t(i)])) --i;
  return i + 1;
}

// Both p and the result count from 1, so callers with a caret index pass Caret + 1 and subtract 1.
// In "ab cd", caret 0 passes 1, the scan skips "ab" and the space to index 3, and 4 comes back,
// which is caret 3.
int32_t NextWordStart(StringView text, int32_t p) {
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = std::clamp(p - 1, 0, n);
  while (i < n && IsWordDelimiter(text[size_t(i)])) ++i;
  while (i < n && !IsWordDelimiter(text[size_t(i)])) ++i;
  while (i < n && IsWordDelimiter(text[size_t(i)])) ++i;
  return i + 1;
}

// A stop between the halves of a surrogate pair is passed over: behind a pair at indices 0 and 1,
// the stop before 2 is 0.
int32_t PrevCharStop(StringView text, int32_t k) {
  k = std::clamp(k, 0, static_cast<int32_t>(text.size()));
  if (k == 0) return 0;
  --k;
  if (SplitsPair(text, k)) --k;
  return k;
}

// Returns the text length when already there, so a loop over the stops must end itself at the last
// one.
int32_t NextCharStop(StringView text, int32_t k) {
  const auto n = static_cast<int32_t>(text.size());
  k = std::clamp(k, 0, n);
  if (k == n) return n;
  ++k;
  if (SplitsPair(text, k)) ++k;
  return k;
}

StringView CutAtCodePoint(StringView text, int32_t room) {
  if (room <= 0) return {};
  if (text.size() <= size_t(room)) return text;
  size_t n = size_t(room);
  // text[n] exists here because the text is longer than room. With two letters followed by a pair
  // and room 3, the cut would split the pair, so 2 units are kept.
  if (IsHigh(text[n - 1]) && IsLow(text[n])) --n;
  return text.substr(0, n);
}

// ---- Text store

TTextStore::TTextStore(TDrawFrame* frame, const TFontParams& font) : Frame(frame), Font(font) {
  // ReadMetrics and GetLayout use Frame without testing it, so a store must not exist without one.
  if (!frame) OV_FAIL(u"TTextStore: no frame");
  ReadMetrics();
}

void TTextStore::ReadMetrics() {
  Frame->GetFontMetrics(Metrics, Font);
  // A form that has not been shown yet has no surface to measure with; a
  // layout measures through the font services all the same.
  if (Metrics.Height <= 0)
    if (TRef<TTextElement> probe = Frame->CreateTextLayout(u"x", 0, 1, Font, 0)) probe->GetFontMetrics(Metrics);
}

int32_t TTextStore::ReplaceRange(int32_t position, int32_t length, StringView text) {
  Layout = nullptr;
  const auto n = static_cast<int32_t>(Text.size());
  // A negative length means the range before position: position 5 with length -2 replaces the two
  // units from 3. The sum is made in 64 bits and then clamped to the text, so ranges reaching
  // outside it are cut, not rejected.
  int64_t start = length < 0 ? int64_t{position} + length : position;
  int64_t count = length < 0 ? -int64_t{length} : length;
  start = std::clamp<int64_t>(start, 0, n);
  count = std::clamp<int64_t>(count, 0, n - start);
  Text.replace(size_t(start), size_t(count), text);
  // The index just behind the inserted text, which ReplaceSelection uses as the new caret.
  return static_cast<int32_t>(start + int64_t(text.size()));
}

// Empty text has no layout and gives null; the measuring and drawing methods treat that as zero
// width and nothing to draw.
TTextElement* TTextStore::GetLayout() {
  if (!Layout && !Text.empty()) {
    const auto n = static_cast<int32_t>(Text.size());
    // One mask character stands for each UTF-16 unit, so caret indices mean the same in the layout
    // and in Text.
    if (PasswordChar != 0) Layout = Frame->CreateTextLayout(String(Text.size(), PasswordChar), 0, n, Font, 0);
    else Layout = Frame->CreateTextLayout(Text, 0, n, Font, 0);
    ++LayoutCount;
  }
  return Layout.Get();
}

// Indices outside the layout are clamped, so PosFromX may ask for -1 and gets the start.
int32_t TTextStore::GetCaretX(int32_t index) {
  TTextElement* layout = GetLayout();
  if (!layout) return 0;
  // Character bounds take a 1-based character index; the right edge of
  // character k is the caret x after it, and index 0 gives the start.
  return layout->GetCharPos(std::clamp(index, 0, layout->Length)).After;
}

int32_t TTextStore::GetTextWidth() {
  TTextElement* layout = GetLayout();
  return layout ? layout->GetWidth() : 0;
}

void TTextStore::SetFont(const TFontParams& font) {
  // With otherwise equal parameters the layout and metrics are kept and the colours alone are
  // taken over.
  if (SameFontParams(font, Font)) {
    SetColors(font);
    return;
  }
  Layout = nullptr;
  Font = font;
  ReadMetrics();
}

void TTextStore::SetColors(const TFontParams& font) {
  Font.Color = font.Color;
  Font.Color2 = font.Color2;
  Font.ColorFlag = font.ColorFlag;
  // An existing layout is recoloured in place. Paint relies on this to draw the same layout in
  // several colours without building it again.
  if (Layout) {
    Layout->Font.Color = font.Color;
    Layout->Font.Color2 = font.Color2;
    Layout->Font.ColorFlag = font.ColorFlag;
  }
}

void TTextStore::SetPasswordChar(char16_t c) {
  if (c == PasswordChar) return;
  PasswordChar = c;
  Layout = nullptr;
}

void TTextStore::Draw(TDrawSurface& surface, TPoint origin, const TRect& clip) {
  if (TTextElement* layout = GetLayout()) surface.DrawText(layout, origin, clip);
}

// ---- Input client

void TEditInputClient::SetSelection(const TTextSelection& range) {
  if (Owner) Owner->SetSelection(range.Caret, range.Anchor);
  TTextInputClient::SetSelection(range);
}

bool TEditInputClient::ReplaceText(StringView text, int32_t start, int32_t length) {
  if (!Owner) return false;
  // Input-method text obeys the same length limit as typing.
  Owner->SetSelection(start, int32_t(std::clamp<int64_t>(int64_t{start} + length, INT32_MIN, INT32_MAX)));
  // Selected text is about to go and does not count: with 10 units of which 4 are selected, 6 stay
  // and the room is the maximum less 6.
  const int32_t room = kEditMaxLength - (Owner->Length() - (Owner->SelEnd() - Owner->SelStart()));
  Owner->ReplaceSelection(CutAtCodePoint(text, room));
  return true;
}

String TEditInputClient::GetText(int32_t start, int32_t length) {
  if (!Owner) return String();
  const String& t = Owner->GetText();
  // start counts from 1 here, so 1 means the first unit.
  int32_t s = start - 1, n = length;
  ClampRange(t.size(), s, n);
  return t.substr(size_t(s), size_t(n));
}

int32_t TEditInputClient::TextLength() { return Owner ? Owner->Length() : 0; }

// ---- Context menu

TMenuDesc* EditContextMenu() {
  // Made once and kept for the life of the process; every popup copies it.
  static TMenuDesc* menu = [] {
    auto* m = new TMenuDesc(u"EditContextMenu");
    m->AddCommand(u"Undo", ecUndo, true);
    m->AddCommand(u"Redo", ecRedo, true);
    m->AddSeparator();
    m->AddCommand(u"Cut", ecCut, true);
    m->AddCommand(u"Copy", ecCopy, true);
    m->AddCommand(u"Paste", ecPaste, true);
    m->AddCommand(u"Delete", ecDelete, true);
    m->AddSeparator();
    m->AddCommand(u"Select All", ecSelectAll, true);
    return m;
  }();
  return menu;
}

// ---- Edit

TFrameEditText::TFrameEditText(TDrawFrame* frame) : TFrameControl(frame) {
  Clock = [] { return TickCount64(); };
  TFontParams font;
  GetFont(font);
  Store = MakeRef<TTextStore>(Frame, font);
  Ascent = Store->Metrics.Ascent;
  // The alpha byte is removed; InvertColor sets it again for the caret.
  if (TControlStyles* styles = GetStyles()) BackgroundColor = styles->TextFone & 0x00FFFFFFu;
  SetTabStop(true);
  InputClient = MakeRef<TEditInputClient>(this);
}

// The input client is switched off while it and the form services can still be reached. Clearing
// the Owner pointers cuts the way back for anyone who still holds the client or the recorder.
// Store goes last, after the base Dispose, because methods such as UpdateView use it without a
// test.
void TFrameEditText::Dispose() {
  BlinkUsers = 0;
  SetInputClientActive(false);
  if (InputClient) InputClient->Owner = nullptr;
  InputClient = nullptr;
  if (UndoRecorder) UndoRecorder->Owner = nullptr;
  UndoRecorder = nullptr;
  TFrameControl::Dispose();
  Store = nullptr;
}

TFrameEditText* CreateFrameEditText(TFrameControl* parent, StringView name) {
  auto* e = new TFrameEditText(parent->CreateChildFrame());
  e->SetName(name);
  return e;
}

void TFrameEditText::SetText(StringView text) {
  ScrollX = 0;
  // Runs through ReplaceSelection, so the undo recorder sees the change and can refuse it, and
  // Changed is raised. The length limit of typing is not applied here.
  ReplaceRange(0, Length(), text);
  UpdateView();
}

void TFrameEditText::SetPasswordChar(char16_t c) {
  // Codes below 32 count as no password character.
  if (c < 32) c = 0;
  if (c == PasswordChar) return;
  PasswordChar = c;
  Store->SetPasswordChar(c);
  UpdateView();
}

void TFrameEditText::SelectAll() { Select(Length(), 0); }

String TFrameEditText::GetSelectedText() const {
  return Store->Text.substr(size_t(SelStart()), size_t(SelEnd() - SelStart()));
}

// With a password character set, copying hands the clipboard an empty string in place of the
// hidden text.
String TFrameEditText::GetClipboardText() const { return PasswordChar != 0 ? String() : GetSelectedText(); }

bool TFrameEditText::SetSelection(int32_t caret, int32_t anchor) {
  const int32_t n = Length();
  caret = std::clamp(caret, 0, n);
  anchor = std::clamp(anchor, 0, n);
  if (caret == Caret && anchor == Anchor) return false;
  // The recorder is told before the fields change, so it can still read the old selection from its
  // owner.
  if (UndoRecorder) UndoRecorder->SelectionChanged(caret, anchor);
  Caret = caret;
  Anchor = anchor;
  // The qualified call goes to the base method. The override in TEditInputClient would call this
  // method again.
  if (InputClient) InputClient->TTextInputClient::SetSelection({Anchor, Caret});
  return true;
}

// Raises Changed if the selection really moved; MoveCaret repaints in the same way but does not
// raise it.
void TFrameEditText::Select(int32_t caret, int32_t anchor) {
  const bool changed = SetSelection(caret, anchor);
  UpdateView();
  if (changed) Changed(nullptr);
}

void TFrameEditText::MoveCaret(TShiftState shift, int32_t position) {
  // With Shift the anchor stays and the selection grows or shrinks; otherwise both ends meet at
  // position.
  if (shift & ssShift) SetSelection(position, Anchor);
  else SetSelection(position, position);
  UpdateView();
}

void TFrameEditText::ReplaceSelection(StringView text) {
  // Recording comes before the text changes, so the recorder can still read what is being
  // replaced. When it answers false, the edit is dropped and nothing is reported.
  if (!GetUndo()->RecordChange(text)) return;
  // The length is negative when the caret is behind the anchor, which the store accepts: caret 5
  // and anchor 2 give -3 and replace from 2.
  const int32_t after = Store->ReplaceRange(Caret, Anchor - Caret, text);
  Caret = Anchor = after;
  if (InputClient) InputClient->TTextInputClient::SetSelection({Anchor, Caret});
  UpdateView();
  Changed(nullptr);
}

String TFrameEditText::ReplaceRange(int32_t position, int32_t length, StringView text) {
  // The other end of the range becomes the anchor, so deletions backwards may pass a negative
  // length.
  SetSelection(position, int32_t(std::clamp<int64_t>(int64_t{position} + length, INT32_MIN, INT32_MAX)));
  String removed = GetSelectedText();
  ReplaceSelection(text);
  return removed;
}

void TFrameEditText::InsertLimited(StringView text) {
  const int32_t room = kEditMaxLength - (Length() - (SelEnd() - SelStart()));
  const StringView cut = CutAtCodePoint(text, room);
  // Nothing to insert and nothing selected leaves the text and the undo record alone. With a
  // selection, an empty insertion still goes on and deletes it.
  if (cut.empty() && Anchor == Caret) return;
  ReplaceSelection(cut);
}

TEditTextUndo* TFrameEditText::GetUndo() {
  // Made at the first change or request; Undo and CanExecute test the field directly, so asking
  // them does not create a recorder.
  if (!UndoRecorder) UndoRecorder = MakeRef<TStdUndo>(this);
  return UndoRecorder.Get();
}

void TFrameEditText::SetUndo(TEditTextUndo* undo) {
  // The old recorder may outlive this reference, so its way back is cut. Passing null makes the
  // next GetUndo create a standard one.
  if (UndoRecorder) UndoRecorder->Owner = nullptr;
  UndoRecorder = TRef<TEditTextUndo>(undo);
}

bool TFrameEditText::Undo(bool redo) { return UndoRecorder ? UndoRecorder->Undo(redo) : false; }

bool TFrameEditText::CanExecute(int32_t command) {
  switch (command) {
    case 0: return true;
    case ecUndo: return UndoRecorder && UndoRecorder->CanUndo(false);
    case ecRedo: return UndoRecorder && UndoRecorder->CanUndo(true);
    case ecCut:
    case ecCopy:
    case ecDelete: return Anchor != Caret;
    case ecPaste: return Clipboard && !Clipboard->GetText().empty();
    // Also false for empty text, where start, end and length are all 0.
    case ecSelectAll: return !(SelStart() == 0 && SelEnd() == Length());
    default: return false;
  }
}

void TFrameEditText::CopyToClipboard() {
  if (Clipboard && Anchor != Caret) Clipboard->SetText(GetClipboardText());
}

void TFrameEditText::Execute(int32_t command) {
  switch (command) {
    case ecUndo: Undo(false); break;
    case ecRedo: Undo(true); break;
    case ecCut:
      if (Anchor != Caret) {
        CopyToClipboard();
        ReplaceSelection(u"");
      }
      break;
    case ecCopy: CopyToClipboard(); break;
    case ecPaste:
      if (Clipboard) InsertLimited(Clipboard->GetText());
      break;
    case ecDelete: ReplaceSelection(u""); break;
    case ecSelectAll: SelectAll(); break;
    default: break;
  }
}

void TFrameEditText::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  // The tag was set by ShowContextMenu, and sender is the menu copy that knows the chosen command.
  if (tag == kEditMenuTag) {
    if (auto* menu = dynamic_cast<TMenuDesc*>(sender)) Execute(menu->SelectedCommand());
  }
  TFrameControl::HandleEvent(sender, tag, data);
}

// Walks the caret stops to the first one at or behind the point and takes the nearer neighbour,
// the earlier one on a tie. With stops at 0, 8 and 16, a point at 11 gives 1. A point left of the
// text can give -1 and one behind it gives n + 1; SetSelection clamps both.
int32_t TFrameEditText::PosFromX(int32_t x) {
  if (!Frame) return 0;
  const int64_t p = int64_t{x} + ScrollX;
  const StringView t = Store->Text;
  const int32_t n = Length();
  // Only caret stops are tried, so a pointer never lands inside a pair.
  int32_t prev = -1;
  int64_t prevX = Store->GetCaretX(-1);
  for (int32_t i = 0; i <= n; i = NextCharStop(t, i)) {
    const int64_t cx = Store->GetCaretX(i);
    if (cx >= p) return p - prevX <= cx - p ? prev : i;
    prev = i;
    prevX = cx;
    // NextCharStop stays at n, so the loop would not end without this.
    if (i == n) break;
  }
  return n + 1;
}

void TFrameEditText::UpdateView() {
  if (Active) {
    const int32_t c = std::max(0, Store->GetCaretX(Caret));
    // One pixel is kept free for a caret at the end. A width below 2 takes a huge view instead, so
    // a control without a size does not scroll.
    const int32_t v = Width < 2 ? 0x7FFFFFF : Width - 1;
    // How far the text reaches beyond the view, and so the largest allowed scroll offset.
    const int32_t m = Store->GetTextWidth() - v;
    if (m <= 0) {
      ScrollX = 0;
    } else {
      if (ScrollX > m) ScrollX = m;
      // Scrolling goes in steps of 64 or the view width, if that is smaller, so the caret does not
      // cling to the edge. With width 100, text 300 wide and the caret at its end, the offset runs
      // 64, 128, 192 and stops at 201, which puts the caret at 99. Going back to a caret at 10, it
      // runs 137, 73, 9.
      const int32_t s = std::min(64, v);
      while (std::min(c, m) < ScrollX) ScrollX = std::max(0, ScrollX - s);
      while (std::min(c - v, m) > ScrollX) ScrollX = std::min(m, ScrollX + s);
    }
    CaretViewX = c - ScrollX;
    // Restarting the phase shows the caret for the first half second after a move.
    BlinkStart = Clock();
    CaretShown = 1;
  } else {
    CaretShown = 0;
  }
  Invalidate();
}

void TFrameEditText::SetInputClientActive(bool active) {
  TFormServices* services = GetFormServices(this);
  if (!services || !InputClient) return;
  if (active) services->SetTextInputClient(InputClient.Get());
  else if (services->GetTextInputClient() == InputClient.Get()) services->SetTextInputClient(nullptr);
}

void TFrameEditText::StartBlink() {
  // The first user starts the chain of updates. Inside DoUpdate nothing is queued here, because
  // DoUpdate queues the next round itself while there are users.
  if (BlinkUsers <= 0 && InUpdate <= 0) QueueUpdate();
  ++BlinkUsers;
}

void TFrameEditText::StopBlink() {
  // Nothing is cancelled: the next DoUpdate finds no users and does not queue again.
  if (BlinkUsers > 0) --BlinkUsers;
}

void TFrameEditText::ActiveChanged() {
  TFrameControl::ActiveChanged();
  const bool active = Active != 0;
  SetInputClientActive(active);
  // A call without a real change must neither count a blink user twice nor select the text again.
  if (active != (WasActive != 0)) {
    if (active) {
      StartBlink();
      SelectAll();
    } else {
      StopBlink();
    }
  }
  WasActive = active;
  UpdateView();
}

void TFrameEditText::DoUpdate() {
  ++InUpdate;
  if (BlinkUsers > 0) {
    // The caret is shown for 500 ms and hidden for 500 ms: 1200 ms after the start gives 200,
    // shown, and 1700 gives 700, hidden. The second remainder keeps the phase positive when the
    // clock is behind the start.
    const int64_t phase = ((Clock() - BlinkStart) % 1000 + 1000) % 1000;
    const uint8_t shown = phase < 500 ? 1 : 0;
    // Repaints just when the state flips, not on each update.
    if (shown != CaretShown) {
      CaretShown = shown;
      Invalidate();
    }
    if (BlinkUsers > 0) QueueUpdate();
  }
  --InUpdate;
  TFrameControl::DoUpdate();
}

TRect TFrameEditText::GetPaintRect() {
  const int32_t w = ScaleX(1);
  // The caret is centred on its position and may stick out at both ends. A caret 3 wide needs 1
  // pixel on the left and 2 on the right.
  return {-(w / 2), 0, Width + (w - w / 2), Height};
}

void TFrameEditText::GetClientRect(TRect& rect) {
  RectUnion(rect, GetPaintRect());
}

void TFrameEditText::Paint(TFrameSurface& surface) {
  TDrawSurface* s = AsDrawSurface(surface);
  if (!s || !Store) return;
  const TRect pr = GetPaintRect();
  const int32_t h = Store->Metrics.Height != 0 ? Store->Metrics.Height : Height;
  const TPoint origin{-ScrollX, 0};
  TFontParams font;
  GetFont(font);
  // The last paint may have left the selection or caret colours in the store, so the normal ones
  // are set first.
  Store->SetColors(font);
  Store->Draw(*s, origin, pr);
  if (!Active) return;
  if (Anchor != Caret) {
    const TRect r = Intersect({Store->GetCaretX(SelStart()) - ScrollX, 0, Store->GetCaretX(SelEnd()) - ScrollX, h}, pr);
    if (!IsEmptyRect(r)) {
      if (TControlStyles* styles = GetStyles()) {
        TFontParams sel = styles->SelFont;
        sel.ColorFlag = 0;
        Store->SetColors(sel);
        // The whole text is drawn again but clipped to the selection, so the glyphs keep their
        // places and change just their colours.
        Store->Draw(*s, origin, r);
      }
    }
  }
  if (CaretShown) {
    const int32_t w = ScaleX(1);
    const int32_t left = CaretViewX - w / 2;
    const TRect r = Intersect({left, 0, left + w, h}, pr);
    if (!IsEmptyRect(r)) {
      const uint32_t inverted = InvertColor(BackgroundColor);
      // The caret is a bar in the inverted background colour. The text is then drawn once more
      // inside it in the background colour, so a letter beneath it stays readable.
      s->FillRect(r, inverted);
      TFontParams caretFont = Store->Font;
      caretFont.Color = RGBRecOfARGB(BackgroundColor);
      caretFont.Color2 = RGBRecOfARGB(inverted);
      caretFont.ColorFlag = 0;
      Store->SetColors(caretFont);
      Store->Draw(*s, origin, r);
    }
  }
}

int32_t TFrameEditText::HitTest(TMouseEx& mouse) {
  // The wheel counts as a hit just while the edit is active. The hit code 1 is what the drag test
  // in MouseEvent looks for.
  if (mouse.Kind == mkWheel) return Active && ContainsPoint(mouse.X, mouse.Y) ? 1 : 0;
  return ContainsPoint(mouse.X, mouse.Y) ? 1 : 0;
}

void TFrameEditText::MouseEvent(TMouseEx& mouse) {
  TFrameControl::MouseEvent(mouse);
  if (!IsEnabled()) return;
  // Focus changes and Changed can run other code that lets go of this control, so it is held until
  // the event is done.
  TRef<TFrameEditText> keep(this);
  switch (mouse.Kind) {
    case mkPress:
      if (Active && mouse.Button == mbLeft) {
        MoveCaret(mouse.Shift, PosFromX(mouse.X));
      } else if (!Active && mouse.Button == mbLeft && !(mouse.Shift & (ssShift | ssCtrl))) {
        MoveCaret(0, PosFromX(mouse.X));
        // Gaining the focus selects all. This flag keeps small moves before the release from
        // turning that selection into a drag.
        if (!mouse.Captured) FocusClick = 1;
        SetFocus();
      } else if (!Active) {
        SetFocus();
      }
      break;
    case mkRelease:
      // A release counts when it ends the capture begun by the same button.
      if (mouse.Captured && mouse.Button == mouse.CaptureButton) {
        FocusClick = 0;
        if (mouse.Button == mbRight) ShowContextMenu(mouse);
      }
      break;
    case mkDoubleClick:
      if (mouse.Button == mbLeft) {
        // The caret goes to the start of the word, then the selection is extended to the start of
        // the next one. In "ab cd" with the caret at 1, this selects "ab" and the space behind it.
        MoveCaret(0, PrevWordStart(Store->Text, Caret));
        MoveCaret(ssShift, NextWordStart(Store->Text, Caret + 1) - 1);
      }
      break;
    case mkMove:
      if (mouse.Captured && mouse.CaptureHitCode == 1 && FocusClick == 0) MoveCaret(ssShift, PosFromX(mouse.X));
      break;
    default:
      break;
  }
  mouse.Cursor = 3;
}

void TFrameEditText::ShowContextMenu(const TMouseEx& mouse) {
  TMenuDesc* menu = EditContextMenu();
  TFormServices* services = GetFormServices(this);
  if (!menu || !services) return;
  // The menu is shared, while the disabled marks depend on this edit's state, so they are set on a
  // copy.
  auto* copy = new TMenuDesc(menu->Caption);
  copy->Assign(menu);
  for (TMenuItemDesc& item : copy->Items) item.Disabled = CanExecute(item.Command) ? 0 : 1;
  // The tag lets HandleEvent tell this menu's answer from other events.
  copy->SetHandler(this, true, kEditMenuTag);
  const TPoint p = ClientToScreen(this, mouse.X, mouse.Y);
  TFormServices::PopupMenu(services, copy, p.X, p.Y, true);
}

void TFrameEditText::KeyEvent(TKeyboardData& key) {
  TFrameControl::KeyEvent(key);
  if (key.Handled) return;
  TRef<TFrameEditText> keep(this);
  const uint8_t mods = ShiftModifiers(key.Shift);
  const uint16_t code = key.KeyCode;
  // A view into the stored text, valid until an edit; the branches below read it before they
  // change anything.
  const StringView text = Store->Text;
  switch (key.Kind) {
    case kkUp:
      // The matching key down and character belong to undo, so the release is taken too.
      if (mods == ssAlt && code == vkBack) key.Handled = 1;
      return;
    case kkChar:
      if (mods == ssAlt) {
        if (code == vkBack) Undo(false);
        key.Handled = 1;
      } else if (mods == ssCtrl) {
        if (code == vkBack) {
          if (Anchor == Caret && !ReadOnly && Caret > 0) ReplaceRange(Caret, PrevCharStop(text, Caret) - Caret, u"");
          key.Handled = 1;
        }
      } else if (code >= 32) {
        // Typing into a read-only edit is swallowed instead of being passed on.
        if (!ReadOnly) {
          const char16_t c = char16_t(code);
          InsertLimited(StringView(&c, 1));
        }
        key.Handled = 1;
      }
      return;
    case kkDown:
      break;
    default:
      return;
  }
  if (mods & ssAlt) return;
  if ((code == vkBack || code == vkDelete) && !ReadOnly) {
    key.Handled = 1;
    const bool back = code == vkBack;
    const bool selected = Anchor != Caret;
    // Ctrl and Shift together are taken without any effect.
    if ((mods & ssCtrl) && (mods & ssShift)) return;
    if (mods & ssCtrl) {
      if (!selected) {
        // In "ab cd" with the caret at 5, Ctrl+Backspace finds 3 and replaces a range of length
        // -2. At the end of the text in the chosen direction, to equals Caret and nothing is
        // recorded.
        const int32_t to = back ? PrevWordStart(text, Caret) : NextWordStart(text, Caret + 1) - 1;
        if (to != Caret) ReplaceRange(Caret, to - Caret, u"");
      } else if (!back) {
        // Ctrl+Delete removes the selection without copying it, unlike the plain keys further
        // down.
        ReplaceSelection(u"");
      }
      return;
    }
    if (!selected) {
      // Without a selection, Shift+Delete deletes backwards like Backspace.
      const int32_t to = back || (mods & ssShift) ? PrevCharStop(text, Caret) : NextCharStop(text, Caret);
      if (to != Caret) ReplaceRange(Caret, to - Caret, u"");
      return;
    }
    // There is no cut key: Delete and Backspace on a selection cut it.
    CopyToClipboard();
    ReplaceSelection(u"");
    return;
  }
  if (mods == ssCtrl && code == vkA) {
    SelectAll();
    key.Handled = 1;
    return;
  }
  if (code == vkZ && (mods == ssCtrl || mods == (ssCtrl | ssShift))) {
    // The key stays unhandled when there was nothing to undo or redo.
    key.Handled = Undo((mods & ssShift) != 0) ? 1 : 0;
    return;
  }
  if (code == vkY && mods == ssCtrl) {
    key.Handled = Undo(true) ? 1 : 0;
    return;
  }
  if (Clipboard) {
    if ((code == vkC || code == vkInsert) && mods == ssCtrl) {
      CopyToClipboard();
      key.Handled = 1;
      return;
    }
    if ((code == vkV && mods == ssCtrl) || (code == vkInsert && mods == ssShift)) {
      // In a read-only edit a paste key is not taken here and goes on to the steps below.
      if (!ReadOnly) {
        InsertLimited(Clipboard->GetText());
        key.Handled = 1;
        return;
      }
    }
  }
  // -1 means that no navigation command matched; 0 is a real target, the start of the text.
  int32_t to = -1;
  switch (NavigationKeyCommand(code, key.Shift)) {
    case ccLeft: to = PrevCharStop(text, Caret); break;
    case ccRight: to = NextCharStop(text, Caret); break;
    case ccHome:
    case ccTextStart: to = 0; break;
    case ccEnd:
    case ccTextEnd: to = Length(); break;
    case ccWordLeft: to = PrevWordStart(text, Caret); break;
    case ccWordRight: to = NextWordStart(text, Caret + 1) - 1; break;
    default: break;
  }
  if (to >= 0) {
    MoveCaret(key.Shift, to);
    key.Handled = 1;
    return;
  }
  // Keys that nothing above took are offered to the input client, whose answer decides whether
  // they count as handled.
  key.Handled = TTextInputClient::KeyDown(InputClient.Get(), code, key.Shift) ? 1 : 0;
}

void TFrameEditText::ConstrainSize(int32_t& w, int32_t& h) {
  TFrameControl::ConstrainSize(w, h);
  // Widths below 5 become 4, so 0 gives 4 while 5 stays 5.
  if (w < 5) w = 4;
}

void TFrameEditText::Resized() {
  // The scroll offset depends on the width, so it is worked out again before the base class
  // reacts.
  UpdateView();
  TFrameControl::Resized();
}

void TFrameEditText::ParentFontChanged(bool& cont) {
  TFrameControl::ParentFontChanged(cont);
  TFontParams font;
  GetFont(font);
  Store->SetFont(font);
  // Ascent is a copy of the store's metrics and would go stale after a font change.
  Ascent = Store->Metrics.Ascent;
  Invalidate();
}

// Measures what is displayed, so with a password character this is the width of the mask.
int32_t TFrameEditText::GetPreferredWidth() { return Frame ? Store->GetTextWidth() : Width; }

// The text is a single line, so the offered width makes no difference.
int32_t TFrameEditText::GetPreferredHeight(int32_t) { return Frame ? Store->Metrics.Height : 0; }
