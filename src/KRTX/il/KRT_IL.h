// The incremental loader: one load state per process (the loaded files with
// their segments, the symbol table, the error records of the last operation
// and the zones that hold them), transactional loads (pending until commit,
// thrown away by abort), readers that register themselves per object format,
// and the symbol table with lookups by name and by address.
//
// Clients hold the load-state lock (KRT_IL_Lock) across a whole
// load-commit or load-abort sequence and across enumerations; the operations
// below do not take it themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KRT_DataSource.h"
#include "KRT_ILZone.h"
#include "KRT_StdDefs.h"
#include "KRT_Th.h"

struct KRT_IL_LoadedFile;
struct KRT_IL_LoadedSegment;
struct KRT_ILSym_Entry;
struct KRT_ILRdr_Procs;
struct KRT_ILRdr_Rep {
  const KRT_ILRdr_Procs *procs;
};
typedef KRT_ILRdr_Rep *KRT_ILRdr;

// ---- segments ----
enum : int32_t {
  KRT_IL_SegIndex_abs = -1, KRT_IL_SegIndex_com = -2, KRT_IL_SegIndex_text = -4,
  KRT_IL_SegIndex_rdata = -5, KRT_IL_SegIndex_data = -6, KRT_IL_SegIndex_bss = -8,
  KRT_IL_SegIndex_other = 0,
};
enum : uint8_t {
  KRT_IL_SegFlag_exec = 0x01, KRT_IL_SegFlag_write = 0x02, KRT_IL_SegFlag_read = 0x04,
  KRT_IL_SegFlag_traced = 0x08,
  KRT_IL_SegContents_mask = 0xF0,
  KRT_IL_SegContents_none = 0x00,    // the reader sets the address itself
  KRT_IL_SegContents_zero = 0x10,    // zero-filled
  KRT_IL_SegContents_read = 0x20,    // read from the data source at the offset
  KRT_IL_SegContents_mapped = 0x30,  // becomes read when the segment is made
};
extern const char KRT_IL_SegName_abs[], KRT_IL_SegName_com[], KRT_IL_SegName_scom[],
    KRT_IL_SegName_text[], KRT_IL_SegName_rdata[], KRT_IL_SegName_data[], KRT_IL_SegName_sdata[],
    KRT_IL_SegName_bss[], KRT_IL_SegName_sbss[];

struct KRT_IL_LoadedSegment {
  KRT_IL_LoadedSegment *next;  // older segment of the same file
  KRT_IL_LoadedFile *file;
  const char *name;            // the shared name of its segment-name symbol
  int32_t index;
  uint8_t flags;
  uint32_t length;
  uint32_t offset;             // in the data source
  uintptr_t address;
};

struct KRT_IL_LoadedFile {
  KRT_IL_LoadedFile *older;
  KRT_IL_LoadedFile *newer;
  int32_t seqNum;
  int32_t commitPoint;
  KRT_DataSource dataSource;
  uint32_t readerID;
  void *readerArg;
  void *readerData;
  KRT_IL_LoadedSegment *segments;  // newest first
  KRT_IL_LoadedSegment *absSegment;
  KRT_ILSym_Entry *fileSym;
  KRT_ILSym_Entry *moduleSym;
  KRT_ILRdr reader;
  KRT_IL_LoadedFile *nextEnumerable;  // unused: the enumeration walks the file list
  KRT_ILZone_RevertInfo fileZoneMark;
  KRT_ILZone_RevertInfo dataZoneMark;
};

// ---- error records ----
constexpr int KRT_IL_maxUndefinedNames = 10;
constexpr int KRT_IL_errorMsgLen = 512;
struct KRT_IL_ErrorDetail {
  KRT_IL_ErrorDetail *next;  // older record
  KRT_ILRdr reader;
  KRT_Res result;
  int fatal;
  char *undefinedNames[KRT_IL_maxUndefinedNames];
  char msg[KRT_IL_errorMsgLen];
};

// ---- symbol entries ----
enum : uint32_t {
  KRT_ILSym_defined = 0x1,
  KRT_ILSym_scopeMask = 0xF0, KRT_ILSym_local = 0x00, KRT_ILSym_group = 0x10, KRT_ILSym_global = 0x20,
  KRT_ILSym_kindMask = 0xFF00,
  KRT_ILSym_undef = 0x0000, KRT_ILSym_abs = 0x0100, KRT_ILSym_reloc = 0x0200, KRT_ILSym_common = 0x0300,
  KRT_ILSym_indirect = 0x0400, KRT_ILSym_segName = 0x8100, KRT_ILSym_fileName = 0x8200,
  KRT_ILSym_moduleName = 0x8300,
  KRT_ILSym_alignMask = 0x0F000000, KRT_ILSym_alignShift = 24,
};
inline uint32_t KRT_ILSym_Kind(uint32_t info) { return info & KRT_ILSym_kindMask; }
inline uint32_t KRT_ILSym_Scope(uint32_t info) { return info & KRT_ILSym_scopeMask; }

