// Dictionaries: open-addressed table bodies with the text hash, lookup,
// insertion with growth, removal, enumeration and copying, entry and body
// undo recording, lazy bodies, the dead-entry report; the dictionary stack.

#include <cstring>

#include "IO.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2Restore.h"
#include "PS2VM.h"
#include "ProcessProps.h"
#include "ZMDeclare.h"

namespace PS2Interpreter {

using namespace PS2Prelude;

namespace {

// Bounds both the slots of a table and the capacity that growth can reach; at this capacity a new
// key raises dictfull.
constexpr CARD kMaxTable = 65536;
// Once this many changes have been recorded for a local body, copying it whole replaces further
// entry records (see DictElemSave).
constexpr CARD kWholeBodyThreshold = 2000;
constexpr CARD kMaxDictStack = 32766;

// Folds the upper half of the address into the lower, so both count in the hash. The result is
// stored in entries, so it is valid only while the object stays at its address.
CARD Identity(const void *p) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return static_cast<CARD>(v ^ (v >> 32));
}
// The smallest power of two that holds n, and at least 4: 5 gives 8, and 8 gives 8. The probing
// code masks with size - 1, which works for powers of two only.
CARD TableSizeFor(CARD n) {
  CARD size = 4;
  while (size < n) size <<= 1;
  return size;
}
// stampLength packs two values: the save level at which the body was made in the top 6 bits and
// the number of live entries in the low 26.
CARD BodyLength(DictTable t) { return t->stampLength & 0x03FFFFFFu; }
void SetBodyLength(DictTable t, CARD n) { t->stampLength = (t->stampLength & 0xFC000000u) | n; }
// A slot has three states: empty (nil key), removed (a null key that is not nil) and live. A
// removed slot must not look empty, or a search would stop there and miss keys stored further
// along.
bool Live(const DictEntry &e) { return TypeOf(e.key) != nullType; }
bool Empty(const DictEntry &e) { return IsNil(e.key); }
// Mixes higher hash bits into the low ones that the mask keeps. With 8 slots, hash 5000 gives 5000
// + 4 = 5004 and so slot 4, where the low bits alone would give slot 0.
CARD FirstSlot(CARD h, CARD size) { return (h + (h >> 10)) & (size - 1); }

DictTable NewTable(PS2Root root, CARD maxLength) {
  CARD size = TableSizeFor(maxLength);
  if (size > kMaxTable) LimitCheck();
  DictTable t = PS2VM::NEWdict(root->vm, size);
  t->maxLength = maxLength;
  t->stampLength = root->saveLevel << 26;
  // Entries start with the current level's stamp, so filling a new body needs no undo records
  // until a deeper save level is reached.
  for (CARD i = 0; i < size; i++) t->entries[i].stamp = root->saveLevel;
  return t;
}

// Walks the probe order: the slot of a live entry matching the key (or -1),
// and the first removed or empty slot met on the way (or -1).
struct Probe {
  INT found;
  INT free;
  INT stop;  // where the walk ended
};
Probe Walk(DictTable t, const PS2Object &key, CARD h) {
  Probe p{-1, -1, -1};
  CARD size = t->tableSize;
  CARD slot = FirstSlot(h, size);
  // The count bounds the walk because a table can be completely full: capacity 8 gives 8 slots,
  // and then no empty slot ends the search.
  for (CARD k = 0; k < size; k++, slot = (slot + 1) & (size - 1)) {
    DictEntry &e = t->entries[slot];
    p.stop = static_cast<INT>(slot);
    if (Empty(e)) {
      if (p.free < 0) p.free = static_cast<INT>(slot);
      return p;
    }
    if (!Live(e)) {
      // The first removed slot is remembered for reuse, but the walk goes on, since the key may
      // still be stored beyond it.
      if (p.free < 0) p.free = static_cast<INT>(slot);
      continue;
    }
    // Identity is tried first, then the stored hash, so that the costlier comparison by value runs
    // only for entries whose hash agrees.
    if (Same(e.key, key) || (e.hash == h && Eq(e.key, key))) {
      p.found = static_cast<INT>(slot);
      return p;
    }
  }
  return p;
}

const char *ClassWord(CARD c) {
  static const char *const kWords[4] = {"system", "global", "local", "??"};
  return kWords[c & 3u];
}

// An object as the reports show it: the object printer's form, at most 32
// characters.
ROPE Short(const PS2Object &o) {
  IO::STREAM s = IO::ROS();
  PS2Plus::PutObj(s, o, PS2Plus::MakeLimits(1, 1, 32));
  return Rope::Substr(IO::RopeFromROS(s), 0, 32);
}

// Composes a report of the dictionary and the offending key, sends it to the StdOut property's
// stream and to the warning spy, and then raises the access error. A stop of -1 means that no slot
// was involved.
[[noreturn]] void RaiseTheDead(PS2Root root, const PS2Object &dict, const PS2Object &key, const PS2Object *value,
                               INT stop) {
  IO::STREAM s = IO::ROS();
  IO::PutF1(s, Rope::FromCString(" sLevel %g"), IO::card(root->saveLevel));
  IO::PutF1(s, Rope::FromCString(" key %g"), IO::rope(Short(key)));
  if (value != nullptr) IO::PutF1(s, Rope::FromCString(" val %g"), IO::rope(Short(*value)));
  DictTable t = DictOf(dict)->body;
  IO::PutFL(s, Rope::FromCString("\n  dict info level %g length %g max %g mod %g changes %g"),
            {IO::card(SaveStamp(t->stampLength)), IO::card(BodyLength(t)), IO::card(t->maxLength),
             IO::card(t->tableSize), IO::card(t->changes)});
  if (VMClass(dict) == vmNone) IO::PutRope(s, Rope::FromCString(" system"));
  if (VMClass(dict) == vmGlobal) IO::PutRope(s, Rope::FromCString(" global"));
  IO::PutF(s, Rope::FromCString("\n  vm[dict] = %g, vm[key] = %g"), IO::rope(Rope::FromCString(ClassWord(VMClass(dict)))),
           IO::rope(Rope::FromCString(ClassWord(VMClass(key)))));
  if (value != nullptr)
    IO::PutF1(s, Rope::FromCString(", vm[val] = %g"), IO::rope(Rope::FromCString(ClassWord(VMClass(*value)))));
  IO::PutChar(s, '\n');
  IO::PutF1(s, Rope::FromCString("  tab[index].level %g\n"), IO::card(stop >= 0 ? t->entries[stop].stamp : 0));
  for (CARD i = 0; i < t->tableSize; i++) {
    const DictEntry &e = t->entries[i];
    // Lists the live entries stamped with a level deeper than the current one, that is, written
    // under a save that is no longer in force.
    if (e.stamp > root->saveLevel && Live(e))
      IO::PutFL(s, Rope::FromCString("  %g %g %g %g\n"),
                {IO::rope(Short(e.key)), IO::rope(Short(e.value)), IO::card(e.stamp), IO::card(root->saveLevel)});
  }
  ROPE report = IO::RopeFromROS(s);
  REF out = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("StdOut")));
  if (out != nullptr && ZM::IsType<IO::StreamRep>(out))
    IO::PutF1(static_cast<IO::STREAM>(out), Rope::FromCString("RaiseTheDead: %g\n"), IO::rope(report));
  PS2Debug::NoteEvent(Rope::FromCString("RaiseTheDead"), report);
  AccessCheck();
}

