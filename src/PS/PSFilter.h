// Filter streams of the level 1 interpreter (interface PSFilter): a stream
// between PostScript data and a data source (a string, a file or a
// procedure) or a data target, the identity fill and put procedures, and
// the registry of filter procedures that fills FilterDict of every new
// instance, where the filter operator finds them by name.
//
//     IO::STREAM s = PSFilter::InputFilterFromObject(root, source, nullptr, nullptr);
//     // a string source repeats; a file source is the file's own stream
#pragma once

#include "IO.h"
#include "PSTypes.h"

namespace PSFilter {

using PSTypes::PSObject;
using PSTypes::Root;

// Refills an input filter's buffer from index 0 (count: how many are
// wanted; a decoder fills the whole buffer); 0 delivered is the end.
typedef void (*FillBufferProc)(IO::STREAM self, CARD count);
// Encodes the buffered characters to the target; final when closing.
typedef void (*PutBufferProc)(IO::STREAM self, bool final);

struct InputFilterData {
  REF state;
  INT position;
  INT sourceBase;  // kUnknownBase when not known
  FillBufferProc fill;
  bool atEnd;
  bool damaged;
  bool repeatString;
  PSObject string;
  CARD stringIndex;
  PSObject procedure;
  PSObject file;
  Root root;
  IO::STREAM source;  // the coders' view of the source (made on first use)
  static constexpr const char *kTypeString = "PSFilter.InputFilterData";
};
// Moves a decode filter's position on by n bytes.  The count wraps at 32
// bits: a filter fed without end passes 2^31 bytes.
inline void AddToPosition(InputFilterData *d, CARD n) {
  d->position = static_cast<INT>(static_cast<CARD>(d->position) + n);
}

struct OutputFilterData {
  REF state;
  CARD written;
  INT targetBase;
  PutBufferProc put;
  PSObject string;
  CARD stringIndex;
  PSObject procedure;
  PSObject file;
  Root root;
  static constexpr const char *kTypeString = "PSFilter.OutputFilterData";
};

constexpr INT kUnknownBase = INT(0x80000000u);

// fill NIL: a string source repeats endlessly and a file source answers the
// file's own stream.  buffer NIL: a text of 4 to 64 characters.
IO::STREAM InputFilterFromObject(Root root, PSObject source, FillBufferProc fill, Rope::REFTEXT buffer);
// put NIL: the identity put; a file target with put NIL answers its stream.
IO::STREAM OutputFilterFromObject(Root root, PSObject target, PutBufferProc put, Rope::REFTEXT buffer);
// The next source character, or -1 at the end of the data.
INT ReadDecodeChar(InputFilterData *data);
void WriteEncodeChar(OutputFilterData *data, CARD c);
// The data record of an input or output filter stream (NIL when closed or
// not a filter).
InputFilterData *InputDataOf(IO::STREAM s);
OutputFilterData *OutputDataOf(IO::STREAM s);
// The source as a stream the shared coders read (the file's own stream for
// a file source, NIL once that file is closed).
IO::STREAM SourceStream(InputFilterData *data);

// One stream of the sources' rows merged sample by sample (bitsPerSample
// 1 to 31, else rangecheck; NIL sources are left out); a source that gives
// no byte for a row is rangecheck, a short one ends the data after the
// samples every source gave.
IO::STREAM InputFilterFromInterleavedFilters(CARD bitsPerSample, CARD samplesPerLine, IO::STREAM source1,
                                             IO::STREAM source2, IO::STREAM source3, IO::STREAM source4);

// A filter procedure pops its operands and pushes a file over its filter.
void AddFilter(PSTypes::OperatorProc proc, const char *name);

}  // namespace PSFilter
