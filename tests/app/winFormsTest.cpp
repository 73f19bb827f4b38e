// Forms with native windows on SDL's offscreen driver: the window follows the
// form and reports back, and SDL input (injected with SDL_PushEvent) becomes
// the form's key, mouse and wheel events.
#include <SDL.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <vector>

#include "app/udScreen.h"
#include "app/winApplication.h"
#include "app/winForms.h"
#include "app/winMouseCursor.h"
#include "common/SdlInputEvents.h"
#include "foundation/ovException.h"
#include "foundation/udStringUtils.h"
#include "platform/win32/winWindows.h"

namespace in_winFormsTest {

using namespace win32;

namespace {

// Everything a form reports, in order.
class TFormLog : public TEventHandler {
 public:
  // Holds plain copies of the event's numbers, so an entry does not depend on the data object
  // after the handler returns.
  struct TEntry {
    int32_t Code;
    uint8_t Action = 0;
    int32_t Key = 0;  // key, button or wheel steps
    TShiftState Shift = 0;
    int32_t X = 0, Y = 0;
  };
  void HandleEvent(TRefObject*, int32_t tag, TRefObject* data) override {
    TEntry e{tag};
    if (tag == feKey) {
      auto* k = static_cast<TKeybordData*>(data);
      e.Action = k->Action;
      e.Key = k->Key;
      e.Shift = k->Shift;
    } else if (tag == feMouse) {
      auto* m = static_cast<ovForms::TMouseData*>(data);
      e.Action = m->Action;
      e.Key = m->Button;
      e.Shift = m->Shift;
      e.X = m->X;
      e.Y = m->Y;
    } else if (tag == feWheel) {
      auto* w = static_cast<TMouseWheelData*>(data);
      e.Key = w->Wheel.VerticalSteps;
      e.X = w->X;
      e.Y = w->Y;
    }
    // The entry is stored before OnEvent runs. A hook that changes the data, such as one setting
    // Key to 0 to consume a key, leaves the logged value as it arrived.
    Entries.push_back(e);
    if (OnEvent) OnEvent(tag, data);
  }
  // Keeps the order in which the events came, so tests can index the result.
  std::vector<TEntry> Of(int32_t code) const {
    std::vector<TEntry> r;
    for (auto& e : Entries)
      if (e.Code == code) r.push_back(e);
    return r;
  }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> r;
    for (auto& e : Entries) r.push_back(e.Code);
    return r;
  }
  std::vector<TEntry> Entries;
  // An optional hook that lets a test act from inside an event, for example while ShowModal has
  // not yet returned.
  std::function<void(int32_t, TRefObject*)> OnEvent;
};

// Sets up SDL and an application object, and offers helpers that inject SDL events. Pushed events
// reach a form only when Pump runs the application's message processing, so a test pushes, pumps
// and then reads the log.
class FormWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_SetModState(KMOD_NONE);
    app_ = new TWinApplication();
    app_->HandleNeeded();
    // The wheel remainder is shared state outside the forms; a leftover part of a notch would
    // shift the next test's counts.
    ResetWheelAccumulator();
  }
  void TearDown() override {
    // The forms go first, and the pump then delivers what they posted while the application still
    // exists. Only after that is the application shut down and its reference released.
    forms_.clear();
    Pump();
    app_->Done();
    app_->Release();
    SDL_SetModState(KMOD_NONE);
    SDL_Quit();
  }
  // The form is owned by forms_ and the returned pointer is only borrowed. A log is attached to
  // the codes 0 to feMouseLeave, so an event numbered above that would not be recorded.
  TOvForm* MakeForm(TRef<TFormLog>* log = nullptr) {
    auto form = TRef<TOvForm>::Adopt(new TOvForm());
    if (log) {
      *log = MakeRef<TFormLog>();
      for (int32_t code = 0; code <= feMouseLeave; ++code) form->Events()->AddHandler(code, log->Get());
    }
    forms_.push_back(form);
    return form.Get();
  }
  // Shows the form, lets the messages of showing it run and empties the log, so a test sees only
  // what it causes itself.
  TOvForm* ShownForm(TRef<TFormLog>* log, RECT bounds = {10, 20, 330, 260}) {
    TOvForm* f = MakeForm(log);
    f->SetBoundsRect(bounds);
    f->SetVisible(true);
    Pump();
    if (log) (*log)->Entries.clear();
    return f;
  }
  // Handling one message can post another, so several rounds are run.
  void Pump() {
    for (int i = 0; i < 3; ++i) app_->ProcessMessages();
  }
  static HWND H(TOvForm* f) { return f->Controller()->Handle(); }
  // SDL events name their window by SDL's id rather than by the native handle.
  static uint32_t Id(TOvForm* f) { return SDL_GetWindowID(GetSDLWindow(H(f))); }
  void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  void Key(TOvForm* f, SDL_Scancode sc, SDL_Keycode sym, uint16_t mod, bool down) {
    Push(sdl_test::KeyEvent(Id(f), sc, sym, mod, down));
  }
  void Text(TOvForm* f, const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = Id(f);
    // The event starts zeroed and the copy leaves out the last byte, so the text stays terminated
    // even when it is cut.
    std::strncpy(e.text.text, utf8, sizeof(e.text.text) - 1);
    Push(e);
  }
  // The clicks value is SDL's click count: 2 marks the press that completes a double click. The id
  // is passed in directly, so a test can send the event to another window than the one holding the
  // capture.
  void Button(uint32_t windowId, bool down, uint8_t clicks, int32_t x, int32_t y, uint8_t button = SDL_BUTTON_LEFT) {
    Push(sdl_test::ButtonEvent(windowId, button, down, clicks, x, y));
  }
  void Motion(uint32_t windowId, int32_t x, int32_t y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = windowId;
    e.motion.x = x;
    e.motion.y = y;
    Push(e);
  }
  void WindowEvent(TOvForm* f, uint8_t ev, int32_t d1 = 0, int32_t d2 = 0) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = Id(f);
    e.window.event = ev;
    e.window.data1 = d1;
    e.window.data2 = d2;
    Push(e);
  }

  TWinApplication* app_ = nullptr;
  std::vector<TRef<TOvForm>> forms_;
};

