// The GIF reader: frames and their fields against ImageMagick and gifsicle
// on files made by ImageMagick, gifsicle and gifbuild; the format's corners
// on files written byte by byte; damaged files answered with an error or no
// frame.
#include "imaging/ovFPReadGIF.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "common/StreamFixtures.h"
#include "foundation/ovLog.h"
#include "foundation/udLog.h"
#include "imaging/GifTestFiles.h"
#include "imaging/ImagingTools.h"

namespace in_ovFPReadGIFTest {

using testing_gif::GifFile;
using testing_gif::LiteralCodes;
using testing_imaging::Bytes;
using testing_imaging::HaveProgram;
using testing_imaging::ReadFileBytes;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;
using testing_imaging::WriteFileBytes;
using testing_streams::MemoryWith;

namespace {

// What the tests compare of one frame.
struct FrameFields {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Interlaced = false;
  int Delay = 0, Disposal = 0;
  int TransparentIndex = -1;
  bool operator==(const FrameFields&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FrameFields& f) {
  return os << f.Left << "," << f.Top << " " << f.Width << "x" << f.Height << (f.Interlaced ? " interlaced" : "")
            << " delay " << f.Delay << " disposal " << f.Disposal << " transparent " << f.TransparentIndex;
}

FrameFields FieldsOf(const TFPReaderGif& r) {
  return {r.Descriptor.Left, r.Descriptor.Top,  r.Descriptor.Width, r.Descriptor.Height,
          r.Interlaced,      r.Delay(),         r.Disposal(),       r.Transparent ? r.TransparentIndex : -1};
}

struct Decoded {
  std::vector<FrameFields> Fields;
  std::vector<TRef<TDirectBitmap>> Bitmaps;
  int LoopCount = 0;
  bool Animated = false;
};

// Every frame, by ReadFirstFrame and ReadFrameBitmap until it answers false.
Decoded DecodeAll(const Bytes& data) {
  Decoded d;
  auto s = MemoryWith(data);
  auto reader = MakeRef<TFPReaderGif>();
  TRef<TDirectBitmap> frame;
  reader->ReadFirstFrame(s.Get(), frame);
  d.Animated = reader->Animated;
  while (frame) {
    d.Fields.push_back(FieldsOf(*reader));
    d.Bitmaps.push_back(std::move(frame));
    reader->ReadFrameBitmap(s.Get(), frame);
  }
  d.LoopCount = reader->LoopCount;
  return d;
}

// The first frame decoded, every later one skipped.
Decoded SkipAll(const Bytes& data) {
  Decoded d;
  auto s = MemoryWith(data);
  auto reader = MakeRef<TFPReaderGif>();
  TRef<TDirectBitmap> frame;
  reader->ReadFirstFrame(s.Get(), frame);
  if (!frame) return d;
  do {
    d.Fields.push_back(FieldsOf(*reader));
  } while (reader->SkipToNextFrame(s.Get()));
  d.LoopCount = reader->LoopCount;
  return d;
}

// $AARRGGBB of a pixel.
uint32_t Pixel(const TDirectBitmap& b, int x, int y) {
  const TFColorA p = b.Pixels32(y)[x];
  return (uint32_t{p.A} << 24) | (uint32_t{p.R} << 16) | (uint32_t{p.G} << 8) | p.B;
}

class CaptureLog : public TLog {
 public:
  std::vector<std::string> Lines;
  void Output(StringView line) override { Lines.push_back(ToUTF8(String(line))); }
};

// Installs a capturing log for the scope.
class LogScope {
 public:
  LogScope() : log_(MakeRef<CaptureLog>()), raw_(log_.Get()) { SetCurrentLog(log_); }
  ~LogScope() { SetCurrentLog(nullptr); }
  const std::vector<std::string>& Lines() const { return raw_->Lines; }

 private:
  TRef<CaptureLog> log_;
  CaptureLog* raw_;
};

const std::vector<uint32_t> kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

Bytes Indices(size_t n, int modulo) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % static_cast<size_t>(modulo));
  return b;
}

}  // namespace

// ---- The format's corners on files written byte by byte

TEST(GifReader, PaletteGrowsAndCounts) {
  auto p = MakeRef<TFPPalette>();
  p->Add(1);
  EXPECT_EQ(p->Items.size(), 16u);
  for (uint32_t i = 2; i <= 17; ++i) p->Add(i);
  EXPECT_EQ(p->Items.size(), 32u);
  EXPECT_EQ(p->Count, 17);
  EXPECT_EQ(p->Items[16], 17u);
  p->SetCount(5);
  EXPECT_EQ(p->Count, 5);
  EXPECT_EQ(p->Items.size(), 32u);
  p->SetCount(40);
  EXPECT_EQ(p->Items.size(), 40u);
  p->SetCount(-3);
  EXPECT_EQ(p->Count, 0);
  p->Clear();
  EXPECT_TRUE(p->Items.empty());
}

