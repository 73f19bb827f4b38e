/*
 * Keeps a tree of frames placed, painted and hit-tested, and routes mouse events and deferred
 * updates to the handlers bound to them. Changes set flags and mark the path up to the root;
 * UpdateRoot then walks down, places the frames that changed and reports old and new rectangles to
 * the device. Painting is a second walk that relies on the PaintRect and boxes the first one left,
 * while hit testing goes through the children backwards. Handlers may change the tree from inside
 * a call, so the walks read children by index, and dispatches hold the frame lock to keep disposed
 * handlers in memory.
 */
#include "forms/ovDrawFrames.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "foundation/ovException.h"
#include "foundation/ovLog.h"
#include "foundation/udLog.h"

namespace {

TPoint AddPoint(const TPoint& a, int32_t x, int32_t y) { return OffsetPoint(a, x, y); }

// How many siblings ahead the hit walk fetches (a prefetch of a nil hole is
// harmless).
constexpr size_t kLookAhead = 8;
// Paint boxes stay within this; a box "anywhere" spans it whole.
constexpr int32_t kBoxLimit = 1 << 30;

// rect moved to the exact origin o and cut to cut (a rectangle of the
// plane, so the result lies within 32 bits); false, with out void as
// IntersectRect leaves it, when nothing remains.
bool PlaceRect(const TRect& rect, const TFrameOrigin& o, const TRect& cut, TRect& out) {
  // The sums are 64-bit because the origin is. A rect from 0 to 50 at origin 980, cut to 0..1000,
  // runs from 980 to 1000 rather than 1030.
  const int64_t l = std::max<int64_t>(rect.Left + o.X, cut.Left), t = std::max<int64_t>(rect.Top + o.Y, cut.Top);
  const int64_t r = std::min<int64_t>(rect.Right + o.X, cut.Right);
  const int64_t b = std::min<int64_t>(rect.Bottom + o.Y, cut.Bottom);
  if (l >= r || t >= b) {
    out = VoidRect;
    return false;
  }
  out = {int32_t(l), int32_t(t), int32_t(r), int32_t(b)};
  return true;
}

// The list is allocated once and not deleted, so it still exists when deferredFreeAtExit runs
// among the static destructors.
std::vector<TFrameHandler*>& DeferredList() {
  static std::vector<TFrameHandler*>* list = new std::vector<TFrameHandler*>;
  return *list;
}

void LogSwallowed(const char* where, const std::exception* e) {
  if (TLog* log = GetCurrentLog()) {
    log->Write(FromUTF8(std::string("TFrameDevice: exception in ") + where + (e ? ": " : "") +
                        (e ? e->what() : "")));
  }
}

}  // namespace

int32_t FrameLock = 0;

// ---- TDrawFrame

struct TDrawFrame::TUpdateState {
  // The state takes no count of its own: UpdateRoot, or the frame that narrowed the area, holds
  // one for as long as the walk uses it.
  TClipRef* Area;
  TFrameOrigin Origin;
  bool Moved;
};

TDrawFrame* TDrawFrame::CreateRoot(TFrameDevice* device) {
  auto* f = new TDrawFrame;
  f->Device = device;
  f->Flags = dfVisible;
  f->MarkForUpdate();
  return f;
}

TDrawFrame* TDrawFrame::InsertChild(int32_t index) {
  // ChildCount closes the holes first, so index is a position among live children and the
  // renumbering below meets no nil entry. An index equal to the count appends.
  if (index < 0 || index > ChildCount()) return nullptr;
  OV_ASSERT(children_.size() < size_t(INT32_MAX), String());
  auto* c = new TDrawFrame;
  c->Flags = dfVisible;
  c->Device = Device;
  c->Parent = this;
  c->index_ = index;
  children_.insert(children_.begin() + index, c);
  boxes_.insert(boxes_.begin() + index, EmptyRect);
  ++liveChildren_;
  for (size_t i = size_t(index) + 1; i < children_.size(); ++i) children_[i]->index_ = int32_t(i);
  c->RefreshBox();
  RefreshBox();  // no longer a leaf
  return c;
}

TDrawFrame* TDrawFrame::InsertChildAfter(TDrawFrame* sibling) {
  if (sibling && sibling->Parent == this) return InsertChild(sibling->GetIndex() + 1);
  return InsertChild(ChildCount());
}

TDrawFrame* TDrawFrame::InsertChildBefore(TDrawFrame* sibling) {
  if (sibling && sibling->Parent == this) return InsertChild(sibling->GetIndex());
  return InsertChild(0);
}

// Live children slide down over the holes in place, in unchanged order: A, nil, B becomes A, B,
// and B's index_ goes from 2 to 1. The boxes move along, since both arrays share their slots.
void TDrawFrame::Compact() const {
  if (holes_ == 0) return;
  size_t n = 0;
  for (size_t i = 0; i < children_.size(); ++i) {
    TDrawFrame* c = children_[i];
    if (!c) continue;
    c->index_ = int32_t(n);
    boxes_[n] = boxes_[i];
    children_[n++] = c;
  }
  children_.resize(n);
  boxes_.resize(n);
  holes_ = 0;
}

// The climb stops at a frame that is already pending, because its ancestors were marked along with
// it. Only a climb that gets past the root wakes the device, with an empty rectangle that names no
// area to repaint.
void TDrawFrame::MarkForUpdate() {
  for (TDrawFrame* f = this; f; f = f->Parent) {
    if (f->Flags & dfUpdatePending) return;
    f->Flags |= dfUpdatePending;
    if (f->Parent) f->Parent->NotePendingChild(f);
  }
  if (Device) Device->InvalidateRect(EmptyRect);
}

