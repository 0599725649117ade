// The loader's load state: loaded files and segments, the error records,
// registered readers, loads and exports, commit and abort, and the
// load-state lock.
#include <cstdarg>
#include <cstring>

#include <unistd.h>

#include <gc/gc.h>

#include "KRT_Base.h"
#include "KRT_ILPvt.h"
#include "KRT_ILRdrADotOut.h"
#include "KRT_ILRdrDLOpen.h"
#include "KRT_BaseArgs.h"
#include "KRT_GC.h"
#include "KRT_MM.h"

// Keeps the process's load state and drives loads, exports, commits and aborts over it. A load
// offers the data source to the registered readers in turn; the one that accepts it links files,
// segments and symbols, which stay pending. A commit checks references, relocates, publishes and
// turns the newest file into a commit point, while an abort unlinks the files after the last
// commit point and reverts the zones to the marks stored there. KRT_IL_Run has to fill this record
// before anything else works, and the first lock taken after that exports the running program.
KRT_ILPvt_SymTabRep KRT_ILPvt_symTab;
// Set once an export with symbols has been committed. Until then LoadOrExport refuses ordinary
// loads.
int KRT_ILImpl_symsExported = 0;
// Remembered before the export is attempted, so a retry after a failure uses the same source
// instead of searching for the program again.
KRT_DataSource KRT_ILImpl_exportDataSourcePtr = nullptr;
uint32_t KRT_ILRdrGlue_exportRdrID = 0;
// Hooks put in place before KRT_IL_Setup are kept, because the defaults fill only those that are
// still null.
KRT_Res (*KRT_ILRdrGlue_setupADotOut)() = nullptr;
KRT_Res (*KRT_ILRdrGlue_runADotOut)() = nullptr;
KRT_Res (*KRT_ILRdrGlue_setupDLOpen)() = nullptr;
KRT_Res (*KRT_ILRdrGlue_runDLOpen)() = nullptr;

const char KRT_IL_SegName_abs[] = "absolute";
const char KRT_IL_SegName_com[] = "common";
const char KRT_IL_SegName_scom[] = "scommon";
const char KRT_IL_SegName_text[] = "text";
const char KRT_IL_SegName_rdata[] = "rdata";
const char KRT_IL_SegName_data[] = "data";
const char KRT_IL_SegName_sdata[] = "sdata";
const char KRT_IL_SegName_bss[] = "bss";
const char KRT_IL_SegName_sbss[] = "sbss";

