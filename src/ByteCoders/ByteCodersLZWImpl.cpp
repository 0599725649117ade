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

// Makes room in hist for the longest string: keeps the last half of what
// follows the roots' bytes, where the strings of the latest entries are, and
// drops the entries before it.
void Slide(LZWDecoder r) {
  constexpr CARD base = LZWDecoderRep::kRoots, keep = (LZWDecoderRep::kHist - base) / 2;
  const CARD shift = r->histEnd - keep - base;
  std::memmove(r->hist + base, r->hist + base + shift, keep);
  const CARD last = r->tablePos < 4096 ? r->tablePos : 4096;
  for (CARD k = 258; k < last; k++) {
    if (r->histAt[k] >= base + shift) {
      r->histAt[k] -= shift;
    } else {
      r->histValid[k] = 0;
    }
  }
  r->histRead = r->histEnd = base + keep;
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
  // The roots' strings are their own bytes at the start of hist.
  std::memset(r->histValid, 0, sizeof r->histValid);
  for (CARD i = 0; i < 256; i++) {
    r->hist[i] = static_cast<uint8_t>(i);
    r->histAt[i] = i;
    r->histValid[i] = 1;
  }
  r->histRead = r->histEnd = LZWDecoderRep::kRoots;
}

// Decodes codes onto the end of hist until they have made at least room
// bytes, hist has no room left for the longest string, or the data end or
// are bad (n: what the caller's buffer holds already, for the report).  The
// state lives in locals meanwhile: stores into hist could alias it.
void Batch(LZWDecoder r, IO::STREAM src, CARD room, CARD n) {
  CARD acc = r->acc, accBits = r->accBits, codeBits = r->codeBits, tablePos = r->tablePos, mod = r->mod;
  const CARD adj = r->adj;
  CARD grow = mod - adj;  // the code width grows once tablePos passes it
  // The entry the previous code made; kNoEntry (a spare table word) when none.
  constexpr CARD kNoEntry = 4096;
  CARD open = r->openEntry < 0 ? kNoEntry : static_cast<CARD>(r->openEntry);
  CARD *const table = r->table;
  uint32_t *const histAt = r->histAt;
  uint8_t *const histValid = r->histValid;
  uint8_t *const hist = r->hist;
  const CARD before = r->histEnd;
  CARD end = before, start = before;
  // Codes stop once room bytes are made or hist cannot take the longest.
  const CARD stop = before + room < LZWDecoderRep::kHist - 4096 + 1 ? before + room : LZWDecoderRep::kHist - 4096 + 1;
  // The source's inline buffer, read through locals too, two bytes at a
  // time; a byte read ahead is given back at the end.
  const uint8_t *in = reinterpret_cast<const uint8_t *>(src->buffer != nullptr ? src->buffer->text : nullptr);
  CARD inAt = src->bufferIndex, inEnd = src->bufferInputSize;
  while (end < stop) {
    if (accBits < codeBits) {
      if (inAt + 2 <= inEnd) {
        acc = (acc << 16) | (CARD{in[inAt]} << 8) | in[inAt + 1];
        inAt += 2;
        accBits += 16;
      } else {
        do {
          CARD b;
          if (inAt < inEnd) {
            b = in[inAt++];
          } else {
            src->bufferIndex = inAt;
            int c = NextByte(src);
            if (c < 0) {
              r->eod = true;
              goto done;
            }
            b = static_cast<CARD>(c);
            in = reinterpret_cast<const uint8_t *>(src->buffer != nullptr ? src->buffer->text : nullptr);
            inAt = src->bufferIndex;
            inEnd = src->bufferInputSize;
          }
          acc = (acc << 8) | b;
          accBits += 8;
        } while (accBits < codeBits);
      }
    }
    accBits -= codeBits;
    const CARD code = (acc >> accBits) & 0xFFFu;
    acc &= (1u << accBits) - 1u;
    if (__builtin_expect(code - 256 < 2, 0)) {
      if (code == 257) {
        r->eod = true;
        break;
      }
      mod = 512;
      grow = mod - adj;
      codeBits = 9;
      tablePos = 258;
      open = kNoEntry;
      continue;
    }
    if (__builtin_expect(code >= tablePos, 0)) {
      r->bad = true;
      r->badCode = code;
      r->badIndex = n + (end - before);
      break;
    }
    const CARD len = table[code] & 0xFFFu;
    const bool self = code == open;
    const CARD prevOpen = open;
    uint8_t *to = hist + end;
    if (histValid[code] != 0) {
      const uint8_t *from = hist + histAt[code];
      if (self) {
        // The previous string, just before, and its first byte again.
        std::memcpy(to, from, len - 1);
        to[len - 1] = from[0];
      } else if (len <= 16 && to - from >= 16) {
        std::memcpy(to, from, 16);
      } else {
        std::memcpy(to, from, len);  // from + len <= to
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
    table[prevOpen] |= static_cast<CARD>(to[0]) << 24;
    open = kNoEntry;
    if (tablePos < 4096) {
      table[tablePos] = (code << 12) | (len + 1);
      histAt[tablePos] = end;
      histValid[tablePos] = 1;
      open = tablePos;
      if (++tablePos > grow) {
        if (codeBits < 12) {
          mod *= 2;
          grow = mod - adj;
          codeBits++;
        } else {
          tablePos = 4096;
        }
      }
    }
    start = end;
    end += len;
  }
  if (accBits >= 8) {
    inAt--;
    accBits -= 8;
    acc >>= 8;
  }
  src->bufferIndex = inAt;
done:
  if (end - before > room) {
    // The last string does not fit the caller's buffer: its rest waits.
    r->loPos = room - (start - before);
    r->hiPos = end - start - 1;
  }
  r->acc = acc;
  r->accBits = accBits;
  r->codeBits = codeBits;
  r->tablePos = tablePos;
  r->mod = mod;
  r->openEntry = open == kNoEntry ? -1 : static_cast<INT>(open);
  r->histEnd = end;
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
      // Codes while what they make fits the caller's buffer, and the one
      // that does not (its rest waits in hist for the next call).
      Batch(r, src, wanted - n, n);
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

