/*
 * Stacks lines of props from top to bottom on a content panel and scrolls by moving that panel.
 * ColumnX turns a line's format into column edges, Layout fits the props between them, and
 * Relayout stacks the lines, sizes the panel and decides whether the bar is shown. A shown bar
 * narrows the lines, so a change of that decision starts a second pass. The scroll offset is the
 * negated y of Panel: the bar, the wheel and focus changes set it, and UpdateScrollBar brings the
 * bar in step with it.
 */
#include "widgets/ovFrameOptionsList.h"

#include <algorithm>
#include <cmath>

#include "app/ovInputTypes.h"
#include "foundation/ovNumeric.h"
#include "foundation/udTypes.h"

// ---- Line

TOptionsLine::TOptionsLine(TDrawFrame* frame) : TFramePanel(frame) {
  Clock = [] { return uint32_t(TickCount64()); };
}

bool TOptionsLine::ContainsPoint(int32_t, int32_t) { return false; }

void TOptionsLine::DoUpdate() {
  // The unsigned difference stays right when the 32-bit clock wraps: a start of 0xFFFFFFF0 and a
  // reading of 0x10 give 32. The test is strict, so even a delay of 0 waits for a later reading.
  if (Clock() - RevealStart > RevealDelay) {
    SetShown(RevealTarget);
    // A hidden line takes no height, so the lines below have to move.
    if (List) List->Relayout(0);
  } else {
    QueueUpdate();
  }
}

void TOptionsLine::Reveal(bool shown, uint32_t delayMs) {
  RevealStart = Clock();
  RevealDelay = delayMs;
  RevealTarget = shown;
  QueueUpdate();
}

// Lays out this line alone. The lines below, the panel height and the scroll bar follow at the
// next Relayout, so the list needs one after the last props are added.
TOptionsProp* TOptionsLine::AddProp(TPropMaker maker, StringView text, StringView valueText) {
  TOptionsProp* prop = maker(CreateChildFrame());
  prop->Line = this;
  prop->RadioGroup = RadioGroup;
  // The text goes first: a combo prop builds its items from it, and an index given as the value is
  // looked up in those items.
  if (!text.empty()) prop->SetText(text);
  if (!valueText.empty()) prop->SetValueText(valueText);
  Props.push_back(prop);
  Layout();
  return prop;
}

void TOptionsLine::Layout() {
  const int32_t n = static_cast<int32_t>(Props.size());
  const size_t count = static_cast<size_t>(n);
  std::vector<int32_t> x(count + 1), w(count), h(count);
  // One edge more than there are props, so the last prop has a right end too.
  for (int32_t i = 0; i <= n; ++i) x[size_t(i)] = List ? List->ColumnX(this, i) : 0;
  int32_t lineHeight = 0, widest = 0;
  for (int32_t i = 0; i < n; ++i) {
    TOptionsProp* p = Props[size_t(i)];
    if (List) {
      w[size_t(i)] = x[size_t(i) + 1] - x[size_t(i)] - p->MarginLeft - p->MarginRight;
    } else {
      w[size_t(i)] = p->GetPreferredWidth();
    }
    // The height is asked for after the width is known, because a control's preferred height may
    // depend on it.
    h[size_t(i)] = p->GetPreferredHeight(w[size_t(i)]);
    lineHeight = std::max(lineHeight, p->MarginTop + p->MarginBottom + h[size_t(i)]);
    widest = std::max(widest, w[size_t(i)] + p->MarginLeft + p->MarginRight);
  }
  SetSize(List ? List->AvailableWidth() : widest, lineHeight);
  // Relayout puts the line InsetLeft to the left of the panel's origin; adding the inset here
  // brings the props back to the panel's edge.
  const int32_t inset = List ? List->InsetLeft : 0;
  for (int32_t i = 0; i < n; ++i) {
    TOptionsProp* p = Props[size_t(i)];
    const int32_t px = inset + x[size_t(i)] + p->MarginLeft;
    // Centres the prop together with its margins. In a line of 40, a prop of 20 with margins of 4
    // and 4 leaves 12 spare, so its top is 6 + 4 = 10.
    const int32_t py = (lineHeight - (p->MarginTop + p->MarginBottom + h[size_t(i)])) / 2 + p->MarginTop;
    p->SetBounds(TRect{px, py, px + w[size_t(i)], py + h[size_t(i)]});
  }
}

