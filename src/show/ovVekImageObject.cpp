/*
 * Loads, lays out and draws the image object of a slide, either a still picture or an atlas of
 * animation frames. LoadProps takes in the settings, LoadImage fetches the picture through the
 * host's accessor, UpdateImageRects derives the content rectangle, border and natural size from
 * it, and the layout then settles the mip level that the shadow, the prefetch and DrawContent work
 * with. A setter that changes which picture is wanted parks the old one in PendingRelease, and the
 * empty Image makes the next LoadImage ask again. Searches through the object tree go by way of
 * hooks, so that videos can answer before pictures.
 */
#include "show/ovVekImageObject.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <vector>

#include "foundation/ovColors.h"
#include "foundation/ovIni.h"
#include "foundation/ovNumeric.h"
#include "imaging/ovColorProfile.h"
#include "imaging/ovPropUtils.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekSlide.h"
#include "show/ovVekSlideHost.h"
#include "show/VekVideoObject.h"

namespace {

String DecimalText(int64_t value) { return FromUTF8(FormatInt(value)); }

}  // namespace

TTextureQuadParams TextureQuadParamsOf(const TImageDrawParams& p) {
  // The two records hold the same fields in the same order; each setting of
  // the image reaches the drawer in the slot that carries it.
  TTextureQuadParams q;
  q.Perspective = p.Antialiased ? 1 : 0;     // drawn through the camera with smoothed edges
  q.Premultiplied = p.HasAlpha ? 1 : 0;      // levels of pictures with alpha are filtered premultiplied
  q.Opacity = p.Opacity;
  // A value other than the two named ones falls back to the drawer's default filtering.
  q.Filtering = p.Filtering == filterNearest    ? TFilteringMode::fm_Nearest
                : p.Filtering == filterBilinear ? TFilteringMode::fm_Bilinear
                                                : TFilteringMode::fm_Default;
  q.Crop = p.SourceRect;
  q.UseTint = p.Prepared ? 1 : 0;
  q.Tint = p.TextColor;
  q.MipLevel = p.MipLevel;
  q.TileParam = p.MipLodBias;                // the tiles' level-of-detail bias
  q.AtlasMode = p.FrameAtlas ? 1 : 0;
  q.AtlasColumns = p.Columns;
  q.AtlasRows = p.Rows;
  // The slot after the rows carries the border colour, which names no frame:
  // an image's atlas cell is chosen by its crop, so no frame index is given.
  q.FrameIndex = -1;
  q.Grading = p.Grading;
  q.RenderMode = p.RestoreAlpha;
  return q;
}

