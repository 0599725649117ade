// The PCL nub: PCL documents are printed by an outside interpreter program
// that gets its requests as text lines on its standard input, answers with
// lines beginning with "$" on its standard output and leaves each page
// bitmap in a shared mapped file.
//
// This header holds the option table and its .defaults commands, the
// per-document record (PCLJob), the running interpreter (PCLInterpreter)
// with its copy threads and line queues, and the line protocol.
#pragma once

#include "Atom.h"
#include "Commander.h"
#include "DecomposerRegistry.h"
#include "IO.h"
#include "Imager.h"
#include "ImagerColor.h"
#include "ImagerSample.h"
#include "KRT_Exec.h"
#include "Morva.h"
#include "Process.h"
#include "Rope.h"
#include "ZMMonitor.h"

namespace PCLNub {

using Atom::ATOM;

// ---- options ----
enum Interpreter : CARD { kPCL = 0, kPCL5e = 1, kPCL5c = 2, kPCLtest = 3, kInterpreterCount = 4 };
enum class OnOffDebug : CARD { off = 0, on = 1, debug = 2 };

// Rows of the option table, in table order; kEndRow is "not an option".
enum Row : CARD {
  kPrefer, kInit, kKey, kEnabled, kDefaultProtocolVersion, kDefaultProtocolSubversion, kBatch, kMap, kNvmIn,
  kNvmOut, kRoot, kTrans, kHcEnable, kNlspath, kInherit, kPv2Media, kNote, kAutoTab, kJobSep,
  kPassScreenFrequency, kDebugScreenFrequency, kPassHalftone, kDebugHalftone, kFudgeCopies, kRandomFactor,
  kDefaultEmulation, kAllPortrait, kEndRow,
};

// "PCL", "PCL5e", "PCL5c", "PCLtest".
ROPE InterpreterName(CARD index);
struct LookupResult {
  INT qualifier;  // an interpreter index, -1 when unqualified
  Row row;        // kEndRow: not an option
};
LookupResult OptionLookup(ROPE argument);
// Typed reads of one value of the table (the type's zero when the value is
// not of the type).
ATOM GetAtom(Row row, CARD index);
BOOL GetBool(Row row, CARD index);
CARD GetCard(Row row, CARD index);
ROPE GetRope(Row row, CARD index);
OnOffDebug GetOnOffDebug(Row row, CARD index);
CARD GetInterpreter(Row row, CARD index);
void PutDefault(IO::STREAM out, Row row);
void PutHelp(IO::STREAM out, CARD index);

// ---- NVM parameters ----
// The interpreter's non-volatile settings, read from the resolution's
// parameter file and written for a new interpreter.
struct NVMParametersRep {
  CARD style;             // 0: the resolution's file was read; 1 otherwise
  List::LIST extraLines;  // ROPEs of unknown keys, key to line end, in file order
  CARD FONT_NUMBER = 0, FONT_SOURCE = 3;
  CARD RESOLUTION = 300, PCL_PITCH = 10, POINT_SIZE = 12, SYMSET = 277, VMI = 1200;
  BOOL EDGE_TO_EDGE = false, landscape = false, ENH_GRAPH = false, ENH_4WW = false;
  CARD ENH_STROKES = 0, ENH_UDRF = 0;
  BOOL ENH_BF = false, ENV_SAVE = false;
  CARD RASTERIZER = 0;  // 1 UFST, 0 the system's font scaler
  ROPE rasterizerParameters, rasterizerParameters2;
  BOOL PERMANENT_FONTS = false;
  static constexpr const char *kTypeString = "PCLNub.NVMParametersRep";
};
using NVMParameters = NVMParametersRep *;
NVMParameters NewNVMParameters();  // the defaults
BOOL SameParms(NVMParameters a, NVMParameters b);

// ---- the per-document record ----
struct PCLInterpreterRep;
using PCLInterpreter = PCLInterpreterRep *;

struct PCLJobRep {
  DecomposerRegistry::DecomposerInstance instance;
  DecomposerRegistry::DecomposerJob document;
  PCLInterpreter interpreter;
  BOOL autoTab;
  BOOL debugNotes;
  ATOM key;
  CARD defaultProtocolVersion, defaultProtocolSubversion;
  BOOL batch;
  ROPE map, nvmIn, nvmOut, root, trans;
  BOOL hcEnable;
  ROPE nlspath;
  BOOL inherit, pv2Media, note, autoTabOption, jobSep;
  OnOffDebug passScreenFrequency;
  ROPE debugScreenFrequency;
  OnOffDebug passHalftone;
  ROPE debugHalftone;
  CARD fudgeCopies, randomFactor;
  ROPE defaultEmulation;
  BOOL allPortrait;
  IO::STREAM log;  // the interpreter's standard-error lines for this document
  REF highlightColor;
  ATOM interpreterKey;
  ROPE initName;
  BOOL prepared;
  CARD interpreterIndex;
  CARD plexDefault, plex;
  CARD resolution, slow, fast;
  ROPE mapName;
  DecomposerRegistry::ValSeq media;
  INT dataStart;
  INT lastRequestedPage;
  INT pageCount;
  BOOL jobStarted;
  BOOL failed;
  ROPE cannotStart;  // why no interpreter can run this document at all: said once, never retried
  CARD bin;
  INT copyRun;
  INT prevPlex, prevSide;
  INT pre2Plex, pre2Side, pre2MediumNonEmpty, pre2Medium;
  NVMParameters nvm;
  BOOL firstPageRetried;
  BOOL previousBackSide;
  INT jogCount;
  INT copyRunRequest;
  Imager::Context context;
  REAL bounds[4];  // x, y, width, height in device pixels
  ImagerSample::SampleMap sampleMap;
  Imager::Context mediumContext;
  static constexpr const char *kTypeString = "PCLNub.PCLJobRep";
};
using PCLJob = PCLJobRep *;

// A fresh record: pageCount -1, the rest zero or NIL.
PCLJob NewJob();
// Copies the values of the job's interpreterIndex into the job.
void SetDefaultsFromOptions(PCLJob job);

// ---- line queues ----
struct LineQueueRep {
  List::LIST first;  // ROPEs, oldest first
  List::LIST last;
  BOOL ended;
  BOOL timed;  // waits end after the reply time-out
  ZM::Condition changed;  // abortable; the time-out below
  static constexpr const char *kTypeString = "PCLNub.LineQueueRep";
};
using LineQueue = LineQueueRep *;
LineQueue NewLineQueue();
void AddLine(LineQueue q, ROPE line);
void MarkEnd(LineQueue q);
// The first line; NIL at once when empty and !wait or ended; else waits for
// a line or the end.  A wait that sees no line for the reply time-out ends
// the queue (as if the interpreter's output had ended) and answers NIL.
ROPE RemoveLine(LineQueue q, BOOL wait);

// ---- the running interpreter ----
struct PCLInterpreterRep {
  INT version;
  INT subversion;
  INT sequence;
  LineQueue requests;
  LineQueue replies;
  IO::STREAM toInterpreter;
  IO::STREAM fromInterpreter;
  IO::STREAM errorsFromInterpreter;
  PROCESS copyIn, copyOut, copyErr;
  BOOL inRunning, outRunning, errRunning;  // cleared by each copy thread as it ends
  PCLJob job;
  REF highlightColor;
  ATOM key;
  ROPE initName;
  NVMParameters nvm;
  KRT_Exec_Handle *exec;  // the child, joined when the interpreter stops
  List::LIST pendingErrors;  // standard-error lines while no document holds it, newest first
  INT pendingCount;
  static constexpr const char *kTypeString = "PCLNub.PCLInterpreterRep";
};

struct PPPResult {
  INT in, out, err;
  INT result;  // 0, or -1 when the program could not be run
  KRT_Exec_Handle *handle;
};
// Runs "/bin/sh" "-c" command with its three standard streams on sockets.
PPPResult PPPOpen(ROPE command);

// Makes sure a suitable interpreter runs for the job; FALSE when the
// program is missing.  IO.Error [Failure] "PCL fork error: N" when it
// cannot be run.
BOOL StartInterpreter(PCLJob job);
void StopInterpreter(PCLJob job);
void AssignInterpreter(PCLJob job);
void UnassignInterpreter(PCLJob job);
// The running interpreter (NIL when none).
PCLInterpreter CurrentInterpreter();
// The shell command that starts the job's program: root and nlspath enter
// it quoted; trans stays a command line.
ROPE InterpreterCommand(PCLJob job);
// A word quoted for /bin/sh.
ROPE ShellQuote(ROPE word);

void NoteLine(PCLJob job, ROPE text, ROPE more = nullptr);
void Feedback(PCLJob job, CARD severity, ROPE text);

// ---- the line protocol ----
struct PageDone {
  ROPE message = nullptr;
  CARD bin = 0;
  INT copyRun = 0;
  INT fast = -1, slow = -1;
  DecomposerRegistry::PageStatus status = 0;
  INT mediumIndex = 0;
  BOOL offset = false;
  INT plex = 1, side = 1;
  BOOL reset = false, rotate180 = false;
};
// Queues "$name #seq args"; FALSE (nothing sent, job failed) when the line
// would carry a control character.
BOOL SendRequest(PCLJob job, ROPE name, ROPE arguments);
BOOL AcceptAck(PCLJob job);
PageDone AcceptPageDone(PCLJob job);
INT GetInt(ROPE key, ROPE line);
BOOL FindKey(ROPE key, ROPE line);
void SendJobStart(PCLJob job);
BOOL SendSource(PCLJob job, ROPE unixPath, INT offset);
void SendDoPage(PCLJob job, INT page);
void SendJobStop(PCLJob job);
void CheckAndStopJob(PCLJob job);
void DoInitJob(PCLJob job, ROPE unixPath);
CARD Clip255(REAL r);
// "NIL", or the colour's red, green and blue as 0..255.
void PutColor(IO::STREAM s, REF color);
// The red, green and blue of a constant colour; FALSE for anything else.
BOOL RGBOf(REF color, ImagerColor::RGB &rgb);
// A name that matches "/*" or "./*" as it is; any other after the job's root.
ROPE AddDefaultDirectoryPrefix(PCLJob job, ROPE name);
// Resets the page state: bin, copy runs, jogs, the previous plex and side.
void ResetPageState(PCLJob job);

// ---- the map file ----
// Bits of one scan line of the job's bitmap: fast rounded up to 32, times
// the bits per sample.
INT BitsPerLine(PCLJob job, INT fast);
// Chooses fast and slow for the job's first page.
void ChooseBitmapSize(PCLJob job);
// Makes sure the mapping holds the job's bitmap; FALSE ("AcquireMapFile
// failed") when the file cannot be made or mapped.
BOOL AcquireMapFile(PCLJob job);
// Bytes of the current mapping (0 when none).
INT MappedBytes();
// The job's sampleMap over the mapping, slow lines of fast pixels.
ImagerSample::SampleMap PageSampleMap(PCLJob job, INT fast, INT slow);
// Opens for reading (NIL when it cannot be opened); deletes and creates.
IO::STREAM InputFile(ROPE name);
IO::STREAM OutputFile(ROPE name);

// ---- NVM files ----
void ReadIConf(PCLJob job);
void WriteIConf(PCLJob job);

// A NUL-terminated copy in collected memory.
char *CString(ROPE r);

}  // namespace PCLNub

extern "C" void ZM_install_PCLNub();
extern "C" void ZM_run_PCLNub();