TEST(GifReader, CheckHeaderKeepsThePosition) {
  struct Case {
    std::string Data;
    bool Expected;
  };
  const std::vector<Case> cases = {
      {"GIF89a\x01\x00\x01\x00\x00\x00\x00", true}, {"GIF87a\x01\x00\x01\x00\x00\x00\x00", true},
      {"GIF87a", true},  // the signature alone decides
      {"GIF88a\x01\x00\x01\x00\x00\x00\x00", false}, {"GIF8", false}, {"", false},
      {"\x89PNG\r\n\x1a\n\0\0\0\0\0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Data);
    Bytes prefixed = {'x', 'y'};
    prefixed.insert(prefixed.end(), c.Data.begin(), c.Data.end());
    auto s = MemoryWith(prefixed);
    s->SetPosition(2);
    auto reader = MakeRef<TFPReaderGif>();
    EXPECT_EQ(reader->CheckHeader(s.Get()), c.Expected);
    EXPECT_EQ(s->GetPosition(), 2);
  }
}

TEST(GifReader, LoopCountFromTheLoopingExtension) {
  struct Case {
    int Stored;  // -1: no extension
    int Expected;
  };
  for (const Case& c : std::vector<Case>{{-1, 1}, {0, 0}, {1, 1}, {7, 7}, {65535, 0}}) {
    SCOPED_TRACE(c.Stored);
    GifFile f;
    f.Header(2, 1, kFour);
    if (c.Stored >= 0) f.Loop(c.Stored);
    f.Image(0, 0, 2, 1, {0, 1}).Trailer();
    const Decoded d = DecodeAll(f.Data);
    ASSERT_EQ(d.Bitmaps.size(), 1u);
    EXPECT_EQ(d.LoopCount, c.Expected);
    EXPECT_EQ(d.Animated, c.Stored >= 0);  // the looping extension alone makes an animation
  }
}

// Without a graphic control extension a frame is transparent at the
// header's background index when that index is not 0; with one, its
// transparency bit and index decide. Skipping a frame reads the same.
TEST(GifReader, TransparencyFollowsTheBackgroundOrTheGraphicControl) {
  struct Case {
    const char* Name;
    const char* Version;
    int Background;
    int Control;  // -2 none, -1 without transparency, else the index
    int ExpectedIndex;
  };
  const std::vector<Case> cases = {
      {"no control, background 0", "89a", 0, -2, -1},
      {"no control, background 2", "89a", 2, -2, 2},
      {"GIF87a, background 2", "87a", 2, -2, 2},
      {"GIF87a, background 3", "87a", 3, -2, 3},
      {"control without transparency, background 2", "89a", 2, -1, -1},
      {"control with index 1", "89a", 3, 1, 1},
      {"control with index 0", "89a", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    GifFile f;
    f.Header(4, 1, kFour, c.Background, c.Version);
    if (c.Control > -2) f.Control(0, 0, c.Control);
    f.Image(0, 0, 4, 1, {0, 1, 2, 3});
    if (c.Control > -2) f.Control(0, 0, c.Control);
    f.Image(0, 0, 4, 1, {3, 2, 1, 0}).Trailer();
    const Decoded d = DecodeAll(f.Data);
    ASSERT_EQ(d.Bitmaps.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(d.Fields[i].TransparentIndex, c.ExpectedIndex);
      for (int x = 0; x < 4; ++x) {
        const int index = i == 0 ? x : 3 - x;
        const uint32_t rgb = kFour[static_cast<size_t>(index)];
        // The transparent entry keeps its colour bits, at alpha 0.
        EXPECT_EQ(Pixel(*d.Bitmaps[i], x, 0), (index == c.ExpectedIndex ? 0u : 0xFF000000u) | rgb) << x;
      }
    }
    const Decoded skipped = SkipAll(f.Data);
    ASSERT_EQ(skipped.Fields.size(), 2u);
    EXPECT_EQ(skipped.Fields[1].TransparentIndex, c.ExpectedIndex);
  }
}

// The palette entry made transparent for one frame is opaque again for the
// next frame that does not ask for it.
TEST(GifReader, TransparentEntryIsRestoredForTheNextFrame) {
  GifFile f;
  f.Header(2, 1, kFour).Control(0, 0, 1).Image(0, 0, 2, 1, {0, 1}).Control(0, 0).Image(0, 0, 2, 1, {0, 1}).Trailer();
  const Decoded d = DecodeAll(f.Data);
  ASSERT_EQ(d.Bitmaps.size(), 2u);
  EXPECT_EQ(Pixel(*d.Bitmaps[0], 1, 0), 0x0000FF00u);
  EXPECT_EQ(Pixel(*d.Bitmaps[1], 1, 0), 0xFF00FF00u);
}

// Rows of an interlaced frame come in four passes (every 8th from 0, every
// 8th from 4, every 4th from 2, every 2nd from 1): each row is filled once.
TEST(GifReader, InterlacedFramesFillEveryRowOnce) {
  for (int height : {1, 2, 3, 5, 8, 9, 100}) {
    SCOPED_TRACE(height);
    std::vector<int> order;
    for (auto [start, step] : std::vector<std::pair<int, int>>{{0, 8}, {4, 8}, {2, 4}, {1, 2}})
      for (int y = start; y < height; y += step) order.push_back(y);
    ASSERT_EQ(order.size(), static_cast<size_t>(height));
    std::vector<uint32_t> colors(256);
    for (size_t i = 0; i < colors.size(); ++i) colors[i] = static_cast<uint32_t>(i * 0x010101);
    Bytes indices;
    for (int y : order) indices.insert(indices.end(), 3, static_cast<uint8_t>(y));
    GifFile f;
    f.Header(3, height, colors).Image(0, 0, 3, height, indices, {}, true).Trailer();
    const Decoded d = DecodeAll(f.Data);
    ASSERT_EQ(d.Bitmaps.size(), 1u);
    EXPECT_TRUE(d.Fields[0].Interlaced);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < 3; ++x) ASSERT_EQ(Pixel(*d.Bitmaps[0], x, y), 0xFF000000u | colors[static_cast<size_t>(y)]);
  }
}

// Indices beyond a colour table, and every index of a file without any
// table, read as transparent black.
TEST(GifReader, IndicesWithoutAColourAreTransparentBlack) {
  struct Case {
    const char* Name;
    std::vector<uint32_t> Global, Local;
  };
  const std::vector<Case> cases = {
      {"2-entry global table", {0x102030, 0x405060}, {}},
      {"2-entry local table", kFour, {0x102030, 0x405060}},
      {"no table at all", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes indices = Indices(256, 256);
    GifFile f;
    f.Header(16, 16, c.Global).Image(0, 0, 16, 16, indices, c.Local).Trailer();
    const Decoded d = DecodeAll(f.Data);
    ASSERT_EQ(d.Bitmaps.size(), 1u);
    const std::vector<uint32_t>& table = c.Local.empty() ? c.Global : c.Local;
    for (int i = 0; i < 256; ++i) {
      const uint32_t expected = static_cast<size_t>(i) < table.size() ? 0xFF000000u | table[static_cast<size_t>(i)] : 0;
      ASSERT_EQ(Pixel(*d.Bitmaps[0], i % 16, i / 16), expected) << i;
    }
  }
}

// Codes that straddle sub-blocks of any size, and the table growing to
// 12-bit codes, decode the same pixels.
TEST(GifReader, CodesAcrossSubBlocksAndWideTables) {
  // 200 x 100 pixels of a pattern that LZW compresses (long repeats), coded
  // by a real LZW encoder so that the table fills and the codes reach 12
  // bits: ImageMagick writes such a file; here the same through PackCodes
  // with sub-blocks of 1, 2, 7 and 255 bytes.
  const int w = 200, h = 100;
  Bytes indices(static_cast<size_t>(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) indices[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>((x * x + y * 7) / 13 % 256);
  // A textbook LZW encoder: the reference is the decoder's mirror.
  std::vector<std::pair<int, int>> codes;
  {
    const int clear = 256;
    int size = 9, nextFree = clear + 2;
    std::map<std::pair<int, int>, int> table;
    codes.emplace_back(clear, size);
    int prefix = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
      const int c = indices[i];
      auto it = table.find({prefix, c});
      if (it != table.end()) {
        prefix = it->second;
        continue;
      }
      codes.emplace_back(prefix, size);
      if (nextFree < 4096) {
        table[{prefix, c}] = nextFree++;
        if (nextFree > (1 << size) && size < 12) ++size;
      } else {
        codes.emplace_back(clear, size);
        table.clear();
        size = 9;
        nextFree = clear + 2;
      }
      prefix = c;
    }
    codes.emplace_back(prefix, size);
    codes.emplace_back(clear + 1, size);
  }
  bool reached12 = false;
  for (const auto& c : codes) reached12 = reached12 || c.second == 12;
  ASSERT_TRUE(reached12);
  std::vector<uint32_t> colors(256);
  for (size_t i = 0; i < colors.size(); ++i) colors[i] = static_cast<uint32_t>(i * 0x010203);
  for (int blockSize : {1, 2, 7, 255}) {
    SCOPED_TRACE(blockSize);
    GifFile f;
    f.Header(w, h, colors).Descriptor(0, 0, w, h).Codes(8, codes, blockSize).Trailer();
    const Decoded d = DecodeAll(f.Data);
    ASSERT_EQ(d.Bitmaps.size(), 1u);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(Pixel(*d.Bitmaps[0], x, y), 0xFF000000u | colors[indices[static_cast<size_t>(y * w + x)]])
            << x << "," << y;
  }
}

// The first read learns whether a second frame follows, but each frame keeps
// its own graphic control: the second frame's delay and transparency are not
// the first frame's, and reading or skipping on gives the same fields.
TEST(GifReader, EachFrameKeepsItsOwnGraphicControl) {
  GifFile f;
  f.Header(8, 6, kFour)
      .Control(1, 10)
      .Image(0, 0, 8, 6, Indices(48, 4))
      .Comment("between")
      .Control(2, 25, 3)
      .Image(2, 1, 3, 2, Indices(6, 4), {}, true)
      .Image(1, 1, 2, 2, Indices(4, 4), {0x111111, 0x222222})
      .Trailer();
  const std::vector<FrameFields> expected = {
      {0, 0, 8, 6, false, 10, 1, -1}, {2, 1, 3, 2, true, 25, 2, 3}, {1, 1, 2, 2, false, 0, 0, -1}};
  const Decoded d = DecodeAll(f.Data);
  EXPECT_TRUE(d.Animated);
  EXPECT_EQ(d.Fields, expected);
  EXPECT_EQ(SkipAll(f.Data).Fields, expected);
  ASSERT_EQ(d.Bitmaps.size(), 3u);
  EXPECT_EQ(Pixel(*d.Bitmaps[1], 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(*d.Bitmaps[1], 0, 1), 0x00FFFFFFu);  // index 3, transparent
  EXPECT_EQ(Pixel(*d.Bitmaps[2], 1, 0), 0xFF222222u);
}

TEST(GifReader, SingleFrameIsNotAnimatedAndStopsAtTheTrailer) {
  GifFile f;
  f.Header(2, 1, kFour).Image(0, 0, 2, 1, {0, 1}).Trailer();
  auto s = MemoryWith(f.Data);
  auto reader = MakeRef<TFPReaderGif>();
  TRef<TDirectBitmap> frame;
  reader->ReadFirstFrame(s.Get(), frame);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(reader->Animated);
  EXPECT_EQ(s->GetPosition(), static_cast<int64_t>(f.Data.size()) - 1);  // at the ";"
  EXPECT_FALSE(reader->ReadFrameBitmap(s.Get(), frame));
  EXPECT_FALSE(frame);
  EXPECT_FALSE(reader->SkipToNextFrame(s.Get()));
}

TEST(GifReader, ProgressReportsAndCanStop) {
  GifFile f;
  f.Header(2, 2, kFour).Image(0, 0, 2, 2, {0, 1, 2, 3}).Trailer();
  struct Call {
    int Stage, Percent;
    TRect Rect;
  };
  for (int stopAt : {-1, 0, 1}) {
    SCOPED_TRACE(stopAt);
    auto s = MemoryWith(f.Data);
    auto reader = MakeRef<TFPReaderGif>();
    std::vector<Call> calls;
    reader->OnProgress = [&](TFPCustomImageReader* sender, int32_t stage, uint8_t percent, bool, const TRect& rect,
                             const String& message, bool& go) {
      EXPECT_EQ(sender, reader.Get());
      EXPECT_TRUE(message.empty());
      calls.push_back({stage, percent, rect});
      if (stage == stopAt) go = false;
    };
    TRef<TDirectBitmap> frame;
    reader->ReadFirstFrame(s.Get(), frame);
    if (stopAt >= 0) {
      EXPECT_FALSE(frame);
      ASSERT_EQ(calls.size(), static_cast<size_t>(stopAt + 1));
      continue;
    }
    ASSERT_TRUE(frame);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].Stage, 0);
    EXPECT_EQ(calls[1].Stage, 1);
    EXPECT_EQ(calls[1].Percent, 13 * 100 / static_cast<int>(f.Data.size()));
    EXPECT_EQ(calls[2].Stage, 2);
    EXPECT_EQ(calls[2].Percent, 100);
    EXPECT_EQ(calls[2].Rect.Right, 2);
    EXPECT_EQ(calls[2].Rect.Bottom, 2);
  }
}

// ---- Damaged files: the error or no frame. Sizes are checked before
// anything proportional to them is allocated or decoded, so every answer
// comes at once.

TEST(GifReaderBadInput, AnswersWithAnErrorOrNoFrame) {
  enum Outcome { kNoFrame, kReadError, kAssertion, kTooLarge, kFirstOnly };
  struct Case {
    const char* Name;
    Bytes Data;
    Outcome Expected;
    const char* LogLine;  // expected among the log lines, or nullptr: none
  };
  auto file = [](auto&& build) {
    GifFile f;
    build(f);
    return f.Data;
  };
  // Its data in sub-blocks of 2 bytes.
  const Bytes good = file([](GifFile& f) {
    f.Header(4, 4, kFour).Control(0, 5).Image(0, 0, 4, 4, Indices(16, 4), {}, false, 2, 2).Trailer();
  });
  auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
  // Offsets in `good`: header 13, table 12, control 8, descriptor 10, code
  // size 1, then the sub-block.
  const size_t dataStart = 13 + 12 + 8 + 10 + 1;
  const std::vector<Case> cases = {
      {"cut in the header", cut(9), kReadError, nullptr},
      {"cut in the colour table", cut(20), kReadError, nullptr},
      {"cut in the graphic control", cut(29), kReadError, nullptr},
      {"cut in the descriptor", cut(38), kReadError, nullptr},
      {"cut in a comment", file([](GifFile& f) { f.Header(1, 1, kFour).Put({0x21, 0xFE, 9, 'a', 'b'}); }), kReadError,
       nullptr},
      {"cut in an application extension",
       file([](GifFile& f) { f.Header(1, 1, kFour).Put({0x21, 0xFF, 11, 'N', 'E', 'T', 'S'}); }), kReadError, nullptr},
      {"cut in an image sub-block", cut(dataStart + 2), kNoFrame, "GIFWarning: OutOfData! "},
      {"cut after a complete sub-block", cut(dataStart + 3), kNoFrame, nullptr},
      {"cut before the image data", cut(dataStart), kNoFrame, nullptr},
      {"frame of 65535 x 65535",
       file([](GifFile& f) { f.Header(1, 1, kFour).Descriptor(0, 0, 65535, 65535).Codes(2, {{4, 3}, {5, 3}}); }),
       kTooLarge, nullptr},
      {"frame of 16384 x 16384 from a few bytes of data",
       file([](GifFile& f) { f.Header(1, 1, kFour).Descriptor(0, 0, 16384, 16384).Codes(2, {{4, 3}, {0, 3}, {6, 3}}); }),
       kNoFrame, "GIFWarning: OutOfData! "},
      // The bound comes from the frame's own image data, not from the rest
      // of the file: a long comment after it adds nothing.
      {"frame of 4096 x 4096 from three bytes before 64 KB of comment",
       file([](GifFile& f) {
         f.Header(1, 1, kFour).Descriptor(0, 0, 4096, 4096).Codes(2, {{4, 3}, {0, 3}, {6, 3}});
         Bytes comment = {0x21, 0xFE};
         for (int i = 0; i < 256; ++i) {
           comment.push_back(255);
           comment.insert(comment.end(), 255, 'c');
         }
         comment.push_back(0);
         f.Data.insert(f.Data.end(), comment.begin(), comment.end());
         f.Trailer();
       }),
       kNoFrame, "GIFWarning: OutOfData! "},
      {"frame 0 wide", file([](GifFile& f) { f.Header(1, 1, kFour).Image(0, 0, 0, 4, {}).Trailer(); }), kNoFrame,
       nullptr},
      {"frame 0 high", file([](GifFile& f) { f.Header(1, 1, kFour).Image(0, 0, 4, 0, {}).Trailer(); }), kNoFrame,
       nullptr},
      {"code size 12",
       file([](GifFile& f) { f.Header(1, 1, kFour).Descriptor(0, 0, 1, 1).Codes(12, {{4096, 13}, {0, 13}}); }),
       kAssertion, nullptr},
      {"unknown version", file([](GifFile& f) { f.Header(1, 1, kFour, 0, "88a").Image(0, 0, 1, 1, {0}).Trailer(); }),
       kAssertion, nullptr},
      // clear, literal 1, the code two beyond the next free one (it defines
      // an entry whose prefix is the entry itself), then that code.
      {"cyclic table",
       file([](GifFile& f) {
         f.Header(4, 4, kFour).Descriptor(0, 0, 4, 4).Codes(2, {{4, 3}, {1, 3}, {7, 3}, {0, 3}, {7, 4}, {5, 4}}).Trailer();
       }),
       kNoFrame, "GIF Warning: DecodeCircular! "},
      {"first code after a clear is not a literal",
       file([](GifFile& f) { f.Header(2, 1, kFour).Descriptor(0, 0, 2, 1).Codes(2, {{4, 3}, {6, 3}, {0, 3}, {5, 3}}).Trailer(); }),
       kNoFrame, nullptr},
      {"end code before the last pixel",
       file([](GifFile& f) { f.Header(2, 2, kFour).Descriptor(0, 0, 2, 2).Codes(2, {{4, 3}, {1, 3}, {5, 3}}).Trailer(); }),
       kNoFrame, nullptr},
      {"no end code, data ends after the pixels",
       file([](GifFile& f) {
         f.Header(2, 1, kFour).Descriptor(0, 0, 2, 1).Codes(2, {{4, 3}, {1, 3}, {2, 3}}).Trailer();
       }),
       kFirstOnly, nullptr},
      {"broken second frame",
       file([](GifFile& f) {
         f.Header(2, 1, kFour).Image(0, 0, 2, 1, {0, 1}).Descriptor(0, 0, 2, 1).Codes(2, {{4, 3}, {7, 3}, {5, 3}}).Trailer();
       }),
       kFirstOnly, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LogScope log;
    Outcome got = kNoFrame;
    size_t frames = 0;
    try {
      const Decoded d = DecodeAll(c.Data);
      frames = d.Bitmaps.size();
      got = frames == 0 ? kNoFrame : kFirstOnly;
    } catch (const EBitmapTooLarge&) {
      got = kTooLarge;
    } catch (const EStreamReadError&) {
      got = kReadError;
    } catch (const EAssertionFailed&) {
      got = kAssertion;
    }
    EXPECT_EQ(got, c.Expected);
    if (c.Expected == kFirstOnly) {
      EXPECT_EQ(frames, 1u);
    }
    if (c.LogLine) {
      EXPECT_NE(std::find(log.Lines().begin(), log.Lines().end(), std::string(c.LogLine)), log.Lines().end());
    } else {
      EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
    }
  }
}

// A file cut inside the second frame's extensions: the first frame stands,
// the second read meets the end of the file.
TEST(GifReaderBadInput, CutAfterTheFirstFrameKeepsIt) {
  GifFile f;
  f.Header(2, 1, kFour).Image(0, 0, 2, 1, {0, 1}).Control(0, 3);
  Bytes data = f.Data;
  data.resize(data.size() - 3);
  auto s = MemoryWith(data);
  auto reader = MakeRef<TFPReaderGif>();
  TRef<TDirectBitmap> frame;
  reader->ReadFirstFrame(s.Get(), frame);
  ASSERT_TRUE(frame);
  EXPECT_EQ(Pixel(*frame, 1, 0), 0xFF00FF00u);
  EXPECT_THROW(reader->ReadFrameBitmap(s.Get(), frame), EStreamReadError);
  EXPECT_FALSE(frame);
}

// A broken later frame: the frames before it stand, and skipping stops at
// the end of the data.
TEST(GifReaderBadInput, SkippingStopsAtTheEndOfTheData) {
  GifFile f;
  f.Header(2, 1, kFour).Image(0, 0, 2, 1, {0, 1}).Control(0, 3).Image(0, 0, 2, 1, {1, 0});
  Bytes data = f.Data;
  data.resize(data.size() - 3);  // the second frame's data cut short
  auto s = MemoryWith(data);
  auto reader = MakeRef<TFPReaderGif>();
  TRef<TDirectBitmap> frame;
  reader->ReadFirstFrame(s.Get(), frame);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(reader->SkipToNextFrame(s.Get()));
  EXPECT_FALSE(reader->SkipToNextFrame(s.Get()));
}

// ---- Against ImageMagick and gifsicle

namespace {

struct Expected {
  std::vector<FrameFields> Frames;
  int LoopCount = 1;
};

// gifsicle --info: "+ image #N WxH [at X,Y] [interlaced] [transparent T]",
// then "disposal NAME" and "delay S.SSs" on the lines after it; "loop
// forever" or "loop count N" once (65535 also loops for ever).
Expected ParseGifsicleInfo(const std::string& text) {
  Expected e;
  std::istringstream in(text);
  std::string line;
  const std::regex image(R"(\+ image #\d+ (\d+)x(\d+)( at (\d+),(\d+))?( interlaced)?( transparent (\d+))?)");
  const std::regex disposal(R"(disposal (\w+))");
  const std::regex delay(R"(delay (\d+)\.(\d\d)s)");
  const std::regex loop(R"(loop count (\d+))");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, image)) {
      FrameFields f;
      f.Width = std::stoi(m[1]);
      f.Height = std::stoi(m[2]);
      if (m[3].matched) {
        f.Left = std::stoi(m[4]);
        f.Top = std::stoi(m[5]);
      }
      f.Interlaced = m[6].matched;
      if (m[7].matched) f.TransparentIndex = std::stoi(m[8]);
      e.Frames.push_back(f);
      continue;
    }
    if (line.find("loop forever") != std::string::npos) e.LoopCount = 0;
    if (std::regex_search(line, m, loop)) e.LoopCount = std::stoi(m[1]) == 65535 ? 0 : std::stoi(m[1]);
    if (e.Frames.empty()) continue;
    if (std::regex_search(line, m, disposal)) {
      static const std::vector<std::string> names = {"none", "asis", "background", "previous"};
      const auto it = std::find(names.begin(), names.end(), m[1].str());
      e.Frames.back().Disposal = it != names.end() ? static_cast<int>(it - names.begin()) : std::stoi(m[1]);
    }
    if (std::regex_search(line, m, delay)) e.Frames.back().Delay = std::stoi(m[1]) * 100 + std::stoi(m[2]);
  }
  return e;
}

bool HaveGifTools() {
  return HaveProgram("convert") && HaveProgram("gifsicle") && HaveProgram("gifbuild");
}

// The fixtures: each made once per suite by the outside tools.
class GifReaderOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveGifTools()) return;
    dir_ = new TempDir();
    if (!dir_->Ok()) return;
    const auto F = [](const std::string& n) { return dir_->File(n); };
    bool ok = true;
    auto add = [&](const std::string& name, bool made) {
      ok = ok && made;
      if (made) names_->push_back(name);
    };
    names_ = new std::vector<std::string>();
    // ImageMagick: frames of their own sizes and offsets, local tables,
    // disposal methods, delays, 256-colour noise (12-bit codes).
    add("im-anim.gif", RunProgram({"convert", "-delay", "7", "-dispose", "None", "rose:", "-dispose", "Background",
                            "-page", "+5+3", "(", "rose:", "-resize", "50%", ")", "-dispose", "Previous",
                            "-page", "+20+10", "(", "-size", "10x6", "gradient:red-blue", ")", "-loop", "0",
                            F("im-anim.gif")}));
    add("im-noise.gif", RunProgram({"convert", "-size", "300x200", "xc:", "-seed", "3", "+noise", "Random", "-colors",
                             "256", F("im-noise.gif")}));
    add("im-transparent.gif",
        RunProgram({"convert", "-size", "40x30", "gradient:red-blue", "-fill", "none", "-draw", "circle 20,15 20,5",
             "-colors", "64", F("im-transparent.gif")}));
    // gifsicle: interlace, transparency, placement, comments, loop counts,
    // local tables from a palette cut to two colours.
    add("gs-base.gif", RunProgram({"convert", "-delay", "4", "rose:", "(", "rose:", "-flip", ")", "(", "rose:", "-negate",
                            ")", F("gs-base.gif")}));
    if (ok) {
      add("gs-interlaced.gif", RunProgram({"gifsicle", "--interlace", "--loopcount=0", F("gs-base.gif"), "-o",
                                    F("gs-interlaced.gif")}));
      add("gs-mixed.gif",
          RunProgram({"gifsicle", "--loopcount=65535", F("gs-base.gif"), "--interlace", "--disposal=background", "--transparent=0",
               "--position", "3,4", "--comment", "first", "#0", "--no-interlace", "--disposal=previous",
               "--delay", "250", "--no-transparent", "#1", "--transparent=5", "--disposal=none", "#2", "-o",
               F("gs-mixed.gif")}));
      add("gs-loop1.gif", RunProgram({"gifsicle", "--loopcount=1", "--colors", "2", F("gs-base.gif"), "-o",
                               F("gs-loop1.gif")}));
      add("gs-optimized.gif", RunProgram({"gifsicle", "-O3", F("gs-base.gif"), "-o", F("gs-optimized.gif")}));
    }
    // gifbuild: interlaced 1-, 3- and 100-row frames, 2-entry tables,
    // transparency with and without graphic control, comment and plain
    // text blocks. The background index is 0: the outside tools draw a frame
    // without graphic control opaque whatever the background, where this
    // reader makes it transparent at a background index other than 0
    // (GifReader.TransparencyFollowsTheBackgroundOrTheGraphicControl).
    std::string spec =
        "screen width 12\nscreen height 100\nscreen colors 2\nscreen background 0\npixel aspect byte 0\n\n"
        "screen map\n\trgb 255 000 000 is 0\n\trgb 000 000 255 is 1\nend\n\nnetscape loop 1\n\n"
        "comment\nmade for the test\nend\n\n"
        "plaintext\n\\000\\000\\000\\000\\010\\000\\010\\000\\010\\010\\000\\001\nhello\nend\n\n";
    auto frame = [&spec](int w, int h, bool interlaced, int control, const std::string& localMap) {
      std::ostringstream s;
      if (control > -2)
        s << "graphics control\n\tdisposal mode 1\n\tuser input flag off\n\tdelay 3\n\ttransparent index "
          << control << "\nend\n\n";
      s << "image # 1\nimage left 1\nimage top 0\n";
      if (interlaced) s << "image interlaced\n";
      if (!localMap.empty()) s << "image map\n" << localMap << "end\n";
      s << "image bits " << w << " by " << h << "\n";
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) s << ((x * 3 + y * 5) % 7 < 3 ? '0' : '1');
        s << "\n";
      }
      spec += s.str() + "\n";
    };
    frame(10, 1, true, -2, "");
    frame(10, 3, true, 1, "");
    frame(10, 100, true, -1, "\trgb 000 255 000 is 0\n\trgb 255 255 000 is 1\n");
    frame(5, 7, false, 0, "\trgb 010 020 030 is 0\n\trgb 040 050 060 is 1\n");
    const std::string specFile = F("gb.txt");
    std::ofstream(specFile) << spec;
    add("gb.gif", RunProgram({"gifbuild", specFile}, F("gb.gif")));
    ok_ = ok;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    delete names_;
    names_ = nullptr;
  }
  void SetUp() override {
    if (!HaveGifTools()) GTEST_SKIP() << "ImageMagick, gifsicle or gifbuild not installed";
    ASSERT_TRUE(ok_) << "a fixture could not be made";
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::vector<std::string>* names_ = nullptr;
  static inline bool ok_ = false;
};

}  // namespace

