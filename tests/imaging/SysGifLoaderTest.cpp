// GIF pictures through the loader registry: the first frame as a still
// picture, and animations as a frames atlas whose cells hold each frame
// composed over what the previous frame's disposal leaves.
#include "imaging/SysGifLoader.h"

#include <gtest/gtest.h>

#include "imaging/GifTestFiles.h"
#include "imaging/ImagingTools.h"
#include "imaging/PeakMemory.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovFPReadGIF.h"
#include "imaging/ovImageTags.h"

namespace in_SysGifLoaderTest {

using testing_gif::Bytes;
using testing_gif::GifFile;

namespace {

// Index 0 is the transparent colour of every frame below.
const std::vector<uint32_t> kColors = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

// $AARRGGBB of a pixel of the image's level 0.
uint32_t PixelOf(TImage& image, int x, int y) {
  auto* b = static_cast<TSysBitmap*>(image.Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TSysBitmap>()));
  const TFColorA p = b->Rows32(y)[x];
  return (uint32_t{p.A} << 24) | (uint32_t{p.R} << 16) | (uint32_t{p.G} << 8) | p.B;
}

// One character per pixel: '.' transparent, 'R', 'G', 'B' opaque.
std::string Cell(TImage& image, int cellX, int cellY, int w, int h) {
  std::string s;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t p = PixelOf(image, cellX * w + x, cellY * h + y);
      s += (p >> 24) == 0 ? '.' : p == 0xFFFF0000u ? 'R' : p == 0xFF00FF00u ? 'G' : p == 0xFF0000FFu ? 'B' : '?';
    }
    s += y + 1 < h ? "|" : "";
  }
  return s;
}

struct Frame {
  int Left, Top, Width, Height;
  int Index;  // every pixel of the frame; 0 is transparent
  int Disposal;
  int Delay = 0;
};

// A GIF of the frames on a 4 x 4 screen, looping for ever (or without a
// looping extension).
Bytes Animation(const std::vector<Frame>& frames, int w = 4, int h = 4, bool loop = true) {
  GifFile f;
  f.Header(w, h, kColors);
  if (loop) f.Loop(0);
  for (const Frame& fr : frames) {
    f.Control(fr.Disposal, fr.Delay, 0);
    f.Image(fr.Left, fr.Top, fr.Width, fr.Height,
            Bytes(static_cast<size_t>(fr.Width) * static_cast<size_t>(fr.Height), static_cast<uint8_t>(fr.Index)), {},
            false, 2);
  }
  f.Trailer();
  return f.Data;
}

TRef<TImage> Load(const Bytes& data, const char16_t* name) {
  return LoadImageFromBytes(std::string(data.begin(), data.end()), name);
}

}  // namespace

