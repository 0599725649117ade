// The token lexer shared by both PostScript interpreters: the character
// classes of the language, the digit and escape values of a byte, and the
// setting that decides control characters in files.  Each interpreter's
// scanner builds its automaton over these classes and makes the objects of
// its own object model from the tokens.
#pragma once

#include <cstdint>
#include <string_view>

#include "MorvaTypes.h"

namespace PSLex {

// The classes of a byte, fine enough for every level: white space (a newline
// counts apart), the delimiters, the characters numbers are made of, the
// letters by the roles they play in hex, ASCII85 and number texts, the bytes
// that start a binary token, and the rest.
enum Class : uint8_t {
  cEOL,        // LF, FF, CR
  cWS,         // NUL, TAB, SP
  cTILDE,      // ~
  cLBRACE,     // {
  cRBRACE,     // }
  cLPAREN,     // (
  cRPAREN,     // )
  cLBRACKET,   // [
  cRBRACKET,   // ]
  cLESS,       // <
  cGREATER,    // >
  cSLASH,      // /
  cPERCENT,    // %
  cDOT,        // .
  cHASH,       // #
  cSIGN,       // + -
  cBACKSLASH,  // backslash
  cPUNCT,      // the other printable characters of the ASCII85 alphabet (! to u)
  cOCTAL,      // 0-7
  cDIGIT89,    // 8 9
  cEXP,        // E e
  cHEXLETTER,  // A-D F a-d f
  cUPPER,      // G-Z
  cLOWER,      // g-u
  cZED,        // z
  cVTOY,       // v-y
  cBINARY,     // 128-146 and 149: binary token starts
  cOTHER,      // the rest: control characters, | and bytes above 127
  kClasses
};

struct Tables {
  uint8_t classOf[256];
  uint8_t digit[256];   // 0-9, A-Z and a-z as the digits 0 to 35; 0 for the rest
  uint8_t escape[256];  // the byte a backslash and this byte stand for in a string
};

constexpr Tables MakeTables() {
  Tables t{};
  for (CARD i = 0; i < 256; i++) {
    uint8_t k = cOTHER;
    if (i == 10 || i == 12 || i == 13) k = cEOL;
    else if (i == 0 || i == 9 || i == 32) k = cWS;
    else if (i >= '0' && i <= '7') k = cOCTAL;
    else if (i == '8' || i == '9') k = cDIGIT89;
    else if (i == 'E' || i == 'e') k = cEXP;
    else if ((i >= 'A' && i <= 'D') || i == 'F' || (i >= 'a' && i <= 'd') || i == 'f') k = cHEXLETTER;
    else if (i >= 'G' && i <= 'Z') k = cUPPER;
    else if (i >= 'g' && i <= 'u') k = cLOWER;
    else if (i == 'z') k = cZED;
    else if (i >= 'v' && i <= 'y') k = cVTOY;
    else if ((i >= 128 && i <= 146) || i == 149) k = cBINARY;
    else {
      switch (i) {
        case '~': k = cTILDE; break;
        case '{': k = cLBRACE; break;
        case '}': k = cRBRACE; break;
        case '(': k = cLPAREN; break;
        case ')': k = cRPAREN; break;
        case '[': k = cLBRACKET; break;
        case ']': k = cRBRACKET; break;
        case '<': k = cLESS; break;
        case '>': k = cGREATER; break;
        case '/': k = cSLASH; break;
        case '%': k = cPERCENT; break;
        case '.': k = cDOT; break;
        case '#': k = cHASH; break;
        case '+':
        case '-': k = cSIGN; break;
        case '\\': k = cBACKSLASH; break;
        default:
          if (i >= 33 && i <= 117) k = cPUNCT;
      }
    }
    t.classOf[i] = k;
    t.digit[i] = (i >= '0' && i <= '9')   ? static_cast<uint8_t>(i - '0')
                 : (i >= 'A' && i <= 'Z') ? static_cast<uint8_t>(i - 'A' + 10)
                 : (i >= 'a' && i <= 'z') ? static_cast<uint8_t>(i - 'a' + 10)
                                          : 0;
    t.escape[i] = static_cast<uint8_t>(i);
  }
  for (CARD i = '0'; i <= '7'; i++) t.escape[i] = static_cast<uint8_t>(i - '0');
  t.escape['b'] = 8;
  t.escape['f'] = 12;
  t.escape['n'] = 10;
  t.escape['r'] = 13;
  t.escape['t'] = 9;
  return t;
}

inline constexpr Tables kTables = MakeTables();

constexpr bool IsSpace(CARD c) { return c == cEOL || c == cWS; }
constexpr bool IsDigit(CARD c) { return c == cOCTAL || c == cDIGIT89; }
constexpr bool IsHex(CARD c) { return c >= cOCTAL && c <= cHEXLETTER; }
constexpr bool IsA85(CARD c) { return c >= cLPAREN && c <= cLOWER; }
constexpr bool IsAlnum(CARD c) { return c >= cOCTAL && c <= cVTOY; }

// A byte whose class the control-character setting decides when it is read
// from a file: the control characters 1 to 26 that are no white space, and 255.
constexpr bool IsGlitch(CARD ch) { return (ch >= 1 && ch <= 26 && kTables.classOf[ch] == cOTHER) || ch == 255; }

// The process property PSGlitches: such bytes read as white space (the
// default), as other characters ("Other") or as a syntax error ("Error").
enum class Glitch { white, other, error };
Glitch GlitchSetting();

// ---- the values of number texts the automata have told apart ----

// An integer text, [sign] digits: true with its value where it fits an INT
// (false: the text reads as a real).
bool IntegerValue(std::string_view text, INT &value);

// A radix text, base#digits: true with its value (the 32 bits of the digits'
// number) where the base is 2 to 36, every digit below it and the number below
// 2^32; false: the text is a name.
bool RadixValue(std::string_view text, INT &value);

// The longest real text.
constexpr CARD kRealTextLimit = 35;

// A real text read once for every level: the digits accumulated in double
// precision, scaled by the power of ten of the exponent and rounded to a REAL.
// name: the text is no number; tooLong: above kRealTextLimit characters.  A
// value may be infinite (overflow), or NaN for a zero mantissa under a huge
// exponent; longExponent: the exponent had more digits than fit below 10000,
// and the value is that of its first four.  What a level makes of these is
// its own.  zero: the mantissa's digits are all zero.
struct RealReading {
  enum Kind { value, name, tooLong } kind;
  REAL real;
  bool longExponent;
  bool zero;
};
RealReading RealValue(std::string_view text);

}  // namespace PSLex
