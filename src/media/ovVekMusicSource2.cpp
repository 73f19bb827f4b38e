/*
 * Reads a show's document during construction and turns it into what the music player schedules
 * from: a play list for the show's music and a sound record for each slide. The options come
 * first, because whether sounds are limited to their own slide decides how the slide records are
 * built. With music disabled, construction ends early, leaving the list and the records empty.
 */
#include "media/ovVekMusicSource2.h"

#include <algorithm>

#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/ovNumeric.h"
#include "media/MusicConverterUnit.h"

// ---- TPlayList

void TPlayList::Clear() {
  items_.clear();
  totalLength_ = 0;
}

int32_t TPlayList::Add(const TPlayItem& item) {
  items_.push_back(item);
  // The maximum keeps an item that ends before an earlier one from shortening the list.
  totalLength_ = std::max(totalLength_, item.Start + item.Duration);
  return Count() - 1;
}

int32_t TPlayList::Append(const String& fileName, double duration) {
  return Add({fileName, totalLength_, 0, duration});
}

TPlayItem TPlayList::GetItem(int32_t i) const {
  OV_ASSERT(i >= 0, u"Play list index below 0");
  const int32_t n = Count();
  if (n == 0) return {};
  // Indexes past the end wrap whatever Loop says, so callers bound them. With 3 items and a total
  // of 1000 ms, index 7 gives r = 2: item 1, starting 2000 ms later.
  const int32_t r = i >= n ? i / n : 0;
  TPlayItem item = items_[static_cast<size_t>(i - r * n)];
  item.Start += r * totalLength_;
  return item;
}

void TPlayList::Dispose() {
  Clear();
  TRefObject::Dispose();
}

// ---- TVekMusicSource

TVekMusicSource::TVekMusicSource(TShowFace* source) : source_(source) {
  OV_ASSERT(source_, u"No show for the music source");
  playList_ = MakeRef<TPlayList>(false);
  TIniFile* document = source_->Document();
  TIniList* music = FindMusicObject(TIniList::FindSection(document, u"Main"), u"Music");
  if (music && TIniList::ReadItemBool(music, u"music_disable", false)) return;
  enabled_ = true;

  TRef<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(document);
  reader->Build(music, {});
  if (reader->MusicLength > 0) playList_->Append(reader->MusicDescription, reader->MusicLength);
  loop_ = reader->Repeat;
  playList_->Loop = loop_;
  synchronised_ = TIniList::ReadBool(document, u"main", u"opt_syncmode", false);
  limited_ = !TIniList::ReadBool(document, u"main", u"opt_fullyplaysound", false);

  BuildSlideInfos();

  // A synchronised list that would only wrap within the last 200 ms of a
  // show pass does not loop.
  if (synchronised_ && loop_ && source_->ShowLength() < playList_->TotalLength() + 200) {
    loop_ = false;
    playList_->Loop = false;
  }
}

void TVekMusicSource::BuildSlideInfos() {
  TRef<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(nullptr);
  TIniFile* document = source_->Document();
  const int32_t count = source_->SlideCount();

  std::vector<TIniList*> sections(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    sections[static_cast<size_t>(i)] = source_->GetSlideSection(i);
    OV_ASSERT(sections[static_cast<size_t>(i)], u"Slide not Found");
  }
  // Where a sound may run on to, for every slide at once: the last slide
  // before the next slide that brings a comment with a file of its own.
  std::vector<int32_t> spanEnd(static_cast<size_t>(count), count - 1);
  if (!limited_) {
    int32_t nextComment = count;
    for (int32_t j = count - 1; j >= 0; --j) {
      // Stored before this slide's own comment is looked at, so a sound never cuts itself short.
      // With 5 slides and comments on 1 and 3, the ends are 0, 2, 2, 4, 4.
      spanEnd[static_cast<size_t>(j)] = nextComment - 1;
      const TIniList* comment =
          FindMusicObject(FindMusicObject(sections[static_cast<size_t>(j)], u"Music"), u"TSoundComment");
      if (!TIniList::ReadItemString(comment, u"FileName", u"").empty()) nextComment = j;
    }
  }

  for (int32_t i = 0; i < count; ++i) {
    TRef<TSlideMusicInfo> info = MakeRef<TSlideMusicInfo>();
    source_->GetSlideTiming(i, info->Timing);
    // Added before the silent slides are skipped, so the position in slides_ stays equal to the
    // slide number.
    slides_.push_back(info);
    TIniList* section = sections[static_cast<size_t>(i)];
    TIniList* music = FindMusicObject(section, u"Music");
    const std::vector<TExtraSound> extra = TMusicOptionsReader::CollectSlideVideos(document, source_.Get(), section);
    if (!music && extra.empty()) continue;
    TSlideInfo span = info->Timing;
    if (!limited_) source_->GetSlideTiming(spanEnd[static_cast<size_t>(i)], span);
    // A slide starting at 4000 ms whose span ends at 15000 ms gets a limit of 11000 ms.
    reader->SlideLimit = RoundHalfEven32(span.EndTime - info->Timing.StartTime);
    reader->Build(music, extra);
    if (reader->SoundLength > 0) {
      info->Sound = reader->SoundDescription;
      info->SoundStart = 0;
      info->SoundLength = reader->SoundLength;
    }
  }
}

void TVekMusicSource::Dispose() {
  slides_.clear();
  // A sequence holding its own reference keeps the list alive beyond this.
  playList_ = nullptr;
  source_ = nullptr;
  TRefObject::Dispose();
}
