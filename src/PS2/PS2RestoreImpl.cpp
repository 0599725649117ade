// Save levels and undo records.  Each level has a list of records, newest
// first; restore detaches the lists of the levels it leaves and undoes their
// records in order.  Records link what changed weakly, so a record whose
// object died is skipped by restore and dropped by Check.

#include "PS2Restore.h"

#include <cstring>

#include "IO.h"
#include "PS2Debug.h"
#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2VM.h"
#include "SafeStorage.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Restore {

using namespace PS2Prelude;

namespace {

// ---- the switch and the notes ----

Atom::ATOM switchGroup, addFileGCName;
INT *addFileGCCell;

// Runs through the LazyStart below, so the atoms and the cell exist before AddFileGC first looks
// the switch up, whichever caller comes first.
void Start() {
  switchGroup = Atom::MakeAtom(Rope::FromCString("PS2"));
  addFileGCName = Atom::MakeAtom(Rope::FromCString("addFileGC"));
  addFileGCCell = ZM::New<INT>();
  *addFileGCCell = 800;
  SystemSwitch::Define(switchGroup, addFileGCName, addFileGCCell,
                       Rope::FromCString("defines the level needed to trigger a GC and checking for open files"));
}
ZM::LazyStart start{&Start};

// Reads the switch on each call, so a changed value counts from the next AddFile on; 800 also
// stands in when the switch isn't found. AddFile takes a negative value as "no forced collection".
INT AddFileGC() {
  start.Ensure();
  REF v = SystemSwitch::Find(switchGroup, addFileGCName);
  return v != nullptr ? *static_cast<const INT *>(v) : 800;
}

bool Noting() { return PS2Debug::GetWarningSpy() != nullptr; }
void Note(const char *text) { PS2Debug::NoteEvent(Rope::FromCString("Save/Restore"), Rope::FromCString(text)); }
// Tests for a spy before formatting, so that notes with numbers cost next to nothing when nobody
// listens.
void Note(const char *format, CARD a) {
  if (!Noting()) return;
  PS2Debug::NoteEvent(Rope::FromCString("Save/Restore"), IO::PutFLR(Rope::FromCString(format), {IO::card(a)}));
}
void Note(const char *format, CARD a, CARD b) {
  if (!Noting()) return;
  PS2Debug::NoteEvent(Rope::FromCString("Save/Restore"),
                      IO::PutFLR(Rope::FromCString(format), {IO::card(a), IO::card(b)}));
}

// ---- the stack and its records ----

RestoreStack StackOf(PS2Root root) {
  // Makes the stack on first use. Callers that should not create one just by asking, such as
  // RecordCount, DropFile and Check, test restoreStack themselves first.
  if (root->restoreStack == nullptr) root->restoreStack = NewRestoreStack();
  return static_cast<RestoreStack>(root->restoreStack);
}

// The list of the current level for local objects, level 1's otherwise.
CARD ListFor(PS2Root root, const PS2Object &o) { return VMClass(o) == vmLocal ? root->saveLevel : 1; }

// Pushes at the head, which gives the newest-first order that Undo relies on when one object has
// several records in a list. Header and word are kept apart from the weak link, so that MakeObject
// can rebuild the value from them and the link's target.
RestoreItem NewItem(PS2Root root, CARD list, CARD kind, const PS2Object &o, REF target) {
  RestoreStack rs = StackOf(root);
  RestoreItem r = ZM::New<RestoreItemRep>();
  r->kind = kind;
  r->header = o.header;
  r->word = o.word;
  r->link = WeakLinks::MakeLink(target);
  r->next = rs->lists[list];
  rs->lists[list] = r;
  rs->count++;
  return r;
}

// The body and stamp bits of array and string headers.
constexpr CARD kStampBits = 0xFC000000u;
// The six stamp bits and the six bits below them; the 20 bits left over hold a string's length.
// Six bits take values up to 63, so a level of at most kMaxLevel shifted left by 26 fits exactly.
constexpr CARD kLevelBits = 0xFFF00000u;

// The record's word0 has the creation level in its top six bits, the access in bits 24 and 25, and
// the kind in the low 24.
CARD DictCreationLevel(Dict d) { return d->word0 >> 26; }
// The low 26 bits count the entries in use; the top six belong to the stamp and must survive a
// change of length.
CARD DictLengthOf(DictTable t) { return t->stampLength & 0x03FFFFFFu; }
bool HasKey(const DictEntry &e) { return !IsNil(e.key) && TypeOf(e.key) != nullType; }

// The dictionary value of a record (the body comes from the link).
PS2Object DictObject(RestoreItem r, REF target) { return MakeObject(r->header, r->word, target); }

// Empties a table that restore has just replaced, so that a leftover reference to it does not keep
// its keys and values alive. It must not be given the table that was put back.
void ReleaseBody(DictTable t) {
  if (t == nullptr) return;
  for (CARD i = 0; i < t->tableSize; i++)
    if (!IsNil(t->entries[i].key)) t->entries[i] = DictEntry{};
  DictShapeChanged();
}

// A dictionary the scaled-font cache may keep at level t.
bool ValidAt(const PS2Object &dict, CARD t) {
  // A nil value doesn't stand in the way, and kind 1 passes at any level. Kind 0 goes by creation
  // level: a dictionary made at level 2 stays in the cache on a restore to 2 and goes on a restore
  // to 1. Other kinds are refused.
  if (IsNil(dict)) return true;
  Dict d = PI::DictOf(dict);
  if (d == nullptr) return false;
  CARD kind = d->word0 & 0x00FFFFFFu;
  if (kind == 1) return true;
  if (kind != 0) return false;
  return DictCreationLevel(d) <= t;
}

void PruneScaleFontCache(PS2Root root, CARD t) {
  REF c = root->shared != nullptr ? root->shared->scaleFontCache : nullptr;
  if (c == nullptr || !ZM::IsType<ScaleFontCacheRep>(c)) return;
  auto *cache = static_cast<ScaleFontCacheRep *>(c);
  CARD dropped = 0;
  for (ScaleFontNodeRep *&head : cache->chains) {
    // p points at the link leading to the current node, so the chain's head and an inner node are
    // unlinked in the same way. After an unlink p stays put, because it already leads to the next
    // node.
    ScaleFontNodeRep **p = &head;
    while (*p != nullptr) {
      if (!ValidAt((*p)->font, t) || !ValidAt((*p)->scaled, t)) {
        *p = (*p)->next;
        dropped++;
      } else {
        p = &(*p)->next;
      }
    }
  }
  if (dropped > 0) {
    Note("Restore, scale font cache pruned");
    // Clamped at 0, since CARD is unsigned and would wrap if count were below the number dropped.
    cache->count = cache->count > dropped ? cache->count - dropped : 0;
  }
}

// A local object on a stack that restoring to level t would leave dangling.
bool NewerThan(const PS2Object &o, CARD t) {
  // Global objects are not judged by level, so they may stay on the stacks.
  if (VMClass(o) != vmLocal) return false;
  switch (TypeOf(o)) {
    case fileType:
      return PI::FileRecord(o) != nullptr && PI::FileRecord(o)->level > t;
    case arrayType:
      // The length is tested first, so the body of an empty array is not looked at.
      return Length(o) > 0 && CreationLevel(PI::ArrayBodyOf(o)->header) > t;
    case stringType:
      return Length(o) > 0 && CreationLevel(PI::StringBodyOf(o)->header) > t;
    case dictType:
      return PI::DictOf(o) != nullptr && DictCreationLevel(PI::DictOf(o)) > t;
    default:
      return false;
  }
}

// A save object's word is the level before its save. On a restore from level 3 to 1, the object
// with word 1 is the one that leads back there and passes; the one with word 2 belongs to a save
// about to be undone.
bool StaleSave(const PS2Object &o, CARD t) {
  return TypeOf(o) == saveType && VMClass(o) == vmLocal && o.word > t;
}

void CheckStacks(PS2Root root, CARD t) {
  for (CARD i = root->opCount; i > 0; i--) {
    const PS2Object &o = root->opStack[i - 1];
    if (IsNil(o)) continue;
    if (StaleSave(o, t)) PS2InternalErrors::CommonError(invalidrestore);
    if (NewerThan(o, t)) {
      Note("Restore, bad ostack, index %g", i - 1);
      PS2InternalErrors::CommonError(invalidrestore);
    }
  }
  // Stops above the three bottom entries, which are not checked.
  for (CARD i = root->dictCount; i > 3; i--) {
    const PS2Object &d = root->dictStack[i - 1];
    if (VMClass(d) == vmLocal && TypeOf(d) == dictType && PI::DictOf(d) != nullptr &&
        DictCreationLevel(PI::DictOf(d)) > t) {
      Note("Restore, bad dstack, index %g", i - 1);
      PS2InternalErrors::CommonError(invalidrestore);
    }
  }
  for (CARD i = root->execCount; i > 0; i--) {
    const PS2Object &o = root->execStack[i];
    if (IsNil(o)) continue;
    if (StaleSave(o, t) || NewerThan(o, t)) {
      Note("Restore, bad estack, index %g", i);
      PS2InternalErrors::CommonError(invalidrestore);
    }
  }
}

// Handles one record that Restore has already unlinked and uncounted, with saveLevel already
// lowered. A dead target means there is nothing to put back, except that a callback still runs,
// with a nil object, and parameter records need no target.
void Undo(PS2Root root, RestoreItem r) {
  REF target = WeakLinks::GetLink(r->link);
  r->link = nullptr;
  switch (r->kind) {
    case kArray: {
      if (target == nullptr) return;
      auto *body = static_cast<ArrayBody *>(target);
      auto *saved = static_cast<ArrayBody *>(r->saved);
      CARD n = saved->count < body->count ? saved->count : body->count;
      std::memcpy(static_cast<void *>(body->slots), saved->slots, sizeof(PS2Object) * n);
      // The old stamp returns with the contents. A body stamped 1 and recorded at level 3 carried
      // stamp 3; with 1 back, a later store at level 2 sees an older body and records it again.
      body->header = (body->header & ~kStampBits) | (saved->header & kStampBits);
      return;
    }
    case kArrayElem:
      PI::InternalFailure();
    // String records sit in level 1's list, so this runs only when restoring to level 0. A restore
    // from 3 to 1 leaves changed string bytes as they are.
    case kString: {
      if (target == nullptr) return;
      auto *body = static_cast<StringBody *>(target);
      auto *saved = static_cast<StringBody *>(r->saved);
      CARD have = body->header & 0xFFFFFu, kept = saved->header & 0xFFFFFu;
      body->header = (body->header & ~kStampBits) | (saved->header & kStampBits);
      std::memcpy(body->bytes, saved->bytes, kept < have ? kept : have);
      Note("Restore, string");
      return;
    }
    case kDict: {
      if (target == nullptr) return;
      PS2Object dict = DictObject(r, target);
      // Fetched before d->body is overwritten, because this is the only way left to reach the
      // table being replaced.
      DictTable now = PI::DictBody(dict);
      Dict d = PI::DictOf(dict);
      d->body = static_cast<DictTable>(r->saved);
      // Replaces only the two access bits. With several body records in a list the oldest is
      // undone last, so its table and access are the ones that remain.
      d->word0 = (d->word0 & ~(3u << 24)) | (r->access << 24);
      DictShapeChanged();
      Note("Restore, whole dict");
      if (now != r->saved) ReleaseBody(now);
      return;
    }
    case kDictElem: {
      if (target == nullptr) return;
      // The index refers to the table in place when the entry was recorded. Newer whole-body
      // records have been undone by now, so that table is back.
      DictTable t = PI::DictBody(DictObject(r, target));
      if (r->index >= t->tableSize) ZM_RaiseBoundsFault();
      if (t->changes > 0) t->changes--;
      DictEntry &e = t->entries[r->index];
      CARD length = DictLengthOf(t);
      // Length follows the change of occupancy. If the slot was empty when recorded and has a key
      // now, a length of 5 becomes 4; if a key was removed since, 4 becomes 5. Replacing a value
      // leaves it alone.
      if (HasKey(r->entry) && !HasKey(e)) length++;
      if (!HasKey(r->entry) && HasKey(e) && length > 0) length--;
      t->stampLength = (t->stampLength & 0xFC000000u) | length;
      e = r->entry;
      DictShapeChanged();
      return;
    }
    case kFile:
      // Gives up the strong hold from AddFile; target still keeps the file reachable for the close
      // below.
      r->saved = nullptr;
      if (target != nullptr && ZM::IsType<FileRep>(target))
        PI::CloseFileForRestore(root, MakeObject(r->header, r->word, target));
      return;
    case kOther:
      if (static_cast<bool>(r->callback)) r->callback(root, target == nullptr ? PS2Object{} : MakeObject(r->header, r->word, target), r->data);
      return;
    case kParams: {
      if (root->gh != nullptr) {
        // The values are positional: the minimum for compression comes first and the maximum font
        // item second, the reverse of their order in UserParamsRep.
        PS2Graphics::CacheParams p{{r->params.minFontCompress, r->params.maxFontItem, 0, 0, 0}};
        PS2Graphics::SetCacheParams(root->gh, p);
      }
      if (root->maskCache != nullptr) {
        INT upath = r->params.maxUPathItem;
        // A quarter of the path limit, rounded up: 10 gives 2 plus 1 for the remainder, so 3,
        // while 8 gives 2.
        REAL quarter = static_cast<REAL>(upath / 4 + (upath % 4 > 0 ? 1 : 0));
        PS2GraphicsMask::UpdateParameters(static_cast<PS2Graphics::GraphicsMaskCache>(root->maskCache),
                                          [&](REAL *values) {
                                            values[4] = 0.0f;
                                            values[5] = quarter;
                                          });
      }
      return;
    }
    default:
      return;
  }
}

// Counts file records whose file is alive and still has a stream. AddFile calls it after Check,
// but it does not depend on that, since dead links are skipped here too.
CARD OpenFileRecords(PS2Root root) {
  RestoreStack rs = StackOf(root);
  CARD n = 0;
  for (CARD l = root->saveLevel + 1; l > 0; l--)
    for (RestoreItem r = rs->lists[l - 1]; r != nullptr; r = r->next) {
      if (r->kind != kFile) continue;
      REF f = WeakLinks::GetLink(r->link);
      if (f != nullptr && ZM::IsType<FileRep>(f) && static_cast<FileRep *>(f)->stream != nullptr) n++;
    }
  return n;
}

// The record of a save object's save.
struct SaveTagRep {
  uint64_t serial;
  static constexpr const char *kTypeString = "PS2Restore.SaveTagRep";
};

}  // namespace

