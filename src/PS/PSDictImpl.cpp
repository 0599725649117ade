// Dictionaries of the level 1 interpreter: fixed-capacity open-addressed
// tables, the key hash of every type, lookup and insertion with the records
// that make them restorable, lazy bodies, and the dictionary stack.

#include <cstring>

#include "PSDebug.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSVM.h"

namespace PSInterpreter {

using namespace PSPrelude;

namespace {

// A dictionary gets at most this many single-entry restore records before DictElemSave copies it
// whole; small tables switch sooner, at half their size.
constexpr CARD kElementSaveLimit = 2000;

// It has neither a body nor a realize procedure, so DictBodyOf raises an internal error if the
// null dictionary is ever used as a real one.
DictRep nullDictRep;

CARD RefHash(REF r) { return static_cast<CARD>(reinterpret_cast<uintptr_t>(r)); }

bool Empty(const DictEntry &e) { return IsNil(e.key) || TypeOf(e.key) == nullType; }

// A string and a name with the same text must hash alike: DictPut stores the string's hash under
// the name it makes of it, and the text lookups compare RawHash with that stored hash.
CARD KeyHash(const PSObject &key) {
  switch (TypeOf(key)) {
    case nullType:
      if (IsNil(key)) return 42;
      TypeCheck();
    case integerType:
    case realType:
    case booleanType:
      return key.word;
    case nameType:
      return NameRecord(key)->hash;
    case stringType:
      if (Access(key) < readOnly) AccessCheck();
      return Length(key) == 0 ? 0 : RawHash(StringBytes(key), 0, Length(key));
    case markType:
    case saveType:
      return 42;
    default:  // operators, fonts, files, arrays, packed arrays, dictionaries
      return RefHash(key.ref);
  }
}

// The mask works only because table sizes are powers of two. Adding h >> 10 lets higher bits count
// in small tables: 1029 in a table of 8 gives (1029 + 1) & 7 = 6, where the low bits alone give 5.
CARD StartSlot(CARD h, CARD tableSize) { return (h + (h >> 10)) & (tableSize - 1); }

// The hash comparison comes before Eq, so most unequal keys in a probe chain are passed over
// cheaply.
bool Matches(const DictEntry &e, const PSObject &key, CARD h) {
  return Same(e.key, key) || (e.hash == h && Eq(e.key, key));
}

// The slot holding the key, or -1.
INT Find(DictBody body, const PSObject &key, CARD h) {
  DictTableRep *t = body->table;
  CARD size = t->count;
  CARD s = StartSlot(h, size);
  // Probing is linear and wraps at the end. An empty slot ends the chain, so clearing a single
  // entry in place would hide the keys probed past it. The bound on i matters when the table is
  // completely full.
  for (CARD i = 0; i < size; i++, s = (s + 1) & (size - 1)) {
    const DictEntry &e = t->entries[s];
    if (Empty(e)) return -1;
    if (Matches(e, key, h)) return static_cast<INT>(s);
  }
  return -1;
}

RestoreRecord Head(Root root) { return root->restoreLists != nullptr ? root->restoreLists->heads[root->saveLevel] : nullptr; }
// There is one list of records for each save level, newest first; the caller links the old head
// into r->next before calling this.
void Record(Root root, RestoreRecord r) {
  if (root->restoreLists == nullptr) root->restoreLists = ZM::New<RestoreListsRep>();
  root->restoreLists->heads[root->saveLevel] = r;
}

// A body of the given table size for a whole-dictionary copy: a spare one
// when the instance keeps one, else a new one.
DictBody AllocDict(Root root, CARD tableSize) {
  for (DictBody &spare : root->spareDicts) {
    if (spare != nullptr && TableSize(spare) == tableSize) {
      // The spare must hold no entries, since DictSave copies only the occupied slots into it;
      // FreeDict clears them beforehand.
      DictBody b = spare;
      spare = nullptr;
      return b;
    }
  }
  return PSVM::NEWdict(root->vm, tableSize);
}

// Records the whole dictionary for restore.
void DictSave(Root root, DictBody body) {
  CARD L = root->saveLevel;
  CARD size = TableSize(body);
  DictBody copy = AllocDict(root, size);
  copy->word0 = body->word0;
  copy->word1 = body->word1;
  copy->word2 = body->word2;
  copy->elementSaveCount = body->elementSaveCount;
  for (CARD i = 0; i < size; i++) {
    DictEntry &e = body->table->entries[i];
    if (Empty(e)) continue;
    copy->table->entries[i] = e;
    // The level changes after the entry is copied, so the copy keeps the old one. From here on
    // DictPut sees level L and makes no more records at this level.
    e.level = L;
  }
  RestoreRep r{};
  r.next = Head(root);
  r.body = body;
  r.copy = copy;
  Record(root, PSVM::NEWrestoreDict(root->vm, r));
  // The top 6 bits of word1 hold the level of the last whole save, the low 26 the length. This too
  // must follow the copying of the header words.
  body->word1 = (body->word1 & 0x03FFFFFFu) | (L << 26);
  body->elementSaveCount = 0;
}

// Records one entry for restore (or the whole dictionary once many have
// changed at this level).
void DictElemSave(Root root, DictBody body, CARD slot) {
  CARD c = body->elementSaveCount;
  // With a table of 8, counts 0 to 4 record one entry each; the sixth call finds 5 > 4 and saves
  // the whole dictionary.
  if (c >= kElementSaveLimit || c > TableSize(body) / 2) {
    DictSave(root, body);
    return;
  }
  DictEntry &e = body->table->entries[slot];
  RestoreRecord r = ZM::New<RestoreRep>();
  r->next = Head(root);
  r->kind = restoreDictEntry;
  r->index = slot;
  r->body = body;
  // For an insertion the slot is still empty here, and that emptiness is what gets recorded, so
  // the caller must write the entry only afterwards.
  r->entry = e;
  Record(root, r);
  body->elementSaveCount = c + 1;
  e.level = root->saveLevel;
}

[[noreturn]] void RaiseUndefined(const PSObject &key, const Rope::TEXT *text) {
  ROPE what;
  if (TypeOf(key) == stringType && !IsNil(key)) {
    what = RopeFromString(key);
  } else if (TypeOf(key) == nameType) {
    what = RopeFromName(key);
  } else {
    what = text != nullptr ? Rope::FromRefText(text) : nullptr;
  }
  PSDebug::NoteEvent(Rope::FromCString("RaiseUndefined"), what);
  CommonError(undefined);
}

}  // namespace

// Builds a lazy body on first use and keeps it in the shared DictRep, so realize runs once. The
// body is stored only after the checks; if realize raises, the dictionary stays lazy.
DictBody DictBodyOf(PSObject dict) {
  Dict d = DictOf(dict);
  if (d == nullptr) InternalError();
  if (d->body == nullptr) {
    if (!d->realize) InternalError();
    DictBody b = d->realize(dict);
    if (b == nullptr || (b->word0 & 0xFFFFFFu) != 0) InternalError();
    d->body = b;
  }
  return d->body;
}

// A lazy body is read only: asking for the access does not build it.
CARD DictAccess(PSObject dict) {
  Dict d = DictOf(dict);
  if (d != nullptr && d->body == nullptr && d->realize) return readOnly;
  return DictBodyAccess(DictBodyOf(dict));
}

PSObject DictCreateLazy(ZM::Proc<DictBody(PSObject dict)> realize) {
  Dict d = ZM::New<DictRep>();
  d->realize = realize;
  return MakeObject(MakeHeader(dictType), 0, d);
}

PSObject NullDict() { return MakeObject(MakeHeader(dictType), 0, &nullDictRep); }

PSObject DictCreate(Root root, CARD n) {
  // Above 32768 the size would double to 65536, which no longer fits the low 16 bits of word2.
  if (n > 32768) CommonError(limitcheck);
  CARD size = 4;
  while (size < n) size *= 2;
  DictBody b = PSVM::NEWdict(root->vm, size);
  CARD L = root->saveLevel;
  b->word0 = (L << 26) | (unlimited << 24);
  b->word1 = L << 26;
  // The capacity asked for is kept apart from the table size: n = 5 gives 8 slots but is full at 5
  // entries, and n = 0 gives 4 slots that accept none.
  b->word2 = (n << 16) | size;
  Dict d = ZM::New<DictRep>();
  d->body = b;
  return MakeObject(MakeHeader(dictType), 0, d);
}

PSObject DictSetAccess(Root root, PSObject dict, CARD access) {
  if (access > 3) InternalError();
  DictBody b = DictBodyOf(dict);
  // The access bits lie in the body's header, which an entry record does not carry, so the change
  // needs a whole-dictionary save.
  if (DictSavedLevel(b) < root->saveLevel) DictSave(root, b);
  b->word0 = (b->word0 & ~(3u << 24)) | (access << 24);
  return dict;
}

CARD DictLength(PSObject dict) { return DictBodyLength(DictBodyOf(dict)); }
CARD DictMaxLength(PSObject dict) { return DictBodyMaxLength(DictBodyOf(dict)); }

// A nil result means the key is absent; an entry whose value is nil looks the same to callers,
// Known included.
PSObject DictGetNoError(PSObject dict, PSObject key) {
  DictBody b = DictBodyOf(dict);
  INT s = Find(b, key, KeyHash(key));
  return s < 0 ? PSObject{} : b->table->entries[s].value;
}

PSObject DictGet(PSObject dict, PSObject key) {
  PSObject v = DictGetNoError(dict, key);
  if (IsNil(v)) RaiseUndefined(key, nullptr);
  return v;
}

// Probes as Find does, but from plain text, so a lookup needs no name object to be made.
PSObject DictGetTextNoError(PSObject dict, const Rope::TEXT *text) {
  DictBody b = DictBodyOf(dict);
  CARD h = RawHash(reinterpret_cast<const uint8_t *>(text->text), 0, text->length);
  DictTableRep *t = b->table;
  CARD size = t->count;
  CARD s = StartSlot(h, size);
  for (CARD i = 0; i < size; i++, s = (s + 1) & (size - 1)) {
    const DictEntry &e = t->entries[s];
    if (Empty(e)) break;
    if (e.hash == h && EqText(e.key, text)) return e.value;
  }
  return PSObject{};
}

PSObject DictGetText(PSObject dict, const Rope::TEXT *text) {
  PSObject v = DictGetTextNoError(dict, text);
  if (IsNil(v)) RaiseUndefined(PSObject{}, text);
  return v;
}

// Does not look at the access; Def and Store check it before they call. Replacing the value of a
// present key works even in a full dictionary.
void DictPut(Root root, PSObject dict, PSObject key, PSObject value, bool keepString) {
  DictBody b = DictBodyOf(dict);
  CARD h = KeyHash(key);
  CARD L = root->saveLevel;
  DictTableRep *t = b->table;
  CARD size = t->count;
  CARD s = StartSlot(h, size);
  for (CARD i = 0; i < size; i++, s = (s + 1) & (size - 1)) {
    DictEntry &e = t->entries[s];
    if (Empty(e)) {
      if (DictBodyLength(b) >= DictBodyMaxLength(b)) CommonError(dictfull);
      // This follows the capacity check, so a failed insertion makes no name. The hash h was taken
      // from the string and stays valid for the name.
      if (TypeOf(key) == stringType && !keepString) key = NameFromString(root, key);
      // An empty slot has no level worth testing, so the body's saved level decides; a dictionary
      // created at the current level needs no record.
      if (DictSavedLevel(b) != L) DictElemSave(root, b, s);
      e.hash = h;
      e.level = L;
      e.key = key;
      e.value = value;
      // The length is in the low bits of word1, so the increment leaves the saved level above it
      // alone.
      b->word1++;
      DictShapeChanged();
      return;
    }
    if (Matches(e, key, h)) {
      if (e.level != L) DictElemSave(root, b, s);
      e.value = value;
      return;
    }
  }
  // Reached when every slot is taken by another key, as in a dictionary created for 4 that holds 4
  // entries.
  CommonError(dictfull);
}

void DictPutText(Root root, PSObject dict, const Rope::TEXT *text, PSObject value) {
  DictPut(root, dict, NameFromText(root, text), value);
}

bool Known(PSObject dict, PSObject key) { return !IsNil(DictGetNoError(dict, key)); }

// Goes in table order, not insertion order. A key that the action adds to this dictionary is met
// only if it lands in a later slot.
void DictForAll(PSObject dict, Rope::ProcRef<void(PSObject key, PSObject value)> action) {
  DictBody b = DictBodyOf(dict);
  for (CARD i = 0, size = TableSize(b); i < size; i++) {
    const DictEntry &e = b->table->entries[i];
    if (!Empty(e)) action(e.key, e.value);
  }
}

PSObject DictCopy(Root root, PSObject destination, PSObject source) {
  DictBody d = DictBodyOf(destination);
  DictBody s = DictBodyOf(source);
  // The destination must be empty, but only its capacity has to suffice; the table sizes may
  // differ because each key is probed afresh.
  if (DictBodyLength(d) != 0 || DictBodyMaxLength(d) < DictBodyLength(s)) RangeCheck();
  DictForAll(source, [&](PSObject key, PSObject value) { DictPut(root, destination, key, value); });
  return DictSetAccess(root, destination, DictBodyAccess(s));
}

bool EqText(PSObject o, const Rope::TEXT *text) {
  if (TypeOf(o) == nameType) return StringEqText(NameRecord(o)->text, text);
  if (TypeOf(o) == stringType && !IsNil(o)) return StringEqText(o, text);
  return false;
}

// The caller gives the body up: its entries are cleared and AllocDict may hand it out again. With
// all four places taken, the spare in place 0 is dropped.
void FreeDict(Root root, DictBody body) {
  for (CARD i = 0, size = TableSize(body); i < size; i++) {
    DictEntry &e = body->table->entries[i];
    if (!Empty(e)) e = DictEntry{};
  }
  for (DictBody &spare : root->spareDicts) {
    if (spare == nullptr) {
      spare = body;
      return;
    }
  }
  for (int i = 0; i < 3; i++) root->spareDicts[i] = root->spareDicts[i + 1];
  root->spareDicts[3] = body;
}

// ---- the dictionary stack ----

void Begin(Root root, PSObject dict) {
  if (root->dictCount >= root->dictLimit) CommonError(dictstackoverflow);
  // A dictionary made at a deeper save level than the current one must not come onto the stack.
  if (DictMadeLevel(DictBodyOf(dict)) > root->saveLevel) {
    PSDebug::NoteEvent(Rope::FromCString("Begin"), Rope::FromCString("invalid level found"));
    CommonError(invalidrestore);
  }
  if (root->dictStamps == nullptr) root->dictStamps = ZM::NewUntraced<uint64_t>(root->dictLimit);
  // Each push gets a new number, so a stack position that is popped and refilled with the same
  // dictionary still shows a different stamp.
  root->dictStamps[root->dictCount] = ++root->dictPushes;
  root->dictItems[root->dictCount++] = dict;
  root->currentDict = dict;
}

void End(Root root) {
  // The two bottom dictionaries can't be popped, so there is always a top one for currentDict.
  if (root->dictCount <= 2) CommonError(dictstackunderflow);
  root->dictCount--;
  root->currentDict = root->dictItems[root->dictCount - 1];
}

void Def(Root root, PSObject key, PSObject value) {
  if (DictAccess(root->currentDict) < unlimited) AccessCheck();
  DictPut(root, root->currentDict, key, value);
}

// Searches from the top down, so the most recently begun dictionary wins. The key is hashed once
// for the whole stack.
WhereResult Where(Root root, PSObject key) {
  CARD h = KeyHash(key);
  for (CARD i = root->dictCount; i > 0; i--) {
    PSObject d = root->dictItems[i - 1];
    if (Find(DictBodyOf(d), key, h) >= 0) return {true, d};
  }
  return {false, NullDict()};
}

// Stops at the first dictionary holding the key, even if the value there is nil.
PSObject LoadNoError(Root root, PSObject key) {
  CARD h = KeyHash(key);
  for (CARD i = root->dictCount; i > 0; i--) {
    DictBody b = DictBodyOf(root->dictItems[i - 1]);
    INT s = Find(b, key, h);
    if (s >= 0) return b->table->entries[s].value;
  }
  return PSObject{};
}

PSObject Load(Root root, PSObject key) {
  PSObject v = LoadNoError(root, key);
  if (IsNil(v)) RaiseUndefined(key, nullptr);
  return v;
}

void Store(Root root, PSObject key, PSObject value) {
  WhereResult w = Where(root, key);
  // A key found nowhere is defined in the current dictionary; a found one is replaced where it is,
  // and that dictionary's access is the one checked.
  PSObject d = w.found ? w.dict : root->currentDict;
  if (DictAccess(d) < unlimited) AccessCheck();
  DictPut(root, d, key, value);
}

PSObject DictStack(Root root, PSObject array) {
  CARD n = root->dictCount;
  if (Length(array) < n) RangeCheck();
  PSObject d = ArrayGetInterval(array, 0, static_cast<INT>(n));
  // The array body must be saved before its elements are overwritten, or a restore could not bring
  // them back. Element 0 receives the bottom of the stack.
  if (n != 0) ArraySave(root, ArrayBodyOf(d));
  for (CARD i = 0; i < n; i++) ArrayElements(d)[i] = root->dictItems[i];
  return d;
}

}  // namespace PSInterpreter
