#include "imaging/ovJpegPas.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>

#include <jerror.h>
#include <jpeglib.h>

#include "foundation/SysLock.h"
#include "foundation/ovException.h"
#include "foundation/ovLargeBlocks.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovStreamUtils.h"
#include "foundation/udLog.h"

// libjpeg reports fatal errors by calling error_exit, which must not return.
// The error exit jumps back into the small guard below, which called the
// library; no C++ object with a destructor lives in the frames it skips
// (the guard, the caller's lambda, libjpeg and its callbacks). The exception
// is raised only after the jump, in ordinary C++ code. Callbacks never let
// an exception into libjpeg: the progress handler's exception is caught,
// kept, and rethrown after the jump.

namespace {

struct TJpegErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  // Where the entropy-coded data first fell short: the input scan number and
  // block row (iMCU row) being decoded when a Huffman decoder needed bits past
  // a marker, or when an arithmetic decoder ran past the end of the data
  // (it reads zeros there without a warning).
  bool starved;
  int starvedScan;
  JDIMENSION starvedRow;
};

struct TJpegProgress {
  jpeg_progress_mgr pub;
  TJpegLoader* owner;
  int32_t lastPercent;
  // Milliseconds since start of the last report; 0 = none yet.
  int32_t lastTime;
  int32_t lastRow;
  // The exception a progress handler raised, rethrown after the jump.
  std::exception_ptr* pending;
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<TJpegErrorMgr*>(cinfo->err)->jump, 1);
}

// Messages are never shown; the warnings that say the coded data fell short
// are noted, so that a picture without data for its first row can be told
// from one cut off further down.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0 || !cinfo->is_decompressor) return;
  TJpegErrorMgr* err = reinterpret_cast<TJpegErrorMgr*>(cinfo->err);
  if (err->starved) return;
  j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
  const int code = cinfo->err->msg_code;
  if (code == JWRN_HIT_MARKER || (code == JWRN_JPEG_EOF && d->arith_code)) {
    err->starved = true;
    err->starvedScan = d->input_scan_number;
    err->starvedRow = d->input_iMCU_row;
  }
}
void JpegOutputMessage(j_common_ptr) {}
void JpegFormatMessage(j_common_ptr, char*) {}
void JpegResetErrorMgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

// The template every decompressor gets: no message table, warnings and
// trace messages dropped.
void InitErrorMgr(TJpegErrorMgr& err) {
  std::memset(&err.pub, 0, sizeof(err.pub));
  err.starved = false;
  err.starvedScan = 0;
  err.starvedRow = 0;
  err.pub.error_exit = JpegErrorExit;
  err.pub.emit_message = JpegEmitMessage;
  err.pub.output_message = JpegOutputMessage;
  err.pub.format_message = JpegFormatMessage;
  err.pub.reset_error_mgr = JpegResetErrorMgr;
}

// Runs f, which calls libjpeg; false when libjpeg's error exit (or the
// progress monitor after a handler raised) jumped back here. Never inlined,
// so that the setjmp frame stays this small one.
template <typename F>
[[gnu::noinline]] bool JpegGuarded(TJpegErrorMgr& err, const F& f) {
  if (setjmp(err.jump) != 0) return false;
  f();
  return true;
}

[[noreturn]] void RaiseJpegError(int code) {
  // The template "JPEG error #%d" with the decimal code in place of "%d".
  const std::string text = "JPEG error #" + FormatInt(code);
  OV_FAIL(FromUTF8(text));
}

// The decompressor with its error and progress records in one block; the
// destructor destroys the decompressor whatever happened.
struct TJpegBlock {
  jpeg_decompress_struct cinfo;
  TJpegErrorMgr err;
  TJpegProgress progress;
  J_DCT_METHOD savedDct;
  boolean savedTwoPass;
  J_DITHER_MODE savedDither;
  bool created;
  std::exception_ptr pending;
  // The bytes and size of the stream whose header was read: a decompressor
  // kept from loading serves a decode only while the stream is unchanged.
  const uint8_t* readBytes = nullptr;
  int32_t readSize = 0;

