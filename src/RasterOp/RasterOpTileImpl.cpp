// Tile fills: one routine per combining function.  The tile word is combined
// unshifted into every word of its line, so the pattern keeps to the word
// grid of memory.  With a pitch that is a multiple of 32 the word count and
// masks are computed once; lines of one to four words are straight code.
#include "RasterOpModules.h"
#include "RasterOpWords.h"

namespace RasterOp {
namespace {

using namespace Words;

template <Function F, int H>
inline void TileLine(Word *d, Word raw, CARD h, Word first, Word last) {
  const Word w = Swap(raw);
  if constexpr (H == 1) {
    PutMasked<F>(d, w, first & last);
  } else {
    const CARD n = H ? CARD(H) : h;
    PutMasked<F>(d, w, first);
    CARD k = 1;
    if constexpr (H == 0) {
      CombineWords<F>(d + 1, raw, n - 2);
      k = n - 1;
    }
    for (; k < n - 1; ++k) d[k] = Comb<F>(d[k], raw);
    PutMasked<F>(d + n - 1, w, last);
  }
}

template <Function F, int H>
void TileLines(Word *d, size_t dw, const Word *tile, CARD i, CARD tileLines, CARD height, CARD h,
               Word first, Word last) {
  for (CARD k = 0; k < height; ++k, d += dw) {
    TileLine<F, H>(d, tile[i], h, first, last);
    if (++i == tileLines) i = 0;
  }
}

template <Function F>
void Tile(BitAddress dst, const Word *tile, CARD dstBpl, CARD tileLine, CARD tileLines,
          CARD height, CARD width) {
  RASTEROP_ASSERT(dst.bit < 32 && tileLine < tileLines);
  if (height == 0 || width == 0) return;
  if ((dstBpl & 31) == 0) {
    const CARD a = dst.bit;
    const CARD h = CARD((uint64_t{a} + width + 31) >> 5);
    const Word first = FirstMask(a), last = LastMask(a, width);
    const size_t dw = dstBpl >> 5;
    switch (h) {
      case 1: TileLines<F, 1>(dst.word, dw, tile, tileLine, tileLines, height, h, first, last); break;
      case 2: TileLines<F, 2>(dst.word, dw, tile, tileLine, tileLines, height, h, first, last); break;
      case 3: TileLines<F, 3>(dst.word, dw, tile, tileLine, tileLines, height, h, first, last); break;
      case 4: TileLines<F, 4>(dst.word, dw, tile, tileLine, tileLines, height, h, first, last); break;
      default: TileLines<F, 0>(dst.word, dw, tile, tileLine, tileLines, height, h, first, last); break;
    }
    return;
  }
  uint64_t db = dst.bit;
  CARD i = tileLine;
  for (CARD k = 0; k < height; ++k, db += dstBpl) {
    const CARD a = CARD(db & 31);
    const CARD h = CARD((uint64_t{a} + width + 31) >> 5);
    Word *d = dst.word + (db >> 5);
    if (h == 1)
      TileLine<F, 1>(d, tile[i], h, FirstMask(a), LastMask(a, width));
    else
      TileLine<F, 0>(d, tile[i], h, FirstMask(a), LastMask(a, width));
    if (++i == tileLines) i = 0;
  }
}

}  // namespace

#define RASTEROP_TILE(f)                                                                  \
  void Tile##f(BitAddress d, const Word *t, CARD db, CARD tl, CARD tn, CARD h, CARD w) { \
    Tile<f>(d, t, db, tl, tn, h, w);                                                      \
  }
RASTEROP_TILE(0)
RASTEROP_TILE(1)
RASTEROP_TILE(2)
RASTEROP_TILE(3)
RASTEROP_TILE(4)
RASTEROP_TILE(5)
RASTEROP_TILE(6)
RASTEROP_TILE(7)
#undef RASTEROP_TILE

const TileProc tileOps[8] = {&Tile0, &Tile1, &Tile2, &Tile3, &Tile4, &Tile5, &Tile6, &Tile7};

}  // namespace RasterOp

// The module's tables are constants: nothing to start.
extern "C" void ZM_install_RasterOpTileImpl() { ZM::DeclareProgram("RasterOpTileImpl", {"RasterOp"}); }
extern "C" void ZM_run_RasterOpTileImpl() {}
