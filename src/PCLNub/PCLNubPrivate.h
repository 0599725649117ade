// What the PCL nub's modules share among themselves.
#pragma once

#include "PCLNub.h"

namespace PCLNub {

// The module's start: the option table, the commands and the decomposers.
void Start();
void StartOptions();
// Registers the interpreter's decomposer when it is enabled, else
// unregisters the one found under its key.
void RegisterDecomposer(CARD index);
// Registers SavePCLInit, the initialisation file saver.
void RegisterInitFileSaver();
REAL IFSGuessProc(DecomposerRegistry::Decomposer self, DecomposerRegistry::DecomposerJob job);
// Changes one boolean value of the option table.
void SetBool(Row row, CARD index, BOOL value);

// Procedures of the decomposer records that do nothing.
void NothingFor(DecomposerRegistry::DecomposerInstance self);
DecomposerRegistry::DecomposerInstance NoClone(DecomposerRegistry::DecomposerInstance self);
REF NoSpecial(DecomposerRegistry::DecomposerInstance self, REF request);
void NoClean(DecomposerRegistry::Decomposer self);

// The decomposers' helpers.
ROPE GetInitName(DecomposerRegistry::DecomposerInstance instance);
// A file-name token of r from start: lower case, only the last component,
// up to "!"; NIL when empty.
ROPE PruneName(ROPE r, INT start);
ROPE GetAttrRope(DecomposerRegistry::DecomposerJob job, ATOM key);
DecomposerRegistry::ValSeq MakeSeq1(DecomposerRegistry::Val v);
void NoteMedia(PCLJob job);
// Snaps a medium size in millimetres to half inches when both sides are
// within 0.5 mm of a non-zero multiple.
void InchTweak(REAL &x, REAL &y);
void NoteContextProps(PCLJob job);
void PutScanMode(IO::STREAM s, INT scanMode);
// Turns a one- or two-bit raster of fast samples a line by 180 degrees in
// place: the samples of each line and the order of the lines.
void RotateInPlace(ImagerSample::SampleMap map, INT fast);

Commander::CommandResult KillPCL(Commander::CommanderHandle cmd);

// The module monitor: queues, the busy flag and notes.
extern ZM::MonitorLock moduleLock;

// The reply time-out in milliseconds (the system switch PCLNub
// replyTimeoutMsec, 60000 unless changed; 0: none).
INT ReplyTimeoutMsec();

}  // namespace PCLNub
