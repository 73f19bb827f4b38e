#include "app/winForms.h"

#include <SDL.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "app/udScreen.h"
#include "app/winApplication.h"
#include "app/winFormColor.h"
#include "app/winMouseCursor.h"
#include "app/winWndAPI.h"
#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/udStringUtils.h"
#include "foundation/udTypes.h"
#include "platform/win32/winMonitors.h"
#include "platform/win32/winWindows.h"

using namespace win32;

namespace {

constexpr char16_t kClassName[] = u"TOvForm";
constexpr DWORD kManagedStyle = 0x86CF0000u;
constexpr DWORD kManagedExStyle = 0x10180u;
constexpr DWORD kFrameStyle = 0x06C40000u;
constexpr UINT kSwpFrame = SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;  // 0x34
constexpr LRESULT HTLEFT = 10;
constexpr LRESULT HTBOTTOMRIGHT = 17;

ATOM gClassAtom = 0;
// Recursive: a window procedure may create another form while its own
// window is being made.
std::recursive_mutex gCreationLock;
TWinFormController* gCreating = nullptr;
std::unordered_map<HWND, TWinFormController*> gWindows;
// Taken on first use rather than at start-up, so that the application's
// wake-up message keeps the first private number whatever the order in
// which modules start.
uint32_t FreeFormMessage() {
  static const uint32_t msg = HookManager->AllocUserMessage();
  return msg;
}
uint32_t gTaskbarCreatedMsg = 0;
uint32_t gWheelMsg = WM_MOUSEWHEEL;
int32_t gWheelAccumulator = 0;

TShiftState MouseShift(WPARAM keys) {
  TShiftState s = 0;
  if (keys & MK_SHIFT) s |= ssShift;
  if (keys & MK_CONTROL) s |= ssCtrl;
  if (keys & MK_LBUTTON) s |= ssLeft;
  if (keys & MK_RBUTTON) s |= ssRight;
  if (keys & MK_MBUTTON) s |= ssMiddle;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) s |= ssCmd;
  return s;
}

uint32_t FormBackColor() {
  TFColor c;
  if (GetFormBackColor(c)) return ColorFromRGBRec(c, 255);
  return 0xFFF0F0F0;  // the button-face grey, as the class background
}

void RegisterFormClass() {
  if (gClassAtom) return;
  WNDCLASSW wc;
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = &FormClassProc;
  wc.hCursor = LoadSystemCursor(IDC_ARROW);
  wc.lpszClassName = kClassName;
  gClassAtom = WndAPIClass->RegisterClass(wc);
  if (!gClassAtom) RaiseLastSystemError();
}

struct TModuleInit {
  TModuleInit() {
    gTaskbarCreatedMsg = RegisterWindowMessageW(u"TaskbarButtonCreated");
    gWheelMsg = RegisterWindowMessageW(u"MSWHEEL_ROLLMSG");
    SetControllerFactory([](TOvForm* form) { MakeRef<TWinFormController>(form); });
  }
} gModuleInit;

}  // namespace

// ---- Helpers

void ComputeFormStyles(const TOvForm& form, uint32_t& style, uint32_t& exStyle) {
  uint8_t bs = form.GetBorderStyle();
  switch (bs) {
    case 0: style = WS_POPUP; exStyle = 0; break;
    case 1: style = kFrameStyle; exStyle = WS_EX_WINDOWEDGE; break;
    case 2:
    case 3: style = kFrameStyle; exStyle = WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW; break;
    // Popup forms are never activated: their owner keeps the keyboard.
    case 4: style = WS_POPUP | WS_BORDER; exStyle = WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE; break;
    case 5:
    case 6: style = WS_CAPTION; exStyle = WS_EX_WINDOWEDGE; break;
    default: OV_FAIL(u"Invalid border style");
  }
  exStyle |= WS_EX_CONTROLPARENT;
  if (form.GetZOrder() == 1) exStyle |= WS_EX_TOPMOST;
  if (form.GetVisible()) style |= WS_VISIBLE;
  if (form.GetWindowState() & wsMinimized) style |= WS_MINIMIZE;
  if (form.GetWindowState() & wsMaximized) style |= WS_MAXIMIZE;
  uint8_t icons = form.GetBorderIcons();
  if (bs == 5) icons &= ~biMaximize;
  if (bs == 6) icons &= ~(biMinimize | biMaximize);
  if (bs == 0 || bs == 4) icons = 0;
  if (icons & biSystemMenu) {
    style |= WS_SYSMENU;
    if (icons & biMinimize) style |= WS_MINIMIZEBOX;
    if (icons & biMaximize) style |= WS_MAXIMIZEBOX;
  }
  if (icons & biHelp) exStyle |= WS_EX_CONTEXTHELP;
}

