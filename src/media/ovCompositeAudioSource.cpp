/*
 * Mixes timed excerpts of sound files into one 16-bit stereo stream. CreateCompositeSource turns a
 * textual description into items sorted by start byte; GetNextBlock moves those that begin before
 * the block's end onto an active list, lets each render into a shared buffer and sums the results.
 * An item opens its file when first rendered and applies volume lists whose positions are bytes
 * from the item's start. Rendering goes by the composite's Position, so blocks have to be produced
 * in order. Descriptions can nest, and a per-thread depth limits how far.
 */
#include "media/ovCompositeAudioSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "foundation/ovNumeric.h"
#include "media/ovCompositeClasses.h"

namespace {

// Nesting depth of the description being opened on this thread: items are
// opened lazily, from inside the mixer that holds them.
thread_local int32_t currentDepth = 0;

struct TDepthScope {
  int32_t saved;
  explicit TDepthScope(int32_t depth) : saved(currentDepth) { currentDepth = depth; }
  ~TDepthScope() { currentDepth = saved; }
};

inline int16_t Saturate(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Scales samples by a 16.16 gain, truncating toward zero.
inline int16_t Scale(int64_t gain, int16_t s) {
  // Shifting a negative number right would round it down, so the sign is taken out first: half of
  // -3 becomes -1 and not -2. Gains above 1 are possible, hence the saturation.
  const int64_t p = gain * s;
  return Saturate(p >= 0 ? p >> 16 : -((-p) >> 16));
}

}  // namespace

// --- TVolumeList ---

void TVolumeList::SetPoints(const std::vector<std::pair<float, float>>& pairs, const TAudioSource& mix) {
  points_.clear();
  for (const auto& [time, volume] : pairs) {
    const TPoint p{mix.BytesOf(time), volume};
    // upper_bound puts a point after those at the same position, keeping the given order. Two
    // points at one position thus form a jump, and from there on the later volume holds.
    auto at = std::upper_bound(points_.begin(), points_.end(), p.Pos,
                               [](int64_t pos, const TPoint& q) { return pos < q.Pos; });
    points_.insert(at, p);
  }
  cursor_ = 0;
}

// Finds the last point at or before pos, or -1 ahead of the first. The search walks from the
// previous hit, so sequential reads cost a step or two while jumps either way still work. Points
// at 0, 1764 and 8820 put pos 2000 in segment 1.
int32_t TVolumeList::FindSegment(int64_t pos) {
  const int32_t n = static_cast<int32_t>(points_.size());
  if (n == 0) return -1;
  int32_t i = std::min(cursor_, n - 1);
  while (i >= 0 && pos < points_[static_cast<size_t>(i)].Pos) --i;
  if (i < 0) {
    cursor_ = 0;
    return -1;
  }
  while (i + 1 < n && points_[static_cast<size_t>(i + 1)].Pos <= pos) ++i;
  cursor_ = i;
  return i;
}

// Outside the points the nearest volume holds. Between 0 at byte 0 and 1 at byte 1764, pos 882
// gives 0.5. The list must not be empty.
float TVolumeList::GainAt(int32_t segment, int64_t pos) const {
  const TPoint& a = points_[static_cast<size_t>(std::max(segment, 0))];
  if (segment < 0 || static_cast<size_t>(segment) + 1 >= points_.size()) return a.Volume;
  const TPoint& b = points_[static_cast<size_t>(segment) + 1];
  if (b.Pos <= a.Pos || pos <= a.Pos) return a.Volume;
  if (pos >= b.Pos) return b.Volume;
  return static_cast<float>(a.Volume + (b.Volume - a.Volume) * (static_cast<double>(pos - a.Pos) / (b.Pos - a.Pos)));
}

void TVolumeList::Apply(int16_t* samples, int64_t pos, int32_t count, int32_t frameBytes) {
  const size_t n = points_.size();
  if (n == 0 || count <= 0) return;
  const int32_t channels = std::max(frameBytes / 2, 1);
  auto constant = [&](int16_t* s, int32_t k, float volume) {
    const int64_t g = RoundHalfEven64(static_cast<double>(volume) * 65536.0);
    if (g == 65536) return;
    for (int32_t i = 0; i < k; ++i) s[i] = Scale(g, s[i]);
  };
  if (n == 1) {
    constant(samples, count, points_[0].Volume);
    return;
  }
  const int64_t end = pos + static_cast<int64_t>(count) * 2;
  int64_t p = pos;
  int16_t* s = samples;
  // Each round handles the stretch up to the next point, so one buffer can cross several segments.
  // pos and stop are bytes, while k and count are 16-bit samples.
  while (p < end) {
    const int32_t seg = FindSegment(p);
    int64_t stop;
    if (seg < 0) {
      stop = std::min(end, points_[0].Pos);
      constant(s, static_cast<int32_t>((stop - p) / 2), points_[0].Volume);
    } else if (static_cast<size_t>(seg) + 1 >= n) {
      stop = end;
      constant(s, static_cast<int32_t>((stop - p) / 2), points_[n - 1].Volume);
    } else {
      const TPoint& a = points_[static_cast<size_t>(seg)];
      const TPoint& b = points_[static_cast<size_t>(seg) + 1];
      stop = std::min(end, b.Pos);
      const int32_t k = static_cast<int32_t>((stop - p) / 2);
      const double change = static_cast<double>(b.Volume) - a.Volume;
      if (RoundHalfEven64(change * 65536.0) == 0) {
        constant(s, k, GainAt(seg, p));
      } else {
        // 16.16 gain with 16 more bits of fraction so that the per-frame
        // growth does not drift over long stretches.
        int64_t g = RoundHalfEven64(static_cast<double>(GainAt(seg, p)) * 4294967296.0);
        const int64_t step =
            RoundHalfEven64(change * frameBytes / static_cast<double>(b.Pos - a.Pos) * 4294967296.0);
        // All channels of a frame share one gain, which grows once per frame: a rise from 0 to 1
        // over 1764 bytes of 4-byte frames takes 441 steps.
        for (int32_t i = 0; i < k; i += channels) {
          const int64_t gi = g >> 16;
          const int32_t last = std::min(k, i + channels);
          for (int32_t c = i; c < last; ++c) s[c] = Scale(gi, s[c]);
          g += step;
        }
      }
    }
    if (stop <= p) break;
    s += (stop - p) / 2;
    p = stop;
  }
}

// --- TSourceItem ---

TSourceItem::TSourceItem(TCompositeAudioSource* owner, const String& fileName, double timelineStart,
                         double fileOffset, double duration)
    : Owner(owner), FileName(fileName), TimelineStart(timelineStart), FileOffset(fileOffset), Duration(duration) {
  StartByte = owner->BytesOf(timelineStart);
}

void TSourceItem::Dispose() {
  Close();
  VolumeLists.clear();
  TRefObject::Dispose();
}

void TSourceItem::Close() {
  if (Source) {
    Source.Reset();
    // Counted down only while a source is held, so closing twice is harmless. Failed then keeps
    // Render from opening the item again.
    --Owner->openItems_;
  }
  Failed = true;
}

void TSourceItem::Open() {
  double start = FileOffset;
  double left = Duration;
  double shift = 0;
  // With the composite at 3000 ms, an item placed at 1000 with offset 500 and duration 5000 has
  // shift 2000, so its file starts at 2500 and 3000 ms are left.
  if (StartByte < Owner->Position) {
    // The composite starts inside this item.
    shift = Owner->GetPositionMs() - TimelineStart;
    start += shift;
    left -= shift;
  }
  if (!(left > 0) || Owner->openItems_ >= TCompositeAudioSource::kMaxOpenItems) {
    Failed = true;
    return;
  }
  try {
    Source = Owner->CreateItemSource(FileName, start);
  } catch (const std::exception&) {
    Source.Reset();
  }
  if (!Source) {
    Failed = true;
    return;
  }
  ++Owner->openItems_;
  double length = Duration;
  double fadeOut = 10;
  // An item cut before its file ends gets a 10 ms fade; one that outlasts the file is shortened to
  // it and ends unfaded. At offset 500, a duration of 5000 stays 5000 in a 20000 ms file but
  // becomes 2500 in a 3000 ms one.
  if (!(Duration < Source->Duration - FileOffset)) {
    length = Source->Duration - FileOffset;
    fadeOut = 0;
  }
  if (!(length > 0)) {
    Close();
    return;
  }
  LengthBytes = Owner->BytesOf(TimelineStart + length) - StartByte;
  double fadeIn = start > 0 ? 10 : 0;
  if (fadeIn == 0 && fadeOut == 0) return;
  // Limits each fade to half of what is heard, so the two cannot cross: 12 ms leave 6 for each.
  const double half = (length - shift) * 0.5;
  fadeIn = std::min(fadeIn, half);
  fadeOut = std::min(fadeOut, half);
  TVolumeList envelope;
  // Times count from the item's start, hence shift for the first point. If fadeIn is 0 the first
  // two points coincide and the later one wins, so the sound begins at full volume.
  envelope.SetPoints({{static_cast<float>(shift), 0.0f},
                      {static_cast<float>(shift + fadeIn), 1.0f},
                      {static_cast<float>(length - fadeOut), 1.0f},
                      {static_cast<float>(length), 0.0f}},
                     *Owner);
  VolumeLists.push_back(std::move(envelope));
}

bool TSourceItem::Render(int16_t* out, int32_t count) {
  if (!Source && !Failed) Open();
  if (!Source) return false;
  const int64_t p = Owner->Position;
  const int64_t remaining = StartByte + LengthBytes - p;
  if (remaining <= 0) return false;
  int32_t lead = static_cast<int32_t>(std::clamp<int64_t>(StartByte - p, 0, count));
  uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
  std::memset(bytes, 0, static_cast<size_t>(lead));
  const int32_t want = static_cast<int32_t>(std::min<int64_t>(remaining, count - lead));
  // Sources that hand out less than asked are read on, so that a short read
  // is not a gap of silence.
  int32_t n = 0;
  while (n < want) {
    const int32_t got = Source->Read(bytes + lead + n, want - n);
    if (got <= 0) break;
    n += got;
  }
  if (n > 0) {
    int16_t* first = reinterpret_cast<int16_t*>(bytes + lead);
    const int64_t at = p + lead - StartByte;
    for (TVolumeList& list : VolumeLists) list.Apply(first, at, n / 2, Owner->FrameBytes);
    lead += n;
  }
  std::memset(bytes + lead, 0, static_cast<size_t>(count - lead));
  return true;
}

// --- TCompositeAudioSource ---

TCompositeAudioSource::TCompositeAudioSource(double durationMs, double startMs, int32_t sampleRate)
    : TBlockAudioSource(StereoFormat16(sampleRate), durationMs, startMs), depth_(currentDepth) {
  blockBytes_ = FrameBytes * kBlockFrames;
  const size_t samples = static_cast<size_t>(blockBytes_) / 2;
  // One allocation serves both buffers, with the 32-bit sums in front, where the stricter
  // alignment is needed.
  mixMemory_ = TPooledBytes(samples * (sizeof(int32_t) + sizeof(int16_t)));
  accum_ = std::span<int32_t>(reinterpret_cast<int32_t*>(mixMemory_.data()), samples);
  mixBuf_ = std::span<int16_t>(reinterpret_cast<int16_t*>(mixMemory_.data() + samples * sizeof(int32_t)), samples);
}

void TCompositeAudioSource::Dispose() {
  Clear();
  TBlockAudioSource::Dispose();
}

void TCompositeAudioSource::Clear() {
  active_ = nullptr;
  // Closed before release, so that an item still referenced elsewhere holds no source and its
  // later disposal does not touch this composite.
  for (const TRef<TSourceItem>& item : items_) item->Close();
  items_.clear();
  nextIndex_ = 0;
}

TSourceItem* TCompositeAudioSource::AddItem(const String& fileName, double timelineStartMs, double fileOffsetMs,
                                            double durationMs) {
  if (Position >= BytesOf(timelineStartMs + durationMs)) return nullptr;
  TRef<TSourceItem> item = MakeRef<TSourceItem>(this, fileName, timelineStartMs, fileOffsetMs, durationMs);
  auto at = std::upper_bound(items_.begin(), items_.end(), item->StartByte,
                             [](int64_t start, const TRef<TSourceItem>& i) { return start < i->StartByte; });
  const size_t index = static_cast<size_t>(at - items_.begin());
  items_.insert(at, item);
  // Slots below nextIndex_ have already been activated and are not visited again, so an item
  // landing there joins the active list here. Raising nextIndex_ keeps it on the same pending
  // item: an insert at 1 turns 3 into 4.
  if (index < nextIndex_) {
    item->Next = active_;
    active_ = item.Get();
    ++nextIndex_;
  }
  return item.Get();
}

TRef<TAudioSource> TCompositeAudioSource::CreateItemSource(const String& fileName, double startMs) {
  TRef<TAudioSource> source;
  {
    // Files are opened long after construction, when currentDepth no longer tells how deep this
    // composite is. Its recorded depth is put back, plus one, for CreateCompositeSource to check.
    TDepthScope scope(depth_ + 1);
    source = OnCreateSource ? OnCreateSource(fileName, startMs) : CreateAudioSourceFromFile(fileName, startMs);
  }
  if (!source || source->Position >= source->Size) return nullptr;
  return ConvertAudioSource(std::move(source), Format);
}

int32_t TCompositeAudioSource::GetNextBlock(const uint8_t*& block) {
  const int64_t p = Position;
  while (nextIndex_ < items_.size() && items_[nextIndex_]->StartByte < p + blockBytes_) {
    TSourceItem* item = items_[nextIndex_++].Get();
    item->Next = active_;
    active_ = item;
  }
  int32_t rendered = 0;
  bool accumulating = false;
  // A render that fails part-way may leave bytes in MixBuf.
  bool clobbered = false;
  TSourceItem** link = &active_;
  while (TSourceItem* item = *link) {
    // The first rendered item stays in mixBuf_, and its samples are saved only when another item
    // is about to overwrite them. A lone item is thus passed on without any summing.
    if (rendered == 1 && !accumulating) {
      std::copy(mixBuf_.begin(), mixBuf_.end(), accum_.begin());
      accumulating = true;
    }
    bool ok = false;
    try {
      ok = item->Render(mixBuf_.data(), blockBytes_);
    } catch (const std::exception&) {
      // A failing item falls silent; the mix goes on.
      ok = false;
    }
    if (!ok) {
      // link stays put after an unlink, since it already refers to the next item. If the failed
      // render came after the copy, mixBuf_ is no longer reliable and a single good item is
      // restored from accum_.
      clobbered = clobbered || accumulating;
      *link = item->Next;
      item->Next = nullptr;
      item->Close();
      continue;
    }
    if (++rendered >= 2)
      for (size_t i = 0; i < accum_.size(); ++i) accum_[i] += mixBuf_[i];
    link = &item->Next;
  }
  if (rendered >= 2) {
    // Clipping once, after the whole sum, makes the order of items irrelevant: 30000 + 10000 -
    // 20000 gives 20000, where clipping at each step would give 12767.
    for (size_t i = 0; i < accum_.size(); ++i) mixBuf_[i] = Saturate(accum_[i]);
  } else if (rendered == 1 && clobbered) {
    for (size_t i = 0; i < accum_.size(); ++i) mixBuf_[i] = static_cast<int16_t>(accum_[i]);
  } else if (rendered == 0) {
    std::fill(mixBuf_.begin(), mixBuf_.end(), int16_t{0});
  }
  block = reinterpret_cast<const uint8_t*>(mixBuf_.data());
  // The length is that of a full block even if no item rendered, so a gap between items is silence
  // and not the end of the source.
  return blockBytes_;
}

// --- building ---

TRef<TAudioSource> CreateCompositeSource(StringView text, double startMs, int32_t sampleRate,
                                         TCompositeAudioSource::TCreateSourceFunc createSource) {
  if (!IsCompositeDescription(text) || currentDepth >= kMaxCompositeDepth || sampleRate < 1) return nullptr;
  TRef<TCompositeParams> params = MakeRef<TCompositeParams>();
  if (!params->LoadFromText(text) || !(startMs < params->Duration)) return nullptr;
  TRef<TCompositeAudioSource> mix = MakeRef<TCompositeAudioSource>(params->Duration, startMs, sampleRate);
  mix->OnCreateSource = std::move(createSource);
  // Added in timeline order (stable), each lands at the end of the sorted
  // list: the same order as adding them as written, without shifting.
  std::vector<int32_t> order(static_cast<size_t>(params->Count()));
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  // Compares start bytes and not times, the same key AddItem sorts by, so items that round to one
  // frame keep their written order.
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return mix->BytesOf(params->GetItem(a)->TimeLine) < mix->BytesOf(params->GetItem(b)->TimeLine);
  });
  for (const int32_t i : order) {
    const TCompositeItem* desc = params->GetItem(i);
    TSourceItem* item = mix->AddItem(desc->FileName, desc->TimeLine, desc->BeginTime, desc->Duration);
    if (item == nullptr) continue;
    for (int32_t k = 0; k < desc->Fades->Count(); ++k) {
      TVolumeList list;
      // Each fade becomes a list of its own, and Render applies them one after another, so their
      // gains multiply, together with the envelope Open appends.
      list.SetPoints(desc->Fades->GetFade(k)->ToPointArray(1000), *mix);
      item->VolumeLists.push_back(std::move(list));
    }
  }
  return mix;
}

TRef<TAudioSource> CreateSourceOrComposite(const String& fileName, double startMs, int32_t sampleRate) {
  if (IsCompositeDescription(fileName))
    return CreateCompositeSource(fileName, startMs, sampleRate, [sampleRate](const String& name, double ms) {
      // A name inside a description can itself be a description. sampleRate is captured by value
      // because the function outlives this call.
      return CreateSourceOrComposite(name, ms, sampleRate);
    });
  return CreateAudioSourceFromFile(fileName, startMs);
}
