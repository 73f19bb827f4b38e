/*
 * Binds the FFmpeg libraries at run time and uses them to decode video frames and audio blocks
 * from a TStream. TFFAVStream joins the stream to a demuxer and owns one packet slot with its
 * codec context. TFFMpegVideo and TFFMpegAudio each hold such a stream and share a cycle: send a
 * packet, receive until the decoder wants more, drop the packet, read the next. Open comes first,
 * the decoder is made on the first decode, and a seek empties what the decoder still buffers.
 * Frame and block times are microseconds from the stream's start.
 */
#include "media/FFMpegDll2.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ovLibUtils.h"
#include "foundation/ovBitmapLimits.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/udFileUtils.h"
#include "foundation/udLog.h"
#include "foundation/udTypes.h"
#include "imaging/SysGifLoader.h"
#include "imaging/ovBitmap.h"
#include "media/FFMpegUtils2.h"
#include "media/_MyUtils.h"

namespace {

// The unit of the times handed to callers: one tick is a microsecond, so av_rescale_q converts
// between it and a stream's own time base.
constexpr AVRational kMicroseconds{1, 1000000};

void Log(StringView text) { GetCurrentLog()->Write(text); }

String IntText(int64_t v) { return FromUTF8(FormatInt(v)); }

}  // namespace

// ---- Loading

String LibAVFolder;

namespace {
TFFLoadGate& Gate() {
  static TFFLoadGate gate;
  return gate;
}
}  // namespace

// The gate remembers the outcome: after a success every folder answers true without loading, after
// a failure only a different folder is tried. The caller does the locking; FFMpegLoaded holds its
// mutex around this call.
bool FFMpegLoadedThrough(TFFLoadGate& gate, TFFLoader& loader, StringView folder) {
  if (gate.Tried) {
    if (gate.Loaded) return true;
    if (folder == gate.TriedFolder) return false;  // a failed folder is not tried twice
  }
  // The folder is recorded before the load, so that a failure is remembered against the folder
  // that caused it.
  gate.TriedFolder = String(folder);
  gate.Tried = true;
  // An empty folder is the system's library path, not the program's folder.
  loader.Folder = folder.empty() ? String() : ExpandMacroPath(folder);
  gate.Loaded = loader.Load(FFLoadMask);
  return gate.Loaded;
}

bool FFMpegLoaded() {
  // Loaders on several threads ask at once when a show opens: the first
  // binding is made once, and a caller during it waits for its answer.
  static std::recursive_mutex lock;
  std::lock_guard guard(lock);
  TFFLoadGate& gate = Gate();
  if (gate.Tried && gate.Loaded) return true;
  // Separates the call that binds the libraries from later ones, so the log level and the hardware
  // device are set up once.
  const bool wasLoaded = gate.Loaded;
  const bool ok = FFMpegLoadedThrough(gate, *FFLoader(), LibAVFolder);
  if (ok && !wasLoaded) {
    // Damaged media would otherwise fill standard error; the player reports
    // through its own log.
    FF.av_log_set_level(AV_LOG_QUIET);
    // Runs after gate.Loaded is set, because InitHWDecoding returns at once while the gate is not
    // loaded.
    if (FFAllowHWDecoding) InitHWDecoding();
  }
  return ok;
}

// ---- Provisioning

String FFmpegDllFolder;
bool FFmpegProvided = false;

// Makes folder the one FFMpegLoaded reads from and asks for the libraries. An empty folder skips
// the existence test since it stands for the system's library path. LibAVFolder keeps the new
// value even when loading fails; FFmpegDllFolder and FFmpegProvided change on success alone.
bool TryFFmpegFolder(StringView folder, StringView label) {
  if (!folder.empty() && !DirectoryExists(String(folder))) return false;
  LibAVFolder = String(folder);
  const bool ok = FFMpegLoaded();
  if (ok) {
    DebugOutput(u"FFMpeg Inited from : " + String(label));
    FFmpegDllFolder = String(folder);
    FFmpegProvided = true;
  }
  return ok;
}

// After a failure FFmpegProvided stays false and a later call comes through here again, but the
// gate then refuses the same folder without another load attempt.
void ProvideFFmpegLibraries(TVekShowLocator* /*locator*/) {
  if (FFmpegProvided) return;
  const int64_t start = TickCount64();
  // The destructor reports the elapsed time when the function returns, whether or not the
  // libraries were found.
  struct TTimeReport {
    int64_t start;
    ~TTimeReport() { DebugOutput(u"Full load dll time ", int32_t(TickCount64() - start)); }
  } report{start};
  TryFFmpegFolder(u"", u"System");
}

// ---- Demuxing helpers

String CodecDisplayName(AVCodecID id) {
  // The table entry is empty until the libraries are bound, so the lookup is tested before it is
  // called. The name is that of the decoder FFmpeg picks for the id.
  const AVCodec* codec = FF.avcodec_find_decoder ? FF.avcodec_find_decoder(id) : nullptr;
  if (!codec || !codec->name) return String();
  std::string name = codec->name;
  if (name == "h264") name = "H.264";
  else if (name == "mpeg2video") name = "MPEG2";
  // Runs after the two replacements: "h264" is "H.264" by now and unaffected, while a decoder
  // named "vp9" comes out as "VP9". The cast to uint8_t keeps a negative char out of toupper,
  // which is undefined for it.
  for (char& c : name) c = char(std::toupper(uint8_t(c)));
  return FromUTF8(name);
}

String MetadataValue(AVDictionary* dict, const char* key, StringView defaultValue) {
  const AVDictionaryEntry* e = FF.av_dict_get(dict, key, nullptr, 0);
  if (!e || !e->value) return String(defaultValue);
  return FromUTF8(e->value);
}

// A zero denominator would leave av_rescale_q without a usable result, so this runs before a
// stream's times are converted. 5/0 becomes 5/5, one second a tick, and 0/0 becomes 1/1. The
// stream itself is changed, so a second call finds nothing to do.
void RepairTimeBase(AVStream* stream) {
  if (stream->time_base.den == 0) {
    stream->time_base.den = stream->time_base.num;
    if (stream->time_base.den == 0) stream->time_base = {1, 1};
  }
}

// ---- TFFAVStream

namespace {

constexpr int32_t kIOBufferSize = 32832;

}  // namespace

// FFmpeg's C code calls this, so no exception may leave it: one becomes an I/O error code. A read
// of no bytes is reported as AVERROR_EOF, because FFmpeg does not take 0 to mean the end.
int AVIOReadCallback(void* opaque, uint8_t* buffer, int size) {
  try {
    const int32_t n = static_cast<TStream*>(opaque)->Read(buffer, size);
    return n > 0 ? n : AVERROR_EOF;
  } catch (...) {
    return AVERROR(EIO);
  }
}

int64_t AVIOSeekCallback(void* opaque, int64_t offset, int whence) {
  try {
    auto* s = static_cast<TStream*>(opaque);
    int64_t target;
    // AVSEEK_FORCE is a flag added to the mode, not a mode of its own, and has to be masked off
    // before the comparison.
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = s->GetPosition() + offset; break;
      case SEEK_END: {
        // With a size of 1000 and an offset of -128 the target is 872. Without a known size there
        // is no end to count from.
        const int64_t size = s->GetSize();
        if (size < 0) return AVERROR(ESPIPE);
        target = size + offset;
        break;
      }
      // A question, not a move: FFmpeg asks for the total size and the position stays where it is.
      case AVSEEK_SIZE: {
        const int64_t size = s->GetSize();
        return size < 0 ? AVERROR(ENOSYS) : size;
      }
      default:
        Log(u"Unknown seek \"whence\" parameter");
        return AVERROR(EINVAL);
    }
    // Only positions before the beginning are refused here; one past the end is passed on to the
    // stream.
    if (target < 0) return AVERROR(EINVAL);
    s->SetPosition(target);
    return target;
  } catch (...) {
    return AVERROR(EIO);
  }
}

