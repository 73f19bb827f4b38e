// The video frame extractor: decodes the frames of one video ahead of the
// show time on a worker thread of its own, into a small store of frame
// images that the video object takes, draws and gives back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/ovLiveCount.h"
#include "show/ovVideoExtractorHook.h"

class TVekVideoExtractor : public TVideoExtractorFace {
 public:
  // A waiting Seek gives up after this long of the process clock, so that a
  // source that never answers cannot hold its caller.
  static constexpr uint32_t kSeekWaitMs = 2000;
  // The rate assumed when the source knows none.
  static constexpr double kDefaultFrameRate = 25.0;
  // After a decode, a worker with no frame to decode for this long of the
  // process clock has its source give up its decoder (a paused video, a
  // video slide whose time has passed): a 1080p decoder's threads hold frame
  // pools of tens of megabytes. A playing video asks for a frame at every
  // drawing and keeps its decoder.
  static constexpr uint32_t kIdleReleaseMs = 1000;
  // Until a frame of it is first taken (a video slide made ahead of its
  // time), the worker gives the decoder up once it has had nothing to decode
  // for this long: the slides the loader makes ahead would otherwise hold a
  // decoder each at once. Long enough for the readiness checks that ask for
  // the frame after the first one (a frame period or a few of the loop).
  // Once every image it was given holds a frame, nothing is left to decode
  // before the video plays, and the decoder goes at once: made while
  // another video plays, it would otherwise add its frame pools to the
  // playing one's.
  static constexpr uint32_t kAheadReleaseMs = 250;

  // Starts the worker. The source is required. Params is the source's, with
  // a usable rate (kDefaultFrameRate when the source has none) and a usable
  // frame count (an unknown count from the source's duration, else
  // kUnboundedFrameCount: the source finds the end).
  TVekVideoExtractor(TRef<TFrameSource> source, bool ownsSource);
  void Dispose() override;
  // Extractors made and not yet destroyed in the process.
  static int32_t LiveCount() { return TLiveCount<TVekVideoExtractor>::Get(); }

  void ClearFrames() override;
  void PutFrame(TYUVImage* frame) override;
  void StoreFrame(TVideoItem& item) override;
  int32_t FrameAtTime(double time) override;
  void FrameTimeRange(int32_t index, double& start, double& finish) override;
  void Seek(double time, bool wait) override;
  bool TakeNearestFrame(TVideoItem& item, double time, double rate) override;
  int32_t FrameOfItem(int32_t index) override;
  int32_t FrameCount() override;

  // The number of items the store has room for (under the lock).
  int32_t Capacity();
  // The frame the worker is to decode next, -2 for none (under the lock).
  int32_t GetWantedFrame();
  bool GetOwnsSource() const { return OwnsSource; }
  // Times the worker had the source give up its decoder.
  int32_t DecoderReleases() const { return decoderReleases_.load(); }

 protected:
  // The worker loop.
  void Execute();

  // Appends an item under the lock, growing the store when full.
  void AddItem(TVideoItem item);
  // Takes item index out of the store (under the lock).
  TVideoItem RemoveItem(int32_t index);
  // The index of the item holding frame, or -1 (under the lock).
  int32_t IndexOfFrame(int32_t frame) const;
  // Every image in the store holds a decoded frame (under the lock).
  bool StoreFilled() const;

  TRef<TFrameSource> Source;
  bool OwnsSource = false;
  // Every field below is used under the lock only. Items.size() is the
  // capacity; the first Count items are in use.
  std::vector<TVideoItem> Items;
  int32_t Count = 0;
  int32_t WantedFrame = kVideoItemEmpty;
  // The worker waits on the monitor for something to do (set before each of
  // those waits, cleared when it has something). With the store empty too it
  // can do nothing until an image comes back.
  bool WorkerIdle = false;
  // TakeNearestFrame has handed out a frame: the video plays.
  bool FramesTaken = false;
  std::atomic<int32_t> decoderReleases_{0};
  TLiveCount<TVekVideoExtractor> live_;
};

// Called on an extractor's worker each time it has stored the outcome of a
// decode (the frame, or an image it could not fill), so that a driver that
// waits for the frame of a time (a recording on a virtual clock) wakes
// without polling. Set before the first extractor is made and cleared after
// the last one ended; nil: nobody listens.
using TVideoFrameStoredHook = std::function<void()>;
TVideoFrameStoredHook& VideoFrameStoredHook();

// Fills VideoExtractorFactory with the factory of TVekVideoExtractor. Linking
// the player library does it at start-up; calling it again does no harm.
void InstallVideoExtractor();
