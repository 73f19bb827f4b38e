#include "imaging/ovJpegPas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <map>

#include <jpeglib.h>
#include <jerror.h>

#include "common/StreamFixtures.h"
#include "foundation/ovException.h"
#include "foundation/ovLargeBlocks.h"
#include "foundation/ovLog.h"
#include "foundation/ovStreamUtils.h"
#include "foundation/udLog.h"
#include "imaging/ImagingTools.h"
#include "imaging/ovPixelFormat.h"

namespace in_ovJpegPasTest {

using namespace testing_imaging;
using testing_streams::MemoryWith;

namespace {

// A picture with smooth ramps and hard 8-pixel checks, sized off the 8 x 8
// block grid so that partial blocks and scaled edges are covered.
Picture MakePicture(int32_t w, int32_t h) {
  Picture p;
  p.Width = w;
  p.Height = h;
  p.Channels = 3;
  p.Pixels.resize(static_cast<size_t>(w) * h * 3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = &p.Pixels[(static_cast<size_t>(y) * w + x) * 3];
      px[0] = static_cast<uint8_t>(x * 255 / (w - 1));
      px[1] = static_cast<uint8_t>(y * 255 / (h - 1));
      px[2] = ((x / 8 + y / 8) % 2) ? 200 : 40;
    }
  return p;
}

// cjpeg's output for the picture with the given extra options; empty when
// the program is missing or fails.
Bytes MakeJpeg(const TempDir& dir, const Picture& p, const std::vector<std::string>& options) {
  const std::string ppm = dir.File("in.ppm");
  const std::string jpg = dir.File("out.jpg");
  if (!WriteFileBytes(ppm, EncodePnm(p))) return {};
  std::vector<std::string> args{"cjpeg", "-quality", "85"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-outfile", jpg, ppm});
  if (!RunProgram(args)) return {};
  return ReadFileBytes(jpg);
}

// Decodes with the loader's settings; 8-bit results are expanded through the
// colour map (or taken as grey levels without one) into grey or colour.
Picture DecodeToPicture(TJpegLoader& loader, int32_t scale) {
  TJpegPixels out;
  loader.Decode(scale, out);
  Picture p;
  p.Width = out.Width;
  p.Height = out.Height;
  const bool grey8 = out.Bits == 8 && loader.PixelFormat == 0;
  p.Channels = grey8 ? 1 : 3;
  p.Pixels.resize(static_cast<size_t>(p.Width) * p.Height * p.Channels);
  for (int32_t y = 0; y < out.Height; ++y) {
    const uint8_t* row = out.Row(y);
    for (int32_t x = 0; x < out.Width; ++x) {
      uint8_t* d = &p.Pixels[(static_cast<size_t>(y) * p.Width + x) * p.Channels];
      if (out.Bits == 24) {
        d[0] = row[x * 3 + 2];
        d[1] = row[x * 3 + 1];
        d[2] = row[x * 3];
      } else {
        const uint8_t v = row[x];
        const auto& e = loader.Palette[v];
        if (grey8) {
          d[0] = loader.PaletteCount > 0 ? e[0] : v;
        } else {
          d[0] = e[2];
          d[1] = e[1];
          d[2] = e[0];
        }
      }
    }
  }
  return p;
}

int32_t MaxDifference(const Picture& a, const Picture& b) {
  if (a.Width != b.Width || a.Height != b.Height || a.Channels != b.Channels) return 1000;
  int32_t worst = 0;
  for (size_t i = 0; i < a.Pixels.size(); ++i) worst = std::max(worst, std::abs(a.Pixels[i] - b.Pixels[i]));
  return worst;
}

TRef<TJpegLoader> LoaderFor(const Bytes& jpeg) {
  auto loader = MakeRef<TJpegLoader>();
  auto s = MemoryWith(jpeg);
  loader->LoadFromStream(s.Get(), 0x7FFFFFFF);
  return loader;
}

// Index of the frame header's marker (FF C0..C2, or C9..CA for arithmetic
// coding) in a file; -1 when absent.
ptrdiff_t FindSof(const Bytes& jpeg) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && ((jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) || jpeg[i + 1] == 0xC9 || jpeg[i + 1] == 0xCA))
      return static_cast<ptrdiff_t>(i);
  return -1;
}

Bytes WithSize(Bytes jpeg, int32_t width, int32_t height) {
  const ptrdiff_t sof = FindSof(jpeg);
  EXPECT_GE(sof, 0);
  const size_t at = static_cast<size_t>(sof) + 5;
  jpeg[at] = static_cast<uint8_t>(height >> 8);
  jpeg[at + 1] = static_cast<uint8_t>(height);
  jpeg[at + 2] = static_cast<uint8_t>(width >> 8);
  jpeg[at + 3] = static_cast<uint8_t>(width);
  return jpeg;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Offset of the first byte of coded data: after the first scan header.
size_t FirstScanData(const Bytes& jpeg) {
  for (size_t i = 2; i + 3 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3]);
  return 0;
}

// The file cut off scanBytes into the coded data of its first scan.
Bytes CutOff(Bytes jpeg, size_t scanBytes) {
  const size_t data = FirstScanData(jpeg);
  EXPECT_GT(data, 0u);
  jpeg.resize(std::min(jpeg.size(), data + scanBytes));
  return jpeg;
}

// A small file restated as 16384 x 16384 (2^28 pixels, the most allowed)
// and cut off: the header promises a gigabyte picture that the data cannot
// fill.
Bytes GiantCutOff(const Bytes& small, size_t scanBytes) { return CutOff(WithSize(small, 16384, 16384), scanBytes); }

// Counts what the decoder allocates through it.
class CountingTarget : public TJpegPixels {
 public:
  int32_t Allocations = 0;
  void Allocate(int32_t width, int32_t height, int32_t bits) override {
    ++Allocations;
    TJpegPixels::Allocate(width, height, bits);
  }
};

class CaptureLog : public TLog {
 public:
  std::vector<String> Lines;
  void Output(StringView line) override { Lines.emplace_back(line); }
};

}  // namespace

