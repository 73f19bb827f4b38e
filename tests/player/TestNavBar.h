// A navigation bar of the tests' own: its picture is one colour of a
// known size, it remembers what its host wired and the mouse events it
// received, and a press on its left half clicks its first button (with
// ClickOnRelease, the release there, as the button bar clicks).
#pragma once

#include <algorithm>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "show/CustomNavBar.h"

namespace player_test {

class TTestBar : public TCustomNavBar {
 public:
  int32_t W = 40, H = 10;
  uint32_t Color = 0xFF00FF00;
  std::vector<std::vector<int32_t>> Events;  // {button, x, y, kind}
  bool ExitWired = false;
  bool ClickOnRelease = false;
  void Load(TRef<TIniFile>, const String&) override {
    Names = MakeRef<TStringList>();
    Names->Add(u"pause");
    ExitWired = static_cast<bool>(OnExitChanged);
  }
  void SetButtons(const std::vector<int32_t>& indexes, int32_t count) override {
    Buttons.assign(indexes.begin(), indexes.begin() + std::min<size_t>(indexes.size(), static_cast<size_t>(count)));
  }
  void MouseEvent(int32_t button, uint8_t, int32_t x, int32_t y, uint8_t action) override {
    Events.push_back({button, x, y, action});
    // A press (or release) on the left half clicks the first button.
    if (action == (ClickOnRelease ? kMouseUp : kMouseDown) && x < W / 2 && !Buttons.empty() && OnClick)
      OnClick(this, 0);
  }
  void Update(double) override {
    if (Picture) return;
    Picture = CreateSysBitmap(W, H, pfA8R8G8B8);
    FillSysBitmapRect(*Picture, TRect{0, 0, W, H}, Color);
    if (OnChanged) OnChanged(this, {0, 0, W, H});
  }
  void SetVolume(double) override {}
  void SetMaxWidth(int32_t) override {}
  void FitToHeight(int32_t) override {}
  void SetScale(double) override {}
};

// The bars the factory made, newest last.
inline std::vector<TRef<TTestBar>>& Bars() {
  static std::vector<TRef<TTestBar>> bars;
  return bars;
}

// Makes the factory hand out test bars; returns the factory it replaced.
inline TNavBarFactory InstallTestBars() {
  TNavBarFactory previous = NavBarFactory();
  NavBarFactory() = [](const String&) {
    Bars().push_back(MakeRef<TTestBar>());
    return TRef<TCustomNavBar>(Bars().back().Get());
  };
  return previous;
}

}  // namespace player_test