TEST(GifLoader, StillPictureIsTheFirstFrameAtItsOwnSize) {
  const Bytes single = Animation({{1, 1, 2, 3, 1, 0}}, 4, 4, false);
  const Bytes animated = Animation({{1, 1, 2, 3, 1, 0}, {0, 0, 4, 4, 2, 0}});
  struct Case {
    const char* Name;
    const Bytes* Data;
    const char16_t* FileName;
  };
  const std::vector<Case> cases = {
      {"single .gif", &single, u"a.gif"},
      {"single, upper case", &single, u"A.GIF"},
      {"single .gif_first_frame", &single, u"a.gif_first_frame"},
      {"single as an atlas", &single, u"a.gif|framesatlas"},
      {"animated .gif", &animated, u"b.gif"},
      {"animated .gif_first_frame", &animated, u"b.gif_first_frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TImage> image = Load(*c.Data, c.FileName);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width(), 2);
    EXPECT_EQ(image->Height(), 3);
    EXPECT_EQ(image->PixelFormat(), pfA8R8G8B8);
    EXPECT_EQ(Cell(*image, 0, 0, 2, 3), "RR|RR|RR");
    EXPECT_EQ(image->Store()->FindByClass<TTilesTag>(), nullptr);
  }
}

// A GIF87a written by gifsicle, whose frames have no graphic control
// extension and whose background index is 2 (blue): every frame is
// transparent where it has that index, in the still picture and in the
// frames atlas, where the earlier frame shows through.
TEST(GifLoader, Gif87aFramesAreTransparentAtTheBackgroundIndex) {
  ASSERT_TRUE(testing_imaging::HaveProgram("gifsicle")) << "gifsicle is installed by scripts/setup";
  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  GifFile f;
  f.Header(4, 1, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
  f.Control(0, 0).Image(0, 0, 4, 1, {0, 1, 2, 0}, {}, false, 2);
  f.Image(0, 0, 4, 1, {2, 2, 1, 0}, {}, false, 2).Trailer();
  ASSERT_TRUE(testing_imaging::WriteFileBytes(dir.File("in.gif"), f.Data));
  ASSERT_TRUE(testing_imaging::RunProgram(
      {"gifsicle", "--no-extensions", "--background=#0000FF", dir.File("in.gif"), "-o", dir.File("out.gif")}));
  const Bytes data = testing_imaging::ReadFileBytes(dir.File("out.gif"));
  ASSERT_GE(data.size(), 13u);
  ASSERT_EQ(std::string(data.begin(), data.begin() + 6), "GIF87a");
  ASSERT_EQ(data[11], 2);  // the background index
  TRef<TImage> still = Load(data, u"a.gif");
  ASSERT_TRUE(still);
  EXPECT_EQ(Cell(*still, 0, 0, 4, 1), "RG.R");
  TRef<TImage> atlas = Load(data, u"a.gif|framesatlas");
  ASSERT_TRUE(atlas);
  ASSERT_EQ(atlas->Width(), 8);
  EXPECT_EQ(Cell(*atlas, 0, 0, 4, 1), "RG.R");
  EXPECT_EQ(Cell(*atlas, 1, 0, 4, 1), "RGGR");
}

TEST(GifLoader, RefusesWhatIsNotAGifOrHasNoFirstFrame) {
  GifFile broken;
  broken.Header(2, 1, kColors).Descriptor(0, 0, 2, 1).Codes(2, {{4, 3}, {7, 3}, {5, 3}}).Trailer();
  GifFile wrongVersion;
  wrongVersion.Header(2, 1, kColors, 0, "88a").Image(0, 0, 2, 1, {1, 1}).Trailer();
  GifFile noFrame;
  noFrame.Header(2, 1, kColors).Comment("nothing").Trailer();
  const Bytes good = Animation({{0, 0, 2, 2, 1, 0}});
  struct Case {
    const char* Name;
    Bytes Data;
  };
  const std::vector<Case> cases = {
      {"broken first frame", broken.Data},
      {"unknown version", wrongVersion.Data},
      {"no frame", noFrame.Data},
      {"cut in the header", Bytes(good.begin(), good.begin() + 10)},
      {"cut in the first frame's data", Bytes(good.begin(), good.end() - 4)},
      {"PNG signature", Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool atlas : {false, true}) {
      auto stream = MakeRef<TStringStream>(std::string(c.Data.begin(), c.Data.end()));
      stream->SetPosition(0);
      EXPECT_FALSE(LoadGifStore(stream.Get(), u"x.gif", false, {}, atlas));
      EXPECT_EQ(stream->GetPosition(), 0);
    }
    EXPECT_FALSE(Load(c.Data, u"x.gif|framesatlas"));
  }
}

TEST(GifLoader, AtlasTagDescribesTheFrames) {
  const Bytes data = Animation({{0, 0, 4, 4, 1, 1, 0}, {0, 0, 4, 4, 2, 1, 10}, {0, 0, 4, 4, 3, 1, 7}}, 4, 2);
  TRef<TImage> image = Load(data, u"anim.gif|framesatlas");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 12);
  EXPECT_EQ(image->Height(), 2);
  auto* tag = image->Store()->FindByClass<TTilesTag>();
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Count, 3);
  EXPECT_EQ(tag->Columns, 3);
  EXPECT_EQ(tag->Rows, 1);
  EXPECT_EQ(tag->TileWidth, 4);
  EXPECT_EQ(tag->TileHeight, 2);
  EXPECT_EQ(std::string(tag->Durations.View()), "50,100,70");
  EXPECT_EQ(tag->TotalDuration, 220);
  EXPECT_EQ(tag->AverageDuration, 73);
  EXPECT_EQ(tag->LoopCount, 0);
  // Frames bigger than the screen are cut to their cells.
  EXPECT_EQ(Cell(*image, 0, 0, 4, 2), "RRRR|RRRR");
  EXPECT_EQ(Cell(*image, 1, 0, 4, 2), "GGGG|GGGG");
  EXPECT_EQ(Cell(*image, 2, 0, 4, 2), "BBBB|BBBB");
}

