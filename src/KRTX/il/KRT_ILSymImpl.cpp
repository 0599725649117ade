// The loader's symbol table: entries in hash buckets (circular lists, each
// bucket pointing at its newest entry), the pending list of entries made
// since the last commit (one exclusive-or link word per entry), the address
// index of committed definitions (a deterministic skip list), lookups by
// name and by address, and the symbol-level steps of a commit.
#include <cctype>
#include <cstddef>
#include <cstring>

#include "KRT_ILPvt.h"
#include "KRT_MM.h"

namespace {

KRT_ILPvt_SymTabRep &T = KRT_ILPvt_symTab;
constexpr uint32_t kInIndex = 0x2;  // private info bit: the entry is in the address index
constexpr uint32_t kSameKindMask = 0x00FFFFF0;

KRT_IL_LoadedFile *FileOf(KRT_ILSym_Entry *e) { return KRT_ILSym_File(e); }

KRT_ILSym_Entry *Xor(KRT_ILSym_Entry *a, KRT_ILSym_Entry *b) {
  return reinterpret_cast<KRT_ILSym_Entry *>(reinterpret_cast<uintptr_t>(a) ^ reinterpret_cast<uintptr_t>(b));
}

void AppendPending(KRT_ILSym_Entry *e) {
  e->links[0] = T.pendingTail;  // previous ^ next (none)
  if (T.pendingTail != nullptr) T.pendingTail->links[0] = Xor(T.pendingTail->links[0], e);
  else T.pendingHead = e;
  T.pendingTail = e;
}

KRT_ILSym_Entry *RemovePendingTail() {
  KRT_ILSym_Entry *t = T.pendingTail;
  if (t == nullptr) return nullptr;
  KRT_ILSym_Entry *prev = t->links[0];
  if (prev != nullptr) prev->links[0] = Xor(prev->links[0], t);
  else T.pendingHead = nullptr;
  T.pendingTail = prev;
  t->links[0] = nullptr;
  return t;
}

KRT_ILSym_Entry *RemovePendingHead() {
  KRT_ILSym_Entry *h = T.pendingHead;
  if (h == nullptr) return nullptr;
  KRT_ILSym_Entry *next = h->links[0];
  if (next != nullptr) next->links[0] = Xor(next->links[0], h);
  else T.pendingTail = nullptr;
  T.pendingHead = next;
  h->links[0] = nullptr;
  return h;
}

// Walks the pending list in order of creation; proc may append entries.
template <typename F>
KRT_Res ForEachPending(F proc) {
  KRT_ILSym_Entry *prev = nullptr, *cur = T.pendingHead;
  while (cur != nullptr) {
    KRT_Res r = proc(cur);
    if (r != 0) return r;
    KRT_ILSym_Entry *next = Xor(cur->links[0], prev);
    prev = cur;
    cur = next;
  }
  return 0;
}

uint32_t Height(uint32_t *counter) {
  uint32_t n = ++*counter;
  uint32_t h = 1;
  while (n != 0 && (n & 3) == 0 && h < (uint32_t)KRT_ILSym_maxHeight) {
    n >>= 2;
    h++;
  }
  return h;
}

KRT_ILSym_Entry *NewEntry(KRT_ILZone *zone, uint32_t height) {
  size_t bytes = offsetof(KRT_ILSym_Entry, links) + height * sizeof(KRT_ILSym_Entry *);
  auto *e = static_cast<KRT_ILSym_Entry *>(KRT_ILZone_Alloc(zone, bytes));
  if (e != nullptr) e->height = height;
  return e;
}

uint32_t BucketOf(uint32_t hash) { return hash & (T.bucketCount - 1); }

void InsertInBucket(KRT_ILSym_Entry **buckets, uint32_t i, KRT_ILSym_Entry *e) {
  KRT_ILSym_Entry *b = buckets[i];
  if (b == nullptr) {
    e->nextInBucket = e;
  } else {
    e->nextInBucket = b->nextInBucket;  // the oldest
    b->nextInBucket = e;
  }
  buckets[i] = e;
}

void Grow() {
  uint32_t n = T.bucketCount * 2;
  auto **nb = static_cast<KRT_ILSym_Entry **>(KRT_MM_Alloc(n * sizeof(KRT_ILSym_Entry *), 0, 1));
  if (nb == nullptr) return;  // the table stays as it is
  for (uint32_t i = 0; i < T.bucketCount; i++) {
    KRT_ILSym_Entry *newest = T.buckets[i];
    if (newest == nullptr) continue;
    KRT_ILSym_Entry *e = newest->nextInBucket;
    for (;;) {
      KRT_ILSym_Entry *next = e->nextInBucket;
      bool last = e == newest;
      InsertInBucket(nb, e->hash & (n - 1), e);
      if (last) break;
      e = next;
    }
  }
  KRT_ILSym_Entry **old = T.buckets;
  T.buckets = nb;
  T.bucketCount = n;
  KRT_ILPvt_Free(old);
}

void AddEntry(KRT_ILSym_Entry *e) {
  if (T.entryCount >= T.bucketCount) Grow();
  InsertInBucket(T.buckets, BucketOf(e->hash), e);
  AppendPending(e);
  T.refsChecked = 0;
  T.entryCount++;
}

void DeleteFromBucket(KRT_ILSym_Entry *e) {
  uint32_t i = BucketOf(e->hash);
  KRT_ILSym_Entry *b = T.buckets[i];
  if (b == nullptr) return;
  KRT_ILSym_Entry *p = b;
  while (p->nextInBucket != e) {
    p = p->nextInBucket;
    if (p == b) return;  // not in this bucket
  }
  if (e->nextInBucket == e) {
    T.buckets[i] = nullptr;
  } else {
    p->nextInBucket = e->nextInBucket;
    if (T.buckets[i] == e) T.buckets[i] = p;
  }
  e->nextInBucket = nullptr;
  T.entryCount--;
}

void IndexInsert(KRT_ILSym_Entry *e) {
  if ((int32_t)e->height > T.indexLevels) T.indexLevels = (int32_t)e->height;
  KRT_ILSym_Entry *x = T.indexHead;
  for (int lvl = T.indexLevels - 1; lvl >= 0; lvl--) {
    while (x->links[lvl] != nullptr && x->links[lvl]->address < e->address) x = x->links[lvl];
    if (lvl < (int)e->height) {
      e->links[lvl] = x->links[lvl];
      x->links[lvl] = e;
    }
  }
  e->info |= kInIndex;
}

void IndexDelete(KRT_ILSym_Entry *e) {
  KRT_ILSym_Entry *x = T.indexHead;
  for (int lvl = T.indexLevels - 1; lvl >= 0; lvl--) {
    while (x->links[lvl] != nullptr && x->links[lvl]->address < e->address) x = x->links[lvl];
    if (lvl >= (int)e->height) continue;
    KRT_ILSym_Entry *y = x;
    while (y->links[lvl] != nullptr && y->links[lvl] != e && y->links[lvl]->address == e->address)
      y = y->links[lvl];
    if (y->links[lvl] == e) y->links[lvl] = e->links[lvl];
  }
  while (T.indexLevels > 0 && T.indexHead->links[T.indexLevels - 1] == nullptr) T.indexLevels--;
  e->info &= ~kInIndex;
}

// The entry just before e in ascending order (the head when none).
KRT_ILSym_Entry *IndexPred(KRT_ILSym_Entry *e) {
  KRT_ILSym_Entry *x = T.indexHead;
  for (int lvl = T.indexLevels - 1; lvl >= 0; lvl--)
    while (x->links[lvl] != nullptr && x->links[lvl]->address < e->address) x = x->links[lvl];
  while (x->links[0] != nullptr && x->links[0] != e) x = x->links[0];
  return x;
}

// The name as the table holds it: shared with an entry of that name, else
// copied into the data zone.
const char *SharedName(const char *name, uint32_t hash) {
  KRT_ILSym_Entry *b = T.buckets[BucketOf(hash)];
  if (b != nullptr) {
    KRT_ILSym_Entry *e = b;
    do {
      if (e->hash == hash && strcmp(e->name, name) == 0) return e->name;
      e = e->nextInBucket;
    } while (e != b);
  }
  return KRT_ILPvt_CopyName(name);
}

// ---- enumeration by pattern ----
struct Reported {
  Reported *next;
  uint32_t info;
  const char *name;
  KRT_ILSym_Entry *qualifier;
  uint32_t size;
  uintptr_t address;
  KRT_IL_LoadedSegment *segment;
};
struct Enumeration {
  KRT_ILSym_EnumProc proc;
  void *datum;
  Reported *reported;
};

KRT_Res Report(KRT_ILSym_Entry *e, void *context) {
  auto *en = static_cast<Enumeration *>(context);
  for (Reported *r = en->reported; r != nullptr; r = r->next) {
    if (r->info == e->info && r->qualifier == e->qualifier && r->size == e->size && r->address == e->address &&
        r->segment == e->segment && (r->name == e->name || strcmp(r->name, e->name) == 0))
      return 0;
  }
  KRT_Res res = en->proc(e, en->datum);
  if (res != 0) return res;
  auto *r = static_cast<Reported *>(KRT_MM_Alloc(sizeof(Reported), 0, 1));
  if (r == nullptr) return -ENOMEM;
  *r = Reported{en->reported, e->info, e->name, e->qualifier, e->size, e->address, e->segment};
  en->reported = r;
  return 0;
}

bool Enumerable(KRT_IL_LoadedFile *f) {
  return f->reader != nullptr && f->reader->procs->GetEntries != nullptr;
}
KRT_IL_LoadedFile *NextEnumerable(KRT_IL_LoadedFile *f) {
  while (f != nullptr && !Enumerable(f)) f = f->newer;
  return f;
}

KRT_Res AskReader(KRT_IL_LoadedFile *f, const char *pattern, int cs, Enumeration *en, bool *sawNoSys) {
  KRT_Res r = f->reader->procs->GetEntries(f->reader, f, pattern, cs, Report, en);
  if (r == -ENOSYS) {
    *sawNoSys = true;
    return 0;
  }
  return r;
}

KRT_Res EnumerateByPattern(const char *pattern, int cs, Enumeration *en, bool *sawNoSys) {
  if (strcmp(pattern, "*") == 0) {
    for (KRT_IL_LoadedFile *f = T.firstFile; f != nullptr; f = f->newer) {
      if (Enumerable(f)) {
        KRT_Res r = AskReader(f, pattern, cs, en, sawNoSys);
        if (r != 0) return r;
        continue;
      }
      for (uint32_t i = 0; i < T.bucketCount; i++) {
        KRT_ILSym_Entry *newest = T.buckets[i];
        if (newest == nullptr) continue;
        KRT_ILSym_Entry *e = newest->nextInBucket;
        for (;;) {
          KRT_IL_LoadedFile *ef = FileOf(e);
          if (ef != nullptr && ef->seqNum > f->seqNum) break;
          KRT_ILSym_Entry *next = e->nextInBucket;
          if (ef == f) {
            KRT_Res r = Report(e, en);
            if (r != 0) return r;
          }
          if (e == newest) break;
          e = next;
        }
      }
    }
    return 0;
  }
  uint32_t h = KRT_ILSym_Hash(pattern);
  KRT_ILSym_Entry *newest = T.buckets[BucketOf(h)];
  KRT_ILSym_Entry *e = newest ? newest->nextInBucket : nullptr;
  KRT_IL_LoadedFile *f = NextEnumerable(T.firstFile);
  while (e != nullptr || f != nullptr) {
    KRT_IL_LoadedFile *ef = e ? FileOf(e) : nullptr;
    if (f != nullptr && (e == nullptr || (ef != nullptr && f->seqNum < ef->seqNum))) {
      KRT_Res r = AskReader(f, pattern, cs, en, sawNoSys);
      if (r != 0) return r;
      f = NextEnumerable(f->newer);
      continue;
    }
    KRT_ILSym_Entry *next = e == newest ? nullptr : e->nextInBucket;
    if (e->hash == h && KRT_ILSym_PatternMatches(e->name, pattern, cs)) {
      KRT_Res r = Report(e, en);
      if (r != 0) return r;
    }
    e = next;
  }
  return 0;
}

// ---- resolution ----
struct Resolve {
  KRT_ILSym_Entry *ref;
  KRT_ILSym_Entry *found;
  KRT_ILSym_Entry *common;  // the first undefined common reference seen
};

bool AcceptsKind(uint32_t refKind, uint32_t candKind) {
  if (refKind == KRT_ILSym_undef || refKind == KRT_ILSym_common)
    return candKind == KRT_ILSym_abs || candKind == KRT_ILSym_reloc || candKind == KRT_ILSym_common ||
           candKind == KRT_ILSym_indirect;
  return candKind == refKind;
}

KRT_Res ResolveCandidate(KRT_ILSym_Entry *c, void *datum) {
  auto *rs = static_cast<Resolve *>(datum);
  KRT_ILSym_Entry *ref = rs->ref;
  bool defined = (c->info & KRT_ILSym_defined) != 0;
  bool undefCommon = !defined && KRT_ILSym_Kind(c->info) == KRT_ILSym_common;
  if (!defined && !undefCommon) return 0;
  if (strcmp(c->name, ref->name) != 0) return 0;
  if (ref->qualifier != nullptr && c->qualifier != ref->qualifier) return 0;
  uint32_t cScope = KRT_ILSym_Scope(c->info);
  if (cScope > KRT_ILSym_Scope(ref->info)) return 0;
  if (cScope == KRT_ILSym_local && FileOf(c) != FileOf(ref)) return 0;
  if (cScope == KRT_ILSym_group && !KRT_ILSym_IsInRecentCommitGroup(c) && !KRT_ILSym_IsInExportFile(c)) return 0;
  if (!AcceptsKind(KRT_ILSym_Kind(ref->info), KRT_ILSym_Kind(c->info))) return 0;
  if (undefCommon) {
    if (rs->common == nullptr) rs->common = c;
    return 0;
  }
  rs->found = c;
  return 1;
}

KRT_ILSym_Entry *DefineCommonFrom(KRT_ILSym_Entry *from) {
  KRT_IL_LoadedFile *nf = T.lastFile;
  KRT_ILSym_Entry *q = from->qualifier ? from->qualifier : nf->moduleSym;
  return KRT_ILSym_SetDefined(from->info | KRT_ILSym_defined, from->name, q, from->size, 0, nf->absSegment);
}

bool InScope(KRT_ILSym_Entry *e, uint32_t widest) {
  uint32_t s = KRT_ILSym_Scope(e->info);
  if (s == KRT_ILSym_local) return KRT_ILSym_IsInCurrentFile(e);
  if (s == KRT_ILSym_group) return widest >= KRT_ILSym_group && KRT_ILSym_IsInRecentCommitGroup(e);
  return widest >= KRT_ILSym_global;
}

bool IsText(KRT_ILSym_Entry *e) { return e->segment != nullptr && (e->segment->flags & KRT_IL_SegFlag_exec); }

KRT_Res Accept(KRT_ILSym_Entry *e, void *cell) {
  *static_cast<KRT_ILSym_Entry **>(cell) = e;
  return 1;
}

}  // namespace

