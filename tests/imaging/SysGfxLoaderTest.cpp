// Packed bitmaps: the field table, decoding through the loader registry
// (zlib and raw deflate payloads), the alpha rule by name, the opaque green
// picture for broken payloads, and refusals of malformed headers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ovStream.h"
#include "foundation/ovStreamUtils.h"
#include "imaging/SysGfxLoader.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/ovImage.h"
#include "imaging/ImagingTools.h"

namespace in_SysGfxLoaderTest {

namespace {

using Bytes = std::vector<uint8_t>;
using Field = std::pair<std::string, std::string>;

// Writes the low byte first, whatever the byte order of the machine. Bits above the lowest 16 are
// dropped without notice.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// A text is stored as a 16-bit byte count and then its bytes, with no closing zero. It must be
// shorter than 65536 bytes, or the count would not match.
void PutText(Bytes& b, const std::string& s) {
  Put16(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// A BMP file of w x h pixels; 32 bits: pixel (x, y) is argb(x, y); 24 bits:
// the same without alpha. Rows bottom-up, padded to 4 bytes.
Bytes MakeBmp(int32_t w, int32_t h, int bits, uint32_t (*argb)(int32_t, int32_t)) {
  // Rows are padded to 4 bytes: 3 pixels at 24 bits take 9 bytes and are stored as 12.
  const uint32_t rowBytes = ((w * bits / 8) + 3) & ~3u;
  Bytes b = {'B', 'M'};
  // The pixels start at 54, behind the 14-byte file header and the 40-byte info header. The file
  // size and the pixel offset below both depend on this.
  Put32(b, 54 + rowBytes * h);
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(w));
  // A positive height means that the bottom row comes first in the file, which is why the loop
  // below counts y down.
  Put32(b, static_cast<uint32_t>(h));
  Put16(b, 1);
  Put16(b, static_cast<uint32_t>(bits));
  // Six zero fields end the info header: no compression, no stated image size, no resolution and
  // no palette counts.
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  for (int32_t y = h - 1; y >= 0; --y) {
    const size_t start = b.size();
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = argb(x, y);
      // Writes the low byte first, so blue, green and red, then alpha if there are 32 bits. With
      // 24 bits the top byte is left out.
      for (int k = 0; k < bits / 8; ++k) b.push_back(static_cast<uint8_t>(c >> (8 * k)));
    }
    b.resize(start + rowBytes, 0);
  }
  return b;
}

// Red grows with x and green with y, so swapped or flipped pixels show up. Beyond x = 6 or y = 4 a
// product no longer fits in its byte and runs into the next channel. Larger pictures still compare
// correctly, as the expected value comes from the same function.
uint32_t Gradient(int32_t x, int32_t y) { return 0x80000000u | (x * 40) << 16 | (y * 60) << 8 | 0x33; }
uint32_t NoAlpha(int32_t x, int32_t y) { return Gradient(x, y) & 0x00FFFFFF; }

Bytes Deflate(const Bytes& data, bool zlibFormat) {
  z_stream z{};
  // In zlib, positive window bits write the zlib header and checksum around the data; negative
  // ones write a bare deflate stream.
  deflateInit2(&z, 9, Z_DEFLATED, zlibFormat ? 15 : -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest possible output, so the single deflate call with Z_FINISH can
  // complete. The buffer is then cut to the bytes really written.
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Width and height come as text so that a test can also pass malformed numbers. OriginalSize is
// not the true size of the payload, and the pictures still load with it.
std::vector<Field> StdFields(const std::string& w, const std::string& h) {
  return {{"File", "pic.bmp"}, {"Width", w}, {"Height", h}, {"OriginalSize", "1234"}};
}

// Lays out the signature, a 16-bit field count, the key and value texts, and then the payload. The
// payload has no length of its own; it runs to the end of the data.
Bytes Pack(const std::vector<Field>& fields, const Bytes& payload) {
  Bytes b = {'O', 'V', 'G', 'F'};
  Put16(b, static_cast<uint32_t>(fields.size()));
  for (const Field& f : fields) {
    PutText(b, f.first);
    PutText(b, f.second);
  }
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

TRef<TMemoryStream> StreamOf(const Bytes& b) {
  TRef<TMemoryStream> s = MakeRef<TMemoryStream>();
  if (!b.empty()) s->Write(b.data(), static_cast<int32_t>(b.size()));
  // Writing leaves the position at the end, so it is set back for the reader.
  s->SetPosition(0);
  return s;
}

// The name is more than a label: its extension decides how a picture without any alpha is treated.
TRef<TImage> Load(const Bytes& b, const char16_t* name) {
  return LoadImageFromBytes(std::string(b.begin(), b.end()), name);
}

uint32_t PixelAt(TBitmap* bitmap, int32_t x, int32_t y) {
  uint32_t v = 0;
  // Starts from zero, so a read that delivers nothing gives 0 and not a leftover value.
  bitmap->GetPixels(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&v), 4), 0, x, y, 1);
  return v;
}

// An empty bitmap passes as well, so callers check width and height first.
bool AllPixels(TBitmap* bitmap, uint32_t value) {
  for (int32_t y = 0; y < bitmap->Height(); ++y)
    for (int32_t x = 0; x < bitmap->Width(); ++x)
      if (PixelAt(bitmap, x, y) != value) return false;
  return true;
}

}  // namespace

TEST(SysGfxLoader, DecodesThroughTheRegistry) {
  const Bytes bmp = MakeBmp(5, 3, 32, Gradient);
  for (bool zlibFormat : {true, false}) {
    SCOPED_TRACE(zlibFormat ? "zlib" : "raw deflate");
    // The packed data looks the same up to the payload in both rounds; the loader has to find out
    // for itself whether a zlib header is there.
    TRef<TImage> image = Load(Pack(StdFields("5", "3"), Deflate(bmp, zlibFormat)), u"dir\\pic.ovgfx");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width(), 5);
    EXPECT_EQ(image->Height(), 3);
    EXPECT_EQ(image->PixelFormat(), pfA8R8G8B8);
    auto* store = dynamic_cast<TGfxBitmapStore*>(image->Store());
    ASSERT_NE(store, nullptr);
    // Nothing is inflated before the first use.
    EXPECT_TRUE(store->Image()->Payload);
    EXPECT_FALSE(store->Image()->Bitmap);
    // The colour profile serves to carry the name with its directory; its data is empty.
    auto* profile = dynamic_cast<TDumpColorProfile*>(store->Params.ColorProfile.Get());
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->Name(), u"dir\\pic.ovgfx");
    EXPECT_TRUE(profile->Data().empty());

