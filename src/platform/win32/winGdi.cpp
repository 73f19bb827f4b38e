/*
 * Implements a software subset of GDI in which each handle is a key into one process-wide object
 * table and drawing writes straight into bitmap memory. A drawing call turns its device context
 * into a bitmap through DeviceContextSurface, clips the request, converts pixels between layouts
 * where they differ, and records the changed area on window contexts. ReleaseDC, also reached
 * through EndPaint, hands that area to the presenter, so window drawing is passed on for display
 * only at release. Window contexts can be drawn on only after a surface provider is set. The
 * table's mutex is not recursive: helpers ending in Locked expect it to be held, and the public
 * functions take it themselves.
 */
#include "platform/win32/winGdi.h"
#include "platform/win32/winX11.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace win32 {

namespace {

// A stand-in for the system font in SelectObject answers: a DC's Font field
// stays 0 for it, so font code sees "stock" without knowing this object.
struct TStockFont : TGdiObject {
  uint32_t ObjectType() const override { return OBJ_FONT; }
};

// Lock guards every other field here. The table owns its objects, while device contexts refer to
// bitmaps and fonts by handle only, so deletion has to check for such references first.
struct TGdiTable {
  std::mutex Lock;
  // Holding objects through unique_ptr keeps their addresses fixed when the map rehashes, which
  // the raw pointers returned by the lookup functions depend on.
  std::unordered_map<uintptr_t, std::unique_ptr<TGdiObject>> Objects;
  // Handles count up from here and are not handed out again, so a stale handle finds nothing
  // instead of a newer object.
  uintptr_t Next = 0x10000;
  // Both stock handles stay null until first needed. Once made, the objects remain in the table,
  // because DeleteObject declines to erase them.
  HGDIOBJ StockBitmap = nullptr;
  HGDIOBJ StockFont = nullptr;
  TWindowSurfaceProvider WindowSurface;
  TWindowSurfacePresenter WindowPresenter;
};

// Never destroyed: objects may be released from other static destructors.
TGdiTable& Table() {
  static TGdiTable* table = new TGdiTable;
  return *table;
}

uintptr_t Key(const void* h) { return reinterpret_cast<uintptr_t>(h); }

// Takes ownership and returns the new key as a handle. The caller must hold the lock, since both
// the counter and the map change.
HGDIOBJ AddLocked(TGdiTable& t, std::unique_ptr<TGdiObject> obj) {
  const uintptr_t id = t.Next++;
  t.Objects.emplace(id, std::move(obj));
  return reinterpret_cast<HGDIOBJ>(id);
}

TGdiObject* FindLocked(TGdiTable& t, const void* h) {
  if (h == nullptr) return nullptr;
  auto it = t.Objects.find(Key(h));
  return it == t.Objects.end() ? nullptr : it->second.get();
}

// The type is checked before the downcast, so a bitmap or font handle passed as a DC yields null
// instead of a wrongly typed pointer.
TDeviceContext* FindDCLocked(TGdiTable& t, HDC h) {
  TGdiObject* obj = FindLocked(t, h);
  const uint32_t type = obj ? obj->ObjectType() : 0;
  return type == OBJ_DC || type == OBJ_MEMDC ? static_cast<TDeviceContext*>(obj) : nullptr;
}

// Builds the shared 1x1 monochrome bitmap on first use. Every new memory DC starts with it
// selected, and IsStock exempts it from the rule that a bitmap sits in one DC at a time.
HGDIOBJ StockBitmapLocked(TGdiTable& t) {
  if (t.StockBitmap == nullptr) {
    auto bmp = std::make_unique<TGdiBitmap>();
    bmp->Width = bmp->Height = 1;
    bmp->BitCount = 1;
    bmp->Stride = 4;
    bmp->IsStock = true;
    bmp->Storage.reset(new uint8_t[4]());
    bmp->Bits = bmp->Storage.get();
    bmp->ColorCount = 2;
    bmp->ColorTable[1] = {255, 255, 255, 0};
    t.StockBitmap = AddLocked(t, std::move(bmp));
  }
  return t.StockBitmap;
}

HGDIOBJ StockFontLocked(TGdiTable& t) {
  if (t.StockFont == nullptr) t.StockFont = AddLocked(t, std::make_unique<TStockFont>());
  return t.StockFont;
}

// Rows are padded to a multiple of 4 bytes by rounding the bit count up to whole 32-bit words. A
// 3-pixel row at 24 bits is 72 bits: (72 + 31) / 32 = 3 words, or 12 bytes. The product is taken
// in 64 bits so that a large width does not overflow it.
int32_t StrideFor(int32_t width, int32_t bitCount) {
  return static_cast<int32_t>(((static_cast<int64_t>(width) * bitCount + 31) / 32) * 4);
}

// Sections above this size are refused rather than attempted.
constexpr int64_t kMaxSectionBytes = INT32_MAX;

// Adding the lowest set bit to an unbroken run carries past its top and leaves no common bits:
// 0x7C00 + 0x0400 = 0x8000. With a gap some bits survive: 5 + 1 = 6, and 6 & 5 = 4. A run that
// reaches bit 31 wraps to 0 and still passes.
bool ContiguousMask(uint32_t m) {
  if (m == 0) return false;
  const uint32_t low = m & (~m + 1);
  return ((m + low) & m) == 0;
}

// ---- Pixels

int MaskShift(uint32_t m) { return m ? __builtin_ctz(m) : 0; }
int MaskBits(uint32_t m) { return __builtin_popcount(m); }

// An n-bit channel widened to 8 bits by repeating its bits, so full scale
// stays full scale (31 of 5 bits is 255).
uint8_t Widen(uint32_t v, int n) {
  // A channel whose mask is empty has no bits to repeat. Returning here also keeps the loop below
  // from running forever, as filled would never grow.
  if (n <= 0) return 0;
  if (n >= 8) return static_cast<uint8_t>(v >> (n - 8));
  uint32_t r = 0;
  int filled = 0;
  // For 5 bits, the value 16 is repeated once to 528 (10 bits), and dropping the 2 surplus bits
  // gives 132.
  while (filled < 8) {
    r = (r << n) | v;
    filled += n;
  }
  return static_cast<uint8_t>(r >> (filled - 8));
}

// An 8-bit channel narrowed to n bits by dropping the low bits, as GDI does.
uint32_t Narrow(uint8_t v, int n) {
  if (n <= 0) return 0;
  if (n <= 8) return static_cast<uint32_t>(v) >> (8 - n);
  // For channels wider than 8 bits the top bits are repeated below the value, so full scale is
  // kept: with n = 10, 255 becomes 1020 | 3 = 1023.
  const uint64_t r = static_cast<uint64_t>(v) << (n - 8);
  return static_cast<uint32_t>(r | (r >> 8));
}

// Returns the stored value unconverted: a colour-table index up to 8 bits, packed channels above
// that. There is no bounds check, so x must already lie inside the row.
uint32_t ReadRaw(const TGdiBitmap& b, const uint8_t* row, int32_t x) {
  switch (b.BitCount) {
    // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1, shifted right by 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    // Even x is the high nibble, odd x the low one.
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    case 8: return row[x];
    case 16: return static_cast<uint32_t>(row[2 * x]) | (static_cast<uint32_t>(row[2 * x + 1]) << 8);
    case 24: {
      const uint8_t* p = row + 3 * static_cast<int64_t>(x);
      return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    }
    default: {
      uint32_t v;
      // memcpy avoids relying on the row being aligned for 32-bit access, which matters when the
      // pixels come from a caller's buffer.
      std::memcpy(&v, row + 4 * static_cast<int64_t>(x), 4);
      return v;
    }
  }
}

// Counterpart of ReadRaw with the same bit and byte order, and likewise unchecked. Below 8 bits it
// rewrites only the addressed pixel and keeps its neighbours in the shared byte, so two threads
// must not write adjacent pixels there at once.
void WriteRaw(const TGdiBitmap& b, uint8_t* row, int32_t x, uint32_t v) {
  switch (b.BitCount) {
    case 1: {
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      // Any nonzero value sets the bit, whereas the 4-bit case keeps only the low four bits.
      row[x >> 3] = static_cast<uint8_t>(v ? row[x >> 3] | bit : row[x >> 3] & ~bit);
      break;
    }
    case 4: {
      uint8_t& byte = row[x >> 1];
      byte = (x & 1) ? static_cast<uint8_t>((byte & 0xF0) | (v & 15))
                     : static_cast<uint8_t>((byte & 0x0F) | ((v & 15) << 4));
      break;
    }
    case 8: row[x] = static_cast<uint8_t>(v); break;
    case 16:
      row[2 * x] = static_cast<uint8_t>(v);
      row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      break;
    case 24: {
      uint8_t* p = row + 3 * static_cast<int64_t>(x);
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      break;
    }
    default: std::memcpy(row + 4 * static_cast<int64_t>(x), &v, 4); break;
  }
}

// Turns a stored value into a COLORREF, which has red in its low byte, while 24-bit pixels are
// stored blue first; hence the swapped shifts.
COLORREF RawToColor(const TGdiBitmap& b, uint32_t v) {
  if (b.BitCount <= 8) {
    // A pixel may hold an index past a table shortened by biClrUsed; it reads as black.
    if (static_cast<int32_t>(v) >= b.ColorCount) return 0;
    const RGBQUAD& q = b.ColorTable[v];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  if (b.BitCount == 24) return RGB(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v));
  return RGB(Widen((v & b.RMask) >> MaskShift(b.RMask), MaskBits(b.RMask)),
             Widen((v & b.GMask) >> MaskShift(b.GMask), MaskBits(b.GMask)),
             Widen((v & b.BMask) >> MaskShift(b.BMask), MaskBits(b.BMask)));
}

// Nearest colour-table entry (squared distance, first of equals) for bit
// counts up to 8; channel packing otherwise. Bits outside the masks are 0.
class TColorWriter {
 public:
  explicit TColorWriter(const TGdiBitmap& b) : b_(b) {}
  // Returns a value ready for WriteRaw on the same bitmap. In the palette case the last answer is
  // remembered, so runs of one colour search the table once. The bitmap's colour table must
  // therefore stay unchanged while the writer lives.
  uint32_t operator()(COLORREF c) {
    if (b_.BitCount == 24) return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    if (b_.BitCount > 8)
      return (Narrow(GetRValue(c), MaskBits(b_.RMask)) << MaskShift(b_.RMask)) |
             (Narrow(GetGValue(c), MaskBits(b_.GMask)) << MaskShift(b_.GMask)) |
             (Narrow(GetBValue(c), MaskBits(b_.BMask)) << MaskShift(b_.BMask));
    if (hasLast_ && c == last_) return lastIndex_;
    int32_t best = 0;
    int64_t bestDist = INT64_MAX;
    for (int32_t i = 0; i < b_.ColorCount; ++i) {
      const RGBQUAD& q = b_.ColorTable[i];
      const int64_t dr = q.rgbRed - GetRValue(c), dg = q.rgbGreen - GetGValue(c), db = q.rgbBlue - GetBValue(c);
      const int64_t d = dr * dr + dg * dg + db * db;
      // The strict comparison keeps the first of equally near entries. With an empty table the
      // loop does not run and index 0 is returned.
      if (d < bestDist) {
        bestDist = d;
        best = i;
        if (d == 0) break;
      }
    }
    hasLast_ = true;
    last_ = c;
    lastIndex_ = static_cast<uint32_t>(best);
    return lastIndex_;
  }

