// The button bar: its description values, the grid and button layout, the
// dirty-area drawing, hover/press/click, the Play images, the texture cache
// and its answers to malformed or hostile descriptions.
#include "widgets/NavBar2.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <new>

#include "foundation/ovException.h"
#include "widgets/NavBarFixtures.h"
#include "widgets/VideoNavBar.h"

namespace navbar2_test {

using namespace navbar_test;

// Three cells in a row; the middle one holds three buttons of 24 x 24
// (backgrounds) with 16 x 16 images.
const char* const kBase = R"(
[Common]
RecommendedScale=6.5
ColsCount=3
RowsCount=1
[CellWithObjects]
Cell=2,1
LeftOffset=5
TopOffset=3
RightOffset=5
BottomOffset=3
[Cell(1:1)]
Bounds=0,0,10,30
flnm_Texture=cells.png
[Cell(2:1)]
TextureType=Repeat
Bounds=10,0,4,30
flnm_Texture=cells.png
[Cell(3:1)]
Bounds=14,0,10,30
flnm_Texture=cells.png
[Objects]
Count=3
[Object1]
Space=2
[Object2]
Space=2
ShiftPressed=1
[Object3]
GrayDisabled=1
[Action-home]
ActionType=Home
Action=first
BtnTextureNormalBounds=0,0,16,16
BtnTextureHoverBounds=16,0,16,16
BtnTexturePressedBounds=32,0,16,16
BtnTextureDisabledBounds=48,0,16,16
flnm_BtnTextureNormal=btn.png
BgTextureNormalBounds=0,0,24,24
BgTextureHoverBounds=24,0,24,24
BgTexturePressedBounds=48,0,24,24
BgTextureDisabledBounds=72,0,24,24
flnm_BgTextureNormal=bg.png
[Action-pause]
ActionType=pause
BtnTextureNormalBounds=0,16,16,16
flnm_BtnTextureNormal=btn.png
flnm_BtnTextureNormalPlay=play.png
BgTextureNormalBounds=0,0,24,24
flnm_BgTextureNormal=bg.png
[Action-exit]
ActionType=exit
BtnTextureNormalBounds=0,0,16,16
flnm_BtnTextureNormal=btn.png
flnm_BtnTextureDisabled=btn2.png
BgTextureNormalBounds=0,0,24,24
flnm_BgTextureNormal=bg.png
)";

// The trailing slash matters: the texture keys below are the folder and the file name joined with
// nothing between, so "/shows/bar/" and "btn.png" give "/shows/bar/btn.png".
const String kFolder = u"/shows/bar/";

// A bar wired to textures in memory and to a recorder of its events. The callbacks set in the
// constructor hold pointers to this object's Tex and Events, so a copy of the fixture would still
// report into the original. Use it in place, as a local.
struct BarFixture {
  TRef<TNavBar> Bar = MakeRef<TNavBar>();
  TTextures Tex;
  TBarEvents Events;

  BarFixture() {
    // The pattern stores x in red and y in green, so a cell pixel tells which texture pixel it was
    // copied from. The solid files differ in colour, so a button pixel tells which file was drawn.
    Tex.Files[kFolder + u"cells.png"] = Pattern(24, 30, 7);
    Tex.Files[kFolder + u"btn.png"] = Solid(64, 32, 0xFF2040C0);
    Tex.Files[kFolder + u"btn2.png"] = Solid(64, 32, 0xFF808080);
    Tex.Files[kFolder + u"play.png"] = Solid(64, 32, 0xFF00FF00);
    // Alpha 0x80 keeps three results apart: the background alone, the background blended over a
    // cell, and the opaque image on top.
    Tex.Files[kFolder + u"bg.png"] = Solid(96, 24, 0x80FF0000);
    Tex.Wire(*Bar);
    Events.Wire(*Bar);
    Bar->ShowCells = true;
  }
  // Kept apart from Start so that a test can set ShowCells, HueShift or LoadBitmap beforehand, and
  // can tell an error raised while loading from one raised when the buttons are set.
  void Load(const std::string& text = kBase) { Bar->Load(Description(text), kFolder); }
  // The host's order: every name the bar offers, in its order.
  void Start(const std::vector<int32_t>& buttons = {0, 1, 2}) {
    // The second argument says how many entries of the list count; here it is the whole list.
    // TBarEvents reports a playing show unless a test changes it, so the Update that follows keeps
    // the ordinary images.
    Bar->SetButtons(buttons, static_cast<int32_t>(buttons.size()));
    Bar->Update(0);
  }
};

// ---- Description values

