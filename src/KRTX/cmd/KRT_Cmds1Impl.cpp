// The debugging set of the kernel's commands: memory ("db"), symbols
// ("whatis"), calling procedures ("call"), the loaded files ("files") and
// loading object files ("load", "lib").
#include "KRT_Cmds1.h"

#include <csetjmp>
#include <cstring>

#include "KRT_Base.h"
#include "KRT_Cmd.h"
#include "KRT_MM.h"
#include "KRT_Sig.h"

KRT_Cmds_LibEntry *KRT_Cmds_libEntries = nullptr;

namespace {

constexpr int kMaxCallArgs = 14;
KRT_sigset_t AllSignals() { return KRT_sigset_t_readonlyFull; }

// ---- symbol lookups ----
KRT_Res FirstEntry(KRT_ILSym_Entry *e, void *cell) {
  *static_cast<KRT_ILSym_Entry **>(cell) = e;
  return 1;
}

KRT_ILSym_Entry *LookupSymbol(const char *name, KRT_Res *res) {
  KRT_sigset_t all = AllSignals(), old;
  KRT_Th_SetSigMask(&all, &old);
  KRT_ILSym_Entry *found = nullptr;
  KRT_Res r = KRT_IL_Lock(1, &all, KRT_WAKE_FOREVER);
  if (r >= 0) {
    KRT_ILSym_GetEntriesByPattern(name, 1, FirstEntry, &found);
    if (found == nullptr && name[0] == '_') KRT_ILSym_GetEntriesByPattern(name + 1, 1, FirstEntry, &found);
    if (r == 0) KRT_IL_Unlock();
  }
  KRT_Th_SetSigMask(&old, nullptr);
  *res = r < 0 ? r : (found ? 0 : -EINVAL);
  return found;
}

// ---- memory faults ----
// While a command touches memory, the thread's action for the memory-fault
// signal jumps back to the command.
struct FaultCatch {
  jmp_buf where;
};
void OnFault(int, void *, void *datum) { longjmp(static_cast<FaultCatch *>(datum)->where, 1); }

// ---- commands ----
const char kDbHelp[] = "db [print addr [cnt]] | [pstring addr] | [set addr val ...] -- examine/modify memory ";
const char kLibHelp[] = "lib [-verbose] [-add|-delete|libname] ... -- add/delete for automatic library search";

KRT_Res DbWork(int argc, char **argv, KRT_Cmd_IO *io) {
  const char *sub = argv[1];
  bool print = strcmp(sub, "print") == 0, pstring = strcmp(sub, "pstring") == 0, set = strcmp(sub, "set") == 0;
  if (!print && !pstring && !set) {
    KRT_CMD_PRINT(io, "%s ?\n", sub);
    return -EINVAL;
  }
  if (argc < 3) {
    KRT_CMD_PRINT(io, set ? "address, data ... ?\n" : "address?\n");
    return -EINVAL;
  }
  if (set && argc < 4) {
    KRT_CMD_PRINT(io, "address, data ... ?\n");
    return -EINVAL;
  }
  intptr_t addr;
  KRT_ILSym_Entry *entry = nullptr;
  KRT_Res r = KRT_Cmds_LookupCallArg(argv[2], &addr, &entry);
  if (r < 0) {
    KRT_CMD_PRINT(io, "%s: address err (%d)\n", argv[2], r);
    return r;
  }
  if (print) {
    intptr_t cnt = 1;
    if (argc > 3) {
      r = KRT_Cmds_LookupCallArg(argv[3], &cnt, nullptr);
      if (r < 0) {
        KRT_CMD_PRINT(io, "count error (%d)\n", r);
        return r;
      }
    }
    for (intptr_t i = 0; i < cnt; i++) {
      const volatile uint32_t *p = reinterpret_cast<const volatile uint32_t *>(addr) + i;
      uint32_t v = *p;
      KRT_CMD_PRINT(io, "0x%lx: 0x%x (%d)\n", (unsigned long)(uintptr_t)p, v, (int32_t)v);
    }
    return 0;
  }
  if (pstring) {
    const volatile char *s = reinterpret_cast<const volatile char *>(addr);
    int i = 0;
    for (; i < 1024 && s[i] != '\0'; i++) {
      unsigned char c = (unsigned char)s[i];
      if (c >= 0x20 && c < 0x7f) KRT_CMD_PRINT(io, "%c", c);
      else KRT_CMD_PRINT(io, "\\%03o", c);
    }
    if (i == 1024 && s[i] != '\0') KRT_CMD_PRINT(io, " ...");
    KRT_CMD_PRINT(io, "\n");
    return 0;
  }
  volatile uint32_t *p = reinterpret_cast<volatile uint32_t *>(addr);
  for (int i = 3; i < argc; i++) {
    intptr_t v;
    r = KRT_Cmds_LookupCallArg(argv[i], &v, nullptr);
    if (r < 0) {
      KRT_CMD_PRINT(io, "%s: data error (%d)\n", argv[i], r);
      return r;
    }
    *p++ = (uint32_t)v;
  }
  return 0;
}

typedef intptr_t (*CallProc)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                             intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

KRT_Res CallWork(int argc, char **argv, KRT_Cmd_IO *io) {
  KRT_CMD_PRINT(io, "Proc %s ... ", argv[1]);
  intptr_t addr;
  KRT_ILSym_Entry *entry = nullptr;
  KRT_Res r = KRT_Cmds_LookupCallArg(argv[1], &addr, &entry);
  if (r < 0) {
    KRT_CMD_PRINT(io, "not found\n");
    return r;
  }
  KRT_CMD_PRINT(io, "at 0x%lx:\n", (unsigned long)addr);
  intptr_t a[kMaxCallArgs] = {0};
  for (int i = 2; i < argc; i++) {
    r = KRT_Cmds_LookupCallArg(argv[i], &a[i - 2], nullptr);
    if (r < 0) {
      KRT_CMD_PRINT(io, "Bad arg: %s\n", argv[i]);
      return r;
    }
  }
  CallProc proc = reinterpret_cast<CallProc>(addr);
  intptr_t result = proc(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13]);
  KRT_CMD_PRINT(io, "result: 0x%lx\n", (unsigned long)result);
  return 0;
}

