// Fakes for the draw-form tests: a controller without a window whose
// capture, cursor and client origin the test sets, drawers of either kind
// over memory bitmaps, and a surface factory that makes them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "DrawerTestTools.h"
#include "forms/ovDrawForm.h"

namespace form_test {

// Every setter declines, so the form applies the change itself.
class TFakeController : public TWindowlessFormController {
 public:
  explicit TFakeController(TOvForm* form) : TWindowlessFormController(form, {0, 0, 64, 48}) {}
  bool HasMouseCapture() override { return Captured; }
  win32::POINT ClientToScreen(win32::POINT p) override { return {p.x + Origin.x, p.y + Origin.y}; }
  win32::POINT ScreenToClient(win32::POINT p) override { return {p.x - Origin.x, p.y - Origin.y}; }
  bool IsPointOnForm(win32::POINT screen) override {
    return !Covered && TFormController::IsPointOnForm(screen);
  }
  bool SetCursor(int32_t id) override {
    Cursors.push_back(id);
    return false;
  }
  void Close() override {
    const uint8_t action = QueryClose();
    if (action == caHide || action == caFree) form_->SetVisible(false);
  }
  void SetCapture() override { Captured = true; }
  void ReleaseCapture() override { Captured = false; }
  win32::POINT GetClientOrigin() override { return Origin; }
  win32::HWND Handle() override { return 7; }
  // The modal loop is the test's: it runs OnModal instead.
  void ShowModal(TFormController*) override {
    if (OnModal) OnModal();
  }

  bool Captured = false;
  bool Covered = false;  // another window lies over the client
  win32::POINT Origin{100, 200};
  std::vector<int32_t> Cursors;
  std::function<void()> OnModal;
};

inline const TControllerFactory kFakeController = [](TOvForm* f) { MakeRef<TFakeController>(f); };

inline TFakeController& Ctl(TOvForm* f) { return *static_cast<TFakeController*>(f->Controller()); }

// A software drawer that says it is the 3D one (for mode switches).
class TMemKind1Drawer : public drawer_test::TMemDrawer {
 public:
  int32_t GetKind() override { return 1; }
};

// Installs, for the life of the object, a factory that gives mode 1 a
// kind-1 drawer when Have3D and mode 0 (or no 3D) a software drawer.
struct TFakeFactories {
  TFakeFactories() : saved(SurfaceFactory()) {
    SurfaceFactory() = [this](TDrawForm* form, uint8_t mode) {
      ++calls;
      TRef<TDevDrawer> d;
      if (mode == 1 && Have3D)
        d = MakeRef<TMemKind1Drawer>();
      else
        d = MakeRef<drawer_test::TMemDrawer>();
      form->SetSurface(MakeRef<TDevDrawSurface>(d.Get()).Get());
      return true;
    };
  }
  ~TFakeFactories() { SurfaceFactory() = saved; }
  TSurfaceFactory saved;
  bool Have3D = true;
  int calls = 0;
};

// The pixel (x, y) of a form's software back buffer.
inline drawer_test::Px FormPixel(TDrawForm* f, int32_t x, int32_t y) {
  auto* d = static_cast<TSysDevDrawer*>(f->Surface()->Drawer());
  return drawer_test::At(d->Buffer(), x, y);
}

}  // namespace form_test
