// The drawer behind a draw surface: it owns the pixels (a back buffer or a
// 3D device), keeps the dirty rectangle of the current frame and presents
// finished areas on the target window. The surface clips and translates
// before anything reaches it.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "forms/ovImagePlacement.h"
#include "imaging/ovImage.h"
#include "platform/win32/winMessages.h"

// A request to show Rect (device coordinates) of the back buffer on Target.
class TRefreshParams : public TRefObject {
 public:
  win32::HWND Target = 0;
  TRect Rect{0, 0, 0, 0};
};

class TDevDrawer : public TRefObject {
 public:
  // 0 software, 1 the 3D drawer.
  virtual int32_t GetKind() { return 0; }
  // Target := target; Origin and Size from rect.
  virtual void SetTarget(win32::HWND target, const TRect& rect);
  // Unites rect into DirtyRect; an empty DirtyRect is replaced by rect (the
  // zero rectangle when rect is empty too).
  virtual void AddDirtyRect(const TRect& rect);
  virtual void BeginFrame(const TRect& rect);
  // Color is ARGB.
  virtual void FillRect(const TRect& rect, uint32_t color) = 0;
  virtual void DrawBitmap(TImage* picture, const TRect& clip, TImagePlacement& placement) = 0;
  // Answers DirtyRect and clears it.
  virtual void TakeDirtyRect(TRect& rect);
  // False: this drawer cannot present (the caller repaints instead).
  virtual bool Present(TRefreshParams* params);

  TPoint Origin() const { return origin_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  win32::HWND Target() const { return target_; }
  const TRect& DirtyRect() const { return dirtyRect_; }

 protected:
  TPoint origin_{0, 0};
  int32_t width_ = 0;
  int32_t height_ = 0;
  win32::HWND target_ = 0;
  TRect dirtyRect_{0, 0, 0, 0};
};
