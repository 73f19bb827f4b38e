// The Windows form of the software drawer: the back buffer is a 24-bit DIB
// section, presented by copying it to the window's device context.
#pragma once

#include "forms/SysDevDrawer.h"
#include "imaging/FastDIB.h"
#include "platform/win32/winGdi.h"

// A present request inside a paint message carries its device context.
class TWinRefreshParams : public TRefreshParams {
 public:
  win32::HDC DC = nullptr;
};

class TWinDevDrawer : public TSysDevDrawer {
 public:
  // False for another target or a buffer that is not a DIB; otherwise
  // params->Rect of the DIB (moved by -Origin) is copied to the same
  // rectangle of the paint DC, or of the window's own DC fetched for this
  // call.
  bool Present(TRefreshParams* params) override;

  TDibBitmap* Dib() const { return dib_; }

 protected:
  TRef<TSysBitmap> CreateBuffer(int32_t width, int32_t height) override;

 private:
  TDibBitmap* dib_ = nullptr;  // the buffer itself, seen as a DIB; not owned
};