// Called at commit with (place, relocation kind, addend, definition).
typedef KRT_Res (*KRT_ILRdr_RelocProc)(uintptr_t place, int32_t kind, intptr_t addend,
                                       KRT_ILSym_Entry *def);
struct KRT_ILRdr_RelocReq {
  KRT_ILRdr_RelocReq *next;
  KRT_ILRdr_RelocProc proc;
  uintptr_t place;
  int32_t kind;
  intptr_t addend;
};

constexpr int KRT_ILSym_maxHeight = 16;
struct KRT_ILSym_Entry {
  uint32_t info;
  const char *name;
  KRT_ILSym_Entry *qualifier;
  uint32_t size;
  uintptr_t address;
  KRT_IL_LoadedSegment *segment;
  KRT_ILRdr_RelocReq *relocations;
  uint32_t hash;
  KRT_ILSym_Entry *nextInBucket;
  uint32_t height;
  // Address-index links; while pending, links[0] threads the pending list
  // (the exclusive-or of the two neighbours' addresses).
  KRT_ILSym_Entry *links[1];
};

// ---- the load state ----
struct KRT_ILPvt_SymTabRep {
  KRT_Th_ML lock;
  KRT_ILZone *scratchZone;
  KRT_ILZone *refZone;
  KRT_ILZone *fileZone;
  KRT_ILZone *dataZone;
  int32_t fileCounter;
  int32_t groupBoundary;
  KRT_IL_LoadedFile *firstFile;
  KRT_IL_LoadedFile *lastFile;
  KRT_IL_ErrorDetail *errors;
  // symbol table
  int refsChecked;
  KRT_ILSym_Entry *pendingHead;
  KRT_ILSym_Entry *pendingTail;
  uint32_t entryCount;
  uint32_t bucketCount;
  KRT_ILSym_Entry **buckets;
  KRT_ILSym_Entry *indexHead;
  int32_t indexLevels;
  uint32_t refCounter;
  uint32_t defCounter;
};
extern KRT_ILPvt_SymTabRep KRT_ILPvt_symTab;
extern int KRT_ILImpl_symsExported;
extern KRT_DataSource KRT_ILImpl_exportDataSourcePtr;
extern uint32_t KRT_ILRdrGlue_exportRdrID;
extern KRT_Res (*KRT_ILRdrGlue_setupADotOut)();
extern KRT_Res (*KRT_ILRdrGlue_runADotOut)();
extern KRT_Res (*KRT_ILRdrGlue_setupDLOpen)();
extern KRT_Res (*KRT_ILRdrGlue_runDLOpen)();

// Reader tags, four characters packed big-endian.
constexpr uint32_t KRT_ILRdr_Tag(const char (&t)[5]) {
  return ((uint32_t)(uint8_t)t[0] << 24) | ((uint32_t)(uint8_t)t[1] << 16) |
         ((uint32_t)(uint8_t)t[2] << 8) | (uint32_t)(uint8_t)t[3];
}
constexpr uint32_t KRT_ILRdr_idSunADotOut = KRT_ILRdr_Tag("SunA");
constexpr uint32_t KRT_ILRdr_idDLOpenSunELF = KRT_ILRdr_Tag("SunE");

// ---- operations ----
KRT_Res KRT_IL_Setup();
KRT_Res KRT_IL_Run();
// Takes the load-state lock, exporting the program's symbols first when
// needed.  1: the calling thread holds the lock already (it stays held by
// that earlier acquisition; do not unlock for this call).
KRT_Res KRT_IL_Lock(int exportSymbols, const KRT_sigset_t *mask, KRT_WakeTime wake);
// -EINVAL (the lock stays held) unless the newest file is a commit point.
KRT_Res KRT_IL_Unlock();
// 1 when the calling thread holds the load-state lock.
int KRT_IL_HeldByCaller();
// readerID 0: any reader; libs: a null-terminated list or null.
KRT_Res KRT_IL_Load(KRT_DataSource ds, uint32_t readerID, void *readerArg, KRT_ILLib *libs,
                    KRT_IL_LoadedFile **fileOut, const KRT_sigset_t *mask, KRT_WakeTime wake);
