// Shared pieces of the widget tests: a list on the control fixture's root,
// filled from a short description, and helpers to read its focus.
#pragma once

#include <string>

#include "forms/ControlFakes.h"
#include "widgets/ovFrameList.h"

namespace widget_test {

// "a,-,!b,c": text items, "-" a divider, a leading "!" a disabled item.
inline void FillList(TFrameList* list, const std::string& desc) {
  size_t start = 0;
  while (start <= desc.size()) {
    size_t end = desc.find(',', start);
    if (end == std::string::npos) end = desc.size();
    std::string part = desc.substr(start, end - start);
    if (part == "-") {
      list->InsertDivider(list->GetCount(), -1);
    } else if (!part.empty()) {
      const bool disabled = part[0] == '!';
      TFrameListItem* item = list->AddTextItem(FromUTF8(disabled ? part.substr(1) : part));
      if (disabled) item->SetEnabled(false);
    }
    start = end + 1;
  }
}

inline int FocusedIndex(TFrameList* list) {
  TFrameListItem* f = list->GetFocusedItem();
  return f ? f->ItemIndex : -1;
}

}  // namespace widget_test
