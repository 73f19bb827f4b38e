/*
 * Implements the common behaviour of a show object: a tree of items that load settings from
 * property objects, evaluate key-framed values, lay themselves out in 3D and draw. A frame runs
 * SetTime, which evaluates the values, then UpdateLayout, which turns them into a transform built
 * on the parent's, then Draw, which records what was drawn through UpdateState. IsInvalid compares
 * nothing itself; it reports flags that SetTime, the shadow setters and UpdateLayout raise and
 * UpdateState clears. Slide-wide facts such as the camera, time marks and host are found by
 * walking up Parent to the slide. The factory hook at the end creates the concrete kinds that
 * BuildChildren asks for.
 */
#include "show/ovVekObjects4.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/ovLog.h"
#include "render/Dev3DApp2.h"
#include "show/VekVideoObject.h"
#include "show/VekViewPort.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekBoxObject.h"
#include "show/ovVekButtonObject.h"
#include "show/ovVekImageObject.h"
#include "show/ovVekSlide.h"
#include "show/ovVekTextObject.h"

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
// The projection factor of the slide camera.
constexpr double kProjection = 0.5;

// Multiplies a row vector by a matrix whose rows are the three points. The sums run in double and
// are narrowed once at the end, so rotations composed down a deep tree lose less precision.
T3DPoint RowTimes(const T3DPoint& row, const std::array<T3DPoint, 3>& m) {
  const double x = static_cast<double>(row.X), y = row.Y, z = row.Z;
  return {static_cast<float>(x * m[0].X + y * m[1].X + z * m[2].X),
          static_cast<float>(x * m[0].Y + y * m[1].Y + z * m[2].Y),
          static_cast<float>(x * m[0].Z + y * m[1].Z + z * m[2].Z)};
}

// Exact comparison without tolerance: these helpers detect a change since the last layout or draw,
// where even the smallest float difference has to count.
bool SamePoint(const T3DPoint& a, const T3DPoint& b) { return a.X == b.X && a.Y == b.Y && a.Z == b.Z; }

bool SameBasis(const TBasis3D& a, const TBasis3D& b) {
  return SamePoint(a.Origin, b.Origin) && SameBasis3D(a, b);
}

bool SameRect(const TFloatRect& a, const TFloatRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

bool KeyHasFilters(const TVekObjectProps* props, int32_t index) {
  const TVekKeyFrame* kf = props->KeyFrames.Get(index);
  return kf && kf->Filters;
}

// Enumerations are matched without regard to case; anything else keeps def.
uint8_t ReadMode(TVekObjectProps* props, StringView key, std::initializer_list<const char16_t*> names, uint8_t def) {
  std::vector<String> texts;
  for (const char16_t* n : names) texts.emplace_back(n);
  // The result is a position in the names list, so callers must pass the names in the order of the
  // constants they compare with: "None" first yields fitNone.
  return static_cast<uint8_t>(TIniItem::IndexOfValue(props->FindKey(key), texts, true, def));
}

}  // namespace

// One missing part makes the whole not ready, and full needs both sides full; so full with partly
// gives partly. Starting from readyFull is therefore neutral when folding over children.
int32_t CombineReadiness(int32_t a, int32_t b) {
  if (a == readyNot || b == readyNot) return readyNot;
  if (a == readyFull && b == readyFull) return readyFull;
  return readyPartly;
}

// Largest uniform scale at which inner still fits inside outer. For outer 1600x900 and inner
// 400x300 the ratios are 4 and 3, so the result is 3. An inner side of zero returns 0 instead of
// dividing by it, and callers treat 0 as "no scale".
float FitScale(TFloatPoint outer, TFloatPoint inner) {
  if (inner.X == 0 || inner.Y == 0) return 0;
  return std::min(outer.X / inner.X, outer.Y / inner.Y);
}

// ---- Colour grading

TColorGradeWrapper::TColorGradeWrapper(TObjectFilter* filters) {
  Dirty = true;
  SetFilters(filters);
}

// The chain can change in two ways: another chain object is set, or the same object is edited in
// place. The pointer test catches the first and the revision key the second; either one marks the
// texture for rebuilding, while an unchanged chain costs only the key.
void TColorGradeWrapper::SetFilters(TObjectFilter* filters) {
  TByteString key = ChainRevisionKey(filters);
  if (filters != Filters.Get()) {
    Filters = TRef<TObjectFilter>(filters);
    Key = std::move(key);
    Dirty = true;
  } else if (key != Key) {
    Key = std::move(key);
    Dirty = true;
  }
}

// Brings the lookup texture in line with the screen, the table kind and the filters. Mode 3 needs
// a volume texture, other modes a flat one, so a change of kind forces a new texture just as a
// change of screen does. Dirty is cleared only after both source and filters have been handed
// over.
void TColorGradeWrapper::UpdateTexture(T3DScreen* screen, int32_t mode, TSysBitmap* lut) {
  const bool volume = mode == 3;
  // A texture belongs to one screen: another screen gets its own.
  if (!Texture || Texture->Volume != volume || Texture->Screen != screen) {
    Texture = MakeRef<TCustomColorGradeTexture>(screen, volume);
    Dirty = true;
  }
  // The texture does not own its base table: a table that was replaced or
  // dropped (a new picture) must not be read again.
  if (Texture->Source != lut) Dirty = true;
  if (Dirty) {
    Texture->SetSource(lut, false);
    Texture->SetFilters(Filters.Get());
    Dirty = false;
  } else {
    // Made again after the device dropped it.
    Texture->GetTexture();
  }
}

