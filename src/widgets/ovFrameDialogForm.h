// Dialog forms: a form-level component split into a client panel carrying
// the dialog's content and, when asked for, a row of push buttons along the
// bottom edge. A click on a button named OkButtonName or CancelButtonName
// (with the dialog as its handler) ends the modal loop with 1 or 0.
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "forms/ovCommFrameControls.h"
#include "forms/ovFormServices.h"
#include "forms/ovFrameCaption.h"

inline constexpr char16_t OkButtonName[] = u"{BCE04BDD-5BD4-4F17-84A8-57933FAF6C5A}";
inline constexpr char16_t CancelButtonName[] = u"{11B26CFF-2F32-4603-BE9D-78D2CAFB49BB}";

// A row of buttons placed from the right edge, the last added rightmost,
// each keeping its own size and centred vertically.
class TButtonsPanel : public TFramePanel {
 public:
  explicit TButtonsPanel(TDrawFrame* frame);

  void Resized() override;
  void Changed(TRefObject* data) override;
  // 0 without buttons; else both side margins, the gaps and the widths.
  int32_t GetPreferredWidth() override;
  // 0 without buttons; else the tallest button and both vertical margins.
  int32_t GetPreferredHeight(int32_t forWidth) override;

  // A button made through ButtonFactoryHook, named and captioned; handler
  // (when given) hears its clicks.
  TFrameButton* AddButton(StringView caption, StringView name, TEventHandler* handler);
  void ArrangeButtons();

  std::vector<TFrameButton*> Buttons;  // children, in the order added
  void ChildRemoved(TFrameControl* child) override;
  std::function<void(TButtonsPanel* sender)> OnChange;
  int32_t MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
  int32_t Spacing = 0;
};

class TFrameDialogForm : public TFormComponent {
 public:
  explicit TFrameDialogForm(TFrameControl* owner) : TFormComponent(owner) {}

  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void Resized() override;
  // The client panel, in the dialog colour.
  void CreateContent() override;

  // Each is made on the first call.
  TFramePanel* GetClientPanel();
  TButtonsPanel* GetButtonsPanel();
  void ArrangePanels();

  TFramePanel* ClientPanel = nullptr;     // a child
  TButtonsPanel* ButtonsPanel = nullptr;  // a child

 private:
  void ChildRemoved(TFrameControl* child) override;
};