// Every decoded level equals djpeg's output of the same file with the same
// settings: the fast IDCT with ordered one-pass dither by default, the
// accurate IDCT with two-pass quantisation for BestQuality; greyscale output
// goes through a colour map of 236 levels on both sides.
TEST(JpegOracle, ScaledLevelsEqualDjpeg) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const Picture picture = MakePicture(101, 67);
  struct Kind {
    const char* name;
    std::vector<std::string> options;
    bool grey;
  };
  const Kind kinds[] = {
      {"baseline", {}, false},
      {"progressive", {"-progressive"}, false},
      {"greyscale", {"-grayscale"}, true},
      {"greyscale progressive", {"-grayscale", "-progressive"}, true},
  };
  for (const Kind& kind : kinds) {
    const Bytes jpeg = MakeJpeg(dir, picture, kind.options);
    ASSERT_FALSE(jpeg.empty()) << kind.name;
    const std::string jpgName = dir.File("k.jpg");
    ASSERT_TRUE(WriteFileBytes(jpgName, jpeg));
    for (const bool best : {false, true}) {
      for (int32_t scale = 0; scale <= 3; ++scale) {
        std::vector<std::string> args{"djpeg", "-scale", "1/" + std::to_string(1 << scale), "-dct",
                                      best ? "int" : "fast"};
        if (kind.grey) {
          args.insert(args.end(), {"-colors", "236"});
          if (!best) args.insert(args.end(), {"-onepass", "-dither", "ordered"});
        }
        const std::string refName = dir.File("ref.pnm");
        args.insert(args.end(), {"-outfile", refName, jpgName});
        ASSERT_TRUE(RunProgram(args));
        Picture ref;
        ASSERT_TRUE(DecodePnm(ReadFileBytes(refName), ref));
        for (const bool display : {false, true}) {
          SCOPED_TRACE(std::string(kind.name) + (best ? " best" : " fast") + " scale " + std::to_string(scale) +
                       (display ? " progressive display" : ""));
          auto loader = LoaderFor(jpeg);
          loader->BestQuality = best;
          loader->ProgressiveDisplay = display;
          const Picture got = DecodeToPicture(*loader, scale);
          EXPECT_EQ(got.Width, ref.Width);
          EXPECT_EQ(got.Height, ref.Height);
          EXPECT_LE(MaxDifference(got, ref), 1);
          EXPECT_EQ(loader->Scale, 0);
        }
      }
    }
  }
}

