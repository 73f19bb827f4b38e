// The show object tree: every visible thing of a slide is a TVekObject, a
// draw item whose animated values live in its property object. Per frame
// the object evaluates its properties at the show time, decides whether it
// is inside its visibility window, turns the values into a 3D placement
// relative to its parent (fit, scale, rotation, anchor, origin) and caches
// what the last draw used so that an unchanged frame can be skipped.
//
// Object kinds are made through a replaceable factory hook: later modules
// put their own handler in front of the current one and call it for the
// type codes they do not make themselves.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"
#include "foundation/ovFloatTypes.h"
#include "render/DrawManager3D3.h"
#include "show/ColorGradeGenerator.h"
#include "show/ShadowGenerator.h"
#include "show/ovVekObjectProps.h"
#include "text/ovVekTextThread.h"

class TVekObject;
class TVekSlide;
class TVekSlideHost;
class TColorProfile;

// Base of the show objects: the property object and readers of its
// current values.
class TVekParams : public TDrawItem {
 public:
  TVekObjectProps* Props = nullptr;  // not owned

  float Value(int32_t row) const { return Props->Values[static_cast<size_t>(row)]; }
  TFloatPoint GetPosition() const { return {Value(kFieldPosX), Value(kFieldPosY)}; }
  float GetPosZ() const { return Value(kFieldPosZ); }
  float GetScaleX() const { return Value(kFieldScaleX); }
  float GetScaleY() const { return Value(kFieldScaleY); }
  float GetAngle() const { return Value(kFieldAngle); }
  float GetAngleX() const { return Value(kFieldAngleX); }
  float GetAngleY() const { return Value(kFieldAngleY); }
  TFloatPoint GetCenter() const { return {Value(kFieldCenterX), Value(kFieldCenterY)}; }
  float GetFrameZoom() const { return Value(kFieldFrameS); }
  float GetFrameX() const { return Value(kFieldFrameX); }
  float GetFrameY() const { return Value(kFieldFrameY); }

  virtual void UpdateLayout(bool recurse) = 0;
  virtual double GetTimeMark(int32_t kind) = 0;
};

// Placement modes as stored in the document.
enum : uint8_t { fitNone = 0, fitPlaceInto = 1, fitCover = 2 };
enum : uint8_t { modeAbsolute = 0, modePercent = 1 };

// Readiness answers of GetReadiness.
enum : int32_t { readyNot = 0, readyPartly = 1, readyFull = 2 };
int32_t CombineReadiness(int32_t a, int32_t b);

// The factor that fits inner into outer; 0 when inner has a zero side.
float FitScale(TFloatPoint outer, TFloatPoint inner);

// The lookup texture of one key frame's colour filters: refilled only when
// the key frame hands it another chain, the chain's revisions change, the
// base table changes or the texture has to change kind.
class TColorGradeWrapper : public TRefObject {
 public:
  TRef<TCustomColorGradeTexture> Texture;
  // ChainRevisionKey of Filters when it was last taken.
  TByteString Key;
  TRef<TObjectFilter> Filters;
  bool Dirty = true;

  explicit TColorGradeWrapper(TObjectFilter* filters);
  // Takes the key frame's current chain (nil: none).
  void SetFilters(TObjectFilter* filters);
  // Makes the texture for screen (a volume for mode 3, else the
  // one-dimensional table) over the base table lut (nil: the identity) and
  // refills it when something changed; the texture is made on the device
  // when it is missing (device lost), so callers can bind it at once.
  void UpdateTexture(T3DScreen* screen, int32_t mode, TSysBitmap* lut);
  void Dispose() override;
};

// Filter of HitTest: true accepts the object.
using THitFilter = std::function<bool(TVekObject*)>;