[[noreturn]] void RaiseUndefined(ROPE text) {
  PS2Debug::NoteEvent(Rope::FromCString("RaiseUndefined"), text);
  Undefined();
}
ROPE KeyText(const PS2Object &key) {
  if (TypeOf(key) == nameType) return RopeFromName(key);
  if (TypeOf(key) == stringType) return RopeFromString(key);
  return Short(key);
}

void DictSave(PS2Root root, const PS2Object &dict, bool grow);

// Records a change of one entry for undo; true when the body was copied
// whole instead, so that the caller starts again on the new body.
bool DictElemSave(PS2Root root, const PS2Object &dict, CARD slot) {
  DictTable t = DictOf(dict)->body;
  // At level 0 there is no earlier state to return to, so the change is noted for the warning spy
  // and not recorded.
  if (root->saveLevel == 0) {
    PS2Debug::NoteEvent(Rope::FromCString("DictElemSave"), Rope::FromCString("ignore save at sLevel = 0"));
    return false;
  }
  if (VMClass(dict) != vmLocal && t->entries[slot].stamp != 0) return false;
  // Many single records cost more than one copy, so a local body is copied whole past half its
  // slots or at the threshold: with 64 slots, once more than 32 changes are counted. The caller's
  // slot number is then void, hence the true result.
  if (VMClass(dict) == vmLocal && (t->changes >= kWholeBodyThreshold || t->changes > t->tableSize / 2)) {
    DictSave(root, dict, false);
    return true;
  }
  // The record has to be made before the caller overwrites the slot, while the old contents are
  // still there.
  PS2Restore::AddDictElem(root, dict, slot);
  // The counter stops at 65536, well past the threshold, so it cannot overflow.
  if (t->changes < 65536) t->changes++;
  return false;
}

