// Raster encoding files: one image (an optional sampled colour image with
// its colour operator, an optional one-bit mask, a scale, nominal
// dimensions and a property list) as a small Interpress fragment of eight
// values between BEGIN and END.  Read through the Interpress reader,
// written through the master writer; ImagerRES shows a record on any
// context.  Errors are Imager.Error with a code and an explanation.
#pragma once

#include "IO.h"
#include "Imager.h"
#include "ImagerColor.h"
#include "ImagerPixelArray.h"
#include "Prop.h"
#include "Rope.h"

namespace RasterEncodingStandardIO {

struct RESRep {
  ROPE header;  // as read, with its final blank; NIL writes the default
  VEC imageScale;  // a component 0: not applied
  INT xDimension = -1, yDimension = -1;  // -1: not given
  ImagerPixelArray::PixelArray mask = nullptr;   // one bit
  ImagerPixelArray::PixelArray image = nullptr;
  ImagerColor::ColorOperator colorOperator = nullptr;
  Prop::PropList properties = nullptr;  // keys and values: ATOM, ROPE, REF INT, REF REAL, Transformation, LIST, property lists
  CARD lastValue = 0;  // read and written back unchanged
  static constexpr const char *kTypeString = "RasterEncodingStandardIO.RESRep";
};
using Ref = RESRep *;

// "Could not open %g" (20) for a missing file, 6 for file errors.
Ref Read(ROPE fileName);
Ref FromContents(ROPE contents);
void Write(ROPE fileName, Ref res);
void Put(IO::STREAM stream, Ref res);

}  // namespace RasterEncodingStandardIO

namespace ImagerRES {

using RasterEncodingStandardIO::Ref;

void ShowRES(Imager::Context context, Ref res, BOOL scaled);
// The longer side scaled to 1; centred on the origin when centered.
void ShowUnitRES(Imager::Context context, Ref res, BOOL centered);
void SetColorRES(Imager::Context context, Ref res);
void SetSampledBlackRES(Imager::Context context, Ref res, BOOL clear);
void MaskRES(Imager::Context context, Ref res);
// The mask combined with an alpha image ("Zenth/Research/Alpha" operator);
// this system makes no such operator, so the mask.
ImagerPixelArray::PixelArray CombineAlphaAndMask(Ref res);

}  // namespace ImagerRES

extern "C" void ZM_install_RasterEncodingStandardIOImpl();
extern "C" void ZM_run_RasterEncodingStandardIOImpl();