KRT_Res KRT_IL_CommitLoads(const KRT_sigset_t *mask, KRT_WakeTime wake);
KRT_Res KRT_IL_AbortLoads(const KRT_sigset_t *mask, KRT_WakeTime wake);
KRT_Res KRT_IL_SetExportSource(KRT_DataSource ds);
KRT_IL_LoadedFile *KRT_IL_GetExportLoadedFile();
KRT_IL_LoadedFile *KRT_IL_GetFirstLoadedFile();
KRT_IL_LoadedFile *KRT_IL_GetLastLoadedFile();
KRT_IL_LoadedSegment *KRT_IL_GetLoadedSegmentFromAddress(uintptr_t address);
int KRT_IL_IsError();
KRT_Res KRT_IL_GetERes();
int KRT_IL_GetFatal();
// A fresh pointer-free text: every record's message, current first, each
// followed by a newline; "" when the current result is not negative; null
// when the text cannot be allocated.
char *KRT_IL_GetErrorMsg();
int KRT_IL_GetUndefinedNames(char **names, int capacity);
typedef KRT_Res (*KRT_IL_ErrorDetailProc)(uint32_t readerID, KRT_Res result, int fatal, const char *msg,
                                          char *const *names, int nNames, void *datum);
KRT_Res EnumerateErrorDetails(KRT_IL_ErrorDetailProc proc, void *datum);

// ---- the symbol table ----
typedef KRT_Res (*KRT_ILSym_EnumProc)(KRT_ILSym_Entry *entry, void *datum);
// qualifier (KRT_ILSym_Entry *)1: none for SetReferenced, the newest file's
// module entry for SetDefined; segment (KRT_IL_LoadedSegment *)1: the newest
// file's absolute segment.
#define KRT_ILSym_QUAL_DEFAULT ((KRT_ILSym_Entry *)1)
#define KRT_ILSym_SEG_DEFAULT ((KRT_IL_LoadedSegment *)1)
KRT_ILSym_Entry *KRT_ILSym_SetReferenced(uint32_t info, const char *name, KRT_ILSym_Entry *qualifier,
                                         uint32_t size);
KRT_ILSym_Entry *KRT_ILSym_SetDefined(uint32_t info, const char *name, KRT_ILSym_Entry *qualifier, uint32_t size,
                                      uintptr_t address, KRT_IL_LoadedSegment *segment);
KRT_Res KRT_ILSym_GetEntriesByPattern(const char *pattern, int caseSensitive, KRT_ILSym_EnumProc proc,
                                      void *datum);
KRT_Res KRT_ILSym_GetEntriesByValue(uintptr_t start, KRT_ILSym_EnumProc proc, void *datum);
KRT_Res KRT_ILSym_GetEntriesByValueReversed(uintptr_t limit, KRT_ILSym_EnumProc proc, void *datum);
int KRT_ILSym_PatternMatches(const char *name, const char *pattern, int caseSensitive);
uint32_t KRT_ILSym_Hash(const char *name);
char *KRT_ILSym_NameFromCName(const char *cName, char *buf, size_t *capacity);
char *KRT_ILSym_CNameFromName(const char *name, char *buf, size_t *capacity);
int KRT_ILSym_IsInRecentCommitGroup(KRT_ILSym_Entry *e);
int KRT_ILSym_IsInCurrentFile(KRT_ILSym_Entry *e);
int KRT_ILSym_IsInExportFile(KRT_ILSym_Entry *e);
inline KRT_IL_LoadedFile *KRT_ILSym_File(KRT_ILSym_Entry *e) {
  return e->segment ? e->segment->file : nullptr;
}
// Filters: each stores an entry it accepts in the result cell (datum, a
// KRT_ILSym_Entry **) and answers 1.
KRT_Res KRT_ILSym_GetEntriesCallbackProc_local(KRT_ILSym_Entry *e, void *cell);
KRT_Res KRT_ILSym_GetEntriesCallbackProc_shared(KRT_ILSym_Entry *e, void *cell);
KRT_Res KRT_ILSym_GetEntriesCallbackProc_global(KRT_ILSym_Entry *e, void *cell);
KRT_Res KRT_ILSym_GetEntriesCallbackProc_localText(KRT_ILSym_Entry *e, void *cell);
KRT_Res KRT_ILSym_GetEntriesCallbackProc_sharedText(KRT_ILSym_Entry *e, void *cell);
KRT_Res KRT_ILSym_GetEntriesCallbackProc_globalText(KRT_ILSym_Entry *e, void *cell);
KRT_Res KRT_ILSym_GetEntriesCallbackProc_file(KRT_ILSym_Entry *e, void *cell);
KRT_Res KRT_ILSym_GetEntriesCallbackProc_module(KRT_ILSym_Entry *e, void *cell);
KRT_Res KRT_ILSym_GetEntriesCallbackProc_fileOrModule(KRT_ILSym_Entry *e, void *cell);
void KRT_ILPvt_DeleteSymEntry(KRT_ILSym_Entry *e);

// ---- for readers ----
typedef void (*KRT_ILRdr_FreeProc)(KRT_ILRdr r);
typedef uint32_t (*KRT_ILRdr_GetIDProc)(KRT_ILRdr r);
typedef KRT_Res (*KRT_ILRdr_LoadProc)(KRT_ILRdr r, KRT_DataSource ds, void *arg, KRT_ILSym_Entry *demanded,
                                      KRT_ILLib *libs, const KRT_sigset_t *mask, KRT_WakeTime wake);