// ---- names and patterns ----
uint32_t KRT_ILSym_Hash(const char *name) {
  uint32_t h = 0;
  for (const char *p = name; *p != '\0' && *p != '*' && *p != '.'; p++)
    h = h * 5 + (uint32_t)tolower((unsigned char)*p);
  return h;
}

int KRT_ILSym_PatternMatches(const char *name, const char *pattern, int caseSensitive) {
  for (;; name++, pattern++) {
    if (*pattern == '*') return 1;
    if (*name == '\0' || *pattern == '\0') return *name == *pattern;
    if (*name == *pattern) continue;
    if (caseSensitive || tolower((unsigned char)*name) != tolower((unsigned char)*pattern)) return 0;
  }
}

namespace {
char *CopyNameInto(const char *name, char *buf, size_t *capacity) {
  size_t n = strlen(name) + 1;
  if (buf != nullptr && capacity != nullptr && n <= *capacity) {
    memcpy(buf, name, n);
    return buf;
  }
  char *p = static_cast<char *>(KRT_MM_Alloc(n, 1, 0));
  if (p == nullptr) return const_cast<char *>("-- OUT OF MEMORY --");
  memcpy(p, name, n);
  if (capacity != nullptr) *capacity = n;
  return p;
}
}  // namespace

char *KRT_ILSym_NameFromCName(const char *cName, char *buf, size_t *capacity) {
  return CopyNameInto(cName, buf, capacity);
}
char *KRT_ILSym_CNameFromName(const char *name, char *buf, size_t *capacity) {
  return CopyNameInto(name, buf, capacity);
}

