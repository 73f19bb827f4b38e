// The PNG reader and its conversion to pixels: PngSuite against its expected
// pixels, hand-built pictures for the chunk rules, and a table of damaged
// files that must fail fast with the reader's own errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../common/StreamFixtures.h"
#include "imaging/SysPng.h"
#include "foundation/udZlibUnpack.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysPngUtils.h"
#include "imaging/PngSuite.h"
#include "imaging/ovPixelFormat.h"

namespace in_SysPngTest {

namespace {

using testing_streams::Bytes;
using testing_streams::Deflate;
using testing_streams::MemoryWith;

// ---- Writing test pictures -------------------------------------------------

void PutBE32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// A PNG file built chunk by chunk, with correct CRCs unless told otherwise.
struct PngWriter {
  Bytes bytes{137, 80, 78, 71, 13, 10, 26, 10};

  PngWriter& Chunk(const char* name, const Bytes& data, bool badCrc = false) {
    return RawChunk(uint32_t(data.size()), name, data, badCrc);
  }
  PngWriter& RawChunk(uint32_t length, const char* name, const Bytes& data, bool badCrc = false) {
    PutBE32(bytes, length);
    const size_t start = bytes.size();
    bytes.insert(bytes.end(), name, name + 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint32_t crc = uint32_t(crc32(0, bytes.data() + start, uInt(bytes.size() - start)));
    PutBE32(bytes, badCrc ? crc ^ 1 : crc);
    return *this;
  }
  PngWriter& Header(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t interlace = 0) {
    Bytes d;
    PutBE32(d, w);
    PutBE32(d, h);
    d.insert(d.end(), {depth, colorType, 0, 0, interlace});
    return Chunk("IHDR", d);
  }
  // Rows are given with their filter bytes.
  PngWriter& Image(const Bytes& filteredRows) { return Chunk("IDAT", Deflate(filteredRows, 15)); }
  PngWriter& End() { return Chunk("IEND", {}); }
};

// Rows of an RGB or grey picture, each with filter byte 0.
Bytes Unfiltered(const std::vector<Bytes>& rows) {
  Bytes out;
  for (const Bytes& r : rows) {
    out.push_back(0);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

std::unique_ptr<TPNGObject> Load(const Bytes& file) {
  auto png = std::make_unique<TPNGObject>();
  auto stream = MemoryWith(file);
  png->LoadFromStream(stream.Get());
  return png;
}

// Converted pixels, rows top first, 4 bytes per pixel (blue, green, red, alpha).
Bytes Pixels32(const TPNGObject& png) {
  Bytes out;
  const int32_t w = png.Width();
  PngConvertRows(png, true, [&](int32_t, const uint8_t* p) { out.insert(out.end(), p, p + 4 * w); });
  return out;
}

// ---- PngSuite ----------------------------------------------------------------

using testing_pngsuite::kSuite;
using testing_pngsuite::ReadBytes;
using testing_pngsuite::SuiteFiles;
using testing_pngsuite::ExpectSuitePixels;

// Every valid file equals its expected pixels (see ExpectSuitePixels).
TEST(PngSuiteOracle, PixelsEqualTheExpectedValues) {
  const std::vector<std::string> names = SuiteFiles();
  ASSERT_GT(names.size(), 150u);
  int checked = 0;
  for (const std::string& name : names) {
    if (name[0] == 'x') continue;
    SCOPED_TRACE(name);
    std::unique_ptr<TPNGObject> png;
    ASSERT_NO_THROW(png = Load(ReadBytes(kSuite + "/png/" + name + ".png")));
    ExpectSuitePixels(name, Pixels32(*png));
    ++checked;
  }
  EXPECT_EQ(checked, 161);
}

// Each corrupt file fails for its own fault, except the two whose only
// fault is a check value: CRCs are not verified, so they show the picture
// of their sound twin.
TEST(PngSuiteOracle, CorruptFilesAreRefusedUnlessOnlyTheirCrcIsWrong) {
  struct TExpected {
    std::string name;
    std::string error;  // "nothing": decodes
    std::string twin;   // the suite file with the same pixels
  };
  const std::vector<TExpected> expected = {
      {"xc1n0g08", "EPngInvalidIHDR", ""},       {"xc9n2c08", "EPngInvalidIHDR", ""},
      {"xcrn0g04", "EPNGInvalidFileHeader", ""}, {"xcsn0g01", "nothing", "basn0g01"},
      {"xd0n2c08", "EPngInvalidIHDR", ""},       {"xd3n2c08", "EPngInvalidIHDR", ""},
      {"xd9n2c08", "EPngInvalidIHDR", ""},       {"xdtn0g01", "EPNGNoImageData", ""},
      {"xhdn0g08", "nothing", "basn0g08"},       {"xlfn0g04", "EPNGInvalidFileHeader", ""},
      {"xs1n0g01", "EPNGInvalidFileHeader", ""}, {"xs2n0g01", "EPNGInvalidFileHeader", ""},
      {"xs4n0g01", "EPNGInvalidFileHeader", ""}, {"xs7n0g01", "EPNGInvalidFileHeader", ""}};
  std::vector<std::string> present;
  for (const std::string& name : SuiteFiles())
    if (name[0] == 'x') present.push_back(name);
  ASSERT_EQ(present.size(), expected.size());
  for (const TExpected& e : expected) {
    SCOPED_TRACE(e.name);
    std::string raised = "nothing";
    Bytes pixels;
    try {
      auto png = Load(ReadBytes(kSuite + "/png/" + e.name + ".png"));
      pixels = Pixels32(*png);
    } catch (const Exception& x) {
      raised = x.ClassName();
    }
    EXPECT_EQ(raised, e.error);
    if (!e.twin.empty() && raised == "nothing") ExpectSuitePixels(e.twin, pixels);
  }
}

// ---- Chunk rules -------------------------------------------------------------

TEST(SysPng, ChunksAreKeptInOrderAndLaterImageChunksAreConsumed) {
  const Bytes rows = Unfiltered({{10, 20, 30}, {40, 50, 60}});
  const Bytes packed = Deflate(rows, 15);
  const size_t third = packed.size() / 3;
  Bytes t;
  t.insert(t.end(), {'T', 'i', 't', 'l', 'e', 0, 'H', 'i'});
  Bytes z{'K', 0, 0};
  const Bytes zt = Deflate(Bytes{'p', 'a', 'c', 'k', 'e', 'd'}, 15);
  z.insert(z.end(), zt.begin(), zt.end());
  PngWriter w;
  w.Header(1, 2, 8, 2)
      .Chunk("tIME", {0x07, 0xE8, 2, 29, 13, 45, 59})
      .Chunk("tEXt", t)
      .Chunk("zTXt", z)
      .Chunk("abCD", {1, 2, 3})
      .Chunk("cHRM", Bytes(32, 0))
      .Chunk("IDAT", Bytes(packed.begin(), packed.begin() + long(third)))
      .Chunk("IDAT", Bytes(packed.begin() + long(third), packed.begin() + long(2 * third)))
      .Chunk("IDAT", Bytes(packed.begin() + long(2 * third), packed.end()))
      .End();
  w.bytes.insert(w.bytes.end(), {1, 2, 3});  // trailing bytes stay unread
  auto png = std::make_unique<TPNGObject>();
  auto stream = MemoryWith(w.bytes);
  png->LoadFromStream(stream.Get());
  EXPECT_EQ(stream->GetPosition(), int64_t(w.bytes.size() - 3));
  std::vector<std::string> names;
  for (const auto& c : png->Chunks) names.push_back(c->NameText());
  EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "tIME", "tEXt", "zTXt", "abCD", "IDAT", "IEND"}));
  const TChunktIME* time = png->FindChunk<TChunktIME>();
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->Year, 2024);
  EXPECT_EQ(time->Second, 59);
  EXPECT_EQ(png->FindChunk<TChunktEXt>()->Text, "Hi");
  EXPECT_EQ(png->FindChunk<TChunkzTXt>()->Keyword, "K");
  EXPECT_EQ(png->FindChunk<TChunkzTXt>()->Text, "packed");
  EXPECT_EQ(Pixels32(*png), (Bytes{30, 20, 10, 255, 60, 50, 40, 255}));
}

TEST(SysPng, GammaTableFollowsTheChunk) {
  struct Case {
    uint32_t value;
    int at64, at128;
  };
  // 45455 is about the identity; 100000 (linear data) gives the exponent 1 / 2.2.
  for (const Case& c : {Case{45455, 64, 128}, Case{100000, 136, 186}, Case{0, 64, 128}}) {
    Bytes g;
    PutBE32(g, c.value);
    PngWriter w;
    w.Header(1, 1, 8, 0).Chunk("gAMA", g).Image(Unfiltered({{0}})).End();
    auto png = Load(w.bytes);
    SCOPED_TRACE(c.value);
    EXPECT_EQ(png->GammaTable[0], 0);
    EXPECT_EQ(png->GammaTable[255], 255);
    EXPECT_EQ(png->GammaTable[64], c.at64);
    EXPECT_EQ(png->GammaTable[128], c.at128);
  }
}

// Palette colours go through the gamma table once, when the palette is read;
// a gAMA chunk after the palette does not change it.
TEST(SysPng, PaletteIsGammaMappedOnce) {
  Bytes g;
  PutBE32(g, 100000);
  const Bytes plte{64, 128, 200};
  for (bool gammaFirst : {true, false}) {
    PngWriter w;
    w.Header(1, 1, 8, 3);
    if (gammaFirst) w.Chunk("gAMA", g).Chunk("PLTE", plte);
    else w.Chunk("PLTE", plte).Chunk("gAMA", g);
    w.Image(Unfiltered({{0}})).End();
    auto png = Load(w.bytes);
    const auto& t = png->GammaTable;
    const Bytes want = gammaFirst ? Bytes{t[200], t[128], t[64], 255} : Bytes{200, 128, 64, 255};
    EXPECT_EQ(Pixels32(*png), want) << gammaFirst;
    EXPECT_EQ(png->FindChunk<TChunkPLTE>()->GetEntry(0), uint32_t(want[0] | want[1] << 8 | want[2] << 16));
  }
}

// Grey and colour pictures with a tRNS chunk keep their transparent colour,
// compared at the full sample precision (16-bit samples that only share the
// high byte stay opaque).
TEST(SysPng, TransparentColourOfGreyAndColourPictures) {
  {
    PngWriter w;
    w.Header(3, 1, 16, 0).Chunk("tRNS", {0x12, 0x34}).Image(Unfiltered({{0x12, 0x34, 0x12, 0x35, 0xFF, 0xFF}})).End();
    auto png = Load(w.bytes);
    EXPECT_EQ(png->TransparencyMode(), 1);
    EXPECT_TRUE(PngHasAlphaFormat(*png, false));
    EXPECT_EQ(Pixels32(*png), (Bytes{0x12, 0x12, 0x12, 0, 0x12, 0x12, 0x12, 255, 255, 255, 255, 255}));
  }
  {
    PngWriter w;
    w.Header(2, 1, 8, 2).Chunk("tRNS", {0, 1, 0, 2, 0, 3}).Image(Unfiltered({{1, 2, 3, 1, 2, 4}})).End();
    auto png = Load(w.bytes);
    EXPECT_EQ(Pixels32(*png), (Bytes{3, 2, 1, 0, 4, 2, 1, 255}));
  }
  {
    // Grey of depth 2: the key is the raw sample, the level is spread.
    PngWriter w;
    w.Header(4, 1, 2, 0).Chunk("tRNS", {0, 2}).Image(Unfiltered({{0b00011011}})).End();
    auto png = Load(w.bytes);
    EXPECT_EQ(Pixels32(*png), (Bytes{0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 0, 255, 255, 255, 255}));
  }
  {
    // Without tRNS the picture converts into 24-bit pixels.
    PngWriter w;
    w.Header(1, 1, 8, 2).Image(Unfiltered({{1, 2, 3}})).End();
    auto png = Load(w.bytes);
    EXPECT_FALSE(PngHasAlphaFormat(*png, false));
    EXPECT_TRUE(PngHasAlphaFormat(*png, true));
    Bytes out;
    PngConvertRows(*png, false, [&](int32_t, const uint8_t* p) { out.assign(p, p + 3); });
    EXPECT_EQ(out, (Bytes{3, 2, 1}));
  }
}

// Every palette entry takes its own tRNS alpha (also when all alphas are 0
// or 255); a fully transparent entry is 0, 0, 0, 0 whatever its colour, so
// it cannot bleed into filtered edges. An index beyond the palette fails
// the conversion.
TEST(SysPng, PaletteTransparencyAndIndexRange) {
  const Bytes plte{10, 20, 30, 40, 50, 60, 70, 80, 90};
  for (const Bytes& trns : {Bytes{0}, Bytes{128}, Bytes{255, 0, 128}, Bytes{0, 0}, Bytes{}}) {
    SCOPED_TRACE(testing::PrintToString(trns));
    PngWriter w;
    w.Header(3, 1, 8, 3).Chunk("PLTE", plte);
    if (!trns.empty()) w.Chunk("tRNS", trns);
    w.Image(Unfiltered({{0, 1, 2}})).End();
    auto png = Load(w.bytes);
    Bytes want;
    for (size_t i = 0; i < 3; ++i) {
      const uint8_t alpha = i < trns.size() ? trns[i] : 255;
      if (alpha == 0) want.insert(want.end(), {0, 0, 0, 0});
      else want.insert(want.end(), {plte[3 * i + 2], plte[3 * i + 1], plte[3 * i], alpha});
    }
    EXPECT_EQ(Pixels32(*png), want);
  }
  PngWriter w;
  w.Header(2, 1, 8, 3).Chunk("PLTE", plte).Image(Unfiltered({{2, 3}})).End();
  auto png = Load(w.bytes);
  EXPECT_EQ(png->FindChunk<TChunkPLTE>()->Count, 3);
  EXPECT_THROW(Pixels32(*png), EPngError);
  EXPECT_THROW(png->FindChunk<TChunkPLTE>()->GetEntry(3), EPngError);
}

// Filters a row of plain bytes with the given filter and pixel width.
Bytes FilterRow(int f, const Bytes& x, const Bytes& prior, size_t bpp) {
  Bytes out{uint8_t(f)};
  for (size_t i = 0; i < x.size(); ++i) {
    const int a = i >= bpp ? x[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
    int pred = 0;
    if (f == 1) pred = a;
    if (f == 2) pred = b;
    if (f == 3) pred = (a + b) / 2;
    if (f == 4) {
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    }
    out.push_back(uint8_t(x[i] - pred));
  }
  return out;
}

// All five filters against a picture filtered by hand, and an unknown filter
// byte that leaves its row as stored.
TEST(SysPng, RowFilters) {
  // Grey 8-bit, 3 pixels per row; the plain rows are r0..r5.
  const std::vector<Bytes> plain = {{10, 20, 30}, {15, 30, 45}, {200, 100, 50},
                                    {1, 255, 7},  {9, 9, 9},    {100, 0, 250}};
  Bytes data;
  Bytes prior(3, 0);
  for (int f = 0; f < 5; ++f) {
    const Bytes row = FilterRow(f, plain[size_t(f)], prior, 1);
    data.insert(data.end(), row.begin(), row.end());
    prior = plain[size_t(f)];
  }
  data.insert(data.end(), {7, 100, 0, 250});  // filter 7: taken as stored
  PngWriter w;
  w.Header(3, 6, 8, 0).Image(data).End();
  const Bytes got = Pixels32(*Load(w.bytes));
  for (size_t y = 0; y < 6; ++y)
    for (size_t x = 0; x < 3; ++x) EXPECT_EQ(got[(y * 3 + x) * 4], plain[y][x]) << y << "," << x;
}

// Every pixel width the filters know (1, 2, 3, 4, 6 and 8 bytes), every
// filter in turn, plain and Adam7: pictures whose rows are large enough to
// span several of the decoder's inflate batches, so that a row's prior row
// sometimes lies in the batch before.
TEST(SysPng, FiltersOfEveryPixelWidthAcrossBatches) {
  struct Layout {
    uint8_t colorType, depth;
    size_t bpp;
  };
  constexpr int32_t kW = 700, kH = 120;
  const Layout layouts[] = {{0, 8, 1}, {4, 8, 2}, {2, 8, 3}, {6, 8, 4}, {2, 16, 6}, {6, 16, 8}};
  for (const Layout& l : layouts) {
    // Plain samples: smooth with some noise, so that every filter matters.
    std::vector<Bytes> plain(kH, Bytes(size_t(kW) * l.bpp));
    uint32_t seed = 12345u + l.colorType * 7u + l.depth;
    for (int32_t y = 0; y < kH; ++y)
      for (size_t i = 0; i < plain[size_t(y)].size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        plain[size_t(y)][i] = uint8_t(y + i / l.bpp + (i % l.bpp) * 40 + (seed >> 29));
      }
    // Expected blue, green, red, alpha of pixel (x, y).
    auto expected = [&](int32_t x, int32_t y) {
      const uint8_t* s = plain[size_t(y)].data() + size_t(x) * l.bpp;
      const size_t c = l.depth / 8;  // bytes per sample; the high byte is first
      switch (l.colorType) {
        case 0: return Bytes{s[0], s[0], s[0], 255};
        case 4: return Bytes{s[0], s[0], s[0], s[1]};
        case 2: return Bytes{s[2 * c], s[c], s[0], 255};
        default: return Bytes{s[2 * c], s[c], s[0], s[3 * c]};
      }
    };
    for (uint8_t interlace : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "type " << int(l.colorType) << " depth " << int(l.depth) << " interlace "
                                      << int(interlace));
      // The passes (one for a plain picture), each filtered on its own.
      struct Pass {
        int32_t row, col, rowStep, colStep;
      };
      const std::vector<Pass> passes =
          interlace ? std::vector<Pass>{{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                        {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}}
                    : std::vector<Pass>{{0, 0, 1, 1}};
      Bytes data;
      int f = 0;
      for (const Pass& p : passes) {
        Bytes prior;
        for (int32_t y = p.row; y < kH; y += p.rowStep) {
          Bytes row;
          for (int32_t x = p.col; x < kW; x += p.colStep) {
            const uint8_t* s = plain[size_t(y)].data() + size_t(x) * l.bpp;
            row.insert(row.end(), s, s + l.bpp);
          }
          if (row.empty()) break;
          if (prior.empty()) prior.assign(row.size(), 0);
          const Bytes filtered = FilterRow(f++ % 5, row, prior, l.bpp);
          data.insert(data.end(), filtered.begin(), filtered.end());
          prior = row;
        }
      }
      PngWriter w;
      w.Header(kW, kH, l.depth, l.colorType, interlace).Image(data).End();
      const Bytes got = Pixels32(*Load(w.bytes));
      ASSERT_EQ(got.size(), size_t(kW) * kH * 4);
      int bad = 0;
      for (int32_t y = 0; y < kH && bad < 3; ++y)
        for (int32_t x = 0; x < kW && bad < 3; ++x) {
          const Bytes want = expected(x, y);
          const Bytes mine(got.begin() + (long(y) * kW + x) * 4, got.begin() + (long(y) * kW + x) * 4 + 4);
          if (mine != want) {
            ADD_FAILURE() << "pixel " << x << "," << y;
            ++bad;
          }
        }
    }
  }
}

// A zlib stream that ends after two rows of a ten-row picture leaves the
// remaining rows zero and is no error; one that simply stops (not finished)
// runs into the next chunk, which is not image data.
TEST(SysPng, ShortImageData) {
  std::vector<Bytes> rows;
  for (int y = 0; y < 2; ++y) rows.push_back({uint8_t(y + 1), uint8_t(y + 1), uint8_t(y + 1), 255});
  const Bytes two = Unfiltered(rows);
  PngWriter w;
  w.Header(1, 10, 8, 6).Image(two).End();
  const Bytes got = Pixels32(*Load(w.bytes));
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), (Bytes{1, 1, 1, 255, 2, 2, 2, 255}));
  EXPECT_EQ(Bytes(got.begin() + 8, got.end()), Bytes(32, 0));

  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 6), Z_OK);
  Bytes out(256);
  zs.next_in = const_cast<Bytef*>(two.data());
  zs.avail_in = uInt(two.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  ASSERT_EQ(deflate(&zs, Z_SYNC_FLUSH), Z_OK);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  PngWriter open;
  open.Header(1, 10, 8, 6).Chunk("IDAT", out).End();
  EXPECT_THROW(Load(open.bytes), EPNGMissingMultipleIDAT);
}

