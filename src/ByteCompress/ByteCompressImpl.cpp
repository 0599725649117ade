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

// Short runs are the common case in text: moved inline, eight bytes at a
// time, without a library call.
inline void ZeroBytes(uint8_t *p, INT n) {
  if (n >= 32) {
    std::memset(p, 0, size_t(n));
    return;
  }
  const uint64_t z = 0;
  for (; n >= 8; n -= 8, p += 8) std::memcpy(p, &z, 8);
  for (; n > 0; n--) *p++ = 0;
}
// No overlap between the n bytes at s and at d.
inline void CopyBytes(uint8_t *d, const uint8_t *s, INT n) {
  if (n >= 32) {
    std::memcpy(d, s, size_t(n));
    return;
  }
  for (; n >= 8; n -= 8, d += 8, s += 8) std::memcpy(d, s, 8);
  for (; n > 0; n--) *d++ = *s++;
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

void Expand(State &st) {
  st.error = kOk;
  const uint8_t *s = st.src;
  uint8_t *dst = st.dst;
  const INT end = st.srcEnd, limit = st.dstLimit;
  INT i = st.srcIndex, d = st.dstIndex;
  int64_t prefix = 0;
  INT shift = 0;
  while (i < end) {
    const CARD b = s[i++];
    const CARD op = b >> 5, g = b & 31u;
    if (op == 4) {
      if (shift + 5 > 31) {
        st.error = kMalformed;
        return;
      }
      prefix += int64_t(g) << shift;
      shift += 5;
      continue;
    }
    int64_t run, literals;
    if (op <= 3) {
      run = prefix + (int64_t(g + 1) << shift);
      literals = 0;
      if (op == 3) {
        literals = run;
        run = 0;
      }
    } else {
      run = prefix + (int64_t((g >> 2) + 1) << shift);
      literals = (g & 3u) + 1;
    }
    if (int64_t(d) + run + literals > limit) {
      st.error = kFull;
      return;
    }
    if (int64_t(i) + literals > end) {
      st.error = kMalformed;
      return;
    }
    const CARD kind = op == 3 ? 3 : op >= 5 ? op - 5 : op;
    const INT n = INT(run);
    if (kind == 0) {
      ZeroBytes(dst + d, n);
    } else if (kind == 1 || kind == 2) {
      const INT dist = kind == 1 ? st.distance1 : st.distance2;
      if (dist <= 0 || dist > d) {
        st.error = kMalformed;
        return;
      }
      if (dist == 1) {
        std::memset(dst + d, dst[d - 1], size_t(n));
      } else {
        for (INT left = n, at = d; left > 0;) {
          const INT c = std::min(left, dist);
          CopyBytes(dst + at, dst + at - dist, c);
          at += c;
          left -= c;
        }
      }
    }
    d += n;
    if (literals > 0) {
      CopyBytes(dst + d, s + i, INT(literals));
      d += INT(literals);
      i += INT(literals);
    }
    st.srcIndex = i;
    st.dstIndex = d;
    prefix = 0;
    shift = 0;
  }
  if (shift != 0) st.error = kMalformed;
}

}  // namespace ByteCompress

extern "C" void ZM_install_ByteCompressImpl() { ZM::DeclareProgram("ByteCompressImpl", {"ByteCompress"}); }
extern "C" void ZM_run_ByteCompressImpl() {}
