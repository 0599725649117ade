// Numbers from text, random numbers, memory, at-exit procedures, exit, the
// per-thread environment and system.
#include <cstring>

#include "KRT_Emu.h"
#include "KRT_Exec.h"
#include "KRT_MM.h"
#include "KRT_Sig.h"
#include "KRT_ThData.h"

// Gives emulated programs C library calls whose random seed, at-exit list and environment live in
// records fetched through KRT_EmuData_RGet and KRT_EmuData_IGet. The environment is an array of
// "NAME=value" pointers kept sorted by name, so lookups can use binary search. KRT__environ fills
// the record on first use and must run before KRT_lookupenv reads it. Changes go through
// EnvChange, which copies the array before the first write and then edits that copy in place.
extern char **environ;

namespace {
KRT_Th_ML envSortLock;  // the first sorting of the host's environment

inline bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int DigitOf(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Larger than any base up to 36, so the digit loop in KRT_strtoul stops here, also at the
  // terminating zero byte.
  return 99;
}

// Compares the names of two "NAME=value" strings byte by byte as unsigned
// values; a name that is a prefix of another sorts first.
int CompareNames(const char *a, const char *b) {
  for (;; a++, b++) {
    // Treating '=' as the end lets a bare name match its entry: "A" equals "A=1", and "A=y" sorts
    // before "A1=x" because 0 is less than '1'.
    int ca = (*a == '=' ? 0 : (unsigned char)*a);
    int cb = (*b == '=' ? 0 : (unsigned char)*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// Quicksort that swaps pointers in place; the strings themselves stay where they are.
void SortNames(char **v, int lo, int hi) {  // [lo, hi]
  while (lo < hi) {
    char *pivot = v[lo + (hi - lo) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (CompareNames(v[i], pivot) < 0) i++;
      while (CompareNames(v[j], pivot) > 0) j--;
      if (i <= j) {
        char *t = v[i];
        v[i] = v[j];
        v[j] = t;
        i++;
        j--;
      }
    }
    // Recursing into the smaller part and looping on the larger keeps the stack depth logarithmic,
    // even for badly split input.
    if (j - lo < hi - i) {
      SortNames(v, lo, j);
      lo = i;
    } else {
      SortNames(v, i, hi);
      hi = j;
    }
  }
}

char *CopyString(const char *s) {
  size_t n = strlen(s) + 1;
  char *c = static_cast<char *>(KRT_MM_Alloc(n, 1, 0));
  if (c) memcpy(c, s, n);
  return c;
}

// A new cleared array of capacity entries plus the terminator, holding the
// first count entries of old.
char **NewEnvArray(char **old, int count, int capacity) {
  auto **v = static_cast<char **>(KRT_MM_Alloc(((size_t)capacity + 1) * sizeof(char *), 0, 1));
  // Copies pointers, not strings, so the old and new arrays share their entries.
  if (v && count > 0) memcpy(v, old, (size_t)count * sizeof(char *));
  return v;
}

KRT_Res EnvChange(const char *string, bool removeOnly) {
  KRT_EmuData_IData *d = KRT_EmuData_IGet();
  if (d == nullptr || string == nullptr) return -1;
  if (KRT__environ() == nullptr) return -1;
  bool hasValue = !removeOnly && strchr(string, '=') != nullptr;
  KRT_EmuMaskAll masked;
  int i = KRT_lookupenv(d, string);
  // Removing a missing name succeeds before the array is copied.
  if (i < 0 && !hasValue) return 0;
  // An array not owned by this record may be in use elsewhere, so it is replaced by a copy before
  // the first write. The order is unchanged, so i stays valid.
  if (!d->owned) {
    char **v = NewEnvArray(d->environ, d->count, d->count + 16);
    if (v == nullptr) return -1;
    d->environ = v;
    d->capacity = d->count + 16;
    d->owned = 1;
  }
  if (i >= 0 && hasValue) {
    char *c = CopyString(string);
    if (c == nullptr) return -1;
    d->environ[i] = c;
  } else if (i >= 0) {
    memmove(&d->environ[i], &d->environ[i + 1], (size_t)(d->count - i - 1) * sizeof(char *));
    d->count--;
    d->environ[d->count] = nullptr;
  } else {
    // Undoes the encoding of KRT_lookupenv: -1 means insert at 0, -3 at 2.
    int at = ~i;
    char *c = CopyString(string);
    if (c == nullptr) return -1;
    if (d->count >= d->capacity) {
      // Grows by at least 16 and doubles above that: 10 entries give 26, 100 give 200.
      int cap = d->count * 2 > d->count + 16 ? d->count * 2 : d->count + 16;
      char **v = NewEnvArray(d->environ, d->count, cap);
      if (v == nullptr) return -1;
      d->environ = v;
      d->capacity = cap;
    }
    // The extra one in the length moves the null terminator too; it fits because the array has
    // capacity + 1 slots.
    memmove(&d->environ[at + 1], &d->environ[at], (size_t)(d->count - at + 1) * sizeof(char *));
    d->environ[at] = c;
    d->count++;
  }
  return 0;
}
}  // namespace

// ---- numbers from text ----

uint32_t KRT_strtoul(const char *text, char **end, int base) {
  const char *p = text;
  while (IsSpace((unsigned char)*p)) p++;
  if (base == 0) {
    // The prefix is skipped for base 0 alone; with base 16, "0x1F" yields 0 and stops at the x.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      base = 16;
      p += 2;
    } else if (p[0] == '0') {
      base = 8;
    } else {
      base = 10;
    }
  }
  uint32_t v = 0;
  for (int d; (d = DigitOf((unsigned char)*p)) < base; p++) v = v * (uint32_t)base + (uint32_t)d;
  if (end) *end = const_cast<char *>(p);
  return v;
}

int32_t KRT_strtol(const char *text, char **end, int base) {
  const char *p = text;
  while (IsSpace((unsigned char)*p)) p++;
  bool neg = false;
  if (*p == '-') {
    neg = true;
    p++;
  }
  uint32_t u = KRT_strtoul(p, end, base);
  if (!neg) return u > 2147483647u ? 2147483647 : (int32_t)u;
  // The magnitude 2147483648 has no positive int32_t form, so it gets its result here instead of
  // by negation; larger ones are clamped to the same value.
  return u > 2147483647u ? INT32_MIN : -(int32_t)u;
}

int32_t KRT_atoi(const char *text) { return KRT_strtol(text, nullptr, 10); }
int32_t KRT_atol(const char *text) { return KRT_strtol(text, nullptr, 10); }

// ---- random numbers ----

void KRT_srand(uint32_t seed) {
  KRT_EmuData_RData *r = KRT_EmuData_RGet();
  if (r) r->randSeed = seed;
}

int KRT_rand() {
  KRT_EmuData_RData *r = KRT_EmuData_RGet();
  if (r == nullptr) {
    KRT_ThErrno_Set(ENOMEM);
    return 0;
  }
  // Seed 0 counts as 1, so an unseeded thread and KRT_srand(1) give the same sequence: 1103527590
  // >> 16 makes the first number 16838.
  uint32_t s = r->randSeed == 0 ? 1 : r->randSeed;
  s = s * 1103515245u + 12345u;
  r->randSeed = s;
  return (int)((s >> 16) & 32767);
}

// ---- memory ----

void *KRT_malloc(size_t n) { return KRT_MM_Alloc(n, 0, 0); }
void *KRT_calloc(size_t n, size_t m) {
  // Dividing avoids the overflow that n * m could hit; m is tested first because it is the
  // divisor.
  if (m != 0 && n > SIZE_MAX / m) return nullptr;
  return KRT_MM_Alloc(n * m, 0, 1);
}
void *KRT_realloc(void *p, size_t n) { return KRT_MM_Realloc(p, n); }
void KRT_free(void *p) { KRT_MM_Free(p); }

// ---- program control ----

void KRT_abort() {
  KRT_Th_Trap(KRT_Sig_ABRT);
  // A handler that resumes the trap: the thread still ends.
  KRT_Th_Exit(KRT_Sig_ABRT, nullptr);
}

int KRT_atexit(KRT_EmuData_AtexitProc proc) {
  KRT_EmuData_RData *r = KRT_EmuData_RGet();
  if (r == nullptr) {
    KRT_ThErrno_Set(ENOMEM);
    return -1;
  }
  // No capacity is stored: a count that is a multiple of 16 means the array is full or absent. At
  // 16 procedures, room for 32 is allocated.
  if (r->atexitCount % 16 == 0) {
    auto *v = static_cast<KRT_EmuData_AtexitProc *>(
        KRT_MM_Alloc(((size_t)r->atexitCount + 16) * sizeof(KRT_EmuData_AtexitProc), 0, 1));
    if (v == nullptr) {
      KRT_ThErrno_Set(ENOMEM);
      return -1;
    }
    if (r->atexitCount > 0) memcpy(v, r->atexitProcs, (size_t)r->atexitCount * sizeof *v);
    r->atexitProcs = v;
  }
  r->atexitProcs[r->atexitCount++] = proc;
  return 0;
}

// Runs the thread's at-exit procedures, newest first, at its exit.
void KRT_EmuAstdlib_AtexitCleanup() {
  KRT_EmuData_RData *r = KRT_EmuData_RGetOf(KRT_Th_CurrThread());
  if (r == nullptr) return;
  KRT_EmuMaskAll masked;
  int n = r->atexitCount;
  KRT_EmuData_AtexitProc *v = r->atexitProcs;
  // The list is detached before it runs, so a procedure that calls KRT_atexit starts a new array
  // and leaves v and n untouched.
  r->atexitCount = 0;
  r->atexitProcs = nullptr;
  for (int i = n - 1; i >= 0; i--)
    if (v[i]) v[i]();
}

// Keeps the low eight bits and puts them in the second byte, as in a wait status: 3 becomes 768,
// 256 becomes 0.
void KRT_exit(int status) { KRT_Th_Exit((status & 255) * 256, nullptr); }

int KRT_system(const char *command) {
  if (command == nullptr) return 0;
  return KRT_Exec_System(command);
}

// ---- environment ----

int KRT_lookupenv(KRT_EmuData_IData *record, const char *name) {
  int lo = 0, hi = record->count;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    int c = CompareNames(name, record->environ[mid]);
    if (c == 0) return mid;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  // The complement of the insertion point is negative even for position 0, so it can't be mistaken
  // for an index.
  return ~lo;
}

char **KRT__environ() {
  KRT_EmuData_IData *d = KRT_EmuData_IGet();
  if (d == nullptr) return nullptr;
  if (d->environ != nullptr) return d->environ;
  KRT_EmuMaskAll masked;
  KRT_Th_ML_Acquire(&envSortLock);
  if (d->environ == nullptr) {
    static char *empty[1] = {nullptr};
    char **v = environ ? environ : empty;
    int n = 0;
    while (v[n]) n++;
    // Sorts the host's own array in place, hence the lock.
    if (n > 1) SortNames(v, 0, n - 1);
    d->count = d->capacity = n;
    d->owned = 0;
    // Stored last, since a non-null environ is what marks the record as filled and lets later
    // calls return early.
    __atomic_store_n(&d->environ, v, __ATOMIC_RELEASE);
  }
  KRT_Th_ML_Release(&envSortLock);
  return d->environ;
}

char *KRT_getenv(const char *name) {
  if (name == nullptr) return nullptr;
  KRT_EmuData_IData *d = KRT_EmuData_IGet();
  if (d == nullptr || KRT__environ() == nullptr) return nullptr;
  int i = KRT_lookupenv(d, name);
  if (i < 0) return nullptr;
  const char *eq = strchr(d->environ[i], '=');
  // The caller gets a fresh copy, which later changes to the environment don't affect.
  return CopyString(eq ? eq + 1 : "");
}

int KRT_putenv(const char *string) { return EnvChange(string, false); }

// Text from '=' on is ignored in the match, so "NAME=value" removes NAME whatever its value.
void KRT_delenv(const char *string) { EnvChange(string, true); }