namespace {

KRT_ILPvt_SymTabRep &T = KRT_ILPvt_symTab;

struct ReaderCell {
  ReaderCell *next;
  KRT_ILRdr reader;
};
// The newest registration comes first, so LoadOrExport offers a source to the reader registered
// last before it tries the others.
ReaderCell *KRT_ILPvt_registeredReaders = nullptr;
KRT_Th_ML KRT_ILPvt_registeredReadersML;

bool running = false;
// Written only while T.lock is held, and set back to null before the lock is released.
KRT_Th_T lockHolder = nullptr;
int gcDisabledByExport = 0;  // collector disables this module owes an enable for

// The collector's start takes the load-state lock once, which exports the
// running program's mappings as the first loaded files.
void ExportAtCollectorStart() {
  if (KRT_IL_Lock(0, nullptr, KRT_WAKE_FOREVER) == 0) KRT_IL_Unlock();
}

bool IsRegistered(KRT_ILRdr r) {
  KRT_ILPvt_MaskAll masked;
  KRT_ILPvt_Locked held(&KRT_ILPvt_registeredReadersML);
  for (ReaderCell *c = KRT_ILPvt_registeredReaders; c != nullptr; c = c->next)
    if (c->reader == r) return true;
  return false;
}

// The loop variable is a reference, so the slots themselves become null. A second pass then frees
// nothing, and the loops that count names up to the first null see an empty list.
void FreeNames(KRT_IL_ErrorDetail *e) {
  for (char *&n : e->undefinedNames) {
    if (n != nullptr) KRT_ILPvt_Free(n);
    n = nullptr;
  }
}

// Leaves the next link alone, so older records stay chained behind a cleared one.
void ClearRecord(KRT_IL_ErrorDetail *e) {
  e->reader = nullptr;
  e->result = 0;
  e->fatal = 0;
  FreeNames(e);
  e->msg[0] = '\0';
}

// Drops every error record but the current one and clears it.
void ResetErrors() {
  KRT_IL_ErrorDetail *e = T.errors;
  KRT_IL_ErrorDetail *older = e->next;
  e->next = nullptr;
  while (older != nullptr) {
    KRT_IL_ErrorDetail *n = older->next;
    FreeNames(older);
    KRT_ILPvt_Free(older);
    older = n;
  }
  // The current record is cleared instead of freed, so T.errors stays non-null once KRT_IL_Run has
  // set it.
  ClearRecord(e);
}

// On success the previous record moves behind a fresh current one. If there is no memory for that,
// the failure overwrites the current record and is marked fatal, which makes LoadOrExport abort.
bool PushErrorRecord() {
  auto *e = static_cast<KRT_IL_ErrorDetail *>(KRT_MM_Alloc(sizeof(KRT_IL_ErrorDetail), 0, 1));
  if (e == nullptr) {
    KRT_ILRdr_SetError(ENOMEM, 1, "out of memory");
    return false;
  }
  e->next = T.errors;
  T.errors = e;
  return true;
}

const char *BaseName(const char *path) {
  const char *s = strrchr(path, '/');
  return s ? s + 1 : path;
}

KRT_IL_LoadedFile *NewestCommitPoint() {
  for (KRT_IL_LoadedFile *f = T.lastFile; f != nullptr; f = f->older)
    if (f->commitPoint) return f;
  return nullptr;
}

// The files after the newest commit point, oldest first.
KRT_IL_LoadedFile *OldestPending() {
  // Without a commit point every file is pending. When the newest file is itself the commit point,
  // its newer link is null and the walk is empty.
  KRT_IL_LoadedFile *cp = NewestCommitPoint();
  return cp ? cp->newer : T.firstFile;
}

// Goes from the newest file back to the last commit point. Each reader's Abort runs while its file
// is still linked, and the zones are reverted only after the loop, because the file records it
// reads live in the file zone.
void AbortPending(const KRT_sigset_t *mask, KRT_WakeTime wake) {
  KRT_ILPvt_MaskAll masked;
  while (T.lastFile != nullptr && !T.lastFile->commitPoint) {
    KRT_IL_LoadedFile *f = T.lastFile;
    if (f->reader != nullptr) f->reader->procs->Abort(f->reader, f, mask, wake);
    KRT_ILPvt_UnlinkNewestFile();
  }
  KRT_ILZone_Revert(T.scratchZone, &KRT_ILZone_RevertInfo_freeEverything);
  KRT_ILZone_Revert(T.refZone, &KRT_ILZone_RevertInfo_freeEverything);
  if (T.lastFile != nullptr) {
    // These marks were taken at the end of that file's commit, so the allocations of committed
    // files stay and only later ones go.
    KRT_ILZone_Revert(T.fileZone, &T.lastFile->fileZoneMark);
    KRT_ILZone_Revert(T.dataZone, &T.lastFile->dataZoneMark);
  } else {
    KRT_ILZone_Revert(T.fileZone, &KRT_ILZone_RevertInfo_freeEverything);
    KRT_ILZone_Revert(T.dataZone, &KRT_ILZone_RevertInfo_freeEverything);
  }
  KRT_ILSymPvt_ClearRefsChecked();
}

// One procedure for loads, exports and library member loads.
KRT_Res LoadOrExport(KRT_DataSource ds, bool isExport, int withSymbols, uint32_t tag, void *arg,
                     KRT_ILSym_Entry *demanded, KRT_ILLib *libs, const KRT_sigset_t *mask, KRT_WakeTime wake) {
  // Each load starts with a single empty record. This also frees the strings that
  // KRT_IL_GetUndefinedNames handed out earlier.
  ResetErrors();
  if (arg != nullptr && tag == 0) {
    KRT_ILRdr_SetError(EINVAL, 0, "arg specified for generic reader");
  } else if (isExport && (libs != nullptr || demanded != nullptr)) {
    KRT_ILRdr_SetError(EINVAL, 0, "export with a library list or a demanded symbol");
  } else if (!isExport && !KRT_ILImpl_symsExported) {
    KRT_ILRdr_SetError(EINVAL, 0, "attempt to load without exported symbols");
  } else {
    // Tag 0 accepts any reader. An export is first narrowed to the export reader's tag, and stays
    // open to any exporting reader if that is 0 as well.
    if (isExport && tag == 0) tag = KRT_ILRdrGlue_exportRdrID;
    bool succeeded = false;
    ReaderCell *cells;
    {
      KRT_ILPvt_MaskAll masked;
      KRT_ILPvt_Locked held(&KRT_ILPvt_registeredReadersML);
      // Only the list head is read under the lock. The walk can go on without it because
      // registration puts new cells in front and never alters a linked one; a reader registered
      // meanwhile is not tried.
      cells = KRT_ILPvt_registeredReaders;
    }
    for (ReaderCell *c = cells; c != nullptr; c = c->next) {
      KRT_ILRdr r = c->reader;
      if (tag != 0 && r->procs->GetID(r) != tag) continue;
      if (isExport && r->procs->Export == KRT_ILRdrExportProc_Null) continue;
      // The newest file and the three zone marks describe the state to return to if this reader
      // fails, so the next one starts as if it had not run.
      KRT_IL_LoadedFile *before = T.lastFile;
      KRT_ILZone_RevertInfo fileMark, dataMark, refMark;
      KRT_ILZone_Remember(T.fileZone, &fileMark);
      KRT_ILZone_Remember(T.dataZone, &dataMark);
      KRT_ILZone_Remember(T.refZone, &refMark);
      T.errors->reader = r;
      // Done for each reader, because the previous one may have read part of the source and left
      // its position in the middle.
      KRT_Res res = KRT_DataSource_Reset(ds, 1, mask, wake);
      if (res < 0) {
        KRT_ILRdr_SetError(-res, 0, "Can't open data source (%d)", -res);
      } else {
        res = isExport ? r->procs->Export(r, ds, withSymbols, arg, mask, wake)
                       : r->procs->Load(r, ds, arg, demanded, libs, mask, wake);
        // Makes the return value and the error record agree: success with an error in the record
        // counts as failure, and failure without one gets a generic message.
        if (res >= 0 && T.errors->result < 0) res = T.errors->result;
        if (res < 0 && T.errors->result >= 0) KRT_ILRdr_SetError(-res, 0, "reader failed (%d)", -res);
      }
      KRT_ILZone_Revert(T.scratchZone, &KRT_ILZone_RevertInfo_freeEverything);
      if (res >= 0) {
        succeeded = true;
        break;
      }
      while (T.lastFile != nullptr && T.lastFile != before) KRT_ILPvt_UnlinkNewestFile();
      // The files had to be unlinked first, since their records lie in the zone that is reverted
      // here.
      KRT_ILZone_Revert(T.fileZone, &fileMark);
      KRT_ILZone_Revert(T.dataZone, &dataMark);
      KRT_ILZone_Revert(T.refZone, &refMark);
      KRT_Res e = T.errors->result;
      if (T.errors->fatal || e == -ENOEXEC || e == -ESRCH) break;
      if (!PushErrorRecord()) break;
    }
    // When the readers run out, the current record is the fresh one pushed after the last failure
    // and holds no error yet. It gets this summary, with the readers' own messages in the older
    // records behind it.
    if (!succeeded && T.errors->result >= 0) KRT_ILRdr_SetError(EINVAL, 0, "no loader succeeded for file");
  }
  // A fatal error also throws away the earlier loads that were still waiting for a commit, not
  // just this one.
  if (T.errors->result < 0 && T.errors->fatal) AbortPending(mask, wake);
  KRT_DataSource_Reset(ds, 0, mask, wake);
  return T.errors->result;
}

// A failure in the reference check or the common allocation returns with the loads still pending,
// so the caller can load more files and commit again, or abort. From the relocations on, a failure
// becomes fatal and discards everything pending.
KRT_Res Commit(const KRT_sigset_t *mask, KRT_WakeTime wake) {
  ClearRecord(T.errors);
  KRT_Res r = KRT_ILRdr_CheckUndefinedRefs(nullptr, nullptr);
  if (r >= 0) r = KRT_ILSymPvt_AllocateCommons();
  if (r < 0) return T.errors->result < 0 ? T.errors->result : r;
  r = KRT_ILSymPvt_ApplyRelocations();
  if (r >= 0) r = KRT_ILSymPvt_Publish();
  if (r >= 0) {
    // Readers are told in load order, and the first one to fail ends the walk.
    for (KRT_IL_LoadedFile *f = OldestPending(); f != nullptr; f = f->newer) {
      if (f->reader == nullptr) continue;
      KRT_Res c = f->reader->procs->Commit(f->reader, f, mask, wake);
      if (c < 0) {
        if (T.errors->result >= 0) KRT_ILRdr_SetError(-c, 1, "reader commit failed (%d)", -c);
        r = c;
        break;
      }
    }
  }
  if (r >= 0 && T.lastFile != nullptr) {
    KRT_IL_LoadedFile *n = T.lastFile;
    // Taken after the commit's own allocations, so a later abort keeps them. Only the newest file
    // of a group is marked: if files 4, 5 and 6 were loaded together, 6 becomes the commit point
    // for all three.
    KRT_ILZone_Remember(T.fileZone, &n->fileZoneMark);
    KRT_ILZone_Remember(T.dataZone, &n->dataZoneMark);
    n->commitPoint = 1;
    // Emptied at commit as well as at abort, so nothing allocated in the reference zone may be
    // kept beyond either.
    KRT_ILZone_Revert(T.refZone, &KRT_ILZone_RevertInfo_freeEverything);
    return T.errors->result;
  }
  if (r >= 0) return T.errors->result;
  if (T.errors->result >= 0) KRT_ILRdr_SetError(-r, 1, "commit failed (%d)", -r);
  T.errors->fatal = 1;
  // Saved before the abort, because a reader's Abort may clear the current record, as
  // KRT_ILRdrAbortProc_Null does.
  KRT_Res res = T.errors->result;
  AbortPending(mask, wake);
  return res;
}

KRT_Res Export(int withSymbols, const KRT_sigset_t *mask, KRT_WakeTime wake) {
  KRT_DataSource ds = nullptr;
  if (T.firstFile != nullptr) {
    // A first file exists here when an export without symbols has already run; the export with
    // symbols then reads the same source again.
    ds = T.firstFile->dataSource;
    if (ds == nullptr) IL_PANIC("export file without its data source");
  } else if (KRT_ILImpl_exportDataSourcePtr != nullptr) {
    ds = KRT_ILImpl_exportDataSourcePtr;
  } else {
    const char *cmd = KRT_Base_krtCmdName;
    KRT_Res r = -ENOSYS;
    if (cmd != nullptr && cmd[0] != '\0') r = KRT_DataSource_FromCmdName(cmd, 0, nullptr, &ds, mask, wake);
    if (r < 0) {
      // Started under a name the search rules do not find: the program
      // file the host says this process runs.
      char path[4096];
      ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
      // The caller gets the error of the command search, not that of readlink. readlink writes no
      // terminator, which is why one byte of the buffer was held back for it.
      if (n <= 0) return r;
      path[n] = '\0';
      r = KRT_DataSource_FromFileName(path, 0, 0, nullptr, &ds, mask, wake);
      if (r < 0) return r;
    }
    KRT_ILImpl_exportDataSourcePtr = ds;
  }
  KRT_Res r = LoadOrExport(ds, true, withSymbols, 0, nullptr, nullptr, nullptr, mask, wake);
  if (r >= 0) r = Commit(mask, wake);
  // Set only after the commit, so a failed export leaves ordinary loads refused.
  if (r >= 0 && withSymbols) KRT_ILImpl_symsExported = 1;
  return r;
}

}  // namespace