TEST(JpegLoader, HeaderFieldsAndScaledSizes) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  const Bytes colour = MakeJpeg(dir, MakePicture(100, 100), {"-progressive"});
  auto loader = LoaderFor(colour);
  EXPECT_EQ(loader->GetSize().X, 100);
  EXPECT_EQ(loader->GetSize().Y, 100);
  EXPECT_FALSE(loader->Data->Grayscale);
  EXPECT_TRUE(loader->Progressive);
  // libjpeg rounds scaled sizes up: 100 / 8 gives 13.
  const int32_t expected[] = {100, 50, 25, 13};
  for (int32_t scale = 0; scale <= 3; ++scale) {
    TJpegPixels out;
    loader->Decode(scale, out);
    EXPECT_EQ(out.Width, expected[scale]);
    EXPECT_EQ(out.Height, expected[scale]);
    EXPECT_EQ(out.Bits, 24);
    EXPECT_EQ(out.Pitch % 4, 0);
  }
  // The bitmap form holds the same rows.
  TJpegPixels rows;
  loader->Decode(2, rows);
  auto bitmap = loader->Decode(2);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->PixelFormat(), pfR8G8B8);
  ASSERT_EQ(bitmap->Width(), 25);
  for (int32_t y = 0; y < 25; ++y) EXPECT_EQ(std::memcmp(bitmap->Pixels8(y), rows.Row(y), 75), 0);
  // The four-byte output holds the same colours with alpha 255.
  loader->Bgra = true;
  TJpegPixels four;
  loader->Decode(2, four);
  EXPECT_EQ(four.Bits, 32);
  EXPECT_EQ(four.Pitch, 100);
  for (int32_t y = 0; y < 25; ++y)
    for (int32_t x = 0; x < 25; ++x) {
      EXPECT_EQ(std::memcmp(four.Row(y) + 4 * x, rows.Row(y) + 3 * x, 3), 0);
      EXPECT_EQ(four.Row(y)[4 * x + 3], 255);
    }
  EXPECT_EQ(loader->Decode(2)->PixelFormat(), pfA8R8G8B8);
  loader->Bgra = false;
  const Bytes grey = MakeJpeg(dir, MakePicture(100, 100), {"-grayscale"});
  auto greyLoader = LoaderFor(grey);
  EXPECT_TRUE(greyLoader->Data->Grayscale);
  EXPECT_FALSE(greyLoader->Progressive);
  TJpegPixels out;
  greyLoader->Decode(0, out);
  EXPECT_EQ(out.Bits, 8);
  EXPECT_GT(greyLoader->PaletteCount, 0);
  EXPECT_LE(greyLoader->PaletteCount, 236);
  EXPECT_EQ(greyLoader->Decode(3)->PixelFormat(), pfY8);
  for (int32_t i = 0; i < greyLoader->PaletteCount; ++i) {
    EXPECT_EQ(greyLoader->Palette[i][0], greyLoader->Palette[i][1]);
    EXPECT_EQ(greyLoader->Palette[i][0], greyLoader->Palette[i][2]);
  }
}

