// style-probe OUT.png [--scheme light|dark] [--dpi N] [--sheet FILE] [--dump]
//             [--icon NAME W H ANGLE]
//
// Renders the faces of every control kind in every state of the style sheet
// on a grid (one row per kind, one column per state, the default button size
// scaled to the DPI) and prints each cell's rectangle; --dump prints the
// resolved state table instead of nothing; --icon renders one icon of the
// sheet. Without --sheet the sheet is found as the program finds it (a
// "styles.txt" beside the tool, else the built-in one).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "PngWrite.h"
#include "foundation/ovNumeric.h"
#include "forms/ovStylesStore.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "platform/win32/winPaths.h"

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
};

}  // namespace

int main(int argc, char** argv) {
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

  const int cellW = RoundHalfEven32(85 * scale), cellH = RoundHalfEven32(25 * scale);
  const int gap = RoundHalfEven32(6 * scale);
  const int cols = static_cast<int>(std::size(kStates)), rows = static_cast<int>(std::size(kKinds));
  TCanvas canvas(gap + cols * (cellW + gap), gap + rows * (cellH + gap), store->GetState(u"default", u"dlg", 0)->Fone);
  if (dump) std::printf("kind,state,scale,fone,color,framecolor,frame,round,typ,path\n");
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      TStyleState* s = store->GetState(kKinds[r], kStates[c], scale);
      const int x = gap + c * (cellW + gap), y = gap + r * (cellH + gap);
      TRef<TStageView> view = s->GetView(cellW, cellH);
      if (TDirectBitmap* b = Straight(view->GetImage())) canvas.Draw(*b, x, y);
      std::printf("cell %s %s %d %d %d %d\n", ToUTF8(kKinds[r]).c_str(), ToUTF8(kStates[c]).c_str(), x, y, cellW,
                  cellH);
      if (dump) {
        const uint32_t color = 0xFF000000u | (s->Font.Color.R << 16) | (s->Font.Color.G << 8) | s->Font.Color.B;
        std::printf("%s,%s,%g,%s,%s,%s,%g,%g,%s,%s\n", ToUTF8(kKinds[r]).c_str(), ToUTF8(kStates[c]).c_str(),
                    static_cast<double>(scale), Hex(s->Fone).c_str(), Hex(color).c_str(), Hex(s->FrameColor).c_str(),
                    static_cast<double>(s->Generator ? s->Generator->FrameWidth : 0),
                    static_cast<double>(s->Generator ? s->Generator->Radius : 0), s->Kind == 1 ? "9patch" : "box",
                    RenderPath(*s));
      }
    }
  }
  if (!canvas.Save(outPath)) {
    std::fprintf(stderr, "style-probe: cannot write %s\n", outPath.c_str());
    return 1;
  }
  return 0;
}