    // The first request for the bitmap inflates and decodes the payload. The payload is then
    // released, and later calls return the same bitmap.
    TBitmap* bitmap = GetImageBitmap(image.Get());
    ASSERT_NE(bitmap, nullptr);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(bitmap, x, y), Gradient(x, y)) << x << "," << y;
    EXPECT_FALSE(store->Image()->Payload);
    EXPECT_EQ(store->Image()->GetBitmap(), bitmap);  // decoded once
    // Level 1 halves the size and rounds up, so 5 x 3 gives 3 x 2.
    TBitmap* level1 = image->Store()->GetBitmap(1);
    ASSERT_NE(level1, nullptr);
    EXPECT_EQ(level1->Width(), 3);
    EXPECT_EQ(level1->Height(), 2);
  }
}

TEST(SysGfxLoader, ZeroAlphaByName) {
  // One file serves all names, so a different result can come only from the name. Each alpha byte
  // in it is 0.
  const Bytes file = Pack(StdFields("4", "2"), Deflate(MakeBmp(4, 2, 32, NoAlpha), true));
  struct Case {
    const char16_t* name;
    uint32_t alpha;
  };
  // Only the .png names, in either case, keep alpha 0. For the others, a name without extension
  // included, the picture becomes opaque.
  const Case cases[] = {{u"photo.png", 0}, {u"PHOTO.PNG", 0}, {u"photo.ovgfx", 0xFF}, {u"photo.bmp", 0xFF},
                        {u"photo.dib", 0xFF}, {u"photo", 0xFF}};
  for (const Case& c : cases) {
    TRef<TImage> image = Load(file, c.name);
    ASSERT_TRUE(image) << ToUTF8(c.name);
    EXPECT_EQ(PixelAt(GetImageBitmap(image.Get()), 1, 1) >> 24, c.alpha) << ToUTF8(c.name);
  }
}

