// Page writers (module RastelleMain): the class record through which the page
// loop hands every page to the output the print command chose.  Each output
// (QDR, one-bit TIFF, gray and colour TIFF, Interpress, PostScript) is one
// record in its own source file, registered by name in the run step; the
// print command looks one up when it reaches a document (ChoosePageWriter),
// and the loop calls only the slots, each with the document's WriterJobRep
// (read-only) and the outputs' records, of which a writer's slots see only
// its own (OwnSlot):
//
//     open  (job, own, page geometry)  before the first page; NIL or why not
//     page  (job, own, the page)       each page; NIL or the message line
//     close (job, own, how the document ended)   NIL or the message line
//     wants (job, own)   TRUE when the job's switches ask for this output
//     drop  (job, own)   asked for, but no page goes to it (another output
//                        takes the document, or the document printed
//                        none): give up what the switches and open made,
//                        leaving the file as it was; the name of the file
//                        given up (the loop warns that it is not written),
//                        or NIL
//     fits  (job, own, the page to come)  before the page buffers are made
//                        (and before open): NIL, or the message line page
//                        would answer for every page of the document, which
//                        the job then ends with.  The page's maps have the
//                        boxes and depths of the pages to come but no
//                        samples to read; its number is 1.
//
//     ROPE OpenMine(const WriterJobRep &job, PageFilesRep &files, const PageGeometry &g);
//     RegisterPageWriter(CreatePageWriter({.open = OwnSlot<&OutputsRep::files, &OpenMine>, ..., .name = "Mine"}));
//     p->pageWriter = ChoosePageWriter(p);
#pragma once

#include <cstddef>

#include "ImagerPixel.h"
#include "RastelleMain.h"
#include "RastellePageLoop.h"
#include "RastelleTiff.h"

