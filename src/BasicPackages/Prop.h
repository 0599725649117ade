// Persistent property lists from REF keys (by identity) to REF values.
// Updates never change a list: they answer a new one sharing what they can.
#pragma once

#include "Morva.h"
#include "Rope.h"

namespace Prop {

struct PropRep {
  REF key;
  REF val;
  PropRep *next;
  static constexpr const char *kTypeString = "Prop.PropRep";
};
using PropList = PropRep *;

// TRUE stops the walk.
using MapAction = Rope::ProcRef<BOOL(REF key, REF val)>;

// NIL val deletes the key.
PropList Put(PropList propList, REF key, REF val);
REF Get(PropList propList, REF key);
PropList Rem(PropList propList, REF key);
BOOL Map(PropList propList, MapAction action);

}  // namespace Prop

void ZM_install_PropImpl();
void ZM_run_PropImpl();
