// The binding to Little CMS 2: one process-wide table of the entry points the
// colour transforms need, the conversion of a rectangle of a 24-bit or 32-bit
// bitmap from one ICC profile to another, and the display's own profile.
//
// The library is linked with the program, so the table is filled from the
// linked functions and always counts as loaded; the checks for a missing
// entry stay, so a table with an entry cleared behaves as a missing library.
#pragma once

#include <lcms2.h>  // the library's own header (src/imaging is no include root)

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"

// Pixel layouts handed to the engine: blue, green, red (24-bit bitmaps), and
// the same with a fourth byte after them (32-bit bitmaps).
inline constexpr uint32_t kLcmsTypeBGR8 = 0x40419;
inline constexpr uint32_t kLcmsTypeBGRA8 = 0x44499;

class TLcmsDll : public TRefObject {
 public:
  // Fills the table with the library's functions.
  TLcmsDll();

  // The table counts as loaded when its first entry is set.
  bool Loaded() const { return OpenProfileFromMemEntry != nullptr; }

  // Opens a profile from count bytes of bytes from offset: nil without the
  // entry point; a negative offset counts as 0; count is cut to the bytes
  // after offset; nil when nothing is left or the engine refuses the data.
  cmsHPROFILE OpenProfileFromMem(std::span<const uint8_t> bytes, int32_t offset, int32_t count) const;

  cmsHPROFILE (*OpenProfileFromMemEntry)(const void* data, cmsUInt32Number size) = nullptr;
  cmsBool (*CloseProfile)(cmsHPROFILE profile) = nullptr;
  cmsFloat64Number (*SetAdaptationState)(cmsFloat64Number d) = nullptr;
  cmsHTRANSFORM (*CreateTransform)(cmsHPROFILE input, cmsUInt32Number inputFormat, cmsHPROFILE output,
                                   cmsUInt32Number outputFormat, cmsUInt32Number intent,
                                   cmsUInt32Number flags) = nullptr;
  void (*DoTransform)(cmsHTRANSFORM transform, const void* input, void* output, cmsUInt32Number size) = nullptr;
  void (*DeleteTransform)(cmsHTRANSFORM transform) = nullptr;

  void Dispose() override { TRefObject::Dispose(); }
};

// The process-wide table, made on first use (any thread).
TLcmsDll* GetLcms();

// Engine flags: 0x2000 for black-point compensation, 0x200 for a null
// transform, and by precalculation mode 1 -> 0x100 (no optimisation),
// 2 -> 0x400 (high resolution), 3 -> 0x800 (low resolution), else nothing.
uint32_t TransformFlags(bool blackPointCompensation, int32_t precalculation, bool nullTransform);

// Converts the pixels of source that begin at sourcePos into rect of dest
// (clipped to both bitmaps), from sourceProfile to destProfile, with the
// perceptual intent and adaptation state 0. Both bitmaps must have the same
// format object of 24 or 32 bits per pixel; they may be the same bitmap
// (overlapping areas come out as if copied from a separate bitmap). True
// when the transform was applied. When no transform can be made (a profile
// empty or not readable) the pixels are copied unchanged instead, and the
// result is false; for the same bitmap and area nothing happens.
// 32-bit pixels: the colour bytes are converted, the fourth byte is carried
// over from the source.
bool TransformBitmapRect(TSysBitmap* dest, TSysBitmap* source, const TRect& rect, TPoint sourcePos,
                         std::span<const uint8_t> destProfile, std::span<const uint8_t> sourceProfile,
                         int32_t precalculation);
// The same under the name the picture code knows it by; flags is the
// precalculation mode.
inline bool TransformBitmapICC(TSysBitmap* dest, TSysBitmap* source, const TRect& rect, TPoint sourcePos,
                               std::span<const uint8_t> destProfile, std::span<const uint8_t> sourceProfile,
                               int32_t flags) {
  return TransformBitmapRect(dest, source, rect, sourcePos, destProfile, sourceProfile, flags);
}

// ---- The display's profile

// Reads the ICC profile that the display announces (empty when none). The
// default reads the "_ICC_PROFILE" property of the X11 root window through
// SDL when SDL's video runs on X11; tests replace it.
using TDisplayICCReader = std::function<std::vector<uint8_t>()>;
TDisplayICCReader& DisplayICCReaderHook();

// The file name (Windows form) of the display's ICC profile, or empty.
// Colour space 0: the profile the display announces, stored as a file in
// the per-user runtime folder; otherwise, or when there is none, "sRGB",
// the name of the built-in standard profile. Returns whether a name was
// found.
bool GetDisplayColorProfile(String& name, int32_t colorSpace);
