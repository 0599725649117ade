// The byte-run codec.  Compress chooses its commands greedily: a zero run, a
// copy from distance1, a copy from distance2 (the first distance whose first
// byte matches), else literals up to the next pair of bytes that would start
// one of those.  Expand checks every command against both buffers' ends
// before it moves a byte.

#include "ByteCompress.h"

#include <algorithm>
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
// known to match).  For a distance that is a multiple of 4 with at least
// five bytes after i, the second byte is compared alone and the rest in
// aligned words; the run then ends at the last whole word before end.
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
    return p - i;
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
      if (n + 12 >= room) n = room - 7;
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

// A command without prefix as one word: run (bits 0-7), input bytes taken
// (8-15: 1 + literals), output bytes (16-23: run + literals), where the run
// comes from, one bit of 24 (zeros), 25 (distance1), 26 (distance2), and
// that distance's number (0, 1, 2) in bits 28-29; a prefix byte is bit 27
// alone.
constexpr CARD kFromZeros = 1u << 24, kPrefix = 1u << 27, kExact = 1u << 31;
struct WordTable {
  CARD w[256];
  constexpr WordTable() : w{} {
    for (CARD b = 0; b < 256; b++) {
      const CARD op = b >> 5, g = b & 31u;
      CARD run = 0, literals = 0, from = 0;
      if (op == 4) {
        w[b] = kPrefix;
        continue;
      }
      if (op < 3) run = g + 1, from = op;
      else if (op == 3) literals = g + 1;
      else run = (g >> 2) + 1, literals = (g & 3u) + 1, from = op - 5;
      w[b] = run | (literals + 1) << 8 | (run + literals) << 16 | (kFromZeros << from) | from << 28;
    }
  }
};
constexpr WordTable kWords;
inline INT Run(CARD w) { return INT(w & 0xFFu); }
inline INT In(CARD w) { return INT((w >> 8) & 0xFFu); }
inline INT Out(CARD w) { return INT((w >> 16) & 0xFFu); }
inline INT From(CARD w) { return INT((w >> 28) & 3u); }

// The input bytes a command byte without prefix takes (1 for a prefix byte),
// for 16 bytes at once: 1, plus g + 1 for op 3, plus (g & 3) + 1 for ops 5-7.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
inline void Steps(const uint8_t *s, uint8_t *step) {
  Bytes16 b;
  std::memcpy(&b, s, 16);
  const Bytes16 op3 = Bytes16((b >= 0x60) & (b < 0x80));
  const Bytes16 high = Bytes16(b >= 0xA0);
  const Bytes16 t = 1 + (((b & 31) + 1) & op3) + (((b & 3) + 1) & high);
  std::memcpy(step, &t, 16);
}

// A checked command to be written exactly (prefixed, or a copy from less
// than 32 bytes back): its run, its literal count, the input bytes it takes
// (its literals last) and where its run comes from (0 zeros, 1 distance1,
// 2 distance2).
struct Exact {
  INT run, literals, in, from;
};

// Writes a checked command exactly from s[i] and dst[d] on.
inline void WriteExact(const Exact &p, const uint8_t *s, INT &i, uint8_t *dst, INT &d, const INT *dist) {
  if (p.run > 0) {
    if (p.from == 0) ZeroBytes(dst + d, p.run);
    else CopyBack(dst + d, p.run, dist[p.from]);
  }
  d += p.run;
  i += p.in;
  if (p.literals > 0) {
    CopyBytes(dst + d, s + i - p.literals, p.literals);
    d += p.literals;
  }
}

// Commands while 33 input bytes and 36 bytes of room remain.  A scan runs
// kLag commands ahead of the writing: it checks each command (kind, lengths,
// distance, both buffers' ends) and puts it in a ring, taking commands
// without a prefix through one table word and the input bytes each takes
// from a step table made 16 bytes at once.  Each written command that has no
// prefix and a run from zeros or from 32 or more bytes back moves a fixed
// 32 bytes for its run and 32 for its literals, its own lengths only
// advancing the positions, when what it writes past its end stays before
// the end of the commands already checked; the commands after it then write
// those bytes again.  Any other command, or one too near that end, is
// written exactly, as is every command left when the scan stops at one it
// does not take (an error, or too little of either buffer left), which the
// caller then decodes alone.  So nothing after the last command is written.
constexpr INT kLag = 8, kRing = 16, kSteps = 2048;

