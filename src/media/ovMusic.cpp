#include "media/ovMusic.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovException.h"
#include "foundation/udTypes.h"
#include "media/ovCompositeAudioSource.h"

namespace {

// Faded stops of the channels and of the clock channel.
constexpr int32_t kChannelFadeMs = 30;
constexpr int32_t kClockFadeMs = 1;
// The settling time after the clock's start, the resynchronisation gap,
// the difference that is corrected, and the rebasing step.
constexpr double kSettleMs = 2000;
constexpr double kResyncMs = 1000;
constexpr double kToleranceMs = 10;
constexpr int64_t kRebaseMs = 1'000'000'000;

}  // namespace

int32_t TDumbSource::ReadData(void*, int32_t count) { return count; }

// ---- TPlaybackClock

void TPlaybackClock::Start(int64_t tick) {
  StartTick = tick;
  State = 1;
}

double TPlaybackClock::Read(int64_t tick, int64_t deviceMs) {
  // 64-bit ticks: no wrap to carry, however long the show runs.
  double elapsed = static_cast<double>(tick - StartTick);
  if (State == 1) {
    if (elapsed > kSettleMs) {
      Delta = static_cast<double>(deviceMs) - elapsed;
      LastTime = elapsed;
      State = 2;
    }
  } else if (State == 2) {
    if (tick - StartTick > kRebaseMs) {
      StartTick += kRebaseMs;
      elapsed -= static_cast<double>(kRebaseMs);
      Offset += static_cast<double>(kRebaseMs);
    }
    elapsed += Offset;
    if (ResyncPending || elapsed >= LastTime + kResyncMs) {
      ResyncPending = false;
      Delta = static_cast<double>(deviceMs) - elapsed;
      LastTime = elapsed;
    } else {
      const double expected = static_cast<double>(deviceMs) - Delta;
      if (std::fabs(elapsed - expected) >= kToleranceMs) Offset += expected < elapsed ? -1 : 1;
    }
  }
  if (elapsed < LastTime) return LastTime;
  LastTime = elapsed;
  return elapsed;
}

// ---- TAudioPlayer

TAudioPlayer::TAudioPlayer(int32_t sampleRate) : Device(DefaultWaveOut()) {
  if (Device) {
    Format = Device->GetFormat();
    if (sampleRate > 0) Format.SampleRate = sampleRate;
  }
  TMusicPlayer::SetVolume(1.0f);
}

void TAudioPlayer::Dispose() {
  if (clockChannel_) {
    clockChannel_->Finish(kClockFadeMs);
    clockChannel_->WaitEnded();
    clockChannel_.Reset();
  }
  Device.Reset();
  TMusicPlayer::Dispose();
}

bool TAudioPlayer::IsValid() { return static_cast<bool>(Device); }

void TAudioPlayer::SetVolume(float value) {
  if (value == Volume) return;
  Volume = value;
  std::lock_guard<TCriticalSection> guard(lock_);
  for (TAudioChannel* c : channels_) c->ApplyVolume();
}

TRef<TChannel> TAudioPlayer::CreateChannel(const String& fileName, int32_t startMs) {
  if (!IsValid()) return nullptr;
  return MakeRef<TAudioChannel>(this, fileName, startMs);
}

TRef<TChannel> TAudioPlayer::CreateEndingChannel(const String& fileName, int32_t startMs, int64_t silentAtMs,
                                                 int32_t fadeMs) {
  if (!IsValid()) return nullptr;
  return MakeRef<TAudioChannel>(this, fileName, startMs, silentAtMs, fadeMs);
}

TRef<TAudioSource> TAudioPlayer::CreateSource(const String& fileName, double startMs) {
  TRef<TAudioSource> composite = CreateCompositeSource(
      fileName, startMs, Format.SampleRate,
      [this](const String& name, double ms) { return CreateSource(name, ms); });
  if (composite) return composite;
  TRef<TStream> stream = OpenStream(fileName);
  if (!stream) return nullptr;
  return CreateAudioSourceFromStream(stream.Get(), fileName, startMs);
}

double TAudioPlayer::GetTime() {
  const int64_t tick = TickCount64();
  if (!clockChannel_ && clockState_ >= 0 && clock_.State == 0) {
    if (IsValid()) {
      TRef<TAudioSource> silence = MakeRef<TDumbSource>(Format, 0.0, 0.0);
      TRef<TWaveOutChannel> channel = MakeRef<TWaveOutChannel>(Device.Get(), Format, silence);
      if (channel->Started()) {
        channel->WaitReady();
        channel->SetPlaying(!clockHeld_);
        clockChannel_ = channel;
        deviceKeepsTime_ = Device->KeepsTime();
        clock_.Start(tick);
      } else {
        // A channel that cannot play has no position to follow.
        clockState_ = -1;
      }
    } else {
      clockState_ = -1;
    }
  }
  if (!clockChannel_) return static_cast<double>(tick);
  // A held clock runs on the tick: its channel stands still. So it does
  // after the hold until the channel's worker has started the buffer again:
  // the position it tells meanwhile is the one of its last refill, short of
  // where the buffer stopped. A device whose position does not keep time
  // (one that paces itself by sleeping, and falls behind whenever its thread
  // wakes late) is never followed: the show would lose that time.
  const bool standing = clockHeld_ || !deviceKeepsTime_ || !clockChannel_->PositionLive();
  if (standing) clock_.Resync();
  const double t = clock_.Read(tick, clockChannel_->GetPositionMs());
  // The first read once the buffer moves again takes its position afresh.
  if (standing) clock_.Resync();
  return t;
}

