// The base of every self-drawn control: a frame handler that adds the control
// tree (parent, ordered children, name, size), the enabled state, keyboard
// focus with its active path, Tab and arrow navigation, inherited fonts and
// styles, and a per-control event list on which owners register for the
// numbered control events. Every behaviour is a virtual operation whose base
// fires its event, so owners react through events and descendants override.
//
// A control belongs to its parent (the creation count); DestroyChildren or
// the parent's disposal frees it. Its memory is kept until the frame lock
// returns to 0, so a control may be released from its own event handler.
// GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/ovEvents.h"
#include "forms/ovControlStyles.h"
#include "forms/ovDrawFrames.h"
#include "foundation/ovByteString.h"
#include "foundation/ovFontParams.h"

// Control event codes.
enum : int32_t {
  ceDestroying = 0,
  ceChanged = 1,
  ceUpdate = 2,
  ceFocused = 3,
  ceUnfocused = 4,
  ceActiveChanged = 5,
  ceEnabledChanged = 6,
  ceResizing = 7,
  ceResized = 8,
  ceMoving = 9,
  ceMoved = 10,
  ceMouse = 11,
  ceMouseLeave = 12,
  ceClick = 13,
  ceKey = 14,
  ceUnhandledKey = 15,
  ceChildInserted = 16,
  ceChildRemoved = 17,
  ceFocusedChildChanged = 18,
  ceFocusedChildChanging = 19,
  ceShownChanged = 20,
};

// Navigation kinds (bit numbers of GetNavigationKinds).
enum : int32_t { nkTab = 0, nkArrows = 1 };

// The event list of a control, with the objects attached to it (owned).
class TEventsWithTags : public TEvents {
 public:
  explicit TEventsWithTags(TRefObject* sender) : TEvents(sender, 16) {}
  void Dispose() override;

  std::vector<TRef<TRefObject>> Tags;
};

// While at least 1, new controls accept the wheel.
extern int32_t AcceptWheelLevel;

class TFrameControl : public TFrameHandler {
 public:
  // frame: a fresh frame without handler, usually the parent's
  // CreateChildFrame. The control joins the nearest control above the frame.
  explicit TFrameControl(TDrawFrame* frame);

  void Dispose() override;

  // Overrides of the handler.
  void Moving(int32_t x, int32_t y) override;
  void Moved() override;
  void GetClientRect(TRect& rect) override;
  int32_t HitTest(TMouseEx& mouse) override;
  void MouseEvent(TMouseEx& mouse) override;
  void MouseLeave() override;
  void Update() override;

  // Behaviour, in the order descendants meet it.
  virtual void EnabledChanged();
  virtual void ShownChanged();
  virtual void ConstrainSize(int32_t& w, int32_t& h);
  virtual void Resizing();
  virtual void Resized();
  virtual void ActiveChanged();
  virtual void FocusChanged(bool focused);
  virtual void FocusedChildChanging();
  virtual void FocusedChildChanged();
  virtual void ChildInserted(TFrameControl* child);
  virtual void ChildRemoved(TFrameControl* child);
  virtual void DoUpdate();
  virtual void Changed(TRefObject* data);
  virtual void Click();
  virtual bool GetTabStop();
  virtual void SetTabStop(bool value);
  virtual uint8_t GetNavigationKinds();
  virtual void KeyEvent(TKeyboardData& key);
  virtual void KeyEventUnhandled(TKeyboardData& key);
  virtual void GetFont(TFontParams& font);
  virtual void ParentFontChanged(bool& cont);
  virtual TControlStyles* GetStyles();
  virtual TDrawFrame* CreateChildFrame();
  virtual bool ContainsPoint(int32_t x, int32_t y);
  virtual int32_t GetPreferredWidth();
  virtual int32_t GetPreferredHeight(int32_t forWidth);

  // Tree.
  static TFrameControl* GetRootControl(TFrameControl* c);
  TFrameControl* FirstChild() const;
  TFrameControl* NextSibling() const;
  void DestroyChildren();
  int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
  static String GetName(const TFrameControl* c);
  void SetName(StringView text);

  // Geometry.
  void SetSize(int32_t w, int32_t h);
  void SetSizePt(const TPoint& size) { SetSize(size.X, size.Y); }
  TPoint GetPosition() const;
  void SetPosition(int32_t x, int32_t y);
  void SetPositionPt(const TPoint& p) { SetPosition(p.X, p.Y); }
  TRect GetBounds() const;
  void SetBounds(const TRect& r);
  int32_t SetWidthAuto(int32_t w);
  static TPoint ClientToScreen(const TFrameControl* c, int32_t x, int32_t y);
  TPoint ScreenToClient(int32_t x, int32_t y) const;
  int32_t ScaleX(double v);
  int32_t Scale(double v) { return ScaleX(v); }
  int32_t ScaleY(double v);

  // State.
  bool IsShown() const;
  void SetShown(bool shown);
  bool IsEnabled() const;
  void SetEnabled(bool enabled);
  int32_t UpdateMouse();

  // Events and tags.
  void FireEvent(int32_t code, TRefObject* data);
  TEventsWithTags* GetEvents();
  std::vector<TRef<TRefObject>>& GetTags();
  // The first tag (in the order added) of class T or derived from it.
  template <typename T>
  T* FindTag() const {
    if (!Events) return nullptr;
    for (const auto& tag : Events->Tags) {
      if (auto* t = dynamic_cast<T*>(tag.Get())) return t;
    }
    return nullptr;
  }

  // Focus and keys.
  void SetFocusedChild(TFrameControl* child);
  void SetFocus();
  void SetActive(bool active);
  void DispatchKey(TKeyboardData& key);
  void MoveFocus(int32_t kind, bool backward);

  void NotifyFontChanged();

  TByteString Name;
  TFrameControl* Parent = nullptr;
  int32_t Index = -1;
  uint8_t RemovedByParent = 0;
  // Owned: each holds the count it was made with.
  std::vector<TFrameControl*> Children;
  TFrameControl* FocusedChild = nullptr;
  uint8_t Active = 0;
  uint8_t TabStop = 0;
  uint8_t AcceptsWheel = 0;
  uint8_t EnabledMode = 0;  // 0 follow the parent, 2 disabled
  int32_t Width = 0, Height = 0;
  TRef<TEventsWithTags> Events;
  int32_t Baseline = -1;

 private:
  void FocusChange(bool focused);
  void DisposeSteps();
  void Unlink();
};

// Length in characters, 0 for an empty string.
int32_t StringLength(StringView text);
TRect MakeRect(int32_t l, int32_t t, int32_t r, int32_t b);
