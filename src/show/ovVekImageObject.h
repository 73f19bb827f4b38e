// The image object: a show object that shows one picture of the show, a
// generated picture asked for by name (a mask, an effect buffer) or one
// cell of a frame atlas built from an animated GIF. It adds to the object
// base the picture load through the show's file accessor, a border, a crop
// and a forced aspect, frame-atlas timing, texture filtering and the
// colour lookup from the picture's own profile to the display's.
#pragma once

#include <cstdint>
#include <functional>

#include "imaging/ImageAnimation.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovImage.h"
#include "show/ColorGradeGenerator.h"
#include "show/ovVekObjects4.h"

// ImageIndex of an image that text macros do not find.
inline constexpr int32_t kNoImageIndex = -2147483647;

// Texture filters of the "Filtering" key.
enum : uint8_t { filterNearest = 0, filterBilinear = 1, filterDefault = 2 };

// What the image hands to the draw manager for one quad.
struct TImageDrawParams {
  bool Antialiased = false;
  bool HasAlpha = false;
  float Opacity = 100;
  uint8_t Filtering = filterDefault;
  TFloatRect SourceRect{0, 0, 0, 0};  // picture pixels; all 0: the whole picture
  bool Prepared = false;
  TFColor TextColor{255, 255, 255};
  int32_t MipLevel = 0;
  float MipLodBias = 0;
  bool FrameAtlas = false;
  int32_t Columns = 1, Rows = 1;
  uint32_t BorderColor = 0xFFFFFFFFu;
  TColorGradingParams Grading;
  int32_t RestoreAlpha = 0;
};

// The draw manager's quad parameters of an image's parameters.
TTextureQuadParams TextureQuadParamsOf(const TImageDrawParams& p);

// The atlas cell shown at local time t (ms): frame j of the first pass
// whose running end is not below t; with a repeat count the last frame
// stays after the last pass. 0 when there is nothing to animate.
int32_t AtlasFrameAt(const TImageAnimationParams& a, double t);

// The name the image asks the accessor for: "Mask: " before it with
// restoreAlpha 1, and a ".gif" extension (exactly) made "|framesatlas" for
// an atlas.
String ImageRequestName(const String& imageName, int32_t restoreAlpha, bool atlas);

// Searches of the text macros: the first object (parent before children,
// depth first) that is exactly an image (no text or button) with an
// ImageIndex (the main picture), or with the given ImageIndex; its image
// name and loaded size (left as they are without a picture). The hooks
// start with the base searches; a later module installs its handler in
// front and calls the saved one for what it does not find itself.
using TFindMainImageFunc = std::function<TVekObject*(TVekObject* object, String& name, TSize& size)>;
using TFindImageByIndexFunc =
    std::function<TVekObject*(TVekObject* object, int32_t index, String& name, TSize& size)>;
TFindMainImageFunc& FindMainImageHook();
TFindImageByIndexFunc& FindImageByIndexHook();
TVekObject* FindMainImage(TVekObject* object, String& name, TSize& size);
TVekObject* FindImageByIndex(TVekObject* object, int32_t index, String& name, TSize& size);

// The frame settings of a picture or video object ("EnableBorder",
// "EnableCrop", "EnableAspect", "BorderWidth", "BorderColor", "CropRect",
// "Aspect"), as its properties hold them; no zoom or pan.
TBorderParams ReadBorderParams(const TVekObjectProps* props);

class TVekImage : public TVekObject {
 public:
  bool Loaded = false;
  uint8_t ReplaceWithEffectBuffer = 0;
  int32_t RestoreAlpha = 0;
  bool Antialiased = true;
  uint8_t Filtering = filterDefault;
  int32_t MipLevel = 0;
  float MipLodBias = -0.5f;
  TSize ContentPixelSize{0, 0};
  int32_t CurrentFrame = 0;
  int32_t ImageIndex = kNoImageIndex;
  TFloatRect ShadowSourceRect{0, 0, 0, 0};
  int32_t PrefetchedMipLevel = -1;
  TRef<TSysBitmap> ColorLUT;
  String ImageName;
  TRef<TImage> Image;
  TRef<TImage> PendingRelease;
  TImageAnimationParams Animation;
  TFloatPoint BorderOffset{0, 0};
  uint32_t BorderColorOut = 0xFFFFFFFFu;
  // The drop shadow made from the picture (nil without ShadowEnable).
  TRef<TShadow> ShadowItem;
  // The last name handed to the accessor (tools and tests show it).
  String RequestedName;

  using TVekObject::TVekObject;

  // ---- Settings (a change raises Invalid)
  void SetAntialiased(bool value);
  void SetFiltering(uint8_t value);
  void SetMipLodBias(float value);
  void SetBorderParams(const TBorderParams& value);
  void SetAnimationParams(const TImageAnimationParams& value);
  void SetImageName(const String& value);
  void SetRestoreAlpha(int32_t value);
  bool IsFrameAtlas() const { return Animation.Enabled; }

  // ---- Object overrides
  bool IsInvalid() override;
  // A frame animation changes by itself.
  double NextChange(double time) override;
  void UpdateLayout(bool recurse) override;
  void DrawContent(T3DDrawer* drawer) override;
  void LoadProps(TVekObjectProps* props, bool reload) override;
  void SetDefaults() override;
  TSize GetContentSize() override;
  void PrepareResources(T3DDrawer* drawer) override;
  void UpdateState(bool recurse) override;
  void Dispose() override;

  TSysBitmap* GetColorLUT() override { return ColorLUT.Get(); }
  virtual void FillDrawParams(TImageDrawParams& params, T3DDrawer* drawer);
  virtual void LoadImage();
  virtual float GetDrawOpacity();
  int32_t GetCurrentFrame() const;
  void UpdateImageRects();
  void PrefetchImage(T3DDrawer* drawer);
  // Makes or keeps ShadowItem for the current picture, mip level and
  // settings; the picture is built at once on the calling thread.
  void UpdateShadow();

 protected:
  void ChooseMipLevel();
};
