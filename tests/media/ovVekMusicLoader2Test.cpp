#include "media/ovVekMusicLoader2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/Timing.h"
#include "imaging/ImagingTools.h"
#include "media/AudioTestTools.h"
#include "media/ovMusic.h"
#include "media/winWaveOut.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/winPaths.h"
#include "common/LockedLog.h"

namespace in_ovVekMusicLoader2Test {

namespace {

using testing_imaging::TempDir;
using testing_timing::Eventually;

// What the loader did, in order ("open a", "close a").
struct TEventLog {
  std::mutex M;
  std::vector<std::string> Events;
  void Add(std::string e) {
    std::lock_guard guard(M);
    Events.push_back(std::move(e));
  }
  std::vector<std::string> Take() {
    std::lock_guard guard(M);
    return std::exchange(Events, {});
  }
  size_t Count() {
    std::lock_guard guard(M);
    return Events.size();
  }
};

// Counts what the channel is asked to do; records the thread it went on.
struct TChannelLog {
  std::atomic<int> Plays{0}, Stops{0}, LastFade{-1};
  std::atomic<int64_t> Position{0};
  std::atomic<bool> Disposed{false};
  std::atomic<std::thread::id> DisposedOn;
  TEventLog Events;
};

class TFakeChannel : public TChannel {
 public:
  TFakeChannel(TChannelLog* log, int64_t length, std::string name = std::string())
      : log_(log), length_(length), name_(std::move(name)) {}
  void Dispose() override {
    log_->DisposedOn = std::this_thread::get_id();
    log_->Disposed = true;
    log_->Events.Add("close " + name_);
    TChannel::Dispose();
  }
  TMusicPlayer* GetPlayer() override { return nullptr; }
  String GetFileName() override { return String(); }
  float GetVolume() override { return 1; }
  void SetVolume(float) override {}
  int64_t GetLength() override { return length_; }
  int64_t GetPosition() override { return log_->Position.load(); }
  void SetPosition(int32_t) override {}
  bool Play() override {
    ++log_->Plays;
    return true;
  }
  bool Stop(int32_t fadeMs) override {
    ++log_->Stops;
    log_->LastFade = fadeMs;
    return true;
  }
  bool IsPlaying() override { return false; }

 private:
  TChannelLog* log_;
  int64_t length_;
  std::string name_;
};

// Opens every name but "missing" as a sound of Length ms; an open waits
// while Hold is set.
class TFakeOutput : public TMusicPlayer {
 public:
  TChannelLog Log;
  int64_t Length = 30000;
  std::mutex M;
  std::vector<std::pair<std::string, int32_t>> Opened;
  // Channels asked to fall silent at a point: name, point, fade.
  std::vector<std::tuple<std::string, int64_t, int32_t>> Endings;
  bool IsValid() override { return true; }
  double GetTime() override { return 0; }
  TRef<TChannel> CreateChannel(const String& fileName, int32_t startMs) override {
    {
      std::unique_lock lock(M);
      holdCv_.wait(lock, [&] { return !hold_; });
      Opened.emplace_back(ToUTF8(fileName), startMs);
    }
    Log.Events.Add("open " + ToUTF8(fileName));
    if (fileName == u"missing") return nullptr;
    return TRef<TChannel>::Adopt(new TFakeChannel(&Log, Length, ToUTF8(fileName)));
  }
  TRef<TChannel> CreateEndingChannel(const String& fileName, int32_t startMs, int64_t silentAtMs,
                                     int32_t fadeMs) override {
    {
      std::lock_guard guard(M);
      Endings.emplace_back(ToUTF8(fileName), silentAtMs, fadeMs);
    }
    return CreateChannel(fileName, startMs);
  }
  void SetHold(bool hold) {
    std::lock_guard guard(M);
    hold_ = hold;
    holdCv_.notify_all();
  }

