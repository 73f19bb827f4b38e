// The file and folder requests of controls answered by the desktop's own
// dialogs (winDialogs): the three request classes over TOpenDialog and
// TSaveDialog, and InstallSystemFileDialogs, which makes the factory hooks
// give them (start-up). Each dialog runs over the window of the asking
// form. GUI thread only.
#pragma once

#include "forms/ovFrameDialogs.h"
#include "platform/win32/winMessages.h"

// The window a request's dialog belongs to: that of the request's owner
// form, else of control's form, when it is a draw form with a window; 0
// otherwise (the dialog then belongs to the application's window).
win32::HWND FrameDialogOwnerWindow(const TFrameDialogRequest& request, TFrameControl* control);

// Files to open: NoChangeDir and EnableSizing, several files with option
// bit 0; every chosen name goes to Files.
class TWinOpenDialog : public TFrameFormOpenDialog {
 public:
  using TFrameFormOpenDialog::TFrameFormOpenDialog;
  bool Run(TFrameControl* control) override;
};

// A name to save to: asks before replacing a file with option bit 0; the
// chosen name becomes FileName.
class TWinSaveDialog : public TFrameFormSaveDialog {
 public:
  using TFrameFormSaveDialog::TFrameFormSaveDialog;
  bool Run(TFrameControl* control) override;
};

// A folder, starting in Folder; the chosen one becomes Folder.
class TWinFolderDialog : public TFrameFormFolderDialog {
 public:
  using TFrameFormFolderDialog::TFrameFormFolderDialog;
  bool Run(TFrameControl* control) override;
};

// Fills OpenDialogFactory, SaveDialogFactory and FolderDialogFactory with
// the three classes above.
void InstallSystemFileDialogs();
