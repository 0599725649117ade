#include "KRT_ILRdrADotOut.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KRT_ILPvt.h"
#include "KRT_ThCrSec.h"

void (*KRT_ILGlue_atExit)(void (*proc)(void *datum), void *datum) = nullptr;

namespace {

constexpr uint32_t OMAGIC = 0407, NMAGIC = 0410, ZMAGIC = 0413;
constexpr size_t kChunk = 8184;  // 682 entries of 12 bytes

struct InLib {
  InLib() { KRT_ThCrSec_EnterLib(nullptr); }
  ~InLib() noexcept(false) { KRT_ThCrSec_ExitLib(nullptr); }
};

uint32_t BE32(const unsigned char *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
void PutBE32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

struct Header {
  uint32_t word0, text, data, bss, syms, entry, trsize, drsize;
  uint32_t Magic() const { return word0 & 0xFFFF; }
  uint32_t Machine() const { return (word0 >> 16) & 0xFF; }
};

// The reader's record of a loaded file: the memory below 4 GB that holds its
// text, data and bss.
struct Rec {
  void *base;
  size_t size;
};

// The working record of one load or export.
struct Work {
  const KRT_sigset_t *mask;
  KRT_WakeTime wake;
  bool isExport;
  Header h;
  char *strings;
  uint32_t stringsSize;
  KRT_IL_LoadedSegment *seg[3];  // text, data, bss
  uint32_t link[3];
  KRT_ILSym_Entry **map;
  uint32_t nSyms;
  unsigned char buf[8192];
};

int logFD = -1;
bool logTried = false;
char logDir[256];
char logPath[300];

uint32_t TextOffset(const Header &h) {
  if (h.Magic() == ZMAGIC) return h.Machine() != 0 ? 0 : 2048;
  return 32;
}

// The bytes the data source holds from its start, or -1 when unknown.
int64_t SourceLength(KRT_DataSource ds) {
  if (ds->procs == &KRT_DataSourceImpl_mDataSourceProcsRep) {
    auto *m = reinterpret_cast<KRT_DataSourceImpl_Mem *>(ds);
    return m->endAddr > m->startAddr ? m->endAddr - m->startAddr : 0;
  }
  if (ds->procs == &KRT_DataSourceImpl_dataSourceProcsRep) {
    auto *f = reinterpret_cast<KRT_DataSourceImpl_File *>(ds);
    if (f->statLoaded) return f->st.size - f->start;
  }
  return -1;
}

KRT_Res ReadAt(Work *w, KRT_DataSource ds, int64_t pos, void *buf, size_t n) {
  KRT_Res r = KRT_DataSource_SetPos(ds, pos, w->mask, w->wake);
  size_t got = 0;
  while (r >= 0 && got < n) {
    r = KRT_DataSource_GetData(ds, static_cast<char *>(buf) + got, n - got, w->mask, w->wake);
    if (r == 0) break;
    if (r > 0) got += (size_t)r;
  }
  if (r < 0) return r;
  return got == n ? 0 : -EIO;
}

KRT_Res Fail(int err, bool fatal, const char *msg) {
  KRT_ILRdr_SetError(err, fatal ? 1 : 0, "%s", msg);
  return -err;
}

KRT_Res ReadHeader(Work *w, KRT_DataSource ds, bool needSymbols) {
  unsigned char b[32];
  if (ReadAt(w, ds, 0, b, 32) < 0) return Fail(EIO, false, "I/O error");
  uint32_t *f = &w->h.word0;
  for (int i = 0; i < 8; i++) f[i] = BE32(b + 4 * i);
  uint32_t m = w->h.Magic();
  if (m != OMAGIC && m != NMAGIC && m != ZMAGIC) return Fail(ENOEXEC, false, "file not a.out 1");
  if (needSymbols && w->h.syms == 0 && w->h.trsize == 0 && w->h.drsize == 0)
    return Fail(ENOEXEC, false, "file appears stripped");
  // Every size the header gives must lie within the file before anything
  // is allocated or read.
  int64_t len = SourceLength(ds);
  uint64_t end = (uint64_t)TextOffset(w->h) + w->h.text + w->h.data + w->h.trsize + w->h.drsize + w->h.syms;
  if (len >= 0 && end > (uint64_t)len) return Fail(ENOEXEC, false, "a.out sizes beyond the end of the file");
  if (w->h.syms % 12 != 0 || w->h.trsize % 12 != 0 || w->h.drsize % 12 != 0)
    return Fail(ENOEXEC, false, "a.out table sizes not whole entries");
  return 0;
}

// Text, data and bss of a loaded object in one private mapping below 4 GB.
KRT_Res MakeLoadSegments(Work *w, KRT_IL_LoadedFile *file, KRT_DataSource ds) {
  const Header &h = w->h;
  uint64_t total = (uint64_t)h.text + h.data + h.bss;
  if (total > 0x40000000u) return Fail(ENOEXEC, false, "a.out segments too large");
  size_t size = ((size_t)total + 16 + 4095) & ~(size_t)4095;
  void *base;
  {
    InLib l;
    base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  }
  if (base == MAP_FAILED) return Fail(ENOMEM, false, "Out of memory");
  Rec *rec = static_cast<Rec *>(KRT_ILRdr_Malloc(sizeof(Rec)));
  if (rec == nullptr) {
    InLib l;
    munmap(base, size);
    return Fail(ENOMEM, false, "Out of memory");
  }
  rec->base = base;
  rec->size = size;
  file->readerData = rec;
  uintptr_t a = reinterpret_cast<uintptr_t>(base);
  uint32_t txtoff = TextOffset(h);
  if (ReadAt(w, ds, txtoff, base, (size_t)h.text + h.data) < 0) return Fail(EIO, false, "I/O error");
  const uint8_t rx = KRT_IL_SegContents_read | KRT_IL_SegFlag_read | KRT_IL_SegFlag_exec;
  const uint8_t rwx = KRT_IL_SegContents_read | KRT_IL_SegFlag_read | KRT_IL_SegFlag_write | KRT_IL_SegFlag_exec |
                      KRT_IL_SegFlag_traced;
  const uint8_t zwx = KRT_IL_SegContents_zero | KRT_IL_SegFlag_read | KRT_IL_SegFlag_write | KRT_IL_SegFlag_exec |
                      KRT_IL_SegFlag_traced;
  w->seg[0] = KRT_ILRdr_AllocSegmentAt(file, KRT_IL_SegName_text, KRT_IL_SegIndex_text, rx, h.text, txtoff, a);
  w->seg[1] = KRT_ILRdr_AllocSegmentAt(file, KRT_IL_SegName_data, KRT_IL_SegIndex_data, rwx, h.data,
                                       txtoff + h.text, a + h.text);
  w->seg[2] = KRT_ILRdr_AllocSegmentAt(file, KRT_IL_SegName_bss, KRT_IL_SegIndex_bss, zwx, h.bss, 0,
                                       a + h.text + h.data);
  if (!w->seg[0] || !w->seg[1] || !w->seg[2]) return KRT_IL_GetERes();
  w->link[0] = 0;
  w->link[1] = h.text;
  w->link[2] = h.text + h.data;
  return 0;
}

KRT_Res MakeExportSegments(Work *w, KRT_IL_LoadedFile *file) {
  const Header &h = w->h;
  bool sun = h.Machine() != 0;
  uint32_t S = sun ? 8192 : 32768;
  uint32_t text = sun ? ((h.Magic() == ZMAGIC && h.entry < 8192) ? 0 : 8192) : 32768;
  uint32_t data = h.Magic() == OMAGIC ? text + h.text : S + ((text + h.text - 1) & ~(S - 1));
  uint32_t bss = data + h.data;
  uint32_t addr[3] = {text, data, bss};
  uint32_t len[3] = {h.text, h.data, h.bss};
  const char *names[3] = {KRT_IL_SegName_text, KRT_IL_SegName_data, KRT_IL_SegName_bss};
  const int32_t idx[3] = {KRT_IL_SegIndex_text, KRT_IL_SegIndex_data, KRT_IL_SegIndex_bss};
  for (int i = 0; i < 3; i++) {
    w->seg[i] = KRT_ILRdr_AllocSegmentAt(file, names[i], idx[i], 0, len[i], 0, addr[i]);
    if (w->seg[i] == nullptr) return KRT_IL_GetERes();
    w->link[i] = addr[i];
  }
  return 0;
}

uint32_t SymOffset(const Header &h) { return TextOffset(h) + h.text + h.data + h.trsize + h.drsize; }

KRT_Res ReadStrings(Work *w, KRT_DataSource ds) {
  int64_t pos = (int64_t)SymOffset(w->h) + w->h.syms;
  unsigned char b[4];
  if (ReadAt(w, ds, pos, b, 4) < 0) return Fail(EIO, false, "I/O error");
  uint32_t size = BE32(b);
  if (size < 4) return Fail(ENOEXEC, false, "String table format error");
  int64_t len = SourceLength(ds);
  if (len >= 0 && (uint64_t)pos + size > (uint64_t)len) return Fail(ENOEXEC, false, "String table format error");
  char *s = static_cast<char *>(KRT_ILRdr_MallocTmp((size_t)size + 1));
  if (s == nullptr) return Fail(ENOMEM, false, "Out of memory");
  if (ReadAt(w, ds, pos, s, size) < 0) return Fail(EIO, false, "I/O error");
  s[size] = '\0';
  w->strings = s;
  w->stringsSize = size;
  return 0;
}

// "FILE-12-x" or "x.o": the module name x, or null.
char *ObjectFileName(const char *raw) {
  size_t n = strlen(raw);
  const char *start = nullptr;
  size_t len = 0;
  if (n > 2 && strcmp(raw + n - 2, ".o") == 0) {
    start = raw;
    len = n - 2;
  } else if (strncmp(raw, "FILE-", 5) == 0) {
    const char *p = raw + 5;
    while (*p >= '0' && *p <= '9') p++;
    if (*p == '-') p++;
    start = p;
    len = strlen(p);
  }
  if (start == nullptr || len == 0) return nullptr;
  char *m = static_cast<char *>(KRT_ILRdr_MallocTmp(len + 1));
  if (m == nullptr) return nullptr;
  memcpy(m, start, len);
  m[len] = '\0';
  return m;
}

char *FixName(const char *raw) {
  size_t n = strlen(raw);
  char *f = static_cast<char *>(KRT_ILRdr_MallocTmp(n + 2));
  if (f == nullptr) return nullptr;
  if (raw[0] == '_') memcpy(f, raw + 1, n);
  else if (raw[0] == '.') memcpy(f, raw, n + 1);
  else {
    f[0] = '.';
    memcpy(f + 1, raw, n + 1);
  }
  return f;
}

KRT_Res EnterSymbols(Work *w, KRT_IL_LoadedFile *file, KRT_DataSource ds) {
  uint32_t n = w->h.syms / 12;
  w->nSyms = n;
  w->map = static_cast<KRT_ILSym_Entry **>(KRT_ILRdr_MallocTmp(sizeof(KRT_ILSym_Entry *) * (n + 1)));
  if (w->map == nullptr) return Fail(ENOMEM, false, "Out of memory");
  uint32_t pos = SymOffset(w->h);
  for (uint32_t i = 0; i < n;) {
    uint32_t k = n - i;
    if (k > kChunk / 12) k = kChunk / 12;
    if (ReadAt(w, ds, pos + (int64_t)i * 12, w->buf, (size_t)k * 12) < 0) return Fail(EIO, false, "I/O error");
    for (uint32_t j = 0; j < k; j++, i++) {
      const unsigned char *e = w->buf + 12 * j;
      uint32_t strx = BE32(e), value = BE32(e + 8);
      uint8_t type = e[4];
      w->map[i] = nullptr;
      if (type & 0xE0) continue;
      bool external = type & 1;
      uint32_t t = type & 0x1E;
      if (strx != 0 && strx >= w->stringsSize) return Fail(ENOEXEC, false, "Symbol name outside the string table");
      const char *raw = strx ? w->strings + strx : "";
      char *name = FixName(raw);
      if (name == nullptr) return Fail(ENOMEM, false, "Out of memory");
      uint32_t scope = external ? KRT_ILSym_global : KRT_ILSym_local;
      KRT_ILSym_Entry *s = nullptr;
      if (t == 0) {
        if (w->isExport) return Fail(ENOEXEC, false, "Undefined symbol encountered while exporting");
        uint32_t kind = value != 0 ? KRT_ILSym_common : KRT_ILSym_undef;
        s = KRT_ILSym_SetReferenced(kind | scope, name, nullptr, value);
      } else {
        if (!external && t == 4) {
          char *module = ObjectFileName(raw);
          if (module != nullptr &&
              KRT_ILSym_SetDefined(KRT_ILSym_moduleName | KRT_ILSym_global, module, KRT_ILSym_QUAL_DEFAULT, 0,
                                   reinterpret_cast<uintptr_t>(file), file->absSegment) == nullptr)
            return KRT_IL_GetERes();
        }
        if (!external && t != 4) continue;
        if (t == 2) {
          s = KRT_ILSym_SetDefined(KRT_ILSym_abs | scope, name, file->moduleSym, 0, value, file->absSegment);
        } else if (t == 4 || t == 6 || t == 8) {
          int si = t / 2 - 2;
          KRT_IL_LoadedSegment *seg = w->seg[si];
          s = KRT_ILSym_SetDefined(KRT_ILSym_reloc | scope, name, file->moduleSym, 0,
                                   seg->address + value - w->link[si], seg);
        } else {
          continue;
        }
      }
      if (s == nullptr) return KRT_IL_GetERes();
      w->map[i] = s;
    }
  }
  return 0;
}

struct SegFind {
  KRT_IL_LoadedSegment *seg;
  KRT_ILSym_Entry *found;
};
KRT_Res FindSegSym(KRT_ILSym_Entry *e, void *datum) {
  auto *f = static_cast<SegFind *>(datum);
  if (e->segment != f->seg || KRT_ILSym_Kind(e->info) != KRT_ILSym_segName) return 0;
  f->found = e;
  return 1;
}
KRT_ILSym_Entry *SegmentSymbol(KRT_IL_LoadedSegment *seg) {
  SegFind f{seg, nullptr};
  KRT_ILSym_GetEntriesByPattern(seg->name, 1, FindSegSym, &f);
  return f.found;
}

int Width(uint32_t kind) {
  if (kind == 0 || kind == 3) return 1;
  if (kind == 1 || kind == 4) return 2;
  return 4;
}

KRT_Res QueueRelocations(Work *w, KRT_IL_LoadedFile *file, KRT_DataSource ds) {
  uint32_t total = w->h.trsize + w->h.drsize;
  if (total == 0) return 0;
  if (w->isExport) return Fail(ENOEXEC, true, "Error -- reloc info encountered during export");
  uint32_t pos = TextOffset(w->h) + w->h.text + w->h.data;
  for (uint32_t off = 0; off < total;) {
    uint32_t k = total - off;
    if (k > kChunk) k = kChunk;
    if (ReadAt(w, ds, (int64_t)pos + off, w->buf, k) < 0) return Fail(EIO, false, "I/O error");
    for (uint32_t j = 0; j < k; j += 12) {
      const unsigned char *r = w->buf + j;
      int si = off + j < w->h.trsize ? 0 : 1;
      KRT_IL_LoadedSegment *seg = w->seg[si];
      uint32_t address = BE32(r);
      uint32_t index = (uint32_t)r[4] << 16 | (uint32_t)r[5] << 8 | r[6];
      bool external = (r[7] & 0x80) != 0;
      uint32_t type = r[7] & 0x1F;
      intptr_t addend = (int32_t)BE32(r + 8);
      if ((uint64_t)address + Width(type) > seg->length)
        return Fail(ENOEXEC, false, "Reloc: address outside its segment");
      if (type >= 3 && type <= 7) addend += (intptr_t)w->link[si] - (intptr_t)seg->address;
      KRT_ILSym_Entry *sym = nullptr;
      if (external) {
        if (index >= w->nSyms) return Fail(ENOEXEC, false, "Reloc: symbol index out of range");
        sym = w->map[index];
      } else {
        KRT_IL_LoadedSegment *target;
        int ti = -1;
        if (index == 2) target = file->absSegment;
        else if (index == 4 || index == 6 || index == 8) target = w->seg[ti = (int)index / 2 - 2];
        else {
          KRT_ILRdr_SetError(ENOEXEC, 0, "Reloc: internal bad seg index %d", (int)index);
          return -ENOEXEC;
        }
        sym = SegmentSymbol(target);
        if (ti >= 0) addend -= w->link[ti];
      }
      if (sym == nullptr) return Fail(ENOEXEC, false, "Reloc: cannot find sym entry");
      KRT_Res q = KRT_ILRdr_Relocate(sym, KRT_ILRdrADotOutImpl_Relocate, seg->address + address, (int32_t)type,
                                     addend);
      if (q < 0) return q;
    }
    off += k;
  }
  return 0;
}

KRT_ILSym_Entry *stoppedAt = nullptr;
KRT_Res StopAtUndefined(KRT_ILSym_Entry *ref, void *) {
  stoppedAt = ref;
  return -ESRCH;
}

void FreeRec(KRT_IL_LoadedFile *file) {
  Rec *rec = static_cast<Rec *>(file->readerData);
  if (rec == nullptr || rec->base == nullptr) return;
  InLib l;
  munmap(rec->base, rec->size);
  rec->base = nullptr;
}

void Free(KRT_ILRdr) {}
uint32_t GetID(KRT_ILRdr) { return KRT_ILRdr_idSunADotOut; }

KRT_Res LoadBody(Work *w, KRT_ILRdr r, KRT_DataSource ds, void *arg, KRT_ILSym_Entry *demanded, KRT_ILLib *libs,
                 KRT_IL_LoadedFile **made) {
  KRT_IL_LoadedFile *file = KRT_ILRdr_CreateAndLinkLoadedFile(ds, r, arg);
  if (file == nullptr) return KRT_IL_GetERes();
  *made = file;
  KRT_Res res = ReadHeader(w, ds, true);
  if (res >= 0) res = MakeLoadSegments(w, file, ds);
  if (res >= 0) res = ReadStrings(w, ds);
  if (res >= 0) res = EnterSymbols(w, file, ds);
  if (res >= 0) res = QueueRelocations(w, file, ds);
  if (res < 0) return res;
  if (demanded != nullptr) {
    KRT_ILSym_Entry *d = KRT_ILRdr_LookupDef(demanded);
    if (d == nullptr || !(d->info & KRT_ILSym_defined)) {
      KRT_ILRdr_SetError(ESRCH, 1, "Sym %s in library directory but undefined", demanded->name);
      return -ESRCH;
    }
  }
  const KRT_sigset_t *mask = w->mask;
  KRT_WakeTime wake = w->wake;
  // The working record lives in the scratch zone, which a nested library
  // load empties: from here on only locals are used.
  for (;;) {
    stoppedAt = nullptr;
    KRT_Res c = KRT_ILRdr_CheckUndefinedRefs(StopAtUndefined, nullptr);
    if (c >= 0) return 0;
    KRT_ILSym_Entry *missing = stoppedAt;
    if (missing == nullptr) return c;
    KRT_DataSource_Reset(ds, 0, mask, wake);
    if (libs == nullptr) return -ESRCH;
    KRT_Res l = KRT_ILRdr_LibLoad(missing, libs, mask, wake);
    if (l < 0) return l;
  }
}

KRT_Res Load(KRT_ILRdr r, KRT_DataSource ds, void *arg, KRT_ILSym_Entry *demanded, KRT_ILLib *libs,
             const KRT_sigset_t *mask, KRT_WakeTime wake) {
  Work *w = static_cast<Work *>(KRT_ILRdr_MallocTmp(sizeof(Work)));
  if (w == nullptr) return Fail(ENOMEM, false, "Out of memory");
  w->mask = mask;
  w->wake = wake;
  KRT_IL_LoadedFile *file = nullptr;
  KRT_Res res = LoadBody(w, r, ds, arg, demanded, libs, &file);
  // A failed load leaves no trace: the loader unlinks the file, this gives
  // its memory back.
  if (res < 0 && file != nullptr) FreeRec(file);
  return res;
}

KRT_Res Export(KRT_ILRdr r, KRT_DataSource ds, int withSymbols, void *arg, const KRT_sigset_t *mask,
               KRT_WakeTime wake) {
  Work *w = static_cast<Work *>(KRT_ILRdr_MallocTmp(sizeof(Work)));
  if (w == nullptr) return Fail(ENOMEM, false, "Out of memory");
  w->mask = mask;
  w->wake = wake;
  w->isExport = true;
  KRT_IL_LoadedFile *file = KRT_ILRdr_CreateAndLinkLoadedFile(ds, r, arg);
  if (file == nullptr) return KRT_IL_GetERes();
  KRT_Res res = ReadHeader(w, ds, withSymbols != 0);
  if (res >= 0) res = MakeExportSegments(w, file);
  if (res >= 0 && withSymbols) {
    res = ReadStrings(w, ds);
    if (res >= 0) res = EnterSymbols(w, file, ds);
    if (res >= 0) res = QueueRelocations(w, file, ds);
    if (res >= 0) res = KRT_ILRdr_CheckUndefinedRefs(nullptr, nullptr);
  }
  return res;
}

void CreateLog();

// The log is made by the first commit that writes to it, so that a process
// that loads no a.out file leaves nothing behind.
void LogLine(const char *line) {
  if (logFD < 0 && !logTried) {
    logTried = true;
    CreateLog();
  }
  if (logFD < 0) return;
  InLib l;
  ssize_t n = write(logFD, line, strlen(line));
  (void)n;
  fsync(logFD);
}

struct CommonLog {
  uintptr_t end;
};
KRT_Res LogCommon(KRT_ILSym_Entry *e, void *datum) {
  auto *c = static_cast<CommonLog *>(datum);
  if (e->address >= c->end) return 1;
  char line[1100];
  snprintf(line, sizeof line, "C: %lx %s\n", (unsigned long)e->address, e->name);
  LogLine(line);
  return 0;
}

KRT_Res Commit(KRT_ILRdr, KRT_IL_LoadedFile *f, const KRT_sigset_t *, KRT_WakeTime) {
  uintptr_t text = 0, data = 0, bss = 0;
  for (KRT_IL_LoadedSegment *s = f->segments; s != nullptr; s = s->next) {
    if (s->index == KRT_IL_SegIndex_text) text = s->address;
    else if (s->index == KRT_IL_SegIndex_data) data = s->address;
    else if (s->index == KRT_IL_SegIndex_bss) bss = s->length ? s->address : 0;
    else if (s->index == KRT_IL_SegIndex_com) {
      CommonLog c{s->address + s->length};
      KRT_ILSym_GetEntriesByValue(s->address, LogCommon, &c);
    }
  }
  char name[1024] = "";
  int64_t start = 0;
  if (f->dataSource != nullptr) {
    KRT_Res n = KRT_DataSource_GetName(f->dataSource, name, sizeof name - 1, &start);
    if (n >= 0) name[n < (KRT_Res)sizeof name - 1 ? n : (KRT_Res)sizeof name - 1] = '\0';
  }
  char line[1200];
  snprintf(line, sizeof line, "F: %lx %lx %lx %lx %s\n", (unsigned long)text, (unsigned long)data,
           (unsigned long)bss, (unsigned long)start, name);
  LogLine(line);
  KRT_ILRdr_ClearError();
  return 0;
}

KRT_Res Abort(KRT_ILRdr, KRT_IL_LoadedFile *f, const KRT_sigset_t *, KRT_WakeTime) {
  FreeRec(f);
  return 0;
}

const KRT_ILRdr_Procs procs = {Free, GetID, Load, Export, Commit, Abort, nullptr};

void RemoveLog(void *) {
  if (logPath[0] != '\0') unlink(logPath);
  if (logDir[0] != '\0') rmdir(logDir);
}

// The log sits in a directory of this process's own (mode 0700), created
// exclusively, so that no other user can plant or read it under its name.
// Without an exit that removes it (a process the kernel did not start) there
// is no log.
void CreateLog() {
  if (KRT_ILGlue_atExit == nullptr) return;
  const char *tmp = getenv("TMPDIR");
  if (tmp == nullptr || tmp[0] != '/') tmp = "/tmp";
  if (snprintf(logDir, sizeof logDir, "%s/krt-il.XXXXXX", tmp) >= (int)sizeof logDir) return;
  if (mkdtemp(logDir) == nullptr) {
    logDir[0] = '\0';
    return;
  }
  snprintf(logPath, sizeof logPath, "%s/ILsymtab.pid%d", logDir, (int)getpid());
  logFD = open(logPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
  if (logFD < 0) {
    logPath[0] = '\0';
    rmdir(logDir);
    logDir[0] = '\0';
    return;
  }
  KRT_ILGlue_atExit(RemoveLog, nullptr);
}

}  // namespace

KRT_ILRdr_Rep KRT_ILRdrADotOutImpl_reader = {&procs};

const char *KRT_ILRdrADotOutImpl_LogPath() { return logPath; }

KRT_Res KRT_ILRdrADotOutImpl_Relocate(uintptr_t place, int32_t kind, intptr_t addend, KRT_ILSym_Entry *def) {
  uint32_t k = KRT_ILSym_Kind(def->info);
  int64_t value;
  if (k == KRT_ILSym_abs || k == KRT_ILSym_reloc || k == KRT_ILSym_common)
    value = (int64_t)addend + (int64_t)def->address;
  else if (k == KRT_ILSym_segName)
    value = (int64_t)addend + (int64_t)def->segment->address;
  else {
    KRT_ILRdr_SetError(EINVAL, 1, "Internal err: bad reloc sym type");
    return -EINVAL;
  }
  unsigned char *p = reinterpret_cast<unsigned char *>(place);
  uint32_t v = (uint32_t)value;
  int32_t sv = (int32_t)v;
  auto overflow = [&](int bytes) {
    KRT_Base_Msg("Reloc overflow: %d-byte value 0x%x for %s\n", bytes, v, def->name ? def->name : "");
  };
  uint32_t word = (kind >= 6 && kind <= 11) ? BE32(p) : 0;
  switch (kind) {
    case 0:
    case 3:
      if (sv < -128 || sv > 127) overflow(1);
      p[0] = (unsigned char)v;
      return 0;
    case 1:
    case 4:
      if (sv < -32768 || sv > 32767) overflow(2);
      p[0] = (unsigned char)(v >> 8);
      p[1] = (unsigned char)v;
      return 0;
    case 2:
    case 5:
      PutBE32(p, v);
      return 0;
    case 6:
      PutBE32(p, (word & 0xC0000000u) | ((uint32_t)(sv >> 2) & 0x3FFFFFFFu));
      return 0;
    case 7:
      PutBE32(p, (word & 0xFFC00000u) | ((uint32_t)(sv >> 2) & 0x003FFFFFu));
      return 0;
    case 8:
      PutBE32(p, (word & 0xFFC00000u) | ((uint32_t)(sv >> 10) & 0x003FFFFFu));
      return 0;
    case 9:
      PutBE32(p, (word & 0xFFC00000u) | (v & 0x003FFFFFu));
      return 0;
    case 10:
      PutBE32(p, (word & 0xFFFFE000u) | (v & 0x1FFFu));
      return 0;
    case 11:
      PutBE32(p, (word & 0xFFFFFC00u) | (v & 0x3FFu));
      return 0;
    default:
      KRT_ILRdr_SetError(ENOEXEC, 1, "Unknown reloc type");
      return -ENOEXEC;
  }
}

KRT_Res KRT_ILRdrADotOutImpl_Setup() { return 0; }

KRT_Res KRT_ILRdrADotOutImpl_Run() {
  return KRT_ILRdr_RegisterReader(&KRT_ILRdrADotOutImpl_reader);
}
