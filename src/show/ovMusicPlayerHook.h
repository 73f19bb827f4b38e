// How the playback engine reaches the show's music player without
// depending on the audio side: the engine sees this face, and the audio
// library installs the factory that makes the real player at start-up.
#pragma once

#include <cstdint>
#include <functional>

#include "show/ovShowFace.h"
#include "app/ovVekThreads.h"

// The music player as the engine drives it, all from the engine's thread
// (GetTime from any thread).
class TShowMusicPlayer : public TVekThread {
 public:
  using TVekThread::TVekThread;

  // Runs (true) or halts (false) the show clock; repeating the last request
  // does nothing.
  virtual void SetPlaying(bool playing) = 0;
  // A new show time (time < 0: keep) and end limit (endTime < 0: keep);
  // halts the clock and returns once the player has taken them.
  virtual void SetTime(double time, double endTime) = 0;
  virtual void SetEndTime(double endTime) = 0;
  // The show clock in ms, never above the end limit.
  virtual double GetTime() = 0;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float volume) = 0;
  // The clock runs, or every sound due has been opened.
  virtual bool IsReady() const = 0;
  // The end limit last passed to SetTime.
  virtual double GetRequestedEndTime() const = 0;
  // The player thread has taken every SetPlaying request made so far: the
  // clock runs or halts as last asked (any thread).
  virtual bool RequestsTaken() const = 0;
  // The player's thread (or a helper thread it needs) has ended on its
  // own, by an error: it takes no request any more (any thread).
  virtual bool ThreadsEnded() const { return !IsActive(); }
};

// Called on a music player's thread after it took a request of the engine
// or its readiness changed, so that a driver waiting on the player (a
// recording on a virtual clock) wakes without polling. Set before any player
// is made and cleared after the last one has stopped; nil: nobody listens.
using TShowMusicStateHook = std::function<void()>;
TShowMusicStateHook& ShowMusicStateHook();

// Called on a music player's thread as each step begins (sleepUntilNs -1)
// and as it ends, with the process-clock time (ClockNowNs terms) until
// which the player then sleeps unless a message comes (INT64_MAX: until a
// message). A driver that moves a virtual clock learns from it when the
// sounds due at the time it set have been started: a step that began at or
// after that time has ended, or the player sleeps past it. Set and cleared
// as ShowMusicStateHook.
using TShowMusicStepHook = std::function<void(int64_t sleepUntilNs)>;
TShowMusicStepHook& ShowMusicStepHook();

// Makes a started music player for an opened show; nil when the program
// has no audio side.
using TShowMusicPlayerFactory = std::function<TRef<TShowMusicPlayer>(TRef<TShowFace> source)>;
TShowMusicPlayerFactory& ShowMusicPlayerFactory();
