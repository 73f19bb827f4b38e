// Stream adapters: the block cache, the window and the position-keyed XOR
// cipher, each checked against a direct model of the bytes it must give.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/ovStreamUtils.h"
#include "common/StreamFixtures.h"

namespace in_ovStreamUtilsTest {

namespace {

using namespace testing_streams;

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// platform. Tests that need unlike data pass different seeds.
Bytes Pattern(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// A memory source that counts the calls made to it and may hold fewer bytes
// than it claims (as a sequential or damaged source does).
class TCountingStream : public TMemoryStream {
 public:
  explicit TCountingStream(const std::vector<uint8_t>& bytes) {
    // Writing leaves the position at the end, hence the rewind after it. Neither step passes
    // through ReadData, so both counters start at 0.
    if (!bytes.empty()) Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    SetPosition(0);
  }
  int reads = 0;
  int64_t bytesRead = 0;
  int64_t claimedSize = -2;

  int64_t GetSize() override { return claimedSize == -2 ? TMemoryStream::GetSize() : claimedSize; }
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    ++reads;
    const int32_t n = TMemoryStream::ReadData(buffer, offset, count);
    // Adds what was delivered, not what was asked, so the total shows whether a byte was fetched
    // twice even when a read at the end comes back short.
    bytesRead += n;
    return n;
  }
};
// Passes only if the call raises an assertion that names this module. Any other exception escapes
// and fails the test, and a missing one is recorded without stopping the checks that follow.
template <typename F>
void ExpectAssertionOf(F&& f) {
  try {
    f();
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Module(), "ovStreamUtils");
  }
}

template <typename F>
void ExpectStreamError(F&& f, const String& message) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

}  // namespace

// --- Cipher ----------------------------------------------------------------

TEST(CryptStream, MatchesTheXorModelForAnyChunking) {
  const Bytes plain = Pattern(1000, 7);
  const std::string key = "K\x01\xFF";
  // The key byte is chosen by the absolute position, p modulo 3 here, and not by the place within
  // a call. That is why any chunking and any seek must give the same bytes.
  auto model = [&](size_t p) { return static_cast<uint8_t>(plain[p] ^ static_cast<uint8_t>(key[p % key.size()])); };
  auto crypt = MakeRef<TCryptStream>(MakeRef<TCountingStream>(plain), true, key);

  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    const int64_t start = rng() % 1000;
    const int32_t count = static_cast<int32_t>(rng() % 60) + 1;
    crypt->SetPosition(start);
    // The five leading bytes and the 0xEE filling reveal a read that ignores the offset and writes
    // from the buffer's start.
    Bytes buf(static_cast<size_t>(count) + 5, 0xEE);
    const int32_t n = crypt->ReadData(buf, 5, count);
    // Near the end the count is cut: a request for 60 bytes at 990 yields 10.
    ASSERT_EQ(n, std::min<int64_t>(count, 1000 - start));
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(buf[5 + i], model(start + i)) << start << "+" << i;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(buf[i], 0xEE);  // outside the offset untouched
  }

  // Source bytes 4..9 in one call and in six single calls agree; position 4
  // starts with the key's second byte.
  crypt->SetPosition(4);
  uint8_t whole[6];
  ASSERT_EQ(crypt->Read(whole, 6), 6);
  crypt->SetPosition(4);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(crypt->ReadByte(), whole[i]);
  EXPECT_EQ(whole[0], plain[4] ^ 0x01);
}

TEST(CryptStream, WritingEnciphersWithoutTouchingTheCallersBuffer) {
  const std::string key = "secret-key";
  auto target = MakeRef<TMemoryStream>();
  auto writer = MakeRef<TCryptStream>(target, false, key);
  const Bytes plain = Pattern(333, 9);
  Bytes copy = plain;
  // One byte goes out alone, so the bulk write starts at stream position 1 and must continue with
  // the key's second byte. Buffer offset 1 keeps the plain bytes aligned with their positions.
  writer->WriteByte(plain[0]);
  EXPECT_EQ(writer->WriteData(copy, 1, 332), 332);
  EXPECT_EQ(copy, plain);
  for (size_t p = 0; p < plain.size(); ++p) {
    ASSERT_EQ(target->Data()[p], plain[p] ^ static_cast<uint8_t>(key[p % key.size()]));
  }
  // A second stream with the same key reads the plain bytes back.
  target->SetPosition(0);
  auto reader = MakeRef<TCryptStream>(target, false, key);
  EXPECT_EQ(ReadAll(reader.Get(), 17), plain);
  EXPECT_EQ(writer->WriteData(copy, 300, 100), 33);  // cut to the buffer
}

