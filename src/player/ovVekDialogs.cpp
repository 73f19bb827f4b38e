#include "player/ovVekDialogs.h"

#include <algorithm>
#include <vector>

#include "foundation/ovCaseFolding.h"
#include "render/DrawManager3D3.h"

namespace {

constexpr char16_t kListedKey[] = u"custom_dialog";

// The number of a key named "custom_dialog" + decimal digits, 0 for any
// other name or a number that does not fit.
int32_t ListedDialogNumber(const TIniItem* item) {
  const String name = TIniItem::GetName(item);
  const size_t prefix = std::char_traits<char16_t>::length(kListedKey);
  if (name.size() <= prefix || !SameTextFolded(StringView(name).substr(0, prefix), kListedKey)) return 0;
  int64_t n = 0;
  for (size_t i = prefix; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + (c - u'0');
    if (n > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(n);
}

// The number of the listed dialog called name, 0 when none. The listed
// count may be anything up to 2^31 - 1: the candidates are the keys "Main"
// has, so the search costs what the section holds.
int32_t ListedDialog(TIniList* main, const String& name) {
  const int32_t count = TIniItem::AsInteger(TIniList::FindItem(main, u"opt_customdialogscount"), 0);
  if (!main || count <= 0) return 0;
  std::vector<int32_t> numbers;
  for (TIniItem* item : main->Items) {
    const int32_t n = ListedDialogNumber(item);
    if (n >= 1 && n <= count) numbers.push_back(n);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (int32_t n : numbers) {
    // The key exactly as the list names it (the last of equal keys counts).
    const TIniItem* key = TIniList::FindItemIndexed(main, kListedKey, n);
    if (key && SameTextFolded(TIniItem::GetString(key), name)) return n;
  }
  return 0;
}

String NumberedDialogSection(int32_t n) { return u"dialog_" + FromASCII(std::to_string(n)) + u"_"; }

}  // namespace

bool TVekDialog::Draw(T3DDrawer* drawer) {
  for (const TRef<TVekObject>& child : Children) drawer->DrawRoot(child.Get(), drawer->CurrentView);
  UpdateState(false);
  return true;
}

void TVekDialog::Dispose() {
  TVekSlide::Dispose();
  Maker = nullptr;  // after the objects that refer to it
}

TIniList* FindDialogSection(TIniFile* document, const String& name) {
  if (!document) return nullptr;
  if (name == u"help") {
    for (int32_t i = 1;; ++i) {
      TIniList* section = TIniList::FindSection(document, NumberedDialogSection(i));
      if (!section) return nullptr;
      if (TIniList::ReadItemBool(section, u"help", false)) return section;
    }
  }
  const int32_t listed = ListedDialog(TIniList::FindSection(document, u"Main"), name);
  return TIniList::FindSection(document, listed > 0 ? NumberedDialogSection(listed) : u"dialog_" + name);
}

TRef<TVekDialog> MakeDialog(TIniFile* document, TVekSlideHost* host, TRefObject* producer, const String& name,
                            TSize frameSize, TFloatPoint scalePercent) {
  TIniList* section = FindDialogSection(document, name);
  if (!section) return nullptr;
  auto dialog = MakeRef<TVekDialog>(host, 0, producer);
  dialog->Maker = TRef<TRefObject>(producer);
  dialog->DialogPause = TIniList::ReadItemBool(section, u"DialogPause", true);
  const float naturalW = static_cast<float>(frameSize.Width) / scalePercent.X * 100;
  const float naturalH = static_cast<float>(frameSize.Height) / scalePercent.Y * 100;
  dialog->SetNaturalSize(naturalW, naturalH);
  dialog->Timing = TSlideTiming{};
  dialog->DialogName = name;
  dialog->Opacity = 0;
  dialog->LoadSlide(TIniList::FindSection(document, u"Main"), section, TIniList::FindSection(document, u"Times"),
                    false, -1, 0, 0, true);
  // An empty frame has no scale to speak of: the dialog stays at 100 %.
  dialog->Props->SetCurrentValue(kFieldScaleX, naturalW > 0 ? static_cast<float>(frameSize.Width) * 100 / naturalW : 100);
  dialog->Props->SetCurrentValue(kFieldScaleY, naturalH > 0 ? static_cast<float>(frameSize.Height) * 100 / naturalH : 100);
  dialog->SetTimeAndUpdate(0, true);
  return dialog;
}
