/*
 * Has the host's dlopen map a shared object and turns the address ranges that appeared into
 * segments of loaded files. A load takes the checkpoint map, opens the file, then reads the map
 * again and compares; the checkpoint must come before the linker runs, or the new ranges would not
 * stand out. An export takes the same path with an empty checkpoint, so everything mapped counts
 * as new. The two maps, the current argument and the error text are static state with no lock of
 * their own here, so these operations must run one at a time. Setup has to open the map descriptor
 * before either one.
 */
#include "KRT_ILRdrDLOpen.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gc/gc.h>

#include "KRT_ILPvt.h"
#include "KRT_IO.h"
#include "KRT_ThCrSec.h"

uint32_t KRT_ILRdrDLOpenImpl_stat_GetPRMaps_count = 0;
uint32_t KRT_ILRdrDLOpenImpl_stat_GetPRMaps_growth = 0;
uint32_t KRT_ILRdrDLOpenImpl_stat_GetPRMaps_maxgrowth = 0;
uint32_t KRT_ILRdrDLOpenImpl_stat_GetPRMaps_mingrowth = 0;

namespace {

using Rec = KRT_ILRdrDLOpen_Rec;
using Map = KRT_ILRdrDLOpen_Map;

constexpr uint16_t kMachine = 62;  // EM_X86_64
// The top bit is private to SafeOpen, which strips it before the flags reach dlopen.
constexpr int kUniqueFlag = (int)0x80000000u;

// The entries live in the scratch zone, so nothing here frees them; a null array with count 0 is
// the empty map.
struct MapList {
  Map *e;
  int n;
};

// Stays -1 until Setup; afterwards it is kept open and rewound for each reading.
int mapsFD = -1;
// The map before the linker ran. Mapped also consults it to find out whether a file is in the
// process already.
MapList checkpoint{nullptr, 0};
MapList snapshot{nullptr, 0};
// Kept here for NewPlaceholder, which gets no argument from its caller.
void *currentArg = nullptr;
int placeholderCounter = 0;
// Sixteen bits bound the growth of a unique path to 32 characters, which with the terminator is
// the 33 SafeOpen reserves.
uint16_t uniqueCounter = 0;
const char *readerMsg = nullptr;  // the reader's own error text, or null
// A copy, because the string dlerror returns may be overwritten by a later call to the linker.
char dlErrorText[256];

// The library critical section for the length of one host call.
struct InLib {
  InLib() { KRT_ThCrSec_EnterLib(nullptr); }
  // A destructor is noexcept by default, and anything thrown out of ExitLib would then terminate
  // the process.
  ~InLib() noexcept(false) { KRT_ThCrSec_ExitLib(nullptr); }
};

// The linker takes its own lock; the collector must not stop a thread that
// holds it (its root scan takes the same lock).
struct NoCollection {
  NoCollection() { GC_disable(); }
  ~NoCollection() { GC_enable(); }
};

// Reads the whole map text into the scratch zone (null: the error is set).
char *ReadMapText() {
  size_t cap = 65536, len = 0;
  char *buf = static_cast<char *>(KRT_ILRdr_MallocTmp(cap));
  if (buf == nullptr) {
    KRT_ILRdr_SetNoMemError();
    return nullptr;
  }
  int err = 0;
  {
    InLib l;
    // errno is saved before the guard's destructor runs, since leaving the section may change it.
    if (lseek(mapsFD, 0, SEEK_SET) < 0) err = errno;
  }
  while (err == 0) {
    // At least 4096 bytes are kept free for each read: once fewer remain, 65536 becomes 131072 and
    // the text so far moves over.
    if (cap - len < 4096) {
      char *bigger = static_cast<char *>(KRT_ILRdr_MallocTmp(cap * 2));
      if (bigger == nullptr) {
        KRT_ILRdr_SetNoMemError();
        return nullptr;
      }
      memcpy(bigger, buf, len);
      buf = bigger;
      cap *= 2;
    }
    ssize_t n;
    {
      InLib l;
      // A short read is not the end of the map, which the kernel hands out in pieces; only a
      // result of 0 ends the loop. The byte held back is for the terminator.
      do n = read(mapsFD, buf + len, cap - len - 1);
      while (n < 0 && errno == EINTR);
      if (n < 0) err = errno;
    }
    if (n <= 0) break;
    len += (size_t)n;
  }
  if (err != 0) {
    KRT_ILRdr_SetError(EIO, 0, "Can't get memory map %d", err);
    return nullptr;
  }
  buf[len] = '\0';
  KRT_ILRdrDLOpenImpl_stat_GetPRMaps_count++;
  return buf;
}

// Parses the same text twice, first to count and then to store, so both passes agree on the
// number. On failure out is left untouched.
KRT_Res ReadMap(MapList *out) {
  char *text = ReadMapText();
  if (text == nullptr) return KRT_IL_GetERes();
  int n = KRT_ILRdrDLOpenImpl_ParseMaps(text, nullptr, 0);
  // The extra element keeps the request above zero bytes when no entry was found.
  Map *e = static_cast<Map *>(KRT_ILRdr_MallocTmp(sizeof(Map) * (size_t)(n + 1)));
  if (e == nullptr) {
    KRT_ILRdr_SetNoMemError();
    return -ENOMEM;
  }
  out->n = KRT_ILRdrDLOpenImpl_ParseMaps(text, e, n);
  out->e = e;
  return 0;
}

// Later tests override earlier ones: r-x (0x05) is first rdata, then text; rw- (0x06) from a file
// becomes data, and without a file bss. With rwx (0x07) the data or bss name stays and only the
// exec flag is added. A mapping without permissions remains "other" with an empty name.
void SegmentKind(uint32_t mf, bool anonymous, const char **name, int32_t *index, uint8_t *flags) {
  *name = "";
  *index = KRT_IL_SegIndex_other;
  *flags = 0;
  if (mf & 0x04) {
    *name = KRT_IL_SegName_rdata;
    *index = KRT_IL_SegIndex_rdata;
    *flags |= KRT_IL_SegFlag_read;
  }
  if (mf & 0x02) {
    bool bss = (mf & 0x30) != 0 || anonymous;
    *name = bss ? KRT_IL_SegName_bss : KRT_IL_SegName_data;
    *index = bss ? KRT_IL_SegIndex_bss : KRT_IL_SegIndex_data;
    *flags |= KRT_IL_SegFlag_write | KRT_IL_SegFlag_traced;
  }
  if (mf & 0x01) {
    *flags |= KRT_IL_SegFlag_exec;
    if (!(mf & 0x02)) {
      *name = KRT_IL_SegName_text;
      *index = KRT_IL_SegIndex_text;
    }
  }
}

// Searches only from the given file towards newer ones, so mappings never go to files of earlier
// loads. The reader is compared before the record is used, because another reader's readerData has
// a different layout.
KRT_IL_LoadedFile *OwnerOf(KRT_IL_LoadedFile *from, dev_t dev, ino_t ino) {
  for (KRT_IL_LoadedFile *f = from; f != nullptr; f = f->newer) {
    Rec *r = static_cast<Rec *>(f->readerData);
    if (f->reader == &KRT_ILRdrDLOpenImpl_reader && r != nullptr && r->st.st_dev == dev && r->st.st_ino == ino)
      return f;
  }
  return nullptr;
}

KRT_IL_LoadedFile *NewPlaceholder(dev_t dev, ino_t ino) {
  char name[32];
  snprintf(name, sizeof name, "KRT_%d.lib", ++placeholderCounter);
  KRT_DataSource ds;
  if (KRT_DataSource_FromMem(name, nullptr, 0, &ds) < 0) {
    KRT_ILRdr_SetNoMemError();
    return nullptr;
  }
  Rec *rec = static_cast<Rec *>(KRT_ILRdr_Malloc(sizeof(Rec)));
  if (rec == nullptr) {
    KRT_ILRdr_SetNoMemError();
    return nullptr;
  }
  // Device and inode are what OwnerOf compares, so further mappings of the same file in this load
  // join this placeholder.
  rec->st.st_dev = dev;
  rec->st.st_ino = ino;
  KRT_IL_LoadedFile *f = KRT_ILRdr_CreateAndLinkLoadedFile(ds, &KRT_ILRdrDLOpenImpl_reader, currentArg);
  if (f != nullptr) f->readerData = rec;
  return f;
}

// Turns every mapping that the map read now has and the checkpoint had not
// (or the part by which one grew) into a segment.
KRT_Res ProcessNewFiles(KRT_DataSource ds, const struct stat *st, void *handle) {
  KRT_Res r = ReadMap(&snapshot);
  if (r < 0) return r;
  Rec *rec = static_cast<Rec *>(KRT_ILRdr_Malloc(sizeof(Rec)));
  if (rec == nullptr) {
    KRT_ILRdr_SetNoMemError();
    return -ENOMEM;
  }
  rec->handle = handle;
  // Must be the status of the file really mapped (the private copy if one was made), or its
  // mappings would go to a placeholder.
  rec->st = *st;
  // Linked before the loop, because OwnerOf starts its search at this file.
  KRT_IL_LoadedFile *file = KRT_ILRdr_CreateAndLinkLoadedFile(ds, &KRT_ILRdrDLOpenImpl_reader, currentArg);
  if (file == nullptr) return KRT_IL_GetERes() < 0 ? KRT_IL_GetERes() : -ENOMEM;
  file->readerData = rec;
  int last = -1, matched = 0;
  for (int i = 0; i < snapshot.n; i++) {
    const Map &m = snapshot.e[i];
    const Map *old = nullptr;
    // Both maps are in address order, so the search resumes after the last match and usually hits
    // at once; with three entries and last = 1 it tries 2, 0, 1. An empty checkpoint ends the loop
    // before the modulo could divide by zero.
    for (int k = 0; matched < checkpoint.n && k < checkpoint.n; k++) {
      int idx = (last + 1 + k) % checkpoint.n;
      if (checkpoint.e[idx].address == m.address) {
        old = &checkpoint.e[idx];
        last = idx;
        matched++;
        break;
      }
    }
    uintptr_t start = m.address, end = m.address + m.size;
    if (old != nullptr) {
      // Only growth at the upper end is new: 0x1000 bytes at 0x5000 that are now 0x3000 give a
      // segment at 0x6000 of length 0x2000, with the file offset advanced by 0x1000.
      if (m.size <= old->size) continue;
      start = old->address + old->size;
    }
    bool anonymous = m.ino == 0;
    const char *name;
    int32_t index;
    uint8_t flags;
    SegmentKind(m.flags, anonymous, &name, &index, &flags);
    // Every mapping without an inode gets the pair 0, 0, so all anonymous ranges of one load share
    // a single placeholder.
    dev_t dev = anonymous ? 0 : m.dev;
    ino_t ino = anonymous ? 0 : m.ino;
    KRT_IL_LoadedFile *owner = OwnerOf(file, dev, ino);
    if (owner == nullptr) owner = NewPlaceholder(dev, ino);
    if (owner == nullptr) return KRT_IL_GetERes() < 0 ? KRT_IL_GetERes() : -ENOMEM;
    uintptr_t len = end - start;
    // The limit is a multiple of 4096; a longer mapping is recorded with its first part only.
    if (len > 0xFFFFF000u) len = 0xFFFFF000u;  // segment lengths are 32 bits
    uint64_t offset = m.offset + (start - m.address);
    if (KRT_ILRdr_AllocSegmentAt(owner, name, index, flags, (uint32_t)len, (uint32_t)offset, start) == nullptr)
      return KRT_IL_GetERes() < 0 ? KRT_IL_GetERes() : -ENOMEM;
  }
  return 0;
}

// Answers from the checkpoint, so it is meaningful only after Snapshot(false).
bool Mapped(dev_t dev, ino_t ino) {
  for (int i = 0; i < checkpoint.n; i++)
    if (checkpoint.e[i].ino == ino && checkpoint.e[i].dev == dev) return true;
  return false;
}

// A private copy of the file open at lfd, for a second load of an object the
// process maps already: the host's linker matches objects by device and
// inode, so only a new file gives a new copy.  Answers the host descriptor
// of the copy or -1.
int PrivateCopy(int32_t lfd, const char *path) {
  const char *base = strrchr(path, '/');
  int mfd;
  {
    InLib l;
    mfd = memfd_create(base ? base + 1 : path, MFD_CLOEXEC);
  }
  if (mfd < 0) return -1;
  int64_t off;
  // SafeOpen has already read the header through this descriptor, so the copy must start from the
  // beginning again.
  KRT_IO_LSeek(lfd, 0, SEEK_SET, &off, nullptr, KRT_WAKE_FOREVER);
  char buf[8192];
  for (;;) {
    KRT_Res n = KRT_IO_Read(lfd, buf, sizeof buf, nullptr, KRT_WAKE_FOREVER);
    if (n == 0) break;
    bool ok = n > 0;
    // write may take only part of the data, so it is repeated from where it stopped. A read error
    // skips the loop and goes to the cleanup below.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w;
      {
        InLib l;
        w = write(mfd, buf + done, (size_t)(n - done));
      }
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) {
      InLib l;
      close(mfd);
      return -1;
    }
  }
  return mfd;
}

