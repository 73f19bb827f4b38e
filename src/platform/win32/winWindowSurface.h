// Window DCs over SDL: a window's DC draws straight into its SDL window
// surface (fetched again whenever SDL makes a new one, as after a resize),
// and releasing the DC shows only the rectangle its blits touched.
#pragma once

namespace win32 {

// Installs the window-surface provider and presenter of the GDI layer.
// Done once when the first SDL window is made; idempotent.
void UseSDLWindowSurfaces();

}  // namespace win32
