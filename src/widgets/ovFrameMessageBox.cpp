#include "widgets/ovFrameMessageBox.h"

#include <algorithm>
#include <climits>

#include "app/ovIconUtils.h"
#include "forms/ovDrawFormServices.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"

int32_t MessageBoxMaxTextWidth = 420;

namespace {

// Every "&" goes: the box shows no accelerators.
void RemoveAmpersands(String& out, StringView text) {
  out.clear();
  out.reserve(text.size());
  for (char16_t c : text)
    if (c != u'&') out.push_back(c);
}

// What a line shows: no "&", and no line feed (one opens the line after a
// carriage return and line feed; fonts would draw it as a missing glyph).
void LineShownText(String& out, StringView text) {
  out.clear();
  out.reserve(text.size());
  for (char16_t c : text)
    if (c != u'&' && c != u'\n') out.push_back(c);
}

String WithoutAmpersands(StringView text) {
  String s;
  RemoveAmpersands(s, text);
  return s;
}

int32_t RoundUpEven(int64_t v) {
  v = std::clamp<int64_t>(v, 0, INT32_MAX - 1);
  return int32_t(v + (v & 1));
}

bool IsBlank(char16_t c) { return c <= 32; }

}  // namespace

void LoadStdIconImage(TMsgBoxImage& image, uint8_t kind) {
  static constexpr const char16_t* kNames[] = {nullptr,          u"dlg_error", u"dlg_warning", u"dlg_question",
                                               u"dlg_information", u"file",     u"folder"};
  image = TMsgBoxImage{};
  if (kind == 0 || kind >= std::size(kNames)) return;
  TIconInfo info = LoadIconInfo(kNames[kind], 0, 0);
  auto* bitmap = dynamic_cast<TImage*>(info.Image.Get());
  if (!bitmap) return;
  image.Bitmap = TRef<TImage>(bitmap);
  image.Width = info.Width;
  image.Height = info.Height;
}

TMessageBoxBatch::~TMessageBoxBatch() {
  if (--box_->layoutLocks_ == 0 && box_->layoutPending_) box_->Layout();
}

// ---- Construction

TFrameMessageBox* TFrameMessageBox::Create() {
  const uint8_t savedMode = FormDrawMode;
  FormDrawMode = 0;
  TRef<TFormServices> services;
  try {
    services = AllocFormServices(kFormKindDialog, false);
  } catch (...) {
    FormDrawMode = savedMode;
    throw;
  }
  FormDrawMode = savedMode;
  services->FormName = u"MessageBox";
  OV_ASSERT(services->RootControl != nullptr, u"Message box form without a root control");
  auto* box = TFormComponent::Create<TFrameMessageBox>(services->RootControl, false, true, true);
  box->Layout();
  // The form holds itself (its window's own count) until it is released;
  // the box reaches it through its services.
  services.Detach();
  return box;
}

void TFrameMessageBox::CreateContent() {
  TControlStyles* styles = GetStyles();
  TextPanel = CreateFramePanel(this, u"");
  ButtonRow = CreateFramePanel(this, u"");
  if (styles) {
    TextPanel->SetColor(styles->DlgFone);
    ButtonRow->SetColor(styles->DefFone);
  }
  Image = CreateFrameImage(TextPanel);
  Image->SetSize(0, 0);
  Owner->GetEvents()->AddHandler(ceResized, this);
}

void TFrameMessageBox::Dispose() {
  Buttons.clear();
  // The last line first: a frame leaves its parent's list in constant time
  // only from the end, and a message may have thousands of lines.
  std::vector<TFrameCaption*> lines = std::move(Lines);
  Lines.clear();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) (*it)->Release();
  Extras.clear();
  TFormComponent::Dispose();
}

void TFrameMessageBox::ChildRemoved(TFrameControl* child) {
  // Code that frees a panel must not leave the box pointing into it.
  if (child == TextPanel) {
    TextPanel = nullptr;
    Image = nullptr;
    Lines.clear();
    Extras.clear();
  }
  if (child == ButtonRow) {
    ButtonRow = nullptr;
    Buttons.clear();
  }
  TFormComponent::ChildRemoved(child);
}