// ---- List

TFrameOptionsList* TFrameOptionsList::Create(TFrameControl* owner) {
  return TFormComponent::Create<TFrameOptionsList>(owner, false, true, true);
}

void TFrameOptionsList::Dispose() {
  TFormComponent::Dispose();
  Formats.clear();
}

void TFrameOptionsList::CreateContent() {
  Panel = CreateFramePanel(this, u"");
  Panel->SetName(u"content");
  Panel->GetEvents()->AddHandlers({ceMouse, ceFocusedChildChanged}, this);
  GetEvents()->AddHandler(ceMouse, this);
  TOptionsLineFormat* f = GetFormat(0);
  f->Columns = {ScaleX(12)};
  f->Monotonic = true;
  ClickUnfocuses = true;
}

// New children go onto the content panel so that they scroll with it. Before the panel exists, and
// while the bar is being made, they go onto the list's own frame.
TDrawFrame* TFrameOptionsList::CreateChildFrame() {
  if (Panel && !ownFrames_) return Panel->CreateChildFrame();
  return TFormComponent::CreateChildFrame();
}

TFrameScrollBar* TFrameOptionsList::CreateScrollBar() {
  ownFrames_ = true;
  TFrameScrollBar* bar = nullptr;
  try {
    if (ScrollBarFactory) bar = ScrollBarFactory(this, 2, u"");
    else if (ScrollBarFactoryHook) bar = ScrollBarFactoryHook(this, 2, u"");
  } catch (...) {
    // With the flag left set, later lines would land outside the panel and stay put while it
    // scrolls.
    ownFrames_ = false;
    throw;
  }
  ownFrames_ = false;
  if (bar) bar->AcceptsWheel = 0;
  return bar;
}

TOptionsLineFormat* TFrameOptionsList::GetFormat(int32_t index) {
  if (index < 0) return nullptr;
  // Skipped indexes stay null until asked for. Growth moves the references, not the formats, so
  // pointers handed out earlier remain good.
  if (size_t(index) >= Formats.size()) Formats.resize(size_t(index) + 1);
  if (!Formats[size_t(index)]) Formats[size_t(index)] = MakeRef<TOptionsLineFormat>();
  return Formats[size_t(index)].Get();
}

bool TFrameOptionsList::ScrollBarShown() const { return ScrollBar && ScrollBar->IsShown(); }

int32_t TFrameOptionsList::AvailableWidth() const { return Width - (ScrollBarShown() ? ScrollBar->Width : 0); }

// Gives the left edge of column i, at most the usable width w; an index past the format's columns
// gives w, or 0 for column 0. With columns 12, 200, 150, Monotonic set and w = 400, the edges are
// 12, 150, 150 and 400.
int32_t TFrameOptionsList::ColumnX(const TOptionsLine* line, int32_t i) {
  const int32_t w = AvailableWidth() - InsetLeft - InsetRight;
  const TOptionsLineFormat* f = GetFormat(line->FormatIndex);
  if (!f || i >= static_cast<int32_t>(f->Columns.size())) return i >= 1 ? w : 0;
  int32_t x = std::min(f->Columns[size_t(i)], w);
  if (f->Monotonic)
    for (size_t j = size_t(i); j < f->Columns.size(); ++j) x = std::min(x, f->Columns[j]);
  return x;
}

TOptionsLine* TFrameOptionsList::AddLine(int32_t formatIndex) {
  return InsertLine(static_cast<int32_t>(Lines.size()), formatIndex);
}