// The cipher treats a bad offset as a caller's error: an offset of 4 in a 4-byte buffer asserts,
// and so does a negative one. The memory stream answers 0 for the first and reads from 0 for the
// second, so the two are not interchangeable here.
TEST(CryptStream, ProgrammingErrorsAssert) {
  auto source = MakeRef<TMemoryStream>();
  ExpectAssertionOf([&] { MakeRef<TCryptStream>(nullptr, false, "k"); });
  ExpectAssertionOf([&] { MakeRef<TCryptStream>(source, false, ""); });
  auto crypt = MakeRef<TCryptStream>(source, false, "k");
  Bytes buf(4);
  ExpectAssertionOf([&] { crypt->ReadData(buf, 4, 1); });
  ExpectAssertionOf([&] { crypt->ReadData(buf, -1, 1); });
  ExpectAssertionOf([&] { crypt->WriteData(buf, 7, 1); });
}

// --- Window ----------------------------------------------------------------

TEST(PartialStream, ExposesItsWindowOfTheSource) {
  const Bytes data = Pattern(300, 2);
  auto source = MakeRef<TCountingStream>(data);
  auto window = MakeRef<TPartialStream>(source, 50, 100, false);
  EXPECT_EQ(window->GetSize(), 100);
  EXPECT_EQ(window->GetPosition(), 0);
  // Creating the window already moves the source to the window's start; no seek is needed before
  // the first read.
  EXPECT_EQ(source->GetPosition(), 50);
  EXPECT_EQ(ReadAll(window.Get(), 7), Bytes(data.begin() + 50, data.begin() + 150));
  EXPECT_EQ(window->GetPosition(), 100);

  int progress = 0;
  window->SetProgress([&](TPartialStream* sender) {
    EXPECT_EQ(sender, window.Get());
    ++progress;
  }, 10);
  EXPECT_EQ(window->BlockSize(), 256);  // clamped
  window->SetPosition(95);
  uint8_t buf[10];
  // From 95 only 5 of the window's 100 bytes are left, although the source goes on to 300. The
  // read is cut to them and needs a single source call, hence one progress call.
  EXPECT_EQ(window->Read(buf, 10), 5);
  EXPECT_EQ(progress, 1);
  EXPECT_EQ(Bytes(buf, buf + 5), Bytes(data.begin() + 145, data.begin() + 150));

  // Other users may move the source: the window follows it.
  source->SetPosition(60);
  // The window's position is worked out from the source's, 60 - 50 = 10, so sharing a source
  // between adapters moves them all.
  EXPECT_EQ(window->GetPosition(), 10);
  EXPECT_EQ(window->ReadByte(), data[60]);
}

TEST(PartialStream, CallsProgressOncePerSourceCall) {
  const Bytes data = Pattern(5000, 4);
  auto source = MakeRef<TCountingStream>(data);
  auto window = MakeRef<TPartialStream>(source, 1000, 4000, false);
  int progress = 0;
  window->SetProgress([&](TPartialStream*) { ++progress; }, 300);
  Bytes buf(1000);
  EXPECT_EQ(window->Read(buf.data(), 1000), 1000);
  EXPECT_EQ(source->reads, 4);  // 300 + 300 + 300 + 100
  EXPECT_EQ(progress, 4);
  EXPECT_EQ(buf, Bytes(data.begin() + 1000, data.begin() + 2000));
  // Without a callback the requested block size is ignored: 5 is not raised to the minimum of 256
  // but gives way to 32768.
  window->SetProgress(nullptr, 5);
  EXPECT_EQ(window->BlockSize(), 32768);
}

TEST(PartialStream, BoundsAndErrors) {
  auto source = MakeRef<TMemoryStream>();
  const Bytes data = Pattern(100, 5);
  source->Write(data.data(), 100);

  // A window of size 0 at the end reads nothing.
  auto empty = MakeRef<TPartialStream>(source, 100, 0, false);
  uint8_t b[4];
  EXPECT_EQ(empty->Read(b, 4), 0);

  struct Case {
    int64_t offset, size;
  } bad[] = {{50, 51}, {101, 0}, {-1, 10}, {10, -5}, {INT64_MAX, INT64_MAX}, {1, INT64_MAX}};
  for (const auto& c : bad) {
    ExpectStreamError([&] { MakeRef<TPartialStream>(source, c.offset, c.size, false); },
                      u"Insufficient Source Size");
  }

  // Unlike a memory stream, a window raises on a position outside 0 to 20 instead of clamping it.
  // 20 itself is allowed as the end, where reading returns 0.
  auto window = MakeRef<TPartialStream>(source, 10, 20, false);
  ExpectStreamError([&] { window->SetPosition(-1); }, u"Incorrect Position");
  ExpectStreamError([&] { window->SetPosition(21); }, u"Incorrect Position");
  ExpectStreamError([&] { window->SetSize(5); }, u"Stream Cannot be resized");
  window->SetPosition(20);
  EXPECT_EQ(window->Read(b, 4), 0);
  EXPECT_EQ(window->GetRemaining(), 0);
}