void TColorGradeWrapper::Dispose() {
  Texture = nullptr;
  Filters = nullptr;
  TRefObject::Dispose();
}

// Wrappers are indexed by key frame and made on demand. Growing the list leaves empty slots for
// the key frames between, so a slot inside the list can still be null; with make false such a slot
// gives null, and a negative index does so in either case.
TColorGradeWrapper* TVekObject::GradeWrapper(int32_t i, bool make) {
  if (i < 0) return nullptr;
  const size_t at = static_cast<size_t>(i);
  if (at < GradeWrappers.size() && GradeWrappers[at]) return GradeWrappers[at].Get();
  if (!make) return nullptr;
  if (at >= GradeWrappers.size()) GradeWrappers.resize(at + 1);
  GradeWrappers[at] = MakeRef<TColorGradeWrapper>(nullptr);
  return GradeWrappers[at].Get();
}

// Fills params with two lookup textures and a blend factor for the current colour position. Each
// early return leaves params in its default state, which means no grading. At a quarter of the way
// from key frame 2 to 3, Lookup1 comes from wrapper 2, Lookup2 from wrapper 3 and Factor is 0.25.
void TVekObject::GetColorGrading(TColorGradingParams& params, T3DDrawer* drawer) {
  params = TColorGradingParams{};
  TSysBitmap* lut = GetColorLUT();
  const TGroupSegment& s = Props->Segments[kGroupColor];
  const bool filtersOn = s.Last >= 0;
  const int32_t count = Props->KeyFrames.Count;
  auto chainOf = [&](int32_t i) -> TObjectFilter* {
    const TVekKeyFrame* kf = Props->KeyFrames.Get(i);
    return filtersOn && kf ? kf->Filters.Get() : nullptr;
  };
  // Every key frame is visited, not just the two in use, so that wrappers made earlier drop or
  // replace chains that have since changed. Key frames with no filters, no table and no wrapper
  // are skipped to avoid making empty wrappers.
  for (int32_t i = 0; i < count; ++i) {
    const TVekKeyFrame* kf = Props->KeyFrames.Get(i);
    TColorGradeWrapper* w = GradeWrapper(i, false);
    if (!(kf && kf->Filters) && !lut && !w) continue;
    if (!w) w = GradeWrapper(i, true);
    w->SetFilters(chainOf(i));
  }
  // Without key frames there is no colour position, but the content's
  // colour-management table applies all the same: one volume over it, kept
  // in the first wrapper, on both sides.
  const bool tableOnly = count == 0 && lut;
  const int32_t a = tableOnly ? 0 : s.Lo, b = tableOnly ? 0 : s.Hi;
  // Lo and Hi can lie outside the key frames when there is no colour position, and they index the
  // wrappers below, so they are checked first.
  if (!tableOnly && (a < 0 || a >= count || b < 0 || b >= count || !(filtersOn || lut))) return;
  TObjectFilter* chainA = chainOf(a);
  TObjectFilter* chainB = chainOf(b);
  int32_t mode = 0;
  if (lut)
    mode = 3;
  else if (chainA || chainB)
    mode = std::max(ChainKind(chainA), ChainKind(chainB));
  // Without a content table, chain kinds below 2 need no lookup texture, so nothing is made for
  // them.
  if (mode < 2 || !drawer || !drawer->Screen) return;
  TColorGradeWrapper* wa = GradeWrapper(a, true);
  TColorGradeWrapper* wb = GradeWrapper(b, true);
  // When both sides are the same key frame, wa and wb are one wrapper and the second call finds it
  // up to date.
  wa->UpdateTexture(drawer->Screen, mode, lut);
  wb->UpdateTexture(drawer->Screen, mode, lut);
  // Without a device there is nothing to bind (and nothing is drawn).
  if (!wa->Texture->EngineTexture || !wb->Texture->EngineTexture) return;
  params.Factor = tableOnly ? 0.0f : static_cast<float>(s.Frac);
  params.Lookup1 = wa->Texture.Get();
  params.Lookup2 = wb->Texture.Get();
  params.Mode = mode == 3 ? 1 : 2;
}

// ---- Tree

TVekObject::TVekObject(TVekObject* parent, TVekObjectProps* props) {
  // A property object belongs to one show object at a time. Owner must still be empty here;
  // BuildChildren sets it only after the constructor has returned.
  OV_ASSERT(props && !props->Owner, u"Object properties already have an owner");
  Parent = parent;
  Props = props;
  // The new object enters the parent's list right here, so code that creates a child must not call
  // AddChild again or the child would be listed twice.
  if (parent) parent->AddChild(this);
  SetDefaults();
}

