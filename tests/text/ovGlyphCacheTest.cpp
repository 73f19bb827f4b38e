// The glyph cache and cached vector text: sharing between texts, the two
// stream forms (save then load byte-exact, cut at every byte, impossible
// counts), scaled pointers, the owner key, rendering
// equal to the uncached text, and texts made on threads while another
// measures.
#include "text/ovGlyphCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "common/CollidingNames.h"
#include "common/Timing.h"
#include "foundation/ovColors.h"
#include "imaging/ovPixelFormat.h"

namespace in_ovGlyphCacheTest {

namespace {

using Lines = std::vector<String>;

std::vector<uint8_t> Bytes(TMemoryStream& s) { return {s.Bytes().begin(), s.Bytes().end()}; }

TRef<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto s = MakeRef<TMemoryStream>();
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

std::vector<uint32_t> Pixels(TImage* image) {
  auto* d = dynamic_cast<TDirectBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()));
  std::vector<uint32_t> out;
  for (int32_t y = 0; d && y < d->Height(); ++y)
    for (int32_t x = 0; x < d->Width(); ++x) {
      const TFColorA p = d->Pixels32(y)[x];
      out.push_back(ARGB(p.R, p.G, p.B, p.A));
    }
  return out;
}

std::vector<uint32_t> Render(TRef<TVectorText> vt, double scale) {
  auto p = MakeRef<TTextProducer>();
  p->SetVectorText(std::move(vt), true);
  TRef<TImage> image = p->RenderEx(0xFFFFFFFF, 0x00FFFFFF, scale, true, false, {0, 0}, String());
  return Pixels(image.Get());
}

// Each test starts from an empty cache of its own.
class GlyphCache : public ::testing::Test {
 protected:
  void SetUp() override { FontCache().SetOwnerKey(FromASCII(::testing::UnitTest::GetInstance()->current_test_info()->name())); }
  void TearDown() override { FontCache().SetOwnerKey(String()); }
};

TEST_F(GlyphCache, SecondTextSharesTheGlyphs) {
  TRef<TCachedVectorText> a = CreateCachedVectorText(DefaultFontParams(), {u"Hello"});
  ASSERT_TRUE(a);
  TGlyphCache* cache = FontCache().Find(a->Lines[0][0].FontSpec);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(a->Lines[0][0].FontSpec, u"Arial:");
  const size_t glyphs = cache->Glyphs.size();
  EXPECT_EQ(glyphs, 4u);  // "l" twice
  TGlyphData* h = cache->Find(a->Lines[0][0].Glyph);
  TRef<TCachedVectorText> b = CreateCachedVectorText(DefaultFontParams(), {u"oleH", u"Hello"});
  EXPECT_EQ(cache->Glyphs.size(), glyphs + 0);  // no new glyph: "o", "l", "e", "H" are there
  EXPECT_EQ(cache->Find(a->Lines[0][0].Glyph), h);
  EXPECT_EQ(b->LineCount, 2);
  EXPECT_EQ(FontCache().Count(), 1);
}

TEST_F(GlyphCache, CachedTextRendersLikeTheSimpleOne) {
  for (const char16_t* face : {u"Arial", u"Liberation Serif", u"DejaVu Sans"}) {
    SCOPED_TRACE(ToUTF8(face));
    TFontParams font = DefaultFontParams();
    font.Name = face;
    font.Style = fsItalic;
    const Lines lines{u"Quartz \u00E9", u"", u"jumps"};
    TRef<TCachedVectorText> cached = CreateCachedVectorText(font, lines);
    TRef<TSimpleVectorText> simple = CreateSimpleVectorText(font, lines);
    for (double scale : {0.25, 1.0}) EXPECT_EQ(Render(cached, scale), Render(simple, scale));
    for (int32_t i = 0; i < 3; ++i) {
      const TLineMetrics a = cached->GetLineMetrics(i), b = simple->GetLineMetrics(i);
      EXPECT_EQ(a.Width, b.Width);
      EXPECT_EQ(a.InkWidth, b.InkWidth);
      EXPECT_EQ(a.Height, b.Height);
    }
  }
}