// Streams held in memory are copied straight from their storage; every
// kind of stream gives the same picture, reads only up to the limit, and is
// left after what it read.
TEST(JpegLoader, EveryStreamKindReadsTheSameFile) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  const Bytes jpeg = MakeJpeg(dir, MakePicture(53, 37), {});
  ASSERT_FALSE(jpeg.empty());
  const Picture expected = DecodeToPicture(*LoaderFor(jpeg), 0);
  const std::string head = "HEAD";
  const std::string tail = "TAIL";
  std::string padded = head;
  padded.append(jpeg.begin(), jpeg.end());
  padded += tail;
  const Bytes paddedBytes(padded.begin(), padded.end());
  struct Case {
    const char* name;
    std::function<TRef<TStream>()> make;
    bool handed;  // handed over: read where it lies and kept alive
  };
  const Case cases[] = {
      {"memory stream", [&] { return TRef<TStream>(MemoryWith(paddedBytes)); }, false},
      {"string stream", [&] { return TRef<TStream>(MakeRef<TStringStream>(padded)); }, false},
      {"derived memory stream", [&] { return TRef<TStream>(MakeRef<TCachedReadStream>(MemoryWith(paddedBytes), true, 64)); }, false},
      {"memory stream handed over", [&] { return TRef<TStream>(MemoryWith(paddedBytes)); }, true},
      {"string stream handed over", [&] { return TRef<TStream>(MakeRef<TStringStream>(padded)); }, true},
      {"derived memory stream handed over", [&] { return TRef<TStream>(MakeRef<TCachedReadStream>(MemoryWith(paddedBytes), true, 64)); }, true},
      {"block stream", [&] { return TRef<TStream>(MakeRef<TBlockStream>(paddedBytes)); }, false},
      {"block stream handed over", [&] { return TRef<TStream>(MakeRef<TBlockStream>(paddedBytes)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRef<TStream> stream = c.make();
    stream->SetPosition(static_cast<int64_t>(head.size()));
    auto loader = MakeRef<TJpegLoader>();
    if (c.handed)
      loader->LoadFromHandedStream(stream.Get(), static_cast<int64_t>(jpeg.size()));
    else
      loader->LoadFromStream(stream.Get(), static_cast<int64_t>(jpeg.size()));
    EXPECT_EQ(stream->GetPosition(), static_cast<int64_t>(head.size() + jpeg.size()));
    stream.Reset();  // the loader keeps what it needs
    TJStream& js = *loader->Data->Stream;
    ASSERT_EQ(js.Size, static_cast<int32_t>(jpeg.size()));
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), js.Bytes()));
    const Picture got = DecodeToPicture(*loader, 0);
    EXPECT_EQ(got.Width, expected.Width);
    EXPECT_EQ(got.Height, expected.Height);
    EXPECT_TRUE(got.Pixels == expected.Pixels);
    // Cutting the data short works on a copy of shared bytes and leaves them
    // as they were.
    js.SetSize(static_cast<int32_t>(FindSof(jpeg)) + 4);
    TJpegPixels cut;
    EXPECT_THROW(loader->Decode(0, cut), EAssertionFailed);
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.begin() + js.Size, js.Data.begin()));
  }
}

// The first decode goes on from the header read at load time; what is set
// between loading and decoding (scale, smoothing, grey or 8-bit output,
// quality, four bytes a pixel) applies to it as to every later decode, which
// reads the header again: each setting gives the same picture from a fresh
// loader's first decode as from a loader's second.
TEST(JpegLoader, SettingsChosenAfterLoadingApplyToTheFirstDecode) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  const Bytes jpeg = MakeJpeg(dir, MakePicture(61, 45), {});
  const Bytes progressive = MakeJpeg(dir, MakePicture(61, 45), {"-progressive"});
  struct Case {
    const char* name;
    const Bytes* file;
    std::function<void(TJpegLoader&)> set;
    int32_t scale, width, bits;
  };
  const Case cases[] = {
      {"defaults", &jpeg, [](TJpegLoader&) {}, 0, 61, 24},
      {"half scale", &jpeg, [](TJpegLoader&) {}, 1, 31, 24},
      {"grey", &jpeg, [](TJpegLoader& l) { l.Grayscale = true; }, 0, 61, 8},
      {"colour map", &jpeg, [](TJpegLoader& l) { l.PixelFormat = 1; }, 2, 16, 8},
      {"best quality, no smoothing", &jpeg, [](TJpegLoader& l) { l.BestQuality = true; l.Smoothing = false; }, 0, 61, 24},
      {"four bytes", &jpeg, [](TJpegLoader& l) { l.Bgra = true; }, 3, 8, 32},
      {"progressive shown scan by scan", &progressive, [](TJpegLoader& l) { l.ProgressiveDisplay = true; }, 0, 61, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = LoaderFor(*c.file);
    c.set(*first);
    TJpegPixels a;
    first->Decode(c.scale, a);
    EXPECT_EQ(a.Width, c.width);
    EXPECT_EQ(a.Bits, c.bits);
    auto second = LoaderFor(*c.file);
    TJpegPixels warmUp;
    second->Decode(3, warmUp);
    c.set(*second);
    TJpegPixels b;
    second->Decode(c.scale, b);
    EXPECT_EQ(b.Width, a.Width);
    EXPECT_EQ(b.Height, a.Height);
    EXPECT_EQ(b.Bits, a.Bits);
    EXPECT_TRUE(a.Pixels == b.Pixels);
    EXPECT_EQ(first->PaletteCount, second->PaletteCount);
  }
}

