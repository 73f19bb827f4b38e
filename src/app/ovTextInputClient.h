// The object through which an editable control receives typed characters and
// caret keys from its form's controller.
#pragma once

#include <cstdint>
#include <functional>

#include "app/ovInputTypes.h"
#include "foundation/SysObj.h"
#include "foundation/ovString.h"

// A selection as anchor and caret character positions (0-based).
struct TTextSelection {
  int32_t Anchor = 0;
  int32_t Caret = 0;

  int32_t Start() const { return Anchor < Caret ? Anchor : Caret; }
  int32_t End() const { return Anchor < Caret ? Caret : Anchor; }
  int32_t Length() const { return End() - Start(); }
  bool operator==(const TTextSelection&) const = default;
};

class TTextInputClient;

// Notification kinds.
enum : int32_t {
  tinSelectionChanged = 0,
  tinBeginKey = 1,
  tinEndKey = 2,
  tinKeyOffered = 3,
};

// Called with the client, a kind and a data value.
using TTextInputNotify = std::function<void(TTextInputClient* client, int32_t kind, int32_t data)>;

class TTextInputClient : public TRefObject {
 public:
  TTextSelection Selection;
  TTextInputNotify OnNotify;
  uint32_t LastKey = 0;
  TShiftState LastShift = 0;
  bool KeyAccepted = false;

  virtual void SetSelection(const TTextSelection& range);
  virtual bool ReplaceText(StringView text, int32_t start, int32_t length) = 0;
  virtual String GetText(int32_t start, int32_t length) = 0;
  virtual int32_t TextLength() = 0;

  // Offers a key to the client's handler. Keys with Ctrl, Tab, Enter,
  // Escape and the navigation keys stay with the form; true when a handler
  // took the key.
  static bool KeyDown(TTextInputClient* client, uint16_t key, TShiftState shift);
  // Calls the handler when there is one; true when it was called.
  static bool Notify(TTextInputClient* client, int32_t kind);
  // Installs method and returns the one it replaces.
  static TTextInputNotify SwapHandler(TTextInputClient* client, TTextInputNotify method);
};

// Replaces the selection with text; on success the caret goes after it.
void InsertText(TTextInputClient* client, StringView text);
