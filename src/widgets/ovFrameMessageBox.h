// The player's own message box: a self-drawn modal form with an optional
// icon at the left, the message broken into lines no wider than a limit, an
// optional check box under the text and a row of push buttons at the bottom
// right. FrameMessageBoxEx shows one and returns the index of the button
// that closed it (the cancel index when the form was closed otherwise).
// The step-by-step form (Create, the adders, Layout) serves callers that
// run the box themselves. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "forms/ovCommFrameControls.h"
#include "forms/ovFormServices.h"
#include "forms/ovFrameCaption.h"
#include "imaging/ovImage.h"

// An icon and the size at which it is shown (0 or less: its own size).
struct TMsgBoxImage {
  TRef<TImage> Bitmap;
  int32_t Width = 0, Height = 0;
};

// The widest text line (96-DPI pixels) before it is broken; INT32_MAX
// means no limit.
extern int32_t MessageBoxMaxTextWidth;

// Standard icon kinds: 0 none, 1 error, 2 warning, 3 question,
// 4 information, 5 file, 6 folder. Any other kind gives no bitmap.
void LoadStdIconImage(TMsgBoxImage& image, uint8_t kind);

class TFrameMessageBox : public TFormComponent {
 public:
  // Use Create (a form of its own) or TFormComponent::Create on a root.
  explicit TFrameMessageBox(TFrameControl* owner) : TFormComponent(owner) {}
  // A box on a new dialog form (drawn through GDI), laid out, not shown.
  // The caller holds the form's count: it releases Services when done.
  static TFrameMessageBox* Create();

  void Dispose() override;
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void CreateContent() override;

  TFrameButton* AddButton(StringView caption);
  // Nil outside the list.
  TFrameButton* GetButton(int32_t index) const;
  // Adds the parts of text between separators as lines; the line count.
  int32_t SetText(StringView text, StringView separator, int32_t maxWidth);
  // Adds text broken into lines of at most maxWidth pixels (a word wider
  // than that keeps a line of its own); the last caption made.
  TFrameCaption* AddTextLine(StringView text, int32_t maxWidth);
  // Places a control (such as a check box) under the text; its index.
  int32_t AddControl(TFrameControl* control);
  void SetIconImage(TFrameImage* imageControl, const TMsgBoxImage& image, bool owned);
  void Layout();

  TFramePanel* TextPanel = nullptr;  // icon, lines and extras; dialog colour
  TFramePanel* ButtonRow = nullptr;  // the buttons; default background
  std::vector<TFrameButton*> Buttons;
  TFrameImage* Image = nullptr;
  std::vector<TFrameCaption*> Lines;
  std::vector<TFrameControl*> Extras;
  int32_t Clicked = -1;

 protected:
  void ChildRemoved(TFrameControl* child) override;

 private:
  friend class TMessageBoxBatch;
  // The breaking of one part: appends its lines.
  TFrameCaption* BreakIntoLines(StringView text, int32_t maxWidth);
  // Forgets the advances when the line font changed.
  void UseCharWidthsOf(const TFontParams& font);
  int32_t EstimatedWidth(TFrameCaption* caption, char32_t c, StringView unit);

  // While above 0, additions do not lay the box out (one layout at the end).
  int32_t layoutLocks_ = 0;
  bool layoutPending_ = false;
  // Advances of single characters in the line font, for estimates (-1:
  // not measured yet).
  std::array<int32_t, 256> asciiWidths_{};
  std::unordered_map<char32_t, int32_t> charWidths_;
  TFontParams charWidthsFont_;
  bool charWidthsSet_ = false;
};

// Holds the box's layout until the end of the scope, then lays it out once.
class TMessageBoxBatch {
 public:
  explicit TMessageBoxBatch(TFrameMessageBox* box) : box_(box) { ++box_->layoutLocks_; }
  ~TMessageBoxBatch();
  TMessageBoxBatch(const TMessageBoxBatch&) = delete;
  TMessageBoxBatch& operator=(const TMessageBoxBatch&) = delete;

 private:
  TFrameMessageBox* box_;
};

int32_t FrameMessageBox(TFormServices* owner, StringView text, StringView caption,
                        std::span<const String> buttons, const TMsgBoxImage& image, int32_t defaultIndex,
                        int32_t cancelIndex);
int32_t FrameMessageBoxEx(TFormServices* owner, StringView text, StringView caption, StringView checkText,
                          std::span<const String> buttons, bool& checked, const TMsgBoxImage& image,
                          int32_t defaultIndex, int32_t cancelIndex);

// Fills FrameMessageBoxHook (forms) with FrameMessageBox: the icon of the
// standard kind, the first button the default, the last the cancel button.
void InstallFrameMessageBox();
