// What a control tree needs of the form that hosts it, without naming the
// window: one TFormServices object per form (caption, shown and window-state
// flags, bounds and placement on the monitors, the modal loop, menus, cursor,
// minimum size, text input). The window-facing operations are implemented by
// the draw-form services; neutral code asks for a form of a kind through the
// process-wide allocator hook.
//
// The services know their root control, and the root carries a TRootTag that
// points back, so any control finds its form by climbing to its root.
// TFormComponent is a control standing for a form-level part (content,
// popups, boxes, the 3D panel) that may follow its owner's size.
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/ovEvents.h"
#include "forms/ovFrameControls.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovString.h"

class TFormServices;
class TMenuDesc;
class TMenuServices;
class TImage;
class TTextInputClient;

// Flags of GetFlag and SetFlag.
enum : int32_t {
  ffShown = 0,
  ffMinimized = 1,
  ffMaximized = 2,
  ffFullScreen = 3,
  ffHardwareDrawing = 4,
};

// Form kind of dialog forms (message and input boxes).
inline constexpr uint8_t kFormKindDialog = 3;

// The tag a root control carries; it lives in the root's tag list.
class TRootTag : public TRefObject {
 public:
  // Clears the services' hold on the tag and on the root it was attached to.
  void Dispose() override;

  TFormServices* Services = nullptr;  // not owned
};

class TFormServices : public TRefObject {
 public:
  explicit TFormServices(uint8_t kind);
  // Leaves the root control, fires event 0, frees the event list and lowers
  // the living count.
  void Dispose() override;

  // Moves the root tag from the old root to root (nil frees the tag).
  virtual void SetRootControl(TFrameControl* root);
  virtual void SetEnabled(bool enabled);
  virtual String GetCaption() = 0;
  virtual void SetCaption(const String& text) = 0;
  virtual bool GetFlag(int32_t flag) = 0;
  virtual void SetFlag(int32_t flag, bool value) = 0;
  // Screen rectangle of the form.
  virtual void GetBoundsRect(TRect& rect) = 0;
  virtual void SetBoundsRect(const TRect& rect) = 0;
  virtual bool IsForeground() = 0;
  virtual TMenuServices* GetMenuServices() { return nullptr; }
  virtual void SetDefaultCursor(int32_t cursor);
  virtual void SetMinSize(const TPoint& size);
  // Runs the form modally over owner (may be nil); true for a positive
  // result.
  virtual bool ModalLoop(TFormServices* owner) = 0;
  virtual void SetTextInputClient(TTextInputClient* /*client*/) {}
  virtual TTextInputClient* GetTextInputClient() { return nullptr; }
  // Draws pending changes at once.
  virtual void UpdateNow() = 0;
  virtual void ShowOwned(TFormServices* owner) = 0;
  virtual void EndModal(int32_t result) = 0;
  // The bounds the form has when neither minimised nor maximised.
  virtual void GetNormalBounds(TRect& rect) = 0;
  // The primary work area less 15% of its width and 10% of its height on
  // each side.
  virtual void SetDefaultBounds();
  virtual void MoveTo(int32_t x, int32_t y);
  virtual void Resize(int32_t w, int32_t h);
  // Grows the bounds so that the root control gets w x h; needs a root.
  virtual void SetClientSize(int32_t w, int32_t h);
  // Centres the form in rect; an empty rect means the primary work area.
  virtual void CenterInRect(const TRect& rect);
  virtual void CenterOnWorkArea();
  // Moves the form onto the work area it overlaps most (centred there with
  // center, else flush with the edges it crossed); centres it on the primary
  // work area when it is on none.
  virtual void KeepOnMonitor(bool center);
  virtual bool GetKeyState(uint32_t key) = 0;
  virtual void SetLayeredImage(TImage* /*bitmap*/, int32_t /*opacity*/) {}
  virtual void SetTaskbarProgress(int32_t /*state*/, double /*value*/) {}

