/*
 * Answers the GDI font calls with fontconfig, FreeType, HarfBuzz and FriBidi. A LOGFONTW is
 * resolved to a font file, the file is opened once as a shared face in font units, and a font
 * object adds the pixel size and any synthetic bold or slant. Measuring and drawing calls find the
 * DC's font, then shape the text or look glyphs up directly, and scale units to whole-pixel
 * advances. The caches, the face's glyph slot and the shaping buffer are shared, so they are
 * touched under one engine lock. Family enumeration collects its list under that lock and calls
 * back after releasing it.
 */
#include "platform/win32/winFonts.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include <fontconfig/fcfreetype.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "foundation/ovCaseFolding.h"
#include "foundation/ovNumeric.h"

namespace win32 {
namespace {

// FreeType faces and HarfBuzz fonts are shared by every handle of the same
// file, and neither library is safe for concurrent use of one object.
std::recursive_mutex& EngineLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Initialised on first use and tried once: a failure leaves a null library for the life of the
// process, and OpenFace then opens nothing.
FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

// Halves go up rather than away from zero: 2.5 gives 3 and -2.5 gives -2.
int32_t RoundPx(double v) { return FloorToInt32(v + 0.5); }

// Unhinted geometry of one glyph in font units.
struct TGlyphUnits {
  double Advance = 0;
  double XMin = 0, XMax = 0;
  double YMin = 0, YMax = 0;
  // Stays true for a glyph without an outline or with no width, such as a space; the box fields
  // mean nothing then.
  bool Empty = true;
};

// One face file.
struct TFace {
  std::string File;
  int Index = 0;
  String Family;
  FT_Face Face = nullptr;
  // Built from the file itself, not from Face, so changes to the FreeType glyph slot do not
  // disturb shaping. Advances come out in font units.
  hb_font_t* HbFont = nullptr;  // scale = units per em
  int32_t Upem = 2048;
  // Both descents are kept as positive distances below the baseline, so ascent + descent is a
  // height.
  int32_t WinAscent = 0, WinDescent = 0;
  int32_t LineGap = 0, HheaAscent = 0, HheaDescent = 0;
  int32_t AvgCharWidth = 0;
  int32_t UnderlinePosition = 0, UnderlineThickness = 0;
  int32_t StrikeoutPosition = 0, StrikeoutSize = 0;
  bool FixedPitch = false;
  bool HasOutlines = false;
  bool IsCff = false;
  // A reference of its own, released by the destructor.
  FcCharSet* Coverage = nullptr;
  char16_t DefaultChar = 0x1F;
  char16_t FirstChar = 0x20, LastChar = 0xFFFC;
  // Per synthesis variant (bit 0 bold, bit 1 italic).
  std::unordered_map<uint32_t, TGlyphUnits> Glyphs[4];

  // Also runs for a face that OpenFace gives up halfway, hence the null tests.
  ~TFace() {
    if (HbFont) hb_font_destroy(HbFont);
    if (Face) FT_Done_Face(Face);
    if (Coverage) FcCharSetDestroy(Coverage);
  }
};

// The index is part of the key because one collection file can hold several faces.
struct TFaceKey {
  std::string File;
  int Index;
  bool operator<(const TFaceKey& o) const { return std::tie(File, Index) < std::tie(o.File, o.Index); }
};

// Allocated once and not freed, so faces stay usable while other statics are destroyed at exit.
// The entries also keep each opened face alive after its last font handle is gone.
std::map<TFaceKey, std::shared_ptr<TFace>>& FaceCache() {
  static auto* cache = new std::map<TFaceKey, std::shared_ptr<TFace>>();
  return *cache;
}

// With a null buffer and a length of 0, FreeType reports the table's size instead of copying it,
// so nothing is read into memory here.
bool SfntTablePresent(FT_Face face, FT_ULong tag) {
  FT_ULong length = 0;
  return FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) == 0 && length > 0;
}

// Returns the shared face for a file, opening it at the first request. On a cache hit the family
// and coverage arguments are ignored and the first caller's values stay. Failures are not cached,
// so a file that did not load is tried again next time. The caller must hold the engine lock.
std::shared_ptr<TFace> OpenFace(const std::string& file, int index, const String& family, FcCharSet* coverage) {
  auto& cache = FaceCache();
  auto it = cache.find({file, index});
  if (it != cache.end()) return it->second;
  if (!Library()) return nullptr;
  auto face = std::make_shared<TFace>();
  if (FT_New_Face(Library(), file.c_str(), index, &face->Face) != 0) {
    // Keeps the destructor from closing a face that was not opened.
    face->Face = nullptr;
    return nullptr;
  }
  FT_Face f = face->Face;
  // Scale divides by the units per em, so a face without them cannot be used. The early return
  // lets the shared pointer close the face.
  if (!FT_IS_SFNT(f) || f->units_per_EM == 0) return nullptr;
  FT_Select_Charmap(f, FT_ENCODING_UNICODE);
  face->File = file;
  face->Index = index;
  face->Family = family;
  face->Upem = f->units_per_EM;
  // FreeType gives the descender as a negative number and the height as the whole line distance.
  // With ascender 1900, descender -500 and height 2450, HheaDescent becomes 500 and LineGap 2450 -
  // 2400 = 50.
  face->HheaAscent = f->ascender;
  face->HheaDescent = -f->descender;
  face->LineGap = f->height - (f->ascender - f->descender);
  face->WinAscent = f->ascender;
  face->WinDescent = -f->descender;
  face->UnderlinePosition = f->underline_position;
  face->UnderlineThickness = f->underline_thickness;
  face->StrikeoutSize = face->UnderlineThickness;
  face->StrikeoutPosition = face->Upem / 4;
  // FreeType marks a missing OS/2 table with version 0xFFFF, so a non-null pointer is not enough.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
    // When both values are 0 the ascender and descender stay, since a zero cell height would spoil
    // the size calculation in MakeFont.
    if (os2->usWinAscent + os2->usWinDescent > 0) {
      face->WinAscent = os2->usWinAscent;
      face->WinDescent = os2->usWinDescent;
    }
    face->AvgCharWidth = os2->xAvgCharWidth;
    face->StrikeoutSize = os2->yStrikeoutSize;
    face->StrikeoutPosition = os2->yStrikeoutPosition;
    if (os2->usDefaultChar != 0 && FT_Get_Char_Index(f, os2->usDefaultChar) == 0)
      face->DefaultChar = static_cast<char16_t>(os2->usDefaultChar);
  }
  // The default character must be one the face lacks, so that it shapes to
  // the missing-glyph box.
  if (FT_Get_Char_Index(f, face->DefaultChar) != 0) {
    // Takes the first control character, U+0001 to U+001F, that has no glyph. If the face maps
    // them all, DefaultChar stays as it was.
    for (char16_t c = 1; c < 0x20; ++c)
      if (FT_Get_Char_Index(f, c) == 0) {
        face->DefaultChar = c;
        break;
      }
  }
  // A glyph index of 0 means the charmap is empty, and FirstChar then keeps its default of 0x20. A
  // first character beyond the 16-bit range is held at 0xFFFF.
  FT_UInt gi = 0;
  FT_ULong first = FT_Get_First_Char(f, &gi);
  if (gi != 0) face->FirstChar = static_cast<char16_t>(std::min<FT_ULong>(first, 0xFFFF));
  face->FixedPitch = FT_IS_FIXED_WIDTH(f);
  face->IsCff = SfntTablePresent(f, TTAG_CFF) || SfntTablePresent(f, TTAG_CFF2);
  // False for a face that carries bitmaps alone; GetOutlineTextMetricsW refuses such a face.
  face->HasOutlines = face->IsCff || SfntTablePresent(f, TTAG_glyf);
  // Fontconfig's set is shared by taking a reference; without one the set is worked out from the
  // face's own charmap.
  face->Coverage = coverage ? FcCharSetCopy(coverage) : FcFreeTypeCharSet(f, nullptr);

  hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
  // The font keeps the face alive and the face keeps the blob, so each local reference can be
  // dropped as soon as the next object holds it.
  hb_face_t* hbFace = hb_face_create(blob, static_cast<unsigned>(index));
  hb_blob_destroy(blob);
  face->HbFont = hb_font_create(hbFace);
  hb_face_destroy(hbFace);
  // One scale step per font unit: HarfBuzz positions can then be multiplied by TGdiFont::Scale
  // like FreeType's coordinates.
  hb_font_set_scale(face->HbFont, face->Upem, face->Upem);
  // Entered last, so the cache holds completely set up faces and no partial ones.
  cache[{file, index}] = face;
  return face;
}

// A resolved font request.
struct TResolved {
  std::string File;
  int Index = 0;
  String Family;
  // Weight and slant of the face that was found, not of the request; MakeFont compares the two to
  // decide on synthesis.
  int Weight = FC_WEIGHT_REGULAR;
  int Slant = FC_SLANT_ROMAN;
  FcCharSet* Coverage = nullptr;  // owned by the cache
};

bool FontconfigReady() {
  static bool ready = [] {
#if defined(__SANITIZE_ADDRESS__)
    // fontconfig's configuration parser drops a few bytes that no pointer
    // reaches; they are its own and made once.
    __lsan::ScopedDisabler quiet;
#endif
    return FcInit() == FcTrue;
  }();
  return ready;
}

// Takes the first family name listed in the pattern; empty when there is none.
String PatternFamily(FcPattern* p) {
  FcChar8* fam = nullptr;
  if (FcPatternGetString(p, FC_FAMILY, 0, &fam) == FcResultMatch && fam)
    return FromUTF8(reinterpret_cast<const char*>(fam));
  return String();
}

// Type 1 and plain bitmap formats fail here, as does a pattern that names no format.
bool IsSfntFormat(FcPattern* p) {
  FcChar8* fmt = nullptr;
  if (FcPatternGetString(p, FC_FONTFORMAT, 0, &fmt) != FcResultMatch || !fmt) return false;
  return std::strcmp(reinterpret_cast<const char*>(fmt), "TrueType") == 0 ||
         std::strcmp(reinterpret_cast<const char*>(fmt), "CFF") == 0;
}

// Name to face, the way GDI maps every name to some face: fontconfig's
// aliases and best match, restricted to TrueType and CFF faces.
const TResolved* Resolve(const String& name, bool bold, bool italic) {
  // Kept for the life of the process (the entries own fontconfig sets).
  static auto& cache = *new std::map<std::tuple<String, bool, bool>, std::unique_ptr<TResolved>>();
  // The name is case-folded, so "ARIAL" and "Arial" share an entry. A search that finds no face is
  // cached as null, too. The entries are held by pointer, so a returned TResolved stays valid
  // while the map grows.
  auto key = std::make_tuple(CaseFoldCopy(name), bold, italic);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.get();
  if (!FontconfigReady()) return nullptr;
  FcPattern* pat = FcPatternCreate();
  std::string family = ToUTF8(name);
  // An empty name adds no family, which leaves the choice to fontconfig's defaults. MakeFont
  // relies on this for its fallback.
  if (!family.empty()) FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Both substitutions must come before the sort: the first applies the configured aliases and
  // rules, the second fills in what the request leaves open.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res = FcResultNoMatch;
  // Returns candidates, best match first. FcFalse keeps the list untrimmed, so the loop can pass
  // over unsuitable formats and still reach the nearest TrueType or CFF face.
  FcFontSet* set = FcFontSort(nullptr, pat, FcFalse, nullptr, &res);
  std::unique_ptr<TResolved> out;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* p = set->fonts[i];
      FcChar8* file = nullptr;
      if (!IsSfntFormat(p) || FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
      out = std::make_unique<TResolved>();
      out->File = reinterpret_cast<const char*>(file);
      FcPatternGetInteger(p, FC_INDEX, 0, &out->Index);
      FcPatternGetInteger(p, FC_WEIGHT, 0, &out->Weight);
      FcPatternGetInteger(p, FC_SLANT, 0, &out->Slant);
      out->Family = PatternFamily(p);
      FcCharSet* cs = nullptr;
      // The pattern owns its charset and goes away with the font set below, so the entry takes its
      // own reference.
      if (FcPatternGetCharSet(p, FC_CHARSET, 0, &cs) == FcResultMatch && cs) out->Coverage = FcCharSetCopy(cs);
      break;
    }
    FcFontSetDestroy(set);
  }
  FcPatternDestroy(pat);
  // Read before the move; moving the unique_ptr hands over ownership but leaves the object at the
  // same address.
  const TResolved* r = out.get();
  cache[key] = std::move(out);
  return r;
}

// A font object.
struct TGdiFont : TGdiObject {
  LOGFONTW Lf{};
  std::shared_ptr<TFace> Face;
  // Pixels per em. It may be fractional, because a positive lfHeight is converted from the cell
  // height.
  double Ppem = 16;
  bool SynthBold = false, SynthItalic = false;

  uint32_t ObjectType() const override { return OBJ_FONT; }
  int GetObjectData(int size, void* out) const override {
    // A null buffer asks for the size. A buffer that is too small gets nothing written and 0
    // returned.
    if (!out) return static_cast<int>(sizeof(LOGFONTW));
    if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
    std::memcpy(out, &Lf, sizeof(LOGFONTW));
    return static_cast<int>(sizeof(LOGFONTW));
  }
  // Index into TFace::Glyphs: 0 plain, 1 bold, 2 italic, 3 both. Fonts of different sizes share
  // these entries, because the geometry is in font units.
  int Synth() const { return (SynthBold ? 1 : 0) | (SynthItalic ? 2 : 0); }
  double Scale() const { return Ppem / Face->Upem; }
  // At 24 pixels per em and 2048 units per em, 1024 units give 12 pixels.
  int32_t Px(double units) const { return RoundPx(units * Scale()); }
};

// Turns a request into a font: resolve the name, open the face, then set synthesis and size. Null
// comes back only when the default face cannot be had either.
std::unique_ptr<TGdiFont> MakeFont(const LOGFONTW& lf) {
  String name;
  // The length test comes first, as a name that fills the whole array has no NUL.
  for (int i = 0; i < LF_FACESIZE && lf.lfFaceName[i]; ++i) name.push_back(lf.lfFaceName[i]);
  // Two weights are told apart: 500 is looked up as regular, 600 and above as bold.
  bool bold = lf.lfWeight >= 600;
  bool italic = lf.lfItalic != 0;
  const TResolved* r = Resolve(name, bold, italic);
  if (!r) r = Resolve(String(), bold, italic);
  if (!r) return nullptr;
  auto face = OpenFace(r->File, r->Index, r->Family, r->Coverage);
  if (!face) {
    // The file fontconfig named does not load (removed or damaged since it
    // was indexed): the default face stands in, as GDI maps to some face.
    r = Resolve(String(), bold, italic);
    if (r) face = OpenFace(r->File, r->Index, r->Family, r->Coverage);
  }
  if (!face) return nullptr;
  auto font = std::make_unique<TGdiFont>();
  font->Lf = lf;
  font->Face = face;
  // Synthesis makes up for what the match lacks. A request of 700 that lands on a regular face is
  // thickened; one that lands on a real bold face is not, or it would be bold twice.
  font->SynthBold = bold && r->Weight < FC_WEIGHT_DEMIBOLD;
  font->SynthItalic = italic && r->Slant == FC_SLANT_ROMAN;
  double cell = face->WinAscent + face->WinDescent;
  // A negative height is the em size, a positive one the cell height. With a cell of 2400 units
  // and 2048 units per em, -16 gives 16 pixels per em and +16 gives 16 * 2048 / 2400 = 13.65. A
  // height of 0 is treated as a 16-pixel cell.
  if (lf.lfHeight < 0)
    font->Ppem = -static_cast<double>(lf.lfHeight);
  else if (lf.lfHeight > 0 && cell > 0)
    font->Ppem = lf.lfHeight * face->Upem / cell;
  else
    font->Ppem = 16 * face->Upem / std::max(cell, 1.0);
  return font;
}

