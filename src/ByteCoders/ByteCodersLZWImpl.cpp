// The LZW decoder, and the TIFF (2) and PNG (10 to 15) predictors it undoes
// on whole rows.

#include <cstring>

#include "ByteCoders.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "ZMMonitor.h"

namespace ByteCoders {

namespace {

ZM::MonitorLock cacheLock;
LZWDecoder cached;

constexpr uint32_t kNotHere = LZWDecoderRep::kNotHere, kRun = LZWDecoderRep::kRun;
constexpr CARD kFull = 4096;     // tablePos of a full table
constexpr CARD kLongest = 4096;  // room for any string
// Where a batch stops at the latest: a quad that starts short of it may pass
// it by four strings of 16 bytes, and one more string may be the longest.
constexpr CARD kStopAt = LZWDecoderRep::kHist - kLongest - 64;

inline uint64_t Load64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);  // a code's first bit is its byte's high bit
}

using Bytes16 = uint8_t __attribute__((vector_size(16)));

inline uint64_t Entry(CARD at, CARD len, size_t prefix) { return uint64_t{len | CARD(prefix) << 16} << 32 | at; }
inline CARD At(const LZWDecoderRep *r, size_t k) { return static_cast<uint32_t>(r->entry[k]); }
inline CARD Len(const LZWDecoderRep *r, size_t k) { return static_cast<CARD>(r->entry[k] >> 32) & 0xFFFF; }
inline CARD Prefix(const LZWDecoderRep *r, size_t k) { return static_cast<CARD>(r->entry[k] >> 48); }
constexpr uint64_t kNotMade = uint64_t{kNotHere} << 32;

// Fills n bytes at to with b: runs handed out from the hole are most of
// what long runs decode to, and 32-byte stores fill a few KB in about two
// thirds of the C library's time (which starts a string store for them).
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void FillWide(uint8_t *to, uint8_t b, CARD n) {  // n >= 64
  using Bytes32 = uint8_t __attribute__((vector_size(32)));
  const Bytes32 v = Bytes32{} + b;
  uint8_t *const end = to + n;
  // The first and last 32 bytes as they fall, the rest in aligned stores.
  std::memcpy(to, &v, 32);
  std::memcpy(end - 32, &v, 32);
  uint8_t *p = to + 32 - (reinterpret_cast<uintptr_t>(to) & 31);
  for (; p + 64 <= end; p += 64) {
    std::memcpy(p, &v, 32);
    std::memcpy(p + 32, &v, 32);
  }
  if (p + 32 <= end) std::memcpy(p, &v, 32);
}
bool WideAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool wide = WideAvailable();
#else
void FillWide(uint8_t *to, uint8_t b, CARD n) { std::memset(to, b, n); }
constexpr bool wide = false;
#endif
inline void Fill(uint8_t *to, uint8_t b, CARD n) {
  if (n >= 64 && wide) {
    FillWide(to, b, n);
  } else {
    std::memset(to, b, n);
  }
}