// The entry-undo rule for the entry in slot; true when the body was copied.
bool EntryUndo(PS2Root root, const PS2Object &dict, CARD slot, const PS2Object &key, const PS2Object *value) {
  CARD c = root->saveLevel;
  CARD f = DictOf(dict)->body->entries[slot].stamp;
  // An entry already stamped with the current level was written since the last save, so the state
  // before that save needs no second record.
  if (f == c) return false;
  // This must precede the test for newer stamps: outside local VM an entry may keep a stamp from a
  // deeper level, and that is no error there.
  if (VMClass(dict) != vmLocal && f != 0) return false;
  if (f > c) RaiseTheDead(root, dict, key, value, static_cast<INT>(slot));
  return DictElemSave(root, dict, slot);
}

// Puts an entry known to be absent into a body with room (growth, copies).
void RawInsert(DictTable t, const DictEntry &e, CARD level) {
  CARD size = t->tableSize;
  // Looks for empty slots only and has no bound, so the body must have one left. The callers fill
  // fresh bodies, which have no removed slots and are at least as large as the number of entries
  // moved.
  CARD slot = FirstSlot(e.hash, size);
  while (!Empty(t->entries[slot])) slot = (slot + 1) & (size - 1);
  DictEntry &n = t->entries[slot];
  n = e;
  n.stamp = level;
  SetBodyLength(t, BodyLength(t) + 1);
}

// Replaces the body by a fresh copy, larger if asked, and leaves the old one unchanged for undo.
// Slot numbers and table pointers taken before the call no longer apply to the dictionary.
void DictSave(PS2Root root, const PS2Object &dict, bool grow) {
  DictTable old = DictBody(dict);
  CARD max = old->maxLength;
  if (grow) {
    // Grows by half plus 4, so a capacity of 0 grows too: 4 becomes 10 (16 slots) and 10 becomes
    // 19 (32 slots).
    CARD next = max + max / 2 + 4;
    max = next > kMaxTable ? kMaxTable : next;
  }
  // Recorded while the dictionary still points to the old body; after the assignment below the
  // record would hold the new one.
  PS2Restore::AddDict(root, dict);
  DictTable t = NewTable(root, max);
  // Entries are placed anew, not copied slot by slot, because a slot depends on the table size.
  // This also drops the removed entries, which otherwise lengthen searches.
  for (CARD i = 0; i < old->tableSize; i++)
    if (Live(old->entries[i])) RawInsert(t, old->entries[i], root->saveLevel);
  DictOf(dict)->body = t;
  DictShapeChanged(DictOf(dict));
}

}  // namespace

