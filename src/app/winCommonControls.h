// The picture panel of the classic open dialog's preview, and the start-up
// of the common controls. Pictures come from the picture library through a
// hook, since this library sits below it.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/winControls.h"

// A top-down 32-bit BGRA picture.
struct TPanelPicture {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint32_t> Pixels;
};

// Reads a picture file; false when it cannot be read. Installed by the
// picture library; without it no file can be shown.
using TPanelPictureLoader = std::function<bool(const String& fileName, TPanelPicture& picture)>;
extern TPanelPictureLoader PanelPictureLoader;
// The picture fitted into width x height (aspect kept, never enlarged) on
// the background colour. Installed by the picture library; the default
// scales by the nearest pixel.
using TPanelPictureFitter =
    std::function<TPanelPicture(const TPanelPicture& picture, int32_t width, int32_t height, uint32_t background)>;
extern TPanelPictureFitter PanelPictureFitter;

// The button-face colour the panel fills around its picture.
inline constexpr uint32_t kButtonFaceColor = 0xFFF0F0F0u;

class TImagePanel : public TWinPanel {
 public:
  TImagePanel() : TWinPanel(u"TImagePanel") {}
  void Dispose() override;
  // Drops the picture (and repaints); true when the file was loaded.
  bool LoadPicture(const String& fileName);
  win32::LRESULT WndProc(TWndHookMsg& msg) override;

  bool HasImage() const { return hasImage_; }
  const TPanelPicture* Fitted() const { return fitted_.Width > 0 ? &fitted_ : nullptr; }
  // Where the last paint put the fitted picture (client coordinates), and
  // how many times a fitted picture was made.
  win32::RECT PictureRect() const { return pictureRect_; }
  int32_t FitCount() const { return fitCount_; }

 private:
  void Paint();
  TPanelPicture image_;
  bool hasImage_ = false;
  TPanelPicture fitted_;
  win32::RECT pictureRect_;
  int32_t fitCount_ = 0;
};

// Nothing to start on Linux; kept as the one place that would.
void InitCommonControls();