// A wrong check value changes nothing: every chunk, critical or not, is
// read and used as its data say.
TEST(SysPng, WrongCrcsAreNotVerified) {
  const Bytes grey = Unfiltered({{5}});
  const Bytes index = Unfiltered({{1}});
  struct TCase {
    const char* what;
    Bytes file;
    Bytes pixels;
  };
  auto flipIhdrCrc = [](PngWriter p) {
    p.bytes[29] ^= 1;
    return p.bytes;
  };
  // gAMA 1.0 with a display exponent of 2.2 maps the palette read after it:
  // 10, 20, 30 become round(255 * (v/255)^(1/2.2)) = 59, 80, 96.
  Bytes gamma;
  PutBE32(gamma, 100000);
  const TCase cases[] = {
      {"IHDR", flipIhdrCrc(std::move(PngWriter().Header(1, 1, 8, 0).Image(grey).End())), {5, 5, 5, 255}},
      {"IDAT", PngWriter().Header(1, 1, 8, 0).Chunk("IDAT", Deflate(grey, 15), true).End().bytes, {5, 5, 5, 255}},
      {"IEND", PngWriter().Header(1, 1, 8, 0).Image(grey).Chunk("IEND", {}, true).bytes, {5, 5, 5, 255}},
      {"PLTE", PngWriter().Header(1, 1, 8, 3).Chunk("PLTE", {0, 0, 0, 10, 20, 30}, true).Image(index).End().bytes,
       {30, 20, 10, 255}},
      {"tRNS", PngWriter().Header(1, 1, 8, 3).Chunk("PLTE", {0, 0, 0, 10, 20, 30}).Chunk("tRNS", {255, 0}, true)
                   .Image(index).End().bytes, {0, 0, 0, 0}},
      {"gAMA", PngWriter().Header(1, 1, 8, 3).Chunk("gAMA", gamma, true).Chunk("PLTE", {0, 0, 0, 10, 20, 30})
                   .Image(index).End().bytes, {96, 80, 59, 255}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TPNGObject> png;
    ASSERT_NO_THROW(png = Load(c.file));
    EXPECT_EQ(Pixels32(*png), c.pixels);
  }
  // Texts and unknown ancillary chunks with wrong check values are kept.
  PngWriter w;
  w.Header(1, 1, 8, 0).Chunk("tEXt", {'a', 0, 'b'}, true).Chunk("abCD", {1, 2}, true).Image(grey).End();
  auto png = Load(w.bytes);
  ASSERT_NE(png->FindChunk<TChunktEXt>(), nullptr);
  EXPECT_EQ(png->FindChunk<TChunktEXt>()->Text, "b");
  EXPECT_EQ(png->Chunks.size(), 5u);
  EXPECT_EQ(Pixels32(*png), (Bytes{5, 5, 5, 255}));
}

TEST(SysPng, EmbeddedColourProfile) {
  const Bytes profile(3000, 0x5A);
  const Bytes packed = Deflate(profile, 15);
  Bytes iccp{'s', 'R', 'G', 'B', 0, 0};
  iccp.insert(iccp.end(), packed.begin(), packed.end());
  PngWriter with;
  with.Header(1, 1, 8, 0).Chunk("pHYs", Bytes(9, 1)).Chunk("iCCP", iccp).Image(Unfiltered({{0}})).End();
  auto s = MemoryWith(with.bytes);
  EXPECT_EQ(ReadPngIccProfile(s.Get()), profile);

  Bytes wrongMethod = iccp;
  wrongMethod[5] = 1;
  PngWriter other;
  other.Header(1, 1, 8, 0).Chunk("iCCP", wrongMethod).Image(Unfiltered({{0}})).End();
  PngWriter without;
  without.Header(1, 1, 8, 0).Image(Unfiltered({{0}})).End();
  for (const Bytes& file : {other.bytes, without.bytes, Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}}) {
    auto t = MemoryWith(file);
    EXPECT_TRUE(ReadPngIccProfile(t.Get()).empty());
  }
  auto png = Load(with.bytes);
  EXPECT_EQ(png->Chunks[2]->NameText(), "iCCP");  // kept raw
}

