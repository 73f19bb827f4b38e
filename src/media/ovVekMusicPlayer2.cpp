#include "media/ovVekMusicPlayer2.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "foundation/ovClock.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"
#include "foundation/udTypes.h"

namespace {

constexpr double kLookAheadMs = 5000;
constexpr int32_t kStepSleepMs = 5;
constexpr double kCommentSilentBeforeEndMs = 10;
// A sequence window of a tiny show length would otherwise make one
// sequence per repetition; only the last ones can still sound.
constexpr int32_t kMaxSequencesPerWindow = 64;
// Preloads per SyncTo call: a looping list of tiny items cannot flood one
// step (the rest follow in the next steps).
constexpr int32_t kMaxPreloadsPerSync = 256;

TLog* Log() { return GetCurrentLog(); }

void LogElapsedAbove1(const char16_t* text, int64_t start) {
  const int64_t ms = TickCount64() - start;
  if (ms > 1) Log()->Write(String(text) + IntToStrW(static_cast<int32_t>(ms)));
}

String ChannelTimes(double x, int64_t start) {
  return u"   IntTime: " + IntToStrW(TruncToInt32(x)) + u", " +
         IntToStrW(static_cast<int32_t>(TickCount64() - start));
}

}  // namespace

namespace ovVekMusicPlayer2 {

// ---- TPlayItem

TPlayItem::TPlayItem(TVekMusicPlayer* owner) : Owner(owner), Id(owner ? owner->NextItemId() : 0) {
  OV_ASSERT(owner != nullptr, u"No owner for a play item");
}

// ---- TPlayComment

TPlayComment::TPlayComment(TVekMusicPlayer* owner, bool stopOnHalt) : TPlayItem(owner), stopOnHalt_(stopOnHalt) {}

void TPlayComment::Dispose() {
  Stop(true);
  if (Owner->CurrentComment == this) {
    Owner->CurrentComment = nullptr;
    Log()->Write(u"Clear CurComment !!!!!!!!!!!");
  } else {
    Log()->Write(u"Dispose noncurrent channel !!!!!!!!!!!");
  }
  TPlayItem::Dispose();
}

void TPlayComment::Load(const String& fileName, int32_t filePosition, double startTime, double endTime) {
  OV_ASSERT(!channel_, u"Comment already has a channel");
  auto channel = MakeRef<TVekChannel>(Owner->ChannelOperator());
  channel->OwnerId = Id;
  channel->FileName = fileName;
  channel->FilePosition = filePosition;
  channel->StartTime = startTime;
  channel->EndTime = endTime;
  // Silent 10 ms before its end, on the very sample: the output fades it
  // out there. The comment hands the channel back as the clock reaches
  // that point, and the loader lets it play out to it.
  channel->SilentAtMs = RoundHalfEven64(filePosition + (endTime - startTime) - kCommentSilentBeforeEndMs);
  channel_ = channel;
  Owner->LoadChannel(channel.Get());
}

void TPlayComment::ChannelLoaded(TVekChannel* channel) {
  OV_ASSERT(channel && channel == channel_.Get(), u"Channel of another comment");
  channel->Loaded = true;
  Ready = true;
}

void TPlayComment::Update(double time, bool playing) {
  if (Finished || !Ready) return;
  OV_ASSERT(channel_, u"Ready comment without a channel");
  TVekChannel* ch = channel_.Get();
  if (time >= ch->EndTime.load() - kCommentSilentBeforeEndMs) {
    Stop(true);
  } else if (ch->Playing) {
    if (!playing && stopOnHalt_) ch->Stop();
  } else if (playing && time >= ch->StartTime) {
    ch->Start();
    Owner->CurrentComment = this;
  }
}

void TPlayComment::Stop(bool) {
  Finished = true;
  if (!channel_) return;
  if (!channel_->Playing) channel_->OwnerId = -1;  // the loader then leaves it unopened
  channel_->PrepareRelease();
  Owner->ReleaseChannel(std::move(channel_));
}

// ---- TPlaySequence

TPlaySequence::TPlaySequence(TVekMusicPlayer* owner, TRef<TPlayList> playList, bool synchronised)
    : TPlayItem(owner), playList_(std::move(playList)), freeRunning_(!synchronised) {
  Ready = !playList_ || playList_->Count() == 0;
}

void TPlaySequence::Dispose() {
  Stop(true);
  if (Owner->CurrentSequence == this) {
    Owner->CurrentSequence = nullptr;
    Log()->Write(u"Clear CurSequence");
  }
  channels_.clear();
  playList_.Reset();
  Log()->Write(u"TPlaySequence.Disposed");
  TPlayItem::Dispose();
}

void TPlaySequence::Start() {
  if (freeRunning_) startClock_ = Owner->DeviceClock();
  started_ = true;
}

void TPlaySequence::Update(double time, bool playing) {
  if (Finished) return;
  if (started_) {
    if (!playing && !freeRunning_) {
      for (const TRef<TVekChannel>& ch : channels_)
        if (ch->Playing) ch->Stop();
      started_ = false;
    }
    if (started_) {
      if (freeRunning_)
        SyncTo(Owner->DeviceClock() - startClock_ + Offset);
      else
        SyncToShowTime(time);
    }
  } else if (time >= StartTime) {
    if (playing) {
      Start();
      Log()->WriteFloat(u"Sequence started at abs Time ", time, u"");
    }
    if (freeRunning_)
      SyncTo(Offset);
    else
      SyncToShowTime(time);
    if (playing || !freeRunning_) {
      TPlaySequence* previous = Owner->CurrentSequence;
      if (previous && previous != this) previous->Stop(true);
      Owner->CurrentSequence = this;
    }
  } else {
    SyncTo(Offset);  // preload only
  }
}

void TPlaySequence::SyncTo(double x) {
  if (Finished || !playList_) return;
  const int32_t count = playList_->Count();
  int32_t last;
  if (playList_->Loop) {
    // A looping list without length would wrap onto the same instant.
    if (count == 0 || !(playList_->TotalLength() > 0)) return;
    last = 2147483647;
  } else {
    if (x >= playList_->TotalLength()) {
      Stop(true);
      return;
    }
    last = count;
  }
  int32_t i = nextItemIndex_;
  for (int32_t n = 0; i < last && n < kMaxPreloadsPerSync; ++i, ++n) {
    const TPlayListRecord item = playList_->GetItem(i);
    if (!(item.Start < x + kLookAheadMs)) break;
    if (x < item.Start + item.Duration) {
      Log()->Write(u"Preload " + item.FileName);
      Log()->WriteFloat(u"Preload to time start ", item.Start, u"");
      PreloadItem(item, std::max(0.0, x - item.Start));
    }
  }
  nextItemIndex_ = i;
  if (!started_) return;
  const int64_t watch = TickCount64();
  for (size_t k = 0; k < channels_.size();) {
    TVekChannel* ch = channels_[k].Get();
    if (x >= ch->EndTime.load()) {
      TRef<TVekChannel> taken = std::move(channels_[k]);
      channels_.erase(channels_.begin() + static_cast<std::ptrdiff_t>(k));
      const int64_t start = TickCount64();
      if (taken->Playing) {
        taken->PrepareRelease();
        Log()->Write(u"Stop Channel: " + taken->FileName + ChannelTimes(x, start));
      } else {
        taken->OwnerId = -1;
      }
      const int64_t release = TickCount64();
      Owner->ReleaseChannel(std::move(taken));
      Log()->Write(u"Release Channel Time " + IntToStrW(static_cast<int32_t>(TickCount64() - release)));
      continue;
    }
    if (ch->Loaded && !ch->Playing && x >= ch->StartTime) {
      const int64_t start = TickCount64();
      ch->Start();
      Log()->Write(u"Start Channel: " + ch->FileName + ChannelTimes(x, start));
    }
    ++k;
  }
  LogElapsedAbove1(u"|||||||||||||||||||||||||| Watch Synch Time ", watch);
}

void TPlaySequence::PreloadItem(const TPlayListRecord& item, double offset) {
  if (offset > item.Duration) return;
  auto ch = MakeRef<TVekChannel>(Owner->ChannelOperator());
  ch->OwnerId = Id;
  ch->FileName = item.FileName;
  ch->FilePosition = TruncToInt32(item.FilePosition + offset);
  ch->StartTime = item.Start + offset;
  ch->EndTime = item.Start + item.Duration;
  channels_.push_back(ch);
  Ready = false;
  Owner->LoadChannel(ch.Get());
}

void TPlaySequence::ChannelLoaded(TVekChannel* channel) {
  auto it = std::find_if(channels_.begin(), channels_.end(),
                         [channel](const TRef<TVekChannel>& c) { return c.Get() == channel; });
  OV_ASSERT(it != channels_.end(), u"Channel of another sequence");
  channel->Loaded = true;
  Ready = std::all_of(channels_.begin(), channels_.end(), [](const TRef<TVekChannel>& c) { return c->Loaded; });
}

void TPlaySequence::Stop(bool force) {
  if (Finished || (freeRunning_ && !force)) return;
  Finished = true;
  Log()->WriteFloat(u"Finally sequence stop ", Owner->DeviceClock() - startClock_, u"");
  for (TRef<TVekChannel>& ch : channels_) {
    if (ch->Playing) {
      ch->PrepareRelease();
      Log()->Write(u"Stop Channel: " + ch->FileName);
    } else {
      ch->OwnerId = -1;
    }
    Owner->ReleaseChannel(std::move(ch));
  }
  channels_.clear();
}

}  // namespace ovVekMusicPlayer2