int KRT_ILSym_IsInRecentCommitGroup(KRT_ILSym_Entry *e) {
  KRT_IL_LoadedFile *f = FileOf(e);
  return f != nullptr && f->seqNum > T.groupBoundary;
}
int KRT_ILSym_IsInCurrentFile(KRT_ILSym_Entry *e) {
  KRT_IL_LoadedFile *f = FileOf(e);
  return f != nullptr && f == T.lastFile;
}
int KRT_ILSym_IsInExportFile(KRT_ILSym_Entry *e) {
  KRT_IL_LoadedFile *f = FileOf(e);
  return f != nullptr && f == T.firstFile;
}

// ---- set-up ----
KRT_Res KRT_ILSymPvt_Init() {
  T.bucketCount = 4096;
  T.buckets = static_cast<KRT_ILSym_Entry **>(KRT_MM_Alloc(T.bucketCount * sizeof(KRT_ILSym_Entry *), 0, 1));
  size_t headBytes = offsetof(KRT_ILSym_Entry, links) + KRT_ILSym_maxHeight * sizeof(KRT_ILSym_Entry *);
  T.indexHead = static_cast<KRT_ILSym_Entry *>(KRT_MM_Alloc(headBytes, 0, 1));
  if (T.buckets == nullptr || T.indexHead == nullptr) return -ENOMEM;
  T.indexHead->height = KRT_ILSym_maxHeight;
  T.indexLevels = 0;
  return 0;
}