// Gives the zero-based frame shown at a time. Take 4 columns, 2 rows, a count of 6 and the
// intervals 100 and 200: d is 6, listed is 2, the four frames past the list last 200 each, and one
// cycle is 800 + 300 = 1100.
int32_t AtlasFrameAt(const TImageAnimationParams& a, double time) {
  if (!a.Enabled || (a.Columns == 1 && a.Rows == 1) || a.Count <= 0) return 0;
  // Multiplied in 64 bits, as two large 32-bit settings would overflow.
  const int64_t cells = static_cast<int64_t>(std::max(a.Columns, 0)) * std::max(a.Rows, 0);
  const int64_t d = std::min<int64_t>(cells, a.Count);
  if (d <= 0) return 0;
  // Only the frames stepped count; a negative interval counts as 0. Frames
  // past the list all take its last entry, so a document asking for
  // millions of frames costs no more than its list.
  auto interval = [&](int64_t j) { return static_cast<double>(std::max(ImageAnimationInterval(a, static_cast<int32_t>(j)), 0)); };
  const int64_t listed = std::min<int64_t>(static_cast<int64_t>(a.Intervals.size()), d);
  const double tail = listed < d ? interval(d - 1) : 0;
  double cycle = tail * static_cast<double>(d - listed);
  for (int64_t j = 0; j < listed; ++j) cycle += interval(j);
  // With no time in the cycle there is nothing to step through, and the division below would be by
  // zero. Written as a negation so that a NaN ends here too.
  if (!(cycle > 0)) return 0;
  double t = time - a.Offset;
  if (!(t > 0)) return 0;
  // Pass p (from 1) holds the times (cycle x (p - 1), cycle x p]; whole
  // passes are skipped at once.
  const double pass = std::ceil(t / cycle);
  // With a cycle of 1100, time 1100 is still pass 1 and 1101 is pass 2, so a repeat count of 1
  // stops on the last frame from there on. A count of 0 or less repeats without end. Tested before
  // the check for infinity, so a finished animation keeps its last frame even then.
  if (a.RepeatCount > 0 && pass > a.RepeatCount) return static_cast<int32_t>(d - 1);
  if (!std::isfinite(t)) return 0;  // an endless animation has no frame at infinity
  // Time 1500 is in pass 2 and leaves 400 in the cycle of 1100.
  t -= (pass - 1) * cycle;
  // The first frame whose running end reaches t.
  double end = 0;
  for (int64_t j = 0; j < listed; ++j) {
    end += interval(j);
    if (t <= end) return static_cast<int32_t>(j);
  }
  // Reached with no tail when rounding has pushed t just past the last running end.
  if (!(tail > 0)) return static_cast<int32_t>(d - 1);
  // Continuing the example, the listed frames end at 300, so 400 gives one step and frame 2 + 1 -
  // 1 = 2; 501 gives two steps and frame 3. The clamp keeps a rounding error inside the frames of
  // the tail.
  const double steps = std::ceil((t - end) / tail);
  return static_cast<int32_t>(std::clamp<double>(static_cast<double>(listed) + steps - 1, static_cast<double>(listed),
                                                 static_cast<double>(d - 1)));
}

// Builds the name that is also the cache key, so a mask, an atlas and the plain picture of one
// file are kept apart. With both settings "a.gif" becomes "Mask: a.gif|framesatlas"; the file
// source cuts the option off again before opening.
String ImageRequestName(const String& imageName, int32_t restoreAlpha, bool atlas) {
  String name = restoreAlpha == 1 ? u"Mask: " + imageName : imageName;
  if (atlas && name.size() >= 4 && name.compare(name.size() - 4, 4, u".gif") == 0) name += u"|framesatlas";
  return name;
}

// ---- Searches

namespace {

// Exactly an image: texts and buttons derive from it and do not count.
TVekImage* PlainImage(TVekObject* object) {
  auto* image = dynamic_cast<TVekImage*>(object);
  // A nil object gives a nil image, and the test stops before typeid would follow the pointer.
  return image && typeid(*object) == typeid(TVekImage) ? image : nullptr;
}

// The size is left as the caller set it when the picture has not been loaded yet.
TVekObject* Found(TVekImage* image, String& name, TSize& size) {
  name = image->ImageName;
  if (image->Image) size = {image->Image->Width(), image->Image->Height()};
  return image;
}

}  // namespace

// Depth first, the object before its children. The children are asked through the hook instead of
// by a direct call, so that a video among them gets its turn at every level.
TVekObject* FindMainImage(TVekObject* object, String& name, TSize& size) {
  if (!object) return nullptr;
  if (TVekImage* image = PlainImage(object); image && image->ImageIndex != kNoImageIndex)
    return Found(image, name, size);
  for (const TRef<TVekObject>& c : object->Children)
    if (TVekObject* hit = FindMainImageHook()(c.Get(), name, size)) return hit;
  return nullptr;
}

// Compares the index exactly, so asking for kNoImageIndex would find the first image that has
// none.
TVekObject* FindImageByIndex(TVekObject* object, int32_t index, String& name, TSize& size) {
  if (!object) return nullptr;
  if (TVekImage* image = PlainImage(object); image && image->ImageIndex == index) return Found(image, name, size);
  for (const TRef<TVekObject>& c : object->Children)
    if (TVekObject* hit = FindImageByIndexHook()(c.Get(), index, name, size)) return hit;
  return nullptr;
}

