#include "imaging/ovjstream.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include <jerror.h>
#include <jpeglib.h>

void TJStream::Share(TRef<TRefObject> owner, const uint8_t* bytes, int32_t count) {
  Data.clear();
  Data.shrink_to_fit();
  owner_ = std::move(owner);
  shared_ = count > 0 ? bytes : nullptr;
  Size = count > 0 ? count : 0;
  Position = 0;
  if (!shared_) owner_.Reset();
}

void TJStream::SetSize(int32_t n) {
  if (shared_) {
    // Changing the size copies the bytes out first: they are not ours to change.
    if (n > 0) Data.assign(shared_, shared_ + Size);
    shared_ = nullptr;
    owner_.Reset();
  }
  if (n <= 0) {
    Data.clear();
    Data.shrink_to_fit();
    Size = 0;
    Position = 0;
    return;
  }
  if (n == Size) return;
  Size = n;
  if (Data.size() < static_cast<size_t>(n)) Data.resize(static_cast<size_t>(n));
  if (Position > Size) Position = Size;
}

void TJStream::SetPosition(int32_t p) {
  if (p <= 0)
    Position = 0;
  else if (p > Size)
    Position = Size;
  else
    Position = p;
}

int32_t TJStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || Position >= Size) return 0;
  const int32_t n = count < Size - Position ? count : Size - Position;
  std::memcpy(buffer, Bytes() + Position, static_cast<size_t>(n));
  Position += n;
  return n;
}

namespace {

// The source record: libjpeg's manager first, so the library's pointer to it
// is also a pointer to the whole record.
struct TJStreamSource {
  jpeg_source_mgr pub;
  TJStream* stream;
};

const JOCTET kFakeEOI[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

// The whole remaining stream is handed over at once; a call therefore means
// the data ran out.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  TJStreamSource* src = reinterpret_cast<TJStreamSource*>(cinfo->src);
  TJStream* s = src->stream;
  if (s->Position < s->Size) {
    src->pub.next_input_byte = s->Bytes() + s->Position;
    src->pub.bytes_in_buffer = static_cast<size_t>(s->Size - s->Position);
    s->Position = s->Size;
    return TRUE;
  }
  WARNMS(cinfo, JWRN_JPEG_EOF);
  src->pub.next_input_byte = kFakeEOI;
  src->pub.bytes_in_buffer = 2;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long numBytes) {
  if (numBytes <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  size_t n = static_cast<size_t>(numBytes);
  while (n > src->bytes_in_buffer) {
    n -= src->bytes_in_buffer;
    FillInputBuffer(cinfo);
    // After the end only the fake marker remains: skipping stops there.
    if (src->next_input_byte == kFakeEOI) return;
  }
  src->next_input_byte += n;
  src->bytes_in_buffer -= n;
}

void TermSource(j_decompress_ptr) {}

}  // namespace

void JpegStreamSource(jpeg_decompress_struct* cinfo, TJStream* stream) {
  if (cinfo->src == nullptr)
    cinfo->src = static_cast<jpeg_source_mgr*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(TJStreamSource)));
  TJStreamSource* src = reinterpret_cast<TJStreamSource*>(cinfo->src);
  src->pub.init_source = InitSource;
  src->pub.fill_input_buffer = FillInputBuffer;
  src->pub.skip_input_data = SkipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermSource;
  src->stream = stream;
  src->pub.next_input_byte = nullptr;
  src->pub.bytes_in_buffer = 0;
}