// ---- the restore stack ----

RestoreStack NewRestoreStack() { return ZM::New<RestoreStackRep>(); }

// Undoes nothing and calls no callbacks. Each record is cut from its successor, link and saved
// copy, so that a stray reference to one record does not hold the whole chain.
void ClearRestoreStack(RestoreStack rs) {
  if (rs == nullptr) return;
  Note("Clear, count %g", rs->count);
  rs->count = 0;
  for (RestoreItem &head : rs->lists) {
    for (RestoreItem r = head; r != nullptr;) {
      RestoreItem next = r->next;
      r->next = nullptr;
      r->link = nullptr;
      r->saved = nullptr;
      r = next;
    }
    head = nullptr;
  }
}

// Answers 0 without creating a stack.
CARD RecordCount(PS2Root root) { return root->restoreStack == nullptr ? 0 : StackOf(root)->count; }
CARD LevelCount(PS2Root root, CARD level) {
  if (root->restoreStack == nullptr || level > kMaxLevel) return 0;
  CARD n = 0;
  for (RestoreItem r = StackOf(root)->lists[level]; r != nullptr; r = r->next) n++;
  return n;
}

// ---- recording ----

void AddArray(PS2Root root, PS2Object array) {
  if (root->saveLevel == 0) return;
  ArrayBody *body = PI::ArrayBodyOf(array);
  if (body == nullptr || body->count == 0) return;
  ArrayBody *copy = PS2VM::NEWarray(root->vm, body->count);
  // The copy's header takes over the body's old stamp and level bits, which Undo reads back; this
  // has to happen before the body gets its new stamp below.
  copy->header = body->header & kLevelBits;
  std::memcpy(static_cast<void *>(copy->slots), body->slots, sizeof(PS2Object) * body->count);
  RestoreItem r = NewItem(root, ListFor(root, array), kArray, array, body);
  r->saved = copy;
  // Marks the body as recorded for this level. Without the new stamp it would still look older
  // than the level, and later stores would copy it again.
  body->header = (body->header & ~kStampBits) | (root->saveLevel << 26);
}

