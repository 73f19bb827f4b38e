#include "show/ButtonGenerator2.h"

#include <algorithm>
#include <exception>

#include "foundation/ovBitmapLimits.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"
#include "imaging/SysImage.h"
#include "imaging/ovNinePatchUtils.h"
#include "imaging/ovPixelFormat.h"
#include "show/GeneratedNameFields.h"
#include "show/ovBtnWizzard.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekSlideHost.h"
#include "show/ovVirtFileResSys.h"
#include "text/ovTextProducer2.h"

namespace {

constexpr const char16_t* kSliceKeys[kSliceCount] = {u"LeftTop",    u"Top",        u"RightTop",
                                                     u"Right",      u"RightBottom", u"Bottom",
                                                     u"LeftBottom", u"Left",        u"Center"};
constexpr const char16_t* kStateSections[kButtonStateCount] = {u"NormalState", u"HoverState", u"ClickState"};
constexpr const char16_t* kThemePictureNames[kButtonStateCount] = {u"preset_normal", u"preset_hover",
                                                                   u"preset_click"};

// "name,left,top,right,bottom": parts that are not numbers give 0, further
// parts are ignored.
TBtnIniString ReadSlice(StringView value) {
  TBtnIniString s;
  std::vector<String> parts;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(u',', start);
    parts.emplace_back(value.substr(start, comma == StringView::npos ? StringView::npos : comma - start));
    if (comma == StringView::npos) break;
    start = comma + 1;
  }
  s.ImageName = parts[0];
  int32_t* numbers[4] = {&s.Left, &s.Top, &s.Right, &s.Bottom};
  for (size_t i = 0; i < 4; ++i) {
    int32_t v = 0;
    if (i + 1 < parts.size() && ReadNameInt32(parts[i + 1], v)) *numbers[i] = v;
  }
  return s;
}

String SliceText(const String& image, int32_t l, int32_t t, int32_t r, int32_t b) {
  return image + u"," + FromASCII(FormatInt(l)) + u"," + FromASCII(FormatInt(t)) + u"," +
         FromASCII(FormatInt(r)) + u"," + FromASCII(FormatInt(b));
}

// Copies rows sy0 .. sy1 - 1 of source to the target rows from ty0 on. With
// a repeated column every target column tx0 .. tx1 - 1 takes source column
// sx; otherwise source columns from sx go to target columns tx0 .. tx1 - 1.
// Everything is clipped to both bitmaps; keepGoing is asked after each row
// and false ends the copy.
template <typename KeepGoing>
void CopySlice(TSysBitmap& target, TSysBitmap& source, int64_t sy0, int64_t sy1, int64_t ty0, int64_t sx,
               int64_t tx0, int64_t tx1, bool repeatColumn, KeepGoing&& keepGoing) {
  const int64_t tw = target.Width(), th = target.Height(), sw = source.Width(), sh = source.Height();
  // Rows that exist in both pictures.
  const int64_t dy = ty0 - sy0;
  const int64_t first = std::max({sy0, int64_t{0}, -dy});
  const int64_t last = std::min({sy1, sh, th - dy});
  // Columns: target range clipped; for a block copy the source range too.
  int64_t cx0 = std::max(tx0, int64_t{0}), cx1 = std::min(tx1, tw);
  if (repeatColumn) {
    if (sx < 0 || sx >= sw) return;
  } else {
    const int64_t dx = tx0 - sx;
    cx0 = std::max(cx0, dx);       // source column 0
    cx1 = std::min(cx1, sw + dx);  // source column sw
  }
  for (int64_t y = first; y < last; ++y) {
    if (cx0 < cx1) {
      const TFColorA* src = reinterpret_cast<const TFColorA*>(source.ScanLine(static_cast<int32_t>(y)));
      TFColorA* dst = reinterpret_cast<TFColorA*>(target.ScanLine(static_cast<int32_t>(y + dy)));
      if (repeatColumn) {
        std::fill(dst + cx0, dst + cx1, src[sx]);
      } else {
        std::copy(src + (cx0 - tx0 + sx), src + (cx1 - tx0 + sx), dst + cx0);
      }
    }
    if (!keepGoing()) return;
  }
}

}  // namespace

