// The video frame extractor over a scripted frame source (each image it
// fills carries the number of the frame it was filled from), and over the
// FFmpeg source on a clip whose frames show their own numbers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "common/VideoFrames.h"
#include "foundation/ovClock.h"
#include "foundation/udThreads2.h"
#include "media/FFMpegDll2.h"
#include "media/MediaTestUtils.h"
#include "player/VekVideoExtractor.h"
#include "render/YUVImage.h"
#include "render/ovVideoSource.h"
#include "show/ShowSlideFixture.h"
#include "show/VekVideoObject.h"

namespace in_VekVideoExtractorTest {

// A frame image that holds only the number of the frame written into it
// (plain memory, so that ThreadSanitizer sees a reader racing the writer).
class TFakeImage : public TYUVImage {
 public:
  TFakeImage() : TYUVImage(16, 16) { Live.fetch_add(1); }
  ~TFakeImage() override { Live.fetch_sub(1); }
  TRef<TBitmap> LockPlane(int32_t) override { return nullptr; }
  bool UnlockPlane(int32_t, TRef<TBitmap>& b) override {
    b.Reset();
    return true;
  }
  void CommitPlanes() override {}

  int32_t Picture = -1;
  static std::atomic<int32_t> Live;
};
std::atomic<int32_t> TFakeImage::Live{0};

// A source of Params.FrameCount frames. A request past the end gives the
// last frame, as the real sources do. Frames can be made to fail in either
// step, and the source can be held: GotoFrame then blocks until Release.
class TFakeSource : public TFrameSource {
 public:
  explicit TFakeSource(double rate = 25.0, int32_t count = 250, int32_t duration = 0) {
    Params.FrameRate = rate;
    Params.FrameCount = count;
    Params.Duration = duration;
  }

  bool GotoFrame(int32_t index) override {
    ++Entered;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      NiceAtGoto.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))));
      held_.wait(lock, [&] { return !Held; });
      if (FailGoto.count(index)) {
        ++Gotos;
        return false;
      }
    }
    ++Gotos;
    const int32_t last = Params.FrameCount > 0 && Params.FrameCount != kUnboundedFrameCount ? Params.FrameCount - 1
                                                                                            : index;
    current_ = std::min(index, last);
    requested_ = index;
    return true;
  }
  bool GetYUVFrame(TYUVImage* image) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      Filling = true;
      held_.wait(lock, [&] { return !FillHeld; });
      if (FailFill.count(requested_)) return false;
    }
    static_cast<TFakeImage*>(image)->Picture = current_;
    return true;
  }
  bool GetRGBFrame(TBitmap*) override { return false; }
  void ReleaseDecoder() override { ++Releases; }

  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    Held = true;
  }
  void HoldFill() {
    std::lock_guard<std::mutex> lock(mutex_);
    FillHeld = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Held = false;
      FillHeld = false;
    }
    held_.notify_all();
  }
  void SetFailures(std::set<int32_t> gotoFails, std::set<int32_t> fillFails) {
    std::lock_guard<std::mutex> lock(mutex_);
    FailGoto = std::move(gotoFails);
    FailFill = std::move(fillFails);
  }

  // The worker's nice value at each GotoFrame.
  std::vector<int> Nices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return NiceAtGoto;
  }
  // Calls begun and calls answered; decoders given up.
  std::atomic<int32_t> Entered{0}, Gotos{0}, Releases{0};
  std::atomic<bool> Filling{false};

 private:
  std::mutex mutex_;
  std::condition_variable held_;
  bool Held = false, FillHeld = false;
  std::set<int32_t> FailGoto, FailFill;
  std::vector<int> NiceAtGoto;
  // Used by the worker only.
  int32_t current_ = -1, requested_ = -1;
};

// An extractor over a fake source, stopped and released at the end of the
// test; the images it was given are freed by then.
struct TRig {
  TRef<TFakeSource> Source;
  TRef<TVekVideoExtractor> Ext;
  explicit TRig(TRef<TFakeSource> source = MakeRef<TFakeSource>()) : Source(std::move(source)) {
    Ext = MakeRef<TVekVideoExtractor>(Source, true);
  }
  ~TRig() {
    if (!Ext) return;
    Ext->ClearFrames();
    Source->Release();
    EXPECT_TRUE(Ext->AwaitFinish(10000));
    Ext.Reset();
    EXPECT_EQ(WaitForActiveThreads(10000), 0);
  }
  // Puts an item with that frame number (and picture) into the store.
  TRef<TFakeImage> Store(int32_t frameNumber) {
    TRef<TFakeImage> image = MakeRef<TFakeImage>();
    image->Picture = frameNumber;
    TVideoItem item{TRef<TYUVImage>(image), kVideoItemEmpty, frameNumber};
    Ext->StoreFrame(item);
    EXPECT_FALSE(item.Frame);
    return image;
  }
  std::vector<int32_t> Numbers() {
    std::vector<int32_t> n;
    for (int32_t i = 0; i < Ext->FrameCount(); ++i) n.push_back(Ext->FrameOfItem(i));
    return n;
  }
  // The frames held, in order of number rather than of the store.
  std::vector<int32_t> SortedNumbers() {
    std::vector<int32_t> n = Numbers();
    std::sort(n.begin(), n.end());
    return n;
  }
};