using FormWindow = FormWindowFixture;

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST_F(FormWindow, FormBecomesAWindowAndFollowsItsReports) {
  TRef<TFormLog> log;
  // Neither setting bounds and caption nor asking for full screen may create the window; the first
  // show does that.
  TOvForm* f = MakeForm(&log);
  // Without a window the form stores its values at once.
  f->SetBoundsRect({40, 50, 360, 290});
  f->SetCaption(u"Slides");
  EXPECT_FALSE(f->Controller()->GetFullScreen());
  auto* c = static_cast<TWinFormController*>(f->Controller());
  EXPECT_FALSE(c->HandleAllocated());
  log->Entries.clear();

  f->SetVisible(true);
  ASSERT_TRUE(c->HandleAllocated());
  SDL_Window* sdl = GetSDLWindow(H(f));
  ASSERT_NE(sdl, nullptr);
  EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Slides");
  EXPECT_TRUE(f->GetVisible());
  // The code one above a property's own constant reports that the property has changed. Bounds and
  // caption were set earlier, so showing the form reports visibility alone.
  EXPECT_EQ(log->Codes(), std::vector<int32_t>{fuVisible + 1});
  EXPECT_EQ(FindFormByHandle(H(f)), f);
  // A resizable bordered window for border style 1.
  EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_BORDERLESS, 0u);
  EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_RESIZABLE, 0u);

  // Changes go to the window and come back as updates.
  log->Entries.clear();
  f->SetCaption(u"Other");
  EXPECT_EQ(f->GetCaption(), u"Other");
  EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Other");
  f->SetBoundsRect({100, 110, 500, 410});
  EXPECT_TRUE(SameRect(f->GetBoundsRect(), RECT{100, 110, 500, 410}));
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(sdl, &x, &y);
  SDL_GetWindowSize(sdl, &w, &h);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 110);
  // The size is the difference of the edges: 500 - 100 = 400 wide and 410 - 110 = 300 high.
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
  auto codes = log->Codes();
  // One change gives one report, even though the value travels to the window and back.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), fuCaption + 1), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), fuPosition + 1), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), fuSize + 1), 1);

  // The window manager moves, resizes and focuses the window.
  log->Entries.clear();
  WindowEvent(f, SDL_WINDOWEVENT_MOVED, 7, 8);
  WindowEvent(f, SDL_WINDOWEVENT_SIZE_CHANGED, 200, 150);
  WindowEvent(f, SDL_WINDOWEVENT_FOCUS_GAINED);
  Pump();
  // The move puts the corner at 7, 8, and the size 200 x 150 then gives the far corner 207, 158.
  EXPECT_TRUE(SameRect(f->GetBoundsRect(), RECT{7, 8, 207, 158}));
  EXPECT_TRUE(f->GetActiveFlag());
  EXPECT_TRUE(f->IsActive());
  // The platform also asks the form to adjust the bounds the window manager
  // chose (and its minimum size); those questions are not reports.
  codes = log->Codes();
  std::erase(codes, feAdjustBounds);
  EXPECT_EQ(codes, (std::vector<int32_t>{fuPosition + 1, fuSize + 1, fuActivated + 1}));
  EXPECT_EQ(f->GetClientSize().Width, 200);

  // A hidden form keeps a state change for its next show.
  log->Entries.clear();
  // Focus is taken away and pumped before hiding, which fixes the order of the two reports checked
  // below.
  WindowEvent(f, SDL_WINDOWEVENT_FOCUS_LOST);
  Pump();
  f->SetVisible(false);
  EXPECT_FALSE(f->GetVisible());
  EXPECT_FALSE(IsWindowVisible(H(f)));
  EXPECT_EQ(log->Codes(), (std::vector<int32_t>{fuDeactivated + 1, fuVisible + 1}));
  // The controller answers false while the window is hidden. The form stores the state all the
  // same, and the show further down applies it.
  EXPECT_FALSE(c->SetWindowState(wsMaximized));
  f->SetWindowState(wsMaximized);
  EXPECT_EQ(f->GetWindowState(), wsMaximized);
  f->SetVisible(true);
  EXPECT_TRUE(IsZoomed(H(f)));
}