// Checks the command at s[j], prefix bytes included, and puts it in the
// ring at slot as an exact one; false when it is not taken.
inline bool ScanExact(const uint8_t *s, INT &j, INT end, INT &e, INT limit, const INT *dist, CARD *q, Exact *ex,
                      INT slot) {
  Command cmd;
  if (Parse(s, j, end, cmd) != kOk || int64_t(e) + cmd.run + cmd.literals > limit || cmd.next > end) return false;
  const CARD op = cmd.op;
  const INT from = op == 0 || op == 3 || op == 5 ? 0 : (op == 1 || op == 6) ? 1 : 2;
  if (from != 0 && (dist[from] <= 0 || dist[from] > e)) return false;
  ex[slot] = {INT(cmd.run), INT(cmd.literals), INT(cmd.next - j), from};
  q[slot] = kExact;
  e += INT(cmd.run + cmd.literals);
  j = INT(cmd.next);
  return true;
}

void ExpandQueued(const uint8_t *s, INT &srcIndex, INT end, uint8_t *dst, INT &dstIndex, INT limit, INT dist1,
                  INT dist2) {
  static const uint8_t zeros[32] = {};
  const INT dist[3] = {0, dist1, dist2};
  INT i = srcIndex, d = dstIndex;
  CARD q[kRing];
  Exact ex[kRing];
  uint8_t step[kSteps];
  INT j = i, e = d;  // the scan's positions: everything before them is checked
  INT base = 0, jStop = j;  // step[k] is for s[base + k], base + k < jStop
  const INT jLast = end - 33, eLast = limit - 36;
  CARD allowed = 0;  // the sources of runs that may move fixed blocks
  INT scanned = 0, written = 0;
  for (;;) {
    if (j >= jStop || e > eLast) {
      if (j > jLast || e > eLast) break;
      base = j;
      const INT groups = std::min(kSteps, end - j) / 16;
      for (INT k = 0; k < groups; k++) Steps(s + j + 16 * k, step + 16 * k);
      jStop = std::min(j + 16 * groups, jLast + 1);
      allowed = kFromZeros | CARD(dist1 >= 32 && dist1 <= e) << 25 | CARD(dist2 >= 32 && dist2 <= e) << 26;
    }
    const CARD w = kWords.w[s[j]];
    const INT slot = scanned & (kRing - 1);
    if (w & allowed) {
      q[slot] = w;
      e += Out(w);
      j += step[j - base];
    } else if (!ScanExact(s, j, end, e, limit, dist, q, ex, slot)) {
      break;
    }
    scanned++;
    if (scanned <= kLag) continue;
    // The command kLag back.
    const INT ws = written++ & (kRing - 1);
    const CARD v = q[ws];
    const INT run = Run(v);
    if (v & kExact) {
      WriteExact(ex[ws], s, i, dst, d, dist);
    } else if (d + run + 32 <= e) {
      Move<32>(dst + d, (v & kFromZeros) ? zeros : dst + d - dist[From(v)]);
      Move<32>(dst + d + run, s + i + 1);
      d += Out(v);
      i += In(v);
    } else {
      WriteExact({run, In(v) - 1, In(v), From(v)}, s, i, dst, d, dist);
    }
  }
  while (written < scanned) {
    const INT ws = written++ & (kRing - 1);
    const CARD v = q[ws];
    if (v & kExact) WriteExact(ex[ws], s, i, dst, d, dist);
    else WriteExact({Run(v), In(v) - 1, In(v), From(v)}, s, i, dst, d, dist);
  }
  srcIndex = i;
  dstIndex = d;
}

}  // namespace

void Expand(State &st) {
  st.error = kOk;
  const uint8_t *const s = st.src;
  uint8_t *const dst = st.dst;
  const INT end = st.srcEnd, limit = st.dstLimit, dist1 = st.distance1, dist2 = st.distance2;
  INT i = st.srcIndex, d = st.dstIndex;
  INT error = kOk;
  while (i < end) {
    ExpandQueued(s, i, end, dst, d, limit, dist1, dist2);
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