// The bitmap adapter: the picture's own format and size only.
TEST(SysPng, ToBitmap) {
  PngWriter w;
  w.Header(2, 1, 8, 2).Chunk("tRNS", {0, 1, 0, 2, 0, 3}).Image(Unfiltered({{1, 2, 3, 7, 8, 9}})).End();
  auto png = Load(w.bytes);
  ASSERT_EQ(PngPixelFormat(*png, false), pfA8R8G8B8);
  auto bitmap = CreateSysDirectBitmap(2, 1, pfA8R8G8B8);
  ASSERT_TRUE(PngToBitmap(*png, bitmap.Get()));
  EXPECT_EQ(Bytes(bitmap->ScanLine(0), bitmap->ScanLine(0) + 8), (Bytes{3, 2, 1, 0, 9, 8, 7, 255}));

  auto wrongSize = CreateSysDirectBitmap(1, 1, pfA8R8G8B8);
  auto wrongFormat = CreateSysDirectBitmap(2, 1, pfR8G8B8);
  std::memset(wrongFormat->ScanLine(0), 0x55, 6);
  EXPECT_FALSE(PngToBitmap(*png, wrongSize.Get()));
  EXPECT_FALSE(PngToBitmap(*png, wrongFormat.Get()));
  EXPECT_FALSE(PngToBitmap(*png, nullptr));
  EXPECT_EQ(Bytes(wrongFormat->ScanLine(0), wrongFormat->ScanLine(0) + 6), Bytes(6, 0x55));

  PngWriter rgb;
  rgb.Header(1, 1, 8, 2).Image(Unfiltered({{1, 2, 3}})).End();
  auto opaque = Load(rgb.bytes);
  auto bgr = CreateSysDirectBitmap(1, 1, pfR8G8B8);
  auto bgra = CreateSysDirectBitmap(1, 1, pfA8R8G8B8);
  ASSERT_TRUE(PngToBitmap(*opaque, bgr.Get()));
  ASSERT_TRUE(PngToBitmap(*opaque, bgra.Get()));
  EXPECT_EQ(Bytes(bgr->ScanLine(0), bgr->ScanLine(0) + 3), (Bytes{3, 2, 1}));
  EXPECT_EQ(Bytes(bgra->ScanLine(0), bgra->ScanLine(0) + 4), (Bytes{3, 2, 1, 255}));
}

