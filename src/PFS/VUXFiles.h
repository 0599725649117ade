// The versioned Unix view's directory cache and what its two modules share
// (interface VUXFiles, private to the file-system package).
//
// The cache keeps a tree of directory nodes mirroring the Unix directories
// the view has visited; each node holds its listing (Unix names split into
// base and version, in a skip list sorted by base without regard to case),
// the mode for new files, and lifetimes that the class sweeper counts down.
// Nodes in use are pinned; a walk to a directory pins every node on its path
// and the caller unpins the path.
#pragma once

#include "PFSNames.h"
#include "PosixErrno.h"
#include "PosixSysCalls.h"
#include "ZMMonitor.h"

namespace VUXFiles {

using PFSNames::VersionKind;
using Rope::ROPE;

constexpr INT kMaxLevels = 16;

// One Unix name of a directory: a case file ".~case~X" has base X and
// version [numeric, 0]; a name with a version suffix base.~N~ has [numeric,
// N]; any other name is its own base with version none.
struct DirEntryRep {
  ROPE base;
  VersionKind kind;
  CARD number;
  INT generation;  // the listing read that last saw the name
  ROPE unixName;
  DirEntryRep *link;  // the entry that followed it in the previous read
  INT levels;
  DirEntryRep *forward[kMaxLevels];
  static constexpr const char *kTypeString = "VUXFiles.DirEntry";
};
using DirEntry = DirEntryRep *;

struct DirEntriesRep {
  INT levels;
  DirEntry head[kMaxLevels];
  static constexpr const char *kTypeString = "VUXFiles.DirEntries";
};

struct DirNodeRep {
  DirNodeRep *parent, *firstChild, *nextSibling;
  ROPE name;      // lower case; NIL for the root
  ROPE unixPath;  // "/" for the root
  INT createMode, createModeTTL;
  DirEntriesRep *entries;
  int64_t contentMTime;  // nanoseconds, at the last check of the listing
  INT contentTTL;
  BOOL stale, contentLocked;
  ZM::Condition contentFree;
  INT generation, visibleGeneration;
  INT pinCount, ttl;
  static constexpr const char *kTypeString = "VUXFiles.DirNode";
};
using DirNode = DirNodeRep *;

// A failed status or read of a directory, with its errno.
struct ErrorArgs {
  PosixErrno::Errno errno_;
};
inline ZM::ErrorOf<ErrorArgs> Error{"VUXFiles.Error"};

INT FixModeForRegularFile(INT mode);
INT FixModeForDirectory(INT mode);
INT GetModeAccessBits(INT mode);
INT UpdateModeAccessBits(INT typeMode, INT accessMode);

DirNode GetDirRoot();
void PinDirPath(DirNode node);
DirNode UnPinDir(DirNode node);
void UnPinDirPath(DirNode node);
struct ChildResult {
  DirNode node;
  BOOL created;
};
// creating: NIL, a missing child is an error; else the file a create makes
// under the child, for which a missing child is made (refused, naming that
// file, when the parent is reached through another user's link).
ChildResult GetDirChild(DirNode parent, ROPE name, PATH creating);
ROPE CreateSubdirectory(DirNode parent, ROPE name, INT mode);
// The directory of path (the path itself when it names one), every node on
// the way pinned once.  createMissing: path is a file to create, the missing
// directories are made, and a directory reached through a link of another
// user than this process's or root (in any component) is refused naming
// path: a create writes nothing through such a link.
DirNode FollowDirPath(PATH path, BOOL createMissing);
ROPE GetDirComponent(PATH path, INT i, BOOL lowerCase);
// proc sees the entries from the first whose base is not less than start
// (case ignored), in order, until it answers FALSE.
using EntryProc = Rope::ProcRef<BOOL(DirEntry entry)>;
void EnumerateDirectory(DirNode dir, EntryProc proc, ROPE start, BOOL useCache);
INT GetCreateMode(DirNode dir, BOOL forDirectory);
struct LookupResult {
  PosixErrno::Errno errno_;
  ROPE unixPath;
  PosixSysCalls::StatBuf status;
  PATH attachedTo;  // the link's text as a name, for a symbolic link
};
LookupResult Lookup(DirNode dir, ROPE name);
void SweepDirCache(DirNode root, INT seconds);
// The view changed the directory itself: the next check reads it again.
void MarkStale(DirNode dir);
ROPE ChildPath(DirNode dir, ROPE name);
ROPE ToLower(ROPE r);

// Made by the class module: the case file ".~case~" + name in dir.
INT CreateCaseFile(DirNode dir, ROPE name);

}  // namespace VUXFiles

// For tests: the temporary-name function of new versions.
namespace VUXFilesBackdoor {
void SetTempNameProc(Rope::ROPE (*proc)());
}  // namespace VUXFilesBackdoor

void ZM_install_VUXDirImpl();
void ZM_run_VUXDirImpl();
void ZM_install_VUXFileImpl();
void ZM_run_VUXFileImpl();