// Runs work with memory faults caught: "\n(Memory fault)\n" and -EFAULT.
KRT_Res WithFaultsCaught(KRT_Res (*work)(int, char **, KRT_Cmd_IO *), int argc, char **argv, KRT_Cmd_IO *io) {
  FaultCatch c;
  KRT_Sig_Action action = {OnFault, &c, 0, 0}, old;
  KRT_sigset_t mask;
  KRT_Th_SetSigMask(nullptr, &mask);
  KRT_Th_SetSigAction(KRT_Sig_SEGV, &action, &old);
  volatile KRT_Res r;
  if (setjmp(c.where) == 0) {
    r = work(argc, argv, io);
  } else {
    // The jump left the signal's handler: the thread's mask and fault record
    // are put back here.
    KRT_Th_SetSigMask(&mask, nullptr);
    KRT_Th_ClearThreadMemFault();
    KRT_CMD_PRINT(io, "\n(Memory fault)\n");
    r = -EFAULT;
  }
  KRT_Th_SetSigAction(KRT_Sig_SEGV, &old, nullptr);
  return r;
}

KRT_Res Db(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  if (argc < 2) return -EINVAL;
  return WithFaultsCaught(DbWork, argc, argv, io);
}

KRT_Res Call(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  if (argc < 2) return -EINVAL;
  if (argc - 2 > kMaxCallArgs) {
    KRT_CMD_PRINT(io, "Error: too many args\n");
    return -EINVAL;
  }
  return WithFaultsCaught(CallWork, argc, argv, io);
}

char *FileName(KRT_IL_LoadedFile *f) {
  char *n = f->dataSource ? KRT_DataSource_GetCopyOfName(f->dataSource) : nullptr;
  return n;
}

