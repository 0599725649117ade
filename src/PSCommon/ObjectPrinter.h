// The diagnostic printer of objects, one for both interpreters: a short,
// bounded form of an object for traces and error reports.  Each level hands
// in its object model: the object type Object, its operator records
// (OperatorRep, OperPlusRep; both have a name) and a traits struct T:
//   T::StringBytes(o)                             a string's bytes
//   T::NameText(o)                                a name's text (a string)
//   T::Element(o, i)                              element i of an array
//   T::PutFile(s, o), T::PutDict(s, o, limits)    the forms that differ
// The value accessors (TypeOf, Length, ...) are found beside Object.
#pragma once

#include "IO.h"
#include "PSTypeCodes.h"

namespace ObjectPrinter {

using namespace PSTypeCodes;

// Print limits: bits 24-31 the array depth, 16-23 the dictionary depth,
// 0-15 the width (elements of an array shown, twice the entries of a
// dictionary shown, and the character budget of strings and names when 32
// or more).
constexpr CARD Limits(CARD arrayDepth, CARD dictDepth, CARD width) {
  return (arrayDepth << 24) | (dictDepth << 16) | (width & 0xFFFFu);
}
// The limits of the elements and entries printed under limits: a level less
// deep, half as wide.
constexpr CARD Nested(CARD limits) {
  CARD a = limits >> 24, d = (limits >> 16) & 255u, w = limits & 0xFFFFu;
  return Limits(a > 0 ? a - 1 : 0, d > 0 ? d - 1 : 0, w / 2);
}
constexpr CARD Width(CARD limits) { return limits & 0xFFFFu; }
constexpr CARD DictDepth(CARD limits) { return (limits >> 16) & 255u; }

inline void Put(IO::STREAM s, const char *t) { IO::PutRope(s, Rope::FromCString(t)); }

// The bytes with escapes (octal for bytes outside 32..126, a backslash
// before parentheses and backslashes), within the character budget.
inline void PutEscaped(IO::STREAM s, const uint8_t *b, CARD n, INT budget) {
  for (CARD i = 0; i < n; i++) {
    if (budget <= 0) {
      Put(s, "...");
      return;
    }
    CARD c = b[i];
    if (c < 32 || c > 126) {
      IO::PutChar(s, '\\');
      IO::PutChar(s, static_cast<CHAR>('0' + c / 64));
      IO::PutChar(s, static_cast<CHAR>('0' + (c / 8) % 8));
      IO::PutChar(s, static_cast<CHAR>('0' + c % 8));
      budget -= 4;
    } else if (c == '(' || c == ')' || c == '\\') {
      IO::PutChar(s, '\\');
      IO::PutChar(s, static_cast<CHAR>(c));
      budget -= 2;
    } else {
      IO::PutChar(s, static_cast<CHAR>(c));
      budget -= 1;
    }
  }
}

template <class T, class Object>
void PutStringInnards(IO::STREAM s, const Object &string, INT budget) {
  CARD n = Length(string);
  PutEscaped(s, n == 0 ? nullptr : T::StringBytes(string), n, budget);
}

template <class T, class OperatorRep, class OperPlusRep, class Object>
void PutObj(IO::STREAM s, const Object &o, CARD limits) {
  CARD width = Width(limits);
  INT budget = width > 32 ? static_cast<INT>(width) : 32;
  if (IsNil(o)) {
    Put(s, "NIL??");
    return;
  }
  switch (TypeOf(o)) {
    case nullType:
      Put(s, "null");
      return;
    case integerType:
      IO::PutF1(s, Rope::FromCString("%g"), IO::int_(IntValue(o)));
      return;
    case realType:
      IO::PutF1(s, Rope::FromCString("%g"), IO::real(RealValue(o)));
      return;
    case booleanType:
      Put(s, BoolValue(o) ? "true" : "false");
      return;
    case nameType:
      if (!IsExec(o)) Put(s, "/");
      PutStringInnards<T>(s, T::NameText(o), budget);
      return;
    case operatorType:
    case operPlusType: {
      Put(s, "//");
      Rope::REFTEXT name =
          TypeOf(o) == operatorType ? static_cast<OperatorRep *>(o.ref)->name : static_cast<OperPlusRep *>(o.ref)->name;
      if (name != nullptr) IO::PutRope(s, Rope::FromRefText(name));
      return;
    }
    case markType:
      Put(s, "--mark--");
      return;
    case saveType:
      IO::PutF1(s, Rope::FromCString("--save#%g--"), IO::card(o.word));
      return;
    case fontType:
      // The font record's text is the font layer's; until it exists nothing
      // stands between the marks.
      Put(s, "--font#--");
      return;
    case fileType:
      Put(s, "--file");
      T::PutFile(s, o);
      Put(s, "--");
      return;
    case arrayType:
    case packedArrayType: {
      bool exec = IsExec(o);
      Put(s, exec ? "{" : "[");
      CARD n = Length(o);
      if (Access(o) < readOnly) {
        Put(s, " ??");
      } else if (n > 0) {
        if ((limits >> 24) == 0 || width == 0) {
          Put(s, " ...");
        } else {
          for (CARD i = 0; i < n; i++) {
            Put(s, " ");
            if (i >= width) {
              Put(s, "...");
              break;
            }
            PutObj<T, OperatorRep, OperPlusRep>(s, T::Element(o, i), Nested(limits));
          }
        }
      }
      Put(s, exec ? " }" : " ]");
      return;
    }
    case stringType:
      Put(s, "(");
      if (Access(o) >= readOnly) {
        PutStringInnards<T>(s, o, budget);
      } else {
        Put(s, "??");
      }
      Put(s, ")");
      return;
    case dictType:
      T::PutDict(s, o, limits);
      return;
    default:
      Put(s, "??");
      return;
  }
}

}  // namespace ObjectPrinter
