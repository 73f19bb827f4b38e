/*
 * Links a form's draw surface to the window's paint message. Refresh invalidates an area and
 * forces a paint message, during which HandlePaintMessage sees Refreshing above 0 and copies the
 * back buffer; otherwise it calls Paint. The factory puts such a surface on a form and routes the
 * controller's paint messages to it.
 */
#include "forms/winDrawForm.h"

#include <algorithm>

#include "app/winForms.h"
#include "platform/win32/winGdi.h"

TWinDrawSurface::TWinDrawSurface(TDevDrawer* drawer) : TDevDrawSurface(drawer) {
  refreshParams_ = MakeRef<TWinRefreshParams>();
}

void TWinDrawSurface::Refresh(const TRect& rect) {
  if (IsEmptyRect(rect) || Drawer() == nullptr) return;
  TDevDrawer* d = Drawer();
  // Clipping is done in drawer coordinates, before the origin is added: a Left of 10 becomes -22
  // and is cut to 0.
  const int64_t l = std::max<int64_t>(int64_t{rect.Left} - 32, 0);
  const int64_t t = std::max<int64_t>(int64_t{rect.Top} - 32, 0);
  const int64_t r = std::min<int64_t>(int64_t{rect.Right} + 32, d->Width());
  const int64_t b = std::min<int64_t>(int64_t{rect.Bottom} + 32, d->Height());
  if (l >= r || t >= b) return;
  const win32::RECT area{int32_t(l + d->Origin().X), int32_t(t + d->Origin().Y), int32_t(r + d->Origin().X),
                         int32_t(b + d->Origin().Y)};
  win32::InvalidateRect(d->Target(), &area, win32::FALSE);
  // Counted by an object, so that the count drops again even when painting throws.
  struct TCount {
    int32_t& N;
    explicit TCount(int32_t& n) : N(n) { ++N; }
    ~TCount() { --N; }
  } refreshing(Refreshing);
  // UpdateWindow sends the paint message before it returns, so Refreshing must be raised by now.
  win32::UpdateWindow(d->Target());
}

void TWinDrawSurface::HandlePaintMessage(win32::HWND window, TWndMessage& msg, bool& handled) {
  win32::PAINTSTRUCT ps;
  win32::BeginPaint(window, &ps);
  // Ends the paint on every way out, including the early returns below; BeginPaint needs its
  // matching EndPaint.
  struct TEnd {
    win32::HWND W;
    win32::PAINTSTRUCT& Ps;
    ~TEnd() { win32::EndPaint(W, &Ps); }
  } end{window, ps};
  handled = true;
  msg.Result = 0;
  if (refreshParams_) refreshParams_->DC = ps.hdc;
  TRect target{0, 0, 0, 0};
  if (TDevDrawer* d = Drawer())
    target = {d->Origin().X, d->Origin().Y, int32_t(std::min<int64_t>(int64_t{d->Origin().X} + d->Width(), INT32_MAX)),
              int32_t(std::min<int64_t>(int64_t{d->Origin().Y} + d->Height(), INT32_MAX))};
  TRect area{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
  // An empty update rectangle is taken as a request for the drawer's whole area.
  if (IsEmptyRect(area)) area = target;
  if (!IntersectRect(area, target) || !refreshParams_) return;
  refreshParams_->Rect = area;
  refreshParams_->Target = window;
  bool presented = false;
  if (Refreshing > 0 && Drawer()) presented = Drawer()->Present(refreshParams_.Get());
  // Painting stops a paint message that arrives during Paint from starting a second one.
  if (presented || Painting != 0) return;
  struct TCount {
    int32_t& N;
    explicit TCount(int32_t& n) : N(n) { ++N; }
    ~TCount() { --N; }
  } painting(Painting);
  Paint(area);
}

void TWinDrawSurface::Dispose() {
  refreshParams_.Reset();
  TDevDrawSurface::Dispose();
}

bool TWinSurfaceFactory::operator()(TDrawForm* form, uint8_t mode) const {
  bool result = false;
  // The previous factory runs only for a form without a surface; its surface may then be replaced
  // below, keeping its drawer.
  if (form->Surface() == nullptr && Previous) result = Previous(form, mode);
  auto* controller = dynamic_cast<TWinFormController*>(form->Controller());
  if (controller == nullptr || dynamic_cast<TWinDrawSurface*>(form->Surface()) != nullptr) return result;
  // Holds its own reference, so the drawer outlives the old surface that SetSurface(nullptr)
  // detaches.
  TRef<TDevDrawer> drawer;
  if (form->Surface() != nullptr && form->Surface()->Drawer() != nullptr)
    drawer = TRef<TDevDrawer>(form->Surface()->Drawer());
  else
    drawer = MakeRef<TWinDevDrawer>();
  form->SetSurface(nullptr);
  auto surface = MakeRef<TWinDrawSurface>(drawer.Get());
  // The handler keeps the surface alive for as long as the window may
  // still send paint messages to it.
  controller->PaintHandler = [surface](TFormController*, win32::HWND window, TWndMessage& m, bool& handled) {
    surface->HandlePaintMessage(window, m, handled);
  };
  form->SetSurface(surface.Get());
  return true;
}

void InstallWinSurfaceFactory() {
  if (SurfaceFactory().target<TWinSurfaceFactory>() != nullptr) return;
  SurfaceFactory() = TWinSurfaceFactory{SurfaceFactory()};
}
