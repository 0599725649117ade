// The prefix map: tables of prefixes, translation of names through them.
#include "PFSPrefixMap.h"

#include "Atom.h"
#include "ProcessProps.h"
#include "ZMMonitor.h"

namespace PFSPrefixMap {

using PFSNames::Comparison;

namespace {

ZM::MonitorLock lock;
PrefixTableList defaultTable = nullptr;  // guarded by lock

PrefixTableList TableInForce(PrefixTableList pTable) {
  if (pTable != nullptr) return pTable;
  REF own = ProcessProps::GetProp(PrefixTableListAtom());
  if (ZM::IsType<PrefixTableEntry>(own)) return static_cast<PrefixTableList>(own);
  return defaultTable;
}

// The number of leading components of name that prefix matches, or -1.
INT Match(PATH name, PATH prefix) {
  INT p = PFSNames::ComponentCount(prefix), n = PFSNames::ComponentCount(name);
  if (PFSNames::IsAbsolute(name) != PFSNames::IsAbsolute(prefix) || n < p) return -1;
  for (INT i = 0; i < p; i++)
    if (PFSNames::CompareComponents(PFSNames::Fetch(name, i), PFSNames::Fetch(prefix, i), false) !=
        Comparison::equal)
      return -1;
  return p;
}

struct Best {
  PrefixTableEntry *entry;
  INT count;
};

Best FindBest(PATH name, PrefixTableList table) {
  Best b{nullptr, -1};
  for (PrefixTableEntry *e = table; e != nullptr; e = e->next) {
    INT m = Match(name, e->prefix);
    if (m > b.count) b = {e, m};
  }
  return b;
}

PATH Translated(PATH name, const Best &b) {
  PATH rest = PFSNames::SubName(name, b.count, Rope::MaxLen, false, PFSNames::IsADirectory(name));
  return PFSNames::Cat(b.entry->translation, rest);
}

Rope::ROPE FirstText(PATH p) {
  if (PFSNames::ComponentCount(p) == 0) return Rope::AsRope(Rope::NewText(0));
  return PFSNames::ComponentRope(PFSNames::Fetch(p, 0));
}

PATH WithEmptyFirst(PATH p) {
  if (PFSNames::ComponentCount(p) == 0) return p;
  return PFSNames::ReplaceComponent(p, 0, PFSNames::ConstructComponent(nullptr, 0, 0));
}

PrefixTableList InsertInto(PrefixTableList table, PATH prefix, PATH translation) {
  if (prefix == nullptr) return table;
  PrefixTableEntry *n = ZM::New<PrefixTableEntry>();
  n->prefix = prefix;
  n->translation = translation;
  n->fsName = FirstText(translation);
  n->translationCount = PFSNames::ComponentCount(translation);
  PrefixTableEntry **link = &table;
  for (; *link != nullptr; link = &(*link)->next) {
    Comparison c = PFSNames::Compare(prefix, (*link)->prefix, false);
    if (c == Comparison::less) break;
    if (c == Comparison::equal) {
      n->next = (*link)->next;
      *link = n;
      return table;
    }
  }
  n->next = *link;
  *link = n;
  return table;
}

PrefixTableList FromMap(PrefixMap *map) {
  PrefixTableList t = nullptr;
  for (PrefixMap *m = map; m != nullptr; m = m->rest) t = InsertInto(t, m->prefix, m->translation);
  return t;
}

PrefixTableEntry *Find(PrefixTableList table, PATH prefix) {
  for (PrefixTableEntry *e = table; e != nullptr; e = e->next)
    if (PFSNames::Compare(prefix, e->prefix, false) == Comparison::equal) return e;
  return nullptr;
}

}  // namespace

ATOM PrefixTableListAtom() { return Atom::MakeAtom(Rope::FromCString("PrefixTableList")); }

PrefixMap *ConsPair(PATH prefix, PATH translation, PrefixMap *rest) {
  PrefixMap *m = ZM::New<PrefixMap>();
  m->prefix = prefix;
  m->translation = translation;
  m->rest = rest;
  return m;
}

PATH Translate(PATH name, PrefixTableList pTable) {
  ZM::MonitorGuard g(lock);
  Best b = FindBest(name, TableInForce(pTable));
  return b.entry == nullptr ? name : Translated(name, b);
}

TranslationResult TranslateAndGetHints(PATH name, PrefixTableList pTable) {
  ZM::MonitorGuard g(lock);
  Best b = FindBest(name, TableInForce(pTable));
  TranslationResult r{};
  if (b.entry != nullptr) {
    r.fullName = Translated(name, b);
    r.fsName = b.entry->fsName;
    r.nameWithinFS = WithEmptyFirst(r.fullName);
    r.prefix = b.entry->prefix;
    r.translationCount = b.entry->translationCount;
    return r;
  }
  // No entry: the name's own first component names its file system.  A name
  // without components has none: empty file-system name, no prefix, count 0.
  INT n = PFSNames::ComponentCount(name);
  r.fullName = name;
  r.fsName = FirstText(name);
  r.nameWithinFS = WithEmptyFirst(name);
  r.prefix = n > 0 ? PFSNames::SubName(name, 0, 1, PFSNames::IsAbsolute(name), true) : nullptr;
  r.translationCount = n > 0 ? 1 : 0;
  return r;
}

PrefixTableList Insert(PATH prefix, PATH translation, PrefixTableList pTable) {
  ZM::MonitorGuard g(lock);
  if (pTable != nullptr) return InsertInto(pTable, prefix, translation);
  defaultTable = InsertInto(defaultTable, prefix, translation);
  return defaultTable;
}

PrefixTableList InsertIntoNewPTable(PATH prefix, PATH translation) {
  ZM::MonitorGuard g(lock);
  return InsertInto(nullptr, prefix, translation);
}

DeleteResult Delete(PATH prefix, PrefixTableList pTable) {
  ZM::MonitorGuard g(lock);
  BOOL useDefault = pTable == nullptr;
  PrefixTableList table = useDefault ? defaultTable : pTable;
  PATH translation = nullptr;
  for (PrefixTableEntry **link = &table; *link != nullptr; link = &(*link)->next) {
    if (PFSNames::Compare(prefix, (*link)->prefix, false) == Comparison::equal) {
      PrefixTableEntry *e = *link;
      *link = e->next;
      e->next = nullptr;
      translation = e->translation;
      break;
    }
  }
  if (useDefault) defaultTable = table;
  return {translation, table};
}

PATH Lookup(PATH prefix, PrefixTableList pTable) {
  ZM::MonitorGuard g(lock);
  PrefixTableEntry *e = Find(TableInForce(pTable), prefix);
  return e == nullptr ? nullptr : e->translation;
}

PrefixMap *GetMap(PrefixTableList pTable) {
  ZM::MonitorGuard g(lock);
  PrefixMap *m = nullptr;
  for (PrefixTableEntry *e = TableInForce(pTable); e != nullptr; e = e->next)
    m = ConsPair(e->prefix, e->translation, m);
  return m;
}

void SetMap(PrefixMap *map) {
  ZM::MonitorGuard g(lock);
  defaultTable = FromMap(map);
}

void SetMapFromPTable(PrefixTableList pTable) {
  ZM::MonitorGuard g(lock);
  defaultTable = pTable;
}

PrefixTableList FromMapToPTable(PrefixMap *map) {
  ZM::MonitorGuard g(lock);
  return FromMap(map);
}

}  // namespace PFSPrefixMap