// ---- shared helpers ----
char *KRT_ILPvt_CopyName(const char *text) {
  size_t n = strlen(text) + 1;
  // The copy lives in the data zone: an abort of the current loads reclaims it, a commit keeps it,
  // and it must not be freed by itself.
  char *p = static_cast<char *>(KRT_ILZone_Alloc(T.dataZone, n));
  if (p != nullptr) memcpy(p, text, n);
  return p;
}

void KRT_ILPvt_UnlinkNewestFile() {
  KRT_IL_LoadedFile *f = T.lastFile;
  if (f == nullptr) return;
  KRT_ILSymPvt_DeletePendingOf(f);
  T.lastFile = f->older;
  if (T.lastFile != nullptr) T.lastFile->newer = nullptr;
  else T.firstFile = nullptr;
  KRT_IL_LoadedFile *n = T.lastFile;
  // The boundary needs moving only when a commit point becomes the newest file again. With commit
  // points 3 and 5 and file 6 pending, unlinking 6 takes the boundary from 5 back to 3; without an
  // older commit point it becomes 0.
  if (n != nullptr && n->commitPoint) {
    int32_t b = 0;
    for (KRT_IL_LoadedFile *o = n->older; o != nullptr; o = o->older)
      if (o->commitPoint) {
        b = o->seqNum;
        break;
      }
    T.groupBoundary = b;
  }
}

