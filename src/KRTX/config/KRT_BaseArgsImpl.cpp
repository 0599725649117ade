#include "KRT_BaseArgs.h"

#include <cstring>

#include "KRT_Base.h"
#include "KRT_MM.h"

KRT_BaseArgs_Template KRT_Base_defaultArgsTemplates[] = {
    {"-gctrace", "", "print gc trace messages"},
    {"-gc_incremental", "", "use incremental garbage collector if possible"},
    {"-noexec", "", "don't start exec server process"},
    {"-nogc", "", "don't start garbage collector"},
    {"-nogc_incremental", "", "don't use incremental garbage collector (default)"},
    {"-gc_ignore_off_page", "", "ignore interior pointers past first 256 words of object"},
    {"-nogc_ignore_off_page", "", "all interior pointers from roots"},
    {"-debug_alloc", "", "use debugging allocator/collector"},
    {"-stack", "#bytes (102400)", "default stack bytes / thread"},
    {"-tick", "#msec (50)", "system timeslice interval"},
    {"-vp", "#VPs (0)", "# virtual processors (0 => default)"},
    {nullptr, nullptr, nullptr},
};
KRT_BaseArgs_Template *KRT_Base_krtArgsTemplates = KRT_Base_defaultArgsTemplates;
KRT_BaseArgs_Template KRT_Base_nullTemplates[] = {{nullptr, nullptr, nullptr}};
KRT_BaseArgs_Template KRT_CmdsMain_initialCommandsTemplates[] = {
    {"-initial_command", "command", "initial krt command to run"},
    {nullptr, nullptr, nullptr},
};

int KRT_Base_startArgc = 0;
char **KRT_Base_startArgv = nullptr;
const char *KRT_Base_krtCmdName = nullptr;
int KRT_Base_krtNArgs = 0;
char **KRT_Base_krtArgs = nullptr;

namespace {

constexpr size_t kMsgLen = 256;
// Longer alias chains than this are taken for a cycle.
constexpr int kMaxAliasDepth = 64;

inline bool IsSpace(char c) { return c == ' '; }
inline bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
inline bool IsSwitchWord(const char *w) { return w[0] == '-'; }
inline const char *DropDash(const char *s) { return s[0] == '-' ? s + 1 : s; }

// argc, cut at the first null word.
int CountWords(int argc, char *const *argv) {
  if (argv == nullptr || argc < 0) return 0;
  int n = 0;
  while (n < argc && argv[n] != nullptr) n++;
  return n;
}

// The row named name (one leading "-" of each ignored), aliases not followed.
KRT_BaseArgs_Template *FindRow(const char *name, KRT_BaseArgs_Template *list) {
  if (name == nullptr || list == nullptr) return nullptr;
  const char *key = DropDash(name);
  for (KRT_BaseArgs_Template *row = list; row->name != nullptr; row++) {
    if (strcmp(DropDash(row->name), key) == 0) return row;
  }
  return nullptr;
}

// Follows alias rows to the row they stand for.
KRT_BaseArgs_Template *Resolve(KRT_BaseArgs_Template *row, KRT_BaseArgs_Template *list) {
  for (int depth = 0; row != nullptr && row->argDoc == nullptr; depth++) {
    if (depth >= kMaxAliasDepth) return nullptr;
    row = FindRow(row->help, list);
  }
  return row;
}

// ---- numbers ----

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Reads [p, p+len) as a number followed by nothing but spaces.
bool ParseNumber(const char *p, size_t len, int32_t *out) {
  const char *end = p + len;
  while (p < end && IsWhite(*p)) p++;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    p++;
  }
  int base = 10;
  if (p < end && *p == '0') {
    if (p + 1 < end && (p[1] == 'x' || p[1] == 'X') && p + 2 < end && DigitValue(p[2]) < 16) {
      base = 16;
      p += 2;
    } else {
      base = 8;
    }
  }
  const char *digits = p;
  int64_t value = 0;
  while (p < end && DigitValue(*p) < base) {
    value = value * base + DigitValue(*p);
    if (value > (int64_t)INT32_MAX + 1) return false;
    p++;
  }
  if (p == digits) return false;
  while (p < end && IsSpace(*p)) p++;
  if (p != end) return false;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  if (out != nullptr) *out = (int32_t)value;
  return true;
}

// ---- argument docs ----

struct Param {
  bool isNumber;
  bool hasDefault;
  const char *def;  // the default, defLen characters
  size_t defLen;
  const char *values;  // the allowed values "a|b|c", valuesLen characters
  size_t valuesLen;
};