TEST(SysGfxLoader, FieldTable) {
  const Bytes payload = Deflate(MakeBmp(2, 2, 24, NoAlpha), true);
  struct Case {
    const char* what;
    std::vector<Field> fields;
    bool accepted;
    int32_t width;
  };
  // Fields may come in any order beside unknown ones, but keys must match in case, and of two
  // equal keys the first counts. The whole text must be a number, so "+2" passes and " 2" does
  // not. 4294967298 is 2^32 + 2 and would turn into 2 if merely cut to 32 bits. 32768 x 8192, or
  // 268435456 pixels, is accepted, while 32768 x 16385 is refused although each side alone is
  // allowed.
  const std::vector<Case> cases = {
      {"no fields", {}, false, 0},
      {"lower-case key", {{"File", ""}, {"width", "2"}, {"Height", "2"}, {"OriginalSize", "0"}}, false, 0},
      {"upper-case key", {{"File", ""}, {"WIDTH", "2"}, {"Height", "2"}, {"OriginalSize", "0"}}, false, 0},
      {"first of two", {{"Width", "2"}, {"File", ""}, {"Width", "7"}, {"Height", "2"}, {"OriginalSize", "0"}},
       true, 2},
      {"extra keys", {{"Maker", "x"}, {"File", "a"}, {"Width", "+2"}, {"Height", "2"}, {"OriginalSize", "-1"}},
       true, 2},
      {"no File", {{"Width", "2"}, {"Height", "2"}, {"OriginalSize", "0"}}, false, 0},
      {"no OriginalSize", {{"File", ""}, {"Width", "2"}, {"Height", "2"}}, false, 0},
      {"trailing letter", StdFields("12a", "2"), false, 0},
      {"empty width", StdFields("", "2"), false, 0},
      {"blank in number", StdFields(" 2", "2"), false, 0},
      {"beyond 32 bits", StdFields("4294967298", "2"), false, 0},
      {"bad OriginalSize", {{"File", ""}, {"Width", "2"}, {"Height", "2"}, {"OriginalSize", "x"}}, false, 0},
      {"zero width", StdFields("0", "2"), false, 0},
      {"negative height", StdFields("2", "-3"), false, 0},
      {"side too long", StdFields("32769", "1"), false, 0},
      {"too many pixels", StdFields("32768", "16385"), false, 0},
      {"at the limits", StdFields("32768", "8192"), true, 32768},
  };
  for (const Case& c : cases) {
    TRef<TGfxImage> image = MakeRef<TGfxImage>();
    TRef<TMemoryStream> s = StreamOf(Pack(c.fields, payload));
    s->SetPosition(0);
    // With true as the last argument only the header is read, and the stream stops at the first
    // payload byte. The payload is not inflated, so a width of 32768 passes although the packed
    // picture is 2 x 2.
    EXPECT_EQ(ReadPackedBitmapHeader(image.Get(), s.Get(), u"x.ovgfx", true), c.accepted) << c.what;
    if (c.accepted) {
      EXPECT_EQ(image->Width, c.width) << c.what;
      EXPECT_EQ(s->GetPosition(), static_cast<int64_t>(s->GetSize() - payload.size())) << c.what;
    } else {
      // A refusal puts the stream back where it was, so that another reader can try the same data.
      EXPECT_EQ(s->GetPosition(), 0) << c.what;
    }
  }
  // The table's values are kept as given.
  TRef<TGfxImage> image = MakeRef<TGfxImage>();
  TRef<TMemoryStream> s = StreamOf(Pack({{"File", "b\xC3\xA4r.bmp"}, {"Width", "2"}, {"Width", "9"},
                                         {"Height", "2"}, {"OriginalSize", "77"}},
                                        payload));
  // With false the payload is copied as well, which leaves the stream at its end.
  ASSERT_TRUE(ReadPackedBitmapHeader(image.Get(), s.Get(), u"n", false));
  // The bytes C3 A4 are one letter in UTF-8, so field values are decoded as UTF-8.
  EXPECT_EQ(image->FileValue, u"b\u00E4r.bmp");
  EXPECT_EQ(image->OriginalSize, 77);
  EXPECT_EQ(image->Name, u"n");
  EXPECT_EQ(image->Payload->GetSize(), static_cast<int64_t>(payload.size()));
  EXPECT_EQ(s->GetPosition(), s->GetSize());
  String v;
  EXPECT_FALSE(image->GetTextField(u"Missing", v));
  int32_t n = 0;
  // The field exists, but its text is not a number, so the lookup reports failure just as for a
  // missing key.
  EXPECT_FALSE(image->GetIntField(u"File", n));
}