namespace RastelleMain {

// One page as the loop hands it on: the pixel map to write (the buffer, its
// planes or its reduction), its format, the factor the resolution was
// divided by and the resolution that gives, the page's number in the
// document and the copy, and the page's extent in the map's samples (the
// lines of the map are padded to whole words beyond the page).
struct WriterPage {
  ImagerPixel::PixelMap map;
  RastelleUtils::PixelFormat format;
  REAL reduction;
  RastelleUtils::Resolution resolution;
  INT number;
  INT copy;
  INT slowPixels, fastPixels;
  // The separations of a CMYK page: the maps holding cyan, magenta, yellow
  // and black (the four-colour context keeps black first).
  INT cmykLayer[4];
  // Set when map is the page buffer itself and the next page is drawn on an
  // erased buffer: the writer may keep map as it is and put in *next a map
  // of the same box and depth, which the loop then erases and draws in.
  ImagerPixel::PixelMap *next;
  // Set with next: the writer sets *nextErased when the map it puts in
  // *next is all zero (the loop then does not erase it again).
  BOOL *nextErased;
};

// The page's map with its separations in cyan, magenta, yellow, black
// order: CMYK pages of four maps; any other page as it is.
ImagerPixel::PixelMap CMYKOrder(const WriterPage &page);

// How the document of an output ended, for close.
enum WriterEnd : INT {
  kWriterDocumentDone = 0,    // the job or the page range ended it
  kWriterDocumentFailed = 1,  // a page write, the set-up or an error ended it
};

using WriterOpenProc = ROPE (*)(const WriterJobRep &job, OutputsRep &outputs, const PageGeometry &g);
using WriterPageProc = ROPE (*)(const WriterJobRep &job, OutputsRep &outputs, const WriterPage &page);
using WriterCloseProc = ROPE (*)(const WriterJobRep &job, OutputsRep &outputs, WriterEnd end);
using WriterWantsProc = BOOL (*)(const WriterJobRep &job, OutputsRep &outputs);
using WriterDropProc = ROPE (*)(const WriterJobRep &job, OutputsRep &outputs);
using WriterFitsProc = ROPE (*)(const WriterJobRep &job, OutputsRep &outputs, const WriterPage &page);

// The slot that hands a writer's procedure its own output record:
// OwnSlot<&OutputsRep::ps, &PagePS> calls PagePS(job, outputs.ps, page).
template <auto kOwn, auto kProc>
struct OwnSlotOf;
template <class Own, Own OutputsRep::*kOwn, class Result, class... Args,
          Result (*kProc)(const WriterJobRep &, Own &, Args...)>
struct OwnSlotOf<kOwn, kProc> {
  static Result Call(const WriterJobRep &job, OutputsRep &outputs, Args... args) {
    return kProc(job, outputs.*kOwn, args...);
  }
};
template <class Own, Own OutputsRep::*kOwn, class Result, class... Args,
          Result (*kProc)(const WriterJobRep &, const Own &, Args...)>
struct OwnSlotOf<kOwn, kProc> {
  static Result Call(const WriterJobRep &job, OutputsRep &outputs, Args... args) {
    return kProc(job, outputs.*kOwn, args...);
  }
};
template <auto kOwn, auto kProc>
inline constexpr auto OwnSlot = &OwnSlotOf<kOwn, kProc>::Call;

struct PageWriterClassRep {
  WriterOpenProc open = nullptr;    // NIL: nothing to open
  WriterPageProc page = nullptr;    // NIL: raises PageWriterError
  WriterCloseProc close = nullptr;  // NIL: nothing to close
  WriterWantsProc wants = nullptr;  // NIL: never chosen by the switches
  WriterDropProc drop = nullptr;    // NIL: nothing to end
  WriterFitsProc fits = nullptr;    // NIL: every page fits
  const char *name = nullptr;
  // The output ends with its document (a file the switch opened), so the
  // next document has none unless a switch gives one again.
  BOOL endsWithDocument = false;
  // A gray highlight page goes out as its two four-bit planes, not as one
  // indexed map of both.
  BOOL grayHighlightPlanes = false;
  static constexpr const char *kTypeString = "RastelleMain.PageWriterClassRep";
};
static_assert(offsetof(PageWriterClassRep, open) == 0 * sizeof(void *), "open is word 0");
static_assert(offsetof(PageWriterClassRep, page) == 1 * sizeof(void *), "page is word 1");
static_assert(offsetof(PageWriterClassRep, close) == 2 * sizeof(void *), "close is word 2");
static_assert(offsetof(PageWriterClassRep, wants) == 3 * sizeof(void *), "wants is word 3");
static_assert(offsetof(PageWriterClassRep, drop) == 4 * sizeof(void *), "drop is word 4");
static_assert(offsetof(PageWriterClassRep, fits) == 5 * sizeof(void *), "fits is word 5");
static_assert(offsetof(PageWriterClassRep, name) == 6 * sizeof(void *), "name is word 6");
static_assert(sizeof(PageWriterClassRep) == 8 * sizeof(void *), "six slots, the name and two flags");
using PageWriter = PageWriterClassRep *;

// A writer without a page slot was called, or a name nobody registered.
inline ZM::ErrorOf<const char *> PageWriterError{"RastelleMain.PageWriterError"};

// A collected record of the slots, the NIL ones filled with the standard versions.
PageWriter CreatePageWriter(const PageWriterClassRep &slots);
// The registry by name, in registration order (a later record of a name
// takes the earlier one's place).
void RegisterPageWriter(PageWriter w);
PageWriter LookupPageWriter(const char *name);  // PageWriterError for a stranger
List::LIST PageWriters();  // a fresh LIST OF PageWriter, in registration order

// The record of the output that p's switches give the next document (NIL:
// pages are drawn and written nowhere): the first registered one that wants
// it (the run step registers QDR page files, one-bit TIFF, gray and colour
// TIFF, Interpress, PostScript, in that order).  Every other output the
// switches ask for is dropped here: it gets no page, its file stays as it
// was, and a warning line names it.  Settles the mode first
// (SettleOutputMode).
PageWriter ChoosePageWriter(PageJob p);
// The warning line that the output (a writer's name) will not write the
// file: "** Warning, the OUTPUT output FILE is not written: " and why, a
// format of at most one rope (what).
void WarnNotWritten(IO::STREAM out, const char *output, ROPE file, const char *why, const char *what = nullptr);
void WarnNotWritten(IO::STREAM out, const char *output, ROPE file, const char *why, ROPE what);
// Contone pages are antialiased at least once and the other way round; RGB
// pages are contone.
void SettleOutputMode(PageJob p);

// The resolution of a TIFF page's stored columns and rows: the page's y and
// x resolution where the scan mode runs the lines up or down the page.
RastelleUtils::Resolution StoredResolution(const WriterJobRep &job, const WriterPage &page);

// The writers' registration, each in its own source file.
void RegisterQDRWriter();
void RegisterTiffWriter();
void RegisterGrayTiffWriter();
void RegisterInterpressWriter();
void RegisterPSWriter();

}  // namespace RastelleMain
