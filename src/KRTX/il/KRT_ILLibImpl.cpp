// Libraries for the loader: the default procedures and archive libraries in
// the ranlib form (an ar archive whose first member "__.SYMDEF" indexes the
// symbols its members define).
#include <cstring>

#include "KRT_DataSource.h"
#include "KRT_IL.h"
#include "KRT_MM.h"

namespace {

using Index = KRT_ILLibRanlib_Index;
using Entry = KRT_ILLibRanlib_Entry;
constexpr size_t kHeaderSize = 60;

KRT_Res DefaultFree(KRT_ILLib lib, const KRT_sigset_t *m, KRT_WakeTime w) {
  KRT_DataSource ds = lib->ds;
  lib->ds = nullptr;
  return ds ? KRT_DataSource_Free(ds, m, w) : 0;
}
KRT_Res DefaultReset(KRT_ILLib lib, const KRT_sigset_t *m, KRT_WakeTime w) {
  return lib->ds ? KRT_DataSource_Reset(lib->ds, 0, m, w) : 0;
}
KRT_Res DefaultLookup(KRT_ILLib, KRT_ILSym_Entry *, KRT_DataSource *dsOut, uint32_t *, void **,
                      const KRT_sigset_t *, KRT_WakeTime) {
  if (dsOut) *dsOut = nullptr;
  return -ENOSYS;
}
KRT_Res DefaultGetName(KRT_ILLib lib, char *buf, size_t capacity, int64_t *start) {
  if (lib->ds == nullptr) return -ENOSYS;
  return KRT_DataSource_GetName(lib->ds, buf, capacity, start);
}

// Blank-padded comparison over a field's width.
bool FieldEquals(const char *field, size_t width, const char *text) {
  size_t tl = strlen(text);
  for (size_t i = 0; i < width; i++) {
    char a = field[i];
    char b = i < tl ? text[i] : ' ';
    if (a == b) continue;
    return false;
  }
  return true;
}

uint32_t BigEndian(const unsigned char *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

KRT_Res ReadFully(KRT_DataSource ds, void *buf, size_t n, const KRT_sigset_t *m, KRT_WakeTime w) {
  size_t got = 0;
  while (got < n) {
    KRT_Res r = KRT_DataSource_GetData(ds, static_cast<char *>(buf) + got, n - got, m, w);
    if (r < 0) return r;
    if (r == 0) return -EIO;
    got += (size_t)r;
  }
  return 0;
}

KRT_Res ReadIndex(KRT_ILLib lib, const KRT_sigset_t *m, KRT_WakeTime w) {
  Index *x = lib->index;
  if (x->state <= 0) return x->state;
  KRT_DataSource ds = lib->ds;
  auto fail = [&](KRT_Res e) {
    if (e == -EINTR || e == KRT_RES_TIMEDOUT) return e;  // try again later
    x->state = e;
    KRT_DataSource_Free(ds, m, w);
    return e;
  };
  KRT_Res r = KRT_DataSource_SetPos(ds, 0, m, w);
  if (r < 0) return fail(r);
  char magic[8];
  char header[kHeaderSize];
  if ((r = ReadFully(ds, magic, sizeof magic, m, w)) < 0) return fail(r);
  if (!FieldEquals(magic, 8, "!<arch>\n")) return fail(-ENOEXEC);
  if ((r = ReadFully(ds, header, sizeof header, m, w)) < 0) return fail(r);
  if (!FieldEquals(header + 58, 2, "`\n") || !FieldEquals(header, 16, "__.SYMDEF")) return fail(-ENOEXEC);
  unsigned char word[4];
  if ((r = ReadFully(ds, word, 4, m, w)) < 0) return fail(r);
  uint32_t indexBytes = BigEndian(word);
  uint32_t nEntries = indexBytes / 8;
  int64_t entriesPos;
  if ((r = KRT_DataSource_GetPos(ds, &entriesPos, m, w)) < 0) return fail(r);
  if ((r = KRT_DataSource_SetPos(ds, entriesPos + indexBytes, m, w)) < 0) return fail(r);
  if ((r = ReadFully(ds, word, 4, m, w)) < 0) return fail(r);
  uint32_t stringsSize = BigEndian(word);
  char *strings = static_cast<char *>(KRT_MM_Alloc((size_t)stringsSize + 1, 1, 1));
  if (strings == nullptr) return fail(-ENOMEM);
  if ((r = ReadFully(ds, strings, stringsSize, m, w)) < 0) return fail(r);
  uint32_t nb = 64;
  while (nb < nEntries) nb *= 2;
  auto **buckets = static_cast<Entry **>(KRT_MM_Alloc(nb * sizeof(Entry *), 0, 1));
  auto *entries = nEntries ? static_cast<Entry *>(KRT_MM_Alloc(nEntries * sizeof(Entry), 0, 1)) : nullptr;
  if (buckets == nullptr || (nEntries && entries == nullptr)) return fail(-ENOMEM);
  if ((r = KRT_DataSource_SetPos(ds, entriesPos, m, w)) < 0) return fail(r);
  for (uint32_t i = 0; i < nEntries; i++) {
    unsigned char pair[8];
    if ((r = ReadFully(ds, pair, 8, m, w)) < 0) return fail(r);
    uint32_t nameOff = BigEndian(pair);
    Entry *e = &entries[i];
    e->name = nameOff < stringsSize ? strings + nameOff : "";
    e->memberOffset = BigEndian(pair + 4);
    uint32_t b = KRT_ILLibRanlib_Hash(e->name) & (nb - 1);
    e->next = buckets[b];
    buckets[b] = e;
  }
  KRT_DataSource_Reset(ds, 0, m, w);
  x->entries = entries;
  x->buckets = buckets;
  x->nBuckets = nb;
  x->strings = strings;
  x->stringsSize = stringsSize;
  x->state = 0;
  return 0;
}

KRT_Res RanlibLookup(KRT_ILLib lib, KRT_ILSym_Entry *sym, KRT_DataSource *dsOut, uint32_t *tagOut, void **argOut,
                     const KRT_sigset_t *m, KRT_WakeTime w) {
  if (dsOut) *dsOut = nullptr;
  KRT_Res r = ReadIndex(lib, m, w);
  if (r < 0) return r;
  Index *x = lib->index;
  uint32_t b = KRT_ILLibRanlib_Hash(sym->name) & (x->nBuckets - 1);
  for (Entry *e = x->buckets[b]; e != nullptr; e = e->next) {
    if (strcmp(e->name, sym->name) != 0) continue;
    KRT_DataSource member;
    r = KRT_DataSource_Dup(lib->ds, (int64_t)e->memberOffset + (int64_t)kHeaderSize, 1, &member, m, w);
    if (r < 0) return r;
    if (dsOut) *dsOut = member;
    if (tagOut) *tagOut = 0;
    if (argOut) *argOut = nullptr;
    return 0;
  }
  return -ESRCH;
}

KRT_Res RanlibFree(KRT_ILLib lib, const KRT_sigset_t *m, KRT_WakeTime w) {
  if (lib->index->state < 0) return lib->index->state;
  KRT_Res r = DefaultFree(lib, m, w);
  lib->index->state = -EINVAL;
  return r;
}
KRT_Res RanlibReset(KRT_ILLib lib, const KRT_sigset_t *m, KRT_WakeTime w) {
  if (lib->index->state < 0) return lib->index->state;
  return DefaultReset(lib, m, w);
}

}  // namespace

const KRT_ILLib_Procs KRT_ILLib_defaultProcs = {DefaultFree, DefaultReset, DefaultLookup, DefaultGetName};
const KRT_ILLib_Procs KRT_ILLibRanlib_procs = {RanlibFree, RanlibReset, RanlibLookup, DefaultGetName};

uint32_t KRT_ILLibRanlib_Hash(const char *name) {
  uint32_t h = 0;
  for (const char *p = name; *p != '\0'; p++) h = h * 5 + (uint32_t)(int32_t)(signed char)*p;
  return h;
}

KRT_Res KRT_ILLibRanlib_Create(KRT_DataSource ds, KRT_ILLib *out, int defer, const KRT_sigset_t *m,
                               KRT_WakeTime w) {
  if (out == nullptr || ds == nullptr) return -EINVAL;
  auto *lib = static_cast<KRT_ILLib_Rep *>(KRT_MM_Alloc(sizeof(KRT_ILLib_Rep), 0, 1));
  auto *x = static_cast<Index *>(KRT_MM_Alloc(sizeof(Index), 0, 1));
  if (lib == nullptr || x == nullptr) return -ENOMEM;
  lib->procs = &KRT_ILLibRanlib_procs;
  lib->ds = ds;
  lib->index = x;
  x->state = 1;
  *out = lib;
  if (defer) return 1;
  return ReadIndex(lib, m, w);
}