 private:
  std::condition_variable holdCv_;
  bool hold_ = false;
};

// The player's side: a queue drained by the test, collecting the channels
// that came back.
struct TPlayerSide {
  TRef<TThreadEventList> Queue = MakeRef<TThreadEventList>();
  std::vector<TRef<TVekChannel>> Loaded;
  TPlayerSide() {
    Queue->MessageHandler = [this](TThreadEventList*, uint32_t id, TRefObject* data, bool& handled) {
      EXPECT_EQ(id, kMusicChannelLoaded);
      Loaded.push_back(static_cast<TChannelContainer*>(data)->Channel);
      handled = true;
    };
  }
  // Waits until n channels came back.
  bool WaitLoaded(size_t n) {
    return Eventually([&] {
      Queue->ProcessMessages();
      return Loaded.size() >= n;
    });
  }
};

TRef<TVekFileAccessor> NoFiles() { return MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()); }

TRef<TVekChannel> NewChannel(TChannelOperator* op, const char16_t* name, int32_t owner, int32_t pos, double start,
                             double end) {
  auto ch = MakeRef<TVekChannel>(op);
  ch->FileName = name;
  ch->OwnerId = owner;
  ch->FilePosition = pos;
  ch->StartTime = start;
  ch->EndTime = end;
  return ch;
}

void Post(TMusicLoader* loader, uint32_t id, TVekChannel* ch) {
  loader->Queue()->PostEvent(id, TRef<TRefObject>::Adopt(new TChannelContainer(ch)));
}

TEST(MusicLoaderThreads, OpensChannelsAndCutsTheirEndToTheSound) {
  testing_log::TCapturedLog log;
  auto op = MakeRef<TChannelOperator>();
  auto out = MakeRef<TFakeOutput>();
  TPlayerSide player;
  auto loader = MakeRef<TMusicLoader>(NoFiles(), out, player.Queue);
  ASSERT_TRUE(loader->Start());
  struct TCase {
    const char16_t* Name;
    int32_t Owner, Pos;
    double Start, End;
    bool HasAudio;
    double ExpectEnd;
  };
  const TCase cases[] = {
      {u"a", 4, 10000, 1000, 50000, true, 21000},    // sound over before the asked end
      {u"b", 4, 0, 1000, 20000, true, 20000},        // asked end comes first
      {u"c", -1, 0, 0, 50000, false, 50000},         // an orphan is never opened
      {u"missing", 4, 0, 0, 50000, false, 50000},    // failed open still comes back
      {u"e", 4, 500, 1000, 3000, true, 3000},        // asked to fall silent at a point
  };
  std::vector<TRef<TVekChannel>> sent;
  for (const TCase& c : cases) {
    sent.push_back(NewChannel(op.Get(), c.Name, c.Owner, c.Pos, c.Start, c.End));
    if (sent.back()->FileName == u"e") sent.back()->SilentAtMs = 2490;
    Post(loader.Get(), kMusicLoadChannel, sent.back().Get());
  }
  ASSERT_TRUE(player.WaitLoaded(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(ToUTF8(cases[i].Name));
    EXPECT_EQ(player.Loaded[i], sent[i]) << "channels come back in order";
    EXPECT_EQ(static_cast<bool>(sent[i]->AudioChannel), cases[i].HasAudio);
    EXPECT_EQ(sent[i]->EndTime.load(), cases[i].ExpectEnd);
  }
  {
    std::lock_guard guard(out->M);
    ASSERT_EQ(out->Opened.size(), 4u) << "the orphan was not opened";
    EXPECT_EQ(out->Opened[0], std::make_pair(std::string("a"), 10000));
    EXPECT_EQ(out->Opened[3], std::make_pair(std::string("e"), 500));
    // Only the channel with a silent point asks the output to place it,
    // with the channels' fade.
    ASSERT_EQ(out->Endings.size(), 1u);
    EXPECT_EQ(out->Endings[0], std::make_tuple(std::string("e"), int64_t{2490}, 10));
  }
  EXPECT_TRUE(log.Log->Has("+++++++++++++++++++ Channel Create ERROR"));
  loader->Stop();
}

TEST(MusicLoaderThreads, WithoutOutputEveryChannelComesBackSilent) {
  auto op = MakeRef<TChannelOperator>();
  TPlayerSide player;
  auto loader = MakeRef<TMusicLoader>(NoFiles(), nullptr, player.Queue);
  ASSERT_TRUE(loader->Start());
  auto ch = NewChannel(op.Get(), u"a", 1, 0, 0, 1000);
  Post(loader.Get(), kMusicLoadChannel, ch.Get());
  Post(loader.Get(), 77, ch.Get());  // unknown ids are ignored
  ASSERT_TRUE(player.WaitLoaded(1));
  EXPECT_FALSE(ch->AudioChannel);
  EXPECT_EQ(ch->EndTime.load(), 1000);
  // Silent channels start and stop without anything to act on.
  ch->Loaded = true;
  ch->Start();
  op->PlayQueued();
  ch->Stop();
  EXPECT_TRUE(ch->Stopped);
  loader->Stop();
}

TEST(MusicLoaderThreads, DroppedChannelFadesOutAndGoesOnTheLoaderThread) {
  auto op = MakeRef<TChannelOperator>();
  auto out = MakeRef<TFakeOutput>();
  TPlayerSide player;
  auto loader = MakeRef<TMusicLoader>(NoFiles(), out, player.Queue);
  ASSERT_TRUE(loader->Start());
  auto ch = NewChannel(op.Get(), u"a", 1, 0, 0, 1000);
  Post(loader.Get(), kMusicLoadChannel, ch.Get());
  ASSERT_TRUE(player.WaitLoaded(1));
  player.Loaded.clear();
  ch->Loaded = true;
  ch->Start();
  op->PlayQueued();
  EXPECT_EQ(out->Log.Plays.load(), 1);
  // Handed over sounding, as the player hands a channel back (the
  // container takes a reference, the caller's goes, then the post): the
  // last reference goes on the loader, which fades the sound out.
  TRef<TRefObject> container = TRef<TRefObject>::Adopt(new TChannelContainer(ch.Get()));
  ch.Reset();
  loader->Queue()->PostEvent(kMusicDropChannel, std::move(container));
  ASSERT_TRUE(Eventually([&] { return out->Log.Disposed.load(); }));
  EXPECT_EQ(out->Log.Stops.load(), 1);
  EXPECT_EQ(out->Log.LastFade.load(), 10);
  EXPECT_NE(out->Log.DisposedOn.load(), std::this_thread::get_id());
  loader->Stop();
}

// A loader let go while its worker is still opening a sound (past the
// dispose time-out) leaves that worker what it uses: the open finishes,
// the channel comes back to the player, and the loader goes when its
// worker ends.
TEST(MusicLoaderThreads, ALoaderLetGoWhileItsWorkerOpensLeavesItWhatItUses) {
  auto op = MakeRef<TChannelOperator>();
  auto out = MakeRef<TFakeOutput>();
  TPlayerSide player;
  out->SetHold(true);
  testing_log::TCapturedLog log;
  const int64_t liveBefore = LiveObjectCount();
  {
    auto loader = MakeRef<TMusicLoader>(NoFiles(), out, player.Queue);
    loader->DisposeWaitMs = 50;
    ASSERT_TRUE(loader->Start());
    auto ch = NewChannel(op.Get(), u"a", 1, 0, 0, 60000);
    ch->SilentAtMs = 50000;
    Post(loader.Get(), kMusicLoadChannel, ch.Get());
    // The worker is inside the open, held there.
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard guard(out->M);
      return !out->Endings.empty();
    }));
    loader.Reset();  // waits 50 ms, then leaves the worker running
    EXPECT_TRUE(log.Log->Has("left running detached"));
  }
  out->SetHold(false);
  ASSERT_TRUE(player.WaitLoaded(1));
  EXPECT_TRUE(player.Loaded[0]->AudioChannel);
  player.Loaded.clear();
  // The opener the loader gave the output holds the show's files.
  out->OnOpenStream = nullptr;
  EXPECT_TRUE(Eventually([&] { return LiveObjectCount() == liveBefore; })) << BuildLeakReport();
}