TEST(PartialStream, WritesStayInsideTheWindow) {
  const Bytes data = Pattern(200, 6);
  auto source = MakeRef<TMemoryStream>();
  source->Write(data.data(), 200);
  auto window = MakeRef<TPartialStream>(source, 50, 100, false);

  const Bytes ones(30, 1);
  window->SetPosition(90);
  // The window ends at source byte 150, so from position 90 only 10 of the 30 bytes fit; the rest
  // is reported as not written.
  EXPECT_EQ(window->Write(ones.data(), 30), 10);

  // A copy into the window also stops at its end (what follows it in the
  // source is not overwritten).
  auto other = MakeRef<TMemoryStream>();
  const Bytes twos(40, 2);
  other->Write(twos.data(), 40);
  other->SetPosition(0);
  window->SetPosition(80);
  EXPECT_EQ(window->CopyFrom(other.Get(), 40), 20);

  // The copy from window position 80 covers source bytes 130 to 149 and hides the ones written at
  // 140 to 149. Only that range may differ, so a spill from either write would show from 150 on.
  Bytes expected = data;
  std::fill(expected.begin() + 130, expected.begin() + 150, 2);
  EXPECT_EQ(Bytes(source->Bytes().begin(), source->Bytes().end()), expected);
}

TEST(PartialStream, CipherOverAWindowIsKeyedByTheWindowPosition) {
  // The container's layout: an enciphered entry inside a larger file.
  const Bytes plain = Pattern(500, 8);
  const std::string key = "0123456789abcdef!";
  Bytes file = Pattern(37, 9);
  for (size_t p = 0; p < plain.size(); ++p) file.push_back(plain[p] ^ static_cast<uint8_t>(key[p % key.size()]));
  const Bytes tail = Pattern(20, 10);
  file.insert(file.end(), tail.begin(), tail.end());

  // The window makes the entry's first byte position 0 for the cipher. Position 123 uses key index
  // 123 % 17 = 4; keyed by the file offset 160 it would be 7, and the bytes would come out wrong.
  auto window = MakeRef<TPartialStream>(MakeRef<TCountingStream>(file), 37, 500, true);
  auto entry = MakeRef<TCryptStream>(window, true, key);
  EXPECT_EQ(ReadAll(entry.Get(), 33), plain);
  entry->SetPosition(123);
  EXPECT_EQ(entry->ReadByte(), plain[123]);
}

// --- Cache -----------------------------------------------------------------

TEST(CachedReadStream, ReadsEachBlockOnceInAnyOrder) {
  const Bytes data = Pattern(1000, 11);
  auto source = MakeRef<TCountingStream>(data);
  auto cached = MakeRef<TCachedReadStream>(source, false, 10);
  // The requested block size of 10 is raised to the minimum of 64.
  EXPECT_EQ(cached->BlockSize(), 64);
  EXPECT_EQ(cached->GetSize(), 1000);

  // Backwards in pieces, then forwards: one source read per block.
  Bytes back(1000);
  // Walks down from 970 in steps of 30. The last step has p = -20, so it starts at 0 and wants
  // only -20 + 30 = 10 bytes, which completes the 1000 without overlap.
  for (int64_t p = 1000 - 30; p >= -29; p -= 30) {
    const int64_t from = std::max<int64_t>(p, 0);
    cached->SetPosition(from);
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(30, p + 30 - from));
    ASSERT_EQ(cached->Read(back.data() + from, want), want);
  }
  EXPECT_EQ(back, data);
  cached->SetPosition(0);
  EXPECT_EQ(ReadAll(cached.Get(), 77), data);
  // The second pass adds no reads, since every block is already held. The last block delivers 1000
  // - 960 = 40 bytes, yet the cache is sized in whole blocks: 16 * 64 = 1024.
  EXPECT_EQ(source->reads, 16);  // ceil(1000 / 64)
  EXPECT_EQ(source->bytesRead, 1000);
  EXPECT_EQ(cached->CacheSize(), 1024);
}

