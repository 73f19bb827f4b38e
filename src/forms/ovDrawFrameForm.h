// The window form that hosts one frame tree. Window input becomes frame
// dispatches inside an update bracket; frame invalidations become dirty
// rectangles of the form's surface; the outermost EndUpdate runs the
// queued updates and paints what is dirty, once. A refresh timer at the
// display's rate runs while controls have deferred updates queued, and a
// 50 ms mouse poll notices a pointer that left the window or a capture
// that was lost.
//
// GUI thread only; the update lock and the frame lock are nesting
// counters.
#pragma once

#include <cstdint>
#include <functional>

#include "app/ovAppPostman.h"
#include "app/ovThreadTimer.h"
#include "app/ovTimer2.h"
#include "forms/ovDrawForm.h"
#include "forms/ovDrawFrames.h"

class TDrawFrameForm;

class TFormDevice : public TFrameDevice {
 public:
  TFormDevice(float dpiX, float dpiY) : TFrameDevice(dpiX, dpiY) {}

  // Runs or stops the form's refresh timer.
  void SetUpdatesPending(bool pending) override;
  // The inherited re-dispatch; the form shows its cursor.
  int32_t UpdateMouse(TDrawFrame* root) override;
  // The screen position of the form's client origin.
  TPoint GetScreenOrigin(TDrawFrame* frame) override;
  // Dropped during a paint pass; an empty rectangle asks for an update
  // pass, another one becomes dirty on the surface.
  void InvalidateRect(const TRect& rect) override;
  TRef<TTextElement> CreateTextLayout(StringView text, int32_t start, int32_t count, const TFontParams& font,
                                      int32_t flags) override;
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) override;

  TDrawFrameForm* Form = nullptr;  // not owned
  uint8_t UpdateRequested = 0;
  uint8_t Dirty = 0;
  int32_t PaintDepth = 0;
  uint8_t ModifiersChanged = 0;
};

class TDrawFrameForm : public TDrawForm {
 public:
  // use3D: draw through the 3D device when it is available.
  explicit TDrawFrameForm(bool use3D, const TControllerFactory* controllerFactory = nullptr);
  void Dispose() override;

  void KeyEvent(TShiftState shift, uint16_t& key, uint8_t kind) override;
  void MouseEvent(TShiftState shift, int32_t x, int32_t y, int32_t button, uint8_t kind) override;
  bool MouseWheel(TShiftState shift, int32_t x, int32_t y, TWheelInput& wheel) override;
  // With a draw-frame owner: the owner keeps painting but ignores input
  // until the modal form ends, and gets its update lock back afterwards.
  void ShowModal(TOvForm* owner) override;
  void PositionChanged() override;
  // Resizes the surface without painting; the next flush paints the whole
  // client area and the root gets the new size.
  void SizeChanged(bool repaint) override;
  void PaintSurface(TDevDrawSurface* surface) override;

  void BeginUpdate(int32_t count);
  // The outermost one flushes; an unmatched one is an assertion failure.
  void EndUpdate();
  // Flushes a held lock at once (the lock becomes 1, then ends); the old
  // count.
  int32_t ReleaseUpdateLock();
  // 0 before and 1 after a posted callback; anything else is an assertion.
  void PostmanEvent(int32_t event);
  // Point lies in the client and the window under the screen point is this
  // form's.
  bool IsInsideClient(const TPoint& point, const TPoint& screenPoint);
  void RefreshTick();
  void MouseTick();

  TFormDevice* FormDevice() const { return formDevice_.Get(); }
  TDrawFrame* RootFrame() const { return rootFrame_.Get(); }
  TThreadTimer* RefreshTimer() const { return refreshTimer_.Get(); }
  const TTimerRec& MouseTimer() const { return mouseTimer_; }
  int32_t RefreshInterval() const { return refreshInterval_; }

  int32_t UpdateLock = 0;
  uint8_t ForcePaint = 0;
  uint32_t LastPaintTick = 0;
  uint8_t CaptureActive = 0;
  uint32_t CaptureButton = 0;
  int32_t DispatchDepth = 0;
  uint8_t InputDisabled = 0;
  int32_t DefaultCursor = 0;
  std::function<void()> OnMove;
  std::function<void(int32_t width, int32_t height)> OnResize;
  std::function<void(TKeyboardData* key)> OnKey;
  // The millisecond tick (low 32 bits) and the cursor position; tests put
  // clocks and pointers of their own here.
  std::function<uint32_t()> TickCount;
  std::function<win32::POINT()> CursorPos;

 private:
  void Flush();
  void SetMouseTimer(bool on);

  TRef<TFormDevice> formDevice_;
  TRef<TDrawFrame> rootFrame_;
  TRef<TThreadTimer> refreshTimer_;
  int32_t refreshInterval_ = 16;
  TTimerRec mouseTimer_;
  TRef<TKeyboardData> keyboardData_;
  TRef<TPostmanEventNotifier> postmanNotifier_;
};
