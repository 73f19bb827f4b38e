/*
 * Turns a generated-image name into a picture and keeps the per-show state this needs. The
 * constructor registers GenerateImage as a provider on the accessor's source. GenerateImage finds
 * the first prefix in HookTable that starts the name and runs its maker. A maker that builds on
 * another picture asks the host's GetImage, which can come back into GenerateImage, so per-thread
 * counters bound the nesting and record stops. The host also keeps an uncounted, locked list of
 * extractor wrappers, and Dispose tells these that it is going before it drops what the makers
 * use.
 */
#include "show/ovVekSlideHost.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/udLoadCallBack.h"
#include "foundation/ovBitmapLimits.h"
#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/udLog.h"
#include "foundation/udTypes.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysImage.h"
#include "imaging/ovColorProfile.h"
#include "imaging/ovPropUtils.h"
#include "show/ColorGradeGenerator.h"
#include "show/MaskGenerator.h"
#include "show/ShadowGenerator.h"
#include "show/ovVekFileAccessor2.h"
#include "text/ovGlyphCache.h"
#include "text/ovTextImage.h"
#include "text/ovTextProducer2.h"

namespace {

void Log(const String& text) {
  if (TLog* log = GetCurrentLog()) log->Write(text);
}

bool HasPrefix(StringView name, StringView prefix) {
  return name.size() >= prefix.size() && name.substr(0, prefix.size()) == prefix;
}

TRef<TImage> WrapBitmap(TRef<TDirectBitmap> bitmap, const String& name) {
  return ImageFromBitmapHook()(bitmap.Get(), false, name);
}

// A copy of the picture's full-size level as a new 32-bit bitmap.
TRef<TDirectBitmap> CopyAs32(TImage* image) {
  // The source bitmap stays with the image's store. Callers change the pixels they get back, so
  // they are given a separate bitmap and the picture itself keeps its own.
  TBitmap* source = image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>());
  auto copy = MakeRef<TDirectBitmap>(source->Width(), source->Height(), pfA8R8G8B8);
  copy->CopyFrom(source);
  return copy;
}

// A per-glyph shadow needs a source whose store is a TTextBitmapStore. With another kind of store,
// or no picture at all, control falls through to the ordinary Render, which fetches its source
// through the callback.
TRef<TImage> MakeShadow(TVekSlideHost& host, const String& name) {
  TShadowParams p;
  ParseShadowName(p, name);
  auto generator = MakeRef<TShadowGenerator>([&host](TRefObject*, bool& cancel) {
    if (host.LoadCallbackCheck()) cancel = true;
  });
  // A text animated glyph by glyph gets one shadow per glyph picture.
  if (p.PerGlyph)
    if (TRef<TImage> text = host.GetImage(p.FileName))
      if (auto* store = dynamic_cast<TTextBitmapStore*>(text->Store())) {
        // Its glyph pictures are made with its first level.
        store->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>());
        return generator->RenderGlyphs(p, store->GlyphImages);
      }
  return generator->Render(p, [&host](const String& file) { return host.GetImage(file); });
}

TRef<TImage> MakeText(TVekSlideHost& host, const String& name) {
  TRef<TCachedVectorText> vt;
  TTextParams params;
  bool perGlyph = false;
  // Yields the vector text and its pixel size without drawing. A null vt means there is no text
  // picture to make.
  const TSize size = TextToVectorTextCached(name, host.Accessor.Get(), vt, params, perGlyph);
  if (!vt) return nullptr;
  if (!BitmapSizeAllowed(size.Width, size.Height)) {
    Log(u"Text picture too large: " + name);
    return nullptr;
  }
  auto store = MakeRef<TTextBitmapStore>(name, size, pfA8R8G8B8, TImageLoadCallback(), vt, params, perGlyph);
  // Rendered later, when first drawn: the store may outlive this host.
  store->OnStop = StopTextWithLoad;
  return MakeRef<TImage>(store.Get());
}

