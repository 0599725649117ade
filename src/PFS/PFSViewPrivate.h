// What the modules of the file-system package tell each other about file
// streams and the open files of the Unix views.
#pragma once

#include "IO.h"
#include "Morva.h"
#include "PosixSysCalls.h"
#include "ZMMonitor.h"

namespace PFSViewPrivate {
// The open file under a file stream, NIL for any other stream.
REF OpenFileOfStream(IO::STREAM stream);

// A transfer at a file position on an open file of either Unix view (data has
// the view's fd, position and lock): under the lock, seeks when the
// descriptor is not already there, runs move(fd) and keeps the remembered
// position (-2: not tracked).  A failure names the step that failed
// (seekFailed or moveFailed), for the caller to report once the lock is free.
struct PositionedTransfer {
  INT result;
  const char *failed;  // NIL on success
};
template <class Data, class Transfer>
PositionedTransfer TransferAtPosition(Data *d, INT filePosition, const char *seekFailed,
                                      const char *moveFailed, Transfer move) {
  ZM::MonitorGuard g(d->lock);
  INT old = d->position;
  d->position = -2;
  if (filePosition != old) {
    INT s = PosixSysCalls::LSeek(d->fd, filePosition, 0);
    if (s < 0) return {s, seekFailed};
  }
  INT res = move(d->fd);
  if (res < 0) return {res, moveFailed};
  if (old != -2) d->position = filePosition + res;
  return {res, nullptr};
}

// Counts n bytes just written through fd into unsent (the open file's own
// count, under its lock); once it passes a step, the host starts writing the
// file's data out to the disk and the count starts again, so that the sync
// at the close of a large file finds little left to write.
void NoteWritten(INT fd, INT n, INT &unsent);

// A view's close of a written file: TRUE when a batch of syncs is open in
// this process (PFSExtras::DoWithBatchedSync), which then takes over the
// sync of fd's file; FALSE: the view syncs the file itself.
BOOL SyncLater(INT fd);
}  // namespace PFSViewPrivate

namespace PFSUX {
// The host descriptor of an open file of the plain Unix view (its remembered
// position becomes unknown); -1 when data is not that view's.
INT TakeDescriptor(REF data);
}  // namespace PFSUX

namespace VUXFile {
// The same for an open file of the versioned view.
INT TakeDescriptor(REF data);
}  // namespace VUXFile

void ZM_install_PFSUXImpl();
void ZM_run_PFSUXImpl();
