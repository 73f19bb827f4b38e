// Shared fixtures of the widget tests: push buttons of a fixed size made
// through the button factory hook, and form services that record how the
// modal loop was ended.
#pragma once

#include <vector>

#include "forms/FormServicesFakes.h"
#include "forms/ovCommFrameControls.h"

namespace widget_test {

class TFixedButton : public TFrameButton {
 public:
  TFixedButton(TDrawFrame* frame, int32_t w, int32_t h) : TFrameButton(frame) { SetSize(w, h); }
};

// Installs a factory of w x h buttons until the end of the scope.
class TFixedButtonScope {
 public:
  TFixedButtonScope(int32_t w, int32_t h) : saved_(ButtonFactoryHook) {
    ButtonFactoryHook = [w, h](TFrameControl* parent, StringView name) -> TFrameControl* {
      auto* b = new TFixedButton(parent->CreateChildFrame(), w, h);
      b->SetName(name);
      return b;
    };
  }
  ~TFixedButtonScope() { ButtonFactoryHook = saved_; }
  TFixedButtonScope(const TFixedButtonScope&) = delete;
  TFixedButtonScope& operator=(const TFixedButtonScope&) = delete;

 private:
  TControlFactory saved_;
};

class TModalServices : public TFakeFormServices {
 public:
  TModalServices() : TFakeFormServices(kFormKindDialog) {}
  void EndModal(int32_t result) override { Results.push_back(result); }
  std::vector<int32_t> Results;
};

}  // namespace widget_test
