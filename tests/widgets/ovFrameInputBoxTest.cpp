/*
 * Runs the input box against a fake control tree, with a callback standing in for the user while
 * the box is modal. The fixture replaces the global form allocator, so the box gets fake services
 * attached to the fixture's root. A test sets the callback before it opens the box; the callback
 * finds the box among the root's children, checks or edits its controls and usually presses a key.
 * Its boolean becomes the outcome of the modal run, after which the test checks the returned
 * value.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/ovForms.h"
#include "forms/ControlFakes.h"
#include "foundation/ovNumeric.h"
#include "widgets/WidgetFakes.h"
#include "widgets/ovFrameComboBox.h"
#include "widgets/ovFrameEdit.h"
#include "widgets/ovFrameInputBox.h"
#include "widgets/ovStdFrameEdit.h"

namespace in_ovFrameInputBoxTest {

using namespace control_test;
using namespace widget_test;

namespace {

// Services whose bounds are the root's client area, so the client size the
// box asks for is what the root gets.
class TSizedServices : public TModalServices {
 public:
  // The root may not be attached yet, hence the null check. Only the rectangle's size is passed
  // on, not its position, so a test can read the client size the box asked for from the root's
  // Width and Height.
  void SetBoundsRect(const TRect& r) override {
    TModalServices::SetBoundsRect(r);
    if (RootControl) RootControl->SetSize(r.Right - r.Left, r.Bottom - r.Top);
  }
};

// Holds its own reference to the services, so the caption and results can still be read once the
// box is gone. A fixture without an action ends the modal run with false.
struct TInputFixture {
  TControlFixture controls{0, 96, 400, 300};
  TFixedButtonScope buttons{75, 23};
  // Initialised before the constructor body runs, so it holds the allocator that was in place
  // before the replacement.
  TAllocFormFunc savedAlloc = AllocFormFunc;
  TRef<TSizedServices> services;
  std::function<bool()> action;
  // The installed lambdas capture this, so the fixture must stay where it is and outlive each form
  // made through them.
  explicit TInputFixture(double dpi = 96) : controls(0, dpi, 400, 300) {
    AllocFormFunc = [this](uint8_t kind, uint32_t) -> TRef<TFormServices> {
      EXPECT_EQ(kind, kFormKindDialog);
      services = MakeRef<TSizedServices>();
      // Written straight to the field before the root is attached, so the starting bounds match
      // the root without resizing it.
      services->bounds = TRect{0, 0, controls.root->Width, controls.root->Height};
      services->SetRootControl(controls.root);
      services->modal = [this](TFormServices*) { return action ? action() : false; };
      return services;
    };
  }
  ~TInputFixture() { AllocFormFunc = savedAlloc; }
  // Gives null when no box hangs under the root, which is also how a test sees that the box was
  // released.
  TInputBoxFrame* Box() const {
    for (TFrameControl* c : controls.root->Children)
      if (auto* b = dynamic_cast<TInputBoxFrame*>(c)) return b;
    return nullptr;
  }
  // Needs a living box. The result is null when the value control is not a frame edit, as with the
  // combo that choices produce.
  TFrameEditText* Edit() const {
    auto* edit = dynamic_cast<TFrameEdit*>(Box()->ValueProp->Control);
    return edit ? edit->Inner : nullptr;
  }
  // Enter presses OK and Escape Cancel; the result says whether OK ended it.
  bool Key(uint16_t code) {
    // The key-down alone must make the box record its result; the last entry is 1 for OK, so
    // Escape yields false.
    controls.Key(kkDown, code);
    return !services->Results.empty() && services->Results.back() == 1;
  }
};

}  // namespace

TEST(FrameInputBox, EmptyCaptionsBecomeTheTranslatedOkAndCancel) {
  struct TCase {
    const char16_t* ok;
    const char16_t* cancel;
    const char16_t* wantOk;
    const char16_t* wantCancel;
  };
  // The third case leaves only the OK caption empty, showing that each caption falls back
  // independently of the other.
  const TCase cases[] = {{u"", u"", u"Ok", u"Cancel"}, {u"Go", u"Stop", u"Go", u"Stop"}, {u"", u"Back", u"Ok", u"Back"}};
  for (const TCase& c : cases) {
    TInputFixture f;
    // The box is created but never executed, so both its services and the box itself have to be
    // released by hand below.
    TInputBoxFrame* box = TInputBoxFrame::Create(u"Title", u"Prompt", u"", c.ok, c.cancel, false);
    EXPECT_EQ(box->OkButton->GetCaption()->Text, String(c.wantOk));
    EXPECT_EQ(box->CancelButton->GetCaption()->Text, String(c.wantCancel));
    EXPECT_TRUE(box->OkButton->IsDefault());
    EXPECT_EQ(f.services->caption, u"Title");
    box->Services->Release();  // the form's own count
    box->Release();
  }
}

TEST(FrameInputBox, EnterReturnsTheTypedTextAndEscapeLeavesTheValue) {
  for (bool password : {false, true}) {
    SCOPED_TRACE(password ? "password" : "plain");
    {
      TInputFixture f;
      String value = u"old";
      f.action = [&]() -> bool {
        TFrameEditText* edit = f.Edit();
        EXPECT_NE(edit, nullptr);
        if (!edit) return false;
        EXPECT_EQ(edit->GetText(), u"old");
        EXPECT_EQ(edit->SelStart(), 0);  // all of the shown value is selected
        EXPECT_EQ(edit->SelEnd(), 3);
        EXPECT_EQ(edit->PasswordChar, password ? u'\u25CF' : 0);
        // With all of "old" selected, this replaces the whole value instead of inserting into it.
        edit->ReplaceSelection(u"secret");
        return f.Key(13);
      };
      EXPECT_TRUE(FrameInputBox(nullptr, value, u"", u"Password:", u"Title", u"", u"", password));
      EXPECT_EQ(value, u"secret");
      EXPECT_EQ(f.Box(), nullptr);  // released
    }
    {
      TInputFixture f;
      String value = u"old";
      f.action = [&]() -> bool {
        f.Edit()->ReplaceSelection(u"typed");
        return f.Key(27);
      };
      EXPECT_FALSE(FrameInputBox(nullptr, value, u"", u"Name:", u"Title", u"", u"", password));
      EXPECT_EQ(value, u"old");
    }
  }
  // Closing the form otherwise gives false too.
  TInputFixture f;
  String value = u"kept";
  f.action = [] { return false; };
  EXPECT_FALSE(FrameInputBox(nullptr, value, u"", u"Name:", u"Title", u"", u"", false));
  EXPECT_EQ(value, u"kept");
}

// Installed, the box answers the hook through which the player asks for a
// show's password: masked entry, the caller's texts, the typed value.
TEST(FrameInputBox, InstallPutsTheBoxBehindTheInputBoxHook) {
  const TInputBoxFunc saved = InputBoxHook();
  // Cleared first, so that the check after the install proves the install itself set the hook.
  InputBoxHook() = nullptr;
  InstallFrameInputBox();
  ASSERT_TRUE(InputBoxHook());
  TInputFixture f;
  String value;
  f.action = [&]() -> bool {
    TFrameEditText* edit = f.Edit();
    EXPECT_NE(edit, nullptr);
    if (!edit) return false;
    EXPECT_EQ(edit->PasswordChar, u'\u25CF');
    EXPECT_EQ(f.Box()->OkButton->GetCaption()->Text, u"Weiter");
    EXPECT_EQ(f.Box()->CancelButton->GetCaption()->Text, u"Abbrechen");
    edit->ReplaceSelection(u"s3cret");
    return f.Key(13);
  };
  EXPECT_TRUE(InputBoxHook()(nullptr, value, u"", u"Passwort:", u"Geschützt", u"Weiter", u"Abbrechen", true));
  EXPECT_EQ(value, u"s3cret");
  EXPECT_EQ(f.services->caption, u"Geschützt");
  InputBoxHook() = saved;
}

TEST(FrameInputBox, ChoicesGiveANarrowerComboThatReturnsItsCaption) {
  for (double dpi : {96.0, 144.0}) {
    SCOPED_TRACE(dpi);
    TInputFixture f(dpi);
    String value = u"not a choice";
    f.action = [&]() -> bool {
      TInputBoxFrame* box = f.Box();
      auto* combo = dynamic_cast<TComboProp*>(box->ValueProp);
      EXPECT_NE(combo, nullptr);
      if (!combo) return false;
      EXPECT_EQ(combo->ShownText(), u"not a choice");  // shown unchanged
      EXPECT_EQ(combo->Items, (std::vector<String>{u"one", u"two", u"three"}));
      // The width scales with the resolution: 300 at 96 dpi, 300 * 144 / 96 = 450 at 144 dpi.
      EXPECT_EQ(f.controls.root->Width, RoundHalfEven32(300 * dpi / 96));
      // The height is the list's content and the button row.
      EXPECT_EQ(f.controls.root->Height,
                box->List->Relayout(0) + box->GetButtonsPanel()->GetPreferredHeight(f.controls.root->Width));
      // The combo's value text is a zero-based index, while the box returns the caption: "1" comes
      // back as "two".
      combo->SetValueText(u"1");
      return f.Key(13);
    };
    EXPECT_TRUE(FrameInputBox(nullptr, value, u"one|two|three", u"Pick:", u"Title", u"", u"", false));
    EXPECT_EQ(value, u"two");
  }
  TInputFixture f;
  f.action = [&]() -> bool {
    // Without choices the box is wider, 350 against 300 at 96 dpi.
    EXPECT_EQ(f.controls.root->Width, 350);
    return false;
  };
  String value;
  FrameInputBox(nullptr, value, u"", u"Name:", u"Title", u"", u"", false);
}

TEST(FrameInputBox, OnChangeHearsTheEditAndAnUnchangedStartValue) {
  TInputFixture f;
  TInputBoxFrame* box = TInputBoxFrame::Create(u"Title", u"Prompt", u"", u"", u"", false);
  TRef<TFormServices> services(box->Services);
  // The local reference has added its own count, so the one from creation can go and the services
  // live until the test ends.
  services->Release();
  int changes = 0;
  box->OnChange = [&](TInputBoxFrame*) { ++changes; };
  f.action = [&]() -> bool {
    // Both the shown text and the passed value are empty, yet the handler has already run once
    // before any typing.
    EXPECT_EQ(changes, 1);  // the value was the shown one already
    f.Edit()->ReplaceSelection(u"x");
    EXPECT_EQ(changes, 2);
    return f.Key(13);
  };
  String value;
  EXPECT_TRUE(box->Execute(nullptr, value, true));
  EXPECT_EQ(value, u"x");
  // Execute leaves the box to its caller, unlike FrameInputBox, which releases it itself.
  box->Release();
}

// Keys as the window hands them on (down, character, up) go from the root
// to the box's text control: typed text replaces the selected start value,
// Backspace takes the last character back, Enter returns what stands.
TEST(FrameInputBox, TypedKeysReachTheEditFromTheRoot) {
  struct TCase {
    bool password;
    const char* typed;
    int backspaces;
    const char16_t* want;
  };
  const TCase cases[] = {
      {true, "secret", 0, u"secret"},
      {false, "abcx", 1, u"abc"},
      {true, "", 0, u"old"},  // Enter alone: the start value stays
  };
  constexpr uint16_t kBackspace = 8;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.typed);
    TInputFixture f;
    String value = u"old";
    f.action = [&]() -> bool {
      for (const char* p = c.typed; *p; ++p) {
        // Down and up carry the capital's code and the character message the typed letter: 's'
        // (115) gives 115 - 97 + 65 = 83, 'S'. This holds for a to z only, so the cases must stay
        // in lower case.
        const uint16_t upper = uint16_t(*p - 'a' + 'A');
        f.controls.Key(kkDown, upper);
        f.controls.Key(kkChar, uint16_t(*p));
        f.controls.Key(kkUp, upper);
      }
      for (int i = 0; i < c.backspaces; ++i) {
        f.controls.Key(kkDown, kBackspace);
        // Backspace arrives both as a key and as a character but must delete just once: "abcx" has
        // to end as "abc", not "ab".
        f.controls.Key(kkChar, kBackspace);
        f.controls.Key(kkUp, kBackspace);
      }
      return f.Key(13);
    };
    EXPECT_TRUE(FrameInputBox(nullptr, value, u"", u"Password:", u"Title", u"", u"", c.password));
    EXPECT_EQ(ToUTF8(value), ToUTF8(String(c.want)));
  }
}

}  // namespace in_ovFrameInputBoxTest
