#include "app/ovInputTypes.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ovByteString.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"
#include "foundation/udTypes.h"

namespace {

constexpr int kBuckets = 127;

struct TKeyInfo {
  String Name;
  String ShortName;
};

// One bucket of a name index: the names hashing to it with their codes.
using TNameBucket = std::vector<std::pair<String, uint8_t>>;

class TKeyTable {
 public:
  TKeyTable() {
    struct Row {
      uint16_t Code;
      const char* Identifier;
      const char* ShortName;
    };
    static const Row rows[] = {
        {3, "BREAK", nullptr},          {8, "BACK_SPACE", "BkSpc"},
        {9, "TAB", nullptr},            {12, "CLEAR", nullptr},
        {13, "ENTER", nullptr},         {16, "SHIFT", nullptr},
        {17, "CONTROL", "Ctrl"},        {18, "MENU", "Alt"},
        {19, "PAUSE", nullptr},         {20, "CAPS_LOCK", "Caps"},
        {21, "KANA", nullptr},          {21, "HANGUL", nullptr},
        {23, "JUNJA", nullptr},         {24, "FINAL", nullptr},
        {25, "HANJA", nullptr},         {25, "KANJI", nullptr},
        {27, "ESCAPE", "Esc"},          {28, "CONVERT", nullptr},
        {29, "NONCONVERT", nullptr},    {30, "ACCEPT", nullptr},
        {31, "MODECHANGE", nullptr},    {32, "SPACE", nullptr},
        {33, "PAGE_UP", "PgUp"},        {34, "PAGE_DOWN", "PgDn"},
        {35, "END", nullptr},           {36, "HOME", nullptr},
        {37, "LEFT", nullptr},          {38, "UP", nullptr},
        {39, "RIGHT", nullptr},         {40, "DOWN", nullptr},
        {41, "SELECT", nullptr},        {42, "PRINT", nullptr},
        {43, "EXECUTE", nullptr},       {44, "SNAPSHOT", "PrnScr"},
        {45, "INSERT", "Ins"},          {46, "DELETE", "Del"},
        {47, "HELP", nullptr},          {91, "L_WIN", nullptr},
        {92, "R_WIN", nullptr},         {93, "APPS", "Mnu"},
        {96, "NUMPAD0", "Num0"},        {97, "NUMPAD1", "Num1"},
        {98, "NUMPAD2", "Num2"},        {99, "NUMPAD3", "Num3"},
        {100, "NUMPAD4", "Num4"},       {101, "NUMPAD5", "Num5"},
        {102, "NUMPAD6", "Num6"},       {103, "NUMPAD7", "Num7"},
        {104, "NUMPAD8", "Num8"},       {105, "NUMPAD9", "Num9"},
        {106, "MULTIPLY", "Mul"},       {107, "ADD", nullptr},
        {108, "SEPARATOR", nullptr},    {109, "SUBTRACT", "Sub"},
        {110, "DECIMAL", nullptr},      {111, "DIVIDE", "Div"},
        {144, "NUM_LOCK", "Num"},       {145, "SCROLL_LOCK", "Scroll"},
        {186, "SEMICOLON", nullptr},    {187, "PLUS", nullptr},
        {188, "COMMA", nullptr},        {189, "MINUS", nullptr},
        {190, "PERIOD", nullptr},       {191, "QUESTION_MARK", "Question"},
        {192, "TILDE", nullptr},        {219, "LEFT_BRACKET", nullptr},
        {220, "BACK_SLASH", nullptr},   {221, "RIGHT_BRACKET", nullptr},
        {222, "QUOTES", nullptr},
    };
    for (const Row& row : rows) Add(row.Code, FromASCII(row.Identifier), row.ShortName ? FromASCII(row.ShortName) : String());
    for (char16_t c = u'0'; c <= u'9'; ++c) Add(c, String(1, c), String());
    for (char16_t c = u'A'; c <= u'Z'; ++c) Add(c, String(1, c), String());
    for (int i = 1; i <= 24; ++i) Add(static_cast<uint16_t>(111 + i), u"F" + FromASCII(std::to_string(i)), String());
  }

  const TKeyInfo& Info(uint16_t code) const { return keys_[code]; }

  // Names first, then short names; case-insensitive. Every name a code was
  // given stays findable, though the key shows only the last one.
  uint16_t Find(StringView text) const {
    const uint32_t bucket = TextHash(text) % kBuckets;
    for (const auto* index : {&names_, &shortNames_})
      for (const auto& [name, code] : (*index)[bucket])
        if (SameTextFolded(name, text)) return code;
    return 0;
  }

 private:
  // The name of a key from its identifier: the first character stays, the
  // rest is folded, and the first underscore goes while the character after
  // it keeps its case (BACK_SPACE -> BackSpace).
  static String NameFromIdentifier(const String& id) {
    String name;
    bool underscoreSeen = false, keepNext = false;
    for (size_t i = 0; i < id.size(); ++i) {
      const char16_t c = id[i];
      if (i == 0 || keepNext) {
        name += c;
        keepNext = false;
      } else if (c == u'_' && !underscoreSeen) {
        underscoreSeen = true;
        keepNext = true;
      } else {
        name += static_cast<char16_t>(Fold(c));
      }
    }
    return name;
  }