// ---- The cache of slice pictures

TRef<TImage> THashBitmaps::GetPicture(const String& scope, const String& name, TButtonProducer* producer) {
  // The scope keeps one show's "Aqua" from another's: the same style name
  // may lead to other pictures in another show.
  const String key = scope + u"|" + name;
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TKeyItem* item = nullptr;
  if (Find(key, item)) return TRef<TImage>(static_cast<TImage*>(item->First()));
  Producer = producer;
  TRef<TImage> image;
  try {
    if (Producer != nullptr && Producer->OnGetImage) image = Producer->OnGetImage(name);
  } catch (const std::exception& e) {
    GetCurrentLog()->Write(u"Button picture not loaded: " + FromUTF8(e.what()));
    image = nullptr;
  }
  Producer = nullptr;
  item = GetOrAdd(key);
  TRefObject::AddRef(image.Get());
  item->Add(image.Get());
  return image;
}

void THashBitmaps::ClearPictures() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  Clear(true);
}

void THashBitmaps::Dispose() {
  ClearPictures();
  THashList::Dispose();
}

THashBitmaps* HashBitmaps() {
  // Kept to the very end of the process: its pictures belong to the image
  // cache, whose own statics may be gone when this one would be destroyed.
  static THashBitmaps* const cache = [] {
    TRef<THashBitmaps> made = MakeRef<THashBitmaps>();
    TRefObject::AddRef(made.Get());
    return made.Get();
  }();
  return cache;
}

// ---- Names

String ButtonImageName(const String& styleName, int32_t state, int32_t width, int32_t hue, int32_t saturation,
                       int32_t lightness) {
  std::string fields;
  for (int32_t v : {state, width, hue, saturation, lightness}) fields += FormatInt(v) + ":";
  return String(kButtonNamePrefix) + FromASCII(fields) + styleName;
}

void ParseButtonName(StringView name, TButtonNameFields& f) {
  const std::vector<String> parts = SplitNameFields(name, 8, false, 5);
  int32_t values[5] = {0, 0, 0, 0, 0};
  for (size_t i = 0; i < 5 && i < parts.size(); ++i)
    if (!ReadNameInt32(parts[i], values[i])) values[i] = 0;
  f.State = static_cast<uint8_t>(values[0] & 0xFF);
  f.Width = values[1];
  f.Hue = values[2];
  f.Saturation = values[3];
  f.Lightness = values[4];
  f.StyleName = parts.size() > 5 ? parts[5] : String();
}

void ParseCustomBtnName(StringView name, uint8_t& state, String& theme) {
  const std::vector<String> parts = SplitNameFields(name, 0, false, 2);
  int32_t v = 0;
  if (parts.size() < 2 || !ReadNameInt32(parts[1], v)) v = 0;
  state = static_cast<uint8_t>(v & 0xFF);
  theme = parts.size() > 2 ? parts[2] : String();
}

TRef<TImage> MakeCustomBtnImage(TButtonGenerator& generator, StringView name) {
  uint8_t state = 0;
  String theme;
  ParseCustomBtnName(name, state, theme);
  generator.LoadTheme(theme);
  return generator.MakeStateImage(state);
}

// ---- The producer

bool TButtonProducer::LoadFromStream(TStream* stream, const String& styleName) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  if (!doc->LoadFromStream(stream)) return false;
  Name = styleName;
  LoadFromIni(doc.Get());
  return true;
}

