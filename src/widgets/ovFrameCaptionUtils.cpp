/*
 * Switches a caption between its own font, a grey one and the link look. Events and the two
 * setters change the state, and UpdateFont derives the whole font from it each time, starting from
 * the copy taken at construction. The caption's tag list owns the helper, while the helper's
 * pointer back is uncounted and is cleared when the caption is destroyed.
 */
#include "widgets/ovFrameCaptionUtils.h"

#include <algorithm>

#include "forms/ovDrawFrameUtils.h"

namespace {
// Underline only.
constexpr uint8_t kUnderlineStyle = 4;
}  // namespace

THyperlinkHelper::THyperlinkHelper(TFrameCaption* caption) : caption_(caption) {
  caption_->MouseTransparent = false;
  caption_->GetEvents()->AddHandlers({ceDestroying, ceMouse, ceMouseLeave, ceEnabledChanged}, this);
  caption_->GetTags().emplace_back(this);
  // Copied before UpdateFont first writes to the caption. A font given to the caption later is not
  // picked up: the next UpdateFont puts this copy back.
  normalFont_ = caption_->Font;
  if (TControlStyles* styles = caption_->GetStyles()) linkColor_ = styles->LinkFont.Color;
  UpdateFont();
}

void THyperlinkHelper::Dispose() {
  if (TFrameCaption* c = caption_) {
    caption_ = nullptr;
    if (c->Events) {
      auto& tags = c->Events->Tags;
      // Take the entry out before dropping it, so the list is consistent
      // while the last reference goes.
      auto it = std::find_if(tags.begin(), tags.end(), [this](const TRef<TRefObject>& t) { return t.Get() == this; });
      if (it != tags.end()) {
        TRef<TRefObject> keep = std::move(*it);
        tags.erase(it);
        keep.Detach();  // the reference Release is dropping right now
      }
    }
  }
  TEventHandler::Dispose();
}

void THyperlinkHelper::UpdateFont() {
  if (!caption_) return;
  TFontParams font = normalFont_;
  // Disabled wins over hot. hot_ is kept meanwhile, so enabling the caption under the pointer
  // brings the link look back.
  if (!caption_->IsEnabled()) {
    if (TControlStyles* styles = caption_->GetStyles()) font.Color = RGBRecOfARGB(styles->Shadow3D);
  } else if (hot_) {
    font.Color = linkColor_;
    font.Style = kUnderlineStyle;
  }
  caption_->SetFont(font, 0);
}

void THyperlinkHelper::SetHot(bool hot) {
  if (hot == hot_) return;
  hot_ = hot;
  UpdateFont();
}

void THyperlinkHelper::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  if (!caption_ || sender != caption_) return;
  switch (tag) {
    case ceDestroying:
      // Dispose then finds no caption and leaves the tag list alone.
      caption_ = nullptr;
      break;
    case ceEnabledChanged:
      UpdateFont();
      break;
    case ceMouse:
      if (!noHover_)
        if (auto* mouse = dynamic_cast<TMouseEx*>(data)) SetHot(caption_->ContainsPoint(mouse->X, mouse->Y));
      break;
    case ceMouseLeave:
      if (!noHover_) SetHot(false);
      break;
    default:
      break;
  }
}

void THyperlinkHelper::SetNoHover(bool value) {
  if (value == noHover_) return;
  noHover_ = value;
  if (!caption_) return;
  if (value) {
    // Pass-through takes effect only while hover is off, because a transparent caption could not
    // track the pointer.
    if (passThrough_) caption_->MouseTransparent = true;
    // Nothing updates the look while hover is off, so a hot caption cools.
    hot_ = false;
    UpdateFont();
    caption_->UpdateMouse();
  } else {
    caption_->MouseTransparent = false;
    UpdateFont();
  }
}

void THyperlinkHelper::SetPassThrough(bool value) {
  if (value == passThrough_) return;
  passThrough_ = value;
  if (value && noHover_) {
    // Flipped back so that SetNoHover does not return early and applies the transparency. With
    // hover on, the flag just waits for the next SetNoHover(true).
    noHover_ = false;
    SetNoHover(true);
  }
}

THyperlinkHelper* GetHyperlinkHelper(TFrameCaption* caption) {
  if (!caption) return nullptr;
  if (auto* helper = caption->FindTag<THyperlinkHelper>()) return helper;
  auto* helper = new THyperlinkHelper(caption);
  helper->Release();  // the caption's tag list holds it now
  return helper;
}
