// Bit-block transfer: moving and combining rectangles of bits in memory
// bitmaps, word-wide pattern fills, packed character blits, and packing of
// sample fields.
//
// A bitmap is a run of 32-bit memory words stored big-endian: bit 0 is the
// most significant bit of the first byte, so a one-bit line is a PBM row.  A
// position is a BitAddress (word, bit 0..31); line k of a bitmap starts k
// times its pitch (bits per line) after line 0.
//
// The operations check nothing: callers pass word-aligned addresses, bit
// offsets 0..31, non-negative pitches and rectangles inside their storage.
// Zero heights, widths and counts change nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MorvaTypes.h"

namespace RasterOp {

using Word = uint32_t;

struct BitAddress {
  Word *word;
  CARD bit;  // 0..31, from the most significant bit
};

// How a source bit s is combined into a destination bit d: 2 * dstFunc +
// srcFunc, where srcFunc 1 complements s and dstFunc 0..3 is replace, AND,
// OR, XOR.  So 0 d := s, 1 d := ~s, 2 d &= s, 3 d &= ~s, 4 d |= s, 5 d |= ~s,
// 6 d ^= s, 7 d ^= ~s.
using Function = CARD;

// Combines the height x width rectangle at src into the one at dst.  Lines go
// in increasing address order, left to right: an overlapping move is right
// only when the destination starts before the source in memory order.
using ForwardProc = void (*)(BitAddress dst, BitAddress src, CARD dstBpl, CARD srcBpl,
                             CARD height, CARD width);
// Combines tile[(tileLine + k) mod tileLines] into every word of destination
// line k.  Tile words are bitmap words (as stored in memory) and are not
// shifted: bit j of the tile word goes to bit j of every destination word.
using TileProc = void (*)(BitAddress dst, const Word *tile, CARD dstBpl, CARD tileLine,
                          CARD tileLines, CARD height, CARD width);

// Writes count fields of bitsPerSample (1..32) bits from dst on, each the low
// bits of one sample word of src (host words, one sample each).
void Pack(BitAddress dst, const Word *src, CARD bitsPerSample, CARD count);
// Reads count fields from src into dst[0..count-1], zero-extended.
void Unpack(Word *dst, BitAddress src, CARD bitsPerSample, CARD count);
// Stores value (a bitmap word, written big-endian) in count words.
void FillWords(Word *dst, INT count, Word value);

// Indexed by Function.  Constant tables: usable before the package starts.
extern const TileProc tileOps[8];
extern const ForwardProc forwardOps[8];

void Forward0(BitAddress, BitAddress, CARD, CARD, CARD, CARD);
void Forward1(BitAddress, BitAddress, CARD, CARD, CARD, CARD);
void Forward2(BitAddress, BitAddress, CARD, CARD, CARD, CARD);
void Forward3(BitAddress, BitAddress, CARD, CARD, CARD, CARD);
void Forward4(BitAddress, BitAddress, CARD, CARD, CARD, CARD);
void Forward5(BitAddress, BitAddress, CARD, CARD, CARD, CARD);
void Forward6(BitAddress, BitAddress, CARD, CARD, CARD, CARD);
void Forward7(BitAddress, BitAddress, CARD, CARD, CARD, CARD);
void Tile0(BitAddress, const Word *, CARD, CARD, CARD, CARD, CARD);
void Tile1(BitAddress, const Word *, CARD, CARD, CARD, CARD, CARD);
void Tile2(BitAddress, const Word *, CARD, CARD, CARD, CARD, CARD);
void Tile3(BitAddress, const Word *, CARD, CARD, CARD, CARD, CARD);
void Tile4(BitAddress, const Word *, CARD, CARD, CARD, CARD, CARD);
void Tile5(BitAddress, const Word *, CARD, CARD, CARD, CARD, CARD);
void Tile6(BitAddress, const Word *, CARD, CARD, CARD, CARD, CARD);
void Tile7(BitAddress, const Word *, CARD, CARD, CARD, CARD, CARD);

// Character blits.  The source is packed: each line ceil(width / 32) words
// from bit 0, lines without gaps, bits beyond width 0.  Destination line k
// starts at dst + k * dstBytesPerLine bytes, bit dstBit.  OrBlt ORs the
// source in; AndCBlt clears the destination where the source has ones.
void OrBlt(const Word *src, Word *dst, CARD dstBit, CARD width, CARD dstBytesPerLine,
           CARD height);
void AndCBlt(const Word *src, Word *dst, CARD dstBit, CARD width, CARD dstBytesPerLine,
             CARD height);

// The narrow cases of OrBlt and AndCBlt (one or two source words a line,
// width 1 to 64), for callers that blit many characters and choose the case
// per character themselves: narrow[two][spill], two when width > 32, spill
// when the line reaches one destination word beyond its source words
// (dstBit + width > 32 for one source word, > 64 for two); height > 0.  The
// one-word spill case is also right for a line that stays in its first word
// (the second is combined with zeros and keeps its bits) where that second
// word exists: a caller can then use one case for nearly all characters.
using NarrowBltProc = void (*)(const Word *src, Word *dst, CARD dstBit, size_t dstBytesPerLine,
                               CARD height);
// One character of a batch: its case is narrow[way >> 1][way & 1].
struct NarrowChar {
  const Word *src;
  Word *dst;
  CARD dstBit;
  CARD height;
  CARD way;
};
// many blits a batch of n characters into one destination, each by its case,
// in one loop (no call per character).
using NarrowManyProc = void (*)(const NarrowChar *chars, size_t n, size_t dstBytesPerLine);
struct NarrowBlts {
  NarrowBltProc narrow[2][2];
  NarrowManyProc many;
};
// The best ways of this processor.
const NarrowBlts &OrBlts();
const NarrowBlts &AndCBlts();

}  // namespace RasterOp

extern "C" void ZM_install_RasterOpPackage();
extern "C" void ZM_run_RasterOpPackage();
