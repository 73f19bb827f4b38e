// How a video object reaches the frame extractor that decodes its video
// ahead of the show time, without depending on the player: the object sees
// this face, and the player library installs the factory that makes the
// real extractor at start-up.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/ovMonitors.h"
#include "render/YUVImage.h"
#include "render/ovVideoSource.h"

// One slot of an extractor's frame store.
struct TVideoItem {
  TRef<TYUVImage> Frame;
  // The frame number a consumer asked for when it took the item.
  int32_t ShownFrame = -2;
  // The frame whose picture the image holds.
  int32_t FrameNumber = -2;
};

// TVideoItem numbers: no frame asked for or held; a picture to decode again.
inline constexpr int32_t kVideoItemEmpty = -2;
inline constexpr int32_t kVideoItemInvalid = -2147483647;

// An extractor: a monitor served by its own worker, which decodes the frame
// a consumer will want next into one of the frame images of its store. The
// consumer (the GUI thread) takes the stored frame nearest to a time, draws
// it and gives it back.
class TVideoExtractorFace : public TActiveMonitor {
 public:
  // The source's parameters, copied at construction.
  TVideoParams Params;

  // Stops the worker and releases every stored frame.
  virtual void ClearFrames() = 0;
  // Adds an empty frame image to the store.
  virtual void PutFrame(TYUVImage* frame) = 0;
  // Gives a taken frame back; the caller's item is cleared.
  virtual void StoreFrame(TVideoItem& item) = 0;
  // The frame number of a time in ms from the video's start.
  virtual int32_t FrameAtTime(double time) = 0;
  // The time window in ms of frame index.
  virtual void FrameTimeRange(int32_t index, double& start, double& finish) = 0;
  // Asks for the frame of a time; with wait, returns once the worker has
  // tried it (or stopped).
  virtual void Seek(double time, bool wait) = 0;
  // Takes the stored frame nearest to the frame of time out of the store;
  // true when it is that frame. rate: the caller's drawing rate in frames
  // per second (0 or less: the following frame is wanted next).
  virtual bool TakeNearestFrame(TVideoItem& item, double time, double rate) = 0;
  // The frame number held by stored item index.
  virtual int32_t FrameOfItem(int32_t index) = 0;
  // The number of items in the store.
  virtual int32_t FrameCount() = 0;
};

// Makes a started extractor over a source (which it releases when it owns
// it); nil when the program has no player side.
using TVideoExtractorFactory = std::function<TRef<TVideoExtractorFace>(TRef<TFrameSource> source, bool ownsSource)>;
TVideoExtractorFactory& VideoExtractorFactory();
