// Between the files of the module PS2Register: the job state, the module
// lock and the procedures the decomposer, page-eject, tracking and prescan
// parts call of one another.
#pragma once

#include "BasicTime.h"
#include "DecomposerRegistry.h"
#include "Imager.h"
#include "ImagerTransformation.h"
#include "PS2Graphics.h"
#include "PS2Register.h"
#include "PS2Types.h"
#include "PageHandshake.h"
#include "Process.h"
#include "Prop.h"
#include "SF.h"
#include "ZMMonitor.h"

namespace PS2Register {

using Atom::ATOM;
using DecomposerRegistry::DecomposerInstance;
using DecomposerRegistry::DecomposerJob;
using DecomposerRegistry::PageStatus;
using DecomposerRegistry::Val;
using DecomposerRegistry::ValSeq;
using ImagerTransformation::Transformation;
using PS2Graphics::GraphicsHandle;
using PS2Graphics::PageDeviceData;
using PS2Types::PS2Object;
using PS2Types::PS2Root;
using Rope::ROPE;

// Page flag bits.
enum PageFlag : CARD {
  kCopiesUnread = 1u << 31,
  kThicken = 1u << 30,
  kStapled = 1u << 29,
  kMultiSet = 1u << 28,
  kJogSet = 1u << 27,
  kJogPage = 1u << 26,
  kFinishing1 = 1u << 24,
  kFinishing2 = 1u << 23,
  kDebug = 1u << 22,
  kAutoTabShift = 1u << 21,
  kPlexSim = 1u << 20,
  kUncollatedException = 1u << 19,
  kUncollated = 1u << 18,
  kPlexDynamic = 1u << 17,
};
// Sides (page-flag bits 16..14 this page, 13..0 the previous one).
enum Side : CARD { kFront = 0, kForcedFront = 1, kBack = 2, kSimplexSide = 4 };
inline CARD SideOf(CARD flags) { return (flags >> 14) & 7u; }
inline CARD WithSide(CARD flags, CARD side) { return (flags & ~(7u << 14)) | ((side & 7u) << 14); }
inline CARD WithPreviousSide(CARD flags, CARD side) { return (flags & ~0x3FFFu) | (side & 0x3FFFu); }

struct JobStateRep {
  PageHandshake::State hs;  // the page handshake, guarded by the module lock
  PS2Root root;
  ValSeq media;
  CARD stamps[4];  // save level, dictionary-, execution-, operand-stack depths
  CARD phaseStamp;  // the job phase bits of the root's flags
  INT startIndex;
  INT plex;
  INT plexException;
  INT secondsPerPage, secondsPerJob, pageLimit;
  ROPE pageLimitWhy;  // what ends the job at pageLimit, in the print command's words (NIL: none given)
  List::LIST initPrograms;  // the font initialisation programs the job was opened with
  BOOL initTaken;           // initPrograms holds them
  ROPE initFailure;         // the error of a font initialisation that failed: the job prints nothing
  BasicTime::ExtendedGMT jobStart;  // the job's open: its time limit counts all the time from there
  BOOL pageStarted;
  BasicTime::ExtendedGMT pageStart;
  BOOL interrupted;                  // the root was interrupted (for abortReason, or by the close)
  ROPE abortReason;                  // NIL: the job's own error, or the close, ended it
  BasicTime::ExtendedGMT abortTime;  // when the root was interrupted
  BOOL abortForced;                  // the job went on past the interrupt and is being ended
  Transformation defaultTransformation;
  DecomposerInstance instance;
  Imager::Context context;
  GraphicsHandle gh;
  PS2Graphics::GClass originalClass;
  SFBox savedClipBox;
  REAL screenFrequency, mediumWidth, mediumHeight;
  // A PageSize that setpagedevice replaced by the chosen medium's (policy
  // 1): the size asked for, which the page is laid out for, and the
  // medium's, while the page device keeps it (points; 0 0: none).
  VEC askedPageSize{0.0f, 0.0f}, givenPageSize{0.0f, 0.0f};
  CARD status;
  INT copies;
  PS2Object copiesNames[2];
  PageDeviceData pageDevice;
  INT fontMark;
  BOOL *cancelRequest;
  ROPE documentName;
  INT pagesEjected;
  CARD pageFlags;
  INT startRun, endRun, endSet, staple, previousStaple;
  INT barCodeAction, barCodeData;
  INT lastPriorityCount, lastPriority;
  ROPE undefCMYK, undefGray, undefRGB;
  ROPE header, boundingBox;
  BOOL prescanned;
  BOOL eps;
  static constexpr const char *kTypeString = "PS2Register.JobStateRep";
};
using JobState = JobStateRep *;

// The module's one lock: the page handshake and the kept root.
extern ZM::MonitorLock lock;

ROPE R(const char *s);
ATOM A(const char *s);
JobState StateOf(DecomposerInstance instance);  // NIL when the instance holds none
void Feedback(DecomposerInstance instance, ATOM key, CARD severity, ROPE message);
void Note(DecomposerInstance instance, const char *key, ROPE message);
ValSeq GetAttr(DecomposerJob job, ATOM key);

// The job root.
void ObtainRoot(DecomposerInstance instance);
void ReleaseRoot(DecomposerInstance instance, BOOL failed);
void CheckFontUsage(DecomposerInstance instance, JobState state, BOOL force);
void InterceptGClass(JobState state);
void ExecText(PS2Root root, const char *text);
PS2Object ExecTextPop(PS2Root root, ROPE text);

// The page handshake.
void NotePageFinish(JobState state, INT page);
void WaitForPageRequest(JobState state);
inline ZM::Error StopJob{"PS2Register.StopJob"};
// Runs closure; TRUE when a failure was reported.
BOOL Protect(DecomposerInstance instance, Rope::ProcRef<void()> closure);
void MarkTime(BasicTime::ExtendedGMT &mark);
REAL DeltaTime(BasicTime::ExtendedGMT later, BasicTime::ExtendedGMT earlier);

// The page device and page eject.
void PageEject(BOOL fromShowPage, REF data, INT copies, BOOL transmit);
void NoPageEject(BOOL fromShowPage, REF data, INT copies, BOOL transmit);
// The page device of the job's graphics, NIL while there is none.
PageDeviceData GetPageDevice(DecomposerInstance instance);
// TRUE when the page device's one input priority differs from the last
// page's one; remembers the priorities.
BOOL PriorityChanged(JobState state, PageDeviceData pd);
// The page size in points of the page device, or Letter.
VEC PageSizePoints(PageDeviceData pd);
// Media sizes outside this range (points) are not media.
constexpr REAL kMaxMediaPoints = 14400.0f;
// NIL, or why no page device takes the job's medium (the first of media, a
// Media attribute: the print command's page); the others past the largest
// page are no media (the page device's InputAttributes leave them out).
ROPE MediaTooLarge(ValSeq media);
struct MediaSize {
  ROPE name;
  INT width, height;  // points
};
// The named size (a name with "Rotated" appended: turned); found FALSE when unknown.
BOOL FindMediaSize(ROPE name, MediaSize &size);

// Tracking the page context.
void TrackContext(DecomposerInstance instance, JobState state, ATOM reason);
void InitialTrack(JobState state);
void ExtractColorTransfers(JobState state);
// A context property as text (a text as it is, a rope or an atom's name),
// else dflt.
Rope::REFTEXT GetTextProp(JobState state, const char *key, Rope::REFTEXT dflt);
// Debug printers: label "[x, y, w, h]\n"; "[ a d b e c f ]" or "NIL";
// label, the transformation and "\n"; "(" the atom keys of a property
// list, " " between them, ")".
void PutRLine(IO::STREAM s, const char *label, Imager::Rectangle r);
void PutT(IO::STREAM s, Transformation t);
void PutTLine(IO::STREAM s, const char *label, Transformation t);
void ShowPropKeys(IO::STREAM s, Prop::PropList list);

// The prescan and the EPS page.
void DoPreScan(DecomposerInstance instance, Rope::ProcRef<void(ATOM key, ValSeq value)> *setAttr);
PageStatus EPSPage(DecomposerInstance instance, INT page, INT copy);
// The job's default state before a run (pages ejected 0, sides simplex, counts 0).
void ResetRun(JobState state);
// A context property value as a PostScript object: booleans, integers,
// reals, atoms (names), ropes and texts (strings), lists (arrays) and
// property lists (dictionaries); anything else is null.
PS2Object PropToObject(PS2Root root, REF value, BOOL readOnly);
// Puts the pairs of list in dict; a PageSize pair of two numbers is taken
// from millimetres to points.
void PutPropsToDict(PS2Root root, PS2Object dict, Prop::PropList list);
// A PostScript object as a property value: integers, reals and booleans
// (REF INT, REF REAL, REF BOOL), names (atoms), strings (ropes), arrays
// (lists, NIL when empty) and dictionaries (property lists, in the order
// their entries are enumerated); anything else is NIL.
REF ObjectToProp(PS2Object object);
// Runs the document on the graphics over the state's context; eps: the EPS
// page (no page ejects, no tracking, run from the stream's position).
void DoDoc(DecomposerInstance instance, BOOL eps);

// ---- atoms ----
struct AtomsRep {
  ATOM ps2, ps, eps, closed;
  ATOM stdOut, context, profileDecomp;
  ATOM pageProcessBegin, pageProcessEnd, epsPageBegin, epsPageEnd;
  ATOM uncaught, uncaughtReport, jobError, jobAborted, imagerWarning, imagerError;
  ATOM ps2Private;
  ATOM checkPageSize;  // the print command's page-size request (special)
  static constexpr const char *kTypeString = "PS2Register.AtomsRep";
};
AtomsRep &Atoms();

// ---- switches, commands and the operator profile (PS2RegisterSwitches.cpp) ----
// Registers the switches of the group PS2Register and the commands
// PS2.defaults, PS2.prefix.read and PS2.prefix.write.
void DefineSwitchesAndCommands();
// Copies the switch cells and the prefix lists into s.
void RefreshSwitches(SwitchesRep &s);
// statusdict's profileOp: proc dict profileOp -.
PS2Types::PS2Object AmbushProfileOper(PS2Types::PS2Root root, REF clientData);
// The root's operator profile: 0 create, 1 clear, 2 print, 3 remove.
void AlterProfileOf(PS2Types::PS2Root root, INT action);
// Makes the root's operator profile (when it has none) and switches it on,
// counting every operator: the whole-job profile of ProfileDecomp.
void StartJobProfile(PS2Types::PS2Root root);

}  // namespace PS2Register
