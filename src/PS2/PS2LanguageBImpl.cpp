// Arrays and strings of the level 2 interpreter: construction, access,
// element and interval stores with undo recording, copying, enumeration,
// comparison, searching and conversions; the allocation mode, the VM status
// and gstate objects.

#include <cstring>

#include "Atom.h"
#include "ImagerTransformation.h"
#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Restore.h"
#include "PS2VM.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PS2Interpreter {

using namespace PS2Prelude;

namespace {

// Maps any class other than vmLocal to vmGlobal, so an empty object has one of just these two
// classes.
CARD EmptyClass(CARD vmClass) { return vmClass == vmLocal ? vmLocal : vmGlobal; }

// The word packs the access into bits 30 and 31, the packed flag into bit 29 and the start index
// into the bits below, so start must stay under 2^29. Length and the executable flag go into the
// header. Several cells can share one body, each with its own start, length and access.
PS2Object ArrayCell(CARD vmClass, bool exec, CARD access, bool packed, CARD start, CARD length, ArrayBody *body) {
  return MakeObject(MakeHeader(arrayType, vmClass, exec, length), (access << 30) | (packed ? 1u << 29 : 0u) | start,
                    body);
}
// The layout matches ArrayCell except that bit 29 is no flag here and belongs to the start index.
PS2Object StringCell(CARD vmClass, bool exec, CARD access, CARD start, CARD length, StringBody *body) {
  return MakeObject(MakeHeader(stringType, vmClass, exec, length), (access << 30) | start, body);
}

// Undo recording before the first store into an array body older than the
// current level.
void ArraySave(PS2Root root, const PS2Object &a) {
  if (IsPacked(a)) return;
  // Among unpacked arrays, a local one is always recorded, a global one only if its body carries
  // stamp 0. Callers test Older first, so bodies of the current level do not get this far.
  if (VMClass(a) == vmLocal || SaveStamp(ArrayBodyOf(a)->header) == 0) PS2Restore::AddArray(root, a);
}
void StringSave(PS2Root root, const PS2Object &s) {
  if (SaveStamp(StringBodyOf(s)->header) == 0 || Length(s) == 0) PS2Restore::AddString(root, s);
}
// Bodies are stamped with the save level at which they were made. At level 2 a body stamped 1 is
// older, and its contents may have to come back on restore; one stamped 2 needs no recording.
bool Older(PS2Root root, CARD header) { return SaveStamp(header) < root->saveLevel; }

// Restore can discard local objects while global arrays live on, so a global array must not refer
// to a local object.
bool LocalIntoGlobal(const PS2Object &array, const PS2Object &o) {
  return VMClass(array) == vmGlobal && VMClass(o) == vmLocal;
}

}  // namespace

// ---- shared empty objects ----

PS2Object EmptyArray(CARD vmClass) {
  return ArrayCell(EmptyClass(vmClass), false, unlimited, false, 0, 0, PS2VM::NEWarray(nullptr, 0));
}
PS2Object EmptyPackedArray(CARD vmClass) {
  // Packed arrays are read-only from the start, even when empty.
  return ArrayCell(EmptyClass(vmClass), false, readOnly, true, 0, 0, PS2VM::NEWarray(nullptr, 0));
}
PS2Object EmptyString(CARD vmClass) {
  return StringCell(EmptyClass(vmClass), false, unlimited, 0, 0, PS2VM::NEWstring(nullptr, 0));
}

// ---- arrays ----

PS2Object ArrayCreate(PS2Root root, CARD n) {
  // The current allocation mode decides the class of the new array. Length 0 is answered first,
  // without using the VM.
  CARD mode = CurrentVMMode(root);
  if (n == 0) return EmptyArray(mode);
  if (n > kMaxArrayLength) LimitCheck();
  ArrayBody *body = PS2VM::NEWarray(root->vm, n);
  // With the current level as its stamp, the body takes stores at this level without undo
  // recording.
  body->header = StampedHeader(root->saveLevel);
  // Every slot must hold a valid object, since a program may read an element before storing one.
  for (CARD i = 0; i < n; i++) body->slots[i] = nullObject;
  return ArrayCell(mode, false, unlimited, false, 0, n, body);
}