// Made at the first need and kept for the process. If no font can be made, the null result is kept
// as well.
TGdiFont* StockFont() {
  static TGdiFont* stock = [] {
    LOGFONTW lf{};
    lf.lfHeight = -12;
    lf.lfWeight = FW_NORMAL;
    const char16_t* sans = u"Sans";
    for (int i = 0; sans[i]; ++i) lf.lfFaceName[i] = sans[i];
    return MakeFont(lf).release();
  }();
  return stock;
}

// The DC's font; nullptr for an unknown DC or when no font can be had.
TGdiFont* DCFont(HDC hdc) {
  TDeviceContext* dc = DeviceContextFromHandle(hdc);
  if (!dc) return nullptr;
  // A DC without a font, or whose handle no longer leads to a font object, gets the stock font.
  if (dc->Font) {
    auto* f = dynamic_cast<TGdiFont*>(GdiObjectFromHandle(dc->Font));
    if (f) return f;
  }
  return StockFont();
}

TGdiFont* FontFromHandle(HGDIOBJ h) { return dynamic_cast<TGdiFont*>(GdiObjectFromHandle(h)); }

// Loads the glyph's outline in font units with the synthesis applied.
bool LoadOutlineUnits(const TGdiFont& font, uint32_t glyph, FT_Outline*& outline) {
  // The outline returned lies in the face's glyph slot. It is valid until the next glyph is loaded
  // from this face, by any font that shares it, so callers must finish with it first. The changes
  // below are made in place, and each load starts again from the unchanged glyph.
  FT_Face f = font.Face->Face;
  if (FT_Load_Glyph(f, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return false;
  if (f->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  outline = &f->glyph->outline;
  if (font.SynthBold) {
    // The strength is 1/24 em: 2048 units per em give 85. FreeType grows the outline to the right
    // and upwards, so moving it down by 42 spreads the vertical growth over both sides.
    FT_Pos s = font.Face->Upem / 24;
    FT_Outline_EmboldenXY(outline, s, s);
    FT_Outline_Translate(outline, 0, -s / 2);
  }
  if (font.SynthItalic) {
    // The matrix is in 16.16 fixed point: 0x3333 is about 0.2, so a point 1000 units above the
    // baseline moves 200 to the right and the baseline itself stays.
    FT_Matrix shear{0x10000, 0x3333, 0, 0x10000};
    FT_Outline_Transform(outline, &shear);
  }
  return true;
}

// Measures a glyph once per synthesis variant. The returned reference stays valid when later
// glyphs are added, since an unordered_map does not move its elements.
const TGlyphUnits& GlyphUnits(const TGdiFont& font, uint32_t glyph) {
  auto& cache = font.Face->Glyphs[font.Synth()];
  auto it = cache.find(glyph);
  if (it != cache.end()) return it->second;
  TGlyphUnits g;
  // The face's own advance, without synthesis; AdvancePx adds the extra pixel for synthetic bold.
  g.Advance = hb_font_get_glyph_h_advance(font.Face->HbFont, glyph);
  FT_Outline* outline = nullptr;
  // A glyph that fails to load is cached as empty but keeps its advance.
  if (LoadOutlineUnits(font, glyph, outline) && outline->n_points > 0) {
    FT_BBox box;
    // The exact box of the curves, not that of the control points, which may lie outside the ink.
    FT_Outline_Get_BBox(outline, &box);
    g.XMin = box.xMin;
    g.XMax = box.xMax;
    g.YMin = box.yMin;
    g.YMax = box.yMax;
    g.Empty = box.xMax <= box.xMin;
  }
  return cache.emplace(glyph, g).first->second;
}

int32_t AdvancePx(const TGdiFont& font, uint32_t glyph) {
  return font.Px(GlyphUnits(font, glyph).Advance) + (font.SynthBold ? 1 : 0);
}

// The box is snapped outwards to whole pixels, and A + B + C equals the advance. At a scale of
// 0.01, XMin 120, XMax 980 and advance 1100 give A = 1, right edge 10, B = 9 and C = 11 - 1 - 9 =
// 1. C turns negative when the ink passes the advance. An empty glyph has its whole advance in C.
ABC GlyphABC(const TGdiFont& font, uint32_t glyph) {
  const TGlyphUnits& g = GlyphUnits(font, glyph);
  int32_t adv = AdvancePx(font, glyph);
  ABC abc{0, 0, adv};
  if (g.Empty) return abc;
  int32_t a = FloorToInt32(g.XMin * font.Scale());
  int32_t right = FloorToInt32(std::ceil(g.XMax * font.Scale()));
  abc.abcA = a;
  abc.abcB = static_cast<UINT>(std::max(right - a, 1));
  abc.abcC = adv - a - static_cast<int32_t>(abc.abcB);
  return abc;
}

// A plain charmap lookup without shaping; 0, the missing-glyph box, stands for characters the face
// lacks.
uint32_t NominalGlyph(const TGdiFont& font, uint32_t cp) {
  hb_codepoint_t g = 0;
  return hb_font_get_nominal_glyph(font.Face->HbFont, cp, &g) ? g : 0;
}

void FillTextMetrics(const TGdiFont& font, TEXTMETRICW& tm) {
  const TFace& f = *font.Face;
  tm = TEXTMETRICW{};
  tm.tmAscent = font.Px(f.WinAscent);
  tm.tmDescent = font.Px(f.WinDescent);
  // Added up from the rounded parts, so that ascent + descent matches the height exactly; rounding
  // the sum of the units could differ by a pixel.
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = std::max(0, tm.tmHeight - RoundPx(font.Ppem));
  // The line gap less what the Windows cell already exceeds the hhea height by. With a gap of 100,
  // a cell of 2400 and an hhea height of 2350, 100 - 50 = 50 units remain; a negative result
  // becomes 0.
  int32_t ext = f.LineGap - ((f.WinAscent + f.WinDescent) - (f.HheaAscent + f.HheaDescent));
  tm.tmExternalLeading = std::max(0, font.Px(ext));
  tm.tmAveCharWidth = font.Px(f.AvgCharWidth);
  tm.tmMaxCharWidth = font.Px(f.Face->max_advance_width);
  tm.tmWeight = font.Lf.lfWeight ? font.Lf.lfWeight : FW_NORMAL;
  tm.tmDigitizedAspectX = 96;
  tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = f.FirstChar;
  tm.tmLastChar = f.LastChar;
  tm.tmDefaultChar = f.DefaultChar;
  tm.tmBreakChar = u' ';
  tm.tmItalic = font.Lf.lfItalic;
  tm.tmUnderlined = font.Lf.lfUnderline;
  tm.tmStruckOut = font.Lf.lfStrikeOut;
  // In GDI this bit has the opposite sense to its name: it is set for variable pitch.
  BYTE pf = f.FixedPitch ? 0 : TMPF_FIXED_PITCH;
  if (f.HasOutlines) pf |= f.IsCff ? (TMPF_VECTOR | TMPF_DEVICE) : (TMPF_VECTOR | TMPF_TRUETYPE);
  tm.tmPitchAndFamily = pf;
  tm.tmCharSet = font.Lf.lfCharSet;
}

// ---- Shaping

struct TShapedGlyph {
  uint32_t Glyph;
  int32_t Char;  // UTF-16 index of the cluster's first character
  // Whole pixels, so text width, caret positions and drawing add up to the same numbers.
  int32_t Dx;
  double XOffset, YOffset;  // pixels, y up
  bool Rtl;
};

struct TShaping {
  std::vector<TShapedGlyph> Glyphs;  // visual order
  std::vector<int32_t> CharGlyph;    // per UTF-16 unit: first visual glyph of its cluster
  std::vector<uint8_t> CharRtl;      // per UTF-16 unit
  int32_t Width = 0;
};

bool IsExplicitFormat(uint32_t cp) { return cp >= 0x202A && cp <= 0x202E; }

// Turns UTF-16 text into positioned glyphs in visual order: decode to code points, find the bidi
// levels, cut into runs, put the runs in visual order, shape each one and map the characters back
// to glyphs. Without reorder the text is laid out left to right as given. Without kerning just the
// kern feature is switched off; ligatures and marks still apply. Needs the engine lock, because of
// the static buffer.
void Shape(const TGdiFont& font, const char16_t* text, int32_t count, bool reorder, bool kerning,
           TShaping& out) {
  out = TShaping{};
  if (count <= 0) return;
  // Code points, with unpaired surrogates as U+FFFD.
  std::vector<uint32_t> cps;
  std::vector<int32_t> cpUnit;
  cps.reserve(count);
  for (int32_t i = 0; i < count;) {
    uint32_t c = text[i];
    int32_t n = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
      c = ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00) + 0x10000;
      n = 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    cps.push_back(c);
    cpUnit.push_back(i);
    i += n;
  }
  const int32_t n = static_cast<int32_t>(cps.size());
  // An end mark, so that cpUnit[cp + 1] is valid for the last code point as well.
  cpUnit.push_back(count);

  std::vector<FriBidiLevel> levels(n, 0);
  if (reorder) {
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    fribidi_get_bidi_types(cps.data(), n, types.data());
    fribidi_get_bracket_types(cps.data(), n, types.data(), brackets.data());
    FriBidiParType dir = FRIBIDI_PAR_LTR;
    // A result of 0 means failure; the text then falls back to plain left to right.
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &dir, levels.data()) == 0)
      std::fill(levels.begin(), levels.end(), 0);
    // Embedding and override marks stand at the paragraph level, so a
    // leading one is the first glyph in visual order.
    for (int32_t i = 0; i < n; ++i)
      if (IsExplicitFormat(cps[i])) levels[i] = 0;
  }

  // Runs of one level and one script.
  struct TRun {
    int32_t Start, End;
    FriBidiLevel Level;
    hb_script_t Script;
  };
  std::vector<TRun> runs;
  hb_unicode_funcs_t* ufuncs = hb_unicode_funcs_get_default();
  for (int32_t i = 0; i < n; ++i) {
    hb_script_t sc = hb_unicode_script(ufuncs, cps[i]);
    bool weak = sc == HB_SCRIPT_COMMON || sc == HB_SCRIPT_INHERITED || sc == HB_SCRIPT_UNKNOWN;
    // Characters without a script of their own, such as spaces and marks, join the run before
    // them. A run that began with such characters takes the first real script it meets: an opening
    // quote followed by Latin letters makes one Latin run.
    if (!runs.empty() && runs.back().Level == levels[i] &&
        (weak || runs.back().Script == HB_SCRIPT_COMMON || runs.back().Script == sc)) {
      runs.back().End = i + 1;
      if (!weak && runs.back().Script == HB_SCRIPT_COMMON) runs.back().Script = sc;
      continue;
    }
    runs.push_back({i, i + 1, levels[i], weak ? HB_SCRIPT_COMMON : sc});
  }
  // Visual order of the runs (reversal of runs at each odd level and above).
  std::vector<int32_t> order(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) order[i] = static_cast<int32_t>(i);
  FriBidiLevel maxLevel = 0, minOdd = 255;
  for (auto& r : runs) {
    maxLevel = std::max(maxLevel, r.Level);
    if (r.Level & 1) minOdd = std::min(minOdd, r.Level);
  }
  // From the highest level down to the lowest odd one, every stretch at or above the level is
  // reversed. Levels 0 1 2 1 turn the order 0 1 2 3 into 0 3 2 1. Without an odd level minOdd is
  // 255 and nothing moves. Whole runs are enough, as HarfBuzz returns the glyphs of a
  // right-to-left run in visual order.
  for (int lvl = maxLevel; lvl >= minOdd && lvl > 0; --lvl) {
    for (size_t i = 0; i < order.size();) {
      if (runs[order[i]].Level < lvl) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < order.size() && runs[order[j]].Level >= lvl) ++j;
      std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }

  out.CharGlyph.assign(count, 0);
  out.CharRtl.assign(count, 0);
  out.Glyphs.reserve(static_cast<size_t>(n) + 8);
  hb_feature_t kern{HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
  // One buffer for every call (all shaping runs under the engine lock).
  static hb_buffer_t* buf = hb_buffer_create();
  const double scale = font.Scale();
  for (int32_t ri : order) {
    const TRun& r = runs[ri];
    bool rtl = (r.Level & 1) != 0;
    hb_buffer_clear_contents(buf);
    // The whole text is passed with the run's range, so HarfBuzz sees the characters on both
    // sides; letters that join across a run border need them.
    hb_buffer_add_utf32(buf, cps.data(), n, static_cast<unsigned>(r.Start), r.End - r.Start);
    // Cluster values are code-point indexes of the whole text.
    hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // A run of common characters alone, such as digits, has no script to shape by and is treated
    // as Latin.
    hb_buffer_set_script(buf, r.Script == HB_SCRIPT_COMMON ? HB_SCRIPT_LATIN : r.Script);
    hb_buffer_set_language(buf, hb_language_get_default());
    hb_shape(font.Face->HbFont, buf, kerning ? nullptr : &kern, kerning ? 0 : 1);
    unsigned len = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &len);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &len);
    const int32_t base = static_cast<int32_t>(out.Glyphs.size());
    // First visual glyph of each cluster, by the cluster's first code point.
    std::vector<int32_t> clusterFirst(static_cast<size_t>(r.End - r.Start), -1);
    for (unsigned g = 0; g < len; ++g) {
      int32_t cl = static_cast<int32_t>(info[g].cluster);
      // The first glyph met is the leftmost one, because the glyphs come in visual order.
      if (clusterFirst[cl - r.Start] < 0) clusterFirst[cl - r.Start] = base + static_cast<int32_t>(g);
      // Synthetic bold widens an advance by one pixel, but a glyph with none, such as a combining
      // mark, stays at 0 and does not push its base away.
      int32_t dx = RoundPx(pos[g].x_advance * scale) + (font.SynthBold && pos[g].x_advance != 0 ? 1 : 0);
      out.Glyphs.push_back({info[g].codepoint, cpUnit[cl], dx, pos[g].x_offset * scale, pos[g].y_offset * scale, rtl});
      out.Width += dx;
    }
    // A code point that starts no cluster belongs to the cluster before it.
    int32_t current = base;
    for (int32_t cp = r.Start; cp < r.End; ++cp) {
      // In an "fi" ligature the cluster carries the index of the f. The i finds -1 here and keeps
      // the f's glyph. Both halves of a surrogate pair get the same glyph in the inner loop.
      if (clusterFirst[cp - r.Start] >= 0) current = clusterFirst[cp - r.Start];
      for (int32_t unit = cpUnit[cp]; unit < cpUnit[cp + 1]; ++unit) {
        out.CharGlyph[unit] = current;
        out.CharRtl[unit] = rtl;
      }
    }
  }
}