void TVekObject::AddChild(TVekObject* child) { Children.push_back(TRef<TVekObject>(child)); }

void TVekObject::RemoveChild(TVekObject* child) {
  auto it = std::find_if(Children.begin(), Children.end(), [&](const TRef<TVekObject>& c) { return c.Get() == child; });
  if (it != Children.end()) Children.erase(it);
}

TVekObject* TVekObject::GetChild(int32_t index) const {
  if (index < 0 || index >= ChildCount()) return nullptr;
  return Children[static_cast<size_t>(index)].Get();
}

int32_t TVekObject::IndexInParent() const {
  if (!Parent) return -1;
  for (int32_t i = 0; i < Parent->ChildCount(); ++i)
    if (Parent->GetChild(i) == this) return i;
  return -1;
}

void TVekObject::SetShadowEnable(bool value) {
  // Compared before the assignment, so setting the same value again does not force a redraw.
  if (ShadowEnable != value) TimeInvalid = true;
  ShadowEnable = value;
}

void TVekObject::SetShadowDistance(float value) {
  if (ShadowDistance != value) TimeInvalid = true;
  ShadowDistance = value;
}

void TVekObject::SetShadowAngle(double value) {
  if (ShadowAngle != value) Invalid = true;
  ShadowAngle = value;
}

void TVekObject::SyncShadowParams() {
  SetShadowSize(Shadow, static_cast<float>(ShadowSize));
  SetShadowContour(Shadow, ShadowContour);
  Shadow.Shadow3D = Shadow3D;
}

// The returned function holds its own reference to the accessor, so it can still load images after
// the host has let go of it. Without a host or accessor the result is an empty function.
TShadowImageSource TVekObject::ShadowImages() {
  TVekSlideHost* host = GetHost();
  TRef<TVekFileAccessor> accessor = host ? host->Accessor : nullptr;
  if (!accessor) return nullptr;
  return [accessor](const String& name) { return TVekFileAccessor::GetImage(accessor.Get(), name); };
}

TFColor TVekObject::ShadowTint() const {
  // The lowest byte of the packed colour becomes the first component: 0x0080FF gives 255, 128, 0.
  return TFColor{static_cast<uint8_t>(ShadowColorOut), static_cast<uint8_t>(ShadowColorOut >> 8),
                 static_cast<uint8_t>(ShadowColorOut >> 16)};
}

// ---- Draw item queries

bool TVekObject::IsInvalid() {
  if (Invalid || TimeInvalid) return true;
  for (const TRef<TVekObject>& c : Children)
    if (c->IsInvalid()) return true;
  return false;
}

float TVekObject::GetBlur() {
  TVekSlide* slide = GetSlide();
  // Blur is stored as a fraction of the slide's width, so 0.01 on a slide 1920 wide gives 19.2 and
  // the look is independent of the slide's size.
  return Value(kFieldBlur) * slide->NaturalSize.X;
}

float TVekObject::GetOpacity() {
  TVekSlide* slide = GetSlide();
  return static_cast<float>(slide->GetSlideOpacity() * Value(kFieldOpacity) / 100.0);
}

// Nesting matters only when something besides the object's own content is drawn with it, namely
// children or a shadow; a lone object can apply its opacity directly.
bool TVekObject::HasNestedOpacity() { return NestedOpacity && (!Children.empty() || ShadowEnable); }

bool TVekObject::HasNestedColorisation() { return NestedColorisation && (!Children.empty() || ShadowEnable); }

double TVekObject::GetBlurParam() { return Value(kFieldBokeh) / 100.0; }

double TVekObject::GetBlurDirection() { return Value(kFieldBlurDir) * kDegToRad; }

void TVekObject::ReleaseResources() {
  for (const TRef<TVekObject>& c : Children) c->ReleaseResources();
}

bool TVekObject::Draw(T3DDrawer* drawer) {
  if (HasNestedOpacity() && GetOpacity() == 0) {
    // The whole subtree is fully transparent and is skipped. Its state is still recorded
    // recursively, since otherwise the children's flags would stay raised and IsInvalid would keep
    // asking for a redraw.
    UpdateState(true);
    return true;
  }
  if (Visible && IsSideVisible() && !Hidden) {
    // One broken picture must not stop the slide: its state is still
    // cached and its children still drawn.
    try {
      DrawContent(drawer);
    } catch (const std::exception&) {
    }
  }
  // Runs even if nothing was drawn, so a hidden object does not stay invalid. It is not recursive
  // because each child drawn below records its own state.
  UpdateState(false);
  for (const TRef<TVekObject>& c : Children) drawer->DrawItem(c.Get());
  return true;
}

void TVekObject::Prefetch(T3DDrawer* drawer, double time1, double time2) {
  if (!drawer->DeviceReady()) return;
  for (const TRef<TVekObject>& c : Children) c->Prefetch(drawer, time1, time2);
}