int32_t ShowCommandForState(uint8_t state) {
  if (state & wsMinimized) return SW_SHOWMINIMIZED;
  if (state & wsMaximized) return SW_SHOWMAXIMIZED;
  return SW_SHOWNORMAL;
}

char16_t AltCodeToChar(int32_t value, int32_t mode) {
  static const char16_t glyphs[31] = {0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8,
                                      0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA,
                                      0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191,
                                      0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  if (value >= 1 && value <= 31) return glyphs[value - 1];
  if (value == 32) return u' ';
  if (value < 33 || value > 255) return 0;
  uint8_t b = static_cast<uint8_t>(value);
  String s;
  CodePageToUnicode(s, std::span<const uint8_t>(&b, 1), 0, 1, mode == 2 ? AnsiCodePage() : 437u);
  return s.size() == 1 ? s[0] : 0;
}

void ResetWheelAccumulator() { gWheelAccumulator = 0; }

LRESULT FormClassProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto it = gWindows.find(window);
  TWinFormController* c = it != gWindows.end() ? it->second : nullptr;
  if (!c) {
    if (!gCreating) return 0;
    // The first message of a new window binds it to the controller that
    // is creating it.
    c = gCreating;
    gCreating = nullptr;
    c->handle_ = window;
    gWindows[window] = c;
  }
  LRESULT r = c->WindowMethod(window, msg, wParam, lParam);
  if (msg == WM_NCDESTROY) gWindows.erase(window);
  return r;
}

// ---- TWinFormController

TWinFormController::TWinFormController(TOvForm* form) : TCustomWinFormController(form) {}

void TWinFormController::Dispose() {
  DestroyHandle();
  TCustomWinFormController::Dispose();
}

void TWinFormController::FormDisposing() {
  TCustomWinFormController::FormDisposing();
  DestroyHandle();
}

void TWinFormController::DestroyHandle() {
  HWND h = handle_;
  if (!h) return;
  if (FormCaptureWindow == h) FormCaptureWindow = 0;
  WndAPIClass->DestroyWindow(h);
  gWindows.erase(h);
  handle_ = 0;
}

void TWinFormController::CreateHandle() {
  if (handle_ || !form_) return;
  RegisterFormClass();
  TWndCreateParams p;
  p.ClassName = kClassName;
  p.Caption = form_->GetCaption();
  ComputeFormStyles(*form_, p.Style, p.ExStyle);
  // The managed bits come from the form; WS_DISABLED survives a re-creation
  // only through the modal owner, which sets it again.
  const RECT& b = form_->GetBoundsRect();
  p.X = b.left;
  p.Y = b.top;
  p.Width = b.right - b.left;
  p.Height = b.bottom - b.top;
  if (form_->GetShowInTaskbar() && form_->GetBorderStyle() != 4) {
    p.Parent = 0;
  } else if (modalOwner_ && modalOwner_->handle_) {
    p.Parent = modalOwner_->handle_;
  } else {
    p.Parent = 0;  // the application window is message-only here: no owner
  }
  HWND h = 0;
  {
    std::lock_guard<std::recursive_mutex> g(gCreationLock);
    gCreating = this;
    try {
      h = WndAPIClass->CreateWindow(p, nullptr);
    } catch (...) {
      gCreating = nullptr;
      throw;
    }
    gCreating = nullptr;
  }
  if (!h) RaiseLastSystemError();
  handle_ = h;
  painted_ = false;
  uint32_t color = GetFormColor();
  int32_t mean = (static_cast<int32_t>((color >> 16) & 0xFF) + static_cast<int32_t>((color >> 8) & 0xFF) +
                  static_cast<int32_t>(color & 0xFF)) /
                 3;
  darkTitleBar_ = mean < 128 ? SetDarkTitleBar(h, true) : false;
  RECT wb = WndAPIClass->GetWindowBounds(h);
  win32::SetWindowPos(h, 0, wb.left, wb.top, wb.right - wb.left, wb.bottom - wb.top, kSwpFrame);
}

void TWinFormController::RecreateHandle() {
  DestroyHandle();
  CreateHandle();
  painted_ = false;
}

