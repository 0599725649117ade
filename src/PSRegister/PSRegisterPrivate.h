// Between the files of the module PSRegister: the job record, the module
// lock and the procedures the decomposer, root, page-device and settings
// parts call of one another.
#pragma once

#include <ctime>

#include "DecomposerRegistry.h"
#include "Imager.h"
#include "ImagerMaskCache.h"
#include "ImagerTransformation.h"
#include "PSGraphics.h"
#include "PSRegister.h"
#include "PSTypes.h"
#include "PageHandshake.h"
#include "Prop.h"
#include "Process.h"
#include "ZMMonitor.h"

namespace PSRegister {

using Atom::ATOM;
using DecomposerRegistry::DecomposerInstance;
using DecomposerRegistry::DecomposerJob;
using DecomposerRegistry::PageStatus;
using DecomposerRegistry::Val;
using DecomposerRegistry::ValSeq;
using ImagerTransformation::Transformation;
using PSTypes::PSObject;
using PSTypes::Root;
using Rope::ROPE;

// The page device as the job sees it; one record per gsave level.
struct PageDeviceStateRep {
  PageDeviceStateRep *link;
  CARD flags;  // bits 26-31 gsave level, 24 from DefaultMedia, 23 Collate, 22 Finishing1, 0-21 Finishing2
  INT numCopies, staple, endOfRun, endOfSet, jog, plex;
  INT resolutionX, resolutionY;
  ROPE mediaType, mediaColor;
  INT mediaWeight, outputBin;
  INT pageWidth, pageHeight;
  static constexpr const char *kTypeString = "PSRegister.PageDeviceStateRep";
};
using PageDeviceState = PageDeviceStateRep *;
constexpr CARD kFromDefaultMedia = 1u << 24, kCollate = 1u << 23, kFinishing1 = 1u << 22, kFinishing2Mask = (1u << 22) - 1;
inline CARD LevelOf(CARD flags) { return flags >> 26; }
inline CARD WithLevel(CARD flags, CARD level) { return (flags & 0x03FFFFFFu) | ((level & 63u) << 26); }

struct PSJobDataRep {
  PageHandshake::State hs;  // the page handshake, under the module lock
  Root root;
  ValSeq media;
  CARD savedLevel, savedDictCount, savedExecCount, savedOpCount, savedPhase;
  INT streamStart;
  INT maxSecondsPerPage, maxSeconds, maxPages;
  ROPE maxPagesWhy;  // what ends the job at maxPages, in the print command's words (NIL: none given)
  List::LIST initPrograms;  // the font initialisation programs the job was opened with
  BOOL initTaken;           // initPrograms holds them
  BOOL initFailed;          // the font initialisation failed (failure says how): the job prints nothing
  // The job thread's processor time (ms) at the start of the pass and of the page.
  int64_t jobStart, pageStart;
  int64_t jobOpened;  // the monotonic clock (ms) at the job's open: the job's time limit counts all its time from there
  BOOL hasClock;  // cpuClock reads the running job thread's CPU time
  clockid_t cpuClock;
  ROPE failure;
  Transformation defaultMatrix;
  DecomposerInstance instance;
  Imager::Context context;
  PSGraphics::Graphics graphics;
  CARD status;
  INT copies;
  PSObject copiesNames[2];
  INT fontCount;
  INT *cancel;
  ROPE documentName;
  PSGraphics::GClass savedClass;
  PageDeviceState pageDevice, freeStates;
  REF defaultMedia;
  REAL screenFrequency;
  REAL mediumWidth, mediumHeight;  // the medium the page is placed on, in millimetres
  INT ejected;
  BOOL setupPending, copiesPending;
  BOOL thicken, finishing, jogSet, jogPage;
  BOOL verbose;
  BOOL terminating;  // the root was told to stop
  REF profile;       // the operator profile, NIL when none
  static constexpr const char *kTypeString = "PSRegister.PSJobDataRep";
};
using PSJobData = PSJobDataRep *;

extern ZM::MonitorLock lock;

ROPE R(const char *s);
ATOM A(const char *s);
PSJobData JobOf(DecomposerInstance instance);  // NIL when the instance holds none
void Feedback(DecomposerInstance instance, ATOM key, CARD severity, ROPE message);
void Note(DecomposerInstance instance, const char *key, ROPE message);
ValSeq GetAttr(DecomposerJob job, ATOM key);
// The job thread's processor time in ms (0 without a thread).
int64_t JobMsec(PSJobData job);

// The root (PSRegisterRoot.cpp).
void ObtainRoot(DecomposerInstance instance);
void ReleaseRoot(DecomposerInstance instance, BOOL failed);
// Prunes the font caches when forced or when the root has defined 40 fonts
// or more since the last pruning: the masks of fonts without a name go.
ImagerMaskCache::MaskCache CheckFontUsage(DecomposerInstance instance, PSJobData job, BOOL force);
// Makes the root's executor end the job at its next step with an error that
// no PostScript catches.
void InterruptRoot(Root root);
// The same within one long operation of the job (the painting loops' poll):
// an interrupted root's operation ends with that error.
void CheckInterrupted(Root root);
void ExecText(Root root, const char *text);
PSObject ExecTextPop(Root root, const char *text);
inline ZM::Error JobTerminated{"PSRegister.JobTerminated"};
inline ZM::Error JobInterrupted{"PSRegister.JobInterrupted"};

// The page device (PSRegisterDevice.cpp).
void AmbushRoot(Root root, PSJobData job, DecomposerInstance instance);
PageDeviceState GetPageDevice(DecomposerInstance instance);
void InterceptGClass(PSJobData job);
void TrackContext(DecomposerInstance instance, PSJobData job);
void InitialTrack(PSJobData job);
PSObject PropToObject(Root root, REF value, BOOL readOnly);
// Each pair converted (read-only); a PageSize pair is given in millimetres.
void PutPropsToDict(Root root, PSObject dict, Prop::PropList props);
// Applies the dictionary's page device keys to s: typecheck or rangecheck
// with s unchanged, or all values stored together.
void SetDeviceFromDict(PSJobData job, PSObject dict, PageDeviceState s);
PSObject DictFromPageDevice(Root root, PSJobData job);
// round(mm x 72/25.4), with 791, 1009 and 1225 taken as 792, 1008 and 1224.
INT Cvt2Pts(REAL mm);

// The handshake (PSRegisterImpl.cpp).
void NotePageFinish(PSJobData job, INT page);
void WaitForPageRequest(PSJobData job);
void PageEject(BOOL erase, REF data);

// The operator profile (PSRegisterProfile.cpp): statusdict's profileOp;
// AlterProfile 0 starts a profile, 1 clears it, 2 prints it, 3 stops it.
void AmbushProfile(Root root, PSJobData job, PSObject statusDict);
void AlterProfile(PSJobData job, INT action);

// The settings commands (PSRegisterSettings.cpp).
void RegisterCommands();

}  // namespace PSRegister
