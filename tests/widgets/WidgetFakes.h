// Fixtures for the widget tests: a clipboard in memory installed as the
// process clipboard, and form services that keep the text-input client.
#pragma once

#include "app/ovClipbrd.h"
#include "app/ovTextInputClient.h"
#include "app/ovTimer2.h"
#include "forms/FormServicesFakes.h"

namespace widget_test {

// Ticks are driven by the test: the timer never runs by itself.
class TStillTimer : public TCustomTimer {
 public:
  TStillTimer() : TCustomTimer(1000) {}
  void Update() override {}
};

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
