/*
 * Links a control tree to the form that hosts it, and does the placement and modal bookkeeping
 * that needs no window code. A lookup climbs to the root control, finds the tag in its list and
 * follows the tag back to the services; SetRootControl and the tag's Dispose keep both ends of
 * that link in step. The placement methods read the bounds with GetBoundsRect, compute a rectangle
 * and pass it to SetBoundsRect, taking the monitors from WorkAreasHook. AllocFormFunc has to be
 * set before a form is asked for.
 */
#include "forms/ovFormServices.h"

#include <algorithm>

#include "app/ovMenuServices.h"
#include "app/udScreen.h"
#include "forms/ovStylesStore.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"

namespace {

// Raised by the constructor and lowered on both ways out of Dispose.
int32_t livingServices = 0;

int64_t RectArea(const TRect& r) {
  if (IsEmptyRect(r)) return 0;
  // Each side is widened before subtracting, so 50000 x 50000 gives 2500000000 instead of
  // overflowing 32 bits.
  return (int64_t(r.Right) - r.Left) * (int64_t(r.Bottom) - r.Top);
}

// Unsigned subtraction wraps where a signed one would be undefined; Left -100 and Right 200 still
// give 300.
int32_t RectWidth(const TRect& r) { return int32_t(uint32_t(r.Right) - uint32_t(r.Left)); }
int32_t RectHeight(const TRect& r) { return int32_t(uint32_t(r.Bottom) - uint32_t(r.Top)); }

// (lo + hi - size) div 2 without overflow, truncating toward zero.
int32_t Centered(int32_t lo, int32_t hi, int32_t size) {
  // For 0, 100 and size 103 this is -3, which the division turns into -1, not -2.
  const int64_t twice = int64_t(lo) + hi - size;
  return int32_t(twice / 2);
}

TWorkAreas ScreenWorkAreas() {
  TWorkAreas result;
  TScreen* screen = Screen();
  for (int32_t i = 0; i < screen->MonitorCount(); ++i) {
    const udScreen::TMonitor* m = screen->GetMonitor(i);
    win32::RECT r;
    m->GetWorkArea(r);
    result.Areas.push_back(TRect{r.left, r.top, r.right, r.bottom});
    // The first monitor that reports itself primary wins; i also indexes Areas, since each monitor
    // adds one entry.
    if (result.Primary < 0 && m->IsPrimary()) result.Primary = i;
  }
  return result;
}

}  // namespace

TAllocFormFunc AllocFormFunc;
int32_t CurrentColorScheme = 1;

// The function-local static is built on the first call, so code that installs a hook during static
// initialisation finds it ready.
TFrameMessageBoxFunc& FrameMessageBoxHook() {
  static TFrameMessageBoxFunc hook;
  return hook;
}
TWorkAreasFunc WorkAreasHook = &ScreenWorkAreas;

int32_t FormServicesCount() { return livingServices; }

TRect PrimaryWorkArea() {
  // A cleared hook counts as having no monitors.
  const TWorkAreas w = WorkAreasHook ? WorkAreasHook() : TWorkAreas{};
  if (w.Areas.empty()) return EmptyRect;
  const int32_t i = w.Primary >= 0 && w.Primary < int32_t(w.Areas.size()) ? w.Primary : 0;
  return w.Areas[size_t(i)];
}

// ---- Root tag

void TRootTag::Dispose() {
  if (Services) {
    // Only the tag the services hold now may clear their pointers.
    if (Services->RootTag == this) {
      Services->RootTag = nullptr;
      // The tag goes with its root (or is taken off it): the services must
      // not keep a root that may be freed next.
      Services->RootControl = nullptr;
    }
    Services = nullptr;
  }
  TRefObject::Dispose();
}

// ---- Form services

TFormServices::TFormServices(uint8_t kind) : Kind(kind) {
  Enabled = 1;
  // Read before the count is raised: the first form sees 0 and gets 1.
  FreeOnClose = livingServices == 0;
  ++livingServices;
  Events = MakeRef<TEvents>(this, 16);
}

// Event 0 fires after the root is detached but before the count drops, so its handlers find no
// RootControl and FormServicesCount still includes this form.
void TFormServices::Dispose() {
  // The root may outlive its form: its tag must not lead to freed services.
  TFormServices::SetRootControl(nullptr);
  if (Events) {
    try {
      Events->Fire(0, nullptr);
    } catch (...) {
      // A throwing handler must not skip the rest of the teardown, so it is repeated here before
      // the exception goes on.
      Events = nullptr;
      --livingServices;
      TRefObject::Dispose();
      throw;
    }
    Events = nullptr;
  }
  --livingServices;
  TRefObject::Dispose();
}

