// Atoms: one table of 4093 hash chains under one monitor, which also guards
// every property-list operation.
#include <cstring>

#include "Atom.h"
#include "AtomPackage.h"
#include "AtomPrivate.h"
#include "ConvertUnsafe.h"
#include "RegisterRefLiteral.h"
#include "RopeHash.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace Atom {

namespace {

constexpr CARD kChains = 4093;
constexpr CARD kSeed = 31415;

struct AtomTable {
  ATOM chains[kChains];
  static constexpr const char *kTypeString = "Atom.AtomTable";
};

ZM::MonitorLock atomLock;
AtomTable *table;
// Starts the module when an entry point is called before the run step (never
// under atomLock: the start makes the empty atom).
void EnsureStarted();
ATOM emptyAtom;
INT created, collided;

const Rope::TEXT *TextOf(ROPE r) { return reinterpret_cast<const Rope::TEXT *>(r); }

CARD ChainOf(const Rope::TEXT *name) { return RopeHash::FromRefText(name, kSeed) % kChains; }

bool SameName(ROPE pName, const Rope::TEXT *name) {
  const Rope::TEXT *p = TextOf(pName);
  return p->length == name->length &&
         std::memcmp(p->text, name->text, static_cast<size_t>(name->length)) == 0;
}

struct Lookup {
  ATOM found;
  ATOM last;  // where a new atom of the chain is appended (NIL: chain empty)
  CARD chain;
};

// Under the monitor.
Lookup Find(const Rope::TEXT *name) {
  Lookup l{nullptr, nullptr, ChainOf(name)};
  for (ATOM a = table->chains[l.chain]; a != nullptr; a = a->link) {
    if (SameName(a->pName, name)) {
      l.found = a;
      return l;
    }
    l.last = a;
  }
  return l;
}

// Under the monitor: appends a new atom with print name pName (a flat text).
ATOM NewAtom(ROPE pName, const Lookup &l) {
  if (pName == nullptr || Rope::IsNode(pName)) ZM::Raise(RuntimeError::NarrowFault);
  ATOM a = ZM::New<AtomRec>();
  a->pName = pName;
  if (l.last == nullptr) {
    table->chains[l.chain] = a;
  } else {
    l.last->link = a;
    collided++;
  }
  created++;
  return a;
}

ATOM MakeFromText(const Rope::TEXT *text) {
  EnsureStarted();
  if (text == nullptr) return emptyAtom;
  if (text->length > 32767) ZM_RaiseBoundsFault();  // no flat text holds it
  ZM::MonitorGuard g(atomLock);
  Lookup l = Find(text);
  if (l.found != nullptr) return l.found;
  Rope::TEXT *copy = Rope::NewText(text->length);
  if (text->length > 0) std::memcpy(copy->text, text->text, text->length);
  return NewAtom(Rope::AsRope(copy), l);
}

bool IsPropList(REF r) { return ZM::IsType<List::AListCell>(r); }

// The step of PutProp on a list, under the monitor; *bad is set (and the
// list answered unchanged) when the list is of another type.
PropList PutStep(REF list, REF prop, REF val, bool *bad) {
  if (list != nullptr && !IsPropList(list)) {
    *bad = true;
    return static_cast<PropList>(list);
  }
  PropList head = static_cast<PropList>(list), last = nullptr;
  for (PropList l = head; l != nullptr; last = l, l = l->rest) {
    if (l->first != nullptr && l->first->key == prop) {
      l->first->val = val;
      return head;
    }
  }
  PropList cell = ZM::New<List::AListCell>();
  cell->first = List::DotCons(prop, val);
  if (last == nullptr) return cell;
  last->rest = cell;
  return head;
}

// The step of RemProp on a list, under the monitor.
PropList RemStep(REF list, REF prop) {
  if (list == nullptr || !IsPropList(list)) return nullptr;
  PropList head = static_cast<PropList>(list), prev = nullptr;
  for (PropList l = head; l != nullptr; prev = l, l = l->rest) {
    if (l->first != nullptr && l->first->key == prop) {
      if (prev == nullptr) return l->rest;
      prev->rest = l->rest;
      return head;
    }
  }
  return head;
}

REF FindProp(PropList l, REF prop) {
  for (; l != nullptr; l = l->rest)
    if (l->first != nullptr && l->first->key == prop) return l->first->val;
  return nullptr;
}

ATOM Next(ATOM atom) {
  EnsureStarted();
  ZM::MonitorGuard g(atomLock);
  CARD chain = 0;
  if (atom != nullptr) {
    if (atom->link != nullptr) return atom->link;
    chain = ChainOf(TextOf(atom->pName)) + 1;
  }
  for (; chain < kChains; chain++)
    if (table->chains[chain] != nullptr) return table->chains[chain];
  return nullptr;
}

}  // namespace

ATOM EmptyAtom() {
  EnsureStarted();
  return emptyAtom;
}

