// Colour stores through one-bit masks and their run encodings.  Runs of ones
// are found a word at a time (count of leading zeros) and stored as masked
// pattern fills, whole colour words on the aligned middle.
#include "MaskWithColor.h"
#include "RasterOpModules.h"
#include "RasterOpWords.h"

namespace MaskWithColor {
namespace {

using namespace RasterOp::Words;

// The first position >= pos (< width) whose bit is `one`, or width; only the
// words holding bits of the line [bit, bit + width) are read.
inline uint64_t Next(const Word *m, CARD bit, uint64_t pos, uint64_t width, bool one) {
  // Lets callers pass s + 1 just past the line's end without a read there.
  if (pos >= width) return width;
  const uint64_t a = bit + pos, end = bit + width;
  const Word *p = m + (a >> 5);
  // Inverting the words turns the search for a zero into one for a one; FirstMask comes after the
  // flip, so bits before pos cannot match.
  const Word flip = one ? 0 : ~Word{0};
  Word w = (Load(p) ^ flip) & FirstMask(CARD(a & 31));
  uint64_t base = a & ~uint64_t{31};
  while (w == 0) {
    base += 32;
    if (base >= end) return width;
    w = Load(++p) ^ flip;
  }
  const uint64_t found = base + CARD(__builtin_clz(w));
  // Bits after the line in its last word are not masked off. With bit 4 and width 40, end is 44; a
  // hit at 45 answers 40, not 41.
  return found >= end ? width : found - bit;
}

// The position of the line's last one bit, or -1.
inline int64_t LastOne(const Word *m, CARD bit, uint64_t width) {
  // Width must be at least 1, and bit below 32 so that word 0 holds the line's start.
  const uint64_t end = bit + width;  // exclusive
  int64_t wi = int64_t((end - 1) >> 5);
  const CARD tail = CARD(end & 31);
  // A tail of 0 means the line ends on a word boundary; the shifted mask would then be 0 and drop
  // the whole last word.
  Word w = Load(m + wi) & (tail ? ~(~Word{0} >> tail) : ~Word{0});
  for (;;) {
    if (wi == 0) w &= FirstMask(bit);
    if (w != 0) return wi * 32 + (31 - __builtin_ctz(w)) - int64_t(bit);
    if (wi == 0) return -1;
    w = Load(m + --wi);
  }
}

// Calls fn(start, length) for each maximal run of ones, left to right, with starts relative to the
// line; a blank line makes no call.
template <class Fn>
inline void ForOnesRuns(const Word *m, CARD bit, uint64_t width, Fn fn) {
  uint64_t pos = 0;
  while (pos < width) {
    const uint64_t s = Next(m, bit, pos, width, true);
    if (s >= width) return;
    const uint64_t e = Next(m, bit, s + 1, width, false);
    fn(s, e - s);
    pos = e;
  }
}

// Counts entries and, given a record, stores them. The record's count is both the capacity, tested
// before each store, and the exact total Done expects; it is never updated.
template <class E>
struct Emitter {
  CARD *count;  // the record's count, or nullptr
  E *entry;
  CARD n = 0;
  void Put(E v) {
    if (count) {
      if (n >= *count) ZM::Raise(Error);
      entry[n] = v;
    }
    ++n;
  }
  CARD Done() {
    if (count && n != *count) ZM::Raise(Error);
    return n;
  }
};

}  // namespace

Word MakeColorWord(Word value, CARD lg) {
  CARD bits = CARD{1} << lg;
  // Also keeps the mask below from shifting a 32-bit word by 32.
  if (bits >= 32) return value;
  Word w = value & ((Word{1} << bits) - 1);
  // Each pass doubles the filled part: for lg 3, 0x5A becomes 0x5A5A, then 0x5A5A5A5A.
  for (; bits < 32; bits *= 2) w += w << bits;
  return w;
}

void StoreWithColorMask(const Word *mask, CARD maskBit, CARD maskWordsPerLine, Word *dst,
                        CARD dstIndex, CARD dstWordsPerLine, CARD height, CARD width, CARD lg,
                        Word colorWord) {
  // Moves whole words of maskBit into the pointer, as the scanners need a bit below 32: 37 becomes
  // word 1, bit 5.
  mask += maskBit >> 5;
  const CARD bit = maskBit & 31;
  if (width == 0) return;
  for (CARD y = 0; y < height; ++y, mask += maskWordsPerLine, dst += dstWordsPerLine)
    ForOnesRuns(mask, bit, width, [&](uint64_t s, uint64_t n) {
      // Samples become bits by the shift: dstIndex 3, s 2, n 4 and lg 3 fill 32 bits from bit 40.
      FillPattern(dst, (dstIndex + s) << lg, n << lg, colorWord);
    });
}

// Takes no height: the end-of-line bits alone move dst on. Entry 0x0F fills 4 samples and ends its
// line.
void StoreWithColorRuns(const ShortRuns *runs, Word *dst, CARD dstIndex, CARD dstWordsPerLine,
                        CARD lg, Word colorWord) {
  uint64_t pos = dstIndex;
  for (CARD i = 0; i < runs->count; ++i) {
    const uint8_t b = runs->entry[i];
    const uint64_t len = (b >> 2) + 1;
    if (b & 2) FillPattern(dst, pos << lg, len << lg, colorWord);
    pos += len;
    if (b & 1) {
      dst += dstWordsPerLine;
      pos = dstIndex;
    }
  }
}

void StoreWithLongColorRuns(const LongRuns *runs, Word *dst, CARD dstIndex,
                            CARD dstWordsPerLine, CARD lg, Word colorWord) {
  for (CARD i = 0; i < runs->count; ++i) {
    const Word e = runs->entry[i];
    const uint64_t start = e >> 16, len = e & 0x7FFF;
    // Starts count from the line's beginning, so no running position is kept. A blank line's entry
    // has length 0 and only steps dst.
    if (len) FillPattern(dst, (dstIndex + start) << lg, len << lg, colorWord);
    if (e & 0x8000) dst += dstWordsPerLine;
  }
}

CARD MaskToRun(ShortRuns *runs, const Word *mask, CARD maskBit, CARD maskWordsPerLine,
               CARD height, CARD width) {
  Emitter<uint8_t> out{runs ? &runs->count : nullptr, runs ? runs->entry : nullptr};
  mask += maskBit >> 5;
  const CARD bit = maskBit & 31;
  // LastOne cannot take an empty line, so a zero width gives no entries at all.
  if (width == 0) height = 0;
  for (CARD y = 0; y < height; ++y, mask += maskWordsPerLine) {
    const int64_t last = LastOne(mask, bit, width);
    const uint64_t end = last < 0 ? 1 : uint64_t(last) + 1;  // bits 0 .. end-1
    uint64_t pos = 0;
    while (pos < end) {
      const bool one = (Load(mask + ((bit + pos) >> 5)) >> (31 - ((bit + pos) & 31))) & 1;
      // Cutting at end drops the zeros after the last one bit, and holds a blank line to its
      // single 0 bit, entry 0x01.
      const uint64_t e = std::min(Next(mask, bit, pos + 1, width, !one), end);
      for (uint64_t len = e - pos; len > 0;) {
        const uint64_t n = std::min<uint64_t>(len, 64);
        len -= n;
        // Only the last piece of the last run ends the line: 100 closing ones give 0xFE (64 ones),
        // then 0x8F (36 ones, end of line).
        const bool eol = len == 0 && e == end;
        out.Put(uint8_t(((n - 1) << 2) | (one ? 2 : 0) | (eol ? 1 : 0)));
      }
      pos = e;
    }
  }
  return out.Done();
}

CARD MaskToLongRun(LongRuns *runs, const Word *mask, CARD maskBit, CARD maskWordsPerLine,
                   CARD height, CARD width) {
  Emitter<Word> out{runs ? &runs->count : nullptr, runs ? runs->entry : nullptr};
  mask += maskBit >> 5;
  const CARD bit = maskBit & 31;
  if (width > 65536) ZM::Raise(Error);
  if (width == 0) height = 0;
  for (CARD y = 0; y < height; ++y, mask += maskWordsPerLine) {
    bool have = false;
    Word pending = 0;
    ForOnesRuns(mask, bit, width, [&](uint64_t s, uint64_t n) {
      while (n > 0) {
        const uint64_t len = std::min<uint64_t>(n, 0x7FFF);
        // Whether a run is the line's last is known only once the scan finishes, so the newest
        // entry is held back and the one before it written. Runs over 32767 split: 40000 ones from
        // 0 become start 0, length 32767 and start 32767, length 7233.
        if (have) out.Put(pending);
        pending = Word(s << 16) | Word(len);
        have = true;
        s += len;
        n -= len;
      }
    });
    out.Put(have ? pending | 0x8000 : Word{(1u << 16) | 0x8000});
  }
  return out.Done();
}

}  // namespace MaskWithColor

// The module's tables are constants: nothing to start.
extern "C" void ZM_install_MaskWithColorImpl() { ZM::DeclareProgram("MaskWithColorImpl", {"MaskWithColor"}); }
extern "C" void ZM_run_MaskWithColorImpl() {}
