// The kernel's debugging and loader commands ("db", "files", "whatis",
// "call", "load", "lib") and the automatic libraries that "load" searches.
#pragma once

#include "KRT_DataSource.h"
#include "KRT_IL.h"
#include "KRT_StdDefs.h"

struct KRT_Cmds_LibEntry {
  KRT_Cmds_LibEntry *next;
  char *name;
  KRT_ILLib lib;
};
// Newest first; changed only under the load-state lock.
extern KRT_Cmds_LibEntry *KRT_Cmds_libEntries;

// The value of an argument of "call" and "db": a number (with a leading "*"
// the word stored there), "!" and a symbol, a symbol where entry is asked
// for, else the address of the text itself.
KRT_Res KRT_Cmds_LookupCallArg(const char *text, intptr_t *value, KRT_ILSym_Entry **entry);

// The automatic libraries: look a symbol up in list order (-ESRCH when none
// has it), reset every library, and the list as a null-terminated array.
KRT_Res KRT_Cmds_LibLookup(KRT_ILSym_Entry *sym, KRT_DataSource *dsOut, uint32_t *tagOut, void **argOut,
                           const KRT_sigset_t *m, KRT_WakeTime w);
void KRT_Cmds_ResetLibs();
KRT_ILLib *KRT_Cmds_LibList();

int KRT_Cmds1_Run(int argc, char **argv, void *datum, struct KRT_Base_AppEntry *entry);
