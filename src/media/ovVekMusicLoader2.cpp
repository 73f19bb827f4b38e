#include "media/ovVekMusicLoader2.h"

#include <algorithm>

#include "foundation/ovException.h"
#include "foundation/udLog.h"
#include "foundation/udThreads2.h"
#include "foundation/udTypes.h"

namespace {

constexpr char16_t kLoadFromDiskPrefix[] = u"LoadFromDisk:";
// A sounding channel dropped at most this long before its placed silent
// point plays out to it; one dropped earlier (a seek) is faded out at once.
constexpr int64_t kPlayOutMs = 100;
// How long past the expected time a playing-out channel is kept at most.
constexpr int64_t kPlayOutSlackMs = 200;

// The log lines of the channels: text, file name, a label and the
// milliseconds spent since start.
void WriteTimed(const String& text, const String& fileName, const char16_t* label, int64_t start) {
  GetCurrentLog()->Write(text + fileName + label + IntToStrW(static_cast<int32_t>(TickCount64() - start)));
}

}  // namespace

// ---- TVekChannel

TVekChannel::TVekChannel(TChannelOperator* channelOperator) : Operator(channelOperator) {}

void TVekChannel::Dispose() {
  if (AudioChannel) {
    const int64_t start = TickCount64();
    // Stopped for good: a stop would open the sound again at the position
    // reached, only to close it at once.
    if (Sounding()) AudioChannel->Finish(kMusicChannelFadeMs);
    AudioChannel.Reset();
    WriteTimed(u"+++++++++++++++++++ Destroy Channel ", FileName, u" Time ", start);
  }
  TRefObject::Dispose();
}

void TVekChannel::Start() {
  if (!Loaded || Playing) return;
  Playing = true;
  Operator->Add(this);
}

void TVekChannel::Stop() {
  if (!Playing) return;
  Playing = false;
  // Still queued: it never started.
  if (Operator->Remove(this)) return;
  const int64_t start = TickCount64();
  if (AudioChannel) AudioChannel->Stop(kMusicChannelFadeMs);
  WriteTimed(u"+++++++++++++++++++ Channel ", FileName, u" Stop Time ", start);
  Stopped = true;
}

void TVekChannel::PrepareRelease() {
  if (Playing && Operator->Remove(this)) Playing = false;
}

// ---- TChannelContainer

void TChannelContainer::Dispose() {
  Channel.Reset();
  TRefObject::Dispose();
}

// ---- TChannelOperator

void TChannelOperator::Add(TVekChannel* channel) { queue_.push_back(channel); }

bool TChannelOperator::Remove(TVekChannel* channel) {
  auto it = std::find(queue_.begin(), queue_.end(), channel);
  if (it == queue_.end()) return false;
  queue_.erase(it);
  return true;
}

void TChannelOperator::PlayQueued() {
  for (TVekChannel* channel : queue_) {
    if (!channel->AudioChannel) continue;
    const int64_t start = TickCount64();
    channel->AudioChannel->Play();
    channel->Stopped = false;
    WriteTimed(u"+++++++++++++++++++ Play Channel ", channel->FileName, u" Time ", start);
  }
  queue_.clear();
}

// ---- TMusicLoader

TMusicLoader::TMusicLoader(TRef<TVekFileAccessor> fileAccessor, TRef<TMusicPlayer> outputPlayer,
                           TRef<TThreadEventList> playerQueue)
    : TVekThread(u"music loader"),
      fileAccessor_(std::move(fileAccessor)),
      outputPlayer_(std::move(outputPlayer)),
      playerQueue_(std::move(playerQueue)),
      wake_(TRef<TEvent>::Adopt(new TEvent())) {
  OV_ASSERT(fileAccessor_, u"No file accessor for the music loader");
  Queue()->SetWakeEvent(wake_);
  if (outputPlayer_) {
    // The accessor, not the loader, is what the opener needs: it stays valid
    // however long the output player lives.
    TRef<TVekFileAccessor> accessor = fileAccessor_;
    outputPlayer_->OnOpenStream = [accessor](TMusicPlayer*, const String& name) {
      return OpenMusicFile(accessor.Get(), name);
    };
  }
}

void TMusicLoader::Dispose() {
  TVekThread::Dispose();
  // A worker left running past the time-out still opens, posts back and
  // waits on the wake event: what it uses goes with the object, which lives
  // until that worker ends.
  if (IsRunning()) return;
  playerQueue_.Reset();
  outputPlayer_.Reset();
  fileAccessor_.Reset();
  wake_.Reset();
}

