// A small monitored hash table from REF keys, compared by identity, to REF
// values, for the registries of this package.
#pragma once

#include "BootSupport.h"
#include "Morva.h"
#include "Rope.h"

namespace IdentityTable {

struct TableRec;
using Table = TableRec *;
struct FetchResult {
  BOOL found;
  REF val;
};
// TRUE stops the enumeration; the action runs outside the monitor.
using EachPair = Rope::ProcRef<BOOL(REF key, REF val)>;

Table Create(INT buckets);
FetchResult Fetch(Table t, REF key);
void Store(Table t, REF key, REF val);
BOOL Delete(Table t, REF key);
// In bucket order, newest first within a bucket.
BOOL Pairs(Table t, EachPair action);
BOOL IsTable(REF r);

}  // namespace IdentityTable
