// The virtual file system of show paths: an ordered chain of root folders
// in which paths beginning with "%store%", "%styles%" or "%effects%" are
// looked up. One root is the writable store, the others are read-only and
// searched in order. A file missing under a root may be replaced by a link
// file beside it (the name with ".veklnk" appended) whose "item1" names the
// file to use instead, relative to the root; links may chain.
//
// Lookups never change the disk: link files are only read, never made or
// deleted. A chain of links is followed for at most kMaxLinkSteps steps; a
// link's target is the root followed by its item. A file counts as present
// under a root when the root's name for it (the root followed by the path)
// is a regular file holding data (see win32::IsDataFile), wherever its "."
// and ".." steps lead; symbolic links on the way are followed wherever they
// lead, since nothing here writes. (A packed show confines the names it
// reads on disk itself: see NameAllowed.)
//
// The chain may be replaced while other threads look names up: a lookup
// holds the chain it started with until it ends.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"

// The most link files one lookup follows.
constexpr int32_t kMaxLinkSteps = 32;
// The most roots a show's document may name; a longer "storepaths" list is
// cut there (every lookup of a missing name asks each root).
constexpr int32_t kMaxStoreRoots = 64;

// One root of the chain.
class TVirtFileSystem : public TRefObject {
 public:
  // The folder, "/" replaced by "\", with one trailing backslash.
  String Root;
  TRef<TVirtFileSystem> Next;
  String Kind = u"Mirror";
  // A read-only root: missing files are looked for in the later roots.
  bool ReadOnly = true;

  void Dispose() override;
};

// Follows and holds the link file of one name (see the module comment).
class TFileLinker : public TRefObject {
 public:
  // root: the root folder; name: a path under it, absolute (then it must
  // begin with the root: an assertion failure otherwise) or relative to it.
  TFileLinker(StringView root, StringView name, bool readOnly);

  // Full path of the asked file.
  String FileName;
  // The file the link chain leads to ("/" replaced by "\"); FileName when
  // that exists, else the last name reached.
  String ResolvedName;
  String Root;
  // The names (relative to the root) that link to the resolved file.
  std::vector<String> Names;
  bool ReadOnly = true;
  bool Resolved = false;

 private:
  void Resolve();
};

// Replaces the chain by the folders in order; every root except the one at
// storeIndex is read-only (an index outside the list makes all read-only).
// An empty list removes the chain. Any thread; lookups running meanwhile
// end on the chain they began with.
void SetVirtualFileRoots(const std::vector<String>& folders, int32_t storeIndex);
// The first root, nil without a chain; the whole chain lives while it is
// held.
TRef<TVirtFileSystem> VirtualRoots();

// The full path to use for a show path: "/" turned into "\", a leading
// built-in macro replaced, then looked up in the chain. Without a chain the
// path is only normalised.
String ResolveVirtualPath(StringView path);

// True for a drive ("C:") or network root, or a leading backslash.
bool IsRootedPath(StringView path);
// True when a component of the path ("\" or "/" separated) is "..".
bool HasParentStep(StringView path);
// True when path names an existing regular data file that, with every
// symbolic link resolved, lies inside folder (also resolved). Both are
// Windows paths. Confines the names of packed shows to their folder.
bool FileExistsInside(StringView folder, StringView path);
