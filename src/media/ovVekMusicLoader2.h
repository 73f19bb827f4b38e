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
#include "player/ovVekThreads.h"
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

  TChannelOperator* const Operator;  // not counted; outlives its channels
  TRef<TChannel> AudioChannel;
  bool Stopped = false;
  // -1 marks an orphan that the loader must not open; read by the loader.
  std::atomic<int32_t> OwnerId{0};
  bool Loaded = false;
  bool Playing = false;
  String FileName;
  int32_t FilePosition = 0;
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
  // Drains the queue, then sleeps up to 10 ms or until Post wakes it.
  void DoStep() override;
  // Queues the message and cuts the loader's sleep short: a channel handed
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
};
