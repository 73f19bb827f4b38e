// The options list: a vertical stack of lines, each holding props laid out
// in columns, inside a content panel that scrolls with its own vertical bar
// and the wheel; the focused line is kept in view and radio buttons of one
// group stay exclusive across lines. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "forms/ovCommFrameControls.h"
#include "forms/ovFormServices.h"
#include "forms/ovFrameCaption.h"
#include "widgets/ovFrameOptionsProps.h"

class TFrameOptionsList;

// Column positions of the lines that use a format.
class TOptionsLineFormat : public TRefObject {
 public:
  std::vector<int32_t> Columns;
  // Each column position is the smallest of itself and all later ones.
  bool Monotonic = false;
};

class TOptionsLine : public TFramePanel {
 public:
  using TFocusRectFunction = std::function<void(TRect& rect, TOptionsLine* line)>;
  using TClock = std::function<uint32_t()>;

  explicit TOptionsLine(TDrawFrame* frame);

  void DoUpdate() override;
  bool ContainsPoint(int32_t x, int32_t y) override;

  // Makes a prop through maker; a non-empty text and value text are set on
  // it; it is appended and the line laid out.
  TOptionsProp* AddProp(TPropMaker maker, StringView text, StringView valueText);
  // Shows or hides the line once delayMs have passed (checked on updates).
  void Reveal(bool shown, uint32_t delayMs);
  // Lays the props out in their columns and sizes the line.
  void Layout();

  TFrameOptionsList* List = nullptr;
  int32_t IndexInList = 0;
  std::vector<TOptionsProp*> Props;
  uint32_t RevealStart = 0;
  uint32_t RevealDelay = 0;
  bool RevealTarget = true;
  TFocusRectFunction FocusRect;
  int32_t FormatIndex = 0;
  int32_t RadioGroup = 0;
  TClock Clock;
};

class TFrameOptionsList : public TFormComponent {
 public:
  using TScrollBarMaker = std::function<TFrameScrollBar*(TFrameControl* parent, uint8_t kind, StringView name)>;

  // Made through TFormComponent::Create (not fitted; content built; focus
  // taken): Create(owner).
  static TFrameOptionsList* Create(TFrameControl* owner);

  void Dispose() override;
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void Resized() override;
  void ActiveChanged() override;
  TDrawFrame* CreateChildFrame() override;
  void CreateContent() override;
  virtual TFrameScrollBar* CreateScrollBar();

  TOptionsLine* AddLine(int32_t formatIndex);
  TOptionsLine* InsertLine(int32_t position, int32_t formatIndex);
  TOptionsLine* LastLine();
  // Made on first use; nil for a negative index.
  TOptionsLineFormat* GetFormat(int32_t index);
  // Lays the lines out from firstLine; returns the content height.
  int32_t Relayout(int32_t firstLine);

  // Column x of prop i of line (see the layout rules).
  int32_t ColumnX(const TOptionsLine* line, int32_t i);
  // The width lines get: the list width less a shown scroll bar.
  int32_t AvailableWidth() const;
  bool ScrollBarShown() const;
  void ScrollLineIntoView(TOptionsLine* line);
  void UpdateScrollBar();
  // Unchecks the radio buttons of group other than except's.
  void UncheckRadioGroup(int32_t group, TOptionsProp* except);

  std::vector<TOptionsLine*> Lines;
  int32_t CurrentGroup = 0;
  TFramePanel* Panel = nullptr;
  TFrameScrollBar* ScrollBar = nullptr;
  std::vector<TRef<TOptionsLineFormat>> Formats;
  bool ClipToSelf = false;
  bool ClickUnfocuses = false;
  TScrollBarMaker ScrollBarFactory;
  bool NoScrollBar = false;
  int32_t InsetLeft = 0, InsetTop = 0, InsetRight = 0, InsetBottom = 0;
  uint32_t LineColor = 0;

 protected:
  explicit TFrameOptionsList(TFrameControl* owner) : TFormComponent(owner) {}
  friend class TFormComponent;

 private:
  int32_t ScrollRange() const;
  bool ownFrames_ = false;  // while the bar is made: children on the list's own frame
};
