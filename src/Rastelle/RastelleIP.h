// Interpress page output (module RastelleMain): the page buffer itself goes
// into the master as masks or sampled pixels, placed by a transformation from
// the buffer's slow and fast pixel coordinates to the page in metres.  The
// page is drawn by one of five page actions, chosen by the output mode, into
// the context that the Interpress master writer hands out for the page:
//
//     WriteIP(job, ip, pm, m);   // DoPage of the writer on ip.master, scale 1.0
//
// The master writer registers its DoPage with SetInterpressWriter when it
// starts; without one WriteIP raises NoInterpressWriter.
#pragma once

#include "Imager.h"
#include "ImagerPixel.h"
#include "ImagerTransformation.h"
#include "RastelleMain.h"
#include "RastellePageLoop.h"  // BadPageBuffer

namespace RastelleMain {

// What a page action sees of its WriteIP call.
struct IPPageRep {
  const WriterJobRep *job;
  const IPOutputRep *output;
  ImagerPixel::PixelMap pixelMap;
  ImagerTransformation::Transformation m;
  static constexpr const char *kTypeString = "RastelleMain.IPPageRep";
};
using IPPage = IPPageRep *;
using PageAction = void (*)(Imager::Context context, IPPage page);

void PageActionB(Imager::Context context, IPPage page);
void PageActionG(Imager::Context context, IPPage page);
void PageActionH(Imager::Context context, IPPage page);
void PageActionCMYK(Imager::Context context, IPPage page);
void PageActionContone(Imager::Context context, IPPage page);
// Highlight, contone, four-colour, gray, else one-bit: the first that applies.
PageAction ChoosePageAction(const WriterJobRep &job);

// The writer's page procedure: draws action on a page of master at scale.
using DoPageProc = void (*)(REF master, Rope::ProcRef<void(Imager::Context)> action, REAL scale);
void SetInterpressWriter(DoPageProc doPage);
inline ZM::Error NoInterpressWriter{"RastelleMain.NoInterpressWriter"};

void WriteIP(const WriterJobRep &job, const IPOutputRep &ip, ImagerPixel::PixelMap pm,
             ImagerTransformation::Transformation m);

}  // namespace RastelleMain
