// The scanner's services besides the two token entry points: the ASCII85
// group codec, the binary token reader, the encoded number strings of the
// graphics operators and the deferred-object lists that the binary object
// reader and writer share.
#pragma once

#include <cstdint>

#include "ByteCoders.h"
#include "Morva.h"
#include "PS2Types.h"
#include "RuntimeError.h"

namespace IO {
struct StreamRep;
}  // namespace IO

namespace PS2Scanner {

// The ASCII85 group codec (the byte coders'), which the scanner's "<~"
// strings and the ASCII85 filters share.
using ByteCoders::Ascii85Group;
inline Ascii85Group Ascii85Decode(Ascii85Group g) { return ByteCoders::Ascii85DecodeGroup(g); }
inline Ascii85Group Ascii85Encode(Ascii85Group g) { return ByteCoders::Ascii85EncodeGroup(g); }

// ---- binary tokens ----
// Where a binary token is read from: a stream (a file's), or the bytes of a
// string from pos on (pos is advanced).
struct BinaryInput {
  IO::StreamRep *stream;
  const uint8_t *bytes;
  CARD length;
  CARD pos;
};
// Reads the binary token whose first byte (128 to 146 or 149) the scanner
// has consumed; syntaxerror when the input ends inside it.
PS2Types::PS2Object TokenEncode(PS2Types::PS2Root root, uint8_t first, BinaryInput &in);

// v / 2^s from a 32-bit and a 16-bit fixed-point number.
REAL FixPoint32(INT v, CARD s);
REAL FixPoint16(INT v, CARD s);

// ---- encoded number strings ----
inline ZM::Error NumbersExhausted{"PS2Scanner.NumbersExhausted"};
struct NumberString {
  PS2Types::PS2Object string;
  CARD position;  // of the next number
  bool lowFirst;
  CARD representation;  // 0..127
  CARD count;           // numbers still to read
};
// typecheck for a string shorter than 4 bytes or not starting with 149.
NumberString CreateNumberString(PS2Types::PS2Object string);
// NumbersExhausted after the last number.
REAL NextNumber(NumberString &ns);

// ---- deferred objects of binary object sequences ----
// kind: 3 name, 5 string, 6 immediately evaluated name, 9 array.
struct ObjNodeRep {
  PS2Types::PS2Object object;
  PS2Types::PS2Object parent;
  CARD kind;
  CARD offset;
  CARD index;
  ObjNodeRep *next;
  static constexpr const char *kTypeString = "PS2Scanner.ObjNodeRep";
};
struct ObjList {
  ObjNodeRep *head = nullptr;
  ObjNodeRep *tail = nullptr;
};
// Appends node at the tail.
ObjList AddToObjList(ObjList list, ObjNodeRep *node);

}  // namespace PS2Scanner
