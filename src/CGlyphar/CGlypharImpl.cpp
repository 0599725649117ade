// The scaler interface: the monitor around the core, the core's memory and
// firewall memory, and the statistics command.

#include "CGlyphar.h"

#include <gc/gc.h>

#include <cstring>

#include "Commander.h"
#include "IO.h"
#include "ImagerSample.h"
#include "Process.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace CGlyphar {
namespace {

// Stands in the first word in front of each live block. Free clears it, and both Free and
// MemObjectBytes check it.
constexpr CARD kMark = 0x0F047501u;
constexpr INT kStackFirewall = 4096;
constexpr INT kStackNeeded = 32768;

ZM::MonitorLock lock;
BOOL inUse = false;
REF cachedContext = nullptr;
Stats stats;
ZM_Zone *zone = nullptr;

// The live blocks: an open-addressed set of client addresses in memory the
// collector scans, so a block stays alive until Free and a foreign address
// is recognised without reading memory in front of it.
struct LiveSet {
  // Open addressing with linear probing. The capacity is a power of two, so that Hash and the
  // probe steps can wrap with a mask. A NIL slot ends a probe.
  void **slots;
  size_t capacity, count, tombstones;
};
LiveSet live;
// Marks a slot whose block was freed. Setting the slot to NIL would cut the probe chain and hide
// blocks that were placed beyond it.
void *const kTomb = reinterpret_cast<void *>(uintptr_t(1));

size_t Hash(const void *p, size_t cap) {
  uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C15ull;
  return size_t(h >> 20) & (cap - 1);
}
void LiveInsert(void *p);
// Rebuilds the table, which also drops the tombstones. It doubles only when more than a quarter of
// the slots are live: at capacity 1024, 512 live blocks give 2048, while 100 live blocks among
// many tombstones keep 1024.
void LiveGrow() {
  void **old = live.slots;
  size_t oldCap = live.capacity;
  size_t cap = oldCap ? (live.count * 4 > oldCap ? oldCap * 2 : oldCap) : 1024;
  live.slots = static_cast<void **>(GC_MALLOC_UNCOLLECTABLE(cap * sizeof(void *)));
  if (!live.slots) ZM_RaiseError(&SafeStorage::AllocationFailure, nullptr);
  std::memset(live.slots, 0, cap * sizeof(void *));
  live.capacity = cap;
  live.count = 0;
  live.tombstones = 0;
  // The counts were reset above because LiveInsert counts each block again. The new table is at
  // most half full afterwards, so these inserts do not start another rebuild.
  for (size_t i = 0; i < oldCap; i++)
    if (old[i] && old[i] != kTomb) LiveInsert(old[i]);
  if (old) GC_FREE(old);
}
void LiveInsert(void *p) {
  // Tombstones count as used, so at least half the slots stay NIL and each probe comes to an end.
  // At capacity 1024 the 512th entry still fits and the 513th rebuilds first. A capacity of 0 also
  // leads to LiveGrow.
  if ((live.count + live.tombstones + 1) * 2 > live.capacity) LiveGrow();
  size_t i = Hash(p, live.capacity);
  while (live.slots[i] && live.slots[i] != kTomb) i = (i + 1) & (live.capacity - 1);
  if (live.slots[i] == kTomb) live.tombstones--;
  live.slots[i] = p;
  live.count++;
}
// The slot of p, or -1.
ptrdiff_t LiveFind(const void *p) {
  if (!live.capacity || !p) return -1;
  size_t i = Hash(p, live.capacity);
  while (live.slots[i]) {
    if (live.slots[i] == p) return ptrdiff_t(i);
    i = (i + 1) & (live.capacity - 1);
  }
  return -1;
}

ZM_Zone *Zone() {
  if (!zone) zone = UnsafeStorage::GetSystemUZone();
  return zone;
}

// One core call under the monitor: inUse is set while it runs and cleared
// however it ends.
template <class F>
auto Entry(F &&f) {
  // The guard is declared before the cleanup, so inUse is cleared while the monitor is still held,
  // also when f raises.
  ZM::MonitorGuard g(lock);
  inUse = true;
  ZM::Cleanup clear([&] { inUse = false; });
  return f();
}

Commander::CommandResult MemStatsCommand(Commander::CommanderHandle cmd) {
  Stats s = stats;
  const struct {
    const char *label;
    CARD value;
  } lines[] = {{"numReq", s.numReq},   {"bytesReq", s.bytesReq}, {"numFre", s.numFre},
               {"bytesFre", s.bytesFre}, {"maxSize", s.maxSize}, {"hwm", s.hwm},
               {"badFre", s.badFre}};
  for (const auto &l : lines)
    IO::PutF(cmd->out, Rope::FromCString("%g: %g\n"), IO::rope(Rope::FromCString(l.label)),
             IO::card(l.value));
  return {};
}

void Start() {
  stats = Stats{};
  Zone();
  Commander::Register(Rope::FromCString("CGlypharMemStats"), ZM::ProcOf<&MemStatsCommand>(),
                      Rope::FromCString("Prints Glyphar memory usage statistics"), nullptr, true);
  // Taken only for the core's initialisation. Procedures that call start.Ensure must do so before
  // they enter this monitor.
  ZM::MonitorGuard g(lock);
  GQ::GQ_Init(nullptr, &GQ::bitblt, &GQ::bitblt, &Alloc, &Free);
}
ZM::LazyStart start{&Start};

}  // namespace

