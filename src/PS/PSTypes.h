// The values of the level 1 PostScript interpreter (interface PSTypes): the
// object value, the type and access codes, the bodies of arrays, packed
// arrays, strings, names and dictionaries, the restore records, the
// interpreter instance record, the error codes and the two errors.
//
// A PSObject is a 16-byte value, copied freely:
//
//   header  bit 31        executable (1) or literal (0)
//           bits 29-30    class field, always 0 (type tests ignore it)
//           bits 8-28     window length of arrays, packed arrays, strings
//           bits 0-7      type code
//   word    arrays, packed arrays, strings: bits 30-31 access, bits 0-29
//           the window start; integers, reals (the IEEE bits), booleans,
//           save objects: the value; files: the access code
//   ref     the body (arrays, strings), the name, operator, font or file
//           record, or the dictionary record
//
// All zero is nil (an empty slot, an absent value); the null objects hold 1
// in their word so that they are not nil.  Numbers allocate nothing, so "the
// very same object" is all 16 bytes equal.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "Morva.h"
#include "PSTypeCodes.h"
#include "Rope.h"
#include "RuntimeError.h"
#include "ZMInterfaces.h"

namespace IO {
struct StreamRep;
}  // namespace IO

namespace PSVM {
struct VMRep;
using VMrep = VMRep *;
}  // namespace PSVM

