// show-dump [SHOW] --entries | --extract NAME
//
// The entries of an appended-show container: --entries lists every entry
// (position, size, pack method, name) in the structure's order; --extract
// writes one entry's bytes to standard output. Without SHOW the program
// reads the show appended to itself (through /proc/self/exe), as the player
// does. Exit status: 0 done, 1 usage, 2 no show or no such entry (the
// reason on standard error).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ovIni.h"
#include "platform/win32/winPaths.h"
#include "show/ovVekUnpack.h"

namespace {

struct TArgs {
  std::string show;  // empty: the program itself
  std::string mode;  // "--entries" or "--extract"
  std::string name;
};

int Usage() {
  std::fprintf(stderr, "usage: show-dump [SHOW] --entries | --extract NAME\n");
  return 1;
}

bool ParseArgs(int argc, char** argv, TArgs& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--entries") {
      args.mode = a;
    } else if (a == "--extract" && i + 1 < argc) {
      args.mode = a;
      args.name = argv[++i];
    } else if (!a.empty() && a[0] != '-' && args.show.empty()) {
      args.show = a;
    } else {
      return false;
    }
  }
  return !args.mode.empty();
}

TRef<TVekUnpack> OpenShow(const TArgs& args) {
  const std::string file = args.show.empty() ? "/proc/self/exe" : std::filesystem::absolute(args.show).string();
  TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(win32::LinuxToWinPath(file));
  if (!unpack->IsOpen()) {
    const std::string why = unpack->ErrorText.empty() ? "no show appended" : ToUTF8(unpack->ErrorText);
    std::fprintf(stderr, "show-dump: %s: %s\n", file.c_str(), why.c_str());
    return nullptr;
  }
  return unpack;
}

int DumpEntries(TVekUnpack* unpack) {
  TSectionList* sections = unpack->Structure->Document->Sections.Get();
  for (int32_t i = 0; i < TObjectList::GetCount(sections); ++i) {
    TIniList* section = TObjectList::GetItem(sections, i);
    const String name = TIniItem::GetName(section);
    if (name == u"$protection$") continue;
    int64_t position = 0, size = 0;
    int32_t method = 0;
    // Section names are escaped already; their entries are looked up as
    // they stand, which is the same for names without brackets or controls.
    const bool known = unpack->GetEntryInfo(name, position, size, method);
    std::printf("%lld\t%lld\t%d\t%s%s\n", static_cast<long long>(position), static_cast<long long>(size), method,
                ToUTF8(name).c_str(), known ? "" : "\t(unreadable)");
  }
  return 0;
}

int ExtractEntry(TVekUnpack* unpack, const std::string& name) {
  TRef<TStream> entry = unpack->OpenNamedEntry(FromUTF8(name));
  if (!entry) {
    std::fprintf(stderr, "show-dump: no readable entry %s\n", name.c_str());
    return 2;
  }
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    const int32_t n = entry->Read(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n <= 0) break;
    if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) return 2;
  }
  return std::fflush(stdout) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  TArgs args;
  if (!ParseArgs(argc, argv, args)) return Usage();
  try {
    TRef<TVekUnpack> unpack = OpenShow(args);
    if (!unpack) return 2;
    if (args.mode == "--entries") return DumpEntries(unpack.Get());
    return ExtractEntry(unpack.Get(), args.name);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "show-dump: %s\n", e.what());
    return 2;
  }
}
