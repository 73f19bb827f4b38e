/*
 * Builds a modal dialog for one value and runs it to its end. FrameInputBox has Create make the
 * form services and the box on their root control, where CreateContent lays out the prompt and the
 * value line, then Execute fills the field, centres the form and waits for OK or Cancel. The
 * methods tell the two kinds of value field apart by casting ValueProp. Create gives the form away
 * with one count still held, which its caller has to drop after the modal run.
 */
#include "widgets/ovFrameInputBox.h"

#include "app/ovForms.h"
#include "foundation/ovException.h"
#include "foundation/ovLocal.h"
#include "widgets/ovFrameComboBox.h"
#include "widgets/ovFrameControlHelpers.h"
#include "widgets/ovFrameEdit.h"
#include "widgets/ovStdFrameEdit.h"

namespace {

constexpr char16_t kPasswordChar = u'\u25CF';  // black circle

}  // namespace

TInputBoxFrame::TInputBoxFrame(TFrameControl* owner, StringView prompt, StringView choices, bool password)
    : TFrameDialogForm(owner), prompt_(prompt), choices_(choices), password_(password) {}

TInputBoxFrame* TInputBoxFrame::Create(StringView caption, StringView prompt, StringView choices,
                                       StringView okCaption, StringView cancelCaption, bool password) {
  const String ok = okCaption.empty() ? TranslateDef(u"Common", u"BtnOk", u"Ok") : String(okCaption);
  const String cancel = cancelCaption.empty() ? TranslateDef(u"Common", u"BtnCancel", u"Cancel") : String(cancelCaption);
  TRef<TFormServices> services = AllocFormServices(kFormKindDialog, false);
  OV_ASSERT(services->RootControl != nullptr, u"Input box form without a root control");
  auto* box = TFormComponent::Create<TInputBoxFrame>(services->RootControl, true, true, true, prompt, choices, password);
  TButtonsPanel* row = box->GetButtonsPanel();
  box->OkButton = row->AddButton(ok, OkButtonName, box);
  box->OkButton->SetDefault(true);
  box->CancelButton = row->AddButton(cancel, CancelButtonName, box);
  box->CancelButton->SetCancel(true);
  services->SetCaption(String(caption));
  // The caller releases the form after the modal run; closing only hides it.
  services->FreeOnClose = 0;
  // The sizes are worked out last because both need finished content: the type of ValueProp picks
  // 300 or 350 units before scaling, and the height is the laid-out list plus the button row at
  // that width.
  const int32_t width = box->ScaleX(dynamic_cast<TComboProp*>(box->ValueProp) ? 300 : 350);
  const int32_t height = box->List->Relayout(0) + row->GetPreferredHeight(width);
  services->SetClientSize(width, height);
  // The form holds itself (its window's own count) until it is released;
  // the box reaches it through its services.
  services.Detach();
  return box;
}

void TInputBoxFrame::CreateContent() {
  TFrameDialogForm::CreateContent();
  TFramePanel* client = GetClientPanel();
  List = TFrameOptionsList::Create(client);
  List->InsetLeft = ScaleX(15);
  List->InsetTop = ScaleY(15);
  List->InsetRight = ScaleX(15);
  List->InsetBottom = ScaleY(15);
  auto anchor = MakeRef<TFrameAnchor>(client, List, 15);
  anchor->ZeroDistances();
  List->GetTags().push_back(anchor);
  List->GetFormat(0)->Columns.clear();
  // The prompt goes on the line the list already has; the value gets a line of its own added after
  // it.
  List->LastLine()->AddProp(MakeLabelProp, prompt_, u"");
  TOptionsLine* line = List->AddLine(0);
  if (choices_.empty()) {
    ValueProp = line->AddProp(MakeEditProp, u"", u"");
    if (auto* edit = dynamic_cast<TFrameEdit*>(ValueProp->Control)) {
      // The text control inside the edit takes the keys: focused on the
      // edit's frame alone, typed characters would reach nothing.
      edit->Inner->SetFocus();
      if (password_) edit->Inner->SetPasswordChar(kPasswordChar);
      // HandleEvent receives this event and passes it on to OnChange.
      edit->Inner->GetEvents()->AddHandler(ceChanged, this);
    }
  } else {
    ValueProp = line->AddProp(MakeComboProp, choices_, u"");
  }
  List->Panel->GetEvents()->AddHandler(ceResized, this);
}

String TInputBoxFrame::GetValue() {
  if (auto* combo = dynamic_cast<TComboProp*>(ValueProp)) return combo->ShownText();
  return ValueProp ? ValueProp->GetValueText() : String();
}

void TInputBoxFrame::SetValue(StringView text) {
  if (auto* combo = dynamic_cast<TComboProp*>(ValueProp)) {
    combo->Show(text);
    return;
  }
  if (!ValueProp) return;
  ValueProp->SetValueText(text);
  // Selecting the whole text lets the first typed character replace the preset value.
  if (auto* edit = dynamic_cast<TFrameEdit*>(ValueProp->Control)) edit->Inner->SelectAll();
}

bool TInputBoxFrame::Execute(TFormServices* owner, String& value, bool centre) {
  // When the field already shows value nothing is set, so no change event would follow; OnChange
  // is then called directly and still learns the starting value.
  if (GetValue() != value) SetValue(value);
  else if (OnChange) OnChange(this);
  if (centre) {
    // The bounds stay empty when there is no owner or it is not visible, and an empty width
    // selects the work area instead.
    TRect bounds{};
    if (owner && owner->IsVisible()) owner->GetBoundsRect(bounds);
    if (bounds.Right > bounds.Left) Services->CenterInRect(bounds);
    else Services->CenterOnWorkArea();
  }
  const bool ok = Services->RunModal(owner);
  // Written only after OK, so a cancelled run leaves the caller's string as it was.
  if (ok) value = GetValue();
  return ok;
}

void TInputBoxFrame::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  TFrameDialogForm::HandleEvent(sender, tag, data);
  // The sender's type is checked so that change events from other controls do not reach OnChange.
  if (tag == ceChanged && dynamic_cast<TFrameEditText*>(sender)) {
    if (OnChange) OnChange(this);
  } else if (tag == ceResized && List && sender == List->Panel) {
    List->Relayout(0);
  }
}

bool FrameInputBox(TFormServices* owner, String& value, StringView choices, StringView prompt, StringView caption,
                   StringView okCaption, StringView cancelCaption, bool password) {
  TInputBoxFrame* box = TInputBoxFrame::Create(caption, prompt, choices, okCaption, cancelCaption, password);
  // This reference has to be taken before the Release below, which drops the count that Create
  // detached; in the other order the form could go before Execute runs.
  TRef<TFormServices> services(box->Services);
  // The form's own count, taken over by this call.
  services->Release();
  const bool ok = box->Execute(owner, value, true);
  box->Release();
  services.Reset();
  return ok;
}

void InstallFrameInputBox() { InputBoxHook() = FrameInputBox; }
