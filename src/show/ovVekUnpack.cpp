/*
 * Opens a show appended to another file and hands out streams for its packed entries. TVekUnpack
 * finds the trailer, inflates the structure text into memory, checks its shape and only then
 * builds the document. Comparing the recorded structure position with the real one yields Shift,
 * which GetEntryInfo adds to entry positions. The structure and the entries both go through
 * OpenPackedEntry, which puts a window on the container and inflates, deciphers or passes it
 * through. Exceptions raised while opening are logged and become null or a closed object.
 */
#include "show/ovVekUnpack.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/ovNumeric.h"
#include "foundation/ovStreamUtils.h"
#include "foundation/udLog.h"
#include "foundation/udZLib.h"
#include "platform/win32/winFiles.h"

namespace {

constexpr char kMagic[4] = {'.', 'd', 'n', 'e'};
constexpr int32_t kReadChunk = 1 << 20;

class EEntryDamaged : public Exception {
 public:
  explicit EEntryDamaged(String message) : Exception(std::move(message)) {}
  const char* ClassName() const noexcept override { return "EEntryDamaged"; }
};

TRef<TFileStream> OpenForReading(const String& name) {
  try {
    return MakeRef<TFileStream>(name, win32::GENERIC_READ, static_cast<uint8_t>(win32::FILE_SHARE_READ),
                                static_cast<uint8_t>(win32::OPEN_EXISTING));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Reads count bytes at position; false when the file does not hold them.
bool ReadAt(TStream* stream, int64_t position, void* buffer, int32_t count) {
  stream->SetPosition(position);
  return stream->Read(buffer, count) == count;
}

// Builds the number from the last byte down, so the result depends neither on the host's byte
// order nor on alignment: 00 01 followed by six zero bytes gives 256.
int64_t LittleInt64(const uint8_t* b) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return static_cast<int64_t>(v);
}

// Inflates all of source (raw deflate) into a new memory stream of at most
// limit bytes. Damaged, cut or oversized data raise.
TRef<TMemoryStream> InflateAll(TStream* source, int64_t limit) {
  limit = std::min<int64_t>(limit, TMemoryStream::kMaxSize);
  TRef<TMemoryStream> out = MakeRef<TMemoryStream>();
  z_stream z{};
  z.zalloc = ZAlloc;
  z.zfree = ZFree;
  // Negative window bits tell zlib to expect raw deflate data without the zlib header and
  // checksum.
  ZCheck(inflateInit2(&z, -MAX_WBITS));
  // Frees the zlib state on the throws in the loop too; declared after inflateInit2 because it
  // needs an initialised state.
  struct TEnd {
    z_stream* z;
    ~TEnd() { inflateEnd(z); }
  } end{&z};
  std::vector<uint8_t> input(kReadChunk);
  const int64_t sourceSize = source->GetSize();
  // The first guess is four times the packed size, at least 64 KiB and at most 256 MiB, then cut
  // to limit: 1 MiB packed starts with 4 MiB, 10 KiB with 64 KiB.
  int64_t capacity = std::min<int64_t>(limit, std::max<int64_t>(int64_t(1) << 16, std::min<int64_t>(sourceSize, int64_t(1) << 26) * 4));
  out->SetSize(std::max<int64_t>(capacity, 1));
  int64_t produced = 0;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (z.avail_in == 0) {
      const int32_t n = source->Read(input.data(), kReadChunk);
      if (n <= 0) throw EEntryDamaged(u"deflate data cut short");
      z.next_in = input.data();
      z.avail_in = static_cast<uInt>(n);
    }
    if (produced == capacity) {
      if (capacity >= limit) throw EEntryDamaged(u"inflated data beyond the limit");
      capacity = std::min(limit, capacity * 2);
      out->SetSize(capacity);
    }
    // avail_out is a 32-bit field, so one call is offered at most 1 GiB.
    const int64_t room = std::min<int64_t>(capacity - produced, int64_t(1) << 30);
    // Set again on each pass, because growing the stream may move its memory.
    z.next_out = out->Memory() + produced;
    z.avail_out = static_cast<uInt>(room);
    result = ZCheckInflate(inflate(&z, Z_NO_FLUSH));
    produced += room - static_cast<int64_t>(z.avail_out);
  }
  out->SetSize(produced);
  out->SetPosition(0);
  return out;
}

bool ParseDecimal64(const String& text, int64_t& value) {
  std::string ascii;
  for (char16_t c : text) {
    // Must come before the narrowing cast: U+0131 would otherwise lose its high byte and pass as
    // the digit 1.
    if (c > 127) return false;
    ascii.push_back(static_cast<char>(c));
  }
  return TryParseInt64(ascii, value);
}

}  // namespace

std::string& ContainerKey() {
  static std::string key = DefaultContainerKey();
  return key;
}

const std::string& DefaultContainerKey() {
  static const std::string key = "5E3A9C17D04B82F6A1C7E95D3B60F28A";
  return key;
}

int64_t& MaxEntryInflateSize() {
  static int64_t size = int64_t(1) << 30;
  return size;
}

