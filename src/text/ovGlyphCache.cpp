/*
 * Keeps glyph metrics and outlines in one process-wide store, grouped by font spec, so that texts
 * share them. A TCachedVectorText holds only pointers made of font spec, glyph, position and size,
 * and looks the data up at each request; a glyph no longer in the store yields no outline.
 * CreateCachedVectorText fills text and store together from the vectorizer, while the load and
 * save functions stream texts and glyph caches separately. One lock guards the store, and because
 * locked methods call other locked ones, the same thread must be able to enter it again.
 */
#include "text/ovGlyphCache.h"

#include <cmath>

#include "foundation/SysLock.h"
#include "foundation/ovException.h"

namespace {

TSysLock& GlyphCacheLock() {
  // Init runs inside the initialiser, so no caller can get the lock before it is ready, even when
  // threads race for the first call.
  static TSysLock lock = [] {
    TSysLock l;
    l.Init();
    return l;
  }();
  return lock;
}
// Taken at start-up, before any worker can race for it.
const bool lockReady = (GlyphCacheLock(), true);

class TLockScope {
 public:
  TLockScope() { EnterGlyphCacheLock(); }
  ~TLockScope() { LeaveGlyphCacheLock(); }
  // A copy would leave the lock a second time for a single Enter.
  TLockScope(const TLockScope&) = delete;
  TLockScope& operator=(const TLockScope&) = delete;
};

[[noreturn]] void Short(const char* what) { throw EStreamReadError(FromASCII(std::string("Stream read error: ") + what)); }

// A count read from the stream, checked against the bytes left for items of
// at least itemBytes each.
int32_t ReadCount(TStream& s, int64_t itemBytes, const char* what) {
  const int32_t n = s.ReadLongInt();
  // The product is formed in 64 bits, so a huge count cannot wrap round: 2000000000 points of 12
  // bytes compare as 24000000000. Testing before the callers allocate turns a damaged count into a
  // read error.
  if (n < 0 || n * itemBytes > s.GetRemaining()) Short(what);
  return n;
}

String ReadSpec(TStream& s) {
  const int32_t n = ReadCount(s, 2, "font spec length");
  String spec(static_cast<size_t>(n), u'\0');
  for (int32_t i = 0; i < n; ++i) spec[static_cast<size_t>(i)] = static_cast<char16_t>(s.ReadWord());
  return spec;
}

void WriteSpec(TStream& s, const String& spec) {
  s.WriteLongInt(static_cast<int32_t>(spec.size()));
  // ReadSpec expects the characters right after the length, two bytes each.
  s.WriteUnicodeString(spec);
}

}  // namespace

// The caches hand out raw pointers that a clearing thread can free, so a caller holds this lock
// from the lookup until it has finished with the pointer.
void EnterGlyphCacheLock() { GlyphCacheLock().Enter(); }
void LeaveGlyphCacheLock() { GlyphCacheLock().Leave(); }

// ---- TGlyphCache

TGlyphData* TGlyphCache::Find(uint16_t glyph) const {
  auto it = index_.find(glyph);
  return it == index_.end() ? nullptr : Glyphs[it->second].Get();
}

TGlyphData* TGlyphCache::Insert(const TGlyphInfo& info, const TPath& outline) {
  OV_ASSERT(info.ID.FontSpec == FontKey, u"TGlyphCache.Insert: font key");
  auto data = MakeRef<TGlyphData>();
  data->Info = info;
  data->Outline = outline;
  // The caller's buffer may be longer than Count; trimming the copy keeps Items and Count equal.
  data->Outline.Items.resize(static_cast<size_t>(outline.Count));
  // The size before the push is the new entry's position. A repeated glyph is still appended,
  // saved and returned, but Find keeps giving the first.
  index_.emplace(info.ID.Glyph, Glyphs.size());  // the first of an index wins
  Glyphs.push_back(data);
  return data.Get();
}

void TGlyphCache::Clear() {
  // Both go together, since index_ holds positions in Glyphs.
  Glyphs.clear();
  index_.clear();
}

