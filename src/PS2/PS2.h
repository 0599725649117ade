// The interface the job handler uses (PS2): making and destroying an
// interpreter instance, its standard streams and heap maximum, and running
// jobs through the job phases (setup, job, cleanup).
#pragma once

#include "IO.h"
#include "PS2Graphics.h"
#include "PS2Types.h"
#include "Rope.h"

namespace DSCRecord {
struct DocumentRep;
}

namespace PS2 {

using DSCDocumentRep = DSCRecord::DocumentRep;

using PS2Types::PS2Object;
using PS2Types::PS2Root;

// An error escaped where it is not absorbed; a job phase ended abnormally.
inline ZM::Error JobError{"PS2.JobError"};
inline ZM::Error JobAborted{"PS2.JobAborted"};

// Builds an instance: operator tables, standard objects, the start-up files
// (run from the start-up directory, "-compiled:/PostScript/" unless the
// process property PostscriptInitDirectory names another), the
// post-initialisation procedures.  JobError when the start-up files fail.
PS2Root Create(REAL version, INT opStackSize, INT dictStackSize, INT execStackSize, INT userDictSize,
               INT globalDictSize, INT allocLimit, CARD maxHeap);
// Releases what the instance holds; the record is zeroed and must not be
// used again.
void Destroy(PS2Root root);
// Replaces stdout (out) and stderr (err; nil: the same file as stdout).
void SetStdIO(PS2Root root, IO::STREAM out, IO::STREAM err);
// A new VM record with a new maximum (0: none; below the heap in use: heap
// size + 4 MiB).
void SetMaxHeap(PS2Root root, CARD maxHeap);
// The number of fonts defined in root so far (definefont and CIDFont
// definitions).
CARD DefinedFontCount(PS2Root root);
// FALSE when the password switches ("PS2" "startJobPassword",
// "systemParamsPassword", "statusdictPassword") no longer hold the values
// the instance was made with: a kept instance is then made anew.
BOOL PasswordSettingsCurrent(PS2Root root);

// Calls proc with the companion instance of root (made on first use: a fresh
// interpreter whose systemdict reaches root's through normal$systemdict and
// normal$userdict); with root itself when root is a companion.
void WithSimilarRoot(PS2Root root, Rope::ProcRef<void(PS2Root companion)> proc);

// A standard file: kind 0 input (read-only), 1 and 2 output.
PS2Object StandardFile(PS2Root root, INT kind, IO::STREAM stream, ROPE name);

// Runs the whole stream as one job: setup, job, final cleanup.  JobAborted
// when a phase ended abnormally (after the final cleanup), JobError when an
// error escaped a phase.
void DoStream(PS2Root root, IO::STREAM stream, PS2Graphics::GraphicsHandle gh);
// A structured document (PS2DSC.h) whole or part by part: the program
// (setup, job, cleanup), the prologue (setup, job), page n (job, 1..count),
// the trailer (job, final cleanup).  A missing part does nothing.
void DoProgram(PS2Root root, DSCDocumentRep *doc, PS2Graphics::GraphicsHandle gh);
void DoPrologue(PS2Root root, DSCDocumentRep *doc, PS2Graphics::GraphicsHandle gh);
void DoPage(PS2Root root, DSCDocumentRep *doc, CARD n, PS2Graphics::GraphicsHandle gh);
void DoTrailer(PS2Root root, DSCDocumentRep *doc, PS2Graphics::GraphicsHandle gh);

// ---- protected execution (the job phases and instance creation) ----
struct ProtectedResult {
  bool abnormal;
  bool startJob;
  bool startJobArg;
};
// An executable string of the text.
PS2Object MakeExecString(PS2Root root, const char *text);
// Runs obj and tells how it ended; errors, stops, exits and quits end it
// abnormally (JobError unless absorb).
ProtectedResult ProtectedExecute(PS2Root root, PS2Object obj, const char *label, bool absorb);
void ProtectedExecuteText(PS2Root root, const char *text, const char *label);
// The job phase, bits 28-29 of the flags.
void SetJobPhase(PS2Root root, CARD phase);
// The cleanup after a job; final also closes stdin.
void ExecCleanup(PS2Root root, bool final);

}  // namespace PS2
