// media-dump info FILE
// media-dump frames FILE
// media-dump frame T OUT.png FILE
// media-dump audio OUT.raw FILE
// media-dump vframe MS OUT.png FILE
//
// A media file through the player's FFmpeg demuxer and decoders, loaded
// from the system's libraries.
//   info    the file's and the first video and audio stream's values, one
//           "name=value" line each; a still picture's come from its header,
//           without decoding it
//   frames  one line per decoded video frame: its time in microseconds from
//           the stream's start, and "K" for a key frame
//   frame   the video frame shown at T seconds (after a seek, as the player
//           seeks) as an 8-bit RGBA PNG
//   vframe  the frame a video source (made through the player's factory, so
//           animated GIFs too) gives at MS milliseconds: frame number
//           floor(MS x rate / 1000), as an 8-bit RGBA PNG with the frame's
//           alpha
//   audio   every audio block as 16-bit signed stereo at 44100 Hz (s16le),
//           written as it is decoded
// Exit status: 0 done, 1 usage, 2 FILE unreadable or OUT not writable,
// 3 FFmpeg missing or FILE not a media file it reads, 4 decoding failed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "PngWrite.h"
#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovString.h"
#include "foundation/udFileStream.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "media/FFMpegDll2.h"
#include "render/ovVideoSource.h"
#include "platform/win32/winPaths.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: media-dump info FILE | frames FILE | frame T OUT.png FILE | vframe MS OUT.png FILE | "
               "audio OUT.raw FILE\n");
  return 1;
}

std::string Text(const String& s) { return ToUTF8(s); }

bool WriteAll(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

int Info(TStream* s, const String& name) {
  TRef<TFFMpegVideo> v = MakeRef<TFFMpegVideo>();
  if (!v->Open(s, name)) return 3;
  std::printf("duration_us=%lld\n", static_cast<long long>(v->Duration));
  std::printf("video_streams=%d\n", v->VideoStreamCount);
  if (v->FirstVideoStream >= 0) {
    const TVideoStreamInfo& i = v->VideoInfo;
    std::printf("video_codec=%s\nwidth=%d\nheight=%d\nframe_rate=%d/%d\nframe_count=%lld\nrotation=%d\n",
                Text(i.CodecName).c_str(), i.Width, i.Height, i.FrameRate.num, i.FrameRate.den,
                static_cast<long long>(v->FrameCount), i.Rotation);
    std::printf("display_aspect=%s\n", FormatShortest(i.DisplayAspect).c_str());
  }
  v.Reset();
  s->SetPosition(0);
  TRef<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
  if (a->Open(s, name, true) && a->FirstAudioStream >= 0) {
    std::printf("audio_codec=%s\nchannels=%d\nsample_rate=%d\n", Text(a->AudioInfo.CodecName).c_str(),
                a->AudioInfo.Channels, a->AudioInfo.SampleRate);
  }
  return 0;
}

int Frames(TStream* s, const String& name) {
  TRef<TFFMpegVideo> v = MakeRef<TFFMpegVideo>();
  if (!v->Open(s, name) || v->FirstVideoStream < 0) return 3;
  while (v->DecodeNextFrame(INT64_MIN + 1))
    std::printf("%lld%s\n", static_cast<long long>(v->FrameInfo.FrameTime), v->FrameInfo.KeyFrame ? " K" : "");
  return v->EndReached ? 0 : 4;
}

int Frame(TStream* s, const String& name, double seconds, const std::string& out) {
  TRef<TFFMpegVideo> v = MakeRef<TFFMpegVideo>();
  if (!v->Open(s, name) || v->FirstVideoStream < 0) return 3;
  if (!v->SeekTo(RoundHalfEven64(seconds * 1e6)) || !v->CurrentFrame) return 4;
  const int32_t w = v->FrameInfo.Width, h = v->FrameInfo.Height;
  TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(w, h, pfB8G8R8);
  if (!v->CopyFrameToBitmap(b.Get())) return 4;
  std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = b->Pixels8(y);
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* d = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
      d[0] = row[x * 3 + 2];
      d[1] = row[x * 3 + 1];
      d[2] = row[x * 3];
      d[3] = 255;
    }
  }
  std::vector<uint8_t> png;
  if (!pngwrite::EncodePng(w, h, rgba, png)) return 4;
  return WriteAll(out, png) ? 0 : 2;
}