TEST(JpegLoader, EmptyStreamLeavesEmptyData) {
  auto loader = MakeRef<TJpegLoader>();
  auto empty = MemoryWith({});
  loader->LoadFromStream(empty.Get(), 0x7FFFFFFF);
  EXPECT_EQ(loader->GetSize().X, 0);
  EXPECT_EQ(loader->GetSize().Y, 0);
  // A limit of 0 bytes reads nothing either.
  auto some = MemoryWith({0xFF, 0xD8, 0xFF});
  loader->LoadFromStream(some.Get(), 0);
  EXPECT_EQ(loader->GetSize().X, 0);
}

TEST(JpegLoader, ColourMapOutput) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  const Picture picture = MakePicture(64, 48);
  auto loader = LoaderFor(MakeJpeg(dir, picture, {"-quality", "95"}));
  loader->PixelFormat = 1;
  const Picture got = DecodeToPicture(*loader, 0);
  EXPECT_GT(loader->PaletteCount, 0);
  EXPECT_LE(loader->PaletteCount, 236);
  ASSERT_EQ(got.Width, 64);
  // Dithered through a small colour cube: close to the original on average.
  int64_t total = 0;
  for (size_t i = 0; i < got.Pixels.size(); ++i) total += std::abs(got.Pixels[i] - picture.Pixels[i]);
  EXPECT_LT(total / static_cast<int64_t>(got.Pixels.size()), 24);
}

