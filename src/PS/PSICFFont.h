// ICF Kanji fonts for level 1 (module PSICFFontImpl, its own unit of the
// order): the operators icffontcreate and jconvert in every new instance,
// the typeface class "PSICFFont" and the J standard encoding, whose names
// c00 .. cFF stand for the character codes 0x0200 .. 0x02FF.
//
//     userdict /JStandardEncoding [ /c00 ... /cFF ] put
//     () /K [] [[65 [9250 0]]] {...} [(test/icf/kanji.icfk)] icffontcreate
//     /K exch definefont 10 scalefont setfont (A) show
#pragma once

#include "Atom.h"
#include "Morva.h"

namespace PSICFFont {

// The i-th name of the J standard encoding (NIL outside 0..255).
Atom::ATOM JStandardName(INT i);

}  // namespace PSICFFont

extern "C" void ZM_install_PSICFFontImpl();
extern "C" void ZM_run_PSICFFontImpl();