TEST_F(FormWindow, BorderStylesAndZOrderReachTheWindow) {
  TRef<TFormLog> log;
  TOvForm* f = ShownForm(&log);
  f->SetBorderStyle(0);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(H(f), GWL_STYLE)) & WS_POPUP, WS_POPUP);
  // The style event comes again once the frame is final.
  EXPECT_EQ(log->Of(fuBorderStyle + 1).size(), 2u);
  f->SetBorderStyle(1);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(H(f), GWL_STYLE)) & WS_THICKFRAME, WS_THICKFRAME);
  f->SetZOrder(1);
  EXPECT_EQ(f->GetZOrder(), 1);
  EXPECT_NE(static_cast<DWORD>(GetWindowLongPtrW(H(f), GWL_EXSTYLE)) & WS_EX_TOPMOST, 0u);
  // Someone else rewriting the style keeps only the bits the form leaves free.
  SetWindowLongPtrW(H(f), GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VSCROLL));
  DWORD s = static_cast<DWORD>(GetWindowLongPtrW(H(f), GWL_STYLE));
  EXPECT_EQ(s & WS_POPUP, 0u);
  EXPECT_EQ(s & WS_THICKFRAME, WS_THICKFRAME);
  EXPECT_EQ(s & WS_VSCROLL, WS_VSCROLL);
}

TEST(FormStyles, TableOfBorderStylesAndIcons) {
  // Border style and icons together decide the bits. Style 5 keeps the minimise box but has no
  // maximise box, style 6 has neither, and style 0 ignores the icons altogether.
  struct TCase {
    uint8_t border, icons;
    DWORD style, ex;
  } cases[] = {
      {0, 7, WS_POPUP, WS_EX_CONTROLPARENT},
      {1, 7, 0x06C40000u | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT},
      {2, 1, 0x06C40000u | WS_SYSMENU, WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT},
      {3, 9, 0x06C40000u | WS_SYSMENU,
       WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT | WS_EX_CONTEXTHELP},
      {4, 7, WS_POPUP | WS_BORDER, WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_CONTROLPARENT},
      {5, 7, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT},
      {6, 7, WS_CAPTION | WS_SYSMENU, WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT},
      {1, 6, 0x06C40000u, WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT},  // boxes need the system menu
  };
  // No window is made here: the styles are computed from the form's properties alone, so one form
  // can serve all the rows.
  auto form = TRef<TOvForm>::Adopt(new TOvForm());
  for (const TCase& c : cases) {
    form->SetBorderStyle(c.border);
    form->SetBorderIcons(c.icons);
    uint32_t style = 0, ex = 0;
    ComputeFormStyles(*form, style, ex);
    EXPECT_EQ(style, c.style) << int(c.border) << "/" << int(c.icons);
    EXPECT_EQ(ex, c.ex) << int(c.border) << "/" << int(c.icons);
  }
  form->SetBorderStyle(1);
  form->SetZOrder(1);
  // The two state bits are independent, and both are carried over into the window style.
  form->SetWindowState(wsMinimized | wsMaximized);
  uint32_t style = 0, ex = 0;
  ComputeFormStyles(*form, style, ex);
  EXPECT_EQ(style & (WS_MINIMIZE | WS_MAXIMIZE), WS_MINIMIZE | WS_MAXIMIZE);
  EXPECT_EQ(ex & WS_EX_TOPMOST, WS_EX_TOPMOST);
  // Style 7 lies just past the known ones and raises an assertion instead of giving some default
  // frame.
  form->SetBorderStyle(7);
  EXPECT_THROW(ComputeFormStyles(*form, style, ex), EAssertionFailed);
}

