/*
 * Checks how a style sheet becomes colours, states, views and icons, and how the colour set of a
 * window is derived from them. Sheets arrive by three routes: the built-in resource, text in a
 * memory stream, and a read hook that plays the part of a sheet file. The first two make a
 * separate store per call, so states cached by one test do not reach another. Stores from
 * GetStylesStore are shared, so the tests that use them must reset them whenever the source of the
 * sheet changes. States are asked for by kind, name and scale, and carry the generator from which
 * views are made.
 */
#include "forms/ovStylesStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "forms/ovControlStyles.h"
#include "imaging/SysImage.h"

namespace in_ovStylesStoreTest {

namespace {

// The length is passed explicitly, so text with zero bytes in it arrives whole. The stream is
// rewound after writing so that the reader starts at the first byte.
TRef<TStream> MemoryStream(const std::string& text) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0,
               static_cast<int32_t>(text.size()));
  s->SetPosition(0);
  return s;
}

TRef<TStylesStore> Builtin(int scheme) {
  TRef<TStream> stream = ovStream::ReadFile(kBuiltinStylesName);
  EXPECT_TRUE(stream) << "the built-in sheet is a resource of the program";
  return TStylesStore::Create(stream.Get(), scheme == 0 ? u"lightcolors" : u"darkcolors");
}

// The result is null when the text nests too deeply to be parsed, so callers check it where that
// can happen.
TRef<TStylesStore> FromText(const std::string& text, StringView scheme = u"lightcolors") {
  TRef<TStream> stream = MemoryStream(text);
  return TStylesStore::Create(stream.Get(), scheme);
}

// Serves names ending in "styles.txt" from memory while it lives.
class TSheetFile {
 public:
  // The earlier hook is saved before the new one is set, because the new one passes on the names
  // it does not serve. Names with %OVROOT% in them are passed on too, even if they end in
  // "styles.txt". Each read gets its own stream over the text.
  explicit TSheetFile(std::string text) : saved_(ovStream::ReadFileHook()) {
    ovStream::ReadFileHook() = [text = std::move(text), next = saved_](const String& name) -> TRef<TStream> {
      if (name.size() >= 10 && name.substr(name.size() - 10) == u"styles.txt" && name.find(u"%OVROOT%") == String::npos)
        return MemoryStream(text);
      return next ? next(name) : nullptr;
    };
    // A store made earlier would still be handed out; dropping it makes the next GetStylesStore
    // read through the hook.
    ResetStylesStores();
  }
  // The hook goes back first and the stores are dropped after it, so that no store made from this
  // text outlives the object.
  ~TSheetFile() {
    ovStream::ReadFileHook() = saved_;
    ResetStylesStores();
  }

 private:
  ovStream::TReadFileFunc saved_;
};

uint32_t Rgb(uint32_t c) { return c & 0xFFFFFF; }

}  // namespace

TEST(ovStylesStore, BuiltinSchemes) {
  auto light = Builtin(0), dark = Builtin(1);
  ASSERT_TRUE(light && dark);
  EXPECT_EQ(light->MinColor, 0xFFF0F0F0u);
  EXPECT_EQ(light->MaxColor, 0xFF101010u);
  EXPECT_FALSE(light->Dark);
  EXPECT_EQ(dark->MinColor, 0xFF383838u);
  EXPECT_EQ(dark->MaxColor, 0xFFF0F0F0u);
  EXPECT_TRUE(dark->Dark);
  EXPECT_EQ(light->BlendTable[0], light->MinColor);
  EXPECT_EQ(light->BlendTable[255], light->MaxColor);
  // The table holds 256 steps of the blend from min to max, entry i standing for i / 255: 51 / 255
  // is 0.2.
  EXPECT_EQ(light->BlendTable[51], light->BlendColor(0.2));
}