TRef<TImage> MakeMask(TVekSlideHost& host, const String& name) {
  // Six is the length of the prefix "Mask: "; the rest is the name of the source picture, which
  // may itself be a generated name.
  const String file = name.substr(6);
  TRef<TImage> picture = host.GetImage(file);
  if (!picture) return nullptr;
  // Must be read from the original picture: the copy is always 32-bit, so its format would report
  // alpha in every case.
  const bool hadAlpha = picture->PixelFormat() && picture->PixelFormat()->HasAlpha;
  TRef<TDirectBitmap> copy = CopyAs32(picture.Get());
  const TRef<TSysDirectWrapper> rows = MakeRef<TSysDirectWrapper>(copy.Get(), false);
  // Alpha that is opaque everywhere would mask nothing, so such a picture is treated like one
  // without alpha and its brightness becomes the mask. Existing transparency is kept as it is.
  if (!hadAlpha || IsBitmapOpaque(rows.Get())) AlphaFromBrightness(*rows);
  return WrapBitmap(copy, name);
}

TRef<TImage> MakePresetMask(TVekSlideHost& host, const String& name) {
  TPresetMaskParams p;
  ParsePresetMaskName(p, name);
  const TSize size = host.GeneratedPictureSize({p.MaskWidth, p.MaskHeight}, name);
  if (size.Width == p.MaskWidth && size.Height == p.MaskHeight) return host.MaskGenerator->Render(p);
  // Drawn smaller, named as asked.
  const String asked = PresetMaskName(p);
  p.MaskWidth = size.Width;
  p.MaskHeight = size.Height;
  TRef<TSysBitmap> bitmap = host.MaskGenerator->RenderBitmap(p);
  if (!bitmap) return nullptr;
  return ImageFromBitmapHook()(bitmap.Get(), false, asked);
}

bool FrameSizeAllowed(TSize size, const String& name) {
  if (BitmapSizeAllowed(size.Width, size.Height)) return true;
  Log(u"Frame size not usable for " + name);
  return false;
}

TRef<TImage> MakeEffectBuffer(TVekSlideHost& host, const String& name) {
  const TSize size = host.GetFrameSize();
  if (!FrameSizeAllowed(size, name)) return nullptr;
  return WrapBitmap(MakeRef<TDirectBitmap>(size.Width, size.Height, pfA8R8G8B8), u"zaglushka for slide-effect buffer");
}

TRef<TImage> MakeEffectResource(TVekSlideHost& host, const String& name) {
  const size_t at = std::char_traits<char16_t>::length(u"EffectResource:");
  // The name must have a digit right after the prefix, which is the resource index:
  // "EffectResource:3" asks for 3. Characters after that digit are ignored.
  if (name.size() <= at || name[at] < u'0' || name[at] > u'9') return nullptr;
  if (!host.EffectResource) return nullptr;
  TRef<TImage> resource = host.EffectResource(static_cast<uint8_t>(name[at] - u'0'));
  if (!resource) return nullptr;
  const TSize size = host.GetFrameSize();
  if (!FrameSizeAllowed(size, name)) return nullptr;
  TBitmap* source = resource->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>());
  // The result takes the frame's size whatever the resource's proportions are, so width and height
  // may be scaled by different factors.
  auto scaled = MakeRef<TDirectBitmap>(size.Width, size.Height, pfA8R8G8B8);
  BilinearScaleBitmap(scaled.Get(), source);
  return WrapBitmap(scaled, u"effect resource");
}

// Accepts CR, LF and CR LF as one line break each. Empty lines are kept, and the last line is
// added even when empty: "a\r\n\nb" gives "a", "" and "b", and an empty text gives one empty line.
std::vector<String> SplitLines(const String& text) {
  std::vector<String> lines;
  String line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines.push_back(line);
      line.clear();
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line.push_back(c);
    }
  }
  lines.push_back(line);
  return lines;
}