inline bool HasHole(const LZWDecoderRep *r) { return r->holeFrom < r->runTo; }
// A run's strings go on past where a batch stops, into the hole: they cost
// no writes, and the calls after hand them out with no codes to decode (up
// to where four of the longest strings still fit).
constexpr CARD kAheadEnd = LZWDecoderRep::kHist - 4 * kLongest;
inline bool RunGoesOn(const LZWDecoderRep *r, CARD end) { return r->runTo == end && HasHole(r) && end < kAheadEnd; }
inline void NoRun(LZWDecoder r) { r->runFrom = r->runTo = r->holeFrom = 0; }
// hist[at] as decoded.
inline uint8_t ByteAt(const LZWDecoderRep *r, CARD at) {
  return at >= r->holeFrom && at < r->runTo ? r->runByte : r->hist[at];
}
// Copies the len bytes decoded at hist[at] to to (outside hist, or after
// what it copies), the hole's as its byte.
void CopyOut(const LZWDecoderRep *r, uint8_t *to, CARD at, CARD len) {
  const CARD end = at + len;
  if (!HasHole(r) || end <= r->holeFrom || at >= r->runTo) {
    std::memmove(to, r->hist + at, len);
    return;
  }
  const CARD a = at > r->holeFrom ? at : r->holeFrom, b = end < r->runTo ? end : r->runTo;
  if (a > at) std::memmove(to, r->hist + at, a - at);
  Fill(to + (a - at), r->runByte, b - a);
  if (end > b) std::memmove(to + (b - at), r->hist + b, end - b);
}
// The run's hole is left behind (another run starts, or the history
// slides past it; hist is written up to written): the entries whose
// strings are in it (made by its strings, up to made) keep them as
// entries no longer in hist, and what of it is not handed out yet is
// written, and the string of the entry made last if its last byte is not.
__attribute__((noinline)) void LeaveHole(LZWDecoder r, CARD made, CARD written) {
  if (made > r->holeSlotEnd) made = r->holeSlotEnd;
  CARD from = r->histRead > r->holeFrom ? r->histRead : r->holeFrom, k = r->holeSlot;
  // Each string of the run but the last was followed by one more: the
  // entries they made are the byte repeated, each one longer.
  const CARD pure = made < r->holeSlotEnd - 1 ? made : r->holeSlotEnd - 1;
  if (k < pure) {
    const uint64_t first = Entry(r->runByte, (Len(r, k) & ~(kNotHere | kRun)) | kNotHere | kRun, 0);
    using Words2 = uint64_t __attribute__((vector_size(16)));
    Words2 two = Words2{first, first + (uint64_t{1} << 32)};  // two entries a store
    for (; k + 2 <= pure; k += 2) {
      std::memcpy(r->entry + k, &two, 16);
      two += uint64_t{2} << 32;
    }
    if (k < pure) r->entry[k++] = two[0];
  }
  for (; k < made; k++) {
    const CARD len = Len(r, k), at = At(r, k);
    if ((len & kNotHere) != 0 || at + len <= r->holeFrom || at >= r->runTo) continue;
    if (at + len <= r->runTo) {
      r->entry[k] = Entry(r->runByte, len | kNotHere | kRun, 0);
    } else if (at + len <= written) {  // the run's last string and the next string's first byte
      r->last[k] = r->hist[at + len - 1];
      r->entry[k] |= uint64_t{kNotHere} << 32;
    } else if (at < from) {  // the entry just made, its last byte to come: it stays
      from = at > r->holeFrom ? at : r->holeFrom;
    }
  }
  if (from < r->runTo) Fill(r->hist + from, r->runByte, r->runTo - from);
  NoRun(r);
}

// Where the code width grows next (or the table is full) as tablePos
// reaches it; with a full table, one past it, which puts tablePos back.
inline CARD EventAt(CARD tablePos, CARD codeBits, CARD adj) {
  if (tablePos >= kFull) return kFull + 1;
  return codeBits < 12 ? (1u << codeBits) - adj + 1 : kFull;
}

// Makes room in hist for the longest string.  With a full table only the
// strings before frozenEnd are named, so what follows is dropped.  Otherwise
// keeps the last quarter of what follows the roots' bytes, where the strings
// of the latest entries are; the entries before it keep their last byte and
// are rebuilt from their prefixes when named.  (Keeping half moved more
// bytes than the rebuilds it spared, on the pages of long strings measured.)
void Slide(LZWDecoder r) {
  constexpr CARD base = LZWDecoderRep::kRoots, keep = (LZWDecoderRep::kHist - base) / 4;
  if (r->tablePos == kFull && r->frozenEnd + kLongest <= kStopAt) {
    if (HasHole(r)) LeaveHole(r, r->tablePos, r->histEnd);
    NoRun(r);
    r->histRead = r->histEnd = r->frozenEnd;
    return;
  }
  const CARD shift = r->histEnd - keep - base, cut = base + shift;
  if (HasHole(r) && r->holeFrom < cut) LeaveHole(r, r->tablePos, r->histEnd);
  const CARD made = r->tablePos < kFull ? r->tablePos : kFull;
  for (CARD k = 258; k < made; k++) {
    const CARD len = Len(r, k), at = At(r, k);
    if ((len & kNotHere) != 0) continue;
    if (at >= cut) {
      r->entry[k] -= shift;
    } else {
      // An entry of two bytes extends the root of its first (whose code
      // the quick path for roots leaves out).
      r->last[k] = ByteAt(r, at + len - 1);
      r->entry[k] = Entry(at, len | kNotHere, len == 2 ? ByteAt(r, at) : Prefix(r, k));
    }
  }
  std::memmove(r->hist + base, r->hist + cut, keep);
  if (HasHole(r)) {  // after cut: it moves with the rest
    r->runFrom = (r->runFrom > cut ? r->runFrom : cut) - shift;
    r->runTo -= shift;
    r->holeFrom -= shift;
  } else {
    NoRun(r);
  }
  r->frozenEnd = r->histRead = r->histEnd = base + keep;
}