// Malformed files fail fast with the library's error code in the text
// "JPEG error #<code>", raised as this module's assertion error: the header
// when the file is read, or the decode, before the picture is allocated.
TEST(JpegLoader, MalformedInputRaisesJpegError) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  const Bytes good = MakeJpeg(dir, MakePicture(40, 30), {});
  const ptrdiff_t sof = FindSof(good);
  ASSERT_GT(sof, 0);
  const Bytes tiny = MakeJpeg(dir, MakePicture(16, 16), {"-optimize", "-quality", "50"});
  // The fuzzing find: 290 bytes or so (without the JFIF segment) that made a
  // 1.85 GB picture of grey.
  Bytes giant = GiantCutOff(tiny, 15);
  giant.erase(giant.begin() + 2, giant.begin() + 4 + ((giant[4] << 8) | giant[5]));
  ASSERT_LT(giant.size(), 320u);
  struct Case {
    const char* name;
    Bytes data;
    int code;  // 0: any code
  };
  const Case cases[] = {
      {"start of image only", {0xFF, 0xD8}, 0},
      {"not a JPEG", {'h', 'e', 'l', 'l', 'o', 0, 1, 2}, 0},
      {"cut inside the frame header", Bytes(good.begin(), good.begin() + sof + 6), 0},
      {"side over 32768", WithSize(good, 40000, 30), JERR_IMAGE_TOO_BIG},
      {"more than 2^28 pixels", WithSize(good, 30000, 20000), JERR_IMAGE_TOO_BIG},
      {"zero width", WithSize(good, 0, 30), 0},
      {"16384 x 16384, scan cut off", giant, JERR_INPUT_EOF},
      {"16384 x 16384, no coded data", GiantCutOff(tiny, 0), JERR_INPUT_EOF},
      {"16384 x 16384 progressive, scan cut off",
       GiantCutOff(MakeJpeg(dir, MakePicture(16, 16), {"-progressive"}), 40), JERR_INPUT_EOF},
      {"16384 x 16384 arithmetic, scan cut off",
       GiantCutOff(MakeJpeg(dir, MakePicture(16, 16), {"-arithmetic"}), 40), JERR_INPUT_EOF},
      {"1000 x 1000, cut inside the first block row", CutOff(WithSize(good, 1000, 1000), 20), JERR_INPUT_EOF},
      // Enough bytes to weigh, but the coded data ends at a marker inside
      // the first block row.
      {"16384 x 16384, scan ends at a marker, padding after",
       Concat({giant, Bytes{0xFF, 0xD9}, Bytes(4096, 0)}), JERR_INPUT_EOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    auto loader = MakeRef<TJpegLoader>();
    auto s = MemoryWith(c.data);
    CountingTarget target;
    try {
      loader->LoadFromStream(s.Get(), 0x7FFFFFFF);
      loader->Decode(0, target);
      ADD_FAILURE() << "no error";
    } catch (const EAssertionFailed& e) {
      const std::string text = ToUTF8(e.Message());
      if (c.code != 0) {
        EXPECT_EQ(text, "JPEG error #" + std::to_string(c.code));
      } else {
        EXPECT_EQ(text.rfind("JPEG error #", 0), 0u) << text;
      }
      EXPECT_EQ(e.Module(), "ovJpegPas");
    }
    EXPECT_EQ(target.Allocations, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // The size limit uses the library's own code for pictures too big.
  auto loader = MakeRef<TJpegLoader>();
  auto big = MemoryWith(WithSize(good, 40000, 30));
  try {
    loader->LoadFromStream(big.Get(), 0x7FFFFFFF);
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(ToUTF8(e.Message()), "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG));
  }
}

// A file cut inside its entropy-coded data still decodes to its full size:
// the premature end is a warning, which is dropped.
TEST(JpegLoader, TruncatedScanDecodesWholeSize) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  for (const char* option : {"-baseline", "-progressive", "-arithmetic"}) {
    SCOPED_TRACE(option);
    const Bytes good = MakeJpeg(dir, MakePicture(101, 67), {option});
    // Cut halfway into the data of the last scan (after its complete header).
    size_t sos = 0;
    for (size_t i = 2; i + 3 < good.size(); ++i)
      if (good[i] == 0xFF && good[i + 1] == 0xDA) sos = i;
    ASSERT_GT(sos, 0u);
    const size_t dataStart = sos + 2 + ((good[sos + 2] << 8) | good[sos + 3]);
    const Bytes cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(dataStart + (good.size() - dataStart) / 2));
    auto loader = LoaderFor(cut);
    loader->ProgressiveDisplay = true;
    TJpegPixels out;
    loader->Decode(1, out);
    EXPECT_EQ(out.Width, 51);
    EXPECT_EQ(out.Height, 34);
  }
}

TEST(JpegLoader, ErrorRestoresScaleAndKeepsLoaderUsable) {
  ASSERT_TRUE(HaveJpegTools()) << "cjpeg/djpeg missing: scripts/setup installs them";
  TempDir dir;
  const Bytes good = MakeJpeg(dir, MakePicture(40, 30), {});
  auto loader = LoaderFor(good);
  loader->Scale = 2;
  std::vector<int> stages;
  loader->OnProgress = [&](TJpegLoader* sender, uint8_t stage, uint8_t percent, bool, const TRect&, const String&) {
    EXPECT_EQ(sender, loader.Get());
    stages.push_back(stage);
    if (stage == 2) {
      EXPECT_EQ(percent, 100);
    }
  };
  // Corrupt the stored file behind the loader's back: the header no longer reads.
  TJStream& js = *loader->Data->Stream;
  const std::vector<uint8_t> saved(js.Bytes(), js.Bytes() + js.Size);
  const int32_t savedSize = js.Size;
  js.SetSize(static_cast<int32_t>(FindSof(good)) + 4);
  TJpegPixels out;
  EXPECT_THROW(loader->Decode(0, out), EAssertionFailed);
  EXPECT_EQ(loader->Scale, 2);
  EXPECT_TRUE(stages.empty());
  js.Data = saved;
  js.SetSize(savedSize);
  loader->Decode(0, out);
  EXPECT_EQ(out.Width, 40);
  ASSERT_GE(stages.size(), 2u);
  EXPECT_EQ(stages.front(), 0);
  EXPECT_EQ(stages.back(), 2);
  // A handler's own exception passes on unchanged.
  loader->OnProgress = [](TJpegLoader*, uint8_t, uint8_t, bool, const TRect&, const String&) {
    throw EConvertError(u"stop");
  };
  EXPECT_THROW(loader->Decode(1, out), EConvertError);
  EXPECT_EQ(loader->Scale, 2);
}

TEST(JStream, SizePositionRead) {
  TJStream s;
  s.SetSize(4);
  EXPECT_EQ(s.Size, 4);
  std::copy_n("abcd", 4, s.Data.begin());
  s.SetPosition(-3);
  EXPECT_EQ(s.Position, 0);
  s.SetPosition(9);
  EXPECT_EQ(s.Position, 4);
  s.SetPosition(1);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 3);
  EXPECT_EQ(std::string(buf, 3), "bcd");
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_EQ(s.Read(buf, -1), 0);
  // Shrinking keeps the array; growing enlarges it.
  s.SetSize(2);
  EXPECT_EQ(s.Size, 2);
  EXPECT_GE(s.Data.size(), 4u);
  s.SetSize(10);
  EXPECT_EQ(s.Data.size(), 10u);
  s.SetSize(0);
  EXPECT_EQ(s.Size, 0);
  EXPECT_TRUE(s.Data.empty());
}

