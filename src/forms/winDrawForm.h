// The window form of the draw surface: it owns the window's paint message.
// A refresh invalidates the window and paints at once; the paint message
// presents the back buffer while refreshing and repaints through the form
// when the system asks (uncovered, resized).
#pragma once

#include "app/winHooks.h"
#include "forms/ovDrawForm.h"
#include "forms/winDevDrawer.h"

class TWinDrawSurface : public TDevDrawSurface {
 public:
  explicit TWinDrawSurface(TDevDrawer* drawer);

  // Rect grown by 32 on every side, cut to the drawer and moved by its
  // origin, is invalidated and painted at once (UpdateWindow).
  void Refresh(const TRect& rect) override;
  // The window's paint message: present inside a refresh, else (or when the
  // drawer declines) paint the area, unless this surface already paints.
  void HandlePaintMessage(win32::HWND window, TWndMessage& msg, bool& handled);

  TWinRefreshParams* RefreshParams() const { return refreshParams_.Get(); }
  int32_t Painting = 0;
  int32_t Refreshing = 0;

  void Dispose() override;

 private:
  TRef<TWinRefreshParams> refreshParams_;
};

// The window module's surface factory: forms driven by the window
// controller get a TWinDrawSurface over the drawer they have, or over a new
// DIB drawer.
struct TWinSurfaceFactory {
  TSurfaceFactory Previous;
  bool operator()(TDrawForm* form, uint8_t mode) const;
};
// Puts it at the head of the chain unless it is there already.
void InstallWinSurfaceFactory();