// Videos answer in front of the pictures.
TFindMainImageFunc& FindMainImageHook() {
  // The picture search is passed along as an argument and comes back to this hook for the
  // children. Whoever replaces the hook has to keep that chain going, or pictures deeper in the
  // tree are no longer found.
  static TFindMainImageFunc hook = [](TVekObject* object, String& name, TSize& size) {
    return FindMainVideo(object, name, size, FindMainImage);
  };
  return hook;
}

TFindImageByIndexFunc& FindImageByIndexHook() {
  static TFindImageByIndexFunc hook = [](TVekObject* object, int32_t index, String& name, TSize& size) {
    return FindVideoByIndex(object, index, name, size, FindImageByIndex);
  };
  return hook;
}

// ---- Settings

void TVekImage::SetAntialiased(bool value) {
  // An unchanged value leaves Invalid alone, so loading the same settings again does not by itself
  // ask for a redraw. The other setters follow the same pattern.
  if (Antialiased == value) return;
  Antialiased = value;
  Invalid = true;
}

void TVekImage::SetFiltering(uint8_t value) {
  if (Filtering == value) return;
  Filtering = value;
  Invalid = true;
}

void TVekImage::SetMipLodBias(float value) {
  if (MipLodBias == value) return;
  MipLodBias = value;
  Invalid = true;
}

void TVekImage::SetBorderParams(const TBorderParams& value) {
  if (TBorderParams::Equals(Frame, value)) return;
  Frame = value;
  Invalid = true;
  // The border is part of the natural size, so the rectangles follow at once; the picture itself
  // can stay.
  UpdateImageRects();
}

void TVekImage::SetAnimationParams(const TImageAnimationParams& value) {
  if (ImageAnimationParamsEqual(Animation, value)) return;
  // Compared before Animation is overwritten. Being an atlas is part of the requested name, so
  // switching the animation on or off calls for another picture, while a change of columns or
  // intervals does not.
  if (value.Enabled != Animation.Enabled && Image) PendingRelease = std::move(Image);
  Animation = value;
  Invalid = true;
  UpdateImageRects();
}

void TVekImage::SetImageName(const String& value) {
  if (ImageName == value) return;
  ImageName = value;
  // Kept alive until LoadImage has asked for the next picture: if the name is changed and then
  // changed back before that, the cache entry is still there and nothing is decoded twice. The
  // test on Image keeps a second change from overwriting the parked picture with nil.
  if (Image) PendingRelease = std::move(Image);
  Invalid = true;
}

void TVekImage::SetRestoreAlpha(int32_t value) {
  if (RestoreAlpha == value) return;
  RestoreAlpha = value;
  // A value of 1 puts "Mask: " in front of the requested name, so the picture has to be asked for
  // again.
  if (Image) PendingRelease = std::move(Image);
  Invalid = true;
}

// ---- Loading

void TVekImage::SetDefaults() {
  Antialiased = true;
  Filtering = filterDefault;
  Frame = DefaultBorderParams;
  Animation = DefaultImageAnimationParams;
  // Holds until props are loaded; LoadProps then puts 0 where the key is missing.
  MipLodBias = -0.5f;
  ImageIndex = kNoImageIndex;
  // Stands for nothing prefetched; ChooseMipLevel looks at values above 0.
  PrefetchedMipLevel = -1;
}

TBorderParams ReadBorderParams(const TVekObjectProps* props) {
  auto item = [&](StringView key) { return props->FindKey(key); };
  TBorderParams border = DefaultBorderParams;
  border.EnableBorder = TIniItem::AsBoolean(item(u"EnableBorder"), false);
  border.EnableCrop = TIniItem::AsBoolean(item(u"EnableCrop"), false);
  border.EnableAspect = TIniItem::AsBoolean(item(u"EnableAspect"), false);
  border.BorderWidth = static_cast<float>(TIniItem::AsFloat(item(u"BorderWidth"), 1.5));
  border.BorderColor = StrToIntColor(item(u"BorderColor"), 0xFFFFFFFFu);
  border.CropRect = StrToRectF(item(u"CropRect"), {0, 0, 0, 0});
  border.Aspect = static_cast<float>(TIniItem::AsFloat(item(u"Aspect"), 0));
  // UpdateImageRects forces the same zoom and pan on Frame, so these two cannot make an unchanged
  // border look changed in SetBorderParams.
  border.Zoom = 100;
  border.Pan = {0, 0};
  return border;
}

