// Keys and mouse events of the show window turned into player actions,
// after the options of the current show: the built-in navigation keys, the
// show's mouse-button actions, and the screen-saver mode in which any key,
// button or real pointer movement ends the show.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "player/MouseMoveDetection.h"
#include "show/ovVekActions.h"

class TIniList;

// Modifier bits a built-in binding tests: Shift, Alt and Ctrl (the Windows
// key is ignored).
inline constexpr uint8_t kKeyMapModifierMask = 14;

// One key binding: a link of the chain of its key (latest binding first).
// Releasing a binding releases the rest of its chain.
class TKeyMap : public TRefObject {
 public:
  TRef<TKeyMap> Next;
  uint8_t ShiftMask = 0;
  uint8_t ShiftValue = 0;
  uint8_t Kind = 0;  // the key-event kind answered (1 key down)
  TVekActionInfo Action;

  // A new binding in front of the chain at head, which holds it.
  static TKeyMap* Create(TRef<TKeyMap>& head, uint8_t kind, uint8_t shiftValue, uint8_t shiftMask);

  // The first binding of the chain from this one (nil-safe) of that kind
  // whose tested modifiers have their required values; nil when none. key
  // is not looked at: the chain belongs to one key.
  static TKeyMap* Find(TKeyMap* chain, uint8_t shift, uint16_t key, uint8_t kind);

  void Dispose() override;

 private:
  TKeyMap(uint8_t kind, uint8_t shiftValue, uint8_t shiftMask)
      : ShiftMask(shiftMask), ShiftValue(shiftValue), Kind(kind) {}
};

// The action of one of the six names a show may give a mouse button
// ("Exit", "Prev. slide", "Next slide", "Help", "Pause", "Go to first");
// the empty action for any other text (names are case-sensitive).
void ActionByName(StringView name, TVekActionInfo& action);

class TInputMappingClass : public TRefObject {
 public:
  static constexpr int32_t kKeyCount = 256;

  TRef<TKeyMap> KeyTable[kKeyCount];
  TVekActionInfo LeftMouseAction, RightMouseAction, DoubleClickAction;
  // Present in screen-saver mode and when the show exits on movement.
  TRef<TMouseMoveDetector> MoveDetector;
  // The show lets the viewer navigate (pause, slide keys).
  bool PermitControl = true;
  // Screen-saver mode: every key ends the show.
  bool AnyKeyExit = false;
  // The exit binding of screen-saver mode (head of its own chain).
  TRef<TKeyMap> AnyKeyBinding;

  // Reads the options of the show document's "Main" section (and the slide
  // count of "Times"); a nil document gives the defaults.
  explicit TInputMappingClass(TIniList* document);

  // The binding of a key event (kind 0 up, 1 down, 2 character; shift the
  // modifier bits of the event itself), nil when none. In screen-saver
  // mode every key event answers the exit binding.
  TKeyMap* FindKey(uint8_t shift, uint16_t key, uint8_t kind) const;

  // The action of a mouse event: state the modifier and button bits held,
  // button 1 left or 4 right, kind 0 move, 1 down, 2 up, 3 double click.
  // The empty action when the event maps to nothing.
  void MapMouse(TVekActionInfo& action, uint8_t state, int32_t x, int32_t y, int32_t button, uint8_t kind);

  // Binds key (below 256; nil otherwise) to an action of that kind, in
  // front of the key's chain.
  TKeyMap* AddKey(int32_t actionKind, uint16_t key, uint8_t kind, uint8_t shiftValue,
                  uint8_t shiftMask = kKeyMapModifierMask);

  void Dispose() override;
};