// A channel let go while it sounds fades out and ends there: the sound is
// not opened again at the position reached (as a stop that keeps the place
// for a later start would), on the real output player over the null device.
TEST(MusicLoaderThreads, ASoundingChannelLetGoIsNotOpenedAgain) {
  dsound::ResetDevice();
  dsound::SetOutputMode(dsound::TOutputMode::Null);
  TRef<TWaveOut> saved(DefaultWaveOut());
  SetDefaultWaveOut(MakeRef<TDSWaveOut>());
  {
    auto output = MakeRef<TAudioPlayer>(0);
    std::atomic<int> opens{0};
    const testing_imaging::Bytes wav = testing_audio::RiffWave(
        {testing_audio::FmtChunk(2, 44100, 16),
         testing_audio::Chunk("data", testing_imaging::Bytes(5 * 44100 * 4, 0x10))});
    output->OnOpenStream = [&](TMusicPlayer*, const String&) {
      ++opens;
      return testing_audio::MemoryStreamOf(wav);
    };
    auto op = MakeRef<TChannelOperator>();
    auto ch = NewChannel(op.Get(), u"5s.wav", 1, 0, 0, 5000);
    ch->AudioChannel = output->CreateChannel(ch->FileName, 0);
    ASSERT_TRUE(ch->AudioChannel);
    ch->Loaded = true;
    ch->Start();
    op->PlayQueued();
    ASSERT_TRUE(ch->AudioChannel->IsPlaying());
    ASSERT_TRUE(Eventually([&] { return ch->AudioChannel->GetPosition() > 100; }));
    EXPECT_EQ(opens.load(), 1);
    TRef<TChannel> audio = ch->AudioChannel;
    ch.Reset();
    EXPECT_FALSE(audio->IsPlaying());
    EXPECT_GT(audio->GetPosition(), 100) << "keeps the position reached";
    EXPECT_EQ(opens.load(), 1) << "the sound was opened again";
    EXPECT_FALSE(audio->Play()) << "nothing left to play";
    // A stop, by contrast, prepares the resume at the place reached.
    audio->SetPosition(1000);
    EXPECT_EQ(opens.load(), 2);
    ASSERT_TRUE(audio->Play());
    EXPECT_TRUE(audio->Stop(10));
    EXPECT_EQ(opens.load(), 3);
    EXPECT_GE(audio->GetPosition(), 1000);
  }
  SetDefaultWaveOut(saved);
  dsound::ResetDevice();
  dsound::SetOutputMode(dsound::TOutputMode::Auto);
}