using ovVekMusicPlayer2::TPlayComment;
using ovVekMusicPlayer2::TPlaySequence;

// ---- TVekMusicPlayer

TVekMusicPlayer::TVekMusicPlayer(TRef<TShowFace> source)
    : TShowMusicPlayer(u"music player"),
      source_(std::move(source)),
      lock_(TRef<TSafeCriticalSection>::Adopt(new TSafeCriticalSection())),
      wake_(TRef<TEvent>::Adopt(new TEvent())) {
  OV_ASSERT(source_, u"No VekSource for VekMusicPlayer");
  fileAccessor_ = TRef<TVekFileAccessor>(source_->FileAccessor());
  musicSource_ = MakeRef<TVekMusicSource>(source_.Get());
  if (TMusicPlayerFactoryFunc& factory = MusicPlayerFactory()) {
    TRef<TMusicPlayer> output = factory();
    if (output && output->IsValid()) outputPlayer_ = std::move(output);
  }
  Queue()->SetWakeEvent(wake_);
  loader_ = MakeRef<TMusicLoader>(fileAccessor_, outputPlayer_, TRef<TThreadEventList>(Queue()));
  channelOperator_ = MakeRef<TChannelOperator>();
  TPlaySequence* first = NewItem<TPlaySequence>(TRef<TPlayList>(musicSource_->PlayList()),
                                                musicSource_->Synchronised());
  first->StartTime = 0;
  liveItems_.store(static_cast<int32_t>(items_.size()));
  Seek(0, false);
}

