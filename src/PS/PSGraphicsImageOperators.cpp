// The image operators image, colorimage and imagemask of the graphics
// operator module.  They are registered in the module's table; until their
// operand handling and data sources are built they refuse with
// unimplemented.

#include "PSGraphicsOperators.h"
#include "PSInternalErrors.h"

namespace PSGraphicsOperators {

void ImageOp(Root) { PSInternalErrors::CommonError(PSTypes::unimplemented); }
void ColorImageOp(Root) { PSInternalErrors::CommonError(PSTypes::unimplemented); }
void ImageMaskOp(Root) { PSInternalErrors::CommonError(PSTypes::unimplemented); }

}  // namespace PSGraphicsOperators
