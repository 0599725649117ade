// Kernel start-up: the application table, the division of the command line
// among the kernel and its applications, and the set-up of the kernel areas.
#pragma once

#include <cstddef>
#include "KRT_BaseArgs.h"
#include "KRT_StdDefs.h"

struct KRT_Base_AppEntry;

// run(argc, argv, runDatum, entry) in a thread of its own, its result the
// thread's exit code; setup(argc, argv, setupDatum, entry) before the thread
// world starts, a negative result stopping start-up.
typedef int (*KRT_Base_AppProc)(int argc, char **argv, void *datum, KRT_Base_AppEntry *entry);

// One row of an application table; a row with a null name ends the table.
struct KRT_Base_AppEntry {
  const char *name;
  KRT_Base_AppProc run;  // null: the row is skipped at run time
  void *runDatum;
  // The switches this application claims; null: it takes every word that
  // nobody else claimed.  KRT_Base_nullTemplates claims nothing.
  KRT_BaseArgs_Template *argTemplates;
  int concurrent;  // 0: joined before the next application starts
  KRT_Base_AppProc setup;  // null: none
  void *setupDatum;
};

// One application as start-up built it: argv[0] is the application's name,
// then its words, then a null.
struct KRT_Base_App {
  KRT_Base_AppEntry *entry;
  int argc;
  char **argv;
  void *thread;  // kept only for concurrent applications
};

// What the initial thread is handed.
struct KRT_Base_AppsStart {
  int waitForConcurrent;
  int nApps;
  KRT_Base_App *apps;
};

// Starts the kernel and runs table's applications.  On success it does not
// return once the thread world exists; until then it returns 0 after set-up.
// On failure it returns a negative result and copies the message (at most
// errLen - 1 characters and a NUL) into errBuf when errBuf is given.
KRT_Res KRT_Base_StartApps(int argc, char **argv, KRT_Base_AppEntry *table, int waitForConcurrent,
                           char *errBuf, size_t errLen);

// The command-line part of start-up: records the start data and divides
// argv[1..] among the kernel's templates and table's applications into
// *start.  Failure texts as KRT_Base_StartApps.
KRT_Res KRT_BaseImpl_DivideArgs(int argc, char **argv, KRT_Base_AppEntry *table,
                                KRT_Base_AppsStart *start, char *errBuf, size_t errLen);