// Every frame's pixels equal ImageMagick's raw frame (alpha exactly, colour
// where opaque); its fields equal gifsicle's; skipping gives the same fields.
TEST_F(GifReaderOracle, FramesEqualImageMagickAndFieldsEqualGifsicle) {
  ASSERT_GE(names_->size(), 8u);
  // One ImageMagick run for all frames of all files (it starts slowly): the
  // raw frames come out numbered through the files in order.
  std::vector<std::string> args = {"convert"};
  for (const std::string& name : *names_) args.push_back(dir_->File(name));
  for (const char* a : {"+repage", "+adjoin", "-depth", "8"}) args.push_back(a);
  args.push_back("rgba:" + dir_->File("raw-%d.rgba"));
  ASSERT_TRUE(RunProgram(args));
  size_t rawIndex = 0;
  for (const std::string& name : *names_) {
    SCOPED_TRACE(name);
    const std::string path = dir_->File(name);
    const Bytes data = ReadFileBytes(path);
    ASSERT_TRUE(RunProgram({"gifsicle", "--info", path}, path + ".info"));
    const Bytes infoBytes = ReadFileBytes(path + ".info");
    const Expected expected = ParseGifsicleInfo(std::string(infoBytes.begin(), infoBytes.end()));
    ASSERT_FALSE(expected.Frames.empty());

    const Decoded d = DecodeAll(data);
    EXPECT_EQ(d.Fields, expected.Frames);
    EXPECT_EQ(d.LoopCount, expected.LoopCount);
    EXPECT_EQ(d.Animated, expected.Frames.size() > 1 || expected.LoopCount != 1 ||
                              std::string(infoBytes.begin(), infoBytes.end()).find("loop") != std::string::npos);
    const Decoded skipped = SkipAll(data);
    EXPECT_EQ(skipped.Fields, expected.Frames);
    EXPECT_EQ(skipped.LoopCount, expected.LoopCount);

    ASSERT_EQ(d.Bitmaps.size(), expected.Frames.size());
    for (size_t i = 0; i < d.Bitmaps.size(); ++i) {
      SCOPED_TRACE(i);
      const TDirectBitmap& b = *d.Bitmaps[i];
      const Bytes raw = ReadFileBytes(dir_->File("raw-" + std::to_string(rawIndex++) + ".rgba"));
      ASSERT_EQ(raw.size(), static_cast<size_t>(b.Width()) * static_cast<size_t>(b.Height()) * 4);
      int mismatches = 0;
      for (int y = 0; y < b.Height() && mismatches < 5; ++y)
        for (int x = 0; x < b.Width() && mismatches < 5; ++x) {
          const uint8_t* p = &raw[(static_cast<size_t>(y) * static_cast<size_t>(b.Width()) + static_cast<size_t>(x)) * 4];
          const TFColorA q = b.Pixels32(y)[x];
          const bool same = q.A == p[3] && (q.A != 255 || (q.R == p[0] && q.G == p[1] && q.B == p[2]));
          if (!same) {
            ++mismatches;
            ADD_FAILURE() << "pixel " << x << "," << y;
          }
        }
    }
  }
}

