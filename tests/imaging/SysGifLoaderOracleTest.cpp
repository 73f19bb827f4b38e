// Frames atlases of GIFs made by gifsicle (chosen disposals and positions,
// frames reaching past the logical screen) and by ffmpeg's GIF encoder,
// against the frames ImageMagick's `convert -coalesce` composes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "imaging/ImagingTools.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysGifLoader.h"
#include "imaging/ovImageTags.h"

namespace in_SysGifLoaderOracleTest {

using testing_imaging::HaveProgram;
using testing_imaging::ReadFileBytes;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;

// Runs a script to produce GIFs and their reference pixels, then loads each GIF as a frames atlas
// and compares it with the reference pixel by pixel. A failed ASSERT ends the whole test, so the
// names after it are not checked.
TEST(GifAtlasOracle, CellsEqualCoalescedFrames) {
  for (const char* tool : {"convert", "identify", "gifsicle", "ffmpeg"})
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  ASSERT_TRUE(RunProgram({"/usr/bin/python3", OV_SOURCE_DIR "/tests/imaging/gif_atlas_oracle.py", dir.File("")}));
  // Each name stands for three files read from the temporary directory: .size, .gif and .rgba.
  for (const char* name : {"none", "background", "previous", "previous-first", "overhang", "ffmpeg"}) {
    SCOPED_TRACE(name);
    std::ifstream sizes(dir.File(std::string(name) + ".size"));
    int w = 0, h = 0, n = 0;
    sizes >> w >> h >> n;
    // A missing or unreadable .size file leaves n at 0 and stops here, before w is used as a
    // divisor.
    ASSERT_GT(n, 1);
    const testing_imaging::Bytes gif = ReadFileBytes(dir.File(std::string(name) + ".gif"));
    const testing_imaging::Bytes want = ReadFileBytes(dir.File(std::string(name) + ".rgba"));
    // Keeps the index into want below within bounds.
    ASSERT_EQ(want.size(), size_t(w) * size_t(h) * size_t(n) * 4);
    TRef<TImage> image = LoadImageFromBytes(std::string(gif.begin(), gif.end()), u"anim.gif|framesatlas");
    ASSERT_TRUE(image);
    auto* tag = image->Store()->FindByClass<TTilesTag>();
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->Count, n);
    EXPECT_EQ(tag->Rows, 1);
    // ASSERT rather than EXPECT, since the loops index rows by these sizes.
    ASSERT_EQ(image->Width(), w * n);
    ASSERT_EQ(image->Height(), h);
    auto* b = static_cast<TSysBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TSysBitmap>()));
    int wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w * n; ++x) {
        const TFColorA p = b->Rows32(y)[x];
        // The reference is one strip with the frames side by side, like the atlas: with w = 4 and
        // n = 3, x = 5, y = 1 is byte (12 + 5) * 4 = 68, column 1 of frame 1.
        const uint8_t* q = &want[(size_t(y) * size_t(w) * size_t(n) + size_t(x)) * 4];
        // Transparent pixels compare by alpha alone: their colour is nobody's.
        const bool same = p.A == q[3] && (q[3] == 0 || (p.R == q[0] && p.G == q[1] && p.B == q[2]));
        // Counts every mismatch but describes only the first.
        if (!same && wrong++ == 0)
          first << "frame " << x / w << " (" << x % w << "," << y << "): ours " << int(p.R) << "," << int(p.G) << ","
                << int(p.B) << "," << int(p.A) << " coalesced " << int(q[0]) << "," << int(q[1]) << "," << int(q[2])
                << "," << int(q[3]);
      }
    }
    EXPECT_EQ(wrong, 0) << first.str();
  }
}

}  // namespace in_SysGifLoaderOracleTest
