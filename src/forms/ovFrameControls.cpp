/*
 * Builds the control tree on top of draw frames: a control finds its parent by climbing the frames
 * and takes a place in the parent's ordered child list, where its Index must equal its position.
 * Enabled state, fonts and styles are looked up along the Parent chain, while activation and font
 * notices travel down. Focus is a path of FocusedChild links; keys go down it to the last control
 * and come back up until one is marked handled. Disposal deals with the children, then the parent
 * link, then the frame, and drops the event list last.
 */
#include "forms/ovFrameControls.h"

#include <utility>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"

int32_t AcceptWheelLevel = 1;

void TEventsWithTags::Dispose() {
  Tags.clear();
  TEvents::Dispose();
}

// ---- Creation and disposal

TFrameControl::TFrameControl(TDrawFrame* frame) {
  OV_ASSERT(frame && !frame->Handler, String());
  Baseline = -1;
  EnabledMode = 0;
  AcceptsWheel = AcceptWheelLevel >= 1;
  for (TDrawFrame* f = frame->Parent; f; f = f->Parent) {
    if (auto* c = dynamic_cast<TFrameControl*>(f->Handler)) {
      Parent = c;
      break;
    }
  }
  if (frame->Parent && !Parent) OV_FAIL(u"No root control");
  Index = -1;
  if (Parent) {
    // The child order follows the frame order among direct child frames.
    size_t pos = Parent->Children.size();
    if (frame->Parent == Parent->Frame) {
      TDrawFrame* pf = frame->Parent;
      // The first later frame holding a child of this parent marks the place: with A and B at
      // indexes 0 and 1 on frames 0 and 2, a control on frame 1 gets index 1 and B moves to 2.
      for (int32_t i = frame->GetIndex() + 1; i < pf->ChildCount(); ++i) {
        auto* c = dynamic_cast<TFrameControl*>(pf->Child(i)->Handler);
        if (c && c->Parent == Parent) {
          pos = size_t(c->Index);
          break;
        }
      }
    }
    OV_ASSERT(pos <= Parent->Children.size() && Parent->Children.size() < size_t(INT32_MAX),
              u"Can`t insert ctrl");
    Parent->Children.insert(Parent->Children.begin() + std::ptrdiff_t(pos), this);
    for (size_t i = pos; i < Parent->Children.size(); ++i) Parent->Children[i]->Index = int32_t(i);
  }
  SetFrame(frame);
  // Comes last so that the parent sees Index and Frame set. Constructors of derived classes have
  // not run yet, so virtual calls on the child still reach this class.
  if (Parent) Parent->ChildInserted(this);
}

// Does nothing under DestroyChildren, which has emptied the list already and marks the child with
// RemovedByParent.
void TFrameControl::Unlink() {
  TFrameControl* p = Parent;
  if (!p || RemovedByParent) return;
  if (p->FocusedChild == this) p->SetFocusedChild(nullptr);
  OV_ASSERT(Index >= 0 && Index < p->ChildCount() && p->Children[size_t(Index)] == this,
            u"Ctrl`s Index mismatch");
  p->Children.erase(p->Children.begin() + Index);
  for (size_t i = size_t(Index); i < p->Children.size(); ++i) p->Children[i]->Index = int32_t(i);
  Parent = nullptr;
  Index = -1;
  p->ChildRemoved(this);
}

// The order matters: listeners hear ceDestroying while tree and frame are intact, and Events goes
// last because the steps before it fire through it.
void TFrameControl::DisposeSteps() {
  FireEvent(ceDestroying, nullptr);
  DestroyChildren();
  Unlink();
  if (TDrawFrame* f = Frame) {
    SetFrame(nullptr);
    f->Release();
  }
  Events.Reset();
}

