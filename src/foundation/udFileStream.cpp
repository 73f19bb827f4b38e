/*
 * Provides streams over file handles, opens files and built-in resources by name, and saves a
 * stream by way of a temporary file. A handle_ of -1 marks a closed TFileStream. Its position,
 * size and transfer operations go to the handle functions through Translated, which changes file
 * errors into stream errors, while Open and Close let them pass. The openers turn EFileError into
 * nil, and SaveStreamToFile reports failure as false. OpenReadStream and OpenWriteStream are
 * installed as hooks during start-up.
 */
#include "foundation/udFileStream.h"

#include <algorithm>
#include <vector>

#include "foundation/ovCaseFolding.h"
#include "platform/win32/winResources.h"

using namespace win32;

namespace {

constexpr int64_t kSmallCopyLimit = 1048576;
constexpr int64_t kUnknownCopyAmount = 1048577;
constexpr int32_t kSmallCopyBuffer = 32768;
constexpr int64_t kLargeCopyBuffer = 8388608;

// Runs a handle operation with the error translation of the stream: a file
// error becomes StreamError with the same message, anything else StreamError
// with its default message.
template <typename StreamError, typename F>
auto Translated(F&& operation) -> decltype(operation()) {
  // StreamError is chosen by each operation, so the same file error can surface as a seek, read or
  // write error.
  try {
    return operation();
  } catch (const EFileError& e) {
    throw StreamError(e.Message());
  } catch (const std::exception&) {
    throw StreamError();
  }
}

// The count of a transfer cut at the end of the buffer; offset is moved to
// 0 when negative. A negative count stays negative, so the handle function
// rejects it.
int32_t ClipToBuffer(size_t bufferSize, int32_t& offset, int32_t count) {
  if (offset < 0) offset = 0;
  // An offset beyond the buffer leaves room 0 instead of a negative count. With 10 bytes, offset 4
  // and count 20, the result is 6.
  const int64_t room = std::max<int64_t>(0, static_cast<int64_t>(bufferSize) - offset);
  return count < 0 ? count : static_cast<int32_t>(std::min<int64_t>(count, room));
}

}  // namespace

// ---- TFileStream --------------------------------------------------------------

TFileStream::TFileStream(const String& name, uint32_t access, uint8_t share, uint8_t disposition) {
  // handle_ already holds -1 from its initialiser, so the Close inside Open does nothing here.
  Open(name, access, share, disposition);
}

void TFileStream::Open(const String& name, uint32_t access, uint8_t share, uint8_t disposition) {
  // Runs outside the try block: if closing fails, the exception leaves the old file attached and
  // name is not opened.
  Close();
  try {
    handle_ = FileOpen(name, access, share, disposition);
  } catch (...) {
    handle_ = -1;
    throw;
  }
  // The name and modes are recorded after the open has succeeded, so a failed open leaves the file
  // name empty.
  fileName_ = name;
  access_ = access;
  shareMode_ = share;
}

void TFileStream::Close() {
  if (handle_ == -1) return;
  // Must come before the fields are reset, because a failing close has to leave the handle and
  // name in place.
  FileClose(handle_);
  handle_ = -1;
  fileName_.clear();
}

int64_t TFileStream::GetPosition() {
  // Moving by 0 bytes from the current position reports it without changing it.
  return Translated<EStreamError>([&] { return FileSeek(handle_, 0, FILE_CURRENT); });
}

void TFileStream::SetPosition(int64_t position) {
  Translated<EStreamSeekError>([&] { FileSeek(handle_, position, FILE_BEGIN); });
}

int64_t TFileStream::GetSize() {
  return Translated<EStreamError>([&] { return FileSize(handle_); });
}

void TFileStream::SetSize(int64_t size) {
  Translated<EStreamError>([&] { FileSetSize(handle_, size); });
}

void TFileStream::Clear() {
  if (handle_ == -1) return;
  Translated<EStreamError>([&] { FileTruncate(handle_, 0, 0); });
}

int64_t TFileStream::CopyFrom(TStream* source, int64_t count) {
  if (handle_ == -1) return 0;
  const int64_t sourceSize = source->GetSize();
  // The amount serves to choose the buffer size and does not limit the copy. A source of unknown
  // size gets a buffer of 1 MiB + 1 byte, whatever the count.
  const int64_t amount =
      sourceSize < 0 ? kUnknownCopyAmount : std::min(count, sourceSize - source->GetPosition());
  // 500 KiB are copied through 32 KiB, 3 MiB through a buffer of 3 MiB, and 20 MiB through 8 MiB.
  const int64_t bufferSize = amount <= kSmallCopyLimit ? kSmallCopyBuffer : std::min(amount, kLargeCopyBuffer);
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
  int64_t total = 0;
  while (count > 0) {
    // A short read does not end the loop; a result of 0 or less does. The minimum is at most 8
    // MiB, so it fits in 32 bits.
    const int32_t n = source->ReadData(buffer, 0, static_cast<int32_t>(std::min(bufferSize, count)));
    if (n <= 0) break;
    // The file layer loops over short writes, so fewer bytes means the
    // data did not reach the file: never count them as copied.
    if (WriteData(buffer, 0, n) != n) throw EStreamWriteError();
    total += n;
    count -= n;
  }
  return total;
}