HWND TWinFormController::Handle() {
  CreateHandle();
  return handle_;
}

void TWinFormController::GetDefaultBounds(RECT& rect) {
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int32_t ww = work.right - work.left;
  const int32_t wh = work.bottom - work.top;
  // No frame of our own: the frame and caption metrics are 0 here.
  const int32_t w = MulDiv(ww, 3, 4);
  const int32_t h = MulDiv(wh, 3, 4);
  rect.left = work.left + DivTrunc(ww - w, 2);
  rect.top = work.top + DivTrunc(wh - h, 2);
  rect.right = rect.left + w;
  rect.bottom = rect.top + h;
}

bool TWinFormController::HasMouseCapture() { return handle_ && GetCapture() == handle_; }

POINT TWinFormController::ClientToScreen(POINT p) {
  CreateHandle();
  win32::ClientToScreen(handle_, &p);
  return p;
}

POINT TWinFormController::ScreenToClient(POINT p) {
  CreateHandle();
  win32::ScreenToClient(handle_, &p);
  return p;
}

bool TWinFormController::IsPointOnForm(POINT screen) {
  if (!handle_) return false;
  if (!TCustomWinFormController::IsPointOnForm(screen)) return false;
  HWND w = WindowFromPoint(screen);
  if (!w || GetWindowThreadProcessId(w, nullptr) != GetCurrentThreadId()) return false;
  for (; w; w = GetParent(w))
    if (w == handle_) return true;
  return false;
}

bool TWinFormController::SetBounds(const RECT& r) {
  if (!handle_) return false;
  win32::SetWindowPos(handle_, 0, r.left, r.top, r.right - r.left, r.bottom - r.top, kSwpFrame);
  return true;
}

bool TWinFormController::SetCaption(const String& text) {
  if (!handle_) return false;
  WndAPIClass->SetWindowText(handle_, text);
  return true;
}

bool TWinFormController::SetCursor(int32_t id) {
  TFormUpdate u;
  u.Kind = fuCursor;
  u.CursorId = id;
  ApplyUpdates(&u, 1);
  if (handle_) {
    POINT p;
    if (GetCursorPos(&p)) {
      HWND under = WindowFromPoint(p);
      if (under == handle_) {
        if (SendMessageW(handle_, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)) == HTCLIENT) SetCursorById(id);
      } else if (under) {
        RefreshCursor();
      }
    }
  }
  return true;
}

void TWinFormController::ShowWithState(uint8_t state) {
  if (state == (wsMinimized | wsMaximized)) {
    WINDOWPLACEMENT wp;
    GetWindowPlacement(handle_, &wp);
    wp.showCmd = SW_MINIMIZE;
    wp.flags |= WPF_RESTORETOMAXIMIZED;
    SetWindowPlacement(handle_, &wp);
    return;
  }
  TWndShowState s = (state & wsMinimized)   ? TWndShowState::ShowMinimized
                    : (state & wsMaximized) ? TWndShowState::ShowMaximized
                                            : TWndShowState::ShowNormal;
  WndAPIClass->ShowWindow(handle_, s, true);
}

bool TWinFormController::SetVisible(bool visible) {
  if (!form_ || form_->GetVisible() == visible) return false;
  if (visible) {
    CreateHandle();
    ShowWithState(form_->GetWindowState());
    return true;
  }
  if (!handle_) return false;
  if (modalOwner_ && modalOwner_->handle_) {
    EnableWindow(modalOwner_->handle_, TRUE);
    SwitchToThisWindow(modalOwner_->handle_, FALSE);
  }
  WndAPIClass->ShowWindow(handle_, TWndShowState::Hide, true);
  return true;
}

bool TWinFormController::SetShowInTaskbar(bool value) {
  if (!handle_) return false;
  TFormUpdate u;
  u.Kind = fuShowInTaskbar;
  u.ShowInTaskbar = value;
  ApplyUpdates(&u, 1);
  RecreateHandle();
  return true;
}

bool TWinFormController::SetZOrder(uint8_t mode) {
  if (!handle_) return false;
  TFormUpdate u;
  u.Kind = fuZOrder;
  u.ZOrder = mode;
  ApplyUpdates(&u, 1);
  win32::SetWindowPos(handle_, mode == 1 ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, 0x33);
  return true;
}

bool TWinFormController::SetWindowState(uint8_t state) {
  if (!handle_ || !IsWindowVisible(handle_)) return false;
  TFormUpdate u;
  u.Kind = fuWindowState;
  u.WindowState = state;
  ApplyUpdates(&u, 1);
  ShowWithState(state);
  return true;
}