// Whether the file holds its program header table and the file part of
// every loadable segment.  The host's linker maps segments without looking
// at the file's length and faults on a short file while holding its own
// lock, which no later thread creation would get again.
bool SegmentsInFile(int hfd, off_t size) {
  Elf64_Ehdr eh;
  // pread leaves the file position alone, so reads through the other descriptor are not disturbed.
  InLib l;
  if (pread(hfd, &eh, sizeof eh, 0) != (ssize_t)sizeof eh) return false;
  // The 64-bit little-endian structures do not fit other formats; these are passed on for the
  // linker to judge.
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) return true;
  if (eh.e_phentsize != sizeof(Elf64_Phdr)) return false;
  uint64_t fileSize = (uint64_t)size;
  // Testing the offset first keeps the subtraction from wrapping. With a file of 1000 bytes and a
  // table at 64, 20 headers of 56 bytes need 1120, more than the 936 left, and the file is
  // refused.
  if (eh.e_phoff > fileSize || (uint64_t)eh.e_phnum * sizeof(Elf64_Phdr) > fileSize - eh.e_phoff) return false;
  for (unsigned i = 0; i < eh.e_phnum; i++) {
    Elf64_Phdr ph;
    if (pread(hfd, &ph, sizeof ph, (off_t)(eh.e_phoff + i * sizeof ph)) != (ssize_t)sizeof ph) return false;
    // p_memsz may exceed the file, since the linker fills that part with zeros; only p_filesz must
    // be present.
    if (ph.p_type == PT_LOAD && (ph.p_offset > fileSize || ph.p_filesz > fileSize - ph.p_offset)) return false;
  }
  return true;
}

