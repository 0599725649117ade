// The kernel command registry and interpreter.
#include "KRT_Cmd.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "KRT_Base.h"
#include "KRT_BaseArgs.h"
#include "KRT_IO.h"
#include "KRT_MM.h"
#include "KRT_Stdio.h"

namespace {

struct Entry {
  Entry *next;
  const char *name;
  KRT_Cmd_Proc proc;
  void *datum;
  const char *help;
};

// The registry: newest first.  Entries live for the whole process.
Entry *registry = nullptr;
std::mutex registryLock;

Entry *Find(const char *name) {
  for (Entry *e = registry; e != nullptr; e = e->next)
    if (strcmp(e->name, name) == 0) return e;
  return nullptr;
}

char *CopyText(const char *s) {
  size_t n = strlen(s) + 1;
  char *c = static_cast<char *>(KRT_MM_Alloc(n, 1, 0));
  if (c) memcpy(c, s, n);
  return c;
}

}  // namespace

void KRT_Cmd_Register(const char *name, KRT_Cmd_Proc proc, void *datum, const char *help) {
  std::lock_guard<std::mutex> g(registryLock);
  Entry *e = Find(name);
  if (e == nullptr) {
    e = static_cast<Entry *>(KRT_MM_Alloc(sizeof(Entry), 0, 1));
    if (e == nullptr) KRT_PANIC("KRT_CmdImpl", "no memory for command %s", name);
    e->name = CopyText(name);
    e->next = registry;
    registry = e;
  }
  e->proc = proc;
  e->datum = datum;
  e->help = proc == nullptr ? "(deleted)" : help;
}

KRT_Res KRT_Cmd_Lookup(const char *name, KRT_Cmd_Proc *proc, void **datum, const char **help) {
  std::lock_guard<std::mutex> g(registryLock);
  Entry *e = Find(name);
  if (e == nullptr) return -EINVAL;
  if (proc) *proc = e->proc;
  if (datum) *datum = e->datum;
  if (help) *help = e->help;
  return e->proc == nullptr ? -EINVAL : 0;
}

KRT_Res KRT_Cmd_Enumerate(KRT_Cmd_EnumProc proc, void *datum) {
  std::lock_guard<std::mutex> g(registryLock);
  for (Entry *e = registry; e != nullptr; e = e->next) {
    KRT_Res r = proc(e->name, e->proc, e->datum, e->help, datum);
    if (r != 0) return r;
  }
  return 0;
}

static void EchoWords(int argc, char **argv, KRT_Cmd_IO *io) {
  for (int i = 0; i < argc; i++) KRT_CMD_PRINT(io, "%s ", argv[i]);
  KRT_CMD_PRINT(io, "\n");
}

KRT_Res KRT_Cmd_Call(const char *name, int argc, char **argv, KRT_Cmd_IO *io, int echo) {
  if (echo) EchoWords(argc, argv, io);
  KRT_Cmd_Proc proc;
  void *datum;
  if (KRT_Cmd_Lookup(name, &proc, &datum, nullptr) < 0) {
    KRT_CMD_PRINT(io, "%s: command not found\n", name);
    return -ESRCH;
  }
  return proc(argc, argv, io, datum);
}

bool KRT_Cmd_ParseNumber(const char *text, long *value) {
  if (text == nullptr || *text == '\0') return false;
  char *end;
  errno = 0;
  long v = strtol(text, &end, 0);
  if (end == text || errno != 0) return false;
  while (*end == ' ') end++;
  if (*end != '\0') return false;
  *value = v;
  return true;
}