void TVekObject::PrepareResources(T3DDrawer* drawer) {
  if (!drawer->DeviceReady()) return;
  for (const TRef<TVekObject>& c : Children) c->PrepareResources(drawer);
}

int32_t TVekObject::GetReadiness(T3DDrawer* drawer, double time) {
  int32_t r = readyFull;
  for (const TRef<TVekObject>& c : Children) {
    r = CombineReadiness(r, c->GetReadiness(drawer, time));
    // Nothing can improve on readyNot, so the remaining children need not be asked.
    if (r == readyNot) break;
  }
  return r;
}

// ---- Slide questions

double TVekObject::GetTimeMark(int32_t kind) { return GetSlide()->GetTimeMark(kind); }

TVekSlideHost* TVekObject::GetHost() { return Parent ? Parent->GetHost() : nullptr; }

TColorProfile* TVekObject::GetColorProfile() {
  // The question climbs to the root, and only the root consults its host; no host means no
  // profile.
  if (Parent) return Parent->GetColorProfile();
  TVekSlideHost* host = GetHost();
  return host ? host->ColorProfile : nullptr;
}

uint32_t TVekObject::ManageRGB(uint32_t rgb) { return ManagedRGBIn(GetColorProfile(), rgb); }

TVekSlide* TVekObject::GetSlide() {
  // The slide answers for itself; any other root is a broken tree.
  OV_ASSERT(Parent, u"The root of a show object is not a slide");
  return Parent->GetSlide();
}

TFloatPoint TVekObject::GetParentSize() { return Parent->NaturalSize; }

TBasis3D TVekObject::GetParentTransform() { return Parent->Transform; }

// ---- Loading

void TVekObject::LoadProps(TVekObjectProps* props, bool) {
  Props = props;
  Name = props->Name;
  auto item = [&](StringView key) { return props->FindKey(key); };
  FitMode = ReadMode(props, u"FitMode", {u"None", u"PlaceInto", u"Cover"}, fitPlaceInto);
  PosMode = ReadMode(props, u"PosMode", {u"Absolute", u"Percent"}, modePercent);
  CenterMode = ReadMode(props, u"CenterMode", {u"Absolute", u"Percent"}, modePercent);
  if (FitMode == fitNone || CenterMode == modeAbsolute) {
    // These modes have no layout: the object is laid out with the defaults
    // instead of failing every frame.
    if (LogWriteHookVar) LogWriteHookVar(u"TVekObject: FitMode None or CenterMode Absolute laid out as the defaults");
    if (FitMode == fitNone) FitMode = fitPlaceInto;
    if (CenterMode == modeAbsolute) CenterMode = modePercent;
  }
  TranspForClick = TIniItem::AsBoolean(item(u"TranspForClick"), false);
  NestedOpacity = TIniItem::AsBoolean(item(u"NestedOpacity"), false);
  NestedColorisation = TIniItem::AsBoolean(item(u"NestedColorisation"), false);
  BlurMode = TIniItem::AsInteger(item(u"BlurMode"), 0);
  // The shadow is on by default for text and off for other kinds. This must come before
  // ShadowColorOut is worked out, which converts the colour only for an enabled shadow.
  SetShadowEnable(TIniItem::AsBoolean(item(u"ShadowEnable"), IsText()));
  ShadowSize = static_cast<int32_t>(TIniItem::AsInteger(item(u"ShadowSize"), 16));
  ShadowColor = ParseColor(TIniItem::GetBytes(item(u"ShadowColor")), 0) & 0xFFFFFFu;
  ShadowColorOut = ShadowEnable ? ManageRGB(ShadowColor) : ShadowColor;
  ShadowOpacity = static_cast<float>(TIniItem::AsFloat(item(u"ShadowOpacity"), 59));
  SetShadowDistance(static_cast<float>(TIniItem::AsFloat(item(u"ShadowDistance"), 1.5)));
  SetShadowAngle(TIniItem::AsFloat(item(u"ShadowAngle"), 45));
  ShadowContour = TIniItem::AsInteger(item(u"ShadowSpreadIndex"), 0);
  Shadow3D = TIniItem::AsBoolean(item(u"3DShadow"), false);
  const int32_t hide = TIniItem::AsInteger(item(u"HideMode"), 0);
  // HideMode acts as two bits: 1 hides the front, 2 the back, 3 both, and 0 neither.
  HideBack = hide > 1;
  HideFront = (hide & 1) != 0;
  ChildInvis = TIniItem::AsBoolean(item(u"ChildInvis"), false);
  Action = props->ReadString(u"Action", u"");
}

void TVekObject::Load(TVekObjectProps* props, bool reload) {
  LoadProps(props, reload);
  BuildChildren();
}

