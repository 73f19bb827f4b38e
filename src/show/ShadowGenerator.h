// Drop-shadow pictures of show objects. The settings of a shadow bitmap are
// written as a "Shadow: " name, which is also the key under which the image
// cache shares the bitmap; the generator turns a parsed name into the
// picture: a black bitmap whose alpha is the object's shape (its picture's
// alpha, a plain rectangle or an alpha gradient), blurred and shaped by the
// shadow producer, white with the shadow's alpha. Colour, opacity and offset
// are applied when the shadow is drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovString.h"
#include "imaging/Resample.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovImage.h"
#include "imaging/udShadowProducer2.h"
#include "render/DrawManager3D3.h"

inline constexpr char16_t kShadowPrefix[] = u"Shadow: ";
// The file name of a shadow without picture (a plain shape).
inline constexpr char16_t kShadowNoFile[] = u"N\\A";

struct TShadowParams {
  TFloatRect Rect{0, 0, 0, 0};  // source rectangle in pixels of the mip level
  String FileName;              // the source picture, or kShadowNoFile
  float Size = 0;               // blur size in source pixels
  uint8_t MarginAlpha = 0;      // alpha left in the margin
  TFloatPoint Margin{0, 0};     // added on each side of Rect
  int32_t Contour = 0;          // contour preset; negative: none
  uint8_t AlphaFrom = 0;        // gradient of a plain shape; 255/255: none
  uint8_t AlphaTo = 0;
  uint8_t GradientKind = 0;     // 0..7 directions, 8 solid
  int32_t MipLevel = 0;
  bool PerGlyph = false;
  String NameCache;      // "Shadow: " and the numeric fields; empty: not built
  String NormNameCache;  // the same of the normalised settings
  bool Shadow3D = false;
  bool RectOnly = false;
};

// Setters: store the value and clear NameCache when it differs.
void SetShadowRect(TShadowParams& p, const TFloatRect& v);
void SetShadowSize(TShadowParams& p, float v);
void SetShadowMarginAlpha(TShadowParams& p, uint8_t v);
void SetShadowMargin(TShadowParams& p, const TFloatPoint& v);
void SetShadowContour(TShadowParams& p, int32_t v);
void SetShadowAlphaFrom(TShadowParams& p, uint8_t v);
void SetShadowAlphaTo(TShadowParams& p, uint8_t v);
void SetShadowGradientKind(TShadowParams& p, uint8_t v);
void SetShadowMipLevel(TShadowParams& p, int32_t v);
void SetShadowPerGlyph(TShadowParams& p, bool v);

// "Shadow: " and the fourteen numeric fields, each followed by ":".
String ShadowNamePrefix(const TShadowParams& p);
// The prefix (cached in NameCache) and the file name.
String ShadowName(TShadowParams& p);
// Reads a name into p, which starts from zeros and empty strings; a field
// that is not a number (or 256 characters or longer) takes its default.
// Clears NameCache.
void ParseShadowName(TShadowParams& p, StringView name);
// Equal RectOnly flags and equal name prefixes (built into NameCache).
bool SameShadowParams(TShadowParams& a, TShadowParams& b);
// Scales Rect's right and bottom and the margin so that the shape with its
// margin covers about 200 x 200 pixels, each rounded. Rect must start at
// (0, 0) (assertion); a shape without positive finite area is left as it
// is and false returned.
bool NormaliseShadowParams(TShadowParams& p);
// Halves w and h while they cover more than 700000 pixels, then while a side
// exceeds 10000; answers the factor (a power of two) and the halvings.
// Sizes that are not finite are left alone (factor 1).
int32_t ReduceShadowSize(float& w, float& h, int32_t& levels);

// Fills the whole bitmap (4 bytes per pixel) with black whose alpha runs
// from `from` towards `to` in the direction of kind (0..7; 8 solid; above:
// nothing), bottom row first; cancel is asked after each row.
void FillAlphaGradient(TSysBitmap& b, uint8_t from, uint8_t to, uint8_t kind, const TResampleCallback& cancel,
                       TRefObject* owner);
// Halves a 4-byte bitmap into target with a 2 x 2 box filter (each channel
// the rounded mean); target pixels beyond twice the source take the source's
// edge.
void HalveBitmap32(TSysBitmap& source, TSysBitmap& target);

// Square root of the product of the two axes' lengths in x and y.
float AxisLengthMean(const T3DPoint& axisU, const T3DPoint& axisV);
// Where a shadow is drawn: origin moved by distance percent of the axes'
// mean length times scale in the direction angle (degrees); in the screen
// plane, or with is3D along the axes themselves.
T3DPoint ShadowOffset(const T3DPoint& origin, const T3DPoint& axisU, const T3DPoint& axisV, float angle,
                      float distance, float scale, bool is3D);