TEST(NavBarDescription, SplitValuesKeepsQuotedCommasAndTrims) {
  // Empty text yields no values at all, while a lone comma yields two empty ones. Quoted text
  // keeps its quotes, so "b,c" stays one value of five characters.
  struct Case {
    const char16_t* Text;
    std::vector<String> Values;
  } cases[] = {
      {u"", {}},
      {u"1", {u"1"}},
      {u" 1 ,\t2,3 ", {u"1", u"2", u"3"}},
      {u"a,\"b,c\",d", {u"a", u"\"b,c\"", u"d"}},
      {u",", {u"", u""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitValues(c.Text), c.Values) << ToUTF8(c.Text);
}

// The text gives a width and a height, the rectangle holds right and bottom: 10,20,30,40 becomes
// right 10 + 30 = 40 and bottom 20 + 40 = 60. A value that is no number counts as 0, so "1, 2
// ,x,4" has right 1 + 0 = 1. A sum past the 32-bit range stops at 2147483647 instead of wrapping
// to a negative edge.
TEST(NavBarDescription, BoundsAreXYWidthHeight) {
  struct Case {
    const char16_t* Text;
    int32_t Count;
    TRect Rect;
  } cases[] = {
      {u"10,20,30,40", 4, {10, 20, 40, 60}},
      {u"1, 2 ,x,4", 4, {1, 2, 1, 6}},
      {u"1,2,3", 3, {0, 0, 0, 0}},
      {u"2147483647,0,10,1", 4, {2147483647, 0, 2147483647, 1}},
      {u"", 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The count comes back through this reference; -1 is no expected result, so a call that left
    // it unwritten would show.
    int32_t count = -1;
    const TRect r = NavBoundsFromText(c.Text, count);
    EXPECT_EQ(count, c.Count) << ToUTF8(c.Text);
    // Callers judge a wrong number of values by the count, so for those cases the rectangle is
    // left out of the check.
    if (c.Count == 4) {
      EXPECT_EQ(r.Left, c.Rect.Left);
      EXPECT_EQ(r.Top, c.Rect.Top);
      EXPECT_EQ(r.Right, c.Rect.Right);
      EXPECT_EQ(r.Bottom, c.Rect.Bottom);
    }
  }
}

TEST(NavBarDescription, ActionCodes) {
  // Matching ignores case, and both an unknown word and empty text give 0. The codes reappear as
  // ActionType of a laid-out button: home is 1 in the layout test.
  const std::pair<const char16_t*, int> cases[] = {{u"home", 1}, {u"Backward", 2}, {u"FORWARD", 3}, {u"pause", 4},
                                                   {u"print", 5}, {u"help", 6},     {u"exit", 7},    {u"next", 0},
                                                   {u"", 0}};
  for (const auto& [text, code] : cases) EXPECT_EQ(NavActionCode(text), code) << ToUTF8(text);
}

TEST(NavBarDescription, ActionSectionsRegisterKnownNamesCaseSensitively) {
  BarFixture f;
  // Of the five added sections two register a name. "[ action-help ]" shows that blanks around the
  // name and a lower-case prefix are accepted, and "[action-print]" adds print. "[ACTION-Home]"
  // adds no second home, next is no known action, and "Actions-" is not the prefix. The names keep
  // the order of their sections.
  f.Load(std::string(kBase) + "[ACTION-Home]\n[ action-help ]\n[Action-next]\n[Actions-print]\n[action-print]\n");
  std::vector<String> names;
  for (int32_t i = 0; i < f.Bar->Names->GetCount(); ++i) names.push_back(f.Bar->Names->Get(i));
  EXPECT_EQ(names, (std::vector<String>{u"home", u"pause", u"exit", u"help", u"print"}));
  EXPECT_FLOAT_EQ(f.Bar->DesignScale, 6.5f);
}

// Each case swaps one piece of kBase for a bad one and expects the exact message. AtButtons marks
// errors that may surface as late as SetButtons or Update, such as button rectangles; with it
// false, Load itself has to refuse the text.
TEST(NavBarDescription, MalformedValuesFailWithTheirMessages) {
  struct Case {
    std::string From, To;
    const char* Message;  // nullptr: loads and lays out
    bool AtButtons;
  } cases[] = {
      {"Cell=2,1", "Cell=2", "Incorrect number of parameters in field \"Cell\"", false},
      {"Cell=2,1", "Cell=", "Incorrect number of parameters in field \"Cell\"", false},
      {"Cell=2,1", "Cell=1,2,3", "Incorrect number of parameters in field \"Cell\"", false},
      {"Bounds=14,0,10,30", "Bounds=1,2,3", "Incorrect number of parameters in field \"Bounds\" in [Cell(3:1)]",
       false},
      {"BtnTextureHoverBounds=16,0,16,16", "BtnTextureHoverBounds=1,2,3",
       "Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But VEK found only 3 values.",
       true},
      {"BgTexturePressedBounds=48,0,24,24", "BgTexturePressedBounds=",
       "Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But VEK found only 0 values.",
       true},
      {"ColsCount=3", "ColsCount=1000000", "Too many cells in the navigation bar", false},
      {"RowsCount=1", "RowsCount=4097", "Too many cells in the navigation bar", false},
      {"Cell=2,1", "Cell=5,1", "The cell with objects lies outside the grid", false},
      {"Bounds=14,0,10,30", "Bounds=14,0,40000,30", "The navigation bar is too large", true},
      {"BgTextureNormalBounds=0,0,24,24\nflnm_BgTextureNormal=bg.png\n[Action-exit]",
       "BgTextureNormalBounds=0,0,2000000000,24\nflnm_BgTextureNormal=bg.png\n[Action-exit]",
       "The navigation bar is too large", true},
      // Parts no bar of sane size holds, whatever their textures' sizes.
      {"Bounds=0,0,10,30", "Bounds=0,0,10,8193", "The navigation bar is too large", false},
      {"BtnTextureNormalBounds=0,0,16,16\nBtnTextureHoverBounds",
       "BtnTextureNormalBounds=0,0,16000,16000\nBtnTextureHoverBounds", "The navigation bar is too large", true},
      {"BtnTextureDisabledBounds=48,0,16,16", "BtnTextureDisabledBounds=-9000,0,16,9000",
       "The navigation bar is too large", true},
      // Each side within the limit, the whole bar not.
      {"BgTextureNormalBounds=0,0,24,24\nBgTextureHoverBounds", "BgTextureNormalBounds=0,0,8000,4000\nBgTextureHoverBounds",
       "The navigation bar is too large", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.To);
    std::string text = kBase;
    // The first match is replaced, so From has to be long enough to pick its place.
    // BgTextureNormalBounds=0,0,24,24 stands in three actions; the lines after it, down to
    // "[Action-exit]", select the one of pause.
    const size_t at = text.find(c.From);
    // Stops the test if kBase was edited and no longer holds From; otherwise the replace would be
    // given npos as its position.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.From.size(), c.To);
    BarFixture f;
    try {
      f.Load(text);
      // Reached when Load did not throw, which is right just for the cases marked AtButtons.
      EXPECT_TRUE(c.AtButtons) << "Load passed";
      f.Start();
      ADD_FAILURE() << "no error";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(ToUTF8(e.Message()), c.Message);
    }
    // Checked after the exception: a refused description leaves neither a picture nor a change
    // notice behind, so the host is not asked to show a half-built bar.
    EXPECT_FALSE(f.Bar->Picture) << "a failed bar draws nothing";
    EXPECT_TRUE(f.Events.Changed.empty());
  }
}

TEST(NavBarDescription, CellValueDefaultsToColumnAndRowOne) {
  std::string text = kBase;
  // "x" is no number and falls back to column 1. Two values are still present, so the parameter
  // count is right and no error is raised.
  text.replace(text.find("Cell=2,1"), 8, "Cell=x,1");
  BarFixture f;
  f.Load(text);
  f.Start();
  // The buttons now sit in column 1: its width grows to the buttons'.
  EXPECT_EQ(f.Bar->Cell(1, 1)->Width, 86);
  // Column 1 starts at x 0, so the first button lies at LeftOffset, 5, instead of the usual 10 + 5
  // = 15.
  EXPECT_EQ(f.Bar->Object(0).Left, 5);
}

TEST(NavBarDescription, MissingOrEmptyDescriptionGivesNoBar) {
  // Two ways to have no bar: empty text is refused because "Cell" is missing, while a grid of 0
  // columns loads without error and simply yields no picture.
  for (const std::string text : {"", "[Common]\nColsCount=0\n[CellWithObjects]\nCell=1,1\n"}) {
    BarFixture f;
    if (text.empty()) {
      EXPECT_THROW(f.Load(text), EAssertionFailed);  // no "Cell"
    } else {
      f.Load(text);
      f.Start();
    }
    // A bar without a picture has to take mouse events quietly, since the host may pass them on
    // whether or not the description was usable.
    f.Bar->MouseEvent(1, 0, 1, 1, TCustomNavBar::kMouseDown);
    EXPECT_FALSE(f.Bar->Picture);
    EXPECT_TRUE(f.Events.Changed.empty());
  }
}

// ---- Layout and drawing

TEST(NavBarLayout, CellsAndButtonsArePlacedAsDescribed) {
  BarFixture f;
  f.Load();
  f.Start();
  // The middle cell grows from 4 to 86 pixels to hold its buttons: offset 5, then 24 + 2 + 24 + 2
  // + 24, then offset 5. With the outer cells of 10 the bar is 10 + 86 + 10 = 106 wide. Its height
  // is 3 + 24 + 3 = 30.
  EXPECT_EQ(f.Bar->Width(), 106);
  EXPECT_EQ(f.Bar->Height(), 30);
  ASSERT_EQ(f.Bar->ObjectCount(), 3);
  // The first button stands at cell x 10 plus LeftOffset 5; each following one is 24 + 2 = 26
  // further right.
  const int32_t lefts[] = {15, 41, 67};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f.Bar->Object(i).Left, lefts[i]);
    EXPECT_EQ(f.Bar->Object(i).Top, 3);
    EXPECT_EQ(f.Bar->Object(i).Width, 24);
  }
  EXPECT_EQ(f.Bar->Cell(2, 1)->X, 10);
  EXPECT_EQ(f.Bar->Cell(2, 1)->Width, 86);
  EXPECT_EQ(f.Bar->Cell(3, 1)->X, 96);
  EXPECT_EQ(f.Bar->Object(0).ActionType, 1);
  EXPECT_EQ(f.Bar->Object(0).Action, u"first");
  ASSERT_TRUE(f.Bar->Picture);
  EXPECT_EQ(f.Bar->Picture->Width(), 106);
  ASSERT_FALSE(f.Events.Changed.empty());
  // The first change notice has to cover the whole bar, as the host has shown nothing of it yet;
  // later ones may be limited to one button.
  const TRect first = f.Events.Changed.front();
  EXPECT_EQ(first.Right, 106);
  EXPECT_EQ(first.Bottom, 30);
}

// The smaller number wins in both directions: Count=5 with three wanted buttons gives 3, Count=2
// gives 2. A negative count gives no buttons, and a count of a million with one wanted button
// gives 1.
TEST(NavBarLayout, ObjectCountIsTheSmallerOfDescribedAndWanted) {
  struct Case {
    std::string Count;
    std::vector<int32_t> Buttons;
    int32_t Objects;
  } cases[] = {{"Count=5", {0, 1, 2}, 3}, {"Count=2", {0, 1, 2}, 2}, {"Count=-4", {0, 1}, 0},
               {"Count=1000000", {2}, 1}};
  for (const Case& c : cases) {
    std::string text = kBase;
    // The section name is part of the searched text because "Count=3" alone would first match
    // inside "ColsCount=3" and change the grid.
    text.replace(text.find("[Objects]\nCount=3"), 17, "[Objects]\n" + c.Count);
    BarFixture f;
    f.Load(text);
    f.Start(c.Buttons);
    EXPECT_EQ(f.Bar->ObjectCount(), c.Objects) << c.Count;
  }
}

TEST(NavBarDrawing, CellsTileAndButtonsComposite) {
  BarFixture f;
  f.Load();
  f.Start();
  const TSysBitmap& p = *f.Bar->Picture;
  // Cell 1 copies texture (0..9, 0..29); cell 3 starts at texture x 14.
  EXPECT_EQ(Pixel(p, 3, 5), 0xFF030507u);
  // Column 100 lies 4 pixels into cell 3, which starts at 96; the texture column is 14 + 4 = 18,
  // or 0x12 in red.
  EXPECT_EQ(Pixel(p, 100, 2), 0xFF120207u);
  // The middle cell tiles its 4-pixel rectangle from its own left edge.
  EXPECT_EQ(Pixel(p, 10, 1), 0xFF0A0107u);
  EXPECT_EQ(Pixel(p, 13, 1), 0xFF0D0107u);
  // One tile is 4 pixels wide, so column 14 is back at texture column 10 after 10, 11, 12 and 13.
  EXPECT_EQ(Pixel(p, 14, 1), 0xFF0A0107u);
  // A half-transparent red background over the cell, the button image
  // opaque over both.
  const uint32_t bg = Pixel(p, 16, 4);
  // The point (16, 4) is one pixel inside the first button, on its background but outside the
  // image, which starts 4 pixels in. Over an opaque cell the result is opaque, with a red of about
  // half of 255 plus half of the cell's.
  EXPECT_EQ(bg >> 24, 0xFFu);
  EXPECT_GT((bg >> 16) & 0xFF, 0x80u);
  EXPECT_EQ(Pixel(p, 15 + 4, 3 + 4), 0xFF2040C0u);
  // The 16 x 16 image is centred on the 24 x 24 background, so it covers offsets 4 to 19. This is
  // its last pixel, the one before it the first.
  EXPECT_EQ(Pixel(p, 15 + 19, 3 + 19), 0xFF2040C0u);
}

TEST(NavBarDrawing, WithoutCellsOnlyButtonsOnTransparent) {
  BarFixture f;
  // Set before Load and the buttons. Cells are left out of the drawing but still take part in the
  // layout, so the buttons stand where they do in the other tests.
  f.Bar->ShowCells = false;
  f.Load();
  f.Start();
  const TSysBitmap& p = *f.Bar->Picture;
  EXPECT_EQ(Pixel(p, 3, 5) >> 24, 0u);
  EXPECT_EQ(Pixel(p, 100, 20) >> 24, 0u);
  // Over transparent pixels the background keeps its own colour and alpha; a blend that darkened
  // it by its alpha would show here.
  EXPECT_EQ(Pixel(p, 16, 4), 0x80FF0000u);
  EXPECT_EQ(Pixel(p, 19, 7), 0xFF2040C0u);
}

TEST(NavBarDrawing, HueShiftTurnsTheDirtyArea) {
  BarFixture f;
  f.Bar->ShowCells = false;
  f.Bar->HueShift = 120;
  f.Load();
  f.Start();
  const uint32_t c = Pixel(*f.Bar->Picture, 16, 4);
  EXPECT_EQ(c >> 24, 0x80u);
  // Red turned a third of the way round is green.
  EXPECT_LT((c >> 16) & 0xFF, 0x10u);
  EXPECT_GT((c >> 8) & 0xFF, 0xF0u);
}

TEST(NavBarDrawing, MissingTexturesDrawNothingAndEmptyRectanglesTileNothing) {
  std::string text = kBase;
  // A width of 0 in the tiled cell would never advance a tiling loop, so the bar has to skip it.
  // Pixel (12, 1) lies in the middle cell left of the first button at 15, where nothing but the
  // tile could have drawn.
  text.replace(text.find("Bounds=10,0,4,30"), 16, "Bounds=10,0,0,30");
  BarFixture f;
  f.Load(text);
  f.Start();
  ASSERT_TRUE(f.Bar->Picture);
  EXPECT_EQ(Pixel(*f.Bar->Picture, 12, 1) >> 24, 0u);  // the empty rectangle tiles nothing
  EXPECT_EQ(Pixel(*f.Bar->Picture, 3, 5), 0xFF030507u);

  BarFixture g;
  // Files that LoadBitmap cannot supply are no error: their layers are left out and the rest of
  // the bar is still laid out and drawn.
  g.Tex.Files.erase(kFolder + u"cells.png");
  g.Tex.Files.erase(kFolder + u"bg.png");
  g.Load();
  g.Start();
  ASSERT_TRUE(g.Bar->Picture);
  const TSysBitmap& p = *g.Bar->Picture;
  EXPECT_EQ(Pixel(p, 3, 5) >> 24, 0u);   // no cell texture
  EXPECT_EQ(Pixel(p, 16, 4) >> 24, 0u);  // no background
  EXPECT_EQ(Pixel(p, 19, 7), 0xFF2040C0u);

}

// ---- Mouse

TEST(NavBarMouse, HoverPressAndClick) {
  BarFixture f;
  f.Load();
  f.Start();
  const auto& bar = *f.Bar;
  // The point (45, 10) is in the second button, which spans x 41 to 64.
  f.Bar->MouseEvent(0, 0, 45, 10, TCustomNavBar::kMouseMove);
  EXPECT_EQ(bar.Object(1).State, nsHover);
  f.Bar->MouseEvent(1, TCustomNavBar::kShiftLeft, 45, 10, TCustomNavBar::kMouseDown);
  EXPECT_EQ(bar.Object(1).State, nsPressed);
  // Pressed: the image moves right and down by ShiftPressed.
  EXPECT_EQ(Pixel(*bar.Picture, 41 + 4 + 16, 3 + 4 + 16), 0xFF2040C0u);
  // The release is one pixel away from the press but on the same button, which is what makes it a
  // click. Afterwards the pointer is still over the button, so its state is hover rather than
  // normal.
  f.Bar->MouseEvent(1, 0, 46, 11, TCustomNavBar::kMouseUp);
  EXPECT_EQ(f.Events.Clicks, std::vector<int32_t>{1});
  EXPECT_EQ(bar.Object(1).State, nsHover);
  // Leaving the bar returns every button to normal.
  f.Bar->MouseEvent(0, 0, 200, 10, TCustomNavBar::kMouseMove);
  EXPECT_EQ(bar.Object(1).State, nsNormal);
}

// A click needs a left press and a release on the same button. In the steps x 20 is on button 0,
// 45 and 60 are on button 1, and (3, 3) is on none. EndState also checks that button 0 is not left
// pressed when the release happens elsewhere.
TEST(NavBarMouse, SequencesThatGiveNoClick) {
  using B = TCustomNavBar;
  struct Step {
    int32_t Button;
    uint8_t Shift;
    int32_t X, Y;
    uint8_t Action;
  };
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
    uint8_t EndState;  // of object 0
  } cases[] = {
      {"press on a button, drag off, release there",
       {{1, 16, 20, 10, B::kMouseDown}, {1, 16, 60, 10, B::kMouseMove}, {1, 0, 60, 10, B::kMouseUp}}, nsNormal},
      {"press outside every button, release over one",
       {{1, 16, 3, 3, B::kMouseDown}, {1, 16, 20, 10, B::kMouseMove}, {1, 0, 20, 10, B::kMouseUp}}, nsHover},
      {"a drag that began outside the bar",
       {{0, 16, 20, 10, B::kMouseMove}, {1, 0, 20, 10, B::kMouseUp}}, nsHover},
      {"right button", {{2, 0, 20, 10, B::kMouseDown}, {2, 0, 20, 10, B::kMouseUp}}, nsNormal},
      {"press on one button, release on another",
       {{1, 16, 20, 10, B::kMouseDown}, {1, 0, 45, 10, B::kMouseUp}}, nsNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BarFixture f;
    f.Load();
    f.Start();
    for (const Step& s : c.Steps) f.Bar->MouseEvent(s.Button, s.Shift, s.X, s.Y, s.Action);
    EXPECT_TRUE(f.Events.Clicks.empty());
    EXPECT_EQ(f.Bar->Object(0).State, c.EndState);
  }
}

TEST(NavBarMouse, DisabledButtonKeepsItsStateAndCannotBeClicked) {
  BarFixture f;
  f.Load();
  f.Start();
  f.Bar->SetObjectState(2, nsDisabled);
  // The tests redraw after SetObjectState before they read pixels, so that the picture shows the
  // new state.
  f.Bar->Redraw();
  // Grey disabled: the dimmed grey cut-out of btn.png (alpha / 4).
  const uint32_t c = Pixel(*f.Bar->Picture, 67 + 4, 3 + 4);
  EXPECT_NE(c, 0xFF2040C0u);
  // x 70 is inside the third button, which starts at 67. The same three events on an enabled
  // button would give hover, pressed and a click.
  f.Bar->MouseEvent(0, 0, 70, 10, TCustomNavBar::kMouseMove);
  f.Bar->MouseEvent(1, 16, 70, 10, TCustomNavBar::kMouseDown);
  f.Bar->MouseEvent(1, 0, 70, 10, TCustomNavBar::kMouseUp);
  EXPECT_EQ(f.Bar->Object(2).State, nsDisabled);
  EXPECT_TRUE(f.Events.Clicks.empty());
}

TEST(NavBarMouse, UnknownActionFailsAndNoPictureIgnoresEvents) {
  BarFixture f;
  f.Load();
  f.Bar->MouseEvent(1, 0, 20, 10, TCustomNavBar::kMouseDown);  // before SetButtons: ignored
  EXPECT_TRUE(f.Events.Changed.empty());
  f.Start();
  // 3 is none of the move, down and up actions. The check needs a bar with a picture, since
  // without one the event is ignored before its action matters.
  EXPECT_THROW(f.Bar->MouseEvent(1, 0, 20, 10, 3), EAssertionFailed);
}

// ---- Play images and updates

TEST(NavBarPlay, PlayImagesWhileTheShowDoesNotPlay) {
  BarFixture f;
  f.Events.Playing = false;
  f.Load();
  // Start is not used here because its Update would already consume the redraw that is counted
  // below.
  f.Bar->SetButtons({0, 1, 2}, 3);
  // The first update redraws the button with Play images even unchanged.
  const size_t before = f.Events.Changed.size();
  f.Bar->Update(0);
  ASSERT_EQ(f.Events.Changed.size(), before + 1);
  EXPECT_EQ(f.Events.Changed.back().Left, 41);
  // The description names a Play file for the normal state alone, and hover and pressed show it
  // too. The image starts at 41 + 4 = 45 and 3 + 4 = 7, one pixel further both ways when pressed.
  for (uint8_t state : {nsNormal, nsHover, nsPressed}) {
    f.Bar->SetObjectState(1, state);
    f.Bar->Redraw();
    const int32_t shift = state == nsPressed ? 1 : 0;
    EXPECT_EQ(Pixel(*f.Bar->Picture, 45 + shift, 7 + shift), 0xFF00FF00u) << int(state);
  }
  // Playing again: the ordinary image, one redraw.
  f.Bar->SetObjectState(1, nsNormal);
  f.Bar->Redraw();
  f.Events.Playing = true;
  f.Bar->Update(10);
  EXPECT_EQ(Pixel(*f.Bar->Picture, 45, 7), 0xFF2040C0u);
  const size_t after = f.Events.Changed.size();
  // Nothing changed since the last Update, so no notice may follow; otherwise the host would
  // repaint on each tick.
  f.Bar->Update(20);
  EXPECT_EQ(f.Events.Changed.size(), after);
}

// ---- Texture cache

TEST(NavBarCache, EachFileLoadsOnceAndCutOutsAreKeptPerRectangle) {
  // Three cells share cells.png and several states share btn.png, yet LoadBitmap is asked once per
  // file.
  BarFixture f;
  f.Load();
  f.Start();
  EXPECT_EQ(f.Tex.Count(kFolder + u"cells.png"), 1);
  EXPECT_EQ(f.Tex.Count(kFolder + u"btn.png"), 1);
  EXPECT_EQ(f.Tex.Count(kFolder + u"bg.png"), 1);
  TBmpCacheItem* item = f.Bar->Cache().GetItem(u"BTN.png");
  EXPECT_EQ(f.Tex.Count(kFolder + u"btn.png"), 1) << "names are looked up without case";
  // GetBitmap rewrites the rectangle it is given into the cut-out's own coordinates, so b goes in
  // as 16 to 32 and comes back as 0 to 16. The separate a2 asks for the same area as a and must
  // find the same bitmap. The dimmed variant is cached apart from the grey one.
  TRect a{0, 0, 16, 16}, b{16, 0, 32, 16}, a2{0, 0, 16, 16};
  TSysBitmap* ga = item->GetBitmap(a, true, false);
  TSysBitmap* gb = item->GetBitmap(b, true, false);
  TSysBitmap* ga2 = item->GetBitmap(a2, true, false);
  TSysBitmap* da = item->GetBitmap(a2, true, true);
  EXPECT_NE(ga, gb);
  EXPECT_EQ(ga, ga2);
  EXPECT_NE(ga, da);
  EXPECT_EQ(a.Right, 16);
  EXPECT_EQ(b.Left, 0);
  EXPECT_EQ(b.Right, 16);
  // Grey: (b + g + r) div 3; dimmed also alpha div 4.
  EXPECT_EQ(Pixel(*ga, 0, 0), 0xFF606060u);
  EXPECT_EQ(Pixel(*da, 0, 0), 0x3F606060u);
}

// A cut-out holds only what lies on its texture; the rectangle keeps its
// size, so the button is placed and drawn as if the rest were transparent.
TEST(NavBarCache, CutOutsHoldOnlyThePartOnTheTexture) {
  BarFixture f;
  f.Load();
  f.Start();
  TBmpCacheItem* item = f.Bar->Cache().GetItem(u"btn.png");  // 64 x 32
  struct Case {
    TRect Asked;
    int32_t Width, Height;  // of the cut-out; 0: none
    // The rectangle afterwards, relative to the cut-out. From 60 to 8060 on a 64-pixel texture
    // leaves 4 pixels, and the rectangle becomes 0 to 8000. One that starts at -8 stays there,
    // because its visible part begins 8 pixels in.
    TRect Then;
  } cases[] = {
      {{0, 0, 16000, 16000}, 64, 32, {0, 0, 16000, 16000}},
      {{60, 30, 8060, 8030}, 4, 2, {0, 0, 8000, 8000}},
      {{-8, -4, 8, 12}, 8, 12, {-8, -4, 8, 12}},
      {{100, 0, 200, 10}, 0, 0, {0, 0, 100, 10}},
      {{0, 0, 16, 16}, 16, 16, {0, 0, 16, 16}},
  };
  for (const Case& c : cases) {
    for (const bool dimmed : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.Asked.Left << "," << c.Asked.Top << " dimmed " << dimmed);
      TRect r = c.Asked;
      TSysBitmap* cut = item->GetBitmap(r, true, dimmed);
      EXPECT_EQ((std::array<int32_t, 4>{r.Left, r.Top, r.Right, r.Bottom}),
                (std::array<int32_t, 4>{c.Then.Left, c.Then.Top, c.Then.Right, c.Then.Bottom}));
      // A rectangle wholly beside the texture has no bitmap, but it is still moved to the origin,
      // so the caller can place the button by its size.
      if (c.Width == 0) {
        EXPECT_EQ(cut, nullptr);
        continue;
      }
      ASSERT_NE(cut, nullptr);
      EXPECT_EQ(cut->Width(), c.Width);
      EXPECT_EQ(cut->Height(), c.Height);
      EXPECT_EQ(Pixel(*cut, 0, 0), dimmed ? 0x3F606060u : 0xFF606060u);
      // r was rewritten by the first call; looking up the cached cut-out needs the rectangle as it
      // was first asked.
      TRect again = c.Asked;
      EXPECT_EQ(item->GetBitmap(again, true, dimmed), cut) << "kept per rectangle";
    }
  }

  // A grey button whose rectangle reaches past its texture draws as the
  // texture's part with nothing around it.
  std::string text = kBase;
  text.replace(text.find("[Object1]\n"), 10, "[Object1]\nGrayNormal=1\n");
  // On the 64 x 32 texture the area from (56, 24) has just 64 - 56 = 8 columns and 32 - 24 = 8
  // rows left.
  text.replace(text.find("BtnTextureNormalBounds=0,0,16,16"), 32, "BtnTextureNormalBounds=56,24,16,16");
  BarFixture g;
  g.Load(text);
  g.Start();
  const TNavObject& o = g.Bar->Object(0);
  EXPECT_EQ(o.BtnImage[nsNormal]->Width(), 8);
  EXPECT_EQ(o.BtnImage[nsNormal]->Height(), 8);
  // The image's 16 x 16 are centred on the 24 x 24 background at (4, 4);
  // only its top-left 8 x 8 lie on the texture.
  const int32_t x = o.Left + 4, y = o.Top + 4;
  EXPECT_EQ(Pixel(*g.Bar->Picture, x, y), 0xFF606060u);
  EXPECT_EQ(Pixel(*g.Bar->Picture, x + 7, y + 7), 0xFF606060u);
  EXPECT_NE(Pixel(*g.Bar->Picture, x + 8, y + 8), 0xFF606060u);
}

