// The input box: a small modal dialog asking for one value, a prompt line
// above a one-line edit field (its characters hidden for passwords) or a
// combo button of fixed choices, with OK and Cancel. GUI thread only.
#pragma once

#include <functional>

#include "widgets/ovFrameDialogForm.h"
#include "widgets/ovFrameOptionsList.h"

class TInputBoxFrame : public TFrameDialogForm {
 public:
  // Made on the root of new dialog-form services, built and sized, not
  // shown. Empty captions become the translated "Ok" and "Cancel"; empty
  // choices give an edit field, else the "|"-separated items of a combo.
  static TInputBoxFrame* Create(StringView caption, StringView prompt, StringView choices, StringView okCaption,
                                StringView cancelCaption, bool password);

  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void CreateContent() override;

  // Shows value, centres the form (on the owner's form when it is shown)
  // and runs it modally; true with OK, and then value holds the result.
  bool Execute(TFormServices* owner, String& value, bool centre);
  String GetValue();
  void SetValue(StringView text);

  TFrameOptionsList* List = nullptr;
  TOptionsProp* ValueProp = nullptr;
  TFrameButton* OkButton = nullptr;
  TFrameButton* CancelButton = nullptr;
  std::function<void(TInputBoxFrame* sender)> OnChange;

 protected:
  TInputBoxFrame(TFrameControl* owner, StringView prompt, StringView choices, bool password);
  friend class TFormComponent;

 private:
  String prompt_;
  String choices_;
  bool password_;
};

// Asks for one value; true when the dialog ended with OK (value then holds
// the result; otherwise it is unchanged).
bool FrameInputBox(TFormServices* owner, String& value, StringView choices, StringView prompt, StringView caption,
                   StringView okCaption, StringView cancelCaption, bool password);

// Makes FrameInputBox the box of InputBoxHook (app/ovForms.h), through which
// the player asks for a show's password. Called at start-up.
void InstallFrameInputBox();
