/*
 * Supplies the font service's defaults and keeps the published font name list under the monitor's
 * lock, holding a reference to each listed object until the list is cleared.
 */
#include "text/ovTextServices.h"

TRef<TFontUtils> FontUtils;

void TFontUtils::GetDefaultFont(TFontParams& font) {
  font = MakeFontParams(u"Arial", 9.0f, 0, RGBRec(0, 0, 0), RGBRec(255, 255, 255), 1);
}

// An extent of 10 with overhangs -2 and -1 gives a width of 7.
int32_t TFontUtils::GetTextWidth(const TFontParams& font, StringView text, int32_t start, int32_t count) {
  int32_t left = 0, right = 0;
  int32_t w = GetTextExtent(font, text, start, count, left, right);
  // The overhangs are not positive; without them the width is the plain advance.
  return w + left + right;
}

// ---- TFontThread

void TFontThread::ClearFontNames() {
  if (FontNames) FontNames->ClearFreeObjects(true);
}

void TFontThread::Dispose() {
  Lock();
  ClearFontNames();
  FontNames = nullptr;
  Unlock();
  TActiveMonitor::Dispose();
}

void TFontThread::SetFontNames(TStringList& list) {
  Lock();
  try {
    if (FontNames)
      ClearFontNames();
    else
      FontNames = MakeRef<TStringList>();
    // Assign copies bare object pointers, so the old references must be released by now and the
    // loop below takes the new ones.
    FontNames->Assign(list);
    for (int32_t i = 0; i < FontNames->GetCount(); ++i)
      if (void* info = FontNames->GetObject(i)) static_cast<TRefObject*>(info)->AddRef();
  } catch (...) {
    // Only the copy throws, before any reference was taken.
    if (FontNames) FontNames->Clear();
    Unlock();
    throw;
  }
  Unlock();
}

void TFontThread::Shutdown() {
  Terminate();
  Stop();
}
