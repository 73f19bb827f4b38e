/*
 * Animates a glyph's position, zoom, rotation, pivot, opacity and blur between keys. Loading JSON
 * or calling AddParam fills one key list per kind, ordered by time. SetTime eases the progress and
 * interpolates every kind into a shared set of current values, and GetParams turns those into a
 * placement for one glyph cell, so SetTime has to run first; one call can serve many glyphs. Named
 * styles are built as animators and handed out as JSON.
 */
#include "text/ovTextTransformUtils.h"

#include <cmath>
#include <limits>

namespace {

// Looked up as kind - 1, like the key lists and current values, so the entries must stay in the
// order of the kinds. The last column is the rest value that each kind returns to at the end.
const TGlyphOpInfo kOpInfo[kGlyphOpKinds] = {
    {u"pan", u"Pan", gokPan, 3, {0, 0, 0}},         {u"sz", u"Zoom", gokZoom, 2, {100, 100, 0}},
    {u"rot", u"Rotate", gokRotate, 3, {0, 0, 0}},   {u"ctr", u"Center", gokCenter, 2, {0, 0, 0}},
    {u"op", u"Opacity", gokOpacity, 1, {100, 0, 0}}, {u"blr", u"Blur", gokBlur, 1, {0, 0, 0}},
};

const char16_t* const kComponentNames[3] = {u"x", u"y", u"z"};

// Numbers from show data that are not finite read as the default.
double FiniteOr(double v, double def) { return std::isfinite(v) ? v : def; }

// At p 0.25 geIn gives 0.0625, geOut 0.4375 and geInOut 0.125. Any other number, which a file may
// contain, runs linearly.
double Ease(int32_t easing, double p) {
  switch (easing) {
    case geIn: return p * p;
    case geOut: return 1 - (1 - p) * (1 - p);
    case geInOut: return p <= 0.5 ? 2 * p * p : 1 - 2 * (1 - p) * (1 - p);
    default: return p;
  }
}

// Splits "op12" into the kind of "op" and 12; false when the name part is
// not a short name. Indices past the 32-bit range stay at its top (a key
// beyond every key time).
bool ParseKeyName(StringView name, int32_t& kind, int32_t& index) {
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= u'0' && name[digits - 1] <= u'9') --digits;
  kind = 0;
  for (const TGlyphOpInfo& info : kOpInfo)
    if (name.substr(0, digits) == info.ShortName) kind = info.Kind;
  if (kind == 0) return false;
  // A name without digits gets index 0. Clamping inside the loop stops a long run of digits before
  // the 64-bit value can overflow.
  int64_t v = 0;
  for (size_t i = digits; i < name.size(); ++i) {
    v = v * 10 + (name[i] - u'0');
    if (v > std::numeric_limits<int32_t>::max()) {
      v = std::numeric_limits<int32_t>::max();
      break;
    }
  }
  index = static_cast<int32_t>(v);
  return true;
}

// Turns the pair (a, b) of each axis by angle: a' = a cos - b sin,
// b' = a sin + b cos.
void Turn(float* axis, int ia, int ib, double angle) {
  // Both components are read before either is written, as each result needs the two old values.
  const double c = std::cos(angle), s = std::sin(angle);
  const double a = axis[ia], b = axis[ib];
  axis[ia] = static_cast<float>(a * c - b * s);
  axis[ib] = static_cast<float>(a * s + b * c);
}

}  // namespace

TGlyphParams GlyphParamsAtRest(float x, float y, float alpha) {
  return TGlyphParams{alpha, x, y, 0, 0, 0, {1, 0, 0}, {0, 1, 0}, 0};
}

const TGlyphOpInfo* GlyphOpInfo(int32_t kind) {
  return kind >= 1 && kind <= kGlyphOpKinds ? &kOpInfo[kind - 1] : nullptr;
}

