// text-render DESCRIPTOR OUT.png [--glyphs DIR] [--vecttext FILE --glyphcache FILE ...]
//                                [--anim SPEC --time T]
//
// Renders a "Text: " descriptor (escaped, exactly as a show names the
// picture) through the text bitmap store, as the player makes the picture:
// white text over transparent white, written as an 8-bit RGBA PNG.
//
//   --glyphs DIR      also the per-glyph rendering: DIR/glyph-K.png for the
//                     K-th glyph picture, and a line per glyph on standard
//                     output: "glyph K line L word W index I at X Y size WxH".
//   --vecttext FILE   the vector text stream the show carries for the text
//                     (served for the descriptor's "VectTxt2: " name).
//   --glyphcache FILE a glyph cache stream the show carries, served as
//                     "VectTextCache: " plus the font key stored in it; may
//                     be given several times.
//   --anim SPEC       a text animation spec (its JSON text); with --time T
//                     (a fraction of the text's time span, 0 to 1) prints
//                     each glyph's parameters at T:
//                     "params K alpha A pos X Y Z pivot PX PY axisx X Y Z
//                     axisy X Y Z blur B".
//
// Without stream options the outlines come from the installed fonts. Exit
// status: 0 written, 1 usage, 2 a file unreadable or not writable, 3 the
// text could not be rendered.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "text/ovGlyphCache.h"
#include "text/ovTextDescriptor.h"
#include "text/ovTextImage.h"
#include "text/ovTextTransformer.h"
#include "PngWrite.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: text-render DESCRIPTOR OUT.png [--glyphs DIR] [--vecttext FILE --glyphcache FILE ...]"
               " [--anim SPEC --time T]\n");
  return 1;
}

bool ReadFile(const std::string& name, std::vector<uint8_t>& bytes) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

TRef<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto s = MakeRef<TMemoryStream>();
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// The show's files as the command line gives them.
class TCommandLineShow : public TFileAccessor {
 public:
  std::vector<uint8_t> VectorText;
  bool HasVectorText = false;
  std::map<String, std::vector<uint8_t>> Files;

  TRef<TStream> OpenFile(const String& name) override {
    if (HasVectorText && name.starts_with(kVectTxt2Prefix)) return StreamOf(VectorText);
    auto it = Files.find(name);
    return it == Files.end() ? nullptr : StreamOf(it->second);
  }
};

// Writes a 32-bit bitmap (B G R A in memory) as an RGBA PNG.
bool WritePng(TBitmap* bitmap, const std::string& name) {
  auto* d = dynamic_cast<TDirectBitmap*>(bitmap);
  if (!d) return false;
  const int32_t w = d->Width(), h = d->Height();
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int32_t y = 0; y < h; ++y) {
    const TFColorA* row = d->Pixels32(y);
    uint8_t* out = rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
    for (int32_t x = 0; x < w; ++x) {
      out[4 * x] = row[x].R;
      out[4 * x + 1] = row[x].G;
      out[4 * x + 2] = row[x].B;
      out[4 * x + 3] = row[x].A;
    }
  }
  std::vector<uint8_t> png;
  if (!pngwrite::EncodePng(w, h, rgba, png)) return false;
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

struct TOptions {
  std::string Descriptor, Out, GlyphDir, Anim;
  std::string VectText;
  std::vector<std::string> GlyphCaches;
  double Time = 0;
  bool HasTime = false;
};

bool ParseArgs(int argc, char** argv, TOptions& o) {
  if (argc < 3) return false;
  o.Descriptor = argv[1];
  o.Out = argv[2];
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    const std::string opt = argv[i], value = argv[i + 1];
    if (opt == "--glyphs" && o.GlyphDir.empty())
      o.GlyphDir = value;
    else if (opt == "--vecttext" && o.VectText.empty())
      o.VectText = value;
    else if (opt == "--glyphcache")
      o.GlyphCaches.push_back(value);
    else if (opt == "--anim" && o.Anim.empty())
      o.Anim = value;
    else if (opt == "--time" && !o.HasTime && TryParseDouble(value, o.Time) && o.Time >= 0 && o.Time <= 1)
      o.HasTime = true;
    else
      return false;
  }
  // The animation needs both its spec and its time; a glyph cache belongs
  // to a vector text stream.
  if (o.Anim.empty() != !o.HasTime) return false;
  if (!o.GlyphCaches.empty() && o.VectText.empty()) return false;
  return o.Descriptor.starts_with("Text: ");
}

