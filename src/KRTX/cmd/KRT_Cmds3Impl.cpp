// The host shell commands "system" and "sys", present only when the exec
// server runs.
#include <cstring>
#include <string>

#include <gc/gc.h>

#include "KRT_Base.h"
#include "KRT_Cmd.h"
#include "KRT_Exec.h"
#include "KRT_IO.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"

namespace {

const char kSystemHelp[] =
    "system <Bourne shell command as a single argument (quote if more than one word)> -- deprecated; use sys "
    "instead";
const char kSysHelp[] = "sys <sequence of tokens making up at Bourne shell command>";

KRT_Res System(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  if (argc != 2) {
    KRT_CMD_PRINT(io, "Usage:\n\t%s\n", kSystemHelp);
    return 0;
  }
  KRT_Exec_System(argv[1]);
  return 0;
}

// Shared by the command and its two helper threads (collected memory).
struct SysRun {
  KRT_Cmd_IO *io;
  KRT_Exec_Handle *h;
  volatile int run;
};

void WakeReader(int, void *, void *) {}

// Copies the interpreter's input to the program's input while told to run;
// kernel signal 8 breaks its blocking read when the program has ended.
void *Reader(void *datum) {
  SysRun *r = static_cast<SysRun *>(datum);
  KRT_IO_Close(r->h->out, nullptr, KRT_WAKE_FOREVER);
  KRT_Sig_Action act = {WakeReader, nullptr, 0, 0};
  KRT_Th_SetSigAction(KRT_Sig_PIPE, &act, nullptr);
  KRT_sigset_t mask;
  KRT_Th_SetSigMask(nullptr, &mask);
  KRT_sigset_t_Del(&mask, KRT_Sig_PIPE);
  KRT_Th_SetSigMask(&mask, nullptr);
  while (r->run) {
    int c = r->io->getChar(r->io->getCharDatum);
    if (c <= 0 || !r->run) break;
    unsigned char ch = (unsigned char)c;
    if (KRT_IO_Write(r->h->in, &ch, 1, nullptr, KRT_WAKE_FOREVER) != 1) break;
  }
  KRT_IO_Close(r->h->in, nullptr, KRT_WAKE_FOREVER);
  return nullptr;
}

// Prints the program's output, byte by byte, through the interpreter.
void *Writer(void *datum) {
  SysRun *r = static_cast<SysRun *>(datum);
  KRT_IO_Close(r->h->in, nullptr, KRT_WAKE_FOREVER);
  unsigned char ch;
  while (KRT_IO_Read(r->h->out, &ch, 1, nullptr, KRT_WAKE_FOREVER) == 1) KRT_CMD_PRINT(r->io, "%c", ch);
  KRT_IO_Close(r->h->out, nullptr, KRT_WAKE_FOREVER);
  return nullptr;
}

KRT_Res Sys(int argc, char **argv, KRT_Cmd_IO *io, void *) {
  if (argc < 2) {
    KRT_CMD_PRINT(io, "Usage:\n\t%s\n", kSysHelp);
    return 0;
  }
  std::string text;
  for (int i = 1; i < argc; i++) {
    text += argv[i];
    text += ' ';
  }
  const char *cwd = nullptr;
  if (KRT_IO_GetCWD(&cwd) < 0) cwd = nullptr;
  std::string wd = cwd != nullptr ? std::string(cwd).substr(0, 1024) : std::string();
  KRT_Exec_Handle *h = KRT_Exec_Execle(wd.c_str(), "/bin/sh", nullptr, nullptr, nullptr, 0, nullptr, "sh", "-c",
                                       text.c_str(), nullptr);
  if (h == nullptr) {
    KRT_CMD_PRINT(io, "Exec failed: is the ExecServer working?\n");
    return 0;
  }
  SysRun *r = static_cast<SysRun *>(GC_MALLOC(sizeof(SysRun)));
  r->io = io;
  r->h = h;
  r->run = 1;
  KRT_sigset_t old, mask;
  KRT_Th_SetSigMask(nullptr, &old);
  mask = old;
  KRT_sigset_t_Add(&mask, KRT_Sig_PIPE);
  KRT_Th_SetSigMask(&mask, nullptr);
  KRT_Th_T reader = KRT_Th_Fork(Reader, r);
  KRT_Th_T writer = KRT_Th_Fork(Writer, r);
  KRT_Th_SetSigMask(&old, nullptr);
  KRT_IO_Close(h->in, nullptr, KRT_WAKE_FOREVER);
  KRT_IO_Close(h->out, nullptr, KRT_WAKE_FOREVER);
  int status = 0;
  KRT_Exec_Join(h, &status, nullptr, KRT_WAKE_FOREVER);
  r->run = 0;
  if (reader != nullptr) {
    KRT_sigset_t wake;
    KRT_sigset_t_SetEmpty(&wake);
    KRT_sigset_t_Add(&wake, KRT_Sig_PIPE);
    KRT_Th_T_SendSigs(reader, &wake);
  }
  if (writer != nullptr) KRT_Th_T_Join(writer, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER);
  if (reader != nullptr) KRT_Th_T_Join(reader, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER);
  return 0;
}

}  // namespace

int KRT_Cmds3_Run(int, char **, void *, KRT_Base_AppEntry *) {
  if (!KRT_Exec_Available()) return 0;
  KRT_Cmd_Register("system", System, nullptr, kSystemHelp);
  KRT_Cmd_Register("sys", Sys, nullptr, kSysHelp);
  return 0;
}