// Clears the top two bits of the word and sets the new access, leaving start and packed flag
// intact. Only the returned cell changes; other cells on the same body keep their access, and the
// caller must store the result for it to count.
PS2Object ArraySetAccess(PS2Object array, CARD access) {
  if (Access(array) == access) return array;
  array.word = (array.word & 0x3FFFFFFFu) | (access << 30);
  return array;
}

// The index is unsigned, so a negative value converted by a caller becomes huge and raises
// rangecheck.
PS2Object ArrayGetHard(PS2Object array, CARD index) {
  if (index >= Length(array)) RangeCheck();
  return ArrayElements(array)[index];
}

// Both checks come before the undo recording and the store, so a failing call leaves the array as
// it was. The access of the array is not tested here; that is left to the caller.
void ArrayPutHard(PS2Root root, PS2Object array, CARD index, PS2Object o) {
  if (index >= Length(array)) RangeCheck();
  if (LocalIntoGlobal(array, o)) AccessCheck();
  if (Older(root, ArrayBodyOf(array)->header)) ArraySave(root, array);
  ArrayElements(array)[index] = o;
}

PS2Object ArrayGetInterval(PS2Object array, INT index, INT count) {
  CARD length = Length(array);
  // Asking for the whole array returns the same cell, executable flag included. A true part is
  // made literal by the code below.
  if (index == 0 && count >= 0 && static_cast<CARD>(count) == length) return array;
  // Comparing count with length - index avoids a sum that could overflow. For length 5 and index
  // 3, a count of 2 passes and 3 raises; index 5 with count 0 is allowed.
  if (index < 0 || static_cast<CARD>(index) > length || count < 0 ||
      static_cast<CARD>(count) > length - static_cast<CARD>(index))
    RangeCheck();
  // An empty interval gets a fresh empty object and so does not refer to the old body.
  if (count == 0) return IsPacked(array) ? EmptyPackedArray(VMClass(array)) : EmptyArray(VMClass(array));
  return ArrayCell(VMClass(array), false, Access(array), IsPacked(array), ArrayStart(array) + static_cast<CARD>(index),
                   static_cast<CARD>(count), ArrayBodyOf(array));
}

void ArrayPutInterval(PS2Root root, PS2Object array, INT index, PS2Object source) {
  CARD n = Length(source);
  // Building the target interval doubles as the range check, so a bad index raises before anything
  // is recorded or stored.
  PS2Object target = ArrayGetInterval(array, index, static_cast<INT>(n));
  if (n == 0) return;
  if (Older(root, ArrayBodyOf(target)->header)) ArraySave(root, target);
  PS2Object *to = ArrayElements(target);
  const PS2Object *from = ArrayElements(source);
  // A global target needs its elements checked one by one for local objects. A local target may
  // hold either class and is filled in a single move.
  if (VMClass(target) == vmGlobal) {
    for (CARD i = 0; i < n; i++) {
      PS2Object e = from[i];
      if (VMClass(e) == vmLocal) AccessCheck();
      to[i] = e;
    }
  } else {
    std::memmove(static_cast<void *>(to), from, sizeof(PS2Object) * n);
  }
}

// Returns only the part that was overwritten: copying 3 elements into an array of 5 gives an
// interval of length 3, and the last two elements keep their values.
PS2Object ArrayCopy(PS2Root root, PS2Object destination, PS2Object source) {
  if (Length(destination) < Length(source)) RangeCheck();
  ArrayPutInterval(root, destination, 0, source);
  return ArrayGetInterval(destination, 0, static_cast<INT>(Length(source)));
}

// The length is fixed at the start, but each element is fetched just before its call, so proc sees
// stores it made earlier to later elements.
void ArrayForAll(PS2Object array, Rope::ProcRef<void(PS2Object element)> proc) {
  CARD n = Length(array);
  for (CARD i = 0; i < n; i++) proc(ArrayElements(array)[i]);
}