  TJpegBlock() {
    std::memset(&cinfo, 0, sizeof(cinfo));
    std::memset(&progress, 0, sizeof(progress));
    InitErrorMgr(err);
    savedDct = JDCT_ISLOW;
    savedTwoPass = FALSE;
    savedDither = JDITHER_NONE;
    created = false;
    progress.pending = &pending;
  }
  ~TJpegBlock() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  TJpegBlock(const TJpegBlock&) = delete;
  TJpegBlock& operator=(const TJpegBlock&) = delete;

  // Raises what ended a guarded call: a progress handler's exception as it
  // was, else the library's error code.
  [[noreturn]] void Raise() {
    if (pending) std::rethrow_exception(pending);
    RaiseJpegError(err.pub.msg_code);
  }

  template <typename F>
  void Call(const F& f) {
    if (!JpegGuarded(err, f)) Raise();
  }

  void Create() {
    cinfo.err = &err.pub;
    // Destroying a zeroed or half-made decompressor is safe.
    created = true;
    Call([this] { jpeg_create_decompress(&cinfo); });
  }

  // Header read with the size limits applied before the library allocates
  // anything for the picture.
  void ReadHeader(TJStream* stream) {
    stream->SetPosition(0);
    JpegStreamSource(&cinfo, stream);
    Call([this] { jpeg_read_header(&cinfo, TRUE); });
    readBytes = stream->Bytes();
    readSize = stream->Size;
    const int64_t w = cinfo.image_width;
    const int64_t h = cinfo.image_height;
    if (!BitmapSizeAllowed(w, h)) RaiseJpegError(JERR_IMAGE_TOO_BIG);
  }

  // Weighs the picture the header states against the coded data that remains
  // before decompression starts (libjpeg then allocates in proportion to
  // the stated size). A Huffman code is at least one bit long: a block takes
  // at least one bit in the first scan that covers it (a DC code) and, in a
  // single scan, at least two (a DC code and an end-of-block or AC code).
  // Files with several scans keep every block, so all blocks are weighed;
  // a single scan is decoded row by row, so its first block row is weighed.
  // Arithmetic coding has no such lower bound; the check after the first
  // row covers it.
  void WeighData(const TJStream& stream) {
    if (cinfo.arith_code) return;
    const bool multiScan = jpeg_has_multiple_scans(&cinfo) != 0;
    uint64_t bits = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
      const jpeg_component_info& c = cinfo.comp_info[i];
      if (multiScan) {
        bits += static_cast<uint64_t>(c.width_in_blocks) * c.height_in_blocks;
      } else {
        const uint64_t rows = std::min<uint64_t>(static_cast<uint64_t>(c.v_samp_factor), c.height_in_blocks);
        bits += 2 * static_cast<uint64_t>(c.width_in_blocks) * rows;
      }
    }
    const uint64_t remaining =
        static_cast<uint64_t>(cinfo.src->bytes_in_buffer) + static_cast<uint64_t>(stream.Size - stream.Position);
    if (remaining * 8 < bits) RaiseJpegError(JERR_INPUT_EOF);
  }

  // After the first output row: the coded data fell short inside the first
  // block row of the first scan, so the picture has no row of its own.
  bool StarvedInFirstRow(int firstScan) const {
    return err.starved && err.starvedScan <= firstScan && err.starvedRow == 0;
  }
};

// Milliseconds since start as the int32 the progress record keeps.
int32_t NowMs() { return static_cast<int32_t>(MsecSinceStart()); }

// Calls the owner's handler; an exception is kept for the guard's caller.
bool CallProgress(TJpegProgress* p, uint8_t percent, bool redraw, const TRect& rect) noexcept {
  try {
    p->owner->DoProgress(1, percent, redraw, rect);
  } catch (...) {
    *p->pending = std::current_exception();
    return false;
  }
  return true;
}