// Lays out two words, the mark and the byte count, in front of the address it returns. For 37
// bytes it asks the zone for 8 + 40 = 48. A request of 0 still gets an address of its own.
void *Alloc(size_t bytes) {
  // Keeps the rounded size plus the 8 bytes in front within INT.
  if (bytes > size_t(INT32_MAX) - 16) ZM_RaiseArithmeticFault();
  size_t rounded = (bytes + 3) & ~size_t(3);
  auto *block = static_cast<CARD *>(Zone()->newProc(Zone(), INT(8 + rounded), 0));
  auto *client = reinterpret_cast<uint8_t *>(block + 2);
  // Callers are promised zeroed memory, so a zone block that is not zero raises a fault.
  for (size_t i = 0; i < bytes; i++)
    if (client[i] != 0) ZM_RaiseBoundsFault();
  block[0] = kMark;
  block[1] = CARD(bytes);
  LiveInsert(client);
  stats.numReq++;
  stats.bytesReq += CARD(bytes);
  if (CARD(bytes) > stats.maxSize) stats.maxSize = CARD(bytes);
  // The bytes now live; hwm keeps the largest value this has reached.
  CARD inUseBytes = stats.bytesReq - stats.bytesFre;
  if (inUseBytes > stats.hwm) stats.hwm = inUseBytes;
  return client;
}

// Releases only addresses that Alloc gave out and that are still live. Anything else adds to
// badFre and is left alone.
void Free(void *p) {
  if (!p) return;  // NIL releases nothing and counts nothing
  ptrdiff_t slot = LiveFind(p);
  CARD *block = static_cast<CARD *>(p) - 2;
  // The slot is tested first, so the word in front of an unknown address is never read.
  if (slot < 0 || block[0] != kMark) {
    stats.badFre++;
    return;
  }
  live.slots[slot] = kTomb;
  live.count--;
  live.tombstones++;
  stats.numFre++;
  // The size is read before the block goes back to the zone, after which its words may no longer
  // be touched.
  stats.bytesFre += block[1];
  block[0] = 0;
  Zone()->freeProc(Zone(), block);
}

// Answers 0 both for an address that is not live and for a live block of 0 bytes.
INT MemObjectBytes(const void *p) {
  if (LiveFind(p) < 0) return 0;
  const CARD *block = static_cast<const CARD *>(p) - 2;
  return block[0] == kMark ? INT(block[1]) : 0;
}

Stats GetStats() { return stats; }
BOOL InUse() { return inUse; }

