// Opening a show for the developer tools (slide-render, show-dump): a .vek
// document in a folder on disk, or a show appended to a program (its
// "Project.vek" entry), with a slide host over its files, and one slide
// made the way the player's slide producer makes it, at the design size.
#pragma once

#include <filesystem>
#include <string>

#include "foundation/ovIni.h"
#include "foundation/ovString.h"
#include "platform/win32/winPaths.h"
#include "player/VekVideoExtractor.h"
#include "render/DrawManager3D3.h"
#include "show/ButtonGenerator2.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekSlide.h"
#include "show/ovVekSlideHost.h"
#include "show/ovVekUnpack.h"

namespace slide_tools {

// Files of a show folder: relative names are taken inside the folder; an
// absolute name written elsewhere falls back to its last component there.
class TShowFolderSource : public TRealFileSource {
 public:
  String Folder;  // Windows form, no trailing backslash
  TRef<TStream> OpenStream(const String& name) override {
    const String plain = name.substr(0, name.find(u'|'));
    const bool absolute = (plain.size() > 1 && plain[1] == u':') || (!plain.empty() && plain[0] == u'\\');
    if (!absolute) return TRealFileSource::OpenStream(Folder + u"\\" + name);
    if (TRef<TStream> s = TRealFileSource::OpenStream(name)) return s;
    const size_t cut = plain.find_last_of(u"\\/");
    return TRealFileSource::OpenStream(Folder + u"\\" + name.substr(cut == String::npos ? 0 : cut + 1));
  }
};

// Entries of an appended show.
class TContainerSource : public TFileSource {
 public:
  TRef<TVekUnpack> Unpack;
  TRef<TStream> OpenStream(const String& name) override {
    return Unpack->OpenNamedEntry(name.substr(0, name.find(u'|')));
  }
};

struct TLoadedShow {
  TRef<TIniFile> Doc;
  TRef<TVekFileAccessor> Accessor;
  TRef<TVekSlideHost> Host;
  TSize Design{1920, 1080};
  int32_t SlideCount = 0;
};

inline bool ReadDocument(TStream* stream, TIniFile& doc) {
  std::string text;
  char buffer[65536];
  int32_t n = 0;
  while ((n = stream->Read(buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return doc.LoadFromText(text);
}

// False with a reason when the show cannot be opened. A design size
// given (both sides above 0) replaces the document's, as if the show had
// been made at that size.
inline bool OpenShow(const std::string& path, TLoadedShow& show, std::string& error, TSize design = {0, 0}) {
  const std::filesystem::path file = std::filesystem::absolute(path);
  if (!std::filesystem::is_regular_file(file)) {
    error = "no such file";
    return false;
  }
  show.Doc = MakeRef<TIniFile>();
  TRef<TFileSource> source;
  const std::string ext = file.extension().string();
  if (ext == ".vek" || ext == ".VEK") {
    auto folder = MakeRef<TShowFolderSource>();
    folder->Folder = win32::LinuxToWinPath(file.parent_path().string());
    folder->AllowedFolders = {folder->Folder};
    source = folder;
    TRef<TStream> s = folder->OpenStream(win32::LinuxToWinPath(file.string()));
    if (!s || !ReadDocument(s.Get(), *show.Doc)) {
      error = "not a show document";
      return false;
    }
  } else {
    auto container = MakeRef<TContainerSource>();
    container->Unpack = MakeRef<TVekUnpack>(win32::LinuxToWinPath(file.string()));
    if (!container->Unpack->IsOpen()) {
      error = "neither a .vek document nor a show container";
      return false;
    }
    TRef<TStream> s = container->Unpack->OpenNamedEntry(u"Project.vek");
    if (!s || !ReadDocument(s.Get(), *show.Doc)) {
      error = "the container has no readable Project.vek";
      return false;
    }
    source = container;
  }
  TIniList* main = TIniList::FindSection(show.Doc.Get(), u"Main");
  if (!main) {
    error = "the document has no Main section";
    return false;
  }
  show.Design = {TIniItem::AsInteger(TIniList::FindItem(main, u"opt_scr_width"), 1920),
                 TIniItem::AsInteger(TIniList::FindItem(main, u"opt_scr_height"), 1080)};
  if (design.Width > 0 && design.Height > 0) show.Design = design;
  if (show.Design.Width < 1 || show.Design.Height < 1 || show.Design.Width > 16384 || show.Design.Height > 16384) {
    error = "design size out of range";
    return false;
  }
  show.SlideCount =
      TIniItem::AsInteger(TIniList::FindItem(TIniList::FindSection(show.Doc.Get(), u"Times"), u"opt_slidescount"), 0);
  show.Accessor = MakeRef<TVekFileAccessor>(source);
  // Button pictures are generated names like masks and shadows; the player's
  // start-up installs their makers, and so do the tools.
  InstallButtonImageMakers();
  // Video objects decode through the player's frame extractor.
  InstallVideoExtractor();
  design = show.Design;
  TIniFile* doc = show.Doc.Get();
  show.Host = MakeRef<TVekSlideHost>([design] { return design; },
                                     [doc](StringView name) { return TIniList::FindSection(doc, name); }, u"",
                                     show.Accessor);
  show.Host->DesignSize = design;
  show.Host->SlideCount = show.SlideCount;
  return true;
}

// Slide index (from 0) as the player's producer makes it; nil when the
// document has no such slide section.
inline TRef<TVekSlide> MakeSlide(TLoadedShow& show, int32_t index) {
  TIniList* slideNode = TIniList::FindSection(show.Doc.Get(), FromASCII("Slide" + std::to_string(index + 1)));
  if (!slideNode) return nullptr;
  TRef<TVekSlide> slide = MakeRef<TVekSlide>(show.Host.Get(), 0, nullptr);
  slide->SetNaturalSize(static_cast<float>(show.Design.Width), static_cast<float>(show.Design.Height));
  slide->LoadSlide(TIniList::FindSection(show.Doc.Get(), u"Main"), slideNode,
                   TIniList::FindSection(show.Doc.Get(), u"Times"), false, index, 0, 0, false);
  return slide;
}

// The frame the tools draw around a slide: opaque black, then the slide
// (no black where the slide's background covers the screen opaquely).
class TFrameItem : public TDrawItem {
 public:
  TVekSlide* Slide = nullptr;  // not owned
  bool Draw(T3DDrawer* d) override {
    if (!Slide->CoversViewOpaquely(d)) d->Screen->ClearTarget(0xFF000000u, true);
    d->DrawItem(Slide);
    return true;
  }
};

}  // namespace slide_tools
