// The kernel's incremental loader for modules: lock the load state, load and
// commit one object file, walk the loaded files, and look symbols up by name
// and by address.  Kernel results come back as error records with a message
// rope.  File and symbol entries are the loader's records, passed around as
// untyped addresses.  Callers hold the load-state lock
// (LockIncrementalLoadState) around loads and enumerations.
#pragma once

#include "Rope.h"

namespace IncrementalLoad {

struct ErrorRep {
  static constexpr const char *kTypeString = "IncrementalLoad.ErrorRep";
  BOOL fatal;
  INT errorNumber;  // the host's (positive) when fatal, else the kernel's negative result
  ROPE message;
};
using Error = ErrorRep *;  // NIL: no error

using FileEntry = void *;
using SymEntry = void *;

Error LockIncrementalLoadState(BOOL wait);
void UnlockIncrementalLoadState();
// NIL gives the newest (Prev) or the first (Next) file.
FileEntry GetPrevFileEntry(FileEntry entry, BOOL wantName, ROPE *name);
FileEntry GetNextFileEntry(FileEntry entry, BOOL wantName, ROPE *name);
SymEntry LookupSymEntry(ROPE name, BOOL globalOnly, BOOL textOnly, FileEntry file);
SymEntry LookupSymEntryByValue(uintptr_t address);
SymEntry GetPrevSymEntryByValue(SymEntry entry);
SymEntry GetNextSymEntryByValue(SymEntry entry);
struct LoadResult {
  Error error;
  FileEntry file;
  BOOL loaded;
};
LoadResult IncrementalLoadFile(ROPE fileName, INT start, BOOL reuse);
void EnumerateUndefinedNames(char **buffer, INT capacity);

// A symbol entry's name and address (for callers that do not read the
// loader's records).
const char *SymName(SymEntry entry);
uintptr_t SymAddress(SymEntry entry);
// The number of lock and unlock calls so far.
INT LockCount();
INT UnlockCount();

}  // namespace IncrementalLoad

extern "C" void ZM_install_IncrementalLoadImpl();
extern "C" void ZM_run_IncrementalLoadImpl();