// ---- Adding

TFrameButton* TFrameMessageBox::AddButton(StringView caption) {
  OV_ASSERT(ButtonFactoryHook != nullptr && ButtonRow, u"Message box without a button factory");
  auto* button = dynamic_cast<TFrameButton*>(ButtonFactoryHook(ButtonRow, u""));
  OV_ASSERT(button != nullptr, u"The button factory made no push button");
  button->SetWidthMode(smAtLeastDefault | smFitCaption);
  button->GetCaption()->SetText(WithoutAmpersands(caption));
  button->GetEvents()->AddHandler(ceClick, this);
  Buttons.push_back(button);
  Layout();
  return button;
}

TFrameButton* TFrameMessageBox::GetButton(int32_t index) const {
  return index >= 0 && index < int32_t(Buttons.size()) ? Buttons[size_t(index)] : nullptr;
}

int32_t TFrameMessageBox::AddControl(TFrameControl* control) {
  Extras.push_back(control);
  Layout();
  return int32_t(Extras.size()) - 1;
}

int32_t TFrameMessageBox::SetText(StringView text, StringView separator, int32_t maxWidth) {
  TMessageBoxBatch batch(this);
  while (!text.empty()) {
    const size_t cut = separator.empty() ? StringView::npos : text.find(separator);
    if (cut == StringView::npos) {
      BreakIntoLines(text, maxWidth);
      break;
    }
    BreakIntoLines(text.substr(0, cut), maxWidth);
    text.remove_prefix(cut + separator.size());
  }
  return int32_t(Lines.size());
}

TFrameCaption* TFrameMessageBox::AddTextLine(StringView text, int32_t maxWidth) {
  TMessageBoxBatch batch(this);
  TFrameCaption* last = BreakIntoLines(text, maxWidth);
  layoutPending_ = true;
  return last;
}

void TFrameMessageBox::UseCharWidthsOf(const TFontParams& font) {
  if (charWidthsSet_ && SameFontParams(charWidthsFont_, font) && SameColorPair(charWidthsFont_, font)) return;
  charWidthsSet_ = true;
  charWidths_.clear();
  asciiWidths_.fill(-1);
  charWidthsFont_ = font;
}

int32_t TFrameMessageBox::EstimatedWidth(TFrameCaption* caption, char32_t c, StringView unit) {
  if (c == U'&' || c == U'\n') return 0;  // not shown
  int32_t* slot = nullptr;
  if (c < asciiWidths_.size()) {
    slot = &asciiWidths_[c];
    if (*slot >= 0) return *slot;
  } else if (auto it = charWidths_.find(c); it != charWidths_.end()) {
    return it->second;
  }
  // The advance alone: two in a row less one, so that the overhangs of the
  // character's edges (counted once in a line's width) do not add up.
  int32_t w = 0;
  if (caption->Frame) {
    const String twice = String(unit) + String(unit);
    TRef<TTextElement> one = caption->Frame->CreateTextLayout(unit, 0, int32_t(unit.size()), caption->Font, 0);
    TRef<TTextElement> two = caption->Frame->CreateTextLayout(twice, 0, int32_t(twice.size()), caption->Font, 0);
    if (one && two) w = std::max(0, two->GetWidth() - one->GetWidth());
  }
  if (slot) *slot = w;
  else charWidths_.emplace(c, w);
  return w;
}