String EscapeEntryName(StringView name) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  String r;
  r.reserve(name.size());
  for (char16_t c : name) {
    if (c == u'[') {
      r += u'<';
    } else if (c == u']') {
      r += u'>';
    } else if (c < 32) {
      r += u'#';
      r += kHex[c >> 4];
      r += kHex[c & 15];
    } else {
      r += c;
    }
  }
  return r;
}

TIniList* TUnpackStruc::FindEntry(StringView name) const {
  return TIniList::FindSection(Document.Get(), EscapeEntryName(name));
}

bool StructureShapeAllowed(std::string_view text) {
  if (static_cast<int64_t>(text.size()) > kMaxStructureSize) return false;
  int64_t sections = 0;
  int64_t lines = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (end - at > static_cast<size_t>(kMaxStructureLineBytes)) return false;
    const size_t first = text.find_first_not_of(" \t", at);
    // On a blank line first stops at the line end or is npos, so it fails this test; indented
    // headers still count.
    if (first < end && text[first] == '[') {
      // One more than the entries: the "$protection$" section.
      if (++sections > int64_t{kMaxContainerEntries} + 1) return false;
    }
    if (++lines > kMaxStructureLines) return false;
    // CR LF and LF CR end one line.
    if (end + 1 < text.size() && text[end] != text[end + 1] && (text[end + 1] == '\r' || text[end + 1] == '\n')) ++end;
    // In "a", CR, LF, "b" the end moves from 1 to 2 and the next line starts at 3. Two equal
    // characters, such as LF LF, stay two line ends, so the blank line between them is counted.
    at = end + 1;
  }
  return true;
}

TRef<TStream> OpenPackedEntry(TRef<TStream> stream, int64_t position, int64_t size, int32_t method, bool ownsStream,
                              const std::string& key, int64_t inflateLimit) {
  if (!stream) return nullptr;
  if (inflateLimit < 0) inflateLimit = MaxEntryInflateSize();
  try {
    TRef<TPartialStream> window = MakeRef<TPartialStream>(std::move(stream), position, size, ownsStream);
    // Large entries (videos, music) are read in 1 MiB blocks rather than the
    // window's default 32 KiB: a tenth of the system calls.
    window->SetProgress([](TPartialStream*) {}, 1 << 20);
    if (method == kPackDeflate) {
      window->SetPosition(0);
      return InflateAll(window.Get(), inflateLimit);
    }
    if (method == kPackCipher) {
      if (key.empty()) throw EEntryDamaged(u"no container key");
      return MakeRef<TCryptStream>(window, true, key);
    }
    return window;
  } catch (const std::exception& e) {
    GetCurrentLog()->Write(u"Show entry at " + FromASCII(FormatInt(position)) + u" (" + FromASCII(FormatInt(size)) +
                           u" bytes) unreadable: " + FromUTF8(e.what()));
    return nullptr;
  }
}

// Callers must check IsOpen afterwards. Key is copied before ReadStructure uses it, and FileName
// is kept so that OpenContainerStream can open the file again.
TVekUnpack::TVekUnpack(const String& fileName) {
  Key = ContainerKey();
  FileStream = OpenForReading(fileName);
  if (!FileStream) {
    ErrorText = u"Slideshow File not Found";
    return;
  }
  FileName = fileName;
  bool ok = false;
  try {
    ok = ReadStructure();
  } catch (const std::exception& e) {
    GetCurrentLog()->Write(u"Show container unreadable: " + FromUTF8(e.what()));
    if (ErrorText.empty()) ErrorText = u"Slide-show File Damaged";
  }
  if (!ok) Close();
}

