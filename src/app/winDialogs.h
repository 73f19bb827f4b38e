// The file dialogs as objects: pick files to open, a file name to save to,
// or a folder. Execute runs the desktop's own dialog (winXPFileDialogs) and
// answers whether the user confirmed.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovStrings.h"
#include "foundation/ovString.h"
#include "platform/win32/winMessages.h"

// Option bits.
inline constexpr uint32_t ofReadOnly = 1u << 0;
inline constexpr uint32_t ofOverwritePrompt = 1u << 1;
inline constexpr uint32_t ofHideReadOnly = 1u << 2;
inline constexpr uint32_t ofNoChangeDir = 1u << 3;
inline constexpr uint32_t ofShowHelp = 1u << 4;
inline constexpr uint32_t ofNoValidate = 1u << 5;
inline constexpr uint32_t ofAllowMultiSelect = 1u << 6;
inline constexpr uint32_t ofExtensionDifferent = 1u << 7;
inline constexpr uint32_t ofPathMustExist = 1u << 8;
inline constexpr uint32_t ofFileMustExist = 1u << 9;
inline constexpr uint32_t ofCreatePrompt = 1u << 10;
inline constexpr uint32_t ofShareAware = 1u << 11;
inline constexpr uint32_t ofNoReadOnlyReturn = 1u << 12;
inline constexpr uint32_t ofNoTestFileCreate = 1u << 13;
inline constexpr uint32_t ofNoNetworkButton = 1u << 14;
inline constexpr uint32_t ofNoLongNames = 1u << 15;
inline constexpr uint32_t ofNoDereferenceLinks = 1u << 16;
inline constexpr uint32_t ofEnableIncludeNotify = 1u << 17;
inline constexpr uint32_t ofEnableSizing = 1u << 18;
inline constexpr uint32_t ofDontAddToRecent = 1u << 19;
inline constexpr uint32_t ofForceShowHidden = 1u << 20;

class TCommonDialog : public TRefObject {
 public:
  // A zero owner becomes the application's window when there is one.
  explicit TCommonDialog(win32::HWND owner);
  virtual bool Execute() = 0;
  // Execute inside a native modal loop (NativeModalDepth raised by one).
  bool Run();

  win32::HWND Owner = 0;
};

class TSaveDialog : public TCommonDialog {
 public:
  explicit TSaveDialog(win32::HWND owner = 0);
  void Dispose() override;
  // Files is emptied when the dialog starts; on success FileName is the
  // first chosen name and Files holds them all. A cancelled or failed
  // dialog leaves FileName as it was. The current folder is kept. The
  // dialog belongs to Owner, which is made active again afterwards.
  bool Execute() override;

  uint32_t Options = ofHideReadOnly | ofEnableSizing;  // hex 40004
  String InitialDir;
  String FileName;
  String DefaultExt;
  int32_t FilterIndex = 1;  // 1-based
  // Descriptions and pattern lists alternating, joined by "|"; the
  // patterns of one entry are separated by ";".
  String Filter;
  TRef<TStringList> Files;
  // The dialog's title; empty: the dialog program's own.
  String Title;

 protected:
  bool ExecuteKind(bool save, bool pickFolder);
};

class TOpenDialog : public TSaveDialog {
 public:
  explicit TOpenDialog(win32::HWND owner = 0) : TSaveDialog(owner) {}
  bool Execute() override;

  uint8_t Preview = 0;     // a picture preview (the desktop dialog decides)
  uint8_t PickFolder = 0;  // choose a folder instead of files
};
