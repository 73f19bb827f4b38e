// Show file access: every file a show needs is asked for by name through a
// file accessor, which hides where the bytes come from. Its file source
// opens named read streams (files on disk here; packed and appended shows
// derive their own sources); image providers registered on a source answer
// generated-image names first. On top the accessor keeps a process-wide
// picture cache (one decode per source and name) and a placeholder picture
// for a missing or broken file. The module also keeps the process-wide
// folder macros and the expansion of "%store%", "%styles%" and "%effects%".
//
// Names taken from a show are confined when a source or accessor is given
// allowed folders (a packed show's folder, the program's assets): a name
// with a ".." step, and one that lands outside every allowed folder
// (symbolic links resolved), counts as missing there. Without allowed
// folders (a project show, the program's own reads) names are taken as they
// are. Either way files are opened only for reading and only when they are
// regular files holding data: never a device, pipe, socket or folder, nor a
// file of /proc or /sys (see win32::IsDataFile).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovLists.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "foundation/udFileStream.h"
#include "imaging/ovImage.h"
#include "text/ovTextImage.h"

// ---- Folder macros

struct TFolderMacro {
  // With both percent signs, case-folded.
  String Macro;
  // One trailing backslash removed, path macros expanded, made absolute.
  String Folder;
  // Taken even when the file is not found in it.
  bool IsDefault = false;
};

struct TFolderMacroList {
  std::vector<TFolderMacro> Items;
  int32_t Count = 0;

  void Clear();
  // Appends; returns the index.
  int32_t Add(StringView macro, StringView folder, bool isDefault);
  // Inserts at index 0..Count; -1 (nothing inserted) outside that range.
  int32_t Insert(int32_t index, StringView macro, StringView folder, bool isDefault);
};

// Replaces the process-wide table.
void SetFolderMacros(const TFolderMacroList& list);
// The path with its folder macros expanded (see the algorithm in the .cpp).
// A macro's folder is chosen where the file is there as a show file is
// opened: a regular file holding data (win32::IsDataFile).
String ExpandFolderMacros(StringView path);
// Whether the expanded path names such a file.
bool FileExistsExpanded(StringView path);

// ---- Confinement of names

// True when path may be opened under the folders: always for an empty list;
// otherwise the path has no ".." step and names a file inside one of them.
bool NameAllowed(const std::vector<String>& folders, const String& path);

// ---- File sources

class TFileSource;

// One registered image provider; releasing the last reference unregisters it
// and waits for a call of it running on another thread. Owner, Calls and the
// sources' lists are guarded by one lock shared by every source: providers
// come and go on the loader's, the GUI's and the release threads.
class TCallbackHandle : public TRefObject {
 public:
  using TProvider = std::function<TRef<TImage>(TFileSource* source, const String& name)>;

  TFileSource* Owner = nullptr;  // not counted; nil once the source is gone
  TProvider Provider;
  int32_t Calls = 0;  // calls of Provider running now

  void Dispose() override;
};

class TFileSource : public TRefObject {
 public:
  TFileSource();

  std::recursive_mutex Lock;
  int32_t SourceId = 0;
  std::vector<TCallbackHandle*> Providers;  // under the providers' lock
  // Given to the picture loader with every picture decoded from this
  // source (a source that turns pictures sets it before it is shared).
  TImageLoadCallback ImageLoadCallback;

  // A new read stream for the name, or nil.
  virtual TRef<TStream> OpenStream(const String& name) = 0;
  void Dispose() override;

  // OpenStream under Lock; the stream wrapped in a window that reads in
  // 32 KiB blocks and calls the load callback after each (its answer is
  // ignored). Nil when nothing opens.
  static TRef<TStream> Open(TFileSource* source, const String& name);
  static TRef<TCallbackHandle> AddImageProvider(TFileSource* source, TCallbackHandle::TProvider provider);
  static size_t ProviderCount(TFileSource* source);
  // The first image a provider returns, or nil. The providers are called
  // without the lock: one may unregister another while it runs.
  static TRef<TImage> AskImageProviders(TFileSource* source, const String& name);
};

// A file stream whose failing reads return 0 bytes instead of raising.
class TFileStreamEx : public TFileStream {
 public:
  using TFileStream::TFileStream;
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
};

// Files on disk.
class TRealFileSource : public TFileSource {
 public:
  // A "|" suffix (a loader option) is dropped, folder macros expanded; nil
  // for a missing, refused or unopenable file.
  TRef<TStream> OpenStream(const String& name) override;
};

// ---- The accessor

// The show's accessor; the text library reads its cache files through the
// TFileAccessor interface it implements.
class TVekFileAccessor : public TFileAccessor {
 public:
  // A nil source is an assertion failure.
  explicit TVekFileAccessor(TRef<TFileSource> source);

  TRef<TFileSource> Source;
  String BaseFolder;
  // Where names may lead in ResolveRealPath (empty: anywhere).
  std::vector<String> AllowedFolders;

  virtual TRef<TVekFileAccessor> Clone();
  void Dispose() override;
  // OpenFile of this accessor.
  TRef<TStream> OpenFile(const String& name) override;

  static TRef<TStream> OpenFile(TVekFileAccessor* accessor, const String& name);
  // True when a regular data file on disk was found; path then holds its
  // full name.
  static bool ResolveRealPath(TVekFileAccessor* accessor, String& path);
  static TRef<TFileStream> OpenRealFile(TVekFileAccessor* accessor, const String& path);
  // The cached picture, a placeholder for a missing or undecodable file, or
  // nil when not even that could be made (or for an empty name). A nil
  // accessor is an assertion failure.
  static TRef<TImage> GetImage(TVekFileAccessor* accessor, const String& name);
};

TRef<TVekFileAccessor> CreateDefaultFileAccessor();
// The accessor over the disk made at start-up.
TVekFileAccessor* DefaultFileAccessor();

// The placeholder picture naming the file; nil when no text can be drawn.
TRef<TImage> CreatePlaceholderImage(const String& name, bool loadError, bool video);
// The stop check of text rendered for a load: stop when the load callback
// answers false.
void StopTextWithLoad(TTextProducer& producer, bool& stop);

// ---- The picture cache

// A tag on a picture's bitmap store: its maker stopped early because the
// load callback cancelled it. The cache hands such a picture to the caller
// that asked but keeps none, so the next request makes it whole.
class TPartialPicture : public TRefObject {};

// A tag on the store of the placeholder picture that stands for a missing or
// undecodable file, so that a caller that draws nothing in its place (a
// slide's background) can tell it from the picture.
class TPlaceholderPicture : public TRefObject {};

class TImageHandle : public TRefObject {
 public:
  std::recursive_mutex Lock;
  TList* KeyList = nullptr;  // not counted
  TRef<TBitmapStore> Store;
  bool Done = false;
  int32_t SourceId = 0;

  void Dispose() override;
};

namespace ovVekFileAccessor2 {

// The picture handed out by the cache; it keeps its handle alive.
class TVekImage : public TImage {
 public:
  explicit TVekImage(TImageHandle* handle);
  TRef<TImageHandle> Handle;
  TRef<TImage> Clone() override;
  void Dispose() override;
};

}  // namespace ovVekFileAccessor2

// Number of live cache entries (tests).
int32_t LiveImageHandles();
