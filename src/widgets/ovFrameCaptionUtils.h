// Captions that act as hyperlinks: a handler kept in a caption's tag list
// greys the caption while it is disabled and, while the pointer is over the
// text, shows it in the link colour, underlined. It restores the caption's
// own font otherwise. Hover tracking may be turned off (the caption then
// only greys out) and, with pass-through, the caption lets the mouse reach
// the control under it. GUI thread only.
#pragma once

#include <cstdint>

#include "app/ovEvents.h"
#include "forms/ovFrameCaption.h"
#include "foundation/ovColors.h"
#include "foundation/ovFontParams.h"

class THyperlinkHelper : public TEventHandler {
 public:
  // Takes the mouse for the caption, watches its destroying, mouse, leave
  // and enabled events, joins its tag list and keeps its current font.
  explicit THyperlinkHelper(TFrameCaption* caption);
  // Leaves the caption's tag list while the caption lives.
  void Dispose() override;
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;

  void SetNoHover(bool value);
  void SetPassThrough(bool value);

  TFrameCaption* Caption() const { return caption_; }
  bool Hot() const { return hot_; }
  const TFontParams& NormalFont() const { return normalFont_; }

 private:
  void UpdateFont();
  void SetHot(bool hot);

  TFrameCaption* caption_;  // not owned: the caption's tags hold this
  bool noHover_ = false;
  bool passThrough_ = false;
  bool hot_ = false;
  TFontParams normalFont_;
  TFColor linkColor_{};
};

// The link handler of caption, made and attached on first use; nil for nil.
THyperlinkHelper* GetHyperlinkHelper(TFrameCaption* caption);