void JpegProgressMonitor(j_common_ptr cinfo) {
  TJpegProgress* p = reinterpret_cast<TJpegProgress*>(cinfo->progress);
  if (p == nullptr || p->owner == nullptr) return;
  const int32_t now = NowMs();
  if (static_cast<uint32_t>(now) - static_cast<uint32_t>(p->lastTime) < 500u) return;
  const int32_t before = p->lastTime;
  p->lastTime = now;
  if (before == 0) return;
  TRect rect{0, 0, 0, 0};
  int32_t scanline = 0;
  if (cinfo->is_decompressor) {
    j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    scanline = static_cast<int32_t>(d->output_scanline);
    rect = TRect{0, p->lastRow, static_cast<int32_t>(d->output_width), scanline};
    // A new pass began: the rows from the last one down to the bottom.
    if (scanline < p->lastRow) rect.Bottom = static_cast<int32_t>(d->output_height);
  }
  if (p->pub.pass_limit <= 0 || p->pub.total_passes <= 0) return;
  const double fraction =
      (static_cast<double>(p->pub.pass_counter) / static_cast<double>(p->pub.pass_limit) + p->pub.completed_passes) *
      100.0 / p->pub.total_passes;
  const int32_t percent = TruncToInt32(fraction);
  if (percent == p->lastPercent) return;
  p->lastPercent = percent;
  if (cinfo->is_decompressor) p->lastRow = scanline;
  const uint8_t shown = static_cast<uint8_t>(percent < 0 ? 0 : (percent > 100 ? 100 : percent));
  if (!CallProgress(p, shown, rect.Bottom - rect.Top >= 4, rect))
    longjmp(reinterpret_cast<TJpegErrorMgr*>(cinfo->err)->jump, 2);
}

}  // namespace

void TJpegPixels::Allocate(int32_t width, int32_t height, int32_t bits) {
  Width = width;
  Height = height;
  Bits = bits;
  Pitch = static_cast<int32_t>(((static_cast<int64_t>(width) * bits + 31) / 32) * 4);
  Pixels.assign(static_cast<size_t>(Pitch) * static_cast<size_t>(height), 0);
}

void TJPEGData::Dispose() {
  HeaderRead.reset();
  Stream.reset();
  TRefObject::Dispose();
}

TJpegLoader::TJpegLoader() : Data(MakeRef<TJPEGData>()) {}

void TJpegLoader::Dispose() {
  Data.Reset();
  TRefObject::Dispose();
}

void TJpegLoader::NewData() {
  Data.Reset();
  Data = MakeRef<TJPEGData>();
}

TPoint TJpegLoader::GetSize() const {
  if (!Data) return TPoint{0, 0};
  return TPoint{Data->Width, Data->Height};
}

void TJpegLoader::LoadFromStream(TStream* stream, int64_t maxSize) { Load(stream, maxSize, false); }

void TJpegLoader::LoadFromHandedStream(TStream* stream, int64_t maxSize) { Load(stream, maxSize, true); }