// Bytes of a glyph record without its points and of one point.
constexpr int64_t kGlyphRecordBytes = 2 + 5 * 4 + 4 + 4;
// Both sizes must follow the record layout: 2 + 20 + 4 + 4 = 30 bytes for a glyph, and two singles
// and a kind for a point. Too large a value would refuse good streams.
constexpr int64_t kPointBytes = 12;

void TGlyphCache::LoadFromStream(TStream& s) {
  Clear();
  const int32_t count = s.ReadLongInt();
  FontKey = ReadSpec(s);
  // The count stands before the font spec in the stream, so it can be checked against the
  // remaining bytes only once the spec has been read.
  if (count < 0 || count * kGlyphRecordBytes > s.GetRemaining()) Short("glyph count");
  for (int32_t i = 0; i < count; ++i) {
    TGlyphInfo info;
    // Records do not carry the spec; it is set from FontKey, which Insert also asserts.
    info.ID.FontSpec = FontKey;
    info.ID.Glyph = s.ReadWord();
    info.AWidth = s.ReadLongInt();
    info.BWidth = s.ReadLongInt();
    info.CWidth = s.ReadLongInt();
    info.Ascent = s.ReadLongInt();
    info.Descent = s.ReadLongInt();
    info.ID.Size = s.ReadSingle();
    const int32_t points = ReadCount(s, kPointBytes, "point count");
    TPath path;
    path.Items.resize(static_cast<size_t>(points));
    for (int32_t p = 0; p < points; ++p) {
      TPathItem& item = path.Items[static_cast<size_t>(p)];
      item.X = s.ReadSingle();
      item.Y = s.ReadSingle();
      item.Kind = s.ReadLongInt();
    }
    path.Count = points;
    Insert(info, path);
  }
}

// Field order must stay that of LoadFromStream. Nothing is locked here, so a caller saving a
// shared cache holds the lock itself.
void TGlyphCache::SaveToStream(TStream& s) const {
  s.WriteLongInt(static_cast<int32_t>(Glyphs.size()));
  WriteSpec(s, FontKey);
  for (const TRef<TGlyphData>& g : Glyphs) {
    const TGlyphInfo& i = g->Info;
    s.WriteWord(i.ID.Glyph);
    for (int32_t v : {i.AWidth, i.BWidth, i.CWidth, i.Ascent, i.Descent}) s.WriteLongInt(v);
    s.WriteSingle(i.ID.Size);
    s.WriteLongInt(g->Outline.Count);
    for (int32_t p = 0; p < g->Outline.Count; ++p) {
      const TPathItem& item = g->Outline.Items[static_cast<size_t>(p)];
      s.WriteSingle(item.X);
      s.WriteSingle(item.Y);
      s.WriteLongInt(item.Kind);
    }
  }
}

// ---- TFontCache

TFontCache& FontCache() {
  static TFontCache* cache = [] {
    // The reference is never released, so code that runs at exit can still use the cache.
    auto* c = new TFontCache;  // lives to the end of the process
    c->AddRef();
    return c;
  }();
  return *cache;
}

TGlyphCache* TFontCache::Find(StringView fontKey) {
  TLockScope lock;
  auto it = index_.find(String(fontKey));
  return it == index_.end() ? nullptr : caches_[it->second].Get();
}

// Takes no lock: its callers already hold it. The key is read before the move empties cache, and
// of two caches with one key Find returns the earlier.
void TFontCache::Add(TRef<TGlyphCache> cache) {
  index_.emplace(cache->FontKey, caches_.size());
  caches_.push_back(std::move(cache));
}

void TFontCache::Clear() {
  TLockScope lock;
  caches_.clear();
  index_.clear();
}

TGlyphCache* TFontCache::LoadGlyphCache(TStream& stream) {
  auto cache = MakeRef<TGlyphCache>();
  // Reading outside the lock keeps other threads from waiting on the stream, and a failed read
  // leaves the store unchanged.
  cache->LoadFromStream(stream);  // read whole before the cache sees it
  TLockScope lock;
  TGlyphCache* result = cache.Get();
  Add(std::move(cache));
  return result;
}

void TFontCache::SetOwnerKey(const String& key) {
  TLockScope lock;
  // Setting the same key again keeps the glyphs; a different key drops them all.
  if (key == ownerKey_) return;
  ownerKey_ = key;
  caches_.clear();
  index_.clear();
}

