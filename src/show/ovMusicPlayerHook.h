// How the playback engine reaches the show's music player without
// depending on the audio side: the engine sees this face, and the audio
// library installs the factory that makes the real player at start-up.
#pragma once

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
};

// Called on a music player's thread after it took a request of the engine
// or its readiness changed, so that a driver waiting on the player (a
// recording on a virtual clock) wakes without polling. Set before any player
// is made and cleared after the last one has stopped; nil: nobody listens.
using TShowMusicStateHook = std::function<void()>;
TShowMusicStateHook& ShowMusicStateHook();

// Makes a started music player for an opened show; nil when the program
// has no audio side.
using TShowMusicPlayerFactory = std::function<TRef<TShowMusicPlayer>(TRef<TShowFace> source)>;
TShowMusicPlayerFactory& ShowMusicPlayerFactory();