void TFrameControl::Dispose() {
  bool failed = false;
  try {
    DisposeSteps();
  } catch (...) {
    failed = true;
  }
  if (failed) {
    // Whatever the failure, the parent and the frame must not keep a
    // pointer to this control.
    try {
      if (Parent && !RemovedByParent) {
        auto& kids = Parent->Children;
        if (Parent->FocusedChild == this) Parent->FocusedChild = nullptr;
        // Searches by pointer, since a wrong Index may be what made Unlink fail.
        for (size_t i = 0; i < kids.size(); ++i) {
          if (kids[i] != this) continue;
          kids.erase(kids.begin() + std::ptrdiff_t(i));
          for (size_t j = i; j < kids.size(); ++j) kids[j]->Index = int32_t(j);
          break;
        }
        Parent = nullptr;
        Index = -1;
      }
      if (TDrawFrame* f = Frame) {
        SetFrame(nullptr);
        f->Release();
      }
    } catch (...) {
    }
    Frame = nullptr;
    Events.Reset();
  }
  TFrameHandler::Dispose();
  if (failed) OV_FAIL(u"Exception at FrameControl disposing " + FromUTF8(ClassName()));
}

// The list is moved out before any child is released, so code that runs meanwhile finds no
// children here, and RemovedByParent stops each child's Unlink from searching for itself.
void TFrameControl::DestroyChildren() {
  SetFocusedChild(nullptr);
  std::vector<TFrameControl*> kids = std::move(Children);
  Children.clear();
  for (TFrameControl* c : kids) {
    c->Index = -1;
    ChildRemoved(c);
    c->RemovedByParent = 1;
    // The memory stays until the frame lock is 0, so the parent link can be
    // cleared after the release.
    c->Release();
    c->Parent = nullptr;
  }
}

// ---- Handler overrides

void TFrameControl::Moving(int32_t, int32_t) { FireEvent(ceMoving, nullptr); }
void TFrameControl::Moved() { FireEvent(ceMoved, nullptr); }
void TFrameControl::GetClientRect(TRect& rect) { rect = {0, 0, Width, Height}; }

int32_t TFrameControl::HitTest(TMouseEx& mouse) {
  if (mouse.Kind == mkWheel && !AcceptsWheel) return 0;
  return ContainsPoint(mouse.X, mouse.Y) ? 1 : 0;
}

void TFrameControl::MouseEvent(TMouseEx& mouse) { FireEvent(ceMouse, &mouse); }
void TFrameControl::MouseLeave() { FireEvent(ceMouseLeave, nullptr); }
void TFrameControl::Update() { DoUpdate(); }

// ---- Behaviour

void TFrameControl::EnabledChanged() {
  FireEvent(ceEnabledChanged, nullptr);
  // Only children in mode 0 changed along with this control; one disabled in its own right stays
  // disabled, so its subtree is not told.
  for (size_t i = 0; i < Children.size(); ++i) {
    if (Children[i]->EnabledMode == 0) Children[i]->EnabledChanged();
  }
}

void TFrameControl::ShownChanged() { FireEvent(ceShownChanged, nullptr); }

void TFrameControl::ConstrainSize(int32_t& w, int32_t& h) {
  if (w < 0) w = 0;
  if (h < 0) h = 0;
}

void TFrameControl::Resizing() { FireEvent(ceResizing, nullptr); }

void TFrameControl::Resized() {
  Invalidate();
  FireEvent(ceResized, nullptr);
}

void TFrameControl::ActiveChanged() { FireEvent(ceActiveChanged, nullptr); }
void TFrameControl::FocusChanged(bool focused) { FireEvent(focused ? ceFocused : ceUnfocused, nullptr); }
void TFrameControl::FocusedChildChanging() { FireEvent(ceFocusedChildChanging, nullptr); }
void TFrameControl::FocusedChildChanged() { FireEvent(ceFocusedChildChanged, nullptr); }
void TFrameControl::ChildInserted(TFrameControl* child) { FireEvent(ceChildInserted, child); }
void TFrameControl::ChildRemoved(TFrameControl* child) { FireEvent(ceChildRemoved, child); }
void TFrameControl::DoUpdate() { FireEvent(ceUpdate, nullptr); }
void TFrameControl::Changed(TRefObject* data) { FireEvent(ceChanged, data); }
void TFrameControl::Click() { FireEvent(ceClick, nullptr); }
bool TFrameControl::GetTabStop() { return TabStop; }
void TFrameControl::SetTabStop(bool value) { TabStop = value; }
uint8_t TFrameControl::GetNavigationKinds() { return 3; }
void TFrameControl::KeyEvent(TKeyboardData& key) { FireEvent(ceKey, &key); }