FontResult CreateFont(GQ::FontSpec *spec) {
  // Done outside Entry, because Start takes the same monitor.
  start.Ensure();
  Font font = ZM::New<GQ::Font>();
  INT err = Entry([&] { return GQ::CreateFont(font, spec, &Alloc, &Free); });
  return {font, err};
}

// Takes no monitor: it is for callers already inside a core call, such as an outline sink
// following a component. Others use GetMask.
INT InternalGetMask(Font font, CARD c, OutlineSinkRep *sink) {
  if (!font || !font->mask) return GQ::kBadFont;
  return font->mask(font, c, sink->proc, sink);
}
INT GetMask(Font font, CARD c, OutlineSinkRep *sink) {
  return Entry([&] { return InternalGetMask(font, c, sink); });
}
INT GetCharDesc(Font font, CARD c, GQ::CharDesc *out) {
  return Entry([&] { return font->charDesc ? font->charDesc(font, c, out) : GQ::kBadFont; });
}
INT GetMetrics(Font font, CARD c, GQ::CharMetrics *out, INT metricSet) {
  return Entry([&] { return font->metrics ? font->metrics(font, c, out, metricSet) : GQ::kBadFont; });
}

// The font writes into firewall memory, and the codes are copied only when it wrote exactly as
// many as it counted. A negative answer becomes the result's error; any other number raises Error.
CharsResult EnumerateChars(Font font) {
  return Entry([&]() -> CharsResult {
    INT count = font->charCount ? font->charCount(font) : GQ::kBadFont;
    if (count < 0) return {nullptr, 0, count};
    if (count > 0x3FFFFFE) ZM_RaiseBoundsFault();
    // At least one element is allocated, so a font without characters still gives a list that is
    // not NIL.
    CARD *chars = ZM::NewUntraced<CARD>(size_t(count ? count : 1));
    if (count == 0) return {chars, 0, 0};
    INT inner = 0;
    bool short_ = false;
    WithFirewallMemory(4 * count, [&](void *address, INT) {
      INT n = font->enumChars(font, static_cast<uint32_t *>(address));
      if (n == count)
        std::memcpy(chars, address, 4 * size_t(count));
      else if (n < 0)
        inner = n;
      else
        short_ = true;  // fewer codes than counted (none included)
    });
    // Raised only after the firewall memory has been given back.
    if (short_) ZM::Raise(Error);
    if (inner < 0) return {nullptr, 0, inner};
    return {chars, count, 0};
  });
}

namespace {
// The font's two 8-bit counts as one value, (A << 8) | B.
INT NumFontProps(Font font, CARD &counts) {
  int32_t out[2] = {0, 0};
  INT err = font->numFontProps ? font->numFontProps(font, out) : GQ::kBadFont;
  // Counts of 2 and 5 give 2 * 256 + 5 = 517; GetFontProps takes them apart again.
  counts = CARD(out[0] & 0xFF) << 8 | CARD(out[1] & 0xFF);
  return err;
}
}  // namespace

NumPropsResult GetNumFontProps(Font font) {
  return Entry([&]() -> NumPropsResult {
    CARD counts;
    INT err = NumFontProps(font, counts);
    return {counts, err};
  });
}

PropsResult GetFontProps(Font font) {
  return Entry([&]() -> PropsResult {
    CARD counts;
    INT err = NumFontProps(font, counts);
    // The counts size the arrays below, so nothing is allocated unless they were read without
    // error.
    if (err != 0) return {counts, nullptr, err};
    INT a = INT(counts >> 8), b = INT(counts & 0xFF);
    auto *props = ZM::New<GQ::FontProps>();
    props->name = ZM::NewUntraced<char>(101);
    // Each string has 101 bytes: with counts 2 and 5, strings gets 505 bytes and metricNames 202.
    // A count of 0 allocates nothing.
    if (b > 0) props->strings = ZM::NewUntraced<char>(size_t(101 * b));
    if (a > 0) props->metricNames = ZM::NewUntraced<char>(size_t(101 * a));
    int32_t both[2] = {a, b};
    err = font->fontProps ? font->fontProps(font, props, both) : GQ::kBadFont;
    return {counts, props, err};
  });
}