bool TWinFormController::SetBorderStyle(uint8_t style) {
  if (!handle_) return false;
  TFormUpdate u;
  u.Kind = fuBorderStyle;
  u.BorderStyle = style;
  ApplyUpdates(&u, 1);
  Restyle(fuBorderStyle);
  return true;
}

bool TWinFormController::SetBorderIcons(uint8_t icons) {
  if (!handle_) return false;
  TFormUpdate u;
  u.Kind = fuBorderIcons;
  u.BorderIcons = icons;
  ApplyUpdates(&u, 1);
  Restyle(fuBorderIcons);
  return true;
}

// Rewrites the window's styles from the form after a border change and
// tells the form, also when the window layer raises.
void TWinFormController::Restyle(uint8_t kind) {
  styleGuard_ |= 1;
  try {
    uint32_t s = 0, ex = 0;
    ComputeFormStyles(*form_, s, ex);
    // A disabled window (the owner of a modal form) stays disabled.
    s |= static_cast<DWORD>(GetWindowLongPtrW(handle_, GWL_STYLE)) & WS_DISABLED;
    WndAPIClass->SetWindowLongPtr(handle_, GWL_STYLE, s);
    WndAPIClass->SetWindowLongPtr(handle_, GWL_EXSTYLE, ex);
    win32::SetWindowPos(handle_, 0, 0, 0, 0, 0, 0x37);
  } catch (...) {
    styleGuard_ &= ~1;
    FormChanged(kind);
    throw;
  }
  styleGuard_ &= ~1;
  FormChanged(kind);
}

void TWinFormController::SetFullScreen(bool on) {
  if (on == fullScreen_ || !form_) return;
  if (on) {
    RECT b = form_->GetBoundsRect();
    udScreen::TMonitor* monitor = Screen()->MonitorFromRect(b);
    // The flag is set only once a monitor was found, so that leaving full
    // screen never restores state that was not saved.
    if (!monitor) return;
    fullScreen_ = true;
    savedBounds_ = b;
    savedBorderStyle_ = form_->GetBorderStyle();
    savedMaximized_ = (form_->GetWindowState() & wsMaximized) != 0;
    form_->SetBorderStyle(0);
    form_->SetWindowState(form_->GetWindowState() | wsMaximized);
    RECT mr;
    udScreen::TMonitor::GetBoundsRect(monitor, mr);
    form_->SetBoundsRect(mr);
    // The window manager's own full-screen state, on the monitor the window
    // was moved onto.
    if (handle_) win32::SetWindowFullScreen(handle_, TRUE);
    return;
  }
  fullScreen_ = false;
  if (handle_) win32::SetWindowFullScreen(handle_, FALSE);
  if (!savedMaximized_) form_->SetWindowState(form_->GetWindowState() & ~wsMaximized);
  form_->SetBorderStyle(savedBorderStyle_);
  form_->SetBoundsRect(savedBounds_);
}

void TWinFormController::Flash() { FlashWindowEx(Handle(), FLASHW_ALL, 10, 50); }

void TWinFormController::Activate() {
  OV_ASSERT(handle_, u"Activate without window");
  SetActiveWindow(handle_);
}

void TWinFormController::Close() {
  switch (QueryClose()) {
    case caNone: break;
    case caHide: SetVisible(false); break;
    case caFree:
      SetVisible(false);
      WndAPIClass->PostMessage(Handle(), FreeFormMessage(), 0, 0);
      break;
    case caMinimize: SetWindowState(wsMinimized); break;
    default: OV_FAIL(u"Invalid close action");
  }
}

void TWinFormController::SetCapture() {
  OV_ASSERT(handle_, u"SetCapture without window");
  win32::SetCapture(handle_);
  if (GetCapture() == handle_) {
    FormCaptureWindow = handle_;
    FormChanged(fuCaptureChanged);
  }
}

void TWinFormController::ReleaseCapture() {
  OV_ASSERT(handle_, u"ReleaseCapture without window");
  if (GetCapture() == handle_) win32::ReleaseCapture();
}

void TWinFormController::Invalidate() {
  OV_ASSERT(handle_, u"Invalidate without window");
  win32::InvalidateRect(handle_, nullptr, FALSE);
}

void TWinFormController::InvalidateRect(const RECT& rect) {
  OV_ASSERT(handle_, u"InvalidateRect without window");
  win32::InvalidateRect(handle_, &rect, FALSE);
}