// ---- Outlines

struct TOutlineWriter {
  const TGdiFont* Font;
  const MAT2* Mat;
  std::vector<uint8_t> Data;
  size_t PolygonStart = 0;
  // The offset 0 is free to mean "none", because a polygon header precedes the first curve record.
  size_t CurveStart = 0;  // 0 = no open curve record
  WORD CurveType = 0;
  double LastX = 0, LastY = 0;

  static int32_t FixedToInt(FIXED f) { return (static_cast<int32_t>(f.value) << 16) | f.fract; }
  // Scales font units to pixels and then applies the caller's matrix, so the matrix works on pixel
  // values.
  POINTFX Map(const FT_Vector* v) const {
    double s = Font->Scale();
    double x = v->x * s, y = v->y * s;
    double m11 = FixedToInt(Mat->eM11) / 65536.0, m12 = FixedToInt(Mat->eM12) / 65536.0;
    double m21 = FixedToInt(Mat->eM21) / 65536.0, m22 = FixedToInt(Mat->eM22) / 65536.0;
    double tx = m11 * x + m21 * y, ty = m12 * x + m22 * y;
    auto fx = [](double d) {
      // The whole part is rounded down and the fraction is positive: -0.5 becomes -32768, stored
      // as value -1 and fract 0x8000.
      int32_t i = RoundPx(d * 65536.0);
      FIXED f;
      f.value = static_cast<int16_t>(i >> 16);
      f.fract = static_cast<uint16_t>(i & 0xFFFF);
      return f;
    };
    return POINTFX{fx(tx), fx(ty)};
  }
  void Put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    Data.insert(Data.end(), b, b + n);
  }
  // Writes the contour's byte length, header included, over the 0 that Move left in the header's
  // first field. Move closes the previous contour; the last one has to be closed by the caller
  // after decomposing.
  void ClosePolygon() {
    CurveStart = 0;
    if (Data.size() > PolygonStart) {
      DWORD cb = static_cast<DWORD>(Data.size() - PolygonStart);
      std::memcpy(Data.data() + PolygonStart, &cb, sizeof(cb));
    }
  }
  void Move(const FT_Vector* to) {
    if (!Data.empty()) ClosePolygon();
    PolygonStart = Data.size();
    TTPOLYGONHEADER h{0, TT_POLYGON_TYPE, Map(to)};
    Put(&h, sizeof(h));
  }
  void Points(WORD type, std::initializer_list<const FT_Vector*> pts) {
    // Consecutive segments of one type share a record: two lines in a row make one line record
    // with two points. A change of type opens a new one.
    if (CurveStart == 0 || CurveType != type) {
      CurveStart = Data.size();
      CurveType = type;
      WORD hdr[2] = {type, 0};
      Put(hdr, sizeof(hdr));
    }
    for (const FT_Vector* p : pts) {
      POINTFX fx = Map(p);
      Put(&fx, sizeof(fx));
    }
    WORD c;
    // The point count is the second WORD of the record header; it is copied out and back because
    // Data promises no alignment.
    std::memcpy(&c, Data.data() + CurveStart + 2, 2);
    c = static_cast<WORD>(c + pts.size());
    std::memcpy(Data.data() + CurveStart + 2, &c, 2);
  }
};

