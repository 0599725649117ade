// The decomposer registry (interface DecomposerRegistry, module
// DecomposerRegistryImpl): where the page-description front ends meet the
// print commands.  Every front end registers one Decomposer per document
// kind from its run step; a print command enumerates the registry, lets each
// decomposer score the document, opens the winner and drives the opened job
// (a DecomposerInstance) page by page through its class of procedures.
// Attribute values (Val) pass document and job attributes both ways.
//
//     DecomposerRegistry::Register(ZM::New<DecomposerRep>(DecomposerRep{
//         Atom::MakeAtom(R("ASCII")), R("Ascii text"), asciiProcs, nullptr}));
//     for (List::LIST l = DecomposerRegistry::Enumerate(); l; l = l->rest) ...
//
// All records are collected and shared by reference.  Procedure fields are
// procedure values; any of them may be NIL.
#pragma once

#include "Atom.h"
#include "BasicTime.h"
#include "IO.h"
#include "Imager.h"
#include "List.h"
#include "Morva.h"
#include "Rope.h"
#include "ZMInterfaces.h"

namespace DecomposerRegistry {

struct DecomposerRep;
using Decomposer = DecomposerRep *;
struct DecomposerJobRep;
using DecomposerJob = DecomposerJobRep *;
struct DecomposerInstanceRep;
using DecomposerInstance = DecomposerInstanceRep *;
struct ValRep;
using Val = ValRep *;
struct ValSeqRep;
using ValSeq = ValSeqRep *;

// The word a page procedure answers (bits from the least significant).
using PageStatus = CARD;
enum PageStatusBit : CARD {
  kNoMorePages = 1u << 0,   // the document is finished
  kPageLookedFor = 1u << 1, // a page was looked for (not read by the page loop)
  kSelfErasing = 1u << 2,   // the decomposer erases its page itself
  kPageImaged = 1u << 4,    // the page is to be written out
  kPageError = 1u << 5,     // an error stopped the page; the job ends
  kJobAborted = 1u << 6,    // the job was aborted; the job ends
};

// Bits of DecomposerJobRep::flags.
enum JobFlag : CARD {
  kJobPrepare = 1u << 0,   // opened for printing: the decomposer may read the document
  kJobDebug = 1u << 1,     // the caller wants progress notes
  kJobBackwards = 1u << 2, // asked page numbers count from the last page
};

// Severities of feedback.
enum Severity : CARD { kNote = 0, kWarning = 1, kError = 2, kSevere = 3 };

struct DecomposerProcsRep {
  ZM::Proc<REAL(Decomposer self, DecomposerJob job)> guess;
  ZM::Proc<DecomposerInstance(Decomposer self, DecomposerJob job)> open;
  ZM::Proc<void(Decomposer self)> clean;
  static constexpr const char *kTypeString = "DecomposerRegistry.DecomposerProcsRep";
};
using DecomposerProcs = DecomposerProcsRep *;

// Never changed by the registry.
struct DecomposerRep {
  ATOM name;
  ROPE description;
  DecomposerProcs procs;
  REF data;
  static constexpr const char *kTypeString = "DecomposerRegistry.DecomposerRep";
};

struct DecomposerJobProcsRep {
  // message: a ROPE, a REF TEXT or any other REF.
  ZM::Proc<void(DecomposerInstance instance, ATOM key, CARD severity, REF message)> feedback;
  ZM::Proc<ValSeq(DecomposerJob job, ATOM key)> getAttr;
  ZM::Proc<void(DecomposerJob job, ATOM key, ValSeq value)> setAttr;
  static constexpr const char *kTypeString = "DecomposerRegistry.DecomposerJobProcsRep";
};
using DecomposerJobProcs = DecomposerJobProcsRep *;

// Built by the caller, shared with the decomposer for the job's life.
struct DecomposerJobRep {
  IO::STREAM stream;  // the document, after any job ticket and PJL header
  IO::STREAM out;
  IO::STREAM err;
  ROPE title;
  REF spare1;
  ROPE fileName;
  REF spare2;
  CARD flags;  // JobFlag bits
  DecomposerJobProcs procs;
  REF data;  // the caller's own record
  static constexpr const char *kTypeString = "DecomposerRegistry.DecomposerJobRep";
};

// The special request the print command makes of an opened job once the
// job's Media attribute holds its page, before the page buffers are made:
// special(instance, the atom "CheckPageSize") answers NIL when the
// decomposer prints on that page, else a ROPE, why not, which it has
// reported (its feedback); the document then ends with an error.  A
// decomposer that knows no such request answers NIL.
constexpr const char *kCheckPageSizeRequest = "CheckPageSize";

struct DecomposerInstanceProcsRep {
  ZM::Proc<void(DecomposerInstance self)> attributes;
  ZM::Proc<PageStatus(DecomposerInstance self, INT page, INT copy)> page;
  ZM::Proc<void(DecomposerInstance self)> close;
  ZM::Proc<DecomposerInstance(DecomposerInstance self)> clone;
  ZM::Proc<REF(DecomposerInstance self, REF request)> special;
  static constexpr const char *kTypeString = "DecomposerRegistry.DecomposerInstanceProcsRep";
};
using DecomposerInstanceProcs = DecomposerInstanceProcsRep *;

// The opened job.
struct DecomposerInstanceRep {
  Decomposer decomposer;
  DecomposerJob job;
  Imager::Context context;  // the page to draw, stored by the caller before each page
  CARD flags;               // private to the decomposer
  CARD copies;
  REF spare;
  INT pageCount;  // -1 until known
  INT lastPage;
  DecomposerInstanceProcs procs;
  REF data;
  static constexpr const char *kTypeString = "DecomposerRegistry.DecomposerInstanceRep";
};

// Tagged attribute values; tag 3 is never made.
enum class ValTag : CARD { card = 0, int_ = 1, bool_ = 2, real = 3, text = 4, time = 5, seq = 6 };
struct ValRep {
  ValTag tag;
  union {
    CARD card;
    INT int_;
    BOOL bool_;
    REAL real;
    BasicTime::GMT time;
    ROPE text;
    ValSeq seq;
  };
  static constexpr const char *kTypeString = "DecomposerRegistry.ValRep";
};
// A counted sequence; elements may be NIL.
struct ValSeqRep {
  CARD count;
  Val *elements;  // count elements, collected
  static constexpr const char *kTypeString = "DecomposerRegistry.ValSeqRep";
};
// A new sequence of count NIL elements.
ValSeq NewValSeq(CARD count);

// A NIL argument is ignored; a decomposer of the same name (ATOM identity)
// is replaced in its place, else the new one goes to the head.
void Register(Decomposer decomposer);
// Unlinks this very record (by identity); nothing when absent or NIL.
void UnRegister(Decomposer decomposer);
Decomposer Lookup(ATOM name);
// A fresh LIST OF Decomposer in registry order (newest first).
List::LIST Enumerate();

Val MakeBoolVal(BOOL b);
Val MakeCardVal(CARD c);
Val MakeIntVal(INT i);
Val MakeTimeVal(BasicTime::GMT t);
Val MakeTextVal(ROPE r);
Val MakeSeqVal1(Val v1);
Val MakeSeqVal2(Val v1, Val v2);
// The list's elements (REF Val) in list order.
Val MakeSeqValList(List::LIST list);

// The print command's settings for the decomposer of a page, kept on the
// page's context (a private copy) before the first page.  A context that
// none was set on (a client's own, a form's) answers NIL, and the decomposer
// keeps its own defaults.
struct JobSettingsRep {
  INT xResolution = 0, yResolution = 0;  // the device's pixels per inch
  REAL screenFrequency = 0.0f;           // halftone lines per inch; 0: the device's own screens
  ROPE deviceSetup = nullptr;            // the printer's own PostScript set-up, run by every job
  INT maxPages = 0;                      // pages a document may write; 0: any
  INT maxFileBytes = 0;                  // bytes a job may write into its private directory; 0: any
  INT maxFiles = 0;                      // files a job may make there; 0: any
  // What ends a job at each of those limits, in the print command's words
  // (NIL: the decomposer's own).
  ROPE pagesWhy = nullptr, fileBytesWhy = nullptr, filesWhy = nullptr;
  static constexpr const char *kTypeString = "DecomposerRegistry.JobSettingsRep";
};
using JobSettings = const JobSettingsRep *;
void SetJobSettings(Imager::Context context, const JobSettingsRep &settings);
JobSettings GetJobSettings(Imager::Context context);

// The page-eraser hook.  A wrapper that runs another decomposer's page (a
// form capture) may replace the erasing of that page: for the page's
// duration it adds the process property "InterceptErasePage", a REF
// ErasePageProc, and every page eraser (both PostScript levels, the text
// decomposer) asks ErasePageIntercepted before it clears the page itself.
using ErasePageProc = ZM::Proc<void()>;
// propList with the hook's pair in front.
Atom::PropList AddErasePageIntercept(Atom::PropList propList, ErasePageProc proc);
// Calls the hook's procedure and answers TRUE when the current process has
// one; FALSE (and nothing called) when the property is absent, NIL or holds
// anything else.
BOOL ErasePageIntercepted();

}  // namespace DecomposerRegistry

extern "C" void ZM_install_DecomposerRegistryImpl();
extern "C" void ZM_run_DecomposerRegistryImpl();