TEST(SysGfxLoader, TruncatedTableIsRefused) {
  const Bytes file = Pack(StdFields("2", "2"), {});
  // Every cut inside the table (a text whose bytes run short still reads as
  // empty, which then fails the required fields).
  for (size_t cut = 0; cut < file.size(); ++cut) {
    // The payload is empty, so each cut length ends somewhere in the signature, the count or the
    // fields.
    Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    part.insert(part.begin(), {1, 2, 3});  // the header need not start at 0
    TRef<TMemoryStream> s = StreamOf(part);
    s->SetPosition(3);
    EXPECT_FALSE(LoadGfxStore(s.Get(), u"a.ovgfx", false, {})) << cut;
    // The position must return to 3, where the header began, and not to the start of the stream.
    EXPECT_EQ(s->GetPosition(), 3) << cut;
  }
  // Other data is declined untouched, also under the format's own name.
  for (const char* other : {"", "OVG", "BM\x36\0\0\0", "\x89PNG\r\n\x1A\n", "ovgf\0\0"}) {
    TRef<TMemoryStream> s = StreamOf(Bytes(other, other + std::strlen(other)));
    // The name fits the format, but the content decides.
    EXPECT_FALSE(LoadGfxStore(s.Get(), u"a.ovgfx", false, {}));
    EXPECT_EQ(s->GetPosition(), 0);
  }
}

