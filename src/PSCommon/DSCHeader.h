// The structuring-comment scan both job handlers' prescans use (interface
// DSCHeader, a consumer of DSCReader's scanner beside the interpreters'
// DSCStructure): the comments
// of a document's header, body and trailer that say something about the job,
// read from the comment lines alone (no PostScript is run), and the
// splitting of %%Requirements, %%DocumentMedia and text values.  The level 1
// and level 2 job handlers reach it through their own interfaces (PSHeader,
// PS2Header), which choose the %%BeginFeature comments kept and own the
// debug switch.
//
//     List::LIST l = DSCHeader::Scan(stream, {false, wanted, nullptr}, debugSwitch);
//     for (; l != nullptr; l = l->rest) {
//       auto *c = static_cast<DSCHeader::Comment>(l->first);  // kind, key, val, index
//     }
//
// Hostile documents are bounded: a value (with its %%+ lines) is cut at
// kMaxValueBytes, at most kMaxFeatureComments %%BeginFeature comments are
// kept, and a data section's count never moves the stream past its end.
#pragma once

#include "Atom.h"
#include "IO.h"
#include "List.h"
#include "Morva.h"
#include "Rope.h"

namespace DSCHeader {

using Atom::ATOM;
using Rope::ROPE;

constexpr INT kMaxValueBytes = 65536;
constexpr INT kMaxFeatureComments = 256;

// Comment kinds the prescan looks at.
enum Kind : INT {
  kHeader = 0,
  kBoundingBox = 1,
  kPages = 11,
  kPageOrder = 12,
  kTitle = 14,
  kDocumentMedia = 16,
  kRequirements = 31,
  kBeginDocument = 34,
  kEndDocument = 35,
  kBeginFeature = 36,
  kControl = 46,  // requirement keywords, control comments and unknown keywords
};
// The requirement keywords, by their index.
enum Requirement : INT {
  kCollate = 0,
  kColor,
  kColorPrinter,
  kDuplex,
  kSimplex,
  kFaceUp,
  kFax,
  kFold,
  kJog,
  kManualFeed,
  kNumCopies,
  kPunch,
  kPunch3,
  kPunch5,
  kResolution,
  kRollFed,
  kStaple,
  kNoRequirement = 17,
};

struct CommentRep {
  INT kind;   // 0..46
  ATOM key;   // the keyword, e.g. %%Title; `other` for an unknown one
  ROPE val;   // the rest of the line after keyword, colon and blanks, %%+ lines joined by one space
  INT index;  // stream index of the comment's first "%"
  static constexpr const char *kTypeString = "DSCHeader.CommentRep";
};
using Comment = CommentRep *;

// Which %%BeginFeature comments Scan keeps (never more than
// kMaxFeatureComments): every one, or those whose feature name is in wanted
// or alsoWanted (LISTs of ROPE, compared without regard to case) and is not
// the name of the feature kept just before.
struct Features {
  BOOL every;
  List::LIST wanted, alsoWanted;
};

// The comments that matter, in order of first appearance, from the stream's
// current position.  An empty list when the document does not begin (within
// 10 bytes) with a "%!" line.  The stream is left where scanning stopped;
// stream errors propagate.  debugSwitch (a REF BOOL or NIL): while TRUE, each
// comment is traced on the process's StdOut.
List::LIST Scan(IO::STREAM stream, const Features &features, REF debugSwitch);

// action(requirement index, keyword, option text or NIL) for each
// requirement keyword of a %%Requirements value, until it answers TRUE.
using RequirementAction = Rope::ProcRef<BOOL(INT requirement, ATOM key, ROPE option)>;
void GetRequirements(ROPE value, RequirementAction action, REF debugSwitch);

// action(name, width, height, weight, colour, type) for each medium of a
// %%DocumentMedia value, until it answers TRUE; numbers that cannot be read
// are -1.0, missing texts empty.
using MediaAction = Rope::ProcRef<BOOL(ROPE name, REAL width, REAL height, REAL weight, ROPE colour, ROPE type)>;
void GetDocumentMedia(ROPE value, MediaAction action);

// The value with blanks removed at both ends; a parenthesised text is decoded
// (nesting kept; escapes \b \f \n \r \t, octal codes, escaped line ends
// dropped).
ROPE GetTextLine(ROPE value);

}  // namespace DSCHeader