int32_t TFileStream::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  count = ClipToBuffer(buffer.size(), offset, count);
  return Translated<EStreamReadError>([&] { return FileRead(handle_, buffer.data(), offset, count); });
}

int32_t TFileStream::WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  count = ClipToBuffer(buffer.size(), offset, count);
  return Translated<EStreamWriteError>([&] { return FileWrite(handle_, buffer.data(), offset, count); });
}

void TFileStream::Dispose() {
  // Does nothing after an explicit Close, so the handle is not closed twice.
  Close();
  TStream::Dispose();
}

// ---- openers ------------------------------------------------------------------------

TRef<TFileStream> OpenFileStreamRead(const String& name) {
  // A file that disappears after this test still gives nil, through the catch below.
  if (!FileExists(name)) return nullptr;
  auto stream = MakeRef<TFileStream>();
  try {
    stream->Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  } catch (const EFileError&) {
    return nullptr;
  }
  return stream;
}

TRef<TFileStream> OpenFileStreamWrite(const String& name, bool recreate) {
  auto stream = MakeRef<TFileStream>();
  try {
    stream->Open(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, recreate ? CREATE_ALWAYS : OPEN_ALWAYS);
  } catch (const EFileError&) {
    return nullptr;
  }
  return stream;
}

TRef<TResourceStream> OpenResourceStream(StringView name, StringView resourceType) {
  std::vector<uint8_t> bytes;
  if (!LoadModuleResource(resourceType, name, bytes) || bytes.empty()) return nullptr;
  // Checked before the size is narrowed to 32 bits for Write.
  if (bytes.size() > static_cast<size_t>(TMemoryStream::kMaxSize)) return nullptr;
  auto stream = MakeRef<TResourceStream>();
  stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Writing leaves the position at the end, so it is moved back for the reader.
  stream->SetPosition(0);
  return stream;
}

TRef<TStream> OpenReadStream(const String& name) {
  if (name.size() >= 4 && SameTextFolded(StringView(name).substr(0, 4), u"RES:")) {
    const size_t dot = name.find(u'.');
    // The first four characters have matched the prefix, so a dot lies at index 4 or later and end
    // - 4 cannot go below 0. In "RES:VODOZAVIZ.zip" the dot is at 13, which gives the 9 characters
    // of VODOZAVIZ.
    const size_t end = dot == String::npos ? name.size() : dot;
    return OpenResourceStream(StringView(name).substr(4, end - 4), ResourceTypeName(RT_RCDATA));
  }
  return OpenFileStreamRead(name);
}

TRef<TStream> OpenWriteStream(const String& name, bool recreate) { return OpenFileStreamWrite(name, recreate); }

bool SaveStreamToFile(TStream* source, const String& name) {
  if (!source) return false;
  String tempName;
  TFileHandle handle;
  try {
    handle = FileBeginReplace(name, tempName);
  } catch (const std::exception&) {
    return false;
  }
  auto stream = MakeRef<TFileStream>();
  // The handle is put in directly because FileBeginReplace has already opened the temporary file;
  // Open would open it a second time.
  stream->handle_ = handle;
  stream->access_ = GENERIC_READ | GENERIC_WRITE;
  stream->shareMode_ = FILE_SHARE_READ;
  stream->fileName_ = tempName;
  try {
    stream->LoadFromStream(source);
  } catch (const std::exception&) {
    // The stream gives up the handle before the abort takes it over; otherwise disposing of the
    // stream would close it again.
    stream->handle_ = -1;
    FileAbortReplace(handle, tempName);
    return false;
  }
  // The commit closes the handle itself, whatever its outcome.
  stream->handle_ = -1;
  try {
    FileCommitReplace(handle, tempName, name);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// ---- start-up -------------------------------------------------------------------------

namespace {

// Every module opens named files through these hooks; the defaults assert.
const bool hooksInstalled = [] {
  ovStream::ReadFileHook() = OpenReadStream;
  ovStream::WriteFileHook() = OpenWriteStream;
  return true;
}();

}  // namespace