void TVekImage::LoadProps(TVekObjectProps* props, bool reload) {
  auto item = [&](StringView key) { return props->FindKey(key); };
  SetAntialiased(TIniItem::AsBoolean(item(u"Antialiased"), true));
  static const std::vector<String> filters{u"Nearest", u"Bilinear", u"Default"};
  // The index in the list is stored as the filter value, so the order of the texts has to match
  // the numbering of the filter constants. An unknown text gives filterDefault.
  SetFiltering(static_cast<uint8_t>(TIniItem::IndexOfValue(item(u"Filtering"), filters, true, filterDefault)));
  SetImageName(props->ReadString(u"ImageName", u""));
  SetMipLodBias(static_cast<float>(TIniItem::AsFloat(item(u"MipLodBias"), 0)));
  ReplaceWithEffectBuffer = static_cast<uint8_t>(TIniItem::AsInteger(item(u"ReplaceWithEffectBuffer"), 0));

  TBorderParams border = ReadBorderParams(props);

  TImageAnimationParams anim = DefaultImageAnimationParams;
  anim.Enabled = TIniItem::AsBoolean(item(u"AnimEnable"), false);
  anim.Columns = TIniItem::AsInteger(item(u"AnimColumns"), 1);
  anim.Rows = TIniItem::AsInteger(item(u"AnimRows"), 1);
  anim.RepeatCount = TIniItem::AsInteger(item(u"AnimRepCount"), 0);
  anim.Offset = TIniItem::AsFloat(item(u"AnimOffset"), 0);
  anim.Count = TIniItem::AsInteger(item(u"AnimCount"), 0);
  ParsePercentList(TIniItem::GetBytes(item(u"AnimInterval")), anim);
  ImageIndex = TIniItem::AsInteger(item(u"ImageIndex"), kNoImageIndex);
  SetRestoreAlpha(TIniItem::AsInteger(item(u"RestoreAlpha"), 0));
  // Handed over once the record is complete, so a reload is compared as a whole and the rectangles
  // are worked out at most once.
  SetAnimationParams(anim);
  // A picture that survived the setters gives its proportions to the props before the base class
  // reads them. If the picture is still to be fetched, LoadImage does this later.
  if (Image) props->UpdateAspect(static_cast<float>(Image->Width()), static_cast<float>(Image->Height()));
  TVekObject::LoadProps(props, reload);

  if (!border.EnableBorder || ColorManagementDisabled()) {
    BorderColorOut = border.BorderColor;
  } else {
    // Colour management changes the lower three bytes only: for 0x80FF0000 the 0x80 of alpha is
    // kept and FF0000 is converted.
    BorderColorOut = (border.BorderColor & 0xFF000000u) | ManageRGB(border.BorderColor & 0xFFFFFFu);
  }
  SetBorderParams(border);
  AnimatedFrame = Frame;
}

