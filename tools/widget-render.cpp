// widget-render SCENE OUT.png [--dpi N] [--text T] [--window]
//
// Paints one widget scene on a real self-drawn form through the GDI drawer
// and writes the pixels its window presents as PNG. Scenes: message (a
// message box), password (an input box with typed characters), popup (the
// open item menu of a combo box: the popup window itself), combo, list,
// edit (an edit text control with a selection and the caret) and frameedit
// (the boxed edit field). --dpi scales the controls as on a screen of that
// many dots per inch; --text replaces the scene's text. Prints the layout:
// "size W H", one "region NAME L T R B" per control of interest (window
// pixels), "font FILE INDEX SIZE" of the scene's text (SIZE in points at 96
// DPI) and, for the edit scenes, "text X Y" (the text layout's top left),
// "carets X0 .. Xn" (the caret x of every index, layout pixels), "posfromx
// I0 .. In" (the index a pointer at each of those x lands on) and "caret X Y
// W H". --window keeps the form open until it is closed and
// prints "window ID" (the X window) once it is shown.
//
// Runs on SDL's offscreen driver unless a display is set (then on it).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "PngWrite.h"
#include "WindowCapture.h"
#include "app/ovTimer2.h"
#include "app/winApplication.h"
#include "forms/ovDrawFormServices.h"
#include "forms/winDrawForm.h"
#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "platform/win32/winFonts.h"
#include "platform/win32/winGdi.h"
#include "text/ovTextServices.h"
#include "text/winFontUtils.h"
#include "widgets/ovFrameComboBox.h"
#include "widgets/ovFrameEdit.h"
#include "widgets/ovFrameInputBox.h"
#include "widgets/ovFrameListBox.h"
#include "widgets/ovFrameMessageBox.h"
#include "widgets/ovPopupForm.h"
#include "widgets/ovStdFrameEdit.h"

// Last: the X11 headers it brings define macros that clash with names above.
#include <SDL_syswm.h>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: widget-render message|password|popup|combo|list|edit|frameedit OUT.png [--dpi N] [--text T] "
               "[--window]\n");
  return 2;
}

struct TOptions {
  std::string scene, out;
  double dpi = 96;
  bool hasText = false;
  String text;
  bool window = false;
};

TOptions g_opt;
int g_status = 0;
TFormServices* g_lastForm = nullptr;  // the newest form made through the allocator

TDrawFormServices* DrawServices(TFormServices* s) { return dynamic_cast<TDrawFormServices*>(s); }

win32::HWND FormHandle(TFormServices* s) {
  TDrawFormServices* d = DrawServices(s);
  return d && d->Form && d->Form->Controller() ? d->Form->Controller()->Handle() : 0;
}

String SceneText(const char16_t* fallback) { return g_opt.hasText ? g_opt.text : String(fallback); }

TPoint WindowPoint(TFrameControl* c) {
  TPoint p{0, 0};
  for (TFrameControl* x = c; x && x->Parent; x = x->Parent) {
    const TPoint q = x->GetPosition();
    p.X += q.X;
    p.Y += q.Y;
  }
  return p;
}

void PrintRegion(const char* name, TFrameControl* c) {
  if (!c) return;
  const TPoint p = WindowPoint(c);
  std::printf("region %s %d %d %d %d\n", name, p.X, p.Y, p.X + c->Width, p.Y + c->Height);
}

void PrintFont(TFrameControl* c) {
  TFontParams font;
  c->GetFont(font);
  std::string file = "?";
  int index = 0;
  if (win32::HFONT f = CreateFontHandle(font)) {
    String family;
    if (!win32::GetFontFileInfo(f, file, index, family)) file = "?";
    win32::DeleteObject(f);
  }
  std::printf("font %s %d %.4f\n", file.c_str(), index, double(font.Size));
}

