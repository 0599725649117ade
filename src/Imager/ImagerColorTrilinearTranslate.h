// The trilinear table accelerator (priority 3000): pixel arrays of three
// 8-bit samples into one to four 8-bit device samples, interpolated in a
// lazily filled 17 x 17 x 17 grid of exact colours behind a hashed cache of
// finished pixels.  Grid and cache are kept per colour operator and
// transform between translations, in a pool of twelve.
#pragma once

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerColorTranslateWorks.h"

namespace ImagerColorTrilinearTranslate {

using ImagerPixel::PixelMap;

constexpr INT kNodes = 17 * 17 * 17;  // 4913
constexpr INT kCells = 16 * 16 * 16;  // 4096
constexpr INT kEntries = 16384;
constexpr INT kPoolSlots = 12;

// Two ways, way 0 first: a pixel key (s0 << 16) + (s1 << 8) + s2, all ones
// when empty, and a packed value (output k in byte k, byte 0 most
// significant).
struct Entry {
  CARD key0, value0, key1, value1;
};

struct PixelCacheRep {
  Entry *entries;         // kEntries, untraced
  CARD lastKey, lastValue;
  static constexpr const char *kTypeString = "ImagerColorTrilinearTranslate.PixelCacheRep";
};
using PixelCache = PixelCacheRep *;

struct TableRep {
  CARD stamp;
  PixelCache cache;
  ImagerColorPrivate::ColorTransform transform;
  ImagerColor::ColorOperator colorOperator;
  ImagerColor::PixelEncoding encoding;
  uint32_t *nodeBits;  // kNodes bits, most significant bit of each word first
  uint32_t *cellBits;  // kCells bits
  REAL (*grid)[4];     // kNodes nodes, each the unrounded outputs side by side
  INT computed;        // exact colours computed since the table was handed out
  static constexpr const char *kTypeString = "ImagerColorTrilinearTranslate.TableRep";
};
using Table = TableRep *;

// The accelerator's translate procedure: NIL when it declines.
PixelMap TrilinearTableAccel(ImagerColorTranslateWorks::Accelerator self, ImagerColor::ColorOperator colorOperator,
                             ImagerColorPrivate::ColorTransform transform,
                             ImagerPixelArray::PixelArray pa);

Table GetTable(ImagerColorPrivate::ColorTransform transform, ImagerColor::ColorOperator colorOperator,
               INT inCount, INT outCount);
// Releasing more than were obtained: the unnamed error.
void ReleaseTable(Table table);
// Fills the cell of (s0, s1, s2); FALSE when a corner is out of gamut.
BOOL MakeTableEntry(Table table, INT s0, INT s1, INT s2, ImagerColor::ColorPoint inPoint,
                    ImagerColor::ColorPoint outPoint);
BOOL WellBehaved(ImagerColor::PixelEncoding encoding);
// The packed value of (s0, s1, s2) from one cell's corners (corners[k][0..7]
// for output k), each byte clamped to 0 .. 255.
CARD TrilinearStep(INT s0, INT s1, INT s2, const REAL *fractions, const REAL corners[4][8], INT outCount);
const REAL *Fractions();

// For tests: tables handed out and not released, and the idle table of a slot.
INT TablesInUse();
Table PooledTable(INT slot);

}  // namespace ImagerColorTrilinearTranslate

extern "C" void ZM_install_ImagerColorTrilinearTranslateImpl();
extern "C" void ZM_run_ImagerColorTrilinearTranslateImpl();
