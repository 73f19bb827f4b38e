// Calls into SDL's window functions that, on the X11 video driver, wait on
// the X server or the window manager without a limit (SDL 2 waits for
// MapNotify after mapping, and for a shown window to become viewable after
// a border change). These wrappers make the preconditions hold or bound the
// wait, so that a slow, starting or absent window manager cannot hang the
// program. On other video drivers they are the plain SDL calls. Video
// thread only.
#pragma once

struct SDL_Window;

namespace win32 {

// How long the window manager gets to map a window (or make it viewable)
// before SDL is released: 2000 ms; tests that play a stuck manager shorten it.
int X11MapWaitMs();
void SetX11MapWaitMs(int ms);

// Gives the X window behind window a black background, which the X server
// paints over the whole window when it is mapped or resized, until the
// program draws its next frame. SDL makes its windows without one, and such
// a window shows whatever lay there before: the window manager's frame
// behind it (white in many themes) around the old frame, kept in the
// corner. Nothing off the X11 driver.
void SetX11BlackBackground(SDL_Window* window);

// SDL_ShowWindow. On X11 the window is mapped first and the map awaited up
// to X11MapWaitMs(); past that, SDL's own wait is ended and the window is
// mapped whenever the window manager gets to it.
void ShowSDLWindow(SDL_Window* window);

// SDL_RestoreWindow, which maps a minimized window again: bounded likewise.
void RestoreSDLWindow(SDL_Window* window);

// SDL_SetWindowBordered. A shown window that is not viewable (minimized, or
// not yet mapped by the window manager) gets the change once it is viewable
// again (ApplyDeferredWindowState).
void SetSDLWindowBordered(SDL_Window* window, bool bordered);

// Applies what was deferred for the window, if it is viewable now; for the
// window events that may make it so (shown, exposed, restored).
void ApplyDeferredWindowState(SDL_Window* window);
// The pointer's screen position asked of the X server through window's
// connection (SDL caches its global mouse state and refreshes it only from
// raw input events, which Xvfb and some servers never send); false off the
// X11 driver.
bool X11PointerPosition(SDL_Window* window, int& x, int& y);

// The X window behind window (for other programs that attach their own
// windows to ours); 0 off the X11 driver.
unsigned long X11WindowId(SDL_Window* window);

// The window manager's frame around window (_NET_FRAME_EXTENTS): when it
// has none, or all 0 while expectFrame, the manager is asked for it and it
// is awaited for up to waitMs. False off the X11 driver (sides then 0).
bool X11FrameExtents(SDL_Window* window, bool expectFrame, int waitMs, int& left, int& top, int& right,
                     int& bottom);

// Marks window transient for owner (WM_TRANSIENT_FOR), so that the window
// manager keeps it above its owner and groups it with it; a nil owner (or
// one without an X window) removes the mark. Nothing off the X11 driver.
void SetX11TransientFor(SDL_Window* window, SDL_Window* owner);

// From the first window on the X11 driver: a lost connection to the X
// server (the server ended, the connection broke) ends the process at once
// with one line on standard error, then through the handler set by
// SetX11ConnectionLostHandler, or without one with status 1. Nothing of the window layer
// can go on without the server, and a normal exit would run the clean-up of
// windows, timers and threads against a connection that is gone; the
// handlers registered with at_quick_exit (temporary folders, lock files)
// still run. Nothing off the X11 driver. A request on a window or drawable
// that is already gone (BadWindow, BadDrawable) is not fatal: it fails as a
// call on a destroyed window does. That error handler is the process's from
// its start, so it also holds before SDL's video starts and after it ended
// (SDL puts back the handler it found when it closes its connections).
void WatchX11Connection();
// The program's end after a lost connection (called on the thread whose X
// call found it lost, after the line); it must not return. Nil: status 1.
void SetX11ConnectionLostHandler(void (*handler)());

// The default depth of the X display SDL's video runs on (bits per pixel of
// its root window); 0 off the X11 driver or when the display cannot be
// opened. Asked once.
int X11DisplayDepth();

}  // namespace win32
