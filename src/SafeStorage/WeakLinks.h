// Weak links: a link refers to an object without keeping it alive, and reads
// NIL once the collector has reclaimed the object.
//
//     WeakLinks::Link l = WeakLinks::MakeLink(font);
//     REF f = WeakLinks::GetLink(l);    // font, or NIL once it was reclaimed
#pragma once

#include "Morva.h"

namespace WeakLinks {

// One untraced word holding the object's address; the collector clears it
// when the object is reclaimed.
struct LinkRep {
  static constexpr const char *kTypeString = "WeakLinks.LinkRep";
  REF object;
};
using Link = LinkRep *;

Link MakeLink(REF object);       // NIL for NIL
REF GetLink(Link link);          // NIL for NIL or a cleared link
Link NarrowLink(REF ref);        // the REF when it is a link, else NIL

}  // namespace WeakLinks

void ZM_install_WeakLinksImpl();
void ZM_run_WeakLinksImpl();
