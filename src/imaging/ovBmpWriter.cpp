#include "imaging/ovBmpWriter.h"

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "foundation/udFileStream.h"
#include "foundation/udTypes.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/ovBitmap.h"
#include "platform/win32/winFiles.h"

namespace in_ovBmpWriter {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kMaskBytes = 12;
// Pixels handed to the stream at once.
constexpr int32_t kChunkPixels = 16384;

// How a format's pixels go into the file.
struct TBmpLayout {
  uint32_t Compression = kBmpRGB;
  std::array<uint32_t, 3> Masks{};  // red, green, blue with kBmpBitFields
  // 24-bit pixels rewritten as B, G, R: the byte each is taken from.
  bool Reorder = false;
  std::array<int32_t, 3> Source{};
};

TBmpLayout LayoutOf(TPixelFormat* format) {
  TBmpLayout layout;
  const TCommonPixelFormat* common = AsCommonFormat(format);
  if (!common) return layout;
  // Channel masks, least significant channel first in the list.
  std::array<uint64_t, 3> masks{};  // red, green, blue
  int32_t shift = 0;
  for (const TPixelPart& part : common->Parts()) {
    if (part.Kind >= 1 && part.Kind <= 3 && shift + part.Bits <= 32)
      masks[part.Kind - 1] = ((uint64_t(1) << part.Bits) - 1) << shift;
    shift += part.Bits;
  }
  if (masks[0] == 0 || masks[1] == 0 || masks[2] == 0) return layout;  // grey or no colour: as stored
  const int32_t bits = format->BitsPerPixel;
  if (bits == 16) {
    if (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F) return layout;
  } else if (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF) {
    return layout;
  }
  if (bits == 24) {
    // Rewritten as B, G, R when every colour is one whole byte.
    for (int32_t c = 0; c < 3; ++c) {
      int32_t byte = -1;
      for (int32_t b = 0; b < 3; ++b)
        if (masks[c] == uint64_t(0xFF) << (8 * b)) byte = b;
      if (byte < 0) return layout;
      layout.Source[2 - c] = byte;  // blue first
    }
    layout.Reorder = true;
    return layout;
  }
  layout.Compression = kBmpBitFields;
  for (int32_t c = 0; c < 3; ++c) layout.Masks[c] = static_cast<uint32_t>(masks[c]);
  return layout;
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void WriteAll(TStream* stream, const uint8_t* data, int64_t count) {
  while (count > 0) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, 1 << 20));
    if (stream->Write(data, n) != n) throw EStreamWriteError(u"BMP write failed");
    data += n;
    count -= n;
  }
}

}  // namespace in_ovBmpWriter

bool WriteBMP(TBitmap* bitmap, TStream* stream) {
  using namespace in_ovBmpWriter;
  if (!bitmap || !stream || !bitmap->PixelFormat()) return false;
  const int32_t bits = bitmap->PixelFormat()->BitsPerPixel;
  if (bits != 16 && bits != 24 && bits != 32) return false;
  const int64_t width = bitmap->Width();
  const int64_t height = bitmap->Height();
  if (width < 0 || height < 0) return false;
  const int64_t bytesPerPixel = bits / 8;
  const int64_t dataBytes = width * bytesPerPixel;
  const int64_t rowBytes = (dataBytes + 3) / 4 * 4;
  const int64_t imageBytes = rowBytes * height;
  const TBmpLayout layout = LayoutOf(bitmap->PixelFormat());
  const int64_t offset = kFileHeaderBytes + kInfoHeaderBytes + (layout.Compression == kBmpBitFields ? kMaskBytes : 0);
  const int64_t fileBytes = offset + imageBytes;
  if (fileBytes > int64_t(UINT32_MAX) || width > INT32_MAX || height > INT32_MAX) return false;

  std::vector<uint8_t> header;
  header.reserve(static_cast<size_t>(offset));
  Put16(header, 19778);  // "BM"
  Put32(header, static_cast<uint32_t>(fileBytes));
  Put32(header, 0);
  Put32(header, static_cast<uint32_t>(offset));
  Put32(header, kInfoHeaderBytes);
  Put32(header, static_cast<uint32_t>(width));
  Put32(header, static_cast<uint32_t>(height));  // positive: bottom-up
  Put16(header, 1);
  Put16(header, static_cast<uint32_t>(bits));
  Put32(header, layout.Compression);
  Put32(header, static_cast<uint32_t>(imageBytes));
  for (int32_t i = 0; i < 4; ++i) Put32(header, 0);
  if (layout.Compression == kBmpBitFields)
    for (uint32_t m : layout.Masks) Put32(header, m);

  auto* direct = dynamic_cast<TDirectBitmap*>(bitmap);
  auto* sys = direct ? nullptr : dynamic_cast<TSysBitmap*>(bitmap);
  const int32_t bpp = static_cast<int32_t>(bytesPerPixel);
  std::vector<uint8_t> buffer;
  if (!direct && !sys) buffer.resize(static_cast<size_t>(std::min<int64_t>(width, kChunkPixels) * bpp));
  std::vector<uint8_t> reordered;
  if (layout.Reorder) reordered.resize(static_cast<size_t>(std::min<int64_t>(width, kChunkPixels) * bpp));
  const uint8_t zeros[4] = {0, 0, 0, 0};
  try {
    WriteAll(stream, header.data(), static_cast<int64_t>(header.size()));
    for (int64_t y = height - 1; y >= 0; --y) {
      const int32_t row = static_cast<int32_t>(y);
      const uint8_t* rowData = direct ? direct->Pixels8(row) : sys ? sys->ScanLine(row) : nullptr;
      for (int64_t x = 0; x < width; x += kChunkPixels) {
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(width - x, kChunkPixels));
        const uint8_t* pixels;
        if (rowData) {
          pixels = rowData + x * bytesPerPixel;
        } else {
          const int32_t got = bitmap->GetPixels(buffer, 0, static_cast<int32_t>(x), row, count);
          if (got < count * bpp) std::fill(buffer.begin() + std::max(got, 0), buffer.begin() + count * bpp, 0);
          pixels = buffer.data();
        }
        if (layout.Reorder) {
          for (int32_t i = 0; i < count; ++i)
            for (int32_t c = 0; c < 3; ++c) reordered[size_t(i) * 3 + c] = pixels[size_t(i) * 3 + layout.Source[c]];
          pixels = reordered.data();
        }
        WriteAll(stream, pixels, int64_t(count) * bpp);
      }
      WriteAll(stream, zeros, rowBytes - dataBytes);
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool SaveBitmapAsBMP(TBitmap* bitmap, const String& fileName) {
  if (fileName.empty()) return false;
  const String tempName = fileName + u"." + GUIDToStr(NewGUID()) + u".tmp";
  bool written = false;
  try {
    auto stream = MakeRef<TFileStream>(tempName, win32::GENERIC_WRITE, win32::FILE_SHARE_READ, win32::CREATE_NEW);
    written = WriteBMP(bitmap, stream.Get());
    stream->Close();
  } catch (const std::exception&) {
    // The file could not be made or closed: the error is dropped.
    written = false;
  }
  if (written && win32::MoveFileExW(tempName, fileName, win32::MOVEFILE_REPLACE_EXISTING)) return true;
  win32::DeleteFileW(tempName);
  return false;
}