void PrintParams(int32_t k, const TGlyphParams& p) {
  std::printf("params %d alpha %s pos %s %s %s pivot %s %s axisx %s %s %s axisy %s %s %s blur %s\n", k,
              FormatShortest(p.Alpha).c_str(), FormatShortest(p.X).c_str(), FormatShortest(p.Y).c_str(),
              FormatShortest(p.Z).c_str(), FormatShortest(p.PivotX).c_str(), FormatShortest(p.PivotY).c_str(),
              FormatShortest(p.AxisX[0]).c_str(), FormatShortest(p.AxisX[1]).c_str(),
              FormatShortest(p.AxisX[2]).c_str(), FormatShortest(p.AxisY[0]).c_str(),
              FormatShortest(p.AxisY[1]).c_str(), FormatShortest(p.AxisY[2]).c_str(),
              FormatShortest(p.Blur).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  TOptions o;
  if (!ParseArgs(argc, argv, o)) return Usage();

  auto show = MakeRef<TCommandLineShow>();
  if (!o.VectText.empty()) {
    if (!ReadFile(o.VectText, show->VectorText)) {
      std::fprintf(stderr, "text-render: cannot read %s\n", o.VectText.c_str());
      return 2;
    }
    show->HasVectorText = true;
  }
  try {
    for (const std::string& file : o.GlyphCaches) {
      std::vector<uint8_t> bytes;
      if (!ReadFile(file, bytes)) {
        std::fprintf(stderr, "text-render: cannot read %s\n", file.c_str());
        return 2;
      }
      // The key the show would file it under is the one stored in it.
      auto probe = MakeRef<TGlyphCache>();
      TRef<TMemoryStream> s = StreamOf(bytes);
      probe->LoadFromStream(*s);
      show->Files[String(kVectTextCachePrefix) + probe->FontKey] = std::move(bytes);
    }

    // A fresh cache: only the given streams (or the installed fonts) count.
    FontCache().SetOwnerKey(u"text-render");
    const String name = FromUTF8(o.Descriptor);
    TRef<TCachedVectorText> vt;
    TTextParams params;
    bool perGlyph = false;
    const TSize size = TextToVectorTextCached(name, o.VectText.empty() ? nullptr : show.Get(), vt, params, perGlyph);
    if (!vt) {
      std::fprintf(stderr, "text-render: no vector text (no font service)\n");
      return 3;
    }

    auto whole = MakeRef<TTextBitmapStore>(name, size, pfA8R8G8B8, TImageLoadCallback(), vt, params, false);
    if (!WritePng(whole->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()), o.Out)) {
      std::fprintf(stderr, "text-render: cannot write %s\n", o.Out.c_str());
      return 2;
    }

    if (o.GlyphDir.empty() && o.Anim.empty()) return 0;
    auto glyphs = MakeRef<TTextBitmapStore>(name, size, pfA8R8G8B8, TImageLoadCallback(), vt, params, true);
    glyphs->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>());
    TRef<TTextTransformer> anim = o.Anim.empty() ? nullptr : CreateTextTransformer(FromUTF8(o.Anim), 1.0);
    for (int32_t k = 0; k < glyphs->Glyphs.Count; ++k) {
      TTxtBmpItem* item = TxtBmpListItem(glyphs->Glyphs, k);
      const int32_t w = item->Bitmap ? item->Bitmap->Width() : 0, h = item->Bitmap ? item->Bitmap->Height() : 0;
      if (!o.GlyphDir.empty()) {
        std::printf("glyph %d line %d word %d index %d at %d %d size %dx%d\n", k, item->Line, item->Word, item->Index,
                    item->Position.X, item->Position.Y, w, h);
        const std::string file = o.GlyphDir + "/glyph-" + std::to_string(k) + ".png";
        if (!WritePng(item->Bitmap.Get(), file)) {
          std::fprintf(stderr, "text-render: cannot write %s\n", file.c_str());
          return 2;
        }
      }
      if (anim)
        anim->AddGlyphRun(static_cast<float>(w), static_cast<float>(h), item->Position.X, item->Position.Y, item->Line,
                          item->Word);
    }
    if (anim) {
      anim->Reset();
      anim->SetTime(static_cast<float>(o.Time));
      for (int32_t k = 0; k < anim->Count(); ++k) PrintParams(k, anim->Params[static_cast<size_t>(k)]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "text-render: %s\n", e.what());
    return 3;
  }
  return 0;
}
