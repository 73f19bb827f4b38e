#include "widgets/ovEditUndo.h"

#include <cstdlib>

#include "foundation/ovException.h"

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// True when s is one code point: one unit or one surrogate pair.
bool IsOneCodePoint(StringView s) {
  if (s.size() == 1) return true;
  return s.size() == 2 && IsHighSurrogate(s[0]) && IsLowSurrogate(s[1]);
}

}  // namespace

TStdUndo::TStdUndo(TUndoTarget* owner) {
  if (!owner) OV_FAIL(u"TStdUndo: no edit");
  Owner = owner;
}

void TStdUndo::DropRedo() {
  if (RedoCount > 0) {
    Count -= RedoCount;
    RedoCount = 0;
  }
}

bool TStdUndo::RecordChange(StringView text) {
  if (!Owner || Busy != 0) return true;
  DropRedo();
  const int32_t a = Owner->UndoAnchor();
  const int32_t c = Owner->UndoCaret();
  const int32_t m = a < c ? a : c;
  const auto n = static_cast<int32_t>(text.size());
  TUndoItem* last = Count > 0 ? &Items[size_t(Count - 1)] : nullptr;
  if (Mode == umTyping && a == c && last && std::abs(last->Position) + last->Length == m) {
    last->Length += n;
  } else if (Mode == umDeleting && text.empty() && last && last->Length == 0 && last->Position == -c) {
    // The step grows leftwards by what Backspace selected (one character,
    // or both halves of a surrogate pair).
    last->Removed = Owner->UndoSelectedText() + last->Removed;
    last->Position = -m;
  } else {
    TUndoItem item;
    item.Removed = Owner->UndoSelectedText();
    item.Position = a < c ? -m : m;
    item.Length = n;
    if (size_t(Count) < Items.size()) {
      Items[size_t(Count)] = std::move(item);
    } else {
      if (Items.capacity() == Items.size()) Items.reserve(Items.empty() ? 4 : Items.size() * 2);
      Items.push_back(std::move(item));
    }
    ++Count;
  }
  Mode = umTyping;
  return true;
}

void TStdUndo::SelectionChanged(int32_t newCaret, int32_t newAnchor) {
  if (!Owner || Busy != 0) return;
  DropRedo();
  Mode = umNone;
  // A collapsed caret about to select the one character before it is how
  // Backspace starts; a surrogate pair counts as one character.
  const int32_t c = Owner->UndoCaret();
  if (newCaret > newAnchor && newAnchor >= 0 && newCaret == c && newCaret == Owner->UndoAnchor()) {
    const StringView text = Owner->UndoText();
    if (size_t(newCaret) <= text.size() &&
        IsOneCodePoint(text.substr(size_t(newAnchor), size_t(newCaret - newAnchor))))
      Mode = umDeleting;
  }
}

bool TStdUndo::Undo(bool redo) {
  if (!Owner || Busy != 0) return false;
  if (redo) {
    if (RedoCount < 1) return false;
    --RedoCount;
  }
  const int32_t i = Count - RedoCount - 1;
  if (i < 0) return false;
  ++Busy;
  try {
    TUndoItem& item = Items[size_t(i)];
    const int32_t p = std::abs(item.Position);
    const String restored = item.Removed;
    const String removed = Owner->UndoReplaceRange(p, item.Length, restored);
    const auto d = static_cast<int32_t>(restored.size());
    if (item.Position < 0) Owner->UndoSelect(d + p, p);
    else Owner->UndoSelect(p, p + d);
    // Turned round, so the other direction reverses it.
    item.Removed = removed;
    item.Length = d;
  } catch (...) {
    --Busy;
    throw;
  }
  --Busy;
  if (!redo) ++RedoCount;
  Mode = umNone;
  return true;
}

bool TStdUndo::CanUndo(bool redo) {
  if (Busy > 0) return false;
  return redo ? RedoCount > 0 : Count - RedoCount - 1 >= 0;
}