// Reads the next parameter of doc at *pos.  Returns 1 with a parameter, 0 at
// the end of the doc, -ENOSYS when the doc is malformed.  *optional is set
// once a "[" has been read.
int NextParam(const char *doc, size_t *pos, bool *optional, Param *p) {
  size_t i = *pos;
  for (;;) {
    while (IsSpace(doc[i])) i++;
    if (doc[i] != '[') break;
    *optional = true;
    i++;
    while (IsSpace(doc[i])) i++;
    if (doc[i] == '\0') return -ENOSYS;
  }
  if (doc[i] == '\0') {
    *pos = i;
    return 0;
  }
  *p = Param{};
  if (doc[i] == '#') {
    p->isNumber = true;
    i++;
    if (doc[i] == '\0' || IsSpace(doc[i]) || doc[i] == '(' || doc[i] == '[') return -ENOSYS;
  }
  size_t nameStart = i;
  while (doc[i] != '\0' && !IsSpace(doc[i]) && doc[i] != '(') i++;
  if (i == nameStart) return -ENOSYS;  // a list with no parameter before it
  size_t afterName = i;
  while (IsSpace(doc[i])) i++;
  if (doc[i] == '(') {
    size_t start = ++i;
    while (doc[i] != '\0' && doc[i] != '|' && doc[i] != ')') i++;
    if (doc[i] == '\0') return -ENOSYS;
    p->hasDefault = true;
    p->def = doc + start;
    p->defLen = i - start;
    if (doc[i] == '|') {
      if (p->isNumber) return -ENOSYS;
      while (doc[i] != '\0' && doc[i] != ')') i++;
      if (doc[i] == '\0') return -ENOSYS;
      p->values = doc + start;
      p->valuesLen = i - start;
    }
    i++;  // the ")"
  } else {
    i = afterName;
  }
  *pos = i;
  return 1;
}

KRT_Res ValidateDoc(const char *doc) {
  size_t pos = 0;
  bool optional = false;
  Param p;
  int r;
  while ((r = NextParam(doc, &pos, &optional, &p)) > 0) {
  }
  return r;
}

bool InValues(const Param &p, const char *w) {
  size_t wl = strlen(w);
  const char *v = p.values;
  const char *end = p.values + p.valuesLen;
  while (v <= end) {
    const char *bar = v;
    while (bar < end && *bar != '|') bar++;
    if ((size_t)(bar - v) == wl && memcmp(v, w, wl) == 0) return true;
    v = bar + 1;
  }
  return false;
}

// The default of row's n-th parameter as a span into its doc.
KRT_Res DefaultSpan(KRT_BaseArgs_Template *row, int n, const char **text, size_t *len) {
  if (n <= 0) return -ERANGE;
  size_t pos = 0;
  bool optional = false;
  Param p;
  for (int i = 1;; i++) {
    int r = NextParam(row->argDoc, &pos, &optional, &p);
    if (r < 0) return r;
    if (r == 0) return -ERANGE;
    if (i == n) {
      if (!p.hasDefault) return -EINVAL;
      *text = p.def;
      *len = p.defLen;
      return 0;
    }
  }
}

// The value of a parameter query as a span; *fromArgv tells whether it is a
// whole (NUL-terminated) word of argv.
KRT_Res GetSpan(int argc, char *const *argv, KRT_BaseArgs_Template *list, const char *name,
                int n, int useDefault, const char **text, size_t *len, bool *fromArgv) {
  if (name == nullptr) return -EINVAL;
  name = DropDash(name);
  KRT_BaseArgs_Template *row = KRT_BaseArgs_GetTemplatePtr(name, list);
  if (row == nullptr) return -EINVAL;
  const char *value = nullptr;
  size_t valueLen = 0;
  *fromArgv = false;
  if (useDefault && n > 0) {
    if (DefaultSpan(row, n, &value, &valueLen) < 0) value = nullptr;
  }
  argc = CountWords(argc, argv);
  for (int i = 0; i < argc; i++) {
    const char *w = argv[i];
    if (!(w[0] == '-' && strcmp(w + 1, name) == 0)) continue;
    int k = i + n;
    bool present = k < argc;
    for (int j = i + 1; present && j <= k; j++) {
      if (IsSwitchWord(argv[j])) present = false;
    }
    if (present) {
      value = argv[k];
      valueLen = strlen(value);
      *fromArgv = true;
    }
    break;
  }
  if (value == nullptr) return -ERANGE;
  *text = value;
  *len = valueLen;
  return 0;
}

KRT_Res CopySpan(const char *text, size_t len, char *buf, size_t bufLen) {
  if (buf == nullptr || bufLen < 1) return -ENOMEM;
  size_t n = len < bufLen - 1 ? len : bufLen - 1;
  memcpy(buf, text, n);
  buf[n] = '\0';
  return n == len ? 0 : -ENOMEM;
}

}  // namespace

