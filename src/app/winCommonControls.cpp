#include "app/winCommonControls.h"

#include <algorithm>

#include "platform/win32/winWindows.h"

using namespace win32;

namespace {

TPanelPicture NearestFit(const TPanelPicture& p, int32_t width, int32_t height, uint32_t background) {
  TPanelPicture out;
  if (p.Width <= 0 || p.Height <= 0 || width <= 0 || height <= 0) return out;
  // Scale down to fit, keeping the aspect ratio; never enlarge.
  int64_t w = p.Width, h = p.Height;
  if (w > width || h > height) {
    if (w * height > h * width) {
      h = std::max<int64_t>(1, h * width / w);
      w = width;
    } else {
      w = std::max<int64_t>(1, w * height / h);
      h = height;
    }
  }
  out.Width = static_cast<int32_t>(w);
  out.Height = static_cast<int32_t>(h);
  out.Pixels.assign(static_cast<size_t>(w * h), background);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      out.Pixels[static_cast<size_t>(y * w + x)] =
          p.Pixels[static_cast<size_t>((y * p.Height / h) * p.Width + x * p.Width / w)];
  return out;
}

struct TInit {
  TInit() { InitCommonControls(); }
} gInit;

}  // namespace

TPanelPictureLoader PanelPictureLoader;
TPanelPictureFitter PanelPictureFitter = &NearestFit;

void InitCommonControls() {}

void TImagePanel::Dispose() {
  TWinPanel::Dispose();
  image_ = TPanelPicture();
  fitted_ = TPanelPicture();
  hasImage_ = false;
}

bool TImagePanel::LoadPicture(const String& fileName) {
  image_ = TPanelPicture();
  fitted_ = TPanelPicture();
  hasImage_ = false;
  if (Handle()) win32::InvalidateRect(Handle(), nullptr, FALSE);
  TPanelPicture p;
  if (!PanelPictureLoader || !PanelPictureLoader(fileName, p)) return false;
  // A loader that lies about its size shows nothing.
  if (p.Width <= 0 || p.Height <= 0 || p.Pixels.size() != static_cast<size_t>(p.Width) * static_cast<size_t>(p.Height))
    return false;
  image_ = std::move(p);
  hasImage_ = true;
  return true;
}

void TImagePanel::Paint() {
  RECT client;
  GetClientRect(Handle(), &client);
  int32_t cw = client.right - client.left, ch = client.bottom - client.top;
  pictureRect_ = RECT();
  if (hasImage_ && fitted_.Width == 0 && cw > 0 && ch > 0 && PanelPictureFitter) {
    fitted_ = PanelPictureFitter(image_, cw, ch, kButtonFaceColor);
    ++fitCount_;
  }
  if (hasImage_ && fitted_.Width > 0) {
    // Centred; the bands around it are filled with the button face.
    int32_t x = (cw - fitted_.Width) / 2, y = (ch - fitted_.Height) / 2;
    pictureRect_ = {x, y, x + fitted_.Width, y + fitted_.Height};
  }
  // Child windows have no drawing surface of their own on this window
  // layer: the layout is kept and the window validated.
  ValidateRect(Handle(), nullptr);
}

LRESULT TImagePanel::WndProc(TWndHookMsg& m) {
  switch (m.Msg) {
    case WM_SIZE:
      fitted_ = TPanelPicture();
      win32::InvalidateRect(Handle(), nullptr, FALSE);
      return TWinPanel::WndProc(m);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint();
      return 0;
    default:
      return TWinPanel::WndProc(m);
  }
}
