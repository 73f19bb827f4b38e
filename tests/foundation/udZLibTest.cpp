// zlib errors and the one-call inflater, fed with data that zlib itself
// compressed (zlib format and raw deflate) and with damaged copies of it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <vector>

#include "foundation/udZLib.h"
#include "common/StreamFixtures.h"

namespace in_udZLibTest {

namespace {

using namespace testing_streams;

// Text-like data that compresses into several deflate blocks.
Bytes Payload(size_t n) {
  static const char* words[] = {"slide ", "show ", "music ", "frame ", "orvane ", "picture ", "\r\n", "0123 "};
  Bytes b;
  uint32_t x = 12345;
  while (b.size() < n) {
    // A fixed seed gives the same data on every run. The word is picked from the upper bits,
    // because the low bits of such a generator repeat after a few steps.
    x = x * 1103515245u + 12345u;
    const char* w = words[(x >> 16) % 8];
    while (*w && b.size() < n) b.push_back(static_cast<uint8_t>(*w++));
    // A stray byte now and then breaks up the runs of words.
    if ((x >> 8) % 5 == 0 && b.size() < n) b.push_back(static_cast<uint8_t>(x >> 24));
  }
  return b;
}
// A destination that takes only so many bytes.
class TLimitedStream : public TMemoryStream {
 public:
  explicit TLimitedStream(int64_t limit) : limit_(limit) {}
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override {
    // Cuts the count to the room left and returns the smaller number without raising: with 39000
    // of 40000 bytes held, a write of 5000 stores 1000.
    count = static_cast<int32_t>(std::min<int64_t>(count, limit_ - size_));
    return TMemoryStream::WriteData(buffer, offset, count);
  }

