// The FFmpeg still loader over a scripted decoder: what it makes of each
// answer, that a decline leaves the stream where it was, and the frame
// bitmap's format and reuse.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/ovStream.h"
#include "imaging/SysGifLoader.h"
#include "imaging/ovPixelFormat.h"

namespace in_FFmpegStillLoaderTest {

namespace {

struct TScript {
  bool Opens = true, Decodes = true, Copies = true, Throws = false, Alpha = false;
  int32_t Width = 5, Height = 3;
  bool Closed = false;
};

class TScriptedDecoder : public TStillFrameDecoder {
 public:
  explicit TScriptedDecoder(TScript& s) : s_(s) {}
  bool Open(TStream* stream, const String& extension) override {
    extension_ = extension;
    uint8_t b[4];
    stream->Read(b, 4);  // moves the position, as a demuxer's probe does
    return s_.Opens;
  }
  bool DecodeFirstFrame() override {
    if (s_.Throws) throw std::runtime_error("decoder failure");
    return s_.Decodes;
  }
  int32_t FrameWidth() const override { return s_.Width; }
  int32_t FrameHeight() const override { return s_.Height; }
  bool FrameHasAlpha() const override { return s_.Alpha; }
  bool CopyFrameToBitmap(TBitmap* bitmap) override { return s_.Copies && bitmap->Width() == s_.Width; }
  void Close() override { s_.Closed = true; }
  String extension_;

 private:
  TScript& s_;
};

// Installs a factory for one test and removes it after.
struct TFactoryScope {
  explicit TFactoryScope(TStillFrameDecoderFactory f) : previous(std::exchange(StillFrameDecoderFactory(), f)) {}
  ~TFactoryScope() { StillFrameDecoderFactory() = previous; }
  TStillFrameDecoderFactory previous;
};

TRef<TStream> StreamAt(int64_t position) {
  TRef<TMemoryStream> s = MakeRef<TMemoryStream>();
  const uint8_t bytes[64] = {};
  s->Write(bytes, sizeof bytes);
  s->SetPosition(position);
  return s;
}

TEST(FFmpegStillLoader, AnswersOfTheDecoder) {
  struct Case {
    const char* what;
    TScript script;
    bool loads;
    TPixelFormat* format;
  };
  const Case cases[] = {
      {"opaque frame", {}, true, pfR8G8B8},
      {"frame with alpha", {.Alpha = true}, true, pfA8R8G8B8},
      {"not a container", {.Opens = false}, false, nullptr},
      {"no frame", {.Decodes = false}, false, nullptr},
      {"copy fails", {.Copies = false}, false, nullptr},
      {"empty frame", {.Width = 0}, false, nullptr},
      {"decoder raises", {.Throws = true}, false, nullptr},
      {"refused size", {.Width = 1 << 30, .Height = 1 << 30}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TScript script = c.script;
    TFactoryScope scope([&]() -> TRef<TStillFrameDecoder> {
      TRef<TScriptedDecoder> d = MakeRef<TScriptedDecoder>(script);
      return d;
    });
    TRef<TStream> s = StreamAt(7);
    TRef<TBitmapStore> store = LoadFFmpegStillStore(s.Get(), u"dir/a.b.TIFF", false, {});
    if (c.loads) {
      auto* w = dynamic_cast<TWrapperBitmapStore*>(store.Get());
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->Bitmap()->PixelFormat(), c.format);
      EXPECT_EQ(w->Bitmap()->Width(), 5);
      EXPECT_EQ(w->Bitmap()->Height(), 3);
    } else {
      EXPECT_FALSE(store);
      EXPECT_EQ(s->GetPosition(), 7);
    }
    // Closed after every open, also when the copy failed.
    if (c.script.Opens && !c.script.Throws) {
      EXPECT_TRUE(script.Closed);
    }
  }
}

TEST(FFmpegStillLoader, WithoutFFmpegNothingIsRead) {
  for (TStillFrameDecoderFactory f : {TStillFrameDecoderFactory(), TStillFrameDecoderFactory([] {
         return TRef<TStillFrameDecoder>();
       })}) {
    TFactoryScope scope(f);
    TRef<TStream> s = StreamAt(3);
    EXPECT_FALSE(LoadFFmpegStillStore(s.Get(), u"a.webp", false, {}));
    EXPECT_EQ(s->GetPosition(), 3);
  }
}

TEST(FFmpegStillLoader, FrameBitmapIsKeptOrRemade) {
  TRef<TSysBitmap> bmp;
  ASSERT_TRUE(EnsureFrameBitmap(bmp, false, 4, 2));
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->PixelFormat(), pfR8G8B8);
  TSysBitmap* first = bmp.Get();
  TRef<TSysBitmap> held = bmp;  // keeps the first alive, so a new one cannot reuse its address
  EXPECT_TRUE(EnsureFrameBitmap(bmp, false, 4, 2));
  EXPECT_EQ(bmp.Get(), first);
  EXPECT_TRUE(EnsureFrameBitmap(bmp, true, 6, 2));
  EXPECT_NE(bmp.Get(), first);
  EXPECT_EQ(bmp->PixelFormat(), pfA8R8G8B8);
  EXPECT_EQ(bmp->Width(), 6);
  EXPECT_FALSE(EnsureFrameBitmap(bmp, true, 0, 2));
  EXPECT_FALSE(bmp);
}

}  // namespace

