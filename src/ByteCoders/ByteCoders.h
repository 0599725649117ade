// The byte-level coders of the filter streams, apart from any interpreter:
// ASCIIHex, ASCII85, RunLength and LZW, and SubFileDecode's counted copy.
//
// A decoder reads its encoded bytes from a source stream, straight from the
// stream's inline buffer where it has one, and puts decoded bytes into the
// caller's buffer; it consumes nothing beyond its end-of-data mark, so the
// source can be read on in clear.  Each decode call fills the buffer
// (fewer bytes only at the end of the data) and says whether the data have
// ended and whether they were bad:
//
//     ByteCoders::RunLengthDecoder d = ByteCoders::NewRunLengthDecoder();
//     ByteCoders::Decoded r = ByteCoders::RunLengthDecode(d, source, buffer, capacity);
//     // r.count bytes in buffer; r.end: no more follow; r.bad: bad data (with end)
//
// An encoder turns a block of bytes into its characters through a Sink: a
// window of the caller's buffer that the encoder fills and the caller drains
// into its target when it is full and after the call.
#pragma once

#include <array>
#include <cstdint>

#include "IO.h"
#include "Morva.h"
#include "RefText.h"

namespace ByteCoders {

// ---- shared ----

// The end of a decode call: count bytes put into the buffer from its start;
// end when the data have ended (by their mark or by the source's end), bad
// when bad data ended them.
struct Decoded {
  CARD count;
  bool end;
  bool bad;
};

// The next byte of a source, or -1 at its end (seen through IO::EndOf).
inline int NextByte(IO::STREAM src) {
  if (src->bufferIndex < src->bufferInputSize) return static_cast<uint8_t>(src->buffer->text[src->bufferIndex++]);
  if (IO::EndOf(src)) return -1;
  return static_cast<uint8_t>(IO::GetChar(src));
}

// Character classes of the ASCII codecs: digits 0..15, white space (NUL,
// tab, LF, FF, CR, space) 16, ">" 17, any other character 255.
constexpr std::array<uint8_t, 256> MakeHexClass() {
  std::array<uint8_t, 256> t{};
  for (auto &v : t) v = 255;
  for (int c = 0; c < 10; c++) t['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; c++) t['A' + c] = t['a' + c] = static_cast<uint8_t>(10 + c);
  for (int c : {0, 9, 10, 12, 13, 32}) t[c] = 16;
  t['>'] = 17;
  return t;
}
inline constexpr std::array<uint8_t, 256> hexClass = MakeHexClass();

// ---- tokens that the scanners read straight from a buffer ----

// A hex string's body that lies whole in b[i, n), i just after its "<":
// pairs of digits without white space, a lone last digit the high half of
// a byte, then ">".  Puts its bytes into to (at most cap) and count; answers
// the index past the ">", or 0 when the body is not of that form, does not
// end before n or needs more than cap bytes.
inline CARD PlainHexString(const uint8_t *b, CARD i, CARD n, uint8_t *to, CARD cap, CARD &count) {
  CARD len = 0;
  while (len < cap && i + 1 < n && hexClass[b[i]] < 16 && hexClass[b[i + 1]] < 16) {
    to[len++] = static_cast<uint8_t>(hexClass[b[i]] * 16 + hexClass[b[i + 1]]);
    i += 2;
  }
  if (i < n && b[i] == '>') {
    i += 1;
  } else if (len < cap && i + 1 < n && hexClass[b[i]] < 16 && b[i + 1] == '>') {
    to[len++] = static_cast<uint8_t>(hexClass[b[i]] * 16);
    i += 2;
  } else {
    return 0;
  }
  count = len;
  return i;
}

// The plain shapes of a number among a token's characters b[i, j):
// [sign] digits is an integer, [sign] digits . digits with a digit on
// either side of the point a real; any other run is left to the scanner's
// automaton (radix numbers, exponents, names).
enum class NumberShape { integer, real, other };
inline NumberShape PlainNumberShape(const uint8_t *b, CARD i, CARD j) {
  auto digit = [&](CARD p) { return b[p] >= '0' && b[p] <= '9'; };
  CARD p = i < j && (b[i] == '+' || b[i] == '-') ? i + 1 : i;
  const CARD intStart = p;
  while (p < j && digit(p)) p++;
  const CARD intDigits = p - intStart;
  if (p == j) return intDigits > 0 ? NumberShape::integer : NumberShape::other;
  if (b[p] != '.') return NumberShape::other;
  CARD q = p + 1;
  while (q < j && digit(q)) q++;
  return q == j && intDigits + (j - p - 1) > 0 ? NumberShape::real : NumberShape::other;
}

// Where an encoder puts its characters: [start, at) holds those not yet
// drained, [at, end) is room.  When the room is gone the encoder calls
// drain, which must take [start, at) away (add its length to written) and
// set at back to start; the caller drains the rest after the encoder
// returns.  written counts every character drained so far: the encoders
// break lines on the characters written to their target, Written(sink).
struct Sink {
  uint8_t *start, *at, *end;
  CARD written;
  void (*drain)(Sink &sink);
  void *target;  // the drain's own
};
inline void Put(Sink &s, uint8_t c) {
  if (s.at == s.end) s.drain(s);
  *s.at++ = c;
}
inline CARD Written(const Sink &s) { return s.written + static_cast<CARD>(s.at - s.start); }

// ---- ASCIIHex: two hexadecimal digits per byte, ended by ">" ----

// White space is skipped; an odd digit before the end counts as if a "0"
// followed; a character that is no digit, white space or ">" is bad.
Decoded AsciiHexDecode(IO::STREAM src, uint8_t *to, CARD cap);
// Two digits per byte, a newline where the target's written count reaches
// 64 mod 65; final: also the end mark ">".
void AsciiHexEncode(const uint8_t *in, CARD n, bool final, Sink &out);

// ---- ASCII85: five characters "!".."u" per four bytes, "z" for four zero
// bytes, ended by "~>" ----

// Before decoding: the characters of a group in order; after: the decoded
// value's bytes, most significant first.
struct Ascii85Group {
  uint8_t group[5];
  uint8_t count;
  bool error;
};
// A group of 2 to 5 characters becomes count - 1 bytes (4 for a full group);
// a value above 2^32 - 1 or a count of 0, 1 or above 5 sets error.
Ascii85Group Ascii85DecodeGroup(Ascii85Group g);
// The 32-bit value in the first four bytes becomes five characters.
Ascii85Group Ascii85EncodeGroup(Ascii85Group g);

// The decoder's state between calls: a character read ahead (bit 31 set
// when one is held).
struct Ascii85DecoderRep {
  CARD held;
  static constexpr const char *kTypeString = "ByteCoders.Ascii85Decoder";
};
using Ascii85Decoder = Ascii85DecoderRep *;
Ascii85Decoder NewAscii85Decoder();
// Fills whole groups only (cap below 4 delivers nothing); at the end of the
// buffer it looks past white space for the end mark.  Data that end without
// "~>", a "z" inside a group, a one-character last group, a value above
// 32 bits or another character are bad.
Decoded Ascii85Decode(Ascii85Decoder d, IO::STREAM src, uint8_t *to, CARD cap);
// Encodes the whole groups of in[0, n) ("z" for zeros, a newline after a
// group where the written count mod 80 passes 74) and answers how many
// bytes it took (a multiple of 4); final: also the last partial group and
// the end mark "~>", and takes all.
CARD Ascii85Encode(const uint8_t *in, CARD n, bool final, Sink &out);

// ---- RunLength: a length byte 0..127 and that many plus one literal
// bytes, 129..255 and one byte repeated 257 minus the length times, 128
// the end ----

// The decoder's state between calls: mode 0 waiting for a length byte, 1
// copying literal bytes, 2 repeating a byte; left of the run.
struct RunLengthDecoderRep {
  CARD mode;
  uint8_t byte;
  CARD left;
  static constexpr const char *kTypeString = "ByteCoders.RunLengthDecoder";
};
using RunLengthDecoder = RunLengthDecoderRep *;
RunLengthDecoder NewRunLengthDecoder();
// The source ending before a length byte ends the data as well as 128; a
// run cut short by the source's end is bad.
Decoded RunLengthDecode(RunLengthDecoder d, IO::STREAM src, uint8_t *to, CARD cap);
// Encodes in[0, n) as one record: runs of at most 128 bytes that never
// cross its end (a repeated run from two equal bytes on); final: also the
// end byte 128.
void RunLengthEncode(const uint8_t *in, CARD n, bool final, Sink &out);

// ---- SubFileDecode with a count: every byte is data ----

// Puts bytes from next() (a negative value: the source ended) into to until
// cap are there, each through the end string's matcher match(c) (true: c
// completes an occurrence), and ends after the count-th occurrence (count >
// 0; found the occurrences so far).  True when the data have ended, at the
// source's end or the last occurrence.
template <class Next, class Match>
inline bool CountedSubFile(uint8_t *to, CARD cap, CARD &n, INT &found, INT count, Next next, Match match) {
  while (n < cap) {
    int c = next();
    if (c < 0) return true;
    to[n++] = static_cast<uint8_t>(c);
    if (match(static_cast<uint8_t>(c)) && ++found == count) return true;
  }
  return false;
}

// ---- LZW: codes of 9 to 12 bits, most significant bit first; 256 clears
// the table, 257 ends the data ----

struct LZWParams {
  CARD earlyChange = 1;      // 0 or 1: the code width grows one code early
  CARD predictor = 1;        // 1 none, 2 TIFF, 10..15 PNG (per row tags)
  CARD columns = 1;          // samples per row, for the predictors
  CARD colors = 1;           // components per sample
  CARD bitsPerComponent = 8; // 1, 2, 4 or 8
};

// The decoder's state (about 300 KB).  Codes are decoded into hist, which
// holds the bytes decoded since the last clear, and handed out from there in
// blocks.  An entry's string is a code's string and the first byte of the
// next, which hist holds side by side: so an entry is where in hist its
// string starts and its length, made as soon as the code's string is
// copied (a code may name the entry just made, whose last byte is its
// first).  A root's string is its own byte at the start of hist.  When
// hist is full its last quarter moves to its start; the entries left behind
// keep their last byte, and their strings are rebuilt from the prefix
// chains.  The strings of a long run of one byte are not written to hist
// (a hole, handed out as that byte); when the run is left behind its
// entries become entries no longer in hist that are the byte repeated.
struct LZWDecoderRep {
  static constexpr CARD kHist = 1u << 18;
  static constexpr CARD kRoots = 256;  // hist[i] = i for each root i
  static constexpr CARD kSpare = 32;   // short strings are copied 16 bytes at a time
  bool eod;
  bool bad;
  bool cleared;       // a clear code ended the last batch: hist restarts after the roots
  CARD loPos, hiPos;  // of the string that did not fit the last caller's buffer (for reports)
  CARD acc, accBits;  // bits read and not used yet (fewer than 8, the low bits of acc)
  CARD mod;
  CARD adj;
  CARD tablePos;  // the next entry
  CARD codeBits;
  CARD predictor;  // the parameter; for PNG rows the current row's
  bool havePrev;
  CARD rowLeft;
  CARD rowLength;  // bytes of the row being handed out
  Rope::REFTEXT prevRow, curRow;
  bool png;
  CARD bitsPerComponent, columns, colors;
  CARD rowBytes;
  CARD frozenEnd;  // once the table is full: hist up to here holds the entries' strings
  CARD badCode;    // the undefined code that made the data bad, or 0 (a bad PNG row tag)
  CARD badIndex;   // where in the caller's buffer it was met
  CARD histRead, histEnd;  // hist[histRead..histEnd) waits to be handed out
  // hist[runFrom..runTo) is runByte repeated, and from holeFrom on it is not
  // written (the hole): copies from it and the bytes handed out from it are
  // made from runByte.
  CARD runFrom, runTo, holeFrom;
  CARD holeSlot, holeSlotEnd;  // the entries made by the strings in the hole
  uint8_t runByte;
  // An entry: where its string starts in hist (bits 0-31), its length
  // (bits 32-47) and the code whose string it extends (bits 48-63), one
  // word so that making one is one store; those from tablePos on are not
  // made (whatever they hold).  kNotHere in the length: the clear and end
  // codes, or no longer in hist (its length kept, its last byte in last,
  // the rest its prefix's; with kRun as well, its string is one byte
  // repeated, which the start's place holds).  One spare entry takes what
  // codes add to a full table.
  static constexpr uint32_t kNotHere = 1u << 15, kRun = 1u << 14;
  uint64_t entry[4097];
  uint8_t last[4096];
  uint8_t hist[kHist + kSpare];  // the roots' bytes, then the strings since the clear
  static constexpr const char *kTypeString = "ByteCoders.LZWDecoder";
};
using LZWDecoder = LZWDecoderRep *;
// A decoder for the parameters (from a one-record cache when it holds one);
// NIL when one is out of range (a predictor row above 32767 bytes too).
LZWDecoder NewLZWDecoder(const LZWParams &params);
// Gives a decoder back to the cache; it must not be used afterwards.
void ReleaseLZWDecoder(LZWDecoder d);
// An undefined code or a PNG row tag above 4 is bad; the source ending
// without the end code is a plain end.
Decoded LZWDecode(LZWDecoder d, IO::STREAM src, uint8_t *to, CARD cap);

}  // namespace ByteCoders