TRef<TImage> MakeSizedText(TVekSlideHost& host, const String& name) {
  String text;
  int32_t width = 0, height = 0;
  ParseTextWithSizeDescriptor(name, text, width, height);
  // From here on the bounded size counts, not the size in the name; the border and the text scale
  // below are derived from it.
  const TSize size = host.GeneratedPictureSize({width, height}, name);
  width = size.Width;
  height = size.Height;
  if (!BitmapSizeAllowed(width, height)) {
    // The placeholder of a broken size is no placeholder at all.
    Log(u"TextWithSize: size not usable: " + name);
    return nullptr;
  }
  auto bitmap = MakeRef<TDirectBitmap>(width, height, pfA8R8G8B8);
  FillBitmapRect(*bitmap, {0, 0, width, height}, 0xFFAAAAAAu);
  // The border is 2% of the height on all four sides, rounded down: 6 pixels at height 300, none
  // below height 50.
  const int32_t inset = static_cast<int32_t>(height * 0.02);
  FillBitmapRect(*bitmap, {inset, inset, width - inset, height - inset}, 0xFF646464u);
  TRef<TSimpleVectorText> vt = CreateSimpleVectorText(DefaultFontParams(), SplitLines(text));
  if (vt) {
    auto producer = MakeRef<TTextProducer>();
    producer->OnStop = [&host](TTextProducer&, bool& stop) {
      if (host.LoadCallbackCheck()) stop = true;
    };
    producer->Alignment = 1;
    producer->SetVectorText(vt, true);
    const TFloatPoint extent = VectorTextExtent(vt.Get(), 1.0, 0);
    // Both extents are divisors below. Text without a visible extent leaves just the bordered box.
    if (extent.X > 0 && extent.Y > 0) {
      const double r = (width * 0.9) / (height * 0.2);
      // Fits the text into 90% of the width and 20% of the height, keeping its proportions; the
      // tighter side decides. At 400 x 300 the box is 360 x 60 and r is 6. Text of 100 x 10 has
      // ratio 10, so the width decides: scale 3.6, giving 360 x 36.
      const double scale = extent.X / extent.Y < r ? (height * 0.2) / extent.Y : (width * 0.9) / extent.X;
      TRef<TImage> rendered = producer->RenderEx(0xFFAAAAAAu, 0xFF646464u, scale, false, false, {0, 0}, u"Text Zaglushka");
      if (rendered) {
        TBitmap* t = rendered->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>());
        const int32_t tw = t->Width(), th = t->Height();
        // Centres the text. Halving the sums and differences keeps the rectangle exactly tw wide
        // even when the margins are uneven: width 400 and tw 101 give 149 to 250.
        const TRect at{(width - tw) / 2, (height - th) / 2, (width + tw) / 2, (height + th) / 2};
        bitmap->CopyRect(at, t, {0, 0});
      }
    }
  }
  return WrapBitmap(bitmap, u"Sized Text Zaglushka");
}

struct THookSlot {
  const char16_t* Prefix;
  TGeneratedImageFunc Func;
};

std::vector<THookSlot>& HookTable() {
  // Built once, on first use, in the order of kGeneratedImagePrefixes, which is also the order of
  // matching. A prefix without a set call below keeps an empty maker, and GenerateImage answers
  // nil for it until one is installed.
  static std::vector<THookSlot> table = [] {
    std::vector<THookSlot> t;
    for (const char16_t* p : kGeneratedImagePrefixes) t.push_back({p, nullptr});
    auto set = [&](StringView prefix, TGeneratedImageFunc f) {
      for (THookSlot& s : t)
        if (prefix == s.Prefix) s.Func = std::move(f);
    };
    set(u"Shadow: ", MakeShadow);
    set(u"Text: ", MakeText);
    set(u"Mask: ", MakeMask);
    set(u"PresetedMask:", MakePresetMask);
    set(u"SlideEffectBuffer:", MakeEffectBuffer);
    set(u"EffectResource:", MakeEffectResource);
    set(u"TextWithSize:", MakeSizedText);
    return t;
  }();
  return table;
}