namespace {

// FFmpeg's demuxers of single pictures: "image2", "image2pipe" and the
// "<codec>_pipe" family.
bool IsStillPictureDemuxer(const AVInputFormat* format) {
  if (!format || !format->name) return false;
  const std::string_view name = format->name;
  // The length test asks for something in front of "_pipe": "png_pipe" counts as a still picture,
  // a bare "_pipe" does not.
  return name.starts_with("image2") || (name.size() > 5 && name.ends_with("_pipe"));
}

// The picture size of a still picture's one stream, from the header at
// start (a TIFF directory, a WebP header); the stream's position is kept.
void ReadStillPictureHeaders(AVFormatContext* ctx, TStream* stream, int64_t start) {
  // The start is -1 when the stream could not tell its position. A size the demuxer already found
  // is left as it is.
  if (ctx->nb_streams != 1 || start < 0) return;
  AVCodecParameters* par = ctx->streams[0]->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO || (par->width > 0 && par->height > 0)) return;
  try {
    const int64_t position = stream->GetPosition();
    stream->SetPosition(start);
    int64_t width = 0, height = 0;
    const bool known = ReadStillPictureSize(stream, width, height);
    stream->SetPosition(position);
    // The codec parameters hold int, so a size beyond INT32_MAX is dropped here rather than cut to
    // a wrong one. The picture then keeps its unknown size, which OpenVideoDecoder accepts for
    // still pictures.
    if (known && width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX) {
      par->width = int(width);
      par->height = int(height);
    }
  } catch (...) {
  }
}

// A container never opens a second file or URL (playlists, concat scripts,
// references): the player hands it one stream and nothing else.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

// Asks for the libraries early and ignores the answer: Open asks again and reports the failure
// there.
TFFAVStream::TFFAVStream() { FFMpegLoaded(); }

// Builds the demuxer by hand around the caller's stream. The I/O context keeps stream as a plain
// pointer for the two callbacks, so stream has to outlive this object's use of it, up to Close.
// Each failure path leaves the object closed, with nothing allocated.
bool TFFAVStream::Open(TStream* stream, StringView name) {
  OV_ASSERT(stream != nullptr, u"TFFAVStream.Open: no stream");
  Close();
  Stream = stream;
  if (!FFMpegLoaded()) return false;
  FormatCtx = FF.avformat_alloc_context();
  if (!FormatCtx) return false;
  IOBuffer = static_cast<uint8_t*>(FF.av_malloc(kIOBufferSize));
  OwnsIOBuffer = IOBuffer != nullptr;
  AVIOContext* pb = IOBuffer ? FF.avio_alloc_context(IOBuffer, kIOBufferSize, 0, stream, AVIOReadCallback, nullptr,
                                                     AVIOSeekCallback)
                             : nullptr;
  // Until the I/O context exists the buffer belongs to nobody else, so it is freed here. Close
  // then finds a format context without pb and closes just that.
  if (!pb) {
    FF.av_free(IOBuffer);
    IOBuffer = nullptr;
    OwnsIOBuffer = false;
    Close();
    return false;
  }
  // A stream that does not know its size cannot seek: FFmpeg then reads
  // forward instead of asking for positions.
  try {
    if (stream->GetSize() < 0) pb->seekable = 0;
  } catch (...) {
    pb->seekable = 0;
  }
  FormatCtx->pb = pb;
  // The custom-I/O flag tells FFmpeg that pb is the caller's: closing the format context leaves pb
  // alone, and Close frees it separately.
  FormatCtx->flags |= AVFMT_FLAG_NONBLOCK | AVFMT_FLAG_CUSTOM_IO;
  FormatCtx->io_open = RefuseNestedOpen;
  // The context frees its option strings itself, so it needs a copy made by FFmpeg's allocator and
  // not a literal.
  FormatCtx->protocol_whitelist = FF.av_strdup("");
  const std::string hint = ToUTF8(name);
  // Taken before avformat_open_input, which moves the stream while it recognises the format.
  // ReadStillPictureHeaders needs the place where the picture begins.
  int64_t start = 0;
  try {
    start = stream->GetPosition();
  } catch (...) {
    start = -1;
  }
  // avformat_open_input frees the context when it fails.
  AVFormatContext* ctx = FormatCtx;
  if (FF.avformat_open_input(&ctx, hint.c_str(), nullptr, nullptr) < 0) {
    FormatCtx = ctx;  // nil now; the I/O context is still ours
    // Frees pb->buffer and not IOBuffer, because FFmpeg may have replaced the buffer while probing
    // and freed the old one.
    if (OwnsIOBuffer) FF.av_free(pb->buffer);
    OwnsIOBuffer = false;
    IOBuffer = nullptr;
    FF.avio_context_free(&pb);
    Close();
    return false;
  }
  FormatCtx = ctx;
  StillPicture = IsStillPictureDemuxer(FormatCtx->iformat);
  if (StillPicture) {
    // A picture is its one frame: probing would decode all of it (a 16000 x
    // 16000 picture of a few bytes is a gigabyte) to learn what its header
    // says. The size comes from the header, where this program reads it.
    ReadStillPictureHeaders(FormatCtx, stream, start);
  } else {
    // Probing decodes a first frame of each stream: the picture limit holds
    // there too.
    std::vector<AVDictionary*> options(FormatCtx->nb_streams, nullptr);
    // One dictionary for each stream known so far, as avformat_find_stream_info expects an array
    // of that length. The number is 2 to the 28th, the same limit as kMaxDecodedPixels, and 16384
    // x 16384 just reaches it.
    for (AVDictionary*& d : options) FF.av_dict_set(&d, "max_pixels", "268435456", 0);
    const int found = FF.avformat_find_stream_info(FormatCtx, options.empty() ? nullptr : options.data());
    for (AVDictionary*& d : options) FF.av_dict_free(&d);
    if (found < 0) {
      Close();
      return false;
    }
  }
  // Probing may have read a short file to its end. The flags are cleared so that ReadAndSendPacket
  // does not take that for the end of playback.
  if (FormatCtx->pb) {
    FormatCtx->pb->eof_reached = 0;
    FormatCtx->pb->error = 0;
  }
  return true;
}

// Can run before the libraries are bound and on an object that is already closed, hence the tests.
// The codec context freed here is the one TFFMpegVideo and TFFMpegAudio also point to as CodecCtx,
// so they clear their pointer when they close.
void TFFAVStream::Close() {
  EndOfFile = false;
  StillPicture = false;
  ReadErrorSeen = false;
  PrevFrameTime = AV_NOPTS_VALUE;
  if (FF.av_packet_free) {
    UnrefPacket(Slot);
    FF.av_packet_free(&Slot.Packet);
  }
  if (Slot.CodecCtx) FF.avcodec_free_context(&Slot.CodecCtx);
  // A fresh slot is not Initialized, so the next decode chooses a stream and opens a decoder
  // again.
  Slot = TPacketSlot();
  if (FormatCtx) {
    AVIOContext* pb = FormatCtx->pb;
    if (pb) {
      if (OwnsIOBuffer) FF.av_freep(&pb->buffer);  // FFmpeg may have replaced the buffer
      FF.avio_context_free(&pb);
    }
    OwnsIOBuffer = false;
    IOBuffer = nullptr;
    // pb has just been freed; the pointer is cleared so that closing the format context does not
    // meet it.
    FormatCtx->pb = nullptr;
    FF.avformat_close_input(&FormatCtx);
  }
  FormatCtx = nullptr;
}

// HasPacket means that the packet last sent may still yield frames. Clearing it is what lets
// ReadAndSendPacket read on, so decoders call this when avcodec_receive_frame asks for more input.
void TFFAVStream::UnrefPacket(TPacketSlot& slot) {
  if (slot.HasPacket) {
    FF.av_packet_unref(slot.Packet);
    slot.HasPacket = false;
  }
}

// True means the decoder has input to work on: the packet sent earlier, a new one, or the end
// signal. The end takes two rounds. The first AVERROR_EOF sends a null packet, which makes the
// decoder give out its delayed frames; when those are drained, the second sets EndOfFile and
// returns false.
bool TFFAVStream::ReadAndSendPacket(TPacketSlot& slot) {
  if (slot.HasPacket) return true;
  if (!FormatCtx || !slot.Packet || !slot.CodecCtx) return false;
  bool eof = false;
  for (;;) {
    const int rc = FF.av_read_frame(FormatCtx, slot.Packet);
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
      if (rc == AVERROR_EOF) eof = true;
      // The first failure is only noted. EndOfFile needs a later one, otherwise the frames still
      // inside the decoder would be lost when the file runs out.
      if (!ReadErrorSeen) {
        ReadErrorSeen = true;
      } else if (rc == AVERROR(EPIPE) || rc == AVERROR_EOF || (FormatCtx->pb && FF.avio_feof(FormatCtx->pb))) {
        EndOfFile = true;
      }
    }
    // The first end of file passes this test and goes on to the null packet below. Other errors
    // return, EAGAIN among them, which changes no flag, so a later call can try again.
    if (rc < 0 && !(rc == AVERROR_EOF && !EndOfFile)) return false;
    slot.HasPacket = true;
    // Packets of other streams are dropped here. At the end of the file there is no packet whose
    // stream index could be compared.
    if (!eof && slot.Packet->stream_index != slot.StreamIndex) {
      UnrefPacket(slot);
      continue;
    }
    int sent;
    if (eof) {
      sent = FF.avcodec_send_packet(slot.CodecCtx, nullptr);
      if (sent == AVERROR_EOF) EndOfFile = true;
    } else {
      sent = FF.avcodec_send_packet(slot.CodecCtx, slot.Packet);
    }
    // A packet the decoder refuses is dropped and this call fails; the next call reads the packet
    // after it.
    if (sent < 0) UnrefPacket(slot);
    return slot.HasPacket;
  }
}

