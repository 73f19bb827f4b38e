// Text pictures from descriptors: a fake show (names to bytes) whose
// outlines win over the installed fonts, a missing glyph file, whole and
// per-glyph pictures, sizes and mip levels, and the measuring record.
#include "text/ovTextImage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "foundation/ovColors.h"
#include "foundation/ovIni.h"
#include "imaging/ImagingTools.h"
#include "imaging/ovPixelFormat.h"
#include "platform/FontTestTools.h"
#include "text/ovTextDescriptor.h"

namespace in_ovTextImageTest {

namespace {

using Lines = std::vector<String>;

// Stands in for the show's files. Names are matched exactly, and an unknown name answers null.
// Each request is logged before the lookup, so misses appear in Asked as well as hits.
class TFakeShow : public TFileAccessor {
 public:
  std::map<String, std::vector<uint8_t>> Files;
  std::vector<String> Asked;
  TRef<TStream> OpenFile(const String& name) override {
    Asked.push_back(name);
    auto it = Files.find(name);
    if (it == Files.end()) return nullptr;
    auto s = MakeRef<TMemoryStream>();
    if (!it->second.empty()) s->Write(it->second.data(), static_cast<int32_t>(it->second.size()));
    // Writing leaves the position at the end; without the rewind a reader would find nothing.
    s->SetPosition(0);
    return s;
  }
};

std::vector<uint8_t> Bytes(TMemoryStream& s) { return {s.Bytes().begin(), s.Bytes().end()}; }

std::vector<uint32_t> Pixels(TBitmap* bitmap) {
  // A null bitmap or one of another class gives a null pointer here, and the loop condition then
  // leaves the result empty.
  auto* d = dynamic_cast<TDirectBitmap*>(bitmap);
  std::vector<uint32_t> out;
  for (int32_t y = 0; d && y < d->Height(); ++y)
    for (int32_t x = 0; x < d->Width(); ++x) {
      const TFColorA p = d->Pixels32(y)[x];
      // Alpha goes into the top byte, which is why the tests below shift by 24 to get at it.
      out.push_back(ARGB(p.R, p.G, p.B, p.A));
    }
  return out;
}

String Descriptor(const Lines& lines, const String& font, double scale, bool perGlyph, uint8_t style = 0) {
  TTextParams p = DefaultTextParams;
  p.FontName = font;
  p.Scale = scale;
  p.Style = style;
  return EncodeTextDescriptor(EscapeDescriptorStrings(lines), p, perGlyph);
}

// Takes the same two steps for each picture: the name is resolved to a vector text, which also
// fills the parameters and the per-glyph flag, and the store is built from these. With a null
// show, just the installed fonts can supply outlines.
TRef<TTextBitmapStore> Store(const String& name, TFileAccessor* show) {
  TRef<TCachedVectorText> vt;
  TTextParams params;
  bool perGlyph = false;
  const TSize size = TextToVectorTextCached(name, show, vt, params, perGlyph);
  return MakeRef<TTextBitmapStore>(name, size, pfA8R8G8B8, TImageLoadCallback(), vt, params, perGlyph);
}

std::vector<uint32_t> Level0(TTextBitmapStore& store) {
  return Pixels(store.GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()));
}

// Counts pixels that are at least about half opaque, so faint edge pixels do not count as ink.
int32_t Inked(const std::vector<uint32_t>& px) {
  int32_t n = 0;
  for (uint32_t p : px) n += (p >> 24) > 127;
  return n;
}

// A show carrying "Hi" under a made-up family, with outlines copied from
// the installed Arial.
void AddMadeUpFont(TFakeShow& show, const String& name) {
  TRef<TCachedVectorText> vt = CreateCachedVectorText(DefaultFontParams(), {u"Hi"});
  // The layout refers to its glyphs by font key. Renaming the key makes the text depend on the
  // glyph file stored below instead of on the installed font.
  for (TGlyphPointer& p : vt->Lines[0]) p.FontSpec = u"Madeup:";
  auto text = MakeRef<TMemoryStream>();
  SaveCachedVectorText(*vt, *text);
  show.Files[UnescapeIniValue(EscapeIniValue(MakeVectTxt2Name(name)))] = Bytes(*text);
  // Find answers null for a font it does not hold, so this has to come after the layout above,
  // which uses the Arial glyphs.
  TGlyphCache* arial = FontCache().Find(u"Arial:");
  auto copy = MakeRef<TGlyphCache>(u"Madeup:");
  for (const TRef<TGlyphData>& g : arial->Glyphs) {
    // A copy is renamed, which leaves the cached Arial glyphs under their own key.
    TGlyphInfo info = g->Info;
    info.ID.FontSpec = u"Madeup:";
    copy->Insert(info, g->Outline);
  }
  auto glyphs = MakeRef<TMemoryStream>();
  copy->SaveToStream(*glyphs);
  // The glyph file is named by its prefix and the font key, so its name must agree with the key
  // given to the glyphs.
  show.Files[u"VectTextCache: Madeup:"] = Bytes(*glyphs);
}

class TextImage : public ::testing::Test {
 protected:
  // The glyph cache is shared by the whole process. A key per test, here the test's name, keeps
  // glyphs loaded by one test from answering for another.
  void SetUp() override { FontCache().SetOwnerKey(FromASCII(::testing::UnitTest::GetInstance()->current_test_info()->name())); }
  void TearDown() override { FontCache().SetOwnerKey(String()); }
};

TEST_F(TextImage, ShowOutlinesWinAndMissingGlyphFilesDrawNothing) {
  const String arialName = Descriptor({u"Hi"}, u"Arial", 0.5, false);
  const String name = Descriptor({u"Hi"}, u"Madeup", 0.5, false);
  auto show = MakeRef<TFakeShow>();
  AddMadeUpFont(*show, name);
  TRef<TTextBitmapStore> arial = Store(arialName, nullptr);
  const std::vector<uint32_t> want = Level0(*arial);
  // Under a new key the made-up family has to be fetched from the show again. The log is cleared
  // for the same reason: it should hold only the requests of the next call.
  FontCache().SetOwnerKey(u"fresh show");
  show->Asked.clear();
  TRef<TTextBitmapStore> store = Store(name, show.Get());
  // The layout is asked for first, because it names the fonts whose glyph files are needed. The
  // comparison also proves that nothing else was requested.
  EXPECT_EQ(show->Asked, (Lines{u"VectTxt2: Madeup::\"<H>i\"", u"VectTextCache: Madeup:"}));
  EXPECT_EQ(Level0(*store), want);
  // Two blank pictures would be equal as well, so some ink is required.
  EXPECT_GT(Inked(want), 50);

  // Without the glyph file the text keeps its line height but has no ink
  // (missing glyphs take no width).
  FontCache().SetOwnerKey(u"no glyphs");
  show->Files.erase(u"VectTextCache: Madeup:");
  TRef<TTextBitmapStore> bare = Store(name, show.Get());
  // The layout file is still in the show, and the height comes out the same without any outlines.
  EXPECT_EQ(bare->Params.Height, store->Params.Height);
  EXPECT_EQ(Inked(Level0(*bare)), 0);
}

// Streams written by an independent writer (fontTools outlines, under a
// made-up family) render like the installed font, and read then written
// again give back the very bytes.
class TextImageOracle : public TextImage {};

TEST_F(TextImageOracle, StreamsFromAnotherWriterRenderLikeTheInstalledFont) {
  const std::string python = "/usr/bin/python3";
  if (access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "no python3";
  const Lines lines{u"Quartz jumbo vex,", u"Wyd 0.89 & Kog!"};
  for (const char16_t* face : {u"Liberation Sans", u"DejaVu Sans"}) {
    SCOPED_TRACE(ToUTF8(face));
    testing_imaging::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program reads it.
    std::ofstream(dir.File("text.txt")) << ToUTF8(lines[0]) << '\n' << ToUTF8(lines[1]) << '\n';
    ASSERT_TRUE(testing_imaging::RunProgram({python, OV_SOURCE_DIR "/tests/text/vector_text_writer.py",
                                             fonttest::MatchFile(ToUTF8(face)), "Vexlora:", dir.File("text.txt"),
                                             dir.File("vt.bin"), dir.File("gc.bin")}));
    const testing_imaging::Bytes vtBytes = testing_imaging::ReadFileBytes(dir.File("vt.bin"));
    const testing_imaging::Bytes gcBytes = testing_imaging::ReadFileBytes(dir.File("gc.bin"));
    ASSERT_FALSE(vtBytes.empty());
    ASSERT_FALSE(gcBytes.empty());

    const String name = Descriptor(lines, u"Vexlora", 0.5, false);
    auto show = MakeRef<TFakeShow>();
    show->Files[UnescapeIniValue(EscapeIniValue(MakeVectTxt2Name(name)))] = vtBytes;
    show->Files[u"VectTextCache: Vexlora:"] = gcBytes;
    FontCache().SetOwnerKey(u"made-up family");
    TRef<TTextBitmapStore> carried = Store(name, show.Get());
    const std::vector<uint32_t> got = Level0(*carried);
    FontCache().SetOwnerKey(u"installed");
    TRef<TTextBitmapStore> installed = Store(Descriptor(lines, face, 0.5, false), nullptr);
    const std::vector<uint32_t> want = Level0(*installed);
    // The sizes must agree before the loop, which indexes both pictures by the length of one.
    // These checks therefore assert and stop the test.
    ASSERT_EQ(carried->Params.Width, installed->Params.Width);
    ASSERT_EQ(carried->Params.Height, installed->Params.Height);
    // Counts the pixels inked in both pictures and those inked in at least one. Their ratio is 1
    // for equal shapes and falls for ink missing on either side: with 1000 pixels inked in either,
    // at least 990 must be inked in both.
    int64_t both = 0, either = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      both += (got[i] >> 24) > 127 && (want[i] >> 24) > 127;
      either += (got[i] >> 24) > 127 || (want[i] >> 24) > 127;
    }
    // Also keeps the division below from having a zero divisor.
    ASSERT_GT(either, 500);
    EXPECT_GE(static_cast<double>(both) / static_cast<double>(either), 0.99);

    // Read, then written again: the same bytes.
    auto in = MakeRef<TMemoryStream>();
    in->Write(vtBytes.data(), static_cast<int32_t>(vtBytes.size()));
    TRef<TCachedVectorText> vt = LoadCachedVectorText(*in, nullptr);
    auto out = MakeRef<TMemoryStream>();
    SaveCachedVectorText(*vt, *out);
    EXPECT_EQ(Bytes(*out), vtBytes);
    auto gcIn = MakeRef<TMemoryStream>();
    gcIn->Write(gcBytes.data(), static_cast<int32_t>(gcBytes.size()));
    gcIn->SetPosition(0);
    // Created without a font key, so the key checked after loading can only have come from the
    // stream.
    auto cache = MakeRef<TGlyphCache>();
    cache->LoadFromStream(*gcIn);
    EXPECT_EQ(cache->FontKey, u"Vexlora:");
    auto gcOut = MakeRef<TMemoryStream>();
    cache->SaveToStream(*gcOut);
    EXPECT_EQ(Bytes(*gcOut), gcBytes);
  }
}

TEST_F(TextImage, ABrokenShowFileRaises) {
  const String name = Descriptor({u"Hi"}, u"Madeup", 1, false);
  auto show = MakeRef<TFakeShow>();
  AddMadeUpFont(*show, name);
  FontCache().SetOwnerKey(u"broken");
  // A reference into the show's map, so that the resize shortens the stored file itself.
  std::vector<uint8_t>& glyphs = show->Files[u"VectTextCache: Madeup:"];
  glyphs.resize(glyphs.size() / 2);
  TRef<TCachedVectorText> vt;
  TTextParams params;
  bool perGlyph = false;
  EXPECT_THROW(TextToVectorTextCached(name, show.Get(), vt, params, perGlyph), EStreamReadError);
  // A failed load must not leave a half-filled font behind, or later texts would draw from it
  // without an error.
  EXPECT_EQ(FontCache().Find(u"Madeup:"), nullptr);
}

TEST_F(TextImage, PerGlyphPicturesMakeTheWhole) {
  const Lines lines{u"Wavy jig,", u"  two  lines"};
  TRef<TTextBitmapStore> whole = Store(Descriptor(lines, u"DejaVu Sans", 0.4, false), nullptr);
  TRef<TTextBitmapStore> glyphs = Store(Descriptor(lines, u"DejaVu Sans", 0.4, true), nullptr);
  EXPECT_EQ(whole->Params.Width, glyphs->Params.Width);
  const std::vector<uint32_t> want = Level0(*whole);
  // In per-glyph mode the store's own picture is only a small placeholder of 64 pixels; the ink is
  // in the list of glyph pictures.
  const std::vector<uint32_t> placeholder = Level0(*glyphs);
  EXPECT_EQ(placeholder.size(), 64u);
  ASSERT_EQ(glyphs->GlyphImages.size(), static_cast<size_t>(glyphs->Glyphs.Count));
  const int32_t w = whole->Params.Width;
  // Wider than a byte, because neighbouring glyph boxes can overlap and their alphas are added up.
  std::vector<int32_t> alpha(want.size(), 0);
  for (int32_t k = 0; k < glyphs->Glyphs.Count; ++k) {
    // Positions are relative to the whole picture, stored row by row. In a picture 100 wide, a
    // glyph at X 10, Y 2 puts its pixel x 1, y 3 at (2 + 3) * 100 + 10 + 1 = 511.
    TTxtBmpItem* item = TxtBmpListItem(glyphs->Glyphs, k);
    for (int32_t y = 0; y < item->Bitmap->Height(); ++y)
      for (int32_t x = 0; x < item->Bitmap->Width(); ++x)
        alpha[static_cast<size_t>((item->Position.Y + y) * w + item->Position.X + x)] += item->Bitmap->Pixels32(y)[x].A;
  }
  int32_t worst = 0;
  for (size_t i = 0; i < want.size(); ++i)
    worst = std::max(worst, std::abs(static_cast<int32_t>(want[i] >> 24) - alpha[i]));
  // One step of alpha is allowed for rounding, since each glyph is rendered by itself.
  EXPECT_LE(worst, 1);
  EXPECT_EQ(TxtBmpListItem(glyphs->Glyphs, 0)->Word, 0);
  EXPECT_EQ(TxtBmpListItem(glyphs->Glyphs, glyphs->Glyphs.Count - 1)->Line, 1);
  // The lines' rectangles travel with the store.
  auto* rects = whole->FindByClass<TRectListWrapper>();
  ASSERT_NE(rects, nullptr);
  EXPECT_EQ(rects->List.Count, 2);
}

TEST_F(TextImage, SizesLevelsAndTheMeasuringRecord) {
  const String one = Descriptor({u"Ab"}, u"Arial", 1, false, fsUnderline);
  const String two = Descriptor({u"Ab", u"Ab"}, u"Arial", 1, false, fsUnderline);
  TVectorTextStore a, b;
  a.Update(one, nullptr);
  b.Update(two, nullptr);
  EXPECT_TRUE(a.IsSameText(one));
  EXPECT_FALSE(a.IsSameText(two));
  EXPECT_EQ(a.Size.Width, b.Size.Width);
  // Sizes are whole pixels while the line height need not be, so adding a line may differ from it
  // by one.
  EXPECT_NEAR(b.Size.Height - a.Size.Height, a.GetLineHeight(), 1);
  EXPECT_EQ(b.GetSize().Y, static_cast<float>(b.Size.Height));
  const TFloatRect r = b.GetBounds(0);
  EXPECT_NEAR(r.Bottom - r.Top, 2 * b.GetLineHeight(), 1);
  // After clearing, the record no longer matches even the text it held before.
  a.Clear();
  EXPECT_FALSE(a.IsSameText(one));

  TRef<TTextBitmapStore> store = Store(two, nullptr);
  TBitmap* half = store->GetBitmap(1, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>());
  ASSERT_NE(half, nullptr);
  // An odd width rounds up when halved: 301 gives 151.
  EXPECT_EQ(half->Width(), (store->Params.Width + 1) / 2);
  const std::vector<uint32_t> px = Level0(*store);
  // The record measures without making a picture, and its size must be exactly that of the
  // full-size level.
  EXPECT_EQ(static_cast<int32_t>(px.size()), b.Size.Width * b.Size.Height);
  // The mask drops alpha. The colour has to be white even in fully transparent pixels, otherwise
  // filtering would bring dark fringes into the edges.
  for (uint32_t p : px) ASSERT_EQ(p & 0x00FFFFFF, 0x00FFFFFFu);  // white, coloured when drawn
}

}  // namespace

}  // namespace in_ovTextImageTest
