/*
 * Translates key and mouse input into player actions. The TInputMappingClass constructor reads the
 * show's options once and fills a table with one chain of bindings per key code, plus three mouse
 * actions; FindKey and MapMouse then only look things up. In screen-saver mode a single exit
 * binding stands in for the whole key table, and MapMouse answers exit for held buttons or
 * detected movement.
 */
#include "player/ovVekInputMapping.h"

#include "foundation/ovIni.h"
#include "platform/win32/winMessages.h"

namespace in_ovVekInputMapping {

constexpr uint8_t kKeyDown = 1;
constexpr uint8_t kCtrl = 8;

enum : uint8_t { kMouseUp = 2, kMouseDoubleClick = 3 };
enum : int32_t { kButtonLeft = 1, kButtonRight = 4 };

TVekActionInfo Exit() {
  TVekActionInfo a;
  a.Kind = vak_Exit;
  return a;
}

}  // namespace in_ovVekInputMapping

// ---- TKeyMap

TKeyMap* TKeyMap::Create(TRef<TKeyMap>& head, uint8_t kind, uint8_t shiftValue, uint8_t shiftMask) {
  TRef<TKeyMap> map = TRef<TKeyMap>::Adopt(new TKeyMap(kind, shiftValue, shiftMask));
  // The new link takes over the old head before head is overwritten; the other way round the older
  // bindings would be released.
  map->Next = std::move(head);
  head = std::move(map);
  return head.Get();
}

TKeyMap* TKeyMap::Find(TKeyMap* chain, uint8_t shift, uint16_t /*key*/, uint8_t kind) {
  for (TKeyMap* m = chain; m; m = m->Next.Get())
    if (m->Kind == kind && (shift & m->ShiftMask) == m->ShiftValue) return m;
  return nullptr;
}

void TKeyMap::Dispose() {
  // Unlinked one by one, so that a long chain does not recurse.
  TRef<TKeyMap> rest = std::move(Next);
  while (rest && rest->RefCount() == 1) rest = std::move(rest->Next);
  rest.Reset();
  TRefObject::Dispose();
}

// ---- Names of mouse actions

void ActionByName(StringView name, TVekActionInfo& action) {
  struct TNamed {
    StringView Name;
    int32_t Kind;
  };
  static constexpr TNamed kNames[] = {
      {u"Exit", vak_Exit},   {u"Prev. slide", vak_PrevSlide}, {u"Next slide", vak_NextSlide},
      {u"Help", vak_Help},   {u"Pause", vak_Pause},           {u"Go to first", vak_GotoSlide},
  };
  // Reset first, so an unknown or empty name leaves no earlier action behind.
  action = EmptyActionInfo();
  for (const TNamed& n : kNames)
    if (n.Name == name) {
      action.Kind = n.Kind;  // "Go to first" keeps slide number 0: the first slide
      return;
    }
}

// ---- TInputMappingClass

TInputMappingClass::TInputMappingClass(TIniList* document) {
  using namespace in_ovVekInputMapping;
  using namespace win32;
  ActionByName(TIniList::ReadString(document, u"main", u"opt_leftmouse", u""), LeftMouseAction);
  ActionByName(TIniList::ReadString(document, u"main", u"opt_rightmouse", u""), RightMouseAction);
  ActionByName(TIniList::ReadString(document, u"main", u"opt_dblclick", u""), DoubleClickAction);

  AnyKeyExit = TIniList::ReadBool(document, u"main", u"opt_ssaver", false);
  // Bound outside KeyTable because FindKey returns it without looking at the key code, the
  // modifiers or the event kind.
  if (AnyKeyExit) TKeyMap::Create(AnyKeyBinding, kKeyDown, 0, 0)->Action.Kind = vak_Exit;
  if (AnyKeyExit || TIniList::ReadBool(document, u"main", u"opt_exitonmove", false))
    MoveDetector = MakeRef<TMouseMoveDetector>();

  PermitControl = TIniList::ReadBool(document, u"main", u"opt_synchpermitcontrol", true);

  // Added whatever PermitControl says, so a show that forbids navigation can still be left with
  // Escape.
  AddKey(vak_Exit, VK_ESCAPE, kKeyDown, 0);
  if (PermitControl) {
    for (UINT key : {VK_SPACE, VK_PAUSE}) AddKey(vak_Pause, static_cast<uint16_t>(key), kKeyDown, 0);
    AddKey(vak_Pause, 'P', kKeyDown, kCtrl);
    AddKey(vak_Pause, VK_MEDIA_PLAY_PAUSE, kKeyDown, 0);
    AddKey(vak_Stop, VK_MEDIA_STOP, kKeyDown, 0);
    for (UINT key : {VK_LEFT, VK_PRIOR, VK_BROWSER_BACK, VK_MEDIA_PREV_TRACK, VK_UP})
      AddKey(vak_PrevSlide, static_cast<uint16_t>(key), kKeyDown, 0);
    for (UINT key : {VK_RIGHT, VK_NEXT, VK_BROWSER_FORWARD, VK_MEDIA_NEXT_TRACK, VK_DOWN})
      AddKey(vak_NextSlide, static_cast<uint16_t>(key), kKeyDown, 0);
    AddKey(vak_GotoSlide, VK_HOME, kKeyDown, 0);  // slide number 0: the first slide
    // When the document gives no slide count the number is 0, and End then does the same as Home.
    AddKey(vak_GotoSlide, VK_END, kKeyDown, 0)->Action.SlideNumber =
        TIniList::ReadInteger(document, u"Times", u"opt_slidescount", 0);
  }
  if (!TIniList::ReadBool(document, u"Main", u"opt_lockf1", false)) AddKey(vak_Help, VK_F1, kKeyDown, 0);
}

TKeyMap* TInputMappingClass::AddKey(int32_t actionKind, uint16_t key, uint8_t kind, uint8_t shiftValue,
                                    uint8_t shiftMask) {
  if (key >= kKeyCount) return nullptr;
  TKeyMap* map = TKeyMap::Create(KeyTable[key], kind, shiftValue, shiftMask);
  map->Action.Kind = actionKind;
  return map;
}

TKeyMap* TInputMappingClass::FindKey(uint8_t shift, uint16_t key, uint8_t kind) const {
  if (AnyKeyExit) return AnyKeyBinding.Get();
  if (key >= kKeyCount) return nullptr;
  return TKeyMap::Find(KeyTable[key].Get(), shift, key, kind);
}

void TInputMappingClass::MapMouse(TVekActionInfo& action, uint8_t state, int32_t x, int32_t y, int32_t button,
                                  uint8_t kind) {
  using namespace in_ovVekInputMapping;
  // Tested before the buttons, so exit wins over a configured mouse action. Moved is not asked
  // when a held button or modifier has already decided the matter in screen-saver mode.
  if ((AnyKeyExit && state != 0) || (MoveDetector && MoveDetector->Moved(x, y))) {
    action = Exit();
    return;
  }
  action = EmptyActionInfo();
  if (kind == kMouseUp) {
    if (button == kButtonLeft)
      action = LeftMouseAction;
    else if (button == kButtonRight)
      action = RightMouseAction;
  } else if (kind == kMouseDoubleClick && button == kButtonLeft) {
    action = DoubleClickAction;
  }
}

void TInputMappingClass::Dispose() {
  for (TRef<TKeyMap>& chain : KeyTable) chain.Reset();
  MoveDetector.Reset();
  AnyKeyBinding.Reset();
  TRefObject::Dispose();
}
