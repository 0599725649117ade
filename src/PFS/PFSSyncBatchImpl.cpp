// Batched syncs of written files: a batch is a process property; the views'
// closes hand it each written file, of which it keeps one descriptor, and
// start the file's write-out then, so that the sync finds little left to
// write; the batch's end (or a full batch) syncs each file it holds.  A full
// batch's syncs run on while the job goes on writing, and so do those a
// caller starts early (StartSyncs) while it finishes other work; the next
// run or the batch's end waits for them.  Only the files written wait: a sync
// of the whole file system would also wait for whatever others have written
// to it.
#include "PFS.h"
#include "PFSViewPrivate.h"
#include "PosixErrno.h"
#include "PosixFSPrivate.h"
#include "ProcessProps.h"
#include "KRTXSysCalls.h"
#include "KRT_IO.h"
#include "ZMMonitor.h"

namespace {

struct Noted {
  INT fd;  // a reference held to the descriptor of a file written
  Noted *next;
  static constexpr const char *kTypeString = "PFSSyncBatch.Noted";
};

struct Batch {
  ZM::MonitorLock lock;
  Noted *noted;
  INT held;
  INT failed;  // the first failure of a sync made before the end
  KRT_IO_SyncRun *run;  // the syncs under way of the last full batch, of
  Noted *runFiles;      // these files (nullptr: none)
  static constexpr const char *kTypeString = "PFSSyncBatch.Batch";
};

ATOM BatchAtom() {
  static ATOM a = nullptr;
  if (a == nullptr) a = Atom::MakeAtom(Rope::FromCString("PFSSyncBatch"));
  return a;
}

Batch *Current() { return ZM::Narrow<Batch>(ProcessProps::GetProp(BatchAtom())); }

Noted *TakeNoted(Batch *b) {
  ZM::MonitorGuard g(b->lock);
  Noted *n = b->noted;
  b->noted = nullptr;
  b->held = 0;
  return n;
}

// Syncs and releases the files of n, their write-out started; the first
// failure is answered.  The syncs are made together: each one waits for its
// own inode write and disk flush, which one after another add up to most of
// a short job's time on a busy disk.
INT SyncStarted(Noted *n) {
  INT failed = 0;
  while (n != nullptr) {
    INT fds[PFSExtras::kMaxHeld], results[PFSExtras::kMaxHeld];
    INT count = 0;
    for (; n != nullptr && count < PFSExtras::kMaxHeld; n = n->next) fds[count++] = n->fd;
    KRTXSysCalls::FSyncEach(fds, count, results);
    for (INT i = 0; i < count; i++) {
      if (results[i] < 0 && failed == 0) failed = results[i];
      PosixSysCalls::Close(fds[i]);
    }
  }
  return failed;
}

void Note(Batch *b, INT res) {
  ZM::MonitorGuard g(b->lock);
  if (res < 0 && b->failed == 0) b->failed = res;
}

// Waits for the syncs under way of the last full batch, if any, releases
// its files and notes the first failure.  quietly: for an interrupted batch,
// whose stack unwinds (no library call, the kernel's own close).
void FinishRun(Batch *b, bool quietly) {
  KRT_IO_SyncRun *run;
  Noted *files;
  {
    ZM::MonitorGuard g(b->lock);
    run = b->run;
    files = b->runFiles;
    b->run = nullptr;
    b->runFiles = nullptr;
  }
  if (run == nullptr) return;
  KRT_Res results[PFSExtras::kMaxHeld];
  {
    // The files go also when the wait ends in a signal.
    ZM::Cleanup closeAll([&] {
      for (Noted *n = files; n != nullptr; n = n->next) KRT_IO_Close(n->fd, nullptr, KRT_WAKE_FOREVER);
    });
    KRT_IO_FSyncEachFinish(run, results, quietly);
    if (!quietly) closeAll.Dismiss();
  }
  if (quietly) return;
  INT failed = 0, i = 0;
  for (Noted *n = files; n != nullptr; n = n->next, i++) {
    if (results[i] < 0 && failed == 0) failed = results[i];
    PosixSysCalls::Close(n->fd);
  }
  Note(b, failed);
}

// Starts the syncs of a full batch's files and leaves them running, or, when
// no helper can be had, syncs them now.
void SyncOnward(Batch *b, Noted *full) {
  INT fds[PFSExtras::kMaxHeld];
  INT count = 0;
  for (Noted *n = full; n != nullptr && count < PFSExtras::kMaxHeld; n = n->next) fds[count++] = n->fd;
  KRT_IO_SyncRun *run = KRT_IO_FSyncEachStart(fds, count);
  if (run == nullptr) {
    Note(b, SyncStarted(full));
    return;
  }
  ZM::MonitorGuard g(b->lock);
  b->run = run;
  b->runFiles = full;
}

// An interrupted batch only lets its descriptors go (by the kernel's own
// close, which raises nothing while the stack unwinds).
void Release(Batch *b) {
  FinishRun(b, true);
  for (Noted *n = TakeNoted(b); n != nullptr; n = n->next) KRT_IO_Close(n->fd, nullptr, KRT_WAKE_FOREVER);
}

// Waits for the run under way, then starts the syncs of files in the
// background.
void StartRun(Batch *b, Noted *files) {
  {
    // Interrupted while it waits: the new files only go.
    ZM::Cleanup drop([&] {
      for (Noted *k = files; k != nullptr; k = k->next) KRT_IO_Close(k->fd, nullptr, KRT_WAKE_FOREVER);
    });
    FinishRun(b, false);
    drop.Dismiss();
  }
  SyncOnward(b, files);
}

}  // namespace

