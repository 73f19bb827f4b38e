#include "imaging/ovBitmapLoader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imaging/ovPixelFormat.h"

namespace {

constexpr uint32_t kBiRGB = 0;
constexpr uint32_t kBiRLE8 = 1;
constexpr uint32_t kBiRLE4 = 2;
constexpr uint32_t kBiBitFields = 3;

struct TInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};

// Reads the 40-byte information header when that much remains; false when
// it is missing or not acceptable.
bool ReadInfoHeader(TStream* s, TInfoHeader& h) {
  if (s->GetSize() - s->GetPosition() < 40) return false;
  h.biSize = s->ReadDWord();
  h.biWidth = s->ReadLongInt();
  h.biHeight = s->ReadLongInt();
  h.biPlanes = s->ReadWord();
  h.biBitCount = s->ReadWord();
  h.biCompression = s->ReadDWord();
  h.biSizeImage = s->ReadDWord();
  h.biXPelsPerMeter = s->ReadLongInt();
  h.biYPelsPerMeter = s->ReadLongInt();
  h.biClrUsed = s->ReadDWord();
  h.biClrImportant = s->ReadDWord();
  return (h.biBitCount != 0 || h.biCompression == 4 || h.biCompression == 5) && h.biWidth > 0 && h.biHeight != 0 &&
         h.biPlanes == 1 && h.biCompression < 6;
}

int64_t RowBytesOf(const TInfoHeader& h) {
  return 4 * ((static_cast<int64_t>(h.biBitCount) * h.biWidth + 31) / 32);
}

using TPalette = std::array<uint32_t, 256>;

// biClrUsed entries, or all 2^bits when it is 0 or larger; the rest stay 0.
// A short read raises EStreamReadError.
void ReadPalette(TStream* s, const TInfoHeader& h, TPalette& palette) {
  palette.fill(0);
  const uint32_t full = 1u << h.biBitCount;
  const uint32_t count = (h.biClrUsed == 0 || h.biClrUsed > full) ? full : h.biClrUsed;
  for (uint32_t i = 0; i < count; ++i) palette[i] = s->ReadDWord();
}

// The formats the table of depths allows, or nil for a refusal. For 16 bits
// with bit fields the masks decide by their green mask; 32 bits with bit
// fields keep the masks for the remapping of unusual layouts.
struct TLayout {
  TPixelFormat* format = nullptr;
  bool indexed = false;
  // 32-bit bit fields other than the default 8-8-8 layout.
  bool remap32 = false;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
};

bool ChooseLayout(TStream* s, int64_t start, const TInfoHeader& h, TLayout& layout) {
  switch (h.biBitCount) {
    case 1:
    case 4:
    case 8:
      layout.indexed = true;
      return true;
    case 16:
      layout.format = pfB5G5R5X1;
      if (h.biCompression == kBiBitFields) {
        // The masks follow the 40-byte information header (inside the
        // larger headers, which place them at the same offset).
        const int64_t back = s->GetPosition();
        s->SetPosition(start + 40);
        s->ReadDWord();
        const uint32_t green = s->ReadDWord();
        s->ReadDWord();
        s->SetPosition(back);
        if (green == 0x03E0)
          layout.format = pfB5G5R5X1;
        else if (green == 0x07E0)
          layout.format = pfB5G6R5;
        else
          return false;
      }
      return true;
    case 24:
      layout.format = pfR8G8B8;
      return true;
    case 32:
      layout.format = pfA8R8G8B8;
      if (h.biCompression == kBiBitFields) {
        const int64_t back = s->GetPosition();
        s->SetPosition(start + 40);
        layout.masks[0] = s->ReadDWord();
        layout.masks[1] = s->ReadDWord();
        layout.masks[2] = s->ReadDWord();
        if (h.biSize >= 56) layout.masks[3] = s->ReadDWord();
        s->SetPosition(back);
        // The default layout is copied as stored, its fourth byte as alpha.
        layout.remap32 = !(layout.masks[0] == 0x00FF0000 && layout.masks[1] == 0x0000FF00 &&
                           layout.masks[2] == 0x000000FF && (layout.masks[3] == 0 || layout.masks[3] == 0xFF000000));
      }
      return true;
    default:
      return false;
  }
}

