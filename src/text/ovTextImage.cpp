#include "text/ovTextImage.h"

#include <cmath>

#include "foundation/ovIni.h"
#include "foundation/ovNumeric.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "text/ovTextDescriptor.h"
#include "text/ovRectUtils.h"

namespace {

int32_t CeilToInt32(double x) { return FloorToInt32(std::ceil(x)); }

}  // namespace

TRef<TMemoryStream> BuildVectorTextStream(StringView vectTxt2Name) {
  TFontParams font = DefaultFontParams();
  std::vector<String> lines;
  DecodeVectTxt2Name(vectTxt2Name, lines, font);
  auto stream = MakeRef<TMemoryStream>();
  if (TRef<TCachedVectorText> vt = CreateCachedVectorText(font, lines)) SaveCachedVectorText(*vt, *stream);
  return stream;
}

void LoadFontCacheFromShow(TFileAccessor* accessor, const String& fontSpec) {
  if (!accessor) return;
  EnterGlyphCacheLock();
  try {
    if (!FontCache().Find(fontSpec)) {
      if (TRef<TStream> s = accessor->OpenFile(String(kVectTextCachePrefix) + fontSpec)) FontCache().LoadGlyphCache(*s);
    }
  } catch (...) {
    LeaveGlyphCacheLock();
    throw;
  }
  LeaveGlyphCacheLock();
}

TSize TextToVectorTextCached(const String& name, TFileAccessor* accessor, TRef<TCachedVectorText>& vt,
                             TTextParams& params, bool& perGlyph) {
  std::vector<String> lines;
  const String vectName = MakeVectTxt2Name(name);
  params = DefaultTextParams;
  DecodeTextDescriptor(UnescapeDescriptor(name), lines, params, perGlyph);
  // The show stores the name as an object-text value: control characters
  // other than line breaks do not survive.
  TRef<TStream> stream = accessor ? accessor->OpenFile(UnescapeIniValue(EscapeIniValue(vectName))) : nullptr;
  if (!stream) stream = BuildVectorTextStream(UnescapeDescriptor(vectName));
  vt = LoadCachedVectorText(*stream, [accessor](const String& key) { LoadFontCacheFromShow(accessor, key); });
  const TFloatPoint extent = VectorTextExtent(vt.Get(), params.Scale, static_cast<float>(params.LineSpacing));
  return {CeilToInt32(extent.X), CeilToInt32(extent.Y)};
}

// ---- TVectorTextStore

void TVectorTextStore::Update(const String& name, TFileAccessor* accessor) {
  Clear();
  Name = name;
  Size = TextToVectorTextCached(name, accessor, VectorText, Params, PerGlyph);
}

void TVectorTextStore::Clear() { VectorText.Reset(); }

bool TVectorTextStore::IsSameText(const String& name) const { return VectorText && Name == name; }

TFloatPoint TVectorTextStore::GetSize() const {
  return VectorTextExtent(VectorText.Get(), Params.Scale, static_cast<float>(Params.LineSpacing));
}

TFloatRect TVectorTextStore::GetBounds(double scale) const {
  return GetVectorTextBounds(VectorText.Get(), scale == 0 ? Params.Scale : scale,
                             static_cast<float>(Params.LineSpacing));
}

double TVectorTextStore::GetLineHeight() const { return VectorTextLineHeight(VectorText.Get(), Params.Scale); }

// ---- TTextBitmapStore

TTextBitmapStore::TTextBitmapStore(const String& name, TSize size, TPixelFormat* pixelFormat,
                                   const TImageLoadCallback& hook, TRef<TCachedVectorText> vt,
                                   const TTextParams& params, bool perGlyph)
    : TSysBitmapStore(name, size, pixelFormat, hook) {
  Text.Name = name;
  Text.VectorText = std::move(vt);
  Text.Params = params;
  Text.PerGlyph = perGlyph;
  Text.Size = size;
}

void TTextBitmapStore::LoadBitmap(TLevelBitmap& r, int32_t level) {
  if (level != 0) {
    r.Bitmap.Reset();
    return;
  }
  auto producer = MakeRef<TTextProducer>();
  producer->OnStop = OnStop;
  producer->SetVectorText(Text.VectorText, false);
  producer->Alignment = Text.Params.Alignment;
  producer->LineSpacing = static_cast<float>(Text.Params.LineSpacing);
  const bool underline = Text.Params.Style & fsUnderline, strikeOut = Text.Params.Style & fsStrikeOut;
  const TFloatPoint offset{Text.Params.OffsetX, Text.Params.OffsetY};
  constexpr uint32_t kWhite = 0xFFFFFFFF, kClearWhite = 0x00FFFFFF;
  if (!Text.PerGlyph) {
    TRef<TImage> image =
        producer->RenderEx(kWhite, kClearWhite, Text.Params.Scale, underline, strikeOut, offset, u"txtbitmapstore");
    TBitmap* whole = GetImageBitmap(image.Get());
    auto copy = MakeRef<TDirectBitmap>(whole->Width(), whole->Height(), pfA8R8G8B8);
    copy->CopyFrom(whole);
    r.Bitmap = copy;
  } else {
    Glyphs.Clear();
    producer->RenderGlyphs(kWhite, kClearWhite, Text.Params.Scale, underline, strikeOut, offset, Glyphs);
    GlyphImages.clear();
    for (int32_t i = 0; i < Glyphs.Count; ++i) {
      TTxtBmpItem* item = TxtBmpListItem(Glyphs, i);
      GlyphImages.push_back(item->Image ? item->Image->Clone() : nullptr);
    }
    r.Bitmap = CreateSysDirectBitmap(8, 8, DefaultPixelFormat);
  }
  Add(MakeRef<TRectListWrapper>(producer->LineRects));
  r.Owned = true;
  r.Level = 0;
}

void TTextBitmapStore::Dispose() {
  Glyphs.Clear();
  GlyphImages.clear();
  Text.Clear();
  TSysBitmapStore::Dispose();
}