// Counted per thread, so pictures generated at the same time on different threads do not use up
// each other's nesting allowance.
thread_local int32_t generatedDepth = 0;
// How often the load callback told this thread's generators to stop.
thread_local uint32_t generationStops = 0;

}  // namespace

// The prefix must equal a table entry exactly, unlike in GenerateImage, where the name only has to
// start with it. The result is a reference into the table, so assigning to it replaces the maker
// for every host in the process.
TGeneratedImageFunc& GeneratedImageHook(StringView prefix) {
  for (THookSlot& s : HookTable())
    if (prefix == s.Prefix) return s.Func;
  OV_ASSERT(false, u"No generated-image prefix " + String(prefix));
  return HookTable().front().Func;
}

TVekSlideHost::TVekSlideHost(TFrameSizeFunc frameSize, TSectionFunc section, String buttonFolder,
                             TRef<TVekFileAccessor> accessor)
    : FrameSize(std::move(frameSize)),
      Section(std::move(section)),
      ButtonFolder(std::move(buttonFolder)),
      Accessor(std::move(accessor)) {
  OV_ASSERT(static_cast<bool>(FrameSize), u"Slide host without a frame size");
  OV_ASSERT(static_cast<bool>(Section), u"Slide host without document sections");
  // Created before the provider is registered, since a "PresetedMask:" request uses it straight
  // away.
  MaskGenerator = MakeRef<TMaskGenerator>();
  MaskGenerator->OnProgress = [this](TRefObject*, bool& cancel) {
    if (LoadCallbackCheck()) cancel = true;
  };
  if (Accessor) {
    // The callback holds a bare pointer to this host, so the handle is kept as a member and
    // released in Dispose.
    ProviderHandle = TFileSource::AddImageProvider(
        Accessor->Source.Get(), [this](TFileSource*, const String& name) { return GenerateImage(name); });
    ReadExeGuid();
  }
}

// Reads a 4-byte count followed by that many 16-bit characters. A missing stream, a short read, a
// count that does not fit or an exception all leave the text empty, and the glyph cache is given
// its key in each case.
void TVekSlideHost::ReadExeGuid() {
  String text;
  try {
    if (TRef<TStream> s = TVekFileAccessor::OpenFile(Accessor.Get(), u"ExeGUID")) {
      uint32_t count = 0;
      if (s->Read(&count, 4) == 4) {
        // The count is bounded by the bytes that follow it.
        const int64_t left = s->GetSize() - s->GetPosition();
        // Computed in 64 bits because doubling a large 32-bit count would wrap: 0x80000000 times 2
        // would become 0 and pass the test. A count of 36 needs 72 bytes left.
        if (left >= 0 && static_cast<int64_t>(count) * 2 <= left) {
          text.resize(count);
          if (count > 0 && s->Read(text.data(), static_cast<int32_t>(count * 2)) != static_cast<int32_t>(count * 2))
            text.clear();
        }
      }
    }
  } catch (const std::exception&) {
    text.clear();
  }
  FontCache().SetOwnerKey(text);
}

TSize TVekSlideHost::GeneratedPictureSize(TSize asked, const String& name) const {
  const TSize frame = GetFrameSize();
  const TGeneratedSize bounded =
      BoundGeneratedSize(asked.Width, asked.Height, frame.Width, frame.Height, DesignSize.Width, DesignSize.Height);
  if (bounded.Width != asked.Width || bounded.Height != asked.Height)
    Log(u"Generated picture made at " + IntToStrW(bounded.Width) + u" x " + IntToStrW(bounded.Height) + u": " + name);
  return {bounded.Width, bounded.Height};
}

// CallLoadCallback answers true to go on, so the result is inverted here. Makers should poll
// through this method, because the count it keeps is how GenerateImage learns that a picture was
// cut short.
bool TVekSlideHost::LoadCallbackCheck() {
  const bool stop = !CallLoadCallback(this);
  if (stop) ++generationStops;
  return stop;
}

TRef<TImage> TVekSlideHost::GetImage(const String& name) {
  if (!Accessor) return nullptr;
  return TVekFileAccessor::GetImage(Accessor.Get(), name);
}