void TWinFormController::GetClientRect(RECT& rect) {
  CreateHandle();
  win32::GetClientRect(handle_, &rect);
}

POINT TWinFormController::GetClientOrigin() {
  POINT p = ClientToScreen({0, 0});
  if (form_) {
    p.x -= form_->GetBoundsRect().left;
    p.y -= form_->GetBoundsRect().top;
  }
  return p;
}

bool TWinFormController::IsActive() { return handle_ && GetForegroundWindow() == handle_; }

uint32_t TWinFormController::GetFormColor() { return FormBackColor() | 0xFF000000u; }

void TWinFormController::ShowModal(TFormController* owner) {
  if (HWND c = GetCapture()) SendMessageW(c, WM_CANCELMODE, 0, 0);
  auto* o = dynamic_cast<TWinFormController*>(owner);
  if (!o) {
    TCustomWinFormController::ShowModal(owner);
    return;
  }
  TWinFormController* previous = modalOwner_;
  modalOwner_ = o;
  struct TRestore {
    TWinFormController* self;
    TWinFormController* owner;
    TWinFormController* previous;
    ~TRestore() {
      if (owner->handle_) EnableWindow(owner->handle_, TRUE);
      self->modalOwner_ = previous;
    }
  } restore{this, o, previous};
  RecreateHandle();
  EnableWindow(o->Handle(), FALSE);
  TCustomWinFormController::ShowModal(owner);
}

void TWinFormController::Show(TFormController*) {
  CreateHandle();
  WndAPIClass->ShowWindow(handle_, TWndShowState::ShowNoActivate, true);
  if (form_ && form_->GetBorderStyle() == 4) win32::SetWindowPos(handle_, HWND_TOPMOST, 0, 0, 0, 0, 0x33);
}

void TWinFormController::InputClientNotify(TTextInputClient* client, int32_t kind, int32_t data) {
  if (kind == tinKeyOffered) keyTakenByClient_ = true;
  TCustomWinFormController::InputClientNotify(client, kind, data);
}

void TWinFormController::SetImeInfo(const TImeInfo& info) {
  bool pos = false, font = false;
  if (info.Active) {
    if (info.X != imeX_ || info.Y != imeY_) {
      imeX_ = info.X;
      imeY_ = info.Y;
      pos = true;
    }
    if (info.Font && !SameFontParams(*info.Font, imeFont_)) {
      imeFont_ = *info.Font;
      font = true;
    }
  } else {
    imeX_ = imeY_ = -2147483647;
    pos = true;
  }
  if (pos || font) ApplyImeInfo(pos, font);
}

void TWinFormController::ApplyImeInfo(bool position, bool) {
  // SDL places the input method's candidate window; the font is the input
  // method's own on Linux.
  if (!position || !handle_ || !SDL_WasInit(SDL_INIT_VIDEO)) return;
  if (imeX_ == -2147483647) return;
  SDL_Rect r{imeX_, imeY_, 1, 1};
  SDL_SetTextInputRect(&r);
}

bool TWinFormController::KeyState(uint16_t virtualKey) { return GetKeyState(virtualKey) < 0; }

bool TWinFormController::SetTaskbarProgress(uint8_t state, float value) {
  static const uint8_t flags[4] = {0, 2, 4, 8};
  if (state > 3) return false;
  progressState_ = flags[state];
  progressValue_ = value;
  return false;  // no taskbar list on Linux
}

bool TWinFormController::SetLayeredImage(const uint32_t* bgra, int32_t width, int32_t height, int32_t opacity) {
  CreateHandle();
  return UpdateLayered(handle_, bgra, width, height, opacity, true);
}

// ---- Messages

LRESULT TWinFormController::WindowMethod(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (msg == FreeFormMessage()) {
    if (form_) form_->Release();
    return 0;
  }
  if (!form_) return WndAPIClass->DefWindowProc(window, msg, wParam, lParam);
  TRef<TOvForm> keepForm(form_);
  TWndMessage m;
  m.Msg = msg;
  m.WParam = wParam;
  m.LParam = lParam;
  bool handled = false;
  try {
    HookManager->Dispatch(this, window, m, handled);
    if (!handled) HandleMessage(window, m, handled);
  } catch (...) {
    HandleAppException();
  }
  if (!handled) {
    m.Result = WndAPIClass->DefWindowProc(window, msg, wParam, lParam);
    try {
      AfterDefault(window, m);
    } catch (...) {
      HandleAppException();
    }
  }
  try {
    HookManager->CallAfterHooks(this, window, m);
  } catch (...) {
    HandleAppException();
  }
  return m.Result;
}

