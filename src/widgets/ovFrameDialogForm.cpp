/*
 * Lays out a dialog from the bottom up: the button row takes the height it needs and the client
 * panel gets the rest. Adding a button raises Changed, whose OnChange hook makes the dialog divide
 * its area again, and a resize of the dialog does the same. The panels are created on demand, so
 * the layout works with either of them absent.
 */
#include "widgets/ovFrameDialogForm.h"

#include <algorithm>

#include "foundation/ovException.h"

// ---- Button row

TButtonsPanel::TButtonsPanel(TDrawFrame* frame) : TFramePanel(frame) {
  MarginLeft = ScaleX(10);
  MarginTop = ScaleY(13);
  MarginRight = ScaleX(10);
  MarginBottom = ScaleY(13);
  Spacing = ScaleX(8);
}

void TButtonsPanel::Resized() {
  ArrangeButtons();
  TFramePanel::Resized();
}

void TButtonsPanel::Changed(TRefObject* data) {
  if (OnChange) OnChange(this);
  TFrameControl::Changed(data);
}

int32_t TButtonsPanel::GetPreferredWidth() {
  if (Buttons.empty()) return 0;
  // Summed in 64 bits and clamped on return, so large values do not wrap. Margins of 10, a spacing
  // of 8 and two buttons 75 wide give 10 + 10 + 8 + 150 = 178.
  int64_t w = int64_t(MarginLeft) + MarginRight + int64_t(Buttons.size() - 1) * Spacing;
  for (TFrameButton* b : Buttons) w += b->Width;
  return int32_t(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX));
}

int32_t TButtonsPanel::GetPreferredHeight(int32_t) {
  if (Buttons.empty()) return 0;
  int32_t h = 0;
  for (TFrameButton* b : Buttons) h = std::max(h, b->Height);
  return h + MarginTop + MarginBottom;
}

TFrameButton* TButtonsPanel::AddButton(StringView caption, StringView name, TEventHandler* handler) {
  OV_ASSERT(ButtonFactoryHook != nullptr, u"No button factory");
  auto* button = dynamic_cast<TFrameButton*>(ButtonFactoryHook(this, u""));
  OV_ASSERT(button != nullptr, u"The button factory made no push button");
  button->SetName(name);
  button->GetCaption()->SetText(caption);
  if (handler) button->GetEvents()->AddHandler(ceClick, handler);
  Buttons.push_back(button);
  Changed(nullptr);
  // OnChange may have resized the row, so the buttons are placed after Changed, against the final
  // Width and Height.
  ArrangeButtons();
  return button;
}

void TButtonsPanel::ArrangeButtons() {
  // Walks from the last button leftwards. In a row 300 wide with a margin of 10, a spacing of 8
  // and two buttons 75 wide, the last goes to x = 215 and the first to x = 132.
  int32_t x = Width - MarginRight;
  for (auto it = Buttons.rbegin(); it != Buttons.rend(); ++it) {
    TFrameButton* b = *it;
    x -= b->Width;
    b->SetPosition(x, (Height - b->Height) / 2);
    x -= Spacing;
  }
}

void TButtonsPanel::ChildRemoved(TFrameControl* child) {
  // A button freed by other code leaves the row.
  Buttons.erase(std::remove(Buttons.begin(), Buttons.end(), child), Buttons.end());
  TFramePanel::ChildRemoved(child);
}

// ---- Dialog

void TFrameDialogForm::CreateContent() {
  TFramePanel* client = GetClientPanel();
  // Without styles the client panel keeps the colour it was created with.
  if (TControlStyles* styles = GetStyles()) client->SetColor(styles->DlgFone);
}

TFramePanel* TFrameDialogForm::GetClientPanel() {
  if (!ClientPanel) {
    ClientPanel = CreateFramePanel(this, u"");
    ArrangePanels();
  }
  return ClientPanel;
}

TButtonsPanel* TFrameDialogForm::GetButtonsPanel() {
  if (!ButtonsPanel) {
    ButtonsPanel = new TButtonsPanel(CreateChildFrame());
    // Set before any button can be added, so the first AddButton already reaches ArrangePanels.
    ButtonsPanel->OnChange = [this](TButtonsPanel*) { ArrangePanels(); };
    ArrangePanels();
  }
  return ButtonsPanel;
}

void TFrameDialogForm::ArrangePanels() {
  const int32_t w = Width, h = Height;
  if (ButtonsPanel) {
    // The width goes in first because the row's height comes back from that call. In a dialog 200
    // high, a row of 50 sits at y = 150 and the client panel covers 0 to 150.
    const int32_t rowHeight = ButtonsPanel->SetWidthAuto(w);
    ButtonsPanel->SetPosition(0, h - rowHeight);
    if (ClientPanel) ClientPanel->SetBounds({0, 0, w, h - rowHeight});
  } else if (ClientPanel) {
    ClientPanel->SetBounds({0, 0, w, h});
  }
}

void TFrameDialogForm::Resized() {
  ArrangePanels();
  TFrameControl::Resized();
}

void TFrameDialogForm::ChildRemoved(TFrameControl* child) {
  // Code that frees a panel must not leave the dialog pointing at it.
  if (child == ClientPanel) ClientPanel = nullptr;
  // With the pointer nil, ArrangePanels skips the panel and the next getter call makes a new one.
  if (child == ButtonsPanel) ButtonsPanel = nullptr;
  TFormComponent::ChildRemoved(child);
}

void TFrameDialogForm::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  if (tag == ceClick) {
    if (auto* control = dynamic_cast<TFrameControl*>(sender)) {
      // The button is recognised by its name alone; its caption plays no part.
      const String name = TFrameControl::GetName(control);
      if (Services) {
        if (name == CancelButtonName) Services->EndModal(0);
        else if (name == OkButtonName) Services->EndModal(1);
      }
    }
  }
  TFormComponent::HandleEvent(sender, tag, data);
}
