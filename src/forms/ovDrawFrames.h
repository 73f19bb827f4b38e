// The frame tree of a self-drawn form: rectangular frames, the handlers bound
// to them (which paint, hit-test and take mouse input), and the per-form
// device that routes the mouse, queues deferred updates and receives the
// rectangles to repaint.
//
// Changes only mark frames; the update pass places the changed frames and
// reports what moved on screen, and the paint pass paints what meets the
// surface's clip. Handlers keep their memory until the process-wide frame
// lock returns to 0, so a handler may be disposed while the tree is
// dispatching to it. Frames are freed at once: the device forgets the mouse
// frame (and the capture) when that frame or an ancestor goes.
//
// Frame ownership: a child frame belongs to its parent's Children; a frame
// bound to a handler is freed with the handler. CreateRoot hands its count to
// the caller (or to the handler bound to it). GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/ovEvents.h"
#include "forms/ovDrawFrameUtils.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovFontParams.h"
#include "foundation/ovString.h"
#include "text/ovTextElement.h"

class TDrawFrame;
class TFrameDevice;
class TFrameHandler;

// What the paint pass needs of a draw surface: an origin (the painted
// frame's absolute origin) and a clip (device coordinates).
class TFrameSurface {
 public:
  virtual ~TFrameSurface() = default;
  virtual TPoint GetOrigin() const = 0;
  virtual void SetOrigin(const TPoint& origin) = 0;
  virtual TRect GetClip() const = 0;
  virtual void SetClip(const TRect& clip) = 0;
  // True when rect (coordinates relative to the origin) meets the clip.
  virtual bool IntersectsClip(const TRect& rect) const = 0;
};

using TMouseEx = TMouseData;

// Flags of a frame.
enum : uint8_t {
  dfUpdatePending = 1,
  dfInvalid = 2,
  dfMoved = 4,
  dfVisible = 8,
  dfClipping = 0x10,
  dfOnScreen = 0x20,
  dfClipped = 0x40,
};

// A frame's origin on its device as the update pass sums it, exactly: the
// sum of positions down a tree may leave the 32-bit plane.
struct TFrameOrigin {
  int64_t X = 0, Y = 0;
};

class TDrawFrame : public TRefObject {
 public:
  // A new root frame of device, visible and marked for update.
  static TDrawFrame* CreateRoot(TFrameDevice* device);

  void Dispose() override;

  // Nil when index < 0 or > ChildCount(). The new child is visible and not
  // marked: it has nothing to paint until a handler is bound.
  TDrawFrame* InsertChild(int32_t index);
  TDrawFrame* InsertChildAfter(TDrawFrame* sibling);
  TDrawFrame* InsertChildBefore(TDrawFrame* sibling);

  void SetPosition(int32_t x, int32_t y);
  void SetVisible(bool visible);
  void SetClip(const TRect& rect, bool on);
  void SetClipping(bool on);
  void SetClipRect(const TRect& rect);
  void Invalidate();
  void MarkForUpdate();

  static bool IsVisible(const TDrawFrame* f) { return f && (f->Flags & dfVisible); }
  static bool IsClipping(const TDrawFrame* f) { return f && (f->Flags & dfClipping); }

  TPoint GetScreenOrigin() const;
  TPoint ClientToScreen(const TPoint& p) const;
  int32_t UpdateMouse();
  TRef<TTextElement> CreateTextLayout(StringView text, int32_t start, int32_t count, const TFontParams& font,
                                      int32_t flags);
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font);

  // Non-zero when the mouse point (parent coordinates) hits this frame or a
  // descendant; hit is then the deepest, last-painted frame hit and the
  // record's point is in its coordinates, else the point is unchanged.
  int32_t HitTest(TMouseEx& mouse, TDrawFrame*& hit);
  void UpdateRoot(const TPoint& origin, const TRect& visibleRect);
  void Paint(TFrameSurface& surface);

  int32_t ChildCount() const {
    Compact();
    return static_cast<int32_t>(children_.size());
  }
  TDrawFrame* Child(int32_t i) const {
    return i >= 0 && i < ChildCount() ? children_[size_t(i)] : nullptr;
  }
  // The position among the parent's children (0 for a root).
  int32_t GetIndex() const {
    if (Parent) Parent->Compact();
    return index_;
  }

  // What the paint and hit walks read of every child comes first.
  uint8_t Flags = 0;

 private:
  // Children that are not holes (read with Flags, on the same cache line).
  int32_t liveChildren_ = 0;

 public:
  int32_t X = 0, Y = 0;
  TRect PaintRect{};
  TFrameHandler* Handler = nullptr;
  TDrawFrame* Parent = nullptr;
  TFrameDevice* Device = nullptr;
  TRect ClipRect{};
  // Exact: a frame far out on the 32-bit plane keeps its place.
  TFrameOrigin LastOrigin{};
  TClipRef* ClipRef = nullptr;

 private:
  friend class TFrameHandler;
  friend class TFrameDevice;
  struct TUpdateState;

  // HitTest with the point in exact parent coordinates.
  int32_t HitWalk(int64_t px, int64_t py, TMouseEx& mouse, TDrawFrame*& hit);
  void UpdateTree(TUpdateState& st);
  void InvalidateLast();
  void PlaceOnScreen();
  void HideTree();
  void ResetScreenState();
  // Paint with the parent's exact origin on the surface.
  void PaintAt(TFrameSurface& surface, int64_t parentX, int64_t parentY);
  void PaintContent(TFrameSurface& surface, int64_t ox, int64_t oy);
  void SetClipRefTo(TClipRef* ref);
  void FreeChildren();
  static void FreeSubtree(TDrawFrame* f);
  // Closes the holes that removed children left and renumbers the rest.
  void Compact() const;
  void NotePendingChild(TDrawFrame* child);
  void ForgetPendingChildren();
  void UpdatePendingChildren(TUpdateState& st);
  // True when painting this frame (as a child of a parent at that exact
  // origin) certainly leaves a surface with that clip untouched.
  bool PaintMisses(int64_t parentX, int64_t parentY, const TRect& clip) const;
  // Where this frame may paint, in its parent's coordinates (see boxes_).
  TRect PaintBox() const;
  // Stores PaintBox in the parent's boxes_; after every change of what it
  // reads.
  void RefreshBox();

  // Owned (each holds the count it was made with), in paint order. A
  // removed child leaves a nil hole, so that removing many siblings does
  // not shift the rest each time; passes skip holes, and anything that
  // needs positions compacts first.
  mutable std::vector<TDrawFrame*> children_;
  // Per child slot: nothing of the child is painted outside this rectangle
  // (parent coordinates; empty: nothing at all), so the paint walk passes
  // over children that miss the clip without reading them.
  mutable std::vector<TRect> boxes_;
  mutable int32_t holes_ = 0;
  // Slot in the parent's children_ (exact once the parent is compacted).
  mutable int32_t index_ = 0;
  // Children that got update pending since the last pass over this frame,
  // so a pass that only follows marks need not look at every child.
  // Entries may be nil (the child went) or no longer pending.
  std::vector<TDrawFrame*> pending_;
  // 1-based slot in the parent's pending_; 0 when not listed.
  int32_t pendingSlot_ = 0;
};

