// The lexer's parts that read the process: the control-character setting.

#include "Atom.h"
#include "PSLex.h"
#include "ProcessProps.h"
#include "Rope.h"

namespace PSLex {

Glitch GlitchSetting() {
  REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("PSGlitches")));
  if (v == nullptr) return Glitch::white;
  if (v == Atom::MakeAtom(Rope::FromCString("Other"))) return Glitch::other;
  if (v == Atom::MakeAtom(Rope::FromCString("Error"))) return Glitch::error;
  return Glitch::white;
}

}  // namespace PSLex

namespace PSLex {

bool IntegerValue(std::string_view text, INT &value) {
  uint64_t v = 0;
  bool negative = false;
  for (char ch : text) {
    if (ch == '-') negative = !negative;
    else if (ch >= '0' && ch <= '9') {
      v = v * 10 + static_cast<CARD>(ch - '0');
      if (v > 0xFFFFFFFFull) return false;
    }
  }
  if (v > 0x80000000ull || (v == 0x80000000ull && !negative)) return false;
  value = negative ? static_cast<INT>(-static_cast<int64_t>(v)) : static_cast<INT>(v);
  return true;
}

bool RadixValue(std::string_view text, INT &value) {
  CARD base = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] != '#'; i++) {
    base = base * 10 + static_cast<CARD>(text[i] - '0');
    if (base > 36) return false;
  }
  if (base < 2 || i + 1 >= text.size()) return false;
  uint64_t v = 0;
  for (i++; i < text.size(); i++) {
    CARD d = kTables.digit[static_cast<uint8_t>(text[i])];
    if (d >= base) return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return false;
  }
  value = static_cast<INT>(static_cast<CARD>(v));
  return true;
}

RealReading RealValue(std::string_view text) {
  if (text.size() > kRealTextLimit) return {RealReading::tooLong, 0.0f, false, false};
  // States: 0 start, 1 sign, 2 integer digits, 3 point first, 4 point after
  // digits, 5 fraction digits, 6 exponent letter, 7 exponent sign, 8 exponent
  // digits, 9 no number; classes digit, sign, point, exponent letter, other.
  static constexpr uint8_t rt[10][5] = {{2, 1, 3, 9, 9}, {2, 9, 3, 9, 9}, {2, 9, 4, 6, 9}, {5, 9, 9, 9, 9},
                                        {5, 9, 9, 6, 9}, {5, 9, 9, 6, 9}, {8, 7, 9, 9, 9}, {8, 9, 9, 9, 9},
                                        {8, 9, 9, 9, 9}, {9, 9, 9, 9, 9}};
  CARD state = 0;
  bool negative = false, expNegative = false, longExponent = false;
  double mantissa = 0.0;
  INT scale = 0, exponent = 0;
  for (char ch : text) {
    uint8_t c = static_cast<uint8_t>(ch);
    CARD kind = (c >= '0' && c <= '9') ? 0 : (c == '+' || c == '-') ? 1 : c == '.' ? 2 : (c == 'E' || c == 'e') ? 3 : 4;
    state = rt[state][kind];
    switch (state) {
      case 1: negative = c == '-'; break;
      case 2: mantissa = mantissa * 10.0 + (c - '0'); break;
      case 5:
        mantissa = mantissa * 10.0 + (c - '0');
        scale--;
        break;
      case 7: expNegative = c == '-'; break;
      case 8:
        if (exponent >= 1000) longExponent = true;
        else exponent = exponent * 10 + (c - '0');
        break;
      case 9: return {RealReading::name, 0.0f, false, false};
      default: break;
    }
  }
  if (state != 2 && state != 4 && state != 5 && state != 8) return {RealReading::name, 0.0f, false, false};
  const bool zero = mantissa == 0.0;
  INT n = scale + (expNegative ? -exponent : exponent);
  double p = 1.0;
  for (INT i = 0, m = n < 0 ? -n : n; i < m; i++) p *= 10.0;
  if (n > 0) mantissa *= p;
  if (n < 0) mantissa /= p;
  REAL r = static_cast<REAL>(mantissa);
  return {RealReading::value, negative ? -r : r, longExponent, zero};
}

}  // namespace PSLex
