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

#include "DSCRecord.h"
#include "IO.h"
#include "PS2Types.h"
#include "Rope.h"

namespace PS2 {

// The scan's record (DSCRecord.h, level 1's too): pages->range[1..count],
// the prologue and trailer ranges, and ownsStream, set when Close closes the
// stream.
using DSCDocumentRep = DSCRecord::DocumentRep;
using DSCDocument = DSCRecord::Document;

// The file scanned; NIL when it cannot be opened.  The document owns the file's stream.
DSCDocument Open(ROPE fileName);
// Scans from the stream's current index.
DSCDocument FromStream(IO::STREAM stream, BOOL ownsStream);
DSCDocument FromRope(ROPE rope);
// Resets root's standard output files when root is not NIL; closes the
// stream when the document owns it.
void Close(PS2Types::PS2Root root, DSCDocument document);

}  // namespace PS2
