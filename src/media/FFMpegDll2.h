// FFmpeg demuxing and decoding over the program's streams: the load gate
// every FFmpeg user passes first (FFMpegLoaded), where the libraries come
// from (ProvideFFmpegLibraries: the system's), the demuxer TFFAVStream with
// its custom input, the video decoder TFFMpegVideo and the audio decoder
// TFFMpegAudio with resampling to one PCM format.
//
// Times across these interfaces are microseconds (int64); AV_NOPTS_VALUE
// marks an unknown time. Media files are outside data: the demuxer opens no
// other file or URL than the stream it is given, and decoders refuse
// pictures beyond the player's limits.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "media/udFFLoad.h"

class TBitmap;
class TFFVideoFormatConvertor;

// ---- Loading

// The folder the libraries are loaded from; empty for the system's library
// path. Macros are allowed.
extern String LibAVFolder;
constexpr TLibrarySet FFLoadMask = 0x1F;
constexpr bool FFAllowHWDecoding = true;

// The state of the load gate.
struct TFFLoadGate {
  bool Tried = false;
  String TriedFolder;
  bool Loaded = false;
};

// True when the FFmpeg libraries are bound: loads on the first call, and
// again when LibAVFolder changed since a failed attempt. A missing function
// raises EAssertionFailed "Load function NAME error".
bool FFMpegLoaded();
// The gate's steps with a given gate, loader and folder (FFMpegLoaded uses
// the process-wide ones). No hardware device is set up here.
bool FFMpegLoadedThrough(TFFLoadGate& gate, TFFLoader& loader, StringView folder);

// ---- Provisioning

// Where the libraries were loaded from once provisioning succeeded ("" for
// the system's library path); FFmpegProvided tells whether it did.
extern String FFmpegDllFolder;
extern bool FFmpegProvided;

// LibAVFolder := folder, then FFMpegLoaded; on success writes
// "FFMpeg Inited from : " + label to the debugger output and remembers the
// folder. An empty folder is the system's library path; a named folder that
// does not exist answers false.
bool TryFFmpegFolder(StringView folder, StringView label);
class TVekShowLocator;
// Makes sure the libraries are there before a show plays: only the
// system's libraries are tried (a show or the program never brings its own
// copy). The locator is not used.
void ProvideFFmpegLibraries(TVekShowLocator* locator);

// ---- Demuxing

struct TPacketSlot {
  bool Initialized = false;
  int32_t StreamIndex = -1;
  AVCodecContext* CodecCtx = nullptr;  // owned by the slot
  AVPacket* Packet = nullptr;          // owned by the slot
  bool HasPacket = false;
};

struct TFileStreamInfo {
  int64_t StartTime = AV_NOPTS_VALUE;
  int64_t Duration = -1;
  int32_t BitRate = 0;
};

class TFFAVStream : public TRefObject {
 public:
  TFFAVStream();

  TStream* Stream = nullptr;  // not owned
  AVFormatContext* FormatCtx = nullptr;
  uint8_t* IOBuffer = nullptr;
  bool OwnsIOBuffer = false;
  bool EndOfFile = false;
  bool ReadErrorSeen = false;
  uint8_t Kind = 0;  // 0 plain, 1 video, 2 audio
  // One picture ("image2", "<codec>_pipe" demuxers): opened from its header
  // alone, without decoding it to probe.
  bool StillPicture = false;
  TPacketSlot Slot;
  int64_t PrevFrameTime = AV_NOPTS_VALUE;

  // Opens the container in stream; name is only a hint for the probe (a
  // file name or just its extension). False when FFmpeg is not there or the
  // data is no media file it reads.
  bool Open(TStream* stream, StringView name);
  void Close();
  bool IsOpen() const { return FormatCtx != nullptr; }
  // Seeks to time (µs; in the stream's time base when streamIndex >= 0 and
  // flags lack AVSEEK_FLAG_BYTE), flushing codecCtx when given.
  bool Seek(AVCodecContext* codecCtx, int32_t streamIndex, int64_t time, int32_t flags);
  // Reads the next packet of slot's stream and sends it to slot's decoder;
  // the first end of input becomes one drain request.
  bool ReadAndSendPacket(TPacketSlot& slot);
  void UnrefPacket(TPacketSlot& slot);
  TFileStreamInfo GetFileInfo() const;
  void Dispose() override;
};