// ---- set-up ----
KRT_Res KRT_IL_Setup() {
  if (KRT_ILRdrGlue_setupADotOut == nullptr) KRT_ILRdrGlue_setupADotOut = KRT_ILRdrADotOutImpl_Setup;
  if (KRT_ILRdrGlue_runADotOut == nullptr) KRT_ILRdrGlue_runADotOut = KRT_ILRdrADotOutImpl_Run;
  if (KRT_ILRdrGlue_setupDLOpen == nullptr) KRT_ILRdrGlue_setupDLOpen = KRT_ILRdrDLOpenImpl_Setup;
  if (KRT_ILRdrGlue_runDLOpen == nullptr) KRT_ILRdrGlue_runDLOpen = KRT_ILRdrDLOpenImpl_Run;
  if (KRT_ILRdrGlue_setupADotOut) {
    KRT_Res r = KRT_ILRdrGlue_setupADotOut();
    if (r < 0) return r;
  }
  if (KRT_ILRdrGlue_setupDLOpen) {
    KRT_Res r = KRT_ILRdrGlue_setupDLOpen();
    if (r < 0) return r;
  }
  return 0;
}

KRT_Res KRT_IL_Run() {
  if (running) return 0;
  KRT_Th_ML_Init(&T.lock);
  KRT_Th_ML_Init(&KRT_ILPvt_registeredReadersML);
  T.scratchZone = KRT_ILZone_Create(0);
  T.refZone = KRT_ILZone_Create(0);
  T.fileZone = KRT_ILZone_Create(0);
  T.dataZone = KRT_ILZone_Create(1);
  T.errors = static_cast<KRT_IL_ErrorDetail *>(KRT_MM_Alloc(sizeof(KRT_IL_ErrorDetail), 0, 1));
  if (T.scratchZone == nullptr || T.refZone == nullptr || T.fileZone == nullptr || T.dataZone == nullptr ||
      T.errors == nullptr || KRT_ILSymPvt_Init() < 0)
    return -ENOMEM;
  // Set once the zones, the first error record and the symbol table exist. From here on
  // KRT_IL_Lock no longer answers -ENOSYS.
  running = true;
  KRT_GCGlue_collectorStarted = ExportAtCollectorStart;
  if (KRT_ILRdrGlue_runADotOut) {
    KRT_Res r = KRT_ILRdrGlue_runADotOut();
    if (r < 0) return r;
  }
  if (KRT_ILRdrGlue_runDLOpen) {
    KRT_Res r = KRT_ILRdrGlue_runDLOpen();
    if (r < 0) return r;
  }
  return 0;
}

// ---- the lock ----
int KRT_IL_HeldByCaller() { return running && lockHolder != nullptr && lockHolder == KRT_Th_CurrThread(); }