void TVekMusicPlayer::Dispose() {
  Stop();
  TShowMusicPlayer::Dispose();
  loader_.Reset();
  musicSource_.Reset();
  fileAccessor_.Reset();
  channelOperator_.Reset();
  source_.Reset();
  lock_.Reset();
  wake_.Reset();
}

bool TVekMusicPlayer::Start() {
  loader_->Start();
  return TShowMusicPlayer::Start();
}

void TVekMusicPlayer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  loader_->Stop();
  TShowMusicPlayer::Stop();
  // Items hand their channels to the stopped loader, whose closed queue
  // releases them here.
  while (!items_.empty()) {
    TRef<ovVekMusicPlayer2::TPlayItem> item = std::move(items_.back());
    items_.pop_back();
    item.Reset();
  }
  liveItems_.store(0);
  CurrentSequence = nullptr;
  CurrentComment = nullptr;
  // No pause for the fades here: a channel let go has closed its output,
  // which waits for its own fade to be played, and so does the output
  // player's clock channel below.
  TRef<TMusicPlayer> output;
  {
    // GetTime may be read meanwhile: the clock goes over to the tick.
    std::lock_guard guard(*lock_);
    output = std::move(outputPlayer_);
  }
  output.Reset();
}

void TVekMusicPlayer::Terminate() {
  TShowMusicPlayer::Terminate();
  if (wake_) wake_->SetEvent();
}

bool TVekMusicPlayer::RequestsTaken() const {
  // A closed queue takes nothing more: what it dropped is not waited for.
  return requestsTaken_.load() == requestsPosted_.load() || Queue()->IsClosed();
}

bool TVekMusicPlayer::ThreadsEnded() const { return !IsActive() || !loader_ || !loader_->IsActive(); }