// ---- adding entries ----
KRT_ILSym_Entry *KRT_ILSym_SetReferenced(uint32_t info, const char *name, KRT_ILSym_Entry *qualifier,
                                         uint32_t size) {
  if (info & KRT_ILSym_defined) {
    KRT_ILRdr_SetError(EINVAL, 0, "SetSymReferenced for defined symbol %s", name);
    return nullptr;
  }
  KRT_ILPvt_MaskAll masked;
  if (qualifier == KRT_ILSym_QUAL_DEFAULT) qualifier = nullptr;
  KRT_IL_LoadedFile *nf = T.lastFile;
  uint32_t h = KRT_ILSym_Hash(name);
  KRT_ILSym_Entry *newest = T.buckets[BucketOf(h)];
  if (newest != nullptr) {
    const char *shared = nullptr;
    KRT_ILSym_Entry *e = newest->nextInBucket;
    for (;;) {
      if (!(e->info & KRT_ILSym_defined) && FileOf(e) == nf && e->qualifier == qualifier &&
          (e->info & kSameKindMask) == (info & kSameKindMask)) {
        bool same = shared ? e->name == shared : strcmp(e->name, name) == 0;
        if (same) {
          shared = e->name;
          if (KRT_ILSym_Kind(info) == KRT_ILSym_common && size > e->size) e->size = size;
          return e;
        }
      }
      if (e == newest) break;
      e = e->nextInBucket;
    }
  }
  const char *n = SharedName(name, h);
  KRT_ILSym_Entry *e = n ? NewEntry(T.refZone, Height(&T.refCounter)) : nullptr;
  if (e == nullptr) {
    KRT_ILRdr_SetNoMemError();
    return nullptr;
  }
  e->info = info;
  e->name = n;
  e->qualifier = qualifier;
  e->size = size;
  e->segment = nf ? nf->absSegment : nullptr;
  e->hash = h;
  AddEntry(e);
  return e;
}

