// The demuxer's end of input and its seek: the first failing read only marks
// that a read failed (an end of input becomes one drain request for the
// decoder, which then hands out the frames it held), a second one ends the
// file when it is an end of input, a broken pipe or a context at its end;
// packets of other streams are passed over within the same call; a seek
// clears both marks and drops the held packet, and a failed seek says so in
// the log. FFmpeg's answers are scripted where the file alone cannot give
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ovStream.h"
#include "media/FFMpegDll2.h"
#include "media/MediaTestUtils.h"

namespace in_FFMpegDemuxerTest {

namespace {

using namespace testing_media;

constexpr int kFrames = 10;

// Stands in for av_read_frame, avcodec_send_packet and av_seek_frame while
// it lives: reads follow a script of answers (0 reads the file), sends are
// counted, seeks answer the codes given (0 seeks).
class TFFScript {
 public:
  TFFScript() {
    Self() = this;
    read_ = std::exchange(FF.av_read_frame, &Read);
    send_ = std::exchange(FF.avcodec_send_packet, &Send);
    seek_ = std::exchange(FF.av_seek_frame, &Seek);
  }
  ~TFFScript() {
    FF.av_read_frame = read_;
    FF.avcodec_send_packet = send_;
    FF.av_seek_frame = seek_;
    Self() = nullptr;
  }
  TFFScript(const TFFScript&) = delete;
  TFFScript& operator=(const TFFScript&) = delete;

  // A scripted read error that leaves the I/O context at its end.
  static constexpr int kIOErrorAtEnd = 1;

  std::vector<int> Reads;          // answers still to give, first first
  std::vector<int> Seeks;          // answers of the next seeks
  std::vector<int> SeekFlags;      // flags of every seek asked
  int FileReads = 0;               // reads that reached the file
  int OtherStreamPackets = 0;      // of those, packets of another stream
  int Drains = 0;                  // null packets sent
  int Packets = 0;                 // packets sent
  int WrongStreamPacketsSent = 0;  // packets sent that belong to another stream
  int Stream = -1;                 // the stream decoded

 private:
  static TFFScript*& Self() {
    static TFFScript* self = nullptr;
    return self;
  }
  static int Read(AVFormatContext* s, AVPacket* p) {
    TFFScript& t = *Self();
    if (!t.Reads.empty()) {
      int rc = t.Reads.front();
      t.Reads.erase(t.Reads.begin());
      if (rc == kIOErrorAtEnd) {
        s->pb->eof_reached = 1;
        rc = AVERROR(EIO);
      }
      if (rc != 0) return rc;
    }
    ++t.FileReads;
    const int rc = t.read_(s, p);
    if (rc >= 0 && p->stream_index != t.Stream) ++t.OtherStreamPackets;
    return rc;
  }
  static int Send(AVCodecContext* c, const AVPacket* p) {
    TFFScript& t = *Self();
    if (!p) {
      ++t.Drains;
    } else {
      ++t.Packets;
      if (p->stream_index != t.Stream) ++t.WrongStreamPacketsSent;
    }
    return t.send_(c, p);
  }
  static int Seek(AVFormatContext* s, int stream, int64_t time, int flags) {
    TFFScript& t = *Self();
    t.SeekFlags.push_back(flags);
    if (!t.Seeks.empty()) {
      const int rc = t.Seeks.front();
      t.Seeks.erase(t.Seeks.begin());
      if (rc != 0) return rc;
    }
    return t.seek_(s, stream, time, flags);
  }

