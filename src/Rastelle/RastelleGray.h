// Gray and thickened one-bit pages (in RastelleUtils, module
// RastelleUtilsImpl): reductions that work in place over the page buffers.
#pragma once

#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "Rope.h"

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
// The map reduced by factor in both directions, every sample the average of
// its block (halves go down), over the map's own storage.  A NIL map or a
// factor below 2 gives the map itself.
ImagerSample::SampleMap AverageMap(ImagerSample::SampleMap map, INT factor);
// One eight-bit separation of a quarter of the size over the black map's
// storage: the black level of each 4 x 4 block (0..15) times 16 plus its
// highlight level.
ImagerPixel::PixelMap MakeIndexedPixelMap4(ImagerSample::SampleMap black, ImagerSample::SampleMap highlight);
// A map of lines x columns samples with no storage behind it: the shape of
// a map still to be made, which nothing may read or write.
ImagerSample::SampleMap MapShape(INT lines, INT columns, INT bitsPerSample, INT bitsPerLine);
// The shapes of what MakeGraySampleMap4, AverageMap and MakeIndexedPixelMap4
// make of a map (or of its shape), reading no sample: for a writer shown a
// page before it is drawn.
ImagerSample::SampleMap GraySampleMap4Shape(ImagerSample::SampleMap map);
ImagerSample::SampleMap AverageMapShape(ImagerSample::SampleMap map, INT factor);
ImagerSample::SampleMap IndexedPixelMap4Shape(ImagerSample::SampleMap black);
// The map as a pixel array placed by the scan mode, independent of the
// map's storage (the page buffer may be changed or reused after): in the
// "Zenth/Compressed" form (lines rounded up to a multiple of 8 pixels),
// or a packed copy when the map is wider than that form can hold.
ImagerPixelArray::PixelArray PixelArrayFromBitmap(ImagerSample::SampleMap map,
                                                  ImagerTransformation::ScanMode scanMode);
// Calls use with that array, its compressed stream left in the coder's
// storage for the call (ZenthCompress.WithCompressedPixelArray): for an
// array used once, as a mask put into a master.
void WithPixelArrayFromBitmap(ImagerSample::SampleMap map, ImagerTransformation::ScanMode scanMode,
                              Rope::ProcRef<void(ImagerPixelArray::PixelArray)> use);

}  // namespace RastelleUtils