class TVekObject : public TVekParams {
 public:
  std::vector<TRef<TVekObject>> Children;
  TByteString Name;
  bool TranspForClick = false;
  String Action;
  bool ShadowEnable = false;
  float ShadowDistance = 1.5f;
  double ShadowAngle = 45;
  uint32_t ShadowColor = 0;  // $00BBGGRR as stored
  float ShadowOpacity = 59;
  int32_t ShadowSize = 16;
  int32_t ShadowContour = 0;
  bool ShadowPerGlyph = false;
  bool Shadow3D = false;
  uint32_t ShadowColorOut = 0;
  // The settings of the shadow picture (kept in step with the fields above
  // by SyncShadowParams).
  TShadowParams Shadow;
  double MaxWidth = 0, MaxHeight = 0;
  double Magnification = 1000000;
  double SinAngleX = 0, CosAngleX = 1, SinAngleY = 0, CosAngleY = 1, SinAngle = 0, CosAngle = 1;
  double ScaleX = 0, ScaleY = 0;
  TFloatPoint DisplaySize{0, 0};
  bool HideBack = false, HideFront = false;
  bool ChildInvis = false;
  bool IsSplitter = false;
  int32_t BlurMode = 0;
  std::array<T3DPoint, 3> Rotation{};  // rows: X, Y and Z axis
  TFloatPoint NaturalSize{0, 0};
  TVekObject* Parent = nullptr;  // not owned
  TFloatPoint Origin{0, 0};
  bool Visible = false;
  float DrawnOpacity = 0, DrawnBlur = 0;
  TFloatRect DrawnRect{0, 0, 0, 0};
  double DrawnFilterFraction = 0;
  int32_t DrawnFilterIndex = 0;
  bool DrawnHasFilters = false;
  TBasis3D Transform{};
  uint8_t MouseState = 0;
  bool TransformValid = false;
  bool Hidden = false;
  bool NestedOpacity = false;
  bool NestedColorisation = false;
  // One per key-frame index, made on demand (nil entries for key frames
  // that never needed one); without key frames the first holds the
  // colour-management volume alone.
  std::vector<TRef<TColorGradeWrapper>> GradeWrappers;
  TBorderParams Frame;
  TBorderParams AnimatedFrame;
  TFloatPoint FrameOuterSize{0, 0};
  TFloatRect ContentRect{0, 0, 0, 0};
  uint8_t FitMode = fitPlaceInto;
  uint8_t PosMode = modePercent;
  uint8_t CenterMode = modePercent;
  double VisibleStart = 0, VisibleEnd = 0;

  // Appends to parent's children; props must not have an owner yet (it
  // is not set here: whoever keeps the object sets it).
  TVekObject(TVekObject* parent, TVekObjectProps* props);

  // ---- Tree
  void AddChild(TVekObject* child);
  void RemoveChild(TVekObject* child);
  int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
  TVekObject* GetChild(int32_t index) const;
  int32_t IndexInParent() const;
  void SetNaturalSize(float width, float height) { NaturalSize = {width, height}; }
  TFloatPoint GetNaturalSize() const { return NaturalSize; }
  TByteString GetGUIDText() const { return Props ? Props->Guid : TByteString(); }

  void SetShadowEnable(bool value);
  void SetShadowDistance(float value);
  void SetShadowAngle(double value);
  // Copies the loaded size, spread and 3D switch into Shadow.
  void SyncShadowParams();
  // Shadow pictures come by name from the host's file accessor.
  TShadowImageSource ShadowImages();
  TFColor ShadowTint() const;

  // ---- Draw item
  bool IsInvalid() override;
  float GetBlur() override;
  float GetOpacity() override;
  bool HasNestedOpacity() override;
  bool HasNestedColorisation() override;
  bool GetBlurFlag() override { return false; }
  int32_t GetBlurMode() override { return BlurMode; }
  double GetBlurParam() override;
  double GetBlurDirection() override;
  // The lookups of the key frames around the current colour position and
  // where the position lies between them; all zero when nothing grades.
  // An object without key frames is still seen through its content's
  // colour-management table (GetColorLUT) when it has one.
  void GetColorGrading(TColorGradingParams& params, T3DDrawer* drawer) override;
  void ReleaseResources() override;
  bool Draw(T3DDrawer* drawer) override;
  void Prefetch(T3DDrawer* drawer, double time1, double time2) override;

