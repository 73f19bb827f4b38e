// The show's music player: a worker thread that keeps the show's sound in
// step with the show clock, and provides that clock. Each turn (about 5 ms
// while the clock runs or music runs freely; otherwise when a message comes)
// it takes its messages, reads the clock, creates the play items that start
// within the next 5000 ms of show time and lets every item follow the
// clock. Items open their channels ahead through the loader thread, start
// them when their time comes and hand them back when they end.
//
// Two kinds of item: a comment plays one slide's sound; a sequence plays
// the show's music list, following the show clock in synchronised mode (a
// new one at every repetition of the show) or running freely on the device
// clock from the moment playback first runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/udThreads2.h"
#include "media/ovVekMusicLoader2.h"
#include "media/ovVekMusicSource2.h"
#include "media/udMusic3.h"
#include "show/ovMusicPlayerHook.h"

class TVekMusicPlayer;

// A record of the music play list, as the list hands it out.
using TPlayListRecord = decltype(std::declval<const TPlayList&>().GetItem(0));

// Messages of the player's own queue.
enum : uint32_t {
  kMusicRun = 10,      // engine -> player (posted): run the clock
  kMusicHalt = 11,     // engine -> player (posted): halt the clock
  kMusicSetTime = 12,  // engine -> player (sent): new show time and end limit
};

// Payload of kMusicSetTime; a negative value keeps the current one.
class TTimeData : public TRefObject {
 public:
  TTimeData(double time, double end) : Time(time), End(end) {}
  const double Time;
  const double End;
};

namespace ovVekMusicPlayer2 {

// One thing the player plays. The owner's item list holds its only
// reference; everything here runs on the player thread.
class TPlayItem : public TRefObject {
 public:
  explicit TPlayItem(TVekMusicPlayer* owner);

  virtual void Stop(bool force) = 0;
  virtual void ChannelLoaded(TVekChannel* channel) = 0;
  virtual void Update(double time, bool playing) = 0;

  TVekMusicPlayer* const Owner;  // not counted: the owner outlives its items
  const int32_t Id;
  bool Ready = false;
  bool Finished = false;
};

// One slide's sound: plays once from its start (or from where playback
// entered the slide), follows the show clock and stops when it halts.
class TPlayComment : public TPlayItem {
 public:
  TPlayComment(TVekMusicPlayer* owner, bool stopOnHalt);
  void Dispose() override;

  // The only channel of the comment; a second Load is an assertion failure.
  void Load(const String& fileName, int32_t filePosition, double startTime, double endTime);
  void Stop(bool force) override;
  void ChannelLoaded(TVekChannel* channel) override;
  void Update(double time, bool playing) override;

  TVekChannel* Channel() const noexcept { return channel_.Get(); }

 private:
  TRef<TVekChannel> channel_;
  const bool stopOnHalt_;
};

// The show's music list, item after item.
class TPlaySequence : public TPlayItem {
 public:
  TPlaySequence(TVekMusicPlayer* owner, TRef<TPlayList> playList, bool synchronised);
  void Dispose() override;

  void Stop(bool force) override;
  void ChannelLoaded(TVekChannel* channel) override;
  void Update(double time, bool playing) override;

  // Starts the channels due at sequence time x (ms into the sequence),
  // preloads those due within 5000 ms and hands back the ended ones.
  void SyncTo(double x);
  void SyncToShowTime(double showTime) { SyncTo(showTime - StartTime + Offset); }

  // Show ms at which the sequence begins, and ms into the sequence there.
  double StartTime = 0;
  double Offset = 0;
  bool IsFreeRunning() const noexcept { return freeRunning_; }
  bool IsStarted() const noexcept { return started_; }
  int32_t ChannelCount() const noexcept { return static_cast<int32_t>(channels_.size()); }

 private:
  void Start();
  void PreloadItem(const TPlayListRecord& item, double offset);

  std::vector<TRef<TVekChannel>> channels_;
  TRef<TPlayList> playList_;
  int32_t nextItemIndex_ = 0;
  bool started_ = false;
  const bool freeRunning_;
  double startClock_ = 0;
};

}  // namespace ovVekMusicPlayer2

class TVekMusicPlayer : public TShowMusicPlayer {
 public:
  // A nil source is an assertion failure. The output player comes from
  // MusicPlayerFactory and is kept only when valid; without one the clock
  // runs on the tick and nothing sounds. The thread is not started.
  explicit TVekMusicPlayer(TRef<TShowFace> source);
  void Dispose() override;