class TFrameHandler : public TEventHandler {
 public:
  void Dispose() override;

  virtual void RefreshFont() {}
  virtual void Moving(int32_t /*x*/, int32_t /*y*/) {}
  virtual void Moved() {}
  virtual void ScreenVisibleChanged(bool /*visible*/) {}
  // The caller passes the zero rectangle.
  virtual void GetClientRect(TRect& /*rect*/) {}
  virtual void Paint(TFrameSurface& /*surface*/) {}
  virtual int32_t HitTest(TMouseEx& /*mouse*/) { return 0; }
  virtual void MouseEvent(TMouseEx& /*mouse*/) {}
  virtual void MouseLeave() {}
  virtual void Update() {}

  // Binds the handler to frame (nil unbinds).
  void SetFrame(TDrawFrame* frame);
  void Invalidate();
  // Puts the handler once into its device's update queue; false without a
  // frame or device.
  bool QueueUpdate();

  TDrawFrame* Frame = nullptr;
  uint8_t FreeQueued = 0;
  int32_t QueueSlot = 0;

 protected:
  // The memory waits on the deferred-free list until the frame lock is 0.
  void FreeInstance() override;

 private:
  friend void UnlockFrames();
  static void FreeDeferred();
};

class TFrameDevice : public TRefObject {
 public:
  TFrameDevice(float dpiX, float dpiY);
  void Dispose() override;

  virtual void SetUpdatesPending(bool pending) = 0;
  virtual int32_t UpdateMouse(TDrawFrame* root);
  virtual TPoint GetScreenOrigin(TDrawFrame* frame) = 0;
  virtual void InvalidateRect(const TRect& rect) = 0;
  virtual TRef<TTextElement> CreateTextLayout(StringView text, int32_t start, int32_t count,
                                              const TFontParams& font, int32_t flags) = 0;
  virtual void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) = 0;

  // Routes one mouse event; returns the cursor id to show.
  int32_t DispatchMouse(TDrawFrame* root, const TPoint& point, const TPoint& screenPoint, TShiftState shift,
                        uint8_t kind, uint32_t button, bool inside);
  bool DispatchWheel(TDrawFrame* root, TShiftState shift, TWheelInput& wheel);
  void MouseExit(TDrawFrame* root, const TPoint& point, const TPoint& screenPoint);
  bool SetModifier(int32_t bit, bool down);

  bool QueueHandler(TFrameHandler* handler);
  bool UnqueueHandler(TFrameHandler* handler);
  bool IsQueued(const TFrameHandler* handler) const;
  void ProcessUpdates();

  void UpdateFrames(TDrawFrame* root, const TPoint& origin, const TRect& visibleRect);
  void PaintFrames(TFrameSurface& surface, TDrawFrame* root, const TPoint& origin, const TRect& clip);

  // Forgets the mouse frame and the capture when frame is that frame or one
  // of its ancestors (the frame is going).
  void FrameGoing(const TDrawFrame* frame);

  TRef<TMouseEx> Mouse;
  TPoint LastPoint{};
  uint8_t MouseInside = 0;
  TDrawFrame* MouseFrame = nullptr;
  float DpiX, DpiY;
  uint8_t UpdatesPending = 0;
  int32_t QueueCount = 0;
  std::vector<TFrameHandler*> Queue;
  std::vector<TFrameHandler*> SpareQueue;
  int32_t DefaultCursor = 0;

 private:
  // Counts the times FrameGoing took the mouse frame away.
  uint32_t mouseFrameLost_ = 0;
};

template <typename T>
T* ReturnSelf(T* value) {
  return value;
}

// Nesting counter of dispatches; at 0 the deferred handlers are freed.
extern int32_t FrameLock;
void LockFrames();
void UnlockFrames();
// Number of handlers waiting on the deferred-free list (for tests).
int32_t DeferredFreeCount();

// LockFrames for the life of the guard.
struct TFrameLockGuard {
  TFrameLockGuard() { LockFrames(); }
  ~TFrameLockGuard() { UnlockFrames(); }
  TFrameLockGuard(const TFrameLockGuard&) = delete;
  TFrameLockGuard& operator=(const TFrameLockGuard&) = delete;
};