TGlyphAnimator::TGlyphAnimator(TJSONItem* json) {
  if (json) LoadFromJSON(json);
  // With nothing loaded, a single opacity key of 0 at time 0 makes a plain fade-in, since opacity
  // rests at 100.
  if (paramCount_ == 0) {
    KeyTimes.push_back(0.0);
    AddParam(gokOpacity, 0, 0);
  }
}

double TGlyphAnimator::KeyTime(int32_t keyIndex) const {
  if (keyIndex >= 0 && static_cast<size_t>(keyIndex) < KeyTimes.size()) return KeyTimes[keyIndex];
  // An index without a time counts as the very end, except that index 0 means the start when there
  // are no times at all.
  return keyIndex == 0 && KeyTimes.empty() ? 0.0 : 1.0;
}

bool TGlyphAnimator::AddParam(int32_t kind, int32_t keyIndex, float x, float y, float z) {
  if (!GlyphOpInfo(kind)) return false;
  std::vector<TKey>& list = lists_[kind - 1];
  // Inserts by time, after keys of the same time. The order is settled here, so KeyTimes must be
  // filled before keys are added; LoadFromJSON reads the times first for that reason.
  const double t = KeyTime(keyIndex);
  size_t at = list.size();
  while (at > 0 && KeyTime(list[at - 1].KeyIndex) > t) --at;
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), TKey{keyIndex, {x, y, z}});
  ++paramCount_;
  return true;
}

void TGlyphAnimator::Clear() {
  for (auto& list : lists_) list.clear();
  KeyTimes.clear();
  paramCount_ = 0;
  Easing = geLinear;
  GlyphAspect = 0;
}

void TGlyphAnimator::SetTime(double progress) {
  progress_ = progress;
  const double e = progress <= 0 ? 0 : progress >= 1 ? 1 : Ease(Easing, progress);
  eased_ = e;
  for (int32_t k = 0; k < kGlyphOpKinds; ++k)
    for (int c = 0; c < 3; ++c) values_[k][c] = kOpInfo[k].Rest[c];
  // At either end, or without keys, everything rests and opacity alone follows e: 0 at the start,
  // 100 at the end.
  if (e <= 0 || e >= 1 || paramCount_ == 0) {
    values_[gokOpacity - 1][0] = static_cast<float>(e * 100);
    return;
  }
  for (int32_t k = 0; k < kGlyphOpKinds; ++k) {
    const std::vector<TKey>& keys = lists_[k];
    if (keys.empty()) continue;
    const int32_t comps = kOpInfo[k].Components;
    if (e <= KeyTime(keys[0].KeyIndex)) {
      for (int c = 0; c < comps; ++c) values_[k][c] = keys[0].Value[c];
      continue;
    }
    // Finds the pair of keys around e, or stops at the last key. The upper bound is exclusive, so
    // on a shared time the later key takes over.
    size_t i = 0;
    while (i + 1 < keys.size() && !(KeyTime(keys[i].KeyIndex) <= e && e < KeyTime(keys[i + 1].KeyIndex))) ++i;
    const double start = KeyTime(keys[i].KeyIndex);
    const bool last = i + 1 == keys.size();
    const double end = last ? 1.0 : KeyTime(keys[i + 1].KeyIndex);
    const double f = end - start > 0 ? (e - start) / (end - start) : 0;
    for (int c = 0; c < comps; ++c) {
      const double from = keys[i].Value[c];
      // After the last key the value heads for rest at time 1. A lone zoom key of 200 at time 0
      // gives 200 + (100 - 200) x 0.25 = 175 at e 0.25.
      const double to = last ? kOpInfo[k].Rest[c] : keys[i + 1].Value[c];
      values_[k][c] = static_cast<float>(from + (to - from) * f);
    }
  }
}

