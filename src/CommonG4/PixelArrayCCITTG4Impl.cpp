// The G4 decoder: bit input, line decoding through the fast paths and the
// decoding automaton, restart, error notes and the end of block; the writing
// of decoded lines, stored (pure) images and the pixel-array class
// "ZenthCCITT4" over them.

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Atom.h"
#include "CCITTFaxTables.h"
#include "ImagerError.h"
#include "Morva.h"
#include "PixelArrayCCITTG4.h"
#include "PixelArrayCCITTG4Extras.h"
#include "PixelArrayCCITTG4Private.h"
#include "RasterOp.h"
#include "ZMDeclare.h"

namespace PixelArrayCCITTG4Private {
namespace {

using namespace G4DecodingTrees;

constexpr std::array<uint8_t, 256> MakeReverse() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; i++) {
    int r = 0;
    for (int b = 0; b < 8; b++)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[i] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kReverse = MakeReverse();

// ---------------------------------------------------------------------------
// Bit input.

inline bool StreamEnded(G4Decoder *d) { return d->stream == nullptr || IO::EndOf(d->stream); }

// The next data byte, straight from the stream's buffer when it holds one;
// past the end the data reads as 0 bits.
inline uint32_t NextByte(G4Decoder *d) {
  IO::STREAM s = d->stream;
  uint8_t b;
  if (s != nullptr && s->bufferIndex < s->bufferInputSize) {
    b = static_cast<uint8_t>(s->buffer->text[s->bufferIndex++]);
  } else {
    if (StreamEnded(d)) return 0;
    b = static_cast<uint8_t>(IO::GetChar(s));
  }
  d->bytesRead++;
  return d->highBitFirst ? b : kReverse[b];
}

inline void Refill(G4Decoder *d) {
  while (d->goodBits < 24) {
    d->bitBuffer |= NextByte(d) << (24 - d->goodBits);
    d->goodBits += 8;
  }
}

inline uint32_t Peek(G4Decoder *d, INT n) { return n == 0 ? 0 : d->bitBuffer >> (32 - n); }

inline void Consume(G4Decoder *d, INT n) {
  d->bitBuffer = n >= 32 ? 0 : d->bitBuffer << n;
  d->goodBits -= n;
}

void PutText(IO::STREAM s, const char *text) {
  for (; *text != 0; text++) IO::PutChar(s, *text);
}

void Trace(G4Decoder *d, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Trace(G4Decoder *d, const char *fmt, ...) {
  char text[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  PutText(d->debug, text);
}

// The valid bits as 0s and 1s.
void TraceBits(G4Decoder *d) {
  char text[40];
  INT n = std::min(d->goodBits, 32);
  for (INT i = 0; i < n; i++) text[i] = ((d->bitBuffer >> (31 - i)) & 1) ? '1' : '0';
  text[n] = 0;
  PutText(d->debug, text);
}

inline const char *ColorName(INT c) { return c ? "black" : "white"; }

INT BitIndex(G4Decoder *d);

// Drops fill: of 12 or more leading 0 bits all but the last 11; answers how many.
INT DropFill(G4Decoder *d) {
  INT dropped = 0;
  for (;;) {
    Refill(d);
    if (Peek(d, 12) != 0) return dropped;
    if (d->bitBuffer == 0) {
      if (StreamEnded(d)) return dropped;
      dropped += d->goodBits - 11;
      Consume(d, d->goodBits - 11);
      continue;
    }
    dropped += __builtin_clz(d->bitBuffer) - 11;
    Consume(d, __builtin_clz(d->bitBuffer) - 11);
    return dropped;
  }
}

// ---------------------------------------------------------------------------
// Lines.

TransitionList *NewList(INT capacity) {
  TransitionList *l = ZM::New<TransitionList>();
  l->capacity = capacity;
  l->entries = ZM::NewUntraced<INT>(static_cast<size_t>(capacity));
  return l;
}

void Grow(TransitionList *l) {
  INT cap = l->capacity + l->capacity / 2 + 32;
  INT *e = ZM::NewUntraced<INT>(static_cast<size_t>(cap));
  std::memcpy(e, l->entries, sizeof(INT) * static_cast<size_t>(l->count));
  l->entries = e;
  l->capacity = cap;
}

inline void Push(TransitionList *l, INT x) {
  if (l->count >= l->capacity) Grow(l);
  l->entries[l->count++] = x;
}

// Colour of the list's last change: 0 white, 1 black.
inline INT ListColor(const TransitionList *l) { return (l->count & 1) ? 0 : 1; }

// Makes the new line take colour c from pixel x on.  A change at the same
// pixel as the last one cancels it, so the list never holds empty runs (its
// changes then serve as the next line's reference exactly).
inline void SetColorAt(G4Decoder *d, INT x, INT c) {
  TransitionList *l = d->newLine;
  if (ListColor(l) == c) return;
  INT last = l->entries[l->count - 1];
  if (x <= last && l->count > 1) {
    l->count--;  // x < last cannot happen on a good line; keep the list ascending
    return;
  }
  Push(l, x);
}

void RecordRun(G4Decoder *d, INT c, INT x, INT y) {
  if (y > d->fSize) {
    LogError(d, "longscan", d->goodBits);
    y = d->fSize;
  }
  if (x >= y) return;
  if (d->debug && ListColor(d->newLine) != c) Trace(d, "fill: %d, bit: %s\n", x, ColorName(c));
  SetColorAt(d, x, c);
}

// Index of the first reference change right of a0 whose index parity is
// parity (1: a change to black), starting from the scan hint.
INT ScanIndex(G4Decoder *d, INT a0, INT parity) {
  const TransitionList *l = d->lastLine;
  const INT *e = l->entries;
  const INT n = l->count;
  INT j = d->scanHint;
  if (j > n - 1) j = n - 1;
  if (j < 1) j = 1;
  while (j > 1 && e[j - 1] > a0) j--;
  while (j < n - 1 && e[j] <= a0) j++;
  if ((j & 1) != parity && j < n - 1) j++;
  d->scanHint = std::min(j, n - 2);
  if (d->debug) Trace(d, "scan: %d\n", e[j]);
  return j;
}

inline INT ScanPos(G4Decoder *d, INT a0, INT parity) {
  INT j = ScanIndex(d, a0, parity);
  return std::min(d->lastLine->entries[j], d->fSize);
}

// ---------------------------------------------------------------------------
// Run tables and the fast paths.

// A whole run (make-up codes and the terminating code) in colour c, or -1
// when no code begins here.
INT DecodeRun(G4Decoder *d, INT c) {
  const uint16_t *tabA = CCITTFaxTables::GetRunTab(static_cast<uint32_t>(c), 0);
  const uint16_t *tabB = CCITTFaxTables::GetRunTab(static_cast<uint32_t>(c), 1);
  INT run = 0;
  for (;;) {
    if (d->goodBits < 13) Refill(d);
    uint16_t e = CCITTFaxTables::LookupRun(tabA, tabB, Peek(d, 13));
    INT len = e & 0xF;
    if (len == 0) return -1;
    Consume(d, len);
    run += e >> 4;
    if (e < 1024 || run > d->fSize) return run;
  }
}

INT FastScan1D(G4Decoder *d, INT a) {
  const INT fs = d->fSize;
  INT c = 0;
  while (a < fs) {
    if (d->goodBits < 13) Refill(d);
    if (Peek(d, 8) == 0) break;  // an end-of-line code follows
    INT o = std::max(a, 0);
    INT run = DecodeRun(d, c);
    if (run < 0) {
      LogError(d, "coding", d->goodBits);
      RecordRun(d, 0, o, fs);
      a = fs;
      break;
    }
    if (o + run > fs) {
      LogError(d, "longscan", d->goodBits);
      run = fs - o;
    }
    RecordRun(d, c, o, o + run);
    a = o + run;
    c ^= 1;
  }
  d->fastState = 0;
  if (d->k >= 0) {
    Refill(d);
    if (Peek(d, 12) == 0) {
      INT pad = DropFill(d);
      if (d->debug) Trace(d, "FastScan1D pad: %d\n", pad);
    }
  }
  return a;
}

INT FastScan2DTraced(G4Decoder *d, INT a0, INT c) {
  const INT fs = d->fSize;
  if (a0 >= 0 && a0 < fs) SetColorAt(d, a0, c);
  INT j = ScanIndex(d, a0, 1 - c);
  while (a0 < fs) {
    const INT *e = d->lastLine->entries;
    const INT n = d->lastLine->count;
    INT b1 = std::min(e[j], fs);
    if (d->goodBits < 13) Refill(d);
    uint32_t top = Peek(d, 7);
    INT len = 0, dv = 0;
    if (top >= 64) {
      len = 1;
    } else if (top >= 32) {
      len = 3;
      dv = top >= 48 ? 1 : -1;
    } else if (top >= 16) {
      // horizontal mode
      Consume(d, 3);
      INT o = std::max(a0, 0);
      INT r1 = DecodeRun(d, c);
      if (r1 < 0) {
        LogError(d, "coding", d->goodBits);
        break;
      }
      INT a1 = o + r1;
      if (a1 > fs) {
        LogError(d, "longscan", d->goodBits);
        a1 = fs;
      }
      if (a1 < fs) SetColorAt(d, a1, 1 - c);
      INT r2 = DecodeRun(d, 1 - c);
      if (r2 < 0) {
        LogError(d, "coding", d->goodBits);
        a0 = a1;
        c ^= 1;
        break;
      }
      INT a2 = a1 + r2;
      if (a2 > fs) {
        LogError(d, "longscan", d->goodBits);
        a2 = fs;
      }
      if (a2 < fs) SetColorAt(d, a2, c);
      a0 = a2;
      j = ScanIndex(d, a0, 1 - c);
      continue;
    } else if (top >= 8) {
      Consume(d, 4);
      INT b2 = std::min(e[std::min(j + 1, n - 1)], fs);
      a0 = b2;
      j = ScanIndex(d, a0, 1 - c);
      continue;
    } else if (top >= 4) {
      len = 6;
      dv = top >= 6 ? 2 : -2;
    } else if (top >= 2) {
      len = 7;
      dv = top == 3 ? 3 : -3;
    } else {
      break;  // end of line, extension or damage: the automaton decides
    }
    INT a1 = b1 + dv;
    if (a1 < std::max(a0, 0)) {
      LogError(d, "backup", d->goodBits);
      break;
    }
    Consume(d, len);
    if (a1 > fs) {
      LogError(d, "longscan", d->goodBits);
      a1 = fs;
    }
    if (a1 < fs) SetColorAt(d, a1, 1 - c);
    a0 = a1;
    c ^= 1;
    j = ScanIndex(d, a0, 1 - c);
  }
  d->fastState = c;
  return a0;
}

// The run tables by colour and selector, fetched once.
using RunTabs = const uint16_t *[2][2];
RunTabs gTabs = {};
const RunTabs &Tabs() {
  if (__atomic_load_n(&gTabs[1][1], __ATOMIC_ACQUIRE) == nullptr) {
    for (uint32_t c = 0; c < 2; c++)
      for (uint32_t k = 0; k < 2; k++) __atomic_store_n(&gTabs[c][k], CCITTFaxTables::GetRunTab(c, k), __ATOMIC_RELEASE);
  }
  return gTabs;
}

// The run pair tables by colour, fetched once.
using RunPairTabs = const uint16_t *[2];
RunPairTabs gPairTabs = {};
const RunPairTabs &PairTabs() {
  if (__atomic_load_n(&gPairTabs[1], __ATOMIC_ACQUIRE) == nullptr) {
    for (uint32_t c = 0; c < 2; c++)
      __atomic_store_n(&gPairTabs[c], CCITTFaxTables::GetRunPairTab(c), __ATOMIC_RELEASE);
  }
  return gPairTabs;
}

// The two-dimensional fast path without tracing, on local copies of the bit
// input and of the new line (stores into the line's entries could otherwise
// alias the decoder's fields and force them back to memory at every code).
// kHighBitFirst: the bytes come high bit first (else each is reversed).
template <bool kHighBitFirst>
struct LocalBits {
  // Up to 64 bits, first bit most significant, 0 behind the valid ones.
  // Whole bytes are taken eight at a time from the stream's buffer; Sync
  // gives the bytes beyond the decoder's 32 bits back to that buffer (they
  // are always the last ones taken by such a read, see Fill).
  G4Decoder *d;
  uint64_t buf;
  INT good;
  INT bytes;
  explicit LocalBits(G4Decoder *dec)
      : d(dec), buf(uint64_t{dec->bitBuffer} << 32), good(dec->goodBits), bytes(0) {}
  static uint32_t Order(uint8_t b) { return kHighBitFirst ? b : kReverse[b]; }
  uint32_t Byte() {
    IO::STREAM s = d->stream;
    uint8_t b;
    if (s != nullptr && s->bufferIndex < s->bufferInputSize) {
      b = static_cast<uint8_t>(s->buffer->text[s->bufferIndex++]);
    } else {
      if (s == nullptr || IO::EndOf(s)) return 0;
      b = static_cast<uint8_t>(IO::GetChar(s));
    }
    bytes++;
    return Order(b);
  }
  // Called with fewer than 14 valid bits: afterwards at least 24 (past the
  // data's end the bits read as 0).  With eight bytes in the stream's buffer
  // (63 - good) / 8 of them are taken at once, else bytes one by one up to
  // at most 31 bits.  So bits beyond 32 come only from the last eight-byte
  // read, which took at least two bytes more than them.
  __attribute__((always_inline)) void Fill() {
    IO::STREAM s = d->stream;
    if (s != nullptr && s->bufferIndex + 8 <= s->bufferInputSize) {
      const uint8_t *p = reinterpret_cast<const uint8_t *>(s->buffer->text) + s->bufferIndex;
      uint64_t v;
      if (kHighBitFirst) {
        std::memcpy(&v, p, 8);
        v = __builtin_bswap64(v);
      } else {
        v = 0;
        for (int i = 0; i < 8; i++) v = (v << 8) | Order(p[i]);
      }
      const INT n = (63 - good) >> 3;
      const INT now = good + 8 * n;
      buf |= (v >> good) & (~uint64_t{0} << (64 - now));
      good = now;
      s->bufferIndex += static_cast<CARD>(n);
      bytes += n;
      return;
    }
    while (good < 24) {
      buf |= uint64_t{Byte()} << (56 - good);
      good += 8;
    }
  }
  uint32_t Peek(INT n) const { return static_cast<uint32_t>(buf >> (64 - n)); }
  void Consume(INT n) {
    buf <<= n;
    good -= n;
  }
  // Consumes the number of bits in the low five bits of w (bit 5 clear).
  void ConsumeBy(uint32_t w) {
    buf <<= w & 63;
    good -= INT(w & 31);
  }
  void Sync() {
    if (good > 32) {
      const INT k = (good - 32 + 7) >> 3;
      d->stream->bufferIndex -= static_cast<CARD>(k);
      bytes -= k;
      good -= 8 * k;
      buf &= ~(~uint64_t{0} >> good);
    }
    d->bitBuffer = static_cast<uint32_t>(buf >> 32);
    d->goodBits = good;
    d->bytesRead += bytes;
    bytes = 0;
  }
  // A whole run in colour c from the run tables, or -1 when no code begins here.
  __attribute__((always_inline)) INT Run(const uint16_t *tabA, const uint16_t *tabB, INT fs) {
    INT run = 0;
    for (;;) {
      if (good < 13) Fill();
      const uint16_t e = CCITTFaxTables::LookupRun(tabA, tabB, Peek(13));
      const INT len = e & 0xF;
      if (len == 0) return -1;
      Consume(len);
      run += e >> 4;
      if (e < 1024 || run > fs) return run;
    }
  }
};

// The new line on local copies (stores into its entries could otherwise be
// the list's own fields).  kRoom: the entries have room for every change the
// line can still get, so that a change is stored without a test.
template <bool kRoom>
struct LocalLine {
  TransitionList *l;
  INT *e;
  INT *top;  // behind the last entry
  INT *end;  // behind the last entry there is room for
  explicit LocalLine(TransitionList *list)
      : l(list), e(list->entries), top(list->entries + list->count), end(list->entries + list->capacity) {}
  // The colour right of the last change: 0 white, 1 black (entry 0 is -1).
  INT Color() const { return ((top - e) & 1) ? 0 : 1; }
  // A change at x > the last one to the other colour.
  __attribute__((always_inline)) void Push(INT x) {
    if (!kRoom && __builtin_expect(top >= end, 0)) {
      l->count = INT(top - e);
      Grow(l);
      e = l->entries;
      top = e + l->count;
      end = e + l->capacity;
    }
    *top++ = x;
  }
  // x >= 0 and the list starts with -1, so a change at the last one's pixel
  // cancels it and never the first entry.
  void SetColorAt(INT x, INT c) {
    if (Color() == c) return;
    if (x > top[-1]) {
      Push(x);
      return;
    }
    top--;
  }
  void Sync() { l->count = INT(top - e); }
};

// By value: std::min's reference makes the compiler pick an address and
// load through it, one more step on the loop's critical path.
inline INT MinV(INT a, INT b) { return a < b ? a : b; }
inline INT MaxV(INT a, INT b) { return a > b ? a : b; }

// The vertical mode codes by their first 7 bits: length and a1 - b1; length
// 0 for the other codes.
struct VerticalCode {
  int8_t len, dv;
};
constexpr std::array<VerticalCode, 128> MakeVertical() {
  std::array<VerticalCode, 128> t{};
  for (int top = 0; top < 128; top++) {
    if (top >= 64) t[top] = {1, 0};
    else if (top >= 32) t[top] = {3, int8_t(top >= 48 ? 1 : -1)};
    else if (top >= 16) t[top] = {0, 0};  // horizontal
    else if (top >= 8) t[top] = {0, 0};   // pass
    else if (top >= 4) t[top] = {6, int8_t(top >= 6 ? 2 : -2)};
    else if (top >= 2) t[top] = {7, int8_t(top == 3 ? 3 : -3)};
  }
  return t;
}
constexpr std::array<VerticalCode, 128> kVertical = MakeVertical();

// Two vertical codes at once by the first 10 bits, packed in a word: the
// length of both codes in bits 0-4 (0 when no vertical code begins here),
// the first's a1 - b1 in bits 8-15 and its length in bits 24-27, the
// second's a1 - b1 in bits 16-23 and its length in bits 28-31 when it
// follows within the 10 bits (else length 0).  The bit buffer is shifted
// by the word itself (a shift takes the low six bits), so that nothing
// stands between the look-up and the next one but the shift.  Halftones
// are mostly chains of V0, VR1 and VR2 codes.
constexpr int kPairBits = 10;
constexpr std::array<uint32_t, 1 << kPairBits> MakeVerticalPairs() {
  std::array<uint32_t, 1 << kPairBits> t{};
  for (int w = 0; w < (1 << kPairBits); w++) {
    const VerticalCode first = kVertical[w >> (kPairBits - 7)];
    if (first.len == 0) continue;
    uint32_t len = uint32_t(first.len), len2 = 0, dv2 = 0;
    const int rest = kPairBits - first.len;  // bits after the first code
    const int after = rest < 1 ? 0 : w & ((1 << rest) - 1);
    const int top = rest >= 7 ? after >> (rest - 7) : after << (7 - rest);
    const VerticalCode second = rest < 1 ? VerticalCode{0, 0} : kVertical[top];
    if (second.len != 0 && second.len <= rest) {
      len += uint32_t(second.len);
      len2 = uint32_t(second.len);
      dv2 = uint8_t(second.dv);
    }
    t[w] = len | uint32_t(uint8_t(first.dv)) << 8 | dv2 << 16 | uint32_t(first.len) << 24 | len2 << 28;
  }
  return t;
}
constexpr std::array<uint32_t, 1 << kPairBits> kVerticalPairs = MakeVerticalPairs();

// The colour c of the run at a0 is the new line's colour (odd entries are
// changes to black), so the loop does not keep it; it is set apart only
// where the scan stops with the two differing.
template <bool kHighBitFirst, bool kRoom>
INT FastScan2DOf(G4Decoder *d, INT a0, INT c) {
  const INT fs = d->fSize;
  const RunTabs &tab = Tabs();
  const RunPairTabs &pairTab = PairTabs();
  LocalLine<kRoom> out(d->newLine);
  if (a0 >= 0 && a0 < fs) out.SetColorAt(a0, c);
  if (a0 >= fs || out.Color() != c) {
    d->fastState = c;
    return a0;
  }
  LocalBits<kHighBitFirst> in(d);
  const INT *e = d->lastLine->entries;
  const INT n = d->lastLine->count;
  // b: the first reference change right of a0 that changes to the other
  // colour (a pointer rather than an index: one register fewer).
  const INT *const last = e + (n - 1);
  const INT *b = e + MaxV(1, MinV(d->scanHint, n - 1));
  auto scan = [&](INT from, INT colour) {
    while (b > e + 1 && b[-1] > from) b--;
    while (b < last && *b <= from) b++;
    if (((b - e) & 1) != (1 - colour) && b < last) b++;
  };
  const char *error = nullptr;
  INT endColor = -1;  // the colour at the end where it is not the line's
  scan(a0, c);
  // The next b1 after a vertical code to a1 < fs: the first change right
  // of a1 with the other parity, from b + 1 in steps of two, backwards only
  // after VL (a1 < b1), forwards only after VR.  After V0 and VR b is below
  // the last entry (that is fs, and a1 < fs here).
  auto nextB1 = [&](INT a1, INT dv) __attribute__((always_inline)) {
    if (__builtin_expect(dv < 0, 0)) {
      b = b < last ? b + 1 : b - 1;
      while (b > e + 2 && b[-2] > a1) b -= 2;
    } else {
      b++;
    }
    while (*b <= a1) b += 2;
  };
  // One vertical code of length len and a1 - b1 dv, behind `before` bits of
  // codes taken but not consumed yet (the caller consumes the bits of the
  // codes it takes at once): false when the line ends with it or it is
  // damage (then error tells, and the bits up to the line's end are consumed).
  auto vertical = [&](INT len, INT dv, INT before) __attribute__((always_inline)) {
    // A reference line's changes are at most fs (every line ends with fs).
    const INT a1 = *b + dv;
    // The usual case: a0 < a1 < fs, a plain change.
    if (__builtin_expect(a1 > a0, 1) && __builtin_expect(a1 < fs, 1)) {
      out.Push(a1);
      a0 = a1;
      nextB1(a1, dv);
      return true;
    }
    if (a1 < MaxV(a0, 0)) {
      in.Consume(before);
      error = "backup";
      return false;
    }
    if (a1 >= fs) {
      in.Consume(before + len);
      // The line's end (beyond it: damage).
      if (a1 > fs) error = "longscan";
      a0 = fs;
      endColor = 1 - out.Color();
      return false;
    }
    // a1 == a0: the change may cancel the last one.
    out.SetColorAt(a1, 1 - out.Color());
    a0 = a1;
    nextB1(a1, dv);
    return true;
  };
  while (a0 < fs) {
    if (in.good < 13) in.Fill();
    const uint32_t pair = kVerticalPairs[in.Peek(kPairBits)];
    if (__builtin_expect((pair & 31) != 0, 1)) {
      const INT len1 = INT((pair >> 24) & 15), len2 = INT(pair >> 28);
      if (!vertical(len1, int8_t(pair >> 8), 0)) break;
      if (len2 != 0 && !vertical(len2, int8_t(pair >> 16), len1)) break;
      in.ConsumeBy(pair);
      continue;
    }
    const uint32_t top = in.Peek(7);
    if (top >= 16) {
      const INT cc = out.Color();
      // Horizontal mode with two short runs that end before the line's end:
      // both from one table entry.
      constexpr INT kPairWindow = 3 + INT(CCITTFaxTables::kRunPairBits);
      if (in.good < kPairWindow) in.Fill();
      const uint32_t runs = pairTab[cc][in.Peek(kPairWindow) & ((1u << CCITTFaxTables::kRunPairBits) - 1)];
      if (runs != 0) {
        const INT a1 = MaxV(a0, 0) + INT(runs >> 10);
        const INT a2 = a1 + INT((runs >> 4) & 63);
        if (__builtin_expect(a2 < fs, 1)) {
          // a1 > a0, which is at or right of the last change.
          in.Consume(3 + INT(runs & 0xF));
          out.Push(a1);
          out.Push(a2);
          a0 = a2;
          while (*b <= a0) b += 2;
          continue;
        }
      }
      in.Consume(3);
      const INT o = MaxV(a0, 0);
      const INT r1 = in.Run(tab[cc][0], tab[cc][1], fs);
      if (r1 < 0) {
        error = "coding";
        break;
      }
      INT a1 = o + r1;
      const INT r2 = a1 < fs ? in.Run(tab[1 - cc][0], tab[1 - cc][1], fs) : -2;
      if (__builtin_expect(r2 < 0 || a1 + r2 >= fs, 0)) {
        // The line's end or damage: the careful version.
        if (a1 > fs) {
          error = "longscan";
          a1 = fs;
        }
        if (a1 < fs) out.SetColorAt(a1, 1 - cc);
        const INT r = r2 != -2 ? r2 : in.Run(tab[1 - cc][0], tab[1 - cc][1], fs);
        if (r < 0) {
          error = "coding";
          a0 = a1;
          endColor = 1 - cc;
          break;
        }
        INT a2 = a1 + r;
        if (a2 > fs) {
          error = "longscan";
          a2 = fs;
        }
        if (a2 < fs) {
          out.SetColorAt(a2, cc);
        } else {
          endColor = cc;
        }
        a0 = a2;
        scan(a0, cc);
        if (error != nullptr) break;
        continue;
      }
      out.SetColorAt(a1, 1 - cc);
      a0 = a1 + r2;
      out.SetColorAt(a0, cc);
      // The colour is the same: b1 moves forwards in steps of two.
      while (*b <= a0) b += 2;
      continue;
    } else if (top >= 8) {
      in.Consume(4);
      a0 = MinV(*(b < last ? b + 1 : last), fs);
      // Pass: the next b1 is the change after b2 of b1's parity.
      if (a0 < fs) b += 2;
      continue;
    } else {
      break;  // end of line, extension or damage: the automaton decides
    }
  }
  in.Sync();
  out.Sync();
  d->scanHint = MinV(INT(b - e), n - 2);
  if (error != nullptr) LogError(d, error, d->goodBits);
  d->fastState = endColor >= 0 ? endColor : out.Color();
  return a0;
}

// Lines up to this width get entries for every change they can have, so
// that the fast path stores changes without a test.
constexpr INT kRoomyWidth = 1 << 16;

template <bool kHighBitFirst>
INT FastScan2DBits(G4Decoder *d, INT a0, INT c) {
  TransitionList *l = d->newLine;
  const INT fs = d->fSize;
  // The changes still to come lie in [max(a0, 0), fs) and ascend.
  const int64_t need = int64_t(l->count) + fs - MaxV(a0, 0) + 1;
  if (need > l->capacity && fs <= kRoomyWidth) {
    INT *entries = ZM::NewUntraced<INT>(static_cast<size_t>(need + 8));
    std::memcpy(entries, l->entries, sizeof(INT) * static_cast<size_t>(l->count));
    l->entries = entries;
    l->capacity = INT(need + 8);
  }
  if (need <= l->capacity) return FastScan2DOf<kHighBitFirst, true>(d, a0, c);
  return FastScan2DOf<kHighBitFirst, false>(d, a0, c);
}

INT FastScan2D(G4Decoder *d, INT a0, INT c) {
  if (d->debug) return FastScan2DTraced(d, a0, c);
  return d->highBitFirst ? FastScan2DBits<true>(d, a0, c) : FastScan2DBits<false>(d, a0, c);
}

// ---------------------------------------------------------------------------
// The automaton.

Leaf *Lookup(G4Decoder *d, INT state) {
  Node *n = d->roots->root[state];
  while (n != nullptr && n->kind == 0) {
    Table *t = static_cast<Table *>(n);
    t->hits++;
    if (d->goodBits < t->width) Refill(d);
    const Entry &e = t->entries[Peek(d, t->width)];
    if (e.node == nullptr) return nullptr;
    Consume(d, t->width - e.unconsumed);
    n = e.node;
  }
  if (n != nullptr) n->hits++;
  return static_cast<Leaf *>(n);
}

enum class Utest { kContinue, kEndLine, kEndData };

// Six 0 bits were read in state 0 or 1.
Utest DoUtest(G4Decoder *d, INT &a0, INT &state) {
  Refill(d);
  if (Peek(d, 6) == 1) {
    Consume(d, 6);
    if (d->k > 0) {
      d->oneD = Peek(d, 1) != 0;
      Consume(d, 1);
    } else if (d->k == 0) {
      d->oneD = true;
    }
    if (d->debug) Trace(d, "eol: 000001%s\n", d->k > 0 ? (d->oneD ? "+1-D" : "+2-D") : "");
    if (a0 > 0 && d->k < 0) LogError(d, "truncatedline", d->goodBits);
    // T.4 code may put fill before every end-of-line code, those of the
    // end of the block too (byte-aligned codes): 12 or more 0 bits there are
    // fill, as no line's code begins with so many.
    if (d->k >= 0) DropFill(d);
    Refill(d);
    if (Peek(d, 12) == 1) {
      INT limit = d->k < 0 ? 2 : 6;
      for (INT got = 1; got < limit; got++) {
        if (d->k >= 0) DropFill(d);
        Refill(d);
        if (Peek(d, 12) != 1) {
          LogError(d, "coding", d->goodBits);
          break;
        }
        Consume(d, 12);
        if (d->k > 0) {
          Refill(d);
          Consume(d, 1);
        }
      }
      if (d->debug) Trace(d, "eod:\n");
      d->endOfData = true;
      return Utest::kEndData;
    }
    if (a0 >= 0) return Utest::kEndLine;
    if (d->oneD) {
      a0 = FastScan1D(d, -1);
      state = d->fastState;
    } else if (!d->useFastScan) {
      state = kWhite;
    } else {
      a0 = FastScan2D(d, -1, 0);
      state = d->fastState;
    }
    return Utest::kContinue;
  }
  if (!d->oneD) {
    if (Peek(d, 4) == 0xF) {
      Consume(d, 4);
      state = kUnc;
      return Utest::kContinue;
    }
  } else if (Peek(d, 6) == 0xF) {
    Consume(d, 6);
    state = kUnc;
    return Utest::kContinue;
  }
  LogError(d, "coding", d->goodBits);
  return Utest::kEndLine;
}

INT BitIndex(G4Decoder *d) {
  int64_t bits = static_cast<int64_t>(d->bytesRead) * 8;
  return static_cast<INT>(std::min<int64_t>(bits, INT32_MAX - 7));
}

}  // namespace

// ---------------------------------------------------------------------------

G4Decoder *FromStream(IO::STREAM stream, INT fSize) {
  if (fSize < 0) ZM_RaiseBoundsFault();
  G4Decoder *d = ZM::New<G4Decoder>();
  d->fSize = fSize;
  d->highBitFirst = false;
  d->useFastScan = true;
  d->stream = stream;
  d->startIndex = -1;
  d->nextState = kNone;
  d->fastState = kNone;
  d->k = -1;
  d->sSize = -1;
  return d;
}

void LogError(G4Decoder *d, const char *name, INT unconsumed) {
  if (d->error != nullptr) return;
  d->error = Rope::FromCString(name);
  d->errorBitIndex = std::max(BitIndex(d) - std::max(unconsumed, 0), 0);
  if (d->debug) Trace(d, "\nLogError: %s, near bit index %d\n", name, d->errorBitIndex);
}

void ErrorEOF(G4Decoder *d) {
  if (d->error == nullptr) d->error = Rope::FromCString("eof");
  d->endOfData = true;
  d->errorBitIndex = BitIndex(d);
}

void Reset(G4Decoder *d) {
  gCounters.resetCalls++;
  d->nextState = 0;
  d->bitBuffer = 0;
  d->goodBits = 0;
  d->endOfData = false;
  if (d->pureLines != nullptr) return;
  if (d->roots == nullptr) d->roots = GetRoots();
  d->currentLine = -1;
  d->bufferValid = false;
  INT minCap = std::min(800, d->fSize + 4);
  for (TransitionList **l : {&d->lastLine, &d->newLine})
    if (*l == nullptr || (*l)->capacity < minCap) *l = NewList(minCap);
  INT *e = d->lastLine->entries;
  e[0] = -1;
  e[1] = e[2] = d->fSize;
  d->lastLine->count = 3;
  d->newLine->count = 0;
  if (d->stream == nullptr) {
    d->endOfData = true;
  } else if (d->startIndex == -1) {
    INT index = -1;
    IO::STREAM s = d->stream;
    ZM::Catch([&] { index = IO::GetIndex(s); },
              [&](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
    d->startIndex = index;
    if (d->everReset && d->startIndex == -1) {
      // A stream that cannot tell its index cannot be read again from the top.
      d->endOfData = true;
      if (d->error == nullptr) d->error = Rope::FromCString("eof");
    }
  } else {
    IO::SetIndex(d->stream, d->startIndex);
  }
  d->everReset = true;
  d->bytesRead = 0;
  d->oneD = d->k == 0;
}

namespace {

// The longest line taken whole by RepeatLine: its codes must be in the bit
// buffer, which Refill fills to at least 24 bits.
constexpr INT kRepeatBits = 24;

// A G4 line equal to its reference is coded as one V0 code (a single 1 bit)
// per reference change and one for the line's end.  When all of them are in
// the bit buffer the line is taken at once: the reference stays the last
// line, as decoding it change by change would have made it (the reference's
// changes ascend strictly, so no V0 can fail).  False, with no code consumed,
// where the general path must decide.
inline bool RepeatLine(G4Decoder *d) {
  if (d->k >= 0 || d->nextState != 0 || d->endOfData || !d->useFastScan || d->debug != nullptr) return false;
  const INT need = d->lastLine->count - 2;
  if (need < 1 || need > kRepeatBits) return false;
  Refill(d);
  if ((~d->bitBuffer >> (32 - need)) != 0) return false;
  Consume(d, need);
  d->scanHint = 0;
  d->fastState = need & 1;
  d->currentLine++;  // a line buffer holding the last line holds this one too
  return true;
}

// After an all-white G4 line every following all-white line is a single V0
// code, a 1 bit: up to most of them are taken from the bit buffer at once,
// as that many RepeatLine calls would take them.  Answers how many.
inline INT TakeBlankLines(G4Decoder *d, INT most) {
  if (most <= 0 || d->lastLine->count != 3 || d->k >= 0 || d->nextState != 0 || d->endOfData || !d->useFastScan ||
      d->debug != nullptr)
    return 0;
  Refill(d);
  const uint32_t ones = ~d->bitBuffer;  // the bits behind the valid ones are 0
  INT m = ones == 0 ? 32 : __builtin_clz(ones);
  m = std::min(std::min(m, d->goodBits), most);
  if (m <= 0) return 0;
  Consume(d, m);
  // With the bit buffer emptied, each all-ones byte still in the stream's
  // buffer is eight more of them (in either bit order): counted there, byte
  // by byte, instead of through the bit buffer.
  IO::STREAM s = d->stream;
  if (d->goodBits == 0 && s != nullptr && s->bufferIndex < s->bufferInputSize) {
    const char *text = s->buffer->text;
    const CARD start = s->bufferIndex, end = s->bufferInputSize;
    CARD i = start;
    while (most - m >= 8 && i < end && static_cast<uint8_t>(text[i]) == 0xFF) {
      i++;
      m += 8;
    }
    s->bufferIndex = i;
    d->bytesRead += INT(i - start);
  }
  d->scanHint = 0;
  d->fastState = 1;
  d->currentLine += m;  // as in RepeatLine, a line buffer still holds the line
  gCounters.advanceCalls += m;
  return m;
}

void DecodeLine(G4Decoder *d);

// Advance, inline where lines are taken in a loop.
inline void NextLine(G4Decoder *d) {
  gCounters.advanceCalls++;
  if (!RepeatLine(d)) DecodeLine(d);
}

}  // namespace

void Advance(G4Decoder *d) { NextLine(d); }

namespace {

// The next line change by change: the fast paths, and the automaton where
// they stop.
void DecodeLine(G4Decoder *d) {
  const INT fs = d->fSize;
  Refill(d);
  if (d->k >= 0) {
    INT pad = DropFill(d);
    if (d->debug && pad != 0) Trace(d, "Advance pad: %d\n", pad);
  }
  if (d->debug) {
    if (d->currentLine == -1) {
      Trace(d, "Advance, [k: %d, sSize: %d, fSize: %d, useFastScan: %s, bitBuffer: ", d->k, d->sSize, d->fSize,
            d->useFastScan ? "TRUE" : "FALSE");
      TraceBits(d);
      Trace(d, ", goodBits: %d]\n", d->goodBits);
    }
    Trace(d, "(begin: %d, bitindex: %d\n", d->currentLine + 1, BitIndex(d) - d->goodBits);
  }
  INT state = d->nextState;
  d->nextState = 0;
  d->scanHint = 0;
  if (d->endOfData) return;
  // A line of no pixels takes no code, so the data of a zero-width image
  // holds no line: without this every line would decode from no bits, and
  // storing the image would never end.
  if (fs == 0) {
    d->endOfData = true;
    return;
  }
  TransitionList *nl = d->newLine;
  nl->count = 0;
  Push(nl, -1);
  if (d->bitBuffer == 0 && StreamEnded(d)) {
    if (d->debug) Trace(d, "eod(0):\n");
    d->endOfData = true;
    return;
  }
  INT a0 = -1;
  if (Peek(d, 8) == 0 || state > 1) {
    // the automaton from the start
  } else if (d->oneD) {
    a0 = FastScan1D(d, -1);
    state = d->fastState;
  } else if (d->useFastScan) {
    a0 = FastScan2D(d, -1, 0);
    state = d->fastState;
  }
  INT sum = 0;
  bool damaged = false;
  while (a0 < fs || state == kHHWhite || state == kHHBlack || state == kUnc) {
    Leaf *l = Lookup(d, state);
    if (l == nullptr) {
      LogError(d, "coding", d->goodBits);
      damaged = true;
      break;
    }
    if (l->action == kUtest) {
      Utest u = DoUtest(d, a0, state);
      if (u == Utest::kEndData) return;
      if (u == Utest::kEndLine) {
        damaged = a0 < fs;
        break;
      }
      continue;
    }
    sum += l->value;
    if (sum > (1 << 24)) sum = 1 << 24;  // endless make-up codes: the run is cut at the line's end anyway
    INT next = l->nextState;
    if (d->debug)
      Trace(d, "action: %s, j: %d, state: %s, val: %d\n", ActionName(l->action), a0, StateName(state), sum);
    if (d->oneD) {
      if (next == kWhite) next = kHWhite;
      if (next == kBlack) next = kHBlack;
    }
    const INT color = state & 1;
    const INT o = std::max(a0, 0);
    bool endLine = false;
    switch (l->action) {
      case kNull:
        break;
      case kEmit:
        RecordRun(d, color, o, o + sum);
        a0 = std::min(o + sum, fs);
        sum = 0;
        break;
      case kScan: {
        sum += ScanPos(d, a0, 1 - color) - o;
        if (sum < 0) {
          LogError(d, "backup", d->goodBits);
          sum = 0;
        }
        RecordRun(d, color, o, o + sum);
        a0 = std::min(o + sum, fs);
        sum = 0;
        if (d->useFastScan && !d->oneD && a0 < fs) {
          a0 = FastScan2D(d, a0, next & 1);
          next = d->fastState;
        }
        break;
      }
      case kPass: {
        INT b1 = ScanPos(d, a0, 1 - color);
        RecordRun(d, color, o, b1);
        INT b2 = ScanPos(d, b1, color);
        RecordRun(d, color, b1, b2);
        a0 = std::max(b2, o);
        sum = 0;
        break;
      }
      case kOne: {
        INT end = o + sum;
        sum = 0;
        if (end > fs) {
          RecordRun(d, 0, o, fs);
          d->nextState = kUncB1 - 1 + (end - fs);
          a0 = fs;
          endLine = true;
          break;
        }
        RecordRun(d, 0, o, end - 1);
        RecordRun(d, 1, end - 1, end);
        a0 = end;
        break;
      }
      case kZeros: {
        INT end = o + sum;
        sum = 0;
        if (end > fs) {
          RecordRun(d, 0, o, fs);
          d->nextState = kUncW1 - 1 + (end - fs);
          a0 = fs;
          endLine = true;
          break;
        }
        RecordRun(d, 0, o, end);
        a0 = end;
        break;
      }
      default:
        break;
    }
    state = next;
    if (endLine) break;
  }
  if (damaged && a0 < fs) SetColorAt(d, std::max(a0, 0), 0);  // the rest of a damaged line is white
  d->currentLine++;
  d->bufferValid = false;
  Push(nl, fs);
  Push(nl, fs);
  if (d->debug) {
    Trace(d, " end: %d, transitions:", d->currentLine);
    for (INT i = 1; i < nl->count - 2; i++) Trace(d, " %d", nl->entries[i]);
    Trace(d, ")\n");
  }
  d->newLine = d->lastLine;
  d->lastLine = nl;
}

}  // namespace


// ---------------------------------------------------------------------------
// Writing lines.  Bitmaps are big-endian bit streams of 32-bit words: a word
// of the field is made in a register with its first pixel most significant.

namespace {

void CheckField(G4Decoder *d, INT x0, INT x1) {
  if (x0 < 0 || x1 > d->fSize || x0 > x1) ZM_RaiseBoundsFault();
}

}  // namespace

namespace {

inline RasterOp::Word LoadWord(const RasterOp::Word *p) { return __builtin_bswap32(*p); }
inline void StoreWord(RasterOp::Word *p, RasterOp::Word v) { *p = __builtin_bswap32(v); }

// Sets (ones) or clears n > 0 bits from dst; the bits around them keep
// their values.
inline void FillField(RasterOp::BitAddress dst, uint64_t n, bool ones) {
  using RasterOp::Word;
  Word *w = dst.word;
  const uint64_t base = dst.bit;
  const uint64_t endBit = base + n;  // exclusive
  const uint64_t last = (endBit - 1) >> 5;
  const Word bg = ones ? ~Word{0} : 0;
  const Word fieldFirst = ~Word{0} >> base;
  const Word fieldLast = (endBit & 31) == 0 ? ~Word{0} : ~(~Word{0} >> (endBit & 31));
  if (last == 0) {
    StoreWord(w, (LoadWord(w) & ~(fieldFirst & fieldLast)) | (bg & fieldFirst & fieldLast));
    return;
  }
  StoreWord(w, (LoadWord(w) & ~fieldFirst) | (bg & fieldFirst));
  if (last > 1) std::memset(w + 1, ones ? 0xFF : 0x00, static_cast<size_t>(last - 1) * 4);
  StoreWord(w + last, (LoadWord(w + last) & ~fieldLast) | (bg & fieldLast));
}

// The bits from bit k (from the most significant) to the end of a word, as
// the word is stored: a change flips them.
constexpr std::array<RasterOp::Word, 32> MakeStoredTails() {
  std::array<RasterOp::Word, 32> t{};
  for (int k = 0; k < 32; k++) t[k] = __builtin_bswap32(~RasterOp::Word{0} >> k);
  return t;
}
constexpr std::array<RasterOp::Word, 32> kStoredTails = MakeStoredTails();

// The pixels [x0, x1) of lastLine, laid from bit dst.bit of dst.word on
// (replacing, 1 black, or 0 black when invert; or ORing the black ones in).
// The changes are taken in order and each flips the bits from its pixel to
// the end of its word in a register, kept in the byte order of memory (a
// colour word is the same either way, and the flipped bits come from a
// table), so that nothing is swapped; the word is stored after every change
// (a later change in it stores it again), so that dense lines run without a
// branch per word.  Words between two changes hold one colour.  The bits
// outside the field are put back at the end.
template <bool kOr>
void PutLine(G4Decoder *d, RasterOp::BitAddress dst, INT x0, INT x1, bool invert) {
  using RasterOp::Word;
  if (x1 <= x0) return;
  const TransitionList *ref = d->lastLine;
  if (ref == nullptr || ref->count < 3 || ref->entries[ref->count - 1] < x1) ZM_RaiseUnnamedError();
  const INT *e = ref->entries;
  const INT n = ref->count;
  if (n == 3 && e[1] >= x1) {
    // An all-white line: ORing changes nothing; replacing fills the field.
    if (!kOr) FillField(dst, static_cast<uint64_t>(x1 - x0), invert);
    return;
  }
  Word *w = dst.word;
  const uint64_t base = dst.bit;
  const uint64_t endBit = base + static_cast<uint64_t>(x1 - x0);  // exclusive
  const uint64_t last = (endBit - 1) >> 5;
  const Word fieldFirst = ~Word{0} >> base;
  const Word fieldLast = (endBit & 31) == 0 ? ~Word{0} : ~(~Word{0} >> (endBit & 31));
  const Word save0 = LoadWord(w), saveLast = LoadWord(w + last);
  // Replacing with invert stores every word complemented: the colour words
  // start complemented and each change flips bits, so the words come out
  // complemented without a step per store.
  const Word flip = (!kOr && invert) ? ~Word{0} : 0;
  // The changes up to x0 give the colour at x0 (the list ends with fSize,
  // which is at least x1).
  INT i = 1;
  while (i < n - 1 && e[i] <= x0) i++;
  Word black = ((i & 1) ? 0 : ~Word{0}) ^ flip;  // the colour since the last change, as stored
  // A change's bit in the field: its pixel plus off (32-bit arithmetic: a
  // line's bits fit).
  const uint32_t off = static_cast<uint32_t>(base) - static_cast<uint32_t>(x0);
  uint32_t wi = 0;
  Word acc = black;
  Word under = kOr ? w[0] : 0;  // word wi as it was, for ORing
  auto store = [&](size_t k, Word v, Word old) { w[k] = kOr ? old | v : v; };
  // Whole words of one colour (as stored), [from, to).
  auto fill = [&](uint64_t from, uint64_t to, Word colour) {
    if (kOr && colour == 0) return;
    if (to - from > 8) {
      std::memset(w + from, colour == 0 ? 0x00 : 0xFF, static_cast<size_t>(to - from) * 4);
      return;
    }
    for (uint64_t k = from; k < to; k++) w[k] = colour;
  };
  store(0, acc, under);
  // The changes inside the field: up to the first at or right of x1.
  const INT *p = e + i;
  // A whole line ends its changes at x1 (its end, fSize, twice): the
  // search's unforeseeable branches are left out then.
  const INT *const pend = e[n - 3] < x1 && x1 <= e[n - 2] ? e + (n - 2) : std::lower_bound(p, e + (n - 1), x1);
  // One change at x, the colour before it being colour.
  auto change = [&](INT x, Word colour) __attribute__((always_inline)) {
    const uint32_t pos = static_cast<uint32_t>(x) + off;
    const uint32_t wx = pos >> 5;
    if (__builtin_expect(wx > wi + 1, 0)) fill(wi + 1, wx, colour);
    const bool same = wx == wi;
    acc = same ? acc : colour;
    if (kOr) {
      const Word now = w[wx];
      under = same ? under : now;
    }
    wi = wx;
    acc ^= kStoredTails[pos & 31];
    store(wi, acc, under);
  };
  // Two changes a step, after which the colour is the same again.
  for (; pend - p >= 2; p += 2) {
    change(p[0], black);
    change(p[1], ~black);
  }
  if (p < pend) {
    change(p[0], black);
    black = ~black;
  }
  fill(wi + 1, last + 1, black);
  // The bits outside the field as they were.
  if (last == 0) {
    const Word m = fieldFirst & fieldLast;
    StoreWord(w, (LoadWord(w) & m) | (save0 & ~m));
  } else {
    StoreWord(w, (LoadWord(w) & fieldFirst) | (save0 & ~fieldFirst));
    StoreWord(w + last, (LoadWord(w + last) & fieldLast) | (saveLast & ~fieldLast));
  }
}

}  // namespace

void WriteLine(G4Decoder *d, RasterOp::BitAddress dst, INT x0, INT x1, BOOL invert) {
  gCounters.moveLineCalls++;
  CheckField(d, x0, x1);
  PutLine<false>(d, dst, x0, x1, invert);
}

void OrLine(G4Decoder *d, RasterOp::BitAddress dst, INT x0, INT x1) {
  gCounters.orBltCalls++;
  CheckField(d, x0, x1);
  PutLine<true>(d, dst, x0, x1, false);
}

namespace {

// A one-bit raster map of at least fSize samples on its first line, else
// the bounds fault.
RasterOp::BitAddress LineBufferAddress(G4Decoder *d) {
  ImagerSample::SampleMap m = d->lineBuffer;
  if (m->kind != ImagerSample::Kind::raster || m->bitsPerSample != 1 || m->box.max.s <= m->box.min.s ||
      int64_t(m->box.max.f) - m->box.min.f < d->fSize)
    ZM_RaiseBoundsFault();
  return m->base;
}

inline PureLines Pure(G4Decoder *d) { return d->pureLines; }

// Stored line i, or NIL when there is none.
REF StoredLine(G4Decoder *d, INT i) {
  PureLines p = Pure(d);
  if (i < 0 || i >= d->sSize || i >= p->length) return nullptr;
  return p->lines[i];
}

// Copies a stored pixel line's [x0, x1) to dst with a function.
void MovePixels(G4Decoder *d, const PixelLine *l, RasterOp::BitAddress dst, INT x0, INT x1,
                ImagerSample::Function function) {
  (void)d;
  if (x1 <= x0) return;
  RasterOp::BitAddress src{l->bits + x0 / 32, static_cast<CARD>(x0 % 32)};
  RasterOp::forwardOps[function & 7](dst, src, 0, 0, 1, static_cast<CARD>(x1 - x0));
}

void FillLineBufferFrom(G4Decoder *d, INT line, BOOL invert) {
  if (d->pureLines != nullptr) {
    if (line >= d->sSize) {
      d->endOfData = true;
      return;
    }
    d->endOfData = false;
    d->currentLine = line;
    d->bufferValid = false;
  } else {
    if (!d->everReset || line < d->currentLine) Reset(d);
    while (d->currentLine < line && !d->endOfData) Advance(d);
  }
  // The line is already there when it was written at the same place the
  // same way (a client may move the buffer from row to row of a map).
  ImagerSample::SampleMap m = d->lineBuffer;
  if (d->bufferValid && d->bufferMap == m && d->bufferBase.word == m->base.word && d->bufferBase.bit == m->base.bit &&
      d->bufferInverted == invert)
    return;
  RasterOp::BitAddress dst = LineBufferAddress(d);
  d->bufferValid = false;
  if (d->pureLines != nullptr) {
    REF stored = StoredLine(d, line);
    if (stored == nullptr) ZM_RaiseUnnamedError();
    if (ZM::IsType<PixelLine>(stored)) {
      MovePixels(d, static_cast<PixelLine *>(stored), dst, 0, d->fSize, invert ? 1 : 0);
    } else {
      d->lastLine = static_cast<TransitionList *>(stored);
      WriteLine(d, dst, 0, d->fSize, invert);
    }
  } else {
    WriteLine(d, dst, 0, d->fSize, invert);
  }
  d->bufferValid = true;
  d->bufferMap = m;
  d->bufferBase = dst;
  d->bufferInverted = invert;
}

struct RefSlot {
  REF ref;
};

void Append(PureLines p, REF line) {
  if (p->length == p->capacity) {
    const INT cap = p->capacity + p->capacity / 2 + 8;
    REF *lines = static_cast<REF *>(ZM_NewObject(sizeof(REF) * size_t(cap), ZM::TypeOf<RefSlot>()));
    if (p->length > 0) std::memcpy(lines, p->lines, sizeof(REF) * size_t(p->length));
    p->lines = lines;
    p->capacity = cap;
  }
  p->lines[p->length++] = line;
}

// The whole image into stored lines; the caller holds the monitor.
void InternalPure(G4Decoder *d) {
  if (d->pureLines != nullptr) return;
  gCounters.makePureCalls++;
  const INT limit = d->sSize < 0 ? INT32_MAX : d->sSize;
  if (d->debug) Trace(d, "InternalPure, fSize = %d\n", d->fSize);
  // Grown with the lines actually decoded: the line count may come from a document.
  PureLines p = ZM::New<PureLinesRep>();
  for (INT i = 0; i < limit; i++) {
    if (d->debug) Trace(d, "InternalPure, s = %d\n", i);
    if (!d->everReset || d->currentLine > i) Reset(d);
    while (d->currentLine < i && !d->endOfData) Advance(d);
    if (d->currentLine != i) break;
    const TransitionList *l = d->lastLine;
    if (int64_t(l->count) * 32 + 64 < d->fSize) {
      if (d->debug) Trace(d, "InternalPure, runs %d\n", l->count);
      TransitionList *c = ZM::New<TransitionList>();
      c->count = c->capacity = l->count;
      c->entries = ZM::NewUntraced<INT>(size_t(l->count));
      std::memcpy(c->entries, l->entries, sizeof(INT) * size_t(l->count));
      Append(p, c);
    } else {
      if (d->debug) Trace(d, "InternalPure, bits %d\n", d->fSize);
      PixelLine *px = ZM::New<PixelLine>();
      px->bits = ZM::NewUntraced<RasterOp::Word>(size_t(d->fSize + 31) / 32 + 1);
      WriteLine(d, {px->bits, 0}, 0, d->fSize, false);
      Append(p, px);
    }
    if (d->endOfData) break;
  }
  if (d->debug) Trace(d, "InternalPure, sSize = %d\n", p->length);
  d->sSize = p->length;
  d->pureLines = p;
  d->endOfData = false;
}

// Runs body under the decoder's monitor; the stream's end becomes "eof".
template <class Body>
void Locked(G4Decoder *d, Body body) {
  ZM::MonitorGuard g(d->lock);
  ZM::Catch([&] { body(); },
            [&](const ZM::Raised &r) {
              if (!r.Is(IO::EndOfStream)) return ZM::Reject();
              ErrorEOF(d);
              return ZM::UnwindWith(0);
            });
}

// ---------------------------------------------------------------------------
// The pixel-array class.

ImagerPixelArray::PixelArrayClass gClass = nullptr;
Atom::ATOM gErrorKey = nullptr, gBitIndexKey = nullptr;

G4Decoder *DecoderOf(ImagerPixelArray::PixelArray pa) {
  if (!ZM::IsType<G4Decoder>(pa->data)) ZM_RaiseUnnamedError();
  return static_cast<G4Decoder *>(pa->data);
}

constexpr INT kErrorsBeforeFailing = 20;

// A noted coding error goes to the Imager: a warning for the first 19, then
// the error.
void Report(G4Decoder *d) {
  if (d->error == nullptr) return;
  ImagerError::ErrorDesc desc{};
  INT count = 0;
  {
    ZM::MonitorGuard g(d->lock);
    if (d->error == nullptr) return;
    INT *bitIndex = ZM::New<INT>();
    *bitIndex = d->errorBitIndex;
    desc.code = ImagerError::ErrorCode::invalidCompressedSequence;
    desc.explanation = IO::PutFR(Rope::FromCString("Error in CCITT-G4 encoding %g near bit index %g"),
                                 IO::rope(d->error), IO::int_(d->errorBitIndex));
    desc.props = Atom::PutPropOnList(nullptr, gBitIndexKey, bitIndex);
    desc.props = Atom::PutPropOnList(desc.props, gErrorKey, d->error);
    d->error = nullptr;
    d->errorBitIndex = 0;
    count = ++d->errorCount;
  }
  if (count >= kErrorsBeforeFailing) ZM::Raise(ImagerError::Error, desc);
  ZM::RaiseSignal(ImagerError::Warning, desc);
}

// The common wrapper of the class's procedures.
template <class Body>
void WithDecoder(ImagerPixelArray::PixelArray pa, Body body) {
  G4Decoder *d = DecoderOf(pa);
  Locked(d, [&] { body(d); });
  Report(d);
}

CARD G4MaxSampleValue(ImagerPixelArray::PixelArray, INT) { return 1; }

void G4GetSamples(ImagerPixelArray::PixelArray pa, INT, INT s, INT f, ImagerSample::SampleBuffer buffer,
                  INT start, INT count) {
  WithDecoder(pa, [&](G4Decoder *d) {
    // At least one sample wide: a map of no samples is no raster to decode into.
    if (d->lineBuffer == nullptr)
      d->lineBuffer = ImagerSample::NewSampleMap({{0, 0}, {1, d->fSize > 0 ? d->fSize : 1}}, 1);
    FillLineBufferFrom(d, s, false);
    // A line the data does not reach: the buffer would show an older line.
    if (d->pureLines == nullptr ? d->currentLine != s : d->endOfData) LogError(d, "eoi", 0);
    const SFVec min = d->lineBuffer->box.min;
    ImagerSample::GetSamples(d->lineBuffer, {min.s, min.f + f}, {0, 1}, buffer, start, count);
  });
}

// Positions the decoder at line s; false at the end of the image.
bool Position(G4Decoder *d, INT s) {
  if (d->pureLines != nullptr) {
    if (s >= d->sSize) {
      d->endOfData = true;
      return false;
    }
    d->endOfData = false;
    d->currentLine = s;
    d->bufferValid = false;
    return true;
  }
  if (!d->everReset || s < d->currentLine) Reset(d);
  while (d->currentLine < s && !d->endOfData) Advance(d);
  return d->currentLine == s;
}

// Clears width bits on each of n lines of the raster map dst, the first from
// bit at of its storage.  Where the lines' fields abut (no whole word
// between them, none shared) they are cleared together, a few dozen lines a
// time, and the bits before each field and after it are put back: one long
// fill stores whole cache lines without reading them first.
void ClearLines(ImagerSample::SampleMap dst, uint64_t at, INT n, uint64_t width) {
  using RasterOp::Word;
  const uint64_t pitch = uint64_t(dst->bitsPerLine);
  const uint64_t b0 = at & 31, words = (b0 + width + 31) >> 5;
  if (n < 2 || (pitch & 31) != 0 || words != pitch >> 5 || words < 2) {
    for (INT j = 0; j < n; j++, at += pitch)
      FillField({dst->base.word + at / 32, static_cast<CARD>(at % 32)}, width, false);
    return;
  }
  const uint64_t endBit = (b0 + width) & 31;
  const Word keepHead = b0 == 0 ? 0 : ~(~Word{0} >> b0);
  const Word keepTail = endBit == 0 ? 0 : ~Word{0} >> endBit;
  constexpr INT kChunk = 64;
  Word head[kChunk], tail[kChunk];
  Word *const w = dst->base.word + at / 32;
  for (INT r = 0; r < n; r += kChunk) {
    const INT m = std::min(kChunk, n - r);
    Word *const c = w + size_t(r) * words;
    if (keepHead != 0)
      for (INT j = 0; j < m; j++) head[j] = LoadWord(c + size_t(j) * words) & keepHead;
    if (keepTail != 0)
      for (INT j = 0; j < m; j++) tail[j] = LoadWord(c + size_t(j + 1) * words - 1) & keepTail;
    std::memset(c, 0, size_t(m) * words * sizeof(Word));
    if (keepHead != 0)
      for (INT j = 0; j < m; j++) StoreWord(c + size_t(j) * words, head[j]);
    if (keepTail != 0)
      for (INT j = 0; j < m; j++) StoreWord(c + size_t(j + 1) * words - 1, tail[j]);
  }
}

// Lines straight from the change lists into a one-bit raster map; false at
// the end of the image.
bool DirectTransfer(G4Decoder *d, INT s, INT f, ImagerSample::SampleMap dst, SFVec dstMin, SFVec size,
                    bool orIn) {
  const SFBox b = dst->box;
  if (dstMin.s < b.min.s || dstMin.f < b.min.f || int64_t(dstMin.s) + size.s > b.max.s ||
      int64_t(dstMin.f) + size.f > b.max.f || f < 0 || int64_t(f) + size.f > d->fSize || size.s < 0 || size.f < 0)
    ZM_RaiseBoundsFault();
  const uint64_t first = uint64_t(dst->base.bit) + uint64_t(int64_t(dstMin.s - b.min.s) * dst->bitsPerLine) +
                         uint64_t(dstMin.f - b.min.f);
  for (INT r = 0; r < size.s; r++) {
    const uint64_t bit = first + uint64_t(int64_t(r) * dst->bitsPerLine);
    RasterOp::BitAddress a{dst->base.word + bit / 32, static_cast<CARD>(bit % 32)};
    if (d->pureLines != nullptr) {
      REF stored = StoredLine(d, s + r);
      if (stored == nullptr) return false;
      if (ZM::IsType<PixelLine>(stored)) {
        MovePixels(d, static_cast<PixelLine *>(stored), a, f, f + size.f, orIn ? 4 : 0);
        continue;
      }
      d->lastLine = static_cast<TransitionList *>(stored);
      d->currentLine = s + r;
    } else if (r > 0) {
      NextLine(d);
      if (d->currentLine != s + r) return false;
    }
    if (d->lastLine->count == 3) {
      // An all-white line (-1, fSize, fSize), and the all-white lines
      // right behind it, taken at once.
      INT lines = 1;
      if (d->pureLines == nullptr)
        for (INT more; (more = TakeBlankLines(d, size.s - r - lines)) > 0;) lines += more;
      if (orIn) {
        gCounters.orBltCalls += lines;
      } else {
        gCounters.moveLineCalls += lines;
        ClearLines(dst, first + uint64_t(int64_t(r) * dst->bitsPerLine), lines, static_cast<uint64_t>(size.f));
      }
      r += lines - 1;
      continue;
    }
    if (orIn) {
      OrLine(d, a, f, f + size.f);
    } else {
      WriteLine(d, a, f, f + size.f, false);
    }
  }
  return true;
}

void G4Transfer(ImagerPixelArray::PixelArray pa, INT, INT s, INT f, ImagerSample::SampleMap dst, SFVec dstMin,
                SFVec size, ImagerSample::Function function) {
  WithDecoder(pa, [&](G4Decoder *d) {
    if (size.s <= 0 || size.f <= 0) return;
    bool image = Position(d, s);
    if (image && dst->kind == ImagerSample::Kind::raster && dst->bitsPerSample == 1 &&
        (function == 0 || function == 4)) {
      image = DirectTransfer(d, s, f, dst, dstMin, size, function == 4);
    } else if (image) {
      ImagerSample::SampleMap scratch = ImagerSample::ObtainScratchMap({{0, 0}, {1, d->fSize}}, 1);
      ZM::Cleanup release([&] {
        ImagerSample::ReleaseScratchMap(scratch);
        d->lineBuffer = nullptr;
        d->bufferValid = false;
      });
      d->lineBuffer = scratch;
      d->bufferValid = false;
      for (INT i = 0; i < size.s && image; i++) {
        FillLineBufferFrom(d, s + i, false);
        if (d->endOfData || (d->pureLines == nullptr && d->currentLine != s + i)) {
          image = false;
          break;
        }
        ImagerSample::BasicTransfer(dst, scratch, {dstMin.s + i, dstMin.f}, {0, f}, {1, size.f}, function);
      }
    }
    if (!image) LogError(d, "eoi", 0);
  });
}

ImagerPixelArray::PixelArray G4Copy(ImagerPixelArray::PixelArray pa) {
  WithDecoder(pa, [&](G4Decoder *d) { InternalPure(d); });
  pa->immutable = true;
  return pa;
}

void Start() {
  gErrorKey = Atom::MakeAtom(Rope::FromCString("ccittg4error"));
  gBitIndexKey = Atom::MakeAtom(Rope::FromCString("bitIndex"));
  gClass = ImagerPixelArrayPrivate::NewClass(Atom::MakeAtom(Rope::FromCString("ZenthCCITT4")), &G4MaxSampleValue,
                                             nullptr, &G4GetSamples, &G4Transfer, &G4Copy);
  CCITTFaxTables::GetRunTab(0, 0);
}
ZM::LazyStart gStart{&Start};

// The dump's text goes to a stream.
class StreamSink final : public CCITTFax::ByteSink {
 public:
  explicit StreamSink(IO::STREAM s) : s_(s) {}
  void PutBlock(const uint8_t *bytes, size_t count) override {
    for (size_t i = 0; i < count; i++) IO::PutChar(s_, static_cast<CHAR>(bytes[i]));
  }

 private:
  IO::STREAM s_;
};

}  // namespace

void FillLineBuffer(G4Decoder *d, INT line, BOOL invert) {
  if (d->lineBuffer == nullptr) return;
  if (line < 0) ZM_RaiseBoundsFault();
  FillLineBufferFrom(d, line, invert);
}

void MakePure(G4Decoder *d) {
  Locked(d, [&] { InternalPure(d); });
}

void Close(G4Decoder *d) {
  ZM::MonitorGuard g(d->lock);
  d->stream = nullptr;
}

ImagerPixelArray::PixelArray G4PixelArrayFromData(G4Decoder *d, INT sSize, INT fSize) {
  gStart.Ensure();
  if (sSize < 0 || fSize < 0) ZM_RaiseBoundsFault();
  return ImagerPixelArrayPrivate::New(gClass, d, false, 1, sSize, fSize, nullptr);
}

void DumpRoots(IO::STREAM out, BOOL reset) {
  if (out == nullptr) return;
  StreamSink sink(out);
  G4DecodingTrees::DumpRoots(&sink, reset);
}

}  // namespace PixelArrayCCITTG4Private

namespace PixelArrayCCITTG4 {

ImagerPixelArray::PixelArray G4PixelArrayFromStream(IO::STREAM stream, INT sSize, INT fSize) {
  using namespace PixelArrayCCITTG4Private;
  return G4PixelArrayFromData(FromStream(stream, fSize), sSize, fSize);
}

}  // namespace PixelArrayCCITTG4

namespace PixelArrayCCITTG4Extras {

using PixelArrayCCITTG4Private::G4Decoder;

BOOL ConsumeEndOfBlock(G4Decoder *d) {
  ZM::MonitorGuard g(d->lock);
  if (d->stream == nullptr) return false;
  const INT len = d->k > 0 ? 13 : 12;
  const INT limit = d->k < 0 ? 2 : 6;
  bool ended = ZM::Catches(IO::EndOfStream, [&] {
    for (INT i = 0; i < limit; i++) {
      // Read only as far as the valid bits may still begin an end-of-line
      // code, so that the stream is left right behind the block.
      for (;;) {
        if (d->goodBits >= len) break;
        // all 0 so far, or the whole code but its tag bit
        bool prefix = d->bitBuffer == 0 || (d->goodBits >= 12 && d->bitBuffer == (1u << 20));
        if (!prefix || IO::EndOf(d->stream)) break;
        uint8_t b = static_cast<uint8_t>(IO::GetChar(d->stream));
        d->bytesRead++;
        uint32_t v = d->highBitFirst ? b : PixelArrayCCITTG4Private::kReverse[b];
        d->bitBuffer |= v << (24 - d->goodBits);
        d->goodBits += 8;
      }
      if (d->goodBits < len || (d->bitBuffer >> 20) != 1) break;
      if (d->k > 0) d->oneD = ((d->bitBuffer >> 19) & 1) != 0;
      d->bitBuffer = d->bitBuffer << len;
      d->goodBits -= len;
    }
  });
  if (ended) PixelArrayCCITTG4Private::ErrorEOF(d);
  return !ended;
}

void GiveBackUnread(G4Decoder *d, BOOL skipZeros) {
  ZM::MonitorGuard g(d->lock);
  IO::STREAM src = d->stream;
  INT m = d->goodBits % 8;
  if (m > 0) {
    d->bitBuffer = m >= 32 ? 0 : d->bitBuffer << m;
    d->goodBits -= m;
  }
  INT bytes = d->goodBits / 8;
  uint8_t held[4];
  for (INT i = 0; i < bytes && i < 4; i++) {
    uint8_t b = static_cast<uint8_t>(d->bitBuffer >> (24 - 8 * i));
    held[i] = d->highBitFirst ? b : PixelArrayCCITTG4Private::kReverse[b];
  }
  if (bytes > 4) bytes = 4;
  INT first = 0;
  if (skipZeros)
    while (first < bytes && held[first] == 0) first++;
  // Past the end of the stream the decoder reads zero bytes that never came
  // from it: trailing zeros are not given back then.
  bool ended = src == nullptr || (src->bufferIndex >= src->bufferInputSize && IO::EndOf(src));
  INT last = bytes;
  if (ended)
    while (last > first && held[last - 1] == 0) last--;
  INT back = last - first;
  d->bitBuffer = 0;
  d->goodBits = 0;
  if (src == nullptr) return;
  if (back > 0) {
    CARD want = static_cast<CARD>(back);
    if (src->bufferIndex >= want) {
      src->bufferIndex -= want;
    } else {
      INT at = -1;
      ZM::Catch([&] { at = IO::GetIndex(src); },
                [&](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
      if (at >= back)
        ZM::Catch([&] { IO::SetIndex(src, at - back); },
                  [&](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
    }
    return;
  }
  if (!skipZeros) return;
  // Everything held was zero: go on skipping zero bytes of the stream.
  while (src->bufferIndex < src->bufferInputSize || !IO::EndOf(src)) {
    if (src->bufferIndex >= src->bufferInputSize) (void)IO::PeekChar(src);
    if (src->bufferIndex >= src->bufferInputSize) break;
    if (src->buffer->text[src->bufferIndex] != 0) break;
    src->bufferIndex++;
  }
}

void ApplyOptionWord(FilterOptions &o, Rope::ROPE a) {
  bool negated = false;
  INT at = 0, len = Rope::Size(a);
  for (; at < len; at++) {
    CHAR c = Rope::Fetch(a, at);
    if (c == '~') {
      negated = !negated;
    } else if (c != ' ') {
      break;
    }
  }
  Rope::ROPE rest = Rope::Substr(a, at);
  if (Rope::Size(rest) == 0) return;
  auto is = [&](const char *p) { return Rope::Match(Rope::FromCString(p), rest, false); };
  if (is("pu*")) {
    o.pure = !negated;
  } else if (is("fa*")) {
    o.fast = !negated;
  } else if (is("de*")) {
    o.debug = !negated;
  } else if (is("in*") && !negated) {
    o = FilterOptions{};
  }
}

void PutOptions(IO::STREAM out, const FilterOptions &o) {
  IO::PutF(out, Rope::FromCString("Options are: debug = %g"), IO::boolean(o.debug));
  IO::PutF(out, Rope::FromCString(", fast = %g"), IO::boolean(o.fast));
  IO::PutF(out, Rope::FromCString(", pure = %g"), IO::boolean(o.pure));
  IO::PutChar(out, '\n');
}

}  // namespace PixelArrayCCITTG4Extras

extern "C" void ZM_install_PixelArrayCCITTG4Impl() {
  ZM::DeclareProgram("PixelArrayCCITTG4Impl",
                     {"PixelArrayCCITTG4", "PixelArrayCCITTG4Extras", "PixelArrayCCITTG4Private"});
}
// The tables and the pixel-array class are made at start; the decoding trees
// on first need.
extern "C" void ZM_run_PixelArrayCCITTG4Impl() { PixelArrayCCITTG4Private::gStart.Ensure(); }