// Opens path through the host's linker (null: the running program).  A flag
// with the top bit asks for a unique path name.  Fills st with the status of
// what was opened.
void *SafeOpen(const char *path, int flags, struct stat *st) {
  readerMsg = nullptr;
  dlErrorText[0] = '\0';
  bool unique = (flags & kUniqueFlag) != 0;
  flags &= ~kUniqueFlag;
  // st is not written on this path; Export fills it itself.
  if (path == nullptr) {
    void *h;
    {
      // Declared before the InLib guard and so destroyed after it: collection resumes only once
      // the critical section is left.
      NoCollection nc;
      InLib l;
      h = dlopen(nullptr, flags);
      if (h == nullptr) {
        const char *e = dlerror();
        snprintf(dlErrorText, sizeof dlErrorText, "%s", e ? e : "");
      }
    }
    return h;
  }
  KRT_Res lfd = KRT_IO_Open(path, O_RDONLY, 0, nullptr, KRT_WAKE_FOREVER);
  if (lfd < 0) {
    snprintf(dlErrorText, sizeof dlErrorText, "%s", strerror(-lfd));
    return nullptr;
  }
  unsigned char head[52];
  size_t got = 0;
  while (got < sizeof head) {
    KRT_Res n = KRT_IO_Read(lfd, head + got, sizeof head - got, nullptr, KRT_WAKE_FOREVER);
    if (n <= 0) break;
    got += (size_t)n;
  }
  uint16_t machine = 0;
  // Byte 5 gives the byte order and bytes 18 and 19 the machine: 62, 0 in little-endian order
  // reads as 62. With fewer than 20 bytes the machine stays 0 and is refused.
  if (got >= 20) machine = head[5] == 2 ? (uint16_t)((head[18] << 8) | head[19]) : (uint16_t)(head[18] | (head[19] << 8));
  if (got < sizeof head || memcmp(head, "\177ELF", 4) != 0 || machine != kMachine) {
    readerMsg = "file format error";
    KRT_IO_Close(lfd, nullptr, KRT_WAKE_FOREVER);
    return nullptr;
  }
  int hfd = KRT_IOGblUFS_HostFDForFD(lfd);
  int statErr = 0;
  {
    InLib l;
    if (fstat(hfd, st) < 0) statErr = errno;
  }
  if (statErr != 0) {
    KRT_IO_Close(lfd, nullptr, KRT_WAKE_FOREVER);
    KRT_ILRdr_SetError(EIO, 0, "Can't fstat");
    readerMsg = "Can't fstat";
    return nullptr;
  }
  if (!SegmentsInFile(hfd, st->st_size)) {
    readerMsg = "file format error";
    KRT_IO_Close(lfd, nullptr, KRT_WAKE_FOREVER);
    return nullptr;
  }
  char fdPath[64];
  const char *openPath = path;
  int mfd = -1;
  if (Mapped(st->st_dev, st->st_ino)) {
    mfd = PrivateCopy(lfd, path);
    if (mfd < 0) {
      KRT_IO_Close(lfd, nullptr, KRT_WAKE_FOREVER);
      readerMsg = "can't make a private copy";
      return nullptr;
    }
    {
      InLib l;
      // The copy has its own device and inode, and ProcessNewFiles must look for those.
      fstat(mfd, st);
    }
    snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", mfd);
    openPath = fdPath;
  }
  size_t bufLen = strlen(openPath) + 33;
  char *uniquePath = static_cast<char *>(KRT_ILRdr_MallocTmp(bufLen));
  // UniquePath refuses a path without "/", so dlopen, which searches the library directories for
  // such names, never gets one from here.
  if (unique) {
    if (uniquePath == nullptr ||
        KRT_ILRdrDLOpenImpl_UniquePath(openPath, uniqueCounter++, uniquePath, bufLen) < 0) {
      readerMsg = "unique filename error";
      if (mfd >= 0) {
        InLib l;
        close(mfd);
      }
      KRT_IO_Close(lfd, nullptr, KRT_WAKE_FOREVER);
      return nullptr;
    }
    openPath = uniquePath;
  }
  void *h;
  {
    // Initialisers of the loaded objects run inside dlopen, hence with collection off and the
    // critical section held.
    NoCollection nc;
    InLib l;
    h = dlopen(openPath, flags);
    if (h == nullptr) {
      const char *e = dlerror();
      snprintf(dlErrorText, sizeof dlErrorText, "%s", e ? e : "");
    }
    // The descriptor had to stay open until here because the path names it; the mappings keep the
    // copy alive from now on.
    if (mfd >= 0) close(mfd);
  }
  KRT_IO_Close(lfd, nullptr, KRT_WAKE_FOREVER);
  return h;
}