// ---- Damaged files -------------------------------------------------------------

struct BadCase {
  const char* what;
  std::function<Bytes()> file;
  std::function<void(const Bytes&)> check;
};

template <class E>
std::function<void(const Bytes&)> Raises() {
  return [](const Bytes& file) { EXPECT_THROW(Load(file), E); };
}

// Fails with EPNGSizeExceeds, whose message is the one given.
std::function<void(const Bytes&)> RefusedForItsSize(const char16_t* message) {
  return [message](const Bytes& file) {
    try {
      Load(file);
      ADD_FAILURE() << "no error";
    } catch (const EPNGSizeExceeds& e) {
      EXPECT_EQ(ToUTF8(e.Message()), ToUTF8(message));
    }
  };
}

// The refusals of a picture too large: above the format's own bound, and
// above the system's bitmap limits (the side, the pixels in all), each
// naming its limit.
constexpr char16_t kAbove65535[] =
    u"This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
    u"maximum size, which is 65535 pixels length.";
constexpr char16_t kAbove32768[] =
    u"This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
    u"maximum size, which is 32768 pixels length.";
constexpr char16_t kAbove2To28Pixels[] =
    u"This \"Portable Network Graphics\" image is not supported because its width times its height exceeds the "
    u"maximum size, which is 268435456 pixels.";

