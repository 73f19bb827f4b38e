// The GDI core of the Win32 subset: object handles, DIB sections, memory
// device contexts and blits, on Linux.
//
// Bitmaps are CPU memory laid out exactly as Windows lays out a DIB: rows
// padded to 4 bytes, bottom-up unless the height was given negative, 16- and
// 32-bit pixels described by channel masks, 1/4/8-bit pixels by a colour
// table. Device-context coordinates are top-down whatever the memory order.
//
// Handles are small integers cast to pointers, never real addresses. One
// process-wide table (under a mutex) maps them to objects; ids are never
// reused, so a handle kept after DeleteObject is unknown and every call on
// it fails cleanly instead of reaching another object. Device contexts live
// in the same table (GetObjectType answers OBJ_DC / OBJ_MEMDC for them).
//
// As on Windows an object belongs to the thread that draws with it: the
// table is safe from any thread, drawing on one object from two threads at
// once is not.
//
// Other files of this layer add object kinds (fonts) by deriving from
// TGdiObject and registering with AddGdiObject; GetObjectW asks the object
// itself through GetObjectData.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/win32/winErrors.h"
#include "platform/win32/winFiles.h"
#include "platform/win32/winMessages.h"

namespace win32 {

using HGDIOBJ = struct HGDIOBJ__*;
using HBITMAP = HGDIOBJ;
using HFONT = HGDIOBJ;
using HDC = struct HDC__*;
using COLORREF = uint32_t;
using BYTE = uint8_t;

// Returned by SelectObject for a region-like failure; we return nullptr for
// every failed selection, as Windows does for bitmaps and fonts.
inline HGDIOBJ const HGDI_ERROR = reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1));
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;
inline constexpr int GDI_ERROR = -1;

inline constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
inline constexpr uint8_t GetRValue(COLORREF c) { return static_cast<uint8_t>(c); }
inline constexpr uint8_t GetGValue(COLORREF c) { return static_cast<uint8_t>(c >> 8); }
inline constexpr uint8_t GetBValue(COLORREF c) { return static_cast<uint8_t>(c >> 16); }

// Object types.
inline constexpr uint32_t OBJ_PEN = 1;
inline constexpr uint32_t OBJ_BRUSH = 2;
inline constexpr uint32_t OBJ_DC = 3;
inline constexpr uint32_t OBJ_FONT = 6;
inline constexpr uint32_t OBJ_BITMAP = 7;
inline constexpr uint32_t OBJ_MEMDC = 10;

// Compressions and colour-table usage.
inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_RLE8 = 1;
inline constexpr DWORD BI_RLE4 = 2;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr UINT DIB_PAL_COLORS = 1;

// Raster operations.
inline constexpr DWORD SRCCOPY = 0x00CC0020u;

// Background modes.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Text alignment flags.
inline constexpr UINT TA_NOUPDATECP = 0;
inline constexpr UINT TA_UPDATECP = 1;
inline constexpr UINT TA_LEFT = 0;
inline constexpr UINT TA_RIGHT = 2;
inline constexpr UINT TA_CENTER = 6;
inline constexpr UINT TA_TOP = 0;
inline constexpr UINT TA_BOTTOM = 8;
inline constexpr UINT TA_BASELINE = 24;
inline constexpr UINT TA_RTLREADING = 256;

// GetDeviceCaps indices.
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
  WORD bfType;
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

// Callers pass larger colour tables (or the three masks of BI_BITFIELDS)
// directly behind the header.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
static_assert(sizeof(BITMAPINFO) == 44);

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

// Anything a handle can name.
struct TGdiObject {
  virtual ~TGdiObject() = default;
  virtual uint32_t ObjectType() const = 0;
  // GetObjectW for this object: with out == nullptr the size of the record,
  // otherwise the number of bytes written (0 when size is too small).
  virtual int GetObjectData(int size, void* out) const;
};

// A bitmap: a DIB section, a compatible bitmap (32 bits) or the 1x1
// monochrome stock bitmap of a fresh memory DC.
struct TGdiBitmap : TGdiObject {
  int32_t Width = 0;   // positive
  int32_t Height = 0;  // positive
  int32_t BitCount = 0;
  bool TopDown = false;  // memory row 0 is the top row
  bool IsDibSection = false;
  bool IsStock = false;
  int32_t Stride = 0;  // bytes per memory row, a multiple of 4
  uint8_t* Bits = nullptr;
  DWORD Compression = BI_RGB;  // BI_RGB or BI_BITFIELDS
  // Channel masks of 16- and 32-bit pixels (the implied ones for BI_RGB:
  // 5-5-5 and 8-8-8).
  uint32_t RMask = 0, GMask = 0, BMask = 0;
  RGBQUAD ColorTable[256] = {};
  int32_t ColorCount = 0;  // entries of ColorTable in use (bit counts up to 8)
  HDC SelectedInto = nullptr;  // the DC this bitmap is selected into

  std::unique_ptr<uint8_t[]> Storage;

  uint32_t ObjectType() const override { return OBJ_BITMAP; }
  int GetObjectData(int size, void* out) const override;

  // Address of memory row for visual row y (0 = top).
  uint8_t* VisualRow(int32_t y) const {
    return Bits + static_cast<int64_t>(TopDown ? y : Height - 1 - y) * Stride;
  }
};