namespace PSTypes {

// ---- type and access codes ----
using namespace PSTypeCodes;
constexpr CARD kTypeCount = 15;
constexpr CARD kMaxLevel = 63;

struct PSObject {
  CARD header = 0;
  CARD word = 0;
  REF ref = nullptr;
};
static_assert(ObjectValue<PSObject>, "an object is 16 bytes: header, word, ref");
// (named here as well, so that argument lookup on an object finds them)
using PSTypeCodes::Access, PSTypeCodes::BoolValue, PSTypeCodes::IntValue, PSTypeCodes::IsExec, PSTypeCodes::IsNil,
    PSTypeCodes::RealValue, PSTypeCodes::Same, PSTypeCodes::TypeOf;

inline CARD Length(const PSObject &o) { return (o.header >> 8) & 0x1FFFFFu; }
inline CARD Start(const PSObject &o) { return o.word & 0x3FFFFFFFu; }
inline CARD RealBits(REAL r) {
  CARD b;
  std::memcpy(&b, &r, sizeof b);
  return b;
}

constexpr CARD MakeHeader(CARD type, bool exec = false, CARD length = 0) {
  return (exec ? kExecBit : 0u) | (length << 8) | type;
}
constexpr PSObject MakeObject(CARD header, CARD word, REF ref = nullptr) {
  return MakeObjectOf<PSObject>(header, word, ref);
}
constexpr CARD WindowWord(CARD access, CARD start) { return (access << 30) | start; }

// ---- the shared constant objects ----
inline constexpr PSObject nullObject = MakeObject(MakeHeader(nullType), 1);
inline constexpr PSObject execNullObject = MakeObject(MakeHeader(nullType, true), 1);
inline constexpr PSObject markObject = MakeObject(MakeHeader(markType), 0);
inline constexpr PSObject execMarkObject = MakeObject(MakeHeader(markType, true), 0);
inline constexpr PSObject trueObject = MakeObject(MakeHeader(booleanType), 1);
inline constexpr PSObject falseObject = MakeObject(MakeHeader(booleanType), 0);
inline constexpr PSObject execTrueObject = MakeObject(MakeHeader(booleanType, true), 1);
inline constexpr PSObject execFalseObject = MakeObject(MakeHeader(booleanType, true), 0);
inline constexpr PSObject realZero = MakeObject(MakeHeader(realType), 0);

// ---- bodies ----
// Array and string bodies: word 0 bits 26-31 savedLevel, bits 20-25
// madeLevel; a string body keeps its byte count in bits 0-19.  A packed
// body: bits 26-31 madeLevel, bits 0-25 the element count.
inline CARD SavedLevel(CARD header) { return header >> 26; }
inline CARD MadeLevel(CARD header) { return (header >> 20) & 63u; }
inline CARD LevelHeader(CARD saved, CARD made, CARD low = 0) { return (saved << 26) | (made << 20) | low; }
inline CARD WithSavedLevel(CARD header, CARD saved) { return (header & 0x03FFFFFFu) | (saved << 26); }

struct ArrayBody {
  CARD header;
  CARD count;
  PSObject slots[];
  static constexpr const char *kTypeString = "PSTypes.ArrayBody";
};
struct PackedArrayBody {
  CARD header;
  CARD spare;
  PSObject slots[];
  static constexpr const char *kTypeString = "PSTypes.PackedArrayBody";
};
inline CARD PackedCount(const PackedArrayBody *b) { return b->header & 0x03FFFFFFu; }
struct StringBody {
  CARD header;
  uint8_t bytes[];
  static constexpr const char *kTypeString = "PSTypes.StringBody";
};
inline CARD StringCount(const StringBody *b) { return b->header & 0xFFFFFu; }

// A name: its text as a read-only string object over a body of its own,
// the text's hash, and a spare word (-1).
struct NameRep {
  PSObject text;
  CARD hash;
  INT spare;
  static constexpr const char *kTypeString = "PSTypes.NameRep";
};
struct NameCacheEntryRep {
  PSObject name;
  NameCacheEntryRep *next;
  static constexpr const char *kTypeString = "PSTypes.NameCacheEntryRep";
};
constexpr CARD kNameCacheBuckets = 2048;
struct NameCacheRep {
  NameCacheEntryRep *buckets[kNameCacheBuckets];
  static constexpr const char *kTypeString = "PSTypes.NameCacheRep";
};
using NameCache = NameCacheRep *;

// A dictionary entry: empty when its key is nil or a null object.
struct DictEntry {
  CARD hash;
  CARD level;  // the save level the entry was last recorded at
  PSObject key;
  PSObject value;
};
// A dictionary body:
//   word0  bits 26-31 madeLevel, bits 24-25 access, bits 0-23 kind (0)
//   word1  bits 26-31 savedLevel, bits 0-25 length
//   word2  bits 16-31 maxLength, bits 0-15 tableSize (a power of two, 4..32768)
//   elementSaveCount, then the entry table.
struct DictTableRep {
  CARD count;  // = tableSize
  DictEntry entries[];
  static constexpr const char *kTypeString = "PSTypes.DictTableRep";
};
struct DictBodyRep {
  CARD word0;
  CARD word1;
  CARD word2;
  CARD elementSaveCount;
  DictTableRep *table;
  static constexpr const char *kTypeString = "PSTypes.DictBodyRep";
};
using DictBody = DictBodyRep *;
inline CARD DictMadeLevel(DictBody b) { return b->word0 >> 26; }
inline CARD DictBodyAccess(DictBody b) { return (b->word0 >> 24) & 3u; }
inline CARD DictSavedLevel(DictBody b) { return b->word1 >> 26; }
inline CARD DictBodyLength(DictBody b) { return b->word1 & 0x03FFFFFFu; }
inline CARD DictBodyMaxLength(DictBody b) { return b->word2 >> 16; }
inline CARD TableSize(DictBody b) { return b->table->count; }

// The stable record a dictionary object refers to.  The body may be made
// later: a lazy dictionary has a realize procedure instead, and the first
// operation that needs the body runs it once and keeps the body here, so
// every copy of the object sees the real body.
struct DictRep {
  DictBody body;
  ZM::Proc<DictBody(PSObject dict)> realize;
  REF lazyData;  // what the realize procedure makes the body from
  static constexpr const char *kTypeString = "PSTypes.DictRep";
};
using Dict = DictRep *;

// A file body: the save level it was made at, whether the stream belongs to
// someone else (closing the file then leaves it open), the stream (NIL once
// closed) and the file's name (NIL for files over strings).
struct FileRep {
  CARD madeLevel;
  BOOL keepStream;
  IO::StreamRep *stream;
  Rope::REFTEXT name;
  static constexpr const char *kTypeString = "PSTypes.FileRep";
};

// ---- restore records ----
// One record of a save level's restore list: kind 0 an array body, 2 a
// string body (body and its copy), 3 a whole dictionary (body and its copy),
// 4 one dictionary entry (body, slot and the entry as it was), 5 a file.
enum : CARD { restoreArray = 0, restoreString = 2, restoreDict = 3, restoreDictEntry = 4, restoreFile = 5 };
struct RestoreRep {
  RestoreRep *next;
  CARD kind;
  CARD index;  // element or byte count, or the entry's slot
  REF body;
  REF copy;
  DictEntry entry;
  static constexpr const char *kTypeString = "PSTypes.RestoreRep";
};
using RestoreRecord = RestoreRep *;
struct RestoreListsRep {
  RestoreRecord heads[kMaxLevel + 1];
  static constexpr const char *kTypeString = "PSTypes.RestoreListsRep";
};

// ---- operator records ----
struct RootRep;
using Root = RootRep *;

using OperatorProc = ZM::Proc<void(Root root)>;
using OperPlusProc = ZM::Proc<PSObject(Root root, REF value)>;
struct OperatorRep {
  OperatorProc proc;
  Rope::REFTEXT name;
  CARD code;  // the executor's inline code, 0 = none
  static constexpr const char *kTypeString = "PSTypes.OperatorRep";
};
struct OperPlusRep {
  OperPlusProc proc;
  Rope::REFTEXT name;
  CARD code;
  REF value;
  static constexpr const char *kTypeString = "PSTypes.OperPlusRep";
};

// ---- the interpreter instance ----
struct InstanceRep {
  Root similarRoot;
  INT cacheLimit[64];
  REF scaleFontCache;
  PSObject serverDict;  // serverdict as the start-up files left it (nil without one)
  ROPE jobDir;          // the running job's private file directory, nil until made
  INT exitserverPassword;  // the password switch the start-up files took
  INT jobFileLimit;        // the bytes a job may write into its private directory (0: no limit)
  INT jobFilesLimit;       // the files a job may make there (0: no limit)
  REF jobBudget;           // what is left of them (a PFSExtras::WriteBudget; nil without a limit)
  // What the job handler calls those two limits (nil: the file system's
  // words), said when one of them ends a job.
  ROPE jobFileLimitWhy, jobFilesLimitWhy;
  static constexpr const char *kTypeString = "PSTypes.InstanceRep";
};
using Instance = InstanceRep *;

struct RootRep {
  Instance instance;
  REF spare0;
  PSVM::VMrep vm;
  Rope::REFTEXT scratchText;
  PSObject smallStringPool;
  REF spare1;
  PSObject *opItems;  // opLimit slots, fixed when the instance is made
  CARD opLimit;
  CARD opCount;
  PSObject *dictItems;
  CARD dictLimit;
  CARD dictCount;
  PSObject *execItems;
  CARD execLimit;
  CARD execCount;
  INT *execAux;
  CARD saveLevel;
  RestoreListsRep *restoreLists;
  PSObject systemDict;
  PSObject userDict;
  PSObject errorDict;
  PSObject currentDict;
  NameCache nameCache;
  PSObject stdIn;
  PSObject stdOut;
  PSObject stdErr;
  REAL version;
  INT maxHeap;
  INT fontCount;
  CARD startTime;
  INT *seed;
  CARD packing[2];
  std::atomic<CARD> flags;
  REF gh;
  std::atomic<bool> attention;
  REF monitorProcs;
  DictBody spareDicts[4];
  PSObject charNames[256];
  PSObject smallInts[256];
  PSObject currentFile;
  CARD exitCatchers;  // loops running that an exit would end
  REF lookupCache;    // the executor's name lookup cache, made on first use
  // The push count of each dictionary-stack entry (dictLimit slots, untraced,
  // made by the first begin): stamps grow from the bottom of the stack to its
  // top, so an entry with an old stamp was there all along.
  uint64_t *dictStamps;
  uint64_t dictPushes;
  ROPE errorInfo;  // what the next error's errorinfo says (nil: null); the error takes it
  BOOL errorInfoPut;          // the last error put errorInfo there: the next puts errorInfoBefore back
  PSObject errorInfoBefore;   // what errorinfo held before it
  // Why the next error is raised when one of the job's limits raises it
  // (nil: none); the error takes it into lastErrorCause, which every error
  // sets, so the job handler names the limit whose error ended a job.
  ROPE errorCause;
  ROPE lastErrorCause;
  static constexpr const char *kTypeString = "PSTypes.RootRep";
};

// Counts the changes that can alter what a name finds on a dictionary stack:
// a key entered into a table, a restore (a dictionary begun is told by the
// stack's stamps).  The executor's lookup cache keeps an answer only while
// this count stays (values replaced in place are read afresh).  Process-wide,
// since instances share dictionaries.
inline std::atomic<uint64_t> dictShapeEpoch{0};
inline void DictShapeChanged() { dictShapeEpoch.fetch_add(1, std::memory_order_relaxed); }

// The packing flag of the current save level (one bit per level, level 0 the
// top bit of word 0).
inline bool CurrentPacking(Root root) { return PSTypeCodes::PackingBit(root->packing, root->saveLevel); }

inline CARD JobPhase(Root root) { return (root->flags.load(std::memory_order_relaxed) & kPhaseMask) >> kPhaseShift; }
inline void SetJobPhase(Root root, CARD phase) {
  CARD f = root->flags.load(std::memory_order_relaxed);
  root->flags.store((f & ~kPhaseMask) | ((phase & 3u) << kPhaseShift), std::memory_order_relaxed);
}

// ---- errors ----
enum ErrorCode : CARD {
  PS_ERRORS_DICTFULL_TO_UNDEFINEDFILENAME(PS_ERROR_ENUMERATOR) PS_ERRORS_UNDEFINEDRESULT_TO_VMERROR(PS_ERROR_ENUMERATOR)
};
static_assert(VMerror == 25, "26 errors");
constexpr CARD kErrorCount = 26;
// The name of an error code ("typecheck"), or nullptr outside 0..25.
const char *ErrorName(CARD code);

inline ZM::ErrorOf<ErrorCode> Error{"PSTypes.Error"};
inline ZM::Error InternalError{"PSTypes.InternalError"};

}  // namespace PSTypes
