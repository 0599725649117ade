/*
 * Wraps the kernel's loader calls, turning negative results into error records and loader records
 * into untyped entries. Symbol queries hand a small callback and a state record on the stack to a
 * kernel enumeration, and the callback leaves its answer in that record. File walks follow the
 * older and newer links of the loaded files. Loading opens a data source, may settle for a file
 * already loaded, and otherwise loads and commits. The file-name buffer is shared, so name queries
 * need the load-state lock held.
 */
#include "IncrementalLoad.h"

#include <cstring>

#include "KRT_IL.h"
#include "KRT_Sig.h"
#include "UXStrings.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace IncrementalLoad {
namespace {

INT locks = 0, unlocks = 0;
char *scratch = nullptr;  // 1024 characters for file names, used under the lock
ROPE cantOpen = nullptr;
// Sets up the buffer and the message rope, so code that uses either one calls start.Ensure()
// first.
void Start() {
  scratch = ZM::NewUntraced<char>(1024);
  cantOpen = Rope::FromCString("Can't open file");
}
ZM::LazyStart start{&Start};

Error Convert(KRT_Res r) {
  if (r >= 0) return nullptr;
  Error e = ZM::New<ErrorRep>();
  e->fatal = KRT_IL_GetFatal();
  // A result of -2 is stored as 2 when fatal and stays -2 otherwise.
  e->errorNumber = e->fatal ? -r : r;
  char *m = KRT_IL_GetErrorMsg();
  e->message = Rope::FromCString(m ? m : "");
  return e;
}

// Passes no new mask and gets back the thread's current one, which the loader calls that can wait
// take as an argument.
KRT_sigset_t CallerMask() {
  KRT_sigset_t m;
  KRT_Th_SetSigMask(nullptr, &m);
  return m;
}

ROPE NameOf(KRT_IL_LoadedFile *f) {
  if (f == nullptr || f->dataSource == nullptr) return nullptr;
  start.Ensure();
  KRT_Res n = KRT_DataSource_GetName(f->dataSource, scratch, 1023, nullptr);
  if (n < 0) return nullptr;
  // A reported length above 1023 is cut, so the terminator stays inside the 1024 characters.
  scratch[n < 1023 ? n : 1023] = '\0';
  return Rope::FromCString(scratch);
}

// The query and the running answer for Pick; a null file means that every file is searched.
struct Filter {
  BOOL globalOnly, textOnly;
  KRT_IL_LoadedFile *file;
  KRT_ILSym_Entry *best;
};

// With a file given, the first entry that passes the filters wins, and returning 1 is meant to end
// the enumeration. Without one, it returns 0 to see all candidates.
KRT_Res Pick(KRT_ILSym_Entry *e, void *datum) {
  auto *f = static_cast<Filter *>(datum);
  KRT_IL_LoadedFile *ef = KRT_ILSym_File(e);
  if (f->file != nullptr && (ef == nullptr || ef->seqNum != f->file->seqNum)) return 0;
  if (f->textOnly && (e->segment == nullptr || !(e->segment->flags & KRT_IL_SegFlag_exec))) return 0;
  if (f->globalOnly && KRT_ILSym_Scope(e->info) == KRT_ILSym_local) return 0;
  if (f->file != nullptr) {
    f->best = e;
    return 1;
  }
  KRT_IL_LoadedFile *bf = f->best ? KRT_ILSym_File(f->best) : nullptr;
  // The highest sequence number wins and a tie goes to the later entry: files 3, 7, 5 leave the
  // entry of 7. An entry without a file is kept only until one with a file turns up.
  if (f->best == nullptr || (ef != nullptr && (bf == nullptr || ef->seqNum >= bf->seqNum))) f->best = e;
  return 0;
}

KRT_Res First(KRT_ILSym_Entry *e, void *cell) {
  *static_cast<KRT_ILSym_Entry **>(cell) = e;
  return 1;
}
struct After {
  KRT_ILSym_Entry *entry;
  bool passed;
  KRT_ILSym_Entry *found;
};
// Entries can share an address, so the walk starts at the given entry's own address, skips up to
// and including that entry, and takes the one after it. If none follows, found stays null.
KRT_Res NextAfter(KRT_ILSym_Entry *e, void *datum) {
  auto *a = static_cast<After *>(datum);
  if (a->passed) {
    a->found = e;
    return 1;
  }
  if (e == a->entry) a->passed = true;
  return 0;
}

}  // namespace

Error LockIncrementalLoadState(BOOL wait) {
  // Counts the call even when the lock is then not obtained.
  locks++;
  KRT_sigset_t m = CallerMask();
  KRT_Res r = KRT_IL_Lock(1, &m, wait ? KRT_WAKE_FOREVER : 0);
  return Convert(r < 0 ? r : 0);
}

void UnlockIncrementalLoadState() {
  unlocks++;
  KRT_IL_Unlock();
}

