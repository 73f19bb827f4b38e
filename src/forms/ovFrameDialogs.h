// File and folder requests of controls: small request objects whose Run shows
// the system dialog over the asking control's form. Neutral code gets them
// from the three factory hooks, which the platform's dialog module fills at
// start-up; until then the hooks are empty and no dialog can be asked for.
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "foundation/ovStrings.h"

class TFormServices;
class TFrameControl;

// Options bits.
inline constexpr int32_t kOpenMultiSelect = 1;
inline constexpr int32_t kSaveOverwritePrompt = 1;

// The base of the three requests: the form to own the dialog (nil: the form
// of Control) and the control on whose behalf it runs. Neither is owned.
class TFrameDialogRequest : public TRefObject {
 public:
  TFrameDialogRequest(TFormServices* owner, TFrameControl* control) : Owner(owner), Control(control) {}
  // Shows the dialog modally and fills the result fields; true when the user
  // chose.
  virtual bool Run(TFrameControl* control) = 0;
  // Owner, else the services of Control's form.
  TFormServices* OwnerServices() const;

  TFormServices* Owner;
  TFrameControl* Control;
};

class TFrameFormOpenDialog : public TFrameDialogRequest {
 public:
  TFrameFormOpenDialog(TFormServices* owner, TFrameControl* control);
  void Dispose() override;
  // Clears Files, runs, and succeeds only when a file was chosen; FileName
  // is then the first chosen file, else empty.
  bool Execute();

  TRef<TStringList> Files;
  int32_t Options = 0;
  String FileName;
  String Title;
  // Description and pattern pairs, every part followed by "|" but the last.
  String Filter;
  int32_t FilterIndex = 0;
};

class TFrameFormSaveDialog : public TFrameDialogRequest {
 public:
  using TFrameDialogRequest::TFrameDialogRequest;

  String FileName;
  int32_t Options = 0;
  String Filter;
  int32_t FilterIndex = 0;
  String Title;
  String DefaultExt;
};

class TFrameFormFolderDialog : public TFrameDialogRequest {
 public:
  using TFrameDialogRequest::TFrameDialogRequest;

  // The starting folder (also the browser's caption); the chosen one after
  // a successful run.
  String Folder;
};

using TOpenDialogFactory = std::function<TRef<TFrameFormOpenDialog>(TFormServices* owner, TFrameControl* control)>;
using TSaveDialogFactory = std::function<TRef<TFrameFormSaveDialog>(TFormServices* owner, TFrameControl* control)>;
using TFolderDialogFactory =
    std::function<TRef<TFrameFormFolderDialog>(TFormServices* owner, TFrameControl* control)>;
// Empty until the platform's dialogs are installed (winFrameDialogs).
extern TOpenDialogFactory OpenDialogFactory;
extern TSaveDialogFactory SaveDialogFactory;
extern TFolderDialogFactory FolderDialogFactory;
