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
// that fits instead of a loop over the last bytes.
template <size_t W>
inline void Move(uint8_t *d, const uint8_t *s) {
  uint8_t t[W];
  std::memcpy(t, s, W);
  std::memcpy(d, t, W);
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

// A command without prefix, decoded once: its run (zeros or a copy) and its
// literal count, at most 32 each, and where the run comes from (0 zeros,
// 1 distance1, 2 distance2).
struct Short {
  uint8_t run, literals, from;
};
struct ShortTable {
  Short t[256];
  constexpr ShortTable() : t{} {
    for (CARD b = 0; b < 256; b++) {
      const CARD op = b >> 5, g = b & 31u;
      Short &e = t[b];
      if (op == 4) continue;  // a prefix
      if (op < 3) e = {uint8_t(g + 1), 0, uint8_t(op)};
      else if (op == 3) e = {0, uint8_t(g + 1), 0};
      else e = {uint8_t((g >> 2) + 1), uint8_t((g & 3u) + 1), uint8_t(op - 5)};
    }
  }
};
constexpr ShortTable kShort;

// Commands without prefix while 32 more input bytes and 128 more output
// bytes remain: each moves a fixed 32 bytes for its run (from a zero block or
// from a distance of at least 32) and 32 for its literals, the command's own
// lengths only advancing the positions, so neither the kind nor the length
// of a command is a branch.  The bytes a command writes past its end are
// written again by the next ones; those past the last one are put back from
// copies of the 64-byte chunks of dst taken before any such write (shadow,
// 4 chunks by chunk number mod 4, and a fifth slot that takes the copies not
// needed), so Expand still writes nothing after its last command.  Stops at
// the first command it cannot take (a prefix, a short distance, a copy
// before the output's start), which the caller decodes one at a time.
struct Shadow {
  uint8_t chunk[5][64];
  INT high = -1;  // the end of what commands wrote past their ends; -1 none
};

// Copies chunk c unless something was written past a command's end in it
// at or after d (what lies before d is output, never put back).
inline void SaveChunk(Shadow &sh, uint8_t *dst, INT c, INT d) {
  const INT slot = sh.high <= std::max(64 * c, d) ? (c & 3) : 4;
  Move<64>(sh.chunk[slot], dst + 64 * c);
}

void ExpandShort(const uint8_t *s, INT &i, INT end, uint8_t *dst, INT &d, INT limit, INT dist1, INT dist2,
                 Shadow &sh) {
  static const uint8_t zeros[32] = {};
  if (end - i < 33 || limit - d < 128) return;
  SaveChunk(sh, dst, d >> 6, d);
  const INT dist[3] = {0, dist1, dist2};
  while (end - i >= 33 && limit - d >= 128) {
    const Short e = kShort.t[s[i]];
    if (e.run + e.literals == 0) break;  // a prefix
    const INT from = dist[e.from];
    if (e.from != 0 && (from < 32 || from > d)) break;
    if (((d + e.run + 31) >> 6) > (sh.high - 1) >> 6) SaveChunk(sh, dst, (d >> 6) + 1, d);
    Move<32>(dst + d, e.from != 0 ? dst + d - from : zeros);
    Move<32>(dst + d + e.run, s + i + 1);
    sh.high = std::max(sh.high, d + e.run + 32);
    d += e.run + e.literals;
    i += 1 + e.literals;
  }
}

// What the short commands wrote past the last command goes back.
inline void PutBack(const Shadow &sh, uint8_t *dst, INT d) {
  for (INT p = d; p < sh.high; p++) dst[p] = sh.chunk[(p >> 6) & 3][p & 63];
}

void Expand(State &st) {
  st.error = kOk;
  const uint8_t *const s = st.src;
  uint8_t *const dst = st.dst;
  const INT end = st.srcEnd, limit = st.dstLimit, dist1 = st.distance1, dist2 = st.distance2;
  INT i = st.srcIndex, d = st.dstIndex;
  INT error = kOk;
  Shadow shadow;
  while (i < end) {
    ExpandShort(s, i, end, dst, d, limit, dist1, dist2, shadow);
    if (i >= end) break;
    CARD b = s[i];
    INT at = i + 1;
    int64_t run, literals;
    if ((b >> 5) != 4) {
      // No prefix, the common case: the lengths come from the byte alone.
      const CARD g = b & 31u;
      if (b < 0xA0u) {
        run = g + 1;
        literals = 0;
        if (b >= 0x60u) {
          literals = run;
          run = 0;
        }
      } else {
        run = (g >> 2) + 1;
        literals = (g & 3u) + 1;
      }
    } else {
      int64_t prefix = 0;
      INT shift = 0;
      for (;;) {
        if (shift + 5 > 31) {
          error = kMalformed;
          goto done;
        }
        prefix += int64_t(b & 31u) << shift;
        shift += 5;
        if (at >= end) {
          error = kMalformed;
          goto done;
        }
        b = s[at++];
        if ((b >> 5) != 4) break;
      }
      const CARD g = b & 31u;
      if (b < 0xA0u) {
        run = prefix + (int64_t(g + 1) << shift);
        literals = 0;
        if (b >= 0x60u) {
          literals = run;
          run = 0;
        }
      } else {
        run = prefix + (int64_t((g >> 2) + 1) << shift);
        literals = (g & 3u) + 1;
      }
    }
    // One check of both buffers per command.
    if (int64_t(d) + run + literals > limit) {
      error = kFull;
      goto done;
    }
    if (int64_t(at) + literals > end) {
      error = kMalformed;
      goto done;
    }
    const INT n = INT(run);
    const CARD op = b >> 5;
    if (op == 0 || op == 5) {
      ZeroBytes(dst + d, n);
    } else if (op != 3) {
      const INT dist = (op == 1 || op == 6) ? dist1 : dist2;
      if (dist <= 0 || dist > d) {
        error = kMalformed;
        goto done;
      }
      CopyBack(dst + d, n, dist);
    }
    d += n;
    if (literals > 0) {
      CopyBytes(dst + d, s + at, INT(literals));
      d += INT(literals);
      at += INT(literals);
    }
    i = at;
  }
done:
  PutBack(shadow, dst, d);
  st.error = error;
  st.srcIndex = i;
  st.dstIndex = d;
}

}  // namespace ByteCompress

extern "C" void ZM_install_ByteCompressImpl() { ZM::DeclareProgram("ByteCompressImpl", {"ByteCompress"}); }
extern "C" void ZM_run_ByteCompressImpl() {}