// Takes microseconds and leaves the demuxer at a key frame at or before them, so the caller still
// has to decode forward to the exact time. The conversion to stream ticks is skipped for byte
// positions, and for a negative stream index, where FFmpeg itself counts in microseconds. In a
// 1/90000 time base 2000000 becomes 180000.
bool TFFAVStream::Seek(AVCodecContext* codecCtx, int32_t streamIndex, int64_t time, int32_t flags) {
  if (!IsOpen()) return false;
  if (!(flags & AVSEEK_FLAG_BYTE) && streamIndex >= 0 && streamIndex < int32_t(FormatCtx->nb_streams))
    time = FF.av_rescale_q(time, kMicroseconds, FormatCtx->streams[streamIndex]->time_base);
  // Drops frames of the old position. It also ends the draining state: a decoder that was sent the
  // null packet at the end of the file accepts no packets until it is flushed.
  if (codecCtx) FF.avcodec_flush_buffers(codecCtx);
  EndOfFile = false;
  ReadErrorSeen = false;
  // Searching a stream that cannot seek would read it to its end: what was
  // read is gone, and the stream could no longer be played from where it is.
  const bool seekable = FormatCtx->pb && (FormatCtx->pb->seekable & AVIO_SEEKABLE_NORMAL);
  int rc = seekable ? FF.av_seek_frame(FormatCtx, streamIndex, time, AVSEEK_FLAG_BACKWARD) : AVERROR(ESPIPE);
  // Kind 2 is set by TFFMpegAudio. Audio that has no usable key packet before the time gets a
  // second try at any packet.
  if (rc < 0 && seekable && Kind == 2) rc = FF.av_seek_frame(FormatCtx, streamIndex, time, AVSEEK_FLAG_ANY);
  if (rc < 0) Log(u"ffmpeg: Could not seek to position");
  // A slot that still claimed a packet would make ReadAndSendPacket return without reading from
  // the new position.
  UnrefPacket(Slot);
  return rc >= 0;
}

TFileStreamInfo TFFAVStream::GetFileInfo() const {
  TFileStreamInfo info;
  if (!IsOpen()) return info;
  info.StartTime = FormatCtx->start_time;
  // FFmpeg gives the container's duration in microseconds, so unlike a stream's it needs no
  // rescaling. An unknown one keeps the default of the info.
  if (FormatCtx->duration != AV_NOPTS_VALUE) info.Duration = FormatCtx->duration;
  info.BitRate = int32_t(uint32_t(uint64_t(FormatCtx->bit_rate)));
  return info;
}

void TFFAVStream::Dispose() {
  Close();
  TRefObject::Dispose();
}

// ---- Hardware device

bool HWOK = false;

namespace {

bool HWInited = false;
std::atomic<int32_t> HWUsers{0};
AVBufferRef* HWDeviceCtx = nullptr;
// VA-API stands for the other system's video acceleration.
const char* const HWDeviceName = "vaapi";
AVHWDeviceType HWDeviceType = AV_HWDEVICE_TYPE_NONE;
int32_t HWPixFmt = -1;

int32_t HWPixelFormatOf(AVHWDeviceType type) {
  switch (type) {
    case AV_HWDEVICE_TYPE_CUDA: return AV_PIX_FMT_CUDA;
    case AV_HWDEVICE_TYPE_DXVA2: return AV_PIX_FMT_DXVA2_VLD;
    case AV_HWDEVICE_TYPE_VIDEOTOOLBOX: return AV_PIX_FMT_VIDEOTOOLBOX;
    case AV_HWDEVICE_TYPE_D3D11VA: return AV_PIX_FMT_D3D11;
    case AV_HWDEVICE_TYPE_VAAPI: return AV_PIX_FMT_VAAPI;
    default: return -1;
  }
}

// libavcodec calls this with the formats it can produce, ended by AV_PIX_FMT_NONE. Answering NONE
// when the device's format is not offered makes decoding fail instead of going on in another
// format.
AVPixelFormat HWGetFormat(AVCodecContext*, const AVPixelFormat* formats) {
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
    if (int32_t(*f) == HWPixFmt) return *f;
  Log(u"ffmpeg: Failed to get HW surface format.");
  return AV_PIX_FMT_NONE;
}

}  // namespace

// Tried once in the program's run, whatever the outcome, since HWInited is set before the attempt.
// HWOK tells the decoders whether the device can be used.
void InitHWDecoding() {
  if (!Gate().Loaded || HWInited) return;
  HWInited = true;
  // This count comes on top of the one each TFFMpegVideo takes, so the device outlives the last
  // video object that is disposed.
  const int32_t n = ++HWUsers;
  if (n > 1 && HWDeviceCtx) return;
  HWDeviceType = FF.av_hwdevice_find_type_by_name(HWDeviceName);
  HWPixFmt = HWPixelFormatOf(HWDeviceType);
  int rc = HWDeviceType == AV_HWDEVICE_TYPE_NONE
               ? -1
               : FF.av_hwdevice_ctx_create(&HWDeviceCtx, HWDeviceType, nullptr, nullptr, 0);
  if (rc < 0) Log(u"ffmpeg: Failed to create specified HW device.");
  // A device without a pixel format known here is of no use: its frames could not be recognised in
  // DecodeNextFrame. HWOK therefore stays false even if the device was created.
  if (HWPixFmt == -1) {
    rc = -1;
    Log(u"ffmpeg: Cannot support \"" + FromUTF8(HWDeviceName) + u"\" in this example.");
  }
  HWOK = rc >= 0;
}

void FreeHWDevice() {
  // Gives back this module's reference only. An open decoder has its own, taken in
  // OpenVideoDecoder, and keeps the device until it is freed.
  if (HWDeviceCtx) FF.av_buffer_unref(&HWDeviceCtx);
  HWDeviceCtx = nullptr;
  HWOK = false;
}

// ---- TFFMpegVideo

