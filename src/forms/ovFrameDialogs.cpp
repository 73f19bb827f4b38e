#include "forms/ovFrameDialogs.h"

#include "app/winXPFileDialogs.h"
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
  Files->Clear();
  const bool result = Run(Control) && Files->GetCount() > 0;
  FileName = result ? Files->Get(0) : String();
  return result;
}

namespace in_ovFrameDialogs {

// The open-file dialog of the desktop's dialog program.
class TSystemOpenDialog : public TFrameFormOpenDialog {
 public:
  using TFrameFormOpenDialog::TFrameFormOpenDialog;
  bool Run(TFrameControl*) override {
    TFileDialogRequest request;
    request.FileName = FileName;
    request.Filter = Filter;
    request.FilterIndex = FilterIndex > 0 ? FilterIndex : 1;
    std::vector<String> names;
    if (!RunFileDialog(request, names)) return false;
    for (const String& name : names) Files->Add(name);
    return true;
  }
};

}  // namespace in_ovFrameDialogs

void InstallSystemFileDialogs() {
  OpenDialogFactory = [](TFormServices* owner, TFrameControl* control) -> TRef<TFrameFormOpenDialog> {
    return MakeRef<in_ovFrameDialogs::TSystemOpenDialog>(owner, control);
  };
}