  void Add(uint16_t code, const String& identifier, const String& shortName) {
    OV_ASSERT(code >= 1 && code < keys_.size() && !identifier.empty(), u"");
    TKeyInfo& key = keys_[code];
    const auto c = static_cast<uint8_t>(code);
    if (!shortName.empty()) {
      key.ShortName = shortName;
      shortNames_[TextHash(shortName) % kBuckets].emplace_back(shortName, c);
    }
    key.Name = NameFromIdentifier(identifier);
    names_[TextHash(key.Name) % kBuckets].emplace_back(key.Name, c);
  }

  std::array<TKeyInfo, 256> keys_{};
  std::array<TNameBucket, kBuckets> names_{};
  std::array<TNameBucket, kBuckets> shortNames_{};
};

const TKeyTable& Keys() {
  static const TKeyTable table;
  return table;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

String KeyName(uint16_t key, bool shortName) {
  if (key >= 1 && key <= 255) {
    const TKeyInfo& info = Keys().Info(key);
    if (shortName && !info.ShortName.empty()) return info.ShortName;
    if (!info.Name.empty()) return info.Name;
  }
  String hex = IntToHexW(key, 2);
  return u"#" + hex;
}

uint16_t KeyFromName(StringView text) {
  if (text.empty()) return 0;
  if (text[0] == u'#') {
    if (text.size() == 1) return 0;
    uint32_t value = 0;
    for (size_t i = 1; i < text.size(); ++i) {
      const int d = HexDigit(text[i]);
      if (d < 0) return 0;
      value = (value << 4) | static_cast<uint32_t>(d);
      if (value > 0xFFFF) return 0;
    }
    return static_cast<uint16_t>(value);
  }
  return Keys().Find(text);
}

String ShortcutText(const TShortCut& shortcut) {
  if (shortcut.Key == 0) return String();
  String text;
  static const struct {
    uint8_t Bit;
    const char16_t* Name;
  } parts[] = {{ssCmd, u"Cmd"}, {ssShift, u"Shift"}, {ssAlt, u"Alt"}, {ssCtrl, u"Ctrl"}};
  for (const auto& part : parts)
    if (shortcut.Modifiers & part.Bit) {
      text += part.Name;
      text += u'+';
    }
  return text + KeyName(shortcut.Key, true);
}

bool ParseShortcut(StringView text, TShortCut& shortcut) {
  shortcut = TShortCut{0, 0, 15};
  if (text.empty()) return false;
  size_t start = 0;
  for (;;) {
    // A "+" as the last character belongs to the key name.
    size_t plus = text.find(u'+', start);
    if (plus == StringView::npos || plus + 1 >= text.size()) break;
    const StringView part = text.substr(start, plus - start);
    if (part == u"Ctrl") shortcut.Modifiers |= ssCtrl;
    else if (part == u"Alt") shortcut.Modifiers |= ssAlt;
    else if (part == u"Shift") shortcut.Modifiers |= ssShift;
    else if (part == u"Cmd") shortcut.Modifiers |= ssCmd;
    else return false;
    start = plus + 1;
  }
  shortcut.Key = KeyFromName(text.substr(start));
  return shortcut.Key != 0;
}

TWheelInput MakeWheelInput(int32_t vertical, int32_t horizontal, const void* owner) {
  TWheelInput input;
  input.Owner = owner;
  input.VerticalSteps = vertical;
  input.HorizontalSteps = horizontal;
  input.Flag = 0;
  input.HorizontalAmount = static_cast<float>(horizontal);
  input.VerticalAmount = static_cast<float>(vertical);
  return input;
}

bool ClaimInputOwner(TWheelInput& input, const void* owner) {
  if (input.Owner == nullptr) input.Owner = owner;
  return owner == nullptr || input.Owner == owner;
}

TWheelPixelDelta GetWheelPixelDelta(TWheelInput& input, const void* owner) {
  if (ClaimInputOwner(input, owner)) return {input.HorizontalAmount, input.VerticalAmount};
  return {0, 0};
}

float GetWheelPixelDeltaY(TWheelInput& input, const void* owner) {
  return GetWheelPixelDelta(input, owner).Vertical;
}

TCaretCommand NavigationKeyCommand(uint16_t key, TShiftState shift) {
  const bool ctrl = (shift & ssCtrl) != 0;
  switch (key) {
    case 37: return ctrl ? ccWordLeft : ccLeft;
    case 39: return ctrl ? ccWordRight : ccRight;
    case 38: return ccUp;
    case 40: return ccDown;
    case 36: return ctrl ? ccTextStart : ccHome;
    case 35: return ctrl ? ccTextEnd : ccEnd;
    case 33: return ccPageUp;
    case 34: return ccPageDown;
    default: return ccNone;
  }
}