namespace {

// Pictures beyond the player's limits are refused before any decoding.
constexpr int64_t kMaxDecodedPixels = int64_t{1} << 28;

bool IsVideo(AVFormatContext* f, int32_t i) {
  return f->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

}  // namespace

TFFMpegVideo::TFFMpegVideo() : AVStream(MakeRef<TFFAVStream>()) {
  AVStream->Kind = 1;
  ++HWUsers;
}

// Fixes the hardware choice for as long as the file is open, so that a change of WantHW in the
// middle cannot split the decoder from the way its frames are read. Close releases it.
void TFFMpegVideo::Latch() {
  if (!HWLatched) {
    UseHW = WantHW;
    HWLatched = true;
  }
}

// A negative index stands for the first video stream, which ReadStreamInfo must have found before.
// An index that fits no video stream is logged and gives the default info.
TVideoStreamInfo TFFMpegVideo::StreamInfo(int32_t index) {
  TVideoStreamInfo info;
  AVFormatContext* f = AVStream->FormatCtx;
  if (!f) return info;
  if (index < 0) index = FirstVideoStream;
  if (index < 0) {
    Log(u"ffmpeg: no video stream.");
    return info;
  }
  if (index >= int32_t(f->nb_streams)) {
    Log(u"ffmpeg: stream index #" + IntText(index) + u" is invalid.");
    return info;
  }
  if (!IsVideo(f, index)) {
    Log(u"ffmpeg: stream #" + IntText(index) + u" is not video stream.");
    return info;
  }
  ::AVStream* s = f->streams[index];
  const AVCodecParameters* par = s->codecpar;
  info.Language = MetadataValue(s->metadata, "language", u"");
  info.CodecID = par->codec_id;
  info.CodecName = CodecDisplayName(par->codec_id);
  RepairTimeBase(s);
  if (s->start_time != AV_NOPTS_VALUE) {
    info.StartTime = s->start_time;
    info.StartTimeUs = FF.av_rescale_q(s->start_time, s->time_base, kMicroseconds);
  }
  if (s->duration != AV_NOPTS_VALUE) {
    info.Duration = s->duration;
    info.DurationUs = FF.av_rescale_q(s->duration, s->time_base, kMicroseconds);
  }
  info.BitRate = int32_t(uint32_t(uint64_t(par->bit_rate)));
  info.Height = par->height;
  info.Width = par->width;
  // The container's pixel shape goes before the codec's. A numerator of 0 means unknown, and 0/0
  // is turned into 0/1 so that the division below stays defined.
  info.SampleAspectRatio = s->sample_aspect_ratio.num != 0 ? s->sample_aspect_ratio : par->sample_aspect_ratio;
  if (info.SampleAspectRatio.den == 0) info.SampleAspectRatio = {0, 1};
  info.SampleAspect = ToSingle(AVRationalToDouble(info.SampleAspectRatio));
  if (info.SampleAspectRatio.num != 0 && info.Height > 0) {
    // Picture shape = size times pixel shape, computed in 64 bits: 720 x 576 with pixels of 64:45
    // gives 46080:25920, reduced to 16:9.
    FF.av_reduce(&info.DisplayAspectRatio.num, &info.DisplayAspectRatio.den,
                 int64_t{info.Width} * info.SampleAspectRatio.num, int64_t{info.Height} * info.SampleAspectRatio.den,
                 1048576);
    info.DisplayAspect = ToSingle(AVRationalToDouble(info.DisplayAspectRatio));
  }
  // A value still at -1 means that no pixel shape was known. Pixels then count as square, and 1280
  // x 720 gives about 1.778.
  if (info.DisplayAspect == -1.0f && info.Height > 0) info.DisplayAspect = ToSingle(double(info.Width) / info.Height);
  info.PixelFormat = par->format;
  info.HasAlpha = info.PixelFormat == AV_PIX_FMT_ARGB || info.PixelFormat == AV_PIX_FMT_RGBA ||
                  info.PixelFormat == AV_PIX_FMT_BGRA;
  info.FrameRate = s->avg_frame_rate.num != 0 && s->avg_frame_rate.den != 0 ? s->avg_frame_rate : s->r_frame_rate;
  size_t size = 0;
  const uint8_t* matrix = FF.av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // A display matrix is nine 32-bit values; shorter side data is ignored rather than read past its
  // end.
  if (matrix && size >= 9 * sizeof(int32_t)) {
    const double a = FF.av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    // FFmpeg gives the angle counterclockwise, so the sign is turned to get a clockwise one in
    // 0..359. An angle of 90 becomes -90 and then 270; -90 becomes 90. A matrix without a defined
    // angle gives NaN and leaves the default.
    if (!std::isnan(a)) info.Rotation = ((TruncToInt32(-a) % 360) + 360) % 360;
  }
  return info;
}

// Also serves as the reset after a close: without an open file the stream count is -1, while 0
// means a file that has no video.
void TFFMpegVideo::ReadStreamInfo() {
  Duration = 0;
  FrameCount = 0;
  FirstVideoStream = -1;
  VideoStreamCount = -1;
  AVFormatContext* f = AVStream->FormatCtx;
  if (f) {
    VideoStreamCount = 0;
    for (int32_t i = 0; i < int32_t(f->nb_streams); ++i) {
      // A stream marked as an attached picture, such as the cover of a music file, is not counted
      // as video.
      if (IsVideo(f, i) && f->streams[i]->disposition != AV_DISPOSITION_ATTACHED_PIC) {
        if (VideoStreamCount++ == 0) FirstVideoStream = i;
      }
    }
  }
  // Has to follow the loop, because StreamInfo(-1) looks up FirstVideoStream.
  VideoInfo = f ? StreamInfo(-1) : TVideoStreamInfo();
  Duration = AVStream->GetFileInfo().Duration;
  if (VideoStreamCount >= 1 && VideoInfo.FrameRate.den >= 1) {
    // The stream's own length is preferred to the container's, which may include longer sound. Ten
    // seconds at 30000/1001 give 299.7, rounded to 300 frames.
    int64_t d = VideoInfo.DurationUs > 0 ? VideoInfo.DurationUs : Duration;
    if (d != AV_NOPTS_VALUE && d > 0)
      FrameCount = RoundHalfEven64(double(d) / 1000000.0 * VideoInfo.FrameRate.num / VideoInfo.FrameRate.den);
  }
}

// A negative index keeps the current stream, or takes the first one if none is chosen. The decoder
// picks the choice up when EnsureDecoder fills the slot, so a stream has to be selected before the
// first decode.
int32_t TFFMpegVideo::SelectVideoStream(int32_t index) {
  AVFormatContext* f = AVStream->FormatCtx;
  if (!f) return -1;
  if (index < 0) {
    if (CurrentStream >= 0) index = CurrentStream;
    else if (FirstVideoStream >= 0) index = FirstVideoStream;
    else {
      Log(u"ffmpeg: no video stream.");
      return -1;
    }
  }
  if (index >= int32_t(f->nb_streams)) {
    Log(u"ffmpeg: stream index #" + IntText(index) + u" is invalid.");
    return -1;
  }
  if (!IsVideo(f, index)) {
    Log(u"ffmpeg: stream #" + IntText(index) + u" is not video stream.");
    return -1;
  }
  if (index != CurrentStream) ClearFrame();
  CurrentStream = index;
  SeekStream = index;
  return index;
}

// Opens the decoder for a stream, or returns the one already open. The slot owns the context and
// CodecCtx is a second pointer to it, so the two are set and cleared together. On failure both end
// up nil, or nothing was touched because the size was refused.
AVCodecContext* TFFMpegVideo::OpenVideoDecoder(int32_t index) {
  ::AVStream* s = AVStream->FormatCtx->streams[index];
  const AVCodecParameters* par = s->codecpar;
  OV_ASSERT(par->codec_type == AVMEDIA_TYPE_VIDEO, u"OpenVideoDecoder: not a video stream");
  // A picture whose header this program does not read has no size before it
  // is decoded; the decoder's own pixel limit holds then.
  const bool unknownSize = AVStream->StillPicture && par->width == 0 && par->height == 0;
  if (!unknownSize && (par->width <= 0 || par->height <= 0 || !BitmapSizeAllowed(par->width, par->height))) {
    Log(u"ffmpeg: frame size of codec is invalid in OpenVideoDecoder");
    return nullptr;
  }
  TPacketSlot& slot = AVStream->Slot;
  if (CodecCtx && slot.CodecCtx == CodecCtx) return CodecCtx;
  ThreadCount = std::clamp(RequestedThreads, 1, 8);
  // A context in the slot that is not CodecCtx is left over and must go before its pointer is
  // overwritten below.
  if (slot.CodecCtx) FF.avcodec_free_context(&slot.CodecCtx);
  CodecCtx = nullptr;
  const AVCodec* codec = FF.avcodec_find_decoder(par->codec_id);
  if (!codec) {
    Log(u"ffmpeg: avcodec_find_decoder: Unsupported codec");
    return nullptr;
  }
  Log(u"ffmpeg: avcodec_find_decoder: LDecoder.name = " + FromUTF8(codec->name ? codec->name : ""));
  AVCodecContext* ctx = FF.avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  if (FF.avcodec_parameters_to_context(ctx, par) < 0) {
    FF.avcodec_free_context(&ctx);
    return nullptr;
  }
  ctx->pkt_timebase = s->time_base;
  // The hardware path decodes with a single thread. The requested count, held within 1 to 8,
  // applies to software decoding.
  ctx->thread_count = UseHW && HWOK ? 1 : ThreadCount;
  // Several threads decode whole frames in parallel and split frames into
  // slices where the codec can.
  ctx->thread_type = ctx->thread_count > 1 ? FF_THREAD_FRAME | FF_THREAD_SLICE : 0;
  ctx->max_pixels = kMaxDecodedPixels;
  if (UseHW && HWOK) {
    ctx->get_format = HWGetFormat;
    // The decoder gets a reference of its own, which is released together with the context.
    ctx->hw_device_ctx = FF.av_buffer_ref(HWDeviceCtx);
  } else if (GetBuffer) {
    ctx->get_buffer2 = GetBuffer;
    ctx->opaque = GetBufferOpaque;
  }
  if (FF.avcodec_open2(ctx, codec, nullptr) < 0) {
    Log(u"ffmpeg: Error while opening codec for input file stream");
    FF.avcodec_free_context(&ctx);
    return nullptr;
  }
  slot.CodecCtx = ctx;
  CodecCtx = ctx;
  return ctx;
}

bool TFFMpegVideo::EnsureDecoder(TPacketSlot& slot) {
  if (!slot.Initialized) {
    // Set before the attempt, so a stream that cannot be decoded is tried once and not again for
    // each frame. Close and ReleaseDecoder replace the slot and so allow another try.
    slot.Initialized = true;
    slot.StreamIndex = SelectVideoStream(-1);
    if (slot.StreamIndex >= 0 && OpenVideoDecoder(slot.StreamIndex)) {
      slot.Packet = FF.av_packet_alloc();
      if (!slot.Packet) {
        FF.avcodec_free_context(&slot.CodecCtx);
        CodecCtx = nullptr;
      }
    }
  }
  return slot.CodecCtx != nullptr && slot.Packet != nullptr;
}

// Decodes one frame. True with CurrentFrame nil means a frame came out but lies before minTime;
// its time is already in FrameInfo, so SeekTo can go on from it. AV_NOPTS_VALUE is the lowest
// int64, so as minTime it passes nothing over. CurrentFrame is valid until the next decode, which
// reuses the same AVFrame.
bool TFFMpegVideo::DecodeNextFrame(int64_t minTime) {
  Latch();
  CurrentFrame = nullptr;
  if ((AVStream->EndOfFile && AVStream->ReadErrorSeen) || !AVStream->IsOpen() || !EnsureDecoder(AVStream->Slot))
    return false;
  if (!DecodeFrame) DecodeFrame = FF.av_frame_alloc();
  if (!TransferFrame) TransferFrame = FF.av_frame_alloc();
  if (!DecodeFrame || !TransferFrame) return false;
  TPacketSlot& slot = AVStream->Slot;
  ::AVStream* s = AVStream->FormatCtx->streams[slot.StreamIndex];
  for (;;) {
    if (!AVStream->ReadAndSendPacket(slot)) {
      if (AVStream->EndOfFile) EndReached = true;
      return false;
    }
    const int rc = FF.avcodec_receive_frame(CodecCtx, DecodeFrame);
    if (rc == AVERROR_EOF) EndReached = true;
    // EAGAIN asks for the next packet, EOF says the decoder is drained. Both drop the packet and
    // go round again; after EOF the next read meets the end a second time and returns false.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
      AVStream->UnrefPacket(slot);
      continue;
    }
    if (rc < 0) return false;
    // The frame's time, µs from the stream's start.
    RepairTimeBase(s);
    const int64_t start = s->start_time;
    int64_t ts = AV_NOPTS_VALUE;
    if (DecodeFrame->pts != AV_NOPTS_VALUE) {
      ts = DecodeFrame->best_effort_timestamp;
      DecodeFrame->pts = ts;
    } else if (DecodeFrame->best_effort_timestamp != AV_NOPTS_VALUE) {
      // A frame without its own time (MPEG program streams leave it out
      // of some packets) takes FFmpeg's guess from the frame's own packet:
      // the packet last sent belongs to a later frame.
      ts = DecodeFrame->best_effort_timestamp;
    } else {
      const AVPacket* p = slot.Packet;
      if (p->dts == AV_NOPTS_VALUE && DecodeFrame->reordered_opaque != AV_NOPTS_VALUE)
        ts = DecodeFrame->reordered_opaque;
      else if (p->dts != AV_NOPTS_VALUE)
        ts = p->dts;
      else
        ts = p->pts;
    }
    // At the end of a file frames may come without any time. The distance of the last two is then
    // repeated: after 40000 and 80000 the guess is 120000.
    int64_t guess = AV_NOPTS_VALUE;
    if (ts == AV_NOPTS_VALUE && AVStream->ReadErrorSeen && FrameInfo.FrameTime != AV_NOPTS_VALUE &&
        AVStream->PrevFrameTime != AV_NOPTS_VALUE)
      guess = 2 * FrameInfo.FrameTime - AVStream->PrevFrameTime;
    // Must follow the guess, which needs the older value, and come before FrameTime is
    // overwritten.
    if (FrameInfo.FrameTime != AV_NOPTS_VALUE) AVStream->PrevFrameTime = FrameInfo.FrameTime;
    if (ts != AV_NOPTS_VALUE) {
      // Example in a 1/90000 time base: 183600 with a start of 3600 leaves 180000, which is
      // 2000000 microseconds.
      if (start != AV_NOPTS_VALUE) ts -= start;
      FrameInfo.FrameTime = FF.av_rescale_q(ts, s->time_base, kMicroseconds);
    } else {
      FrameInfo.FrameTime = guess;
    }
    if (FrameInfo.FrameTime < minTime) return true;  // decoded and passed over
    if (UseHW && HWOK && DecodeFrame->format == HWPixFmt) {
      // A hardware frame lives in the device's memory; the transfer copies it to normal memory.
      // The target is emptied first so that FFmpeg allocates it to fit this frame.
      FF.av_frame_unref(TransferFrame);
      if (FF.av_hwframe_transfer_data(TransferFrame, DecodeFrame, 0) < 0) return false;
      CurrentFrame = TransferFrame;
    } else {
      CurrentFrame = DecodeFrame;
    }
    FrameInfo.Format = CurrentFrame->format;
    FrameInfo.PictureType = CurrentFrame->pict_type;
    FrameInfo.Width = DecodeFrame->width;
    FrameInfo.Height = DecodeFrame->height;
    FrameInfo.KeyFrame = DecodeFrame->key_frame != 0;
    FrameInfo.Interlaced = DecodeFrame->interlaced_frame != 0;
    FrameInfo.TopFieldFirst = DecodeFrame->top_field_first != 0;
    FrameInfo.PacketDts = slot.Packet->dts;
    FrameInfo.PacketPts = slot.Packet->pts;
    FrameInfo.PacketStreamIndex = slot.Packet->stream_index;
    FrameInfo.PacketPos = slot.Packet->pos;
    FrameInfo.HasFrame = true;
    // Interlaced material above 48 frames a second counts fields: two make
    // one picture.
    if (FrameInfo.Interlaced && VideoInfo.FrameRate.num > 0 && VideoInfo.FrameRate.den > 0 &&
        double(VideoInfo.FrameRate.num) / VideoInfo.FrameRate.den > 48.0) {
      // 60000/1001, about 59.94, becomes 30000/1001. That is below 48, so the following frames do
      // not halve it again. FrameCount is halved with it to keep the frame step in SeekTo right.
      VideoInfo.FrameRate.num /= 2;
      FrameCount /= 2;
    }
    return true;
  }
}

