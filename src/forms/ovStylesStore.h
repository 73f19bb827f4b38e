// The style sheet ("styles.txt", object text): two colour schemes, vector
// icons and one section per control kind with named state objects. A store
// parses the sheet once per colour scheme, resolves colour texts against the
// scheme and hands out style items (one control kind) and style states (one
// state of a kind at one scale), which own the box generators of the faces.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFontParams.h"
#include "foundation/ovIni.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "forms/ovStyleBoxes.h"
#include "forms/ovVectorIcons.h"
#include "imaging/ovImage.h"

class TStylesStore;

// One control kind. Objects keeps what the styled controls attach to it.
class TStyleItem : public TRefObject {
 public:
  void Dispose() override;
  // The item's object list, made on the first call; nil for a nil item.
  static std::vector<TRef<TRefObject>>* GetStyles(TStyleItem* item);
  class TStyleState* GetState(StringView stateName, float scale);

  String Name;
  TStylesStore* Store = nullptr;  // not owned
  TIniList* Section = nullptr;    // in the store's sheet
  std::unique_ptr<std::vector<TRef<TRefObject>>> Objects;
};

// One state of a kind at one scale (0: colours and font only).
class TStyleState : public TRefObject {
 public:
  void Dispose() override;
  void Load();
  // The box generator of the face; Scale must be above 0.
  void CreateGenerator();
  // The cached view of the face at that pixel size.
  TRef<TStageView> GetView(int32_t width, int32_t height);
  // view := state's view at that size; true when it changed. A nil state
  // clears the view (true when there was one).
  static bool UpdateView(TStyleState* state, TRef<TStageView>& view, int32_t width, int32_t height);

  TStylesStore* Store = nullptr;  // owner
  float Scale = 0;
  TIniList* Source = nullptr;     // the state object in the sheet
  uint32_t FrameColor = 0;
  uint32_t Fone = 0;
  TFontParams Font;
  uint8_t Kind = 0;  // 0 "box", 1 "9patch"
  TRef<TBoxGenerator> Generator;
};

class TStylesStore : public TRefObject {
 public:
  // Colour names that lead on to other names end here, giving the default.
  static constexpr int32_t kMaxColorLookups = 16;

  // A store over a parsed sheet for the colour section of that name
  // ("lightcolors", "darkcolors"); a nil sheet counts as empty.
  TStylesStore(TRef<TIniFile> sheet, StringView colorSectionName);
  // Parses the sheet from the stream; nil when it cannot be read or parsed.
  static TRef<TStylesStore> Create(TStream* stream, StringView colorSectionName);
  void Dispose() override;

  // The colour-section key's value parsed by ParseColorText; for a missing
  // key, the name itself parsed as value text.
  uint32_t ParseColor(StringView keyName, uint32_t def) const;
  // Empty: def; "#..." a literal colour; "-" or a digit: the blend factor
  // of its leading number; anything else a colour-section key.
  uint32_t ParseColorText(StringView text, uint32_t def) const;
  // Per channel min + round((max - min) x factor), clamped to 0..255.
  uint32_t BlendColor(double factor) const;
  TIniList* GetSection(StringView kindName);
  TStyleItem* GetStyleItem(StringView kindName);
  TStyleState* GetState(StringView kindName, StringView stateName, float scale);
  // Never nil: the state object in section, a link, "default", else "def".
  TStyleState* FindState(TIniList* section, StringView stateName, float scale);
  // The named icon of section "icons" rendered, or nil.
  TRef<TImage> RenderIcon(StringView iconName, int32_t width, int32_t height, uint32_t color, int32_t angle);

  TRef<TIniFile> Sheet;
  TIniList* ColorSection = nullptr;
  TIniList* DefaultSection = nullptr;
  TIniList* DefObject = nullptr;
  std::vector<TRef<TStyleState>> States;
  uint32_t MinColor = 0xFFFFFFFF;
  uint32_t MaxColor = 0xFF000000;
  uint32_t DefColor = 0;
  uint32_t DefFone = 0;
  TFontParams DefFont;
  TRef<TVectorIcon> IconRenderer;
  bool Dark = false;
  std::array<uint32_t, 256> BlendTable{};

 private:
  uint32_t ParseColorDepth(StringView text, uint32_t def, int32_t depth) const;
  TIniList* ResolveStateObject(TIniList* section, StringView stateName);

  std::vector<TRef<TStyleItem>> items_;                // newest last
  std::unordered_map<String, TStyleItem*> itemIndex_;  // case-folded kind names
};

// The built-in sheet's resource name.
inline constexpr char16_t kBuiltinStylesName[] = u"RES:STYLES.txt";

// The store of colour scheme index (0 light, 1 dark), made on first use; a
// scheme whose store could not be made is not tried again.
TStylesStore* GetStylesStore(int32_t index);
// Finds the sheet ("styles.txt", then the one in the source tree's controls
// folder under %OVROOT%, against the program's folder), else the built-in
// one. A file that exists but does not parse falls back to the built-in
// sheet (logged).
TRef<TStylesStore> LoadStylesStore(int32_t index);
// Drops the cached stores (tests, and the end of the program).
void ResetStylesStores();