void AddArrayElem(PS2Root, PS2Object, CARD) { PI::InternalFailure(); }

void AddString(PS2Root root, PS2Object string) {
  if (root->saveLevel == 0 || Length(string) == 0) return;
  StringBody *body = PI::StringBodyOf(string);
  // A nonzero stamp means level 1's list already has the contents to go back to. A string recorded
  // at level 2 is therefore not copied again at level 3.
  if (SaveStamp(body->header) != 0) return;
  CARD n = body->header & 0xFFFFFu;
  StringBody *copy = PS2VM::NEWstring(root->vm, n);
  // Unlike an array copy, the string copy needs its length in the header, because Undo takes the
  // number of bytes from there.
  copy->header = (body->header & kLevelBits) | n;
  std::memcpy(copy->bytes, body->bytes, n);
  RestoreItem r = NewItem(root, 1, kString, string, body);
  r->saved = copy;
  body->header = (body->header & ~kStampBits) | (root->saveLevel << 26);
}

void AddDict(PS2Root root, PS2Object dict) {
  if (root->saveLevel == 0) return;
  DictTable t = PI::DictBody(dict);
  RestoreItem r = NewItem(root, ListFor(root, dict), kDict, dict, PI::DictOf(dict));
  // The table itself is kept, not a copy, so the caller must call this before giving the record
  // its new table and must not store into the old one afterwards.
  r->saved = t;
  // The access lives in the dictionary record; a body is replaced whenever
  // the access changes, so the oldest body record of a level has the access
  // of the save.
  r->access = PI::DictAccess(dict);
}