void TFormServices::SetRootControl(TFrameControl* root) {
  // Keeps the tag alive while it moves from one root to the next.
  TRef<TRootTag> keep(RootTag);
  if (RootControl && RootTag && RootControl->Events) {
    auto& tags = RootControl->Events->Tags;
    auto it = std::find_if(tags.begin(), tags.end(), [&](const TRef<TRefObject>& t) { return t.Get() == RootTag; });
    if (it != tags.end()) tags.erase(it);
  }
  RootControl = root;
  if (root) {
    if (!RootTag) {
      // RootTag is a plain pointer, so keep owns the new tag until the root's list takes its
      // reference below.
      keep = MakeRef<TRootTag>();
      keep->Services = this;
      RootTag = keep.Get();
    }
    root->GetTags().push_back(TRef<TRefObject>(RootTag));
  } else if (RootTag) {
    // Cleared before keep lets go, so the tag's Dispose finds no services to touch.
    RootTag->Services = nullptr;
    RootTag = nullptr;
  }
}

void TFormServices::SetEnabled(bool enabled) { Enabled = enabled; }

void TFormServices::SetDefaultCursor(int32_t cursor) { DefaultCursor = cursor; }

void TFormServices::SetMinSize(const TPoint& size) { MinSize = size; }

void TFormServices::SetDefaultBounds() {
  TRect r = PrimaryWorkArea();
  // A 1920 x 1080 area at 0, 0 gives dx 288 and dy 108, hence bounds 288, 108, 1632, 972.
  const int32_t dx = RoundHalfEven32(RectWidth(r) * 0.15);
  const int32_t dy = RoundHalfEven32(RectHeight(r) * 0.1);
  r.Left += dx;
  r.Right -= dx;
  r.Top += dy;
  r.Bottom -= dy;
  SetBoundsRect(r);
}

void TFormServices::MoveTo(int32_t x, int32_t y) {
  TRect r;
  GetBoundsRect(r);
  const int32_t w = RectWidth(r), h = RectHeight(r);
  SetBoundsRect(TRect{x, y, int32_t(uint32_t(x) + uint32_t(w)), int32_t(uint32_t(y) + uint32_t(h))});
}

void TFormServices::Resize(int32_t w, int32_t h) {
  TRect r;
  GetBoundsRect(r);
  SetBoundsRect(TRect{r.Left, r.Top, int32_t(uint32_t(r.Left) + uint32_t(w)), int32_t(uint32_t(r.Top) + uint32_t(h))});
}

void TFormServices::SetClientSize(int32_t w, int32_t h) {
  OV_ASSERT(RootControl, u"SetClientSize without a root control");
  TRect r;
  GetBoundsRect(r);
  // The difference between form and root size is kept: with Right 900 and a root 780 wide, asking
  // for 800 gives 920. Left and Top stay.
  r.Right = int32_t(uint32_t(r.Right) + uint32_t(w) - uint32_t(RootControl->Width));
  r.Bottom = int32_t(uint32_t(r.Bottom) + uint32_t(h) - uint32_t(RootControl->Height));
  SetBoundsRect(r);
}

void TFormServices::CenterInRect(const TRect& rect) {
  if (IsEmptyRect(rect)) {
    CenterOnWorkArea();
    return;
  }
  TRect b;
  GetBoundsRect(b);
  const int32_t w = RectWidth(b), h = RectHeight(b);
  const int32_t left = Centered(rect.Left, rect.Right, w);
  const int32_t top = Centered(rect.Top, rect.Bottom, h);
  SetBoundsRect(TRect{left, top, int32_t(uint32_t(left) + uint32_t(w)), int32_t(uint32_t(top) + uint32_t(h))});
}

void TFormServices::CenterOnWorkArea() {
  const TRect area = PrimaryWorkArea();
  // An empty area would send CenterInRect back here.
  if (IsEmptyRect(area)) return;
  CenterInRect(area);
}

void TFormServices::KeepOnMonitor(bool center) {
  TRect b;
  GetBoundsRect(b);
  const int64_t whole = RectArea(b);
  const TWorkAreas w = WorkAreasHook ? WorkAreasHook() : TWorkAreas{};
  int64_t bestArea = 0;
  int32_t best = -1;
  for (size_t i = 0; i < w.Areas.size(); ++i) {
    TRect cut = b;
    if (!IntersectRect(cut, w.Areas[i])) continue;
    const int64_t area = RectArea(cut);
    // Strictly greater, so the earlier monitor wins a tie and an overlap of no area never counts.
    if (area > bestArea) {
      bestArea = area;
      best = int32_t(i);
      // A form wholly inside one work area stays where it is, even when center is set.
      if (area == whole) return;
    }
  }
  if (best < 0) {
    CenterOnWorkArea();
    return;
  }
  const TRect area = w.Areas[size_t(best)];
  if (center) {
    CenterInRect(area);
    return;
  }
  const int32_t width = RectWidth(b), height = RectHeight(b);
  // One axis: centred when the form is at least as large as the area, else
  // flush with the edge it crosses.
  auto place = [](int32_t pos, int32_t size, int32_t lo, int32_t hi) {
    // With an area of 0 to 1920, size 2000 is centred at -40, while size 800 at 1500 would end at
    // 2300 and is moved to 1120.
    if (int64_t(size) >= int64_t(hi) - lo) return Centered(lo, hi, size);
    if (pos < lo) return lo;
    if (int64_t(pos) + size > hi) return int32_t(int64_t(hi) - size);
    return pos;
  };
  const int32_t left = place(b.Left, width, area.Left, area.Right);
  const int32_t top = place(b.Top, height, area.Top, area.Bottom);
  if (left == b.Left && top == b.Top) return;
  SetBoundsRect(
      TRect{left, top, int32_t(uint32_t(left) + uint32_t(width)), int32_t(uint32_t(top) + uint32_t(height))});
}

