// The G4 decoder (interface PixelArrayCCITTG4Private): CCITT T.6 (G4, K < 0),
// T.4 one-dimensional (K = 0) and two-dimensional (K > 0) code, with T.4's
// uncompressed mode, decoded line by line into lists of colour changes.
//
// A client makes a decoder with FromStream, sets the client fields (k,
// highBitFirst, useFastScan, sSize, lineBuffer, debug) and asks for lines in
// order with FillLineBuffer, testing endOfData and error after each.  The
// decoder goes on after damage: the first coding error is noted in error and
// errorBitIndex, the line is finished as well as it can be and the next line
// decodes as usual.  MakePure stores the whole image so that it outlives the
// stream; G4PixelArrayFromData makes an Imager pixel array of class
// "ZenthCCITT4" over a decoder.
#pragma once

#include <cstdint>

#include "G4DecodingTrees.h"
#include "IO.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "MorvaTypes.h"
#include "ZMMonitor.h"

namespace PixelArrayCCITTG4Private {

// A decoded line: entry 0 is -1, then every colour change in ascending order
// (odd entries change to black, even ones to white), then fSize twice.
struct TransitionList {
  INT count;
  INT capacity;
  INT *entries;  // not scanned by the collector
  static constexpr const char *kTypeString = "PixelArrayCCITTG4Private.TransitionList";
};

// A stored line kept as pixels: (fSize + 31) / 32 words, big-endian bits, 1 black.
struct PixelLine {
  RasterOp::Word *bits;  // not scanned by the collector
  static constexpr const char *kTypeString = "PixelArrayCCITTG4Private.PixelLine";
};

// The lines of a pure decoder: each a TransitionList or a PixelLine.
struct PureLinesRep {
  INT length;
  INT capacity;
  REF *lines;
  static constexpr const char *kTypeString = "PixelArrayCCITTG4Private.PureLinesRep";
};
using PureLines = PureLinesRep *;

struct G4Decoder {
  ZM::MonitorLock lock;
  INT fSize;
  BOOL highBitFirst;  // client: a byte's most significant bit comes first
  BOOL useFastScan;   // client: use the fast paths
  IO::STREAM debug;   // client: trace, NIL for none
  IO::STREAM stream;  // NIL after Close
  INT startIndex;     // stream index of the first data byte, -1 until known
  INT nextState;      // state the next line starts in
  INT fastState;      // state in which the last fast scan stopped
  uint32_t bitBuffer;  // next undecoded bits, first bit most significant
  INT goodBits;        // valid bits in bitBuffer
  INT currentLine;     // last decoded line, -1 before the first
  BOOL bufferValid;    // bufferMap at bufferBase holds currentLine (inverted when bufferInverted)
  ImagerSample::SampleMap bufferMap;
  RasterOp::BitAddress bufferBase;
  BOOL bufferInverted;
  PureLines pureLines;  // NIL until MakePure
  ImagerSample::SampleMap lineBuffer;  // client: a one-line one-bit map of at least fSize samples
  TransitionList *lastLine;  // last decoded line, the reference of the next
  TransitionList *newLine;   // line being decoded
  INT k;        // client: coding, < 0 G4, 0 one-dimensional, > 0 two-dimensional
  BOOL oneD;    // the current line is one-dimensional
  INT sSize;    // client: number of lines, -1 when not known
  BOOL endOfData;
  G4DecodingTrees::Roots *roots;
  INT scanHint;
  INT errorBitIndex;
  ROPE error;  // first noted error, NIL when none
  INT errorCount;
  BOOL everReset;
  INT bytesRead;  // bytes taken from the stream since the last reset
  static constexpr const char *kTypeString = "PixelArrayCCITTG4Private.G4Decoder";
};

// A new decoder over stream for lines of fSize pixels; reads nothing yet.
// A negative fSize raises the bounds fault.
G4Decoder *FromStream(IO::STREAM stream, INT fSize);
// Brings line number line (from 0) into lineBuffer (1 black, 0 white, or the
// reverse when invert); nothing without a lineBuffer.  Restarts from the top
// for an earlier line.  After the data ended the buffer keeps the last line
// and endOfData is set.  Takes no lock: the caller owns the decoder.
void FillLineBuffer(G4Decoder *d, INT line, BOOL invert);
// Decodes the whole image into stored lines; the stream is not read again.
void MakePure(G4Decoder *d);
// Ends reading of the stream: further lines read as the end of the data.
void Close(G4Decoder *d);
// A pixel array of class "ZenthCCITT4" over the decoder.
ImagerPixelArray::PixelArray G4PixelArrayFromData(G4Decoder *d, INT sSize, INT fSize);
// The statistics and the decoding trees (nothing for a NIL stream).
void DumpRoots(IO::STREAM out, BOOL reset);

// The decoder proper, for the pixel-array layer.
// Restarts at the first line (the stream is set back to where decoding began).
void Reset(G4Decoder *d);
// Decodes the next line into lastLine, or sets endOfData.
void Advance(G4Decoder *d);
// Notes the first error at the current bit position less unconsumed bits.
void LogError(G4Decoder *d, const char *name, INT unconsumed);
// The stream raised its end: "eof", and the data has ended.
void ErrorEOF(G4Decoder *d);
// Writes pixels [x0, x1) of lastLine into the bit field at dst.
void WriteLine(G4Decoder *d, RasterOp::BitAddress dst, INT x0, INT x1, BOOL invert);
// Ors the black pixels of [x0, x1) of lastLine into the bit field.
void OrLine(G4Decoder *d, RasterOp::BitAddress dst, INT x0, INT x1);

}  // namespace PixelArrayCCITTG4Private

extern "C" void ZM_install_PixelArrayCCITTG4Impl();
extern "C" void ZM_run_PixelArrayCCITTG4Impl();