KRT_ILSym_Entry *KRT_ILSym_SetDefined(uint32_t info, const char *name, KRT_ILSym_Entry *qualifier, uint32_t size,
                                      uintptr_t address, KRT_IL_LoadedSegment *segment) {
  KRT_ILPvt_MaskAll masked;
  KRT_IL_LoadedFile *nf = T.lastFile;
  if (qualifier == KRT_ILSym_QUAL_DEFAULT) {
    uint32_t k = KRT_ILSym_Kind(info);
    qualifier = (k == KRT_ILSym_fileName || k == KRT_ILSym_moduleName || nf == nullptr) ? nullptr : nf->moduleSym;
  }
  if (segment == KRT_ILSym_SEG_DEFAULT) segment = nf ? nf->absSegment : nullptr;
  uint32_t h = KRT_ILSym_Hash(name);
  const char *n = SharedName(name, h);
  KRT_ILSym_Entry *e = n ? NewEntry(T.dataZone, Height(&T.defCounter)) : nullptr;
  if (e == nullptr) {
    KRT_ILRdr_SetNoMemError();
    return nullptr;
  }
  e->info = (info | KRT_ILSym_defined) & ~kInIndex;
  e->name = n;
  e->qualifier = qualifier;
  e->size = size;
  e->address = address;
  e->segment = segment;
  e->hash = h;
  AddEntry(e);
  return e;
}

KRT_Res KRT_ILRdr_Relocate(KRT_ILSym_Entry *e, KRT_ILRdr_RelocProc proc, uintptr_t place, int32_t kind,
                           intptr_t addend) {
  auto *r = static_cast<KRT_ILRdr_RelocReq *>(KRT_ILZone_Alloc(T.refZone, sizeof(KRT_ILRdr_RelocReq)));
  if (r == nullptr) {
    KRT_ILRdr_SetNoMemError();
    return -ENOMEM;
  }
  *r = KRT_ILRdr_RelocReq{e->relocations, proc, place, kind, addend};
  e->relocations = r;
  return 0;
}