// Fails with E before any picture is allocated (the header read before the
// failure stays in the chunk list, without a picture).
template <class E>
std::function<void(const Bytes&)> RaisesBeforeThePicture() {
  return [](const Bytes& file) {
    TPNGObject png;
    auto stream = MemoryWith(file);
    EXPECT_THROW(png.LoadFromStream(stream.Get()), E);
    ASSERT_TRUE(png.HasHeader());
    EXPECT_EQ(png.Header().Image, nullptr);
  };
}

// 16384 x 16384 RGBA (a 1 GiB picture) in 74 bytes: its one IDAT holds the
// first 17 bytes of a zlib stream, which inflate to nothing. Also in
// tests/fuzz/corpus/png as a reproducer.
Bytes HugePictureWithShortData() {
  PngWriter p;
  p.Header(16384, 16384, 8, 6)
      .Chunk("IDAT", {0x78, 0xda, 0xed, 0xcf, 0x43, 0x02, 0x18, 0x06, 0x00, 0x00, 0xb0, 0xda, 0xb6, 0x6d, 0xdb, 0xb6,
                      0xcd})
      .End();
  return p.bytes;
}

Bytes HeaderOnly(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace = 0) {
  PngWriter p;
  p.Header(w, h, depth, type, interlace).Image(Unfiltered({{0}})).End();
  return p.bytes;
}