HintsResult GetFontHints(Font font, GQ::FontHints *out, INT size) {
  return Entry([&]() -> HintsResult {
    // This value is what the caller sees when the font has no hints procedure or the procedure
    // leaves it unset.
    int32_t upem = 0xFFFF;
    INT err = font->fontHints ? font->fontHints(font, out, size, &upem) : GQ::kBadFont;
    return {upem & 0xFFFF, err};
  });
}

INT GetCharHints(Font font, CARD c, HintsSinkRep *sink) {
  return Entry([&] { return font->charHints ? font->charHints(font, c, sink->proc, sink) : GQ::kBadFont; });
}

INT InitRasterize(Font font, const GQ::Matrix *matrix, GQ::RasterParams *params, Context ctx,
                  INT metricSet) {
  return Entry([&] { return GQ::InitRasterize(font, matrix, params, ctx, metricSet); });
}
INT GetRasterSize(Context ctx, CARD c) {
  return Entry([&] { return GQ::GetRasterSize(ctx, c); });
}
INT Rasterize(Context ctx, GQ::RasterInfo *info, int64_t bytes) {
  return Entry([&] { return GQ::Rasterize(ctx, info, bytes); });
}

// Takes the context out of the slot, so it has one user at a time. NIL means that none is kept or
// that another caller has it, and the caller then makes its own.
REF ObtainRasterizeContext() {
  ZM::MonitorGuard g(lock);
  REF c = cachedContext;
  cachedContext = nullptr;
  return c;
}
// Replaces whatever the slot holds, so of two contexts given back the later one stays.
void ReleaseRasterizeContext(REF ctx) {
  ZM::MonitorGuard g(lock);
  cachedContext = ctx;
}

Atom::ATOM AtomFromUnixString(const char *s) {
  char name[101];
  INT n = 0;
  // Stops at 100 characters, which leaves room for the closing zero in the 101 bytes.
  while (n < 100 && s[n]) {
    name[n] = s[n];
    n++;
  }
  name[n] = 0;
  return Atom::MakeAtom(Rope::FromCString(name));
}

// The memory is zeroed and lent only until proc returns. The size passed to proc is that of the
// memory given, which can exceed the request: asking for 20 bytes on the stack gives 4096.
void WithFirewallMemory(INT bytes, Rope::ProcRef<void(void *address, INT bytes)> proc) {
  if (bytes < 0) ZM_RaiseArithmeticFault();
  if (bytes <= kStackFirewall && ProcessStackCheck::StackPushTest(kStackNeeded)) {
    alignas(8) uint8_t buffer[kStackFirewall];
    std::memset(buffer, 0, sizeof buffer);
    proc(buffer, kStackFirewall);
    return;
  }
  // Rounds up to whole pages: 4097 gives 2 pages, or 8192 bytes.
  INT pages = (bytes + 4095) / 4096;
  ImagerSample::SampleMap map = ImagerSample::ObtainScratchMap({{0, 0}, {pages, 4096}}, 8);
  // A scratch map may hold what an earlier user left in it.
  ImagerSample::Clear(map);
  proc(map->base.word, pages * 4096);
  ImagerSample::ReleaseScratchMap(map);
}

}  // namespace CGlyphar

// Turns a math error in the core into a raised Error, which leaves through Entry and so frees the
// monitor.
extern "C" void SVID_libm_err() { ZM::Raise(CGlyphar::Error); }

extern "C" void ZM_install_CGlypharImpl() { ZM::DeclareProgram("CGlypharImpl", {"CGlyphar", "CGlypharMasks", "GQ"}); }
extern "C" void ZM_run_CGlypharImpl() {
  CGlyphar::start.Ensure();
  GQ::State().mathError = &SVID_libm_err;
}