// Each cell: the frame where it is opaque; elsewhere the previous cell (no
// disposal, 0 or 1), the previous cell outside the previous frame's
// rectangle (2), the picture from before the previous frame was drawn (3).
TEST(GifLoader, AtlasCellsFollowTheDisposalOfThePreviousFrame) {
  struct Case {
    const char* Name;
    std::vector<Frame> Frames;
    std::vector<std::string> Cells;
  };
  const std::vector<Case> cases = {
      {"do not dispose",
       {{0, 0, 4, 4, 3, 1}, {1, 1, 2, 2, 1, 1}},
       {"BBBB|BBBB|BBBB|BBBB", "BBBB|BRRB|BRRB|BBBB"}},
      {"no disposal given",
       {{0, 0, 4, 4, 3, 0}, {1, 1, 2, 2, 1, 0}},
       {"BBBB|BBBB|BBBB|BBBB", "BBBB|BRRB|BRRB|BBBB"}},
      {"restore to background clears the previous rectangle",
       {{0, 0, 4, 4, 3, 1}, {1, 1, 2, 2, 1, 2}, {0, 0, 4, 4, 0, 0}},
       {"BBBB|BBBB|BBBB|BBBB", "BBBB|BRRB|BRRB|BBBB", "BBBB|B..B|B..B|BBBB"}},
      {"restore to previous goes back to the picture before that frame",
       {{0, 0, 4, 4, 3, 1}, {0, 0, 2, 2, 2, 0}, {1, 1, 2, 2, 1, 3}, {0, 0, 4, 4, 0, 0}},
       {"BBBB|BBBB|BBBB|BBBB", "GGBB|GGBB|BBBB|BBBB", "GGBB|GRRB|BRRB|BBBB", "GGBB|GGBB|BBBB|BBBB"}},
      {"restore to previous after a cleared rectangle keeps it cleared",
       {{0, 0, 4, 4, 3, 0}, {0, 0, 2, 2, 2, 2}, {1, 1, 2, 2, 1, 3}, {0, 0, 4, 4, 0, 0}},
       {"BBBB|BBBB|BBBB|BBBB", "GGBB|GGBB|BBBB|BBBB", "..BB|.RRB|BRRB|BBBB", "..BB|..BB|BBBB|BBBB"}},
      {"restore to previous of the first frame leaves transparency",
       {{1, 1, 2, 2, 1, 3}, {0, 0, 4, 4, 0, 0}},
       {"....|.RR.|.RR.|....", "....|....|....|...."}},
      {"restore to previous twice in a row",
       {{0, 0, 4, 4, 3, 0}, {0, 0, 1, 1, 1, 3}, {3, 3, 1, 1, 2, 3}, {0, 0, 4, 4, 0, 0}},
       {"BBBB|BBBB|BBBB|BBBB", "RBBB|BBBB|BBBB|BBBB", "BBBB|BBBB|BBBB|BBBG", "BBBB|BBBB|BBBB|BBBB"}},
      {"a frame past the screen stays in its cell",
       {{0, 0, 4, 4, 3, 1}, {2, 2, 4, 4, 1, 1}, {0, 0, 1, 1, 2, 1}},
       {"BBBB|BBBB|BBBB|BBBB", "BBBB|BBBB|BBRR|BBRR", "GBBB|BBBB|BBRR|BBRR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TImage> image = Load(Animation(c.Frames), u"anim.gif|framesatlas");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->Width(), 4 * static_cast<int>(c.Cells.size()));
    for (size_t i = 0; i < c.Cells.size(); ++i) EXPECT_EQ(Cell(*image, static_cast<int>(i), 0, 4, 4), c.Cells[i]) << i;
  }
}

// A screen beyond the bitmap limits makes no atlas (nothing of its size is
// allocated): the animation loads as its first frame.
TEST(GifLoader, HugeScreenGivesTheFirstFrameWithoutAtlas) {
  TRef<TImage> image =
      Load(Animation({{0, 0, 2, 2, 1, 1}, {0, 0, 2, 2, 2, 1}}, 65535, 65535), u"huge.gif|framesatlas");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 2);
  EXPECT_EQ(image->Height(), 2);
  EXPECT_EQ(image->Store()->FindByClass<TTilesTag>(), nullptr);
  EXPECT_EQ(PixelOf(*image, 1, 1), 0xFFFF0000u);
}

// A screen within the bitmap limits but larger than the whole atlas may
// hold (an 85-byte file can declare one of 16384 x 16384) is refused by the
// atlas limit before anything of its size is allocated.
TEST(GifLoader, ScreenAboveTheAtlasLimitGivesTheFirstFrame) {
  for (const int side : {16384, 7241}) {
    SCOPED_TRACE(side);
    const Bytes data = Animation({{0, 0, 2, 2, 1, 1}, {0, 0, 2, 2, 2, 1}}, side, side);
    TRef<TImage> image = Load(data, u"huge.gif|framesatlas");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width(), 2);
    EXPECT_EQ(image->Store()->FindByClass<TTilesTag>(), nullptr);
  }
  // 7240 x 7240 fits: one frame of it is taken.
  TRef<TImage> image = Load(Animation({{0, 0, 2, 2, 1, 1}, {0, 0, 2, 2, 2, 1}}, 7240, 7240), u"a.gif|framesatlas");
  ASSERT_TRUE(image);
  auto* tag = image->Store()->FindByClass<TTilesTag>();
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Count, 1);
  EXPECT_EQ(image->Width(), 7240);
}

