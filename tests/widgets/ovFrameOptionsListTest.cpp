/*
 * Tests an options list as a nest of parts: a list holds lines, a line holds props, and a prop
 * wraps one control. Heights flow outward, from a control's preferred height through its prop and
 * line to the panel that carries the lines. Relayout then sizes that panel, decides on the scroll
 * bar and returns the content height. Scrolling moves the panel inside the list, so the tests read
 * offsets as negative panel positions. The remaining tests cover radio groups, focus, delayed
 * hiding and the text values that props read and write.
 */
#include <gtest/gtest.h>

#include "forms/ControlFakes.h"
#include "forms/ovCommFrameControls.h"
#include "foundation/ovNumeric.h"
#include "widgets/ovFrameComboBox.h"
#include "widgets/ovFrameEdit.h"
#include "widgets/ovFrameOptionsList.h"

namespace in_ovFrameOptionsListTest {

using namespace control_test;

namespace {

// A rectangle as a plain vector lets one EXPECT_EQ compare all four edges and print them on
// failure.
std::vector<int32_t> Edges(const TRect& r) { return {r.Left, r.Top, r.Right, r.Bottom}; }
std::vector<int32_t> Coords(const TPoint& p) { return {p.X, p.Y}; }

// A prop wrapping a plain control of a fixed preferred height.
class TTallControl : public TFrameControl {
 public:
  explicit TTallControl(TDrawFrame* frame) : TFrameControl(frame) {}
  int32_t GetPreferredHeight(int32_t) override { return PreferredHeight; }
  // Read through GetPreferredHeight, so changing it moves nothing until the line and the list are
  // laid out again.
  int32_t PreferredHeight = 20;
};

// Has the factory signature AddProp takes. The control is built on a child frame of the prop,
// which makes the prop its container.
TOptionsProp* MakeTallProp(TDrawFrame* frame) {
  auto* p = new TOptionsProp(frame);
  p->SetControl(new TTallControl(p->CreateChildFrame()));
  return p;
}

TOptionsProp* MakeRadioProp(TDrawFrame* frame) {
  auto* p = new TOptionsProp(frame);
  p->SetControl(RadioButtonFactoryHook(p, u""));
  return p;
}

// The list fills the whole root at 96 DPI, so fixture coordinates equal list coordinates and pixel
// sizes need no scaling.
struct TListFixture : TControlFixture {
  TFrameOptionsList* list = nullptr;
  explicit TListFixture(int32_t w = 200, int32_t h = 100) : TControlFixture(0, 96, w, h) {
    list = TFrameOptionsList::Create(root);
    list->SetBounds(TRect{0, 0, w, h});
  }
  // Adds one line with a single prop of the given control height. At 96 DPI the line comes out 8
  // pixels taller than the control, 4 above and 4 below, so 32 gives a line of 40.
  TOptionsProp* AddTall(int32_t height, int32_t format = 0) {
    TOptionsLine* line = list->AddLine(format);
    TOptionsProp* p = line->AddProp(MakeTallProp, u"", u"");
    static_cast<TTallControl*>(p->Control)->PreferredHeight = height;
    // The height was set after AddProp, so the line must take it up first; the list's relayout
    // then works with the new line height.
    line->Layout();
    list->Relayout(0);
    return p;
  }
  // Zero at the top and negative once scrolled: -40 means the first 40 pixels of content are
  // hidden.
  int32_t PanelY() const { return list->Panel->GetPosition().Y; }
};

}  // namespace

TEST(OptionsList, ColumnsFollowTheLineFormat) {
  struct TCase {
    std::vector<int32_t> columns;
    bool monotonic;
    int32_t prop;
    int32_t want;  // x within the lines (list width 200, insets 10 and 20: W = 170)
  };
  const TCase cases[] = {
      {{}, false, 0, 0},           // no columns: the first prop starts at 0 ...
      {{}, false, 1, 170},         // ... and every later one at W
      {{12}, true, 0, 12},         // the default format
      {{12}, true, 1, 170},        // past the columns: W
      {{300}, false, 0, 170},      // never past W
      {{50, 30}, false, 0, 50},    // without the flag each column stands alone
      {{50, 30}, true, 0, 30},     // with it, the smallest of itself and all later ones
      {{50, 30}, true, 1, 30},
  };
  for (const TCase& c : cases) {
    // A new list for each case, since the case rewrites the insets and the default format.
    TListFixture f;
    f.list->InsetLeft = 10;
    f.list->InsetRight = 20;
    // Format 0 exists without being added, and the pointer leads to the list's own object, so
    // edits here are what ColumnX uses.
    TOptionsLineFormat* format = f.list->GetFormat(0);
    format->Columns = c.columns;
    format->Monotonic = c.monotonic;
    // The line stays empty: ColumnX works from the format and the prop index, without needing such
    // a prop to exist.
    TOptionsLine* line = f.list->AddLine(0);
    EXPECT_EQ(f.list->ColumnX(line, c.prop), c.want) << c.prop << " " << c.columns.size();
  }
  TListFixture f;
  EXPECT_EQ(f.list->GetFormat(-1), nullptr);
  EXPECT_EQ(f.list->GetFormat(0)->Columns, std::vector<int32_t>{12});
  EXPECT_TRUE(f.list->GetFormat(0)->Monotonic);
}

TEST(OptionsList, ASinglePropWithoutColumnsSpansTheWidthBetweenTheInsets) {
  TListFixture f(200, 100);
  f.list->InsetLeft = f.list->InsetRight = 15;
  f.list->GetFormat(0)->Columns.clear();
  TOptionsProp* p = f.AddTall(20);
  // The prop's margins (3 at 96 DPI) sit inside the 170 pixels.
  EXPECT_EQ(Edges(p->GetBounds()), (std::vector<int32_t>{15 + 3, 4, 185 - 3, 24}));
  EXPECT_EQ(p->Line->Height, 28);
  EXPECT_EQ(p->Line->Width, 200);
  // The panel starts at the left inset and the line steps back by the same 15, so the line covers
  // the full 200 pixels of the list. The insets therefore show up in the prop's position within
  // the line: 15 + 3 = 18.
  EXPECT_EQ(Coords(p->Line->GetPosition()), (std::vector<int32_t>{-15, 0}));
  EXPECT_EQ(Coords(f.list->Panel->GetPosition()), (std::vector<int32_t>{15, 0}));
}

TEST(OptionsList, TheBarAppearsWhenTheContentOutgrowsTheListAndTheLinesNarrow) {
  TListFixture f(200, 100);
  f.list->GetFormat(0)->Columns.clear();
  f.AddTall(32);  // 40 with margins
  f.AddTall(32);
  EXPECT_FALSE(f.list->ScrollBarShown());
  EXPECT_EQ(f.list->Panel->Height, 100);  // at least the list's height
  EXPECT_EQ(f.PanelY(), 0);
  EXPECT_EQ(f.list->Lines[0]->Width, 200);

  f.AddTall(32);  // 120 > 100
  ASSERT_TRUE(f.list->ScrollBarShown());
  const int32_t bar = f.list->ScrollBar->Width;
  ASSERT_GT(bar, 0);
  for (TOptionsLine* line : f.list->Lines) EXPECT_EQ(line->Width, 200 - bar);
  EXPECT_EQ(Edges(f.list->ScrollBar->GetBounds()), (std::vector<int32_t>{200 - bar, 0, 200, 100}));
  EXPECT_EQ(f.list->Panel->Height, 120);
  // The page is the visible share of the content, while the small step is a share of the scroll
  // range: 32 pixels over 120 - 100 = 20 gives 1.6, which is more than the whole range.
  EXPECT_FLOAT_EQ(f.list->ScrollBar->PageSize, 100.0f / 120);
  EXPECT_FLOAT_EQ(f.list->ScrollBar->SmallChange, 32.0f / 20);

  // Hiding a line shrinks the content again: the bar goes, the panel returns.
  f.list->Lines[2]->SetShown(false);
  // A hidden line counts for nothing, so the returned content height is two lines of 40.
  EXPECT_EQ(f.list->Relayout(0), 80);
  EXPECT_FALSE(f.list->ScrollBarShown());
  EXPECT_EQ(f.list->Lines[0]->Width, 200);

  // The no-scroll-bar flag keeps it away whatever the content.
  f.list->NoScrollBar = true;
  f.list->Lines[2]->SetShown(true);
  EXPECT_EQ(f.list->Relayout(0), 120);
  EXPECT_FALSE(f.list->ScrollBarShown());
}

TEST(OptionsList, AWheelNotchScrolls32ScaledPixelsWithinTheRange) {
  TListFixture f(200, 100);
  for (int i = 0; i < 10; ++i) f.AddTall(32);
  ASSERT_TRUE(f.list->ScrollBarShown());
  // Ten lines of 40 make 400 pixels of content, leaving a range of 300.
  const int32_t range = f.list->Panel->Height - 100;
  struct TStep {
    int32_t notches;
    int32_t want;  // offset of the content
  };
  // The steps build on each other: 0, 32, 96, then held at 300, back to 268, and home to 0. The
  // two extreme counts check that scaling by 32 or changing the sign does not overflow past the
  // clamp.
  const TStep steps[] = {{1, 0},          {-1, 32},       {-2, 96},         {-1000, range},
                         {INT32_MIN, range}, {1, range - 32}, {INT32_MAX, 0}};
  for (const TStep& s : steps) {
    auto mouse = MakeRef<TMouseEx>();
    mouse->Kind = mkWheel;
    mouse->Wheel = MakeWheelInput(s.notches, 0, nullptr);
    // The event goes straight to the panel, so the result does not depend on a mouse position.
    f.list->Panel->FireEvent(ceMouse, mouse.Get());
    EXPECT_EQ(-f.PanelY(), s.want) << s.notches;
    EXPECT_FLOAT_EQ(f.list->ScrollBar->Position, float(double(s.want) / range));
  }
  // Moving the bar moves the content to the rounded offset.
  f.list->ScrollBar->SetPosition(0.5f, f.list->ScrollBar->PageSize, true);
  EXPECT_EQ(-f.PanelY(), RoundHalfEven32(range * 0.5));
}

TEST(OptionsList, PixelWheelDeltasScaleByTheVerticalDpi) {
  TControlFixture fixture(0, 144, 200, 100);
  TFrameOptionsList* list = TFrameOptionsList::Create(fixture.root);
  list->SetBounds(TRect{0, 0, 200, 100});
  for (int i = 0; i < 10; ++i) {
    TOptionsProp* p = list->AddLine(0)->AddProp(MakeTallProp, u"", u"");
    static_cast<TTallControl*>(p->Control)->PreferredHeight = 40;
  }
  list->Relayout(0);
  ASSERT_TRUE(list->ScrollBarShown());
  auto mouse = MakeRef<TMouseEx>();
  mouse->Kind = mkWheel;
  mouse->Wheel = MakeWheelInput(0, 0, nullptr);
  // With the flag set, the amount counts as pixels at 96 DPI and the notch count of 0 plays no
  // part: -10 * 144 / 96 = -15.
  mouse->Wheel.Flag = 1;
  mouse->Wheel.VerticalAmount = -10;
  list->Panel->FireEvent(ceMouse, mouse.Get());
  EXPECT_EQ(list->Panel->GetPosition().Y, -15);
}

TEST(OptionsList, ALineWithoutPropsGetsASpacerWhenAnotherFollows) {
  TListFixture f;
  TOptionsLine* first = f.list->AddLine(0);
  EXPECT_TRUE(first->Props.empty());
  TOptionsLine* second = f.list->AddLine(0);
  ASSERT_EQ(first->Props.size(), 1u);
  EXPECT_EQ(first->Props[0]->Height, 8);
  // No insets are set, so W is 200: 200 - 12 for the column, less a margin of 3 on each side, is
  // 182.
  EXPECT_EQ(first->Props[0]->Width, 0 + f.list->Width - 12 - 6);  // its column: 12 .. W
  EXPECT_EQ(first->Height, 8 + 8);
  EXPECT_EQ(second->GetPosition().Y, 16);
  EXPECT_EQ(second->IndexInList, 1);
  // Inserting at the front renumbers the later lines; positions are clamped.
  TOptionsLine* front = f.list->InsertLine(-5, 0);
  EXPECT_EQ(f.list->Lines[0], front);
  EXPECT_EQ(first->IndexInList, 1);
  EXPECT_EQ(second->IndexInList, 2);
  EXPECT_EQ(f.list->LastLine(), f.list->Lines.back());
}

TEST(OptionsList, RadioButtonsAreExclusiveWithinTheirGroupAcrossLines) {
  TListFixture f(200, 400);
  TOptionsProp* radios[4];
  // The group is picked up while a prop is being added, so it must be set before the radio buttons
  // it applies to.
  f.list->CurrentGroup = 1;
  radios[0] = f.list->AddLine(0)->AddProp(MakeRadioProp, u"", u"");
  radios[1] = f.list->AddLine(0)->AddProp(MakeRadioProp, u"", u"");
  f.list->CurrentGroup = 2;
  radios[2] = f.list->AddLine(0)->AddProp(MakeRadioProp, u"", u"");
  radios[3] = f.list->AddLine(0)->AddProp(MakeRadioProp, u"", u"");
  auto radio = [&](int i) { return static_cast<TFrameRadioButton*>(radios[i]->Control); };
  radio(0)->SetChecked(true);
  // Checked between the two buttons of group 1, so that the switch from 0 to 1 would show if it
  // reached into group 2.
  radio(2)->SetChecked(true);
  radio(1)->SetChecked(true);
  EXPECT_FALSE(radio(0)->Checked);
  EXPECT_TRUE(radio(1)->Checked);
  EXPECT_TRUE(radio(2)->Checked);  // another group
  radio(3)->SetChecked(true);
  EXPECT_FALSE(radio(2)->Checked);
  EXPECT_TRUE(radio(1)->Checked);
}

TEST(OptionsList, TheFocusedLineIsScrolledIntoView) {
  TListFixture f(200, 100);
  for (int i = 0; i < 10; ++i) f.AddTall(32);  // lines of 40
  ASSERT_TRUE(f.list->ScrollBarShown());
  f.list->Panel->SetFocusedChild(f.list->Lines[5]);  // 200 .. 240
  EXPECT_EQ(f.PanelY(), 100 - 240);
  f.list->Panel->SetFocusedChild(f.list->Lines[1]);  // 40 .. 80
  EXPECT_EQ(f.PanelY(), -40);
  f.list->Panel->SetFocusedChild(f.list->Lines[2]);  // already in view
  EXPECT_EQ(f.PanelY(), -40);
  // A focus rectangle of the line's own replaces its bounds; an empty one
  // moves nothing.
  f.list->Lines[9]->FocusRect = [](TRect& r, TOptionsLine* line) {
    r = line->GetBounds();
    r.Bottom = r.Top;
  };
  f.list->Panel->SetFocusedChild(f.list->Lines[9]);
  EXPECT_EQ(f.PanelY(), -40);
}

TEST(OptionsList, ALeftClickOnEmptySpaceTakesTheFocusFromTheLines) {
  TListFixture f(200, 200);
  TOptionsLine* line = f.list->AddLine(0);
  line->AddProp(MakeTallProp, u"", u"");
  f.list->Panel->SetFocusedChild(line);
  // The only line ends far above y = 150, so the click lands on the panel below it.
  f.Mouse(mkPress, 100, 150);
  f.Mouse(mkRelease, 100, 150);
  EXPECT_EQ(f.list->Panel->FocusedChild, nullptr);
}

TEST(OptionsList, ValueTextsTranslateThroughTheValueList) {
  TListFixture f;
  TOptionsLine* line = f.list->AddLine(0);
  auto* p = static_cast<TOptionsPropProxy*>(line->AddProp(
      [](TDrawFrame* frame) -> TOptionsProp* { return new TOptionsPropProxy(frame); }, u"", u""));
  String stored;
  // One function serves both directions: with set it stores the text first, and in either case it
  // hands back what is stored.
  p->ValueFunction = [&](String& current, TFrameControl*, StringView text, bool set) {
    if (set) stored = String(text);
    current = stored;
  };
  p->ValueList = {u"low", u"mid", u"high"};
  struct TCase {
    const char16_t* set;
    const char16_t* stored;
    const char16_t* shown;
  };
  // A listed text is stored as its index and shown as text again. Anything else passes through
  // unchanged, including numbers outside the list such as 7 and -1; a stored 0 is shown as the
  // first entry.
  const TCase cases[] = {{u"high", u"2", u"high"}, {u"mid", u"1", u"mid"}, {u"7", u"7", u"7"},
                         {u"other", u"other", u"other"}, {u"-1", u"-1", u"-1"}, {u"0", u"0", u"low"}};
  for (const TCase& c : cases) {
    p->SetValueText(c.set);
    EXPECT_EQ(stored, String(c.stored));
    EXPECT_EQ(p->GetValueText(), String(c.shown));
  }
  EXPECT_TRUE(p->HasValue());
  TOptionsProp* plain = line->AddProp(MakeSpacerProp, u"", u"");
  EXPECT_FALSE(plain->HasValue());
  EXPECT_EQ(plain->GetValueText(), u"");
}

TEST(OptionsList, LabelsDropAmpersandsAndGreyOutWhenDisabled) {
  TListFixture f;
  TOptionsProp* label = f.list->AddLine(0)->AddProp(MakeLabelProp, u"&Name && more", u"");
  ASSERT_NE(label->Caption, nullptr);
  // Every ampersand goes, the doubled one too, which leaves the two blanks that stood around it.
  EXPECT_EQ(label->GetText(), u"Name  more");
  EXPECT_EQ(label->Control, label->Caption);
  EXPECT_GT(label->Height, 0);
  // A label does not claim the point, even inside its own bounds.
  EXPECT_FALSE(label->ContainsPoint(1, 1));
}

TEST(OptionsList, ALineRevealsItselfAfterItsDelay) {
  TListFixture f;
  f.AddTall(20);
  TOptionsLine* line = f.list->Lines[0];
  // 256 ticks remain before the counter wraps, so a delay of 500 ends at 244. Elapsed time has to
  // be taken as an unsigned difference to come out right.
  uint32_t now = 0xFFFFFF00u;  // across the 32-bit wrap
  line->Clock = [&] { return now; };
  line->Reveal(false, 500);
  now += 500;
  line->DoUpdate();
  // At exactly 500 the line is still shown; it goes one tick later.
  EXPECT_TRUE(line->IsShown());
  now += 1;
  line->DoUpdate();
  EXPECT_FALSE(line->IsShown());
  EXPECT_EQ(f.list->Relayout(0), 0);
}

TEST(OptionsList, AComboPropShowsItsItemsByIndex) {
  TListFixture f;
  auto* combo = dynamic_cast<TComboProp*>(f.list->AddLine(0)->AddProp(MakeComboProp, u"red|green|blue", u""));
  ASSERT_NE(combo, nullptr);
  ASSERT_NE(combo->Button, nullptr);
  ASSERT_NE(combo->Helper, nullptr);
  EXPECT_EQ(combo->ShownText(), u"red");
  EXPECT_EQ(combo->GetText(), u"red|green|blue");
  EXPECT_EQ(combo->Helper->Strings->GetCount(), 3);
  EXPECT_EQ(combo->GetValueText(), u"0");
  struct TCase {
    const char16_t* value;
    const char16_t* shown;
    const char16_t* read;
  };
  // The rows depend on their order. An index past the items, even one too large for 32 bits,
  // clears the selection, while "x" and "-1" leave the previous one standing, here green from the
  // row before.
  const TCase cases[] = {
      {u"2", u"blue", u"2"},       {u"7", u"", u""},           {u"1", u"green", u"1"},
      {u"x", u"green", u"1"},      {u"-1", u"green", u"1"},     {u"2147483648", u"", u""},
      {u"0", u"red", u"0"},        {u"99999999999999999999999", u"", u""}, {u"", u"", u""},
  };
  for (const TCase& c : cases) {
    combo->SetValueText(c.value);
    EXPECT_EQ(combo->ShownText(), String(c.shown)) << ToUTF8(c.value);
    EXPECT_EQ(combo->GetValueText(), String(c.read)) << ToUTF8(c.value);
  }
  // The last equal item names the index; new items show their first.
  combo->SetText(u"a|b|a");
  // The value is found again from the shown text, so picking the first "a" reads back as index 2.
  EXPECT_EQ(combo->ShownText(), u"a");
  EXPECT_EQ(combo->GetValueText(), u"2");
  combo->SetText(u"");
  // Empty text gives no items at all, not a single empty one.
  EXPECT_TRUE(combo->Items.empty());
  EXPECT_EQ(combo->ShownText(), u"");
}

TEST(OptionsList, AnEditPropsValueIsItsText) {
  TListFixture f;
  TOptionsProp* prop = f.list->AddLine(0)->AddProp(MakeEditProp, u"", u"start");
  auto* edit = dynamic_cast<TFrameEdit*>(prop->Control);
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(prop->HasValue());
  EXPECT_EQ(edit->GetText(), u"start");
  EXPECT_EQ(prop->GetValueText(), u"start");
  // Changed on the control itself: the prop reads its value from the edit, so it sees the new text
  // without being told.
  edit->SetText(u"typed");
  EXPECT_EQ(prop->GetValueText(), u"typed");
  // The edit fills its column and has its own height.
  EXPECT_GT(prop->Height, 0);
  EXPECT_EQ(edit->Width, prop->Width);
}

}  // namespace in_ovFrameOptionsListTest