// The custom input over a TStream (opaque): they answer FFmpeg's error
// codes and never raise. A read at the end answers AVERROR_EOF (FFmpeg 5
// demuxers retry an answer of 0 for ever), a failing stream AVERROR(EIO);
// an unknown seek mode logs "Unknown seek \"whence\" parameter" and answers
// AVERROR(EINVAL).
int AVIOReadCallback(void* opaque, uint8_t* buffer, int size);
int64_t AVIOSeekCallback(void* opaque, int64_t offset, int whence);

// The decoder's name for the codec id ("H.264", "MPEG2", upper case).
String CodecDisplayName(AVCodecID id);
String MetadataValue(AVDictionary* dict, const char* key, StringView defaultValue);
// A time base with denominator 0 becomes {num, num} ({1, 1} for 0/0).
void RepairTimeBase(AVStream* stream);

// ---- Video decoding

struct TVideoStreamInfo {
  String Language;
  int32_t CodecID = 0;
  String CodecName;
  int64_t StartTime = -1, StartTimeUs = -1;
  int64_t Duration = -1, DurationUs = -1;
  int32_t BitRate = -1;
  int32_t Height = -1, Width = -1;
  float SampleAspect = -1.0f, DisplayAspect = -1.0f;
  AVRational SampleAspectRatio{0, 1}, DisplayAspectRatio{0, 1};
  int32_t PixelFormat = -1;
  AVRational FrameRate{0, 1};
  bool HasAlpha = false;
  int32_t Rotation = 0;  // clockwise degrees, 0..359
};

struct TDecodedFrameInfo {
  int32_t Format = -1;
  int32_t Width = -1, Height = -1;
  bool KeyFrame = false, Interlaced = false, TopFieldFirst = false;
  int32_t PictureType = 0;
  int64_t FrameTime = AV_NOPTS_VALUE;
  int64_t PacketDts = AV_NOPTS_VALUE, PacketPts = AV_NOPTS_VALUE;
  int32_t PacketStreamIndex = -1;
  int64_t PacketPos = -1;
  bool HasFrame = false;
};

class TFFMpegVideo : public TRefObject {
 public:
  TFFMpegVideo();

  TRef<TFFAVStream> AVStream;
  int64_t Duration = 0;
  bool UseHW = false;
  int32_t ThreadCount = 1;
  bool HWLatched = false;
  int32_t CurrentStream = -1;
  AVCodecContext* CodecCtx = nullptr;  // the slot's
  TDecodedFrameInfo FrameInfo;
  AVFrame* TransferFrame = nullptr;
  AVFrame* DecodeFrame = nullptr;
  AVFrame* CurrentFrame = nullptr;  // not owned
  int32_t SeekStream = -1;
  int32_t FirstVideoStream = -1, VideoStreamCount = -1;
  int64_t FrameCount = 0;
  TVideoStreamInfo VideoInfo;
  TFFVideoFormatConvertor* Convertor = nullptr;  // owned
  bool EndReached = false;
  bool WantHW = false;
  int32_t RequestedThreads = 1;
  // When set, the software decoder takes its frame buffers from GetBuffer
  // (AVCodecContext.get_buffer2), with GetBufferOpaque as the context's
  // opaque; set before the first frame is decoded.
  int (*GetBuffer)(AVCodecContext*, AVFrame*, int) = nullptr;
  void* GetBufferOpaque = nullptr;

  bool Open(TStream* stream, StringView name);
  void Close();
  // Decodes the next frame; one before minTime is decoded and skipped (true
  // with CurrentFrame nil).
  bool DecodeNextFrame(int64_t minTime);
  // The first frame at time (within half a frame) after a seek to the key
  // frame before it.
  bool SeekTo(int64_t time);
  // How SeekTo finds its frame, for callers that decode forward to a time
  // themselves: frames before SeekMinTime(time) are passed over, and after
  // each DecodeNextFrame(SeekMinTime(time)), ReachedTime(time) tells whether
  // the frame SeekTo would stop at was reached.
  int64_t SeekMinTime(int64_t time) const;
  bool ReachedTime(int64_t time) const;
  // The container's index entry of the key frame a seek to time goes back
  // to (in the stream's units, time counted as SeekTo counts it);
  // AV_NOPTS_VALUE when the index does not reach time: the container has
  // none, or has only indexed what was read so far.
  int64_t IndexedKeyFrame(int64_t time) const;
  bool CopyFrameToBitmap(TBitmap* bitmap);
  bool EndOfStream() const { return AVStream->EndOfFile; }
  bool IsHeavyVideo() const;
  bool IsHWCodec() const;
  TVideoStreamInfo StreamInfo(int32_t index);
  int32_t SelectVideoStream(int32_t index);
  void ClearFrame();
  // Frees the decoder (its threads and the frame pools they filled) and the
  // current frame; the container stays open. The next decode makes a new
  // decoder, which starts at a key frame: seek before decoding on. Nothing
  // is freed on a stream that cannot seek.
  void ReleaseDecoder();
  bool HasDecoder() const { return CodecCtx != nullptr; }
  void Dispose() override;

