#include "app/ovIconUtils.h"

#include <cstring>
#include <mutex>

#include "app/ovIcoFile.h"
#include "app/ovLibUtils.h"
#include "app/udScreen.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/udFileUtils.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kGroupHeaderSize = 6;
constexpr size_t kGroupEntrySize = 14;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The picture and its own size; 0 x 0 for none or without decoders.
void ImageSize(TRefObject* image, int32_t& width, int32_t& height) {
  width = height = 0;
  if (TIconPictures* pictures = IconPicturesHook(); pictures && image) pictures->GetSize(image, width, height);
}

}  // namespace

void SplitIconLocation(StringView location, String& path, int32_t& index) {
  index = 0;
  const size_t comma = location.rfind(u',');
  if (comma == StringView::npos) {
    path = String(location);
    return;
  }
  path = String(location.substr(0, comma));
  int32_t value = 0;
  if (TryParseInt32(ToUTF8(location.substr(comma + 1)), value)) index = value;
}

// ---- TIconUtils

String TIconUtils::GetStockIcon(TDlgIconType) { return String(); }

String TIconUtils::GetFileIcon(const String& path) { return GetFileTypeIcon(path); }

bool TIconUtils::GetFolderIcon(const String& path, String& location) {
  String name;
  return GetFolderIconAndName(path, location, name);
}

bool TIconUtils::GetFolderIconAndName(const String&, String& location, String& displayName) {
  location.clear();
  displayName.clear();
  return false;
}

String TIconUtils::GetFileTypeIcon(const String&) { return String(); }

TIconImage TIconUtils::LoadIcon(const String&, int32_t, int32_t) { return nullptr; }

// ---- TDefIconUtils

String TDefIconUtils::GetStockIcon(TDlgIconType kind) {
  switch (kind) {
    case TDlgIconType::None: return String();
    case TDlgIconType::Error: return u"dlg_error";
    case TDlgIconType::Warning: return u"dlg_warning";
    case TDlgIconType::Question: return u"dlg_question";
    case TDlgIconType::Information: return u"dlg_information";
    case TDlgIconType::File: return u"file";
    case TDlgIconType::Folder: return u"folder";
  }
  OV_FAIL(u"Unknown TDlgIconType");
}

String TDefIconUtils::GetFileIcon(const String& path) { return DirectoryExists(path) ? u"folder" : u"file"; }

bool TDefIconUtils::GetFolderIconAndName(const String& path, String& location, String&) {
  location = path.empty() || DirectoryExists(path) ? u"folder" : u"file";
  return true;
}

String TDefIconUtils::GetFileTypeIcon(const String&) { return u"file"; }

TRef<TResSource> TDefIconUtils::BuiltInIcons() {
  if (!opened_) {
    opened_ = true;
    // An installed container beside the program, then the development
    // tree, then the copy the program carries.
    const String relative = u"..\\Common\\Resources\\icons.ovres";
    Resources = OpenResSource(ExpandMacroPath(relative));
    if (!Resources) Resources = OpenResSource(CombinePath(ExpandMacroPath(u"%OVROOT%\\VekX\\Main\\"), relative, u"\\"));
    if (!Resources) Resources = OpenResSource(u"RES:icons.ovres");
  }
  return Resources;
}

TIconImage TDefIconUtils::LoadIcon(const String& location, int32_t width, int32_t height) {
  if (location.empty()) return nullptr;
  String path;
  int32_t index = 0;
  SplitIconLocation(location, path, index);
  const String ext = ExtractFileExt(path);
  if (SameTextFolded(ext, u".ico") || SameTextFolded(ext, u".cur")) {
    // The index of an icon file is not used: the file's best entry loads.
    TRef<TStream> stream = ovStream::ReadFile(ExpandMacroPath(path));
    if (!stream) return nullptr;
    TRef<TIcoFile> file = MakeRef<TIcoFile>(stream.Detach(), true, path);
    return file->Select(width, height, true);
  }
  const bool hasIndex = location.find(u',') != String::npos;
  if (!hasIndex) {
    // A bare name: an icon group of the program's own icons.
    if (TRef<TResSource> icons = BuiltInIcons()) {
      TRef<TResIconGroup> group = MakeRef<TResIconGroup>(icons.Get(), false);
      if (group->Load(location)) return group->Select(width, height);
    }
  }
  // A resource source and an index (0 when absent); no path: the
  // program's own icons.
  TRef<TResSource> source = path.empty() ? BuiltInIcons() : OpenResSource(ExpandMacroPath(path));
  if (!source) return nullptr;
  const String name = index < 0 ? FromASCII(FormatInt(-int64_t{index})) : source->GetName(IconGroupResType, index);
  TRef<TResIconGroup> group = MakeRef<TResIconGroup>(source.Get(), false);
  if (!group->Load(name)) return nullptr;
  return group->Select(width, height);
}

void TDefIconUtils::Dispose() {
  Resources.Reset();
  TIconUtils::Dispose();
}

// ---- The current utilities

namespace {

struct TIconUtilsState {
  std::mutex Lock;
  TRef<TIconUtils> Current;
  bool ShutDown = false;
  ~TIconUtilsState() {
    std::lock_guard<std::mutex> guard(Lock);
    ShutDown = true;
    Current.Reset();
  }
};

TIconUtilsState& State() {
  static TIconUtilsState state;
  return state;
}

// Made at start-up so that it outlives every user that may run at exit.
const bool kStateMade = (State(), true);

}  // namespace

