// Fixtures for control tests: a frame device whose text layouts come from
// the fake font service, a root control with control styles of a chosen
// scheme and DPI, synthetic mouse and key records, and a paint pass of the
// whole tree through the software drawer into a memory bitmap.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "forms/DrawerTestTools.h"
#include "forms/FontFakes.h"
#include "forms/FrameFakes.h"
#include "forms/ovControlStyles.h"
#include "forms/ovDevDrawSurface.h"
#include "forms/ovFrameControls.h"
#include "forms/ovImageTextElement.h"
#include "forms/ovStylesStore.h"

namespace control_test {

class TTextDevice : public TFakeDevice {
 public:
  TRef<TTextElement> CreateTextLayout(StringView text, int32_t start, int32_t count, const TFontParams& font,
                                      int32_t flags) override {
    return CreateImageTextElement(text, start, count, font, flags);
  }
  void GetFontMetrics(TFontMetrics& m, const TFontParams& font) override {
    if (FontUtils) FontUtils->GetFontMetrics(m, font);
    else m = {};
  }
};

// A root with the styles of a scheme (0 light, 1 dark) at a DPI.
class TRootControl : public TFrameControl {
 public:
  TRootControl(TDrawFrame* frame, TControlStyles* styles) : TFrameControl(frame), styles_(styles) {}
  TControlStyles* GetStyles() override { return styles_.Get(); }

 private:
  TRef<TControlStyles> styles_;
};

class TPlainControl : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
};

struct TControlFixture {
  TRef<font_test::TFakeFontUtils> fonts = MakeRef<font_test::TFakeFontUtils>();
  font_test::TFontServiceScope scope{fonts};
  TRef<TTextDevice> dev = MakeRef<TTextDevice>();
  TRootControl* root = nullptr;

  explicit TControlFixture(int32_t scheme = 1, double dpi = 96, int32_t w = 200, int32_t h = 200)
      : TControlFixture(GetStylesStore(scheme), dpi, w, h) {}
  // Styles of a given store (kept alive by the caller).
  TControlFixture(TStylesStore* store, double dpi, int32_t w, int32_t h) {
    TControlStyles* styles = store ? new TControlStyles(store, TDeviceDpi{dpi, dpi}) : nullptr;
    root = new TRootControl(TDrawFrame::CreateRoot(dev.Get()), styles);
    if (styles) styles->Release();
    root->SetSize(w, h);
  }
  ~TControlFixture() {
    root->Release();
    LockFrames();
    UnlockFrames();
  }
  TControlFixture(const TControlFixture&) = delete;
  TControlFixture& operator=(const TControlFixture&) = delete;

  // Places the frames and paints the tree on white; the drawer keeps the
  // pixels.
  TRef<drawer_test::TMemDrawer> Paint(uint32_t background = 0xFFFFFFFF) {
    const TRect all{0, 0, root->Width, root->Height};
    dev->UpdateFrames(root->Frame, {0, 0}, all);
    auto drawer = drawer_test::MakeDrawer(root->Width, root->Height, background);
    auto surface = MakeRef<TDevDrawSurface>(drawer.Get());
    surface->OnPaint = [&](TDevDrawSurface* s) { dev->PaintFrames(*s, root->Frame, {0, 0}, all); };
    surface->Paint(all);
    surface->OnPaint = nullptr;
    return drawer;
  }

  // One mouse record dispatched from the root (root coordinates).
  int32_t Mouse(uint8_t kind, int32_t x, int32_t y, uint32_t button = mbLeft, TShiftState shift = 0) {
    dev->UpdateFrames(root->Frame, {0, 0}, {0, 0, root->Width, root->Height});
    return dev->DispatchMouse(root->Frame, {x, y}, {x, y}, shift, kind, button, true);
  }
  bool Key(uint8_t kind, uint16_t code, TShiftState shift = 0) {
    auto key = MakeRef<TKeyboardData>();
    key->Kind = kind;
    key->KeyCode = code;
    key->Shift = shift;
    root->DispatchKey(*key);
    return key->Handled;
  }
};

// Counts the events of one code fired by the controls it watches.
class TEventCounter : public TEventHandler {
 public:
  TEventCounter(TFrameControl* c, int32_t code) { c->GetEvents()->AddHandler(code, this); }
  void HandleEvent(TRefObject*, int32_t, TRefObject*) override { ++count; }
  int count = 0;
};

// A store parsed from sheet text; nil when it does not parse.
inline TRef<TStylesStore> StoreFromText(const std::string& text, StringView scheme = u"darkcolors") {
  auto s = MakeRef<TMemoryStream>();
  s->WriteData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0,
               static_cast<int32_t>(text.size()));
  s->SetPosition(0);
  return TStylesStore::Create(s.Get(), scheme);
}

}  // namespace control_test
