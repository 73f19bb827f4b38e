// Form services for popup tests without a window: each has a root control
// with control styles on its own text device whose screen origin follows
// the bounds; showing and closing only flip the shown flag (closing asks
// the close query first). A guard installs them as the form allocator and
// replaces the monitors.
#pragma once

#include <vector>

#include "forms/ControlFakes.h"
#include "forms/FormServicesFakes.h"
#include "widgets/ovPopupForm.h"

namespace widget_test {

class TPopupFakeServices : public TFakeFormServices {
 public:
  explicit TPopupFakeServices(uint8_t kind) : TFakeFormServices(kind) {
    dev = MakeRef<control_test::TTextDevice>();
    dev->screenOrigin = {0, 0};
    TStylesStore* store = GetStylesStore(CurrentColorScheme);
    auto* styles = new TControlStyles(store, TDeviceDpi{96, 96});
    root = new control_test::TRootControl(TDrawFrame::CreateRoot(dev.Get()), styles);
    styles->Release();
    SetRootControl(root);
  }
  void Dispose() override {
    SetRootControl(nullptr);
    if (auto* r = std::exchange(root, nullptr)) r->Release();
    TFakeFormServices::Dispose();
  }
  void SetBoundsRect(const TRect& rect) override {
    TFakeFormServices::SetBoundsRect(rect);
    dev->screenOrigin = {rect.Left, rect.Top};
    if (root) root->SetSize(rect.Right - rect.Left, rect.Bottom - rect.Top);
  }
  void ShowOwned(TFormServices* owner) override {
    flags[ffShown] = true;
    shownOwner = owner;
    ++shows;
  }
  void EndModal(int32_t) override {
    if (!flags[ffShown]) return;
    if (!OnCloseQuery || OnCloseQuery()) flags[ffShown] = false;
  }
  bool Key(uint8_t kind, uint16_t code, TShiftState shift = 0) {
    auto key = MakeRef<TKeyboardData>();
    key->Kind = kind;
    key->KeyCode = code;
    key->Shift = shift;
    root->DispatchKey(*key);
    return key->Handled;
  }

  TRef<control_test::TTextDevice> dev;
  control_test::TRootControl* root = nullptr;
  TFormServices* shownOwner = nullptr;
  int shows = 0;
};

// Popup forms come from TPopupFakeServices and the monitors are the given
// rectangles for the life of the guard.
class TPopupScope {
 public:
  explicit TPopupScope(std::vector<TRect> monitors = {{0, 0, 1000, 800}})
      : savedAlloc_(AllocFormFunc), savedMonitor_(MonitorFromRectHook), areas_(TWorkAreas{monitors, 0}) {
    AllocFormFunc = [this](uint8_t kind, uint32_t) -> TRef<TFormServices> {
      auto s = MakeRef<TPopupFakeServices>(kind);
      made.push_back(s.Get());
      return s;
    };
    MonitorFromRectHook = [monitors](const TRect& r, TRect& m) {
      int64_t best = 0;
      bool found = false;
      for (const TRect& a : monitors) {
        const int64_t w = std::min<int64_t>(r.Right, a.Right) - std::max<int64_t>(r.Left, a.Left);
        const int64_t h = std::min<int64_t>(r.Bottom, a.Bottom) - std::max<int64_t>(r.Top, a.Top);
        if (w > 0 && h > 0 && w * h > best) {
          best = w * h;
          m = a;
          found = true;
        }
      }
      return found;
    };
  }
  ~TPopupScope() {
    AllocFormFunc = savedAlloc_;
    MonitorFromRectHook = savedMonitor_;
  }
  TPopupScope(const TPopupScope&) = delete;
  TPopupScope& operator=(const TPopupScope&) = delete;

  std::vector<TPopupFakeServices*> made;  // not owned

 private:
  TAllocFormFunc savedAlloc_;
  TMonitorFromRectFunc savedMonitor_;
  TWorkAreasGuard areas_;
};

inline TPopupFakeServices* FakeOf(TPopupForm* p) { return static_cast<TPopupFakeServices*>(p->FormServices()); }

}  // namespace widget_test