  decltype(FF.av_read_frame) read_ = nullptr;
  decltype(FF.avcodec_send_packet) send_ = nullptr;
  decltype(FF.av_seek_frame) seek_ = nullptr;
};

// A clip of kFrames video frames (MPEG-2, which holds a frame back until it
// is drained) interleaved with an audio stream.
class FFMpegDemuxer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_TRUE(FFMpegLoaded());
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.4", "-f", "lavfi", "-i", "sine=d=0.4", "-c:v",
                        "mpeg2video", "-bf", "2", "-c:a", "ac3", dir_->File("clip.mpg")}));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    file_ = OpenFile(dir_->File("clip.mpg"));
    ASSERT_TRUE(video_->Open(file_.Get(), u"clip.mpg"));
    frame_ = FF.av_frame_alloc();
    ASSERT_NE(frame_, nullptr);
  }
  void TearDown() override { FF.av_frame_free(&frame_); }

  // The decoder's slot, opened by decoding the first frame.
  TPacketSlot& OpenSlot(TFFScript& script) {
    EXPECT_TRUE(video_->DecodeNextFrame(INT64_MIN + 1));
    script.Stream = video_->AVStream->Slot.StreamIndex;
    script.FileReads = script.OtherStreamPackets = script.Drains = script.Packets = script.WrongStreamPacketsSent = 0;
    return video_->AVStream->Slot;
  }
  // The frames the decoder hands out for what it was sent; drops the packet.
  int Receive(TPacketSlot& slot) {
    int n = 0;
    while (FF.avcodec_receive_frame(slot.CodecCtx, frame_) == 0) ++n;
    video_->AVStream->UnrefPacket(slot);
    return n;
  }

  static inline TempDir* dir_ = nullptr;
  TRef<TStream> file_;
  TRef<TFFMpegVideo> video_ = MakeRef<TFFMpegVideo>();
  AVFrame* frame_ = nullptr;
};

TEST_F(FFMpegDemuxer, TheFirstEndOfInputDrainsTheDecoderAndTheNextReadEndsTheFile) {
  TFFScript script;
  TPacketSlot& slot = OpenSlot(script);
  TFFAVStream* d = video_->AVStream.Get();
  int frames = 1;
  bool drained = false;
  for (int call = 0; call < 1000; ++call) {
    SCOPED_TRACE(call);
    const int drainsBefore = script.Drains;
    const bool ok = d->ReadAndSendPacket(slot);
    if (script.Drains > drainsBefore) {
      // The end of input: one drain request, the read failure only marked.
      ASSERT_FALSE(drained) << "a second drain request";
      drained = true;
      EXPECT_TRUE(ok);
      EXPECT_TRUE(d->ReadErrorSeen);
      EXPECT_FALSE(d->EndOfFile);
    } else if (drained) {
      // The read after it ends the file.
      EXPECT_FALSE(ok);
      EXPECT_TRUE(d->EndOfFile);
      EXPECT_TRUE(d->ReadErrorSeen);
      break;
    } else {
      ASSERT_TRUE(ok);
      EXPECT_FALSE(d->ReadErrorSeen);
      EXPECT_FALSE(d->EndOfFile);
    }
    frames += Receive(slot);
  }
  EXPECT_TRUE(drained);
  EXPECT_EQ(script.Drains, 1);
  // The frames the decoder held came out through the drain.
  EXPECT_EQ(frames, kFrames);
  // Audio packets were read and passed over, never sent to the decoder.
  EXPECT_GT(script.OtherStreamPackets, 0);
  EXPECT_EQ(script.WrongStreamPacketsSent, 0);
  EXPECT_LT(script.Packets, script.FileReads);
  // The decoder does not read further, and stays ended.
  EXPECT_FALSE(video_->DecodeNextFrame(INT64_MIN + 1));
  EXPECT_TRUE(video_->EndOfStream());
}