// Takes the load-state lock with every kernel signal masked; the old mask
// stays in *old until Leave.
KRT_Res Enter(KRT_sigset_t *old) {
  KRT_sigset_t all = AllSignals();
  KRT_Th_SetSigMask(&all, old);
  KRT_Res r = KRT_IL_Lock(1, &all, KRT_WAKE_FOREVER);
  if (r < 0) KRT_Th_SetSigMask(old, nullptr);
  return r;
}
void Leave(KRT_Res took, KRT_sigset_t *old) {
  if (took == 0) KRT_IL_Unlock();
  KRT_Th_SetSigMask(old, nullptr);
}

KRT_Res Files(int argc, char **, KRT_Cmd_IO *io, void *) {
  if (argc != 1) return -EINVAL;
  KRT_sigset_t old;
  KRT_Res took = Enter(&old);
  if (took < 0) {
    KRT_CMD_PRINT(io, "Cannot lock loadstate\n");
    return took;
  }
  for (KRT_IL_LoadedFile *f = KRT_IL_GetFirstLoadedFile(); f != nullptr; f = f->newer) {
    char *name = FileName(f);
    KRT_CMD_PRINT(io, "File %d: %s\n", f->seqNum, name ? name : "");
    for (KRT_IL_LoadedSegment *s = f->segments; s != nullptr; s = s->next)
      KRT_CMD_PRINT(io, "  seg %d (%s): flags 0x%x addr 0x%lx len 0x%x\n", s->index, s->name, s->flags,
                    (unsigned long)s->address, s->length);
  }
  Leave(took, &old);
  return 0;
}

struct Collected {
  KRT_ILSym_Entry *e[64];
  int n;
};
KRT_Res Collect(KRT_ILSym_Entry *e, void *datum) {
  auto *c = static_cast<Collected *>(datum);
  c->e[c->n++] = e;
  return c->n == 64 ? 1 : 0;
}

KRT_Res Whatis(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  if (argc != 2) return -EINVAL;
  KRT_sigset_t old;
  KRT_Res took = Enter(&old);
  if (took < 0) {
    KRT_CMD_PRINT(io, "Cannot lock loadstate\n");
    return took;
  }
  Collected c;
  c.n = 0;
  KRT_Res r = KRT_ILSym_GetEntriesByPattern(argv[1], 1, Collect, &c);
  if (r == 1) r = 0;
  KRT_CMD_PRINT(io, "%s ...", argv[1]);
  if (c.n == 0) KRT_CMD_PRINT(io, " undefined\n");
  for (int i = 0; i < c.n; i++) {
    KRT_ILSym_Entry *e = c.e[i];
    KRT_CMD_PRINT(io, "\n  %s", e->name);
    KRT_CMD_PRINT(io, "\n  value 0x%lx", (unsigned long)e->address);
    KRT_CMD_PRINT(io, "  type 0x%x size %d\n", e->info, (int)e->size);
    if (e->qualifier != nullptr) KRT_CMD_PRINT(io, "  module %s\n", e->qualifier->name);
    KRT_IL_LoadedSegment *s = e->segment;
    if (s != nullptr) {
      KRT_CMD_PRINT(io, "  segment 0x%lx (%d:%s) at 0x%lx\n", (unsigned long)(uintptr_t)s, s->index, s->name,
                    (unsigned long)s->address);
      KRT_IL_LoadedFile *f = s->file;
      char *name = f ? FileName(f) : nullptr;
      if (f != nullptr)
        KRT_CMD_PRINT(io, "  file 0x%lx (%d:%s)\n", (unsigned long)(uintptr_t)f, f->seqNum, name ? name : "");
    }
  }
  if (r < 0) KRT_CMD_PRINT(io, " (res = %d)\n", r);
  Leave(took, &old);
  return r;
}

// The loader's error text without its last newline.
char *LoaderText() {
  char *t = KRT_IL_GetErrorMsg();
  if (t == nullptr) return const_cast<char *>("");
  size_t n = strlen(t);
  if (n > 0 && t[n - 1] == '\n') t[n - 1] = '\0';
  return t;
}