// Frames placed partly or wholly off the logical screen keep only their
// part on it.
TEST(GifLoader, FramesAreClippedToTheScreen) {
  TRef<TImage> image =
      Load(Animation({{0, 0, 2, 2, 1, 1}, {3, 3, 2, 2, 2, 1}, {9, 9, 2, 2, 3, 1}}, 4, 4), u"a.gif|framesatlas");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 12);
  EXPECT_EQ(Cell(*image, 1, 0, 4, 4), "RR..|RR..|....|...G");
  EXPECT_EQ(Cell(*image, 2, 0, 4, 4), "RR..|RR..|....|...G");
}

// For an atlas the first frame too is decoded only where it lies on the
// screen; a GIF that makes no atlas still gives its whole first frame.
TEST(GifLoader, FirstFrameBeyondTheScreen) {
  TRef<TImage> atlas = Load(Animation({{1, 1, 6, 3, 1, 1}, {0, 0, 1, 1, 2, 1}}, 4, 4), u"a.gif|framesatlas");
  ASSERT_TRUE(atlas);
  EXPECT_EQ(atlas->Width(), 8);
  EXPECT_EQ(Cell(*atlas, 0, 0, 4, 4), "....|.RRR|.RRR|.RRR");
  EXPECT_EQ(Cell(*atlas, 1, 0, 4, 4), "G...|.RRR|.RRR|.RRR");

  // Wholly off the screen: an empty first cell.
  atlas = Load(Animation({{5, 5, 2, 2, 1, 1}, {0, 0, 1, 1, 2, 1}}, 4, 4), u"a.gif|framesatlas");
  ASSERT_TRUE(atlas);
  EXPECT_EQ(Cell(*atlas, 0, 0, 4, 4), "....|....|....|....");
  EXPECT_EQ(Cell(*atlas, 1, 0, 4, 4), "G...|....|....|....");

  // One frame without a looping extension, or a screen too large for an
  // atlas: the whole first frame.
  for (const auto& [frames, side] : {std::pair{std::vector<Frame>{{1, 1, 6, 3, 1, 1}}, 4},
                                     std::pair{std::vector<Frame>{{1, 1, 6, 3, 1, 1}, {0, 0, 1, 1, 2, 1}}, 65535}}) {
    SCOPED_TRACE(frames.size());
    TRef<TImage> still = Load(Animation(frames, side, side, frames.size() > 1), u"a.gif|framesatlas");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->Width(), 6);
    EXPECT_EQ(still->Height(), 3);
    EXPECT_EQ(still->Store()->FindByClass<TTilesTag>(), nullptr);
    EXPECT_EQ(Cell(*still, 0, 0, 6, 3), "RRRRRR|RRRRRR|RRRRRR");
  }
}

