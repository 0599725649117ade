// Both interpreters' structuring comment scan (a consumer of DSCReader's
// scanner): a document's structure read from its comment lines alone (no
// PostScript is run), the byte ranges of its prologue, its pages by ordinal
// and its trailer, so that the job phases can run them as parts of the
// document stream.  The level gives its rules: what the comments inside an
// embedded document's brackets count for, how strict the numbers are, where
// a last page without a trailer ends.  Both levels keep the result in
// DSCRecord.h's record (PS::DSCProgram, PS2::DSCDocument).
//
//     DSCStructure::Document d = DSCStructure::Scan(stream, rules);
//     if (d.version > 0.0f)
//       for (CARD n = 1; n <= d.count; n++) use(d.range[n]);
//
// A document that breaks the conventions (no "%!PS-" first line, a bad page
// comment or %%Pages: value, a page ordinal outside 1..count, a second
// %%Trailer, a read failure of the stream) has version 0.0 and no pages;
// Scan never raises for bad input.
#pragma once

#include <type_traits>

#include "IO.h"
#include "Morva.h"
#include "Rope.h"
#include "SafeStorage.h"

namespace DSCStructure {

struct PageRange {
  CARD start;   // stream index of the first byte after the %%Page: line
  CARD length;  // bytes up to the next %%Page: or %%Trailer line (see Rules)
};

// The keyword of the first line (the record's kind).
enum Kind : CARD { other = 0, query = 1, epsf = 2, exitServer = 3, notStructured = 4 };

struct Rules {
  // Every comment inside a %%BeginDocument or %%BeginResource bracket is the
  // embedded document's own and passed over; otherwise only a "%!" line
  // inside one (a procedure set's first line) is, and its %%Page: lines
  // count like any other.
  bool embeddedOwnComments;
  // A number of a comment needs a digit and stops at 2^32 - 1; otherwise no
  // digit reads as 0 and a page ordinal wraps around.
  bool strictNumbers;
  // Without a trailer the last page runs to where the document stops;
  // otherwise its length stays 0.
  bool lastPageToStop;
};

struct Document {
  REAL version;         // 3.0 for "%!PS-Adobe-3.0"; 0.0 when the document does not conform
  CARD kind;            // Kind
  CARD prologueStart;   // where scanning went on after the header comments
  CARD prologueLength;  // up to the first %%Page: line (or %%Trailer when no pages)
  CARD trailerStart;    // after the %%Trailer line
  CARD trailerLength;   // 0 without %%Trailer
  CARD count;           // pages
  PageRange *range;     // range[1..count], never NIL; range[0] unused, ordinals no page has (0, 0)
};

// Scans from the stream's current index and leaves the stream where the
// scan stopped.
Document Scan(IO::STREAM stream, const Rules &rules);

// The file's input stream for a scan; NIL when it cannot be opened.
IO::STREAM OpenDocument(ROPE fileName);

// A level's record of the document from the scan: its version, kind,
// prologue and trailer, and a new page table over the scan's ranges.
template <class Rep>
void Fill(Rep *doc, const Document &d) {
  doc->version = d.version;
  doc->kind = d.kind;
  doc->prologueStart = d.prologueStart;
  doc->prologueLength = d.prologueLength;
  doc->trailerStart = d.trailerStart;
  doc->trailerLength = d.trailerLength;
  doc->pages = ZM::New<std::remove_pointer_t<decltype(doc->pages)>>();
  doc->pages->count = d.count;
  doc->pages->range = d.range;
}

}  // namespace DSCStructure