void TVekMusicPlayer::NotifyState() {
  if (const TShowMusicStateHook& hook = ShowMusicStateHook()) hook();
}

int32_t TVekMusicPlayer::NextItemId() {
  const int32_t id = nextItemId_;
  nextItemId_ = id == 2147483647 ? 0 : id + 1;
  return id;
}

void TVekMusicPlayer::LoadChannel(TVekChannel* channel) {
  loader_->Post(kMusicLoadChannel, TRef<TRefObject>::Adopt(new TChannelContainer(channel)));
}

void TVekMusicPlayer::ReleaseChannel(TRef<TVekChannel> channel) {
  if (!channel) return;
  TRef<TRefObject> container = TRef<TRefObject>::Adopt(new TChannelContainer(channel.Get()));
  channel.Reset();
  loader_->Post(kMusicDropChannel, std::move(container));
}

double TVekMusicPlayer::DeviceClock() {
  // The output player's clock changes its own state on every read, and the
  // engine's thread reads it too (GetTime): one lock for every reader.
  std::lock_guard guard(*lock_);
  if (outputPlayer_) return outputPlayer_->GetTime();
  // The whole 64-bit tick: its low 32 bits would jump back after 49.7 days.
  return static_cast<double>(TickCount64());
}

void TVekMusicPlayer::SetRunning(bool run) {
  // The clock is to follow the device from the run on.
  if (run) HoldDeviceClock(false);
  std::lock_guard guard(*lock_);
  if (running_ == run) return;
  heldTime_ = DeviceClock() - heldTime_;
  running_ = run;
}

double TVekMusicPlayer::GetTime() {
  double t;
  {
    std::lock_guard guard(*lock_);
    t = running_ ? DeviceClock() - heldTime_ : heldTime_;
  }
  const double limit = endLimit_.load();
  return limit < t ? limit : t;
}

float TVekMusicPlayer::GetVolume() { return outputPlayer_ ? outputPlayer_->Volume : 0.0f; }

void TVekMusicPlayer::SetVolume(float volume) {
  if (outputPlayer_) outputPlayer_->SetVolume(volume);
}

void TVekMusicPlayer::SetPlaying(bool playing) {
  if (playing == playingRequested_) return;
  playingRequested_ = playing;
  requestsPosted_.fetch_add(1);
  if (!Queue()->PostEvent(playing ? kMusicRun : kMusicHalt, nullptr)) requestsPosted_.fetch_sub(1);
}

void TVekMusicPlayer::SetTime(double time, double endTime) {
  if (time >= 0) playingRequested_ = false;
  ready_.store(false);
  if (endTime >= 0) requestedEndTime_.store(endTime);
  auto data = MakeRef<TTimeData>(time, endTime);
  if (IsActive()) {
    Queue()->SendEvent(kMusicSetTime, data.Get());
  } else if (!Queue()->IsClosed()) {
    // No worker drains the queue yet: take the request here rather than
    // wait for ever.
    bool handled = false;
    HandleMessage(Queue(), kMusicSetTime, data.Get(), handled);
  }
}

void TVekMusicPlayer::HandleMessage(TThreadEventList*, uint32_t id, TRefObject* data, bool& handled) {
  handled = true;
  switch (id) {
    case kMusicChannelLoaded: {
      auto* container = dynamic_cast<TChannelContainer*>(data);
      if (!container || !container->Channel) return;
      TVekChannel* channel = container->Channel.Get();
      Log()->Write(u"Receive Channel: " + channel->FileName);
      const int32_t owner = channel->OwnerId.load();
      for (const TRef<ovVekMusicPlayer2::TPlayItem>& item : items_)
        if (item->Id == owner) {
          item->ChannelLoaded(channel);
          break;
        }
      return;
    }
    case kMusicRun:
    case kMusicHalt:
      SetRunning(id == kMusicRun);
      requestsTaken_.fetch_add(1);
      NotifyState();
      return;
    case kMusicSetTime: {
      auto* td = dynamic_cast<TTimeData*>(data);
      if (!td) return;
      Log()->WriteFloat(u"Set Time ", td->Time, u"");
      if (td->End >= 0) endLimit_.store(td->End);
      if (td->Time >= 0) Seek(td->Time, true);
      // Again on this thread: the step that was running when the engine
      // cleared it may have stored a ready of before the request.
      ready_.store(false);
      NotifyState();
      return;
    }
    default:
      OV_FAIL(u"Unknown EventID");
  }
}