KRT_BaseArgs_Template *KRT_BaseArgs_GetTemplatePtr(const char *name,
                                                   KRT_BaseArgs_Template *list) {
  return Resolve(FindRow(name, list), list);
}

KRT_Res KRT_BaseArgs_CheckFirst(int argc, char *const *argv, KRT_BaseArgs_Template *list,
                                int *used, KRT_BaseArgs_Template **row) {
  int dummyUsed;
  KRT_BaseArgs_Template *dummyRow;
  if (used == nullptr) used = &dummyUsed;
  if (row == nullptr) row = &dummyRow;
  *used = 0;
  *row = nullptr;
  argc = CountWords(argc, argv);
  if (argc < 1) return -EINVAL;
  KRT_BaseArgs_Template *t = KRT_BaseArgs_GetTemplatePtr(argv[0], list);
  if (t == nullptr) return -EINVAL;
  *row = t;
  *used = 1;
  KRT_Res bad = ValidateDoc(t->argDoc);
  if (bad < 0) return bad;
  size_t pos = 0;
  bool optional = false;
  Param p;
  for (int i = 1;; i++) {
    const char *w = i < argc ? argv[i] : "-";
    int r = NextParam(t->argDoc, &pos, &optional, &p);
    if (r < 0) return r;
    if (r == 0) return IsSwitchWord(w) ? i : -EINVAL;
    if (IsSwitchWord(w)) return optional ? i : -EINVAL;
    if (p.isNumber) {
      if (!ParseNumber(w, strlen(w), nullptr)) return -EINVAL;
    } else if (p.values != nullptr && !InValues(p, w)) {
      return -EINVAL;
    }
    *used = i + 1;
  }
}

KRT_Res KRT_BaseArgs_Partition(int argc, char *const *argv, KRT_BaseArgs_Template *list,
                               int *nClaimed, char **claimed, int *nRest, char **rest,
                               char *errBuf, size_t errLen) {
  char msg[kMsgLen];
  msg[0] = '\0';
  bool failed = false;
  int nc = 0, nr = 0;
  argc = CountWords(argc, argv);
  for (int i = 0; i < argc;) {
    const char *w = argv[i];
    int next = i + 1;
    while (next < argc && !IsSwitchWord(argv[next])) next++;
    if (KRT_BaseArgs_GetTemplatePtr(w, list) != nullptr) {
      if (!failed && KRT_BaseArgs_CheckFirst(argc - i, argv + i, list, nullptr, nullptr) < 0) {
        failed = true;
        int n = KRT_Base_snprintf(msg, sizeof msg, "%s usage: ", w);
        if (n >= 0 && (size_t)n < sizeof msg) {
          KRT_BaseArgs_GetUsageMsg(w, list, msg + n, sizeof msg - n);
        }
      }
      while (i < next) claimed[nc++] = argv[i++];
    } else {
      if (rest == nullptr && !failed) {
        failed = true;
        KRT_Base_snprintf(msg, sizeof msg, "%s: unknown arg", w);
      }
      if (rest != nullptr) {
        while (i < next) rest[nr++] = argv[i++];
      }
      i = next;
    }
  }
  if (nClaimed != nullptr) *nClaimed = nc;
  if (nRest != nullptr) *nRest = nr;
  if (failed) {
    if (errBuf != nullptr && errLen > 0) KRT_Base_snprintf(errBuf, errLen, "%s", msg);
    return -EINVAL;
  }
  return 0;
}

KRT_Res KRT_BaseArgs_Get(int argc, char *const *argv, KRT_BaseArgs_Template *list,
                         const char *name, int n, int useDefault, char *text, size_t textLen,
                         int32_t *number) {
  const char *value;
  size_t len;
  bool fromArgv;
  KRT_Res r = GetSpan(argc, argv, list, name, n, useDefault, &value, &len, &fromArgv);
  if (r < 0) return r;
  KRT_Res cut = 0;
  if (text != nullptr) cut = CopySpan(value, len, text, textLen);
  if (number != nullptr && !ParseNumber(value, len, number)) return -EINVAL;
  return cut;
}

KRT_Res KRT_BaseArgs_GetDefault(KRT_BaseArgs_Template *row, int n, KRT_BaseArgs_Template *list,
                                char *buf, size_t bufLen) {
  row = Resolve(row, list);
  if (row == nullptr) return -EINVAL;
  const char *text;
  size_t len;
  KRT_Res r = DefaultSpan(row, n, &text, &len);
  if (r < 0) return r;
  return CopySpan(text, len, buf, bufLen);
}