namespace {

struct State {
  int skip = 0;  // 0: commands are executed
  KRT_Res last = 0;
};

// Runs words [0, argc) as one command under the conditional rules.
void CondCall(int argc, char **argv, KRT_Cmd_IO *io, int echo, State *st) {
  const char *name = argv[0];
  if (echo) {
    if (st->skip) KRT_CMD_PRINT(io, "# ");
    EchoWords(argc, argv, io);
  }
  if (strcmp(name, "if") == 0) {
    if (st->skip) {
      st->skip++;
    } else if (argc == 1) {
      st->last = 0;
    } else {
      st->last = KRT_Cmd_Call(argv[1], argc - 1, argv + 1, io, 0);
      if (st->last < 0) st->skip = 1;
    }
  } else if (strcmp(name, "else") == 0) {
    if (!st->skip) {
      st->skip = 1;
    } else if (st->skip == 1) {
      st->skip = 0;
      if (argc > 1) st->last = KRT_Cmd_Call(argv[1], argc - 1, argv + 1, io, 0);
    }
  } else if (strcmp(name, "fi") == 0) {
    if (st->skip) st->skip--;
    if (argc > 1 && !st->skip) st->last = KRT_Cmd_Call(argv[1], argc - 1, argv + 1, io, 0);
  } else if (!st->skip) {
    st->last = KRT_Cmd_Call(name, argc, argv, io, 0);
  }
}

bool IsExit(const char *w) { return strcmp(w, "exit") == 0 || strcmp(w, "quit") == 0; }

long ExitValue(int argc, char **argv) {
  long v = 0;
  if (argc > 1 && !KRT_Cmd_ParseNumber(argv[1], &v)) v = 0;
  return v;
}

// A growing line: a word vector and a text area, both from the memory manager.
struct Line {
  char **words = nullptr;
  int nWords = 0, maxWords = 0;
  char *text = nullptr;
  size_t len = 0, maxLen = 0;
  size_t wordStart = 0;
  bool Init() {
    maxWords = 64;
    maxLen = 256;
    words = static_cast<char **>(KRT_MM_Alloc(maxWords * sizeof(char *), 0, 1));
    text = static_cast<char *>(KRT_MM_Alloc(maxLen, 1, 0));
    return words && text;
  }
  bool Put(char c) {
    if (len == maxLen) {
      char *n = static_cast<char *>(KRT_MM_Alloc(maxLen * 2, 1, 0));
      if (n == nullptr) return false;
      memcpy(n, text, len);
      KRT_MM_Free(text);
      text = n;
      maxLen *= 2;
    }
    text[len++] = c;
    return true;
  }
  void StartWord() { wordStart = len; }
  bool EndWord() {
    if (!Put('\0')) return false;
    if (nWords + 1 >= maxWords) {
      char **n = static_cast<char **>(KRT_MM_Alloc(maxWords * 2 * sizeof(char *), 0, 1));
      if (n == nullptr) return false;
      memcpy(n, words, nWords * sizeof(char *));
      KRT_MM_Free(words);
      words = n;
      maxWords *= 2;
    }
    // Offsets until the line is complete: the text area may still move.
    words[nWords++] = reinterpret_cast<char *>(wordStart);
    return true;
  }
  char **Finish() {
    for (int i = 0; i < nWords; i++) words[i] = text + reinterpret_cast<size_t>(words[i]);
    words[nWords] = nullptr;
    return words;
  }
  void Reset() {
    nWords = 0;
    len = 0;
  }
};

bool IsLineEnd(int c) { return c == '\n' || c == '\r' || c <= 0; }

}  // namespace

KRT_Res KRT_Cmd_ReadEvalPrint(KRT_Cmd_IO *io, int echo, int prompt) {
  State st;
  Line line;
  if (!line.Init()) return -ENOMEM;
  for (;;) {
    if (prompt) KRT_CMD_PRINT(io, ": ");
    line.Reset();
    int c = io->getChar(io->getCharDatum);
    bool comment = false;
    for (;;) {
      while (c == ' ' || c == '\t') c = io->getChar(io->getCharDatum);
      if (IsLineEnd(c)) break;
      if (comment || c == '#') {
        comment = true;
        c = io->getChar(io->getCharDatum);
        continue;
      }
      line.StartWord();
      if (c == '"') {
        c = io->getChar(io->getCharDatum);
        while (c > 0 && c != '"') {
          if (c == '\\') {
            c = io->getChar(io->getCharDatum);
            if (c <= 0) break;
          }
          if (!line.Put((char)c)) return -ENOMEM;
          c = io->getChar(io->getCharDatum);
        }
        if (c == '"') c = io->getChar(io->getCharDatum);
      } else {
        while (!IsLineEnd(c) && c != ' ' && c != '\t') {
          if (!line.Put((char)c)) return -ENOMEM;
          c = io->getChar(io->getCharDatum);
        }
      }
      if (!line.EndWord()) return -ENOMEM;
    }
    if (line.nWords > 0) {
      char **argv = line.Finish();
      int argc = line.nWords;
      if (IsExit(argv[0])) {
        if (echo) {
          if (st.skip) KRT_CMD_PRINT(io, "# ");
          KRT_CMD_PRINT(io, "%s\n", argv[0]);
        }
        if (!st.skip) return (KRT_Res)ExitValue(argc, argv);
      } else {
        CondCall(argc, argv, io, echo, &st);
      }
    }
    if (c <= 0) {
      if (echo) KRT_CMD_PRINT(io, "EOF\n");
      return st.last;
    }
  }
}