FileEntry GetPrevFileEntry(FileEntry entry, BOOL wantName, ROPE *name) {
  auto *f = static_cast<KRT_IL_LoadedFile *>(entry);
  f = f == nullptr ? KRT_IL_GetLastLoadedFile() : f->older;
  // The name is cleared when not wanted, and is also null past the end of the list.
  if (name) *name = wantName ? NameOf(f) : nullptr;
  return f;
}

FileEntry GetNextFileEntry(FileEntry entry, BOOL wantName, ROPE *name) {
  auto *f = static_cast<KRT_IL_LoadedFile *>(entry);
  f = f == nullptr ? KRT_IL_GetFirstLoadedFile() : f->newer;
  if (name) *name = wantName ? NameOf(f) : nullptr;
  return f;
}

SymEntry LookupSymEntry(ROPE name, BOOL globalOnly, BOOL textOnly, FileEntry file) {
  char *n = UXStrings::Create(name);
  Filter f{globalOnly, textOnly, static_cast<KRT_IL_LoadedFile *>(file), nullptr};
  KRT_ILSym_GetEntriesByPattern(n, 1, Pick, &f);
  return f.best;
}

SymEntry LookupSymEntryByValue(uintptr_t address) {
  KRT_ILSym_Entry *e = nullptr;
  KRT_ILSym_GetEntriesByValueReversed(address, First, &e);
  return e;
}

SymEntry GetPrevSymEntryByValue(SymEntry entry) {
  auto *e = static_cast<KRT_ILSym_Entry *>(entry);
  if (e == nullptr) return nullptr;
  After a{e, false, nullptr};
  KRT_ILSym_GetEntriesByValueReversed(e->address, NextAfter, &a);
  return a.found;
}

SymEntry GetNextSymEntryByValue(SymEntry entry) {
  auto *e = static_cast<KRT_ILSym_Entry *>(entry);
  if (e == nullptr) return nullptr;
  After a{e, false, nullptr};
  KRT_ILSym_GetEntriesByValue(e->address, NextAfter, &a);
  return a.found;
}

LoadResult IncrementalLoadFile(ROPE fileName, INT startOffset, BOOL reuse) {
  start.Ensure();
  char *n = UXStrings::Create(fileName);
  KRT_sigset_t m = CallerMask();
  KRT_DataSource ds;
  KRT_Res r = KRT_DataSource_FromFileName(n, startOffset, 1, nullptr, &ds, &m, KRT_WAKE_FOREVER);
  if (r < 0) {
    Error e = ZM::New<ErrorRep>();
    e->fatal = false;
    e->errorNumber = -r;
    e->message = cantOpen;
    return {e, nullptr, true};
  }
  if (reuse) {
    for (KRT_IL_LoadedFile *f = KRT_IL_GetLastLoadedFile(); f != nullptr; f = f->older) {
      if (f->dataSource == nullptr) continue;
      // Both comparisons must return exactly 1, so an error result counts as a different file.
      if (KRT_DataSource_AlikeP(f->dataSource, ds, 1, &m, KRT_WAKE_FOREVER) == 1 &&
          KRT_DataSource_AlikeP(f->dataSource, ds, 0, &m, KRT_WAKE_FOREVER) == 1) {
        // The loaded file keeps its own data source, so the one just opened is released here.
        KRT_DataSource_Free(ds, &m, KRT_WAKE_FOREVER);
        return {nullptr, f, false};
      }
    }
  }
  KRT_IL_LoadedFile *file = nullptr;
  r = KRT_IL_Load(ds, 0, nullptr, nullptr, &file, &m, KRT_WAKE_FOREVER);
  if (r >= 0) r = KRT_IL_CommitLoads(&m, KRT_WAKE_FOREVER);
  if (r >= 0) return {nullptr, file, true};
  // The error is read before the abort, because Convert takes the flag and message from the
  // loader's current state.
  Error e = Convert(r);
  KRT_IL_AbortLoads(&m, KRT_WAKE_FOREVER);
  return {e, nullptr, true};
}

void EnumerateUndefinedNames(char **buffer, INT capacity) { KRT_IL_GetUndefinedNames(buffer, capacity); }

const char *SymName(SymEntry entry) { return entry ? static_cast<KRT_ILSym_Entry *>(entry)->name : nullptr; }
uintptr_t SymAddress(SymEntry entry) { return entry ? static_cast<KRT_ILSym_Entry *>(entry)->address : 0; }
INT LockCount() { return locks; }
INT UnlockCount() { return unlocks; }

}  // namespace IncrementalLoad

void ZM_install_IncrementalLoadImpl() { ZM::DeclareProgram("IncrementalLoadImpl", {"IncrementalLoad"}); }
void ZM_run_IncrementalLoadImpl() { IncrementalLoad::start.Ensure(); }