const char *ErrorText() { return readerMsg ? readerMsg : dlErrorText; }

void CloseHandle(void *h) {
  if (h == nullptr) return;
  NoCollection nc;
  InLib l;
  dlclose(h);
}

void Free(KRT_ILRdr) { KRT_PANIC("KRT_ILRdrDLOpenImpl", "attempt to free the DLOpen reader"); }
uint32_t GetID(KRT_ILRdr) { return KRT_ILRdr_idDLOpenSunELF; }

// Both lists are dropped first, as their arrays are scratch memory of an earlier operation.
KRT_Res Snapshot(bool empty) {
  checkpoint = MapList{nullptr, 0};
  snapshot = MapList{nullptr, 0};
  if (empty) return 0;
  return ReadMap(&checkpoint);
}

KRT_Res Load(KRT_ILRdr, KRT_DataSource ds, void *arg, KRT_ILSym_Entry *demanded, KRT_ILLib *,
             const KRT_sigset_t *, KRT_WakeTime) {
  // The export gives segments to what is mapped already; a load records only additions to that.
  if (KRT_IL_GetExportLoadedFile() == nullptr) {
    KRT_ILRdr_SetError(EINVAL, 1, "Internal error -- load before export");
    return -EINVAL;
  }
  if (demanded != nullptr) {
    KRT_ILRdr_SetError(ENOSYS, 0, "DLOpen load by demanded sym not supported");
    return -ENOSYS;
  }
  // The first call only asks for the length, the second fills the buffer.
  KRT_Res n = KRT_DataSource_GetName(ds, nullptr, 0, nullptr);
  char *name = n >= 0 ? static_cast<char *>(KRT_ILRdr_MallocTmp((size_t)n + 1)) : nullptr;
  if (name == nullptr) {
    KRT_ILRdr_SetError(EINVAL, 1, "Can't get obj file name");
    return -EINVAL;
  }
  KRT_DataSource_GetName(ds, name, (size_t)n + 1, nullptr);
  name[n] = '\0';
  currentArg = arg;
  // Whatever else gets mapped between this reading and the next, such as a growing heap, also
  // becomes a segment.
  KRT_Res r = Snapshot(false);
  if (r < 0) return r;
  struct stat st;
  memset(&st, 0, sizeof st);
  // RTLD_NOW makes unresolved functions fail the load here instead of at their first call;
  // RTLD_GLOBAL offers the symbols to objects loaded later.
  void *h = SafeOpen(name, kUniqueFlag | RTLD_NOW | RTLD_GLOBAL, &st);
  if (h == nullptr) {
    KRT_ILRdr_SetError(EINVAL, 0, "Cannot load %s (%s)", name, ErrorText());
    return -EINVAL;
  }
  r = ProcessNewFiles(ds, &st, h);
  // A load that fails once the linker has mapped the library closes it again,
  // so that nothing of it stays in the process.
  if (r < 0) CloseHandle(h);
  return r;
}

