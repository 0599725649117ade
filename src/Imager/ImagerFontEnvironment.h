// The fonts installed under the font root (Imager switch f): for a name
// pattern, the font files whose names match it with one of the font file
// extensions, each reported as its name below the root without extension
// and its format.  PostScript files (".ps") are listed only when a marker
// comment line comes among their leading comment lines.
//
//     ImagerFontEnvironment::Enumerate(Rope::FromCString("Zenth/PS/*"),
//         [&](ROPE name, Atom::ATOM format) { ...; return false; });   // TRUE stops
#pragma once

#include "Atom.h"
#include "IO.h"
#include "Rope.h"
#include "ZMInterfaces.h"

namespace ImagerFontEnvironment {
using FontAction = Rope::ProcRef<BOOL(ROPE name, Atom::ATOM format)>;
}  // namespace ImagerFontEnvironment

#define ZM_SLOTS_ImagerFontEnvironment(P) \
  P(Enumerate, void(ROPE pattern, ImagerFontEnvironment::FontAction action))
ZM_INTERFACE(ImagerFontEnvironment, ZM_SLOTS_ImagerFontEnvironment)

// Slot 0 answers the address of the marker line, a variable its users may
// change ("%  ok to list this file" to begin with).
#define ZM_SLOTS_ImagerFontEnvironmentExtras(P) \
  P(MagicLine, ROPE *())                        \
  P(ShowMeMagicLineFound, BOOL(IO::STREAM stream))
ZM_INTERFACE(ImagerFontEnvironmentExtras, ZM_SLOTS_ImagerFontEnvironmentExtras)

extern "C" void ZM_install_ImagerFontEnvironmentImpl();
extern "C" void ZM_run_ImagerFontEnvironmentImpl();
