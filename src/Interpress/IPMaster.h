// The encoding of a master: operators (Op, names and encoding values), the
// token reader over a master's bytes, the checks of identifiers, names,
// strings and versions, and the token writer.  Errors are Imager.Error with
// a code and an explanation.
//
// A token starts with one byte b0; what follows is big-endian:
//   00-7F  short number     b0 b1        b0 * 256 + b1 - 4000
//   80-9F  short operator   b0           encoding value b0 - 0x80
//   A0-BF  long operator    b0 b1        (b0 - 0xA0) * 256 + b1
//   C0-DF  short sequence   b0 n         type b0 - 0xC0, n data bytes
//   E0-FF  long sequence    b0 n1 n2 n3  type b0 - 0xE0, n1n2n3 data bytes
#pragma once

#include <cstdint>

#include "IO.h"
#include "Morva.h"
#include "Rope.h"

namespace IPMaster {

// The operator index; its order is the executor's dispatch order.
enum class Op : uint8_t {
  nil = 0,
#define IP_OP(n, id, name, ev) id = n,
#include "IPMasterOps.def"
#undef IP_OP
};
constexpr INT kOpCount = 121;  // nil and the 120 operators
constexpr INT kEncodingValues = 8192;

CARD EncodingValueFromOp(Op op);
// nil when ev names no operator; ev outside 0 .. 8191 is a bounds fault.
Op OpFromEncodingValue(CARD ev);
ROPE RopeFromOp(Op op);  // empty for nil
Op OpFromRope(ROPE name);  // ignoring case; nil when none

enum class ImagerVariable : uint8_t {
  DCScpx, DCScpy, correctMX, correctMY, T, priorityImportant, mediumXSize, mediumYSize,
  fieldXMin, fieldYMin, fieldXMax, fieldYMax, font, color, noImage, strokeWidth, strokeEnd,
  underlineStart, amplifySpace, correctPass, correctShrink, correctTX, correctTY, strokeJoint,
  clipper,
};
constexpr INT kImagerVariableCount = 25;
ROPE RopeFromImagerVariable(ImagerVariable v);

enum class TokenType : CARD { nil = 0, shortNumber = 1, op = 2, sequence = 3 };
enum SequenceType : CARD {
  sequenceString = 1, sequenceInteger = 2, sequenceInsertMaster = 3, sequenceRational = 4,
  sequenceIdentifier = 5, sequenceComment = 6, sequenceContinued = 7, sequenceLargeVector = 8,
  sequencePackedPixelVector = 9, sequenceCompressedPixelVector = 10, sequenceInsertFile = 11,
  sequenceAdaptivePixelVector = 12, sequenceCCITT4PixelVector = 13,
};

struct Token {
  TokenType type = TokenType::nil;
  INT shortNumber = 0;
  CARD ev = 0;
  CARD seqType = 0;
  INT seqLength = 0;
};
// next: just after the token's header (a sequence's first data byte).
struct TokenAt {
  Token token;
  int64_t next;
};

// A reader's view of one master: its bytes in one piece.  A flat text is
// read in place; a rope of several pieces is flattened into an immutable
// byte buffer the first time the buffer meets it.  One reader at a time.
struct RopeBufferRep {
  ROPE rope = nullptr;          // the master last read through it
  const uint8_t *bytes = nullptr;
  int64_t size = 0;
  INT windowSize = 0;           // the size asked for (see MakeRopeBuffer)
  static constexpr const char *kTypeString = "IPMaster.RopeBufferRep";
};
using RopeBuffer = RopeBufferRep *;

// size 0: the standard 504; below 5: 4; 32768 or more: a bounds fault.
RopeBuffer MakeRopeBuffer(INT size);
// Decodes the token at index.  An index outside the master, or a header
// cut short by its end, raises Imager.Error syntax "GetToken attempt to
// access outside the master" with the property index.  Without a buffer
// nothing is kept between calls (a rope is walked for the header's bytes).
TokenAt GetToken(ROPE encoding, int64_t index, RopeBuffer buffer = nullptr);
// The data start .. start + length - 1 joined with the data of every
// sequenceContinued token that follows directly; next: the token after them.
struct SequenceRope {
  ROPE rope;
  int64_t next;
};
SequenceRope GetSequenceRope(ROPE encoding, int64_t start, INT length, RopeBuffer buffer = nullptr);
// index is just after a `{`; the result is just after its matching `}`.
int64_t SkipToEndOfBody(ROPE encoding, int64_t index, RopeBuffer buffer = nullptr);
// The big-endian two's-complement value of min(len, text.length - start)
// bytes from start: 1 to 4 of them, else a bounds fault.
INT IntFromSequenceData(const Rope::TEXT *text, INT start, INT len);
// The same in REAL arithmetic, any number of bytes.
REAL RealFromSequenceData(const Rope::TEXT *text, INT start, INT len);

// Checks of texts before they go into a master (Imager.Error when they fail).
using PartAction = Rope::ProcRef<BOOL(ROPE base, INT start, INT len)>;
BOOL MapParts(ROPE base, INT start, INT len, CHAR delimiter, PartAction action);
void ValidateIdentifier(ROPE rope, INT start = 0, INT len = Rope::MaxLen);
void ValidateName(ROPE rope, INT start = 0, INT len = Rope::MaxLen);
void ValidateString(ROPE rope, INT start = 0, INT len = Rope::MaxLen);
void ValidateVersion(ROPE rope, INT start = 0, INT len = Rope::MaxLen);
struct Version {
  CARD major;
  CARD minor;
};
Version VersionFromRope(ROPE rope, INT start = 0, INT len = Rope::MaxLen);

// The token writer: the shortest form of each token.
void PutShortNumber(IO::STREAM s, INT biased);  // biased 0 .. 32767, else a bounds fault
void PutShortOp(IO::STREAM s, CARD ev);
void PutLongOp(IO::STREAM s, CARD ev);
void PutShortSequence(IO::STREAM s, CARD type, INT length);
void PutLongSequence(IO::STREAM s, CARD type, INT length);
INT BytesInInt(INT n);
void PutIntBytes(IO::STREAM s, INT n, INT count);
void PutByte(IO::STREAM s, CARD byte);
void PutOp(IO::STREAM s, Op op);
void PutSequence(IO::STREAM s, CARD type, INT length);
void PutInt(IO::STREAM s, INT n);
void PutRational(IO::STREAM s, INT numerator, INT denominator);
// A REAL that is not finite raises Imager.Error unimplemented ("PutReal of
// a non-finite number") before any byte is written.
void PutReal(IO::STREAM s, REAL r);
void PutSequenceRope(IO::STREAM s, CARD type, ROPE rope, INT start = 0, INT len = Rope::MaxLen);
void PutSequenceText(IO::STREAM s, CARD type, const Rope::TEXT *text, INT start = 0,
                     INT len = Rope::MaxLen);
void PutIdentifier(IO::STREAM s, ROPE rope, INT start = 0, INT len = Rope::MaxLen);
void PutString(IO::STREAM s, ROPE rope, INT start = 0, INT len = Rope::MaxLen);
void PutName(IO::STREAM s, ROPE rope, INT start = 0, INT len = Rope::MaxLen);

}  // namespace IPMaster

extern "C" void ZM_install_IPMasterImpl();
extern "C" void ZM_run_IPMasterImpl();
extern "C" void ZM_install_IPMasterGetTokenImpl();
extern "C" void ZM_run_IPMasterGetTokenImpl();
