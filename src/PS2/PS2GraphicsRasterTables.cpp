// The raster class's device transfer tables and cache parameters: the
// state's transfer, black-generation and undercolour-removal tables handed
// to the device colour control (relative transfers composed with the
// tables of the last plain application, through a process-wide cache of
// computed tables), the font cache parameters on the device's mask cache
// and the graphics-cache words.  Part of the module PS2GraphicsRasterImpl.

#include <bit>
#include <cstring>

#include "ImagerDeviceColor.h"
#include "ImagerError.h"
#include "ImagerMaskCache.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "PS2Interpreter.h"
#include "ProcessProps.h"
#include "PS2Prelude.h"
#include "ZMMonitor.h"

namespace PS2GraphicsRaster {

using namespace PS2Prelude;
namespace IDC = ImagerDeviceColor;
using IDC::LookupTable;
using ImagerColor::SampleEncoding;

namespace {

// ---- the lookup cache ----

struct LookupEntry {
  // The sample count or, with tryEncodingVal on, that count mixed with three samples. The value
  // pass of LookupFromEncoding compares it; the identity pass ignores it.
  CARD hash;
  // The cache's counter at the last hit or store. The entry with the smallest age is the one
  // replaced.
  INT age;
  LookupTable base;
  // Kept by reference, not copied: an identity hit returns the old table without looking at the
  // samples, so an encoding must not change once it has been passed in.
  SampleEncoding encoding;
  LookupTable table;
};
struct LookupCacheRep {
  // The replacement loop in LookupFromEncoding uses the literal 64 and must follow a change of
  // this size.
  LookupEntry entries[64];
  INT age;
  static constexpr const char *kTypeString = "PS2GraphicsRaster.LookupCacheRep";
};
// Held over the creation of the cache, both searches and the replacement.
ZM::MonitorLock lookupLock;
LookupCacheRep *lookupCache = nullptr;

CARD Bits(REAL r) { return std::bit_cast<CARD>(r); }
// Rotation keeps the high bits that a shift would lose: 0x80000001 becomes 0x00000018.
CARD Rotl4(CARD x) { return (x << 4) | (x >> 28); }

// Answers nullptr when the switch is missing or off, or when the process property StdOut holds no
// stream; callers take that as tracing off.
IO::STREAM DebugOut(BOOL *sw) {
  if (sw == nullptr || !*sw) return nullptr;
  REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("StdOut")));
  return ZM::IsType<IO::StreamRep>(v) ? static_cast<IO::STREAM>(v) : nullptr;
}

CARD Address(const void *p) { return static_cast<CARD>(reinterpret_cast<uintptr_t>(p)); }

void NoteLookup(const char *how, LookupTable base, SampleEncoding encoding, LookupTable result, INT age) {
  IO::STREAM out = DebugOut(Switches().debugSlaveDeviceTransfers);
  if (out == nullptr) return;
  IO::PutF(out, Rope::FromCString("EncodingToLookup, %g"), IO::rope(Rope::FromCString(how)));
  IO::PutF(out, Rope::FromCString(", base %x, se %x"), IO::card(Address(base)), IO::card(Address(encoding)));
  IO::PutF(out, Rope::FromCString(", ret %x, age %g\n"), IO::card(Address(result)), IO::int_(age));
}

