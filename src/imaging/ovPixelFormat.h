// Pixel formats and row converters as the rest of the system sees them: the
// format object, the abstract row converter, the process-wide references of
// the standard formats and the two hooks through which modules that must not
// depend on the registry (SysPixelFormat) look formats and converters up.
//
// A format is named by its channels from the most significant bits down
// ("A8R8G8B8" is the 32-bit value $AARRGGBB). A pixel of N bytes lies in
// memory least significant byte first, so "A8R8G8B8" is stored as B, G, R, A.
// Lower-case colour letters mean the colour is premultiplied by alpha.
// Formats are compared by identity: every name has one object for the life
// of the process, and bitmaps do not count references to it.
//
// The two 16-bit names "B5G6R5" and "B5G5R5X1" mean the Windows 16-bit DIB
// layouts: red in the high bits, blue in bits 0-4 (5-6-5, and 5-5-5 with
// bit 15 unused). Every conversion into and out of them uses that layout.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"
#include "foundation/ovColors.h"
#include "foundation/ovString.h"

class TPixelFormat : public TRefObject {
 public:
  // Set once by the registry when the format is made; read-only afterwards.
  TByteString Name;
  bool HasColor = false;       // some channel is R, G or B (either case)
  bool HasGrey = false;        // some channel is written "Y" or "y"
  bool HasAlpha = false;       // some channel is written "A"
  bool Premultiplied = false;  // some channel is written in lower case
  bool NotByteAligned = false; // some channel's bit count is not a multiple of 8
  int32_t BytesPerPixel = 0;   // (BitsPerPixel - 1) div 8 + 1
  int32_t BitsPerPixel = 0;    // all channels, padding included

  void Dispose() override { TRefObject::Dispose(); }
};

// Converts rows of pixels of one format (the source) into another. One
// converter serves many threads at once: it keeps no state while converting.
class TPixelConverter : public TRefObject {
 public:
  // Convert count pixels: source from byte sourceIndex, destination from
  // element destIndex of an array of 1-, 2-, 3- or 4-byte elements. The whole
  // run must lie inside both arrays (assertion failure otherwise; nothing is
  // written then). ConvertTo8 also serves destination formats of other widths:
  // its elements are bytes, so destIndex is a byte index there.
  virtual void ConvertTo8(std::span<uint8_t> dest, std::span<const uint8_t> source,
                          int32_t destIndex, int32_t sourceIndex, int32_t count) = 0;
  virtual void ConvertTo16(std::span<uint16_t> dest, std::span<const uint8_t> source,
                           int32_t destIndex, int32_t sourceIndex, int32_t count) = 0;
  virtual void ConvertTo24(std::span<TFColor> dest, std::span<const uint8_t> source,
                           int32_t destIndex, int32_t sourceIndex, int32_t count) = 0;
  virtual void ConvertTo32(std::span<uint32_t> dest, std::span<const uint8_t> source,
                           int32_t destIndex, int32_t sourceIndex, int32_t count) = 0;

  void Dispose() override { TRefObject::Dispose(); }
};

// ---- Standard formats

// Filled when SysPixelFormat starts (InitStdPixelFormats); nil before.
extern TPixelFormat* pfY8;
extern TPixelFormat* pfA8;
extern TPixelFormat* pfR8G8B8;
extern TPixelFormat* pfA8R8G8B8;
extern TPixelFormat* pfA16R16G16B16;
extern TPixelFormat* pfB8G8R8;
extern TPixelFormat* pfA8B8G8R8;
extern TPixelFormat* pfB5G6R5;
extern TPixelFormat* pfB5G5R5X1;
extern TPixelFormat* pfX8B8G8R8;
extern TPixelFormat* pfA8r8g8b8;  // premultiplied
extern TPixelFormat* pfA8b8g8r8;  // premultiplied
// "A8R8G8B8": the system's default 32-bit format; fill colours are given in it.
extern TPixelFormat* DefaultPixelFormat;

// ---- Hooks into the registry

// Name to format (never nil for a valid name; an invalid name is an
// assertion failure).
using TPixelFormatByNameFunc = TPixelFormat* (*)(StringView name);
// Destination and source format to converter (nil when either is nil). The
// converter belongs to the source format; callers do not release it.
using TPixelConverterFunc = TPixelConverter* (*)(TPixelFormat* toFormat, TPixelFormat* fromFormat);

// Installed by SysPixelFormat at start-up; until then they fail with an
// assertion that names the missing module.
extern TPixelFormatByNameFunc PixelFormatByNameHook;
extern TPixelConverterFunc PixelConverterHook;
