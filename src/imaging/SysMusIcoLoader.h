// Pictures of music files: a built-in 256 x 256 picture with the file's
// extension written on it in large grey capitals ("MP3", "FLAC"). The loader
// never reads the stream it is given. One store is shared by every file of
// the same extension (letter case aside); the caption is made once per store,
// on the first request for level 0.
//
// The caption is vector text, which is the text library's business; imaging
// does not link it. The text library fills VectorTextServicesHook at
// start-up; while it is empty there is no caption and the picture is the
// built-in one alone.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovFontParams.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/ovImage.h"

// ---- The text library's vector text, as the caption needs it

struct TVectorTextServices {
  // The lines laid out as glyph outlines in the font's face, size and style;
  // nil when nothing can be made.
  std::function<TRef<TRefObject>(const TFontParams& font, const std::vector<String>& lines)>
      CreateSimpleVectorText;
  // Width (X) and height (Y) of the text at the scale with the line spacing,
  // each at least 1.
  std::function<TFloatPoint(TRefObject* text, double scale, float lineSpacing)> VectorTextExtent;
  // The text handed to a new text producer (which owns it from then on) and
  // rendered anti-aliased, textColor over backColor (both $AARRGGBB), at the
  // scale; nil when the producer renders nothing.
  std::function<TRef<TImage>(TRef<TRefObject> text, uint32_t textColor, uint32_t backColor, double scale)>
      RenderVectorText;
};

// Filled by the text library at start-up; empty until then.
TVectorTextServices& VectorTextServicesHook();

// ---- The caption

// "Arial", 72, bold; the text colour is kMusicCaptionColor.
TFontParams MusicCaptionFont();
// Opaque grey (98, 98, 98); the background is the same grey with alpha 0.
inline constexpr uint32_t kMusicCaptionColor = 0xFF626262;
// The caption's rendered height: the scale is this over its height at 1.
inline constexpr double kMusicCaptionHeight = 50.0;
// Pixels between the caption's bottom and the picture's bottom.
inline constexpr int32_t kMusicCaptionMargin = 21;

// The text as one line of vector text in the caption font, rendered at the
// scale that makes it kMusicCaptionHeight pixels high. Nil when the text
// services are not installed, make no text, measure no height or render
// nothing.
TRef<TImage> MakeCaptionImage(const String& text);

// Draws source over target (both 32-bit) with source's top-left corner at
// (x, y); x and y below 0 count as 0, and source is clipped at target's right
// and bottom edges. Each pixel is BlendColor of the source pixel over the
// target pixel.
void BlendBitmapAt(TDirectBitmap& target, TDirectBitmap& source, int32_t x, int32_t y);

// The caption text of a file name: the extension of its last path component
// ("\" and "/" both end a component) without its dot, upper-cased; empty
// when the name has none.
String MusicCaptionText(StringView fileName);

// ---- The store

class TMusIcoStore : public TSysBitmapStore {
 public:
  // Named after the first file that asked for it; 256 x 256 "A8R8G8B8".
  // baseImage must be given (assertion failure otherwise); the store keeps
  // its own clone of it.
  TMusIcoStore(const String& fileName, TImage* baseImage, const TImageLoadCallback& loadCallback);

  // Its slot in the store cache.
  int32_t CacheIndex = -1;

  // Level 0: the built-in picture with the caption of the store's name
  // blended in at ((width - caption width) div 2, height - caption height -
  // 21), made once and kept; the base picture alone when there is no
  // caption. Other levels: nil (they are halved from level 0).
  void LoadBitmap(TLevelBitmap& r, int32_t level) override;
  // Clears its cache slot (when the slot still holds this store), then
  // releases its pictures.
  void Dispose() override;

 private:
  static TImage* Checked(TImage* image);
  TRef<TImage> baseImage_;
  TRef<TSysBitmap> composed_;
};

// The registered loader, for ".mp3", ".wma", ".ogg", ".wav", ".m4a",
// ".flac" and, asked after every other loader, names without an extension.
// Answers the store of the name's extension (upper-cased), with one more
// reference, or a new one when there is none or the one in the slot is
// being released; never nil. With ownsStream the stream is released.
TRef<TBitmapStore> LoadMusicPictureStore(TStream* stream, const String& fileName, bool ownsStream,
                                         const TImageLoadCallback& loadCallback);

// Module finalisation, also run at exit: forgets every cached store (live
// stores stay valid) and releases the built-in picture.
void FreeMusicPictures();
