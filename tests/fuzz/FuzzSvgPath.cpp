// Path data as a style sheet carries it: parsed (chained or not, by the
// first byte), then filled and stroked by the raster painter in a small
// canvas. Malformed data stops the parse or makes the painter answer false.
#include "foundation/ovString.h"
#include "fuzz/FuzzCommon.h"
#include "imaging/ovRasterizerUtils.h"
#include "imaging/ovSvgUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SetUpOnce();
  const bool chained = size > 0 && (data[0] & 1) != 0;
  TPath path;
  ParseSvgPath(FromUTF8(fuzz::StringOf(data, size)), path, chained);
  TRef<TRasterHelper> painter = MakeRef<TRasterHelper>();
  painter->BeginPaint(64, 48, 0);
  painter->FillPath(path, chained);
  painter->StrokePath(path, 2.5f, !chained);
  painter->EndPaint();
  return 0;
}