void AddDictElem(PS2Root root, PS2Object dict, CARD slot) {
  if (root->saveLevel == 0) return;
  DictTable t = PI::DictBody(dict);
  if (slot >= t->tableSize) ZM_RaiseBoundsFault();
  RestoreItem r = NewItem(root, ListFor(root, dict), kDictElem, dict, PI::DictOf(dict));
  r->index = slot;
  // Copied before the slot is stamped, and so before the caller's store: the undo brings back the
  // old key, value and stamp together.
  r->entry = t->entries[slot];
  t->entries[slot].stamp = root->saveLevel;
}

// An output file that owns its stream is held by its record until it is
// closed: dropped unclosed, it would otherwise be lost to the collector and
// its content abandoned; so restore closes it and its content stays.
namespace {
bool OpenOutput(REF saved) {
  auto *rec = static_cast<FileRep *>(saved);
  return rec != nullptr && rec->stream != nullptr;
}
}  // namespace

void AddFile(PS2Root root, PS2Object file) {
  if (root->saveLevel == 0) return;
  RestoreItem r = NewItem(root, ListFor(root, file), kFile, file, file.ref);
  auto *rec = static_cast<FileRep *>(file.ref);
  // Only this kind of file is held strongly; others are reachable through the weak link alone, and
  // Check drops their records once they die.
  if (file.word == unlimited && rec != nullptr && rec->notOwner == 0) r->saved = rec;
  RestoreStack rs = StackOf(root);
  rs->openFiles++;
  // With a limit of 800 and no earlier recount, the 801st record triggers a collection. If all 801
  // files are still open, openAtRecount becomes 801 and the next collection waits for 1602.
  INT limit = AddFileGC();
  // Files the job keeps open survive the collection: the next one waits
  // until the records have doubled, so that a job holding thousands of files
  // open pays a collection per doubling and not one per open.
  if (limit >= 0 && rs->openFiles > static_cast<CARD>(limit) && rs->openFiles / 2 >= rs->openAtRecount) {
    // The order matters: the collection lets weak links of dead files go nil, Check then drops
    // those records, and the recount sees what is left.
    SafeStorage::ReclaimCollectibleObjects();
    Check(root);
    rs->openFiles = OpenFileRecords(root);
    rs->openAtRecount = rs->openFiles;
  }
}

