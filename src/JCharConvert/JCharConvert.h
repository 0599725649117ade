// Conversion of JIS X 0208 codes between plain 7-bit JIS, Shift-JIS, EUC and
// the VELT codes of the ICF Kanji fonts.  Pure functions of the low 16 bits
// of their argument; no state, no lock, no error.
#pragma once

#include <cstdint>

namespace JCharConvert {

using CARD = uint32_t;

CARD JIS2VELT(CARD code);
CARD VELT2JIS(CARD code);
CARD ShiftJIS2JIS(CARD code);
CARD EUC2JIS(CARD code);
CARD JIS2ShiftJIS(CARD code);
CARD JIS2EUC(CARD code);

}  // namespace JCharConvert
