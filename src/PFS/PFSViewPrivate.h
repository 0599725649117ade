// What the modules of the file-system package tell each other about file
// streams and the open files of the Unix views.
#pragma once

#include "IO.h"
#include "Morva.h"

namespace PFSViewPrivate {
// The open file under a file stream, NIL for any other stream.
REF OpenFileOfStream(IO::STREAM stream);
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