// Matches by the file reference, and does nothing when no record is found, as for a file opened at
// level 0.
void DropFile(PS2Root root, PS2Object file) {
  if (root->restoreStack == nullptr) return;
  RestoreStack rs = StackOf(root);
  // A file's one record is on the list of its level, newest first: a file
  // closed soon after it was opened is found at once.
  for (CARD l = root->saveLevel + 1; l > 0; l--)
    for (RestoreItem *p = &rs->lists[l - 1]; *p != nullptr; p = &(*p)->next) {
      RestoreItem r = *p;
      if (r->kind != kFile || r->link == nullptr || WeakLinks::GetLink(r->link) != file.ref) continue;
      *p = r->next;
      r->next = nullptr;
      r->link = nullptr;
      r->saved = nullptr;
      rs->count--;
      // Both counters are guarded because a recount may already have left this file out; an
      // unguarded decrement could wrap below zero.
      if (rs->openFiles > 0) rs->openFiles--;
      if (rs->openAtRecount > 0) rs->openAtRecount--;
      return;
    }
}

// Goes to the current level's list even for a global object, so the callback runs as soon as this
// level is left.
void AddOther(PS2Root root, PS2Object object, REF data, OtherProc callback) {
  if (root->saveLevel == 0) return;
  RestoreItem r = NewItem(root, root->saveLevel, kOther, object, object.ref);
  r->data = data;
  r->callback = callback;
}