int OutlineMove(const FT_Vector* to, void* user) {
  static_cast<TOutlineWriter*>(user)->Move(to);
  return 0;
}
int OutlineLine(const FT_Vector* to, void* user) {
  static_cast<TOutlineWriter*>(user)->Points(TT_PRIM_LINE, {to});
  return 0;
}
int OutlineConic(const FT_Vector* c, const FT_Vector* to, void* user) {
  // One record per segment: two points, the control point and the end.
  auto* w = static_cast<TOutlineWriter*>(user);
  // Resetting before and after keeps a neighbouring spline segment from being added to this
  // record.
  w->CurveStart = 0;
  w->Points(TT_PRIM_QSPLINE, {c, to});
  w->CurveStart = 0;
  return 0;
}
int OutlineCubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  static_cast<TOutlineWriter*>(user)->Points(TT_PRIM_CSPLINE, {c1, c2, to});
  return 0;
}

// ---- Drawing

struct TSurfaceWriter {
  TGdiBitmap* Bmp;
  RECT Clip;
  uint8_t R, G, B;

  void Blend(int32_t x, int32_t y, uint32_t cov) {
    // Every pixel passes this clip test, so callers may hand in coordinates outside the surface.
    if (cov == 0 || x < Clip.left || x >= Clip.right || y < Clip.top || y >= Clip.bottom) return;
    int32_t bpp = Bmp->BitCount / 8;
    uint8_t* p = Bmp->VisualRow(y) + static_cast<int64_t>(x) * bpp;
    auto mix = [cov](uint8_t d, uint8_t s) {
      // Adding 127 rounds to the nearest value: 100 blended with 200 at coverage 128 gives (12700
      // + 25600 + 127) / 255 = 150. Bytes are stored blue, green, red, and the fourth byte of a
      // 32-bit pixel is left alone.
      return static_cast<uint8_t>((d * (255 - cov) + s * cov + 127) / 255);
    };
    p[0] = mix(p[0], B);
    p[1] = mix(p[1], G);
    p[2] = mix(p[2], R);
  }
  void Fill(int32_t l, int32_t t, int32_t r, int32_t b) {
    // The rectangle is cut to the clip before looping, so a huge one costs no more than the
    // visible part.
    for (int32_t y = std::max<int32_t>(t, Clip.top); y < std::min<int32_t>(b, Clip.bottom); ++y)
      for (int32_t x = std::max<int32_t>(l, Clip.left); x < std::min<int32_t>(r, Clip.right); ++x) Blend(x, y, 255);
  }
};

// Renders one glyph into a temporary coverage bitmap and blends it at the pen. penX and baseY are
// surface pixels and may carry fractions, which shift the outline before rendering.
void DrawGlyph(const TGdiFont& font, uint32_t glyph, double penX, double baseY, TSurfaceWriter& w) {
  FT_Outline* outline = nullptr;
  if (!LoadOutlineUnits(font, glyph, outline) || outline->n_points == 0) return;
  // Units to 26.6 pixels, with the pen's fraction.
  double s = font.Scale() * 64.0;
  FT_Matrix m{static_cast<FT_Fixed>(s * 65536.0 + 0.5), 0, 0, static_cast<FT_Fixed>(s * 65536.0 + 0.5)};
  FT_Outline_Transform(outline, &m);
  int32_t ix = FloorToInt32(penX), iy = FloorToInt32(baseY);
  // For penX 10.25, ix is 10 and the outline moves by 0.25 * 64 = 16. The vertical part is negated
  // because FreeType's y goes up and the surface's goes down.
  FT_Outline_Translate(outline, FloorToInt32((penX - ix) * 64.0), -FloorToInt32((baseY - iy) * 64.0));
  FT_BBox box;
  FT_Outline_Get_CBox(outline, &box);
  // From 26.6 to whole pixels, outwards on both sides: -70 gives -2 and 130 gives 3.
  int32_t x0 = static_cast<int32_t>(box.xMin >> 6), x1 = static_cast<int32_t>((box.xMax + 63) >> 6);
  int32_t y0 = static_cast<int32_t>(box.yMin >> 6), y1 = static_cast<int32_t>((box.yMax + 63) >> 6);
  int32_t bw = x1 - x0, bh = y1 - y0;
  // Blank boxes are skipped, and so is a glyph that would need more than 16,777,216 pixels. The
  // product is taken in 64 bits so that it cannot overflow.
  if (bw <= 0 || bh <= 0 || static_cast<int64_t>(bw) * bh > (1 << 24)) return;
  // Must start zeroed, since FreeType renders onto what is already there.
  std::vector<uint8_t> pixels(static_cast<size_t>(bw) * bh);
  FT_Bitmap bm{};
  bm.rows = static_cast<unsigned>(bh);
  bm.width = static_cast<unsigned>(bw);
  bm.pitch = bw;
  bm.buffer = pixels.data();
  bm.num_grays = 256;
  bm.pixel_mode = FT_PIXEL_MODE_GRAY;
  // Puts the lower left corner of the box at the origin, where the bitmap begins; x0 and y1 bring
  // it back when blending.
  FT_Outline_Translate(outline, -x0 * 64, -y0 * 64);
  if (FT_Outline_Get_Bitmap(Library(), outline, &bm) != 0) return;
  // Row 0 of the FreeType bitmap is its top (y1 in y-up pixels).
  for (int32_t row = 0; row < bh; ++row)
    for (int32_t col = 0; col < bw; ++col)
      w.Blend(ix + x0 + col, iy - y1 + row, pixels[static_cast<size_t>(row) * bw + col]);
}

}  // namespace

