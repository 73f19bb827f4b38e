// Colour profiles and colour transforms.
//
// A picture may carry an ICC profile and the display has one; colours are
// converted from the picture's profile into the display's. This module holds
// the profile object, the abstract transform with its do-nothing variant,
// the built-in profiles, the process-wide display profile, the hook that
// makes transforms, and a per-profile 32 x 32 x 32 lookup that converts
// single colours from sRGB without calling the ICC engine. The one real
// transform (through Little CMS) lives in ovICCColorProfile, which installs
// itself in ColorTransformHook at start-up.
//
// For picture loaders (JPEG APP2, PNG iCCP):
//
//   TRef<TColorProfile> profile = ColorProfileFromICC(iccBytes, fileName);
//   // nil for no data; the shared built-in sRGB object for an embedded
//   // standard sRGB profile; keep it with the picture (its store's
//   // parameters). To convert decoded pixels into the display profile:
//   if (TRef<TColorTransform> t = CreateColorTransform(profile.Get(), nullptr))
//     t->Transform(bitmap);   // a TSysBitmap of 24 or 32 bits, in place
//
// CreateColorTransform answers nil when nothing would change (no engine, the
// same profile on both sides); the caller then keeps the pixels as they are.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovColors.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"

// ---- Profiles

class TColorProfile : public TRefObject {
 public:
  // Name and data never change after creation. data may be empty (a profile
  // that only carries a name).
  TColorProfile(String name, std::vector<uint8_t> data);

  const String& Name() const { return name_; }
  // The whole ICC profile as stored in a file or picture.
  const std::vector<uint8_t>& Data() const { return data_; }

  // The lookup below has been attempted (with or without a transform).
  bool LutReady() const { return lutReady_.load(std::memory_order_acquire); }
  // 32 x 1024 "R8G8B8": the 32 x 32 x 32 lookup from sRGB into this
  // profile, nil while not built or when no transform was made. Pixel (x, y)
  // holds the converted colour of the grid point with blue index y div 32,
  // green index y mod 32, red index x; grid index n stands for the byte
  // value 8n + n div 4.
  TSysBitmap* Lut() const { return lut_.Get(); }

  // Converts one colour from sRGB into profile (nil: the display profile;
  // with no display profile set, the colour is copied). The profile's
  // lookup is built once, on first use, under a process-wide lock; reading
  // it takes no lock. Without a transform the colour is copied.
  static void TransformColor(TColorProfile* profile, TFColor& dest, TFColor source);

  void Dispose() override;

 private:
  void BuildLut();

  String name_;
  std::vector<uint8_t> data_;
  std::atomic<bool> lutReady_{false};
  TRef<TSysBitmap> lut_;
};

// Nil for empty data; the built-in "sRGB" profile (one more reference) when
// the ASCII text "sRGB IEC61966-2.1" occurs in the first 512 bytes of data
// (the whole data when shorter); otherwise a new profile with a copy of the
// data and the name.
TRef<TColorProfile> ColorProfileFromICC(std::span<const uint8_t> data, const String& name);
// A new profile with a copy of the data and the name, without the sRGB test.
TRef<TColorProfile> NewColorProfile(std::span<const uint8_t> data, const String& name);

// The built-in profiles (no reference taken; alive until process exit).
// "sRGB" and "YUVsRGB" are two objects over the same sRGB data: a transform
// is skipped only between one and the same object, so a transform from
// "YUVsRGB" to "sRGB" is still made.
TColorProfile* SRGBColorProfile();
TColorProfile* YUVsRGBColorProfile();
TColorProfile* AdobeRGBColorProfile();  // "AdobeRGB", Adobe RGB (1998)
TColorProfile* FunkyRGBColorProfile();  // "FunkyRGB", a wide-gamut display profile

// Makes profile (nil allowed) the display profile. Takes a reference unless
// noAddRef is set (then the caller's reference passes over); releases the
// previous one. Set at start-up, before any worker runs.
void ColorProfileSetDefault(TColorProfile* profile, bool noAddRef);
// The display profile, or the built-in "sRGB" when none is set (no
// reference taken).
TColorProfile* GetDisplayProfile();
inline TColorProfile* DefaultColorProfile() { return GetDisplayProfile(); }

// ---- Transforms

class TColorTransform : public TRefObject {
 public:
  // Takes a reference on each profile given.
  TColorTransform(TColorProfile* source, TColorProfile* dest);

  TColorProfile* Source() const { return source_.Get(); }
  TColorProfile* Dest() const { return dest_.Get(); }

  // Converts bitmap in place from Source to Dest. Pixels the transform
  // cannot handle (other bit depths, profiles the engine cannot open) stay
  // unchanged; no error is reported.
  virtual void Transform(TSysBitmap* bitmap) = 0;

  void Dispose() override;

 private:
  TRef<TColorProfile> source_;
  TRef<TColorProfile> dest_;
};

// Changes nothing; made with no profiles. A provider answers it to say
// "nothing to do" (CreateColorTransform then answers nil).
class TEmptyColorTransform : public TColorTransform {
 public:
  TEmptyColorTransform() : TColorTransform(nullptr, nullptr) {}
  void Transform(TSysBitmap*) override {}
};

// The shared empty transform with one more reference (a new one when the
// shared one is gone).
TRef<TColorTransform> GetEmptyTransform();

// Makes a transform (count 1, owned by the caller) or nil. a and b are 0
// from every caller.
using TColorTransformFunc =
    std::function<TRef<TColorTransform>(TColorProfile* source, TColorProfile* dest, intptr_t a, intptr_t b)>;
// The newest provider; empty when none is installed. A provider keeps the
// value it replaced and decides itself whether to ask it first.
TColorTransformFunc& ColorTransformHook();

// Nil without a hook. A nil source means the built-in "sRGB", a nil dest the
// display profile; nil again when dest is source (nothing to do) or when the
// hook answers nil or an empty transform (that one is released).
TRef<TColorTransform> CreateColorTransform(TColorProfile* source, TColorProfile* dest);

// ---- Profile-loader registry (filled by loader modules; nothing here reads it)

// Extracts the embedded ICC data of a picture stream (empty when none).
using TProfileLoaderCallback = std::function<std::vector<uint8_t>(TStream& stream)>;

struct TLoaderItem {
  TProfileLoaderCallback Callback;
  std::vector<String> Extensions;  // as given
};

void RegisterProfileLoader(TProfileLoaderCallback callback, std::vector<String> extensions);
// A copy of the registered entries, in registration order.
std::vector<TLoaderItem> RegisteredProfileLoaders();

// ---- Lookup helpers (shared with the users of 32 x 1024 lookups)

// Fills a 32 x 1024 lookup of 24 or 32 bits per pixel with the identity:
// grid index n stands for 8n + n div 4; a 32-bit lookup gets alpha 255.
void FillIdentityColorLut(TSysBitmap& lut);
// Reads a 24-bit 32 x 1024 lookup at colour c by fixed-point trilinear
// interpolation.
TFColor LookupColorLut(const TSysBitmap& lut, TFColor c);
