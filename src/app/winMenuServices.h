// The menu services of a native form window: popups of menu descriptions
// become tracked native menus, whose chosen item fires event 13 on the
// description that holds it; the main menu bar is a native bar attached to
// the form's window (owner-drawn with the style sheet's colours when the
// sheet is dark). Installs MenuServicesFactory and ShellMenuDescFactory at
// start-up.
//
// GUI thread only.
#pragma once

#include <cstdint>

#include "app/ovMenuServices.h"
#include "app/winMenu2.h"
#include "foundation/ovColors.h"
#include "foundation/ovFontParams.h"

class TFormController;
class TWinMenuServices;

class TMenuTheme : public TRefObject {
 public:
  TFontParams Font;  // Color: text, Color2: background
  TFColor Background{};
  TFColor HighlightText{};
  TFColor Highlight{};
  TFColor DisabledText{};
};

class TWinMainMenuItem : public TMainMenuItem {
 public:
  void Dispose() override;
  void Update() override;
  void UpdateSubMenu() override;

  TWinMenuServices* Services = nullptr;
  TOvMenuItem* BarItem = nullptr;  // held by the bar
  uint8_t RebuildOnPopup = 0;

 private:
  friend class TWinMenuServices;
  void DropDownOpening(TRefObject* sender);
};

class TWinMenuServices : public TMenuServices {
 public:
  // theme may be nil; the services take a reference on it.
  TWinMenuServices(TFormController* controller, TMenuTheme* theme);
  void Dispose() override;

  TMainMenuItem* CreateMainMenuItem(const String& caption) override;
  void Popup(int32_t x, int32_t y, TMenuDesc* menu) override;
  void UpdateMainMenu() override;

  // Builds the native menu m from the description d (reusing m's items).
  void BuildMenu(TMenuDesc* d, TOvMenu* m);

  TFormController* Controller = nullptr;
  TRef<TMenuTheme> Theme;
  TRef<TOvMenu> MainMenu;
  TRef<TOvMenu> PopupMenu;

 private:
  void ItemChosen(TRefObject* sender);
  void MeasureBarItem(TOvMenuItem* item, int32_t& width, int32_t& height);
  void DrawBarItem(TOvMenuItem* item, win32::HDC dc, const win32::RECT& rect, bool selected);
};

// The theme of a dark style sheet (nil for a light one).
TRef<TMenuTheme> MakeMenuTheme(const TMenuStyleInfo& styles);
