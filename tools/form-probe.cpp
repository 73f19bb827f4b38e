// form-probe OUT.png [--3d] [--size WxH] [--picture FILE] [--hold]
//
// Shows one fixed self-drawn form (opaque and translucent fills, a
// fractional fill, tiles, a scaled and a translucent picture, text in three
// colours, a 3D panel), flushes it once and writes the pixels presented on its window
// as PNG; prints the layout: one "region NAME L T R B" line per control and
// the tiles' "anchor X Y". --3d draws through the 3D device (the software
// drawer when none is available). --picture uses that file instead of the
// built-in gradient. --hold keeps the window open until it is closed and
// prints one "event NAME KIND BUTTON X Y" line per mouse event a control
// receives (and "leave NAME").
//
// Runs on SDL's offscreen driver unless a display is set (then on it).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PngWrite.h"
#include "WindowCapture.h"
#include "app/ovTimer2.h"
#include "app/winApplication.h"
#include "forms/ovDev3DDrawer.h"
#include "forms/ovDrawFrameForm.h"
#include "forms/ovFrame3DPanel.h"
#include "forms/winDrawForm.h"
#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "imaging/SysGifLoader.h"
#include "imaging/SysImage.h"
#include "imaging/ovImage.h"
#include "imaging/ovPixelFormat.h"
#include "platform/d3d11/d3d11.h"
#include "platform/win32/winMessages.h"
#include "text/ovTextServices.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: form-probe OUT.png [--3d] [--size WxH] [--picture FILE] [--hold]\n");
  return 2;
}

bool g_hold = false;

// One control: a rectangle of the form that paints itself with Draw.
class TProbeControl : public TFrameHandler {
 public:
  TProbeControl(std::string name, int32_t w, int32_t h, std::function<void(TDevDrawSurface&)> draw)
      : Name(std::move(name)), W(w), H(h), Draw(std::move(draw)) {}
  void GetClientRect(TRect& r) override { r = {0, 0, W, H}; }
  void Paint(TFrameSurface& s) override {
    if (auto* ds = dynamic_cast<TDevDrawSurface*>(&s)) Draw(*ds);
  }
  int32_t HitTest(TMouseEx& m) override { return m.X >= 0 && m.Y >= 0 && m.X < W && m.Y < H ? 1 : 0; }
  void MouseEvent(TMouseEx& m) override {
    if (g_hold)
      std::printf("event %s %d %u %d %d\n", Name.c_str(), int(m.Kind), unsigned(m.Button), m.X, m.Y), std::fflush(stdout);
  }
  void MouseLeave() override {
    if (g_hold) std::printf("leave %s\n", Name.c_str()), std::fflush(stdout);
  }
  std::string Name;
  int32_t W, H;
  std::function<void(TDevDrawSurface&)> Draw;
};

class TProbeForm : public TDrawFrameForm {
 public:
  using TDrawFrameForm::TDrawFrameForm;
};

// The panel's two colours: its face and a square inset from it.
constexpr uint32_t kPanelFace = 0xFF30A090;
constexpr uint32_t kPanelInset = 0xFFE0E040;
constexpr TRect kPanelInsetRect{10, 10, 30, 30};

// A 3D panel that clears its face and an inset square on the 3D screen;
// without one (the software drawer) it fills the same two rectangles, so
// both drawers present the same pixels.
class TProbePanel : public TFrame3DPanel {
 public:
  explicit TProbePanel(TFrameControl* owner) : TFrame3DPanel(owner) {
    OnDraw3D = [](T3DScreen* screen, const TRect& r) {
      screen->Clear(kPanelFace, r);
      screen->Clear(kPanelInset, {r.Left + kPanelInsetRect.Left, r.Top + kPanelInsetRect.Top,
                                  r.Left + kPanelInsetRect.Right, r.Top + kPanelInsetRect.Bottom});
    };
  }
  void Paint(TFrameSurface& s) override {
    auto* ds = dynamic_cast<TDevDrawSurface*>(&s);
    if (ds && !dynamic_cast<TDev3DDrawer*>(ds->Drawer())) {
      ds->FillRect({0, 0, Width, Height}, kPanelFace);
      ds->FillRect(kPanelInsetRect, kPanelInset);
      return;
    }
    TFrame3DPanel::Paint(s);
  }
};

