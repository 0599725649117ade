// Arrays, packed arrays and strings of the level 1 interpreter: windows on
// shared bodies, element and interval access, copy-before-write for save
// and restore, stack transfer, enumeration, comparison and search.  Names
// (PSNameImpl.cpp) and dictionaries (PSDictImpl.cpp) belong to the same
// program.

#include <cstring>

#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSVM.h"
#include "ZMDeclare.h"

namespace PSInterpreter {

using namespace PSPrelude;

namespace {

// Access and start share the object's word, while the length sits in the header. Nothing is
// copied, so a write through one window shows in every other window on that body.
PSObject Window(CARD type, bool exec, CARD access, CARD start, CARD length, REF body) {
  return MakeObject(MakeHeader(type, exec, length), WindowWord(access, start), body);
}

PSObject WithAccess(PSObject o, CARD access) {
  if (access > 3) InternalError();
  // Only this object's word changes. Other objects on the same body keep their own access.
  o.word = WindowWord(access, Start(o));
  return o;
}

// Pushes a restore record onto the list of the current save level.
void Record(Root root, RestoreRecord r) {
  if (root->restoreLists == nullptr) root->restoreLists = ZM::New<RestoreListsRep>();
  // Replaces the head of the level's list, so r.next must already hold the old head or the earlier
  // records are lost.
  root->restoreLists->heads[root->saveLevel] = r;
}
RestoreRecord Head(Root root) { return root->restoreLists != nullptr ? root->restoreLists->heads[root->saveLevel] : nullptr; }

// The element pointer of an array or packed-array window.
const PSObject *Elements(const PSObject &a) {
  // The two kinds of body are laid out differently, so the element pointer must be chosen by type.
  return TypeOf(a) == packedArrayType ? PackedElements(a) : ArrayElements(a);
}

// The window (index, count) of a window of length n, or rangecheck.
void CheckInterval(const PSObject &o, INT index, INT count) {
  CARD n = Length(o);
  CARD i = static_cast<CARD>(index);
  // A negative index becomes a huge CARD and fails the first test, which also keeps n - i from
  // wrapping. For n = 5, index 5 with count 0 is accepted, while index 3 with count 3 fails
  // because only 2 remain.
  if (i > n || count < 0 || static_cast<CARD>(count) > n - i) RangeCheck();
}

}  // namespace

// Keeps the old contents in a copy while the live body stays at its address, so existing windows
// and element pointers remain valid. The whole body is copied, not just the window being written.
void ArraySave(Root root, ArrayBody *body) {
  CARD L = root->saveLevel;
  // One copy per save level is enough. After the first write the body carries the current level,
  // and later writes return here.
  if (SavedLevel(body->header) >= L) return;
  CARD n = body->count;
  ArrayBody *copy = PSVM::NEWarray(root->vm, n);
  // Copied before the live header is marked, so the copy still carries the earlier saved level.
  copy->header = body->header;
  if (n != 0) std::memcpy(static_cast<void *>(copy->slots), body->slots, sizeof(PSObject) * n);
  RestoreRep r{};
  r.next = Head(root);
  r.index = n;
  r.body = body;
  r.copy = copy;
  Record(root, PSVM::NEWrestoreArray(root->vm, r));
  // Marking comes last, after the record is on the list. A body marked without a record would skip
  // its copy on the next write.
  body->header = WithSavedLevel(body->header, L);
}

void StringSave(Root root, StringBody *body) {
  CARD L = root->saveLevel;
  if (SavedLevel(body->header) >= L) return;
  // The count comes from the body, not from a window, so that bytes outside the written window are
  // recorded too.
  CARD n = StringCount(body);
  StringBody *copy = PSVM::NEWstring(root->vm, n);
  copy->header = body->header;
  if (n != 0) std::memcpy(copy->bytes, body->bytes, n);
  RestoreRep r{};
  r.next = Head(root);
  r.index = n;
  r.body = body;
  r.copy = copy;
  Record(root, PSVM::NEWrestoreString(root->vm, r));
  body->header = WithSavedLevel(body->header, L);
}

// ---- creation ----

PSObject ArrayCreate(Root root, CARD n) {
  ArrayBody *b = PSVM::NEWarray(root->vm, n);
  CARD L = root->saveLevel;
  // A new body counts as already saved at its own level, so writes to it make no copy until a
  // later save raises the level.
  b->header = LevelHeader(L, L);
  for (CARD i = 0; i < n; i++) b->slots[i] = nullObject;
  return Window(arrayType, false, unlimited, 0, n, b);
}

PSObject PackedArrayCreate(Root root, CARD n) {
  // Tested before allocating, so an underflow leaves the stack untouched.
  if (root->opCount < n) CommonError(stackunderflow);
  PackedArrayBody *b = PSVM::NEWpackedArray(root->vm, n);
  // The level sits above bit 26 and the count below it, so n must stay under 2^26. Level 2 with 3
  // elements gives 134217731.
  b->header = (root->saveLevel << 26) | n;
  CARD base = root->opCount - n;
  // The lowest of the n operands becomes element 0. They are dropped from the stack only after the
  // copy.
  if (n != 0) std::memcpy(static_cast<void *>(b->slots), root->opItems + base, sizeof(PSObject) * n);
  root->opCount = base;
  return Window(packedArrayType, false, readOnly, 0, n, b);
}

PSObject StringCreate(Root root, CARD n) {
  StringBody *b = PSVM::NEWstring(root->vm, n);
  CARD L = root->saveLevel;
  b->header = LevelHeader(L, L, n);
  return Window(stringType, false, unlimited, 0, n, b);
}

// Takes its levels from the model's body instead of the current save level, which is why no root
// is needed. A model without a body gives level 0 for both.
PSObject StringCreateLike(PSObject model, CARD n) {
  StringBody *m = static_cast<StringBody *>(model.ref);
  StringBody *b = PSVM::NEWstring(nullptr, n);
  b->header = m != nullptr ? LevelHeader(SavedLevel(m->header), MadeLevel(m->header), n) : LevelHeader(0, 0, n);
  return Window(stringType, false, unlimited, 0, n, b);
}

PSObject StringCreateFromChars(Root root, const char *chars, CARD n) {
  PSObject s = StringCreate(root, n);
  // Writes directly without StringSave, since the string was just created at the current level.
  if (n != 0) std::memcpy(StringBytes(s), chars, n);
  return s;
}

PSObject StringCreateFromText(Root root, const Rope::TEXT *text) {
  return StringCreateFromChars(root, text->text, text->length);
}

PSObject StringLitFromText(Root root, const Rope::TEXT *text) {
  // The limit applies to the answered object and is set only after the characters are in place.
  return WithAccess(StringCreateFromText(root, text), readOnly);
}

PSObject StringCreateFromString(Root root, PSObject string) {
  // Copies just the window's characters into a new body. The result has unlimited access, whatever
  // the source allowed.
  return StringCreateFromChars(root, reinterpret_cast<const char *>(StringBytes(string)), Length(string));
}

PSObject ArraySetAccess(PSObject array, CARD access) { return WithAccess(array, access); }
PSObject PackedArraySetAccess(PSObject array, CARD access) { return WithAccess(array, access); }
PSObject StringSetAccess(PSObject string, CARD access) { return WithAccess(string, access); }

// ---- reading and writing ----

PSObject ArrayGetHard(PSObject array, CARD i) {
  // The index counts from the start of the window, not of the body. Only the range is tested;
  // ArrayFromObject is where access is checked.
  if (i >= Length(array)) RangeCheck();
  return ArrayElements(array)[i];
}

PSObject PackedArrayGetHard(PSObject array, CARD i) {
  if (i >= Length(array)) RangeCheck();
  return PackedElements(array)[i];
}

uint8_t StringGetHard(PSObject string, CARD i) {
  if (i >= Length(string)) RangeCheck();
  return StringBytes(string)[i];
}

void ArrayPutHard(Root root, PSObject array, CARD i, PSObject o) {
  if (i >= Length(array)) RangeCheck();
  // Must run before the store, otherwise the record would hold the new element and a restore would
  // bring that back.
  ArraySave(root, ArrayBodyOf(array));
  ArrayElements(array)[i] = o;
}

void StringPutHard(Root root, PSObject string, CARD i, CARD byte) {
  if (i >= Length(string)) RangeCheck();
  StringSave(root, StringBodyOf(string));
  // Only the low eight bits are kept, so 321 is stored as 65.
  StringBytes(string)[i] = static_cast<uint8_t>(byte);
}

PSObject ArrayGetInterval(PSObject array, INT index, INT count) {
  CheckInterval(array, index, count);
  // Starts add up: index 3 in a window starting at 2 begins at body slot 5. The result is literal
  // even for an executable array, whereas packed arrays and strings keep their bit.
  return Window(TypeOf(array), false, Access(array), Start(array) + static_cast<CARD>(index),
                static_cast<CARD>(count), array.ref);
}

PSObject PackedArrayGetInterval(PSObject array, INT index, INT count) {
  CheckInterval(array, index, count);
  return Window(TypeOf(array), IsExec(array), Access(array), Start(array) + static_cast<CARD>(index),
                static_cast<CARD>(count), array.ref);
}

PSObject StringGetInterval(PSObject string, INT index, INT count) {
  CheckInterval(string, index, count);
  return Window(stringType, IsExec(string), Access(string), Start(string) + static_cast<CARD>(index),
                static_cast<CARD>(count), string.ref);
}

void ArrayPutInterval(Root root, PSObject array, INT index, PSObject source) {
  CARD n = Length(source);
  // Raises rangecheck before anything changes, so a source that does not fit leaves the array as
  // it was.
  PSObject d = ArrayGetInterval(array, index, static_cast<INT>(n));
  if (n == 0) return;
  ArraySave(root, ArrayBodyOf(d));
  // Source and destination may overlap in one body, hence memmove. ArraySave leaves the body in
  // place, so the source pointer is still good.
  std::memmove(static_cast<void *>(ArrayElements(d)), Elements(source), sizeof(PSObject) * n);
}

void StringPutInterval(Root root, PSObject string, INT index, PSObject source) {
  CARD n = Length(source);
  CARD i = static_cast<CARD>(index);
  // Subtracting after the first test cannot wrap, and a negative index fails that test as a huge
  // CARD.
  if (i > Length(string) || n > Length(string) - i) RangeCheck();
  if (n == 0) return;
  StringSave(root, StringBodyOf(string));
  std::memmove(StringBytes(string) + i, StringBytes(source), n);
}

PSObject ArrayCopy(Root root, PSObject destination, PSObject source) {
  // Answers only the part that was filled, so copying 3 elements into an array of 10 gives a
  // window of length 3.
  PSObject d = ArrayGetInterval(destination, 0, static_cast<INT>(Length(source)));
  ArrayPutInterval(root, d, 0, source);
  return d;
}

PSObject PackedArrayCopy(Root root, PSObject destination, PSObject source) {
  CARD n = Length(source);
  PSObject d = ArrayGetInterval(destination, 0, static_cast<INT>(n));
  // One save before the loop covers all its stores, as it records the whole body.
  if (n != 0) ArraySave(root, ArrayBodyOf(d));
  for (CARD i = 0; i < n; i++) ArrayElements(d)[i] = PackedElements(source)[i];
  return d;
}

PSObject StringCopy(Root root, PSObject destination, PSObject source) {
  PSObject d = StringGetInterval(destination, 0, static_cast<INT>(Length(source)));
  StringPutInterval(root, d, 0, source);
  return d;
}

// ---- stack transfer ----

void ALoad(Root root, PSObject array) {
  CARD n = Length(array);
  if (root->opLimit - root->opCount >= n) {
    if (n != 0)
      std::memcpy(static_cast<void *>(root->opItems + root->opCount), ArrayElements(array), sizeof(PSObject) * n);
    root->opCount += n;
    return;
  }
  // Reached only when the elements do not fit, so this loop fills the remaining room and then
  // PushObjectHard raises stackoverflow.
  for (CARD i = 0; i < n; i++) PushObjectHard(root, ArrayElements(array)[i]);
}

void PackedALoad(Root root, PSObject array) {
  CARD n = Length(array);
  for (CARD i = 0; i < n; i++) PushObjectHard(root, PackedElements(array)[i]);
}

void AStore(Root root, PSObject array) {
  CARD n = Length(array);
  if (root->opCount < n) CommonError(stackunderflow);
  if (n == 0) return;
  // The body is recorded before it is overwritten, and the operands are dropped only after they
  // have been copied. The topmost operand becomes the last element.
  ArraySave(root, ArrayBodyOf(array));
  CARD base = root->opCount - n;
  std::memcpy(static_cast<void *>(ArrayElements(array)), root->opItems + base, sizeof(PSObject) * n);
  root->opCount = base;
}

// ---- enumeration ----

void ArrayForAll(PSObject array, Rope::ProcRef<void(PSObject element)> action) {
  // The length is read once, but each element is fetched just before its call, so the action's
  // changes to later elements are seen.
  for (CARD i = 0, n = Length(array); i < n; i++) action(ArrayElements(array)[i]);
}

void PackedArrayForAll(PSObject array, Rope::ProcRef<void(PSObject element)> action) {
  for (CARD i = 0, n = Length(array); i < n; i++) action(PackedElements(array)[i]);
}

void StringForAll(PSObject string, Rope::ProcRef<void(CARD byte)> action) {
  for (CARD i = 0, n = Length(string); i < n; i++) action(StringBytes(string)[i]);
}

// ---- comparison and conversion ----

bool StringEqChars(PSObject s, const char *chars, CARD n) {
  return Length(s) == n && (n == 0 || std::memcmp(StringBytes(s), chars, n) == 0);
}

bool StringEq(PSObject a, PSObject b) {
  // An empty b passes a null pointer, which StringEqChars does not touch when n is 0.
  return StringEqChars(a, reinterpret_cast<const char *>(Length(b) == 0 ? nullptr : StringBytes(b)), Length(b));
}

bool StringEqText(PSObject s, const Rope::TEXT *text) { return StringEqChars(s, text->text, text->length); }

CARD StringCompare(PSObject a, PSObject b) {
  CARD na = Length(a), nb = Length(b);
  CARD n = na < nb ? na : nb;
  int c = n == 0 ? 0 : std::memcmp(StringBytes(a), StringBytes(b), n);  // unsigned bytes
  if (c != 0) return c < 0 ? 0 : 2;
  // When the common part matches, the shorter string is the lesser: "ab" against "abc" answers 0.
  return na == nb ? 1 : (na < nb ? 0 : 2);
}

SearchResult Search(PSObject string, PSObject seek, bool anchored) {
  CARD n = Length(string), k = Length(seek);
  // This test keeps n - k below from wrapping, and the next one keeps t[0] from being read when
  // seek is empty.
  if (k > n) return {false, 0};
  if (k == 0) return {true, 0};
  const uint8_t *s = StringBytes(string);
  const uint8_t *t = StringBytes(seek);
  // The last place where seek still fits: lengths 5 and 2 allow positions 0 to 3. An anchored
  // search tries position 0 alone. The lowest match wins, and a failure also carries position 0,
  // so the flag must be tested.
  CARD last = anchored ? 0 : n - k;
  for (CARD p = 0; p <= last; p++)
    if (s[p] == t[0] && std::memcmp(s + p, t, k) == 0) return {true, p};
  return {false, 0};
}

Atom::ATOM AtomFromString(PSObject string) {
  CARD n = Length(string);
  const uint8_t *b = n == 0 ? nullptr : StringBytes(string);
  // Characters are handed over one by one by count, so a zero byte does not end the text early.
  return Atom::MakeAtomFromChars([&](Rope::PutCharType put) {
    for (CARD i = 0; i < n; i++) put(static_cast<CHAR>(b[i]));
  });
}

ROPE RopeFromString(PSObject string) {
  CARD n = Length(string);
  const uint8_t *b = n == 0 ? nullptr : StringBytes(string);
  return Rope::FromChars([&](Rope::PutCharType put) {
    for (CARD i = 0; i < n; i++) put(static_cast<CHAR>(b[i]));
  });
}

}  // namespace PSInterpreter

namespace PSInterpreter {
void StartNames();  // PSNameImpl.cpp
}

extern "C" void ZM_install_PSLanguageBImpl() { ZM::DeclareProgram("PSLanguageBImpl", {"PSInterpreter"}); }
// Only the names are set up at start; the restore lists used by the array and string code are
// created on first use.
extern "C" void ZM_run_PSLanguageBImpl() { PSInterpreter::StartNames(); }
