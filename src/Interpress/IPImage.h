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

// The imager operators built so far, dispatched by their Op (SELECTMETRICS
// is ApplyALTERNATEMETRICS); the others report "unimplemented".
#define IP_IMAGER_OPERATORS(X) \
  X(51, MAKET) \
  X(52, TRANSLATE) \
  X(53, ROTATE) \
  X(54, SCALE) \
  X(55, SCALE2) \
  X(56, CONCAT) \
  X(57, CONCATT) \
  X(58, MOVE) \
  X(59, TRANS) \
  X(60, SETXY) \
  X(61, SETXYREL) \
  X(62, SETXREL) \
  X(63, SETYREL) \
  X(64, GETCP) \
  X(65, MAKEPIXELARRAY) \
  X(66, EXTRACTPIXELARRAY) \
  X(67, FINDDECOMPRESSOR) \
  X(68, MAKEGRAY) \
  X(69, FINDCOLOR) \
  X(70, FINDCOLOROPERATOR) \
  X(71, FINDCOLORMODELOPERATOR) \
  X(72, MAKESAMPLEDCOLOR) \
  X(73, MAKESAMPLEDBLACK) \
  X(74, SETGRAY) \
  X(75, SETSAMPLEDCOLOR) \
  X(76, SETSAMPLEDBLACK) \
  X(77, MOVETO) \
  X(78, LINETO) \
  X(79, LINETOX) \
  X(80, LINETOY) \
  X(81, CURVETO) \
  X(82, CONICTO) \
  X(83, ARCTO) \
  X(84, MAKEOUTLINE) \
  X(85, MAKEOUTLINEODD) \
  X(86, MASKFILL) \
  X(87, MASKFILLPARITY) \
  X(88, MASKRECTANGLE) \
  X(89, STARTUNDERLINE) \
  X(90, MASKUNDERLINE) \
  X(91, MASKTRAPEZOIDX) \
  X(92, MASKTRAPEZOIDY) \
  X(93, MASKSTROKE) \
  X(94, MASKSTROKECLOSED) \
  X(95, MASKVECTOR) \
  X(96, MASKDASHEDSTROKE) \
  X(97, MASKPIXEL) \
  X(98, CLIPOUTLINE) \
  X(99, CLIPRECTANGLE) \
  X(100, MASKCHAR) \
  X(101, MAKEFONT) \
  X(102, FINDFONT) \
  X(103, MODIFYFONT) \
  X(104, ALTERNATEMETRICS) \
  X(105, SETFONT) \
  X(106, SHOW) \
  X(107, SHOWBACKWARD) \
  X(108, SHOWANDXREL) \
  X(109, SHOWANDFIXEDXREL) \
  X(110, CORRECTMASK) \
  X(111, CORRECTSPACE) \
  X(112, SPACE) \
  X(113, SETCORRECTMEASURE) \
  X(114, SETCORRECTTOLERANCE) \
  X(115, CORRECT)
#define IP_IMAGER_DECLARE(n, name) void Apply##name(State s);
IP_IMAGER_OPERATORS(IP_IMAGER_DECLARE)
#undef IP_IMAGER_DECLARE

}  // namespace IPImage

extern "C" void ZM_install_IPImageImpl();
extern "C" void ZM_run_IPImageImpl();