namespace {

Bytes Segment(uint8_t marker, const Bytes& payload) {
  const size_t len = payload.size() + 2;
  Bytes out{0xFF, marker, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

const Bytes kIccHeader{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};

}  // namespace

TEST(JpegIccProfile, SegmentCases) {
  const Bytes soi{0xFF, 0xD8};
  const Bytes app0 = Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  const Bytes profile{1, 2, 3, 4, 5};
  const Bytes sos = Segment(0xDA, {1, 2, 3});
  struct Case {
    const char* name;
    Bytes data;
    Bytes expected;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"first APP2", Concat({soi, app0, Segment(0xE2, Concat({kIccHeader, profile})), Segment(0xE2, kIccHeader)}),
       profile, {}},
      // Multi-picture data of camera files shares the marker.
      {"other APP2 skipped", Concat({soi, Segment(0xE2, Concat({Bytes{'M', 'P', 'F', 0}, Bytes(16, 7)})),
                                     Segment(0xE2, Concat({kIccHeader, profile}))}),
       profile, {}},
      {"only other APP2", Concat({soi, Segment(0xE2, Bytes(20, 7)), sos}), {}, {}},
      {"none before the scan", Concat({soi, app0, sos, Segment(0xE2, Concat({kIccHeader, profile}))}), {}, {}},
      {"first marker not start of image", Concat({Segment(0xE0, {1}), soi}), {}, {}},
      {"fill bytes before a marker", Concat({soi, Bytes{0xFF}, Segment(0xE2, Concat({kIccHeader, profile}))}),
       profile, {"Error: duplicate $FF encountered at 3"}},
      {"garbage between segments", Concat({soi, Bytes{0x12}, app0}), {}, {"Error: marker expected at 2"}},
      {"ends without a scan", Concat({soi, app0}), {}, {"Jpeg Marker expected"}},
      {"APP2 shorter than its header", Concat({soi, Segment(0xE2, {1, 2, 3}), sos}), {}, {}},
      {"APP2 cut off", Concat({soi, Bytes{0xFF, 0xE2, 0x01, 0x00}, kIccHeader, profile}), {}, {}},
      {"length field below 2", Concat({soi, Bytes{0xFF, 0xE1, 0x00, 0x00}, Segment(0xE2, Concat({kIccHeader, profile}))}),
       profile, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = MakeRef<CaptureLog>();
    CaptureLog* raw = log.Get();
    SetCurrentLog(log);
    auto s = MemoryWith(c.data);
    s->SetPosition(static_cast<int64_t>(c.data.size()));  // the search starts at 0 whatever the position
    EXPECT_EQ(ReadJpegICCProfile(s.Get()), c.expected);
    std::vector<std::string> lines;
    for (const String& l : raw->Lines) lines.push_back(ToUTF8(l));
    EXPECT_EQ(lines, c.log);
    SetCurrentLog(nullptr);
  }
}

}  // namespace in_ovJpegPasTest