KRT_Res KRT_IL_Lock(int exportSymbols, const KRT_sigset_t *mask, KRT_WakeTime wake) {
  if (!running) return -ENOSYS;
  // Decided before exportSymbols is looked at. Reading the holder without the lock is enough here,
  // because only the holding thread stores its own handle, so a match cannot come from another
  // thread.
  if (KRT_IL_HeldByCaller()) return 1;
  // The short path, for when there is nothing left to export.
  if (T.firstFile != nullptr && (!exportSymbols || KRT_ILImpl_symsExported)) {
    KRT_Res r = KRT_Th_ML_TestAndLock(&T.lock, mask, wake);
    if (r < 0) return r;
    lockHolder = KRT_Th_CurrThread();
    return 0;
  }
  KRT_ILPvt_MaskAll masked;
  // Signals are masked by now, so one that is already pending is looked for before the wait and
  // the export begin.
  KRT_Res r = KRT_Th_CheckSigsPending(mask);
  if (r < 0) return r;
  r = KRT_Th_ML_TestAndLock(&T.lock, mask, wake);
  if (r < 0) return r;
  lockHolder = KRT_Th_CurrThread();
  // Tested again under the lock, because another thread may have finished the export while this
  // one waited.
  if (T.firstFile == nullptr || (exportSymbols && !KRT_ILImpl_symsExported)) {
    r = Export(exportSymbols, mask, wake);
    if (r < 0) {
      // Cleared before the release: afterwards another thread may already have stored itself as
      // the holder.
      lockHolder = nullptr;
      KRT_Th_ML_Release(&T.lock);
      return r;
    }
    // The collector stays off from the export until the unlock. It counts its disables, so each
    // needs one matching enable; an acquisition exports at most once, and KRT_IL_Unlock pays back
    // that one.
    GC_disable();
    gcDisabledByExport++;
  }
  return 0;
}

KRT_Res KRT_IL_Unlock() {
  if (!KRT_IL_HeldByCaller()) return -EINVAL;
  if (T.lastFile == nullptr || !T.lastFile->commitPoint) return -EINVAL;
  if (gcDisabledByExport > 0) {
    gcDisabledByExport--;
    GC_enable();
  }
  lockHolder = nullptr;
  KRT_Th_ML_Release(&T.lock);
  return 0;
}

// ---- loads ----
KRT_Res KRT_IL_Load(KRT_DataSource ds, uint32_t readerID, void *readerArg, KRT_ILLib *libs,
                    KRT_IL_LoadedFile **fileOut, const KRT_sigset_t *mask, KRT_WakeTime wake) {
  if (!running || ds == nullptr) return -EINVAL;
  if (readerArg != nullptr && readerID == 0) {
    ResetErrors();
    KRT_ILRdr_SetError(EINVAL, 0, "arg specified for generic reader");
    KRT_DataSource_Reset(ds, 0, mask, wake);
    return -EINVAL;
  }
  KRT_Res r = LoadOrExport(ds, false, 0, readerID, readerArg, nullptr, libs, mask, wake);
  if (r >= 0 && fileOut != nullptr) {
    *fileOut = nullptr;
    // The newest file need not be the one asked for, since a reader may have loaded library
    // members after it. The walk looks for this very data source and leaves null if no file has
    // it.
    for (KRT_IL_LoadedFile *f = T.lastFile; f != nullptr; f = f->older)
      if (f->dataSource == ds) {
        *fileOut = f;
        break;
      }
  }
  return r;
}

KRT_Res KRT_IL_CommitLoads(const KRT_sigset_t *mask, KRT_WakeTime wake) {
  if (!running) return -EINVAL;
  return Commit(mask, wake);
}

KRT_Res KRT_IL_AbortLoads(const KRT_sigset_t *mask, KRT_WakeTime wake) {
  if (!running) return -EINVAL;
  AbortPending(mask, wake);
  // An error still in the record belongs to an earlier step and is not a failure of the abort, so
  // the result is never negative here.
  return T.errors->result >= 0 ? T.errors->result : 0;
}

KRT_Res KRT_IL_SetExportSource(KRT_DataSource ds) {
  if (!running) return -EINVAL;
  KRT_Res r = KRT_IL_Lock(0, nullptr, KRT_WAKE_FOREVER);
  if (r < 0) return r;
  bool took = r == 0;
  KRT_Res res = 0;
  if (T.firstFile != nullptr) {
    res = -EINVAL;
  } else {
    if (KRT_ILImpl_exportDataSourcePtr != nullptr)
      KRT_DataSource_Free(KRT_ILImpl_exportDataSourcePtr, nullptr, KRT_WAKE_FOREVER);
    KRT_ILImpl_exportDataSourcePtr = ds;
  }
  if (took) KRT_IL_Unlock();
  return res;
}

KRT_IL_LoadedFile *KRT_IL_GetExportLoadedFile() { return T.firstFile; }
KRT_IL_LoadedFile *KRT_IL_GetFirstLoadedFile() { return T.firstFile; }
KRT_IL_LoadedFile *KRT_IL_GetLastLoadedFile() { return T.lastFile; }

// The second pass looks for the byte before the address, so an address just past a segment's end
// still finds it. For a segment at 0x1000 of length 0x100, 0x1100 is found through 0x10ff, unless
// the first pass finds another segment that contains 0x1100. A file's absolute segment is not in
// the list and is never returned.
KRT_IL_LoadedSegment *KRT_IL_GetLoadedSegmentFromAddress(uintptr_t a) {
  for (int pass = 0; pass < 2; pass++) {
    uintptr_t x = pass == 0 ? a : a - 1;
    for (KRT_IL_LoadedFile *f = T.lastFile; f != nullptr; f = f->older)
      for (KRT_IL_LoadedSegment *s = f->segments; s != nullptr; s = s->next)
        if (s->length > 0 && s->address <= x && x < s->address + s->length) return s;
    // For address 0, subtracting 1 would wrap round to the highest address.
    if (a == 0) break;
  }
  return nullptr;
}

