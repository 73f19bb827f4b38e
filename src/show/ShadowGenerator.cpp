/*
 * Turns shadow settings into a cache name and back, paints and blurs the picture such a name asks
 * for, and fetches, compares and draws it for an object. On the object side a TShadow adapts its
 * settings, asks the cache function for the image by name and later places it as a quad. On the
 * generator side BuildSource paints a reduced alpha bitmap and Blur passes it to the producer. The
 * reduction is not stored with the image: rendering, placement and drawing each work it out again
 * with ReduceShadowSize, so they must feed it the same sizes or radius, offset and scale stop
 * fitting the picture.
 */
#include "show/ShadowGenerator.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/ovBitmapLimits.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "show/GeneratedNameFields.h"

namespace {

// Deeper levels of a picture within the size limits are 1 x 1.
constexpr int32_t kMaxShadowMipLevel = 16;
// Far beyond what sizes within the limits need; only a guard.
constexpr int32_t kMaxReduceLevels = 30;

// A field written directly leaves an old name behind, because ShadowName and SameShadowParams
// rebuild NameCache only when it is empty.
template <class T>
void SetField(TShadowParams& p, T& field, const T& v) {
  if (field == v) return;
  field = v;
  p.NameCache.clear();
}

bool SameRect(const TFloatRect& a, const TFloatRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// Two decimals bound how finely names tell settings apart: 1.231 and 1.234 are both written as
// 1.23 and so share one bitmap.
std::string Num(float v) { return FormatTrimmedFixed(v, 2); }

// Delphi-style Round: to nearest, ties to even; out of range gives the
// indefinite value, which no size check lets through.
int32_t RoundI(double v) { return RoundHalfEven32(v); }

// c copied into t (levels 0) or halved levels times into it, each step a
// 2 x 2 box.
void CopyOrHalve(TSysBitmap& c, TSysBitmap& t, int32_t levels) {
  if (levels == 0) {
    t.CopyRect(TRect{0, 0, t.Width(), t.Height()}, &c, TPoint{0, 0});
    return;
  }
  TRef<TSysBitmap> from(&c);
  // Makes levels - 1 intermediate bitmaps; the last halving goes straight into t, whose size the
  // caller has rounded itself. With levels 2 a 1000 x 800 picture passes through one 500 x 400
  // step. A side that would shift down to 0 is held at 1.
  for (int32_t j = 1; j < levels; ++j) {
    TRef<TSysBitmap> next =
        CreateSysDirectBitmap(std::max(c.Width() >> j, 1), std::max(c.Height() >> j, 1), DefaultPixelFormat);
    HalveBitmap32(*from, *next);
    from = next;
  }
  HalveBitmap32(*from, t);
}

}  // namespace

void SetShadowRect(TShadowParams& p, const TFloatRect& v) {
  if (SameRect(p.Rect, v)) return;
  p.Rect = v;
  p.NameCache.clear();
}
void SetShadowSize(TShadowParams& p, float v) { SetField(p, p.Size, v); }
void SetShadowMarginAlpha(TShadowParams& p, uint8_t v) { SetField(p, p.MarginAlpha, v); }
void SetShadowMargin(TShadowParams& p, const TFloatPoint& v) {
  if (p.Margin.X == v.X && p.Margin.Y == v.Y) return;
  p.Margin = v;
  p.NameCache.clear();
}
void SetShadowContour(TShadowParams& p, int32_t v) { SetField(p, p.Contour, v); }
void SetShadowAlphaFrom(TShadowParams& p, uint8_t v) { SetField(p, p.AlphaFrom, v); }
void SetShadowAlphaTo(TShadowParams& p, uint8_t v) { SetField(p, p.AlphaTo, v); }
void SetShadowGradientKind(TShadowParams& p, uint8_t v) { SetField(p, p.GradientKind, v); }
void SetShadowMipLevel(TShadowParams& p, int32_t v) { SetField(p, p.MipLevel, v); }
void SetShadowPerGlyph(TShadowParams& p, bool v) { SetField(p, p.PerGlyph, v); }

// The order of the fields is the format: ParseShadowName reads them back by index, so both must
// change together. RectOnly and Shadow3D are not written, so a parsed name leaves them false.
String ShadowNamePrefix(const TShadowParams& p) {
  const std::string s = Num(p.Rect.Left) + ":" + Num(p.Rect.Top) + ":" + Num(p.Rect.Right) + ":" +
                        Num(p.Rect.Bottom) + ":" + Num(p.Margin.X) + ":" + Num(p.Margin.Y) + ":" +
                        FormatInt(p.MarginAlpha) + ":" + Num(p.Size) + ":" + FormatInt(p.Contour) + ":" +
                        FormatInt(p.GradientKind) + ":" + FormatInt(p.AlphaFrom) + ":" + FormatInt(p.AlphaTo) +
                        ":" + FormatInt(p.MipLevel) + ":" + (p.PerGlyph ? "1" : "0") + ":";
  return String(kShadowPrefix) + FromUTF8(s);
}

// FileName is appended on each call and not cached, so changing it needs no clearing of NameCache.
String ShadowName(TShadowParams& p) {
  if (p.NameCache.empty()) p.NameCache = ShadowNamePrefix(p);
  return p.NameCache + p.FileName;
}

void ParseShadowName(TShadowParams& p, StringView name) {
  p = TShadowParams{};
  const size_t prefix = std::char_traits<char16_t>::length(kShadowPrefix);
  const std::vector<String> f = SplitNameFields(name, prefix, false, 14);
  // A missing field keeps the value the struct starts with, while a field that is present but
  // unreadable is set explicitly, since the two can differ: MarginAlpha is 0 when missing and 255
  // when unreadable.
  auto single = [&](size_t i, float& v) {
    if (i < f.size() && !ReadNameSingle(f[i], v)) v = 0;
  };
  // Larger numbers wrap instead of failing: 256 becomes 0, and a signed -1 becomes 255, which as a
  // gradient kind lies above 8 and makes FillAlphaGradient draw nothing.
  auto byte = [&](size_t i, uint8_t& v, uint8_t def, bool isSigned) {
    if (i >= f.size()) return;
    int32_t s = 0;
    uint32_t u = 0;
    if (isSigned ? ReadNameInt32(f[i], s) : ReadNameUInt32(f[i], u))
      v = static_cast<uint8_t>(isSigned ? static_cast<uint32_t>(s) : u);  // the low eight bits
    else
      v = def;
  };
  auto int32 = [&](size_t i, int32_t& v) {
    if (i < f.size() && !ReadNameInt32(f[i], v)) v = 0;
  };
  single(0, p.Rect.Left);
  single(1, p.Rect.Top);
  single(2, p.Rect.Right);
  single(3, p.Rect.Bottom);
  single(4, p.Margin.X);
  single(5, p.Margin.Y);
  byte(6, p.MarginAlpha, 255, false);
  single(7, p.Size);
  int32(8, p.Contour);
  byte(9, p.GradientKind, 8, true);
  byte(10, p.AlphaFrom, 0, false);
  byte(11, p.AlphaTo, 0, false);
  int32(12, p.MipLevel);
  p.PerGlyph = f.size() > 13 && f[13] == u"1";
  if (f.size() > 14) p.FileName = f[14];
  p.NameCache.clear();
}

// RectOnly needs its own test because the name does not carry it. FileName is left out of the
// comparison, and both arguments may have their NameCache filled on the way.
bool SameShadowParams(TShadowParams& a, TShadowParams& b) {
  if (a.RectOnly != b.RectOnly) return false;
  if (a.NameCache.empty()) a.NameCache = ShadowNamePrefix(a);
  if (b.NameCache.empty()) b.NameCache = ShadowNamePrefix(b);
  return a.NameCache == b.NameCache;
}

// The factor is the root of 40000 over the area with margins. An 800 x 200 shape without margin
// has area 160000, so k is 0.5 and it becomes 400 x 100; each box of ratio 4:1 ends up near that
// size. The blur Size is not touched here, CreateForShape converts it separately.
bool NormaliseShadowParams(TShadowParams& p) {
  OV_ASSERT(p.Rect.Left == 0 && p.Rect.Top == 0, u"NormaliseShadowParams: Rect must start at (0, 0)");
  const double area = (static_cast<double>(p.Rect.Right) + 2.0 * p.Margin.X) *
                      (static_cast<double>(p.Rect.Bottom) + 2.0 * p.Margin.Y);
  // Written as a negated comparison so that a NaN area is turned away as well as zero and negative
  // ones.
  if (!(area > 0) || !std::isfinite(area)) return false;
  const double k = std::sqrt(40000.0 / area);
  auto scale = [k](float v) { return static_cast<float>(RoundHalfEven64(v * k)); };
  p.Rect.Right = scale(p.Rect.Right);
  p.Rect.Bottom = scale(p.Rect.Bottom);
  p.Margin.X = scale(p.Margin.X);
  p.Margin.Y = scale(p.Margin.Y);
  p.NameCache.clear();
  return true;
}

// Both sides are halved together, so the aspect ratio stays. 2000 x 1000 is above the area limit
// and becomes 1000 x 500 with factor 2 and levels 1. 40000 x 10 passes the area test but not the
// side test, and becomes 10000 x 2.5 with factor 4. The sides may end up fractional; callers round
// them.
int32_t ReduceShadowSize(float& w, float& h, int32_t& levels) {
  levels = 0;
  // Halving infinity gives infinity again, so without this test the loops would run up to
  // kMaxReduceLevels and answer a meaningless factor.
  if (!std::isfinite(w) || !std::isfinite(h)) return 1;
  int32_t factor = 1;
  auto halve = [&] {
    w /= 2;
    h /= 2;
    factor *= 2;
    ++levels;
  };
  while (static_cast<double>(w) * h > 700000 && levels < kMaxReduceLevels) halve();
  while ((w > 10000 || h > 10000) && levels < kMaxReduceLevels) halve();
  return factor;
}

// A stop request ends only the fill. As rows are drawn from the bottom up, the upper ones then
// keep what the bitmap held before, which in BuildSource is the margin fill.
void FillAlphaGradient(TSysBitmap& b, uint8_t from, uint8_t to, uint8_t kind, const TResampleCallback& cancel,
                       TRefObject* owner) {
  OV_ASSERT(BitmapBytesPerPixel(b) == 4, u"FillAlphaGradient: 32-bit bitmap expected");
  if (kind > 8) return;
  const int32_t w = b.Width(), h = b.Height();
  const int32_t a = from, dz = static_cast<int32_t>(to) - from;
  for (int32_t y = h - 1; y >= 0; --y) {
    auto* row = reinterpret_cast<uint32_t*>(b.ScanLine(y));
    for (int32_t x = 0; x < w; ++x) {
      // The numerator stays below the denominator, so the end value `to` is approached but not
      // reached unless it equals `from`. Solid keeps 0 / 1 and thus uses `from` alone.
      int32_t num = 0, den = 1;
      switch (kind) {
        case 0: num = x + y, den = w + h; break;
        case 1: num = (w - 1 - x) + y, den = w + h; break;
        case 2: num = (w - 1 - x) + (h - 1 - y), den = w + h; break;
        case 3: num = x + (h - 1 - y), den = w + h; break;
        case 4: num = h - 1 - y, den = h; break;
        case 5: num = y, den = h; break;
        case 6: num = x, den = w; break;
        case 7: num = w - 1 - x, den = w; break;
        default: break;  // solid
      }
      // The product is taken before the division, as num / den alone would be 0. From 0 to 255
      // across a width of 4, kind 6 gives the alphas 0, 63, 127 and 191.
      const uint32_t alpha = static_cast<uint8_t>(a + dz * num / den);  // truncates toward zero
      row[x] = alpha << 24;
    }
    if (cancel) {
      bool stop = false;
      cancel(owner, stop);
      if (stop) return;
    }
  }
}

void HalveBitmap32(TSysBitmap& source, TSysBitmap& target) {
  OV_ASSERT(BitmapBytesPerPixel(source) == 4 && BitmapBytesPerPixel(target) == 4, u"HalveBitmap32: 32-bit bitmaps");
  const int32_t sw = source.Width(), sh = source.Height();
  if (sw < 1 || sh < 1) return;
  for (int32_t y = 0; y < target.Height(); ++y) {
    // The clamp covers odd sizes and targets that were rounded up: for a source 5 rows high,
    // target row 2 would read rows 4 and 5 and reads row 4 twice instead.
    const uint8_t* r0 = source.ScanLine(std::min(2 * y, sh - 1));
    const uint8_t* r1 = source.ScanLine(std::min(2 * y + 1, sh - 1));
    uint8_t* out = target.ScanLine(y);
    for (int32_t x = 0; x < target.Width(); ++x) {
      const size_t x0 = static_cast<size_t>(std::min(2 * x, sw - 1)) * 4;
      const size_t x1 = static_cast<size_t>(std::min(2 * x + 1, sw - 1)) * 4;
      // Adding 2 before the shift rounds to nearest: the samples 1, 1, 0, 0 give 1 and not 0.
      for (int c = 0; c < 4; ++c)
        out[4 * x + c] = static_cast<uint8_t>((r0[x0 + c] + r0[x1 + c] + r1[x0 + c] + r1[x1 + c] + 2) >> 2);
    }
  }
}

// The geometric mean gives one length for unequal axes, so lengths 2 and 8 count as 4. Z is
// ignored.
float AxisLengthMean(const T3DPoint& axisU, const T3DPoint& axisV) {
  const double u = std::hypot(static_cast<double>(axisU.X), axisU.Y);
  const double v = std::hypot(static_cast<double>(axisV.X), axisV.Y);
  return static_cast<float>(std::sqrt(u * v));
}

T3DPoint ShadowOffset(const T3DPoint& origin, const T3DPoint& axisU, const T3DPoint& axisV, float angle,
                      float distance, float scale, bool is3D) {
  const double a = angle * 0.017453292519943295;
  // With axes of length 1, distance 10 and scale 200 the shift is 1 x 10 x 200 x 0.01 = 20; at 90
  // degrees it goes entirely into the second direction.
  const double d = static_cast<double>(AxisLengthMean(axisU, axisV)) * distance * scale * 0.01;
  const double c = std::cos(a) * d, s = std::sin(a) * d;
  if (!is3D)
    return {static_cast<float>(origin.X + c), static_cast<float>(origin.Y + s), origin.Z};
  // The axes' length is already contained in d, so only their directions may be used here;
  // unscaled axes would count it twice.
  auto unit = [](const T3DPoint& v) {
    const double len = std::sqrt(static_cast<double>(v.X) * v.X + static_cast<double>(v.Y) * v.Y +
                                 static_cast<double>(v.Z) * v.Z);
    const double k = len > 0 ? 1 / len : 0;  // a zero axis stays zero
    return std::array<double, 3>{v.X * k, v.Y * k, v.Z * k};
  };
  const auto u = unit(axisU), v = unit(axisV);
  return {static_cast<float>(origin.X + c * u[0] + s * v[0]), static_cast<float>(origin.Y + c * u[1] + s * v[1]),
          static_cast<float>(origin.Z + c * u[2] + s * v[2])};
}

// The border is measured in reduced image pixels and scaled back by f and the mip factor. A
// content of 2000 x 1000 is reduced to 1000 x 500; with a 1040 x 540 image at mip level 1 the
// border of 20 becomes 20 x 2 x 2 = 80, and Scale is 4.
TShadowPlacement ShadowPlacement(int32_t imageWidth, int32_t imageHeight, int32_t width, int32_t height,
                                 int32_t mipLevel) {
  const float m = std::ldexp(1.0f, std::clamp(mipLevel, 0, kMaxShadowMipLevel));
  float w = static_cast<float>(width), h = static_cast<float>(height);
  int32_t levels = 0;
  const float f = static_cast<float>(ReduceShadowSize(w, h, levels));
  return {{(imageWidth - w) * 0.5f * f * m, (imageHeight - h) * 0.5f * f * m}, f * m};
}

TShadowGenerator::TShadowGenerator(TResampleCallback loadCallback)
    : Producer(MakeRef<TShadowProducer>(std::move(loadCallback))) {}

TRef<TSysBitmap> TShadowGenerator::BuildSource(const TShadowParams& p, const TShadowImageSource& images) {
  const double rw = static_cast<double>(p.Rect.Right) - p.Rect.Left;
  const double rh = static_cast<double>(p.Rect.Bottom) - p.Rect.Top;
  const double fullW = rw + 2.0 * p.Margin.X, fullH = rh + 2.0 * p.Margin.Y;
  if (!std::isfinite(fullW) || !std::isfinite(fullH) || !(fullW > 0) || !(fullH > 0)) return nullptr;
  // The full size is checked in 64 bits before the reduction, so an oversized shape is refused
  // even if halving would bring it within the limits.
  if (!BitmapSizeAllowed(RoundHalfEven64(fullW), RoundHalfEven64(fullH))) return nullptr;
  float w = static_cast<float>(fullW), h = static_cast<float>(fullH);
  int32_t levels = 0;
  const int32_t f = ReduceShadowSize(w, h, levels);
  const int32_t bw = RoundI(w), bh = RoundI(h);
  if (!BitmapSizeAllowed(bw, bh)) return nullptr;

  TRef<TSysBitmap> b = CreateSysDirectBitmap(bw, bh, DefaultPixelFormat);
  FillSysBitmapRect(*b, TRect{0, 0, bw, bh}, static_cast<uint32_t>(p.MarginAlpha) << 24);
  // The content's place in the reduced bitmap: with w 1000, a margin of 40 and f 2 it runs from 20
  // to 980.
  const TRect inner{RoundI(p.Margin.X / f), RoundI(p.Margin.Y / f), RoundI(w - p.Margin.X / f),
                    RoundI(h - p.Margin.Y / f)};

  if (p.FileName == kShadowNoFile) {
    // A gradient covers the whole bitmap and replaces the margin fill; only the 255/255 case
    // paints inner alone and leaves MarginAlpha around it.
    if (p.AlphaFrom != 255 || p.AlphaTo != 255)
      FillAlphaGradient(*b, p.AlphaFrom, p.AlphaTo, p.GradientKind, Producer->Callback, this);
    else
      FillSysBitmapRect(*b, inner, 0xFF000000u);
    return b;
  }

  // A picture that cannot be had leaves only the margin fill.
  TRef<TImage> image = images ? images(p.FileName) : nullptr;
  if (!image) return b;
  const int32_t level = std::clamp(p.MipLevel, 0, kMaxShadowMipLevel);
  auto* bitmap = dynamic_cast<TSysBitmap*>(
      image->Store()->GetBitmap(level, DefaultPixelFormat, BitmapClassOf<TSysBitmap>()));
  if (!bitmap) return b;
  // The crop is cut to the picture: a rectangle reaching beyond it reads
  // only what is there.
  const TRect crop{std::max(RoundI(p.Rect.Left), 0), std::max(RoundI(p.Rect.Top), 0),
                   std::min(RoundI(p.Rect.Right), bitmap->Width()), std::min(RoundI(p.Rect.Bottom), bitmap->Height())};
  // A rectangle entirely outside the picture leaves nothing to copy, so the result is the plain
  // margin fill, as for a missing picture.
  if (crop.Right <= crop.Left || crop.Bottom <= crop.Top) return b;
  TRef<TSysBitmap> c = MakeRef<TCropBitmap>(crop, bitmap, false);

  TRef<TSysBitmap> t = b;
  // HalveBitmap32 writes its entire target, so halving straight into b would overwrite the margin.
  // With a margin the content is therefore reduced in a bitmap of its own and then copied into
  // inner.
  if (p.Margin.X > 0 || p.Margin.Y > 0) {
    const int32_t tw = RoundI(rw / f), th = RoundI(rh / f);
    if (!BitmapSizeAllowed(tw, th)) return b;
    t = CreateSysDirectBitmap(tw, th, DefaultPixelFormat);
  }
  CopyOrHalve(*c, *t, levels);
  if (t != b) b->CopyRect(inner, t.Get(), TPoint{0, 0});
  return b;
}

TRef<TImage> TShadowGenerator::Blur(TSysBitmap* source, const TShadowParams& p, int32_t factor) {
  // The source was reduced by factor, so the radius shrinks with it. Size 20 at factor 2 gives
  // radius 10 and a border of ceil(2.5 x 11) = 28, so a source 1000 wide is checked as 1056.
  const double radius = static_cast<double>(p.Size) / factor;
  // The blurred picture grows by the shadow's border on every side.
  const double border = std::ceil(2.5 * (std::max(radius, 0.0) + 1));
  // A NaN size passes through std::max and is caught here; the cap at 1e12 keeps the conversion to
  // 64 bits in range.
  if (!std::isfinite(border) ||
      !BitmapSizeAllowed(static_cast<int64_t>(std::min(source->Width() + 2 * border, 1e12)),
                         static_cast<int64_t>(std::min(source->Height() + 2 * border, 1e12))))
    return nullptr;
  // ShadowName may fill the cache of its argument, so it works on a copy of the const settings.
  TShadowParams named = p;
  TRef<TImage> image = ImageFromBitmapHook()(source, false, ShadowName(named));
  // The producer is shared by all renderings of this generator, so its settings must be written
  // before each Render, and two blurs must not overlap.
  Producer->Radius = radius;
  Producer->Color = 0xFFFFFFFFu;
  Producer->GetCurves().SetPreset(p.Contour);
  return Producer->Render(image.Get());
}

TRef<TImage> TShadowGenerator::Render(const TShadowParams& p, const TShadowImageSource& images) {
  TRef<TSysBitmap> source = BuildSource(p, images);
  if (!source) return nullptr;
  const double rw = static_cast<double>(p.Rect.Right) - p.Rect.Left + 2.0 * p.Margin.X;
  const double rh = static_cast<double>(p.Rect.Bottom) - p.Rect.Top + 2.0 * p.Margin.Y;
  // BuildSource does not hand out its factor. These sums repeat its own, and must follow any
  // change there, or the blur radius no longer suits the bitmap's scale.
  float w = static_cast<float>(rw), h = static_cast<float>(rh);
  int32_t levels = 0;
  const int32_t f = ReduceShadowSize(w, h, levels);
  return Blur(source.Get(), p, f);
}

TRef<TImage> TShadowGenerator::RenderGlyphs(const TShadowParams& p, const std::vector<TRef<TImage>>& glyphs) {
  TRef<TShadowList> list = MakeRef<TShadowList>();
  const int32_t level = std::clamp(p.MipLevel, 0, kMaxShadowMipLevel);
  for (const TRef<TImage>& glyph : glyphs) {
    TRef<TShadow> shadow = MakeRef<TShadow>();
    shadow->AssignParams(p);
    // The entry is added before anything can be skipped, so an index in Items stays the index of
    // the glyph, even for a nil or oversized one.
    list->Items.push_back(shadow);
    if (!glyph) continue;
    float w = static_cast<float>(glyph->Width()), h = static_cast<float>(glyph->Height());
    int32_t levels = 0;
    const int32_t f = ReduceShadowSize(w, h, levels);
    const int32_t bw = RoundI(w), bh = RoundI(h);
    if (!BitmapSizeAllowed(bw, bh)) continue;
    TRef<TSysBitmap> b = CreateSysDirectBitmap(bw, bh, DefaultPixelFormat);
    FillSysBitmapRect(*b, TRect{0, 0, bw, bh}, static_cast<uint32_t>(p.MarginAlpha) << 24);
    if (auto* bitmap = dynamic_cast<TSysBitmap*>(
            glyph->Store()->GetBitmap(level, DefaultPixelFormat, BitmapClassOf<TSysBitmap>())))
      CopyOrHalve(*bitmap, *b, levels);
    // Each glyph is blurred as a picture of its own; a nil answer leaves this entry without an
    // image.
    shadow->Image = Blur(b.Get(), p, f);
  }
  TRef<TSysBitmap> placeholder = CreateSysDirectBitmap(16, 16, DefaultPixelFormat);
  TRef<TImage> image = ImageFromBitmapHook()(placeholder.Get(), false, String());
  if (image) image->Store()->Add(list);
  return image;
}

void TShadowGenerator::Dispose() {
  // Blur and the gradient fill in BuildSource use Producer without a test, so nothing may be
  // rendered after this.
  Producer = nullptr;
  TRefObject::Dispose();
}

// ---- The object side

void TShadowList::Dispose() {
  Items.clear();
  TRefObject::Dispose();
}

// Copies the whole struct and then puts the own file name back, so a field added to TShadowParams
// is taken over without a change here.
void TShadow::AssignParams(const TShadowParams& p) {
  const String fileName = Params.FileName;
  Params = p;
  Params.FileName = fileName;
  Params.NameCache.clear();
  Params.NormNameCache.clear();
}

// Frames holds plain pointers into the list that Image's store keeps alive, so it must be refilled
// whenever Image changes.
void TShadow::TakeFrames() {
  Frames.clear();
  TShadowList* list = Image ? Image->Store()->FindByClass<TShadowList>() : nullptr;
  if (list == nullptr) return;
  for (const TRef<TShadow>& s : list->Items) Frames.push_back(s.Get());
}

TRef<TShadow> TShadow::CreateForImage(TImage* source, const String& fileName, const TShadowParams& p,
                                      float sizeScale, const TShadowImageSource& cache) {
  TRef<TShadow> s = MakeRef<TShadow>();
  s->AssignParams(p);
  const bool ownAlpha = source != nullptr && source->PixelFormat() == pfA8R8G8B8 && !fileName.empty() && !p.RectOnly;
  s->Params.FileName = ownAlpha ? fileName : String(kShadowNoFile);
  // The scaled size is in place only while the name is built: Size 10 with sizeScale 2 asks the
  // cache for 20. Afterwards the object's own size returns, since Matches compares with that, and
  // the name built from the scaled one must go.
  s->Params.Size = p.Size * sizeScale;
  s->Image = cache ? cache(ShadowName(s->Params)) : nullptr;
  s->TakeFrames();
  s->Params.Size = p.Size;
  s->Params.NameCache.clear();
  return s;
}

TRef<TShadow> TShadow::CreateForShape(const TShadowParams& p, const TShadowImageSource& cache) {
  TRef<TShadow> s = MakeRef<TShadow>();
  s->AssignParams(p);
  NormaliseShadowParams(s->Params);
  s->Params.FileName = kShadowNoFile;
  const double area = static_cast<double>(s->Params.Rect.Right - s->Params.Rect.Left) *
                      (s->Params.Rect.Bottom - s->Params.Rect.Top);
  // The root of the normalised area is about 200 without a margin, so a Size of 20 becomes 200 x
  // 20 / 400 = 10 pixels. A margin takes part of the 200 x 200 and makes this smaller.
  s->Params.Size = static_cast<float>(std::sqrt(std::max(area, 0.0)) * p.Size / 400);
  s->Image = cache ? cache(ShadowName(s->Params)) : nullptr;
  // Matches compares the object's own Size, so the converted one must not stay. The normalised
  // Rect and Margin do stay, because GetQuad needs the dimensions the image was made from.
  s->Params.Size = p.Size;
  s->Params.NameCache.clear();
  s->Normalised = true;
  return s;
}

bool TShadow::Matches(TShadowParams& objectParams) {
  if (!Normalised) return SameShadowParams(objectParams, Params);
  // A shape away from the origin has no normalised form: it never matches
  // a normalised shadow.
  if (objectParams.Rect.Left != 0 || objectParams.Rect.Top != 0) return false;
  if (objectParams.NormNameCache.empty() || objectParams.NameCache.empty()) {
    objectParams.NameCache = ShadowNamePrefix(objectParams);
    TShadowParams copy = objectParams;
    NormaliseShadowParams(copy);
    objectParams.NormNameCache = ShadowNamePrefix(copy);
  }
  // SameShadowParams reads NameCache, so the normalised name is lent to that field for the
  // comparison and the object's own name is put back afterwards.
  const String own = objectParams.NameCache;
  objectParams.NameCache = objectParams.NormNameCache;
  const bool same = SameShadowParams(objectParams, Params);
  objectParams.NameCache = own;
  return same;
}

bool TShadow::GetQuad(TShadowQuad& quad, const T3DPoint& origin, TFloatPoint anchor, const T3DPoint& axisU,
                      const T3DPoint& axisV, float distance, float angle, float opacity, TFColor color) const {
  if (!Image || !(opacity > 0)) return false;
  quad.Params = TTextureQuadParams{};
  quad.Params.Opacity = opacity;
  quad.Params.UseTint = 1;
  quad.Params.Tint = color;
  const float m = std::ldexp(1.0f, std::clamp(Params.MipLevel, 0, kMaxShadowMipLevel));
  float w = (Params.Rect.Right - Params.Rect.Left) + 2 * Params.Margin.X;
  float h = (Params.Rect.Bottom - Params.Rect.Top) + 2 * Params.Margin.Y;
  T3DPoint u = axisU, v = axisV;
  // Turns full edges into steps per content pixel: an edge 800 long over a normalised width of 400
  // gives 2 per pixel. This must happen before w and h are reduced below.
  if (Normalised && w != 0 && h != 0) {
    u = {u.X / w, u.Y / w, u.Z / w};
    v = {v.X / h, v.Y / h, v.Z / h};
  }
  T3DPoint o = ShadowOffset(origin, u, v, angle, distance, DistanceScale, Params.Shadow3D);
  int32_t levels = 0;
  // w and h are reduced in place, so from here on they are in image pixels and can be compared
  // with the size of Image.
  const float f = static_cast<float>(ReduceShadowSize(w, h, levels));
  const float dx = (Image->Width() - w) * 0.5f * f * m, dy = (Image->Height() - h) * 0.5f * f * m;
  // Moves the origin back by the blur border, so that the content and not the image's edge lies on
  // the object. An image 456 wide for a content of 400 starts 28 pixels earlier.
  o = {o.X - dx * u.X - dy * v.X, o.Y - dx * u.Y - dy * v.Y, o.Z - dx * u.Z - dy * v.Z};
  const float k = f * m;
  quad.Origin = o;
  quad.AxisU = {u.X * k, u.Y * k, u.Z * k};
  quad.AxisV = {v.X * k, v.Y * k, v.Z * k};
  // The anchor is given in content pixels and the quad expects image pixels, hence the inverse of
  // the axes' scale.
  quad.Pos = {anchor.X / f / m, anchor.Y / f / m};
  return true;
}

void TShadow::Draw(T3DDrawer& drawer, const T3DPoint& origin, TFloatPoint anchor, const T3DPoint& axisU,
                   const T3DPoint& axisV, float distance, float angle, float opacity, TFColor color) const {
  TShadowQuad quad;
  if (!GetQuad(quad, origin, anchor, axisU, axisV, distance, angle, opacity, color)) return;
  drawer.DrawTextureQuad(Image.Get(), quad.Origin, quad.Pos, quad.AxisU, quad.AxisV, quad.Params);
}

// Without an image the answer keeps offset 0, scale 1 and a nil Image, so callers have to test
// Image.
TShadowPlacement TShadow::GetPlacement(int32_t width, int32_t height) const {
  TShadowPlacement placement;
  if (Image) placement = ShadowPlacement(Image->Width(), Image->Height(), width, height, Params.MipLevel);
  placement.Image = Image.Get();
  return placement;
}

void TShadow::Prefetch(T3DDrawer& drawer) const {
  if (Image) drawer.PrefetchTexture(Image.Get(), TTextureQuadParams{});
}

void TShadow::Dispose() {
  // The pointers go first, because releasing Image may free the shadows they point to.
  Frames.clear();
  Image = nullptr;
  TRefObject::Dispose();
}