// Lets a test end only when every extractor is gone and every image is
// freed: the worker drops its reference to the extractor after the test's
// own, and the last reference disposes it, with its source and images.
void ExpectImagesFreed() {
  EXPECT_EQ(WaitForActiveThreads(10000), 0);
  for (int i = 0; i < 10000 && TFakeImage::Live.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(TFakeImage::Live.load(), 0);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- Frame numbers and times

TEST(VideoExtractor, FrameAtTimeRoundsHalfToEvenAndClampsAtTheLastFrame) {
  struct TCase {
    double Rate;
    int32_t Count;
    double Time;
    int32_t Frame;
  };
  const TCase cases[] = {
      {25, 250, 40, 1},        {25, 250, 20, 0},   // 0.5 rounds to 0
      {25, 250, 60, 2},                            // 1.5 rounds to 2
      {25, 250, 100, 2},       {25, 250, 140, 4},  // 2.5 and 3.5
      {25, 250, 9960, 249},    {25, 250, 10000, 249}, {25, 250, 1e9, 249}, {25, 250, 1e300, 249},
      {25, 250, -5, 0},        {25, 250, -1e300, 0},  {25, 250, kNaN, 0},
      {30, 100, 1000, 30},     {29.97, 1000, 1001, 30},
      {25, 1, 5000, 0},
  };
  for (const TCase& c : cases) {
    TRig rig(MakeRef<TFakeSource>(c.Rate, c.Count));
    EXPECT_EQ(rig.Ext->FrameAtTime(c.Time), c.Frame) << c.Rate << " fps, " << c.Count << " frames, t " << c.Time;
  }
  ExpectImagesFreed();
}

TEST(VideoExtractor, AnUnknownRateOrCountGetsAUsableOne) {
  struct TCase {
    double Rate;
    int32_t Count, Duration;
    double WantRate;
    int32_t WantCount;
    double Time;
    int32_t Frame;
  };
  const TCase cases[] = {
      // No rate: 25 frames per second.
      {0, 250, 0, 25, 250, 400, 10},
      {kNaN, 250, 0, 25, 250, 400, 10},
      {-30, 250, 0, 25, 250, 400, 10},
      {std::numeric_limits<double>::infinity(), 250, 0, 25, 250, 400, 10},
      // No count: from the duration, else unbounded.
      {10, 0, 2000, 10, 20, 1e6, 19},
      {10, -1, 2000, 10, 20, 1e6, 19},
      {25, 0, 0, 25, kUnboundedFrameCount, 1e6, 25000},
      {25, kUnboundedFrameCount, 0, 25, kUnboundedFrameCount, 1e6, 25000},
      {25, 0, 0, 25, kUnboundedFrameCount, 1e300, kUnboundedFrameCount - 1},
      {0, 0, 0, 25, kUnboundedFrameCount, 400, 10},
  };
  for (const TCase& c : cases) {
    TRig rig(MakeRef<TFakeSource>(c.Rate, c.Count, c.Duration));
    EXPECT_EQ(rig.Ext->Params.FrameRate, c.WantRate) << c.Rate << " " << c.Count;
    EXPECT_EQ(rig.Ext->Params.FrameCount, c.WantCount) << c.Rate << " " << c.Count;
    EXPECT_EQ(rig.Ext->FrameAtTime(c.Time), c.Frame) << c.Rate << " " << c.Count << " t " << c.Time;
  }
  ExpectImagesFreed();
}

TEST(VideoExtractor, AVideoOfUnknownLengthIsDecoded) {
  // Without a count the frames are still wanted and decoded; a request past
  // the end gets the source's last frame.
  TRig rig(MakeRef<TFakeSource>(25, 0));
  rig.Ext->PutFrame(MakeRef<TFakeImage>().Get());
  rig.Ext->PutFrame(MakeRef<TFakeImage>().Get());
  rig.Ext->Seek(400, true);
  TVideoItem item;
  EXPECT_TRUE(rig.Ext->TakeNearestFrame(item, 400, 0));
  EXPECT_EQ(item.FrameNumber, 10);
  EXPECT_EQ(static_cast<TFakeImage*>(item.Frame.Get())->Picture, 10);
  rig.Ext->StoreFrame(item);
}

TEST(VideoExtractor, FrameTimeRangeIsHalfAFrameEitherSide) {
  struct TCase {
    double Rate;
    int32_t Index;
    double Start, Finish;
  };
  const TCase cases[] = {
      {25, 0, -20, 20}, {25, 10, 380, 420}, {30, 1, 500.0 / 30, 1500.0 / 30}, {0, 0, -20, 20},  // no rate: 25
  };
  for (const TCase& c : cases) {
    TRig rig(MakeRef<TFakeSource>(c.Rate, 250));
    double start = 0, finish = 0;
    rig.Ext->FrameTimeRange(c.Index, start, finish);
    EXPECT_DOUBLE_EQ(start, c.Start) << c.Rate << " " << c.Index;
    EXPECT_DOUBLE_EQ(finish, c.Finish) << c.Rate << " " << c.Index;
  }
}

// ---- The store

TEST(VideoExtractor, TheStoreGrowsByDoublingAndShiftsDownOnRemoval) {
  TRef<TFakeSource> source = MakeRef<TFakeSource>();
  source->Hold();  // nothing is decoded into the store
  TRig rig(source);
  EXPECT_EQ(rig.Ext->Capacity(), 0);
  const int32_t capacities[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
  for (int32_t i = 0; i < 9; ++i) {
    rig.Store(100 + i);
    EXPECT_EQ(rig.Ext->Capacity(), capacities[i]) << i;
    EXPECT_EQ(rig.Ext->FrameCount(), i + 1);
  }
  // Taking frame 104 (4 s at 25 fps) closes the gap; the freed slot at the
  // end reads as empty.
  TVideoItem item;
  EXPECT_TRUE(rig.Ext->TakeNearestFrame(item, 4160, 0));
  EXPECT_EQ(item.FrameNumber, 104);
  EXPECT_EQ(rig.Numbers(), (std::vector<int32_t>{100, 101, 102, 103, 105, 106, 107, 108}));
  EXPECT_EQ(rig.Ext->FrameOfItem(8), kVideoItemEmpty);
  EXPECT_EQ(rig.Ext->FrameOfItem(-1), kVideoItemEmpty);
  EXPECT_EQ(rig.Ext->Capacity(), 16);
  // Giving it back appends it; the caller's item is cleared.
  rig.Ext->StoreFrame(item);
  EXPECT_FALSE(item.Frame);
  EXPECT_EQ(item.FrameNumber, kVideoItemEmpty);
  EXPECT_EQ(item.ShownFrame, kVideoItemEmpty);
  EXPECT_EQ(rig.Numbers().back(), 104);
  // An item without a frame is not stored; PutFrame adds an empty one.
  TVideoItem none;
  none.FrameNumber = 3;
  rig.Ext->StoreFrame(none);
  EXPECT_EQ(rig.Ext->FrameCount(), 9);
  rig.Ext->PutFrame(MakeRef<TFakeImage>().Get());
  EXPECT_EQ(rig.Numbers().back(), kVideoItemEmpty);
  // ClearFrames empties the store and stops the worker.
  rig.Ext->ClearFrames();
  EXPECT_EQ(rig.Ext->FrameCount(), 0);
  rig.Source->Release();
  EXPECT_TRUE(rig.Ext->AwaitFinish(10000));
  rig.Ext.Reset();
  ExpectImagesFreed();
}

TEST(VideoExtractor, TakeNearestFrameBreaksTiesTowardTheEarlierFrameAndTheLastExactMatch) {
  struct TCase {
    std::vector<int32_t> Stored;
    double Time;  // ms at 25 fps
    int32_t TakenIndex;  // of Stored; -1 for none
    bool Exact;
  };
  const TCase cases[] = {
      {{10, 12}, 440, 0, false},  // 11: frame 10, the earlier one
      {{12, 10}, 440, 1, false},
      {{9, 13}, 440, 0, false},
      {{13, 9}, 440, 1, false},
      {{5, 14}, 440, 1, false},   // the nearer one
      {{11, 11}, 440, 1, true},   // of exact matches the last one
      {{11, 12, 11, 10}, 440, 2, true},
      {{kVideoItemInvalid, 3}, 0, 1, false},
      {{kVideoItemInvalid}, 0, 0, false},
      {{}, 440, -1, false},
  };
  for (const TCase& c : cases) {
    TRef<TFakeSource> source = MakeRef<TFakeSource>();
    source->Hold();
    TRig rig(source);
    std::vector<TRef<TFakeImage>> images;
    for (int32_t n : c.Stored) images.push_back(rig.Store(n));
    TVideoItem item;
    item.Frame = TRef<TYUVImage>(MakeRef<TFakeImage>());
    EXPECT_EQ(rig.Ext->TakeNearestFrame(item, c.Time, 0), c.Exact) << ::testing::PrintToString(c.Stored);
    if (c.TakenIndex < 0) {
      EXPECT_FALSE(item.Frame);
      continue;
    }
    EXPECT_EQ(item.Frame.Get(), images[size_t(c.TakenIndex)].Get()) << ::testing::PrintToString(c.Stored);
    EXPECT_EQ(item.FrameNumber, c.Stored[size_t(c.TakenIndex)]);
    EXPECT_EQ(item.ShownFrame, rig.Ext->FrameAtTime(c.Time));
    EXPECT_EQ(rig.Ext->FrameCount(), int32_t(c.Stored.size()) - 1);
  }
  ExpectImagesFreed();
}

TEST(VideoExtractor, TakingAFrameAsksForTheOneDrawnNext) {
  struct TCase {
    std::vector<int32_t> Stored;
    double Time, Rate;
    int32_t Wanted;
  };
  const TCase cases[] = {
      {{10}, 400, 0, 11},                 // the following frame
      {{10}, 400, -1, 11},
      {{10}, 400, 60, 11},                // 416.7 ms is frame 10 again: the following one
      {{10}, 400, 10, 12},                // 500 ms: frame 12 (12.5 rounds to 12)
      {{10}, 400, 5, 15},
      {{11}, 400, 0, kVideoItemEmpty},    // the taken item already is the next frame
      {{10, 11}, 400, 0, kVideoItemEmpty},  // stored already
      {{3}, 400, 0, 11},
      {{249}, 1e6, 0, 250},               // past the end: the source gives its last frame
  };
  for (const TCase& c : cases) {
    TRef<TFakeSource> source = MakeRef<TFakeSource>();
    source->Hold();
    TRig rig(source);
    for (int32_t n : c.Stored) rig.Store(n);
    TVideoItem item;
    rig.Ext->TakeNearestFrame(item, c.Time, c.Rate);
    EXPECT_EQ(rig.Ext->GetWantedFrame(), c.Wanted) << ::testing::PrintToString(c.Stored) << " t " << c.Time << " rate "
                                                   << c.Rate;
    rig.Ext->StoreFrame(item);
  }
  ExpectImagesFreed();
}

// ---- Seeking and decoding

TEST(VideoExtractor, AWaitingSeekReturnsAtOnceWhenTheFrameIsStored) {
  TVirtualClock clock;  // never advanced: any wait would last
  TRef<TFakeSource> source = MakeRef<TFakeSource>();
  source->Hold();
  TRig rig(source);
  rig.Store(5);
  rig.Store(9);
  rig.Ext->Seek(200, true);
  EXPECT_EQ(rig.Ext->GetWantedFrame(), kVideoItemEmpty);
  EXPECT_EQ(rig.Numbers(), (std::vector<int32_t>{5, 9}));
}

TEST(VideoExtractor, ASeekDecodesTheFrameIntoTheItemFarthestFromIt) {
  struct TCase {
    std::vector<int32_t> Stored;
    int32_t Frame;
    std::vector<int32_t> After;  // the numbers in store order
  };
  const TCase cases[] = {
      {{kVideoItemEmpty, kVideoItemEmpty}, 10, {kVideoItemEmpty, 10}},
      {{4, 20}, 12, {4, 12}},    // equal distances: the later frame goes
      {{20, 4}, 12, {4, 12}},
      {{11, 30}, 12, {11, 12}},
      {{kVideoItemInvalid, 13}, 12, {13, 12}},
  };
  for (const TCase& c : cases) {
    TRig rig;
    for (int32_t n : c.Stored) rig.Store(n);
    rig.Ext->Seek(c.Frame * 40.0, true);
    EXPECT_EQ(rig.Numbers(), c.After) << ::testing::PrintToString(c.Stored);
    EXPECT_EQ(rig.Ext->GetWantedFrame(), kVideoItemEmpty);
    TVideoItem item;
    EXPECT_TRUE(rig.Ext->TakeNearestFrame(item, c.Frame * 40.0, 0));
    EXPECT_EQ(static_cast<TFakeImage*>(item.Frame.Get())->Picture, c.Frame);
    rig.Ext->StoreFrame(item);
  }
  ExpectImagesFreed();
}

// The worker decodes its first frame one priority step (a nice value)
// below its creator, where it may come back, and the later ones at its
// creator's.
TEST(VideoExtractor, TheWorkerDecodesItsFirstFrameOneStepLowerAndThenComesBack) {
  const int creator = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  const int first = PriorityMayReturnTo(creator) ? std::min(creator + 1, 19) : creator;
  {
    TRig rig;
    rig.Store(kVideoItemEmpty);
    rig.Store(kVideoItemEmpty);
    rig.Ext->Seek(400, true);
    rig.Ext->Seek(440, true);
    rig.Ext->Seek(480, true);
    EXPECT_EQ(rig.Source->Nices(), (std::vector<int>{first, creator, creator}));
  }
  ExpectImagesFreed();
}

// The stored hook hears of each decode's outcome once it is in the store,
// failed ones too, and of nothing else.
TEST(VideoExtractor, TheStoredHookHearsOfEveryDecodeOnceItsImageIsBack) {
  {
    TRig rig;
    rig.Store(kVideoItemEmpty);
    rig.Store(kVideoItemEmpty);
    std::atomic<int32_t> told{0};
    std::atomic<bool> storedWhenTold{true};
    TVekVideoExtractor* ext = rig.Ext.Get();
    VideoFrameStoredHook() = [&] {
      told.fetch_add(1);
      if (ext->FrameCount() != 2) storedWhenTold.store(false);
    };
    rig.Ext->Seek(400, true);  // frame 10
    rig.Source->SetFailures({}, {11});
    rig.Ext->Seek(440, true);  // frame 11, which cannot be filled
    // A waiting seek returns once the frame was tried; the hook follows.
    for (int i = 0; i < 5000 && told.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.Ext->Seek(400, true);  // stored already: nothing decoded
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    VideoFrameStoredHook() = nullptr;
    EXPECT_EQ(told.load(), 2);
    EXPECT_TRUE(storedWhenTold.load()) << "told before the image was back in the store";
    EXPECT_EQ(rig.Numbers(), (std::vector<int32_t>{10, kVideoItemInvalid}));
  }
  ExpectImagesFreed();
}

TEST(VideoExtractor, AFailedDecodeLabelsNoImageWithTheFrameAndTheNextRequestDecodesAgain) {
  struct TCase {
    const char* Name;
    bool FailGoto, FailFill;
    int32_t LabelAfterFailure;  // of the refilled item
  };
  const TCase cases[] = {
      {"GotoFrame fails", true, false, 30},                 // image and number as they were
      {"GetYUVFrame fails", false, true, kVideoItemInvalid},  // the image may be half written
  };
  for (const TCase& c : cases) {
    TRig rig;
    rig.Store(2);
    rig.Store(30);
    rig.Source->SetFailures(c.FailGoto ? std::set<int32_t>{7} : std::set<int32_t>{},
                            c.FailFill ? std::set<int32_t>{7} : std::set<int32_t>{});
    rig.Ext->Seek(280, true);  // frame 7
    EXPECT_EQ(rig.Ext->GetWantedFrame(), kVideoItemEmpty) << c.Name;
    EXPECT_EQ(rig.Source->Gotos.load(), 1) << c.Name;
    EXPECT_EQ(rig.Numbers(), (std::vector<int32_t>{2, c.LabelAfterFailure})) << c.Name;
    // Every stored picture is the frame its number says.
    for (int32_t i = 0; i < 2; ++i) {
      TVideoItem item;
      rig.Ext->TakeNearestFrame(item, i == 0 ? 80 : 1200, -1);
      if (item.FrameNumber >= 0) {
        EXPECT_EQ(static_cast<TFakeImage*>(item.Frame.Get())->Picture, item.FrameNumber);
      }
      rig.Ext->StoreFrame(item);
    }
    // The source works again: the next request decodes the frame.
    rig.Source->SetFailures({}, {});
    rig.Ext->Seek(280, true);
    TVideoItem item;
    EXPECT_TRUE(rig.Ext->TakeNearestFrame(item, 280, 0)) << c.Name;
    EXPECT_EQ(static_cast<TFakeImage*>(item.Frame.Get())->Picture, 7) << c.Name;
    rig.Ext->StoreFrame(item);
  }
  ExpectImagesFreed();
}

TEST(VideoExtractor, ALostImageIsInvalidAfterASeekAndIsDecodedAgain) {
  TRig rig;
  TRef<TFakeImage> lost = rig.Store(5);
  rig.Store(9);
  lost->Picture = -1;  // the planes were dropped
  lost->ContentLost.store(true);
  // Frame 5 is no longer stored: it is wanted and decoded again, into the
  // invalid image, the farthest from it.
  rig.Ext->Seek(200, true);
  EXPECT_EQ(rig.Source->Gotos.load(), 1);
  EXPECT_EQ(rig.Numbers(), (std::vector<int32_t>{9, 5}));
  EXPECT_EQ(lost->Picture, 5);
  EXPECT_FALSE(lost->ContentLost.load());
  // A seek without waiting marks it too.
  lost->ContentLost.store(true);
  rig.Source->Hold();
  rig.Ext->Seek(360, false);
  EXPECT_EQ(rig.Numbers(), (std::vector<int32_t>{9, kVideoItemInvalid}));
  EXPECT_EQ(rig.Ext->GetWantedFrame(), kVideoItemEmpty);  // frame 9 is stored
}

TEST(VideoExtractor, AWaitingSeekOverASourceThatNeverAnswersReturnsAfterTwoSeconds) {
  TVirtualClock clock;
  TRef<TFakeSource> source = MakeRef<TFakeSource>();
  source->Hold();
  TRig rig(source);
  rig.Ext->PutFrame(MakeRef<TFakeImage>().Get());
  const int32_t waitersBefore = TVirtualClock::Waiters();
  std::atomic<bool> returned{false};
  auto done = std::async(std::launch::async, [&] {
    rig.Ext->Seek(400, true);
    returned = true;
  });
  if (!TVirtualClock::AwaitWaiters(waitersBefore + 1)) {
    clock.Advance(TVekVideoExtractor::kSeekWaitMs);  // so that the seek ends with the test
    FAIL() << "the seek did not wait on the clock";
  }
  clock.Advance(1999);
  EXPECT_FALSE(returned.load());
  clock.Advance(1);
  // A seek woken between two waits takes the time left before the clock
  // moved and waits that again from the clock's new time: it ends a moment
  // later on the virtual clock, as it would on the real one. The clock
  // keeps moving a millisecond at a time until it has: on a busy machine
  // the woken thread may not run before many such moves have passed.
  for (int i = 0; i < 1000 && done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
    clock.Advance(1);
  if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    rig.Ext->ClearFrames();  // ends the seek, so that the test ends
    FAIL() << "the seek did not return after its two seconds";
  }
  EXPECT_EQ(rig.Ext->GetWantedFrame(), 10);  // still wanted, never tried
}

TEST(VideoExtractor, AWaitingSeekReturnsWhenTheExtractorIsStopped) {
  {
    TVirtualClock clock;  // never advanced
    TRef<TFakeSource> source = MakeRef<TFakeSource>();
    source->Hold();
    TRig rig(source);
    rig.Ext->PutFrame(MakeRef<TFakeImage>().Get());
    const int32_t waitersBefore = TVirtualClock::Waiters();
    auto done = std::async(std::launch::async, [&] { rig.Ext->Seek(400, true); });
    const bool waiting = TVirtualClock::AwaitWaiters(waitersBefore + 1);
    // Stopped either way, so that a seek that did not wait cannot hold the
    // test.
    rig.Ext->ClearFrames();
    EXPECT_TRUE(waiting) << "the seek did not wait on the clock";
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  ExpectImagesFreed();
}

// With every image out of the store the worker can try nothing until the
// caller gives one back, so a waiting seek returns at once and the frame
// stays wanted; the worker decodes it when an image comes.
TEST(VideoExtractor, AWaitingSeekOverAnEmptyStoreReturnsAtOnce) {
  struct TCase {
    const char* Name;
    bool TakeTheImage;  // the store had an image, which the caller took
  };
  for (const TCase& c : {TCase{"never given an image", false}, TCase{"the image taken", true}}) {
    SCOPED_TRACE(c.Name);
    TVirtualClock clock;  // never advanced: a seek that waited would last
    TRig rig;
    TVideoItem taken;
    if (c.TakeTheImage) {
      rig.Store(3);
      ASSERT_TRUE(rig.Ext->TakeNearestFrame(taken, 120, 0));
      EXPECT_EQ(rig.Ext->GetWantedFrame(), 4);
    }
    auto done = std::async(std::launch::async, [&] { rig.Ext->Seek(400, true); });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      rig.Ext->ClearFrames();  // ends the seek, so that the test ends
      FAIL() << "the seek waited for a worker without an image";
    }
    EXPECT_EQ(rig.Ext->GetWantedFrame(), 10);
    EXPECT_EQ(rig.Source->Gotos.load(), 0);
    // An image given back is filled with the wanted frame.
    if (c.TakeTheImage)
      rig.Ext->StoreFrame(taken);
    else
      rig.Ext->PutFrame(MakeRef<TFakeImage>().Get());
    rig.Ext->Seek(400, true);
    EXPECT_EQ(rig.Ext->GetWantedFrame(), kVideoItemEmpty);
    EXPECT_EQ(rig.Numbers(), (std::vector<int32_t>{10}));
  }
  ExpectImagesFreed();
}

TEST(VideoExtractor, AnImageBeingFilledWhenTheFramesAreClearedIsReleased) {
  TRef<TFakeSource> source = MakeRef<TFakeSource>();
  source->HoldFill();
  TRig rig(source);
  rig.Ext->PutFrame(MakeRef<TFakeImage>().Get());
  rig.Ext->Seek(400, false);
  for (int i = 0; i < 10000 && !rig.Source->Filling.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(rig.Source->Filling.load());
  EXPECT_EQ(rig.Ext->FrameCount(), 0);  // out of the store while filled
  rig.Ext->ClearFrames();
  rig.Source->Release();
  ASSERT_TRUE(rig.Ext->AwaitFinish(10000));
  // Gone with the worker, while the extractor itself still lives.
  EXPECT_EQ(rig.Ext->FrameCount(), 0);
  EXPECT_EQ(TFakeImage::Live.load(), 0);
}

TEST(VideoExtractor, TheWorkerWaitsWhenTheConsumerTookEveryImageDuringADecode) {
  TRef<TFakeSource> source = MakeRef<TFakeSource>();
  source->Hold();
  TRig rig(source);
  rig.Ext->PutFrame(MakeRef<TFakeImage>().Get());
  rig.Ext->Seek(400, false);  // the worker goes to frame 10 and is held there
  for (int i = 0; i < 10000 && rig.Source->Entered.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(rig.Source->Entered.load(), 1);
  TVideoItem item;
  rig.Ext->TakeNearestFrame(item, 0, 0);  // the only image
  rig.Source->Release();
  for (int i = 0; i < 10000 && rig.Source->Gotos.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  rig.Ext->StoreFrame(item);
  // The worker is still there to decode.
  rig.Ext->Seek(400, true);
  EXPECT_TRUE(rig.Ext->WorkerRunning());
  EXPECT_TRUE(rig.Ext->TakeNearestFrame(item, 400, 0));
  EXPECT_EQ(static_cast<TFakeImage*>(item.Frame.Get())->Picture, 10);
  rig.Ext->StoreFrame(item);
}

// A video made ahead of its slide, none of whose frames was taken yet, has
// its source give up its decoder soon after its first frames are stored
// (kAheadReleaseMs): the slides made ahead hold no decoders. Once it plays, the decoder stays
// through the waits between frames and is given up, once, when the worker
// has had nothing to decode for a second of the process clock (paused, its
// slide over). Asked again, the worker decodes on.
TEST(VideoExtractor, AnIdleWorkerHasTheSourceGiveUpItsDecoderOnceAndDecodesOnWhenAsked) {
  TVirtualClock clock;
  TRig rig;
  for (int i = 0; i < 2; ++i) rig.Ext->PutFrame(MakeRef<TFakeImage>().Get());
  // Before any decode the worker waits without a time-out: nothing to give up.
  const int32_t waitersBefore = TVirtualClock::Waiters();
  clock.Advance(5000);
  EXPECT_EQ(rig.Source->Releases.load(), 0);
  auto awaitReleases = [&](int32_t n) {
    for (int i = 0; i < 10000 && rig.Ext->DecoderReleases() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(rig.Ext->DecoderReleases(), n);
    EXPECT_EQ(rig.Source->Releases.load(), n);
  };
  // Made ahead: the first frame is stored and the decoder given up soon.
  rig.Ext->Seek(400, true);
  ASSERT_EQ(rig.Numbers(), (std::vector<int32_t>{kVideoItemEmpty, 10}));
  ASSERT_TRUE(TVirtualClock::AwaitWaiters(waitersBefore + 1));
  clock.Advance(TVekVideoExtractor::kAheadReleaseMs - 1);
  EXPECT_EQ(rig.Source->Releases.load(), 0);
  clock.Advance(1);
  awaitReleases(1);
  // Playing at 25 frames a second: frame 10 shown, 11 decoded meanwhile.
  TVideoItem item;
  EXPECT_TRUE(rig.Ext->TakeNearestFrame(item, 400, 25));
  EXPECT_EQ(static_cast<TFakeImage*>(item.Frame.Get())->Picture, 10);
  rig.Ext->StoreFrame(item);
  rig.Ext->Seek(440, true);
  EXPECT_EQ(rig.SortedNumbers(), (std::vector<int32_t>{10, 11}));
  ASSERT_TRUE(TVirtualClock::AwaitWaiters(waitersBefore + 1));
  clock.Advance(TVekVideoExtractor::kAheadReleaseMs);
  EXPECT_EQ(rig.Source->Releases.load(), 1) << "a playing video keeps its decoder";
  clock.Advance(TVekVideoExtractor::kIdleReleaseMs - TVekVideoExtractor::kAheadReleaseMs - 1);
  EXPECT_EQ(rig.Source->Releases.load(), 1);
  clock.Advance(1);
  awaitReleases(2);
  // Given up once: no decode since, so no further release however long.
  clock.Advance(10 * TVekVideoExtractor::kIdleReleaseMs);
  EXPECT_EQ(rig.Source->Releases.load(), 2);
  // The stored frames are still handed out, and the next one is decoded.
  EXPECT_TRUE(rig.Ext->TakeNearestFrame(item, 440, 25));
  EXPECT_EQ(static_cast<TFakeImage*>(item.Frame.Get())->Picture, 11);
  rig.Ext->StoreFrame(item);
  rig.Ext->Seek(480, true);
  EXPECT_EQ(rig.SortedNumbers(), (std::vector<int32_t>{11, 12}));
  EXPECT_EQ(rig.Source->Releases.load(), 2);
}

// Made ahead, a video whose every image holds a frame has nothing left to
// decode until it plays: the decoder goes at once, not after the wait that
// leaves room for the readiness checks. Asked again, the worker decodes on.
TEST(VideoExtractor, AVideoMadeAheadGivesUpItsDecoderOnceEveryImageHoldsAFrame) {
  TVirtualClock clock;  // never advanced: only a filled store lets it go
  TRig rig;
  for (int i = 0; i < 2; ++i) rig.Ext->PutFrame(MakeRef<TFakeImage>().Get());
  rig.Ext->Seek(400, true);
  ASSERT_EQ(rig.Numbers(), (std::vector<int32_t>{kVideoItemEmpty, 10}));
  EXPECT_EQ(rig.Source->Releases.load(), 0) << "an image is still free for the next frame";
  rig.Ext->Seek(440, true);
  ASSERT_EQ(rig.SortedNumbers(), (std::vector<int32_t>{10, 11}));
  for (int i = 0; i < 10000 && rig.Ext->DecoderReleases() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(rig.Ext->DecoderReleases(), 1);
  EXPECT_EQ(rig.Source->Releases.load(), 1);
  // Playing, it decodes on and keeps the decoder through the waits.
  TVideoItem item;
  EXPECT_TRUE(rig.Ext->TakeNearestFrame(item, 400, 25));
  rig.Ext->StoreFrame(item);
  rig.Ext->Seek(480, true);
  EXPECT_EQ(rig.SortedNumbers(), (std::vector<int32_t>{11, 12}));
  EXPECT_EQ(rig.Source->Releases.load(), 1);
}

TEST(VideoExtractor, TheFactoryMakesAStartedExtractor) {
  InstallVideoExtractor();
  ASSERT_TRUE(VideoExtractorFactory());
  EXPECT_FALSE(VideoExtractorFactory()(nullptr, true));
  TRef<TFakeSource> source = MakeRef<TFakeSource>();
  TRef<TVideoExtractorFace> ext = VideoExtractorFactory()(source, false);
  ASSERT_TRUE(ext);
  EXPECT_TRUE(ext->WorkerRunning());
  EXPECT_EQ(ext->Params.FrameCount, 250);
  ext->PutFrame(MakeRef<TFakeImage>().Get());
  ext->Seek(40, true);
  EXPECT_EQ(ext->FrameOfItem(0), 1);
  ext->ClearFrames();
  EXPECT_TRUE(ext->AwaitFinish(10000));
  ext.Reset();
  ExpectImagesFreed();
}

// ---- Two threads

TEST(VideoExtractorThreads, RandomTakesStoresAndSeeksHandOutOnlyTheFramesTheirNumbersSay) {
  constexpr int32_t kFrames = 300;
  TRig rig(MakeRef<TFakeSource>(25, kFrames));
  for (int i = 0; i < 4; ++i) rig.Ext->PutFrame(MakeRef<TFakeImage>().Get());
  std::atomic<int32_t> wrong{0};
  auto run = [&](uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> op(0, 9), time(-100, 12500);
    TVideoItem held;
    for (int32_t i = 0; i < 1000; ++i) {
      const int32_t o = op(random);
      if (o < 5) {
        if (held.Frame) {
          rig.Ext->StoreFrame(held);
          continue;
        }
        const double rate = o == 0 ? 0.0 : o == 1 ? 60.0 : 25.0;
        rig.Ext->TakeNearestFrame(held, time(random), rate);
        if (held.Frame && held.FrameNumber >= 0 &&
            static_cast<TFakeImage*>(held.Frame.Get())->Picture != std::min(held.FrameNumber, kFrames - 1))
          ++wrong;
        if (held.Frame && o == 4) held.Frame->ContentLost.store(true);
      } else if (o < 8) {
        rig.Ext->Seek(time(random), o == 7);
      } else {
        rig.Ext->FrameOfItem(o - 8);
        rig.Ext->FrameCount();
      }
    }
    rig.Ext->StoreFrame(held);
  };
  std::thread a(run, 1u), b(run, 2u);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  // The worker still serves a waiting seek.
  rig.Ext->Seek(4000, true);
  TVideoItem item;
  EXPECT_TRUE(rig.Ext->TakeNearestFrame(item, 4000, 0));
  EXPECT_EQ(static_cast<TFakeImage*>(item.Frame.Get())->Picture, 100);
  rig.Ext->StoreFrame(item);
  // Every image comes back to the store once the worker has put its own.
  for (int i = 0; i < 10000 && rig.Ext->FrameCount() != 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(rig.Ext->FrameCount(), 4);
  rig.Ext->ClearFrames();
  ASSERT_TRUE(rig.Ext->AwaitFinish(10000));
  rig.Ext.Reset();
  ExpectImagesFreed();
}

// ---- Over the FFmpeg source

class VideoExtractorOracle : public ::testing::Test {
 protected:
  static constexpr int32_t W = 320, H = 240;
  static void SetUpTestSuite() {
    dir_ = new testing_media::TempDir();
    if (!FFMpegLoaded()) return;
    // 50 frames at 25 fps with B-frames, each showing its number.
    testing_media::Ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=2" + testing_video::CodeFilter(W, H),
                           "-c:v", "libx264", "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p", dir_->File("clip.mp4")});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static testing_media::TempDir* dir_;
};
testing_media::TempDir* VideoExtractorOracle::dir_ = nullptr;

TEST_F(VideoExtractorOracle, FramesAtTimesAreTheClipsFramesOfThoseTimes) {
  ASSERT_TRUE(FFMpegLoaded());
  const std::string path = dir_->File("clip.mp4");
  TRef<TFrameSource> source =
      CreateVideoSource(testing_media::OpenFile(path).Get(), true, FromUTF8(path), false, true);
  ASSERT_TRUE(source);
  TRef<TVekVideoExtractor> ext = MakeRef<TVekVideoExtractor>(source, true);
  source.Reset();
  EXPECT_EQ(ext->Params.FrameRate, 25.0);
  EXPECT_EQ(ext->Params.FrameCount, 50);
  for (int i = 0; i < 2; ++i) ext->PutFrame(MakeRef<testing_video::TMemoryYUV>(W, H).Get());
  // Jumps forward, back and past the end, then playing at 60 draws a second
  // as the video object does: take, give back when not exact, seek, take.
  std::vector<double> times = {0, 40, 20, 60, 1000, 120, 1960, 5000, 300};
  for (double t = 0; t <= 2100; t += 1000.0 / 60) times.push_back(t);
  for (double t : times) {
    TVideoItem item;
    if (!ext->TakeNearestFrame(item, t, 60)) {
      // A waiting seek gives up after two seconds: a loaded machine may
      // need more than one.
      bool exact = false;
      for (int tries = 0; tries < 20 && !exact; ++tries) {
        ext->StoreFrame(item);
        ext->Seek(t, true);
        exact = ext->TakeNearestFrame(item, t, 60);
      }
      ASSERT_TRUE(exact) << t;
    }
    const int32_t want = std::min(49, int32_t(std::nearbyint(t * 25.0 * 0.001)));
    EXPECT_EQ(item.FrameNumber, want) << t;
    EXPECT_EQ(static_cast<testing_video::TMemoryYUV*>(item.Frame.Get())->Code(), want) << t;
    ext->StoreFrame(item);
  }
  ext->ClearFrames();
  EXPECT_TRUE(ext->AwaitFinish(10000));
  ext.Reset();
  // The source, released with the extractor, is gone before the test ends.
  EXPECT_EQ(WaitForActiveThreads(10000), 0);
}

// A video slide played a little on the clip through the real source and
// extractor, then let go while its host (the show) lives on, as the player
// lets each finished slide go: its decoder, extractor and frame images are
// gone with it, whether or not a frame was still held.
TEST_F(VideoExtractorOracle, ReleasedVideoSlideKeepsNoDecoderExtractorOrFrame) {
  ASSERT_TRUE(FFMpegLoaded());
  std::ifstream file(dir_->File("clip.mp4"), std::ios::binary);
  const std::string clip((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(clip.empty());
  ASSERT_EQ(WaitForActiveThreads(10000), 0);
  const int32_t sources = TFrameSource::LiveCount(), extractors = TVekVideoExtractor::LiveCount(),
                images = TYUVImage::LiveCount();
  show_slide_testing::TSlideFixture f;
  f.Source->Files[u"clip.mp4"] = clip;
  f.Host->Section = [&f](StringView name) { return f.File ? TIniList::FindSection(f.File.Get(), name) : nullptr; };
  for (const bool holding : {false, true}) {
    SCOPED_TRACE(holding);
    using namespace show_slide_testing;
    TRef<TVekSlide> slide =
        f.Load(SlideDoc(Obj("v", "Video", "{V1}", "FileName=clip.mp4\nDuration=2000\n", KeyAt0(""))));
    TVekVideo* video = nullptr;
    std::function<void(TVekObject*)> find = [&](TVekObject* o) {
      if (auto* v = dynamic_cast<TVekVideo*>(o)) video = v;
      for (const TRef<TVekObject>& c : o->Children) find(c.Get());
    };
    find(slide.Get());
    ASSERT_TRUE(video && video->Wrapper && video->Wrapper->IsOpen());
    EXPECT_EQ(TFrameSource::LiveCount(), sources + 1);
    EXPECT_EQ(TVekVideoExtractor::LiveCount(), extractors + 1);
    // Images of plain memory stand for the device's two (the object makes
    // none without a device).
    for (int i = 0; i < 2; ++i) video->Wrapper->Extractor->PutFrame(MakeRef<testing_video::TMemoryYUV>(W, H).Get());
    video->Wrapper->SeekOnce(0, true);
    EXPECT_EQ(TYUVImage::LiveCount(), images + 2);
    // Frames taken and given back as the object draws them.
    for (double t = 0; t <= 400; t += 40) {
      TVideoItem item = video->Wrapper->TakeFrame(t, 25);
      EXPECT_TRUE(item.Frame) << t;
      if (item.Frame) video->Wrapper->ReleaseFrame();
    }
    if (holding) {
      EXPECT_TRUE(video->Wrapper->TakeFrame(440, 25).Frame);
    }
    slide.Reset();
    EXPECT_EQ(WaitForActiveThreads(10000), 0);
    EXPECT_EQ(TFrameSource::LiveCount(), sources);
    EXPECT_EQ(TVekVideoExtractor::LiveCount(), extractors);
    EXPECT_EQ(TYUVImage::LiveCount(), images);
    EXPECT_TRUE(f.Host->Extractors.empty());
  }
}

}  // namespace in_VekVideoExtractorTest