void TButtonProducer::LoadCustom(StringView theme, const TButtonImageLoader& getImage) {
  Name = String(kCustomBtnPrefix) + String(theme);
  TRef<TButtonGenerator> generator = MakeRef<TButtonGenerator>();
  generator->LoadTheme(theme);
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  TRef<TImage>* images[kButtonStateCount] = {&NormalImage, &HoverImage, &ClickImage};
  for (int32_t s = 0; s < kButtonStateCount; ++s) {
    const String name = String(kCustomBtnPrefix) + FromASCII(FormatInt(s)) + u":" + String(theme);
    *images[s] = getImage ? getImage(name) : TRef<TImage>();
    TRect r{};
    generator->GetSlices(r, s);
    const int32_t w = *images[s] ? (*images[s])->Width() : 0, h = *images[s] ? (*images[s])->Height() : 0;
    const String pic = kThemePictureNames[s];
    const String slices[kSliceCount] = {
        SliceText(pic, 0, 0, r.Left, r.Top),          SliceText(pic, r.Left, 0, r.Right, r.Top),
        SliceText(pic, r.Right, 0, w, r.Top),         SliceText(pic, r.Right, r.Top, w, r.Bottom),
        SliceText(pic, r.Right, r.Bottom, w, h),      SliceText(pic, r.Left, r.Bottom, r.Right, h),
        SliceText(pic, 0, r.Bottom, r.Left, h),       SliceText(pic, 0, r.Top, r.Left, r.Bottom),
        SliceText(pic, r.Left, r.Top, r.Right, r.Bottom)};
    for (int32_t k = 0; k < kSliceCount; ++k)
      TIniList::WriteString(doc.Get(), kStateSections[s], kSliceKeys[k], slices[k]);
  }
  TIniList::WriteString(doc.Get(), u"TextParams", u"Color", u"0,0,0");
  TIniList::WriteString(doc.Get(), u"TextParams", u"BtnOffset", u"50");
  TIniList::WriteString(doc.Get(), u"TextParams", u"BtnMinWidth", u"100");
  TIniList::WriteString(doc.Get(), u"TextParams", u"Filtering", u"Default");
  LoadFromIni(doc.Get());
}

void TButtonProducer::LoadFromIni(TIniList* doc) {
  OV_ASSERT(doc != nullptr, u"TButtonProducer.LoadFromIni: no style document");
  for (int32_t s = 0; s < kButtonStateCount; ++s)
    for (int32_t k = 0; k < kSliceCount; ++k)
      Slices[s][k] = ReadSlice(TIniList::ReadString(doc, kStateSections[s], kSliceKeys[k], u""));
  TIniList* text = TIniList::FindSection(doc, u"TextParams");
  const TFColor color = StrToColor(TIniList::FindItem(text, u"Color"), TFColor{0, 0, 0});
  TextColor = TRGBBytes{color.R, color.G, color.B};
  BtnOffset = ToSingle(TIniList::ReadFloat(doc, u"TextParams", u"BtnOffset", 0));
  BtnMinWidth = ToSingle(TIniList::ReadFloat(doc, u"TextParams", u"BtnMinWidth", 0));
  const String filtering = CaseFoldCopy(TIniList::ReadString(doc, u"TextParams", u"Filtering", u"Default"));
  if (filtering == u"nearest") {
    Filtering = kBtnFilterNearest;
  } else if (filtering == u"bilinear") {
    Filtering = kBtnFilterBilinear;
  } else {
    Filtering = kBtnFilterDefault;
  }
  NaturalWidth = Slices[0][kSliceRight].Right;
  NaturalHeight = Slices[0][kSliceBottom].Bottom;
  Loaded = true;
}

TRef<TImage> TButtonProducer::MakeButton(int32_t state, bool themed, int32_t width, int32_t hue,
                                         int32_t saturation, int32_t lightness) {
  if (HashBitmaps() == nullptr) return ErrorImage(u"FileOpenError");
  return Render(state, themed, width, hue, saturation, lightness);
}

bool TButtonProducer::Progress() {
  bool stop = false;
  if (OnProgress) OnProgress(this, stop);
  if (stop) stopped_ = true;
  return !stop;
}