DictTable DictBodyOfAny(PS2Object dict) {
  Dict d = DictOf(dict);
  if (d == nullptr) InternalFailure();
  // The low 24 bits say how the body is held: 0 for an ordinary table, 1 for one still to be built
  // on first use. Other values, or an ordinary dictionary without a table, are internal failures.
  CARD kind = d->word0 & 0x00FFFFFFu;
  if (kind == 1) {
    DictTable t = d->materialise(dict);
    if (t == nullptr) InternalFailure();
    d->body = t;
    d->lazyData = nullptr;
    // Clears the lazy mark once the body is in place and keeps the upper 8 bits, which hold the
    // save level and the access.
    d->word0 &= 0xFF000000u;
    DictShapeChanged();
  } else if (kind != 0 || d->body == nullptr) {
    InternalFailure();
  }
  return d->body;
}

PS2Object DictCreate(PS2Root root, CARD n) {
  DictTable t = NewTable(root, n);
  Dict d = ZM::New<DictRep>();
  // The save level goes in the top 6 bits, the access in the next 2, and the low 24 stay 0 to mark
  // an ordinary body.
  d->word0 = (root->saveLevel << 26) | (unlimited << 24);
  d->body = t;
  return MakeObject(MakeHeader(dictType, CurrentVMMode(root)), 0, d);
}

PS2Object DictSetAccess(PS2Root root, PS2Object dict, CARD access) {
  DictTable t = DictBody(dict);
  Dict d = DictOf(dict);
  if (DictAccess(dict) == access) return dict;
  // A body from an earlier save level is recorded and copied before the access changes. The copy
  // carries the current level, so a second change at this level makes no further record.
  if (SaveStamp(t->stampLength) < root->saveLevel) {
    PS2Restore::AddDict(root, dict);
    DictTable copy = PS2VM::NEWdict(root->vm, t->tableSize);
    copy->maxLength = t->maxLength;
    copy->stampLength = (root->saveLevel << 26) | BodyLength(t);
    // The slots can be copied as they are because both tables have the same size; the entries keep
    // their own stamps, so later changes to them are still recorded.
    std::memcpy(static_cast<void *>(copy->entries), t->entries, sizeof(DictEntry) * t->tableSize);
    d->body = copy;
    DictShapeChanged(d);
  }
  d->word0 = (d->word0 & ~(3u << 24)) | (access << 24);
  return dict;
}

CARD DictLength(PS2Object dict) { return BodyLength(DictBody(dict)); }
CARD DictMaxLength(PS2Object dict) { return DictBody(dict)->maxLength; }

// Raises for keys that cannot be used: null, and strings, arrays, files and dictionaries without
// read access. DictPut and DictRemove call it before they change anything.
CARD Hash(PS2Object o) {
  if (IsNil(o)) return 42;
  switch (TypeOf(o)) {
    case nullType:
      TypeCheck();
    case integerType:
    case realType:
    case booleanType:
      return o.word;
    case operatorType:
    case operPlusType:
    case fontType:
      return Identity(o.ref);
    case nameType:
      // Uses the hash kept with the name. It must equal RawHash of the same characters, as strings
      // and plain text are hashed that way and have to find entries stored under names.
      return NameRecord(o)->hash;
    case fileType:
      if (o.word < readOnly) AccessCheck();
      return Identity(o.ref);
    case arrayType:
      if (Access(o) < readOnly) AccessCheck();
      return Identity(o.ref);
    case stringType:
      if (Access(o) < readOnly) AccessCheck();
      return RawHash(Length(o) == 0 ? nullptr : StringBytes(o), Length(o));
    case dictType:
      if ((DictAccess(o) & 2u) == 0) AccessCheck();
      return Identity(o.ref);
    default:
      return 42;
  }
}

bool EqText(PS2Object o, const Rope::TEXT *text) {
  if (TypeOf(o) == nameType) return StringEqText(NameRecord(o)->text, text);
  if (TypeOf(o) == stringType) return StringEqText(o, text);
  return false;
}

