// Helpers of the show music player tests: an output player whose clock the
// test sets and whose channels record what they are asked, installed as the
// process's output player while a scope lives; shows made from document
// text.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ovIni.h"
#include "media/udMusic3.h"
#include "player/ovVekSource2.h"
#include "show/ovVekFileAccessor2.h"

namespace testing_music {

// What one opened channel was asked to do.
struct TChannelRecord {
  std::string Name;
  int32_t StartMs = 0;
  std::atomic<int> Plays{0}, Stops{0};
  // The fade of the last stop.
  std::atomic<int32_t> FadeMs{-1};
  // Where the output was asked to make the sound fall silent, and over
  // what fade (-1: its own end).
  int64_t SilentAtMs = -1;
  int32_t EndFadeMs = -1;
};

class TClockOutput;

class TRecordingChannel : public TChannel {
 public:
  TRecordingChannel(TChannelRecord* record, int64_t length) : record_(record), length_(length) {}
  TMusicPlayer* GetPlayer() override { return nullptr; }
  String GetFileName() override { return String(); }
  float GetVolume() override { return 1; }
  void SetVolume(float) override {}
  int64_t GetLength() override { return length_; }
  int64_t GetPosition() override { return 0; }
  void SetPosition(int32_t) override {}
  bool Play() override {
    ++record_->Plays;
    return true;
  }
  bool Stop(int32_t fadeMs) override {
    record_->FadeMs = fadeMs;
    ++record_->Stops;
    return true;
  }
  bool IsPlaying() override { return false; }

 private:
  TChannelRecord* record_;
  int64_t length_;
};

// Valid output whose clock is Now; opening a channel waits while Hold is
// set (the test decides when sounds are "loaded").
class TClockOutput : public TMusicPlayer {
 public:
  std::atomic<double> Now{100000};
  int64_t Length = 600000;

  bool IsValid() override { return true; }
  double GetTime() override { return Now.load(); }
  // Whether the owner lets the clock stand now.
  std::atomic<bool> Held{false};
  void HoldClock(bool hold) override { Held = hold; }
  TRef<TChannel> CreateChannel(const String& fileName, int32_t startMs) override {
    return CreateEndingChannel(fileName, startMs, -1, -1);
  }
  TRef<TChannel> CreateEndingChannel(const String& fileName, int32_t startMs, int64_t silentAtMs,
                                     int32_t fadeMs) override {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !hold_; });
    records_.push_back(std::make_unique<TChannelRecord>());
    records_.back()->Name = ToUTF8(fileName);
    records_.back()->StartMs = startMs;
    records_.back()->SilentAtMs = silentAtMs;
    records_.back()->EndFadeMs = fadeMs;
    return TRef<TChannel>::Adopt(new TRecordingChannel(records_.back().get(), Length));
  }
  void SetHold(bool hold) {
    std::lock_guard guard(m_);
    hold_ = hold;
    cv_.notify_all();
  }
  int32_t OpenedCount() {
    std::lock_guard guard(m_);
    return static_cast<int32_t>(records_.size());
  }
  // The first channel whose description names file, or nil.
  const TChannelRecord* Find(const std::string& file) {
    std::lock_guard guard(m_);
    for (const auto& r : records_)
      if (r->Name.find(file) != std::string::npos) return r.get();
    return nullptr;
  }
  // The first channel opened at or after index that starts at startMs.
  const TChannelRecord* FindFrom(int32_t index, int32_t startMs) {
    std::lock_guard guard(m_);
    for (size_t i = static_cast<size_t>(index); i < records_.size(); ++i)
      if (records_[i]->StartMs == startMs) return records_[i].get();
    return nullptr;
  }
  // The last channel opened that starts at startMs.
  const TChannelRecord* FindLast(int32_t startMs) {
    std::lock_guard guard(m_);
    for (auto it = records_.rbegin(); it != records_.rend(); ++it)
      if ((*it)->StartMs == startMs) return it->get();
    return nullptr;
  }
  const TChannelRecord* Last() {
    std::lock_guard guard(m_);
    return records_.empty() ? nullptr : records_.back().get();
  }
  // Names of the channels opened so far, with their plays.
  std::vector<std::pair<std::string, int>> Opened() {
    std::lock_guard guard(m_);
    std::vector<std::pair<std::string, int>> out;
    for (const auto& r : records_) out.emplace_back(r->Name, r->Plays.load());
    return out;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool hold_ = false;
  std::vector<std::unique_ptr<TChannelRecord>> records_;
};

// Installs an output player factory while it lives: the clock output, or
// none at all (no sound device).
class TOutputScope {
 public:
  explicit TOutputScope(bool withOutput = true) : saved_(MusicPlayerFactory()) {
    if (withOutput) Output = MakeRef<TClockOutput>();
    TRef<TClockOutput> out = Output;
    MusicPlayerFactory() = [out]() -> TRef<TMusicPlayer> { return out; };
  }
  ~TOutputScope() { MusicPlayerFactory() = saved_; }
  TRef<TClockOutput> Output;

 private:
  TMusicPlayerFactoryFunc saved_;
};

inline TRef<TVekSource> ShowFromText(const std::string& text) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  return MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
}

// A slide's "Music" object with one sound comment.
inline std::string Comment(const std::string& file, int durationMs, int pauseMs = 0) {
  return "object Music:TMusic\n  object c:TSoundComment\n    FileName=" + file + "\n    Duration=" +
         std::to_string(durationMs) + "\n    Pause=" + std::to_string(pauseMs) + "\n  end\nend\n";
}

// The show's music: one track of one item.
inline std::string ShowMusic(const std::string& file, int durationMs, bool repeat) {
  return "object Music:TMusic\n  object o:TMusicOptions\n    IsRepeat=" + std::string(repeat ? "1" : "0") +
         "\n  end\n  object t:TMusicTrack\n    object i:TMusicItem\n      FileName=" + file +
         "\n      Duration=" + std::to_string(durationMs) + "\n    end\n  end\nend\n";
}

// Four slides of 3 s; main goes into "Main", slides[i] into slide i + 1.
inline std::string FourSlides(const std::string& main = "", const std::vector<std::string>& slides = {}) {
  std::string text = "[Main]\n" + main +
                     "[Times]\nopt_slidescount=4\nopt_synchpos1=3000\nopt_synchpos2=6000\n"
                     "opt_synchpos3=9000\nopt_synchpos4=12000\n";
  for (size_t i = 0; i < 4; ++i)
    text += "[Slide" + std::to_string(i + 1) + "]\n" + (i < slides.size() ? slides[i] : std::string());
  return text;
}

}  // namespace testing_music
