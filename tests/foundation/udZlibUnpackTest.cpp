// The inflate streams, fed with data that zlib itself compressed, with
// damaged copies of it, and through a window of a larger stream.
#include <gtest/gtest.h>

#include <algorithm>

#include <zlib.h>

#include <chrono>
#include <vector>

#include "foundation/ovStreamUtils.h"
#include "foundation/udZlibUnpack.h"
#include "common/StreamFixtures.h"

namespace in_udZlibUnpackTest {

namespace {

using namespace testing_streams;
using udZlibUnpack::TInflateStream;

Bytes Payload(size_t n) {
  Bytes b(n);
  uint32_t x = 777;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // Mostly a small alphabet so that it compresses, now and then anything.
    b[i] = (x >> 28) == 0 ? static_cast<uint8_t>(x >> 20) : static_cast<uint8_t>('a' + (x >> 29));
  }
  return b;
}

String ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EZDecompressionError& e) {
    return e.Message();
  }
  return u"(no error)";
}

}  // namespace

TEST(ZDecompressionStream, ReadsInSmallPiecesToTheEnd) {
  const Bytes data = Payload(100000);
  auto z = MakeRef<TZDecompressionStream>(MemoryWith(Deflate(data, 15)));
  EXPECT_EQ(z->GetSize(), -1);
  EXPECT_EQ(ReadAll(z.Get(), 10), data);
  EXPECT_EQ(z->GetPosition(), 100000);
  uint8_t b[10];
  EXPECT_EQ(z->Read(b, 10), 0);
  EXPECT_EQ(z->Read(b, 10), 0);
}

TEST(ZDecompressionStream, SeeksForwardRewindsAndRefusesBackwards) {
  const Bytes data = Payload(30000);
  auto z = MakeRef<TZDecompressionStream>(MemoryWith(Deflate(data, 15)));
  z->SetPosition(0);  // a fresh stream at 0: nothing to do
  uint8_t b[16];
  ASSERT_EQ(z->Read(b, 16), 16);

  z->SetPosition(20000);  // forward: skips
  EXPECT_EQ(z->GetPosition(), 20000);
  EXPECT_EQ(z->ReadByte(), data[20000]);

  z->SetPosition(z->GetPosition());  // the current position: no change
  EXPECT_EQ(z->Seek(0, 1), 20001);
  EXPECT_EQ(z->ReadByte(), data[20001]);

  EXPECT_EQ(ErrorOf([&] { z->SetPosition(100); }), u"Invalid ZStream operation!");
  EXPECT_EQ(ErrorOf([&] { z->Seek(-1, 1); }), u"Invalid ZStream operation!");
  EXPECT_EQ(ErrorOf([&] { z->Seek(5, 2); }), u"Invalid ZStream operation!");

  z->SetPosition(0);  // rewind
  EXPECT_EQ(z->GetPosition(), 0);
  ASSERT_EQ(z->Read(b, 16), 16);
  EXPECT_TRUE(std::equal(b, b + 16, data.begin()));

  EXPECT_EQ(z->Seek(100, 1), 116);
  EXPECT_EQ(z->ReadByte(), data[116]);
  EXPECT_EQ(z->Seek(0, 2), 30000);  // to the end

  // Skipping over the end of the data.
  z->SetPosition(0);
  EXPECT_THROW(z->SetPosition(30001), EStreamReadError);
  EXPECT_EQ(ErrorOf([&] { z->WriteByte(1); }), u"Invalid ZStream operation!");
}