void TVekMusicPlayer::Seek(double time, bool stopAll) {
  {
    std::lock_guard guard(*lock_);
    running_ = false;
    heldTime_ = time;
  }
  if (stopAll)
    for (const TRef<ovVekMusicPlayer2::TPlayItem>& item : items_) item->Stop(false);
  scheduledUntil_ = time + kLookAheadMs;
  ScheduleItems(time, time + kLookAheadMs, true);
  liveItems_.store(static_cast<int32_t>(items_.size()));
}

void TVekMusicPlayer::DoStep() {
  if (const TShowMusicStepHook& hook = ShowMusicStepHook()) hook(-1);
  // Reset before draining: a message queued after the drain sets the event
  // again and ends this step's sleep.
  wake_->ResetEvent();
  Queue()->ProcessMessages();
  int64_t mark = TickCount64();
  double t = GetTime();
  const double limit = endLimit_.load();
  // At the end limit (a stop point, the end of the show) the show time
  // stands although the clock runs.
  const bool atLimit = t >= limit;
  if (t > limit - 1) t = limit - 1;
  bool running;
  {
    std::lock_guard guard(*lock_);
    running = running_;
  }
  if (running) {
    ScheduleItems(scheduledUntil_, t + kLookAheadMs, false);
    scheduledUntil_ = t + kLookAheadMs;
  }
  LogElapsedAbove1(u"+++++++++++++++++++ Main Synch Time ", mark);
  mark = TickCount64();
  // Items made during the walk are updated from the next step on.
  for (size_t i = 0, n = items_.size(); i < n; ++i)
    if (!items_[i]->Finished) items_[i]->Update(t, running);
  channelOperator_->PlayQueued();
  LogElapsedAbove1(u"+++++++++++++++++++ Total Synch Time ", mark);
  mark = TickCount64();
  bool allReady = true;
  ReleaseFinishedItems(allReady);
  const bool ready = running || allReady;
  if (ready_.exchange(ready) != ready) NotifyState();
  LogElapsedAbove1(u"+++++++++++++++++++ Total Free and Pack Time ", mark);
  steps_.fetch_add(1);
  // With the show time standing (held, or at the end limit) and no music
  // running freely, nothing changes until a message comes (a request, a
  // seek, a new end limit, a loaded channel), and every message sets the
  // event: the step sleeps until then, and the device clock may stand
  // meanwhile.
  const bool idle = (!running || atLimit) && !FreeRunningMusicPlays();
  HoldDeviceClock(idle);
  // The end of the sleep is fixed before the step hook hears of it.
  const int64_t sleepUntil = idle ? INT64_MAX : ClockDeadlineNs(kStepSleepMs);
  if (const TShowMusicStepHook& hook = ShowMusicStepHook()) hook(sleepUntil);
  // Terminate sets the event after the flag: a stop asked after this check
  // ends the wait.
  if (!Terminated.load()) wake_->WaitUntilNs(sleepUntil);
}

void TVekMusicPlayer::HoldDeviceClock(bool hold) {
  std::lock_guard guard(*lock_);
  if (hold == deviceClockHeld_) return;
  deviceClockHeld_ = hold;
  if (outputPlayer_) outputPlayer_->HoldClock(hold);
}

bool TVekMusicPlayer::FreeRunningMusicPlays() const {
  for (const TRef<ovVekMusicPlayer2::TPlayItem>& item : items_) {
    const auto* seq = dynamic_cast<const TPlaySequence*>(item.Get());
    if (seq && !seq->Finished && seq->IsFreeRunning() && seq->IsStarted()) return true;
  }
  return false;
}

void TVekMusicPlayer::ReleaseFinishedItems(bool& allReady) {
  for (size_t i = 0; i < items_.size();) {
    if (items_[i]->Finished) {
      TRef<ovVekMusicPlayer2::TPlayItem> item = std::move(items_[i]);
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      item.Reset();
      continue;
    }
    if (!items_[i]->Ready) allReady = false;
    ++i;
  }
  liveItems_.store(static_cast<int32_t>(items_.size()));
}

