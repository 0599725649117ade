// Halftones and colour of the print command (in RastelleUtils, module
// RastelleUtilsImpl): halftone files and dot screens, the colour tables put
// into a context's device, highlight colours, the colour operators and
// constant colours with which finished pages are drawn on other contexts or
// described in PostScript, and one-bit separations imaged as colours.
//
//     ImagerBrickUtils::HalftoneProperties h = RastelleUtils::ReadHalftones(R("/tmp/screens"));
//     Imager::DrawPixels(c, gray4, RastelleUtils::GetColorOp(0), {0, 0}, 6, {0, 0});
#pragma once

#include "IO.h"
#include "Imager.h"
#include "ImagerBrickUtils.h"
#include "ImagerColor.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "Morva.h"
#include "Rope.h"

namespace RastelleUtils {

using ImagerBrickUtils::HalftoneProperties;

// The brick language of halftone files; the word "brick" must follow the
// toner name.  Complaints go as "Complain: %g\n" to the process's StdOut
// stream (when it holds one) and the parse goes on.  Only the toners of the
// 16-bit set toners (toner 0 in the top bit) are kept; names are NIL.
HalftoneProperties HalftonePropertiesFromRope(ROPE description, CARD toners);
// The black bricks of a file, or NIL when it cannot be read.
HalftoneProperties ReadHalftones(ROPE fileName);
// Dot screens for the toners of the set, highest toner first.
HalftoneProperties MakeHalftoneProperties(REAL dotPixels, CARD toners, ImagerTransformation::Transformation m);

// The black screen of four-bit gray pages, which count the black pixels of
// every 4 x 4 block of the one-bit page: one brick of that block, aligned
// with it, whose thresholds sit between the levels of the gray transfer
// table, so that a sample v drawn with GetColorOp(0) lights exactly v pixels
// of its block and a page read back from its own samples reduces to them.
HalftoneProperties GrayCellHalftoneProperties();

// Loads the reader's colour tables (a ColorTableSupport reader) and puts them
// into the device of the context; notes go to out.  Tables that are not six
// of 256 entries raise CommanderOps.CommandError "bad color table".
void SetupColorTables(Imager::Context context, REF reader, IO::STREAM out);

// 0 pictorial, 1 presentation, 2 colorToHighlight, 3 colorTables, 4
// automatic (case ignored); any other name 0.
INT RopeToHighlightRender(ROPE name);

// 0 cyan, 1 magenta, 2 yellow, 3 red, 4 green, 5 blue, 6 black, 7
// three-colour black.
ImagerColor::ConstantColor GetConstColor(INT index);
// 0 four-bit gray, 1 eight-bit gray, 2 eight-bit black and highlight index,
// 3 RGB, 4 CMYK.
ImagerColor::ColorOperator GetColorOp(INT index);
// The gray-transfer value of a four-bit sample (an index of 16 or more
// raises the bounds fault).
REAL GrayTransferValue(INT index);

// Red in the top byte, then green, then blue; the low byte 0.
CARD ColortoRGB8(ImagerColor::Color color);
// The RGB word of a black and highlight index (black level in the high
// nibble, highlight level in the low one) on white paper with the
// highlight colour rgb8 (a ColortoRGB8 word).
CARD IndextoRGB8(CARD index, CARD rgb8);

// Masks the black pixels of a one-bit map with color (NIL: the current
// colour); an all-white map draws nothing.
void MaskSeparation(Imager::Context context, ImagerSample::SampleMap map, ImagerTransformation::ScanMode scanMode,
                    ImagerColor::Color color);
// Four one-bit separations drawn as colours, every pixel in the colour of
// its combination of inks and black over everything.  The separations are
// changed.
void ImageSeparations(Imager::Context context, ImagerSample::SampleMap black, ImagerSample::SampleMap cyan,
                      ImagerSample::SampleMap magenta, ImagerSample::SampleMap yellow,
                      ImagerTransformation::ScanMode scanMode);

// Makes the module's colour operators and constant colours; called by the
// module's start.
void StartColor();

}  // namespace RastelleUtils