// Without an encoding the base itself is the answer, and it may be nullptr. Otherwise the entries
// are searched by identity, then by value if tryEncodingVal is on, and a table is computed when
// neither finds one.
LookupTable LookupFromEncoding(LookupTable base, SampleEncoding encoding) {
  if (encoding == nullptr) return base;
  ZM::MonitorGuard g(lookupLock);
  if (lookupCache == nullptr) lookupCache = ZM::New<LookupCacheRep>();
  LookupCacheRep *c = lookupCache;
  const INT n = encoding->n;
  c->age++;
  for (LookupEntry &e : c->entries)
    if (e.encoding == encoding && e.table != nullptr && e.base == base) {
      e.age = c->age;
      NoteLookup("old", base, encoding, e.table, c->age);
      return e.table;
    }
  CARD hash = static_cast<CARD>(n);
  const SwitchesRep &sw = Switches();
  if (*sw.tryEncodingVal && n >= 1) {
    const REAL *v = encoding->entry;
    // The first, last and middle samples go in by bit pattern: for n = 256, samples 0, 255 and
    // 128. The condition n >= 1 keeps these reads inside the array.
    hash = Rotl4(Rotl4(Rotl4(static_cast<CARD>(n)) + Bits(v[0])) + Bits(v[n - 1])) + Bits(v[n / 2]);
    for (LookupEntry &e : c->entries) {
      if (e.hash != hash || e.base != base) continue;
      // Among equal ages the replacement below takes the lowest index, so a new cache fills from
      // slot 0 up and the first slot without an encoding ends the search.
      if (e.encoding == nullptr) break;
      // Samples must agree bit for bit, so 0.0 and -0.0 differ. The entry keeps its first
      // encoding; an equal one held elsewhere comes through this pass again next time.
      if (e.encoding->n == n && std::memcmp(e.encoding->entry, v, sizeof(REAL) * static_cast<size_t>(n)) == 0) {
        e.age = c->age;
        NoteLookup("val", base, encoding, e.table, c->age);
        return e.table;
      }
    }
  }
  // The loop reads base->entry[j] for each j below n, so a base with fewer samples is refused.
  if (base != nullptr && base->n < n) ZM_RaiseBoundsFault();
  REAL *values = ZM::NewUntraced<REAL>(static_cast<size_t>(n));
  for (INT j = 0; j < n; j++) {
    if (base == nullptr) {
      values[j] = encoding->entry[j];
    } else {
      REAL u = encoding->entry[j], v = base->entry[j];
      // b takes the encoding's sample through the base, d the base's sample through the encoding.
      // If the encoding holds 0.5 at j and the base maps 0.5 to 0.25, b is 0.25.
      REAL b = IDC::LookupReal(base, u), d = IDC::LookupReal(encoding, v);
      values[j] = *sw.swapRelativeTransfers ? d : b;
      if (IO::STREAM out = DebugOut(sw.debugRelativeTransfers)) {
        // The ri value is the sample's position from 0 to 1: for n = 256 and j = 51 it is 51/255 =
        // 0.2. The divisor stays at least 1, so a single sample does not divide by zero.
        IO::PutF(out, Rope::FromCString("rel tfr, %g, ri %4.3f"), IO::int_(j),
                 IO::real(static_cast<REAL>(j) / static_cast<REAL>(n - 1 > 1 ? n - 1 : 1)));
        IO::PutF(out, Rope::FromCString(", rs %4.3f, rb %4.3f"), IO::real(u), IO::real(v));
        IO::PutF(out, Rope::FromCString(", rbs %4.3f, rsb %4.3f\n"), IO::real(b), IO::real(d));
      }
    }
  }
  LookupTable table = IDC::MakeLookupTable(n, values);
  // Finds the entry unused for longest: ages 5, 3, 3, 9 pick index 1.
  INT victim = 0;
  for (INT i = 1; i < 64; i++)
    if (c->entries[i].age < c->entries[victim].age) victim = i;
  c->entries[victim] = LookupEntry{hash, c->age, base, encoding, table};
  NoteLookup("new", base, encoding, table, c->age);
  return table;
}

// Compares references, not samples. While the cache keeps an entry, the same base and encoding
// give the same table, so applying an unchanged state stops at the first line.
void SetTable(IDC::DeviceColorControl control, INT index, LookupTable table) {
  if (control->table[index] == table) return;
  IDC::SetLookupTable(control, index, table);
  IO::STREAM out = DebugOut(Switches().debugSlaveDeviceTransfers);
  if (out == nullptr) return;
  IO::PutF(out, Rope::FromCString("SetLookupTable, which %g"), IO::int_(index));
  if (table == nullptr) {
    IO::PutRope(out, Rope::FromCString(", tab = NIL"));
  } else {
    IO::PutF(out, Rope::FromCString(", tab (%x):"), IO::card(Address(table)));
    for (REAL x : {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}) IO::PutF(out, Rope::FromCString(" %4.3f"), IO::real(IDC::LookupReal(table, x)));
  }
  IO::PutRope(out, Rope::FromCString("\n"));
}

// ---- font cache ----

ImagerMaskCache::MaskCache FontCache(GraphicsHandleRep *h) {
  // A handle without a device, or a device without parameters or a cache, gives nullptr; the font
  // words below then answer zeros or do nothing.
  ImagerDevice::Device d = GetDevice(h);
  if (d == nullptr || d->parm == nullptr || d->parm->fontCache == nullptr) return nullptr;
  return static_cast<ImagerMaskCache::MaskCache>(d->parm->fontCache);
}

