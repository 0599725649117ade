// The kernel's main: the application table, "-usage" and start-up.
#pragma once

#include "KRT_BaseApps.h"
#include "KRT_BaseArgs.h"

// The client's applications.  The client run (row 7) takes every word that no
// template claims; a client main, when set, replaces the kernel's command
// loop as the last row.  A null run procedure is skipped at run time.
extern KRT_Base_AppProc KRT_Client_run;
extern void *KRT_Client_runData;
extern KRT_BaseArgs_Template *KRT_Client_runArgTemplates;
extern KRT_Base_AppProc KRT_Client_main;
extern void *KRT_Client_mainData;
extern KRT_BaseArgs_Template *KRT_Client_mainArgTemplates;

// The application table: the kernel command sets, the initial kernel
// command, the client run and the last application; rows 7 and 8 are filled
// by KRT_CmdsMain_FillClientRows.
constexpr int KRT_CmdsMain_nAppRows = 8;
extern KRT_Base_AppEntry KRT_CmdsMain_app[KRT_CmdsMain_nAppRows + 1];
void KRT_CmdsMain_FillClientRows();

// The process's main: "-usage" alone prints the usage; otherwise fills the
// client rows and starts the kernel.  Returns 0, or -1 when start-up failed.
int KRT_CmdsMain_Main(int argc, char **argv);
void KRT_CmdsMain_PrintUsage(const char *cmdName);