// ---- Public functions

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) return nullptr;
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  auto font = MakeFont(*lf);
  if (!font) return nullptr;
  // Ownership passes to the object table.
  return AddGdiObject(std::move(font));
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm) {
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  TGdiFont* font = DCFont(hdc);
  if (!font || !tm) return FALSE;
  FillTextMetrics(*font, *tm);
  return TRUE;
}

UINT GetOutlineTextMetricsW(HDC hdc, UINT size, OUTLINETEXTMETRICW* buf) {
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  TGdiFont* font = DCFont(hdc);
  // Without outlines the answer is 0, even to a question about the size.
  if (!font || !font->Face->HasOutlines) return 0;
  if (!buf) return sizeof(OUTLINETEXTMETRICW);
  if (size < sizeof(OUTLINETEXTMETRICW)) return 0;
  const TFace& f = *font->Face;
  OUTLINETEXTMETRICW m{};
  m.otmSize = sizeof(OUTLINETEXTMETRICW);
  FillTextMetrics(*font, m.otmTextMetrics);
  m.otmEMSquare = static_cast<UINT>(f.Upem);
  m.otmAscent = font->Px(f.HheaAscent);
  // Given as a negative number here, unlike tmDescent.
  m.otmDescent = -font->Px(f.HheaDescent);
  m.otmLineGap = static_cast<UINT>(std::max(0, font->Px(f.LineGap)));
  m.otmsStrikeoutSize = static_cast<UINT>(std::max(1, font->Px(f.StrikeoutSize)));
  m.otmsStrikeoutPosition = font->Px(f.StrikeoutPosition);
  m.otmsUnderscoreSize = std::max(1, font->Px(f.UnderlineThickness));
  m.otmsUnderscorePosition = font->Px(f.UnderlinePosition);
  *buf = m;
  return sizeof(OUTLINETEXTMETRICW);
}

BOOL GetTextExtentPoint32W(HDC hdc, const WCHAR* text, int count, SIZE* size) {
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  TGdiFont* font = DCFont(hdc);
  // Null text is accepted with a count of 0; the extent is then 0 wide and one line high.
  if (!font || !size || count < 0 || (count > 0 && !text)) return FALSE;
  TShaping s;
  // Shaped with the same settings as ExtTextOutW, so the measured width is the drawn one when no
  // dx is given.
  Shape(*font, text, count, true, false, s);
  TEXTMETRICW tm;
  FillTextMetrics(*font, tm);
  size->cx = s.Width;
  size->cy = tm.tmHeight;
  return TRUE;
}

// abc must have room for last - first + 1 entries. Characters the face lacks get the widths of the
// missing-glyph box.
BOOL GetCharABCWidthsW(HDC hdc, UINT first, UINT last, ABC* abc) {
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  TGdiFont* font = DCFont(hdc);
  if (!font || !abc || last < first) return FALSE;
  for (UINT c = first; c <= last; ++c) abc[c - first] = GlyphABC(*font, NominalGlyph(*font, c));
  return TRUE;
}

BOOL GetCharABCWidthsI(HDC hdc, UINT first, UINT count, const WORD* glyphs, ABC* abc) {
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  TGdiFont* font = DCFont(hdc);
  if (!font || !abc) return FALSE;
  FT_Long numGlyphs = font->Face->Face->num_glyphs;
  for (UINT i = 0; i < count; ++i) {
    uint32_t gi = glyphs ? glyphs[i] : first + i;
    // An index beyond the face's glyphs gets zero widths and does not fail the call.
    abc[i] = static_cast<FT_Long>(gi) < numGlyphs ? GlyphABC(*font, gi) : ABC{0, 0, 0};
  }
  return TRUE;
}

DWORD GetGlyphIndicesW(HDC hdc, const WCHAR* text, int count, WORD* glyphs, DWORD flags) {
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  TGdiFont* font = DCFont(hdc);
  if (!font || count < 0 || (count > 0 && (!text || !glyphs))) return GDI_ERROR;
  for (int i = 0; i < count; ++i) {
    uint32_t c = text[i];
    // Half of a surrogate pair cannot be looked up by itself, so each half counts as missing.
    uint32_t gi = (c >= 0xD800 && c <= 0xDFFF) ? 0 : NominalGlyph(*font, c);
    glyphs[i] = gi == 0 && (flags & GGI_MARK_NONEXISTING_GLYPHS) ? 0xFFFF : static_cast<WORD>(gi);
  }
  return static_cast<DWORD>(count);
}

// Shapes the text and fills in the result arrays the caller supplied. Glyph, advance, class and
// output string follow visual order; order and caret position are indexed by character.
DWORD GetCharacterPlacementW(HDC hdc, const WCHAR* text, int count, int /*maxExtent*/, GCP_RESULTSW* results,
                             DWORD flags) {
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  TGdiFont* font = DCFont(hdc);
  if (!font || !results || count <= 0 || !text) return 0;
  TShaping s;
  Shape(*font, text, count, (flags & GCP_REORDER) != 0, (flags & GCP_USEKERNING) != 0, s);
  const UINT glyphCount = static_cast<UINT>(s.Glyphs.size());
  // The room matters only when a per-glyph array is wanted. The count can exceed the text length,
  // as one character may become several glyphs.
  if ((results->lpGlyphs || results->lpDx || results->lpClass) && glyphCount > results->nGlyphs) {
    // Too little room: report how much is needed.
    results->nGlyphs = glyphCount;
    return 0;
  }
  // Caret x of each glyph's left edge.
  std::vector<int32_t> left(glyphCount + 1, 0);
  for (UINT i = 0; i < glyphCount; ++i) left[i + 1] = left[i] + s.Glyphs[i].Dx;
  for (UINT i = 0; i < glyphCount; ++i) {
    if (results->lpGlyphs) results->lpGlyphs[i] = static_cast<WCHAR>(s.Glyphs[i].Glyph);
    if (results->lpDx) results->lpDx[i] = s.Glyphs[i].Dx;
    if (results->lpClass) results->lpClass[i] = s.Glyphs[i].Rtl ? GCPCLASS_HEBREW : GCPCLASS_LATIN;
  }
  for (int k = 0; k < count; ++k) {
    if (results->lpOrder) results->lpOrder[k] = static_cast<UINT>(s.CharGlyph[k]);
    if (results->lpCaretPos) {
      // The cluster's leading edge: left for left-to-right, right otherwise.
      int32_t first = s.CharGlyph[k];
      if (s.CharRtl[k]) {
        UINT last = static_cast<UINT>(first);
        while (last + 1 < glyphCount && s.Glyphs[last + 1].Char == s.Glyphs[first].Char) ++last;
        results->lpCaretPos[k] = left[last + 1];
      } else {
        results->lpCaretPos[k] = left[first];
      }
    }
  }
  if (results->lpOutString) {
    int32_t w = 0;
    // Several glyphs can stem from one cluster. The marks ensure that each character is written
    // once, while characters inside a cluster keep their logical order.
    std::vector<bool> done(count, false);
    for (UINT i = 0; i < glyphCount && w < count; ++i) {
      int32_t c = s.Glyphs[i].Char;
      for (int32_t k = c; k < count && w < count && s.CharGlyph[k] == s.CharGlyph[c]; ++k)
        if (!done[k]) {
          done[k] = true;
          results->lpOutString[w++] = text[k];
        }
    }
  }
  results->nGlyphs = glyphCount;
  results->nMaxFit = count;
  TEXTMETRICW tm;
  FillTextMetrics(*font, tm);
  // Width in the low word, height in the high word. Since 0 means failure, a successful result of
  // 0 is returned as 1.
  DWORD r = (static_cast<DWORD>(s.Width) & 0xFFFF) | (static_cast<DWORD>(tm.tmHeight & 0xFFFF) << 16);
  return r != 0 ? r : 1;
}