TRef<TImage> TButtonProducer::Render(int32_t state, bool themed, int32_t width, int32_t hue, int32_t saturation,
                                     int32_t lightness) {
  // The name keeps the state asked for; states without slices draw normal.
  const int32_t s = state >= 0 && state < kButtonStateCount ? state : 0;
  const std::array<TBtnIniString, kSliceCount>& sl = Slices[static_cast<size_t>(s)];
  if (!BitmapSizeAllowed(width, NaturalHeight)) return nullptr;
  TRef<TImage> picture = s == 0 ? NormalImage : s == 1 ? HoverImage : ClickImage;
  if (!picture) {
    THashBitmaps* cache = HashBitmaps();
    if (cache == nullptr) return ErrorImage(u"FileOpenError");
    picture = cache->GetPicture(CacheScope, Name + u"\\" + sl[kSliceCenter].ImageName, this);
  }
  TSysBitmap* source = nullptr;
  if (picture && picture->Width() == NaturalWidth && picture->Height() == NaturalHeight) {
    try {
      source = dynamic_cast<TSysBitmap*>(
          picture->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TSysBitmap>()));
    } catch (const std::exception&) {
      source = nullptr;
    }
  }
  if (source == nullptr || source->Width() != NaturalWidth || source->Height() != NaturalHeight)
    return ErrorImage(u"Incorrect Image: " + sl[kSliceCenter].ImageName);

  TRef<TSysDirectWrapper> target = CreateSysDirectBitmap(width, NaturalHeight, pfA8R8G8B8);
  const int64_t left = sl[kSliceLeft].Right, top = sl[kSliceTop].Bottom;
  const int64_t rightWidth = int64_t{sl[kSliceRight].Right} - sl[kSliceRight].Left;
  const int64_t bottomHeight = int64_t{sl[kSliceBottom].Bottom} - sl[kSliceBottom].Top;
  stopped_ = false;
  if (themed) {
    T9Patch patch;
    PrepareDirectTarget(patch, source, static_cast<int32_t>(left), static_cast<int32_t>(top),
                        static_cast<int32_t>(rightWidth), static_cast<int32_t>(bottomHeight));
    if (patch.Bitmap) Draw9Patch(*target->Bitmap(), TRect{0, 0, width, NaturalHeight}, patch);
    ClearDirectTarget(patch);
  } else {
    const int64_t il = left, it = top, ir = width - rightWidth, ib = NaturalHeight - bottomHeight;
    auto go = [this] { return Progress(); };
    TSysBitmap& t = *target;
    const TBtnIniString& c = sl[kSliceCenter];
    CopySlice(t, *source, it, ib, it, c.Left, il, ir, true, go);
    const TBtnIniString& tp = sl[kSliceTop];
    CopySlice(t, *source, tp.Top, tp.Bottom, tp.Top, tp.Left, il, ir, true, go);
    const TBtnIniString& bt = sl[kSliceBottom];
    CopySlice(t, *source, bt.Top, bt.Bottom, ib, bt.Left, il, ir, true, go);
    const TBtnIniString& lf = sl[kSliceLeft];
    CopySlice(t, *source, it, ib, it, lf.Left, lf.Left, lf.Right, false, go);
    const TBtnIniString& rt = sl[kSliceRight];
    CopySlice(t, *source, it, ib, it, rt.Left, ir, ir + (int64_t{rt.Right} - rt.Left), false, go);
    const TBtnIniString& lt = sl[kSliceLeftTop];
    CopySlice(t, *source, lt.Top, lt.Bottom, lt.Top, lt.Left, lt.Left, lt.Right, false, go);
    const TBtnIniString& rtp = sl[kSliceRightTop];
    CopySlice(t, *source, rtp.Top, rtp.Bottom, rtp.Top, rtp.Left, ir, ir + (int64_t{rtp.Right} - rtp.Left), false,
              go);
    const TBtnIniString& rb = sl[kSliceRightBottom];
    CopySlice(t, *source, rb.Top, rb.Bottom, ib, rb.Left, ir, ir + (int64_t{rb.Right} - rb.Left), false, go);
    const TBtnIniString& lb = sl[kSliceLeftBottom];
    CopySlice(t, *source, lb.Top, lb.Bottom, ib, lb.Left, lb.Left, lb.Right, false, go);
  }
  // A stopped drawing is incomplete: no button, so no cache keeps it.
  if (stopped_) return nullptr;
  AdjustHSL(*target, TRect{0, 0, width, NaturalHeight}, this, hue, saturation, lightness);
  return ImageFromBitmapHook()(target.Get(), false,
                               ButtonImageName(Name, state, width, hue, saturation, lightness));
}

