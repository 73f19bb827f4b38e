/*
 * Holds the three dialog factory hooks, finds the form that owns a request and runs an open
 * request over its file list.
 */
#include "forms/ovFrameDialogs.h"

#include "forms/ovFormServices.h"

TOpenDialogFactory OpenDialogFactory;
TSaveDialogFactory SaveDialogFactory;
TFolderDialogFactory FolderDialogFactory;

TFormServices* TFrameDialogRequest::OwnerServices() const { return Owner ? Owner : GetFormServices(Control); }

TFrameFormOpenDialog::TFrameFormOpenDialog(TFormServices* owner, TFrameControl* control)
    : TFrameDialogRequest(owner, control), Files(MakeRef<TStringList>()) {}

void TFrameFormOpenDialog::Dispose() {
  Files = nullptr;
  TFrameDialogRequest::Dispose();
}

bool TFrameFormOpenDialog::Execute() {
  // Emptied first, since a name left from an earlier run would pass the count test.
  Files->Clear();
  const bool result = Run(Control) && Files->GetCount() > 0;
  FileName = result ? Files->Get(0) : String();
  return result;
}