void TVekMusicPlayer::ScheduleItems(double from, double to, bool first) {
  if (!musicSource_->Enabled()) return;
  const double length = musicSource_->ShowLength();
  if (musicSource_->Synchronised()) {
    int64_t i, last;
    if (length > 0) {
      i = TruncToInt64(from / length) + (first ? 0 : 1);
      last = source_->RepeatMode() == TRepeatMode::Repeat ? TruncToInt64(to / length) : 0;
      i = std::max(i, last - kMaxSequencesPerWindow + 1);
    } else {
      // No show length: one pass of music, made by the first window.
      i = first ? 0 : 1;
      last = 0;
    }
    for (; i <= last; ++i) {
      const double f = static_cast<double>(i) * length;
      TPlaySequence* seq = NewItem<TPlaySequence>(TRef<TPlayList>(musicSource_->PlayList()), true);
      if (from < f) {
        seq->StartTime = f;
      } else {
        seq->Offset = from - f;
        seq->StartTime = from;
      }
    }
  }
  const int32_t slideCount = musicSource_->SlideCount();
  if (slideCount <= 0) return;
  const int32_t k0 = SlideIndexAt(from);
  slideIndex_ = k0;
  const int32_t firstSlide = first ? std::max(0, k0 - slideCount) : k0 + 1;
  const int32_t lastSlide = SlideIndexAt(to);
  for (int32_t k = firstSlide; k <= lastSlide && k >= 0; ++k) {
    double start = 0;
    TSlideMusicInfo* info = SlideInfoAt(k, start);
    if (!info || info->Sound.empty()) continue;
    Log()->Write(u"New Comment begin " + info->Sound);
    double d = 0;
    if (from > start) {
      d = from - start;
      start = from;
    }
    if (!(d < info->SoundLength)) continue;
    const int32_t position = RoundHalfEven32(info->SoundStart + d);
    const double end = start + info->SoundLength - d;
    const double params[] = {start, static_cast<double>(position), end};
    Log()->WriteFloatArray(u"~~~~~~~~~~~~~~~~~~~~~~~New Comment params ", params, u"");
    NewItem<TPlayComment>(true)->Load(info->Sound, position, start, end);
    if (k == 2147483647) break;
  }
}

int32_t TVekMusicPlayer::SlideIndexAt(double t) {
  const int32_t count = source_->SlideCount();
  const double length = source_->ShowLength();
  int32_t n = slideIndex_;
  TSlideInfo timing;
  source_->GetSlideTiming(n, timing);
  if (t < timing.StartTime) {
    while (n >= 0 && t < timing.StartTime) {
      --n;
      if (n >= 0) source_->GetSlideTiming(n, timing);
    }
    return n;
  }
  if (count <= 0) return n;
  // Whole repetitions at once: a seek far into a repeating show must not
  // walk every slide on the way.
  if (length > 0 && n >= 0 && t - timing.EndTime > length) {
    const double reps = std::floor((t - timing.EndTime) / length);
    const int64_t jumped = static_cast<int64_t>(n) + static_cast<int64_t>(reps) * count;
    n = static_cast<int32_t>(std::min<int64_t>(jumped, 2147483646));
    source_->GetSlideTiming(n, timing);
  }
  while (t >= timing.EndTime) {
    // Zero-length shows have no repetitions to step into.
    if (!(length > 0) && n >= count - 1) break;
    if (n >= 2147483646) break;
    ++n;
    source_->GetSlideTiming(n, timing);
  }
  return n;
}

TSlideMusicInfo* TVekMusicPlayer::SlideInfoAt(int32_t k, double& start) {
  start = 0;
  const int32_t count = musicSource_->SlideCount();
  if (k < 0 || count <= 0) return nullptr;
  const int32_t r = k >= count ? k / count : 0;
  TSlideMusicInfo* info = musicSource_->SlideInfo(k - r * count);
  if (!info) return nullptr;
  start = r * musicSource_->ShowLength() + info->Timing.StartTime;
  return info;
}

namespace {

// The audio side serves the engine's music player.
const bool kFactoryInstalled = [] {
  ShowMusicPlayerFactory() = [](TRef<TShowFace> source) -> TRef<TShowMusicPlayer> {
    if (!source) return nullptr;
    auto player = MakeRef<TVekMusicPlayer>(std::move(source));
    player->Start();
    return player;
  };
  return true;
}();

}  // namespace
