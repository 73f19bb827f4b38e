/*
 * Loads one slide of the show, keeps its timing and backgrounds, and draws it as the root of its
 * object tree. Loading turns the project, slide and times nodes into show times, background
 * settings and property values, then builds the children. The first layout after a load samples
 * the tree at its key times to learn the display sizes. Drawing puts down the background with its
 * borrowed objects, blends a second background over it and ends with the slide's own children.
 * Children before the first splitter form the background layer that one slide can lend another.
 * Mouse events go to the object hit, whose action is reported on release.
 */
#include "show/ovVekSlide.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"
#include "imaging/BitmapHalving.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "imaging/ovColorProfile.h"
#include "imaging/ovPropUtils.h"
#include "render/Dev3DEffects2.h"
#include "show/ColorGradeGenerator.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekUtils.h"

namespace {

// A null node is passed on as a null item together with def, so callers may hand in nodes that do
// not exist.
int32_t ReadInt(TIniList* node, StringView key, int32_t def) {
  return TIniItem::AsInteger(node ? TIniList::FindItem(node, key) : nullptr, def);
}

double ReadFloat(TIniList* node, StringView key, double def) {
  return TIniItem::AsFloat(node ? TIniList::FindItem(node, key) : nullptr, def);
}

// Builds numbered keys: "opt_synchpos" with 3 gives "opt_synchpos3".
String Indexed(StringView key, int32_t k) { return String(key) + FromASCII(std::to_string(k)); }

// An integer $RRGGBB: decimal, or hexadecimal after "$" or "#".
uint32_t ReadRGB(TIniList* node, StringView key, uint32_t def) {
  const TIniItem* item = node ? TIniList::FindItem(node, key) : nullptr;
  if (!item) return def;
  const TByteString& v = item->Value;
  // A lone "$" or "#" has no digits and falls through to the decimal branch.
  if (v.Length() > 1 && (v.Data()[0] == '$' || v.Data()[0] == '#')) {
    uint32_t value = 0;
    for (int32_t i = 1; i < v.Length(); ++i) {
      const uint8_t c = v.Data()[i];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      // A character that is no hex digit, or a ninth digit, rejects the whole value. Eight digits
      // still fit in 32 bits, and the mask below then drops the top two: "$80FF0000" reads as
      // FF0000.
      if (digit < 0 || i > 8) return def;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value & 0xFFFFFFu;
  }
  return static_cast<uint32_t>(TIniItem::AsInteger(item, static_cast<int32_t>(def))) & 0xFFFFFFu;
}

// Puts alpha into the top byte and drops whatever rgb held there: FF8000 with alpha 255 becomes
// FFFF8000.
uint32_t ArgbOf(uint32_t rgb, uint8_t alpha) { return (static_cast<uint32_t>(alpha) << 24) | (rgb & 0xFFFFFFu); }

}  // namespace

TVekSlide::TVekSlide(TVekSlideHost* host, int32_t pass, TRefObject* producer)
    : TVekObject(nullptr, MakeRef<TVekObjectProps>().Detach()) {
  // The constructor above got the fresh property object's only reference.
  ownProps_ = TRef<TVekObjectProps>::Adopt(Props);
  // Props in the base class is a plain pointer, so ownProps_ above is what keeps the property
  // object alive until Dispose.
  OV_ASSERT(host, u"Slide without a host");
  Pass = pass;
  Host = host;
  Producer = producer;
  PosMode = modeAbsolute;
  Background2Blend = 0;
}

// ---- Loading

void TVekSlide::LoadSlide(TIniList* projectNode, TIniList* slideNode, TIniList* timesNode, bool copy, int32_t index,
                          double effectIn, double effectOut, bool keepTimes) {
  // Makes the next UpdateLayout sample the display sizes again, as the new content has other key
  // times.
  SizesComputed = false;
  if (copy) {
    // The slide keeps the clones, and the parameters are pointed at them below, so that the
    // properties are loaded from nodes which the caller can no longer change or free.
    auto copyOf = [](TIniList* node) -> TRef<TIniList> {
      if (!node) return nullptr;
      TRef<TIniItem> c = node->Clone();
      return TRef<TIniList>(static_cast<TIniList*>(c.Get()));
    };
    ProjectNode = copyOf(projectNode);
    SlideNode = copyOf(slideNode);
    TimesNode = copyOf(timesNode);
    projectNode = ProjectNode.Get();
    slideNode = SlideNode.Get();
    timesNode = TimesNode.Get();
  }
  Index = index;
  const int32_t count = ReadInt(timesNode, u"opt_slidescount", 0);
  if (!keepTimes) {
    // Index counts from 0 while the synch positions count from 1, each being the end of one slide
    // and the start of the next. Slide 0 starts at 0 and stops at opt_synchpos1; slide 2 runs from
    // opt_synchpos2 to opt_synchpos3. An index outside the list, or a missing stop position, gives
    // a slide of zero length.
    Timing.Start = index >= 1 && index <= count ? ReadInt(timesNode, Indexed(u"opt_synchpos", index), 0) : 0;
    Timing.Stop = index >= 0 && index < count
                      ? ReadInt(timesNode, Indexed(u"opt_synchpos", index + 1), static_cast<int32_t>(Timing.Start))
                      : Timing.Start;
  }
  Timing.EffectIn = effectIn;
  Timing.EffectOut = effectOut;

  TSlideTimeMarks marks;
  // The marks count from the slide's start, and the duration includes the transition out. Start
  // 1000, stop 6000 and effectOut 2000 give a duration of 7000, of which the last 2000 overlap the
  // next slide.
  marks.Duration = RoundHalfEven32(Timing.Stop - Timing.Start) + RoundHalfEven32(effectOut);
  marks.PrevEffectEnd = RoundHalfEven32(effectIn);
  marks.NextEffectLength = RoundHalfEven32(effectOut);

  const int32_t mode = ReadInt(slideNode, u"ScaleMode", 0);
  double factor = 0;
  TSlideTimeMarks authored;
  if (mode == 1 || mode == 2) {
    const TCommaList list = TIniItem::GetSeparated(slideNode ? TIniList::FindItem(slideNode, u"ScaleTimes") : nullptr, ',');
    int32_t a[3] = {0, 0, 0};
    for (int32_t i = 0; i < 3 && i < list.Count(); ++i) a[i] = ByteStringToIntDef(list.GetItem(i), 0);
    // Mode 1 stretches the whole authored length, transition out included; mode 2 compares the
    // lengths without it. With ScaleTimes "5000,1000,2000", a duration of 14000 and a transition
    // out of 4000, mode 1 gives 14000 / 7000 = 2 and mode 2 gives 10000 / 5000 = 2.
    const double divisor = mode == 2 ? a[0] : static_cast<double>(a[0]) + a[2];
    const double whole = mode == 2 ? marks.Duration - marks.NextEffectLength : marks.Duration;
    // A zero divisor, as from a missing ScaleTimes, leaves factor at 0, which below means loading
    // without scaling.
    if (divisor != 0) factor = whole / divisor;
    authored = {a[0] + a[2], a[1], a[2]};
  }

  LoadBackground(projectNode, slideNode);
  Name = slideNode ? slideNode->Name : TByteString();

  TIniList* root = FindRootContainerNode(slideNode);
  // A slide without a root container gets an empty one, made once and used again by later loads,
  // so that Props->Load has a node to read.
  if (!root) {
    if (!ownRoot_) ownRoot_ = TIniObject::Create(u"Container", u"Root");
    root = ownRoot_.Get();
  }
  if (factor == 0) {
    Props->Load(root, marks);
  } else {
    // The key times were stored against the authored length, so they are loaded with the authored
    // marks first and stretched to the real ones afterwards.
    Props->Load(root, authored);
    Props->ScaleTimes(marks, static_cast<float>(factor), 0);
  }
  BuildChildren();
}

void TVekSlide::LoadBackground(TIniList* projectNode, TIniList* slideNode) {
  // Starting from the defaults keeps nothing of the previous slide. An unknown style, or a picture
  // without a file name, leaves the default kind in place.
  Background = TSlideBackground();
  TIniList* node = slideNode;
  String prefix;
  int32_t style = ReadInt(slideNode, u"bstyle", 0);
  // Style 0 on the slide means that the project's background is used. Its keys have the same names
  // behind a prefix, so "bcolor" is read as "opt_bcolor".
  if (style == 0) {
    node = projectNode;
    prefix = u"opt_";
    style = ReadInt(projectNode, u"opt_bstyle", 0);
  }
  auto key = [&](const char16_t* k) { return prefix + k; };
  TSlideBackground& bg = Background;
  switch (style) {
    case 1:
      bg.Kind = bgSolid;
      bg.Color1 = ReadRGB(node, key(u"bcolor"), bg.Color1);
      break;
    case 2:
      if (const TIniItem* item = node ? TIniList::FindItem(node, key(u"bfn")) : nullptr)
        bg.FileName = TIniItem::GetString(item);
      if (!bg.FileName.empty()) bg.Kind = bgPicture;
      bg.Size = static_cast<float>(ReadFloat(node, key(u"bsize"), bg.Size));
      break;
    case 3: {
      const int32_t colorStyle = ReadInt(node, key(u"bcolorstyle"), 0);
      if (colorStyle != 1 && colorStyle != 2) break;
      bg.Kind = colorStyle == 1 ? bgGradient5 : bgGradient6;
      bg.Color1 = ReadRGB(node, key(u"bcolor1"), bg.Color1);
      bg.Color2 = ReadRGB(node, key(u"bcolor2"), bg.Color2);
      break;
    }
    default:
      break;
  }
  // Must come after the colours are read: drawing uses the managed copies, not Color1 and Color2
  // themselves.
  ManageColors(bg);
}

void TVekSlide::ManageColors(TSlideBackground& bg) const {
  if (ColorManagementDisabled()) {
    bg.Color1Out = bg.Color1;
    bg.Color2Out = bg.Color2;
    return;
  }
  bg.Color1Out = ManagedRGB(Host, bg.Color1);
  // A solid fill or two equal colours take the first result over instead of mapping a second time.
  bg.Color2Out = bg.Kind == bgSolid || bg.Color1 == bg.Color2 ? bg.Color1Out : ManagedRGB(Host, bg.Color2);
}

// ---- Background setters

void TVekSlide::SetBackgroundKind(uint8_t kind) {
  // Invalid is raised on a real change only, so setting the same value again does not by itself
  // ask for a redraw. The other setters of the first background do the same.
  if (Background.Kind != kind) Invalid = true;
  Background.Kind = kind;
}

void TVekSlide::SetBackgroundColor1(uint32_t rgb) {
  if (Background.Color1 != rgb) Invalid = true;
  Background.Color1 = rgb;
  Background.Color1Out = ManagedRGB(Host, rgb);
}

void TVekSlide::SetBackgroundColor2(uint32_t rgb) {
  if (Background.Color2 != rgb) Invalid = true;
  Background.Color2 = rgb;
  Background.Color2Out = ManagedRGB(Host, rgb);
}

void TVekSlide::SetBackgroundFile(const String& name) {
  // Folds the letters A to Z only: "Sky.JPG" and "sky.jpg" count as the same file, while names
  // that differ in the case of an accented letter count as different.
  auto lower = [](String s) {
    for (char16_t& c : s)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return s;
  };
  if (lower(Background.FileName) != lower(name)) Invalid = true;
  Background.FileName = name;
}

void TVekSlide::SetBackgroundSize(float percent) {
  if (Background.Size != percent) Invalid = true;
  Background.Size = percent;
}

void TVekSlide::SetBackground2(float blend, uint8_t kind, uint32_t color1, uint32_t color2, const String& file,
                               float size) {
  // A blend other than 0 makes NextChange answer with the current time, so frames are not skipped
  // while the second background is shown.
  Background2Blend = blend;
  Background2.Kind = kind;
  Background2.Color1 = color1;
  Background2.Color2 = color2;
  Background2.FileName = file;
  Background2.Size = size;
  ManageColors(Background2);
}

// With children A, B, splitter, C the layer is A and B. The pointers are borrowed; a caller that
// keeps them must take its own references, as SetLayerObjects does.
std::vector<TVekObject*> TVekSlide::BackgroundLayer() const {
  std::vector<TVekObject*> layer;
  for (const TRef<TVekObject>& c : Children) {
    if (c->IsSplitter) return layer;
    layer.push_back(c.Get());
  }
  return {};  // no splitter: no background layer
}

void TVekSlide::SetLayerObjects(TVekSlide* lowerSource, TVekSlide* upperSource) {
  auto fill = [](std::vector<TRef<TVekObject>>& list, TVekSlide* source) {
    // Cleared before filling, so a source without a splitter empties the list, while a null source
    // further down leaves its list as it was.
    list.clear();
    for (TVekObject* o : source->BackgroundLayer()) list.emplace_back(o);
  };
  if (lowerSource) fill(BackgroundObjects, lowerSource);
  if (upperSource) fill(Background2Objects, upperSource);
}

// ---- Time

double TVekSlide::GetTimeMark(int32_t kind) {
  switch (kind) {
    case 0:
      return Timing.Start;
    case 1:
      return Timing.EffectInEnd();
    case 2:
      return Timing.Stop;
    case 3:
      return Timing.VisibleEnd();
    default:
      OV_FAIL(u"Unknown slide time mark");
  }
}

void TVekSlide::SetTime(double time, bool recurse) {
  // time is show time. LocalTime counts from the slide's start, but the base class gets the show
  // time unchanged.
  LocalTime = time - Timing.Start;
  TVekObject::SetTime(time, recurse);
}

double TVekSlide::NextChange(double time) {
  // An effect slide or a blended second background may look different at once, whatever the key
  // frames say, so no later time can be promised.
  if (IsEffectSlide || Background2Blend != 0) return time;
  return ValuesNextChange(time);
}

void TVekSlide::SetTimeAndUpdate(double time, bool recurse) {
  // Repeating the last time costs nothing unless something was marked invalid in between.
  if (time == LastTime && !IsInvalid()) return;
  TVekObject::SetTimeAndUpdate(time, recurse);
  LastTime = time;
}

TBasis3D TVekSlide::GetParentTransform() {
  TBasis3D t{};
  // A slide has no parent object to be placed in, so it gets an upright basis at its own centre:
  // 1920 x 1080 puts the origin at (960, 540, 0).
  InitBasis3D(t, {NaturalSize.X / 2, NaturalSize.Y / 2, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  return t;
}

// ---- Display sizes

void TVekSlide::UpdateLayout(bool recurse) {
  // Sampling below moves the tree through its key times; a layout that arrives meanwhile must not
  // start another sampling. The reference size is fixed at the first layout with a valid size and
  // then stays, as the base for the display sizes.
  if (!Sampling) {
    if (ReferenceSize.X <= 0 || ReferenceSize.Y <= 0) ReferenceSize = NaturalSize;
    ComputeDisplaySizes(true);
  }
  TVekObject::UpdateLayout(recurse);
}

void TVekSlide::ComputeDisplaySizes(bool track) {
  if (SizesComputed) return;
  // Set before the work starts, so that a nested call returns at once. LoadSlide clears it again.
  SizesComputed = true;
  // Props counts from the slide's start and SetTimeAndUpdate expects show time: 500 into a slide
  // that starts at 10000 is saved as 10500.
  SavedTime = Props->LastTime + Timing.Start;
  KeyTimes.clear();
  CollectKeyTimes(KeyTimes);
  ResetExtents();
  // The destructor clears the flag even when sampling throws; otherwise later layouts would skip
  // the size computation for good.
  struct TSamplingScope {
    bool& flag;
    explicit TSamplingScope(bool& f) : flag(f) { flag = true; }
    ~TSamplingScope() { flag = false; }
  };
  {
    TSamplingScope scope(Sampling);
    for (double t : KeyTimes) {
      // The key times are relative to the slide, hence the added start. The extents are gathered
      // after each step, while the tree stands at that time.
      SetTimeAndUpdate(t + Timing.Start, true);
      // The host can break off a long sampling. The extents found so far are then used, and
      // SizesComputed stays set, so the rest is not made up for later.
      if (Host->LoadCallbackCheck()) break;
      for (const TRef<TVekObject>& c : Children) c->UpdateExtents();
    }
    // Brings the tree back to where it was before sampling, still under the flag. The scale read
    // below is therefore that of the saved time, not of the last key.
    SetTimeAndUpdate(SavedTime, true);
  }
  // Scale is in percent: 50 on a reference width of 1920 gives 960.
  DisplaySize = {static_cast<float>(GetScaleX() * ReferenceSize.X * 0.01),
                 static_cast<float>(GetScaleY() * ReferenceSize.Y * 0.01)};
  for (const TRef<TVekObject>& c : Children) c->UpdateDisplaySize(track, false);
}

// ---- Mouse

void TVekSlide::ResetMouseStates(TVekObject* object) {
  if (!object) return;
  // Only the look goes back to normal. MouseState is left alone, because it has to remember a
  // press until the release.
  if (object->IsButton() || object->IsText()) object->SetVisualState(0);
  for (const TRef<TVekObject>& c : object->Children) ResetMouseStates(c.Get());
}

TVekObject* TVekSlide::HandleMouse(TShiftState shift, int32_t x, int32_t y, int32_t button, uint8_t event,
                                   TVekActionInfo& action, bool enabled) {
  // Comes before every early return, so an object that the mouse has left, or a slide that was
  // disabled, loses its hover look.
  ResetMouseStates(this);
  action = EmptyActionInfo();
  // Events with other keys or buttons held are ignored; no key at all or the left button alone
  // passes.
  if (!enabled || (shift != 0 && shift != ssLeft)) return nullptr;
  TFloatPoint local{0, 0};
  // Objects marked transparent for clicks are refused by the filter, so the test does not stop at
  // them.
  TVekObject* hit = HitTest(static_cast<float>(x), static_cast<float>(y), local,
                            [](TVekObject* o) { return !o->TranspForClick; });
  if (!hit) return nullptr;
  TVekActionInfo info;
  TVekActionInfo::Parse(info, hit->Action);
  // A button or text without an action shows no hover or click look and is treated like an
  // ordinary object below.
  const bool visual = (hit->IsButton() || hit->IsText()) && info.Kind != vak_None;
  if (visual) {
    // Buttons pass the state on to their caption themselves.
    switch (event) {
      case mouseMove:
        // Moving with the left button held shows the clicked state, otherwise the hover state.
        hit->SetVisualState(shift == ssLeft ? 2 : 1);
        break;
      case mousePress:
        if (button == kLeftButton) {
          hit->SetVisualState(2);
          hit->SetMouseState(1);
        }
        break;
      case mouseRelease:
        if (button == kLeftButton) {
          hit->SetVisualState(1);
          // The action fires on release, and only if a press was noted on this same object.
          // Pressing on one object and releasing over another that saw no press does nothing.
          if (hit->MouseState != 0) action = info;
          hit->SetMouseState(0);
        }
        break;
      default:
        break;
    }
    return hit;
  }
  // Ordinary objects follow the same press and release rule, but without a change of look.
  if (event == mousePress) {
    hit->SetMouseState(1);
  } else if (event == mouseRelease) {
    if (hit->MouseState != 0) action = info;
    hit->SetMouseState(0);
  }
  return hit;
}

// ---- Drawing

namespace {

// No pixel of the picture's first level is less than opaque.
bool OpaquePicture(TImage& picture) {
  const TPixelFormat* format = picture.Params().PixelFormat;
  // A format without alpha settles it without decoding any pixels.
  if (format && !format->HasAlpha) return true;
  TBitmap* b = picture.Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>());
  // A picture that yields no pixels counts as not opaque, the cautious answer for
  // CoversViewOpaquely.
  if (!b || b->Width() < 1) return false;
  std::vector<uint32_t> row(static_cast<size_t>(b->Width()));
  for (int32_t y = 0; y < b->Height(); ++y) {
    b->GetPixels32(row, 0, 0, y, b->Width());
    for (uint32_t p : row)
      if (p >> 24 != 0xFF) return false;
  }
  return true;
}

// The picture's first level in 32 bits halved that many times, step by step
// with an area filter: every source pixel counts, so fine detail becomes its
// mean instead of a pattern of samples. The first halving is made as the
// picture decodes where its store can (no full-size level is kept). opaque
// says whether every pixel of the result is opaque. Nil when the picture
// has no pixels.
TRef<TDirectBitmap> HalvedBackground(TImage& picture, int32_t halvings, bool& opaque) {
  // This already counts as the first halving. halvings must therefore be at least 1, which
  // GetBackgroundImage checks before it calls.
  TRef<TDirectBitmap> small = picture.Store()->DecodeFirstLevelHalved(opaque);
  if (!small) {
    TBitmap* full = picture.Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>());
    if (!full) return nullptr;
    TRef<TDirectBitmap> copy;
    // The halving needs a direct bitmap; another class is copied into one, and copy keeps it alive
    // until the halving is done.
    auto* direct = dynamic_cast<TDirectBitmap*>(full);
    if (!direct) {
      copy = MakeRef<TDirectBitmap>(full->Width(), full->Height(), pfA8R8G8B8);
      copy->CopyFrom(full);
      direct = copy.Get();
    }
    small = HalvedBitmap32(*direct, &opaque);
  }
  // Starts at 1 because one halving is done: 3 halvings run this twice. Each step overwrites
  // opaque, so it ends up describing the bitmap returned.
  for (int32_t i = 1; i < halvings; ++i) small = HalvedBitmap32(*small, &opaque);
  return small;
}

// The view shows logical (x, y) at pixel (x, y) of its viewport.
bool OnePixelPerUnit(const TViewParams& v) {
  // Compares exactly: a viewport of 1920 x 1080 needs a logical rectangle from (0, 0) to (1920,
  // 1080) and no shift. The viewport itself may lie anywhere in the target.
  const float vw = static_cast<float>(v.Viewport.Right - v.Viewport.Left);
  const float vh = static_cast<float>(v.Viewport.Bottom - v.Viewport.Top);
  return vw > 0 && vh > 0 && v.LogicalRect.Left == 0 && v.LogicalRect.Top == 0 && v.LogicalRect.Right == vw &&
         v.LogicalRect.Bottom == vh && v.LogicalSize.X == vw && v.LogicalSize.Y == vh && v.Translation.X == 0 &&
         v.Translation.Y == 0 && v.ShiftX == 0 && v.ShiftY == 0;
}

}  // namespace

// corners run from top left over top right and bottom right to bottom left. Colour fills are drawn
// as one quad, a picture as tiles spread out from the slide's centre.
void TVekSlide::DrawBackground(T3DDrawer* drawer, const TSlideBackground& bg, uint8_t alpha,
                               const TFloatPoint* corners) {
  if (alpha == 0) return;
  // The quad reaches 2 units beyond the slide on each side: a slide from (0, 0) to (1920, 1080) is
  // filled from (-2, -2) to (1922, 1082). CoversViewOpaquely counts on the same margin.
  const T3DPoint c0{corners[0].X - 2, corners[0].Y - 2, 0};
  const TFloatPoint c1{corners[1].X + 2, corners[1].Y - 2};
  const TFloatPoint c3{corners[3].X - 2, corners[3].Y + 2};
  switch (bg.Kind) {
    case bgSolid:
    case bgGradient6:
    case bgGradient5: {
      TFilledQuadParams params;
      params.FillKind = bg.Kind == bgSolid ? 8 : bg.Kind == bgGradient6 ? 6 : 5;
      params.Color1 = ArgbOf(bg.Color1Out, alpha);
      params.Color2 = bg.Kind == bgSolid ? params.Color1 : ArgbOf(bg.Color2Out, alpha);
      // The colours carry the alpha; a gradient's opacity stays 100 so that
      // it is not applied a second time, a solid colour's is its alpha too,
      // as a solid quad's.
      if (bg.Kind == bgSolid) params.Opacity = static_cast<float>(alpha / 255.0 * 100);
      // Opaque, it covers what lies under it: no blending needed.
      params.Replace = alpha == 255;
      drawer->DrawFilledQuad(c0, {0, 0}, {c1.X - c0.X, c1.Y - c0.Y, 0}, {c3.X - c0.X, c3.Y - c0.Y, 0}, params);
      break;
    }
    case bgPicture: {
      float tw = 0, th = 0;
      TRef<TImage> picture = GetBackgroundImage(bg, tw, th);
      // Written as negated comparisons so that a NaN size is refused as well as zero and negative
      // ones; the sizes are divisors below.
      if (!picture || !(tw > 0) || !(th > 0) || !(NaturalSize.X > 0) || !(NaturalSize.Y > 0)) break;
      const double w = std::round(corners[1].X - corners[0].X), h = std::round(corners[3].Y - corners[0].Y);
      // Tile sizes are in the slide's natural units and are scaled to the size drawn: a tile of
      // 480 on a slide 1920 wide drawn at 960 becomes 240.
      const double sw = w * tw / NaturalSize.X, sh = h * th / NaturalSize.Y;
      const double pw = picture->Width(), ph = picture->Height();
      // Tiles needed on either side of the centre one. A width of 1920 with tiles of 500 gives
      // ceil(1.92) = 2, so five columns span 2500. The cap of 1000 keeps tiny tiles from
      // overflowing the integer or drawing without end.
      const int32_t n = static_cast<int32_t>(std::min(1000.0, std::ceil(NaturalSize.X / tw * 0.5)));
      const int32_t m = static_cast<int32_t>(std::min(1000.0, std::ceil(NaturalSize.Y / th * 0.5)));
      const double cx = (corners[0].X + corners[2].X) * 0.5, cy = (corners[0].Y + corners[2].Y) * 0.5;
      TTextureQuadParams params;
      params.Opacity = static_cast<float>(alpha / 255.0 * 100);
      if (BgLUT && drawer->Screen) {
        TColorGradeWrapper* wrapper = GradeWrapper(0, true);
        wrapper->UpdateTexture(drawer->Screen, 3, BgLUT.Get());
        params.Grading.Mode = 1;
        // Both lookups are the same texture, so it does not matter where between them the position
        // lies.
        params.Grading.Lookup1 = params.Grading.Lookup2 = wrapper->Texture.Get();
      }
      // Size of one picture pixel in drawn units. It uses the pixels of the picture at hand, so a
      // halved picture still fills the same tile.
      const T3DPoint ax{static_cast<float>(sw / pw), 0, 0}, ay{0, static_cast<float>(sh / ph), 0};
      // Through a view of one logical unit per pixel, tiles that reach no
      // pixel centre of the viewport (a quarter pixel's margin) are not
      // drawn: they would shade nothing.
      TFloatPoint view{0, 0};
      if (drawer->Screen && OnePixelPerUnit(drawer->Screen->GetViewState()))
        view = drawer->Screen->GetViewState().LogicalSize;
      auto outside = [&](double x, double y) {
        // view.X stays 0 unless the view is one to one, and then no tile is left out.
        return view.X > 0 && (x + sw / 2 <= 0.25 || x - sw / 2 >= view.X - 0.25 || y + sh / 2 <= 0.25 ||
                              y - sh / 2 >= view.Y - 0.25);
      };
      for (int32_t j = -m; j <= m; ++j)
        for (int32_t i = -n; i <= n; ++i) {
          if (outside(cx + i * sw, cy + j * sh)) continue;
          const T3DPoint at{static_cast<float>(cx + i * sw), static_cast<float>(cy + j * sh), 0};
          // The picture's centre is the pivot and lands on the tile's centre.
          drawer->DrawTextureQuad(picture.Get(), at, {static_cast<float>(pw / 2), static_cast<float>(ph / 2)}, ax,
                                  ay, params);
        }
      break;
    }
    default:
      break;
  }
}

TRef<TImage> TVekSlide::GetBackgroundImage(const TSlideBackground& bg, float& tileWidth, float& tileHeight) {
  // Zeroed first, so that the early failures below leave no tile size. A failed halving returns
  // nil after the sizes are set, so callers must check the picture too.
  tileWidth = tileHeight = 0;
  String& key = bgKey_;
  // The size belongs to the key because it decides how often the picture is halved. The string is
  // a member so that its buffer can be reused from frame to frame.
  key.assign(u"SlideBg: ").append(FloatToPropStr(bg.Size)).append(u":").append(bg.FileName);
  TRef<TImage> picture;
  for (size_t i = 0; i < BgImages.size() && i < bgKeys_.size(); ++i)
    if (bgKeys_[i] == key) picture = BgImages[i];
  TRef<TImage> loaded;
  if (!picture) {
    if (!Host) return nullptr;
    // A name once found missing is not asked for or logged again by this slide.
    if (std::find(bgMissing_.begin(), bgMissing_.end(), bg.FileName) != bgMissing_.end()) return nullptr;
    loaded = Host->GetImage(bg.FileName);
    if (loaded && loaded->Store()->FindByClass<TPlaceholderPicture>()) {
      // No tiles stand in for a missing picture: the slide's colour shows.
      bgMissing_.push_back(bg.FileName);
      GetCurrentLog()->Write(u"Slide background picture not found: " + bg.FileName);
      return nullptr;
    }
    if (!loaded || loaded->Width() <= 0 || loaded->Height() <= 0) return nullptr;
    BgLUT = nullptr;
    TColorProfile* own = loaded->Params().ColorProfile.Get();
    if (!ColorManagementDisabled() && own) {
      if (TRef<TColorTransform> t = CreateColorTransform(own, Host->ColorProfile)) {
        TRef<TSysBitmap> lut = CreateSysBitmap(LUTWidth, LUTRows, pfR8G8B8);
        // An identity table run through the transform holds the managed colour for each entry, so
        // the drawing can map colours by lookup and the picture's own pixels stay as they are.
        FillIdentityLUT(*lut);
        t->Transform(lut.Get());
        BgLUT = lut;
      }
    }
  }
  TImage* source = picture ? picture.Get() : loaded.Get();
  const double w = NaturalSize.X, h = NaturalSize.Y, pw = source->Width(), ph = source->Height();
  double tw = 0, th = 0;
  // At 100 percent one tile covers the slide and keeps the picture's proportions. A square picture
  // on 1920 x 1080 gives 1920 x 1920; one of 4000 x 1000 gives 4320 x 1080.
  if (w / h >= pw / ph) {
    tw = bg.Size / 100.0 * w;
    th = tw * ph / pw;
  } else {
    th = bg.Size / 100.0 * h;
    tw = th * pw / ph;
  }
  tileWidth = static_cast<float>(tw);
  tileHeight = static_cast<float>(th);
  // A picture from the cache leaves here, with its tile size worked out anew from the current
  // slide size.
  if (picture) return picture;
  int32_t sw = loaded->Width(), sh = loaded->Height();
  int32_t halvings = 0;
  // Halves while the picture is at least twice the tile in both directions. For 4000 x 3000 and a
  // tile of 960 x 720 it goes to 2000 x 1500 and 1000 x 750, then stops at 2 halvings. Rounding up
  // keeps the sides at 1 or more, and the last test ends the loop for tiles under half a pixel.
  while (2 * tw <= sw && 2 * th <= sh && (sw > 1 || sh > 1)) {
    sw = (sw + 1) / 2;
    sh = (sh + 1) / 2;
    ++halvings;
  }
  if (halvings > 0) {
    bool opaque = false;
    TRef<TDirectBitmap> small = HalvedBackground(*loaded, halvings, opaque);
    if (!small) return nullptr;
    // Once its tiles hold it, the halved picture keeps no pixels: a tile
    // filled again (its texture lost with the device) has it made again from
    // the file.
    TRef<TVekFileAccessor> accessor = Host->Accessor;
    const String file = bg.FileName;
    // Captures copies and a counted accessor, not the slide, so the store can still call it after
    // the slide is gone.
    auto remake = [accessor, file, halvings]() -> TRef<TSysBitmap> {
      GetCurrentLog()->Write(u"Slide background picture made again: " + file);
      TRef<TImage> again = accessor ? TVekFileAccessor::GetImage(accessor.Get(), file) : nullptr;
      bool opaque = false;
      TRef<TDirectBitmap> b = again ? HalvedBackground(*again, halvings, opaque) : nullptr;
      return b ? MakeRef<TSysDirectWrapper>(b.Get(), true) : nullptr;
    };
    auto store = MakeRef<TRemakeBitmapStore>(key, MakeRef<TSysDirectWrapper>(small.Get(), true).Get(), remake);
    picture = MakeRef<TImage>(store.Get());
    // Known from the halving, while the pixels are at hand.
    opaqueChecked_ = picture;
    opaque_ = opaque;
  } else {
    picture = loaded;
  }
  // Two entries are enough for both backgrounds of a slide. The oldest one loaded goes first, and
  // the two lists must change together because they are matched by index.
  if (BgImages.size() > 1) {
    BgImages.erase(BgImages.begin());
    bgKeys_.erase(bgKeys_.begin());
  }
  BgImages.push_back(picture);
  bgKeys_.push_back(key);
  return picture;
}

bool TVekSlide::CoversViewOpaquely(T3DDrawer* drawer) {
  // Answers true only when the background surely hides all that lies under it, and false in doubt.
  // A slide with an effect source draws no background in Draw, so it cannot cover anything.
  if (EffectSource || !drawer || !drawer->Screen) return false;
  const TViewParams v = drawer->Screen->GetViewState();
  if (!OnePixelPerUnit(v)) return false;
  const float vw = v.LogicalSize.X, vh = v.LogicalSize.Y;
  switch (Background.Kind) {
    case bgSolid:
    case bgGradient5:
    case bgGradient6:
      break;
    case bgPicture: {
      float tw = 0, th = 0;
      TRef<TImage> picture = GetBackgroundImage(Background, tw, th);
      if (!picture || BgLUT) return false;
      // Checking pixels is slow, so the answer is kept for the last picture checked. The kept
      // reference also stops another picture from taking over its address and matching by chance.
      if (opaqueChecked_ != picture) {
        opaqueChecked_ = picture;
        opaque_ = OpaquePicture(*picture);
      }
      if (!opaque_) return false;
      break;
    }
    default:
      return false;
  }
  // The background reaches 2 pixels beyond the corners (see DrawBackground).
  TFloatPoint c[4];
  GetScreenCorners(c, 4, 0);
  // The sides must be exactly upright and level, so a rotated slide is refused even if it would
  // cover the view.
  return c[0].X == c[3].X && c[1].X == c[2].X && c[0].Y == c[1].Y && c[3].Y == c[2].Y && c[0].X - 2 <= 0 &&
         c[0].Y - 2 <= 0 && c[1].X + 2 >= vw && c[3].Y + 2 >= vh;
}

// Works from back to front. The second background with its objects is prepared in a layer first,
// then the first background and its objects are drawn, the second is blended over them, and the
// slide's children come last.
bool TVekSlide::Draw(T3DDrawer* drawer) {
  TFloatPoint corners[4];
  GetScreenCorners(corners, 4, 0);
  const TViewParams kept = drawer->Screen ? drawer->Screen->GetViewState() : drawer->CurrentView;
  if (!EffectSource) {
    // Weight of the first background: a blend of 0.25 gives 191, and the second is laid over it
    // with 255 - 191 = 64. The first is still drawn in full, so the mix needs no alpha of its own
    // there.
    const uint8_t a = static_cast<uint8_t>(TruncToInt32((1 - Background2Blend) * 255));
    TRef<TRenderTargetTexture> layer;
    if (!Background2Objects.empty()) layer = drawer->BeginSlideLayer();
    // Without a layer target (out of GPU memory) nothing was pushed, so
    // nothing is popped: the second background is drawn as without objects.
    if (layer) {
      // The layer target takes the view of its own size: the background is
      // drawn through the slide's view like the layer's objects.
      if (drawer->Screen) drawer->Screen->SetView(T3DDrawer::MakeView(kept));
      // Opaque inside the layer, because DrawSlideLayer applies the blend once to background and
      // objects together.
      DrawBackground(drawer, Background2, 255, corners);
      for (const TRef<TVekObject>& o : Background2Objects) drawer->DrawRoot(o.Get(), T3DDrawer::MakeView(kept));
      drawer->EndSlideLayer();
    }
    // The layer set a view of its own; what follows is drawn through the caller's view again.
    if (drawer->Screen) drawer->Screen->SetView(kept);
    DrawBackground(drawer, Background, 255, corners);
    for (const TRef<TVekObject>& o : BackgroundObjects) {
      // Centre the other slide's size in the view.
      TViewParams view = kept;
      const TFloatPoint size = o->GetSlide()->NaturalSize;
      const float w = static_cast<float>(kept.Viewport.Right - kept.Viewport.Left);
      const float h = static_cast<float>(kept.Viewport.Bottom - kept.Viewport.Top);
      view.LogicalSize = size;
      // A slide of 1280 x 720 in a viewport of 1920 x 1080 is shifted by (320, 180) from the
      // viewport's corner.
      view.Translation = {static_cast<float>(kept.Viewport.Left + (w - size.X) * 0.5),
                          static_cast<float>(kept.Viewport.Top + (h - size.Y) * 0.5)};
      drawer->DrawRoot(o.Get(), view);
    }
    if (layer)
      drawer->DrawSlideLayer(layer.Get(), static_cast<uint8_t>(255 - a), kept);
    else
      DrawBackground(drawer, Background2, static_cast<uint8_t>(255 - a), corners);
  }
  UpdateState(false);
  size_t first = 0;
  // While effect slides are rendered, the children up to the first splitter are left out, the same
  // ones that BackgroundLayer lends. Without a splitter first stays 0 and all children are drawn.
  if (drawer->RenderingEffectSlides && EffectSource) {
    for (size_t i = 0; i < Children.size(); ++i)
      if (Children[i]->IsSplitter) {
        first = i + 1;
        break;
      }
  }
  for (size_t i = first; i < Children.size(); ++i) drawer->DrawRoot(Children[i].Get(), kept);
  return true;
}

void TVekSlide::PrepareResources(T3DDrawer* drawer) {
  // Runs once per drawer; a device that is not ready leaves LastPrepared alone, so a later call
  // tries again.
  if (!drawer->DeviceReady() || LastPrepared == drawer) return;
  // A failed preparation is not retried for this drawer.
  try {
    UpdateLayout(true);
    if (Background.Kind == bgPicture) {
      float tw = 0, th = 0;
      if (TRef<TImage> picture = GetBackgroundImage(Background, tw, th)) drawer->PrefetchTexture(picture.Get(), {});
    }
    TVekObject::PrepareResources(drawer);
  } catch (const std::exception&) {
  }
  // Stands outside the try, so the transition is prepared even when the content failed. An
  // exception from here reaches the caller and leaves LastPrepared unset.
  PrepareTransition(drawer);
  LastPrepared = drawer;
}

void TVekSlide::PrepareTransition(T3DDrawer* drawer) {
  if (!Transition || !Transition->Effect || Transition->Effect->Kind != TVekEffect::kCustomSlideEffect) return;
  const TRect rect = drawer->GetViewportRect();
  // The filter is made on first need and kept. If none can be made it stays null, and the cast
  // below then skips the rest.
  if (!Transition->Filter) {
    TRef<TDrawFilter> made =
        CreateTransitionFilter(rect, Transition->Effect.Get(), Transition->Time, Transition->SmoothLine, this);
    if (made) made->OutRect = rect;
    Transition->Filter = made;
  }
  if (auto* custom = dynamic_cast<TSlideEffFilter*>(Transition->Filter.Get())) {
    custom->Rect = rect;
    custom->OutRect = rect;
    // Writes the current progress back once the rectangles are up to date; the transition does not
    // advance here.
    custom->SetProgress(static_cast<float>(custom->Progress()));
    custom->PrepareResources(drawer);
  }
}

void TVekSlide::Dispose() {
  // Goes first because its filter was created with a pointer to this slide.
  Transition = nullptr;
  BgImages.clear();
  bgKeys_.clear();
  BgLUT = nullptr;
  BackgroundObjects.clear();
  Background2Objects.clear();
  KeyTimes.clear();
  // The base class is disposed of while Props still points to a live object; Props is cleared
  // next, before ownProps_ gives up the slide's reference.
  TVekObject::Dispose();
  Props = nullptr;
  ownProps_ = nullptr;
  ProjectNode = nullptr;
  SlideNode = nullptr;
  TimesNode = nullptr;
}