TEST(SysGfxLoader, BrokenPayloadGivesGreen) {
  const Bytes bmp = MakeBmp(3, 2, 24, NoAlpha);
  Bytes corrupt = Deflate(bmp, true);
  // Spares the first and last four bytes, so the zlib header stays valid and the damage lies in
  // the compressed data.
  for (size_t i = 4; i < corrupt.size() - 4; i += 3) corrupt[i] ^= 0x5A;
  Bytes cut = Deflate(bmp, true);
  cut.resize(cut.size() / 2);
  Bytes badChecksum = Deflate(bmp, true);
  // A zlib stream ends with its checksum. Here the data inflates completely, and only the final
  // comparison fails.
  badChecksum.back() ^= 1;
  // A zlib header asking for a preset dictionary (FDICT set; check bits valid).
  const Bytes dictionary = {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00};
  // Far more data than any picture of the announced size: stopped early.
  const Bytes bomb = Deflate(Bytes(size_t(16) << 20, 0), true);
  const Bytes notBmp = Deflate(Bytes(100, 'x'), true);
  const Bytes wrongSize = Deflate(MakeBmp(2, 2, 24, NoAlpha), true);  // lying Width
  struct Case {
    const char* what;
    Bytes payload;
  };
  const std::vector<Case> cases = {
      {"empty payload", {}},        {"corrupt deflate", corrupt}, {"cut short", cut},
      {"bad checksum", badChecksum}, {"preset dictionary", dictionary}, {"bomb", bomb},
      {"not a BMP", notBmp},         {"other size", wrongSize},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    // Loading succeeds even for a broken payload, since only the header is read at this point. The
    // damage comes to light when the bitmap is requested, and the green picture then takes its
    // size from the header.
    TRef<TImage> image = Load(Pack(StdFields("3", "2"), c.payload), u"g.ovgfx");
    ASSERT_TRUE(image) << c.what;
    TBitmap* bitmap = GetImageBitmap(image.Get());
    ASSERT_NE(bitmap, nullptr) << c.what;
    EXPECT_EQ(bitmap->Width(), 3) << c.what;
    EXPECT_EQ(bitmap->Height(), 2) << c.what;
    EXPECT_EQ(bitmap->PixelFormat(), pfA8R8G8B8) << c.what;
    EXPECT_TRUE(AllPixels(bitmap, 0xFF00FF00)) << c.what;
    // The payload is released after a failure too, so later requests do not try to decode it
    // again.
    EXPECT_FALSE(dynamic_cast<TGfxBitmapStore*>(image->Store())->Image()->Payload) << c.what;
    // The time limit covers loading, decoding and checking the pixels; it would catch a decoder
    // that inflates without end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.what;
  }
}

TEST(SysGfxLoader, OwnsStream) {
  const Bytes file = Pack(StdFields("3", "2"), Deflate(MakeBmp(3, 2, 24, NoAlpha), true));
  // Accepted: the caller's reference passes to the loader, which keeps only
  // the payload copy.
  TRef<TMemoryStream> s = StreamOf(file);
  // This extra reference is the one handed over by the true below. If the loader did not release
  // it, the count at the end would be 2 instead of 1.
  TRefObject::AddRef(s.Get());
  TRef<TBitmapStore> store = LoadGfxStore(s.Get(), u"a.ovgfx", true, {});
  ASSERT_TRUE(store);
  EXPECT_EQ(s->GetPosition(), s->GetSize());
  EXPECT_EQ(s->RefCount(), 1);
}

