#include "widgets/NavBar2.h"

#include <algorithm>
#include <limits>
#include <new>

#include "app/udLoadCallBack.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovStringUtils.h"
#include "foundation/udStringUtils.h"
#include "foundation/udTypes.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/ovPixelFormat.h"
#include "imaging/ovPropUtils.h"
#include "show/ButtonGenerator2.h"

namespace in_NavBar2 {

int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Every character at or below U+0020 goes at both ends.
String TrimControls(StringView s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return String(s.substr(b, e - b));
}

constexpr const char16_t* kKnownActions[] = {u"home", u"backward", u"forward", u"pause",
                                             u"print", u"help", u"exit"};

bool KnownAction(StringView name) {
  for (const char16_t* a : kKnownActions)
    if (name == a) return true;
  return false;
}

int64_t RectWidth(const TRect& r) { return int64_t{r.Right} - r.Left; }
int64_t RectHeight(const TRect& r) { return int64_t{r.Bottom} - r.Top; }

constexpr const char16_t* kTooLarge = u"The navigation bar is too large";

// A cell or image no bar of sane size could hold ends the description.
const TRect& CheckPartSize(const TRect& r) {
  if (RectWidth(r) > kMaxNavBarSide || RectHeight(r) > kMaxNavBarSide) OV_FAIL(kTooLarge);
  return r;
}

TRect ParseImageBounds(StringView text) {
  int32_t count = 0;
  const TRect r = NavBoundsFromText(text, count);
  if (count != 4)
    OV_FAIL(u"Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But VEK found only " +
            IntToStrW(count) + u" values.");
  return CheckPartSize(r);
}

// Runs a step of reading the description: memory running out on the way
// refuses the description as any other fault of it does.
template <typename F>
void AsDescriptionStep(F&& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    OV_FAIL(u"Not enough memory for the navigation bar");
  }
}

bool Meets(const TRect& a, const TRect& b) {
  TRect c = a;
  return IntersectRect(c, b);
}

// A loaded texture as a 32-bit bitmap in the default format.
TRef<TSysBitmap> AsSysBitmap32(TRef<TBitmap> bitmap) {
  if (!bitmap || bitmap->Width() < 1 || bitmap->Height() < 1) return nullptr;
  if (InheritsFrom(bitmap->GetClass(), BitmapClassOf<TSysBitmap>()) && bitmap->PixelFormat() == pfA8R8G8B8)
    return TRef<TSysBitmap>(static_cast<TSysBitmap*>(bitmap.Get()));
  TRef<TSysBitmap> copy = CreateSysBitmap(bitmap->Width(), bitmap->Height(), pfA8R8G8B8);
  if (copy) copy->CopyFrom(bitmap.Get());
  return copy;
}

}  // namespace in_NavBar2

using namespace in_NavBar2;

// ---- Description values

