/*
 * Supplies the base of a navigation bar, where choosing buttons works and the other operations
 * raise EAbstractError unless a derived bar overrides them, plus the shared factory slot.
 */
#include "show/CustomNavBar.h"

#include <algorithm>

namespace in_CustomNavBar {
[[noreturn]] void Abstract() { throw EAbstractError(u"Abstract Error"); }
}  // namespace in_CustomNavBar

void TCustomNavBar::Load(TRef<TIniFile>, const String&) { in_CustomNavBar::Abstract(); }

void TCustomNavBar::SetButtons(const std::vector<int32_t>& indexes, int32_t count) {
  // A count of 5 with 3 indexes keeps 3, and -1 keeps none.
  const size_t n = static_cast<size_t>(std::clamp<int64_t>(count, 0, static_cast<int64_t>(indexes.size())));
  Buttons.assign(indexes.begin(), indexes.begin() + static_cast<std::ptrdiff_t>(n));
}

void TCustomNavBar::MouseEvent(int32_t, uint8_t, int32_t, int32_t, uint8_t) { in_CustomNavBar::Abstract(); }
void TCustomNavBar::Update(double) { in_CustomNavBar::Abstract(); }
void TCustomNavBar::SetVolume(double) { in_CustomNavBar::Abstract(); }
void TCustomNavBar::SetMaxWidth(int32_t) { in_CustomNavBar::Abstract(); }
void TCustomNavBar::FitToHeight(int32_t) { in_CustomNavBar::Abstract(); }
void TCustomNavBar::SetScale(double) { in_CustomNavBar::Abstract(); }

TNavBarFactory& NavBarFactory() {
  // Built on the first call, so start-up code can assign it regardless of initialization order.
  static TNavBarFactory factory;
  return factory;
}