Bytes WithRawIhdr(Bytes ihdr) {
  PngWriter p;
  p.Chunk("IHDR", ihdr).Image(Unfiltered({{0}})).End();
  return p.bytes;
}

TEST(SysPng, DamagedFilesFailFastWithTheirErrors) {
  const Bytes pixel = Unfiltered({{1, 2, 3}});
  const std::vector<BadCase> cases = {
      {"not a PNG", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}; }, Raises<EPNGInvalidFileHeader>()},
      {"empty", [] { return Bytes{}; }, Raises<EPNGInvalidFileHeader>()},
      {"gAMA first", [] { PngWriter p; p.Chunk("gAMA", {0, 0, 177, 143}); return p.bytes; },
       Raises<EPNGIHDRNotFirst>()},
      {"ends after IHDR", [] { PngWriter p; p.Header(1, 1, 8, 2); return p.bytes; }, Raises<EPngUnexpectedEnd>()},
      {"critical unknown", [&] { PngWriter p; p.Header(1, 1, 8, 2).Chunk("ABCD", {1}).Image(pixel).End(); return p.bytes; },
       Raises<EPNGUnknownCriticalChunk>()},
      {"no IDAT", [] { PngWriter p; p.Header(1, 1, 8, 2).End(); return p.bytes; }, Raises<EPNGNoImageData>()},
      {"IHDR of 12 bytes", [] { return WithRawIhdr(Bytes(12, 1)); }, Raises<EPngInvalidIHDR>()},
      {"width 0", [] { return HeaderOnly(0, 1, 8, 2); }, Raises<EPngInvalidIHDR>()},
      {"width 32769", [] { return HeaderOnly(32769, 1, 8, 2); }, RefusedForItsSize(kAbove32768)},
      {"40000 x 100", [] { return HeaderOnly(40000, 100, 8, 0); }, RefusedForItsSize(kAbove32768)},
      {"height 65535", [] { return HeaderOnly(1, 65535, 8, 2); }, RefusedForItsSize(kAbove32768)},
      {"height 2^31", [] { return HeaderOnly(1, 0x80000000u, 8, 2); }, RefusedForItsSize(kAbove65535)},
      {"width 2^32-1", [] { return HeaderOnly(0xFFFFFFFFu, 1, 8, 2); }, RefusedForItsSize(kAbove65535)},
      {"over 2^28 pixels", [] { return HeaderOnly(32768, 8193, 8, 2); }, RefusedForItsSize(kAbove2To28Pixels)},
      {"compression 1", [] { Bytes d; PutBE32(d, 1); PutBE32(d, 1); d.insert(d.end(), {8, 2, 1, 0, 0});
                             return WithRawIhdr(d); }, Raises<EPNGUnknownCompression>()},
      {"interlace 2", [] { return HeaderOnly(1, 1, 8, 2, 2); }, Raises<EPNGUnknownInterlace>()},
      {"colour type 1", [] { return HeaderOnly(1, 1, 8, 1); }, Raises<EPngInvalidIHDR>()},
      {"RGB of depth 4", [] { return HeaderOnly(1, 1, 4, 2); }, Raises<EPngInvalidIHDR>()},
      {"palette of depth 16", [] { return HeaderOnly(1, 1, 16, 3); }, Raises<EPngInvalidIHDR>()},
      {"PLTE of 16 bytes", [&] { PngWriter p; p.Header(1, 1, 8, 3).Chunk("PLTE", Bytes(16, 0)).Image(pixel).End();
                                 return p.bytes; }, Raises<EPNGInvalidPalette>()},
      {"PLTE of 771 bytes", [&] { PngWriter p; p.Header(1, 1, 8, 3).Chunk("PLTE", Bytes(771, 0)).Image(pixel).End();
                                  return p.bytes; }, Raises<EPNGInvalidPalette>()},
      {"tRNS of 257 bytes", [&] { PngWriter p; p.Header(1, 1, 8, 3).Chunk("PLTE", Bytes(3, 0)).Chunk("tRNS", Bytes(257, 0))
                                  .Image(pixel).End(); return p.bytes; }, Raises<EPNGInvalidPalette>()},
      {"image data interrupted", [] {
         std::vector<Bytes> rows(50, Bytes(30, 7));
         const Bytes packed = Deflate(Unfiltered(rows), 15);
         PngWriter p;
         p.Header(10, 50, 8, 2).Chunk("IDAT", Bytes(packed.begin(), packed.begin() + 5)).Chunk("tEXt", {'a', 0, 'b'})
             .Chunk("IDAT", Bytes(packed.begin() + 5, packed.end())).End();
         return p.bytes; }, Raises<EPNGMissingMultipleIDAT>()},
      {"corrupt zlib", [] { PngWriter p; p.Header(1, 1, 8, 2).Chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0, 0}).End();
                            return p.bytes; },
       [](const Bytes& f) {
         try {
           Load(f);
           ADD_FAILURE() << "no error";
         } catch (const EPNGZLIBError& e) {
           EXPECT_NE(e.Message().find(u"Description: "), String::npos);
         }
       }},
      {"preset dictionary", [&] { const Bytes dict{1, 2, 3};
                                  PngWriter p; p.Header(1, 1, 8, 2).Chunk("IDAT", Deflate(pixel, 15, &dict)).End();
                                  return p.bytes; },
       [](const Bytes& f) {
         try {
           Load(f);
           ADD_FAILURE() << "no error";
         } catch (const EPNGZLIBError& e) {
           EXPECT_NE(e.Message().find(u"need dictionary"), String::npos);
         }
       }},
      {"chunk length 2 GiB", [] { PngWriter p; p.Header(1, 1, 8, 2).RawChunk(0x80000000u, "tEXt", {}); return p.bytes; },
       Raises<EStreamReadError>()},
      {"chunk length 2 GiB - 1", [] { PngWriter p; p.Header(1, 1, 8, 2).RawChunk(0x7FFFFFFFu, "tEXt", {}); return p.bytes; },
       Raises<EStreamReadError>()},
      {"IDAT length 2 GiB", [] { PngWriter p; p.Header(1, 1, 8, 2).RawChunk(0x80000000u, "IDAT", {}); return p.bytes; },
       Raises<EStreamReadError>()},
      {"16384 x 16384 in 74 bytes", [] { const Bytes f = HugePictureWithShortData(); EXPECT_EQ(f.size(), 74u);
                                         return f; }, RaisesBeforeThePicture<EPngUnexpectedEnd>()},
      {"IHDR length 4 GiB - 1", [] { PngWriter p; p.RawChunk(0xFFFFFFFFu, "IHDR", {}); return p.bytes; },
       Raises<EStreamReadError>()},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    c.check(c.file());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

