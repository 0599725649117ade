// Save levels and undo for save and restore (interface PS2Restore).  Stores
// into a body older than the current save level hand the body here first;
// restore puts the old contents back, closes the files opened since, runs the
// callbacks registered since and gives the bytes charged since back to the
// VM account.  Nothing is freed: what was made after a save is garbage once
// nothing refers to it.
//
// A record refers to what changed (the array body, the string body, the
// dictionary record, the file record, the object of a callback) through a
// weak link, so recording keeps nothing alive; the saved copies are held
// strongly.  Records of local objects go to the list of the current level,
// those of global objects (and every string record) to level 1's list.
#pragma once

#include "PS2Types.h"
#include "WeakLinks.h"

namespace PS2Restore {

using PS2Types::PS2Object;
using PS2Types::PS2Root;

constexpr CARD kMaxLevel = 63;

// The kinds of undo records.
enum : CARD {
  kArray = 0,
  kArrayElem = 1,  // never made
  kString = 2,
  kDict = 3,
  kDictElem = 4,
  kFile = 5,
  kOther = 6,
  kParams = 7,
};

// The user parameters that restore gives back (bytes).
struct UserParamsRep {
  INT maxFontItem;
  INT minFontCompress;
  INT maxUPathItem;
  static constexpr const char *kTypeString = "PS2Restore.UserParamsRep";
};

// Called when the level of its record is restored (object alive) or, from
// Check, when the object has died (nil object).
using OtherProc = ZM::Proc<void(PS2Root root, PS2Object object, REF data)>;

struct RestoreItemRep {
  RestoreItemRep *next;
  WeakLinks::Link link;  // NIL for parameter records
  CARD kind;
  CARD index;            // dictionary entries
  CARD access;           // whole dictionary bodies: the dictionary's access then
  CARD header, word;     // the object recorded, less its body or record
  REF saved;             // array and string copies, dictionary bodies; an open output file's record
  PS2Types::DictEntry entry;
  REF data;
  OtherProc callback;
  UserParamsRep params;
  static constexpr const char *kTypeString = "PS2Restore.RestoreItemRep";
};
using RestoreItem = RestoreItemRep *;

struct RestoreStackRep {
  CARD count;      // records held, all levels together
  CARD openFiles;  // file records added since the last recount
  CARD openAtRecount;  // the recorded files still open at the last recount
  RestoreItem lists[kMaxLevel + 1];
  // The serial of the save that opened each level; saves counts them all.
  uint64_t serials[kMaxLevel + 1];
  uint64_t saves;
  static constexpr const char *kTypeString = "PS2Restore.RestoreStackRep";
};
using RestoreStack = RestoreStackRep *;

// The scaled-font cache of the shared record (`shared->scaleFontCache`);
// the font layer fills it, restore unlinks what the restored level made.
struct ScaleFontNodeRep {
  ScaleFontNodeRep *next;
  PS2Object font;
  REF key;
  PS2Object scaled;
  CARD useStamp;
  CARD level;
  static constexpr const char *kTypeString = "PS2Restore.ScaleFontNodeRep";
};
struct ScaleFontCacheRep {
  CARD lookups;
  CARD uses;
  CARD count;
  ScaleFontNodeRep *chains[64];
  static constexpr const char *kTypeString = "PS2Restore.ScaleFontCacheRep";
};

RestoreStack NewRestoreStack();
// Drops every record (the instance is going away).
void ClearRestoreStack(RestoreStack stack);

// All the Add operations do nothing at save level 0.
// Keeps a copy of the whole array body and sets its save stamp to the
// current level.
void AddArray(PS2Root root, PS2Object array);
// Not supported (raises InternalFailure); nothing records single elements.
void AddArrayElem(PS2Root root, PS2Object array, CARD index);
// Keeps a copy of the string body, once until level 1 is restored (only a
// body of stamp 0 is recorded), in level 1's list.
void AddString(PS2Root root, PS2Object string);
// Keeps the dictionary's table body for restore (its record gets a new one).
void AddDict(PS2Root root, PS2Object dict);
// Keeps the four words of one entry and sets its stamp to the current level.
void AddDictElem(PS2Root root, PS2Object dict, CARD slot);
// Records a file opened above level 0, so that a restore to an outer level
// closes it; every "addFileGC" records a full collection and a recount.
void AddFile(PS2Root root, PS2Object file);
// Drops the record of a file closed by the job, so that a later restore
// leaves it alone and the records do not pile up (a job may open and close
// any number of files).
void DropFile(PS2Root root, PS2Object file);
void AddOther(PS2Root root, PS2Object object, REF data, OtherProc callback);
void AddParams(PS2Root root, UserParamsRep params);

// Opens the next save level; the level that was current before.
// limitcheck at level 63.
CARD Save(PS2Root root);
// Back to level (the one a save object holds); invalidrestore for a level
// not below the current one or a newer local object on a stack.
void Restore(PS2Root root, CARD level);
// Drops the records whose objects died.
void Check(PS2Root root);

// Save objects: the level before the save and the save's serial.
// SaveObject is made right after Save returned level.
PS2Object SaveObject(PS2Root root, CARD level);
// The level of a save object; invalidrestore when its save was undone
// (a level that was restored and opened again belongs to a newer save).
CARD LevelOfSave(PS2Root root, PS2Object save);

// The number of records held and the records of one level (for tests and
// the spies).
CARD RecordCount(PS2Root root);
CARD LevelCount(PS2Root root, CARD level);

}  // namespace PS2Restore
