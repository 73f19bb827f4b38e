/*
 * Blurs a picture's alpha in three passes: the alpha is copied into a padded 8-bit bitmap, shrunk
 * by Size into Small, and enlarged again into Mask, where the contour curve is applied. Size and
 * Curves are read by Build, so they must be set before it. The same Callback serves the copying
 * loop and both resampling passes.
 */
#include "imaging/DropShadow2.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/ovException.h"
#include "foundation/ovBitmapLimits.h"
#include "foundation/ovNumeric.h"
#include "imaging/ovPixelFormat.h"

TDropShadow::TDropShadow(TResampleCallback callback) : Callback(std::move(callback)) {}

void TDropShadow::SetRadius(double radius) { Size = (std::isfinite(radius) ? radius : 0.0) + 1.0; }

int32_t TDropShadow::Border() const {
  const double size = Size > 0.0 ? Size : 1.0;
  const double b = std::ceil(size * 2.5);
  // A border this wide already exceeds every allowed side; Build refuses it.
  return b < double{MaxBitmapSide} ? static_cast<int32_t>(b) : MaxBitmapSide;
}

void TDropShadow::Build(TSysBitmap& source) {
  const int32_t bpp = BitmapBytesPerPixel(source);
  OV_ASSERT(bpp == 1 || bpp == 4, u"");
  if (!(Size > 0.0)) Size = 1.0;
  const int32_t b = Border();
  // Summed in 64 bits so that the size check sees the true sides.
  const int64_t pw = int64_t{source.Width()} + 2 * int64_t{b};
  const int64_t ph = int64_t{source.Height()} + 2 * int64_t{b};
  CheckBitmapSize(pw, ph);

  TRef<TSysBitmap> padded = CreateSysDirectBitmap(static_cast<int32_t>(pw), static_cast<int32_t>(ph), pfA8);
  const int32_t alpha = bpp == 4 ? 3 : 0;
  for (int32_t y = 0; y < source.Height(); ++y) {
    const uint8_t* in = source.ScanLine(y) + alpha;
    uint8_t* out = padded->ScanLine(y + b) + b;
    for (int32_t x = 0; x < source.Width(); ++x) out[x] = in[x * bpp];
    if (Callback) {
      bool cancel = false;
      Callback(this, cancel);
      if (cancel) break;
    }
  }

  // A source 100 wide at Size 3 is padded to 116; 116 / 3 rounds to 39, and 1 more makes 40.
  const int32_t sw = RoundHalfEven32(static_cast<double>(pw) / Size) + 1;
  const int32_t sh = RoundHalfEven32(static_cast<double>(ph) / Size) + 1;
  Small = CreateSysDirectBitmap(sw, sh, pfA8);
  Mask = CreateSysDirectBitmap(static_cast<int32_t>(pw), static_cast<int32_t>(ph), pfA8);
  const float scale = ToSingle(Size);
  Resample(*padded, *Small, BSplineFilter, 2.0f, 1.0f / scale, this, nullptr, Callback);
  padded = nullptr;

  std::vector<uint8_t> transfer;
  // Preset -1 builds a table too, from the curve still held.
  if (Curves.Preset != 0) {
    Curves.RebuildTable();
    const auto& t = Curves.Table;
    transfer.resize(ResampleTransferSize);
    for (int32_t k = 0; k < ResampleTransferSize - 1; ++k) {
      // Entry k lies between levels p and q: 2048 falls at 127.53, so it mixes about 0.47 of
      // t[127] with 0.53 of t[128].
      const int32_t p = TruncToInt32(k * 255.0 / 4095.0);
      const int32_t q = p + 1 < 255 ? p + 1 : 255;
      const double v = ((q * 4095.0 / 255.0 - k) * t[static_cast<size_t>(p)] +
                        (k - p * 4095.0 / 255.0) * t[static_cast<size_t>(q)]) *
                       255.0 / 4095.0;
      transfer[static_cast<size_t>(k)] = static_cast<uint8_t>(std::clamp(RoundHalfEven32(v), 0, 255));
    }
    // At k = 4095 p and q are both 255 and both weights 0, so the formula would give 0 here.
    transfer[ResampleTransferSize - 1] = t[255];
  }
  Resample(*Small, *Mask, BSplineFilter, 2.0f, scale, this, transfer.empty() ? nullptr : transfer.data(), Callback);
}

void TDropShadow::Dispose() {
  Small = nullptr;
  Mask = nullptr;
  TRefObject::Dispose();
}