void TFormServices::GetBounds(TFormServices* services, TRect& rect) {
  if (!services) {
    rect = EmptyRect;
    return;
  }
  services->GetBoundsRect(rect);
}

void TFormServices::SetFullScreen(bool value) {
  if (GetFlag(ffFullScreen) != value) SetFlag(ffFullScreen, value);
}

bool TFormServices::RunModal(TFormServices* owner) {
  // A form freed on close must live until its owner is restored.
  TRef<TFormServices> keepSelf(this);
  TRef<TFormServices> keepOwner(owner);
  TFormServices* const oldOwner = ModalOwner;
  ModalOwner = owner;
  if (owner) ++owner->ModalCount;
  // Declared after the two references, so it is destroyed first and both forms are still alive
  // when the count and ModalOwner are restored. The destructor also covers an exception from
  // ModalLoop.
  struct TRestore {
    TFormServices* self;
    TFormServices* old;
    ~TRestore() {
      if (self->ModalOwner) --self->ModalOwner->ModalCount;
      self->ModalOwner = old;
    }
  } restore{this, oldOwner};
  return ModalLoop(owner);
}

bool TFormServices::IsModal() {
  if (ModalCount > 0) return true;
  TMenuServices* menus = GetMenuServices();
  return menus && menus->IsPopupPending();
}

bool TFormServices::PopupMenu(TFormServices* services, TMenuDesc* desc, int32_t x, int32_t y, bool freeDesc) {
  // Null services, a null desc and a form without menus all end in the same branch below.
  TMenuServices* menus = services && desc ? services->GetMenuServices() : nullptr;
  if (!menus) {
    if (freeDesc && desc) desc->Release();
    return false;
  }
  menus->PopupAsync(x, y, desc, freeDesc);
  return true;
}

// ---- Allocation and lookup

TRef<TFormServices> AllocFormServices(uint8_t kind, bool applyDefaultBounds) {
  if (!AllocFormFunc) OV_FAIL(u"AllocFormFunc not Assigned");
  TStylesStore* store = GetStylesStore(CurrentColorScheme);
  // Without a styles store the background is opaque white.
  const uint32_t base = store ? store->BlendColor(0) : 0xFFFFFFFFu;
  TRef<TFormServices> result = AllocFormFunc(kind, base);
  if (!result) OV_FAIL(u"FormServices not Allocated");
  if (applyDefaultBounds) result->SetDefaultBounds();
  return result;
}

TFormServices* GetFormServices(TFrameControl* control) {
  TFrameControl* root = TFrameControl::GetRootControl(control);
  if (!root) return nullptr;
  auto* tag = root->FindTag<TRootTag>();
  return tag ? tag->Services : nullptr;
}

// ---- Form component

TFormComponent::TFormComponent(TFrameControl* owner) : TFrameControl(owner->CreateChildFrame()) {
  // Owner must not be null, and its root should already carry the tag, or Services is null.
  Owner = owner;
  Services = GetFormServices(owner);
}

// Create calls this after construction, so CreateContent reaches the override of the finished
// class. Fitting comes first, so content is built at the fitted size.
void TFormComponent::Start(bool fit, bool buildContent, bool takeFocus) {
  SetFitToOwner(fit);
  if (buildContent) CreateContent();
  if (takeFocus) Owner->SetFocusedChild(this);
}

void TFormComponent::SetFitToOwner(bool fit) {
  // Returning on an unchanged value keeps the resize handler from being added twice.
  if (bool(FitToOwner) == fit) return;
  FitToOwner = fit;
  if (fit) {
    Owner->GetEvents()->AddHandler(ceResized, this);
    Fit();
  } else if (Owner->Events) {
    Owner->Events->RemoveHandler(ceResized, this);
  }
}

void TFormComponent::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  TFrameControl::HandleEvent(sender, tag, data);
  if (tag == ceResized && sender == Owner && FitToOwner) Fit();
}

void TFormComponent::Fit() {
  // An 800 x 600 owner with margins of 10 gives 10, 10, 790, 590. Changed Margins take effect only
  // at the next fit.
  SetBounds(TRect{Margins.Left, Margins.Top, int32_t(uint32_t(Owner->Width) - uint32_t(Margins.Right)),
                  int32_t(uint32_t(Owner->Height) - uint32_t(Margins.Bottom))});
}
