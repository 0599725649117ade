// Character masks and the mask cache.
//
// A CharMask is the device pixels of one character of one font at one
// transformation: a collected header (font, char, escapement, box, flags,
// representation, count) whose raster bits or run words live in a separate
// pointer-free block.  Raster data is SizeS lines of ceil(SizeF / 32) words,
// one bit per pixel in the layout of a one-bit sample map.  Run data is one
// word per run, scan lines in order from box.sMin: bits 31..16 the start as
// an offset from box.fMin, bit 15 set on the last run of a line, bits 14..0
// the length; an empty line between lines with runs is a word with only
// bit 15 set.
//
// A MaskCache keeps masks by (font, char) in two open-addressed generations:
// a refused store starts a new generation, a mask fetched from the previous
// generation moves to the current one, so masks that are not fetched during
// a generation's life are dropped two generations later.  Each cache has its
// own monitor; named caches live in a table for the life of the process.
#pragma once

#include <cmath>

#include "ImagerDevice.h"
#include "ImagerManhattan.h"
#include "ImagerSample.h"
#include "ImagerTypeface.h"
#include "Morva.h"
#include "Rope.h"
#include "SF.h"
#include "Scaled.h"
#include "ZMMonitor.h"

namespace ImagerMaskCache {

using ImagerSample::SampleMap;
using ImagerSample::Word;
using ManhattanPolygon = ImagerManhattan::Polygon;
using BoxAction = ImagerSample::BoxAction;

enum Representation : CARD { raster = 0, runs = 1, notYetMade = 2, uncached = 3 };

// Flag bits set by the producer.
constexpr CARD kAmplified = 8;
constexpr CARD kCorrectionMask = 6;  // two bits, value >> 1 is the correction
constexpr CARD kMissing = 1;

constexpr INT kMaxRasterWords = 32000;
constexpr INT kMaxRuns = 4000;
// The widest box a runs mask holds: a run is a 16-bit offset and a length
// below 32768 (wider boxes raise the bounds fault in RunsCharMaskFromManhattan).
constexpr int64_t kMaxRunsWidth = 32767;
constexpr Word kLastRunOfLine = 0x8000;

struct CharMaskRep {
  REF font;
  CARD ch;
  INT escapementX, escapementY;  // 16.16
  SFBox box;
  CARD flags;
  CARD representation;
  INT count;   // data words (raster, runs), else 0
  Word *data;  // pointer-free block of count words
  static constexpr const char *kTypeString = "ImagerMaskCache.CharMaskRep";
};

// The cache's tuning record; the cache reads only sizeLimit.
struct ParametersRep : ImagerDevice::MaskCacheParameters {
  static constexpr const char *kTypeString = "ImagerMaskCache.ParametersRep";
};
using ParametersValue = ImagerDevice::MaskCacheParameters;

// The default record: sizeLimit 4000, costs (1, 0), (1, 0), (0, 2000),
// spot size 1, the rest 0.
ParametersValue DefaultParameters();

struct GenerationRep;
// A per-client table of 256 references that one client at a time may borrow.
struct SmallCacheRep {
  REF slots[256];
  static constexpr const char *kTypeString = "ImagerMaskCache.SmallCacheRep";
};
using SmallCache = SmallCacheRep *;

struct MaskCacheRep {
  ZM::MonitorLock lock;
  Parameters parameters;
  SmallCache smallCache;
  BOOL smallCacheInUse;
  INT refusals;
  GenerationRep *current;
  GenerationRep *previous;
  static constexpr const char *kTypeString = "ImagerMaskCache.MaskCacheRep";
};
using MaskCache = MaskCacheRep *;

// ------------------------------------------------------------ conversions
// A one-bit map over the raster mask's own bits (no copy; the map keeps the
// mask alive), or a new map filled from the mask's boxes.  NIL raises the
// bounds fault.
SampleMap BitmapFromCharMask(CharMask mask);
// Every box of the mask displaced by delta and cut to clip; nothing for NIL
// and for masks without samples.
void BoxesFromCharMask(CharMask mask, BoxAction action, SFVec delta, SFBox clip);
// NIL when the raster would need more than 32000 words.
CharMask RasterCharMaskFromSampleMap(SampleMap map);
CharMask RasterCharMaskFromManhattan(ManhattanPolygon polygon, SFBox box);
// n = 0 or n > 4000 gives NIL; box must be the polygon's bounding box, at
// most kMaxRunsWidth wide, and n CountRuns(polygon), else the bounds fault or
// the unnamed error.
CharMask RunsCharMaskFromManhattan(ManhattanPolygon polygon, SFBox box, INT n);
INT CountRuns(ManhattanPolygon polygon);
// The number of raster words for a box, computed in 64 bits.
int64_t RasterWords(SFBox box);

// ------------------------------------------------------------ caches
MaskCache Create(const ParametersValue &parameters);
INT Size(MaskCache cache);
CharMask Fetch(MaskCache cache, REF font, CARD ch);
// The cache's own record, shared, read without locking.
Parameters GetParameters(MaskCache cache);
using ParametersAction = Rope::ProcRef<void(Parameters parameters)>;
void UpdateParameters(MaskCache cache, ParametersAction action);
void Store(MaskCache cache, CharMask mask);
void Flush(MaskCache cache);
using MaskPredicate = Rope::ProcRef<BOOL(CharMask mask)>;
void Launder(MaskCache cache, MaskPredicate keep);
// Launders the cache down to the masks of named fonts: a mask whose font has
// no name (one a document defined) is dropped, the others are kept under
// their font made again from its typeface and transformation, which holds
// nothing of the document.  Answers how many masks were kept and dropped.
struct Laundered {
  INT kept, lost;
};
Laundered KeepNamedFonts(MaskCache cache);
struct MaskListRep {
  CharMask first;
  MaskListRep *rest;
  static constexpr const char *kTypeString = "ImagerMaskCache.MaskListRep";
};
using MaskList = MaskListRep *;
MaskList GetList(MaskCache cache);
MaskCache GetNamedCache(Atom::ATOM name);
void SetNamedCacheParameters(Atom::ATOM name, const ParametersValue &parameters);
void FlushAll();
SmallCache ObtainSmallCache(MaskCache cache);
void ReleaseSmallCache(MaskCache cache, SmallCache array);
// The small cache lent to one call, given back when the call's scope ends.
// Giving it back enters the cache's monitor, where a signal pending for the
// thread is taken (an interrupt raises Aborted there): on a normal exit that
// error leaves the scope as its own, so the destructor may raise.  While an
// unwinding passes, pending signals wait and the release cannot raise.
class SmallCacheLoan {
 public:
  explicit SmallCacheLoan(MaskCache cache) : cache_(cache), small_(ObtainSmallCache(cache)) {}
  ~SmallCacheLoan() noexcept(false) {
    if (small_ != nullptr) ReleaseSmallCache(cache_, small_);
  }
  SmallCache Get() const { return small_; }
  SmallCacheLoan(const SmallCacheLoan &) = delete;
  SmallCacheLoan &operator=(const SmallCacheLoan &) = delete;

