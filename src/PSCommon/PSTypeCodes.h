// The type and access codes of objects and the bounds of their lengths,
// alike at both interpreter levels (level 2 adds gstates).
#pragma once

#include "Morva.h"

namespace PSTypeCodes {

// ---- type codes ----
enum : CARD {
  nullType = 0,
  integerType = 1,
  realType = 2,
  booleanType = 3,
  nameType = 4,
  operatorType = 5,
  operPlusType = 6,
  markType = 7,
  saveType = 8,
  fontType = 9,
  fileType = 10,
  arrayType = 11,
  packedArrayType = 12,  // at level 2 only the answer of `type`: a packed array
                         // is an array with the packed flag
  stringType = 13,
  dictType = 14,
};

// ---- access codes ----
enum : CARD { noAccess = 0, executeOnly = 1, readOnly = 2, unlimited = 3 };

constexpr CARD kExecBit = 0x80000000u;
constexpr CARD kMaxArrayLength = 65535;
constexpr CARD kMaxStringLength = 262143;

}  // namespace PSTypeCodes
