// Helpers the operator files share for the texts they make and the strings
// they take: a text of a C string's characters, the characters of a string
// object, and a string popped for reading (its access checked).
#pragma once

#include <cstring>
#include <string>

#include "LangBasics.h"
#include "PS2Interpreter.h"
#include "RefText.h"

namespace PS2OperandHelpers {

inline constexpr auto Text = &LangBasics::TextFromChars;

// The text of a string literal, made once and shared by every call at this
// place; for lookups, which only read it (the pointer is to const).  Per page
// a job looks its fonts' entries up thousands of times.
// Its hash is taken once too.
#define PS2_KEY_TEXT(literal)                                                                     \
  ([]() -> const PS2Interpreter::HashedText & {                                                 \
    static const PS2Interpreter::HashedText keyText = PS2Interpreter::HashText(PS2OperandHelpers::Text(literal)); \
    return keyText;                                                                             \
  }())

inline std::string Chars(const PS2Types::PS2Object &s) {
  CARD n = PS2Types::Length(s);
  return n == 0 ? std::string() : std::string(reinterpret_cast<const char *>(PS2Interpreter::StringBytes(s)), n);
}

inline PS2Types::PS2Object PopReadableString(PS2Types::PS2Root root) {
  PS2Types::PS2Object s = PS2Interpreter::PopString(root);
  if (PS2Types::Access(s) < PS2Types::readOnly) PS2Interpreter::AccessCheck();
  return s;
}

}  // namespace PS2OperandHelpers
