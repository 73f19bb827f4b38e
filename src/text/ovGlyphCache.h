// The process-wide glyph cache: every glyph outline the player needed once,
// per font key, shared by all texts; texts as lines of references into it
// (TCachedVectorText). Both a cached text and the glyphs of one font have a
// compact little-endian stream form, so a show can carry the outlines of the
// machine that authored it.
//
// One recursive lock guards the font cache, its glyph caches and the glyph
// queries of cached texts; texts are made on worker threads while the GUI
// thread draws and measures them.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovHashUtils.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "text/ovTextProducer2.h"

class TGlyphData : public TRefObject {
 public:
  TGlyphInfo Info;  // ID.FontSpec, ID.Glyph, ID.Size (the size of the outline) and the metrics
  TPath Outline;
};

// The glyphs of one font key in insertion order; the first glyph of an index
// wins. Find and Insert are called with the lock held.
class TGlyphCache : public TRefObject {
 public:
  explicit TGlyphCache(String fontKey = String()) : FontKey(std::move(fontKey)) {}
  String FontKey;
  std::vector<TRef<TGlyphData>> Glyphs;

  TGlyphData* Find(uint16_t glyph) const;
  // info's FontSpec must be FontKey (assertion failure otherwise).
  TGlyphData* Insert(const TGlyphInfo& info, const TPath& outline);
  void Clear();
  // Reads the glyph cache stream (FontKey included) after clearing. Counts
  // that the bytes left cannot hold raise EStreamReadError before anything
  // is allocated for them.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

 private:
  std::unordered_map<uint16_t, size_t> index_;
};

class TFontCache : public TRefObject {
 public:
  // Exact, case-sensitive key; nil when absent.
  TGlyphCache* Find(StringView fontKey);
  // Keeps the first cache of a key: a later one of the same key is not found.
  void Add(TRef<TGlyphCache> cache);
  void Clear();
  // A new glyph cache read from stream and added; a stream that fails to
  // read adds nothing (the error propagates).
  TGlyphCache* LoadGlyphCache(TStream& stream);
  // A different key (exact comparison) clears the cache.
  void SetOwnerKey(const String& key);
  String OwnerKey();
  int32_t Count();

 private:
  std::vector<TRef<TGlyphCache>> caches_;
  // Font keys come with a show's text and from streams: placed by the keyed hash.
  std::unordered_map<String, size_t, TKeyedStringHash> index_;
  String ownerKey_;
};

// The process-wide cache and its lock (recursive).
TFontCache& FontCache();
void EnterGlyphCacheLock();
void LeaveGlyphCacheLock();

struct TGlyphPointer {
  uint16_t Glyph = 0;
  String FontSpec;
  int32_t X = 0;     // pen position in the line
  float Size = 0;    // font size at which the text was laid out
};

// Lines of glyph references, found by key at every use: clearing the cache
// leaves no dangling reference (such glyphs draw nothing).
class TCachedVectorText : public TVectorText {
 public:
  explicit TCachedVectorText(int32_t lineCount);
  std::vector<std::vector<TGlyphPointer>> Lines;

  TLineMetrics GetLineMetrics(int32_t line) override;
  int32_t GetGlyphCount(int32_t line) override;
  void GetGlyphOutline(int32_t line, int32_t glyph, TPath& path) override;
  TVectorGlyph GetGlyphInfo(int32_t line, int32_t glyph) override;

 private:
  const TGlyphPointer* Pointer(int32_t line, int32_t glyph) const;
};

// Outlines the lines from the installed fonts into the cache (a font without
// outlines is replaced by Arial). Nil when no vectoriser is installed.
TRef<TCachedVectorText> CreateCachedVectorText(TFontParams font, const std::vector<String>& lines);

void SaveCachedVectorText(TCachedVectorText& vt, TStream& stream);
// From position 0; onFontKey (may be empty) gets every glyph's font key
// right after the glyph is read. Counts that the bytes left cannot hold
// raise EStreamReadError before anything is allocated.
using TFontKeyCallback = std::function<void(const String& fontKey)>;
TRef<TCachedVectorText> LoadCachedVectorText(TStream& stream, const TFontKeyCallback& onFontKey);