TEST_F(GlyphCache, StreamsRoundTripByteExact) {
  TFontParams font = DefaultFontParams();
  font.Style = fsBold;
  TRef<TCachedVectorText> vt = CreateCachedVectorText(font, {u"Bold:\u00C5", u"", u"x"});
  auto text = MakeRef<TMemoryStream>();
  SaveCachedVectorText(*vt, *text);
  std::vector<String> keys;
  TRef<TCachedVectorText> back = LoadCachedVectorText(*text, [&keys](const String& k) { keys.push_back(k); });
  EXPECT_EQ(keys.size(), 7u);
  EXPECT_EQ(keys[0], u"Arial:Bold");
  auto again = MakeRef<TMemoryStream>();
  SaveCachedVectorText(*back, *again);
  EXPECT_EQ(Bytes(*again), Bytes(*text));

  TGlyphCache* cache = FontCache().Find(u"Arial:Bold");
  ASSERT_NE(cache, nullptr);
  auto glyphs = MakeRef<TMemoryStream>();
  cache->SaveToStream(*glyphs);
  glyphs->SetPosition(0);
  auto loaded = MakeRef<TGlyphCache>();
  loaded->LoadFromStream(*glyphs);
  EXPECT_EQ(loaded->FontKey, u"Arial:Bold");
  EXPECT_EQ(loaded->Glyphs.size(), cache->Glyphs.size());
  auto glyphs2 = MakeRef<TMemoryStream>();
  loaded->SaveToStream(*glyphs2);
  EXPECT_EQ(Bytes(*glyphs2), Bytes(*glyphs));

  // The text drawn from loaded outlines alone equals the original.
  const std::vector<uint32_t> want = Render(vt, 0.5);
  FontCache().SetOwnerKey(u"other show");
  EXPECT_EQ(FontCache().Find(u"Arial:Bold"), nullptr);
  const std::vector<uint32_t> blank = Render(back, 0.5);  // no glyphs: nothing drawn
  for (uint32_t p : blank) ASSERT_EQ(p >> 24, 0u);
  glyphs->SetPosition(0);
  ASSERT_NE(FontCache().LoadGlyphCache(*glyphs), nullptr);
  EXPECT_EQ(Render(back, 0.5), want);
}

TEST_F(GlyphCache, CutStreamsRaiseAndKeepNothing) {
  TRef<TCachedVectorText> vt = CreateCachedVectorText(DefaultFontParams(), {u"Hi", u"yo"});
  auto text = MakeRef<TMemoryStream>();
  SaveCachedVectorText(*vt, *text);
  auto glyphs = MakeRef<TMemoryStream>();
  FontCache().Find(u"Arial:")->SaveToStream(*glyphs);
  const std::vector<uint8_t> t = Bytes(*text), g = Bytes(*glyphs);
  FontCache().SetOwnerKey(u"cut");
  for (size_t n = 0; n < t.size(); ++n) {
    TRef<TMemoryStream> s = StreamOf({t.begin(), t.begin() + static_cast<ptrdiff_t>(n)});
    EXPECT_THROW(LoadCachedVectorText(*s, {}), EStreamReadError) << n;
  }
  for (size_t n = 0; n < g.size(); ++n) {
    TRef<TMemoryStream> s = StreamOf({g.begin(), g.begin() + static_cast<ptrdiff_t>(n)});
    EXPECT_THROW(FontCache().LoadGlyphCache(*s), EStreamReadError) << n;
  }
  EXPECT_EQ(FontCache().Count(), 0);  // no half-read cache stays under its key
}