void Reset(LZWDecoder r) {
  r->eod = r->bad = r->png = r->havePrev = r->cleared = false;
  r->loPos = r->hiPos = r->acc = r->accBits = 0;
  r->adj = 1;
  r->tablePos = 258;
  r->codeBits = 9;
  r->mod = 512;
  r->predictor = r->rowLeft = r->rowLength = r->rowBytes = 0;
  r->prevRow = r->curRow = nullptr;
  r->bitsPerComponent = 8;
  r->columns = r->colors = 1;
  r->frozenEnd = 0;
  r->badCode = r->badIndex = 0;
  NoRun(r);
  // The roots' strings are their own bytes at the start of hist.
  for (CARD i = 0; i < 256; i++) {
    r->entry[i] = Entry(i, 1, 0);
    r->hist[i] = static_cast<uint8_t>(i);
  }
  r->entry[256] = r->entry[257] = kNotMade;  // codes from 258 on name entries only when made
  r->histRead = r->histEnd = LZWDecoderRep::kRoots;
}

// Writes the string of an entry no longer in hist at to: its last bytes
// from the chain of entries left behind, the rest from the first prefix
// still in hist or made of one byte.
__attribute__((noinline)) void Rebuild(LZWDecoder r, CARD code, uint8_t *to) {
  CARD k = code, j = Len(r, k) & ~(kNotHere | kRun);
  while ((Len(r, k) & kNotHere) != 0) {
    if ((Len(r, k) & kRun) != 0) {
      Fill(to, static_cast<uint8_t>(At(r, k)), j);
      return;
    }
    to[--j] = r->last[k];
    k = Prefix(r, k);
  }
  CopyOut(r, to, At(r, k), j);
}

// Strings are copied 16 bytes at a time from their start, past their end
// (what follows is the next string's), and each store is the whole of a
// block: so where a string copied just before is copied again (a code
// naming the entry just made) each load meets one store that holds it,
// which the processor hands on at once.

