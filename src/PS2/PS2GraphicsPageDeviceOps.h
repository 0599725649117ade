// The operations on a page device (interface PS2GraphicsPageDeviceOps):
// the fixed key table and its indices, merging a request dictionary into a
// page device, deep copies, the dictionary currentpagedevice shows, typed
// getters by key index, the media enumerations, the page device procedures
// (Install, BeginPage, EndPage, PolicyReport) and the process's notify
// procedure.  Readers outside the interpreter (the job handler) read entries
// by index only, so the indices below are fixed.
#pragma once

#include "PS2GraphicsPageDevice.h"
#include "PS2Types.h"
#include "Rope.h"
#include "ZMInterfaces.h"

namespace PS2GraphicsPageDeviceOps {

using PS2Graphics::PageDeviceData;
using PS2Types::PS2Object;
using PS2Types::PS2Root;

// The position of a key in the key table.  0 and 51 have the empty text and
// match nothing; 1 to 48 are stored in the page device; 49 and 50 exist only
// inside "Policies".
enum PageDeviceEntryIndex : INT {
  kNoEntry = 0,
  kStartRun = 1,
  kEndOfSet = 2,
  kEndOfRun = 3,
  kFinishing1 = 4,
  kFinishing2 = 5,
  kOutputBin = 6,
  kBarCodeAction = 7,
  kBarCodeData = 8,
  kMediaPosition = 9,
  kPageSize = 10,
  kMediaColor = 11,
  kMediaWeight = 12,
  kMediaType = 13,
  kManualFeed = 14,
  kImagingBBox = 15,
  kOutputType = 16,
  kNumCopies = 17,
  kCollate = 18,
  kDuplex = 19,
  kTumble = 20,
  kOutputFaceUp = 21,
  kJog = 22,
  kSeparations = 23,
  kHWResolution = 24,
  kMargins = 25,
  kNegativePrint = 26,
  kMirrorPrint = 27,
  kOrientation = 28,
  kCutMedia = 29,
  kAdvanceMedia = 30,
  kAdvanceDistance = 31,
  kBind = 32,
  kBindDetails = 33,
  kBooklet = 34,
  kFold = 35,
  kImageShift = 36,
  kOutputDevice = 37,
  kOutputPage = 38,
  kSeparationColorNames = 39,
  kSeparationOrder = 40,
  kSignature = 41,
  kSlipSheet = 42,
  kStaple = 43,
  kStapleDetails = 44,
  kTrim = 45,
  kInstall = 46,
  kBeginPage = 47,
  kEndPage = 48,
  kPolicyReport = 49,
  kPolicyNotFound = 50,
  kEndOfTable = 51,
};
constexpr INT kStoredEntries = 48;  // keys 1 .. 48 live in the record

// The key text of an index (the empty text for 0, 51 and others) and the
// kind of its values.
const char *KeyText(INT index);
PS2GraphicsPageDevice::PageDeviceValueKind KeyKind(INT index);

// ---- the interface, in slot order ----

// The key as a name; a nil object unless 10 <= index <= 50.
PS2Object NameFromEntryIndex(PS2Root root, INT index);
// The index 1 .. 50 of the key (a name or string); 0 for none.
PageDeviceEntryIndex EntryIndexFromName(PS2Object key);
// A new record, all unset, into which dict (unless nil) is merged.
PageDeviceData CreatePageDeviceData(PS2Root root, PS2Object dict);
// Merges dict into data in place: "Policies", "InputAttributes",
// "OutputAttributes", then keys 1 .. 48 in index order.  Stops at the first
// error (typecheck, invalidaccess, rangecheck), keeping what was merged.
void MergeDict(PS2Root root, PageDeviceData data, PS2Object dict);
// A deep copy; NIL for NIL.
PageDeviceData Duplicate(PageDeviceData data);
// A new dictionary of all 48 keys (null where unset), "Policies",
// "InputAttributes" and "OutputAttributes" when present.
PS2Object MakeDict(PS2Root root, PageDeviceData data);

struct PolicyAnswer {
  INT value;
  BOOL found;
  BOOL noData;
};
// The policy of a key 1 .. 50: (0, FALSE, TRUE) for NIL data; (0, FALSE,
// FALSE) when there is none, also when data has no policies record.
PolicyAnswer GetFromPolicies(PageDeviceData data, INT index);

// Each media entry of the input attributes' table: position, page size
// known, width, height, colour text or NIL, type text or NIL, weight known,
// weight, match all known, match all.
using InputAttributeProc = Rope::ProcRef<void(INT position, BOOL sizeKnown, REAL width, REAL height,
                                              Rope::REFTEXT color, Rope::REFTEXT type, BOOL weightKnown,
                                              REAL weight, BOOL matchAllKnown, BOOL matchAll)>;
// The same over the output attributes, the output type second.
using OutputAttributeProc =
    Rope::ProcRef<void(INT position, Rope::REFTEXT outputType, BOOL sizeKnown, REAL width, REAL height,
                       Rope::REFTEXT color, Rope::REFTEXT type, BOOL weightKnown, REAL weight,
                       BOOL matchAllKnown, BOOL matchAll)>;
void EnumerateInputAttribute(PageDeviceData data, InputAttributeProc proc);
// Each position of the input attributes' "Priority", in order.
void EnumerateInputPriority(PageDeviceData data, Rope::ProcRef<void(INT position)> proc);
void EnumerateOutputAttribute(PageDeviceData data, OutputAttributeProc proc);

// Typed getters of keys 1 .. 48: present only when the entry holds a value
// of the getter's kind.
struct IntAnswer {
  INT value;
  BOOL present;
};
struct BoolAnswer {
  BOOL value;
  BOOL present;
};
struct RealAnswer {
  REAL value;
  BOOL present;
};
struct PairAnswer {
  REAL x, y;
  BOOL present;
};
IntAnswer GetInt(PageDeviceData data, INT index);
BoolAnswer GetBool(PageDeviceData data, INT index);
RealAnswer GetReal(PageDeviceData data, INT index);
PairAnswer GetPair(PageDeviceData data, INT index);
// The entry's own text (not to be changed) or NIL.
Rope::REFTEXT GetText(PageDeviceData data, INT index);
// The object of an object-kind entry, else a nil object; an index outside
// 1 .. 48 is a bounds fault.
PS2Object GetObject(PageDeviceData data, INT index);
// A new pair at index 1 .. 48; unsets it.  Nothing for NIL data or another
// index.
void PutPair(PageDeviceData data, INT index, REAL x, REAL y);
void PutNull(PageDeviceData data, INT index);

// The page device procedures, run by the interpreter (errors inside go to
// its error machinery).  Nothing (FALSE) for NIL data or an entry that is not
// a procedure.
// Pushes count, runs "BeginPage".
void ExecuteBeginPage(PS2Root root, PageDeviceData data, INT count);
// Pushes count and reason (0 showpage, 1 copypage, 2 device replaced), runs
// "EndPage" and pops its answer: a boolean, else typecheck.
BOOL ExecuteEndPage(PS2Root root, PageDeviceData data, INT count, INT reason);
// Pushes report and runs the policies' "PolicyReport".
void ExecutePolicyReport(PS2Root root, PageDeviceData data, PS2Object report);
// Runs "Install" with nothing pushed.
void ExecuteInstall(PS2Root root, PageDeviceData data);

// An interpreter instance's notify procedure: called after every
// setpagedevice of the instance with the page device installed, the request
// dictionary and the client datum.  Each instance (each job) holds its own,
// so jobs running at once are told of their own requests only.
struct PageDeviceNotifyProc {
  ZM::Proc<void(PageDeviceData data, PS2Object request, REF clientData)> proc;
  REF clientData;
};
// Calls the notify procedure root holds (unless data is NIL or none is held).
void Notify(PS2Root root, PageDeviceData data, PS2Object request);
// Installs proc in root (a NIL procedure: none) and answers the one held
// before; one indivisible swap.
PageDeviceNotifyProc SetPageDeviceNotifyProc(PS2Root root, PageDeviceNotifyProc proc);

}  // namespace PS2GraphicsPageDeviceOps
