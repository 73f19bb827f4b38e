// Shared fixtures of the widget tests: lists filled from a short
// description, push buttons of a fixed size made through the button factory
// hook, form services that record how the modal loop was ended or keep the
// text-input client, and a clipboard in memory installed as the process
// clipboard.
#pragma once

#include <string>
#include <vector>
#include "app/ovClipbrd.h"
#include "app/ovTextInputClient.h"
#include "app/ovTimer2.h"
#include "common/StillTimer.h"
#include "forms/ControlFakes.h"
#include "forms/FormServicesFakes.h"
#include "forms/ovCommFrameControls.h"
#include "widgets/ovFrameList.h"

namespace widget_test {

// "a,-,!b,c": text items, "-" a divider, a leading "!" a disabled item.
inline void FillList(TFrameList* list, const std::string& desc) {
  size_t start = 0;
  while (start <= desc.size()) {
    size_t end = desc.find(',', start);
    if (end == std::string::npos) end = desc.size();
    std::string part = desc.substr(start, end - start);
    if (part == "-") {
      list->InsertDivider(list->GetCount(), -1);
    } else if (!part.empty()) {
      const bool disabled = part[0] == '!';
      TFrameListItem* item = list->AddTextItem(FromUTF8(disabled ? part.substr(1) : part));
      if (disabled) item->SetEnabled(false);
    }
    start = end + 1;
  }
}

inline int FocusedIndex(TFrameList* list) {
  TFrameListItem* f = list->GetFocusedItem();
  return f ? f->ItemIndex : -1;
}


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


using testing_timer::TStillTimer;

class TMemClipbrd : public TClipbrd {
 public:
  TMemClipbrd() { InitSequence(); }
  String GetText() override { return text; }
  int32_t SequenceNumber() override { return sequence; }
  bool TextEquals(StringView t, bool) override { return text.starts_with(t); }
  TRef<TRefObject> GetImage() override { return nullptr; }

  String text;
  int32_t sequence = 1;
  int32_t writes = 0;

 protected:
  void DoSetText(StringView t) override {
    text = String(t);
    ++sequence;
    ++writes;
  }
  void DoSetImage(TRefObject*) override {}
};

// Installs a memory clipboard (or none) as Clipboard for the scope, on a
// timer that never ticks by itself.
class TClipboardScope {
 public:
  explicit TClipboardScope(bool withClipboard = true) : saved_(Clipboard) {
    FreeMultiTimer();
    savedFactory_ = TimerFactory;
    TimerFactory = []() -> TRef<TCustomTimer> { return MakeRef<TStillTimer>(); };
    if (withClipboard) clip = MakeRef<TMemClipbrd>();
    Clipboard = clip.Get();
  }
  ~TClipboardScope() {
    Clipboard = saved_;
    clip.Reset();
    FreeMultiTimer();
    TimerFactory = savedFactory_;
  }
  TClipboardScope(const TClipboardScope&) = delete;
  TClipboardScope& operator=(const TClipboardScope&) = delete;

  TRef<TMemClipbrd> clip;

 private:
  TClipbrd* saved_;
  TTimerFactoryFunc savedFactory_ = nullptr;
};

class TInputFormServices : public TFakeFormServices {
 public:
  void SetTextInputClient(TTextInputClient* c) override {
    client = c;
    ++sets;
  }
  TTextInputClient* GetTextInputClient() override { return client; }

  TTextInputClient* client = nullptr;
  int sets = 0;
};

}  // namespace widget_test