// v with byte j (0..15) set to b.
inline Bytes16 WithByte(Bytes16 v, CARD j, uint8_t b) {
  alignas(16) static const uint8_t kLane[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  Bytes16 m;
  std::memcpy(&m, kLane + 16 - j, 16);
  const Bytes16 all = Bytes16{} + b;
  return (v & ~m) | (all & m);
}

// The decoding state of a batch.
struct Run {
  uint64_t bits;  // the bits not used yet, first at the top
  CARD count;     // how many
  const uint8_t *in;
  CARD inAt, inEnd;  // the source's inline buffer
  CARD tablePos, event, codeBits, end, stop;
};

inline bool IsZero(Bytes16 v) {
  uint64_t w[2];
  std::memcpy(w, &v, 16);
  return (w[0] | w[1]) == 0;
}

// Copies the string of len > 16 bytes at from to end, the last block
// loaded first (for the entry just made, from + len = to + 1: its last byte
// is its first).  Where a run of one byte is decoded, each code names the
// entry just made, and its string is that byte again, one longer: it joins
// the run's hole unwritten (its first byte written where the hole starts,
// as the last byte of the entry before).
__attribute__((noinline)) void CopyLong(LZWDecoder r, CARD end, const uint8_t *from, CARD len, bool self, CARD slot) {
  uint8_t *const to = r->hist + end;
  const CARD last = (len - 1) & ~15u, at = static_cast<CARD>(from - r->hist);
  if (self && r->runTo == end && at >= r->runFrom) {
    if (!HasHole(r)) {
      to[0] = r->runByte;
      r->holeFrom = end + 1;
      r->holeSlot = slot;
    }
    r->holeSlotEnd = slot + 1;
    r->runTo = end + len;
    return;
  }
  if (HasHole(r) && at + len > r->holeFrom && at < r->runTo) {
    CopyOut(r, to, at, self ? len - 1 : len);
    if (self) to[len - 1] = to[0];
    return;
  }
  Bytes16 tail;
  std::memcpy(&tail, from + last, 16);
  if (self) tail = WithByte(tail, len - 1 - last, from[0]);
  const Bytes16 first = Bytes16{} + from[0];
  Bytes16 other{};  // not zero where a byte of the string is not its first
  for (CARD i = 0; i < last; i += 16) {
    Bytes16 v;
    std::memcpy(&v, from + i, 16);
    std::memcpy(to + i, &v, 16);
    other |= v ^ first;
  }
  std::memcpy(to + last, &tail, 16);
  if (self) {
    // Only tail's first len - last bytes are the string's.
    alignas(16) static const uint8_t kHead[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes16 m;
    std::memcpy(&m, kHead + 16 - (len - last), 16);
    if (IsZero(other | ((tail ^ first) & m))) {
      if (HasHole(r)) LeaveHole(r, static_cast<CARD>(slot), end + len);
      r->runFrom = end;
      r->runTo = r->holeFrom = end + len;
      r->runByte = from[0];
    }
  }
}

// Copies code's string to hist at end, makes entry slot of it (the spare
// one once the table is full) and moves end past it.  False when code
// names no string (the clear or end code, or an entry not made): nothing
// done.
__attribute__((always_inline)) inline bool Put(LZWDecoder r, size_t code, size_t slot, CARD &end) {
  if (code >= slot) return false;  // not made (since the last clear)
  const uint64_t e = r->entry[code];
  CARD len = static_cast<CARD>(e >> 32) & 0xFFFF;
  uint8_t *const to = r->hist + end;
  if (__builtin_expect((len & kNotHere) == 0, 1)) {
    const uint8_t *const from = r->hist + static_cast<uint32_t>(e);
    // The entry just made is the previous string, just before, and its
    // first byte.
    const bool self = static_cast<CARD>(to - from) < len;
    if (__builtin_expect(len <= 16, 1)) {
      Bytes16 v;  // loaded whole before it is stored
      std::memcpy(&v, from, 16);
      if (__builtin_expect(self, 0)) v = WithByte(v, len - 1, from[0]);
      std::memcpy(to, &v, 16);
    } else {
      CopyLong(r, end, from, len, self, static_cast<CARD>(slot));
    }
  } else {
    if (code < 258) return false;
    len &= ~(kNotHere | kRun);
    Rebuild(r, static_cast<CARD>(code), to);
  }
  r->entry[slot] = Entry(end, len + 1, code);
  end += len;
  return true;
}

// Put out of line, for the batch loop's longer strings: where the next
// string goes, or kNone when code names no string.
constexpr CARD kNone = ~CARD{0};
__attribute__((noinline)) CARD PutElse(LZWDecoder r, size_t code, size_t slot, CARD end) {
  return Put(r, code, slot, end) ? end : kNone;
}

template <int S>
inline uint64_t ShiftDown(uint64_t v) {
  if constexpr (S >= 0) return v >> S;
  else return v << -S;
}

// The bits above the low eight of each of the first four codes of W bits.
template <CARD W>
constexpr uint64_t kRootsMask = ((uint64_t{1} << (W - 8)) - 1) * ((uint64_t{1} << (72 - W)) | (uint64_t{1} << (72 - 2 * W)) |
                                                                   (uint64_t{1} << (72 - 3 * W)) | (uint64_t{1} << (72 - 4 * W)));

// Four codes of W bits from c on (c, c + 1, c + 2, c + 3), at the top of a
// word: c * kQuadOnes + kQuadSteps (with no carry while c + 3 fits W bits).
template <CARD W>
constexpr uint64_t kQuadOnes = (uint64_t{1} << (64 - W)) | (uint64_t{1} << (64 - 2 * W)) | (uint64_t{1} << (64 - 3 * W)) |
                               (uint64_t{1} << (64 - 4 * W));
template <CARD W>
constexpr uint64_t kQuadSteps = (uint64_t{1} << (64 - 2 * W)) | (uint64_t{2} << (64 - 3 * W)) | (uint64_t{3} << (64 - 4 * W));
template <CARD W>
constexpr uint64_t kQuadMask = ~uint64_t{0} << (64 - 4 * W);

// Once the last code added a string of the run to the hole (the entry
// made last is its string and the next string's first byte), quads of codes
// that each name the entry just made, up to n quads: each adds one more
// string of the run to the hole, one longer than the last, and only their
// entries are written.  What is left of n.
template <CARD W>
__attribute__((noinline)) size_t RunQuads(LZWDecoder r, Run &u, size_t n) {
  // A string of the run starts short of stop, or short of where a run
  // stops going on past it (as one at a time): here the quad's last.
  const CARD limit = u.stop > kAheadEnd ? u.stop : kAheadEnd;
  CARD len = Len(r, u.tablePos - 1);  // of the next string
  CARD count = u.count, end = u.end;
  const uint8_t *in = u.in + u.inAt;
  size_t t = u.tablePos;
  uint64_t bits = u.bits, want = (t - 1) * kQuadOnes<W> + kQuadSteps<W>;
  // The four entries of a quad (strings of len to len + 3 bytes, each and
  // the next one's first byte), two a store.  From a quad to the next each
  // starts 4 len + 6 + 4 i bytes on, is 4 longer and extends a code 4 on;
  // and len is 4 more.
  using Words2 = uint64_t __attribute__((vector_size(16)));
  constexpr uint64_t step = uint64_t{1 | 1u << 16} << 32;  // one longer, the next code
  const uint64_t e = Entry(end, len + 1, t - 1);
  Words2 lo = {e, e + step + len}, hi = {e + 2 * step + 2 * len + 1, e + 3 * step + 3 * len + 3};
  CARD d = 4 * len + 6;
  Words2 dLo = Words2{} + (4 * step + d) + Words2{0, 4}, dHi = Words2{} + (4 * step + d) + Words2{8, 12};
  for (; n != 0 && end + 3 * len + 3 < limit; n--) {
    const uint64_t b = bits | Load64(in) >> count;
    if ((b & kQuadMask<W>) != want) break;
    in += (63 - count) >> 3;
    count = (count | 56) - 4 * W;
    bits = b << (4 * W);
    std::memcpy(r->entry + t, &lo, 16);
    std::memcpy(r->entry + t + 2, &hi, 16);
    lo += dLo;
    hi += dHi;
    dLo += 16;
    dHi += 16;
    end += d;
    d += 16;
    len += 4;
    t += 4;
    want += 4 * kQuadOnes<W>;
  }
  r->runTo = end;
  r->holeSlotEnd = static_cast<CARD>(t);
  u.inAt = static_cast<CARD>(in - u.in);
  u.count = count;
  u.end = end;
  u.tablePos = static_cast<CARD>(t);
  u.bits = bits;
  return n;
}

// Codes of W bits, four from each load of eight source bytes, while the
// buffer holds eight, no width change or full table is within four codes
// and end is short of stop (or a run goes on) (Frozen: the table is full,
// and the entry made last is not named by the next code).  A code that
// names no string, and the codes after the loop ends, are left to the
// caller one code at a time.  The state is in locals meanwhile.
template <CARD W, bool Frozen>
__attribute__((noinline)) void Quads(LZWDecoder r, Run &u) {
  uint8_t *const hist = r->hist;
  const CARD event = u.event, stop = u.stop;
  CARD count = u.count, end = u.end;
  const uint8_t *in = u.in + u.inAt;
  const uint8_t *const last = u.inEnd >= 8 ? u.in + (u.inEnd - 8) : nullptr;  // the last place for a load
  size_t t = u.tablePos;
  uint64_t bits = u.bits;
  for (;;) {
    // The quads that may run before the buffer's end or a width change is
    // near (a quad reads at most seven bytes and makes four entries).
    size_t n = last != nullptr && in <= last ? static_cast<size_t>(last - in) / 7 + 1 : 0;
    if (!Frozen) {
      const size_t m = t + 4 < event ? (event - 1 - t) / 4 : 0;
      n = m < n ? m : n;
    }
    if (n == 0) break;
    do {
    if (end >= stop && !RunGoesOn(r, end)) goto out;
    // The bits below count are the next bytes' already, so or-ing them in again is harmless.
    const uint64_t b = bits | Load64(in) >> count;
    in += (63 - count) >> 3;
    count |= 56;
    if ((b & kRootsMask<W>) == 0) {
      // Four roots, as in data that do not compress: a byte each, and
      // their entries (of two bytes, their prefixes left out) in two stores.
      // Code i's byte moved to byte i in one shift (the first's bits above
      // it are clear).
      const uint32_t bytes = static_cast<uint32_t>(b >> (64 - W)) | (static_cast<uint32_t>(b >> (56 - 2 * W)) & 0xFF00u) |
                             (static_cast<uint32_t>(b >> (48 - 3 * W)) & 0xFF0000u) |
                             (static_cast<uint32_t>(ShiftDown<40 - 4 * static_cast<int>(W)>(b)) & 0xFF000000u);
      if (!Frozen) {
        using Words2 = uint64_t __attribute__((vector_size(16)));
        const Words2 two = Words2{} + uint64_t{end} + Words2{Entry(0, 2, 0), Entry(1, 2, 0)}, next = two + 2;
        std::memcpy(r->entry + t, &two, 16);
        std::memcpy(r->entry + t + 2, &next, 16);
      }
      std::memcpy(hist + end, &bytes, 4);
      end += 4;
      bits = b << (4 * W);
      count -= 4 * W;
      if (!Frozen) t += 4;
      continue;
    }
#pragma GCC unroll 4
    for (CARD i = 0; i < 4; i++) {
      const size_t code = (b >> (64 - W * (i + 1))) & ((1u << W) - 1);
      const size_t slot = Frozen ? kFull : t + i;
      const uint64_t e = r->entry[code];
      const CARD len = static_cast<CARD>(e >> 32) & 0xFFFF;  // kNotHere makes it long
      if (__builtin_expect(len > 16 || (!Frozen && code + 1 >= slot), 0)) {
        if (!Frozen && code + 1 == slot && (len & kNotHere) == 0 && r->runTo == end && HasHole(r) && static_cast<uint32_t>(e) >= r->runFrom) {
          // One more string of the run (as CopyLong does)
          r->runTo = end + len;
          r->holeSlotEnd = static_cast<CARD>(slot) + 1;
          r->entry[slot] = Entry(end, len + 1, code);
          end += len;
          if (i == 3 && n > 1) {
            // A run ends the quad: the rest of it a quad at a time.
            u.inAt = static_cast<CARD>(in - u.in);
            u.count = count - 4 * W;
            u.end = end;
            u.tablePos = static_cast<CARD>(t + 4);
            u.bits = b << (4 * W);
            n = RunQuads<W>(r, u, n - 1) + 1;
            in = u.in + u.inAt;
            count = u.count;
            end = u.end;
            t = u.tablePos;
            bits = u.bits;
            goto next;
          }
        } else if (!Frozen && code + 1 == slot && len <= 16) {
          // The entry just made, short (as Put copies it): each run starts so.
          Bytes16 v;
          std::memcpy(&v, hist + static_cast<uint32_t>(e), 16);
          v = WithByte(v, len - 1, hist[static_cast<uint32_t>(e)]);
          std::memcpy(hist + end, &v, 16);
          r->entry[slot] = Entry(end, len + 1, code);
          end += len;
        } else if (const CARD to = PutElse(r, code, slot, end); to != kNone) {
          end = to;
        } else {
          bits = b << (W * i);  // left to the caller
          count -= W * i;
          if (!Frozen) t += i;
          goto out;
        }
        if (end >= stop && !RunGoesOn(r, end)) {
          bits = b << (W * (i + 1));
          count -= W * (i + 1);
          if (!Frozen) t += i + 1;
          goto out;
        }
        continue;
      }
      Bytes16 v;
      std::memcpy(&v, hist + static_cast<uint32_t>(e), 16);
      std::memcpy(hist + end, &v, 16);
      r->entry[slot] = Entry(end, len + 1, code);
      end += len;
    }
    bits = b << (4 * W);
    count -= 4 * W;
    if (!Frozen) t += 4;
    next:;
    } while (--n != 0);
  }
out:
  u.inAt = static_cast<CARD>(in - u.in);
  u.count = count;
  u.end = end;
  u.tablePos = static_cast<CARD>(t);
  u.bits = bits;
}

// Decodes codes onto the end of hist until they have made at least room
// bytes, hist has no room left for the longest string, a clear code comes,
// or the data end or are bad (n: what the caller's buffer holds already,
// for the report).
void Batch(LZWDecoder r, IO::STREAM src, CARD room, CARD n) {
  const CARD before = r->histEnd;
  Run u;
  u.bits = r->accBits == 0 ? 0 : uint64_t{r->acc} << (64 - r->accBits);
  u.count = r->accBits;
  u.in = reinterpret_cast<const uint8_t *>(src->buffer != nullptr ? src->buffer->text : nullptr);
  u.inAt = src->bufferIndex;
  u.inEnd = src->bufferInputSize;
  u.tablePos = r->tablePos;
  u.codeBits = r->codeBits;
  u.event = EventAt(u.tablePos, u.codeBits, r->adj);
  u.end = before;
  u.stop = before + room < kStopAt ? before + room : kStopAt;
  CARD code = 0;  // the one that names no string, when one does
  for (;;) {
    code = 0;
    switch (u.codeBits) {
      case 9: Quads<9, false>(r, u); break;
      case 10: Quads<10, false>(r, u); break;
      case 11: Quads<11, false>(r, u); break;
      default:
        // Past the first code after the table filled, no code names the
        // entry made last.
        if (u.tablePos == kFull && u.end >= r->frozenEnd) {
          Quads<12, true>(r, u);
        } else {
          Quads<12, false>(r, u);
        }
        break;
    }
    if (u.end >= u.stop && !RunGoesOn(r, u.end)) break;
    // One code at a time: from the source's next buffers, or up to a width change.
    if (u.inAt + 8 <= u.inEnd) {
      u.bits |= Load64(u.in + u.inAt) >> u.count;
      u.inAt += (63 - u.count) >> 3;
      u.count |= 56;
    } else {
      while (u.count < u.codeBits) {
        CARD b;
        if (u.inAt < u.inEnd) {
          b = u.in[u.inAt++];
        } else {
          if (u.end >= u.stop) goto ahead;  // read no further than the caller needs
          src->bufferIndex = u.inAt;
          const int c = NextByte(src);
          if (c < 0) {
            r->eod = true;
            u.count = 0;
            goto done;
          }
          b = static_cast<CARD>(c);
          u.in = reinterpret_cast<const uint8_t *>(src->buffer != nullptr ? src->buffer->text : nullptr);
          u.inAt = src->bufferIndex;
          u.inEnd = src->bufferInputSize;
        }
        u.bits |= uint64_t{b} << (56 - u.count);
        u.count += 8;
      }
    }
    code = static_cast<CARD>(u.bits >> (64 - u.codeBits));
    u.bits <<= u.codeBits;
    u.count -= u.codeBits;
    const CARD slot = u.tablePos < kFull ? u.tablePos : kFull;
    if (!Put(r, code, slot, u.end)) break;
    code = 0;
    if (++u.tablePos == u.event) {
      if (u.tablePos > kFull) {
        u.tablePos = kFull;
      } else if (u.tablePos == kFull) {
        u.event = kFull + 1;
        r->frozenEnd = u.end + 1;  // the last entry ends with the next string's first byte
        r->entry[kFull] = r->entry[kFull - 1];  // the spare entry holds the last string
      } else {
        u.codeBits++;
        u.event = EventAt(u.tablePos, u.codeBits, r->adj);
      }
    }
    if (u.end >= u.stop && !RunGoesOn(r, u.end)) break;
  }
ahead:
  if (code == 256) {
    u.tablePos = 258;
    u.codeBits = 9;
    r->cleared = true;
  } else if (code == 257) {
    r->eod = true;
  } else if (code != 0) {
    r->bad = true;
    r->badCode = code;
    r->badIndex = n + (u.end - before);
  }
  // Whole bytes not used go back to the source.
  u.inAt -= u.count >> 3;
  u.count &= 7;
  src->bufferIndex = u.inAt;
done:
  r->acc = u.count == 0 ? 0 : static_cast<CARD>(u.bits >> (64 - u.count));
  r->accBits = u.count;
  r->codeBits = u.codeBits;
  r->mod = 1u << u.codeBits;
  r->tablePos = u.tablePos;
  r->histEnd = u.end;
  if (u.end - before > room) {
    // The last string does not fit the caller's buffer: its rest waits.
    const CARD start = u.end - ((Len(r, u.tablePos < kFull ? u.tablePos - 1 : kFull) & ~(kNotHere | kRun)) - 1);
    if (start - before <= room) {
      r->loPos = room - (start - before);
      r->hiPos = u.end - start - 1;
    }
  }
}

// Decodes up to wanted bytes into out (fewer at the end of the data or at
// bad data).
CARD Codes(LZWDecoder r, IO::STREAM src, uint8_t *out, CARD wanted) {
  CARD n = 0;
  while (n < wanted) {
    CARD waiting = r->histEnd - r->histRead;
    if (waiting == 0) {
      if (r->eod || r->bad) break;
      if (r->cleared) {
        // No entry names the strings before the clear.
        r->histRead = r->histEnd = LZWDecoderRep::kRoots;
        r->cleared = false;
        NoRun(r);
      }
      if (r->histEnd >= kStopAt) Slide(r);
      // Codes while what they make fits the caller's buffer, and the one
      // that does not (its rest waits in hist for the next call).
      Batch(r, src, wanted - n, n);
      waiting = r->histEnd - r->histRead;
      if (waiting == 0) {
        if (r->cleared) continue;
        break;
      }
    }
    CARD k = waiting < wanted - n ? waiting : wanted - n;
    CopyOut(r, out + n, r->histRead, k);
    n += k;
    r->histRead += k;
    if (r->histRead == r->histEnd) r->loPos = 0;
  }
  return n;
}

// ---- predictors ----

inline CARD GetSample(const uint8_t *row, CARD i, CARD bits) {
  CARD bit = i * bits;
  return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1u);
}
inline void SetSample(uint8_t *row, CARD i, CARD bits, CARD v) {
  CARD bit = i * bits;
  CARD shift = 8 - bits - (bit & 7);
  CARD mask = ((1u << bits) - 1u) << shift;
  row[bit >> 3] = static_cast<uint8_t>((row[bit >> 3] & ~mask) | ((v << shift) & mask));
}

inline int DoPaeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The TIFF predictor: every sample adds the same component of the pixel
// to its left, modulo 2 to the sample width.
void ApplyTiff(LZWDecoder r, uint8_t *row, CARD bytes) {
  CARD bits = r->bitsPerComponent, colors = r->colors;
  if (bits == 8) {
    for (CARD i = colors; i < bytes; i++) row[i] = static_cast<uint8_t>(row[i] + row[i - colors]);
    return;
  }
  CARD samples = bytes * 8 / bits;
  CARD limit = r->colors * r->columns;
  if (samples > limit) samples = limit;
  CARD mask = (1u << bits) - 1u;
  for (CARD i = colors; i < samples; i++)
    SetSample(row, i, bits, (GetSample(row, i, bits) + GetSample(row, i - colors, bits)) & mask);
}

// The PNG predictors work on bytes: left is the byte one pixel (at least
// one byte) before, above the same byte of the previous row.
void ApplyPng(LZWDecoder r, uint8_t *row, const uint8_t *prev, CARD bytes) {
  CARD bpp = (r->colors * r->bitsPerComponent + 7) / 8;
  switch (r->predictor) {
    case 11:
      for (CARD i = bpp; i < bytes; i++) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      break;
    case 12:
      if (prev != nullptr)
        for (CARD i = 0; i < bytes; i++) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      break;
    case 13:
      for (CARD i = 0; i < bytes; i++) {
        CARD left = i >= bpp ? row[i - bpp] : 0, above = prev != nullptr ? prev[i] : 0;
        row[i] = static_cast<uint8_t>(row[i] + (left + above) / 2);
      }
      break;
    case 14:
      for (CARD i = 0; i < bytes; i++) {
        int left = i >= bpp ? row[i - bpp] : 0, above = prev != nullptr ? prev[i] : 0;
        int ul = (i >= bpp && prev != nullptr) ? prev[i - bpp] : 0;
        row[i] = static_cast<uint8_t>(row[i] + DoPaeth(left, above, ul));
      }
      break;
    default:
      break;
  }
}

}  // namespace

