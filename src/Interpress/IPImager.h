// The colour and pixel-array lookups behind the imager operators: named
// colours, colour operators and colour model operators (an Imager
// ColorOperator wrapped as an Operator and back, a vector read as a colour
// Structure), pixel arrays whose samples are read from a samples vector on
// demand, and the named decompressors FINDDECOMPRESSOR searches.
#pragma once

#include "IPInterpreter.h"
#include "ImagerColor.h"
#include "ImagerPixelArray.h"

namespace IPImager {

using IPInterpreter::Operator;
using IPInterpreter::State;
using IPInterpreter::Vector;

// The named colour; an unknown name is the appearance error (23)
// "FINDCOLOR: <name>  not found (substituted gray)" and 50 % gray.
ImagerColor::Color FindColor(State s, Vector name);
// Registers an operator of a class of its own (type "ColorOperator") under
// name; FindColorOperator finds the newest of a name, ignoring case, or is
// master error 22 "FINDCOLOROPERATOR: <name> not found.".
void RegisterColorOperator(ROPE name, void (*proc)(Operator op, State s));
Operator FindColorOperator(State s, Vector name);
// An operator that makes a colour operator of the named class from a
// parameter vector; an unknown class is the Imager's error 21.
Operator FindColorModelOperator(State s, Vector name);
// The Imager colour operator an Operator wraps, NIL for any other operator.
ImagerColor::ColorOperator ColorOperatorFromOperator(Operator op);
Operator OperatorFromColorOperator(ImagerColor::ColorOperator co);
// A vector of lower bound 0 as a colour Structure (numbers, identifiers,
// nested vectors, colour operators and colours).
ImagerColor::Structure StructureFromVector(Vector v);

// A pixel array over the samples vector (no copy): pixel (s, f) of
// xPixels slow by yPixels fast; interleaved samples of a pixel stand
// together, planar ones a plane apart.  The vector must hold exactly
// samplesPerPixel x xPixels x yPixels elements from 0 (master error 65).
ImagerPixelArray::PixelArray MakePixelArray(CARD xPixels, CARD yPixels, CARD samplesPerPixel, Vector maxSampleValues,
                                            CARD maxSampleValue, BOOL samplesInterleaved,
                                            ImagerTransformation::Transformation m, Vector samples);
// The element of the samples vector that holds sample i of pixel (s, f).
int64_t SampleIndex(ImagerPixelArray::PixelArray pa, INT i, INT s, INT f);

// Decompressors by name (newest first, ignoring case); an unknown name is
// master error 24 "FINDDECOMPRESSOR: <name> not found.".  A compressed
// sequence type registered with a name gets a decompressor that turns a
// vector of 16-bit elements into the type's vector.
void RegisterDecompressor(ROPE name, void (*proc)(Operator op, State s));
void RegisterCompressedSequenceType(CARD sequenceType, IPInterpreter::SequenceDecompressor proc, ROPE name);
Operator FindDecompressor(State s, Vector name);
// The procedure registered for a sequence type (0 .. 31), NIL when none.
IPInterpreter::SequenceDecompressor FindSequenceDecompressor(CARD sequenceType);
// MakePixelArray over the vector the sequence type's procedure makes of the
// sequence's data; a type without one is Imager.Error 42 "invalid or
// unknown compressed sequence type" with the property sequenceType.
ImagerPixelArray::PixelArray PixelArrayFromEncoding(CARD sequenceType, ROPE encoding, CARD xPixels, CARD yPixels,
                                                    CARD samplesPerPixel, Vector maxSampleValues,
                                                    CARD maxSampleValue, BOOL samplesInterleaved,
                                                    ImagerTransformation::Transformation m);

// Decompression accelerators: a faster pixel array for a compressed
// encoding (its data, sSize lines of fSize pixels), or NIL.  The decoders
// of compressed pixel vectors ask MakeFastPixelArray first and make their
// own pixel array when it answers NIL, as it does for a type (0 .. 31)
// without an accelerator; this system registers none of its own.
using DecompressionAccelerator = ZM::Proc<ImagerPixelArray::PixelArray(
    CARD sequenceType, ROPE encoding, INT sSize, INT fSize, ImagerTransformation::Transformation m)>;
void RegisterDecompressionAccelerator(CARD sequenceType, DecompressionAccelerator proc);
ImagerPixelArray::PixelArray MakeFastPixelArray(CARD sequenceType, ROPE encoding, INT sSize, INT fSize,
                                                ImagerTransformation::Transformation m);

}  // namespace IPImager

extern "C" void ZM_install_IPImagerImpl();
extern "C" void ZM_run_IPImagerImpl();