// The picture is allocated only when the data can be there for it: the
// bytes left in a stream of known size must be able to inflate to the whole
// image data (at deflate's best ratio, 1032 to 1), and the first row must
// have been inflated. A picture whose data cover some rows keeps them and
// the rest stays zero; a complete picture at zlib's best ratio loads.
TEST(SysPng, PictureIsAllocatedOnlyForDataThatCanFillIt) {
  constexpr uint32_t kSide = 2048;
  const std::vector<Bytes> twoRows(2, Bytes(kSide, 7));
  PngWriter cut;  // two rows of 2048 in about a hundred bytes
  cut.Header(kSide, kSide, 8, 0).Image(Unfiltered(twoRows)).End();
  ASSERT_LT(cut.bytes.size(), 200u);
  RaisesBeforeThePicture<EPngUnexpectedEnd>()(cut.bytes);

  // The same bytes from a stream that cannot tell its size: the rows there
  // are decoded, the others stay zero.
  {
    auto stream = MakeRef<TZDecompressionStream>(MemoryWith(Deflate(cut.bytes, 15)));
    ASSERT_LT(stream->GetSize(), 0);
    TPNGObject png;
    png.LoadFromStream(stream.Get());
    const TDirectBitmap* image = png.Header().Image.Get();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Bytes(image->Pixels8(1), image->Pixels8(1) + 3 * kSide), Bytes(3 * kSide, 7));
    EXPECT_EQ(Bytes(image->Pixels8(2), image->Pixels8(2) + 3 * kSide), Bytes(3 * kSide, 0));
  }
  // Data that end before the first row fail there too, before the picture.
  {
    PngWriter p;
    p.Header(16384, 16384, 8, 6).Image(Bytes(100, 0)).End();
    auto stream = MakeRef<TZDecompressionStream>(MemoryWith(Deflate(p.bytes, 15)));
    TPNGObject png;
    EXPECT_THROW(png.LoadFromStream(stream.Get()), EPngUnexpectedEnd);
    EXPECT_EQ(png.Header().Image, nullptr);
  }
  // A blank picture compresses about 1026 to 1 and is complete.
  PngWriter blank;
  blank.Header(kSide, kSide, 8, 0).Image(Bytes(size_t(kSide) * (kSide + 1), 0)).End();
  ASSERT_LT(blank.bytes.size(), size_t(kSide) * (kSide + 1) / 1000);
  auto png = Load(blank.bytes);
  ASSERT_NE(png->Header().Image, nullptr);
  EXPECT_EQ(png->Header().Image->Width(), int32_t(kSide));
}