TOptionsLine* TFrameOptionsList::InsertLine(int32_t position, int32_t formatIndex) {
  const int32_t count = static_cast<int32_t>(Lines.size());
  position = std::clamp(position, 0, count);
  // A line without props has height 0. The spacer turns an empty last line into a gap of 8 plus
  // the prop's margins once another line is added.
  if (!Lines.empty() && Lines.back()->Props.empty()) Lines.back()->AddProp(MakeSpacerProp, u"", u"");
  auto* line = new TOptionsLine(CreateChildFrame());
  line->List = this;
  line->SetColor(LineColor);
  line->AcceptsWheel = 0;
  line->FormatIndex = formatIndex;
  line->RadioGroup = CurrentGroup;
  Lines.insert(Lines.begin() + position, line);
  for (size_t i = size_t(position); i < Lines.size(); ++i) Lines[i]->IndexInList = static_cast<int32_t>(i);
  Relayout(position);
  return line;
}

TOptionsLine* TFrameOptionsList::LastLine() { return Lines.empty() ? AddLine(0) : Lines.back(); }

int32_t TFrameOptionsList::Relayout(int32_t first) {
  const int32_t count = static_cast<int32_t>(Lines.size());
  int32_t y = InsetTop;
  // The lines above first are taken as already placed; a caller that changed one of them must
  // start at or before it.
  if (first < 1) {
    first = 0;
  } else {
    first = std::min(first, count);
    const TOptionsLine* above = Lines[size_t(first) - 1];
    y = above->GetPosition().Y + above->Height;
  }
  for (int32_t i = first; i < count; ++i) {
    TOptionsLine* line = Lines[size_t(i)];
    line->Layout();
    line->SetPosition(-InsetLeft, y);
    if (line->IsShown()) y += line->Height;
  }
  if (!Panel) return y + InsetBottom;
  if (!ScrollBarShown()) Panel->SetPosition(InsetLeft, 0);
  // At least as high as the list, so the panel covers the view and the scroll range is not
  // negative.
  Panel->SetSize(AvailableWidth() - InsetLeft - InsetRight, std::max(y + InsetBottom, Height));
  const int32_t h = y + InsetBottom;
  const bool needed = h > Height && !NoScrollBar;
  if (needed != ScrollBarShown()) {
    if (needed) {
      if (!ScrollBar) {
        ScrollBar = CreateScrollBar();
        if (!ScrollBar) return h;
        ScrollBar->GetEvents()->AddHandler(ceChanged, this);
      }
      ScrollBar->SetShown(true);
    } else {
      ScrollBar->SetShown(false);
      Panel->SetPosition(InsetLeft, 0);
    }
    // Showing or hiding the bar changed the available width, and with it columns and heights, so
    // the lines are laid out again from the top.
    const int32_t again = Relayout(0);
    UpdateScrollBar();
    return again;
  }
  if (needed) UpdateScrollBar();
  return h;
}

int32_t TFrameOptionsList::ScrollRange() const { return Panel ? Panel->Height - Height : 0; }

void TFrameOptionsList::UpdateScrollBar() {
  if (!ScrollBar) return;
  // The bar's own size constraint gives its thickness.
  ScrollBar->SetSize(0, Height);
  // The qualified call places the control; the bar's own SetPosition sets the scroll position.
  ScrollBar->TFrameControl::SetPosition(Width - ScrollBar->Width, 0);
  // Past this point the range is above 0, so the divisions below are sound.
  if (!ScrollBarShown() || !Panel || Panel->Height <= Height) return;
  const int32_t range = ScrollRange();
  int32_t offset = -Panel->GetPosition().Y;
  // The content may have shrunk while scrolled: with a range of 300, an offset of 350 is pulled
  // back to 300.
  if (offset > range) {
    offset = range;
    Panel->SetPosition(Panel->GetPosition().X, -range);
  }
  // Position and steps are fractions of the range, the second value the visible share. A panel of
  // 800 in a list of 200, scrolled by 150, gives 150 / 600 = 0.25 and 200 / 800 = 0.25.
  ScrollBar->SetPosition(float(double(offset) / range), float(double(Height) / Panel->Height), false);
  ScrollBar->SetSmallChange(float(double(ScaleY(32)) / range));
  ScrollBar->SetLargeChange(float(double(Height) / range));
}