void TAudioPlayer::HoldClock(bool hold) {
  if (hold == clockHeld_) return;
  clockHeld_ = hold;
  if (!clockChannel_) return;
  clockChannel_->SetPlaying(!hold);
  // The channel's position stood while the clock went on.
  if (!hold) clock_.Resync();
}

void TAudioPlayer::AddChannel(TAudioChannel* channel) {
  std::lock_guard<TCriticalSection> guard(lock_);
  channels_.push_back(channel);
}

void TAudioPlayer::RemoveChannel(TAudioChannel* channel) {
  std::lock_guard<TCriticalSection> guard(lock_);
  const auto it = std::find(channels_.begin(), channels_.end(), channel);
  if (it != channels_.end()) channels_.erase(it);
}

// ---- TAudioChannel

TAudioChannel::TAudioChannel(TAudioPlayer* player, const String& fileName, int32_t startMs, int64_t silentAtMs,
                             int32_t fadeMs)
    : player_(player), fileName_(fileName), silentAt_(silentAtMs), endFadeMs_(fadeMs) {
  OV_ASSERT(player != nullptr, u"ovMusic");
  player->AddChannel(this);
  if (OpenOutputAt(startMs)) output_->WaitReady();
}

void TAudioChannel::Dispose() {
  if (player_) {
    player_->RemoveChannel(this);
    CloseOutput(kChannelFadeMs);
    player_.Reset();
  }
  TChannel::Dispose();
}

bool TAudioChannel::OpenOutputAt(int64_t ms) {
  CloseOutput(kChannelFadeMs);
  startPos_ = ms;
  TRef<TAudioSource> source = player_->CreateSource(fileName_, static_cast<double>(ms));
  if (!source) return false;
  const double duration = source->Duration;
  if (silentAt_ >= 0) {
    // Faded in the device's format, where the samples are 16-bit.
    if (TRef<TAudioSource> converted = ConvertAudioSource(source, player_->Format))
      source = MakeRef<TFadeOutSource>(std::move(converted), static_cast<double>(silentAt_ - ms), endFadeMs_);
  }
  output_ = MakeRef<TWaveOutChannel>(player_->Device.Get(), player_->Format, std::move(source));
  ApplyVolume();
  length_ = std::isfinite(duration) && duration > 0 ? static_cast<int64_t>(std::min(duration, 9.0e15)) : 0;
  return true;
}

bool TAudioChannel::CloseOutput(int32_t fadeMs) {
  if (!output_) return false;
  const bool wasPlaying = output_->GetPlaying();
  output_->Finish(fadeMs);
  output_->WaitEnded();
  output_.Reset();
  return wasPlaying;
}

void TAudioChannel::ApplyVolume() {
  if (output_) output_->SetVolume(volume_ * player_->Volume);
}

void TAudioChannel::SetVolume(float value) {
  if (value == volume_) return;
  volume_ = value;
  ApplyVolume();
}

bool TAudioChannel::Play() {
  if (!output_ || output_->GetPlaying()) return false;
  output_->WaitReady();
  output_->SetPlaying(true);
  return true;
}

bool TAudioChannel::IsPlaying() { return output_ && output_->GetPlaying(); }

int64_t TAudioChannel::GetPosition() {
  if (!output_) return startPos_;
  return startPos_ + output_->GetPositionMs();
}

bool TAudioChannel::Stop(int32_t fadeMs) {
  if (!IsPlaying()) return false;
  const int64_t p = GetPosition();
  CloseOutput(fadeMs);
  if (length_ > p) {
    OpenOutputAt(p);
  } else {
    startPos_ = p;
  }
  return true;
}

bool TAudioChannel::Finish(int32_t fadeMs) {
  if (!IsPlaying()) return false;
  const int64_t p = GetPosition();
  CloseOutput(fadeMs);
  startPos_ = p;
  return true;
}

void TAudioChannel::SetPosition(int32_t ms) {
  const bool wasPlaying = IsPlaying();
  if (OpenOutputAt(ms) && output_) output_->WaitReady();
  if (wasPlaying) Play();
}

TRef<TMusicPlayer> CreateMusicPlayer() { return MakeRef<TAudioPlayer>(0); }

namespace {

const bool kFactoryInstalled = [] {
  MusicPlayerFactory() = CreateMusicPlayer;
  return true;
}();

}  // namespace