// value's bits under mask scaled to 0..255; 0 for an empty mask.
uint8_t MaskedChannel(uint32_t value, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = __builtin_ctz(mask);
  const uint32_t max = mask >> shift;
  const uint64_t v = (value & mask) >> shift;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

void RemapRow32(uint8_t* row, int32_t width, const uint32_t masks[4]) {
  for (int32_t x = 0; x < width; ++x) {
    uint8_t* p = row + static_cast<size_t>(x) * 4;
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    p[0] = MaskedChannel(v, masks[2]);
    p[1] = MaskedChannel(v, masks[1]);
    p[2] = MaskedChannel(v, masks[0]);
    p[3] = MaskedChannel(v, masks[3]);
  }
}

bool ReadIndexRow(TStream* s, int32_t bits, uint8_t* buffer, int32_t width) {
  if (bits == 1) return ReadRow1(s, buffer, width);
  if (bits == 4) return ReadRow4(s, buffer, width);
  return ReadRow8(s, buffer, width);
}

// Whether the stream holds enough of the uncompressed pixel rows starting at
// dataStart to be worth a bitmap, checked before the bitmap is made. A short
// palette-index row refuses the picture, so with an index layout every row
// must be there. Direct-colour rows cut short are left as they are, but at
// least the first stored row must be whole (without it nothing of the
// picture is in the data, whatever size its header states), and a large
// canvas must have a fair part of its rows in the data.
bool PixelRowsPresent(TStream* s, const TLayout& layout, int32_t bits, int32_t width, int64_t dataStart,
                      int64_t rows, int64_t rowBytes) {
  const int64_t rowData = (static_cast<int64_t>(bits) * width + 7) / 8;
  const int64_t needed = dataStart + (layout.indexed ? (rows - 1) * rowBytes : 0) + rowData;
  if (needed > s->GetSize()) return false;
  return layout.indexed || StoredPixelsAllowed(width, rows, rows * rowBytes, s->GetSize() - dataStart);
}

// Reads n bytes; false when fewer came.
bool ReadExact(TStream* s, uint8_t* buffer, int64_t n) {
  return n <= 0 || s->Read(buffer, static_cast<int32_t>(n)) == n;
}

// Run-length decoding into an index buffer of rows of `stride` entries (one
// per pixel for both depths). Every write is checked against the buffer.
bool DecodeRLE(TStream* s, bool four, std::vector<uint8_t>& buffer, int64_t stride, int64_t height) {
  const int64_t size = static_cast<int64_t>(buffer.size());
  int64_t r = 0;
  int64_t c = 0;
  uint8_t pair[2];
  while (r < height) {
    if (!ReadExact(s, pair, 2)) return false;
    const int64_t n = pair[0];
    const int64_t p = r * stride + c;
    if (n > 0) {
      if (p + n > size) return false;
      const uint8_t v = pair[1];
      for (int64_t i = 0; i < n; ++i)
        buffer[static_cast<size_t>(p + i)] = four ? ((i & 1) ? (v & 0x0F) : (v >> 4)) : v;
      c += n;
      continue;
    }
    const uint8_t e = pair[1];
    if (e == 0) {
      r += 1;
      c = 0;
    } else if (e == 1) {
      return true;
    } else if (e == 2) {
      uint8_t d[2];
      if (!ReadExact(s, d, 2)) return false;
      c += d[0];
      r += d[1];
    } else if (!four) {
      // Absolute run padded to an even count; the padding byte lands in the
      // buffer too.
      const int64_t count = (e + 1) & ~int64_t{1};
      if (p + count > size) return false;
      if (!ReadExact(s, buffer.data() + p, count)) return false;
      c += e;
    } else {
      // e nibbles, high first, padded to 16 bits.
      if (p + e > size) return false;
      const int64_t bytes = ((e + 3) / 4) * 2;
      uint8_t data[128];
      if (!ReadExact(s, data, bytes)) return false;
      for (int64_t i = 0; i < e; ++i) {
        const uint8_t v = data[i / 2];
        buffer[static_cast<size_t>(p + i)] = (i & 1) ? (v & 0x0F) : (v >> 4);
      }
      c += e;
    }
  }
  return true;
}

void SetBGR(uint8_t* d, uint32_t entry) {
  d[0] = static_cast<uint8_t>(entry);
  d[1] = static_cast<uint8_t>(entry >> 8);
  d[2] = static_cast<uint8_t>(entry >> 16);
}

bool AlphaAllZero(const TDirectBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    const TFColorA* row = b.Pixels32(y);
    for (int32_t x = 0; x < b.Width(); ++x)
      if (row[x].A != 0) return false;
  }
  return true;
}