KRT_Res Export(KRT_ILRdr, KRT_DataSource ds, int, void *arg, const KRT_sigset_t *, KRT_WakeTime) {
  // A repeated export succeeds without doing anything.
  if (KRT_IL_GetExportLoadedFile() != nullptr) return 0;
  currentArg = arg;
  KRT_Res r = Snapshot(true);
  if (r < 0) return r;
  char *name = KRT_DataSource_GetCopyOfName(ds);
  struct stat st;
  memset(&st, 0, sizeof st);
  void *h = SafeOpen(nullptr, RTLD_LAZY, &st);
  if (h == nullptr) {
    KRT_ILRdr_SetError(EINVAL, 0, "Bad format for export symbol file %s (%s)", name ? name : "", ErrorText());
    return -EINVAL;
  }
  int err = 0;
  {
    InLib l;
    // Device and inode of the program's file let its own mappings join the exported file instead
    // of a placeholder.
    if (name == nullptr || stat(name, &st) < 0) err = errno ? errno : ENOENT;
  }
  if (err != 0) {
    KRT_ILRdr_SetError(EIO, 0, "Can't stat %s", name ? name : "");
    return -EIO;
  }
  return ProcessNewFiles(ds, &st, h);
}

KRT_Res Commit(KRT_ILRdr, KRT_IL_LoadedFile *, const KRT_sigset_t *, KRT_WakeTime) {
  KRT_ILRdr_ClearError();
  return 0;
}

