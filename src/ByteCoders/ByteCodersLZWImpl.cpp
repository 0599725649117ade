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

// Strings of entries from an older epoch are not in hist.
void NewEpoch(LZWDecoder r) {
  r->histRead = r->histEnd = 0;
  if (++r->epoch == 0) {
    std::memset(r->histEpoch, 0, sizeof r->histEpoch);
    r->epoch = 1;
  }
}

// Makes room in hist for the longest string: keeps its last half, where the
// strings of the latest entries are, and drops the entries before it.
void Slide(LZWDecoder r) {
  constexpr CARD keep = LZWDecoderRep::kHist / 2;
  const CARD shift = r->histEnd - keep;
  std::memmove(r->hist, r->hist + shift, keep);
  const CARD last = r->tablePos < 4096 ? r->tablePos + 1 : 4096;
  for (CARD k = 258; k < last; k++) {
    if (r->histEpoch[k] != r->epoch) continue;
    if (r->histAt[k] >= shift) {
      r->histAt[k] -= shift;
    } else {
      r->histEpoch[k] = 0;
    }
  }
  r->histRead = r->histEnd = keep;
}

void Reset(LZWDecoder r) {
  r->eod = r->bad = r->png = r->havePrev = false;
  r->loPos = r->hiPos = r->acc = r->accBits = 0;
  r->mod = 512;
  r->adj = 1;
  r->tablePos = 258;
  r->codeBits = 9;
  r->predictor = r->rowLeft = r->rowLength = r->rowBytes = 0;
  r->prevRow = r->curRow = nullptr;
  r->bitsPerComponent = 8;
  r->columns = r->colors = 1;
  r->openEntry = -1;
  r->badCode = r->badIndex = 0;
  for (CARD i = 0; i < 256; i++) r->table[i] = (i << 24) | (i << 12) | 1u;
  std::memset(r->table + 256, 0, sizeof(CARD) * (4096 - 256));
  std::memset(r->histEpoch, 0, sizeof r->histEpoch);
  r->epoch = 0;
  NewEpoch(r);
}

// Decodes the next code's string onto the end of hist (which has room for
// the longest); false at the end of the data or at bad data.
inline bool OneCode(LZWDecoder r, IO::STREAM src) {
  for (;;) {
    while (r->accBits < r->codeBits) {
      int b = NextByte(src);
      if (b < 0) {
        r->eod = true;
        return false;
      }
      r->acc = (r->acc << 8) | static_cast<CARD>(b);
      r->accBits += 8;
    }
    r->accBits -= r->codeBits;
    CARD code = (r->acc >> r->accBits) & 0xFFFu;
    r->acc &= (1u << r->accBits) - 1u;
    if (code == 256) {
      r->mod = 512;
      r->codeBits = 9;
      r->tablePos = 258;
      r->openEntry = -1;
      continue;
    }
    if (code == 257) {
      r->eod = true;
      return false;
    }
    if (code > 257 && code >= r->tablePos) {
      r->bad = true;
      r->badCode = code;
      return false;
    }
    CARD *table = r->table;
    const CARD len = table[code] & 0xFFFu;
    const INT prevOpen = r->openEntry;
    const bool self = static_cast<INT>(code) == prevOpen;
    r->openEntry = -1;
    const CARD at = r->histEnd;
    if (r->tablePos < 4096) {
      table[r->tablePos] = (code << 12) | (len + 1);
      r->histAt[r->tablePos] = at;
      r->histEpoch[r->tablePos] = r->epoch;
      r->openEntry = static_cast<INT>(r->tablePos);
    }
    uint8_t *to = r->hist + at;
    if (len == 1) {
      to[0] = static_cast<uint8_t>(table[code] >> 24);
    } else if (r->histEpoch[code] == r->epoch) {
      const uint8_t *from = r->hist + r->histAt[code];
      if (self) {
        // The string ends with its own first byte, which lies where it is
        // being written: copy forward byte by byte.
        for (CARD j = 0; j < len; j++) to[j] = from[j];
      } else if (len <= 16 && to - from >= 16) {
        std::memcpy(to, from, 16);
      } else {
        std::memmove(to, from, len);
      }
    } else {
      CARD e = code, j = len - 1;
      if (self) {
        e = (table[code] >> 12) & 0xFFFu;
        j--;
      }
      while (j > 0) {
        to[j] = static_cast<uint8_t>(table[e] >> 24);
        e = (table[e] >> 12) & 0xFFFu;
        j--;
      }
      to[0] = static_cast<uint8_t>(table[e] >> 24);
      if (self) to[len - 1] = to[0];
    }
    if (prevOpen >= 0) table[prevOpen] |= static_cast<CARD>(to[0]) << 24;
    r->histEnd = at + len;
    r->tablePos++;
    if (r->tablePos > r->mod - r->adj) {
      if (r->codeBits < 12) {
        r->mod *= 2;
        r->codeBits++;
      } else {
        r->tablePos = 4096;
      }
    }
    return true;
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
      if (r->histEnd + 4096 > LZWDecoderRep::kHist) Slide(r);
      // Decode codes while what they make fits the caller's buffer, and the
      // one that does not (its rest waits in hist for the next call).
      const CARD before = r->histEnd;
      while (r->histEnd - before < wanted - n && r->histEnd + 4096 <= LZWDecoderRep::kHist) {
        CARD start = r->histEnd;
        if (!OneCode(r, src)) {
          if (r->bad) r->badIndex = n + (r->histEnd - before);
          break;
        }
        if (r->histEnd - before > wanted - n) {
          r->loPos = wanted - n - (start - before);
          r->hiPos = r->histEnd - start - 1;
        }
      }
      waiting = r->histEnd - r->histRead;
      if (waiting == 0) break;
    }
    CARD k = waiting < wanted - n ? waiting : wanted - n;
    std::memcpy(out + n, r->hist + r->histRead, k);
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
  if (r->bad) return {0, true, true};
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
  if (r->bad) return {count, true, true};
  return {count, r->eod && r->loPos == 0 && r->rowLeft == 0, false};
}

}  // namespace ByteCoders