void TGlyphAnimator::GetParams(TGlyphParams& params, int32_t x, int32_t y, float w, float h) const {
  const float px = static_cast<float>(x), py = static_cast<float>(y);
  if (eased_ <= 0 || eased_ >= 1) {
    params = GlyphParamsAtRest(px, py, static_cast<float>(eased_));
    return;
  }
  const float s = Reverse ? -1.0f : 1.0f;
  const float hw = w / 2, hh = h / 2;
  // Pan and centre are percentages of half the cell, so 200 is a full width or height. A positive
  // GlyphAspect takes the width from the height instead, so narrow and wide glyphs of one height
  // travel equally far.
  const float ux = (GlyphAspect > 0 ? (h / GlyphAspect) / 2 : hw) / 100, uy = hh / 100;
  const auto& pan = values_[gokPan - 1];
  const auto& ctr = values_[gokCenter - 1];
  const auto& zoom = values_[gokZoom - 1];
  const auto& rot = values_[gokRotate - 1];
  // The position is the cell's middle and the pivot is offset by the same half size, so with no
  // pan or centre X - PivotX is still px, as in the rest placement.
  params.X = pan[0] * ux * s + px + hw;
  params.Y = pan[1] * uy * s + py + hh;
  params.Z = pan[2] * uy;
  params.PivotX = ctr[0] * ux * s + hw;
  params.PivotY = ctr[1] * uy * s + hh;
  float ax[3] = {zoom[0] / 100, 0, 0}, ay[3] = {0, zoom[1] / 100, 0};
  // Reverse flips the direction of every turn. The three rotation components act about z, y and x
  // in that order, so rot[2] is the turn about x.
  const double toRad = s * 0.017453292;
  // Indices into an axis: 0 x, 1 y, 2 z. About x first, then y, then z.
  if (rot[2] != 0) {
    Turn(ax, 2, 1, rot[2] * toRad);
    Turn(ay, 2, 1, rot[2] * toRad);
  }
  if (rot[1] != 0) {
    Turn(ax, 0, 2, rot[1] * toRad);
    Turn(ay, 0, 2, rot[1] * toRad);
  }
  if (rot[0] != 0) {
    Turn(ax, 0, 1, rot[0] * toRad);
    Turn(ay, 0, 1, rot[0] * toRad);
  }
  for (int c = 0; c < 3; ++c) {
    params.AxisX[c] = ax[c];
    params.AxisY[c] = ay[c];
  }
  params.Alpha = values_[gokOpacity - 1][0] / 100;
  params.Blur = values_[gokBlur - 1][0];
}

void TGlyphAnimator::LoadFromJSON(TJSONItem* json) {
  Clear();
  Easing = TJSONItem::AsInteger(TJSONItem::FindPath(json, u"sm"), 0);
  GlyphAspect = static_cast<float>(FiniteOr(TJSONItem::AsFloat(TJSONItem::FindPath(json, u"glasp"), 0), 0));
  TJSONItem* kf = TJSONItem::FindPath(json, u"kf");
  if (TJSONItem::GetKind(kf) == jkArray) {
    TJSONList* items = TJSONItem::GetChildren(kf);
    for (int32_t i = 0; i < TJSONList::GetCount(items); ++i)
      KeyTimes.push_back(FiniteOr(TJSONItem::AsFloat(TJSONList::GetItem(items, i), 0), 0));
  }
  TJSONList* par = TJSONItem::GetChildren(TJSONItem::FindPath(json, u"par"));
  for (int32_t i = 0; i < TJSONList::GetCount(par); ++i) {
    TJSONItem* key = TJSONList::GetItem(par, i);
    int32_t kind = 0, index = 0;
    if (!TJSONItem::IsObject(key) || !ParseKeyName(TJSONList::GetName(par, i), kind, index)) continue;
    float v[3] = {0, 0, 0};
    for (int c = 0; c < kOpInfo[kind - 1].Components; ++c)
      v[c] = static_cast<float>(FiniteOr(TJSONItem::AsFloat(TJSONItem::FindPath(key, kComponentNames[c]), 0), 0));
    AddParam(kind, index, v[0], v[1], v[2]);
  }
}