 private:
  void ReadStreamInfo();
  AVCodecContext* OpenVideoDecoder(int32_t index);
  bool EnsureDecoder(TPacketSlot& slot);
  void Latch();
};

// The process-wide hardware device ("vaapi"), set up once after a load.
void InitHWDecoding();
void FreeHWDevice();
extern bool HWOK;

// ---- Audio decoding

struct TAudioStreamInfo {
  String Language;
  String CodecName;
  int64_t StartTime = -1, StartTimeUs = -1;
  int64_t Duration = -1, DurationUs = -1;
  int32_t BitRate = -1;
  int32_t Channels = -1;
  int32_t SampleRate = -1;
  int32_t SampleFormat = -1;
};

struct TAudioBlockInfo {
  int32_t Channels = 0, SampleRate = 0, SampleFormat = 0;
  int32_t BytesPerSample = 0;
  int64_t BytesPerSecond = 0;  // 64 bits: channels x rate x bytes may pass 2^31
  int64_t BlockTime = AV_NOPTS_VALUE;
  int64_t PacketDts = AV_NOPTS_VALUE, PacketPts = AV_NOPTS_VALUE;
  bool HasBlock = false;
  uint8_t* Data = nullptr;
  int32_t Size = 0;
  int64_t BlockDuration = AV_NOPTS_VALUE;
};

class TFFMpegAudio : public TRefObject {
 public:
  TFFMpegAudio();

  TRef<TFFAVStream> AVStream;
  int64_t Duration = -1;
  AVCodecContext* CodecCtx = nullptr;  // the slot's
  int32_t AudioStreamCount = -1, FirstAudioStream = -1, CurrentStream = -1;
  TAudioBlockInfo Info;
  int32_t OutChannels = 2, OutSampleRate = 44100, OutSampleFormat = AV_SAMPLE_FMT_S16;
  int32_t SrcSampleRate = -1, SrcChannels = 0, SrcSampleFormat = -1;
  AVChannelLayout SrcChannelLayout{};
  SwrContext* SwrCtx = nullptr;
  AVFrame* Frame = nullptr;
  AVChannelLayout OutChannelLayout{};
  uint8_t* BlockBuf = nullptr;
  int32_t BlockCapacity = 0;
  int32_t LastConverted = 0;
  uint8_t* ResampleBuf = nullptr;
  unsigned int ResampleBufSize = 0;
  int32_t SeekStream = -1;
  TAudioStreamInfo AudioInfo;
  int64_t BlockCounter = 0;
  // Where the last block ends (µs), for the resampler's last samples.
  int64_t NextBlockTime = AV_NOPTS_VALUE;
  // Samples of Frame (per channel) already resampled: a frame that would
  // resample to more than kMaxBlockSamples is given out in several blocks.
  int32_t FrameSamplesDone = 0;
  // The last block took all the room there was: the resampler may hold more.
  bool ResamplerFull = false;
  static constexpr int32_t kMaxBlockSamples = 65536;

  // With adoptSourceFormat the output takes the source's rate, and one
  // channel for a mono source.
  bool Open(TStream* stream, StringView name, bool adoptSourceFormat);
  void Close();
  // The next block in the output format (BlockBuf, LastConverted bytes):
  // one decoded frame, or the next part of one whose resampled samples
  // would pass kMaxBlockSamples (a sound at 1 Hz resampled to 44100 Hz).
  bool DecodeNextBlock();
  // Leaves the first block at or after time in BlockBuf.
  bool SeekTo(int64_t time);
  void Dispose() override;

 private:
  void ReadStreamInfo();
  void ResetInfo();
  int32_t ChooseStream(int32_t index);
  AVCodecContext* OpenDecoder(int32_t index);
  bool EnsureDecoder();
  int32_t ConvertFrame();
  // Stores size bytes as the block.
  int32_t StoreBlock(const uint8_t* bytes, int32_t size);
  // At the end of the input: the samples the resampler still holds as one
  // more block; false when it holds none.
  bool FlushResampler();
  void FinishBlock(int32_t size);
  void FreeResampler();
};