KRT_Res Load(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  KRT_sigset_t old;
  KRT_Res took = Enter(&old);
  if (took < 0) {
    KRT_CMD_PRINT(io, "Cannot lock loadstate (%d)\n", took);
    return took;
  }
  KRT_sigset_t all = AllSignals();
  KRT_Res r = 0;
  bool failed = false;
  int64_t offset = 0;
  int loaded = 0;
  for (int i = 1; i < argc && !failed; i++) {
    if (strcmp(argv[i], "-offset") == 0) {
      long v;
      if (i + 1 >= argc || !KRT_Cmd_ParseNumber(argv[i + 1], &v)) {
        KRT_CMD_PRINT(io, "Missing offset\n");
        r = -EINVAL;
        failed = true;
        break;
      }
      offset = v;
      i++;
      continue;
    }
    KRT_DataSource ds;
    r = KRT_DataSource_FromFileName(argv[i], offset, 1, nullptr, &ds, &all, KRT_WAKE_FOREVER);
    offset = 0;
    if (r < 0) {
      KRT_CMD_PRINT(io, "Cannot open %s\n", argv[i]);
      failed = true;
      break;
    }
    r = KRT_IL_Load(ds, 0, nullptr, KRT_Cmds_LibList(), nullptr, &all, KRT_WAKE_FOREVER);
    if (r < 0) {
      KRT_CMD_PRINT(io, "Cannot load %s (%d): %s\n", argv[i], -r, LoaderText());
      KRT_DataSource_Free(ds, &all, KRT_WAKE_FOREVER);
      failed = true;
      break;
    }
    loaded++;
  }
  if (!failed) {
    r = KRT_IL_CommitLoads(&all, KRT_WAKE_FOREVER);
    if (r < 0) {
      KRT_CMD_PRINT(io, "Cannot commit loads (%d): %s\n", -r, LoaderText());
      failed = true;
    }
  }
  if (failed) KRT_IL_AbortLoads(&all, KRT_WAKE_FOREVER);
  KRT_Cmds_ResetLibs();
  Leave(took, &old);
  return r;
}

KRT_Cmds_LibEntry *FindLib(const char *name) {
  for (KRT_Cmds_LibEntry *e = KRT_Cmds_libEntries; e != nullptr; e = e->next)
    if (strcmp(e->name, name) == 0) return e;
  return nullptr;
}

void DeleteLib(KRT_Cmds_LibEntry *victim) {
  KRT_Cmds_LibEntry **p = &KRT_Cmds_libEntries;
  while (*p != nullptr && *p != victim) p = &(*p)->next;
  if (*p == nullptr) return;
  *p = victim->next;
  KRT_sigset_t all = AllSignals();
  victim->lib->procs->Free(victim->lib, &all, KRT_WAKE_FOREVER);
}

KRT_Res Lib(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  KRT_sigset_t old;
  KRT_Res took = Enter(&old);
  if (took < 0) {
    KRT_CMD_PRINT(io, "Cannot lock loadstate (%d)\n", took);
    return took;
  }
  KRT_sigset_t all = AllSignals();
  bool deleting = false;
  KRT_Res r = 0;
  for (int i = 1; i < argc; i++) {
    const char *w = argv[i];
    if (strcmp(w, "-v") == 0 || strcmp(w, "-verbose") == 0) continue;
    if (strcmp(w, "-clear") == 0) {
      while (KRT_Cmds_libEntries != nullptr) DeleteLib(KRT_Cmds_libEntries);
      deleting = false;
      continue;
    }
    if (strcmp(w, "-delete") == 0) {
      deleting = true;
      continue;
    }
    if (strcmp(w, "-add") == 0) {
      deleting = false;
      continue;
    }
    if (w[0] == '-') {
      KRT_CMD_PRINT(io, "Bad flag %s\n", w);
      r = -EINVAL;
      break;
    }
    KRT_Cmds_LibEntry *e = FindLib(w);
    if (deleting) {
      if (e != nullptr) DeleteLib(e);
      continue;
    }
    if (e != nullptr) continue;
    KRT_DataSource ds;
    KRT_ILLib lib = nullptr;
    KRT_Res c = KRT_DataSource_FromFileName(w, 0, 0, nullptr, &ds, &all, KRT_WAKE_FOREVER);
    if (c >= 0) c = KRT_ILLibRanlib_Create(ds, &lib, 1, &all, KRT_WAKE_FOREVER);
    size_t n = strlen(w) + 1;
    auto *cell = c >= 0 ? static_cast<KRT_Cmds_LibEntry *>(KRT_MM_Alloc(sizeof(KRT_Cmds_LibEntry), 0, 1)) : nullptr;
    char *copy = cell ? static_cast<char *>(KRT_MM_Alloc(n, 1, 0)) : nullptr;
    if (copy == nullptr) {
      KRT_CMD_PRINT(io, "Cannot create library %s\n", w);
      r = c < 0 ? c : -ENOMEM;
      continue;
    }
    memcpy(copy, w, n);
    cell->name = copy;
    cell->lib = lib;
    cell->next = KRT_Cmds_libEntries;
    KRT_Cmds_libEntries = cell;
  }
  Leave(took, &old);
  return r;
}

}  // namespace

