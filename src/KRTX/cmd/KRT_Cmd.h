// The kernel's own command language: a registry of named commands, the
// read-eval-print loop with "if"/"else"/"fi", "exit"/"quit", and sequences
// separated by ";".
#pragma once

#include <cstdarg>
#include "KRT_StdDefs.h"

// The next character (0..255), 0 at the end of input, or a negative result.
typedef int (*KRT_Cmd_GetCharProc)(void *datum);
typedef int (*KRT_Cmd_PrintProc)(void *datum, const char *format, ...);

struct KRT_Cmd_IO {
  KRT_Cmd_GetCharProc getChar;
  void *getCharDatum;
  KRT_Cmd_PrintProc print;
  void *printDatum;
};

#define KRT_CMD_PRINT(io, ...) ((io)->print((io)->printDatum, __VA_ARGS__))

// A command: argv[0] is its name; >= 0 success, < 0 failure.
typedef KRT_Res (*KRT_Cmd_Proc)(int argc, char **argv, KRT_Cmd_IO *io, void *datum);

// Adds or replaces a command; a null proc deletes it (help "(deleted)").
void KRT_Cmd_Register(const char *name, KRT_Cmd_Proc proc, void *datum, const char *help);
KRT_Res KRT_Cmd_Lookup(const char *name, KRT_Cmd_Proc *proc, void **datum, const char **help);
typedef KRT_Res (*KRT_Cmd_EnumProc)(const char *name, KRT_Cmd_Proc proc, void *cmdDatum,
                                    const char *help, void *datum);
KRT_Res KRT_Cmd_Enumerate(KRT_Cmd_EnumProc proc, void *datum);

KRT_Res KRT_Cmd_Call(const char *name, int argc, char **argv, KRT_Cmd_IO *io, int echo);
KRT_Res KRT_Cmd_EvalPrint(int argc, char **argv, KRT_Cmd_IO *io, int echo);
KRT_Res KRT_Cmd_ReadEvalPrint(KRT_Cmd_IO *io, int echo, int prompt);

// Descriptor I/O for the I/O record: the datum points at a descriptor number.
int KRT_Cmd_FDGetCharProc(void *fd);
int KRT_Cmd_FDPrintProc(void *fd, const char *format, ...);
// An I/O record reading descriptor in and printing to descriptor out.
struct KRT_Cmd_FDIO {
  KRT_Cmd_IO io;
  int in, out;
};
void KRT_Cmd_InitFDIO(KRT_Cmd_FDIO *fdio, int in, int out);

// Reads a number: decimal, octal with a leading 0, hexadecimal with 0x.
bool KRT_Cmd_ParseNumber(const char *text, long *value);

// Applications of the kernel's table.
int KRT_Cmd_Run(int argc, char **argv, void *datum, struct KRT_Base_AppEntry *entry);
int KRT_CmdsMain_InitialCommandsRun(int argc, char **argv, void *datum,
                                    struct KRT_Base_AppEntry *entry);
int KRT_CmdsMain_ReadEvalPrintRun(int argc, char **argv, void *datum,
                                  struct KRT_Base_AppEntry *entry);
int KRT_Cmds3_Run(int argc, char **argv, void *datum, struct KRT_Base_AppEntry *entry);
int KRT_Cmds2_Run(int argc, char **argv, void *datum, struct KRT_Base_AppEntry *entry);
int KRT_Cmds0_Run(int argc, char **argv, void *datum, struct KRT_Base_AppEntry *entry);
