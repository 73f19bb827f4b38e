// An opened show read straight from its document: the time line of its
// slides from "Times", the repeat mode, and transition lengths from the
// show's transition nodes (the project default under "Main" and each
// slide's own). It reads and never writes the document. The sound side's
// tools and tests open shows through it.
#pragma once

#include <cstdint>
#include <vector>

#include "show/ovShowFace.h"

class TDocumentShow : public TShowFace {
 public:
  // Both are required (assertion). Decreasing slide ends raise the
  // assertion "Incorrect time". The slide count is "opt_slidescount" of
  // "Times", but never more than the document has entries to describe
  // slides with (keys of "Times" plus sections), so a huge count costs
  // nothing.
  TDocumentShow(TRef<TIniFile> document, TRef<TVekFileAccessor> accessor);

  // The document loaded from the file, with an accessor that takes relative
  // names from the file's folder and keeps names inside it. Nil when the
  // file cannot be read.
  static TRef<TDocumentShow> Open(const String& fileName);

  TIniFile* Document() const override { return document_.Get(); }
  TVekFileAccessor* FileAccessor() const override { return accessor_.Get(); }
  int32_t SlideCount() const override { return static_cast<int32_t>(slides_.size()); }
  double ShowLength() const override { return showLength_; }
  TRepeatMode RepeatMode() const override { return repeatMode_; }
  const TSlideInfo& Slide(int32_t i) const override { return slides_[static_cast<size_t>(i)]; }
  double SlideEffectDuration(int32_t n) const override;

  void Dispose() override;

 private:
  TRef<TIniFile> document_;
  TRef<TVekFileAccessor> accessor_;
  std::vector<TSlideInfo> slides_;
  std::vector<double> effects_;  // per slide, from its transition node
  double defaultTime_ = 0;
  double showLength_ = 0;
  TRepeatMode repeatMode_ = TRepeatMode::Repeat;
};