// There is no buffer size to check: the caller asks with null first and must provide the bytes
// returned.
DWORD GetFontUnicodeRanges(HDC hdc, GLYPHSET* buf) {
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  TGdiFont* font = DCFont(hdc);
  if (!font) return 0;
  std::vector<WCRANGE> ranges;
  DWORD total = 0;
  FT_Face f = font->Face->Face;
  FT_UInt gi = 0;
  FT_ULong c = FT_Get_First_Char(f, &gi);
  // FreeType walks the characters in ascending order, so the loop can stop at the first one that
  // does not fit a 16-bit WCHAR.
  while (gi != 0 && c <= 0xFFFF) {
    // Neighbours are merged: 41, 42, 43 and 61 hex give {41, 3} and {61, 1}. The count is 16 bits
    // wide, so a full range starts a new one.
    if (!ranges.empty() && ranges.back().wcLow + ranges.back().cGlyphs == c && ranges.back().cGlyphs < 0xFFFF)
      ++ranges.back().cGlyphs;
    else
      ranges.push_back({static_cast<WCHAR>(c), 1});
    ++total;
    c = FT_Get_Next_Char(f, c, &gi);
  }
  // Room for at least one range is counted even when the face has none.
  size_t bytes = offsetof(GLYPHSET, ranges) + std::max<size_t>(ranges.size(), 1) * sizeof(WCRANGE);
  if (!buf) return static_cast<DWORD>(bytes);
  buf->cbThis = static_cast<DWORD>(bytes);
  buf->flAccel = 0;
  buf->cGlyphsSupported = total;
  buf->cRanges = static_cast<DWORD>(ranges.size());
  std::memcpy(buf->ranges, ranges.data(), ranges.size() * sizeof(WCRANGE));
  return static_cast<DWORD>(bytes);
}

DWORD GetGlyphOutlineW(HDC hdc, UINT ch, UINT format, GLYPHMETRICS* gm, DWORD size, void* buf, const MAT2* mat) {
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  TGdiFont* font = DCFont(hdc);
  if (!font || !mat) return GDI_ERROR;
  uint32_t glyph = (format & GGO_GLYPH_INDEX) ? ch : NominalGlyph(*font, ch);
  if (static_cast<FT_Long>(glyph) >= font->Face->Face->num_glyphs) return GDI_ERROR;
  // The modifier bits are taken off so that the rest can be compared with the plain formats.
  UINT kind = format & ~(GGO_GLYPH_INDEX | GGO_UNHINTED);
  if (gm) {
    ABC abc = GlyphABC(*font, glyph);
    const TGlyphUnits& u = GlyphUnits(*font, glyph);
    *gm = GLYPHMETRICS{};
    // A glyph without ink reports a black box of 1 by 1, not 0.
    gm->gmBlackBoxX = abc.abcB ? abc.abcB : 1;
    gm->gmBlackBoxY = u.Empty ? 1 : static_cast<UINT>(std::max(1, RoundPx((u.YMax - u.YMin) * font->Scale())));
    gm->gmptGlyphOrigin.x = abc.abcA;
    gm->gmptGlyphOrigin.y = u.Empty ? 0 : FloorToInt32(std::ceil(u.YMax * font->Scale()));
    gm->gmCellIncX = static_cast<int16_t>(AdvancePx(*font, glyph));
  }
  if (kind == GGO_METRICS) return 0;
  if (kind != GGO_NATIVE && kind != GGO_BEZIER) return GDI_ERROR;
  FT_Outline* outline = nullptr;
  // Loaded after the metrics, because measuring may itself load a glyph into the same slot and
  // replace the outline.
  if (!LoadOutlineUnits(*font, glyph, outline)) return GDI_ERROR;
  TOutlineWriter w{font, mat, {}, 0, 0, 0, 0, 0};
  FT_Outline_Funcs funcs{OutlineMove, OutlineLine, OutlineConic, OutlineCubic, 0, 0};
  if (outline->n_points > 0 && FT_Outline_Decompose(outline, &funcs, &w) != 0) return GDI_ERROR;
  if (!w.Data.empty()) w.ClosePolygon();
  DWORD need = static_cast<DWORD>(w.Data.size());
  // Asking for the size takes the same path as fetching; a blank glyph needs 0 bytes.
  if (size == 0 || !buf) return need;
  if (size < need) return GDI_ERROR;
  std::memcpy(buf, w.Data.data(), need);
  return need;
}

// Draws in a fixed order: the opaque rectangle, the text background, the glyphs, then the
// underline and strikeout bars. A later step paints over an earlier one, so the order matters.
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, const WCHAR* text, UINT count,
                 const int* dx) {
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  TDeviceContext* dc = DeviceContextFromHandle(hdc);
  TGdiFont* font = DCFont(hdc);
  if (!dc || !font || (count > 0 && !text)) return FALSE;
  TGdiBitmap* bmp = DeviceContextSurface(hdc);
  if (!bmp || !bmp->Bits) return FALSE;
  if (bmp->BitCount != 24 && bmp->BitCount != 32) return FALSE;
  // The clip starts as the whole surface and can only shrink, so it keeps Blend inside the bitmap.
  TSurfaceWriter w{bmp, RECT{0, 0, bmp->Width, bmp->Height}, GetRValue(dc->TextColor), GetGValue(dc->TextColor),
                   GetBValue(dc->TextColor)};
  if (rect && (options & ETO_CLIPPED)) {
    w.Clip.left = std::max(w.Clip.left, rect->left);
    w.Clip.top = std::max(w.Clip.top, rect->top);
    w.Clip.right = std::min(w.Clip.right, rect->right);
    w.Clip.bottom = std::min(w.Clip.bottom, rect->bottom);
  }
  TEXTMETRICW tm;
  FillTextMetrics(*font, tm);
  // The glyphs in visual order with their advances.
  std::vector<TShapedGlyph> glyphs;
  // Glyph indices are taken as they come, without shaping or reordering.
  if (options & ETO_GLYPH_INDEX) {
    for (UINT i = 0; i < count; ++i)
      glyphs.push_back({text[i], static_cast<int32_t>(i), AdvancePx(*font, text[i]), 0, 0, false});
  } else {
    TShaping s;
    Shape(*font, text, static_cast<int32_t>(count), true, false, s);
    glyphs = std::move(s.Glyphs);
  }
  // The caller's advances are used only when there is one glyph per character. After a ligature or
  // a split they would not line up, and the shaped advances stay.
  if (dx && glyphs.size() == count)
    for (UINT i = 0; i < count; ++i) glyphs[i].Dx = dx[i];
  int32_t width = 0;
  for (auto& gl : glyphs) width += gl.Dx;
  UINT align = dc->TextAlign;
  int32_t left = x;
  // TA_CENTER contains the TA_RIGHT bit, so it is compared as a whole and tested first.
  // TA_BASELINE and TA_BOTTOM below are related in the same way.
  if ((align & TA_CENTER) == TA_CENTER)
    left = x - width / 2;
  else if (align & TA_RIGHT)
    left = x - width;
  int32_t top = y;
  if ((align & TA_BASELINE) == TA_BASELINE)
    top = y - tm.tmAscent;
  else if (align & TA_BOTTOM)
    top = y - tm.tmHeight;
  // A copy with the background colour; it writes to the same bitmap under the same clip.
  TSurfaceWriter bk = w;
  bk.R = GetRValue(dc->BkColor);
  bk.G = GetGValue(dc->BkColor);
  bk.B = GetBValue(dc->BkColor);
  if (rect && (options & ETO_OPAQUE)) bk.Fill(rect->left, rect->top, rect->right, rect->bottom);
  if (dc->BkMode == OPAQUE) bk.Fill(left, top, left + width, top + tm.tmHeight);
  const int32_t baseline = top + tm.tmAscent;
  double pen = left;
  for (auto& gl : glyphs) {
    // YOffset counts upwards and surface rows downwards, hence the subtraction.
    DrawGlyph(*font, gl.Glyph, pen + gl.XOffset, baseline - gl.YOffset, w);
    pen += gl.Dx;
  }
  const TFace& f = *font->Face;
  auto bar = [&](int32_t posUnits, int32_t sizeUnits) {
    int32_t thick = std::max(1, font->Px(sizeUnits));
    // Positions are measured upwards from the baseline, so an underline has a negative one: with
    // baseline 20, -1 pixel and thickness 1 the bar fills row 21.
    int32_t t = baseline - font->Px(posUnits) - thick / 2;
    w.Fill(left, t, left + width, t + thick);
  };
  if (font->Lf.lfUnderline) bar(f.UnderlinePosition, f.UnderlineThickness);
  if (font->Lf.lfStrikeOut) bar(f.StrikeoutPosition, f.StrikeoutSize);
  return TRUE;
}