typedef KRT_Res (*KRT_ILRdr_ExportProc)(KRT_ILRdr r, KRT_DataSource ds, int withSymbols, void *arg,
                                        const KRT_sigset_t *mask, KRT_WakeTime wake);
typedef KRT_Res (*KRT_ILRdr_FileProc)(KRT_ILRdr r, KRT_IL_LoadedFile *f, const KRT_sigset_t *mask,
                                      KRT_WakeTime wake);
typedef KRT_Res (*KRT_ILRdr_GetEntriesProc)(KRT_ILRdr r, KRT_IL_LoadedFile *f, const char *pattern,
                                            int caseSensitive, KRT_ILSym_EnumProc proc, void *context);
struct KRT_ILRdr_Procs {
  KRT_ILRdr_FreeProc Free;
  KRT_ILRdr_GetIDProc GetID;
  KRT_ILRdr_LoadProc Load;
  KRT_ILRdr_ExportProc Export;
  KRT_ILRdr_FileProc Commit;
  KRT_ILRdr_FileProc Abort;
  KRT_ILRdr_GetEntriesProc GetEntries;  // may be null
};
void KRT_ILRdrFreeProc_Default(KRT_ILRdr r);
KRT_Res KRT_ILRdrExportProc_Null(KRT_ILRdr r, KRT_DataSource ds, int withSymbols, void *arg,
                                 const KRT_sigset_t *mask, KRT_WakeTime wake);
KRT_Res KRT_ILRdrCommitProc_Null(KRT_ILRdr r, KRT_IL_LoadedFile *f, const KRT_sigset_t *mask, KRT_WakeTime wake);
KRT_Res KRT_ILRdrAbortProc_Null(KRT_ILRdr r, KRT_IL_LoadedFile *f, const KRT_sigset_t *mask, KRT_WakeTime wake);

KRT_Res KRT_ILRdr_RegisterReader(KRT_ILRdr r);
KRT_IL_LoadedFile *KRT_ILRdr_CreateAndLinkLoadedFile(KRT_DataSource ds, KRT_ILRdr r, void *arg);
KRT_IL_LoadedSegment *KRT_ILRdr_AllocSegment(KRT_IL_LoadedFile *f, const char *name, int32_t index,
                                             uint8_t flags, uint32_t length, uint32_t offset,
                                             const KRT_sigset_t *mask, KRT_WakeTime wake);
// A segment whose address the reader knows (no contents): its segment-name
// symbol carries that address.
KRT_IL_LoadedSegment *KRT_ILRdr_AllocSegmentAt(KRT_IL_LoadedFile *f, const char *name, int32_t index,
                                               uint8_t flags, uint32_t length, uint32_t offset,
                                               uintptr_t address);
KRT_Res KRT_ILRdr_Relocate(KRT_ILSym_Entry *e, KRT_ILRdr_RelocProc proc, uintptr_t place, int32_t kind,
                           intptr_t addend);
void *KRT_ILRdr_MallocTmp(size_t bytes);
void *KRT_ILRdr_Malloc(size_t bytes);
KRT_Res KRT_ILRdr_LibLookup(KRT_ILLib *libs, KRT_ILSym_Entry *sym, KRT_DataSource *dsOut, uint32_t *tagOut,
                            void **argOut, const KRT_sigset_t *mask, KRT_WakeTime wake);
KRT_Res KRT_ILRdr_LibLoad(KRT_ILSym_Entry *sym, KRT_ILLib *libs, const KRT_sigset_t *mask, KRT_WakeTime wake);
void KRT_ILRdr_ClearError();
void KRT_ILRdr_SetError(int errNo, int fatal, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void KRT_ILRdr_SetNoMemError();
void KRT_ILRdr_SetIOError();
void KRT_ILRdr_HideKRTPrivateSymbols();
KRT_ILSym_Entry *KRT_ILRdr_LookupDef(KRT_ILSym_Entry *ref);
typedef KRT_Res (*KRT_ILRdr_UndefinedProc)(KRT_ILSym_Entry *ref, void *datum);
KRT_Res KRT_ILRdr_CheckUndefinedRefs(KRT_ILRdr_UndefinedProc proc, void *datum);

// ---- symbol-level commit steps (used by the commit) ----
KRT_Res KRT_ILSymPvt_AllocateCommons();
KRT_Res KRT_ILSymPvt_ApplyRelocations();
KRT_Res KRT_ILSymPvt_Publish();
// Deletes the pending entries of file f from the tail of the pending list.
void KRT_ILSymPvt_DeletePendingOf(KRT_IL_LoadedFile *f);
KRT_Res KRT_ILSymPvt_Init();