// ---- errors ----
int KRT_IL_IsError() { return T.errors != nullptr && T.errors->result < 0; }
KRT_Res KRT_IL_GetERes() { return T.errors ? T.errors->result : 0; }
int KRT_IL_GetFatal() { return T.errors ? T.errors->fatal : 0; }

char *KRT_IL_GetErrorMsg() {
  if (!KRT_IL_IsError()) {
    char *p = static_cast<char *>(KRT_MM_Alloc(1, 1, 1));
    return p;
  }
  // Counts one terminator plus each message with its newline: "abc" and "no" need 1 + 4 + 3 = 8
  // bytes. If all messages are empty, the text is empty too, without the newlines.
  size_t n = 1;
  bool any = false;
  for (KRT_IL_ErrorDetail *e = T.errors; e != nullptr; e = e->next) {
    n += strlen(e->msg) + 1;
    if (e->msg[0] != '\0') any = true;
  }
  char *p = static_cast<char *>(KRT_MM_Alloc(any ? n : 1, 1, 1));
  if (p == nullptr || !any) return p;
  char *q = p;
  for (KRT_IL_ErrorDetail *e = T.errors; e != nullptr; e = e->next) {
    size_t k = strlen(e->msg);
    memcpy(q, e->msg, k);
    q += k;
    *q++ = '\n';
  }
  *q = '\0';
  return p;
}

// Returns the number of names recorded even if fewer fit, so a result above capacity tells the
// caller to ask again with more room. The strings still belong to the error record and last until
// it is cleared.
int KRT_IL_GetUndefinedNames(char **names, int capacity) {
  if (T.errors == nullptr) return 0;
  int n = 0;
  while (n < KRT_IL_maxUndefinedNames && T.errors->undefinedNames[n] != nullptr) n++;
  for (int i = 0; i < n && i < capacity; i++) names[i] = T.errors->undefinedNames[i];
  return n;
}

// Goes from the current record to the oldest. The first nonzero answer of the callback stops the
// walk and is returned.
KRT_Res EnumerateErrorDetails(KRT_IL_ErrorDetailProc proc, void *datum) {
  if (proc == nullptr) return -EINVAL;
  for (KRT_IL_ErrorDetail *e = T.errors; e != nullptr; e = e->next) {
    int n = 0;
    while (n < KRT_IL_maxUndefinedNames && e->undefinedNames[n] != nullptr) n++;
    uint32_t tag = e->reader ? e->reader->procs->GetID(e->reader) : 0;
    KRT_Res r = proc(tag, e->result, e->fatal, e->msg, e->undefinedNames, n, datum);
    if (r != 0) return r;
  }
  return 0;
}

void KRT_ILRdr_ClearError() { ClearRecord(T.errors); }

// Takes a positive error number and stores it negated, so a caller holding a negative result
// passes -res. The record's reader and undefined names are left as they were.
void KRT_ILRdr_SetError(int errNo, int fatal, const char *fmt, ...) {
  KRT_IL_ErrorDetail *e = T.errors;
  va_list ap;
  va_start(ap, fmt);
  KRT_Base_vsnprintf(e->msg, sizeof e->msg, fmt, ap);
  va_end(ap);
  e->msg[sizeof e->msg - 1] = '\0';
  e->result = -errNo;
  e->fatal = fatal;
}

void KRT_ILRdr_SetNoMemError() { KRT_ILRdr_SetError(ENOMEM, 0, "Out of memory"); }
void KRT_ILRdr_SetIOError() { KRT_ILRdr_SetError(EIO, 0, "I/O error"); }

// ---- readers ----
void KRT_ILRdrFreeProc_Default(KRT_ILRdr) { IL_PANIC("attempt to free a reader"); }
// Its address doubles as a marker: LoadOrExport skips a reader whose Export entry is this
// procedure.
KRT_Res KRT_ILRdrExportProc_Null(KRT_ILRdr, KRT_DataSource, int, void *, const KRT_sigset_t *, KRT_WakeTime) {
  KRT_ILRdr_SetError(ENOSYS, 0, "Reader cannot export");
  return -ENOSYS;
}
KRT_Res KRT_ILRdrCommitProc_Null(KRT_ILRdr, KRT_IL_LoadedFile *, const KRT_sigset_t *, KRT_WakeTime) {
  KRT_ILRdr_ClearError();
  return 0;
}
KRT_Res KRT_ILRdrAbortProc_Null(KRT_ILRdr, KRT_IL_LoadedFile *, const KRT_sigset_t *, KRT_WakeTime) {
  KRT_ILRdr_ClearError();
  return 0;
}

// The cell is allocated before the lock is taken, so the locked part only links it in.
KRT_Res KRT_ILRdr_RegisterReader(KRT_ILRdr r) {
  auto *c = static_cast<ReaderCell *>(KRT_MM_Alloc(sizeof(ReaderCell), 0, 1));
  if (c == nullptr) return -ENOMEM;
  KRT_ILPvt_MaskAll masked;
  KRT_ILPvt_Locked held(&KRT_ILPvt_registeredReadersML);
  c->reader = r;
  c->next = KRT_ILPvt_registeredReaders;
  KRT_ILPvt_registeredReaders = c;
  return 0;
}