TEST(FormStyles, AltCodesBecomeCharacters) {
  // The code page is shared by the whole process, so the old one is put back at the end.
  uint32_t saved = AnsiCodePage();
  SetAnsiCodePage(1252);
  // Mode 2 reads the number in the ANSI code page set above, where 128 is the euro sign. Mode 3
  // reads code page 437, where 130 is e acute and the values below 32 are symbols. Numbers outside
  // 1 to 255, here 0 and 256, give no character.
  struct TCase {
    int32_t value, mode;
    char16_t c;
  } cases[] = {
      {233, 2, 0x00E9}, {128, 2, 0x20AC}, {130, 3, 0x00E9},  // code page 437
      {1, 3, 0x263A},   {31, 3, 0x25BC},  {32, 2, u' '},      {0, 2, 0}, {256, 3, 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(AltCodeToChar(c.value, c.mode), c.c) << c.value;
  SetAnsiCodePage(saved);
}

TEST_F(FormWindow, KeysGiveVirtualKeysAndCharacters) {
  TRef<TFormLog> log;
  TOvForm* f = ShownForm(&log);
  // A handler that consumes the key down of B.
  log->OnEvent = [](int32_t code, TRefObject* data) {
    auto* k = static_cast<TKeybordData*>(data);
    if (code == feKey && k->Action == kaKeyDown && k->Key == 'B') k->Key = 0;
  };
  // Characters come from two sources. Printable ones arrive as SDL text, while Enter, Escape and
  // Ctrl with a letter have no text and get theirs from the key itself: Ctrl+C is the third
  // letter, so 3. The virtual key follows the key and not the text, so "e acute" typed on the 2
  // key still reports '2'.
  struct TCase {
    const char* name;
    SDL_Scancode sc;
    SDL_Keycode sym;
    uint16_t mod;
    const char* text;  // SDL's text input for the key, nullptr for none
    uint16_t vk;
    TShiftState shift;
    std::vector<int32_t> chars;  // characters the form receives
  } cases[] = {
      {"a", SDL_SCANCODE_A, SDLK_a, 0, "a", 'A', 0, {u'a'}},
      {"Shift+a", SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, "A", 'A', ssShift, {u'A'}},
      {"Ctrl+c", SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL, nullptr, 'C', ssCtrl, {3}},
      {"Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, nullptr, VK_RETURN, 0, {13}},
      {"Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, nullptr, VK_ESCAPE, 0, {27}},
      {"F5", SDL_SCANCODE_F5, SDLK_F5, 0, nullptr, VK_F1 + 4, 0, {}},
      {"Left", SDL_SCANCODE_LEFT, SDLK_LEFT, 0, nullptr, VK_LEFT, 0, {}},
      {"PgUp", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0, nullptr, VK_PRIOR, 0, {}},
      {"Alt+x", SDL_SCANCODE_X, SDLK_x, KMOD_LALT, "x", 'X', ssAlt, {u'x'}},
      {"e acute", SDL_SCANCODE_2, SDLK_2, 0, "\xC3\xA9", '2', 0, {0xE9}},
      {"consumed b", SDL_SCANCODE_B, SDLK_b, 0, "b", 'B', 0, {}},
  };
  for (const TCase& c : cases) {
    log->Entries.clear();
    // The modifiers are set both in SDL's global state and in the event, as with a real key press.
    // They are cleared after each row so that the next one starts without them.
    SDL_SetModState(static_cast<SDL_Keymod>(c.mod));
    Key(f, c.sc, c.sym, c.mod, true);
    if (c.text) Text(f, c.text);
    Key(f, c.sc, c.sym, c.mod, false);
    Pump();
    SDL_SetModState(KMOD_NONE);
    auto keys = log->Of(feKey);
    // At least the key down and the key up must be there; characters, if any, lie between them.
    ASSERT_GE(keys.size(), 2u) << c.name;
    EXPECT_EQ(keys.front().Action, kaKeyDown) << c.name;
    EXPECT_EQ(keys.front().Key, c.vk) << c.name;
    EXPECT_EQ(keys.front().Shift, c.shift) << c.name;
    EXPECT_EQ(keys.back().Action, kaKeyUp) << c.name;
    EXPECT_EQ(keys.back().Key, c.vk) << c.name;
    std::vector<int32_t> chars;
    for (auto& k : keys)
      if (k.Action == kaChar) chars.push_back(k.Key);
    EXPECT_EQ(chars, c.chars) << c.name;
  }
}

TEST_F(FormWindow, AltKeypadCodeGivesItsCharacterWhenAltIsReleased) {
  uint32_t saved = AnsiCodePage();
  SetAnsiCodePage(1252);
  TRef<TFormLog> log;
  TOvForm* f = ShownForm(&log);
  // Num Lock is on, so the keypad keys stand for digits.
  const uint16_t alt = KMOD_LALT | KMOD_NUM;
  SDL_SetModState(static_cast<SDL_Keymod>(alt));
  Key(f, SDL_SCANCODE_LALT, SDLK_LALT, alt, true);
  // The digits 0233 begin with a zero, which selects the ANSI code page: 233 in code page 1252 is
  // E9.
  const SDL_Scancode digits[] = {SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_3};
  for (SDL_Scancode d : digits) {
    // No key symbol is given, so the digit has to be recognised by its scan code.
    Key(f, d, SDLK_UNKNOWN, alt, true);
    Key(f, d, SDLK_UNKNOWN, alt, false);
  }
  // Releasing Alt ends the number. The single character expected below shows that the digits gave
  // none of their own.
  Key(f, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_NUM, false);
  Pump();
  SDL_SetModState(KMOD_NONE);
  std::vector<int32_t> chars;
  for (auto& k : log->Of(feKey))
    if (k.Action == kaChar) chars.push_back(k.Key);
  EXPECT_EQ(chars, std::vector<int32_t>{0xE9});
  SetAnsiCodePage(saved);
}

TEST_F(FormWindow, DoubleClickGivesPressThenDoubleClick) {
  TRef<TFormLog> log;
  TOvForm* f = ShownForm(&log);
  Button(Id(f), true, 1, 30, 40);
  Button(Id(f), false, 1, 30, 40);
  Button(Id(f), true, 2, 30, 40);
  Button(Id(f), false, 2, 30, 40);
  Button(Id(f), true, 1, 5, 6, SDL_BUTTON_RIGHT);
  Button(Id(f), false, 1, 5, 6, SDL_BUTTON_RIGHT);
  Pump();
  auto m = log->Of(feMouse);
  // Six button events give seven reports, because the second left press is reported as a press and
  // then as a double click.
  ASSERT_EQ(m.size(), 7u);
  const uint8_t actions[] = {maPress, maRelease, maPress, maDoubleClick, maRelease, maPress, maRelease};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(m[i].Action, actions[i]) << i;
  EXPECT_EQ(m[0].Key, mbLeft);
  // The shift state describes the buttons after the event: the press already includes the left
  // button and the release no longer does.
  EXPECT_EQ(m[0].Shift & ssLeft, ssLeft);
  EXPECT_EQ(m[1].Shift & ssLeft, 0);
  EXPECT_EQ(m[3].X, 30);
  EXPECT_EQ(m[3].Y, 40);
  EXPECT_EQ(m[5].Key, mbRight);
}

TEST_F(FormWindow, CaptureHoldsWhileDraggingOutside) {
  TRef<TFormLog> log;
  // The two windows lie side by side without overlapping, and their different origins make a
  // missing conversion of coordinates visible.
  TOvForm* a = ShownForm(&log, {10, 20, 330, 260});
  TRef<TFormLog> logB;
  TOvForm* b = ShownForm(&logB, {600, 20, 800, 220});
  Button(Id(a), true, 1, 50, 60);
  Pump();
  EXPECT_TRUE(a->HasMouseCapture());
  EXPECT_EQ(FormCaptureWindow, H(a));
  // The mouse leaves a and moves over b, and beyond the screen's edge.
  Motion(Id(b), 15, 16);
  Motion(Id(a), -40, 900);
  // The release is sent to b but has to reach a, since a holds the capture; it also ends that
  // capture.
  Button(Id(b), false, 1, 20, 21);
  Pump();
  EXPECT_TRUE(logB->Of(feMouse).empty());
  auto m = log->Of(feMouse);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[1].Action, maMove);
  // The point 15, 16 in b is 615, 36 on the screen. Taking off a's origin 10, 20 leaves 605, 16.
  EXPECT_EQ(m[1].X, 600 + 15 - 10);  // in a's client coordinates
  EXPECT_EQ(m[1].Y, 20 + 16 - 20);
  EXPECT_EQ(m[2].X, -40);
  EXPECT_EQ(m[2].Y, 900);
  EXPECT_EQ(m[3].Action, maRelease);
  EXPECT_FALSE(a->HasMouseCapture());
  EXPECT_EQ(GetCapture(), 0);
  EXPECT_EQ(FormCaptureWindow, 0);
  // Capture changes are announced.
  auto codes = log->Codes();
  // Once when the capture is gained and once when it is lost.
  EXPECT_GE(std::count(codes.begin(), codes.end(), fuCaptureChanged + 1), 2);
}

TEST_F(FormWindow, WheelDeltasAccumulateInWholeNotches) {
  TRef<TFormLog> log;
  TOvForm* f = ShownForm(&log, {100, 100, 400, 300});
  auto wheel = [&](int32_t delta) {
    // The message carries the delta in the high word and the point in screen coordinates.
    SendMessageW(H(f), WM_MOUSEWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(150, 170));
  };
  // A step is 120 units, and the remainder passes from row to row, so their order matters. The -10
  // left by -130 joins -110 to make a full step back. Later 50 + 50 = 100 gives nothing until the
  // next 20 completes 120.
  struct TCase {
    std::vector<int32_t> deltas;
    std::vector<int32_t> steps;
  } cases[] = {
      {{60, 60}, {1}},
      {{360}, {3}},
      {{-130}, {-1}},  // leaves -10
      {{-110}, {-1}},
      {{50, 50}, {}},
      {{20}, {1}},
  };
  for (const TCase& c : cases) {
    log->Entries.clear();
    for (int32_t d : c.deltas) wheel(d);
    std::vector<int32_t> steps;
    for (auto& e : log->Of(feWheel)) steps.push_back(e.Key);
    EXPECT_EQ(steps, c.steps);
  }
  // Through SDL: half notches add up; the point is in client coordinates.
  log->Entries.clear();
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = Id(f);
  // Half a notch counts as 60, so the two events together make one step. The rows above end with
  // no remainder, which this relies on.
  e.wheel.preciseY = 0.5f;
  e.wheel.mouseX = 30;
  e.wheel.mouseY = 40;
  Push(e);
  Push(e);
  Pump();
  auto w = log->Of(feWheel);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].Key, 1);
  EXPECT_EQ(w[0].X, 30);
  EXPECT_EQ(w[0].Y, 40);
}

TEST_F(FormWindow, FullScreenCoversTheMonitorAndRestores) {
  TRef<TFormLog> log;
  RECT start{100, 120, 500, 420};
  TOvForm* f = ShownForm(&log, start);
  // (The screen object keeps the monitors of its first use: this test needs
  // a process of its own, as ctest runs it.)
  udScreen::TMonitor* mon = Screen()->MonitorFromRect(start);
  ASSERT_NE(mon, nullptr);
  RECT monitor;
  udScreen::TMonitor::GetBoundsRect(mon, monitor);
  f->SetFullScreen(true);
  EXPECT_TRUE(f->GetFullScreen());
  // Full screen is made of a borderless style and the maximised state, so both have to be undone
  // on the way back.
  EXPECT_EQ(f->GetBorderStyle(), 0);
  EXPECT_EQ(f->GetWindowState() & wsMaximized, wsMaximized);
  EXPECT_TRUE(SameRect(f->GetBoundsRect(), monitor));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(H(f), GWL_STYLE)) & WS_POPUP, WS_POPUP);
  f->SetFullScreen(false);
  EXPECT_FALSE(f->GetFullScreen());
  EXPECT_EQ(f->GetBorderStyle(), 1);
  EXPECT_EQ(f->GetWindowState(), 0);
  EXPECT_TRUE(SameRect(f->GetBoundsRect(), start));
  // A maximised form stays maximised after full screen.
  f->SetWindowState(wsMaximized);
  f->SetFullScreen(true);
  f->SetFullScreen(false);
  EXPECT_EQ(f->GetWindowState(), wsMaximized);
  // Off every monitor: nothing happens, and the flag stays clear. (Smaller
  // than the desktop: a top-level window is never larger.)
  f->SetWindowState(0);
  // A rectangle of 200 x 200 far from the desktop, so no monitor can be found for it.
  RECT away{-30000, -30000, -29800, -29800};
  f->SetBoundsRect(away);
  f->SetFullScreen(true);
  EXPECT_FALSE(f->GetFullScreen());
  EXPECT_EQ(f->GetBorderStyle(), 1);
  EXPECT_TRUE(SameRect(f->GetBoundsRect(), away));
}

