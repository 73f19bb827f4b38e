#include "imaging/SysBitmapAlphaUtils.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/ovException.h"
#include "imaging/ovPixelFormat.h"

namespace {

std::array<uint32_t, 256> reciprocals{};
std::once_flag reciprocalsOnce;

}  // namespace

void BuildAlphaReciprocals() {
  std::call_once(reciprocalsOnce, [] {
    reciprocals[0] = 256;
    for (uint32_t a = 1; a < 256; ++a) reciprocals[a] = 65280 / a;
  });
}

const std::array<uint32_t, 256>& AlphaReciprocals() {
  BuildAlphaReciprocals();
  return reciprocals;
}

void UnpremultiplyBitmapAlpha(TSysBitmap* bitmap, uint32_t transparentValue) {
  OV_ASSERT(bitmap != nullptr && bitmap->PixelFormat() == pfA8R8G8B8, u"");
  const std::array<uint32_t, 256>& table = AlphaReciprocals();
  const int32_t width = bitmap->Width();
  for (int32_t y = 0; y < bitmap->Height(); ++y) {
    uint8_t* p = bitmap->ScanLine(y);
    for (int32_t x = 0; x < width; ++x, p += 4) {
      const uint32_t a = p[3];
      if (a == 255) continue;
      if (a == 0) {
        std::memcpy(p, &transparentValue, 4);  // little-endian: B, G, R, A
        continue;
      }
      const uint32_t r = table[a];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min<uint32_t>((p[c] * r) >> 8, 255));
    }
  }
}
