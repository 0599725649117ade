// Gray and thickened one-bit pages (part of RastelleUtils, module
// RastelleUtilsImpl): reductions that work in place over the page buffers.
#pragma once

#include "ImagerSample.h"

namespace RastelleUtils {

// Thickens black in place: a pixel becomes black when it, the pixel to its
// right, the one below or the one below and to the right is black.
void MakeThick(ImagerSample::SampleMap map);
// A four-bit map of a quarter of the size over the one-bit map's storage:
// each pixel counts the black pixels of its 4 x 4 block (16 shown as 15).
// The one-bit contents are lost.
ImagerSample::SampleMap MakeGraySampleMap4(ImagerSample::SampleMap map);
// The reduction step of MakeGraySampleMap4.
void GrayTransfer(ImagerSample::SampleMap source, ImagerSample::SampleMap destination);

}  // namespace RastelleUtils