TEST_F(FormWindow, ModalFormDisablesItsOwnerAndReturnsItsResult) {
  TRef<TFormLog> ownerLog;
  TOvForm* owner = ShownForm(&ownerLog);
  TRef<TFormLog> log;
  TOvForm* dialog = MakeForm(&log);
  int32_t result = 0;
  bool ownerWasDisabled = false;
  bool pushed = false;
  // ShowModal returns only after the dialog has closed, so the input is pushed from this hook, at
  // the moment the dialog reports that it is visible.
  log->OnEvent = [&](int32_t code, TRefObject* data) {
    // Hiding the dialog gives the same report again; the visibility test and the flag keep the
    // input from being pushed twice.
    if (code == fuVisible + 1 && dialog->GetVisible() && !pushed) {
      pushed = true;
      ownerWasDisabled = !IsWindowEnabled(H(owner));
      EXPECT_EQ(owner->Controller()->ModalChild(), dialog->Controller());
      // A click on the owner is not delivered; Escape closes the dialog.
      Button(Id(owner), true, 1, 5, 5);
      Button(Id(owner), false, 1, 5, 5);
      Key(dialog, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, true);
    }
    if (code == feKey) {
      auto* k = static_cast<TKeybordData*>(data);
      if (k->Action == kaKeyDown && k->Key == VK_ESCAPE) {
        result = 2;
        dialog->Close();
      }
    }
  };
  dialog->ShowModal(owner);
  EXPECT_TRUE(pushed);
  EXPECT_TRUE(ownerWasDisabled);
  EXPECT_EQ(result, 2);
  EXPECT_FALSE(dialog->GetVisible());
  EXPECT_TRUE(IsWindowEnabled(H(owner)));
  EXPECT_EQ(owner->Controller()->ModalChild(), nullptr);
  // The owner's log was empty before the dialog opened, so this shows that the click was dropped
  // and not merely delayed past the closing.
  EXPECT_TRUE(ownerLog->Of(feMouse).empty());
  EXPECT_EQ(static_cast<TWinFormController*>(dialog->Controller())->ModalOwner(), nullptr);
}