void TFrameControl::KeyEventUnhandled(TKeyboardData& key) {
  FireEvent(ceUnhandledKey, &key);
  // DispatchKey brings the key up level by level, and only the root turns it into navigation, so a
  // control on the way can claim Tab or an arrow first.
  if (Parent || key.Handled) return;
  int32_t kind;
  bool backward;
  const uint8_t mods = ShiftModifiers(key.Shift);
  // Tab counts with no modifier or with Shift alone, which reverses it. Key codes 37 to 40 are
  // left, up, right and down; left and up go backward.
  if (key.Kind == kkChar && key.KeyCode == 9 && (mods & ~ssShift) == 0) {
    kind = nkTab;
    backward = mods == ssShift;
  } else if (key.Kind == kkDown && key.KeyCode >= 37 && key.KeyCode <= 40) {
    kind = nkArrows;
    backward = key.KeyCode == 37 || key.KeyCode == 38;
  } else {
    return;
  }
  MoveFocus(kind, backward);
  key.Handled = 1;
}

void TFrameControl::GetFont(TFontParams& font) {
  // The climb ends at the root; if there are no styles, the caller's font stays as it was passed
  // in.
  if (Parent) {
    Parent->GetFont(font);
  } else if (TControlStyles* styles = GetStyles()) {
    font = styles->DefFont;
  }
}

void TFrameControl::ParentFontChanged(bool&) {}
TControlStyles* TFrameControl::GetStyles() { return Parent ? Parent->GetStyles() : nullptr; }
TDrawFrame* TFrameControl::CreateChildFrame() { return Frame ? Frame->InsertChild(Frame->ChildCount()) : nullptr; }

bool TFrameControl::ContainsPoint(int32_t x, int32_t y) {
  // As unsigned, a negative coordinate becomes huge and fails the one comparison: -1 turns into
  // 4294967295. The right and bottom edges lie outside, and a zero size contains no point.
  return uint32_t(x) < uint32_t(Width) && uint32_t(y) < uint32_t(Height);
}

int32_t TFrameControl::GetPreferredWidth() { return Width; }
int32_t TFrameControl::GetPreferredHeight(int32_t) { return Height; }

// ---- Tree

TFrameControl* TFrameControl::GetRootControl(TFrameControl* c) {
  if (!c) return nullptr;
  while (c->Parent) c = c->Parent;
  return c;
}

TFrameControl* TFrameControl::FirstChild() const { return Children.empty() ? nullptr : Children[0]; }

TFrameControl* TFrameControl::NextSibling() const {
  if (!Parent) return nullptr;
  OV_ASSERT(Index >= 0 && Index < Parent->ChildCount() && Parent->Children[size_t(Index)] == this, String());
  return Index + 1 < Parent->ChildCount() ? Parent->Children[size_t(Index) + 1] : nullptr;
}

String TFrameControl::GetName(const TFrameControl* c) { return c ? ByteStringToText(c->Name) : String(); }
void TFrameControl::SetName(StringView text) { Name = ByteStringFromText(text); }

// ---- Geometry

void TFrameControl::SetSize(int32_t w, int32_t h) {
  ConstrainSize(w, h);
  // Compared after constraining, so a request clamped back to the current size fires no events.
  // Resizing below still sees the old size, Resized the new one.
  if (w == Width && h == Height) return;
  Resizing();
  Width = w;
  Height = h;
  Resized();
}

TPoint TFrameControl::GetPosition() const { return Frame ? TPoint{Frame->X, Frame->Y} : TPoint{0, 0}; }

