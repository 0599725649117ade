// The prefix map (interface PFSPrefixMap): a table of (prefix, translation)
// pairs; an absolute name that begins with a prefix has it replaced by the
// translation, whose first component names the file system that serves it.
//
// A table is a list of entries in ascending order of the prefix (letter case
// ignored); NIL is the empty table.  Where a procedure takes a NIL table it
// uses the calling process's own table (process property PrefixTableList)
// when it has one, else the process-wide default table; Insert and Delete
// with a NIL table change the default table.  One module lock serialises
// every procedure.
#pragma once

#include "Atom.h"
#include "PFSNames.h"

namespace PFSPrefixMap {

struct PrefixTableEntry {
  PATH prefix;
  PATH translation;
  Rope::ROPE fsName;     // text of the translation's first component, no version
  INT translationCount;  // component count of the translation
  PrefixTableEntry *next;
  static constexpr const char *kTypeString = "PFSPrefixMap.PrefixTableEntry";
};
using PrefixTableList = PrefixTableEntry *;

// The pairs of a table as clients hand them over and get them back.
struct PrefixMap {
  PATH prefix;
  PATH translation;
  PrefixMap *rest;
  static constexpr const char *kTypeString = "PFSPrefixMap.PrefixMap";
};
PrefixMap *ConsPair(PATH prefix, PATH translation, PrefixMap *rest);

struct TranslationResult {
  PATH fullName;      // the translated absolute name
  Rope::ROPE fsName;  // text of fullName's first component
  PATH nameWithinFS;  // fullName with an empty first component
  PATH prefix;        // hint for translating back: the entry's prefix
  INT translationCount;  // hint: component count of the entry's translation
};

struct DeleteResult {
  PATH translation;
  PrefixTableList pTable;
};

PATH Translate(PATH name, PrefixTableList pTable = nullptr);
TranslationResult TranslateAndGetHints(PATH name, PrefixTableList pTable = nullptr);
PrefixTableList Insert(PATH prefix, PATH translation, PrefixTableList pTable = nullptr);
PrefixTableList InsertIntoNewPTable(PATH prefix, PATH translation);
DeleteResult Delete(PATH prefix, PrefixTableList pTable = nullptr);
PATH Lookup(PATH prefix, PrefixTableList pTable = nullptr);
PrefixMap *GetMap(PrefixTableList pTable = nullptr);
void SetMap(PrefixMap *map);
void SetMapFromPTable(PrefixTableList pTable);
PrefixTableList FromMapToPTable(PrefixMap *map);

// The atom of the process property that holds a process's own table.
ATOM PrefixTableListAtom();

}  // namespace PFSPrefixMap

// Enters the standard prefixes into the default table: the font directory,
// the release directories (under $QUILLMARK_8_0_ROOT, else
// /project/quillmark8.1), /ux/ and /vux/.
extern "C" void ZM_run_PFSPrefixMapInit();