TEST(CachedReadStream, RandomAccessMatchesTheSource) {
  const Bytes data = Pattern(5000, 12);
  auto cached = MakeRef<TCachedReadStream>(MakeRef<TCountingStream>(data), true, 100);
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    // Goes up to 5099, so some positions lie beyond the end and must be clamped to 5000.
    const int64_t start = rng() % 5100;
    const int32_t count = static_cast<int32_t>(rng() % 700);
    cached->SetPosition(start);
    const int64_t at = cached->GetPosition();
    ASSERT_EQ(at, std::min<int64_t>(start, 5000));
    // The extra byte makes room for offset 1. With a count of 0 the offset equals the buffer's
    // length, and the read must return 0 without raising.
    Bytes buf(static_cast<size_t>(count) + 1);
    const int32_t n = cached->ReadData(buf, 1, count);
    ASSERT_EQ(n, std::min<int64_t>(count, 5000 - at));
    ASSERT_TRUE(std::equal(buf.begin() + 1, buf.begin() + 1 + n, data.begin() + at));
    ASSERT_EQ(cached->GetPosition(), at + n);
  }
}

TEST(CachedReadStream, ASourceShortOfItsSizeGivesOnlyLoadedBytes) {
  const Bytes data = Pattern(700, 13);
  auto source = MakeRef<TCountingStream>(data);
  source->claimedSize = 1000;
  auto cached = MakeRef<TCachedReadStream>(source, false, 64);
  Bytes buf(1000, 0);
  cached->SetPosition(600);
  // The source claims 1000 bytes but ends at 700, so 300 asked from 600 yield 100. The result and
  // the position follow the bytes actually loaded; otherwise cache space that was not filled would
  // be handed out as data.
  EXPECT_EQ(cached->Read(buf.data(), 300), 100);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, data.begin() + 600));
  EXPECT_EQ(cached->GetPosition(), 700);
  EXPECT_EQ(cached->Read(buf.data(), 300), 0);
  cached->SetPosition(0);
  EXPECT_EQ(cached->Read(buf.data(), 1000), 700);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 700, data.begin()));
}

TEST(CachedReadStream, PositionBeyondTheEndStopsAtTheEnd) {
  auto cached = MakeRef<TCachedReadStream>(MakeRef<TCountingStream>(Pattern(100, 14)), true, 64);
  cached->SetPosition(250);
  EXPECT_EQ(cached->GetPosition(), 100);
  uint8_t b[8];
  EXPECT_EQ(cached->Read(b, 8), 0);
  cached->SetPosition(96);
  EXPECT_EQ(cached->Read(b, 8), 4);
  // Clearing forgets the cache; reading afterwards loads again.
  cached->Clear();
  cached->SetPosition(0);
  EXPECT_EQ(cached->Read(b, 8), 8);
}

TEST(CachedReadStream, ASourceTooLargeToCacheRaises) {
  auto source = MakeRef<TCountingStream>(Pattern(10, 15));
  source->claimedSize = int64_t(1) << 62;
  auto cached = MakeRef<TCachedReadStream>(source, false, 64);
  // Seeking is what needs the cache to reach that far, so the error comes from SetPosition and not
  // from the constructor. It must leave the stream usable at its old position: the next read gives
  // 4 bytes with the first source call of all.
  EXPECT_THROW(cached->SetPosition(source->claimedSize - 4), EStreamError);
  uint8_t b[4];
  EXPECT_EQ(cached->Read(b, 4), 4);
  EXPECT_EQ(source->reads, 1);
}

TEST(CachedReadStream, ProgrammingErrorsAssert) {
  // A block size of 0 is refused outright, while a small positive one is raised to the minimum.
  ExpectAssertionOf([] { MakeRef<TCachedReadStream>(nullptr, false, 64); });
  ExpectAssertionOf([] { MakeRef<TCachedReadStream>(MakeRef<TMemoryStream>(), true, 0); });
}

TEST(StreamAdapters, OwnedSourcesAreReleasedWithTheAdapter) {
  auto source = MakeRef<TMemoryStream>();
  source->Write("abcdef", 6);
  {
    auto window = MakeRef<TPartialStream>(source, 0, 6, false);
    auto crypt = MakeRef<TCryptStream>(window, true, "x");
    auto cached = MakeRef<TCachedReadStream>(crypt, true, 64);
    // The test's own reference and the window's; the cipher and the cache hold the adapter below
    // them, not the source. When the scope ends the chain lets go in turn and only the test's
    // reference is left.
    EXPECT_EQ(source->RefCount(), 2);
  }
  EXPECT_EQ(source->RefCount(), 1);
}

}  // namespace in_ovStreamUtilsTest
