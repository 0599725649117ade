// Save and restore of the level 1 interpreter: save raises the level (the
// writes that follow record old bodies, see ArraySave, StringSave and the
// dictionary records); restore checks the stacks for objects made above the
// target, undoes the restore lists newest first, closes the files opened
// since, and resets the VM account, the packing flag and the cache limit.

#include "IO.h"
#include "PSDebug.h"
#include "PSFont.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSVM.h"

namespace PSInterpreter {

using namespace PSPrelude;

namespace {

// Save and Restore test both the graphics object and the procedure itself for null before a call,
// so an instance without graphics still saves and restores.
GraphicsSaveProcs graphics;

void Note(const char *where, ROPE what) { PSDebug::NoteEvent(Rope::FromCString(where), what); }

bool Packing(Root root, CARD level) { return PackingBit(root->packing, level); }
void SetPacking(Root root, CARD level, bool on) { SetPackingBit(root->packing, level, on); }

// FALSE for an object whose body was made above the level.
bool Valid(const PSObject &o, CARD level) {
  switch (TypeOf(o)) {
    case saveType:
      // A save object holds the level Save returned. The object of a save that returned 1 passes a
      // restore to 1, but left on a stack it fails a restore to 0.
      return o.word <= level;
    case fileType:
      return o.ref == nullptr || FileBodyOf(o)->madeLevel <= level;
    case arrayType:
      return o.ref == nullptr || MadeLevel(ArrayBodyOf(o)->header) <= level;
    case stringType:
      return o.ref == nullptr || MadeLevel(StringBodyOf(o)->header) <= level;
    case packedArrayType:
      // A packed array keeps the level it was made at in the top six bits of its header, which
      // covers 0 to 63.
      return o.ref == nullptr || (PackedBodyOf(o)->header >> 26) <= level;
    case dictType: {
      Dict d = DictOf(o);
      // With neither a body nor a way to realize one there is no level to compare, so the object
      // passes.
      if (d == nullptr || (d->body == nullptr && !d->realize)) return true;
      return DictMadeLevel(DictBodyOf(o)) <= level;
    }
    default:
      return true;
  }
}

void CheckStack(const PSObject *items, CARD count, CARD from, CARD level, const char *format) {
  // Scans from the top down to from, leaving the lowest entries unchecked. The note gives the
  // zero-based index counted from the bottom: an offender in items[1] is reported as index 1.
  for (CARD i = count; i > from; i--) {
    if (!Valid(items[i - 1], level)) {
      Note("Restore", IO::PutFR1(Rope::FromCString(format), IO::card(i - 1)));
      CommonError(invalidrestore);
    }
  }
}

void Undo(Root root, RestoreRecord r) {
  switch (r->kind) {
    case restoreArray: {
      auto *body = static_cast<ArrayBody *>(r->body);
      auto *copy = static_cast<ArrayBody *>(r->copy);
      // Only the saved level comes back from the copy; the other header fields stay as they are in
      // the live body.
      body->header = WithSavedLevel(body->header, SavedLevel(copy->header));
      // Here index is the number of elements copied. For restoreDictEntry it is a table slot, and
      // for restoreFile the word of the file object.
      for (CARD i = 0; i < r->index; i++) body->slots[i] = copy->slots[i];
      break;
    }
    case restoreString: {
      auto *body = static_cast<StringBody *>(r->body);
      auto *copy = static_cast<StringBody *>(r->copy);
      body->header = WithSavedLevel(body->header, SavedLevel(copy->header));
      for (CARD i = 0; i < r->index; i++) body->bytes[i] = copy->bytes[i];
      break;
    }
    case restoreDict: {
      auto body = static_cast<DictBody>(r->body);
      auto copy = static_cast<DictBody>(r->copy);
      body->word0 = (body->word0 & ~(3u << 24)) | (copy->word0 & (3u << 24));
      body->word1 = copy->word1;
      body->word2 = (copy->word2 & 0xFFFF0000u) | (body->word2 & 0xFFFFu);
      body->elementSaveCount = copy->elementSaveCount;
      for (CARD i = 0, n = TableSize(body); i < n; i++) {
        DictEntry &e = body->table->entries[i];
        // Slots that are empty now are left alone. An occupied one takes the copy's entry, which
        // may itself be empty and so removes a key added since the copy was made.
        if (!IsNil(e.key) && TypeOf(e.key) != nullType) e = copy->table->entries[i];
      }
      // The copy can be given up only now, because the loop above still reads its table.
      FreeDict(root, copy);
      break;
    }
    case restoreDictEntry: {
      auto body = static_cast<DictBody>(r->body);
      if (body->elementSaveCount > 0) body->elementSaveCount--;
      // An empty recorded entry means the write had added a new key, so the entry count drops too:
      // a fourth key put into a dictionary of three takes word1 back from 4 to 3.
      if (IsNil(r->entry.key) || TypeOf(r->entry.key) == nullType) body->word1--;
      body->table->entries[r->index] = r->entry;
      break;
    }
    case restoreFile:
      CloseFileForRestore(root, MakeObject(MakeHeader(fileType), r->index, r->body));
      break;
    default:
      InternalError();
  }
}

}  // namespace

void SetGraphicsSaveProcs(GraphicsSaveProcs procs) { graphics = procs; }

CARD Save(Root root) {
  CARD L = root->saveLevel;
  if (L >= kMaxLevel) {
    Note("Save", Rope::FromCString("level is too deep"));
    CommonError(limitcheck);
  }
  CARD N = L + 1;
  // This runs before saveLevel is raised, so an error raised here leaves the instance at level L.
  if (root->gh != nullptr && graphics.gsave != nullptr) graphics.gsave(root->gh, N);
  if (root->restoreLists == nullptr) root->restoreLists = ZM::New<RestoreListsRep>();
  root->saveLevel = N;
  if (root->vm != nullptr) PSVM::VMsave(root->vm, N);
  // The new level starts with the flag of the old one but has a bit of its own. A change made
  // inside the save therefore disappears once saveLevel drops; cacheLimit works the same way.
  SetPacking(root, N, Packing(root, L));
  if (root->instance != nullptr) root->instance->cacheLimit[N] = root->instance->cacheLimit[L];
  return L;
}

CARD Restore(Root root, CARD T) {
  CARD execCount = root->execCount;
  // The target must lie strictly below the current level, so at level 0 no restore is possible.
  if (T >= root->saveLevel) {
    Note("Restore", Rope::FromCString("bad save level found"));
    CommonError(invalidrestore);
  }
  Instance inst = root->instance;
  if (inst != nullptr && inst->cacheLimit[root->saveLevel] != inst->cacheLimit[T] && root->gh != nullptr &&
      graphics.setCacheLimit != nullptr)
    graphics.setCacheLimit(root->gh, inst->cacheLimit[T]);
  // The three stacks are checked before any record is undone, so an invalidrestore from here
  // leaves the level and the composite bodies as they were.
  CheckStack(root->opItems, root->opCount, 0, T, "bad ostack, index %g");
  CheckStack(root->dictItems, root->dictCount, 2, T, "bad dstack, index %g");
  root->execCount = execCount;
  CheckStack(root->execItems, root->execCount, 0, T, "bad estack, index %g");
  // Levels are unwound one at a time from the top: going from 3 to 1 undoes the list of level 3,
  // then that of level 2. If two records cover the same slot, the older one is written last and
  // wins.
  while (root->saveLevel > T) {
    CARD n = root->saveLevel;
    root->saveLevel = n - 1;
    RestoreRecord r = root->restoreLists->heads[n];
    root->restoreLists->heads[n] = nullptr;
    for (; r != nullptr; r = r->next) Undo(root, r);
    if (root->vm != nullptr) PSVM::VMrestore(root->vm, n);
  }
  // Undo writes dictionary tables directly instead of through the put procedures, so the change is
  // announced once here, after the last of them.
  DictShapeChanged();
  if (root->gh != nullptr && graphics.grestoreAll != nullptr) graphics.grestoreAll(root->gh, root->saveLevel);
  PSFont::PruneScaleFontCache(root, T);
  return T;
}

VMStatusResult VMStatus(Root root) {
  // An instance without a VM account reports nothing used out of 1000000.
  PSVM::Used u = root->vm != nullptr ? PSVM::VMused(root->vm) : PSVM::Used{0, 1000000};
  return {root->saveLevel, u.used, u.maximum};
}

}  // namespace PSInterpreter