// The slot of a live entry matching the key, or -1: Walk's answer without
// the free slot, the stored hash compared first (keys that are the same
// object have the same hash).
static INT FindSlot(DictTable t, const PS2Object &key, CARD h) {
  CARD size = t->tableSize;
  CARD slot = FirstSlot(h, size);
  for (CARD k = 0; k < size; k++, slot = (slot + 1) & (size - 1)) {
    const DictEntry &e = t->entries[slot];
    // The hash is compared before everything else, so most foreign entries are passed over after
    // one integer test.
    if (e.hash == h && Live(e) && (Same(e.key, key) || Eq(e.key, key))) return static_cast<INT>(slot);
    if (Empty(e)) return -1;
  }
  return -1;
}

PS2Object DictGetNoError(PS2Object dict, PS2Object key) {
  DictTable t = DictBody(dict);
  INT slot = FindSlot(t, key, Hash(key));
  // Absence is reported as a nil object, so a nil value stored in a dictionary cannot be told from
  // a missing key by the callers.
  return slot < 0 ? PS2Object{} : t->entries[slot].value;
}

PS2Object DictGet(PS2Object dict, PS2Object key) {
  PS2Object v = DictGetNoError(dict, key);
  if (IsNil(v)) RaiseUndefined(KeyText(key));
  return v;
}

// Lets a caller hash a text once and look it up in several dictionaries. A null text counts as
// empty.
HashedText HashText(const Rope::TEXT *text) {
  CARD n = text == nullptr ? 0 : text->length;
  return HashedText{text, RawHash(n == 0 ? nullptr : reinterpret_cast<const uint8_t *>(text->text), n)};
}

PS2Object DictGetTextNoError(PS2Object dict, const Rope::TEXT *text) { return DictGetTextNoError(dict, HashText(text)); }

PS2Object DictGetTextNoError(PS2Object dict, const HashedText &key) {
  DictTable t = DictBody(dict);
  const Rope::TEXT *text = key.text;
  CARD h = key.hash;
  CARD size = t->tableSize;
  CARD slot = FirstSlot(h, size);
  for (CARD k = 0; k < size; k++, slot = (slot + 1) & (size - 1)) {
    const DictEntry &e = t->entries[slot];
    // Matches name and string keys only, and needs no name object made for the text being looked
    // up.
    if (e.hash == h && Live(e) && EqText(e.key, text)) return e.value;
    if (Empty(e)) break;
  }
  return PS2Object{};
}

PS2Object DictGetText(PS2Object dict, const Rope::TEXT *text) {
  PS2Object v = DictGetTextNoError(dict, text);
  if (IsNil(v)) RaiseUndefined(Rope::FromRefText(text));
  return v;
}

PS2Object DictGetText(PS2Object dict, const HashedText &key) {
  PS2Object v = DictGetTextNoError(dict, key);
  if (IsNil(v)) RaiseUndefined(Rope::FromRefText(key.text));
  return v;
}