TEST(ZDecompressionStream, KeepsItsPlaceWhenOthersMoveTheSource) {
  // The compressed data sit behind a prefix and before a tail of other data.
  const Bytes data = Payload(200000);
  const Bytes z1 = Deflate(data, 15);
  Bytes file(1000 + z1.size() + 500, 0xBB);
  std::fill_n(file.begin(), 1000, 0xAA);
  std::copy(z1.begin(), z1.end(), file.begin() + 1000);
  auto source = MemoryWith(file);
  source->SetPosition(1000);
  auto z = MakeRef<TZDecompressionStream>(source);
  int blocks = 0;
  z->OnProgress = [&](TCustomZStream* sender) {
    EXPECT_EQ(sender, z.Get());
    ++blocks;
  };
  Bytes out;
  Bytes buf(4096);
  for (;;) {
    source->SetPosition(7);  // another user of the source
    const int32_t n = z->Read(buf.data(), 4096);
    if (n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  EXPECT_EQ(out, data);
  EXPECT_GE(blocks, 1);
  EXPECT_LE(blocks, static_cast<int>(z1.size() / 65536 + 1));

  // Rewinding starts again where the stream was created.
  z->SetPosition(0);
  source->SetPosition(0);
  EXPECT_EQ(ReadAll(z.Get(), 5000), data);
}

TEST(ZDecompressionStream, ThroughAWindowAndACipher) {
  // An entry of a container: zlib data enciphered, inside a larger file.
  const Bytes data = Payload(70000);
  const Bytes packed = Deflate(data, 15);
  const std::string key = "k3y";
  Bytes file(33, 0x11);
  for (size_t p = 0; p < packed.size(); ++p) file.push_back(packed[p] ^ static_cast<uint8_t>(key[p % 3]));
  file.insert(file.end(), 40, 0x22);
  auto window = MakeRef<TPartialStream>(MemoryWith(file), 33, static_cast<int64_t>(packed.size()), true);
  auto crypt = MakeRef<TCryptStream>(window, true, key);
  auto z = MakeRef<TZDecompressionStream>(crypt);
  EXPECT_EQ(ReadAll(z.Get(), 999), data);
}

TEST(ZDecompressionStream, DamagedDataFailsFast) {
  const Bytes data = Payload(50000);
  const Bytes good = Deflate(data, 15);
  Bytes badChecksum = good;
  badChecksum[badChecksum.size() - 2] ^= 0x40;
  Bytes corrupt = good;
  corrupt[2] = 0x07;  // a final block of the reserved type 3
  const Bytes dictionary{'v', 'e', 'k'};
  struct Case {
    const char* name;
    Bytes bytes;
    const char16_t* error;
  } cases[] = {
      {"bad checksum", badChecksum, u"data error"},
      {"reserved block type", corrupt, u"data error"},
      {"bad header", {0x78, 0x9A, 0x00, 0x01}, u"data error"},
      {"preset dictionary", Deflate(data, 15, &dictionary), u"need dictionary"},
      {"preset dictionary header", {0x78, 0xBB, 0x01, 0x02, 0x03, 0x04, 0x05}, u"need dictionary"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto z = MakeRef<TZDecompressionStream>(MemoryWith(c.bytes));
    EXPECT_EQ(ErrorOf([&] { ReadAll(z.Get(), 4096); }), c.error) << c.name;
    // Reading again fails again instead of spinning.
    EXPECT_EQ(ErrorOf([&] { ReadAll(z.Get(), 4096); }), c.error) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
  }

  // Truncated data: a short read, which the typed reads turn into an error.
  auto truncated = MakeRef<TZDecompressionStream>(MemoryWith(Bytes(good.begin(), good.begin() + good.size() / 2)));
  const Bytes part = ReadAll(truncated.Get(), 1000);
  EXPECT_GT(part.size(), 0u);
  EXPECT_LT(part.size(), data.size());
  EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin()));
  EXPECT_THROW(truncated->ReadDWord(), EStreamReadError);
}

TEST(InflateStream, RawDeflateOfAKnownSize) {
  const Bytes data = Payload(100000);
  auto source = MemoryWith(Deflate(data, -15));
  auto z = MakeRef<TInflateStream>(source, 100000);
  int blocks = 0;
  z->OnProgress = [&](TCustomZStream*) { ++blocks; };
  EXPECT_EQ(z->GetSize(), 100000);
  z->SetPosition(0);  // a fresh stream: costs nothing
  EXPECT_EQ(blocks, 0);

  Bytes buf(1000);
  ASSERT_EQ(z->Read(buf.data(), 1000), 1000);
  // The position is the true one, so setting it changes nothing.
  EXPECT_EQ(z->GetPosition(), 1000);
  EXPECT_EQ(z->GetRemaining(), 99000);
  z->SetPosition(z->GetPosition());
  EXPECT_EQ(z->ReadByte(), data[1000]);

  // Two rewinds in a row read the source again once.
  z->SetPosition(0);
  z->SetPosition(0);
  const int before = blocks;
  EXPECT_EQ(ReadAll(z.Get(), 7777), data);
  EXPECT_EQ(blocks - before, (source->GetSize() + 65535) / 65536);

  EXPECT_EQ(ErrorOf([&] { z->SetSize(5); }), u"Invalid ZStream operation!");
  EXPECT_EQ(ErrorOf([&] { z->SetPosition(10); }), u"Invalid ZStream operation!");
}

TEST(InflateStream, CorruptRawDataRaisesDataError) {
  Bytes raw = Deflate(Payload(20000), -15);
  raw[0] = 0x07;
  auto z = MakeRef<TInflateStream>(MemoryWith(raw), 20000);
  EXPECT_EQ(ErrorOf([&] { ReadAll(z.Get(), 512); }), u"data error");
}

}  // namespace in_udZlibUnpackTest