void TFrameOptionsList::ScrollLineIntoView(TOptionsLine* line) {
  if (!line || !ScrollBarShown() || !Panel) return;
  TRect r{};
  if (line->FocusRect) line->FocusRect(r, line);
  else r = line->GetBounds();
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  const int32_t py = Panel->GetPosition().Y;
  // Moves the panel no further than needed. In a list of 200 with the panel at 0, a line from 230
  // to 260 puts the panel at -60. The top is tested first, so a line cut off above is aligned by
  // its top.
  if (py + r.Top < 0) Panel->SetPosition(Panel->GetPosition().X, -r.Top);
  else if (py + r.Bottom > Height) Panel->SetPosition(Panel->GetPosition().X, Height - r.Bottom);
  UpdateScrollBar();
}

void TFrameOptionsList::UncheckRadioGroup(int32_t group, TOptionsProp* except) {
  for (TOptionsLine* line : Lines)
    for (TOptionsProp* p : line->Props) {
      // Groups are compared by number across the whole list; lines made while CurrentGroup is
      // unchanged share one group.
      if (p == except || p->RadioGroup != group) continue;
      if (auto* radio = dynamic_cast<TFrameRadioButton*>(p->Control)) radio->SetChecked(false);
    }
}

void TFrameOptionsList::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  if (tag == ceChanged && sender == ScrollBar && ScrollBarShown() && Panel) {
    const int32_t range = ScrollRange();
    // A bar at 0.5 over a range of 300 scrolls by 150.
    const int32_t offset = range < 1 ? 0 : RoundHalfEven32(double(range) * ScrollBar->Position);
    Panel->SetPosition(InsetLeft, -offset);
  } else if (tag == ceMouse && Panel && (sender == Panel || sender == this)) {
    if (auto* mouse = dynamic_cast<TMouseEx*>(data)) {
      if (mouse->Kind == mkPress && mouse->Button == mbLeft && ClickUnfocuses) {
        Panel->SetFocusedChild(nullptr);
        Panel->SetFocus();
      } else if (mouse->Kind == mkWheel && ScrollBarShown() && ScrollRange() >= 1) {
        const int32_t range = ScrollRange();
        double step;
        if (mouse->Wheel.Flag) {
          TControlStyles* styles = GetStyles();
          step = double(GetWheelPixelDeltaY(mouse->Wheel, this)) * (styles ? styles->ScaleY : 1.0);
        } else {
          step = double(GetWheelDelta(mouse->Wheel)) * ScaleY(32);
        }
        // A positive step scrolls towards the top: from offset 100, a step of 32 wants 68. The
        // result is held within the range, and a non-finite one counts as 0.
        const double wanted = double(-Panel->GetPosition().Y) - step;
        const int32_t offset = RoundHalfEven32(std::clamp(std::isfinite(wanted) ? wanted : 0.0, 0.0, double(range)));
        Panel->SetPosition(Panel->GetPosition().X, -offset);
        UpdateScrollBar();
        UpdateMouse();
      }
    }
  } else if (tag == ceFocusedChildChanged && sender == Panel) {
    ScrollLineIntoView(dynamic_cast<TOptionsLine*>(Panel->FocusedChild));
  }
  TFormComponent::HandleEvent(sender, tag, data);
}

void TFrameOptionsList::Resized() {
  if (ScrollBar) UpdateScrollBar();
  Relayout(0);
  if (ClipToSelf && Frame) Frame->SetClip(TRect{0, 0, Width, Height}, true);
  TFormComponent::Resized();
}

void TFrameOptionsList::ActiveChanged() {
  if (Active && Panel) ScrollLineIntoView(dynamic_cast<TOptionsLine*>(Panel->FocusedChild));
  TFormComponent::ActiveChanged();
}