void TVekObject::BuildChildren() {
  // Objects kept across a reload are owned by their property objects.
  Children.clear();
  for (int32_t i = 0; i < Props->Children.Count; ++i) {
    TVekObjectProps* child = Props->Children.Get(i);
    OV_ASSERT(child, u"Missing child properties");
    if (child->Owner) {
      TVekObject* existing = dynamic_cast<TVekObject*>(child->Owner.Get());
      OV_ASSERT(existing, u"Child properties owned by something else");
      // A kept object may have belonged to another parent before, so Parent is set by hand and it
      // is listed explicitly; its constructor, which does this for new objects, does not run
      // again.
      existing->Parent = this;
      AddChild(existing);
      existing->Load(child, true);
      continue;
    }
    TRef<TVekObject> made = ObjectFactoryHook()(static_cast<uint8_t>(child->ObjectType), this, child);
    // A kind no factory knows gives null, and the child is then left out without failing the load.
    // Owner is set before Load so that the object is already owned while it builds its own
    // children.
    child->Owner = made;
    if (made) made->Load(child, false);
  }
}

// ---- Evaluation and layout

void TVekObject::SetTime(double time, bool recurse) {
  const double start = GetTimeMark(0);
  Props->Calc(time - start, false);
  if (recurse)
    for (const TRef<TVekObject>& c : Children) c->SetTime(time, true);
  VisibleStart = start + Props->GetDeltaTime(0);
  VisibleEnd = GetTimeMark(3) - Props->GetDeltaTime(1);
  const bool visible = time - VisibleStart > -0.00001 && time - VisibleEnd < 0.00001;
  if (visible != Visible) TimeInvalid = true;
  Visible = visible;
}

// Tells how long the current picture stays valid. Returning time itself means it may change at
// once, which is the answer for kinds whose content can move independently of their key values.
double TVekObject::NextChange(double time) {
  // The kinds whose picture follows their values alone.
  switch (Props ? Props->ObjectType : vot_Unknown) {
    case vot_Frame:
    case vot_Box:
    case vot_Splitter:
    case vot_StaticImage:
      return ValuesNextChange(time);
    default:
      return time;
  }
}

// Takes the earliest of the next value change, the object's own appearance or disappearance, and
// the children's changes. At time 3 with a value change at 6 and VisibleStart at 4, the answer is
// 4. It relies on the visible range cached by SetTime, so SetTime must have run first.
double TVekObject::ValuesNextChange(double time) {
  if (!Props) return time;
  const double start = GetTimeMark(0);
  double next = Props->NextChange(time - start) + start;
  if (!(next > time)) return time;
  // Visible from VisibleStart, hidden again just after VisibleEnd (as
  // SetTime decides).
  if (time < VisibleStart) next = std::min(next, VisibleStart);
  // The margin of 0.001 is larger than the tolerance in SetTime, so at this time the object is
  // certain to be evaluated as hidden.
  const double hidden = VisibleEnd + 0.001;
  if (time < hidden) next = std::min(next, hidden);
  for (const TRef<TVekObject>& c : Children) {
    if (!(next > time)) break;
    next = std::min(next, c->NextChange(time));
  }
  return next > time ? next : time;
}

void TVekObject::SetTimeAndUpdate(double time, bool recurse) {
  // Values come first, as the layout reads the evaluated position, angles and scale.
  SetTime(time, recurse);
  UpdateLayout(recurse);
}

bool TVekObject::HasContentFrame() const {
  const TVekObjectType t = Props->ObjectType;
  return t == vot_StaticImage || t == vot_AniImage || t == vot_Video;
}

// Scale that fits the natural size to the parent. Covering needs the larger of the two ratios,
// found as the inverse of fitting the other way round: parent 1600x900 over 400x300 gives
// min(0.25, 0.333), so 4, where placing inside gives 3. Zero sizes give 0 in both modes.
float TVekObject::LayoutFit(TFloatPoint p) {
  if (FitMode == fitCover) {
    const float inv = FitScale(NaturalSize, p);
    return inv == 0 ? 0 : 1 / inv;
  }
  return FitScale(p, NaturalSize);
}