// Resolved states of both schemes: links, light_ sections, fallbacks.
TEST(ovStylesStore, ResolvedStatesGoldenTable) {
  // Expected values of one state at scale 1. Colours are compared without alpha; frame and round
  // are the generator's FrameWidth and Radius, unscaled because the scale is 1.
  struct Row {
    int scheme;
    const char16_t *kind, *state;
    uint32_t fone, color, frameColor;
    float frame, round;
  };
  const Row rows[] = {
      {0, u"default", u"def", 0xF0F0F0, 0x101010, 0x101010, 1, 2},
      {0, u"default", u"hot", 0xC3C3C3, 0x1080C0, 0x1080C0, 2, 3},
      {0, u"default", u"down", 0xADADAD, 0x101010, 0x101010, 0, 3},
      {0, u"default", u"disabled", 0xC3C3C3, 0x808080, 0x808080, 1, 2},
      {0, u"default", u"info", 0xFFFFE0, 0x101010, 0x101010, 0, 0},
      {0, u"btn", u"def", 0xE1E1E1, 0xADADAD, 0xADADAD, 1, 0},          // light_btn
      {0, u"spdbtn", u"hot", 0xE5F1FB, 0x0078D7, 0x0078D7, 1, 0},       // light_spdbtn link
      {0, u"btn", u"nosuch", 0xF0F0F0, 0x101010, 0x101010, 1, 2},       // default/def
      {0, u"radiobtn", u"press", 0xF0F0F0, 0x1080C0, 0x1080C0, 1.4f, 100},  // radiobtn.hot
      {0, u"radiobtn", u"focused", 0xF0F0F0, 0x1080C0, 0x1080C0, 2, 3},     // default/focused
      {0, u"scroll", u"def", 0xC8C8C8, 0xF0F0F0, 0xF0F0F0, 0, 2},
      {0, u"scroll", u"hot", 0x969696, 0xF0F0F0, 0xF0F0F0, 0, 2},
      {0, u"txt", u"def", 0xFFFFFF, 0x101010, 0x3D3D3D, 0, 0},           // -0.1 clamps
      {0, u"checkbox", u"def", 0xF0F0F0, 0x101010, 0x101010, 1.5f, 0},
      {0, u"nosuchkind", u"hot", 0xC3C3C3, 0x1080C0, 0x1080C0, 2, 3},
      {1, u"default", u"def", 0x383838, 0xF0F0F0, 0xF0F0F0, 1, 2},
      {1, u"default", u"hot", 0x5D5D5D, 0x0078D7, 0x0078D7, 2, 3},
      {1, u"default", u"dlg", 0x2F2F2F, 0xF0F0F0, 0xF0F0F0, 0, 0},
      {1, u"btn", u"def", 0x383838, 0xF0F0F0, 0xF0F0F0, 1, 2},           // no light_ in dark
      {1, u"spdbtn", u"down", 0x6F6F6F, 0xF0F0F0, 0xF0F0F0, 0, 3},
      {1, u"scroll", u"def", 0x6F6F6F, 0x383838, 0x383838, 0, 2},
      {1, u"scroll", u"press", 0xA6A6A6, 0x383838, 0x383838, 0, 2},
      {1, u"txt", u"sel", 0x0078D7, 0xF0F0F0, 0xF0F0F0, 0, 0},
  };
  TRef<TStylesStore> stores[2] = {Builtin(0), Builtin(1)};
  for (const Row& r : rows) {
    SCOPED_TRACE(ToUTF8(String(r.kind)) + "/" + ToUTF8(String(r.state)) + " scheme " + std::to_string(r.scheme));
    TStyleState* s = stores[r.scheme]->GetState(r.kind, r.state, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(Rgb(s->Fone), r.fone) << std::hex << s->Fone;
    EXPECT_EQ(s->Font.Color.R, (r.color >> 16) & 255);
    EXPECT_EQ(s->Font.Color.G, (r.color >> 8) & 255);
    EXPECT_EQ(s->Font.Color.B, r.color & 255);
    EXPECT_EQ(Rgb(s->FrameColor), r.frameColor) << std::hex << s->FrameColor;
    EXPECT_EQ(s->Font.ColorFlag, 1);
    // The two measures below are read through the generator, so the test has to stop here if there
    // is none.
    ASSERT_TRUE(s->Generator);
    EXPECT_FLOAT_EQ(s->Generator->FrameWidth, r.frame);
    EXPECT_FLOAT_EQ(s->Generator->Radius, r.round);
  }
}

TEST(ovStylesStore, StatesAreCachedPerScale) {
  auto store = Builtin(0);
  // Scale 0 means any scale. With nothing cached yet it makes a state without a generator, which
  // cannot draw until a real scale is asked for.
  TStyleState* zero = store->GetState(u"default", u"hot", 0);
  EXPECT_FALSE(zero->Generator);
  TStyleState* adopted = store->GetState(u"default", u"hot", 1.5f);
  // The first real scale takes over the state made for scale 0 instead of making a second one, so
  // pointers handed out earlier stay valid and gain the scale and the generator.
  EXPECT_EQ(adopted, zero);
  EXPECT_EQ(adopted->Scale, 1.5f);
  EXPECT_TRUE(adopted->Generator);
  TStyleState* two = store->GetState(u"default", u"hot", 2);
  EXPECT_NE(two, zero);
  EXPECT_EQ(store->GetState(u"default", u"hot", 1.5f), zero);
  EXPECT_EQ(store->GetState(u"default", u"hot", 0), zero);  // whatever was made first
  // The cached states are noted in the sheet item itself, under a key that ends in the scale times
  // 100: 1.5 gives %idx150 and 2 gives %idx200.
  EXPECT_TRUE(TIniList::FindItem(zero->Source, u"%idx150"));
  EXPECT_TRUE(TIniList::FindItem(zero->Source, u"%idx200"));
  // Scale 1 has the bare key.
  TStyleState* one = store->GetState(u"default", u"down", 1);
  EXPECT_TRUE(TIniList::FindItem(one->Source, u"%idx"));
  // Items are made once per kind, ignoring case.
  EXPECT_EQ(store->GetStyleItem(u"Scroll"), store->GetStyleItem(u"scroll"));
  // Asking the item and asking the store lead to the same cached state.
  EXPECT_EQ(store->GetStyleItem(u"scroll")->GetState(u"hot", 1), store->GetState(u"scroll", u"hot", 1));
  auto* list = TStyleItem::GetStyles(store->GetStyleItem(u"scroll"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list, TStyleItem::GetStyles(store->GetStyleItem(u"scroll")));
  EXPECT_EQ(TStyleItem::GetStyles(nullptr), nullptr);
}

TEST(ovStylesStore, ColourTexts) {
  // "name" leads to "key2" and that to a colour, which makes a chain of two names. The loop keys
  // and "self" never reach a colour.
  auto store = FromText("[lightcolors]\nmin=#F0F0F0\nmax=#101010\nname=key2\nkey2=#123456\n"
                        "loopa=loopb\nloopb=loopa\nself=self\n");
  ASSERT_TRUE(store);
  // A default that no text in the table spells out, so a fallback cannot be mistaken for a parsed
  // colour.
  const uint32_t def = 0x11223344;
  struct Case {
    const char16_t* text;
    uint32_t want;
  };
  // The number after a colour is its alpha in decimal: 128 gives 0x80 and 999 is held at 255. A
  // bare number blends from min to max, so -0.05 gives 240 + 0.05 x 224 = 251.2 per channel, which
  // is 0xFB.
  const Case cases[] = {
      {u"", def},
      {u"#102030", 0xFF102030},
      {u"#102030,128", 0x80102030},
      {u"#102030,999", 0xFF102030},
      {u"0.5", store->BlendColor(0.5)},
      {u"0.5abc", store->BlendColor(0.5)},
      {u"1e999", store->MaxColor},  // only the leading "1" is a number
      {u"-0.05", 0xFFFBFBFB},       // beyond min, clamped per channel
      {u"-", def},
      {u"nan", def},
      {u"name", 0xFF123456},
      {u"missing", def},
      {u"loopa", def},  // a cycle of names ends with the default
      {u"self", def},
  };
  for (const Case& c : cases) EXPECT_EQ(store->ParseColorText(c.text, def), c.want) << ToUTF8(String(c.text));
  // ParseColor reads the key; without one the name itself is the text.
  EXPECT_EQ(store->ParseColor(u"name", def), 0xFF123456u);
  EXPECT_EQ(store->ParseColor(u"#ABCDEF", def), 0xFFABCDEFu);
  // Far outside 0 to 1 each channel stops at its limit: 240 + 10 x 224 is held at 255, and 240 -
  // 10 x 224 at 0.
  EXPECT_EQ(store->BlendColor(-10), 0xFFFFFFFFu);
  EXPECT_EQ(store->BlendColor(10), 0xFF000000u);
}

// Broken input must still give usable states: apart from the sheet that nests too deeply, every
// text yields a store, and each state asked of it has a generator with measures that are not
// negative.
TEST(ovStylesStore, HostileSheetsGiveDefaults) {
  // Holds zero bytes, so the case below builds its string from sizeof less the closing zero; a
  // plain conversion would stop at the first of them.
  static const char kGarbage[] = "\x01\x02\xff\xfe[[[===\n\0\0end;end\nobject\n";
  std::string deep = "[default]\n";
  // None of these objects is closed by an "end", so each one lies inside the one before, 300 deep.
  for (int i = 0; i < 300; ++i) deep += "object o" + std::to_string(i) + "\n";
  EXPECT_FALSE(FromText(deep)) << "a sheet nested too deeply is not a sheet";

  // One icon path of 100001 points, to show that the time for parsing and drawing stays within
  // bounds as a path grows.
  std::string longPath = "[icons]\nobject I\nsize=4,4\nobject a:vl\npath=M0,0";
  for (int i = 0; i < 100000; ++i) longPath += " l1,0";
  longPath += "\nend\nend\n";

  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"garbage", std::string(kGarbage, sizeof kGarbage - 1)},
      {"truncated", "[lightcolors]\nmin=#F0F0F0\n[default]\nobject def\nfone=0.1"},
      {"bad colours", "[lightcolors]\nmin=#GGHHII\nmax=#FF,999\n[default]\nobject def\nfone=nan\ncolor=-\nend\n"},
      {"bad measures", "[default]\nobject def\nframe=-3\nround=nan\nend\nobject hot\nframe=1e9\nround=1e999\nend\n"},
      {"links to nowhere", "[btn]\ndef=nosuch.obj\nhot=value\n[default]\nvalue=1\n"},
      {"huge icon sizes", "[icons]\nobject I\nsize=1e9,1\nobject a:vl\npath=M0,0 L1,0 L1,1\nend\nend\n"},
      {"long path", longPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so the limit of 20 seconds covers the parsing, states, views and
    // icon of one sheet. It is wide enough for slow machines and is meant for work that explodes
    // or never ends.
    const auto start = std::chrono::steady_clock::now();
    auto store = FromText(c.text);
    ASSERT_TRUE(store);
    for (const char16_t* kind : {u"btn", u"default", u"scroll"}) {
      for (const char16_t* state : {u"def", u"hot", u"down"}) {
        TStyleState* s = store->GetState(kind, state, 1.5f);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->Generator);
        EXPECT_GE(s->Generator->FrameWidth, 0);
        EXPECT_GE(s->Generator->Radius, 0);
        TRef<TStageView> view = s->GetView(30, 20);
        // The image and the hit test are only run to see that they finish; what they return
        // depends on the broken sheet and is not checked.
        view->GetImage();
        view->HitTest(15, 10);
      }
    }
    store->RenderIcon(u"I", 16, 16, 0xFF000000, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  // Measures that are not numbers or are negative read as 0.
  auto measures = FromText(cases[4].text);
  EXPECT_EQ(measures->GetState(u"default", u"def", 1)->Generator->FrameWidth, 0);
  EXPECT_EQ(measures->GetState(u"default", u"def", 1)->Generator->Radius, 0);
  // As a measure "1e999" reads as 0, while as a colour text its leading "1" counts.
  EXPECT_EQ(measures->GetState(u"default", u"hot", 1)->Generator->Radius, 0);
}

// The 9PATCH type shows in Kind, yet the state still gets a generator and its view still has an
// image.
TEST(ovStylesStore, NinePatchStatesDrawAsBoxes) {
  auto store = FromText("[default]\nobject def\nfone=#FF0000\ntyp=9PATCH\nend\n");
  TStyleState* s = store->GetState(u"default", u"def", 1);
  EXPECT_EQ(s->Kind, 1);
  ASSERT_TRUE(s->Generator);
  TRef<TStageView> view = s->GetView(4, 4);
  ASSERT_TRUE(view->GetImage());
}

// UpdateView returns whether it changed the view it was given. The same state and size keep the
// very same object, so a caller can repaint only on true. A null state empties the view, which
// counts as a change just once.
TEST(ovStylesStore, UpdateView) {
  auto store = Builtin(0);
  TStyleState* a = store->GetState(u"btn", u"def", 1);
  TStyleState* b = store->GetState(u"btn", u"hot", 1);
  TRef<TStageView> view;
  EXPECT_TRUE(TStyleState::UpdateView(a, view, 85, 25));
  TStageView* first = view.Get();
  EXPECT_FALSE(TStyleState::UpdateView(a, view, 85, 25));
  EXPECT_EQ(view.Get(), first);
  EXPECT_TRUE(TStyleState::UpdateView(b, view, 85, 25));
  EXPECT_NE(view.Get(), first);
  EXPECT_TRUE(TStyleState::UpdateView(nullptr, view, 85, 25));
  EXPECT_FALSE(view);
  EXPECT_FALSE(TStyleState::UpdateView(nullptr, view, 85, 25));
}

TEST(ovStylesStore, IconsOfTheBuiltinSheet) {
  auto store = Builtin(0);
  for (const char16_t* name : {u"Arrow", u"CheckBox", u"Check", u"CheckNet", u"CheckOpt", u"DropDownSep", u"DropDown"})
    EXPECT_TRUE(store->RenderIcon(name, 16, 16, 0xFF000000, 0)) << ToUTF8(String(name));
  EXPECT_FALSE(store->RenderIcon(u"NoSuchIcon", 16, 16, 0xFF000000, 0));
  // The separator's layer colour 0.4 is a blend of the scheme.
  TRef<TImage> sep = store->RenderIcon(u"DropDownSep", 16, 21, 0xFF000000, 0);
  auto* b = dynamic_cast<TDirectBitmap*>(sep->Store()->GetBitmap(0, nullptr, BitmapClassOf<TDirectBitmap>()));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Pixels32(10)[0].R, (store->BlendColor(0.4) >> 16) & 255);
}

TEST(ovStylesStore, SheetFilesAndTheBuiltinFallback) {
  {
    // The block ends the object's life before the next sheet is set up, which restores the hook
    // and drops the stores.
    TSheetFile file("[lightcolors]\nmin=#FFFFFF\nmax=#000000\n");
    EXPECT_EQ(GetStylesStore(0)->MinColor, 0xFFFFFFFFu);  // the file wins
    EXPECT_EQ(GetStylesStore(0), GetStylesStore(0));
  }
  {
    // The min colour here differs from the built-in one, so the check below would notice if any
    // part of the rejected file had been used.
    std::string deep = "[lightcolors]\nmin=#FFFFFF\n[default]\n";
    for (int i = 0; i < 300; ++i) deep += "object o\n";
    TSheetFile file(deep);
    // A file that does not parse: the built-in sheet, not a failure.
    EXPECT_EQ(GetStylesStore(0)->MinColor, 0xFFF0F0F0u);
  }
  ResetStylesStores();
  EXPECT_EQ(GetStylesStore(1)->MinColor, 0xFF383838u);  // no file: built in
  // Only 0 and 1 are schemes; another number is a caller's mistake and throws instead of falling
  // back to one of them.
  EXPECT_THROW(GetStylesStore(2), EAssertionFailed);
}

TEST(ovControlStyles, ColourSetsOfTheBuiltinSchemes) {
  auto light = Builtin(0);
  // 144 dpi makes the scale 1.5, and the states the set holds are fetched at that scale, as the
  // %idx150 key below shows.
  auto styles = MakeRef<TControlStyles>(light.Get(), TDeviceDpi{144, 144});
  EXPECT_DOUBLE_EQ(styles->ScaleX, 1.5);
  EXPECT_EQ(styles->DefFone, 0xFFF0F0F0u);
  EXPECT_EQ(styles->DefFrame, 0xFF101010u);
  EXPECT_EQ(styles->Light3D, light->BlendColor(0.8));
  EXPECT_EQ(styles->Shadow3D, light->BlendColor(0.4));
  EXPECT_EQ(styles->ShadeColor, light->BlendColor(0.2));
  EXPECT_EQ(styles->MixColor, MoveColor96(styles->SelFone, styles->DefFone, true));
  EXPECT_EQ(styles->DefState->Scale, 1.5f);
  EXPECT_TRUE(TIniList::FindItem(styles->DefState->Source, u"%idx150"));
  EXPECT_FALSE(styles->IsDark());
  // Link colour: 96/256 of the way from the selection fill to the frame.
  const uint32_t link = MoveColor96(styles->SelFone, styles->DefFrame, false);
  EXPECT_EQ(styles->LinkFont.Color.R, (link >> 16) & 255);
  // The second colour of the dialog link font is the dialog's own fill, not the window's.
  EXPECT_EQ(styles->DlgLinkFont.Color2.R, (styles->DlgFone >> 16) & 255);

  auto dark = Builtin(1);
  auto darkStyles = MakeRef<TControlStyles>(dark.Get(), TDeviceDpi{96, 96});
  EXPECT_TRUE(darkStyles->IsDark());
  // Beyond the scheme's minimum: darker, clamped per channel.
  EXPECT_EQ(darkStyles->ShadeColor, dark->BlendColor(-0.2));
  EXPECT_LT(darkStyles->ShadeColor & 0xFF, dark->MinColor & 0xFF);
  EXPECT_EQ(darkStyles->MixColor, dark->BlendColor(0.5));

  // A sheet without "txt" still has text and selection states.
  auto bare = FromText("[lightcolors]\n");
  auto bareStyles = MakeRef<TControlStyles>(bare.Get(), TDeviceDpi{96, 96});
  // Both states fall back to the store's DefObject as their source, so code that uses them needs
  // no null check for a sparse sheet.
  EXPECT_EQ(bareStyles->TextState->Source, bare->DefObject);
  EXPECT_EQ(bareStyles->SelState->Source, bare->DefObject);
}

}  // namespace in_ovStylesStoreTest
