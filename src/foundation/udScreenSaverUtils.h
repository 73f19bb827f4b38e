// Two process-wide services: the replaceable object through which the
// program declares and asks whether a screen saver is running, and the
// single-instance lock by which a process of the program tells whether
// another process of the same executable is running.
//
// The single-instance lock is a file locked with flock in a folder private
// to the user: $XDG_RUNTIME_DIR when it is a folder of this user closed to
// everybody else, else /tmp/vekplayer-<uid> (made with mode 0700 and checked
// the same way). The lock is taken when the program starts, is not handed
// to child processes, and the system drops it when the process ends, however
// it ends. Its owner removes the file at exit; the files of processes that
// ended without that (killed) are removed by the next process that starts,
// once it finds them held by nobody. Without a usable folder the process
// counts as the only instance.
#pragma once

#include <string>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"

// The base answers false to everything: no screen saver support.
class TScreenSaverUtils : public TRefObject {
 public:
  // Declares a screen saver running; true when that was done.
  virtual bool SetRunning() { return false; }
  // Withdraws the declaration; true when that was done.
  virtual bool ClearRunning() { return false; }
  virtual bool IsRunning() { return false; }
};

// The process-wide object, made on first use (the base class when none was
// installed). Used on the main thread.
TScreenSaverUtils* GetScreenSaverUtils();
// Frees the current object and installs obj (nil allowed). At exit the
// installed object is freed.
void SetScreenSaverUtils(TRef<TScreenSaverUtils> obj);

// The instance name of an executable: "Instance_ID", the decimal ELF hashes
// of its full path, of its folder (no trailing backslash) and of its file
// name, then the file name.
String InstanceIDOf(StringView exePath);

// True when another running process of this executable holds the
// single-instance lock. When that process has ended, this one takes the
// lock and answers false from then on.
bool IsAnotherInstanceRunning();

// The Linux path of the lock file in use; empty when there is none.
std::string InstanceLockPath();

// True when path is a folder (not a symbolic link) owned by the effective
// user and closed to group and others. With create, a missing folder is
// made with mode 0700 first (its parent must exist).
bool EnsurePrivateFolder(const std::string& path, bool create);
