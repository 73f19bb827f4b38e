// gen-image NAME OUT.png [--show FOLDER]: a generated-image name ("Button: ",
// "CustomBtn:", "Shadow: ", "Text: ", "Mask: ", "PresetedMask:",
// "TextWithSize:", ...) rendered through a slide host over a show folder and
// written as PNG (straight RGBA).
//
// With --show, the show's files are read from FOLDER (names may not leave
// it) and FOLDER is the button folder: a preset style S is FOLDER/S/btn.ini
// with its pictures beside it. For a "Button: " name the style is loaded
// first, as a button object does (a missing style falls back to "Aqua",
// and the name then names "Aqua"). The frame size of the host is 1920 x
// 1080.
//
// Exit status: 0 written; 1 no picture for the name; 2 bad arguments or the
// output cannot be written.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PngWrite.h"
#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "show/ButtonGenerator2.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekSlideHost.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: gen-image NAME OUT.png [--show FOLDER]\n");
  return 2;
}

bool WritePng(TImage* image, const std::string& path) {
  auto* b = dynamic_cast<TSysBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TSysBitmap>()));
  if (b == nullptr) return false;
  std::vector<uint8_t> rgba;
  rgba.reserve(static_cast<size_t>(b->Width()) * b->Height() * 4);
  for (int32_t y = 0; y < b->Height(); ++y) {
    const TFColorA* row = b->Rows32(y);
    for (int32_t x = 0; x < b->Width(); ++x) rgba.insert(rgba.end(), {row[x].R, row[x].G, row[x].B, row[x].A});
  }
  std::vector<uint8_t> png;
  if (!pngwrite::EncodePng(b->Width(), b->Height(), rgba, png)) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc != 3 && argc != 5) return Usage();
  std::string folder;
  if (argc == 5) {
    if (std::strcmp(argv[3], "--show") != 0) return Usage();
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(argv[4], ec);
    if (ec || !std::filesystem::is_directory(p, ec)) {
      std::fprintf(stderr, "gen-image: not a folder: %s\n", argv[4]);
      return 2;
    }
    folder = p.lexically_normal().string();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  }
  String name = FromUTF8(argv[1]);
  const std::string out = argv[2];
  try {
    TRef<TRealFileSource> source = MakeRef<TRealFileSource>();
    TRef<TVekFileAccessor> accessor = MakeRef<TVekFileAccessor>(source);
    const String buttonFolder = folder.empty() ? String() : FromUTF8(folder) + u"/";
    if (!folder.empty()) {
      accessor->AllowedFolders = {FromUTF8(folder)};
      accessor->BaseFolder = buttonFolder;
    }
    TRef<TVekSlideHost> host = MakeRef<TVekSlideHost>([] { return TSize{1920, 1080}; },
                                                      [](StringView) { return nullptr; }, buttonFolder, accessor);
    InstallButtonImageMakers();
    if (name.rfind(kButtonNamePrefix, 0) == 0) {
      TButtonNameFields f;
      ParseButtonName(name, f);
      TButtonProducer* producer = LoadButtonStyle(*host, f.StyleName);
      if (producer == nullptr) {
        std::fprintf(stderr, "gen-image: no button style \"%s\" (nor Aqua)\n", ToUTF8(f.StyleName).c_str());
        return 1;
      }
      if (producer->Name != f.StyleName)
        name = ButtonImageName(producer->Name, f.State, f.Width, f.Hue, f.Saturation, f.Lightness);
    }
    TRef<TImage> image = host->GenerateImage(name);
    if (!image) {
      std::fprintf(stderr, "gen-image: no picture for %s\n", argv[1]);
      return 1;
    }
    if (!WritePng(image.Get(), out)) {
      std::fprintf(stderr, "gen-image: cannot write %s\n", out.c_str());
      return 2;
    }
    std::printf("%dx%d %s\n", image->Width(), image->Height(), ToUTF8(image->Params().Name).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen-image: %s\n", e.what());
    return 1;
  }
  return 0;
}