void TFrameControl::SetPosition(int32_t x, int32_t y) {
  if (Frame) Frame->SetPosition(x, y);
}

TRect TFrameControl::GetBounds() const {
  const TPoint p = GetPosition();
  const TPoint q = OffsetPoint(p, Width, Height);
  return {p.X, p.Y, q.X, q.Y};
}

void TFrameControl::SetBounds(const TRect& r) {
  SetPosition(r.Left, r.Top);
  // Unsigned subtraction wraps where a signed one could overflow. An inverted rectangle, say Left
  // 10 and Right 4, gives -6, which the base ConstrainSize raises to 0.
  SetSize(int32_t(uint32_t(r.Right) - uint32_t(r.Left)), int32_t(uint32_t(r.Bottom) - uint32_t(r.Top)));
}

int32_t TFrameControl::SetWidthAuto(int32_t w) {
  const int32_t h = GetPreferredHeight(w);
  SetSize(w, h);
  return h;
}

TPoint TFrameControl::ClientToScreen(const TFrameControl* c, int32_t x, int32_t y) {
  if (!c || !c->Frame) return {0, 0};
  return c->Frame->ClientToScreen({x, y});
}

TPoint TFrameControl::ScreenToClient(int32_t x, int32_t y) const {
  const TPoint o = ClientToScreen(this, 0, 0);
  return OffsetPoint({x, y}, -int64_t{o.X}, -int64_t{o.Y});
}

int32_t TFrameControl::ScaleX(double v) {
  TControlStyles* s = GetStyles();
  return RoundHalfEven32(s ? v * s->ScaleX : v);
}

int32_t TFrameControl::ScaleY(double v) {
  TControlStyles* s = GetStyles();
  return RoundHalfEven32(s ? v * s->ScaleY : v);
}

// ---- State

bool TFrameControl::IsShown() const { return TDrawFrame::IsVisible(Frame); }

void TFrameControl::SetShown(bool shown) {
  if (!Frame || IsShown() == shown) return;
  Frame->SetVisible(shown);
  ShownChanged();
}

bool TFrameControl::IsEnabled() const {
  for (const TFrameControl* c = this; c; c = c->Parent) {
    if (c->EnabledMode == 2) return false;
  }
  return true;
}

void TFrameControl::SetEnabled(bool enabled) {
  const uint8_t mode = enabled ? 0 : 2;
  if (mode == EnabledMode) return;
  // Under a disabled ancestor the mode is stored but the effective state stays false, so no notice
  // is sent.
  const bool was = IsEnabled();
  EnabledMode = mode;
  if (IsEnabled() != was) EnabledChanged();
}

int32_t TFrameControl::UpdateMouse() { return Frame ? Frame->UpdateMouse() : 0; }

// ---- Events and tags

void TFrameControl::FireEvent(int32_t code, TRefObject* data) {
  if (Events) Events->Fire(code, data);
}

TEventsWithTags* TFrameControl::GetEvents() {
  if (!Events) Events = MakeRef<TEventsWithTags>(this);
  return Events.Get();
}

std::vector<TRef<TRefObject>>& TFrameControl::GetTags() { return GetEvents()->Tags; }

// ---- Focus and keys

void TFrameControl::SetActive(bool active) {
  if (bool(Active) == active) return;
  Active = active;
  ActiveChanged();
  // Read after the notice, so if a handler moved the focus, the new child follows. The recursion
  // carries the state down the focus path and stops at a child that already agrees.
  TFrameControl* child = FocusedChild;
  if (!child) return;
  if (active && !child->Active) child->SetActive(true);
  else if (!active && child->Active) child->SetActive(false);
}

void TFrameControl::FocusChange(bool focused) {
  FocusChanged(focused);
  if (focused && Parent && Parent->Active && !Active) SetActive(true);
  else if (!focused && Active) SetActive(false);
}

