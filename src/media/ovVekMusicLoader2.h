// What the show's music player needs to open sounds off its own thread: the
// player's handle on one sound with its times, the loader thread that opens
// and drops those handles on request, the message payload that carries a
// handle, and the queue of handles to start together at the end of a step.
// The loader also gives the output player its file opener, so that every
// sound, including the files inside a composite description, is read from
// the show.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "media/udMusic3.h"
#include "app/ovVekThreads.h"
#include "show/ovVekFileAccessor2.h"

class TChannelOperator;
class TEvent;

// A channel stops with a fade of this many ms.
constexpr int32_t kMusicChannelFadeMs = 10;

// Messages between the music player and its loader.
enum : uint32_t {
  kMusicLoadChannel = 1,    // player -> loader: open this channel
  kMusicChannelLoaded = 2,  // loader -> player: this channel is open
  kMusicDropChannel = 3,    // player -> loader: drop this channel
};

// Written by the player thread, except the audio channel and a shorter end,
// which the loader writes before it hands the channel back.
class TVekChannel : public TRefObject {
 public:
  explicit TVekChannel(TChannelOperator* channelOperator);
  // Fades out a channel still sounding, then releases the audio channel.
  void Dispose() override;

  // Player thread. Start queues a loaded channel that is not playing; the
  // operator starts it at the end of the step. Stop takes back a queued
  // channel, or fades out one that sounds (its position is kept for a
  // later start).
  void Start();
  void Stop();
  // Before the channel is handed back for good: a queued channel is taken
  // back (it never starts); one that sounds is left to fade out where it is
  // released (normally the loader thread), since an output channel's stop
  // also prepares a later resume, which would hold up the player's step.
  void PrepareRelease();
  // Has audio that was started and not stopped since: letting it go fades
  // it out.
  bool Sounding() const noexcept { return AudioChannel && Playing && !Stopped; }

  TChannelOperator* const Operator;  // not counted; outlives its channels
  TRef<TChannel> AudioChannel;
  bool Stopped = false;
  // -1 marks an orphan that the loader must not open; read by the loader.
  std::atomic<int32_t> OwnerId{0};
  bool Loaded = false;
  bool Playing = false;
  String FileName;
  int32_t FilePosition = 0;
  // Where in the file the sound is to fall silent, after a fade of
  // kMusicChannelFadeMs; -1: at its own end. The output places it on its
  // sample, which a stop from the clock cannot.
  int64_t SilentAtMs = -1;
  double StartTime = 0;
  // Shortened by the loader while the player's items may already read it.
  std::atomic<double> EndTime{0};
};

// Carries one reference to a channel in a message.
class TChannelContainer : public TRefObject {
 public:
  explicit TChannelContainer(TVekChannel* channel) : Channel(channel) {}
  void Dispose() override;
  TRef<TVekChannel> Channel;
};

// The channels to start together at the end of a player step; holds no
// references. Player thread only.
class TChannelOperator : public TRefObject {
 public:
  void Add(TVekChannel* channel);
  // True when the channel was queued (it is no longer).
  bool Remove(TVekChannel* channel);
  // Plays every queued channel that has audio, then empties the queue.
  void PlayQueued();
  int32_t Count() const noexcept { return static_cast<int32_t>(queue_.size()); }

 private:
  std::vector<TVekChannel*> queue_;
};

class TMusicLoader : public TVekThread {
 public:
  // A nil accessor is an assertion failure. The output player may be nil
  // (no sound device): channels then come back without audio.
  TMusicLoader(TRef<TVekFileAccessor> fileAccessor, TRef<TMusicPlayer> outputPlayer,
               TRef<TThreadEventList> playerQueue);
  void Dispose() override;

  void HandleMessage(TThreadEventList* sender, uint32_t id, TRefObject* data, bool& handled) override;
  // Drains the queue; then lets go of the silent channels dropped meanwhile,
  // one at a time with the queue drained again in between, and of those
  // that have played out to their silent point; then sleeps until a message
  // comes, or up to 10 ms while a dropped channel plays out.
  void DoStep() override;
  // Steps run so far (each one turn of the thread).
  int64_t StepCount() const noexcept { return steps_.load(); }
  // Lets go of the drops still kept.
  void DoFinish() override;
  // Also ends the step's wait: a stop must not wait for the process clock,
  // which a virtual clock may hold still.
  void Terminate() override;
  // Queues the message; it cuts the loader's sleep short: a channel handed
  // back must start its fade at once for the sound to end on time.
  void Post(uint32_t id, TRef<TRefObject> data);

  // The output player's file opener: "LoadFromDisk:" (exactly so) and a
  // disk path opens that path; any other name is a file of the show. Nil
  // when nothing opens.
  static TRef<TStream> OpenMusicFile(TVekFileAccessor* accessor, const String& name);

 private:
  void OpenChannel(TVekChannel* channel);
  void PostLoaded(TVekChannel* channel);

  TRef<TVekFileAccessor> fileAccessor_;
  TRef<TMusicPlayer> outputPlayer_;
  TRef<TThreadEventList> playerQueue_;
  TRef<TEvent> wake_;
  // Dropped channels that do not sound. Closing one ends its output's
  // worker, which takes a while; opens queued behind them (a seek hands
  // back the old channels just before asking for the new ones) go first.
  // Loader thread only.
  std::vector<TRef<TVekChannel>> silentDrops_;
  // Dropped channels in the last moments before their placed silent point:
  // kept until the device has played up to it (or a deadline of ticks
  // passed), since a stop now would cut them where the device has got to,
  // which may be before that sample. Loader thread only.
  struct TEndingDrop {
    TRef<TVekChannel> Channel;
    int64_t Deadline = 0;
  };
  std::vector<TEndingDrop> endingDrops_;
  std::atomic<int64_t> steps_{0};
  void ReleaseEndedDrops();
};