// Tuning value i: the eleven REALs from the raster cost on.
REAL &Tuning(ImagerDevice::MaskCacheParameters *p, INT i) {
  // Indices 0 and 1 are the bitmap's cost per word and its fixed cost, 2 and 3 the same pair for
  // runs, 4 and 5 for not caching. The result refers into p, so assigning to it changes the
  // record; i must lie in 0 to 10.
  REAL *v[11] = {&p->rasterCost[0],       &p->rasterCost[1], &p->runsCost[0], &p->runsCost[1],
                 &p->uncacheableCost[0],  &p->uncacheableCost[1], &p->spotSize, &p->sThicken,
                 &p->fThicken,            &p->sMinThickness, &p->fMinThickness};
  return *v[i];
}

REAL WordsFromBytes(INT bytes) {
  if (bytes < 0) ZM_RaiseBoundsFault();
  // Answered before the addition below, which would overflow for the largest byte counts. Smaller
  // counts round up: 5 bytes make 2 words.
  if (bytes >= 2147483643) return 536870910.0f;
  return static_cast<REAL>((bytes + 3) / 4);
}
// The inverse of WordsFromBytes up to its rounding: a limit of 1001 bytes is stored as 251 words
// and read back as 1004.
INT BytesFromWords(REAL words) {
  if (words < 0.0f)
    ImagerError::RaiseError(ImagerError::ErrorCode::bug, "words < 0");
  if (words >= 536870910.0f) return 2147483643;
  return static_cast<INT>(words) * 4;
}

PS2Graphics::CacheStatusResult FontCacheStatus(GraphicsHandleRep *h) {
  ImagerMaskCache::MaskCache c = FontCache(h);
  if (c == nullptr) return {{0, 0, 0, 0, 0, 0, 0}};
  ImagerMaskCache::Parameters p = ImagerMaskCache::GetParameters(c);
  // Two of the seven values come from the cache: its size, and the limit above which a glyph is
  // not cached, in bytes.
  return {{65535, 65535, 0, 0, ImagerMaskCache::Size(c), 65535, BytesFromWords(Tuning(p, 5))}};
}

void FontSetCacheLimit(GraphicsHandleRep *h, INT limit) {
  ImagerMaskCache::MaskCache c = FontCache(h);
  if (c == nullptr) return;
  ImagerMaskCache::UpdateParameters(c, [&](ImagerMaskCache::Parameters p) {
    // With the variable part at zero, the fixed part alone is the limit: 1000 bytes become 250
    // words.
    Tuning(p, 4) = 0.0f;
    Tuning(p, 5) = WordsFromBytes(limit);
  });
}

void FontSetCacheParams(GraphicsHandleRep *h, PS2Graphics::CacheParams params) {
  ImagerMaskCache::MaskCache c = FontCache(h);
  if (c == nullptr) return;
  ImagerMaskCache::UpdateParameters(c, [&](ImagerMaskCache::Parameters p) {
    // A bitmap now costs exactly its words and runs cost a constant, so values[0] is where runs
    // take over. With 400 and 4000 bytes (100 and 1000 words), a glyph of 80 words becomes a
    // bitmap and one of 300 words becomes runs.
    Tuning(p, 0) = 1.0f;
    Tuning(p, 1) = 0.0f;
    Tuning(p, 2) = 0.0f;
    Tuning(p, 3) = WordsFromBytes(params.values[0]);
    Tuning(p, 4) = 0.0f;
    Tuning(p, 5) = WordsFromBytes(params.values[1]);
  });
}

PS2Graphics::CacheParams FontCurrentCacheParams(GraphicsHandleRep *h) {
  ImagerMaskCache::MaskCache c = FontCache(h);
  if (c == nullptr) return {{0, 0, 0, 0, 0}};
  ImagerMaskCache::Parameters p = ImagerMaskCache::GetParameters(c);
  // Index 3 is a plain threshold only while runs have no variable cost; otherwise the upper limit
  // is reported for both values.
  REAL lower = Tuning(p, 2) != 0.0f ? Tuning(p, 5) : Tuning(p, 3);
  return {{BytesFromWords(lower), BytesFromWords(Tuning(p, 5)), 0, 0, 0}};
}

PS2Graphics::GCacheStatusResult GCacheStatus(GraphicsHandleRep *h) {
  PS2Graphics::GraphicsMaskCache c = h->maskCache;
  if (c == nullptr) return {0, 0};
  if (c->stored < 0 || c->slots < 0) ZM_RaiseBoundsFault();
  return {c->stored, c->slots};
}
// Hands out the handle's own record, which may be nullptr, not a copy.
PS2Graphics::GraphicsMaskCache CurrentGCacheParams(GraphicsHandleRep *h) { return h->maskCache; }