namespace {

using Bytes = std::vector<uint8_t>;

TRef<TStream> StreamOf(const Bytes& b) {
  TRef<TMemoryStream> s = MakeRef<TMemoryStream>();
  if (!b.empty()) s->Write(b.data(), static_cast<int32_t>(b.size()));
  s->SetPosition(0);
  return s;
}

// A lossless WebP header declaring w x h.
Bytes LosslessWebP(uint32_t w, uint32_t h) {
  const uint32_t bits = (w - 1) | (h - 1) << 14 | 1u << 28;
  Bytes b = {'R', 'I', 'F', 'F', 26, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 14, 0, 0, 0, 0x2F};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  b.resize(34, 0);
  return b;
}

// A little-endian TIFF whose first directory holds ImageWidth (LONG) and
// ImageLength (SHORT).
Bytes Tiff(uint32_t w, uint16_t h) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
  const Bytes width = {0, 1, 4, 0, 1, 0, 0, 0};
  b.insert(b.end(), width.begin(), width.end());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  const Bytes length = {1, 1, 3, 0, 1, 0, 0, 0, static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), 0, 0};
  b.insert(b.end(), length.begin(), length.end());
  b.resize(b.size() + 4, 0);
  return b;
}

// A PNG signature and IHDR declaring w x h (8-bit RGB), without data.
Bytes PngHeader(uint32_t w, uint32_t h) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  const Bytes rest = {8, 2, 0, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// A JPEG's start: SOI, an APP0 of 16 bytes, a fill byte, a restart marker
// out of place, a DQT of 4 bytes, then a baseline SOF declaring w x h.
Bytes JpegHeader(uint16_t w, uint16_t h) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  const Bytes more = {0xFF, 0xFF, 0xD0, 0xFF, 0xDB, 0, 4, 0, 0, 0xFF, 0xC0, 0, 11, 8};
  b.insert(b.end(), more.begin(), more.end());
  for (uint16_t v : {h, w}) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  }
  const Bytes component = {1, 1, 0x11, 0};
  b.insert(b.end(), component.begin(), component.end());
  return b;
}

}  // namespace

// The declared size is read from the header alone, and a size beyond the
// bitmap limits is refused before the decoder is asked.
TEST(FFmpegStillLoader, DeclaredSizeIsCheckedBeforeDecoding) {
  struct Case {
    const char* Name;
    Bytes Data;
    bool Known;
    int64_t W, H;
    bool Decoded;
  };
  Bytes cutTiff = Tiff(100, 50);
  cutTiff.resize(14);
  Bytes cutJpeg = JpegHeader(640, 480);
  cutJpeg.resize(cutJpeg.size() - 8);  // ends inside the SOF
  Bytes jpegScanFirst = JpegHeader(640, 480);
  jpegScanFirst[3] = 0xDA;  // a scan before any frame: the size is unknown
  Bytes jpegLengthOne = JpegHeader(640, 480);
  jpegLengthOne[5] = 1;  // a segment length below its own two bytes
  const std::vector<Case> cases = {
      {"lossless WebP 16000 x 16000", LosslessWebP(16000, 16000), true, 16000, 16000, true},
      {"lossless WebP 16384 x 16384", LosslessWebP(16384, 16384), true, 16384, 16384, true},
      {"TIFF 100 x 50", Tiff(100, 50), true, 100, 50, true},
      {"TIFF 40000 x 2", Tiff(40000, 2), true, 40000, 2, false},
      {"TIFF 20000 x 20000", Tiff(20000, 20000), true, 20000, 20000, false},
      {"TIFF cut in its directory", cutTiff, false, 0, 0, true},
      {"neither", Bytes(40, 7), false, 0, 0, true},
      {"PNG 100 x 50", PngHeader(100, 50), true, 100, 50, true},
      {"PNG 20000 x 20000", PngHeader(20000, 20000), true, 20000, 20000, false},
      {"JPEG 640 x 480", JpegHeader(640, 480), true, 640, 480, true},
      {"JPEG 65535 x 65535", JpegHeader(65535, 65535), true, 65535, 65535, false},
      {"JPEG with a height left to a later segment", JpegHeader(640, 0), false, 0, 0, true},
      {"JPEG cut in its frame header", cutJpeg, false, 0, 0, true},
      {"JPEG with a scan before its frame", jpegScanFirst, false, 0, 0, true},
      {"JPEG with a segment length of 1", jpegLengthOne, false, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TStream> s = StreamOf(c.Data);
    int64_t w = 0, h = 0;
    EXPECT_EQ(ReadStillPictureSize(s.Get(), w, h), c.Known);
    EXPECT_EQ(s->GetPosition(), 0);
    if (c.Known) {
      EXPECT_EQ(w, c.W);
      EXPECT_EQ(h, c.H);
    }
    TScript script;
    bool asked = false;
    TFactoryScope scope([&] {
      asked = true;
      return TRef<TStillFrameDecoder>(MakeRef<TScriptedDecoder>(script));
    });
    TRef<TBitmapStore> store = LoadFFmpegStillStore(s.Get(), u"x.tif", false, {});
    EXPECT_EQ(asked, c.Decoded);
    if (!c.Decoded) {
      EXPECT_FALSE(store);
    }
  }
}

}  // namespace in_FFmpegStillLoaderTest