void ALoad(PS2Root root, PS2Object array) {
  CARD n = Length(array);
  if (n == 0) return;
  const PS2Object *from = ArrayElements(array);
  // With room to spare the elements go over in one move. Otherwise, an exact fit included, they
  // are pushed singly so that Push can grow the stack; from points into the array body and stays
  // valid when that happens.
  if (root->opCount + n < root->opStackSize) {
    std::memmove(static_cast<void *>(root->opStack + root->opCount), from, sizeof(PS2Object) * n);
    root->opCount += n;
    return;
  }
  for (CARD i = 0; i < n; i++) Push(root, from[i]);
}

void AStore(PS2Root root, PS2Object array) {
  CARD n = Length(array);
  if (n == 0) return;
  // Checked before the undo recording, so a stack that is too short leaves both array and stack
  // untouched.
  if (root->opCount < n) StackUnderflow();
  if (Older(root, ArrayBodyOf(array)->header)) ArraySave(root, array);
  PS2Object *to = ArrayElements(array);
  if (VMClass(array) == vmGlobal) {
    // The top of the stack belongs in the last slot, hence the downward count: with a b c on the
    // stack, c goes to slot 2 first and a to slot 0 last.
    for (CARD i = n; i > 0; i--) {
      PS2Object o = Pop(root);
      if (VMClass(o) == vmLocal) AccessCheck();
      to[i - 1] = o;
    }
    return;
  }
  // A local array may hold either class, so the top n items move in one block, already in the
  // right order.
  root->opCount -= n;
  std::memmove(static_cast<void *>(to), root->opStack + root->opCount, sizeof(PS2Object) * n);
}

// ---- strings ----

namespace {
PS2Object NewString(PS2Root root, CARD n, CARD vmClass, CARD access) {
  if (n == 0) return EmptyString(vmClass);
  if (n > kMaxStringLength) LimitCheck();
  StringBody *body = PS2VM::NEWstring(root->vm, n);
  // The stamp is added with OR to keep the header bits that NEWstring has set; ArrayCreate assigns
  // the whole header instead.
  body->header |= StampedHeader(root->saveLevel);
  return StringCell(vmClass, false, access, 0, n, body);
}
}  // namespace

PS2Object StringCreate(PS2Root root, CARD n) { return NewString(root, n, CurrentVMMode(root), unlimited); }

PS2Object StringCreateFromChars(PS2Root root, const char *chars, CARD n) {
  PS2Object s = StringCreate(root, n);
  // For n = 0 chars may be null, as StringCreateFromText passes it, and memcpy must not be given a
  // null pointer.
  if (n > 0) std::memcpy(StringBytes(s), chars, n);
  return s;
}

PS2Object StringCreateFromText(PS2Root root, const Rope::TEXT *text) {
  CARD n = text == nullptr ? 0 : text->length;
  return StringCreateFromChars(root, n == 0 ? nullptr : text->text, n);
}

PS2Object StringLitFromText(PS2Root root, const Rope::TEXT *text) {
  CARD n = text == nullptr ? 0 : text->length;
  if (n == 0) return EmptyString(CurrentVMMode(root));
  // A non-empty literal is global and read-only whatever the current mode, so it can be stored in
  // global arrays too. The bytes are then written straight into the body, which the cell's access
  // does not prevent. An empty text follows the current mode instead.
  PS2Object s = NewString(root, n, vmGlobal, readOnly);
  std::memcpy(StringBytes(s), text->text, n);
  return s;
}

// The copy has its own bytes, the current allocation mode and unlimited access, and is literal,
// whatever the source had.
PS2Object StringCreateFromString(PS2Root root, PS2Object string) {
  CARD n = Length(string);
  PS2Object s = StringCreate(root, n);
  if (n > 0) std::memcpy(StringBytes(s), StringBytes(string), n);
  return s;
}

PS2Object StringSetAccess(PS2Object string, CARD access) {
  string.word = (string.word & 0x3FFFFFFFu) | (access << 30);
  return string;
}

uint8_t StringGetHard(PS2Object string, CARD index) {
  if (index >= Length(string)) RangeCheck();
  return StringBytes(string)[index];
}