String TFontCache::OwnerKey() {
  TLockScope lock;
  return ownerKey_;
}

int32_t TFontCache::Count() {
  TLockScope lock;
  return static_cast<int32_t>(caches_.size());
}

// ---- TCachedVectorText

TCachedVectorText::TCachedVectorText(int32_t lineCount) {
  LineCount = lineCount;
  // lineCount must not be negative, as the cast would make it enormous; the loader checks this
  // first.
  Lines.resize(static_cast<size_t>(lineCount));
}

const TGlyphPointer* TCachedVectorText::Pointer(int32_t line, int32_t glyph) const {
  if (line < 0 || line >= static_cast<int32_t>(Lines.size())) return nullptr;
  const auto& l = Lines[static_cast<size_t>(line)];
  if (glyph < 0 || glyph >= static_cast<int32_t>(l.size())) return nullptr;
  return &l[static_cast<size_t>(glyph)];
}

namespace {
// The caller must hold the lock until it has finished with the result, which belongs to the store.
TGlyphData* DataOf(const TGlyphPointer* p) {
  if (!p) return nullptr;
  TGlyphCache* cache = FontCache().Find(p->FontSpec);
  return cache ? cache->Find(p->Glyph) : nullptr;
}

TVectorGlyph GlyphOf(const TGlyphInfo& i, int32_t x) {
  return {i.AWidth, i.BWidth, i.CWidth, i.CellWidth, i.Ascent, i.Descent, i.CellHeight, x};
}
}  // namespace

int32_t TCachedVectorText::GetGlyphCount(int32_t line) {
  if (line < 0 || line >= static_cast<int32_t>(Lines.size())) return 0;
  return static_cast<int32_t>(Lines[static_cast<size_t>(line)].size());
}

TVectorGlyph TCachedVectorText::GetGlyphInfo(int32_t line, int32_t glyph) {
  TLockScope lock;
  const TGlyphPointer* p = Pointer(line, glyph);
  TVectorGlyph g;
  if (TGlyphData* d = DataOf(p)) g = GlyphOf(d->Info, 0);
  // Set last because GlyphOf replaces g as a whole; the position comes from the text itself and so
  // survives a glyph missing from the store.
  g.X = p ? p->X : 0;
  return g;
}

void TCachedVectorText::GetGlyphOutline(int32_t line, int32_t glyph, TPath& path) {
  TLockScope lock;
  // Cleared before the lookup, so a missing glyph gives an empty path and not the previous one.
  PathClear(path);
  const TGlyphPointer* p = Pointer(line, glyph);
  TGlyphData* d = DataOf(p);
  if (!d) return;
  // One cached outline serves several sizes: cached at 20 and wanted at 30, the factor is 1.5 and
  // an X of 10 becomes 15. A zero size on either side leaves the outline unscaled.
  const float factor = (p->Size != 0 && d->Info.ID.Size != 0) ? p->Size / d->Info.ID.Size : 1.0f;
  for (int32_t k = 0; k < d->Outline.Count; ++k) {
    const TPathItem& item = d->Outline.Items[static_cast<size_t>(k)];
    PathAddItem(path, item.X * factor, item.Y * factor, item.Kind);
  }
}

TLineMetrics TCachedVectorText::GetLineMetrics(int32_t line) {
  TLockScope lock;
  std::vector<TVectorGlyph> glyphs;
  for (int32_t j = 0, n = GetGlyphCount(line); j < n; ++j) {
    const TGlyphPointer* p = Pointer(line, j);
    // Glyphs missing from the store are left out of the measurement.
    if (TGlyphData* d = DataOf(p)) glyphs.push_back(GlyphOf(d->Info, p->X));
  }
  return ComputeLineMetrics(glyphs, Metrics);
}