TEST_F(GlyphCache, ImpossibleCountsTable) {
  auto le = [](std::vector<uint8_t>& b, int32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
  };
  struct TCase {
    const char* what;
    bool glyphStream;
    std::vector<int32_t> ints;  // little-endian int32 values in order
  } cases[] = {
      {"line count -1", false, {-1, 10, 2, 0, 0, 0, 0}},
      {"line count 2^31-1", false, {INT32_MAX, 10, 2, 0, 0, 0, 0}},
      {"glyph count 2^31-1", false, {1, 10, 2, 0, 0, 0, 0, INT32_MAX}},
      {"glyph count -1", false, {1, 10, 2, 0, 0, 0, 0, -1}},
      {"glyph cache count -1", true, {-1, 0}},
      {"glyph cache count 2^31-1", true, {INT32_MAX, 0}},
      {"font spec length 2^31-1", true, {1, INT32_MAX}},
      {"font spec length -1", true, {1, -1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b;
    for (int32_t v : c.ints) le(b, v);
    TRef<TMemoryStream> s = StreamOf(b);
    if (c.glyphStream)
      EXPECT_THROW(FontCache().LoadGlyphCache(*s), EStreamReadError);
    else
      EXPECT_THROW(LoadCachedVectorText(*s, {}), EStreamReadError);
  }
  // A point count beyond the bytes left.
  std::vector<uint8_t> b;
  le(b, 1);
  le(b, 0);
  b.push_back(5);
  b.push_back(0);
  for (int k = 0; k < 6; ++k) le(b, 0);
  le(b, INT32_MAX);
  TRef<TMemoryStream> s = StreamOf(b);
  EXPECT_THROW(FontCache().LoadGlyphCache(*s), EStreamReadError);
  EXPECT_EQ(FontCache().Count(), 0);
}

// Hand-made glyphs: a pointer at twice the outline's size draws it twice as
// large with unchanged metrics; a NaN point makes the glyph draw nothing.
TEST_F(GlyphCache, PointerSizeScalesTheOutline) {
  auto cache = MakeRef<TGlyphCache>(u"Box:");
  TGlyphInfo info;
  info.ID = {u"Box:", 7, 36};
  info.AWidth = 1;
  info.BWidth = 10;
  info.CWidth = 1;
  info.Ascent = 10;
  info.Descent = 2;
  TPath box;
  PathAddRect(box, 1, -10, 10, 10);
  cache->Insert(info, box);
  info.ID.Glyph = 8;
  TPath bad;
  PathAddRect(bad, 1, -10, 10, 10);
  bad.Items[2].X = std::numeric_limits<float>::quiet_NaN();
  cache->Insert(info, bad);
  info.ID.Glyph = 7;
  TPath other;
  PathAddRect(other, 0, 0, 1, 1);
  cache->Insert(info, other);  // the first glyph 7 stays the one found
  FontCache().Add(cache);

  auto vt = MakeRef<TCachedVectorText>(2);
  vt->Metrics.Ascent = 20;
  vt->Metrics.Descent = 4;
  vt->Lines[0] = {{7, u"Box:", 0, 72}};
  vt->Lines[1] = {{8, u"Box:", 0, 36}, {9, u"Box:", 12, 36}};  // glyph 9 is not cached
  TPath path;
  vt->GetGlyphOutline(0, 0, path);
  ASSERT_EQ(path.Count, 5);
  EXPECT_EQ(path.Items[2].X, 22.0f);
  EXPECT_EQ(path.Items[2].Y, 0.0f);
  const TVectorGlyph g = vt->GetGlyphInfo(0, 0);
  EXPECT_EQ(g.BWidth, 10);
  EXPECT_EQ(vt->GetLineMetrics(0).Width, 12);
  EXPECT_EQ(vt->GetLineMetrics(1).Width, 12);  // the missing glyph is skipped
  vt->GetGlyphOutline(1, 1, path);
  EXPECT_EQ(path.Count, 0);
  EXPECT_EQ(vt->GetGlyphInfo(1, 1).X, 12);
  EXPECT_EQ(vt->GetGlyphCount(5), 0);
  const std::vector<uint32_t> px = Render(vt, 1);
  int32_t line2 = 0;
  const int32_t w = static_cast<int32_t>(VectorTextExtent(vt.Get(), 1, 0).X);
  for (size_t i = 0; i < px.size(); ++i) line2 += (static_cast<int32_t>(i) / w > 30) && (px[i] >> 24) != 0;
  EXPECT_EQ(line2, 0);  // the NaN glyph draws nothing
}

TEST_F(GlyphCache, OwnerKeyTable) {
  TRef<TCachedVectorText> vt = CreateCachedVectorText(DefaultFontParams(), {u"a"});
  const String first = FontCache().OwnerKey();
  FontCache().SetOwnerKey(first);
  EXPECT_EQ(FontCache().Count(), 1);  // the same key keeps the cache
  FontCache().SetOwnerKey(u"OwnerKeyTable2");
  EXPECT_EQ(FontCache().Count(), 0);
  CreateCachedVectorText(DefaultFontParams(), {u"a"});
  FontCache().SetOwnerKey(String());
  EXPECT_EQ(FontCache().Count(), 0);  // the empty key is a different key too
}

// Font keys that share one value of the standard library's string hash
// (tests/common/CollidingNames.h: anyone can make them), read from glyph
// cache streams, cost what ordinary keys cost: 30,000 caches loaded into the
// font cache and each found again by its key. Processor time, with a bound
// generous enough for the sanitizer build (the colliding keys once took
// seconds, growing with the square of their number).
TEST_F(GlyphCache, KeysThatShareOneStandardHashCostWhatOrdinaryKeysCost) {
  constexpr size_t kKeys = 30000;
  double seconds[2] = {0, 0};
  for (int kind = 0; kind < 2; ++kind) {
    const bool colliding = kind == 1;
    SCOPED_TRACE(colliding ? "colliding" : "plain");
    std::vector<String> keys;
    for (const std::string& n : testing_collisions::StandardHashNames(kKeys, colliding)) keys.push_back(FromUTF8(n));
    ASSERT_EQ(keys.size(), kKeys);
    size_t sharing = 0;
    for (const String& k : keys) sharing += std::hash<String>{}(k) == std::hash<String>{}(keys[0]) ? 1 : 0;
    ASSERT_EQ(sharing, colliding ? kKeys : 1);
    std::vector<std::vector<uint8_t>> streams;
    for (const String& k : keys) {
      auto s = MakeRef<TMemoryStream>();
      MakeRef<TGlyphCache>(k)->SaveToStream(*s);
      streams.push_back(Bytes(*s));
    }
    FontCache().SetOwnerKey(colliding ? u"colliding keys" : u"plain keys");
    const double start = testing_timing::ThreadCpuSeconds();
    for (const std::vector<uint8_t>& bytes : streams) FontCache().LoadGlyphCache(*StreamOf(bytes));
    size_t found = 0;
    for (const String& k : keys) {
      const TGlyphCache* c = FontCache().Find(k);
      found += c != nullptr && c->FontKey == k ? 1 : 0;
    }
    seconds[kind] = testing_timing::ThreadCpuSeconds() - start;
    EXPECT_EQ(found, kKeys);
    EXPECT_EQ(FontCache().Count(), static_cast<int32_t>(kKeys));
  }
  EXPECT_LT(seconds[1], 3 * seconds[0] + 1.0) << "plain " << seconds[0] << " s, colliding " << seconds[1] << " s";
}

// Two threads make texts in one font while a third measures one: the
// pictures equal those made alone.
TEST(GlyphCacheThreads, ProduceWhileMeasuring) {
  FontCache().SetOwnerKey(u"threads");
  const Lines a{u"Sphinx of black quartz"}, b{u"judge my vow 0123"};
  const std::vector<uint32_t> wantA = Render(CreateCachedVectorText(DefaultFontParams(), a), 0.3);
  const std::vector<uint32_t> wantB = Render(CreateCachedVectorText(DefaultFontParams(), b), 0.3);
  TRef<TCachedVectorText> measured = CreateCachedVectorText(DefaultFontParams(), a);
  FontCache().SetOwnerKey(u"threads again");
  std::vector<uint32_t> gotA, gotB;
  std::thread ta([&] { gotA = Render(CreateCachedVectorText(DefaultFontParams(), a), 0.3); });
  std::thread tb([&] { gotB = Render(CreateCachedVectorText(DefaultFontParams(), b), 0.3); });
  std::thread tm([&] {
    for (int i = 0; i < 50; ++i) {
      VectorTextExtent(measured.Get(), 0.3, 0);
      TPath p;
      measured->GetGlyphOutline(0, i % 5, p);
    }
  });
  ta.join();
  tb.join();
  tm.join();
  EXPECT_EQ(gotA, wantA);
  EXPECT_EQ(gotB, wantB);
  FontCache().SetOwnerKey(String());
}

}  // namespace

}  // namespace in_ovGlyphCacheTest
