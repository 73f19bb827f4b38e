// draw2d path DATA W H OUT.png [--stroke W] [--evenodd] [--chained]
// [--color AARRGGBB]: SVG path data filled (or stroked) by the raster
// painter on a transparent W x H canvas, for comparison with rsvg-convert
// and cairo. A stroke treats the figures as closed when the data closes one
// (Z or z), else as open polylines with flat ends.
#include <cstdio>
#include <string>

#include "Draw2d.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovString.h"
#include "imaging/ovRasterizerUtils.h"
#include "imaging/ovSvgUtils.h"

namespace draw2d {

namespace {

const char* const kPathUsage = "path DATA W H OUT.png [--stroke W] [--evenodd] [--chained] [--color AARRGGBB]";

bool ParseColor(const std::string& text, uint32_t& color) {
  if (text.size() != 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  color = v;
  return true;
}

}  // namespace

int RunPath(const TArgs& args) {
  if (args.size() < 4) return Usage(kPathUsage);
  int32_t w = 0, h = 0;
  if (!TryParseInt32(args[1], w) || !TryParseInt32(args[2], h) || w < 1 || h < 1) return Usage(kPathUsage);
  bool evenOdd = false, chained = false, stroke = false;
  double penWidth = 0;
  uint32_t color = 0xFF000000;
  for (size_t i = 4; i < args.size(); ++i) {
    if (args[i] == "--evenodd") {
      evenOdd = true;
    } else if (args[i] == "--chained") {
      chained = true;
    } else if (args[i] == "--stroke" && i + 1 < args.size() && TryParseDouble(args[i + 1], penWidth)) {
      stroke = true;
      ++i;
    } else if (args[i] == "--color" && i + 1 < args.size() && ParseColor(args[i + 1], color)) {
      ++i;
    } else {
      return Usage(kPathUsage);
    }
  }
  const String data = FromUTF8(args[0]);
  TPath path;
  const int32_t stop = ParseSvgPath(data, path, chained);
  if (stop >= 0) {
    std::fprintf(stderr, "draw2d: path data unreadable at position %d\n", stop);
    return 3;
  }
  TRef<TRasterHelper> painter = MakeRef<TRasterHelper>();
  painter->Color = color;
  painter->BeginPaint(w, h, 0);
  const bool closed = data.find_first_of(u"Zz") != String::npos;
  const bool drawn = stroke ? painter->StrokePath(path, ToSingle(penWidth), closed) : painter->FillPath(path, evenOdd);
  TRef<TDirectBitmap> bitmap = painter->EndPaint();
  if (!drawn) {
    std::fprintf(stderr, "draw2d: the path is malformed\n");
    return 3;
  }
  TRef<TSysDirectWrapper> wrapper = MakeRef<TSysDirectWrapper>(bitmap.Get(), false);
  return SavePng(*wrapper, args[3]) ? 0 : 2;
}

}  // namespace draw2d