// ---- transfer relative ----

PS2Object emptyProc;

BOOL MyCurrentTransferRelative(GraphicsHandleRep *h) { return h->state->transferRelative; }

void MySetTransferRelative(GraphicsHandleRep *h, BOOL flag) {
  const CARD bits = kClipValid | kColorValid | kAlwaysValid | kHalftoneValid;
  // Work still pending is done under the old flag before the flag changes.
  Validate(h->state, bits);
  GStateRep *s = h->state;
  if (flag != s->transferRelative) {
    s->transferRelative = flag;
    PS2GraphicsState::Changed(s, PS2GraphicsState::kColorChanged | PS2GraphicsState::kTransferChanged);
    PS2Root root = s->transfer[0].root;
    if (flag && root != nullptr) {
      // Built on first use in global VM and shared by later calls.
      if (IsNil(emptyProc)) emptyProc = PS2Interpreter::CvX(PS2Interpreter::EmptyArray(vmGlobal));
      PSProcValue empty{emptyProc, root};
      // An empty procedure leaves its operand unchanged, so relative mode starts from the base
      // tables unaltered. Turning the flag off leaves the procedures as they are.
      PS2Graphics::SetTransfer(h, TransferSet{{empty, empty, empty, empty}});
      PS2Graphics::SetUnderColorRemoval(h, empty);
      PS2Graphics::SetBlackGeneration(h, empty);
    }
  }
  Validate(h->state, bits);
}

}  // namespace

ImagerDeviceColor::LookupTable EncodingToLookup(ImagerDeviceColor::LookupTable base, SampleEncoding encoding) {
  return LookupFromEncoding(base, encoding);
}

// Slots 0 to 3 take the colour transfers, 4 black generation and 5 undercolour removal.
void SlaveDeviceTransfers(GStateRep *state) {
  auto *data = static_cast<RasterData>(state->gDevice->rasterData);
  IDC::DeviceColorControl control = IDC::GetDeviceColorControl(data->device);
  BOOL relative = state->transferRelative;
  // Stays nullptr until a plain application has saved its tables; the state's tables are then used
  // uncomposed.
  auto *base = relative ? static_cast<IDC::DeviceColorControl>(data->baseControl) : nullptr;
  auto *enc = static_cast<TransferEncoding>(state->transferEncoding);
  INT count = enc == nullptr ? 0 : enc->count > 4 ? 4 : enc->count;
  if (IO::STREAM out = DebugOut(Switches().debugSlaveDeviceTransfers)) {
    IO::PutF(out, Rope::FromCString("SlaveDeviceTransfers, nc %g"), IO::int_(count));
    IO::PutF(out, Rope::FromCString(", stamp %g"), IO::int_(control->stamp));
    IO::PutF(out, Rope::FromCString(", rel %g\n"), IO::boolean(relative));
  }
  for (INT i = 0; i < 4; i++) {
    // A single table serves all four slots. With three, slot 3 has no encoding and gets the base
    // table, or nullptr without a base.
    SampleEncoding src = i < count ? enc->tables[i] : count == 1 ? enc->tables[0] : nullptr;
    SetTable(control, i, LookupFromEncoding(base != nullptr ? base->table[i] : nullptr, src));
  }
  SetTable(control, 4,
           LookupFromEncoding(base != nullptr ? base->table[4] : nullptr,
                              static_cast<SampleEncoding>(state->blackGenerationTable)));
  SetTable(control, 5,
           LookupFromEncoding(base != nullptr ? base->table[5] : nullptr,
                              static_cast<SampleEncoding>(state->underColorRemovalTable)));
  // A plain application saves a copy, since the control itself is changed in place. Relative ones
  // leave the copy alone, so applying them repeatedly does not compound.
  if (!relative) {
    auto *copy = ZM::New<IDC::DeviceColorControlRep>();
    *copy = *control;
    data->baseControl = copy;
  }
}

void InstallTableWords(GClass c) {
  c->CacheStatus = &FontCacheStatus;
  c->SetCacheLimit = &FontSetCacheLimit;
  c->SetCacheParams = &FontSetCacheParams;
  c->CurrentCacheParams = &FontCurrentCacheParams;
  c->GCacheStatus = &GCacheStatus;
  c->CurrentGCacheParams = &CurrentGCacheParams;
  c->CurrentTransferRelative = &MyCurrentTransferRelative;
  c->SetTransferRelative = &MySetTransferRelative;
}

}  // namespace PS2GraphicsRaster