uint8_t TWinFormController::StateFromPlacement(HWND window) {
  WINDOWPLACEMENT wp;
  if (!GetWindowPlacement(window, &wp)) return 0;
  if (wp.showCmd == static_cast<UINT>(SW_SHOWMINIMIZED) || wp.showCmd == static_cast<UINT>(SW_MINIMIZE))
    return (wp.flags & WPF_RESTORETOMAXIMIZED) ? (wsMinimized | wsMaximized) : wsMinimized;
  if (wp.showCmd == static_cast<UINT>(SW_SHOWMAXIMIZED)) return wsMaximized;
  return 0;
}

void TWinFormController::ApplyPlacement(HWND window) {
  RECT b = WndAPIClass->GetWindowBounds(window);
  TFormUpdate u[4];
  u[0].Kind = fuPosition;
  u[0].X = b.left;
  u[0].Y = b.top;
  u[1].Kind = fuSize;
  u[1].Width = b.right - b.left;
  u[1].Height = b.bottom - b.top;
  u[2].Kind = fuZOrder;
  u[2].ZOrder = (static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)) & WS_EX_TOPMOST) ? 1 : 0;
  u[3].Kind = fuWindowState;
  u[3].WindowState = StateFromPlacement(window);
  ApplyUpdates(u, 4);
}

void TWinFormController::HandleMessage(HWND window, TWndMessage& m, bool& handled) {
  const uint32_t msg = m.Msg;
  bool input = (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) ||
               msg == gWheelMsg;
  if (input && !IsWindowEnabled(window)) {
    // A disabled window (the owner of a modal form) gets no input.
    handled = true;
    return;
  }
  if (msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK) {
    TranslateMouse(m);
    handled = true;
    return;
  }
  if (msg == WM_MOUSEWHEEL || msg == gWheelMsg) {
    TranslateWheel(m);
    handled = true;
    return;
  }
  if (msg == WM_MOUSELEAVE) {
    if (form_) form_->MouseLeave();
    handled = true;
    return;
  }
  switch (msg) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
      handled = TranslateKey(m);
      return;
    case WM_DESTROY:
      if (FormCaptureWindow == window) FormCaptureWindow = 0;
      handle_ = 0;
      return;
    case WM_ACTIVATE: {
      TFormUpdate u[2];
      u[0].Kind = fuVisible;
      u[0].Visible = IsWindowVisible(window) != FALSE;
      u[1].Kind = fuWindowState;
      u[1].WindowState = StateFromPlacement(window);
      ApplyUpdates(u, 2);
      return;
    }
    case WM_PAINT:
      if (PaintHandler) {
        PaintHandler(this, window, m, handled);
      } else {
        RECT r;
        win32::GetClientRect(window, &r);
        PaintForm(r);
      }
      painted_ = true;
      return;
    case WM_CLOSE:
      handled = true;
      Close();
      return;
    case WM_ERASEBKGND:
      if (painted_) {
        m.Result = 1;
        handled = true;
      }
      return;
    case WM_SETCURSOR:
      if (LOWORD(static_cast<uint64_t>(m.LParam)) == HTCLIENT) {
        SetCursorById(form_->GetCursor());
        m.Result = 1;
        handled = true;
      }
      return;
    case WM_MOUSEACTIVATE:
      if (form_->IsPopup()) {
        m.Result = MA_NOACTIVATE;
        handled = true;
      }
      return;
    case WM_WINDOWPOSCHANGED:
    case WM_MOVE:
    case WM_SIZE:
      // The window layer reports moves and sizes made by the window manager
      // as WM_MOVE / WM_SIZE only: all three carry the new placement.
      ApplyPlacement(window);
      return;
    case WM_STYLECHANGING:
      if (!(styleGuard_ & 1) && m.LParam) {
        auto* ss = reinterpret_cast<STYLESTRUCT*>(m.LParam);
        uint32_t s = 0, ex = 0;
        ComputeFormStyles(*form_, s, ex);
        if (static_cast<int64_t>(m.WParam) == GWL_STYLE) {
          ss->styleNew = (s & kManagedStyle) | (ss->styleNew & ~kManagedStyle);
        } else if (static_cast<int64_t>(m.WParam) == GWL_EXSTYLE) {
          ss->styleNew = (ex & kManagedExStyle) | (ss->styleNew & ~kManagedExStyle);
        }
      }
      return;
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
    case WM_NCXBUTTONDOWN:
      FormChanged(fuFrameMouseDown);
      return;
    case WM_IME_STARTCOMPOSITION:
      ApplyImeInfo(true, true);
      // No text service tells the client on this system: the window's
      // composition notices stand in for it, so the form holds its painting
      // until the composition ends.
      if (TTextInputClient* client = InputClient()) TTextInputClient::Notify(client, tinBeginKey);
      return;
    case WM_IME_ENDCOMPOSITION:
      if (TTextInputClient* client = InputClient()) TTextInputClient::Notify(client, tinEndKey);
      return;
    case WM_SYSCOMMAND:
      if ((m.WParam & 0xFFF0) == SC_SIZE && form_->GetBorderStyle() == 3) {
        m.Result = 0;
        handled = true;
      }
      return;
    case WM_MENUCHAR:
      m.Result = MNC_CLOSE << 16;
      handled = true;
      return;
    case WM_SIZING:
      if (m.LParam) form_->AdjustBounds(*reinterpret_cast<RECT*>(m.LParam));
      return;
    case WM_CAPTURECHANGED:
      if (GetCapture() == 0) FormCaptureWindow = 0;
      FormChanged(fuCaptureChanged);
      return;
    default:
      return;
  }
}