TEST(GifLoader, BrokenLaterFrameEndsTheAtlas) {
  GifFile f;
  f.Header(2, 1, kColors).Loop(0).Image(0, 0, 2, 1, {1, 2}, {}, false, 2).Image(0, 0, 2, 1, {2, 1}, {}, false, 2);
  f.Descriptor(0, 0, 2, 1).Codes(2, {{4, 3}, {7, 3}, {5, 3}}).Image(0, 0, 2, 1, {3, 3}, {}, false, 2).Trailer();
  TRef<TImage> image = Load(f.Data, u"x.gif|framesatlas");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 4);
  auto* tag = image->Store()->FindByClass<TTilesTag>();
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Count, 2);
  EXPECT_EQ(Cell(*image, 1, 0, 2, 1), "GR");
}

// Shows index atlas cells by column, so frames stay in one row even past the
// widest bitmap; only the atlas pixel limit ends it.
TEST(GifLoader, AtlasStaysOneRowPastTheWidestBitmap) {
  const int w = 10000;
  std::vector<Frame> frames;
  for (int i = 0; i < 5; ++i) frames.push_back({0, 0, w, 1, 1 + i % 3, 1});
  TRef<TImage> image = Load(Animation(frames, w, 1), u"wide.gif|framesatlas");
  ASSERT_TRUE(image);
  auto* tag = image->Store()->FindByClass<TTilesTag>();
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Count, 5);
  EXPECT_EQ(tag->Columns, 5);
  EXPECT_EQ(tag->Rows, 1);
  EXPECT_EQ(image->Width(), 5 * w);
  EXPECT_EQ(image->Height(), 1);
  const uint32_t colors[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PixelOf(*image, i * w + w - 1, 0), colors[i % 3]) << i;
}

// The atlas takes a further frame only while all of them fit 52,428,800
// pixels: five cells of an 8192 x 1280 screen fill it exactly (and make a
// strip 40960 wide), the sixth frame is left out.
TEST(GifLoader, AtlasEndsAtItsPixelLimit) {
  std::vector<Frame> frames;
  for (int i = 0; i < 6; ++i) frames.push_back({i, 0, 1, 1, 1 + i % 3, 1});
  TRef<TImage> image = Load(Animation(frames, 8192, 1280), u"big.gif|framesatlas");
  ASSERT_TRUE(image);
  auto* tag = image->Store()->FindByClass<TTilesTag>();
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Count, 5);
  EXPECT_EQ(tag->Rows, 1);
  EXPECT_EQ(image->Width(), 5 * 8192);
  EXPECT_EQ(image->Height(), 1280);
  EXPECT_EQ(PixelOf(*image, 4 * 8192 + 4, 0), 0xFF00FF00u);
}

#if OV_PEAK_MEMORY_MEASURED
// An animation of full-screen frames made by FFmpeg: the atlas is composed
// while the frames are decoded, so a load holds the atlas, about two frames
// and little else.
TEST(GifLoaderMemory, AtlasLoadHoldsTheAtlasAndTwoFrames) {
  using namespace testing_imaging;
  ASSERT_TRUE(HaveProgram("ffmpeg")) << "ffmpeg, which scripts/setup installs";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const int w = 400, h = 300, n = 100;
  ASSERT_TRUE(RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=400x300:rate=25", "-frames:v",
                          std::to_string(n), "-gifflags", "-offsetting-transdiff", "-y", dir.File("a.gif")}));
  const Bytes file = ReadFileBytes(dir.File("a.gif"));
  ASSERT_FALSE(file.empty());
  const std::string data(file.begin(), file.end());
  TRef<TImage> image;
  const int64_t peak = PeakBytesDuring([&] { image = LoadImageFromBytes(data, u"a.gif|framesatlas"); });
  if (peak < 0) GTEST_SKIP() << "no way to measure memory here";
  ASSERT_TRUE(image);
  auto* tag = image->Store()->FindByClass<TTilesTag>();
  ASSERT_NE(tag, nullptr);
  ASSERT_EQ(tag->Count, n);
  const int64_t frame = int64_t{w} * h * 4;
  const int64_t atlas = frame * n;
  EXPECT_LE(peak, atlas + 2 * frame + (int64_t{20} << 20)) << "atlas " << atlas;
}
#endif  // OV_PEAK_MEMORY_MEASURED

}  // namespace in_SysGifLoaderTest