KRT_Res KRT_Cmds_LookupCallArg(const char *text, intptr_t *value, KRT_ILSym_Entry **entry) {
  bool deref = false;
  if (*text == '*') {
    deref = true;
    text++;
  }
  intptr_t v;
  if (*text >= '0' && *text <= '9') {
    long n;
    if (!KRT_Cmd_ParseNumber(text, &n)) return -EINVAL;
    v = n;
  } else if (*text == '!' || entry != nullptr) {
    const char *name = *text == '!' ? text + 1 : text;
    KRT_Res r;
    KRT_ILSym_Entry *e = LookupSymbol(name, &r);
    if (e == nullptr) return r < 0 ? r : -EINVAL;
    if (entry != nullptr) *entry = e;
    v = (intptr_t)e->address;
  } else {
    v = reinterpret_cast<intptr_t>(text);
    if (deref) {
      *value = (intptr_t)(unsigned char)*text;
      return 0;
    }
  }
  if (deref) v = *reinterpret_cast<const intptr_t *>(v);
  *value = v;
  return 0;
}

KRT_Res KRT_Cmds_LibLookup(KRT_ILSym_Entry *sym, KRT_DataSource *dsOut, uint32_t *tagOut, void **argOut,
                           const KRT_sigset_t *m, KRT_WakeTime w) {
  for (KRT_Cmds_LibEntry *e = KRT_Cmds_libEntries; e != nullptr; e = e->next) {
    KRT_Res r = e->lib->procs->Lookup(e->lib, sym, dsOut, tagOut, argOut, m, w);
    if (r != -ESRCH) return r;
  }
  return -ESRCH;
}

void KRT_Cmds_ResetLibs() {
  KRT_sigset_t all = AllSignals();
  for (KRT_Cmds_LibEntry *e = KRT_Cmds_libEntries; e != nullptr; e = e->next)
    e->lib->procs->Reset(e->lib, &all, KRT_WAKE_FOREVER);
}

KRT_ILLib *KRT_Cmds_LibList() {
  int n = 0;
  for (KRT_Cmds_LibEntry *e = KRT_Cmds_libEntries; e != nullptr; e = e->next) n++;
  if (n == 0) return nullptr;
  auto *list = static_cast<KRT_ILLib *>(KRT_MM_Alloc(((size_t)n + 1) * sizeof(KRT_ILLib), 0, 1));
  if (list == nullptr) return nullptr;
  int i = 0;
  for (KRT_Cmds_LibEntry *e = KRT_Cmds_libEntries; e != nullptr; e = e->next) list[i++] = e->lib;
  list[i] = nullptr;
  return list;
}

int KRT_Cmds1_Run(int, char **, void *, KRT_Base_AppEntry *) {
  KRT_Cmd_Register("db", Db, nullptr, kDbHelp);
  KRT_Cmd_Register("files", Files, nullptr, "files -- enumerate loaded files ");
  KRT_Cmd_Register("whatis", Whatis, nullptr, "whatis name -- print definitions of name ");
  KRT_Cmd_Register("call", Call, nullptr, "call proc [arg ...] -- call procedure");
  KRT_Cmd_Register("load", Load, nullptr, "load [[-offset bytes] filename] ... -- load object files");
  KRT_Cmd_Register("lib", Lib, nullptr, kLibHelp);
  return 0;
}