// Works as ArrayPutHard does, but needs no class check because bytes refer to no objects.
void StringPutHard(PS2Root root, PS2Object string, CARD index, uint8_t byte) {
  if (index >= Length(string)) RangeCheck();
  if (Older(root, StringBodyOf(string)->header)) StringSave(root, string);
  StringBytes(string)[index] = byte;
}

PS2Object StringGetInterval(PS2Object string, INT index, INT count) {
  CARD length = Length(string);
  if (index == 0 && count >= 0 && static_cast<CARD>(count) == length) return string;
  if (index < 0 || static_cast<CARD>(index) > length || count < 0 ||
      static_cast<CARD>(count) > length - static_cast<CARD>(index))
    RangeCheck();
  if (count == 0) return EmptyString(VMClass(string));
  // Unlike an array interval, a part of a string keeps the executable flag. It shares the body, so
  // a store through either cell shows in the other.
  return StringCell(VMClass(string), IsExec(string), Access(string), StringStart(string) + static_cast<CARD>(index),
                    static_cast<CARD>(count), StringBodyOf(string));
}

void StringPutInterval(PS2Root root, PS2Object string, INT index, PS2Object source) {
  if (Older(root, StringBodyOf(string)->header)) StringSave(root, string);
  CARD length = Length(string);
  CARD n = Length(source);
  // The subtraction is reached only when index is at most length, so it cannot wrap. For length 10
  // and index 8, at most 2 bytes fit.
  if (index < 0 || static_cast<CARD>(index) > length || n > length - static_cast<CARD>(index)) RangeCheck();
  if (n == 0) return;
  uint8_t *to = StringBytes(string) + index;
  if (n == 1) {
    *to = *StringBytes(source);
    return;
  }
  // The source may be an overlapping interval of the same body, which memmove handles and memcpy
  // would not.
  std::memmove(to, StringBytes(source), n);
}

// Bytes of the destination beyond the source's length keep their values, and the result covers
// only the part written. With equal lengths the result is the destination cell itself.
PS2Object StringCopy(PS2Root root, PS2Object destination, PS2Object source) {
  if (Length(destination) < Length(source)) RangeCheck();
  StringPutInterval(root, destination, 0, source);
  return StringGetInterval(destination, 0, static_cast<INT>(Length(source)));
}

void StringForAll(PS2Object string, Rope::ProcRef<void(uint8_t byte)> proc) {
  CARD n = Length(string);
  for (CARD i = 0; i < n; i++) proc(StringBytes(string)[i]);
}

bool StringEq(PS2Object a, PS2Object b) {
  CARD n = Length(a);
  return n == Length(b) && (n == 0 || std::memcmp(StringBytes(a), StringBytes(b), n) == 0);
}

// A null text counts as empty and so equals a string of length 0.
bool StringEqText(PS2Object s, const Rope::TEXT *text) {
  CARD n = Length(s);
  CARD m = text == nullptr ? 0 : text->length;
  return n == m && (n == 0 || std::memcmp(StringBytes(s), text->text, n) == 0);
}

// Gives 0, 1 or 2 for less, equal or greater, not a signed result. Bytes compare as unsigned, and
// when one string is a prefix of the other the shorter is less: "ab" against "abc" gives 0.
INT StringCompare(PS2Object a, PS2Object b) {
  CARD na = Length(a), nb = Length(b);
  CARD n = na < nb ? na : nb;
  int c = n == 0 ? 0 : std::memcmp(StringBytes(a), StringBytes(b), n);
  if (c < 0) return 0;
  if (c > 0) return 2;
  return na < nb ? 0 : (na == nb ? 1 : 2);
}

