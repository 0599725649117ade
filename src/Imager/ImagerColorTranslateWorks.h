// Colour translation: sampled colours become device pixels through a list of
// accelerators in ascending priority, each of which declines a job or does it
// by some faster route.  The Fallback (priority 2147483647) always accepts.
// The list's cells never change once built, so readers walk it without a
// lock while others register or remove.
#pragma once

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"

namespace ImagerColorTranslateWorks {

using ImagerColor::ColorOperator;
using ImagerColorPrivate::ColorTransform;
using ImagerPixel::PixelBuffer;
using ImagerPixel::PixelMap;
using ImagerPixelArray::PixelArray;

struct AcceleratorRep;
using Accelerator = AcceleratorRep *;

// Translates every pixel of pixelsIn (one buffer per input sample) into
// pixelsOut (one per output sample).
using PixelTranslator = Rope::ProcRef<void(PixelBuffer pixelsIn, PixelBuffer pixelsOut)>;
using MaxInProc = Rope::ProcRef<CARD(INT i)>;
using TranslatorAction = Rope::ProcRef<void(PixelTranslator translator)>;

using TranslateProc = PixelMap (*)(Accelerator self, ColorOperator colorOperator,
                                   ColorTransform transform, PixelArray pa);
using TranslatePixelsProc = BOOL (*)(Accelerator self, ColorOperator colorOperator,
                                     ColorTransform transform, MaxInProc maxIn,
                                     TranslatorAction action);

struct AcceleratorRep {
  INT priority;  // smaller first
  REF name;      // a rope
  TranslateProc translate;
  TranslatePixelsProc translatePixels;  // NIL: Translate only
  REF data;
  static constexpr const char *kTypeString = "ImagerColorTranslateWorks.AcceleratorRep";
};

// An immutable list cell.
struct AcceleratorListRep {
  Accelerator first;
  const AcceleratorListRep *rest;
  static constexpr const char *kTypeString = "ImagerColorTranslateWorks.AcceleratorListRep";
};
using AcceleratorList = const AcceleratorListRep *;

Accelerator MakeAccelerator(INT priority, REF name, TranslateProc translate,
                            TranslatePixelsProc translatePixels, REF data);
void RegisterAccelerator(Accelerator accelerator);
Accelerator RemoveAccelerator(INT priority);
void UnregisterAccelerators();
AcceleratorList GetAccelerators();

// Asks self.translatePixels for a translator and runs it line by line over
// the pixel array; NIL when it declines.
PixelMap GeneralTranslate(Accelerator self, ColorOperator colorOperator, ColorTransform transform,
                          PixelArray pa);

// A REAL device value as a sample: add 0.5 and truncate.  NaN, infinities,
// values past 32 bits and those that truncate below 0 are the arithmetic
// fault.
CARD RoundSample(REAL x);
// The same, with values that truncate below 0 (but not NaN) giving 0.
CARD RoundSampleAtLeast0(REAL x);
// Input sample v of component i through the operator's pixel encoding.
REAL SampleValue(ImagerColor::PixelEncoding encoding, INT i, CARD v);

}  // namespace ImagerColorTranslateWorks

namespace ImagerColorPrivate {
// The first accelerator that accepts translates the pixels through action;
// none accepts: the unnamed error.
void TranslatePixels(ColorOperator colorOperator, ColorTransform transform,
                     ImagerColorTranslateWorks::MaxInProc maxIn,
                     ImagerColorTranslateWorks::TranslatorAction action);
// The pixel array translated into a pixel map over [0, sSize) x [0, fSize),
// one layer per output sample; scratch maps when the array is mutable.
ImagerPixel::PixelMap Translate(ColorOperator colorOperator, ColorTransform transform,
                                ImagerPixelArray::PixelArray pa);
}  // namespace ImagerColorPrivate

extern "C" void ZM_install_ImagerColorTranslateImpl();
extern "C" void ZM_run_ImagerColorTranslateImpl();
