// Icon files and the program's icon container decoded for real: ".ico" and
// ".cur" files made by ImageMagick and icotool, read by the icon readers of
// the application library through the picture services of this library.
#include "imaging/ovIconPictures.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "app/ovIcoFile.h"
#include "app/ovIconUtils.h"
#include "app/ovResUtils.h"
#include "foundation/ovStream.h"
#include "imaging/ImagingTools.h"
#include "platform/win32/winPaths.h"

namespace in_ovIconPicturesTest {

using namespace testing_imaging;

namespace {

// Colours of the test icon's sizes ($AARRGGBB, opaque).
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kYellow = 0xFFFFFF00;

struct Fixtures {
  TempDir Dir;
  bool Ok = false;
};

Fixtures& Files() {
  // A static owner: the folder and its files go at exit.
  static const std::unique_ptr<Fixtures> f = [] {
    auto fx = std::make_unique<Fixtures>();
    if (!fx->Dir.Ok() || !HaveProgram("convert") || !HaveProgram("icotool")) return fx;
    // Solid squares whose top-left pixel is transparent.
    const std::pair<int, const char*> sizes[] = {{16, "#ff0000"}, {32, "#00ff00"}, {48, "#0000ff"}, {256, "#ffff00"}};
    for (auto [size, colour] : sizes) {
      const std::string s = std::to_string(size);
      if (!RunProgram({"convert", "-size", s + "x" + s, std::string("xc:") + colour, "-alpha", "set", "-fill",
                       "#00000000", "-draw", "color 0,0 point", "-depth", "8", "-define", "png:color-type=6",
                       fx->Dir.File(s + ".png")}))
        return fx;
    }
    // 16, 32 and 48 as icon DIBs, 256 as PNG.
    if (!RunProgram({"icotool", "-c", "-b", "32", "-o", fx->Dir.File("all.ico"), fx->Dir.File("16.png"),
                     fx->Dir.File("32.png"), fx->Dir.File("48.png"), "-r", fx->Dir.File("256.png")}))
      return fx;
    // Two colours: icotool stores 1-bit images with a palette.
    if (!RunProgram({"icotool", "-c", "-o", fx->Dir.File("mono.ico"), fx->Dir.File("16.png"), fx->Dir.File("32.png")}))
      return fx;
    if (!RunProgram({"icotool", "-c", "-o", fx->Dir.File("big.ico"), "-r", fx->Dir.File("256.png")})) return fx;
    if (!RunProgram({"icotool", "-c", "-b", "32", "--cursor", "--hotspot-x=3", "--hotspot-y=5", "-o", fx->Dir.File("c.cur"),
                     fx->Dir.File("32.png")}))
      return fx;
    fx->Ok = true;
    return fx;
  }();
  return *f;
}

#define REQUIRE_FIXTURES() \
  if (!Files().Ok) GTEST_SKIP() << "convert or icotool missing"

TRef<TIcoFile> OpenIco(const Bytes& bytes) {
  TRef<TStream> stream = MakeRef<TMemStream>(Bytes(bytes));
  return MakeRef<TIcoFile>(stream.Get(), false, u"test.ico");
}

TRef<TIcoFile> OpenIcoFile(const std::string& name) {
  TRef<TStream> stream = ovStream::ReadFile(win32::LinuxToWinPath(Files().Dir.File(name)));
  EXPECT_TRUE(stream);
  return MakeRef<TIcoFile>(stream.Detach(), true, FromUTF8(name));
}

uint32_t PixelAt(const TIconImage& image, int32_t x, int32_t y) {
  TBitmap* bitmap = GetImageBitmap(AsImage(image.Get()));
  TRef<TBitmap> argb = bitmap->PixelFormat() == pfA8R8G8B8 ? TRef<TBitmap>(bitmap)
                                                          : bitmap->ConvertTo(pfA8R8G8B8, BitmapClassOf<TDirectBitmap>());
  uint32_t pixel = 0;
  argb->GetPixels32(std::span<uint32_t>(&pixel, 1), 0, x, y, 1);
  return pixel;
}

struct Size {
  int32_t Width, Height;
};
Size SizeOf(const TIconImage& image) {
  TImage* img = AsImage(image.Get());
  return img ? Size{img->Width(), img->Height()} : Size{0, 0};
}

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

TEST(IconPicturesTest, InstalledAtStartUp) { EXPECT_NE(IconPicturesHook(), nullptr); }

TEST(IconPicturesTest, IcoEntriesLoadAtTheRequestedSize) {
  REQUIRE_FIXTURES();
  TRef<TIcoFile> ico = OpenIcoFile("all.ico");
  ASSERT_EQ(ico->Count, 4);
  EXPECT_EQ(ico->IsCursor, 0);
  struct Case {
    int32_t Request;
    int32_t Side;
    uint32_t Colour;
  } cases[] = {
      {16, 16, kRed},     {32, 32, kGreen},  {20, 32, kGreen},   {40, 48, kBlue},
      {100, 256, kYellow}, {255, 256, kYellow}, {300, 256, kYellow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Request);
    TIconImage image = ico->Select(c.Request, c.Request, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(SizeOf(image).Width, c.Side);
    EXPECT_EQ(SizeOf(image).Height, c.Side);
    EXPECT_EQ(PixelAt(image, c.Side / 2, c.Side / 2), c.Colour);
    // The transparent corner survives both the DIB and the PNG path.
    EXPECT_EQ(PixelAt(image, 0, 0) >> 24, 0u);
  }
}

TEST(IconPicturesTest, PaletteEntriesTakeTheirMask) {
  REQUIRE_FIXTURES();
  TRef<TIcoFile> ico = OpenIcoFile("mono.ico");
  ASSERT_EQ(ico->Count, 2);
  EXPECT_EQ(ico->Entries[0].BitCount, 1);
  for (int32_t side : {16, 32}) {
    SCOPED_TRACE(side);
    TIconImage image = ico->Select(side, side, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(SizeOf(image).Width, side);
    EXPECT_EQ(PixelAt(image, side / 2, side / 2), side == 16 ? kRed : kGreen);
    EXPECT_EQ(PixelAt(image, 0, 0) >> 24, 0u);
  }
}

TEST(IconPicturesTest, MipLevelsOfALargeEntry) {
  REQUIRE_FIXTURES();
  TRef<TIcoFile> ico = OpenIcoFile("big.ico");
  ASSERT_EQ(ico->Count, 1);
  struct Case {
    int32_t Request, Side;
  } cases[] = {{32, 32}, {64, 64}, {100, 128}, {128, 128}, {129, 256}, {300, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Request);
    TIconImage image = ico->Select(c.Request, c.Request, true);
    ASSERT_TRUE(image);
    EXPECT_EQ(SizeOf(image).Width, c.Side);
    EXPECT_EQ(PixelAt(image, c.Side / 2, c.Side / 2), kYellow);
  }
  // The level's picture keeps the first one's store alive on its own.
  TIconImage level;
  {
    TRef<TIcoFile> other = OpenIcoFile("big.ico");
    level = other->Select(64, 64, true);
  }
  ASSERT_TRUE(level);
  EXPECT_EQ(PixelAt(level, 10, 10), kYellow);
}

TEST(IconPicturesTest, CursorFile) {
  REQUIRE_FIXTURES();
  TRef<TIcoFile> cur = OpenIcoFile("c.cur");
  ASSERT_EQ(cur->Count, 1);
  EXPECT_EQ(cur->IsCursor, 1);
  EXPECT_EQ(cur->Entries[0].Planes, 3);    // hotspot x
  EXPECT_EQ(cur->Entries[0].BitCount, 5);  // hotspot y
  TIconImage image = cur->Select(32, 32, false);
  ASSERT_TRUE(image);
  EXPECT_EQ(SizeOf(image).Width, 32);
  EXPECT_EQ(PixelAt(image, 16, 16), kGreen);
}

TEST(IconPicturesTest, MalformedFilesLoadNothingAndNeverCrash) {
  REQUIRE_FIXTURES();
  const Bytes good = ReadFileBytes(Files().Dir.File("all.ico"));
  ASSERT_GT(good.size(), 6u + 4 * 16);
  auto offsetOf = [&](int i) { return Get32(good, 6 + 16 * size_t(i) + 12); };
  auto sizeOf = [&](int i) { return Get32(good, 6 + 16 * size_t(i) + 8); };

  {
    SCOPED_TRACE("cut inside the 48 px image");
    Bytes b(good.begin(), good.begin() + offsetOf(2) + sizeOf(2) / 2);
    TRef<TIcoFile> ico = OpenIco(b);
    TIconImage image = ico->LoadEntry(2);
    // Short rows stay empty: the picture keeps its size.
    if (image) {
      EXPECT_EQ(SizeOf(image).Width, 48);
    }
    EXPECT_FALSE(ico->LoadEntry(3));  // the PNG is gone altogether
    EXPECT_TRUE(ico->LoadEntry(0));
  }
  {
    SCOPED_TRACE("cut inside the DIB header");
    Bytes b(good.begin(), good.begin() + offsetOf(0) + 20);
    EXPECT_FALSE(OpenIco(b)->LoadEntry(0));
  }
  {
    SCOPED_TRACE("offsets past the end");
    Bytes b = good;
    for (int i = 0; i < 4; ++i) PutBE32(&b[6 + 16 * size_t(i) + 12], 0xF0FFFFFFu);
    TRef<TIcoFile> ico = OpenIco(b);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(ico->LoadEntry(i));
    EXPECT_FALSE(ico->Select(32, 32, true));
  }
  {
    SCOPED_TRACE("a PNG entry whose directory lies about its size");
    Bytes b = good;
    b[6 + 16 * 3] = 16;
    b[6 + 16 * 3 + 1] = 16;
    TRef<TIcoFile> ico = OpenIco(b);
    TIconImage image = ico->LoadEntry(3);
    ASSERT_TRUE(image);
    EXPECT_EQ(SizeOf(image).Width, 256);  // the picture's own size
  }
  {
    SCOPED_TRACE("a PNG header beyond the size limits");
    Bytes b = good;
    const size_t ihdr = offsetOf(3) + 8;  // length, "IHDR", width, height
    ASSERT_EQ(std::memcmp(&b[ihdr + 4], "IHDR", 4), 0);
    PutBE32(&b[ihdr + 8], 40000);
    PutBE32(&b[ihdr + 12], 40000);
    PutBE32(&b[ihdr + 8 + 13], Crc32(&b[ihdr + 4], 17));
    EXPECT_FALSE(OpenIco(b)->LoadEntry(3));
  }
  {
    SCOPED_TRACE("a DIB header beyond the size limits");
    Bytes b = good;
    const size_t header = offsetOf(2);
    const uint32_t huge = 1000000;
    std::memcpy(&b[header + 4], &huge, 4);
    std::memcpy(&b[header + 8], &huge, 4);
    EXPECT_FALSE(OpenIco(b)->LoadEntry(2));
  }
  {
    SCOPED_TRACE("damaged PNG image data");
    Bytes b = good;
    for (size_t i = offsetOf(3) + 60; i < offsetOf(3) + 90 && i < b.size(); ++i) b[i] ^= 0x5A;
    TIconImage image = OpenIco(b)->LoadEntry(3);
    if (image) {
      EXPECT_EQ(SizeOf(image).Width, 256);
      PixelAt(image, 0, 0);
    }
  }
}

// Found by fuzzing: a 62-byte icon file whose one entry's header states a
// 32-bit 16384 x 16384 picture with no pixel bytes. Nothing loads, and
// nothing of that size is made.
TEST(IconPicturesTest, HeaderWithoutPixelsLoadsNothing) {
  Bytes file = {0, 0, 1, 0, 1, 0,                          // icon, one entry
                0, 0, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0};  // 40 bytes at 22
  const int32_t header[] = {40, 16384, 2 * 16384, 1 | (32 << 16), 0, 0, 0, 0, 0, 0};
  const auto* bytes = reinterpret_cast<const uint8_t*>(header);
  file.insert(file.end(), bytes, bytes + sizeof header);
  ASSERT_EQ(file.size(), 62u);
  const auto start = std::chrono::steady_clock::now();
  TRef<TIcoFile> ico = OpenIco(file);
  ASSERT_EQ(ico->Count, 1);
  EXPECT_FALSE(ico->LoadEntry(0));
  EXPECT_FALSE(ico->Select(32, 32, true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(IconPicturesTest, StockIconsOfTheProgram) {
  struct Case {
    const char16_t* Name;
    bool Exact;
    int32_t Request, Side;
  } cases[] = {
      {u"dlg_warning", false, 16, 16},    {u"dlg_error", false, 32, 32},      {u"dlg_question", false, 48, 48},
      {u"dlg_information", false, 64, 48}, {u"file", false, 20, 32},          {u"folder", true, 24, 24},
      {u"file", true, 48, 48},            {u"dlg_warning", true, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.Name) + " " + std::to_string(c.Request));
    TIconImage image = LoadIconImage(c.Name, c.Exact, c.Request, c.Request);
    ASSERT_TRUE(image);
    EXPECT_EQ(SizeOf(image).Width, c.Side);
    EXPECT_EQ(SizeOf(image).Height, c.Side);
    // Drawn on a transparent canvas, opaque in the middle.
    EXPECT_EQ(PixelAt(image, 0, 0) >> 24, 0u);
    EXPECT_EQ(PixelAt(image, c.Side / 2, c.Side / 2) >> 24, 255u);
  }
  TIconInfo info = LoadIconInfo(u"dlg_error", 0, 0);
  ASSERT_TRUE(info.Image);
  EXPECT_EQ(info.Width, 32);
  EXPECT_EQ(info.Height, 32);
  EXPECT_FALSE(LoadIconImage(u"no_such_icon", false, 32, 32));
}

TEST(IconPicturesTest, ExactSizeScalesBilinearly) {
  REQUIRE_FIXTURES();
  TRef<TIcoFile> ico = OpenIcoFile("all.ico");
  TIconImage image = ico->Select(48, 48, false);
  ASSERT_TRUE(image);
  TIconImage scaled = IconPicturesHook()->ScaledImage(image.Get(), 32, 32);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(SizeOf(scaled).Width, 32);
  EXPECT_EQ(SizeOf(scaled).Height, 32);
  EXPECT_EQ(PixelAt(scaled, 16, 16), kBlue);
  EXPECT_FALSE(IconPicturesHook()->ScaledImage(image.Get(), 0, 32));
  EXPECT_FALSE(IconPicturesHook()->ScaledImage(image.Get(), 100000, 100000));
}

}  // namespace in_ovIconPicturesTest