// av_frame_free also clears the pointers, so DecodeNextFrame allocates new frames when it needs
// them. The last time is saved first for the guess made there.
void TFFMpegVideo::ClearFrame() {
  CurrentFrame = nullptr;
  if (FF.av_frame_free) {
    FF.av_frame_free(&DecodeFrame);
    FF.av_frame_free(&TransferFrame);
  }
  if (FrameInfo.FrameTime != AV_NOPTS_VALUE) AVStream->PrevFrameTime = FrameInfo.FrameTime;
  FrameInfo = TDecodedFrameInfo();
}

void TFFMpegVideo::ReleaseDecoder() {
  // A stream that cannot seek could not be brought back to the frame.
  if (!AVStream || !AVStream->IsOpen() || !AVStream->FormatCtx->pb ||
      !(AVStream->FormatCtx->pb->seekable & AVIO_SEEKABLE_NORMAL))
    return;
  // Gives up the decoder's memory while the file stays open. The next decode builds a new one for
  // the same stream, since CurrentStream is kept, but it begins wherever the demuxer stands: seek
  // first to get a particular frame back.
  ClearFrame();
  TPacketSlot& slot = AVStream->Slot;
  AVStream->UnrefPacket(slot);
  if (FF.av_packet_free) FF.av_packet_free(&slot.Packet);
  if (slot.CodecCtx) FF.avcodec_free_context(&slot.CodecCtx);
  CodecCtx = nullptr;
  slot = TPacketSlot();
}

// Goes to a key frame at or before time, then decodes forward until a frame lies within half a
// frame of it or later. The frames in between are decoded, because later ones depend on them, but
// not kept. False if the seek fails or the file ends first.
bool TFFMpegVideo::SeekTo(int64_t time) {
  EndReached = false;
  Latch();
  const bool ok = AVStream->Seek(CodecCtx, SeekStream, time, 0);
  if (!ok && AVStream->EndOfFile) EndReached = true;
  ClearFrame();
  if (!ok) return false;
  for (;;) {
    if (!DecodeNextFrame(SeekMinTime(time))) return false;
    if (ReachedTime(time)) return true;
  }
}