// The stored slot counts only if the entry there still points back at the child, so a stale number
// leads to a new entry instead of a lost one.
void TDrawFrame::NotePendingChild(TDrawFrame* child) {
  const int32_t slot = child->pendingSlot_;
  if (slot > 0 && size_t(slot) <= pending_.size() && pending_[size_t(slot - 1)] == child) return;
  pending_.push_back(child);
  child->pendingSlot_ = int32_t(pending_.size());
}

void TDrawFrame::ForgetPendingChildren() {
  for (TDrawFrame* c : pending_)
    if (c) c->pendingSlot_ = 0;
  pending_.clear();
}

// Moving runs while X and Y still hold the old position, Moved after they hold the new one. The
// parent's box for this frame depends on the position, so it is refreshed in between.
void TDrawFrame::SetPosition(int32_t x, int32_t y) {
  if (x == X && y == Y) return;
  if (Handler) Handler->Moving(x, y);
  X = x;
  Y = y;
  Flags |= dfMoved;
  RefreshBox();
  // Without a ClipRef the frame is not placed; the pass that places it compares areas and origins
  // anyway, so no mark is needed.
  if (ClipRef) MarkForUpdate();
  if (Handler) Handler->Moved();
}

void TDrawFrame::SetVisible(bool visible) {
  if (bool(Flags & dfVisible) == visible) return;
  if (visible) Flags |= dfVisible; else Flags &= ~dfVisible;
  RefreshBox();
  // Under a parent that is not placed no mark is needed: once that parent gets an area it counts
  // as changed, and its pass visits every child.
  if (!Parent || Parent->ClipRef) MarkForUpdate();
}

// With clipping off, the rectangle is stored for later but asks for no update, as the walks read
// ClipRect only under dfClipping. An update is marked when clipping is switched or the rectangle
// in force changes, and only for a placed frame.
void TDrawFrame::SetClip(const TRect& rect, bool on) {
  const bool was = Flags & dfClipping;
  if (on) {
    if (SameOrBothEmptyRect(ClipRect, rect)) {
      if (was) return;
    } else {
      ClipRect = rect;
    }
    Flags |= dfClipping;
  } else {
    ClipRect = rect;
    if (!was) return;
    Flags &= ~dfClipping;
  }
  if (ClipRef) MarkForUpdate();
}

void TDrawFrame::SetClipping(bool on) {
  if (bool(Flags & dfClipping) == on) return;
  SetClip(ClipRect, on);
}

void TDrawFrame::SetClipRect(const TRect& rect) { SetClip(rect, Flags & dfClipping); }

void TDrawFrame::Invalidate() {
  if (Flags & dfInvalid) return;
  Flags |= dfInvalid;
  // PaintRect is out of date from here on, so the box widens to "anywhere" until the next update
  // pass has asked the handler again.
  RefreshBox();
  MarkForUpdate();
}

// Positions add up to the root, whose base comes from the device. Unlike the update and paint
// walks, these sums wrap at 32 bits.
TPoint TDrawFrame::GetScreenOrigin() const {
  TPoint base{0, 0};
  if (Parent) base = Parent->GetScreenOrigin();
  else if (Device) base = Device->GetScreenOrigin(const_cast<TDrawFrame*>(this));
  return AddPoint(base, X, Y);
}

TPoint TDrawFrame::ClientToScreen(const TPoint& p) const { return AddPoint(GetScreenOrigin(), p.X, p.Y); }

int32_t TDrawFrame::UpdateMouse() {
  TDrawFrame* root = this;
  while (root->Parent) root = root->Parent;
  return Device ? Device->UpdateMouse(root) : 0;
}

TRef<TTextElement> TDrawFrame::CreateTextLayout(StringView text, int32_t start, int32_t count,
                                                const TFontParams& font, int32_t flags) {
  if (!Device) return nullptr;
  return Device->CreateTextLayout(text, start, count, font, flags);
}

void TDrawFrame::GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) {
  if (Device) Device->GetFontMetrics(metrics, font);
  else metrics = TFontMetrics{};
}

// ---- Hit testing

int32_t TDrawFrame::HitTest(TMouseEx& mouse, TDrawFrame*& hit) {
  // Each handler asked on the way gets the point in its own coordinates through the same record,
  // so a miss has to put the caller's point back.
  const int32_t savedX = mouse.X, savedY = mouse.Y;
  const int32_t result = HitWalk(savedX, savedY, mouse, hit);
  if (result == 0) {
    mouse.X = savedX;
    mouse.Y = savedY;
  }
  return result;
}

