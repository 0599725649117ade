// The byte-run codec.  Compress chooses its commands greedily: a zero run, a
// copy from distance1, a copy from distance2 (the first distance whose first
// byte matches), else literals up to the next pair of bytes that would start
// one of those.  Expand checks every command against both buffers' ends
// before it moves a byte.

#include "ByteCompress.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "ZMDeclare.h"

namespace ByteCompress {

namespace {

inline uint32_t Word4(const uint8_t *p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Writes the prefix bytes of length and its command byte (op in the top 3
// bits); answers the index of the command byte.
INT Emit(uint8_t *dst, INT &d, CARD op, int64_t length) {
  while (length > 32) {
    dst[d++] = uint8_t(0x80u | CARD(length & 31));
    length >>= 5;
  }
  dst[d] = uint8_t((op << 5) | CARD(length - 1));
  return d++;
}

// The number of zero bytes from i on, to the exact end.
INT ZeroRun(const uint8_t *s, INT i, INT end) {
  INT p = i;
  while (p < end && (p & 3) != 0 && s[p] == 0) p++;
  if (p < end && (p & 3) == 0) {
    while (p + 8 <= end && Word4(s + p) == 0 && Word4(s + p + 4) == 0) p += 8;
    while (p + 4 <= end && Word4(s + p) == 0) p += 4;
  }
  while (p < end && s[p] == 0) p++;
  return p - i;
}

// The number of positions p from i on with s[p] = s[p - dist] (s[i] is
// known to match), to the exact end.  For a distance that is a multiple of
// 4 with at least five bytes after i, the second byte is compared alone and
// the rest in aligned words, the bytes after the last whole word alone.
INT CopyRun(const uint8_t *s, INT i, INT end, INT dist) {
  INT p = i + 1;
  if ((dist & 3) == 0 && end - i - 1 >= 5) {
    if (s[p] != s[p - dist]) return 1;
    p++;
    while ((p & 3) != 0 && s[p] == s[p - dist]) p++;
    if ((p & 3) != 0) return p - i;
    while (p + 4 <= end) {
      if (Word4(s + p) != Word4(s + p - dist)) {
        while (s[p] == s[p - dist]) p++;
        return p - i;
      }
      p += 4;
    }
  }
  while (p < end && s[p] == s[p - dist]) p++;
  return p - i;
}

// Commands move a few bytes each; these move exactly n bytes without a
// library call below 64, with two overlapping stores of the widest size
// that fits instead of a loop over the last bytes.  Move reads all W bytes
// before it stores any, in 16-byte blocks held in registers.
template <size_t W>
inline void Move(uint8_t *d, const uint8_t *s) {
  static_assert(W == 4 || W == 8 || W % 16 == 0);
  if constexpr (W % 16 == 0) {
    typedef uint8_t Block __attribute__((vector_size(16)));
    Block t[W / 16];
    for (size_t k = 0; k < W / 16; k++) std::memcpy(&t[k], s + 16 * k, 16);
    for (size_t k = 0; k < W / 16; k++) std::memcpy(d + 16 * k, &t[k], 16);
  } else {
    uint8_t t[W];
    std::memcpy(t, s, W);
    std::memcpy(d, t, W);
  }
}
inline void ZeroBytes(uint8_t *p, INT n) {
  static const uint8_t zeros[16] = {};
  if (n >= 16) {
    if (n > 64) {
      std::memset(p, 0, size_t(n));
      return;
    }
    for (INT k = 16; k < n; k += 16) Move<16>(p + k - 16, zeros);
    Move<16>(p + n - 16, zeros);
  } else if (n >= 8) {
    Move<8>(p, zeros);
    Move<8>(p + n - 8, zeros);
  } else if (n >= 4) {
    Move<4>(p, zeros);
    Move<4>(p + n - 4, zeros);
  } else if (n > 0) {
    p[0] = 0;
    p[n >> 1] = 0;
    p[n - 1] = 0;
  }
}
// n > 0 bytes from s to d, front to back in 16-byte steps: s may lie 16 or
// more bytes before d (each step reads only bytes already written).
inline void CopyBytes(uint8_t *d, const uint8_t *s, INT n) {
  if (n >= 16) {
    if (n > 64 && s + n <= d) {
      std::memcpy(d, s, size_t(n));
      return;
    }
    for (INT k = 16; k < n; k += 16) Move<16>(d + k - 16, s + k - 16);
    Move<16>(d + n - 16, s + n - 16);
  } else if (n >= 8) {
    Move<8>(d, s);
    Move<8>(d + n - 8, s + n - 8);
  } else if (n >= 4) {
    Move<4>(d, s);
    Move<4>(d + n - 4, s + n - 4);
  } else {
    d[0] = s[0];
    d[n >> 1] = s[n >> 1];
    d[n - 1] = s[n - 1];
  }
}
// n > 0 bytes at d copied from dist bytes back, the copy repeating a pattern
// where n > dist.
inline void CopyBack(uint8_t *d, INT n, INT dist) {
  if (dist >= 16) {
    if (n <= 64 || n <= dist) {
      CopyBytes(d, d - dist, n);
      return;
    }
    for (INT left = n; left > 0;) {
      const INT c = std::min(left, dist);
      std::memcpy(d, d - dist, size_t(c));
      d += c;
      left -= c;
    }
  } else if (dist == 1) {
    std::memset(d, d[-1], size_t(n));
  } else {
    for (INT k = 0; k < n; k++) d[k] = d[k - dist];
  }
}

}  // namespace

void Compress(State &st) {
  st.error = kOk;
  const uint8_t *s = st.src;
  uint8_t *dst = st.dst;
  const INT end = st.srcEnd;
  INT i = st.srcIndex, d = st.dstIndex;
  if (int64_t(d) + 4 >= st.dstLimit) {
    st.error = kFull;
    return;
  }
  const INT d1 = st.distance1 > 0 ? st.distance1 : end;
  const INT d2 = st.distance2 > 0 ? st.distance2 : end;
  const INT dMax = std::max(d1, d2);
  INT prev = -1;  // the previous command byte's index; none: not mergeable
  while (i < end) {
    const INT room = st.dstLimit - d;
    if (room < 8) {
      st.error = kFull;
      break;
    }
    if (s[i] == 0) {
      INT n = ZeroRun(s, i, end);
      prev = Emit(dst, d, 0, n);
      i += n;
    } else if (i >= d1 && s[i - d1] == s[i]) {
      INT n = CopyRun(s, i, end, d1);
      prev = Emit(dst, d, 1, n);
      i += n;
    } else if (i >= d2 && s[i - d2] == s[i]) {
      INT n = CopyRun(s, i, end, d2);
      prev = Emit(dst, d, 2, n);
      i += n;
    } else {
      INT p = i + 1;
      for (; p < end; p++) {
        const uint8_t a = s[p - 1], b = s[p];
        if ((a | b) == 0) break;
        if (p > d1 && a == s[p - 1 - d1] && b == s[p - d1]) break;
        if (p > dMax && a == s[p - 1 - d2] && b == s[p - d2]) break;
      }
      INT n = p < end ? p - 1 - i : end - i;
      // Near the limit the run is cut to what leaves room for its command
      // bytes; a run shorter than that stays whole.
      if (n + 12 >= room) n = std::min(n, room - 7);
      const CARD prevByte = prev >= 0 ? dst[prev] : 0x60u;
      if (n <= 4 && (prevByte >> 5) <= 2 && (prevByte & 31u) < 8) {
        dst[prev] = uint8_t((((prevByte >> 5) + 5) << 5) | ((prevByte & 31u) << 2) | CARD(n - 1));
        prev = -1;
      } else {
        prev = -1;
        Emit(dst, d, 3, n);
      }
      std::memcpy(dst + d, s + i, size_t(n));
      d += n;
      i += n;
    }
  }
  st.srcIndex = i;
  st.dstIndex = d;
}

namespace {

// One command read from s[i] on, prefix bytes included, nothing written: its
// run, literal count and op, and the index after its literals (which may lie
// past the input's end).  kMalformed for a seventh prefix or input ending
// after a prefix.
struct Command {
  int64_t run, literals;
  CARD op;
  int64_t next;
};
inline INT Parse(const uint8_t *s, INT i, INT end, Command &c) {
  CARD b = s[i];
  INT at = i + 1;
  int64_t prefix = 0;
  INT shift = 0;
  while ((b >> 5) == 4) {
    if (shift + 5 > 31) return kMalformed;
    prefix += int64_t(b & 31u) << shift;
    shift += 5;
    if (at >= end) return kMalformed;
    b = s[at++];
  }
  const CARD g = b & 31u;
  if (b < 0xA0u) {
    c.run = prefix + (int64_t(g + 1) << shift);
    c.literals = 0;
    if (b >= 0x60u) {
      c.literals = c.run;
      c.run = 0;
    }
  } else {
    c.run = prefix + (int64_t((g >> 2) + 1) << shift);
    c.literals = (g & 3u) + 1;
  }
  c.op = b >> 5;
  c.next = at + c.literals;
  return kOk;
}

// The fast moves take one command without prefix, or a zero run or copy
// without prefix together with the literal run (op 3) that follows it, as
// one word: output bytes (bits 0-7), run (8-15), input bytes taken
// (16-23), bit 24 for a run of zeros, bit 25 when the literals start two
// bytes in (a pair), the run's distance number (0 zeros, 1, 2) in bits
// 28-29, bit 30 on a run that takes the literal run after it.  Bit 31
// marks what the fast moves do not take: a prefix byte, and in the tables
// for distances that may not move fixed blocks, copies from them.  Expand
// puts the distance of a copy above these 32 bits in its own words.
constexpr CARD kFromZeros = 1u << 24, kPaired = 1u << 25, kPairs = 1u << 30, kSlow = 1u << 31;
struct WordTables {
  CARD w[4][256];  // by distances that may move fixed blocks: bit 0 distance1, bit 1 distance2
  CARD next[256];  // what a literal run adds to the run before it
  constexpr WordTables() : w{}, next{} {
    for (CARD t = 0; t < 4; t++)
      for (CARD b = 0; b < 256; b++) {
        const CARD op = b >> 5, g = b & 31u;
        CARD run = 0, literals = 0, from = 0;
        if (op == 4) {
          w[t][b] = kSlow;
          continue;
        }
        if (op < 3) run = g + 1, from = op;
        else if (op == 3) literals = g + 1;
        else run = (g >> 2) + 1, literals = (g & 3u) + 1, from = op - 5;
        const bool slow = from != 0 && (t >> (from - 1) & 1) == 0;
        w[t][b] = (run + literals) | run << 8 | (literals + 1) << 16 | (from == 0 ? kFromZeros : 0) | from << 28 |
                  (slow ? kSlow : op < 3 ? kPairs : 0);
      }
    for (CARD b = 0x60; b < 0x80; b++) next[b] = (b - 0x5F) | (b - 0x5E) << 16 | kPaired;
  }
};
constexpr WordTables kWords;
inline size_t Out(CARD w) { return w & 0xFFu; }
inline size_t Run(CARD w) { return (w >> 8) & 0xFFu; }
inline size_t In(CARD w) { return (w >> 16) & 0xFFu; }
inline size_t From(CARD w) { return (w >> 28) & 3u; }

template <size_t N>
struct Vec {
  typedef uint8_t U __attribute__((vector_size(N)));
  typedef int8_t S __attribute__((vector_size(N)));
};
// The input bytes taken by the command at each of N bytes, as the fast
// moves take it (1 for a prefix byte), from those bytes and the next N: 1
// for a run, plus g + 1 for op 3, plus (g & 3) + 1 for ops 5-7; a run
// followed by op 3 takes that one too.
template <size_t N>
__attribute__((always_inline)) inline void Steps(const uint8_t *s, uint8_t *step) {
  typedef typename Vec<N>::U U;
  typedef typename Vec<N>::S S;
  U b, c;
  std::memcpy(&b, s, N);
  std::memcpy(&c, s + 1, N);
  const U op3 = U((b & 0xE0) == 0x60), high = U(S(b ^ 0x80) > 0x1F);  // op 3; op 5-7
  const U runs = U(S(b ^ 0x80) < S(U(U{} + 0x60) ^ 0x80));           // op 0-2
  const U nextOp3 = U((c & 0xE0) == 0x60) & runs;
  const U t = (b & ((op3 & 31) | (high & 3))) + 1 - (op3 | high) + (((c & 31) + 2) & nextOp3);
  std::memcpy(step, &t, N);
}
// 32 bytes from s to d, all read before any is stored.
template <size_t N>
__attribute__((always_inline)) inline void Move32(uint8_t *d, const uint8_t *s) {
  typename Vec<N>::U t[32 / N];
  for (size_t k = 0; k < 32 / N; k++) std::memcpy(&t[k], s + N * k, N);
  for (size_t k = 0; k < 32 / N; k++) std::memcpy(d + N * k, &t[k], N);
}

// A checked command to be written exactly: its run, its literal count, the
// input bytes it takes (its literals last) and where its run comes from (0
// zeros, 1 distance1, 2 distance2).
struct Exact {
  INT run, literals, in, from;
};

// Writes a checked command exactly from i and d on; answers both positions
// after it.  room is how many bytes from d on the commands after it write
// again: short zero runs and literal runs then move fixed blocks too, as far
// as the input lasts.  Out of line, so that the loop below keeps its
// positions in registers.
struct Ends {
  const uint8_t *i;
  uint8_t *d;
};
__attribute__((noinline)) Ends WriteExactAt(Exact p, const uint8_t *i, uint8_t *d, const INT *dist, size_t room,
                                           const uint8_t *inEnd) {
  alignas(32) static const uint8_t zeros[32] = {};
  if (p.run > 0) {
    if (p.from == 0 && p.run <= 128 && room >= 128) {
      for (INT k = 0; k < 128; k += 32) Move32<16>(d + k, zeros);
    } else if (p.from == 0) {
      ZeroBytes(d, p.run);
    } else {
      CopyBack(d, p.run, dist[p.from]);
    }
  }
  d += p.run;
  i += p.in;
  if (p.literals > 0) {
    const uint8_t *l = i - p.literals;
    if (p.literals <= 64 && room >= size_t(p.run) + 64 && l + 64 <= inEnd) {
      Move32<16>(d, l);
      Move32<16>(d + 32, l + 32);
    } else {
      CopyBytes(d, l, p.literals);
    }
    d += p.literals;
  }
  return {i, d};
}
inline void WriteExact(const Exact &p, const uint8_t *&i, uint8_t *&d, const INT *dist, size_t room = 0,
                       const uint8_t *inEnd = nullptr) {
  const Ends r = WriteExactAt(p, i, d, dist, room, inEnd);
  i = r.i;
  d = r.d;
}
inline Exact ExactOf(CARD v) {
  return {INT(Run(v)), INT(Out(v) - Run(v)), INT(In(v)), INT(From(v))};
}

// Commands while 34 input bytes and 64 bytes of room remain.  A scan runs
// kLag words ahead of the writing: it checks each command (kind, lengths,
// distance, both buffers' ends) and puts it in a ring, taking commands
// without a prefix through table words and the input bytes each takes from
// a step table made N bytes at once.  Each written word that has no prefix
// and a run from zeros or from 32 or more bytes back moves a fixed 32 bytes
// for its run and 32 for its literals, its own lengths only advancing the
// positions, when what it writes past its end stays before the end of the
// commands already checked; the commands after it then write those bytes
// again.  Any other command, or one too near that end, is written exactly,
// as is every command left when the scan stops at one it does not take (an
// error, or too little of either buffer left), which the caller then
// decodes alone.  So nothing after the last command is written.
constexpr INT kLag = 8, kRing = 16, kSteps = 4096, kWaitSteps = 256;

// Checks the command at s[j], prefix bytes included, and puts it in the
// ring at slot as an exact one; false when it is not taken.
inline bool ScanExact(const uint8_t *s, INT j, INT end, INT e, INT limit, const INT *dist, uint64_t *q, Exact *ex,
                      INT slot) {
  Command cmd;
  if (Parse(s, j, end, cmd) != kOk || int64_t(e) + cmd.run + cmd.literals > limit || cmd.next > end) return false;
  const CARD op = cmd.op;
  const INT from = op == 0 || op == 3 || op == 5 ? 0 : (op == 1 || op == 6) ? 1 : 2;
  if (from != 0 && (dist[from] <= 0 || dist[from] > e)) return false;
  ex[slot] = {INT(cmd.run), INT(cmd.literals), INT(cmd.next - j), from};
  q[slot] = kSlow;
  return true;
}

template <size_t N>
__attribute__((always_inline)) inline void Queued(const uint8_t *s, INT &srcIndex, INT end, uint8_t *dst,
                                                  INT &dstIndex, INT limit, INT dist1, INT dist2) {
  if (end - srcIndex < 35 || limit - dstIndex < 65) return;
  alignas(32) static const uint8_t zeros[32] = {};
  const INT dist[3] = {0, dist1, dist2};
  const uint8_t *i = s + srcIndex;
  uint8_t *d = dst + dstIndex;
  uint64_t q[kRing];
  Exact ex[kRing];
  uint8_t step[kSteps];
  // This call's table words: a command byte's word with, above it, the
  // distance its run is copied from (0 for zeros and literals); then what
  // a literal run adds to the run before it.
  uint64_t words[512];
  for (CARD b = 0; b < 256; b++) words[256 + b] = kWords.next[b];
  CARD wordsFor = 4;  // the distances the words are made for
  const uint8_t *j = i;  // the scan's positions: everything before them is checked
  uint8_t *e = d;
  const uint8_t *jStop = j;  // the step table covers the input up to it
  uintptr_t stepOff = 0;     // a byte's step is at its address + stepOff
  const uint8_t *const jLast = s + (end - 34);
  uint8_t *const eLast = dst + (limit - 64);
  // The ring starts with kLag empty words (nothing made, nothing taken),
  // so the writing runs kLag words behind from the first.
  for (INT k = 0; k < kLag; k++) q[k] = 0;
  size_t n = kLag;     // words in the ring so far
  size_t nCheck = n;   // the scan looks at both ends again at this count
  for (;;) {
    if (n == nCheck) {
      if (e > eLast) break;
      if (jStop - j < 34) {
        if (j > jLast) break;
        const INT made = INT(e - dst);
        const CARD t = CARD(dist1 >= 32 && dist1 <= made) | CARD(dist2 >= 32 && dist2 <= made) << 1;
        // While a distance's copies still wait for enough output to move
        // fixed blocks, windows stay short so that the words are made again
        // soon after it is there.
        const bool waiting =
            (dist1 >= 32 && dist1 > made && dist1 < limit) || (dist2 >= 32 && dist2 > made && dist2 < limit);
        const INT groups = INT(std::min<std::ptrdiff_t>(waiting ? kWaitSteps : kSteps, s + end - 1 - j) / INT(N));
        // The input of the window after this one is asked for meanwhile
        // (a prefetch does not fault past the input's end).
        for (INT k = 0; k < groups; k++) {
          Steps<N>(j + N * k, step + N * k);
          if ((k & (64 / N - 1)) == 0) __builtin_prefetch(j + N * k + kSteps);
        }
        stepOff = uintptr_t(step) - uintptr_t(j);
        jStop = std::min(j + N * groups, jLast + 1);
        if (t != wordsFor) {
          wordsFor = t;
          for (CARD b = 0; b < 256; b++) {
            const CARD w = kWords.w[t][b];
            words[b] = w | ((w & (kSlow | kFromZeros)) ? 0 : uint64_t(CARD(dist[From(w)])) << 32);
          }
        }
      }
      // Each word takes at most 34 input and makes 64 output bytes.
      nCheck = n + size_t(std::min<std::ptrdiff_t>((jStop - j + 33) / 34, (eLast - e) / 64 + 1));
    }
    uint64_t w = words[j[0]];
    const size_t slot = n & (kRing - 1);
    if (!(w & kSlow)) {
      w += words[256 + j[1]] & uint64_t(int64_t(INT(CARD(w) << 1) >> 31));  // the literal run after a run (bit 30)
      q[slot] = w;
      e += Out(CARD(w));
      j += *reinterpret_cast<const uint8_t *>(uintptr_t(j) + stepOff);
    } else {
      if (!ScanExact(s, INT(j - s), end, INT(e - dst), limit, dist, q, ex, INT(slot))) break;
      e += ex[slot].run + ex[slot].literals;
      j += ex[slot].in;
      nCheck = n + 1;
    }
    n++;
    // The word kLag back.
    const size_t ws = slot ^ size_t(kLag);
    const uint64_t v = q[ws];
    const size_t run = Run(CARD(v));
    if (v & kSlow) {
      WriteExact(ex[ws], i, d, dist, size_t(e - d), s + end);
    } else if (d + run + 32 <= e) {
      const size_t back = size_t(v >> 32);  // 0: a run of zeros (or none); a choice, not a branch
      Move32<N>(d, __builtin_expect_with_probability(back != 0, 1, 0.5) ? d - back : zeros);
      Move32<N>(d + run, i + 1 + ((v >> 25) & 1));
      d += Out(CARD(v));
      i += In(CARD(v));
    } else {
      WriteExact(ExactOf(CARD(v)), i, d, dist);
    }
  }
  for (size_t w = n - size_t(kLag); w < n; w++) {
    const uint64_t v = q[w & (kRing - 1)];
    if (v & kSlow) WriteExact(ex[w & (kRing - 1)], i, d, dist);
    else WriteExact(ExactOf(CARD(v)), i, d, dist);
  }
  srcIndex = INT(i - s);
  dstIndex = INT(d - dst);
}

void ExpandQueued(const uint8_t *s, INT &srcIndex, INT end, uint8_t *dst, INT &dstIndex, INT limit, INT dist1,
                  INT dist2) {
  Queued<16>(s, srcIndex, end, dst, dstIndex, limit, dist1, dist2);
}
#if defined(__x86_64__) || defined(__i386__)
// The same with 32-byte registers, where the processor has them.
__attribute__((target("avx2"))) void ExpandQueuedWide(const uint8_t *s, INT &srcIndex, INT end, uint8_t *dst,
                                                      INT &dstIndex, INT limit, INT dist1, INT dist2) {
  Queued<32>(s, srcIndex, end, dst, dstIndex, limit, dist1, dist2);
}
bool WideAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
void ExpandQueuedWide(const uint8_t *s, INT &srcIndex, INT end, uint8_t *dst, INT &dstIndex, INT limit, INT dist1,
                      INT dist2) {
  Queued<16>(s, srcIndex, end, dst, dstIndex, limit, dist1, dist2);
}
bool WideAvailable() { return false; }
#endif

}  // namespace

void Expand(State &st) {
  st.error = kOk;
  const uint8_t *const s = st.src;
  uint8_t *const dst = st.dst;
  const INT end = st.srcEnd, limit = st.dstLimit, dist1 = st.distance1, dist2 = st.distance2;
  INT i = st.srcIndex, d = st.dstIndex;
  INT error = kOk;
  static const bool wide = WideAvailable();
  while (i < end) {
    if (wide) ExpandQueuedWide(s, i, end, dst, d, limit, dist1, dist2);
    else ExpandQueued(s, i, end, dst, d, limit, dist1, dist2);
    if (i >= end) break;
    Command c;
    error = Parse(s, i, end, c);
    if (error != kOk) break;
    // One check of both buffers per command.
    if (int64_t(d) + c.run + c.literals > limit) {
      error = kFull;
      break;
    }
    if (c.next > end) {
      error = kMalformed;
      break;
    }
    const INT n = INT(c.run);
    const CARD op = c.op;
    if (op == 0 || op == 5) {
      ZeroBytes(dst + d, n);
    } else if (op != 3) {
      const INT dist = (op == 1 || op == 6) ? dist1 : dist2;
      if (dist <= 0 || dist > d) {
        error = kMalformed;
        break;
      }
      CopyBack(dst + d, n, dist);
    }
    d += n;
    if (c.literals > 0) {
      CopyBytes(dst + d, s + (c.next - c.literals), INT(c.literals));
      d += INT(c.literals);
    }
    i = INT(c.next);
  }
  st.error = error;
  st.srcIndex = i;
  st.dstIndex = d;
}

}  // namespace ByteCompress

extern "C" void ZM_install_ByteCompressImpl() { ZM::DeclareProgram("ByteCompressImpl", {"ByteCompress"}); }
extern "C" void ZM_run_ByteCompressImpl() {}