 private:
  // Held by reference, so the bitmap must outlive the writer.
  const TGdiBitmap& b_;
  bool hasLast_ = false;
  COLORREF last_ = 0;
  uint32_t lastIndex_ = 0;
};

// True when raw pixel values mean the same colour in both bitmaps and can be copied without
// conversion. Palette bitmaps need equal tables as well as equal depth, since the same index could
// otherwise name different colours.
bool SameLayout(const TGdiBitmap& a, const TGdiBitmap& b) {
  if (a.BitCount != b.BitCount) return false;
  if (a.BitCount == 16 || a.BitCount == 32)
    return a.RMask == b.RMask && a.GMask == b.GMask && a.BMask == b.BMask;
  if (a.BitCount <= 8)
    return a.ColorCount == b.ColorCount &&
           std::memcmp(a.ColorTable, b.ColorTable, sizeof(RGBQUAD) * static_cast<size_t>(a.ColorCount)) == 0;
  return true;
}

// Fills a bitmap record from a DIB header and the colour data behind it.
// False for what a DIB section cannot be.
bool DescribeDib(const BITMAPINFO* info, TGdiBitmap& b) {
  if (info == nullptr) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // A height of INT32_MIN is refused because it cannot be negated, and the sign is dropped just
  // below. On a false return the record may be partly filled, so callers must discard it.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == INT32_MIN || h.biPlanes != 1)
    return false;
  const int32_t bc = h.biBitCount;
  if (bc != 1 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32) return false;
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bc == 16 || bc == 32))) return false;
  b.Width = h.biWidth;
  b.Height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // A negative height marks a DIB whose first stored row is the top one.
  b.TopDown = h.biHeight < 0;
  b.BitCount = bc;
  b.Stride = StrideFor(b.Width, bc);
  b.Compression = h.biCompression;
  const auto* extra = reinterpret_cast<const uint8_t*>(info) + h.biSize;
  if (h.biCompression == BI_BITFIELDS) {
    // Masks follow a 40-byte header, and sit at the same offset inside the
    // larger headers.
    const auto* masks = reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER);
    std::memcpy(&b.RMask, masks, 4);
    std::memcpy(&b.GMask, masks + 4, 4);
    std::memcpy(&b.BMask, masks + 8, 4);
    // Computed in 64 bits because shifting a 32-bit one by 32 would be undefined for 32-bit
    // pixels. For 16-bit pixels it is 0xFFFF, so a mask bit above the pixel is rejected.
    const uint64_t limit = (uint64_t{1} << bc) - 1;
    // Each mask must be one unbroken run, and no two may overlap, because Widen and Narrow treat a
    // channel as a shift plus a bit count.
    if (!ContiguousMask(b.RMask) || !ContiguousMask(b.GMask) || !ContiguousMask(b.BMask) ||
        (b.RMask & b.GMask) || (b.RMask & b.BMask) || (b.GMask & b.BMask) ||
        ((b.RMask | b.GMask | b.BMask) & ~limit))
      return false;
  } else if (bc == 16) {
    // Without explicit masks, 16-bit pixels are 5-5-5 with the top bit unused.
    b.RMask = 0x7C00;
    b.GMask = 0x03E0;
    b.BMask = 0x001F;
  } else if (bc == 32) {
    b.RMask = 0xFF0000;
    b.GMask = 0x00FF00;
    b.BMask = 0x0000FF;
  }
  if (bc <= 8) {
    const uint32_t max = 1u << bc;
    // Zero means a full table, such as 256 entries at 8 bits. A larger count is cut to that
    // maximum so the copy cannot exceed what the depth can index.
    const uint32_t count = h.biClrUsed == 0 ? max : std::min(h.biClrUsed, max);
    b.ColorCount = static_cast<int32_t>(count);
    std::memcpy(b.ColorTable, extra, sizeof(RGBQUAD) * count);
  }
  return static_cast<int64_t>(b.Stride) * b.Height <= kMaxSectionBytes;
}