TRef<TImage> TButtonProducer::ErrorImage(const String& text) {
  try {
    TFontParams font = DefaultFontParams();
    font.Name = u"Arial";
    TRef<TSimpleVectorText> vt = CreateSimpleVectorText(font, {text});
    if (!vt) return nullptr;
    if (!textProducer_) {
      textProducer_ = MakeRef<TTextProducer>();
      textProducer_->OnStop = [this](TTextProducer&, bool& stop) {
        if (OnProgress) OnProgress(this, stop);
      };
    }
    textProducer_->SetVectorText(vt, true);
    return textProducer_->Render(0xFFFFFF00u, 0xFF0000FFu, 1.0);
  } catch (const std::exception& e) {
    GetCurrentLog()->Write(u"Button error picture not drawn: " + FromUTF8(e.what()));
    return nullptr;
  }
}

void TButtonProducer::Dispose() {
  NormalImage = nullptr;
  HoverImage = nullptr;
  ClickImage = nullptr;
  textProducer_ = nullptr;
  TRefObject::Dispose();
}

// ---- The host

TButtonProducer* TButtonProducerHost::GetProducer(const String& styleName) {
  for (auto it = Producers.rbegin(); it != Producers.rend(); ++it)
    if ((*it)->Name == styleName) return it->Get();
  TRef<TButtonProducer> p = MakeRef<TButtonProducer>();
  p->Name = styleName;
  p->OnGetImage = OnGetImage;
  p->OnProgress = OnProgress;
  p->CacheScope = CacheScope;
  Producers.push_back(p);
  return p.Get();
}

void TButtonProducerHost::Dispose() {
  Producers.clear();
  TRefObject::Dispose();
}

// ---- Buttons of a slide host

void TSlideHostButtons::Dispose() {
  Producers = nullptr;
  Generator = nullptr;
  TRefObject::Dispose();
}

namespace {

std::mutex& AttachLock() {
  static std::mutex m;
  return m;
}

TRef<TImage> MakeButtonImage(TVekSlideHost& host, const String& name) {
  TButtonNameFields f;
  ParseButtonName(name, f);
  TSlideHostButtons& buttons = SlideHostButtons(host);
  std::lock_guard<std::recursive_mutex> guard(buttons.Lock);
  TButtonProducer* producer = buttons.Producers->GetProducer(f.StyleName);
  if (!producer->Loaded) return nullptr;
  const bool themed = f.StyleName.rfind(kCustomBtnPrefix, 0) == 0;
  return producer->MakeButton(f.State, themed, f.Width, f.Hue, f.Saturation, f.Lightness);
}

TRef<TImage> MakeThemeImage(TVekSlideHost& host, const String& name) {
  TSlideHostButtons& buttons = SlideHostButtons(host);
  std::lock_guard<std::recursive_mutex> guard(buttons.Lock);
  return MakeCustomBtnImage(*buttons.Generator, name);
}

}  // namespace