// Computes the transform, origin, content frame and hidden state from the current values. A parent
// must be laid out before its children, because they read its Rotation, Transform and Hidden; the
// recursion at the end keeps that order.
void TVekObject::UpdateLayout(bool recurse) {
  const TFloatPoint p = GetParentSize();
  const float f = LayoutFit(p);
  // Scale values are percentages, applied on top of the fit factor: 50 with a fit of 3 gives 1.5.
  ScaleX = GetScaleX() * static_cast<double>(f) * 0.01;
  ScaleY = GetScaleY() * static_cast<double>(f) * 0.01;

  const double ax = GetAngleX() * kDegToRad, ay = GetAngleY() * kDegToRad, a = GetAngle() * kDegToRad;
  SinAngleX = std::sin(ax), CosAngleX = std::cos(ax);
  SinAngleY = std::sin(ay), CosAngleY = std::cos(ay);
  SinAngle = std::sin(a), CosAngle = std::cos(a);
  const double sX = SinAngleX, cX = CosAngleX, sY = SinAngleY, cY = CosAngleY, sA = SinAngle, cA = CosAngle;
  auto row = [](double k, double x, double y, double z) {
    return T3DPoint{static_cast<float>(k * x), static_cast<float>(k * y), static_cast<float>(k * z)};
  };
  std::array<T3DPoint, 3> local = {
      row(ScaleX, cY * cA, cY * sA, sY),
      row(ScaleY, sX * sY * cA - cX * sA, cX * cA + sX * sY * sA, -sX * cY),
      // The depth axis follows the vertical scale.
      row(ScaleY, -(sX * sA + cX * sY * cA), sX * cA - cX * sY * sA, cX * cY),
  };
  if (Parent)
    for (int r = 0; r < 3; ++r) Rotation[static_cast<size_t>(r)] = RowTimes(local[static_cast<size_t>(r)], Parent->Rotation);
  else
    Rotation = local;

  const TBasis3D t = GetParentTransform();
  const TFloatPoint pos = GetPosition();
  double lx = 0, ly = 0;
  if (PosMode == modeAbsolute) {
    lx = pos.X, ly = pos.Y;
  } else {
    OV_ASSERT(PosMode == modePercent, u"Unknown position mode");
    // Percent positions run from the parent's anchor, and 100 means half the parent's size: at
    // width 1600, a value of 50 moves the object 400. Depth below uses the parent's height in the
    // same way in either position mode.
    lx = p.X * static_cast<double>(pos.X) * 0.005;
    ly = p.Y * static_cast<double>(pos.Y) * 0.005;
  }
  const double lz = GetPosZ() * static_cast<double>(p.Y) / 200;
  const T3DPoint anchor{static_cast<float>(t.Origin.X + lx * t.U.X + ly * t.V.X + lz * t.W.X),
                        static_cast<float>(t.Origin.Y + lx * t.U.Y + ly * t.V.Y + lz * t.W.Y),
                        static_cast<float>(t.Origin.Z + lx * t.U.Z + ly * t.V.Z + lz * t.W.Z)};
  // The old transform and origin are kept to detect movement once the new ones are known.
  const TBasis3D oldTransform = Transform;
  TransformValid = InitBasis3D(Transform, anchor, Rotation[0], Rotation[1], Rotation[2]);

  const TFloatPoint oldOrigin = Origin;
  const TFloatPoint c = GetCenter();
  const double w = NaturalSize.X, h = NaturalSize.Y;
  // Origin is the left top corner relative to the anchor. A centre of 0 puts the anchor in the
  // middle, -100 on the left or top edge and 100 on the right or bottom edge.
  Origin = {static_cast<float>(-w * c.X * 0.005 - w * 0.5), static_cast<float>(-h * c.Y * 0.005 - h * 0.5)};

  if (HasContentFrame()) {
    AnimatedFrame = Frame;
    if (!Frame.EnableCrop) AnimatedFrame.Aspect = 0;
    const float zoom = GetFrameZoom();
    // Frame zoom is inverted, since a closer zoom shows a smaller part of the content: 200 becomes
    // 50. Zero would divide by zero and is taken as 100.
    AnimatedFrame.Zoom = zoom == 0 ? 100 : 100 / (zoom * 0.01f);
    AnimatedFrame.Pan = {GetFrameX(), GetFrameY()};
    // Without cropping, the frame still has to be applied as soon as zoom or pan departs from its
    // neutral value.
    AnimatedFrame.EnableAspect =
        Frame.EnableCrop || !(AnimatedFrame.Zoom == 100 && AnimatedFrame.Pan.X == 0 && AnimatedFrame.Pan.Y == 0);
    const TSize content = GetContentSize();
    float b = 0;
    CalcBorderRects(ContentRect, AnimatedFrame, content.Width, content.Height, 1, b);
    // The border lies on both sides of the content, hence twice b: a width of 100 with a border of
    // 3 gives 106.
    FrameOuterSize = {ContentRect.Right - ContentRect.Left + 2 * b, ContentRect.Bottom - ContentRect.Top + 2 * b};
  }

  Hidden = (ChildInvis && !IsSideVisible()) || (Parent && Parent->Hidden);

  // Compares with what was last drawn only if nothing has asked for a redraw yet; the flag is only
  // raised here, and UpdateState clears it.
  if (!TimeInvalid) {
    TimeInvalid = GetOpacity() != DrawnOpacity || GetBlur() != DrawnBlur || ColorFiltersChanged() ||
                  !SameBasis(Transform, oldTransform) || Origin.X != oldOrigin.X || Origin.Y != oldOrigin.Y ||
                  !SameRect(ContentRect, DrawnRect);
  }

  if (recurse)
    for (const TRef<TVekObject>& ch : Children) ch->UpdateLayout(true);
}

// ---- Drawn state

bool TVekObject::ColorPositionHasFilters(int32_t& lo, double& frac) const {
  const TGroupSegment& s = Props->Segments[kGroupColor];
  lo = s.Lo;
  frac = s.Frac;
  if (s.Frac <= 0) return KeyHasFilters(Props, s.Lo);
  if (s.Frac >= 1) return KeyHasFilters(Props, s.Hi);
  return KeyHasFilters(Props, s.Lo) || KeyHasFilters(Props, s.Hi);
}

