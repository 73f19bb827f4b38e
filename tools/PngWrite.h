// An 8-bit RGBA PNG writer for the developer tools (the player itself never
// writes PNG).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace pngwrite {

inline void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

inline void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBE32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A PNG of top-down RGBA rows (each width x 4 bytes, filter type 0); false
// when compression fails.
inline bool EncodePng(int32_t width, int32_t height, const std::vector<uint8_t>& rgba, std::vector<uint8_t>& out) {
  std::vector<uint8_t> raw;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  raw.reserve((rowBytes + 1) * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row = rgba.begin() + static_cast<std::ptrdiff_t>(rowBytes * static_cast<size_t>(y));
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
  packed.resize(packedSize);

  out = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<uint8_t> header;
  PutBE32(header, static_cast<uint32_t>(width));
  PutBE32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, not interlaced
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  return true;
}

// Writes top-down RGBA rows as a PNG file: 0, or the tools' exit code 5
// with error set when encoding or writing failed.
inline int WritePngFile(int32_t width, int32_t height, const std::vector<uint8_t>& rgba, const std::string& name,
                        std::string& error) {
  std::vector<uint8_t> png;
  if (!EncodePng(width, height, rgba, png)) {
    error = "PNG encoding failed";
    return 5;
  }
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!out) {
    error = "cannot write " + name;
    return 5;
  }
  return 0;
}

// Writes an 8-bit RGBA PNG to a file row by row (filter type 0), so that
// no copy of the picture is held: the rows are compressed as they come and
// the compressed data leaves in IDAT chunks of at most 64 KiB.
class TPngRowWriter {
 public:
  TPngRowWriter() = default;
  TPngRowWriter(const TPngRowWriter&) = delete;
  TPngRowWriter& operator=(const TPngRowWriter&) = delete;
  ~TPngRowWriter() {
    if (started_) deflateEnd(&z_);
  }

  // The signature and the header; false when the file cannot take them or
  // compression cannot start.
  bool Begin(std::FILE* file, int32_t width, int32_t height) {
    file_ = file;
    if (deflateInit(&z_, 6) != Z_OK) return false;
    started_ = true;
    buffer_.resize(kChunk);
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (std::fwrite(kSignature, 1, 8, file_) != 8) return false;
    std::vector<uint8_t> header;
    PutBE32(header, static_cast<uint32_t>(width));
    PutBE32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, not interlaced
    return WriteChunk("IHDR", header.data(), header.size());
  }
  // One row of width x 4 bytes, top row first.
  bool Row(const uint8_t* rgba, size_t bytes) {
    const uint8_t filter = 0;
    return Feed(&filter, 1, Z_NO_FLUSH) && Feed(rgba, bytes, Z_NO_FLUSH);
  }
  // The rest of the compressed data and the end chunk; false when any
  // write failed.
  bool End() {
    if (!Feed(nullptr, 0, Z_FINISH) || !Flush()) return false;
    return WriteChunk("IEND", nullptr, 0) && std::fflush(file_) == 0;
  }

 private:
  static constexpr size_t kChunk = 65536;

  bool WriteChunk(const char* type, const uint8_t* data, size_t size) {
    std::vector<uint8_t> head;
    PutBE32(head, static_cast<uint32_t>(size));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, head.data() + 4, 4);
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    std::vector<uint8_t> tail;
    PutBE32(tail, static_cast<uint32_t>(crc));
    return std::fwrite(head.data(), 1, 8, file_) == 8 && (size == 0 || std::fwrite(data, 1, size, file_) == size) &&
           std::fwrite(tail.data(), 1, 4, file_) == 4;
  }
  // The full part of the buffer as one IDAT chunk.
  bool Flush() {
    const size_t used = kChunk - z_.avail_out;
    if (used > 0 && !WriteChunk("IDAT", buffer_.data(), used)) return false;
    z_.next_out = buffer_.data();
    z_.avail_out = static_cast<uInt>(kChunk);
    return true;
  }
  bool Feed(const uint8_t* data, size_t size, int flush) {
    if (z_.next_out == nullptr) {
      z_.next_out = buffer_.data();
      z_.avail_out = static_cast<uInt>(kChunk);
    }
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(size);
    for (;;) {
      const int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) return false;
      if (z_.avail_out == 0 && !Flush()) return false;
      if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_in == 0) return true;
    }
  }

  std::FILE* file_ = nullptr;
  z_stream z_{};
  bool started_ = false;
  std::vector<uint8_t> buffer_;
};

}  // namespace pngwrite