std::vector<String> SplitValues(StringView text) {
  std::vector<String> values;
  if (text.empty()) return values;
  String current;
  bool quoted = false;
  for (char16_t c : text) {
    if (c == u'"') quoted = !quoted;
    if (c == u',' && !quoted) {
      values.push_back(TrimControls(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  values.push_back(TrimControls(current));
  return values;
}

TRect NavBoundsFromText(StringView text, int32_t& count) {
  const std::vector<String> v = SplitValues(text);
  count = static_cast<int32_t>(v.size());
  if (count != 4) return TRect{0, 0, 0, 0};
  const int64_t x = StrToIntDefW(v[0], 0), y = StrToIntDefW(v[1], 0);
  const int64_t w = StrToIntDefW(v[2], 0), h = StrToIntDefW(v[3], 0);
  return TRect{Sat32(x), Sat32(y), Sat32(x + w), Sat32(y + h)};
}

uint8_t NavActionCode(StringView text) {
  const String lower = LowerCaseW(text);
  for (uint8_t i = 0; i < 7; ++i)
    if (lower == kKnownActions[i]) return static_cast<uint8_t>(i + 1);
  return 0;
}

// ---- Texture cache

TSysBitmap* TBmpCacheItem::GetBitmap(TRect& rect, bool grey, bool dimmed) {
  if (!grey && !dimmed) return Bitmap.Get();
  if (!Bitmap) return nullptr;
  const int64_t w = RectWidth(rect), h = RectHeight(rect);
  if (w < 1 || h < 1) return nullptr;
  // Only the part of the rectangle that lies on the texture is cut out:
  // the rest of a cut-out of the whole rectangle would be transparent.
  TRect part = rect;
  if (!IntersectRect(part, TRect{0, 0, Bitmap->Width(), Bitmap->Height()})) {
    rect = TRect{0, 0, Sat32(w), Sat32(h)};
    return nullptr;
  }
  const auto key = std::make_tuple(rect.Left, rect.Top, rect.Right, rect.Bottom, dimmed);
  auto it = derived_.find(key);
  if (it == derived_.end()) {
    const int32_t pw = part.Right - part.Left, ph = part.Bottom - part.Top;
    TRef<TSysBitmap> cut = CreateSysBitmap(pw, ph, pfA8R8G8B8);
    if (!cut) return nullptr;
    cut->CopyRect(TRect{0, 0, pw, ph}, Bitmap.Get(), TPoint{part.Left, part.Top});
    if (dimmed)
      DisabledBitmap(cut.Get());
    else
      GrayBitmap(cut.Get());
    it = derived_.emplace(key, cut).first;
  }
  // The rectangle keeps its size, placed so that the cut-out's (0, 0) is
  // its first pixel on the texture: (0, 0, width, height) when it begins
  // on the texture.
  const int32_t left = rect.Left - part.Left, top = rect.Top - part.Top;
  rect = TRect{left, top, Sat32(left + w), Sat32(top + h)};
  return it->second.Get();
}

TBmpCacheItem* TBmpCache::GetItem(const String& name) {
  const String key = LowerCaseW(name);
  auto it = items_.find(key);
  if (it != items_.end()) {
    OV_ASSERT(it->second, u"Cache item not Assigned");
    return it->second.Get();
  }
  TRef<TBmpCacheItem> item = MakeRef<TBmpCacheItem>();
  items_.emplace(key, item);
  OV_ASSERT(static_cast<bool>(owner_->LoadBitmap), u"LoadBitmap not Assigned");
  // Names stay inside the description's folder.
  if (ButtonNameAllowed(name)) {
    const String path = owner_->Folder().empty() ? name : owner_->Folder() + name;
    item->Bitmap = AsSysBitmap32(owner_->LoadBitmap(owner_, path));
  }
  return item.Get();
}

// ---- Cells and objects

TRect TNavCell::Rect() const { return TRect{X, Y, Sat32(int64_t{X} + Width), Sat32(int64_t{Y} + Height)}; }

void TNavCells::Resize(int32_t columns, int32_t rows) {
  columns_ = std::max(columns, 0);
  rows_ = std::max(rows, 0);
  cells_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), TNavCell{});
}

TNavCell* TNavCells::Get(int32_t column, int32_t row) {
  if (column < 1 || row < 1 || column > columns_ || row > rows_) return nullptr;
  return &cells_[static_cast<size_t>(row - 1) * static_cast<size_t>(columns_) + static_cast<size_t>(column - 1)];
}

TRect TNavObject::Rect() const { return TRect{Left, Top, Sat32(int64_t{Left} + Width), Sat32(int64_t{Top} + Height)}; }

bool TNavObject::HitTest(int32_t x, int32_t y) const {
  return Left <= x && int64_t{x} < int64_t{Left} + Width && Top <= y && int64_t{y} < int64_t{Top} + Height;
}

void TNavObject::Draw(TSysBitmap& picture, bool playImages) const {
  const size_t s = State & 3;
  if (BgImage[s] != nullptr && Width > 0 && Height > 0)
    BlendBitmapRows(picture, Left, Top, Width, Height, *BgImage[s], BgRect[s].Left, BgRect[s].Top);
  TSysBitmap* image = playImages && HasPlay ? PlayImage[s] : BtnImage[s];
  const int64_t nw = RectWidth(BtnRect[0]), nh = RectHeight(BtnRect[0]);
  if (image == nullptr || nw < 1 || nh < 1) return;
  int64_t x = int64_t{Left} + (int64_t{Width} - nw) / 2;
  int64_t y = int64_t{Top} + (int64_t{Height} - nh) / 2;
  if (s == nsPressed) {
    x += ShiftPressed;
    y += ShiftPressed;
  }
  if (x != Sat32(x) || y != Sat32(y) || nw != Sat32(nw) || nh != Sat32(nh)) return;
  BlendBitmapRows(picture, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(nw),
                  static_cast<int32_t>(nh), *image, BtnRect[s].Left, BtnRect[s].Top);
}

// ---- The bar

TNavBar::TNavBar() {
  cache_ = MakeRef<TBmpCache>(this);
  Names = MakeRef<TStringList>();
}

void TNavBar::Dispose() {
  Picture = nullptr;
  cells_.Clear();
  objects_.clear();
  if (cache_) cache_->Clear();
  cache_ = nullptr;
  Names = nullptr;
  description_ = nullptr;
  TCustomNavBar::Dispose();
}

void TNavBar::Load(TRef<TIniFile> description, const String& folder) {
  AsDescriptionStep([&] { ReadDescription(std::move(description), folder); });
}

void TNavBar::ReadDescription(TRef<TIniFile> description, const String& folder) {
  OV_ASSERT(static_cast<bool>(description), u"Description not Assigned");
  description_ = description;
  folder_ = folder;
  loaded_ = false;
  CallLoadCallback(this);
  TIniFile* doc = description_.Get();

  Names->Clear();
  const int32_t sections = TObjectList::GetCount(doc->Sections.Get());
  for (int32_t i = 0; i < sections; ++i) {
    const String name = TrimControls(TIniItem::GetName(TSectionList::GetItem(doc->Sections.Get(), i)));
    if (name.size() < 7 || UpperCaseW(StringView(name).substr(0, 7)) != u"ACTION-") continue;
    const String rest = name.substr(7);
    if (KnownAction(rest)) Names->Add(rest);
  }

  DesignScale = ToSingle(TIniList::ReadFloat(doc, u"Common", u"RecommendedScale", 8.0));
  columns_ = TIniList::ReadInteger(doc, u"Common", u"ColsCount", 0);
  rows_ = TIniList::ReadInteger(doc, u"Common", u"RowsCount", 0);
  leftOffset_ = TIniList::ReadInteger(doc, u"CellWithObjects", u"LeftOffset", 0);
  topOffset_ = TIniList::ReadInteger(doc, u"CellWithObjects", u"TopOffset", 0);
  rightOffset_ = TIniList::ReadInteger(doc, u"CellWithObjects", u"RightOffset", 0);
  bottomOffset_ = TIniList::ReadInteger(doc, u"CellWithObjects", u"BottomOffset", 0);
  const std::vector<String> cell = SplitValues(TIniList::ReadString(doc, u"CellWithObjects", u"Cell", u""));
  if (cell.size() != 2) OV_FAIL(u"Incorrect number of parameters in field \"Cell\"");
  objectColumn_ = StrToIntDefW(cell[0], 1);
  objectRow_ = StrToIntDefW(cell[1], 1);

  CallLoadCallback(this);
  const bool grid = columns_ > 0 && rows_ > 0;
  if (grid) {
    OV_ASSERT(int64_t{columns_} * rows_ <= kMaxNavCells, u"Too many cells in the navigation bar");
    OV_ASSERT(objectColumn_ >= 1 && objectColumn_ <= columns_ && objectRow_ >= 1 && objectRow_ <= rows_,
              u"The cell with objects lies outside the grid");
  }
  cells_.Resize(grid ? columns_ : 0, grid ? rows_ : 0);
  for (int32_t c = 1; grid && c <= columns_; ++c) {
    for (int32_t r = 1; r <= rows_; ++r) {
      TNavCell* nc = cells_.Get(c, r);
      const String section = u"Cell(" + IntToStrW(c) + u":" + IntToStrW(r) + u")";
      nc->Repeat = LowerCaseW(TIniList::ReadString(doc, section, u"TextureType", u"")) == u"repeat";
      int32_t count = 0;
      nc->TextureRect = NavBoundsFromText(TIniList::ReadString(doc, section, u"Bounds", u""), count);
      if (count != 4) OV_FAIL(u"Incorrect number of parameters in field \"Bounds\" in [" + section + u"]");
      CheckPartSize(nc->TextureRect);
      nc->Texture = cache_->GetItem(TIniList::ReadString(doc, section, u"flnm_Texture", u""))->Bitmap.Get();
      nc->Width = Sat32(RectWidth(nc->TextureRect));
      nc->Height = Sat32(RectHeight(nc->TextureRect));
    }
  }
  CallLoadCallback(this);
  CallLoadCallback(this);
  loaded_ = true;
}

void TNavBar::ReadObject(int32_t i, const String& actionSection) {
  TIniFile* doc = description_.Get();
  TNavObject& o = objects_[static_cast<size_t>(i)];
  const String objectSection = u"Object" + IntToStrW(i + 1);
  o.ShiftPressed = TIniList::ReadInteger(doc, objectSection, u"ShiftPressed", 0);
  o.GreyNormal = TIniList::ReadBool(doc, objectSection, u"GrayNormal", false);
  o.GreyDisabled = TIniList::ReadBool(doc, objectSection, u"GrayDisabled", false);
  o.Left = TIniList::ReadInteger(doc, objectSection, u"Left", 0);
  o.Top = TIniList::ReadInteger(doc, objectSection, u"Top", 0);
  o.Space = TIniList::ReadInteger(doc, objectSection, u"Space", 0);

  const String& s = actionSection;
  o.ActionType = NavActionCode(TIniList::ReadString(doc, s, u"ActionType", u""));
  o.Action = TIniList::ReadString(doc, s, u"Action", u"");

  static constexpr const char16_t* kStates[4] = {u"Normal", u"Hover", u"Pressed", u"Disabled"};
  auto key = [](const char16_t* a, int state, const char16_t* b) { return String(a) + kStates[state] + b; };

  // Button images.
  const String btnBounds = TIniList::ReadString(doc, s, u"BtnTextureNormalBounds", u"");
  const String btnFile = TIniList::ReadString(doc, s, u"flnm_BtnTextureNormal", u"");
  String files[4];
  for (int st = 0; st < 4; ++st) {
    o.BtnRect[st] =
        ParseImageBounds(st == 0 ? btnBounds : TIniList::ReadString(doc, s, key(u"BtnTexture", st, u"Bounds"), btnBounds));
    files[st] = st == 0 ? btnFile : TIniList::ReadString(doc, s, key(u"flnm_BtnTexture", st, u""), btnFile);
    TBmpCacheItem* item = cache_->GetItem(files[st]);
    if (st == nsNormal)
      o.BtnImage[st] = item->GetBitmap(o.BtnRect[st], o.GreyNormal, false);
    else if (st == nsDisabled)
      o.BtnImage[st] = item->GetBitmap(o.BtnRect[st], o.GreyDisabled, o.GreyDisabled);
    else
      o.BtnImage[st] = item->GetBitmap(o.BtnRect[st], false, false);
  }

  // The images shown while the show does not play.
  const String playFile = TIniList::ReadString(doc, s, u"flnm_BtnTextureNormalPlay", u"");
  if (!playFile.empty()) {
    o.HasPlay = true;
    for (int st = 0; st < 4; ++st) {
      const String file =
          st == 0 ? playFile : TIniList::ReadString(doc, s, key(u"flnm_BtnTexture", st, u"Play"), playFile);
      TBmpCacheItem* item = cache_->GetItem(file);
      if (st == nsNormal)
        o.PlayImage[st] = item->GetBitmap(o.BtnRect[st], o.GreyNormal, false);
      else if (st == nsDisabled)
        o.PlayImage[st] = item->GetBitmap(o.BtnRect[st], o.GreyDisabled, o.GreyDisabled);
      else
        o.PlayImage[st] = item->GetBitmap(o.BtnRect[st], false, false);
    }
  }

  // Backgrounds.
  const String bgBounds = TIniList::ReadString(doc, s, u"BgTextureNormalBounds", u"");
  const String bgFile = TIniList::ReadString(doc, s, u"flnm_BgTextureNormal", u"");
  for (int st = 0; st < 4; ++st) {
    o.BgRect[st] =
        ParseImageBounds(st == 0 ? bgBounds : TIniList::ReadString(doc, s, key(u"BgTexture", st, u"Bounds"), bgBounds));
    const String file = st == 0 ? bgFile : TIniList::ReadString(doc, s, key(u"flnm_BgTexture", st, u""), bgFile);
    o.BgImage[st] = cache_->GetItem(file)->GetBitmap(o.BgRect[st], false, false);
  }
  o.Width = Sat32(RectWidth(o.BgRect[0]));
  o.Height = Sat32(RectHeight(o.BgRect[0]));
}

void TNavBar::SetButtons(const std::vector<int32_t>& indexes, int32_t count) {
  TCustomNavBar::SetButtons(indexes, count);
  if (!loaded_) return;
  AsDescriptionStep([&] { ReadButtons(); });
}

void TNavBar::ReadButtons() {
  const int64_t described = TIniList::ReadInteger(description_.Get(), u"Objects", u"Count", 0);
  const int64_t n = std::clamp<int64_t>(described, 0, static_cast<int64_t>(Buttons.size()));
  objects_.assign(static_cast<size_t>(n), TNavObject{});
  for (int32_t i = 0; i < n; ++i) {
    const int32_t index = Buttons[static_cast<size_t>(i)];
    const String name = index >= 0 && index < Names->GetCount() ? Names->Get(index) : String();
    ReadObject(i, u"Action-" + name);
  }
  Layout();
  dirty_ = TRect{0, 0, width_, height_};
  Redraw();
}

void TNavBar::Layout() {
  width_ = height_ = 0;
  TNavCell* c = cells_.Get(objectColumn_, objectRow_);
  const bool grid = columns_ > 0 && rows_ > 0;
  if (c != nullptr) {
    int64_t cw = int64_t{leftOffset_} + rightOffset_;
    int64_t ch = int64_t{topOffset_} + bottomOffset_;
    if (!objects_.empty()) {
      for (const TNavObject& o : objects_) cw += int64_t{o.Width} + o.Space;
      ch += objects_.front().Height;
      for (int32_t r = 1; r <= rows_; ++r) cells_.Get(objectColumn_, r)->Width = Sat32(cw);
      for (int32_t col = 1; col <= columns_; ++col) cells_.Get(col, objectRow_)->Height = Sat32(ch);
    }
    c->Width = Sat32(cw);
    c->Height = Sat32(ch);
  }
  int64_t totalW = 0, totalH = 0;
  if (grid) {
    for (int32_t col = 1; col <= columns_; ++col) {
      for (int32_t r = 1; r <= rows_; ++r) cells_.Get(col, r)->X = Sat32(totalW);
      totalW += cells_.Get(col, 1)->Width;
    }
    for (int32_t r = 1; r <= rows_; ++r) {
      for (int32_t col = 1; col <= columns_; ++col) cells_.Get(col, r)->Y = Sat32(totalH);
      totalH += cells_.Get(1, r)->Height;
    }
  }
  if (c != nullptr && !objects_.empty()) {
    int64_t x = int64_t{c->X} + leftOffset_;
    for (TNavObject& o : objects_) {
      o.Top = Sat32(int64_t{topOffset_} + c->Y);
      o.Left = Sat32(x);
      x += int64_t{o.Space} + o.Width;
    }
  }
  if (grid) {
    // A bar past the bitmap limits is no bar.
    if (totalW > kMaxNavBarSide || totalH > kMaxNavBarSide ||
        (totalW > 0 && totalH > 0 && totalW * totalH > kMaxNavBarPixels))
      OV_FAIL(kTooLarge);
    width_ = Sat32(totalW);
    height_ = Sat32(totalH);
  }
}

void TNavBar::Invalidate(const TRect& rect) {
  if (rect.Left >= rect.Right || rect.Top >= rect.Bottom) return;
  if (dirty_.Left >= dirty_.Right || dirty_.Top >= dirty_.Bottom) {
    dirty_ = rect;
    return;
  }
  dirty_.Left = std::min(dirty_.Left, rect.Left);
  dirty_.Top = std::min(dirty_.Top, rect.Top);
  dirty_.Right = std::max(dirty_.Right, rect.Right);
  dirty_.Bottom = std::max(dirty_.Bottom, rect.Bottom);
}

bool TNavBar::PlayImagesShown() { return IsPlaying && !IsPlaying(this); }

void TNavBar::Redraw() {
  if (!loaded_ || dirty_.Left >= dirty_.Right || dirty_.Top >= dirty_.Bottom || columns_ <= 0 || rows_ <= 0)
    return;
  if (width_ < 1 || height_ < 1) {
    // Nothing to draw into.
    dirty_ = TRect{0, 0, 0, 0};
    return;
  }
  if (!Picture || Picture->Width() != width_ || Picture->Height() != height_) {
    dirty_ = TRect{0, 0, width_, height_};
    Picture = nullptr;
    Picture = CreateSysBitmap(width_, height_, pfA8R8G8B8);
    OV_ASSERT(static_cast<bool>(Picture), u"No bitmap for the navigation bar");
  }
  TRef<TNavBar> keep(this);
  TSysBitmap& picture = *Picture;
  SetBitmapAlpha(picture, dirty_, 0);
  CallLoadCallback(this);
  for (int32_t c = 1; ShowCells && c <= columns_; ++c) {
    for (int32_t r = 1; r <= rows_; ++r) {
      const TNavCell* cell = cells_.Get(c, r);
      if (cell->Texture == nullptr || !Meets(cell->Rect(), dirty_)) continue;
      TilePatternRect(picture, *cell->Texture, cell->Rect(), cell->TextureRect, dirty_);
    }
  }
  CallLoadCallback(this);
  const bool play = PlayImagesShown();
  for (const TNavObject& o : objects_)
    if (Meets(o.Rect(), dirty_)) o.Draw(picture, play);
  CallLoadCallback(this);
  AdjustHSL(picture, dirty_, this, HueShift, 0, 0);
  const TRect changed = dirty_;
  dirty_ = TRect{0, 0, 0, 0};
  if (OnChanged) OnChanged(this, changed);
}

void TNavBar::SetObjectState(int32_t i, uint8_t state) {
  TNavObject& o = objects_[static_cast<size_t>(i)];
  if (o.State == state) return;
  TRect r = o.Rect();
  if (o.State == nsPressed || state == nsPressed) {
    r.Right = Sat32(int64_t{r.Right} + o.ShiftPressed);
    r.Bottom = Sat32(int64_t{r.Bottom} + o.ShiftPressed);
  }
  o.State = state;
  Invalidate(r);
}

void TNavBar::Update(double) {
  if (!IsPlaying) return;
  const bool playing = IsPlaying(this);
  if (firstUpdate_ || playing != lastPlaying_) {
    for (const TNavObject& o : objects_) {
      if (!o.HasPlay) continue;
      Invalidate(o.Rect());
      Redraw();
      break;
    }
  }
  firstUpdate_ = false;
  lastPlaying_ = playing;
}

void TNavBar::MouseEvent(int32_t button, uint8_t shift, int32_t x, int32_t y, uint8_t action) {
  OV_ASSERT(action <= kMouseUp, u"Unknown mouse action");
  if (!Picture) return;
  TRef<TNavBar> keep(this);
  const bool inside = x >= 0 && x < Picture->Width() && y >= 0 && y < Picture->Height();
  const int32_t n = ObjectCount();

  auto move = [&]() {
    if (pressed_ || inside) {
      if ((shift & kShiftLeft) != 0 && !pressed_) return;  // a drag that began elsewhere
      mouseInside_ = true;
      for (int32_t i = 0; i < n; ++i) {
        const TNavObject& o = objects_[static_cast<size_t>(i)];
        if (o.State == nsDisabled) continue;
        uint8_t s = nsNormal;
        if (o.HitTest(x, y)) s = pressed_ ? (i == pressedIndex_ ? nsPressed : nsNormal) : nsHover;
        SetObjectState(i, s);
      }
      Redraw();
    } else if (mouseInside_) {
      for (int32_t i = 0; i < n; ++i)
        if (objects_[static_cast<size_t>(i)].State != nsDisabled) SetObjectState(i, nsNormal);
      Redraw();
    }
  };

  switch (action) {
    case kMouseDown:
      if (button != 1 || !inside) return;
      pressed_ = true;
      pressedIndex_ = -1;
      for (int32_t i = 0; i < n; ++i) {
        const TNavObject& o = objects_[static_cast<size_t>(i)];
        if (o.State == nsDisabled) continue;
        if (o.HitTest(x, y)) {
          pressedIndex_ = i;
          SetObjectState(i, nsPressed);
        } else {
          SetObjectState(i, nsNormal);
        }
      }
      Redraw();
      break;
    case kMouseMove:
      move();
      break;
    case kMouseUp: {
      if (!inside) {
        if (!mouseInside_) return;
        mouseInside_ = false;
      }
      if (button != 1) return;
      const int32_t clicked = pressedIndex_;
      const bool click = pressed_ && clicked >= 0 && clicked < n && OnClick &&
                         objects_[static_cast<size_t>(clicked)].State != nsDisabled &&
                         objects_[static_cast<size_t>(clicked)].HitTest(x, y);
      if (click) OnClick(this, clicked);
      pressed_ = false;
      pressedIndex_ = -1;
      if (Picture) move();
      break;
    }
    default:
      break;
  }
}

// ---- Factory

TRef<TCustomNavBar> CreateNavBar(const String&) { return MakeRef<TNavBar>(); }

void InstallNavBar() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  NavBarFactory() = CreateNavBar;
}
