// Sample maps and sample buffers: every raster surface (page buffers,
// bitmaps, masks, bricks, tiles, bands) is a SampleMap.
//
// A raster map's samples are big-endian packed rows: the sample at (s, f)
// starts at bit base.bit + (s - sMin) * bitsPerLine + (f - fMin) *
// bitsPerSample from base.word, bit 0 being the most significant bit of the
// first byte, so a one-bit line is a PBM line.  An object map gets and puts
// samples through its class.  Storage is never scanned by the collector: up
// to 4093 words a pointer-free collected block, above that counted-VM pages
// returned when the map is destroyed or its handle collected.
//
// Boxes hold min <= (s, f) < max.  Writing into an immutable map, positions
// outside a box and similar misuse raise RuntimeError::BoundsFault; sizes
// that cannot be stored raise the arithmetic fault.
#pragma once

#include "Morva.h"
#include "RasterOp.h"
#include "ZMInterfaces.h"
#include "Rope.h"
#include "SF.h"

namespace ImagerSample {

using RasterOp::Word;
using Function = CARD;  // RasterOp's combine code 0..7 (0 replace)

struct SampleBufferRep {
  INT length;
  INT maxLength;
  Word samples[];  // maxLength words, one sample each
  static constexpr const char *kTypeString = "ImagerSample.SampleBufferRep";
};
using SampleBuffer = SampleBufferRep *;

struct SampleMapRep;
using SampleMap = SampleMapRep *;

using GetProc = ZM::Proc<void(SampleMap map, SFVec initIndex, SampleBuffer buffer, INT start,
                              INT count)>;
using PutProc = ZM::Proc<void(SampleMap map, SFVec initIndex, SampleBuffer buffer, INT start,
                              INT count, Function function)>;
struct SampleMapClassRep {
  GetProc get;
  PutProc put;  // NIL: read-only
  static constexpr const char *kTypeString = "ImagerSample.SampleMapClassRep";
};

enum class Kind : CARD { raster = 0, object = 1 };

struct SampleMapRep {
  SFBox box;
  BOOL immutable;
  INT bitsPerSample;  // 1..32
  Kind kind;
  // raster maps
  INT bitsPerLine;
  RasterOp::BitAddress base;  // the sample at box.min
  REF ref;                    // owns the storage
  // object maps
  SampleMapClassRep *klass;
  REF data;
  static constexpr const char *kTypeString = "ImagerSample.SampleMapRep";
};

// Raised on a double release.
inline ZM::Error Error{"ImagerSample.Error"};

inline constexpr SFBox kEverything = {{INT(0x80000000), INT(0x80000000)},
                                      {0x7FFFFFFF, 0x7FFFFFFF}};

// Borrowed callables, valid for one call.
using BoxAction = Rope::ProcRef<void(SFBox box)>;
using BoxGenerator = Rope::ProcRef<void(BoxAction action)>;
// side 0 or 1; f and df 16.16 fixed point.
using EdgeAction = Rope::ProcRef<void(INT side, INT sMin, INT sCount, INT f, INT df)>;
using EdgeGenerator = Rope::ProcRef<void(EdgeAction action)>;

// A one-bit raster bitmap of a device's raw list: lines bitsPerLine apart
// from bit 0 of base.
struct RawBitmapRep {
  SFBox box;
  INT bitsPerLine;
  Word *base;
  REF ref;
  RawBitmapRep *next;
  static constexpr const char *kTypeString = "ImagerSample.RawBitmapRep";
};
using RawBitmaps = RawBitmapRep *;

struct UnsafeBlock {
  Word *base;
  INT startIndex;  // bytes
  INT count;       // bytes
};

// ---------------------------------------------------------------- buffers
SampleBuffer NewSamples(INT n, SampleBuffer reuse = nullptr);
SampleBuffer ObtainScratchSamples(INT n);
void ReleaseScratchSamples(SampleBuffer buffer);
void DoWithScratchSamples(INT n, Rope::ProcRef<void(SampleBuffer)> action);
Word *PointerToSamples(SampleBuffer buffer, INT start);
INT FlipSamples(SampleBuffer buffer, INT start, INT count);
INT FillSamples(SampleBuffer buffer, Word value, INT start, INT count);
void CopySamples(SampleBuffer dst, SampleBuffer src, INT dstStart, INT srcStart, INT count);
INT ClearSamples(SampleBuffer buffer, INT start, INT count);

// ---------------------------------------------------------------- making maps
SampleMap UnsafeNewSampleMap(SFBox box, INT bitsPerSample, INT bitsPerLine,
                             RasterOp::BitAddress base, REF ref, INT words,
                             SampleMap scratchDescriptor = nullptr);
INT BitsForSamples(INT fSize, INT bitsPerSample);
INT WordsForLines(INT sSize, INT bitsPerLine);
INT WordsForMap(SFVec size, INT bitsPerSample, INT bitsPerLine = 0);
SampleMap NewSampleMap(SFBox box, INT bitsPerSample, INT bitsPerLine = 0);
SampleMap NewObjectSampleMap(SFBox box, INT bitsPerSample, GetProc get, PutProc put, REF data);
SampleMap Copy(SampleMap map, SFVec delta = {0, 0}, SFBox box = kEverything);
SampleMap ObtainScratchMap(SFBox box, INT bitsPerSample, INT bitsPerLine = 0);
void ReleaseScratchMap(SampleMap map);
void DoWithScratchMap(SFBox box, INT bitsPerSample, Rope::ProcRef<void(SampleMap)> action);
SampleMap ObtainUnsafeDescriptor(SFVec size, INT bitsPerSample, INT bitsPerLine,
                                 RasterOp::BitAddress base, REF ref, INT words, SFVec rawMin,
                                 SFVec delta);
SampleMap ReIndex(SampleMap map, SFVec delta, SFBox box);
SampleMap Clip(SampleMap map, SFBox box);
SampleMap Shift(SampleMap map, SFVec delta);
SampleMap ZeroOrigin(SampleMap map);
void ReleaseDescriptor(SampleMap map);
Word ApplyFunction(Function function, Word dst, Word src);
// True when the map's storage was given back (DestroyMap of a scratch map).
BOOL IsDestroyed(SampleMap map);

// ---------------------------------------------------------------- access
Word Get(SampleMap map, SFVec index);
void Put(SampleMap map, SFVec index, Word value, Function function = 0);
void GetSamples(SampleMap map, SFVec initIndex, SFVec delta, SampleBuffer buffer, INT start,
                INT count);
void PutSamples(SampleMap map, SFVec initIndex, SFVec delta, SampleBuffer buffer, INT start,
                INT count, Function function = 0);
void Clear(SampleMap map);
void BasicTransfer(SampleMap dst, SampleMap src, SFVec dstMin, SFVec srcMin, SFVec size,
                   Function function = 0);
void Transfer(SampleMap dst, SampleMap src, SFVec delta = {0, 0}, Function function = 0);
void TransferBoxes(SampleMap dst, SampleMap src, SFVec delta, BoxGenerator boxes,
                   Function function = 0);
void RawListTransfer(SampleMap dst, RawBitmaps list, Function function = 0);
void Move(SampleMap map, SFVec dstMin, SFVec srcMin, SFVec size, Function function = 0);
void Fill(SampleMap map, SFBox box, Word value, Function function = 0);
void FillBoxes(SampleMap map, BoxGenerator boxes, Word value, Function function = 0);
void RegionFill(SampleMap map, EdgeGenerator edges, Word value, Function function = 0);
void BoxesFromBitmap(SampleMap map, BoxAction boxAction);
void Halftone(SampleMap map, SFVec min, SampleBuffer samples, SampleBuffer thresholds,
              Function function = 0);
SFBox Trim(SampleMap map, SFBox box, Word background);
BOOL IsAll(SampleMap map, SFBox box, Word value);
BOOL Equal(SampleMap a, SampleMap b);
UnsafeBlock GetUnsafeBlock(SampleMap map);

// ---------------------------------------------------------------- tiles
void GetTileSamples(SampleMap tile, INT phase, SFVec initIndex, SampleBuffer buffer);
SampleMap TileFromStipple(Word stipple, INT bitsPerSample, Word value0, Word value1,
                          SampleMap tile);
void Tile(SampleMap map, SFBox box, SampleMap tile, INT phase, Function function = 0);
void TileBoxes(SampleMap map, BoxGenerator boxes, SampleMap tile, INT phase,
               Function function = 0);

}  // namespace ImagerSample

namespace ImagerSamplePrivate {
struct LimitAndCount {
  INT old;
  INT count;
};
// A negative argument only queries.
LimitAndCount ScratchSampleLimit(INT limit);
LimitAndCount ScratchMapLimit(INT limit);
}  // namespace ImagerSamplePrivate

void ZM_install_ImagerSampleImpl();
void ZM_run_ImagerSampleImpl();
void ZM_install_ImagerSampleTileImpl();
void ZM_run_ImagerSampleTileImpl();