bool TGlyphAnimator::LoadFromText(StringView text) {
  TRef<TJSONItem> json = ParseJSON(ToUTF8(text));
  // Unreadable text returns before LoadFromJSON clears anything, so the current animation
  // survives.
  if (!json) return false;
  LoadFromJSON(json.Get());
  return true;
}

TRef<TJSONObject> TGlyphAnimator::ToJSON() const {
  TRef<TJSONObject> root = TJSONObject::Create();
  TJSONList* list = root->Children();
  if (Easing != 0) TJSONList::Add(list, StringView(u"sm"), TJSONValue::CreateInt(Easing));
  if (GlyphAspect > 0) TJSONList::Add(list, StringView(u"glasp"), TJSONValue::CreateFloat(GlyphAspect, 8));
  TRef<TJSONObject> kf = TJSONObject::Create();
  for (double t : KeyTimes) TJSONList::AddItem(kf->Children(), TJSONValue::CreateFloat(t, 8));
  TJSONList::Add(list, StringView(u"kf"), std::move(kf));
  TRef<TJSONObject> par = TJSONObject::Create();
  for (int32_t k = 0; k < kGlyphOpKinds; ++k) {
    const std::vector<TKey>& keys = lists_[k];
    for (size_t i = 0; i < keys.size(); ++i) {
      TRef<TJSONObject> key = TJSONObject::Create();
      // Zero components after x are left out, because loading reads a missing one as 0.
      for (int c = 0; c < kOpInfo[k].Components; ++c)
        if (c == 0 || keys[i].Value[c] != 0)
          TJSONList::Add(key->Children(), StringView(kComponentNames[c]),
                         TJSONValue::CreateFloat(keys[i].Value[c], 8));
      String name = String(kOpInfo[k].ShortName) + FromASCII(std::to_string(i));
      TJSONList::Add(par->Children(), StringView(name), std::move(key));
    }
  }
  TJSONList::Add(list, StringView(u"par"), std::move(par));
  return root;
}

TRef<TJSONObject> GetGlyphStyle(StringView name, bool reverse, int32_t& index) {
  static const char16_t* const kNames[] = {u"Fade",     u"ZoomIn",    u"ZoomOut",    u"ZoomRotate", u"SlideUp",
                                           u"SlideDown", u"SlideLeft", u"SlideRight", u"RotateX",    u"RotateY"};
  index = -1;
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kNames)); ++i)
    if (name == kNames[i]) index = i;
  if (index < 0) return nullptr;
  // Starts with the constructor's opacity key, so every style also fades in and Fade itself adds
  // nothing.
  TRef<TGlyphAnimator> a = MakeRef<TGlyphAnimator>();
  if (index > 0) a->Easing = geOut;
  switch (index) {
    // Here reverse swaps growing from 0 with shrinking from 200; apart from ZoomOut, the other
    // styles ignore it.
    case 1: reverse ? a->AddParam(gokZoom, 0, 200, 200) : a->AddParam(gokZoom, 0, 0, 0); break;
    case 2: reverse ? a->AddParam(gokZoom, 0, 0, 0) : a->AddParam(gokZoom, 0, 200, 200); break;
    case 3:
      a->AddParam(gokZoom, 0, 0, 0);
      a->AddParam(gokRotate, 0, -360, 0, 0);
      break;
    case 4: a->AddParam(gokPan, 0, 0, 200, 0); break;
    case 5: a->AddParam(gokPan, 0, 0, -200, 0); break;
    case 6:
      a->AddParam(gokPan, 0, 200, 0, 0);
      // Makes the slide one glyph height long, whatever the glyph's width.
      a->GlyphAspect = 1;
      break;
    case 7:
      a->AddParam(gokPan, 0, -200, 0, 0);
      a->GlyphAspect = 1;
      break;
    case 8: a->AddParam(gokRotate, 0, 0, 0, 90); break;
    case 9: a->AddParam(gokRotate, 0, 0, 90, 0); break;
    default: break;
  }
  return a->ToJSON();
}
