// A form that paints itself entirely through a draw surface and its drawer
// instead of native controls. The surface comes from a chain of surface
// factories (the window module's first, the 3D module's on top and asked
// first), so the form names neither GDI nor the 3D device. The surface's
// target follows the client size; its paint callback is PaintSurface.
#pragma once

#include <cstdint>
#include <functional>

#include "app/ovForms.h"
#include "forms/ovDevDrawSurface.h"

class TDrawForm;

// Mode 1 asks for 3D drawing, 0 for software drawing; true when the form
// got a surface. Each installer keeps the previous factory and asks it.
using TSurfaceFactory = std::function<bool(TDrawForm* form, uint8_t mode)>;
TSurfaceFactory& SurfaceFactory();

class TDrawForm : public TOvForm {
 public:
  // controllerFactory nil: the installed one.
  explicit TDrawForm(uint8_t mode, const TControllerFactory* controllerFactory = nullptr);
  void Dispose() override;

  // Repaints the whole form through the surface, whatever rect (the
  // fallback when the window's paint message has no handler).
  void Paint(const win32::RECT& rect) override;
  // Visibility, size and window state resize the surface; position calls
  // PositionChanged.
  void Changed(uint8_t kind) override;
  // Hides the form; it is freed (caFree).
  void CloseQuery(uint8_t& action) override;

  virtual void PositionChanged() {}
  // Targets the surface at the client area; paints it all when repaint.
  virtual void SizeChanged(bool repaint);
  // Paints the form's content during the surface's paint cycle.
  virtual void PaintSurface(TDevDrawSurface* surface) = 0;

  // The drawer is the 3D one.
  bool IsHardwareDrawing() const;
  // Rebuilds surface and drawer through the factories when the drawer's
  // kind differs from mode; nothing for a form without a surface.
  void SetDrawMode(uint8_t mode);
  // Unhooks the old surface's paint callback and hooks the new one's.
  void SetSurface(TDevDrawSurface* surface);
  TDevDrawSurface* Surface() const { return surface_.Get(); }

 private:
  TRef<TDevDrawSurface> surface_;
};
