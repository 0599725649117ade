// The module of JCharConvert: the interface over the plain unit charconv.

#include "JCharConvert.h"

#include "charconv.h"

namespace JCharConvert {

CARD JIS2VELT(CARD code) { return charconv::jis2veltMap(code); }
CARD VELT2JIS(CARD code) { return charconv::velt2jisMap(code); }
CARD ShiftJIS2JIS(CARD code) { return charconv::sjis2jis(code); }
CARD JIS2ShiftJIS(CARD code) { return charconv::jis2sjis(code); }
CARD EUC2JIS(CARD code) { return code & 0x7F7F; }
CARD JIS2EUC(CARD code) { return (code & 0xFFFF) | 0x8080; }

}  // namespace JCharConvert