// Voluntary context switches of the calling thread so far: one for each
// time it slept.
long ThreadSleeps() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// The modal loop sleeps until a message comes: a call posted from another
// thread a while later ends it, and meanwhile the thread wakes a few times
// at most (the layer's wait gives up after 100 ms), not once a millisecond.
TEST_F(FormWindow, ModalLoopSleepsUntilAMessageComes) {
  TOvForm* owner = ShownForm(nullptr);
  TOvForm* dialog = MakeForm();
  std::atomic<bool> go{false};
  // Waits until the dialog is open, then another 300 ms, and posts the closing call. Close itself
  // runs on the thread of the modal loop, not on this one.
  std::thread poster([&] {
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app_->PostCall([dialog](TRefObject*, int32_t, TRefObject*) { dialog->Close(); }, nullptr, 0);
  });
  std::atomic<long> before{0};
  std::chrono::steady_clock::time_point start;
  TRef<TFormLog> log = MakeRef<TFormLog>();
  log->OnEvent = [&](int32_t code, TRefObject*) {
    // Counting and timing start once the dialog is visible, and go is set last, so the poster
    // cannot begin before both start values are stored.
    if (code == fuVisible + 1 && dialog->GetVisible() && !go.load()) {
      before = ThreadSleeps();
      start = std::chrono::steady_clock::now();
      go = true;
    }
  };
  dialog->Events()->AddHandler(fuVisible + 1, log.Get());
  dialog->ShowModal(owner);
  const long sleeps = ThreadSleeps() - before.load();
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The thread uses local variables of this test and must have ended before they go out of scope.
  poster.join();
  EXPECT_TRUE(go.load());
  EXPECT_FALSE(dialog->GetVisible());
  EXPECT_GE(waited, 300);
  // For a wait of 300 ms the limit is 300 / 50 + 10 = 16 sleeps. A loop that woke every
  // millisecond would reach about 300.
  EXPECT_LE(sleeps, waited / 50 + 10) << "the loop woke " << sleeps << " times in " << waited << " ms";
}

