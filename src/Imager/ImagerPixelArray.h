// Pixel arrays: the Imager's read-only sampled images.  A pixel array is a
// rectangle of sSize lines of fSize pixels, each of samplesPerPixel samples,
// with a transformation from its (s, f) space to client space, read through
// a class record.  A class supplies at least one of Get, GetSamples and
// Transfer; NewClass makes the others from it.
#pragma once

#include "Atom.h"
#include "ImagerPixel.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "List.h"
#include "Morva.h"
#include "Rope.h"
#include "SF.h"

namespace ImagerPixelArray {

using ImagerSample::Function;
using ImagerSample::SampleBuffer;
using ImagerSample::SampleMap;
using ImagerSample::Word;
using ImagerTransformation::Transformation;

struct PixelArrayClassRep;
using PixelArrayClass = PixelArrayClassRep *;

struct PixelArrayRep {
  BOOL immutable;
  INT samplesPerPixel;
  INT sSize, fSize;
  Transformation m;
  PixelArrayClass klass;
  REF data;
  Atom::PropList propList;
  static constexpr const char *kTypeString = "ImagerPixelArray.PixelArrayRep";
};
using PixelArray = PixelArrayRep *;

using MaxSampleValueProc = CARD (*)(PixelArray pa, INT i);
using GetProc = Word (*)(PixelArray pa, INT i, INT s, INT f);
using GetSamplesProc = void (*)(PixelArray pa, INT i, INT s, INT f, SampleBuffer buffer,
                                INT start, INT count);
using TransferProc = void (*)(PixelArray pa, INT i, INT s, INT f, SampleMap dst, SFVec dstMin,
                              SFVec size, Function function);
using CopyProc = PixelArray (*)(PixelArray pa);

struct PixelArrayClassRep {
  Atom::ATOM type;
  MaxSampleValueProc MaxSampleValue;
  GetProc Get;
  GetSamplesProc GetSamples;
  TransferProc Transfer;
  CopyProc Copy;  // NIL: the general copy
  static constexpr const char *kTypeString = "ImagerPixelArray.PixelArrayClassRep";
};

struct ErrorArgs {
  Atom::ATOM code;
  ROPE explanation;
};
inline ZM::ErrorOf<ErrorArgs> Error{"ImagerPixelArray.Error"};

Atom::ATOM GetClass(PixelArray pa);
// A layer number outside the array raises the bounds fault, a position
// outside it the arithmetic fault.
CARD MaxSampleValue(PixelArray pa, INT i);
Word Get(PixelArray pa, INT i, INT s, INT f);
// Reads at most buffer.length - start samples.
void GetSamples(PixelArray pa, INT i, INT s, INT f, SampleBuffer buffer, INT start, INT count);
void GetPixels(PixelArray pa, INT s, INT f, ImagerPixel::PixelBuffer pixels, INT start, INT count);
// size is cut to the room in dst and to the rest of the array.
void Transfer(PixelArray pa, INT i, INT s, INT f, SampleMap dst, SFVec dstMin, SFVec size,
              Function function = 0);
// An array that no longer depends on pa's source (pa itself when immutable).
PixelArray Copy(PixelArray pa);
// Layer j of the result is pa's layer select(j), j = 0 .. n - 1.
PixelArray Extract(PixelArray pa, INT n, Rope::ProcRef<INT(INT j)> select);
// The samples of box (within pa; else the bounds fault) read as an array of
// their own, whose (0, 0) is pa's box.min and whose transformation is the
// translation to box.min followed by pa's.
PixelArray Window(PixelArray pa, SFBox box);
// The layers of every member in order; members must agree in size and
// transformation (Error incompatibleJoin).
PixelArray Join(List::LIST arrays);
PixelArray Join3(PixelArray a, PixelArray b, PixelArray c);
// The samples of box in map (sharing its storage), with the property
// PixelMap set to the map used.
PixelArray FromPixelMap(ImagerPixel::PixelMap map, SFBox box,
                        ImagerTransformation::ScanMode scanMode, BOOL immutable);

}  // namespace ImagerPixelArray

namespace ImagerPixelArrayPrivate {
using namespace ImagerPixelArray;
PixelArrayClass NewClass(Atom::ATOM type, MaxSampleValueProc maxSampleValue, GetProc get,
                         GetSamplesProc getSamples, TransferProc transfer, CopyProc copy);
PixelArray New(PixelArrayClass klass, REF data, BOOL immutable, INT samplesPerPixel, INT sSize,
               INT fSize, Transformation m);
}  // namespace ImagerPixelArrayPrivate

void ZM_install_ImagerPixelArrayImpl();
void ZM_run_ImagerPixelArrayImpl();
