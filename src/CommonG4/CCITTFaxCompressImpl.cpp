// The CCITT fax encoder.

#include "CCITTFaxCompress.h"

#include <cstdio>
#include <cstring>

#include "CCITTFaxTables.h"
#include "Morva.h"
#include "ZMDeclare.h"

namespace CCITTFaxCompress {
namespace {

using CCITTFax::ByteSink;

struct Codes {
  const uint16_t *term[2];
  const uint16_t *makeup[2];
};

Codes GetCodes() {
  return Codes{{CCITTFaxTables::GetCodeTab(0, 0), CCITTFaxTables::GetCodeTab(1, 0)},
               {CCITTFaxTables::GetCodeTab(0, 1), CCITTFaxTables::GetCodeTab(1, 1)}};
}

void Trace(FaxCoder *c, const char *fmt, long a, long b) {
  char text[96];
  std::snprintf(text, sizeof text, fmt, a, b);
  c->debug->PutText(text);
}

inline void StoreWord(FaxCoder *c, uint32_t w) {
  if (c->length + 4 > c->maxLength) ZM_RaiseUnnamedError();
  uint8_t *p = c->buffer + c->length;
  p[0] = static_cast<uint8_t>(w >> 24);
  p[1] = static_cast<uint8_t>(w >> 16);
  p[2] = static_cast<uint8_t>(w >> 8);
  p[3] = static_cast<uint8_t>(w);
  c->length += 4;
}

// The accumulator, without tracing.
inline void Append(FaxCoder *c, uint32_t value, uint32_t n) {
  if (n == 0) return;
  if (n < 32) value &= (1u << n) - 1;
  uint32_t pc = c->pendingCount;
  if (pc + n < 32) {
    c->pendingBits |= value << (32 - pc - n);
    c->pendingCount = pc + n;
    return;
  }
  uint32_t rest = pc + n - 32;  // bits left over after completing the word
  uint32_t word = c->pendingBits | (rest >= 32 ? 0 : (value >> rest));
  StoreWord(c, word);
  c->pendingBits = rest == 0 ? 0 : value << (32 - rest);
  c->pendingCount = rest;
}

inline void AppendCode(FaxCoder *c, uint16_t entry) { Append(c, entry >> 4, entry & 0xF); }

void PutRun(FaxCoder *c, const Codes &t, uint32_t color, uint32_t n) {
  while (n >= 2560) {
    AppendCode(c, t.makeup[color][40]);
    n -= 2560;
  }
  if (n > 63) AppendCode(c, t.makeup[color][n / 64]);
  AppendCode(c, t.term[color][n % 64]);
}

void ClearLine(TransitionLine &l, CARD width) {
  l.count = 0;
  l.positions[0] = l.positions[1] = l.positions[2] = width;
}

inline uint32_t LoadWord(const uint8_t *p, uint32_t nBytes) {
  uint32_t w = 0;
  for (uint32_t i = 0; i < 4; i++) w = (w << 8) | (i < nBytes ? p[i] : 0u);
  return w;
}

// The state at the start of a line's code, to take the code back.
struct Mark {
  CARD length, pendingCount;
  uint32_t pendingBits;
};

Mark MarkOf(FaxCoder *c) { return Mark{c->length, c->pendingCount, c->pendingBits}; }

void OneDimensional(FaxCoder *c, const Codes &t) {
  const CARD *p = c->codingLine.positions;
  CARD w = c->width;
  CARD a0 = 0;
  for (CARD i = 0; a0 < w; i += 2) {
    CARD a1 = p[i], a2 = p[i + 1];
    if (c->debug) Trace(c, "H, a1: %ld, a2: %ld, ", a1, a2);
    PutRun(c, t, 0, a1 - a0);
    if (a1 < w) PutRun(c, t, 1, a2 - a1);
    a0 = a2;
  }
}

// The coder's bit accumulator in registers for the length of a line: up to
// 63 bits left-aligned in 64, whole 32-bit words stored as they fill.
struct Bits {
  FaxCoder *c;
  uint8_t *buffer;
  CARD length, maxLength;
  uint64_t acc;
  uint32_t count;
  explicit Bits(FaxCoder *coder)
      : c(coder), buffer(coder->buffer), length(coder->length), maxLength(coder->maxLength),
        acc(uint64_t(coder->pendingBits) << 32), count(coder->pendingCount) {}
  // Back into the coder (pendingCount stays below 32).
  void Done() {
    c->length = length;
    c->pendingBits = uint32_t(acc >> 32);
    c->pendingCount = count;
  }
  // The low n (1..32) bits of value.
  inline void Put(uint32_t value, uint32_t n) {
    const uint64_t v = n < 32 ? value & ((1u << n) - 1) : value;
    acc |= v << (64 - count - n);
    count += n;
    if (count >= 32) Flush();
  }
  // n (1..32) bits of a value that has no bits above them.
  inline void PutExact(uint32_t value, uint32_t n) {
    acc |= uint64_t{value} << (64 - count - n);
    count += n;
    if (count >= 32) Flush();
  }
  void Flush() {
    if (length + 4 > maxLength) {
      Done();
      ZM_RaiseUnnamedError();
    }
    const uint32_t w = uint32_t(acc >> 32);
    uint8_t *p = buffer + length;
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
    length += 4;
    acc <<= 32;
    count -= 32;
  }
  // A code table entry: its code word is right-aligned in its length.
  inline void Code(uint16_t entry) { PutExact(entry >> 4, entry & 0xFu); }
  void Run(const Codes &t, uint32_t color, uint32_t n) {
    while (n >= 2560) {
      Code(t.makeup[color][40]);
      n -= 2560;
    }
    if (n > 63) Code(t.makeup[color][n / 64]);
    Code(t.term[color][n % 64]);
  }
};

// The vertical codes by b1 - a1 + 3, as code table entries (bits << 4 | length).
constexpr uint16_t kVertical[7] = {3 << 4 | 7, 3 << 4 | 6, 3 << 4 | 3, 1 << 4 | 1, 2 << 4 | 3, 2 << 4 | 6, 2 << 4 | 7};

// The tracing form apart, so that the untraced loop carries no test of it.
template <bool traced>
void TwoDimensionalOf(FaxCoder *c, const Codes &t) {
  const CARD *a = c->codingLine.positions;
  const CARD *b = c->refLine.positions;
  const INT w = static_cast<INT>(c->width);
  Bits out(c);
  INT a0 = -1;  // before the first pixel
  CARD ai = 0;  // index of a1
  CARD j = 0;   // index of b1
  CARD color = 0;
  while (a0 < w) {
    // b1: the first reference change right of a0 that changes to the other
    // colour (changes of that colour have the index parity of color).  The
    // reference line ends in three changes at w, and a0 < w, so the search
    // stops inside the line.
    if (j > 0) j--;
    j += (j ^ color) & 1;
    while (static_cast<INT>(b[j]) <= a0) j += 2;
    INT b1 = static_cast<INT>(b[j]);
    INT b2 = static_cast<INT>(b[j + 1]);
    INT a1 = static_cast<INT>(a[ai]);
    if (b2 < a1) {
      if constexpr (traced) Trace(c, "P, a1: %ld, b2: %ld, ", a1, b2);
      out.PutExact(1, 4);
      a0 = b2;
    } else if (CARD(b1 - a1 + 3) <= 6) {
      if constexpr (traced) Trace(c, "V, a1: %ld, b1: %ld, ", a1, b1);
      out.Code(kVertical[b1 - a1 + 3]);
      a0 = a1;
      ai++;
      color ^= 1;
    } else {
      INT a2 = static_cast<INT>(a[ai + 1]);
      INT start = a0 < 0 ? 0 : a0;
      if constexpr (traced) Trace(c, "H, a1: %ld, a2: %ld, ", a1, a2);
      out.PutExact(1, 3);
      out.Run(t, color, static_cast<CARD>(a1 - start));
      out.Run(t, color ^ 1, static_cast<CARD>(a2 - a1));
      a0 = a2;
      ai += 2;
    }
  }
  out.Done();
  if (a0 != w) ZM_RaiseUnnamedError();
}

void TwoDimensional(FaxCoder *c, const Codes &t) {
  if (c->debug != nullptr) TwoDimensionalOf<true>(c, t);
  else TwoDimensionalOf<false>(c, t);
}

// Codes the line again in uncompressed mode when its compressed code grew by
// more than five bits a pixel since m.
void MaybeUncompressed(FaxCoder *c, const Mark &m, bool twoD) {
  if (static_cast<uint64_t>(c->length - m.length) * 8 <= 5ull * c->width) return;
  c->length = m.length;
  c->pendingCount = m.pendingCount;
  c->pendingBits = 0;
  if (m.pendingCount != 0) {
    // The bits pending at the mark have since gone into the buffer word at the mark.
    const uint8_t *p = c->buffer + m.length;
    uint32_t word = LoadWord(p, 4);
    c->pendingBits = word & ~(0xFFFFFFFFu >> m.pendingCount);
  }
  if (twoD) {
    Append(c, 0xF, 10);
  } else {
    Append(c, 0xF, 12);
  }
  const CARD *p = c->codingLine.positions;
  CARD w = c->width;
  CARD x = 0;
  bool endsBlack = false;
  for (CARD i = 0; x < w; i += 2) {
    CARD a1 = p[i], a2 = p[i + 1];
    CARD white = a1 - x;
    while (white > 4) {
      Append(c, 1, 6);
      white -= 5;
    }
    if (a1 >= w) {
      Append(c, 1, white + 7);  // r + 6 zeros, a 1, then the tag bit 0 for white
      Append(c, 0, 1);
      endsBlack = false;
      break;
    }
    Append(c, 0, white);
    for (CARD n = a2 - a1; n > 0;) {
      CARD k = n > 32 ? 32 : n;
      Append(c, 0xFFFFFFFFu, k);
      n -= k;
    }
    x = a2;
    endsBlack = true;
  }
  if (endsBlack) Append(c, 2, 8);
}

}  // namespace

FaxCoder *Create(CARD width) {
  if (width > kMaxWidth) ZM_RaiseBoundsFault();
  FaxCoder *c = ZM::New<FaxCoder>();
  c->width = width;
  // width + 10 bytes hold any line of a wide coder; narrow lines still need
  // room for an end of line, fill, the end of the block and the pending word.
  c->maxLength = width + 10 < 64 ? 64 : width + 10;
  c->buffer = ZM::NewUntraced<uint8_t>(c->maxLength);
  for (TransitionLine *l : {&c->refLine, &c->codingLine}) {
    l->capacity = width + 4;
    l->positions = ZM::NewUntraced<CARD>(l->capacity);
  }
  c->lastLine = ZM::NewUntraced<uint8_t>((width + 7) / 8 + 1);
  Reset(c);
  return c;
}

void Reset(FaxCoder *c) {
  ClearLine(c->refLine, c->width);
  ClearLine(c->codingLine, c->width);
  c->length = 0;
  c->pendingCount = 0;
  c->pendingBits = 0;
  c->debug = nullptr;
  c->haveLast = false;
  c->sameLine = false;
}

void PutBits(FaxCoder *c, uint32_t value, INT n) {
  if (n < 0 || n > 32) ZM_RaiseBoundsFault();
  if (c->debug) {
    char text[64];
    std::snprintf(text, sizeof text, "PB[%x, %d]\n", value, n);
    c->debug->PutText(text);
  }
  Append(c, value, static_cast<uint32_t>(n));
}

namespace {
// Whether line's first width pixels are those of the coder's last line.
bool SameAsLast(const FaxCoder *c, const uint8_t *line) {
  if (!c->haveLast) return false;
  const size_t whole = c->width / 8;
  const CARD tail = c->width % 8;
  if (std::memcmp(line, c->lastLine, whole) != 0) return false;
  return tail == 0 || ((line[whole] ^ c->lastLine[whole]) >> (8 - tail)) == 0;
}
}  // namespace

namespace {
// The number of 1 bits of x (without a library call where the target has
// no instruction for it).
inline CARD Ones(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<CARD>((x * 0x0101010101010101ull) >> 56);
}
}  // namespace

void LineToTrans(FaxCoder *c, const uint8_t *line) {
  TransitionLine t = c->refLine;
  c->refLine = c->codingLine;
  c->codingLine = t;
  CARD *pos = c->codingLine.positions;
  const CARD width = c->width;
  // Text repeats many lines as they are (stems, gaps between lines): a line
  // equal to the last takes its changes from the reference line, and its
  // two-dimensional code is known without comparing them (below).
  c->sameLine = SameAsLast(c, line);
  if (c->sameLine) {
    std::memcpy(pos, c->refLine.positions, sizeof(CARD) * (size_t(c->refLine.count) + 2));
    c->codingLine.count = c->refLine.count;
    return;
  }
  c->haveLast = true;
  std::memcpy(c->lastLine, line, (width + 7) / 8);
  CARD n = 0;
  uint64_t color = 0;  // 0 or all ones: the colour after the last change
  // Whole 64-bit words (the line's bytes hold them), skipping words of the
  // current colour at once.
  // The colour word is all zeros or all ones, so a word of that colour is
  // recognised before its bytes are swapped, and four at a time.
  const CARD whole = width / 64;
  CARD idx = 0;
  for (CARD k = 0; k < whole; k++, idx += 64, line += 8) {
    uint64_t w;
    if (k + 4 <= whole) {
      uint64_t q[4];
      std::memcpy(q, line, 32);
      if (((q[0] ^ color) | (q[1] ^ color) | (q[2] ^ color) | (q[3] ^ color)) == 0) {
        k += 3, idx += 192, line += 24;
        continue;
      }
      w = q[0];
    } else {
      std::memcpy(&w, line, 8);
    }
    if (w == color) continue;
    w = __builtin_bswap64(w);
    // A bit for each pixel that differs from the one before it; the changes
    // are stored from the last, clearing the lowest bit, so that finding
    // the next one takes two operations.
    uint64_t e = w ^ ((w >> 1) | (color << 63));
    const CARD changes = Ones(e);
    CARD *out = pos + n + changes;
    const CARD last = idx + 63;
    do {
      *--out = last - static_cast<CARD>(__builtin_ctzll(e));
      e &= e - 1;
    } while (e != 0);
    n += changes;
    color = uint64_t{0} - (w & 1);
  }
  // The last partial word, byte by byte (bits behind the line are ignored).
  if (idx < width) {
    const CARD nBits = width - idx;
    uint64_t w = 0;
    for (CARD i = 0; i < (nBits + 7) / 8; i++) w |= uint64_t(line[i]) << (56 - 8 * i);
    const uint64_t valid = ~(~uint64_t{0} >> nBits);
    uint64_t diff = (w ^ color) & valid;
    while (diff != 0) {
      const CARD at = static_cast<CARD>(__builtin_clzll(diff));
      pos[n++] = idx + at;
      color = ~color;
      diff = (w ^ color) & valid & (~uint64_t{0} >> at);
    }
  }
  pos[n] = pos[n + 1] = pos[n + 2] = width;
  c->codingLine.count = n + 1;
}

namespace {
// The two-dimensional code of a line equal to its reference line: each
// change, and the line's end, is vertical 0, a single 1 bit.
void SameTwoDimensional(FaxCoder *c) {
  for (CARD n = c->codingLine.count; n > 0;) {
    const CARD k = n > 31 ? 31 : n;
    Append(c, 0x7FFFFFFFu, k);
    n -= k;
  }
}

void TwoDimensionalLine(FaxCoder *c, const Codes &t) {
  if (c->sameLine && c->debug == nullptr && c->codingLine.count != 0) {
    SameTwoDimensional(c);
  } else {
    TwoDimensional(c, t);
  }
}
}  // namespace

void TransToG4Code(FaxCoder *c, BOOL allowUncompressed) {
  Codes t = GetCodes();
  Mark m = MarkOf(c);
  TwoDimensionalLine(c, t);
  if (allowUncompressed) MaybeUncompressed(c, m, true);
}

void TransToG3Code(FaxCoder *c, INT kind, BOOL allowUncompressed) {
  if (kind < 0 || kind > 2) ZM_RaiseBoundsFault();
  Codes t = GetCodes();
  if (kind == 1) Append(c, 1, 1);
  if (kind == 2) Append(c, 0, 1);
  Mark m = MarkOf(c);
  if (kind == 2) {
    TwoDimensionalLine(c, t);
  } else {
    OneDimensional(c, t);
  }
  if (allowUncompressed) MaybeUncompressed(c, m, kind == 2);
}

void PutEol(FaxCoder *c) { Append(c, 1, 12); }

void Terminate(FaxCoder *c, INT K) {
  if (K < 0) {
    for (int i = 0; i < 2; i++) Append(c, 1, 12);
  } else if (K == 0) {
    for (int i = 0; i < 6; i++) Append(c, 1, 12);
  } else {
    for (int i = 0; i < 6; i++) Append(c, 3, 13);
  }
  if (c->pendingCount != 0) Append(c, 0, 32 - c->pendingCount);
}

void DoPage(FaxCoder *c, ByteSink *out, const uint8_t *line, INT stride, INT lines, INT K, BOOL putEol,
            BOOL terminate, BOOL allowUncompressed, BOOL alignEol) {
  Drain(c, out);
  INT g = 0;
  for (INT i = 0; i < lines; i++, line += stride) {
    LineToTrans(c, line);
    if (alignEol) {
      CARD pad = putEol ? (52 - c->pendingCount) % 8 : (32 - c->pendingCount) % 8;
      Append(c, 0, pad);
    }
    if (putEol) PutEol(c);
    if (K < 0) {
      TransToG4Code(c, allowUncompressed);
    } else if (K == 0) {
      TransToG3Code(c, 0, allowUncompressed);
    } else if (g == 0) {
      TransToG3Code(c, 1, allowUncompressed);
      g = K - 1;
    } else {
      TransToG3Code(c, 2, allowUncompressed);
      g--;
    }
    Drain(c, out);
  }
  if (terminate) {
    Terminate(c, K);
    Drain(c, out);
  }
}

void DoPage(FaxCoder *c, ByteSink *out, const CCITTFax::OneBitMap &map, INT K, BOOL putEol, BOOL terminate,
            BOOL allowUncompressed, BOOL alignEol) {
  if (map.width != static_cast<INT>(c->width) || map.bitsPerLine % 8 != 0) ZM_RaiseBoundsFault();
  DoPage(c, out, map.base, static_cast<INT>(map.bitsPerLine / 8), map.lines, K, putEol, terminate,
         allowUncompressed, alignEol);
}

}  // namespace CCITTFaxCompress

void ZM_install_CCITTFaxCompressImpl() {
  ZM::DeclareProgram("CCITTFaxCompressImpl", {"CCITTFaxCompress"});
}
void ZM_run_CCITTFaxCompressImpl() { CCITTFaxTables::GetCodeTab(0, 1); }