void DictPut(PS2Root root, PS2Object dict, PS2Object key, PS2Object value, bool) {
  // Each pass starts from the current body: when undo recording or growth replaces it, the
  // continue statements come back here, because the slot found before belongs to the old table.
  for (;;) {
    DictTable t = DictBody(dict);
    CARD h = Hash(key);
    // A global dictionary must not refer to local objects, which a restore can take away beneath
    // it. A local string key is allowed because it is turned into a name before it is stored.
    if (VMClass(dict) == vmGlobal &&
        (VMClass(value) == vmLocal || (VMClass(key) == vmLocal && TypeOf(key) != stringType)))
      RaiseTheDead(root, dict, key, &value, -1);
    Probe p = Walk(t, key, h);
    if (p.found >= 0) {
      if (EntryUndo(root, dict, static_cast<CARD>(p.found), key, &value)) continue;
      // The body is fetched again through the dictionary and only the value changes; key, hash and
      // length stay, so no change of shape is announced.
      DictOf(dict)->body->entries[p.found].value = value;
      return;
    }
    // Either the capacity is used up or the walk met no reusable slot. The fifth key of a
    // dictionary made for 4 comes here, grows it to 10 and is inserted on the next pass.
    if (BodyLength(t) >= t->maxLength || p.free < 0) {
      // A table at its largest cannot take another key.
      if (t->maxLength >= kMaxTable) PS2InternalErrors::CommonError(dictfull);
      DictSave(root, dict, true);
      continue;
    }
    PS2Object k = key;
    if (TypeOf(k) == stringType) {
      if (Access(k) < readOnly) AccessCheck();
      // Storing a name instead of the string keeps the key fixed when the program later writes
      // into the string's bytes.
      k = NameFromString(root, k);
    }
    // Filling a free slot needs undo as well, so that a restore can make the key disappear again.
    if (EntryUndo(root, dict, static_cast<CARD>(p.free), k, &value)) continue;
    DictTable body = DictOf(dict)->body;
    DictEntry &e = body->entries[p.free];
    // This hash was computed from the key as given, possibly a string, and is stored beside the
    // name made from it; that works because both forms hash alike.
    e.hash = h;
    e.stamp = root->saveLevel;
    e.key = k;
    e.value = value;
    SetBodyLength(body, BodyLength(body) + 1);
    DictShapeChanged(DictOf(dict));
    return;
  }
}

void DictPutText(PS2Root root, PS2Object dict, const Rope::TEXT *text, PS2Object value) {
  DictPut(root, dict, NameFromText(root, text), value);
}

void DictRemove(PS2Root root, PS2Object dict, PS2Object key) {
  for (;;) {
    DictTable t = DictBody(dict);
    Probe p = Walk(t, key, Hash(key));
    // Removing a key that is not there is not an error and leaves no undo record.
    if (p.found < 0) return;
    if (EntryUndo(root, dict, static_cast<CARD>(p.found), key, nullptr)) continue;
    DictTable body = DictOf(dict)->body;
    DictEntry &e = body->entries[p.found];
    e.hash = 0;
    e.stamp = root->saveLevel;
    // A null key, not a nil one, marks the slot as removed, so that searches continue past it to
    // keys that had been displaced further along.
    e.key = nullObject;
    e.value = PS2Object{};
    SetBodyLength(body, BodyLength(body) - 1);
    DictShapeChanged(DictOf(dict));
    return;
  }
}

void DictForAll(PS2Object dict, Rope::ProcRef<void(PS2Object key, PS2Object value)> proc) {
  DictTable t = DictBody(dict);
  for (CARD i = 0; i < t->tableSize; i++) {
    // The entry is copied and the table held from the start, so proc may change the dictionary. If
    // that replaces the body, the enumeration continues over the old one.
    DictEntry e = t->entries[i];
    if (Live(e)) proc(e.key, e.value);
  }
}

PS2Object DictCopy(PS2Root root, PS2Object destination, PS2Object source) {
  // Merges into the destination: keys it already has get the source's value, its other keys stay,
  // and it grows as needed.
  DictForAll(source, [&](PS2Object k, PS2Object v) { DictPut(root, destination, k, v); });
  return destination;
}

// ---- the dictionary stack ----

