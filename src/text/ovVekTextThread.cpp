#include "text/ovVekTextThread.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovColors.h"

const TBorderParams DefaultBorderParams{};

bool TBorderParams::Equals(const TBorderParams& a, const TBorderParams& b) {
  return a.EnableBorder == b.EnableBorder && a.EnableCrop == b.EnableCrop && a.EnableAspect == b.EnableAspect &&
         a.BorderWidth == b.BorderWidth && SameColor(a.BorderColor, b.BorderColor, false) &&
         a.CropRect.Left == b.CropRect.Left && a.CropRect.Top == b.CropRect.Top &&
         a.CropRect.Right == b.CropRect.Right && a.CropRect.Bottom == b.CropRect.Bottom && a.Aspect == b.Aspect &&
         a.Zoom == b.Zoom && SamePointF(a.Pan, b.Pan);
}

namespace {

// A NaN pan counts as centred.
float ClampPan(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -100.0f, 100.0f); }

// Widens a span narrower than 0.001 to one pixel, to the far side when
// there is room, else back towards the near side.
void WidenSpan(float& lo, float& hi, float bound) {
  if (std::fabs(hi - lo) >= 0.001f) return;
  if (bound - lo >= 1.01f)
    hi = lo + 1;
  else
    lo = hi - 1;
}

}  // namespace

void CalcBorderRects(TFloatRect& rect, const TBorderParams& params, int32_t width, int32_t height, float scaleX,
                     float& borderWidth) {
  if (!(scaleX > 0.001f) || !std::isfinite(scaleX)) scaleX = 1;
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const float w = W * scaleX;

  TFloatRect box = {0, 0, w, H};
  float cw = w, ch = H;
  if (params.EnableAspect) {
    const float r = w / H;
    const float a = params.Aspect > 0.001f ? params.Aspect : r;
    TFloatRect aspectBox;
    if (r < a)
      aspectBox = {0, (H - w / a) / 2, w, (H + w / a) / 2};
    else
      aspectBox = {(w - H * a) / 2, 0, (w + H * a) / 2, H};
    float zoom = params.Zoom;
    if (!(zoom >= 0.001f && zoom <= 100)) zoom = 100;
    cw = (aspectBox.Right - aspectBox.Left) * zoom / 100;
    ch = (aspectBox.Bottom - aspectBox.Top) * zoom / 100;
    const float cx = (aspectBox.Left + aspectBox.Right) / 2, cy = (aspectBox.Top + aspectBox.Bottom) / 2;
    const float dx = (w - cw) / 2 * ClampPan(params.Pan.X) / 100;
    const float dy = (H - ch) / 2 * ClampPan(params.Pan.Y) / 100;
    box = {cx - cw / 2 + dx, cy - ch / 2 + dy, cx + cw / 2 + dx, cy + ch / 2 + dy};
  }

  borderWidth = params.EnableBorder ? (box.Bottom - box.Top) * params.BorderWidth / 100 : 0;
  if (!std::isfinite(borderWidth)) borderWidth = 0;

  TFloatRect r = box;
  if (params.EnableCrop) {
    const TFloatRect& c = params.CropRect;
    r = {box.Left + c.Left / 100 * cw, box.Top + c.Top / 100 * ch, box.Right - c.Right / 100 * cw,
         box.Bottom - c.Bottom / 100 * ch};
  }
  r.Left /= scaleX;
  r.Right /= scaleX;

  // A coordinate that is not finite (from NaN or infinite parameters) makes
  // no sensible cut: the whole picture shows.
  const bool finite = std::isfinite(r.Left) && std::isfinite(r.Top) && std::isfinite(r.Right) &&
                      std::isfinite(r.Bottom);
  if (finite) {
    WidenSpan(r.Left, r.Right, W);
    WidenSpan(r.Top, r.Bottom, H);
  }
  const bool keep = finite && r.Right > r.Left && r.Bottom > r.Top && r.Left < W && r.Right > 0 && r.Top < H && r.Bottom > 0;
  if (keep)
    rect = {std::max(r.Left, 0.0f), std::max(r.Top, 0.0f), std::min(r.Right, W), std::min(r.Bottom, H)};
  else
    rect = {0, 0, W, H};
}
