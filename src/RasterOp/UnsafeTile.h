// Filling a rectangle of a bitmap with a tile of any size, repeated over the
// plane with a horizontal shift at each vertical repetition (a brick
// layout).  Destination line j uses tile line (sPhase + j) mod tileHeight at
// phase p_j: p_0 = fPhase, and each time the tile line wraps to 0 the phase
// becomes (p - shift) mod tileWidth.  Destination bit k of the line is
// combined by dstFunc with tile bit (p_j + k) mod tileWidth, after srcXor
// (each tile bit XORed with the srcXor bit at its position in its word).
#pragma once

#include "RasterOp.h"
#include "RuntimeError.h"

namespace UnsafeTile {

using RasterOp::Word;

struct TileOpArgs {
  Word *dst;
  CARD dstBit;  // 0..31
  CARD dstBpl;
  CARD width;
  CARD height;
  const Word *tile;
  CARD tileBit;  // 0..31
  CARD tileBpl;
  CARD tileWidth;
  CARD tileHeight;
  CARD fPhase;  // < tileWidth
  CARD sPhase;  // < tileHeight
  CARD shift;   // < tileWidth
  Word srcXor;  // a logical word: bit 0 is its most significant bit
  CARD dstFunc;  // 0 replace, 1 AND, 2 OR, 3 XOR
};

// Phases or shift out of range, a tile width the routine cannot do, or a
// dstFunc above 3 in DumbOp; the destination is untouched.
inline ZM::Error AssertionFailed{"UnsafeTileImpl.AssertionFailed"};

// Picks Fast3 for tiles wider than 32 bits, Fast2 for other widths that are
// not a power of two, Fast1 for the rest.
void Op(const TileOpArgs *args);
void Fast1(const TileOpArgs *args);  // width a power of two, at most 32
void Fast2(const TileOpArgs *args);  // width at most 32
void Fast3(const TileOpArgs *args);  // width above 32
void DumbOp(const TileOpArgs *args);  // bit by bit, the reference

}  // namespace UnsafeTile
