// Fakes for the frame-tree tests: a device that records what it is asked to
// repaint, a surface that paints handler ids into a small pixel grid, and a
// handler that records its calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "forms/ovDrawFrames.h"

class TFakeDevice : public TFrameDevice {
 public:
  TFakeDevice() : TFrameDevice(96, 96) {}
  void SetUpdatesPending(bool pending) override { pendingCalls.push_back(pending); }
  TPoint GetScreenOrigin(TDrawFrame*) override { return screenOrigin; }
  // Only the exact rectangle 0, 0, 0, 0 counts as a request for a pass. An empty rectangle
  // elsewhere, such as 5, 5, 5, 5, is recorded in rects like any other.
  void InvalidateRect(const TRect& r) override {
    if (r.Left == 0 && r.Top == 0 && r.Right == 0 && r.Bottom == 0) ++passRequests;
    else rects.push_back(r);
  }
  TRef<TTextElement> CreateTextLayout(StringView, int32_t, int32_t, const TFontParams&, int32_t) override {
    return nullptr;
  }
  void GetFontMetrics(TFontMetrics& m, const TFontParams&) override { m = {11, 3, 14}; }

  // The bounds of every rectangle asked to repaint since the last call.
  TRect TakeDirty() {
    // With nothing recorded the result is VoidRect itself. Clearing rects afterwards means a
    // second call reports only what was invalidated in between; passRequests is left alone.
    TRect u = VoidRect;
    for (const TRect& r : rects) RectUnion(u, r);
    rects.clear();
    return u;
  }

  TPoint screenOrigin{100, 200};
  int passRequests = 0;
  std::vector<TRect> rects;
  std::vector<bool> pendingCalls;
};

// Paints into a grid of ints, one per pixel.
class TGridSurface : public TFrameSurface {
 public:
  // Cells start at 0, so a painted value of 0 cannot be told from an untouched pixel. The clip
  // starts as the whole grid.
  TGridSurface(int32_t w, int32_t h) : w_(w), h_(h), cells(size_t(w) * size_t(h), 0), clip_{0, 0, w, h} {}
  TPoint GetOrigin() const override { return origin_; }
  void SetOrigin(const TPoint& p) override { origin_ = p; }
  TRect GetClip() const override { return clip_; }
  void SetClip(const TRect& r) override { clip_ = r; }
  // The rectangle is relative to the origin while the clip is in grid coordinates, so a copy is
  // shifted first. IntersectRect then cuts that copy and leaves the caller's rectangle as it was.
  bool IntersectsClip(const TRect& r) const override {
    TRect a = RectOffsetPoint(r, origin_);
    return IntersectRect(a, clip_);
  }
  // Fills r (origin-relative) inside the clip and the grid.
  void Fill(const TRect& r, int value) {
    TRect a = RectOffsetPoint(r, origin_);
    // SetClip stores whatever it is given, so the clip may reach past the grid; the second cut
    // keeps the cell index in range. With origin 3, 0 on a 10 x 4 grid, the rectangle -5, 0, 2, 1
    // moves to -2, 0, 5, 1 and fills columns 0 to 4 of row 0.
    if (!IntersectRect(a, clip_) || !IntersectRect(a, TRect{0, 0, w_, h_})) return;
    for (int32_t y = a.Top; y < a.Bottom; ++y)
      for (int32_t x = a.Left; x < a.Right; ++x) cells[size_t(y) * size_t(w_) + size_t(x)] = value;
  }
  // There is no range check here: x and y must lie inside the grid.
  int At(int32_t x, int32_t y) const { return cells[size_t(y) * size_t(w_) + size_t(x)]; }

 private:
  int32_t w_, h_;

 public:
  std::vector<int> cells;

 private:
  TPoint origin_{0, 0};
  TRect clip_;
};

class TProbeHandler : public TFrameHandler {
 public:
  TProbeHandler(std::vector<std::string>* log, std::string name, TRect rect)
      : log_(log), name_(std::move(name)), rect_(rect) {}
  void GetClientRect(TRect& r) override { r = rect_; }
  // A surface of another type gets no pixels, but the call is still noted.
  void Paint(TFrameSurface& s) override {
    if (auto* grid = dynamic_cast<TGridSurface*>(&s)) grid->Fill(rect_, color);
    Note("paint");
  }
  int32_t HitTest(TMouseEx& m) override {
    // Right and Bottom are exclusive: a probe of 0, 0, 10, 10 is hit at 9, 9 and missed at 10, 10.
    return m.X >= rect_.Left && m.X < rect_.Right && m.Y >= rect_.Top && m.Y < rect_.Bottom ? hitCode : 0;
  }
  // The entry is logged before onMouse runs, so whatever the callback sets off appears after it in
  // the log.
  void MouseEvent(TMouseEx& m) override {
    Note("mouse" + std::to_string(m.Kind) + "/" + std::to_string(m.Button) + "@" + std::to_string(m.X) + "," +
         std::to_string(m.Y));
    if (onMouse) onMouse(m);
  }
  void MouseLeave() override { Note("leave"); }
  void ScreenVisibleChanged(bool v) override {
    Note(v ? "shown" : "hidden");
    if (onScreen) onScreen(v);
  }
  void Update() override {
    Note("update");
    if (onUpdate) onUpdate();
  }
  // The new rectangle is stored before Invalidate, so a GetClientRect call made from there already
  // sees it.
  void SetRect(const TRect& r) {
    rect_ = r;
    Invalidate();
  }
  void Note(const std::string& what) {
    if (log_) log_->push_back(name_ + ":" + what);
  }

  int color = 1;
  int32_t hitCode = 1;
  std::function<void(TMouseEx&)> onMouse;
  std::function<void()> onUpdate;
  std::function<void(bool)> onScreen;

 private:
  std::vector<std::string>* log_;
  std::string name_;
  TRect rect_;
};
