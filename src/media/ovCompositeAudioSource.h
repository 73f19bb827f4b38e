// The composite soundtrack mixer: timed items, each a file opened when it
// falls due (at the right offset, converted to the mix format), shaped by
// volume envelopes and summed with saturation into one 16-bit stereo
// stream; and the function that builds it from a description text.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovLargeBlocks.h"
#include "foundation/ovString.h"
#include "media/ovAudioSource.h"

class TCompositeAudioSource;

// A piecewise-linear gain over an item: points at byte positions relative to
// the item's start in the mix format, kept sorted.
class TVolumeList {
 public:
  struct TPoint {
    int64_t Pos;
    float Volume;
  };

  // (time ms, volume) pairs; each lands after the points at or before it.
  void SetPoints(const std::vector<std::pair<float, float>>& pairs, const TAudioSource& mix);
  // Index of the last point at or before pos, -1 before the first; the
  // search continues from the last segment found.
  int32_t FindSegment(int64_t pos);
  float GainAt(int32_t segment, int64_t pos) const;
  // Scales count 16-bit samples that begin at byte pos; every channel of a
  // frame gets the same gain (16.16 fixed point, truncating, saturating).
  void Apply(int16_t* samples, int64_t pos, int32_t count, int32_t frameBytes);

  const std::vector<TPoint>& Points() const { return points_; }

 private:
  std::vector<TPoint> points_;
  int32_t cursor_ = 0;
};

// One item of the mix: pending, then active (its source opened on the first
// render), then over (closed).
class TSourceItem : public TRefObject {
 public:
  TSourceItem(TCompositeAudioSource* owner, const String& fileName, double timelineStart, double fileOffset,
              double duration);
  void Dispose() override;

  // Renders count bytes of the block at the owner's position into out
  // (silence around the item's own span); false when the item is over or
  // cannot play.
  bool Render(int16_t* out, int32_t count);
  void Close();

  TCompositeAudioSource* Owner;
  String FileName;
  double TimelineStart, FileOffset, Duration;  // ms
  TRef<TAudioSource> Source;
  int64_t StartByte = 0;    // composite byte position of TimelineStart
  int64_t LengthBytes = 0;  // bytes it plays
  bool Failed = false;      // finished or could not be opened
  TSourceItem* Next = nullptr;
  std::vector<TVolumeList> VolumeLists;

 private:
  void Open();
};

class TCompositeAudioSource : public TBlockAudioSource {
 public:
  // Opens an item's file at a start position; nil when it cannot.
  using TCreateSourceFunc = std::function<TRef<TAudioSource>(const String& fileName, double startMs)>;

  static constexpr int32_t kBlockFrames = 16384;
  // Items sounding at once beyond this many are dropped (silent): a
  // description cannot make the mixer open thousands of files together.
  static constexpr int32_t kMaxOpenItems = 64;

  TCompositeAudioSource(double durationMs, double startMs, int32_t sampleRate);
  void Dispose() override;

  // Nil when the item is already over at the current position.
  TSourceItem* AddItem(const String& fileName, double timelineStartMs, double fileOffsetMs, double durationMs);
  // OnCreateSource (else the source chain), converted to the mix format; nil
  // when there is nothing left to play.
  TRef<TAudioSource> CreateItemSource(const String& fileName, double startMs);
  void Clear();

  int32_t ItemCount() const { return static_cast<int32_t>(items_.size()); }
  TSourceItem* Item(int32_t i) const { return items_[static_cast<size_t>(i)].Get(); }

  TCreateSourceFunc OnCreateSource;

 protected:
  int32_t GetNextBlock(const uint8_t*& block) override;

 private:
  friend class TSourceItem;
  std::vector<TRef<TSourceItem>> items_;  // sorted by StartByte
  size_t nextIndex_ = 0;
  int32_t blockBytes_;
  // One pooled block for both mixing buffers: a seek opens a composite
  // source per channel, and fresh memory would be faulted in 4 KiB at a time.
  TPooledBytes mixMemory_;
  std::span<int16_t> mixBuf_;
  std::span<int32_t> accum_;
  TSourceItem* active_ = nullptr;
  int32_t openItems_ = 0;
  int32_t depth_;
};

// Descriptions inside descriptions end at this depth (the deeper ones give
// no source).
inline constexpr int32_t kMaxCompositeDepth = 16;

// Nil unless text is a description that loads, with its start before its
// duration; else the mixer over its items and their fades at sampleRate.
// createSource opens each item (it may itself hand descriptions back here).
// The description's main volume is not applied.
TRef<TAudioSource> CreateCompositeSource(StringView text, double startMs, int32_t sampleRate,
                                         TCompositeAudioSource::TCreateSourceFunc createSource);

// An item opener for the mixer: a description through CreateCompositeSource
// (with itself as opener), anything else through the source chain.
TRef<TAudioSource> CreateSourceOrComposite(const String& fileName, double startMs, int32_t sampleRate);
