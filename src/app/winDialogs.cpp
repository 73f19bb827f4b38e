#include "app/winDialogs.h"

#include <vector>

#include "app/winApplication.h"
#include "app/winXPFileDialogs.h"
#include "platform/win32/winFiles.h"
#include "platform/win32/winWindows.h"

using namespace win32;

namespace {

String CurrentFolder() {
  char16_t buffer[4096];
  const DWORD n = GetCurrentDirectoryW(4096, buffer);
  return n > 0 && n < 4096 ? String(buffer, n) : String();
}

}  // namespace

TCommonDialog::TCommonDialog(HWND owner) : Owner(owner) {
  if (Owner == 0)
    if (auto* app = dynamic_cast<TCustomWinApplication*>(Application)) Owner = app->Handle();
}

bool TCommonDialog::Run() {
  ++NativeModalDepth;
  struct TDepth {
    ~TDepth() { --NativeModalDepth; }
  } depth;
  return Execute();
}

TSaveDialog::TSaveDialog(HWND owner) : TCommonDialog(owner), Files(MakeRef<TStringList>()) {}

void TSaveDialog::Dispose() {
  Files = nullptr;
  TCommonDialog::Dispose();
}

bool TSaveDialog::ExecuteKind(bool save, bool pickFolder) {
  const String folder = CurrentFolder();
  Files->Clear();
  TFileDialogRequest r;
  r.Save = save;
  r.PickFolder = pickFolder;
  r.MultiSelect = (Options & ofAllowMultiSelect) != 0;
  r.OverwritePrompt = (Options & ofOverwritePrompt) != 0;
  r.InitialDir = InitialDir;
  r.FileName = FileName;
  r.DefaultExt = DefaultExt;
  r.Filter = Filter;
  r.FilterIndex = FilterIndex;
  r.Title = Title;
  r.Owner = Owner;
  std::vector<String> names;
  const bool ok = RunFileDialog(r, names);
  if (!folder.empty() && CurrentFolder() != folder) SetCurrentDirectoryW(folder);
  if (Owner != 0 && IsWindowVisible(Owner)) SetActiveWindow(Owner);
  if (!ok) return false;
  for (const String& n : names) Files->Add(n);
  FileName = names.front();
  return true;
}

bool TSaveDialog::Execute() { return ExecuteKind(true, false); }

bool TOpenDialog::Execute() { return ExecuteKind(false, PickFolder != 0); }
