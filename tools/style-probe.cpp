// style-probe OUT.png [--scheme light|dark] [--dpi N] [--sheet FILE] [--dump]
//             [--icon NAME W H ANGLE]
//
// Paints every styled control kind in each of its states on a grid through
// the software drawer (one row per kind, one control per cell, each in its
// own root so focus and hot states do not disturb each other) and prints a
// line per cell: kind, state, the control's rectangle in the picture, the
// face's fill ("fone"), frame colour and corner radius of the style state it
// shows, and the rectangle its glyph is centred in ("-" for none). --dump
// also prints the resolved state table of the sheet; --icon renders one icon
// of the sheet. Without --sheet the sheet is found as the program finds it
// (a "styles.txt" beside the tool, else the built-in one).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "PngWrite.h"
#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "forms/SysDevDrawer.h"
#include "forms/ovControlStyles.h"
#include "forms/ovDevDrawSurface.h"
#include "forms/ovFrameCaption.h"
#include "forms/ovImageTextElement.h"
#include "forms/ovStyledButton.h"
#include "forms/ovStyledCheckBox.h"
#include "forms/ovStyledRadioButton.h"
#include "forms/ovStyledScrollBar.h"
#include "forms/ovStyledSpeedButton.h"
#include "forms/ovStylesStore.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "platform/win32/winPaths.h"
#include "text/ovTextServices.h"

namespace {

const char16_t* const kKinds[] = {u"default", u"btn", u"spdbtn", u"checkbox", u"radiobtn",
                                  u"scroll",  u"txt", u"edit"};
const char16_t* const kStates[] = {u"def", u"hot", u"focused", u"down", u"disabled", u"press", u"sel", u"info", u"dlg"};

int Usage() {
  std::fprintf(stderr,
               "usage: style-probe OUT.png [--scheme light|dark] [--dpi N] [--sheet FILE] [--dump]\n"
               "                   [--icon NAME W H ANGLE]\n");
  return 2;
}

std::string Hex(uint32_t argb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%08X", argb);
  return text;
}

// How the state's face is rendered: "none", "whole" pixels or "smooth".
const char* RenderPath(const TStyleState& s) {
  if (!s.Generator) return "none";
  const TBoxGenerator& g = *s.Generator;
  if ((g.FillColor >> 24) == 0 && (g.FrameColor >> 24) == 0) return "none";
  return g.Radius < 0.00001f && g.FrameWidth - std::floor(g.FrameWidth) < 0.01f ? "whole" : "smooth";
}

// The image as straight (not premultiplied) B, G, R, A rows.
TDirectBitmap* Straight(TImage* image) {
  if (!image) return nullptr;
  return dynamic_cast<TDirectBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()));
}

struct TCanvas {
  int W, H;
  std::vector<uint8_t> Rgba;
  TCanvas(int w, int h, uint32_t background) : W(w), H(h), Rgba(static_cast<size_t>(w) * h * 4) {
    for (size_t i = 0; i < Rgba.size(); i += 4) {
      Rgba[i] = static_cast<uint8_t>(background >> 16);
      Rgba[i + 1] = static_cast<uint8_t>(background >> 8);
      Rgba[i + 2] = static_cast<uint8_t>(background);
      Rgba[i + 3] = 255;
    }
  }
  void Draw(const TDirectBitmap& b, int x0, int y0) {
    for (int y = 0; y < b.Height() && y0 + y < H; ++y)
      for (int x = 0; x < b.Width() && x0 + x < W; ++x) {
        const TFColorA p = b.Pixels32(y)[x];
        uint8_t* d = &Rgba[(static_cast<size_t>(y0 + y) * W + x0 + x) * 4];
        const int a = p.A;
        d[0] = static_cast<uint8_t>((p.R * a + d[0] * (255 - a) + 127) / 255);
        d[1] = static_cast<uint8_t>((p.G * a + d[1] * (255 - a) + 127) / 255);
        d[2] = static_cast<uint8_t>((p.B * a + d[2] * (255 - a) + 127) / 255);
      }
  }
  bool Save(const std::string& path) const {
    std::vector<uint8_t> png;
    if (!pngwrite::EncodePng(W, H, Rgba, png)) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
  }
  // Copies an opaque "R8G8B8" bitmap to (x0, y0).
  void Copy(TSysBitmap& b, int x0, int y0) {
    for (int y = 0; y < b.Height() && y0 + y < H; ++y) {
      const uint8_t* s = b.ScanLine(y);
      for (int x = 0; x < b.Width() && x0 + x < W; ++x) {
        uint8_t* d = &Rgba[(static_cast<size_t>(y0 + y) * W + x0 + x) * 4];
        d[0] = s[x * 3 + 2], d[1] = s[x * 3 + 1], d[2] = s[x * 3];
      }
    }
  }
};

