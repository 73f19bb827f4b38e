// Pictures of "Text: " descriptors. The text is obtained as cached vector
// text, preferring the outlines the show carries for it ("VectTxt2: " and
// "VectTextCache: " files), else outlined from the installed fonts; a bitmap
// store renders level 0 on demand (smaller levels are halved), either the
// whole text or one picture per glyph for per-glyph animation.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "imaging/SysImage.h"
#include "text/ovGlyphCache.h"
#include "text/ovTextProducer2.h"

// A show's files by name. Names go over as they are, never joined into a
// path: keeping them inside the show is the accessor's business.
class TFileAccessor : public TRefObject {
 public:
  // Nil when the show has no such file.
  virtual TRef<TStream> OpenFile(const String& name) = 0;
};

inline constexpr char16_t kVectTextCachePrefix[] = u"VectTextCache: ";

// One measured text.
struct TVectorTextStore {
  String Name;  // the escaped descriptor
  TRef<TCachedVectorText> VectorText;
  TTextParams Params = DefaultTextParams;
  bool PerGlyph = false;
  TSize Size{0, 0};  // the whole picture, rounded up

  void Update(const String& name, TFileAccessor* accessor);
  void Clear();
  bool IsSameText(const String& name) const;
  TFloatPoint GetSize() const;
  // scale 0 takes Params.Scale.
  TFloatRect GetBounds(double scale) const;
  double GetLineHeight() const;
};

// The vector text, parameters, per-glyph flag and pixel size of an escaped
// descriptor. A stream error of the show's files propagates.
TSize TextToVectorTextCached(const String& name, TFileAccessor* accessor, TRef<TCachedVectorText>& vt,
                             TTextParams& params, bool& perGlyph);
// The vector text stream of a text outlined from the installed fonts, from
// an unescaped "VectTxt2: " name.
TRef<TMemoryStream> BuildVectorTextStream(StringView vectTxt2Name);
// The font-key callback: loads "VectTextCache: " + fontSpec from the show
// when the cache has no glyphs of that key.
void LoadFontCacheFromShow(TFileAccessor* accessor, const String& fontSpec);

class TTextBitmapStore : public TSysBitmapStore {
 public:
  TTextBitmapStore(const String& name, TSize size, TPixelFormat* pixelFormat, const TImageLoadCallback& hook,
                   TRef<TCachedVectorText> vt, const TTextParams& params, bool perGlyph);

  // Level 0: the text in opaque white over transparent white, or for a
  // per-glyph text an 8 x 8 placeholder with the glyph pictures in Glyphs
  // and GlyphImages; the lines' rectangles are added to the store. Other
  // levels: nil (halved from level 0).
  void LoadBitmap(TLevelBitmap& r, int32_t level) override;
  void Dispose() override;

  TVectorTextStore Text;
  std::vector<TRef<TImage>> GlyphImages;
  TTxtBmpList Glyphs;
  // Handed to the producer that renders level 0 (see TTextProducer.OnStop).
  std::function<void(TTextProducer& producer, bool& stop)> OnStop;
};