KRT_Res KRT_Cmd_EvalPrint(int argc, char **argv, KRT_Cmd_IO *io, int echo) {
  State st;
  int start = 0;
  while (start < argc) {
    // Split at every word that is exactly ";"; a leading backslash is
    // removed from every other word, so "\;" passes a ";" word.
    int end = start;
    for (; end < argc && strcmp(argv[end], ";") != 0; end++)
      if (argv[end][0] == '\\') argv[end]++;
    int n = end - start;
    if (n > 0) {
      char **words = argv + start;
      if (IsExit(words[0])) {
        if (echo) {
          if (st.skip) KRT_CMD_PRINT(io, "> ");
          KRT_CMD_PRINT(io, "%s\n", words[0]);
        }
        if (!st.skip) return (KRT_Res)ExitValue(n, words);
      } else {
        CondCall(n, words, io, echo, &st);
      }
    }
    start = end + 1;
  }
  return st.last;
}

int KRT_Cmd_FDGetCharProc(void *fdp) {
  int fd = *static_cast<int *>(fdp);
  unsigned char ch;
  KRT_Res n = KRT_IO_Read(fd, &ch, 1, nullptr, -1);
  if (n == 1) return ch;
  return n < 0 ? n : 0;
}

int KRT_Cmd_FDPrintProc(void *fdp, const char *format, ...) {
  int fd = *static_cast<int *>(fdp);
  char first[256];
  va_list ap;
  va_start(ap, format);
  int n = KRT_vsnprintf(first, sizeof first, format, ap);
  va_end(ap);
  if (n < 0) return n;
  char *text = first;
  if ((size_t)n >= sizeof first) {
    size_t size = sizeof first;
    while (size <= (size_t)n) size *= 2;
    text = static_cast<char *>(KRT_MM_Alloc(size, 1, 0));
    if (text == nullptr) return -ENOMEM;
    va_start(ap, format);
    KRT_vsnprintf(text, size, format, ap);
    va_end(ap);
  }
  const char *p = text;
  size_t left = (size_t)n;
  while (left > 0) {
    KRT_Res w = KRT_IO_Write(fd, p, left, nullptr, -1);
    if (w <= 0) break;
    p += w;
    left -= (size_t)w;
  }
  if (text != first) KRT_MM_Free(text);
  return n;
}

void KRT_Cmd_InitFDIO(KRT_Cmd_FDIO *fdio, int in, int out) {
  fdio->in = in;
  fdio->out = out;
  fdio->io = {KRT_Cmd_FDGetCharProc, &fdio->in, KRT_Cmd_FDPrintProc, &fdio->out};
}

int KRT_Cmd_Run(int, char **, void *, KRT_Base_AppEntry *) { return 0; }

int KRT_CmdsMain_InitialCommandsRun(int argc, char **argv, void *, KRT_Base_AppEntry *) {
  const char *text = nullptr;
  for (int i = 1; i + 1 < argc; i++)
    if (strcmp(argv[i], "-initial_command") == 0) text = argv[i + 1];
  if (text == nullptr) text = getenv("KRT_INITIAL_COMMAND");
  if (text == nullptr) return 0;
  size_t bufLen = 5 * strlen(text) + 32;
  char *buf = static_cast<char *>(KRT_MM_Alloc(bufLen, 0, 1));
  if (buf == nullptr) return -ENOMEM;
  KRT_Res n = KRT_BaseArgs_Tokenize(text, buf, bufLen);
  KRT_Cmd_FDIO fdio;
  KRT_Cmd_InitFDIO(&fdio, 0, 1);
  if (n < 0) {
    KRT_CMD_PRINT(&fdio.io, "Syntax error in initial command %s\n", text);
    return n;
  }
  KRT_Res r = KRT_Cmd_EvalPrint(n, reinterpret_cast<char **>(buf), &fdio.io, 1);
  if (r < 0) KRT_CMD_PRINT(&fdio.io, "Some initial commands failed %d\n", r);
  return r;
}

int KRT_CmdsMain_ReadEvalPrintRun(int, char **, void *, KRT_Base_AppEntry *) {
  KRT_Cmd_FDIO fdio;
  KRT_Cmd_InitFDIO(&fdio, 0, 1);
  KRT_CMD_PRINT(&fdio.io, "KRT cmd loop\n");
  KRT_Res r = KRT_Cmd_ReadEvalPrint(&fdio.io, 0, 1);
  KRT_CMD_PRINT(&fdio.io, "Bye (%d)!\n", r);
  return r;
}