  void HandleMessage(TThreadEventList* sender, uint32_t id, TRefObject* data, bool& handled) override;
  void DoStep() override;
  // The loader thread, then the player thread.
  bool Start() override;
  // Both threads, then the items and the output player. Idempotent; waits
  // for the threads' ends only, never for the process clock.
  void Stop() override;
  // Also ends the step's wait (see Stop).
  void Terminate() override;

  void SetPlaying(bool playing) override;
  void SetTime(double time, double endTime) override;
  void SetEndTime(double endTime) override { SetTime(-2147483647.0, endTime); }
  double GetTime() override;
  float GetVolume() override;
  void SetVolume(float volume) override;
  bool IsReady() const override { return ready_.load(); }
  double GetRequestedEndTime() const override { return requestedEndTime_.load(); }
  bool RequestsTaken() const override;
  // The loader's end too: no channel opens any more.
  bool ThreadsEnded() const override;

  // ---- Services of the play items (player thread).
  int32_t NextItemId();
  // Adds the item to the live list, which holds its only reference.
  template <typename T, typename... Args>
  T* NewItem(Args&&... args) {
    T* item = new T(this, std::forward<Args>(args)...);
    items_.push_back(TRef<ovVekMusicPlayer2::TPlayItem>::Adopt(item));
    return item;
  }
  // Asks the loader to open the channel.
  void LoadChannel(TVekChannel* channel);
  // Hands the caller's reference to the loader, which drops it.
  void ReleaseChannel(TRef<TVekChannel> channel);
  // The output player's clock, or the 64-bit tick without one; read under
  // the player's lock (any thread).
  double DeviceClock();
  TChannelOperator* ChannelOperator() const noexcept { return channelOperator_.Get(); }
  // The loader thread (benchmarks drive the steps themselves).
  TMusicLoader* Loader() const noexcept { return loader_.Get(); }

  ovVekMusicPlayer2::TPlaySequence* CurrentSequence = nullptr;  // not counted
  ovVekMusicPlayer2::TPlayComment* CurrentComment = nullptr;    // not counted

  // For tests and tools (player thread, or a stopped player).
  TVekMusicSource* MusicSource() const noexcept { return musicSource_.Get(); }
  bool HasOutput() const noexcept { return static_cast<bool>(outputPlayer_); }
  int32_t LiveItemCount() const noexcept { return liveItems_.load(); }
  double EndLimit() const noexcept { return endLimit_.load(); }
  // Steps run so far (each one turn of the thread).
  int64_t StepCount() const noexcept { return steps_.load(); }

 private:
  void SetRunning(bool run);
  void Seek(double time, bool stopAll);
  void ScheduleItems(double from, double to, bool first);
  // The slide showing at show time t (-1 before the show; past the last
  // slide the show's repetitions), searched from the stored slide index.
  int32_t SlideIndexAt(double t);
  // The info of slide k (k past the end: its repetition) and its absolute
  // start; nil for k < 0.
  TSlideMusicInfo* SlideInfoAt(int32_t k, double& start);
  void ReleaseFinishedItems(bool& allReady);
  // Tells ShowMusicStateHook's listener (player thread).
  void NotifyState();
  // A started sequence follows the device clock whether the show runs or
  // not (player thread).
  bool FreeRunningMusicPlays() const;
  // Lets the output's clock stand while nothing needs the device time.
  void HoldDeviceClock(bool hold);

  TRef<TShowFace> source_;
  TRef<TVekFileAccessor> fileAccessor_;
  TRef<TVekMusicSource> musicSource_;
  TRef<TMusicPlayer> outputPlayer_;
  int32_t nextItemId_ = 0;
  TRef<TMusicLoader> loader_;
  TRef<TChannelOperator> channelOperator_;
  std::vector<TRef<ovVekMusicPlayer2::TPlayItem>> items_;
  std::atomic<int32_t> liveItems_{0};
  int32_t slideIndex_ = 0;
  bool playingRequested_ = false;  // engine thread
  // Run and halt requests posted (engine thread) and taken (player thread).
  std::atomic<uint64_t> requestsPosted_{0};
  std::atomic<uint64_t> requestsTaken_{0};

  // Guards running_, heldTime_ and every read of the output clock.
  TRef<TSafeCriticalSection> lock_;
  bool running_ = false;
  double heldTime_ = 0;
  bool deviceClockHeld_ = false;

  double scheduledUntil_ = 0;
  std::atomic<bool> ready_{false};
  std::atomic<double> endLimit_{2147483647.0};
  std::atomic<double> requestedEndTime_{0};
  bool stopped_ = false;
  std::atomic<int64_t> steps_{0};
  // Set by the queue with every message: the step's sleep ends for a seek
  // the engine waits on, and for a channel the loader hands back (a seek's
  // ready is then not held up by the sleep).
  TRef<TEvent> wake_;
};
