// Plain conversions between the encodings of JIS X 0208 (7-bit JIS,
// Shift-JIS, EUC) and the 16-bit VELT codes of the ICF Kanji fonts.  Every
// function looks only at the low 16 bits of its argument and answers a
// 16-bit code; none fails.
#pragma once

#include <cstdint>

namespace charconv {

uint32_t jis2veltMap(uint32_t code);
uint32_t velt2jisMap(uint32_t code);

uint32_t jis2velt(uint32_t code);
uint32_t velt2jis(uint32_t code);
uint32_t sjis2jis(uint32_t code);
uint32_t jis2sjis(uint32_t code);
uint32_t euc2jis(uint32_t code);
uint32_t jis2euc(uint32_t code);
uint32_t jis2jis(uint32_t code);

// The JIS codes outside row 3 whose VELT codes differ from themselves, with
// those codes (for the tests and for whoever lists the table).
struct Pair {
  uint16_t jis, velt;
};
extern const Pair *const kPairs;
extern const int kPairCount;

}  // namespace charconv