// Restores the position on every way out unless disarmed.
struct TPositionGuard {
  TStream* s;
  int64_t pos;
  bool armed = true;
  ~TPositionGuard() {
    if (armed) s->SetPosition(pos);
  }
};

}  // namespace

bool ReadRow1(TStream* stream, uint8_t* buffer, int32_t width) {
  const int32_t n = (width + 7) / 8;
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  if (stream->Read(bytes.data(), n) != n) return false;
  for (int32_t x = 0; x < width; ++x) buffer[x] = (bytes[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
  return true;
}

bool ReadRow4(TStream* stream, uint8_t* buffer, int32_t width) {
  const int32_t n = (width + 1) / 2;
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  if (stream->Read(bytes.data(), n) != n) return false;
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t v = bytes[static_cast<size_t>(x / 2)];
    buffer[x] = (x & 1) ? (v & 0x0F) : (v >> 4);
  }
  return true;
}

bool ReadRow8(TStream* stream, uint8_t* buffer, int32_t width) { return stream->Read(buffer, width) == width; }

TRef<TDirectBitmap> LoadBmpFromStream(TStream* stream, bool opaqueIfNoAlpha) {
  const int64_t start = stream->GetPosition();
  TPositionGuard guard{stream, start};
  if (stream->GetSize() - start < 14) return nullptr;
  if (stream->ReadWord() != 0x4D42) return nullptr;
  const uint32_t bfSize = stream->ReadDWord();
  stream->ReadWord();
  stream->ReadWord();
  const uint32_t bfOffBits = stream->ReadDWord();
  if (stream->GetSize() - start < static_cast<int64_t>(bfSize)) return nullptr;

  TInfoHeader h;
  if (!ReadInfoHeader(stream, h)) return nullptr;
  const int64_t rowBytes = RowBytesOf(h);
  const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  // The size limits come before anything is allocated.
  if (!BitmapSizeAllowed(h.biWidth, height)) return nullptr;
  const int64_t header = start + 14;
  stream->SetPosition(header + h.biSize);

  TLayout layout;
  TPalette palette{};
  if (!ChooseLayout(stream, header, h, layout)) return nullptr;
  if (layout.indexed) ReadPalette(stream, h, palette);
  const int64_t dataStart = start + bfOffBits;
  const int32_t width = h.biWidth;
  const int32_t rows = static_cast<int32_t>(height);
  // Bitmap row of stored row k.
  auto target = [&](int64_t k) { return static_cast<int32_t>(h.biHeight > 0 ? h.biHeight - 1 - k : k); };

  if (h.biCompression == kBiRLE8 || h.biCompression == kBiRLE4) {
    const bool four = h.biCompression == kBiRLE4;
    if (h.biBitCount != (four ? 4 : 8)) return nullptr;
    // A few bytes of codes may state any size: the canvas is weighed
    // against what the codes present can paint before it is made.
    if (!RunLengthCanvasAllowed(width, height, stream->GetSize() - dataStart)) return nullptr;
    stream->SetPosition(dataStart);
    // One index per pixel; RLE8 rows keep the stored row size so that runs
    // wrap into the next row as they would in the stored layout.
    const int64_t stride = four ? rowBytes * 2 : rowBytes;
    std::vector<uint8_t> buffer(static_cast<size_t>(stride * height), 0);
    if (!DecodeRLE(stream, four, buffer, stride, height)) return nullptr;
    auto bitmap = MakeRef<TDirectBitmap>(width, rows, pfR8G8B8);
    for (int64_t k = 0; k < height; ++k) {
      uint8_t* d = bitmap->Pixels8(target(k));
      const uint8_t* src = buffer.data() + k * stride;
      for (int32_t x = 0; x < width; ++x) SetBGR(d + x * 3, palette[src[x]]);
    }
    guard.armed = false;
    return bitmap;
  }

  if (!PixelRowsPresent(stream, layout, h.biBitCount, width, dataStart, rows, rowBytes)) return nullptr;
  auto bitmap = MakeRef<TDirectBitmap>(width, rows, layout.indexed ? pfR8G8B8 : layout.format);
  std::vector<uint8_t> indices(layout.indexed ? static_cast<size_t>(width) : 0);
  const int64_t copyBytes = static_cast<int64_t>(width) * (h.biBitCount / 8);
  for (int64_t k = 0; k < height; ++k) {
    stream->SetPosition(dataStart + k * rowBytes);
    uint8_t* d = bitmap->Pixels8(target(k));
    if (layout.indexed) {
      if (!ReadIndexRow(stream, h.biBitCount, indices.data(), width)) return nullptr;
      for (int32_t x = 0; x < width; ++x) SetBGR(d + x * 3, palette[indices[static_cast<size_t>(x)]]);
    } else {
      stream->Read(d, static_cast<int32_t>(copyBytes));
      if (layout.remap32) RemapRow32(d, width, layout.masks);
    }
  }
  if (opaqueIfNoAlpha && bitmap->PixelFormat() == pfA8R8G8B8 && AlphaAllZero(*bitmap))
    for (int32_t y = 0; y < rows; ++y) {
      TFColorA* row = bitmap->Pixels32(y);
      for (int32_t x = 0; x < width; ++x) row[x].A = 255;
    }
  guard.armed = false;
  return bitmap;
}

TRef<TDirectBitmap> ReadIconDib(TStream* stream) {
  const int64_t start = stream->GetPosition();
  TPositionGuard guard{stream, start};
  TInfoHeader h;
  if (!ReadInfoHeader(stream, h)) return nullptr;
  const int64_t rowBytes = RowBytesOf(h);
  const int32_t picHeight = h.biHeight / 2;
  const int32_t rows = picHeight < 0 ? -picHeight : picHeight;
  if (rows == 0 || !BitmapSizeAllowed(h.biWidth, rows)) return nullptr;
  const int32_t width = h.biWidth;

  TLayout layout;
  TPalette palette{};
  if (!ChooseLayout(stream, start, h, layout)) return nullptr;
  if (layout.indexed) ReadPalette(stream, h, palette);
  // Masks of 16-bit bit fields lie between the header and the pixels.
  if (h.biBitCount == 16 && h.biCompression == kBiBitFields) stream->SetPosition(start + 40 + 12);
  if (h.biBitCount == 32 && h.biCompression == kBiBitFields) stream->SetPosition(start + 40 + 12);
  const int64_t d0 = stream->GetPosition();
  auto target = [&](int64_t k) { return static_cast<int32_t>(picHeight > 0 ? picHeight - 1 - k : k); };

  if (!PixelRowsPresent(stream, layout, h.biBitCount, width, d0, rows, rowBytes)) return nullptr;
  TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(width, rows, layout.indexed ? pfA8R8G8B8 : layout.format);
  std::vector<uint8_t> indices(static_cast<size_t>(width));
  const int64_t copyBytes = static_cast<int64_t>(width) * (h.biBitCount / 8);
  for (int64_t k = 0; k < rows; ++k) {
    stream->SetPosition(d0 + k * rowBytes);
    uint8_t* d = bitmap->Pixels8(target(k));
    if (layout.indexed) {
      if (!ReadIndexRow(stream, h.biBitCount, indices.data(), width)) return nullptr;
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t e = palette[indices[static_cast<size_t>(x)]];
        std::memcpy(d + static_cast<size_t>(x) * 4, &e, 4);
      }
    } else {
      stream->Read(d, static_cast<int32_t>(copyBytes));
      if (layout.remap32) RemapRow32(d, width, layout.masks);
    }
  }
  if (bitmap->PixelFormat() != pfA8R8G8B8) {
    TRef<TBitmap> converted = bitmap->ConvertTo(pfA8R8G8B8, BitmapClassOf<TDirectBitmap>());
    if (!converted || !InheritsFrom(converted->GetClass(), BitmapClassOf<TDirectBitmap>())) return nullptr;
    bitmap = TRef<TDirectBitmap>(static_cast<TDirectBitmap*>(converted.Get()));
  }
  if (h.biBitCount < 32 || AlphaAllZero(*bitmap)) {
    const int64_t maskRowBytes = 4 * ((static_cast<int64_t>(width) + 31) / 32);
    const int64_t maskStart = d0 + static_cast<int64_t>(rows) * rowBytes;
    const int32_t height = bitmap->Height();
    for (int64_t k = 0; k < height; ++k) {
      stream->SetPosition(maskStart + k * maskRowBytes);
      // A mask cut short counts as opaque where it is missing.
      std::fill(indices.begin(), indices.end(), 0);
      ReadRow1(stream, indices.data(), width);
      TFColorA* row = bitmap->Pixels32(static_cast<int32_t>(height - 1 - k));
      for (int32_t x = 0; x < width; ++x) row[x].A = indices[static_cast<size_t>(x)] ? 0 : 255;
    }
  }
  guard.armed = false;
  return bitmap;
}