void TJpegLoader::Load(TStream* stream, int64_t maxSize, bool handed) {
  int64_t n = stream->GetSize() - stream->GetPosition();
  if (n > maxSize) n = maxSize;
  if (n > INT32_MAX) n = INT32_MAX;
  NewData();
  Data->Stream = std::make_unique<TJStream>();
  TJStream* js = Data->Stream.get();
  if (n <= 0) return;
  int32_t got = 0;
  const std::span<const uint8_t> held = HeldStreamBytes(stream);
  const int64_t position = stream->GetPosition();
  if (handed && !held.empty()) {
    // A stream in memory handed over: its bytes read where they lie.
    got = static_cast<int32_t>(std::min<int64_t>(n, static_cast<int64_t>(held.size()) - position));
    if (got > 0) js->Share(TRef<TRefObject>(stream), held.data() + position, got);
    stream->SetPosition(position + std::max(got, 0));
  } else {
    // One copy, into a large block: a big file costs a few huge-page faults
    // (or none when a block is kept from an earlier picture) where a plain
    // array would fault in every 4 KiB of it.
    TRef<TLargeBlock> bytes = MakeRef<TLargeBlock>(static_cast<size_t>(n));
    if (!held.empty()) {
      got = static_cast<int32_t>(std::min<int64_t>(n, static_cast<int64_t>(held.size()) - position));
      if (got > 0) std::memcpy(bytes->Bytes(), held.data() + position, static_cast<size_t>(got));
      stream->SetPosition(position + std::max(got, 0));
    } else {
      while (got < n) {
        const int32_t r = stream->Read(bytes->Bytes() + got, static_cast<int32_t>(n - got));
        if (r <= 0) break;
        got += r;
      }
    }
    if (got > 0) js->Share(TRef<TRefObject>(bytes.Get()), bytes->Bytes(), got);
  }
  if (got <= 0) return;

  std::shared_ptr<TJpegBlock> block = std::make_shared<TJpegBlock>();
  block->Create();
  block->ReadHeader(js);
  Data->Width = static_cast<int32_t>(block->cinfo.image_width);
  Data->Height = static_cast<int32_t>(block->cinfo.image_height);
  Data->Grayscale = block->cinfo.jpeg_color_space == JCS_GRAYSCALE;
  Progressive = jpeg_has_multiple_scans(&block->cinfo) != 0;
  Data->HeaderRead = std::move(block);
}

void TJpegLoader::DoProgress(uint8_t stage, uint8_t percent, bool redraw, const TRect& rect) {
  if (OnProgress) OnProgress(this, stage, percent, redraw, rect, String());
}