void TFrameControl::SetFocusedChild(TFrameControl* child) {
  if (child == FocusedChild) return;
  if (child && child->Parent != this) return;
  FocusedChildChanging();
  if (TFrameControl* old = FocusedChild) {
    FocusedChild = nullptr;
    old->FocusChange(false);
  }
  // Tested again because the handlers called above may have taken the child out of this control.
  if (child && child->Parent == this) {
    FocusedChild = child;
    child->FocusChange(true);
  }
  FocusedChildChanged();
}

void TFrameControl::SetFocus() {
  if (Active) return;
  // Links the path upwards until it meets an active ancestor or the root. Under an active ancestor
  // the new link activates the path through FocusChange; otherwise the root is activated and
  // SetActive spreads down the links.
  if (Parent) {
    if (Parent->FocusedChild != this) Parent->SetFocusedChild(this);
    Parent->SetFocus();
  } else {
    SetActive(true);
  }
}

// KeyEvent runs only at the end of the focus path; on the way back each level, from that end
// upwards, gets KeyEventUnhandled until the key is handled.
void TFrameControl::DispatchKey(TKeyboardData& key) {
  if (TFrameControl* child = FocusedChild) {
    child->DispatchKey(key);
    if (key.Handled) return;
  } else {
    KeyEvent(key);
    if (key.Handled) return;
  }
  KeyEventUnhandled(key);
}

namespace {

// Shown and enabled controls in walk order (parent before children),
// skipping hidden or disabled subtrees; current's position, -1 when the walk
// never reaches it.
void Walk(TFrameControl* c, TFrameControl* current, std::vector<TFrameControl*>& order, int32_t& at) {
  if (!c->IsShown() || !c->IsEnabled()) return;
  if (c == current) at = static_cast<int32_t>(order.size());
  order.push_back(c);
  for (size_t i = 0; i < c->Children.size(); ++i) Walk(c->Children[i], current, order, at);
}

}  // namespace

void TFrameControl::MoveFocus(int32_t kind, bool backward) {
  TFrameControl* current = this;
  while (current->FocusedChild) current = current->FocusedChild;
  std::vector<TFrameControl*> order;
  int32_t at = -1;
  Walk(this, current, order, at);
  const int32_t n = static_cast<int32_t>(order.size());
  auto can = [&](int32_t i) {
    TFrameControl* c = order[size_t(i)];
    return c->GetTabStop() && ((c->GetNavigationKinds() >> kind) & 1);
  };
  TFrameControl* found = nullptr;
  if (!backward) {
    // From after the current one, wrapping round to the start.
    for (int32_t i = at + 1; i < n && !found; ++i)
      if (can(i)) found = order[size_t(i)];
    // Ends with the current control itself, so a sole tab stop is found again. With at -1 the loop
    // above has covered the whole list and this one is empty.
    for (int32_t i = 0; i <= at && i < n && !found; ++i)
      if (can(i)) found = order[size_t(i)];
  } else {
    // Before the current one, else the last after it; never the current.
    const int32_t start = at < 0 ? n : at;
    // With A, B, C and B current, start is 1: A is tried, then C. When at is -1, start is n, so
    // the whole list is searched from its end.
    for (int32_t i = start - 1; i >= 0 && !found; --i)
      if (can(i)) found = order[size_t(i)];
    for (int32_t i = n - 1; i > start && !found; --i)
      if (can(i)) found = order[size_t(i)];
  }
  if (!found) return;
  // Drops any focus inside the target, so that the path ends there; otherwise keys would go on to
  // its former focused child.
  found->SetFocusedChild(nullptr);
  found->SetFocus();
}

void TFrameControl::NotifyFontChanged() {
  for (size_t i = 0; i < Children.size(); ++i) {
    bool cont = true;
    // A child that clears cont keeps the change from its whole subtree.
    Children[i]->ParentFontChanged(cont);
    if (cont) Children[i]->NotifyFontChanged();
  }
}

int32_t StringLength(StringView text) { return static_cast<int32_t>(text.size()); }
TRect MakeRect(int32_t l, int32_t t, int32_t r, int32_t b) { return {l, t, r, b}; }
