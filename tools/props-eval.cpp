// props-eval DOC NODE-PATH MS[,MS...] [--duration MS] [--lut K OUT.png]:
// loads the property object of one object node of a show document and
// evaluates it at the given slide times, printing per time the seventeen
// parameter values and the eight groups' time positions as CSV. With --lut,
// key frame K's colour-filter chain is baked into the 32 x 1024 grading
// table and written as PNG (red axis across, green down each 32-row block,
// blue by block).
//
// NODE-PATH names sections and objects joined by ':' as the document lookup
// resolves them ("Slide1:Layer" is object Layer of section Slide1). The
// slide duration comes from --duration, else from the node's section key
// "Duration", else 10000.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "PngWrite.h"
#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "show/ColorGradeGenerator.h"
#include "show/ovVekObjectProps.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: props-eval DOC NODE-PATH MS[,MS...] [--duration MS] [--lut K OUT.png]\n");
  return 2;
}

bool ParseTimes(const std::string& text, std::vector<double>& times) {
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    double t = 0;
    if (!TryParseDouble(part, t)) return false;
    times.push_back(t);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !times.empty();
}

bool WriteLut(TVekKeyFrame* kf, const std::string& path) {
  TRef<TSysBitmap> table = CreateSysBitmap(LUTWidth, LUTRows, pfA8R8G8B8);
  if (!table) return false;
  FillGradeImage(*table, nullptr, true, kf->Filters.Get());
  std::vector<uint8_t> rgba(static_cast<size_t>(LUTWidth) * LUTRows * 4);
  for (int32_t y = 0; y < LUTRows; ++y) {
    const uint8_t* row = table->ScanLine(y);
    for (int32_t x = 0; x < LUTWidth; ++x) {
      uint8_t* out = &rgba[(static_cast<size_t>(y) * LUTWidth + static_cast<size_t>(x)) * 4];
      out[0] = row[4 * x + 2];
      out[1] = row[4 * x + 1];
      out[2] = row[4 * x + 0];
      out[3] = 255;
    }
  }
  std::vector<uint8_t> png;
  if (!pngwrite::EncodePng(LUTWidth, LUTRows, rgba, png)) return false;
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc < 4) return Usage();
  std::vector<double> times;
  if (!ParseTimes(argv[3], times)) {
    std::fprintf(stderr, "props-eval: bad times '%s'\n", argv[3]);
    return 2;
  }
  int32_t duration = -1;
  int32_t lutKey = -1;
  std::string lutPath;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--duration") == 0 && i + 1 < argc) {
      if (!TryParseInt32(argv[++i], duration) || duration < 0) return Usage();
    } else if (std::strcmp(argv[i], "--lut") == 0 && i + 2 < argc) {
      if (!TryParseInt32(argv[++i], lutKey) || lutKey < 0) return Usage();
      lutPath = argv[++i];
    } else {
      return Usage();
    }
  }

  TRef<TIniFile> doc = MakeRef<TIniFile>();
  if (!doc->LoadFromFile(FromUTF8(argv[1]))) {
    std::fprintf(stderr, "props-eval: cannot read '%s'\n", argv[1]);
    return 1;
  }
  TIniItem* item = TIniList::GetPath(doc.Get(), FromUTF8(argv[2]), u':', false);
  TIniList* node = item && item->IsA(TIniClass::Object) ? static_cast<TIniList*>(item) : nullptr;
  if (!node) {
    std::fprintf(stderr, "props-eval: no object node '%s'\n", argv[2]);
    return 1;
  }
  if (duration < 0) duration = TIniItem::AsInteger(TIniList::FindItem(node->Parent, u"Duration"), 10000);

  try {
    TRef<TVekObjectProps> props = MakeRef<TVekObjectProps>();
    props->Load(node, {duration, 0, 0});
    std::printf("time");
    for (const TAnimatedFieldDesk& d : AnimatedFields) std::printf(",%s", d.CalcName);
    for (const char* g : GroupNames) std::printf(",%s.Frac", g);
    std::printf("\n");
    for (double t : times) {
      props->Calc(t, true);
      std::printf("%s", FormatShortest(t).c_str());
      for (float v : props->Values) std::printf(",%s", FormatShortest(v).c_str());
      for (const TGroupSegment& s : props->Segments) std::printf(",%s", FormatShortest(s.Frac).c_str());
      std::printf("\n");
    }
    if (lutKey >= 0) {
      TVekKeyFrame* kf = props->KeyFrames.Get(lutKey);
      if (!kf) {
        std::fprintf(stderr, "props-eval: no key frame %d\n", lutKey);
        return 1;
      }
      if (!WriteLut(kf, lutPath)) {
        std::fprintf(stderr, "props-eval: cannot write '%s'\n", lutPath.c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "props-eval: %s\n", e.what());
    return 1;
  }
  return 0;
}
