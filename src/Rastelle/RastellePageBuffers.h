// Page buffers (in RastelleUtils, module RastelleUtilsImpl): every
// separation of a page is a raster sample map over a block of counted VM
// (anonymous mappings outside the collected heap), recorded in the print
// command's AllocBase and given back by FreeBuffers at the end of a document.
//
//     CountedVM::Handle b = RastelleUtils::AllocBuffer(base, wordsPerLine * lines);
//     SampleMap m = RastelleUtils::MakeSampleMap(b, 0, lines, pixels, 1, 32 * wordsPerLine);
//     ...
//     RastelleUtils::FreeBuffers(base);
#pragma once

#include "CountedVM.h"
#include "Imager.h"
#include "ImagerSample.h"
#include "RastelleUtils.h"

namespace RastelleUtils {

// Raised by MakeSampleMap for a map that does not fit its buffer or whose
// line length is not a whole number of words.
inline ZM::Error BadSampleMap{"RastelleUtils.BadSampleMap"};

// CountedVM::SimpleAllocate of words (its error passes on), recorded at the
// head of the base's list.
CountedVM::Handle AllocBuffer(AllocBase base, int64_t words);
// Gives back every buffer of the base; the list is empty afterwards.
void FreeBuffers(AllocBase base);
// A raster map of lines lines of width samples from wordOffset words into
// the buffer, bitsPerLine bits a line; it keeps the buffer reachable.
ImagerSample::SampleMap MakeSampleMap(CountedVM::Handle buffer, int64_t wordOffset, INT lines, INT width,
                                      INT bitsPerSample, INT bitsPerLine);
// Paints the context's whole page white.
void ErasePage(Imager::Context context);
// Free space of the file system holding the name, in units of 1024 bytes;
// the smallest INT when it cannot be asked.
INT GetFreeSpace(ROPE directory);
// Flushes the font and mask caches between jobs, keeping the print cache's
// masks of named fonts.
void FlushCaches();

}  // namespace RastelleUtils
