// A slide: the root of one slide's object tree. It loads its objects and
// background from the show document, knows its place on the show's time
// line, answers what objects ask their slide (host, time marks, camera),
// fixes every object's display size once per load by sampling the key
// times, and turns mouse events into hover and click states and the action
// to run.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/ovInputTypes.h"
#include "render/ovVekTypes2.h"
#include "show/ColorGradeGenerator.h"
#include "show/ovVekActions.h"
#include "show/ovVekObjects4.h"
#include "show/ovVekSlideHost.h"

// How a slide's background is filled.
enum : uint8_t { bgSolid = 0, bgGradient6 = 1, bgGradient5 = 2, bgPicture = 3 };

struct TSlideBackground {
  uint8_t Kind = bgSolid;
  String FileName;
  float Size = 100;  // picture size in percent
  uint32_t Color1 = 0, Color2 = 0;  // $RRGGBB as stored
  uint32_t Color1Out = 0, Color2Out = 0;  // after colour management
};

// Mouse events of HandleMouse.
enum : uint8_t { mouseMove = 0, mousePress = 1, mouseRelease = 2 };
inline constexpr int32_t kLeftButton = 1;

class TVekSlide : public TVekObject {
 public:
  TVekSlideHost* Host = nullptr;   // not owned
  TRefObject* Producer = nullptr;  // not owned
  TRef<TIniList> ProjectNode, SlideNode, TimesNode;  // private copies
  double LocalTime = 0;
  T3DDrawer* LastPrepared = nullptr;  // compared only
  bool SizesComputed = false;
  TSlideBackground Background, Background2;
  float Background2Blend = 0;
  bool Sampling = false;
  double SavedTime = 0;
  // Nothing is skipped before the first evaluation.
  double LastTime = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> KeyTimes;
  int32_t Pass = 0;
  std::vector<TRef<TVekObject>> BackgroundObjects, Background2Objects;
  TFloatPoint ReferenceSize{0, 0};
  int32_t Index = 0;
  TSlideTiming Timing;
  TRef<TVekFilter> Transition;
  bool IsEffectSlide = false;
  // Scaled background pictures (at most two) and the lookup of the last
  // one's colour profile.
  std::vector<TRef<TImage>> BgImages;
  TRef<TSysBitmap> BgLUT;

  TVekSlide(TVekSlideHost* host, int32_t pass, TRefObject* producer);

  void LoadSlide(TIniList* projectNode, TIniList* slideNode, TIniList* timesNode, bool copy, int32_t index,
                 double effectIn, double effectOut, bool keepTimes);
  void LoadBackground(TIniList* projectNode, TIniList* slideNode);

  // The hit object or nil; action is the action to run (empty mostly).
  TVekObject* HandleMouse(TShiftState shift, int32_t x, int32_t y, int32_t button, uint8_t event,
                          TVekActionInfo& action, bool enabled);
  static void ResetMouseStates(TVekObject* object);
  T3DPoint GetCameraPoint() const { return {NaturalSize.X / 2, NaturalSize.Y / 2, -NaturalSize.Y}; }
  virtual double GetSlideOpacity() { return 100; }

  void SetBackgroundKind(uint8_t kind);
  void SetBackgroundColor1(uint32_t rgb);
  void SetBackgroundColor2(uint32_t rgb);
  void SetBackgroundFile(const String& name);
  void SetBackgroundSize(float percent);
  void SetBackground2(float blend, uint8_t kind, uint32_t color1, uint32_t color2, const String& file, float size);
  void SetLayerObjects(TVekSlide* lowerSource, TVekSlide* upperSource);
  // The children before the first splitter (none without a splitter).
  std::vector<TVekObject*> BackgroundLayer() const;
  void ComputeDisplaySizes(bool track);
  // The picture of a picture background, halved while twice the tile still
  // fits, with the tile size in slide pixels; nil when it cannot be had.
  TRef<TImage> GetBackgroundImage(const TSlideBackground& bg, float& tileWidth, float& tileHeight);

  // True when the slide drawn now through the drawer's current view starts
  // with its background covering the whole viewport in opaque pixels (a
  // solid colour, a gradient, or a picture without alpha and without a
  // colour lookup, at one logical unit per pixel): what lay there before
  // cannot show, so a frame that begins with the slide needs no clear.
  bool CoversViewOpaquely(T3DDrawer* drawer);

  // ---- Object overrides
  bool Draw(T3DDrawer* drawer) override;
  void UpdateLayout(bool recurse) override;
  double GetTimeMark(int32_t kind) override;
  TFloatPoint GetParentSize() override { return NaturalSize; }
  TBasis3D GetParentTransform() override;
  bool ScreenToLocal(TFloatPoint, float& x, float& y) override {
    x = y = 0;
    return false;
  }
  void SetTime(double time, bool recurse) override;
  // The slide's values and objects; an effect slide and a slide blending a
  // second background change by themselves.
  double NextChange(double time) override;
  // The time the slide was last set to and updated at (LastTime).
  double PictureTime() override { return LastTime; }
  TVekSlideHost* GetHost() override { return Host; }
  TVekSlide* GetSlide() override { return this; }
  void PrepareResources(T3DDrawer* drawer) override;
  void SetTimeAndUpdate(double time, bool recurse) override;
  void Dispose() override;

 private:
  TRef<TVekObjectProps> ownProps_;
  // The empty root container of a slide whose section has none: made for
  // the slide alone, so that loading on a worker never writes into the
  // show document other threads read.
  TRef<TIniObject> ownRoot_;
  std::vector<String> bgKeys_;  // the key of each of BgImages
  String bgKey_;                // the key being looked up (kept for its memory)
  std::vector<String> bgMissing_;  // background pictures found missing (logged once)
  TRef<TImage> opaqueChecked_;     // the background picture opaque_ was found for
  bool opaque_ = false;
  // Fills the colour-managed fields.
  void ManageColors(TSlideBackground& bg) const;
  void DrawBackground(T3DDrawer* drawer, const TSlideBackground& bg, uint8_t alpha, const TFloatPoint* corners);
  // Makes a custom transition's filter once and prepares its effect slide.
  void PrepareTransition(T3DDrawer* drawer);
};