SearchResult Search(PS2Object string, PS2Object seek, bool anchored) {
  CARD n = Length(string), m = Length(seek);
  // An empty seek matches at place 0, even in an empty string.
  if (m == 0) return {true, 0};
  const uint8_t *s = StringBytes(string);
  const uint8_t *k = StringBytes(seek);
  // Must precede the lines below: with a longer seek, the anchored comparison would read past the
  // string and n - m would wrap.
  if (m > n) return {false, 0};
  if (anchored) return {std::memcmp(s, k, m) == 0, 0};
  // Candidates are the places of the first byte.
  const uint8_t *last = s + (n - m);
  for (const uint8_t *p = s; p <= last; p++) {
    // The scan stops at last, so the rest of seek always fits behind a candidate. For "abd" in
    // "abcabd", last is place 3: the a at 0 fails on its third byte, and the a at 3 matches and is
    // returned.
    p = static_cast<const uint8_t *>(std::memchr(p, k[0], static_cast<size_t>(last - p) + 1));
    if (p == nullptr) break;
    if (std::memcmp(p + 1, k + 1, m - 1) == 0) return {true, static_cast<CARD>(p - s)};
  }
  return {false, 0};
}

Atom::ATOM AtomFromString(PS2Object string) {
  CARD n = Length(string);
  const uint8_t *b = n == 0 ? nullptr : StringBytes(string);
  // Up to 256 characters fit the scratch text, which avoids a new allocation for the text; longer
  // names are fed to the atom maker character by character.
  if (n <= 256) {
    Rope::REFTEXT t = RefText::ObtainScratch(256);
    // Releases the scratch text when the block is left, which is after the atom has been made from
    // it.
    ZM::Cleanup release([&] { RefText::ReleaseScratch(t); });
    if (n > 0) std::memcpy(t->text, b, n);
    t->length = static_cast<uint16_t>(n);
    return Atom::MakeAtomFromRefText(t);
  }
  return Atom::MakeAtomFromChars([&](Rope::PutCharType put) {
    for (CARD i = 0; i < n; i++) put(static_cast<CHAR>(b[i]));
  });
}

// The empty string becomes the null rope. The procedure keeps its place in i, so it depends on
// being called once per character, in order.
ROPE RopeFromString(PS2Object string) {
  CARD n = Length(string);
  if (n == 0) return nullptr;
  const uint8_t *b = StringBytes(string);
  CARD i = 0;
  return Rope::FromProc(static_cast<INT>(n), [&]() -> CHAR { return static_cast<CHAR>(b[i++]); });
}

Rope::REFTEXT TextFromString(PS2Object string) {
  CARD n = Length(string);
  // Longer strings raise rangecheck before the text is allocated; 32767 bytes is the most that is
  // accepted.
  if (n >= 32768) RangeCheck();
  Rope::REFTEXT t = RefText::New(static_cast<INT>(n));
  if (n > 0) std::memcpy(t->text, StringBytes(string), n);
  t->length = static_cast<uint16_t>(n);
  return t;
}

// ---- other services ----

void SetGlobal(PS2Root root, bool global) {
  // Each save level has its own two-bit mode, sixteen to a word with the lowest level in the top
  // bits. Level 0 uses shift 30 of word 0, and level 17 uses shift 28 of word 1. Only the current
  // level's bits are replaced, so the modes of outer levels survive.
  CARD l = root->saveLevel;
  CARD shift = 30 - 2 * (l % 16);
  CARD &w = root->vmModes[l / 16];
  w = (w & ~(3u << shift)) | ((global ? vmGlobal : vmLocal) << shift);
  // Must follow the store, so that the font procedure finds the new mode in the root.
  UpdateFontDirectory(root);
}

VMStatusResult VMStatus(PS2Root root) {
  PS2VM::Used u = PS2VM::VMused(root->vm);
  return {root->saveLevel, u.used, u.maximum};
}

PS2Object GStateCreate(PS2Root root) {
  PS2Graphics::GStateRep *g = PS2VM::NEWgstate(root->vm);
  // Both matrices start as a scale by 1, that is, the identity. The object's class follows the
  // current allocation mode.
  g->ctm = ImagerTransformation::Scale(1.0f);
  g->viewToDevice = ImagerTransformation::Scale(1.0f);
  return MakeObject(MakeHeader(gstateType, CurrentVMMode(root)), 0, g);
}

}  // namespace PS2Interpreter

extern "C" void ZM_install_PS2LanguageBImpl() { ZM::DeclareProgram("PS2LanguageBImpl", {"PS2Interpreter"}); }
extern "C" void ZM_run_PS2LanguageBImpl() {}
