// Form page files (interface FormPage, module FormPageImpl): one page raster
// on disk, a one-plane raster SampleMap (1, 2 or 8 bits) or a PixelMap of
// several planes with an optional one-bit mask plane, each plane stored in
// blocks of the byte-run codec (ByteCompress).
//
//     FormPage::WritePage(out, pageMap, nullptr, box);
//     INT r = FormPage::ReadPage(in, pageMap, FormPage::kImage, box, false);  // 0: read
//
// File: a header of 7 big-endian words (magic 20000608, bpl, peek, bytes,
// fSize, sSize, flags: bit 31 aT, 30 hc, 29 masked, 27-28 the layout kind,
// 8-15 nsep, 0-7 bps), the mask's blocks, the planes' blocks, and an end
// block.  A block is {tag 200006080, raw length, stored length} and the
// stored bytes.  Files come from documents: the reader checks every length
// a file gives against the band and the page before it moves a byte.
#pragma once

#include <cstdint>

#include "IO.h"
#include "Imager.h"
#include "ImagerPixel.h"
#include "ImagerSample.h"
#include "Morva.h"

namespace FormPage {

constexpr INT kMagic = 20000608, kOldMagic = 19931115;
constexpr INT kTag = 200006080, kOldTag = 199311150;
constexpr CARD kFlagAT = 1u << 31, kFlagHC = 1u << 30, kFlagMasked = 1u << 29;
enum LayoutKind : CARD { kLayoutNone = 0, kLayoutPixel = 1, kLayoutLine = 2, kLayoutPage = 3 };
// Half a band buffer: the most raw or stored bytes of a one-plane block.
constexpr INT kHalfBand = 409600;
constexpr INT kBand = 2 * kHalfBand;

// Combining modes of ReadPage.
enum Mode : INT { kImage = 0, kMaskOr = 1, kMaskAnd = 2, kUnder = 3 };
// Results of ReadPage.
enum Result : INT {
  kRead = 0,       // read, or nothing to read into
  kNotAForm = 1,   // bad magic or block tag
  kMismatch = 2,   // the file does not fit the destination
  kShort = 3,      // the file ended early
  kBadBlock = 4,   // a block too large or corrupt, or a mode the depth lacks
};

// Raised by WritePage for a plane the format cannot hold (a line that does
// not compress into half a band).
inline ZM::Error Error{"FormPage.Error"};

// The value of a context's property InnerSync: called with the context
// before its raster is written or read, so a surface can finish pending
// work.
struct InnerSyncRep {
  ZM::Proc<void(Imager::Context)> proc;
  static constexpr const char *kTypeString = "FormPage.InnerSyncRep";
};

// Sets every byte of the storage of a raster SampleMap, or of each raster
// layer of a PixelMap, to fill; anything else is left alone.
void InitPage(REF map, uint8_t fill);
// Writes the form page file of map (a raster SampleMap, a PixelMap, or
// anything else for an empty page); mask is used with PixelMaps only; box
// is not used.  Stream errors propagate; FormPage::Error for a plane the
// format cannot hold.
void WritePage(IO::STREAM stream, REF map, ImagerSample::SampleMap mask, SFBox box);
// Reads a form page file into map and combines it by mode; tumble turns the
// form by 180 degrees.  Answers a Result.
INT ReadPage(IO::STREAM stream, REF map, INT mode, SFBox box, BOOL tumble);

}  // namespace FormPage

extern "C" void ZM_install_FormPageImpl();
extern "C" void ZM_run_FormPageImpl();
