/*
 * Shows a large content panel through a clipping view and scrolls it by giving the content a
 * negative position. Children made on the box land on Content, while the bars sit on the box
 * beside View. Arrange decides which bars exist, sizes the view and fits offset and bars to each
 * other; it runs when the box or the content changes size or the content moves. Bar changes come
 * back through HandleEvent, which moves the content and so leads to Arrange again.
 */
#include "widgets/ovFrameScrollBox.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovNumeric.h"

namespace {

constexpr int32_t kMinBarLength = 48;

TFramePanel* NewClearPanel(TDrawFrame* frame) {
  auto* p = new TFramePanel(frame);
  p->SetColor(0);
  p->MouseMode = 0;
  return p;
}

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

TFrameScrollBox::TFrameScrollBox(TDrawFrame* frame) : TFrameControl(frame) {
  BarFactory = ScrollBarFactoryHook;
  // The view goes onto the box's own frame; child frames asked of the box later go to Content.
  View = NewClearPanel(TFrameControl::CreateChildFrame());
  View->SetClipChildren(true);
  Content = NewClearPanel(View->CreateChildFrame());
  Content->GetEvents()->AddHandlers({ceResized, ceMoved}, this);
}

void TFrameScrollBox::Dispose() {
  // Cleared before the base class tears down, so an event or layout that arrives meanwhile finds
  // null and returns.
  HBar = VBar = nullptr;
  View = Content = nullptr;
  TFrameControl::Dispose();
}

TDrawFrame* TFrameScrollBox::CreateChildFrame() {
  if (makingBar_ || !Content) return TFrameControl::CreateChildFrame();
  return Content->CreateChildFrame();
}

bool TFrameScrollBox::ContainsPoint(int32_t, int32_t) { return false; }

TFrameScrollBar* TFrameScrollBox::MakeBar(uint8_t kind) {
  if (!BarFactory) return nullptr;
  // Sends the bar's frame to the box itself; on Content the bar would scroll away with it. The
  // flag is cleared on a throw as well.
  makingBar_ = true;
  TFrameScrollBar* bar = nullptr;
  try {
    bar = BarFactory(this, kind, String());
  } catch (...) {
    makingBar_ = false;
    throw;
  }
  makingBar_ = false;
  if (!bar) return nullptr;
  bar->GetEvents()->AddHandler(ceChanged, this);
  if (kind == 3) bar->SetSize(Width, 0);
  else bar->SetSize(0, Height);
  return bar;
}

void TFrameScrollBox::FreeBar(TFrameScrollBar*& bar) {
  // The member is cleared before the release, so code that runs during it no longer sees the bar.
  if (TFrameScrollBar* b = std::exchange(bar, nullptr)) b->Release();
}

void TFrameScrollBox::ApplySteps(TFrameScrollBar* bar, int64_t range, TScrollSteps steps) {
  if (!bar || range <= 0) return;
  bar->SetSmallChange(float(double(steps.Line) / double(range)));
  bar->SetLargeChange(float(double(steps.Page) / double(range)));
}

void TFrameScrollBox::Arrange() {
  if (!View || !Content) return;
  const int32_t W = Width, H = Height;
  if (AutoScrollBars) {
    int64_t a = W, b = H;
    uint32_t set = 0;
    // One bar takes room from the other axis, so the width is tested again after a vertical bar is
    // added. With a box of 200 x 100, bars of 16 and content of 190 x 150, the height calls for a
    // vertical bar; the 184 left is less than 190, so a horizontal one follows. The loop ends
    // because each flag is set once.
    for (;;) {
      if (a < Content->Width && !(set & sbHorizontal)) {
        set |= sbHorizontal;
        if (!HBar) HBar = MakeBar(3);
        if (HBar) b -= HBar->Height;
      }
      if (b >= Content->Height || (set & sbVertical)) break;
      set |= sbVertical;
      if (!VBar) VBar = MakeBar(2);
      if (VBar) a -= VBar->Width;
    }
    BarSet = set;
  }
  if (BarSet & sbHorizontal) {
    if (!HBar) HBar = MakeBar(3);
  } else {
    FreeBar(HBar);
  }
  if (BarSet & sbVertical) {
    if (!VBar) VBar = MakeBar(2);
  } else {
    FreeBar(VBar);
  }
  if (!View || !Content) return;  // a bar's handler freed the box
  if (VBar && HBar) {
    VBar->SetSize(VBar->Width, std::max(kMinBarLength, H - HBar->Height));
    HBar->SetSize(std::max(kMinBarLength, W - VBar->Width), HBar->Height);
  } else if (VBar) {
    VBar->SetSize(VBar->Width, std::max(kMinBarLength, H));
  } else if (HBar) {
    HBar->SetSize(std::max(kMinBarLength, W), HBar->Height);
  }
  int32_t a = W, b = H;
  if (VBar) {
    VBar->TFrameControl::SetPosition(W - VBar->Width, 0);
    a = W - VBar->Width;
  }
  if (HBar) {
    HBar->TFrameControl::SetPosition(0, H - HBar->Height);
    b = H - HBar->Height;
  }
  View->SetSize(a, b);
  if (VBar) ArrangeAxis(VBar, true, View->Height);
  // Content is tested again because moving it for the first axis sends events that may dispose the
  // box.
  if (HBar && Content) ArrangeAxis(HBar, false, View->Width);
}

void TFrameScrollBox::ArrangeAxis(TFrameScrollBar* bar, bool vertical, int32_t viewSize) {
  const int64_t size = vertical ? Content->Height : Content->Width;
  const TPoint pos = Content->GetPosition();
  const int64_t offset = vertical ? pos.Y : pos.X;
  int64_t e = size - viewSize;
  const bool enabled = e >= 1 && size >= 1;
  bar->SetEnabled(enabled);
  e = std::max<int64_t>(e, 0);
  // Limits the offset to the overflow e. Content of 500 in a view of 200 gives e = 300, so a
  // position of -350 becomes -300, with the bar at 1.0 and a visible share of 0.4; a positive
  // position becomes 0.
  const int64_t g = offset < 0 ? std::min(e, -offset) : 0;
  // Moving the content sends ceMoved, which enters Arrange again; that nested pass finds the
  // offset already right and moves nothing.
  if (offset != -g) {
    if (vertical) Content->SetPosition(pos.X, Clamp32(-g));
    else Content->SetPosition(Clamp32(-g), pos.Y);
  }
  if (enabled) bar->SetPosition(float(double(g) / double(e)), float(double(viewSize) / double(size)), true);
  ApplySteps(bar, size - viewSize, vertical ? VSteps : HSteps);
}

void TFrameScrollBox::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  TFrameControl::HandleEvent(sender, tag, data);
  if (!Content || !View) return;
  if (tag == ceChanged && sender && (sender == HBar || sender == VBar)) {
    const bool vertical = sender == VBar;
    const int64_t range = vertical ? int64_t{Content->Height} - View->Height : int64_t{Content->Width} - View->Width;
    const double pos = static_cast<TFrameScrollBar*>(sender)->Position;
    // A range of 300 and a bar at 0.25 put the content at -75. Content smaller than the view gives
    // a negative range, which is held at 0.
    const int64_t c = std::max<int64_t>(0, RoundHalfEven64(std::nearbyint(double(range) * pos)));
    const TPoint p = Content->GetPosition();
    if (vertical && p.Y != -c) Content->SetPosition(p.X, Clamp32(-c));
    else if (!vertical && p.X != -c) Content->SetPosition(Clamp32(-c), p.Y);
  } else if ((tag == ceResized || tag == ceMoved) && sender == Content) {
    Arrange();
    Changed(nullptr);
  }
}

void TFrameScrollBox::Resized() {
  Arrange();
  if (Frame) {
    Frame->SetClipRect({0, 0, Width, Height});
    Frame->SetClipping(true);
  }
  TFrameControl::Resized();
}

// Switching it off keeps the bars last chosen, since BarSet holds them; from then on SetScrollBars
// can change them.
void TFrameScrollBox::SetAutoScrollBars(bool value) {
  if (AutoScrollBars == value) return;
  AutoScrollBars = value;
  Arrange();
}

void TFrameScrollBox::SetScrollBars(uint32_t flags) {
  // While the bars are automatic the request is dropped, not kept for later.
  if (AutoScrollBars || flags == BarSet) return;
  BarSet = flags;
  Arrange();
  Changed(nullptr);
}

void TFrameScrollBox::SetVerticalSteps(int32_t line, int32_t page) {
  if (VSteps.Line == line && VSteps.Page == page) return;
  // Stored even when there is no vertical bar; ArrangeAxis applies the steps once one exists.
  VSteps = {line, page};
  if (Content && View) ApplySteps(VBar, int64_t{Content->Height} - View->Height, VSteps);
}