// The caller passes the values to return to, not the new ones. With several records at one level
// the oldest is undone last, so its values win.
void AddParams(PS2Root root, UserParamsRep params) {
  if (root->saveLevel == 0) return;
  RestoreItem r = NewItem(root, root->saveLevel, kParams, PS2Object{}, nullptr);
  r->params = params;
}

// ---- save and restore ----

CARD Save(PS2Root root) {
  CARD l = root->saveLevel;
  // Level 63 is the last index of the lists and serials, and the largest value a six-bit stamp can
  // hold.
  if (l >= kMaxLevel) {
    Note("Save, level %g is too deep", l);
    PS2InternalErrors::CommonError(limitcheck);
  }
  RestoreStack rs = StackOf(root);
  CARD n = l + 1;
  if (root->gh != nullptr) PS2Graphics::GSave(root->gh, static_cast<INT>(n));
  root->saveLevel = n;
  if (root->vm != nullptr) PS2VM::VMsave(root->vm, n);
  // Serials start at 1 and are not reused when a level is opened again, which lets LevelOfSave
  // tell two saves of the same level apart.
  rs->serials[n] = ++rs->saves;
  // The per-level settings of level l become those of level n.
  SetPackingBit(root->packingBits, n, PackingBit(root->packingBits, l));
  // Four bits per level, eight levels to a word, level 0 in the top bits: level 9 is in word 1 at
  // shift 24. The target field is cleared first, since an earlier use of level n may have left
  // bits there.
  CARD format = (root->objectFormats[l / 8] >> (28 - 4 * (l % 8))) & 15u;
  CARD &fw = root->objectFormats[n / 8];
  fw = (fw & ~(15u << (28 - 4 * (n % 8)))) | (format << (28 - 4 * (n % 8)));
  // Two bits per level, sixteen levels to a word: level 17 is in word 1 at shift 28.
  CARD mode = (root->vmModes[l / 16] >> (30 - 2 * (l % 16))) & 3u;
  CARD &mw = root->vmModes[n / 16];
  mw = (mw & ~(3u << (30 - 2 * (n % 16)))) | (mode << (30 - 2 * (n % 16)));
  if (root->shared != nullptr) root->shared->cacheLimit[n] = root->shared->cacheLimit[l];
  Note("Save to level %g", n);
  return l;
}

// Leaves levels one at a time from the innermost, so an object recorded at several levels ends
// with the contents it had at the outermost save being undone.
void Restore(PS2Root root, CARD t) {
  RestoreStack rs = StackOf(root);
  Note("Restore.In, to level %g, count %g", t, rs->count);
  if (t >= root->saveLevel) {
    Note("Restore, bad save level found");
    PS2InternalErrors::CommonError(invalidrestore);
  }
  // Compares the limit of the level being left, so it has to come before saveLevel is lowered.
  if (root->shared != nullptr && root->gh != nullptr &&
      root->shared->cacheLimit[root->saveLevel] != root->shared->cacheLimit[t])
    PS2Graphics::SetCacheLimit(root->gh, static_cast<INT>(root->shared->cacheLimit[t]));
  PruneScaleFontCache(root, t);
  // Has to precede the loop: an error raised here leaves the save level and the undo records as
  // they were, so the job can go on at its level.
  CheckStacks(root, t);
  while (root->saveLevel > t) {
    CARD k = root->saveLevel;
    RestoreItem list = rs->lists[k];
    // The list is detached and the level lowered before any record is undone. A record added
    // meanwhile, say by a callback, then belongs to the outer level, or is not made at all at
    // level 0, and cannot disturb this walk.
    rs->lists[k] = nullptr;
    root->saveLevel = k - 1;
    while (list != nullptr) {
      RestoreItem r = list;
      list = r->next;
      r->next = nullptr;
      rs->count--;
      Undo(root, r);
    }
    // Comes after the records of level k are undone, and once for each level left.
    if (root->vm != nullptr) PS2VM::VMrestore(root->vm, k);
  }
  // Nothing at level 0 has a file record: the next job counts its own.
  if (t == 0) rs->openFiles = rs->openAtRecount = 0;
  Note("Restore.Out, to level %g, count %g", t, rs->count);
  if (root->gh != nullptr) PS2Graphics::GRestoreAll(root->gh, static_cast<INT>(t));
}