// The frame device of the grid: text laid out and measured by the font
// service; nothing is on a screen, so invalidation is dropped.
class TProbeDevice : public TFrameDevice {
 public:
  TProbeDevice() : TFrameDevice(96, 96) {}
  void SetUpdatesPending(bool) override {}
  TPoint GetScreenOrigin(TDrawFrame*) override { return {0, 0}; }
  void InvalidateRect(const TRect&) override {}
  TRef<TTextElement> CreateTextLayout(StringView text, int32_t start, int32_t count, const TFontParams& font,
                                      int32_t flags) override {
    return CreateImageTextElement(text, start, count, font, flags);
  }
  void GetFontMetrics(TFontMetrics& m, const TFontParams& font) override {
    if (FontUtils) FontUtils->GetFontMetrics(m, font);
    else m = {};
  }
};

class TProbeRoot : public TFrameControl {
 public:
  TProbeRoot(TDrawFrame* frame, TControlStyles* styles) : TFrameControl(frame), styles_(styles) {}
  TControlStyles* GetStyles() override { return styles_.Get(); }

 private:
  TRef<TControlStyles> styles_;
};

class TProbeDrawer : public TSysDevDrawer {
 protected:
  TRef<TSysBitmap> CreateBuffer(int32_t width, int32_t height) override {
    return TRef<TSysBitmap>(CreateSysDirectBitmap(width, height, pfR8G8B8).Get());
  }
};

// What a cell reports besides its control's rectangle: the face's style
// state and where it is drawn, and the rectangle the glyph is centred in
// (both relative to the control; empty for none).
struct TCellInfo {
  TFrameControl* Control = nullptr;
  TStyleState* Face = nullptr;
  TRect FaceRect{0, 0, 0, 0};
  uint32_t Fill = 0;  // the face colour of a face without a style state
  TRect Glyph{0, 0, 0, 0};
};

std::string RectText(const TRect& r, TPoint at) {
  if (r.Right <= r.Left || r.Bottom <= r.Top) return "-";
  return std::to_string(at.X + r.Left) + "," + std::to_string(at.Y + r.Top) + "," + std::to_string(r.Right - r.Left) +
         "," + std::to_string(r.Bottom - r.Top);
}

// Paints one control per cell, each in its own root.
class TGrid {
 public:
  TGrid(TStylesStore* store, double dpi, uint32_t background)
      : store_(store), dpi_(dpi), scale_(dpi / 96), background_(background),
        slotW_(RoundHalfEven32(150 * scale_)), slotH_(RoundHalfEven32(40 * scale_)),
        gap_(RoundHalfEven32(6 * scale_)), canvas_(gap_ + kColumns * (slotW_ + gap_), gap_ + kRows * (slotH_ + gap_),
                                                  background) {}

  using TMake = std::function<TCellInfo(TFrameControl* root)>;
  void Add(int row, int column, const char* kind, const char* state, const TMake& make) {
    auto* root = new TProbeRoot(TDrawFrame::CreateRoot(dev_.Get()), new TControlStyles(store_, {dpi_, dpi_}));
    root->GetStyles()->Release();
    root->SetSize(slotW_, slotH_);
    const int pad = RoundHalfEven32(4 * scale_);
    TCellInfo info = make(root);
    if (info.Control) info.Control->SetPosition(pad, pad);
    const TRect all{0, 0, slotW_, slotH_};
    dev_->UpdateFrames(root->Frame, {0, 0}, all);
    auto drawer = MakeRef<TProbeDrawer>();
    drawer->SetTarget(1, all);
    drawer->FillRect(all, background_);
    drawer->AddDirtyRect(all);
    auto surface = MakeRef<TDevDrawSurface>(drawer.Get());
    surface->OnPaint = [&](TDevDrawSurface* s) { dev_->PaintFrames(*s, root->Frame, {0, 0}, all); };
    surface->Paint(all);
    surface->OnPaint = nullptr;
    const int x = gap_ + column * (slotW_ + gap_), y = gap_ + row * (slotH_ + gap_);
    if (drawer->Buffer()) canvas_.Copy(*drawer->Buffer(), x, y);
    if (info.Control) {
      const TPoint at{x + pad, y + pad};
      const TStyleState* f = info.Face;
      const uint32_t fone = f ? f->Fone : info.Fill;
      const uint32_t frame = f && f->Generator && f->Generator->FrameWidth > 0 ? f->FrameColor : 0;
      const double round = f && f->Generator ? f->Generator->Radius : 0;
      std::printf("cell %s %s %s %s %s %s %g %s\n", kind, state,
                  RectText({0, 0, info.Control->Width, info.Control->Height}, at).c_str(),
                  RectText(info.FaceRect, at).c_str(), Hex(fone).c_str(), Hex(frame).c_str(), round,
                  RectText(info.Glyph, at).c_str());
    }
    root->Release();
    LockFrames();
    UnlockFrames();
  }
  TCanvas& Canvas() { return canvas_; }
  double Scale() const { return scale_; }

