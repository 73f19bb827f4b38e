#include "app/ovIcoFile.h"

#include <cstring>

#include "foundation/ovException.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr int32_t kHeaderSize = 6;
constexpr int32_t kRecordSize = 16;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void ReadExactly(TStream* stream, uint8_t* buffer, int32_t count) {
  if (stream->Read(buffer, count) != count) throw EStreamReadError(u"Stream read error");
}

}  // namespace

TIcoFile::TIcoFile(TStream* stream, bool ownsStream, String name) : Name(std::move(name)) {
  OV_ASSERT(stream != nullptr, u"TIcoFile.Create - Stream not Assigned");
  Stream = ownsStream ? TRef<TStream>::Adopt(stream) : TRef<TStream>(stream);
  Base = Stream->GetPosition();
  uint8_t header[kHeaderSize];
  ReadExactly(Stream.Get(), header, kHeaderSize);
  const uint16_t reserved = Get16(header);
  const uint16_t type = Get16(header + 2);
  const uint16_t count = Get16(header + 4);
  if (reserved != 0 || (type != 1 && type != 2) || count == 0) return;
  // The directory must be there before anything is made for it.
  const int64_t size = Stream->GetSize();
  const int64_t needed = int64_t{count} * kRecordSize;
  if (size >= 0 && Stream->GetPosition() + needed > size) throw EStreamReadError(u"Stream read error");
  std::vector<uint8_t> directory(static_cast<size_t>(needed));
  ReadExactly(Stream.Get(), directory.data(), static_cast<int32_t>(needed));
  Entries.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* r = directory.data() + i * kRecordSize;
    TIcoEntry& e = Entries[i];
    e.Width = r[0];
    e.Height = r[1];
    e.ColorCount = r[2];
    e.Reserved = r[3];
    e.Planes = Get16(r + 4);
    e.BitCount = Get16(r + 6);
    e.ByteCount = Get32(r + 8);
    e.Offset = Get32(r + 12);
  }
  IsCursor = type == 2 ? 1 : 0;
  Count = count;
}

TIconImage TIcoFile::LoadEntry(int32_t index) {
  if (index < 0 || index >= Count) return nullptr;
  TIconPictures* pictures = IconPicturesHook();
  if (!pictures) return nullptr;
  const int64_t at = Base + Entries[static_cast<size_t>(index)].Offset;
  const int64_t size = Stream->GetSize();
  // An image that would start past the end does not exist.
  if (size >= 0 && at >= size) return nullptr;
  Stream->SetPosition(at);
  uint8_t signature[8];
  const bool png = Stream->Read(signature, 8) == 8 && std::memcmp(signature, kPngSignature, 8) == 0;
  Stream->SetPosition(at);
  return png ? pictures->LoadPng(Stream.Get(), Name) : pictures->LoadIconDib(Stream.Get(), Name);
}

int32_t TIcoFile::SelectIndex(int32_t width, int32_t height) const {
  int32_t small = -1, large = -1;
  auto w = [this](int32_t i) { return Entries[size_t(i)].Width == 0 ? 255 : int32_t{Entries[size_t(i)].Width}; };
  auto h = [this](int32_t i) { return Entries[size_t(i)].Height == 0 ? 255 : int32_t{Entries[size_t(i)].Height}; };
  auto bits = [this](int32_t i) { return int32_t{Entries[size_t(i)].BitCount}; };
  for (int32_t i = 0; i < Count; ++i) {
    if (width > w(i) && height > h(i)) {
      if (small < 0 || w(i) > w(small) || h(i) > h(small) || bits(small) < bits(i)) small = i;
    } else {
      if (large < 0 || w(i) < w(large) || h(i) < h(large) || bits(large) < bits(i)) large = i;
    }
  }
  return large >= 0 ? large : small;
}

TIconImage TIcoFile::Select(int32_t width, int32_t height, bool useMipLevels) {
  const int32_t index = SelectIndex(width, height);
  if (index < 0) return nullptr;
  TIconImage image = LoadEntry(index);
  if (useMipLevels && image) {
    if (TIconPictures* pictures = IconPicturesHook()) {
      if (TIconImage level = pictures->MipLevelImage(image.Get(), width, height)) return level;
    }
  }
  return image;
}

void TIcoFile::Dispose() {
  Stream.Reset();
  TRefObject::Dispose();
}
