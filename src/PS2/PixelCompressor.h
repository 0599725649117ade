// Bands of 32-bit pixels compressed into one-byte commands and a list of
// explicit pixels (interface PixelCompressor), expanded again through three
// pixel procedures, and checked against the band they were made from; and a
// pixel-frequency table with a sort heap.  A command byte holds the
// operation in bits 7-4 and count - 1 in bits 3-0; larger counts are carried
// by ext0 and ext1 prefixes.  One pixel value, the skip value, marks
// positions that are not painted.
#pragma once

#include "Atom.h"
#include "Morva.h"
#include "Rope.h"
#include "RuntimeError.h"
#include "ZMInterfaces.h"

namespace PixelCompressor {

// A counted array of pixels and one of command bytes (collected, untraced).
struct PixelArrayRep {
  INT count;
  INT capacity;
  CARD pixels[];
  static constexpr const char *kTypeString = "PixelCompressor.PixelArrayRep";
};
using PixelArray = PixelArrayRep *;
struct ByteArrayRep {
  INT length;
  INT capacity;
  uint8_t bytes[];
  static constexpr const char *kTypeString = "PixelCompressor.ByteArrayRep";
};
using ByteArray = ByteArrayRep *;
PixelArray NewPixelArray(INT capacity);
ByteArray NewByteArray(INT capacity);

enum Op : INT {
  fillC0 = 0, skip = 8, spare = 9, fillS = 10, copyP = 11, copyS = 12, repl = 13, ext0 = 14, ext1 = 15,
};
// The sixteen operation names, in code order.
Atom::ATOM OpName(INT code);

struct CompressorRep;
using Compressor = CompressorRep *;
using CopyPixProc = ZM::Proc<void(Compressor c, INT srcStart, INT dstStart, INT repl, INT count)>;
using FillPixProc = ZM::Proc<void(Compressor c, CARD pixel, INT dstStart, INT count)>;
using LinePixProc = ZM::Proc<void(Compressor c, INT dstStart, INT count)>;

struct CompressorRep {
  BOOL flag;  // Expand ended inside an ext1 prefix
  PixelArray src;
  INT srcOff;
  INT srcPitch;
  PixelArray dst;
  INT dstOff;
  INT dstPitch;
  ByteArray cmd;
  INT cmdOff;
  INT checkOff;
  CARD skip;
  INT repl;
  INT pending;
  CARD cache[8];
  INT first, last, next;  // the cache's rotation window; last < 0: no search
  CopyPixProc copyPix;
  FillPixProc fillPix;
  LinePixProc linePix;
  static constexpr const char *kTypeString = "PixelCompressor.CompressorRep";
};
// A compressor with the default pixel procedures and everything else zero.
Compressor NewCompressor();

struct ErrorArgs {
  ROPE message;
};
inline ZM::ErrorOf<ErrorArgs> CompressorError{"PixelCompressor.CompressorError"};
inline ZM::Error CompressorFull{"PixelCompressor.CompressorFull"};

void Compress(Compressor c);
void CheckBand(Compressor c);
void Expand(Compressor c);
void DefaultCopyPix(Compressor c, INT srcStart, INT dstStart, INT repl, INT count);
void DefaultFillPix(Compressor c, CARD pixel, INT dstStart, INT count);
void DefaultLinePix(Compressor c, INT dstStart, INT count);

// The pixel-frequency table and its sort heap.
struct PixelEntryRep {
  PixelEntryRep *next;
  CARD pixel;
  INT count;
  INT code;
  static constexpr const char *kTypeString = "PixelCompressor.PixelEntryRep";
};
struct PixelTableRep {
  INT entries;
  INT singles;
  PixelEntryRep *buckets[8192];
  static constexpr const char *kTypeString = "PixelCompressor.PixelTableRep";
};
using PixelTable = PixelTableRep *;
struct HeapEntry {
  CARD pixel;
  INT count;
  INT code;
  static constexpr const char *kTypeString = "PixelCompressor.HeapEntry";
};
struct SortHeapRep {
  INT size;
  INT capacity;
  HeapEntry *entries;  // entries[1..size]
  static constexpr const char *kTypeString = "PixelCompressor.SortHeapRep";
};
using SortHeap = SortHeapRep *;
PixelTable NewPixelTable();
void InitPixelTable(PixelTable t);
void BumpCount(PixelTable t, CARD pixel, INT delta);
INT LookupCount(PixelTable t, CARD pixel);
INT LookupCode(PixelTable t, CARD pixel);
BOOL AssignCode(PixelTable t, CARD pixel, INT code);
void PrepareSort(PixelTable t, SortHeap heap);
HeapEntry RemoveNext(SortHeap heap);

}  // namespace PixelCompressor

extern "C" void ZM_install_PixelCompressorImpl();
extern "C" void ZM_run_PixelCompressorImpl();
