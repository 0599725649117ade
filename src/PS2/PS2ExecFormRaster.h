// Raster forms (PS2ExecFormRaster.cpp, part of the module PS2ExecFormImpl):
// a form captured as the pixels it marked in the page buffer, kept as
// compressed bands and stored back into the buffer when painted again.
#pragma once

#include "IO.h"
#include "PS2Types.h"
#include "Rope.h"

namespace PS2ExecForm {

// A form's BBox numbers.
struct FormBox {
  REAL llx, lly, urx, ury;
};

struct RasterFormRep;
using RasterForm = RasterFormRep *;

// The switches read by raster forms (cells of group "PS2ExecForm").
struct RasterSwitches {
  BOOL *check, *verbose, *clipping;
  INT *policy1;
  IO::STREAM (*debug)();  // the debug stream, NIL when off
};
// Returns the switches in force before.
const RasterSwitches *SetRasterSwitches(const RasterSwitches *switches);

// Paints the form by calling run (under the current matrix, the current
// state saved) and captures what it marked; NIL, before run is called, when
// the device gives no access to its buffer or the buffer is not of 1, 3 or
// 4 separations of at most 8 bits.  What the form marked outside the clip
// in force is taken back.
RasterForm MakeRasterForm(PS2Types::PS2Root root, FormBox bbox, Rope::ProcRef<void()> run);
// Stores the form's pixels into the page buffer at the current matrix,
// clipped by the current clip.
void DoRasterForm(PS2Types::PS2Root root, RasterForm form, FormBox bbox);
BOOL IsRasterForm(REF form);
// The form's size in words, as the forms cache counts it.
INT RasterFormCost(RasterForm form);

}  // namespace PS2ExecForm
