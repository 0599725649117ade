// The JIS and VELT tables and the Shift-JIS arithmetic.

#include "charconv.h"

namespace charconv {

namespace {

// JIS code and VELT code of every character outside row 3 whose VELT code
// is not its JIS code: the symbols of rows 1 and 2 (48 of them go to the
// single-byte set), the Greek letters of row 6 and six rules of row 8.
// Listed in ascending JIS order.
constexpr Pair kTable[] = {
#include "charconv_pairs.inc"
};
constexpr int kCount = sizeof kTable / sizeof kTable[0];

// The same pairs in ascending VELT order, sorted when compiling.
struct ByVelt {
  Pair p[kCount];
  constexpr ByVelt() : p{} {
    for (int i = 0; i < kCount; i++) {
      int j = i;
      while (j > 0 && p[j - 1].velt > kTable[i].velt) {
        p[j] = p[j - 1];
        j--;
      }
      p[j] = kTable[i];
    }
  }
};
constexpr ByVelt kByVelt;

// Index of key in a pair list ordered by field, or -1.
template <uint16_t Pair::*field>
int Find(const Pair *list, uint32_t key) {
  int lo = 0, hi = kCount - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    uint32_t v = list[mid].*field;
    if (v == key) return mid;
    if (v < key) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

}  // namespace

const Pair *const kPairs = kTable;
const int kPairCount = kCount;

uint32_t jis2veltMap(uint32_t code) {
  code &= 0xFFFF;
  if ((code & 0xFF00) == 0x2300) return code & 0xFF;
  int i = Find<&Pair::jis>(kTable, code);
  return i >= 0 ? kTable[i].velt : code;
}
uint32_t velt2jisMap(uint32_t code) {
  code &= 0xFFFF;
  int i = Find<&Pair::velt>(kByVelt.p, code);
  if (i >= 0) return kByVelt.p[i].jis;
  return code <= 0xFF ? 0x2300 + code : code;
}
uint32_t jis2velt(uint32_t code) { return jis2veltMap(code); }
uint32_t velt2jis(uint32_t code) { return velt2jisMap(code); }
uint32_t jis2jis(uint32_t code) { return code & 0xFFFF; }
uint32_t euc2jis(uint32_t code) { return code & 0x7F7F; }
uint32_t jis2euc(uint32_t code) { return (code & 0xFFFF) | 0x8080; }

// Standard Shift-JIS for valid codes; bytes outside the valid ranges go
// through the same arithmetic (32-bit wrap-around, kept to 16 bits).
uint32_t sjis2jis(uint32_t code) {
  uint32_t lead = (code >> 8) & 0xFF, trail = code & 0xFF;
  uint32_t h = lead <= 0x9F ? (lead - 0x71) * 2 : (lead - 0xB1) * 2;
  uint32_t jis;
  if (trail > 0x9E) {
    jis = (h + 2) * 256 + (trail - 0x7E);
  } else if (trail < 0x20) {
    jis = (h + 2) * 256 + trail;
  } else {
    uint32_t t = trail >= 0x7F ? trail - 1 : trail;
    if (t <= 0x3F) t = t - 1;
    jis = (h + 1) * 256 + (t - 0x1F);
  }
  return jis & 0xFFFF;
}

uint32_t jis2sjis(uint32_t code) {
  code &= 0xFFFF;
  uint32_t hi = code >> 8, lo = code & 0xFF;
  if (hi < 0x20) return code;
  uint32_t t;
  if (hi & 1) {
    t = lo + 0x1F <= 0x3F ? lo + 0x20 : lo + 0x1F;
    if (t >= 0x7F) t = t + 1;
  } else {
    t = lo > 0x20 ? lo + 0x7E : lo;
  }
  uint32_t lead = (hi - 0x21) / 2 + 0x81;
  if (lead > 0x9F) lead = (hi - 0x21) / 2 + 0xC1;
  return (lead * 256 + t) & 0xFFFF;
}

}  // namespace charconv
