// Helpers on the window form of a control tree: the look of each form kind
// (border, icons, taskbar), the minimum size kept while the user drags an
// edge, and the helper that remembers a form's normal bounds (those it has
// when not maximised), so that leaving the maximised state puts the form back
// where it was before, also when it was moved while maximised.
// GUI thread only.
#pragma once

#include <cstdint>

#include "app/ovEvents.h"
#include "app/ovForms.h"

// Form kinds with a look of their own.
enum : uint8_t {
  fkMain = 0,
  fkNoMinimize = 1,
  fkToolWindow = 2,
  fkDialog = 3,
  fkSizeableDialog = 4,
  fkPopup = 5,
  fkPopupTool = 6,
};

// The window look of a form kind: a border style and icon bits to set (-1
// keeps the form's), icon bits to clear, and whether it has a taskbar button.
struct TFormKindStyle {
  int32_t BorderStyle = -1;
  int32_t BorderIcons = -1;
  uint8_t ClearIcons = 0;
  bool InTaskbar = true;
};
TFormKindStyle FormKindStyle(uint8_t kind);
// Applies the border style and icons of kind to form; the taskbar flag is
// the caller's (the services set it once the form is watched).
void ApplyFormKindStyle(TOvForm* form, uint8_t kind);

// Keeps rect at least minWidth x minHeight: an edge being dragged (the new left or top
// lies beyond current's) stops there with the opposite edge fixed; otherwise
// the right or bottom edge is moved out.
void KeepMinSize(win32::RECT& rect, const win32::RECT& current, int32_t minWidth, int32_t minHeight);

class TFormPosHelper : public TEventHandler {
 public:
  // Watches form (not owned; nil is an assertion failure) from its current
  // bounds and window state on.
  explicit TFormPosHelper(TOvForm* form);
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;

  TOvForm* Form = nullptr;  // nil once the form is disposing
  win32::RECT NormalBounds{};
  uint8_t LastWindowState = 0;
};