// Needs Stride and Height set first. The memory is zeroed, and the nothrow form lets the caller
// report failure as an error code instead of an exception.
bool Allocate(TGdiBitmap& b) {
  const size_t bytes = static_cast<size_t>(b.Stride) * static_cast<size_t>(b.Height);
  b.Storage.reset(new (std::nothrow) uint8_t[bytes]());
  b.Bits = b.Storage.get();
  return b.Bits != nullptr;
}

// The part of a w x h block at (x, y) that lies inside both a surface of
// size (sw, sh) read at (sx, sy) and one of (dw, dh) written at (dx, dy).
bool ClipBlit(int& dx, int& dy, int& w, int& h, int& sx, int& sy, int sw, int sh, int dw, int dh) {
  // Moves both origins by the larger overhang so that source and destination stay in step. With dx
  // = -3, sx = 0 and w = 10, the cut is 3, giving dx = 0, sx = 3 and w = 7.
  auto clipLow = [&](int& a, int& b, int& extent) {
    const int cut = std::max(-a, -b);
    if (cut > 0) {
      a += cut;
      b += cut;
      extent -= cut;
    }
  };
  clipLow(dx, sx, w);
  clipLow(dy, sy, h);
  // Runs after the low edges are cut, since the room left is measured from the adjusted origins. A
  // negative result means there is no overlap and is caught by the return test.
  w = std::min({w, sw - sx, dw - dx});
  h = std::min({h, sh - sy, dh - dy});
  return w > 0 && h > 0;
}

