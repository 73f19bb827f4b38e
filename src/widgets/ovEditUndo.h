// The undo history of a single-line edit: a linear list of steps, each the
// start of a changed range, how many characters the change inserted and the
// text it removed. A run of typed characters and a run of Backspace presses
// each make one step; any edit or caret move drops the steps that were
// undone. There is no step limit. GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"

// What the recorder needs of the edit it serves.
class TUndoTarget {
 public:
  virtual ~TUndoTarget() = default;
  virtual int32_t UndoAnchor() const = 0;
  virtual int32_t UndoCaret() const = 0;
  virtual String UndoSelectedText() const = 0;
  virtual StringView UndoText() const = 0;
  // Replaces length characters from position (a negative length counts
  // leftwards) with text; returns the text it removed.
  virtual String UndoReplaceRange(int32_t position, int32_t length, StringView text) = 0;
  virtual void UndoSelect(int32_t caret, int32_t anchor) = 0;
};

class TEditTextUndo : public TRefObject {
 public:
  // Called before the edit replaces its selection with text (empty text
  // deletes it); false cancels the replacement.
  virtual bool RecordChange(StringView text) = 0;
  // Called before the edit stores a changed selection.
  virtual void SelectionChanged(int32_t newCaret, int32_t newAnchor) = 0;
  // Undoes (or redoes) one step; false when there was none.
  virtual bool Undo(bool redo) = 0;
  virtual bool CanUndo(bool redo) = 0;

  // Not counted: the edit owns the recorder and clears this when it goes.
  TUndoTarget* Owner = nullptr;
};

struct TUndoItem {
  // |Position| is the start of the range; negative when the selection had
  // been made rightwards, so undo leaves the caret at the right end.
  int32_t Position = 0;
  int32_t Length = 0;
  String Removed;
};

enum : int32_t { umNone = 0, umTyping = 1, umDeleting = 2 };

class TStdUndo : public TEditTextUndo {
 public:
  // owner must not be nil (assertion).
  explicit TStdUndo(TUndoTarget* owner);

  bool RecordChange(StringView text) override;
  void SelectionChanged(int32_t newCaret, int32_t newAnchor) override;
  bool Undo(bool redo) override;
  bool CanUndo(bool redo) override;

  std::vector<TUndoItem> Items;  // the first Count are in use
  int32_t Count = 0;
  int32_t RedoCount = 0;
  int32_t Mode = umNone;
  int32_t Busy = 0;

 private:
  void DropRedo();
};
