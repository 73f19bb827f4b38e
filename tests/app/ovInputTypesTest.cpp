/*
 * Checks how key codes, modifiers and wheel movement become names, shortcuts and commands, and how
 * a text input client takes keys and insertions. The conversions run through tables, and shortcuts
 * also make a round trip through their text. The client test uses a string-backed client and a
 * recording handler; its steps build on each other, as text, selection and recorded kinds carry
 * over.
 */
#include "app/ovInputTypes.h"
#include "app/ovTextInputClient.h"

#include <gtest/gtest.h>

#include "foundation/SysObj.h"

namespace in_ovInputTypesTest {

namespace {

// Short selects the abbreviated name where a key has two. A code without a name is written as #
// and at least two upper-case hex digits, so 0 gives #00 and 0x1234 gives #1234.
TEST(ovInputTypes, KeyNamesBothWays) {
  struct Case {
    uint16_t Key;
    bool Short;
    const char16_t* Name;
  };
  const Case cases[] = {
      {8, true, u"BkSpc"},     {8, false, u"BackSpace"},   {255, false, u"#FF"},
      {0, false, u"#00"},      {0x1234, true, u"#1234"},   {33, true, u"PgUp"},
      {33, false, u"PageUp"},  {91, false, u"LWin"},       {96, false, u"Numpad0"},
      {96, true, u"Num0"},     {21, false, u"Hangul"},     {25, false, u"Kanji"},
      {191, false, u"QuestionMark"}, {135, false, u"F24"}, {65, true, u"A"},
      {9, true, u"Tab"},       {17, true, u"Ctrl"},        {17, false, u"Control"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyName(c.Key, c.Short), c.Name) << c.Key;
  }
}

// Case does not matter, and long and short names both match. Zero is the answer for text that
// names no key, including broken hex such as #1g. Two words may share a code: KANA and HANGUL both
// give 21.
TEST(ovInputTypes, KeyFromNameTable) {
  struct Case {
    const char16_t* Text;
    uint16_t Key;
  };
  const Case cases[] = {
      {u"#FF", 255}, {u"#ff", 255}, {u"#1g", 0}, {u"#", 0},  {u"", 0},
      {u"bkspc", 8}, {u"BACKSPACE", 8}, {u"KANA", 21}, {u"HANGUL", 21}, {u"hanja", 25},
      {u"kanji", 25}, {u"pgdn", 34}, {u"Num", 144}, {u"num5", 101}, {u"f12", 123},
      {u"z", 90}, {u"7", 55}, {u"Nothing", 0}, {u"Back_Space", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyFromName(c.Text), c.Key) << ToUTF8(c.Text);
  }
}

// Modifiers come out in the fixed order Cmd, Shift, Alt, Ctrl, however the bits were combined. Key
// 0 gives empty text even with a modifier set.
TEST(ovInputTypes, ShortcutTextAndParse) {
  EXPECT_EQ(ShortcutText({46, ssCtrl | ssAlt, 15}), u"Alt+Ctrl+Del");
  EXPECT_EQ(ShortcutText({116, ssShift, 15}), u"Shift+F5");
  EXPECT_EQ(ShortcutText({33, ssCmd | ssShift | ssAlt | ssCtrl, 15}), u"Cmd+Shift+Alt+Ctrl+PgUp");
  EXPECT_EQ(ShortcutText({0, ssCtrl, 15}), u"");

  struct Case {
    const char16_t* Text;
    bool Ok;
    uint16_t Key;
    uint8_t Modifiers;
  };
  // Modifier names are case-sensitive while key names are not: ctrl+A fails, but Ctrl+a gives 65.
  // In Ctrl++ the second + is left as the key name, and no key has it.
  const Case cases[] = {
      {u"ctrl+A", false, 0, 0},          {u"Ctrl+a", true, 65, ssCtrl},
      {u"Ctrl+", false, 0, 0},           {u"Alt+Ctrl+Del", true, 46, ssAlt | ssCtrl},
      {u"Shift+F5", true, 116, ssShift}, {u"Cmd+Esc", true, 27, ssCmd},
      {u"", false, 0, 0},                {u"Ctrl+Nope", false, 0, ssCtrl},
      {u"Ctrl++", false, 0, ssCtrl},     {u"PgUp", true, 33, 0},
  };
  for (const Case& c : cases) {
    // The start values show what the parser itself writes: Key turns from 99 to 0 on failure, and
    // ModifierMask from 0 to 15 either way.
    TShortCut s{99, 99, 0};
    EXPECT_EQ(ParseShortcut(c.Text, s), c.Ok) << ToUTF8(c.Text);
    EXPECT_EQ(s.Key, c.Key) << ToUTF8(c.Text);
    if (c.Ok) {
      EXPECT_EQ(s.Modifiers, c.Modifiers) << ToUTF8(c.Text);
    }
    EXPECT_EQ(s.ModifierMask, 15);
  }
  // Every shortcut text reads back as itself.
  for (uint16_t key = 1; key < 256; ++key) {
    TShortCut in{key, ssShift | ssCtrl, 15}, out;
    // Codes without a name have only their # form and are left out of the round trip.
    if (KeyName(key, false)[0] == u'#') continue;
    ASSERT_TRUE(ParseShortcut(ShortcutText(in), out)) << key;
    EXPECT_EQ(out.Key, key);
    EXPECT_EQ(out.Modifiers, in.Modifiers);
  }
}

// The first target to read the pixel delta claims the input, so &a must come before &b for b to
// get zeros. A null target still reads the movement afterwards.
TEST(ovInputTypes, WheelOwnership) {
  int a = 0, b = 0;
  TWheelInput input = MakeWheelInput(-2, 3, nullptr);
  EXPECT_EQ(GetWheelDelta(input), -2);
  auto first = GetWheelPixelDelta(input, &a);
  EXPECT_EQ(first.Horizontal, 3.0f);
  EXPECT_EQ(first.Vertical, -2.0f);
  auto other = GetWheelPixelDelta(input, &b);
  EXPECT_EQ(other.Horizontal, 0.0f);
  EXPECT_EQ(other.Vertical, 0.0f);
  EXPECT_EQ(GetWheelPixelDeltaY(input, nullptr), -2.0f);
  EXPECT_EQ(GetWheelPixelDeltaY(input, &a), -2.0f);
}

TEST(ovInputTypes, NavigationCommands) {
  EXPECT_EQ(NavigationKeyCommand(37, 0), ccLeft);
  EXPECT_EQ(NavigationKeyCommand(37, ssCtrl), ccWordLeft);
  EXPECT_EQ(NavigationKeyCommand(36, ssCtrl), ccTextStart);
  EXPECT_EQ(NavigationKeyCommand(35, ssShift), ccEnd);
  EXPECT_EQ(NavigationKeyCommand(34, 0), ccPageDown);
  EXPECT_EQ(NavigationKeyCommand(65, 0), ccNone);
}

// Keeps the text in a string so that edits can be compared directly. Offsets and lengths must not
// be negative, because the casts to size_t would turn -1 into a huge value.
class TStringClient : public TTextInputClient {
 public:
  String Text;
  bool Refuse = false;
  bool ReplaceText(StringView text, int32_t start, int32_t length) override {
    if (Refuse) return false;
    Text.replace(static_cast<size_t>(start), static_cast<size_t>(length), text);
    return true;
  }
  String GetText(int32_t start, int32_t length) override {
    return Text.substr(static_cast<size_t>(start), static_cast<size_t>(length));
  }
  int32_t TextLength() override { return static_cast<int32_t>(Text.size()); }
};

TEST(ovTextInputClient, KeysAndInsertion) {
  auto client = MakeRef<TStringClient>();
  std::vector<int32_t> kinds;
  bool accept = true;
  TTextInputClient::SwapHandler(client.Get(), [&](TTextInputClient* c, int32_t kind, int32_t) {
    kinds.push_back(kind);
    // This is the handler's reply, which KeyDown returns; accept is captured by reference, so
    // changing it below changes the next answer.
    if (kind == tinKeyOffered) c->KeyAccepted = accept;
  });

  // Keys that stay with the form never reach the handler.
  for (uint16_t key : {37, 9, 13, 27}) EXPECT_FALSE(TTextInputClient::KeyDown(client.Get(), key, 0));
  EXPECT_FALSE(TTextInputClient::KeyDown(client.Get(), 65, ssCtrl));
  EXPECT_TRUE(kinds.empty());
  EXPECT_TRUE(TTextInputClient::KeyDown(client.Get(), 65, ssShift));
  EXPECT_EQ(client->LastKey, 65u);
  accept = false;
  EXPECT_FALSE(TTextInputClient::KeyDown(client.Get(), 66, 0));
  EXPECT_FALSE(TTextInputClient::KeyDown(nullptr, 66, 0));

  client->Text = u"hello world";
  kinds.clear();
  client->SetSelection({11, 6});  // "world" selected backwards
  InsertText(client.Get(), u"there");
  EXPECT_EQ(client->Text, u"hello there");
  EXPECT_EQ(client->Selection, (TTextSelection{11, 11}));
  // One notification comes from SetSelection, the other from InsertText collapsing the selection
  // behind the new text, at 6 + 5 = 11.
  EXPECT_EQ(kinds, (std::vector<int32_t>{tinSelectionChanged, tinSelectionChanged}));
  client->SetSelection({11, 11});  // unchanged: no notification
  EXPECT_EQ(kinds.size(), 2u);

  client->Refuse = true;
  client->SetSelection({0, 5});
  // A refused replacement must leave the selection alone too, not just the text.
  InsertText(client.Get(), u"bye");
  EXPECT_EQ(client->Text, u"hello there");
  EXPECT_EQ(client->Selection, (TTextSelection{0, 5}));
}

}  // namespace

}  // namespace in_ovInputTypesTest