  // Zero rectangle for nil services.
  static void GetBounds(TFormServices* services, TRect& rect);
  bool IsVisible() { return GetFlag(ffShown); }
  void Show() { SetFlag(ffShown, true); }
  bool GetFullScreen() { return GetFlag(ffFullScreen); }
  void SetFullScreen(bool value);
  // ModalLoop over owner, with ModalOwner and the owner's ModalCount raised
  // for its time (restored also when the loop raises).
  bool RunModal(TFormServices* owner);
  // A form runs modally over this one, or a queued popup has not finished.
  bool IsModal();
  // Queues the popup of desc at (x, y) through the form's menu services;
  // with freeDesc the caller's reference is handed over (and released when
  // there is nothing to show it). False without services, desc or menus.
  static bool PopupMenu(TFormServices* services, TMenuDesc* desc, int32_t x, int32_t y, bool freeDesc);
  TFormServices* Self() { return this; }

  TFrameControl* RootControl = nullptr;  // not owned
  TRootTag* RootTag = nullptr;           // held by the root's tag list
  uint8_t Kind = 0;
  TFormServices* ModalOwner = nullptr;
  int32_t ModalCount = 0;
  TPoint MinSize{};
  int32_t DefaultCursor = 0;
  TRef<TEvents> Events;
  uint8_t Enabled = 1;
  String FormName;
  // Closing frees the form (1) or hides it (0); set for a form made while
  // no other lives.
  uint8_t FreeOnClose = 0;
  std::function<bool()> OnCloseQuery;
};

// Number of living services objects.
int32_t FormServicesCount();

// The allocator of the draw-form services: a new form of kind whose
// background is baseColor (ARGB).
using TAllocFormFunc = std::function<TRef<TFormServices>(uint8_t kind, uint32_t baseColor)>;
extern TAllocFormFunc AllocFormFunc;

// Services of a new form through AllocFormFunc, on the current colour
// scheme's background; an assertion failure when the hook is missing or
// gives nil.
TRef<TFormServices> AllocFormServices(uint8_t kind, bool applyDefaultBounds);
// The services of control's form: those of its root's tag, else nil.
TFormServices* GetFormServices(TFrameControl* control);

// Colour scheme of new forms and root controls (0 light, 1 dark; the player
// sets 0 at start-up).
extern int32_t CurrentColorScheme;

// The player's own message box, for code below the widgets library: a
// modal box owned by owner (nil: none) with the text, the caption, the
// buttons from left to right and a standard icon (1 error, 2 warning, 3
// question, 4 information; 0 none). Answers the index of the button chosen,
// -1 when no box was shown. Empty until the widgets library installs it.
using TFrameMessageBoxFunc = std::function<int32_t(TFormServices* owner, StringView text, StringView caption,
                                                   const std::vector<String>& buttons, uint8_t iconKind)>;
TFrameMessageBoxFunc& FrameMessageBoxHook();

// The monitors' work areas in monitor order and the primary one's index
// (-1 when the system names none). Replaceable by tests; by default the
// screen's monitors.
struct TWorkAreas {
  std::vector<TRect> Areas;
  int32_t Primary = -1;
};
using TWorkAreasFunc = std::function<TWorkAreas()>;
extern TWorkAreasFunc WorkAreasHook;
// The primary work area (the first area when none is primary; the zero
// rectangle without monitors).
TRect PrimaryWorkArea();

class TFormComponent : public TFrameControl {
 public:
  // Makes a T (constructed from owner and args), fits it to the owner when
  // fit, builds its content and gives it the owner's focus when asked.
  template <typename T, typename... A>
  static T* Create(TFrameControl* owner, bool fit, bool buildContent, bool takeFocus, A&&... args) {
    T* c = new T(owner, std::forward<A>(args)...);
    c->Start(fit, buildContent, takeFocus);
    return c;
  }

  // Builds the component's child controls; empty here.
  virtual void CreateContent() {}
  // On: follows the owner's size (at once and on its resize); off: stops.
  void SetFitToOwner(bool fit);
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;

  TFrameControl* Owner = nullptr;
  TFormServices* Services = nullptr;  // not owned
  TRect Margins{};
  uint8_t FitToOwner = 0;

 protected:
  // A child of owner, on the services of owner's root.
  explicit TFormComponent(TFrameControl* owner);
  void Start(bool fit, bool buildContent, bool takeFocus);

 private:
  void Fit();
};