LZWDecoder NewLZWDecoder(const LZWParams &p) {
  if (p.earlyChange > 1 || p.columns < 1 || p.colors < 1) return nullptr;
  if (p.bitsPerComponent != 1 && p.bitsPerComponent != 2 && p.bitsPerComponent != 4 && p.bitsPerComponent != 8)
    return nullptr;
  const bool rows = p.predictor == 2 || (p.predictor >= 10 && p.predictor <= 15);
  if (!rows && p.predictor > 1) return nullptr;
  const uint64_t rowBytes = (uint64_t{p.colors} * p.columns * p.bitsPerComponent + 7) / 8;
  if (rows && (rowBytes < 1 || rowBytes > 32767)) return nullptr;
  LZWDecoder r = nullptr;
  {
    ZM::MonitorGuard g(cacheLock);
    r = cached;
    cached = nullptr;
  }
  if (r == nullptr) r = ZM::New<LZWDecoderRep>();
  Reset(r);
  r->adj = p.earlyChange;
  r->columns = p.columns;
  r->bitsPerComponent = p.bitsPerComponent;
  r->colors = p.colors;
  if (rows) {
    r->rowBytes = static_cast<CARD>(rowBytes);
    r->predictor = p.predictor;
    r->png = p.predictor >= 10;
    r->curRow = RefText::ObtainScratch(static_cast<INT>(rowBytes));
    r->prevRow = RefText::ObtainScratch(static_cast<INT>(rowBytes));
    r->curRow->length = r->prevRow->length = static_cast<uint16_t>(rowBytes);
  }
  return r;
}