void TJpegLoader::Decode(int32_t scale, TJpegRowTarget& target) {
  OV_ASSERT(scale >= 0 && scale <= 3, u"Scale out of range");
  if (!Data) NewData();
  if (!Data->Stream) Data->Stream = std::make_unique<TJStream>();
  PaletteCount = 0;
  const uint8_t savedScale = Scale;
  Scale = static_cast<uint8_t>(scale);
  struct TRestore {
    TJpegLoader* self;
    uint8_t scale;
    ~TRestore() { self->Scale = scale; }
  } restore{this, savedScale};

  // The decompressor that read the header at load time when this is the
  // first decode, else a new one that reads it.
  std::shared_ptr<TJpegBlock> held = std::static_pointer_cast<TJpegBlock>(std::move(Data->HeaderRead));
  Data->HeaderRead.reset();
  if (held && (held->readBytes != Data->Stream->Bytes() || held->readSize != Data->Stream->Size)) held.reset();
  if (!held) {
    held = std::make_shared<TJpegBlock>();
    held->Create();
    held->ReadHeader(Data->Stream.get());
  }
  TJpegBlock& block = *held;
  jpeg_decompress_struct& ci = block.cinfo;
  block.progress.pub.progress_monitor = JpegProgressMonitor;
  block.progress.owner = this;
  ci.progress = &block.progress.pub;

  ci.scale_num = 1;
  ci.scale_denom = 1u << Scale;
  ci.do_block_smoothing = Smoothing ? TRUE : FALSE;
  // Rows are stored as DIB rows: blue, green, red. Colour spaces the library
  // cannot turn into that (CMYK) end in its conversion error instead of
  // writing four bytes into three.
  const bool mapped = PixelFormat == 1 || Grayscale || ci.out_color_space == JCS_GRAYSCALE;
  // The four-byte layout only where no colour map is made: the quantiser
  // maps the three colour channels.
  if (Grayscale)
    ci.out_color_space = JCS_GRAYSCALE;
  else if (ci.out_color_space != JCS_GRAYSCALE)
    ci.out_color_space = (Bgra && !mapped) ? JCS_EXT_BGRA : JCS_EXT_BGR;
  if (mapped) {
    ci.quantize_colors = TRUE;
    ci.desired_number_of_colors = 236;
  }
  if (!BestQuality) {
    ci.dct_method = JDCT_IFAST;
    ci.two_pass_quantize = FALSE;
    ci.dither_mode = JDITHER_ORDERED;
  }
  block.savedDct = ci.dct_method;
  block.savedTwoPass = ci.two_pass_quantize;
  block.savedDither = ci.dither_mode;
  if (ProgressiveDisplay && jpeg_has_multiple_scans(&ci)) {
    // Interim passes are fast; the final pass restores the saved settings.
    ci.enable_2pass_quant = block.savedTwoPass;
    ci.dct_method = JDCT_IFAST;
    ci.two_pass_quantize = FALSE;
    ci.dither_mode = JDITHER_ORDERED;
    ci.buffered_image = TRUE;
  }

  const int32_t bits = mapped ? 8 : (ci.out_color_space == JCS_EXT_BGRA ? 32 : 24);
  block.WeighData(*Data->Stream);
  const int firstScan = ci.input_scan_number;
  DoProgress(0, 0, false, TRect{0, 0, 0, 0});
  block.Call([&ci] { jpeg_start_decompress(&ci); });
  const int32_t outComponents = ci.quantize_colors ? 1 : ci.output_components;
  OV_ASSERT(outComponents * 8 == bits, u"Unexpected JPEG output components");
  const int32_t outWidth = static_cast<int32_t>(ci.output_width);
  const int32_t outHeight = static_cast<int32_t>(ci.output_height);
  // The first row goes to a row of its own; the target is allocated once it
  // is known that the data reaches past the first block row.
  std::vector<uint8_t> firstRow(static_cast<size_t>(outWidth) * static_cast<size_t>(bits / 8));
  bool allocated = false;

  auto copyPalette = [this, &ci, bits]() {
    if (ci.colormap == nullptr || bits != 8) return false;
    const int32_t count = ci.actual_number_of_colors < 256 ? ci.actual_number_of_colors : 256;
    const bool grey = ci.out_color_components == 1;
    for (int32_t i = 0; i < count; ++i) {
      if (grey) {
        const uint8_t g = ci.colormap[0][i];
        Palette[static_cast<size_t>(i)] = {g, g, g};
      } else {
        Palette[static_cast<size_t>(i)] = {ci.colormap[0][i], ci.colormap[1][i], ci.colormap[2][i]};
      }
    }
    PaletteCount = count;
    return true;
  };
  auto readRows = [&]() {
    while (ci.output_scanline < ci.output_height) {
      const int32_t y = static_cast<int32_t>(ci.output_scanline);
      JSAMPROW row = allocated ? target.Row(y) : firstRow.data();
      JDIMENSION got = 0;
      block.Call([&ci, &row, &got] { got = jpeg_read_scanlines(&ci, &row, 1); });
      if (got == 0) {
        // Cannot happen with data in memory; never spin. Rows never reached
        // stay black, as in a cleared picture.
        if (allocated)
          for (int32_t rest = y; rest < outHeight; ++rest) {
            std::memset(target.Row(rest), 0, static_cast<size_t>(outWidth) * static_cast<size_t>(bits / 8));
            target.RowDone(rest);
          }
        break;
      }
      if (!allocated) {
        if (block.StarvedInFirstRow(firstScan)) RaiseJpegError(JERR_INPUT_EOF);
        target.Allocate(outWidth, outHeight, bits);
        allocated = true;
        std::memcpy(target.Row(y), firstRow.data(), firstRow.size());
        std::vector<uint8_t>().swap(firstRow);
      }
      target.RowDone(y);
    }
  };

  const bool buffered = ci.buffered_image != 0;
  if (buffered) {
    for (;;) {
      int status = 0;
      block.Call([&ci, &status] { status = jpeg_consume_input(&ci); });
      if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED) break;
      block.Call([&ci] { jpeg_start_output(&ci, ci.input_scan_number); });
      if (ci.progress->completed_passes == 0) copyPalette();
      readRows();
      block.Call([&ci] { jpeg_finish_output(&ci); });
    }
    ci.dct_method = block.savedDct;
    ci.dither_mode = block.savedDither;
    if (block.savedTwoPass) {
      ci.two_pass_quantize = TRUE;
      ci.colormap = nullptr;
    }
    block.Call([&ci] { jpeg_start_output(&ci, ci.input_scan_number); });
  }
  bool paletteCopied = false;
  if (!buffered || block.savedTwoPass) paletteCopied = copyPalette();
  readRows();
  if (buffered) block.Call([&ci] { jpeg_finish_output(&ci); });
  block.Call([&ci] { jpeg_finish_decompress(&ci); });
  // Only reached without a single row when nothing could be read at all.
  if (!allocated) RaiseJpegError(JERR_INPUT_EOF);
  DoProgress(2, 100, paletteCopied, TRect{0, 0, 0, 0});
}

