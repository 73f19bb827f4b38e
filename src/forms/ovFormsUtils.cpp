/*
 * Looks up a form kind's window style and applies it, holds a rectangle to a minimum size, and
 * tracks a form's bounds through its events. HandleEvent stores the bounds while the form is not
 * maximised and writes them back once the maximised state is gone.
 */
#include "forms/ovFormsUtils.h"

#include "foundation/ovException.h"

// ---- Form kinds

TFormKindStyle FormKindStyle(uint8_t kind) {
  TFormKindStyle s;
  switch (kind) {
    case fkNoMinimize:
      s.ClearIcons = biMinimize;
      break;
    case fkToolWindow:
      s.BorderStyle = 6;
      break;
    case fkDialog:
      s.BorderStyle = 6;
      s.BorderIcons = biSystemMenu;
      s.InTaskbar = false;
      break;
    case fkSizeableDialog:
      s.BorderIcons = biSystemMenu | biMaximize;
      s.InTaskbar = false;
      break;
    case fkPopup:
    case fkPopupTool:
      s.BorderStyle = 4;
      break;
    default:
      break;
  }
  return s;
}

void ApplyFormKindStyle(TOvForm* form, uint8_t kind) {
  const TFormKindStyle s = FormKindStyle(kind);
  if (s.BorderStyle >= 0) form->SetBorderStyle(uint8_t(s.BorderStyle));
  uint8_t icons = s.BorderIcons >= 0 ? uint8_t(s.BorderIcons) : form->GetBorderIcons();
  // Clearing comes last, so it also works on icons the kind does not set: fkNoMinimize keeps the
  // form's own icons and drops just biMinimize.
  icons = uint8_t(icons & ~s.ClearIcons);
  if (icons != form->GetBorderIcons()) form->SetBorderIcons(icons);
}

void KeepMinSize(win32::RECT& rect, const win32::RECT& current, int32_t minWidth, int32_t minHeight) {
  // Widened to 64 bits so that the subtraction cannot overflow. With current.left 100, rect from
  // 180 to 200 and minWidth 50, the left edge stops at 150.
  if (int64_t(rect.right) - rect.left < minWidth) {
    if (current.left < rect.left)
      rect.left = int32_t(int64_t(rect.right) - minWidth);
    else
      rect.right = int32_t(int64_t(rect.left) + minWidth);
  }
  if (int64_t(rect.bottom) - rect.top < minHeight) {
    if (current.top < rect.top)
      rect.top = int32_t(int64_t(rect.bottom) - minHeight);
    else
      rect.bottom = int32_t(int64_t(rect.top) + minHeight);
  }
}

// ---- Normal bounds

TFormPosHelper::TFormPosHelper(TOvForm* form) {
  OV_ASSERT(form, u"TFormPosHelper without a form");
  Form = form;
  NormalBounds = form->GetBoundsRect();
  LastWindowState = form->GetWindowState();
  form->Events()->AddHandlers({feDisposing, fuPosition + 1, fuSize + 1, fuWindowState + 1}, this);
}

void TFormPosHelper::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  TEventHandler::HandleEvent(sender, tag, data);
  // Cleared before the check below, so a form being disposed is not asked for its state.
  if (tag == feDisposing) Form = nullptr;
  if (!Form) return;
  const uint8_t state = Form->GetWindowState();
  const bool restore = (LastWindowState & wsMaximized) && !(state & wsMaximized);
  // Taken before restoring, so the size events of the restore see the new
  // state and do not restore again.
  if (tag == fuWindowState + 1) LastWindowState = state;
  // Leaving the maximised state restores the remembered bounds.
  if (restore) Form->SetBoundsRect(NormalBounds);
  // Bounds seen while maximised are not stored, so they cannot replace the ones to restore.
  if (!(state & wsMaximized)) NormalBounds = Form->GetBoundsRect();
}