void Begin(PS2Root root, PS2Object dict) {
  // The result is not needed; the call builds a lazy body or fails on a broken dictionary before
  // the stack is touched.
  DictBody(dict);
  if (root->dictCount >= root->dictStackSize) {
    if (root->dictCount >= kMaxDictStack) PS2InternalErrors::CommonError(dictstackoverflow);
    // Grows by half plus 10, up to the limit: a full stack of 20 becomes 40.
    CARD next = 3 * root->dictCount / 2 + 10;
    if (next > kMaxDictStack) next = kMaxDictStack;
    auto *slots = static_cast<PS2Object *>(ZM_NewObject(sizeof(PS2Object) * next, ZM::TypeOf<PS2Object>()));
    std::memcpy(static_cast<void *>(slots), root->dictStack, sizeof(PS2Object) * root->dictCount);
    root->dictStack = slots;
    root->dictStackSize = next;
  }
  // The stamps have a size of their own and may lag behind the stack, so they are brought up to
  // its size before the slot is written.
  if (root->dictStampsSize < root->dictStackSize) {
    auto *stamps = static_cast<uint64_t *>(ZM_NewUntracedObject(sizeof(uint64_t) * root->dictStackSize,
                                                                ZM::TypeOf<uint64_t>()));
    if (root->dictStamps != nullptr) std::memcpy(stamps, root->dictStamps, sizeof(uint64_t) * root->dictStampsSize);
    root->dictStamps = stamps;
    root->dictStampsSize = root->dictStackSize;
  }
  // Each push gets a new number, so a slot popped and filled again differs from before even when
  // the same dictionary returns to it.
  root->dictStamps[root->dictCount] = ++root->dictPushes;
  DictOf(dict)->begun = 1;
  root->dictStack[root->dictCount++] = dict;
  root->currentDict = dict;
}

void End(PS2Root root) {
  // The three bottom dictionaries are permanent: with three left, End raises dictstackunderflow.
  if (root->dictCount <= 3) PS2InternalErrors::CommonError(dictstackunderflow);
  root->dictCount--;
  root->currentDict = root->dictStack[root->dictCount - 1];
}

void ClearDictStack(PS2Root root) {
  if (root->dictCount > 3) root->dictCount = 3;
  // A stack that is still empty has no top, so currentDict is left as it is.
  if (root->dictCount > 0) root->currentDict = root->dictStack[root->dictCount - 1];
}

PS2Object DictStack(PS2Root root, PS2Object array) {
  CARD n = root->dictCount;
  // Checked before the first element is written, so an array that is too short is left unchanged.
  // A longer one is filled from the bottom dictionary up, and the result is the part used.
  if (Length(array) < n) RangeCheck();
  for (CARD i = 0; i < n; i++) ArrayPut(root, array, i, root->dictStack[i]);
  return ArrayGetInterval(array, 0, static_cast<INT>(n));
}

void Def(PS2Root root, PS2Object key, PS2Object value) {
  if (DictAccess(root->currentDict) != unlimited) AccessCheck();
  DictPut(root, root->currentDict, key, value);
}

void Undef(PS2Root root, PS2Object dict, PS2Object key) {
  if (DictAccess(dict) != unlimited) AccessCheck();
  DictRemove(root, dict, key);
}

PS2Object LoadNoError(PS2Root root, PS2Object key) {
  // Searches from the top down, so a definition in a later dictionary hides the same key below it.
  for (CARD i = root->dictCount; i > 0; i--) {
    PS2Object v = DictGetNoError(root->dictStack[i - 1], key);
    if (!IsNil(v)) return v;
  }
  return PS2Object{};
}

PS2Object Load(PS2Root root, PS2Object key) {
  PS2Object v = LoadNoError(root, key);
  if (IsNil(v)) RaiseUndefined(KeyText(key));
  return v;
}

void Store(PS2Root root, PS2Object key, PS2Object value) {
  // If no dictionary on the stack has the key, it is defined in the current one, as Def would do.
  PS2Object target = root->currentDict;
  for (CARD i = root->dictCount; i > 0; i--) {
    if (!IsNil(DictGetNoError(root->dictStack[i - 1], key))) {
      target = root->dictStack[i - 1];
      break;
    }
  }
  // Checked after the search because it concerns the dictionary that will be written, which may
  // lie well below the current one.
  if (DictAccess(target) != unlimited) AccessCheck();
  DictPut(root, target, key, value);
}

}  // namespace PS2Interpreter

extern "C" void ZM_install_PS2DictImpl() { ZM::DeclareProgram("PS2DictImpl", {"PS2Interpreter"}); }
extern "C" void ZM_run_PS2DictImpl() {}
