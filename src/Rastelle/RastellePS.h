// PostScript page files (module RastelleMain): every page of a document
// goes into one PostScript file as images, one-bit planes as CCITT G4 data
// under the CCITTFaxDecode filter, deeper samples as run-length data (or
// both uncompressed with -raw).  InitPS writes the header before the first
// page, WritePS each page, ClosePS the trailer and the end of the file.
//
//     if (ps.headerPending) { InitPS(job, ps); ps.headerPending = false; }
//     WritePS(job, ps, pm, format, page, {300, 300});
//     ...
//     ClosePS(ps);   // "%%Pages: n" and "%%EOF" once a page is in the file
#pragma once

#include "ImagerPixel.h"
#include "RastelleMain.h"
#include "RastelleTiff.h"

namespace RastelleMain {

// The header and set-up of ps.stream.
void InitPS(const WriterJobRep &job, PSOutputRep &ps);
// NIL when WritePS can write the page, else why not (one-bit lines, of at
// most fastPixels, past what the G4 coder takes, unless the data go
// uncompressed).  Reads no sample.
ROPE CheckPS(const PSOutputRep &ps, ImagerPixel::PixelMap pm, RastelleUtils::PixelFormat format,
             INT fastPixels = 0x7FFFFFFF);
// One page; a scan mode outside the eight codes raises BadScanMode.
void WritePS(const WriterJobRep &job, PSOutputRep &ps, ImagerPixel::PixelMap pm, RastelleUtils::PixelFormat format,
             INT page, RastelleUtils::Resolution res);
inline ZM::Error BadScanMode{"RastelleMain.BadScanMode"};
// Ends and closes ps.stream (nothing without one): a file that holds a
// page gets its trailer first, so that "(atend)" is always answered.  NIL,
// or the explanation of the file error that ended it (the file is then
// given up: a new file never takes its name).
ROPE ClosePS(PSOutputRep &ps);
// A -ps file that holds nothing yet (its header pending) when the command
// fails is given up: the file it was to replace keeps its name.
void AbandonPS(PSOutputRep &ps);

}  // namespace RastelleMain
