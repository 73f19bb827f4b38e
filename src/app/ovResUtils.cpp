#include "app/ovResUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"
#include "foundation/ovIniParser2.h"
#include "foundation/udFileUtils.h"
#include "platform/win32/winResources.h"

const TResType IconGroupResType{rkIconGroup, {}};
const TResType IconResType{rkIcon, {}};

String ResTypeSectionName(const TResType& type) {
  switch (type.Kind) {
    case rkIconGroup: return u"icogrp";
    case rkIcon: return u"icon";
    default: return type.Name;
  }
}

void TResList::Add(String name) {
  if (Names.size() == Names.capacity()) Names.reserve(Names.empty() ? 16 : Names.size() * 2);
  Names.push_back(std::move(name));
  Count = static_cast<int32_t>(Names.size());
}

TMemStream::TMemStream(std::vector<uint8_t>&& bytes) {
  if (bytes.size() > static_cast<size_t>(kMaxSize)) throw EStreamError();
  data_ = std::move(bytes);
  size_ = static_cast<int32_t>(data_.size());
}

// ===================== TResSource =====================

String TResSource::GetName(const TResType& type, int32_t index) {
  // index + 1 names are enough; the largest index cannot be reached anyway.
  const int32_t needed = index == std::numeric_limits<int32_t>::max() ? index : index + 1;
  TRef<TResList> list = ListNames(type, needed);
  if (!list || static_cast<uint32_t>(index) >= static_cast<uint32_t>(list->Count)) return {};
  return list->Names[static_cast<size_t>(index)];
}

TRef<TStream> TResSource::OpenResource(const TResType& type, StringView name) {
  std::vector<uint8_t> bytes = ReadResource(type, name);
  if (bytes.empty()) return nullptr;
  return MakeRef<TMemStream>(std::move(bytes));
}

// ===================== TOvResSource =====================

bool TOvResSource::Open(TStream* stream, bool handOver) {
  Close();
  TRef<TStream> held = handOver ? TRef<TStream>::Adopt(stream) : TRef<TStream>(stream);
  if (!held) return false;
  try {
    // The frame first: magic, then the directory's length and place.
    held->SetPosition(0);
    const int64_t size = held->GetSize();
    if (size < win32::kOvResMinSize) return false;
    char magic[win32::kOvResMagicSize];
    if (held->Read(magic, win32::kOvResMagicSize) != win32::kOvResMagicSize ||
        std::memcmp(magic, win32::kOvResMagic, win32::kOvResMagicSize) != 0)
      return false;
    held->SetPosition(size - 4);
    const int64_t length = held->ReadLongInt();
    const int64_t start = (size - 4) - length;
    // The document reader refuses 128 MiB and more; no need to copy that much first.
    if (start < win32::kOvResMagicSize || start > size - 4 || length >= kMaxIniTextSize) return false;
    auto text = MakeRef<TMemoryStream>();
    held->SetPosition(start);
    if (length > 0 && text->CopyFrom(held.Get(), length) != length) return false;
    text->SetPosition(0);
    auto directory = MakeRef<TIniFile>();
    if (!directory->LoadFromStream(text.Get())) return false;
    Stream = std::move(held);
    Directory = std::move(directory);
    return true;
  } catch (const EStreamError&) {
    return false;  // a stream that fails to read is no container
  }
}

void TOvResSource::Close() {
  if (!Stream) return;
  Directory = nullptr;
  Stream = nullptr;
}

TRef<TResList> TOvResSource::ListNames(const TResType& type, int32_t /*maxCount*/) {
  if (!Stream) return nullptr;
  auto list = MakeRef<TResList>(type);
  TIniList* section = TIniList::GetOrAddSection(Directory.Get(), ResTypeSectionName(type));
  for (int32_t i = 0; i < TIniList::GetCount(section); ++i) {
    TIniItem* item = section->Item(i);
    if (!item->HasValue()) continue;
    String key = TIniItem::GetName(item);
    if (!key.empty()) list->Add(win32::OvResNameOfKey(key));
  }
  return list;
}

std::vector<uint8_t> TOvResSource::ReadResource(const TResType& type, StringView name) {
  if (!Stream) return {};
  OV_ASSERT(!name.empty(), u"Empty resource name");
  const int64_t offset =
      TIniList::ReadInteger(Directory.Get(), ResTypeSectionName(type), win32::OvResKey(name), 0);
  try {
    const int64_t size = Stream->GetSize();
    if (offset <= 0 || offset + 4 >= size) return {};
    Stream->SetPosition(offset);
    const int64_t count = Stream->ReadLongInt();
    // A negative count is malformed: absent, like one that runs past the end.
    if (count < 0 || offset + count + 4 >= size) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (count > 0 && Stream->Read(bytes.data(), static_cast<int32_t>(count)) != count) return {};
    return bytes;
  } catch (const EStreamError&) {
    return {};  // a container that cannot be read holds nothing readable
  }
}

void TOvResSource::Dispose() {
  Close();
  TResSource::Dispose();
}

// ===================== Opening by path =====================

TResSourceHookFunc& ResSourceHook() {
  static TResSourceHookFunc hook;
  return hook;
}

TRef<TResSource> OpenResSource(const String& path) {
  if (SameTextFolded(ExtractFileExt(path), u".ovres")) {
    TRef<TStream> stream = ovStream::ReadFile(path);
    auto source = MakeRef<TOvResSource>();
    if (stream && source->Open(stream.Get(), false)) return source;
  }
  const TResSourceHookFunc& hook = ResSourceHook();
  return hook ? hook(path) : nullptr;
}