TRef<TImage> TVekSlideHost::GenerateImage(const String& name) {
  for (const THookSlot& slot : HookTable()) {
    if (!HasPrefix(name, slot.Prefix)) continue;
    if (!slot.Func) return nullptr;
    // Makers at depths 0 to 7 run; a request nested inside eight running makers is refused. This
    // also ends names that refer back to themselves.
    if (generatedDepth >= kMaxGeneratedNesting) {
      Log(u"Generated picture nested too deep: " + name);
      return nullptr;
    }
    ++generatedDepth;
    // The counter is compared and not reset, so a stop during a nested maker also marks each outer
    // picture built from it.
    const uint32_t stopsBefore = generationStops;
    TRef<TImage> result;
    try {
      result = slot.Func(*this, name);
    } catch (const std::exception& e) {
      Log(u"Generated picture not made: " + name + u": " + FromUTF8(e.what()));
      result = nullptr;
    }
    // Reached after a failure too, since the exception is caught above; otherwise each failed
    // maker would use up one level for good on this thread.
    --generatedDepth;
    // A picture drawn (or made from pictures drawn) while the load callback
    // said stop is unfinished: the cache must not keep it.
    if (result && generationStops != stopsBefore) result->Store()->Add(MakeRef<TPartialPicture>());
    return result;
  }
  return nullptr;
}

TRef<TAbstractExtractorWrapper> TVekSlideHost::FindExtractor(const String& name) {
  std::lock_guard<std::recursive_mutex> lock(ExtractorsLock);
  for (TAbstractExtractorWrapper* w : Extractors)
    if (w->Name == name && w->TryAddRef()) return TRef<TAbstractExtractorWrapper>::Adopt(w);
  return nullptr;
}

void TVekSlideHost::AddExtractor(TAbstractExtractorWrapper* wrapper) {
  if (!wrapper) return;
  std::lock_guard<std::recursive_mutex> lock(ExtractorsLock);
  // Stores the bare pointer without a reference, so the wrapper has to be taken out with
  // RemoveExtractor before its memory goes.
  Extractors.push_back(wrapper);
}

void TVekSlideHost::RemoveExtractor(TAbstractExtractorWrapper* wrapper) {
  std::lock_guard<std::recursive_mutex> lock(ExtractorsLock);
  // Removes every entry equal to the pointer and does nothing when there is none, so a call after
  // Dispose has emptied the list is harmless.
  std::erase(Extractors, wrapper);
}

void TVekSlideHost::Dispose() {
  {
    // Wrappers still held by objects outlive the list; they forget the host.
    std::lock_guard<std::recursive_mutex> lock(ExtractorsLock);
    // HostGone runs with the lock held while the list is being walked, so an override must not add
    // or remove wrappers.
    for (TAbstractExtractorWrapper* w : Extractors) w->HostGone();
    Extractors.clear();
  }
  // Goes first because the provider callback reaches the mask generator, the attachments' users
  // and the accessor, which are released next.
  ProviderHandle = nullptr;
  MaskGenerator = nullptr;
  Attachments.clear();
  Accessor = nullptr;
  TRefObject::Dispose();
}

uint32_t ManagedRGB(const TVekSlideHost* host, uint32_t rgb) {
  return ManagedRGBIn(host ? host->ColorProfile : nullptr, rgb);
}

uint32_t ManagedRGBIn(TColorProfile* profile, uint32_t rgb) {
  if (ColorManagementDisabled()) return rgb;
  // The fields are filled blue, green, red from the low byte up: 0x112233 gives blue 0x33, green
  // 0x22, red 0x11. The result is put together the same way with a zero top byte, whereas the
  // early return above passes all 32 bits through.
  const TFColor in{static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16)};
  TFColor out = in;
  TColorProfile::TransformColor(profile, out, in);
  return (static_cast<uint32_t>(out.R) << 16) | (static_cast<uint32_t>(out.G) << 8) | out.B;
}