void ReleaseLZWDecoder(LZWDecoder r) {
  RefText::ReleaseScratch(r->prevRow);
  RefText::ReleaseScratch(r->curRow);
  r->prevRow = r->curRow = nullptr;
  ZM::MonitorGuard g(cacheLock);
  cached = r;
}

Decoded LZWDecode(LZWDecoder r, IO::STREAM src, uint8_t *to, CARD cap) {
  CARD count = 0;
  // The data end, or are bad, once what was decoded before is handed out
  // (a batch may decode past the caller's buffer).
  const auto done = [r] { return r->histRead == r->histEnd && r->rowLeft == 0; };
  if (r->bad && done()) return {0, true, true};
  if (r->predictor < 2) {
    count = Codes(r, src, to, cap);
  } else {
    for (;;) {
      if (r->rowLeft != 0) {
        count = r->rowLeft < cap ? r->rowLeft : cap;
        std::memcpy(to, r->prevRow->text + (r->rowLength - r->rowLeft), count);
        r->rowLeft -= count;
        break;
      }
      if (r->png) {
        uint8_t tag;
        if (Codes(r, src, &tag, 1) == 0) break;
        if (tag > 4) {
          r->bad = true;
          r->histRead = r->histEnd;  // nothing after a bad tag is handed out
          break;
        }
        r->predictor = tag + 10u;
      }
      uint8_t *row = reinterpret_cast<uint8_t *>(r->curRow->text);
      CARD got = Codes(r, src, row, r->rowBytes);
      if (got == 0) break;
      const uint8_t *prev = r->havePrev ? reinterpret_cast<const uint8_t *>(r->prevRow->text) : nullptr;
      if (r->png) {
        ApplyPng(r, row, prev, got);
      } else {
        ApplyTiff(r, row, got);
      }
      Rope::REFTEXT t = r->prevRow;
      r->prevRow = r->curRow;
      r->curRow = t;
      r->havePrev = true;
      r->rowLeft = r->rowLength = got;
    }
  }
  if (r->bad && done()) return {count, true, true};
  return {count, r->eod && done(), false};
}

}  // namespace ByteCoders