TRef<TIconUtils> IconUtils() {
  TIconUtilsState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  if (!state.Current && !state.ShutDown) state.Current = MakeRef<TDefIconUtils>();
  return state.Current;
}

void SetIconUtils(TRef<TIconUtils> utils) {
  TIconUtilsState& state = State();
  TRef<TIconUtils> old;
  {
    std::lock_guard<std::mutex> guard(state.Lock);
    old = std::move(state.Current);
    state.Current = std::move(utils);
  }
  // Released outside the lock: its Dispose may take other locks.
}

TIconImage LoadIconImage(const String& location, bool exactSize, int32_t width, int32_t height) {
  if (location.empty()) return nullptr;
  if (width <= 0) width = kDefaultIconSize * Screen()->PixelsPerInch().X / 96;
  if (height <= 0) height = width;
  TRef<TIconUtils> utils = IconUtils();
  if (!utils) return nullptr;
  TIconImage image = utils->LoadIcon(location, width, height);
  if (!exactSize || !image) return image;
  int32_t w = 0, h = 0;
  ImageSize(image.Get(), w, h);
  if (w == width && h == height) return image;
  TIconPictures* pictures = IconPicturesHook();
  return pictures ? pictures->ScaledImage(image.Get(), width, height) : nullptr;
}

TIconInfo LoadIconInfo(const String& location, int32_t width, int32_t height) {
  TIconInfo info;
  info.Image = LoadIconImage(location, false, width, height);
  if (!info.Image) return info;
  int32_t w = 0, h = 0;
  ImageSize(info.Image.Get(), w, h);
  info.Width = width > 0 ? width : w;
  info.Height = height > 0 ? height : h;
  return info;
}

// ---- TResIconGroup

TResIconGroup::TResIconGroup(TResSource* source, bool ownsSource) {
  OV_ASSERT(source != nullptr, u"TResIconGroup.Create - Source not Assigned");
  Source = ownsSource ? TRef<TResSource>::Adopt(source) : TRef<TResSource>(source);
}

bool TResIconGroup::Load(StringView name) {
  Entries.clear();
  if (name.empty()) return false;
  const std::vector<uint8_t> data = Source->ReadResource(IconGroupResType, name);
  if (data.size() < kGroupHeaderSize) return false;
  const uint16_t type = Get16(data.data() + 2);
  const uint16_t count = Get16(data.data() + 4);
  // Every entry complete and nothing after the last.
  if (type != 1 || count < 1 || data.size() != kGroupHeaderSize + count * kGroupEntrySize) return false;
  Entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = data.data() + kGroupHeaderSize + i * kGroupEntrySize;
    TRef<TIconDirEntry> e = MakeRef<TIconDirEntry>();
    e->Width = p[0];
    e->Height = p[1];
    e->ColorCount = p[2];
    e->Reserved = p[3];
    e->Planes = Get16(p + 4) == 0 ? 1 : Get16(p + 4);
    e->BitCount = Get16(p + 6);
    e->BytesInRes = Get32(p + 8);
    e->Id = Get16(p + 12);
    Entries.push_back(std::move(e));
  }
  return true;
}

TIconImage TResIconGroup::LoadEntry(int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  TIconPictures* pictures = IconPicturesHook();
  if (!pictures) return nullptr;
  const String name = FromASCII(FormatInt(Entries[static_cast<size_t>(index)]->Id));
  TRef<TStream> stream = Source->OpenResource(IconResType, name);
  if (!stream) return nullptr;
  uint8_t signature[8];
  const bool png = stream->Read(signature, 8) == 8 && std::memcmp(signature, kPngSignature, 8) == 0;
  stream->SetPosition(0);
  return png ? pictures->LoadPng(stream.Get(), name) : pictures->LoadIconDib(stream.Get(), name);
}

int32_t TResIconGroup::SelectIndex(int32_t width, int32_t height) const {
  int32_t below = -1, fit = -1;
  auto w = [this](int32_t i) { return Entries[size_t(i)]->Width == 0 ? 256 : int32_t{Entries[size_t(i)]->Width}; };
  auto h = [this](int32_t i) { return Entries[size_t(i)]->Height == 0 ? 256 : int32_t{Entries[size_t(i)]->Height}; };
  auto bits = [this](int32_t i) { return int32_t{Entries[size_t(i)]->BitCount}; };
  for (int32_t i = 0; i < Count(); ++i) {
    if (width > w(i) || height > h(i)) {
      // Too small in some direction.
      if (below < 0 || bits(below) < bits(i) || w(below) < w(i) || h(below) < h(i)) below = i;
    } else if (fit < 0 || bits(fit) < bits(i) || w(fit) > w(i) || h(fit) > h(i)) {
      fit = i;
    }
  }
  return fit >= 0 ? fit : below;
}

TIconImage TResIconGroup::Select(int32_t width, int32_t height) {
  const int32_t index = SelectIndex(width, height);
  return index >= 0 ? LoadEntry(index) : nullptr;
}

void TResIconGroup::Dispose() {
  Entries.clear();
  Source.Reset();
  TRefObject::Dispose();
}