KRT_Res KRT_BaseArgs_GetUsageMsg(const char *name, KRT_BaseArgs_Template *list, char *buf,
                                 size_t len) {
  if (buf == nullptr || len < 1) return -ENOMEM;
  buf[0] = '\0';
  KRT_BaseArgs_Template *named = FindRow(name, list);
  KRT_BaseArgs_Template *row = Resolve(named, list);
  if (row == nullptr) return -EINVAL;
  int n = KRT_Base_snprintf(buf, len, "%s %s  {%s}", DropDash(name), row->argDoc,
                            row->help ? row->help : "");
  if (n < 0 || (size_t)n >= len) return -ENOMEM;
  if (named != row) {
    int m = KRT_Base_snprintf(buf + n, len - n, " {alias for %s}", row->name);
    if (m < 0 || (size_t)m >= len - n) return -ENOMEM;
  }
  return 0;
}

KRT_Res KRT_BaseArgs_EnumerateTemplates(KRT_BaseArgs_Template *list, KRT_BaseArgs_EnumProc proc,
                                        void *datum) {
  if (list == nullptr || proc == nullptr) return 0;
  for (KRT_BaseArgs_Template *row = list; row->name != nullptr; row++) {
    KRT_Res r = proc(row, datum);
    if (r < 0) return r;
  }
  return 0;
}

KRT_Res KRT_BaseArgs_OverrideTemplateDefaults(KRT_BaseArgs_Template *overrides,
                                              KRT_BaseArgs_Template *list) {
  if (overrides == nullptr || list == nullptr) return 0;
  for (KRT_BaseArgs_Template *o = overrides; o->name != nullptr; o++) {
    KRT_BaseArgs_Template *row = list;
    while (row->name != nullptr && strcmp(row->name, o->name) != 0) row++;
    if (row->name == nullptr) return -EINVAL;
    row->argDoc = o->argDoc;
  }
  return 0;
}

KRT_Res KRT_BaseArgs_Tokenize(const char *text, char *buf, size_t bufLen) {
  if (buf == nullptr) return -ENOMEM;
  if (text == nullptr) return -EINVAL;
  size_t textLen = strlen(text);
  if (textLen + 1 >= bufLen) return -ENOMEM;
  size_t charsAt = KRT_RoundDown(bufLen - (textLen + 1), 3);
  size_t maxWords = charsAt / sizeof(char *);
  char *out = buf + charsAt;
  size_t nWords = 0;
  const char *p = text;
  for (;;) {
    while (IsWhite(*p)) p++;
    if (*p == '\0') break;
    if (nWords >= maxWords) return -ENOMEM;
    char *word = out;
    if (*p == '"') {
      p++;
      while (*p != '\0' && *p != '"') *out++ = *p++;
      if (*p == '\0') return -EINVAL;
      p++;
    } else {
      while (*p != '\0' && !IsWhite(*p)) *out++ = *p++;
    }
    *out++ = '\0';
    // buf need not be aligned for pointers.
    memcpy(buf + nWords * sizeof(char *), &word, sizeof word);
    nWords++;
  }
  if (nWords < maxWords) {
    char *none = nullptr;
    memcpy(buf + nWords * sizeof(char *), &none, sizeof none);
  }
  return (KRT_Res)nWords;
}

// ---- the kernel's own switches ----

int KRT_Base_TestKRTArg(const char *name) {
  return KRT_BaseArgs_Get(KRT_Base_krtNArgs, KRT_Base_krtArgs, KRT_Base_krtArgsTemplates, name,
                          0, 0, nullptr, 0, nullptr) == 0
             ? 1
             : 0;
}

const char *KRT_Base_GetKRTArgString(const char *name, int n) {
  const char *value;
  size_t len;
  bool fromArgv;
  if (GetSpan(KRT_Base_krtNArgs, KRT_Base_krtArgs, KRT_Base_krtArgsTemplates, name, n, 1, &value,
              &len, &fromArgv) < 0) {
    return nullptr;
  }
  if (fromArgv) return value;
  // A default is part of its doc: hand out a copy of its own.
  char *copy = (char *)KRT_MM_Alloc(len + 1, 1, 0);
  if (copy == nullptr) return nullptr;
  memcpy(copy, value, len);
  copy[len] = '\0';
  return copy;
}

int32_t KRT_Base_GetKRTArgNum(const char *name, int n) {
  int32_t number;
  if (KRT_BaseArgs_Get(KRT_Base_krtNArgs, KRT_Base_krtArgs, KRT_Base_krtArgsTemplates, name, n,
                       1, nullptr, 0, &number) < 0) {
    return -1;
  }
  return number;
}