// Scratch memory goes when LoadOrExport finishes with a reader. A nested load empties the same
// zone, so a reader must not count on such memory after calling KRT_ILRdr_LibLoad.
void *KRT_ILRdr_MallocTmp(size_t bytes) { return KRT_ILZone_Alloc(T.scratchZone, bytes); }
// File-zone memory lasts as long as the loaded file: it is reverted when the load fails or is
// aborted, and kept after a commit.
void *KRT_ILRdr_Malloc(size_t bytes) { return KRT_ILZone_Alloc(T.fileZone, bytes); }

KRT_IL_LoadedFile *KRT_ILRdr_CreateAndLinkLoadedFile(KRT_DataSource ds, KRT_ILRdr r, void *arg) {
  // Checked before the reader's procedure table is followed for its tag.
  if (!IsRegistered(r)) {
    KRT_ILRdr_SetError(EINVAL, 0, "internal error -- bad reader id for CreateAndLinkLoadedFile");
    return nullptr;
  }
  auto *f = static_cast<KRT_IL_LoadedFile *>(KRT_ILZone_Alloc(T.fileZone, sizeof(KRT_IL_LoadedFile)));
  auto *abs = static_cast<KRT_IL_LoadedSegment *>(KRT_ILZone_Alloc(T.fileZone, sizeof(KRT_IL_LoadedSegment)));
  if (f == nullptr || abs == nullptr) {
    KRT_ILRdr_SetNoMemError();
    return nullptr;
  }
  // Numbers are not handed out again after an abort, so there may be gaps, but a newer file always
  // has the larger one.
  f->seqNum = ++T.fileCounter;
  f->dataSource = ds;
  f->reader = r;
  f->readerID = r->procs->GetID(r);
  f->readerArg = arg;
  abs->name = KRT_IL_SegName_abs;
  abs->index = KRT_IL_SegIndex_abs;
  abs->file = f;
  f->absSegment = abs;
  KRT_IL_LoadedFile *prev = T.lastFile;
  f->older = prev;
  if (prev != nullptr) {
    prev->newer = f;
    // A file linked after a commit point opens a new group. The boundary becomes that commit
    // point's number, so the files of the new group are the ones numbered above it.
    if (prev->commitPoint) T.groupBoundary = prev->seqNum;
  } else {
    T.firstFile = f;
  }
  T.lastFile = f;
  // The file symbols: the name without its directory, the module name cut
  // at the last ".", and the absolute segment's name.
  char *full = ds ? KRT_DataSource_GetCopyOfName(ds) : nullptr;
  const char *base = full ? BaseName(full) : "";
  size_t n = strlen(base);
  char *module = static_cast<char *>(KRT_MM_Alloc(n + 1, 1, 1));
  KRT_ILSym_Entry *fs = nullptr, *ms = nullptr, *as = nullptr;
  if (module != nullptr) {
    memcpy(module, base, n + 1);
    // Cuts at the last dot only: "foo.so" becomes "foo", while "libx.so.6" becomes "libx.so".
    char *dot = strrchr(module, '.');
    if (dot != nullptr) *dot = '\0';
    fs = KRT_ILSym_SetDefined(KRT_ILSym_fileName | KRT_ILSym_global, base, nullptr, 0,
                              reinterpret_cast<uintptr_t>(f), abs);
    if (fs != nullptr) ms = KRT_ILSym_SetDefined(KRT_ILSym_moduleName | KRT_ILSym_global, module, nullptr, 0,
                                                 reinterpret_cast<uintptr_t>(f), abs);
    f->fileSym = fs;
    // Has to be stored before the next definition, whose default qualifier is the newest file's
    // module entry. That is also why the file was linked before its symbols were defined.
    f->moduleSym = ms;
    if (ms != nullptr)
      as = KRT_ILSym_SetDefined(KRT_ILSym_segName | KRT_ILSym_global, KRT_IL_SegName_abs, KRT_ILSym_QUAL_DEFAULT, 0,
                                0, abs);
    if (as != nullptr) abs->name = as->name;
  }
  if (full != nullptr) KRT_ILPvt_Free(full);
  if (module != nullptr) KRT_ILPvt_Free(module);
  // The three definitions form a chain, so a null last one covers a failure of any step. Unlinking
  // also deletes the file's pending symbols; the zone memory is left to the revert in
  // LoadOrExport.
  if (as == nullptr) {
    if (KRT_IL_GetERes() >= 0) KRT_ILRdr_SetNoMemError();
    KRT_ILPvt_UnlinkNewestFile();
    return nullptr;
  }
  return f;
}