namespace in_FFMpegDll2 {
// Average length of a frame in microseconds: 10000000 over 300 frames gives 33333. It is at least
// 1, also when the frame count is unknown.
int64_t FrameStep(const TFFMpegVideo& v) {
  return v.FrameCount > 0 ? std::max<int64_t>(v.Duration / v.FrameCount, 1) : 1;
}
}  // namespace in_FFMpegDll2

// Lower edge of the frame wanted. With a step of 33333 and a time of 1000000 it is 983334.
// ReachedTime uses the same half step, and the two have to change together.
int64_t TFFMpegVideo::SeekMinTime(int64_t time) const { return time - in_FFMpegDll2::FrameStep(*this) / 2; }

bool TFFMpegVideo::ReachedTime(int64_t time) const {
  // For a step of 33333 and a time of 1000000 the last test below accepts times above 983333,
  // which agrees with SeekMinTime. A time of 0 or less takes the first frame that comes.
  const int64_t step = in_FFMpegDll2::FrameStep(*this);
  const int64_t t = FrameInfo.FrameTime;
  // A frame without a time is taken as it comes.
  return t == AV_NOPTS_VALUE || AVStream->EndOfFile || time + step / 2 <= t || time <= 0 ||
         time + step / 2 - t < step;
}

// Looks in the demuxer's index without moving anything. The answer is in the stream's own ticks,
// not in microseconds, and is AV_NOPTS_VALUE when no stream is selected yet or the index does not
// reach as far as time.
int64_t TFFMpegVideo::IndexedKeyFrame(int64_t time) const {
  const AVFormatContext* f = AVStream->FormatCtx;
  if (!f || SeekStream < 0 || SeekStream >= int32_t(f->nb_streams)) return AV_NOPTS_VALUE;
  ::AVStream* s = f->streams[SeekStream];
  const int64_t ts = FF.av_rescale_q(time, kMicroseconds, s->time_base);
  // An entry at or after time shows that the index covers it: an index the
  // demuxer builds while reading may not yet hold the key frames between
  // where it has read to and time.
  const int count = FF.avformat_index_get_entries_count(s);
  const AVIndexEntry* last = count > 0 ? FF.avformat_index_get_entry(s, count - 1) : nullptr;
  if (!last || last->timestamp < ts) return AV_NOPTS_VALUE;
  const AVIndexEntry* key = FF.avformat_index_get_entry_from_timestamp(s, ts, AVSEEK_FLAG_BACKWARD);
  return key ? key->timestamp : AV_NOPTS_VALUE;
}

bool TFFMpegVideo::Open(TStream* stream, StringView name) {
  Close();
  const bool ok = AVStream->Open(stream, name);
  // Read after a failed open too: the info is then empty and not that of the file before.
  ReadStreamInfo();
  return ok;
}

void TFFMpegVideo::Close() {
  EndReached = false;
  SeekStream = -1;
  CurrentStream = -1;
  // Goes before AVStream->Close, because it writes PrevFrameTime, which that call resets.
  ClearFrame();
  CodecCtx = nullptr;  // freed with the slot
  AVStream->Close();
  ReadStreamInfo();
  HWLatched = false;
  UseHW = false;
}

bool TFFMpegVideo::CopyFrameToBitmap(TBitmap* bitmap) {
  // The bitmap must have exactly the frame's size; nothing is scaled here. A frame that was passed
  // over in a seek has no CurrentFrame and gives false.
  if (!CurrentFrame || !FrameInfo.HasFrame || !bitmap || bitmap->Width() != FrameInfo.Width ||
      bitmap->Height() != FrameInfo.Height)
    return false;
  if (bitmap->BytesPerPixel() == 4) return ConvertFrameToBGRA(bitmap, CurrentFrame, FrameInfo.Format, Convertor);
  return ConvertFrameToBGR(bitmap, CurrentFrame, FrameInfo.Format, Convertor);
}

bool TFFMpegVideo::IsHWCodec() const {
  const int32_t id = VideoInfo.CodecID;
  return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_AV1;
}

bool TFFMpegVideo::IsHeavyVideo() const {
  const int32_t id = VideoInfo.CodecID;
  if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_VP9 && id != AV_CODEC_ID_HEVC) return false;
  const AVRational r = VideoInfo.FrameRate;
  // A missing frame rate counts as 30. 1280 x 720 at 30 is 27648000 pixels a second and not heavy;
  // 1920 x 1080 at 30 is 62208000 and is.
  const int64_t f = r.num != 0 && r.den != 0 ? RoundHalfEven64(double(r.num) / r.den) : 30;
  return double(f) * VideoInfo.Width * VideoInfo.Height > 30000000.0;
}

void TFFMpegVideo::Dispose() {
  if (Convertor) TRefObject::Free(std::exchange(Convertor, nullptr));
  // Close works through AVStream, so the reference is dropped after it.
  Close();
  AVStream.Reset();
  if (--HWUsers == 0) FreeHWDevice();
  TRefObject::Dispose();
}

// ---- TFFMpegAudio

TFFMpegAudio::TFFMpegAudio() : AVStream(MakeRef<TFFAVStream>()) {
  AVStream->Kind = 2;
  ResetInfo();
}

// Starts an empty block and takes over the output settings as they are now. It runs for each
// decoded block, so an OutSampleFormat changed after Open, as CreateFFmpegAudioSource does, is
// picked up. Two channels at 44100 with 2 bytes a sample make 176400 bytes a second.
void TFFMpegAudio::ResetInfo() {
  Info = TAudioBlockInfo();
  Info.Channels = OutChannels;
  Info.SampleRate = OutSampleRate;
  Info.SampleFormat = OutSampleFormat;
  Info.BytesPerSample = FF.av_get_bytes_per_sample ? FF.av_get_bytes_per_sample(AVSampleFormat(OutSampleFormat)) : 0;
  Info.BytesPerSecond = int64_t{Info.Channels} * Info.SampleRate * Info.BytesPerSample;
}

void TFFMpegAudio::ReadStreamInfo() {
  Duration = 0;
  AudioStreamCount = -1;
  FirstAudioStream = -1;
  AudioInfo = TAudioStreamInfo();
  AVFormatContext* f = AVStream->FormatCtx;
  if (!f) return;
  AudioStreamCount = 0;
  for (int32_t i = 0; i < int32_t(f->nb_streams); ++i)
    if (f->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && AudioStreamCount++ == 0) FirstAudioStream = i;
  if (FirstAudioStream >= 0) {
    ::AVStream* s = f->streams[FirstAudioStream];
    const AVCodecParameters* par = s->codecpar;
    AudioInfo.Language = MetadataValue(s->metadata, "language", u"");
    AudioInfo.CodecName = CodecDisplayName(par->codec_id);
    RepairTimeBase(s);
    if (s->start_time != AV_NOPTS_VALUE) {
      AudioInfo.StartTime = s->start_time;
      AudioInfo.StartTimeUs = FF.av_rescale_q(s->start_time, s->time_base, kMicroseconds);
    }
    if (s->duration != AV_NOPTS_VALUE) {
      AudioInfo.Duration = s->duration;
      AudioInfo.DurationUs = FF.av_rescale_q(s->duration, s->time_base, kMicroseconds);
    }
    AudioInfo.BitRate = int32_t(uint32_t(uint64_t(par->bit_rate)));
    AudioInfo.Channels = par->ch_layout.nb_channels;
    AudioInfo.SampleRate = par->sample_rate;
    AudioInfo.SampleFormat = par->format;
  }
  // The length is the container's, even where the audio stream has one of its own in AudioInfo.
  Duration = AVStream->GetFileInfo().Duration;
}

// With adoptSourceFormat the output takes the file's rate, and one channel if the file has one;
// any other channel count leaves OutChannels as it was set. Further output settings belong between
// Open and the first decode, where the resampler is made from them.
bool TFFMpegAudio::Open(TStream* stream, StringView name, bool adoptSourceFormat) {
  Close();
  const bool ok = AVStream->Open(stream, name);
  ReadStreamInfo();
  if (ok && adoptSourceFormat) {
    // A rate no sound has is not taken over; its frames are refused.
    if (AudioSampleRateAllowed(AudioInfo.SampleRate)) OutSampleRate = AudioInfo.SampleRate;
    if (AudioInfo.Channels == 1) OutChannels = 1;
  }
  // An emptied layout makes ConvertFrame derive it anew from OutChannels, which may just have
  // changed.
  if (FF.av_channel_layout_uninit) FF.av_channel_layout_uninit(&OutChannelLayout);
  ResetInfo();
  return ok;
}

