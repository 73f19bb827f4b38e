/*
 * Connects a window to a draw surface obtained from the installed surface factory. Size,
 * visibility and window state changes lead to SizeChanged, which aims the surface at the client
 * area and may run a paint cycle; that cycle calls back into PaintSurface. Without a surface these
 * paths do nothing.
 */
#include "forms/ovDrawForm.h"

#include "app/ovApplication.h"

TSurfaceFactory& SurfaceFactory() {
  static TSurfaceFactory factory;
  return factory;
}

TDrawForm::TDrawForm(uint8_t mode, const TControllerFactory* controllerFactory) : TOvForm(controllerFactory) {
  if (SurfaceFactory()) SurfaceFactory()(this, mode);
}

void TDrawForm::Dispose() {
  // Unhooks the callback that captures this form before the base class takes the form apart.
  SetSurface(nullptr);
  TOvForm::Dispose();
  // Counted after the base Dispose; when no form remains, the application is told to end.
  if (FormCount() == 0 && Application != nullptr) Application->Terminate();
}

void TDrawForm::Paint(const win32::RECT&) {
  if (surface_) surface_->Paint({0, 0, Width(), Height()});
}

void TDrawForm::Changed(uint8_t kind) {
  if (kind == fuVisible || kind == fuSize || kind == fuWindowState)
    SizeChanged(GetVisible());
  else if (kind == fuPosition)
    PositionChanged();
  TOvForm::Changed(kind);
}

void TDrawForm::CloseQuery(uint8_t& action) {
  Hide();
  action = caFree;
}

void TDrawForm::SizeChanged(bool repaint) {
  if (!surface_) return;
  const TSize size = GetClientSize();
  const win32::HWND handle = Controller() ? Controller()->Handle() : 0;
  surface_->SetTarget(handle, {0, 0, size.Width, size.Height});
  if (repaint) {
    TDevDrawer* d = surface_->Drawer();
    surface_->Paint({0, 0, d ? d->Width() : 0, d ? d->Height() : 0});
  }
}

bool TDrawForm::IsHardwareDrawing() const {
  return surface_ && surface_->Drawer() && surface_->Drawer()->GetKind() != 0;
}

void TDrawForm::SetDrawMode(uint8_t mode) {
  if (!surface_) return;
  if (surface_->Drawer() && surface_->Drawer()->GetKind() == mode) return;
  SetSurface(nullptr);
  if (SurfaceFactory()) SurfaceFactory()(this, mode);
  // The new drawer has no target or size yet, so it must be aimed before it can paint.
  SizeChanged(GetVisible());
}

void TDrawForm::SetSurface(TDevDrawSurface* surface) {
  if (surface_) surface_->OnPaint = nullptr;
  surface_ = TRef<TDevDrawSurface>(surface);
  if (surface_) surface_->OnPaint = [this](TDevDrawSurface* s) { PaintSurface(s); };
}