// Memory running out while the description is read refuses it as any other
// fault of the description does: the host then shows no bar.
TEST(NavBarCache, MemoryRunningOutRefusesTheDescription) {
  for (const char* file : {"cells.png", "btn.png"}) {
    SCOPED_TRACE(file);
    BarFixture f;
    const String failing = kFolder + FromUTF8(file);
    // Replaces the fixture's loader, throws for the chosen file and serves the others as before.
    // The bar has to turn bad_alloc into its own EAssertionFailed, the one type the test catches.
    f.Bar->LoadBitmap = [&](TCustomNavBar*, const String& path) -> TRef<TBitmap> {
      if (path == failing) throw std::bad_alloc();
      auto it = f.Tex.Files.find(path);
      return it == f.Tex.Files.end() ? nullptr : TRef<TBitmap>(it->second.Get());
    };
    try {
      f.Load();
      f.Start();
      ADD_FAILURE() << "no error";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(ToUTF8(e.Message()), "Not enough memory for the navigation bar");
    }
    EXPECT_FALSE(f.Bar->Picture);
  }
}

TEST(NavBarCache, NamesStayInsideTheFolder) {
  const char* names[] = {"../cells.png", "sub/../../cells.png", "/etc/passwd", "\\\\server\\x.png", "C:\\x.png",
                         "..\\cells.png"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string text = kBase;
    // Redirects all three cells to the bad name. The loop ends because none of the names begins
    // with "cells.png", so a replaced line no longer matches.
    for (size_t at; (at = text.find("flnm_Texture=cells.png")) != std::string::npos;)
      text.replace(at, 22, std::string("flnm_Texture=") + name);
    BarFixture f;
    f.Load(text);
    f.Start();
    for (const String& asked : f.Tex.Asked) EXPECT_EQ(asked.find(u".."), String::npos) << ToUTF8(asked);
    // The plain joined path must not be asked for either. The bar is still built, with the cells
    // left transparent as for a missing texture.
    EXPECT_EQ(f.Tex.Count(kFolder + FromUTF8(name)), 0);
    ASSERT_TRUE(f.Bar->Picture);
    EXPECT_EQ(Pixel(*f.Bar->Picture, 3, 5) >> 24, 0u);
  }
}

