// The level 1 interpreter instance (interface PS): making and dropping
// instances, their standard files and heap limit.
#pragma once

#include "DSCRecord.h"
#include "IO.h"
#include "PSTypes.h"

namespace PS {

// A protected execution that may not fail ended abnormally (the start-up
// file among them).
inline ZM::Error Failure{"PS.Failure"};
// The setup or job phase of a job ended abnormally.
inline ZM::Error JobAborted{"PS.JobAborted"};

// A new initialised instance: operators of every module, then the start-up
// file "Init.ps" run in the directory of the process property
// "PostscriptInitDirectory" (default "-compiled:/PostScript/").
PSTypes::Root Create(REAL version = 47.0f, INT opLimit = 5000, INT dictLimit = 50, INT execLimit = 250,
                     INT userDictSize = 8000, INT allocLimit = 0, INT maxHeap = 0);
void Destroy(PSTypes::Root root);
// FALSE when the switch "PS" "exitserverPassword" no longer holds the value
// the instance's start-up took: a kept instance is then made anew.
BOOL PasswordSettingCurrent(PSTypes::Root root);
// Replaces the standard output and error files (NIL err: the output file).
void SetStdIO(PSTypes::Root root, IO::STREAM out, IO::STREAM err);
// Replaces the VM record (a maximum below the heap size is heap + 4 MiB).
void SetMaxHeap(PSTypes::Root root, INT maxHeap);

// Runs the object with nothing left loose: errors, stop, exit, quit and
// execstackoverflow end it; answers whether it ended abnormally (and raises
// Failure then unless mayFail).
bool ProtectedExecute(PSTypes::Root root, PSTypes::PSObject obj, const char *label, bool mayFail);

}  // namespace PS

// ---- document structure (module DSCScannerImpl) ----
//
// The structuring comments of a document, read once without running any
// PostScript: where its prologue, each page (by ordinal) and its trailer lie
// in the stream, so that the job phases can run them as separate parts.
//
//     PS::DSCProgram p = PS::Open(Rope::FromCString("doc.ps"));  // NIL: cannot be opened
//     if (p->version > 0.0f)
//       for (CARD n = 1; n <= p->pages->count; n++) use(p->pages->range[n]);
//     PS::Close(nullptr, p);
//
// A document that breaks the conventions has version 0.0 and no pages; the
// scanner never raises for bad input.

namespace PS {

// The scan's record (DSCRecord.h, both levels'): pages->range[1..count], the
// prologue and trailer ranges, and ownsStream, set when Close closes the stream.
using DSCProgram = DSCRecord::Document;

DSCProgram Open(ROPE fileName);
DSCProgram FromStream(IO::STREAM stream, BOOL ownsStream);
DSCProgram FromRope(ROPE rope);
// Clears the instance's standard output files (when not NIL) and closes the
// program's stream when it owns it.
void Close(PSTypes::Root root, DSCProgram program);

}  // namespace PS

// ---- job phases (PSJobImpl.cpp) ----
//
// A job runs in three phases, each one of serverdict's procedures under
// protected execution: setup (execSetup: the job state, the VM saved), the
// job (execJob: the standard input executed, an error reported and the rest
// flushed) and cleanup (execCleanup: the VM restored to level 0, the stacks
// cleared, the job's private file directory removed).  A failing setup or
// job raises JobAborted after the cleanup; a failing cleanup raises Failure.
// A NIL instance or graphics handle makes these do nothing.

namespace PSGraphics {
struct GraphicsRep;
using Graphics = GraphicsRep *;
}  // namespace PSGraphics

namespace PS {

void DoStream(PSTypes::Root root, IO::STREAM stream, PSGraphics::Graphics gh);
void DoProgram(PSTypes::Root root, DSCProgram program, PSGraphics::Graphics gh);
// A structured document in parts: the prologue (setup, then the job phase
// over it), any pages (1-based, in any order), the trailer (then cleanup).
void DoPrologue(PSTypes::Root root, DSCProgram program, PSGraphics::Graphics gh);
void DoPage(PSTypes::Root root, DSCProgram program, CARD page, PSGraphics::Graphics gh);
void DoTrailer(PSTypes::Root root, DSCProgram program, PSGraphics::Graphics gh);

// An executable string with the text's characters.
PSTypes::PSObject MakeExecString(PSTypes::Root root, const char *text);
// ProtectedExecute of the text, may-fail FALSE.
void ProtectedExecuteText(PSTypes::Root root, const char *text, const char *label);

// The job's private file directory (made, mode 0700, on its first use):
// where files are written when systemdict has no writePrefixes.  Removed
// with what it holds when the job's cleanup ends.
ROPE PrivateFileDirectory(PSTypes::Root root);
void EndJobDirectory(PSTypes::Root root);
// What a job may write into its private directory unless its handler says
// otherwise (the instance's jobFileLimit): 1 GB.  A write past it is
// ioerror.
constexpr INT kDefaultJobFileLimit = 1 << 30;
// The files it may make there (jobFilesLimit): a new file past them is
// ioerror in the open.
constexpr INT kDefaultJobFiles = 10000;

}  // namespace PS
