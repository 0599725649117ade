// The a.out reader ("SunA"): relocatable objects in the SunOS 4 SPARC a.out
// format (32-byte exec header, text, data, 12-byte relocation records,
// 12-byte nlist entries, string table), their symbols entered in the
// loader's table and their relocations applied at commit to big-endian
// images.  Nothing it loads runs on this host; it serves symbol and data
// inspection.  Segments are placed below 4 GB so that relocated 32-bit words
// hold real addresses.  Every committed file is logged to the symbol-table
// log for outside debugging tools.
#pragma once

#include "KRT_IL.h"

KRT_Res KRT_ILRdrADotOutImpl_Setup();
KRT_Res KRT_ILRdrADotOutImpl_Run();
extern KRT_ILRdr_Rep KRT_ILRdrADotOutImpl_reader;
// The relocation procedure (place, r_type, addend, definition).
KRT_Res KRT_ILRdrADotOutImpl_Relocate(uintptr_t place, int32_t kind, intptr_t addend, KRT_ILSym_Entry *def);
// The symbol-table log's path ("" when there is none).
const char *KRT_ILRdrADotOutImpl_LogPath();
// Filled by the exit area: registers a procedure to run at exit.
extern void (*KRT_ILGlue_atExit)(void (*proc)(void *datum), void *datum);