// Both trailer forms are brought to one shape: TrailerEnd points just past the magic and base at
// the start of the block. With a 1000-byte file in the second form and BlockLength 600, TrailerEnd
// is 992 and base 392; a StructureOffset of 500 then gives s = 892, and the structure fills the 88
// bytes up to 980.
bool TVekUnpack::ReadStructure() {
  const int64_t fileSize = FileStream->GetSize();
  uint8_t buffer[12];
  int64_t base = 0;
  TrailerEnd = fileSize;
  if (fileSize < 4) return false;
  if (ReadAt(FileStream.Get(), fileSize - 4, buffer, 4) && std::memcmp(buffer, kMagic, 4) == 0) {
    base = 0;
  } else if (fileSize >= 12 && ReadAt(FileStream.Get(), fileSize - 12, buffer, 12) &&
             std::memcmp(buffer, kMagic, 4) == 0) {
    TrailerEnd = fileSize - 8;
    const int64_t blockLength = LittleInt64(buffer + 4);
    // The block holds at least the trailer and starts inside the file.
    if (blockLength < 12 || blockLength > TrailerEnd) {
      ErrorText = u"Slide-show File Damaged";
      return false;
    }
    base = TrailerEnd - blockLength;
  } else {
    return false;
  }
  if (TrailerEnd < 12 || TrailerEnd - 12 < base || !ReadAt(FileStream.Get(), TrailerEnd - 12, buffer, 8)) {
    ErrorText = u"Slide-show File Damaged";
    return false;
  }
  const int64_t structureOffset = LittleInt64(buffer);
  int64_t s = 0;
  // The addition is checked for overflow, and s may at most reach the start of the trailer, so the
  // length passed below cannot be negative.
  if (structureOffset < 0 || __builtin_add_overflow(structureOffset, base, &s) || s > TrailerEnd - 12) {
    ErrorText = u"Slide-show File Damaged";
    return false;
  }
  TRef<TStream> entry = OpenPackedEntry(FileStream, s, TrailerEnd - 12 - s, kPackDeflate, false, Key, kMaxStructureSize);
  if (!entry) {
    ErrorText = u"Slide-show File Damaged";
    return false;
  }
  // The cast is valid only because kPackDeflate makes OpenPackedEntry return the stream from
  // InflateAll. text points into its memory, so entry must live until parsing is done.
  auto* memory = static_cast<TMemoryStream*>(entry.Get());
  std::string_view text(reinterpret_cast<const char*>(memory->Memory()), static_cast<size_t>(memory->GetSize()));
  // A UTF-8 byte order mark would hide a bracket on the first line from the header count.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (!StructureShapeAllowed(text)) {
    GetCurrentLog()->Write(u"Show container structure beyond its bounds");
    ErrorText = u"Slide-show File Damaged";
    return false;
  }
  Structure = MakeRef<TUnpackStruc>();
  Structure->Document = MakeRef<TIniFile>();
  if (!Structure->Document->LoadFromText(text)) {
    ErrorText = u"Slide-show File Damaged";
    return false;
  }
  TIniList* protection = TIniList::FindSection(Structure->Document.Get(), u"$protection$");
  const String strucPos = TIniItem::GetString(TIniList::FindItem(protection, u"strucpos"));
  // The low 32 bits as a signed number, as older writers stored it, or the
  // whole position.
  const bool matches = strucPos.empty() || strucPos == FromASCII(FormatInt(static_cast<int32_t>(static_cast<uint32_t>(s)))) ||
                       strucPos == FromASCII(FormatInt(s));
  // A position of 3000000000 also matches when recorded as -1294967296, its low 32 bits read as
  // signed.
  if (matches) {
    Shift = 0;
  } else if (TIniItem::GetString(TIniList::FindItem(protection, u"allowmodify")) == u"1") {
    int64_t p = 0;
    if (!ParseDecimal64(strucPos, p) || p < 0 || p > s) {
      ErrorText = u"Slide-show File Damaged";
      return false;
    }
    // The block may have moved as a whole: recorded at 5000 and found at 5600 gives Shift 600, so
    // an entry with _ps 1200 is read at 1800. Shift cannot be negative because p > s was refused
    // above.
    Shift = s - p;
  } else {
    ErrorText = u"Slide-show File Modified";
    return false;
  }
  Version = TIniItem::GetString(TIniList::FindItem(protection, u"vekversion"));
  return true;
}

void TVekUnpack::Close() {
  Structure = nullptr;
  FileStream = nullptr;
}

// Use the results only when it returns true: position may be written even though the addition
// overflows and the call fails. Missing keys fail silently, while bad values are logged.
bool TVekUnpack::GetEntryInfo(StringView name, int64_t& position, int64_t& size, int32_t& method) const {
  if (!IsOpen() || !Structure) return false;
  TIniList* section = Structure->FindEntry(name);
  if (section == nullptr) return false;
  TIniItem* ps = TIniList::FindItem(section, u"_ps");
  TIniItem* sz = TIniList::FindItem(section, u"_sz");
  if (ps == nullptr || sz == nullptr) return false;
  int64_t p = 0, n = 0;
  if (!ParseDecimal64(TIniItem::GetString(ps), p) || !ParseDecimal64(TIniItem::GetString(sz), n) || p < 0 || n < 0 ||
      __builtin_add_overflow(p, Shift, &position)) {
    GetCurrentLog()->Write(u"Show entry with a bad position or size: " + String(name));
    return false;
  }
  size = n;
  // Absent or not a number: 0, stored.
  method = TIniItem::AsInteger(TIniList::FindItem(section, u"_pm"), kPackStored);
  return true;
}

TRef<TStream> TVekUnpack::OpenContainerStream() const {
  if (!IsOpen()) return nullptr;
  return OpenForReading(FileName);
}

TRef<TStream> TVekUnpack::OpenEntry(int64_t position, int64_t size, int32_t method) {
  // Adds no Shift, so position must come from GetEntryInfo or be corrected already. The entry
  // shares FileStream with the container.
  return OpenPackedEntry(FileStream, position, size, method, false, Key);
}

TRef<TStream> TVekUnpack::OpenNamedEntry(StringView name) const {
  int64_t position = 0, size = 0;
  int32_t method = 0;
  if (!GetEntryInfo(name, position, size, method)) return nullptr;
  return OpenPackedEntry(OpenContainerStream(), position, size, method, true, Key);
}

void TVekUnpack::Dispose() {
  Close();
  TRefObject::Dispose();
}

bool ProbeExecutableShow(const String& fileName, String& version) {
  TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(fileName);
  const bool open = unpack->IsOpen();
  // version is left as it was when no show opens. The probe reads and parses the whole structure.
  if (open) version = unpack->Version;
  return open;
}