// Does nothing while a picture is held. When none could be had, Image stays nil and the next call
// asks again.
void TVekImage::LoadImage() {
  if (Image) return;
  TVekSlideHost* host = GetHost();
  if (!host || !host->Accessor) return;
  String name;
  if (ReplaceWithEffectBuffer > 0) {
    // A buffer has no file, so its name is built from sizes. With buffer 1 and a design size of
    // 1920 x 1080, an effect slide asks for "SlideEffectBuffer:1, 1920, 1080"; elsewhere the frame
    // size comes in between, as in "EffectResource:1, 1280, 720, 1920, 1080". A new size thus
    // gives a new cache key.
    ImageName = DecimalText(host->DesignSize.Width) + u", " + DecimalText(host->DesignSize.Height);
    const String n = DecimalText(ReplaceWithEffectBuffer);
    TVekSlide* slide = GetSlide();
    if (slide && slide->IsEffectSlide) {
      name = u"SlideEffectBuffer:" + n + u", " + ImageName;
    } else {
      const TSize frame = host->GetFrameSize();
      name = u"EffectResource:" + n + u", " + DecimalText(frame.Width) + u", " + DecimalText(frame.Height) + u", " +
             ImageName;
    }
  } else {
    name = ImageRequestName(ImageName, RestoreAlpha, IsFrameAtlas());
  }
  // Remembered because UpdateShadow names the shadow's source picture by it.
  RequestedName = name;
  Image = TVekFileAccessor::GetImage(host->Accessor.Get(), name);
  if (Props && Image) Props->UpdateAspect(static_cast<float>(Image->Width()), static_cast<float>(Image->Height()));
  // The old picture may go now that the new request has been answered.
  PendingRelease = nullptr;
  ColorLUT = nullptr;
  if (Image) {
    ContentPixelSize = {Image->Width(), Image->Height()};
    SetNaturalSize(static_cast<float>(Image->Width()), static_cast<float>(Image->Height()));
    TColorProfile* own = Image->Params().ColorProfile.Get();
    // Needed just for pictures that carry a profile of their own. A table in which each colour
    // stands for itself is sent through the transform, and afterwards holds the converted colour
    // in each place.
    if (ReplaceWithEffectBuffer == 0 && !ColorManagementDisabled() && own) {
      if (TRef<TColorTransform> t = CreateColorTransform(own, GetColorProfile())) {
        TRef<TSysBitmap> lut = CreateSysBitmap(LUTWidth, LUTRows, pfR8G8B8);
        FillIdentityLUT(*lut);
        t->Transform(lut.Get());
        ColorLUT = lut;
      }
    }
  }
  // Comes after the plain picture size was set above, because it replaces that with the size of
  // one cell or of the picture with its border.
  UpdateImageRects();
  // Tells UpdateShadow that the picture is new, so a shadow with equal settings is still made
  // again.
  Loaded = true;
}

void TVekImage::UpdateImageRects() {
  if (!Image) return;
  const int32_t w = Image->Width(), h = Image->Height();
  if (IsFrameAtlas()) {
    // Columns and rows come from the document and may be 0 or negative; one is the least that can
    // be divided by. An 800 x 400 picture with 4 columns and 2 rows gets a natural size of 200 x
    // 200.
    const int32_t cols = std::max(Animation.Columns, 1), rows = std::max(Animation.Rows, 1);
    SetNaturalSize(static_cast<float>(w) / cols, static_cast<float>(h) / rows);
    FrameOuterSize = NaturalSize;
    BorderOffset = {0, 0};
    ContentRect = {0, 0, static_cast<float>(w), static_cast<float>(h)};
    return;
  }
  Frame.Zoom = 100;
  Frame.Pan = {0, 0};
  TSize size{w, h};
  // A buffer takes the size of the slide, not of its picture, so UpdateLayout sets NaturalSize
  // first and then calls this again.
  if (ReplaceWithEffectBuffer > 0) size = {RoundHalfEven32(NaturalSize.X), RoundHalfEven32(NaturalSize.Y)};
  float f = 0;
  // Fills in the content rectangle and the border's width f. Content of 400 x 300 with f = 10
  // gives an outer size of 420 x 320, and the picture starts 10 in from each edge.
  CalcBorderRects(ContentRect, Frame, size.Width, size.Height, 1, f);
  FrameOuterSize = {ContentRect.Right - ContentRect.Left + 2 * f, ContentRect.Bottom - ContentRect.Top + 2 * f};
  SetNaturalSize(FrameOuterSize.X, FrameOuterSize.Y);
  BorderOffset = {f, f};
  ShadowSourceRect = ContentRect;
}

// A buffer answers with its slide's size even before a picture is loaded, so the object has to
// belong to a slide by then.
TSize TVekImage::GetContentSize() {
  if (ReplaceWithEffectBuffer > 0) {
    TVekSlide* slide = GetSlide();
    return {RoundHalfEven32(slide->NaturalSize.X), RoundHalfEven32(slide->NaturalSize.Y)};
  }
  if (!Image) return {0, 0};
  return {Image->Width(), Image->Height()};
}

int32_t TVekImage::GetCurrentFrame() const {
  const double t = Props ? Props->LastTime : 0;
  return AtlasFrameAt(Animation, t);
}