namespace {

// Rows straight into a direct bitmap made when the size is known.
class TJpegBitmapTarget : public TJpegRowTarget {
 public:
  TRef<TDirectBitmap> Bitmap;
  void Allocate(int32_t width, int32_t height, int32_t bits) override {
    // The decoder writes every row.
    Bitmap = MakeRef<TDirectBitmap>(width, height, bits == 8 ? pfY8 : (bits == 32 ? pfA8R8G8B8 : pfR8G8B8),
                                    TDirectBitmap::TUncleared{});
  }
  uint8_t* Row(int32_t y) override { return Bitmap->Pixels8(y); }
};

}  // namespace

TRef<TDirectBitmap> TJpegLoader::Decode(int32_t scale) {
  TJpegBitmapTarget target;
  Decode(scale, target);
  return target.Bitmap;
}

std::vector<uint8_t> ReadJpegICCProfile(TStream* stream) {
  std::vector<uint8_t> result;
  if (stream->GetSize() > 104857600) return result;
  stream->SetPosition(0);
  bool startOfImage = false;
  auto readByte = [stream](uint8_t& b) { return stream->Read(&b, 1) == 1; };
  for (;;) {
    uint8_t b = 0;
    if (!readByte(b)) {
      GetCurrentLog()->Write(u"Jpeg Marker expected");
      return result;
    }
    if (b != 0xFF) {
      GetCurrentLog()->Write(u"Error: marker expected at " + FromASCII(FormatInt(stream->GetPosition() - 1)));
      return result;
    }
    uint8_t marker = 0;
    if (!readByte(marker)) {
      GetCurrentLog()->Write(u"Jpeg Marker expected");
      return result;
    }
    while (marker == 0xFF) {
      GetCurrentLog()->Write(u"Error: duplicate $FF encountered at " +
                             FromASCII(FormatInt(stream->GetPosition() - 1)));
      if (!readByte(marker)) {
        GetCurrentLog()->Write(u"Jpeg Marker expected");
        return result;
      }
    }
    if (marker == 0xD8) startOfImage = true;
    if (!startOfImage) return result;
    int32_t payload = 0;
    if ((marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xDA && marker <= 0xDD) || (marker >= 0xE0 && marker <= 0xEF) ||
        marker == 0xFE) {
      uint8_t len[2];
      // A length below 2 counts as an empty payload, so the scan always
      // moves forward.
      if (stream->Read(len, 2) == 2) payload = ((len[0] << 8) | len[1]) - 2;
      if (payload < 0) payload = 0;
    }
    if (marker == 0xE2) {
      // Only an APP2 segment named "ICC_PROFILE" holds a profile: cameras
      // write other APP2 segments (multi-picture data) that must neither
      // become a profile nor hide the real one. Chunk number and count are
      // not examined. A segment cut off carries no usable profile.
      static const uint8_t kIccId[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
      uint8_t header[14];
      if (payload >= 14) {
        if (stream->Read(header, 14) != 14) return result;
        if (std::memcmp(header, kIccId, sizeof kIccId) == 0) {
          const int32_t n = payload - 14;
          result.resize(static_cast<size_t>(n));
          if (n > 0 && stream->Read(result.data(), n) != n) result.clear();
          return result;
        }
        payload -= 14;
      }
    }
    stream->SetPosition(stream->GetPosition() + payload);
    if (marker == 0xDA) return result;
  }
}
