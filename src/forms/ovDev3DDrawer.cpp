/*
 * Draws a form's surface through a 3D screen and remembers painted areas so that the following
 * frame paints them again. SetTarget places the device, BeginFrame opens the scene and records
 * whether the device is usable, the draw calls adjust the viewport, and TakeDirtyRect ends the
 * scene before Present shows it. The surface factory at the end gives a form this drawer and then
 * passes the request to the factory that was installed before it.
 */
#include "forms/ovDev3DDrawer.h"

#include <algorithm>
#include <cmath>

#include "forms/ovDrawForm.h"
#include "forms/winDrawForm.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "render/Dev3DCore.h"
#include "render/ovDev3DImageUtils.h"

namespace {

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// Empty rectangles are left out because their corner would stretch the union: {0,0,0,0} with
// {50,50,60,60} must give the second one, not {0,0,60,60}.
void Unite(TRect& into, const TRect& r) {
  if (IsEmptyRect(r)) return;
  if (IsEmptyRect(into)) {
    into = r;
    return;
  }
  into = {std::min(into.Left, r.Left), std::min(into.Top, r.Top), std::max(into.Right, r.Right),
          std::max(into.Bottom, r.Bottom)};
}

}  // namespace

TDrawDevice2::TDrawDevice2(TDrawForm* form)
    : TDrawDevice(form && form->Controller() ? form->Controller()->Handle() : 0), Form(form) {}

TDev3DDrawer::TDev3DDrawer(TDrawDevice* device) {
  OV_ASSERT(device != nullptr, u"");
  device_ = TRef<TDrawDevice>(device);
  screen_ = MakeRef<T3DScreen>();
  screen_->SetDevice(device);
}

void TDev3DDrawer::Dispose() {
  // The texture manager was made from the screen and the screen is bound to the device, so they
  // are released in reverse order.
  textures_.Reset();
  screen_.Reset();
  device_.Reset();
  TDevDrawer::Dispose();
}

void TDev3DDrawer::SetTarget(win32::HWND target, const TRect& rect) {
  TDevDrawer::SetTarget(target, rect);
  TPoint screenOrigin{rect.Left, rect.Top};
  if (auto* d2 = dynamic_cast<TDrawDevice2*>(device_.Get()); d2 && d2->Form) {
    const win32::POINT p = d2->Form->ClientToScreen({rect.Left, rect.Top});
    screenOrigin = {p.x, p.y};
    d2->WindowHandle = target;
  }
  device_->SetBounds(rect, screenOrigin, false);
  PresentRect = rect;
  PresentFrames = 1;
}

void TDev3DDrawer::BeginFrame(const TRect&) {
  screen_->BeginScene();
  // Emptied first, or SetViewport would see an unchanged size and return before giving the new
  // scene its view.
  Viewport = EmptyRect;
  SetViewport({0, 0, width_, height_});
  DeviceValid = screen_->DeviceReady() && screen_->Renderer->IsValid() ? 1 : 0;
}

void TDev3DDrawer::SetViewport(const TRect& rect) {
  if (SameRect(rect, Viewport) || (IsEmptyRect(rect) && IsEmptyRect(Viewport))) return;
  TRect r = rect;
  if (!IntersectRect(r, TRect{0, 0, width_, height_})) r = EmptyRect;
  Viewport = r;
  if (IsEmptyRect(r)) return;
  TViewParams view;
  view.Viewport = r;
  const float w = float(int64_t{r.Right} - r.Left), h = float(int64_t{r.Bottom} - r.Top);
  view.LogicalRect = {0, 0, w, h};
  view.LogicalSize = {w, h};
  screen_->SetView(view);
}

void TDev3DDrawer::AddDirtyRect(const TRect& rect) {
  TDevDrawer::AddDirtyRect(rect);
  // Gathers what this frame adds, without the part dirtyRect_ carried over; with that part
  // included, an area painted once would be carried on from frame to frame.
  if (DeviceValid) Unite(PresentRect, rect);
}

