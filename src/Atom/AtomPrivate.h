// Atoms from characters held in a REF TEXT or a counted string: no rope is
// made unless the atom is new, and the caller's buffer is never kept.
#pragma once

#include "Atom.h"
#include "ConvertUnsafe.h"

namespace AtomPrivate {

Atom::ATOM UnsafeMakeAtom(const Rope::TEXT *text);
Atom::ATOM UnsafeMakeAtomFromString(const ConvertUnsafe::StringBody *string);

// The table's counters: atoms made, and atoms made into a chain that already
// held one.
struct Counts {
  INT created;
  INT collided;
};
Counts GetCounts();

}  // namespace AtomPrivate