// ---- Layout and state

void TVekImage::ChooseMipLevel() {
  if (!(DisplaySize.X > 0 && DisplaySize.Y > 0)) return;
  if (IsFrameAtlas()) {
    MipLevel = 0;
    return;
  }
  TVekSlideHost* host = GetHost();
  // Without a host the factor is 1.3333, so a display width of 300 asks for a picture about 400
  // wide.
  const double k = host ? host->OversamplingFactor : 1.3333;
  const double w = std::max(1.0, std::round(DisplaySize.X * k)), h = std::max(1.0, std::round(DisplaySize.Y * k));
  int32_t level = 0;
  // Larger values would not fit the 32-bit casts below; level 0 is kept for them.
  if (w < 2147483647.0 && h < 2147483647.0) {
    const TSize content{RoundHalfEven32(ContentRect.Right - ContentRect.Left),
                        RoundHalfEven32(ContentRect.Bottom - ContentRect.Top)};
    level = MipLevelForSize(content, static_cast<int32_t>(w), static_cast<int32_t>(h));
  }
  // Does not go back to a finer level than the one prefetched: if 2 was prefetched and 1 would now
  // do, 2 stays. A coarser choice such as 3 is still taken.
  if (PrefetchedMipLevel > 0 && PrefetchedMipLevel > level) level = PrefetchedMipLevel;
  MipLevel = level;
}

// The picture comes first, as its size feeds the base layout. Children are held back from the base
// call and laid out at the end, when this object's own sizes are settled.
void TVekImage::UpdateLayout(bool recurse) {
  LoadImage();
  if (ReplaceWithEffectBuffer > 0) {
    TVekSlide* slide = GetSlide();
    SetNaturalSize(slide->NaturalSize.X, slide->NaturalSize.Y);
    UpdateImageRects();
  }
  UpdateShadow();
  TVekObject::UpdateLayout(false);
  ChooseMipLevel();
  if (recurse)
    for (const TRef<TVekObject>& c : Children) c->UpdateLayout(true);
}

void TVekImage::PrepareResources(T3DDrawer* drawer) {
  LoadImage();
  if (!(NaturalSize.X > 0 && NaturalSize.Y > 0) || !Image || !drawer->DeviceReady()) return;
  PrefetchImage(drawer);
  // Asked again because the layout picks the mip level after its own call to UpdateShadow.
  UpdateShadow();
  if (ShadowItem) ShadowItem->Prefetch(*drawer);
  TVekObject::PrepareResources(drawer);
}