// A device context: a memory DC (OBJ_MEMDC), a screen DC (GetDC(0)) or a
// window DC (OBJ_DC).
struct TDeviceContext : TGdiObject {
  uint32_t Type = OBJ_MEMDC;
  HWND Window = 0;
  HGDIOBJ Bitmap = nullptr;  // selected bitmap, or the 1x1 stock bitmap
  HGDIOBJ Font = nullptr;    // selected font, or 0 = the stock system font
  uint32_t TextColor = 0;
  uint32_t BkColor = 0xFFFFFF;
  int BkMode = OPAQUE;
  uint32_t TextAlign = 0;
  int32_t DpiX = 96, DpiY = 96;
  int BitsPixel = 32;
  // Window DCs: the union of what blits changed, shown on ReleaseDC.
  RECT Touched;

  uint32_t ObjectType() const override { return Type; }
};

// Handle table. AddGdiObject never returns a handle used before.
HGDIOBJ AddGdiObject(std::unique_ptr<TGdiObject> obj);
TGdiObject* GdiObjectFromHandle(HGDIOBJ h);  // nullptr for unknown/deleted
// The bitmap a handle names, or nullptr.
TGdiBitmap* GdiBitmapFromHandle(HGDIOBJ h);
// Fails (FALSE) for unknown handles, DCs, and objects selected into a DC;
// stock objects are accepted and kept.
BOOL DeleteObject(HGDIOBJ h);
uint32_t GetObjectType(HGDIOBJ h);  // 0 for unknown handles
int GetObjectW(HGDIOBJ h, int size, void* out);
// Live objects and DCs, stock objects not counted (for leak checks).
size_t GdiObjectCount();

// Stock objects: SYSTEM_FONT and DEFAULT_GUI_FONT name one stand-in object
// whose selection leaves a DC's Font at 0; other indices give nullptr.
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;
HGDIOBJ GetStockObject(int index);

// Bitmaps. Bit counts 1, 4, 8, 16, 24, 32; BI_RGB, or BI_BITFIELDS for 16
// and 32 bits. The memory is zeroed. File-mapped sections are not
// supported (section must be 0). The hdc is used only for DIB_PAL_COLORS,
// which is not supported.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits,
                         HANDLE section, DWORD offset);
// Always a 32-bit bitmap (the screen's format), zeroed.
HBITMAP CreateCompatibleBitmap(HDC hdc, int w, int h);

// Device contexts.
TDeviceContext* DeviceContextFromHandle(HDC h);  // nullptr for unknown
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
// GetDC(0) gives a screen DC (32 bits, 96 DPI) without drawable pixels.
// The dots per inch screen and window DCs report from now on (96 until set;
// 0 or less is 96): the system's display scaling.
void SetScreenDpi(int32_t dpiX, int32_t dpiY);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
// Bitmaps: returns the previously selected bitmap, nullptr when the bitmap
// is unknown, selected into another DC, or the DC is not a memory DC.
// Fonts: stores the handle and returns the previous one (the stock font
// object when the DC had none; selecting that one stores 0 again).
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
// OBJ_BITMAP or OBJ_FONT.
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
UINT SetTextAlign(HDC hdc, UINT align);
UINT GetTextAlign(HDC hdc);
int GetDeviceCaps(HDC hdc, int index);

// The drawable surface of a DC: its selected bitmap, or for a window DC
// what the window-surface provider gives; nullptr when there is none (the
// screen DC).
TGdiBitmap* DeviceContextSurface(HDC hdc);
// Window DCs draw into a CPU back buffer that the window layer owns.
using TWindowSurfaceProvider = std::function<HBITMAP(HWND)>;
void SetWindowSurfaceProvider(TWindowSurfaceProvider provider);
// Shows rect (client coordinates) of a window's surface on the screen;
// ReleaseDC of a window DC calls it with what the DC's blits touched.
using TWindowSurfacePresenter = std::function<void(HWND, const RECT&)>;
void SetWindowSurfacePresenter(TWindowSurfacePresenter presenter);

// The paint bracket: BeginPaint takes the window's invalid rectangle into
// rcPaint (empty when the window was valid), validates the window and
// answers a window DC; EndPaint releases it (showing what was drawn).
struct PAINTSTRUCT {
  HDC hdc = nullptr;
  BOOL fErase = FALSE;
  RECT rcPaint;
};
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);

// Blits. Rectangles are clipped to both surfaces. Only SRCCOPY. Pixels are
// converted through RGB between formats (the nearest colour-table entry for
// bit counts up to 8; alpha 0 in a 32-bit target); between surfaces of the
// same layout the bytes are copied as they are, alpha included.
BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
struct BLENDFUNCTION {
  uint8_t BlendOp = 0;  // AC_SRC_OVER
  uint8_t BlendFlags = 0;
  uint8_t SourceConstantAlpha = 255;
  uint8_t AlphaFormat = 0;  // AC_SRC_ALPHA: the source has premultiplied alpha
};
inline constexpr uint8_t AC_SRC_OVER = 0;
inline constexpr uint8_t AC_SRC_ALPHA = 1;
// Blends the source block over the destination (AC_SRC_OVER): each colour
// becomes src x SCA / 255 + dst x (255 - a) / 255, where a is the source
// alpha x SCA / 255 with AC_SRC_ALPHA (premultiplied source colours) and SCA
// without; the destination's alpha is blended the same way. 32-bit
// surfaces only, source and destination of the same size (no stretching);
// FALSE with ERROR_INVALID_PARAMETER otherwise. Clipped to both surfaces.
BOOL AlphaBlend(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1,
                BLENDFUNCTION blend);
// ySrc counts from the bottom row for a bottom-up DIB, as on Windows.
// Sizes must be positive; a different size stretches by nearest pixel.
// Returns the number of scan lines drawn, 0 on failure.
int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                  int ySrc, int srcWidth, int srcHeight, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop);
COLORREF GetPixel(HDC hdc, int x, int y);
// Returns the colour actually stored, CLR_INVALID outside the surface.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
BOOL GdiFlush();

}  // namespace win32
