// Page files in TIFF (in RastelleUtils, module RastelleUtilsImpl):
// one-bit planes as single-strip CCITT G4 files, gray and colour pages as
// single-strip PackBits (or uncompressed) files.  Every file is big-endian
// with one directory in a fixed 232-byte header block that is written last;
// the strip starts at byte 300.
//
//     ROPE msg = RastelleUtils::WriteTiffPage(pm, RastelleUtils::MakePixelFormat(0, 1, 1), 1,
//                                             {300, 300}, 8, prefix, 0, hc);   // prefix.p0001.tif
#pragma once

#include "IO.h"
#include "ImagerPixel.h"
#include "ImagerSample.h"
#include "Morva.h"
#include "Rope.h"

namespace RastelleUtils {

// colorKind in the top 2 bits (0 black and white or gray, 1 highlight, 2
// RGB, 3 CMYK), samplesPerPixel in the next 3, bitsPerSample in the low 27.
using PixelFormat = CARD;
enum ColorKind : CARD { kMonochrome = 0, kHighlight = 1, kRGB = 2, kCMYK = 3 };
inline PixelFormat MakePixelFormat(CARD colorKind, CARD samplesPerPixel, CARD bitsPerSample) {
  return (colorKind << 30) | ((samplesPerPixel & 7u) << 27) | (bitsPerSample & 0x7FFFFFFu);
}
inline CARD ColorKindOf(PixelFormat f) { return f >> 30; }
inline CARD SamplesPerPixelOf(PixelFormat f) { return (f >> 27) & 7u; }
inline CARD BitsPerSampleOf(PixelFormat f) { return f & 0x7FFFFFFu; }

// Flag word of WriteTiffPage and WriteGrayTiff: bit 31 raw (gray data
// uncompressed), bits 30-0 rgbOut (CMYK pages written as RGB).
inline CARD MakeTiffFlags(BOOL raw, BOOL rgbOut) { return (raw ? 0x80000000u : 0u) | (rgbOut ? 1u : 0u); }

struct Resolution {
  REAL x, y;
};
struct HighlightRGB {
  REAL r, g, b;
};

// 256 entries: four two-bit samples of a byte to four one-bit pixels in the
// low nibble (first pixel in bit 3).
struct CompressTableRep {
  uint8_t entries[256];
  static constexpr const char *kTypeString = "RastelleUtils.CompressTableRep";
};
using CompressTable = CompressTableRep *;
CompressTable GetBlackCompressTab();      // sample bit 1 (values 2, 3)
CompressTable GetHighlightCompressTab();  // sample bit 0 (values 1, 3)
CompressTable InitCompressTab(CARD mask);

// A resolution that is not above 0.
inline ZM::Error BadResolution{"RastelleUtils.BadResolution"};
struct Rational {
  CARD numerator, denominator;
};
Rational TiffRatFromReal(REAL r);

// The widest line the G4 coder takes.
constexpr INT kMaxG4Width = 32757;

// NIL when the page's file or files were written, else the message.  Pages
// of four bits a sample and more go to WriteGrayTiffPage, the others to
// WriteG4TiffPage.
ROPE WriteTiffPage(ImagerPixel::PixelMap pm, PixelFormat format, INT page, Resolution res, INT orientation,
                   ROPE prefix, CARD flags, HighlightRGB highlight);
// NIL when WriteG4TiffPage takes a page of the map's boxes and format, else
// why not (its message); reads no sample.  The G4 line is the map's line
// padded to whole words; pagePixels is the page's own line in it, which the
// message names (the map's box when it is shorter).
ROPE G4PageRefusal(ImagerPixel::PixelMap pm, PixelFormat format, INT pagePixels = 0x7FFFFFFF);
// One-bit pages in G4: black and white in prefix.pNNNN.tif, the planes of a
// highlight page (two one-bit maps, or one two-bit map) in .b.tif and .h.tif.
ROPE WriteG4TiffPage(ImagerPixel::PixelMap pm, PixelFormat format, INT page, Resolution res, INT orientation,
                     ROPE prefix, INT pagePixels = 0x7FFFFFFF);
// Gray and colour pages (four bits a sample and more) in prefix.pNNNN.tif.
ROPE WriteGrayTiffPage(ImagerPixel::PixelMap pm, PixelFormat format, INT page, Resolution res, INT orientation,
                       ROPE prefix, CARD flags, HighlightRGB highlight);
void WriteG4Tiff(ImagerSample::SampleMap map, IO::STREAM stream, Resolution res, INT orientation,
                 CompressTable table);
void WriteGrayTiff(ImagerPixel::PixelMap pm, PixelFormat format, IO::STREAM stream, Resolution res,
                   INT orientation, CARD flags, HighlightRGB highlight);
void WriteTiffHeader(IO::STREAM stream, INT dataOffset, INT dataByteCount, INT orientation, INT width,
                     INT height, PixelFormat format, REAL xRes, REAL yRes, INT resolutionUnit, INT compression,
                     CARD options);
void WriteG4Data(ImagerSample::SampleMap map, IO::STREAM stream, CompressTable table);
// The same, coding lines of exactly columns pixels (a PostScript image's
// width, which need not be a multiple of 32).
void WriteG4DataColumns(ImagerSample::SampleMap map, IO::STREAM stream, CompressTable table, INT columns);
void WriteRawData(ImagerSample::SampleMap map, IO::STREAM stream);
void WriteGrayData(ImagerPixel::PixelMap pm, PixelFormat format, IO::STREAM stream, Resolution res, CARD flags,
                   HighlightRGB highlight);
// PackBits of count bytes from base + startIndex; no bytes give 128.
void WriteRLEData(IO::STREAM stream, const uint8_t *base, INT startIndex, INT count);
// Runs write, answering NIL or the explanation of the file error it raised:
// a PFS.Error, or a failed write of a stream (a full disk), for a file
// stream the file system's own explanation that the stream keeps.
ROPE FileErrors(Rope::ProcRef<void()> write);
// Does nothing: no PNM file is ever written.
void WritePNM(REF a, REF b);

}  // namespace RastelleUtils