  // ---- Placement and time
  void UpdateLayout(bool recurse) override;
  double GetTimeMark(int32_t kind) override;
  // The earliest time after time (as SetTime takes it) at which the
  // picture of the object and its children may differ from their picture
  // at time: a key-frame span that moves, the visibility window; time itself
  // while it may change at once, also for kinds that change by themselves
  // (text effects, frame animations, video, buttons, masks); infinity when
  // it never changes again. Input is not foreseen.
  double NextChange(double time) override;
  virtual TFloatPoint GetParentSize();
  virtual TBasis3D GetParentTransform();
  // The factor between the natural size and the parent's size that the
  // layout multiplies Scale by: the fit mode's, unless a kind sizes itself
  // by its parent's height.
  virtual float LayoutFit(TFloatPoint parentSize);
  // The screen point in the object's plane; false outside the content or
  // without a valid transform.
  virtual bool ScreenToLocal(TFloatPoint point, float& x, float& y);
  virtual void DrawContent(T3DDrawer*) {}
  // The colour-management lookup of the content (32 x 1024 cells), nil
  // when it is drawn as it is.
  virtual TSysBitmap* GetColorLUT() { return nullptr; }
  virtual void BuildChildren();
  virtual void LoadProps(TVekObjectProps* props, bool reload);
  virtual void Load(TVekObjectProps* props, bool reload);
  virtual void SetTime(double time, bool recurse);
  virtual void SetDefaults() {}
  virtual TSize GetContentSize() { return {0, 0}; }
  virtual void SetMouseState(uint8_t state) { MouseState = state; }
  virtual TVekSlideHost* GetHost();
  // The profile colours and pictures of this object are mapped into: the
  // host's, unless a parent answers otherwise (a mask stencil keeps sRGB).
  virtual TColorProfile* GetColorProfile();
  // $RRGGBB mapped into GetColorProfile; unchanged while colour management
  // is off.
  uint32_t ManageRGB(uint32_t rgb);
  virtual TVekSlide* GetSlide();
  virtual bool IsClickTarget() { return false; }
  virtual void PrepareResources(T3DDrawer* drawer);
  virtual int32_t GetReadiness(T3DDrawer* drawer, double time);
  virtual TVekObject* HitTest(float x, float y, TFloatPoint& local, const THitFilter& filter);
  virtual TVekObject* HitTestAt(float x, float y, TFloatPoint& local, bool deep);
  virtual void SetTimeAndUpdate(double time, bool recurse);
  virtual void UpdateState(bool recurse);
  // Kinds that draw a text or react to the mouse answer these.
  virtual bool IsText() const { return false; }
  virtual bool IsButton() const { return false; }
  // Text and button hover/click states (0 normal, 1 hover, 2 click).
  virtual void SetVisualState(uint8_t) {}
  // Told when the display size of a text changed.
  virtual void DisplaySizeChanged() {}

  // ---- Geometry
  void GetCorners(T3DPoint* points, int32_t count, float extend);
  void GetScreenCorners(TFloatPoint* points, int32_t count, float extend);
  bool IsSideVisible();
  bool ColorFiltersChanged();

  // ---- Display size sampling
  void UpdateExtents();
  void UpdateDisplaySize(bool track, bool changed);
  void ResetExtents();
  // Adds every key time of the subtree not yet in times.
  void CollectKeyTimes(std::vector<double>& times);

  void Dispose() override;

 protected:
  // Whether the key frames at the colour position carry filters, with the
  // position's lower key and fraction.
  bool ColorPositionHasFilters(int32_t& lo, double& frac) const;
  // The content frame step, for the kinds with a framed picture.
  bool HasContentFrame() const;
  // The wrapper of key-frame index i; made (without filters) when missing
  // and make is set, else nil.
  TColorGradeWrapper* GradeWrapper(int32_t i, bool make);
  // NextChange of the object's own values and visibility and of its
  // children, whatever its kind.
  double ValuesNextChange(double time);
};

// Makes the object for a type code (nil for codes without a class).
using TObjectFactory = std::function<TRef<TVekObject>(uint8_t type, TVekObject* parent, TVekObjectProps* props)>;
// The current factory; a module that makes more kinds saves it and
// installs its own handler that calls the saved one for the rest.
TObjectFactory& ObjectFactoryHook();
// The base handler: boxes for frames, boxes and splitters, images for
// static and animated pictures; nil otherwise.
TRef<TVekObject> BaseObjectFactory(uint8_t type, TVekObject* parent, TVekObjectProps* props);