TSlideHostButtons& SlideHostButtons(TVekSlideHost& host) {
  std::lock_guard<std::mutex> guard(AttachLock());
  if (TSlideHostButtons* b = host.FindAttachment<TSlideHostButtons>()) return *b;
  TRef<TSlideHostButtons> b = MakeRef<TSlideHostButtons>();
  b->Generator = MakeRef<TButtonGenerator>();
  b->Producers = MakeRef<TButtonProducerHost>();
  TVekSlideHost* h = &host;  // the host owns the attachment, so outlives it
  b->Producers->OnGetImage = [h](const String& picture) -> TRef<TImage> {
    if (!ButtonNameAllowed(picture)) return nullptr;
    return h->GetImage(ButtonFolderPath(h->ButtonFolder, picture));
  };
  b->Producers->OnProgress = [h](TRefObject*, bool& stop) {
    if (h->LoadCallbackCheck()) stop = true;
  };
  // Pictures of one show's styles are apart from another's: its files and
  // its button folder.
  const int32_t sourceId = host.Accessor && host.Accessor->Source ? host.Accessor->Source->SourceId : 0;
  b->Producers->CacheScope = FromASCII(FormatInt(sourceId)) + u"|" + host.ButtonFolder;
  host.Attachments.push_back(b);
  return *b;
}

String ButtonFolderPath(StringView folder, StringView name) {
  const bool slash = !folder.empty() && folder[0] == u'/';
  String path(name);
  std::replace(path.begin(), path.end(), slash ? u'\\' : u'/', slash ? u'/' : u'\\');
  return String(folder) + path;
}

bool ButtonNameAllowed(StringView name) {
  if (name.empty() || name[0] == u'/' || IsRootedPath(name) || HasParentStep(name)) return false;
  return true;
}

TButtonProducer* LoadButtonStyle(TVekSlideHost& host, const String& styleName) {
  TSlideHostButtons& buttons = SlideHostButtons(host);
  if (styleName.rfind(kCustomBtnPrefix, 0) == 0) {
    TButtonProducer* producer;
    {
      std::lock_guard<std::recursive_mutex> guard(buttons.Lock);
      producer = buttons.Producers->GetProducer(styleName);
      if (producer->Loaded) return producer;
    }
    // The state pictures come through the image cache, which calls the
    // theme maker: not under the lock, which the maker takes itself.
    TRef<TButtonProducer> keep(producer);
    TRef<TButtonProducer> loaded = MakeRef<TButtonProducer>();
    loaded->LoadCustom(StringView(styleName).substr(std::char_traits<char16_t>::length(kCustomBtnPrefix)),
                       [&host](const String& name) { return host.GetImage(name); });
    std::lock_guard<std::recursive_mutex> guard(buttons.Lock);
    producer->Slices = loaded->Slices;
    producer->TextColor = loaded->TextColor;
    producer->BtnOffset = loaded->BtnOffset;
    producer->BtnMinWidth = loaded->BtnMinWidth;
    producer->Filtering = loaded->Filtering;
    producer->NaturalWidth = loaded->NaturalWidth;
    producer->NaturalHeight = loaded->NaturalHeight;
    producer->NormalImage = loaded->NormalImage;
    producer->HoverImage = loaded->HoverImage;
    producer->ClickImage = loaded->ClickImage;
    producer->Loaded = true;
    return producer;
  }
  const bool slash = !host.ButtonFolder.empty() && host.ButtonFolder[0] == u'/';
  String style = styleName;
  TRef<TStream> stream;
  for (const String& candidate : {styleName, String(u"Aqua")}) {
    if (!ButtonNameAllowed(candidate) || !host.Accessor) continue;
    stream = TVekFileAccessor::OpenFile(host.Accessor.Get(),
                                        host.ButtonFolder + candidate + (slash ? u"/" : u"\\") + kBtnIniFileName);
    if (stream) {
      style = candidate;
      break;
    }
  }
  if (!stream) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(buttons.Lock);
  TButtonProducer* producer = buttons.Producers->GetProducer(style);
  if (!producer->Loaded && !producer->LoadFromStream(stream.Get(), style)) return nullptr;
  return producer;
}

void InstallButtonImageMakers() {
  GeneratedImageHook(u"Button: ") = MakeButtonImage;
  GeneratedImageHook(u"CustomBtn:") = MakeThemeImage;
}
