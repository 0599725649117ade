// The default graphics-class procedures (PSGraphicsPrivate).

#include "PSGraphicsPrivate.h"
#include "PSInternalErrors.h"
#include "ZMDeclare.h"

namespace PSGraphicsPrivate {

namespace PG = PSGraphics;
using ImagerTransformation::Transformation;

void DefaultRMoveTo(Graphics h, VEC d) { PG::MoveTo(h, Vector2::Add(PG::CurrentPoint(h), d)); }
void DefaultRLineTo(Graphics h, VEC d) { PG::LineTo(h, Vector2::Add(PG::CurrentPoint(h), d)); }
void DefaultRCurveTo(Graphics h, VEC d1, VEC d2, VEC d3) {
  // Every displacement counts from this one starting point, not from the previous control point:
  // from (10, 10), the displacements (1, 0), (2, 0), (3, 0) give (11, 10), (12, 10), (13, 10).
  VEC p = PG::CurrentPoint(h);
  PG::CurveTo(h, Vector2::Add(p, d1), Vector2::Add(p, d2), Vector2::Add(p, d3));
}

void DefaultShowPage(Graphics h, INT copies) {
  // The output has to come first, since ErasePage would otherwise leave only a blank page to
  // print.
  PG::CopyPage(h, copies, true);
  PG::ErasePage(h);
  PG::InitGraphics(h);
}

void DefaultFrameDevice(Graphics, Transformation, INT, INT, PG::DeviceAction) {
  PSInternalErrors::CommonError(PSTypes::undefined);
}
void DefaultBandDevice(Graphics, Transformation, INT, INT, PG::DeviceAction) {
  PSInternalErrors::CommonError(PSTypes::undefined);
}
void DefaultRenderBands(Graphics, PG::DeviceAction) { PSInternalErrors::CommonError(PSTypes::undefined); }

// With c at (0, 0), the character code 32 is only a filler: a match adds nothing.
void DefaultAShow(Graphics h, VEC a, PSObject string) { PG::AWidthShow(h, VEC{0, 0}, 32, a, string); }
void DefaultWidthShow(Graphics h, VEC c, INT character, PSObject string) {
  PG::AWidthShow(h, c, character, VEC{0, 0}, string);
}

void DefaultSetCacheParams(Graphics, PG::CacheParams) { PSInternalErrors::CommonError(PSTypes::undefined); }
// No value is returned because CommonError raises and does not come back.
PG::CacheParams DefaultCurrentCacheParams(Graphics) { PSInternalErrors::CommonError(PSTypes::undefined); }

}  // namespace PSGraphicsPrivate

extern "C" void ZM_install_PSGraphicsPrivateImpl() {
  ZM::DeclareProgram("PSGraphicsPrivateImpl", {"PSGraphicsPrivate"});
}
extern "C" void ZM_run_PSGraphicsPrivateImpl() {}
