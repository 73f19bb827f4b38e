// A form-services object without a window: bounds, flags and caption are
// plain fields, and the modal loop runs a test's function.
#pragma once

#include <functional>

#include "forms/ovFormServices.h"

// Setters count every call, including ones that change nothing, so a test can tell a repeated call
// from none. Everything not backed by a field does nothing or answers false.
class TFakeFormServices : public TFormServices {
 public:
  explicit TFakeFormServices(uint8_t kind = 0) : TFormServices(kind) {}
  String GetCaption() override { return caption; }
  void SetCaption(const String& text) override { caption = text; }
  bool GetFlag(int32_t flag) override { return flag >= 0 && flag < 5 && flags[flag]; }
  // An index outside 0 to 4 is dropped, and GetFlag reads it back as false, but the call still
  // counts in flagSets.
  void SetFlag(int32_t flag, bool value) override {
    if (flag >= 0 && flag < 5) flags[flag] = value;
    ++flagSets;
  }
  void GetBoundsRect(TRect& rect) override { rect = bounds; }
  void SetBoundsRect(const TRect& rect) override {
    bounds = rect;
    ++boundsSets;
  }
  bool IsForeground() override { return false; }
  TMenuServices* GetMenuServices() override { return menus; }
  bool ModalLoop(TFormServices* owner) override { return modal ? modal(owner) : false; }
  void UpdateNow() override {}
  void ShowOwned(TFormServices*) override {}
  void EndModal(int32_t) override {}
  void GetNormalBounds(TRect& rect) override { rect = bounds; }
  bool GetKeyState(uint32_t) override { return false; }

  String caption;
  bool flags[5] = {};
  int flagSets = 0;
  TRect bounds{};
  int boundsSets = 0;
  TMenuServices* menus = nullptr;
  std::function<bool(TFormServices*)> modal;
};

// Replaces the monitors' work areas for the life of the guard.
class TWorkAreasGuard {
 public:
  // The old hook is saved before the body overwrites it, and the lambda holds its own copy of the
  // areas, so the caller's list may go away. Nested guards must end in reverse order, or an outer
  // hook is restored too early.
  explicit TWorkAreasGuard(TWorkAreas areas) : saved_(WorkAreasHook) {
    WorkAreasHook = [areas] { return areas; };
  }
  ~TWorkAreasGuard() { WorkAreasHook = saved_; }
  TWorkAreasGuard(const TWorkAreasGuard&) = delete;
  TWorkAreasGuard& operator=(const TWorkAreasGuard&) = delete;

 private:
  TWorkAreasFunc saved_;
};
