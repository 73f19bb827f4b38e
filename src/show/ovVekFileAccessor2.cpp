/*
 * Turns the names a show uses into read streams and cached pictures. A picture request passes from
 * GetImage to the handle table, then to the source's image providers, then to a stream opened from
 * the source, and last to a drawn placeholder; the store that results stays in its handle while
 * some picture refers to it. Separate process-wide locks guard the macro table, the cache with its
 * counters, and the provider lists, while a source and a handle each add a lock of their own. The
 * key lists hold uncounted handle pointers, so a handle's last reference has to be dropped under
 * the cache lock.
 */
#include "show/ovVekFileAccessor2.h"

#include <algorithm>
#include <condition_variable>

#include "app/ovLibUtils.h"
#include "app/udLoadCallBack.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"
#include "foundation/ovHashLists.h"
#include "foundation/ovStreamUtils.h"
#include "foundation/udLog.h"
#include "foundation/udStringUtils.h"
#include "platform/win32/winFiles.h"
#include "show/ovVirtFileResSys.h"
#include "text/ovTextProducer2.h"

namespace {

// ---- process-wide state

std::mutex& MacroMutex() {
  static std::mutex m;
  return m;
}

TFolderMacroList& MacroTable() {
  static TFolderMacroList table;
  return table;
}

// Recursive because ReleaseHandle holds it while the last reference goes, and
// TImageHandle::Dispose then takes it again on the same thread.
std::recursive_mutex& CacheLock() {
  static std::recursive_mutex m;
  return m;
}

// Handles keep a pointer to their key's list in KeyList, so a list must stay where it is while a
// handle refers to it, even when it has become empty.
THashList& Cache() {
  // Never freed: live pictures may outlast every other static.
  static THashList* cache = new THashList(9997);
  return *cache;
}

// Raised when GetImage makes a handle, lowered in TImageHandle::Dispose.
int32_t liveHandles = 0;    // under CacheLock
// Counts upward and takes no number back, so a handle that outlives its source is not mistaken for
// one of a later source.
int32_t nextSourceId = 0;   // under CacheLock

// Drops a single trailing backslash, because the path text after a macro brings its own:
// "C:\Show\" is stored as "C:\Show", and "%x%\a.png" then gives "C:\Show\a.png".
String PrepareFolder(StringView folder) {
  String f(folder);
  if (!f.empty() && f.back() == u'\\') f.pop_back();
  return ExpandMacroPath(f);
}

// Cuts off a loader option: "a.gif|framesatlas" gives "a.gif". A name without a bar comes back
// whole.
String BeforeBar(const String& s) {
  const size_t bar = s.find(u'|');
  return bar == String::npos ? s : s.substr(0, bar);
}

// Generated pictures are keyed exactly: their names carry texts, where case
// matters. Files are keyed without regard to case.
bool IsGeneratedName(const String& name) {
  // The prefixes must match, to the letter and the space, what the requests are built with:
  // ImageRequestName writes "Mask: " with a space, LoadImage writes "EffectResource:" without one.
  // A generated name missing here would be keyed in upper case, and two texts differing in case
  // would share a picture.
  static const char16_t* const kPrefixes[] = {u"Button: ",    u"CustomBtn:",         u"Shadow: ",
                                              u"Text: ",      u"Mask: ",             u"PresetedMask:",
                                              u"TextWithSize:", u"SlideEffectBuffer:", u"EffectResource:",
                                              u"SlideBg: "};
  for (const char16_t* p : kPrefixes) {
    const StringView prefix(p);
    if (name.size() >= prefix.size() && StringView(name).substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// Releases a handle reference under the cache lock, so no lookup can meet a
// handle whose count reached 0.
void ReleaseHandle(TRef<TImageHandle>& handle) {
  std::lock_guard<std::recursive_mutex> guard(CacheLock());
  handle = nullptr;
}

}  // namespace

// ---- folder macros

void TFolderMacroList::Clear() {
  Items.clear();
  Count = 0;
}

int32_t TFolderMacroList::Add(StringView macro, StringView folder, bool isDefault) {
  return Insert(Count, macro, folder, isDefault);
}

// Count tells how many entries are in use; the vector behind it may be longer, with spare slots at
// its end. Code that walks the table has to stop at Count.
int32_t TFolderMacroList::Insert(int32_t index, StringView macro, StringView folder, bool isDefault) {
  if (index < 0 || index > Count) return -1;
  // Makes room for one more before the shift below: an empty list gets 8 slots, and the ninth
  // entry doubles them to 16.
  if (static_cast<int32_t>(Items.size()) <= Count) {
    const size_t capacity = Items.empty() ? 8 : Items.size() * 2;
    OV_ASSERT(static_cast<int32_t>(capacity) > Count, String());
    Items.resize(capacity);
  }
  // Runs from the end down, so that a slot is moved on before it is overwritten. Inserting at 1
  // with three entries moves 2 to 3, then 1 to 2.
  for (int32_t i = Count; i > index; --i) Items[static_cast<size_t>(i)] = std::move(Items[static_cast<size_t>(i - 1)]);
  // The macro is folded here because ExpandFolderMacros folds the token it finds and then compares
  // the two exactly.
  Items[static_cast<size_t>(index)] = TFolderMacro{CaseFoldCopy(macro), PrepareFolder(folder), isDefault};
  ++Count;
  return index;
}

void SetFolderMacros(const TFolderMacroList& list) {
  std::lock_guard<std::mutex> guard(MacroMutex());
  MacroTable() = list;
}

// Walks the pairs of percent signs from left to right, holding the table's lock throughout, file
// checks included. An unknown token stays in the text and the search goes on behind its closing
// sign: in "%a%b%c%" the tokens are "%a%" and "%c%", not "%b%".
String ExpandFolderMacros(StringView path) {
  std::lock_guard<std::mutex> guard(MacroMutex());
  const TFolderMacroList& table = MacroTable();
  String result(path);
  size_t position = 0;
  for (;;) {
    const size_t open = result.find(u'%', position);
    if (open == String::npos) break;
    const size_t close = result.find(u'%', open + 1);
    if (close == String::npos) break;
    const String token = CaseFoldCopy(StringView(result).substr(open, close - open + 1));
    position = close + 1;
    String prefix;
    // The built-in macros return straight from here, so the loop expands nothing further behind
    // them and the table is not asked.
    if (token == u"%store%" || token == u"%styles%" || token == u"%effects%") {
      if (token == u"%styles%") prefix = u"Slide Styles\\";
      if (token == u"%effects%") prefix = u"Transitions\\";
      // Counted from the start of the given path: these macros begin it.
      const size_t skip = std::min(path.size(), token.size() + 1);
      // One character more than the token is skipped, the separator: "%styles%\a.png" has a token
      // of 8, loses 9 and becomes "Slide Styles\a.png". The minimum above keeps the cut in range
      // when the path is the bare token.
      const String remainder = prefix + String(path.substr(skip));
      // The option behind the bar is no part of the file's path, so it is set aside and put back
      // after resolving.
      const size_t bar = remainder.find(u'|');
      const String before = bar == String::npos ? remainder : remainder.substr(0, bar);
      const String suffix = bar == String::npos ? String() : remainder.substr(bar);
      return ResolveVirtualPath(before) + suffix;
    }
    String chosen;
    size_t chosenPosition = 0;
    bool haveChoice = false;
    // The first folder in table order that holds the file wins and ends the search. Until then a
    // default entry is remembered, a later one replacing an earlier, so that a missing file still
    // gets a full path. With neither, the token is left as it was.
    for (int32_t i = 0; i < table.Count; ++i) {
      const TFolderMacro& item = table.Items[static_cast<size_t>(i)];
      if (item.Macro != token) continue;
      String candidate = result.substr(0, open) + item.Folder + result.substr(close + 1);
      const bool exists = win32::IsDataFile(BeforeBar(candidate));
      if (exists || item.IsDefault) {
        chosen = std::move(candidate);
        // Continues behind the inserted folder, so percent signs inside a folder's own name are
        // not expanded and cannot keep the loop running.
        chosenPosition = open + item.Folder.size();
        haveChoice = true;
      }
      if (exists) break;
    }
    if (haveChoice) {
      result = std::move(chosen);
      position = chosenPosition;
    }
  }
  return result;
}

bool FileExistsExpanded(StringView path) { return win32::IsDataFile(ExpandFolderMacros(path)); }

bool NameAllowed(const std::vector<String>& folders, const String& path) {
  if (folders.empty()) return true;
  if (HasParentStep(path)) return false;
  for (const String& folder : folders)
    if (FileExistsInside(folder, path)) return true;
  return false;
}

// ---- sources

namespace {

// One lock for the lists of several sources: a handle has to read Owner before it knows whether
// its source still exists, so a lock kept inside the source would not do.
std::mutex& ProvidersMutex() {
  static std::mutex mutex;
  return mutex;
}

// Shared by the handles too, which is why a finished call wakes all waiters; each one then looks
// at its own Calls.
std::condition_variable& ProviderCallEnded() {
  static std::condition_variable ended;
  return ended;
}

}  // namespace

// Leaves the source's list first, so no new call can start, then waits for the running ones. The
// last reference must not be dropped from inside the handle's own provider, as that call would be
// waiting for itself.
void TCallbackHandle::Dispose() {
  {
    std::unique_lock<std::mutex> lock(ProvidersMutex());
    if (Owner != nullptr) {
      auto& list = Owner->Providers;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
      Owner = nullptr;
    }
    // The provider may point into an object that is going away with us.
    ProviderCallEnded().wait(lock, [this] { return Calls == 0; });
  }
  TRefObject::Dispose();
}

TFileSource::TFileSource() {
  std::lock_guard<std::recursive_mutex> guard(CacheLock());
  SourceId = nextSourceId++;
}

// The list does not count its handles, and they may live on. Clearing Owner makes their later
// Dispose skip a list that is gone.
void TFileSource::Dispose() {
  {
    std::lock_guard<std::mutex> lock(ProvidersMutex());
    for (TCallbackHandle* handle : Providers) {
      OV_ASSERT(handle->Owner == this, String());
      handle->Owner = nullptr;
    }
    Providers.clear();
  }
  TRefObject::Dispose();
}

// The source's lock covers the opening, not the reads made from the stream afterwards.
TRef<TStream> TFileSource::Open(TFileSource* source, const String& name) {
  TRef<TStream> stream;
  {
    std::lock_guard<std::recursive_mutex> guard(source->Lock);
    stream = source->OpenStream(name);
  }
  if (!stream) return nullptr;
  // A stream whose size cannot be read is logged and then treated as not opened, so GetImage words
  // its placeholder as "Image not found".
  try {
    const int64_t size = stream->GetSize();
    TRef<TPartialStream> window = MakeRef<TPartialStream>(stream, 0, size, true);
    // The answer is ignored: the callback may slow a read, never stop it.
    window->SetProgress([](TPartialStream* sender) { CallLoadCallback(sender); }, 32768);
    window->SetPosition(0);
    return window;
  } catch (const std::exception& e) {
    GetCurrentLog()->Write(u"Show file unreadable: " + name + u": " + FromUTF8(e.what()));
    return nullptr;
  }
}

// The provider is set before the handle enters the list, since another thread may call it from
// then on. The list keeps a bare pointer: the caller has to hold the returned reference for as
// long as the provider should answer.
TRef<TCallbackHandle> TFileSource::AddImageProvider(TFileSource* source, TCallbackHandle::TProvider provider) {
  TRef<TCallbackHandle> handle = MakeRef<TCallbackHandle>();
  handle->Provider = std::move(provider);
  std::lock_guard<std::mutex> lock(ProvidersMutex());
  handle->Owner = source;
  source->Providers.push_back(handle.Get());
  return handle;
}

size_t TFileSource::ProviderCount(TFileSource* source) {
  std::lock_guard<std::mutex> lock(ProvidersMutex());
  return source->Providers.size();
}

TRef<TImage> TFileSource::AskImageProviders(TFileSource* source, const String& name) {
  std::unique_lock<std::mutex> lock(ProvidersMutex());
  // A copy: a provider may unregister another while it runs. Each is asked
  // only while it is still registered, and counted as called meanwhile so
  // that unregistering it waits for the call to end.
  const std::vector<TCallbackHandle*> providers = source->Providers;
  for (TCallbackHandle* handle : providers) {
    const auto& now = source->Providers;
    // The copied pointer is looked up before it is followed, because the handle may have been
    // freed while an earlier provider ran without the lock.
    if (std::find(now.begin(), now.end(), handle) == now.end() || !handle->Provider) continue;
    ++handle->Calls;
    TRef<TImage> image;
    {
      // Counted off again however the call ends.
      struct TCallEnd {
        std::unique_lock<std::mutex>& Lock;
        TCallbackHandle* Handle;
        // Takes the lock again before counting off, so the loop's next lookup runs under it. The
        // handle is not touched after this, as a waiting Dispose may free it once the lock is let
        // go.
        ~TCallEnd() {
          Lock.lock();
          --Handle->Calls;
          ProviderCallEnded().notify_all();
        }
      } end{lock, handle};
      lock.unlock();
      image = handle->Provider(source, name);
    }
    if (image) return image;
  }
  return nullptr;
}

// The reader sees 0 bytes, as at the end of the data. Exceptions of other kinds still pass
// through.
int32_t TFileStreamEx::ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  try {
    return TFileStream::ReadData(buffer, offset, count);
  } catch (const EStreamError&) {
    return 0;
  }
}

TRef<TStream> TRealFileSource::OpenStream(const String& name) {
  const String full = ExpandFolderMacros(BeforeBar(name));
  if (!win32::IsDataFile(full)) return nullptr;
  // The file may vanish or be refused between the check above and the opening; that counts as
  // missing. The share flags let other programs write, rename or delete it meanwhile.
  try {
    return MakeRef<TFileStreamEx>(full, win32::GENERIC_READ,
                                  static_cast<uint8_t>(win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE |
                                                       win32::FILE_SHARE_DELETE),
                                  static_cast<uint8_t>(win32::OPEN_EXISTING));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// ---- accessor

TVekFileAccessor::TVekFileAccessor(TRef<TFileSource> source) : Source(std::move(source)) {
  // Checks the member, since the parameter has been moved from by now.
  OV_ASSERT(Source, String());
}

// The source is shared, so the copy meets the same cached pictures; the folders are copied and may
// be changed separately.
TRef<TVekFileAccessor> TVekFileAccessor::Clone() {
  TRef<TVekFileAccessor> copy = MakeRef<TVekFileAccessor>(Source);
  copy->BaseFolder = BaseFolder;
  copy->AllowedFolders = AllowedFolders;
  return copy;
}

void TVekFileAccessor::Dispose() {
  Source = nullptr;
  TRefObject::Dispose();
}

TRef<TStream> TVekFileAccessor::OpenFile(const String& name) { return TFileSource::Open(Source.Get(), name); }

TRef<TStream> TVekFileAccessor::OpenFile(TVekFileAccessor* accessor, const String& name) {
  return TFileSource::Open(accessor->Source.Get(), name);
}

// Tries the path as given, then with its macros expanded, then its last part beside the show:
// "D:\old\clip.avi" with the base folder "C:\Show" leads to "C:\Show\clip.avi". The caller's path
// is changed only on success.
bool TVekFileAccessor::ResolveRealPath(TVekFileAccessor* accessor, String& path) {
  const std::vector<String>& allowed = accessor->AllowedFolders;
  // Only regular files holding data count: the name is handed on (a video's
  // source takes it as its own), so a device, pipe or process file must
  // not pass for a found file.
  if (win32::IsDataFile(path) && NameAllowed(allowed, path)) return true;
  const String expanded = ExpandFolderMacros(path);
  if (win32::IsDataFile(expanded) && NameAllowed(allowed, expanded)) {
    path = expanded;
    return true;
  }
  // Shows written elsewhere name their media by other absolute paths: the
  // file is looked for beside the show.
  const String last = ExtractLastPathPart(path);
  // The last part has to be a plain file name. A ".." or a remaining slash would let the joined
  // path leave the base folder or go into another one.
  if (!accessor->BaseFolder.empty() && !last.empty() && last != u".." && last.find(u'/') == String::npos) {
    const String local = JoinPath(accessor->BaseFolder, last);
    if (win32::IsDataFile(local) && NameAllowed(allowed, local)) {
      path = local;
      return true;
    }
  }
  return false;
}

// Works on a copy of the path, so the caller does not learn which of the candidates was opened.
TRef<TFileStream> TVekFileAccessor::OpenRealFile(TVekFileAccessor* accessor, const String& path) {
  String p = path;
  if (!ResolveRealPath(accessor, p)) return nullptr;
  try {
    return MakeRef<TFileStream>(p, win32::GENERIC_READ,
                                static_cast<uint8_t>(win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE |
                                                     win32::FILE_SHARE_DELETE),
                                static_cast<uint8_t>(win32::OPEN_EXISTING));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Looks the handle up under the cache lock but fills it under the handle's own lock. Two threads
// asking for one picture thus decode it once, the second waiting for the first, while other
// pictures load side by side.
TRef<TImage> TVekFileAccessor::GetImage(TVekFileAccessor* accessor, const String& name) {
  OV_ASSERT(accessor != nullptr, u"TFileAccessor not Assigned for fn: \"" + name + u"\"");
  if (name.empty()) return nullptr;
  TFileSource* source = accessor->Source.Get();
  // Only the key is put in upper case; providers and the source are given the name as it was
  // written.
  const String key = IsGeneratedName(name) ? name : UpperCaseW(name);
  TRef<TImageHandle> handle;
  {
    std::lock_guard<std::recursive_mutex> guard(CacheLock());
    TKeyItem* list = Cache().GetOrAdd(key);
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      auto* h = static_cast<TImageHandle*>(list->Get(i));
      // Sources may use the same name for different files, so a key's list holds one handle per
      // source.
      if (h->SourceId == source->SourceId) {
        handle = TRef<TImageHandle>(h);
        break;
      }
    }
    if (!handle) {
      // Entered in the list still empty, with Done false, so that a second request meets this
      // handle and waits on its lock.
      handle = MakeRef<TImageHandle>();
      handle->KeyList = list;
      handle->SourceId = source->SourceId;
      list->Add(handle.Get());
      ++liveHandles;
    }
  }
  TRef<TImage> result;
  try {
    std::lock_guard<std::recursive_mutex> entryGuard(handle->Lock);
    if (!handle->Done) {
      bool opened = false;
      if (TRef<TImage> provided = TFileSource::AskImageProviders(source, name)) {
        // A picture whose maker stopped early goes to this caller only: the
        // entry stays to be made again.
        if (provided->Store()->FindByClass<TPartialPicture>()) result = provided;
        else handle->Store = TRef<TBitmapStore>(provided->Store());
      } else if (TRef<TStream> stream = TFileSource::Open(source, name)) {
        // Tells a file that opened but did not decode ("Image load error:") from one that was not
        // there ("Image not found").
        opened = true;
        try {
          // The store takes the reference handed over.
          handle->Store = CreateBitmapStore(stream.Detach(), name, true, source->ImageLoadCallback);
        } catch (const std::exception& e) {
          GetCurrentLog()->Write(u"Picture not decoded: " + name + u": " + FromUTF8(e.what()));
        }
      }
      if (!result) {
        if (!handle->Store) {
          if (TRef<TImage> placeholder = CreatePlaceholderImage(name, opened, false)) {
            handle->Store = TRef<TBitmapStore>(placeholder->Store());
            handle->Store->Add(MakeRef<TPlaceholderPicture>());
          }
        }
        if (handle->Store) {
          // Mip levels built later yield like the first decode.
          handle->Store->OnProgress = [](float) {
            // The callback's answer is dropped and true returned.
            CallLoadCallback(nullptr);
            return true;
          };
        }
        // Set for failures too: a placeholder is served again while some picture keeps the handle.
        // Once the last one goes, so does the entry, and the next request tries the file anew.
        handle->Done = true;
      }
    }
    // Each caller gets a picture object of its own over the shared store; its reference keeps the
    // entry in the cache.
    if (!result && handle->Store) result = MakeRef<ovVekFileAccessor2::TVekImage>(handle.Get());
  } catch (...) {
    ReleaseHandle(handle);
    throw;
  }
  // Done by hand, here and in the catch, because the local's destructor would drop the count
  // outside the cache lock. The entry's guard has ended with its block, so a handle freed here is
  // not locked.
  ReleaseHandle(handle);
  return result;
}

// Has a source of its own and so a separate set of cached pictures. The base folder is the default
// accessor's at the time of the call.
TRef<TVekFileAccessor> CreateDefaultFileAccessor() {
  TRef<TVekFileAccessor> accessor = MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>());
  accessor->BaseFolder = DefaultFileAccessor()->BaseFolder;
  return accessor;
}

// Made on the first call and held by the static; the pointer returned carries no reference for the
// caller.
TVekFileAccessor* DefaultFileAccessor() {
  static TRef<TVekFileAccessor> accessor = MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>());
  return accessor.Get();
}

void StopTextWithLoad(TTextProducer& producer, bool& stop) {
  if (!CallLoadCallback(&producer)) stop = true;
}

TRef<TImage> CreatePlaceholderImage(const String& name, bool loadError, bool video) {
  String first;
  if (video) {
    first = loadError ? u"Video load error:" : u"Video not found";
  } else {
    first = loadError ? u"Image load error:" : u"Image not found";
  }
  String last(name);
  // A trailing separator goes first, otherwise nothing would be left behind the last one:
  // "Art\sub\" shows "sub", "Art\a.png" shows "a.png".
  if (!last.empty() && (last.back() == u'\\' || last.back() == u'/')) last.pop_back();
  const size_t cut = last.find_last_of(u"\\/");
  if (cut != String::npos) last.erase(0, cut + 1);
  try {
    TRef<TSimpleVectorText> text = CreateSimpleVectorText(DefaultFontParams(), {u" " + first + u" ", u" " + last + u" "});
    if (!text) return nullptr;
    TRef<TTextProducer> producer = MakeRef<TTextProducer>();
    producer->OnStop = StopTextWithLoad;
    producer->SetVectorText(text, true);
    // The screen's scale factor is 1 on this platform.
    return producer->Render(0xFFE6E6E6u, 0xFF646464u, 1.0 * 0.5);
  } catch (const std::exception& e) {
    GetCurrentLog()->Write(u"Placeholder not drawn: " + FromUTF8(e.what()));
    return nullptr;
  }
}

// Leaves the key's list under the same lock lookups use, so GetImage cannot pick up a handle that
// is being taken down.
void TImageHandle::Dispose() {
  std::lock_guard<std::recursive_mutex> guard(CacheLock());
  if (KeyList != nullptr) KeyList->Remove(this);
  KeyList = nullptr;
  --liveHandles;
  Store = nullptr;
  TRefObject::Dispose();
}

int32_t LiveImageHandles() {
  std::lock_guard<std::recursive_mutex> guard(CacheLock());
  return liveHandles;
}

namespace ovVekFileAccessor2 {

namespace {

// Called while the base class is being constructed, so a nil handle is caught before its store is
// read.
TBitmapStore* StoreOf(TImageHandle* handle) {
  OV_ASSERT(handle != nullptr, String());
  return handle->Store.Get();
}

}  // namespace

TVekImage::TVekImage(TImageHandle* handle) : TImage(StoreOf(handle)) {
  Handle = TRef<TImageHandle>(handle);
}

// Shares the handle and its store; nothing is decoded again.
TRef<TImage> TVekImage::Clone() { return MakeRef<TVekImage>(Handle.Get()); }

void TVekImage::Dispose() {
  // Released before the base class is taken down, and through ReleaseHandle, as this may be the
  // entry's last reference.
  ReleaseHandle(Handle);
  TImage::Dispose();
}

}  // namespace ovVekFileAccessor2
