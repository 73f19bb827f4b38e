// Decoded frames into bitmaps and image planes: the direct row copies of
// the common layouts, the grey plane, the 32-bit orders, conversion through
// libswscale with its cached context, and the small classifiers.
#include <gtest/gtest.h>

#include "imaging/SysBitmap.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "media/FFMpegDll2.h"
#include "media/FFMpegUtils2.h"
#include "render/YUVImage.h"

namespace in_FFMpegUtils2Test {

namespace {

// The sentinel is compared as well as written: a cell outside the wanted area must still hold it
// after a fill.
constexpr uint8_t kUntouched = 0xEE;

// Planes in memory, each 8 pixels wider and taller than the picture needs,
// filled with kUntouched, so writes past the picture show.
class TMemoryYUV : public TYUVImage {
 public:
  // One layout is built per image and rgba wins over packed. Slot 4 holds the 32-bit plane, slot 3
  // the 5-6-5 plane, slots 0 to 2 the 8-bit Y, U and V planes; slots not built stay null.
  TMemoryYUV(int32_t w, int32_t h, bool rgba, bool packed) : TYUVImage(w, h) {
    RGBALayout = rgba;
    PackedLayout = packed;
    auto make = [&](int32_t p, int32_t pw, int32_t ph, TPixelFormat* f) {
      Planes[p] = MakeRef<TDirectBitmap>(pw + 8, ph + 8, f);
      for (int32_t y = 0; y < ph + 8; ++y) std::memset(Planes[p]->Pixels8(y), kUntouched, size_t(Planes[p]->RowBytes()));
    };
    if (rgba) make(4, w, h, pfA8R8G8B8);
    else if (packed) make(3, w, h, pfB5G6R5);
    else {
      make(0, w, h, pfA8);
      // Halving truncates, so an odd picture gets chroma planes one column or row smaller than the
      // frame's rounded-up chroma.
      make(1, w / 2, h / 2, pfA8);
      make(2, w / 2, h / 2, pfA8);
    }
  }
  TRef<TDirectBitmap> Planes[5];
  // Locks minus unlocks. A fill that returns with this above zero has left a plane locked.
  int32_t Locked = 0;
  // A plane this layout lacks gives null and is not counted, so the count moves only when a bitmap
  // is handed out.
  TRef<TBitmap> LockPlane(int32_t plane) override {
    if (!Planes[plane]) return nullptr;
    ++Locked;
    return TRef<TBitmap>(MakeRef<TSysDirectWrapper>(Planes[plane].Get(), false));
  }
  bool UnlockPlane(int32_t, TRef<TBitmap>& bitmap) override {
    --Locked;
    bitmap.Reset();
    return true;
  }
  void CommitPlanes() override {}
};

// A frame over memory the test owns.
struct TTestFrame {
  // The allocation goes through the loaded library table, so FFMpegLoaded() must have succeeded
  // before a frame is constructed.
  AVFrame* F = FF.av_frame_alloc();
  std::vector<std::vector<uint8_t>> Mem;
  TTestFrame(int32_t w, int32_t h, AVPixelFormat fmt, std::vector<std::pair<int, int>> planes /* linesize, rows */) {
    F->width = w;
    F->height = h;
    F->format = fmt;
    for (size_t i = 0; i < planes.size(); ++i) {
      Mem.emplace_back(size_t(planes[i].first) * size_t(planes[i].second));
      // The pointer survives later growth of Mem, because moving an inner vector keeps its heap
      // buffer. Assigning new contents to an inner vector may replace that buffer, so tests that
      // do so set data again.
      F->data[i] = Mem.back().data();
      F->linesize[i] = planes[i].first;
    }
  }
  // Frees only the AVFrame. The pixels have no AVBufferRef and go with Mem afterwards.
  ~TTestFrame() { FF.av_frame_free(&F); }
};

class FFMpegUtils : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no frame is built without the
  // libraries.
  void SetUp() override { ASSERT_TRUE(FFMpegLoaded()); }
  void TearDown() override {
    if (conv_) TRefObject::Free(std::exchange(conv_, nullptr));
  }
  // Passed by reference to each fill or conversion, which creates it when first needed. It starts
  // null in every test, since gtest builds a new fixture for each.
  TFFVideoFormatConvertor* conv_ = nullptr;
};

TEST_F(FFMpegUtils, Planar420CopiesRowsAndLeavesTheOddChromaColumn) {
  const int32_t w = 1281, h = 5;
  TTestFrame f(w, h, AV_PIX_FMT_YUV420P, {{1312, 5}, {672, 3}, {672, 3}});
  // The odd step of 7 makes neighbouring bytes differ, and with these line sizes neighbouring rows
  // too (1312 x 7 is 224 modulo 256), so a copy with the wrong stride shows. The 50 keeps the
  // planes apart.
  for (int p = 0; p < 3; ++p)
    for (size_t i = 0; i < f.Mem[size_t(p)].size(); ++i) f.Mem[size_t(p)][i] = uint8_t(i * 7 + size_t(p) * 50);
  TRef<TMemoryYUV> img = MakeRef<TMemoryYUV>(w, h, false, false);
  ASSERT_TRUE(FillYUVImage(img.Get(), f.F, AV_PIX_FMT_YUV420P, conv_));
  EXPECT_EQ(img->Locked, 0);
  for (int p = 0; p < 3; ++p) {
    // For 1281 x 5 the frame's chroma is 641 x 3 but the image takes 640 x 2; column 640 and row 2
    // must stay untouched.
    const int32_t pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
    for (int32_t y = 0; y < ph + 8; ++y) {
      const uint8_t* row = img->Planes[p]->Pixels8(y);
      for (int32_t x = 0; x < pw + 8; ++x) {
        const uint8_t want = x < pw && y < ph ? f.Mem[size_t(p)][size_t(y) * size_t(f.F->linesize[p]) + size_t(x)] : kUntouched;
        ASSERT_EQ(row[x], want) << "plane " << p << " " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(conv_, nullptr);  // no conversion on this path
}

TEST_F(FFMpegUtils, NV12SplitsTheChromaPairs) {
  TTestFrame f(4, 2, AV_PIX_FMT_NV12, {{4, 2}, {4, 1}});
  f.Mem[0] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Interleaved U, V pairs: 10 and 11 belong to plane 1, 20 and 21 to plane 2.
  f.Mem[1] = {10, 20, 11, 21};
  f.F->data[0] = f.Mem[0].data();
  f.F->data[1] = f.Mem[1].data();
  TRef<TMemoryYUV> img = MakeRef<TMemoryYUV>(4, 2, false, false);
  ASSERT_TRUE(FillYUVImage(img.Get(), f.F, AV_PIX_FMT_NV12, conv_));
  EXPECT_EQ(img->Planes[0]->Pixels8(1)[3], 8);
  EXPECT_EQ(img->Planes[1]->Pixels8(0)[0], 10);
  EXPECT_EQ(img->Planes[1]->Pixels8(0)[1], 11);
  EXPECT_EQ(img->Planes[2]->Pixels8(0)[0], 20);
  EXPECT_EQ(img->Planes[2]->Pixels8(0)[1], 21);
}

TEST_F(FFMpegUtils, ThePackedPlaneIsLimitedRangeGrey) {
  TTestFrame f(3, 1, AV_PIX_FMT_YUV420P, {{3, 1}, {2, 1}, {2, 1}});
  // Only luma is set and chroma stays zero, so the expected greys hold only if the plane is made
  // from Y alone.
  f.Mem[0] = {0, 255, 128};
  f.F->data[0] = f.Mem[0].data();
  TRef<TMemoryYUV> img = MakeRef<TMemoryYUV>(3, 1, false, true);
  ASSERT_TRUE(FillYUVImage(img.Get(), f.F, AV_PIX_FMT_YUV420P, conv_));
  // Packs one level into 5-6-5, dropping low bits: 125 becomes 15, 31, 15, as do 124 to 127.
  auto grey = [](int v) { return uint16_t(((v >> 3) << 11) | ((v >> 2) << 5) | (v >> 3)); };
  const uint16_t* row = img->Planes[3]->Pixels16(0);
  EXPECT_EQ(row[0], grey(16));
  EXPECT_EQ(row[1], grey(235));
  EXPECT_EQ(row[2], grey(125));  // trunc(128 x 219 / 255 + 16)
  EXPECT_EQ(LimitedRangeGrey(255), grey(235));
}

TEST_F(FFMpegUtils, ThirtyTwoBitOrdersBecomeBGRAOnlyInRGBMode) {
  struct TCase {
    AVPixelFormat Format;
    std::vector<uint8_t> Pixel;  // in the format's byte order for B=1, G=2, R=3, A=4
  };
  for (const TCase& c : std::vector<TCase>{{AV_PIX_FMT_BGRA, {1, 2, 3, 4}},
                                           {AV_PIX_FMT_RGBA, {3, 2, 1, 4}},
                                           {AV_PIX_FMT_ARGB, {4, 3, 2, 1}}}) {
    TTestFrame f(1, 1, c.Format, {{4, 1}});
    f.Mem[0] = c.Pixel;
    f.F->data[0] = f.Mem[0].data();
    TRef<TMemoryYUV> rgb = MakeRef<TMemoryYUV>(1, 1, true, false);
    ASSERT_TRUE(FillYUVImage(rgb.Get(), f.F, c.Format, conv_)) << c.Format;
    const uint8_t* px = rgb->Planes[4]->Pixels8(0);
    EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{1, 2, 3, 4})) << c.Format;
    // Without the RGB layout the same frame is refused, and no plane may be left locked.
    TRef<TMemoryYUV> planar = MakeRef<TMemoryYUV>(1, 1, false, false);
    EXPECT_FALSE(FillYUVImage(planar.Get(), f.F, c.Format, conv_));
    EXPECT_EQ(planar->Locked, 0);
  }
  TTestFrame yuv(2, 2, AV_PIX_FMT_YUV420P, {{2, 2}, {1, 1}, {1, 1}});
  TRef<TMemoryYUV> rgb = MakeRef<TMemoryYUV>(2, 2, true, false);
  EXPECT_FALSE(FillYUVImage(rgb.Get(), yuv.F, AV_PIX_FMT_YUV420P, conv_));
  // An unknown format or a null frame must return false rather than be dereferenced.
  EXPECT_FALSE(FillYUVImage(rgb.Get(), yuv.F, -1, conv_));
  EXPECT_FALSE(FillYUVImage(rgb.Get(), nullptr, AV_PIX_FMT_YUV420P, conv_));
}

TEST_F(FFMpegUtils, OtherFormatsGoThroughOneCachedContext) {
  const int32_t w = 16, h = 8;
  // Ten-bit samples take two bytes, so a luma line is w * 2 bytes and a chroma line of w / 2
  // samples is w bytes.
  TTestFrame f(w, h, AV_PIX_FMT_YUV420P10LE, {{w * 2, h}, {w, h / 2}, {w, h / 2}});
  auto fill = [](std::vector<uint8_t>& m, uint16_t v) {
    // Stores the low byte first: 400 is written as 0x90, 0x01. Scaled to 8 bits it is 400 / 4 =
    // 100, and neutral chroma 512 becomes 128.
    for (size_t i = 0; i + 1 < m.size(); i += 2) m[i] = uint8_t(v), m[i + 1] = uint8_t(v >> 8);
  };
  fill(f.Mem[0], 400);
  fill(f.Mem[1], 512);
  fill(f.Mem[2], 512);
  TRef<TMemoryYUV> img = MakeRef<TMemoryYUV>(w, h, false, false);
  ASSERT_TRUE(FillYUVImage(img.Get(), f.F, AV_PIX_FMT_YUV420P10LE, conv_));
  ASSERT_NE(conv_, nullptr);
  EXPECT_NEAR(img->Planes[0]->Pixels8(3)[5], 100, 1);
  EXPECT_NEAR(img->Planes[1]->Pixels8(1)[2], 128, 1);
  // An equal pointer after a second fill of the same size and format shows that the context was
  // reused.
  SwsContext* ctx = conv_->SwsCtx;
  ASSERT_TRUE(FillYUVImage(img.Get(), f.F, AV_PIX_FMT_YUV420P10LE, conv_));
  EXPECT_EQ(conv_->SwsCtx, ctx);
  // A frame smaller than the image is not read past its end.
  TRef<TMemoryYUV> larger = MakeRef<TMemoryYUV>(w * 2, h, false, false);
  EXPECT_FALSE(FillYUVImage(larger.Get(), f.F, AV_PIX_FMT_YUV420P10LE, conv_));
}

TEST_F(FFMpegUtils, BitmapsOfTheWrongDepthAreRefused) {
  TTestFrame f(4, 4, AV_PIX_FMT_YUV420P, {{4, 4}, {2, 2}, {2, 2}});
  for (auto& m : f.Mem) std::fill(m.begin(), m.end(), 128);
  TRef<TDirectBitmap> b24 = MakeRef<TDirectBitmap>(4, 4, pfB8G8R8);
  TRef<TDirectBitmap> b32 = MakeRef<TDirectBitmap>(4, 4, pfA8R8G8B8);
  EXPECT_FALSE(ConvertFrameToBGR(b32.Get(), f.F, AV_PIX_FMT_YUV420P, conv_));
  EXPECT_FALSE(ConvertFrameToBGRA(b24.Get(), f.F, AV_PIX_FMT_YUV420P, conv_));
  ASSERT_TRUE(ConvertFrameToBGR(b24.Get(), f.F, AV_PIX_FMT_YUV420P, conv_));
  // Byte 4 of a 24-bit row is the middle channel of pixel 1. With neutral chroma, (128 - 16) x 255
  // / 219 is about 130.4.
  EXPECT_NEAR(b24->Pixels8(2)[4], 130, 1);  // limited-range 128 is 130 full-range
}

TEST(FFMpegClassify, AspectAndAlpha) {
  ASSERT_TRUE(FFMpegLoaded());
  // Class 1 is 16:9, class 2 is 4:3 and 0 anything else. The near misses bracket the tolerance:
  // 1.3339 is about 0.0006 from 4:3 and accepted, 1.335 is about 0.0017 away and refused.
  const std::vector<std::pair<float, int32_t>> aspects = {
      {0.0f, 0}, {1.7778f, 1}, {1.7777f, 1}, {1.78f, 0}, {4.0f / 3.0f, 2}, {1.3339f, 2}, {1.335f, 0}, {2.35f, 0}};
  for (const auto& [a, want] : aspects) EXPECT_EQ(ClassifyAspect(a), want) << a;
  const std::vector<std::pair<AVPixelFormat, bool>> alpha = {
      {AV_PIX_FMT_BGRA, true}, {AV_PIX_FMT_RGBA, true}, {AV_PIX_FMT_ARGB, true}, {AV_PIX_FMT_YUVA420P, true},
      {AV_PIX_FMT_YUV420P, false}, {AV_PIX_FMT_RGB24, false}, {AV_PIX_FMT_NV12, false}, {AV_PIX_FMT_GRAY8, false}};
  for (const auto& [f, want] : alpha) EXPECT_EQ(FFPixelFormatHasAlpha(f), want) << f;
  EXPECT_FALSE(FFPixelFormatHasAlpha(-1));
}

}  // namespace

}  // namespace in_FFMpegUtils2Test
