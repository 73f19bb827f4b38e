#include "media/udFFLoad.h"

#include <cfenv>

#include "app/ovLibUtils.h"
#include "foundation/udFileUtils.h"
#include "media/_MyUtils.h"

TFFEntryPoints FF;

namespace {

// FFmpeg's arithmetic must never trap in the player's code: every
// floating-point exception stays masked for the process (the start state
// on Linux, asserted here in case a host library changed it).
struct TFloatMask {
  TFloatMask() {
    fegetenv(&saved);
    fedisableexcept(FE_ALL_EXCEPT);
  }
  ~TFloatMask() { fesetenv(&saved); }
  fenv_t saved{};
} floatMask;

// The major version a library reports through its "<lib>_version" function.
int32_t MajorOf(unsigned version) { return int32_t(version >> 16); }

#define OV_FF_BIND(name) LoadFunction(path, handle, #name, t.name, false);

// Each binds the library's version function and its list, then checks the
// major: a library of another major has other structure layouts.
bool BindChecked(TFFLoader& l, const String& path, win32::HMODULE handle, TLibrary lib) {
  TFFEntryPoints& t = *l.Table;
  unsigned version = 0;
  switch (lib) {
    case TLibrary::avUtil:
      LoadFunction(path, handle, "avutil_version", t.avutil_version, false);
      OV_FF_AVUTIL_FUNCTIONS(OV_FF_BIND)
      version = t.avutil_version();
      break;
    case TLibrary::swScale:
      LoadFunction(path, handle, "swscale_version", t.swscale_version, false);
      OV_FF_SWSCALE_FUNCTIONS(OV_FF_BIND)
      version = t.swscale_version();
      break;
    case TLibrary::swResample:
      LoadFunction(path, handle, "swresample_version", t.swresample_version, false);
      OV_FF_SWRESAMPLE_FUNCTIONS(OV_FF_BIND)
      version = t.swresample_version();
      break;
    case TLibrary::avCodec:
      LoadFunction(path, handle, "avcodec_version", t.avcodec_version, false);
      OV_FF_AVCODEC_FUNCTIONS(OV_FF_BIND)
      version = t.avcodec_version();
      break;
    case TLibrary::avFormat:
      LoadFunction(path, handle, "avformat_version", t.avformat_version, false);
      OV_FF_AVFORMAT_FUNCTIONS(OV_FF_BIND)
      version = t.avformat_version();
      break;
    default:
      return false;
  }
  return MajorOf(version) == l.Libs[int32_t(lib)].Version;
}
#undef OV_FF_BIND

}  // namespace

TFFLoader::TFFLoader(TFFEntryPoints* table) : Table(table) {
  auto row = [&](TLibrary l, const char16_t* name, int32_t version) {
    Libs[int32_t(l)].Name = name;
    Libs[int32_t(l)].Version = version;
  };
  row(TLibrary::avUtil, u"avutil", LIBAVUTIL_VERSION_MAJOR);
  row(TLibrary::swScale, u"swscale", LIBSWSCALE_VERSION_MAJOR);
  row(TLibrary::swResample, u"swresample", LIBSWRESAMPLE_VERSION_MAJOR);
  row(TLibrary::avCodec, u"avcodec", LIBAVCODEC_VERSION_MAJOR);
  row(TLibrary::avFormat, u"avformat", LIBAVFORMAT_VERSION_MAJOR);
}

bool TFFLoader::Load(TLibrarySet libraries) {
  for (int32_t i = 0; i < LibraryCount; ++i) {
    TLibInfo& row = Libs[i];
    const String file = LibraryFileName(row.Name, row.Version);
    if (!(libraries & (1u << i)) || row.Handle != 0 || file.empty()) continue;
    const String path = Folder.empty() ? file : JoinPath(Folder, file);
    if (!LoadLib(row.Handle, path)) return false;
    // A library of another major is refused like a missing one; it stays
    // open (as a loaded library does) but its row is not marked bound.
    if (!BindChecked(*this, path, row.Handle, TLibrary(i))) {
      row.Handle = 0;
      return false;
    }
  }
  return true;
}

TFFLoader* FFLoader() {
  static const TRef<TFFLoader> loader = MakeRef<TFFLoader>(&FF);
  return loader.Get();
}

String LibraryFileName(StringView name, int32_t version) {
  if (name.empty()) return String();
  return u"lib" + String(name) + u".so." + FromUTF8(std::to_string(version));
}

bool LoadLib(win32::HMODULE& handle, StringView path) {
  handle = LoadDynLibrary(path);
  return handle != 0;
}
