// Data sources: what loader readers read from, a file (from a start offset
// on) or memory, behind a record of procedures; and archive libraries that
// answer which member defines a symbol.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KRT_IO.h"
#include "KRT_StdDefs.h"

struct KRT_DataSource_Procs;
struct KRT_DataSource_Rep {
  const KRT_DataSource_Procs *procs;
};
typedef KRT_DataSource_Rep *KRT_DataSource;

struct KRT_DataSource_Procs {
  KRT_Res (*Free)(KRT_DataSource ds, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*Reset)(KRT_DataSource ds, int open, const KRT_sigset_t *m, KRT_WakeTime w);
  // The name's length; copies at most capacity characters (no terminator
  // when cut) and gives the start offset.
  KRT_Res (*GetName)(KRT_DataSource ds, char *buf, size_t capacity, int64_t *start);
  KRT_Res (*SetPos)(KRT_DataSource ds, int64_t pos, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*GetPos)(KRT_DataSource ds, int64_t *pos, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*GetData)(KRT_DataSource ds, void *buf, size_t count, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*Map)(KRT_DataSource ds);
  KRT_Res (*Unmap)(KRT_DataSource ds);
  KRT_Res (*Dup)(KRT_DataSource ds, int64_t offset, int open, KRT_DataSource *out, const KRT_sigset_t *m,
                 KRT_WakeTime w);
  KRT_Res (*AlikeP)(KRT_DataSource ds, KRT_DataSource other, int nameOnly, const KRT_sigset_t *m,
                    KRT_WakeTime w);
};

// The file source: positions count from start; gfd is a global kernel
// descriptor (-1 while closed), so the source can be used from any thread.
struct KRT_DataSourceImpl_File {
  const KRT_DataSource_Procs *procs;
  char *name;
  int32_t gfd;
  int64_t start;
  int statLoaded;
  KRT_stat st;
};
struct KRT_DataSourceImpl_Mem {
  const KRT_DataSource_Procs *procs;
  char *name;
  const char *startAddr;
  const char *endAddr;
  const char *curr;
};
extern const KRT_DataSource_Procs KRT_DataSourceImpl_dataSourceProcsRep;
extern const KRT_DataSource_Procs KRT_DataSourceImpl_mDataSourceProcsRep;

KRT_Res KRT_DataSource_FromFileName(const char *name, int64_t start, int open, void *ignored,
                                    KRT_DataSource *out, const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_DataSource_FromCmdName(const char *cmdName, int open, void *ignored, KRT_DataSource *out,
                                   const KRT_sigset_t *m, KRT_WakeTime w);
KRT_Res KRT_DataSource_FromMem(const char *name, const void *start, size_t length, KRT_DataSource *out);
char *KRT_DataSource_GetCopyOfName(KRT_DataSource ds);

inline KRT_Res KRT_DataSource_Free(KRT_DataSource ds, const KRT_sigset_t *m, KRT_WakeTime w) {
  return ds->procs->Free(ds, m, w);
}
inline KRT_Res KRT_DataSource_Reset(KRT_DataSource ds, int open, const KRT_sigset_t *m, KRT_WakeTime w) {
  return ds->procs->Reset(ds, open, m, w);
}
inline KRT_Res KRT_DataSource_GetName(KRT_DataSource ds, char *buf, size_t capacity, int64_t *start) {
  return ds->procs->GetName(ds, buf, capacity, start);
}
inline KRT_Res KRT_DataSource_SetPos(KRT_DataSource ds, int64_t pos, const KRT_sigset_t *m, KRT_WakeTime w) {
  return ds->procs->SetPos(ds, pos, m, w);
}
inline KRT_Res KRT_DataSource_GetPos(KRT_DataSource ds, int64_t *pos, const KRT_sigset_t *m, KRT_WakeTime w) {
  return ds->procs->GetPos(ds, pos, m, w);
}
inline KRT_Res KRT_DataSource_GetData(KRT_DataSource ds, void *buf, size_t count, const KRT_sigset_t *m,
                                      KRT_WakeTime w) {
  return ds->procs->GetData(ds, buf, count, m, w);
}
inline KRT_Res KRT_DataSource_Map(KRT_DataSource ds) { return ds->procs->Map(ds); }
inline KRT_Res KRT_DataSource_Unmap(KRT_DataSource ds) { return ds->procs->Unmap(ds); }
inline KRT_Res KRT_DataSource_Dup(KRT_DataSource ds, int64_t offset, int open, KRT_DataSource *out,
                                  const KRT_sigset_t *m, KRT_WakeTime w) {
  return ds->procs->Dup(ds, offset, open, out, m, w);
}
inline KRT_Res KRT_DataSource_AlikeP(KRT_DataSource ds, KRT_DataSource other, int nameOnly,
                                     const KRT_sigset_t *m, KRT_WakeTime w) {
  return ds->procs->AlikeP(ds, other, nameOnly, m, w);
}

// ---- libraries ----
struct KRT_ILSym_Entry;
struct KRT_ILLib_Procs;
struct KRT_ILLib_Rep {
  const KRT_ILLib_Procs *procs;
  KRT_DataSource ds;
  struct KRT_ILLibRanlib_Index *index;
};
typedef KRT_ILLib_Rep *KRT_ILLib;  // a library list is a null-terminated array
struct KRT_ILLib_Procs {
  KRT_Res (*Free)(KRT_ILLib lib, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*Reset)(KRT_ILLib lib, const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*Lookup)(KRT_ILLib lib, KRT_ILSym_Entry *sym, KRT_DataSource *dsOut, uint32_t *tagOut, void **argOut,
                    const KRT_sigset_t *m, KRT_WakeTime w);
  KRT_Res (*GetName)(KRT_ILLib lib, char *buf, size_t capacity, int64_t *start);
};
extern const KRT_ILLib_Procs KRT_ILLib_defaultProcs;
extern const KRT_ILLib_Procs KRT_ILLibRanlib_procs;

struct KRT_ILLibRanlib_Entry {
  KRT_ILLibRanlib_Entry *next;
  const char *name;
  uint32_t memberOffset;
};
struct KRT_ILLibRanlib_Index {
  KRT_Res state;  // 1 not read yet, 0 ready, < 0 the error that spoiled it
  KRT_ILLibRanlib_Entry *entries;
  KRT_ILLibRanlib_Entry **buckets;
  uint32_t nBuckets;
  char *strings;
  uint32_t stringsSize;
};
// With defer the index is read on the first lookup (result 1); else at once
// (result: the index state).
KRT_Res KRT_ILLibRanlib_Create(KRT_DataSource ds, KRT_ILLib *out, int defer, const KRT_sigset_t *m,
                               KRT_WakeTime w);
// The index hash: h = 5h + byte (signed), no case folding.
uint32_t KRT_ILLibRanlib_Hash(const char *name);
