#include "show/ovVirtFileResSys.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_set>

#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"
#include "foundation/ovHashUtils.h"
#include "foundation/ovIni.h"
#include "foundation/udLog.h"
#include "foundation/udFileStream.h"
#include "foundation/udFileUtils.h"
#include "platform/win32/winFiles.h"
#include "platform/win32/winPaths.h"

namespace {

// The process-wide chain. Its nodes never change once it is published; a
// lookup holds the head (and so the whole chain) for as long as it walks,
// and a new chain replaces the head under the lock.
std::mutex& ChainMutex() {
  static std::mutex mutex;
  return mutex;
}

TRef<TVirtFileSystem>& Chain() {
  static TRef<TVirtFileSystem> chain;
  return chain;
}

const String kLinkExt = u".veklnk";

String Slashes(StringView s) {
  String r(s);
  for (char16_t& c : r)
    if (c == u'/') c = u'\\';
  return r;
}

String RootOf(StringView folder) { return IncludeTrailingBackslash(Slashes(folder)); }

bool IsAbsolute(StringView p) { return PathRootLength(p) > 0; }

bool StartsWithFolder(StringView path, StringView root) {
  return path.size() >= root.size() && SameFileName(path.substr(0, root.size()), root);
}

// The Linux path with symbolic links resolved; empty when it does not exist.
std::string RealLinux(StringView winPath) {
  std::string linux;
  if (win32::ResolvePath(winPath, linux) != 0) return {};
  char buffer[PATH_MAX];
  if (realpath(linux.c_str(), buffer) == nullptr) return {};
  return buffer;
}

// Whether a file counts as present under the root whose name for it this
// is: a regular file holding data, whatever the name's text ("." and ".."
// steps, read as the file system reads them, may lead out of the root).
// Symbolic links on the way are followed wherever they lead (a store's
// "Slide Styles" may be a link to a shared folder): files are only read.
bool FilePresent(const String& path) { return win32::IsDataFile(path); }

// The items "item1", "item2", ... of a link file, up to the first missing
// number; empty when the file cannot be read.
std::vector<String> ReadLinkItems(const String& linkFile) {
  std::vector<String> items;
  try {
    TRef<TFileStream> stream = OpenFileStreamRead(linkFile);
    if (!stream) return items;
    TRef<TIniFile> doc = MakeRef<TIniFile>();
    if (!doc->LoadFromStream(stream.Get())) return items;
    for (int32_t i = 1;; ++i) {
      TIniItem* item = TIniList::FindItemIndexed(doc.Get(), u"item", i);
      if (item == nullptr) break;
      items.push_back(Slashes(TIniItem::GetString(item)));
    }
  } catch (const std::exception&) {
    GetCurrentLog()->Write(u"Link file unreadable: " + linkFile);
  }
  return items;
}

// The file a chain of link files leads to from path (under root); count
// receives the steps taken. Stops at an existing file, a missing or empty
// link, a refused target or after kMaxLinkSteps steps.
String FollowLinks(const String& root, String path, int32_t& count) {
  for (;;) {
    if (FilePresent(path)) return path;
    ++count;
    if (count > kMaxLinkSteps) {
      GetCurrentLog()->Write(u"Link chain cut after " + FromASCII(std::to_string(kMaxLinkSteps)) + u" steps: " + path);
      return path;
    }
    const String link = path + kLinkExt;
    if (!FilePresent(link)) return path;
    const std::vector<String> items = ReadLinkItems(link);
    if (items.empty() || items[0].empty()) return path;
    // The item names the file relative to the root: the root followed by it.
    path = root + items[0];
  }
}

bool Applies(const TVirtFileSystem* r, StringView p) { return !IsAbsolute(p) || StartsWithFolder(p, r->Root); }

// The roots of one lookup found to hold neither the asked file nor its link
// file: a folder the chain names more than once is asked only once. The
// folders are the show's text: placed by the keyed hash.
using TEmptyRoots = std::unordered_set<StringView, TKeyedStringHash>;

// Whether the file of p is present in root r or, searching on, in a later
// root. A walk along the chain, however long it is.
bool ExistsInChain(const TVirtFileSystem* r, const String& p, bool searchOn, TEmptyRoots& empty) {
  for (; r != nullptr; r = searchOn ? r->Next.Get() : nullptr) {
    if (!Applies(r, p)) continue;
    if (!empty.contains(r->Root)) {
      const String rel = IsAbsolute(p) ? p.substr(r->Root.size()) : p;
      if (FilePresent(r->Root + rel)) return true;
      if (FilePresent(r->Root + rel + kLinkExt)) {
        TRef<TFileLinker> linker = MakeRef<TFileLinker>(r->Root, rel, r->ReadOnly);
        const String& target = linker->ResolvedName.empty() ? linker->FileName : linker->ResolvedName;
        if (!linker->Names.empty() || FilePresent(target)) return true;
      } else {
        empty.insert(r->Root);
      }
    }
    // An absolute name belongs to the root it lies in.
    if (IsAbsolute(p)) return false;
  }
  return false;
}

String ResolveInChain(const TVirtFileSystem* r, const String& p) {
  TEmptyRoots empty;
  for (; r != nullptr; r = r->Next.Get()) {
    if (!Applies(r, p)) continue;
    const String full = IsAbsolute(p) ? p : r->Root + p;
    if (!empty.contains(r->Root)) {
      if (FilePresent(full)) return full;
      if (FilePresent(full + kLinkExt)) {
        TRef<TFileLinker> linker = MakeRef<TFileLinker>(r->Root, full, r->ReadOnly);
        return linker->ResolvedName.empty() ? linker->FileName : linker->ResolvedName;
      }
      empty.insert(r->Root);
    }
    if (IsAbsolute(p)) return p;
    if (!r->Next) return r->Root + p;
    if (r->ReadOnly || ExistsInChain(r->Next.Get(), p, true, empty)) continue;
    // A missing file belongs to the store.
    return r->Root + p;
  }
  return p;
}

}  // namespace

