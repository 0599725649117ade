// The page loop of the print commands (module RastelleMain): sets up the
// page buffers and the context of the output mode for one opened document,
// asks the opened job for its pages in turn, writes every imaged page and
// prints a feedback line; Bye ends the document.  RastelleIntercept lets
// other modules watch every page.
#pragma once

#include "ImagerPixel.h"
#include "RastelleMain.h"
#include "RastelleTiff.h"

namespace RastelleMain {

// Runs the opened job in p->sequencer (jobActive already TRUE).  Answers NIL,
// or the failure message of an output that could not be made (the page
// writer's open), which ends the command.  A page refused before it is drawn
// (one the decomposer, the output or the page buffers cannot take, printed
// as a line of its own unless the decomposer said why), a page write that
// fails, and a document ended by an error end the document only and leave
// their message in p->deferredFailure (the first one stays).
ROPE DoPages(PageJob p);
// The end of a document; does nothing when no document is active.
void Bye(PageJob p);

// The document's time limit (Rastelle.maxJobSeconds), held by the print
// command over every decomposer: its elapsed time from its start, whatever
// the document does.  StartJobClock starts it for the document about to be
// opened (nothing without a limit); StopJobClock ends it (nothing without
// one).  The page loop asks for no page once the time is past; a page that
// runs on for a second past it (a decomposer whose own checks did not end
// it) is aborted.  Either way the document ends with
// "** Error, NAME: job time limit exceeded: more than N seconds (the limit of Rastelle.maxJobSeconds)".
void StartJobClock(PageJob p);
void StopJobClock(PageJob p);

// The page size and buffer geometry of the set-up, in 64 bits.
struct PageGeometry {
  REAL heightInches, widthInches;
  CARD scanMode;
  double fastPixels, slowPixels;
  int64_t wordsPerLine, lines;
};
PageGeometry ComputeGeometry(PageJob p, CARD bitsPerSample);
// The TIFF orientation tag of a scan mode (0 for codes without one).
INT TiffOrientation(CARD scanMode);
REAL CalcDefaultFreq(REAL xResolution, REAL yResolution, BOOL highlight, INT halftoneQuality);
// A page buffer a writer or the page loop cannot use: a separation that does
// not keep its samples in memory, or a highlight page of neither one nor two
// maps.
inline ZM::Error BadPageBuffer{"RastelleMain.BadPageBuffer"};

}  // namespace RastelleMain

namespace RastelleIntercept {

// event: 0 after set-up (pm NIL), 1 after a page was drawn, 2 before a page
// is written, 3 in Bye (pm NIL).
using InterceptProc =
    ZM::Proc<void(REF data, REF key, ImagerPixel::PixelMap pm, INT event, Prop::PropList jobProperties)>;
// Replaces the procedure and data of the entry with this key (identity), or
// puts a new entry at the head of the list.
void Register(REF key, InterceptProc proc, REF data);
// Calls the entries in list order (those with a NIL procedure are skipped).
void CallRegistered(RastelleMain::PageJob p, INT event, ImagerPixel::PixelMap pm);

}  // namespace RastelleIntercept