// Copies a block between two bitmaps, both at top-down coordinates.
void CopyBlock(const TGdiBitmap& dst, int dx, int dy, const TGdiBitmap& src, int sx, int sy, int w, int h) {
  // A block copied within one bitmap is read completely before writing.
  std::unique_ptr<TGdiBitmap> staged;
  const TGdiBitmap* from = &src;
  // Only blits within the same bitmap need the extra copy. Overlapping blocks would otherwise read
  // pixels already overwritten by earlier rows.
  if (&src == &dst) {
    staged = std::make_unique<TGdiBitmap>();
    staged->Width = w;
    staged->Height = h;
    staged->TopDown = true;
    // The staged copy takes the source's depth, masks and colour table, so SameLayout holds below
    // and the raw values arrive unchanged.
    staged->BitCount = src.BitCount;
    staged->Stride = StrideFor(w, src.BitCount);
    staged->RMask = src.RMask;
    staged->GMask = src.GMask;
    staged->BMask = src.BMask;
    staged->ColorCount = src.ColorCount;
    std::memcpy(staged->ColorTable, src.ColorTable, sizeof(src.ColorTable));
    if (!Allocate(*staged)) return;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) WriteRaw(*staged, staged->VisualRow(y), x, ReadRaw(src, src.VisualRow(sy + y), sx + x));
    from = staged.get();
    // The staged bitmap holds just the block, so reading starts at its own origin.
    sx = sy = 0;
  }
  const bool same = SameLayout(dst, *from);
  // This is 0 for 1-bit and 4-bit pixels, and is used only in the whole-byte branch.
  const int bytesPP = dst.BitCount / 8;
  TColorWriter writer(dst);
  for (int y = 0; y < h; ++y) {
    const uint8_t* srow = from->VisualRow(sy + y);
    uint8_t* drow = dst.VisualRow(dy + y);
    if (same && dst.BitCount >= 8) {
      std::memcpy(drow + static_cast<int64_t>(dx) * bytesPP, srow + static_cast<int64_t>(sx) * bytesPP,
                  static_cast<size_t>(w) * bytesPP);
    } else if (same) {
      // Pixels smaller than a byte can start at different bit positions in source and destination,
      // so rows cannot be copied bytewise.
      for (int x = 0; x < w; ++x) WriteRaw(dst, drow, dx + x, ReadRaw(*from, srow, sx + x));
    } else {
      for (int x = 0; x < w; ++x) WriteRaw(dst, drow, dx + x, writer(RawToColor(*from, ReadRaw(*from, srow, sx + x))));
    }
  }
}

}  // namespace

// ---- Objects

int TGdiObject::GetObjectData(int, void*) const { return 0; }

// A null buffer asks for the size needed. A DIB section fills a DIBSECTION if the buffer is large
// enough and falls back to the plain BITMAP if not; a buffer too small even for that gets nothing
// and a return of 0.
int TGdiBitmap::GetObjectData(int size, void* out) const {
  BITMAP bm{};
  bm.bmType = 0;
  bm.bmWidth = Width;
  bm.bmHeight = Height;
  bm.bmWidthBytes = Stride;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = static_cast<WORD>(BitCount);
  // Only DIB sections expose their pixel memory; other bitmaps report null.
  bm.bmBits = IsDibSection ? Bits : nullptr;
  const int full = IsDibSection ? static_cast<int>(sizeof(DIBSECTION)) : static_cast<int>(sizeof(BITMAP));
  if (out == nullptr) return full;
  if (IsDibSection && size >= static_cast<int>(sizeof(DIBSECTION))) {
    DIBSECTION ds{};
    ds.dsBm = bm;
    ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
    ds.dsBmih.biWidth = Width;
    // The sign carries the row order back out, mirroring how DescribeDib reads it.
    ds.dsBmih.biHeight = TopDown ? -Height : Height;
    ds.dsBmih.biPlanes = 1;
    ds.dsBmih.biBitCount = static_cast<WORD>(BitCount);
    ds.dsBmih.biCompression = Compression;
    ds.dsBmih.biSizeImage = static_cast<DWORD>(Stride) * static_cast<DWORD>(Height);
    ds.dsBmih.biClrUsed = BitCount <= 8 ? static_cast<DWORD>(ColorCount) : 0;
    if (Compression == BI_BITFIELDS) {
      ds.dsBitfields[0] = RMask;
      ds.dsBitfields[1] = GMask;
      ds.dsBitfields[2] = BMask;
    }
    std::memcpy(out, &ds, sizeof(ds));
    return static_cast<int>(sizeof(ds));
  }
  if (size >= static_cast<int>(sizeof(BITMAP))) {
    std::memcpy(out, &bm, sizeof(bm));
    return static_cast<int>(sizeof(bm));
  }
  return 0;
}

HGDIOBJ AddGdiObject(std::unique_ptr<TGdiObject> obj) {
  if (!obj) return nullptr;
  TGdiTable& t = Table();
  std::lock_guard lock(t.Lock);
  return AddLocked(t, std::move(obj));
}

// The lock covers only the lookup. The returned pointer stays valid until the handle is deleted,
// so callers must not let another thread delete the object while they use it.
TGdiObject* GdiObjectFromHandle(HGDIOBJ h) {
  TGdiTable& t = Table();
  std::lock_guard lock(t.Lock);
  return FindLocked(t, h);
}

TGdiBitmap* GdiBitmapFromHandle(HGDIOBJ h) {
  TGdiObject* obj = GdiObjectFromHandle(h);
  return obj && obj->ObjectType() == OBJ_BITMAP ? static_cast<TGdiBitmap*>(obj) : nullptr;
}

// Leaves out the stock objects, which are created on demand and would otherwise make the count
// depend on which calls came first.
size_t GdiObjectCount() {
  TGdiTable& t = Table();
  std::lock_guard lock(t.Lock);
  return t.Objects.size() - (t.StockBitmap ? 1 : 0) - (t.StockFont ? 1 : 0);
}