// For a shadow image of imageWidth x imageHeight made from a content of
// width x height read at mipLevel: the offset of the content inside the
// image (the blur border) and the scale from image to content pixels.
struct TShadowPlacement {
  TFloatPoint Offset{0, 0};
  float Scale = 1;
  TImage* Image = nullptr;  // the shadow image placed (TShadow::GetPlacement)
};
TShadowPlacement ShadowPlacement(int32_t imageWidth, int32_t imageHeight, int32_t width, int32_t height,
                                 int32_t mipLevel);

// Where the generator gets the source pictures of shadows (the file
// accessor's image cache in a show).
using TShadowImageSource = std::function<TRef<TImage>(const String& name)>;

class TShadowGenerator : public TRefObject {
 public:
  explicit TShadowGenerator(TResampleCallback loadCallback);

  TRef<TShadowProducer> Producer;

  // The bitmap handed to the blur: black at MarginAlpha, the shape's alpha
  // inside (reduced as ReduceShadowSize says). Nil when a size is not
  // finite and positive or beyond the picture limits.
  TRef<TSysBitmap> BuildSource(const TShadowParams& p, const TShadowImageSource& images);
  // The shadow image of one shape, named with ShadowName; nil as above or
  // when the blurred picture would exceed the limits.
  TRef<TImage> Render(const TShadowParams& p, const TShadowImageSource& images);
  // The shadows of a text's glyph pictures, one per glyph in glyph order:
  // a 16 x 16 placeholder image whose bitmap store carries them as a
  // TShadowList. A glyph whose shadow cannot be made (a size beyond the
  // limits) keeps its place with a shadow without image.
  TRef<TImage> RenderGlyphs(const TShadowParams& p, const std::vector<TRef<TImage>>& glyphs);

  void Dispose() override;

 private:
  TRef<TImage> Blur(TSysBitmap* source, const TShadowParams& p, int32_t factor);
};

class TShadow;

// The per-glyph shadows of a text, in glyph order. It lives in the bitmap
// store of the placeholder image that RenderGlyphs answers, so it stays as
// long as that image.
class TShadowList : public TRefObject {
 public:
  std::vector<TRef<TShadow>> Items;
  void Dispose() override;
};

// The quad a shadow is drawn as: the drawer's texture quad arguments.
struct TShadowQuad {
  T3DPoint Origin{0, 0, 0};
  TFloatPoint Pos{0, 0};
  T3DPoint AxisU{0, 0, 0}, AxisV{0, 0, 0};
  TTextureQuadParams Params{};
};

// The object side of one shadow: asks the image cache for the shadow
// image by name, tells whether it still fits the object's settings, and
// draws it tinted and shifted behind the object.
class TShadow : public TRefObject {
 public:
  TShadowParams Params;  // with the object's unscaled Size
  bool Normalised = false;
  TRef<TImage> Image;
  // The per-glyph shadows in glyph order (held by the TShadowList in
  // Image's store); empty unless PerGlyph.
  std::vector<TShadow*> Frames;
  // The length the distance percentage refers to; set before each draw.
  float DistanceScale = 0;

  // The shadow of an image object: the picture's own alpha when it has
  // one (A8R8G8B8), a name and RectOnly is off; else its rectangle. The
  // blur size is Size x sizeScale; cache answers the "Shadow: " name.
  static TRef<TShadow> CreateForImage(TImage* source, const String& fileName, const TShadowParams& p,
                                      float sizeScale, const TShadowImageSource& cache);
  // The shadow of a plain shape, made for the normalised shape so that
  // every box of one aspect ratio shares one image; Rect must start at
  // (0, 0). The blur size counts per 400 pixels of the root of the area.
  static TRef<TShadow> CreateForShape(const TShadowParams& p, const TShadowImageSource& cache);

  // True while the shadow may be kept for the object's settings (FileName
  // and Shadow3D do not count; a normalised shadow compares the
  // normalised form, which is cached in objectParams.NormNameCache).
  bool Matches(TShadowParams& objectParams);
  // Every field but FileName and the name caches; NameCache cleared.
  void AssignParams(const TShadowParams& p);
  // The quad of the shadow of an object drawn at origin with the axes
  // (full edges for a normalised shadow, one content pixel otherwise);
  // anchor is the content point on the origin. False when nothing is drawn
  // (no image, opacity 0 or below).
  bool GetQuad(TShadowQuad& quad, const T3DPoint& origin, TFloatPoint anchor, const T3DPoint& axisU,
               const T3DPoint& axisV, float distance, float angle, float opacity, TFColor color) const;
  void Draw(T3DDrawer& drawer, const T3DPoint& origin, TFloatPoint anchor, const T3DPoint& axisU,
            const T3DPoint& axisV, float distance, float angle, float opacity, TFColor color) const;
  // Where and how large to draw the image for a content of width x height.
  TShadowPlacement GetPlacement(int32_t width, int32_t height) const;
  void Prefetch(T3DDrawer& drawer) const;

  void Dispose() override;

 private:
  void TakeFrames();
};