TEST(NavBarCache, LoadWithoutLoadBitmapFails) {
  BarFixture f;
  f.Bar->LoadBitmap = nullptr;
  EXPECT_THROW(f.Load(), EAssertionFailed);
}

// ---- Hostile sizes stay fast and small

TEST(NavBarLimits, LargeGridsAndCountsAnswerQuickly) {
  // Either outcome, a bar or a refusal, is accepted; the time is what counts. 65536 x 65536 is
  // 2^32, which a 32-bit product would wrap to 0 and let pass as a small grid.
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& grid :
       {std::string("ColsCount=4096\nRowsCount=1"), std::string("ColsCount=1000000\nRowsCount=1000000"),
        std::string("ColsCount=-5\nRowsCount=3"), std::string("ColsCount=65536\nRowsCount=65536")}) {
    std::string text = "[Common]\n" + grid + "\n[CellWithObjects]\nCell=1,1\n";
    BarFixture f;
    try {
      f.Load(text);
      f.Start();
    } catch (const EAssertionFailed&) {
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// ---- Factory

TEST(NavBarFactoryHook, KindsChooseTheBar) {
  InstallNavBars();
  // Installing twice must leave a working factory.
  InstallNavBars();
  struct Case {
    const char16_t* Kind;
    bool Video;
  } cases[] = {{u"video", true}, {u"", false}, {u"Video", false}, {u"buttons", false}};
  // Kinds are compared with case, so "Video" gives the plain bar, as do the empty kind and an
  // unknown one.
  for (const Case& c : cases) {
    TRef<TCustomNavBar> bar = NavBarFactory()(c.Kind);
    ASSERT_TRUE(bar) << ToUTF8(c.Kind);
    EXPECT_EQ(dynamic_cast<TVideoNavBar*>(bar.Get()) != nullptr, c.Video) << ToUTF8(c.Kind);
    EXPECT_EQ(dynamic_cast<TNavBar*>(bar.Get()) != nullptr, !c.Video) << ToUTF8(c.Kind);
  }
}

TEST(NavBarFactoryHook, TheBaseOperationsAreAbstractButButtons) {
  // Overrides nothing, so the calls reach the base class itself.
  struct TBare : TCustomNavBar {};
  auto bare = MakeRef<TBare>();
  EXPECT_THROW(bare->Update(0), EAbstractError);
  EXPECT_THROW(bare->MouseEvent(1, 0, 0, 0, 0), EAbstractError);
  EXPECT_THROW(bare->FitToHeight(1), EAbstractError);
  bare->SetButtons({4, 5, 6}, 2);
  EXPECT_EQ(bare->Buttons, (std::vector<int32_t>{4, 5}));
  // A count beyond the list is cut to its length, so 9 with one entry keeps that entry and reads
  // nothing past it.
  bare->SetButtons({4}, 9);
  EXPECT_EQ(bare->Buttons, (std::vector<int32_t>{4}));
}

}  // namespace navbar2_test