KRT_Res Abort(KRT_ILRdr, KRT_IL_LoadedFile *f, const KRT_sigset_t *, KRT_WakeTime) {
  Rec *rec = static_cast<Rec *>(f->readerData);
  if (rec != nullptr && rec->handle != nullptr) {
    CloseHandle(rec->handle);
    // Cleared so that a second abort does not close the handle again.
    rec->handle = nullptr;
  }
  return 0;
}

KRT_Res GetEntries(KRT_ILRdr, KRT_IL_LoadedFile *f, const char *pattern, int caseSensitive,
                   KRT_ILSym_EnumProc proc, void *context) {
  // dlsym finds exact names only, so patterns and caseless lookups are refused. Otherwise proc is
  // called at most once, and its result is returned.
  if (!caseSensitive || strchr(pattern, '*') != nullptr) return -ENOSYS;
  Rec *rec = static_cast<Rec *>(f->readerData);
  if (rec == nullptr) return -EINVAL;
  if (rec->handle == nullptr) return 0;
  void *addr;
  {
    InLib l;
    addr = dlsym(rec->handle, pattern);
  }
  if (addr == nullptr) return 0;
  size_t n = strlen(pattern) + 1;
  auto *e = static_cast<KRT_ILSym_Entry *>(KRT_ILRdr_Malloc(sizeof(KRT_ILSym_Entry)));
  char *name = static_cast<char *>(KRT_ILRdr_Malloc(n));
  if (e == nullptr || name == nullptr) return -ENOMEM;
  memcpy(name, pattern, n);
  // dlsym also searches the libraries this one depends on, so the address may lie in another file
  // and its segment is looked up by address. Without a segment the entry is marked undefined and
  // put in the absolute segment.
  KRT_IL_LoadedSegment *seg = KRT_IL_GetLoadedSegmentFromAddress(reinterpret_cast<uintptr_t>(addr));
  e->info = KRT_ILSym_defined | KRT_ILSym_global | (seg ? KRT_ILSym_reloc : KRT_ILSym_undef);
  e->name = name;
  e->address = reinterpret_cast<uintptr_t>(addr);
  e->segment = seg ? seg : f->absSegment;
  e->hash = KRT_ILSym_Hash(name);
  e->height = 1;
  return proc(e, context);
}

