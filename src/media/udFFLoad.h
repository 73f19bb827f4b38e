// FFmpeg bound at run time: the player never links FFmpeg. The libraries
// are opened by file name from one folder (empty: the system's library
// path), their major versions are checked against the headers the build
// was made with (structure layouts differ between majors), and every
// function the player calls is resolved by name into an entry-point table.
// The rest of the player calls FFmpeg only through the table FF.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "media/udFFLoadNames.inc"
#include "platform/win32/winFiles.h"

// The loadable libraries, in loading order. Only the first five are ever
// loaded by the player; the other rows have no name.
enum class TLibrary : int32_t {
  avUtil, swScale, swResample, avCodec, avFormat, avFilter, avDevice, myUtil, SDL2, libSoundTouch, libMFX
};
constexpr int32_t LibraryCount = 11;
// A set of TLibrary values, bit n for value n.
using TLibrarySet = uint16_t;
constexpr TLibrarySet LibraryBit(TLibrary l) { return TLibrarySet(1u << int32_t(l)); }

// One process-wide function pointer per FFmpeg function called; nil until
// its library is bound.
struct TFFEntryPoints {
#define OV_FF_ENTRY(name) decltype(&::name) name = nullptr;
  decltype(&::avutil_version) avutil_version = nullptr;
  decltype(&::swscale_version) swscale_version = nullptr;
  decltype(&::swresample_version) swresample_version = nullptr;
  decltype(&::avcodec_version) avcodec_version = nullptr;
  decltype(&::avformat_version) avformat_version = nullptr;
  OV_FF_AVUTIL_FUNCTIONS(OV_FF_ENTRY)
  OV_FF_SWSCALE_FUNCTIONS(OV_FF_ENTRY)
  OV_FF_SWRESAMPLE_FUNCTIONS(OV_FF_ENTRY)
  OV_FF_AVCODEC_FUNCTIONS(OV_FF_ENTRY)
  OV_FF_AVFORMAT_FUNCTIONS(OV_FF_ENTRY)
#undef OV_FF_ENTRY
};
extern TFFEntryPoints FF;

class TFFLoader;
using TBindProc = void (*)(TFFLoader& loader, const String& path, win32::HMODULE handle);

struct TLibInfo {
  win32::HMODULE Handle = 0;
  String Name;            // base name; empty for a row never loaded
  int32_t Version = 0;    // major version, part of the file name
  TBindProc BindProc = nullptr;
  String PrevName;        // loaded from the same folder first (none here)
  int32_t PrevVersion = 0;
};

class TFFLoader : public TRefObject {
 public:
  // The rows of the five libraries with the majors of the build's headers;
  // the entry points go to table (FF for the process-wide loader).
  explicit TFFLoader(TFFEntryPoints* table);

  TLibInfo Libs[LibraryCount];
  // The folder to load from; empty for the system's library path.
  String Folder;
  TFFEntryPoints* Table;

  // Loads and binds each library of the set that is not loaded yet, in
  // order; false at the first that does not load or whose major version is
  // not the one named (those loaded before stay bound). A missing function
  // raises EAssertionFailed "Load function NAME error".
  bool Load(TLibrarySet libraries);
};

// The process-wide loader over FF.
TFFLoader* FFLoader();

// "lib" + name + ".so." + version ("libavcodec.so.59"); empty for an empty
// name.
String LibraryFileName(StringView name, int32_t version);
// Opens the library (a bare name through the system's search, else a
// path); handle 0 on failure. True when loaded.
bool LoadLib(win32::HMODULE& handle, StringView path);