// gif-frames prints the same fields and writes one picture per frame.
TEST_F(GifReaderOracle, GifFramesToolRepeatsTheFields) {
#ifndef OV_GIF_FRAMES
  GTEST_SKIP() << "gif-frames not built";
#else
  for (const std::string& name : {std::string("gs-mixed.gif"), std::string("gb.gif")}) {
    SCOPED_TRACE(name);
    const std::string path = dir_->File(name);
    ASSERT_TRUE(RunProgram({"gifsicle", "--info", path}, path + ".info"));
    const Bytes infoBytes = ReadFileBytes(path + ".info");
    const Expected expected = ParseGifsicleInfo(std::string(infoBytes.begin(), infoBytes.end()));
    std::ostringstream want;
    for (const FrameFields& f : expected.Frames)
      want << f.Left << " " << f.Top << " " << f.Width << " " << f.Height << " " << (f.Interlaced ? 1 : 0) << " "
           << f.Delay << " " << f.Disposal << " " << f.TransparentIndex << "\n";
    want << expected.LoopCount << "\n";
    const std::string out = dir_->File(name + "-frames");
    std::filesystem::create_directory(out);
    ASSERT_TRUE(RunProgram({OV_GIF_FRAMES, path, out}, out + ".txt"));
    const Bytes got = ReadFileBytes(out + ".txt");
    EXPECT_EQ(std::string(got.begin(), got.end()), want.str());
    ASSERT_TRUE(RunProgram({OV_GIF_FRAMES, "--skip", path}, out + "-skip.txt"));
    const Bytes skipped = ReadFileBytes(out + "-skip.txt");
    EXPECT_EQ(std::string(skipped.begin(), skipped.end()), want.str());
    for (size_t i = 0; i < expected.Frames.size(); ++i)
      EXPECT_TRUE(std::filesystem::exists(out + "/" + std::to_string(i) + ".png")) << i;
    EXPECT_FALSE(std::filesystem::exists(out + "/" + std::to_string(expected.Frames.size()) + ".png"));
  }
#endif
}

}  // namespace in_ovFPReadGIFTest