// The pointer leaving the window reaches the form as feMouseLeave.
TEST_F(FormWindow, LeavingTheWindowIsAFormEvent) {
  TRef<TFormLog> log;
  TOvForm* f = ShownForm(&log);
  // The pointer has to be inside before it can leave; this move is also the one mouse event
  // counted below.
  Motion(Id(f), 5, 5);
  WindowEvent(f, SDL_WINDOWEVENT_LEAVE);
  Pump();
  EXPECT_EQ(log->Of(feMouseLeave).size(), 1u);
  EXPECT_EQ(log->Of(feMouse).size(), 1u);
}

TEST_F(FormWindow, CloseActionsHideFreeOrMinimise) {
  // Hide and free: hidden at once, freed when the posted message arrives.
  struct TFreeForm : TOvForm {
    bool* Freed;
    explicit TFreeForm(bool* freed) : Freed(freed) {}
    void CloseQuery(uint8_t& action) override { action = caFree; }
    void Dispose() override {
      *Freed = true;
      TOvForm::Dispose();
    }
  };
  bool freed = false;
  auto* f = new TFreeForm(&freed);  // the posted message releases this reference
  f->SetVisible(true);
  HWND h = H(f);
  SendMessageW(h, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(h));
  // Still alive here: the form is not destroyed inside its own close message, only when the posted
  // one is pumped.
  EXPECT_FALSE(freed);
  Pump();
  EXPECT_TRUE(freed);
  EXPECT_FALSE(IsWindow(h));

  struct TMinForm : TOvForm {
    void CloseQuery(uint8_t& action) override { action = caMinimize; }
  };
  auto m = TRef<TMinForm>::Adopt(new TMinForm());
  m->SetVisible(true);
  // Minimising on close must show both in the form's state and in the window itself.
  m->Close();
  EXPECT_EQ(m->GetWindowState(), wsMinimized);
  EXPECT_TRUE(IsIconic(H(m.Get())));
}