BOOL DeleteObject(HGDIOBJ h) {
  // Declared before the lock so that it is destroyed after the lock is released. The object's
  // destructor then runs unlocked and may itself call functions that take the mutex.
  std::unique_ptr<TGdiObject> doomed;
  TGdiTable& t = Table();
  std::lock_guard lock(t.Lock);
  auto it = h ? t.Objects.find(Key(h)) : t.Objects.end();
  if (it == t.Objects.end()) return FALSE;
  const uint32_t type = it->second->ObjectType();
  // Device contexts go through DeleteDC, which also releases the selected bitmap.
  if (type == OBJ_DC || type == OBJ_MEMDC) return FALSE;
  // Reports success but keeps the object, since the table and other device contexts still hold its
  // handle.
  if (h == t.StockBitmap || h == t.StockFont) return TRUE;
  if (type == OBJ_BITMAP && static_cast<TGdiBitmap*>(it->second.get())->SelectedInto != nullptr) return FALSE;
  // SelectObject leaves no mark on a font, unlike SelectedInto on a bitmap, so every device
  // context has to be searched for one still using it.
  if (type == OBJ_FONT)
    for (auto& [id, obj] : t.Objects) {
      const uint32_t ot = obj->ObjectType();
      if ((ot == OBJ_DC || ot == OBJ_MEMDC) && static_cast<TDeviceContext*>(obj.get())->Font == h) return FALSE;
    }
  doomed = std::move(it->second);
  t.Objects.erase(it);
  return TRUE;
}

uint32_t GetObjectType(HGDIOBJ h) {
  TGdiObject* obj = GdiObjectFromHandle(h);
  return obj ? obj->ObjectType() : 0;
}

int GetObjectW(HGDIOBJ h, int size, void* out) {
  TGdiObject* obj = GdiObjectFromHandle(h);
  if (obj == nullptr) return 0;
  return obj->GetObjectData(size, out);
}

HGDIOBJ GetStockObject(int index) {
  TGdiTable& t = Table();
  std::lock_guard lock(t.Lock);
  if (index == SYSTEM_FONT || index == DEFAULT_GUI_FONT) return StockFontLocked(t);
  return nullptr;
}

