// Batched syncs of written files: a batch is a process property; the views'
// closes hand it each written file, of which it keeps one descriptor, and
// the batch's end (or a full batch) starts the write-out of every file it
// holds and then syncs each one.  Only the files written wait: a sync of the
// whole file system would also wait for whatever others have written to it.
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

// Syncs and releases the files of n; the first failure is answered.  The
// write-out of all of them is started first, and the syncs are made
// together: each one waits for its own inode write and disk flush, which
// one after another add up to most of a short job's time on a busy disk.
INT SyncFiles(Noted *n) {
  for (Noted *k = n; k != nullptr; k = k->next) KRTXSysCalls::StartWriteOut(k->fd);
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

// An interrupted batch only lets its descriptors go (by the kernel's own
// close, which raises nothing while the stack unwinds).
void Release(Batch *b) {
  for (Noted *n = TakeNoted(b); n != nullptr; n = n->next) KRT_IO_Close(n->fd, nullptr, KRT_WAKE_FOREVER);
}

}  // namespace

namespace PFSViewPrivate {

BOOL SyncLater(INT fd) {
  Batch *b = Current();
  if (b == nullptr) return false;
  INT copy = KRTXSysCalls::HoldDescriptor(fd);
  if (copy < 0) return false;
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
  // A full batch syncs what it holds now, so that a long job keeps few
  // files open; a failure waits for the batch's end.
  if (full != nullptr) {
    INT res = SyncFiles(full);
    ZM::MonitorGuard g(b->lock);
    if (res < 0 && b->failed == 0) b->failed = res;
  }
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
  INT res = SyncFiles(TakeNoted(b));
  if (res >= 0) res = b->failed;
  if (res < 0)
    PosixFSPrivate::ReportFailure(PosixErrno::ErrnoFromRes(res), Rope::FromCString("Sync of the written files failed (file system full?)"));
}

}  // namespace PFSExtras
