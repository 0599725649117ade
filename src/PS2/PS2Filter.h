// Filter streams (interface PS2Filter): decode and encode streams over the
// data sources and targets of the PostScript language (strings, files and
// procedures), the registry of filter operators that fills FilterDict, and
// the stream that interleaves the samples of several image data sources.
//
// A filter stream is an ordinary stream: the stream layer reads and writes
// its inline buffer, and the class procedures run only when the buffer is
// exhausted (decode: the filter's fill procedure refills it from its start)
// or full (encode: the filter's put procedure encodes it into the target).
#pragma once

#include "IO.h"
#include "PS2Types.h"
#include "RasterOp.h"
#include "Rope.h"

namespace PS2Filter {

using PS2Types::PS2Object;
using PS2Types::PS2Root;

// Refills the buffer from its start: index 0, input size the bytes
// delivered, `delivered` grows by them; sets eod at the end of the data and
// error (with eod) on bad data.  wanted: the bytes the reader would like.
using FillProc = void (*)(IO::STREAM stream, CARD wanted);
// Encodes the buffer [0, index) with WriteEncodeChar and sets the index to
// the bytes left unencoded at its start; final: also the end-of-data marker.
using PutProc = void (*)(IO::STREAM stream, bool final);

constexpr INT kPositionUnknown = INT32_MIN;

struct InputFilterDataRep {
  REF state;          // the filter's own record, or NIL
  INT delivered;      // decoded bytes put into the buffer since creation
  INT sourceStart;    // the file source's position at creation, or kPositionUnknown
  FillProc fill;
  bool eod;
  bool error;
  bool repeat;        // a string source is read again and again
  IO::STREAM source;  // the encoded bytes (NIL for an identity stream over a string or procedure)
  PS2Object string;   // the string being read, or nil
  CARD stringPos;
  PS2Object proc;     // a procedure source, or nil
  PS2Object file;     // a file source, or nil
  PS2Root root;
  PS2Object origin;   // the string source as given (restarts read it again)
  static constexpr const char *kTypeString = "PS2Filter.InputFilterData";
};
using InputFilterData = InputFilterDataRep *;

struct OutputFilterDataRep {
  INT written;        // encoded characters written to the target
  INT targetStart;
  PutProc putBuffer;
  PS2Object string;   // the string being filled, or nil
  CARD stringPos;
  PS2Object proc;
  PS2Object file;
  PS2Root root;
  static constexpr const char *kTypeString = "PS2Filter.OutputFilterData";
};
using OutputFilterData = OutputFilterDataRep *;

// The filter data of a stream of the filter classes; NIL for any other
// stream and for a closed filter stream.
InputFilterData InputData(IO::STREAM stream);
OutputFilterData OutputData(IO::STREAM stream);
// The buffer's capacity (its maximum length).
inline CARD Capacity(IO::STREAM s) { return s->buffer == nullptr ? 0 : static_cast<CARD>(s->buffer->maxLength); }
inline uint8_t *BufferBytes(IO::STREAM s) { return reinterpret_cast<uint8_t *>(s->buffer->text); }

// A decode stream over source (a string, a file or an executable object);
// fill NIL: the identity fill.  buffer NIL: a scratch text, returned at close.
IO::STREAM InputFilterFromObject(PS2Root root, PS2Object source, FillProc fill, Rope::REFTEXT buffer);
// An encode stream over target; put NIL: the identity put.
IO::STREAM OutputFilterFromObject(PS2Root root, PS2Object target, PutProc put, Rope::REFTEXT buffer);
// One stream that interleaves the samples of up to four sources (the
// non-NIL ones among s0..s3), a line per fill; expand8 widens them to 8 bits.
IO::STREAM InputFilterFromInterleavedFilters(CARD bitsPerSample, CARD samplesPerLine, IO::STREAM s0, IO::STREAM s1,
                                             IO::STREAM s2, IO::STREAM s3, bool expand8);
// The G4 shortcut of image masks.  Eligible: a CCITTFaxDecode stream that
// nothing has read yet, whose lines (Columns) round to the bytes of width.
bool G4DirectEligible(IO::STREAM s, INT width);
// Decodes up to n more rows straight into the lines base + j * pitchWords,
// the bits as the filter delivers them (inverted with invert);
// answers the rows decoded (fewer at the end of the data or of Rows, when
// the filter is finished).  A decoding error finishes it and is ioerror.
INT G4DirectRows(IO::STREAM s, RasterOp::Word *base, INT pitchWords, INT n, bool invert);
// After an image's last row: the end-of-block code, when EndOfBlock, ends
// the filter (zero fill bytes after it dropped when flushG4Zeros).
void G4DirectEnd(IO::STREAM s);

// Registers a filter operator under its name (a second registration of a
// name replaces the procedure).
void AddFilter(PS2Types::OperatorProc proc, ROPE name);
// Writes one encoded character to the target of an encode stream.
void WriteEncodeChar(OutputFilterData data, uint8_t c);
void IdentityFillBuffer(IO::STREAM stream, CARD wanted);
void IdentityPutBuffer(IO::STREAM stream, bool final);
// Fills the instance's FilterDict (when systemdict has one) with an
// operator per registered filter.
void Init(PS2Root root);

// The file object of a filter operator: global, literal, read (decode) or
// write (encode) access, owning its stream.
PS2Object FilterFile(PS2Root root, IO::STREAM stream, bool output, const char *name);

}  // namespace PS2Filter
