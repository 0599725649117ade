// The kernel's command sets: "help", and the control commands "false",
// "true", "do*", "do", "time", "echo" and "@".
#include <cstring>
#include <fcntl.h>

#include "KRT_Base.h"
#include "KRT_Cmd.h"
#include "KRT_IO.h"

namespace {

const char *const kBuiltinHelp[] = {
    "if cmd -- conditional testing success of cmd",
    "else [cmd] -- part of conditional",
    "fi -- part of conditional",
    "exit -- leave (poss nested) krt commander",
    "quit -- leave (poss nested) krt commander",
};

KRT_Res PrintHelp(const char *, KRT_Cmd_Proc, void *, const char *help, void *datum) {
  KRT_CMD_PRINT(static_cast<KRT_Cmd_IO *>(datum), "%s\n", help);
  return 0;
}

KRT_Res Help(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  if (argc <= 1) {
    KRT_Cmd_Enumerate(PrintHelp, io);
    for (const char *h : kBuiltinHelp) KRT_CMD_PRINT(io, "%s\n", h);
    return 0;
  }
  for (int i = 1; i < argc; i++) {
    const char *text = nullptr;
    for (const char *h : kBuiltinHelp) {
      size_t n = strlen(argv[i]);
      if (strncmp(h, argv[i], n) == 0 && h[n] == ' ') text = h;
    }
    const char *help;
    if (text == nullptr && KRT_Cmd_Lookup(argv[i], nullptr, nullptr, &help) == 0) text = help;
    if (text != nullptr) KRT_CMD_PRINT(io, "%s\n", text);
    else KRT_CMD_PRINT(io, "%s: ?\n", argv[i]);
  }
  return 0;
}

KRT_Res True(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  if (argc > 1) KRT_Cmd_Call(argv[1], argc - 1, argv + 1, io, 1);
  return 0;
}

KRT_Res False(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  if (argc > 1) KRT_Cmd_Call(argv[1], argc - 1, argv + 1, io, 1);
  return -EINVAL;
}

KRT_Res Do(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  if (argc <= 1) return 0;
  return KRT_Cmd_EvalPrint(argc - 1, argv + 1, io, 0);
}

KRT_Res DoStar(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  if (argc <= 1) return -EINVAL;
  // The sequence strips backslashes in place, so each round runs on a fresh
  // copy of the word vector.
  char **words = static_cast<char **>(__builtin_alloca((size_t)argc * sizeof(char *)));
  for (;;) {
    memcpy(words, argv + 1, (size_t)(argc - 1) * sizeof(char *));
    KRT_Res r = KRT_Cmd_EvalPrint(argc - 1, words, io, 0);
    if (r < 0) return r;
  }
}

KRT_Res Time(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  int32_t t0 = KRT_Th_MsecSinceBoot();
  KRT_Res r = 0;
  if (argc > 1) r = KRT_Cmd_Call(argv[1], argc - 1, argv + 1, io, 1);
  KRT_CMD_PRINT(io, "%d msec\n", KRT_Msec_Between(t0, KRT_Th_MsecSinceBoot()));
  return r;
}

KRT_Res Echo(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  for (int i = 1; i < argc; i++) KRT_CMD_PRINT(io, "%s ", argv[i]);
  KRT_CMD_PRINT(io, "\n");
  return 0;
}

KRT_Res CommandFile(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  bool quiet = false, verbose = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i++) {
    if (strcmp(argv[i], "-q") == 0) quiet = true;
    else if (strcmp(argv[i], "-v") == 0) verbose = true;
    else {
      KRT_CMD_PRINT(io, "bad flag %s\n", argv[i]);
      return -EINVAL;
    }
  }
  int nFiles = argc - i;
  if (nFiles > 2) return -EINVAL;
  if (nFiles == 0) {
    KRT_Cmd_FDIO fdio;
    KRT_Cmd_InitFDIO(&fdio, 0, 1);
    return KRT_Cmd_ReadEvalPrint(&fdio.io, verbose ? 1 : 0, 1);
  }
  KRT_Res in = KRT_IO_Open(argv[i], O_RDONLY, 0, nullptr, -1);
  if (in < 0) return in;
  KRT_Cmd_FDIO fdio;
  KRT_Cmd_InitFDIO(&fdio, in, 1);
  KRT_Cmd_IO loopIO = {fdio.io.getChar, fdio.io.getCharDatum, io->print, io->printDatum};
  KRT_Res out = -1;
  if (nFiles == 2) {
    out = KRT_IO_Open(argv[i + 1], O_WRONLY | O_APPEND | O_CREAT, 0666, nullptr, -1);
    if (out < 0) {
      KRT_IO_Close(in, nullptr, -1);
      return out;
    }
    fdio.out = out;
    loopIO.print = fdio.io.print;
    loopIO.printDatum = fdio.io.printDatum;
  }
  KRT_Res r = KRT_Cmd_ReadEvalPrint(&loopIO, quiet ? 0 : 1, 0);
  KRT_IO_Close(in, nullptr, -1);
  if (out >= 0) KRT_IO_Close(out, nullptr, -1);
  return r;
}

}  // namespace

int KRT_Cmds2_Run(int, char **, void *, KRT_Base_AppEntry *) {
  KRT_Cmd_Register("false", False, nullptr,
                   "false [cmd arg ...] -- execute command returning failure");
  KRT_Cmd_Register("true", True, nullptr, "true [cmd arg ...] -- execute command returning success");
  KRT_Cmd_Register("do*", DoStar, nullptr, "do* [cmd arg ...] [; cmd arg ...] -- do until failure");
  KRT_Cmd_Register("do", Do, nullptr, "do [cmd arg ...] [; cmd arg ...] -- execute command sequence");
  KRT_Cmd_Register("time", Time, nullptr, "time cmd arg ... -- time a command");
  KRT_Cmd_Register("echo", Echo, nullptr, "echo [arg ...] -- echo arguments");
  KRT_Cmd_Register("@", CommandFile, nullptr,
                   "@ [-v|-q] [infile [outfile]] -- execute command file");
  return 0;
}

int KRT_Cmds0_Run(int, char **, void *, KRT_Base_AppEntry *) {
  KRT_Cmd_Register("help", Help, nullptr, "help [cmdname ...] -- print help message");
  return 0;
}
