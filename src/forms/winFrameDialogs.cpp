/*
 * Answers the controls' file and folder requests with desktop dialogs. Each Run copies the
 * request's fields into a new dialog, shows it over the asking form's window and copies the choice
 * back only when the dialog reports success. The factories decide which class a control gets, so
 * installation must come before the first request.
 */
#include "forms/winFrameDialogs.h"

#include "app/winDialogs.h"
#include "forms/ovDrawFormServices.h"

win32::HWND FrameDialogOwnerWindow(const TFrameDialogRequest& request, TFrameControl* control) {
  TFormServices* services = request.Owner ? request.Owner : GetFormServices(control);
  auto* draw = dynamic_cast<TDrawFormServices*>(services);
  if (!draw || !draw->Form || !draw->Form->Controller()) return 0;
  return draw->Form->Controller()->Handle();
}

bool TWinOpenDialog::Run(TFrameControl* control) {
  TRef<TOpenDialog> dialog = MakeRef<TOpenDialog>(FrameDialogOwnerWindow(*this, control));
  dialog->Options = ofNoChangeDir | ofEnableSizing;
  if (Options & kOpenMultiSelect) dialog->Options |= ofAllowMultiSelect;
  dialog->FileName = FileName;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  dialog->Title = Title;
  if (!dialog->Run()) return false;
  // Names are appended; whatever Files already held stays in front of them.
  for (int32_t i = 0; i < dialog->Files->GetCount(); ++i) Files->Add(dialog->Files->Get(i));
  return true;
}

bool TWinSaveDialog::Run(TFrameControl* control) {
  TRef<TSaveDialog> dialog = MakeRef<TSaveDialog>(FrameDialogOwnerWindow(*this, control));
  dialog->Options = (Options & kSaveOverwritePrompt) ? ofOverwritePrompt : 0;
  dialog->FileName = FileName;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  dialog->DefaultExt = DefaultExt;
  dialog->Title = Title;
  if (!dialog->Run()) return false;
  // Reached only after a confirmed choice, so a cancelled dialog leaves the request's FileName as
  // it was.
  FileName = dialog->FileName;
  return true;
}

bool TWinFolderDialog::Run(TFrameControl* control) {
  TRef<TOpenDialog> dialog = MakeRef<TOpenDialog>(FrameDialogOwnerWindow(*this, control));
  dialog->Options = 0;
  // The open dialog doubles as the folder picker, which is why the chosen folder is read from its
  // FileName.
  dialog->PickFolder = 1;
  dialog->InitialDir = Folder;
  if (!dialog->Run()) return false;
  Folder = dialog->FileName;
  return true;
}

void InstallSystemFileDialogs() {
  // Replaces whatever the three hooks held; nothing is chained, so the last installer wins.
  OpenDialogFactory = [](TFormServices* owner, TFrameControl* control) -> TRef<TFrameFormOpenDialog> {
    return MakeRef<TWinOpenDialog>(owner, control);
  };
  SaveDialogFactory = [](TFormServices* owner, TFrameControl* control) -> TRef<TFrameFormSaveDialog> {
    return MakeRef<TWinSaveDialog>(owner, control);
  };
  FolderDialogFactory = [](TFormServices* owner, TFrameControl* control) -> TRef<TFrameFormFolderDialog> {
    return MakeRef<TWinFolderDialog>(owner, control);
  };
}