void TMusicLoader::Terminate() {
  TVekThread::Terminate();
  if (wake_) wake_->SetEvent();
}

void TMusicLoader::DoStep() {
  // Reset before draining: a message posted after the drain sets the event
  // again and ends the wait.
  wake_->ResetEvent();
  Queue()->ProcessMessages();
  while (!silentDrops_.empty()) {
    silentDrops_.pop_back();
    Queue()->ProcessMessages();
  }
  ReleaseEndedDrops();
  steps_.fetch_add(1);
  // Terminate sets the event after the flag: a stop asked after this check
  // ends the wait. Only channels playing out to their silent point are
  // looked at again by time; otherwise the next message wakes the loader.
  if (!Terminated.load()) wake_->WaitFor(endingDrops_.empty() ? kInfiniteWait : 10);
}

void TMusicLoader::DoFinish() {
  silentDrops_.clear();
  endingDrops_.clear();
  TVekThread::DoFinish();
}

void TMusicLoader::ReleaseEndedDrops() {
  const int64_t now = TickCount64();
  std::erase_if(endingDrops_, [now](const TEndingDrop& d) {
    return d.Channel->AudioChannel->GetPosition() >= d.Channel->SilentAtMs || now >= d.Deadline;
  });
}

void TMusicLoader::Post(uint32_t id, TRef<TRefObject> data) { Queue()->PostEvent(id, std::move(data)); }

void TMusicLoader::HandleMessage(TThreadEventList*, uint32_t id, TRefObject* data, bool& handled) {
  auto* container = dynamic_cast<TChannelContainer*>(data);
  if (!container || !container->Channel) return;
  switch (id) {
    case kMusicLoadChannel:
      OpenChannel(container->Channel.Get());
      handled = true;
      break;
    case kMusicDropChannel: {
      // Normally the last reference: the channel fades out and goes here:
      // at once when it sounds (its fade is due now), unless it is about to
      // fall silent at its placed point, which it is let to reach; a silent
      // one once no open waits.
      TRef<TVekChannel> channel = std::move(container->Channel);
      if (!channel->Sounding()) {
        silentDrops_.push_back(std::move(channel));
      } else if (channel->SilentAtMs >= 0) {
        const int64_t left = channel->SilentAtMs - channel->AudioChannel->GetPosition();
        if (left > 0 && left <= kPlayOutMs)
          endingDrops_.push_back({std::move(channel), TickCount64() + left + kPlayOutSlackMs});
      }
      handled = true;
      break;
    }
    default:
      break;
  }
}

void TMusicLoader::OpenChannel(TVekChannel* channel) {
  if (channel->OwnerId.load() >= 0 && outputPlayer_) {
    try {
      channel->AudioChannel =
          channel->SilentAtMs >= 0
              ? outputPlayer_->CreateEndingChannel(channel->FileName, channel->FilePosition, channel->SilentAtMs,
                                                   kMusicChannelFadeMs)
              : outputPlayer_->CreateChannel(channel->FileName, channel->FilePosition);
    } catch (const std::exception& e) {
      GetCurrentLog()->Write(u"Music loader: " + FromUTF8(e.what()));
      channel->AudioChannel.Reset();
    }
    if (!channel->AudioChannel) GetCurrentLog()->Write(u"+++++++++++++++++++ Channel Create ERROR");
  }
  if (channel->AudioChannel) {
    // A channel never outlives its sound.
    const double soundEnd =
        static_cast<double>(channel->AudioChannel->GetLength() - channel->FilePosition) + channel->StartTime;
    if (soundEnd < channel->EndTime.load()) channel->EndTime.store(soundEnd);
  }
  PostLoaded(channel);
}

void TMusicLoader::PostLoaded(TVekChannel* channel) {
  if (playerQueue_)
    playerQueue_->PostEvent(kMusicChannelLoaded, TRef<TRefObject>::Adopt(new TChannelContainer(channel)));
}

TRef<TStream> TMusicLoader::OpenMusicFile(TVekFileAccessor* accessor, const String& name) {
  if (!accessor) return nullptr;
  const StringView prefix(kLoadFromDiskPrefix);
  if (name.size() >= prefix.size() && StringView(name).substr(0, prefix.size()) == prefix)
    return TVekFileAccessor::OpenRealFile(accessor, name.substr(prefix.size()));
  return TVekFileAccessor::OpenFile(accessor, name);
}