  static constexpr int kRows = 7, kColumns = 6;

 private:
  TStylesStore* store_;
  double dpi_, scale_;
  uint32_t background_;
  int slotW_, slotH_, gap_;
  TCanvas canvas_;
  TRef<TProbeDevice> dev_ = MakeRef<TProbeDevice>();
};

TRect Whole(const TFrameControl& c) { return {0, 0, c.Width, c.Height}; }

// Every control kind in its states, a row per kind.
void PaintControls(TGrid& g) {
  // Push buttons: face only, so its centre shows the state's fill.
  struct TButtonCase {
    const char* state;
    bool enabled, hot, pressed, isDefault;
  } buttons[] = {{"def", true, false, false, false},
                 {"hot", true, true, false, false},
                 {"down", true, true, true, false},
                 {"focused", true, false, false, true},
                 {"disabled", false, false, false, false}};
  int column = 0;
  for (const TButtonCase& c : buttons)
    g.Add(0, column++, "button", c.state, [&](TFrameControl* root) {
      auto* b = new TStyledButton(root->CreateChildFrame());
      b->SetDefault(c.isDefault);
      b->SetEnabled(c.enabled);
      b->Hot = c.hot;
      b->MousePressed = c.pressed;
      b->RefreshLook();
      return TCellInfo{b, b->State, Whole(*b), 0, {0, 0, 0, 0}};
    });
  // The same button with a caption: the text centred in the content box.
  g.Add(0, column, "button", "caption", [&](TFrameControl* root) {
    auto* b = new TStyledButton(root->CreateChildFrame());
    b->GetCaption()->SetText(u"OK");
    b->RefreshLook();
    TControlStyles* styles = root->GetStyles();
    return TCellInfo{b, b->State, Whole(*b), 0, b->Style ? b->Style->ContentRect(*styles, b->Width, b->Height) : TRect{}};
  });

  // Check boxes: the glyphs centred in the box; the caption beside it.
  struct TCheckCase {
    const char* state;
    uint8_t check;
    bool enabled, focused;
  } checks[] = {{"unchecked", 0, true, false}, {"grayed", 1, true, false}, {"checked", 2, true, false},
                {"focused", 2, true, true},    {"disabled", 2, false, false}};
  column = 0;
  for (const TCheckCase& c : checks)
    g.Add(1, column++, "checkbox", c.state, [&](TFrameControl* root) {
      auto* b = new TStyledCheckBox(root->CreateChildFrame());
      b->GetCaption()->SetText(u"Check");
      b->SetState(c.check);
      b->SetEnabled(c.enabled);
      if (c.focused) {
        root->SetActive(true);
        b->SetFocus();
      }
      return TCellInfo{b, nullptr, {0, 0, 0, 0}, 0,
                       b->Style ? b->Style->BoxBounds(b->Width, b->Height, b->Mirrored) : TRect{}};
    });

  // Radio buttons: the round box's state, the dot centred in it.
  struct TRadioCase {
    const char* state;
    bool checked, enabled;
    int32_t flags;
  } radios[] = {{"def", false, true, 0},
                {"checked", true, true, 0},
                {"hot", true, true, tfHot},
                {"down", true, true, tfHot | tfPressed},
                {"disabled", true, false, 0}};
  column = 0;
  for (const TRadioCase& c : radios)
    g.Add(2, column++, "radio", c.state, [&](TFrameControl* root) {
      auto* b = new TStyledRadioButton(root->CreateChildFrame());
      b->GetCaption()->SetText(u"Option");
      b->SetChecked(c.checked);
      b->SetEnabled(c.enabled);
      TCellInfo info{b, nullptr, {0, 0, 0, 0}, 0, {0, 0, 0, 0}};
      if (TStyledThumb* box = b->Box) {
        box->Flags = c.flags;
        box->RefreshLook();
        info.Face = box->State;
        info.FaceRect = box->GetBounds();
        if (c.checked) info.Glyph = info.FaceRect;
      }
      return info;
    });

  // Speed buttons: flat ones show no face until hovered.
  struct TSpeedCase {
    const char* state;
    bool flat, hot, down, enabled, dropDown;
  } speeds[] = {{"flat", true, false, false, true, false},  {"hot", true, true, false, true, false},
                {"raised", false, false, false, true, false}, {"down", false, false, true, true, false},
                {"disabled", false, false, false, false, false}, {"dropdown", false, false, false, true, true}};
  column = 0;
  for (const TSpeedCase& c : speeds)
    g.Add(3, column++, "speed", c.state, [&](TFrameControl* root) {
      auto* b = new TStyledSpeedButton(root->CreateChildFrame());
      b->SetFlat(c.flat);
      b->SetHasDropDown(c.dropDown);
      b->SetDown(c.down);
      b->SetEnabled(c.enabled);
      b->Hot = c.hot;
      b->RefreshLook();
      TCellInfo info{b, b->State, Whole(*b), 0, {0, 0, 0, 0}};
      if (c.dropDown && b->Style) {
        info.FaceRect.Right -= b->Style->DropWidth;
        info.Glyph = {b->Width - b->Style->DropWidth, 0, b->Width, b->Height};
      }
      return info;
    });

  // Horizontal scroll bars: the thumb's face, the first arrow centred in
  // its square moved one (scaled) pixel toward where it points.
  struct TScrollCase {
    const char* state;
    bool enabled, arrowHot;
    int32_t thumbFlags;
  } scrolls[] = {{"def", true, false, 0},
                 {"arrowhot", true, true, 0},
                 {"thumbhot", true, false, tfHot},
                 {"thumbdown", true, false, tfHot | tfPressed},
                 {"disabled", false, false, 0}};
  column = 0;
  for (const TScrollCase& c : scrolls)
    g.Add(4, column++, "scroll", c.state, [&](TFrameControl* root) {
      auto* b = new TStyledScrollBar(root->CreateChildFrame(), 1);
      b->SetSize(RoundHalfEven32(120 * g.Scale()), b->Thickness());
      b->SetPosition(0.3f, 0.25f, false);
      b->SetEnabled(c.enabled);
      b->ArrowHot = c.arrowHot;
      b->Layout();
      TCellInfo info{b, nullptr, {0, 0, 0, 0}, 0, b->PartRect(spFirstArrow)};
      const int32_t shift = RoundHalfEven32(g.Scale());
      info.Glyph.Left -= shift, info.Glyph.Right -= shift;
      if (b->Thumb && b->Thumb->IsShown()) {
        b->Thumb->Flags = c.thumbFlags;
        b->Thumb->RefreshLook();
        info.Face = b->Thumb->State;
        info.FaceRect = b->Thumb->GetBounds();
      }
      return info;
    });

  // A panel in the info colour with centred text, and a plain caption.
  g.Add(5, 0, "panel", "def", [&](TFrameControl* root) {
    auto* p = CreateFramePanel(root, u"");
    const uint32_t fill = root->GetStyles() ? 0xFF000000u | root->GetStyles()->InfoFone : 0xFF808080u;
    p->SetColor(fill);
    p->SetSize(RoundHalfEven32(85 * g.Scale()), RoundHalfEven32(25 * g.Scale()));
    return TCellInfo{p, nullptr, Whole(*p), fill, {0, 0, 0, 0}};
  });
  g.Add(5, 1, "panel", "text", [&](TFrameControl* root) {
    auto* p = CreateFramePanel(root, u"Panel");
    p->SetSize(RoundHalfEven32(85 * g.Scale()), RoundHalfEven32(25 * g.Scale()));
    return TCellInfo{p, nullptr, {0, 0, 0, 0}, 0, Whole(*p)};
  });
  g.Add(6, 0, "caption", "def", [&](TFrameControl* root) {
    auto* c = CreateFrameCaption(root, u"Caption");
    c->SetSize(RoundHalfEven32(85 * g.Scale()), RoundHalfEven32(20 * g.Scale()));
    return TCellInfo{c, nullptr, {0, 0, 0, 0}, 0, {0, 0, 0, 0}};
  });
  g.Add(6, 1, "caption", "disabled", [&](TFrameControl* root) {
    auto* c = CreateFrameCaption(root, u"Caption");
    c->SetSize(RoundHalfEven32(85 * g.Scale()), RoundHalfEven32(20 * g.Scale()));
    c->SetEnabled(false);
    return TCellInfo{c, nullptr, {0, 0, 0, 0}, 0, {0, 0, 0, 0}};
  });
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc < 2) return Usage();
  const std::string outPath = argv[1];
  int scheme = 0;
  double dpi = 96;
  std::string sheetPath, iconName;
  bool dump = false;
  int iconW = 0, iconH = 0, iconAngle = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scheme" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v != "light" && v != "dark") return Usage();
      scheme = v == "dark" ? 1 : 0;
    } else if (a == "--dpi" && i + 1 < argc) {
      if (!TryParseDouble(argv[++i], dpi) || !(dpi > 0 && dpi <= 960)) return Usage();
    } else if (a == "--sheet" && i + 1 < argc) {
      sheetPath = argv[++i];
    } else if (a == "--dump") {
      dump = true;
    } else if (a == "--icon" && i + 4 < argc) {
      iconName = argv[++i];
      if (!TryParseInt32(argv[i + 1], iconW) || !TryParseInt32(argv[i + 2], iconH) ||
          !TryParseInt32(argv[i + 3], iconAngle))
        return Usage();
      i += 3;
    } else {
      return Usage();
    }
  }

  TRef<TStylesStore> owned;
  TStylesStore* store = nullptr;
  if (!sheetPath.empty()) {
    TRef<TStream> stream = ovStream::ReadFile(win32::LinuxToWinPath(sheetPath));
    owned = TStylesStore::Create(stream.Get(), scheme == 1 ? u"darkcolors" : u"lightcolors");
    if (!owned) {
      std::fprintf(stderr, "style-probe: cannot read the sheet %s\n", sheetPath.c_str());
      return 1;
    }
    store = owned.Get();
  } else {
    store = GetStylesStore(scheme);
  }
  const float scale = static_cast<float>(dpi / 96);

  if (!iconName.empty()) {
    TRef<TImage> icon = store->RenderIcon(FromUTF8(iconName), iconW, iconH, store->DefColor, iconAngle);
    TDirectBitmap* b = Straight(icon.Get());
    if (!b) {
      std::fprintf(stderr, "style-probe: no icon %s at %d x %d\n", iconName.c_str(), iconW, iconH);
      return 1;
    }
    TCanvas canvas(b->Width(), b->Height(), store->DefFone);
    canvas.Draw(*b, 0, 0);
    std::printf("icon %s %d %d\n", iconName.c_str(), b->Width(), b->Height());
    return canvas.Save(outPath) ? 0 : 1;
  }

  TGrid grid(store, dpi, store->GetState(u"default", u"dlg", 0)->Fone);
  PaintControls(grid);
  if (dump) {
    std::printf("kind,state,scale,fone,color,framecolor,frame,round,typ,path\n");
    for (const char16_t* kind : kKinds)
      for (const char16_t* state : kStates) {
        TStyleState* s = store->GetState(kind, state, scale);
        const uint32_t color = 0xFF000000u | (s->Font.Color.R << 16) | (s->Font.Color.G << 8) | s->Font.Color.B;
        std::printf("%s,%s,%g,%s,%s,%s,%g,%g,%s,%s\n", ToUTF8(kind).c_str(), ToUTF8(state).c_str(),
                    static_cast<double>(scale), Hex(s->Fone).c_str(), Hex(color).c_str(), Hex(s->FrameColor).c_str(),
                    static_cast<double>(s->Generator ? s->Generator->FrameWidth : 0),
                    static_cast<double>(s->Generator ? s->Generator->Radius : 0), s->Kind == 1 ? "9patch" : "box",
                    RenderPath(*s));
      }
  }
  TCanvas& canvas = grid.Canvas();
  if (!canvas.Save(outPath)) {
    std::fprintf(stderr, "style-probe: cannot write %s\n", outPath.c_str());
    return 1;
  }
  return 0;
}
