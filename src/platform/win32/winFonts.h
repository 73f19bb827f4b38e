// GDI fonts and text of the Win32 subset, over fontconfig, FreeType,
// HarfBuzz and FriBidi.
//
// A font object (OBJ_FONT) is a LOGFONTW resolved through fontconfig to one
// face file; Windows face names map the way fontconfig's aliases say ("Arial"
// to the metric-compatible Liberation Sans). Measurements follow GDI's rules
// so that layouts made on Windows keep their sizes:
// - the em height in pixels is -lfHeight (a positive lfHeight is the cell
//   height, ascent plus descent);
// - ascent and descent are the OS/2 win ascent and descent scaled to the em
//   and rounded; the height is their sum;
// - advances are each glyph's advance scaled and rounded on its own; nothing
//   is kerned;
// - ABC widths come from unhinted glyph boxes (A = floor of the left edge,
//   B = ceil of the right edge - A, C = advance - A - B);
// - outlines are unhinted, in 16.16 fixed point, transformed by MAT2.
// A bold or italic request for a family without that face is synthesised
// (outline emboldening, a shear of 0.2), as GDI does.
//
// Character placement shapes per directional run: FriBidi resolves levels
// and the visual order (the paragraph is left-to-right, as GDI's default),
// HarfBuzz shapes each run of one level and script.
//
// FreeType and HarfBuzz objects are shared between font handles, so all the
// work below runs under one process-wide lock; any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ovString.h"
#include "platform/win32/winGdi.h"

namespace win32 {

using WCHAR = char16_t;

inline constexpr int LF_FACESIZE = 32;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE ANTIALIASED_QUALITY = 4;

struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTW) == 92);

// The 8-bit variant, for callers that convert old font records.
struct LOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];
};

// tmPitchAndFamily bits.
inline constexpr BYTE TMPF_FIXED_PITCH = 1;  // set for proportional fonts, as on Windows
inline constexpr BYTE TMPF_VECTOR = 2;
inline constexpr BYTE TMPF_TRUETYPE = 4;
inline constexpr BYTE TMPF_DEVICE = 8;

struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};

// The outline metrics the text code reads (a subset of the Windows record,
// in its order).
struct OUTLINETEXTMETRICW {
  UINT otmSize;
  TEXTMETRICW otmTextMetrics;
  UINT otmEMSquare;
  int otmAscent;
  int otmDescent;
  UINT otmLineGap;
  UINT otmsStrikeoutSize;
  int otmsStrikeoutPosition;
  int otmsUnderscoreSize;
  int otmsUnderscorePosition;
};

struct ABC {
  int abcA;
  UINT abcB;
  int abcC;
};

struct SIZE {
  LONG cx;
  LONG cy;
};

// GetCharacterPlacementW.
inline constexpr DWORD GCP_DBCS = 0x0001;
inline constexpr DWORD GCP_REORDER = 0x0002;
inline constexpr DWORD GCP_USEKERNING = 0x0008;
inline constexpr DWORD GCP_GLYPHSHAPE = 0x0010;
inline constexpr DWORD GCP_LIGATE = 0x0020;
inline constexpr DWORD GCP_DIACRITIC = 0x0100;
inline constexpr DWORD GCP_CLASSIN = 0x00080000;
// Character classes written to lpClass.
inline constexpr char GCPCLASS_LATIN = 1;
inline constexpr char GCPCLASS_HEBREW = 2;  // any right-to-left character
inline constexpr char GCPCLASS_NEUTRAL = 3;

struct GCP_RESULTSW {
  DWORD lStructSize;
  WCHAR* lpOutString;  // Count characters in visual order
  UINT* lpOrder;       // per character: index of its cluster's first glyph (visual order)
  int* lpDx;           // per glyph: integer advance
  int* lpCaretPos;     // per character: caret x before it
  char* lpClass;       // per glyph position: GCPCLASS_LATIN or GCPCLASS_HEBREW
  WCHAR* lpGlyphs;     // glyph indices in visual order
  UINT nGlyphs;        // in: room in lpGlyphs/lpDx; out: glyphs written
  int nMaxFit;
};

// GetGlyphIndicesW.
inline constexpr DWORD GGI_MARK_NONEXISTING_GLYPHS = 1;

struct WCRANGE {
  WCHAR wcLow;
  uint16_t cGlyphs;
};
struct GLYPHSET {
  DWORD cbThis;
  DWORD flAccel;
  DWORD cGlyphsSupported;
  DWORD cRanges;
  WCRANGE ranges[1];
};

// GetGlyphOutlineW.
inline constexpr UINT GGO_METRICS = 0;
inline constexpr UINT GGO_NATIVE = 2;
inline constexpr UINT GGO_BEZIER = 3;
inline constexpr UINT GGO_GLYPH_INDEX = 0x80;
inline constexpr UINT GGO_UNHINTED = 0x100;
inline constexpr DWORD TT_POLYGON_TYPE = 24;
inline constexpr WORD TT_PRIM_LINE = 1;
inline constexpr WORD TT_PRIM_QSPLINE = 2;
inline constexpr WORD TT_PRIM_CSPLINE = 3;