void TFFMpegAudio::FreeResampler() {
  FrameSamplesDone = 0;
  ResamplerFull = false;
  if (SwrCtx) FF.swr_free(&SwrCtx);
  SwrCtx = nullptr;
  // Values that no valid frame has, so the next frame is seen as a change of format and its
  // description is stored again.
  SrcSampleRate = -1;
  SrcChannels = 0;
  SrcSampleFormat = -1;
  if (FF.av_channel_layout_uninit) FF.av_channel_layout_uninit(&SrcChannelLayout);
}

void TFFMpegAudio::Close() {
  CurrentStream = -1;
  BlockCounter = 0;
  NextBlockTime = AV_NOPTS_VALUE;
  ResetInfo();
  FreeResampler();
  CodecCtx = nullptr;  // freed with the slot
  if (FF.av_frame_free) FF.av_frame_free(&Frame);
  if (FF.av_freep) FF.av_freep(&ResampleBuf);
  ResampleBufSize = 0;
  // Block pointers handed out earlier end here, those a block source passed to its reader
  // included.
  if (FF.av_free) FF.av_free(BlockBuf);
  BlockBuf = nullptr;
  BlockCapacity = 0;
  LastConverted = 0;
  AVStream->Close();
  ReadStreamInfo();
}

int32_t TFFMpegAudio::ChooseStream(int32_t index) {
  AVFormatContext* f = AVStream->FormatCtx;
  if (!f) return -1;
  if (index < 0) {
    if (CurrentStream >= 0) index = CurrentStream;
    else if (FirstAudioStream >= 0) index = FirstAudioStream;
    else {
      Log(u"ffmpeg: No audio stream.");
      return -1;
    }
  }
  if (index >= int32_t(f->nb_streams)) {
    Log(u"ffmpeg: Stream index is invalid (" + IntText(index) + u")");
    return -1;
  }
  if (f->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    Log(u"ffmpeg: Stream is not audio stream (" + IntText(index) + u")");
    return -1;
  }
  // Another stream may have another format, and samples held by the resampler would run into its
  // sound.
  if (index != CurrentStream) {
    ResetInfo();
    FreeResampler();
  }
  CurrentStream = index;
  SeekStream = index;
  return index;
}

AVCodecContext* TFFMpegAudio::OpenDecoder(int32_t index) {
  ::AVStream* s = AVStream->FormatCtx->streams[index];
  const AVCodecParameters* par = s->codecpar;
  OV_ASSERT(par->codec_type == AVMEDIA_TYPE_AUDIO, u"TFFMpegAudio: not an audio stream");
  TPacketSlot& slot = AVStream->Slot;
  if (CodecCtx && slot.CodecCtx == CodecCtx) return CodecCtx;
  if (slot.CodecCtx) FF.avcodec_free_context(&slot.CodecCtx);
  CodecCtx = nullptr;
  const AVCodec* codec = FF.avcodec_find_decoder(par->codec_id);
  if (!codec) {
    Log(u"ffmpeg: Unsupported codec (id=" + IntText(par->codec_id) + u") for input file stream #" + IntText(index));
    return nullptr;
  }
  AVCodecContext* ctx = FF.avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  if (FF.avcodec_parameters_to_context(ctx, par) < 0 || FF.avcodec_open2(ctx, codec, nullptr) < 0) {
    Log(u"ffmpeg: Error while opening codec for input file stream #" + IntText(index));
    FF.avcodec_free_context(&ctx);
    return nullptr;
  }
  ctx->pkt_timebase = s->time_base;
  slot.CodecCtx = ctx;
  CodecCtx = ctx;
  return ctx;
}

bool TFFMpegAudio::EnsureDecoder() {
  TPacketSlot& slot = AVStream->Slot;
  if (!slot.Initialized) {
    slot.Initialized = true;
    slot.StreamIndex = ChooseStream(-1);
    if (slot.StreamIndex >= 0 && OpenDecoder(slot.StreamIndex)) {
      slot.Packet = FF.av_packet_alloc();
      if (!slot.Packet) {
        FF.avcodec_free_context(&slot.CodecCtx);
        CodecCtx = nullptr;
      }
    }
  }
  return slot.CodecCtx != nullptr && slot.Packet != nullptr;
}

// Turns the frame, or its next part, into one output block and returns its bytes, or a negative
// error. Called again for the same frame it goes on from FrameSamplesDone. The local layout is a
// copy that must be released on every way out.
int32_t TFFMpegAudio::ConvertFrame() {
  AVFrame* fr = Frame;
  AVChannelLayout layout{};
  if (fr->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && fr->ch_layout.nb_channels > 0)
    FF.av_channel_layout_copy(&layout, &fr->ch_layout);
  else
    FF.av_channel_layout_default(&layout, fr->ch_layout.nb_channels);
  const int32_t channels = layout.nb_channels;
  if (channels <= 0 || !AudioSampleRateAllowed(fr->sample_rate) || fr->nb_samples < 0) {
    FF.av_channel_layout_uninit(&layout);
    // The resampler's filter grows with the ratio of the rates.
    if (fr->sample_rate > MaxAudioSampleRate) Log(u"ffmpeg: Sample rate not supported (" + IntText(fr->sample_rate) + u")");
    return AVERROR(EINVAL);
  }
  // A stream can change its format midway. The old resampler is then dropped, and FrameSamplesDone
  // with it, so the new frame is taken from its first sample.
  if (SrcSampleRate != fr->sample_rate || SrcChannels != channels || SrcSampleFormat != fr->format ||
      FF.av_channel_layout_compare(&layout, &SrcChannelLayout) != 0) {
    FreeResampler();
    SrcSampleRate = fr->sample_rate;
    SrcChannels = channels;
    SrcSampleFormat = fr->format;
    FF.av_channel_layout_copy(&SrcChannelLayout, &layout);
  }
  FF.av_channel_layout_uninit(&layout);
  if (OutChannelLayout.nb_channels == 0) FF.av_channel_layout_default(&OutChannelLayout, OutChannels);
  const uint8_t* bytes;
  int32_t size;
  // Nothing to convert: the whole frame becomes one block whatever its length. No resampler is
  // made, so DecodeNextBlock does not look for further parts.
  if (SrcSampleRate == OutSampleRate && SrcSampleFormat == OutSampleFormat &&
      FF.av_channel_layout_compare(&SrcChannelLayout, &OutChannelLayout) == 0) {
    size = FF.av_samples_get_buffer_size(nullptr, SrcChannels, fr->nb_samples, AVSampleFormat(SrcSampleFormat), 1);
    if (size < 0) return size;
    bytes = fr->data[0];
  } else {
    if (!SwrCtx) {
      if (FF.swr_alloc_set_opts2(&SwrCtx, &OutChannelLayout, AVSampleFormat(OutSampleFormat), OutSampleRate,
                                 &SrcChannelLayout, AVSampleFormat(SrcSampleFormat), SrcSampleRate, 0, nullptr) < 0)
        SwrCtx = nullptr;
      if (SwrCtx && FF.swr_init(SwrCtx) < 0) {
        Log(u"ffmpeg: swr_init() failed");
        FF.swr_free(&SwrCtx);
      }
      if (!SwrCtx) {
        Log(u"ffmpeg: Can not resample");
        return -1;
      }
    }
    // At most so many input samples that the output stays within
    // kMaxBlockSamples; the rest of the frame makes the next blocks.
    const int64_t step = std::max<int64_t>(1, int64_t{kMaxBlockSamples} * SrcSampleRate / std::max(OutSampleRate, 1));
    const int32_t first = std::clamp(FrameSamplesDone, 0, fr->nb_samples);
    // After a full block the resampler may hold more (it looks some input
    // samples ahead: seconds of output at 1 Hz): that goes out before more
    // goes in.
    const int32_t count = ResamplerFull ? 0 : int32_t(std::min<int64_t>(step, fr->nb_samples - first));
    const int bytesPerSample = FF.av_get_bytes_per_sample(AVSampleFormat(SrcSampleFormat));
    const bool planar = FF.av_sample_fmt_is_planar(AVSampleFormat(SrcSampleFormat)) != 0;
    // Planar samples have one array per channel, interleaved ones a single array. Starting at
    // sample 1000 of 16-bit stereo skips 4000 bytes interleaved, or 2000 in each plane.
    std::vector<const uint8_t*> in(planar ? size_t(SrcChannels) : 1);
    for (size_t i = 0; i < in.size(); ++i)
      in[i] = fr->extended_data[i] + ptrdiff_t(first) * bytesPerSample * (planar ? 1 : SrcChannels);
    FrameSamplesDone = first + count;
    // Room for what the resampler can give for this input, its buffered
    // samples included, up to a block: the rest stays for the next blocks.
    const int outCount = std::min(FF.swr_get_out_samples(SwrCtx, count), int(kMaxBlockSamples));
    if (outCount < 0) return outCount;
    const int need =
        FF.av_samples_get_buffer_size(nullptr, OutChannels, std::max(outCount, 1), AVSampleFormat(OutSampleFormat), 0);
    if (need < 0) return need;
    FF.av_fast_malloc(&ResampleBuf, &ResampleBufSize, size_t(need));
    if (!ResampleBuf) {
      ResampleBufSize = 0;
      Log(u"ffmpeg: av_fast_malloc() failed");
      return AVERROR(ENOMEM);
    }
    uint8_t* out[1] = {ResampleBuf};
    // The input pointer stays non-null even for a count of 0: a null input would tell the
    // resampler that the sound has ended, which is left to FlushResampler.
    const int got = FF.swr_convert(SwrCtx, out, outCount, in.data(), count);
    if (got < 0) {
      Log(u"ffmpeg: swr_convert() failed");
      return got;
    }
    // A completely filled block suggests that more is waiting, so the next call fetches that
    // before it feeds new samples.
    ResamplerFull = got >= kMaxBlockSamples;
    size = got * OutChannels * FF.av_get_bytes_per_sample(AVSampleFormat(OutSampleFormat));
    bytes = ResampleBuf;
  }
  return StoreBlock(bytes, size);
}