// A seek hands back its old channels just before it asks for the new ones.
// Closing a silent one takes a while and can wait: the opens behind it go
// first. One that sounds is faded out at once, its end being due.
TEST(MusicLoaderThreads, OpensGoBeforeSilentDropsAndSoundingDropsGoAtOnce) {
  auto op = MakeRef<TChannelOperator>();
  auto out = MakeRef<TFakeOutput>();
  TPlayerSide player;
  auto loader = MakeRef<TMusicLoader>(NoFiles(), out, player.Queue);
  ASSERT_TRUE(loader->Start());
  auto silent = NewChannel(op.Get(), u"silent", 1, 0, 0, 1000);
  auto sounding = NewChannel(op.Get(), u"sounding", 1, 0, 0, 1000);
  Post(loader.Get(), kMusicLoadChannel, silent.Get());
  Post(loader.Get(), kMusicLoadChannel, sounding.Get());
  ASSERT_TRUE(player.WaitLoaded(2));
  player.Loaded.clear();
  sounding->Loaded = true;
  sounding->Start();
  op->PlayQueued();
  out->Log.Events.Take();
  // The loader is held in an open while the seek's messages queue up.
  out->SetHold(true);
  auto busy = NewChannel(op.Get(), u"busy", 1, 0, 0, 1000);
  Post(loader.Get(), kMusicLoadChannel, busy.Get());
  EXPECT_TRUE(Eventually([&] { return loader->Queue()->QueuedCount() == 0; }));
  Post(loader.Get(), kMusicDropChannel, silent.Get());
  Post(loader.Get(), kMusicDropChannel, sounding.Get());
  silent.Reset();
  sounding.Reset();
  auto next = NewChannel(op.Get(), u"next", 1, 0, 0, 1000);
  Post(loader.Get(), kMusicLoadChannel, next.Get());
  out->SetHold(false);
  ASSERT_TRUE(player.WaitLoaded(2));
  ASSERT_TRUE(Eventually([&] { return out->Log.Events.Count() >= 4; }));
  EXPECT_EQ(out->Log.Events.Take(),
            (std::vector<std::string>{"open busy", "close sounding", "open next", "close silent"}));
  EXPECT_EQ(out->Log.Stops.load(), 1) << "only the sounding one is faded out";
  player.Loaded.clear();
  loader->Stop();
}

