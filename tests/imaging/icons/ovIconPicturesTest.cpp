// Icon files and the program's icon container decoded for real: ".ico" and
// ".cur" files made by ImageMagick and icotool, read by the icon readers of
// the application library through the picture services of this library.
#include "imaging/ovIconPictures.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/ovIcoFile.h"
#include "app/ovIconUtils.h"
#include "app/ovResUtils.h"
#include "foundation/ovStream.h"
#include "imaging/ImagingTools.h"
#include "imaging/icons/IconFixtures.h"
#include "platform/win32/winPaths.h"

namespace in_ovIconPicturesTest {

using namespace testing_imaging;

namespace {

// Wraps a copy of the bytes in a memory stream under a fixed name, so a test can damage a good
// file and open it without writing it to disk.
TRef<TIcoFile> OpenIco(const Bytes& bytes) {
  TRef<TStream> stream = MakeRef<TMemStream>(Bytes(bytes));
  return MakeRef<TIcoFile>(stream.Get(), false, u"test.ico");
}

// The name is looked up in the fixture folder, so REQUIRE_FIXTURES must come first in the test.
// The stream is detached and handed over with true, where OpenIco keeps its own reference and
// passes false.
TRef<TIcoFile> OpenIcoFile(const std::string& name) {
  TRef<TStream> stream = ovStream::ReadFile(win32::LinuxToWinPath(Files().Dir.File(name)));
  EXPECT_TRUE(stream);
  return MakeRef<TIcoFile>(stream.Detach(), true, FromUTF8(name));
}

// Any other format is converted to 32 bits first, so the result compares directly with the
// $AARRGGBB constants. The bitmap is used without a null check: callers must know that the image
// loaded.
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
// An image that AsImage does not give a picture for counts as 0 x 0, so the size check fails
// instead of reading through null.
Size SizeOf(const TIconImage& image) {
  TImage* img = AsImage(image.Get());
  return img ? Size{img->Width(), img->Height()} : Size{0, 0};
}

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // 0 - 1 wraps to all ones and 0 - 0 stays zero, so the polynomial is mixed in only when the
    // bit shifted out is set.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
// PNG stores its numbers with the high byte first; icon directories store theirs with the low byte
// first, which is what Get32 reads. The caller makes sure that four bytes are there.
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

// Nothing in this test sets the hook, so it must have been installed before the tests ran.
TEST(IconPicturesTest, InstalledAtStartUp) { EXPECT_NE(IconPicturesHook(), nullptr); }

TEST(IconPicturesTest, IcoEntriesLoadAtTheRequestedSize) {
  REQUIRE_FIXTURES();
  TRef<TIcoFile> ico = OpenIcoFile("all.ico");
  ASSERT_EQ(ico->Count, 4);
  EXPECT_EQ(ico->IsCursor, 0);
  // The smallest entry not below the request is taken: 20 gives 32 and 40 gives 48. Past the
  // largest, 300 still gives 256. A directory byte cannot hold 256 and stores 0 instead, so the
  // requests from 100 up also show that 0 is not read as a tiny size.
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
  // One-bit pixels carry no alpha, so the clear corner below can come only from the mask. With
  // 32-bit entries the test would pass without using the mask at all.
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
  // With true as the last argument the 256 entry also offers its halved levels, and the smallest
  // one that covers the request wins: 100 gives 128 because 64 is too small, 129 needs the full
  // 256.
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
    // This reference ends with the block, so the pixel below is read after the test has let go of
    // the icon file.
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
  // A cursor directory keeps the hot spot in the two words that hold planes and depth in an icon.
  // 3 and 5 are the values given to icotool.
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
  // A 6-byte header and four 16-byte records, 70 bytes, must be there before the lambdas below
  // read from them.
  ASSERT_GT(good.size(), 6u + 4 * 16);
  // Each record holds its data size at byte 8 and its data offset at byte 12; for entry 2 the
  // offset is at 6 + 32 + 12 = 50.
  auto offsetOf = [&](int i) { return Get32(good, 6 + 16 * size_t(i) + 12); };
  auto sizeOf = [&](int i) { return Get32(good, 6 + 16 * size_t(i) + 8); };

  {
    SCOPED_TRACE("cut inside the 48 px image");
    Bytes b(good.begin(), good.begin() + offsetOf(2) + sizeOf(2) / 2);
    TRef<TIcoFile> ico = OpenIco(b);
    // No picture at all is accepted as well; only one of the wrong size fails.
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
    // Half of the 40-byte header is left.
    Bytes b(good.begin(), good.begin() + offsetOf(0) + 20);
    EXPECT_FALSE(OpenIco(b)->LoadEntry(0));
  }
  {
    SCOPED_TRACE("offsets past the end");
    Bytes b = good;
    // The high-byte-first write is deliberate: the bytes F0 FF FF FF read back low byte first as
    // 0xFFFFFFF0, an offset near 4 GiB, or -16 if taken as signed.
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
    // The 8 bytes skipped are the PNG signature.
    const size_t ihdr = offsetOf(3) + 8;  // length, "IHDR", width, height
    ASSERT_EQ(std::memcmp(&b[ihdr + 4], "IHDR", 4), 0);
    PutBE32(&b[ihdr + 8], 40000);
    PutBE32(&b[ihdr + 12], 40000);
    // The checksum covers the type and 13 data bytes, 17 in all, and follows them. It is made anew
    // so that the size, not a bad checksum, is the reason for the refusal.
    PutBE32(&b[ihdr + 8 + 13], Crc32(&b[ihdr + 4], 17));
    EXPECT_FALSE(OpenIco(b)->LoadEntry(3));
  }
  {
    SCOPED_TRACE("a DIB header beyond the size limits");
    Bytes b = good;
    const size_t header = offsetOf(2);
    const uint32_t huge = 1000000;
    // Width is at byte 4 and height at byte 8 of the header. An icon's height counts colour and
    // mask rows together, so this one states 500000 picture rows.
    std::memcpy(&b[header + 4], &huge, 4);
    std::memcpy(&b[header + 8], &huge, 4);
    EXPECT_FALSE(OpenIco(b)->LoadEntry(2));
  }
  {
    SCOPED_TRACE("damaged PNG image data");
    Bytes b = good;
    // The signature and header chunk end at byte 33, before the damage, so the stated size is
    // still 256. Loading may fail or succeed.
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
  // The height is doubled for the mask rows, and the fourth number packs 1 plane in its low half
  // with 32 bits in its high half. At 4 bytes a pixel the stated picture would take 1 GiB.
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
  // Without Exact a ready size is chosen: 20 gives 32, and 64 falls back to 48. With Exact the
  // picture has the requested side, even an odd one such as 100.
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
  // A request of 0 x 0 gives the default size, 32.
  TIconInfo info = LoadIconInfo(u"dlg_error", 0, 0);
  ASSERT_TRUE(info.Image);
  EXPECT_EQ(info.Width, 32);
  EXPECT_EQ(info.Height, 32);
  EXPECT_FALSE(LoadIconImage(u"no_such_icon", false, 32, 32));
}

// Icon locations beyond the program's own names: icon and cursor files, and
// the icon groups of a resource container by index.
TEST(IconLocationsTest, FilesAndResourceIndexes) {
  REQUIRE_FIXTURES();
  ASSERT_TRUE(Files().Packed);
  String dir = win32::LinuxToWinPath(Files().Dir.File("x"));
  dir.pop_back();  // the folder with its final backslash
  std::error_code ec;
  // The fixture folder lasts as long as the test program, so a repeated run finds the copy already
  // there; overwriting keeps that from being an error.
  std::filesystem::copy_file(Files().Dir.File("mono.ico"), Files().Dir.File("UPPER.ICO"),
                             std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec);
  // The container holds two groups, so index 2 is the first past the end, and -6 asks for
  // identifier 6, which was never packed.
  struct Case {
    String Location;
    int32_t Request;
    int32_t Side;  // 0: nothing loads
    uint32_t Colour;
  } cases[] = {
      {dir + u"all.ico", 32, 32, kGreen},
      {dir + u"all.ico,7", 16, 16, kRed},          // an icon file's index is not used
      {dir + u"UPPER.ICO", 16, 16, kRed},          // the extension in any letter case
      {dir + u"big.ico", 64, 64, kYellow},         // the mip level that fits
      {dir + u"c.cur", 32, 32, kGreen},
      {dir + u"missing.ico", 32, 0, 0},
      {dir + u"x.ovres,-5", 48, 48, kBlue},         // the group with identifier 5
      {dir + u"x.ovres,-5", 20, 32, kGreen},
      {dir + u"x.ovres,0", 48, 32, kGreen},         // the first group: MONO, up to 32
      {dir + u"x.ovres,1", 48, 48, kBlue},          // the second: 5
      {dir + u"x.ovres", 16, 16, kRed},             // a bare source: index 0
      {dir + u"x.ovres,2", 32, 0, 0},
      {dir + u"x.ovres,-6", 32, 0, 0},
      {dir + u"none.ovres,-5", 32, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.Location) + " " + std::to_string(c.Request));
    TIconImage image = LoadIconImage(c.Location, false, c.Request, c.Request);
    if (c.Side == 0) {
      EXPECT_FALSE(image);
      continue;
    }
    ASSERT_TRUE(image);
    EXPECT_EQ(SizeOf(image).Width, c.Side);
    EXPECT_EQ(SizeOf(image).Height, c.Side);
    EXPECT_EQ(PixelAt(image, c.Side / 2, c.Side / 2), c.Colour);
  }
  // The program's own icons: by name, and by index with no path.
  EXPECT_TRUE(LoadIconImage(u"dlg_warning", false, 32, 32));
  EXPECT_TRUE(LoadIconImage(u",0", false, 32, 32));
}

TEST(IconLocationsTest, AnIconFileCutShortIsAReadError) {
  REQUIRE_FIXTURES();
  const Bytes good = ReadFileBytes(Files().Dir.File("all.ico"));
  // 20 bytes hold the 6-byte header and only 14 of the first 16-byte record. The directory itself
  // is cut, which throws, while cut image data only gives no picture. The unnamed stream closes at
  // the end of the statement, so the bytes are on disk before the file is read.
  std::ofstream(Files().Dir.File("cut.ico"), std::ios::binary).write(reinterpret_cast<const char*>(good.data()), 20);
  const String cut = win32::LinuxToWinPath(Files().Dir.File("cut.ico"));
  EXPECT_THROW(LoadIconImage(cut, false, 32, 32), EStreamReadError);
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
  // Away from the clear corner every source pixel is the same blue, so blending neighbours leaves
  // the colour exact.
  EXPECT_EQ(PixelAt(scaled, 16, 16), kBlue);
  // An empty target and one far too large, 100000 on a side, both give no picture.
  EXPECT_FALSE(IconPicturesHook()->ScaledImage(image.Get(), 0, 32));
  EXPECT_FALSE(IconPicturesHook()->ScaledImage(image.Get(), 100000, 100000));
}

}  // namespace in_ovIconPicturesTest