// A line is the longest run of the remaining text, cut before a word, whose
// shown width fits; a word wider than the limit keeps a line of its own. The
// cuts tried, longest first, are the end and every word start (a character
// above 32 after one of 32 or below). Widths of the candidates come from the
// sum of single-character advances; only candidates near the limit are
// shaped, and the line chosen is shaped once as the caption's text. When a
// shaped width strays from its estimate (ligatures, complex scripts), the
// rest of the part is broken on shaped widths alone, searching the cuts by
// doubling and halving.
TFrameCaption* TFrameMessageBox::BreakIntoLines(StringView text, int32_t maxWidth) {
  OV_ASSERT(TextPanel != nullptr, u"Message box without its text panel");
  const int32_t length = int32_t(std::min<size_t>(text.size(), INT32_MAX - 1));
  std::vector<int32_t> wordStarts;
  for (int32_t p = 1; p < length; ++p)
    if (!IsBlank(text[size_t(p)]) && IsBlank(text[size_t(p - 1)])) wordStarts.push_back(p);

  std::vector<int64_t> prefix;  // estimated width of text[0, i)
  bool exact = false;
  const int32_t slack = std::max(8, Scale(16));
  const int32_t tolerance = slack / 2;
  TFrameCaption* caption = nullptr;
  int32_t start = 0;
  do {
    caption = CreateFrameCaption(TextPanel, u"");
    caption->TextFilter = LineShownText;
    if (prefix.empty() && !exact) {
      UseCharWidthsOf(caption->Font);
      prefix.assign(size_t(length) + 1, 0);
      for (int32_t i = 0; i < length;) {
        char32_t c = text[size_t(i)];
        int32_t n = 1;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[size_t(i + 1)] >= 0xDC00 &&
            text[size_t(i + 1)] < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (text[size_t(i + 1)] - 0xDC00);
          n = 2;
        }
        const int32_t w = EstimatedWidth(caption, c, text.substr(size_t(i), size_t(n)));
        prefix[size_t(i + 1)] = prefix[size_t(i)] + w;
        if (n == 2) prefix[size_t(i + 2)] = prefix[size_t(i + 1)];
        i += n;
      }
    }
    // The candidate ends after start, ascending; the text's end is last.
    std::vector<int32_t> ends(std::upper_bound(wordStarts.begin(), wordStarts.end(), start), wordStarts.end());
    ends.push_back(length);

    int32_t shownEnd = -1, shownWidth = 0;
    auto show = [&](int32_t end) {
      if (end != shownEnd) {
        caption->SetText(text.substr(size_t(start), size_t(end - start)));
        shownWidth = caption->GetPreferredWidth();
        shownEnd = end;
      }
      return shownWidth;
    };
    auto estimate = [&](int32_t end) { return prefix[size_t(end)] - prefix[size_t(start)]; };
    auto strays = [&](int32_t end, int32_t w) {
      const int64_t d = int64_t(w) - estimate(end);
      return d > tolerance || d < -tolerance;
    };

    int32_t chosen = -1;
    if (!exact) {
      // Beyond the slack a candidate cannot fit; scan the rest from the
      // longest.
      int32_t k = int32_t(std::upper_bound(ends.begin(), ends.end(), int64_t(maxWidth) + slack,
                                           [&](int64_t limit, int32_t end) { return limit < estimate(end); }) -
                          ends.begin()) - 1;
      for (; k >= 0; --k) {
        const int32_t w = show(ends[size_t(k)]);
        if (strays(ends[size_t(k)], w)) {
          exact = true;
          break;
        }
        if (w <= maxWidth) {
          chosen = ends[size_t(k)];
          break;
        }
      }
      if (!exact && chosen < 0) {
        // Nothing fits: the first word alone.
        if (strays(ends[0], show(ends[0]))) exact = true;
        else chosen = ends[0];
      }
    }
    if (exact && chosen < 0) {
      // A longer cut never shows narrower (advances are not negative and
      // nothing shapes across the blanks before a cut), so the longest cut
      // that fits is found by doubling steps from the shortest, then halving.
      const int32_t n = int32_t(ends.size());
      int32_t fit = -1, over = n;
      if (show(ends[0]) <= maxWidth) {
        fit = 0;
        for (int32_t step = 1; fit < n - 1; step *= 2) {
          const int32_t i = int32_t(std::min<int64_t>(int64_t(fit) + step, n - 1));
          if (show(ends[size_t(i)]) <= maxWidth) {
            fit = i;
          } else {
            over = i;
            break;
          }
        }
        while (over - fit > 1) {
          const int32_t mid = fit + (over - fit) / 2;
          if (show(ends[size_t(mid)]) <= maxWidth) fit = mid;
          else over = mid;
        }
      }
      chosen = ends[size_t(std::max(fit, 0))];
      show(chosen);
    }
    caption->SetSize(shownWidth, caption->GetPreferredHeight(shownWidth));
    Lines.push_back(caption);
    start = chosen;
  } while (start < length);
  layoutPending_ = true;
  return caption;
}