TRef<TCachedVectorText> CreateCachedVectorText(TFontParams font, const std::vector<String>& lines) {
  TRef<TVectorizer> v = VectorizerHook() ? VectorizerHook()() : nullptr;
  if (!v) return nullptr;
  // Done before any metrics or glyphs are asked for, so that all come from the same font; font is
  // a copy, so the caller's stays as it was.
  if (!v->GetFontKind(font)) font.Name = DefaultFontParams().Name;
  auto vt = MakeRef<TCachedVectorText>(static_cast<int32_t>(lines.size()));
  v->GetOutlineMetrics(vt->Metrics, font);
  // Held over the whole fill, so no other thread can add the same font between Find and Add, or
  // free a cache in use here.
  TLockScope lock;
  TFontCache& fc = FontCache();
  TPath outline;
  for (size_t i = 0; i < lines.size(); ++i) {
    TRef<TTextElementEx> e = v->CreateTextElement(font, lines[i], 1, static_cast<int32_t>(lines[i].size()));
    // A line without an element stays empty but keeps its place.
    const int32_t n = e ? e->GetGlyphCount() : 0;
    for (int32_t j = 0; j < n; ++j) {
      TGlyphInfo info;
      e->GetGlyphInfo(j, info);
      TGlyphCache* cache = fc.Find(info.ID.FontSpec);
      if (!cache) {
        auto made = MakeRef<TGlyphCache>(info.ID.FontSpec);
        cache = made.Get();
        fc.Add(std::move(made));
      }
      // The outline is fetched once, at the first size met; each pointer keeps its own size for
      // the later scaling.
      if (!cache->Find(info.ID.Glyph)) {
        PathClear(outline);
        v->GetGlyphOutlines(info.ID, outline);
        cache->Insert(info, outline);
      }
      vt->Lines[i].push_back({info.ID.Glyph, info.ID.FontSpec, info.X, info.ID.Size});
    }
  }
  return vt;
}

// Bytes of a glyph pointer record without its font spec.
constexpr int64_t kPointerBytes = 4 + 4 + 2 + 4;

// Writes references only; the glyph data has to be saved through the glyph caches.
void SaveCachedVectorText(TCachedVectorText& vt, TStream& s) {
  s.WriteLongInt(vt.LineCount);
  s.WriteLongInt(vt.Metrics.Ascent);
  s.WriteLongInt(vt.Metrics.Descent);
  s.WriteSingle(vt.Metrics.UnderlinePosition);
  s.WriteSingle(vt.Metrics.UnderlineSize);
  s.WriteSingle(vt.Metrics.StrikeoutPosition);
  s.WriteSingle(vt.Metrics.StrikeoutSize);
  for (const auto& line : vt.Lines) {
    s.WriteLongInt(static_cast<int32_t>(line.size()));
    for (const TGlyphPointer& p : line) {
      s.WriteLongInt(p.X);
      s.WriteSingle(p.Size);
      s.WriteWord(p.Glyph);
      WriteSpec(s, p.FontSpec);
    }
  }
}

TRef<TCachedVectorText> LoadCachedVectorText(TStream& s, const TFontKeyCallback& onFontKey) {
  s.SetPosition(0);
  const int32_t lineCount = s.ReadLongInt();
  TOutlineMetrics m;
  m.Ascent = s.ReadLongInt();
  m.Descent = s.ReadLongInt();
  m.UnderlinePosition = s.ReadSingle();
  m.UnderlineSize = s.ReadSingle();
  m.StrikeoutPosition = s.ReadSingle();
  m.StrikeoutSize = s.ReadSingle();
  // Each line takes at least its 4-byte glyph count, so 100 lines need 400 bytes; checked before
  // the lines are allocated.
  if (lineCount < 0 || lineCount * int64_t{4} > s.GetRemaining()) Short("line count");
  auto vt = MakeRef<TCachedVectorText>(lineCount);
  vt->Metrics = m;
  for (auto& line : vt->Lines) {
    const int32_t n = ReadCount(s, kPointerBytes, "glyph count");
    line.reserve(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) {
      TGlyphPointer p;
      p.X = s.ReadLongInt();
      p.Size = s.ReadSingle();
      p.Glyph = s.ReadWord();
      p.FontSpec = ReadSpec(s);
      line.push_back(p);
      // Runs for each glyph, so a key may come repeatedly, and keys already reported stay reported
      // if a later read throws.
      if (onFontKey) onFontKey(line.back().FontSpec);
    }
  }
  return vt;
}