// ---- Bitmaps

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared before any check, so the caller sees null on each failure path.
  if (bits) *bits = nullptr;
  auto b = std::make_unique<TGdiBitmap>();
  if (usage != DIB_RGB_COLORS || section != 0 || !DescribeDib(info, *b)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  b->IsDibSection = true;
  if (!Allocate(*b)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Read before the move below, which leaves b empty. The pixel memory itself does not move when
  // ownership passes to the table.
  void* p = b->Bits;
  HBITMAP h = AddGdiObject(std::move(b));
  if (bits) *bits = p;
  return h;
}

HBITMAP CreateCompatibleBitmap(HDC, int w, int h) {
  if (w < 0 || h < 0) return nullptr;
  // An empty size yields the shared stock bitmap, on which DeviceContextSurface refuses drawing.
  if (w == 0 || h == 0) {
    TGdiTable& t = Table();
    std::lock_guard lock(t.Lock);
    return StockBitmapLocked(t);
  }
  auto b = std::make_unique<TGdiBitmap>();
  b->Width = w;
  b->Height = h;
  // The result is 32-bit and top-down whatever DC is passed, and its pixels start at zero.
  b->TopDown = true;
  b->BitCount = 32;
  b->Stride = StrideFor(w, 32);
  b->RMask = 0xFF0000;
  b->GMask = 0x00FF00;
  b->BMask = 0x0000FF;
  if (static_cast<int64_t>(b->Stride) * h > kMaxSectionBytes || !Allocate(*b)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return AddGdiObject(std::move(b));
}

// ---- Device contexts

TDeviceContext* DeviceContextFromHandle(HDC h) {
  TGdiTable& t = Table();
  std::lock_guard lock(t.Lock);
  return FindDCLocked(t, h);
}

// With a null argument the new context keeps its default resolution; otherwise it copies the given
// one, and an unknown handle fails. It can be drawn on only after a real bitmap is selected.
HDC CreateCompatibleDC(HDC hdc) {
  TGdiTable& t = Table();
  std::lock_guard lock(t.Lock);
  auto dc = std::make_unique<TDeviceContext>();
  if (hdc != nullptr) {
    TDeviceContext* like = FindDCLocked(t, hdc);
    if (like == nullptr) return nullptr;
    dc->DpiX = like->DpiX;
    dc->DpiY = like->DpiY;
  }
  dc->Type = OBJ_MEMDC;
  dc->Bitmap = StockBitmapLocked(t);
  return reinterpret_cast<HDC>(AddLocked(t, std::move(dc)));
}

BOOL DeleteDC(HDC hdc) {
  // Declared ahead of the lock for the same reason as in DeleteObject: destruction happens after
  // unlocking.
  std::unique_ptr<TGdiObject> doomed;
  TGdiTable& t = Table();
  std::lock_guard lock(t.Lock);
  TDeviceContext* dc = FindDCLocked(t, hdc);
  if (dc == nullptr) return FALSE;
  // Frees the bitmap for deletion or selection elsewhere but does not delete it. The stock bitmap
  // never names an owner, so it is left alone.
  if (auto* bmp = static_cast<TGdiBitmap*>(FindLocked(t, dc->Bitmap)); bmp && bmp->SelectedInto == hdc)
    bmp->SelectedInto = nullptr;
  auto it = t.Objects.find(Key(hdc));
  doomed = std::move(it->second);
  t.Objects.erase(it);
  return TRUE;
}

namespace {
// Atomic because they are read and set without the table lock. GetDC copies them, so a change
// affects later contexts only; zero or negative settings fall back to 96.
std::atomic<int32_t> g_screenDpiX{96}, g_screenDpiY{96};
}  // namespace

void SetScreenDpi(int32_t dpiX, int32_t dpiY) {
  g_screenDpiX.store(dpiX > 0 ? dpiX : 96);
  g_screenDpiY.store(dpiY > 0 ? dpiY : 96);
}

HDC GetDC(HWND hwnd) {
  if (hwnd != 0 && !IsWindow(hwnd)) return nullptr;
  auto dc = std::make_unique<TDeviceContext>();
  dc->Type = OBJ_DC;
  dc->Window = hwnd;
  dc->DpiX = g_screenDpiX.load();
  dc->DpiY = g_screenDpiY.load();
  return reinterpret_cast<HDC>(AddGdiObject(std::move(dc)));
}

// Only a window or screen context released with the same window it was obtained for is accepted;
// otherwise the return is 0 and the context survives.
int ReleaseDC(HWND hwnd, HDC hdc) {
  TWindowSurfacePresenter presenter;
  RECT touched;
  {
    TGdiTable& t = Table();
    std::lock_guard lock(t.Lock);
    TDeviceContext* dc = FindDCLocked(t, hdc);
    if (dc == nullptr || dc->Type != OBJ_DC || dc->Window != hwnd) return 0;
    touched = dc->Touched;
    // Copied out under the lock only if something was drawn, so a context used just for queries
    // causes no presentation.
    if (hwnd != 0 && touched.left < touched.right && touched.top < touched.bottom) presenter = t.WindowPresenter;
  }
  // Called after unlocking because a presenter that uses any table function would otherwise
  // deadlock. The context still exists at this point and is deleted afterwards.
  if (presenter) presenter(hwnd, touched);
  return DeleteDC(hdc) ? 1 : 0;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  if (ps == nullptr || !IsWindow(hwnd)) return nullptr;
  *ps = PAINTSTRUCT{};
  // The update rectangle must be read before ValidateRect, which clears it.
  GetUpdateRect(hwnd, &ps->rcPaint, FALSE);
  ValidateRect(hwnd, nullptr);
  ps->hdc = GetDC(hwnd);
  return ps->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps == nullptr || ps->hdc == nullptr) return FALSE;
  return ReleaseDC(hwnd, ps->hdc) ? TRUE : FALSE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
  TGdiTable& t = Table();
  std::lock_guard lock(t.Lock);
  TDeviceContext* dc = FindDCLocked(t, hdc);
  TGdiObject* o = FindLocked(t, obj);
  if (dc == nullptr || o == nullptr) return nullptr;
  switch (o->ObjectType()) {
    case OBJ_BITMAP: {
      auto* bmp = static_cast<TGdiBitmap*>(o);
      if (dc->Type != OBJ_MEMDC) return nullptr;
      // Selecting the current bitmap again changes nothing. This test has to precede the ownership
      // test, which would refuse it as already in use.
      if (dc->Bitmap == obj) return obj;
      // A bitmap belongs to at most one memory DC at a time; DeleteObject relies on this mark to
      // refuse deletion.
      if (!bmp->IsStock && bmp->SelectedInto != nullptr) return nullptr;
      HGDIOBJ previous = dc->Bitmap;
      if (auto* old = static_cast<TGdiBitmap*>(FindLocked(t, previous))) old->SelectedInto = nullptr;
      if (!bmp->IsStock) bmp->SelectedInto = hdc;
      dc->Bitmap = obj;
      return previous;
    }
    case OBJ_FONT: {
      // A null Font field stands for the stock font, so the caller gets a real handle that can be
      // selected back later. Selecting that handle stores null again.
      HGDIOBJ previous = dc->Font ? dc->Font : StockFontLocked(t);
      dc->Font = obj == t.StockFont ? nullptr : obj;
      return previous;
    }
    default: return nullptr;
  }
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  TGdiTable& t = Table();
  std::lock_guard lock(t.Lock);
  TDeviceContext* dc = FindDCLocked(t, hdc);
  if (dc == nullptr) return nullptr;
  if (type == OBJ_BITMAP) return dc->Bitmap;
  if (type == OBJ_FONT) return dc->Font ? dc->Font : StockFontLocked(t);
  return nullptr;
}

// The setters return the previous value so callers can restore it. The field is changed after the
// table lock is released, so one context must not be used from two threads at once.
COLORREF SetTextColor(HDC hdc, COLORREF color) {
  TDeviceContext* dc = DeviceContextFromHandle(hdc);
  if (dc == nullptr) return CLR_INVALID;
  return std::exchange(dc->TextColor, color);
}
COLORREF GetTextColor(HDC hdc) {
  TDeviceContext* dc = DeviceContextFromHandle(hdc);
  return dc ? dc->TextColor : CLR_INVALID;
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  TDeviceContext* dc = DeviceContextFromHandle(hdc);
  if (dc == nullptr) return CLR_INVALID;
  return std::exchange(dc->BkColor, color);
}
COLORREF GetBkColor(HDC hdc) {
  TDeviceContext* dc = DeviceContextFromHandle(hdc);
  return dc ? dc->BkColor : CLR_INVALID;
}
int SetBkMode(HDC hdc, int mode) {
  TDeviceContext* dc = DeviceContextFromHandle(hdc);
  // An unknown mode leaves the current one in place and returns 0.
  if (dc == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(dc->BkMode, mode);
}
int GetBkMode(HDC hdc) {
  TDeviceContext* dc = DeviceContextFromHandle(hdc);
  return dc ? dc->BkMode : 0;
}
UINT SetTextAlign(HDC hdc, UINT align) {
  TDeviceContext* dc = DeviceContextFromHandle(hdc);
  if (dc == nullptr) return static_cast<UINT>(GDI_ERROR);
  return std::exchange(dc->TextAlign, align);
}
UINT GetTextAlign(HDC hdc) {
  TDeviceContext* dc = DeviceContextFromHandle(hdc);
  return dc ? dc->TextAlign : static_cast<UINT>(GDI_ERROR);
}

int GetDeviceCaps(HDC hdc, int index) {
  TDeviceContext* dc = DeviceContextFromHandle(hdc);
  if (dc == nullptr) return 0;
  switch (index) {
    case BITSPIXEL: {
      // A window's or the screen's context has the display's depth while
      // video runs: 32 for true colour, as Windows answers, and the
      // server's own below that (8 on a 256-colour display).
      if (dc->Type == OBJ_DC && SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_DisplayMode mode{};
        int bits = 0;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.format != SDL_PIXELFORMAT_UNKNOWN)
          bits = static_cast<int>(SDL_BITSPERPIXEL(mode.format));
        else
          bits = X11DisplayDepth();  // SDL names no format for palette displays
        // Depths of 24 and up, and an unknown depth of 0, fall through to the context's own value.
        if (bits > 0 && bits < 24) return bits;
      }
      return dc->BitsPixel;
    }
    case PLANES: return 1;
    case LOGPIXELSX: return dc->DpiX;
    case LOGPIXELSY: return dc->DpiY;
    case HORZRES:
    case VERTRES: {
      // The primary display while video runs; a common desktop size else.
      SDL_DisplayMode mode{};
      if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0)
        return index == HORZRES ? mode.w : mode.h;
      return index == HORZRES ? 1920 : 1080;
    }
    default: return 0;
  }
}