void PrintEdit(TFrameEditText* edit) {
  PrintRegion("edit-text", edit);
  PrintFont(edit);
  const TPoint p = WindowPoint(edit);
  std::printf("text %d %d\n", p.X - edit->ScrollX, p.Y);
  // The caret x of every index and where the pointer at each of them lands.
  std::printf("carets");
  for (int32_t i = 0; i <= edit->Length(); ++i) std::printf(" %d", edit->Store->GetCaretX(i));
  std::printf("\nposfromx");
  for (int32_t i = 0; i <= edit->Length(); ++i) std::printf(" %d", edit->PosFromX(edit->Store->GetCaretX(i) - edit->ScrollX));
  std::printf("\n");
  if (edit->CaretShown) {
    const int32_t w = edit->ScaleX(1);
    const int32_t h = edit->Store && edit->Store->Metrics.Height ? edit->Store->Metrics.Height : edit->Height;
    std::printf("caret %d %d %d %d\n", p.X + edit->CaretViewX - w / 2, p.Y, w, h);
  }
}

// Flushes the form, writes its pixels and, with --window, keeps it open
// (a modal form's own loop keeps it when modal is set).
void Capture(TFormServices* services, bool modal = false) {
  TDrawFormServices* d = DrawServices(services);
  const win32::HWND hwnd = FormHandle(services);
  if (!d || !hwnd) {
    std::fprintf(stderr, "widget-render: the scene has no window\n");
    g_status = 4;
    return;
  }
  for (int i = 0; i < 5; ++i) Application->ProcessMessages();
  d->Form->BeginUpdate(1);
  d->Form->FormDevice()->InvalidateRect({0, 0, d->Form->Root->Width, d->Form->Root->Height});
  d->Form->EndUpdate();
  const int32_t w = d->Form->Root->Width, h = d->Form->Root->Height;
  std::printf("size %d %d\n", w, h);
  std::fflush(stdout);
  std::vector<uint8_t> rgba, png;
  if (!ReadWindow(hwnd, w, h, rgba) || !pngwrite::EncodePng(w, h, rgba, png)) {
    std::fprintf(stderr, "widget-render: the window has no readable surface\n");
    g_status = 4;
    return;
  }
  std::ofstream out(g_opt.out, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  if (!out) {
    std::fprintf(stderr, "widget-render: cannot write %s\n", g_opt.out.c_str());
    g_status = 4;
    return;
  }
  if (!g_opt.window) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  SDL_Window* window = win32::GetSDLWindow(hwnd);
  if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
    std::printf("window %lu\n", static_cast<unsigned long>(info.info.x11.window));
  else
    std::printf("window none\n");
  std::fflush(stdout);
  if (modal) return;
  while (services->IsVisible() && !Application->Terminated()) {
    Application->ProcessMessages();
    SDL_Delay(5);
  }
}

// A form of the dialog kind with a client area of w x h, shown.
TRef<TFormServices> NewForm(int32_t w, int32_t h) {
  TRef<TFormServices> s = AllocFormServices(kFormKindDialog, false);
  s->SetCaption(u"widget-render");
  TFrameControl* root = s->RootControl;
  s->SetClientSize(root->ScaleX(w), root->ScaleY(h));
  s->CenterOnWorkArea();
  s->Show();
  return s;
}

// Keeps the caret drawn: the blink clock stands at the start of a period.
void FreezeCaret(TFrameEditText* edit) {
  edit->Clock = [] { return int64_t(0); };
  edit->BlinkStart = 0;
  edit->UpdateView();
  edit->CaretShown = 1;
  edit->Invalidate();
}

TFrameButton* ComboButton(TFrameControl* parent, const String& items, TComboHelper*& helper) {
  auto* button = dynamic_cast<TFrameButton*>(ButtonFactoryHook(parent, u"combo"));
  button->SetWidthMode(0);
  button->GetCaption()->SetAlignment(2);
  helper = AttachComboHelper(nullptr, button, true);
  size_t start = 0;
  while (start <= items.size()) {
    size_t bar = items.find(u'|', start);
    if (bar == String::npos) bar = items.size();
    helper->Strings->Add(items.substr(start, bar - start));
    start = bar + 1;
  }
  button->GetCaption()->SetText(helper->Strings->Get(0));
  return button;
}

int RunScene() {
  const std::string& scene = g_opt.scene;
  if (scene == "message") {
    // The box runs modally; a call queued before it captures from inside
    // its loop and then ends it.
    auto* app = Application;
    app->PostCall(
        [](TRefObject*, int32_t, TRefObject*) {
          TFormServices* s = g_lastForm;
          auto* box = s && s->RootControl ? s->RootControl->FirstChild() : nullptr;
          PrintRegion("box", box);
          if (auto* mb = dynamic_cast<TFrameMessageBox*>(box)) {
            for (size_t i = 0; i < mb->Buttons.size(); ++i) PrintRegion("button", mb->Buttons[i]);
            if (!mb->Lines.empty()) {
              PrintRegion("line", mb->Lines[0]);
              PrintFont(mb->Lines[0]);
            }
          }
          Capture(s, true);
          if (s && !g_opt.window) s->EndModal(0);
        },
        nullptr, 0);
    const std::vector<String> buttons{u"Yes", u"No", u"Cancel"};
    FrameMessageBox(nullptr, SceneText(u"Save the changes to the show before closing it?"), u"widget-render", buttons,
                    TMsgBoxImage{}, 0, 2);
    return g_status;
  }
  if (scene == "password") {
    Application->PostCall(
        [](TRefObject*, int32_t, TRefObject*) {
          TFormServices* s = g_lastForm;
          TInputBoxFrame* box = s && s->RootControl ? dynamic_cast<TInputBoxFrame*>(s->RootControl->FirstChild()) : nullptr;
          if (box) {
            auto* edit = dynamic_cast<TFrameEdit*>(box->ValueProp->Control);
            if (edit) {
              edit->Inner->SetText(SceneText(u"secret"));
              edit->Inner->Select(edit->Inner->Length(), edit->Inner->Length());
              FreezeCaret(edit->Inner);
              PrintRegion("edit", edit);
              PrintEdit(edit->Inner);
            }
            PrintRegion("ok", box->OkButton);
            PrintRegion("cancel", box->CancelButton);
          }
          Capture(s, true);
          if (s && !g_opt.window) s->EndModal(0);
        },
        nullptr, 0);
    String value;
    FrameInputBox(nullptr, value, u"", u"Password:", u"widget-render", u"", u"", true);
    return g_status;
  }

  TRef<TFormServices> form = NewForm(scene == "list" ? 200 : 300, scene == "list" ? 160 : 120);
  TFrameControl* root = form->RootControl;
  int32_t m = root->ScaleX(20);
  if (scene == "combo" || scene == "popup") {
    TComboHelper* helper = nullptr;
    TFrameButton* button =
        ComboButton(root, SceneText(u"First choice|Second choice|-|Third choice|Fourth choice"), helper);
    button->SetBounds(TRect{m, m, m + root->ScaleX(160), m + button->Height});
    for (int i = 0; i < 3; ++i) Application->ProcessMessages();
    PrintRegion("combo", button);
    PrintFont(button->GetCaption());
    if (scene == "combo") {
      Capture(form.Get());
    } else {
      helper->Popup(helper->FindControl(button));
      TPopupMenu* popup = helper->PopupMenu.Get();
      if (!popup || !popup->Services) {
        std::fprintf(stderr, "widget-render: the popup did not open\n");
        g_status = 4;
      } else {
        if (TFrameList* list = popup->GetList()) {
          if (TFrameListItem* item = list->GetItem(1)) list->SetFocusedChild(item);
          PrintRegion("list", list);
          for (int32_t i = 0; i < list->GetCount(); ++i) PrintRegion("item", list->GetItem(i));
        }
        Capture(popup->Services);
        popup->Close();
      }
    }
  } else if (scene == "list") {
    auto* box = new TFrameListBox(root->CreateChildFrame());
    box->SetBounds(TRect{m, m, root->Width - m, root->Height - m});
    box->StretchList = true;
    TFrameList* list = box->List;
    const String items = SceneText(u"Dissolve|Push|Slide|Mosaic|Page|Curling|Flip|Swap|Gates|Shapes");
    size_t start = 0;
    while (start <= items.size()) {
      size_t bar = items.find(u'|', start);
      if (bar == String::npos) bar = items.size();
      list->AddTextItem(items.substr(start, bar - start));
      start = bar + 1;
    }
    box->FitContent();
    if (TFrameListItem* item = list->GetItem(2)) list->SetFocusedChild(item);
    box->SetFocus();
    PrintRegion("listbox", box);
    for (int32_t i = 0; i < list->GetCount(); ++i) PrintRegion("item", list->GetItem(i));
    if (list->GetItem(0)) PrintFont(list->GetItem(0));
    Capture(form.Get());
  } else if (scene == "edit" || scene == "frameedit") {
    TFrameEditText* inner = nullptr;
    TFrameEdit* boxed = nullptr;
    if (scene == "edit") {
      inner = CreateFrameEditText(root, u"edit");
      inner->SetBounds(TRect{m, m, root->Width - m, m + inner->GetPreferredHeight(root->Width - 2 * m)});
    } else {
      boxed = CreateFrameEdit(root);
      boxed->SetBounds(TRect{m, m, root->Width - m, m + boxed->GetPreferredHeight(root->Width - 2 * m)});
      inner = boxed->Inner;
      PrintRegion("edit", boxed);
      // The outline's fade toward the focus colour starts on this clock...
      boxed->Clock = [] { return int64_t(0); };
    }
    inner->SetText(SceneText(u"Hello world, Привет"));
    inner->SetFocus();
    if (boxed) {
      // ... and has ended by the time the scene is painted.
      boxed->Clock = [] { return int64_t(1) << 40; };
      boxed->Invalidate();
    }
    // The first word selected, the caret at its end.
    const String& t = inner->GetText();
    const size_t blank = t.find(u' ');
    const int32_t end = blank == String::npos ? inner->Length() : int32_t(blank);
    inner->Select(end, 0);
    FreezeCaret(inner);
    PrintEdit(inner);
    Capture(form.Get());
  } else {
    return Usage();
  }
  form->SetFlag(ffShown, false);
  return g_status;
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc < 3) return Usage();
  g_opt.scene = argv[1];
  g_opt.out = argv[2];
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window") == 0) {
      g_opt.window = true;
    } else if (std::strcmp(argv[i], "--dpi") == 0 && i + 1 < argc) {
      int32_t dpi = 0;
      if (!TryParseInt32(argv[++i], dpi) || dpi < 48 || dpi > 480) return Usage();
      g_opt.dpi = dpi;
    } else if (std::strcmp(argv[i], "--text") == 0 && i + 1 < argc) {
      g_opt.hasText = true;
      g_opt.text = FromUTF8(argv[++i]);
    } else {
      return Usage();
    }
  }
  static const char* const scenes[] = {"message", "password", "popup", "combo", "list", "edit", "frameedit"};
  bool known = false;
  for (const char* s : scenes) known = known || g_opt.scene == s;
  if (!known) return Usage();
  if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // As a screen of that DPI would: fonts, metrics and pictures scale.
  win32::SetScreenDpi(int32_t(g_opt.dpi), int32_t(g_opt.dpi));
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "widget-render: no video: %s\n", SDL_GetError());
    return 3;
  }
  try {
    auto* app = new TWinApplication();
    app->HandleNeeded();
    InstallWinSurfaceFactory();
    InstallDrawFormServices();
    const TAllocFormFunc real = AllocFormFunc;
    AllocFormFunc = [real](uint8_t kind, uint32_t color) {
      TRef<TFormServices> s = real(kind, color);
      if (kind == kFormKindDialog) g_lastForm = s.Get();
      return s;
    };
    const int status = RunScene();
    if (g_status == 0) g_status = status;
    AllocFormFunc = real;
    LockFrames();
    UnlockFrames();
    FreeMultiTimer();
    app->Done();
    app->Release();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "widget-render: %s\n", e.what());
    g_status = 5;
  }
  SDL_Quit();
  return g_status;
}
