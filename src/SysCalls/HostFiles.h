// Host file names for the interpreters' file confinement and their jobs'
// private directories: link-resolved absolute paths, a fresh directory of
// the process's own, and its removal.
#pragma once

#include <string>

namespace HostFiles {

// The absolute host path with every link resolved: the longest existing
// ancestor through realpath, the missing rest appended.  "" when the path is
// not absolute, a missing component is "." or "..", or a component exists but
// cannot be resolved (a dangling link, which a create would follow).
std::string Canonical(const std::string &host);

// Whether file lies strictly under dir (both as Canonical gives them).
bool Inside(const std::string &file, const std::string &dir);

// Whether both paths name one directory (the same device and inode, links
// followed): a shell's name for its working directory and getcwd's.
bool SameDirectory(const std::string &a, const std::string &b);

// The first symbolic link that a host open of the path would follow (in any
// component, the last one too, and in the texts of the links followed) and
// that belongs neither to this process's user nor to root; "" when there is
// none.  A writer refuses such a path: another user's link would send the
// output onto a file of the one who writes.  Links past the host's limit
// are left to the open, which fails on them.
std::string ForeignLink(const std::string &host);

// A new directory (mode 0700) under $TMPDIR (when absolute) or /tmp, named
// prefix, the process id, "-" and ten lower-case letters or digits (so that
// a case-folding view finds it too); "" when none could be made.
std::string MakePrivateDirectory(const char *prefix);

// Removes the private directories of prefix that a process of this user
// made and left when it ended without its clean-up (killed): only
// directories of this user with the mode they were made with, named as
// MakePrivateDirectory names them, whose process no longer runs.  The
// number removed.
int RemoveLeftoverDirectories(const char *prefix);

// Removes the directory and the files in it.  A job makes no directories and
// no links there: whatever else is found is removed as an entry, never
// followed.
void RemoveFlatTree(const std::string &dir);

// A job's private directory: a MakePrivateDirectory directory that stays
// listed until RemoveJobDirectory removes it, so that the directories of the
// jobs running when the program quits (on a signal too) are removed then.
// "" when none could be made.
std::string MakeJobDirectory(const char *prefix);
// Removes a directory MakeJobDirectory made, with what it holds.
void RemoveJobDirectory(const std::string &dir);

}  // namespace HostFiles
