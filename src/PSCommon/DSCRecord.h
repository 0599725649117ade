// The record both interpreters' structuring comment scans answer
// (PS::DSCProgram, PS2::DSCDocument): the document's version and kind, the
// stream it is read from, the byte ranges DSCStructure's scan found in it,
// and whether the record owns the stream.  Header only.
//
//     DSCRecord::Document d = DSCRecord::Scan(stream, false, {true, false, true});
//     for (CARD n = 1; n <= d->pages->count; n++) use(d->pages->range[n]);
#pragma once

#include "DSCStructure.h"
#include "IO.h"
#include "Rope.h"
#include "SafeStorage.h"

namespace DSCRecord {

// range[1..count]; range[0] is unused.  Ordinals that no page has keep (0, 0).
struct PagesRep {
  CARD count;
  DSCStructure::PageRange *range;
  static constexpr const char *kTypeString = "DSCRecord.PagesRep";
};
using Pages = PagesRep *;

struct DocumentRep {
  REAL version;  // 3.0 for "%!PS-Adobe-3.0"; 0.0 when the document does not conform
  CARD kind;     // DSCStructure::Kind
  IO::STREAM stream;
  CARD prologueStart;   // where scanning went on after the header comments
  CARD prologueLength;  // up to the first %%Page: line (or %%Trailer when no pages)
  CARD trailerStart;    // after the %%Trailer line
  CARD trailerLength;   // 0 without %%Trailer
  Pages pages;          // never NIL
  BOOL ownsStream;      // the level's Close closes the stream
  static constexpr const char *kTypeString = "DSCRecord.DocumentRep";
};
using Document = DocumentRep *;

// A new record of the scan of stream from its current index under the
// level's rules; it owns the stream when ownsStream.
inline Document Scan(IO::STREAM stream, BOOL ownsStream, const DSCStructure::Rules &rules) {
  Document doc = ZM::New<DocumentRep>();
  doc->stream = stream;
  doc->ownsStream = ownsStream;
  DSCStructure::Fill(doc, DSCStructure::Scan(stream, rules));
  return doc;
}

// The scan of the file through the level's From (its FromStream), owning
// the file's stream; NIL when the file cannot be opened.
template <Document (*From)(IO::STREAM stream, BOOL ownsStream)>
Document Open(ROPE fileName) {
  IO::STREAM s = DSCStructure::OpenDocument(fileName);
  return s == nullptr ? nullptr : From(s, true);
}

// Closes the record's stream when it owns it, and then forgets it.
inline void CloseStream(Document d) {
  if (!d->ownsStream) return;
  if (d->stream != nullptr) IO::Close(d->stream, false);
  d->stream = nullptr;
}

}  // namespace DSCRecord
