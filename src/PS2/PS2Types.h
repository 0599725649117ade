// The values of the level 2 PostScript interpreter (interface PS2Types): the
// object value, the type, access and VM-class codes, the bodies of arrays,
// strings and dictionaries, the interpreter instance record, the error codes
// and the language core's errors and signals.
//
// A PS2Object is a 16-byte value, copied freely; it is never a reference to a
// cell of its own.
//
//   header  bit 31        executable (1) or literal (0)
//           bits 29-30    VM class: 1 global, 2 local, 0 made outside VM
//           bits 8-25     length of an array or string
//           bits 0-7      type code
//   word    arrays:  bits 30-31 access, bit 29 packed, bits 0-28 start index
//           strings: bits 30-31 access, bits 0-29 start index
//           files:   the access code
//           integers, reals (the IEEE bits), booleans, saves: the value
//   ref     the body (arrays, strings, dictionaries) or the record (names,
//           operators, fonts, files, gstates); bodies are referred to at
//           their start, the start index says where a view begins.
//
// All zero is nil (an empty stack slot, an unused entry); the shared null is
// a global object and never zero.  Two values are "the very same object" when
// all 16 bytes are equal.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "Morva.h"
#include "PSTypeCodes.h"
#include "Rope.h"
#include "RuntimeError.h"
#include "ZMInterfaces.h"

namespace PS2Graphics {
struct GraphicsHandleRep;
using GraphicsHandle = GraphicsHandleRep *;
struct GStateRep;
}  // namespace PS2Graphics

namespace IO {
struct StreamRep;
}  // namespace IO

namespace PS2VM {
struct VMRep;
using VMrep = VMRep *;
}  // namespace PS2VM

