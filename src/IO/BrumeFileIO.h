// The formatted-text file layout (interface BrumeFileIO): the document's
// text first, then a looks section and a control section, then a 14-byte
// trailer that says where the text ends, so any file can be tested for the
// layout by its last bytes and read as its plain text.
#pragma once

#include "IO.h"

namespace BrumeFileIO {

// Where the parts of a region lie (stream indexes).  A plain region is all
// text: [FALSE, start, n, 0, 0, 0, 0].
struct Parts {
  BOOL isFormatted;
  INT textStart, textLen;
  INT looksStart, looksLen;      // the looks data without its pad byte
  INT controlStart, controlLen;  // the control data
};

// Examines [start, start + min(length - start, max(len, 0))) of a stream
// that can set its index; moves the index.
Parts GetParts(IO::STREAM stream, INT start, INT len);

// proc writes the text to stream and the formatting data to looks and
// control (two rope output streams made for the call).
using PartsProc = Rope::ProcRef<void(IO::STREAM stream, IO::STREAM looks, IO::STREAM control)>;
// Writes the layout at the stream's index; answers the text length with
// its pad byte.
INT PutParts(IO::STREAM stream, PartsProc proc);

}  // namespace BrumeFileIO

void ZM_install_BrumeFileIOImpl();
void ZM_run_BrumeFileIOImpl();