struct FIXED {
  uint16_t fract;
  int16_t value;
};
struct MAT2 {
  FIXED eM11, eM12, eM21, eM22;
};
struct POINTFX {
  FIXED x, y;
};
struct GLYPHMETRICS {
  UINT gmBlackBoxX;
  UINT gmBlackBoxY;
  POINT gmptGlyphOrigin;
  int16_t gmCellIncX;
  int16_t gmCellIncY;
};
struct TTPOLYGONHEADER {
  DWORD cb;
  DWORD dwType;
  POINTFX pfxStart;
};
static_assert(sizeof(TTPOLYGONHEADER) == 16);
struct TTPOLYCURVE {
  WORD wType;
  WORD cpfx;
  POINTFX apfx[1];
};

// ExtTextOutW.
inline constexpr UINT ETO_OPAQUE = 2;
inline constexpr UINT ETO_CLIPPED = 4;
inline constexpr UINT ETO_GLYPH_INDEX = 0x10;

// Fonts. A face name nobody knows still gives a font (fontconfig's best
// match), as GDI maps every name; nullptr only for a null record or when
// no font is installed at all.
HFONT CreateFontIndirectW(const LOGFONTW* lf);

// Text measurement in the DC's selected font (the stock font, 12 px
// DejaVu/Liberation Sans, when none is selected). Counts are UTF-16 units.
BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm);
// Returns the size written (0 on failure); with buf nullptr the size needed.
UINT GetOutlineTextMetricsW(HDC hdc, UINT size, OUTLINETEXTMETRICW* buf);
BOOL GetTextExtentPoint32W(HDC hdc, const WCHAR* text, int count, SIZE* size);
BOOL GetCharABCWidthsW(HDC hdc, UINT first, UINT last, ABC* abc);
// Glyph indices pgi[0..count-1] (not first..last), as GetCharABCWidthsI with
// a glyph array.
BOOL GetCharABCWidthsI(HDC hdc, UINT first, UINT count, const WORD* glyphs, ABC* abc);
DWORD GetGlyphIndicesW(HDC hdc, const WCHAR* text, int count, WORD* glyphs, DWORD flags);
// Low word the width, high word the height; 0 on failure (also when
// nGlyphs is too small for the shaped glyphs).
DWORD GetCharacterPlacementW(HDC hdc, const WCHAR* text, int count, int maxExtent,
                             GCP_RESULTSW* results, DWORD flags);
// The BMP ranges of the font's character map. With buf nullptr the size
// needed.
DWORD GetFontUnicodeRanges(HDC hdc, GLYPHSET* buf);
// GDI_ERROR (as DWORD) on failure; with size 0 the buffer size needed.
DWORD GetGlyphOutlineW(HDC hdc, UINT ch, UINT format, GLYPHMETRICS* gm, DWORD size, void* buf,
                       const MAT2* mat);
// Draws into the DC's selected bitmap (24 or 32 bits): text colour,
// opaque or transparent background, the DC's text alignment (top, baseline
// or bottom; left, right or centre), ETO_CLIPPED / ETO_OPAQUE with rect.
// lpDx, when given, replaces the glyph advances of a left-to-right text.
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, const WCHAR* text,
                 UINT count, const int* dx);

// Font types of an enumerated family, and the pitch of its logical font.
inline constexpr DWORD RASTER_FONTTYPE = 1;
inline constexpr DWORD DEVICE_FONTTYPE = 2;
inline constexpr DWORD TRUETYPE_FONTTYPE = 4;
inline constexpr BYTE FIXED_PITCH = 1;
inline constexpr BYTE VARIABLE_PITCH = 2;

// Answers 0 to stop the enumeration.
using FONTENUMPROCW = int (*)(const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD fontType, LPARAM lParam);
// With family nullptr, calls proc once per installed family (the TrueType
// and CFF families fontconfig lists, in name order; names of LF_FACESIZE
// units or more are left out, as GDI cannot name them): lfFaceName the
// family, lfCharSet DEFAULT_CHARSET, lfPitchAndFamily FIXED_PITCH for a
// monospaced family, else VARIABLE_PITCH; of the metrics only
// tmPitchAndFamily (TMPF_TRUETYPE | TMPF_VECTOR, and TMPF_FIXED_PITCH for a
// proportional family) and tmCharSet are set, the rest are 0; fontType
// TRUETYPE_FONTTYPE. Enumerating the faces of one named family is not
// provided: another family calls nothing and answers 0. Answers the last
// value proc returned (1 when it was never called).
int EnumFontFamiliesW(HDC hdc, const WCHAR* family, FONTENUMPROCW proc, LPARAM lParam);

// What the layer adds for the text code (DirectWrite's family names and
// per-font coverage, and the font file behind a handle).
//
// The family names of the installed fonts, sorted and without duplicates.
std::vector<String> InstalledFontFamilies();
// True when fontconfig has a face of exactly this family (not a stand-in).
bool FontFamilyInstalled(StringView family);
// The inclusive code-point ranges the font's face covers (astral planes
// included). False for an unknown handle.
bool GetFontCoverageRanges(HFONT font, std::vector<std::pair<uint32_t, uint32_t>>& ranges);
// The face file and index a font resolved to, and its family name.
bool GetFontFileInfo(HFONT font, std::string& file, int& index, String& family);

}  // namespace win32