KRT_IL_LoadedSegment *KRT_ILRdr_AllocSegmentAt(KRT_IL_LoadedFile *f, const char *name, int32_t index,
                                               uint8_t flags, uint32_t length, uint32_t offset,
                                               uintptr_t address) {
  if (f == nullptr) f = T.lastFile;
  if (f == nullptr) {
    KRT_ILRdr_SetError(EINVAL, 1, "Internal err: segment without a file");
    return nullptr;
  }
  if ((flags & KRT_IL_SegContents_mask) == KRT_IL_SegContents_mapped)
    flags = (uint8_t)((flags & ~KRT_IL_SegContents_mask) | KRT_IL_SegContents_read);
  auto *s = static_cast<KRT_IL_LoadedSegment *>(KRT_ILZone_Alloc(T.fileZone, sizeof(KRT_IL_LoadedSegment)));
  if (s == nullptr) {
    KRT_ILRdr_SetNoMemError();
    return nullptr;
  }
  s->file = f;
  s->name = name;
  s->index = index;
  s->flags = flags;
  s->length = length;
  s->offset = offset;
  s->address = address;
  // An absolute segment replaces the file's earlier one. It is not put on the segment list and
  // gets no symbol.
  if (index == KRT_IL_SegIndex_abs) {
    f->absSegment = s;
    return s;
  }
  s->next = f->segments;
  f->segments = s;
  KRT_ILSym_Entry *sym = KRT_ILSym_SetDefined(KRT_ILSym_segName | KRT_ILSym_global, name, f->moduleSym, length,
                                              address, s);
  if (sym == nullptr) return nullptr;
  // Switches to the symbol's copy of the name, so the caller's string is not needed afterwards.
  s->name = sym->name;
  return s;
}

KRT_IL_LoadedSegment *KRT_ILRdr_AllocSegment(KRT_IL_LoadedFile *f, const char *name, int32_t index,
                                             uint8_t flags, uint32_t length, uint32_t offset,
                                             const KRT_sigset_t *mask, KRT_WakeTime wake) {
  if (f == nullptr) f = T.lastFile;
  uint8_t contents = flags & KRT_IL_SegContents_mask;
  if (contents == KRT_IL_SegContents_mapped) contents = KRT_IL_SegContents_read;
  uintptr_t address = 0;
  // In the remaining cases, such as an empty segment or one whose reader sets the address itself,
  // no memory is taken and the address stays 0.
  if (index != KRT_IL_SegIndex_abs && length != 0 && contents != KRT_IL_SegContents_none) {
    if (contents != KRT_IL_SegContents_zero && contents != KRT_IL_SegContents_read) {
      KRT_ILRdr_SetError(EINVAL, 1, "Internal err: bad segFlags 0x%x", flags);
      return nullptr;
    }
    // The 15 extra bytes make room for rounding the start up: a length of 100 asks for 115, and
    // skipping up to 15 still leaves 100. A zero-filled segment is not written here, so it relies
    // on the zone's memory arriving zeroed.
    char *mem = static_cast<char *>(KRT_ILZone_Alloc(T.dataZone, (size_t)length + 15));
    if (mem == nullptr) {
      KRT_ILRdr_SetNoMemError();
      return nullptr;
    }
    address = KRT_RoundUp(reinterpret_cast<uintptr_t>(mem), 15);
    if (contents == KRT_IL_SegContents_read) {
      KRT_DataSource ds = f->dataSource;
      KRT_Res r = KRT_DataSource_SetPos(ds, offset, mask, wake);
      size_t got = 0;
      // A read may return less than asked, so it repeats until the segment is full: for 100 bytes,
      // 60 and then 40.
      while (r >= 0 && got < length) {
        r = KRT_DataSource_GetData(ds, reinterpret_cast<char *>(address) + got, length - got, mask, wake);
        // A read of 0 means the source ended before the segment was complete. Without this the
        // loop would never finish.
        if (r == 0) r = -EIO;
        if (r > 0) got += (size_t)r;
      }
      if (r < 0) {
        // The record always carries EIO; the actual result appears only in the message text.
        KRT_ILRdr_SetError(EIO, 0, "I/O err %d file %d seg 0x%x", -r, f->seqNum, (unsigned)index);
        return nullptr;
      }
    }
  }
  return KRT_ILRdr_AllocSegmentAt(f, name, index, flags, length, offset, address);
}

// The first library that answers without an error wins. Errors from the others are not passed on,
// so a fruitless search always ends as -ESRCH.
KRT_Res KRT_ILRdr_LibLookup(KRT_ILLib *libs, KRT_ILSym_Entry *sym, KRT_DataSource *dsOut, uint32_t *tagOut,
                            void **argOut, const KRT_sigset_t *mask, KRT_WakeTime wake) {
  if (dsOut) *dsOut = nullptr;
  for (KRT_ILLib *l = libs; l != nullptr && *l != nullptr; l++) {
    KRT_Res r = (*l)->procs->Lookup(*l, sym, dsOut, tagOut, argOut, mask, wake);
    if (r >= 0) return r;
  }
  return -ESRCH;
}

KRT_Res KRT_ILRdr_LibLoad(KRT_ILSym_Entry *sym, KRT_ILLib *libs, const KRT_sigset_t *mask, KRT_WakeTime wake) {
  KRT_DataSource ds = nullptr;
  uint32_t tag = 0;
  void *arg = nullptr;
  KRT_Res r = KRT_ILRdr_LibLookup(libs, sym, &ds, &tag, &arg, mask, wake);
  if (r < 0) {
    KRT_ILRdr_SetError(ESRCH, 0, "Undefined: %s", sym->name);
    return -ESRCH;
  }
  if (ds == nullptr) {
    KRT_ILRdr_SetError(EINVAL, 0, "Internal error: lib lookup succeeded w/o finding sym %s", sym->name);
    return -EINVAL;
  }
  // Passes the same libraries on, so the member can load further members for its own references.
  // The symbol goes along as the demanded one.
  return LoadOrExport(ds, false, 0, tag, arg, sym, libs, mask, wake);
}