void TFrameMessageBox::SetIconImage(TFrameImage* imageControl, const TMsgBoxImage& image, bool owned) {
  if (!imageControl) return;
  if (!image.Bitmap) {
    imageControl->SetImage(nullptr, false, 0);
    imageControl->SetSize(0, 0);
  } else {
    TImage* bitmap = image.Bitmap.Get();
    imageControl->SetImage(bitmap, owned, 0);
    const int32_t bw = bitmap->Width(), bh = bitmap->Height();
    if (image.Width > 0 && image.Height > 0 && (image.Width != bw || image.Height != bh) && bw > 0 && bh > 0) {
      imageControl->SetDrawParams({0, 0}, {0, 0}, {float(image.Width) / float(bw), 0},
                                  {0, float(image.Height) / float(bh)});
      imageControl->SetSize(image.Width, image.Height);
    }
  }
  Layout();
}

// ---- Layout

void TFrameMessageBox::Layout() {
  if (layoutLocks_ > 0 || !TextPanel || !ButtonRow) {
    layoutPending_ = true;
    return;
  }
  layoutPending_ = false;
  const int64_t s8 = Scale(8), s10 = Scale(10), s15 = Scale(15), s16 = Scale(16), s24 = Scale(24);
  int64_t minWidth = s10 + s10 + (int64_t(Buttons.size()) - 1) * s8;
  for (TFrameButton* b : Buttons) minWidth += b->Width;

  int64_t textHeight = 0, textWidth = 0;
  for (TFrameCaption* line : Lines) {
    textHeight += line->Height;
    textWidth = std::max<int64_t>(textWidth, line->Width);
  }
  int64_t textX, contentHeight;
  const int32_t iconW = Image ? Image->Width : 0, iconH = Image ? Image->Height : 0;
  if (iconW <= 0) {
    textX = s16;
    contentHeight = textHeight;
  } else {
    contentHeight = std::max<int64_t>(iconH, textHeight);
    Image->SetPosition(int32_t(s24), int32_t(s24 + (contentHeight - iconH) / 2));
    textX = s24 + iconW + s16;
  }
  int64_t y = s24 + (contentHeight - textHeight) / 2;
  for (TFrameCaption* line : Lines) {
    line->SetPosition(int32_t(textX), int32_t(std::min<int64_t>(y, INT32_MAX)));
    y += line->Height;
  }
  if (!Extras.empty()) {
    contentHeight += 1;
    for (TFrameControl* extra : Extras) {
      extra->SetPosition(int32_t(textX), int32_t(std::min<int64_t>(s24 + s15 + contentHeight, INT32_MAX)));
      textWidth = std::max<int64_t>(textWidth, extra->Width);
      contentHeight += extra->Height;
    }
  }
  const int32_t width = RoundUpEven(std::max({textX + textWidth + s16, minWidth, int64_t(Scale(250))}));
  const int32_t height = RoundUpEven(contentHeight + s24 + s24);
  TextPanel->SetBounds({0, 0, width, height});

  const int32_t rowHeight = Buttons.empty() ? 0 : 2 * Buttons[0]->Height;
  ButtonRow->SetBounds({0, height, width, int32_t(std::min<int64_t>(int64_t(height) + rowHeight, INT32_MAX))});
  int64_t x = width - s10;
  for (auto it = Buttons.rbegin(); it != Buttons.rend(); ++it) {
    TFrameButton* b = *it;
    x -= b->Width;
    b->SetPosition(int32_t(x), (rowHeight - b->Height) / 2);
    x -= s8;
  }
  const int32_t bottom = ButtonRow->GetBounds().Bottom;
  SetSize(width, bottom);
  if (Services && Services->RootControl && (Owner->Width != width || Owner->Height != bottom))
    Services->SetClientSize(width, bottom);
}