void TVekImage::UpdateShadow() {
  // Texts draw their own shadows.
  if (!ShadowEnable || !Image || IsText() || !(NaturalSize.X > 0 && NaturalSize.Y > 0)) return;
  // Sampled sizes are surveyed only: the shadow follows the real layout.
  TVekSlide* slide = Parent ? GetSlide() : nullptr;
  if (slide && slide->Sampling) return;
  // Bounded because the sizes are shifted right by it below, and a shift by 32 or more, or by a
  // negative count, is undefined.
  const int32_t level = std::clamp(MipLevel, 0, 30);
  // The scale of the mip level: level 2 gives 0.25.
  const float k = std::ldexp(1.0f, -level);
  SyncShadowParams();
  SetShadowAlphaFrom(Shadow, 255);
  SetShadowAlphaTo(Shadow, 255);
  SetShadowGradientKind(Shadow, 8);
  SetShadowMipLevel(Shadow, MipLevel);
  Shadow.RectOnly = IsFrameAtlas();
  SetShadowPerGlyph(Shadow, false);
  // Atlases and derived objects cast the shadow of one whole cell without a margin: 800 x 400 at
  // level 1 with 4 columns and 2 rows gives 100 x 100. A plain image uses its cropped content and
  // adds the border as margin.
  if (IsFrameAtlas() || typeid(*this) != typeid(TVekImage)) {
    const float cols = static_cast<float>(std::max(Animation.Columns, 1));
    const float rows = static_cast<float>(std::max(Animation.Rows, 1));
    SetShadowRect(Shadow, {0, 0, static_cast<float>(Image->Width() >> level) / cols,
                           static_cast<float>(Image->Height() >> level) / rows});
    SetShadowMargin(Shadow, {0, 0});
    SetShadowMarginAlpha(Shadow, 255);
  } else {
    const TFloatRect& r = ShadowSourceRect;
    SetShadowRect(Shadow, {r.Left * k, r.Top * k, r.Right * k, r.Bottom * k});
    SetShadowMargin(Shadow, {BorderOffset.X * k, BorderOffset.Y * k});
    // The top byte of the border colour is its alpha, so a border of 0x80FFFFFF casts a shadow at
    // 128 of 255.
    SetShadowMarginAlpha(Shadow, static_cast<uint8_t>(Frame.BorderColor >> 24));
  }
  // A matching shadow is kept and told just the 3D setting. After a load it is made anew, since
  // the old one was built from the previous picture.
  if (ShadowItem && !Loaded && ShadowItem->Matches(Shadow)) {
    ShadowItem->Params.Shadow3D = Shadow3D;
  } else {
    const double w = NaturalSize.X, h = NaturalSize.Y;
    // A button goes by its height, 100 at level 0 giving 100 / 400 x 1.1 = 0.275. Other images go
    // by the root of their area, 400 x 100 giving 200 / 400 = 0.5.
    const double scale = IsButton() ? h * k / 400 * 1.1 : std::sqrt(static_cast<double>(k) * k * w * h) / 400;
    ShadowItem = TShadow::CreateForImage(Image.Get(), RequestedName, Shadow, static_cast<float>(scale), ShadowImages());
  }
  // Not reached by the early returns above, so a shadow switched on later is still made for the
  // current picture.
  Loaded = false;
}

void TVekImage::PrefetchImage(T3DDrawer* drawer) {
  if (!Image || !drawer->DeviceReady() || !(NaturalSize.X > 0 && NaturalSize.Y > 0)) return;
  // Recorded for ChooseMipLevel, which then stays with this level or a coarser one. The parameters
  // are filled by the same method as for drawing, so both ask the drawer for the same kind of
  // texture.
  PrefetchedMipLevel = MipLevel;
  TImageDrawParams p;
  FillDrawParams(p, drawer);
  drawer->PrefetchTexture(Image.Get(), TextureQuadParamsOf(p));
}

void TVekImage::UpdateState(bool recurse) {
  // Stored so that IsInvalid can compare: the object asks for a redraw once the frame at the
  // current time differs from this one.
  CurrentFrame = GetCurrentFrame();
  TVekObject::UpdateState(recurse);
}

bool TVekImage::IsInvalid() {
  if (Invalid || TimeInvalid || GetCurrentFrame() != CurrentFrame) return true;
  return TVekObject::IsInvalid();
}

// The time of the next frame is not worked out; an atlas answers with the very time asked about,
// as if it could change at once.
double TVekImage::NextChange(double time) { return IsFrameAtlas() ? time : TVekObject::NextChange(time); }

// In percent, 100 being opaque. With nested opacity the picture is drawn in full here, so that its
// opacity is not applied at this point as well.
float TVekImage::GetDrawOpacity() { return HasNestedOpacity() ? 100 : GetOpacity(); }

// Starts from an empty record, so nothing is left over from an earlier use. The source rectangle
// is not set here; DrawContent adds it.
void TVekImage::FillDrawParams(TImageDrawParams& p, T3DDrawer* drawer) {
  p = TImageDrawParams{};
  p.FrameAtlas = IsFrameAtlas();
  p.Antialiased = Antialiased && !p.FrameAtlas;
  p.Opacity = GetDrawOpacity();
  p.Filtering = Filtering;
  p.HasAlpha = Image && Image->PixelFormat() && Image->PixelFormat()->HasAlpha;
  p.MipLevel = MipLevel;
  p.MipLodBias = MipLodBias;
  p.Columns = p.FrameAtlas ? Animation.Columns : 1;
  p.Rows = p.FrameAtlas ? Animation.Rows : 1;
  if (Frame.EnableBorder && !p.FrameAtlas) p.BorderColor = BorderColorOut;
  if (HasNestedColorisation()) {
    p.Grading = TColorGradingParams{};
  } else {
    GetColorGrading(p.Grading, drawer);
  }
  p.Prepared = true;
  p.RestoreAlpha = RestoreAlpha;
}