// Copies the samples into a buffer of the object's own, because the frame and ResampleBuf are
// reused by the next decode. At least one byte is allocated, so BlockBuf is set even for an empty
// block. If growing fails, the old buffer is kept.
int32_t TFFMpegAudio::StoreBlock(const uint8_t* bytes, int32_t size) {
  if (!BlockBuf || size > BlockCapacity) {
    void* grown = FF.av_realloc(BlockBuf, size_t(std::max(size, 1)));
    if (!grown) return AVERROR(ENOMEM);
    BlockBuf = static_cast<uint8_t*>(grown);
    BlockCapacity = std::max(size, 1);
  }
  if (size > 0) std::memcpy(BlockBuf, bytes, size_t(size));
  Info.Data = BlockBuf;
  Info.Size = size;
  return size;
}

// Needs Info.BlockTime to be set already, as the next block's time is reckoned from it. 17640
// bytes of 16-bit stereo at 44100 last 100000 microseconds.
void TFFMpegAudio::FinishBlock(int32_t size) {
  LastConverted = size;
  Info.BlockDuration = Info.BytesPerSample > 0 && OutSampleRate > 0 && OutChannels > 0
                           ? RoundHalfEven64(double(Info.Size) * 1000000.0 / Info.BytesPerSample / OutSampleRate /
                                             OutChannels)
                           : 0;
  Info.HasBlock = true;
  ++BlockCounter;
  NextBlockTime = Info.BlockTime != AV_NOPTS_VALUE ? Info.BlockTime + Info.BlockDuration : AV_NOPTS_VALUE;
}

// Gives out what the resampler holds once the file has ended, one block a call; DecodeNextBlock
// returns here while ResamplerFull is set. Before the end it does nothing, so a plain read failure
// does not cut the resampler off.
bool TFFMpegAudio::FlushResampler() {
  if (!SwrCtx || !AVStream->EndOfFile) return false;
  // A block at a time: at 1 Hz the resampler holds seconds of output.
  const int n = std::min(FF.swr_get_out_samples(SwrCtx, 0), int(kMaxBlockSamples));
  if (n <= 0) return false;
  const int need = FF.av_samples_get_buffer_size(nullptr, OutChannels, n, AVSampleFormat(OutSampleFormat), 0);
  if (need < 0) return false;
  FF.av_fast_malloc(&ResampleBuf, &ResampleBufSize, size_t(need));
  if (!ResampleBuf) {
    ResampleBufSize = 0;
    return false;
  }
  uint8_t* out[1] = {ResampleBuf};
  // A null input marks the end of the sound, so the samples the filter was holding back come out
  // too.
  const int got = FF.swr_convert(SwrCtx, out, n, nullptr, 0);
  ResamplerFull = got >= kMaxBlockSamples;
  if (got <= 0) return false;
  const int32_t size =
      StoreBlock(ResampleBuf, got * OutChannels * FF.av_get_bytes_per_sample(AVSampleFormat(OutSampleFormat)));
  if (size < 0) return false;
  // These samples belong to no frame; their time follows on from the block before.
  Info.BlockTime = NextBlockTime;
  FinishBlock(size);
  return true;
}

// Produces one block from the first of these that applies: the resampler's rest after the end of
// the file, the next part of the current frame, or a newly decoded frame. LastConverted holds the
// block's bytes, or a negative error if the conversion failed.
bool TFFMpegAudio::DecodeNextBlock() {
  // Converts the frame's next part into the block.
  auto convert = [this] {
    const int32_t n = ConvertFrame();
    if (n < 0) {
      LastConverted = n;
      return false;
    }
    FinishBlock(n);
    return true;
  };
  if (AVStream->EndOfFile && AVStream->ReadErrorSeen && ResamplerFull && AVStream->IsOpen()) {
    // The resampler's last samples, a block at a time.
    ResetInfo();
    return FlushResampler();
  }
  if ((AVStream->EndOfFile && AVStream->ReadErrorSeen) || !AVStream->IsOpen() || !EnsureDecoder()) return false;
  if (!Frame) Frame = FF.av_frame_alloc();
  if (!Frame) return false;
  ResetInfo();
  if (SwrCtx && ((FrameSamplesDone > 0 && FrameSamplesDone < Frame->nb_samples) || ResamplerFull)) {
    // The next part of a long frame, right after the part before it.
    Info.BlockTime = NextBlockTime;
    return convert();
  }
  // A new frame begins; a count left from the frame before would skip its first samples.
  FrameSamplesDone = 0;
  TPacketSlot& slot = AVStream->Slot;
  for (;;) {
    // No more input: at the end of the file the resampler's rest is the answer, after any other
    // failure this gives false.
    if (!AVStream->ReadAndSendPacket(slot)) return FlushResampler();
    const int rc = FF.avcodec_receive_frame(CodecCtx, Frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
      AVStream->UnrefPacket(slot);
      continue;
    }
    if (rc < 0) return false;
    break;
  }
  ::AVStream* s = AVStream->FormatCtx->streams[slot.StreamIndex];
  RepairTimeBase(s);
  // The frame's own time first: a packet may hold several frames, and the
  // decoder may delay them.
  int64_t ts = Frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = Frame->pts;
  if (ts == AV_NOPTS_VALUE) ts = slot.Packet->dts != AV_NOPTS_VALUE ? slot.Packet->dts : slot.Packet->pts;
  if (ts != AV_NOPTS_VALUE) {
    if (s->start_time != AV_NOPTS_VALUE) ts -= s->start_time;
    Info.BlockTime = FF.av_rescale_q(ts, s->time_base, kMicroseconds);
  }
  Info.PacketDts = slot.Packet->dts;
  Info.PacketPts = slot.Packet->pts;
  return convert();
}

// Stops on the first block that begins at or after time; a caller that needs the block holding
// time must aim earlier, as TFFMpegAudioSource::SeekToStart does. True does not promise a block:
// Info.HasBlock tells.
bool TFFMpegAudio::SeekTo(int64_t time) {
  if (!Frame && !CodecCtx && AudioInfo.CodecName == u"MP2") DecodeNextBlock();
  const bool ok = AVStream->Seek(CodecCtx, SeekStream, time, 0);
  ResetInfo();
  // The resampler's buffered samples belong to the old position.
  FreeResampler();
  // A stream that cannot seek is still accepted for time 0 as long as no block has been decoded,
  // since it then stands at its beginning anyway.
  if (!ok && !(time == 0 && BlockCounter == 0)) return false;
  // A block without a time ends the search, because it cannot be compared with the target. For a
  // target of 0 a single decode is made.
  do {
    DecodeNextBlock();
  } while (!AVStream->EndOfFile && Info.BlockTime != AV_NOPTS_VALUE && Info.BlockTime < time && time > 0 &&
           Info.HasBlock);
  return true;
}

void TFFMpegAudio::Dispose() {
  // Close reaches through AVStream and has to run before the reference is given up.
  Close();
  AVStream.Reset();
  TRefObject::Dispose();
}