bool WritePng(const std::string& out, TDirectBitmap& b) {
  const int32_t w = b.Width(), h = b.Height();
  std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
  for (int32_t y = 0; y < h; ++y) {
    const TFColorA* row = b.Pixels32(y);
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* d = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
      d[0] = row[x].R;
      d[1] = row[x].G;
      d[2] = row[x].B;
      d[3] = row[x].A;
    }
  }
  std::vector<uint8_t> png;
  return pngwrite::EncodePng(w, h, rgba, png) && WriteAll(out, png);
}

int VideoFrame(TRef<TStream> s, const String& name, double ms, const std::string& out) {
  TRef<TFrameSource> source = CreateVideoSource(s.Get(), true, name, false, true);
  s.Reset();
  if (!source) return 3;
  const TVideoParams& p = source->Params;
  const double frame = std::floor(ms * p.FrameRate / 1000.0 + 1e-6);
  if (!(frame >= 0) || frame > INT32_MAX || p.Width < 1 || p.Height < 1) return 4;
  if (!source->GotoFrame(int32_t(frame))) return 4;
  TRef<TDirectBitmap> b = MakeRef<TDirectBitmap>(p.Width, p.Height, pfA8R8G8B8);
  if (!source->GetRGBFrame(b.Get())) return 4;
  return WritePng(out, *b) ? 0 : 2;
}

// Each block goes to the file as it is decoded: a short file may decode to
// gigabytes. A failed run leaves no file behind.
int Audio(TStream* s, const String& name, const std::string& out) {
  TRef<TFFMpegAudio> a = MakeRef<TFFMpegAudio>();
  if (!a->Open(s, name, false) || a->FirstAudioStream < 0) return 3;
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (!file) return 2;
  int rc = 0;
  while (rc == 0 && a->DecodeNextBlock()) {
    file.write(reinterpret_cast<const char*>(a->BlockBuf), std::streamsize(a->LastConverted));
    if (!file) rc = 2;
  }
  if (rc == 0 && !a->AVStream->EndOfFile) rc = 4;
  file.close();
  if (rc == 0 && !file) rc = 2;
  if (rc != 0) std::remove(out.c_str());
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const std::string file = argv[argc - 1];
  if (!((command == "info" || command == "frames") && argc == 3) &&
      !((command == "frame" || command == "vframe") && argc == 5) &&
      !(command == "audio" && argc == 4))
    return Usage();
  double seconds = 0;
  if ((command == "frame" || command == "vframe") &&
      (!TryParseDouble(argv[2], seconds) || !(seconds >= 0) || seconds > 1e9))
    return Usage();
  try {
    TRef<TStream> s(OpenFileStreamRead(win32::LinuxToWinPath(file)));
    if (!s) {
      std::fprintf(stderr, "media-dump: cannot read %s\n", file.c_str());
      return 2;
    }
    if (!FFMpegLoaded()) {
      std::fprintf(stderr, "media-dump: the FFmpeg libraries do not load\n");
      return 3;
    }
    const String name = FromUTF8(file);
    int rc;
    if (command == "info") rc = Info(s.Get(), name);
    else if (command == "frames") rc = Frames(s.Get(), name);
    else if (command == "frame") rc = Frame(s.Get(), name, seconds, argv[3]);
    else if (command == "vframe") rc = VideoFrame(std::move(s), name, seconds, argv[3]);
    else rc = Audio(s.Get(), name, argv[2]);
    if (rc == 3) std::fprintf(stderr, "media-dump: %s is no media file FFmpeg reads\n", file.c_str());
    else if (rc == 4) std::fprintf(stderr, "media-dump: decoding %s failed\n", file.c_str());
    else if (rc == 2) std::fprintf(stderr, "media-dump: cannot write the output\n");
    return rc;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "media-dump: %s\n", e.what());
    return 4;
  }
}
