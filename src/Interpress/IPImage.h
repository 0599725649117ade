// The imager variables of masters: IGET and ISET over the Imager context's
// own variables (no copy is kept), the typed pushes and pops of Imager
// objects, and the medium and field variables a page starts with.
#pragma once

#include "IPInterpreter.h"
#include "IPMaster.h"
#include "Imager.h"

namespace IPImage {

using IPInterpreter::State;

// A medium chosen by the printing instructions: its name and its sizes in
// metres.
struct Medium {
  ROPE name;
  REAL xSize;
  REAL ySize;
};

// n when it is at most 24; otherwise master error 1.
IPMaster::ImagerVariable ImagerVariableFromCardinal(CARD n);
void ApplyIGET(State s);
void ApplyISET(State s);
// The medium and field variables of the state's context from the medium
// ("defaultMedium", in any case, is 1 by 1) and the context's bounds.
void SetMedium(State s, const Medium &medium);

// NIL is master error 4 ("Transformation value is NIL" and so on).
void PushTransformation(State s, Imager::Transformation m);
void PushFont(State s, Imager::Font font);
void PushColor(State s, Imager::Color color);
void PushClipper(State s, ImagerBackdoor::Clipper clipper);
// A value of another type is the wrong-type master error.
Imager::Transformation PopTransformation(State s);
Imager::Font PopFont(State s);
Imager::Color PopColor(State s);
ImagerBackdoor::Clipper PopClipper(State s);

}  // namespace IPImage

extern "C" void ZM_install_IPImageImpl();
extern "C" void ZM_run_IPImageImpl();