void TWinFormController::AfterDefault(HWND window, TWndMessage& m) {
  TFormUpdate u;
  switch (m.Msg) {
    case WM_ACTIVATE:
      u.Kind = LOWORD(m.WParam) == WA_INACTIVE ? fuDeactivated : fuActivated;
      ApplyUpdates(&u, 1);
      return;
    case WM_SETTEXT:
      u.Kind = fuCaption;
      WndAPIClass->GetWindowText(u.Caption, window);
      ApplyUpdates(&u, 1);
      return;
    case WM_SHOWWINDOW:
      u.Kind = fuVisible;
      u.Visible = m.WParam != 0;
      ApplyUpdates(&u, 1);
      return;
    case WM_CANCELMODE:
      u.Kind = GetActiveWindow() == window ? fuActivated : fuDeactivated;
      ApplyUpdates(&u, 1);
      return;
    case WM_NCHITTEST:
      if (form_->GetBorderStyle() == 3 && m.Result >= HTLEFT && m.Result <= HTBOTTOMRIGHT) m.Result = HTCLIENT;
      return;
    default:
      // The title-bar line of WM_NCPAINT / WM_NCACTIVATE: the window
      // manager draws the frame here.
      return;
  }
}

void TWinFormController::TranslateMouse(TWndMessage& m) {
  int32_t button = mbNone;
  uint8_t action = maMove;
  switch (m.Msg) {
    case WM_MOUSEMOVE: break;
    case WM_LBUTTONDOWN: button = mbLeft; action = maPress; break;
    case WM_LBUTTONUP: button = mbLeft; action = maRelease; break;
    case WM_LBUTTONDBLCLK: button = mbLeft; action = maDoubleClick; break;
    case WM_RBUTTONDOWN: button = mbRight; action = maPress; break;
    case WM_RBUTTONUP: button = mbRight; action = maRelease; break;
    case WM_RBUTTONDBLCLK: button = mbRight; action = maDoubleClick; break;
    case WM_MBUTTONDOWN: button = mbMiddle; action = maPress; break;
    case WM_MBUTTONUP: button = mbMiddle; action = maRelease; break;
    case WM_MBUTTONDBLCLK: button = mbMiddle; action = maDoubleClick; break;
    default: return;
  }
  TShiftState shift = MouseShift(m.WParam);
  bool releaseAll = false;
  if (AutoMouseCapture) {
    if (action == maPress || action == maDoubleClick) {
      if (!HasMouseCapture()) SetCapture();
    } else if (action == maRelease) {
      releaseAll = (shift & (ssLeft | ssRight | ssMiddle)) == 0;
    }
  }
  // The layer already gives the point in this window's client coordinates
  // (also while it holds the capture), taken when the event happened.
  int32_t x = GET_X_LPARAM(m.LParam);
  int32_t y = GET_Y_LPARAM(m.LParam);
  if (action == maDoubleClick) form_->MouseEvent(shift, x, y, button, maPress);
  form_->MouseEvent(shift, x, y, button, action);
  if (releaseAll && HasMouseCapture()) ReleaseCapture();
}