TEST_F(FormWindow, PopupShowsWithoutActivationAndRefusesMouseActivation) {
  TOvForm* f = MakeForm();
  // Show makes a popup, which must not take activation when it is clicked. SetVisible afterwards
  // turns the same form into an ordinary window that may.
  f->Show(nullptr);
  EXPECT_TRUE(f->IsPopup());
  EXPECT_TRUE(f->GetVisible());
  EXPECT_EQ(SendMessageW(H(f), WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);
  f->SetVisible(true);
  EXPECT_NE(SendMessageW(H(f), WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);
}

TEST_F(FormWindow, CursorIdsAndTheLayeredFallback) {
  TOvForm* f = MakeForm();
  f->SetVisible(true);
  EXPECT_TRUE(SetCursorById(kCursorNone));
  EXPECT_EQ(GetCursor(), 0);
  // Whichever way the call reports id 12, the arrow has to be the current cursor afterwards.
  EXPECT_TRUE(SetCursorById(12) || GetCursor() == LoadSystemCursor(IDC_ARROW));
  EXPECT_EQ(GetCursor(), LoadSystemCursor(IDC_ARROW));
  EXPECT_EQ(CursorHandleOfId(3), LoadSystemCursor(IDC_IBEAM));
  f->SetCursor(4);
  EXPECT_EQ(f->GetCursor(), 4);
  // The window asks for its cursor over its client area.
  EXPECT_EQ(SendMessageW(H(f), WM_SETCURSOR, static_cast<WPARAM>(H(f)), MAKELPARAM(1, 0)), 1);
  EXPECT_EQ(GetCursor(), LoadSystemCursor(IDC_HAND));
  uint32_t px[4] = {0xFF0000FF, 0x80FF0000, 0, 0xFFFFFFFF};
  int32_t id = CursorFromPixels(px, 2, 2, 0, 0);
  // Custom cursors are numbered from kFirstCustomCursor upwards, which keeps them apart from the
  // built-in ids. A picture without width gives 0 instead of an id.
  EXPECT_GE(id, kFirstCustomCursor);
  EXPECT_NE(CursorHandleOfId(id), 0);
  EXPECT_EQ(CursorFromPixels(px, 0, 2, 0, 0), 0);
  // Layered content is not available on this window layer.
  EXPECT_FALSE(f->Controller()->SetLayeredImage(px, 2, 2, 256));
  EXPECT_FALSE(f->Controller()->SetTaskbarProgress(5, 0.5f));
}

TEST(LayeredPixels, OpacityScalesAlphaAndPremultiplies) {
  uint32_t px[3] = {0xFFC80000u, 0xFF102030u, 0x80FF8040u};  // alpha 255 red 200, opaque, half
  // An opacity of 128 out of 256 halves the alpha: 255 becomes 127, rounded down, and 128 becomes
  // 64. The colour is then scaled by the new alpha, so red 200 ends at 99.
  PrepareLayeredPixels(px, 3, 128);
  EXPECT_EQ(px[0] >> 24, 127u);
  EXPECT_EQ((px[0] >> 16) & 0xFF, 99u);
  uint32_t opaque[1] = {0xFF102030u};
  PrepareLayeredPixels(opaque, 1, 256);
  EXPECT_EQ(opaque[0], 0xFF102030u);  // a pixel that stays at 255 keeps its colours
  EXPECT_EQ(px[2] >> 24, 64u);
}

TEST_F(FormWindow, MessageAnswersOfTheFormWindow) {
  TRef<TFormLog> log;
  TOvForm* f = ShownForm(&log);
  HWND h = H(f);
  // Alt+letter without a menu closes the menu mode quietly.
  EXPECT_EQ(SendMessageW(h, WM_MENUCHAR, 'x', 0), MNC_CLOSE << 16);
  // Sizing rectangles go through the form's adjust event.
  log->OnEvent = [](int32_t code, TRefObject* data) {
    if (code == feAdjustBounds) static_cast<TAdjustBoundsData*>(data)->Rect.right = 123;
  };
  RECT sizing{1, 2, 3, 4};
  SendMessageW(h, WM_SIZING, 0, reinterpret_cast<LPARAM>(&sizing));
  // The form's change is written back into the rectangle the sender passed, which is how it takes
  // effect on the sizing.
  EXPECT_EQ(sizing.right, 123);
  log->OnEvent = nullptr;
  // A press on the frame is announced.
  log->Entries.clear();
  SendMessageW(h, WM_NCLBUTTONDOWN, 2, 0);
  EXPECT_EQ(log->Codes(), std::vector<int32_t>{fuFrameMouseDown + 1});
  // The close button hides the form; the window stays.
  log->Entries.clear();
  // Without an override of CloseQuery, closing only hides the form.
  SendMessageW(h, WM_CLOSE, 0, 0);
  EXPECT_FALSE(f->GetVisible());
  EXPECT_TRUE(IsWindow(h));
  // Leaving the taskbar decision to the window re-creates it.
  f->SetVisible(true);
  f->SetShowInTaskbar(true);
  EXPECT_TRUE(f->GetShowInTaskbar());
  // The handle is asked for anew, because h names the window from before the change.
  EXPECT_TRUE(IsWindowVisible(H(f)));
  EXPECT_EQ(FindFormByHandle(H(f)), f);
  // Input to a disabled window is not delivered.
  log->Entries.clear();
  EnableWindow(H(f), FALSE);
  // Sent straight to the window, past the usual routing of input, so the form's window itself has
  // to refuse it while disabled.
  SendMessageW(H(f), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
  SendMessageW(H(f), WM_KEYDOWN, 'A', 1);
  EXPECT_TRUE(log->Of(feMouse).empty());
  EXPECT_TRUE(log->Of(feKey).empty());
  EnableWindow(H(f), TRUE);
}

// The window's composition notices reach the form's text-input client as a
// start and an end, in order; without a client they do nothing.
TEST_F(FormWindow, CompositionNoticesReachTheInputClient) {
  // The text methods return fixed answers, since only the notices passed to OnNotify matter here.
  class TRecordingClient : public TTextInputClient {
   public:
    bool ReplaceText(StringView, int32_t, int32_t) override { return true; }
    String GetText(int32_t, int32_t) override { return {}; }
    int32_t TextLength() override { return 0; }
  };
  TOvForm* f = ShownForm(nullptr);
  SendMessageW(H(f), WM_IME_STARTCOMPOSITION, 0, 0);  // no client yet
  SendMessageW(H(f), WM_IME_ENDCOMPOSITION, 0, 0);
  auto client = MakeRef<TRecordingClient>();
  std::vector<int32_t> kinds;
  client->OnNotify = [&](TTextInputClient*, int32_t kind, int32_t) { kinds.push_back(kind); };
  f->Controller()->SetInputClient(client.Get());
  SendMessageW(H(f), WM_IME_STARTCOMPOSITION, 0, 0);
  SendMessageW(H(f), WM_IME_ENDCOMPOSITION, 0, 0);
  EXPECT_EQ(kinds, (std::vector<int32_t>{tinBeginKey, tinEndKey}));
  // The client and the list it fills are local while the form lives until TearDown, so the client
  // is detached first.
  f->Controller()->SetInputClient(nullptr);
}

}  // namespace in_winFormsTest