ATOM MakeAtom(ROPE name, INT start, INT len) {
  // Ropes are immutable, so the name is flattened before the monitor is
  // entered: a bad range raises with the monitor free.
  EnsureStarted();
  ROPE flat = Rope::Flatten(name, start, len);
  if (flat == nullptr) flat = Rope::AsRope(Rope::NewText(0));
  ZM::MonitorGuard g(atomLock);
  Lookup l = Find(TextOf(flat));
  if (l.found != nullptr) return l.found;
  return NewAtom(flat, l);
}

ATOM MakeAtomFromChar(CHAR c) { return MakeAtom(Rope::FromChar(c), 0, Rope::MaxLen); }

ATOM MakeAtomFromChars(Rope::ProcRef<void(Rope::PutCharType put)> generator) {
  return MakeAtom(Rope::FromChars(generator), 0, Rope::MaxLen);
}

ATOM MakeAtomFromRefText(const Rope::TEXT *text) { return MakeFromText(text); }

ROPE GetPName(ATOM atom) {
  if (atom == nullptr) ZM::Raise(NILNotAnAtom);
  return atom->pName;
}

PropList GetPropertyList(ATOM atom) {
  if (atom == nullptr) return nullptr;
  ZM::MonitorGuard g(atomLock);
  REF l = atom->propList;
  return IsPropList(l) ? static_cast<PropList>(l) : nullptr;
}

REF GetProp(ATOM atom, REF prop) {
  if (atom == nullptr) return nullptr;
  ZM::MonitorGuard g(atomLock);
  REF l = atom->propList;
  if (!IsPropList(l)) return nullptr;
  return FindProp(static_cast<PropList>(l), prop);
}

REF GetPropFromList(PropList propList, REF prop) {
  ZM::MonitorGuard g(atomLock);
  return FindProp(propList, prop);
}

// Errors are raised after the monitor is left, so that their handlers may
// use atoms.
void PutProp(ATOM atom, REF prop, REF val) {
  if (atom == nullptr) ZM::Raise(NILNotAnAtom);
  bool bad = false;
  {
    ZM::MonitorGuard g(atomLock);
    atom->propList = PutStep(atom->propList, prop, val, &bad);
  }
  if (bad) ZM_RaiseUnnamedError();
}

PropList PutPropOnList(PropList propList, REF prop, REF val) {
  bool bad = false;
  PropList result;
  {
    ZM::MonitorGuard g(atomLock);
    result = PutStep(propList, prop, val, &bad);
  }
  if (bad) ZM_RaiseUnnamedError();
  return result;
}

void RemProp(ATOM atom, REF prop) {
  if (atom == nullptr) return;
  ZM::MonitorGuard g(atomLock);
  atom->propList = RemStep(atom->propList, prop);
}

PropList RemPropFromList(PropList propList, REF prop) {
  ZM::MonitorGuard g(atomLock);
  return RemStep(propList, prop);
}

void MapAtoms(MapAtomsProc proc) {
  for (ATOM a = Next(nullptr); a != nullptr; a = Next(a)) proc(a);
}

ATOM FindAtom(AtomPredicate pred) {
  for (ATOM a = Next(nullptr); a != nullptr; a = Next(a))
    if (pred(a)) return a;
  return nullptr;
}

}  // namespace Atom

namespace AtomPrivate {

Atom::ATOM UnsafeMakeAtom(const Rope::TEXT *text) { return Atom::MakeFromText(text); }

Atom::ATOM UnsafeMakeAtomFromString(const ConvertUnsafe::StringBody *string) {
  return Atom::MakeFromText(reinterpret_cast<const Rope::TEXT *>(string));
}

Counts GetCounts() {
  ZM::MonitorGuard g(Atom::atomLock);
  return {Atom::created, Atom::collided};
}

}  // namespace AtomPrivate

void ZM_install_AtomImpl() { ZM::DeclareProgram("AtomImpl", {"Atom", "AtomPrivate"}); }

namespace {
// The REF literal creator of atoms.
REF AtomLiteral(const ZM_CountedString *literal) {
  if (literal == nullptr) return nullptr;
  return ConvertUnsafe::WithCountedString(literal, [](ConvertUnsafe::StringBody *b) -> REF {
    return AtomPrivate::UnsafeMakeAtomFromString(b);
  });
}
}  // namespace

namespace {
// The module's start work, once (its run step, or a test's second run).
void StartModule() {
  using namespace Atom;
  table = ZM::New<AtomTable>();
  emptyAtom = MakeAtom(nullptr);
  const char *type = Atom::AtomRec::kTypeString;
  RegisterRefLiteral::RegisterType(AtomLiteral, ZM_GetTypeIndexN(type, std::strlen(type)));
}
ZM::LazyStart moduleStart{&StartModule};
}  // namespace

namespace Atom {
namespace {
void EnsureStarted() { moduleStart.Ensure(); }
}  // namespace
}  // namespace Atom

void ZM_run_AtomImpl() { moduleStart.Ensure(); }