// Draws the shadow, then the border, then the picture, so that what comes later covers what came
// before.
void TVekImage::DrawContent(T3DDrawer* drawer) {
  if (GetOpacity() == 0 || !Image) return;
  const bool atlas = IsFrameAtlas();
  float sx = 1, sy = 1;
  if (!atlas) {
    // An empty frame has nothing to show (and no scale to divide by).
    if (!(FrameOuterSize.X > 0) || !(FrameOuterSize.Y > 0)) return;
    // The frame was measured in the picture's own pixels; an object whose natural size was set to
    // 840 over a frame of 420 draws at scale 2. The axes carry this scale, while the shadow and
    // border below use the unscaled ones.
    sx = NaturalSize.X / FrameOuterSize.X;
    sy = NaturalSize.Y / FrameOuterSize.Y;
  }
  const T3DPoint axisX = Vector3Scale(Transform.U, sx), axisY = Vector3Scale(Transform.V, sy);
  if (ShadowEnable && ShadowItem && !IsText()) {
    ShadowItem->DistanceScale = IsButton() ? NaturalSize.Y * 3 : std::sqrt(NaturalSize.X * NaturalSize.Y);
    ShadowItem->Draw(*drawer, Transform.Origin, {-Origin.X, -Origin.Y}, Transform.U, Transform.V, ShadowDistance,
                     static_cast<float>(ShadowAngle), GetOpacity() * ShadowOpacity / 100, ShadowTint());
  }
  TImageDrawParams p;
  FillDrawParams(p, drawer);
  TFloatRect source = ContentRect;
  TFloatPoint quadOrigin{0, 0};
  if (atlas) {
    CurrentFrame = GetCurrentFrame();
    const int32_t cols = std::max(Animation.Columns, 1), rows = std::max(Animation.Rows, 1);
    // Cells run along the rows: with 4 columns, frame 5 is column 1 of row 1.
    const int32_t column = CurrentFrame % cols, row = CurrentFrame / cols;
    source = FrameCellRect(Image->Width(), Image->Height(), cols, rows, column, row);
    // Cell n starts 2n + 1 pixels further on, which fits a rim of one pixel on both sides of each
    // cell. With cells of 200 x 200, column 1 and row 1 move from 200..400 to 203..403.
    const float dx = static_cast<float>(2 * column + 1), dy = static_cast<float>(2 * row + 1);
    source = {source.Left + dx, source.Top + dy, source.Right + dx, source.Bottom + dy};
    quadOrigin = {source.Left - Origin.X, source.Top - Origin.Y};
  } else {
    if (Frame.EnableBorder)
      // The border's own point at the anchor is minus Origin.
      drawer->DrawBorder({Transform.Origin, Transform.U, Transform.V}, {-Origin.X, -Origin.Y}, BorderOffset, NaturalSize,
                         BorderColorOut, GetOpacity(), Antialiased);
    // This is the picture point that falls on the anchor, so natural units are divided by the
    // scale. With a left edge of 0, an origin of -210, a border of 10 and scale 1 it is 200: the
    // picture begins 200 left of the anchor, 10 inside the border's edge at 210.
    quadOrigin = {ContentRect.Left - (Origin.X + BorderOffset.X) / sx,
                  ContentRect.Top - (Origin.Y + BorderOffset.Y) / sy};
  }
  p.SourceRect = source;
  drawer->DrawTextureQuad(Image.Get(), Transform.Origin, quadOrigin, axisX, axisY, TextureQuadParamsOf(p));
}

// Drops the picture references before the base class is taken down; a cached picture gives its
// handle back to the cache with its last reference.
void TVekImage::Dispose() {
  ShadowItem = nullptr;
  Image = nullptr;
  PendingRelease = nullptr;
  ColorLUT = nullptr;
  TVekObject::Dispose();
}
