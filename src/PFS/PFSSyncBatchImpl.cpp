// Batched syncs of written files: a batch is a process property; the views'
// closes note the file system of each file they would have synced, keeping
// one descriptor on it, and the batch's end syncs each file system once (a
// file system that got one file syncs just that file).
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
  INT dev;
  INT fd;     // a reference held to the first descriptor written on that file system
  INT files;  // written there in the batch
  Noted *next;
  static constexpr const char *kTypeString = "PFSSyncBatch.Noted";
};

struct Batch {
  ZM::MonitorLock lock;
  Noted *noted;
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
  return n;
}

// Syncs and releases every noted file system; the first failure is answered.
INT Finish(Batch *b) {
  Noted *n = TakeNoted(b);
  INT failed = 0;
  for (; n != nullptr; n = n->next) {
    // A file alone is synced by itself: the whole file system may hold much
    // more that others wrote.
    INT res = n->files == 1 ? KRTXSysCalls::FSync(n->fd) : KRTXSysCalls::SyncFileSystem(n->fd);
    if (res < 0 && failed == 0) failed = res;
    PosixSysCalls::Close(n->fd);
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
  PosixSysCalls::StatBuf st{};
  if (PosixSysCalls::FStat(fd, &st) < 0) return false;
  ZM::MonitorGuard g(b->lock);
  for (Noted *n = b->noted; n != nullptr; n = n->next)
    if (n->dev == st.dev) {
      n->files++;
      return true;
    }
  INT copy = KRTXSysCalls::HoldDescriptor(fd);
  if (copy < 0) return false;
  Noted *n = ZM::New<Noted>();
  n->dev = st.dev;
  n->fd = copy;
  n->files = 1;
  n->next = b->noted;
  b->noted = n;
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
  INT res = Finish(b);
  if (res < 0)
    PosixFSPrivate::ReportFailure(PosixErrno::ErrnoFromRes(res), Rope::FromCString("Sync of the written files failed (file system full?)"));
}

}  // namespace PFSExtras