// Children are asked from last to first and before the frame's own handler, so what is painted on
// top wins. With the frame at (10, 5), a point (30, 20) becomes (20, 15) for its children and
// handler. A clipping frame that misses the point hides its descendants too.
int32_t TDrawFrame::HitWalk(int64_t px, int64_t py, TMouseEx& mouse, TDrawFrame*& hit) {
  if (!(Flags & dfVisible)) return 0;
  // Exact local coordinates: a frame far out is never hit through a wrap
  // of 32-bit sums, and a descendant placed back near is still found.
  const int64_t x = px - X, y = py - Y;
  if ((Flags & dfClipping) &&
      !(ClipRect.Left <= x && x < ClipRect.Right && ClipRect.Top <= y && y < ClipRect.Bottom))
    return 0;
  // Indexes stay valid when a handler's HitTest removes a sibling (it
  // leaves a hole); a compaction meanwhile only makes the walk skip.
  for (size_t i = children_.size(); i-- > 0;) {
    if (i >= children_.size()) continue;
    if (i >= kLookAhead) __builtin_prefetch(children_[i - kLookAhead]);
    TDrawFrame* c = children_[i];
    if (!c || !(c->Flags & dfVisible)) continue;
    const int32_t result = c->HitWalk(x, y, mouse, hit);
    if (result != 0) return result;
  }
  // A point that no 32-bit coordinate of this frame can name lies outside
  // everything its handler paints.
  if (!Handler || x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return 0;
  mouse.X = int32_t(x);
  mouse.Y = int32_t(y);
  const int32_t result = Handler->HitTest(mouse);
  if (result != 0) hit = this;
  return result;
}

// ---- Update pass

void TDrawFrame::SetClipRefTo(TClipRef* ref) {
  if (ClipRef == ref) return;
  // The new area is counted and stored before the old one is released, so the frame at no time
  // points at a freed area.
  ClipRefAddRef(ref);
  TClipRef* old = std::exchange(ClipRef, ref);
  ClipRefRelease(old);
}

void TDrawFrame::UpdateRoot(const TPoint& origin, const TRect& visibleRect) {
  TClipRef* ref = nullptr;
  // Reusing the present area when its rectangle still fits lets frames that hold it compare equal
  // by pointer, so an unchanged pass touches only marked frames.
  if (IsSameOrEmptyRect(ClipRef, visibleRect)) ref = ClipRef;
  else if (!IsEmptyRect(visibleRect)) ref = NewClipRef(visibleRect);
  if (!ref) {
    HideTree();
    return;
  }
  // A new area has a count of 0. This count keeps it alive during the walk, even when the root
  // drops it, and the release at the end frees it if no frame took it.
  ClipRefAddRef(ref);
  // Moved starts as true so that the root compares its origin with LastOrigin, which catches a
  // changed origin argument that sets no dfMoved flag.
  TUpdateState st{ref, {origin.X, origin.Y}, true};
  try {
    UpdateTree(st);
  } catch (...) {
    ClipRefRelease(ref);
    throw;
  }
  ClipRefRelease(ref);
}

// Places this frame and then its children, with st carrying the parent's area and origin down. The
// one state object serves the whole walk, so every way out must hand it back as it came, or the
// next sibling would be placed from a wrong origin.
void TDrawFrame::UpdateTree(TUpdateState& st) {
  if (!(Flags & dfVisible)) {
    HideTree();
    return;
  }
  const TUpdateState saved = st;
  // Exact sums, as the paint and hit walks place frames.
  st.Origin = {st.Origin.X + X, st.Origin.Y + Y};
  TClipRef* own = nullptr;
  if (Flags & dfClipping) {
    TRect r;
    if (!PlaceRect(ClipRect, st.Origin, st.Area->Rect, r)) {
      HideTree();
      st = saved;
      return;
    }
    // A frame whose clip does not narrow the area goes on sharing the parent's record; only a real
    // cut needs one of its own.
    if (!SameOrBothEmptyRect(r, st.Area->Rect)) {
      own = IsSameOrEmptyRect(ClipRef, r) ? ClipRef : NewClipRef(r);
      ClipRefAddRef(own);
      st.Area = own;
    }
  }
  struct TRestore {
    TUpdateState& St;
    TUpdateState Saved;
    TClipRef* Own;
    // Runs on a throw as well. The state goes back to the parent's area before the count on the
    // narrowed one is dropped.
    ~TRestore() {
      St = Saved;
      if (Own) ClipRefRelease(Own);
    }
  } restore{st, saved, own};

  // A move counts only if the summed origin differs. If a parent goes from 0 to 10 and its child
  // from 5 to -5, the child's origin stays 5, and neither it nor its descendants are repainted for
  // the move.
  st.Moved = (st.Moved || (Flags & dfMoved)) && (LastOrigin.X != st.Origin.X || LastOrigin.Y != st.Origin.Y);
  // Another record with an equal rectangle is no change; the frame then keeps the area it already
  // holds.
  const bool changed = st.Moved || (ClipRef != st.Area && !IsSameOrEmptyRect(ClipRef, st.Area->Rect));
  if (Flags & dfInvalid) {
    // Must come first: it reports the old place from PaintRect, LastOrigin and ClipRef, all of
    // which are replaced below.
    InvalidateLast();
    LastOrigin = st.Origin;
    SetClipRefTo(st.Area);
    if (Handler) {
      // GetClientRect expects a zero rectangle, so a handler that leaves it alone ends up with
      // nothing to paint.
      PaintRect = EmptyRect;
      Handler->GetClientRect(PaintRect);
      PlaceOnScreen();
    }
  } else if (changed) {
    InvalidateLast();
    LastOrigin = st.Origin;
    SetClipRefTo(st.Area);
    PlaceOnScreen();
  }
  // A new origin or area affects the whole subtree, so every child is visited; otherwise following
  // the marks is enough.
  if (changed) {
    for (size_t i = 0; i < children_.size(); ++i)
      if (TDrawFrame* c = children_[i]) c->UpdateTree(st);
  } else if (Flags & dfUpdatePending) {
    UpdatePendingChildren(st);
  }
  ForgetPendingChildren();
  Flags &= ~(dfUpdatePending | dfInvalid | dfMoved);
  // Comes after the flags are cleared, because PaintBox answers "anywhere" while dfInvalid is set.
  RefreshBox();
}

void TDrawFrame::UpdatePendingChildren(TUpdateState& st) {
  // From a quarter of the children upwards a plain scan is used. With 100 children, 25 marks give
  // 100 >= 100 and scan them all, while 24 give 96 and take the sorted list.
  if (pending_.size() * 4 >= children_.size()) {
    for (size_t i = 0; i < children_.size(); ++i) {
      TDrawFrame* c = children_[i];
      if (c && (c->Flags & dfUpdatePending)) c->UpdateTree(st);
    }
    return;
  }
  // Few marked children among many: visit those in child order. Entries
  // are read by slot each time, since an update may remove a child (its
  // entry becomes nil) or mark another one (appended).
  Compact();
  std::sort(pending_.begin(), pending_.end(), [](const TDrawFrame* a, const TDrawFrame* b) {
    // Nil entries sort to the front, which keeps the order strict when both sides are nil.
    if (!a || !b) return b != nullptr;
    return a->index_ < b->index_;
  });
  // Sorting moved the entries, so the slots are written anew; Dispose finds the entry to clear
  // through them if a child goes during the loop below.
  for (size_t i = 0; i < pending_.size(); ++i)
    if (TDrawFrame* c = pending_[i]) c->pendingSlot_ = int32_t(i + 1);
  for (size_t i = 0; i < pending_.size(); ++i) {
    TDrawFrame* c = pending_[i];
    if (c && c->Parent == this && (c->Flags & dfUpdatePending)) c->UpdateTree(st);
  }
}

void TDrawFrame::InvalidateLast() {
  if (!Device || !ClipRef || !(Flags & dfOnScreen)) return;
  // Cut to the area also when not clipped: it then holds the whole rectangle.
  TRect r;
  if (PlaceRect(PaintRect, LastOrigin, ClipRef->Rect, r)) Device->InvalidateRect(r);
}

// Expects LastOrigin and ClipRef to be set already. A PaintRect 100 wide at 50, in an area that
// ends at 120, shows 50..120 and gets dfClipped as well as dfOnScreen. The handler hears of it
// only when it comes on or goes off screen.
void TDrawFrame::PlaceOnScreen() {
  const bool was = Flags & dfOnScreen;
  Flags &= ~(dfOnScreen | dfClipped);
  if (ClipRef && !IsEmptyRect(PaintRect)) {
    TRect v;
    if (PlaceRect(PaintRect, LastOrigin, ClipRef->Rect, v)) {
      Flags |= dfOnScreen;
      if (v.Left != PaintRect.Left + LastOrigin.X || v.Top != PaintRect.Top + LastOrigin.Y ||
          v.Right != PaintRect.Right + LastOrigin.X || v.Bottom != PaintRect.Bottom + LastOrigin.Y)
        Flags |= dfClipped;
      if (Device) Device->InvalidateRect(v);
    } else {
      Flags |= dfClipped;
    }
  }
  const bool now = Flags & dfOnScreen;
  if (now != was && Handler) Handler->ScreenVisibleChanged(now);
}

// Takes the subtree off the screen. A frame with neither area nor mark ends the descent. One with
// only a mark goes on, since a mark left behind would later stop MarkForUpdate short of the root.
void TDrawFrame::HideTree() {
  if (ClipRef) {
    // Needs ClipRef and dfOnScreen, so it precedes the lines that drop them.
    InvalidateLast();
    ClipRefRelease(std::exchange(ClipRef, nullptr));
  } else if (!(Flags & dfUpdatePending)) {
    return;
  }
  const bool was = Flags & dfOnScreen;
  Flags &= ~(dfUpdatePending | dfOnScreen | dfClipped);
  if (was && Handler) Handler->ScreenVisibleChanged(false);
  for (size_t i = 0; i < children_.size(); ++i)
    if (TDrawFrame* c = children_[i]) c->HideTree();
  ForgetPendingChildren();
}

// Used when a handler leaves its frame; the caller invalidates the old place first, because the
// PaintRect that names it is emptied here.
void TDrawFrame::ResetScreenState() {
  PaintRect = EmptyRect;
  RefreshBox();
  const bool was = Flags & dfOnScreen;
  Flags &= ~(dfOnScreen | dfClipped);
  if (was && Handler) Handler->ScreenVisibleChanged(false);
}

// ---- Paint pass

void TDrawFrame::Paint(TFrameSurface& surface) {
  const TPoint o = surface.GetOrigin();
  PaintAt(surface, o.X, o.Y);
}

void TDrawFrame::PaintAt(TFrameSurface& surface, int64_t parentX, int64_t parentY) {
  // A frame without handler and children has nothing to paint, so the surface is not touched.
  if (!(Flags & dfVisible) || (!Handler && liveChildren_ == 0)) return;
  const TPoint savedOrigin = surface.GetOrigin();
  // The exact origin: a frame far out never lands on the surface through a
  // wrap of 32-bit sums.
  const int64_t ox = parentX + X, oy = parentY + Y;
  if (Flags & dfClipping) {
    const TRect clip = surface.GetClip();
    const int64_t l = std::max<int64_t>(ClipRect.Left + ox, clip.Left);
    const int64_t t = std::max<int64_t>(ClipRect.Top + oy, clip.Top);
    const int64_t r = std::min<int64_t>(ClipRect.Right + ox, clip.Right);
    const int64_t b = std::min<int64_t>(ClipRect.Bottom + oy, clip.Bottom);
    // Nothing on the surface has been changed yet, so there is nothing to restore.
    if (l >= r || t >= b) return;
    // Within the surface's clip, so within 32 bits.
    surface.SetClip({int32_t(l), int32_t(t), int32_t(r), int32_t(b)});
    PaintContent(surface, ox, oy);
    surface.SetClip(clip);
  } else {
    PaintContent(surface, ox, oy);
  }
  // The next sibling and the frames above expect the origin they left on the surface.
  surface.SetOrigin(savedOrigin);
}

void TDrawFrame::PaintContent(TFrameSurface& surface, int64_t ox, int64_t oy) {
  // An origin that no 32-bit point names: the handler cannot be shown
  // where it is, so it paints nothing; its children may lie near again.
  const bool addressable = ox >= INT32_MIN && ox <= INT32_MAX && oy >= INT32_MIN && oy <= INT32_MAX;
  if (addressable) surface.SetOrigin({int32_t(ox), int32_t(oy)});
  if (Handler && addressable) {
    TRect r = EmptyRect;
    // PaintRect of an invalid frame is stale, so the handler is asked for a fresh rectangle. It
    // stays local, since storing it is the update pass's work.
    if (Flags & dfInvalid) Handler->GetClientRect(r);
    else r = PaintRect;
    if (surface.IntersectsClip(r)) Handler->Paint(surface);
  }
  const TRect clip = surface.GetClip();
  // The clip in this frame's coordinates, for the boxes; only where it lies
  // inside +-2^30, which a box "anywhere" covers.
  const int64_t cl = clip.Left - ox, cr = clip.Right - ox;
  const int64_t ct = clip.Top - oy, cb = clip.Bottom - oy;
  const bool near = cl > -kBoxLimit && cr < kBoxLimit && ct > -kBoxLimit && cb < kBoxLimit;
  for (size_t i = 0; i < children_.size(); ++i) {
    // The boxes are only a quick first sieve, used while the clip is near; PaintMisses repeats the
    // test on the child itself with exact sums.
    if (near && i < boxes_.size()) {
      const TRect& b = boxes_[i];
      if (b.Left >= b.Right || b.Top >= b.Bottom || b.Right <= cl || b.Left >= cr || b.Bottom <= ct ||
          b.Top >= cb)
        continue;
    }
    TDrawFrame* c = children_[i];
    if (c && !c->PaintMisses(ox, oy, clip)) c->PaintAt(surface, ox, oy);
  }
}

// Errs on the large side: a box that is too big costs a visit, one that is too small would lose
// painting. Descendants are not measured, so any live child makes it "anywhere". A leaf with
// PaintRect 0..50 at X 20 yields 20..70.
TRect TDrawFrame::PaintBox() const {
  constexpr TRect kAnywhere{-kBoxLimit, -kBoxLimit, kBoxLimit, kBoxLimit};
  if (!(Flags & dfVisible)) return EmptyRect;
  if (liveChildren_ > 0 || (Flags & dfInvalid)) return kAnywhere;
  if (!Handler) return EmptyRect;
  // A placed leaf paints only where PaintRect meets the clip.
  const TRect& r = PaintRect;
  if (r.Left >= r.Right || r.Top >= r.Bottom) return EmptyRect;
  const int64_t l = int64_t{r.Left} + X, t = int64_t{r.Top} + Y, rr = int64_t{r.Right} + X,
                b = int64_t{r.Bottom} + Y;
  auto inside = [](int64_t v) { return v > -kBoxLimit && v < kBoxLimit; };
  if (!inside(l) || !inside(t) || !inside(rr) || !inside(b)) return kAnywhere;
  return {int32_t(l), int32_t(t), int32_t(rr), int32_t(b)};
}

void TDrawFrame::RefreshBox() {
  // index_ stays right when a sibling leaves a hole. The size test matters while FreeChildren
  // runs, when the parent's boxes are already gone but children still unbind their handlers.
  if (Parent && size_t(index_) < Parent->boxes_.size()) Parent->boxes_[size_t(index_)] = PaintBox();
}

// True is a promise, false only means "perhaps". A frame without handler but with children
// therefore gives false. Edges that merely touch the clip count as a miss, since right and bottom
// are exclusive.
bool TDrawFrame::PaintMisses(int64_t parentX, int64_t parentY, const TRect& clip) const {
  if (!(Flags & dfVisible)) return true;
  const bool leaf = liveChildren_ == 0;
  if (!Handler) return leaf;
  // Only a placed leaf is judged here: its handler paints only when
  // PaintRect meets the clip (a clipping frame narrows the clip further).
  // Exact 64-bit sums, as the paint walk places frames.
  if (!leaf || (Flags & dfInvalid)) return false;
  const int64_t ox = parentX + X, oy = parentY + Y;
  const TRect& r = PaintRect;
  return r.Left >= r.Right || r.Top >= r.Bottom || clip.Left >= clip.Right || clip.Top >= clip.Bottom ||
         r.Right + ox <= clip.Left || r.Left + ox >= clip.Right || r.Bottom + oy <= clip.Top ||
         r.Top + oy >= clip.Bottom;
}

// ---- Disposal

void TDrawFrame::Dispose() {
  // Done before anything is unlinked, because FrameGoing climbs the Parent links from the mouse
  // frame to see whether it lies below this frame.
  if (Device) Device->FrameGoing(this);
  if (TDrawFrame* p = Parent) {
    auto& kids = p->children_;
    OV_ASSERT(index_ >= 0 && size_t(index_) < kids.size() && kids[size_t(index_)] == this,
              u"TDrawFrame.fIndex mismatch");
    // A hole instead of an erase: see children_.
    kids[size_t(index_)] = nullptr;
    p->boxes_[size_t(index_)] = EmptyRect;
    ++p->holes_;
    --p->liveChildren_;
    // The parent may be in the middle of its pending list, so the entry becomes nil in place and
    // the others keep their slots.
    if (pendingSlot_ > 0 && size_t(pendingSlot_) <= p->pending_.size() &&
        p->pending_[size_t(pendingSlot_ - 1)] == this)
      p->pending_[size_t(pendingSlot_ - 1)] = nullptr;
    pendingSlot_ = 0;
    // The hole is closed at once when this was the last child.
    if (p->liveChildren_ == 0) {
      kids.clear();
      p->boxes_.clear();
      p->holes_ = 0;
    }
    Parent = nullptr;
  }
  if (Handler) {
    if (Device) Device->UnqueueHandler(Handler);
    // Reports the old place while Device, ClipRef and PaintRect are still there to name it.
    InvalidateLast();
    Handler->Frame = nullptr;
    Handler = nullptr;
    PaintRect = EmptyRect;
  }
  Device = nullptr;
  Flags = 0;
  ClipRefRelease(std::exchange(ClipRef, nullptr));
  FreeChildren();
  TRefObject::Dispose();
}

void TDrawFrame::FreeChildren() {
  ForgetPendingChildren();
  // The list is taken out first, so code that runs while the children go finds a parent with no
  // children.
  std::vector<TDrawFrame*> kids = std::move(children_);
  children_.clear();
  boxes_.clear();
  holes_ = 0;
  liveChildren_ = 0;
  for (TDrawFrame* c : kids)
    if (c) FreeSubtree(c);
}

void TDrawFrame::FreeSubtree(TDrawFrame* f) {
  // Unbinding comes first because it invalidates the old place and leaves the update queue through
  // f->Device. With Device and Parent nil afterwards, a Dispose run by Release does not look for a
  // slot in the parent again.
  if (f->Handler) f->Handler->SetFrame(nullptr);
  f->pendingSlot_ = 0;
  f->FreeChildren();
  f->Device = nullptr;
  f->Parent = nullptr;
  f->Release();
}

// ---- TFrameHandler

void TFrameHandler::SetFrame(TDrawFrame* frame) {
  // The new frame must have no handler, which also rules out binding again to the frame already
  // held.
  OV_ASSERT(!frame || !frame->Handler, String());
  TFrameDevice* oldDevice = Frame ? Frame->Device : nullptr;
  // Read before Frame changes, since the queue is reached through the old frame's device.
  const bool queued = oldDevice && oldDevice->IsQueued(this);
  if (TDrawFrame* old = Frame) {
    OV_ASSERT(old->Handler == this, String());
    old->InvalidateLast();
    old->ResetScreenState();
    old->Handler = nullptr;
    old->RefreshBox();
  }
  Frame = frame;
  if (frame) {
    frame->Handler = this;
    frame->Invalidate();
  }
  TFrameDevice* newDevice = frame ? frame->Device : nullptr;
  if (queued && newDevice != oldDevice) {
    // Out of the old queue before joining the new one, so that no queue
    // keeps a slot that no longer points back at it.
    oldDevice->UnqueueHandler(this);
    if (newDevice) newDevice->QueueHandler(this);
  }
}

void TFrameHandler::Invalidate() {
  if (Frame) Frame->Invalidate();
}

bool TFrameHandler::QueueUpdate() {
  if (!Frame || !Frame->Device) return false;
  Frame->Device->QueueHandler(this);
  return true;
}

// The frame goes with its handler. Device is cleared before the release, so the frame's own
// Dispose cannot report to it; FrameGoing is therefore called here.
void TFrameHandler::Dispose() {
  TDrawFrame* old = Frame;
  SetFrame(nullptr);
  if (old) {
    if (old->Device) old->Device->FrameGoing(old);
    old->Device = nullptr;
    old->Release();
  }
  TEventHandler::Dispose();
}

// Only queues the memory, even when the lock is 0; the next UnlockFrames that reaches 0 frees it.
// FreeQueued also tells ProcessUpdates to pass over the handler.
void TFrameHandler::FreeInstance() {
  if (FreeQueued) return;
  FreeQueued = 1;
  DeferredList().push_back(this);
}

void TFrameHandler::FreeDeferred() {
  auto& list = DeferredList();
  // Freeing a handler may dispose others, which join the list again, so batches are taken until
  // none is left.
  while (!list.empty()) {
    std::vector<TFrameHandler*> batch = std::move(list);
    list.clear();
    // The qualified call goes past the override above, which would otherwise just return because
    // FreeQueued is set.
    for (TFrameHandler* h : batch) h->TRefObject::FreeInstance();
  }
}

void LockFrames() { ++FrameLock; }

void UnlockFrames() {
  OV_ASSERT(FrameLock > 0, u"UnlockFrames below 0");
  if (--FrameLock == 0) TFrameHandler::FreeDeferred();
}

int32_t DeferredFreeCount() { return static_cast<int32_t>(DeferredList().size()); }

namespace {
// The module's finalisation frees what is still waiting.
struct TDeferredFreeAtExit {
  ~TDeferredFreeAtExit() {
    // Raises the count to 1 so that UnlockFrames brings it back to 0 and frees the list.
    if (FrameLock == 0) {
      ++FrameLock;
      UnlockFrames();
    }
  }
} deferredFreeAtExit;
}  // namespace

// ---- TFrameDevice

TFrameDevice::TFrameDevice(float dpiX, float dpiY) : Mouse(MakeRef<TMouseEx>()), DpiX(dpiX), DpiY(dpiY) {
  // The size of the arrays is their capacity; QueueCount tells how many slots are in use.
  Queue.resize(64);
  SpareQueue.resize(64);
}

void TFrameDevice::Dispose() {
  TRefObject::Dispose();
  Mouse.Reset();
}

void TFrameDevice::FrameGoing(const TDrawFrame* frame) {
  for (const TDrawFrame* f = MouseFrame; f; f = f->Parent) {
    if (f != frame) continue;
    MouseFrame = nullptr;
    // DispatchMouse compares this counter before and after its calls to learn that the frame it
    // hit has gone.
    ++mouseFrameLost_;
    Mouse->Captured = 0;
    Mouse->CaptureButton = 0;
    Mouse->CaptureHitCode = 0;
    return;
  }
}

int32_t TFrameDevice::DispatchMouse(TDrawFrame* root, const TPoint& point, const TPoint& screenPoint,
                                    TShiftState shift, uint8_t kind, uint32_t button, bool inside) {
  // Handlers disposed by the calls below keep their memory until this guard goes, so h and the
  // handler being called stay valid.
  TFrameLockGuard lock;
  const TRef<TMouseEx> keep = Mouse;
  TMouseEx& m = *keep;
  LastPoint = point;
  m.X = point.X;
  m.Y = point.Y;
  m.ScreenPoint = screenPoint;
  m.Kind = kind;
  m.Shift = shift;
  if (kind == mkMove || kind == mkWheel) {
    m.Button = 0;
  } else {
    m.Button = button;
    m.Wheel = TWheelInput{};
  }
  bool released = false;
  if (m.Captured) {
    // The offset is kept, so the point comes back even when the handler
    // moves or frees its frame.
    // Exact, then held to the nearest 32-bit point: a capturing frame far
    // out sees the pointer at its edge of the plane, never wrapped round.
    int64_t lx = point.X, ly = point.Y;
    // With the capturing frame at 10 in a frame at 100 just below root, a point at 150 becomes 40.
    for (const TDrawFrame* f = MouseFrame; f && f != root; f = f->Parent) {
      lx -= f->X;
      ly -= f->Y;
    }
    m.X = int32_t(std::clamp<int64_t>(lx, INT32_MIN, INT32_MAX));
    m.Y = int32_t(std::clamp<int64_t>(ly, INT32_MIN, INT32_MAX));
    TFrameHandler* h = MouseFrame ? MouseFrame->Handler : nullptr;
    m.HitCode = h ? uint32_t(h->HitTest(m)) : 0;
    // Tells whether the captured button is still held according to the shift state; if not, the
    // capture ends with this event.
    bool down = true;
    switch (m.CaptureButton) {
      case mbLeft: down = m.Shift & ssLeft; break;
      case mbRight: down = m.Shift & ssRight; break;
      case mbMiddle: down = m.Shift & ssMiddle; break;
      default: break;
    }
    uint8_t backKind = m.Kind;
    const uint32_t backButton = m.Button;
    if (!down) {
      // If this is the release itself, the handler gets it as it is and the rest of the call goes
      // on as a move. Otherwise the release was missed: a plain move reaches the handler as a
      // release of the captured button, and is a move again afterwards.
      if (m.Kind == mkRelease && m.Button == m.CaptureButton) {
        backKind = mkMove;
      } else {
        m.Kind = mkRelease;
        m.Button = m.CaptureButton;
      }
      released = true;
    }
    m.Cursor = uint32_t(DefaultCursor);
    if (h) h->MouseEvent(m);
    if (released) {
      m.Captured = 0;
      m.CaptureHitCode = 0;
      m.Kind = backKind;
      m.Button = backButton;
    }
    m.X = point.X;
    m.Y = point.Y;
  }
  // Also entered in the same call once a capture has ended, by release or because its frame went,
  // so that the frame now under the pointer is found.
  if (!m.Captured) {
    m.CaptureButton = 0;
    MouseInside = inside;
    TDrawFrame* hit = nullptr;
    const uint32_t lostBefore = mouseFrameLost_;
    m.HitCode = 0;
    if (inside && root) m.HitCode = uint32_t(root->HitTest(m, hit));
    // After a release over the same frame, the handler has already had this event and gets no
    // second one.
    if (!(hit == MouseFrame && released)) {
      if (hit != MouseFrame) {
        TDrawFrame* old = std::exchange(MouseFrame, hit);
        // MouseLeave may free the new frame; FrameGoing then clears MouseFrame.
        if (old && old->Handler) old->Handler->MouseLeave();
      }
      m.Cursor = 0;
      if (MouseFrame && MouseFrame->Handler) MouseFrame->Handler->MouseEvent(m);
    }
    // A press whose frame went during its own event captures nothing.
    const bool hitGone = hit && lostBefore != mouseFrameLost_;
    // A press that served to end an old capture does not start a new one.
    if (m.Kind == mkPress && !released && !hitGone &&
        (m.Button == mbLeft || m.Button == mbRight || m.Button == mbMiddle)) {
      m.Captured = 1;
      m.CaptureButton = m.Button;
      m.CaptureHitCode = m.HitCode;
    }
    m.X = point.X;
    m.Y = point.Y;
  }
  return int32_t(m.Cursor);
}

bool TFrameDevice::DispatchWheel(TDrawFrame* root, TShiftState shift, TWheelInput& wheel) {
  Mouse->Wheel = wheel;
  // The low four bits come from the caller, the 0x70 bits from the last event: 0x11 with a stored
  // 0x24 gives 0x21.
  const TShiftState s = TShiftState((shift & 0x0F) | (Mouse->Shift & 0x70));
  DispatchMouse(root, LastPoint, Mouse->ScreenPoint, s, mkWheel, 0, MouseInside);
  const void* owner = Mouse->Wheel.Owner;
  if (!wheel.Owner) {
    wheel.Owner = owner;
    return true;
  }
  // False only when a handler left an owner other than the caller's. A nil owner on entry was
  // filled in above.
  return !(owner && owner != wheel.Owner);
}

void TFrameDevice::MouseExit(TDrawFrame* root, const TPoint& point, const TPoint& screenPoint) {
  // With inside false nothing is hit, so the mouse frame gets MouseLeave; a capture still in force
  // gets a move instead.
  DispatchMouse(root, point, screenPoint, Mouse->Shift, mkMove, 0, false);
}

int32_t TFrameDevice::UpdateMouse(TDrawFrame* root) {
  // Replays the last point as a move, so hit frame and cursor follow a tree that changed under a
  // resting pointer.
  return DispatchMouse(root, LastPoint, Mouse->ScreenPoint, Mouse->Shift, mkMove, 0, MouseInside);
}

bool TFrameDevice::SetModifier(int32_t bit, bool down) {
  if (bit < 0 || bit > 3) return false;
  const TShiftState old = Mouse->Shift;
  if (down) Mouse->Shift |= TShiftState(1u << bit);
  else Mouse->Shift &= TShiftState(~(1u << bit));
  return old != Mouse->Shift;
}

// ---- Deferred updates

bool TFrameDevice::IsQueued(const TFrameHandler* handler) const {
  // The slot must also point back at the handler, so a number that belongs to another device's
  // queue does not count here.
  const int32_t slot = handler->QueueSlot;
  return slot > 0 && slot <= QueueCount && Queue[size_t(slot - 1)] == handler;
}

bool TFrameDevice::QueueHandler(TFrameHandler* handler) {
  if (!handler || IsQueued(handler)) return false;
  if (size_t(QueueCount) == Queue.size()) {
    OV_ASSERT(Queue.size() < size_t(INT32_MAX / 2), String());
    // Doubles, 64 to 128 and so on. The floor of 64 serves a nested run, which can leave Queue as
    // an empty array.
    Queue.resize(std::max<size_t>(64, Queue.size() * 2));
  }
  Queue[size_t(QueueCount)] = handler;
  handler->QueueSlot = ++QueueCount;
  // The device is told only when the flag goes on; later handlers join the same pending run.
  if (!UpdatesPending) {
    UpdatesPending = 1;
    SetUpdatesPending(true);
  }
  return true;
}

bool TFrameDevice::UnqueueHandler(TFrameHandler* handler) {
  if (!handler || !IsQueued(handler)) return false;
  Queue[size_t(handler->QueueSlot - 1)] = nullptr;
  handler->QueueSlot = 0;
  return true;
}

void TFrameDevice::ProcessUpdates() {
  if (!UpdatesPending) return;
  TFrameLockGuard lock;
  // Starting again from 0 lets a handler queue itself anew from its own Update.
  const int32_t count = std::exchange(QueueCount, 0);
  // Handlers queued during the run land in the other array. The taken one
  // is held here, so a nested run cannot reuse it.
  std::vector<TFrameHandler*> taken;
  taken.swap(Queue);
  Queue.swap(SpareQueue);
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    TFrameHandler* h = taken[size_t(i)];
    if (!h) continue;
    OV_ASSERT(h->QueueSlot == i + 1, u"Update queue slot mismatch");
    // All slots are cleared before the first Update runs, so a handler queued during the run gets
    // a fresh entry. Unqueuing no longer reaches the taken array, hence the FreeQueued test below.
    h->QueueSlot = 0;
    taken[size_t(n++)] = h;
  }
  bool logged = false;
  for (int32_t i = 0; i < n; ++i) {
    TFrameHandler* h = taken[size_t(i)];
    // A handler disposed by an earlier Update of this run is skipped.
    if (h->FreeQueued) continue;
    try {
      h->Update();
    } catch (const std::exception& e) {
      // One failing handler does not stop the others, and only the first exception of a run is
      // logged.
      if (!logged) LogSwallowed("Update", &e);
      logged = true;
    } catch (...) {
      if (!logged) LogSwallowed("Update", nullptr);
      logged = true;
    }
  }
  std::fill(taken.begin(), taken.begin() + count, nullptr);
  // A nested run may already have put its array here; this one is then simply dropped.
  if (SpareQueue.empty()) SpareQueue.swap(taken);
  // Handlers queued meanwhile keep the flag on without a new notice and wait for the next call.
  if (QueueCount == 0) {
    UpdatesPending = 0;
    SetUpdatesPending(false);
  }
}

void TFrameDevice::UpdateFrames(TDrawFrame* root, const TPoint& origin, const TRect& visibleRect) {
  if (root) root->UpdateRoot(origin, visibleRect);
}

void TFrameDevice::PaintFrames(TFrameSurface& surface, TDrawFrame* root, const TPoint& origin,
                               const TRect& clip) {
  // Both are put back after an exception too, since the catches fall through; a throw skips the
  // restoring done inside the walk.
  const TPoint savedOrigin = surface.GetOrigin();
  const TRect savedClip = surface.GetClip();
  surface.SetOrigin(origin);
  surface.SetClip(clip);
  try {
    if (root) root->Paint(surface);
  } catch (const std::exception& e) {
    LogSwallowed("Paint", &e);
  } catch (...) {
    LogSwallowed("Paint", nullptr);
  }
  surface.SetOrigin(savedOrigin);
  surface.SetClip(savedClip);
}
