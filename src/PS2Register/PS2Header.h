// The structuring-comment scanner of the job handler's prescan (interface
// PS2Header, module PS2HeaderImpl): the comments of a document's header,
// body and trailer that say something about the job, read from the comment
// lines alone (no PostScript is run), and the splitting of %%Requirements and
// %%DocumentMedia values.
//
//     List::LIST l = PS2Header::Scan(stream, wanted, nullptr);
//     for (; l != nullptr; l = l->rest) {
//       auto *c = static_cast<PS2Header::Comment>(l->first);  // kind, key, val, index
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

namespace PS2Header {

// The comments, their kinds, the requirement indexes and the limits are the
// shared scanner's.
using namespace DSCHeader;

// The comments that matter, in order of first appearance, from the stream's
// current position; wanted and alsoWanted are LISTs of ROPE feature names
// whose %%BeginFeature comments are kept.  An empty list when the document
// does not begin (within 10 bytes) with a "%!" line.  The stream is left
// where scanning stopped; stream errors propagate.
List::LIST Scan(IO::STREAM stream, List::LIST wanted, List::LIST alsoWanted);

// action(requirement index, keyword, option text or NIL) for each
// requirement keyword of a %%Requirements value, until it answers TRUE.
void GetRequirements(ROPE value, RequirementAction action);

// action(name, width, height, weight, colour, type) for each medium of a
// %%DocumentMedia value, until it answers TRUE; numbers that cannot be read
// are -1.0, missing texts empty.
void GetDocumentMedia(ROPE value, MediaAction action);

}  // namespace PS2Header

extern "C" void ZM_install_PS2HeaderImpl();
extern "C" void ZM_run_PS2HeaderImpl();
