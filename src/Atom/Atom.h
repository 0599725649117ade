// ATOM: the unique object that stands for a name.  Two atoms are equal
// exactly when they are the same object.  Every atom carries a property list
// of (key, value) pairs, keys compared by identity; the same property-list
// operations serve free-standing property lists.
#pragma once

#include "List.h"
#include "Morva.h"
#include "Rope.h"

namespace Atom {

struct AtomRec {
  ROPE pName;     // the print name: a flat text, never changed
  REF propList;   // a property list when it is one (see GetPropertyList)
  AtomRec *link;  // next atom of the same hash chain
  static constexpr const char *kTypeString = "Atom.AtomRec";
};
using ATOM = AtomRec *;

// A property list: association-list cells whose pairs are [key, val].
using PropList = List::AList;

// Raised when NIL is given where an atom is required.
inline ZM::Error NILNotAnAtom{"Atom.NILNotAnAtom"};

using MapAtomsProc = Rope::ProcRef<void(ATOM atom)>;
using AtomPredicate = Rope::ProcRef<BOOL(ATOM atom)>;

ATOM EmptyAtom();
ATOM MakeAtom(ROPE name, INT start = 0, INT len = Rope::MaxLen);
ATOM MakeAtomFromChar(CHAR c);
ATOM MakeAtomFromChars(Rope::ProcRef<void(Rope::PutCharType put)> generator);
ATOM MakeAtomFromRefText(const Rope::TEXT *text);
ROPE GetPName(ATOM atom);
PropList GetPropertyList(ATOM atom);
REF GetProp(ATOM atom, REF prop);
REF GetPropFromList(PropList propList, REF prop);
void PutProp(ATOM atom, REF prop, REF val);
PropList PutPropOnList(PropList propList, REF prop, REF val);
void RemProp(ATOM atom, REF prop);
PropList RemPropFromList(PropList propList, REF prop);
// Every atom, chain by chain; the table is not locked while proc runs.
void MapAtoms(MapAtomsProc proc);
ATOM FindAtom(AtomPredicate pred);

}  // namespace Atom

using ATOM = Atom::ATOM;
