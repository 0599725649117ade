// The LZWDecode filter: codes of 9 to 12 bits, most significant bit first;
// 256 clears the table and 257 ends the data.  Each code makes its table
// entry at once (its last byte is the first byte of the next string), so a
// code may name the entry the previous code made.  Strings are prefix chains
// of one word per entry and are written back to front straight into the
// caller's buffer; only what does not fit waits in `pending`.  Optionally a
// TIFF (2) or PNG (10 to 15) predictor is undone on whole rows.

#include <cstring>

#include "PS2Filter.h"
#include "PS2FilterPrivate.h"
#include "PS2Interpreter.h"
#include "RefText.h"
#include "SystemSwitch.h"
#include "ZMMonitor.h"

namespace PS2FilterPrivate {

using namespace PS2Types;
using namespace PS2Filter;
namespace PI = PS2Interpreter;

namespace {

struct LZWDataRep {
  IO::STREAM diag;
  bool eod;
  bool bad;
  CARD loPos, hiPos;
  CARD acc, accBits;
  CARD mod;
  CARD adj;
  CARD tablePos;
  CARD codeBits;
  CARD predictor;  // the parameter; for PNG rows the current row's
  bool havePrev;
  CARD rowLeft;
  CARD rowLength;  // bytes of the row being handed out
  Rope::REFTEXT prevRow, curRow;
  bool png;
  CARD bitsPerComponent, columns, colors;
  CARD rowBytes;
  INT openEntry;  // the entry the previous code made (its last byte not yet known), or -1
  uint8_t pending[4096];
  CARD table[4096];  // bits 24-31 last byte, 12-23 prefix code, 0-11 length
  static constexpr const char *kTypeString = "PS2Filter.LZWData";
};
using LZWData = LZWDataRep *;

ZM::MonitorLock cacheLock;
LZWData cached;

struct {
  Atom::ATOM group, debugLZW;
  INT *cell;
} sw;

void Reset(LZWData r) {
  r->diag = nullptr;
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
  std::memset(r->pending, 0, sizeof r->pending);
  for (CARD i = 0; i < 256; i++) r->table[i] = (i << 24) | (i << 12) | 1u;
  std::memset(r->table + 256, 0, sizeof(CARD) * (4096 - 256));
}

LZWData AllocLZWData() {
  LZWData r = nullptr;
  {
    ZM::MonitorGuard g(cacheLock);
    r = cached;
    cached = nullptr;
  }
  if (r == nullptr) r = ZM::New<LZWDataRep>();
  Reset(r);
  return r;
}

void FreeLZWData(LZWData r) {
  RefText::ReleaseScratch(r->prevRow);
  RefText::ReleaseScratch(r->curRow);
  r->prevRow = r->curRow = nullptr;
  r->diag = nullptr;
  ZM::MonitorGuard g(cacheLock);
  cached = r;
}

bool DebugOn() {
  REF v = SystemSwitch::Find(sw.group, sw.debugLZW);
  return v != nullptr && *static_cast<const INT *>(v) != 0;
}

void InvalidCode(LZWData r, CARD code, CARD n) {
  if (r->diag != nullptr && DebugOn()) {
    IO::STREAM o = r->diag;
    const struct {
      const char *f;
      CARD v;
    } parts[] = {{"** LZW Error, code %g", code}, {", tablePos %g", r->tablePos}, {", loPos %g", r->loPos},
                 {", hiPos %g", r->hiPos},         {", mod %g", r->mod},           {", adj %g", r->adj},
                 {", codeBits %g", r->codeBits},   {", acc %g", r->acc},           {", accBits %g", r->accBits},
                 {", index %g", n}};
    for (const auto &p : parts) IO::PutF1(o, Rope::FromCString(p.f), IO::card(p.v));
    IO::PutChar(o, '\n');
  }
  r->bad = true;
}

CARD LZWHelper(LZWData r, IO::STREAM src, uint8_t *out, CARD wanted) {
  CARD n = 0;
  while (n < wanted) {
    if (r->loPos != 0) {
      CARD k = r->hiPos + 1 - r->loPos;
      if (k > wanted - n) k = wanted - n;
      std::memcpy(out + n, r->pending + r->loPos, k);
      n += k;
      r->loPos += k;
      if (r->loPos > r->hiPos) r->loPos = 0;
      continue;
    }
    if (r->eod || r->bad) break;
    while (r->accBits < r->codeBits) {
      int b = NextByte(src);
      if (b < 0) {
        r->eod = true;
        return n;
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
      break;
    }
    if (code > 257 && code >= r->tablePos) {
      InvalidCode(r, code, n);
      break;
    }
    CARD *table = r->table;
    CARD len = table[code] & 0xFFFu;
    INT prevOpen = r->openEntry;
    r->openEntry = -1;
    if (r->tablePos < 4096) {
      table[r->tablePos] = (code << 12) | (len + 1);
      r->openEntry = static_cast<INT>(r->tablePos);
    }
    CARD fit = wanted - n < len ? wanted - n : len;
    uint8_t *to = out + n;
    auto put = [&](CARD j, uint8_t b) {
      if (j < fit) {
        to[j] = b;
      } else {
        r->pending[j] = b;
      }
    };
    CARD e = code, j = len - 1;
    if (static_cast<INT>(code) == prevOpen) {
      e = (table[code] >> 12) & 0xFFFu;
      j--;
    }
    while (j > 0) {
      put(j, static_cast<uint8_t>(table[e] >> 24));
      e = (table[e] >> 12) & 0xFFFu;
      j--;
    }
    uint8_t first = static_cast<uint8_t>(table[e] >> 24);
    put(0, first);
    if (static_cast<INT>(code) == prevOpen) put(len - 1, first);
    if (fit == len) {
      n += len;
    } else {
      n = wanted;
      r->loPos = fit;
      r->hiPos = len - 1;
    }
    if (prevOpen >= 0) table[prevOpen] |= static_cast<CARD>(first) << 24;
    r->tablePos++;
    if (r->tablePos > r->mod - r->adj) {
      if (r->codeBits < 12) {
        r->mod *= 2;
        r->codeBits++;
      } else {
        r->tablePos = 4096;
      }
    }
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
void ApplyTiff(LZWData r, uint8_t *row, CARD bytes) {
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
void ApplyPng(LZWData r, uint8_t *row, const uint8_t *prev, CARD bytes) {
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

void LZWFillBuffer(IO::STREAM s, CARD) {
  InputFilterData d = InputData(s);
  s->bufferInputSize = s->bufferIndex = 0;
  if (d == nullptr || !ZM::IsType<LZWDataRep>(d->state)) return;
  LZWData r = static_cast<LZWData>(d->state);
  if (r->bad) {
    d->error = d->eod = true;
    PI::IOError();
  }
  if (d->eod) return;
  uint8_t *to = BufferBytes(s);
  CARD cap = Capacity(s), count = 0;
  if (r->predictor < 2) {
    count = LZWHelper(r, d->source, to, cap);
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
        if (LZWHelper(r, d->source, &tag, 1) == 0) break;
        if (tag > 4) {
          r->bad = true;
          d->error = d->eod = true;
          PI::IOError();
        }
        r->predictor = tag + 10u;
      }
      uint8_t *row = reinterpret_cast<uint8_t *>(r->curRow->text);
      CARD got = LZWHelper(r, d->source, row, r->rowBytes);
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
  if (r->bad) {
    d->error = d->eod = true;
    Delivered(s, d, count);
    PI::IOError();
  }
  d->eod = r->eod && r->loPos == 0 && r->rowLeft == 0;
  Delivered(s, d, count);
}

INT IntParam(PS2Object dict, const char *key, INT dflt) {
  PS2Object v = PI::DictGetTextNoError(dict, Rope::ToRefText(Rope::FromCString(key)));
  if (IsNil(v)) return dflt;
  if (TypeOf(v) != integerType) PI::TypeCheck();
  return IntValue(v);
}

}  // namespace

bool FreeLZWState(REF state) {
  if (!ZM::IsType<LZWDataRep>(state)) return false;
  FreeLZWData(static_cast<LZWData>(state));
  return true;
}

void StartLZW() {
  sw.group = Atom::MakeAtom(Rope::FromCString("PS2"));
  sw.debugLZW = Atom::MakeAtom(Rope::FromCString("debugLZW"));
  sw.cell = ZM::New<INT>();
  SystemSwitch::Define(sw.group, sw.debugLZW, sw.cell, Rope::FromCString("debug LZW filter errors"));
}

void opLZWDecode(PS2Root root) {
  PS2Object top = PI::Pop(root);
  PS2Object dict{}, source = top;
  if (TypeOf(top) == dictType) {
    dict = top;
    source = PI::Pop(root);
  }
  IO::STREAM s = InputFilterFromObject(root, source, &LZWFillBuffer, nullptr);
  PS2Object file = FilterFile(root, s, false, "LZW decode filter");
  LZWData r = AllocLZWData();
  if (!IsNil(dict)) {
    INT early = IntParam(dict, "EarlyChange", 1);
    if (early != 0 && early != 1) PI::RangeCheck();
    r->adj = static_cast<CARD>(early);
    INT columns = IntParam(dict, "Columns", 1);
    if (columns < 1) PI::RangeCheck();
    r->columns = static_cast<CARD>(columns);
    INT bpc = IntParam(dict, "BitsPerComponent", 8);
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8) PI::RangeCheck();
    r->bitsPerComponent = static_cast<CARD>(bpc);
    INT colors = IntParam(dict, "Colors", 1);
    if (colors < 1) PI::RangeCheck();
    r->colors = static_cast<CARD>(colors);
    INT predictor = IntParam(dict, "Predictor", 1);
    if (predictor == 2 || (predictor >= 10 && predictor <= 15)) {
      uint64_t rowBytes = (uint64_t{r->colors} * r->columns * r->bitsPerComponent + 7) / 8;
      if (rowBytes < 1 || rowBytes > 32767) PI::RangeCheck();
      r->rowBytes = static_cast<CARD>(rowBytes);
      r->predictor = static_cast<CARD>(predictor);
      r->png = predictor >= 10;
      r->curRow = RefText::ObtainScratch(static_cast<INT>(rowBytes));
      r->prevRow = RefText::ObtainScratch(static_cast<INT>(rowBytes));
      r->curRow->length = r->prevRow->length = static_cast<uint16_t>(rowBytes);
    } else if (predictor != 0 && predictor != 1) {
      PI::RangeCheck();
    }
    FileRep *out = PI::FileRecord(root->stdOut);
    if (TypeOf(root->stdOut) == fileType && out != nullptr) r->diag = out->stream;
  }
  InputData(s)->state = r;
  PI::Push(root, file);
}

}  // namespace PS2FilterPrivate