bool IsRootedPath(StringView path) {
  return PathRootLength(path) > 0 || (!path.empty() && (path[0] == u'\\' || path[0] == u'/'));
}

bool HasParentStep(StringView path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && path[end] != u'\\' && path[end] != u'/') ++end;
    if (path.substr(start, end - start) == u"..") return true;
    start = end + 1;
  }
  return false;
}

bool FileExistsInside(StringView folder, StringView path) {
  if (!win32::IsDataFile(path)) return false;
  return win32::LinuxPathInside(RealLinux(folder), RealLinux(path));
}

TFileLinker::TFileLinker(StringView root, StringView name, bool readOnly) {
  Root = RootOf(root);
  // Lookups never write: the flag is kept for callers that read it.
  ReadOnly = readOnly;
  String n = Slashes(name);
  if (IsAbsolute(n)) {
    OV_ASSERT(StartsWithFolder(n, Root), u"TFileLinker.Create: AFileName Error");
    FileName = n;
  } else {
    FileName = Root + n;
  }
  if (FilePresent(FileName)) ResolvedName = FileName;
  Resolve();
}

void TFileLinker::Resolve() {
  int32_t count = 0;
  if (ResolvedName.empty()) {
    ResolvedName = Slashes(FollowLinks(Root, FileName, count));
    if (count > 1) {
      const String rel = StartsWithFolder(FileName, Root) ? FileName.substr(Root.size()) : FileName;
      Names.push_back(rel);
    }
  }
  const String link = ResolvedName + kLinkExt;
  if (FilePresent(link)) {
    // A link file may list any number of names: duplicates are found by hash.
    std::unordered_set<String, TKeyedStringHash> known(Names.begin(), Names.end());
    for (String& item : ReadLinkItems(link))
      if (known.insert(item).second) Names.push_back(std::move(item));
  }
  Resolved = true;
}

void SetVirtualFileRoots(const std::vector<String>& folders, int32_t storeIndex) {
  // Built aside: lookups meanwhile walk the chain they hold.
  TRef<TVirtFileSystem> head;
  TVirtFileSystem* last = nullptr;
  for (size_t i = 0; i < folders.size(); ++i) {
    TRef<TVirtFileSystem> node = MakeRef<TVirtFileSystem>();
    node->Root = RootOf(folders[i]);
    node->ReadOnly = static_cast<int32_t>(i) != storeIndex;
    if (last == nullptr) {
      head = node;
    } else {
      last->Next = node;
    }
    last = node.Get();
  }
  {
    std::lock_guard<std::mutex> guard(ChainMutex());
    std::swap(Chain(), head);
  }
  // The old chain goes here, outside the lock, or with the last lookup
  // that still walks it.
  head = nullptr;
}

void TVirtFileSystem::Dispose() {
  // The rest of the chain goes node by node, so that freeing a long chain
  // (also at exit) never recurses deeply.
  TRef<TVirtFileSystem> next = std::move(Next);
  while (next && next->RefCount() == 1) {
    TRef<TVirtFileSystem> after = std::move(next->Next);
    next = std::move(after);
  }
  TRefObject::Dispose();
}

TRef<TVirtFileSystem> VirtualRoots() {
  std::lock_guard<std::mutex> guard(ChainMutex());
  return Chain();
}

String ResolveVirtualPath(StringView path) {
  String p = Slashes(path);
  const TRef<TVirtFileSystem> chain = VirtualRoots();
  if (!chain) return p;
  const size_t first = p.find(u'%');
  if (first != String::npos) {
    const size_t second = p.find(u'%', first + 1);
    if (second != String::npos) {
      const String token = CaseFoldCopy(StringView(p).substr(first, second - first + 1));
      size_t restEnd = p.find(u'%', second + 1);
      if (restEnd == String::npos) restEnd = p.size();
      String rest = p.substr(second + 1, restEnd - second - 1);
      if (!rest.empty() && rest[0] == u'\\') rest.erase(0, 1);
      if (token == u"%store%") {
        p = rest;
      } else if (token == u"%styles%") {
        p = u"Slide Styles\\" + rest;
      } else if (token == u"%effects%") {
        p = u"Transitions\\" + rest;
      }
    }
  }
  return ResolveInChain(chain.Get(), p);
}