namespace {

struct TFamilyEntry {
  String Name;
  bool Monospaced = false;
};

// The TrueType and CFF families, sorted by name, each once; monospaced when
// any of its faces is.
std::vector<TFamilyEntry> SfntFamilies() {
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  std::vector<TFamilyEntry> families;
  if (!FontconfigReady()) return families;
  FcPattern* pat = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FONTFORMAT, FC_SPACING, nullptr);
  FcFontSet* set = FcFontList(nullptr, pat, os);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      if (!IsSfntFormat(set->fonts[i])) continue;
      String fam = PatternFamily(set->fonts[i]);
      // Leaves out names that would not fit into lfFaceName with their NUL; EnumFontFamiliesW
      // copies them without a further check.
      if (fam.empty() || fam.size() >= size_t(LF_FACESIZE)) continue;
      // Stays proportional when the pattern has no spacing entry.
      int spacing = FC_PROPORTIONAL;
      FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing);
      families.push_back({std::move(fam), spacing == FC_MONO});
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  // Sorting brings equal names together, which the merging below needs, as it compares with the
  // last entry alone.
  std::stable_sort(families.begin(), families.end(),
                   [](const TFamilyEntry& a, const TFamilyEntry& b) { return a.Name < b.Name; });
  std::vector<TFamilyEntry> unique;
  for (TFamilyEntry& f : families) {
    if (!unique.empty() && unique.back().Name == f.Name) {
      unique.back().Monospaced = unique.back().Monospaced || f.Monospaced;
      continue;
    }
    unique.push_back(std::move(f));
  }
  return unique;
}

}  // namespace

std::vector<String> InstalledFontFamilies() {
  std::vector<String> names;
  for (TFamilyEntry& f : SfntFamilies()) names.push_back(std::move(f.Name));
  return names;
}

int EnumFontFamiliesW(HDC, const WCHAR* family, FONTENUMPROCW proc, LPARAM lParam) {
  // Only the listing of families is provided; asking for the styles of a named family returns 0.
  if (family != nullptr || proc == nullptr) return 0;
  int result = 1;
  // Listed first: the callback runs without the engine lock, so it may
  // create and measure fonts.
  for (const TFamilyEntry& f : SfntFamilies()) {
    LOGFONTW lf{};
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfPitchAndFamily = f.Monospaced ? FIXED_PITCH : VARIABLE_PITCH;
    // No terminator is written: lf starts zeroed and the names are shorter than the array.
    std::copy(f.Name.begin(), f.Name.end(), lf.lfFaceName);
    TEXTMETRICW tm{};
    tm.tmWeight = FW_NORMAL;
    tm.tmCharSet = DEFAULT_CHARSET;
    tm.tmPitchAndFamily = TMPF_TRUETYPE | TMPF_VECTOR | (f.Monospaced ? 0 : TMPF_FIXED_PITCH);
    result = proc(&lf, &tm, TRUETYPE_FONTTYPE, lParam);
    // The callback ends the listing by returning 0. Otherwise the result is its last return value,
    // or 1 when there was no family to report.
    if (result == 0) break;
  }
  return result;
}

// Asks whether the family itself is present as TrueType or CFF. It lists fonts without alias
// substitution, so a name for which Resolve finds a replacement still answers false. Answers are
// kept for the process: a font installed after the first question is not noticed.
bool FontFamilyInstalled(StringView family) {
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  static std::map<String, bool> cache;
  String key = CaseFoldCopy(family);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  bool found = false;
  if (FontconfigReady() && !family.empty()) {
    std::string utf8 = ToUTF8(family);
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(utf8.c_str()));
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FONTFORMAT, nullptr);
    FcFontSet* set = FcFontList(nullptr, pat, os);
    if (set) {
      for (int i = 0; i < set->nfont && !found; ++i) found = IsSfntFormat(set->fonts[i]);
      FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
  }
  cache[key] = found;
  return found;
}

// Gives the covered code points as inclusive, ascending ranges. On false, ranges is left empty.
bool GetFontCoverageRanges(HFONT font, std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  ranges.clear();
  TGdiFont* f = FontFromHandle(font);
  if (!f || !f->Face->Coverage) return false;
  FcChar32 map[FC_CHARSET_MAP_SIZE];
  FcChar32 next = 0;
  // Fontconfig hands the set out in pages of 256 code points, one bit each in eight 32-bit words.
  for (FcChar32 base = FcCharSetFirstPage(f->Face->Coverage, map, &next); base != FC_CHARSET_DONE;
       base = FcCharSetNextPage(f->Face->Coverage, map, &next)) {
    for (int word = 0; word < FC_CHARSET_MAP_SIZE; ++word) {
      if (map[word] == 0) continue;
      for (int bit = 0; bit < 32; ++bit) {
        if (!(map[word] & (1u << bit))) continue;
        // On the page with base 0, word 2 and bit 1 give 2 * 32 + 1 = 65, the letter A.
        uint32_t cp = base + static_cast<uint32_t>(word) * 32 + static_cast<uint32_t>(bit);
        if (!ranges.empty() && ranges.back().second + 1 == cp)
          ranges.back().second = cp;
        else
          ranges.emplace_back(cp, cp);
      }
    }
  }
  return true;
}

// On false the three outputs are left untouched. The values describe the face that was found,
// which may differ from the name asked for.
bool GetFontFileInfo(HFONT font, std::string& file, int& index, String& family) {
  std::lock_guard<std::recursive_mutex> g(EngineLock());
  TGdiFont* f = FontFromHandle(font);
  if (!f) return false;
  file = f->Face->File;
  index = f->Face->Index;
  family = f->Face->Family;
  return true;
}

}  // namespace win32
