// The exec server's client: the kernel never forks itself to run a program;
// at set-up it starts the exec server once, and afterwards any thread asks
// the server, over a loopback TCP connection proven by keyed hashes of fresh
// challenges (KRT_ExecWire.h), to run a program or a pipeline and gets its
// standard streams as kernel sockets.
#pragma once

#include "KRT_StdDefs.h"
#include "KRT_Th.h"

extern int KRT_Exec_noExec;

// The executable image of the server program, made at build time.
extern const unsigned char KRT_ExecServer_bytes[];
extern const unsigned int KRT_ExecServer_count;

// A pipeline element: program (path or name), the error-into-pipe flag and
// the arguments (argv[0] is the name the program sees).
struct KRT_Exec_PipeElement {
  const char *program;
  int errToPipe;
  int argc;
  char **argv;
};
KRT_Exec_PipeElement *KRT_Exec_BuildPipeElement(const char *program, int errToPipe, int argc, char **argv);

// The standard-stream descriptors are the caller's kernel descriptors, -1
// when that stream is not a socket.  The caller closes them when done.
struct KRT_Exec_Handle {
  int32_t in, out, err;
  KRT_Th_T waiter;
  int32_t conn;
};

KRT_Res KRT_Exec_Setup();
// Registers the server's end (KRT_Exec_Done) with the process exit through
// KRT_ExecGlue_atExit, when the server runs.
KRT_Res KRT_Exec_Run();
// The process exit's at-exit registration, filled by the start-up (cmd) area
// before the run steps; null: the server ends when the process does, through
// its pipe.
extern void (*KRT_ExecGlue_atExit)(void (*proc)(void *datum), void *datum);
int KRT_Exec_Available();

KRT_Exec_Handle *KRT_Exec_SimplePipeline(const char *dir, char **env, const char *inFile, const char *outFile,
                                         int outAppend, int separateErr, const char *errFile, int errAppend,
                                         int nElements, KRT_Exec_PipeElement **elements);
KRT_Exec_Handle *KRT_Exec_Execve(const char *dir, const char *program, char **env, const char *inFile,
                                 const char *outFile, int separateErr, const char *errFile, char **argv);
// The arguments after errFile are the program's arguments, ended by a null.
KRT_Exec_Handle *KRT_Exec_Execle(const char *dir, const char *program, char **env, const char *inFile,
                                 const char *outFile, int separateErr, const char *errFile, const char *arg0,
                                 ...);
// Waits for the request; *status is the wait status the server reported.
KRT_Res KRT_Exec_Join(KRT_Exec_Handle *h, int *status, const KRT_sigset_t *sigMask, KRT_WakeTime wake);
// Why the calling thread's last request got no handle, or null when it got
// one.  A server that refuses connections (killed) is started again by the
// next request.
const char *KRT_Exec_LastFailure();
// Runs "/bin/sh -c command"; the wait status, or -1 without a server.
int KRT_Exec_System(const char *command);

const char *KRT_Exec_GetExecServerName();

// For tests: the server's listening port (host order), its process id and
// the client key.
int KRT_ExecPvt_ServerPort();
int KRT_ExecPvt_ServerPid();
const unsigned char *KRT_ExecPvt_ClientKey();
