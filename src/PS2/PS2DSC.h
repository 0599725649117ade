// The document structuring comment scanner of interface PS2 (module
// DSC2ScannerImpl): reads a document's structuring comments, without running
// any PostScript, into the byte ranges of its prologue, its pages (by page
// ordinal) and its trailer, so that the job phases can run them as parts of
// the document stream.
//
//     PS2::DSCDocument d = PS2::Open(Rope::FromCString("doc.ps"));   // NIL: no such file
//     if (d->version > 0.0f)
//       for (CARD n = 1; n <= d->pages->count; n++) use(d->pages->range[n]);
//     PS2::Close(nullptr, d);
//
// A document that breaks the conventions (no "%!PS-" first line, a bad page
// comment or %%Pages: value, a page ordinal outside 1..count, a second
// %%Trailer) has version 0.0 and an empty page table; the scanner never
// raises for bad input.
#pragma once

#include "DSCStructure.h"
#include "IO.h"
#include "PS2Types.h"
#include "Rope.h"

namespace PS2 {

// start: the line after the %%Page: line; length: up to the next %%Page: or
// %%Trailer line (DSCStructure.h says where a last page ends).
using DSCPageRange = DSCStructure::PageRange;

// range[1..count]; range[0] is unused.  Ordinals that no page has keep (0, 0).
struct DSCPagesRep {
  CARD count;
  DSCPageRange *range;
  static constexpr const char *kTypeString = "PS2.DSCPagesRep";
};
using DSCPages = DSCPagesRep *;

// The keyword of the first line.
enum DSCKind : CARD {
  dscOther = 0,           // none of the below
  dscQuery = 1,           // "Query"
  dscEPSF = 2,            // a word starting "EPSF"
  dscExitServer = 3,      // "ExitServer"
  dscNotStructured = 4,   // no "%!PS-" first line
};

struct DSCDocumentRep {
  REAL version;  // 3.0 for "%!PS-Adobe-3.0"; 0.0 when the document does not conform
  CARD kind;     // DSCKind
  IO::STREAM stream;
  CARD prologueStart;   // where scanning went on after the header comments
  CARD prologueLength;  // up to the first %%Page: line (or %%Trailer when no pages)
  CARD trailerStart;    // after the %%Trailer line
  CARD trailerLength;   // 0 without %%Trailer
  DSCPages pages;       // never NIL
  BOOL ownsStream;      // Close closes the stream
  static constexpr const char *kTypeString = "PS2.DSCDocumentRep";
};
using DSCDocument = DSCDocumentRep *;

// The file scanned; NIL when it cannot be opened.  The document owns the file's stream.
DSCDocument Open(ROPE fileName);
// Scans from the stream's current index.
DSCDocument FromStream(IO::STREAM stream, BOOL ownsStream);
DSCDocument FromRope(ROPE rope);
// Resets root's standard output files when root is not NIL; closes the
// stream when the document owns it.
void Close(PS2Types::PS2Root root, DSCDocument document);

}  // namespace PS2