void TWinFormController::TranslateWheel(TWndMessage& m) {
  POINT p{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
  win32::ScreenToClient(handle_, &p);
  gWheelAccumulator += GET_WHEEL_DELTA_WPARAM(m.WParam);
  if (std::abs(gWheelAccumulator) < WHEEL_DELTA) return;
  int32_t steps = gWheelAccumulator / WHEEL_DELTA;
  gWheelAccumulator -= steps * WHEEL_DELTA;
  TWheelInput input = MakeWheelInput(steps, 0, nullptr);
  form_->MouseWheel(MouseShift(LOWORD(m.WParam)), p.x, p.y, input);
}

void TWinFormController::SendKey(TShiftState shift, uint16_t key, uint8_t action) {
  TRef<TTextInputClient> client(InputClient());
  if (client) TTextInputClient::Notify(client.Get(), tinBeginKey);
  if (client && action == kaChar && keyTakenByClient_) {
    // The client took the key down; its character is its text.
    if (key >= 32) {
      char16_t c = static_cast<char16_t>(key);
      InsertText(client.Get(), StringView(&c, 1));
    }
  } else {
    keyTakenByClient_ = false;
    uint16_t k = key;
    form_->KeyEvent(shift, k, action);
    lastKeyAction_ = action;
    lastKeyConsumed_ = k == 0;
  }
  if (client) TTextInputClient::Notify(client.Get(), tinEndKey);
}

bool TWinFormController::TranslateKey(TWndMessage& m) {
  TShiftState shift = 0;
  if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) shift |= ssCmd;
  if (GetKeyState(VK_SHIFT) < 0) shift |= ssShift;
  if (GetKeyState(VK_CONTROL) < 0) shift |= ssCtrl;
  if (static_cast<uint64_t>(m.LParam) & (1u << 29)) shift |= ssAlt;
  const uint16_t vk = static_cast<uint16_t>(m.WParam);
  switch (m.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      SendKey(shift, vk, kaKeyDown);
      if (!lastKeyConsumed_ && shift == ssAlt) {
        int32_t digit = -1;
        if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
          digit = vk - VK_NUMPAD0;
        } else {
          static const uint16_t nav[10] = {VK_INSERT, VK_END,   VK_DOWN, VK_NEXT, VK_LEFT,
                                           VK_CLEAR,  VK_RIGHT, VK_HOME, VK_UP,   VK_PRIOR};
          for (int32_t i = 0; i < 10; ++i)
            if (nav[i] == vk) digit = i;
        }
        if (vk == VK_MENU) {
          altMode_ = 1;
          altValue_ = 0;
        } else if (digit >= 0 && altMode_ != 0) {
          if (altMode_ == 1) altMode_ = digit == 0 ? 2 : 3;
          if (altValue_ < 100000) altValue_ = altValue_ * 10 + digit;
        } else {
          altMode_ = 0;
        }
      } else if (vk != VK_MENU) {
        altMode_ = 0;
      }
      break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
      SendKey(shift, vk, kaKeyUp);
      // X has no character message for a released Alt code: the release of
      // Alt itself completes it.
      if (vk == VK_MENU && (altMode_ == 2 || altMode_ == 3)) {
        char16_t c = AltCodeToChar(altValue_, altMode_);
        altMode_ = 0;
        if (c >= 32) SendKey(shift & ~ssAlt, c, kaChar);
      } else if (vk == VK_MENU) {
        altMode_ = 0;
      }
      break;
    case WM_CHAR:
    case WM_SYSCHAR: {
      uint64_t lp = static_cast<uint64_t>(m.LParam);
      if (((lp >> 16) & 0xFF) == 0x38 && (lp & 0x80000000u)) {
        if (altMode_ == 2 || altMode_ == 3) {
          char16_t c = AltCodeToChar(altValue_, altMode_);
          if (c >= 32) SendKey(shift, c, kaChar);
        }
        altMode_ = 0;
      } else if (lastKeyAction_ == kaKeyDown && lastKeyConsumed_) {
        if (LOWORD(m.WParam) == 0xFF && HIWORD(m.WParam) != 0) SendKey(shift, HIWORD(m.WParam), kaChar);
      } else {
        SendKey(shift, LOWORD(m.WParam), kaChar);
      }
      break;
    }
    default:
      break;
  }
  return lastKeyConsumed_;
}
