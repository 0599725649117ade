// Storing a colour into a multi-bit buffer wherever a one-bit mask has ones,
// from the mask bitmap itself or from run encodings of it.
//
// Masks are bitmaps of lines maskWordsPerLine words long; a line starts at
// maskBit, which may exceed 31.  Destination buffers have lines of
// dstWordsPerLine words of samples of 2^lg bits; a destination position is
// a sample index from the buffer's base word within the line.  A colour word
// holds one sample value repeated across the word (MakeColorWord).
//
// Short runs: one byte per run of equal mask bits, bits 7..2 the length - 1
// (1..64), bit 1 the bit value, bit 0 set on a line's last run.  A line is
// covered from its first bit to its last one bit; a line without ones is
// one run of one 0 bit.
// Long runs: one word per run of ones, bits 31..16 its start, bit 15 set on a
// line's last run, bits 14..0 its length; a line without ones is one entry
// of start 1, length 0, end of line.
#pragma once

#include "RasterOp.h"
#include "RuntimeError.h"

namespace MaskWithColor {

using RasterOp::Word;

struct ShortRuns {
  CARD count;
  uint8_t *entry;  // count bytes
};
struct LongRuns {
  CARD count;
  Word *entry;  // count words
};

inline ZM::Error Error{"MaskWithColor.Error"};

Word MakeColorWord(Word value, CARD lgBitsPerSample);
void StoreWithColorMask(const Word *mask, CARD maskBit, CARD maskWordsPerLine, Word *dst,
                        CARD dstIndex, CARD dstWordsPerLine, CARD height, CARD width,
                        CARD lgBitsPerSample, Word colorWord);
void StoreWithColorRuns(const ShortRuns *runs, Word *dst, CARD dstIndex, CARD dstWordsPerLine,
                        CARD lgBitsPerSample, Word colorWord);
void StoreWithLongColorRuns(const LongRuns *runs, Word *dst, CARD dstIndex,
                            CARD dstWordsPerLine, CARD lgBitsPerSample, Word colorWord);
// With runs NIL, only counts.  With a record: writing more entries than its
// count, or ending with fewer, raises Error.  Answers the number of entries.
CARD MaskToRun(ShortRuns *runs, const Word *mask, CARD maskBit, CARD maskWordsPerLine,
               CARD height, CARD width);
// Raises Error too for a line longer than 65536 bits (starts do not fit).
CARD MaskToLongRun(LongRuns *runs, const Word *mask, CARD maskBit, CARD maskWordsPerLine,
                   CARD height, CARD width);

}  // namespace MaskWithColor