// A sounding channel whose output places its silent point (at 1000 of the
// file) is let to play up to it when it is dropped just before it: a fade
// begun now would cut it where the device has got to. Dropped well before
// (a seek), it is faded out at once.
TEST(MusicLoaderThreads, ChannelDroppedJustBeforeItsSilentPointPlaysOutToIt) {
  struct TCase {
    const char* Name;
    int64_t Position;  // played when dropped
    bool Kept;
  };
  const TCase cases[] = {
      {"50 ms before its silent point", 950, true},
      {"at its silent point", 1000, false},
      {"a seek half a second before", 500, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto op = MakeRef<TChannelOperator>();
    auto out = MakeRef<TFakeOutput>();
    TPlayerSide player;
    auto loader = MakeRef<TMusicLoader>(NoFiles(), out, player.Queue);
    ASSERT_TRUE(loader->Start());
    auto ch = NewChannel(op.Get(), u"a", 1, 0, 0, 1010);
    ch->SilentAtMs = 1000;
    Post(loader.Get(), kMusicLoadChannel, ch.Get());
    ASSERT_TRUE(player.WaitLoaded(1));
    player.Loaded.clear();
    ch->Loaded = true;
    ch->Start();
    op->PlayQueued();
    out->Log.Position = c.Position;
    Post(loader.Get(), kMusicDropChannel, ch.Get());
    ch.Reset();
    if (c.Kept) {
      SleepMs(40);
      EXPECT_FALSE(out->Log.Disposed.load()) << "kept while its sound plays out";
      out->Log.Position = 1000;
    }
    ASSERT_TRUE(Eventually([&] { return out->Log.Disposed.load(); }));
    EXPECT_EQ(out->Log.Stops.load(), 1);
    loader->Stop();
  }
}

TEST(MusicLoaderThreads, StartAndStopFollowTheQueue) {
  auto op = MakeRef<TChannelOperator>();
  TChannelLog log;
  auto ch = NewChannel(op.Get(), u"a", 1, 0, 0, 1000);
  ch->AudioChannel = TRef<TChannel>::Adopt(new TFakeChannel(&log, 1000));
  ch->Start();
  EXPECT_EQ(op->Count(), 0) << "not loaded: not queued";
  ch->Loaded = true;
  ch->Start();
  ch->Start();
  EXPECT_EQ(op->Count(), 1);
  // Stopped while queued: the sound never starts nor stops.
  ch->Stop();
  op->PlayQueued();
  EXPECT_EQ(log.Plays.load(), 0);
  EXPECT_EQ(log.Stops.load(), 0);
  EXPECT_FALSE(ch->Stopped);
  // Started and stopped: a 10 ms fade, and a later start plays again.
  ch->Start();
  op->PlayQueued();
  ch->Stop();
  EXPECT_EQ(log.Plays.load(), 1);
  EXPECT_EQ(log.Stops.load(), 1);
  EXPECT_EQ(log.LastFade.load(), 10);
  EXPECT_TRUE(ch->Stopped);
  ch->Start();
  op->PlayQueued();
  EXPECT_FALSE(ch->Stopped);
  EXPECT_EQ(log.Plays.load(), 2);
  ch.Reset();  // sounding when released: faded out once more
  EXPECT_EQ(log.Stops.load(), 2);
  EXPECT_TRUE(log.Disposed.load());
}

// Records the names the show's files are asked for.
class TNamesSource : public TFileSource {
 public:
  std::vector<std::string> Asked;
  TRef<TStream> OpenStream(const String& name) override {
    Asked.push_back(ToUTF8(name));
    return nullptr;
  }
};

TEST(MusicLoader, DiskPrefixIsExactAndOpensTheDiskPath) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  std::ofstream(dir.File("tone.wav")) << "RIFF";
  const String disk = win32::LinuxToWinPath(dir.File("tone.wav"));
  auto source = MakeRef<TNamesSource>();
  auto accessor = MakeRef<TVekFileAccessor>(source);
  EXPECT_TRUE(TMusicLoader::OpenMusicFile(accessor.Get(), u"LoadFromDisk:" + disk));
  EXPECT_TRUE(source->Asked.empty());
  EXPECT_FALSE(TMusicLoader::OpenMusicFile(accessor.Get(), u"loadfromdisk:" + disk));
  EXPECT_FALSE(TMusicLoader::OpenMusicFile(accessor.Get(), u"LoadFromDisk:" + disk + u".none"));
  ASSERT_EQ(source->Asked.size(), 1u);
  EXPECT_EQ(source->Asked[0], "loadfromdisk:" + ToUTF8(disk)) << "the whole name goes to the show";
  EXPECT_FALSE(TMusicLoader::OpenMusicFile(accessor.Get(), u"song.mp3"));
  EXPECT_EQ(source->Asked.size(), 2u);
}

TEST(MusicLoader, OutputPlayerOpensThroughTheShow) {
  auto source = MakeRef<TNamesSource>();
  auto out = MakeRef<TFakeOutput>();
  TPlayerSide player;
  auto loader = MakeRef<TMusicLoader>(MakeRef<TVekFileAccessor>(source), out, player.Queue);
  EXPECT_FALSE(out->OpenStream(u"inner.wav"));
  ASSERT_EQ(source->Asked.size(), 1u);
  EXPECT_EQ(source->Asked[0], "inner.wav");
  EXPECT_THROW(MakeRef<TMusicLoader>(nullptr, out, player.Queue), EAssertionFailed);
}

}  // namespace

}  // namespace in_ovVekMusicLoader2Test