// A stream that cannot tell its size (here an inflating one) still gets no
// allocation beyond what it delivers: the announced chunk length is read
// block by block and fails at the stream's end.
TEST(SysPng, HugeChunkOnStreamOfUnknownSize) {
  PngWriter p;
  p.Header(1, 1, 8, 2).RawChunk(0x7FFFFFFFu, "tEXt", Bytes(100, 'x'));
  auto packed = MemoryWith(Deflate(p.bytes, 15));
  auto stream = MakeRef<TZDecompressionStream>(packed);
  ASSERT_LT(stream->GetSize(), 0);
  TPNGObject png;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(png.LoadFromStream(stream.Get()), EStreamReadError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(png.Chunks.size(), 1u);
}

// Every prefix of a real picture fails with a reader or stream error (the
// file needs its IEND chunk), quickly, and nothing else is raised.
TEST(SysPng, TruncatedFilesFail) {
  const Bytes file = ReadBytes(kSuite + "/png/basi6a16.png");
  ASSERT_GT(file.size(), 1000u);
  const auto start = std::chrono::steady_clock::now();
  for (size_t n = 0; n < file.size(); n += (n < 100 ? 1 : 37)) {
    SCOPED_TRACE(n);
    EXPECT_THROW(Load(Bytes(file.begin(), file.begin() + long(n))), Exception);
  }
  EXPECT_NO_THROW(Load(file));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace

}  // namespace in_SysPngTest