bool TVekObject::ColorFiltersChanged() {
  int32_t lo = 0;
  double frac = 0;
  const bool has = ColorPositionHasFilters(lo, frac);
  if (has != DrawnHasFilters) return true;
  if (!has) return false;
  const TGroupSegment& s = Props->Segments[kGroupColor];
  // If both ends are the same key frame, the fraction has no effect on the colours, so a moving
  // fraction alone is no change.
  return !(lo == DrawnFilterIndex && (s.Lo == s.Hi || frac == DrawnFilterFraction));
}

// Records the values UpdateLayout later compares against and clears the invalid flags. It belongs
// after drawing, or after a decision not to draw; called earlier, it would swallow a pending
// redraw.
void TVekObject::UpdateState(bool recurse) {
  DrawnOpacity = GetOpacity();
  DrawnBlur = GetBlur();
  DrawnRect = ContentRect;
  int32_t lo = 0;
  double frac = 0;
  DrawnHasFilters = ColorPositionHasFilters(lo, frac);
  DrawnFilterFraction = frac;
  DrawnFilterIndex = lo;
  Invalid = false;
  TimeInvalid = false;
  Props->KeyFrames.Touch(false);
  if (recurse)
    for (const TRef<TVekObject>& c : Children) c->UpdateState(true);
}

// ---- Hit testing and corners

bool TVekObject::IsSideVisible() {
  T3DPoint inPlane{};
  // The camera sees an unrotated object from the negative side of its depth
  // axis, which TransformToPlane calls "behind": that is the object's front.
  // Read literally, "hide back side" would hide every unrotated object and
  // show only the mirrored one in a card flip.
  const bool facingFront = TransformToPlane(Transform, GetSlide()->GetCameraPoint(), inPlane);
  return facingFront ? !HideFront : !HideBack;
}

// Casts a ray from the camera through the screen point onto the object's plane and expresses the
// hit in local units. The edges count as inside. An invalid transform cannot be inverted, so it
// gives false with x and y at zero.
bool TVekObject::ScreenToLocal(TFloatPoint point, float& x, float& y) {
  x = y = 0;
  if (!TransformValid) return false;
  const TPlane3D plane{Transform.Origin, Transform.U, Transform.V};
  T3DPoint hit{};
  UnprojectToPlane(hit, point, plane, GetSlide()->GetCameraPoint(), kProjection);
  // The hit is in the camera's depth units; the plane's are unscaled.
  const T3DPoint local = PointToBasis3DScaledZ(Transform, hit, static_cast<float>(kProjection));
  x = local.X;
  y = local.Y;
  return Origin.X <= x && x <= Origin.X + NaturalSize.X && Origin.Y <= y && y <= Origin.Y + NaturalSize.Y;
}

// Children are tried from last to first, as later ones are drawn over earlier ones, and before the
// object itself. A child outside its parent's rectangle can therefore still be hit. An empty
// filter accepts everything, and local is written only on a hit.
TVekObject* TVekObject::HitTest(float x, float y, TFloatPoint& local, const THitFilter& filter) {
  for (auto it = Children.rbegin(); it != Children.rend(); ++it)
    if (TVekObject* hit = (*it)->HitTest(x, y, local, filter)) return hit;
  float lx = 0, ly = 0;
  if (ScreenToLocal({x, y}, lx, ly) && (!filter || filter(this))) {
    local = {lx, ly};
    return this;
  }
  return nullptr;
}

TVekObject* TVekObject::HitTestAt(float x, float y, TFloatPoint& local, bool deep) {
  if (deep) return HitTest(x, y, local, nullptr);
  float lx = 0, ly = 0;
  const bool inside = ScreenToLocal({x, y}, lx, ly);
  // The shallow test reports local coordinates even when the point is outside, unlike HitTest.
  local = {lx, ly};
  return inside ? this : nullptr;
}

// Writes four corners, going round from the left top to the right top, right bottom and left
// bottom. Extend pushes each corner outwards along the normalized axes, so the margin does not
// grow with the object's scale.
void TVekObject::GetCorners(T3DPoint* points, int32_t count, float extend) {
  OV_ASSERT(points && count >= 4, u"Too few corner slots");
  const double w = NaturalSize.X, h = NaturalSize.Y;
  const double cx[4] = {Origin.X, Origin.X + w, Origin.X + w, Origin.X};
  const double cy[4] = {Origin.Y, Origin.Y, Origin.Y + h, Origin.Y + h};
  const double sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
  const T3DPoint ux = Vector3Normalize(Transform.U), uy = Vector3Normalize(Transform.V);
  for (int i = 0; i < 4; ++i) {
    T3DPoint q = TrianglePoint(Transform, {static_cast<float>(cx[i]), static_cast<float>(cy[i]), 0});
    if (extend != 0) {
      q = Vector3Add(q, Vector3Scale(ux, static_cast<float>(sx[i] * extend)));
      q = Vector3Add(q, Vector3Scale(uy, static_cast<float>(sy[i] * extend)));
    }
    points[i] = q;
  }
}