void TFrameMessageBox::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  TFormComponent::HandleEvent(sender, tag, data);
  if (tag == ceResized && sender == Owner) {
    Layout();
  } else if (tag == ceClick) {
    const auto it = std::find(Buttons.begin(), Buttons.end(), sender);
    if (it == Buttons.end()) return;
    Clicked = int32_t(it - Buttons.begin());
    if (Services) Services->EndModal(1);
  }
}

// ---- The dialog

int32_t FrameMessageBox(TFormServices* owner, StringView text, StringView caption,
                        std::span<const String> buttons, const TMsgBoxImage& image, int32_t defaultIndex,
                        int32_t cancelIndex) {
  bool checked = false;
  return FrameMessageBoxEx(owner, text, caption, u"", buttons, checked, image, defaultIndex, cancelIndex);
}

void InstallFrameMessageBox() {
  FrameMessageBoxHook() = [](TFormServices* owner, StringView text, StringView caption,
                             const std::vector<String>& buttons, uint8_t iconKind) {
    TMsgBoxImage image;
    LoadStdIconImage(image, iconKind);
    const int32_t last = buttons.empty() ? 0 : static_cast<int32_t>(buttons.size()) - 1;
    return FrameMessageBox(owner, text, caption, buttons, image, 0, last);
  };
}

int32_t FrameMessageBoxEx(TFormServices* owner, StringView text, StringView caption, StringView checkText,
                          std::span<const String> buttons, bool& checked, const TMsgBoxImage& image,
                          int32_t defaultIndex, int32_t cancelIndex) {
  TFrameMessageBox* box = TFrameMessageBox::Create();
  TRef<TFormServices> services(box->Services);
  // The form's own count, taken over by this call.
  services->Release();
  int32_t result = cancelIndex;
  TFrameCheckBox* checkBox = nullptr;
  {
    TMessageBoxBatch batch(box);
    services->SetCaption(String(caption));
    services->FreeOnClose = 0;
    if (!checkText.empty() && CheckBoxFactoryHook) {
      checkBox = dynamic_cast<TFrameCheckBox*>(CheckBoxFactoryHook(box->TextPanel, u""));
      if (checkBox) {
        checkBox->GetCaption()->SetText(WithoutAmpersands(checkText));
        checkBox->SetChecked(checked);
        box->AddControl(checkBox);
      }
    }
    // The caller's image keeps its own reference: the control takes one of
    // its own.
    box->SetIconImage(box->Image, image, false);
    for (size_t i = 0; i < buttons.size(); ++i) {
      TFrameButton* b = box->AddButton(buttons[i]);
      if (int32_t(i) == defaultIndex) {
        b->SetDefault(true);
        b->SetFocus();
      } else if (int32_t(i) == cancelIndex) {
        b->SetCancel(true);
      }
    }
    if (buttons.empty()) {
      TFrameButton* b = box->AddButton(u"Ok");
      if (defaultIndex == 0) {
        b->SetDefault(true);
        b->SetFocus();
      }
    }
    if (box->Buttons.size() == 1) box->Buttons[0]->SetCancel(true);
    int32_t maxWidth = MessageBoxMaxTextWidth;
    if (maxWidth != INT32_MAX) {
      TControlStyles* styles = box->GetStyles();
      maxWidth = RoundHalfEven32(double(maxWidth) * (styles ? styles->ScaleX : 1.0));
    }
    // Every part after a carriage return, the last one too, is a line of
    // its own; a line feed after the return stays at the next part's start.
    size_t from = 0;
    for (;;) {
      const size_t cr = text.find(u'\r', from);
      box->AddTextLine(text.substr(from, cr == StringView::npos ? StringView::npos : cr - from), maxWidth);
      if (cr == StringView::npos) break;
      from = cr + 1;
    }
  }
  TRect ownerBounds{};
  if (owner && owner->IsVisible()) {
    owner->GetBoundsRect(ownerBounds);
    services->CenterInRect(ownerBounds);
  } else {
    services->CenterOnWorkArea();
  }
  box->Clicked = -1;
  if (services->RunModal(owner)) result = box->Clicked;
  if (checkBox) checked = checkBox->IsChecked();
  box->Release();
  services.Reset();
  return result;
}