void KRT_ILPvt_DeleteSymEntry(KRT_ILSym_Entry *e) {
  DeleteFromBucket(e);
  if (e->info & kInIndex) IndexDelete(e);
}

void KRT_ILSymPvt_DeletePendingOf(KRT_IL_LoadedFile *f) {
  while (T.pendingTail != nullptr && FileOf(T.pendingTail) == f) {
    KRT_ILSym_Entry *e = RemovePendingTail();
    DeleteFromBucket(e);
  }
}

void KRT_ILSymPvt_ClearRefsChecked() { T.refsChecked = 0; }

// ---- lookups ----
KRT_Res KRT_ILSym_GetEntriesByPattern(const char *pattern, int caseSensitive, KRT_ILSym_EnumProc proc,
                                      void *datum) {
  if (pattern == nullptr || proc == nullptr || T.buckets == nullptr) return -EINVAL;
  Enumeration en{proc, datum, nullptr};
  bool sawNoSys = false;
  KRT_Res r = EnumerateByPattern(pattern, caseSensitive, &en, &sawNoSys);
  while (en.reported != nullptr) {
    Reported *n = en.reported->next;
    KRT_ILPvt_Free(en.reported);
    en.reported = n;
  }
  if (sawNoSys) return -ENOSYS;
  return r;
}

KRT_Res KRT_ILSym_GetEntriesByValue(uintptr_t start, KRT_ILSym_EnumProc proc, void *datum) {
  if (T.indexHead == nullptr) return 0;
  KRT_ILSym_Entry *x = T.indexHead;
  for (int lvl = T.indexLevels - 1; lvl >= 0; lvl--)
    while (x->links[lvl] != nullptr && x->links[lvl]->address < start) x = x->links[lvl];
  for (KRT_ILSym_Entry *e = x->links[0]; e != nullptr && T.indexLevels > 0; e = e->links[0]) {
    KRT_Res r = proc(e, datum);
    if (r != 0) return r;
  }
  return 0;
}

KRT_Res KRT_ILSym_GetEntriesByValueReversed(uintptr_t limit, KRT_ILSym_EnumProc proc, void *datum) {
  if (T.indexHead == nullptr || T.indexLevels == 0) return 0;
  KRT_ILSym_Entry *x = T.indexHead;
  for (int lvl = T.indexLevels - 1; lvl >= 0; lvl--)
    while (x->links[lvl] != nullptr && x->links[lvl]->address <= limit) x = x->links[lvl];
  while (x != T.indexHead) {
    KRT_Res r = proc(x, datum);
    if (r != 0) return r;
    x = IndexPred(x);
  }
  return 0;
}

KRT_ILSym_Entry *KRT_ILRdr_LookupDef(KRT_ILSym_Entry *ref) {
  Resolve rs{ref, nullptr, nullptr};
  KRT_ILSym_GetEntriesByPattern(ref->name, 1, ResolveCandidate, &rs);
  return rs.found ? rs.found : rs.common;
}

// ---- commit steps ----
KRT_Res KRT_ILRdr_CheckUndefinedRefs(KRT_ILRdr_UndefinedProc proc, void *datum) {
  if (T.refsChecked) return KRT_IL_GetERes();
  KRT_IL_ErrorDetail *err = T.errors;
  int count = 0;
  int recorded = 0;
  for (int i = 0; i < KRT_IL_maxUndefinedNames; i++) err->undefinedNames[i] = nullptr;
  KRT_Res stop = ForEachPending([&](KRT_ILSym_Entry *e) -> KRT_Res {
    if (e->info & KRT_ILSym_defined) return 0;
    bool refCommon = KRT_ILSym_Kind(e->info) == KRT_ILSym_common;
    KRT_ILSym_Entry *def = KRT_ILRdr_LookupDef(e);
    if (def != nullptr && !(def->info & KRT_ILSym_defined)) {
      def = DefineCommonFrom(def);
    } else if (def != nullptr) {
      if (refCommon && KRT_ILSym_Kind(def->info) == KRT_ILSym_common && KRT_ILSym_IsInRecentCommitGroup(def) &&
          e->size > def->size)
        def->size = e->size;
    } else if (refCommon) {
      KRT_Base_Msg("Internal err: no def for common symbol %s\n", e->name);
      def = DefineCommonFrom(e);
    } else {
      KRT_Res a = proc ? proc(e, datum) : 0;
      if (a < 0) {
        if (T.errors->result >= 0) KRT_ILRdr_SetError(-a, 0, "Undefined: %s", e->name);
        return a;
      }
      if (recorded < KRT_IL_maxUndefinedNames) {
        size_t n = strlen(e->name) + 1;
        char *copy = static_cast<char *>(KRT_MM_Alloc(n, 1, 0));
        if (copy != nullptr) {
          memcpy(copy, e->name, n);
          err->undefinedNames[recorded++] = copy;
        }
      }
      count++;
    }
    e->address = reinterpret_cast<uintptr_t>(def);
    return 0;
  });
  if (stop < 0) return stop;
  if (count > 0 && T.errors->result >= 0) KRT_ILRdr_SetError(EINVAL, 0, "%d undefined symbols at commit", count);
  if (T.errors->result >= 0) T.refsChecked = 1;
  return T.errors->result;
}

