/*
 * Creates the back buffer and copies parts of it to the window. CreateBuffer remembers the DIB in
 * dib_, and Present declines when the current buffer is not that same object.
 */
#include "forms/winDevDrawer.h"

#include <algorithm>

TRef<TSysBitmap> TWinDevDrawer::CreateBuffer(int32_t width, int32_t height) {
  // Cleared first, so that a throwing CreateDibBitmap does not leave the former buffer's address
  // here.
  dib_ = nullptr;
  TRef<TDibBitmap> dib = CreateDibBitmap(width, height, 24);
  dib_ = dib.Get();
  return TRef<TSysBitmap>(dib.Get());
}

bool TWinDevDrawer::Present(TRefreshParams* params) {
  if (params == nullptr || params->Target != Target()) return false;
  auto* dib = dynamic_cast<TDibBitmap*>(Buffer());
  if (dib == nullptr || dib != dib_ || dib->Dib() == nullptr) return false;
  auto* winParams = dynamic_cast<TWinRefreshParams*>(params);
  win32::HDC dc = winParams != nullptr ? winParams->DC : nullptr;
  const bool ownDC = dc == nullptr;
  if (ownDC) dc = win32::GetDC(Target());
  if (dc == nullptr) return false;
  const TRect& r = params->Rect;
  const int64_t w = int64_t{r.Right} - r.Left, h = int64_t{r.Bottom} - r.Top;
  // An empty rectangle draws nothing but still counts as presented. With Origin().X = 100, window
  // column 110 comes from buffer column 10.
  if (w > 0 && h > 0)
    dib->Dib()->Draw(dc, r.Left, r.Top, static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX)),
                     static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX)),
                     static_cast<int32_t>(std::clamp<int64_t>(int64_t{r.Left} - Origin().X, INT32_MIN, INT32_MAX)),
                     static_cast<int32_t>(std::clamp<int64_t>(int64_t{r.Top} - Origin().Y, INT32_MIN, INT32_MAX)));
  if (ownDC) win32::ReleaseDC(Target(), dc);
  return true;
}