// A packed bitmap read from a show's file (a window with a progress
// callback) reports its inflation and its decoding through that callback,
// with the window's block size; one read from a plain stream reports nothing.
TEST(SysGfxLoader, DecodingReportsThroughTheLoadCallback) {
  const Bytes bmp = MakeBmp(64, 32, 32, Gradient);
  const Bytes packed = Deflate(bmp, true);
  const Bytes file = Pack(StdFields("64", "32"), packed);
  TRef<TMemoryStream> bytes = StreamOf(file);
  // The window covers the whole stream from 0 and does not own it, so bytes has to outlive window.
  TRef<TPartialStream> window = MakeRef<TPartialStream>(TRef<TStream>(bytes.Get()), 0, bytes->GetSize(), false);
  std::vector<TPartialStream*> senders;
  window->SetProgress([&](TPartialStream* sender) { senders.push_back(sender); }, 512);
  TRef<TBitmapStore> store = LoadGfxStore(window.Get(), u"show\\pic.ovgfx", false, {});
  ASSERT_TRUE(store);
  TGfxImage* image = dynamic_cast<TGfxBitmapStore*>(store.Get())->Image();
  auto* payload = dynamic_cast<TPartialStream*>(image->Payload.Get());
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->BlockSize(), 512);
  EXPECT_EQ(payload->GetSize(), static_cast<int64_t>(packed.size()));

  // Reading the header and copying the payload may already have reported, so only calls made
  // during decoding are counted from here.
  senders.clear();
  TDirectBitmap* bitmap = image->GetBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(PixelAt(bitmap, 10, 20), Gradient(10, 20));
  // The compressed payload is read through its window, and the inflated
  // BMP (64 x 32 x 4 bytes, over 8000) through a second one, block by block.
  size_t fromPayload = 0, fromDecoder = 0;
  // Senders are only compared by address. The window over the inflated data may already be gone by
  // now, so its pointer must not be followed.
  for (TPartialStream* sender : senders) (sender == payload ? fromPayload : fromDecoder)++;
  EXPECT_GE(fromPayload, 1u);
  // The BMP has 54 + 8192 = 8246 bytes, so 512-byte blocks give at least 16 reports.
  EXPECT_GE(fromDecoder, bmp.size() / 512);

  // From a plain memory stream the payload stays a plain copy.
  TRef<TBitmapStore> plain = LoadGfxStore(StreamOf(file).Get(), u"pic.ovgfx", false, {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(dynamic_cast<TPartialStream*>(dynamic_cast<TGfxBitmapStore*>(plain.Get())->Image()->Payload.Get()),
            nullptr);
}

#ifdef OV_PACKED_BITMAP_WRITE

// The fixture writer end to end: its files read back through the registry
// pixel for pixel, in both payload forms; a lying size gives the green
// picture of the announced size.
TEST(SysGfxLoader, WriterRoundTrip) {
  namespace ti = testing_imaging;
  ti::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  ti::Picture p;
  p.Width = 7;
  p.Height = 5;
  p.Channels = 3;
  // The products wrap at 256, but 37 is odd and there are only 105 values, so no two are equal and
  // a swapped channel or pixel is noticed.
  for (int32_t i = 0; i < p.Width * p.Height * 3; ++i) p.Pixels.push_back(static_cast<uint8_t>(i * 37));
  ASSERT_TRUE(ti::WriteFileBytes(dir.File("in.ppm"), ti::EncodePnm(p)));
  struct Case {
    std::vector<std::string> options;
    bool green;
  };
  // The last case announces 8 x 5 for a picture of 7 x 5, so the decoded size differs from the
  // header and the green picture appears.
  const Case cases[] = {{{}, false}, {{"--raw"}, false}, {{"--bits", "32"}, false}, {{"--size", "8x5"}, true}};
  for (const Case& c : cases) {
    // The macro holds the program to run. The options go before the input and output names.
    std::vector<std::string> args = {OV_PACKED_BITMAP_WRITE};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir.File("in.ppm"));
    args.push_back(dir.File("out.ovgfx"));
    ASSERT_TRUE(ti::RunProgram(args));
    const Bytes file = ti::ReadFileBytes(dir.File("out.ovgfx"));
    TRef<TImage> image = Load(file, u"out.ovgfx");
    ASSERT_TRUE(image);
    TBitmap* bitmap = GetImageBitmap(image.Get());
    ASSERT_NE(bitmap, nullptr);
    if (c.green) {
      EXPECT_EQ(bitmap->Width(), 8);
      EXPECT_TRUE(AllPixels(bitmap, 0xFF00FF00));
      continue;
    }
    ASSERT_EQ(bitmap->Width(), p.Width);
    ASSERT_EQ(bitmap->Height(), p.Height);
    for (int32_t y = 0; y < p.Height; ++y)
      for (int32_t x = 0; x < p.Width; ++x) {
        const uint32_t v = PixelAt(bitmap, x, y);
        // The picture stores red, green, blue, while the pixel value has red in bits 16 to 23.
        // Alpha is left out of the comparison, as the source picture has none.
        EXPECT_EQ((v >> 16) & 0xFF, p.At(x, y, 0));
        EXPECT_EQ((v >> 8) & 0xFF, p.At(x, y, 1));
        EXPECT_EQ(v & 0xFF, p.At(x, y, 2));
      }
  }
}
#endif

}  // namespace in_SysGfxLoaderTest