TEST_F(FFMpegDemuxer, ASecondFailingReadEndsTheFileOnlyAtTheEnd) {
  constexpr int kEOF = AVERROR_EOF, kEIO = AVERROR(EIO), kEPIPE = AVERROR(EPIPE), kEAGAIN = AVERROR(EAGAIN);
  struct TCase {
    const char* What;
    std::vector<int> Reads;
    // After each read: its answer, then the marks.
    std::vector<bool> Answers, ReadErrorSeen, EndOfFile;
    int Drains;
  };
  const TCase cases[] = {
      {"two I/O errors in the middle", {kEIO, kEIO}, {false, false}, {true, true}, {false, false}, 0},
      {"an I/O error, then a broken pipe", {kEIO, kEPIPE}, {false, false}, {true, true}, {false, true}, 0},
      {"an I/O error, then the end", {kEIO, kEOF}, {false, false}, {true, true}, {false, true}, 0},
      {"an I/O error, then one with the context at its end",
       {kEIO, TFFScript::kIOErrorAtEnd},
       {false, false},
       {true, true},
       {false, true},
       0},
      {"the end drains, then an I/O error in the middle", {kEOF, kEIO}, {true, false}, {true, true}, {false, false}, 1},
      {"the end drains, then the end", {kEOF, kEOF}, {true, false}, {true, true}, {false, true}, 1},
      {"a broken pipe first only marks", {kEPIPE, 0}, {false, true}, {true, true}, {false, false}, 0},
      {"try again is no failure", {kEAGAIN, kEAGAIN, kEIO}, {false, false, false}, {false, false, true},
       {false, false, false}, 0},
  };
  TFFScript script;
  TPacketSlot& slot = OpenSlot(script);
  TFFAVStream* d = video_->AVStream.Get();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A seek clears both marks and drops the packet held.
    d->ReadErrorSeen = d->EndOfFile = true;
    EXPECT_TRUE(d->Seek(slot.CodecCtx, slot.StreamIndex, 0, 0));
    EXPECT_FALSE(d->ReadErrorSeen);
    EXPECT_FALSE(d->EndOfFile);
    EXPECT_FALSE(slot.HasPacket);
    d->FormatCtx->pb->eof_reached = 0;
    script.Drains = 0;
    script.Reads = c.Reads;
    for (size_t i = 0; i < c.Reads.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(d->ReadAndSendPacket(slot), c.Answers[i]);
      EXPECT_EQ(d->ReadErrorSeen, c.ReadErrorSeen[i]);
      EXPECT_EQ(d->EndOfFile, c.EndOfFile[i]);
      Receive(slot);
    }
    EXPECT_EQ(script.Drains, c.Drains);
    EXPECT_TRUE(script.Reads.empty());
  }
}

TEST_F(FFMpegDemuxer, AFailedSeekOnAnOpenFileAnswersFalseAndSaysSo) {
  constexpr int kEIO = AVERROR(EIO);
  constexpr int kBackward = AVSEEK_FLAG_BACKWARD, kAny = AVSEEK_FLAG_ANY;
  struct TCase {
    const char* What;
    uint8_t Kind;
    std::vector<int> Seeks;
    bool Answer;
    std::vector<int> Flags;
  };
  const TCase cases[] = {
      {"video: one try", 1, {kEIO}, false, {kBackward}},
      {"plain: one try", 0, {kEIO}, false, {kBackward}},
      {"audio: any position after the key frame failed", 2, {kEIO, kEIO}, false, {kBackward, kAny}},
      {"audio: the second try finds one", 2, {kEIO, 0}, true, {kBackward, kAny}},
      {"video: a seek that works", 1, {0}, true, {kBackward}},
  };
  TFFScript script;
  TPacketSlot& slot = OpenSlot(script);
  TFFAVStream* d = video_->AVStream.Get();
  const uint8_t kind = d->Kind;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TCapturedLog log;
    d->Kind = c.Kind;
    ASSERT_TRUE(d->ReadAndSendPacket(slot));
    ASSERT_TRUE(slot.HasPacket);
    d->ReadErrorSeen = d->EndOfFile = true;
    script.Seeks = c.Seeks;
    script.SeekFlags.clear();
    EXPECT_EQ(d->Seek(slot.CodecCtx, slot.StreamIndex, 100000, 0), c.Answer);
    EXPECT_EQ(script.SeekFlags, c.Flags);
    // Failed or not, the marks are cleared and the packet dropped.
    EXPECT_FALSE(d->ReadErrorSeen);
    EXPECT_FALSE(d->EndOfFile);
    EXPECT_FALSE(slot.HasPacket);
    const std::vector<std::string> want =
        c.Answer ? std::vector<std::string>{} : std::vector<std::string>{"ffmpeg: Could not seek to position"};
    EXPECT_EQ(log.Log->Lines, want);
    // The file plays on from wherever the seek left it.
    EXPECT_TRUE(d->ReadAndSendPacket(slot));
    Receive(slot);
  }
  d->Kind = kind;
}

}  // namespace

}  // namespace in_FFMpegDemuxerTest
