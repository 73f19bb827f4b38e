// draw2d commands of the affine group:
//   affine IN ux,uy,vx,vy,ox,oy W H OUT.png   source pixel (x, y) lands at
//       O + (x + 0.5) U + (y + 0.5) V (ImageMagick's AffineProjection
//       sx,rx,ry,sy,tx,ty), drawn bilinearly over black into W x H;
//   thumb IN W H OUT.png                      the picture fitted into W x H
//       (transparent parts keep alpha 0 over a white background colour);
//   ninepatch IN LEFT,TOP,RIGHT,BOTTOM W H OUT.png   the picture as a
//       nine-patch with those margins, stretched to W x H over transparent.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Draw2d.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovString.h"
#include "imaging/SysBilinearDrawer.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/ovNinePatchUtils.h"
#include "imaging/winImageUtils.h"

namespace draw2d {

namespace {

// Comma-separated numbers, exactly count of them.
template <typename T, typename Parse>
bool ParseList(const std::string& text, size_t count, std::vector<T>& out, Parse parse) {
  out.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    T value{};
    if (!parse(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), value))
      return false;
    out.push_back(value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out.size() == count;
}

bool ParseSize(const std::string& w, const std::string& h, int32_t& width, int32_t& height) {
  return TryParseInt32(w, width) && TryParseInt32(h, height) && width >= 1 && height >= 1;
}

}  // namespace

int RunAffine(const TArgs& args) {
  const char* usage = "affine IN ux,uy,vx,vy,ox,oy W H OUT.png";
  std::vector<double> m;
  int32_t w = 0, h = 0;
  if (args.size() != 5 ||
      !ParseList<double>(args[1], 6, m, [](const std::string& t, double& v) { return TryParseDouble(t, v); }) ||
      !ParseSize(args[2], args[3], w, h))
    return Usage(usage);
  TRef<TSysBitmap> picture = LoadPicture(args[0]);
  if (!picture) return 2;
  // An opaque picture takes the 24-bit path, whose inner cells copy.
  TRef<TSysBitmap> source = picture;
  if (IsBitmapOpaque(picture.Get())) {
    source = CreateSysDirectBitmap(picture->Width(), picture->Height(), pfR8G8B8);
    source->CopyFrom(picture.Get());
  }
  TRef<TSysBitmap> target = CreateSysDirectBitmap(w, h, pfR8G8B8);
  TRef<TBilinearDrawer> drawer = MakeRef<TBilinearDrawer>();
  drawer->SetSource(source.Get(), false);
  drawer->Prepare({0, 0, w, h}, {ToSingle(m[4]), ToSingle(m[5])}, {ToSingle(m[0]), ToSingle(m[1])},
                  {ToSingle(m[2]), ToSingle(m[3])});
  drawer->Draw(*target);
  return SavePng(*target, args[4]) ? 0 : 2;
}

int RunThumb(const TArgs& args) {
  const char* usage = "thumb IN W H OUT.png";
  int32_t w = 0, h = 0;
  if (args.size() != 4 || !ParseSize(args[1], args[2], w, h)) return Usage(usage);
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "draw2d: cannot read %s\n", args[0].c_str());
    return 2;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TRef<TImage> image = LoadImageFromBytes(bytes, FromUTF8(args[0]));
  if (!image) {
    std::fprintf(stderr, "draw2d: no picture loader reads %s\n", args[0].c_str());
    return 2;
  }
  TRef<TFastDIB> dib = MakeThumbnail(image.Get(), w, h, TFColor{255, 255, 255}, false, false);
  if (!dib) return 3;
  TRef<TDibBitmap> bitmap = DibBitmapFromFastDIB(dib.Get(), false);
  return SavePng(*bitmap, args[3]) ? 0 : 2;
}

int RunNinePatch(const TArgs& args) {
  const char* usage = "ninepatch IN LEFT,TOP,RIGHT,BOTTOM W H OUT.png";
  std::vector<int32_t> margins;
  int32_t w = 0, h = 0;
  if (args.size() != 5 ||
      !ParseList<int32_t>(args[1], 4, margins,
                          [](const std::string& t, int32_t& v) { return TryParseInt32(t, v); }) ||
      !ParseSize(args[2], args[3], w, h))
    return Usage(usage);
  TRef<TSysBitmap> picture = LoadPicture(args[0]);
  if (!picture) return 2;
  T9Patch patch;
  PrepareDirectTarget(patch, picture.Get(), margins[0], margins[1], margins[2], margins[3]);
  TRef<TSysDirectWrapper> target = CreateSysDirectBitmap(w, h, pfA8R8G8B8);
  Draw9Patch(*target->Bitmap(), {0, 0, w, h}, patch);
  return SavePng(*target, args[4]) ? 0 : 2;
}

}  // namespace draw2d