void TVekObject::GetScreenCorners(TFloatPoint* points, int32_t count, float extend) {
  OV_ASSERT(points && count >= 4, u"Too few corner slots");
  T3DPoint corners[4];
  GetCorners(corners, 4, extend);
  const T3DPoint camera = GetSlide()->GetCameraPoint();
  for (int i = 0; i < 4; ++i) points[i] = ProjectPoint(corners[i], camera, kProjection);
}

// ---- Display sizes

void TVekObject::UpdateExtents() {
  T3DPoint c[4];
  GetCorners(c, 4, 0);
  const double zoom = GetFrameZoom() * 0.01;
  MaxWidth = std::max(MaxWidth, zoom * std::max(Vector3Distance(c[0], c[1]), Vector3Distance(c[3], c[2])));
  MaxHeight = std::max(MaxHeight, zoom * std::max(Vector3Distance(c[0], c[3]), Vector3Distance(c[1], c[2])));
  for (const T3DPoint& p : c) Magnification = std::min(Magnification, static_cast<double>(p.Z));
  for (const TRef<TVekObject>& ch : Children) ch->UpdateExtents();
}

void TVekObject::UpdateDisplaySize(bool track, bool changed) {
  const double d = GetSlide()->GetCameraPoint().Z / kProjection;
  // Turns the collected depth into a perspective factor, capped at 10 at or beyond the camera's
  // depth. With a camera Z of -500, d is -1000: depth 0 gives 1 and depth -500 gives 2. It
  // overwrites the depth, so ResetExtents and UpdateExtents must run again before the next call.
  Magnification = d >= Magnification ? 10 : 1 / (1 - Magnification / d);
  const TFloatPoint size{static_cast<float>(MaxWidth * Magnification), static_cast<float>(MaxHeight * Magnification)};
  if (track && !changed)
    changed = std::fabs(size.X - DisplaySize.X) > 0.000001 || std::fabs(size.Y - DisplaySize.Y) > 0.000001;
  DisplaySize = size;
  if (changed && IsText()) DisplaySizeChanged();
  // A change is passed down, so text below a resized object is notified even if its own size
  // stayed the same; siblings do not affect one another.
  for (const TRef<TVekObject>& ch : Children) ch->UpdateDisplaySize(track, changed);
}

void TVekObject::ResetExtents() {
  MaxWidth = MaxHeight = 0;
  // A large starting depth, so that the first corner measured replaces it.
  Magnification = 1000000;
  for (const TRef<TVekObject>& ch : Children) ch->ResetExtents();
}

void TVekObject::CollectKeyTimes(std::vector<double>& times) {
  for (int32_t i = 0; i < Props->KeyFrames.Count; ++i) {
    const double t = Props->KeyFrames.Get(i)->Time;
    // Times are merged by exact equality and stay in the order found, so a caller needing them
    // sorted must sort them.
    if (std::find(times.begin(), times.end(), t) == times.end()) times.push_back(t);
  }
  for (const TRef<TVekObject>& ch : Children) ch->CollectKeyTimes(times);
}

// ---- Lifetime

void TVekObject::Dispose() {
  GradeWrappers.clear();
  if (Props && Props->Owner.Get() == this) Props->Owner.Detach();
  // The children are moved out first, so the object's list is already empty while releasing them
  // runs further code.
  std::vector<TRef<TVekObject>> children = std::move(Children);
  Children.clear();
  for (TRef<TVekObject>& c : children) {
    // A child held elsewhere can outlive this object, so its way up is cut before the references
    // go.
    c->Parent = nullptr;
    // The child's property object holds the other reference.
    if (c->Props && c->Props->Owner.Get() == c.Get()) c->Props->Owner.Reset();
  }
  children.clear();
  TVekParams::Dispose();
}

// ---- Factory

TRef<TVekObject> BaseObjectFactory(uint8_t type, TVekObject* parent, TVekObjectProps* props) {
  switch (type) {
    case vot_Frame:
    case vot_Box:
    case vot_Splitter: {
      TRef<TVekObject> o = MakeRef<TVekBox>(parent, props);
      // Splitters share the box class and differ only by this flag, which is set after
      // construction and so cannot be relied on in the constructor.
      o->IsSplitter = type == vot_Splitter;
      return o;
    }
    case vot_StaticImage:
    case vot_AniImage:
      return MakeRef<TVekImage>(parent, props);
    case vot_Text:
      return MakeRef<TVekText>(parent, props);
    case vot_Button:
      return MakeRef<TVekButton>(parent, props);
    default:
      return nullptr;
  }
}

// Returns a reference, so assigning to it replaces the factory used for children created
// afterwards. The default chain asks the video factory first, which falls back to the view-port
// factory and then to the base kinds.
TObjectFactory& ObjectFactoryHook() {
  // Videos, then the view-port kinds, in front of the base kinds.
  static TObjectFactory hook = [](uint8_t type, TVekObject* parent, TVekObjectProps* props) {
    static const TObjectFactory masks = [](uint8_t t, TVekObject* p, TVekObjectProps* o) {
      return MaskObjectFactory(t, p, o, BaseObjectFactory);
    };
    return VideoObjectFactory(type, parent, props, masks);
  };
  return hook;
}
