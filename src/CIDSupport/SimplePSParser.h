// A reader of PostScript-syntax text into a small object model of its own,
// apart from the interpreter's objects: CIDFont and CMap resource files are
// read with it before and outside any PostScript job.  A token that opens
// [, { or << comes back whole, as one array or dictionary.
//
//     SimplePSParser::Handle p = SimplePSParser::Create(stream);
//     while (SimplePSParser::Object o = SimplePSParser::GetToken(p)) use(o);
//     // p->status: 1 end of input, 2 syntax error
//
// Malformed input is status 2, never an error; a stack grown past 1048576
// entries raises Error "limit check", a store into a read-only dictionary
// Error "readOnly Dict".  Brackets nest at most 1000 deep (deeper is a syntax
// error), so no reader of the objects recurses without bound.
#pragma once

#include <cstdint>

#include "IO.h"
#include "Morva.h"
#include "Rope.h"

namespace SimplePSParser {

using Rope::REFTEXT;

enum class Kind : CARD { null = 0, integer = 1, real = 2, boolean = 3, name = 4, operator_ = 5, array = 6,
                         string = 7, dict = 8, other = 9 };
constexpr CARD kExecutable = 0x80000000u;

struct ObjectRep;
using Object = ObjectRep *;

// The bytes of strings (pointer-free storage) and the elements of arrays.
struct ByteBlockRep {
  CARD count;
  uint8_t bytes[];
  static constexpr const char *kTypeString = "SimplePSParser.ByteBlock";
};
struct ElementBlockRep {
  CARD count;
  Object items[];
  static constexpr const char *kTypeString = "SimplePSParser.ElementBlock";
};
struct DictEntryRep {
  DictEntryRep *next;
  CARD hash;
  Object key;
  Object value;
  static constexpr const char *kTypeString = "SimplePSParser.DictEntry";
};
struct DictTableRep {
  BOOL readOnly;
  CARD count;    // 0..65536
  CARD buckets;  // fixed at creation
  DictEntryRep *heads[];
  static constexpr const char *kTypeString = "SimplePSParser.DictTable";
};

// One object: the header (bit 31 executable, the kind below it) and the
// payload of its kind.
//   integer: i; real: r; boolean: i (0, 1); name: ref = its string, n = hash;
//   operator: i = code, ref = its name; array: i = start, n = length, ref =
//   ElementBlockRep; string: i = start, n = length, ref = ByteBlockRep;
//   dict: ref = DictTableRep; other: ref = the client's record.
struct ObjectRep {
  CARD header;
  INT i;
  REAL r;
  CARD n;
  REF ref;
  static constexpr const char *kTypeString = "SimplePSParser.Object";
};

inline Kind KindOf(Object o) { return static_cast<Kind>(o->header & ~kExecutable); }
inline bool Is(Object o, Kind k) { return o != nullptr && KindOf(o) == k; }
inline bool IsExecutable(Object o) { return (o->header & kExecutable) != 0; }
// An array's elements and a string's bytes (views on their blocks).
inline Object *Elements(Object a) { return static_cast<ElementBlockRep *>(a->ref)->items + a->i; }
inline const uint8_t *Bytes(Object s) { return static_cast<ByteBlockRep *>(s->ref)->bytes + s->i; }
inline CARD Length(Object o) { return o->n; }
// A name's characters.
inline Object NameString(Object name) { return static_cast<Object>(name->ref); }

struct ErrorArgs {
  ROPE message;
};
inline ZM::ErrorOf<ErrorArgs> Error{"SimplePSParser.Error"};

// The shared constant objects (made when the module starts).
extern Object null;
extern Object true_;
extern Object false_;

struct HandleRep;
using Handle = HandleRep *;
// Called when % starts a token, the stream still at the %; it must consume the
// comment; a non-NIL result is taken as the token.
using CommentProc = Object (*)(Handle h);

struct StateRep;
struct HandleRep {
  IO::STREAM stream;
  INT status;  // 0 token, 1 end of input, 2 syntax error, 4 not a parser
  CommentProc commentProc;
  REF clientData;
  StateRep *state;
  static constexpr const char *kTypeString = "SimplePSParser.HandleRep";
};

Handle Create(IO::STREAM stream);
void Reset(Handle h);
Object GetToken(Handle h);

// Prints an object for debugging; limits: array depth in bits 24-31,
// dictionary depth in bits 16-23, a budget in bits 0-15.
void PutObj(IO::STREAM stream, Object obj, CARD limits);

BOOL Eq(Object a, Object b);
CARD Hash(Object obj);
Object NameFromText(const Rope::TEXT *text, BOOL executable);
Object StringFromText(const Rope::TEXT *text);
BOOL StringEqText(Object s, const Rope::TEXT *text);
// Plain C strings for the same three (the readers' key names).
Object NameFromChars(const char *chars, BOOL executable);
BOOL StringEqChars(Object s, const char *chars);
Object ArrayCreate(CARD n);
Object DictCreate(CARD n);
Object DictGet(Object d, Object key);
Object DictGetText(Object d, const Rope::TEXT *text);
Object DictGetChars(Object d, const char *chars);
void DictPut(Object d, Object key, Object value);
// A new object of the kinds the readers make themselves.
Object IntegerObject(INT v);
Object RealObject(REAL v);
Object OtherObject(REF client);
Object OperatorObject(INT code, Object name);
// A string's characters as a rope; a name's through its string.
ROPE RopeOf(Object stringOrName);

}  // namespace SimplePSParser

extern "C" void ZM_install_SimplePSParserImpl();
extern "C" void ZM_run_SimplePSParserImpl();