void Check(PS2Root root) {
  if (root->restoreStack == nullptr) return;
  RestoreStack rs = StackOf(root);
  if (rs->count == 0) return;
  Note("Check, level %g, count %g", root->saveLevel, rs->count);
  CARD dropped = 0;
  // l runs one above the level because CARD is unsigned: the lists visited are saveLevel down to
  // 0, without counting below zero.
  for (CARD l = root->saveLevel + 1; l > 0; l--) {
    RestoreItem *p = &rs->lists[l - 1];
    while (*p != nullptr) {
      RestoreItem r = *p;
      // An output file closed in the meantime loses its strong hold here. From then on only the
      // weak link is left, and a later Check can drop the record once the file is collected.
      if (r->kind == kFile && !OpenOutput(r->saved)) r->saved = nullptr;  // closed: nothing to hold
      // A record without a link has no object that could die, so it stays until its level is
      // restored.
      if (r->link != nullptr && WeakLinks::GetLink(r->link) == nullptr) {
        *p = r->next;
        r->next = nullptr;
        rs->count--;
        dropped++;
        // The record is unlinked and uncounted by now, so its callback will not run a second time
        // when the level is restored.
        if (r->kind == kOther && static_cast<bool>(r->callback)) r->callback(root, PS2Object{}, r->data);
      } else {
        p = &r->next;
      }
    }
  }
  if (dropped > 0) Note("Check, RestoreItem pruned %g", dropped);
}

// ---- save objects ----

PS2Object SaveObject(PS2Root root, CARD level) {
  RestoreStack rs = StackOf(root);
  // Untraced storage will do, as the tag holds a number and no references.
  SaveTagRep *tag = ZM::NewUntraced<SaveTagRep>();
  // The save that left this level opened the one above it, so its serial is found at level + 1. 0
  // matches no save, since serials start at 1.
  tag->serial = level < kMaxLevel ? rs->serials[level + 1] : 0;
  return MakeObject(MakeHeader(saveType, vmLocal), level, tag);
}

CARD LevelOfSave(PS2Root root, PS2Object save) {
  CARD level = save.word;
  // A level not below the current one is returned unchecked; Restore itself refuses it.
  if (level < root->saveLevel && level < kMaxLevel) {
    auto *tag = static_cast<SaveTagRep *>(save.ref);
    // The first save from level 0 gets serial 1. After a restore to 0 and a second save,
    // serials[1] is 2, so the first save object no longer matches and is refused, though its level
    // looks right.
    if (tag == nullptr || !ZM::IsType<SaveTagRep>(tag) || tag->serial != StackOf(root)->serials[level + 1]) {
      Note("Restore, bad save level found");
      PS2InternalErrors::CommonError(invalidrestore);
    }
  }
  return level;
}

}  // namespace PS2Restore

// Save objects on the operand stack.
namespace PS2Interpreter {
void PushLevel(PS2Root root, CARD level) { Push(root, PS2Restore::SaveObject(root, level)); }
// The save object is off the operand stack by the time its serial is checked, so a failed check
// does not put it back.
CARD PopLevel(PS2Root root) { return PS2Restore::LevelOfSave(root, PopTyped(root, PS2Types::saveType)); }
}  // namespace PS2Interpreter

extern "C" void ZM_install_PS2RestoreImpl() { ZM::DeclareProgram("PS2RestoreImpl", {"PS2Restore", "PS2Interpreter"}); }
// Defines the switch when the program is run; AddFileGC ensures the same start, so recording files
// does not depend on this having happened.
extern "C" void ZM_run_PS2RestoreImpl() { PS2Restore::start.Ensure(); }