void SetWindowSurfaceProvider(TWindowSurfaceProvider provider) {
  TGdiTable& t = Table();
  std::lock_guard lock(t.Lock);
  t.WindowSurface = std::move(provider);
}

void SetWindowSurfacePresenter(TWindowSurfacePresenter presenter) {
  TGdiTable& t = Table();
  std::lock_guard lock(t.Lock);
  t.WindowPresenter = std::move(presenter);
}

namespace {
// Unites (x, y, cx, cy), cut to the surface, into a window DC's touched area.
void NoteTouched(HDC hdc, const TGdiBitmap& surface, int64_t x, int64_t y, int64_t cx, int64_t cy) {
  // Takes the lock itself, so it must be called without it. Memory and screen contexts are
  // ignored, since there is no window to present.
  TGdiTable& t = Table();
  std::lock_guard lock(t.Lock);
  TDeviceContext* dc = FindDCLocked(t, hdc);
  if (dc == nullptr || dc->Type != OBJ_DC || dc->Window == 0) return;
  const int64_t l = std::max<int64_t>(x, 0), tp = std::max<int64_t>(y, 0);
  const int64_t r = std::min<int64_t>(x + cx, surface.Width), b = std::min<int64_t>(y + cy, surface.Height);
  if (l >= r || tp >= b) return;
  RECT& u = dc->Touched;
  const RECT n{int32_t(l), int32_t(tp), int32_t(r), int32_t(b)};
  // An empty rectangle is replaced, not united, or its corner would stretch the result. Otherwise
  // the bounding box grows: (0, 0, 10, 10) with (20, 5, 30, 15) gives (0, 0, 30, 15), which also
  // covers pixels that were not drawn.
  if (u.left >= u.right || u.top >= u.bottom)
    u = n;
  else
    u = {std::min(u.left, n.left), std::min(u.top, n.top), std::max(u.right, n.right), std::max(u.bottom, n.bottom)};
}
}  // namespace

// Finds the bitmap that a context draws on or reads from. Null covers unknown handles, the screen,
// memory contexts with only the stock bitmap, and windows when no provider is set.
TGdiBitmap* DeviceContextSurface(HDC hdc) {
  TGdiTable& t = Table();
  HWND window = 0;
  TWindowSurfaceProvider provider;
  {
    std::lock_guard lock(t.Lock);
    TDeviceContext* dc = FindDCLocked(t, hdc);
    if (dc == nullptr) return nullptr;
    if (dc->Type == OBJ_MEMDC) {
      // The stock bitmap of a fresh memory DC is shared: nothing draws on it.
      if (dc->Bitmap == t.StockBitmap) return nullptr;
      TGdiObject* o = FindLocked(t, dc->Bitmap);
      return o && o->ObjectType() == OBJ_BITMAP ? static_cast<TGdiBitmap*>(o) : nullptr;
    }
    if (dc->Window == 0 || !t.WindowSurface) return nullptr;
    window = dc->Window;
    // Copied so the call below can run unlocked: the provider may create bitmaps through this
    // table, and replacing it meanwhile cannot destroy the copy in use.
    provider = t.WindowSurface;
  }
  return GdiBitmapFromHandle(provider(window));
}

// ---- Blits

BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  if (rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TGdiBitmap* d = DeviceContextSurface(dest);
  TGdiBitmap* s = DeviceContextSurface(src);
  if (d == nullptr || s == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Clipping adjusts the coordinates in place, so the copy and the touched area use the visible
  // part. A block entirely outside is still a success.
  if (ClipBlit(x, y, cx, cy, x1, y1, s->Width, s->Height, d->Width, d->Height)) {
    CopyBlock(*d, x, y, *s, x1, y1, cx, cy);
    NoteTouched(dest, *d, x, y, cx, cy);
  }
  return TRUE;
}

BOOL AlphaBlend(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1,
                BLENDFUNCTION blend) {
  TGdiBitmap* d = DeviceContextSurface(dest);
  TGdiBitmap* s = DeviceContextSurface(src);
  if (d == nullptr || s == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Scaling is not supported, so both sizes must match, and both surfaces must have 32-bit pixels.
  if (blend.BlendOp != AC_SRC_OVER || cx != cx1 || cy != cy1 || cx < 0 || cy < 0 || d->BitCount != 32 ||
      s->BitCount != 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ClipBlit(x, y, cx, cy, x1, y1, s->Width, s->Height, d->Width, d->Height)) return TRUE;
  const uint32_t sca = blend.SourceConstantAlpha;
  const bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) != 0;
  for (int row = 0; row < cy; ++row) {
    const auto* sp = reinterpret_cast<const uint8_t*>(s->VisualRow(y1 + row)) + static_cast<size_t>(x1) * 4;
    auto* dp = reinterpret_cast<uint8_t*>(d->VisualRow(y + row)) + static_cast<size_t>(x) * 4;
    for (int col = 0; col < cx; ++col, sp += 4, dp += 4) {
      // The source's own alpha, scaled by the constant alpha, sets how much of the destination is
      // kept; without the per-pixel flag only the constant counts.
      const uint32_t a = perPixel ? sp[3] * sca / 255 : sca;
      for (int c = 0; c < 4; ++c) {
        // Source channels are taken as already multiplied by their alpha. With constant 128 and
        // source alpha 255, a is 128: source 200 gives 100, destination 100 gives 49, and the sum
        // is 149. The cap stops wraparound when a source channel exceeds its alpha. The fourth
        // byte is blended the same way.
        dp[c] = static_cast<uint8_t>(std::min<uint32_t>(255, sp[c] * sca / 255 + dp[c] * (255 - a) / 255));
      }
    }
  }
  NoteTouched(dest, *d, x, y, cx, cy);
  return TRUE;
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  TGdiBitmap* d = DeviceContextSurface(hdc);
  TGdiBitmap s;
  if (d == nullptr || bits == nullptr || rop != SRCCOPY || usage != DIB_RGB_COLORS || !DescribeDib(info, s) ||
      destWidth == 0 || destHeight == 0 || srcWidth == 0 || srcHeight == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Borrows the caller's pixels without owning them: Storage stays empty, so nothing is freed on
  // return. The cast drops const only to fit the field, and s is only read.
  s.Bits = const_cast<uint8_t*>(static_cast<const uint8_t*>(bits));
  // Opposite signs mirror; normalise both rectangles to positive extents.
  bool flipX = false, flipY = false;
  // A destination of x = 10 and width -4 becomes x = 6 and width 4, mirrored. Negative extents on
  // both sides toggle the flag twice and cancel out.
  if (destWidth < 0) { xDest += destWidth; destWidth = -destWidth; flipX = !flipX; }
  if (destHeight < 0) { yDest += destHeight; destHeight = -destHeight; flipY = !flipY; }
  if (srcWidth < 0) { xSrc += srcWidth; srcWidth = -srcWidth; flipX = !flipX; }
  if (srcHeight < 0) { ySrc += srcHeight; srcHeight = -srcHeight; flipY = !flipY; }
  // The source origin of a bottom-up DIB is its bottom-left corner.
  const int64_t srcTop = s.TopDown ? ySrc : static_cast<int64_t>(s.Height) - ySrc - srcHeight;
  TColorWriter writer(*d);
  const bool same = SameLayout(*d, s);
  for (int i = 0; i < destHeight; ++i) {
    const int64_t dy = static_cast<int64_t>(yDest) + i;
    if (dy < 0 || dy >= d->Height) continue;
    // Picks the nearest lower source row without blending. Stretching 2 rows to 4 reads rows 0, 0,
    // 1, 1, or 1, 1, 0, 0 when flipped. Rows outside either bitmap are skipped one by one, so
    // clipping does not change the scale.
    int64_t k = static_cast<int64_t>(i) * srcHeight / destHeight;
    if (flipY) k = srcHeight - 1 - k;
    const int64_t sy = srcTop + k;
    if (sy < 0 || sy >= s.Height) continue;
    const uint8_t* srow = s.VisualRow(static_cast<int32_t>(sy));
    uint8_t* drow = d->VisualRow(static_cast<int32_t>(dy));
    for (int j = 0; j < destWidth; ++j) {
      const int64_t dx = static_cast<int64_t>(xDest) + j;
      if (dx < 0 || dx >= d->Width) continue;
      int64_t m = static_cast<int64_t>(j) * srcWidth / destWidth;
      if (flipX) m = srcWidth - 1 - m;
      const int64_t sx = static_cast<int64_t>(xSrc) + m;
      if (sx < 0 || sx >= s.Width) continue;
      const uint32_t raw = ReadRaw(s, srow, static_cast<int32_t>(sx));
      WriteRaw(*d, drow, static_cast<int32_t>(dx), same ? raw : writer(RawToColor(s, raw)));
    }
  }
  // Passes the whole destination rectangle, which NoteTouched cuts to the surface; it may include
  // pixels skipped for lack of source.
  NoteTouched(hdc, *d, xDest, yDest, destWidth, destHeight);
  return srcHeight;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  TGdiBitmap* b = DeviceContextSurface(hdc);
  if (b == nullptr || x < 0 || y < 0 || x >= b->Width || y >= b->Height) return CLR_INVALID;
  return RawToColor(*b, ReadRaw(*b, b->VisualRow(y), x));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  TGdiBitmap* b = DeviceContextSurface(hdc);
  if (b == nullptr || x < 0 || y < 0 || x >= b->Width || y >= b->Height) return CLR_INVALID;
  TColorWriter writer(*b);
  // The top byte of the COLORREF is dropped because only the three colour bytes count.
  const uint32_t raw = writer(color & 0xFFFFFF);
  WriteRaw(*b, b->VisualRow(y), x, raw);
  NoteTouched(hdc, *b, x, y, 1, 1);
  // Returns the colour actually stored, which may differ from the request: red 200 in a 5-bit
  // channel is kept as 25 and reads back as 206.
  return RawToColor(*b, raw);
}

// Drawing calls write to memory before they return, so there is no queue to flush.
BOOL GdiFlush() { return TRUE; }

}  // namespace win32