KRT_Res KRT_ILSymPvt_AllocateCommons() {
  uint32_t total = 0;
  ForEachPending([&](KRT_ILSym_Entry *e) -> KRT_Res {
    if (!(e->info & KRT_ILSym_defined)) return 0;
    uint32_t kind = KRT_ILSym_Kind(e->info);
    if (kind == KRT_ILSym_common) {
      uint32_t mask = (e->info & KRT_ILSym_alignMask) >> KRT_ILSym_alignShift;
      uint32_t off = (total + mask) & ~mask;
      e->address = off;
      total = off + e->size;
    } else if (kind == KRT_ILSym_indirect) {
      KRT_ILSym_Entry *x = reinterpret_cast<KRT_ILSym_Entry *>(e->address);
      while (x != nullptr && KRT_ILSym_Kind(x->info) == KRT_ILSym_indirect)
        x = reinterpret_cast<KRT_ILSym_Entry *>(x->address);
      if (x != nullptr) {
        e->info = (x->info | KRT_ILSym_defined) & ~kInIndex;
        e->size = x->size;
        e->address = x->address;
        e->segment = x->segment;
      }
    }
    return 0;
  });
  if (total == 0) return 0;
  uint8_t flags = KRT_IL_SegContents_zero | KRT_IL_SegFlag_exec | KRT_IL_SegFlag_write | KRT_IL_SegFlag_read |
                  KRT_IL_SegFlag_traced;
  KRT_IL_LoadedSegment *seg = KRT_ILRdr_AllocSegment(T.lastFile, KRT_IL_SegName_com, KRT_IL_SegIndex_com, flags,
                                                     total, 0, nullptr, KRT_WAKE_FOREVER);
  if (seg == nullptr) return KRT_IL_GetERes();
  ForEachPending([&](KRT_ILSym_Entry *e) -> KRT_Res {
    if ((e->info & KRT_ILSym_defined) && KRT_ILSym_Kind(e->info) == KRT_ILSym_common) {
      e->address += seg->address;
      e->segment = seg;
    }
    return 0;
  });
  return 0;
}

KRT_Res KRT_ILSymPvt_ApplyRelocations() {
  return ForEachPending([&](KRT_ILSym_Entry *e) -> KRT_Res {
    KRT_ILSym_Entry *def = (e->info & KRT_ILSym_defined) ? e : reinterpret_cast<KRT_ILSym_Entry *>(e->address);
    while (e->relocations != nullptr) {
      KRT_ILRdr_RelocReq *q = e->relocations;
      e->relocations = q->next;
      KRT_Res r = q->proc(q->place, q->kind, q->addend, def);
      if (r < 0) {
        if (T.errors->result >= 0) KRT_ILRdr_SetError(-r, 1, "relocation failed for %s", e->name);
        T.errors->fatal = 1;
        e->relocations = nullptr;
        return r;
      }
    }
    return 0;
  });
}

KRT_Res KRT_ILSymPvt_Publish() {
  // A definition without a kind would be lost; it is refused before anything
  // is published, so that a failing commit leaves no pending entry in the
  // address index.
  KRT_Res bad = ForEachPending([&](KRT_ILSym_Entry *e) -> KRT_Res {
    if ((e->info & KRT_ILSym_defined) && KRT_ILSym_Kind(e->info) == KRT_ILSym_undef) {
      KRT_ILRdr_SetError(EINVAL, 1, "Internal err: def sym %s type none", e->name);
      return -EINVAL;
    }
    return 0;
  });
  if (bad < 0) return bad;
  while (KRT_ILSym_Entry *e = RemovePendingHead()) {
    if (e->info & KRT_ILSym_defined) {
      uint32_t k = KRT_ILSym_Kind(e->info);
      if (k == KRT_ILSym_reloc || k == KRT_ILSym_common) IndexInsert(e);
    } else {
      DeleteFromBucket(e);
    }
  }
  return 0;
}