 private:
  MaskCache cache_;
  SmallCache small_;
};

// A show's use of a borrowed small cache: the slot of character c for a font
// whose byte hash (ImagerDeviceWorks::ByteHashFromLONG) is hash; a slot hits
// only with the same font and character; only raster masks whose box sides
// and escapements are all below 2047 pixels go in.
constexpr INT kSmallLimit = 2047;
inline CARD SmallSlot(CARD c, CARD hash) { return (c ^ hash ^ (c >> 8)) & 255; }
inline CharMask SmallHit(SmallCache small, CARD c, CARD hash, REF font) {
  CharMask m = static_cast<CharMask>(small->slots[SmallSlot(c, hash)]);
  return m != nullptr && m->font == font && m->ch == c ? m : nullptr;
}
inline INT Abs16(INT v) { return v < 0 ? INT(-(int64_t{v} >> 16)) : v >> 16; }
inline BOOL FitsSmallCache(CharMask m) {
  return m->representation == raster && SF::SizeS(m->box) < kSmallLimit && SF::SizeF(m->box) < kSmallLimit &&
         Abs16(m->escapementX) < kSmallLimit && Abs16(m->escapementY) < kSmallLimit;
}

// A mask's escapement component: v in 16.16, kept at the range's ends
// (INT32_MIN + 1 and INT32_MAX) when |v| is 32767 pixels or more.  A mask
// whose escapement was kept there has no width of its own to give: a show
// takes the glyph's width from its font (the hard road).
inline INT EscapementValue(REAL v) {
  return std::fabs(v) < 32767.0f ? Scaled::FromReal(v) : (v < 0 ? INT32_MIN + 1 : INT32_MAX);
}
inline BOOL EscapementClamped(CharMask m) {
  auto ends = [](INT v) { return v == INT32_MAX || v == INT32_MIN + 1; };
  return ends(m->escapementX) || ends(m->escapementY);
}

// For tests: the size and used count of the current and previous
// generations, and the number of abandoned small caches.
struct GenerationInfo {
  INT currentSize, currentUsed, previousSize, previousUsed;
};
GenerationInfo Generations(MaskCache cache);
INT AbandonedSmallCaches();

}  // namespace ImagerMaskCache

void ZM_install_ImagerMaskCacheImpl();
void ZM_run_ImagerMaskCacheImpl();
