// Popup forms: small borderless forms (kind 5) shown next to a control and
// owned by that control's form. A popup closes itself when the owner form
// moves or is resized, on Escape, or when its content says so, and then
// tells its creator. The popup menu holds a list box with a list of items
// and closes when an item is clicked, remembering the chosen item.
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "forms/ovFormServices.h"
#include "widgets/ovFrameListBox.h"

// The colour scheme of popups made with scheme 0 (0 light, 1 dark).
extern int32_t PopupColorScheme;

// The rectangle of the monitor that overlaps rect the most; false when none
// does. Replaceable by tests; by default the screen's monitors.
using TMonitorFromRectFunc = std::function<bool(const TRect& rect, TRect& monitor)>;
extern TMonitorFromRectFunc MonitorFromRectHook;

class TPopupForm : public TFormComponent {
 public:
  // A new hidden popup of class T (constructed from its root and args) on
  // new form services of kind 5: scheme 0 takes PopupColorScheme, 2 the dark
  // scheme, anything else the light one. The popup paints through GDI.
  template <class T, class... A>
  static TRef<T> Create(uint8_t scheme, A&&... args) {
    TSchemeScope scope(scheme);
    TRef<TFormServices> services = AllocFormServices(kFormKindPopup, false);
    T* popup = TFormComponent::Create<T>(services->RootControl, true, true, true, std::forward<A>(args)...);
    popup->Adopt(std::move(services));
    return TRef<T>(popup);
  }

  void Dispose() override;
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void Resized() override;
  void KeyEventUnhandled(TKeyboardData& key) override;
  // After the popup closed: calls OnClose.
  virtual void Closed();
  // Right before the form shows.
  virtual void Opening() {}

  // Shows the popup at control's bottom-left corner (its right edge when
  // rightAligned, its top when above), kept on the monitor.
  bool PopupAt(TFrameControl* control, bool above, bool rightAligned);
  // False without owner, when shown for an owner already, or when visible.
  bool Show(TFormServices* owner, TPoint screenPos);
  void Close();
  // The services of the popup's own form (held by the popup).
  TFormServices* FormServices() const { return own_.Get(); }
  bool IsShown() const { return OwnerServices != nullptr; }
  // Frees the popup's form, and with it the popup's place in it; the
  // caller's references stay valid until released. The creator calls it
  // before its last release: the form holds the popup and the popup its
  // form.
  void FreeForm();

  TFormServices* OwnerServices = nullptr;  // not owned; set while shown
  std::function<void(TPopupForm* popup)> OnClose;

  static constexpr uint8_t kFormKindPopup = 5;

 protected:
  explicit TPopupForm(TFrameControl* owner) : TFormComponent(owner) {}

 private:
  // Sets the form colour scheme and GDI drawing for the life of the scope.
  struct TSchemeScope {
    explicit TSchemeScope(uint8_t scheme);
    ~TSchemeScope();
    int32_t savedScheme;
    uint8_t savedDrawMode;
  };
  void Adopt(TRef<TFormServices> services);
  bool CloseHandler();
  void LeaveOwner();

  TRef<TFormServices> own_;
  TFrameControl* ownerRoot_ = nullptr;  // watched while shown
  bool closeHandlerOn_ = false;
  bool inCloseHandler_ = false;
};

class TPopupMenu : public TPopupForm {
 public:
  static TRef<TPopupMenu> Create(TFormServices* creator) { return TPopupForm::Create<TPopupMenu>(0, creator); }

  void Dispose() override;
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void CreateContent() override;
  void Closed() override;
  // A new showing starts without a choice.
  void Opening() override;

  TFrameList* GetList() const { return ListBox ? ListBox->List : nullptr; }
  TFrameListItem* AddItem(StringView text);
  TDivItem* AddDivider();
  // Closes with the list's focused item as the choice, as a click on it.
  void Choose();
  // The index of the list's selected item; -1 for none or a divider.
  int32_t GetSelectedIndex() const;
  // At least width wide (the form's border counted), at most MaxHeight
  // tall; widened by the scroll bar when it shows.
  void FitToWidth(int32_t width);

  TFormServices* CreatorServices = nullptr;  // not owned
  TFrameListBox* ListBox = nullptr;          // a child
  TFrameListItem* Selected = nullptr;        // watched for its end
  int32_t MaxHeight = 0;
  bool Cancelled = false;

  TPopupMenu(TFrameControl* owner, TFormServices* creator);

 private:
  // Watches item (nil: none) as the choice.
  void Remember(TFrameListItem* item);
};
