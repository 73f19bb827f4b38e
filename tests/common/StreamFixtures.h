// Small helpers shared by the stream tests: memory streams over bytes,
// reading a stream to its end, and zlib's own compressor as the producer of
// compressed fixtures.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "foundation/ovStream.h"

namespace testing_streams {

using Bytes = std::vector<uint8_t>;

inline TRef<TMemoryStream> MemoryWith(const Bytes& bytes) {
  auto s = MakeRef<TMemoryStream>();
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// Reads in pieces of `chunk` bytes until a read gives nothing.
inline Bytes ReadAll(TStream* s, int32_t chunk) {
  Bytes out;
  Bytes buf(static_cast<size_t>(chunk));
  for (;;) {
    const int32_t n = s->Read(buf.data(), chunk);
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

// windowBits 15: zlib format; -15: raw deflate.
inline Bytes Deflate(const Bytes& data, int windowBits, const Bytes* dictionary = nullptr) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (dictionary) deflateSetDictionary(&zs, dictionary->data(), static_cast<uInt>(dictionary->size()));
  Bytes out(deflateBound(&zs, data.size()) + 16);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace testing_streams