const KRT_ILRdr_Procs procs = {Free, GetID, Load, Export, Commit, Abort, GetEntries};

}  // namespace

// OwnerOf recognises this reader's files by the address of this object.
KRT_ILRdr_Rep KRT_ILRdrDLOpenImpl_reader = {&procs};

KRT_Res KRT_ILRdrDLOpenImpl_UniquePath(const char *path, uint32_t counter, char *buf, size_t bufLen) {
  size_t len = strlen(path);
  if (len >= 991) return -ENAMETOOLONG;
  if (buf == nullptr || bufLen < len + 33) return -EFAULT;
  const char *slash = strrchr(path, '/');
  if (slash == nullptr) return -EINVAL;
  size_t dir = (size_t)(slash - path) + 1;
  memcpy(buf, path, dir);
  size_t k = dir;
  // Counter 5 (binary 101) turns "/a/b.so" into "/a/.//./b.so", and 0 leaves it unchanged. Extra
  // slashes and "./" do not alter which file is named.
  for (uint32_t c = counter; c != 0; c >>= 1) {
    if (c & 1) {
      buf[k++] = '.';
      buf[k++] = '/';
    } else {
      buf[k++] = '/';
    }
  }
  // Copies the base name with its terminator: for "/a/b.so" that is 7 - 3 + 1 = 5 bytes.
  memcpy(buf + k, slash + 1, len - dir + 1);
  return 0;
}

// "00400000-00452000 r-xp 00002000 08:02 173521" gives address 0x400000, size 0x52000, offset
// 0x2000, flags 0x05, device 8:2 and inode 173521. Malformed lines and empty ranges are skipped
// without being counted.
int KRT_ILRdrDLOpenImpl_ParseMaps(const char *text, KRT_ILRdrDLOpen_Map *out, int capacity) {
  int n = 0;
  for (const char *p = text; *p != '\0';) {
    const char *eol = strchr(p, '\n');
    if (eol == nullptr) eol = p + strlen(p);
    char *q;
    unsigned long lo = strtoul(p, &q, 16);
    bool ok = *q == '-';
    unsigned long hi = ok ? strtoul(q + 1, &q, 16) : 0;
    char perms[5] = {0};
    if (ok && *q == ' ' && q + 5 <= eol) {
      memcpy(perms, q + 1, 4);
      q += 5;
    } else {
      ok = false;
    }
    unsigned long long off = ok ? strtoull(q, &q, 16) : 0;
    unsigned long major = ok ? strtoul(q, &q, 16) : 0;
    ok = ok && *q == ':';
    unsigned long minor = ok ? strtoul(q + 1, &q, 16) : 0;
    // The inode is the one decimal number; the others are hexadecimal.
    unsigned long long ino = ok ? strtoull(q, &q, 10) : 0;
    if (ok && hi > lo) {
      if (out == nullptr || n < capacity) {
        if (out != nullptr) {
          while (q < eol && *q == ' ') q++;
          uint32_t flags = 0;
          if (perms[0] == 'r') flags |= 0x04;
          if (perms[1] == 'w') flags |= 0x02;
          if (perms[2] == 'x') flags |= 0x01;
          if (perms[3] == 's') flags |= 0x08;
          size_t rest = (size_t)(eol - q);
          if (rest >= 6 && strncmp(q, "[heap]", 6) == 0) flags |= 0x10;
          // The missing bracket is deliberate in effect: "[stack:123]" matches as well as
          // "[stack]".
          if (rest >= 6 && strncmp(q, "[stack", 6) == 0) flags |= 0x20;
          out[n] = Map{lo, hi - lo, off, flags, makedev(major, minor), (ino_t)ino};
        }
        n++;
      }
    }
    // A last line without a newline ends at the terminator, which stops the loop.
    p = *eol ? eol + 1 : eol;
  }
  return n;
}

KRT_Res KRT_ILRdrDLOpenImpl_Setup() {
  KRT_ILRdrGlue_exportRdrID = KRT_ILRdr_idDLOpenSunELF;
  // A repeated call keeps the descriptor already open.
  if (mapsFD >= 0) return 0;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  mapsFD = fd;
  return 0;
}

KRT_Res KRT_ILRdrDLOpenImpl_Run() { return KRT_ILRdr_RegisterReader(&KRT_ILRdrDLOpenImpl_reader); }
