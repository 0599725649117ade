// What the objects of both interpreter levels have alike: the type and access
// codes and the bounds of lengths (level 2 adds gstates), the 16-byte value
// with the tests on it that read the same bits at both levels, the packing
// flags of the save levels, the bits of an instance's flags word, and the
// names of the errors both levels raise.
#pragma once

#include <type_traits>
#include <cstring>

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

// ---- the object value ----
// Each level's object is a 16-byte value of its own type: a header word (bit
// 31 executable, bits 0-7 the type code; the other bits each level's own), a
// word and a reference.  The tests below read the bits both levels place
// alike and take two objects of one type, so the levels' objects do not mix.
template <class O>
concept ObjectValue = std::is_same_v<decltype(O::header), CARD> && std::is_same_v<decltype(O::word), CARD> &&
                      std::is_same_v<decltype(O::ref), REF> && sizeof(O) == 16;

template <ObjectValue O>
inline bool Same(const O &a, const O &b) {
  return a.header == b.header && a.word == b.word && a.ref == b.ref;
}
template <ObjectValue O>
inline bool IsNil(const O &o) {
  return o.header == 0 && o.word == 0 && o.ref == nullptr;
}
template <ObjectValue O>
inline CARD TypeOf(const O &o) {
  return o.header & 0xFFu;
}
template <ObjectValue O>
inline bool IsExec(const O &o) {
  return (o.header & kExecBit) != 0;
}
template <ObjectValue O>
inline CARD Access(const O &o) {
  return o.word >> 30;
}
template <ObjectValue O>
inline INT IntValue(const O &o) {
  return static_cast<INT>(o.word);
}
template <ObjectValue O>
inline REAL RealValue(const O &o) {
  REAL r;
  std::memcpy(&r, &o.word, sizeof r);
  return r;
}
template <ObjectValue O>
inline bool BoolValue(const O &o) {
  return o.word != 0;
}
template <ObjectValue O>
constexpr O MakeObjectOf(CARD header, CARD word, REF ref) {
  O o;
  o.header = header;
  o.word = word;
  o.ref = ref;
  return o;
}

// ---- the packing flag of each save level: one bit a level, level 0 the top
// bit of word 0 ----
inline bool PackingBit(const CARD *bits, CARD level) { return ((bits[level / 32] >> (31 - level % 32)) & 1u) != 0; }
inline void SetPackingBit(CARD *bits, CARD level, bool on) {
  const CARD bit = 1u << (31 - level % 32);
  bits[level / 32] = on ? (bits[level / 32] | bit) : (bits[level / 32] & ~bit);
}

// ---- bits of an instance's flags word ----
constexpr CARD kEchoFlag = 0x80000000u;
constexpr CARD kTimeoutFlag = 0x40000000u;
constexpr CARD kPhaseShift = 28;
constexpr CARD kPhaseMask = 0x30000000u;
constexpr CARD kEexecMask = 0x0FFFFFFFu;

}  // namespace PSTypeCodes

// The errors of both levels, in the order of their codes, in two runs: level
// 2 has configurationerror before the first and undefinedresource between
// them.  X(name) is applied to each (an enumerator, or #name for the names).
#define PS_ERRORS_DICTFULL_TO_UNDEFINEDFILENAME(X)                                                                   \
  X(dictfull) X(dictstackoverflow) X(dictstackunderflow) X(execstackoverflow) X(interrupt) X(invalidaccess)          \
  X(invalidexit) X(invalidfileaccess) X(invalidfont) X(invalidrestore) X(ioerror) X(limitcheck) X(nocurrentpoint)   \
  X(rangecheck) X(stackoverflow) X(stackunderflow) X(syntaxerror) X(timeout) X(typecheck) X(undefined)             \
  X(undefinedfilename)
#define PS_ERRORS_UNDEFINEDRESULT_TO_VMERROR(X) \
  X(undefinedresult) X(unimplemented) X(unmatchedmark) X(unregistered) X(VMerror)
#define PS_ERROR_ENUMERATOR(name) name,
#define PS_ERROR_NAME(name) #name,

