// The structuring-comment scanner of the level 1 job handler's prescan
// (interface PSHeader, module PSHeaderImpl): the comments of a document's
// header, body and trailer that say something about the job, read from the comment
// lines alone (no PostScript is run), and the splitting of %%Requirements and
// %%DocumentMedia values.
//
//     List::LIST l = PSHeader::Scan(stream);
//     for (; l != nullptr; l = l->rest) {
//       auto *c = static_cast<PSHeader::Comment>(l->first);  // kind, key, val, index
//     }
//
// Hostile documents are bounded: a value (with its %%+ lines) is cut at
// kMaxValueBytes, at most kMaxFeatureComments %%BeginFeature comments are
// kept, and a data section's count never moves the stream past its end.
#pragma once

#include "DSCHeader.h"
#include "IO.h"
#include "List.h"
#include "Rope.h"

namespace PSHeader {

// The comments, their kinds, the requirement indexes and the limits are the
// shared scanner's.
using namespace DSCHeader;

// The comments that matter, in order of first appearance, from the stream's
// current position, every %%BeginFeature comment among them (up to
// kMaxFeatureComments).  An empty list when the document
// does not begin (within 10 bytes) with a "%!" line.  The stream is left
// where scanning stopped; stream errors propagate.
List::LIST Scan(IO::STREAM stream);

// action(requirement index, keyword, option text or NIL) for each
// requirement keyword of a %%Requirements value, until it answers TRUE.
void GetRequirements(ROPE value, RequirementAction action);

// action(name, width, height, weight, colour, type) for each medium of a
// %%DocumentMedia value, until it answers TRUE; numbers that cannot be read
// are -1.0, missing texts empty.
void GetDocumentMedia(ROPE value, MediaAction action);

// The value with blanks removed at both ends; a parenthesised text is decoded
// (nesting kept; escapes \b \f \n \r \t, octal codes, escaped line ends
// dropped).
ROPE GetTextLine(ROPE value);

}  // namespace PSHeader

extern "C" void ZM_install_PSHeaderImpl();
extern "C" void ZM_run_PSHeaderImpl();