void TDev3DDrawer::FillRect(const TRect& rect, uint32_t color) {
  if ((color >> 24) == 0 || IsEmptyRect(rect)) return;
  TRect inside = rect;
  if (IsEmptyRect(Viewport) || !IntersectRect(inside, Viewport) || !SameRect(inside, rect))
    SetViewport({0, 0, width_, height_});
  // An opaque colour over the whole target hides what was there, so a clear can replace the quad.
  if ((color >> 24) == 255 && rect.Left <= 0 && rect.Top <= 0 && rect.Right >= width_ && rect.Bottom >= height_) {
    screen_->Clear(color, {0, 0, width_, height_});
    return;
  }
  const float l = float(rect.Left), t = float(rect.Top), r = float(rect.Right), b = float(rect.Bottom);
  screen_->DrawGradientQuad({l, t, 0}, {r, t, 0}, {l, b, 0}, {r, b, 0}, color, color, color, color);
}

void TDev3DDrawer::DrawBitmap(TImage* picture, const TRect& clip, TImagePlacement& placement) {
  if (picture == nullptr || !screen_->DeviceReady()) return;
  if (!SameRect(clip, Viewport)) SetViewport(clip);
  if (!textures_) textures_ = MakeRef<TTextureManager6>(screen_.Get());
  TImageTex* tex = GetImageTex(GetImageTexStore(picture), textures_.Get(), picture);
  if (tex == nullptr) return;
  // Opacity 0.5 gives 127.5, which rounds to the even 128; results outside 0 to 255 are held at
  // the ends.
  tex->Opacity = std::clamp(RoundHalfEven32(double(placement.Opacity) * 255.0), 0, 255);
  // The texture is the picture's own on this device: every draw sets its mode.
  tex->Nearest = (placement.Mode & ipmNearest) != 0;
  tex->Perspective = (placement.Mode & ipmSmoothEdges) != 0;
  const float cw = float(int64_t{clip.Right} - clip.Left), ch = float(int64_t{clip.Bottom} - clip.Top);
  const T3DPoint camera{cw / 2, ch / 2, -ch};
  tex->DrawTransformed(placement.Origin, {0, 0}, camera, placement.AxisX, placement.AxisY);
}

void TDev3DDrawer::TakeDirtyRect(TRect& rect) {
  screen_->EndScene(false);
  TDevDrawer::TakeDirtyRect(rect);
  if (!DeviceValid) return;
  // Must follow the base call, which empties dirtyRect_. If one frame adds A and the next adds B,
  // the first hands out A and carries A over; the second hands out the union of A and B and
  // carries B. After SetTarget, PresentFrames is 1, so PresentRect survives the first call and is
  // emptied by the second.
  if (!IsEmptyRect(PresentRect)) dirtyRect_ = PresentRect;
  if (PresentFrames <= 0)
    PresentRect = EmptyRect;
  else
    --PresentFrames;
}

bool TDev3DDrawer::Present(TRefreshParams* params) {
  if (params == nullptr) return false;
  return screen_->PresentPaced({params->Rect}, 0);
}

bool TDev3DSurfaceFactory::operator()(TDrawForm* form, uint8_t mode) const {
  // Runs at most twice: a mode other than 1 that yields nothing is tried again as 1, and mode 1
  // ends the loop whatever its result.
  for (uint8_t m = mode;; m = 1) {
    if (m == 1 && form != nullptr && Engine3DAvailable() && Engine3DAvailable()()) {
      auto device = MakeRef<TDrawDevice2>(form);
      auto drawer = MakeRef<TDev3DDrawer>(device.Get());
      form->SetSurface(MakeRef<TDevDrawSurface>(drawer.Get()).Get());
    }
    const bool result = Previous ? Previous(form, m) : form != nullptr && form->Surface() != nullptr;
    if (result || m == 1) return result;
  }
}

void InstallDev3DSurfaceFactory() {
  // Looks at the head of the chain, so a repeated call does not nest this factory inside itself.
  if (SurfaceFactory().target<TDev3DSurfaceFactory>() != nullptr) return;
  InstallWinSurfaceFactory();
  SurfaceFactory() = TDev3DSurfaceFactory{SurfaceFactory()};
}