// The root control that holds the panel; draws nothing.
class TPanelHost : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
};

// A W x H picture with alpha: a red-to-blue gradient, green growing down.
TRef<TImage> GradientPicture(int32_t w, int32_t h) {
  TRef<TSysDirectWrapper> b = CreateSysDirectBitmap(w, h, pfA8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = b->ScanLine(y) + x * 4;
      p[0] = uint8_t(x * 255 / std::max(1, w - 1));
      p[1] = uint8_t(y * 255 / std::max(1, h - 1));
      p[2] = uint8_t(255 - p[0]);
      p[3] = 255;
    }
  return ImageFromBitmap(b.Get(), false);
}

// A 16 x 16 two-colour checker of 8-pixel squares, opaque.
TRef<TImage> CheckerPicture() {
  TRef<TSysDirectWrapper> b = CreateSysDirectBitmap(16, 16, pfR8G8B8);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      uint8_t* p = b->ScanLine(y) + x * 3;
      const bool dark = ((x / 8) + (y / 8)) % 2 != 0;
      p[0] = dark ? 40 : 230;
      p[1] = dark ? 90 : 200;
      p[2] = dark ? 40 : 160;
    }
  return ImageFromBitmap(b.Get(), false);
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc < 2) return Usage();
  const std::string outName = argv[1];
  bool use3D = false;
  int32_t width = 320, height = 240;
  std::string pictureName;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--3d") == 0) {
      use3D = true;
    } else if (std::strcmp(argv[i], "--hold") == 0) {
      g_hold = true;
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      const std::string v = argv[++i];
      const size_t x = v.find('x');
      if (x == std::string::npos || !TryParseInt32(v.substr(0, x), width) || !TryParseInt32(v.substr(x + 1), height) ||
          width < 200 || height < 150 || width > 8192 || height > 8192)
        return Usage();
    } else if (std::strcmp(argv[i], "--picture") == 0 && i + 1 < argc) {
      pictureName = argv[++i];
    } else {
      return Usage();
    }
  }
  if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "form-probe: no video: %s\n", SDL_GetError());
    return 3;
  }
  int status = 0;
  try {
    RegisterFFmpegStillLoader({u".tif", u".tiff", u".webp"});
    TRef<TImage> picture;
    if (!pictureName.empty()) {
      std::ifstream in(pictureName, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.bad() || bytes.empty() || !(picture = LoadImageFromBytes(bytes, FromUTF8(pictureName)))) {
        std::fprintf(stderr, "form-probe: cannot read a picture from %s\n", pictureName.c_str());
        SDL_Quit();
        return 3;
      }
    } else {
      picture = GradientPicture(48, 32);
    }
    const TRef<TImage> checker = CheckerPicture();

    auto* app = new TWinApplication();
    app->HandleNeeded();
    InstallWinSurfaceFactory();
    if (use3D) InstallDev3DSurfaceFactory();
    {
      auto form = TRef<TProbeForm>::Adopt(new TProbeForm(use3D));
      form->SetCaption(u"form-probe");
      form->SetBoundsRect({40, 40, 40 + width, 40 + height});
      std::vector<TProbeControl*> controls;
      auto add = [&](std::string name, int32_t x, int32_t y, int32_t w, int32_t h,
                     std::function<void(TDevDrawSurface&)> draw) {
        TDrawFrame* f = form->RootFrame()->InsertChild(form->RootFrame()->ChildCount());
        f->SetPosition(x, y);
        auto* c = new TProbeControl(std::move(name), w, h, std::move(draw));
        c->SetFrame(f);
        controls.push_back(c);
        std::printf("region %s %d %d %d %d\n", c->Name.c_str(), x, y, x + w, y + h);
      };
      add("fill", 10, 10, 60, 40, [](TDevDrawSurface& s) {
        s.FillRect({0, 0, 60, 40}, 0xFF2060C0);
        s.FillRect({20, 10, 60, 40}, 0x80FFC000);  // translucent over it
      });
      add("fraction", 80, 10, 60, 40, [](TDevDrawSurface& s) {
        s.FillRect({0, 0, 60, 40}, 0xFFFFFFFF);
        s.FillRectF({10.5f, 10.25f, 50.5f, 29.75f}, 0xFF000000);
      });
      add("tiles", 150, 10, 60, 40, [checker](TDevDrawSurface& s) { s.TileBitmap({0, 0, 60, 40}, checker.Get(), {5, 3}); });
      std::printf("anchor tiles %d %d\n", 150 + 5, 10 + 3);
      const int32_t pw = picture->Width(), ph = picture->Height();
      const int32_t sw = RoundHalfEven32(pw * 1.5), sh = RoundHalfEven32(ph * 1.5);
      add("scaled", 10, 60, sw, sh, [picture](TDevDrawSurface& s) {
        TImagePlacement p;
        p.SetAxes({1.5f, 0}, {0, 1.5f});
        s.DrawBitmapEx(picture.Get(), {0, 0, 1 << 20, 1 << 20}, p);
        p.Cache.Reset();
      });
      add("translucent", 20 + sw, 60, pw, ph, [picture, pw, ph](TDevDrawSurface& s) {
        s.FillRect({0, 0, pw, ph}, 0xFF000000);
        TImagePlacement p;
        p.Opacity = 0.5f;
        s.DrawBitmapEx(picture.Get(), {0, 0, pw, ph}, p);
      });
      add("text", 10, 70 + sh, 200, 30, [](TDevDrawSurface& s) {
        const uint32_t colors[3] = {0xC00000, 0x008000, 0x0000C0};
        int32_t x = 0;
        for (int i = 0; i < 3; ++i) {
          TFontParams font = s.Font;
          font.Color = RGBRec(uint8_t(colors[i] >> 16), uint8_t(colors[i] >> 8), uint8_t(colors[i]));
          const String word = i == 0 ? u"Red" : i == 1 ? u"Green" : u"Blue";
          TRef<TTextElement> layout = s.CreateTextLayout(word, 0, int32_t(word.size()), font, 0);
          if (layout) s.DrawText(layout.Get(), {x, 4}, {0, 0, 200, 30});
          x += 60;
        }
      });
      // A control needs a root control above it: the host takes the form's
      // root frame. The panel sits right of the translucent picture.
      form->RootFrame()->AddRef();  // the control owns a reference to its frame
      auto* host = new TPanelHost(form->RootFrame());
      auto* panel = TFormComponent::Create<TProbePanel>(host, false, false, false);
      panel->SetPosition(150, 60);
      panel->SetSize(40, 40);
      std::printf("region panel %d %d %d %d\n", 150, 60, 190, 100);
      form->SetVisible(true);
      for (int i = 0; i < 5; ++i) app->ProcessMessages();
      form->BeginUpdate(1);
      form->FormDevice()->InvalidateRect({0, 0, width, height});
      form->EndUpdate();
      std::printf("drawer %s\n", form->IsHardwareDrawing() ? "3d" : "software");
      std::fflush(stdout);
      std::vector<uint8_t> rgba, png;
      if (!ReadWindow(form->Controller()->Handle(), width, height, rgba) || !pngwrite::EncodePng(width, height, rgba, png)) {
        std::fprintf(stderr, "form-probe: the window has no readable surface\n");
        status = 4;
      } else {
        std::ofstream out(outName, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        if (!out) {
          std::fprintf(stderr, "form-probe: cannot write %s\n", outName.c_str());
          status = 4;
        }
      }
      if (g_hold && status == 0) {
        std::printf("holding\n");
        std::fflush(stdout);
        while (form->GetVisible() && !app->Terminated()) {
          app->ProcessMessages();
          SDL_Delay(5);
        }
      }
      form->Hide();
      for (TProbeControl* c : controls) c->Release();
      host->Release();
      form.Reset();
      LockFrames();
      UnlockFrames();
    }
    FreeMultiTimer();
    app->Done();
    app->Release();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "form-probe: %s\n", e.what());
    status = 5;
  }
  SDL_Quit();
  return status;
}