void KRT_ILRdr_HideKRTPrivateSymbols() {
  for (uint32_t i = 0; i < T.bucketCount; i++) {
    KRT_ILSym_Entry *newest = T.buckets[i];
    if (newest == nullptr) continue;
    KRT_ILSym_Entry *e = newest;
    do {
      if ((e->info & KRT_ILSym_defined) && KRT_ILSym_Scope(e->info) == KRT_ILSym_global &&
          strncmp(e->name, "KRT_", 4) != 0) {
        size_t n = strlen(e->name);
        char *prefixed = static_cast<char *>(KRT_MM_Alloc(n + 5, 1, 0));
        if (prefixed != nullptr) {
          memcpy(prefixed, "KRT_", 4);
          memcpy(prefixed + 4, e->name, n + 1);
          uint32_t h = KRT_ILSym_Hash(prefixed);
          KRT_ILSym_Entry *b = T.buckets[BucketOf(h)];
          bool found = false;
          if (b != nullptr) {
            KRT_ILSym_Entry *c = b;
            do {
              if ((c->info & KRT_ILSym_defined) && KRT_ILSym_Scope(c->info) == KRT_ILSym_global &&
                  strcasecmp(c->name, prefixed) == 0)
                found = true;
              c = c->nextInBucket;
            } while (!found && c != b);
          }
          KRT_ILPvt_Free(prefixed);
          if (found) e->info = (e->info & ~KRT_ILSym_scopeMask) | KRT_ILSym_group;
        }
      }
      e = e->nextInBucket;
    } while (e != newest);
  }
}

// ---- filters ----
KRT_Res KRT_ILSym_GetEntriesCallbackProc_local(KRT_ILSym_Entry *e, void *cell) {
  return KRT_ILSym_Scope(e->info) == KRT_ILSym_local && InScope(e, KRT_ILSym_local) ? Accept(e, cell) : 0;
}
KRT_Res KRT_ILSym_GetEntriesCallbackProc_shared(KRT_ILSym_Entry *e, void *cell) {
  return KRT_ILSym_Scope(e->info) <= KRT_ILSym_group && InScope(e, KRT_ILSym_group) ? Accept(e, cell) : 0;
}
KRT_Res KRT_ILSym_GetEntriesCallbackProc_global(KRT_ILSym_Entry *e, void *cell) {
  return InScope(e, KRT_ILSym_global) ? Accept(e, cell) : 0;
}
KRT_Res KRT_ILSym_GetEntriesCallbackProc_localText(KRT_ILSym_Entry *e, void *cell) {
  return IsText(e) ? KRT_ILSym_GetEntriesCallbackProc_local(e, cell) : 0;
}
KRT_Res KRT_ILSym_GetEntriesCallbackProc_sharedText(KRT_ILSym_Entry *e, void *cell) {
  return IsText(e) ? KRT_ILSym_GetEntriesCallbackProc_shared(e, cell) : 0;
}
KRT_Res KRT_ILSym_GetEntriesCallbackProc_globalText(KRT_ILSym_Entry *e, void *cell) {
  return IsText(e) ? KRT_ILSym_GetEntriesCallbackProc_global(e, cell) : 0;
}
KRT_Res KRT_ILSym_GetEntriesCallbackProc_file(KRT_ILSym_Entry *e, void *cell) {
  return KRT_ILSym_Kind(e->info) == KRT_ILSym_fileName ? KRT_ILSym_GetEntriesCallbackProc_global(e, cell) : 0;
}
KRT_Res KRT_ILSym_GetEntriesCallbackProc_module(KRT_ILSym_Entry *e, void *cell) {
  return KRT_ILSym_Kind(e->info) == KRT_ILSym_moduleName ? KRT_ILSym_GetEntriesCallbackProc_global(e, cell) : 0;
}
KRT_Res KRT_ILSym_GetEntriesCallbackProc_fileOrModule(KRT_ILSym_Entry *e, void *cell) {
  uint32_t k = KRT_ILSym_Kind(e->info);
  return k == KRT_ILSym_fileName || k == KRT_ILSym_moduleName ? KRT_ILSym_GetEntriesCallbackProc_global(e, cell)
                                                              : 0;
}