namespace PS2Types {

// ---- type, VM class and access codes ----
using namespace PSTypeCodes;
enum : CARD { gstateType = 15 };
enum : CARD { vmNone = 0, vmGlobal = 1, vmLocal = 2 };

struct PS2Object {
  CARD header = 0;
  CARD word = 0;
  REF ref = nullptr;
};
static_assert(ObjectValue<PS2Object>, "an object is 16 bytes: header, word, ref");
// (named here as well, so that argument lookup on an object finds them)
using PSTypeCodes::Access, PSTypeCodes::BoolValue, PSTypeCodes::IntValue, PSTypeCodes::IsExec, PSTypeCodes::IsNil,
    PSTypeCodes::RealValue, PSTypeCodes::Same, PSTypeCodes::TypeOf;

inline CARD VMClass(const PS2Object &o) { return (o.header >> 29) & 3u; }
inline CARD Length(const PS2Object &o) { return (o.header >> 8) & 0x3FFFFu; }
inline bool IsPacked(const PS2Object &o) { return ((o.word >> 29) & 1u) != 0; }
inline CARD ArrayStart(const PS2Object &o) { return o.word & 0x1FFFFFFFu; }
inline CARD StringStart(const PS2Object &o) { return o.word & 0x3FFFFFFFu; }

constexpr CARD MakeHeader(CARD type, CARD vmClass, bool exec = false, CARD length = 0) {
  return (exec ? kExecBit : 0u) | (vmClass << 29) | (length << 8) | type;
}
constexpr PS2Object MakeObject(CARD header, CARD word, REF ref = nullptr) {
  return MakeObjectOf<PS2Object>(header, word, ref);
}

// ---- the shared objects (items 0 to 3 of the interface) ----
inline constexpr PS2Object nullObject = MakeObject(MakeHeader(nullType, vmGlobal), 0);
inline constexpr PS2Object markObject = MakeObject(MakeHeader(markType, vmGlobal), 0);
inline constexpr PS2Object trueObject = MakeObject(MakeHeader(booleanType, vmGlobal), 1);
inline constexpr PS2Object falseObject = MakeObject(MakeHeader(booleanType, vmGlobal), 0);

// ---- bodies ----
// Header word of array and string bodies: bits 26-31 the save stamp, bits
// 20-25 the creation level; string bodies keep their byte count in bits 0-19.
inline CARD SaveStamp(CARD header) { return header >> 26; }
inline CARD CreationLevel(CARD header) { return (header >> 20) & 63u; }
inline CARD StampedHeader(CARD level, CARD low = 0) { return (level << 26) | (level << 20) | low; }

struct ArrayBody {
  CARD header;
  CARD count;  // element slots
  PS2Object slots[];
  static constexpr const char *kTypeString = "PS2Types.ArrayBody";
};
struct StringBody {
  CARD header;  // bits 0-19: the byte count
  uint8_t bytes[];
  static constexpr const char *kTypeString = "PS2Types.StringBody";
};

// A dictionary entry: empty when its key is nil, removed when its key is the
// shared null.
struct DictEntry {
  CARD hash;
  CARD stamp;
  PS2Object key;
  PS2Object value;
};
// A table body: bits 26-31 of stampLength the save stamp, bits 0-25 the
// number of live entries; then maxlength, the table size (a power of two),
// the count of single-entry undo records, and the entries.
struct DictTableRep {
  CARD stampLength;
  CARD maxLength;
  CARD tableSize;
  CARD changes;
  CARD count;  // equal to the table size
  DictEntry entries[];
  static constexpr const char *kTypeString = "PS2Types.DictTableRep";
};
using DictTable = DictTableRep *;
// The dictionary record that dictionary values refer to.  It stays the same
// for the dictionary's life: growth, undo copies, access changes and
// materialising replace the table body inside it, so every copy of the value
// (cvx, cvlit, a key in another dictionary) sees the change.
//   word0: bits 26-31 creation level, bits 24-25 access, bits 0-23 kind
//          (0 table body, 1 lazy: lazyData and materialise give the body)
struct DictRep {
  CARD word0;
  CARD begun;  // nonzero once the dictionary has been on a dictionary stack
  DictTable body;
  REF lazyData;
  ZM::Proc<DictTable(PS2Object dict)> materialise;
  static constexpr const char *kTypeString = "PS2Types.DictRep";
};
using Dict = DictRep *;

// A name record: its text as a string object and the text's hash.
struct NameRep {
  PS2Object text;
  CARD hash;
  INT spare;  // -1
  void *atom = nullptr;  // the text's Atom::ATOM once asked for (AtomFromName)
  static constexpr const char *kTypeString = "PS2Types.NameRep";
};
struct NameCacheEntryRep {
  PS2Object name;
  NameCacheEntryRep *next;
  static constexpr const char *kTypeString = "PS2Types.NameCacheEntryRep";
};

// A file record: the save level it was opened at, whether the stream
// belongs to someone else (closing the file then leaves it open), the stream
// (NIL once closed) and the file's name (NIL for files over strings).
struct FileRep {
  CARD level;
  CARD notOwner;
  IO::StreamRep *stream;
  Rope::REFTEXT name;
  static constexpr const char *kTypeString = "PS2Types.FileRep";
};

// ---- operator records ----
struct PS2RootRep;
using PS2Root = PS2RootRep *;

using OperatorProc = ZM::Proc<void(PS2Root root)>;
using OperPlusProc = ZM::Proc<PS2Object(PS2Root root, REF clientData)>;
struct OperatorRep {
  OperatorProc proc;
  Rope::REFTEXT name;
  CARD code;  // the executor's inline code, 0 = none
  static constexpr const char *kTypeString = "PS2Types.OperatorRep";
};
struct OperPlusRep {
  OperPlusProc proc;
  Rope::REFTEXT name;
  CARD code;
  REF clientData;
  static constexpr const char *kTypeString = "PS2Types.OperPlusRep";
};
constexpr CARD kOperatorHeader = 0xA0000005u;
constexpr CARD kOperPlusHeader = 0xA0000006u;

// ---- the interpreter instance ----
struct PS2RootSharedRep {
  PS2Root similarRoot;
  CARD cacheLimit[64];
  REF scaleFontCache;
  REF props;  // Prop::PropList
  static constexpr const char *kTypeString = "PS2Types.PS2RootSharedRep";
};
using PS2RootShared = PS2RootSharedRep *;

struct PS2RootRep {
  PS2RootShared shared;
  REF spareBeforeVM;
  PS2VM::VMrep vm;
  Rope::REFTEXT scratchText;
  PS2Object shortStringPool;
  REF spareAfterPool;
  PS2Object *opStack;  // a collected array of opStackSize slots
  CARD opStackSize;
  CARD opCount;
  PS2Object *dictStack;
  CARD dictStackSize;
  CARD dictCount;
  PS2Object *execStack;  // execStackSize + 1 slots: slot 0 unused, entries 1 .. execCount
  CARD execStackSize;
  CARD execCount;
  INT *execAux;
  CARD saveLevel;
  REF restoreStack;
  PS2Object systemDict;
  PS2Object globalDict;
  PS2Object userDict;
  PS2Object errorDict;
  PS2Object currentDict;
  PS2Object categoryDict;
  PS2Object systemResourceDict;
  PS2Object localResourceDict;
  REF nameCache;
  PS2Object stdIn;
  PS2Object stdOut;
  PS2Object stdErr;
  REAL version;
  CARD maxHeap;
  CARD exitCatchers;  // loops running now, the catchers of the exit signal
  CARD startClock;
  INT *randomState;
  CARD packingBits[2];
  CARD objectFormats[8];
  CARD vmModes[4];
  std::atomic<CARD> flags;
  PS2Graphics::GraphicsHandle gh;
  std::atomic<bool> attention;
  REF monitorProcs;
  WORD spareAfterMonitor[4];
  PS2Object charNames[256];
  PS2Object scanInts[256];
  REF maskCache;
  PS2Object currentFile;
  PS2Object password;
  PS2Object startJobPassword;
  PS2Object realFormat;
  BOOL byteOrder;  // TRUE: the host stores numbers low-order byte first (binary token 140, ByteOrder)
  INT buildTime;
  CARD userParamsLevel;
  REF lookupCache;  // the executor's name lookup cache, made on first use
  // The push count of each dictionary-stack entry (dictStampsSize slots,
  // untraced): stamps grow from the bottom of the stack to its top, so an
  // entry with an old stamp was there all along.
  uint64_t *dictStamps;
  CARD dictStampsSize;
  uint64_t dictPushes;
  // The job handling's own state.
  PS2Object serverDict;     // serverdict as the start-up files made it
  PS2Object protectedDict;  // the protected settings, never left where a job reaches
  BOOL confined;            // runs documents: file names are confined in every phase
  Rope::REFTEXT initDir;    // the start-up directory, whose files jobs may read
  BOOL jobTimeoutArmed;
  int32_t jobDeadline;      // the tick clock's time the job times out
  INT defaultJobTimeout;    // seconds; set by a job that may change the permanent state
  ROPE jobDir;              // the running job's private directory, nil until made
  INT jobFileLimit;         // the bytes a job may write into its private directory (0: no limit)
  INT jobFilesLimit;        // the files a job may make there (0: no limit)
  REF jobBudget;            // what is left of them (a PFSExtras::WriteBudget; nil without a limit)
  INT passwordSettings[3];  // the password switches the instance was made with (statusdict, start job, system)
  BOOL heapExhausted;       // the job met VMerror: its cleanup collects in full
  ROPE errorInfo;           // what the next error's errorinfo says (nil: null); the error takes it
  BOOL errorInfoPut;        // the last error put errorInfo there: the next puts errorInfoBefore back
  PS2Object errorInfoBefore;  // what errorinfo held before it
  // Why the next error is raised when one of the job's limits raises it
  // (nil: none); the error takes it into lastErrorCause, which every error
  // sets, so the job handler names the limit whose error ended a job.
  ROPE errorCause = nullptr;
  ROPE lastErrorCause = nullptr;
  // What the job handler calls the limits of jobFileLimit and jobFilesLimit
  // (nil: the file system's words), said when one of them ends a job.
  ROPE jobFileLimitWhy = nullptr, jobFilesLimitWhy = nullptr;
  CARD opStackLimit = 65534;  // the most slots the operand stack grows to (PS2::Create's size)
  // The running loop whose body an exit may end without the signal: the
  // loop operator's execution-stack entry (0: none), and the exit taken.
  CARD fastExitSlot = 0;
  bool exitPending = false;
  REF downloadedFaces = nullptr;  // the job's Type 1 typefaces by contents (PS2GraphicsTypeface)
  REF pageDeviceNotify = nullptr;  // the job's page device notify procedure (PS2GraphicsPageDeviceOps)
  // The running job was ended by force (the job handler's forced end):
  // none of its page device procedures (BeginPage, EndPage, Install,
  // PolicyReport) runs again, so that its clean-up, whose restore would call
  // EndPage, ends.
  bool jobAbandoned = false;
  static constexpr const char *kTypeString = "PS2Types.PS2RootRep";
};

// Counts the changes that can alter what a name finds on a dictionary stack:
// a key entered into or removed from a table, a table body replaced, a
// dictionary restored (a dictionary begun is told by the stack's stamps).  The executor's lookup cache keeps
// an answer only while this count stays (values replaced in place are read
// afresh; the stack's depth is checked apart).  Process-wide, since
// instances share global dictionaries.
inline std::atomic<uint64_t> dictShapeEpoch{0};
inline void DictShapeChanged() { dictShapeEpoch.fetch_add(1, std::memory_order_relaxed); }
// The same for a change to one dictionary: one never begun is on no stack,
// and the cache holds nothing of it (when begun, its stamp is probed anew).
inline void DictShapeChanged(const DictRep *d) {
  if (d->begun != 0) DictShapeChanged();
}

inline CARD JobPhase(PS2Root root) { return (root->flags.load(std::memory_order_relaxed) & kPhaseMask) >> kPhaseShift; }
// The allocation mode of the current save level (1 global, 2 local).
inline CARD CurrentVMMode(PS2Root root) {
  CARD l = root->saveLevel;
  return (root->vmModes[l / 16] >> (30 - 2 * (l % 16))) & 3u;
}

// The packing flag and the object format of the current save level.
inline bool CurrentPacking(PS2Root root) { return PSTypeCodes::PackingBit(root->packingBits, root->saveLevel); }
inline CARD CurrentObjectFormat(PS2Root root) {
  CARD l = root->saveLevel;
  return (root->objectFormats[l / 8] >> (28 - 4 * (l % 8))) & 15u;
}

// ---- errors ----
enum PS2ErrorCode : CARD {
  configurationerror,
  PS_ERRORS_DICTFULL_TO_UNDEFINEDFILENAME(PS_ERROR_ENUMERATOR) undefinedresource,
  PS_ERRORS_UNDEFINEDRESULT_TO_VMERROR(PS_ERROR_ENUMERATOR)
};
static_assert(undefinedresource == 22 && VMerror == 27, "28 errors");
constexpr CARD kErrorCount = 28;
// The name of an error code ("typecheck"), or nullptr outside 0..27.
const char *ErrorName(CARD code);

inline ZM::SignalOf<PS2Object> StartJobRequest{"PS2Types.StartJobRequest"};
inline ZM::ErrorOf<PS2ErrorCode> Error{"PS2Types.Error"};
inline ZM::Error InternalFailure{"PS2Types.InternalFailure"};

}  // namespace PS2Types