 private:
  int64_t limit_;
};

// Returns a marker text when nothing is raised, so a missing error shows up in the comparison.
// Exceptions of other types pass through and fail the test.
String InflateError(const Bytes& compressed) {
  auto source = MemoryWith(compressed);
  auto dest = MakeRef<TMemoryStream>();
  auto inflator = MakeRef<TInflator>();
  try {
    inflator->Inflate(source.Get(), dest.Get());
  } catch (const EZDecompressionError& e) {
    return e.Message();
  }
  return u"(no error)";
}

}  // namespace

TEST(ZLib, ZCheckRaisesWithZlibsTexts) {
  // Codes without a text of their own, such as -7 and -100, still raise, with an empty message.
  struct Case {
    int code;
    const char16_t* text;
  } cases[] = {{-1, u"file error"},          {-2, u"stream error"},        {-3, u"data error"},
               {-4, u"insufficient memory"}, {-5, u"buffer error"},        {-6, u"incompatible version"},
               {-7, u""},                    {-100, u""}};
  for (const auto& c : cases) {
    try {
      ZCheck(c.code);
      // Records the failure without leaving the test, so the remaining codes are still tried.
      ADD_FAILURE() << c.code;
    } catch (const EZDecompressionError& e) {
      EXPECT_EQ(e.Message(), c.text) << c.code;
      EXPECT_STREQ(e.ClassName(), "EZDecompressionError");
    }
  }
  EXPECT_EQ(ZCheck(Z_OK), Z_OK);
  EXPECT_EQ(ZCheck(Z_STREAM_END), Z_STREAM_END);
  EXPECT_EQ(ZCheck(Z_NEED_DICT), Z_NEED_DICT);
  // Z_NEED_DICT is positive and passes ZCheck as a normal result, but for inflating it is an
  // error.
  EXPECT_THROW(ZCheckInflate(Z_NEED_DICT), EZDecompressionError);
  EXPECT_THROW(ZCheckInflate(Z_DATA_ERROR), EZLibError);
  EXPECT_EQ(ZCheckInflate(Z_STREAM_END), Z_STREAM_END);
  EXPECT_EQ(ZLibVersionCached(), zlibVersion());
}

TEST(Inflator, InflatesZlibFormatAndRawDeflate) {
  const Bytes data = Payload(200000);
  // 15 writes the zlib header and checksum, -15 bare deflate data. Inflate is not told which one
  // it gets and has to find out from the data.
  for (int windowBits : {15, -15}) {
    auto source = MemoryWith(Deflate(data, windowBits));
    auto dest = MakeRef<TMemoryStream>();
    auto inflator = MakeRef<TInflator>();
    int progress = 0;
    inflator->OnProgress = [&](TInflator* sender) {
      EXPECT_EQ(sender, inflator.Get());
      ++progress;
    };
    inflator->Inflate(source.Get(), dest.Get());
    EXPECT_EQ(Bytes(dest->Bytes().begin(), dest->Bytes().end()), data) << windowBits;
    // At least one call per 32 KiB written.
    EXPECT_GE(progress, 200000 / 32768) << windowBits;
  }
  // Empty payloads in both forms.
  for (int windowBits : {15, -15}) {
    auto dest = MakeRef<TMemoryStream>();
    MakeRef<TInflator>()->Inflate(MemoryWith(Deflate({}, windowBits)).Get(), dest.Get());
    EXPECT_EQ(dest->GetSize(), 0);
  }
}

TEST(Inflator, DamagedPayloadsRaiseTheirError) {
  const Bytes data = Payload(50000);
  const Bytes zlibData = Deflate(data, 15);
  const Bytes raw = Deflate(data, -15);

  Bytes badChecksum = zlibData;
  // The last byte belongs to the checksum, so the deflate data stay intact and only the final
  // comparison can fail.
  badChecksum.back() ^= 0x01;
  Bytes corruptBlock = raw;
  // In binary 111: the lowest bit marks the final block, the next two give the type.
  corruptBlock[0] = 0x07;  // final block of the reserved type 3
  const Bytes dictionary{'s', 'h', 'o', 'w'};

  // Input that stops too early is a buffer error, even if only the 4 checksum bytes are lacking;
  // input that contradicts itself is a data error. In the header 0x78 0xBB, bit 0x20 of the second
  // byte announces a preset dictionary.
  struct Case {
    const char* name;
    Bytes bytes;
    const char16_t* error;
  } cases[] = {
      {"truncated zlib", Bytes(zlibData.begin(), zlibData.begin() + zlibData.size() / 2), u"buffer error"},
      {"truncated raw", Bytes(raw.begin(), raw.end() - 10), u"buffer error"},
      {"no checksum", Bytes(zlibData.begin(), zlibData.end() - 4), u"buffer error"},
      {"empty", {}, u"buffer error"},
      {"bad checksum", badChecksum, u"data error"},
      {"reserved block type", corruptBlock, u"data error"},
      {"preset dictionary (zlib)", Deflate(data, 15, &dictionary), u"need dictionary"},
      {"preset dictionary header", {0x78, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03}, u"need dictionary"},
  };
  for (const auto& c : cases) EXPECT_EQ(InflateError(c.bytes), c.error) << c.name;
}

TEST(Inflator, ADestinationThatRefusesBytesIsABufferError) {
  const Bytes data = Payload(100000);
  auto inflator = MakeRef<TInflator>();
  auto dest = MakeRef<TLimitedStream>(40000);
  try {
    inflator->Inflate(MemoryWith(Deflate(data, 15)).Get(), dest.Get());
    FAIL() << "no error";
  } catch (const EZDecompressionError& e) {
    EXPECT_EQ(e.Message(), u"buffer error");
  }
  // What was accepted before the error stays in the destination.
  EXPECT_EQ(dest->GetSize(), 40000);
  // The inflater is usable again afterwards.
  auto full = MakeRef<TMemoryStream>();
  // The same object now gets raw deflate after zlib data, so neither the failed run nor its format
  // may linger.
  inflator->Inflate(MemoryWith(Deflate(data, -15)).Get(), full.Get());
  EXPECT_EQ(full->GetSize(), 100000);
}

}  // namespace in_udZLibTest