namespace PFSViewPrivate {

// Half a megabyte: a page file rarely reaches it; a master or a PostScript
// output of many pages goes to the disk while the job runs.
constexpr INT kWriteOutStep = INT(1) << 19;

void NoteWritten(INT fd, INT n, INT &unsent) {
  if (n <= 0) return;
  unsent += n;
  if (unsent < kWriteOutStep) return;
  unsent = 0;
  KRTXSysCalls::StartWriteOut(fd);
}

BOOL SyncLater(INT fd) {
  Batch *b = Current();
  if (b == nullptr) return false;
  INT copy = KRTXSysCalls::HoldDescriptor(fd);
  if (copy < 0) return false;
  // The file is whole: its data goes to the disk while the job goes on.
  KRTXSysCalls::StartWriteOut(copy);
  Noted *n = ZM::New<Noted>();
  n->fd = copy;
  Noted *full = nullptr;
  {
    ZM::MonitorGuard g(b->lock);
    n->next = b->noted;
    b->noted = n;
    if (++b->held >= PFSExtras::kMaxHeld) {
      full = b->noted;
      b->noted = nullptr;
      b->held = 0;
    }
  }
  // A full batch is synced now, so that a long job keeps few files open (at
  // most two batches), while the job goes on; a failure waits for the
  // batch's end.
  if (full != nullptr) StartRun(b, full);
  return true;
}

}  // namespace PFSViewPrivate

namespace PFSExtras {

void DoWithBatchedSync(Rope::ProcRef<void()> inner) {
  Batch *b = ZM::New<Batch>();
  List::AListCell *cell = ZM::New<List::AListCell>();
  cell->first = ZM::New<List::DottedPairNode>();
  cell->first->key = BatchAtom();
  cell->first->val = b;
  {
    ZM::Cleanup release([&] { Release(b); });
    ProcessProps::AddPropList(cell, inner);
    release.Dismiss();
  }
  INT res = SyncStarted(TakeNoted(b));
  FinishRun(b, false);
  if (res >= 0) res = b->failed;
  if (res < 0)
    PosixFSPrivate::ReportFailure(PosixErrno::ErrnoFromRes(res), Rope::FromCString("Sync of the written files failed (file system full?)"));
}

void StartSyncs() {
  Batch *b = Current();
  if (b == nullptr) return;
  if (Noted *n = TakeNoted(b)) StartRun(b, n);
}

}  // namespace PFSExtras
